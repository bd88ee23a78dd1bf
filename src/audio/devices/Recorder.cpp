#include "audio/devices/Recorder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/Util.h"

namespace {

const QString kCounterPlaceholder = QStringLiteral("%i");
// The counter and the numbering give up here and use the last name tried.
constexpr int kLastNumber = 2147483646;
// How often a start picks a name again when another program created the file between the
// pick and the open (two instances recording into one folder, started in the same second).
constexpr int kNameTakenRetries = 100;
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerMinute = 60;
constexpr qint64 kMsPerSecond = 1000;
constexpr double kBytesPerKiloByte = 1000.0;
constexpr double kKiloBytesPerMegaByte = 1000.0;
// What QFile gives a new file: everyone may read and write, less the user's umask.
constexpr mode_t kNewFileMode = 0666;
// How far the disk may lag behind before blocks are dropped: about 20 s of the largest WAV
// (96 kHz, stereo, 32-bit: 768 kB/s), minutes of any compressed codec, and little memory next
// to what an unbounded backlog took while a disk stood still.
constexpr qint64 kQueueLimitBytes = 16 * 1024 * 1024;
// How long a close, or a start that must know its header is on disk, waits for a disk that
// takes nothing; after that the writer is left to finish on its own.
constexpr int kWriterWaitMs = 10000;
// Drops go on for as long as the disk stands still: one warning per interval, with the count.
constexpr qint64 kDropWarningIntervalMs = 10000;
// What a power cut may cost a recording. The system keeps written blocks in memory for as long
// as its write-back allows (30 s by default, ten minutes on some machines), and a cut then
// leaves the file empty, a stopped recording's too; so the writer hands them to the disk itself.
constexpr auto kSyncInterval = std::chrono::seconds(2);

// An empty part stays empty instead of being reported as a failed expansion.
QString expandTime(const QString& pattern)
{
    return pattern.isEmpty() ? pattern : Util::qStrftime(pattern);
}

QString replaceCounter(QString text, int number)
{
    return text.replace(kCounterPlaceholder, QString::number(number));
}

// The file's own error, or a generic one where Qt reports none (an operation on a closed
// file), so that a recorded failure never carries the success code.
int fileErrorCode(const QFile& file, QFileDevice::FileError fallback)
{
    const QFileDevice::FileError error = file.error();
    return error == QFileDevice::NoError ? fallback : error;
}

QString writeFailedMessage(const QString& method)
{
    return method + QStringLiteral(": Error while writing to file");
}

QString seekFailedMessage(qint64 position)
{
    return QStringLiteral("Recorder::seek: Could not seek to position %1").arg(position);
}

// A file system that cannot sync (EINVAL) keeps what it was given; any other failure means
// blocks already written may never reach the disk.
bool syncToDisk(const QFile& file)
{
    return ::fdatasync(file.handle()) == 0 || errno == EINVAL;
}

} // namespace

// The writer's side. Its thread and the recorder share it, so a writer the disk still holds
// can be left to finish after the recorder is gone.
struct Recorder::Writer
{
    enum class Kind { Write, Close, Open };
    struct Operation
    {
        Kind kind = Kind::Write;
        // Write: where the bytes go, as the caller's seeks placed them.
        qint64 position = 0;
        QByteArray bytes;
        // Open: the next file's name and, for an empty one, what the pattern was.
        QString fileName;
        QString patternDescription;
        // Close: the operation that asked for it, which a failure names.
        QString method;
    };
    struct Failure
    {
        ErrorCode code = ErrorCode::NoError;
        // Empty where nothing is recorded (a folder that could not be made).
        QString message;
        int fileError = 0;
    };

    void run();
    void perform(const Operation& operation);
    // After a write: the file's blocks go to the disk once kSyncInterval has passed since the
    // file opened or was last synced.
    void syncIfDue(const QString& method);
    // Opens fileName (its folder made first) as a recording file; empty names the pattern
    // that expanded to nothing. A failure's code is NoError when the file opened.
    static Failure openFile(QFile& file, const QString& fileName, const QString& patternDescription,
                            bool isNewOnly = false);
    // A failed write's bytes are no longer counted as recorded.
    void fail(Failure failure, qint64 lostByteCount = 0);

