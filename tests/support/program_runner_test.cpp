// Checks ProgramRunner with a small X program that is not ours (xmessage, from x11-utils), so that the
// tests of employee-client can trust it: a window is found by its exact title and only by it; Return
// answers a box, a click lands where it is aimed and a close request closes a window; the exit code
// comes back, waits end in bounded time, and nothing the runner started outlives it.
#include "program_runner.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class ProgramRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string missing = ProgramRunner::missingTools();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_EQ(std::system("command -v xmessage >/dev/null"), 0)
            << "xmessage is missing: scripts/setup.sh installs it with x11-utils";
    }
};

struct EndCase {
    const char* what;
    std::vector<std::string> args;
    std::function<void(ProgramRunner&, ProgramRunner::Window)> act;
    int exitCode;
};

TEST_F(ProgramRunnerTest, EndsAWindowAndReadsTheExitCode)
{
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
    runner.start("xmessage", {}, {"-title", "Hello (1)", "hi"});
    ASSERT_TRUE(runner.waitForWindow("Hello (1)", 20s)) << runner.output();
    EXPECT_EQ(runner.windowTitles(), std::vector<std::string>{"Hello (1)"});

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
    pid_t xvfb = 0, child = 0;
    {
        ProgramRunner runner;
        runner.start("xmessage", {}, {"-title", "Hello", "hi"});
        ASSERT_TRUE(runner.waitForWindow("Hello", 20s)) << runner.output();
        xvfb = runner.xvfbPid();
        child = runner.pid();
    }
    EXPECT_TRUE(processGone(xvfb));
    EXPECT_TRUE(processGone(child));
}

TEST_F(ProgramRunnerTest, StopsWaitingWhenTheProgramEnds)
{
    ProgramRunner runner;
    runner.start("sh", {{"EC_RUNNER_PROBE", "seen"}}, {"-c", "echo \"$EC_RUNNER_PROBE $QT_QPA_PLATFORM\"; exit 7"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(runner.waitForWindow("Hello", 20s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(runner.waitForExit(5s), 7);
    EXPECT_EQ(runner.output(), "seen xcb\n");
}

} // namespace
