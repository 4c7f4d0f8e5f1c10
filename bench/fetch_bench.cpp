// Reads the million-row employee table through the client API called directly ("raw") and through
// TDbQuery, in Store and Use mode, with compression on and off, and compares time and memory held
// per row; also times opening a Use-mode query (its first rowset) on a small and a large table.
// Run it through scripts/bench.sh, which starts a throwaway server and builds this program.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "bench_tables.h"
#include "connection.h"
#include "fetch_summary.h"
#include "manager.h"
#include "mysql_driver.h"
#include "query.h"
#include "raw_client.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Sums wall and CPU time over the laps of an iteration that count, so measuring memory in between
// is left out.
class Stopwatch {
public:
    void start() {
        wall0_ = Clock::now();
        cpu0_ = threadCpuSeconds();
    }
    void stop() {
        wall_ += secondsBetween(wall0_, Clock::now());
        cpu_ += threadCpuSeconds() - cpu0_;
    }
    double wall() const { return wall_; }
    double cpu() const { return cpu_; }

private:
    Clock::time_point wall0_;
    double cpu0_ = 0;
    double wall_ = 0;
    double cpu_ = 0;
};

// Blocks above the mmap threshold are counted in hblkhd, not uordblks; a million-entry record
// list is such a block, so both are added to see everything malloc hands out.
size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

double perRow(size_t after, size_t before, long rows) {
    return rows > 0 && after > before ? double(after - before) / double(rows) : 0.0;
}

struct Mode {
    const char* name;  // also the connection definition's section
    bool use;
    bool compress;
};

constexpr Mode kModes[] = {
    {"Store_Comp", false, true},
    {"Store_NoComp", false, false},
    {"Use_Comp", true, true},
    {"Use_NoComp", true, false},
};
constexpr const Mode& kFirstRowsMode = kModes[2];

// A read of a million rows takes one to three seconds; a few give a usable median within minutes.
constexpr int kFetchAllIterations = 7;
// Each first-rows iteration still drains the rest of the table, untimed, before the next one.
constexpr int kFirstRowsIterations = 5;
constexpr size_t kFirstRows = 50;

bench::ServerFacts& server() {
    static bench::ServerFacts facts = bench::ServerFacts::fromEnvironment();
    return facts;
}

std::string selectAll(const char* table) { return std::string("select*from ") + table; }

