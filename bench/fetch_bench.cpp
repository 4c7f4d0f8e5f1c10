// Reads the large employee table through TDbQuery and, in the same process, through the client API
// called directly, the sides of a round back to back and their order reversed every other round:
//  - the library alone: its fetch, touching every byte of every cell (mysql_store_result in Store
//    mode, mysql_use_result in Use mode), holding nothing of its own;
//  - the holding reference: the library's streamed fetch copying every cell into one arena with
//    offsets, the least a program that keeps the rows must do. The CPU goals are stated against it.
// Figures: wall and CPU time of a full fetch in Store and Use mode with and without compression,
// going offline with the rest of a Use-mode result unread, the time to the first rows in Use mode
// on a small and the large table, opening the large table in Store mode with the default definition
// (no Compress line) and with Compress=False, and the resident size with the first rows shown,
// after a full read and Open again, and after Close. Memory per row is the peak of the process's
// resident size above where it stood before the open. Each figure is the median of the rounds with
// their spread (min-max).
// Run it through scripts/bench.sh, which starts a throwaway server and builds this program.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench_tables.h"
#include "connection.h"
#include "goals.h"
#include "manager.h"
#include "measure.h"
#include "mysql_driver.h"
#include "query.h"
#include "raw_client.h"

namespace {

using bench::Stopwatch;

constexpr double kFetchRatioAim = 1.2;
constexpr double kCpuRatioAim = 1.15;  // against the holding reference
constexpr double kMemoryBackAim = 1.1;
constexpr double kStoreBytesAim = 70;
constexpr double kUseBytesAim = 60;
constexpr double kFlatAim = 1.2;
constexpr double kStoreDefaultAim = 1.1;

struct Mode {
    const char* name;  // also the connection definition's section
    bool use;
    int compress;  // 1, 0, or -1 for no Compress line (the raw side then goes without, as on this machine)
    bool small = false;
};

constexpr Mode kFetchModes[] = {
    {"Store_NoComp", false, 0},
    {"Store_Comp", false, 1},
    {"Use_NoComp", true, 0},
    {"Use_Comp", true, 1},
};
constexpr Mode kUseDefault{"Use_Default", true, -1};
constexpr Mode kUseDefaultSmall{"Use_Default_Small", true, -1, true};
constexpr Mode kStoreDefault{"Store_Default", false, -1};

using bench::rounds;
using bench::scaled;
constexpr size_t kFirstRows = 50;
// Opens take a fraction of a millisecond (Use) or a few tenths of a second (Store): a round takes the median
// of several, so that one stall of a busy machine does not decide the round.
constexpr int kOpensPerRound = 9;
constexpr int kStoreOpensPerRound = 3;

using bench::server;

std::string databaseOf(const Mode& m) { return bench::databaseOf(m.small); }
long rowsOf(const Mode& m) { return m.small ? bench::kSmallRows : bench::largeRows(); }
const std::string kSelect = std::string("select*from ") + bench::kTable;

// One side of a round.
struct Run {
    double wall = 0;
    double cpu = 0;
    double peakPerRow = 0;
    double heldPerRow = 0;
};

template <class Side>
Run medianOf(int times, Side&& side) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < times; ++i) {
        const Run r = side();
        wall.push_back(r.wall);
        cpu.push_back(r.cpu);
    }
    return {bench::median(wall), bench::median(cpu), 0, 0};
}

struct Pairs {
    std::vector<Run> raw;
    std::vector<Run> query;
    std::vector<Run> held;  // the holding reference
    // CPU seconds the kernel took to hand out as many fresh bytes as the query's rows held.
    std::vector<double> freshMemoryCpu;
    std::vector<double> populatedMemoryCpu;  // the same, faulted in bulk
    static std::vector<double> wall(const std::vector<Run>& side) {
        std::vector<double> v;
        for (const Run& r : side) v.push_back(r.wall);
        return v;
    }
    static std::vector<double> cpu(const std::vector<Run>& side) {
        std::vector<double> v;
        for (const Run& r : side) v.push_back(r.cpu);
        return v;
    }
    std::vector<double> wall(bool rawSide) const { return wall(rawSide ? raw : query); }
    std::vector<double> cpu(bool rawSide) const { return cpu(rawSide ? raw : query); }
    bool ran() const { return !raw.empty() && raw.size() == query.size(); }
};

