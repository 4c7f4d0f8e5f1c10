// Runs a real X program (the built employee-client, or any other) as a child process on a private
// X server, for tests that drive its windows from outside the way a user would: wait for a window by
// its title, press keys in it, click, ask it to close, read the exit code.
//
// The X server is an Xvfb of its own (a free display number chosen by Xvfb, no TCP), so tests can run
// in parallel and no window manager is involved. Windows are found by their exact title with xdotool.
// Beside it each runner has a private desktop's buses: a session D-Bus, the AT-SPI bus with its
// launcher and registry (Debian's at-spi2-core). The program is started with Qt's AT-SPI bridge on,
// so what it shows inside its windows (a message box's text, the grid's rows, a button's name) can be
// read and pressed from outside with AccessibilityReader.
//
// Free of Qt on purpose: it drives any X client. Every process it starts (Xvfb, the buses, the
// program, each tool call) is waited for with a bound and killed by its pid; the destructor kills
// whatever is still running and removes the private directory.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

class ProgramRunner {
public:
    using Env = std::map<std::string, std::string>;
    using Window = unsigned long;
    using Duration = std::chrono::milliseconds;

    struct Size {
        int width = 0;
        int height = 0;
    };
    struct ToolResult {
        int code = -1; // -1: did not finish in time and was killed
        std::string out;
    };

    // Empty when Xvfb is on PATH; otherwise the reason to give GTEST_SKIP.
    static std::string missingTools();

    // Starts the private Xvfb and buses; throws std::runtime_error when a tool is missing or a server
    // is not up in 10 s (with its log).
    ProgramRunner();
    ~ProgramRunner();
    ProgramRunner(const ProgramRunner&) = delete;
    ProgramRunner& operator=(const ProgramRunner&) = delete;

    const std::string& display() const { return display_; } // ":N"
    const std::string& workDir() const { return workDir_; } // private; removed by the destructor
    pid_t xvfbPid() const { return xvfbPid_; }
    pid_t pid() const { return childPid_; } // of the program; 0 before start()
    // Xvfb, the session bus, the AT-SPI launcher, its bus and the registry: what the runner keeps up.
    std::vector<pid_t> servicePids() const;

    // Starts `program` (a path, or a name looked up in PATH) once per runner. Its environment is this
    // process's without DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM, XDG_RUNTIME_DIR, AT_SPI_BUS_ADDRESS
    // and every DBACCESS_* variable, plus DISPLAY of the private server, QT_QPA_PLATFORM=xcb, a private
    // XDG_RUNTIME_DIR, the private DBUS_SESSION_BUS_ADDRESS and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1,
    // then `env` on top. Its stdout and stderr go to output().
    void start(const std::string& program, const Env& env = {}, const std::vector<std::string>& args = {});

    // The first visible window titled exactly `title` (case counts). nullopt after `timeout`, or
    // sooner once the program has ended.
    std::optional<Window> waitForWindow(const std::string& title, Duration timeout = std::chrono::seconds(30));
    // Titles of all visible titled windows, for failure messages.
    std::vector<std::string> windowTitles();
    bool isVisible(Window w);
    bool waitForWindowGone(Window w, Duration timeout);
    // Size of the window's own X window: without a window manager there is no frame, so for a Qt
    // top-level this is its client area.
    std::optional<Size> windowSize(Window w);

    // Gives `w` the input focus and types `keys` (xdotool key names: "Return", "ctrl+Delete", "space").
    void pressKey(Window w, const std::string& keys);
    // Clicks the left mouse button at (x, y) of `w`, in the window's own pixels.
    void click(Window w, int x, int y);
    // Clicks the left mouse button at (x, y) of the screen, as AT-SPI gives on-screen extents.
    void clickOnScreen(int x, int y);
    Size screenSize();
    // Waits for the window titled `title` and presses Return in it until it is gone (a message box's
    // default button). False when it never showed or would not go.
    bool answer(const std::string& title, Duration timeout = std::chrono::seconds(30));
    // Asks `w` to close as a window manager's close box does (the WM_DELETE_WINDOW message).
    void close(Window w);

    // The program's exit code once it has ended (128 + the signal's number when a signal ended it);
    // nullopt while it still runs after `timeout`.
    std::optional<int> waitForExit(Duration timeout = std::chrono::seconds(30));
    // What the program has written to stdout and stderr so far.
    std::string output() const;
    // A PNG of the whole screen (ImageMagick's import), for a failing test to leave behind.
    bool screenshot(const std::string& path);

    // Runs a tool with the private display and buses (DISPLAY, DBUS_SESSION_BUS_ADDRESS,
    // AT_SPI_BUS_ADDRESS) and returns its stdout; its stderr goes to toolLog(). Killed after `timeout`.
    ToolResult runTool(const std::vector<std::string>& argv, Duration timeout);
    std::string toolLog() const;

private:
    std::vector<Window> searchVisible(const std::string& pattern); // xdotool regex, any case
    bool childRunning();
    void startXvfb();
    void startBuses();
    void stopAll();

    std::string workDir_;
    std::string display_;
    std::string sessionBus_;
    std::string accessibilityBus_;
    pid_t xvfbPid_ = 0;
    pid_t sessionBusPid_ = 0;
    pid_t launcherPid_ = 0;
    pid_t accessibilityBusPid_ = 0; // the launcher's child, not ours to reap
    pid_t registryPid_ = 0;
    pid_t childPid_ = 0;
    std::optional<int> exitCode_;
    xcb_connection_t* xcb_ = nullptr;
};
