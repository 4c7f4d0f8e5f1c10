// The definition's parameters of a link (mysql_connection_params.h): each read with its default and
// checked against what it may hold, and what a server's name says of it (this machine, the local
// socket), which decides the defaults that depend on where the server is.
#include "mysql_connection_params.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <initializer_list>
#include <utility>

#include "ascii_text.h"
#include "errors.h"
#include "mysql_connection.h"
#include "wait_timings.h"

namespace dbaccess {

namespace {

[[noreturn]] void badParam(const TDbDefinition& def, std::string_view value, std::string_view param) {
    raiseDbError(DbError::BadParamValue,
                 {std::string(value), std::string(param), definitionPlaceText(def.Name(), def.FileOf(param))});
}

unsigned paramUnsigned(const TDbDefinition& def, std::string_view param, unsigned fallback, long long min,
                       long long max) {
    const auto text = def.find(param);
    if (!text || trimText(*text).empty()) return fallback;
    const auto v = parseInteger(*text);
    if (!v || *v < min || *v > max) badParam(def, *text, param);
    return unsigned(*v);
}

bool paramBool(const TDbDefinition& def, std::string_view param, bool fallback) {
    const auto text = def.find(param);
    if (!text || trimText(*text).empty()) return fallback;
    const auto v = parseBoolean(*text);
    if (!v) badParam(def, *text, param);
    return *v;
}

// One of `choices` (case ignored), or nothing; the data set reads the value itself when it runs a statement.
void paramChoice(const TDbDefinition& def, std::string_view param, std::initializer_list<std::string_view> choices) {
    const auto text = def.find(param);
    if (!text || trimText(*text).empty()) return;
    for (std::string_view c : choices)
        if (sameText(trimText(*text), c)) return;
    badParam(def, *text, param);
}

}  // namespace

bool usesUnixSocket(std::string_view server) {
    const std::string_view host = trimText(server);
    return host.empty() || sameText(host, "localhost");
}

bool isLocalServer(std::string_view server) {
    std::string host(trimText(server));
    if (usesUnixSocket(host) || host.front() == '/') return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

unsigned portParam(const TDbDefinition& def) {
    // Port 0 would make the client library pick its default port in silence.
    return paramUnsigned(def, "Port", 3306, 1, 65535);
}

std::vector<ServerAddress> serversParam(const TDbDefinition& def) {
    auto servers = parseServerList(def.value("Server"));
    if (!servers) badParam(def, def.value("Server"), "Server");
    return std::move(*servers);
}

unsigned timeoutParam(const TDbDefinition& def, std::string_view name, unsigned fallback) {
    return paramUnsigned(def, name, fallback, 0, 1000000);
}

LinkParams linkParams(const TDbDefinition& def, const ServerAddress& at) {
    LinkParams p;
    p.port = at.port.value_or(portParam(def));
    // Compression pays on a slow link; on this machine it only costs CPU. A Compress line decides.
    p.compress = paramBool(def, "Compress", !isLocalServer(at.host));
    p.useSsl = paramBool(def, "UseSSL", false);
    p.loginTimeout = timeoutParam(def, "LoginTimeout", timings::kDefaultLoginTimeoutSeconds);
    p.readTimeout = timeoutParam(def, "ReadTimeout");
    p.writeTimeout = timeoutParam(def, "WriteTimeout");
    paramChoice(def, "ResultMode", {"Store", "Use", "Choose"});
    p.database = def.value("Database");
    p.user = def.value("User_Name");
    // Moved in, so that no copy of the password is left unwiped.
    static_cast<std::string&>(p.password) = def.value("Password");
    p.charset = def.value("CharacterSet");
    p.socket = def.value("Socket");
    return p;
}

}  // namespace dbaccess
