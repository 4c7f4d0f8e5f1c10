// TButton: a push button with a caption and a click event. Captions are plain text (no access
// keys); Enter or Space on the focused button clicks it; no button is a default button.
#pragma once

#include <QString>

#include "control.h"

class QPushButton;

namespace ui {

class TButton : public TControl {
public:
    explicit TButton(dbaccess::TComponent* owner);

    QString Caption() const;
    void setCaption(const QString& caption);
    TNotifyEvent OnClick;
    // As a click does: runs OnClick through the guard.
    void Click();
    QPushButton* button() const;
};

}  // namespace ui
