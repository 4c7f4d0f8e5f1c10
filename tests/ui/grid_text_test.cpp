// Text through TDBGrid on the test server, with real keys and the clipboard on Qt's offscreen
// platform: values that need care typed into a cell come back from the table byte for byte, in
// UTF-8 and latin1 connections, and in others through Qt's codec or byte for byte; what the
// connection's character set cannot hold is refused; editors refuse values their column's type
// cannot hold, wherever the text is written from, and texts longer than the column holds, which
// they take whole; bytes not valid in the character set show and stay untouched; binary columns
// show and take "0x" hexadecimal.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QTest>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "grid_fixture.h"

using dbaccess::TDataSetState;

namespace {

class GridTextTest : public GridOnServerTest {
protected:
    // The table employee (an id key and `columns`) with the rows of `insert`, run by the test's own
    // utf8mb4 connection, shown in the window's grid over "select*from employee;" with the focus in it.
    void openGrid(const std::string& columns, const std::string& insert,
                  std::map<std::string, std::string> extra = {}) {
        server().exec(db(), "CREATE TABLE employee (id INT AUTO_INCREMENT PRIMARY KEY, " + columns + ")");
        server().exec(db(), insert);
        connectWith(extra);
        query->Open();
        showGrid(QRect(183, 8, 465, 233), true);
    }
    // Replaces the cell's text by way of the clipboard (text no keyboard types, or too much to type).
    void paste(const QString& text) {
        QApplication::clipboard()->setText(text);
        press(Qt::Key_F2);
        press(Qt::Key_A, Qt::ControlModifier);
        press(Qt::Key_V, Qt::ControlModifier);
    }
    // The text written from the editor was refused with `error` alone: the editor keeps `text` and the
    // column no value; moving on meets the same refusal, and nothing of the row `rowOnServer` reads
    // reaches the table.
    void expectRefusedAndKept(const char* error, const QString& text, const char* column, const std::string& rowOnServer) {
        EXPECT_EQ(errors(), std::vector<std::string>{error});
        ASSERT_NE(editor(), nullptr);
        EXPECT_EQ(editor()->text(), text);
        EXPECT_TRUE(query->FieldByName(column).IsNull());
        press(Qt::Key_Down);
        EXPECT_EQ(errors().size(), 2u);
        EXPECT_EQ(query->State(), TDataSetState::dsEdit);
        EXPECT_EQ(query->CurrentRecord(), 0);
        EXPECT_EQ(onServer(rowOnServer), "");
    }
    // The bytes of `text` in UTF-8 as the server's HEX() writes them.
    static std::string hexUtf8(const QString& text) { return text.toUtf8().toHex().toUpper().toStdString(); }
};

// ---- what the columns show at their default widths ----

// Every column is as wide as its title and the widest text its type shows, so no value is cut;
// a long text column stays within reason.
TEST_F(GridTextTest, ColumnsFitTheirTitleAndTheWidestTextOfTheirType) {
    openGrid("dt DATE, dtm DATETIME, dt6 DATETIME(6), tm TIME, i INT, bi BIGINT, tu TINYINT UNSIGNED, "
             "dc DECIMAL(12,2), f DOUBLE, `a title longer than its values` TINYINT, note VARCHAR(200)",
             "INSERT INTO employee VALUES (1, '2020-09-30', '2020-09-30 23:58:59', '2020-09-30 23:58:59.999999', "
             "'-838:59:59', -2147483648, -9223372036854775808, 255, -9999999999.99, -1.2345678901234567e-300, "
             "-128, REPEAT('W', 200))");
    const QFontMetrics fm(view()->font());
    const int margins = 2 * (view()->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view()) + 1);
    const QFontMetrics titles(view()->horizontalHeader()->font());
    for (int c = 0; c + 1 < model()->columnCount(); ++c) {
        SCOPED_TRACE(title(c).toStdString() + " '" + cell(0, c).toStdString() + "'");
        EXPECT_GE(view()->columnWidth(c), fm.horizontalAdvance(cell(0, c)) + margins);
        EXPECT_GE(view()->columnWidth(c), titles.horizontalAdvance(title(c)));
    }
    const int note = model()->columnCount() - 1;
    EXPECT_LT(view()->columnWidth(note), fm.horizontalAdvance(QString(30, 'x')));
}

