// Checks ProgramRunner with a small X program that is not ours (xmessage, from x11-utils), so that the
// tests of employee-client can trust it: a window is found by its exact title and only by it; Return
// answers a box, a click lands where it is aimed and a close request closes a window; the exit code
// comes back, waits end in bounded time, and nothing the runner started outlives it.
// Then AccessibilityReader on a small Qt program (accessible_probe): it reads the caption, a table's
// titles, rows and current row, a message box's text and buttons, and presses buttons by name.
#include "accessibility_reader.h"
#include "program_runner.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A zombie counts as gone: the AT-SPI bus is the launcher's child and nobody of ours reaps it.
bool processGone(pid_t pid)
{
    // Signal 0 delivers nothing and only asks whether the pid exists. ESRCH is the one answer that
    // means no such process. A zombie still has its pid, so kill succeeds on it and the state in
    // /proc has to decide.
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The line reads like "123 (name) Z 1 ...", and the name may itself hold spaces or
    // parentheses. Searching for the last ')' lands after the name whatever it contains, so the
    // next three characters are the state between its two spaces.
    const auto end = text.rfind(')');
    return end != std::string::npos && text.compare(end + 1, 3, " Z ") == 0;
}

class ProgramRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This check comes before any runner is built, because the ProgramRunner constructor
        // throws when a tool is missing. Here that becomes a skip, while a missing xmessage below
        // fails the test.
        const std::string missing = ProgramRunner::missingTools();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_EQ(std::system("command -v xmessage >/dev/null"), 0)
            << "xmessage is missing: scripts/setup.sh installs it with x11-utils";
    }
};

// One way of ending an xmessage window. Each button is given as label:code and xmessage exits with
// the code of the button pressed, so exitCode shows which button was really hit.
struct EndCase {
    const char* what;
    std::vector<std::string> args;
    std::function<void(ProgramRunner&, ProgramRunner::Window)> act;
    int exitCode;
};

