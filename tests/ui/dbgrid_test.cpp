// TDBGrid over a real query on the test server, driven by real keys and clicks on Qt's offscreen
// platform: what it shows, how rows arrive as the user scrolls, what each key leaves the data set
// (and the table) in, and how a refused save reaches the error display.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <deque>
#include <memory>
#include <ostream>
#include <vector>

#include "application.h"
#include "button.h"
#include "nested_loop.h"
#include "shown_box.h"
#include "datasource.h"
#include "dbgrid.h"
#include "form.h"
#include "grid_fixture.h"

using dbaccess::TDataSetState;

namespace {

// The indicator as the user sees it, written out rather than asked of the grid.
QString glyphFor(TDataSetState state) {
    switch (state) {
        case TDataSetState::dsBrowse: return QStringLiteral("\u25B6");
        case TDataSetState::dsEdit: return QStringLiteral("\u270E");
        case TDataSetState::dsInsert: return QStringLiteral("*");
        case TDataSetState::dsInactive: break;
    }
    return QString();
}

class GridTest : public GridOnServerTest {
protected:
    // The window's grid and first button over "select*from employee;" on a table of `rows` rows,
    // shown, with the focus in the grid.
    void openGrid(int rows) {
        openEmployee(rows);
        showGrid(QRect(183, 8, 465, 233), true);
        ASSERT_EQ(QApplication::focusWidget(), view());
    }

    // Keys as QTest sends them with their key codes (these tests type plain letters).
    void type(const QString& text) {
        for (QChar c : text) QTest::keyClick(focused(), c.toLatin1());
    }
    // The in-place editor, when it is open (it has the focus then).
    QLineEdit* editor() const { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); }
    QString indicator(int row) const { return model()->headerData(row, Qt::Vertical).toString(); }
    void goToColumn(int column) {
        press(Qt::Key_Home);
        for (int i = 0; i < column; ++i) press(Qt::Key_Right);
        ASSERT_EQ(view()->currentIndex().column(), column);
    }
    // A desktop gives the window its activation back when a box closes; the offscreen platform does not.
    void reactivate() {
        form->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form->window()));
    }
    // Answers the next real message box with `which`, from inside the box's own event loop.
    void answerNextBox(QMessageBox::StandardButton which) {
        auto* poll = new QTimer(view());
        QObject::connect(poll, &QTimer::timeout, poll, [poll, which] {
            auto* box = shownMessageBox();
            if (!box || !box->button(which)) return;
            poll->stop();
            poll->deleteLater();
            box->button(which)->click();
        });
        poll->start(10);
    }
    std::string field(const char* name) const { return query->FieldByName(name).AsString(); }
};

TEST_F(GridTest, ShowsTheFieldsAndTheFirstRowsetWithTheCurrentRowMarked) {
    openGrid(120);
    QStringList titles;
    for (int c = 0; c < model()->columnCount(); ++c) titles << model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(titles, QStringList({"id", "Name", "Family", "Age", "Salary", "Department_key"}));
    EXPECT_EQ(model()->rowCount(), 50);
    EXPECT_EQ(cell(0, 1), "Name1");
    EXPECT_EQ(cell(49, 0), "50");
    EXPECT_EQ(view()->currentIndex().row(), 0);
    EXPECT_EQ(indicator(0), glyphFor(TDataSetState::dsBrowse));
    EXPECT_EQ(indicator(1), "");
    EXPECT_EQ(view()->accessibleName(), "DBGrid1");
    EXPECT_EQ(view()->font(), form->window()->font());
}

// Qt's view asks for more rows from its own timers, which also run inside a box: the rows come once
// the box is gone, never in the middle of the work that opened it.
TEST_F(GridTest, RowsTheViewAsksForInsideABoxComeAfterIt) {
    openGrid(120);
    ASSERT_EQ(model()->rowCount(), 50);
    {
        const ui::TNestedLoop box;
        model()->fetchMore(QModelIndex());
        EXPECT_EQ(model()->rowCount(), 50);
    }
    QApplication::processEvents();
    EXPECT_EQ(model()->rowCount(), 100);
}

