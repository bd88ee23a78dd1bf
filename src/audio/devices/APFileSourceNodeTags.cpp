#include "audio/devices/APFileSourceNode.h"

#include <cstring>

#include <QByteArrayView>
#include <QFile>
#include <QIODevice>
#include <QtEndian>

#include "core/Util.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

// The tag record and cover art of the open file, read inside openFile under the decoder mutex.

namespace {

// Pictures larger than this are not loaded, whatever the container claims.
constexpr qint64 kMaxCoverArtBytes = 16 * 1024 * 1024;
// An MP4 full box ("meta") starts with a version and flags word before its children.
constexpr qint64 kFullBoxHeaderBytes = 4;
// A "data" item starts with a type indicator and a locale word before the value.
constexpr qint64 kDataItemHeaderBytes = 8;

// No real title, artist or album comes near this many UTF-16 units. A title of a megabyte from
// a tag, drawn at each refresh of a playing soundboard pad or a deck, held the window for a
// second at a time, and it went on into the library, the stations and the mails.
constexpr qsizetype kMaxTagUnits = 1024;

// FFmpeg hands on the bytes of a tag that is not UTF-8 as they are. Such a tag is Latin-1 (ID3v1
// by its definition, old writers of the others as a rule), and read as UTF-8 each of its
// accented letters became a replacement character, in the library and on air; the song file and
// playlist readers take such text as Latin-1 too.
QString tagText(const char* bytes)
{
    const QByteArrayView text(bytes);
    return text.isValidUtf8() ? QString::fromUtf8(text) : QString::fromLatin1(text);
}

int tagNumber(const QString& value)
{
    bool isNumber = false;
    const int number = value.split(QLatin1Char('/')).constFirst().toInt(&isNumber, 10);
    return isNumber ? number : 0;
}

QString mimeTypeForCodec(AVCodecID codecId)
{
    switch (codecId) {
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_JPEG2000:
        return QStringLiteral("image/jpeg");
    case AV_CODEC_ID_PNG:
        return QStringLiteral("image/png");
    case AV_CODEC_ID_BMP:
        return QStringLiteral("image/bmp");
    default:
        return QStringLiteral("image/unknown");
    }
}

} // namespace

void APFileSourceNode::readTags(const AVDictionary* tags, bool onlyEmptyFields)
{
    // Fields filled from this dictionary may be replaced by its later entries.
    const Metadata before = m_metadata;
    const auto fill = [onlyEmptyFields](QString& field, const QString& value, const QString& held) {
        if (!onlyEmptyFields || held.isEmpty()) {
            field = value;
        }
    };
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(tags, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        const QString key = QString::fromUtf8(entry->key).toLower();
        const QString value = Util::leftWholeCharacters(tagText(entry->value), kMaxTagUnits);
        if (key == QLatin1String("title")) {
            fill(m_metadata.title, value, before.title);
        } else if (key == QLatin1String("artist")) {
            fill(m_metadata.artist, value, before.artist);
        } else if (key == QLatin1String("album")) {
            fill(m_metadata.album, value, before.album);
        } else if (key == QLatin1String("album_artist")) {
            fill(m_metadata.albumArtist, value, before.albumArtist);
        } else if (key == QLatin1String("genre")) {
            fill(m_metadata.genre, value, before.genre);
        } else if (key == QLatin1String("date")) {
            fill(m_metadata.date, value, before.date);
        } else if (key == QLatin1String("track") && (!onlyEmptyFields || before.track == 0)) {
            m_metadata.track = tagNumber(value);
        } else if (key == QLatin1String("disc") && (!onlyEmptyFields || before.disc == 0)) {
            m_metadata.disc = tagNumber(value);
        }
    }
}

void APFileSourceNode::readMetadata(bool loadCoverArt)
{
    m_metadata = Metadata();
    if (!m_formatContext) {
        return;
    }

    // Ogg files (Vorbis, Opus, Ogg FLAC) keep their comments on the audio stream, not on the
    // container: read only from the container, every such track was named after its file. A
    // tag of the container goes first; the stream's fills what the container left empty.
    readTags(m_formatContext->metadata, false);
    if (m_audioStreamIndex >= 0 && m_audioStreamIndex < int(m_formatContext->nb_streams)) {
        readTags(m_formatContext->streams[m_audioStreamIndex]->metadata, true);
    }

    if (!loadCoverArt) {
        return;
    }

    for (unsigned int i = 0; i < m_formatContext->nb_streams; ++i) {
        const AVStream* stream = m_formatContext->streams[i];
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            continue;
        }
        const AVPacket& picture = stream->attached_pic;
        if (picture.size > kMaxCoverArtBytes) {
            qDebug("APFileSourceNode: Skipped cover art of %d bytes", picture.size);
        } else {
            if (picture.data && picture.size > 0) {
                m_metadata.coverArt = QByteArray(reinterpret_cast<const char*>(picture.data), picture.size);
            }
            m_metadata.coverArtMimeType = mimeTypeForCodec(stream->codecpar->codec_id);
        }
        break;
    }
    if (!m_metadata.coverArt.isEmpty()) {
        return;
    }

    const char* formatName = m_formatContext->iformat ? m_formatContext->iformat->name : nullptr;
    if (formatName
        && (std::strstr(formatName, "mov") || std::strstr(formatName, "mp4") || std::strstr(formatName, "m4a"))) {
        extractCoverArtFromMp4();
    }
}

