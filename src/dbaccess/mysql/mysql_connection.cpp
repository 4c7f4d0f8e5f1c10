#include "mysql_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ascii_text.h"
#include "errors.h"
#include "log.h"
#include "mysql_command.h"
#include "server_list.h"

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

// The folder of the system's CAs as OpenSSL finds it: SSL_CERT_DIR, else Debian's.
std::string systemCaDirectory() {
    const char* dir = std::getenv("SSL_CERT_DIR");
    return dir && *dir ? dir : "/etc/ssl/certs";
}

}  // namespace

bool usesUnixSocket(std::string_view server) {
    const std::string_view host = trimText(server);
    return host.empty() || sameText(host, "localhost");
}

std::string TDbPhysMySQLConnection::UnixSocket() const {
    const char* path = nullptr;
    if (mysql_ && api_.mariadb_get_infov &&
        api_.mariadb_get_infov(mysql_, MARIADB_CONNECTION_UNIX_SOCKET, &path) == 0 && path && *path)
        return path;
    return def_.value("Socket", "(the client library's default)");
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

TDbPhysMySQLConnection::TDbPhysMySQLConnection(const MySqlApi& api) : api_(api) {}

TDbPhysMySQLConnection::~TDbPhysMySQLConnection() {
    close();
    def_.wipeSecrets();
    for (TDbPhysMySQLCommand* c : std::vector<TDbPhysMySQLCommand*>(commands_)) c->detach();
}

void TDbPhysMySQLConnection::removeCommand(TDbPhysMySQLCommand* command) {
    commands_.erase(std::remove(commands_.begin(), commands_.end(), command), commands_.end());
}

void TDbPhysMySQLConnection::open(const TDbDefinition& def) {
    // Port and Server come first in the order of the checks; the rest are checked at the first host.
    const unsigned port = paramUnsigned(def, "Port", 3306, 1, 65535);
    const auto servers = parseServerList(def.value("Server"));
    if (!servers) badParam(def, def.value("Server"), "Server");
    userGaveUp_ = false;
    if (servers->size() == 1) return openServer(def, servers->front());
    // The whole list is one piece of work: the user sees one wait, and one Give up ends it.
    const Work work(*this, false);
    for (size_t i = 0;; ++i) {
        const ServerAddress& at = (*servers)[i];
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
            if (i + 1 == servers->size() || !absent || userGaveUp_) throw;
            dbLog(logcat::connection, TDbLogLevel::Warning,
                  [&] { return "server [" + addressText(at, port) + "] skipped: " + e.NativeText(); });
        }
    }
}

