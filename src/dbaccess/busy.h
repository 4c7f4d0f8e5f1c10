// The busy hook: data work (open, close, fetch, execute, save, delete, cancel, applying changes)
// is bracketed by calls to the hook of the connection's manager, so that the UI layer can show the
// wait cursor. Calls nest; the hook is told of every start and end. Without a hook nothing is shown.
// Beside it, the question and notice hooks through which data work asks and tells the user.
#pragma once

#include <functional>
#include <string>

namespace dbaccess {

enum class TDbBusyWork { Open, Close, Fetch, Execute, Save, Delete, Cancel, ApplyUpdates };
enum class TDbWaitCursor { gcrNone, gcrDefault, gcrHourGlass, gcrSQLWait, gcrSQLWaitAnimated };

struct TDbBusyHook {
    std::function<void(TDbWaitCursor, TDbBusyWork)> begin;
    std::function<void(TDbBusyWork)> end;
};

// The question hook: how data work asks the user a Yes/No/Cancel question it cannot answer
// itself (a new row that may already be in the table). Without a hook nobody can be asked.
enum class TDbAnswer { Yes, No, Cancel };
using TDbQuestionHook = std::function<TDbAnswer(const std::string& text)>;

// The notice hook: how data work tells the user of something that needs no answer (a saved value
// the server changed on the way in). Without a hook the notice goes to the log alone.
using TDbNoticeHook = std::function<void(const std::string& text)>;

}  // namespace dbaccess
