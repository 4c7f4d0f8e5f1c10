/*
 * Keeps a single hook for the whole process in a function-local static and forwards starts and
 * ends to it.
 */
#include "busy.h"

namespace dbaccess {

namespace {
TDbBusyHook& hook() {
    static TDbBusyHook h;
    return h;
}
}  // namespace

void setDbBusyHook(TDbBusyHook h) { hook() = std::move(h); }

void dbBusyBegin(TDbWaitCursor cursor, TDbBusyWork work) {
    if (hook().begin) hook().begin(cursor, work);
}

void dbBusyEnd(TDbBusyWork work) {
    if (hook().end) hook().end(work);
}

}  // namespace dbaccess