    // Guarded by mutex.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Operation> queue;
    // Bytes of the queued writes, which the bound applies to.
    qint64 queuedByteCount = 0;
    bool isBusy = false;
    bool isExitRequested = false;
    // The first failure not yet handed to the caller, and the bytes lost since.
    Failure failure;
    qint64 lostByteCount = 0;

    // Set before the thread starts.
    std::function<void()> gate;
    std::thread thread;
    // The writer thread's alone once the thread runs, but for the open() of the caller,
    // which comes before any queued operation.
    QFile file;
    std::chrono::steady_clock::time_point lastSyncAt;
};

void Recorder::Writer::run()
{
    for (;;) {
        Operation operation;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return !queue.empty() || isExitRequested; });
            // Whatever was accepted is written before the thread ends.
            if (queue.empty()) {
                return;
            }
            operation = std::move(queue.front());
            queue.pop_front();
            isBusy = true;
        }
        if (gate) {
            gate();
        }
        perform(operation);
        const std::lock_guard<std::mutex> lock(mutex);
        queuedByteCount -= operation.bytes.size();
        isBusy = false;
        if (queue.empty()) {
            idle.notify_all();
        }
    }
}

void Recorder::Writer::perform(const Operation& operation)
{
    switch (operation.kind) {
    case Kind::Write: {
        // Qt would only warn about a closed file; here it is the state a failed split leaves.
        if (!file.isOpen()) {
            fail({ErrorCode::WriteFailed, writeFailedMessage(QStringLiteral("Recorder::write")), QFileDevice::WriteError},
                 operation.bytes.size());
            return;
        }
        if (file.pos() != operation.position && !file.seek(operation.position)) {
            fail({ErrorCode::SeekFailed, seekFailedMessage(operation.position),
                  fileErrorCode(file, QFileDevice::PositionError)},
                 operation.bytes.size());
            return;
        }
        const qint64 size = operation.bytes.size();
        qint64 writtenByteCount = 0;
        while (writtenByteCount < size) {
            // A result of 0 counts as failure too, so the loop cannot spin.
            const qint64 result = file.write(operation.bytes.constData() + writtenByteCount, size - writtenByteCount);
            if (result <= 0) {
                // The whole block counts as lost, as it did when it failed on the caller's thread:
                // a part of a block is of no use to a decoder.
                fail({ErrorCode::WriteFailed, writeFailedMessage(QStringLiteral("Recorder::write")),
                      fileErrorCode(file, QFileDevice::WriteError)},
                     size);
                return;
            }
            writtenByteCount += result;
        }
        syncIfDue(QStringLiteral("Recorder::write"));
        return;
    }
    case Kind::Close: {
        if (!file.isOpen()) {
            return;
        }
        // An earlier failed write was reported by that write; only the closing steps count here.
        file.unsetError();
        // A file the operator sees finished must survive a power cut soon after.
        const bool isFlushed = file.flush() && syncToDisk(file);
        file.close();
        if (!isFlushed || file.error() != QFileDevice::NoError) {
            fail({ErrorCode::WriteFailed, writeFailedMessage(operation.method),
                  fileErrorCode(file, QFileDevice::WriteError)});
        }
        return;
    }
    case Kind::Open: {
        const Failure opened = openFile(file, operation.fileName, operation.patternDescription);
        if (opened.code != ErrorCode::NoError) {
            fail(opened);
        }
        lastSyncAt = std::chrono::steady_clock::now();
        return;
    }
    }
}

void Recorder::Writer::syncIfDue(const QString& method)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - lastSyncAt < kSyncInterval) {
        return;
    }
    lastSyncAt = now;
    if (!syncToDisk(file)) {
        fail({ErrorCode::WriteFailed, writeFailedMessage(method), QFileDevice::WriteError});
    }
}