void APFileSourceNode::extractCoverArtFromMp4()
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }

    qint64 payloadStart = 0;
    qint64 atomEnd = 0;
    if (!findMp4Atom(file, QByteArrayLiteral("moov"), file.size(), &payloadStart, &atomEnd)) {
        return;
    }
    file.seek(payloadStart);
    if (!findMp4Atom(file, QByteArrayLiteral("udta"), atomEnd, &payloadStart, &atomEnd)) {
        return;
    }
    file.seek(payloadStart);
    if (!findMp4Atom(file, QByteArrayLiteral("meta"), atomEnd, &payloadStart, &atomEnd)) {
        return;
    }
    if (atomEnd - payloadStart < kFullBoxHeaderBytes) {
        return;
    }
    file.seek(payloadStart + kFullBoxHeaderBytes);
    if (!findMp4Atom(file, QByteArrayLiteral("ilst"), atomEnd, &payloadStart, &atomEnd)) {
        return;
    }
    file.seek(payloadStart);
    if (!findMp4Atom(file, QByteArrayLiteral("covr"), atomEnd, &payloadStart, &atomEnd)) {
        return;
    }
    file.seek(payloadStart);
    if (!findMp4Atom(file, QByteArrayLiteral("data"), atomEnd, &payloadStart, &atomEnd)) {
        return;
    }

    if (atomEnd - payloadStart <= kDataItemHeaderBytes) {
        return;
    }
    const qint64 pictureStart = payloadStart + kDataItemHeaderBytes;
    const qint64 pictureBytes = atomEnd - pictureStart;
    if (pictureBytes > kMaxCoverArtBytes) {
        qDebug("APFileSourceNode: Skipped cover art of %lld bytes", static_cast<long long>(pictureBytes));
        return;
    }
    if (!file.seek(pictureStart)) {
        return;
    }
    const QByteArray picture = file.read(pictureBytes);
    if (picture.size() != pictureBytes) {
        return;
    }
    m_metadata.coverArt = picture;
    m_metadata.coverArtMimeType = detectImageMimeType(picture.constData(), picture.size());
    qDebug("%s",
           qUtf8Printable(QStringLiteral("APFileSourceNode: Extracted cover art from MP4 covr atom (%1 bytes, %2)")
                              .arg(picture.size())
                              .arg(m_metadata.coverArtMimeType)));
}

bool APFileSourceNode::findMp4Atom(QIODevice& file, const QByteArray& type, qint64 containerEnd,
                                   qint64* payloadStart, qint64* atomEnd)
{
    constexpr qint64 kHeaderBytes = 8;
    constexpr qint64 kLargeSizeBytes = 8;
    while (file.pos() < containerEnd) {
        const qint64 start = file.pos();
        // Sizes come from the file: each is checked against what is left of its container,
        // unsigned, before anything is added to a position.
        const quint64 bytesLeft = quint64(containerEnd - start);
        char header[kHeaderBytes];
        if (file.read(header, kHeaderBytes) != kHeaderBytes) {
            return false;
        }
        const quint64 size32 = qFromBigEndian<quint32>(header);
        quint64 size = 0;
        quint64 headerBytes = kHeaderBytes;
        if (size32 == 0) {
            size = bytesLeft; // the atom runs to the end of its container
        } else if (size32 == 1) {
            char largeSize[kLargeSizeBytes];
            if (file.read(largeSize, kLargeSizeBytes) != kLargeSizeBytes) {
                return false;
            }
            size = qFromBigEndian<quint64>(largeSize);
            headerBytes += kLargeSizeBytes;
        } else {
            size = size32;
        }
        if (size < headerBytes || size > bytesLeft) {
            return false;
        }
        const qint64 end = start + qint64(size);
        if (QByteArray(header + 4, 4) == type) {
            *payloadStart = start + qint64(headerBytes);
            *atomEnd = end;
            return true;
        }
        if (!file.seek(end)) {
            return false;
        }
    }
    return false;
}

QString APFileSourceNode::detectImageMimeType(const char* data, qint64 size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        return QStringLiteral("image/jpeg");
    }
    if (size >= 4 && bytes[0] == 0x89) {
        return std::memcmp(bytes + 1, "PNG", 3) == 0 ? QStringLiteral("image/png") : QStringLiteral("image/unknown");
    }
    if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        return QStringLiteral("image/bmp");
    }
    return QStringLiteral("image/unknown");
}

bool APFileSourceNode::saveCoverArt(const QString& filePath)
{
    if (m_metadata.coverArt.isEmpty()) {
        qWarning("APFileSourceNode::saveCoverArt: No cover art available");
        return false;
    }
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning("%s",
                 qUtf8Printable(QStringLiteral("APFileSourceNode::saveCoverArt: Could not open %1").arg(filePath)));
        return false;
    }
    file.write(m_metadata.coverArt);
    file.close();
    qDebug("%s", qUtf8Printable(QStringLiteral("APFileSourceNode: Saved cover art to %1 (%2 bytes)")
                                    .arg(filePath, QString::number(m_metadata.coverArt.size()))));
    return true;
}

void APFileSourceNode::printMetadata() const
{
    // One arg() call, so a "%1" inside a tag stays text.
    qDebug("%s", qUtf8Printable(QStringLiteral("Metadata: %1, %2, %3, %4, %5, %6, %7, %8, %9, %10")
                                    .arg(m_metadata.title, m_metadata.artist, m_metadata.album,
                                         m_metadata.albumArtist, m_metadata.genre, m_metadata.date,
                                         QString::number(m_metadata.track), QString::number(m_metadata.disc),
                                         QString::number(m_metadata.coverArt.size()),
                                         m_metadata.coverArtMimeType)));
}
