// window_bench's own link to the private X server: finds a top-level window by its title, reads
// its pixels as they are on the screen, and sends real (XTEST) keys and clicks to it. Reading the
// screen is how the benchmark sees rows drawn without any hook in the programs it times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace bench {

class XDisplay {
public:
    explicit XDisplay(const std::string& display);  // ":N"
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // A mapped child of the root window titled exactly `title`.
    std::optional<uint32_t> findWindow(const std::string& title);
    std::string title(uint32_t window);
    // The pixels of a rectangle in the window's own coordinates; empty when it cannot be read.
    std::vector<uint32_t> grab(uint32_t window, int x, int y, int width, int height);

    void focus(uint32_t window);
    // Presses the keys in order, then releases them in reverse (e.g. Control_L, End).
    void keys(const std::vector<uint32_t>& keysyms);
    void click(uint32_t window, int x, int y);
    // Asks the window to close, as a window manager's close box does.
    void close(uint32_t window);

private:
    uint8_t keycodeOf(uint32_t keysym);
    xcb_connection_t* c_ = nullptr;
    uint32_t root_ = 0;
};

// Dark pixels, as text on a light background leaves them.
size_t darkPixels(const std::vector<uint32_t>& pixels);

}  // namespace bench
