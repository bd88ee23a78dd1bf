#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "core/LastError.h"
#include "core/SettingsManager.h"

// Reads the streaming servers of VESK's configuration file (".veskrc" in the home folder, or
// any file the owner names) into server records. The server dialog owns one for its lifetime
// and calls it on the GUI thread; it only ever reads the file.
class VeskImporter : public QObject, public LastError
{
    Q_OBJECT

public:
    // The result of readVeskServerList; 4 is only the recorded code of a server skipped for
    // an unknown type, the read goes on and still returns Success.
    enum class ErrorCode : int {
        EmptyPath = 0,
        FileNotFound = 1,
        FileNotReadable = 2,
        NoServers = 3,
        UnknownServerType = 4,
        Success = 5,
        InvalidServer = 6,
    };

    VeskImporter();
    ~VeskImporter() override;

    // Fills serverList from configPath. EmptyPath to NoServers leave serverList as it was;
    // InvalidServer empties it, since a file with one unusable server imports nothing.
    ErrorCode readVeskServerList();
    // A listing of serverList at debug level, passwords masked.
    void printServers();

    // Set to the default file when it existed as a regular file at construction; the owner
    // may replace it.
    QString configPath;
    bool configFound = false;
    // The servers of the last read that found a server list line.
    QList<SettingsManager::ServerSettings> serverList;
    // The names of that list line that have no section of their own, in the list's order;
    // left out of serverList.
    QStringList namesWithoutSection;
};
