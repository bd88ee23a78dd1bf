#pragma once

#include <atomic>

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

// Adds a list of audio files to the music library on a thread of its own, with a database
// connection of its own ("ravix_import_worker"): each file is probed as audio, hashed,
// checked against the library's content, copied into the store and given one row. It writes
// no log and keeps no last error; each file's verdict travels in fileImported.
class ImportWorker : public QObject
{
    Q_OBJECT

public:
    // One file's verdict.
    struct ImportedEntry {
        int uid = 0; // of the inserted row; 0 unless imported
        bool duplicate = false;
        int duplicateUid = 0; // the track that holds the same content; 0 unless duplicate
        bool imported = false;
        QString sourcePath; // as it stood in the list
        QString error;      // empty on success; "Duplicate" for a duplicate
    };

    ImportWorker(const QString& dbFolder, const QString& trackStorePath, const QStringList& filePaths,
                 QObject* parent = nullptr);

    // Any thread: the import stops before the next file or between two chunks of a read.
    void cancel();
    // Once finished has come: true when the library's database could not be opened, so every
    // file was counted failed without being read.
    bool hasOpenFailed() const;

public slots:
    // Runs the whole import once, on the worker's thread.
    void process();

signals:
    void progress(int current, int total, QString currentFile);
    void fileImported(ImportWorker::ImportedEntry entry);
    void finished(int imported, int duplicates, int failed);

private:
    // Empty when the file opens and decodes as audio, else why not.
    static QString probeAudioFile(const QString& path);
    // Stores one file and inserts its row; false when the import was cancelled meanwhile
    // (the file then gets no entry).
    bool importFile(const QString& connectionName, ImportedEntry& entry);

    QString m_dbFolder;
    QString m_trackStorePath;
    QStringList m_filePaths;
    std::atomic_bool m_cancel{false};
    std::atomic_bool m_hasOpenFailed{false};
};

Q_DECLARE_METATYPE(ImportWorker::ImportedEntry)
