// Fuzz target of the change statements (src/dbaccess/update_sql, row_locator) and the field value
// checks (field): fuzzed columns (type, character set, key, name) and a fuzzed row as the server might
// send it, fuzzed text typed into some of its fields, then the UPDATE and the DELETE of that row.
//
// The oracle needs no server: the WHERE clause is parsed and evaluated against the row it was made
// from, with each comparison as the server makes it (a plain "=" by the column's collation, which takes
// case and trailing blanks as equal and compares numbers as numbers; a comparison of the bytes as
// bytes). It must match the row; without a key, it must match no neighbour (the row with one column
// changed by a byte, a letter's case, a trailing blank or NULL), since LIMIT 1 would then pick either.
// A text not valid in the connection's character set is left out (without a key the data set then
// asks the server that the rest matches one row), and a refusal (403) must have that reason alone.
// A value a field takes is in the form the server shows: typed again, it stays as it is.
// The condition that settles a change in doubt and reads a changed row back is evaluated against the
// row as a server stores it, in its own form (typed "2" into a DECIMAL is "2.00", a FLOAT the nearest
// single): it must find that row, and without a key no neighbour of it that differs in value.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dataset.h"
#include "errors.h"
#include "oracle.h"
#include "update_sql.h"

using namespace dbaccess;
using fuzz::require;

namespace {

// A data set over one row of fuzzed columns, held in memory.
class OneRow : public TDataSet {
public:
    std::vector<TDbColumnDesc> columns;
    TRowValues row;

protected:
    void InternalOpen() override { setColumns(columns); }
    void InternalClose() override {}
    size_t InternalFetch(TRowStore& store, size_t) override {
        setFetchComplete(true);
        TRowStore::ChunkBuilder chunk(store);
        std::vector<const char*> cells;
        std::vector<unsigned long> lengths;
        for (const auto& v : row) {
            cells.push_back(v ? v->data() : nullptr);
            lengths.push_back(v ? static_cast<unsigned long>(v->size()) : 0);
        }
        chunk.addRow(cells.data(), lengths.data(), cells.size());
        chunk.commit();
        return 1;
    }
    size_t RowsetSize() const override { return 1; }
    void InternalPost(bool, const TRowValues&, TRowValues&, const std::vector<bool>&) override {}
    void InternalDelete(const TRowValues&) override {}
};

struct Kind {
    TFieldType type;
    const char* characterSet;
    bool bit = false;
};
constexpr Kind kKinds[] = {
    {TFieldType::ftString, "utf8mb4"}, {TFieldType::ftString, "latin1"}, {TFieldType::ftMemo, "utf8mb4"},
    {TFieldType::ftVarBytes, "binary"}, {TFieldType::ftBlob, "binary"}, {TFieldType::ftInteger, ""},
    {TFieldType::ftLargeint, ""},       {TFieldType::ftSingle, ""},     {TFieldType::ftFloat, ""},
    {TFieldType::ftFMTBcd, ""},         {TFieldType::ftDate, ""},       {TFieldType::ftDateTime, ""},
    {TFieldType::ftTime, ""},           {TFieldType::ftBytes, "binary", true},
};

// One comparison of the WHERE clause: the column, how it is compared, and its parameter (if any).
struct Condition {
    std::string column;
    enum { IsNull, Collated, Bytes, Stored, BitNumber } how;
    std::optional<std::string> param;
};

// A reader of the statement text as the generator writes it; any other form is a failed property.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}
    bool take(std::string_view word) {
        if (s_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    void expect(std::string_view word) { require(take(word), "the statement has the generator's form"); }
    std::string identifier() {
        expect("`");
        std::string name;
        for (;;) {
            require(at_ < s_.size(), "a quoted identifier is closed");
            const char c = s_[at_++];
            if (c == '`') {
                if (at_ < s_.size() && s_[at_] == '`') {
                    name += '`';
                    ++at_;
                    continue;
                }
                return name;
            }
            name += c;
        }
    }
    std::string word() {
        std::string w;
        while (at_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[at_])) || s_[at_] == '_')) w += s_[at_++];
        return w;
    }
    // Up to and past the closing parenthesis of a type's arguments ("10,2)").
    void skipArguments() {
        while (at_ < s_.size() && s_[at_] != ')') {
            require(std::isdigit(static_cast<unsigned char>(s_[at_])) || s_[at_] == ',', "a type's arguments are numbers");
            ++at_;
        }
        expect(")");
    }
    bool atEnd() const { return at_ == s_.size(); }

