// The goals a benchmark checks, printed as one table: what was measured, the median over the rounds
// with the spread of the rounds (min-max), the aim, and "met", "NOT MET" or "not run" (a figure whose
// runs failed or were left out is never counted as met).
#pragma once

#include <string>
#include <vector>

namespace bench {

class GoalTable {
public:
    // A goal: the median of `rounds` at most `atMost`; no rounds: not run.
    void add(std::string what, std::vector<double> rounds, std::string unit, double atMost);
    // A figure shown beside the goals for comparison, with no aim of its own.
    void note(std::string what, std::vector<double> rounds, std::string unit);
    // Prints the table and a closing line with the counts; returns true when every goal was met.
    bool print(const std::string& title) const;

private:
    struct Row {
        std::string what;
        std::vector<double> rounds;
        std::string unit;
        std::string aim;  // empty: a note
        bool met = false;
    };
    std::vector<Row> rows_;
};

}  // namespace bench
