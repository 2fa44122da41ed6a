#pragma once

#include <QList>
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

    // One row of the window as the screen shows it, left to right, each pixel 0xffRRGGBB;
    // empty when the server could not give it (the window gone, or not all on the screen).
    QList<quint32> row(const Shown& window, int y) const;

private:
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection;
    xcb_window_t root = 0;
    xcb_atom_t pidAtom = 0;
};
