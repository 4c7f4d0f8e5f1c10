// How the link waits on the server. Each piece of work (Work) sets its deadline: a statement's
// command timeout, or the end a link that only stops another's statement must keep. The library's
// calls that may wait run here: blocking without the non-blocking calls, otherwise driven from start
// to end (drive, call), each wait handed to the wait hook by await with the time left. Running out
// of time or a hook that gives up ends the wait through giveUp (mysql_give_up.cpp).
#include "mysql_connection.h"

#include <poll.h>

#include <chrono>
#include <optional>
#include <utility>

namespace dbaccess {

TDbPhysMySQLConnection::Work::Work(TDbPhysMySQLConnection& link, bool statement) : link_(link) {
    if (link_.workDepth_++ > 0) return;
    link_.since_ = std::chrono::steady_clock::now();
    link_.waited_ = false;
    link_.deadline_.reset();
    if (statement && link_.commandTimeoutMs_ != kNoTimeout && link_.commandTimeoutMs_ != 0)
        link_.deadline_ = link_.since_ + std::chrono::milliseconds(link_.commandTimeoutMs_);
    if (link_.endBy_ && (!link_.deadline_ || *link_.endBy_ < *link_.deadline_)) link_.deadline_ = link_.endBy_;
}

TDbPhysMySQLConnection::Work::~Work() {
    if (--link_.workDepth_ > 0) return;
    link_.deadline_.reset();
    if (link_.waited_ && link_.waitHook_.done) link_.waitHook_.done();
    link_.waited_ = false;
}

namespace {

constexpr int kWaitEvents = MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT;

// What of the wait has happened now, as the library's flags; 0 when nothing has yet.
int pollSocket(const TDbWait& w, int timeoutMs) {
    const short revents = pollWait(w, timeoutMs);
    int ready = 0;
    if (revents & POLLIN) ready |= MYSQL_WAIT_READ;
    if (revents & POLLPRI) ready |= MYSQL_WAIT_EXCEPT;
    if (revents & POLLOUT) ready |= MYSQL_WAIT_WRITE;
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) ready |= MYSQL_WAIT_READ | MYSQL_WAIT_WRITE;
    return ready;
}

}  // namespace

template <class R, class Start, class Cont>
R TDbPhysMySQLConnection::drive(MYSQL* m, Start&& start, Cont&& cont) {
    // A call while this link waits (from an event handled meanwhile) would break the library's state.
    if (waiting_) throw EMySQLNativeException(2014, "Commands out of sync; you can't run this command now");
    R result{};
    int status = start(&result);
    while (status != 0) status = cont(&result, await(m, status));
    return result;
}

template <class R, class Blocking, class Start, class Cont>
R TDbPhysMySQLConnection::call(MYSQL* m, R failed, Blocking&& blocking, Start&& start, Cont&& cont) {
    if (!nonBlocking_) return blocking();
    const R result = drive<R>(m, std::forward<Start>(start), std::forward<Cont>(cont));
    return Lost() ? failed : result;
}

int TDbPhysMySQLConnection::await(MYSQL* m, int status) {
    using Clock = std::chrono::steady_clock;
    // A given-up link's socket reads as closed: the library learns so at once.
    if (lost_ != LostBy::None) return status & (kWaitEvents | MYSQL_WAIT_TIMEOUT);
    std::optional<Clock::time_point> libraryEnd;
    if (status & MYSQL_WAIT_TIMEOUT)
        libraryEnd = Clock::now() + std::chrono::milliseconds(api_.mysql_get_timeout_value_ms(m));
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (deadline_ && now >= *deadline_) {
            giveUp(m, LostBy::Timeout);
            return status & (kWaitEvents | MYSQL_WAIT_TIMEOUT);
        }
        if (libraryEnd && now >= *libraryEnd) return MYSQL_WAIT_TIMEOUT;
        std::optional<Clock::time_point> end = libraryEnd;
        if (deadline_ && (!end || *deadline_ < *end)) end = deadline_;
        TDbWait w;
        w.socket = int(api_.mysql_get_socket(m));
        w.read = status & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT);
        w.write = status & MYSQL_WAIT_WRITE;
        w.timeoutMs = end ? int(std::chrono::ceil<std::chrono::milliseconds>(*end - now).count()) : -1;
        // Mostly the answer is there already (a fetch reads on): only a real wait needs the rest.
        if (const int ready = pollSocket(w, 0)) return ready;
        w.server = place_;
        w.since = since_;
        waited_ = true;
        TDbWaitEnd outcome = TDbWaitEnd::TimedOut;
        waiting_ = true;
        try {
            if (waitHook_.wait) outcome = waitHook_.wait(w);
            else outcome = pollSocket(w, w.timeoutMs) ? TDbWaitEnd::Ready : TDbWaitEnd::TimedOut;
        } catch (...) {
            // A hook that fails gives the wait up: the library must still be brought to its end.
            outcome = TDbWaitEnd::GivenUp;
        }
        waiting_ = false;
        if (outcome == TDbWaitEnd::GivenUp) {
            giveUp(m, LostBy::User);
            return status & (kWaitEvents | MYSQL_WAIT_TIMEOUT);
        }
        if (outcome == TDbWaitEnd::Ready) {
            if (const int ready = pollSocket(w, 0)) return ready;
        }
        // Timed out or woken early: the clocks decide on the next turn.
    }
}

