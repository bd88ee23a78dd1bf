#include "metadata/SongProtocolWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/Util.h"
#include "metadata/SongFormat.h"

namespace {

const QStringList kHeader = {QStringLiteral("Date"),   QStringLiteral("Time"),
                             QStringLiteral("Artist"), QStringLiteral("Title"),
                             QStringLiteral("Raw Track Info"), QStringLiteral("Total listeners")};
const QString kLineEnd = QStringLiteral("\r\n");
// As QFile makes a file: read and write for all, less the umask.
const unsigned kNewFileMode = 0666;

// A spreadsheet takes a cell that starts with one of these for a formula; titles come from
// outside (a file, a URL, the network), so such a field is written as text.
bool looksLikeFormula(const QString& field)
{
    return !field.isEmpty()
        && (field.front() == QLatin1Char('=') || field.front() == QLatin1Char('+') || field.front() == QLatin1Char('-')
            || field.front() == QLatin1Char('@'));
}

QString neutraliseFormula(const QString& field)
{
    return looksLikeFormula(field) ? QLatin1Char('\'') + field : field;
}

} // namespace

SongProtocolWriter::SongProtocolWriter(QObject* parent)
    : QObject(parent)
{
}

void SongProtocolWriter::setEnabled(bool enabled)
{
    this->enabled = enabled;
}

void SongProtocolWriter::setFolder(const QString& folder)
{
    this->folder = folder;
}

void SongProtocolWriter::setFileName(const QString& fileName)
{
    this->fileName = fileName;
}

void SongProtocolWriter::setSongFormat(const QString& songFormat)
{
    this->songFormat = songFormat;
}

void SongProtocolWriter::setDelimiter(const QString& delimiter)
{
    if (delimiter.compare(QLatin1String("TAB"), Qt::CaseInsensitive) == 0) {
        this->delimiter = QStringLiteral("\t");
    } else if (delimiter.isEmpty()) {
        this->delimiter = QStringLiteral(",");
    } else {
        this->delimiter = firstCharacter(delimiter);
    }
}

QString SongProtocolWriter::firstCharacter(const QString& text)
{
    if (text.size() >= 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate()) {
        return text.left(2);
    }
    return text.left(1);
}

bool SongProtocolWriter::isEnabled() const
{
    return enabled;
}

SongProtocolWriter::ErrorCode SongProtocolWriter::writeSong(const QString& song, int totalListeners)
{
    const QString path = getFilePath();
    if (path.isEmpty()) {
        setLastError(QStringLiteral("No protocol file specified"), static_cast<int>(ErrorCode::NoFileSpecified),
                     LogLevel::Warning);
        return ErrorCode::NoFileSpecified;
    }
    if (song.trimmed().isEmpty()) {
        return ErrorCode::EmptySong;
    }
    const QString trackText = sanitize(song);
    QString artist;
    QString title;
    splitSong(trackText, artist, title);
    if (artist.isEmpty() || title.isEmpty()) {
        return ErrorCode::NoArtistOrTitle;
    }

    const QDateTime now = QDateTime::currentDateTime();
    const QStringList fields = {now.toString(QStringLiteral("yyyy-MM-dd")), now.toString(QStringLiteral("HH:mm:ss")),
                                neutraliseFormula(artist), neutraliseFormula(title), neutraliseFormula(trackText),
                                QString::number(totalListeners)};

    const QFileInfo fileInfo(path);
    const QString absoluteFolder = fileInfo.absolutePath();
    if (!absoluteFolder.isEmpty() && !QDir(absoluteFolder).exists() && !QDir().mkpath(absoluteFolder)) {
        setLastError(QStringLiteral("Failed to create protocol folder: ") + absoluteFolder,
                     static_cast<int>(ErrorCode::FileFailed), LogLevel::Warning);
        return ErrorCode::FileFailed;
    }

    QFile file;
    // Unbuffered: a write the disk refuses fails at once, with no bytes left in a buffer
    // that would stop the rollback below. Only a regular file is opened: a named pipe at the
    // name would hold the GUI thread, and with it the stations, in open() until a reader came.
    if (!Util::openRegularFileToWrite(file, path, QIODevice::Append | QIODevice::Unbuffered, kNewFileMode)) {
        setLastError(QStringLiteral("Failed to open protocol file: ") + path, static_cast<int>(ErrorCode::FileFailed),
                     LogLevel::Warning);
        return ErrorCode::FileFailed;
    }
    QString text;
    // A file made just now, or left empty, starts with the header.
    if (file.size() == 0) {
        text += joinLine(kHeader) + kLineEnd;
    }
    text += joinLine(fields) + kLineEnd;
    const QByteArray bytes = text.toUtf8();

    // One write of the whole text; when the disk refuses part of it, the file goes back to
    // its old length, so no half line is left for the next song to continue.
    const qint64 sizeBefore = file.size();
    const bool isWritten = file.write(bytes) == bytes.size();
    if (!isWritten) {
        file.resize(sizeBefore);
        file.close();
        setLastError(QStringLiteral("Failed to write protocol file: ") + path, static_cast<int>(ErrorCode::FileFailed),
                     LogLevel::Warning);
        return ErrorCode::FileFailed;
    }
    file.close();
    return ErrorCode::NoError;
}

QString SongProtocolWriter::getFilePath() const
{
    // Empty parts are not expanded: strftime gives nothing for them and would be reported
    // as failing.
    const QString expandedName = fileName.isEmpty() ? QString() : Util::qStrftime(fileName);
    if (expandedName.isEmpty()) {
        return QString();
    }
    const QString expandedFolder = folder.isEmpty() ? QString() : Util::qStrftime(folder);
    // A folder whose time codes could not be expanded is not the current folder.
    if (expandedFolder.isEmpty() != folder.isEmpty()) {
        return QString();
    }
    if (expandedFolder.isEmpty() || QDir::isAbsolutePath(expandedName)) {
        return expandedName;
    }
    return QDir(expandedFolder).filePath(expandedName);
}

void SongProtocolWriter::splitSong(const QString& song, QString& artist, QString& title) const
{
    artist.clear();
    title.clear();
    QList<SongFormat::Field> fields;
    if (!SongFormat(songFormat).match(song, &fields)) {
        title = song;
        return;
    }
    for (const SongFormat::Field& field : std::as_const(fields)) {
        if (field.name == QLatin1String("ARTIST")) {
            artist = field.value.trimmed();
        } else if (field.name == QLatin1String("TITLE")) {
            title = field.value.trimmed();
        }
    }
}

QString SongProtocolWriter::sanitize(const QString& text)
{
    static const QRegularExpression controlRuns(QStringLiteral("[\\x{0000}-\\x{001F}\\x{007F}]+"));
    QString clean = text;
    return clean.replace(controlRuns, QStringLiteral(" ")).trimmed();
}

QString SongProtocolWriter::csvQuote(const QString& field) const
{
    if (!field.contains(delimiter) && !field.contains(QLatin1Char('"')) && !field.contains(QLatin1Char('\n'))
        && !field.contains(QLatin1Char('\r'))) {
        return field;
    }
    QString quoted = field;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString SongProtocolWriter::joinLine(const QStringList& fields) const
{
    QStringList quoted;
    for (const QString& field : fields) {
        quoted.append(csvQuote(field));
    }
    return quoted.join(delimiter);
}
