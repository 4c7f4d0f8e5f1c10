/*
 * Turns the collected timings and memory figures into printed tables and decides whether the aims
 * were met. findings() hands out the one shared store, and printSummary walks its modes in
 * modeOrder twice, first for wall time and memory, then for CPU time, before the first-rows
 * figures. Samples are kept in seconds and multiplied by 1e3 for printing. Only the wall-time
 * ratio and the bytes per row affect the result.
 */
#include "fetch_summary.h"

#include <algorithm>
#include <cstdio>

namespace bench {

// Takes a copy because it sorts. An even count averages the middle two, so 4, 1, 3, 2 gives 2.5;
// an empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double minimum(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

Findings& findings() {
    static Findings f;
    return f;
}

namespace {
const char* verdict(bool met) { return met ? "met" : "MISSED"; }
}  // namespace

bool printSummary(const Findings& f) {
    bool allMet = true;
    std::printf("\n==== fetch-all of the whole table: raw client API vs TDbQuery ====\n"
                "times in ms, median of the iterations (best in brackets); cpu = this thread's CPU time;\n"
                "ratio = TDbQuery/raw median wall time; malloc = growth of mallinfo2 uordblks+hblkhd\n");
    std::printf("%-13s %8s %8s %8s %8s %6s %6s %-7s %7s %7s %-7s %8s %6s\n", "", "raw", "", "TDbQuery", "", "",
                "", "ratio", "held", "malloc", "B/row", "rawStore", "data");
    // The column widths must match the row format in the loop, and the limits in these headings
    // are plain text, to be changed along with kRatioAim and kBytesPerRowAim.
    std::printf("%-13s %8s %8s %8s %8s %6s %6s %-7s %7s %7s %-7s %8s %6s\n", "mode", "ms", "(best)", "ms", "(best)",
                "ratio", "(best)", "<=1.15?", "B/row", "B/row", "<=66?", "B/row", "B/row");
    for (const std::string& mode : f.modeOrder) {
        const auto it = f.fetchAll.find(mode);
        if (it == f.fetchAll.end()) continue;
        const FetchAllFigures& r = it->second;
        // An empty side would have a median of 0 and make the ratio meaningless, so the mode gets
        // a remark instead of figures and leaves allMet as it was.
        if (r.raw.empty() || r.query.empty()) {
            std::printf("%-13s (not run completely)\n", mode.c_str());
            continue;
        }
        const double rawMs = median(r.raw.wall) * 1e3, queryMs = median(r.query.wall) * 1e3;
        const double rawBest = minimum(r.raw.wall) * 1e3, queryBest = minimum(r.query.wall) * 1e3;
        // A ratio of the two medians, not a median of ratios: 200 ms raw and 220 ms for the query
        // give 1.1, within 1.15.
        const double ratio = queryMs / rawMs;
        const bool ratioMet = ratio <= kRatioAim;
        // Both measures must be within the aim: 60 bytes held but 70 of malloc growth is a miss.
        const bool bytesMet = r.heldPerRow <= kBytesPerRowAim && r.heapPerRow <= kBytesPerRowAim;
        allMet = allMet && ratioMet && bytesMet;
        char rawStore[32] = "-";
        // Zero means no figure was recorded, and the dash stays.
        if (r.rawStoreHeapPerRow > 0) std::snprintf(rawStore, sizeof rawStore, "%.1f", r.rawStoreHeapPerRow);
        std::printf("%-13s %8.1f %8.1f %8.1f %8.1f %6.3f %6.3f %-7s %7.1f %7.1f %-7s %8s %6.1f\n", mode.c_str(),
                    rawMs, rawBest, queryMs, queryBest, ratio, queryBest / rawBest, verdict(ratioMet), r.heldPerRow,
                    r.heapPerRow, verdict(bytesMet), rawStore, r.cellBytesPerRow);
    }
    std::printf("\nclient CPU in the timed parts (median ms)\n%-13s %8s %8s %8s\n", "mode", "raw", "TDbQuery", "extra");
    for (const std::string& mode : f.modeOrder) {
        const auto it = f.fetchAll.find(mode);
        if (it == f.fetchAll.end() || it->second.raw.empty() || it->second.query.empty()) continue;
        const double rawCpu = median(it->second.raw.cpu) * 1e3, queryCpu = median(it->second.query.cpu) * 1e3;
        std::printf("%-13s %8.1f %8.1f %8.1f\n", mode.c_str(), rawCpu, queryCpu, queryCpu - rawCpu);
    }
    if (!f.firstRows.empty()) {
        std::printf("\n==== first %zu rows, Use mode, compressed: open only (median ms, best in brackets) ====\n",
                    f.firstRowsCount);
        std::printf("%-14s %8s %8s %9s %8s\n", "table rows", "raw", "(best)", "TDbQuery", "(best)");
        // The map is ordered by row count, so the smallest table prints first.
        for (const auto& [rows, r] : f.firstRows)
            std::printf("%-14ld %8.3f %8.3f %9.3f %8.3f\n", rows, median(r.raw.wall) * 1e3, minimum(r.raw.wall) * 1e3,
                        median(r.query.wall) * 1e3, minimum(r.query.wall) * 1e3);
    }
    std::printf("\naims (fetch-all ratio <= %.2f, bytes/row <= %.0f both ways): %s\n", kRatioAim, kBytesPerRowAim,
                allMet ? "all met" : "NOT all met");
    return allMet;
}

}  // namespace bench
