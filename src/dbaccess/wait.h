// The wait hook: where the client library can work without blocking, the driver hands every wait on
// the server (a socket to become readable or writable, a timeout) to this hook, so that the UI layer
// can keep painting, show what is waited for and let the user give the wait up. Without a hook the
// driver waits with poll() itself. A piece of work (a connect, a statement, a fetch) may wait many
// times; `since` is when the piece began, and `done` is told once when it is over.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <string>

namespace dbaccess {

enum class TDbWaitEnd { Ready, TimedOut, GivenUp };

struct TDbWait {
    int socket = -1;  // -1 while the library has none yet (only the timeout is waited for)
    bool read = false;
    bool write = false;
    int timeoutMs = -1;  // -1: no timeout
    // Where the server is: "127.0.0.1:3306", "localhost", a socket path.
    std::string server;
    std::chrono::steady_clock::time_point since;
};

struct TDbWaitHook {
    // Returns when the socket is ready (or may be), when timeoutMs has passed, or when the user gave up.
    std::function<TDbWaitEnd(const TDbWait&)> wait;
    // The piece of work that waited is over, however it ended.
    std::function<void()> done;
};

// A plain wait with poll() for what `w` waits for, at most timeoutMs (-1: no limit): the socket's
// revents, 0 when nothing happened (or there is no socket yet: then only the time passes).
inline short pollWait(const TDbWait& w, int timeoutMs) {
    if (w.socket < 0) {
        if (timeoutMs > 0) ::poll(nullptr, 0, timeoutMs);
        return 0;
    }
    pollfd p{w.socket, short((w.read ? POLLIN | POLLPRI : 0) | (w.write ? POLLOUT : 0)), 0};
    return ::poll(&p, 1, timeoutMs) > 0 ? p.revents : 0;
}

}  // namespace dbaccess
