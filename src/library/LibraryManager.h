#pragma once

#include <QString>

#include "core/LibraryFiles.h"

// The music library. So far only the folders the main window hands it at start-up; the names
// the layers below it need are defined by the settings store (core/LibraryFiles.h) and carried
// here as the library's own.
class LibraryManager : public LibraryFiles
{
public:
    static LibraryManager* instance()
    {
        static LibraryManager manager;
        return &manager;
    }

    void setDbFolder(const QString& folder) { m_dbFolder = folder; }
    QString getDbFolder() const { return m_dbFolder; }

    // An empty path selects the default store folder when the library opens.
    void setTrackStorePath(const QString& path) { m_trackStorePath = path; }
    QString getTrackStorePath() const { return m_trackStorePath; }

    // Nothing is open yet, so there is nothing to close.
    void close() {}

private:
    LibraryManager() = default;

    QString m_dbFolder;
    QString m_trackStorePath;
};
