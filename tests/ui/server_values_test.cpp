// What a server can hand the grid, over real tables on the test server and real widgets on Qt's
// offscreen platform: each value is shown without a crash and, edited through real keys and
// saved, comes back from the table byte for byte (read with HEX()), or is refused with a clear
// message in the error box. Most tables here have no key, so a save finds its row by the values
// as they were read: a value the server cannot compare with its own text would miss the row.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "application.h"
#include "grid_fixture.h"

using dbaccess::TDataSetState;

namespace {

class ServerValuesTest : public GridOnServerTest {
protected:
    // Runs `setup` through the test's own utf8mb4 connection, then shows "select*from employee;"
    // in a grid with the focus in it, over a connection with the parameters `extra` on which
    // `session` (when given) ran before the query opened.
    void openGrid(const std::vector<std::string>& setup, std::map<std::string, std::string> extra = {},
                  const char* session = nullptr) {
        for (const std::string& sql : setup) server().exec(db(), sql);
        connectWith(extra);
        manager->setNoticeHook(ui::TApplication::NoticeHook());
        if (session) connection->phys().execute(session);
        query->Open();
        showGrid(QRect(8, 8, 650, 233), false);
    }
    static std::string hex(const QByteArray& bytes) { return bytes.toHex().toUpper().toStdString(); }
};

// ---- one value of each kind in a table without a key ----

struct ValueCase {
    const char* name;
    const char* type;     // of the column v
    const char* stored;   // SQL for the value both rows start with
    QString shown;
    QString typed;        // over the first row's value, then Down saves the row
    QByteArray saved;     // the first row's bytes afterwards (with no error)
    const char* error = nullptr;    // the error box's text begins so; nothing is saved
    const char* session = nullptr;  // run on the grid's connection before the query opens
    const char* told = nullptr;     // saved, the server changed it, and a message says so in this line
};
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

const ValueCase kValues[] = {
    {"Decimal", "DECIMAL(20,6)", "-12345678901234.123456", "-12345678901234.123456", "98765432109876.5",
     "98765432109876.500000"},
    {"Date", "DATE", "'2024-02-29'", "2024-02-29", "1999-12-31", "1999-12-31"},
    {"DateTimeWithMicroseconds", "DATETIME(6)", "'2024-02-29 23:59:58.123456'", "2024-02-29 23:59:58.123456",
     "2000-01-01 00:00:00.000001", "2000-01-01 00:00:00.000001"},
    {"TimeNegative", "TIME", "'-838:59:59'", "-838:59:59", "-12:30", "-12:30:00"},
    {"TimeOverADay", "TIME", "'100:00:00'", "100:00:00", "838:59:59", "838:59:59"},
    {"TimeWithFraction", "TIME(6)", "'-01:02:03.5'", "-01:02:03.500000", "25:00:00.25", "25:00:00.250000"},
    {"Year", "YEAR", "2024", "2024", "1901", "1901"},
    {"Bit8", "BIT(8)", "b'10100101'", "0xA5", "0x5A", QByteArray("\x5A", 1)},
    {"Bit1", "BIT(1)", "b'1'", "0x01", "0x00", QByteArray("\x00", 1)},
    {"Enum", "ENUM('a','b','\xC3\xA7')", "'b'", "b", QStringLiteral("ç"), "\xC3\xA7"},
    {"EnumRefusesAName", "ENUM('a','b')", "'b'", "b", "z", {},
     "[DbAccess][Phys][MySQL] Data truncated for column 'v'"},
    {"Set", "SET('x','y','z')", "'x,z'", "x,z", "y,x", "x,y"},
    {"SetNamedTwice", "SET('x','y','z')", "'x,z'", "x,z", "z,y,z", "y,z"},
    // Stored as its 16 bytes, shown in the server's own form.
    {"Inet6", "INET6", "'::1'", "::1", "2001:DB8::43", QByteArray::fromHex("20010DB8000000000000000000000043")},
    {"BinaryPadded", "BINARY(4)", "X'01'", "0x01000000", "0x0203", QByteArray("\x02\x03\x00\x00", 4)},
    {"DecimalRounded", "DECIMAL(4,2)", "1.5", "1.50", "1.234", "1.23", nullptr, nullptr,
     "Column v now holds '1.23' (Note 1265: Data truncated for column 'v' at row 1)"},
    // A server without strict mode saves what it can of a value it cannot hold, and warns.
    {"Bit1ClampedByALaxServer", "BIT(1)", "b'0'", "0x00", "0x02", QByteArray("\x01", 1), nullptr,
     "SET SESSION sql_mode = ''", "Column v now holds 0x01 (Warning 1264: Out of range value for column 'v' at row 1)"},
    {"EnumUnknownToALaxServer", "ENUM('a','b')", "'b'", "b", "z", "", nullptr, "SET SESSION sql_mode = ''",
     "Column v now holds '' (Warning 1265: Data truncated for column 'v' at row 1)"},
    {"Json", "JSON", "'{\"a\": [1, \"\xC3\xBC\"]}'", QStringLiteral("{\"a\": [1, \"ü\"]}"), "{\"b\":null}",
     "{\"b\":null}"},
    {"JsonRefusesWhatIsNone", "JSON", "'[]'", "[]", "{oops", {},
     "[DbAccess][Phys][MySQL] CONSTRAINT `employee.v` failed"},
    {"Float", "FLOAT", "1.1", "1.1", "2.5", "2.5"},
    {"Double", "DOUBLE", "0.1", "0.1", "2.25", "2.25"},
    {"BinaryWithNulBytes", "BINARY(4)", "X'00410000'", "0x00410000", "0x00FF00", QByteArray("\x00\xFF\x00\x00", 4)},
    {"VarbinaryWithNulBytes", "VARBINARY(8)", "X'0000'", "0x0000", "0x00000100", QByteArray("\x00\x00\x01\x00", 4)},
    {"BlobWithNulBytes", "BLOB", "X'00FF00'", "0x00FF00", "0x0000", QByteArray("\x00\x00", 2)},
    // The server sends latin1 while the connection reads UTF-8: "ü" arrives as a lone 0xFC.
    {"TextNotValidInTheCharacterSet", "VARCHAR(20) CHARACTER SET latin1", "'M\xC3\xBCller'",
     QStringLiteral("M\uFFFDller"), "Maier", "Maier", nullptr, "SET character_set_results = latin1"},
    {"Point", "POINT", "ST_GeomFromText('POINT(1 2)')",
     "0x000000000101000000000000000000F03F0000000000000040", "1", {},
     "Field 'v' holds a spatial value, which the grid shows as the server's bytes but does not edit."},
};

class ServerValueTest : public ServerValuesTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ServerValueTest, IsShownAndSavedByteForByteOrRefusedClearly) {
    const ValueCase& c = GetParam();
    openGrid({std::string("CREATE TABLE employee (n INT, v ") + c.type + ")",
              std::string("INSERT INTO employee VALUES (1, ") + c.stored + "), (2, " + c.stored + ")"},
             {}, c.session);
    const std::string bytes = "SELECT HEX(CAST(v AS BINARY)) FROM employee WHERE n=";
    const std::string before = onServer(bytes + "1");
    ASSERT_EQ(title(1), "v");
    EXPECT_EQ(cell(0, 1), c.shown);
    EXPECT_EQ(cell(1, 1), c.shown);
    view()->grab();  // painted