TEST_F(ProgramRunnerTest, EndsAWindowAndReadsTheExitCode)
{
    // The codes tell the actions apart. In the click case the first button is No:4 while the
    // default stays Yes, so 4 can only come from the click at the lower left and not from a
    // Return. The close request gives 1, which no button uses.
    const EndCase cases[] = {
        {"Return presses the default button",
         {"-title", "Hello", "-buttons", "Yes:3,No:4", "-default", "Yes", "hi"},
         [](ProgramRunner& r, ProgramRunner::Window) { EXPECT_TRUE(r.answer("Hello", 10s)); },
         3},
        {"a click on the first button",
         {"-title", "Hello", "-buttons", "No:4,Yes:3", "-default", "Yes", "hi"},
         [](ProgramRunner& r, ProgramRunner::Window w) { r.click(w, 12, r.windowSize(w)->height - 12); },
         4},
        {"a close request, as from a close box",
         {"-title", "Hello", "-buttons", "Yes:3,No:4", "hi"},
         [](ProgramRunner& r, ProgramRunner::Window w) { r.close(w); },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A runner starts one program only, so each case needs its own, and its destructor clears
        // up even when an ASSERT leaves the test early.
        ProgramRunner runner;
        runner.start("xmessage", {}, c.args);
        const auto w = runner.waitForWindow("Hello", 20s);
        ASSERT_TRUE(w) << "no window; output:\n" << runner.output();
        EXPECT_TRUE(runner.isVisible(*w));
        const auto size = runner.windowSize(*w);
        ASSERT_TRUE(size);
        EXPECT_GT(size->width, 0);
        EXPECT_GT(size->height, 0);

        c.act(runner, *w);
        EXPECT_TRUE(runner.waitForWindowGone(*w, 10s));
        EXPECT_EQ(runner.waitForExit(10s), c.exitCode) << runner.output();
    }
}

TEST_F(ProgramRunnerTest, FindsOnlyTheExactTitleAndWaitsBounded)
{
    ProgramRunner runner;
    // The parentheses are special characters in a regex, the kind of pattern xdotool searches by,
    // so this title checks that it is taken literally.
    runner.start("xmessage", {}, {"-title", "Hello (1)", "hi"});
    ASSERT_TRUE(runner.waitForWindow("Hello (1)", 20s)) << runner.output();
    EXPECT_EQ(runner.windowTitles(), std::vector<std::string>{"Hello (1)"});

    // Each title is a near miss: other case, a mere prefix, a trailing space, and a pattern whose
    // dots would match the parentheses if it were read as a regex.
    for (const char* other : {"hello (1)", "Hello", "Hello (1) ", "Hello .1."}) {
        SCOPED_TRACE(other);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(runner.waitForWindow(other, 500ms));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
    EXPECT_EQ(runner.waitForExit(200ms), std::nullopt) << "xmessage should still wait for an answer";
}

TEST_F(ProgramRunnerTest, LeavesNothingRunning)
{
    // Declared outside the inner block so that the pids outlive the runner. The checks below run
    // after its destructor.
    std::vector<pid_t> pids;
    {
        ProgramRunner runner;
        runner.start("xmessage", {}, {"-title", "Hello", "hi"});
        ASSERT_TRUE(runner.waitForWindow("Hello", 20s)) << runner.output();
        pids = runner.servicePids();
        pids.push_back(runner.pid());
    }
    // Five services from servicePids() plus the program itself.
    ASSERT_EQ(pids.size(), 6u);
    for (pid_t pid : pids) {
        SCOPED_TRACE(pid);
        // 0 is the value of a pid field whose process was never started, and kill(0, 0) would
        // address the test's own process group, so such an entry must not pass as a real pid.
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(processGone(pid));
    }
}

TEST_F(ProgramRunnerTest, StopsWaitingWhenTheProgramEnds)
{
    ProgramRunner runner;
    // The shell opens no window and ends at once. Its output shows both that the caller's variable
    // arrives and that the runner sets QT_QPA_PLATFORM to xcb.
    runner.start("sh", {{"EC_RUNNER_PROBE", "seen"}}, {"-c", "echo \"$EC_RUNNER_PROBE $QT_QPA_PLATFORM\"; exit 7"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(runner.waitForWindow("Hello", 20s));
    // The limit lies well below the 20 s timeout, so it holds only if the wait stops because the
    // program ended.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(runner.waitForExit(5s), 7);
    EXPECT_EQ(runner.output(), "seen xcb\n");
}

class AccessibilityReaderTest : public ProgramRunnerTest {
protected:
    void SetUp() override
    {
        ProgramRunnerTest::SetUp();
        // A skip or a failed ASSERT in the base SetUp returns from that function only, so without
        // this check the code below would still build a runner.
        if (IsSkipped() || HasFatalFailure())
            return;
        runner.emplace();
        runner->start(EC_ACCESSIBLE_PROBE);
        reader.emplace(*runner);
    }
    // An optional delays construction until SetUp has checked the tools. The reader is built from
    // the runner and declared after it, so it is destroyed first.
    std::optional<ProgramRunner> runner;
    std::optional<AccessibilityReader> reader;
};

TEST_F(AccessibilityReaderTest, ReadsTheWindowAndItsTable)
{
    EXPECT_EQ(reader->mainWindowCaption(20s), "Probe") << runner->output();
    const auto table = reader->waitForTable("Grid", 5s);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->columns, (std::vector<std::string>{"id", "Name", "Age"}));
    EXPECT_EQ(table->rows, (std::vector<std::vector<std::string>>{
                               {"1", "Hugo", "37"}, {"2", "Olga", "54"}, {"3", "Walter", "25"}}));
    EXPECT_EQ(table->currentRow, 1u);

    const auto app = reader->tree();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->role, "application");
    const auto* window = app->find([](const AccessibleNode& n) { return n.name == "Probe"; });
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->has("showing"));
    ASSERT_TRUE(window->extents);
    EXPECT_EQ(window->extents->width, 560);
    EXPECT_EQ(window->extents->height, 220);
    const auto buttons = app->findAll([](const AccessibleNode& n) { return n.role == "push-button"; });
    std::vector<std::string> names;
    for (const auto* b : buttons)
        names.push_back(b->name);
    // A wrong list does not stop the test here. The at() calls below then throw on a short list
    // instead of reading past its end.
    EXPECT_EQ(names, (std::vector<std::string>{"Ask", "Disabled"}));
    EXPECT_FALSE(buttons.at(1)->has("enabled"));
    EXPECT_NE(std::find(buttons.at(0)->actions.begin(), buttons.at(0)->actions.end(), "Press"),
              buttons.at(0)->actions.end());
}

TEST_F(AccessibilityReaderTest, ReadsAMessageBoxAndPressesItsButtons)
{
    using Press = AccessibilityReader::Press;
    const struct {
        Press how;
        const char* answer;
    } cases[] = {{Press::Click, "No"}, {Press::Action, "Yes"}, {Press::Click, "Yes"}};
    // One program serves all the cases, and each answer changes its caption: "Probe", then
    // "Answered No", then "Answered Yes". Every round therefore waits for the caption the previous
    // one left.
    std::string caption = "Probe";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.how == Press::Click ? "click " : "action ") + c.answer);
        ASSERT_TRUE(reader->waitForWindow(caption, 20s)) << runner->output();
        ASSERT_TRUE(reader->press("Ask", 5s, c.how));
        const auto box = reader->waitForMessageBox("Question", 10s);
        ASSERT_TRUE(box) << runner->output();
        EXPECT_EQ(box->text, "Keep the rows?\nThree rows are shown.");
        EXPECT_EQ(box->buttons, (std::vector<std::string>{"Yes", "No"}));

        ASSERT_TRUE(reader->press(c.answer, 5s, c.how));
        caption = std::string("Answered ") + c.answer;
        EXPECT_TRUE(reader->waitForWindow(caption, 10s));
        // The changed caption shows that the answer has been handled, so the box gets no further
        // time to disappear.
        EXPECT_FALSE(reader->waitForMessageBox("Question", 0ms));
    }
}

