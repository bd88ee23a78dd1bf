#include "StandardFoldersXdg.h"

#include <QDir>
#include <QtGlobal>

StandardFolders* StandardFolders::createForSystem()
{
    return new StandardFoldersXdg();
}

QString StandardFoldersXdg::userStateFolder() const
{
    // The base directory specification tells programs to ignore a relative value.
    const QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    if (!stateHome.isEmpty() && QDir::isAbsolutePath(stateHome)) {
        return stateHome;
    }
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty() || QDir::isRelativePath(home)) {
        return QString();
    }
    return home + QStringLiteral("/.local/state");
}
