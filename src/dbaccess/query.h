// TDbDataSet: a data set on a TDbConnection — it runs its statement through the MySQL driver,
// fetches rows on demand in rowsets, writes saved and deleted rows with generated statements,
// and follows the connection into offline mode. TDbQuery adds the SQL text, Open with a text,
// and ExecSQL.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection.h"
#include "dataset.h"
#include "errors.h"
#include "mysql_driver.h"
#include "options.h"
#include "row_locator.h"
#include "string_list.h"

namespace dbaccess {

enum class TDbResultMode { Store, Use, Choose };

class TDbDataSet : public TDataSet {
public:
    explicit TDbDataSet(TComponent* owner = nullptr);
    ~TDbDataSet() override;

    TDbConnection* Connection() const { return connection_; }
    void setConnection(TDbConnection* connection);

    TDbOptionSet& Options() { return options_; }
    TDbFetchOptions& FetchOptions() { return options_.FetchOptions; }
    TDbFormatOptions& FormatOptions() { return options_.FormatOptions; }
    TDbUpdateOptions& UpdateOptions() { return options_.UpdateOptions; }
    TDbResourceOptions& ResourceOptions() { return options_.ResourceOptions; }

    bool CachedUpdates() const { return false; }
    // Saves a pending row change, then refuses: there are never cached changes here (511).
    int ApplyUpdates(int AMaxErrors = -1);

    // How the result of the last open reaches the client.
    bool UsesUseResult() const { return useResult_; }
    // Rows affected by the last statement run without a result.
    uint64_t RowsAffected() const { return rowsAffected_; }

    // Called by the connection before it goes offline: reads the unread rest (AutoFetchAll afAll).
    void FetchRestBeforeOffline();
    // Called by the connection when its link goes: the statement is released, the rows stay.
    void ConnectionGoesOffline();

protected:
    virtual std::string CommandText() const = 0;
    // Runs the statement without a result (ExecSQL).
    void ExecuteCommand();

