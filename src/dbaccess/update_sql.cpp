/*
 * Builds each statement as SQL text with a "?" per value, beside a parameter list that must keep
 * the same left-to-right order. The locator decides which fields are writable and supplies the row
 * conditions, which the methods here wrap into changing, reading or counting statements; nothing
 * is sent from here. After a save, Refresh takes a condition by key or by values, narrows it
 * through Alone where another row might match, and has ReadBack turn it into a SELECT.
 */
#include "update_sql.h"

#include "errors.h"

namespace dbaccess {

// `fields` and `options` are kept by reference and must outlive the generator. The locator is
// given the name before it is moved into dataSetName_, which relies on locator_ being declared
// first.
TDbUpdateSqlGenerator::TDbUpdateSqlGenerator(const std::vector<std::unique_ptr<TField>>& fields,
                                             const TDbUpdateOptions& options, std::string dataSetName)
    : fields_(fields), locator_(fields, options, dataSetName), options_(options), dataSetName_(std::move(dataSetName)) {}

// The first field that is not read-only names the table for the whole data set; with none, there
// is nothing to write to and the call raises.
std::string TDbUpdateSqlGenerator::UpdateTable() const {
    for (const auto& f : fields_) {
        const TDbColumnDesc& d = f->Desc();
        if (d.ReadOnly) continue;
        return d.Database.empty() ? quoteIdentifier(d.OriginTable)
                                  : quoteIdentifier(d.Database) + "." + quoteIdentifier(d.OriginTable);
    }
    raiseDbError(DbError::NoKeyToLocate, {dataSetName_});
}

// Call it once the SET parameters are in place, since the WHERE markers follow them in the text. A
// null `changed` means that no column was changed, as for a delete.
void TDbUpdateSqlGenerator::addWhere(TDbUpdateCommand& cmd, const TRowValues& original,
                                     const std::vector<bool>* changed) const {
    TRowCondition where = locator_.Where(original, changed);
    cmd.SQL += " WHERE " + where.SQL + locator_.Limit();
    cmd.Params.insert(cmd.Params.end(), where.Params.begin(), where.Params.end());
    // Moved last, after its text and parameters have been copied into the command.
    if (!where.LeftOut.empty()) cmd.SingleOut = std::move(where);
}

std::optional<TDbUpdateCommand> TDbUpdateSqlGenerator::Update(const TRowValues& original, const TRowValues& row,
                                                              const std::vector<bool>& changed) const {
    TDbUpdateCommand cmd;
    std::string set;
    for (const auto& f : fields_) {
        if (!locator_.writable(*f)) continue;
        if (options_.UpdateChangedFields() && !changed[f->Index()]) continue;
        if (!set.empty()) set += ", ";
        set += quoteIdentifier(f->Desc().OriginColumn) + " = ?";
        cmd.Params.push_back(row[f->Index()]);
    }
    // Leaves before UpdateTable and the locator are asked, so a row with nothing to write cannot
    // raise there.
    if (set.empty()) return std::nullopt;
    cmd.SQL = "UPDATE " + UpdateTable() + " SET " + set;
    addWhere(cmd, original, &changed);
    return cmd;
}

TDbUpdateCommand TDbUpdateSqlGenerator::Insert(const TRowValues& row, const std::vector<bool>& changed) const {
    TDbUpdateCommand cmd;
    std::string names, marks;
    for (const auto& f : fields_) {
        if (!locator_.writable(*f)) continue;
        // Only the columns the user gave a value; the server fills the others.
        if (options_.UpdateChangedFields() ? !changed[f->Index()] : (!row[f->Index()] && f->AutoInc())) continue;
        if (!names.empty()) names += ", ", marks += ", ";
        names += quoteIdentifier(f->Desc().OriginColumn);
        marks += "?";
        cmd.Params.push_back(row[f->Index()]);
    }
    // With no column named this becomes "INSERT INTO t () VALUES ()", which MySQL takes as a row
    // of defaults.
    cmd.SQL = "INSERT INTO " + UpdateTable() + " (" + names + ") VALUES (" + marks + ")";
    return cmd;
}

// ReadBack and Census both build their column lists from this order. The pointers belong to
// `fields_`.
std::vector<const TField*> TDbUpdateSqlGenerator::RefreshFields() const {
    std::vector<const TField*> out;
    for (const auto& f : fields_)
        if (locator_.writable(*f)) out.push_back(f.get());
    return out;
}

std::optional<TDbUpdateCommand> TDbUpdateSqlGenerator::Refresh(const TRowValues& row, const std::vector<bool>& given,
                                                               bool inserted, TValueMatch how,
                                                               const std::vector<bool>* doubtful) const {
    if (locator_.byKey()) {
        // No condition from the key means no read-back at all; values are not tried instead.
        const auto key = locator_.WhereKey(row, given);
        return key ? std::optional(ReadBack(*key)) : std::nullopt;
    }
    std::optional<TRowCondition> where = inserted ? locator_.WhereGiven(row, given, how, doubtful)
                                                  : std::optional(locator_.WhereChangedTo(row, given, how, doubtful));
    if (!where) return std::nullopt;
    // The values may match another row too (a new row's an older one, a changed column left out
    // its twin): the row is read back only where they match it alone. A changed row compared as
    // stored in every column is itself, or a twin that is the same in all of them.
    return ReadBack(!inserted && how == TValueMatch::AsStored ? *where : Alone(*where));
}

TDbUpdateCommand TDbUpdateSqlGenerator::Count(const TRowCondition& where) const {
    return {"SELECT COUNT(*) FROM " + UpdateTable() + " WHERE " + where.SQL, where.Params, std::nullopt};
}

// The comparison uses <=> because NULL <=> NULL is 1, where = would give NULL for a column whose
// MIN and MAX are both NULL.
TDbUpdateCommand TDbUpdateSqlGenerator::Census(const TRowCondition& where, const std::optional<TRowCondition>& also) const {
    std::string same;
    for (const TField* f : RefreshFields()) {
        const std::string v = locator_.StoredForm(*f);
        same += (same.empty() ? "" : " AND ") + ("MIN(" + v + ") <=> MAX(" + v + ")");
    }
    const std::string table = UpdateTable();
    TDbUpdateCommand cmd{"SELECT COUNT(*), " + same + ", " +
                             (also ? "(SELECT COUNT(*) FROM " + table + " WHERE " + also->SQL + ")" : std::string("0")) +
                             " FROM " + table + " WHERE " + where.SQL,
                         also ? also->Params : std::vector<std::optional<std::string>>{}, std::nullopt};
    // The subquery for `also` stands in the select list, ahead of the outer WHERE, so its
    // parameters go first: with two markers in `also` and three in `where`, values 1 and 2 are for
    // `also`, 3 to 5 for `where`.
    cmd.Params.insert(cmd.Params.end(), where.Params.begin(), where.Params.end());
    return cmd;
}

TDbUpdateCommand TDbUpdateSqlGenerator::Counts(const std::vector<TRowCondition>& wheres) const {
    TDbUpdateCommand cmd;
    const std::string table = UpdateTable();
    for (const TRowCondition& w : wheres) {
        cmd.SQL += (cmd.SQL.empty() ? "SELECT " : ", ") + ("(SELECT COUNT(*) FROM " + table + " WHERE " + w.SQL + ")");
        cmd.Params.insert(cmd.Params.end(), w.Params.begin(), w.Params.end());
    }
    return cmd;
}

TRowCondition TDbUpdateSqlGenerator::Alone(TRowCondition where) const {
    // Built before `where` is extended, so that the subquery holds the plain condition. "a = ?"
    // with 5 becomes "a = ? AND (SELECT COUNT(*) FROM t WHERE a = ?) = 1" with 5, 5.
    const TDbUpdateCommand count = Count(where);
    where.SQL += " AND (" + count.SQL + ") = 1";
    where.Params.insert(where.Params.end(), count.Params.begin(), count.Params.end());
    return where;
}

// LIMIT 1 settles for one row when twins match; a caller that needs a sole match passes the
// condition through Alone first.
TDbUpdateCommand TDbUpdateSqlGenerator::ReadBack(const TRowCondition& where) const {
    std::string columns;
    for (const TField* f : RefreshFields()) columns += (columns.empty() ? "" : ", ") + locator_.SentForm(*f);
    return {"SELECT " + columns + " FROM " + UpdateTable() + " WHERE " + where.SQL + " LIMIT 1", where.Params, std::nullopt};
}

TDbUpdateCommand TDbUpdateSqlGenerator::Delete(const TRowValues& original) const {
    TDbUpdateCommand cmd;
    cmd.SQL = "DELETE FROM " + UpdateTable();
    addWhere(cmd, original, nullptr);
    return cmd;
}

}  // namespace dbaccess
