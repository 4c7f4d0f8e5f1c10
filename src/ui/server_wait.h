// TServerWait: how a wait on the server looks to the user. The data-access layer hands each wait to
// this hook, which runs a nested event loop on the main thread until the socket is ready, the time
// is up or the user gives up: paint events and timers run, user input is held back for later, so the
// window stays drawn and takes no input. A piece of work that goes on for about two seconds shows a
// small box saying what is waited for, with a button that gives the wait up; while it shows, input
// goes to the box, and keys typed for the window reach it once the work is over (nested_loop.h). The
// box closes when the work is over.
#pragma once

#include "wait.h"

namespace ui {

class TServerWait {
public:
    static dbaccess::TDbWaitHook Hook();
    // True while a wait on the server runs: its nested loop is on the stack.
    static bool Waiting();
    // Gives the running wait up (a request to close the window met it); false when none runs.
    static bool GiveUp();
};

}  // namespace ui
