#include "mysql_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ascii_text.h"
#include "errors.h"
#include "mysql_command.h"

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

// The connect timeout when the definition gives none, so an unreachable server is reported in bounded time.
constexpr unsigned kDefaultLoginTimeout = 10;

}  // namespace

bool isLocalServer(std::string_view server) {
    std::string host(trimText(server));
    if (host.empty() || host.front() == '/' || sameText(host, "localhost")) return true;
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
    for (TDbPhysMySQLCommand* c : std::vector<TDbPhysMySQLCommand*>(commands_)) c->detach();
}

void TDbPhysMySQLConnection::removeCommand(TDbPhysMySQLCommand* command) {
    commands_.erase(std::remove(commands_.begin(), commands_.end(), command), commands_.end());
}

void TDbPhysMySQLConnection::open(const TDbDefinition& def) {
    close();
    // Every parameter is checked before anything is sent, so bad input changes nothing.
    // Port 0 would make the client library pick its default port in silence.
    const unsigned port = paramUnsigned(def, "Port", 3306, 1, 65535);
    // Compression pays on a slow link; on this machine it only costs CPU. A Compress line decides.
    const bool compress = paramBool(def, "Compress", !isLocalServer(def.value("Server")));
    const bool useSsl = paramBool(def, "UseSSL", false);
    const unsigned loginTimeout = paramUnsigned(def, "LoginTimeout", kDefaultLoginTimeout, 0, 1000000);
    const unsigned readTimeout = paramUnsigned(def, "ReadTimeout", 0, 0, 1000000);
    const unsigned writeTimeout = paramUnsigned(def, "WriteTimeout", 0, 0, 1000000);
    paramChoice(def, "ResultMode", {"Store", "Use", "Choose"});
    const std::string server = def.value("Server");
    const std::string database = def.value("Database");
    const std::string user = def.value("User_Name");
    const std::string password = def.value("Password");
    const std::string charset = def.value("CharacterSet");

    // What only some settings need is asked of the library when they are set.
    if (useSsl && !api_.mysql_ssl_set) raiseDbError(DbError::VendorLibEntry, {"mysql_ssl_set"});

    MYSQL* m = api_.mysql_init(nullptr);
    if (!m) throw EMySQLNativeException(2008, "MySQL client ran out of memory");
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
        const std::string key = opt("SSL_key"), cert = opt("SSL_cert"), ca = opt("SSL_ca"),
                          capath = opt("SSL_capath"), cipher = opt("SSL_cipher");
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
    if (!api_.mysql_real_connect(m, server.empty() ? nullptr : server.c_str(), user.c_str(), password.c_str(),
                                 database.empty() ? nullptr : database.c_str(), port, nullptr, flags)) {
        const EMySQLNativeException error = nativeError(api_, m);
        api_.mysql_close(m);
        throw error;
    }
    mysql_ = m;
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
    } catch (...) {
        close();
        throw;
    }
}

// A link whose peer went silent (cable pulled, VPN gone) is noticed in about 25 s: keepalive probes
// after 10 s idle, 3 of them 5 s apart, and sent data left unacknowledged for 20 s. A slow but alive
// server answers the probes, so a long statement is never cut.
void TDbPhysMySQLConnection::watchLiveness(MYSQL* m) const {
    if (!api_.mysql_get_socket) return;
    const int fd = int(api_.mysql_get_socket(m));
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return;
    const int on = 1, idle = 10, interval = 5, probes = 3;
    const unsigned userTimeoutMs = 20000;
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
    givenUp_ = false;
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

void TDbPhysMySQLConnection::execute(std::string_view sql) {
    finishPendingUse();
    requireLink();
    if (api_.mysql_real_query(mysql_, sql.data(), sql.size()) != 0) raiseError();
    if (api_.mysql_field_count(mysql_) > 0) {
        MYSQL_RES* r = api_.mysql_store_result(mysql_);
        if (!r) raiseError();
        api_.mysql_free_result(r);
    }
}

namespace {

// A prepared statement with its parameters bound, closed when it goes.
class PreparedStatement {
public:
    PreparedStatement(const MySqlApi& api, MYSQL* mysql, std::string_view sql,
                      const std::vector<std::optional<std::string>>& params)
        : api_(api), stmt_(api.mysql_stmt_init(mysql)) {
        if (!stmt_) throw nativeError(api, mysql);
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
        if (api_.mysql_stmt_execute(stmt_) != 0) throw nativeError(api_, stmt_).markSent();
    }
    MYSQL_STMT* get() const { return stmt_; }
    [[noreturn]] void raise() const {
        throw nativeError(api_, stmt_);
    }

private:
    void bind(std::string_view sql, const std::vector<std::optional<std::string>>& params) {
        if (api_.mysql_stmt_prepare(stmt_, sql.data(), sql.size()) != 0) raise();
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

    const MySqlApi& api_;
    MYSQL_STMT* stmt_;
    std::vector<MYSQL_BIND> binds_;
    std::vector<unsigned long> lengths_;
    std::vector<my_bool> nulls_;
};

}  // namespace

TDbPhysMySQLConnection::ExecResult TDbPhysMySQLConnection::executePrepared(
    std::string_view sql, const std::vector<std::optional<std::string>>& params) {
    finishPendingUse();
    requireLink();
    PreparedStatement stmt(api_, mysql_, sql, params);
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
    PreparedStatement stmt(api_, mysql_, sql, params);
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
    const int rc = api_.mysql_stmt_fetch(stmt.get());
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
