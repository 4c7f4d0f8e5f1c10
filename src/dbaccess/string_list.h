// TStrings: a list of text lines with a change callback, as the SQL text of a query and the
// Params of a connection are held.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dbaccess {

class TStrings {
public:
    TStrings() = default;
    TStrings(std::initializer_list<std::string> lines) : lines_(lines) {}

    // Lines joined by "\n".
    std::string Text() const;
    // Splits at line breaks ("\r\n", "\n" or "\r"); a final line break adds no empty line.
    void setText(std::string_view text);
    void Add(std::string line);
    void Clear();
    void Assign(const std::vector<std::string>& lines);
    size_t Count() const { return lines_.size(); }
    const std::string& operator[](size_t i) const { return lines_[i]; }
    const std::vector<std::string>& Lines() const { return lines_; }

    // Called after every change, even one that leaves the same text.
    std::function<void()> OnChange;

private:
    void changed() {
        if (OnChange) OnChange();
    }
    std::vector<std::string> lines_;
};

}  // namespace dbaccess
