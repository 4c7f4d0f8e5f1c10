// The dialogs of the program, behind one seam: the program shows QMessageBox boxes, tests install
// a recorder that notes and answers them.
#pragma once

#include <QString>

namespace ui {

// The button that answered a Yes/No/Cancel question.
enum class TAnswer { Yes, No, Cancel };

class TDialogs {
public:
    virtual ~TDialogs() = default;
    // A message: no icon, one "OK" (the default); Enter, Escape and the close box dismiss it.
    virtual void Message(const QString& title, const QString& text) = 0;
    // An error: the stop icon and one "OK".
    virtual void Error(const QString& title, const QString& text) = 0;
    // A question with "OK" and "Cancel"; true for "OK".
    virtual bool Confirm(const QString& title, const QString& text) = 0;
    // A question with "Yes" (the default), "No" and "Cancel"; Escape and the close box are "Cancel".
    virtual TAnswer Ask(const QString& title, const QString& text) = 0;
    // The last-resort box of a failed start: no owner, task-modal, captioned "Application Error".
    virtual void ApplicationError(const QString& text) = 0;
};

// The dialogs in force: the ones installed in the application, or the QMessageBox ones.
TDialogs& dialogs();
// Installs `d` in the application (nullptr: back to the QMessageBox ones); returns the previous
// installed ones.
TDialogs* setDialogs(TDialogs* d);

}  // namespace ui
