#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include "core/LastError.h"

// Watches one file by polling its modification time once a second (no operating-system
// notification), for the song-title file another program writes. Lives on the thread that
// owns it, the GUI thread here; the owner reports its failures in its own words.
class FileWatcher : public QObject, public LastError
{
    Q_OBJECT

public:
    enum class ErrorCode : int {
        NoError = 0,
        FileNotFound = 1,
        NoFileSpecified = 2,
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
    QString m_filePath;
    // Invalid until the first poll that finds the file, so that poll always emits.
    QDateTime m_lastModified;
    QTimer m_pollTimer;
};
