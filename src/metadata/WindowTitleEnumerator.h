#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// One window of another application with the title it shows.
struct WindowInfo {
    quint64 windowId = 0;
    // Trimmed; never empty, "Window" or "window".
    QString title;
    // Trimmed name of the owning application.
    QString appName;
    // 0 when the window names no process.
    int pid = 0;
};

// The titled application windows of the desktop, front to back, for the window-title song
// source and the settings dialog's choice of application. Keeps no state: make one for each
// look. GUI thread.
class WindowTitleEnumerator : public QObject
{
    Q_OBJECT

public:
    explicit WindowTitleEnumerator(QObject* parent = nullptr);

    // Whether other programs' window titles may be read; logs the answer at Debug.
    bool isAccessibilityPermissionGranted();
    // Asks the system for that permission where it has one.
    void requestAccessibilityPermission();
    // One entry per application and title: dialogs, tool and splash windows, windows titled
    // "Window" and windows titled with their application's own name are left out.
    QList<WindowInfo> enumerateWindows();
};

// The distinct titles of the ordinary windows of one process, trimmed, without empty ones and
// "Window"; their order is not defined.
QStringList getAccessibilityWindowTitles(int pid);
// The application's name: the window system's owner name when it has one, else the process's
// own name; trimmed, empty when neither is known.
QString resolveAppName(int pid, const QString& ownerName);
