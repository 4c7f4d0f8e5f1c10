#include "form.h"

#include "application.h"

#include <QApplication>
#include <QPalette>

#include <algorithm>
#include <vector>

namespace ui {

// The top-level window of a form.
class FormWindow : public QWidget {
public:
    FormWindow() : QWidget(nullptr) {}
};

TForm::TForm() : window_(std::make_unique<FormWindow>()) {
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
}

TForm::~TForm() {
    if (Application) Application->FormDestroyed(this);
    // The controls go first, last created first; then the other components, as the owner does.
    const std::vector<TComponent*> all = Components();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (dynamic_cast<TControl*>(*it)) delete *it;
    DestroyComponents();
}

QWidget* TForm::window() const { return window_.get(); }

QString TForm::Caption() const { return window_->windowTitle(); }

void TForm::setCaption(const QString& caption) { window_->setWindowTitle(caption); }

void TForm::setClientSize(int width, int height) { window_->resize(width, height); }

void TForm::setColor(const QColor& color) {
    QPalette p = window_->palette();
    p.setColor(QPalette::Window, color);
    window_->setPalette(p);
    window_->setAutoFillBackground(true);
}

void TForm::setFont(const QString& name, int height) {
    QFont f(name);
    // A negative height is the character height in pixels at 96 dpi: -11 is 8 points.
    f.setPointSizeF(height < 0 ? -height * 72.0 / 96.0 : height);
    window_->setFont(f);
}

QFont TForm::Font() const { return window_->font(); }

void TForm::DoCreate() {
    if (OnCreate) OnCreate(this);
}

void TForm::Loaded() {
    window_->setObjectName(QString::fromStdString(Name()));
    std::vector<TControl*> controls;
    for (TComponent* c : Components())
        if (auto* control = dynamic_cast<TControl*>(c)) {
            control->widget()->setObjectName(QString::fromStdString(control->Name()));
            if (control->TabOrder() >= 0) controls.push_back(control);
        }
    std::stable_sort(controls.begin(), controls.end(),
                     [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
    for (size_t i = 1; i < controls.size(); ++i) QWidget::setTabOrder(controls[i - 1]->widget(), controls[i]->widget());
    if (!controls.empty()) controls.front()->widget()->setFocus(Qt::OtherFocusReason);
    TComponent::Loaded();
}

void TForm::Show() { window_->show(); }

void TForm::Close() { window_->close(); }

}  // namespace ui