Recorder::Writer::Failure Recorder::Writer::openFile(QFile& file, const QString& fileName,
                                                    const QString& patternDescription, bool isNewOnly)
{
    const QString method = QStringLiteral("Recorder::privateOpen");
    if (fileName.isEmpty()) {
        return {ErrorCode::OpenFailed, method + QStringLiteral(": Error while opening file %1").arg(patternDescription),
                QFileDevice::OpenError};
    }
    const QString folder = QFileInfo(fileName).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        return {ErrorCode::FolderCreationFailed, QString(), 0};
    }
    // A FIFO or a device at the name (a name that exists is reused when overwriting) would
    // block the open until a reader came, and at a start take the stations off air; anything
    // but a regular file is refused. Unbuffered: a block counts as written only once the
    // system took it, so a full disk fails the write that hit it instead of a later flush
    // nobody checks.
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (isNewOnly) {
        mode |= QIODevice::NewOnly;
    }
    if (!Util::openRegularFileToWrite(file, fileName, mode, kNewFileMode)) {
        return {ErrorCode::OpenFailed, method + QStringLiteral(": Error while opening file %1").arg(fileName),
                QFileDevice::OpenError};
    }
    return {};
}

void Recorder::Writer::fail(Failure newFailure, qint64 newLostByteCount)
{
    const std::lock_guard<std::mutex> lock(mutex);
    lostByteCount += newLostByteCount;
    if (failure.code == ErrorCode::NoError) {
        failure = std::move(newFailure);
    }
}

Recorder::Recorder(QString filePathPattern, bool appendNumberIfExists)
    : QObject(nullptr)
    , m_queueLimitBytes(kQueueLimitBytes)
    , m_appendNumberIfExists(appendNumberIfExists)
{
    const QFileInfo patternInfo(filePathPattern);
    m_folderPattern = patternInfo.absolutePath();
    m_baseNamePattern = patternInfo.completeBaseName();
    m_suffix = patternInfo.suffix();
    m_fileName = createFileName();
}

Recorder::~Recorder()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Nobody is left to ask for a result: a failure is only logged.
    closeFile(Q_FUNC_INFO);
    releaseWriter();
    m_kiloBytes = 0.0;
}

Recorder::ErrorCode Recorder::open()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_openedAtMs = monotonicMs();
    m_kiloBytes = 0.0;
    m_droppedBlockCount = 0;
    m_recordingDroppedBlockCount = 0;
    m_lastDropWarning.invalidate();
    return privateOpen();
}

Recorder::ErrorCode Recorder::write(const char* data, int64_t size)
{
    return write(size > 0 ? QByteArray(data, static_cast<qsizetype>(size)) : QByteArray());
}

Recorder::ErrorCode Recorder::write(QByteArray bytes)
{
    const qint64 size = bytes.size();
    const std::lock_guard<std::mutex> lock(m_mutex);
    const ErrorCode writerError = takeWriterError();
    if (writerError != ErrorCode::NoError) {
        return writerError;
    }
    if (size <= 0) {
        return ErrorCode::NoError;
    }
    if (!m_file.isOpen()) {
        setLastError(writeFailedMessage(methodName(Q_FUNC_INFO)), QFileDevice::WriteError, LogLevel::Critical);
        return ErrorCode::WriteFailed;
    }
    // Rewrites of counted bytes (a header after each block) are small and keep the file
    // readable; a file's first block carries its stream's header. Neither is ever dropped.
    const bool isRewrite = m_file.position + size <= m_file.size;
    const bool isFileHead = m_file.position == 0;
    Writer* const writerOfFile = writer(methodName(Q_FUNC_INFO));
    if (writerOfFile == nullptr) {
        return ErrorCode::WriteFailed;
    }
    Writer& queue = *writerOfFile;
    {
        const std::lock_guard<std::mutex> queueLock(queue.mutex);
        if (!isRewrite && !isFileHead && queue.queuedByteCount + size > m_queueLimitBytes) {
            countDroppedBlock();
            return ErrorCode::NoError;
        }
        // A rewrite of the range a queued rewrite still waits to write replaces it, when no
        // queued write in between touches that range: a disk that stands still while WAV
        // blocks are dropped would otherwise gather one header per block.
        bool isMerged = false;
        if (isRewrite) {
            for (auto it = queue.queue.rbegin(); it != queue.queue.rend() && it->kind == Writer::Kind::Write; ++it) {
                const qint64 queuedEnd = it->position + it->bytes.size();
                if (queuedEnd <= m_file.position || it->position >= m_file.position + size) {
                    continue;
                }
                if (it->position == m_file.position && it->bytes.size() == size) {
                    it->bytes = std::move(bytes);
                    isMerged = true;
                }
                break;
            }
        }
        if (!isMerged) {
            Writer::Operation operation;
            operation.position = m_file.position;
            operation.bytes = std::move(bytes);
            queue.queue.push_back(std::move(operation));
            queue.queuedByteCount += size;
            queue.wake.notify_one();
        }
    }
    m_file.position += size;
    m_file.size = std::max(m_file.size, m_file.position);
    m_kiloBytes += static_cast<double>(size) / kBytesPerKiloByte;
    return ErrorCode::NoError;
}