struct Findings {
    std::map<std::string, Pairs> fetchAll;
    double dataPerRow = 0;
    Pairs offline;
    Pairs firstSmall, firstLarge;  // raw and TDbQuery, Use mode
    Pairs storeOpen;               // "raw": Compress=False, "query": the default definition
    std::vector<double> rawStoreFirst;
    // Resident bytes of this process in each round of a memory run.
    struct Memory {
        std::vector<double> first, full, reopened, closed;
        std::vector<Run> read, reread;
    };
    std::map<std::string, Memory> memory;
} findings;

template <class Body>
void guarded(benchmark::State& state, Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// ---- the two sides ----

// Each side connects anew for every run, untimed: the server gives each connection a thread of its
// own, and one that happens to run slow or fast must not stay with one side for the whole benchmark.
class RawSide {
public:
    // hold: the holding reference, which streams the result in either mode and keeps every row.
    explicit RawSide(const Mode& m, bool hold = false) : mode_(m), use_(m.use || hold), hold_(hold), rows_(rowsOf(m)) {}

    // Reads every row, touching every byte of every cell.
    Run fetchAll() {
        reconnect();
        MYSQL* m = conn_->handle();
        bench::PeakGrowth peak;
        peak.start();
        Stopwatch w;
        w.start();
        MYSQL_RES* r = start();
        bench::RowsRead read;
        auto arena = std::make_unique<bench::RowArena>();
        if (hold_) read.rows = bench::holdRows(r, *arena);
        else read = bench::readRows(r);
        if (mysql_errno(m) != 0) conn_->fail("fetch");
        w.stop();
        Run run;
        run.peakPerRow = double(peak.bytes()) / double(rows_);
        run.heldPerRow = double(arena->held()) / double(rows_);
        // Giving the memory back is not part of the fetch, on any side.
        mysql_free_result(r);
        arena.reset();
        benchmark::DoNotOptimize(read.sum);
        if (read.rows != rows_) throw std::runtime_error("raw read " + std::to_string(read.rows) + " rows");
        if (!hold_) findings.dataPerRow = double(read.bytes) / double(read.rows);
        run.wall = w.wall();
        run.cpu = w.cpu();
        return run;
    }

    // The first rows only; the rest is dropped untimed.
    Run firstRows() {
        reconnect();
        Stopwatch w;
        w.start();
        MYSQL_RES* r = start();
        bench::RowsRead read = bench::readRows(r, long(kFirstRows));
        w.stop();
        benchmark::DoNotOptimize(read.sum);
        mysql_free_result(r);
        if (read.rows != long(kFirstRows)) throw std::runtime_error("raw read only " + std::to_string(read.rows) + " rows");
        return {w.wall(), w.cpu(), 0, 0};
    }

private:
    void reconnect() {
        conn_.reset();
        conn_ = std::make_unique<bench::RawConnection>(server(), databaseOf(mode_), mode_.compress == 1);
    }
    MYSQL_RES* start() {
        MYSQL* m = conn_->handle();
        if (mysql_real_query(m, kSelect.data(), kSelect.size()) != 0) conn_->fail(kSelect);
        MYSQL_RES* r = use_ ? mysql_use_result(m) : mysql_store_result(m);
        if (!r) conn_->fail(kSelect);
        return r;
    }
    const Mode& mode_;
    std::unique_ptr<bench::RawConnection> conn_;
    bool use_;
    bool hold_;
    long rows_;
};

// The benchmark's connection definition file, written once in main.
std::string& connectionDefsPath() {
    static std::string path;
    return path;
}

// The program's components, owned by one root as by the form.
class QuerySide {
public:
    explicit QuerySide(const Mode& m) : rows_(rowsOf(m)) {
        manager_->setConnectionDefFileName(connectionDefsPath());
        manager_->Open();
        conn_.setLoginPrompt(false);
        conn_.Params().setText(std::string("ConnectionDef=") + m.name);
        q_.setConnection(&conn_);
        q_.SQL().setText(kSelect);
    }

    Run fetchAll() {
        reconnect();
        bench::PeakGrowth peak;
        peak.start();
        Stopwatch w;
        w.start();
        q_.Open();
        q_.FetchAll();
        w.stop();
        Run run;
        run.peakPerRow = double(peak.bytes()) / double(rows_);
        run.heldPerRow = double(q_.RowBytesHeld()) / double(rows_);
        const long rows = q_.RecordCount();
        q_.Close();
        if (rows != rows_) throw std::runtime_error("TDbQuery read " + std::to_string(rows) + " rows");
        run.wall = w.wall();
        run.cpu = w.cpu();
        return run;
    }

    // Open only: the first rowset in Use mode, every row in Store mode. Closing is untimed.
    Run open() {
        reconnect();
        Stopwatch w;
        w.start();
        q_.Open();
        w.stop();
        const size_t rows = size_t(q_.RecordCount());
        q_.Close();
        if (rows != kFirstRows) throw std::runtime_error("TDbQuery opened with " + std::to_string(rows) + " rows");
        return {w.wall(), w.cpu(), 0, 0};
    }

    // The resident size with the first rows shown, after reading every row, after Open again (the
    // rows let go), and after Close; a read and a re-read after that Open are timed.
    void memory(Findings::Memory& m) {
        reconnect();
        malloc_trim(0);  // what the sides before left free is not the query's
        auto resident = [] { return double(bench::statusBytes(getpid(), "VmRSS")); };
        auto readAll = [&] {
            Stopwatch w;
            w.start();
            q_.FetchAll();
            w.stop();
            if (q_.RecordCount() != rows_) throw std::runtime_error("TDbQuery read " + std::to_string(q_.RecordCount()) + " rows");
            return Run{w.wall(), w.cpu(), 0, 0};
        };
        q_.Open();
        m.first.push_back(resident());
        m.read.push_back(readAll());
        m.full.push_back(resident());
        q_.Open(kSelect);  // as the program's Open button: closes, then opens again
        m.reopened.push_back(resident());
        m.reread.push_back(readAll());
        q_.Close();
        m.closed.push_back(resident());
    }

    // Opens untimed, then times going offline with the rest unread (it is read first), then comes back.
    Run offline() {
        reconnect();
        q_.Open();
        if (q_.FetchComplete()) throw std::runtime_error("the result was read in full at open");
        Stopwatch w;
        w.start();
        conn_.Offline();
        w.stop();
        const long rows = q_.RecordCount();
        q_.Close();
        if (rows != rows_) throw std::runtime_error("offline kept " + std::to_string(rows) + " rows");
        return {w.wall(), w.cpu(), 0, 0};
    }

private:
    void reconnect() {
        conn_.Close();
        conn_.Open();
    }
    long rows_;
    dbaccess::TComponent root_;  // the members below leave it as they go
    dbaccess::TDbManager* manager_ = new dbaccess::TDbManager(&root_);
    dbaccess::TDbConnection conn_{&root_};
    dbaccess::TDbQuery q_{&root_};
};

// What fresh pages cost: the CPU of faulting in `bytes` of fresh memory, a page at a time, as a
// growing store does. The client library alone holds no rows and pays none of it.
// populate: the same pages faulted in bulk when mapped (MAP_POPULATE), as chunks of their own could be.
double freshMemoryCpu(size_t bytes, bool populate) {
    if (bytes == 0) return 0;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    Stopwatch w;
    w.start();
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0), -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("cannot map the fresh memory probe");
    auto* bytesAt = static_cast<volatile char*>(p);
    for (size_t i = 0; i < bytes; i += page) bytesAt[i] = 1;
    w.stop();
    munmap(p, bytes);
    return w.cpu();
}

