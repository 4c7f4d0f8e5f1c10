// The benchmark tables, in databases of their own: `employee` with a million rows, and the same
// rows cut to ten thousand in a second database under the same table name (the program always
// reads `employee`), for showing that opening is flat in table size and as a memory baseline.
#pragma once

#include <string>

#include "raw_client.h"

namespace bench {

// A million rows, unless BENCH_ROWS (or EC_BENCH_ROWS) says otherwise, e.g. ten million, to see the
// growth is linear.
long largeRows();
// Interleaved rounds of each comparison: EC_BENCH_ROUNDS, else 9: with fewer, one noisy round on a shared machine moves a median past its goal.
int rounds();
inline constexpr long kSmallRows = 10000;
inline constexpr const char* kTable = "employee";

// The database of the small table: the large one's name with this suffix.
inline constexpr const char* kSmallDatabaseSuffix = "_small";
// The database of the large table, or of the small one.
inline std::string databaseOf(bool small) { return server().database + (small ? kSmallDatabaseSuffix : ""); }

// Creates what is missing; a table that already has its row count is kept as it is.
void ensureTables(const ServerFacts& server);

}  // namespace bench
