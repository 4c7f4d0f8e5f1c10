// Reads and drives a program started by a ProgramRunner through its accessibility tree, as a screen
// reader does: its windows by title, a message box's text and buttons, a table's column titles and
// rows, and a button pressed by its accessible name, with a real click where it shows on screen.
//
// The tree comes from the runner's private AT-SPI bus: atspi_tree.py (Debian's python3 with
// python3-gi) prints the program's tree as JSON and this class parses it. Free of Qt like the runner;
// it reads whatever the program's toolkit puts on the bus. Every call that waits takes a bound and
// gives up early once the program has ended.
#pragma once

#include "program_runner.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One object of the tree as AT-SPI shows it.
struct AccessibleNode {
    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    std::string id;   // the object's path on the bus; stays the same while the object lives
    std::string role; // AT-SPI's role, named as at-spi2-core 2.46 does: "application", "alert", "push-button", "label"...
    std::string name;
    std::string description;
    std::string text;                // the contents of an object with AT-SPI's Text interface
    std::vector<std::string> states; // AT-SPI's state nicks: "showing", "active", "focused", "selected"...
    std::vector<std::string> actions;
    std::optional<Rect> extents; // in screen pixels
    int tableRows = 0;           // of a table
    int tableColumns = 0;
    std::vector<AccessibleNode> children;

    bool has(const std::string& state) const;
    // Depth first, this node first.
    const AccessibleNode* find(const std::function<bool(const AccessibleNode&)>& match) const;
    std::vector<const AccessibleNode*> findAll(const std::function<bool(const AccessibleNode&)>& match) const;
};

class AccessibilityReader {
public:
    using Duration = ProgramRunner::Duration;

    struct MessageBox {
        std::string text; // the box's shown labels, one a line
        std::vector<std::string> buttons;
    };
    struct Table {
        std::vector<std::string> columns;
        std::vector<std::vector<std::string>> rows; // every row the table exposes, on screen or scrolled away
        std::optional<std::size_t> currentRow;      // the row of the focused cell
    };
    enum class Press {
        Click, // the left button at the centre of the button's extents; its action if they are off screen
        Action, // AT-SPI's "Press" action
    };

    explicit AccessibilityReader(ProgramRunner& runner);

    // The program's application object now, whose children are its top-level windows; nullopt before
    // the program is started or while it is not (or no longer) on the bus. Throws std::runtime_error
    // when the tree cannot be read (with the tool's messages).
    std::optional<AccessibleNode> tree();

    // The showing top-level window named `title` (a window's accessible name is its title).
    std::optional<AccessibleNode> waitForWindow(const std::string& title,
                                                Duration timeout = std::chrono::seconds(30));
    // The caption of the showing main window: the first top-level that is neither an alert nor a dialog.
    std::optional<std::string> mainWindowCaption(Duration timeout = std::chrono::seconds(30));
    // The showing message box (an alert or dialog) titled `title`.
    std::optional<MessageBox> waitForMessageBox(const std::string& title,
                                                Duration timeout = std::chrono::seconds(30));
    // The showing table named `name`.
    std::optional<Table> waitForTable(const std::string& name, Duration timeout = std::chrono::seconds(30));
    // Presses the showing, enabled push button named `name`, in the active window first. False when no
    // such button showed within `timeout` or its action was refused.
    bool press(const std::string& name, Duration timeout = std::chrono::seconds(30), Press how = Press::Click);

private:
    template <class T>
    std::optional<T> waitFor(Duration timeout, const std::function<std::optional<T>(const AccessibleNode&)>& read);

    ProgramRunner& runner_;
};
