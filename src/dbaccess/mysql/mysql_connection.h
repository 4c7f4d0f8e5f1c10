// TDbPhysMySQLConnection: the driver's link to one server over the loaded client library. It checks
// the definition's parameters before anything is sent, connects (TLS when asked for, compression
// by locality, a dead link noticed in bounded time), runs plain and prepared statements, and keeps
// the commands on it in step when the link goes. Where the client library has non-blocking calls,
// every wait on the server goes to the wait hook (wait.h) and can be given up or run out of time;
// either ends the wait as a lost connection (2013) on a link that reads nothing more.
// One class, its parts defined in a file each (mysql_connection.cpp names them).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component.h"
#include "definitions.h"
#include "mysql_api.h"
#include "mysql_error.h"
#include "server_list.h"
#include "options.h"
#include "wait.h"
#include "wait_timings.h"

namespace dbaccess {

class TDbPhysMySQLCommand;

// True for a server on this machine: empty (the local socket), "localhost", a socket path, or an
// address in 127.0.0.0/8 or ::1. Compression only costs CPU there, so it is off unless asked for.
bool isLocalServer(std::string_view server);
// True when the client library takes its Unix socket rather than TCP: `Server` empty or "localhost".
// The socket is then the definition's `Socket`, or the library's default, and `Port` is not used.
bool usesUnixSocket(std::string_view server);

// The driver's connection to one server.
class TDbPhysMySQLConnection : public TObject {
public:
    explicit TDbPhysMySQLConnection(const MySqlApi& api);
    ~TDbPhysMySQLConnection() override;

    // Connects with the definition's parameters, to the first server of its list that answers and is
    // ready; raises EMySQLNativeException, or EDbException (343) for a parameter value that makes
    // no sense, before anything is sent.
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
        // The warnings and notes the server has for it; `warnings()` reads them until the next statement.
        unsigned warnings = 0;
    };
    ExecResult executePrepared(std::string_view sql, const std::vector<std::optional<std::string>>& params);
    // Runs a prepared query with string parameters; the first row of its result as text, or
    // nullopt when it returned no row.
    std::optional<std::vector<std::optional<std::string>>> queryPreparedRow(
        std::string_view sql, const std::vector<std::optional<std::string>>& params);

    // The server's warnings and notes for the last statement (SHOW WARNINGS).
    struct Warning {
        std::string level;  // "Note", "Warning", "Error"
        unsigned code = 0;
        std::string message;
    };
    std::vector<Warning> warnings();

    // Every wait on the server goes to `hook` (where the library allows it); a statement's wait ends
    // after `ms` milliseconds (kNoTimeout or 0: never).
    void setWaitHook(TDbWaitHook hook) { waitHook_ = std::move(hook); }
    void setCommandTimeout(uint32_t ms) { commandTimeoutMs_ = ms; }
    // True when the link runs on the library's non-blocking calls.
    bool NonBlocking() const { return nonBlocking_; }

    // A piece of work that may wait on the server (a connect, a statement, a fetch); pieces nest and
    // the outermost one counts. A statement's waits together are bounded by the command timeout.
    class Work {
    public:
        Work(TDbPhysMySQLConnection& link, bool statement);
        ~Work();
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;

    private:
        TDbPhysMySQLConnection& link_;
    };

    // The library's calls that wait on the server, non-blocking where the library can. After a wait
    // was given up each reports failure, and the error is the lost connection.
    int realQuery(std::string_view sql);
    // The value column of the first row of a SHOW statement, nullopt when it gives no row.
    std::optional<std::string> shownValue(std::string_view show);
    MYSQL_RES* storeResult();
    MYSQL_ROW fetchRow(MYSQL_RES* result);

