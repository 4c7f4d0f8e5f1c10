// What the benchmarks measure with: wall and CPU clocks, medians of per-round ratios, and memory
// from the kernel's own counters (a process's resident size and its peak, which a benchmark can
// reset between the parts it measures).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point a, Clock::time_point b);
double threadCpuSeconds();
// CPU time of every thread of a process so far (from /proc/PID/task/*/schedstat), in seconds.
double processCpuSeconds(pid_t pid);

// Sums wall and this thread's CPU time over laps, so that untimed work in between is left out.
class Stopwatch {
public:
    void start();
    void stop();
    double wall() const { return wall_; }
    double cpu() const { return cpu_; }

private:
    Clock::time_point wall0_;
    double cpu0_ = 0;
    double wall_ = 0;
    double cpu_ = 0;
};

double median(std::vector<double> values);
// Each round's a[i] / b[i], for the rounds that have both: each round's two sides ran back to back,
// so slow and fast stretches of the machine cancel out within a round.
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b);
// The median of ratios(a, b); 0 when no round has both.
double medianRatio(const std::vector<double>& a, const std::vector<double>& b);
// Every value times `by` (seconds to milliseconds, say).
std::vector<double> scaled(std::vector<double> v, double by);

// A field of /proc/PID/status in bytes ("VmHWM", "VmRSS"); 0 when it cannot be read.
size_t statusBytes(pid_t pid, const char* field);

// The CPUs this process may run on, from its affinity mask.
std::vector<int> allowedCpus();
// Binds the calling thread to these CPUs (allowedCpus() at start gives the set to go back to).
void bindThread(const std::vector<int>& cpus);

// How far this process's resident size rises above where it stood at start(), at its peak.
class PeakGrowth {
public:
    // Gives free heap back to the system, resets the kernel's peak mark and notes the resident size.
    void start();
    size_t bytes() const;

private:
    size_t base_ = 0;
};

}  // namespace bench
