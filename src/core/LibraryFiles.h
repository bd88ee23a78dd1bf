#pragma once

#include <QDir>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// The music library's names that the settings store needs: where the track store lives by
// default and what its database file is called. They live with the settings store, the
// lowest layer that names them; the library carries them as its own (LibraryManager::...).
struct LibraryFiles {
    // Inside the folder handed to the library as its database folder.
    static constexpr char kDatabaseFileName[] = "ravix_library.db";

    // The first Music location (the home folder when there is none) and "/RAVIX Library".
    static QString getDefaultTrackStorePath()
    {
        const QStringList musicFolders = QStandardPaths::standardLocations(QStandardPaths::MusicLocation);
        const QString base = musicFolders.isEmpty() ? QDir::homePath() : musicFolders.first();
        return base + QStringLiteral("/RAVIX Library");
    }
};