// Runs a then b in even rounds, b then a in odd ones.
template <class A, class B>
void alternate(int round, A&& a, B&& b) {
    if (round % 2 == 0) {
        a();
        b();
    } else {
        b();
        a();
    }
}

// Runs a, b, c in even rounds, c, b, a in odd ones.
template <class A, class B, class C>
void alternate(int round, A&& a, B&& b, C&& c) {
    if (round % 2 == 0) {
        a();
        b();
        c();
    } else {
        c();
        b();
        a();
    }
}

// ---- the benchmarks: each iteration is one round ----

void fetchAllRounds(benchmark::State& state, const Mode& mode) {
    guarded(state, [&] {
        RawSide raw(mode), held(mode, true);
        QuerySide query(mode);
        Pairs& pairs = findings.fetchAll[mode.name];
        int round = 0;
        for (auto _ : state) {
            Run r, h, q;
            alternate(round++, [&] { r = raw.fetchAll(); }, [&] { q = query.fetchAll(); }, [&] { h = held.fetchAll(); });
            pairs.raw.push_back(r);
            pairs.held.push_back(h);
            pairs.query.push_back(q);
            pairs.freshMemoryCpu.push_back(freshMemoryCpu(size_t(q.heldPerRow * double(rowsOf(mode))), false));
            pairs.populatedMemoryCpu.push_back(freshMemoryCpu(size_t(q.heldPerRow * double(rowsOf(mode))), true));
            state.SetIterationTime(q.wall);
        }
        state.counters["ratio"] = bench::medianRatio(pairs.wall(false), pairs.wall(true));
    });
}

