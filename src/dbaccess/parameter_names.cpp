/*
 * Checks setting names against a fixed table and proposes the entry that was probably meant, by
 * alias or by edit distance. The TLS lookup first returns empty for a name the table accepts, then
 * compares simplified spellings. The general lookup makes no such check: a name from the table
 * simply finds itself at distance 0. Nothing is kept between calls.
 */
#include "parameter_names.h"

#include <algorithm>
#include <array>
#include <vector>

#include "ascii_text.h"

namespace dbaccess {

namespace {

// The order matters: of two entries equally far from a name, the earlier is suggested.
constexpr std::array<std::string_view, 26> kKnown = {
    "ConnectionDef", "DriverID",      "Server",         "Port",        "Database",    "User_Name",    "Password",
    "CharacterSet",  "Compress",      "ResultMode",     "UseSSL",      "SSL_key",     "SSL_cert",     "SSL_ca",
    "SSL_capath",    "SSL_cipher",    "LoginTimeout",   "ReadTimeout", "WriteTimeout", "TinyIntFormat", "Pooled",
    "MonitorBy",     "NewPassword",   "MetaDefCatalog", "MetaCurCatalog", "Socket"};

// Names other programs use for the same thing.
struct Alias {
    std::string_view name, known;
};
constexpr Alias kAliases[] = {{"Host", "Server"},         {"HostName", "Server"},     {"Address", "Server"},
                              {"User", "User_Name"},      {"UserName", "User_Name"},  {"Uid", "User_Name"},
                              {"Login", "User_Name"},     {"Pwd", "Password"},        {"Pass", "Password"},
                              {"DB", "Database"},         {"Schema", "Database"},     {"Charset", "CharacterSet"},
                              {"Driver", "DriverID"},     {"Timeout", "LoginTimeout"}, {"SSL", "UseSSL"}};

// Edit distance ignoring ASCII case: the fewest insertions, deletions and replacements that turn a
// into b. One row of the table is kept and overwritten for each character of a.
size_t distance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, as the next column needs it as its diagonal.
            const size_t above = row[j];
            const bool same = asciiLower(a[i - 1]) == asciiLower(b[j - 1]);
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Lower case, without separators, TLS read as SSL: "Use_TLS" and "usessl" are the same slip.
std::string securityForm(std::string_view name) {
    std::string out;
    for (const char c : name)
        if (c != '_' && c != '-' && c != ' ') out += asciiLower(c);
    // Both words have three letters, so the search can go on at the same offset plus 3.
    for (size_t at = out.find("tls"); at != std::string::npos; at = out.find("tls", at + 3)) out.replace(at, 3, "ssl");
    return out;
}

}  // namespace

std::string meantSecurityParameter(std::string_view name) {
    name = trimText(name);
    if (isKnownConnectionParameter(name)) return {};
    const std::string form = securityForm(name);
    // Settled before the distances: "ssl" is two edits from "sslca" but three from "usessl", so it
    // would come out as SSL_ca.
    if (form == "ssl" || form == "usessl") return "UseSSL";
    // The nearest within two edits; any other name about TLS ("SSLMode") is taken for the switch.
    std::string_view best;
    size_t bestDistance = 3;
    for (std::string_view known : {"UseSSL", "SSL_ca", "SSL_capath", "SSL_cert", "SSL_key", "SSL_cipher"})
        if (const size_t d = distance(form, securityForm(known)); d < bestDistance) bestDistance = d, best = known;
    if (best.empty() && form.find("ssl") != std::string::npos) best = "UseSSL";
    return std::string(best);
}

bool isKnownConnectionParameter(std::string_view name) {
    name = trimText(name);
    if (name.find('.') != std::string_view::npos) return true;
    return std::any_of(kKnown.begin(), kKnown.end(), [&](std::string_view k) { return sameText(k, name); });
}

std::string nearestConnectionParameter(std::string_view name) {
    name = trimText(name);
    // Aliases go first because a distance can mislead: "Host" is two edits from "Port".
    for (const Alias& a : kAliases)
        if (sameText(a.name, name)) return std::string(a.known);
    std::string_view best;
    size_t bestDistance = 3;  // further than two edits is no longer a typo
    for (std::string_view k : kKnown) {
        const size_t d = distance(name, k);
        // An empty name gets no suggestion, since even the shortest entry is four edits away.
        if (d < bestDistance) bestDistance = d, best = k;
    }
    return std::string(best);
}

}  // namespace dbaccess