void Recorder::writeData(QByteArray data)
{
    write(std::move(data));
}

Recorder::ErrorCode Recorder::seek(int64_t position)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const ErrorCode writerError = takeWriterError();
    if (writerError != ErrorCode::NoError) {
        return writerError;
    }
    if (!m_file.isOpen() || position < 0) {
        setLastError(seekFailedMessage(position), QFileDevice::PositionError, LogLevel::Critical);
        return ErrorCode::SeekFailed;
    }
    // The writer seeks when it writes; the caller's next write goes here.
    m_file.position = position;
    return ErrorCode::NoError;
}

Recorder::ErrorCode Recorder::split()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const ErrorCode writerError = takeWriterError();
    if (writerError != ErrorCode::NoError) {
        return writerError;
    }
    const QString closedFileName = m_fileName;
    m_kiloBytes = 0.0;
    m_fileName = createFileName(closedFileName);
    // Both steps wait in the queue behind the blocks of the file they close; a failure of
    // either comes back from the next call, so a split that could not open the next file
    // or complete the last one does not pass for a success for long.
    Writer* const writerOfFiles = writer(methodName(Q_FUNC_INFO));
    if (writerOfFiles == nullptr) {
        m_file = AcceptedFile{};
        return ErrorCode::OpenFailed;
    }
    Writer& queue = *writerOfFiles;
    Writer::Operation closing;
    closing.kind = Writer::Kind::Close;
    closing.method = methodName(Q_FUNC_INFO);
    Writer::Operation opening;
    opening.kind = Writer::Kind::Open;
    opening.fileName = m_fileName;
    opening.patternDescription = patternDescription();
    {
        const std::lock_guard<std::mutex> queueLock(queue.mutex);
        queue.queue.push_back(std::move(closing));
        queue.queue.push_back(std::move(opening));
        queue.wake.notify_one();
    }
    m_file = AcceptedFile{true, 0, 0};
    m_droppedBlockCount = 0;
    return ErrorCode::NoError;
}

Recorder::ErrorCode Recorder::close()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const ErrorCode result = closeFile(Q_FUNC_INFO);
    m_kiloBytes = 0.0;
    return result;
}

Recorder::ErrorCode Recorder::waitUntilWritten()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!waitForWriter(Q_FUNC_INFO)) {
        return ErrorCode::WriteFailed;
    }
    return takeWriterError();
}

QString Recorder::getFileName() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileName;
}

qint64 Recorder::getFileSize() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_file.size;
}

int Recorder::getRecordingSeconds() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(elapsedSeconds());
}

QString Recorder::getRecordingTimeString() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return formatRecordingTime(m_file.isOpen() ? elapsedSeconds() : 0);
}

int Recorder::getWrittenKBytes() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(std::lround(m_kiloBytes));
}

QString Recorder::getFileSizeString() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return QStringLiteral("%1 MB").arg(m_kiloBytes / kKiloBytesPerMegaByte, 0, 'f', 2);
}

qint64 Recorder::getDroppedBlockCount() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_droppedBlockCount;
}

QString Recorder::formatRecordingTime(qint64 seconds)
{
    const qint64 hours = seconds / kSecondsPerHour;
    const qint64 minutes = (seconds % kSecondsPerHour) / kSecondsPerMinute;
    const qint64 remainder = seconds % kSecondsPerMinute;
    const QLatin1Char zero('0');
    return QStringLiteral("%1:%2:%3").arg(hours, 2, 10, zero).arg(minutes, 2, 10, zero).arg(remainder, 2, 10, zero);
}

qint64 Recorder::monotonicMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 Recorder::elapsedSeconds() const
{
    // Never opened: no time.
    return m_openedAtMs ? (monotonicMs() - *m_openedAtMs) / kMsPerSecond : 0;
}

