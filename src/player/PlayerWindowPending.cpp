// The player window's operations whose areas have not been built yet: each does nothing, or
// the least its callers rely on, until its area's own source file takes it over and this file
// gives it up. The window is complete without them: the library table, the session, the docks
// and the engine's calls work.

#include "player/PlayerWindow.h"

#include "core/SettingsManager.h"


// ---- Show files ----

QString PlayerWindow::getAutosaveShowPath()
{
    return SettingsManager::instance()->getAutosaveShowPath(SettingsManager::FolderCreation::Create);
}
