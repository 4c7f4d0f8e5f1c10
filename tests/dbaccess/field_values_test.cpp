// Text written into fields on the test server: what a field of each number, date and time type
// takes (and in which form it is saved, as the server then holds it) and what it refuses before
// anything is sent; and what the fields report of their text's character set and size.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db_fixture.h"

using dbaccess::TDataSetState;

namespace {

// Both steps on the server come before the components are opened, so a test starts with the query
// open on a table of one row and can edit it without moving to it.
class FieldValuesTest : public DbAccessTest {
protected:
    // The table employee with `columns` besides its key, and one row with id 1.
    void openTable(const std::string& columns, std::map<std::string, std::string> extra = {}) {
        // The text of `columns` goes into the statement as it stands, after a comma, so it must
        // hold at least one column definition and have no comma at its end.
        server().exec(db(), "CREATE TABLE employee (id INT AUTO_INCREMENT PRIMARY KEY, " + columns + ")");
        // Naming just the key leaves the other columns at their defaults: NULL, or what the
        // definition gives. The test of '12x' and 7 gets its values this way, with no insert of
        // its own.
        server().exec(db(), "INSERT INTO employee (id) VALUES (1)");
        connectWith(extra);
        query->Open();
    }
};

// Range: a number or date of the column's kind that the column cannot hold.
enum class Refusal { None, Integer, Float, Decimal, Date, Time, DateTime, Year, Range };

// Builds the message a field is expected to raise, in one of two shapes. Integer with "1.5" and ti
// gives "'1.5' is not a valid integer value for ti"; Range with "128" and ti gives "'128' is out
// of range for ti (-128 to 127)". `range` is read for a Range refusal alone, so it may be null for
// the others.
std::string refusalText(Refusal r, const std::string& text, const std::string& column, const char* range) {
    const char* what = "";
    switch (r) {
        case Refusal::None: return "";
        case Refusal::Range: return "'" + text + "' is out of range for " + column + " (" + range + ")";
        case Refusal::Integer: what = "integer value"; break;
        case Refusal::Float: what = "floating point value"; break;
        case Refusal::Decimal: what = "decimal value"; break;
        case Refusal::Date: what = "date"; break;
        case Refusal::Time: what = "time"; break;
        case Refusal::DateTime: what = "date and time"; break;
        case Refusal::Year: what = "year"; break;
    }
    return "'" + text + "' is not a valid " + what + " for " + column;
}

// One assignment to one column. `onServer` has two meanings, chosen by `refusal`, and stays null
// where the text is refused for its form, as that message names no range.
struct ValueCase {
    const char* column;
    const char* text;
    Refusal refusal;
    // What the server holds after the save (accepted texts), or the range a Range refusal names.
    const char* onServer;
};

constexpr Refusal ok = Refusal::None;
// Stands for the range of the server's TIMESTAMP, which MariaDB 11.5 took from 2038 to 2106.
constexpr const char* kTimestampRange = "TIMESTAMP";

// Limits mostly come in pairs, the last value taken beside the first one refused. The kind of
// refusal matters too: for tu, "999" is a number too large, while "99x" is no number at all.
// Accepted texts show the form after the save: "12.345" in DECIMAL(5,2) becomes 12.35, and the
// years "75" and "5" become 1975 and 2005. The cases run in this order on the same row, so an
// accepted value stays there for the cases after it.
const ValueCase kValueCases[] = {
    {"ti", "127", ok, "127"},
    {"ti", "-128", ok, "-128"},
    {"ti", "128", Refusal::Range, "-128 to 127"},
    {"ti", "-129", Refusal::Range, "-128 to 127"},
    {"ti", " +007 ", ok, "7"},
    {"ti", "1.5", Refusal::Integer, nullptr},
    {"ti", "1e2", Refusal::Integer, nullptr},
    {"ti", "abc", Refusal::Integer, nullptr},
    {"ti", "--1", Refusal::Integer, nullptr},
    {"tu", "255", ok, "255"},
    {"tu", "256", Refusal::Range, "0 to 255"},
    {"tu", "-1", Refusal::Range, "0 to 255"},
    {"tu", "-0", ok, "0"},
    {"tu", "999", Refusal::Range, "0 to 255"},
    {"tu", "99x", Refusal::Integer, nullptr},
    {"si", "-32768", ok, "-32768"},
    {"si", "32768", Refusal::Range, "-32768 to 32767"},
    {"mi", "8388607", ok, "8388607"},
    {"mi", "8388608", Refusal::Range, "-8388608 to 8388607"},
    {"mi", "-8388608", ok, "-8388608"},
    {"mu", "16777215", ok, "16777215"},
    {"mu", "16777216", Refusal::Range, "0 to 16777215"},
    {"i", "-2147483648", ok, "-2147483648"},
    {"i", "2147483648", Refusal::Range, "-2147483648 to 2147483647"},
    {"iu", "4294967295", ok, "4294967295"},
    {"iu", "4294967296", Refusal::Range, "0 to 4294967295"},
    {"bi", "-9223372036854775808", ok, "-9223372036854775808"},
    {"bi", "9223372036854775808", Refusal::Range, "-9223372036854775808 to 9223372036854775807"},
    {"bu", "18446744073709551615", ok, "18446744073709551615"},
    {"bu", "18446744073709551616", Refusal::Range, "0 to 18446744073709551615"},
    {"bu", "99999999999999999999999", Refusal::Range, "0 to 18446744073709551615"},
    {"f", "-2.5e3", ok, "-2500"},
    {"f", "3.5e38", Refusal::Range, "-3.402823466E+38 to 3.402823466E+38"},
    {"f", "1,5", Refusal::Float, nullptr},
    {"f", "inf", Refusal::Float, nullptr},
    {"f", "nan", Refusal::Float, nullptr},
    {"f", "0x1p3", Refusal::Float, nullptr},
    {"d", "1e308", ok, "1e308"},
    {"d", "1e309", Refusal::Range, "-1.7976931348623157E+308 to 1.7976931348623157E+308"},
    {"d", "-.25", ok, "-0.25"},
    {"dc", "-999.99", ok, "-999.99"},
    {"dc", "12.345", ok, "12.35"},
    {"dc", ".5", ok, "0.50"},
    {"dc", "1000", Refusal::Range, "-999.99 to 999.99"},
    {"dc", "1.2.3", Refusal::Decimal, nullptr},
    {"dc", "1e2", Refusal::Decimal, nullptr},
    {"du", "-1", Refusal::Range, "0 to 999.99"},
    {"du", "0999.99", ok, "999.99"},
    {"du", "-0.00", ok, "0.00"},
    {"dt", "2024-02-29", ok, "2024-02-29"},
    {"dt", "2024/1/5", ok, "2024-01-05"},
    {"dt", "0000-00-00", ok, "0000-00-00"},
    {"dt", "2023-02-29", Refusal::Date, nullptr},
    {"dt", "2024-13-01", Refusal::Date, nullptr},
    {"dt", "24-01-05", Refusal::Date, nullptr},
    {"dt", "2024-01-05 10:00", Refusal::Date, nullptr},
    {"tm", "838:59:59", ok, "838:59:59"},
    {"tm", "-1:2:3", ok, "-01:02:03"},
    {"tm", "12:30", ok, "12:30:00"},
    {"tm", "839:00:00", Refusal::Range, "-838:59:59 to 838:59:59"},
    {"tm", "10:60:00", Refusal::Time, nullptr},
    {"tm", "12", Refusal::Time, nullptr},
    {"tm", "1000:00:00", Refusal::Range, "-838:59:59 to 838:59:59"},
    {"tm", "838:59:59.5", Refusal::Range, "-838:59:59 to 838:59:59"},
    {"dtm", "2024-01-05 10:20:30.123456", ok, "2024-01-05 10:20:30.123456"},
    {"dtm", "2024-01-05", ok, "2024-01-05 00:00:00.000000"},
    {"dtm", "2024-01-05T07:08:09", ok, "2024-01-05 07:08:09.000000"},
    {"dtm", "2024-01-05 24:00:00", Refusal::DateTime, nullptr},
    {"dtm", "2024-01-05 10:20:30.1234567", Refusal::DateTime, nullptr},
    {"ts", "2024-01-05 10:20:30", ok, "2024-01-05 10:20:30"},
    {"ts", "1969-12-31 00:00:00", Refusal::Range, kTimestampRange},
    {"ts", "2107-01-01 00:00:00", Refusal::Range, kTimestampRange},
    {"y", "2155", ok, "2155"},
    {"y", "75", ok, "1975"},
    {"y", "5", ok, "2005"},
    {"y", "0000", ok, "0000"},
    {"y", "1900", Refusal::Range, "1901 to 2155"},
    {"y", "2156", Refusal::Range, "1901 to 2155"},
    {"y", "123", Refusal::Range, "1901 to 2155"},
    {"y", "MMXX", Refusal::Year, nullptr},
};

TEST_F(FieldValuesTest, TextIsTakenInTheColumnsRangeAndFormOrRefusedBeforeAnythingIsSent) {
    // DECIMAL(5,2) has five digits, two of them after the point, hence the limit 999.99. The
    // TIMESTAMP is declared NULL because a plain one may, depending on the server's settings, be
    // set to the current time whenever another column of the row is saved.
    openTable(
        "ti TINYINT, tu TINYINT UNSIGNED, si SMALLINT, mi MEDIUMINT, mu MEDIUMINT UNSIGNED, i INT, iu INT UNSIGNED, "
        "bi BIGINT, bu BIGINT UNSIGNED, f FLOAT, d DOUBLE, dc DECIMAL(5,2), du DECIMAL(5,2) UNSIGNED, dt DATE, "
        "tm TIME, dtm DATETIME(6), ts TIMESTAMP NULL, y YEAR");
    for (const ValueCase& c : kValueCases) {
        SCOPED_TRACE(std::string(c.column) + " <- '" + c.text + "'");
        const std::string select = std::string("SELECT ") + c.column + " FROM employee WHERE id=1";
        // Read before the edit, so that a refused text can be shown to have left the stored value
        // as it was.
        const std::string before = onServer(select);
        query->Edit();
        dbaccess::TField& field = query->FieldByName(c.column);
        // The check happens on assignment, before any Post. Both strings are empty when nothing is
        // raised, which is how an accepted text is recognised further down.
        const auto [cls, msg] = raised([&] { field.setAsString(c.text); });
        if (c.refusal != ok) {
            EXPECT_EQ(cls, "EDataSetError");
            const bool to2106 = connection->phys().ServerVersion() >= 110500;
            // This compares pointers, not characters: the rows for ts hold kTimestampRange itself.
            // A row with its own "TIMESTAMP" literal might not be recognised. A null passes
            // through here unharmed, since refusalText does not read the range of a refusal for
            // form.
            const char* range = c.onServer != kTimestampRange ? c.onServer
                                : to2106 ? "1970-01-01 00:00:01 to 2106-02-07 06:28:15"
                                         : "1970-01-01 00:00:01 to 2038-01-19 03:14:07";
            EXPECT_EQ(msg, refusalText(c.refusal, c.text, c.column, range));
            // A refused text leaves the row in edit with nothing marked as changed, so the user
            // can type again and there is nothing to save.
            EXPECT_EQ(query->State(), TDataSetState::dsEdit);
            EXPECT_FALSE(query->Modified());
            // Ends the edit without a save, so that the next case starts from browsing.
            query->Cancel();
            EXPECT_EQ(onServer(select), before);
            continue;
        }
        EXPECT_EQ(msg, "");
        // What is taken, the server takes too, and holds as the form the field wrote.
        EXPECT_EQ(raised([&] { query->Post(); }).second, "");
        EXPECT_EQ(onServer(select), c.onServer);
        // The checks above do not stop the test, so after a failed Post the row is still in edit.
        // Cancelling keeps one failing case from spoiling those after it.
        if (query->State() != TDataSetState::dsBrowse) query->Cancel();
    }

    // A long text (a page pasted into the wrong cell) is quoted in part: its first 40 characters.
    const auto times = [](std::string_view text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += text;
        return out;
    };
    const struct {
        const char* column;
        std::string text, error;
    } pages[] = {
        {"ti", times("7", 50) + "x", "'" + times("7", 40) + "\u2026' is not a valid integer value for ti"},
        {"dt", times("\u00E4", 50), "'" + times("\u00E4", 40) + "\u2026' is not a valid date for dt"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.column);
        query->Edit();
        EXPECT_EQ(raised([&] { query->FieldByName(p.column).setAsString(p.text); }).second, p.error);
        query->Cancel();
    }

    // An empty text, or blanks, is no value.
    query->Edit();
    // The last text accepted for ti was " +007 ", so the row holds 7 here and the NULL found after
    // the save is a real change.
    query->FieldByName("ti").setAsString("  ");
    EXPECT_TRUE(query->FieldByName("ti").IsNull());
    query->Post();
    EXPECT_EQ(server().scalar(db(), "SELECT ti FROM employee WHERE id=1"), std::nullopt);
}

// A value read as a number that is none names its column, as a refusal of typed text does.
TEST_F(FieldValuesTest, AValueReadAsANumberThatIsNoneNamesItsColumn) {
    openTable("Code VARCHAR(10) DEFAULT '12x', n INT DEFAULT 7");
    const dbaccess::TField& code = query->FieldByName("Code");
    // The reads are kept as functions, so that they run inside `raised` in the loop and not while
    // the table is built.
    const std::pair<std::function<void()>, const char*> reads[] = {
        {[&] { code.AsInteger(); }, "'12x' is not a valid integer value for Code"},
        {[&] { code.AsFloat(); }, "'12x' is not a valid floating point value for Code"},
    };
    for (const auto& [read, error] : reads) {
        SCOPED_TRACE(error);
        const auto [cls, msg] = raised(read);
        EXPECT_EQ(cls, "EDataSetError");
        EXPECT_EQ(msg, error);
    }
    // The counterpart: a column holding a real number is read both ways without an error.
    EXPECT_EQ(query->FieldByName("n").AsInteger(), 7);
    EXPECT_EQ(query->FieldByName("n").AsFloat(), 7.0);
}

TEST_F(FieldValuesTest, FieldsKnowTheirTextsCharacterSetAndSizeInCharacters) {
    const std::string columns =
        "v VARCHAR(5), l VARCHAR(7) CHARACTER SET latin1, t TEXT, b VARBINARY(6), bl BLOB, n INT, d DATE";
    // What a field should report whichever character set the connection uses; a null `charset` is
    // replaced by that of the current pass.
    struct Expect {
        const char* name;
        bool text, binary;
        const char* charset;  // nullptr: the connection's
        uint64_t size;  // characters for text, bytes for binaries; 0: not looked at
    };
    const Expect expected[] = {{"v", true, false, nullptr, 5},   {"l", true, false, nullptr, 7},
                               {"t", true, false, nullptr, 65535}, {"b", false, true, "binary", 6},
                               {"bl", false, true, "binary", 65535}, {"n", false, false, "", 0},
                               {"d", false, false, "", 0}};
    for (const char* charset : {"utf8mb4", "latin1", "utf8"}) {
        SCOPED_TRACE(charset);
        // openTable creates the table unconditionally, so the one from the previous pass has to go
        // first. In the first pass there is none, hence IF EXISTS.
        server().exec(db(), "DROP TABLE IF EXISTS employee");
        openTable(columns, {{"CharacterSet", charset}});
        // The server's older name utf8 is reported back as utf8mb3; the other two names come back
        // unchanged.
        const std::string effective = std::string(charset) == "utf8" ? "utf8mb3" : charset;
        EXPECT_EQ(connection->phys().CharacterSet(), effective);
        for (const Expect& e : expected) {
            SCOPED_TRACE(e.name);
            const dbaccess::TField& f = query->FieldByName(e.name);
            EXPECT_EQ(f.IsText(), e.text);
            EXPECT_EQ(f.IsBinary(), e.binary);
            // The column l is declared latin1 but is expected to report the connection's set, as v
            // does: in the utf8mb4 pass it says utf8mb4. Binary columns say "binary" in all three
            // passes, and the number and the date give an empty name.
            EXPECT_EQ(f.CharacterSet(), e.charset ? e.charset : effective);
            if (e.size) {
                // The same size must come back in all three passes. VARCHAR(5) is 5 even under
                // utf8mb4, where five characters can take 20 bytes, so a size given in bytes would
                // not match.
                EXPECT_EQ(f.Desc().Size, e.size);
            }
        }
    }
}

}  // namespace
