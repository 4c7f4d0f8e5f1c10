// The application object: the top-level error display with its full-stop rule, the last-resort
// handler of a failed start, the guard where Qt calls in, buttons and the wait cursor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "application.h"
#include "busy.h"
#include "dialogs.h"
#include "button.h"
#include "dialog_recorder.h"
#include "errors.h"
#include "form.h"
#include "guard.h"
#include "shown_box.h"

using namespace ui;

namespace {
// The recorder, installed for the life of the object.
struct Recorded : DialogRecorder {
    // The base recorder is fully built before setDialogs gets this, and the display it replaces is
    // kept in previous, so nested recorders unwind in reverse order.
    Recorded() : previous(setDialogs(this)) {}
    // Runs also when a failed ASSERT leaves the test early. Without it the global display would
    // still point at a destroyed local.
    ~Recorded() override { setDialogs(previous); }
    TDialogs* previous;
};
using Kind = DialogRecorder::Kind;
}  // namespace

TEST(ErrorDisplay, AddsAFullStopAfterCharactersAboveIt) {
    // The message's last character decides, compared with '.' (0x2E). '/' (0x2F) lies just above
    // it and gets a stop, as do letters, digits and ']'. '-' (0x2D) and ')' (0x29) lie below and
    // get none, nor does '.' itself. An empty message has no last character and stays empty.
    const std::pair<QString, QString> cases[] = {
        {"Table 'x' doesn't exist", "Table 'x' doesn't exist."},
        {"code 42", "code 42."},
        {"[DbAccess][Phys][MySQL]", "[DbAccess][Phys][MySQL]."},
        {"a path/", "a path/."},
        {"already ends.", "already ends."},
        {"ends in (parens)", "ends in (parens)"},
        {"ends in a dash -", "ends in a dash -"},
        {"", ""},
    };
    for (const auto& [message, shown] : cases) EXPECT_EQ(errorDisplayText(message), shown) << message.toStdString();
}

TEST(ErrorDisplay, ShowsErrorsInAStopBoxAndNothingForTheSilentAbort) {
    Recorded dialogs;
    guarded([] { throw dbaccess::EAbort(); });
    EXPECT_TRUE(dialogs.calls.empty());
    // Both throws must leave a box, and only the first text gains a stop, because the second ends
    // in ')'.
    guarded([] { throw dbaccess::EDataSetError("DbQuery1: Cannot perform this operation on a closed dataset"); });
    guarded([] { throw std::runtime_error("plain (text)"); });
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[0].kind, Kind::Error);
    EXPECT_EQ(dialogs.calls[0].title, Application->Title());
    EXPECT_EQ(dialogs.calls[0].text, "DbQuery1: Cannot perform this operation on a closed dataset.");
    EXPECT_EQ(dialogs.calls[1].text, "plain (text)");
}

TEST(ErrorDisplay, ShowMessageIsCaptionedWithTheApplicationTitle) {
    Recorded dialogs;
    ShowMessage("Connected");
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, Kind::Message);
    EXPECT_EQ(dialogs.calls[0].title, Application->Title());
    EXPECT_EQ(dialogs.calls[0].text, "Connected");
    // The expected title is worked out from the running executable's path, so renaming the test
    // binary doesn't break this check.
    EXPECT_EQ(Application->Title(), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    EXPECT_EQ(QCoreApplication::applicationVersion(), "1.0.0.0");
}

// The real Yes/No/Cancel box: its title, text, icon and buttons, Yes the default, and what each way
// of answering it gives; Escape and the close box are Cancel.
TEST(Dialogs, TheYesNoCancelQuestionAnswersAsItsButtonsSay) {
    // Getting nullptr back also proves that no earlier test left its recorder installed.
    ASSERT_EQ(setDialogs(nullptr), nullptr);  // the QMessageBox ones
    struct Case {
        const char* name;
        std::function<void(QMessageBox*)> answer;
        TAnswer expected;
    } cases[] = {
        {"Return", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, TAnswer::Yes},
        {"the N key", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_N); }, TAnswer::No},
        {"the No button", [](QMessageBox* box) { box->button(QMessageBox::No)->click(); }, TAnswer::No},
        {"the Cancel button", [](QMessageBox* box) { box->button(QMessageBox::Cancel)->click(); }, TAnswer::Cancel},
        {"Escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, TAnswer::Cancel},
        {"the close box", [](QMessageBox* box) { box->close(); }, TAnswer::Cancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool seen = false;
        QTimer poll;
        // Ask blocks in the box's own event loop, so the checks and the answer have to run from a
        // timer that is started before the call.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = shownMessageBox();
            if (!box || !box->isVisible()) return;
            // Stopped before answering, so a later tick can't check and answer the same box twice.
            poll.stop();
            // Without this flag, an Ask that returned without showing a box could pass the Cancel
            // cases with none of the checks below having run.
            seen = true;
            EXPECT_EQ(box->windowTitle(), "employee-client");
            EXPECT_EQ(box->text(), "Save changes to the current row?");
            EXPECT_EQ(box->icon(), QMessageBox::Question);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
            c.answer(box);
        });
        poll.start(10);
        // A box left open by a failed answer is closed after a while: the loop is bounded.
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] {
            if (QWidget* w = shownMessageBox()) w->close();
        });
        // Both timers are locals of the loop body, so this one dies with its case and can't close
        // the box of a later one.
        bound.start(5000);
        EXPECT_EQ(dialogs().Ask("employee-client", "Save changes to the current row?"), c.expected);
        EXPECT_TRUE(seen);
    }
}

