#pragma once

#include <atomic>

#include <QByteArray>
#include <QCache>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include "core/LastError.h"
#include "core/LibraryFiles.h"
#include "library/LibraryTag.h"
#include "library/LibraryTrack.h"

class QIODevice;

// The music library: an SQLite database of tracks, tags and covers ("ravix_library.db" in
// the DB folder) beside a content-addressed store of the tracks' audio and cover files. The
// one object through which the program reaches it.
//
// Everything but the two store passes (hashSource, storeSource) is called on the GUI thread,
// which owns the connection "ravix_library"; the import worker writes through its own
// connection and the same store passes.
//
// The names the settings store needs (kDatabaseFileName, getDefaultTrackStorePath) live with
// it in core/LibraryFiles.h, and the library carries them as its own.
class LibraryManager : public QObject, public LastError, public LibraryFiles
{
    Q_OBJECT

public:
    static constexpr int kSchemaVersion = 3;
    // Covers are stored and shown within this many pixels in both directions.
    static constexpr int kCoverMaxPixels = 320;

    // The result of adding one file.
    struct AddTrackResult {
        int uid = 0; // of the inserted row; 0 unless imported
        bool duplicate = false;
        int duplicateUid = 0; // the track that holds the same content; 0 unless duplicate
        bool imported = false;
        QString error; // empty on success
    };

    enum class HashOutcome { Hashed, ReadFailed, Cancelled };
    struct SourceHash {
        HashOutcome outcome = HashOutcome::ReadFailed;
        qint64 byteCount = 0;
        QString hash; // 64 lower-case hexadecimal characters when hashed
    };
    enum class StoreOutcome {
        Stored,
        AlreadyThere,
        ReadFailed,
        Changed,
        CannotCreateFolder,
        CannotCreateFile,
        WriteFailed,
        CommitFailed,
        Cancelled,
    };

    static LibraryManager* instance();
    ~LibraryManager() override;

    // Folders (LibraryManager.cpp).
    // Another folder closes an open library first.
    void setDbFolder(const QString& folder);
    QString getDbFolder() const;
    // Stores the path only; an empty path selects the default store folder at the next open.
    void setTrackStorePath(const QString& path);
    QString getTrackStorePath() const;

    // Opening and the schema (LibraryManager.cpp).
    bool open();
    // Never creates a library: false unless the database file exists (or it is open).
    bool openIfExists();
    bool ensureOpen();
    bool isOpen() const;
    void close();
    QString getLibraryId();
    int getSchemaVersion();
    void setSchemaVersion(int version);
    bool createSchema();
    bool dropAllTables();
    QString getMetadataValue(const QString& key);
    void setMetadataValue(const QString& key, const QString& value);
    // Set by the import around an import; the store clean-up is refused meanwhile, since it
    // would delete the files the import has stored but not yet committed.
    void setImportRunning(bool isRunning);
    bool isImportRunning() const;

    // The store (LibraryManagerStore.cpp). Path operations compute only; they answer an
    // empty string for a hash or an extension that could not have come from this store.
    QString getShardDirectory(const QString& hash) const;
    QString getTrackFilePath(const QString& fileHash, const QString& extension) const;
    QString getCoverFilePath(const QString& fileHash, const QString& coverExtension) const;
    QString getTrackFilePathForUid(int uid, const QString& extension);
    QString getCoverPathForTrack(int uid);
    static QString computeFileHash(const QString& filePath);
    // The names the store holds: a 64-character lower-case hexadecimal hash, and an
    // extension of up to 10 lower-case letters and digits (readers accept an empty one,
    // writers do not).
    static bool isStoreHash(const QString& hash);
    static bool isStoreExtension(const QString& extension);
    static bool isWritableStoreExtension(const QString& extension);

    // The two passes of storing a file, safe on any thread: they use neither this object
    // nor its connection, neither log nor record an error, and read the open device up to
    // the announced size in 1 MiB chunks. A chunk read that ends early fails the pass; the
    // cancel flag is polled between chunks.
    static SourceHash hashSource(QIODevice* device, qint64 byteCount, const std::atomic_bool* cancel = nullptr);
    // Writes the content through the target's name + ".tmp" into the store and renames it,
    // hashing again on the way: content that differs from the expected hash is Changed.
    // Whatever fails, no temporary file and no target of its own is left behind.
    static StoreOutcome storeSource(QIODevice* device, qint64 byteCount, const QString& storeRoot,
                                    const QString& expectedHash, const QString& extension,
                                    const std::atomic_bool* cancel = nullptr);

    int findTrackBySourceHash(const QString& sourceHash);
    AddTrackResult addTrack(const QString& sourceFilePath);
    QList<AddTrackResult> addTracks(const QStringList& sourceFilePaths);
    QPixmap loadCoverImage(int uid);
    bool setTrackCover(int uid, const QByteArray& imageData);
    void migrateLargeCovers();
    bool cleanUpTrackStore(int* removedFileCount, qint64* freedBytes);

    // Records and queries (LibraryManagerQueries.cpp).
    LibraryTrack getTrack(int uid);
    QList<LibraryTrack> getAllTracks();
    QStringList getTrackTags(int uid);
    int getTrackCount();
    qint64 getTotalFileSize();
    bool updateTrackMetadata(int uid, const QString& title, const QString& artist, const QString& album,
                             double duration, int sampleRate, int channels, int bitDepth, const QString& codec);
    bool updateTrackComment(int uid, const QString& comment);
    bool updateSilenceData(int uid, double silenceStartEnd, double silenceEndStart);
    bool setTrackVolume(int uid, double volume);
    // False when the track is not in the library, or when the database refused the delete
    // (busy, read-only, full): then isRefused, when given, is set and the failure recorded.
    bool removeTrack(int uid, bool* isRefused = nullptr);
    bool resetTrackUidCounter();
    QList<LibraryTag> getAllTags();
    int addTag(const QString& name);
    bool deleteTag(int tagUid);
    bool setTrackTags(int uid, const QList<int>& tagUids);
    void beginTransaction();
    // False when the commit failed; the transaction is then rolled back, so none of its
    // changes stay. True while the library is closed, where there is nothing to commit.
    bool commitTransaction();
    // Drops every change since beginTransaction; nothing to do while the library is closed.
    void rollbackTransaction();

signals:
    void trackImported(int uid);
    void trackRemoved(int uid);
    void trackMetadataUpdated(int uid);
    void libraryOpened();
    void libraryClosed();

private:
    LibraryManager();

    // Rebuilds a file of an older schema once its copy is made; false leaves it untouched.
    // The failure is recorded under the caller's method prefix.
    bool rebuildOlderSchema(int version, const QString& method);
    QString backupPathFor(int version) const;
    // True when the row's names may become paths; otherwise warns once per uid while open.
    bool isStorableRow(int uid, const QString& fileHash, const QString& extension);
    void insertCover(int uid, const QPixmap& pixmap);
    // Writes a cover as JPEG beside the track's audio file through an atomic save.
    static bool writeCoverFile(const QString& path, const QByteArray& jpeg);

    // GUI thread only.
    QString m_dbFolder;
    QString m_trackStorePath;
    QSqlDatabase m_db;
    bool m_isOpen = false;
    QCache<int, QPixmap> m_coverCache;
    // The rows already named in a warning since the library opened.
    QSet<int> m_reportedUids;
    bool m_isImportRunning = false;
};
