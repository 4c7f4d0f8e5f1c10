// runCommand: fork and exec with two pipes, read with poll until both close or the bound passes.
#include "run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// Runs a program to its end under a time limit and returns its two output streams and exit code.
// The argument and environment arrays are built first, then the child redirects its streams and
// execs while the parent drains both pipes together, so neither can fill up and block the child.
// One deadline covers both the reading and the wait for exit, after which the child is killed and
// reaped.
extern char** environ;

namespace {

// Variables named here are never inherited from the test's own session; they reach the child only
// when the caller passes them.
bool steersTheProgram(const std::string& name) {
    return name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" ||
           name.rfind("DBACCESS_", 0) == 0;
}

std::vector<std::string> environmentWith(const CommandEnv& env) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // A name the caller gives is left out here, so the child never sees it twice.
        if (!steersTheProgram(name) && !env.count(name)) out.push_back(entry);
    }
    // An entry without a value removes the variable, while an empty string keeps it set: DISPLAY
    // with "" becomes "DISPLAY=".
    for (const auto& [name, value] : env)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

int decode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shell's convention: a child ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, const CommandEnv& env,
                         std::chrono::milliseconds timeout) {
    if (argv.empty()) throw std::invalid_argument("runCommand: no program");
    // Every string the child needs is made before the fork.
    std::vector<std::string> envStrings = environmentWith(env);
    // These arrays only point into argv and envStrings, which must stay unchanged until the exec.
    // Each ends with the null pointer that execvpe needs.
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    // Close-on-exec drops the original pipe ends in the new program; the copies dup2 makes on 1
    // and 2 do not carry the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        // A test process that dies without running destructors must not leave its child behind.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between the fork and prctl, the death signal would never come; a
        // changed parent pid reveals that.
        if (::getppid() != parent) ::_exit(127);
        // Standard input reads as empty, so a program that asks for input does not hang. A failed
        // exec ends the child with 127, as in a shell.
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);

    CommandResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool timedOut = false;
    // End of file can arrive only because the parent closed its own write ends above.
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        if (::poll(fds, 2, int(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up is handled by reading too, since bytes may still be in the pipe; only a
            // read of 0 ends the stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the slot can stay in the array.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Descriptors are still open here only if the loop was left early.
    for (const pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    // Both pipes can close before the child ends (or a grandchild can hold them): the wait is bounded too.
    int status = 0;
    pid_t done = 0;
    while (!timedOut && (done = ::waitpid(pid, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) timedOut = true;
        else ::usleep(10'000);
    }
    if (timedOut) {
        ::kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this wait needs no bound; it leaves no zombie behind.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // A timeout gives -1 and not 137, but the output read so far is still returned.
    result.exitCode = timedOut || done < 0 ? -1 : decode(status);
    return result;
}

// "a\n\nb\n" gives "a", "" and "b": inner empty lines are kept, a final newline adds none, and
// empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}
