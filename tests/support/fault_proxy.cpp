// The proxy's thread owns every socket; the control calls hand it tasks through a queue and an eventfd
// and wait for them, so a fault is in place when the call returns.
#include "fault_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <list>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

// A flow holding this much is not read further, which leaves the sender's data in the kernel's
// buffers. The check comes before each read of up to 16384 bytes, so a flow can reach 262143 +
// 16384 = 278527 bytes.
constexpr std::size_t bufferCap = 256 * 1024;
// The longest one poll sleeps; tasks and the destructor do not wait for it, as they write to the
// eventfd.
constexpr int pollMillis = 100;
constexpr auto taskWait = std::chrono::seconds(10);

// Takes errno as it stands, so no call that may change it can come between the failure and this
// one.
[[noreturn]] void throwErrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), "FaultProxy: " + what);
}

// Takes port and address in host order and converts both; a caller must not convert them first.
sockaddr_in loopback(int port, in_addr_t hostOrder = INADDR_LOOPBACK)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(hostOrder);
    return address;
}

// The listen address in host order; the tests talk to loopback and nothing else.
in_addr_t loopbackAddress(const std::string& text)
{
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1 || (ntohl(address.s_addr) >> 24) != 127)
        throw std::invalid_argument("FaultProxy: listen address must be in 127.0.0.0/8, got '" + text + "'");
    return ntohl(address.s_addr);
}

int openListener(const std::string& host, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throwErrno("socket");
    // Lets setRefusing(false) take the same port back while accepted connections still hold it.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port, loopbackAddress(host));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
        // close() may overwrite errno, which throwErrno still has to report.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        throwErrno("listen on " + host + ":" + std::to_string(port));
    }
    return fd;
}

// Sets the caller's descriptor to -1, so a second cut of the same pair does nothing and cannot
// close a number reused since.
void resetAndClose(int& fd)
{
    if (fd < 0)
        return;
    // Lingering on with a time of 0 makes close() drop unsent data and send RST instead of FIN.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
    fd = -1;
}

void finAndClose(int& fd)
{
    if (fd < 0)
        return;
    // FIN goes out first even when unread bytes would make close() answer with RST.
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    fd = -1;
}

void noDelay(int fd)
{
    // Small request/answer packets must not wait for Nagle.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One direction of a connection: bytes read from one side, waiting to be written to the other.
struct Flow {
    std::vector<char> bytes;
    // Bytes before this index are already written. They stay in the vector, and count towards
    // bufferCap, until the whole buffer is out.
    std::size_t sent = 0;
    bool eof = false;      // the source side has closed
    bool shutDown = false; // and that has been passed on

    bool pending() const { return sent < bytes.size(); }
    bool canRead() const { return !eof && bytes.size() < bufferCap; }
};

enum class Step { Ok, Reset };

// Reads what is there from fd into flow; a reset or error of the source is reported, EOF recorded.
Step readInto(int fd, Flow& flow)
{
    char chunk[16384];
    // At most 16 chunks of 16 KiB, 256 KiB a turn, so one busy connection cannot hold up the
    // others. An EOF makes canRead() false and ends the loop too.
    for (int round = 0; round < 16 && flow.canRead(); ++round) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            flow.bytes.insert(flow.bytes.end(), chunk, chunk + n);
        } else if (n == 0) {
            flow.eof = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else if (errno != EINTR) {
            return Step::Reset;
        }
    }
    return Step::Ok;
}

// Writes what flow holds to fd, at most `limit` bytes.
Step writeFrom(int fd, Flow& flow, std::size_t limit = SIZE_MAX)
{
    while (flow.pending() && limit > 0) {
        const std::size_t size = std::min(flow.bytes.size() - flow.sent, limit);
        const ssize_t n = ::send(fd, flow.bytes.data() + flow.sent, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            flow.sent += static_cast<std::size_t>(n);
            limit -= static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else if (n < 0 && errno != EINTR) {
            return Step::Reset;
        }
    }
    if (!flow.pending()) {
        flow.bytes.clear();
        flow.sent = 0;
        if (flow.eof && !flow.shutDown) {
            ::shutdown(fd, SHUT_WR);
            flow.shutDown = true;
        }
    }
    return Step::Ok;
}

} // namespace

struct FaultProxy::Impl {
    struct Pair {
        int client = -1;
        int server = -1;
        bool connecting = true;
        Flow up;   // client to server
        Flow down; // server to client

