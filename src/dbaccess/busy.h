// The busy hook: data work (open, close, fetch, execute, save, delete, cancel, applying changes)
// is bracketed by calls to the hook of the connection's manager, so that the UI layer can show the
// wait cursor. Calls nest; the hook is told of every start and end. Without a hook nothing is shown.
#pragma once

#include <functional>

namespace dbaccess {

enum class TDbBusyWork { Open, Close, Fetch, Execute, Save, Delete, Cancel, ApplyUpdates };
enum class TDbWaitCursor { gcrNone, gcrDefault, gcrHourGlass, gcrSQLWait, gcrSQLWaitAnimated };

struct TDbBusyHook {
    std::function<void(TDbWaitCursor, TDbBusyWork)> begin;
    std::function<void(TDbBusyWork)> end;
};

}  // namespace dbaccess
