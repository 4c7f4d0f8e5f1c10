// Fuzz target of the definition-file reader. Any bytes are read without a crash, and what they are
// read as holds together: names trimmed, unique without regard to case and found by find(); values
// trimmed; written back out as INI the definitions read the same; a file read through load() is the
// text read by parse(), with every value owned by that file; and a connection's Params lines keep
// the last value of each name.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "definitions.h"
#include "oracle.h"

using namespace dbaccess;
using fuzz::require;

namespace {

bool isTrimmedName(std::string_view s) { return !s.empty() && fuzz::trimmed(s) == s && s.find('\n') == s.npos; }

std::string render(const TDbDefinitionFile& file) {
    std::string out;
    for (const TDbDefinition& d : file.Definitions()) {
        out += "[" + d.Name() + "]\n";
        for (const auto& [n, v] : d.Params()) out += n + "=" + v + "\n";
    }
    return out;
}

void checkStructure(const TDbDefinitionFile& file) {
    std::unordered_set<std::string> names;
    for (const TDbDefinition& d : file.Definitions()) {
        require(isTrimmedName(d.Name()) && d.Name().find(']') == std::string::npos, "a definition name is trimmed text without ']'");
        require(names.insert(fuzz::lowered(d.Name())).second, "definition names are unique without regard to case");
        require(file.find(d.Name()) == &d && file.find(fuzz::lowered(d.Name())) == &d, "find() finds a definition by its name in any case");
        std::unordered_set<std::string> params;
        for (const auto& [n, v] : d.Params()) {
            require(isTrimmedName(n) && n.find('=') == std::string::npos, "a parameter name is trimmed text without '='");
            require(n.front() != '[' && n.front() != ';' && n.front() != '#', "a section or comment line is no parameter");
            require(fuzz::trimmed(v) == v && v.find('\n') == std::string::npos, "a value is trimmed and one line");
            require(params.insert(fuzz::lowered(n)).second, "parameter names are unique without regard to case");
            require(d.find(fuzz::lowered(n)) == v, "find() gives the parameter's value in any case");
        }
    }
}

// The input as a file on a descriptor of its own, read back through load() by its /proc path.
const std::string& inputFile(std::string_view text) {
    static const int fd = memfd_create("definitions", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    require(fd >= 0 && ftruncate(fd, 0) == 0, "the input file can be made");
    require(pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size()), "the input file can be written");
    return path;
}

void checkParamLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty() && lines.size() < 256) {
        const size_t nl = text.find('\n');
        lines.emplace_back(text.substr(0, nl));
        text = nl == text.npos ? std::string_view() : text.substr(nl + 1);
    }
    std::map<std::string, std::string> last;
    for (const std::string& l : lines) {
        const size_t eq = l.find('=');
        if (eq == std::string::npos || fuzz::trimmed(std::string_view(l).substr(0, eq)).empty()) continue;
        last[fuzz::lowered(fuzz::trimmed(std::string_view(l).substr(0, eq)))] = fuzz::trimmed(std::string_view(l).substr(eq + 1));
    }
    const TDbDefinition def = parseParamLines(lines, "Params");
    require(def.Params().size() == last.size(), "Params lines give one parameter per name");
    for (const auto& [n, v] : last) {
        require(def.value(n) == v, "the last of a name's Params lines holds");
        require(def.FileOf(n).empty(), "a value from Params lines is owned by no file");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const TDbDefinitionFile file = TDbDefinitionFile::parse(text);
    checkStructure(file);
    const std::string written = render(file);
    require(render(TDbDefinitionFile::parse(written)) == written, "definitions written out as INI read the same");

    const std::string& path = inputFile(text);
    const TDbDefinitionFile loaded = TDbDefinitionFile::load(path);
    require(render(loaded) == written, "load() reads what parse() reads");
    for (const TDbDefinition& d : loaded.Definitions()) {
        require(d.File() == path, "a loaded definition names its file");
        for (size_t i = 0; i < d.Params().size(); ++i) require(d.FileOf(i) == path, "a loaded value is owned by its file");
        if (d.Params().empty()) continue;
        TDbDefinition changed = d;
        changed.set(d.Params().front().first, "set over the file's value");
        require(changed.FileOf(size_t(0)).empty(), "a value set over the file's is not the file's");
        for (size_t i = 1; i < changed.Params().size(); ++i) require(changed.FileOf(i) == path, "the other values stay the file's");
    }

    checkParamLines(text);
    return 0;
}