// Ctrl+C copies the current cell's text as the grid shows it; in the open editor it copies the
// editor's selection, and Ctrl+V pastes there.
TEST_F(GridTextTest, CtrlCCopiesTheCurrentCellAndCtrlVPastesIntoTheEditor) {
    openGrid("t VARCHAR(20), d DECIMAL(6,2), b VARBINARY(2)",
             "INSERT INTO employee VALUES (1, 'Grüße \U0001F600', 12.5, X'00FF'), (2, 'second', NULL, NULL)");
    QClipboard* clipboard = QApplication::clipboard();
    const std::pair<const char*, QString> shown[] = {{"t", QStringLiteral("Grüße \U0001F600")}, {"d", "12.50"}, {"b", "0x00FF"}};
    for (const auto& [column, text] : shown) {
        SCOPED_TRACE(column);
        clipboard->clear();
        goToColumn(column);
        press(Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(clipboard->text(), text);
        EXPECT_EQ(editor(), nullptr);
        EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    }
    // Into the second row's text, then saved.
    goToColumn("t");
    press(Qt::Key_C, Qt::ControlModifier);
    press(Qt::Key_Down);
    press(Qt::Key_F2);
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_V, Qt::ControlModifier);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), shown[0].second);
    // In the editor, Ctrl+C copies the selection.
    editor()->setSelection(0, 5);
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), "Grüße");
    press(Qt::Key_Up);
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(onServer("SELECT HEX(t) FROM employee WHERE id=2"), hexUtf8(shown[0].second));
}

// ---- values that need care, typed or pasted into a TEXT cell and saved ----

struct RoundTripCase {
    const char* name;
    QString value;
    bool pasted;
};
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

QString longText() {
    QString s;
    for (int i = 0; s.size() < 40000; ++i) s += QStringLiteral("Zeile %1: Grüße, \u00DF\u20AC\U0001F600 ").arg(i);
    return s;
}

const RoundTripCase kRoundTrips[] = {
    {"Quotes", QStringLiteral("O'Brien said \"hi\" and `x`; '' \"\""), false},
    {"Backslashes", QStringLiteral("C:\\dir\\n \\0 \\\\ \\' %_"), false},
    {"NulBytes", QStringLiteral("a") + QChar(0) + QStringLiteral("b") + QChar(0), true},
    {"FourByteUtf8", QStringLiteral("\U0001F600 ok \U0001F389\U0001D11E"), false},
    {"NonAsciiOfTwoAndThreeBytes", QStringLiteral("Müller \u20AC \u65E5\u672C"), false},
    {"LongerThanQtsDefaultEditorLimit", longText(), true},
    {"Empty", QString(), true},
};

class GridRoundTripTest : public GridTextTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(GridRoundTripTest, ComesBackFromTheTableByteForByte) {
    const RoundTripCase& c = GetParam();
    openGrid("t LONGTEXT", "INSERT INTO employee VALUES (1, 'seed'), (2, NULL)");
    goToColumn("t");
    if (c.pasted) paste(c.value);
    else type(c.value);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), c.value);
    press(Qt::Key_Down);
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(onServer("SELECT HEX(t) FROM employee WHERE id=1"), hexUtf8(c.value));
    EXPECT_EQ(onServer("SELECT t IS NULL FROM employee WHERE id=1"), "0");  // empty is no NULL
    EXPECT_EQ(onServer("SELECT t IS NULL FROM employee WHERE id=2"), "1");
    // Read again, the grid shows it as it was typed.
    query->Open("select*from employee");
    EXPECT_EQ(cell(0, 1), c.value);
}

