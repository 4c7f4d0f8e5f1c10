/*
 * Runs a shell script through std::system to keep a database cluster up for as long as the object
 * lives. The constructor makes dir_, has the script start the cluster below it and parses the env
 * file into the fields that the accessors return. kill and rejoin go through the same script(),
 * which turns a non-zero exit into an exception, while waitForProxyMarkDown and nodeLog read the
 * logs straight from disk.
 */
#include "galera_cluster.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace {
const char* const kScript = EC_CLUSTER_SCRIPT;

// A file that cannot be opened reads as an empty string, so a log not written yet looks like one
// with no entries.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace

GaleraCluster::GaleraCluster(int sampleRows) {
    // A busy machine can make a node miss the script's waits: a second try before giving up.
    for (int attempt = 1;; ++attempt) {
        char pattern[] = "/tmp/ec-cluster-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a directory for a cluster");
        dir_ = pattern;
        // As root the nodes run as the mysql user, which must reach their folders.
        ::chmod(dir_.c_str(), 0711);
        try {
            script("start \"" + dir_ + "/cluster\" " + std::to_string(sampleRows));
            readEnv();
            return;
        } catch (const std::runtime_error&) {
            // No destructor runs for a constructor that throws, so a failed attempt is undone
            // here. The caught exception already carries the log's text, so this call may
            // overwrite script.log. The log goes before rmdir, which takes only an empty
            // directory.
            script("stop \"" + dir_ + "/cluster\"");
            std::remove((dir_ + "/script.log").c_str());
            ::rmdir(dir_.c_str());
            if (attempt == 2) throw;
        }
    }
}

GaleraCluster::~GaleraCluster() {
    // Not through script(), which throws. The `;` lets rm run even when the stop fails.
    const std::string cmd = std::string("bash ") + kScript + " stop \"" + dir_ + "/cluster\" >/dev/null 2>&1; rm -rf \"" +
                            dir_ + "\"";
    (void)std::system(cmd.c_str());
}

void GaleraCluster::kill(int node) { script("kill \"" + dir_ + "/cluster\" " + std::to_string(node)); }
void GaleraCluster::rejoin(int node) { script("rejoin \"" + dir_ + "/cluster\" " + std::to_string(node)); }

bool GaleraCluster::waitForProxyMarkDown(int node, std::chrono::milliseconds wait) const {
    // The proxy's latest word on the node, not any: a node still catching up when the proxy started
    // was marked down then, and up again before the test began.
    const std::string server = "Server galera/node" + std::to_string(node);
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const std::string log = readAll(dir_ + "/cluster/haproxy/haproxy.log");
        // Offsets in the log stand for time: UP at 200 and DOWN at 900 give true, but a further UP
        // at 1500 keeps the loop waiting.
        const size_t down = log.rfind(server + " is DOWN"), up = log.rfind(server + " is UP");
        if (down != std::string::npos && (up == std::string::npos || down > up)) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string GaleraCluster::nodeLog(int node) const {
    return readAll(dir_ + "/cluster/node" + std::to_string(node) + "/mariadbd.log");
}

void GaleraCluster::script(const std::string& args) const {
    // Each call truncates script.log, so the exception quotes this run alone.
    const std::string cmd = std::string("bash ") + kScript + " " + args + " >\"" + dir_ + "/script.log\" 2>&1";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("cluster.sh " + args + " failed: " + readAll(dir_ + "/script.log"));
}

void GaleraCluster::readEnv() {
    std::ifstream env(dir_ + "/cluster/cluster.env");
    const std::string prefix = "export EC_CLUSTER_";
    std::string text;
    while (std::getline(env, text)) {
        const size_t eq = text.find('=');
        if (text.rfind(prefix, 0) != 0 || eq == std::string::npos) continue;
        // "export EC_CLUSTER_NODE2_PORT=4002" gives the name NODE2_PORT and the value 4002, which
        // lands in nodePorts_[1]. The cut is at the first '=', so a value may hold more of them.
        const std::string name = text.substr(prefix.size(), eq - prefix.size()), value = text.substr(eq + 1);
        if (name == "PROXY_PORT") proxyPort_ = std::stoi(value);
        else if (name == "USER") user_ = value;
        else if (name == "PASSWORD") password_ = value;
        else if (name == "DATABASE") database_ = value;
        for (int n = 1; n <= 3; ++n) {
            const std::string node = "NODE" + std::to_string(n);
            if (name == node + "_PORT") nodePorts_[n - 1] = std::stoi(value);
            else if (name == node + "_GALERA_ADDRESS") galeraAddresses_[n - 1] = value;
        }
    }
    // A file that is missing or cut short ends up here, since the fields then keep their zero or
    // empty defaults.
    if (proxyPort_ == 0 || nodePorts_[2] == 0 || user_.empty() || galeraAddresses_[2].empty())
        throw std::runtime_error("no connection facts in " + dir_ + "/cluster/cluster.env");
}
