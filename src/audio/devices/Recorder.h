#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

#include "core/LastError.h"

// Writes the encoded recording stream to files named from a strftime pattern, with "%i"
// counters and "_n" numbering so nothing is overwritten by accident, and splits to a new
// file on request. It knows nothing about codecs: its caller rewrites headers through seek.
// One per recording, created and used on the GUI thread; every operation takes the lock.
class Recorder : public QObject, public LastError
{
    Q_OBJECT

public:
    enum class ErrorCode : int {
        NoError = 0,
        OpenFailed = 2,
        WriteFailed = 3,
        SeekFailed = 5,
        FolderCreationFailed = 6,
    };

    // Chooses the first file name at once; nothing is opened or logged yet.
    Recorder(QString filePathPattern, bool appendNumberIfExists);
    ~Recorder() override;

    ErrorCode open();
    ErrorCode write(const char* data, int64_t size);
    // For a queued connection from the encoder's output; a failure is recorded by write.
    void writeData(QByteArray data);
    // Writing after a seek overwrites from there; the caller seeks back to the end itself.
    ErrorCode seek(int64_t position);
    // Closes the current file and opens the next name; the elapsed time runs on. While the
    // pattern still gives the name it gave the last file (no time code moved on), the next
    // file is numbered whatever appendNumberIfExists says: a split never empties the file it
    // closed. Both return WriteFailed when the file could not be completed on disk.
    ErrorCode split();
    ErrorCode close();

    QString getFileName() const;
    qint64 getFileSize() const;
    int getRecordingSeconds() const;
    QString getRecordingTimeString() const;
    int getWrittenKBytes() const;
    QString getFileSizeString() const;

    // "hh:mm:ss" with at least two digits per field, so 100 hours read "100:00:00".
    static QString formatRecordingTime(qint64 seconds);

protected:
    // The clock of the recording time, in milliseconds from an arbitrary start: monotonic, so a
    // wall clock set back or forward moves neither the time shown nor the one reported. Tests
    // step it instead of waiting whole seconds.
    virtual qint64 monotonicMs() const;

private:
    // Both run with the lock held, or from the constructor. A split names the file it just
    // closed, which the next name must never be.
    ErrorCode privateOpen();
    QString createFileName(const QString& closedFileName = QString());
    // Records why the file could not be opened; returns OpenFailed.
    ErrorCode openFailed(const char* prettyFunction);
    // With the lock held: closes the file and reports what did not reach the disk.
    ErrorCode closeFile(const char* prettyFunction);
    // With the lock held: whole seconds since open, 0 before it.
    qint64 elapsedSeconds() const;

    mutable std::mutex m_mutex;

    // Guarded by m_mutex.
    QFile m_file;
    // The current file's name; m_file, opened from a descriptor, has none.
    QString m_fileName;
    QString m_folderPattern;
    QString m_baseNamePattern;
    QString m_suffix;
    // The pattern's last expansion, before any counter or number was put in.
    QString m_expandedName;
    const QString m_separator = QStringLiteral("/");
    // monotonicMs() at open; the recording's files carry the wall-clock time in their names.
    std::optional<qint64> m_openedAtMs;
    // Units of 1000 bytes; header bytes rewritten after a seek count again.
    double m_kiloBytes = 0.0;
    const bool m_appendNumberIfExists;
};
