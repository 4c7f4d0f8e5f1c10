// A MariaDB Galera cluster of three nodes behind HAProxy, of one test's own: scripts/cluster.sh does
// the work (its waits are bounded) in a temporary directory; this side reads the facts it writes to
// cluster.env. The destructor stops every process of it by its pid and removes the directory.
#pragma once

#include <chrono>
#include <string>

class GaleraCluster {
public:
    // Starts the cluster with `sampleRows` rows in ec_test.employee; throws std::runtime_error on failure.
    explicit GaleraCluster(int sampleRows);
    ~GaleraCluster();
    GaleraCluster(const GaleraCluster&) = delete;
    GaleraCluster& operator=(const GaleraCluster&) = delete;

    int proxyPort() const { return proxyPort_; }
    int nodePort(int node) const { return nodePorts_[node - 1]; }
    // The loopback address of node N's own that its links to the other nodes are bound to.
    const std::string& galeraAddress(int node) const { return galeraAddresses_[node - 1]; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const std::string& database() const { return database_; }
    const std::string& dir() const { return dir_; }

    // SIGKILL of node N, returning once it is gone; rejoin starts it again at its recovered position
    // and returns once it is Synced.
    void kill(int node);
    void rejoin(int node);
    // True once HAProxy's latest word on node N, within `wait`, is that it marked it down.
    bool waitForProxyMarkDown(int node, std::chrono::milliseconds wait) const;
    // What node N's server log holds.
    std::string nodeLog(int node) const;

private:
    void script(const std::string& args) const;
    void readEnv();

    std::string dir_, user_, password_, database_;
    int proxyPort_ = 0;
    int nodePorts_[3] = {0, 0, 0};
    std::string galeraAddresses_[3];
};