bool TDbPhysMySQLConnection::connectLink(MYSQL* m, const char* host, const char* user, const char* password,
                                         const char* db, unsigned port, const char* socket, unsigned long flags) {
    return call<MYSQL*>(
               m, nullptr, [&] { return api_.mysql_real_connect(m, host, user, password, db, port, socket, flags); },
               [&](MYSQL** r) {
                   return api_.mysql_real_connect_start(r, m, host, user, password, db, port, socket, flags);
               },
               [&](MYSQL** r, int ready) { return api_.mysql_real_connect_cont(r, m, ready); }) != nullptr;
}

int TDbPhysMySQLConnection::realQuery(std::string_view sql) {
    tooLarge_ = 0;
    const int rc = call<int>(
        mysql_, 1, [&] { return api_.mysql_real_query(mysql_, sql.data(), sql.size()); },
        [&](int* r) { return api_.mysql_real_query_start(r, mysql_, sql.data(), sql.size()); },
        [&](int* r, int ready) { return api_.mysql_real_query_cont(r, mysql_, ready); });
    // The packet: the command's byte and the text.
    if (rc != 0) noteTooLarge(nativeError(api_, mysql_), 1 + sql.size());
    return rc;
}

MYSQL_RES* TDbPhysMySQLConnection::storeResult() {
    if (!nonBlocking_) return api_.mysql_store_result(mysql_);
    MYSQL_RES* r = drive<MYSQL_RES*>(
        mysql_, [&](MYSQL_RES** out) { return api_.mysql_store_result_start(out, mysql_); },
        [&](MYSQL_RES** out, int ready) { return api_.mysql_store_result_cont(out, mysql_, ready); });
    if (r && Lost()) {
        api_.mysql_free_result(r);
        return nullptr;
    }
    return r;
}

MYSQL_ROW TDbPhysMySQLConnection::fetchRow(MYSQL_RES* result) {
    return call<MYSQL_ROW>(
        mysql_, nullptr, [&] { return api_.mysql_fetch_row(result); },
        [&](MYSQL_ROW* r) { return api_.mysql_fetch_row_start(r, result); },
        [&](MYSQL_ROW* r, int ready) { return api_.mysql_fetch_row_cont(r, result, ready); });
}

int TDbPhysMySQLConnection::stmtPrepare(MYSQL_STMT* stmt, std::string_view sql) {
    return call<int>(
        mysql_, 1, [&] { return api_.mysql_stmt_prepare(stmt, sql.data(), sql.size()); },
        [&](int* r) { return api_.mysql_stmt_prepare_start(r, stmt, sql.data(), sql.size()); },
        [&](int* r, int ready) { return api_.mysql_stmt_prepare_cont(r, stmt, ready); });
}

int TDbPhysMySQLConnection::stmtExecute(MYSQL_STMT* stmt, uint64_t packetBytes) {
    tooLarge_ = 0;
    const int rc = call<int>(
        mysql_, 1, [&] { return api_.mysql_stmt_execute(stmt); },
        [&](int* r) { return api_.mysql_stmt_execute_start(r, stmt); },
        [&](int* r, int ready) { return api_.mysql_stmt_execute_cont(r, stmt, ready); });
    if (rc != 0) noteTooLarge(nativeError(api_, stmt), packetBytes);
    return rc;
}

int TDbPhysMySQLConnection::stmtFetch(MYSQL_STMT* stmt) {
    return call<int>(
        mysql_, 1, [&] { return api_.mysql_stmt_fetch(stmt); },
        [&](int* r) { return api_.mysql_stmt_fetch_start(r, stmt); },
        [&](int* r, int ready) { return api_.mysql_stmt_fetch_cont(r, stmt, ready); });
}

}  // namespace dbaccess
