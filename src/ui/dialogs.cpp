#include "dialogs.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>

#include "application.h"
#include "nested_loop.h"
#include "wait_cursor.h"

namespace ui {

namespace {

// A box runs its own loop under the rule of nested loops rather than Qt's modality: Qt drops the keys
// typed for a window a modal box blocks, and a close asked for meanwhile; the rule holds both for after.
QMessageBox::StandardButton run(QMessageBox& box) {
    TNestedLoop nested;
    QEventLoop loop;
    QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
    box.setWindowModality(Qt::NonModal);
    nested.showing(&box);
    box.show();
    box.raise();
    box.activateWindow();
    loop.exec(QEventLoop::DialogExec);
    return box.standardButton(box.clickedButton());
}

class MessageBoxDialogs : public TDialogs {
public:
    void Message(const QString& title, const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, QApplication::activeWindow());
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        run(box);
    }
    void Error(const QString& title, const QString& text) override {
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, QApplication::activeWindow());
        box.setEscapeButton(QMessageBox::Ok);
        run(box);
    }
    bool Confirm(const QString& title, const QString& text) override {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                        QApplication::activeWindow());
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
        return run(box) == QMessageBox::Ok;
    }
    TAnswer Ask(const QString& title, const QString& text) override {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                        QApplication::activeWindow());
        box.setDefaultButton(QMessageBox::Yes);
        // The close box answers with the escape button too.
        box.setEscapeButton(QMessageBox::Cancel);
        switch (run(box)) {
            case QMessageBox::Yes: return TAnswer::Yes;
            case QMessageBox::No: return TAnswer::No;
            default: return TAnswer::Cancel;
        }
    }
    void ApplicationError(const QString& text) override {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text, QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        run(box);
    }
};

// The dialogs installed in place of the boxes belong to the application.
TDialogs* installed() { return Application ? Application->InstalledDialogs() : nullptr; }

// Null without an application; Pointer then leaves the cursor alone and the box still opens.
TWaitCursor* waitCursor() { return Application ? Application->WaitCursor() : nullptr; }

// Every box, shown or recorded, is opened with the normal pointer, inside the rule of nested loops.
class NormalPointerDialogs : public TDialogs {
public:
    void Message(const QString& title, const QString& text) override {
        const Pointer p;
        target().Message(title, text);
    }
    void Error(const QString& title, const QString& text) override {
        const Pointer p;
        target().Error(title, text);
    }
    bool Confirm(const QString& title, const QString& text) override {
        const Pointer p;
        return target().Confirm(title, text);
    }
    TAnswer Ask(const QString& title, const QString& text) override {
        const Pointer p;
        return target().Ask(title, text);
    }
    void ApplicationError(const QString& text) override {
        const Pointer p;
        target().ApplicationError(text);
    }

private:
    struct Pointer {
        const TNestedLoop nested;
        Pointer() : cursor(waitCursor()) {
            if (cursor) cursor->boxOpened();
        }
        ~Pointer() {
            // Looked up again because the application and its cursor may have gone while the box
            // ran its event loop; a stored pointer that no longer matches is not touched.
            if (cursor && cursor == waitCursor()) cursor->boxClosed();
        }
        TWaitCursor* cursor;
    };
    static TDialogs& target() {
        static MessageBoxDialogs boxes;
        return installed() ? *installed() : boxes;
    }
};

}  // namespace

TDialogs& dialogs() {
    static NormalPointerDialogs dialogs;
    return dialogs;
}

// A nullptr result has two meanings: nothing was installed before, or there is no application and
// `d` was not taken.
TDialogs* setDialogs(TDialogs* d) {
    if (!Application) return nullptr;
    TDialogs* previous = Application->InstalledDialogs();
    Application->setInstalledDialogs(d);
    return previous;
}

}  // namespace ui
