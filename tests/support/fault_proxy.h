// A TCP proxy on loopback between a client under test and the test server, for making network faults
// for real. It listens on an ephemeral port (port()) of its listen address (127.0.0.1 unless another
// 127.x.y.z is given, e.g. to reach the server under an address its certificate does not name) and
// forwards every accepted connection to 127.0.0.1:targetPort, both ways, from one background thread.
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
//  - setMute(true): what the client sends still reaches the server, but nothing the server sends
//    reaches the client, so a statement runs and its answer never comes. setMute(false) forwards the
//    answers again, including what was held back.
//  - setTarget(port): connections accepted from now on go to 127.0.0.1:port (a proxy in front of
//    several servers that sends a new link to another one); open connections are left alone.
//  - setTrickle(n): what the server sends reaches the client n bytes a millisecond at most, so that
//    a packet comes in pieces with pauses between; setTrickle(0) forwards at full speed again.
// When one end closes or resets its side, the proxy passes that on to the other end.
// The destructor closes everything and joins the thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class FaultProxy {
public:
    enum class Cut { Reset, Close };

    // Throws std::invalid_argument for a listen address outside 127.0.0.0/8.
    explicit FaultProxy(int targetPort, const std::string& listenAddress = "127.0.0.1");
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    int port() const { return port_; }

    void cutAll(Cut how);
    void setRefusing(bool refusing);
    void setBlackhole(bool blackhole);
    void setMute(bool mute);
    void setTrickle(std::size_t bytesPerMilli);
    void setTarget(int targetPort);

    // Connections open now, and connections accepted since the start.
    int connectionCount() const { return open_.load(); }
    int acceptedCount() const { return accepted_.load(); }

private:
    struct Impl;
    // Runs task on the proxy thread and waits (bounded) for it, so that no socket is touched by two threads.
    void onProxyThread(std::function<void(Impl&)> task);
    void loop();

    int targetPort_;
    std::string listenAddress_;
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
