// The one way from Qt into our code: every slot, event override and model setData that runs our
// code goes through guarded(), which hands whatever escapes to Application->HandleException, so
// that Qt's event loop never unwinds through an exception.
#pragma once

#include <functional>

namespace ui {

// What becomes of a call that meets a nested loop of the program (a wait on the server, a box, a
// question; see nested_loop.h): it would reach the data-access layer in the middle of a call.
enum class TWhileNested {
    Refuse,  // a request of the user's (a click, a key, a button pressed): refused visibly
    Skip,    // Qt following the model (its current cell moved, an editor's text written back): not
             // run; the caller puts the view back
    Later,   // work Qt asks for that can wait (rows as the view scrolls): run once the loops are over
};

// Runs `code` now, or, while a nested loop runs, as `whileNested` says; `what` names a refused request.
void guarded(const std::function<void()>& code, TWhileNested whileNested = TWhileNested::Refuse,
             const char* what = "a request");
// How many guarded calls are running now (0 in the event loop of the program itself).
int guardedDepth();

}  // namespace ui
