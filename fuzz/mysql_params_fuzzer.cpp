// Fuzz target of the connect's parameter checks in the MySQL driver, reached without a server or a
// client library: the driver's connection runs over a table of stand-in entry points that record
// what they are given and refuse the connect. A definition either is refused with 343 for the first
// bad parameter (in the driver's order) before anything is created, or reaches the connect of every
// host of its Server, in order, with exactly the values the reference reads from it, LOAD DATA LOCAL
// off, no multi-statements, and each handle closed once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "definitions.h"
#include "errors.h"
#include "mysql_api.h"
#include "mysql_driver.h"
#include "oracle.h"

using namespace dbaccess;
using fuzz::require;

namespace {

// What one handle was given, from its mysql_init to its connect.
struct Seen {
    // Optional, so that an option never set can be told from one set to 0.
    std::optional<unsigned> connectTimeout, readTimeout, writeTimeout, localInfile;
    bool compress = false, ssl = false, sslEnforced = false, sslVerified = false;
    std::optional<std::string> charset, host, socket;
    unsigned port = 0;
    unsigned long flags = 0;
} seen;
// Counted over all handles of one input; the target resets them before each open, because they
// outlive a single run.
int inits = 0, closes = 0;
std::vector<Seen> connects;

// Storage whose address serves as a non-null MYSQL*. The entry points below never look inside it,
// so every handle can share it.
alignas(16) char fakeHandle[64];

// Fills the table with functions that capture nothing, so whatever they record goes into the
// globals above. Options gather in `seen` from mysql_init on, and the connect copies that record
// into `connects`.
MySqlApi standInApi() {
    MySqlApi api;
    api.mysql_init = [](MYSQL*) -> MYSQL* {
        ++inits;
        // A fresh record for each handle keeps one host's options from passing for the next one's.
        seen = Seen{};
        return reinterpret_cast<MYSQL*>(fakeHandle);
    };
    api.mysql_options = [](MYSQL*, enum mysql_option option, const void* arg) -> int {
        // Called only in the cases whose argument points to an unsigned; the other options pass a
        // string, a my_bool or nothing of use here.
        auto number = [&] { return *static_cast<const unsigned*>(arg); };
        switch (option) {
            case MYSQL_OPT_CONNECT_TIMEOUT: seen.connectTimeout = number(); break;
            case MYSQL_OPT_READ_TIMEOUT: seen.readTimeout = number(); break;
            case MYSQL_OPT_WRITE_TIMEOUT: seen.writeTimeout = number(); break;
            case MYSQL_OPT_LOCAL_INFILE: seen.localInfile = number(); break;
            case MYSQL_OPT_COMPRESS: seen.compress = true; break;
            case MYSQL_SET_CHARSET_NAME: seen.charset = static_cast<const char*>(arg); break;
            case MYSQL_OPT_SSL_ENFORCE: seen.sslEnforced = *static_cast<const my_bool*>(arg); break;
            case MYSQL_OPT_SSL_VERIFY_SERVER_CERT: seen.sslVerified = *static_cast<const my_bool*>(arg); break;
            default: require(false, "only the known options are set");
        }
        return 0;
    };
    api.mysql_ssl_set = [](MYSQL*, const char*, const char*, const char*, const char*, const char*) -> int {
        seen.ssl = true;
        return 0;
    };
    // Copies the strings, since the pointers belong to the caller, and leaves a null host or
    // socket as an empty optional. Returning null means the connect failed, which sends the driver
    // on to its next host.
    api.mysql_real_connect = [](MYSQL*, const char* host, const char* user, const char* password, const char*,
                                unsigned port, const char* socket, unsigned long flags) -> MYSQL* {
        require(user && password, "the account is passed");
        if (host) seen.host = host;
        if (socket) seen.socket = socket;
        seen.port = port;
        seen.flags = flags;
        connects.push_back(seen);
        return nullptr;
    };
    // 2003 is the client library's error for a server that cannot be reached; the target expects
    // this same code in the final exception.
    api.mysql_errno = [](MYSQL*) -> unsigned { return 2003; };
    api.mysql_error = [](MYSQL*) -> const char* { return "stand-in: no server"; };
    api.mysql_sqlstate = [](MYSQL*) -> const char* { return "HY000"; };
    api.mysql_close = [](MYSQL*) { ++closes; };
    return api;
}

// The reference reading of one parameter: its value, or the refused text.
struct Read {
    long long value = 0;
    std::optional<std::string> refused;
};

// A missing or blank parameter gives the fallback. Text that is no integer or lies outside
// min..max is refused, keeping the text as found, untrimmed, because the error message quotes it:
// 70000 for Port comes back as refused "70000".
Read readNumber(const TDbDefinition& def, const char* param, long long fallback, long long min, long long max) {
    const auto text = def.find(param);
    if (!text || fuzz::trimmed(*text).empty()) return {fallback, {}};
    const auto v = fuzz::referenceInteger(*text);
    if (!v || *v < min || *v > max) return {0, *text};
    return {*v, {}};
}

// Same rules as readNumber, with the boolean stored as 0 or 1.
Read readBoolean(const TDbDefinition& def, const char* param, bool fallback) {
    const auto text = def.find(param);
    if (!text || fuzz::trimmed(*text).empty()) return {fallback, {}};
    const auto v = fuzz::referenceBoolean(*text);
    if (!v) return {0, *text};
    return {*v, {}};
}

// Only validity matters here, so an accepted word leaves the value at 0. Case and surrounding
// blanks are ignored: " Use " is accepted.
Read readChoice(const TDbDefinition& def, const char* param) {
    const auto text = def.find(param);
    if (!text || fuzz::trimmed(*text).empty()) return {};
    const std::string t = fuzz::lowered(fuzz::trimmed(*text));
    if (t == "store" || t == "use" || t == "choose") return {};
    return {0, *text};
}

// The reference reading of Server: one host exactly as written when there is no comma; otherwise
// every comma-separated item, trimmed, as host, host:port, [address] or [address]:port (several
// colons without brackets: an address without a port), the port 1..65535 in decimal digits.
struct Host {
    std::string name;
    unsigned port = 0;  // 0: the definition's Port
};

// Parses one item of a comma-separated list, or gives nullopt when it is malformed. "[::1]:3307"
// has its bracket closed at index 4, so the name is "::1" and the port "3307"; "::1" has two
// colons and stays whole as a name without a port.
std::optional<Host> referenceItem(std::string_view item) {
    item = fuzz::trimmed(item);
    std::string_view name = item, port;
    if (!item.empty() && item[0] == '[') {
        const size_t close = item.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        name = item.substr(1, close - 1);
        std::string_view after = item.substr(close + 1);
        if (!after.empty() && after[0] != ':') return std::nullopt;
        if (!after.empty()) {
            port = after.substr(1);
            if (port.empty()) return std::nullopt;
        }
    } else {
        size_t colons = 0, last = 0;
        for (size_t i = 0; i < item.size(); ++i)
            if (item[i] == ':') ++colons, last = i;
        if (colons == 1) {
            name = item.substr(0, last);
            port = item.substr(last + 1);
            // An empty `port` means none was given further down, so "db:" has to be refused here.
            if (port.empty()) return std::nullopt;
        }
    }
    // Catches blank items, "[]" and ":3306" alike.
    if (name.empty()) return std::nullopt;
    Host host{std::string(name), 0};
    if (!port.empty()) {
        // At most five digits reach stoul, so it can neither throw nor overflow. "00080" passes as
        // 80, while "99999" fails the range check that follows.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        const unsigned long n = std::stoul(std::string(port));
        if (n < 1 || n > 65535) return std::nullopt;
        host.port = unsigned(n);
    }
    return host;
}

std::optional<std::vector<Host>> referenceServers(const std::string& value) {
    // Without a comma nothing is parsed: "db:3307" stays a host name in full, and an empty value
    // still gives one host, with an empty name.
    if (value.find(',') == std::string::npos) return std::vector<Host>{{value, 0}};
    std::vector<Host> hosts;
    std::string_view rest = value;
    while (true) {
        const size_t comma = rest.find(',');
        const auto host = referenceItem(rest.substr(0, comma));
        if (!host) return std::nullopt;
        hosts.push_back(*host);
        // Tested after the item is stored, so the last one is read too. For "a," the rest after
        // the comma is an empty item, which refuses the whole list.
        if (comma == std::string_view::npos) return hosts;
        rest.remove_prefix(comma + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const MySqlApi api = standInApi();
    // The header goes in front so that the fuzzed bytes start inside the section the driver is
    // given.
    const std::string text = "[MySQL_Connection]\n" + std::string(reinterpret_cast<const char*>(data), size);
    const TDbDefinitionFile file = TDbDefinitionFile::parse(text);
    const TDbDefinition* found = file.find("MySQL_Connection");
    require(found != nullptr, "the section the text starts with is read");
    // Refers into `file`, which must therefore outlive it.
    const TDbDefinition& def = *found;

    // In the driver's order: the first refused parameter is the one reported.
    const std::string server = def.value("Server");
    const auto hosts = referenceServers(server);
    // Stays false when Server is refused, which changes no outcome: Server stands before Compress
    // in the list, so its refusal is the one reported.
    const bool firstLocal = hosts && isLocalServer(hosts->front().name);
    // The order decides which refusal is expected, and the checks at the end pick entries by index
    // (0 is Port, 3 UseSSL, 4 to 6 the timeouts). Moving or adding a row means changing both.
    const std::pair<const char*, Read> reads[] = {
        {"Port", readNumber(def, "Port", 3306, 1, 65535)},
        {"Server", hosts ? Read{} : Read{0, server}},
        // Without a Compress line, compression is for servers elsewhere (the address rules have tests of their own).
        {"Compress", readBoolean(def, "Compress", !firstLocal)},
        {"UseSSL", readBoolean(def, "UseSSL", false)},
        {"LoginTimeout", readNumber(def, "LoginTimeout", 10, 0, 1000000)},
        {"ReadTimeout", readNumber(def, "ReadTimeout", 0, 0, 1000000)},
        {"WriteTimeout", readNumber(def, "WriteTimeout", 0, 0, 1000000)},
        {"ResultMode", readChoice(def, "ResultMode")},
    };
    std::optional<std::string> refusal;
    for (const auto& [param, read] : reads)
        if (read.refused && !refusal)
            refusal = "[DbAccess][Phys][MySQL]-343. Value [" + *read.refused + "] is invalid for parameter [" + param +
                      "] of definition [MySQL_Connection]";

    inits = closes = 0;
    connects.clear();
    // The open has to end in an exception: the native error when the reference accepts every
    // parameter, or 343 when it refuses one. Leaving the block destroys the connection before a
    // handler runs, so handles closed by its destructor are counted as well.
    try {
        TDbPhysMySQLConnection connection(api);
        connection.open(def);
        require(false, "the stand-in connect never succeeds");
    } catch (const EMySQLNativeException& e) {
        require(!refusal, "a parameter the reference refuses is refused");
        require(e.MySQLErrorCode() == 2003 && e.Kind() == TDbCommandExceptionKind::ekServerGone, "the connect's error is passed on");
    } catch (const EDbException& e) {
        require(refusal && e.ErrorCode() == 343 && e.Message() == *refusal, "the first bad parameter is 343, named with its value");
        require(inits == 0, "nothing is created for a refused definition");
        return 0;
    }

    // `hosts` holds a list here, since a refused Server would have set `refusal`, and the accepted
    // path requires that to be empty.
    const size_t n = hosts->size();
    require(inits == int(n) && connects.size() == n && closes == int(n),
            "one handle and one connect per host, each closed once");
    const std::string charset = def.value("CharacterSet");
    const std::string socket = def.value("Socket");
    for (size_t i = 0; i < n; ++i) {
        const Seen& at = connects[i];
        const Host& host = (*hosts)[i];
        // Fuzzed values may contain NUL bytes, and a C string ends at the first one, so the
        // expected text is cut the same way through c_str(). An empty name must arrive as a null
        // host.
        require(host.name.empty() ? !at.host : at.host == std::string(host.name.c_str()),
                "the hosts are the definition's, in order");
        require(at.port == (host.port ? host.port : unsigned(reads[0].second.value)),
                "the port is the host's own, else the definition's, or 3306");
        // Read again for each host, because without a Compress line the default depends on that
        // host's own address, not the first one's.
        const Read compress = readBoolean(def, "Compress", !isLocalServer(host.name));
        require(at.compress == bool(compress.value), "compression is the definition's, or on for a server elsewhere");
        require(at.ssl == bool(reads[3].second.value), "SSL is set up exactly when asked for");
        require(at.sslEnforced == at.ssl && at.sslVerified == at.ssl,
                "asked for, TLS is required and the server's certificate checked");
        // Compared without value_or, so the option must be set even when the timeout is 0. The
        // read and write timeouts below may be left unset for 0.
        require(at.connectTimeout == unsigned(reads[4].second.value), "the connect timeout is the definition's, or 10 s");
        require(at.readTimeout.value_or(0) == unsigned(reads[5].second.value), "the read timeout is the definition's");
        require(at.writeTimeout.value_or(0) == unsigned(reads[6].second.value), "the write timeout is the definition's");
        // An option never set fails this too: the driver has to turn it off explicitly.
        require(at.localInfile == 0u, "LOAD DATA LOCAL is always off");
        // Compared for equality, so any additional flag fails. CLIENT_FOUND_ROWS makes an UPDATE
        // count the rows it matched, not just those it changed.
        require(at.flags == CLIENT_FOUND_ROWS, "found rows, and no multi-statements");
        require(charset.empty() ? !at.charset : at.charset == std::string(charset.c_str()),
                "the character set is the definition's");
        require(socket.empty() ? !at.socket : at.socket == std::string(socket.c_str()), "the socket is the definition's");
    }
    return 0;
}
