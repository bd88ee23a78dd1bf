#pragma once

#include "WindowList.h"

// The window list of an X11 display, read through the window manager's EWMH hints on an X
// connection of its own (Qt itself may run offscreen or on another display). Opened for each
// look, so a display that went away or came back is simply asked again. Without an X display
// (DISPLAY unset, a Wayland session without Xwayland) it reports NotAvailable.
class WindowListX11 : public WindowList
{
public:
    WindowListX11() = default;

    // X11 has no permission for reading window titles: always true.
    bool isTitleAccessGranted() const override;
    // Nothing to ask for.
    void requestTitleAccess() override;
    // The kernel's short name of the process (/proc/<pid>/comm).
    QString processName(int pid) const override;

protected:
    ErrorCode readWindows(QList<DesktopWindow>* result) override;
};
