// The give-up of a wait: the user gave it up, or a statement ran past its command timeout. The
// link's socket is replaced by one that reads as closed, so that the library ends its call at once
// and reads nothing more; the call fails with 2013, as a lost link, which the connection turns into
// the recovery. After a timeout the server is asked to stop the statement (mysql_kill.cpp).
#include "mysql_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include "log.h"

namespace dbaccess {

void TDbPhysMySQLConnection::giveUp(MYSQL* m, LostBy why) {
    lost_ = why;
    if (why == LostBy::User) userGaveUp_ = true;
    dbLog(logcat::connection, TDbLogLevel::Warning, [&] {
        return why == LostBy::User ? "the wait for the server at " + place_ + " was given up"
                                   : "a statement on the server at " + place_ + " ran past CmdExecTimeout (" +
                                         std::to_string(commandTimeoutMs_) + " ms)";
    });
    // The library's socket is replaced by one whose far end sends nothing and takes what is written:
    // the TCP link closes, whatever the library was waiting for ends at once, and nothing more is read.
    const int fd = int(api_.mysql_get_socket(m));
    int pair[2];
    if (fd >= 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) == 0) {
        ::shutdown(pair[1], SHUT_WR);
        ::dup2(pair[0], fd);
        ::close(pair[0]);
        deadPeer_ = pair[1];
    }
    if (why == LostBy::Timeout && !endBy_) killRunningStatement();
}

void TDbPhysMySQLConnection::forgetLoss() {
    if (deadPeer_ >= 0) ::close(deadPeer_);
    deadPeer_ = -1;
    lost_ = LostBy::None;
}

EMySQLNativeException TDbPhysMySQLConnection::lastError() const {
    if (lost_ == LostBy::User)
        return EMySQLNativeException(2013, "Lost connection to server during query (the wait for the server at " +
                                               place_ + " was given up)", "HY000");
    if (lost_ == LostBy::Timeout)
        return EMySQLNativeException(2013, "Lost connection to server during query (it ran past CmdExecTimeout, " +
                                               std::to_string(commandTimeoutMs_) + " ms)", "HY000");
    return nativeError(api_, mysql_);
}

EMySQLNativeException TDbPhysMySQLConnection::lastError(MYSQL_STMT* stmt) const {
    return Lost() ? lastError() : nativeError(api_, stmt);
}

}  // namespace dbaccess
