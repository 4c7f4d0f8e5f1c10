// The data-access layer's diagnostics: warnings an administrator needs (the error that revealed a
// lost connection, a failed connect, a definition parameter nobody reads) and, when asked for, detail
// (connects, statements without their values, timings). The layer only says what happened, under a
// category per part ("dbaccess.connection", "dbaccess.query", "dbaccess.definitions"); the program
// routes it to its logging. Nothing is formatted unless its category and level are on. A password
// is never passed here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace dbaccess {

enum class TDbLogLevel { Debug, Warning };

struct TDbLogSink {
    std::function<bool(std::string_view category, TDbLogLevel level)> enabled;
    std::function<void(std::string_view category, TDbLogLevel level, const std::string& message)> write;
};

void setDbLogSink(TDbLogSink sink);

namespace logcat {
inline constexpr std::string_view connection = "dbaccess.connection";
inline constexpr std::string_view query = "dbaccess.query";
inline constexpr std::string_view definitions = "dbaccess.definitions";
}  // namespace logcat

bool dbLogEnabled(std::string_view category, TDbLogLevel level);
void dbLogWrite(std::string_view category, TDbLogLevel level, const std::string& message);

// A statement's text with its literal values (quoted strings, numbers) replaced by "?": the log
// shows what ran, not the data.
std::string withoutValues(std::string_view sql);

// Builds the message only when it would be written.
template <class Make>
void dbLog(std::string_view category, TDbLogLevel level, Make&& make) {
    if (dbLogEnabled(category, level)) dbLogWrite(category, level, make());
}

}  // namespace dbaccess