private:
    std::string_view s_;
    size_t at_ = 0;
};

// The conditions after " WHERE ", parameters taken from `params` from `next` on; true when LIMIT 1 ends it.
bool readWhere(Reader& r, const std::vector<std::optional<std::string>>& params, size_t next,
               std::vector<Condition>& out) {
    r.expect(" WHERE ");
    do {
        Condition c;
        if (r.take("CAST(CONVERT(")) {
            c.column = r.identifier();
            r.expect(" USING ");
            require(!r.word().empty(), "a character set is named");
            r.expect(") AS BINARY) = ?");
            c.how = Condition::Bytes;
        } else if (r.take("CAST(")) {
            c.column = r.identifier();
            r.expect(" AS BINARY) = ?");
            c.how = Condition::Bytes;
        } else {
            c.column = r.identifier();
            if (r.take(" IS NULL")) c.how = Condition::IsNull;
            else if (r.take(" <=> CAST(CONV(HEX(?), 16, 10) AS UNSIGNED)")) c.how = Condition::BitNumber;
            else if (r.take(" <=> CAST(? AS ")) {
                require(!r.word().empty(), "a type is named");
                if (r.take("(")) r.skipArguments();
                r.expect(")");
                c.how = Condition::Stored;
            } else if (r.take(" <=> ?")) {
                c.how = Condition::Stored;
            } else {
                r.expect(" = ?");
                c.how = Condition::Collated;
            }
        }
        if (c.how != Condition::IsNull) {
            require(next < params.size(), "every ? has a parameter");
            c.param = params[next++];
            require(c.param.has_value(), "a compared value is never a NULL parameter");
        }
        out.push_back(std::move(c));
    } while (r.take(" AND "));
    const bool limited = r.take(" LIMIT 1");
    require(r.atEnd(), "nothing follows the conditions");
    require(next == params.size(), "every parameter has its ?");
    return limited;
}