INSTANTIATE_TEST_SUITE_P(Values, GridRoundTripTest, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a latin1 connection ----

TEST_F(GridTextTest, ALatin1ConnectionShowsAndStoresItsTextAndRefusesWhatLatin1Lacks) {
    openGrid("l VARCHAR(20) CHARACTER SET latin1, u VARCHAR(20) CHARACTER SET utf8mb4, `Größe` VARCHAR(5)",
             "INSERT INTO employee VALUES (1, 'Müller', 'Müller', NULL), (2, '€uro', 'Ça va', NULL)",
             {{"CharacterSet", "latin1"}});
    EXPECT_EQ(cell(0, 1), QStringLiteral("Müller"));
    EXPECT_EQ(cell(0, 2), QStringLiteral("Müller"));
    EXPECT_EQ(cell(1, 1), QStringLiteral("€uro"));  // latin1 is Windows-1252: 0x80 is the euro sign
    EXPECT_EQ(cell(1, 2), QStringLiteral("Ça va"));

    goToColumn("l");
    type(QStringLiteral("Jürgen €"));
    press(Qt::Key_Tab);
    type(QStringLiteral("Jürgen"));
    press(Qt::Key_Down);
    EXPECT_TRUE(errors().empty()) << errors().front();
    // Once in latin1, once as the server converts it for a utf8mb4 column: never twice encoded.
    EXPECT_EQ(onServer("SELECT HEX(l) FROM employee WHERE id=1"), "4AFC7267656E2080");
    EXPECT_EQ(onServer("SELECT HEX(u) FROM employee WHERE id=1"), "4AC3BC7267656E");
    EXPECT_EQ(cell(0, 1), QStringLiteral("Jürgen €"));

    // What the connection cannot carry is refused, also for a column that could hold it; the
    // column is named as its title shows it, though the server names it in latin1.
    struct Refused {
        const char* column;
        QString typed;
        const char* error;
    };
    const Refused refused[] = {
        {"l", QStringLiteral("Łódź"), "Character 'Ł' cannot be stored in column l (character set [latin1])"},
        {"u", QStringLiteral("ok \U0001F600"),
         "Character '\U0001F600' cannot be stored in column u (character set [latin1])"},
        {"Größe", QStringLiteral("日"), "Character '日' cannot be stored in column Größe (character set [latin1])"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.column);
        dialogs.calls.clear();
        goToColumn(r.column);
        type(r.typed);
        press(Qt::Key_Return);
        EXPECT_EQ(errors(), std::vector<std::string>{r.error});
        EXPECT_EQ(query->State(), TDataSetState::dsEdit);
        ASSERT_NE(editor(), nullptr);
        EXPECT_EQ(editor()->text(), r.typed);
        press(Qt::Key_Escape);
        press(Qt::Key_Escape);
        EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    }
    EXPECT_EQ(onServer("SELECT CONCAT(HEX(l), '|', HEX(u)) FROM employee WHERE id=2"), "8075726F|C38761207661");
}

// Other character sets: through Qt's codec of that name where it has one, otherwise byte for byte.
struct CharacterSetCase {
    const char* characterSet;
    const char* stored;  // hex, in the column's (and the connection's) character set
    QString shown;
    QString appended;    // typed at the end of the cell's text
    const char* saved;   // hex
};
void PrintTo(const CharacterSetCase& c, std::ostream* os) { *os << c.characterSet; }

const CharacterSetCase kCharacterSets[] = {
    {"koi8r", "F0D2C9D7C5D4", QStringLiteral("Привет"), QStringLiteral("ы"), "F0D2C9D7C5D4D9"},
    {"armscii8", "41B242", QStringLiteral("A\u00B2B"), QStringLiteral("x"), "41B24278"},
};

class GridCharacterSetTest : public GridTextTest, public ::testing::WithParamInterface<CharacterSetCase> {};

TEST_P(GridCharacterSetTest, ShowsAndStoresTheConnectionsText) {
    const CharacterSetCase& c = GetParam();
    openGrid(std::string("t VARCHAR(20) CHARACTER SET ") + c.characterSet,
             std::string("INSERT INTO employee VALUES (1, X'") + c.stored + "')", {{"CharacterSet", c.characterSet}});
    EXPECT_EQ(cell(0, 1), c.shown);
    goToColumn("t");
    press(Qt::Key_F2);
    press(Qt::Key_End);
    type(c.appended);
    press(Qt::Key_Down);
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(onServer("SELECT HEX(t) FROM employee WHERE id=1"), c.saved);
}

INSTANTIATE_TEST_SUITE_P(CharacterSets, GridCharacterSetTest, ::testing::ValuesIn(kCharacterSets),
                         [](const auto& info) { return std::string(info.param.characterSet); });

// ---- editors that refuse what the column cannot hold ----

struct EditorCase {
    const char* name;
    const char* column;
    QString typed;
    const char* error;   // nullptr: taken
    QString shown;       // taken: what the cell shows once the text is written
    const char* check;   // taken: an expression over the saved row, and its value
    const char* value;
};
void PrintTo(const EditorCase& c, std::ostream* os) { *os << c.name; }

const EditorCase kEditorCases[] = {
    {"IntegerRefusesText", "i", "12x", "'12x' is not a valid integer value for i.", {}, nullptr, nullptr},
    {"IntegerTakesDigits", "i", " +042", nullptr, "42", "i", "42"},
    {"TinyintNamesItsRange", "ti", "300", "'300' is out of range for ti (-128 to 127)", {}, nullptr, nullptr},
    {"FloatRefusesADecimalComma", "f", "1,5", "'1,5' is not a valid floating point value for f.", {}, nullptr, nullptr},
    {"FloatTakesAnExponent", "f", "2.5e-3", nullptr, "2.5e-3", "f", "0.0025"},
    {"DecimalNamesItsRange", "dc", "1000", "'1000' is out of range for dc (-999.99 to 999.99)", {}, nullptr, nullptr},
    {"DateRefusesADayNotInTheCalendar", "dt", "2024-02-30", "'2024-02-30' is not a valid date for dt.", {}, nullptr, nullptr},
    {"DateIsWrittenInTheServersForm", "dt", "2024/2/9", nullptr, "2024-02-09", "dt", "2024-02-09"},
    {"TimeRefusesAMinuteTooMany", "tm", "10:61", "'10:61' is not a valid time for tm.", {}, nullptr, nullptr},
    {"DateTimeRefusesWords", "dtm", "yesterday", "'yesterday' is not a valid date and time for dtm.", {}, nullptr, nullptr},
    {"YearNamesItsRange", "y", "1899", "'1899' is out of range for y (1901 to 2155)", {}, nullptr, nullptr},
    {"BinaryRefusesText", "b", "0x4G",
     "'0x4G' is not a valid binary value for b (0x followed by two hexadecimal digits per byte)", {}, nullptr, nullptr},
    {"BinaryTakesHex", "b", "0x00ff41", nullptr, "0x00FF41", "HEX(b)", "00FF41"},
    {"BinaryZeroBytesAreNoNull", "b", "0x", nullptr, "0x", "CONCAT(LENGTH(b), '/', b IS NULL)", "0/0"},
};

class GridEditorTest : public GridTextTest, public ::testing::WithParamInterface<EditorCase> {};

TEST_P(GridEditorTest, RefusesWhatTheColumnCannotHoldBeforeAnythingIsSent) {
    const EditorCase& c = GetParam();
    openGrid("i INT, ti TINYINT, f DOUBLE, dc DECIMAL(5,2), dt DATE, tm TIME, dtm DATETIME, y YEAR, b VARBINARY(4)",
             "INSERT INTO employee (id) VALUES (1), (2)");
    goToColumn(c.column);
    const int column = view()->currentIndex().column();
    type(c.typed);
    press(Qt::Key_Return);
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    const std::string row = "SELECT CONCAT_WS('|', i, ti, f, dc, dt, tm, dtm, y, HEX(b)) FROM employee WHERE id=1";
    if (c.error) {
        expectRefusedAndKept(c.error, c.typed, c.column, row);
        return;
    }
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(cell(0, column), c.shown);
    press(Qt::Key_Down);
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(onServer(std::string("SELECT ") + c.check + " FROM employee WHERE id=1"), c.value);
}

INSTANTIATE_TEST_SUITE_P(Types, GridEditorTest, ::testing::ValuesIn(kEditorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every way the editor's text is written into the field meets the refusal the same way.
enum class WriteBy { Enter, Tab, TabOnTheLastColumn, Down, ClickOnAnotherRow, FocusLeavingTheGrid };
struct WriteCase {
    const char* name;
    WriteBy way;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

const WriteCase kWriteCases[] = {
    {"Enter", WriteBy::Enter},
    {"Tab", WriteBy::Tab},
    {"TabOnTheLastColumn", WriteBy::TabOnTheLastColumn},
    {"Down", WriteBy::Down},
    {"ClickOnAnotherRow", WriteBy::ClickOnAnotherRow},
    {"FocusLeavingTheGrid", WriteBy::FocusLeavingTheGrid},
};

class GridWriteTest : public GridTextTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(GridWriteTest, KeepsTheRowInEditAndTheTextInTheEditor) {
    const WriteCase& c = GetParam();
    openGrid("Name VARCHAR(20), Age INT", "INSERT INTO employee VALUES (1, 'Ann', 30), (2, 'Bob', 40)");
    goToColumn("Age");  // the last column
    if (c.way == WriteBy::Tab) press(Qt::Key_Left);
    const int column = view()->currentIndex().column();
    type(c.way == WriteBy::Tab ? QStringLiteral("Zed") : QStringLiteral("abc"));
    if (c.way == WriteBy::Tab) {
        // Name takes any text: Tab writes it and moves on to Age, where the refusal waits.
        press(Qt::Key_Tab);
        ASSERT_TRUE(errors().empty());
        type(QStringLiteral("abc"));
    }
    switch (c.way) {
        case WriteBy::Enter: press(Qt::Key_Return); break;
        case WriteBy::Tab:
        case WriteBy::TabOnTheLastColumn: press(Qt::Key_Tab); break;
        case WriteBy::Down: press(Qt::Key_Down); break;
        case WriteBy::ClickOnAnotherRow: clickRow(1); break;
        case WriteBy::FocusLeavingTheGrid: QTest::mouseClick(button->button(), Qt::LeftButton); break;
    }
    EXPECT_EQ(errors(), std::vector<std::string>{"'abc' is not a valid integer value for Age."});
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    EXPECT_EQ(query->CurrentRecord(), 0);
    EXPECT_EQ(view()->currentIndex().row(), 0);
    EXPECT_EQ(view()->currentIndex().column(), c.way == WriteBy::Tab ? column + 1 : column);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), "abc");
    EXPECT_EQ(query->FieldByName("Age").AsString(), "30");
    EXPECT_EQ(onServer("SELECT CONCAT(Name, Age) FROM employee WHERE id=1"), "Ann30");
}

INSTANTIATE_TEST_SUITE_P(Ways, GridWriteTest, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what the editor takes, and what the grid leaves alone ----

// The editor takes any text whole, typed or pasted; one longer than the column holds (characters
// for text, an emoji being one; bytes for binary) is refused when it is written, with the column
// and its size, and stays in the editor with nothing sent, as a text of the wrong type does.
struct SizeCase {
    const char* name;
    const char* column;
    QString text;
    bool pasted;
    const char* error;  // nullptr: taken
    std::string saved;  // taken: HEX() of the column on the server
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

const QString kFiveEmoji = QStringLiteral("😀😁😂😃😄");

const SizeCase kSizeCases[] = {
    {"TypedPastAVarchar", "v", "abcdefg", false, "'abcdefg' is too long for v (at most 5 characters)", {}},
    {"PastedPastAVarchar", "v", "123456", true, "'123456' is too long for v (at most 5 characters)", {}},
    {"FillingAVarchar", "v", "abcde", false, nullptr, "6162636465"},
    {"EmojiCountAsOneCharacterEach", "v", kFiveEmoji, false, nullptr,
     kFiveEmoji.toUtf8().toHex().toUpper().toStdString()},
    {"OneEmojiPastAVarchar", "v", kFiveEmoji + QStringLiteral("😅"), false,
     "'😀😁😂😃😄😅' is too long for v (at most 5 characters)", {}},
    {"PastACharOfOne", "c", "ab", false, "'ab' is too long for c (at most 1 character)", {}},
    {"BinaryByItsBytes", "b", "0x010203", false, "'0x010203' is too long for b (at most 2 bytes)", {}},
    {"FillingABinary", "b", "0x0102", false, nullptr, "0102"},
    {"PastedPastAVarbinary", "vb", "0x01020304", true, "'0x01020304' is too long for vb (at most 3 bytes)", {}},
    {"BitByItsBytes", "bt", "0x0102", false, "'0x0102' is too long for bt (at most 1 byte)", {}},
    {"APageQuotedInPart", "tt", QStringLiteral("0123456789").repeated(30), true,
     "'0123456789012345678901234567890123456789…' is too long for tt (at most 255 characters)", {}},
};

class GridSizeTest : public GridTextTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(GridSizeTest, TheEditorTakesAnyTextAndRefusesOnePastTheColumnsSizeWhenWritten) {
    const SizeCase& c = GetParam();
    openGrid("v VARCHAR(5), c CHAR(1), b BINARY(2), vb VARBINARY(3), bt BIT(8), tt TINYTEXT",
             "INSERT INTO employee (id) VALUES (1), (2)");
    goToColumn(c.column);
    if (c.pasted) paste(c.text);
    else type(c.text);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), c.text);
    press(Qt::Key_Return);
    const std::string row = "SELECT CONCAT_WS('|', v, c, HEX(b), HEX(vb), HEX(bt), tt) FROM employee WHERE id=1";
    if (c.error) {
        EXPECT_EQ(query->State(), TDataSetState::dsEdit);
        expectRefusedAndKept(c.error, c.text, c.column, row);
        return;
    }
    EXPECT_TRUE(errors().empty()) << errors().front();
    press(Qt::Key_Down);
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(onServer(std::string("SELECT HEX(") + c.column + ") FROM employee WHERE id=1"), c.saved);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GridSizeTest, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GridTextTest, BytesNotValidInTheCharacterSetShowAndAreNotRewrittenUnlessEdited) {
    openGrid("t VARCHAR(20), n INT", "INSERT INTO employee VALUES (1, 'Müller', 1)");
    // The server now sends latin1 while the connection reads UTF-8: "ü" arrives as a lone 0xFC.
    connection->phys().execute("SET character_set_results = latin1");
    query->Open("select*from employee");
    EXPECT_EQ(cell(0, 1), QStringLiteral("M�ller"));
    goToColumn("t");
    press(Qt::Key_F2);
    press(Qt::Key_Return);
    goToColumn("n");
    type(QStringLiteral("2"));
    press(Qt::Key_Down);
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(onServer("SELECT CONCAT(HEX(t), '/', n) FROM employee WHERE id=1"),
              hexUtf8(QStringLiteral("Müller")) + "/2");
}

TEST_F(GridTextTest, BinaryCellsShowHexAndAClearedOneHasNoValue) {
    openGrid("b BLOB, t VARCHAR(5)", "INSERT INTO employee VALUES (1, X'00FF41', 'x'), (2, '', ''), (3, NULL, NULL)");
    EXPECT_EQ(cell(0, 1), "0x00FF41");
    EXPECT_EQ(cell(1, 1), "0x");
    EXPECT_EQ(cell(2, 1), "");
    EXPECT_EQ(cell(1, 2), "");  // an empty text and none look alike in the grid, and stay apart
    EXPECT_EQ(cell(2, 2), "");
    goToColumn("b");
    press(Qt::Key_F2);
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_Delete);
    press(Qt::Key_Tab);
    press(Qt::Key_F2);
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_Delete);
    press(Qt::Key_Down);
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(onServer("SELECT CONCAT_WS(',', b IS NULL, HEX(t), t IS NULL) FROM employee WHERE id=1"), "1,,0");
    EXPECT_EQ(onServer("SELECT CONCAT_WS(',', HEX(b), b IS NULL, t IS NULL) FROM employee WHERE id=2"), ",0,0");
    EXPECT_EQ(onServer("SELECT CONCAT_WS(',', b IS NULL, t IS NULL) FROM employee WHERE id=3"), "1,1");
}

}  // namespace
