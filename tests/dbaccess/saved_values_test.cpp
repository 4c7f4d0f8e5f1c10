// What a saved row shows: after every UPDATE and INSERT the data set holds the row as the table
// stores it, every column of it, on a table with a key and on one without, on a server in strict
// SQL mode and on one without it. A value the server changed on the way in (rounded, normalised,
// padded, or under a lax sql_mode cut, clamped or dropped) is shown as stored and told.
#include <gtest/gtest.h>

#include <ostream>

#include "db_fixture.h"

using namespace dbaccess;

namespace {

// Stands for the second after the server's last TIMESTAMP, which MariaDB 11.5 took from 2038 to 2106.
constexpr const char* kPastTheTimestampsEnd = "past the end";

struct SavedCase {
    const char* name;
    const char* type;    // of the column v
    std::string typed;   // as written into the field (bytes for binary columns)
    bool strictRefuses;  // a strict server refuses it (and says so); otherwise it is saved
    bool told;           // the server warns or notes that it changed the value
};
void PrintTo(const SavedCase& c, std::ostream* os) { *os << c.name; }

const SavedCase kCases[] = {
    {"DecimalRounded", "DECIMAL(4,2)", "1.234", false, true},
    {"WideDecimalRounded", "DECIMAL(65,30)", "1.0000000000000000000000000000005", false, true},
    {"EnumTakesItsMembersCase", "ENUM('alpha','beta')", "BETA", false, false},
    {"SetInItsOwnOrder", "SET('x','y','z')", "z,x", false, false},
    {"Inet6InLowerCase", "INET6", "2001:DB8::43", false, false},
    {"UuidInLowerCase", "UUID", "6CCD780C-BAAB-1110-B7F2-000000000001", false, false},
    {"FloatTooSmallIsZero", "FLOAT", "1e-50", false, false},
    {"FloatMinusZero", "FLOAT", "-0", false, false},
    {"BinaryPadded", "BINARY(8)", std::string("\x01\x02", 2), false, false},
    {"Bit64RightAligned", "BIT(64)", std::string("\x02", 1), false, false},
    {"CharLosesTrailingBlanks", "CHAR(5)", "ab  ", false, false},
    {"TimeOverADay", "TIME(6)", "25:00", false, false},
    // Values kept as typed, at the ends of their types.
    {"TinyintAtItsLimit", "TINYINT", "-128", false, false},
    {"BigintUnsignedAtItsLimit", "BIGINT UNSIGNED", "18446744073709551615", false, false},
    {"Double", "DOUBLE", "0.30000000000000004", false, false},
    {"Date", "DATE", "2024-02-29", false, false},
    {"DateTimeWithMicroseconds", "DATETIME(6)", "9999-12-31 23:59:59.999999", false, false},
    {"TimestampWithMicroseconds", "TIMESTAMP(6) NULL", "2038-01-19 03:14:07.999999", false, false},
    {"TimeNegative", "TIME(6)", "-838:59:59", false, false},
    {"YearOfTwoDigits", "YEAR", "24", false, false},
    {"EmojiAndCombiningMarks", "VARCHAR(8)", "e\xCC\x81\xF0\x9F\x98\x80", false, false},
    {"Latin1Text", "VARCHAR(10) CHARACTER SET latin1", "M\xC3\xBCller", false, false},
    {"VarbinaryWithZeroBytes", "VARBINARY(8)", std::string("\x00\x00\x01", 3), false, false},
    {"Blob", "BLOB", std::string("\x00\xFF", 2), false, false},
    {"TinyText", "TINYTEXT", "t", false, false},
    {"Json", "JSON", "{\"a\": [1, null]}", false, false},
    // What only a server without strict mode takes, changing it.
    {"BitClamped", "BIT(1)", std::string("\x02", 1), true, true},
    {"TimestampPastItsEnd", "TIMESTAMP NULL", kPastTheTimestampsEnd, true, true},
    {"TextNotInTheColumnsCharacterSet", "VARCHAR(10) CHARACTER SET latin1", "\xE6\x97\xA5\xE6\x9C\xAC", true, true},
    {"TextCut", "VARCHAR(3)", "abcdef", true, true},
    {"EnumWithoutThatMember", "ENUM('a','b')", "zz", true, true},
    {"Inet6NotAnAddress", "INET6", "zz", true, true},
    {"UuidNotAUuid", "UUID", "nope", true, true},
    {"GeneratedColumnIgnored", "INT AS (n * 2)", "5", true, true},
};

enum class Keyed { Yes, No };
enum class Strict { Yes, No };
struct Mode {
    Keyed keyed;
    Strict strict;
};

class SavedValuesTest : public DbAccessTest, public ::testing::WithParamInterface<std::tuple<SavedCase, Mode>> {
protected:
    const SavedCase& c() const { return std::get<0>(GetParam()); }
    std::string typed() const {
        if (c().typed != kPastTheTimestampsEnd) return c().typed;
        return connection->phys().ServerVersion() >= 110500 ? "2106-02-07 06:28:16" : "2038-01-19 03:14:08";
    }
    bool keyed() const { return std::get<1>(GetParam()).keyed == Keyed::Yes; }
    bool strict() const { return std::get<1>(GetParam()).strict == Strict::Yes; }

