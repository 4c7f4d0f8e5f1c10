// A session of an account on a server that holds a given thread id, busy with a sleep on a thread of
// its own: a KILL meant for another server's session of that id shows in what its sleep returned
// ("0" when it slept to its end). Behind a proxy that hands new links to another server, this is the
// unrelated session a KILL sent through the proxy would stop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "mariadb_fixture.h"

class SleepingSession {
public:
    using Connect = std::function<std::unique_ptr<TestServer>()>;

    static unsigned long long idOf(TestServer& t) { return std::stoull(t.scalar("", "select connection_id()").value_or("0")); }

    // Opens sessions by `connect` until the server hands out `id`, then sleeps `seconds` in it and
    // returns once the server shows the sleep running. ok() is false when the server passed the id.
    SleepingSession(const Connect& connect, unsigned long long id, int seconds) {
        for (int i = 0; i < 200 && !session_; ++i) {
            auto s = connect();
            const unsigned long long got = idOf(*s);
            if (got == id) session_ = std::move(s);
            if (got >= id) break;
        }
        if (!session_) return;
        const std::string sleep = "select sleep(" + std::to_string(seconds) + ")";
        sleeper_ = std::thread([this, sleep] {
            try {
                result_ = session_->scalar("", sleep).value_or("NULL");
            } catch (const std::exception& e) {
                result_ = e.what();
            }
        });
        const auto watch = connect();
        for (int i = 0; i < 200 && watch->scalar("", "select count(*) from information_schema.processlist where id = " +
                                                         std::to_string(id) + " and info like 'select sleep%'") != "1";
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~SleepingSession() {
        if (sleeper_.joinable()) sleeper_.join();
    }
    SleepingSession(const SleepingSession&) = delete;
    SleepingSession& operator=(const SleepingSession&) = delete;

    bool ok() const { return session_ != nullptr; }
    // Waits for the sleep to end: what it returned, or the error that ended it.
    std::string result() {
        if (sleeper_.joinable()) sleeper_.join();
        return result_;
    }

private:
    std::unique_ptr<TestServer> session_;
    std::thread sleeper_;
    std::string result_;
};
