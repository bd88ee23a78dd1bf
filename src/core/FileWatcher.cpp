/*
 * Compares successive stat() results of one path and emits fileChangedSignal when they differ.
 * setFilePath checks the path and forgets the remembered state, start runs the timer, and each
 * timeout calls checkFile, which compares and emits. A path has to be accepted before start
 * succeeds. Failures of setFilePath and start go into the LastError record, while checkFile leaves
 * that record untouched.
 */
#include "core/FileWatcher.h"

#include <QFile>
#include <QtDebug>

#include <sys/stat.h>

namespace {

const int kPollIntervalMs = 1000;
constexpr qint64 kNsPerSecond = 1000000000;

// stat() follows a symbolic link, so a link to a regular file is watched as that file.
bool statFile(const QString& path, struct stat* status)
{
    return ::stat(QFile::encodeName(path).constData(), status) == 0;
}

} // namespace

bool FileWatcher::FileState::operator==(const FileState& other) const
{
    return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
}

FileWatcher::FileWatcher(QObject* parent)
    : QObject(parent)
{
    connect(&m_pollTimer, &QTimer::timeout, this, &FileWatcher::checkFile);
}

FileWatcher::ErrorCode FileWatcher::setFilePath(const QString& filePath)
{
    // Every check comes before the first member is changed, so a refused path leaves the current
    // watch intact.
    if (filePath.isEmpty()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": No file specified"),
                     static_cast<int>(ErrorCode::NoFileSpecified), LogLevel::Warning);
        return ErrorCode::NoFileSpecified;
    }
    struct stat status {};
    if (!statFile(filePath, &status)) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Could not get file info of file: %1").arg(filePath),
                     static_cast<int>(ErrorCode::FileNotFound), LogLevel::Warning);
        return ErrorCode::FileNotFound;
    }
    if (!S_ISREG(status.st_mode)) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Not a regular file: %1").arg(filePath),
                     static_cast<int>(ErrorCode::NotARegularFile), LogLevel::Warning);
        return ErrorCode::NotARegularFile;
    }
    m_filePath = filePath;
    // Forgetting the state makes the next poll emit, even when the same path is set again.
    m_hasLastState = false;
    m_isRefusingPath = false;
    return ErrorCode::NoError;
}

FileWatcher::ErrorCode FileWatcher::start()
{
    if (m_filePath.isEmpty()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": No file specified"),
                     static_cast<int>(ErrorCode::NoFileSpecified), LogLevel::Warning);
        return ErrorCode::NoFileSpecified;
    }
    m_pollTimer.start(kPollIntervalMs);
    return ErrorCode::NoError;
}

FileWatcher::ErrorCode FileWatcher::stop()
{
    // The remembered state survives a stop, so after a restart an unchanged file emits nothing and
    // one changed meanwhile emits on the first poll.
    m_pollTimer.stop();
    return ErrorCode::NoError;
}

void FileWatcher::checkFile()
{
    // A file that comes back after a gap is read again, even when a new file got the old
    // one's inode number, size and time.
    struct stat status {};
    if (!statFile(m_filePath, &status)) {
        m_hasLastState = false;
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        m_hasLastState = false;
        if (!m_isRefusingPath) {
            qWarning().noquote() << methodName(Q_FUNC_INFO) + QStringLiteral(": Not a regular file: ") + m_filePath;
            m_isRefusingPath = true;
        }
        return;
    }
    m_isRefusingPath = false;
    FileState state;
    state.device = status.st_dev;
    state.inode = status.st_ino;
    state.size = status.st_size;
    // Widened before multiplying so the product is 64-bit: 1700000000 s and 5 ns give
    // 1700000000000000005, well within qint64.
    state.modifiedNs = qint64(status.st_mtim.tv_sec) * kNsPerSecond + status.st_mtim.tv_nsec;
    if (!m_hasLastState || !(state == m_lastState)) {
        m_hasLastState = true;
        // Stored before the signal, so a directly connected slot that calls setFilePath does not
        // have its reset overwritten afterwards.
        m_lastState = state;
        emit fileChangedSignal(m_filePath);
    }
}
