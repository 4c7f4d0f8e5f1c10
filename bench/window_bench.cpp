// The window benchmark: the built employee-client under a private Xvfb, pointed at its definition
// by DBACCESS_CONNECTION_DEFS and DBACCESS_DRIVER_DEFS as the end-to-end tests point it, beside the
// client library (in this process) and beside qt_table_view (QSqlTableModel + QTableView) on the
// same table, all in one run, the parts of each round back to back and the order reversed every
// other round.
//
// What it reads from outside, with no hook in the programs:
//  - first rows drawn: from the launch until the window is mapped with its title and the grid's
//    data area holds text (dark pixels below the header), read from the screen every millisecond;
//  - last row shown: from the Ctrl+End key (a real XTEST key, the grid focused by a click before,
//    pressed a fixed head start after the first rows were drawn) until the grid's pixels last
//    changed, once they have then stayed the same for a while;
//  - offline: from a click on Offline_Online, the same head start after the first rows were drawn,
//    until the window's title reads "Offline";
//  - memory: VmHWM of the program's /proc/PID/status after the last row is shown, per row as the
//    difference between the large table and the small one (the program's own size cancels out);
//    VmRSS with the first rows shown, and after Open was clicked once every row had been shown;
//  - CPU: the program's threads' run time (schedstat) from the key to the grid's last change.
// While the window waits for the key the server already sends rows, so the Use-mode figures are
// compared with references that wait the same head start after their first 50 rows: the library
// alone, and the holding reference (the library's fetch copying every cell into one arena with
// offsets). Given two CPUs or more (taskset), the program and the references' reads run on the
// first half of them, Xvfb and this process's watching on the other half.
// Prints each figure as the median of the rounds with their spread (min-max), and the goals with
// "met", "NOT MET" or "not run".
#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_tables.h"
#include "connection.h"
#include "goals.h"
#include "manager.h"
#include "measure.h"
#include "query.h"
#include "raw_client.h"
#include "x_display.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;
using bench::Clock;

// Where the real program puts its grid (and qt_table_view its view), in window pixels.
struct Rect {
    int x, y, width, height;
};
constexpr Rect kGrid{183, 8, 465, 233};
constexpr Rect kGridData{183 + 40, 8 + 30, 400, 170};  // below the header, right of the indicator
constexpr int kCellX = 183 + 120, kCellY = 8 + 32;     // a cell of the first row
constexpr int kOfflineX = 8 + 76, kOfflineY = 72 + 12;  // the Offline_Online button
constexpr int kOpenX = 8 + 76, kOpenY = 112 + 12;        // the Open button
constexpr size_t kTextPixels = 40;
constexpr auto kSettled = 500ms;  // no change for this long: the window is done drawing
// From the first rows drawn to the key or the click, in the window and in the paused references.
constexpr auto kHeadStart = 2s;
constexpr long kFirstRows = 50;

using bench::rounds;
using bench::scaled;
using bench::server;

// Where the programs and the references' reads run (`program`), and where Xvfb and the watching do.
struct Cpus {
    std::vector<int> all, program, rest;
    static Cpus choose() {
        Cpus c;
        c.all = bench::allowedCpus();
        // Halves rather than one CPU each: on a shared machine a single CPU may be taken by
        // another process for a while, and the program would wait for it.
        if (c.all.size() >= 2) {
            const auto half = c.all.begin() + long(c.all.size() / 2);
            c.program.assign(c.all.begin(), half);
            c.rest.assign(half, c.all.end());
        }
        return c;
    }
};
const Cpus& cpus() {
    static const Cpus c = Cpus::choose();
    return c;
}

std::filesystem::path outDir() {
    const char* v = std::getenv("EC_BENCH_OUT");
    std::filesystem::path p = v && *v ? v : "/tmp/ec-window-bench";
    std::filesystem::create_directories(p);
    return p;
}

// ---- the programs ----

struct Target {
    std::string name;
    bool qt = false;
    bool small = false;
    std::string definition;  // the real program's connection definition lines beyond the server's
};

std::string databaseOf(const Target& t) { return bench::databaseOf(t.small); }

