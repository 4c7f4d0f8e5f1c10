/*
 * Collects figures and prints them as one table in the order they were added. add stores a figure
 * with an upper limit, note one without, and print tells them apart by the empty aim text.
 */
#include "goals.h"

#include <cstdio>

namespace bench {

void GoalTable::add(std::string what, std::optional<double> figure, std::string unit, double atMost) {
    char aim[32];
    std::snprintf(aim, sizeof aim, "<= %g", atMost);
    // The limit itself counts as met; a figure that is absent is stored as not met.
    rows_.push_back({std::move(what), figure, std::move(unit), aim, figure && *figure <= atMost});
}

void GoalTable::note(std::string what, std::optional<double> figure, std::string unit) {
    rows_.push_back({std::move(what), figure, std::move(unit), "", false});
}

bool GoalTable::print(const std::string& title) const {
    int met = 0, missed = 0, notRun = 0;
    std::printf("\n==== %s ====\n%-64s %12s  %-10s %s\n", title.c_str(), "figure", "value", "aim", "verdict");
    for (const Row& r : rows_) {
        char value[48] = "-";
        if (r.figure) std::snprintf(value, sizeof value, "%.3f %s", *r.figure, r.unit.c_str());
        const char* verdict = "";
        if (!r.aim.empty()) {
            // Absence is tested first, since met is false for it too.
            verdict = !r.figure ? "not run" : r.met ? "met" : "NOT MET";
            (!r.figure ? notRun : r.met ? met : missed)++;
        }
        std::printf("%-72s %12s  %-10s %s\n", r.what.c_str(), value, r.aim.c_str(), verdict);
    }
    std::printf("goals: %d met, %d not met, %d not run\n", met, missed, notRun);
    // A goal that did not run fails the whole table just as a missed one does.
    return missed == 0 && notRun == 0;
}

}  // namespace bench
