#pragma once

#include <QtGlobal>

#include <xcb/xcb.h>

#include <memory>
#include <vector>

// The top-level windows of one process on the X display, as the X server has them: a separate
// connection of its own, so what it sees is what the screen shows, not what Qt believes.
class ProgramWindows
{
public:
    struct Shown
    {
        xcb_window_t id = 0;
        int width = 0;
        int height = 0;
    };

    ProgramWindows();

    bool usable() const { return root != 0 && pidAtom != 0; }

    // The viewable top-level windows whose _NET_WM_PID is the process.
    std::vector<Shown> viewableOf(qint64 pid) const;

    // Whether the middle of the window shows anything but black on the screen.
    bool showsPicture(const Shown& window) const;

private:
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection;
    xcb_window_t root = 0;
    xcb_atom_t pidAtom = 0;
};
