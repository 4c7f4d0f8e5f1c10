#include "update_sql.h"

#include <algorithm>

#include "ascii_text.h"
#include "errors.h"

namespace dbaccess {

namespace {

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or values past U+10FFFF.
bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (b < 0x80) n = 0;
        else if (b >= 0xC2 && b <= 0xDF) n = 1;
        else if (b >= 0xE0 && b <= 0xEF) n = 2, low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
        else if (b >= 0xF0 && b <= 0xF4) n = 3, low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
        else return false;
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
        }
        i += n + 1;
    }
    return true;
}

// A column whose value as read finds its row again when sent back as text. Large objects are
// left out for their size; FLOAT because its text is rounded from the single it stores; BIT
// because the server compares a text with it as a number, not as its bytes.
bool comparableColumn(const TField& f) {
    return !f.IsBlob() && !f.Desc().Bit && f.DataType() != TFieldType::ftSingle;
}

// A text that is not valid in the connection's character set (a session that reads another one)
// cannot be sent back in it: the server refuses to compare it with the column.
bool sendableValue(const TField& f, const std::optional<std::string>& v) {
    if (!v || !f.IsText()) return true;
    const std::string cs = lowerText(f.CharacterSet());
    if (cs == "utf8mb4" || cs == "utf8mb3" || cs == "utf8") return validUtf8(*v);
    return true;
}

}  // namespace

std::string quoteIdentifier(std::string_view name) {
    std::string out = "`";
    for (char c : name) {
        if (c == '`') out += '`';
        out += c;
    }
    return out + "`";
}

TDbUpdateSqlGenerator::TDbUpdateSqlGenerator(const std::vector<std::unique_ptr<TField>>& fields,
                                             const TDbUpdateOptions& options, std::string dataSetName)
    : fields_(fields), options_(options), dataSetName_(std::move(dataSetName)) {}

std::string TDbUpdateSqlGenerator::UpdateTable() const {
    for (const auto& f : fields_) {
        const TDbColumnDesc& d = f->Desc();
        if (d.ReadOnly) continue;
        return d.Database.empty() ? quoteIdentifier(d.OriginTable)
                                  : quoteIdentifier(d.Database) + "." + quoteIdentifier(d.OriginTable);
    }
    raiseDbError(DbError::NoKeyToLocate, {dataSetName_});
}

bool TDbUpdateSqlGenerator::writable(const TField& f) const {
    if (f.ReadOnly()) return false;
    // Only columns of the update table are written.
    for (const auto& first : fields_)
        if (!first->ReadOnly()) return f.Desc().OriginTable == first->Desc().OriginTable;
    return false;
}

// The key: KeyFields when given, else the server's primary key.
std::vector<const TField*> TDbUpdateSqlGenerator::keyFields() const {
    std::vector<const TField*> out;
    const std::string keyList = options_.KeyFields();
    auto inKeyList = [&](const TField& f) {
        std::string_view rest = keyList;
        while (!rest.empty()) {
            const size_t sep = rest.find_first_of(";,");
            if (sameText(trimText(rest.substr(0, sep)), f.FieldName())) return true;
            if (sep == std::string_view::npos) break;
            rest.remove_prefix(sep + 1);
        }
        return false;
    };
    for (const auto& f : fields_)
        if (writable(*f) && (keyList.empty() ? f->IsKey() : inKeyList(*f))) out.push_back(f.get());
    return out;
}

// The columns that find the row: the key, or, with no key, every column that can be compared;
// plus, by UpdateMode, all or the changed columns.
std::vector<const TField*> TDbUpdateSqlGenerator::locateFields(const std::vector<bool>* changed) const {
    std::vector<const TField*> out = keyFields();
    const TDbUpdateMode mode = options_.UpdateMode();
    const bool noKey = out.empty();
    for (const auto& f : fields_) {
        if (!writable(*f) || !comparableColumn(*f)) continue;
        if (std::find(out.begin(), out.end(), f.get()) != out.end()) continue;
        const bool add = noKey || mode == TDbUpdateMode::upWhereAll ||
                         (mode == TDbUpdateMode::upWhereChanged && changed && (*changed)[f->Index()]);
        if (add) out.push_back(f.get());
    }
    if (out.empty()) raiseDbError(DbError::NoKeyToLocate, {dataSetName_});
    return out;
}

void TDbUpdateSqlGenerator::addWhere(TDbUpdateCommand& cmd, const TRowValues& original,
                                     const std::vector<bool>* changed) const {
    const std::vector<const TField*> key = keyFields();
    std::string where;
    for (const TField* f : locateFields(changed)) {
        const auto& v = original[f->Index()];
        if (!sendableValue(*f, v) && std::find(key.begin(), key.end(), f) == key.end()) continue;
        if (!where.empty()) where += " AND ";
        where += quoteIdentifier(f->Desc().OriginColumn);
        if (!v) {
            where += " IS NULL";
        } else {
            where += " = ?";
            cmd.Params.push_back(v);
        }
    }
    if (where.empty()) raiseDbError(DbError::NoKeyToLocate, {dataSetName_});
    cmd.SQL += " WHERE " + where;
    // Rows that agree in every compared column cannot be told apart: changing one of them is what
    // the user asked for, not changing all.
    if (key.empty()) cmd.SQL += " LIMIT 1";
}

std::optional<TDbUpdateCommand> TDbUpdateSqlGenerator::Update(const TRowValues& original, const TRowValues& row,
                                                              const std::vector<bool>& changed) const {
    TDbUpdateCommand cmd;
    std::string set;
    for (const auto& f : fields_) {
        if (!writable(*f)) continue;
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
        if (!writable(*f)) continue;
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
        if (writable(*f)) out.push_back(f.get());
    return out;
}

std::optional<TDbUpdateCommand> TDbUpdateSqlGenerator::Refresh(const TRowValues& row,
                                                               const std::vector<bool>& changed) const {
    TDbUpdateCommand cmd;
    std::string where;
    const auto addCondition = [&](const TField& f, const std::optional<std::string>& v) {
        if (!where.empty()) where += " AND ";
        where += quoteIdentifier(f.Desc().OriginColumn) + " <=> ?";
        cmd.Params.push_back(v);
    };
    const std::vector<const TField*> key = keyFields();
    if (!key.empty()) {
        for (const TField* f : key) {
            const std::optional<std::string>& v = row[f->Index()];
            // A key the server filled by other means than the insert id cannot be asked for.
            if (!v) return std::nullopt;
            addCondition(*f, v);
        }
    } else {
        for (const TField* f : RefreshFields())
            if (changed[f->Index()] && comparableColumn(*f) && sendableValue(*f, row[f->Index()]))
                addCondition(*f, row[f->Index()]);
        if (where.empty()) return std::nullopt;
    }
    std::string columns;
    for (const TField* f : RefreshFields()) {
        if (!columns.empty()) columns += ", ";
        columns += quoteIdentifier(f->Desc().OriginColumn);
    }
    cmd.SQL = "SELECT " + columns + " FROM " + UpdateTable() + " WHERE " + where + " LIMIT 1";
    return cmd;
}

TDbUpdateCommand TDbUpdateSqlGenerator::Delete(const TRowValues& original) const {
    TDbUpdateCommand cmd;
    cmd.SQL = "DELETE FROM " + UpdateTable();
    addWhere(cmd, original, nullptr);
    return cmd;
}

}  // namespace dbaccess
