/*
 * Brings the settings' library folder to one spelling and hands it to the library with the store
 * path.
 */
#include "library/LibraryLocation.h"

#include "core/SettingsManager.h"
#include "core/Util.h"
#include "library/LibraryManager.h"

namespace LibraryLocation {

QString databaseFolder(const SettingsManager& settings)
{
    QString folder = Util::toForwardSlashes(settings.getLibraryFolder());
    // setDbFolder compares folders as text, so "D:/lib/" after "D:/lib" would close an open
    // library.
    if (folder.endsWith(QLatin1Char('/'))) {
        folder.chop(1);
    }
    return folder;
}

void apply(LibraryManager* library, const SettingsManager& settings, const QString& trackStorePath)
{
    library->setDbFolder(databaseFolder(settings));
    library->setTrackStorePath(trackStorePath);
}

} // namespace LibraryLocation