void Recorder::setDiskGate(std::function<void()> gate)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_diskGate = std::move(gate);
}

void Recorder::setQueueLimitBytes(qint64 byteCount)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_queueLimitBytes = byteCount;
}

Recorder::ErrorCode Recorder::privateOpen()
{
    releaseWriter();
    m_file = AcceptedFile{};
    // The start still opens on the caller's thread, so that a recording that cannot begin
    // says so at once; the writer's thread is idle until the first block is queued.
    // A name picked as free is opened only if it still is: another program recording into
    // the folder may have taken it since. A dangling link there counts as free, as it did
    // for the pick, and is written through.
    const auto isNewOnly = [this] { return m_isNameOfNewFile && !QFileInfo(m_fileName).isSymLink(); };
    Writer* const queue = writer(methodName(Q_FUNC_INFO));
    if (queue == nullptr) {
        return ErrorCode::OpenFailed;
    }
    Writer::Failure failure = Writer::openFile(queue->file, m_fileName, patternDescription(), isNewOnly());
    for (int retry = 0; retry < kNameTakenRetries && failure.code != ErrorCode::NoError && m_isNameOfNewFile
                        && QFileInfo::exists(m_fileName);
         ++retry) {
        m_fileName = createFileName();
        failure = Writer::openFile(queue->file, m_fileName, patternDescription(), isNewOnly());
    }
    if (failure.code != ErrorCode::NoError) {
        if (!failure.message.isEmpty()) {
            setLastError(failure.message, failure.fileError, LogLevel::Critical);
        }
        releaseWriter();
        return failure.code;
    }
    queue->lastSyncAt = std::chrono::steady_clock::now();
    m_file.isOpened = true;
    return ErrorCode::NoError;
}

QString Recorder::patternDescription() const
{
    return m_folderPattern + m_separator + m_baseNamePattern + QStringLiteral(".") + m_suffix;
}

Recorder::Writer* Recorder::writer(const QString& method)
{
    if (!m_writer) {
        auto made = std::make_shared<Writer>();
        made->gate = m_diskGate;
        try {
            // The thread holds the writer too: one the disk still holds may outlive the recorder.
            made->thread = std::thread([writer = made] { writer->run(); });
        } catch (const std::system_error& error) {
            // A program at its limit of threads (ulimit -u, a cgroup's pids.max) refuses the
            // recording; the exception left alone would end the program and every station.
            setLastError(method
                             + QStringLiteral(": Could not start the thread that writes %1 (%2)")
                                   .arg(m_fileName, QString::fromLocal8Bit(error.what())),
                         QFileDevice::OpenError, LogLevel::Critical);
            return nullptr;
        }
        m_writer = std::move(made);
    }
    return m_writer.get();
}

Recorder::ErrorCode Recorder::closeFile(const char* prettyFunction)
{
    if (!m_writer) {
        m_file = AcceptedFile{};
        return ErrorCode::NoError;
    }
    if (m_file.isOpen()) {
        Writer::Operation closing;
        closing.kind = Writer::Kind::Close;
        closing.method = methodName(prettyFunction);
        const std::lock_guard<std::mutex> queueLock(m_writer->mutex);
        m_writer->queue.push_back(std::move(closing));
        m_writer->wake.notify_one();
    }
    m_file = AcceptedFile{};
    if (!waitForWriter(prettyFunction)) {
        return ErrorCode::WriteFailed;
    }
    return takeWriterError();
}

bool Recorder::waitForWriter(const char* prettyFunction)
{
    if (!m_writer) {
        return true;
    }
    bool isIdle = false;
    {
        std::unique_lock<std::mutex> queueLock(m_writer->mutex);
        isIdle = m_writer->idle.wait_for(queueLock, std::chrono::milliseconds(kWriterWaitMs),
                                         [this] { return m_writer->queue.empty() && !m_writer->isBusy; });
    }
    if (isIdle) {
        return true;
    }
    // A disk that never comes back must not hold the stop or the quit for ever. What is
    // queued is still written should the disk return, but nobody learns of it.
    setLastError(methodName(prettyFunction)
                     + QStringLiteral(": The disk did not take what was queued within %1 s; %2 lacks the rest")
                           .arg(kWriterWaitMs / 1000)
                           .arg(m_fileName),
                 QFileDevice::WriteError, LogLevel::Critical);
    releaseWriter();
    m_file = AcceptedFile{};
    return false;
}

