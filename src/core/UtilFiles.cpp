// Private copies written whole: a temporary file beside the target, renamed over it.

#include "core/Util.h"

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr QFile::Permissions kPrivateCopyMode = QFile::ReadOwner | QFile::WriteOwner;
constexpr qint64 kPrivateCopyChunkBytes = 1024 * 1024;

void setCopyErrorText(QString* errorText, const QString& text)
{
    if (errorText) {
        *errorText = text;
    }
}

// fill writes the contents and returns false with the reason when it cannot.
bool writeThroughTemporaryFile(const QString& path, const std::function<bool(QSaveFile&, QString*)>& fill,
                               QString* errorText)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setCopyErrorText(errorText, file.errorString());
        return false;
    }
    // QSaveFile gives the temporary file the permissions of a file it replaces; an export
    // holds passwords or the log, so it is the user's alone whatever was there.
    if (!file.setPermissions(kPrivateCopyMode)) {
        setCopyErrorText(errorText, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!fill(file, errorText)) {
        file.cancelWriting();
        return false;
    }
    if (!Util::commitInFull(file)) {
        setCopyErrorText(errorText, file.errorString());
        return false;
    }
    return true;
}

} // namespace

bool Util::commitInFull(QSaveFile& file)
{
    if (!file.flush()) {
        // Not cancelled here, which would replace the error the caller reports: a QSaveFile
        // that is not committed removes its temporary file when it goes.
        return false;
    }
    return file.commit();
}

bool Util::writePrivateFile(const QString& path, const QByteArray& bytes, QString* errorText)
{
    return writeThroughTemporaryFile(
        path,
        [&bytes](QSaveFile& file, QString* error) {
            if (file.write(bytes) != bytes.size()) {
                setCopyErrorText(error, file.errorString());
                return false;
            }
            return true;
        },
        errorText);
}

bool Util::copyToPrivateFile(const QString& sourcePath, const QString& path, QString* errorText)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        setCopyErrorText(errorText, source.errorString());
        return false;
    }
    return writeThroughTemporaryFile(
        path,
        [&source](QSaveFile& file, QString* error) {
            while (!source.atEnd()) {
                const QByteArray chunk = source.read(kPrivateCopyChunkBytes);
                if (source.error() != QFile::NoError) {
                    setCopyErrorText(error, source.errorString());
                    return false;
                }
                if (file.write(chunk) != chunk.size()) {
                    setCopyErrorText(error, file.errorString());
                    return false;
                }
            }
            return true;
        },
        errorText);
}

bool Util::isSameFile(const QString& path, const QString& otherPath)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(otherPath).canonicalFilePath();
}

bool Util::openRegularFileToWrite(QFile& file, const QString& path, QIODevice::OpenMode mode, unsigned newFileMode,
                                  unsigned* fileMode)
{
    const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (mode & QIODevice::Append ? O_APPEND : O_TRUNC)
                      | (mode & QIODevice::NewOnly ? O_EXCL : 0);
    const int descriptor = ::open(QFile::encodeName(path).constData(), flags, static_cast<mode_t>(newFileMode));
    if (descriptor == -1) {
        return false;
    }
    struct stat status = {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return false;
    }
    // Writes to a regular file wait for the disk as usual.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    // The descriptor is open already; QFile has nothing to create.
    if (!file.open(descriptor, (mode & ~QIODevice::NewOnly) | QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return false;
    }
    if (fileMode) {
        *fileMode = status.st_mode;
    }
    return true;
}

bool Util::openRegularFileToRead(QFile& file, const QString& path, bool* isOtherKind)
{
    if (isOtherKind) {
        *isOtherKind = false;
    }
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor == -1) {
        return false;
    }
    struct stat status = {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (isOtherKind) {
            *isOtherKind = true;
        }
        ::close(descriptor);
        return false;
    }
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return false;
    }
    return true;
}