struct WindowRun {
    std::optional<double> firstRows;  // seconds from launch
    std::optional<double> lastRow;    // seconds from Ctrl+End
    std::optional<double> offline;    // seconds from the click
    std::optional<double> cpu;        // seconds of the program's CPU from Ctrl+End to the last row
    std::optional<double> hwm;        // bytes, after the last row
    std::optional<double> rssFirst;   // bytes, with the first rows shown
    std::optional<double> rssOpened;  // bytes, after every row was shown and Open clicked
    std::optional<double> reread;     // seconds from Ctrl+End after that Open to the last row
    std::optional<double> rereadCpu;  // the program's CPU seconds for it
    std::string error;
};

std::string writeDefinition(const Target& t) {
    const auto path = outDir() / (t.name + ".ini");
    std::ofstream out(path);
    const bench::ServerFacts& s = server();
    out << "[MySQL_Connection]\nDriverID=MySQL\nServer=" << s.host << "\nPort=" << s.port << "\nDatabase=" << databaseOf(t)
        << "\nUser_Name=" << s.user << "\nPassword=" << s.password << "\n"
        << t.definition;
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path.string();
}

class Session {
public:
    explicit Session(const Target& t) : target_(t), session_(cpus().program, cpus().rest), x_(session_.display()) {}

    // Launches and waits for the first rows on the screen.
    double launch() {
        const auto t0 = Clock::now();
        if (target_.qt) {
            const bench::ServerFacts& s = server();
            session_.start(EC_QT_TABLE_VIEW, {},
                           {s.host, std::to_string(s.port), s.user, s.password, databaseOf(target_)});
        } else {
            session_.start(EC_PROGRAM,
                           {{"DBACCESS_CONNECTION_DEFS", writeDefinition(target_)},
                            {"DBACCESS_DRIVER_DEFS", (outDir() / "no-DbDrivers.ini").string()}},
                           {});
        }
        const std::string title = target_.qt ? "qt-table-view" : "Online";
        const auto deadline = t0 + 300s;
        while (Clock::now() < deadline) {
            if (!window_) window_ = x_.findWindow(title);
            if (window_ && bench::darkPixels(grab(kGridData)) >= kTextPixels) {
                shown_ = Clock::now();
                return bench::secondsBetween(t0, shown_);
            }
            if (session_.waitForExit(0ms)) throw std::runtime_error("ended before showing rows: " + session_.output());
            std::this_thread::sleep_for(1ms);
        }
        throw std::runtime_error("no rows drawn in time");
    }

    // Clicks into the grid, presses Ctrl+End the head start after the rows were shown, and waits
    // until the grid has settled; returns the seconds to its last change and the CPU the program
    // spent until then.
    std::pair<double, double> ctrlEnd() {
        x_.focus(*window_);
        x_.click(*window_, kCellX, kCellY);
        std::vector<uint32_t> before = settle(grab(kGrid), Clock::now());
        std::this_thread::sleep_until(shown_ + kHeadStart);
        rssBeforeKey_ = rss();
        const double cpu0 = bench::processCpuSeconds(session_.pid());
        const auto t0 = Clock::now();
        x_.keys({0xffe3 /* Control_L */, 0xff57 /* End */});
        auto lastChange = t0;
        double cpuAtChange = cpu0;
        bool changed = false;
        const auto deadline = t0 + 600s;
        for (;;) {
            const auto now = Clock::now();
            std::vector<uint32_t> img = grab(kGrid);
            if (img != before) {
                before = std::move(img);
                lastChange = Clock::now();
                cpuAtChange = bench::processCpuSeconds(session_.pid());
                changed = true;
            } else if (changed && now - lastChange > kSettled) {
                break;
            }
            if (now > deadline) throw std::runtime_error("the grid did not settle after Ctrl+End");
            if (session_.waitForExit(0ms)) throw std::runtime_error("ended after Ctrl+End: " + session_.output());
            std::this_thread::sleep_for(1ms);
        }
        return {bench::secondsBetween(t0, lastChange), cpuAtChange - cpu0};
    }

    // Clicks Open and waits until the grid has changed and settled: the first rows are shown anew.
    void clickOpen() {
        x_.focus(*window_);
        const std::vector<uint32_t> before = grab(kGrid);
        const auto t0 = Clock::now();
        x_.click(*window_, kOpenX, kOpenY);
        while (grab(kGrid) == before) {
            if (Clock::now() - t0 > 60s) throw std::runtime_error("the grid did not change after Open");
            std::this_thread::sleep_for(1ms);
        }
        shown_ = Clock::now();
        settle(grab(kGrid), shown_);
    }

