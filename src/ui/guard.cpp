#include "guard.h"

#include "application.h"
#include "logging.h"
#include "nested_loop.h"

namespace ui {

namespace {
int depth = 0;
}  // namespace

int guardedDepth() { return depth; }

void guarded(const std::function<void()>& code, TWhileNested whileNested, const char* what) {
    if (TNestedLoop::Running()) {
        switch (whileNested) {
            case TWhileNested::Refuse: TNestedLoop::Refuse(what); return;
            case TWhileNested::Skip: qCDebug(lcApplication, "%s was skipped inside a box or a wait", what); return;
            case TWhileNested::Later: TNestedLoop::Later([code, what] { guarded(code, TWhileNested::Later, what); }); return;
        }
    }
    ++depth;
    const struct Leave {
        ~Leave() {
            if (--depth == 0) TNestedLoop::deliverHeld();
        }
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