TEST_F(GridTest, RowsArriveFiftyAtATimeAsTheUserScrolls) {
    openGrid(120);
    view()->scrollToBottom();
    QApplication::processEvents();
    EXPECT_EQ(model()->rowCount(), 100);
    EXPECT_EQ(query->RecordCount(), 100);
    view()->scrollToBottom();
    QApplication::processEvents();
    EXPECT_EQ(model()->rowCount(), 120);
    EXPECT_EQ(cell(119, 1), "Name120");
    EXPECT_FALSE(model()->canFetchMore(QModelIndex()));
    // Scrolling moves neither the current record nor the view's current row.
    EXPECT_EQ(query->CurrentRecord(), 0);
    EXPECT_EQ(view()->currentIndex().row(), 0);
}

TEST_F(GridTest, KeysAndClicksMoveTheDataSetAndTheViewFollows) {
    openGrid(120);
    press(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(model()->rowCount(), 120);
    EXPECT_EQ(query->CurrentRecord(), 119);
    EXPECT_EQ(view()->currentIndex().row(), 119);
    EXPECT_EQ(indicator(119), glyphFor(TDataSetState::dsBrowse));
    EXPECT_EQ(indicator(0), "");
    press(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(query->CurrentRecord(), 0);
    clickRow(3);
    EXPECT_EQ(query->CurrentRecord(), 3);
    EXPECT_EQ(view()->currentIndex().row(), 3);
    press(Qt::Key_PageDown);
    EXPECT_GT(query->CurrentRecord(), 4);
    EXPECT_EQ(view()->currentIndex().row(), query->CurrentRecord());
    press(Qt::Key_PageUp);
    EXPECT_EQ(query->CurrentRecord(), 3);
    EXPECT_EQ(view()->currentIndex().row(), 3);
}

// A click on a cell cut off at the grid's right edge, in another row, makes that cell current: the
// row move may scroll the view, but the press stays on the cell that was under the pointer.
TEST_F(GridTest, AClickOnAPartlyHiddenCellOfAnotherRowMakesThatCellCurrent) {
    openGrid(20);
    const int right = view()->viewport()->width();
    int cut = -1;
    for (int c = 0; c < model()->columnCount() && cut < 0; ++c) {
        const QRect r = view()->visualRect(model()->index(0, c));
        if (r.left() < right - 8 && r.right() >= right) cut = c;
    }
    ASSERT_GE(cut, 0) << "no column is cut off at the right edge";
    for (const int row : {0, 2}) {
        SCOPED_TRACE(row);
        const QRect r = view()->visualRect(model()->index(row, cut));
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint((r.left() + right) / 2, r.center().y()));
        EXPECT_EQ(query->CurrentRecord(), row);
        EXPECT_EQ(view()->currentIndex(), model()->index(row, cut));
        // Typing goes into that column.
        type("7");
        press(Qt::Key_Escape);
        press(Qt::Key_Escape);
        EXPECT_EQ(view()->currentIndex(), model()->index(row, cut));
        // Back to the first column, the view scrolled to the left again.
        goToColumn(0);
    }
}

TEST_F(GridTest, AClosedDataSetShowsNothingAndReopeningRebuildsTheColumns) {
    openGrid(3);
    query->Close();
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_EQ(model()->columnCount(), 0);
    query->Open("select Name, Age from employee");
    ASSERT_EQ(model()->columnCount(), 2);
    EXPECT_EQ(model()->headerData(0, Qt::Horizontal).toString(), "Name");
    EXPECT_EQ(model()->headerData(1, Qt::Horizontal).toString(), "Age");
    EXPECT_EQ(model()->rowCount(), 3);
    EXPECT_EQ(cell(2, 1), "23");
    EXPECT_EQ(view()->currentIndex().row(), 0);
    EXPECT_EQ(indicator(0), glyphFor(TDataSetState::dsBrowse));
}

// After a large result is let go, the indicator column gives its rows' memory back and stays as it
// was: fixed rows of the same height, not clickable, as wide, and it follows the next result.
TEST_F(GridTest, TheIndicatorColumnKeepsItsLookAfterALargeResultIsLetGo) {
    constexpr int kRows = 120000;
    openGrid(kRows);
    QHeaderView* header = view()->verticalHeader();
    const int height = header->defaultSectionSize();
    const int width = header->width();
    press(Qt::Key_End, Qt::ControlModifier);
    ASSERT_EQ(model()->rowCount(), kRows);
    query->Open("select*from employee");
    QApplication::processEvents();
    ASSERT_EQ(model()->rowCount(), 50);
    EXPECT_EQ(header->count(), 50);
    EXPECT_EQ(header->defaultSectionSize(), height);
    EXPECT_EQ(header->sectionSize(49), height);
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_FALSE(header->sectionsClickable());
    EXPECT_EQ(header->width(), width);
    EXPECT_EQ(indicator(0), glyphFor(TDataSetState::dsBrowse));
    press(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(header->count(), kRows);
    EXPECT_EQ(header->sectionSize(kRows - 1), height);
    EXPECT_EQ(indicator(kRows - 1), glyphFor(TDataSetState::dsBrowse));
    EXPECT_EQ(view()->currentIndex().row(), kRows - 1);
}

// ---- keys, one case per sequence, each starting on the first row's Name cell of a 3-row table ----

struct Step {
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
    const char* text = nullptr;  // typed instead of a key
};
Step key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { return {k, mods, nullptr}; }
Step typed(const char* text) { return {Qt::Key_unknown, Qt::NoModifier, text}; }

struct KeyCase {
    const char* name;
    std::vector<Step> steps;
    TDataSetState state;
    int current;             // the data set's current record, and the view's current row
    int records;             // rows in the data set and in the view
    const char* nameField;   // Name of the current record as the data set holds it
    const char* editorText;  // nullptr: no editor open
    const char* serverSql;
    const char* serverValue;
    std::deque<bool> answers = {};  // answers to "Delete record?"; asked when not empty
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

const KeyCase kKeyCases[] = {
    {"TypingEditsTheRow", {typed("Zed")}, TDataSetState::dsEdit, 0, 3, "Name1", "Zed",
     "SELECT Name FROM employee WHERE id=1", "Name1"},
    {"EnterWritesTheFieldAndKeepsEditing", {typed("Zed"), key(Qt::Key_Return)}, TDataSetState::dsEdit, 0, 3, "Zed",
     nullptr, "SELECT Name FROM employee WHERE id=1", "Name1"},
    {"TabWritesTheFieldAndKeepsEditing", {typed("Zed"), key(Qt::Key_Tab)}, TDataSetState::dsEdit, 0, 3, "Zed", nullptr,
     "SELECT Name FROM employee WHERE id=1", "Name1"},
    {"EscapeRestoresTheChangedText", {typed("Zed"), key(Qt::Key_Escape)}, TDataSetState::dsEdit, 0, 3, "Name1",
     "Name1", "SELECT Name FROM employee WHERE id=1", "Name1"},
    {"EscapeTwiceAbandonsTheRow", {typed("Zed"), key(Qt::Key_Escape), key(Qt::Key_Escape)}, TDataSetState::dsBrowse, 0,
     3, "Name1", nullptr, "SELECT Name FROM employee WHERE id=1", "Name1"},
    {"EscapeAfterEnterAbandonsTheRow", {typed("Zed"), key(Qt::Key_Return), key(Qt::Key_Escape)},
     TDataSetState::dsBrowse, 0, 3, "Name1", nullptr, "SELECT Name FROM employee WHERE id=1", "Name1"},
    {"DownSavesTheChangedRow", {typed("Zed"), key(Qt::Key_Down)}, TDataSetState::dsBrowse, 1, 3, "Name2", nullptr,
     "SELECT Name FROM employee WHERE id=1", "Zed"},
    {"DownAfterEnterSavesTheChangedRow", {typed("Zed"), key(Qt::Key_Return), key(Qt::Key_Down)},
     TDataSetState::dsBrowse, 1, 3, "Name2", nullptr, "SELECT Name FROM employee WHERE id=1", "Zed"},
    {"DownOnAnUnchangedRowSavesNothing", {key(Qt::Key_F2), key(Qt::Key_Down)}, TDataSetState::dsBrowse, 1, 3, "Name2",
     nullptr, "SELECT COUNT(*) FROM employee WHERE Name LIKE 'Name_'", "3"},
    {"F2OpensTheEditorWithoutEditing", {key(Qt::Key_F2)}, TDataSetState::dsBrowse, 0, 3, "Name1", "Name1",
     "SELECT Name FROM employee WHERE id=1", "Name1"},
    {"EnterOpensTheEditorWithoutEditing", {key(Qt::Key_Return)}, TDataSetState::dsBrowse, 0, 3, "Name1", "Name1",
     "SELECT Name FROM employee WHERE id=1", "Name1"},
    {"InsertAddsAnEmptyRowHere", {key(Qt::Key_Insert)}, TDataSetState::dsInsert, 0, 4, "", nullptr,
     "SELECT COUNT(*) FROM employee", "3"},
    {"InsertSavesTheChangedRowFirst", {typed("Zed"), key(Qt::Key_Insert)}, TDataSetState::dsInsert, 0, 4, "", nullptr,
     "SELECT Name FROM employee WHERE id=1", "Zed"},
    {"LeavingAnUntouchedNewRowAbandonsIt", {key(Qt::Key_Insert), key(Qt::Key_Down)}, TDataSetState::dsBrowse, 0, 3,
     "Name1", nullptr, "SELECT COUNT(*) FROM employee", "3"},
    {"ATypedNewRowIsSavedOnLeaving", {key(Qt::Key_Insert), typed("New"), key(Qt::Key_Down)}, TDataSetState::dsBrowse,
     1, 4, "Name1", nullptr, "SELECT COUNT(*) FROM employee WHERE Name='New'", "1"},
    {"DownOnTheLastRowAppends", {key(Qt::Key_Down), key(Qt::Key_Down), key(Qt::Key_Down)}, TDataSetState::dsInsert, 3,
     4, "", nullptr, "SELECT COUNT(*) FROM employee", "3"},
    {"DownOnAnUntouchedAppendedRowAddsNoOther", {key(Qt::Key_End, Qt::ControlModifier), key(Qt::Key_Down), key(Qt::Key_Down)},
     TDataSetState::dsInsert, 3, 4, "", nullptr, "SELECT COUNT(*) FROM employee", "3"},
    {"UpTakesTheUntouchedAppendedRowAway",
     {key(Qt::Key_End, Qt::ControlModifier), key(Qt::Key_Down), key(Qt::Key_Up)}, TDataSetState::dsBrowse, 2, 3,
     "Name3", nullptr, "SELECT COUNT(*) FROM employee", "3"},
    {"CtrlDeleteCancelledDeletesNothing", {key(Qt::Key_Delete, Qt::ControlModifier)}, TDataSetState::dsBrowse, 0, 3,
     "Name1", nullptr, "SELECT COUNT(*) FROM employee", "3", {false}},
    {"CtrlDeleteConfirmedDeletesTheRow", {key(Qt::Key_Delete, Qt::ControlModifier)}, TDataSetState::dsBrowse, 0, 2,
     "Name2", nullptr, "SELECT COUNT(*) FROM employee WHERE id=1", "0", {true}},
};

class GridKeyTest : public GridTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(GridKeyTest, LeavesTheDataSetAndTheTableAsExpected) {
    const KeyCase& c = GetParam();
    openGrid(3);
    goToColumn(1);
    dialogs.answers = c.answers;
    for (const Step& s : c.steps) {
        if (s.text) type(QString::fromLatin1(s.text));
        else press(s.key, s.mods);
    }
    const auto errors = dialogs.of(DialogRecorder::Kind::Error);
    EXPECT_TRUE(errors.empty()) << errors.front().text.toStdString();
    const auto confirms = dialogs.of(DialogRecorder::Kind::Confirm);
    if (c.answers.empty()) {
        EXPECT_TRUE(confirms.empty());
    } else {
        ASSERT_EQ(confirms.size(), 1u);
        EXPECT_EQ(confirms[0].title, "Confirm");
        EXPECT_EQ(confirms[0].text, "Delete record?");
    }
    EXPECT_EQ(dbaccess::dataSetStateName(query->State()), std::string(dbaccess::dataSetStateName(c.state)));
    EXPECT_EQ(query->CurrentRecord(), c.current);
    EXPECT_EQ(view()->currentIndex().row(), c.current);
    EXPECT_EQ(query->RecordCount(), c.records);
    EXPECT_EQ(model()->rowCount(), c.records);
    EXPECT_EQ(indicator(c.current), glyphFor(c.state));
    EXPECT_EQ(field("Name"), c.nameField);
    EXPECT_EQ(cell(c.current, 1).toStdString(), c.nameField);
    if (c.editorText) {
        ASSERT_NE(editor(), nullptr);
        EXPECT_EQ(editor()->text().toStdString(), c.editorText);
    } else {
        EXPECT_EQ(editor(), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), view());
    }
    EXPECT_EQ(onServer(c.serverSql), c.serverValue);
}

INSTANTIATE_TEST_SUITE_P(Keys, GridKeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(GridTest, FocusLeavingTheGridWritesTheEditorTextWithoutSaving) {
    openGrid(3);
    goToColumn(1);
    type("Zed");
    QTest::mouseClick(button->button(), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), button->button());
    EXPECT_EQ(field("Name"), "Zed");
    EXPECT_EQ(cell(0, 1), "Zed");
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    EXPECT_EQ(indicator(0), glyphFor(TDataSetState::dsEdit));
    EXPECT_EQ(onServer("SELECT Name FROM employee WHERE id=1"), "Name1");
}

TEST_F(GridTest, ASaveTheServerRejectsIsShownAndTheRowStaysInEdit) {
    openGrid(3);
    goToColumn(0);  // id, the primary key: the server refuses a second row 2
    type("2");
    press(Qt::Key_Down);
    auto errors = dialogs.of(DialogRecorder::Kind::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, ui::Application->Title());
    EXPECT_TRUE(errors[0].text.contains("Duplicate entry")) << errors[0].text.toStdString();
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    EXPECT_EQ(query->CurrentRecord(), 0);
    EXPECT_EQ(view()->currentIndex().row(), 0);
    EXPECT_EQ(indicator(0), glyphFor(TDataSetState::dsEdit));
    EXPECT_EQ(field("id"), "2");

    // A click on another row meets the same refusal, and the view's current row goes back.
    clickRow(2);
    errors = dialogs.of(DialogRecorder::Kind::Error);
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    EXPECT_EQ(query->CurrentRecord(), 0);
    EXPECT_EQ(view()->currentIndex().row(), 0);
    EXPECT_EQ(onServer("SELECT COUNT(*) FROM employee WHERE id=2"), "1");
    EXPECT_EQ(onServer("SELECT Name FROM employee WHERE id=1"), "Name1");

    // So does Tab on the last column, where Qt itself moves the current cell on to the next row.
    press(Qt::Key_End);
    press(Qt::Key_Tab);
    EXPECT_EQ(dialogs.of(DialogRecorder::Kind::Error).size(), 3u);
    EXPECT_EQ(query->CurrentRecord(), 0);
    EXPECT_EQ(view()->currentIndex().row(), 0);
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);

    // Escape then abandons the change.
    press(Qt::Key_Escape);
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(cell(0, 0), "1");
}

TEST_F(GridTest, RealBoxesRunTheirEventLoopsWithoutDisturbingTheEdit) {
    openGrid(3);
    ui::setDialogs(nullptr);  // the QMessageBox ones
    goToColumn(0);
    type("2");
    // The box takes the focus from the editor: that is not the focus leaving the grid.
    answerNextBox(QMessageBox::Cancel);
    press(Qt::Key_Delete, Qt::ControlModifier);
    reactivate();
    EXPECT_EQ(onServer("SELECT COUNT(*) FROM employee"), "3");
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), "2");
    EXPECT_EQ(field("id"), "1");
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);

    answerNextBox(QMessageBox::Ok);
    press(Qt::Key_Down);
    reactivate();
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    EXPECT_EQ(query->CurrentRecord(), 0);
    EXPECT_EQ(view()->currentIndex().row(), 0);
    EXPECT_EQ(field("id"), "2");
    EXPECT_EQ(model()->rowCount(), 3);
    EXPECT_EQ(onServer("SELECT Name FROM employee WHERE id=1"), "Name1");
}

