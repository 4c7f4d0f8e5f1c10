/*
 * Joins and splits the lines of a list and reports each change through changed(), once per call
 * and after the lines are in place, so a callback reads the new text.
 */
#include "string_list.h"

namespace dbaccess {

std::string TStrings::Text() const {
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (i) out += '\n';
        out += lines_[i];
    }
    return out;
}

void TStrings::setText(std::string_view text) {
    lines_.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines_.emplace_back(text.substr(start));
            break;
        }
        lines_.emplace_back(text.substr(start, end - start));
        // "\r\n" counts as one break, while "\n\n" gives an empty line between: "a\r\n\nb" becomes
        // "a", "" and "b".
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    changed();
}

void TStrings::Add(std::string line) {
    lines_.push_back(std::move(line));
    changed();
}

void TStrings::Clear() {
    lines_.clear();
    changed();
}

void TStrings::Assign(const std::vector<std::string>& lines) {
    lines_ = lines;
    changed();
}

}  // namespace dbaccess
