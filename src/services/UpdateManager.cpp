/*
 * Appends each requested check's manual flag to a list; repeated requests are kept.
 */
#include "services/UpdateManager.h"

#include <QtDebug>

UpdateManager::UpdateManager()
{
    qDebug() << "New UpdateManager";
}

UpdateManager::~UpdateManager() = default;

void UpdateManager::checkForUpdates(bool manual)
{
    m_requestedChecks.append(manual);
}
