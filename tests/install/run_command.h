// Runs a command line to its end, for tests that look at what a program prints and how it ends
// without any window: its standard output and standard error apart, and its exit code.
//
// The child's environment is this process's without DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM and
// every DBACCESS_* variable (so a test says what the program sees), then `env` on top; an entry with
// no value removes that variable. The child is waited for with a bound and killed by its pid.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct CommandResult {
    int exitCode = -1;  // 128 + the signal's number when a signal ended it; -1 when killed at the bound
    std::string out;
    std::string err;
};

using CommandEnv = std::map<std::string, std::optional<std::string>>;

CommandResult runCommand(const std::vector<std::string>& argv, const CommandEnv& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The lines of `text`, without their line ends; a last line without one counts too.
std::vector<std::string> linesOf(const std::string& text);
