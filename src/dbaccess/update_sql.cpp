#include "update_sql.h"

#include "errors.h"

namespace dbaccess {

TDbUpdateSqlGenerator::TDbUpdateSqlGenerator(const std::vector<std::unique_ptr<TField>>& fields,
                                             const TDbUpdateOptions& options, std::string dataSetName)
    : fields_(fields), locator_(fields, options, dataSetName), options_(options), dataSetName_(std::move(dataSetName)) {}

std::string TDbUpdateSqlGenerator::UpdateTable() const {
    for (const auto& f : fields_) {
        const TDbColumnDesc& d = f->Desc();
        if (d.ReadOnly) continue;
        return d.Database.empty() ? quoteIdentifier(d.OriginTable)
                                  : quoteIdentifier(d.Database) + "." + quoteIdentifier(d.OriginTable);
    }
    raiseDbError(DbError::NoKeyToLocate, {dataSetName_});
}

void TDbUpdateSqlGenerator::addWhere(TDbUpdateCommand& cmd, const TRowValues& original,
                                     const std::vector<bool>* changed) const {
    TRowCondition where = locator_.Where(original, changed);
    cmd.SQL += " WHERE " + where.SQL + locator_.Limit();
    cmd.Params.insert(cmd.Params.end(), where.Params.begin(), where.Params.end());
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
    cmd.SQL = "INSERT INTO " + UpdateTable() + " (" + names + ") VALUES (" + marks + ")";
    return cmd;
}

std::vector<const TField*> TDbUpdateSqlGenerator::RefreshFields() const {
    std::vector<const TField*> out;
    for (const auto& f : fields_)
        if (locator_.writable(*f)) out.push_back(f.get());
    return out;
}

std::optional<TDbUpdateCommand> TDbUpdateSqlGenerator::Refresh(const TRowValues& row,
                                                               const std::vector<bool>& changed) const {
    const auto where = locator_.WhereGiven(row, changed);
    if (!where) return std::nullopt;
    std::string columns;
    for (const TField* f : RefreshFields()) {
        if (!columns.empty()) columns += ", ";
        columns += quoteIdentifier(f->Desc().OriginColumn);
    }
    TDbUpdateCommand cmd;
    const std::string table = UpdateTable();
    cmd.SQL = "SELECT " + columns + " FROM " + table + " WHERE " + where->SQL;
    cmd.Params = where->Params;
    // Without a key the given values may match an older row too: the row is read back only
    // when they match it alone.
    if (!locator_.byKey()) {
        const TDbUpdateCommand count = Count(*where);
        cmd.SQL += " AND (" + count.SQL + ") = 1";
        cmd.Params.insert(cmd.Params.end(), count.Params.begin(), count.Params.end());
    }
    cmd.SQL += " LIMIT 1";
    return cmd;
}

TDbUpdateCommand TDbUpdateSqlGenerator::Count(const TRowCondition& where) const {
    return {"SELECT COUNT(*) FROM " + UpdateTable() + " WHERE " + where.SQL, where.Params, std::nullopt};
}

TDbUpdateCommand TDbUpdateSqlGenerator::Delete(const TRowValues& original) const {
    TDbUpdateCommand cmd;
    cmd.SQL = "DELETE FROM " + UpdateTable();
    addWhere(cmd, original, nullptr);
    return cmd;
}

}  // namespace dbaccess
