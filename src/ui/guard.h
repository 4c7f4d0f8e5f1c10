// The one way from Qt into our code: every slot, event override and model setData that runs our
// code goes through guarded(), which hands whatever escapes to Application->HandleException, so
// that Qt's event loop never unwinds through an exception.
#pragma once

#include <functional>

namespace ui {

void guarded(const std::function<void()>& code);

}  // namespace ui
