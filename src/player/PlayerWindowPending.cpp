// The player window's operations whose areas have not been built yet: each does nothing, or
// the least its callers rely on, until its area's own source file takes it over and this file
// gives it up. The window is complete without them: the library table, the session, the docks
// and the engine's calls work.

#include "player/PlayerWindow.h"

#include <QDragEnterEvent>
#include <QDropEvent>

#include "core/SettingsManager.h"

// ---- Drag and drop ----

void PlayerWindow::dragEnterEvent(QDragEnterEvent* event)
{
    QMainWindow::dragEnterEvent(event);
}

void PlayerWindow::dropEvent(QDropEvent* event)
{
    QMainWindow::dropEvent(event);
}

// ---- Show files ----

QString PlayerWindow::getAutosaveShowPath()
{
    return SettingsManager::instance()->getAutosaveShowPath(SettingsManager::FolderCreation::Create);
}

void PlayerWindow::loadShowFile(const QString&) {}

void PlayerWindow::loadAutosaveShow() {}

void PlayerWindow::saveAutosaveShow() {}

bool PlayerWindow::maybeSaveShow()
{
    // Nothing asks yet: the window's close saves the session without a question.
    return true;
}
