#include "form.h"

#include "application.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPalette>
#include <QPointer>
#include <QScopedValueRollback>

#include <algorithm>
#include <vector>

#include "dbgrid.h"
#include "dialogs.h"
#include "guard.h"
#include "manager.h"
#include "nested_loop.h"
#include "server_wait.h"

namespace ui {

// The top-level window of a form; its close asks the form first.
class FormWindow : public QWidget {
public:
    explicit FormWindow(TForm& form) : QWidget(nullptr), form_(form) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        // A close asked for while a wait or a box is open is held: a wait is given up first, and once
        // the work is over (the recovery's box answered) the window closes as usual, with its
        // question. While the close's own question is open, it answers this one too.
        if (TNestedLoop::Running()) {
            event->ignore();
            TServerWait::GiveUp();
            if (!asking_ && !closeHeld_) {
                closeHeld_ = true;
                TNestedLoop::Later([window = QPointer<FormWindow>(this)] {
                    if (!window) return;
                    window->closeHeld_ = false;
                    window->close();
                });
            }
            return;
        }
        bool mayClose = false;
        const QScopedValueRollback<bool> asking(asking_, true);
        guarded([&] { mayClose = form_.CloseQuery(); });
        event->setAccepted(mayClose);
    }

    bool event(QEvent* event) override {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::ApplicationPaletteChange) form_.ApplicationPaletteChanged();
        return handled;
    }

private:
    TForm& form_;
    bool asking_ = false;     // the close's own question is open
    bool closeHeld_ = false;  // a close waits for the loops to end
};

TForm::TForm() : window_(std::make_unique<FormWindow>(*this)) {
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

void TForm::setColor(QPalette::ColorRole systemColor) {
    systemColor_ = systemColor;
    setColor(QApplication::palette().color(systemColor));
}

void TForm::ApplicationPaletteChanged() {
    if (systemColor_) setColor(QApplication::palette().color(*systemColor_));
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
    for (TComponent* c : Components()) {
        // The window is told before its data-access components come up, so their first work
        // already shows the wait cursor.
        if (auto* manager = dynamic_cast<dbaccess::TDbManager*>(c); manager && Application) {
            manager->setBusyHook(Application->BusyHook());
            manager->setWaitHook(TServerWait::Hook());
            manager->setQuestionHook(Application->QuestionHook());
            manager->setNoticeHook(Application->NoticeHook());
        }
        if (auto* control = dynamic_cast<TControl*>(c)) {
            control->widget()->setObjectName(QString::fromStdString(control->Name()));
            if (control->TabOrder() >= 0) controls.push_back(control);
        }
    }
    std::stable_sort(controls.begin(), controls.end(),
                     [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
    for (size_t i = 1; i < controls.size(); ++i) QWidget::setTabOrder(controls[i - 1]->widget(), controls[i]->widget());
    if (!controls.empty()) controls.front()->widget()->setFocus(Qt::OtherFocusReason);
    TComponent::Loaded();
}

void TForm::Show() { window_->show(); }

void TForm::Close() { window_->close(); }

bool TForm::CloseQuery() {
    const std::vector<TComponent*> all = Components();
    for (TComponent* c : all) {
        auto* grid = dynamic_cast<TDBGrid*>(c);
        if (!grid || !grid->HasUnsavedChanges()) continue;
        switch (dialogs().Ask(TApplication::Title(), QStringLiteral("Save changes to the current row?"))) {
            case TAnswer::Yes: {
                // A refused save, or one that met a lost connection, has been shown; the row is
                // still in edit for another try or a No.
                bool saved = false;
                guarded([&] {
                    grid->SaveChanges();
                    saved = true;
                });
                if (!saved) return false;
                break;
            }
            case TAnswer::No: break;  // the row is abandoned as its data set closes with the window
            case TAnswer::Cancel: return false;
        }
    }
    return true;
}

}  // namespace ui
