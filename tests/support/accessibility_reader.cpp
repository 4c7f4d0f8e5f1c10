// AccessibilityReader: each call reads the whole tree afresh (a few hundred objects take well under a
// second), so nothing read earlier can be stale; waits poll that read against a deadline.
#include "accessibility_reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The pause between two reads; each read runs the tool, so polls come further apart than this.
constexpr auto pollStep = 50ms;
// Bounds one run of the tool, apart from the caller's timeout, which waitFor compares only between
// reads.
constexpr auto toolTimeout = 10s;
// Debian's interpreter by its path: python3-gi belongs to it, and a python3 earlier on PATH (a
// virtual environment, pyenv) may lack it.
constexpr auto python = "/usr/bin/python3";

// Builds a node and, by recursion, everything below it. A key that is absent gives the default; a
// value that cannot be converted makes value() throw.
AccessibleNode parseNode(const nlohmann::json& j)
{
    AccessibleNode n;
    n.id = j.value("id", "");
    n.role = j.value("role", "");
    n.name = j.value("name", "");
    n.description = j.value("description", "");
    n.text = j.value("text", "");
    n.states = j.value("states", std::vector<std::string>{});
    n.actions = j.value("actions", std::vector<std::string>{});
    // Extents stay empty unless all four numbers are there; press then uses the button's action.
    if (const auto e = j.find("extents"); e != j.end() && e->size() == 4)
        n.extents = AccessibleNode::Rect{(*e)[0], (*e)[1], (*e)[2], (*e)[3]};
    n.tableRows = j.value("tableRows", 0);
    n.tableColumns = j.value("tableColumns", 0);
    for (const auto& child : j.value("children", nlohmann::json::array()))
        n.children.push_back(parseNode(child));
    return n;
}

bool isBox(const AccessibleNode& n) { return n.role == "alert" || n.role == "dialog"; }

// The showing top-level windows, the active one first.
std::vector<const AccessibleNode*> showingWindows(const AccessibleNode& app)
{
    // The pointers lead into app.children, so they hold only while app lives unchanged.
    std::vector<const AccessibleNode*> windows;
    for (const auto& w : app.children)
        if (w.has("showing"))
            windows.push_back(&w);
    // Stable, so the others keep the tree's order: A, B (active), C becomes B, A, C.
    std::stable_partition(windows.begin(), windows.end(), [](const AccessibleNode* w) { return w->has("active"); });
    return windows;
}

const AccessibleNode* showingWindow(const AccessibleNode& app, const std::string& title)
{
    // Of two windows with the same title the active one wins, as it comes first.
    for (const auto* w : showingWindows(app))
        if (w->name == title)
            return w;
    return nullptr;
}

} // namespace

bool AccessibleNode::has(const std::string& state) const
{
    return std::find(states.begin(), states.end(), state) != states.end();
}

// The result points into this tree and is valid no longer than it.
const AccessibleNode* AccessibleNode::find(const std::function<bool(const AccessibleNode&)>& match) const
{
    if (match(*this))
        return this;
    for (const auto& child : children)
        if (const auto* found = child.find(match))
            return found;
    return nullptr;
}

std::vector<const AccessibleNode*>
AccessibleNode::findAll(const std::function<bool(const AccessibleNode&)>& match) const
{
    // Unlike find, this goes on below and beside a match, so nested matches are all listed, a
    // parent before its children.
    std::vector<const AccessibleNode*> found;
    if (match(*this))
        found.push_back(this);
    for (const auto& child : children) {
        auto more = child.findAll(match);
        found.insert(found.end(), more.begin(), more.end());
    }
    return found;
}

AccessibilityReader::AccessibilityReader(ProgramRunner& runner) : runner_(runner) {}

std::optional<AccessibleNode> AccessibilityReader::tree()
{
    if (runner_.pid() <= 0)
        return std::nullopt;
    const auto result =
        runner_.runTool({python, EC_ATSPI_TREE_SCRIPT, "tree", std::to_string(runner_.pid())}, toolTimeout);
    // A failed run throws instead of giving nullopt, so it ends a wait at once rather than being
    // polled until the deadline.
    if (result.code != 0)
        throw std::runtime_error("atspi_tree.py tree failed (exit " + std::to_string(result.code) + "); tool log:\n" +
                                 runner_.toolLog());
    // The false turns off the parser's exceptions: bad output comes back as a discarded value, and
    // the error below can quote it.
    const auto json = nlohmann::json::parse(result.out, nullptr, false);
    if (json.is_discarded())
        throw std::runtime_error("atspi_tree.py printed no JSON:\n" + result.out);
    // A null means there is no application object now; a wait takes that as "not yet" and reads
    // again.
    if (json.is_null())
        return std::nullopt;
    return parseNode(json);
}

// Reads the tree until `read` gives a value. Each tree dies at the end of its round, so `read`
// must return copies, not pointers into it.
template <class T>
std::optional<T> AccessibilityReader::waitFor(Duration timeout,
                                              const std::function<std::optional<T>(const AccessibleNode&)>& read)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Asked before the read, so that a program found to have ended still gets one last read
        // before the wait gives up.
        const bool running = runner_.pid() > 0 && !runner_.waitForExit(Duration(0));
        if (const auto app = tree())
            if (auto value = read(*app))
                return value;
        // The deadline is checked after the read, so a timeout of 0 still looks once.
        if (!running || Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(pollStep);
    }
}

