/*
 * Reads clocks and the kernel's per-process figures, and reduces the samples of several rounds to
 * one number. Stopwatch and PeakGrowth both store a baseline in start() and subtract it later, so
 * start() has to come first. The ratio functions pair two series by index, so both must be filled
 * in the same round order.
 */
#include "measure.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench {

double secondsBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The first number in a task's schedstat is its time on a CPU in nanoseconds. A process that is
// gone gives 0, and a thread that ends before its file is read adds nothing.
double processCpuSeconds(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (in >> ns) total += double(ns) * 1e-9;
    }
    return total;
}

void Stopwatch::start() {
    wall0_ = Clock::now();
    cpu0_ = threadCpuSeconds();
}

// Adds the lap to the totals, which start() leaves alone: laps of 2 s and 3 s give 5 s. It must
// run on the thread that called start(), since the CPU clock is per thread.
void Stopwatch::stop() {
    wall_ += secondsBetween(wall0_, Clock::now());
    cpu_ += threadCpuSeconds() - cpu0_;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // For 1, 2, 4, 9 this averages v[1] and v[2], giving 3; for three values it takes v[1].
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    // Leaving out a round shifts the later ones, so an index in the result is no longer the round.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] > 0 && b[i] > 0) r.push_back(a[i] / b[i]);
    return r;
}

double medianRatio(const std::vector<double>& a, const std::vector<double>& b) { return median(ratios(a, b)); }

std::vector<double> scaled(std::vector<double> v, double by) {
    for (double& x : v) x *= by;
    return v;
}

// Pid 0 means the calling thread, so after bindThread() this returns the narrowed set.
std::vector<int> allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

void bindThread(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

size_t statusBytes(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const size_t n = std::strlen(field);
    // The colon check keeps a field from matching a longer name that begins with it.
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return size_t(std::stoull(line.substr(n + 1))) * 1024;  // "VmHWM:   123456 kB"
    return 0;
}

// The trim comes first: growth that reused free heap pages would not raise the resident size and
// would be missed. The baseline is read last, after the trim has lowered it.
void PeakGrowth::start() {
    malloc_trim(0);
    // "5" resets the peak resident size of the process (Linux 4.0 and later).
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    base_ = statusBytes(getpid(), "VmRSS");
}

size_t PeakGrowth::bytes() const {
    const size_t peak = statusBytes(getpid(), "VmHWM");
    // A peak below the baseline gives 0, as the unsigned subtraction would wrap.
    return peak > base_ ? peak - base_ : 0;
}

}  // namespace bench
