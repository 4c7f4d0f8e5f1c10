// The keepalive of a TCP link (TDbPhysMySQLConnection::watchLiveness), set once at connect: a link
// whose peer went silent (cable pulled, VPN gone) is noticed in about 25 s by TCP keepalive probes
// and a bound on data left unacknowledged (wait_timings.h), while a slow but alive server answers
// the probes, so that a long statement is never cut. A Unix socket needs none.
#include "mysql_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "wait_timings.h"

namespace dbaccess {

void TDbPhysMySQLConnection::watchLiveness(MYSQL* m) const {
    if (!api_.mysql_get_socket) return;
    const int fd = int(api_.mysql_get_socket(m));
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return;
    const int on = 1, idle = timings::kKeepaliveIdleSeconds, interval = timings::kKeepaliveIntervalSeconds,
              probes = timings::kKeepaliveProbes;
    const unsigned userTimeoutMs = timings::kUnacknowledgedMs;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

}  // namespace dbaccess
