#include "audio/devices/Recorder.h"

#include <chrono>
#include <cmath>

#include <sys/stat.h>

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include "core/Util.h"

namespace {

const QString kCounterPlaceholder = QStringLiteral("%i");
// The counter and the numbering give up here and use the last name tried.
constexpr int kLastNumber = 2147483646;
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerMinute = 60;
constexpr qint64 kMsPerSecond = 1000;
constexpr double kBytesPerKiloByte = 1000.0;
constexpr double kKiloBytesPerMegaByte = 1000.0;
// What QFile gives a new file: everyone may read and write, less the user's umask.
constexpr mode_t kNewFileMode = 0666;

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

} // namespace

Recorder::Recorder(QString filePathPattern, bool appendNumberIfExists)
    : QObject(nullptr)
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
    m_kiloBytes = 0.0;
}

Recorder::ErrorCode Recorder::open()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_openedAtMs = monotonicMs();
    m_kiloBytes = 0.0;
    return privateOpen();
}

Recorder::ErrorCode Recorder::write(const char* data, int64_t size)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (size > 0) {
        // Qt would only warn about a closed file; here it is the state a failed split leaves.
        if (!m_file.isOpen()) {
            setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Error while writing to file"),
                         QFileDevice::WriteError, LogLevel::Critical);
            return ErrorCode::WriteFailed;
        }
        int64_t writtenByteCount = 0;
        while (writtenByteCount < size) {
            // A result of 0 counts as failure too, so the loop cannot spin.
            const qint64 result = m_file.write(data + writtenByteCount, size - writtenByteCount);
            if (result <= 0) {
                setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Error while writing to file"),
                             fileErrorCode(m_file, QFileDevice::WriteError), LogLevel::Critical);
                return ErrorCode::WriteFailed;
            }
            writtenByteCount += result;
        }
    }
    m_kiloBytes += static_cast<double>(size) / kBytesPerKiloByte;
    return ErrorCode::NoError;
}

void Recorder::writeData(QByteArray data)
{
    write(data.constData(), data.size());
}

Recorder::ErrorCode Recorder::seek(int64_t position)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file.isOpen() || !m_file.seek(position)) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Could not seek to position %1").arg(position),
                     fileErrorCode(m_file, QFileDevice::PositionError), LogLevel::Critical);
        return ErrorCode::SeekFailed;
    }
    return ErrorCode::NoError;
}

Recorder::ErrorCode Recorder::split()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const QString closedFileName = m_fileName;
    const ErrorCode closeResult = closeFile(Q_FUNC_INFO);
    m_kiloBytes = 0.0;
    m_fileName = createFileName(closedFileName);
    // The result goes back to the caller: a split that could not open the next file must
    // not pass for a success while every following write fails, and one whose last file was
    // cut short must not either, even when the next file opened.
    const ErrorCode openResult = privateOpen();
    return openResult != ErrorCode::NoError ? openResult : closeResult;
}

Recorder::ErrorCode Recorder::close()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const ErrorCode result = closeFile(Q_FUNC_INFO);
    m_kiloBytes = 0.0;
    return result;
}

QString Recorder::getFileName() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileName;
}

qint64 Recorder::getFileSize() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_file.size();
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

Recorder::ErrorCode Recorder::privateOpen()
{
    if (m_fileName.isEmpty()) {
        setLastError(methodName(Q_FUNC_INFO)
                         + QStringLiteral(": Error while opening file %1")
                               .arg(m_folderPattern + m_separator + m_baseNamePattern + QStringLiteral(".") + m_suffix),
                     QFileDevice::OpenError, LogLevel::Critical);
        return ErrorCode::OpenFailed;
    }
    const QString folder = QFileInfo(m_fileName).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        return ErrorCode::FolderCreationFailed;
    }
    // This runs on the GUI thread, which also feeds the stations: a FIFO or a device at the
    // name (a name that exists is reused when overwriting) would block the open until a
    // reader came, and take the stations off air; anything but a regular file is refused.
    // Unbuffered: a block counts as written only once the system took it, so a full disk
    // fails the write that hit it instead of a later flush nobody checks. Recordings write
    // one encoded block at a time, so this costs one system call per block.
    if (!Util::openRegularFileToWrite(m_file, m_fileName, QIODevice::WriteOnly | QIODevice::Unbuffered,
                                      kNewFileMode)) {
        return openFailed(Q_FUNC_INFO);
    }
    return ErrorCode::NoError;
}

Recorder::ErrorCode Recorder::openFailed(const char* prettyFunction)
{
    setLastError(methodName(prettyFunction) + QStringLiteral(": Error while opening file %1").arg(m_fileName),
                 QFileDevice::OpenError, LogLevel::Critical);
    return ErrorCode::OpenFailed;
}

Recorder::ErrorCode Recorder::closeFile(const char* prettyFunction)
{
    if (!m_file.isOpen()) {
        return ErrorCode::NoError;
    }
    // An earlier failed write was reported by that write; only the closing steps count here.
    m_file.unsetError();
    const bool isFlushed = m_file.flush();
    m_file.close();
    if (!isFlushed || m_file.error() != QFileDevice::NoError) {
        setLastError(methodName(prettyFunction) + QStringLiteral(": Error while writing to file"),
                     fileErrorCode(m_file, QFileDevice::WriteError), LogLevel::Critical);
        return ErrorCode::WriteFailed;
    }
    return ErrorCode::NoError;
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
    const auto isTaken = [&closedFileName](const QString& candidate) {
        return candidate == closedFileName || QFileInfo::exists(candidate);
    };

    // A "%i" in the suffix alone is never replaced, so counting could not change the name.
    if (folder.contains(kCounterPlaceholder) || baseName.contains(kCounterPlaceholder)) {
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
