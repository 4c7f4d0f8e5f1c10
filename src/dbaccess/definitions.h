// Definition files: INI text in which each section is one definition (a connection or a driver)
// and each Name=Value line one of its parameters. Section and parameter names are compared without
// regard to case; everything after the first "=" is the value, so a password may hold "=".
// Lines that are neither a section, a Name=Value pair, blank nor a comment (";" or "#") are ignored.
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
    void set(std::string_view param, std::string value);
    const std::vector<std::pair<std::string, std::string>>& Params() const { return params_; }

private:
    std::string name_;
    std::vector<std::pair<std::string, std::string>> params_;
};

class TDbDefinitionFile {
public:
    // Parses INI text; a later section of the same name continues the first.
    static TDbDefinitionFile parse(std::string_view text);
    // Reads the file at `path`; a file that does not exist is a file without definitions.
    static TDbDefinitionFile load(const std::string& path);

    const TDbDefinition* find(std::string_view name) const;
    const std::vector<TDbDefinition>& Definitions() const { return defs_; }

private:
    std::vector<TDbDefinition> defs_;
};

// Parses a connection's Params lines ("Name=Value" each) into a definition.
TDbDefinition parseParamLines(const std::vector<std::string>& lines, std::string name = {});

}  // namespace dbaccess
