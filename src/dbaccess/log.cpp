/*
 * Passes log messages to one process-wide sink that the program installs, and masks the values in
 * SQL text before it is logged. Until a sink with a write function is set, messages are dropped.
 */
#include "log.h"

#include <algorithm>
#include <cctype>

namespace dbaccess {

namespace {
TDbLogSink& sink() {
    static TDbLogSink s;
    return s;
}
}  // namespace

void setDbLogSink(TDbLogSink s) { sink() = std::move(s); }

bool dbLogEnabled(std::string_view category, TDbLogLevel level) {
    // A sink without an enabled function takes every category and level.
    return sink().write && (!sink().enabled || sink().enabled(category, level));
}

void dbLogWrite(std::string_view category, TDbLogLevel level, const std::string& message) {
    if (sink().write) sink().write(category, level, message);
}

// Copies the text in one pass: "id = 42 AND t1 = 'x'" becomes "id = ? AND t1 = ?", the 1 of t1
// staying because a word character precedes it.
std::string withoutValues(std::string_view sql) {
    std::string out;
    out.reserve(sql.size());
    const auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
    for (size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            size_t j = i + 1;
            while (j < sql.size() && sql[j] != c) j += sql[j] == '\\' ? 2 : 1;
            out += '?';
            // An unclosed quote, or a backslash as the last character, can carry j past the end.
            i = std::min(j + 1, sql.size());
        } else if (c == '`') {
            // Names in backticks are copied whole, so digits and quotes inside them are not taken
            // for values.
            const size_t j = sql.find('`', i + 1);
            const size_t end = j == std::string_view::npos ? sql.size() : j + 1;
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (std::isdigit(static_cast<unsigned char>(c)) && (i == 0 || !isWord(sql[i - 1]))) {
            while (i < sql.size() && (isWord(sql[i]) || sql[i] == '.')) ++i;
            out += '?';
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

}  // namespace dbaccess