    void SetUp() override {
        DbAccessTest::SetUp();
        // A column the server sets at every change, and in a keyed table one that a trigger sets.
        server().exec(db(), std::string("CREATE TABLE employee (n INT") + (keyed() ? " PRIMARY KEY" : "") + ", v " +
                                c().type + ", stamp TIMESTAMP(6) DEFAULT CURRENT_TIMESTAMP(6) ON UPDATE CURRENT_TIMESTAMP(6)" +
                                (keyed() ? ", touched INT DEFAULT 0" : "") + ")");
        server().exec(db(), "INSERT INTO employee (n) VALUES (1), (2)");
        if (keyed()) {
            server().exec(db(), "CREATE TRIGGER on_insert BEFORE INSERT ON employee FOR EACH ROW SET NEW.touched = 100");
            server().exec(db(), "CREATE TRIGGER on_update BEFORE UPDATE ON employee FOR EACH ROW "
                                "SET NEW.touched = OLD.touched + 1");
        }
        writeDefs(goodParams());
        makeComponents();
        manager->setNoticeHook([this](const std::string& text) { notices.push_back(text); });
        connection->Open();
        connection->phys().execute(strict() ? "SET SESSION sql_mode = 'STRICT_TRANS_TABLES'" : "SET SESSION sql_mode = ''");
        query->Open();
    }

    // Every column of the current record against the table's row of that n.
    void expectRecordAsStored() {
        const std::string n = query->FieldByName("n").AsString();
        const SqlRows rows = server().query(db(), "SELECT * FROM employee WHERE n = " + n);
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(rows[0].size(), query->FieldCount());
        for (size_t i = 0; i < query->FieldCount(); ++i)
            EXPECT_EQ(query->Fields()[i]->Value(), rows[0][i]) << query->Fields()[i]->FieldName();
    }
    void expectToldOfV() {
        if (!c().told) {
            EXPECT_TRUE(notices.empty()) << notices.front();
            return;
        }
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find("Column v "), std::string::npos) << notices[0];
        notices.clear();
    }

    std::vector<std::string> notices;
};

TEST_P(SavedValuesTest, ASavedRowShowsWhatTheTableHolds) {
    query->Edit();
    query->FieldByName("v").setAsString(typed());
    if (strict() && c().strictRefuses) {
        const auto [cls, msg] = raised([&] { query->Post(); });
        EXPECT_EQ(cls, "EMySQLNativeException") << msg;
        EXPECT_EQ(query->State(), TDataSetState::dsEdit);
        EXPECT_EQ(query->FieldByName("v").AsString(), typed());
        EXPECT_TRUE(notices.empty());
        return;
    }
    query->Post();
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    expectRecordAsStored();
    expectToldOfV();

    // The row as stored is found again: changed once more, and deleted.
    query->Edit();
    query->FieldByName("n").setAsString("11");
    query->Post();
    expectRecordAsStored();
    EXPECT_TRUE(notices.empty()) << notices.front();

    query->Append();
    query->FieldByName("n").setAsString("3");
    query->FieldByName("v").setAsString(typed());
    // A value typed that a trigger replaces shows as the trigger left it.
    if (keyed()) query->FieldByName("touched").setAsString("7");
    query->Post();
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    expectRecordAsStored();
    if (keyed()) {
        EXPECT_EQ(query->FieldByName("touched").AsString(), "100");
    }
    expectToldOfV();
    query->Delete();
    EXPECT_EQ(onServer("SELECT GROUP_CONCAT(n ORDER BY n) FROM employee"), "2,11");
}

const Mode kModes[] = {{Keyed::Yes, Strict::Yes}, {Keyed::Yes, Strict::No}, {Keyed::No, Strict::Yes}, {Keyed::No, Strict::No}};

INSTANTIATE_TEST_SUITE_P(Types, SavedValuesTest, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::ValuesIn(kModes)),
                         [](const auto& info) {
                             const Mode m = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) + (m.keyed == Keyed::Yes ? "Keyed" : "Keyless") +
                                    (m.strict == Strict::Yes ? "Strict" : "Lax");
                         });

}  // namespace
