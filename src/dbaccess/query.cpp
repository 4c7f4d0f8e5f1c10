#include "query.h"

#include <algorithm>
#include <cstdlib>

#include "ascii_text.h"
#include "errors.h"
#include "log.h"
#include "manager.h"
#include "update_sql.h"

namespace dbaccess {

TDbDataSet::TDbDataSet(TComponent* owner) : TDataSet(owner) {
    if (TDbManager* m = TDbManager::Of(owner)) options_.setParent(&m->Options());
}

TDbDataSet::~TDbDataSet() {
    closeQuietly();
    if (connection_) connection_->unregisterDataSet(this);
}

void TDbDataSet::setConnection(TDbConnection* connection) {
    if (connection == connection_) return;
    if (Active()) closeQuietly();
    if (connection_) connection_->unregisterDataSet(this);
    connection_ = connection;
    if (connection_) {
        connection_->registerDataSet(this);
        FreeNotification(connection_);
        options_.setParent(&connection_->Options());
    } else {
        // Without a connection the options come from the manager beside the data set, else they
        // are the defaults.
        TDbManager* m = TDbManager::Of(Owner());
        options_.setParent(m ? &m->Options() : nullptr);
    }
}

void TDbDataSet::Notification(TComponent* component, TOperation operation) {
    TDataSet::Notification(component, operation);
    if (operation == TOperation::opRemove && component == connection_) setConnection(nullptr);
}

TDbConnection& TDbDataSet::checkConnection() {
    if (!connection_) raiseDbError(DbError::NotConnected, {Name()});
    return *connection_;
}

// Without a connection there is no work to show, and no manager to tell of it.
bool TDbDataSet::silent() const {
    return !connection_ || connection_->Manager().SilentMode() || options_.ResourceOptions.SilentMode();
}

// Each end goes to the hook its begin went to, even if the connection or the silent mode changed
// during the work.
void TDbDataSet::BusyBegin(TDbBusyWork work) {
    if (silent()) {
        busyEnds_.emplace_back();
        return;
    }
    const TDbManager& m = connection_->Manager();
    busyEnds_.push_back(m.BusyHook().end);
    if (m.BusyHook().begin) m.BusyHook().begin(m.WaitCursor(), work);
}

void TDbDataSet::BusyEnd(TDbBusyWork work) {
    if (busyEnds_.empty()) return;
    const auto end = std::move(busyEnds_.back());
    busyEnds_.pop_back();
    if (end) end(work);
}

bool TDbDataSet::chooseUseResult() {
    const std::string mode = std::string(trimText(checkConnection().ActualDefinition().value("ResultMode", "Store")));
    if (mode.empty() || sameText(mode, "Store")) return false;
    if (sameText(mode, "Use")) return true;
    if (sameText(mode, "Choose")) {
        const TDbFetchMode fm = options_.FetchOptions.Mode();
        return !(fm == TDbFetchMode::fmAll || fm == TDbFetchMode::fmExactRecsMax);
    }
    return false;  // the connection refused any other value when it opened
}

size_t TDbDataSet::RowsetSize() const { return size_t(std::max(1, options_.FetchOptions.RowsetSize())); }

void TDbDataSet::InternalOpen() {
    TDbConnection& conn = checkConnection();
    conn.CheckOnline();
    const std::string text = CommandText();
    useResult_ = chooseUseResult();
    const bool withMeta = options_.FetchOptions.Items() & fiMeta;
    if (!command_) command_ = std::make_unique<TDbPhysMySQLCommand>(conn.phys());
    command_->OnDrainRequest = [this] { FetchAll(); };
    TDbPhysMySQLCommand* command = command_.get();
    dbLog(logcat::query, TDbLogLevel::Debug, [&] { return "open [" + Name() + "]: " + withoutValues(text); });
    const bool hasResult = conn.runOnServer(command, [&] {
        command->attach(conn.phys());
        return command->execute(text, useResult_, withMeta);
    });
    if (!hasResult) {
        rowsAffected_ = command->AffectedRows();
        raiseDbError(DbError::NoResultSet, {Name()});
    }
    std::vector<TDbColumnDesc> columns = command->Columns();
    const int maxString = options_.FormatOptions.MaxStringSize();
    for (auto& c : columns)
        if (c.DataType == TFieldType::ftString && c.Size > uint64_t(maxString)) c.DataType = TFieldType::ftMemo;
    setColumns(columns);
    if (!useResult_) rowStore().reserveRecords(command->StoredRowCount());
}

void TDbDataSet::InternalClose() {
    command_.reset();
    // Read again, the rows show what the server made of a change in doubt.
    inDoubt_.reset();
}

size_t TDbDataSet::InternalFetch(TRowStore& store, size_t max) {
    if (!command_ || command_->Eof() || !connection_) {
        setFetchComplete(true);
        return 0;
    }
    if (options_.FetchOptions.Mode() == TDbFetchMode::fmAll) max = SIZE_MAX;
    TDbPhysMySQLCommand* command = command_.get();
    size_t total = 0;
    // A recovery in between may give up the result: the command then reads as at its end.
    while (total < max && !command->Eof())
        total += connection_->runOnServer(command, [&] { return command->fetch(store, max - total); });
    if (command->Eof()) setFetchComplete(true);
    return total;
}

void TDbDataSet::FetchRestBeforeOffline() {
    if (Active() && !FetchComplete() && options_.FetchOptions.AutoFetchAll() == TDbAutoFetchAll::afAll) FetchAll();
}

void TDbDataSet::ConnectionGoesOffline() {
    // Whatever is still unread is given up with the link.
    if (Active() && !FetchComplete()) truncateFetch();
    // The statement is released; the command object stays, to be prepared again on the next link.
    if (command_) command_->release();
}

void TDbDataSet::ExecuteCommand() {
    TDbConnection& conn = checkConnection();
    BusyScope busy(*this, TDbBusyWork::Execute);
    conn.CheckOnline();
    const std::string text = CommandText();
    dbLog(logcat::query, TDbLogLevel::Debug, [&] { return "execute [" + Name() + "]: " + withoutValues(text); });
    TDbPhysMySQLCommand command(conn.phys());
    conn.runOnServer(
        &command,
        [&] {
            command.attach(conn.phys());
            return command.execute(text, false, false);
        },
        false);
    rowsAffected_ = command.AffectedRows();
}

TDbPhysMySQLConnection::ExecResult TDbDataSet::sendChange(ChangeKind kind, const TRowValues& rowFor,
                                                           const TDbUpdateCommand& cmd) {
    TDbConnection& conn = checkConnection();
    dbLog(logcat::query, TDbLogLevel::Debug, [&] { return "save [" + Name() + "]: " + cmd.SQL; });
    const auto result = conn.runOnServer(
        &changeCommand_,
        [&] {
            try {
                return conn.phys().executePrepared(cmd.SQL, cmd.Params);
            } catch (const EMySQLNativeException& e) {
                // Noted before the recovery runs, so that no later save sends it again unasked.
                if (e.OutcomeUnknown()) inDoubt_ = ChangeInDoubt{kind, rowFor};
                throw;
            }
        },
        false);
    inDoubt_.reset();
    return result;
}

void TDbDataSet::checkSingledOut(const TDbUpdateSqlGenerator& gen, const TDbUpdateCommand& cmd) {
    if (cmd.SingleOut && countOnServer(gen, *cmd.SingleOut) > 1)
        raiseDbError(DbError::RowNotFoundAgain, cmd.SingleOut->LeftOut);
}

void TDbDataSet::checkCount(const char* operation, const TDbPhysMySQLConnection::ExecResult& result) const {
    if (options_.UpdateOptions.CountUpdatedRecords() && result.affected != 1)
        raiseDbError(DbError::RowCount, rowCountArgs(operation, result.affected, result.info));
}

uint64_t TDbDataSet::countOnServer(const TDbUpdateSqlGenerator& gen, const TRowCondition& where) {
    TDbConnection& conn = checkConnection();
    const TDbUpdateCommand cmd = gen.Count(where);
    const auto row = conn.runOnServer(&changeCommand_, [&] { return conn.phys().queryPreparedRow(cmd.SQL, cmd.Params); });
    if (!row || row->empty() || !(*row)[0]) return 0;
    return std::strtoull((*row)[0]->c_str(), nullptr, 10);
}

bool TDbDataSet::insertWasMade(const TDbUpdateSqlGenerator& gen, const TRowValues& row, const std::vector<bool>& changed) {
    const std::vector<const TField*> key = gen.Locator().keyFields();
    const bool typedKey = !key.empty() && std::all_of(key.begin(), key.end(), [&](const TField* f) {
        return changed[f->Index()] && row[f->Index()];
    });
    if (typedKey) {
        // The key holds one row at most: with the values the user gave, it is the one sent. Not
        // there, the insert was not made, and sending it again cannot make a second.
        if (countOnServer(gen, gen.Locator().WhereChangedTo(row, changed)) == 1) {
            inDoubt_.reset();
            return true;
        }
        return false;
    }
    const TDbQuestionHook& ask = checkConnection().Manager().QuestionHook();
    if (!ask) raiseDbError(DbError::InsertInDoubt, {Name()});
    switch (ask(dbQuestionText(DbError::InsertInDoubt, {Name()}))) {
        case TDbAnswer::Yes:
            // The row is dropped and the table read again: if the insert was made, the row is there.
            Cancel();
            Close();
            Open();
            throw EAbort();
        case TDbAnswer::No: return false;
        case TDbAnswer::Cancel: break;
    }
    throw EAbort();
}

void TDbDataSet::InternalPost(bool inserting, const TRowValues& original, TRowValues& row,
                              const std::vector<bool>& changed) {
    TDbUpdateSqlGenerator gen(Fields(), options_.UpdateOptions, Name());
    if (inserting) {
        const TDbUpdateCommand cmd = gen.Insert(row, changed);
        checkConnection().CheckOnline();
        if (inDoubt(ChangeKind::Insert, {}) && insertWasMade(gen, row, changed)) return;
        const auto result = sendChange(ChangeKind::Insert, {}, cmd);
        checkCount("Insert", result);
        // The read-back finds the new row by the value the server gave its auto-increment key.
        if (result.insertId != 0)
            for (const auto& f : Fields())
                if (f->AutoInc() && !row[f->Index()]) row[f->Index()] = std::to_string(result.insertId);
        return;
    }
    const auto cmd = gen.Update(original, row, changed);
    if (!cmd) return;
    checkConnection().CheckOnline();
    // Sending an update again is harmless where it was not made; where it was, the row with the
    // new values says so, and it is not sent again (without a key it would reach a twin).
    if (inDoubt(ChangeKind::Update, original) && countOnServer(gen, gen.Locator().WhereChangedTo(row, changed)) > 0) {
        inDoubt_.reset();
        return;
    }
    checkSingledOut(gen, *cmd);
    checkCount("Update", sendChange(ChangeKind::Update, original, *cmd));
}

bool TDbDataSet::InternalRefreshInserted(TRowValues& row, const std::vector<bool>& changed) {
    if (options_.UpdateOptions.RefreshMode() == TDbRefreshMode::rmManual) return false;
    TDbUpdateSqlGenerator gen(Fields(), options_.UpdateOptions, Name());
    const auto cmd = gen.Refresh(row, changed);
    if (!cmd) return false;
    TDbConnection& conn = checkConnection();
    const auto fresh = conn.runOnServer(&changeCommand_, [&] { return conn.phys().queryPreparedRow(cmd->SQL, cmd->Params); });
    if (!fresh) return false;
    const auto fields = gen.RefreshFields();
    for (size_t i = 0; i < fields.size() && i < fresh->size(); ++i) row[fields[i]->Index()] = (*fresh)[i];
    return true;
}

void TDbDataSet::InternalDelete(const TRowValues& original) {
    TDbUpdateSqlGenerator gen(Fields(), options_.UpdateOptions, Name());
    const TDbUpdateCommand cmd = gen.Delete(original);
    checkConnection().CheckOnline();
    if (inDoubt(ChangeKind::Delete, original)) {
        // A delete whose answer was lost: fewer such rows on the server than were read (by a key,
        // none left) means it was made; sent again, without a key it would take a twin.
        size_t read = 0;
        for (size_t i = 0; i < size_t(RecordCount()); ++i) read += rowStore().values(i) == original;
        if (countOnServer(gen, gen.Locator().Where(original, nullptr)) < read) {
            inDoubt_.reset();
            return;
        }
    }
    checkSingledOut(gen, cmd);
    checkCount("Delete", sendChange(ChangeKind::Delete, original, cmd));
}

void TDbDataSet::InternalCancel() {
    // A new row given up takes its doubt with it; a changed row's stays with the row.
    if (inDoubt_ && inDoubt_->kind == ChangeKind::Insert) inDoubt_.reset();
}

int TDbDataSet::ApplyUpdates(int) {
    if (!Active()) raiseDataSetError(Name(), DataSetError::Closed);
    BusyScope busy(*this, TDbBusyWork::ApplyUpdates);
    if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) {
        UpdateRecord();
        if (Modified()) Post();
        else Cancel();
    }
    raiseDbError(DbError::NotCachedUpdates, {Name()});
}

// ---- TDbQuery ----

TDbQuery::TDbQuery(TComponent* owner) : TDbDataSet(owner) {
    // While the stored settings are read, a text does not undo the recorded Active.
    sql_.OnChange = [this] {
        if (!IsLoading()) Close();
    };
}

TDbQuery::~TDbQuery() { sql_.OnChange = nullptr; }

void TDbQuery::Open(const std::string& ASQL) {
    Close();
    if (!(sql_.Count() == 1 && sql_[0] == ASQL)) sql_.setText(ASQL);
    Open();
}

void TDbQuery::ExecSQL() {
    Close();
    ExecuteCommand();
}

}  // namespace dbaccess
