/*
 * Adapts a QPushButton to the component model: Qt's clicked signal and direct calls both go
 * through Click, which runs OnClick under the guard.
 */
#include "button.h"

#include <QPushButton>

#include "guard.h"

namespace ui {

TButton::TButton(dbaccess::TComponent* owner) : TControl(owner, new QPushButton) {
    QPushButton* b = button();
    // Enter clicks the focused button, as Space does; outside a dialog this makes no default button.
    b->setAutoDefault(true);
    b->setDefault(false);
    b->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(b, &QPushButton::clicked, b, [this] { Click(); });
}

QPushButton* TButton::button() const { return static_cast<QPushButton*>(widget()); }

// Undoes setCaption's doubling: "Save & Exit" is held as "Save && Exit", since Qt reads a single
// ampersand as an access key.
QString TButton::Caption() const { return button()->text().replace(QStringLiteral("&&"), QStringLiteral("&")); }

void TButton::setCaption(const QString& caption) {
    QString text = caption;
    button()->setText(text.replace(QStringLiteral("&"), QStringLiteral("&&")));
}

void TButton::Click() {
    // A named local, so the pointer from c_str() stays valid throughout guarded.
    const std::string what = "a press of " + Name();
    guarded(
        [this] {
            if (OnClick) OnClick(this);
        },
        TWhileNested::Refuse, what.c_str());
}

}  // namespace ui