// Closing the window with text typed into a cell asks with the real box, once even when the window
// is told to close again while it is open; Cancel keeps the window, the editor and its text, Yes
// writes the text and saves the row.
TEST_F(GridTest, ClosingTheWindowAsksAboutTheTypedTextOnce) {
    openGrid(3);
    ui::setDialogs(nullptr);  // the QMessageBox ones
    goToColumn(3);
    type("55");
    ASSERT_TRUE(grid->HasUnsavedChanges());
    std::vector<QString> questions;
    // Answers every box that comes up; inside the first it closes the window again.
    const auto closeAnswering = [&](QMessageBox::StandardButton which) {
        QPointer<QMessageBox> answered;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = shownMessageBox();
            if (!box || box == answered || !box->isVisible()) return;
            questions.push_back(box->text());
            answered = box;
            if (questions.size() == 1) form->Close();
            box->button(which)->click();
        });
        poll.start(10);
        form->Close();
    };

    closeAnswering(QMessageBox::Cancel);
    reactivate();
    EXPECT_EQ(questions, std::vector<QString>{"Save changes to the current row?"});
    EXPECT_TRUE(form->window()->isVisible());
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), "55");
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    EXPECT_EQ(onServer("SELECT Age FROM employee WHERE id=1"), "21");

    questions.clear();
    closeAnswering(QMessageBox::Yes);
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_FALSE(form->window()->isVisible());
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(onServer("SELECT Age FROM employee WHERE id=1"), "55");
}