Recorder::ErrorCode Recorder::takeWriterError()
{
    if (!m_writer) {
        return ErrorCode::NoError;
    }
    Writer::Failure failure;
    qint64 lostByteCount = 0;
    {
        const std::lock_guard<std::mutex> queueLock(m_writer->mutex);
        std::swap(failure, m_writer->failure);
        std::swap(lostByteCount, m_writer->lostByteCount);
    }
    m_kiloBytes = std::max(0.0, m_kiloBytes - static_cast<double>(lostByteCount) / kBytesPerKiloByte);
    // The next file of a split was not opened: what follows fails at once, as after a close.
    if (failure.code == ErrorCode::FolderCreationFailed || failure.code == ErrorCode::OpenFailed) {
        m_file = AcceptedFile{};
    }
    // Recorded here, on the caller's thread, as the failure of the call that queued it.
    if (!failure.message.isEmpty()) {
        setLastError(failure.message, failure.fileError, LogLevel::Critical);
    }
    return failure.code;
}

void Recorder::releaseWriter()
{
    if (!m_writer) {
        return;
    }
    bool isIdle = false;
    {
        const std::lock_guard<std::mutex> queueLock(m_writer->mutex);
        m_writer->isExitRequested = true;
        isIdle = m_writer->queue.empty() && !m_writer->isBusy;
        m_writer->wake.notify_one();
    }
    if (isIdle) {
        m_writer->thread.join();
    } else {
        m_writer->thread.detach();
    }
    m_writer.reset();
}

void Recorder::countDroppedBlock()
{
    ++m_droppedBlockCount;
    ++m_recordingDroppedBlockCount;
    if (!m_lastDropWarning.isValid() || m_lastDropWarning.elapsed() >= kDropWarningIntervalMs) {
        m_lastDropWarning.start();
        qWarning().noquote() << QStringLiteral("Recorder: the disk does not keep up with %1; %2 blocks of the "
                                               "recording dropped so far")
                                    .arg(m_fileName)
                                    .arg(m_recordingDroppedBlockCount);
    }
}

QString Recorder::createFileName(const QString& closedFileName)
{
    const QString folder = expandTime(m_folderPattern);
    const QString baseName = expandTime(m_baseNamePattern);
    // A part whose time codes could not be expanded (more than strftime's buffer holds) would
    // leave the recording at the root of the disk or in a hidden file: no name at all lets the
    // opening fail instead.
    if (folder.isEmpty() != m_folderPattern.isEmpty() || baseName.isEmpty() != m_baseNamePattern.isEmpty()) {
        return QString();
    }
    const QString tail = QStringLiteral(".") + m_suffix;
    QString name = folder + m_separator + baseName + tail;

    // Overwriting existing files is meant for files of other recordings and for a name the
    // time codes come back to (an hourly name a day later). A split within the same expansion
    // would empty the file just closed instead, or after a numbered split the first file of
    // the name, so it numbers as the protection of existing files does.
    const bool isSameExpansion = !closedFileName.isEmpty() && name == m_expandedName;
    m_expandedName = name;
    const bool hasCounter = folder.contains(kCounterPlaceholder) || baseName.contains(kCounterPlaceholder);
    m_isNameOfNewFile = hasCounter || m_appendNumberIfExists || isSameExpansion;
    const auto isTaken = [&closedFileName](const QString& candidate) {
        return candidate == closedFileName || QFileInfo::exists(candidate);
    };

    // A "%i" in the suffix alone is never replaced, so counting could not change the name.
    if (hasCounter) {
        for (int number = 1; number <= kLastNumber; ++number) {
            name = replaceCounter(folder, number) + m_separator + replaceCounter(baseName, number) + tail;
            if (!isTaken(name)) {
                break;
            }
        }
    }

    if ((m_appendNumberIfExists || isSameExpansion) && isTaken(name)) {
        for (int number = 1; number <= kLastNumber; ++number) {
            name = folder + m_separator + baseName + QStringLiteral("_") + QString::number(number) + tail;
            if (!isTaken(name)) {
                break;
            }
        }
    }
    return name;
}
