// ProgramRunner: processes are started with fork and exec, so that each one's pid is ours to wait for
// and to kill; every wait polls against a deadline. xdotool finds, focuses and types; the close request
// and the visibility and size questions go straight to the X server through xcb, because xdotool's
// windowclose destroys the window (a Qt program then runs on without it) and cannot send WM_DELETE_WINDOW.
//
// The buses are what a desktop session has, started by hand: a session dbus-daemon on a config of our
// own (no service directories, so nothing is started behind our back), at-spi-bus-launcher on it (Qt
// 6.4 finds the AT-SPI bus only through the launcher's org.a11y.Bus; with AT_SPI_BUS_ADDRESS set it
// connects but never exports its tree), and at-spi2-registryd, started by us before anything asks the
// AT-SPI bus for it, so that the bus never starts one of its own.
#include "program_runner.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto pollStep = 50ms;
constexpr int displayFd = 9; // the descriptor Xvfb writes its display number to, dbus-daemon its address
constexpr auto launcher = "/usr/libexec/at-spi-bus-launcher";
constexpr auto registry = "/usr/libexec/at-spi2-registryd";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool onPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// This process's environment less DISPLAY (and, for the program, the variables that would steer it
// away from the private server or the test's own files), with `add` on top.
std::vector<std::string> environmentWith(const ProgramRunner::Env& add, bool dropProgramVariables)
{
    std::vector<std::string> result;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (add.count(name))
            continue;
        if (dropProgramVariables &&
            (name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" || name == "XDG_RUNTIME_DIR" ||
             name == "AT_SPI_BUS_ADDRESS" || name.rfind("DBACCESS_", 0) == 0))
            continue;
        if (name == "DISPLAY")
            continue;
        result.push_back(entry);
    }
    for (const auto& [name, value] : add)
        result.push_back(name + "=" + value);
    return result;
}

struct Redirect {
    int stdoutFd = -1; // -1: /dev/null
    int stderrFd = -1;
    int keepFd = -1; // passed on as displayFd
    int deathSignal = SIGKILL; // sent to the child when the test process dies
};

// fork and exec; only async-signal-safe calls between the two, so every string is ready beforehand.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const Redirect& io)
{
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        // A test process that dies without running destructors must not leave its children behind.
        ::prctl(PR_SET_PDEATHSIG, io.deathSignal);
        if (::getppid() != parent)
            ::_exit(127);
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, 0);
        ::dup2(io.stdoutFd >= 0 ? io.stdoutFd : devNull, 1);
        ::dup2(io.stderrFd >= 0 ? io.stderrFd : devNull, 2);
        // Nothing else of the test process (its server connections, say) reaches the child.
        if (io.keepFd >= 0) {
            if (io.keepFd == displayFd)
                ::fcntl(displayFd, F_SETFD, 0);
            else
                ::dup2(io.keepFd, displayFd);
            ::close_range(3, displayFd - 1, 0);
            ::close_range(displayFd + 1, ~0U, 0);
        } else {
            ::close_range(3, ~0U, 0);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Reaps `pid` if it has ended; its exit code as a shell reports it.
std::optional<int> reap(pid_t pid)
{
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 && errno == ECHILD)
        return -1;
    return std::nullopt;
}

// Waits up to `timeout` for `pid` to end; then SIGKILL and a bounded wait for the kill to land.
std::optional<int> waitOrKill(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto code = reap(pid))
            return code;
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    const auto killDeadline = Clock::now() + 5s;
    while (Clock::now() < killDeadline) {
        if (reap(pid))
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// For a process that is not our child: alive while it is no zombie and still runs with `marker` in its
// command line (so a recycled pid does not count).
bool runningWith(pid_t pid, const std::string& marker)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto end = stat.rfind(')');
    if (end == std::string::npos || stat.compare(end + 1, 3, " Z ") == 0)
        return false;
    std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    return cmdline.find(marker) != std::string::npos;
}

// Starts a process with stdout and stderr appended to `log`.
pid_t spawnLogged(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
                  int deathSignal)
{
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    try {
        const pid_t pid = spawn(argv, env, {logFd, logFd, -1, deathSignal});
        ::close(logFd);
        return pid;
    } catch (...) {
        ::close(logFd);
        throw;
    }
}

