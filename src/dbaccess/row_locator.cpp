#include "row_locator.h"

#include <algorithm>

#include "ascii_text.h"
#include "errors.h"
#include "sha256.h"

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

// A character set name as the client library gives it, safe to write into the statement.
bool plainName(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

constexpr size_t kLargestSentBack = 1024;

bool textColumn(const TField& f) { return f.IsText() && !f.CharacterSet().empty() && f.CharacterSet() != "binary"; }

}  // namespace

std::string quoteIdentifier(std::string_view name) {
    std::string out = "`";
    for (char c : name) {
        if (c == '`') out += '`';
        out += c;
    }
    return out + "`";
}

TRowLocator::TRowLocator(const std::vector<std::unique_ptr<TField>>& fields, const TDbUpdateOptions& options,
                         std::string dataSetName)
    : fields_(fields), options_(options), dataSetName_(std::move(dataSetName)) {}

bool TRowLocator::writable(const TField& f) const {
    if (f.ReadOnly()) return false;
    for (const auto& first : fields_)
        if (!first->ReadOnly()) return f.Desc().OriginTable == first->Desc().OriginTable;
    return false;
}

std::vector<const TField*> TRowLocator::keyFields() const {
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

std::vector<const TField*> TRowLocator::locateFields(const std::vector<bool>* changed) const {
    std::vector<const TField*> out = keyFields();
    const TDbUpdateMode mode = options_.UpdateMode();
    const bool noKey = out.empty();
    for (const auto& f : fields_) {
        if (!writable(*f) || std::find(out.begin(), out.end(), f.get()) != out.end()) continue;
        if (noKey || mode == TDbUpdateMode::upWhereAll ||
            (mode == TDbUpdateMode::upWhereChanged && changed && (*changed)[f->Index()]))
            out.push_back(f.get());
    }
    if (out.empty()) raiseDbError(DbError::NoKeyToLocate, {dataSetName_});
    return out;
}

void TRowLocator::addKey(TRowCondition& c, const TField& f, const std::optional<std::string>& v) const {
    if (!c.SQL.empty()) c.SQL += " AND ";
    c.SQL += quoteIdentifier(f.Desc().OriginColumn);
    if (!v) {
        c.SQL += " IS NULL";
        return;
    }
    c.SQL += " = ?";
    c.Params.push_back(v);
}

// The column's value as the server sends it, compared as bytes with the bytes it sent: text in the
// connection's character set (where collations ignore case and trailing blanks), numbers, dates,
// FLOAT, BIT and blobs in the form they were read (a FLOAT compared as a number would be the
// rounded text against the stored single, and never match).
bool TRowLocator::addExact(TRowCondition& c, const TField& f, const std::optional<std::string>& v) const {
    if (!v) {
        addKey(c, f, v);
        return true;
    }
    const std::string column = quoteIdentifier(f.Desc().OriginColumn);
    const std::string_view sep = c.SQL.empty() ? "" : " AND ";
    std::string exact;
    if (textColumn(f)) {
        const std::string cs = lowerText(f.CharacterSet());
        // Bytes the server did not send in this character set (a session that reads another one)
        // are no text of it: CONVERT below could never give them back.
        const bool utf8 = cs == "utf8mb4" || cs == "utf8mb3" || cs == "utf8";
        if (!plainName(cs) || (utf8 && !validUtf8(*v))) return false;
        exact = "CAST(CONVERT(" + column + " USING " + cs + ") AS BINARY)";
    } else {
        exact = "CAST(" + column + " AS BINARY)";
    }
    // A large value is not sent back whole (it could pass the server's packet limit): its digest
    // finds it, and no other value has that digest.
    if (v->size() > kLargestSentBack) {
        c.SQL += std::string(sep) + "SHA2(" + exact + ", 256) = ?";
        c.Params.push_back(sha256Hex(*v));
    } else {
        c.SQL += std::string(sep) + exact + " = ?";
        c.Params.push_back(v);
    }
    return true;
}

namespace {

// The type a typed number, time or fixed binary is cast to, so that it compares with the column as
// the server would store it (a BINARY(8) pads with zero bytes); empty where the server's own
// comparison already does (YEAR), where a BIT is compared as a number (addStored), or where only
// the bytes say it (text, blobs).
std::string castTarget(const TField& f) {
    const TDbColumnDesc& d = f.Desc();
    if (d.Bit || d.Year) return {};
    switch (d.DataType) {
        case TFieldType::ftBytes:
            return d.Size > 0 && d.Size <= 255 ? "BINARY(" + std::to_string(d.Size) + ")" : std::string();
        case TFieldType::ftShortint: case TFieldType::ftByte: case TFieldType::ftSmallint: case TFieldType::ftWord:
        case TFieldType::ftInteger: case TFieldType::ftLongWord: case TFieldType::ftLargeint:
            return d.Unsigned ? "UNSIGNED" : "SIGNED";
        case TFieldType::ftSingle: return "FLOAT";
        case TFieldType::ftFloat: return "DOUBLE";
        case TFieldType::ftFMTBcd:
            return "DECIMAL(" + std::to_string(std::clamp(d.Precision, 1, 65)) + "," +
                   std::to_string(std::clamp(d.Scale, 0, 38)) + ")";
        case TFieldType::ftDate: return "DATE";
        case TFieldType::ftTime: return "TIME(" + std::to_string(std::clamp(d.Scale, 0, 6)) + ")";
        case TFieldType::ftDateTime: case TFieldType::ftTimeStamp:
            return "DATETIME(" + std::to_string(std::clamp(d.Scale, 0, 6)) + ")";
        default: return {};
    }
}

bool comparedByValue(const TField& f) { return !castTarget(f).empty() || f.Desc().Year || f.Desc().Bit; }

}  // namespace

bool TRowLocator::addStored(TRowCondition& c, const TField& f, const std::optional<std::string>& v) const {
    if (!v || !comparedByValue(f)) return addExact(c, f, v);
    const std::string target = castTarget(f);
    if (!c.SQL.empty()) c.SQL += " AND ";
    // A BIT's bytes are a number, right-aligned in the column: 0x02 is a stored BIT(64) 2.
    const std::string typed = f.Desc().Bit ? "CAST(CONV(HEX(?), 16, 10) AS UNSIGNED)"
                              : target.empty() ? "?" : "CAST(? AS " + target + ")";
    c.SQL += quoteIdentifier(f.Desc().OriginColumn) + " <=> " + typed;
    c.Params.push_back(v);
    return true;
}

bool TRowLocator::addChanged(TRowCondition& c, const TField& f, const std::optional<std::string>& v, TValueMatch how,
                             const std::vector<bool>* doubtful) const {
    const bool warned = doubtful && f.Index() < doubtful->size() && (*doubtful)[f.Index()];
    switch (how) {
        case TValueMatch::AsStored: break;
        case TValueMatch::ByCollation:
            // A text the server warned about may hold characters the column's cannot: no collation
            // compares those, and the server would refuse the statement.
            if (!v || !textColumn(f) || warned) break;
            c.SQL += (c.SQL.empty() ? "" : " AND ") + quoteIdentifier(f.Desc().OriginColumn) + " <=> ?";
            c.Params.push_back(v);
            return true;
        case TValueMatch::ByValueOnly:
            if (warned || (v && !comparedByValue(f))) return true;
            break;
    }
    return addStored(c, f, v);
}

std::string TRowLocator::StoredForm(const TField& f) const {
    const std::string column = quoteIdentifier(f.Desc().OriginColumn);
    // Numbers by value: a FLOAT or DOUBLE is printed shorter than it is stored, so two rows that
    // read alike may hold different values. Anything else by the bytes stored.
    return comparedByValue(f) ? column : "CAST(" + column + " AS BINARY)";
}

std::string TRowLocator::SentForm(const TField& f) const {
    const std::string column = quoteIdentifier(f.Desc().OriginColumn);
    return textColumn(f) ? column : "CAST(" + column + " AS BINARY)";
}

// Without a key the rest must single the row out: the first column left out is named if it does not.
void TRowLocator::leaveOut(TRowCondition& c, const TField& f) const {
    if (c.LeftOut.empty()) c.LeftOut = {dataSetName_, f.FieldName(), f.CharacterSet()};
}

TRowCondition TRowLocator::Where(const TRowValues& row, const std::vector<bool>* changed) const {
    const std::vector<const TField*> key = keyFields();
    TRowCondition c;
    for (const TField* f : locateFields(changed)) {
        // A column the server sets at every update says nothing of which row it was.
        if (key.empty() && !locates(*f)) continue;
        if (std::find(key.begin(), key.end(), f) != key.end()) addKey(c, *f, row[f->Index()]);
        // With a key the row is found whatever else is left out.
        else if (!addExact(c, *f, row[f->Index()]) && key.empty()) leaveOut(c, *f);
    }
    if (c.SQL.empty()) raiseDbError(DbError::RowNotFoundAgain, c.LeftOut);
    return c;
}

TRowCondition TRowLocator::WhereChangedTo(const TRowValues& row, const std::vector<bool>& changed, TValueMatch how,
                                          const std::vector<bool>* doubtful) const {
    const std::vector<const TField*> key = keyFields();
    TRowCondition c;
    if (key.empty()) {
        for (const auto& f : fields_) {
            if (!locates(*f)) continue;
            const auto& v = row[f->Index()];
            const bool compared = changed[f->Index()] ? addChanged(c, *f, v, how, doubtful) : addExact(c, *f, v);
            if (!compared) leaveOut(c, *f);
        }
        if (c.SQL.empty()) raiseDbError(DbError::RowNotFoundAgain, c.LeftOut);
        return c;
    }
    // A key as typed is compared as stored too (a FLOAT key holds the single nearest to it).
    for (const TField* f : key)
        if (!changed[f->Index()] || !addStored(c, *f, row[f->Index()])) addKey(c, *f, row[f->Index()]);
    // A new value that cannot be compared is left out: the key finds the row.
    for (const auto& f : fields_)
        if (writable(*f) && changed[f->Index()] && std::find(key.begin(), key.end(), f.get()) == key.end())
            addStored(c, *f, row[f->Index()]);
    return c;
}

std::optional<TRowCondition> TRowLocator::WhereGiven(const TRowValues& row, const std::vector<bool>& given,
                                                     TValueMatch how, const std::vector<bool>* doubtful) const {
    TRowCondition c;
    const std::vector<const TField*> key = keyFields();
    if (!key.empty()) {
        for (const TField* f : key) {
            // A key the server filled by other means than the insert id cannot be asked for.
            if (!row[f->Index()]) return std::nullopt;
            addKey(c, *f, row[f->Index()]);
        }
        return c;
    }
    for (const auto& f : fields_)
        if (locates(*f) && given[f->Index()] && !addChanged(c, *f, row[f->Index()], how, doubtful)) return std::nullopt;
    if (c.SQL.empty()) return std::nullopt;
    return c;
}

std::optional<TRowCondition> TRowLocator::WhereKey(const TRowValues& row, const std::vector<bool>& typed) const {
    const std::vector<const TField*> key = keyFields();
    if (key.empty()) return std::nullopt;
    TRowCondition c;
    for (const TField* f : key) {
        const auto& v = row[f->Index()];
        if (!v) return std::nullopt;
        // The key's own comparison finds a key as read, and a typed text by its collation as the
        // unique index does; a typed number or time is compared as the server stored it.
        if (!(typed[f->Index()] && comparedByValue(*f) && addStored(c, *f, v))) addKey(c, *f, v);
    }
    return c;
}

}  // namespace dbaccess