// Runs `body`; an exception becomes the benchmark's error instead of ending the program.
template <class Body>
void guarded(benchmark::State& state, Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// ---- fetch all ----

void rawFetchAll(benchmark::State& state, const Mode& mode) {
    guarded(state, [&] {
        bench::RawConnection conn(server(), server().database, mode.compress);
        MYSQL* m = conn.handle();
        const std::string sql = selectAll(bench::kLargeTable);
        bench::FetchAllFigures& fig = bench::findings().fetchAll[mode.name];
        for (auto _ : state) {
            const size_t heap0 = heapInUse();
            Stopwatch watch;
            watch.start();
            if (mysql_real_query(m, sql.data(), sql.size()) != 0) conn.fail(sql);
            MYSQL_RES* r = mode.use ? mysql_use_result(m) : mysql_store_result(m);
            if (!r) conn.fail(sql);
            watch.stop();
            const size_t heapStored = heapInUse();
            watch.start();
            const unsigned columns = mysql_num_fields(r);
            long rows = 0;
            uint64_t cellBytes = 0;
            while (MYSQL_ROW row = mysql_fetch_row(r)) {
                const unsigned long* lengths = mysql_fetch_lengths(r);
                for (unsigned i = 0; i < columns; ++i) cellBytes += lengths[i];
                benchmark::DoNotOptimize(row);
                ++rows;
            }
            if (mysql_errno(m) != 0) conn.fail("fetch");
            mysql_free_result(r);
            watch.stop();
            benchmark::DoNotOptimize(cellBytes);
            if (rows != bench::kLargeRows) throw std::runtime_error("raw read " + std::to_string(rows) + " rows");
            state.SetIterationTime(watch.wall());
            fig.raw.add(watch.wall(), watch.cpu());
            fig.rows = rows;
            fig.cellBytesPerRow = double(cellBytes) / double(rows);
            if (!mode.use) fig.rawStoreHeapPerRow = std::max(fig.rawStoreHeapPerRow, perRow(heapStored, heap0, rows));
        }
        state.counters["rows"] = double(fig.rows);
        state.counters["data_B/row"] = fig.cellBytesPerRow;
        if (!mode.use) state.counters["store_malloc_B/row"] = fig.rawStoreHeapPerRow;
    });
}

void queryFetchAll(benchmark::State& state, const Mode& mode) {
    guarded(state, [&] {
        dbaccess::TDbConnection conn;
        conn.setLoginPrompt(false);
        conn.Params().setText(std::string("ConnectionDef=") + mode.name);
        conn.Open();
        dbaccess::TDbQuery q;
        q.setConnection(&conn);
        q.SQL().setText(selectAll(bench::kLargeTable));
        bench::FetchAllFigures& fig = bench::findings().fetchAll[mode.name];
        for (auto _ : state) {
            const size_t heap0 = heapInUse();
            Stopwatch watch;
            watch.start();
            q.Open();
            q.FetchAll();
            watch.stop();
            const size_t heapFetched = heapInUse();
            const long rows = q.RecordCount();
            const size_t held = q.RowBytesHeld();
            watch.start();
            q.Close();
            watch.stop();
            if (rows != bench::kLargeRows) throw std::runtime_error("TDbQuery read " + std::to_string(rows) + " rows");
            state.SetIterationTime(watch.wall());
            fig.query.add(watch.wall(), watch.cpu());
            fig.rows = rows;
            fig.heldPerRow = std::max(fig.heldPerRow, double(held) / double(rows));
            fig.heapPerRow = std::max(fig.heapPerRow, perRow(heapFetched, heap0, rows));
        }
        state.counters["rows"] = double(fig.rows);
        state.counters["held_B/row"] = fig.heldPerRow;
        state.counters["malloc_B/row"] = fig.heapPerRow;
    });
}

// ---- first rows in Use mode ----

void rawFirstRows(benchmark::State& state, const char* table, long tableRows) {
    guarded(state, [&] {
        bench::RawConnection conn(server(), server().database, kFirstRowsMode.compress);
        MYSQL* m = conn.handle();
        const std::string sql = selectAll(table);
        bench::FirstRowsFigures& fig = bench::findings().firstRows[tableRows];
        for (auto _ : state) {
            Stopwatch watch;
            watch.start();
            if (mysql_real_query(m, sql.data(), sql.size()) != 0) conn.fail(sql);
            MYSQL_RES* r = mysql_use_result(m);
            if (!r) conn.fail(sql);
            const unsigned columns = mysql_num_fields(r);
            uint64_t cellBytes = 0;
            size_t rows = 0;
            for (; rows < kFirstRows; ++rows) {
                MYSQL_ROW row = mysql_fetch_row(r);
                if (!row) break;
                const unsigned long* lengths = mysql_fetch_lengths(r);
                for (unsigned i = 0; i < columns; ++i) cellBytes += lengths[i];
            }
            watch.stop();
            benchmark::DoNotOptimize(cellBytes);
            mysql_free_result(r);  // reads and drops the rest of the table: not part of opening
            if (rows != kFirstRows) throw std::runtime_error("raw read only " + std::to_string(rows) + " rows");
            state.SetIterationTime(watch.wall());
            fig.raw.add(watch.wall(), watch.cpu());
        }
    });
}

void queryFirstRows(benchmark::State& state, const char* table, long tableRows) {
    guarded(state, [&] {
        dbaccess::TDbConnection conn;
        conn.setLoginPrompt(false);
        conn.Params().setText(std::string("ConnectionDef=") + kFirstRowsMode.name);
        conn.Open();
        dbaccess::TDbQuery q;
        q.setConnection(&conn);
        q.SQL().setText(selectAll(table));
        bench::FirstRowsFigures& fig = bench::findings().firstRows[tableRows];
        for (auto _ : state) {
            Stopwatch watch;
            watch.start();
            q.Open();
            watch.stop();
            const size_t rows = size_t(q.RecordCount());
            q.Close();  // drains the rest of the Use-mode result: not part of opening
            if (rows != kFirstRows) throw std::runtime_error("TDbQuery opened with " + std::to_string(rows) + " rows");
            state.SetIterationTime(watch.wall());
            fig.query.add(watch.wall(), watch.cpu());
        }
    });
}

// ---- set-up ----

// One section per mode; the manager reads the file once, so every section is written before the first connect.
std::string writeConnectionDefs() {
    char path[] = "/tmp/ec-fetch-bench-XXXXXX.ini";
    const int fd = mkstemps(path, 4);
    if (fd < 0) throw std::runtime_error("cannot create the connection definition file");
    close(fd);
    std::ofstream out(path);
    const bench::ServerFacts& s = server();
    for (const Mode& m : kModes)
        out << "[" << m.name << "]\n"
            << "DriverID=MySQL\nServer=" << s.host << "\nPort=" << s.port << "\nDatabase=" << s.database
            << "\nUser_Name=" << s.user << "\nPassword=" << s.password << "\nResultMode=" << (m.use ? "Use" : "Store")
            << "\nCompress=" << (m.compress ? "True" : "False") << "\n\n";
    if (!out) throw std::runtime_error(std::string("cannot write ") + path);
    return path;
}

// The first timed read must not be the one that brings the table into the server's buffer pool.
void warmUp(const char* table) {
    bench::RawConnection conn(server(), server().database, false);
    const std::string sql = selectAll(table);
    if (mysql_real_query(conn.handle(), sql.data(), sql.size()) != 0) conn.fail(sql);
    MYSQL_RES* r = mysql_use_result(conn.handle());
    if (!r) conn.fail(sql);
    while (mysql_fetch_row(r)) {
    }
    mysql_free_result(r);
}

void registerBenchmarks() {
    for (const Mode& mode : kModes) {
        bench::findings().modeOrder.push_back(mode.name);
        benchmark::RegisterBenchmark((std::string("fetch_all/raw/") + mode.name).c_str(), rawFetchAll, mode)
            ->UseManualTime()->Iterations(kFetchAllIterations)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("fetch_all/TDbQuery/") + mode.name).c_str(), queryFetchAll, mode)
            ->UseManualTime()->Iterations(kFetchAllIterations)->Unit(benchmark::kMillisecond);
    }
    bench::findings().firstRowsCount = kFirstRows;
    const std::pair<const char*, long> tables[] = {{bench::kSmallTable, bench::kSmallRows},
                                                   {bench::kLargeTable, bench::kLargeRows}};
    for (const auto& [table, rows] : tables) {
        const std::string suffix = std::string("/") + kFirstRowsMode.name + "/" + std::to_string(rows) + "_rows";
        benchmark::RegisterBenchmark(("first_50/raw" + suffix).c_str(), rawFirstRows, table, rows)
            ->UseManualTime()->Iterations(kFirstRowsIterations)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("first_50/TDbQuery" + suffix).c_str(), queryFirstRows, table, rows)
            ->UseManualTime()->Iterations(kFirstRowsIterations)->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::string defsPath;
    int status = 0;
    try {
        bench::ensureTables(server());
        warmUp(bench::kLargeTable);
        defsPath = writeConnectionDefs();
        // The variable would replace the file name given here.
        unsetenv(dbaccess::TDbManager::kConnectionDefsVariable);
        dbaccess::TDbManager manager;
        manager.setConnectionDefFileName(defsPath);
        manager.Open();
        dbaccess::TDbPhysMySQLDriverLink link;

        registerBenchmarks();
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        bench::printSummary(bench::findings());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fetch_bench: %s\n", e.what());
        status = 1;
    }
    if (!defsPath.empty()) std::remove(defsPath.c_str());
    return status;
}
