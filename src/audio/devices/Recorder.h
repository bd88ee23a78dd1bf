#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include "core/LastError.h"

// Writes the encoded recording stream to files named from a strftime pattern, with "%i"
// counters and "_n" numbering so nothing is overwritten by accident, and splits to a new
// file on request. It knows nothing about codecs: its caller rewrites headers through seek.
// One per recording, created and used on the GUI thread; every operation takes the lock.
// Only open() touches the disk on the caller's thread: writes, seeks, splits and the close
// run in order on a writer thread the recorder owns, so a disk that stops taking writes
// costs recording data, never the GUI thread that also feeds the stations. The writer also
// syncs each file to the disk every 2 s and at its close, so a power cut costs only the last
// seconds.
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
    // Queues the block and returns; a failure of the writer comes back from the next call
    // (write, seek, split, close, waitUntilWritten). While the disk lags too far behind, a
    // block that would grow the file is dropped whole and counted; rewrites of bytes already
    // counted and a file's first block are always kept.
    ErrorCode write(const char* data, int64_t size);
    // The same for a block the caller already holds, which the queue then shares uncopied.
    ErrorCode write(QByteArray bytes);
    // For a queued connection from the encoder's output; a failure is recorded by write.
    void writeData(QByteArray data);
    // Writing after a seek overwrites from there; the caller seeks back to the end itself.
    ErrorCode seek(int64_t position);
    // Closes the current file and opens the next name; the elapsed time runs on. While the
    // pattern still gives the name it gave the last file (no time code moved on), the next
    // file is numbered whatever appendNumberIfExists says: a split never empties the file it
    // closed. Both return WriteFailed when the file could not be completed on disk.
    ErrorCode split();
    // Waits, bounded, until the writer has written all that was queued; one that is still held
    // after that is left to finish on its own, and WriteFailed names the file.
    ErrorCode close();
    // Waits, bounded as close() does, until everything queued is written, and returns what
    // went wrong on the way: for a start that must know its file took the first bytes.
    ErrorCode waitUntilWritten();

    QString getFileName() const;
    qint64 getFileSize() const;
    int getRecordingSeconds() const;
    QString getRecordingTimeString() const;
    int getWrittenKBytes() const;
    QString getFileSizeString() const;
    // Blocks the current file lacks because the disk lagged too far behind.
    qint64 getDroppedBlockCount() const;

    // "hh:mm:ss" with at least two digits per field, so 100 hours read "100:00:00".
    static QString formatRecordingTime(qint64 seconds);

protected:
    // The clock of the recording time, in milliseconds from an arbitrary start: monotonic, so a
    // wall clock set back or forward moves neither the time shown nor the one reported. Tests
    // step it instead of waiting whole seconds.
    virtual qint64 monotonicMs() const;
    // For tests: the writer thread calls the gate before each file operation, so a test can
    // hold the "disk"; and the queue's bound, so a short test fills it.
    void setDiskGate(std::function<void()> gate);
    void setQueueLimitBytes(qint64 byteCount);

private:
    struct Writer;

    // Both run with the lock held, or from the constructor. A split names the file it just
    // closed, which the next name must never be.
    ErrorCode privateOpen();
    QString createFileName(const QString& closedFileName = QString());
    // The file pattern as it stands, for the message of a pattern that expanded to nothing.
    QString patternDescription() const;
    // The rest run with the lock held. The writer is made, and its thread started, on demand;
    // null, with the failure recorded for the method named, when no thread can be started.
    Writer* writer(const QString& method);
    // Queues the close and waits, bounded, until the writer is done.
    ErrorCode closeFile(const char* prettyFunction);
    // With the lock held: whole seconds since open, 0 before it.
    qint64 elapsedSeconds() const;
    // False when the writer was still held after the bound; it is then released.
    bool waitForWriter(const char* prettyFunction);
    // Hands a failure of the writer to LastError; NoError if there was none.
    ErrorCode takeWriterError();
    // The writer's thread ends once it is idle, or is left to end on its own when the disk
    // still holds it.
    void releaseWriter();
    void countDroppedBlock();

    mutable std::mutex m_mutex;

    // Guarded by m_mutex. The writer's queue has a lock of its own, which the writer thread
    // takes and m_mutex holders take after m_mutex, never the other way round.
    std::shared_ptr<Writer> m_writer;
    std::function<void()> m_diskGate;
    qint64 m_queueLimitBytes;
    // The file as the caller sees it: what was accepted, whether written yet or not.
    struct AcceptedFile {
        bool isOpen() const { return isOpened; }
        bool isOpened = false;
        qint64 position = 0;
        qint64 size = 0;
    };
    AcceptedFile m_file;
    // Dropped blocks of the current file, and of the whole recording for the warning.
    qint64 m_droppedBlockCount = 0;
    qint64 m_recordingDroppedBlockCount = 0;
    QElapsedTimer m_lastDropWarning;
    // The current file's name.
    QString m_fileName;
    QString m_folderPattern;
    QString m_baseNamePattern;
    QString m_suffix;
    // The pattern's last expansion, before any counter or number was put in.
    QString m_expandedName;
    // Whether m_fileName was picked as a name no file had: another program may take it before
    // the open, which then must not empty that program's file.
    bool m_isNameOfNewFile = false;
    const QString m_separator = QStringLiteral("/");
    // monotonicMs() at open; the recording's files carry the wall-clock time in their names.
    std::optional<qint64> m_openedAtMs;
    // Units of 1000 bytes; header bytes rewritten after a seek count again.
    double m_kiloBytes = 0.0;
    const bool m_appendNumberIfExists;
};
