// A TCP proxy on 127.0.0.1 between a client under test and the test server, for making network faults
// for real. It listens on an ephemeral port (port()) and forwards every accepted connection to
// 127.0.0.1:targetPort, both ways, from one background thread.
//
// Faults, each taking effect before the call returns:
//  - cutAll(Cut::Reset): every open connection is reset (SO_LINGER 0, then close) on both sides: the
//    client and the server each see RST.
//  - cutAll(Cut::Close): every open connection is closed (FIN) on both sides.
//  - setRefusing(true): the listening socket is closed, so a new connect gets ECONNREFUSED; open
//    connections are left alone. setRefusing(false) listens on the same port again.
//  - setBlackhole(true): nothing is forwarded in either direction, on open and new connections alike;
//    connections are accepted and kept, so the peers wait as if the other end had gone silent.
//    setBlackhole(false) forwards again, including what was held back.
// When one end closes or resets its side, the proxy passes that on to the other end.
// The destructor closes everything and joins the thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class FaultProxy {
public:
    enum class Cut { Reset, Close };

    explicit FaultProxy(int targetPort);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    int port() const { return port_; }

    void cutAll(Cut how);
    void setRefusing(bool refusing);
    void setBlackhole(bool blackhole);

    // Connections open now, and connections accepted since the start.
    int connectionCount() const { return open_.load(); }
    int acceptedCount() const { return accepted_.load(); }

private:
    struct Impl;
    // Runs task on the proxy thread and waits (bounded) for it, so that no socket is touched by two threads.
    void onProxyThread(std::function<void(Impl&)> task);
    void loop();

    int targetPort_;
    int port_ = 0;
    std::unique_ptr<Impl> impl_;
    std::atomic<int> open_{0};
    std::atomic<int> accepted_{0};
    std::atomic<bool> stopping_{false};

    std::mutex tasksMutex_;
    std::deque<std::function<void()>> tasks_;
    int wakeFd_ = -1;
    std::thread thread_;
};
