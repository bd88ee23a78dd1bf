#include "player/PlayerWindow.h"

#include "core/SettingsManager.h"

QString PlayerWindow::getAutosaveShowPath()
{
    return SettingsManager::instance()->getAutosaveShowPath(SettingsManager::FolderCreation::Create);
}
