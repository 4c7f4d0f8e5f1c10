/*
 * Runs Xvfb and the program under test as child processes and reaps them. The constructor must
 * learn the display number from Xvfb before start() can pass it on; start() launches the program
 * with a filtered environment, and waitForExit() and output() then read the result from the
 * process and its log. Logs and the runtime directory share one temporary directory, removed by
 * the destructor after both processes are stopped.
 */
#include "x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace bench {

namespace {

using namespace std::chrono_literals;

// Forks and execs argv with env on `cpus` (where this process may run, when empty); stdout and
// stderr to `log`, `keepFd` left open for the child.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
            const std::vector<int>& cpus, int keepFd = -1) {
    // The pointers borrow from the caller's strings, and both arrays end in a null pointer, as
    // exec requires. Building them before the fork spares the child any allocation.
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A benchmark that is killed takes its X server and program with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (!cpus.empty()) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int c : cpus) CPU_SET(c, &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
        execvpe(a[0], a.data(), e.data());
        // Reached only when the exec fails. _exit skips the exit handlers and stream buffers
        // copied from the parent; 127 is the shell's code for a command not found.
        _exit(127);
    }
    return pid;
}

// Allows 200 waits of 10 ms, about 2 s, after SIGTERM before killing. Zeroing `pid` once reaped
// makes a second call do nothing and keeps a reused number from being signalled.
void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = 0;
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = 0;
}

// Matches by prefix: a name ending in `=` drops just that variable, while `DBACCESS_` drops every
// variable beginning with it.
bool dropped(const std::string& entry) {
    for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "XDG_RUNTIME_DIR=", "DBACCESS_"})
        if (entry.rfind(name, 0) == 0) return true;
    return false;
}

}  // namespace

XSession::XSession(std::vector<int> programCpus, std::vector<int> serverCpus) : programCpus_(std::move(programCpus)) {
    char tmpl[] = "/tmp/ec-window-bench-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("cannot make a private directory");
    dir_ = tmpl;
    std::filesystem::create_directory(dir_ + "/xdg");
    std::filesystem::permissions(dir_ + "/xdg", std::filesystem::perms::owner_all);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                   "-noreset"},
                  env, dir_ + "/xvfb.log", serverCpus, fds[1]);
    // The parent's copy of the write end must go, or read() below would not see end of file if
    // Xvfb exits early.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The number may arrive in pieces, so only the newline marks it complete: "99\n" becomes
    // ":99". The 100 ms poll lets the deadline be checked while nothing arrives.
    while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, size_t(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        stop(xvfb_);
        throw std::runtime_error("Xvfb did not start in 10 s");
    }
    display_ = ":" + number.substr(0, number.find('\n'));
}

XSession::~XSession() {
    // The program goes first, while its server is still there to talk to.
    stop(program_);
    stop(xvfb_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void XSession::start(const std::string& program, const Env& add, const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!dropped(*e)) env.push_back(*e);
    env.push_back("DISPLAY=" + display_);
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("XDG_RUNTIME_DIR=" + dir_ + "/xdg");
    for (const auto& [k, v] : add) env.push_back(k + "=" + v);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    program_ = spawn(argv, env, dir_ + "/output.log", programCpus_);
}

std::optional<int> XSession::waitForExit(std::chrono::milliseconds timeout) {
    // A child's status can be collected only once, so later calls answer from exit_.
    if (exit_) return exit_;
    if (program_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (waitpid(program_, &status, WNOHANG) == program_) {
            // Death by a signal is reported as shells do, 128 plus the signal's number: SIGKILL,
            // 9, gives 137.
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            program_ = 0;
            return exit_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

std::string XSession::output() const {
    std::ifstream in(dir_ + "/output.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void XSession::screenshot(const std::string& path) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!dropped(*e)) env.push_back(*e);
    env.push_back("DISPLAY=" + display_);
    pid_t pid = spawn({"import", "-window", "root", path}, env, dir_ + "/import.log", {});
    // Waits about 10 s (1000 times 10 ms); after that stop() ends the command.
    for (int i = 0; i < 1000 && pid > 0; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) pid = 0;  // reaped: no longer ours to signal
        else std::this_thread::sleep_for(10ms);
    }
    stop(pid);
}

}  // namespace bench