    // Reads a result's rows in turn. While the bytes that have already arrived on the socket are
    // known to hold the next row whatever its size, the library's plain call reads it: it cannot
    // wait then, and it spares the non-blocking call's switch of stacks, most of the library's own
    // cost for a short row. Otherwise, and always on a link whose bytes on the wire are not the
    // rows' (TLS, compression), the row is read as fetchRow reads it.
    class RowReader {
    public:
        RowReader(TDbPhysMySQLConnection& link, MYSQL_RES* result);
        // The next row and its cells' lengths; nullptr at the end or on a failure.
        MYSQL_ROW next();
        const unsigned long* lengths() const { return lengths_; }

    private:
        TDbPhysMySQLConnection& link_;
        MYSQL_RES* result_;
        unsigned columns_;
        uint64_t bound_;        // the most bytes a row of the result takes on the wire; 0: never plain
        uint64_t arrived_ = 0;  // bytes known to have arrived that the rows read since have not taken
        // Rows read as they come before the bytes arrived are counted again.
        static constexpr unsigned kRecountLeast = 32, kRecountMost = 2048;
        unsigned recountIn_ = 0;
        unsigned recountEvery_ = kRecountLeast;
        uint64_t streamed_ = 0;                           // bytes of the rows read so far
        uint64_t gatherAt_ = timings::kGatherAfterBytes;  // rows are let gather once streamed_ is this far
        const unsigned long* lengths_ = nullptr;
    };
    int stmtPrepare(MYSQL_STMT* stmt, std::string_view sql);
    // `packetBytes`: what the statement's packet takes on the wire, for a refusal of its size.
    int stmtExecute(MYSQL_STMT* stmt, uint64_t packetBytes);
    int stmtFetch(MYSQL_STMT* stmt);
    // True once a wait on this link was given up or ran out of time: nothing more is read from it.
    bool Lost() const { return lost_ != LostBy::None; }
    // The error of the last failed call on the link, or of a statement on it.
    EMySQLNativeException lastError() const;
    EMySQLNativeException lastError(MYSQL_STMT* stmt) const;

    const MySqlApi& api() const { return api_; }
    MYSQL* handle() const { return mysql_; }
    unsigned long ServerVersion() const { return serverVersion_; }
    // The Unix socket the link goes through (as the library reports it once connected), for the log.
    std::string UnixSocket() const;
    // The connection's character set as the library has it after connecting ("utf8mb4",
    // "latin1"...), and the most bytes one of its characters takes.
    const std::string& CharacterSet() const { return characterSet_; }
    unsigned CharacterMaxBytes() const { return characterMaxBytes_; }
    // The last error on the link, raised where it was met.
    // A packet the server refused for its size is error 406, whatever the library made of it.
    [[noreturn]] EC_AT_RAISE void raiseError() const {
        if (tooLarge_) raiseDbError(DbError::ValueTooLarge, {std::to_string(tooLarge_), maxPacketText()});
        throw lastError();
    }
    // True when the server refused the packet of the statement just sent for its size.
    bool RefusedTooLarge() const { return tooLarge_ != 0; }

    // A Use-mode result still being read: it must be read to its end (into its data set)
    // before any other statement runs on this connection.
    void setPendingUse(TDbPhysMySQLCommand* command) { pendingUse_ = command; }
    TDbPhysMySQLCommand* pendingUse() const { return pendingUse_; }
    void finishPendingUse(const TDbPhysMySQLCommand* except = nullptr);
    // Drops an unread Use-mode result without reading it: reading the rest could take long, or
    // forever on a silent peer. The link goes with it; the connection component makes a new one,
    // the way it makes every link, before its next statement.
    void abandonUnread(MYSQL_RES* result);
    // True once the link is of no more use: an abandoned result took it, or the server closed it
    // after refusing a packet too large. The connection component makes a new one before the next
    // statement.
    bool GivenUp() const { return givenUp_; }
    // Refuses a statement on a link an abandoned result took.
    void requireLink() const;

    // The commands on this link (a command adds and removes itself): their results are freed
    // before the link goes, and they are told when it is gone, so that none is left pointing at it.
    void addCommand(TDbPhysMySQLCommand* command) { commands_.push_back(command); }
    void removeCommand(TDbPhysMySQLCommand* command);

private:
    std::vector<TDbPhysMySQLCommand*> commands_;

