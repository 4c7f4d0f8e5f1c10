/*
 * Waits for a database socket while keeping the interface alive. The hook's wait function first
 * polls plainly for a short slice, and only if that is not enough runs a local event loop that
 * socket notifiers, a timeout timer or a give-up request can end. A third timer ends the loop just
 * to put up the box, after which the same loop runs again with input allowed. One shared state
 * links the running loop, the give-up flag and the box, which outlives a single wait until the
 * hook's close function removes it.
 */
#include "server_wait.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>

#include "application.h"
#include "form.h"
#include "nested_loop.h"
#include "wait_cursor.h"
#include "wait_timings.h"

namespace ui {

namespace {

struct State {
    // Points at a local of waitInLoop, so it must be null again before that function returns;
    // non-null is what marks a wait as running.
    QEventLoop* loop = nullptr;  // the running wait's
    bool givenUp = false;
    std::unique_ptr<QDialog> box;
};

State& state() {
    static State s;
    return s;
}

// Does nothing without a box, so each boxClosed() pairs with the boxOpened() made in showBox.
void closeBox() {
    State& s = state();
    if (!s.box) return;
    s.box->hide();
    s.box.reset();
    if (Application && Application->WaitCursor()) Application->WaitCursor()->boxClosed();
}

void showBox(const std::string& server) {
    State& s = state();
    QWidget* owner = Application && Application->MainForm() ? Application->MainForm()->window() : nullptr;
    // A hidden main window cannot serve as owner, so the box then stands on its own.
    if (owner && !owner->isVisible()) owner = nullptr;
    auto box = std::make_unique<QDialog>(owner);
    const QString title = QStringLiteral("Waiting for the server");
    box->setObjectName(QStringLiteral("ServerWait"));
    box->setWindowTitle(title);
    box->setAccessibleName(title);
    auto* layout = new QVBoxLayout(box.get());
    auto* text = new QLabel(QStringLiteral("Waiting for the server at %1...").arg(QString::fromStdString(server)));
    text->setObjectName(QStringLiteral("ServerWaitText"));
    layout->addWidget(text);
    auto* button = new QPushButton(QStringLiteral("Give up"));
    button->setObjectName(QStringLiteral("GiveUp"));
    button->setAccessibleName(QStringLiteral("Give up"));
    button->setDefault(true);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    // The button, Escape and the box's close button all give the wait up.
    QObject::connect(button, &QPushButton::clicked, box.get(), &QDialog::reject);
    QObject::connect(box.get(), &QDialog::rejected, [] { TServerWait::GiveUp(); });
    if (Application && Application->WaitCursor()) Application->WaitCursor()->boxOpened();
    box->show();
    box->raise();
    box->activateWindow();
    s.box = std::move(box);
}

dbaccess::TDbWaitEnd waitWithoutLoop(const dbaccess::TDbWait& w) {
    return dbaccess::pollWait(w, w.timeoutMs) ? dbaccess::TDbWaitEnd::Ready : dbaccess::TDbWaitEnd::TimedOut;
}

using dbaccess::timings::kBoxDelayMs;
using dbaccess::timings::kPlainWaitMs;

dbaccess::TDbWaitEnd waitInLoop(const dbaccess::TDbWait& given) {
    State& s = state();
    // A wait inside a wait (no such path should exist) or before the application: wait plainly.
    if (!qApp || s.loop) return waitWithoutLoop(given);
    dbaccess::TDbWait w = given;
    // With the box already up from an earlier wait, the plain poll is skipped, since it would
    // leave the box unresponsive.
    if (!s.box) {
        const int plain = w.timeoutMs < 0 ? kPlainWaitMs : std::min(w.timeoutMs, kPlainWaitMs);
        if (dbaccess::pollWait(w, plain)) return dbaccess::TDbWaitEnd::Ready;
        if (w.timeoutMs >= 0 && w.timeoutMs <= plain) return dbaccess::TDbWaitEnd::TimedOut;
        // The slice already spent counts against the limit: with a slice of 100 ms, a limit of
        // 1000 leaves 900 for the loop. A negative limit means none and stays untouched.
        if (w.timeoutMs >= 0) w.timeoutMs -= plain;
    }
    s.givenUp = false;
    // Until the box shows, input waits in Qt's queue for the end of the work, as with a blocking
    // call; while it shows, the rule of nested loops gives the box its input and holds the rest.
    TNestedLoop nested;
    if (s.box) nested.showing(s.box.get());
    QEventLoop loop;
    // What ended the loop; more than one may have happened by the time it returns.
    bool ready = false, timedOut = false, boxDue = false;
    const auto finish = [&loop](bool& what) {
        what = true;
        loop.quit();
    };
    std::unique_ptr<QSocketNotifier> readable, writable;
    if (w.socket >= 0 && w.read) {
        readable = std::make_unique<QSocketNotifier>(qintptr(w.socket), QSocketNotifier::Read);
        QObject::connect(readable.get(), &QSocketNotifier::activated, [&] { finish(ready); });
    }
    if (w.socket >= 0 && w.write) {
        writable = std::make_unique<QSocketNotifier>(qintptr(w.socket), QSocketNotifier::Write);
        QObject::connect(writable.get(), &QSocketNotifier::activated, [&] { finish(ready); });
    }
    QTimer timeout;
    timeout.setSingleShot(true);
    timeout.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timeout, &QTimer::timeout, [&] { finish(timedOut); });
    if (w.timeoutMs >= 0) timeout.start(w.timeoutMs);
    QTimer boxTimer;
    boxTimer.setSingleShot(true);
    QObject::connect(&boxTimer, &QTimer::timeout, [&] { finish(boxDue); });
    if (!s.box) {
        // Counted from w.since, not from the start of this loop. Were the delay 2000 ms, a start
        // 1500 ms ago leaves 500, and one 2600 ms ago gives -600, raised to 0 so the box is due at
        // once.
        const auto shown = w.since + std::chrono::milliseconds(kBoxDelayMs);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(shown - std::chrono::steady_clock::now());
        boxTimer.start(int(std::max<long long>(0, left.count())));
    }
    s.loop = &loop;
    loop.exec(s.box ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    // The box is shown only if nothing else ended the loop in the same turn. The notifiers and the
    // timeout stay armed for the second run.
    if (boxDue && !ready && !timedOut && !s.givenUp) {
        showBox(w.server);
        nested.showing(s.box.get());
        loop.exec(QEventLoop::AllEvents);
    }
    s.loop = nullptr;
    // Giving up wins over a socket that became ready meanwhile, and ready wins over a timeout.
    if (s.givenUp) {
        s.givenUp = false;
        return dbaccess::TDbWaitEnd::GivenUp;
    }
    return ready ? dbaccess::TDbWaitEnd::Ready : dbaccess::TDbWaitEnd::TimedOut;
}

}  // namespace

dbaccess::TDbWaitHook TServerWait::Hook() { return {waitInLoop, closeBox}; }

bool TServerWait::Waiting() { return state().loop != nullptr; }

bool TServerWait::GiveUp() {
    State& s = state();
    if (!s.loop) return false;
    // Set before quitting, because waitInLoop reads it once exec returns.
    s.givenUp = true;
    s.loop->quit();
    return true;
}

}  // namespace ui
