#include "definitions.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ascii_text.h"
#include "errors.h"

namespace dbaccess {

std::optional<std::string> TDbDefinition::find(std::string_view param) const {
    for (const auto& [n, v] : params_)
        if (sameText(n, param)) return v;
    return std::nullopt;
}

std::string TDbDefinition::value(std::string_view param, std::string_view fallback) const {
    auto v = find(param);
    return v ? *v : std::string(fallback);
}

void TDbDefinition::set(std::string_view param, std::string value) {
    for (auto& [n, v] : params_)
        if (sameText(n, param)) {
            v = std::move(value);
            return;
        }
    params_.emplace_back(std::string(param), std::move(value));
}

namespace {

// A "Name=Value" line: the name is trimmed, the value is everything after the first "=",
// trimmed of surrounding white space. False for a line that is no such pair.
bool splitPair(std::string_view line, std::string& name, std::string& value) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view n = trimText(line.substr(0, eq));
    if (n.empty()) return false;
    name = std::string(n);
    value = std::string(trimText(line.substr(eq + 1)));
    return true;
}

}  // namespace

TDbDefinitionFile TDbDefinitionFile::parse(std::string_view text) {
    TDbDefinitionFile file;
    TDbDefinition* current = nullptr;
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view raw = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        const std::string_view line = trimText(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            const std::string_view name = close == std::string_view::npos ? std::string_view() : trimText(line.substr(1, close - 1));
            // A broken section header starts no section; its lines belong to none.
            current = nullptr;
            if (name.empty() || !trimText(line.substr(close + 1)).empty()) continue;
            for (auto& d : file.defs_)
                if (sameText(d.Name(), name)) current = &d;
            if (!current) current = &file.defs_.emplace_back(std::string(name));
            continue;
        }
        std::string name, value;
        if (current && splitPair(line, name, value) && !current->has(name)) current->set(name, std::move(value));
    }
    return file;
}

TDbDefinitionFile TDbDefinitionFile::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        raiseDbError(DbError::DefFileBad, {path, std::strerror(errno)});
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) raiseDbError(DbError::DefFileBad, {path, std::strerror(errno)});
    return parse(ss.str());
}

const TDbDefinition* TDbDefinitionFile::find(std::string_view name) const {
    for (const auto& d : defs_)
        if (sameText(d.Name(), name)) return &d;
    return nullptr;
}

TDbDefinition parseParamLines(const std::vector<std::string>& lines, std::string name) {
    TDbDefinition def(std::move(name));
    for (const auto& l : lines) {
        std::string n, v;
        if (splitPair(l, n, v)) def.set(n, std::move(v));
    }
    return def;
}

}  // namespace dbaccess
