#pragma once

#include <QDir>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// The music library's names that the layers below it need: where the track store lives by
// default and what its database file is called. The functions are inline so that the
// settings store at the bottom layer can use them without linking the library.
class LibraryManager
{
public:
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
