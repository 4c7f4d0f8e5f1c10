// The window benchmark: the built employee-client under a private Xvfb, pointed at its definition
// by DBACCESS_CONNECTION_DEFS and DBACCESS_DRIVER_DEFS as the end-to-end tests point it, beside the client library
// alone (in this process) and beside qt_table_view (QSqlTableModel + QTableView) on the same table,
// all in one run, the parts of each round back to back and the order reversed every other round.
//
// What it reads from outside, with no hook in the programs:
//  - first rows drawn: from the launch until the window is mapped with its title and the grid's
//    data area holds text (dark pixels below the header), read from the screen every millisecond;
//  - last row shown: from the Ctrl+End key (a real XTEST key, the grid focused by a click before)
//    until the grid's pixels last changed, once they have then stayed the same for a while;
//  - offline: from a click on Offline_Online until the window's title reads "Offline";
//  - memory: VmHWM of the program's /proc/PID/status after the last row is shown, per row as the
//    difference between the large table and the small one (the program's own size cancels out);
//  - CPU: the program's threads' run time (schedstat) from the key to the last row shown.
// Prints the figures and the goals with "met", "NOT MET" or "not run".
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
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_tables.h"
#include "goals.h"
#include "measure.h"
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
constexpr size_t kTextPixels = 40;
constexpr auto kSettled = 500ms;  // no change for this long: the window is done drawing

using bench::rounds;

