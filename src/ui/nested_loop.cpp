#include "nested_loop.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <deque>
#include <memory>
#include <vector>

#include "guard.h"
#include "logging.h"

namespace ui {

namespace {

// Something asked for while a loop ran, delivered once idle: a key or a typed text for the window it
// was typed in (it reaches that window's focus then, as type-ahead does after any short wait), or work.
struct Held {
    QPointer<QWidget> window;
    // The widget that had the keyboard when it was typed, and its parents up to the window: where the
    // keys go when the window has lost its focus since (the editor that had it was closed).
    std::vector<QPointer<QWidget>> focusedThen;
    std::unique_ptr<QEvent> event;
    std::function<void()> work;
};

class InputRule;

struct State {
    // The box of each running loop, innermost last (null while a loop has no box yet).
    std::vector<QPointer<QWidget>> boxes;
    std::deque<Held> held;
    bool deliveryDue = false;
    bool delivering = false;
    const QEvent* replaying = nullptr;
    QPointer<InputRule> rule;
};

State& state() {
    static State s;
    return s;
}

QWidget* innermostBox() {
    const State& s = state();
    return s.boxes.empty() ? nullptr : s.boxes.back().data();
}

// The top-level widget an event's target belongs to: widgets by their window, Qt's windows by the
// widget they show.
QWidget* topLevelOf(QObject* target) {
    if (auto* w = qobject_cast<QWidget*>(target)) return w->window();
    if (auto* win = qobject_cast<QWindow*>(target))
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->windowHandle() == win) return top;
    return nullptr;
}

void deliver();

void scheduleDelivery() {
    State& s = state();
    if (s.deliveryDue || s.held.empty() || !qApp) return;
    s.deliveryDue = true;
    QMetaObject::invokeMethod(qApp, [] { deliver(); }, Qt::QueuedConnection);
}

void deliver() {
    State& s = state();
    s.deliveryDue = false;
    if (s.delivering) return;
    s.delivering = true;
    // One at a time: a key delivered may start work that opens a loop; what comes after it waits again.
    while (!s.held.empty() && TNestedLoop::Idle()) {
        Held h = std::move(s.held.front());
        s.held.pop_front();
        if (h.work) {
            h.work();
            continue;
        }
        if (!h.window || !h.window->isVisible()) continue;  // its window is gone: nothing to type into
        QWidget* to = h.window->focusWidget();
        for (auto it = h.focusedThen.begin(); !to && it != h.focusedThen.end(); ++it)
            if (QWidget* w = *it; w && w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus) {
                w->setFocus(Qt::OtherFocusReason);
                to = w;
            }
        if (!to) to = h.window;
        s.replaying = h.event.get();
        QApplication::sendEvent(to, h.event.get());
        s.replaying = nullptr;
    }
    s.delivering = false;
}

// The application's filter while a loop runs or held input waits: input for the loop's box reaches
// it; keys for the other windows are held for them, presses refused, the rest (moves, releases,
// wheels) dropped as a modal box does.
class InputRule : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        State& s = state();
        if (event == s.replaying) return false;
        const bool looping = !s.boxes.empty();
        if (!looping && (s.held.empty() || s.delivering)) return false;
        switch (event->type()) {
            case QEvent::KeyPress: case QEvent::KeyRelease: case QEvent::InputMethod: {
                if (inBox(target)) return false;
                QWidget* window = topLevelOf(target);
                if (!window) return false;
                Held h{window, {}, std::unique_ptr<QEvent>(event->clone()), {}};
                QWidget* focus = qobject_cast<QWidget*>(target);
                for (QWidget* w = focus ? focus : window->focusWidget(); w && w != window; w = w->parentWidget())
                    h.focusedThen.emplace_back(w);
                s.held.push_back(std::move(h));
                return true;
            }
            case QEvent::MouseButtonPress: case QEvent::MouseButtonDblClick: case QEvent::ContextMenu:
            case QEvent::TouchBegin: case QEvent::TabletPress:
                if (!looping || inBox(target)) return false;
                TNestedLoop::Refuse("a click into the window");
                return true;
            case QEvent::MouseButtonRelease: case QEvent::MouseMove: case QEvent::Wheel: case QEvent::TouchUpdate:
            case QEvent::TouchEnd: case QEvent::TabletMove: case QEvent::TabletRelease: case QEvent::DragEnter:
            case QEvent::DragMove: case QEvent::Drop:
                return looping && !inBox(target);
            case QEvent::WindowActivate:
                // A window activated behind the box (a click on it, the window manager) gives the
                // keyboard back to the box, as a modal box would.
                if (QWidget* box = innermostBox(); looping && box && box->isVisible() && !inBox(target))
                    QMetaObject::invokeMethod(box, [box] { box->activateWindow(); }, Qt::QueuedConnection);
                return false;
            default: return false;
        }
    }

private:
    static bool inBox(QObject* target) {
        QWidget* box = innermostBox();
        return box && topLevelOf(target) == box;
    }
};

}  // namespace

TNestedLoop::TNestedLoop() {
    State& s = state();
    if (qApp && !s.rule) {
        s.rule = new InputRule(qApp);
        qApp->installEventFilter(s.rule);
    }
    s.boxes.emplace_back();
}

TNestedLoop::~TNestedLoop() {
    State& s = state();
    s.boxes.pop_back();
    if (Idle()) scheduleDelivery();
}

void TNestedLoop::showing(QWidget* box) {
    State& s = state();
    if (!s.boxes.empty()) s.boxes.back() = box;
}

bool TNestedLoop::Running() { return !state().boxes.empty(); }

bool TNestedLoop::Idle() { return !Running() && guardedDepth() == 0; }

void TNestedLoop::Refuse(const char* what) {
    qCWarning(lcApplication, "%s was refused: a box or a wait of the program is open", what);
    QApplication::beep();
    if (QWidget* box = innermostBox(); box && box->isVisible()) {
        box->raise();
        box->activateWindow();
    }
}

void TNestedLoop::Later(std::function<void()> work) {
    state().held.push_back({nullptr, {}, nullptr, std::move(work)});
    if (Idle()) scheduleDelivery();
}

void TNestedLoop::deliverHeld() {
    if (Idle()) scheduleDelivery();
}

}  // namespace ui