    // Makes the link to one host of the list, with the whole set-up of a link.
    void openServer(const TDbDefinition& def, const ServerAddress& at);
    // Sets TLS up on `m` before it connects; closes `m` and raises 2026 when the library cannot
    // check the server's certificate.
    void setUpTls(MYSQL* m, const TDbDefinition& def, bool accountHasPassword) const;
    void watchLiveness(MYSQL* m) const;
    bool connectLink(MYSQL* m, const char* host, const char* user, const char* password, const char* db,
                     unsigned port, const char* socket, unsigned long flags);
    // Runs a non-blocking call from its start to its end, handing each wait to await.
    template <class R, class Start, class Cont>
    R drive(MYSQL* m, Start&& start, Cont&& cont);
    // The library's call: the blocking one without the non-blocking calls, otherwise driven, and
    // `failed` when the link was given up on the way.
    template <class R, class Blocking, class Start, class Cont>
    R call(MYSQL* m, R failed, Blocking&& blocking, Start&& start, Cont&& cont);
    // Waits for what the library asked (`status`); returns what it is to be told happened.
    int await(MYSQL* m, int status);
    // Ends the link's waits: its socket is replaced by one that reads as closed.
    enum class LostBy { None, User, Timeout };
    void giveUp(MYSQL* m, LostBy why);
    // Asks the server, on a link of its own, to stop the statement that ran past the timeout.
    void killRunningStatement() const;
    void forgetLoss();
    // Reads, in one statement at connect, the server's own name for itself and the largest packet
    // it takes from this session.
    void readServerFacts();
    // The server refuses a packet larger than its max_allowed_packet before it runs anything, and
    // closes the link; the library reports 1153, or the lost link when it was still sending. Either
    // marks the link as given up, so that the next statement goes on a new one.
    void noteTooLarge(const EMySQLNativeException& said, uint64_t packetBytes);
    std::string maxPacketText() const;

    const MySqlApi& api_;
    MYSQL* mysql_ = nullptr;
    bool givenUp_ = false;
    // The definition of the open link: the Socket it names, a fresh link to stop a statement.
    TDbDefinition def_;
    unsigned long serverVersion_ = 0;
    std::string characterSet_;
    unsigned characterMaxBytes_ = 1;
    TDbPhysMySQLCommand* pendingUse_ = nullptr;

    TDbWaitHook waitHook_;
    uint32_t commandTimeoutMs_ = kNoTimeout;
    bool nonBlocking_ = false;
    // The rows' bytes are the bytes on the wire: no TLS, no compression.
    bool plainWire_ = false;
    std::string place_;
    // The host of the list that was reached: a statement is stopped there and on no other server.
    std::optional<ServerAddress> reached_;
    unsigned long threadId_ = 0;
    // The server as it names itself (server_id, hostname, port, a Galera node's name): behind a
    // proxy a fresh link to the same address may reach another server, where the thread id names
    // an unrelated session. A KILL is sent only on a link whose server names itself the same.
    std::string identity_;
    uint64_t maxPacket_ = 0;  // the session's max_allowed_packet; 0 while unknown
    uint64_t tooLarge_ = 0;   // the bytes of the statement just refused for its size; 0: none
    // A link that only stops another's statement ends by this time, connect and KILL together; it
    // is never stopped in turn.
    std::optional<std::chrono::steady_clock::time_point> endBy_;
    int workDepth_ = 0;
    bool waiting_ = false;
    bool waited_ = false;
    std::chrono::steady_clock::time_point since_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    LostBy lost_ = LostBy::None;
    // The user gave a wait of this connect up: no further host of the list is tried.
    bool userGaveUp_ = false;
    int deadPeer_ = -1;  // the far end of the socket put in place of a given-up link's
};

}  // namespace dbaccess
