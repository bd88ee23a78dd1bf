/*
 * Builds the log folder's path from the state folder that the system's one shared layer reports.
 */
#include "StandardFolders.h"

#include <memory>

#include <QDir>

StandardFolders& StandardFolders::system()
{
    static const std::unique_ptr<StandardFolders> folders(createForSystem());
    return *folders;
}

QString StandardFolders::logFolder()
{
    const QString stateFolder = userStateFolder();
    // Checked before the join: an empty state folder would otherwise give "/RAVIX", at the file
    // system's root.
    if (stateFolder.isEmpty() || QDir::isRelativePath(stateFolder)) {
        setLastError(methodName(Q_FUNC_INFO) + ": The user's state folder is not known",
                     static_cast<int>(ErrorCode::NotAvailable), LogLevel::Warning);
        return QString();
    }
    return QDir::cleanPath(stateFolder + QStringLiteral("/RAVIX"));
}
