// What the fetch benchmarks found, collected while they run and printed at the end as one compact
// table: the TDbQuery/raw time ratio and the bytes held per row for each result mode, and the time
// to the first rows in Use mode on a small and a large table.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace bench {

inline constexpr double kRatioAim = 1.15;
inline constexpr double kBytesPerRowAim = 66.0;

// Wall time and this thread's CPU time of the timed parts of each iteration, in seconds.
struct Samples {
    std::vector<double> wall;
    std::vector<double> cpu;
    void add(double wallSeconds, double cpuSeconds) {
        wall.push_back(wallSeconds);
        cpu.push_back(cpuSeconds);
    }
    bool empty() const { return wall.empty(); }
};

double median(std::vector<double> values);
double minimum(const std::vector<double>& values);

struct FetchAllFigures {
    Samples raw;
    Samples query;
    long rows = 0;
    double cellBytesPerRow = 0;     // the data itself, as the raw side saw it
    double rawStoreHeapPerRow = 0;  // the client library's copy after mysql_store_result
    double heldPerRow = 0;          // TDbQuery::RowBytesHeld() / rows
    double heapPerRow = 0;          // malloc growth from before Open to after FetchAll, per row
};

struct FirstRowsFigures {
    Samples raw;
    Samples query;
};

struct Findings {
    // By mode name (the connection definition's section), in the order the modes were registered.
    std::vector<std::string> modeOrder;
    std::map<std::string, FetchAllFigures> fetchAll;
    // By table row count.
    std::map<long, FirstRowsFigures> firstRows;
    size_t firstRowsCount = 0;
};

Findings& findings();

// Prints the table to stdout; returns false when an aim was missed.
bool printSummary(const Findings& f);

}  // namespace bench
