#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include "core/LastError.h"

// Watches one file by polling it once a second (no operating-system notification), for the
// song-title file another program writes. Any change of its modification time, size or
// identity counts: a playout system often moves a prepared file over the old one, keeping
// that file's older time. Only a regular file is watched, since a named pipe or a device
// would block its reader. Lives on the thread that owns it, the GUI thread here; the owner
// reports its failures in its own words.
class FileWatcher : public QObject, public LastError
{
    Q_OBJECT

public:
    enum class ErrorCode : int {
        NoError = 0,
        FileNotFound = 1,
        NoFileSpecified = 2,
        NotARegularFile = 3,
    };

    explicit FileWatcher(QObject* parent = nullptr);

    // Keeps the previous path on failure; a running watcher goes on with the new one.
    ErrorCode setFilePath(const QString& filePath);
    // The first poll comes one interval later.
    ErrorCode start();
    ErrorCode stop();

signals:
    void fileChangedSignal(QString filePath);

public slots:
    void checkFile();

private:
    // What a poll compares; a changed field is a changed file.
    struct FileState {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        bool operator==(const FileState& other) const;
    };

    QString m_filePath;
    // Unset until the first poll that finds the file, so that poll always emits.
    bool m_hasLastState = false;
    FileState m_lastState;
    // Set while the path names something other than a regular file, so that is said once.
    bool m_isRefusingPath = false;
    QTimer m_pollTimer;
};
