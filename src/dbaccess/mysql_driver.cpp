/*
 * Finds the driver link that serves a driver id, opens MySQL connections from a definition, runs
 * statements and turns their results into column descriptions and rows. Connection and commands
 * point at each other: commands_ lists the commands, and pendingUse_ names the one whose result is
 * still streaming. A statement therefore first calls finishPendingUse, then ensureLink, and only
 * then takes the handle, because giving up an unread result closes the link. A command's execute
 * describes the columns, then either reads all rows into ahead_ or leaves them on the link for
 * fetch. release gives up whatever is left and decides whether the link survives.
 */
#include "mysql_driver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ascii_text.h"
#include "errors.h"

namespace dbaccess {

// ---- driver link ----

namespace {
// The list is a function-local static, so it exists as soon as the first link registers, even if
// that happens while other statics are being constructed.
std::vector<TDbPhysMySQLDriverLink*>& links() {
    static std::vector<TDbPhysMySQLDriverLink*> all;
    return all;
}
}  // namespace

TDbPhysMySQLDriverLink::TDbPhysMySQLDriverLink(TComponent* owner) : TComponent(owner) { links().push_back(this); }

TDbPhysMySQLDriverLink::~TDbPhysMySQLDriverLink() {
    auto& all = links();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

// A variable that is set but empty counts as not set.
std::string TDbPhysMySQLDriverLink::DefaultVendorLib() {
    if (const char* env = std::getenv(kVendorLibVariable); env && *env) return env;
    return kDefaultVendorLib;
}

// The environment variable replaces the whole path, home directory included. Otherwise home
// "/opt/db" and library "lib.so" give "/opt/db/lib.so", with no second slash when the home already
// ends in one. The test for an empty home must come first, since back() needs at least one
// character.
std::string TDbPhysMySQLDriverLink::EffectiveVendorLib() const {
    if (const char* env = std::getenv(kVendorLibVariable); env && *env) return env;
    if (vendorHome_.empty()) return vendorLib_;
    return vendorHome_ + (vendorHome_.back() == '/' ? "" : "/") + vendorLib_;
}

// Searches from the newest link to the oldest, so when several serve the same id the one created
// last wins. Returns nullptr when none matches; the id is compared with sameText.
TDbPhysMySQLDriverLink* TDbPhysMySQLDriverLink::find(std::string_view driverId) {
    const auto& all = links();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (sameText((*it)->ServedDriverID(), driverId)) return *it;
    return nullptr;
}

// ---- connection ----

namespace {

[[noreturn]] void badParam(const TDbDefinition& def, std::string_view value, std::string_view param) {
    raiseDbError(DbError::BadParamValue,
                 {std::string(value), std::string(param), definitionPlaceText(def.Name(), def.FileOf(param))});
}

// An absent or blank value gives the fallback, which is not itself range-checked. Text that is no
// integer or lies outside min..max raises: with 1..65535, "70000" ends in badParam. The cast
// relies on callers passing a min of at least 0 and a max that fits an unsigned.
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

// Works on the text alone and resolves no names, so a host name other than "localhost" counts as
// remote even if it points here.
bool isLocalServer(std::string_view server) {
    std::string host(trimText(server));
    if (host.empty() || host.front() == '/' || sameText(host, "localhost")) return true;
    // Brackets around an IPv6 address are taken off because inet_pton does not accept them:
    // "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

TDbPhysMySQLConnection::TDbPhysMySQLConnection(const MySqlApi& api) : api_(api) {}

// close() frees the results while the handle still exists; detach then clears each command's
// pointer to this object. The loop runs over a copy because detach removes the command from
// commands_.
TDbPhysMySQLConnection::~TDbPhysMySQLConnection() {
    close();
    for (TDbPhysMySQLCommand* c : std::vector<TDbPhysMySQLCommand*>(commands_)) c->detach();
}

// Until the connect succeeds the new handle lives only in the local m, so each failure before that
// must close m itself. Once mysql_ holds it, close() does that job. Options have to be set between
// mysql_init and mysql_real_connect to count for this session.
void TDbPhysMySQLConnection::open(const TDbDefinition& def) {
    close();
    // Kept so that ensureLink can open the same link again after an abandoned result took it.
    def_ = def;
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
    // A timeout of 0 means not set: the option is left alone and the library's own default holds.
    // The connect timeout above is passed whatever its value.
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
        // An empty setting goes in as nullptr, which the library takes as not given; an empty
        // string would be taken as a file name or cipher list.
        api_.mysql_ssl_set(m, orNull(key), orNull(cert), orNull(ca), orNull(capath), orNull(cipher));
        // TLS or no session: Connector/C 3.3 goes on in plain text with a server that has no TLS even
        // under SSL_ENFORCE; only the check of the certificate and its host name refuses that (2026).
        const my_bool on = 1;
        // A nonzero return means the library does not accept the option. The connect is then
        // refused here, before anything is sent, instead of going on without the check.
        if (api_.mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &on) != 0 ||
            api_.mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on) != 0) {
            api_.mysql_close(m);
            throw EMySQLNativeException(2026, "TLS/SSL error: the client library cannot verify the server's "
                                              "certificate, so UseSSL cannot be honoured");
        }
    }
    // With this flag an UPDATE counts the rows it matched, not just those it changed: setting a
    // value a row already holds reports 1, not 0.
    const unsigned long flags = CLIENT_FOUND_ROWS;  // no multi-statements
    if (!api_.mysql_real_connect(m, server.empty() ? nullptr : server.c_str(), user.c_str(), password.c_str(),
                                 database.empty() ? nullptr : database.c_str(), port, nullptr, flags)) {
        // The error is copied out first, because its text belongs to the handle that the next line
        // closes.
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
    // Never 0, as column sizes are divided by it.
    characterMaxBytes_ = cs.mbmaxlen ? cs.mbmaxlen : 1;
    if (serverVersion_ < kMinMySqlVersion) {
        const unsigned long v = serverVersion_;
        close();
        raiseDbError(DbError::UnsupportedVersion, {std::to_string(v)});
    }
    try {
        // Turns off the server mode in which "WHERE id IS NULL" finds the row inserted last. This
        // execute finds mysql_ already set, so its ensureLink does not come back into open.
        execute("SET SQL_AUTO_IS_NULL = 0");
        // The number is major * 10000 + minor * 100 + patch, so 32359 stands for 3.23.59 and the
        // question goes only to later servers.
        if (serverVersion_ > 32359) {
            const char* q = "SHOW VARIABLES LIKE 'lower_case_table_names'";
            // Sent directly and not through execute, which would drop the result before it could
            // be read.
            if (api_.mysql_real_query(m, q, std::strlen(q)) != 0) raiseError();
            MYSQL_RES* r = api_.mysql_store_result(m);
            if (!r) raiseError();
            // Column 0 is the variable's name and column 1 its value. With no row or a NULL value
            // the field keeps what it had.
            if (MYSQL_ROW row = api_.mysql_fetch_row(r); row && row[1]) lowerCaseTableNames_ = std::atoi(row[1]);
            api_.mysql_free_result(r);
        }
    } catch (...) {
        close();
        throw;
    }
}

// A link whose peer went silent (cable pulled, VPN gone) is noticed in about 25 s: keepalive probes
// after 10 s idle, 3 of them 5 s apart, and sent data left unacknowledged for 20 s. A slow but alive
// server answers the probes, so a long statement is never cut.
void TDbPhysMySQLConnection::watchLiveness(MYSQL* m) const {
    // This entry of the library can be absent; the link then works without the probes.
    if (!api_.mysql_get_socket) return;
    const int fd = int(api_.mysql_get_socket(m));
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    // A local socket has another address family and takes no TCP options.
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return;
    const int on = 1, idle = 10, interval = 5, probes = 3;
    const unsigned userTimeoutMs = 20000;
    // The results are not looked at: an option the system refuses leaves the link usable, only
    // with slower notice of a dead peer.
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

// Can be called at any time, also twice or with no link. Results go before the handle they were
// read from. Releasing an unread one runs abandonUnread, which closes the handle and sets reopen_;
// that is why mysql_ is tested afterwards and reopen_ is cleared last. After a plain close,
// ensureLink opens nothing.
void TDbPhysMySQLConnection::close() {
    for (TDbPhysMySQLCommand* c : std::vector<TDbPhysMySQLCommand*>(commands_)) c->release();
    pendingUse_ = nullptr;
    if (mysql_) api_.mysql_close(mysql_);
    mysql_ = nullptr;
    reopen_ = false;
}

void TDbPhysMySQLConnection::abandonUnread(MYSQL_RES* result) {
    if (mysql_ && api_.mysql_get_socket) {
        // With the read side shut, the library's read of the rest ends at once.
        const int fd = int(api_.mysql_get_socket(mysql_));
        if (fd >= 0) ::shutdown(fd, SHUT_RD);
    }
    // Freeing an unread result makes the library read the remaining rows from the handle, so this
    // comes after the shutdown and before mysql_close.
    api_.mysql_free_result(result);
    pendingUse_ = nullptr;
    if (mysql_) api_.mysql_close(mysql_);
    mysql_ = nullptr;
    // Tells ensureLink that the link was given up on purpose and may be opened again; this is what
    // sets it apart from close().
    reopen_ = true;
}

void TDbPhysMySQLConnection::ensureLink() {
    if (mysql_ || !reopen_) return;
    // A copy, because open assigns its argument to def_ and would otherwise be handed its own
    // member.
    const TDbDefinition def = def_;
    try {
        open(def);
    } catch (...) {
        // open began with close(), which cleared the flag. Setting it again lets the next
        // statement retry after a failed reconnect.
        reopen_ = true;
        throw;
    }
}

// The owner gets the first chance: its OnDrainRequest may fetch the remaining rows, and reaching
// the end clears pendingUse_. If the same command is still pending afterwards, release() drops the
// rest and the link with it. A command passed as `except` is left untouched.
void TDbPhysMySQLConnection::finishPendingUse(const TDbPhysMySQLCommand* except) {
    TDbPhysMySQLCommand* pending = pendingUse_;
    if (!pending || pending == except) return;
    if (pending->OnDrainRequest) pending->OnDrainRequest();
    // Whatever the owner did not read is dropped, so the connection is free for the next statement.
    if (pendingUse_ == pending) pending->release();
}

void TDbPhysMySQLConnection::execute(std::string_view sql) {
    finishPendingUse();
    // Must follow finishPendingUse, which may just have closed the link.
    ensureLink();
    if (api_.mysql_real_query(mysql_, sql.data(), sql.size()) != 0) raiseError();
    // A field count above 0 means the statement produced a result, which has to be taken off the
    // link before the next statement can run. A null result is then an error, not an empty answer.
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
    // Runs only for a fully constructed object, so stmt_ is not null here.
    ~PreparedStatement() { api_.mysql_stmt_close(stmt_); }
    // A copy would close the same statement twice, and its binds would point into the other
    // object's vectors.
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;

    void execute() {
        if (api_.mysql_stmt_execute(stmt_) != 0) raise();
    }
    MYSQL_STMT* get() const { return stmt_; }
    [[noreturn]] void raise() const {
        throw nativeError(api_, stmt_);
    }

private:
    // Binds hold addresses, not values: they point into params, lengths_ and nulls_. The vectors
    // are therefore sized before the loop and must not grow later, and params must outlive the
    // execute. The library takes the number of parameters from the prepared statement, so params
    // needs one entry for each placeholder.
    void bind(std::string_view sql, const std::vector<std::optional<std::string>>& params) {
        if (api_.mysql_stmt_prepare(stmt_, sql.data(), sql.size()) != 0) raise();
        binds_.resize(params.size());
        lengths_.resize(params.size());
        nulls_.resize(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            MYSQL_BIND& b = binds_[i];
            b = MYSQL_BIND{};
            b.buffer_type = MYSQL_TYPE_STRING;
            // A nullopt sends NULL and needs no buffer; an empty string is a value of length 0.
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
    ensureLink();
    PreparedStatement stmt(api_, mysql_, sql, params);
    stmt.execute();
    ExecResult r;
    r.affected = api_.mysql_stmt_affected_rows(stmt.get());
    r.insertId = api_.mysql_stmt_insert_id(stmt.get());
    // The library returns null for statements it has nothing to say about, and info then stays
    // empty.
    if (const char* info = api_.mysql_info(mysql_)) r.info = info;
    return r;
}

// Fetches in two steps, since the sizes are not known beforehand: the row is first fetched into
// binds without buffers, which yields only lengths and null flags, then each value is fetched into
// a string of exactly its length. Later rows are not read and go when the statement is closed.
std::optional<std::vector<std::optional<std::string>>> TDbPhysMySQLConnection::queryPreparedRow(
    std::string_view sql, const std::vector<std::optional<std::string>>& params) {
    finishPendingUse();
    ensureLink();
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
    // No row at all gives nullopt, which differs from a row whose columns are all NULL.
    if (rc == MYSQL_NO_DATA) return std::nullopt;
    // Truncation is expected here: a value of 5 bytes does not fit the missing buffer, but its
    // length is reported as 5, which is all this step needs.
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) stmt.raise();
    std::vector<std::optional<std::string>> row(n);
    for (unsigned i = 0; i < n; ++i) {
        // A NULL column stays nullopt, while an empty text becomes an empty string without a
        // second fetch.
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

// ---- command ----

namespace {

// Picks the field type from the wire type, with the unsigned flag and the character set settling
// the cases that share one. Types not listed give ftUnknown.
TFieldType fieldTypeOf(const MYSQL_FIELD& f) {
    const bool isUnsigned = f.flags & UNSIGNED_FLAG;
    // 63 is the number of MySQL's "binary" character set. The protocol sends BINARY and CHAR, or
    // BLOB and TEXT, under the same type, so this is what tells bytes from text.
    const bool binary = f.charsetnr == 63;
    switch (f.type) {
        case MYSQL_TYPE_TINY: return isUnsigned ? TFieldType::ftByte : TFieldType::ftShortint;
        case MYSQL_TYPE_SHORT: return isUnsigned ? TFieldType::ftWord : TFieldType::ftSmallint;
        // Three bytes fit a 32-bit integer with or without a sign, so the flag does not matter.
        case MYSQL_TYPE_INT24: return TFieldType::ftInteger;
        case MYSQL_TYPE_LONG: return isUnsigned ? TFieldType::ftLongWord : TFieldType::ftInteger;
        case MYSQL_TYPE_LONGLONG: return TFieldType::ftLargeint;
        case MYSQL_TYPE_YEAR: return TFieldType::ftSmallint;
        case MYSQL_TYPE_FLOAT: return TFieldType::ftSingle;
        case MYSQL_TYPE_DOUBLE: return TFieldType::ftFloat;
        case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_NEWDECIMAL: return TFieldType::ftFMTBcd;
        case MYSQL_TYPE_DATE: case MYSQL_TYPE_NEWDATE: return TFieldType::ftDate;
        case MYSQL_TYPE_TIME: return TFieldType::ftTime;
        case MYSQL_TYPE_DATETIME: return TFieldType::ftDateTime;
        case MYSQL_TYPE_TIMESTAMP: return TFieldType::ftTimeStamp;
        case MYSQL_TYPE_BIT: return TFieldType::ftBytes;
        case MYSQL_TYPE_STRING: return binary ? TFieldType::ftBytes : TFieldType::ftString;
        case MYSQL_TYPE_VARCHAR: case MYSQL_TYPE_VAR_STRING: case MYSQL_TYPE_ENUM: case MYSQL_TYPE_SET:
            return binary ? TFieldType::ftVarBytes : TFieldType::ftString;
        case MYSQL_TYPE_TINY_BLOB: case MYSQL_TYPE_BLOB: case MYSQL_TYPE_MEDIUM_BLOB: case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_GEOMETRY:
            return binary ? TFieldType::ftBlob : TFieldType::ftMemo;
        case MYSQL_TYPE_JSON: return TFieldType::ftMemo;
        // The type of a bare NULL, as in SELECT NULL.
        case MYSQL_TYPE_NULL: return TFieldType::ftString;
        default: return TFieldType::ftUnknown;
    }
}

// What a column's type says beyond its field type: the integer's size, the character set of its
// text and its name (the server sends both in the connection's), and its size in characters, not bytes.
void describeValues(TDbColumnDesc& c, const MYSQL_FIELD& f, const TDbPhysMySQLConnection& connection) {
    switch (f.type) {
        case MYSQL_TYPE_TINY: c.IntegerBytes = 1; break;
        case MYSQL_TYPE_SHORT: case MYSQL_TYPE_YEAR: c.IntegerBytes = 2; break;
        case MYSQL_TYPE_INT24: c.IntegerBytes = 3; break;
        case MYSQL_TYPE_LONG: c.IntegerBytes = 4; break;
        case MYSQL_TYPE_LONGLONG: c.IntegerBytes = 8; break;
        // The length counts the sign and the point besides the digits.
        case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_NEWDECIMAL:
            // A signed DECIMAL(10,2) has length 12: less one for the point and one for the sign,
            // that is 10. An unsigned DECIMAL(10,0) has length 10 and loses nothing.
            c.Precision = int(f.length) - (f.decimals > 0 ? 1 : 0) - ((f.flags & UNSIGNED_FLAG) ? 0 : 1);
            break;
        default: break;
    }
    c.Year = f.type == MYSQL_TYPE_YEAR;
    c.Bit = f.type == MYSQL_TYPE_BIT;
    c.Spatial = f.type == MYSQL_TYPE_GEOMETRY;
    // Names come in the connection's character set, like the text of the rows.
    c.NameCharacterSet = connection.CharacterSet();
    // Goes by DataType, so the field type must already be set.
    switch (c.DataType) {
        case TFieldType::ftBytes: case TFieldType::ftVarBytes: case TFieldType::ftBlob:
            c.CharacterSet = "binary";
            break;
        case TFieldType::ftString: case TFieldType::ftMemo:
            c.CharacterSet = connection.CharacterSet();
            // The server gives the length in bytes at the widest character: VARCHAR(50) in utf8mb4
            // arrives as 200, and 200 / 4 gives 50.
            c.Size = f.length / std::max(1u, connection.CharacterMaxBytes());
            break;
        default: break;
    }
}

}  // namespace

// The pointer starts as nullptr so that attach sees a new link and its detach finds nothing to
// undo.
TDbPhysMySQLCommand::TDbPhysMySQLCommand(TDbPhysMySQLConnection& connection) : connection_(nullptr) {
    attach(connection);
}

void TDbPhysMySQLCommand::attach(TDbPhysMySQLConnection& connection) {
    // Attaching to the link already held keeps the current result.
    if (&connection == connection_) return;
    detach();
    connection_ = &connection;
    connection_->commands_.push_back(this);
}

void TDbPhysMySQLCommand::detach() {
    // Has to come before the pointer is cleared, because freeing the result goes through the
    // connection.
    release();
    if (!connection_) return;
    auto& all = connection_->commands_;
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    connection_ = nullptr;
}

TDbPhysMySQLCommand::~TDbPhysMySQLCommand() { detach(); }

// A failing statement leaves no columns and no affected count from the one before, since both are
// cleared before the query is sent.
bool TDbPhysMySQLCommand::execute(std::string_view sql, bool useResult, bool withMeta) {
    // Gives up this command's own result first, so a pending result found below belongs to another
    // command.
    release();
    if (!connection_) raiseDbError(DbError::NotConnected, {"MySQL"});
    connection_->finishPendingUse(this);
    connection_->ensureLink();
    const MySqlApi& api = connection_->api();
    // Taken only after ensureLink, which may have put a new handle in place.
    MYSQL* m = connection_->handle();
    columns_.clear();
    affected_ = 0;
    if (api.mysql_real_query(m, sql.data(), sql.size()) != 0) connection_->raiseError();
    fieldCount_ = api.mysql_field_count(m);
    // No columns means no result set, as for an UPDATE; only then is the affected count taken.
    if (fieldCount_ == 0) {
        affected_ = api.mysql_affected_rows(m);
        return false;
    }
    // Both modes read the result as it streams in; a stored one is read to its end right here.
    result_ = api.mysql_use_result(m);
    if (!result_) connection_->raiseError();
    useResult_ = useResult;
    rowsRead_ = 0;
    describe(withMeta);
    // From here on the link is busy with this result, and other statements find that out through
    // pendingUse.
    if (useResult_) connection_->setPendingUse(this);
    else readAhead();
    return true;
}

namespace {
// Rowsets read ahead stay under 64 KiB of cell bytes, so their offsets take 16 bits.
constexpr size_t kAheadRowsetBytes = 48 * 1024;
// A rowset ends at whichever limit is met first: rows of 10 bytes stop at 4096 rows (40960 bytes),
// rows of 100 bytes at the 492nd row (49200 bytes, past 49152).
constexpr size_t kAheadRowsetRows = 4096;
}  // namespace

// Runs with this command not marked as pending, so a release() on failure frees the result through
// the library and leaves the link open.
void TDbPhysMySQLCommand::readAhead() {
    const MySqlApi& api = connection_->api();
    TRowStore::RowsetBuilder rowset(fieldCount_);
    try {
        while (MYSQL_ROW row = api.mysql_fetch_row(result_)) {
            rowset.addRow(row, api.mysql_fetch_lengths(result_));
            if (rowset.rows() >= kAheadRowsetRows || rowset.bytes() >= kAheadRowsetBytes) ahead_.push(rowset.finish());
        }
        // Pushes the last, partly filled rowset, also when it holds no rows.
        ahead_.push(rowset.finish());
    } catch (...) {
        release();
        throw;
    }
    // A read that fails on the way fails the statement, as a failing store of the result does.
    MYSQL* m = connection_->handle();
    // mysql_fetch_row returns null both at the end and on a failed read; only the error number
    // tells them apart.
    if (api.mysql_errno(m) != 0) {
        const EMySQLNativeException error = nativeError(api, m);
        release();
        throw error;
    }
    api.mysql_free_result(result_);
    // From now on Eof depends on ahead_ alone.
    result_ = nullptr;
}

// Needs a live result_, as the field array belongs to it.
void TDbPhysMySQLCommand::describe(bool withMeta) {
    const MySqlApi& api = connection_->api();
    const MYSQL_FIELD* fields = api.mysql_fetch_fields(result_);
    columns_.reserve(fieldCount_);
    for (unsigned i = 0; i < fieldCount_; ++i) {
        const MYSQL_FIELD& f = fields[i];
        TDbColumnDesc c;
        c.Name = f.name ? f.name : "";
        c.DataType = fieldTypeOf(f);
        // Length in bytes for now; describeValues replaces it for text columns, as it does the
        // precision of decimals, and so must run after these lines.
        c.Size = f.length;
        c.Precision = int(f.length);
        c.Scale = int(f.decimals);
        c.Unsigned = f.flags & UNSIGNED_FLAG;
        c.AutoInc = f.flags & AUTO_INCREMENT_FLAG;
        // An auto-increment column is NOT NULL too, but the server fills it in, so no value is
        // asked of the user.
        c.Required = (f.flags & NOT_NULL_FLAG) && !c.AutoInc;
        c.InKey = withMeta && (f.flags & PRI_KEY_FLAG);
        c.OriginTable = f.org_table ? f.org_table : "";
        c.OriginColumn = f.org_name ? f.org_name : "";
        c.Database = f.db ? f.db : "";
        // An expression such as COUNT(*) has no table or column behind it, so there is nowhere to
        // write a value and none can be required.
        c.ReadOnly = c.OriginTable.empty() || c.OriginColumn.empty();
        if (c.ReadOnly) c.Required = false;
        describeValues(c, f, *connection_);
        columns_.push_back(std::move(c));
    }
}

uint64_t TDbPhysMySQLCommand::StoredRowCount() const { return useResult_ ? 0 : ahead_.rowCount(); }

size_t TDbPhysMySQLCommand::fetch(TRowStore& store, size_t max) {
    if (!useResult_) {
        const size_t added = store.reveal(ahead_, max);
        // Once the last row is handed over, what ahead_ still holds is given up.
        if (ahead_.done()) ahead_.clear();
        rowsRead_ += added;
        return added;
    }
    if (!result_) return 0;
    const MySqlApi& api = connection_->api();
    TRowStore::ChunkBuilder chunk(store);
    const unsigned n = fieldCount_;
    bool atEnd = false;
    // The end shows only when a read finds no row. With 100 rows and a max of 50, the first two
    // calls return 50 each and the third returns 0 and releases the result.
    while (chunk.rows() < max) {
        MYSQL_ROW row = api.mysql_fetch_row(result_);
        if (!row) {
            atEnd = true;
            break;
        }
        // The lengths describe the row fetched last, so they are asked for before the next fetch.
        chunk.addRow(row, api.mysql_fetch_lengths(result_), n);
    }
    const size_t added = chunk.rows();
    // The rows read so far are kept, also when a Use-mode read fails half-way.
    chunk.commit();
    // The pending mark must go before release(), which would otherwise take the result for unread
    // and drop the link.
    if (atEnd) {
        // Read to its end: nothing is left unread on the link.
        if (connection_->pendingUse() == this) connection_->setPendingUse(nullptr);
        if (useResult_ && api.mysql_errno(connection_->handle()) != 0) {
            // Copied before release(), whose library calls may change the handle's error.
            const EMySQLNativeException error = nativeError(api, connection_->handle());
            release();
            throw error;
        }
        release();
    }
    rowsRead_ += added;
    return added;
}

// Can be called repeatedly. A command without a link has no result_ either, because detach
// releases before it lets go of the link. The columns and the affected count stay as they are.
void TDbPhysMySQLCommand::release() {
    ahead_.clear();
    if (!connection_) return;
    // Pending means rows may still be on the wire; abandonUnread then closes the link instead of
    // reading them. A result not marked pending is freed and the link stays open.
    const bool unread = connection_->pendingUse() == this;
    if (result_) {
        MYSQL_RES* result = result_;
        result_ = nullptr;
        if (unread) connection_->abandonUnread(result);
        else connection_->api().mysql_free_result(result);
    }
    if (connection_->pendingUse() == this) connection_->setPendingUse(nullptr);
}

}  // namespace dbaccess