std::string foldedText(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// The server's "=" between the column's value and a text parameter, as far as it can make a
// neighbour match: text by a case- and pad-insensitive collation, numbers as numbers.
bool collatedEqual(const TField& f, const std::string& value, const std::string& param) {
    if (f.IsText()) return foldedText(value) == foldedText(param);
    if (f.IsNumeric()) {
        char* e1 = nullptr;
        char* e2 = nullptr;
        const double a = std::strtod(value.c_str(), &e1), b = std::strtod(param.c_str(), &e2);
        if (*e1 == '\0' && *e2 == '\0' && e1 != value.c_str()) return a == b;
    }
    return value == param;
}

// A number in full, or nothing.
std::optional<long double> numberIn(const std::string& s) {
    char* end = nullptr;
    const long double v = std::strtold(s.c_str(), &end);
    if (s.empty() || *end != '\0' || std::isspace(static_cast<unsigned char>(s[0]))) return std::nullopt;
    return v;
}

bool byValue(const TField& f) {
    switch (f.DataType()) {
        case TFieldType::ftInteger: case TFieldType::ftLargeint: case TFieldType::ftSingle: case TFieldType::ftFloat:
        case TFieldType::ftFMTBcd:
            return !f.Desc().Bit;
        default: return false;
    }
}

// A DECIMAL's text as the server rounds it to `scale` places: in decimal, half away from zero, as
// "-12.35" or "0.00"; nothing for a text that is not digits with a sign and a point.
std::optional<std::string> decimalRounded(std::string_view t, int scale) {
    const bool minus = !t.empty() && t.front() == '-';
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
    const size_t point = t.find('.');
    std::string whole(t.substr(0, point));
    std::string fraction(point == std::string_view::npos ? std::string_view() : t.substr(point + 1));
    if (whole.empty() && fraction.empty()) return std::nullopt;
    for (const std::string* part : {&whole, &fraction})
        for (char c : *part)
            if (c < '0' || c > '9') return std::nullopt;
    fraction.resize(std::max(fraction.size(), size_t(scale) + 1), '0');
    const bool up = fraction[size_t(scale)] >= '5';
    std::string digits = whole + fraction.substr(0, size_t(scale));
    if (digits.empty()) digits = "0";
    for (size_t i = digits.size(); up && i-- > 0;) {
        if (digits[i] == '9') {
            digits[i] = '0';
            if (i == 0) digits.insert(digits.begin(), '1');
        } else {
            ++digits[i];
            break;
        }
    }
    std::string intPart = digits.substr(0, digits.size() - size_t(scale));
    intPart.erase(0, std::min(intPart.find_first_not_of('0'), intPart.size()));
    if (intPart.empty()) intPart = "0";
    const std::string fracPart = digits.substr(digits.size() - size_t(scale));
    const bool zero = intPart == "0" && fracPart.find_first_not_of('0') == std::string::npos;
    return (minus && !zero ? "-" : "") + intPart + (scale > 0 ? "." + fracPart : "");
}

// The server's comparison of a column with a value cast to the column's type: numbers by value (a
// FLOAT as a single), anything else as the server would store the text, here the same bytes.
bool storedEqual(const TField& f, const std::string& value, const std::string& param) {
    const auto a = numberIn(value), b = numberIn(param);
    if (byValue(f) && f.DataType() == TFieldType::ftFMTBcd)
        if (const auto x = decimalRounded(value, f.Desc().Scale), y = decimalRounded(param, f.Desc().Scale); x && y)
            return *x == *y;
    if (byValue(f) && a && b) {
        if (f.DataType() == TFieldType::ftSingle) return float(*a) == float(*b);
        if (f.DataType() == TFieldType::ftFloat) return double(*a) == double(*b);
        // A DECIMAL cast rounds to the column's places, as the stored value was.
        if (f.DataType() == TFieldType::ftFMTBcd) {
            const long double scale = std::pow(10.0L, f.Desc().Scale);
            return std::roundl(*a * scale) == std::roundl(*b * scale);
        }
        return *a == *b;
    }
    return value == param;
}

// What the server stores for a typed number: its own text of the value (typed "2" into a DECIMAL
// with two places is "2.00", "+7" into an INT is "7"); anything else as it was typed.
std::optional<std::string> serverForm(const TField& f, const std::optional<std::string>& typed) {
    if (!typed || !byValue(f)) return typed;
    if (f.DataType() == TFieldType::ftFMTBcd)
        if (const auto rounded = decimalRounded(*typed, f.Desc().Scale)) return rounded;
    const auto v = numberIn(*typed);
    if (!v) return typed;
    char out[128];
    switch (f.DataType()) {
        case TFieldType::ftFMTBcd: std::snprintf(out, sizeof out, "%.*Lf", f.Desc().Scale, *v); break;
        case TFieldType::ftSingle: std::snprintf(out, sizeof out, "%.9g", double(float(*v))); break;
        case TFieldType::ftFloat: std::snprintf(out, sizeof out, "%.17g", double(*v)); break;
        default: {
            // An integer: its digits without a plus or leading zeros, whatever their count.
            std::string digits = *typed;
            const bool minus = !digits.empty() && digits[0] == '-';
            if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.erase(0, 1);
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return typed;
            digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
            return (minus && digits != "0" ? "-" : "") + digits;
        }
    }
    return std::string(out);
}

// Two BIT values as the server compares them: the numbers their bytes spell, zero bytes in front
// counting for nothing.
bool sameNumber(std::string_view a, std::string_view b) {
    while (!a.empty() && a.front() == '\0') a.remove_prefix(1);
    while (!b.empty() && b.front() == '\0') b.remove_prefix(1);
    return a == b;
}

bool matches(const std::vector<Condition>& where, const OneRow& ds, const TRowValues& row) {
    for (const Condition& c : where) {
        const TField* f = nullptr;
        for (const auto& field : ds.Fields())
            if (field->Desc().OriginColumn == c.column) f = field.get();
        require(f != nullptr, "a compared column is a column of the row");
        const auto& v = row[f->Index()];
        switch (c.how) {
            case Condition::IsNull:
                if (v) return false;
                break;
            case Condition::Bytes:
                if (!v || *v != *c.param) return false;
                break;
            case Condition::Collated:
                if (!v || !collatedEqual(*f, *v, *c.param)) return false;
                break;
            case Condition::Stored:
                if (!v || !storedEqual(*f, *v, *c.param)) return false;
                break;
            case Condition::BitNumber:
                if (!v || !sameNumber(*v, *c.param)) return false;
                break;
        }
    }
    return true;
}

// Well-formed UTF-8 by decoding: each sequence of the length its lead byte says, continuation bytes
// only, the shortest form, no surrogate, nothing past U+10FFFF.
bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// The rows one step from `row` in one column.
std::vector<TRowValues> neighbours(const TRowValues& row) {
    std::vector<TRowValues> out;
    for (size_t i = 0; i < row.size(); ++i) {
        const auto add = [&](std::optional<std::string> v) {
            if (v == row[i]) return;
            TRowValues n = row;
            n[i] = std::move(v);
            out.push_back(std::move(n));
        };
        if (!row[i]) {
            add(std::string());
            continue;
        }
        const std::string& v = *row[i];
        add(std::nullopt);
        add(v + " ");
        add(v + "0");
        if (!v.empty()) {
            std::string flipped = v;
            flipped.back() = char(flipped.back() ^ 0x01);
            add(flipped);
            std::string cased = v;
            for (char& c : cased)
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = char(c ^ 0x20);
            add(cased);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    OneRow ds;
    const size_t n = in.ConsumeIntegralInRange<size_t>(1, 5);
    const std::string keyList = in.ConsumeBool() ? std::string() : std::string("c") + char('0' + in.ConsumeIntegralInRange<int>(0, 4));
    for (size_t i = 0; i < n; ++i) {
        const Kind kind = kKinds[in.ConsumeIntegralInRange<size_t>(0, std::size(kKinds) - 1)];
        TDbColumnDesc d;
        d.Name = "c" + std::to_string(i);
        d.DataType = kind.type;
        d.CharacterSet = kind.characterSet;
        d.Bit = kind.bit;
        d.Size = in.ConsumeIntegralInRange<uint64_t>(1, 40);
        d.Precision = 10;
        d.Scale = 2;
        d.IntegerBytes = kind.type == TFieldType::ftLargeint ? 8 : 4;
        d.InKey = in.ConsumeIntegralInRange<int>(0, 3) == 0;
        d.OriginTable = "employee";
        // A name that needs quoting: backticks, blanks, the words of the statement.
        d.OriginColumn = d.Name + in.ConsumeRandomLengthString(8);
        for (const auto& other : ds.columns)
            if (other.OriginColumn == d.OriginColumn) d.OriginColumn += "_" + std::to_string(i);
        ds.columns.push_back(d);
        if (in.ConsumeIntegralInRange<int>(0, 4) == 0) ds.row.push_back(std::nullopt);
        else ds.row.push_back(in.ConsumeRandomLengthString(24));
    }
    TDbUpdateOptions options;
    options.setUpdateMode(static_cast<TDbUpdateMode>(in.ConsumeIntegralInRange<int>(0, 2)));
    options.setKeyFields(keyList);
    ds.Open();
    ds.Edit();

    // Typed text: refused, or taken in the form the server shows, which typed again stays as it is.
    while (in.remaining_bytes() > 0 && in.ConsumeBool()) {
        TField& f = *ds.Fields()[in.ConsumeIntegralInRange<size_t>(0, n - 1)];
        const std::string typed = in.ConsumeRandomLengthString(24);
        try {
            f.setAsString(typed);
        } catch (const EDataSetError&) {
            continue;
        }
        const std::optional<std::string> taken = f.Value();
        if (!taken) continue;
        try {
            f.setAsString(*taken);
        } catch (const EDataSetError&) {
            require(false, "a value a field took is taken again");
        }
        require(f.Value() == taken, "a value a field took stays as it is when typed again");
    }

    std::vector<bool> changed(n), keyed(n);
    TRowValues now(n);
    for (size_t i = 0; i < n; ++i) {
        changed[i] = ds.FieldChanged(i);
        now[i] = ds.Fields()[i]->Value();
    }
    bool hasKey = false;
    for (const auto& f : ds.Fields()) {
        keyed[f->Index()] = keyList.empty() ? f->IsKey() : f->FieldName() == keyList;
        hasKey = hasKey || keyed[f->Index()];
    }
    // The columns a statement compares (for an update, with `changes` named; for a delete, none),
    // and among them those whose text is not valid in the connection's character set.
    const TDbUpdateMode mode = options.UpdateMode();
    const auto compared = [&](size_t i, const std::vector<bool>* changes) {
        return keyed[i] || !hasKey || mode == TDbUpdateMode::upWhereAll ||
               (mode == TDbUpdateMode::upWhereChanged && changes && (*changes)[i]);
    };
    const auto bad = [&](size_t i) {
        const TField& f = *ds.Fields()[i];
        return !keyed[i] && f.IsText() && f.CharacterSet() == "utf8mb4" && ds.row[i] && !validUtf8(*ds.row[i]);
    };
    // Without a key: a bad text is left out, and the rest must single the row out; with none left,
    // the row is refused. With a key, it is left out and the key finds the row.
    enum class Expect { Plain, SingleOut, Refused };
    const auto expected = [&](const std::vector<bool>* changes) {
        size_t good = 0, poor = 0;
        for (size_t i = 0; i < n; ++i)
            if (compared(i, changes)) ++(bad(i) ? poor : good);
        if (hasKey || poor == 0) return Expect::Plain;
        return good == 0 ? Expect::Refused : Expect::SingleOut;
    };
    const auto refusedFor = [&](const EDbException& e, Expect want) {
        require(e.ErrorCode() == int(DbError::RowNotFoundAgain) && want == Expect::Refused,
                "a row is refused only when no column but a bad text is left to find it by");
    };

    const TDbUpdateSqlGenerator gen(ds.Fields(), options, "DbQuery1");
    // The WHERE clause that `r` is at, its parameters from `setParams` on.
    const auto check = [&](Reader& r, const TDbUpdateCommand& cmd, size_t setParams, Expect want) {
        require(want != Expect::Refused, "a row with nothing to find it by is refused");
        require(cmd.SingleOut.has_value() == (want == Expect::SingleOut),
                "the rest must single the row out exactly where a bad text is left out");
        std::vector<Condition> where;
        const bool limited = readWhere(r, cmd.Params, setParams, where);
        require(limited == !hasKey, "LIMIT 1 exactly where there is no key");
        require(matches(where, ds, ds.row), "the WHERE clause matches the row it was made from");
        if (hasKey) return;
        // A neighbour in a column left out is kept off by the count the data set asks first.
        for (const TRowValues& other : neighbours(ds.row)) {
            bool inLeftOut = false;
            for (size_t i = 0; i < n; ++i) inLeftOut = inLeftOut || (other[i] != ds.row[i] && bad(i));
            if (!inLeftOut) require(!matches(where, ds, other), "without a key, the WHERE clause matches no other row");
        }
    };
    try {
        const TDbUpdateCommand del = gen.Delete(ds.row);
        Reader d(del.SQL);
        d.expect("DELETE FROM `employee`");
        check(d, del, 0, expected(nullptr));
    } catch (const EDbException& e) {
        refusedFor(e, expected(nullptr));
    }
    try {
        const auto upd = gen.Update(ds.row, now, changed);
        if (!upd) {
            require(std::find(changed.begin(), changed.end(), true) == changed.end(), "an update is made for a change");
            return 0;
        }
        Reader r(upd->SQL);
        r.expect("UPDATE `employee` SET ");
        size_t set = 0;
        do {
            const std::string column = r.identifier();
            r.expect(" = ?");
            bool found = false;
            for (const auto& f : ds.Fields())
                if (f->Desc().OriginColumn == column) {
                    found = true;
                    require(changed[f->Index()], "only changed columns are set");
                    require(upd->Params.at(set) == now[f->Index()], "a column is set to its new value");
                }
            require(found, "a set column is a column of the row");
            ++set;
        } while (r.take(", "));
        check(r, *upd, set, expected(&changed));
    } catch (const EDbException& e) {
        refusedFor(e, expected(&changed));
    }

    // The row as that update left it, in the server's own form: the condition that settles a change
    // in doubt and reads the row back must find it, and without a key no row that differs from it.
    TRowValues stored = ds.row;
    for (size_t i = 0; i < n; ++i)
        if (changed[i]) stored[i] = serverForm(*ds.Fields()[i], now[i]);
    try {
        const TRowCondition settle = gen.Locator().WhereChangedTo(now, changed);
        const std::string sql = " WHERE " + settle.SQL;
        Reader r(sql);
        std::vector<Condition> where;
        require(!readWhere(r, settle.Params, 0, where), "the settling condition has no LIMIT");
        require(matches(where, ds, stored), "the row as changed and stored is found by the settling condition");
        if (hasKey) return 0;
        for (const TRowValues& other : neighbours(stored)) {
            bool same = true, inLeftOut = false;
            for (size_t i = 0; i < n; ++i) {
                if (other[i] == stored[i]) continue;
                const TField& f = *ds.Fields()[i];
                // A text not valid in the connection's character set is left out, the new one as the old.
                const auto& compared = changed[i] ? now[i] : ds.row[i];
                inLeftOut = inLeftOut || (f.IsText() && f.CharacterSet() == "utf8mb4" && compared && !validUtf8(*compared));
                same = same && changed[i] && other[i] && stored[i] && byValue(f) && storedEqual(f, *other[i], *stored[i]);
            }
            if (!same && !inLeftOut) require(!matches(where, ds, other), "the settling condition finds no other row");
        }
    } catch (const EDbException& e) {
        require(e.ErrorCode() == int(DbError::RowNotFoundAgain), "a settling condition is refused only for a bad text");
    }
    return 0;
}
