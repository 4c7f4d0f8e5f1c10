/*
 * Acts as the user of an X display through XCB: finds a top-level window by its title, reads its
 * pixels, and sends it clicks, keys and a close request. One connection lives as long as the
 * object and serves its methods. findWindow() gives the id the other calls take, with positions
 * counted from that window's corner; keys go to whatever has the focus, so focus() comes first.
 * Input and close requests are flushed without waiting for the program to react, so the caller
 * watches grab() or title() for the effect.
 */
#include "x_display.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace bench {

namespace {
// XCB hands over replies as malloc'd memory that the receiver must free. A failed request gives a
// null pointer, so callers test the reply before using it.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> reply(T* r) {
    return Reply<T>(r, &std::free);
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    // The 0 lets the server create the atom if the name is new to it.
    auto r = reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}
}  // namespace

XDisplay::XDisplay(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns a connection object even when connecting fails, so the null test alone
    // would miss the error.
    if (!c_ || xcb_connection_has_error(c_)) throw std::runtime_error("cannot connect to X display " + display);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
}

XDisplay::~XDisplay() {
    if (c_) xcb_disconnect(c_);
}

std::string XDisplay::title(uint32_t window) {
    static const xcb_atom_t netName = atom(c_, "_NET_WM_NAME");
    // WM_NAME is the fallback when the first property is missing or empty.
    for (xcb_atom_t property : {netName, xcb_atom_t(XCB_ATOM_WM_NAME)}) {
        // The length is in 4-byte units, so 256 reads up to 1024 bytes of title.
        auto r = reply(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
        if (r && xcb_get_property_value_length(r.get()) > 0)
            return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                               size_t(xcb_get_property_value_length(r.get())));
    }
    return "";
}

std::optional<uint32_t> XDisplay::findWindow(const std::string& wanted) {
    // Only direct children of the root are searched; a window that a window manager had put inside
    // a frame would not be found.
    auto tree = reply(xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        auto attrs = reply(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr));
        // A window destroyed since the listing has no attributes and is skipped. The title costs
        // further round trips, so it is asked for last.
        if (attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE && title(children[i]) == wanted) return children[i];
    }
    return std::nullopt;
}

std::vector<uint32_t> XDisplay::grab(uint32_t window, int x, int y, int width, int height) {
    auto r = reply(xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(x), int16_t(y), uint16_t(width),
                          uint16_t(height), ~0u),
        nullptr));
    // The server refuses the image when, for instance, the window is not viewable; the caller then
    // gets an empty vector, which has no dark pixels.
    if (!r) return {};
    const int bytes = xcb_get_image_data_length(r.get());
    // Counts on 32 bits a pixel, row after row: a 400 x 170 area gives 68000 values.
    std::vector<uint32_t> pixels(size_t(bytes) / 4);
    std::memcpy(pixels.data(), xcb_get_image_data(r.get()), pixels.size() * 4);
    return pixels;
}

void XDisplay::focus(uint32_t window) {
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    // A round trip, so the focus is set before anything that follows.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

uint8_t XDisplay::keycodeOf(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    const uint8_t first = setup->min_keycode;
    const int count = setup->max_keycode - first + 1;
    auto r = reply(xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, first, uint8_t(count)), nullptr));
    if (!r) throw std::runtime_error("cannot read the keyboard mapping");
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
    const int per = r->keysyms_per_keycode;
    // The table holds `per` keysyms for each keycode in turn. With first = 8 and per = 7, a match
    // at index 15 is k = 2, j = 1, so keycode 10. The column is not reported, so a keysym that
    // needs Shift must be sent with Shift by the caller.
    for (int k = 0; k < count; ++k)
        for (int j = 0; j < per; ++j)
            if (syms[k * per + j] == keysym) return uint8_t(first + k);
    throw std::runtime_error("no key for keysym " + std::to_string(keysym));
}

void XDisplay::keys(const std::vector<uint32_t>& keysyms) {
    std::vector<uint8_t> codes;
    // All keys are looked up before the first press, so an unknown keysym throws without leaving a
    // key held down.
    for (uint32_t s : keysyms) codes.push_back(keycodeOf(s));
    for (uint8_t k : codes) xcb_test_fake_input(c_, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // Released in reverse: for Control_L and End, End goes up while Control is still down, as on a
    // real keyboard.
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        xcb_test_fake_input(c_, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c_);
}

void XDisplay::click(uint32_t window, int x, int y) {
    // Fake motion takes root coordinates, so the point is translated from the window's own.
    auto at = reply(xcb_translate_coordinates_reply(
        c_, xcb_translate_coordinates(c_, window, root_, int16_t(x), int16_t(y)), nullptr));
    if (!at) throw std::runtime_error("cannot place the pointer");
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, at->dst_x, at->dst_y, 0);
    xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c_);
}

void XDisplay::close(uint32_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(c_, "WM_PROTOCOLS");
    // Asks the program to close its window itself, so its normal shutdown runs; the connection is
    // not cut.
    event.data.data32[0] = atom(c_, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c_);
}

size_t darkPixels(const std::vector<uint32_t>& pixels) {
    size_t n = 0;
    for (uint32_t p : pixels) {
        const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        // Dark means the channels average below 96, a sum under 288: (90, 90, 90) sums to 270 and
        // counts, (100, 100, 100) does not. The top byte is ignored.
        if (r + g + b < 3 * 96) ++n;
    }
    return n;
}

}  // namespace bench
