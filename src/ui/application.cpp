/*
 * Wraps the Qt application object and gives the windows their start-up, hooks and error boxes.
 * Construction publishes the object in the global Application, Initialize adds the icon, logging
 * and wait cursor, the first adopted form becomes the main one, and Run shows it and drives the
 * event loop. The hooks capture nothing, so they look up the wait cursor or dialogs when called.
 * Errors leave by two ways: the handlers show a box and return, while runGuardedStart turns an
 * escaped error into exit code 1.
 */
#include "application.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>

#include <dlfcn.h>

#include <cstdio>

#include "dialogs.h"
#include "errors.h"
#include "form.h"
#include "logging.h"
#include "nested_loop.h"
#include "wait_cursor.h"

namespace ui {

TApplication* Application = nullptr;

struct TApplication::Impl {
    // QApplication keeps the reference to argc, so the caller's variable must outlive this object.
    Impl(int& argc, char** argv) : app(argc, argv) {}
    QApplication app;
    // Declared after app and so destroyed before it: the cursor never outlives the QApplication.
    std::unique_ptr<TWaitCursor> waitCursor;
};

TApplication::TApplication(int& argc, char** argv) : impl_(std::make_unique<Impl>(argc, argv)) {
    Application = this;
    QCoreApplication::setApplicationVersion(Version());
}

TApplication::~TApplication() {
    // Deleted here because impl_, and the QApplication in it, goes only after this body; widgets
    // must not outlive it.
    delete mainForm_;
    mainForm_ = nullptr;
    if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
    QIcon icon(QStringLiteral(":/MAINICON"));
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
    installDbAccessLogging();
    // Ends the old cursor before the new one is built; assignment alone would have both alive for
    // a moment.
    impl_->waitCursor.reset();
    impl_->waitCursor = std::make_unique<TWaitCursor>();
}

TWaitCursor* TApplication::WaitCursor() const { return impl_->waitCursor.get(); }

// The wait cursor is looked up at each call: a second Initialize replaces it under the hook, and
// a manager that outlives the application object finds none.
dbaccess::TDbBusyHook TApplication::BusyHook() {
    return {[](dbaccess::TDbWaitCursor cursor, dbaccess::TDbBusyWork) {
                // No data work starts inside a box or a wait (nested_loop.h): a path that does is a fault.
                if (TNestedLoop::Running()) qCWarning(lcApplication, "data work was started inside a box or a wait");
                if (cursor != dbaccess::TDbWaitCursor::gcrNone && Application && Application->WaitCursor())
                    Application->WaitCursor()->begin();
            },
            [](dbaccess::TDbBusyWork) {
                if (Application && Application->WaitCursor()) Application->WaitCursor()->end();
            }};
}

dbaccess::TDbQuestionHook TApplication::QuestionHook() {
    return [](const std::string& text) {
        switch (dialogs().Ask(Title(), QString::fromStdString(text))) {
            case TAnswer::Yes: return dbaccess::TDbAnswer::Yes;
            case TAnswer::No: return dbaccess::TDbAnswer::No;
            case TAnswer::Cancel: break;
        }
        // Reached by Cancel and by a value outside the three cases, so only an explicit Yes or No
        // counts as one.
        return dbaccess::TDbAnswer::Cancel;
    };
}

dbaccess::TDbNoticeHook TApplication::NoticeHook() {
    return [](const std::string& text) { dialogs().Message(Title(), QString::fromStdString(text)); };
}

QString TApplication::Title() { return QFileInfo(QCoreApplication::applicationFilePath()).fileName(); }

QString TApplication::Version() { return QStringLiteral(EC_PROGRAM_VERSION); }

// Only the first form is kept; a later one's clearReference is dropped. The kept callback refers
// to the caller's pointer, which must therefore outlive the main form.
void TApplication::adoptForm(TForm* form, std::function<void()> clearReference) {
    if (!mainForm_) {
        mainForm_ = form;
        clearMainReference_ = std::move(clearReference);
    }
}

void TApplication::FormDestroyed(TForm* form) {
    // A form deleted because its DoCreate threw was not yet adopted, so it falls through here.
    if (form == mainForm_) {
        mainForm_ = nullptr;
        if (clearMainReference_) clearMainReference_();
        clearMainReference_ = nullptr;
    }
}

int TApplication::Run() {
    if (!mainForm_) return 0;
    mainForm_->Show();
    QApplication::exec();
    // The loop ended with the main window closed: the window and its components go now.
    delete mainForm_;  // clears the main form and its reference
    return 0;
}

void TApplication::HandleException(const std::exception& e) {
    if (dynamic_cast<const dbaccess::EAbort*>(&e)) return;
    dialogs().Error(Title(), errorDisplayText(QString::fromUtf8(e.what())));
}

void TApplication::HandleUnknownException() { dialogs().Error(Title(), errorDisplayText(QStringLiteral("Unknown error"))); }

void ShowMessage(const QString& text) {
    dialogs().Message(TApplication::Title(), text);
}

QString errorDisplayText(const QString& message) {
    // Compares character codes: "Failed" gains a stop since 'd' (100) is above '.' (46), "Failed!"
    // stays as it is since '!' is 33, and "Why?" becomes "Why?.".
    if (!message.isEmpty() && message.back().unicode() > u'.') return message + QLatin1Char('.');
    return message;
}

namespace {

// The offset of a code address within the file it lies in, as 8 hexadecimal digits.
QString codeOffset(const void* address) {
    Dl_info info{};
    uintptr_t offset = reinterpret_cast<uintptr_t>(address);
    // Subtracting the load base makes the offset independent of where the module was loaded:
    // 0x7F0000012340 with base 0x7F0000010000 gives 00002340. Without a module the address itself
    // is used, and null gives 00000000.
    if (address && dladdr(address, &info) && info.dli_fbase)
        offset -= reinterpret_cast<uintptr_t>(info.dli_fbase);
    char text[32];
    std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(offset & 0xFFFFFFFFull));
    return QString::fromLatin1(text);
}

}  // namespace

QString applicationErrorText(const std::exception& e) {
    const auto* known = dynamic_cast<const dbaccess::Exception*>(&e);
    const QString className = QString::fromLatin1(known ? known->ClassName() : "Exception");
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QString message = QString::fromUtf8(e.what());
    if (!message.isEmpty() && !message.endsWith(QLatin1Char('.'))) message += QLatin1Char('.');
    // One arg call with all four strings substitutes in a single pass, so a "%1" inside the
    // message stays literal.
    return QStringLiteral("Exception %1 in module %2 at %3.\n%4")
        .arg(className, module, codeOffset(known ? known->RaiseAddress() : nullptr), message);
}

int runGuardedStart(const std::function<int()>& start) {
    const auto fail = [](const std::exception& e) {
        // Also applies to EAbort, which HandleException would pass over in silence.
        const QString text = applicationErrorText(e);
        // For the administrator, who may not see the box: the start failed, and why.
        qCWarning(lcApplication).noquote() << "start failed:" << QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
        dialogs().ApplicationError(text);
    };
    try {
        return start();
    } catch (const std::exception& e) {
        fail(e);
    } catch (...) {
        // Wrapped so that a thrown non-exception takes the same log and box path.
        fail(std::runtime_error("Unknown error"));
    }
    return 1;
}

}  // namespace ui
