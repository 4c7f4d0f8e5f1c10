// TDbPhysMySQLConnection: the driver's link to one server over the loaded client library. It checks
// the definition's parameters before anything is sent, connects (TLS when asked for, compression
// by locality, a dead link noticed in bounded time), runs plain and prepared statements, and keeps
// the commands on it in step when the link goes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component.h"
#include "definitions.h"
#include "mysql_api.h"
#include "mysql_error.h"

namespace dbaccess {

class TDbPhysMySQLCommand;

// True for a server on this machine: empty (the local socket), "localhost", a socket path, or an
// address in 127.0.0.0/8 or ::1. Compression only costs CPU there, so it is off unless asked for.
bool isLocalServer(std::string_view server);

// The driver's connection to one server.
class TDbPhysMySQLConnection : public TObject {
public:
    explicit TDbPhysMySQLConnection(const MySqlApi& api);
    ~TDbPhysMySQLConnection() override;

    // Connects with the definition's parameters; raises EMySQLNativeException, or EDbException
    // (343) for a parameter value that makes no sense, before anything is sent.
    void open(const TDbDefinition& def);
    // Drops the link; reports nothing (a link already lost is closed quietly).
    void close();

    // Runs a statement that returns no rows (a result, if any, is read and dropped).
    void execute(std::string_view sql);
    // Runs a prepared statement with string parameters (nullopt is NULL); returns affected rows.
    struct ExecResult {
        uint64_t affected = 0;
        uint64_t insertId = 0;
        // What the server said of the statement besides the counts (empty when it said nothing).
        std::string info;
    };
    ExecResult executePrepared(std::string_view sql, const std::vector<std::optional<std::string>>& params);
    // Runs a prepared query with string parameters; the first row of its result as text, or
    // nullopt when it returned no row.
    std::optional<std::vector<std::optional<std::string>>> queryPreparedRow(
        std::string_view sql, const std::vector<std::optional<std::string>>& params);

    const MySqlApi& api() const { return api_; }
    MYSQL* handle() const { return mysql_; }
    unsigned long ServerVersion() const { return serverVersion_; }
    // The connection's character set as the library has it after connecting ("utf8mb4",
    // "latin1"...), and the most bytes one of its characters takes.
    const std::string& CharacterSet() const { return characterSet_; }
    unsigned CharacterMaxBytes() const { return characterMaxBytes_; }
    // The last error on the link, raised where it was met.
    [[noreturn]] EC_AT_RAISE void raiseError() const { throw nativeError(api_, mysql_); }

    // A Use-mode result still being read: it must be read to its end (into its data set)
    // before any other statement runs on this connection.
    void setPendingUse(TDbPhysMySQLCommand* command) { pendingUse_ = command; }
    TDbPhysMySQLCommand* pendingUse() const { return pendingUse_; }
    void finishPendingUse(const TDbPhysMySQLCommand* except = nullptr);
    // Drops an unread Use-mode result without reading it: reading the rest could take long, or
    // forever on a silent peer. The link goes with it; the connection component makes a new one,
    // the way it makes every link, before its next statement.
    void abandonUnread(MYSQL_RES* result);
    // True once an abandoned result took the link.
    bool GivenUp() const { return givenUp_; }
    // Refuses a statement on a link an abandoned result took.
    void requireLink() const;

    // The commands on this link (a command adds and removes itself): their results are freed
    // before the link goes, and they are told when it is gone, so that none is left pointing at it.
    void addCommand(TDbPhysMySQLCommand* command) { commands_.push_back(command); }
    void removeCommand(TDbPhysMySQLCommand* command);

private:
    std::vector<TDbPhysMySQLCommand*> commands_;

    void watchLiveness(MYSQL* m) const;

    const MySqlApi& api_;
    MYSQL* mysql_ = nullptr;
    bool givenUp_ = false;
    unsigned long serverVersion_ = 0;
    std::string characterSet_;
    unsigned characterMaxBytes_ = 1;
    TDbPhysMySQLCommand* pendingUse_ = nullptr;
};

}  // namespace dbaccess