std::optional<AccessibleNode> AccessibilityReader::waitForWindow(const std::string& title, Duration timeout)
{
    return waitFor<AccessibleNode>(timeout, [&](const AccessibleNode& app) -> std::optional<AccessibleNode> {
        if (const auto* w = showingWindow(app, title))
            return *w;
        return std::nullopt;
    });
}

std::optional<std::string> AccessibilityReader::mainWindowCaption(Duration timeout)
{
    return waitFor<std::string>(timeout, [](const AccessibleNode& app) -> std::optional<std::string> {
        // Goes in the tree's order, not active first, so focus moving between windows does not
        // change the answer.
        for (const auto& w : app.children)
            if (w.has("showing") && !isBox(w))
                return w.name;
        return std::nullopt;
    });
}

std::optional<AccessibilityReader::MessageBox> AccessibilityReader::waitForMessageBox(const std::string& title,
                                                                                    Duration timeout)
{
    return waitFor<MessageBox>(timeout, [&](const AccessibleNode& app) -> std::optional<MessageBox> {
        const auto* box = showingWindow(app, title);
        // A window of that title with another role counts as not shown yet, and the wait goes on.
        if (!box || !isBox(*box))
            return std::nullopt;
        MessageBox result;
        // A label's name is its text; hidden ones (an unused icon or detail label) are no part of it.
        for (const auto* label :
             box->findAll([](const AccessibleNode& n) { return n.role == "label" && n.has("showing"); })) {
            const std::string& text = label->text.empty() ? label->name : label->text;
            if (text.empty())
                continue;
            // The line break goes only between labels: "A" and "B" give two lines with no line end
            // after "B".
            if (!result.text.empty())
                result.text += '\n';
            result.text += text;
        }
        for (const auto* button :
             box->findAll([](const AccessibleNode& n) { return n.role == "push-button" && n.has("showing"); }))
            result.buttons.push_back(button->name);
        return result;
    });
}

std::optional<AccessibilityReader::Table> AccessibilityReader::waitForTable(const std::string& name, Duration timeout)
{
    return waitFor<Table>(timeout, [&](const AccessibleNode& app) -> std::optional<Table> {
        const AccessibleNode* table = nullptr;
        for (const auto* w : showingWindows(app))
            if ((table = w->find([&](const AccessibleNode& n) {
                     return n.role == "table" && n.name == name && n.has("showing");
                 })))
                break;
        if (!table)
            return std::nullopt;
        Table result;
        // Only direct children are sorted here; those of other roles are dropped, so they cannot
        // shift the cell count below.
        std::vector<const AccessibleNode*> cells;
        for (const auto& child : table->children) {
            if (child.role == "table-column-header")
                result.columns.push_back(child.name);
            else if (child.role == "table-cell")
                cells.push_back(&child);
        }
        // Cells come row by row, each row as wide as the table.
        const std::size_t width = table->tableColumns > 0 ? static_cast<std::size_t>(table->tableColumns)
                                                          : result.columns.size();
        // With neither a column count nor headers the cells cannot be split into rows, and the
        // divisions below would divide by zero.
        if (width == 0)
            return result;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // With width 3, cells 0 to 2 form row 0 and cell 3 opens row 1; a focused cell 4 gives
            // currentRow 4 / 3 = 1.
            if (i % width == 0)
                result.rows.emplace_back();
            result.rows.back().push_back(cells[i]->name);
            if (cells[i]->has("focused"))
                result.currentRow = i / width;
        }
        return result;
    });
}

bool AccessibilityReader::press(const std::string& name, Duration timeout, Press how)
{
    const auto pressable = [&](const AccessibleNode& n) {
        return n.role == "push-button" && n.name == name && n.has("showing") && n.has("enabled");
    };
    // Copies the button out, because its id and extents are needed after the tree it came from is
    // gone.
    const auto button = waitFor<AccessibleNode>(timeout, [&](const AccessibleNode& app) {
        for (const auto* w : showingWindows(app))
            if (const auto* b = w->find(pressable))
                return std::optional<AccessibleNode>(*b);
        return std::optional<AccessibleNode>();
    });
    if (!button)
        return false;
    if (how == Press::Click && button->extents) {
        // Without a window manager the extents are where Qt put the window; a click outside the screen
        // would land nowhere, so such a button is pressed by its action instead.
        const auto& e = *button->extents;
        const int x = e.x + e.width / 2;
        const int y = e.y + e.height / 2;
        const auto screen = runner_.screenSize();
        // Pixels run from 0 to width - 1, so x equal to the width is already outside. An empty
        // rectangle has nothing to hit and goes to the action too.
        if (e.width > 0 && e.height > 0 && x >= 0 && y >= 0 && x < screen.width && y < screen.height) {
            // True here says that the click was sent, not that the button reacted to it.
            runner_.clickOnScreen(x, y);
            return true;
        }
    }
    const auto result =
        runner_.runTool({python, EC_ATSPI_TREE_SCRIPT, "do", std::to_string(runner_.pid()), button->id, "Press"},
                        toolTimeout);
    // The exit code alone is not enough: the tool must also print exactly "true" and a line end.
    return result.code == 0 && result.out == "true\n";
}
