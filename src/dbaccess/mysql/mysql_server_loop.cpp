// The connect over the definition's list of servers (TDbPhysMySQLConnection::open): each host in
// turn, made with the same set-up of one link (openServer, mysql_connection.cpp), keeping the first
// that answers and, for a Galera node, is ready (server_list.h reads the list and the readiness).
// A host that is absent gives way to the next; a refusal or a wait the user gave up ends it all.
#include "mysql_connection.h"

#include <vector>

#include "log.h"
#include "mysql_connection_params.h"

namespace dbaccess {

void TDbPhysMySQLConnection::open(const TDbDefinition& def) {
    // Port and Server come first in the order of the checks; the rest are checked at the first host.
    const unsigned port = portParam(def);
    const std::vector<ServerAddress> servers = serversParam(def);
    userGaveUp_ = false;
    if (servers.size() == 1) return openServer(def, servers.front());
    // The whole list is one piece of work: the user sees one wait, and one Give up ends it.
    const Work work(*this, false);
    for (size_t i = 0;; ++i) {
        const ServerAddress& at = servers[i];
        try {
            openServer(def, at);
            if (galeraNodeReady([this](std::string_view show) { return shownValue(show); })) return;
            // What the node would answer to the first statement.
            throw EMySQLNativeException(1047, "WSREP has not yet prepared node for application use", "08S01");
        } catch (const EMySQLNativeException& e) {
            close();
            // A host that does not answer, or answers as not ready, gives way to the next; a refusal
            // (account, TLS, database) would be the same on every node and is reported at once.
            const bool absent = e.Kind() == TDbCommandExceptionKind::ekServerGone || e.MySQLErrorCode() == 2005;
            if (i + 1 == servers.size() || !absent || userGaveUp_) throw;
            dbLog(logcat::connection, TDbLogLevel::Warning,
                  [&] { return "server [" + addressText(at, port) + "] skipped: " + e.NativeText(); });
        }
    }
}

}  // namespace dbaccess
