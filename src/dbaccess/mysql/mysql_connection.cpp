// The link to one server (TDbPhysMySQLConnection, mysql_connection.h): made to one host with the
// definition's parameters (openServer), with what it learns of the server at connect (version,
// character set, its own name, the largest packet it takes), closed, and its state when a result
// is abandoned or a packet refused for its size. The other parts of the class have files of their
// own: the parameters (mysql_connection_params.cpp), the list of servers (mysql_server_loop.cpp),
// TLS (mysql_tls.cpp), keepalive (mysql_keepalive.cpp), the waits (mysql_wait.cpp) and their give-up
// (mysql_give_up.cpp) and KILL (mysql_kill.cpp), the statements (mysql_statements.cpp) and the rows'
// reader (mysql_row_reader.cpp).
#include "mysql_connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

#include "ascii_text.h"
#include "errors.h"
#include "log.h"
#include "mysql_command.h"
#include "mysql_connection_params.h"

namespace dbaccess {

std::string TDbPhysMySQLConnection::UnixSocket() const {
    const char* path = nullptr;
    if (mysql_ && api_.mariadb_get_infov &&
        api_.mariadb_get_infov(mysql_, MARIADB_CONNECTION_UNIX_SOCKET, &path) == 0 && path && *path)
        return path;
    return def_.value("Socket", "(the client library's default)");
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

void TDbPhysMySQLConnection::openServer(const TDbDefinition& def, const ServerAddress& at) {
    close();
    def_ = def;
    // Every parameter is checked before anything is sent, so bad input changes nothing.
    const LinkParams p = linkParams(def, at);
    const std::string& server = at.host;

    // What only some settings need is asked of the library when they are set.
    if (p.useSsl && !api_.mysql_ssl_set) raiseDbError(DbError::VendorLibEntry, {"mysql_ssl_set"});

    const std::string host(trimText(server));
    place_ = usesUnixSocket(host) ? std::string("localhost")
             : host.front() == '/' ? host
                                   : host + ":" + std::to_string(p.port);

    const Work work(*this, false);
    MYSQL* m = api_.mysql_init(nullptr);
    if (!m) throw EMySQLNativeException(2008, "The client library has no memory for a connection");
    nonBlocking_ = api_.nonBlocking && api_.mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr) == 0;
    if (!nonBlocking_ && commandTimeoutMs_ != kNoTimeout && commandTimeoutMs_ != 0)
        dbLog(logcat::connection, TDbLogLevel::Warning, [&] {
            return "ResourceOptions.CmdExecTimeout is accepted but not supported with the client library " +
                   api_.path + ": it has no non-blocking calls, so a statement's wait is not bounded";
        });
    api_.mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &p.loginTimeout);
    if (p.readTimeout) api_.mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &p.readTimeout);
    if (p.writeTimeout) api_.mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &p.writeTimeout);
    if (p.compress) api_.mysql_options(m, MYSQL_OPT_COMPRESS, nullptr);
    // A server must not be able to read the user's files through LOAD DATA LOCAL.
    const unsigned noLocalInfile = 0;
    api_.mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &noLocalInfile);
    if (!p.charset.empty()) api_.mysql_options(m, MYSQL_SET_CHARSET_NAME, p.charset.c_str());
    if (p.useSsl) setUpTls(m, def, !p.password.empty());
    const unsigned long flags = CLIENT_FOUND_ROWS;  // no multi-statements
    if (!connectLink(m, server.empty() ? nullptr : server.c_str(), p.user.c_str(), p.password.c_str(),
                     p.database.empty() ? nullptr : p.database.c_str(), p.port,
                     p.socket.empty() ? nullptr : p.socket.c_str(), flags)) {
        const EMySQLNativeException error = Lost() ? lastError() : nativeError(api_, m);
        api_.mysql_close(m);
        forgetLoss();
        throw error;
    }
    mysql_ = m;
    plainWire_ = nonBlocking_ && !p.compress && api_.mysql_get_ssl_cipher && !api_.mysql_get_ssl_cipher(m);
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

}  // namespace dbaccess