// Starts a server that writes one line (its display or address) to displayFd once it serves, and
// returns that line; throws with the server's log when none comes in 10 s.
std::string spawnReporting(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& log, pid_t& pid)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    try {
        pid = spawn(argv, env, {logFd, logFd, fds[1]});
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        ::close(logFd);
        throw;
    }
    ::close(fds[1]);
    ::close(logFd);

    std::string line;
    const auto deadline = Clock::now() + 10s;
    bool done = false;
    while (!done && Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[256];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break; // the server ended without a word
        line.append(buf, static_cast<size_t>(n));
        done = line.find('\n') != std::string::npos;
    }
    ::close(fds[0]);
    if (!done)
        throw std::runtime_error(argv[0] + " did not start in 10 s; its log:\n" + readFile(log));
    return line.substr(0, line.find('\n'));
}

// A bus that only routes messages: no service directories, so no call starts a service of its own.
std::string busConfig(const std::string& socket)
{
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" +
           socket +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// POSIX extended regex of exactly `text`, for xdotool's --name.
std::string exactPattern(const std::string& text)
{
    std::string pattern = "^";
    for (char c : text) {
        if (std::strchr(".[]{}()\\*+?^$|", c))
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                          &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

} // namespace

std::string ProgramRunner::missingTools()
{
    return onPath("Xvfb") ? "" : "Xvfb is not installed (scripts/setup.sh installs it with xvfb)";
}

ProgramRunner::ProgramRunner()
{
    // Installed with Xvfb by scripts/setup.sh; the absence of any is a broken set-up.
    for (const char* tool : {"xdotool", "dbus-daemon", "dbus-send"})
        if (!onPath(tool))
            throw std::runtime_error(std::string(tool) + " is not installed (scripts/setup.sh installs it)");
    for (const char* tool : {launcher, registry})
        if (::access(tool, X_OK) != 0)
            throw std::runtime_error(std::string(tool) + " is missing (scripts/setup.sh installs at-spi2-core)");
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ec-runner.XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    workDir_ = pattern;
    // Qt insists on a runtime directory that only its user may enter.
    ::mkdir((workDir_ + "/xdg").c_str(), 0700);
    try {
        startXvfb();
        startBuses();
    } catch (...) {
        stopAll();
        throw;
    }
}

ProgramRunner::~ProgramRunner() { stopAll(); }

void ProgramRunner::startXvfb()
{
    // -noreset: the server would otherwise reset each time its last client goes, e.g. between two
    // xdotool calls before the program has connected.
    display_ = ":" + spawnReporting({"Xvfb", "-displayfd", std::to_string(displayFd), "-screen", "0", "1280x800x24",
                                     "-nolisten", "tcp", "-noreset"},
                                    environmentWith({}, false), workDir_ + "/xvfb.log", xvfbPid_);
    xcb_ = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(xcb_))
        throw std::runtime_error("cannot connect to Xvfb at " + display_);
}

void ProgramRunner::startBuses()
{
    const std::string config = workDir_ + "/session-bus.conf";
    std::ofstream(config) << busConfig(workDir_ + "/session-bus");
    sessionBus_ = spawnReporting({"dbus-daemon", "--config-file=" + config, "--nofork",
                                  "--print-address=" + std::to_string(displayFd)},
                                 environmentWith({}, false), workDir_ + "/session-bus.log", sessionBusPid_);

    // The launcher starts the AT-SPI bus at once and then answers org.a11y.Bus.GetAddress. On SIGTERM
    // it stops that bus; killed outright it would leave it running, hence SIGTERM when we die.
    const std::string log = workDir_ + "/at-spi.log";
    launcherPid_ = spawnLogged({launcher, "--launch-immediately"},
                               environmentWith({{"DISPLAY", display_},
                                                {"DBUS_SESSION_BUS_ADDRESS", sessionBus_},
                                                {"XDG_RUNTIME_DIR", workDir_ + "/xdg"}},
                                               false),
                               log, SIGTERM);
    const auto deadline = Clock::now() + 10s;
    const auto waitFor = [&](pid_t& pid, const char* what, const std::function<bool()>& up) {
        while (!up()) {
            if (reap(pid))
                pid = 0; // reaped: its number is no longer ours to signal
            if (pid == 0 || Clock::now() >= deadline)
                throw std::runtime_error(std::string(what) + " did not start in 10 s; its log:\n" + readFile(log));
            std::this_thread::sleep_for(10ms);
        }
    };
    waitFor(launcherPid_, "the AT-SPI bus", [&] {
        const auto reply = runTool({"dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                                    "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                                   5s);
        const auto begin = reply.out.find_first_not_of(" \t\n");
        if (reply.code != 0 || begin == std::string::npos)
            return false;
        accessibilityBus_ = reply.out.substr(begin, reply.out.find_last_not_of(" \t\n") - begin + 1);
        return true;
    });
    std::istringstream children(
        readFile("/proc/" + std::to_string(launcherPid_) + "/task/" + std::to_string(launcherPid_) + "/children"));
    children >> accessibilityBusPid_;

    registryPid_ = spawnLogged({registry},
                               environmentWith({{"DISPLAY", display_},
                                                {"DBUS_SESSION_BUS_ADDRESS", sessionBus_},
                                                {"AT_SPI_BUS_ADDRESS", accessibilityBus_}},
                                               false),
                               log, SIGKILL);
    waitFor(registryPid_, "the AT-SPI registry", [&] {
        return runTool({"dbus-send", "--bus=" + accessibilityBus_, "--print-reply=literal",
                        "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                        "string:org.a11y.atspi.Registry"},
                       5s)
                   .out.find("true") != std::string::npos;
    });
}

std::vector<pid_t> ProgramRunner::servicePids() const
{
    return {xvfbPid_, sessionBusPid_, launcherPid_, accessibilityBusPid_, registryPid_};
}

void ProgramRunner::stopAll()
{
    if (childPid_ > 0 && !exitCode_) {
        ::kill(childPid_, SIGKILL);
        waitOrKill(childPid_, 5s);
    }
    if (registryPid_ > 0) {
        ::kill(registryPid_, SIGTERM);
        waitOrKill(registryPid_, 3s);
    }
    if (launcherPid_ > 0) {
        ::kill(launcherPid_, SIGTERM);
        waitOrKill(launcherPid_, 3s);
    }
    // The launcher stops its bus as it ends; should it not, the bus goes by its pid all the same.
    if (accessibilityBusPid_ > 0) {
        const auto deadline = Clock::now() + 2s;
        while (runningWith(accessibilityBusPid_, workDir_) && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        if (runningWith(accessibilityBusPid_, workDir_))
            ::kill(accessibilityBusPid_, SIGKILL);
    }
    if (sessionBusPid_ > 0) {
        ::kill(sessionBusPid_, SIGTERM);
        waitOrKill(sessionBusPid_, 3s);
    }
    if (xcb_) {
        xcb_disconnect(xcb_);
        xcb_ = nullptr;
    }
    if (xvfbPid_ > 0) {
        ::kill(xvfbPid_, SIGTERM);
        waitOrKill(xvfbPid_, 3s);
    }
    if (!workDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(workDir_, ignored);
    }
}

void ProgramRunner::start(const std::string& program, const Env& env, const std::vector<std::string>& args)
{
    if (childPid_ != 0)
        throw std::logic_error("ProgramRunner::start: a runner starts one program");
    Env all = {{"DISPLAY", display_},
               {"QT_QPA_PLATFORM", "xcb"},
               {"XDG_RUNTIME_DIR", workDir_ + "/xdg"},
               {"DBUS_SESSION_BUS_ADDRESS", sessionBus_},
               {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
    for (const auto& [name, value] : env)
        all[name] = value;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const int outFd = ::open((workDir_ + "/output.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    childPid_ = spawn(argv, environmentWith(all, true), {outFd, outFd, -1});
    ::close(outFd);
}

std::string ProgramRunner::output() const { return readFile(workDir_ + "/output.log"); }

std::string ProgramRunner::toolLog() const { return readFile(workDir_ + "/tools.log"); }

bool ProgramRunner::childRunning()
{
    if (childPid_ <= 0 || exitCode_)
        return false;
    exitCode_ = reap(childPid_);
    return !exitCode_;
}

std::optional<int> ProgramRunner::waitForExit(Duration timeout)
{
    if (childPid_ <= 0)
        throw std::logic_error("ProgramRunner::waitForExit: nothing started");
    const auto deadline = Clock::now() + timeout;
    while (childRunning() && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return exitCode_;
}

ProgramRunner::ToolResult ProgramRunner::runTool(const std::vector<std::string>& argv, Duration timeout)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
    const int errFd = ::open((workDir_ + "/tools.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_t pid = 0;
    try {
        Env env{{"DISPLAY", display_}};
        if (!sessionBus_.empty())
            env["DBUS_SESSION_BUS_ADDRESS"] = sessionBus_;
        if (!accessibilityBus_.empty())
            env["AT_SPI_BUS_ADDRESS"] = accessibilityBus_;
        pid = spawn(argv, environmentWith(env, false), {fds[1], errFd, -1});
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        ::close(errFd);
        throw;
    }
    ::close(fds[1]);
    ::close(errFd);

    ToolResult result;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break; // end of output: the tool is ending
        result.out.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    const auto left = std::max(Duration(0), std::chrono::duration_cast<Duration>(deadline - Clock::now()));
    result.code = waitOrKill(pid, left).value_or(-1);
    return result;
}

std::vector<ProgramRunner::Window> ProgramRunner::searchVisible(const std::string& pattern)
{
    const auto found = runTool({"xdotool", "search", "--onlyvisible", "--name", pattern}, 5s);
    std::vector<Window> windows;
    std::istringstream ids(found.out);
    for (Window w = 0; ids >> w;)
        windows.push_back(w);
    return windows;
}

std::optional<ProgramRunner::Window> ProgramRunner::waitForWindow(const std::string& title, Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const bool started = childPid_ > 0;
        const bool running = childRunning();
        // xdotool's regex ignores case; the title must match exactly.
        for (Window w : searchVisible(exactPattern(title))) {
            const auto name = runTool({"xdotool", "getwindowname", std::to_string(w)}, 5s);
            if (name.code == 0 && name.out == title + "\n")
                return w;
        }
        if ((started && !running) || Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(pollStep);
    }
}

std::vector<std::string> ProgramRunner::windowTitles()
{
    std::vector<std::string> titles;
    for (Window w : searchVisible(".")) {
        auto name = runTool({"xdotool", "getwindowname", std::to_string(w)}, 5s).out;
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        titles.push_back(name);
    }
    return titles;
}

bool ProgramRunner::isVisible(Window w)
{
    auto cookie = xcb_get_window_attributes(xcb_, static_cast<xcb_window_t>(w));
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
        xcb_get_window_attributes_reply(xcb_, cookie, nullptr), &std::free);
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool ProgramRunner::waitForWindowGone(Window w, Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (isVisible(w)) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pollStep);
    }
    return true;
}

std::optional<ProgramRunner::Size> ProgramRunner::windowSize(Window w)
{
    auto cookie = xcb_get_geometry(xcb_, static_cast<xcb_drawable_t>(w));
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> reply(xcb_get_geometry_reply(xcb_, cookie, nullptr),
                                                                          &std::free);
    if (!reply)
        return std::nullopt;
    return Size{reply->width, reply->height};
}

void ProgramRunner::pressKey(Window w, const std::string& keys)
{
    // Real (XTEST) key events to the focused window: Qt drops some keys sent with XSendEvent
    // (xdotool key --window) to a freshly shown box, real ones after windowfocus land every time.
    runTool({"xdotool", "windowfocus", "--sync", std::to_string(w)}, 5s);
    runTool({"xdotool", "key", keys}, 5s);
}

void ProgramRunner::click(Window w, int x, int y)
{
    runTool({"xdotool", "mousemove", "--sync", "--window", std::to_string(w), std::to_string(x), std::to_string(y)},
            5s);
    runTool({"xdotool", "click", "1"}, 5s);
}

void ProgramRunner::clickOnScreen(int x, int y)
{
    runTool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}, 5s);
    runTool({"xdotool", "click", "1"}, 5s);
}

ProgramRunner::Size ProgramRunner::screenSize()
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(xcb_)).data;
    return {screen->width_in_pixels, screen->height_in_pixels};
}

bool ProgramRunner::answer(const std::string& title, Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    const auto w = waitForWindow(title, timeout);
    if (!w)
        return false;
    for (int attempt = 0; attempt < 20 && Clock::now() < deadline; ++attempt) {
        pressKey(*w, "Return");
        if (waitForWindowGone(*w, 1s))
            return true;
    }
    return false;
}

void ProgramRunner::close(Window w)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(w);
    event.type = internAtom(xcb_, "WM_PROTOCOLS");
    event.data.data32[0] = internAtom(xcb_, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    auto cookie = xcb_send_event_checked(xcb_, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                         reinterpret_cast<const char*>(&event));
    std::free(xcb_request_check(xcb_, cookie)); // a window already gone is not an error here
}

bool ProgramRunner::screenshot(const std::string& path)
{
    return runTool({"import", "-display", display_, "-window", "root", path}, 20s).code == 0;
}
