// TNestedLoop: the one rule for every event loop the program runs inside its own work (the wait on the
// server, every message, error box and question). While one runs, no handler of ours and no data-set
// operation starts, since the work that opened the loop is only half done. What is asked for in the
// meantime from outside the loop's box is either held and delivered once that work is over (keys
// typed for the window, a close of the window, rows Qt wants as the view scrolls) or refused visibly
// (a click into the window, a button pressed by assistive technology: a beep, and the box comes to
// the front). Nothing is dropped silently and nothing runs in the middle.
//
// Every nested loop is opened inside a TNestedLoop scope; guarded() (guard.h) asks it whether code
// of ours may start.
#pragma once

#include <functional>

class QWidget;

namespace ui {

class TNestedLoop {
public:
    // A loop is about to run; until showing() names its box, input for the windows is held.
    TNestedLoop();
    ~TNestedLoop();
    TNestedLoop(const TNestedLoop&) = delete;
    TNestedLoop& operator=(const TNestedLoop&) = delete;

    // The loop's box now shows: input for it reaches it, input for the other windows is held or
    // refused. Input that was waiting in the queue from before is taken aside first, for the window
    // it was meant for.
    void showing(QWidget* box);

    // A nested loop is on the stack.
    static bool Running();
    // No nested loop runs and no call of ours is under way: what was held may be delivered.
    static bool Idle();
    // A request that met a running loop and is not run: a beep, the box to the front, a line on
    // standard error naming it.
    static void Refuse(const char* what);
    // Runs `work` once idle, after what was held before it (now, when idle already).
    static void Later(std::function<void()> work);
    // Called when the outermost guarded call returns: what was held may be due.
    static void deliverHeld();
};

}  // namespace ui
