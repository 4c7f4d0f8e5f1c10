// The benchmark tables, in a database of their own: `employee` with a million rows and
// `employee_10k`, the same rows cut to ten thousand, for showing that opening is flat in table size.
#pragma once

#include <string>

#include "raw_client.h"

namespace bench {

inline constexpr long kLargeRows = 1000000;
inline constexpr long kSmallRows = 10000;
inline constexpr const char* kLargeTable = "employee";
inline constexpr const char* kSmallTable = "employee_10k";

// Creates what is missing; a table that already has its row count is kept as it is.
void ensureTables(const ServerFacts& server);

}  // namespace bench