void offlineRounds(benchmark::State& state) {
    guarded(state, [&] {
        RawSide raw(kUseDefault);
        QuerySide query(kUseDefault);
        int round = 0;
        for (auto _ : state) {
            Run r, q;
            alternate(round++, [&] { r = raw.fetchAll(); }, [&] { q = query.offline(); });
            findings.offline.raw.push_back(r);
            findings.offline.query.push_back(q);
            state.SetIterationTime(q.wall);
        }
    });
}

void firstRowsRounds(benchmark::State& state) {
    guarded(state, [&] {
        RawSide rawSmall(kUseDefaultSmall), rawLarge(kUseDefault);
        QuerySide querySmall(kUseDefaultSmall), queryLarge(kUseDefault);
        int round = 0;
        for (auto _ : state) {
            Run rs, qs, rl, ql;
            alternate(round++,
                      [&] {
                          rs = medianOf(kOpensPerRound, [&] { return rawSmall.firstRows(); });
                          qs = medianOf(kOpensPerRound, [&] { return querySmall.open(); });
                      },
                      [&] {
                          ql = medianOf(kOpensPerRound, [&] { return queryLarge.open(); });
                          rl = medianOf(kOpensPerRound, [&] { return rawLarge.firstRows(); });
                      });
            findings.firstSmall.raw.push_back(rs);
            findings.firstSmall.query.push_back(qs);
            findings.firstLarge.raw.push_back(rl);
            findings.firstLarge.query.push_back(ql);
            state.SetIterationTime(ql.wall);
        }
    });
}

void storeOpenRounds(benchmark::State& state) {
    guarded(state, [&] {
        QuerySide noComp(kFetchModes[0]), byDefault(kStoreDefault);
        RawSide raw(kStoreDefault);
        int round = 0;
        for (auto _ : state) {
            Run n, d;
            alternate(round++, [&] { n = medianOf(kStoreOpensPerRound, [&] { return noComp.open(); }); },
                      [&] { d = medianOf(kStoreOpensPerRound, [&] { return byDefault.open(); }); });
            findings.storeOpen.raw.push_back(n);
            findings.storeOpen.query.push_back(d);
            findings.rawStoreFirst.push_back(raw.firstRows().wall);
            state.SetIterationTime(d.wall);
        }
    });
}

