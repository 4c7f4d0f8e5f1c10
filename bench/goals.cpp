/*
 * Collects benchmark figures as rows and prints them as a table with a final tally. Figures with
 * an upper limit are judged when added, from the median of their rounds, and print turns those
 * stored verdicts into its result.
 */
#include "goals.h"

#include <algorithm>
#include <cstdio>

#include "measure.h"

namespace bench {

void GoalTable::add(std::string what, std::vector<double> rounds, std::string unit, double atMost) {
    char aim[32];
    std::snprintf(aim, sizeof aim, "<= %g", atMost);
    // The limit itself passes: a median of 1.2 meets an aim of 1.2. A figure without rounds is
    // never met.
    const bool met = !rounds.empty() && median(rounds) <= atMost;
    rows_.push_back({std::move(what), std::move(rounds), std::move(unit), aim, met});
}

void GoalTable::note(std::string what, std::vector<double> rounds, std::string unit) {
    // The empty aim marks the row as unjudged, so print leaves it out of the tally.
    rows_.push_back({std::move(what), std::move(rounds), std::move(unit), "", false});
}

bool GoalTable::print(const std::string& title) const {
    int met = 0, missed = 0, notRun = 0;
    std::printf("\n==== %s ====\n%-76s %14s  %-19s %-8s %s\n", title.c_str(), "figure", "median", "spread (min-max)",
                "aim", "verdict");
    for (const Row& r : rows_) {
        char value[48] = "-", spread[48] = "";
        if (!r.rounds.empty()) {
            const auto [lo, hi] = std::minmax_element(r.rounds.begin(), r.rounds.end());
            std::snprintf(value, sizeof value, "%.3f %s", median(r.rounds), r.unit.c_str());
            std::snprintf(spread, sizeof spread, "%.3f-%.3f", *lo, *hi);
        }
        const char* verdict = "";
        if (!r.aim.empty()) {
            verdict = r.rounds.empty() ? "not run" : r.met ? "met" : "NOT MET";
            (r.rounds.empty() ? notRun : r.met ? met : missed)++;
        }
        std::printf("%-76s %14s  %-19s %-8s %s\n", r.what.c_str(), value, spread, r.aim.c_str(), verdict);
    }
    std::printf("goals: %d met, %d not met, %d not run\n", met, missed, notRun);
    // A goal that did not run fails the result just as a missed one does, while a table of notes
    // alone passes.
    return missed == 0 && notRun == 0;
}

}  // namespace bench
