/*
 * Turns the platform's window list into trimmed, distinct titles with the name of the application
 * behind each. enumerateWindows and resolveAppName get that name from one shared helper, so both
 * follow the same rule. Each public call that needs the window list creates its own, so nothing is
 * carried over between calls.
 */
#include "metadata/WindowTitleEnumerator.h"

#include <memory>

#include <QDebug>
#include <QSet>

#include "platform/WindowList.h"

namespace {

bool isPlaceholderTitle(const QString& title)
{
    // Only the whole title counts: "Window 2" is kept.
    return title == QLatin1String("Window") || title == QLatin1String("window");
}

QString resolveAppNameWith(const WindowList& windowList, int pid, const QString& ownerName)
{
    // Trimmed before the test, so an owner name of blanks alone also falls back to the process
    // name.
    const QString owner = ownerName.trimmed();
    if (!owner.isEmpty()) {
        return owner;
    }
    return windowList.processName(pid).trimmed();
}

} // namespace

WindowTitleEnumerator::WindowTitleEnumerator(QObject* parent)
    : QObject(parent)
{
}

bool WindowTitleEnumerator::isAccessibilityPermissionGranted()
{
    const bool isGranted = WindowList::create()->isTitleAccessGranted();
    qDebug() << "Accessibility permission granted" << int(isGranted);
    return isGranted;
}

void WindowTitleEnumerator::requestAccessibilityPermission()
{
    WindowList::create()->requestTitleAccess();
}

QList<WindowInfo> WindowTitleEnumerator::enumerateWindows()
{
    // Kept for the whole loop, since the name lookup for each window asks the same object.
    const std::unique_ptr<WindowList> windowList = WindowList::create();
    QList<WindowInfo> result;
    QSet<QString> seen;
    for (const DesktopWindow& window : windowList->windows()) {
        // Every X11 window carries its own title, so each entry takes its own window's title;
        // an untitled window has nothing to offer.
        const QString title = window.title.trimmed();
        // Resolved before the filter, which needs it: a window titled "Player" owned by "Player"
        // is dropped, while "Song - Player" stays.
        const QString appName = resolveAppNameWith(*windowList, window.pid, window.className);
        if (title.isEmpty() || isPlaceholderTitle(title) || title == appName) {
            continue;
        }
        // The application is part of the key, so the same title in two applications gives two
        // entries; within one application the first window supplies the id and pid.
        const QString key = appName + QLatin1Char('|') + title;
        if (seen.contains(key)) {
            continue;
        }
        seen.insert(key);
        result.append({window.id, title, appName, window.pid});
    }
    return result;
}

QStringList getAccessibilityWindowTitles(int pid)
{
    QStringList titles;
    for (const DesktopWindow& window : WindowList::create()->windows()) {
        const QString title = window.title.trimmed();
        // Unlike enumerateWindows, this keeps a title that equals the application's name.
        if (window.pid == pid && !title.isEmpty() && !isPlaceholderTitle(title) && !titles.contains(title)) {
            titles.append(title);
        }
    }
    return titles;
}

QString resolveAppName(int pid, const QString& ownerName)
{
    return resolveAppNameWith(*WindowList::create(), pid, ownerName);
}