using bench::server;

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
    explicit Session(const Target& t) : target_(t), x_(session_.display()) {}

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
            if (window_ && bench::darkPixels(grab(kGridData)) >= kTextPixels)
                return bench::secondsBetween(t0, Clock::now());
            if (session_.waitForExit(0ms)) throw std::runtime_error("ended before showing rows: " + session_.output());
            std::this_thread::sleep_for(1ms);
        }
        throw std::runtime_error("no rows drawn in time");
    }

    // Clicks into the grid, presses Ctrl+End and waits until the grid has settled; returns the
    // seconds to its last change and the CPU the program spent.
    std::pair<double, double> ctrlEnd() {
        x_.focus(*window_);
        x_.click(*window_, kCellX, kCellY);
        std::vector<uint32_t> before = settle(grab(kGrid), Clock::now());
        const double cpu0 = bench::processCpuSeconds(session_.pid());
        const auto t0 = Clock::now();
        x_.keys({0xffe3 /* Control_L */, 0xff57 /* End */});
        auto lastChange = t0;
        bool changed = false;
        const auto deadline = t0 + 600s;
        for (;;) {
            const auto now = Clock::now();
            std::vector<uint32_t> img = grab(kGrid);
            if (img != before) {
                before = std::move(img);
                lastChange = Clock::now();
                changed = true;
            } else if (changed && now - lastChange > kSettled) {
                break;
            }
            if (now > deadline) throw std::runtime_error("the grid did not settle after Ctrl+End");
            if (session_.waitForExit(0ms)) throw std::runtime_error("ended after Ctrl+End: " + session_.output());
            std::this_thread::sleep_for(1ms);
        }
        return {bench::secondsBetween(t0, lastChange), bench::processCpuSeconds(session_.pid()) - cpu0};
    }

    // Clicks Offline_Online and waits for the title "Offline"; nullopt when it does not come in `limit`.
    std::optional<double> goOffline(std::chrono::milliseconds limit) {
        x_.focus(*window_);
        const auto t0 = Clock::now();
        x_.click(*window_, kOfflineX, kOfflineY);
        while (Clock::now() - t0 < limit) {
            if (x_.title(*window_) == "Offline") return bench::secondsBetween(t0, Clock::now());
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

    double hwm() { return double(bench::statusBytes(session_.pid(), "VmHWM")); }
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
};

WindowRun runWindow(const Target& t, bool ctrlEnd, bool shoot) {
    WindowRun r;
    try {
        Session s(t);
        r.firstRows = s.launch();
        if (ctrlEnd) {
            const auto [seconds, cpu] = s.ctrlEnd();
            r.lastRow = seconds;
            r.cpu = cpu;
            r.hwm = s.hwm();
            if (shoot) s.screenshot(t.name + "-after-ctrl-end");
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

// ---- the client library alone ----

struct RawRun {
    double wall = 0;
    double cpu = 0;
};

// Reads every row in Use mode without compression, as the program's definition does here,
// touching every byte of every cell.
RawRun rawFetchAll() {
    bench::RawConnection conn(server(), server().database, false);
    MYSQL* m = conn.handle();
    const std::string sql = std::string("select*from ") + bench::kTable;
    bench::Stopwatch w;
    w.start();
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) conn.fail(sql);
    MYSQL_RES* r = mysql_use_result(m);
    if (!r) conn.fail(sql);
    const bench::RowsRead read = bench::readRows(r);
    if (mysql_errno(m) != 0) conn.fail("fetch");
    mysql_free_result(r);
    w.stop();
    if (read.rows != bench::largeRows() || read.sum == 0)
        throw std::runtime_error("raw read " + std::to_string(read.rows) + " rows");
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

struct Series {
    std::vector<WindowRun> runs;
};

// Median over the rounds of f(round), skipping rounds where any input is missing.
std::optional<double> medianOver(size_t rounds, const std::function<double(size_t)>& f) {
    std::vector<double> v;
    for (size_t i = 0; i < rounds; ++i) {
        const double x = f(i);
        if (std::isfinite(x)) v.push_back(x);
    }
    if (v.empty()) return std::nullopt;
    return bench::median(v);
}

}  // namespace

int main() {
    try {
        bench::ensureTables(server());
        rawFetchAll();  // brings the table into the server's buffer pool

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
        std::map<std::string, Series> series;
        Series offline;
        std::vector<RawRun> raw;
        std::vector<double> rawStore;
        bool offlineWorks = true;

        const int n = rounds();
        for (int round = 0; round < n; ++round) {
            std::fprintf(stderr, "window_bench: round %d of %d\n", round + 1, n);
            std::vector<std::function<void()>> parts;
            parts.push_back([&] {
                raw.push_back(rawFetchAll());
                rawStore.push_back(rawStoreBytesPerRow());
            });
            for (const Target& t : targets) {
                const bool ctrlEnd = t.name != "program-store-nocompress";
                parts.push_back([&, ctrlEnd] { series[t.name].runs.push_back(runWindow(t, ctrlEnd, round == 0)); });
            }
            parts.push_back([&] {
                if (!offlineWorks) {
                    offline.runs.push_back({});
                    return;
                }
                // Generous: many times what the library alone takes for the whole table.
                const auto limit = std::chrono::milliseconds(long(1000 * std::max(10.0, 30 * raw.back().wall)));
                offline.runs.push_back(runOffline(offlineTarget, limit));
                if (!offline.runs.back().offline) offlineWorks = false;
            });
            if (round % 2) std::reverse(parts.begin() + 1, parts.end());
            for (auto& p : parts) p();
        }

        // ---- figures ----
        const size_t R = size_t(n);
        auto at = [&](const std::string& name, std::optional<double> WindowRun::*field, size_t i) {
            const auto& runs = series[name].runs;
            return i < runs.size() && runs[i].*field ? *(runs[i].*field) : NAN;
        };
        auto ratio = [&](const std::string& name, std::optional<double> WindowRun::*field, bool cpu) {
            return medianOver(R, [&](size_t i) { return at(name, field, i) / (cpu ? raw[i].cpu : raw[i].wall); });
        };
        auto perRow = [&](const std::string& large, const std::string& small) {
            const double rowsApart = double(bench::largeRows() - bench::kSmallRows);
            return medianOver(R, [&](size_t i) { return (at(large, &WindowRun::hwm, i) - at(small, &WindowRun::hwm, i)) / rowsApart; });
        };
        auto ms = [](std::optional<double> s) { return s ? std::optional<double>(*s * 1e3) : std::nullopt; };
        auto medianOf = [&](const std::string& name, std::optional<double> WindowRun::*field) {
            return medianOver(R, [&](size_t i) { return at(name, field, i); });
        };
        const auto rawWall = medianOver(R, [&](size_t i) { return i < raw.size() ? raw[i].wall : NAN; });
        const auto rawStoreRow = medianOver(R, [&](size_t i) { return i < rawStore.size() ? rawStore[i] : NAN; });

        bench::GoalTable t;
        const auto ctrlEnd = ratio("program-use", &WindowRun::lastRow, false);
        t.add("Ctrl+End to the last row shown (Use): program / library alone", ctrlEnd, "x", 1.2);
        t.note("  library alone, every row read (Use)", ms(rawWall), "ms");
        t.note("  program", ms(medianOf("program-use", &WindowRun::lastRow)), "ms");
        t.note("  qt_table_view", ms(medianOf("qt", &WindowRun::lastRow)), "ms");
        t.note("  qt_table_view / library alone", ratio("qt", &WindowRun::lastRow, false), "x");
        const auto off = medianOver(R, [&](size_t i) {
            return i < offline.runs.size() && offline.runs[i].offline ? *offline.runs[i].offline / raw[i].wall : NAN;
        });
        t.add("going offline with the rest unread (Use): program / library alone", off, "x", 1.2);
        const auto flat = medianOver(R, [&](size_t i) {
            return at("program-use", &WindowRun::firstRows, i) / at("program-use-small", &WindowRun::firstRows, i);
        });
        t.add("start to first rows (Use): large / small table", flat, "x", 1.2);
        t.note("  program, large table", ms(medianOf("program-use", &WindowRun::firstRows)), "ms");
        t.note("  qt_table_view, large table", ms(medianOf("qt", &WindowRun::firstRows)), "ms");
        const auto storeDefault = medianOver(R, [&](size_t i) {
            return at("program-store-default", &WindowRun::firstRows, i) /
                   at("program-store-nocompress", &WindowRun::firstRows, i);
        });
        t.add("start to first rows (Store): default definition / Compress=False", storeDefault, "x", 1.1);
        t.note("  program, default definition", ms(medianOf("program-store-default", &WindowRun::firstRows)), "ms");
        const auto storeBytes = perRow("program-store-default", "program-store-small");
        t.add("peak bytes a row after Ctrl+End (Store)", storeBytes, "B", 70);
        t.note("  library alone, its stored copy", rawStoreRow, "B");
        t.note("  qt_table_view", perRow("qt", "qt-small"), "B");
        const auto useBytes = perRow("program-use", "program-use-small");
        t.add("peak bytes a row after Ctrl+End (Use)", useBytes, "B", 60);
        const auto cpu = ratio("program-use", &WindowRun::cpu, true);
        t.add("client CPU of the fetch (Use, Ctrl+End): program / library alone", cpu, "x", 1.3);
        const bool allMet = t.print("window_bench: goals (" + std::to_string(bench::largeRows()) + " rows, " +
                                    std::to_string(n) + " interleaved rounds; screenshots in " + outDir().string() + ")");
        return allMet ? 0 : 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window_bench: %s\n", e.what());
        return 1;
    }
}