        // A cut pair has client -1; a pair that ended normally has passed on the EOF of both
        // sides.
        bool done() const { return client < 0 || (up.shutDown && down.shutDown); }
    };

    int listenFd = -1;
    bool blackhole = false;
    bool mute = false;
    std::size_t trickle = 0; // bytes a millisecond to the client; 0: as fast as they come
    // A list, because loop() keeps pointers to its pairs while accepting appends new ones; a
    // vector could move them.
    std::list<Pair> pairs;

    // Closes the sockets only; taking the pair off the list and lowering open_ is left to the
    // caller.
    void cut(Pair& pair, Cut how)
    {
        if (how == Cut::Reset) {
            resetAndClose(pair.client);
            resetAndClose(pair.server);
        } else {
            finAndClose(pair.client);
            finAndClose(pair.server);
        }
    }
};

FaultProxy::FaultProxy(int targetPort, const std::string& listenAddress)
    : targetPort_(targetPort), listenAddress_(listenAddress), impl_(std::make_unique<Impl>())
{
    // Port 0 lets the kernel pick a free port; getsockname reads it back, and port_ keeps it for
    // setRefusing.
    impl_->listenFd = openListener(listenAddress_, 0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(impl_->listenFd);
        throwErrno("getsockname");
    }
    port_ = ntohs(address.sin_port);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        ::close(impl_->listenFd);
        throwErrno("eventfd");
    }
    // Started last, since loop() uses the listener and the eventfd from its first turn.
    thread_ = std::thread([this] { loop(); });
}

FaultProxy::~FaultProxy()
{
    // Set before the wake-up, so that the loop sees it when the write ends its poll.
    stopping_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    for (Impl::Pair& pair : impl_->pairs)
        impl_->cut(pair, Cut::Close);
    if (impl_->listenFd >= 0)
        ::close(impl_->listenFd);
    ::close(wakeFd_);
}

