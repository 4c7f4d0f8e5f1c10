/*
 * Both parsers trim the text, match it whole and answer nullopt for anything else.
 */
#include "ascii_text.h"

#include <charconv>

namespace dbaccess {

std::optional<long long> parseInteger(std::string_view s) {
    s = trimText(s);
    // from_chars takes no "+" of its own; after ours, a "-" would make "+-5" a number.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    long long v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character it cannot use: "12x" gives 12 without an error, and
    // only ptr shows the rest. A number beyond long long is reported in ec.
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<bool> parseBoolean(std::string_view s) {
    s = trimText(s);
    for (auto t : {"true", "1", "yes", "on"})
        if (sameText(s, t)) return true;
    for (auto f : {"false", "0", "no", "off"})
        if (sameText(s, f)) return false;
    return std::nullopt;
}

}  // namespace dbaccess