void memoryRounds(benchmark::State& state, const Mode& mode) {
    guarded(state, [&] {
        QuerySide query(mode);
        for (auto _ : state) {
            query.memory(findings.memory[mode.name]);
            state.SetIterationTime(findings.memory[mode.name].read.back().wall);
        }
    });
}

// ---- the verdict ----

std::vector<double> perRound(const std::vector<Run>& side, double Run::*field) {
    std::vector<double> v;
    for (const Run& r : side) v.push_back(r.*field);
    return v;
}

bool printGoals() {
    bench::GoalTable t;
    const Findings& f = findings;
    for (const Mode& m : kFetchModes) {
        const auto it = f.fetchAll.find(m.name);
        static const Pairs none;
        const Pairs& p = it != f.fetchAll.end() && it->second.ran() ? it->second : none;
        const std::string n = "fetch all " + std::string(m.name) + ": ";
        const char* library = m.use ? "library alone (use_result)" : "library alone (store_result)";
        t.add(n + "TDbQuery / " + library + ", wall", bench::ratios(p.wall(false), p.wall(true)), "x", kFetchRatioAim);
        t.add(n + "TDbQuery / holding reference, client CPU", bench::ratios(p.cpu(false), Pairs::cpu(p.held)), "x",
              kCpuRatioAim);
        t.note(n + "  TDbQuery / " + library + ", client CPU", bench::ratios(p.cpu(false), p.cpu(true)), "x");
        t.note(n + "  holding reference / " + library + ", client CPU", bench::ratios(Pairs::cpu(p.held), p.cpu(true)), "x");
        t.add(n + "peak resident growth a row, TDbQuery", perRound(p.query, &Run::peakPerRow), "B",
              m.use ? kUseBytesAim : kStoreBytesAim);
        t.note(n + "  rows held a row (RowBytesHeld)", perRound(p.query, &Run::heldPerRow), "B");
        t.note(n + "  peak resident growth a row, holding reference", perRound(p.held, &Run::peakPerRow), "B");
        t.note(n + "  peak resident growth a row, " + library, perRound(p.raw, &Run::peakPerRow), "B");
        t.note(n + "  CPU, " + library, scaled(p.cpu(true), 1e3), "ms");
        t.note(n + "  CPU, holding reference", scaled(Pairs::cpu(p.held), 1e3), "ms");
        t.note(n + "  CPU, TDbQuery", scaled(p.cpu(false), 1e3), "ms");
        // Not a limit: what the kernel alone takes to hand out the pages that the rows fill.
        t.note(n + "  what fresh pages for the rows held cost, CPU", scaled(p.freshMemoryCpu, 1e3), "ms");
        t.note(n + "  the same pages faulted in bulk (MAP_POPULATE), CPU", scaled(p.populatedMemoryCpu, 1e3), "ms");
    }
    if (f.dataPerRow > 0) t.note("cell data a row", {f.dataPerRow}, "B");

    t.add("offline with the rest unread (Use): TDbQuery / library alone, fetch all",
          f.offline.ran() ? bench::ratios(f.offline.wall(false), f.offline.wall(true)) : std::vector<double>{}, "x",
          kFetchRatioAim);

    const bool firstRan = f.firstSmall.ran() && f.firstLarge.ran();
    const std::vector<double> no;
    t.add("first rows (Use): TDbQuery open, large / small table",
          firstRan ? bench::ratios(f.firstLarge.wall(false), f.firstSmall.wall(false)) : no, "x", kFlatAim);
    t.note("first rows (Use):   TDbQuery open, large table", firstRan ? scaled(f.firstLarge.wall(false), 1e3) : no, "ms");
    t.note("first rows (Use):   library alone, large table", firstRan ? scaled(f.firstLarge.wall(true), 1e3) : no, "ms");

    const bool storeRan = f.storeOpen.ran();
    t.add("first rows (Store): default definition / Compress=False",
          storeRan ? bench::ratios(f.storeOpen.wall(false), f.storeOpen.wall(true)) : no, "x", kStoreDefaultAim);
    t.note("first rows (Store):   default definition", storeRan ? scaled(f.storeOpen.wall(false), 1e3) : no, "ms");
    t.note("first rows (Store):   library alone, store_result + first rows", scaled(f.rawStoreFirst, 1e3), "ms");

    for (const auto& [name, m] : f.memory) {
        const std::string n = "resident (" + name + "): ";
        t.add(n + "after a full read and Open again / with the first rows", bench::ratios(m.reopened, m.first), "x",
              kMemoryBackAim);
        t.add(n + "after Close / with the first rows", bench::ratios(m.closed, m.first), "x", kMemoryBackAim);
        t.note(n + "  with the first rows", scaled(m.first, 1.0 / 1048576), "MiB");
        t.note(n + "  after a full read", scaled(m.full, 1.0 / 1048576), "MiB");
        t.note(n + "  after Open again", scaled(m.reopened, 1.0 / 1048576), "MiB");
        t.note(n + "  after Close", scaled(m.closed, 1.0 / 1048576), "MiB");
        t.note(n + "  re-read after Open / first read, wall", bench::ratios(Pairs::wall(m.reread), Pairs::wall(m.read)), "x");
        t.note(n + "  re-read after Open / first read, CPU", bench::ratios(Pairs::cpu(m.reread), Pairs::cpu(m.read)), "x");
    }
    return t.print("fetch_bench: goals (" + std::to_string(bench::largeRows()) + " rows, " +
                   std::to_string(rounds()) + " interleaved rounds; median, spread of the rounds)");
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
    auto section = [&](const Mode& m) {
        out << "[" << m.name << "]\nDriverID=MySQL\nServer=" << s.host << "\nPort=" << s.port
            << "\nDatabase=" << databaseOf(m) << "\nUser_Name=" << s.user << "\nPassword=" << s.password
            << "\nResultMode=" << (m.use ? "Use" : "Store") << "\n";
        if (m.compress >= 0) out << "Compress=" << (m.compress ? "True" : "False") << "\n";
        out << "\n";
    };
    for (const Mode& m : kFetchModes) section(m);
    for (const Mode* m : {&kUseDefault, &kUseDefaultSmall, &kStoreDefault}) section(*m);
    if (!out) throw std::runtime_error(std::string("cannot write ") + path);
    return path;
}