TEST_F(AccessibilityReaderTest, GivesUpInBoundedTimeOnWhatIsNotThere)
{
    // The program must be up first, or the refusals below would prove only that nothing had been
    // shown yet.
    ASSERT_TRUE(reader->waitForWindow("Probe", 20s)) << runner->output();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(reader->waitForMessageBox("Probe", 300ms)) << "a main window is no message box";
    EXPECT_FALSE(reader->waitForMessageBox("Question", 300ms));
    EXPECT_FALSE(reader->waitForTable("grid", 300ms));
    // This button exists but is not enabled, whereas "grid" and "ask" differ from the real names
    // only in case.
    EXPECT_FALSE(reader->press("Disabled", 300ms));
    EXPECT_FALSE(reader->press("ask", 300ms));
    // Five waits of 300 ms come to 1.5 s, which leaves ample room for slow tool calls.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(reader->mainWindowCaption(0ms), "Probe") << "nothing was pressed";
}

TEST_F(ProgramRunnerTest, ReaderFindsNothingInAProgramWithoutAccessibility)
{
    ProgramRunner runner;
    AccessibilityReader reader(runner);
    EXPECT_FALSE(reader.tree()) << "nothing started";
    runner.start("xmessage", {}, {"-title", "Hello", "hi"});
    // The window is proved to be on the screen first, so the reader finding nothing afterwards
    // comes from what the program exposes and not from a late start.
    ASSERT_TRUE(runner.waitForWindow("Hello", 20s)) << runner.output();
    EXPECT_FALSE(reader.tree());
    EXPECT_FALSE(reader.waitForWindow("Hello", 300ms));
}

} // namespace