TEST(LastResort, AFailedStartShowsTheApplicationErrorBoxAndGivesExitCodeOne) {
    Recorded dialogs;
    // A start that succeeds passes its own code through and records no box, so the two calls
    // counted below belong to the two failures.
    EXPECT_EQ(runGuardedStart([] { return 0; }), 0);
    // Unlike in guarded, where EAbort is silent, a start it ends does show a box.
    EXPECT_EQ(runGuardedStart([]() -> int { throw dbaccess::EAbort(); }), 1);
    EXPECT_EQ(runGuardedStart([]() -> int { throw dbaccess::EDbException(340, "no driver."); }), 1);
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[0].kind, Kind::ApplicationError);
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // The file name is escaped because it may hold characters special to a regular expression. The
    // address isn't predictable, so only its form, eight upper-case hex digits, is checked.
    EXPECT_TRUE(QRegularExpression("^Exception EAbort in module " + QRegularExpression::escape(module) +
                                   " at [0-9A-F]{8}\\.\nOperation aborted\\.$")
                    .match(dialogs.calls[0].text)
                    .hasMatch())
        << dialogs.calls[0].text.toStdString();
    EXPECT_TRUE(dialogs.calls[1].text.startsWith("Exception EDbException in module "));
    EXPECT_TRUE(dialogs.calls[1].text.endsWith("\nno driver."));  // no second full stop
}

TEST(Buttons, ClickThroughTheGuardAndTakeEnterAndSpace) {
    Recorded dialogs;
    TForm form;
    auto* button = new TButton(&form);
    button->setCaption("Offline_Online");
    button->setBounds(8, 72, 153, 25);
    int clicks = 0;
    button->OnClick = [&](dbaccess::TObject* sender) {
        EXPECT_EQ(sender, button);
        // The count goes up before the throw, so it still reaches 3. Space and Return succeed, and
        // the mouse click, the third, fails and accounts for the single box.
        if (++clicks == 3) throw dbaccess::EDbException(1, "failed");
    };
    form.Show();
    button->widget()->setFocus();
    QTest::keyClick(button->widget(), Qt::Key_Space);
    QTest::keyClick(button->widget(), Qt::Key_Return);
    QTest::mouseClick(button->widget(), Qt::LeftButton);
    EXPECT_EQ(clicks, 3);
    EXPECT_EQ(button->button()->text(), "Offline_Online");
    EXPECT_EQ(button->widget()->geometry(), QRect(8, 72, 153, 25));
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].text, "failed.");
}

TEST(WaitCursor, ShowsDuringDataWorkAndComesBackByATimer) {
    // A cursor left over from earlier work would let the checks for a shown cursor pass for
    // nothing.
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    const dbaccess::TDbBusyHook busy = ui::Application->BusyHook();
    busy.begin(dbaccess::TDbWaitCursor::gcrSQLWait, dbaccess::TDbBusyWork::Open);
    // Work nests: the fetch begins and ends inside the open.
    busy.begin(dbaccess::TDbWaitCursor::gcrSQLWait, dbaccess::TDbBusyWork::Fetch);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    busy.end(dbaccess::TDbBusyWork::Fetch);
    busy.end(dbaccess::TDbBusyWork::Open);
    // No events are processed between the last end and this line, so the timer can't have fired
    // yet. The qWait below runs the event loop and lets it.
    EXPECT_NE(QApplication::overrideCursor(), nullptr);  // not before the timer
    QTest::qWait(150);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Initialising again keeps the wait cursor working, also for a busy hook handed out before.
TEST(WaitCursor, StillShowsAfterASecondInitialize) {
    // Taken before Initialize on purpose: the old hook must still reach the cursor handling
    // afterwards.
    const dbaccess::TDbBusyHook busy = ui::Application->BusyHook();
    ui::Application->Initialize();
    busy.begin(dbaccess::TDbWaitCursor::gcrSQLWait, dbaccess::TDbBusyWork::Open);
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    busy.end(dbaccess::TDbBusyWork::Open);
    QTest::qWait(150);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A box opened inside data work shows the normal pointer while it is open, and the wait cursor
// comes back for the rest of the work.
TEST(WaitCursor, GivesWayToTheNormalPointerWhileABoxIsOpen) {
    DialogRecorder dialogs;
    ui::TDialogs* previous = ui::setDialogs(&dialogs);
    const dbaccess::TDbBusyHook busy = ui::Application->BusyHook();
    busy.begin(dbaccess::TDbWaitCursor::gcrSQLWait, dbaccess::TDbBusyWork::Save);
    ui::ShowMessage("Connection Lost, now is OfflineMode");
    // Checked before end, while the save is still running: closing the box alone must have brought
    // the cursor back.
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    busy.end(dbaccess::TDbBusyWork::Save);
    // Restored before the ASSERT, which could leave the test with the display pointing at a dead
    // local.
    ui::setDialogs(previous);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_FALSE(dialogs.calls[0].waitPointer);
    QTest::qWait(150);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
