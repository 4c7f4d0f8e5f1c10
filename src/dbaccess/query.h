// TDbDataSet: a data set on a TDbConnection — it runs its statement through the MySQL driver,
// fetches rows on demand in rowsets, writes saved and deleted rows with generated statements,
// and follows the connection into offline mode. TDbQuery adds the SQL text, Open with a text,
// and ExecSQL.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection.h"
#include "dataset.h"
#include "mysql_driver.h"
#include "options.h"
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
    bool InternalRefreshInserted(TRowValues& row, const std::vector<bool>& changed) override;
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
    // whether the server made it is unknown. It holds the row as read (none for a new row).
    struct ChangeInDoubt {
        ChangeKind kind;
        TRowValues row;
    };
    bool inDoubt(ChangeKind kind, const TRowValues& row) const {
        return inDoubt_ && inDoubt_->kind == kind && inDoubt_->row == row;
    }
    // Sends a change statement; a lost answer leaves it in doubt for the row `rowFor`.
    TDbPhysMySQLConnection::ExecResult sendChange(ChangeKind kind, const TRowValues& rowFor,
                                                   const struct TDbUpdateCommand& cmd);
    // Refuses a change whose row the compared columns do not single out (403).
    void checkSingledOut(const class TDbUpdateSqlGenerator& gen, const struct TDbUpdateCommand& cmd);
    void checkCount(const char* operation, const TDbPhysMySQLConnection::ExecResult& result) const;
    uint64_t countOnServer(const class TDbUpdateSqlGenerator& gen, const struct TRowCondition& where);
    // A new row whose insert is in doubt: true when it is found in the table (a key the user typed
    // finds it); otherwise the user decides whether it is sent again.
    bool insertWasMade(const class TDbUpdateSqlGenerator& gen, const TRowValues& row, const std::vector<bool>& changed);
    bool silent() const;

    TDbConnection* connection_ = nullptr;
    TDbOptionSet options_;
    std::unique_ptr<TDbPhysMySQLCommand> command_;
    // Names the statement work of saves and deletes when the connection is lost during one.
    TObject changeCommand_;
    std::optional<ChangeInDoubt> inDoubt_;
    bool useResult_ = false;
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
