// A private X server and one program on it, for window_bench: Xvfb on a display number it picks
// itself (no TCP, no window manager, no desktop buses, so the program runs as plain as it can),
// the program started with this process's environment less what would steer it elsewhere, plus
// the given variables. Every process is killed by its pid when the session ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

class XSession {
public:
    using Env = std::map<std::string, std::string>;

    // The program runs on `programCpus`, Xvfb on `serverCpus` (either: where this process may run,
    // when empty). Throws std::runtime_error when Xvfb is not up in 10 s.
    XSession(std::vector<int> programCpus = {}, std::vector<int> serverCpus = {});
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    const std::string& display() const { return display_; }  // ":N"
    pid_t pid() const { return program_; }

    void start(const std::string& program, const Env& env, const std::vector<std::string>& args);
    // The exit code once the program has ended; nullopt while it runs after `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    std::string output() const;
    // A PNG of the whole screen (ImageMagick's import).
    void screenshot(const std::string& path);

private:
    std::vector<int> programCpus_;
    std::string dir_;
    std::string display_;
    pid_t xvfb_ = 0;
    pid_t program_ = 0;
    std::optional<int> exit_;
};

}  // namespace bench
