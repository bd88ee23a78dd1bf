#include "core/FileWatcher.h"

#include <QFileInfo>

namespace {

const int kPollIntervalMs = 1000;

} // namespace

FileWatcher::FileWatcher(QObject* parent)
    : QObject(parent)
{
    connect(&m_pollTimer, &QTimer::timeout, this, &FileWatcher::checkFile);
}

FileWatcher::ErrorCode FileWatcher::setFilePath(const QString& filePath)
{
    if (filePath.isEmpty()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": No file specified"),
                     static_cast<int>(ErrorCode::NoFileSpecified), LogLevel::Warning);
        return ErrorCode::NoFileSpecified;
    }
    if (!QFileInfo::exists(filePath)) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Could not get file info of file: %1").arg(filePath),
                     static_cast<int>(ErrorCode::FileNotFound), LogLevel::Warning);
        return ErrorCode::FileNotFound;
    }
    m_filePath = filePath;
    m_lastModified = QDateTime();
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
    m_pollTimer.stop();
    return ErrorCode::NoError;
}

void FileWatcher::checkFile()
{
    // A fresh lookup each time: QFileInfo caches what it read.
    const QFileInfo info(m_filePath);
    if (!info.exists()) {
        return;
    }
    const QDateTime modified = info.lastModified();
    if (!m_lastModified.isValid() || modified > m_lastModified) {
        m_lastModified = modified;
        emit fileChangedSignal(m_filePath);
    }
}