void TDbPhysMySQLConnection::openServer(const TDbDefinition& def, const ServerAddress& at) {
    close();
    def_ = def;
    // Every parameter is checked before anything is sent, so bad input changes nothing.
    // Port 0 would make the client library pick its default port in silence.
    const unsigned port = at.port.value_or(paramUnsigned(def, "Port", 3306, 1, 65535));
    // Compression pays on a slow link; on this machine it only costs CPU. A Compress line decides.
    const bool compress = paramBool(def, "Compress", !isLocalServer(at.host));
    const bool useSsl = paramBool(def, "UseSSL", false);
    const unsigned loginTimeout = paramUnsigned(def, "LoginTimeout", timings::kDefaultLoginTimeoutSeconds, 0, 1000000);
    const unsigned readTimeout = paramUnsigned(def, "ReadTimeout", 0, 0, 1000000);
    const unsigned writeTimeout = paramUnsigned(def, "WriteTimeout", 0, 0, 1000000);
    paramChoice(def, "ResultMode", {"Store", "Use", "Choose"});
    const std::string& server = at.host;
    const std::string database = def.value("Database");
    const std::string user = def.value("User_Name");
    const Secret password{def.value("Password")};
    const std::string charset = def.value("CharacterSet");
    const std::string socket = def.value("Socket");

    // What only some settings need is asked of the library when they are set.
    if (useSsl && !api_.mysql_ssl_set) raiseDbError(DbError::VendorLibEntry, {"mysql_ssl_set"});

    const std::string host(trimText(server));
    place_ = usesUnixSocket(host) ? std::string("localhost")
             : host.front() == '/' ? host
                                   : host + ":" + std::to_string(port);

    const Work work(*this, false);
    MYSQL* m = api_.mysql_init(nullptr);
    if (!m) throw EMySQLNativeException(2008, "The client library has no memory for a connection");
    nonBlocking_ = api_.nonBlocking && api_.mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr) == 0;
    if (!nonBlocking_ && commandTimeoutMs_ != kNoTimeout && commandTimeoutMs_ != 0)
        dbLog(logcat::connection, TDbLogLevel::Warning, [&] {
            return "ResourceOptions.CmdExecTimeout is accepted but not supported with the client library " +
                   api_.path + ": it has no non-blocking calls, so a statement's wait is not bounded";
        });
    api_.mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &loginTimeout);
    if (readTimeout) api_.mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    if (writeTimeout) api_.mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    if (compress) api_.mysql_options(m, MYSQL_OPT_COMPRESS, nullptr);
    // A server must not be able to read the user's files through LOAD DATA LOCAL.
    const unsigned noLocalInfile = 0;
    api_.mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &noLocalInfile);
    if (!charset.empty()) api_.mysql_options(m, MYSQL_SET_CHARSET_NAME, charset.c_str());
    if (useSsl) {
        auto opt = [&](const char* name) -> std::string { return def.value(name); };
        const std::string key = opt("SSL_key"), cert = opt("SSL_cert"), ca = opt("SSL_ca"), cipher = opt("SSL_cipher");
        std::string capath = opt("SSL_capath");
        // Connector/C 3.4 takes a certificate that no CA it knows has signed when the server proves it
        // with the account's password, and takes any certificate for an account without one. With no
        // password the system's CAs are named, so that they vouch for the certificate as in 3.3.
        if (ca.empty() && capath.empty() && password.empty()) capath = systemCaDirectory();
        auto orNull = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
        api_.mysql_ssl_set(m, orNull(key), orNull(cert), orNull(ca), orNull(capath), orNull(cipher));
        // TLS or no session: Connector/C 3.3 goes on in plain text with a server that has no TLS even
        // under SSL_ENFORCE; only the check of the certificate and its host name refuses that (2026).
        const my_bool on = 1;
        if (api_.mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &on) != 0 ||
            api_.mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on) != 0) {
            api_.mysql_close(m);
            throw EMySQLNativeException(2026, "TLS/SSL error: the client library cannot verify the server's "
                                              "certificate, so UseSSL cannot be honoured");
        }
    }
    const unsigned long flags = CLIENT_FOUND_ROWS;  // no multi-statements
    if (!connectLink(m, server.empty() ? nullptr : server.c_str(), user.c_str(), password.c_str(),
                     database.empty() ? nullptr : database.c_str(), port, socket.empty() ? nullptr : socket.c_str(),
                     flags)) {
        const EMySQLNativeException error = Lost() ? lastError() : nativeError(api_, m);
        api_.mysql_close(m);
        forgetLoss();
        throw error;
    }
    mysql_ = m;
    plainWire_ = nonBlocking_ && !compress && api_.mysql_get_ssl_cipher && !api_.mysql_get_ssl_cipher(m);
    threadId_ = api_.mysql_thread_id ? api_.mysql_thread_id(m) : 0;
    reached_ = at;
    watchLiveness(m);
    serverVersion_ = api_.mysql_get_server_version(m);
    MY_CHARSET_INFO cs{};
    api_.mysql_get_character_set_info(m, &cs);
    characterSet_ = cs.csname ? cs.csname : "";
    characterMaxBytes_ = cs.mbmaxlen ? cs.mbmaxlen : 1;
    if (serverVersion_ < kMinMySqlVersion) {
        const unsigned long v = serverVersion_;
        close();
        raiseDbError(DbError::UnsupportedVersion, {std::to_string(v)});
    }
    try {
        execute("SET SQL_AUTO_IS_NULL = 0");
        // The server's name-case setting is asked for as the connect sequence has it; fields are
        // found without regard to case whatever it says, so nothing keeps the answer.
        if (serverVersion_ > 32359) execute("SHOW VARIABLES LIKE 'lower_case_table_names'");
        readServerFacts();
    } catch (...) {
        close();
        throw;
    }
}

