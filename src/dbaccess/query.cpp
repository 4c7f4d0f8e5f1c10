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
    // Closing must happen here: in the base destructor the InternalClose override of this class
    // can no longer be reached.
    closeQuietly();
    if (connection_) connection_->unregisterDataSet(this);
}

void TDbDataSet::setConnection(TDbConnection* connection) {
    if (connection == connection_) return;
    // The close comes first, while connection_ still points to the connection the open result
    // belongs to; only then is the data set unregistered there and registered with the new one.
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
    // Answers the FreeNotification request made in setConnection, so connection_ does not outlive
    // the connection it points to.
    if (operation == TOperation::opRemove && component == connection_) setConnection(nullptr);
}

TDbConnection& TDbDataSet::checkConnection() {
    if (!connection_) raiseDbError(DbError::NotConnected, {Name()});
    return *connection_;
}

// Without a connection there is no work to show, and no manager to tell of it.
bool TDbDataSet::silent() const {
    // One silent level is enough: SilentMode false on the data set does not override a silent
    // manager.
    return !connection_ || connection_->Manager().SilentMode() || options_.ResourceOptions.SilentMode();
}

// Each end goes to the hook its begin went to, even if the connection or the silent mode changed
// during the work.
void TDbDataSet::BusyBegin(TDbBusyWork work) {
    if (silent()) {
        // The empty entry keeps begins and ends paired, so that the matching BusyEnd does not take
        // the hook of an outer piece of work.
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
    // Popped before the call, so busy work started inside the hook finds the stack already in
    // order.
    busyEnds_.pop_back();
    if (end) end(work);
}

// True streams the result row by row, false stores it on the client first. "Choose" decides by
// fetch mode: the default fmOnDemand gives true, while fmAll and fmExactRecsMax give false.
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
    serverSetLearnt_ = false;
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
    inDoubt_.clear();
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
    // With afTruncate or afDisable the rest stays unread here, and ConnectionGoesOffline then
    // truncates the fetch.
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
    // A local command, so command_ and the result of an open are not touched.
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

TDbPhysMySQLConnection::ExecResult TDbDataSet::sendChange(ChangeInDoubt change, const TDbUpdateCommand& cmd) {
    TDbConnection& conn = checkConnection();
    const TRowStore::RowId id = currentRowId();
    dbLog(logcat::query, TDbLogLevel::Debug, [&] { return "save [" + Name() + "]: " + cmd.SQL; });
    const auto result = conn.runOnServer(
        &changeCommand_,
        [&] {
            try {
                return conn.phys().executePrepared(cmd.SQL, cmd.Params);
            } catch (const EMySQLNativeException& e) {
                // Noted before the recovery runs, so that no later save sends it again unasked.
                if (e.OutcomeUnknown()) inDoubt_[id] = change;
                throw;
            }
        },
        false);
    inDoubt_.erase(id);
    return result;
}

void TDbDataSet::checkCount(const char* operation, const TDbPhysMySQLConnection::ExecResult& result) const {
    if (options_.UpdateOptions.CountUpdatedRecords() && result.affected != 1)
        raiseDbError(DbError::RowCount, rowCountArgs(operation, result.affected, result.info));
}

namespace {
uint64_t countIn(const std::optional<std::string>& v) { return v ? std::strtoull(v->c_str(), nullptr, 10) : 0; }
}  // namespace

std::optional<TDbDataSet::ServerRow> TDbDataSet::rowOnServer(const std::string& sql,
                                                             const std::vector<std::optional<std::string>>& params) {
    TDbConnection& conn = checkConnection();
    return conn.runOnServer(&changeCommand_, [&] { return conn.phys().queryPreparedRow(sql, params); });
}

void TDbDataSet::goOnlineFor(const TDbUpdateSqlGenerator& gen) {
    checkConnection().CheckOnline();
    learnColumnsSetByServer(gen);
}

std::vector<uint64_t> TDbDataSet::countsOnServer(const TDbUpdateSqlGenerator& gen, const std::vector<TRowCondition>& wheres) {
    const TDbUpdateCommand cmd = gen.Counts(wheres);
    const auto row = rowOnServer(cmd.SQL, cmd.Params);
    std::vector<uint64_t> out(wheres.size(), 0);
    for (size_t i = 0; row && i < out.size() && i < row->size(); ++i) out[i] = countIn((*row)[i]);
    return out;
}

size_t TDbDataSet::alikeInGrid(const TDbUpdateSqlGenerator& gen, const TRowValues& row) const {
    std::vector<const TField*> columns;
    for (const auto& f : Fields())
        if (gen.Locator().locates(*f)) columns.push_back(f.get());
    const TRowStore& store = rowStore();
    size_t alike = 0;
    for (size_t r = 0; r < store.RecordCount(); ++r) {
        if (isPendingRow(store.rowId(r))) continue;
        alike += std::all_of(columns.begin(), columns.end(), [&](const TField* f) {
            const auto& v = row[f->Index()];
            return store.isNull(r, f->Index()) ? !v : v && store.cell(r, f->Index()) == *v;
        });
    }
    return alike;
}

void TDbDataSet::checkAlike(const TDbUpdateSqlGenerator& gen, ChangeInDoubt& change) {
    const TRowCondition where = gen.Locator().Where(change.original, nullptr);
    std::optional<TRowCondition> changedTo;
    if (change.kind == ChangeKind::Update) changedTo = gen.Locator().WhereChangedTo(change.sent, change.changed);
    const TDbUpdateCommand cmd = gen.Census(where, changedTo);
    const auto row = rowOnServer(cmd.SQL, cmd.Params);
    const uint64_t onServer = row && !row->empty() ? countIn((*row)[0]) : 0;
    const bool same = row && row->size() > 1 && (*row)[1] && *(*row)[1] == "1";
    change.alikeBefore = onServer;
    change.changedAlikeBefore = row && row->size() > 2 ? countIn((*row)[2]) : 0;
    size_t shown = alikeInGrid(gen, change.original);
    // Rows not yet fetched may be among them.
    if (onServer > shown && !FetchComplete()) {
        FetchAll();
        shown = alikeInGrid(gen, change.original);
    }
    if (onServer > 1 && !where.LeftOut.empty()) raiseDbError(DbError::RowNotFoundAgain, where.LeftOut);
    // None left: the row was changed or deleted by another user, which the count check reports.
    if (onServer != shown && onServer != 0)
        raiseDbError(DbError::RowNotSingledOut,
                     {Name(), "the server holds " + std::to_string(onServer) + " rows like it where the grid shows " +
                                  std::to_string(shown)});
    // Rows that read alike may still differ as stored (a FLOAT printed short, text the connection's
    // character set cannot hold): LIMIT 1 could then change another than the one shown.
    if (onServer > 1 && !same)
        raiseDbError(DbError::RowNotSingledOut,
                     {Name(), "the " + std::to_string(shown) + " rows that look like it differ on the server"});
}

void TDbDataSet::learnColumnsSetByServer(const TDbUpdateSqlGenerator& gen) {
    if (serverSetLearnt_ || gen.Locator().byKey()) return;
    const TField* first = nullptr;
    for (const auto& f : Fields())
        if (!first && gen.Locator().writable(*f)) first = f.get();
    if (!first) return;
    // Names in hex: a column name may hold any character, the separator too.
    const std::string sql =
        "SELECT GROUP_CONCAT(HEX(COLUMN_NAME)) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
        "COALESCE(?, DATABASE()) AND TABLE_NAME = ? AND (EXTRA LIKE '%GENERATED%' OR EXTRA LIKE '%VIRTUAL%' OR "
        "EXTRA LIKE '%PERSISTENT%' OR EXTRA LIKE '%STORED%')";
    const std::vector<std::optional<std::string>> params = {
        first->Desc().Database.empty() ? std::nullopt : std::optional(first->Desc().Database), first->Desc().OriginTable};
    const auto row = rowOnServer(sql, params);
    serverSetLearnt_ = true;
    if (!row || row->empty() || !(*row)[0]) return;
    const std::string& names = *(*row)[0];
    const auto unhex = [](std::string_view h) {
        std::string out;
        for (size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
        return out;
    };
    for (size_t at = 0; at <= names.size();) {
        const size_t end = std::min(names.find(',', at), names.size());
        const std::string name = unhex(std::string_view(names).substr(at, end - at));
        for (const auto& f : Fields())
            if (gen.Locator().writable(*f) && sameText(f->Desc().OriginColumn, name)) f->markSetByServer();
        at = end + 1;
    }
}

bool TDbDataSet::readInto(const TDbUpdateSqlGenerator& gen, TRowValues& row,
                          const std::function<std::optional<TDbUpdateCommand>(TValueMatch how)>& readBy) {
    std::optional<ServerRow> fresh;
    // Text the server stores in a form of its own is found by its collation, and a value it changed
    // on the way in by the other columns, each where that finds one row alone.
    for (const TValueMatch how : {TValueMatch::AsStored, TValueMatch::ByCollation, TValueMatch::ByValueOnly}) {
        if (const auto cmd = readBy(how)) fresh = rowOnServer(cmd->SQL, cmd->Params);
        if (fresh || gen.Locator().byKey()) break;
    }
    if (!fresh) return false;
    const auto fields = gen.RefreshFields();
    for (size_t i = 0; i < fields.size() && i < fresh->size(); ++i) row[fields[i]->Index()] = (*fresh)[i];
    return true;
}

std::optional<TRowValues> TDbDataSet::readBack(const TDbUpdateSqlGenerator& gen, const TRowValues& row,
                                               const std::vector<bool>& changed, bool inserted,
                                               const std::vector<bool>* doubtful) {
    TRowValues out = row;
    const bool found =
        readInto(gen, out, [&](TValueMatch how) { return gen.Refresh(row, changed, inserted, how, doubtful); });
    return found ? std::optional(std::move(out)) : std::nullopt;
}

TDbDataSet::Outcome TDbDataSet::settle(const TDbUpdateSqlGenerator& gen, const ChangeInDoubt& d) {
    const TRowLocator& at = gen.Locator();
    const bool keyed = at.byKey();
    if (d.kind == ChangeKind::Delete) {
        const uint64_t left = countsOnServer(gen, {at.Where(d.original, nullptr)})[0];
        const uint64_t before = keyed ? 1 : d.alikeBefore;
        if (left + 1 == before) return Outcome::Made;
        return left == before ? Outcome::NotMade : Outcome::CannotTell;
    }
    // An update: the row as it was, and as the change would have left it, each compared as stored.
    const auto now = countsOnServer(gen, {at.WhereChangedTo(d.original, d.changed), at.WhereChangedTo(d.sent, d.changed)});
    const uint64_t asWas = now[0], asChanged = now[1];
    if (keyed) {
        if (asChanged == 1) return Outcome::Made;
        return asWas == 1 ? Outcome::NotMade : Outcome::CannotTell;
    }
    if (asWas + 1 == d.alikeBefore && asChanged == d.changedAlikeBefore + 1) return Outcome::Made;
    if (asWas == d.alikeBefore && asChanged == d.changedAlikeBefore) return Outcome::NotMade;
    return Outcome::CannotTell;
}

std::optional<TDbDataSet::MadeChange> TDbDataSet::settleCurrent(const TDbUpdateSqlGenerator& gen) {
    const auto it = inDoubt_.find(currentRowId());
    if (it == inDoubt_.end()) return std::nullopt;
    const ChangeInDoubt change = it->second;
    switch (settle(gen, change)) {
        case Outcome::Made: {
            MadeChange made{change.kind, change.sent, change.sent};
            if (change.kind == ChangeKind::Update)
                if (auto stored = readBack(gen, change.sent, change.changed, false)) made.stored = std::move(*stored);
            inDoubt_.erase(currentRowId());
            return made;
        }
        case Outcome::NotMade: break;
        case Outcome::CannotTell:
            askToSendAgain(DbError::ChangeInDoubt, {change.kind == ChangeKind::Update ? "update" : "delete", Name()});
            break;
    }
    inDoubt_.erase(currentRowId());
    return std::nullopt;
}

void TDbDataSet::askToSendAgain(DbError code, const std::vector<std::string>& args) {
    const TDbQuestionHook& ask = checkConnection().Manager().QuestionHook();
    if (!ask) raiseDbError(code, args);
    switch (ask(dbQuestionText(code, args))) {
        case TDbAnswer::Yes:
            // The change is dropped and the table read again: if it was made, the table shows it.
            Cancel();
            Close();
            Open();
            throw EAbort();
        case TDbAnswer::No: return;
        case TDbAnswer::Cancel: break;
    }
    throw EAbort();
}

bool TDbDataSet::insertWasMade(const TDbUpdateSqlGenerator& gen, const TRowValues& row, const std::vector<bool>& changed) {
    const std::vector<const TField*> key = gen.Locator().keyFields();
    const bool typedKey = !key.empty() && std::all_of(key.begin(), key.end(), [&](const TField* f) {
        return changed[f->Index()] && row[f->Index()];
    });
    if (typedKey) {
        // The key holds one row at most: with the values the user gave, as stored, it is the one
        // sent. Not there at all, the insert was not made, and sending it again cannot make a second.
        const auto found = countsOnServer(gen, {gen.Locator().WhereChangedTo(row, changed),
                                                gen.Locator().WhereChangedTo(row, std::vector<bool>(changed.size(), false))});
        if (found[0] == 1) {
            inDoubt_.erase(currentRowId());
            return true;
        }
        if (found[1] == 0) return false;
    } else if (key.empty()) {
        // Without a key, by the rows with the values it was given: one more than before is made.
        const auto it = inDoubt_.find(currentRowId());
        const auto given = gen.Locator().WhereGiven(row, changed);
        if (it != inDoubt_.end() && given && it->second.sent == row) {
            const uint64_t now = countsOnServer(gen, {*given})[0];
            if (now == it->second.alikeBefore + 1) {
                inDoubt_.erase(it);
                return true;
            }
            if (now == it->second.alikeBefore) return false;
        }
    }
    askToSendAgain(DbError::InsertInDoubt, {Name()});
    return false;
}

void TDbDataSet::InternalPost(bool inserting, const TRowValues& original, TRowValues& row,
                              const std::vector<bool>& changed) {
    TDbUpdateSqlGenerator gen(Fields(), options_.UpdateOptions, Name());
    if (inserting) {
        const TDbUpdateCommand cmd = gen.Insert(row, changed);
        goOnlineFor(gen);
        if (inDoubt_.count(currentRowId()) && insertWasMade(gen, row, changed)) {
            saved_ = {true, 0, changed};
            return;
        }
        ChangeInDoubt change{ChangeKind::Insert, {}, row, changed};
        if (!gen.Locator().byKey())
            if (const auto given = gen.Locator().WhereGiven(row, changed)) change.alikeBefore = countsOnServer(gen, {*given})[0];
        const auto result = sendChange(std::move(change), cmd);
        checkCount("Insert", result);
        // The read-back finds the new row by the value the server gave its auto-increment key.
        if (result.insertId != 0)
            for (const auto& f : Fields())
                if (f->AutoInc() && !row[f->Index()]) row[f->Index()] = std::to_string(result.insertId);
        saved_ = {true, result.warnings, changed};
        return;
    }
    TRowValues base = original;
    std::vector<bool> toSend = changed;
    if (inDoubt_.count(currentRowId())) {
        goOnlineFor(gen);
        if (const auto made = settleCurrent(gen)) {
            if (made->kind == ChangeKind::Delete)
                raiseDbError(DbError::RowCount,
                             rowCountArgs("Update", 0, "the row was deleted: its delete was made, although the "
                                                       "connection was lost before the server answered it"));
            // The change in doubt was made: what is left to send is what the user typed in this
            // edit that it did not send. (`changed` is the edit's own flags, which the rebase redoes.)
            std::vector<bool> typed(row.size());
            for (size_t i = 0; i < row.size(); ++i) typed[i] = changed[i] && row[i] != made->sent[i];
            rebaseCurrent(made->stored, made->sent);
            for (size_t i = 0; i < row.size(); ++i) {
                if (!typed[i]) row[i] = made->stored[i];
                toSend[i] = typed[i] && row[i] != made->stored[i];
            }
            base = made->stored;
        }
    }
    const auto cmd = gen.Update(base, row, toSend);
    if (!cmd) return;
    goOnlineFor(gen);
    ChangeInDoubt change{ChangeKind::Update, base, row, toSend};
    if (!gen.Locator().byKey()) checkAlike(gen, change);
    const auto result = sendChange(std::move(change), *cmd);
    checkCount("Update", result);
    saved_ = {true, result.warnings, toSend};
}

namespace {

// The column a warning names ("... for column 'v' at row 1", "... for column `db`.`t`.`v` at row 1",
// "... generated column 'v' ..."); empty when it names none.
std::string columnNamedIn(std::string_view message) {
    const size_t at = message.find("column ");
    if (at == std::string_view::npos) return {};
    std::string_view rest = message.substr(at + 7);
    if (rest.empty()) return {};
    const char quote = rest.front();
    if (quote != '\'' && quote != '`') return {};
    std::string name;
    // A name in backquotes may be qualified: the column is the last part.
    while (!rest.empty() && rest.front() == quote) {
        const size_t end = rest.find(quote, 1);
        if (end == std::string_view::npos) return {};
        name = std::string(rest.substr(1, end - 1));
        rest.remove_prefix(end + 1);
        if (quote != '`' || rest.empty() || rest.front() != '.') break;
        rest.remove_prefix(1);
    }
    return name;
}

// A value as the user reads it in a notice: text quoted, bytes in hex, a long one cut.
std::string shownValue(const TField& f, const std::optional<std::string>& v) {
    if (!v) return "NULL";
    constexpr size_t kMost = 60;
    if (f.IsBinary()) {
        static const char digits[] = "0123456789ABCDEF";
        std::string hex = "0x";
        for (size_t i = 0; i < v->size() && i < kMost / 2; ++i)
            hex += digits[static_cast<unsigned char>((*v)[i]) >> 4], hex += digits[static_cast<unsigned char>((*v)[i]) & 15];
        return v->size() > kMost / 2 ? hex + "\u2026" : hex;
    }
    return "'" + shortenedText(*v, kMost) + "'";
}

}  // namespace

void TDbDataSet::InternalSaved(bool inserting, const TRowValues& row) {
    const Saved saved = std::exchange(saved_, {});
    if (!saved.made) return;
    TDbConnection& conn = checkConnection();
    // Read before anything else runs on the link: the next statement replaces them.
    std::vector<TDbPhysMySQLConnection::Warning> warnings;
    if (saved.warnings > 0) warnings = conn.runOnServer(&changeCommand_, [&] { return conn.phys().warnings(); });
    // Only what names a column of the row is of the value saved; the rest (a note on the binary
    // log, a comparison of the read-back) goes to the log.
    std::vector<std::pair<TDbPhysMySQLConnection::Warning, const TField*>> told;
    std::vector<bool> doubtful(FieldCount(), false);
    for (const auto& w : warnings) {
        const std::string column = columnNamedIn(w.message);
        const auto f = std::find_if(Fields().begin(), Fields().end(), [&](const auto& f) {
            return !column.empty() && !f->ReadOnly() && sameText(f->Desc().OriginColumn, column);
        });
        if (f == Fields().end()) {
            dbLog(logcat::query, TDbLogLevel::Debug,
                  [&] { return "save [" + Name() + "]: " + w.level + " " + std::to_string(w.code) + ": " + w.message; });
            continue;
        }
        told.emplace_back(w, f->get());
        doubtful[(*f)->Index()] = true;
    }
    std::optional<TRowValues> stored;
    bool lost = false;
    if (options_.UpdateOptions.RefreshMode() != TDbRefreshMode::rmManual) {
        TDbUpdateSqlGenerator gen(Fields(), options_.UpdateOptions, Name());
        stored = readBack(gen, row, saved.columns, inserting, &doubtful);
        // By its key the row is always found, unless someone changed the key meanwhile.
        lost = !stored && gen.Locator().byKey();
        if (!stored && !lost)
            dbLog(logcat::query, TDbLogLevel::Warning,
                  [&] { return "save [" + Name() + "]: the saved row could not be singled out to be read back"; });
    }
    if (stored) showStored(*stored);
    if (!told.empty()) {
        std::string lines;
        for (const auto& [w, f] : told) {
            lines += (lines.empty() ? "Column " : "\nColumn ") + f->FieldName() + " ";
            if (stored) lines += "now holds " + shownValue(*f, (*stored)[f->Index()]) + " ";
            lines += "(" + w.level + " " + std::to_string(w.code) + ": " + w.message + ")";
        }
        const std::string text = dbQuestionText(DbError::SavedChanged, {Name(), lines});
        dbLog(logcat::query, TDbLogLevel::Warning, [&] { return "save [" + Name() + "]: " + text; });
        if (const TDbNoticeHook& tell = conn.Manager().NoticeHook()) tell(text);
    }
    if (lost) raiseDbError(DbError::NotReadBack, {Name()});
}

void TDbDataSet::InternalDelete(const TRowValues& original) {
    TDbUpdateSqlGenerator gen(Fields(), options_.UpdateOptions, Name());
    TRowValues base = original;
    goOnlineFor(gen);
    if (inDoubt_.count(currentRowId())) {
        if (const auto made = settleCurrent(gen)) {
            if (made->kind == ChangeKind::Delete) return;
            // An update in doubt was made: the row to delete is the changed one.
            rebaseCurrent(made->stored, made->sent);
            base = made->stored;
        }
    }
    const TDbUpdateCommand cmd = gen.Delete(base);
    ChangeInDoubt change{ChangeKind::Delete, base, {}, {}};
    if (!gen.Locator().byKey()) checkAlike(gen, change);
    checkCount("Delete", sendChange(std::move(change), cmd));
}

void TDbDataSet::InternalCancel() {
    // A new row given up takes its doubt with it; a changed row's stays with the row.
    if (State() == TDataSetState::dsInsert) inDoubt_.erase(currentRowId());
}

int TDbDataSet::ApplyUpdates(int) {
    if (!Active()) raiseDataSetError(Name(), DataSetError::Closed);
    BusyScope busy(*this, TDbBusyWork::ApplyUpdates);
    if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) {
        // Modified is asked only after UpdateRecord, so a change that call makes to the row is
        // posted and not cancelled.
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

// The handler captures this and calls Close, which must not run while sql_ and the rest of the
// query are being destroyed.
TDbQuery::~TDbQuery() { sql_.OnChange = nullptr; }

void TDbQuery::Open(const std::string& ASQL) {
    // Needed even though a text change closes the query: when ASQL equals the present single line,
    // setText is skipped and OnChange does not fire.
    Close();
    if (!(sql_.Count() == 1 && sql_[0] == ASQL)) sql_.setText(ASQL);
    Open();
}

void TDbQuery::ExecSQL() {
    // Ends an open result first, since ExecuteCommand runs on the same connection and does not
    // close the query itself.
    Close();
    ExecuteCommand();
}

}  // namespace dbaccess
