// The MySQL driver: the driver link component that says which client library to load, and the
// driver's internal connection and command objects over the loaded client API. Errors of the
// client library or server become EMySQLNativeException with their kind; a lost connection has
// the kind ekServerGone and is handled by the connection component's recovery.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component.h"
#include "definitions.h"
#include "errors.h"
#include "field.h"
#include "mysql_api.h"
#include "row_store.h"

namespace dbaccess {

class TDbPhysMySQLCommand;

// The client library's last error on a link or a statement as the MySQL exception, with its number,
// text and SQL state; the one conversion of the driver (the fallback text lives with the class).
EC_AT_RAISE EMySQLNativeException nativeError(const MySqlApi& api, MYSQL* m) {
    const char* text = api.mysql_error(m);
    const char* state = api.mysql_sqlstate(m);
    return EMySQLNativeException(api.mysql_errno(m), text ? text : "", state ? state : "");
}
EC_AT_RAISE EMySQLNativeException nativeError(const MySqlApi& api, MYSQL_STMT* stmt) {
    const char* text = api.mysql_stmt_error(stmt);
    const char* state = api.mysql_stmt_sqlstate(stmt);
    return EMySQLNativeException(api.mysql_stmt_errno(stmt), text ? text : "", state ? state : "");
}

// The settings of one MySQL-based driver ID: the client library to load.
struct TDbMySQLDriverSettings {
    std::string DriverID;
    std::string VendorLib;
};

class TDbPhysMySQLDriverLink : public TComponent {
public:
    // The stored default, and the environment variable that, when set and not empty, replaces it.
    static constexpr const char* kDefaultVendorLib = "/usr/lib/x86_64-linux-gnu/libmariadb.so.3";
    static constexpr const char* kVendorLibVariable = "DBACCESS_MYSQL_VENDORLIB";

    explicit TDbPhysMySQLDriverLink(TComponent* owner = nullptr);
    ~TDbPhysMySQLDriverLink() override;

    const std::string& VendorLib() const { return vendorLib_; }
    void setVendorLib(std::string path) { vendorLib_ = std::move(path); }
    const std::string& VendorHome() const { return vendorHome_; }
    void setVendorHome(std::string home) { vendorHome_ = std::move(home); }
    // Empty: the link serves the driver ID "MySQL".
    const std::string& DriverID() const { return driverId_; }
    void setDriverID(std::string id) { driverId_ = std::move(id); }
    std::string ServedDriverID() const { return driverId_.empty() ? "MySQL" : driverId_; }

    // The library path the driver loads: the environment's override, or VendorHome + VendorLib.
    std::string EffectiveVendorLib() const;
    // The same for a driver ID "MySQL" that no link serves: the override, or the stored default.
    static std::string DefaultVendorLib();

    // The link that serves `driverId` (case ignored), the one created last; nullptr if none.
    static TDbPhysMySQLDriverLink* find(std::string_view driverId);

private:
    std::string vendorLib_ = kDefaultVendorLib;
    std::string vendorHome_;
    std::string driverId_;
};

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
    bool isOpen() const { return mysql_ != nullptr; }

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
    int LowerCaseTableNames() const { return lowerCaseTableNames_; }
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
    // forever on a silent peer. The link goes with it and the next statement opens it again.
    void abandonUnread(MYSQL_RES* result);
    // Opens the link again if an abandoned result took it.
    void ensureLink();

private:
    friend class TDbPhysMySQLCommand;
    // The commands on this link: their results are freed before the link goes, and they are
    // told when it is gone, so that none is left pointing at it.
    std::vector<TDbPhysMySQLCommand*> commands_;

    void watchLiveness(MYSQL* m) const;

    const MySqlApi& api_;
    MYSQL* mysql_ = nullptr;
    TDbDefinition def_;
    bool reopen_ = false;
    unsigned long serverVersion_ = 0;
    int lowerCaseTableNames_ = 0;
    std::string characterSet_;
    unsigned characterMaxBytes_ = 1;
    TDbPhysMySQLCommand* pendingUse_ = nullptr;
};

// One statement and its result on a driver connection: the initiator of a statement or a fetch.
class TDbPhysMySQLCommand : public TObject {
public:
    explicit TDbPhysMySQLCommand(TDbPhysMySQLConnection& connection);
    ~TDbPhysMySQLCommand() override;

    // Runs `sql`. True when it returned a result set, whose columns are then described. Without
    // `useResult` every row is read at once into rowsets of the command's own, which fetch then
    // moves into the data set's store: the rows are held once and the connection is free at once.
    bool execute(std::string_view sql, bool useResult, bool withMeta);
    const std::vector<TDbColumnDesc>& Columns() const { return columns_; }
    // Total rows of a stored result (unknown, 0, for a Use-mode one).
    uint64_t StoredRowCount() const;
    // Appends up to `max` rows to `store`: a Use-mode result's next rows as one rowset read now,
    // a stored result's next rows by moving the rowsets read at execute.
    size_t fetch(TRowStore& store, size_t max);
    bool Eof() const { return result_ == nullptr && ahead_.done(); }
    // Gives up the result (unread rows of a Use-mode result are read and dropped by the library).
    void release();
    uint64_t AffectedRows() const { return affected_; }

    // Called when another statement must run while this Use-mode result is unread.
    std::function<void()> OnDrainRequest;
    // Moves the command to another link (after a reconnect); the old result is given up.
    void attach(TDbPhysMySQLConnection& connection);
    bool Attached() const { return connection_ != nullptr; }

private:
    friend class TDbPhysMySQLConnection;
    void describe(bool withMeta);
    void readAhead();

    void detach();

    TDbPhysMySQLConnection* connection_;  // nullptr once its link is gone
    MYSQL_RES* result_ = nullptr;  // a Use-mode result still being read
    TRowStore::ReadAhead ahead_;    // a stored result's rows not yet in the data set
    bool useResult_ = false;
    unsigned fieldCount_ = 0;
    uint64_t rowsRead_ = 0;
    uint64_t affected_ = 0;
    std::vector<TDbColumnDesc> columns_;
};

}  // namespace dbaccess