void TDbPhysMySQLConnection::readServerFacts() {
    identity_.clear();
    maxPacket_ = 0;
    // SHOW VARIABLES WHERE came with 5.0; a variable the server lacks (wsrep_node_name without
    // Galera) is simply not in the answer.
    if (serverVersion_ < 50000) return;
    const Work work(*this, true);
    if (realQuery("SHOW VARIABLES WHERE Variable_name IN "
                  "('server_id', 'hostname', 'port', 'wsrep_node_name', 'max_allowed_packet')") != 0)
        raiseError();
    MYSQL_RES* result = storeResult();
    if (!result) raiseError();
    if (api_.mysql_num_fields(result) >= 2)
        while (MYSQL_ROW row = fetchRow(result)) {
            const std::string name = row[0] ? row[0] : "", value = row[1] ? row[1] : "";
            if (sameText(name, "max_allowed_packet")) maxPacket_ = std::strtoull(value.c_str(), nullptr, 10);
            else identity_.append(name).append("=").append(value).append(" ");
        }
    api_.mysql_free_result(result);
}

void TDbPhysMySQLConnection::noteTooLarge(const EMySQLNativeException& said, uint64_t packetBytes) {
    if (Lost()) return;
    const unsigned code = said.MySQLErrorCode();
    const bool lostLink = code == 2006 || code == 2013;
    if (code != 1153 && !(lostLink && maxPacket_ && packetBytes > maxPacket_)) return;
    dbLog(logcat::connection, TDbLogLevel::Warning, [&] {
        return "the server at " + place_ + " refused a packet of about " + std::to_string(packetBytes) +
               " bytes (max_allowed_packet " + maxPacketText() + ") and closed the link: " + said.NativeText();
    });
    tooLarge_ = std::max<uint64_t>(packetBytes, 1);
    givenUp_ = true;
}

std::string TDbPhysMySQLConnection::maxPacketText() const {
    return maxPacket_ ? std::to_string(maxPacket_) + " bytes" : std::string("not known");
}

// A link whose peer went silent (cable pulled, VPN gone) is noticed in bounded time by TCP keepalive
// and a bound on unacknowledged data (timings::kKeepalive*, kUnacknowledgedMs).
void TDbPhysMySQLConnection::watchLiveness(MYSQL* m) const {
    if (!api_.mysql_get_socket) return;
    const int fd = int(api_.mysql_get_socket(m));
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return;
    const int on = 1, idle = timings::kKeepaliveIdleSeconds, interval = timings::kKeepaliveIntervalSeconds,
              probes = timings::kKeepaliveProbes;
    const unsigned userTimeoutMs = timings::kUnacknowledgedMs;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

void TDbPhysMySQLConnection::close() {
    for (TDbPhysMySQLCommand* c : std::vector<TDbPhysMySQLCommand*>(commands_)) c->release();
    pendingUse_ = nullptr;
    if (mysql_) api_.mysql_close(mysql_);
    mysql_ = nullptr;
    plainWire_ = false;
    givenUp_ = false;
    tooLarge_ = 0;
    forgetLoss();
}

void TDbPhysMySQLConnection::forgetLoss() {
    if (deadPeer_ >= 0) ::close(deadPeer_);
    deadPeer_ = -1;
    lost_ = LostBy::None;
}

// ---- waits on the server ----

TDbPhysMySQLConnection::Work::Work(TDbPhysMySQLConnection& link, bool statement) : link_(link) {
    if (link_.workDepth_++ > 0) return;
    link_.since_ = std::chrono::steady_clock::now();
    link_.waited_ = false;
    link_.deadline_.reset();
    if (statement && link_.commandTimeoutMs_ != kNoTimeout && link_.commandTimeoutMs_ != 0)
        link_.deadline_ = link_.since_ + std::chrono::milliseconds(link_.commandTimeoutMs_);
    if (link_.endBy_ && (!link_.deadline_ || *link_.endBy_ < *link_.deadline_)) link_.deadline_ = link_.endBy_;
}

TDbPhysMySQLConnection::Work::~Work() {
    if (--link_.workDepth_ > 0) return;
    link_.deadline_.reset();
    if (link_.waited_ && link_.waitHook_.done) link_.waitHook_.done();
    link_.waited_ = false;
}

namespace {

constexpr int kWaitEvents = MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT;

// What of the wait has happened now, as the library's flags; 0 when nothing has yet.
int pollSocket(const TDbWait& w, int timeoutMs) {
    const short revents = pollWait(w, timeoutMs);
    int ready = 0;
    if (revents & POLLIN) ready |= MYSQL_WAIT_READ;
    if (revents & POLLPRI) ready |= MYSQL_WAIT_EXCEPT;
    if (revents & POLLOUT) ready |= MYSQL_WAIT_WRITE;
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) ready |= MYSQL_WAIT_READ | MYSQL_WAIT_WRITE;
    return ready;
}

}  // namespace

