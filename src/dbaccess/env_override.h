// The one rule for the stored paths a site may move: the environment variable's value, when it is
// set and not empty, stands in place of the stored value, exactly as it is.
#pragma once

#include <cstdlib>
#include <string>

namespace dbaccess {

inline std::string fromEnvironment(const char* variable, const std::string& stored) {
    const char* v = std::getenv(variable);
    return (v && *v) ? std::string(v) : stored;
}

}  // namespace dbaccess