    goToColumn("v");
    type(c.typed);
    press(Qt::Key_Down);
    if (c.error) {
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_EQ(errors()[0].rfind(c.error, 0), 0u) << errors()[0];
        press(Qt::Key_Escape);
        press(Qt::Key_Escape);
        EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
        EXPECT_EQ(onServer(bytes + "1"), before);
    } else {
        EXPECT_TRUE(errors().empty()) << errors().front();
        EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
        EXPECT_EQ(query->CurrentRecord(), 1);
        EXPECT_EQ(onServer(bytes + "1"), hex(c.saved));
        const auto messages = dialogs.of(DialogRecorder::Kind::Message);
        if (c.told) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages[0].text.indexOf(QString::fromUtf8(c.told)), -1) << messages[0].text.toStdString();
        } else {
            EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
        }
        // The grid shows the row as the table holds it: as a fresh read of the table shows it.
        const QString shown = cell(0, 1);
        query->Close();
        query->Open();
        EXPECT_EQ(cell(0, 1), shown);
    }

    // The second row, alike in every column but n, is found by its value as read when its n is
    // saved, and the value is not written again.
    dialogs.calls.clear();
    press(Qt::Key_Home, Qt::ControlModifier);
    press(Qt::Key_Down);
    goToColumn("n");
    type("3");
    press(Qt::Key_Up);
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(onServer(bytes + "3"), before);
}