template <class R, class Start, class Cont>
R TDbPhysMySQLConnection::drive(MYSQL* m, Start&& start, Cont&& cont) {
    // A call while this link waits (from an event handled meanwhile) would break the library's state.
    if (waiting_) throw EMySQLNativeException(2014, "Commands out of sync; you can't run this command now");
    R result{};
    int status = start(&result);
    while (status != 0) status = cont(&result, await(m, status));
    return result;
}

template <class R, class Blocking, class Start, class Cont>
R TDbPhysMySQLConnection::call(MYSQL* m, R failed, Blocking&& blocking, Start&& start, Cont&& cont) {
    if (!nonBlocking_) return blocking();
    const R result = drive<R>(m, std::forward<Start>(start), std::forward<Cont>(cont));
    return Lost() ? failed : result;
}

int TDbPhysMySQLConnection::await(MYSQL* m, int status) {
    using Clock = std::chrono::steady_clock;
    // A given-up link's socket reads as closed: the library learns so at once.
    if (lost_ != LostBy::None) return status & (kWaitEvents | MYSQL_WAIT_TIMEOUT);
    std::optional<Clock::time_point> libraryEnd;
    if (status & MYSQL_WAIT_TIMEOUT)
        libraryEnd = Clock::now() + std::chrono::milliseconds(api_.mysql_get_timeout_value_ms(m));
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (deadline_ && now >= *deadline_) {
            giveUp(m, LostBy::Timeout);
            return status & (kWaitEvents | MYSQL_WAIT_TIMEOUT);
        }
        if (libraryEnd && now >= *libraryEnd) return MYSQL_WAIT_TIMEOUT;
        std::optional<Clock::time_point> end = libraryEnd;
        if (deadline_ && (!end || *deadline_ < *end)) end = deadline_;
        TDbWait w;
        w.socket = int(api_.mysql_get_socket(m));
        w.read = status & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT);
        w.write = status & MYSQL_WAIT_WRITE;
        w.timeoutMs = end ? int(std::chrono::ceil<std::chrono::milliseconds>(*end - now).count()) : -1;
        // Mostly the answer is there already (a fetch reads on): only a real wait needs the rest.
        if (const int ready = pollSocket(w, 0)) return ready;
        w.server = place_;
        w.since = since_;
        waited_ = true;
        TDbWaitEnd outcome = TDbWaitEnd::TimedOut;
        waiting_ = true;
        try {
            if (waitHook_.wait) outcome = waitHook_.wait(w);
            else outcome = pollSocket(w, w.timeoutMs) ? TDbWaitEnd::Ready : TDbWaitEnd::TimedOut;
        } catch (...) {
            // A hook that fails gives the wait up: the library must still be brought to its end.
            outcome = TDbWaitEnd::GivenUp;
        }
        waiting_ = false;
        if (outcome == TDbWaitEnd::GivenUp) {
            giveUp(m, LostBy::User);
            return status & (kWaitEvents | MYSQL_WAIT_TIMEOUT);
        }
        if (outcome == TDbWaitEnd::Ready) {
            if (const int ready = pollSocket(w, 0)) return ready;
        }
        // Timed out or woken early: the clocks decide on the next turn.
    }
}

