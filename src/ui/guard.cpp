#include "guard.h"

#include "application.h"
#include "logging.h"
#include "server_wait.h"

namespace ui {

namespace {
int depth = 0;
}  // namespace

int guardedDepth() { return depth; }

void guarded(const std::function<void()>& code) {
    if (TServerWait::Waiting()) {
        qCWarning(lcApplication, "a call was refused while waiting for the server");
        return;
    }
    ++depth;
    const struct Leave {
        ~Leave() { --depth; }
    } leave;
    try {
        code();
    } catch (const std::exception& e) {
        if (Application) Application->HandleException(e);
    } catch (...) {
        if (Application) Application->HandleUnknownException();
    }
}

}  // namespace ui