INSTANTIATE_TEST_SUITE_P(Types, ServerValueTest, ::testing::ValuesIn(kValues),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- values the grid does not edit, beside one it does ----

TEST_F(ServerValuesTest, AHugeTextIsShownInPartAndNeitherItNorAGeometryIsSentBackWithAnotherColumn) {
    // 16 MiB: "x", then two-byte characters, so that a cut after an even number of bytes falls
    // inside one.
    constexpr int kBytes = 16 * 1024 * 1024;
    openGrid({"CREATE TABLE employee (n INT, lt LONGTEXT, p POINT)",
              "INSERT INTO employee VALUES (1, CONCAT('x', REPEAT('\xC3\xA4', " + std::to_string(kBytes / 2 - 1) +
                  "), 'y'), ST_GeomFromText('POINT(1 2)')), (2, 'short', NULL)"});
    ASSERT_EQ(onServer("SELECT LENGTH(lt) FROM employee WHERE n=1"), std::to_string(kBytes));
    // The start of the text, and a mark that there is more; never the whole 16 MiB as one string.
    const QString shown = cell(0, 1);
    EXPECT_GT(shown.size(), 1000);
    EXPECT_LT(shown.size(), 100000);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("xääää")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("ää\u2026"))) << shown.right(3).toStdString();
    EXPECT_FALSE(shown.contains(QChar::ReplacementCharacter));
    EXPECT_EQ(cell(1, 1), "short");
    view()->grab();

    // Typing into either cell is refused with a word on why; the row stays as it was.
    goToColumn("lt");
    type("x");
    goToColumn("p");
    type("x");
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "Field 'lt' holds 16777216 bytes, more than the grid edits in place (65536)",
                            "Field 'p' holds a spatial value, which the grid shows as the server's bytes but "
                            "does not edit."}));
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(editor(), nullptr);

    // Without a key the row is found by all its columns, the huge text by its digest: n alone saved
    // sends neither value again, and finds the row as shown.
    goToColumn("n");
    type("7");
    press(Qt::Key_Down);
    EXPECT_EQ(errors().size(), 2u) << errors().back();
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(onServer("SELECT CONCAT_WS('|', n, LENGTH(lt), ST_AsText(p)) FROM employee WHERE n<>2"),
              "7|" + std::to_string(kBytes) + "|POINT(1 2)");

    // Changed behind the grid's back, the row shown is no longer in the table: nothing is changed,
    // and the user is told.
    server().exec(db(), "UPDATE employee SET lt = 'changed', p = ST_GeomFromText('POINT(3 4)') WHERE n=7");
    press(Qt::Key_Up);
    type("8");
    press(Qt::Key_Down);
    ASSERT_EQ(errors().size(), 3u);
    EXPECT_EQ(errors().back().rfind("[DbAccess][DApt]-400. Update command updated [0] instead of [1] record.", 0), 0u)
        << errors().back();
    press(Qt::Key_Escape);
    press(Qt::Key_Escape);
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(onServer("SELECT CONCAT_WS('|', n, lt, ST_AsText(p)) FROM employee WHERE n<>2"), "7|changed|POINT(3 4)");
    press(Qt::Key_Down);

    // A text short enough is edited whole.
    dialogs.calls.clear();
    goToColumn("lt");
    type("long");
    press(Qt::Key_Up);
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(onServer("SELECT lt FROM employee WHERE n=2"), "long");
}

