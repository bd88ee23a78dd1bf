#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QString>
#include <QtGlobal>

// One top-level window of the desktop as the window system describes it.
struct DesktopWindow {
    quint64 id = 0;
    // As the window carries it, not trimmed.
    QString title;
    // The name the window gives for its program (X11: the class part of WM_CLASS); may be empty.
    QString className;
    // 0 when the window names no process.
    int pid = 0;
};

// The desktop's list of application windows, for the song source that reads another program's
// window title and for the settings dialog's choice of that program. One implementation per
// window system; a fresh layer may be made for each look, it keeps nothing between them.
// GUI thread.
class WindowList
{
public:
    enum class ErrorCode : int {
        NoError = 0,
        // This display server gives no window list (no X display, a Wayland session).
        NotAvailable = 1,
    };

    virtual ~WindowList() = default;

    // The layer for the window system the program was built for.
    static std::unique_ptr<WindowList> create();
    // A test puts a layer of its own in place of the system's; an empty function restores it.
    using Factory = std::function<std::unique_ptr<WindowList>()>;
    static void replaceFactory(Factory factory);

    // The ordinary application windows (no dialogs, tool, menu or splash windows), front to back.
    // When the system has no window list the result is empty; that is said once per process in
    // the log, since a poll asks every second.
    QList<DesktopWindow> windows();

    // Whether this process may read other programs' window titles, and asking for it.
    virtual bool isTitleAccessGranted() const = 0;
    virtual void requestTitleAccess() = 0;

    // The short name of a running process; empty when it is unknown.
    virtual QString processName(int pid) const = 0;

protected:
    WindowList() = default;
    // The replacement of create(), when a test set one.
    static const Factory& replacedFactory();

    virtual ErrorCode readWindows(QList<DesktopWindow>* result) = 0;
};
