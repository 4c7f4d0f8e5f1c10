/*
 * Turns INI text into definitions, answers lookups on them and overwrites the passwords they hold.
 * Loading opens the path, checks and reads it through one descriptor, hands the text to the
 * parser, then wipes that text and stamps the path on each definition. The parser and the
 * Params-line reader share one rule for splitting a pair, but differ on repeated names. Every
 * definition keeps two lists in step, the parameters and a flag telling whether the file gave the
 * value, and the lookup of a value's origin relies on both having the same length.
 */
#include "definitions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string.h>  // explicit_bzero
#include <unordered_map>
#include <unordered_set>

#include "ascii_text.h"
#include "errors.h"

namespace dbaccess {

// Scans in stored order and returns a copy, which a later wipeSecrets() does not reach.
std::optional<std::string> TDbDefinition::find(std::string_view param) const {
    for (const auto& [n, v] : params_)
        if (sameText(n, param)) return v;
    return std::nullopt;
}

std::string TDbDefinition::value(std::string_view param, std::string_view fallback) const {
    auto v = find(param);
    return v ? *v : std::string(fallback);
}

// Replaces the first match in place, so its position in Params() stays. A new name is appended to
// both lists, since FileOf(index) reads fromFile_ at the parameter's index.
void TDbDefinition::set(std::string_view param, std::string value) {
    for (size_t i = 0; i < params_.size(); ++i)
        if (sameText(params_[i].first, param)) {
            params_[i].second = std::move(value);
            fromFile_[i] = false;
            return;
        }
    params_.emplace_back(std::string(param), std::move(value));
    fromFile_.push_back(false);
}

void wipeText(std::string& text) {
    // Must come before clear(), after which size() is 0 and nothing would be overwritten. Unlike a
    // plain memset, explicit_bzero is not optimised away as a dead store.
    explicit_bzero(text.data(), text.size());
    text.clear();
}

// Runs before the base string's destructor, while the buffer is still allocated.
Secret::~Secret() { explicit_bzero(data(), size()); }

// The entries stay with empty values, so has("Password") is still true afterwards.
void TDbDefinition::wipeSecrets() {
    for (auto& [n, v] : params_)
        if (sameText(n, "Password") || sameText(n, "NewPassword")) wipeText(v);
}

void TDbDefinitionFile::wipeSecrets() {
    for (TDbDefinition& def : defs_) def.wipeSecrets();
}

std::string_view TDbDefinition::FileOf(std::string_view param) const {
    for (size_t i = 0; i < params_.size(); ++i)
        if (sameText(params_[i].first, param)) return FileOf(i);
    return {};
}

namespace {

// A "Name=Value" line: the name is trimmed, the value is everything after the first "=",
// trimmed of surrounding white space. False for a line that is no such pair.
bool splitPair(std::string_view line, std::string& name, std::string& value) {
    // Splitting at the first "=" turns "Password=a=b" into the name "Password" and the value
    // "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view n = trimText(line.substr(0, eq));
    if (n.empty()) return false;
    name = std::string(n);
    value = std::string(trimText(line.substr(eq + 1)));
    return true;
}

[[noreturn]] void raiseCannotRead(const std::string& path, const std::string& reason) {
    raiseDbError(DbError::DefFileBad, {path, reason});
}

}  // namespace

TDbDefinitionFile TDbDefinitionFile::parse(std::string_view text) {
    TDbDefinitionFile file;
    // Names are looked up by their lower-case form, so the parse stays linear whatever the text holds.
    std::unordered_map<std::string, size_t> sections;
    // Indexed like file.defs_: both grow together when a section is new.
    std::vector<std::unordered_set<std::string>> paramsSeen;
    constexpr size_t kNone = size_t(-1);
    size_t current = kNone;
    // Drops a UTF-8 byte order mark; left in place, it would hide the "[" of a header on the first
    // line.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view raw = text.substr(0, nl);
        // A last line without a newline takes the rest of the text and leaves it empty, which ends
        // the loop.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        const std::string_view line = trimText(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            const std::string_view name = close == std::string_view::npos ? std::string_view() : trimText(line.substr(1, close - 1));
            // A broken section header starts no section; its lines belong to none.
            current = kNone;
            if (name.empty() || !trimText(line.substr(close + 1)).empty()) continue;
            // The index offered is the one the next definition will get. For [A], [B], [a] the
            // third header finds the existing entry, and current goes back to 0.
            const auto [it, added] = sections.try_emplace(lowerText(name), file.defs_.size());
            if (added) {
                file.defs_.emplace_back(std::string(name));
                paramsSeen.emplace_back();
            }
            current = it->second;
            continue;
        }
        std::string name, value;
        // The first value of a parameter holds; a repeated one is ignored.
        if (current != kNone && splitPair(line, name, value) && paramsSeen[current].insert(lowerText(name)).second) {
            TDbDefinition& def = file.defs_[current];
            def.params_.emplace_back(std::move(name), std::move(value));
            def.fromFile_.push_back(true);
        }
    }
    return file;
}

TDbDefinitionFile TDbDefinitionFile::load(const std::string& path) {
    // Not blocking, so that a FIFO without a writer cannot stall the open; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Only a path that is not there counts as missing; other failures, such as denied
        // permission, raise.
        if (errno == ENOENT || errno == ENOTDIR) {
            TDbDefinitionFile missing;
            missing.content_ = Content::Missing;
            return missing;
        }
        raiseCannotRead(path, std::strerror(errno));
    }
    // Closes the descriptor on every way out below, including the raising ones.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) raiseCannotRead(path, std::strerror(errno));
    // Opening a directory for reading succeeds, so it has to be refused here.
    if (S_ISDIR(st.st_mode)) raiseCannotRead(path, std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) raiseCannotRead(path, "It is not a regular file");
    const std::string tooLarge = "It is larger than " + std::to_string(kMaxFileSize >> 20) + " MiB";
    if (uint64_t(st.st_size) > kMaxFileSize) raiseCannotRead(path, tooLarge);

    std::string text;
    // With the room reserved, append does not reallocate unless the file grew, so no freed copy
    // escapes wipeText below.
    text.reserve(size_t(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) raiseCannotRead(path, std::strerror(errno));
        if (n == 0) break;
        // The file may have grown since fstat.
        if (text.size() + size_t(n) > kMaxFileSize) raiseCannotRead(path, tooLarge);
        text.append(buffer, size_t(n));
    }
    TDbDefinitionFile file = parse(text);
    // Looked for before wipeText, which empties the text.
    const bool binary = text.find('\0') != std::string::npos;
    wipeText(text);
    for (TDbDefinition& def : file.defs_) def.file_ = path;
    file.content_ = binary ? Content::Binary : Content::Text;
    file.mode_ = unsigned(st.st_mode & 07777);
    return file;
}

// The pointer refers into defs_, so it is valid only while this object lives unchanged. Null when
// no section matches.
const TDbDefinition* TDbDefinitionFile::find(std::string_view name) const {
    for (const auto& d : defs_)
        if (sameText(d.Name(), name)) return &d;
    return nullptr;
}

// Goes through set(), so here the last of repeated names holds, where parse() keeps the first.
// Comment lines get no special treatment: "#a=b" becomes a parameter named "#a".
TDbDefinition parseParamLines(const std::vector<std::string>& lines, std::string name) {
    TDbDefinition def(std::move(name));
    for (const auto& l : lines) {
        std::string n, v;
        if (splitPair(l, n, v)) def.set(n, std::move(v));
    }
    return def;
}

}  // namespace dbaccess
