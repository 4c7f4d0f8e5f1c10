// PrivateServer: scripts/mariadb.sh does the work (its waits are bounded); this side reads the
// connection facts it writes to server.env.
#include "private_server.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace {
const char* const kScript = EC_MARIADB_SCRIPT;

// mariadb.sh can take a server that is still starting on a busy machine for one that failed to
// start, so a start and a resume get three tries each.
constexpr int kTries = 3;
}  // namespace

PrivateServer::PrivateServer(int sampleRows) {
    for (int attempt = 1;; ++attempt) {
        char pattern[] = "/tmp/ec-private-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a directory for a private server");
        dir_ = pattern;
        try {
            script("start \"" + dir_ + "\" " + std::to_string(sampleRows));
            readEnv();
            return;
        } catch (const std::runtime_error&) {
            stopAndRemove();
            if (attempt == kTries) throw;
        }
    }
}

PrivateServer::~PrivateServer() { stopAndRemove(); }

void PrivateServer::stopAndRemove() {
    const std::string cmd = std::string("bash ") + kScript + " stop \"" + dir_ + "\" >/dev/null 2>&1";
    (void)std::system(cmd.c_str());
}

void PrivateServer::halt() { script("halt \"" + dir_ + "\""); }

void PrivateServer::resume() {
    for (int attempt = 1;; ++attempt) {
        try {
            script("resume \"" + dir_ + "\"");
            return;
        } catch (const std::runtime_error&) {
            if (attempt == kTries) throw;
            halt();  // whatever did start goes, by its pid, before the next try
        }
    }
}

long PrivateServer::pid() const {
    std::ifstream file(dir_ + "/mariadbd.pid");
    long pid = 0;
    if (!(file >> pid) || pid <= 0) throw std::runtime_error("no pid in " + dir_ + "/mariadbd.pid");
    return pid;
}

void PrivateServer::kill() {
    const long victim = pid();
    if (::kill(pid_t(victim), SIGKILL) != 0)
        throw std::runtime_error("cannot kill server pid " + std::to_string(victim));
    // Gone once /proc has no entry for it or it is a zombie that nobody has reaped yet: either way
    // its sockets are closed. 10 s at most.
    const auto gone = [victim] {
        std::ifstream stat("/proc/" + std::to_string(victim) + "/stat");
        std::string pidText, name, state;
        return !(stat >> pidText >> name >> state) || state == "Z";
    };
    for (int i = 0; i < 1000 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!gone()) throw std::runtime_error("server pid " + std::to_string(victim) + " is still there after SIGKILL");
}

void PrivateServer::script(const std::string& args) {
    const std::string cmd = std::string("bash ") + kScript + " " + args + " >\"" + dir_ + "/script.log\" 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        std::ifstream log(dir_ + "/script.log");
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        throw std::runtime_error("mariadb.sh " + args + " failed: " + text);
    }
}

void PrivateServer::readEnv() {
    std::ifstream env(dir_ + "/server.env");
    const std::string prefix = "export EC_MYSQL_";
    std::string text;
    while (std::getline(env, text)) {
        if (text.rfind(prefix, 0) != 0) continue;
        const std::size_t equals = text.find('=', prefix.size());
        if (equals == std::string::npos) continue;
        const std::string name = text.substr(prefix.size(), equals - prefix.size());
        const std::string value = text.substr(equals + 1);
        if (name == "PORT") port_ = std::stoi(value);
        else if (name == "USER") user_ = value;
        else if (name == "PASSWORD") password_ = value;
        else if (name == "DATABASE") database_ = value;
    }
    if (port_ == 0 || user_.empty()) throw std::runtime_error("no connection facts in " + dir_ + "/server.env");
}
