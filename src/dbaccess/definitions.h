// Definition files: INI text in which each section is one definition (a connection or a driver)
// and each Name=Value line one of its parameters. Section and parameter names are compared without
// regard to case; everything after the first "=" is the value, so a password may hold "=".
// Lines that are neither a section, a Name=Value pair, blank nor a comment (";" or "#") are ignored.
// A definition read from a file remembers the file, so that an error about one of its values can say
// where the value came from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dbaccess {

class TDbDefinition {
public:
    TDbDefinition() = default;
    explicit TDbDefinition(std::string name) : name_(std::move(name)) {}

    const std::string& Name() const { return name_; }
    // The first value of `param`, if the definition has it.
    std::optional<std::string> find(std::string_view param) const;
    std::string value(std::string_view param, std::string_view fallback = {}) const;
    bool has(std::string_view param) const { return find(param).has_value(); }
    // A value set here (over one read from a file, or new) no longer counts as the file's.
    void set(std::string_view param, std::string value);
    const std::vector<std::pair<std::string, std::string>>& Params() const { return params_; }
    // Overwrites the passwords' bytes in memory before they are let go.
    void wipeSecrets();

    // The file the definition was read from (empty when it was not read from one).
    const std::string& File() const { return file_; }
    // The file that gave the value of `param`, or of the parameter at `index` in Params(); empty
    // when the value came from elsewhere.
    std::string_view FileOf(std::string_view param) const;
    std::string_view FileOf(size_t index) const { return fromFile_[index] ? std::string_view(file_) : std::string_view(); }

private:
    friend class TDbDefinitionFile;
    std::string name_;
    std::string file_;
    std::vector<std::pair<std::string, std::string>> params_;
    std::vector<bool> fromFile_;  // beside params_: the value is the one the file gave
};

class TDbDefinitionFile {
public:
    // Parses INI text; a later section of the same name continues the first.
    static TDbDefinitionFile parse(std::string_view text);
    // Reads the file at `path`; a file that does not exist is a file without definitions. Raises
    // 255 for one that cannot be read: a directory or other non-regular file, no permission, or a
    // file larger than kMaxFileSize (no definition file comes near that size; a larger one is none).
    static TDbDefinitionFile load(const std::string& path);
    static constexpr size_t kMaxFileSize = 16u << 20;

    const TDbDefinition* find(std::string_view name) const;
    const std::vector<TDbDefinition>& Definitions() const { return defs_; }
    void wipeSecrets();

    // What load() found at the path: nothing, or a file, which counts as binary when it holds a NUL
    // byte (an INI file never does; a UTF-16 one does). Parsed text is `Text`.
    enum class Content { Missing, Text, Binary };
    Content FileContent() const { return content_; }
    // The permission bits of the file read (0 when none was).
    unsigned FileMode() const { return mode_; }

private:
    std::vector<TDbDefinition> defs_;
    Content content_ = Content::Text;
    unsigned mode_ = 0;
};

// A string that overwrites its bytes when it goes: for a password's working copy.
struct Secret : std::string {
    ~Secret();
};

// Overwrites `text`'s bytes, so that a secret does not linger in freed memory.
void wipeText(std::string& text);

// Parses a connection's Params lines ("Name=Value" each) into a definition.
TDbDefinition parseParamLines(const std::vector<std::string>& lines, std::string name = {});

}  // namespace dbaccess