// The first timed read must not be the one that brings the table into the server's buffer pool.
void warmUp() {
    bench::RawConnection conn(server(), server().database, false);
    if (mysql_real_query(conn.handle(), kSelect.data(), kSelect.size()) != 0) conn.fail(kSelect);
    MYSQL_RES* r = mysql_use_result(conn.handle());
    if (!r) conn.fail(kSelect);
    while (mysql_fetch_row(r)) {
    }
    mysql_free_result(r);
}

void registerBenchmarks() {
    const int n = rounds();
    for (const Mode& mode : kFetchModes)
        benchmark::RegisterBenchmark((std::string("fetch_all/") + mode.name).c_str(), fetchAllRounds, mode)
            ->UseManualTime()->Iterations(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("offline_rest/Use_Default", offlineRounds)
        ->UseManualTime()->Iterations(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("first_rows/Use_Default", firstRowsRounds)
        ->UseManualTime()->Iterations(n)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("first_rows/Store_Default", storeOpenRounds)
        ->UseManualTime()->Iterations(n)->Unit(benchmark::kMillisecond);
    // In Store mode every row is read at open: only Use mode has first rows to come back to.
    benchmark::RegisterBenchmark("memory/Use_Default", memoryRounds, kUseDefault)
            ->UseManualTime()->Iterations(n)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::string defsPath;
    int status = 0;
    try {
        bench::ensureTables(server());
        warmUp();
        defsPath = writeConnectionDefs();
        connectionDefsPath() = defsPath;
        // The variable would replace the file name given here.
        unsetenv(dbaccess::TDbManager::kConnectionDefsVariable);

        registerBenchmarks();
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        if (!printGoals()) status = 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fetch_bench: %s\n", e.what());
        status = 1;
    }
    if (!defsPath.empty()) std::remove(defsPath.c_str());
    return status;
}