// A new row is read back by the values it was given, each compared as the server compares it:
// a BIT compared with its bytes as text would be taken for 0, and another row read back.
TEST_F(ServerValuesTest, ANewRowIsNotReadBackByAValueTheServerCannotCompare) {
    openGrid({"CREATE TABLE employee (b BIT(8), t VARCHAR(5) DEFAULT 'new')",
              "INSERT INTO employee VALUES (b'0', 'old')"});
    press(Qt::Key_Down);
    type("0x5A");
    press(Qt::Key_Up);
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(onServer("SELECT GROUP_CONCAT(HEX(b), '/', t ORDER BY b) FROM employee"), "0/old,5A/new");
    EXPECT_EQ(cell(1, 0), "0x5A");
    EXPECT_NE(cell(1, 1), "old");
}

// ---- names, and tables of unusual shapes ----

struct NamesCase {
    const char* characterSet;
    std::vector<QString> names;
};
void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.characterSet; }

const NamesCase kNames[] = {
    {"utf8mb4", {QStringLiteral("a`b"), QStringLiteral("it's \"q\""), QStringLiteral("Größe"), QStringLiteral("名前")}},
    {"latin1", {QStringLiteral("a`b"), QStringLiteral("it's \"q\""), QStringLiteral("Größe"), QStringLiteral("Ça")}},
};

class ColumnNamesTest : public ServerValuesTest, public ::testing::WithParamInterface<NamesCase> {};

TEST_P(ColumnNamesTest, TitlesAreTheServersNamesAndEachColumnIsSavedUnderIt) {
    const NamesCase& c = GetParam();
    std::string columns, values;
    for (const QString& name : c.names) {
        if (!columns.empty()) columns += ", ", values += ", ";
        columns += TestServer::quoteName(name.toStdString()) + " VARCHAR(10)";
        values += "'old'";
    }
    openGrid({"CREATE TABLE employee (" + columns + ")", "INSERT INTO employee VALUES (" + values + ")"},
             {{"CharacterSet", c.characterSet}});
    ASSERT_EQ(model()->columnCount(), int(c.names.size()));
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(title(int(i)), c.names[i]);
    // Each column saved on its own, and found under its name.
    for (size_t i = 0; i < c.names.size(); ++i) {
        SCOPED_TRACE(c.names[i].toStdString());
        goToColumn(c.names[i]);
        type(QStringLiteral("n%1").arg(i));
        press(Qt::Key_Return);
        grid->SaveChanges();
        EXPECT_TRUE(errors().empty()) << errors().front();
        EXPECT_EQ(onServer("SELECT " + TestServer::quoteName(c.names[i].toStdString()) + " FROM employee"),
                  "n" + std::to_string(i));
    }
}

INSTANTIATE_TEST_SUITE_P(CharacterSets, ColumnNamesTest, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.characterSet); });

TEST_F(ServerValuesTest, AnEmptyTableShowsItsTitlesAndTakesAFirstRow) {
    openGrid({"CREATE TABLE employee (n INT, t VARCHAR(10))"});
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_EQ(title(0), "n");
    EXPECT_EQ(title(1), "t");
    view()->grab();
    type("5");
    press(Qt::Key_Tab);
    type(QStringLiteral("ü"));
    press(Qt::Key_Up);
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(onServer("SELECT CONCAT(n, '/', HEX(t)) FROM employee"), "5/C3BC");
}

