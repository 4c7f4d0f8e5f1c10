// The tunables of a wait on the server, in one place: how long a wait goes before its box shows,
// how the driver paces itself while rows stream in, and how soon it takes a silent peer for gone.
// The driver (src/dbaccess/mysql/) reads its numbers here; the first two are those of the UI's wait
// with its box (src/ui/server_wait.*). One look shows every number that decides how long a wait goes.
#pragma once

#include <cstdint>

namespace dbaccess::timings {

// --- The wait shown to the user (the wait hook of the UI layer) ---

// A piece of work that ends sooner passes as a blocking call would, with no box flashing up; one
// that goes on longer shows the box, so the user sees what is waited for and can give it up.
inline constexpr int kBoxDelayMs = 2000;
// A wait this short is mostly the server streaming the next rows: it is waited for plainly, since a
// nested event loop for each network read of a long fetch costs more than the read.
inline constexpr int kPlainWaitMs = 20;

// --- The rows of a long result (TDbPhysMySQLConnection::RowReader) ---

// Only a result this long lets its rows gather: a short one is read before gathering could pay, and
// its last rows would only wait for bytes that never come.
inline constexpr uint64_t kGatherAfterBytes = 256 * 1024;
// A gathering sleeps a step this long and counts the bytes again, and stops at a step that brought
// none: one wake-up a step rather than one for each packet that comes in...
inline constexpr int kGatherStepMs = 1;
// ...and no longer than this in all, so that a stream slower than that costs little before the
// reader goes back to reading it as it comes.
inline constexpr int kGatherMostMs = 4;

// --- A peer gone silent (TDbPhysMySQLConnection::watchLiveness) ---

// Together a dead network is noticed in about 25 s (idle, then every probe unanswered), while a slow
// but alive server answers the probes, so that a long statement is never cut.
inline constexpr int kKeepaliveIdleSeconds = 10;
inline constexpr int kKeepaliveIntervalSeconds = 5;
inline constexpr int kKeepaliveProbes = 3;
// Probes run only on an idle link: data sent and left unacknowledged this long ends it as well.
inline constexpr unsigned kUnacknowledgedMs = 20000;

// --- The connect ---

// The connect timeout when the definition gives no LoginTimeout, so that an unreachable server is
// reported in bounded time; in seconds, as the parameter is.
inline constexpr unsigned kDefaultLoginTimeoutSeconds = 10;

}  // namespace dbaccess::timings
