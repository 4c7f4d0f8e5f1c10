/*
 * Runs the code and catches whatever it throws, which goes to the application or, without one, is
 * dropped.
 */
#include "guard.h"

#include "application.h"

namespace ui {

void guarded(const std::function<void()>& code) {
    try {
        code();
    } catch (const std::exception& e) {
        if (Application) Application->HandleException(e);
    } catch (...) {
        if (Application) Application->HandleUnknownException();
    }
}

}  // namespace ui
