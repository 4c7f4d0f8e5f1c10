/*
 * Turns a server setting into hosts with optional ports, writes such an address back as text, and
 * judges from two SHOW values whether a node can take statements. A value with a comma is cut into
 * items, and one bad item refuses the whole value. The readiness check reaches the server only
 * through the callback it is given.
 */
#include "server_list.h"

#include "ascii_text.h"

namespace dbaccess {

namespace {

std::optional<unsigned> parsePort(std::string_view text) {
    // Five digits at most keep the sum to 99999, so it cannot overflow before the range check.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + unsigned(c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

std::optional<ServerAddress> parseItem(std::string_view item) {
    item = trimText(item);
    if (item.empty()) return std::nullopt;
    std::string_view host = item, port;
    bool hasPort = false;
    if (item.front() == '[') {
        const size_t close = item.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = item.substr(1, close - 1);
        const std::string_view rest = item.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            hasPort = true;
        }
    } else if (const size_t colon = item.find(':'); colon != std::string_view::npos &&
                                                    item.find(':', colon + 1) == std::string_view::npos) {
        host = item.substr(0, colon);
        port = item.substr(colon + 1);
        hasPort = true;
    }
    if (host.empty()) return std::nullopt;
    ServerAddress address{std::string(host), std::nullopt};
    if (hasPort) {
        address.port = parsePort(port);
        if (!address.port) return std::nullopt;
    }
    return address;
}

}  // namespace

std::optional<std::vector<ServerAddress>> parseServerList(std::string_view value) {
    // Without a comma the value is kept as it stands, neither trimmed nor split: "db1:3307" stays
    // one host name with no port.
    if (value.find(',') == std::string_view::npos) return std::vector<ServerAddress>{{std::string(value), std::nullopt}};
    std::vector<ServerAddress> list;
    for (size_t start = 0;;) {
        const size_t comma = value.find(',', start);
        const auto item = parseItem(value.substr(start, comma == std::string_view::npos ? value.npos : comma - start));
        // An empty item fails too, so "a,,b" and "a,b," give nullopt.
        if (!item) return std::nullopt;
        list.push_back(*item);
        if (comma == std::string_view::npos) return list;
        start = comma + 1;
    }
}

std::string addressText(const ServerAddress& address, unsigned defaultPort) {
    // Brackets keep the port apart from an IPv6 host's own colons: "[::1]:3306".
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port.value_or(defaultPort));
}

bool galeraNodeReady(const ShownValue& shown) {
    // A server built with Galera support but not running it reports wsrep_ready OFF too.
    const auto on = shown("SHOW GLOBAL VARIABLES LIKE 'wsrep\\_on'");
    // No such variable, or one not ON, means no Galera to wait for: the server counts as ready.
    if (!on || !sameText(*on, "ON")) return true;
    const auto ready = shown("SHOW GLOBAL STATUS LIKE 'wsrep\\_ready'");
    // With Galera on, a missing status counts as not ready.
    return ready && sameText(*ready, "ON");
}

}  // namespace dbaccess