// Must not be called from the proxy thread, which would then wait for itself. An exception from
// the task reaches the caller through the future.
void FaultProxy::onProxyThread(std::function<void(Impl&)> task)
{
    // Shared with the queued task, so the promise still exists if the task runs after this call
    // has given up waiting.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> result = done->get_future();
    {
        std::lock_guard lock(tasksMutex_);
        tasks_.push_back([this, task = std::move(task), done] {
            try {
                task(*impl_);
                done->set_value();
            } catch (...) {
                done->set_exception(std::current_exception());
            }
        });
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    if (result.wait_for(taskWait) != std::future_status::ready)
        throw std::runtime_error("FaultProxy: the proxy thread did not answer within 10 s");
    result.get();
}

void FaultProxy::cutAll(Cut how)
{
    onProxyThread([this, how](Impl& impl) {
        for (Impl::Pair& pair : impl.pairs)
            impl.cut(pair, how);
        // Must come before clear(), which would leave a size of 0 to subtract.
        open_ -= static_cast<int>(impl.pairs.size());
        impl.pairs.clear();
    });
}

void FaultProxy::setRefusing(bool refusing)
{
    onProxyThread([this, refusing](Impl& impl) {
        // Only the listener is closed, so connections already made carry on while new ones are
        // refused. Asking for the state already in force does nothing.
        if (refusing && impl.listenFd >= 0) {
            ::close(impl.listenFd);
            impl.listenFd = -1;
        } else if (!refusing && impl.listenFd < 0) {
            impl.listenFd = openListener(listenAddress_, port_);
        }
    });
}

void FaultProxy::setBlackhole(bool blackhole)
{
    // The listener is still polled, so new clients are accepted, but no pair's bytes move until
    // this is turned off.
    onProxyThread([blackhole](Impl& impl) { impl.blackhole = blackhole; });
}

void FaultProxy::setMute(bool mute)
{
    // Holds back only what goes to the client, its EOF included; requests still reach the server.
    onProxyThread([mute](Impl& impl) { impl.mute = mute; });
}

void FaultProxy::setTarget(int targetPort)
{
    onProxyThread([this, targetPort](Impl&) { targetPort_ = targetPort; });
}

void FaultProxy::setTrickle(std::size_t bytesPerMilli)
{
    onProxyThread([bytesPerMilli](Impl& impl) { impl.trickle = bytesPerMilli; });
}

void FaultProxy::loop()
{
    Impl& impl = *impl_;
    std::vector<pollfd> fds;
    std::vector<Impl::Pair*> owners; // the pair of each entry of fds past the first two
    auto lastTrickle = std::chrono::steady_clock::now();
    while (!stopping_) {
        fds.clear();
        owners.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        fds.push_back({impl.listenFd, POLLIN, 0}); // a negative fd is skipped by poll
        if (!impl.blackhole) {
            for (Impl::Pair& pair : impl.pairs) {
                short clientEvents = 0, serverEvents = 0;
                if (pair.connecting) {
                    serverEvents = POLLOUT;
                } else {
                    // Trickling, the client is written to on the clock below, not when it can take more.
                    clientEvents = static_cast<short>(
                        (pair.up.canRead() ? POLLIN : 0) |
                        (pair.down.pending() && !impl.mute && !impl.trickle ? POLLOUT : 0));
                    serverEvents = static_cast<short>((pair.down.canRead() ? POLLIN : 0) |
                                                      (pair.up.pending() ? POLLOUT : 0));
                }
                // Muted, a pair can wait with nothing to do while poll keeps reporting a hang-up:
                // such a socket is left out (a negative fd is skipped) until there is work again.
                fds.push_back({impl.mute && !clientEvents ? -1 : pair.client, clientEvents, 0});
                fds.push_back({impl.mute && !serverEvents ? -1 : pair.server, serverEvents, 0});
                owners.push_back(&pair);
            }
        }
        const int ready = ::poll(fds.data(), fds.size(), impl.trickle ? 1 : pollMillis);
        if (ready < 0 && errno != EINTR)
            return;
        std::size_t toClient = SIZE_MAX;
        if (impl.trickle) {
            const auto now = std::chrono::steady_clock::now();
            toClient = now - lastTrickle >= std::chrono::milliseconds(1) ? impl.trickle : 0;
            if (toClient)
                lastTrickle = now;
        }
        if (ready <= 0 && !(toClient && toClient != SIZE_MAX))
            continue;

        if (fds[0].revents) {
            uint64_t count;
            [[maybe_unused]] ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
            std::deque<std::function<void()>> tasks;
            {
                std::lock_guard lock(tasksMutex_);
                tasks.swap(tasks_);
            }
            for (auto& task : tasks)
                task();
            // The tasks may have closed sockets that fds still names: poll afresh.
            continue;
        }

        if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) {
            for (int round = 0; round < 64; ++round) {
                const int client = ::accept4(impl.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (client < 0)
                    break;
                ++accepted_;
                noDelay(client);
                Impl::Pair pair;
                pair.client = client;
                pair.server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                sockaddr_in target = loopback(targetPort_);
                if (pair.server < 0 ||
                    (::connect(pair.server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 &&
                     errno != EINPROGRESS)) {
                    // The target is not there: the client sees the reset a dead server would give.
                    if (pair.server >= 0)
                        ::close(pair.server);
                    resetAndClose(pair.client);
                    continue;
                }
                noDelay(pair.server);
                impl.pairs.push_back(std::move(pair));
                ++open_;
            }
        }

        for (std::size_t i = 0; i < owners.size(); ++i) {
            Impl::Pair& pair = *owners[i];
            const short clientRevents = fds[2 + 2 * i].revents;
            const short serverRevents = fds[3 + 2 * i].revents;
            Step step = Step::Ok;
            if (pair.connecting) {
                if (!serverRevents)
                    continue;
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(pair.server, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error != 0) {
                    impl.cut(pair, Cut::Reset);
                    continue;
                }
                pair.connecting = false;
                continue;
            }
            if (clientRevents & (POLLIN | POLLHUP | POLLERR))
                step = readInto(pair.client, pair.up);
            if (step == Step::Ok && (serverRevents & (POLLIN | POLLHUP | POLLERR)))
                step = readInto(pair.server, pair.down);
            if (step == Step::Ok)
                step = writeFrom(pair.server, pair.up);
            if (step == Step::Ok && !impl.mute)
                step = writeFrom(pair.client, pair.down, toClient);
            if (step == Step::Reset)
                impl.cut(pair, Cut::Reset); // pass a reset on as a reset
        }
        for (auto it = impl.pairs.begin(); it != impl.pairs.end();) {
            if (it->done()) {
                impl.cut(*it, Cut::Close);
                it = impl.pairs.erase(it);
                --open_;
            } else {
                ++it;
            }
        }
    }
}