    void InternalOpen() override;
    void InternalClose() override;
    size_t InternalFetch(TRowStore& store, size_t max) override;
    size_t RowsetSize() const override;
    void InternalPost(bool inserting, const TRowValues& original, TRowValues& row,
                      const std::vector<bool>& changed) override;
    void InternalDelete(const TRowValues& original) override;
    void InternalCancel() override;
    void InternalSaved(bool inserting, const TRowValues& row) override;
    bool CanInsert() const override { return options_.UpdateOptions.EnableInsert(); }
    bool CanUpdate() const override { return options_.UpdateOptions.EnableUpdate(); }
    bool CanDelete() const override { return options_.UpdateOptions.EnableDelete(); }
    bool CheckRequiredFields() const override { return options_.UpdateOptions.CheckRequired(); }
    void BusyBegin(TDbBusyWork work) override;
    void BusyEnd(TDbBusyWork work) override;
    void Notification(TComponent* component, TOperation operation) override;

private:
    TDbConnection& checkConnection();
    bool chooseUseResult();
    enum class ChangeKind { Insert, Update, Delete };
    // A change whose answer never came: the link was lost after its statement had been sent, so
    // whether the server made it is unknown. It stays with its row until that row's next save or
    // delete settles it on the server; another row's work leaves it alone.
    struct ChangeInDoubt {
        ChangeKind kind;
        TRowValues original;        // the row as read (none for a new row)
        TRowValues sent;            // the row as the change would leave it
        std::vector<bool> changed;  // the columns the change wrote
        // Without a key: the rows like the original, and like the changed row, on the server just
        // before the change was sent; the change made is one fewer of the first, one more of the second.
        uint64_t alikeBefore = 0;
        uint64_t changedAlikeBefore = 0;
    };
    enum class Outcome { Made, NotMade, CannotTell };
    // A change in doubt found made: what it sent, and the row as the server now holds it.
    struct MadeChange {
        ChangeKind kind;
        TRowValues sent;
        TRowValues stored;
    };
    Outcome settle(const class TDbUpdateSqlGenerator& gen, const ChangeInDoubt& change);
    // Settles the current row's change in doubt, if it has one, before the row is changed again:
    // the change when it was made; nothing when it was not, or when the user has it sent again.
    std::optional<MadeChange> settleCurrent(const class TDbUpdateSqlGenerator& gen);
    // Puts the question of `code` when the server cannot tell whether a change was made: returns
    // when the user has it sent again (No); Yes reads the table again and Cancel keeps the row, both
    // ending in EAbort.
    void askToSendAgain(DbError code, const std::vector<std::string>& args);
    // Sends a change statement for the current row; a lost answer leaves `change` in doubt with it.
    TDbPhysMySQLConnection::ExecResult sendChange(ChangeInDoubt change, const struct TDbUpdateCommand& cmd);
    // Without a key: the server must hold as many rows like `change.original` as the grid shows,
    // the same in every column where there are more than one; else the change is refused (403).
    // Notes the rows like the original and like the changed row in `change`.
    void checkAlike(const class TDbUpdateSqlGenerator& gen, ChangeInDoubt& change);
    size_t alikeInGrid(const class TDbUpdateSqlGenerator& gen, const TRowValues& row) const;
    using ServerRow = std::vector<std::optional<std::string>>;
    // The first row of a query the data set asks the server, on the change statements' behalf.
    std::optional<ServerRow> rowOnServer(const std::string& sql, const std::vector<std::optional<std::string>>& params);
    // Brings the connection online for a change, and knows then which columns the server sets.
    void goOnlineFor(const class TDbUpdateSqlGenerator& gen);
    // Reads into `row` the columns of one row that the command `readBy(AsStored)` finds, or failing
    // that and without a key, by the looser matches in turn; false when none finds one.
    bool readInto(const class TDbUpdateSqlGenerator& gen, TRowValues& row,
                  const std::function<std::optional<struct TDbUpdateCommand>(TValueMatch how)>& readBy);
    // The row as the server stored it after a change of the `changed` columns to `row` (a new row:
    // `inserted`, given those columns); `doubtful` names the columns the server warned about.
    std::optional<TRowValues> readBack(const class TDbUpdateSqlGenerator& gen, const TRowValues& row,
                                       const std::vector<bool>& changed, bool inserted,
                                       const std::vector<bool>* doubtful = nullptr);
    void checkCount(const char* operation, const TDbPhysMySQLConnection::ExecResult& result) const;
    std::vector<uint64_t> countsOnServer(const class TDbUpdateSqlGenerator& gen, const std::vector<struct TRowCondition>& wheres);
    // A new row whose insert is in doubt: true when it is found in the table (a key the user typed
    // finds it); otherwise the user decides whether it is sent again.
    bool insertWasMade(const class TDbUpdateSqlGenerator& gen, const TRowValues& row, const std::vector<bool>& changed);
    bool silent() const;
    // Without a key: marks the columns of the update table that the server generates from others, as
    // its catalog names them, once an open (the result's flags name only ON UPDATE ones).
    void learnColumnsSetByServer(const class TDbUpdateSqlGenerator& gen);

    TDbConnection* connection_ = nullptr;
    TDbOptionSet options_;
    std::unique_ptr<TDbPhysMySQLCommand> command_;
    // Names the statement work of saves and deletes when the connection is lost during one.
    TObject changeCommand_;
    std::map<TRowStore::RowId, ChangeInDoubt> inDoubt_;
    // The save the last InternalPost made, for InternalSaved: the columns it wrote and the count
    // of the server's warnings for it.
    struct Saved {
        bool made = false;
        unsigned warnings = 0;
        std::vector<bool> columns;
    };
    Saved saved_;
    bool useResult_ = false;
    bool serverSetLearnt_ = false;
    uint64_t rowsAffected_ = 0;
    // The hook end each unfinished piece of busy work goes to (empty where none was told).
    std::vector<std::function<void(TDbBusyWork)>> busyEnds_;
};

class TDbQuery : public TDbDataSet {
public:
    explicit TDbQuery(TComponent* owner = nullptr);
    ~TDbQuery() override;

    // Any change of the text closes the query at once.
    TStrings& SQL() { return sql_; }
    const TStrings& SQL() const { return sql_; }

    using TDataSet::Open;
    // Closes, takes `ASQL` as the text unless it already is exactly that single line, opens.
    void Open(const std::string& ASQL);
    // Runs the text as a statement that returns no rows; the query is closed and stays closed.
    void ExecSQL();

protected:
    std::string CommandText() const override { return sql_.Text(); }

private:
    TStrings sql_;
};

}  // namespace dbaccess