TEST_F(GridTest, TypingIntoAnEmptyGridStartsANewRowAndLeavingItSavesIt) {
    openGrid(0);
    EXPECT_EQ(model()->rowCount(), 0);
    type("9");
    EXPECT_EQ(query->State(), TDataSetState::dsInsert);
    EXPECT_EQ(model()->rowCount(), 1);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), "9");
    press(Qt::Key_Up);
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(onServer("SELECT COUNT(*) FROM employee WHERE id=9"), "1");
    EXPECT_EQ(cell(0, 0), "9");
}

// In Use mode a save first reads the rest of the result; when the link is lost during that read,
// the rows read before the loss are in the grid already when the recovery's box comes, and after it.
TEST_F(GridTest, RowsReadBeforeALostLinkShowWhenTheBoxComes) {
    openEmployee(200000, {{"ResultMode", "Use"}});
    int shownAtTheBox = -1;
    connection->OnRecover = [&](dbaccess::TObject*, dbaccess::TObject*, dbaccess::Exception&,
                                dbaccess::TDbPhysConnectionRecoverAction& a) {
        shownAtTheBox = model()->rowCount();
        a = dbaccess::TDbPhysConnectionRecoverAction::faOfflineAbort;
    };
    showGrid(QRect(183, 8, 465, 233), true);
    ASSERT_EQ(model()->rowCount(), 50);
    goToColumn(1);
    type("zed");
    for (auto id : server().connectionIdsTo(db())) server().exec("", "KILL " + std::to_string(id));
    press(Qt::Key_Down);
    ASSERT_TRUE(connection->Offlined());
    ASSERT_GT(query->RecordCount(), 50);
    EXPECT_LT(query->RecordCount(), 200000);
    EXPECT_EQ(shownAtTheBox, query->RecordCount());
    EXPECT_EQ(model()->rowCount(), query->RecordCount());
}

}  // namespace
