#include "StandardFoldersXdg.h"

#include <QDir>
#include <QtGlobal>

StandardFolders* StandardFolders::createForSystem()
{
    return new StandardFoldersXdg();
}

QString StandardFoldersXdg::userStateFolder() const
{
    // XDG base directories must be absolute; a relative value is to be ignored.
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