    // Clicks Offline_Online the head start after the rows were shown and waits for the title
    // "Offline"; nullopt when it does not come in `limit`.
    std::optional<double> goOffline(std::chrono::milliseconds limit) {
        x_.focus(*window_);
        std::this_thread::sleep_until(shown_ + kHeadStart);
        const auto t0 = Clock::now();
        x_.click(*window_, kOfflineX, kOfflineY);
        while (Clock::now() - t0 < limit) {
            if (x_.title(*window_) == "Offline") return bench::secondsBetween(t0, Clock::now());
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

    double hwm() { return double(bench::statusBytes(session_.pid(), "VmHWM")); }
    double rss() { return double(bench::statusBytes(session_.pid(), "VmRSS")); }
    // The resident size just before the last Ctrl+End, with the rows shown and settled.
    double rssBeforeKey() const { return rssBeforeKey_; }
    void screenshot(const std::string& name) { session_.screenshot((outDir() / (name + ".png")).string()); }
    void close() {
        if (window_) x_.close(*window_);
        session_.waitForExit(30s);
    }

private:
    std::vector<uint32_t> grab(const Rect& r) { return x_.grab(*window_, r.x, r.y, r.width, r.height); }
    // Waits until the grid stops changing; returns how it looks then.
    std::vector<uint32_t> settle(std::vector<uint32_t> img, Clock::time_point since) {
        auto last = since;
        while (Clock::now() - last < kSettled) {
            std::this_thread::sleep_for(5ms);
            std::vector<uint32_t> next = grab(kGrid);
            if (next != img) {
                img = std::move(next);
                last = Clock::now();
            }
            if (Clock::now() - since > 60s) throw std::runtime_error("the grid never settled");
        }
        return img;
    }

    const Target& target_;
    bench::XSession session_;
    bench::XDisplay x_;
    std::optional<uint32_t> window_;
    Clock::time_point shown_;  // when the rows were last shown anew
    double rssBeforeKey_ = 0;
};

// memory: once the last row is shown, Open, the resident size, and Ctrl+End once more.
WindowRun runWindow(const Target& t, bool ctrlEnd, bool memory, bool shoot) {
    WindowRun r;
    try {
        Session s(t);
        r.firstRows = s.launch();
        if (ctrlEnd) {
            const auto [seconds, cpu] = s.ctrlEnd();
            r.rssFirst = s.rssBeforeKey();
            r.lastRow = seconds;
            r.cpu = cpu;
            r.hwm = s.hwm();
            if (shoot) s.screenshot(t.name + "-after-ctrl-end");
            if (memory) {
                s.clickOpen();
                r.rssOpened = s.rss();
                const auto [again, againCpu] = s.ctrlEnd();
                r.reread = again;
                r.rereadCpu = againCpu;
            }
        }
        s.close();
    } catch (const std::exception& e) {
        r.error = e.what();
        std::fprintf(stderr, "window_bench: %s: %s\n", t.name.c_str(), e.what());
    }
    return r;
}

WindowRun runOffline(const Target& t, std::chrono::milliseconds limit) {
    WindowRun r;
    try {
        Session s(t);
        r.firstRows = s.launch();
        r.offline = s.goOffline(limit);
        if (!r.offline) r.error = "the title never read \"Offline\"";
        s.close();
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    if (!r.error.empty()) std::fprintf(stderr, "window_bench: %s: %s\n", t.name.c_str(), r.error.c_str());
    return r;
}

// ---- the references ----

struct RawRun {
    double wall = 0;
    double cpu = 0;
};

// Reads every row in Use mode without compression, as the program's definition does here, on the
// program's CPU. paused: times only the rows after the first 50, read the head start later, as the
// window's Ctrl+End does. hold: the holding reference, every cell kept in one arena with offsets;
// otherwise the library alone, touching every byte of every cell.
RawRun rawFetch(bool paused, bool hold) {
    bench::RawConnection conn(server(), server().database, false);
    MYSQL* m = conn.handle();
    const std::string sql = std::string("select*from ") + bench::kTable;
    if (!cpus().program.empty()) bench::bindThread(cpus().program);
    auto arena = std::make_unique<bench::RowArena>();
    bench::RowsRead read;
    auto readSome = [&](MYSQL_RES* r, long limit) {
        if (hold) {
            read.rows += bench::holdRows(r, *arena, limit);
            return;
        }
        const bench::RowsRead some = bench::readRows(r, limit);
        read.rows += some.rows;
        read.sum += some.sum;
    };
    bench::Stopwatch w;
    w.start();
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) conn.fail(sql);
    MYSQL_RES* r = mysql_use_result(m);
    if (!r) conn.fail(sql);
    if (paused) {
        readSome(r, kFirstRows);
        std::this_thread::sleep_for(kHeadStart);
        w = {};
        w.start();
    }
    readSome(r, -1);
    if (mysql_errno(m) != 0) conn.fail("fetch");
    w.stop();
    mysql_free_result(r);
    arena.reset();
    if (!cpus().rest.empty()) bench::bindThread(cpus().rest);
    if (read.rows != bench::largeRows() || (!hold && read.sum == 0))
        throw std::runtime_error("raw read " + std::to_string(read.rows) + " rows");
    return {w.wall(), w.cpu()};
}

// The data-access layer alone, in this process: TDbQuery in Use mode on the program's CPU, its
// first rows read at open, the rest the head start later. Against it, the program's figure shows
// what the window adds (the grid's model and view) to the same fetch.
RawRun queryFetchPaused() {
    dbaccess::TComponent root;
    new dbaccess::TDbManager(&root);  // the connection's manager; the root owns it
    dbaccess::TDbConnection conn(&root);
    dbaccess::TDbQuery q(&root);
    const bench::ServerFacts& s = server();
    conn.setLoginPrompt(false);
    conn.Params().setText("DriverID=MySQL\nServer=" + s.host + "\nPort=" + std::to_string(s.port) + "\nDatabase=" +
                          s.database + "\nUser_Name=" + s.user + "\nPassword=" + s.password + "\nResultMode=Use\n");
    q.setConnection(&conn);
    conn.Open();
    if (!cpus().program.empty()) bench::bindThread(cpus().program);
    q.Open(std::string("select*from ") + bench::kTable);
    std::this_thread::sleep_for(kHeadStart);
    bench::Stopwatch w;
    w.start();
    q.FetchAll();
    w.stop();
    const long rows = q.RecordCount();
    q.Close();
    if (!cpus().rest.empty()) bench::bindThread(cpus().rest);
    if (rows != bench::largeRows()) throw std::runtime_error("TDbQuery read " + std::to_string(rows) + " rows");
    return {w.wall(), w.cpu()};
}

// The client library's own stored copy of the table, per row.
double rawStoreBytesPerRow() {
    bench::RawConnection conn(server(), server().database, false);
    const std::string sql = std::string("select*from ") + bench::kTable;
    bench::PeakGrowth peak;
    peak.start();
    if (mysql_real_query(conn.handle(), sql.data(), sql.size()) != 0) conn.fail(sql);
    MYSQL_RES* r = mysql_store_result(conn.handle());
    if (!r) conn.fail(sql);
    const double perRow = double(peak.bytes()) / double(mysql_num_rows(r));
    mysql_free_result(r);
    return perRow;
}

// ---- rounds and the verdict ----

struct References {
    std::vector<RawRun> whole, paused, heldPaused, queryPaused;
    std::vector<double> storedPerRow;
};

// Per round, f(round), leaving out the rounds where an input is missing (NaN).
std::vector<double> perRound(size_t rounds, const std::function<double(size_t)>& f) {
    std::vector<double> v;
    for (size_t i = 0; i < rounds; ++i) {
        const double x = f(i);
        if (std::isfinite(x)) v.push_back(x);
    }
    return v;
}

}  // namespace

int main() {
    try {
        if (!cpus().rest.empty()) bench::bindThread(cpus().rest);
        bench::ensureTables(server());
        rawFetch(false, false);  // brings the table into the server's buffer pool

        const std::vector<Target> targets = {
            {"program-use", false, false, "ResultMode=Use\n"},
            {"program-use-small", false, true, "ResultMode=Use\n"},
            {"program-store-default", false, false, ""},
            {"program-store-nocompress", false, false, "Compress=False\n"},
            {"program-store-small", false, true, ""},
            {"qt", true, false, ""},
            {"qt-small", true, true, ""},
        };
        const Target offlineTarget{"program-use-offline", false, false, "ResultMode=Use\n"};
        std::map<std::string, std::vector<WindowRun>> series;
        std::vector<WindowRun> offline;
        References ref;
        bool offlineWorks = true;

        const int n = rounds();
        for (int round = 0; round < n; ++round) {
            std::fprintf(stderr, "window_bench: round %d of %d\n", round + 1, n);
            std::vector<std::function<void()>> parts;
            parts.push_back([&] {
                ref.whole.push_back(rawFetch(false, false));
                ref.storedPerRow.push_back(rawStoreBytesPerRow());
            });
            parts.push_back([&] { ref.paused.push_back(rawFetch(true, false)); });
            parts.push_back([&] { ref.heldPaused.push_back(rawFetch(true, true)); });
            parts.push_back([&] { ref.queryPaused.push_back(queryFetchPaused()); });
            for (const Target& t : targets) {
                const bool ctrlEnd = t.name != "program-store-nocompress";
                const bool memory = t.name == "program-use";
                parts.push_back([&, ctrlEnd, memory] { series[t.name].push_back(runWindow(t, ctrlEnd, memory, round == 0)); });
            }
            parts.push_back([&] {
                if (!offlineWorks) {
                    offline.push_back({});
                    return;
                }
                // Generous: many times what the library alone takes for the whole table.
                const double whole = ref.whole.empty() ? 1.0 : ref.whole.back().wall;
                const auto limit = std::chrono::milliseconds(long(1000 * std::max(10.0, 30 * whole)));
                offline.push_back(runOffline(offlineTarget, limit));
                if (!offline.back().offline) offlineWorks = false;
            });
            if (round % 2) std::reverse(parts.begin(), parts.end());
            for (auto& p : parts) p();
        }

        // ---- figures ----
        const size_t R = size_t(n);
        auto at = [&](const std::string& name, std::optional<double> WindowRun::*field, size_t i) {
            const auto& runs = series[name];
            return i < runs.size() && runs[i].*field ? *(runs[i].*field) : NAN;
        };
        auto of = [](const std::vector<RawRun>& refs, double RawRun::*field, size_t i) {
            return i < refs.size() ? refs[i].*field : NAN;
        };
        auto against = [&](const std::string& name, std::optional<double> WindowRun::*field,
                           const std::vector<RawRun>& refs, double RawRun::*refField) {
            return perRound(R, [&](size_t i) { return at(name, field, i) / of(refs, refField, i); });
        };
        auto values = [&](const std::string& name, std::optional<double> WindowRun::*field) {
            return perRound(R, [&](size_t i) { return at(name, field, i); });
        };
        auto perRow = [&](const std::string& large, const std::string& small) {
            const double rowsApart = double(bench::largeRows() - bench::kSmallRows);
            return perRound(R, [&](size_t i) { return (at(large, &WindowRun::hwm, i) - at(small, &WindowRun::hwm, i)) / rowsApart; });
        };
        auto refValues = [&](const std::vector<RawRun>& refs, double RawRun::*field) {
            return perRound(R, [&](size_t i) { return of(refs, field, i); });
        };
        // qt_table_view stores every row before it shows any: its open is part of its Ctrl+End.
        auto qtWhole = [&](size_t i) { return at("qt", &WindowRun::firstRows, i) + at("qt", &WindowRun::lastRow, i); };

        bench::GoalTable t;
        t.add("Ctrl+End to the last row shown (Use): program / library alone, paused",
              against("program-use", &WindowRun::lastRow, ref.paused, &RawRun::wall), "x", 1.2);
        t.note("  library alone, paused: the rows after the first 50", scaled(refValues(ref.paused, &RawRun::wall), 1e3), "ms");
        t.note("  library alone, every row read at once", scaled(refValues(ref.whole, &RawRun::wall), 1e3), "ms");
        t.note("  program", scaled(values("program-use", &WindowRun::lastRow), 1e3), "ms");
        t.note("  qt_table_view, open and Ctrl+End (it stores every row at open)",
               scaled(perRound(R, qtWhole), 1e3), "ms");
        t.note("  qt_table_view, open and Ctrl+End / library alone, every row read at once",
               perRound(R, [&](size_t i) { return qtWhole(i) / of(ref.whole, &RawRun::wall, i); }), "x");
        t.add("client CPU of Ctrl+End (Use): program / holding reference, paused",
              against("program-use", &WindowRun::cpu, ref.heldPaused, &RawRun::cpu), "x", 1.15);
        t.note("  program / library alone, paused", against("program-use", &WindowRun::cpu, ref.paused, &RawRun::cpu), "x");
        t.note("  holding reference / library alone, paused",
               perRound(R, [&](size_t i) { return of(ref.heldPaused, &RawRun::cpu, i) / of(ref.paused, &RawRun::cpu, i); }), "x");
        t.note("  program / the data-access layer alone (TDbQuery here), paused: what the window adds",
               against("program-use", &WindowRun::cpu, ref.queryPaused, &RawRun::cpu), "x");
        t.note("  data-access layer alone / holding reference, paused",
               perRound(R, [&](size_t i) { return of(ref.queryPaused, &RawRun::cpu, i) / of(ref.heldPaused, &RawRun::cpu, i); }), "x");
        t.note("  program", scaled(values("program-use", &WindowRun::cpu), 1e3), "ms");
        t.note("  data-access layer alone, paused", scaled(refValues(ref.queryPaused, &RawRun::cpu), 1e3), "ms");
        t.note("  holding reference, paused", scaled(refValues(ref.heldPaused, &RawRun::cpu), 1e3), "ms");
        t.note("  library alone, paused", scaled(refValues(ref.paused, &RawRun::cpu), 1e3), "ms");

        t.add("going offline with the rest unread (Use): program / library alone, paused",
              perRound(R, [&](size_t i) {
                  return i < offline.size() && offline[i].offline ? *offline[i].offline / of(ref.paused, &RawRun::wall, i) : NAN;
              }),
              "x", 1.2);
        t.add("start to first rows (Use): large / small table",
              perRound(R, [&](size_t i) { return at("program-use", &WindowRun::firstRows, i) / at("program-use-small", &WindowRun::firstRows, i); }),
              "x", 1.2);
        t.note("  program, large table", scaled(values("program-use", &WindowRun::firstRows), 1e3), "ms");
        t.note("  qt_table_view, large table (every row stored first)", scaled(values("qt", &WindowRun::firstRows), 1e3), "ms");
        t.add("start to first rows (Store): default definition / Compress=False",
              perRound(R, [&](size_t i) {
                  return at("program-store-default", &WindowRun::firstRows, i) / at("program-store-nocompress", &WindowRun::firstRows, i);
              }),
              "x", 1.1);
        t.note("  program, default definition", scaled(values("program-store-default", &WindowRun::firstRows), 1e3), "ms");

        t.add("peak bytes a row after Ctrl+End (Store)", perRow("program-store-default", "program-store-small"), "B", 70);
        t.add("peak bytes a row after Ctrl+End (Use)", perRow("program-use", "program-use-small"), "B", 60);
        t.note("  library alone, its stored copy", ref.storedPerRow, "B");
        t.note("  qt_table_view (its stored copy and its model's)", perRow("qt", "qt-small"), "B");

        t.add("resident after every row shown and Open (Use): / with the first rows shown",
              perRound(R, [&](size_t i) { return at("program-use", &WindowRun::rssOpened, i) / at("program-use", &WindowRun::rssFirst, i); }),
              "x", 1.1);
        t.note("  with the first rows shown", scaled(values("program-use", &WindowRun::rssFirst), 1.0 / 1048576), "MiB");
        t.note("  at the peak, every row shown", scaled(values("program-use", &WindowRun::hwm), 1.0 / 1048576), "MiB");
        t.note("  after Open", scaled(values("program-use", &WindowRun::rssOpened), 1.0 / 1048576), "MiB");
        t.note("  Ctrl+End again after Open / the first, wall",
               perRound(R, [&](size_t i) { return at("program-use", &WindowRun::reread, i) / at("program-use", &WindowRun::lastRow, i); }), "x");
        t.note("  Ctrl+End again after Open / the first, client CPU",
               perRound(R, [&](size_t i) { return at("program-use", &WindowRun::rereadCpu, i) / at("program-use", &WindowRun::cpu, i); }), "x");

        std::string where = "unpinned";
        if (!cpus().program.empty())
            where = "program on CPUs " + std::to_string(cpus().program.front()) + "-" + std::to_string(cpus().program.back());
        const bool allMet = t.print("window_bench: goals (" + std::to_string(bench::largeRows()) + " rows, " +
                                    std::to_string(n) + " interleaved rounds, " + where + "; screenshots in " +
                                    outDir().string() + ")");
        return allMet ? 0 : 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window_bench: %s\n", e.what());
        return 1;
    }
}
