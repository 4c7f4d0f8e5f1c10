// The stop of a statement that ran past its command timeout: KILL QUERY on a second link of its
// own, only when that link reached the very server the statement runs on (behind a proxy a fresh
// link to the same address may reach another, where the thread id names an unrelated session), and
// within the command timeout again, its connect included. Nothing it meets is raised: the statement
// has failed already, and a stop that cannot be sent is only logged.
#include "mysql_connection.h"

#include <chrono>
#include <exception>
#include <string>

#include "log.h"
#include "mysql_connection_params.h"

namespace dbaccess {

void TDbPhysMySQLConnection::killRunningStatement() const {
    if (!threadId_ || !reached_) return;
    // The KILL waits no longer than the statement was let wait: on a dead network its connect would
    // otherwise take the whole LoginTimeout. The library's own timeouts (whole seconds) say the same.
    const unsigned bound = (commandTimeoutMs_ + 999) / 1000;
    TDbDefinition def = def_;
    try {
        for (const char* timeout : {"LoginTimeout", "ReadTimeout", "WriteTimeout"}) {
            const unsigned given = timeoutParam(def, timeout);
            def.set(timeout, std::to_string(given && given < bound ? given : bound));
        }
        TDbPhysMySQLConnection killer(api_);
        killer.setWaitHook(waitHook_);
        killer.endBy_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(commandTimeoutMs_);
        // Thread ids are the server's own: on another node of a list the id names another session.
        killer.openServer(def, *reached_);
        def.wipeSecrets();
        if (killer.identity_ != identity_) {
            dbLog(logcat::connection, TDbLogLevel::Warning, [&] {
                return "KILL QUERY " + std::to_string(threadId_) + " not sent: the new link to " + place_ +
                       " reached another server (" + killer.identity_ + ") than the statement runs on (" +
                       identity_ + "), as through a proxy; the statement may go on there to its end";
            });
            return;
        }
        killer.execute("KILL QUERY " + std::to_string(threadId_));
    } catch (const std::exception& e) {
        def.wipeSecrets();
        dbLog(logcat::connection, TDbLogLevel::Warning,
              [&] { return "could not ask the server to stop the statement: " + std::string(e.what()); });
    }
}

}  // namespace dbaccess
