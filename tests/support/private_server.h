// A MariaDB server of one test's own, for faults that the shared test server must not suffer: it is
// stopped and started again on the same port with the same data, or killed outright. It runs scripts/mariadb.sh in a
// temporary directory; the destructor stops it by its pid and removes the directory.
#pragma once

#include <string>

class PrivateServer {
public:
    // Starts a server with `sampleRows` rows in ec_test.employee; throws std::runtime_error on failure.
    explicit PrivateServer(int sampleRows);
    ~PrivateServer();
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const std::string& database() const { return database_; }

    // Stops the server process, keeping its data; resume starts it again on the same port.
    void halt();
    void resume();
    // Kills the server process at once (SIGKILL, as a crash or the OOM killer does) and waits until
    // it is gone; resume starts it again, recovering its data.
    void kill();
    // The running server's process id, from its pid file.
    long pid() const;

private:
    void script(const std::string& verb);
    void stopAndRemove();
    void readEnv();

    std::string dir_, user_, password_, database_;
    int port_ = 0;
};