TEST_F(ServerValuesTest, AOneColumnTableChangesOneOfTwoRowsThatAreAlike) {
    openGrid({"CREATE TABLE employee (t VARCHAR(10))", "INSERT INTO employee VALUES ('same'), ('same')"});
    ASSERT_EQ(model()->columnCount(), 1);
    EXPECT_EQ(title(0), "t");
    type("other");
    press(Qt::Key_Down);
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(onServer("SELECT GROUP_CONCAT(t ORDER BY t) FROM employee"), "other,same");
}

TEST_F(ServerValuesTest, ThreeHundredColumnsScrollToTheLastWhichIsSaved) {
    std::string columns, first, second;
    for (int i = 1; i <= 300; ++i) {
        const std::string sep = i > 1 ? ", " : "";
        columns += sep + "c" + std::to_string(i) + " INT";
        first += sep + std::to_string(1000 + i);
        second += sep + std::to_string(2000 + i);
    }
    openGrid({"CREATE TABLE employee (" + columns + ")",
              "INSERT INTO employee VALUES (" + first + "), (" + second + ")"});
    ASSERT_EQ(model()->columnCount(), 300);
    press(Qt::Key_End);
    const QModelIndex last = view()->currentIndex();
    EXPECT_EQ(last.column(), 299);
    EXPECT_EQ(title(299), "c300");
    EXPECT_EQ(cell(0, 299), "1300");
    EXPECT_TRUE(view()->viewport()->rect().intersects(view()->visualRect(last)));
    type("42");
    press(Qt::Key_Down);
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(onServer("SELECT CONCAT_WS('/', c1, c299, c300) FROM employee WHERE c1=1001"), "1001/1299/42");
    EXPECT_EQ(onServer("SELECT c300 FROM employee WHERE c1=2001"), "2300");
}

// ---- keys of unusual types ----

struct KeyCase {
    const char* name;
    const char* type;
    const char* first;   // SQL for the two keys, which differ only at the very end
    const char* second;
    QString shown;       // the second key
    QString typed;       // a new second key
    const char* savedHex;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

const KeyCase kKeys[] = {
    {"Binary16", "BINARY(16)", "X'00112233445566778899AABBCCDDEE00'", "X'00112233445566778899AABBCCDDEE01'",
     "0x00112233445566778899AABBCCDDEE01", "0x00000000000000000000000000000002", "00000000000000000000000000000002"},
    {"DateTimeWithMicroseconds", "DATETIME(6)", "'2024-01-02 03:04:05.000001'", "'2024-01-02 03:04:05.000002'",
     "2024-01-02 03:04:05.000002", "2024-01-02 03:04:05.000003",
     "323032342D30312D30322030333A30343A30352E303030303033"},
};

class UnusualKeyTest : public ServerValuesTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(UnusualKeyTest, AnEditFindsItsRowByTheKey) {
    const KeyCase& c = GetParam();
    openGrid({std::string("CREATE TABLE employee (k ") + c.type + " PRIMARY KEY, n INT)",
              std::string("INSERT INTO employee VALUES (") + c.first + ", 1), (" + c.second + ", 2)"});
    EXPECT_EQ(cell(1, 0), c.shown);
    press(Qt::Key_Down);
    goToColumn("n");
    type("20");
    press(Qt::Key_Up);
    goToColumn("k");
    press(Qt::Key_Down);
    type(c.typed);
    press(Qt::Key_Up);
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(onServer("SELECT GROUP_CONCAT(n ORDER BY n) FROM employee"), "1,20");
    EXPECT_EQ(onServer("SELECT HEX(CAST(k AS BINARY)) FROM employee WHERE n=20"), c.savedHex);
}

INSTANTIATE_TEST_SUITE_P(Types, UnusualKeyTest, ::testing::ValuesIn(kKeys),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
