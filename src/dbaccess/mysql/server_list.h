// The servers a connect tries, from the definition's `Server`: one host as it stands, or several
// separated by commas ("db1,db2:3307,[::1]:3308"), tried in order until one answers and is ready to
// serve. Readiness is a Galera node's: a node outside the primary component takes logins but
// refuses every statement, so it counts as not there.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace dbaccess {

struct ServerAddress {
    std::string host;
    // The item's own port; without one the definition's Port is used.
    std::optional<unsigned> port;
};

// A value without a comma is one host exactly as written, with no port of its own. A list is split at
// the commas; each item, trimmed, is "host", "host:port", "[address]" or "[address]:port" (an item
// with several colons and no brackets is an IPv6 address without a port), the port from 1 to 65535.
// nullopt when an item is empty or malformed.
std::optional<std::vector<ServerAddress>> parseServerList(std::string_view value);

// "host:port" for the log and for messages.
std::string addressText(const ServerAddress& address, unsigned defaultPort);

// The value column of the first row a SHOW statement gives, nullopt when it gives none; raises the
// native error when the statement fails.
using ShownValue = std::function<std::optional<std::string>(std::string_view show)>;

// False when the server reports a Galera node that is not ready (wsrep_ready other than ON); a
// server without Galera is ready.
bool galeraNodeReady(const ShownValue& shown);

}  // namespace dbaccess
