// TApplication: the application object — start-up, the main window, the event loop, the
// top-level error display and the last-resort handler of a failed start.
#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <new>

#include "busy.h"

namespace ui {

class TDialogs;
class TForm;
class TWaitCursor;

class TApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication();

    void Initialize();
    bool MainFormOnTaskBar() const { return mainFormOnTaskBar_; }
    void setMainFormOnTaskBar(bool v) { mainFormOnTaskBar_ = v; }
    // The program file's base name; message boxes are captioned with it.
    static QString Title();
    // The program's version, as --version prints it.
    static QString Version();

    // Allocates the form, stores it in `reference`, constructs it (loading its definition), then
    // fires its OnCreate. On failure the half-built form is destroyed, `reference` is emptied and
    // the error leaves. The first form created becomes the main form.
    template <class T>
    void CreateForm(T*& reference) {
        void* memory = ::operator new(sizeof(T));
        reference = static_cast<T*>(memory);
        T* form = nullptr;
        try {
            form = new (memory) T();
        } catch (...) {
            reference = nullptr;
            ::operator delete(memory);
            throw;
        }
        try {
            form->DoCreate();
        } catch (...) {
            reference = nullptr;
            delete form;
            throw;
        }
        adoptForm(form, [&reference] { reference = nullptr; });
    }

    TForm* MainForm() const { return mainForm_; }
    // Called by a form that is destroyed, so that the application drops it.
    void FormDestroyed(TForm* form);
    // Shows the main form and runs the event loop until the main form is closed; then destroys
    // the forms. Returns the exit code (0).
    int Run();
    // The top-level error display: nothing for EAbort; otherwise the error box.
    void HandleException(const std::exception& e);
    void HandleUnknownException();

    // What the application owns for its windows: the wait cursor (from Initialize on) and the
    // dialogs installed in place of the message boxes (the tests' recorder), if any.
    TWaitCursor* WaitCursor() const;
    // The busy hook a form hands its data-access managers, so that their data work shows the wait
    // cursor.
    static dbaccess::TDbBusyHook BusyHook();
    // The question hook a form hands its managers: a Yes/No/Cancel box captioned with the title.
    static dbaccess::TDbQuestionHook QuestionHook();
    // The notice hook a form hands its managers: a message captioned with the title.
    static dbaccess::TDbNoticeHook NoticeHook();
    TDialogs* InstalledDialogs() const { return installedDialogs_; }
    void setInstalledDialogs(TDialogs* d) { installedDialogs_ = d; }

private:
    void adoptForm(TForm* form, std::function<void()> clearReference);

    bool mainFormOnTaskBar_ = false;
    TDialogs* installedDialogs_ = nullptr;
    TForm* mainForm_ = nullptr;
    std::function<void()> clearMainReference_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

extern TApplication* Application;

// The message display.
void ShowMessage(const QString& text);
// The text the error display shows for a message: a full stop is added when the last character
// has a code above that of ".".
QString errorDisplayText(const QString& message);
// The text of the "Application Error" box for an error that ended the start.
QString applicationErrorText(const std::exception& e);
// Runs the start of the program; an error that escapes is shown in the "Application Error" box
// and gives exit code 1.
int runGuardedStart(const std::function<int()> &start);

}  // namespace ui