void TDbPhysMySQLConnection::giveUp(MYSQL* m, LostBy why) {
    lost_ = why;
    if (why == LostBy::User) userGaveUp_ = true;
    dbLog(logcat::connection, TDbLogLevel::Warning, [&] {
        return why == LostBy::User ? "the wait for the server at " + place_ + " was given up"
                                   : "a statement on the server at " + place_ + " ran past CmdExecTimeout (" +
                                         std::to_string(commandTimeoutMs_) + " ms)";
    });
    // The library's socket is replaced by one whose far end sends nothing and takes what is written:
    // the TCP link closes, whatever the library was waiting for ends at once, and nothing more is read.
    const int fd = int(api_.mysql_get_socket(m));
    int pair[2];
    if (fd >= 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) == 0) {
        ::shutdown(pair[1], SHUT_WR);
        ::dup2(pair[0], fd);
        ::close(pair[0]);
        deadPeer_ = pair[1];
    }
    if (why == LostBy::Timeout && !endBy_) killRunningStatement();
}

void TDbPhysMySQLConnection::killRunningStatement() const {
    if (!threadId_ || !reached_) return;
    // The KILL waits no longer than the statement was let wait: on a dead network its connect would
    // otherwise take the whole LoginTimeout. The library's own timeouts (whole seconds) say the same.
    const unsigned bound = (commandTimeoutMs_ + 999) / 1000;
    TDbDefinition def = def_;
    try {
        for (const char* timeout : {"LoginTimeout", "ReadTimeout", "WriteTimeout"}) {
            const unsigned given = paramUnsigned(def, timeout, 0, 0, 1000000);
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

EMySQLNativeException TDbPhysMySQLConnection::lastError() const {
    if (lost_ == LostBy::User)
        return EMySQLNativeException(2013, "Lost connection to server during query (the wait for the server at " +
                                               place_ + " was given up)", "HY000");
    if (lost_ == LostBy::Timeout)
        return EMySQLNativeException(2013, "Lost connection to server during query (it ran past CmdExecTimeout, " +
                                               std::to_string(commandTimeoutMs_) + " ms)", "HY000");
    return nativeError(api_, mysql_);
}

EMySQLNativeException TDbPhysMySQLConnection::lastError(MYSQL_STMT* stmt) const {
    return Lost() ? lastError() : nativeError(api_, stmt);
}

bool TDbPhysMySQLConnection::connectLink(MYSQL* m, const char* host, const char* user, const char* password,
                                         const char* db, unsigned port, const char* socket, unsigned long flags) {
    return call<MYSQL*>(
               m, nullptr, [&] { return api_.mysql_real_connect(m, host, user, password, db, port, socket, flags); },
               [&](MYSQL** r) {
                   return api_.mysql_real_connect_start(r, m, host, user, password, db, port, socket, flags);
               },
               [&](MYSQL** r, int ready) { return api_.mysql_real_connect_cont(r, m, ready); }) != nullptr;
}

int TDbPhysMySQLConnection::realQuery(std::string_view sql) {
    tooLarge_ = 0;
    const int rc = call<int>(
        mysql_, 1, [&] { return api_.mysql_real_query(mysql_, sql.data(), sql.size()); },
        [&](int* r) { return api_.mysql_real_query_start(r, mysql_, sql.data(), sql.size()); },
        [&](int* r, int ready) { return api_.mysql_real_query_cont(r, mysql_, ready); });
    // The packet: the command's byte and the text.
    if (rc != 0) noteTooLarge(nativeError(api_, mysql_), 1 + sql.size());
    return rc;
}

MYSQL_RES* TDbPhysMySQLConnection::storeResult() {
    if (!nonBlocking_) return api_.mysql_store_result(mysql_);
    MYSQL_RES* r = drive<MYSQL_RES*>(
        mysql_, [&](MYSQL_RES** out) { return api_.mysql_store_result_start(out, mysql_); },
        [&](MYSQL_RES** out, int ready) { return api_.mysql_store_result_cont(out, mysql_, ready); });
    if (r && Lost()) {
        api_.mysql_free_result(r);
        return nullptr;
    }
    return r;
}

namespace {

// The bytes of a length-coded cell length on the wire.
uint64_t lengthBytes(uint64_t n) { return n < 251 ? 1 : n < 65536 ? 3 : n < 16777216 ? 4 : 9; }

// More bytes than a row of `result` takes on the wire: the packet header, and each cell at its
// column's greatest length, twice over (a DOUBLE's text can be longer than its column says). Never
// below 64 KiB, far more than the packet that ends a result or an error takes.
uint64_t rowBytesBound(const MySqlApi& api, MYSQL_RES* result) {
    const unsigned n = api.mysql_num_fields(result);
    const MYSQL_FIELD* fields = api.mysql_fetch_fields(result);
    uint64_t bound = 4;
    for (unsigned i = 0; i < n; ++i) bound += 9 + 64 + uint64_t(fields[i].length);
    return std::max<uint64_t>(2 * bound, 64 * 1024);
}

}  // namespace

TDbPhysMySQLConnection::RowReader::RowReader(TDbPhysMySQLConnection& link, MYSQL_RES* result)
    : link_(link),
      result_(result),
      columns_(link.api_.mysql_num_fields(result)),
      bound_(link.plainWire_ ? rowBytesBound(link.api_, result) : 0) {}

MYSQL_ROW TDbPhysMySQLConnection::RowReader::next() {
    const MySqlApi& api = link_.api_;
    bool plain = false;
    if (bound_ && !link_.Lost() && !link_.waiting_) {
        if (arrived_ < bound_ && recountIn_ == 0) {
            const int socket = int(api.mysql_get_socket(link_.mysql_));
            const auto count = [socket] {
                int n = 0;
                return ::ioctl(socket, FIONREAD, &n) == 0 && n > 0 ? uint64_t(n) : 0;
            };
            arrived_ = count();
            // A long result that comes in slower than it is read: the rows are let gather a
            // millisecond at a time, for as long as more keep coming, rather than read as each
            // packet comes in, which costs a wake-up apiece. A gathering that brought too little
            // (the result's end, a slow link) is not tried again for a while. It never waits for
            // more than the next row can take: a sender held up by a small socket buffer (a Unix
            // socket's) goes on only once the reader has taken most of what is there.
            if (arrived_ < bound_ && streamed_ >= gatherAt_) {
                for (int ms = 0; ms < timings::kGatherMostMs && arrived_ < bound_; ms += timings::kGatherStepMs) {
                    ::poll(nullptr, 0, timings::kGatherStepMs);
                    const uint64_t now = count();
                    if (now <= arrived_) break;
                    arrived_ = now;
                }
                if (arrived_ < bound_) gatherAt_ = streamed_ + timings::kGatherAfterBytes;
            }
            // Too few bytes: the stream is read as it comes for a while before they are counted
            // again, the longer the more often they were too few.
            if (arrived_ < bound_) {
                recountIn_ = recountEvery_;
                recountEvery_ = std::min(2 * recountEvery_, kRecountMost);
            } else {
                recountEvery_ = kRecountLeast;
            }
        } else if (recountIn_ > 0) {
            --recountIn_;
        }
        plain = arrived_ >= bound_;
    }
    MYSQL_ROW row = plain ? api.mysql_fetch_row(result_) : link_.fetchRow(result_);
    if (!row) {
        arrived_ = 0;
        lengths_ = nullptr;
        return nullptr;
    }
    lengths_ = api.mysql_fetch_lengths(result_);
    if (bound_) {
        uint64_t wire = 4;
        for (unsigned i = 0; i < columns_; ++i) wire += row[i] ? lengthBytes(lengths_[i]) + lengths_[i] : 1;
        arrived_ -= std::min(arrived_, wire);
        streamed_ += wire;
    }
    return row;
}

MYSQL_ROW TDbPhysMySQLConnection::fetchRow(MYSQL_RES* result) {
    return call<MYSQL_ROW>(
        mysql_, nullptr, [&] { return api_.mysql_fetch_row(result); },
        [&](MYSQL_ROW* r) { return api_.mysql_fetch_row_start(r, result); },
        [&](MYSQL_ROW* r, int ready) { return api_.mysql_fetch_row_cont(r, result, ready); });
}

int TDbPhysMySQLConnection::stmtPrepare(MYSQL_STMT* stmt, std::string_view sql) {
    return call<int>(
        mysql_, 1, [&] { return api_.mysql_stmt_prepare(stmt, sql.data(), sql.size()); },
        [&](int* r) { return api_.mysql_stmt_prepare_start(r, stmt, sql.data(), sql.size()); },
        [&](int* r, int ready) { return api_.mysql_stmt_prepare_cont(r, stmt, ready); });
}

int TDbPhysMySQLConnection::stmtExecute(MYSQL_STMT* stmt, uint64_t packetBytes) {
    tooLarge_ = 0;
    const int rc = call<int>(
        mysql_, 1, [&] { return api_.mysql_stmt_execute(stmt); },
        [&](int* r) { return api_.mysql_stmt_execute_start(r, stmt); },
        [&](int* r, int ready) { return api_.mysql_stmt_execute_cont(r, stmt, ready); });
    if (rc != 0) noteTooLarge(nativeError(api_, stmt), packetBytes);
    return rc;
}

int TDbPhysMySQLConnection::stmtFetch(MYSQL_STMT* stmt) {
    return call<int>(
        mysql_, 1, [&] { return api_.mysql_stmt_fetch(stmt); },
        [&](int* r) { return api_.mysql_stmt_fetch_start(r, stmt); },
        [&](int* r, int ready) { return api_.mysql_stmt_fetch_cont(r, stmt, ready); });
}

void TDbPhysMySQLConnection::abandonUnread(MYSQL_RES* result) {
    if (mysql_ && api_.mysql_get_socket) {
        // With the read side shut, the library's read of the rest ends at once.
        const int fd = int(api_.mysql_get_socket(mysql_));
        if (fd >= 0) ::shutdown(fd, SHUT_RD);
    }
    api_.mysql_free_result(result);
    pendingUse_ = nullptr;
    if (mysql_) api_.mysql_close(mysql_);
    mysql_ = nullptr;
    givenUp_ = true;
}

void TDbPhysMySQLConnection::requireLink() const {
    if (!mysql_) raiseDbError(DbError::NotConnected, {"MySQL"});
}

void TDbPhysMySQLConnection::finishPendingUse(const TDbPhysMySQLCommand* except) {
    TDbPhysMySQLCommand* pending = pendingUse_;
    if (!pending || pending == except) return;
    if (pending->OnDrainRequest) pending->OnDrainRequest();
    // Whatever the owner did not read is dropped, so the connection is free for the next statement.
    if (pendingUse_ == pending) pending->release();
}

std::optional<std::string> TDbPhysMySQLConnection::shownValue(std::string_view show) {
    const Work work(*this, true);
    if (realQuery(show) != 0) raiseError();
    MYSQL_RES* result = storeResult();
    if (!result) raiseError();
    std::optional<std::string> value;
    if (MYSQL_ROW row = fetchRow(result); row && api_.mysql_num_fields(result) >= 2) value = row[1] ? row[1] : "";
    api_.mysql_free_result(result);
    return value;
}

void TDbPhysMySQLConnection::execute(std::string_view sql) {
    finishPendingUse();
    requireLink();
    const Work work(*this, true);
    if (realQuery(sql) != 0) raiseError();
    if (api_.mysql_field_count(mysql_) > 0) {
        MYSQL_RES* r = storeResult();
        if (!r) raiseError();
        api_.mysql_free_result(r);
    }
}

namespace {

// A prepared statement with its parameters bound, closed when it goes.
class PreparedStatement {
public:
    PreparedStatement(TDbPhysMySQLConnection& link, std::string_view sql,
                      const std::vector<std::optional<std::string>>& params)
        : link_(link), api_(link.api()), stmt_(api_.mysql_stmt_init(link.handle())) {
        if (!stmt_) link.raiseError();
        try {
            bind(sql, params);
        } catch (...) {
            // A constructor that throws runs no destructor: the statement is closed here.
            api_.mysql_stmt_close(stmt_);
            throw;
        }
    }
    ~PreparedStatement() { api_.mysql_stmt_close(stmt_); }
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;

    void execute() {
        if (link_.stmtExecute(stmt_, packetBytes_) == 0) return;
        // Refused for its size, the statement was not run: no change in doubt.
        if (link_.RefusedTooLarge()) link_.raiseError();
        throw link_.lastError(stmt_).markSent();
    }
    int fetch() { return link_.stmtFetch(stmt_); }
    MYSQL_STMT* get() const { return stmt_; }
    [[noreturn]] void raise() const { throw link_.lastError(stmt_); }

private:
    void bind(std::string_view sql, const std::vector<std::optional<std::string>>& params) {
        if (link_.stmtPrepare(stmt_, sql) != 0) raise();
        // COM_STMT_EXECUTE: command, statement id, flags, iteration count, the NULL bitmap, the
        // types' flag and a type for each parameter, then each value with its length.
        packetBytes_ = 1 + 4 + 1 + 4 + (params.size() + 7) / 8 + 1 + 2 * params.size();
        for (const auto& p : params)
            if (p) packetBytes_ += lengthBytes(p->size()) + p->size();
        binds_.resize(params.size());
        lengths_.resize(params.size());
        nulls_.resize(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            MYSQL_BIND& b = binds_[i];
            b = MYSQL_BIND{};
            b.buffer_type = MYSQL_TYPE_STRING;
            nulls_[i] = !params[i];
            b.is_null = &nulls_[i];
            if (params[i]) {
                b.buffer = const_cast<char*>(params[i]->data());
                lengths_[i] = static_cast<unsigned long>(params[i]->size());
                b.buffer_length = lengths_[i];
                b.length = &lengths_[i];
            }
        }
        if (!binds_.empty() && api_.mysql_stmt_bind_param(stmt_, binds_.data())) raise();
    }

    TDbPhysMySQLConnection& link_;
    const MySqlApi& api_;
    MYSQL_STMT* stmt_;
    std::vector<MYSQL_BIND> binds_;
    std::vector<unsigned long> lengths_;
    std::vector<my_bool> nulls_;
    uint64_t packetBytes_ = 0;
};

}  // namespace

TDbPhysMySQLConnection::ExecResult TDbPhysMySQLConnection::executePrepared(
    std::string_view sql, const std::vector<std::optional<std::string>>& params) {
    finishPendingUse();
    requireLink();
    const Work work(*this, true);
    PreparedStatement stmt(*this, sql, params);
    stmt.execute();
    ExecResult r;
    r.affected = api_.mysql_stmt_affected_rows(stmt.get());
    r.insertId = api_.mysql_stmt_insert_id(stmt.get());
    if (const char* info = api_.mysql_info(mysql_)) r.info = info;
    return r;
}

std::optional<std::vector<std::optional<std::string>>> TDbPhysMySQLConnection::queryPreparedRow(
    std::string_view sql, const std::vector<std::optional<std::string>>& params) {
    finishPendingUse();
    requireLink();
    const Work work(*this, true);
    PreparedStatement stmt(*this, sql, params);
    stmt.execute();
    MYSQL_RES* meta = api_.mysql_stmt_result_metadata(stmt.get());
    if (!meta) stmt.raise();
    const unsigned n = api_.mysql_num_fields(meta);
    api_.mysql_free_result(meta);
    // Every column as text; the lengths come first, the bytes column by column after.
    std::vector<MYSQL_BIND> out(n);
    std::vector<unsigned long> lengths(n);
    std::vector<my_bool> nulls(n), errors(n);
    for (unsigned i = 0; i < n; ++i) {
        out[i] = MYSQL_BIND{};
        out[i].buffer_type = MYSQL_TYPE_STRING;
        out[i].length = &lengths[i];
        out[i].is_null = &nulls[i];
        out[i].error = &errors[i];
    }
    if (api_.mysql_stmt_bind_result(stmt.get(), out.data())) stmt.raise();
    const int rc = stmt.fetch();
    if (rc == MYSQL_NO_DATA) return std::nullopt;
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) stmt.raise();
    std::vector<std::optional<std::string>> row(n);
    for (unsigned i = 0; i < n; ++i) {
        if (nulls[i]) continue;
        std::string value(lengths[i], '\0');
        if (lengths[i] > 0) {
            MYSQL_BIND b = MYSQL_BIND{};
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = value.data();
            b.buffer_length = lengths[i];
            unsigned long got = 0;
            b.length = &got;
            if (api_.mysql_stmt_fetch_column(stmt.get(), &b, i, 0) != 0) stmt.raise();
        }
        row[i] = std::move(value);
    }
    return row;
}

}  // namespace dbaccess
