// The parameters a MySQL connection definition may hold, for telling an administrator about a
// name that nothing reads (a typo, or a name from another program: "Host" for "Server").
#pragma once

#include <string>
#include <string_view>

namespace dbaccess {

// True for a parameter the connection or its driver reads (names compared without regard to case;
// option assignments such as "FetchOptions.RowsetSize" count as known: they are checked on their own).
bool isKnownConnectionParameter(std::string_view name);
// The known parameter nearest to `name`, for the warning; empty when none is near.
std::string nearestConnectionParameter(std::string_view name);

}  // namespace dbaccess
