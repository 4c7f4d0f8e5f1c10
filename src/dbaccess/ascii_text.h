// Case-insensitive (ASCII) comparison and trimming, as definition files and parameter names need.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dbaccess {

inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

inline bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

inline bool startsWithText(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && sameText(s.substr(0, prefix.size()), prefix);
}

inline std::string lowerText(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiLower(c);
    return out;
}

inline std::string_view trimText(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// A whole decimal integer (optional sign), nothing else; nullopt otherwise.
std::optional<long long> parseInteger(std::string_view s);
// "True"/"False", "1"/"0", "Yes"/"No", "On"/"Off"; nullopt otherwise.
std::optional<bool> parseBoolean(std::string_view s);

}  // namespace dbaccess
