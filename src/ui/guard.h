// The one way from Qt into our code: every slot, event override and model setData that runs our
// code goes through guarded(), which hands whatever escapes to Application->HandleException, so
// that Qt's event loop never unwinds through an exception.
#pragma once

#include <functional>

namespace ui {

// While a wait on the server runs (its nested loop handles timers and posted events), the code is
// not run: it would reach the data-access layer in the middle of a call.
void guarded(const std::function<void()>& code);
// How many guarded calls are running now (0 in the event loop of the program itself).
int guardedDepth();

}  // namespace ui
