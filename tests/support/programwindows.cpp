/*
 * Asks the X server which windows a process has on screen and what their pixels are, over a
 * connection separate from Qt's. The constructor looks up the root window and the process id atom,
 * which the later queries build on, so usable() should be checked first. viewableOf() yields the
 * windows that showsPicture() and row() then read. Each query waits for its reply, and a missing
 * reply counts as nothing there, since a window can vanish between two requests.
 */
#include "programwindows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// xcb allocates replies with malloc and leaves them to the caller to free. A null reply is fine
// here, as unique_ptr then skips the deleter.
template<typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

}

ProgramWindows::ProgramWindows()
    : connection(xcb_connect(nullptr, nullptr), xcb_disconnect)
{
    // xcb_connect returns an object even on failure, and it still has to be disconnected, which
    // the deleter does. The root stays 0, so usable() is false.
    if (xcb_connection_has_error(connection.get()))
        return;
    // Takes the first screen of the display.
    root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
    const char name[] = "_NET_WM_PID";
    // The 0 asks the server to create the atom if no client has used the name yet.
    Owned<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection.get(), xcb_intern_atom(connection.get(), 0, std::strlen(name), name), nullptr), std::free);
    if (atom)
        pidAtom = atom->atom;
}

std::vector<ProgramWindows::Shown> ProgramWindows::viewableOf(qint64 pid) const
{
    std::vector<Shown> shown;
    xcb_connection_t* c = connection.get();
    Owned<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), std::free);
    if (!tree)
        return shown;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // Only direct children of the root are looked at; windows nested deeper are not searched.
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        Owned<xcb_get_property_reply_t> owner(
            xcb_get_property_reply(c, xcb_get_property(c, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr), std::free);
        // The process id is a single 32-bit value, so exactly 4 bytes are expected. A window
        // without the property reports a length of 0 and is skipped before the value is read.
        if (!owner || xcb_get_property_value_length(owner.get()) != 4
            || *static_cast<const quint32*>(xcb_get_property_value(owner.get())) != quint32(pid))
            continue;
        Owned<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr), std::free);
        Owned<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr), std::free);
        // Viewable means that the window and all its ancestors are mapped; it may still be covered
        // by another.
        if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            shown.push_back({ children[i], geometry->width, geometry->height });
    }
    return shown;
}

bool ProgramWindows::showsPicture(const Shown& window) const
{
    xcb_connection_t* c = connection.get();
    // The sample is a 64 x 64 square about the centre: in a 1920 x 1080 window it starts at 928,
    // 508.
    const int side = 64;
    Owned<xcb_get_image_reply_t> image(
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window.id, std::int16_t((window.width - side) / 2),
                                             std::int16_t((window.height - side) / 2), side, side, ~0u), nullptr),
        std::free);
    if (!image)
        return false;
    const uint8_t* bytes = xcb_get_image_data(image.get());
    const int length = xcb_get_image_data_length(image.get());
    // A single byte above 24 is enough. Near-black up to that value still counts as black.
    return std::any_of(bytes, bytes + length, [](uint8_t value) { return value > 24; });
}

QList<quint32> ProgramWindows::row(const Shown& window, int y) const
{
    xcb_connection_t* c = connection.get();
    Owned<xcb_get_image_reply_t> image(
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window.id, 0, std::int16_t(y),
                                             std::uint16_t(window.width), 1, ~0u), nullptr),
        std::free);
    // A 24-bit screen gives four bytes a pixel, blue first.
    if (!image || xcb_get_image_data_length(image.get()) != 4 * window.width)
        return {};
    const uint8_t* bytes = xcb_get_image_data(image.get());
    QList<quint32> pixels;
    pixels.reserve(window.width);
    // The fourth byte of each pixel is ignored and alpha is set to full: bytes 10, 20, 30 in hex
    // become 0xff302010.
    for (int x = 0; x < window.width; ++x)
        pixels.append(0xff000000u | quint32(bytes[4 * x + 2]) << 16 | quint32(bytes[4 * x + 1]) << 8 | bytes[4 * x]);
    return pixels;
}
