#include "metadata/SongFromFile.h"

#include <QDebug>
#include <QStringDecoder>

#include "core/Util.h"
#include "metadata/SongFormat.h"

namespace {

// The last-line mode looks at no more than the file's end.
const qint64 kTailBytes = 1024;
// A now-playing file is a few lines; this only keeps a device or a runaway file from
// filling memory when the first lines are read.
const qint64 kMaxReadBytes = 1024 * 1024;
// Enough for the longest byte-order mark (UTF-32).
const qint64 kMarkBytes = 4;

int codeUnitBytes(std::optional<QStringConverter::Encoding> encoding)
{
    if (!encoding) {
        return 1;
    }
    switch (*encoding) {
    case QStringConverter::Utf16LE:
    case QStringConverter::Utf16BE:
        return 2;
    case QStringConverter::Utf32LE:
    case QStringConverter::Utf32BE:
        return 4;
    default:
        return 1;
    }
}

bool isUtf8Continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Drops the remains of a character that the tail's start cut in two: UTF-8 continuation
// bytes, or the low half of a UTF-16 surrogate pair.
QByteArray skipCutCharacter(QByteArray tail, std::optional<QStringConverter::Encoding> encoding)
{
    if (!encoding || *encoding == QStringConverter::Utf8) {
        qsizetype skipped = 0;
        while (skipped < 3 && skipped < tail.size() && isUtf8Continuation(tail.at(skipped))) {
            ++skipped;
        }
        return tail.mid(skipped);
    }
    if (tail.size() >= 2 && (*encoding == QStringConverter::Utf16LE || *encoding == QStringConverter::Utf16BE)) {
        const auto high = static_cast<unsigned char>(tail.at(*encoding == QStringConverter::Utf16LE ? 1 : 0));
        if (high >= 0xDC && high <= 0xDF) {
            return tail.mid(2);
        }
    }
    return tail;
}

} // namespace

SongFromFile::SongFromFile(QObject* parent)
    : SongSource(parent)
{
    connect(&watcher, &FileWatcher::fileChangedSignal, this, &SongFromFile::onFileChanged);
}

SongFromFile::~SongFromFile()
{
    watcher.stop();
}

SongFromFile::ErrorCode SongFromFile::setFilePath(const QString& path)
{
    if (watcher.setFilePath(path) != FileWatcher::ErrorCode::NoError) {
        setLastError(QStringLiteral("Failed to set file path for watcher"), static_cast<int>(ErrorCode::NoFileSpecified),
                     LogLevel::Critical);
        return ErrorCode::NoFileSpecified;
    }
    filePath = path;
    return ErrorCode::NoError;
}

SongFromFile::ErrorCode SongFromFile::setReadMode(int mode)
{
    readMode = mode;
    return ErrorCode::NoError;
}

SongFromFile::ErrorCode SongFromFile::setOutputFormat(const QString& format)
{
    outputFormat = format;
    return ErrorCode::NoError;
}

SongFromFile::ErrorCode SongFromFile::start()
{
    if (filePath.isEmpty()) {
        setLastError(QStringLiteral("No file specified"), static_cast<int>(ErrorCode::NoFileSpecified),
                     LogLevel::Critical);
        return ErrorCode::NoFileSpecified;
    }
    if (watcher.start() != FileWatcher::ErrorCode::NoError) {
        setLastError(QStringLiteral("Failed to start file watcher"), static_cast<int>(ErrorCode::WatcherNotStarted),
                     LogLevel::Critical);
        return ErrorCode::WatcherNotStarted;
    }
    processFile();
    return ErrorCode::NoError;
}

SongFromFile::ErrorCode SongFromFile::stop()
{
    watcher.stop();
    return ErrorCode::NoError;
}

void SongFromFile::processFile()
{
    // A named pipe put in the song file's place would otherwise hold the GUI thread in open()
    // until a writer came, and a device would be read as if it were text.
    QFile file;
    bool isOtherKind = false;
    if (!Util::openRegularFileToRead(file, filePath, &isOtherKind)) {
        if (isOtherKind) {
            setLastError(QStringLiteral("Song file is not a regular file: ") + filePath,
                         static_cast<int>(ErrorCode::WatcherNotStarted), LogLevel::Warning);
            return;
        }
        qWarning().noquote() << "Failed to open song file:" << filePath;
        setLastError(QStringLiteral("Failed to open song file: ") + filePath,
                     static_cast<int>(ErrorCode::WatcherNotStarted), LogLevel::Critical);
        return;
    }

    QString song;
    if (readMode == 0) {
        song = readFirstLine(file.read(kMaxReadBytes));
    } else if (readMode == 1) {
        song = readFirstTwoLines(file.read(kMaxReadBytes));
    } else if (!readLastLine(file, &song)) {
        return;
    }
    file.close();
    publishSong(song);
}

QString SongFromFile::decodeBytes(const QByteArray& data) const
{
    if (data.isEmpty()) {
        return QString();
    }
    return decodeWithFallback(data, QStringConverter::encodingForData(data));
}

void SongFromFile::onFileChanged(QString filePath)
{
    Q_UNUSED(filePath)
    processFile();
}

QString SongFromFile::readFirstLine(const QByteArray& data) const
{
    const QStringList lines = decodeBytes(data).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.first().trimmed();
}

QString SongFromFile::readFirstTwoLines(const QByteArray& data) const
{
    const QStringList lines = decodeBytes(data).split(QLatin1Char('\n'));
    const QString artist = lines.value(0).trimmed();
    const QString title = lines.value(1).trimmed();
    return SongFormat::fillArtistTitle(outputFormat, artist, title);
}

bool SongFromFile::readLastLine(QFile& file, QString* line) const
{
    // The mark sits only in the first bytes, which a tail of a longer file does not hold;
    // it is read on its own, and the tail starts on a code unit of its encoding, so a
    // UTF-16 or UTF-32 file keeps its encoding whatever its length.
    const std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(file.read(kMarkBytes));
    qint64 start = qMax<qint64>(0, file.size() - kTailBytes);
    const int unitBytes = codeUnitBytes(encoding);
    start = (start + unitBytes - 1) / unitBytes * unitBytes;

    QString text;
    if (start == 0) {
        file.seek(0);
        text = decodeBytes(file.read(kTailBytes));
    } else {
        file.seek(start);
        text = decodeWithFallback(skipCutCharacter(file.read(kTailBytes), encoding), encoding);
    }
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty()) {
        return false;
    }
    *line = lines.last().trimmed();
    return true;
}

QString SongFromFile::decodeWithFallback(const QByteArray& data,
                                         std::optional<QStringConverter::Encoding> encoding) const
{
    if (encoding) {
        // A file that names its encoding is read in it; bad sequences become replacement
        // characters rather than a guess at another encoding.
        QStringDecoder decoder(*encoding, QStringConverter::Flag::Stateless);
        return decoder.decode(data);
    }
    // Stateless, so a sequence cut off at the end counts as invalid instead of waiting for
    // bytes that never come.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8.decode(data);
    if (!utf8.hasError()) {
        return text;
    }
    qDebug().noquote() << "Song file is not valid UTF-8/16/32, falling back to Latin-1";
    return QString::fromLatin1(data);
}
