#include "streaming/Streamer.h"

// The streamer's song and statistics side: the song connection, in-band ICY titles and the
// listener polling. The requests and their judgement belong to the subclasses.

#include <QDebug>
#include <QSslSocket>
#include <QTcpSocket>

namespace {

const int kSongResponseParseDelayMs = 500;
// A server that floods its song reply gets no more of our memory than this.
const qint64 kMaxSongResponseBytes = 64 * 1024;
const int kFirstListenerTickMs = 1000;
const int kMaxFailedListenerPolls = 5;
// A statistics page is a few kB even for hundreds of mounts. A larger answer, or one without
// end, is aborted and fails like any other poll instead of growing in memory and being parsed
// on the GUI thread; the same holds for one still trickling when the next poll is due.
const qint64 kMaxStatisticsBodyBytes = 1024 * 1024;
// The shortest poll interval leaves a slow server too little time.
const int kMinStatisticsDeadlineMs = 5000;
// The length byte counts 16-byte units: 255 of them hold the longest text.
const int kMaxIcyTextBytes = 255 * 16;
const int kIcyUnitBytes = 16;
const int kCodecOpus = 3;
const int kCodecFlac = 4;

// What one ICY block holds of the title itself, within StreamTitle='...'; and the NUL that
// must end the text (see buildIcyMetadataBlock).
const int kMaxIcyTitleBytes = kMaxIcyTextBytes - int(sizeof("StreamTitle='") - 1) - int(sizeof("';") - 1) - 1;

} // namespace

QString Streamer::withoutControlCharacters(const QString& text)
{
    QString clean;
    clean.reserve(text.size());
    for (const QChar character : text) {
        const ushort code = character.unicode();
        if (code >= 0x20 && code != 0x7f) {
            clean.append(character);
        }
    }
    return clean;
}

QString Streamer::cleanSongTitle(const QString& song)
{
    QString text = withoutControlCharacters(song);
    // A listener's player ends the field at the first "';": a title must not end it early or
    // add a field of its own.
    text.replace(QStringLiteral("';"), QStringLiteral("' ;"));
    // Behind the field's opening quote a leading ";" would end it at once.
    if (text.startsWith(QLatin1Char(';'))) {
        text.prepend(QLatin1Char(' '));
    }
    // The cut counts UTF-8 bytes, which the block carries and into which a server turns a
    // Latin-1 title; it falls before the first character that does not fit, so neither a
    // UTF-8 sequence nor a surrogate pair is ever split.
    qsizetype byteCount = 0;
    for (qsizetype i = 0; i < text.size();) {
        const QChar character = text.at(i);
        const ushort code = character.unicode();
        qsizetype unitCount = 1;
        int characterBytes = 3;
        if (code < 0x80) {
            characterBytes = 1;
        } else if (code < 0x800) {
            characterBytes = 2;
        } else if (character.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            characterBytes = 4;
            unitCount = 2;
        }
        if (byteCount + characterBytes > kMaxIcyTitleBytes) {
            text.truncate(i);
            break;
        }
        byteCount += characterBytes;
        i += unitCount;
    }
    return text;
}

QByteArray Streamer::encodedSongTitle(const QString& title, qsizetype maxBytes, bool isLatin1)
{
    const auto encode = [isLatin1](const QString& text) {
        return isLatin1 ? text.toLatin1().toPercentEncoding() : percentEncode(text);
    };
    QByteArray encoded = encode(title);
    if (encoded.size() <= maxBytes) {
        return encoded;
    }
    encoded.clear();
    for (qsizetype i = 0; i < title.size();) {
        const qsizetype unitCount =
            title.at(i).isHighSurrogate() && i + 1 < title.size() && title.at(i + 1).isLowSurrogate() ? 2 : 1;
        const QByteArray character = encode(title.mid(i, unitCount));
        if (encoded.size() + character.size() > maxBytes) {
            break;
        }
        encoded += character;
        i += unitCount;
    }
    return encoded;
}

void Streamer::connectSongClient()
{
    if (m_useSSL) {
        QSslSocket* socket = m_songSslClient.socket();
        connect(socket, &QSslSocket::encrypted, this, &Streamer::updateSongConnectedSlot);
        connect(socket, &QSslSocket::readyRead, this, &Streamer::updateSongReadyReadSlot);
        connect(socket, &QSslSocket::disconnected, this, &Streamer::updateSongDisconnectedSlot);
        connect(socket, &QSslSocket::errorOccurred, this, &Streamer::updateSongErrorOccurredSlot);
        connect(socket, &QSslSocket::sslErrors, this, &Streamer::songSSLErrorsSlot);
        connect(&m_songSslClient, &SSLClient::connectionTimeoutSignal, this, &Streamer::updateSongConnectionTimeoutSlot);
    } else {
        QTcpSocket* socket = m_songTcpClient.socket();
        connect(socket, &QTcpSocket::connected, this, &Streamer::updateSongConnectedSlot);
        connect(socket, &QTcpSocket::readyRead, this, &Streamer::updateSongReadyReadSlot);
        connect(socket, &QTcpSocket::disconnected, this, &Streamer::updateSongDisconnectedSlot);
        connect(socket, &QTcpSocket::errorOccurred, this, &Streamer::updateSongErrorOccurredSlot);
        connect(&m_songTcpClient, &TCPClient::connectionTimeoutSignal, this, &Streamer::updateSongConnectionTimeoutSlot);
    }
    m_songResponseParseTimer.setTimerType(Qt::PreciseTimer);
    m_songResponseParseTimer.setSingleShot(true);
    connect(&m_songResponseParseTimer, &QTimer::timeout, this, &Streamer::judgeSongResponse);
}

Streamer::Error Streamer::updateSong(QString song)
{
    m_song = song;
    if (m_useICYMetadata != 1) {
        // A server that never closed the previous song connection would make Qt refuse the
        // new connect; that one has had its say.
        QAbstractSocket* socket = songSocket();
        // The abort's close is no failure of the previous request.
        m_isSongReplyAwaited = false;
        if (socket->state() != QAbstractSocket::UnconnectedState) {
            socket->abort();
        }
        m_songResponseParseTimer.stop();
        if (!hasUsablePort()) {
            return InvalidPort;
        }
        if (m_useSSL) {
            m_songSslClient.connect(m_address, static_cast<uint16_t>(m_port), 0);
        } else {
            m_songTcpClient.connect(m_address, static_cast<uint16_t>(m_port), 0);
        }
        m_songResponseParsePending = false;
        m_songResponseBuffer.clear();
        return NoError;
    }
    if (isOggCodec()) {
        // The encoder carries the title inside the Ogg stream.
        return NoError;
    }
    buildIcyMetadataBlock(song);
    return NoError;
}

void Streamer::buildIcyMetadataBlock(const QString& song)
{
    const QByteArray text = "StreamTitle='" + cleanSongTitle(song).toUtf8() + "';";
    // At least one NUL follows the text: Icecast keeps a source's block without its last
    // byte, taking that for the end of the text, and a text that filled its units exactly
    // reached the listeners without its closing ";".
    const int unitCount = (int(text.size()) + kIcyUnitBytes) / kIcyUnitBytes;
    m_icyMetadataBlock.clear();
    m_icyMetadataBlock.reserve(1 + unitCount * kIcyUnitBytes);
    m_icyMetadataBlock.append(char(static_cast<unsigned char>(unitCount)));
    m_icyMetadataBlock.append(text);
    m_icyMetadataBlock.append(QByteArray(unitCount * kIcyUnitBytes - int(text.size()), '\0'));
    m_icyMetadataPending = true;
}

QByteArray Streamer::insertIcyMetadata(const QByteArray& audio)
{
    QByteArray output;
    if (audio.isEmpty()) {
        return output;
    }
    output.reserve(audio.size() + m_icyMetadataBlock.size() + kIcyUnitBytes);
    qsizetype offset = 0;
    qsizetype remaining = audio.size();
    while (remaining > 0) {
        const qsizetype until = m_icyMetaInt - m_bytesSinceMetadata;
        if (remaining < until) {
            output.append(audio.constData() + offset, remaining);
            m_bytesSinceMetadata += int(remaining);
            break;
        }
        if (until > 0) {
            output.append(audio.constData() + offset, until);
            offset += until;
            remaining -= until;
        }
        m_bytesSinceMetadata = 0;
        if (m_icyMetadataPending) {
            output.append(m_icyMetadataBlock);
            m_icyMetadataPending = false;
        } else {
            output.append('\0');
        }
    }
    return output;
}

Streamer::Error Streamer::setUpdateListenerCountInterval(int intervalMs)
{
    m_updateListenerCountInterval = intervalMs;
    if (!m_listenerTimer.isActive()) {
        return NoError;
    }
    if (intervalMs <= 0) {
        // A timer of 0 ms would fire without pause.
        m_listenerTimer.stop();
    } else {
        m_listenerTimer.start(intervalMs);
    }
    return NoError;
}

Streamer::Error Streamer::startListenerCountUpdates()
{
    if (m_state != Streaming) {
        return NotStreaming;
    }
    if (m_updateListenerCountInterval <= 0) {
        return NoError;
    }
    m_failedListenerPolls = 0;
    m_listenerTimer.start(kFirstListenerTickMs);
    return NoError;
}

Streamer::Error Streamer::stopListenerCountUpdates()
{
    // Without its interval, too: a login after a reconnect starts polling again whenever the
    // interval is above 0, and would undo the stop.
    m_updateListenerCountInterval = 0;
    m_listenerTimer.stop();
    return NoError;
}

void Streamer::updateSongConnectionTimeoutSlot()
{
    if (m_stopRequested) {
        return;
    }
    qDebug().noquote() << logPrefix() + methodName(Q_FUNC_INFO) + QStringLiteral(": Connection timeout");
}

void Streamer::updateSongReadyReadSlot()
{
    qDebug().noquote() << logPrefix() + methodName(Q_FUNC_INFO) + QStringLiteral(": ");
    // Opus and FLAC streams take their titles inside the stream; whatever the server answers
    // here is not ours to judge.
    if (m_stopRequested || m_codec == kCodecOpus || m_codec == kCodecFlac) {
        return;
    }
    const qint64 room = kMaxSongResponseBytes - m_songResponseBuffer.size();
    if (room > 0) {
        m_songResponseBuffer.append(songSocket()->read(room));
    } else {
        // The rest of a flood is dropped: the connection serves one reply only.
        songSocket()->readAll();
    }
    if (!m_songResponseParsePending) {
        m_songResponseParsePending = true;
        m_songResponseParseTimer.start(kSongResponseParseDelayMs);
    }
}

void Streamer::updateSongDisconnectedSlot()
{
    // A close before any reply byte never started the judgement: without a status line it is
    // a title the server did not take. Bytes that came first are judged by their timer.
    if (m_stopRequested || !m_isSongReplyAwaited || m_songResponseParsePending || m_codec == kCodecOpus ||
        m_codec == kCodecFlac) {
        return;
    }
    updateSongParseServerResponse();
}

void Streamer::updateSongErrorOccurredSlot(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::RemoteHostClosedError || m_stopRequested) {
        return;
    }
    // Reported here; the close that follows adds nothing.
    m_isSongReplyAwaited = false;
    setLastError(logPrefix() + methodName(Q_FUNC_INFO) +
                     QStringLiteral(": Socket error (%1)").arg(songSocket()->errorString()),
                 SocketFailed, LogLevel::Warning);
}

void Streamer::songSSLErrorsSlot(const QList<QSslError>& errors)
{
    const QString prefix = logPrefix() + methodName(Q_FUNC_INFO) + QStringLiteral(": ");
    if (acceptsSslErrors(errors, m_ignoredSslErrors, m_ignoreAllSSLErrors, prefix)) {
        m_songSslClient.ignoreSslErrors();
    }
}

void Streamer::updateListenerCountTimerSlot()
{
    if (m_updateListenerCountInterval <= 0) {
        m_listenerTimer.stop();
        return;
    }
    if (m_listenerTimer.interval() != m_updateListenerCountInterval) {
        m_listenerTimer.setInterval(m_updateListenerCountInterval);
    }
    if (m_state != Streaming) {
        return;
    }
    if (m_failedListenerPolls >= kMaxFailedListenerPolls && !m_listenerCountReceived) {
        // A server without statistics is not asked for ever.
        m_listenerTimer.stop();
        return;
    }
    requestListenerCount();
    if (!m_listenerCountReceived) {
        ++m_failedListenerPolls;
    }
}

void Streamer::judgeSongResponse()
{
    if (m_stopRequested) {
        return;
    }
    updateSongParseServerResponse();
}

int Streamer::judgeSongReply(const QString& prefix)
{
    m_isSongReplyAwaited = false;
    const QString reply = QString::fromUtf8(m_songResponseBuffer);
    // The request carried the password; a reply may quote it.
    qDebug().noquote() << prefix + QStringLiteral("Response:\n ") + maskOwnSecrets(reply);
    for (const QString& line : reply.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("HTTP"))) {
            const QStringList parts = line.trimmed().split(QLatin1Char(' '));
            const int status = parts.size() >= 2 ? parts.at(1).toInt() : 0;
            if (status == 401) {
                setLastError(prefix + QStringLiteral("Song update failed (401)"), 401, LogLevel::Warning);
            }
            return status;
        }
    }
    // A server that cannot read the request (Icecast with one too long for it) closes or
    // babbles without a status, and the title stays what it was.
    setLastError(prefix + QStringLiteral("Song update failed (no HTTP status in the reply)"), SongNotTaken,
                 LogLevel::Warning);
    return 0;
}

bool Streamer::startListenerCountRequest()
{
    m_webManager.setKeepAlive(false);
    m_webManager.setMaxBodySize(kMaxStatisticsBodyBytes);
    m_webManager.setRequestDeadline(qMax(m_updateListenerCountInterval, kMinStatisticsDeadlineMs));
    if (m_customListenersURL.isEmpty()) {
        return false;
    }
    m_webManager.get(m_customListenersURL);
    return true;
}

QString Streamer::statisticsBaseURL() const
{
    const QString scheme = m_useSSL ? QStringLiteral("https") : QStringLiteral("http");
    return QStringLiteral("%1://%2:%3").arg(scheme, addressInUrlForm()).arg(m_port);
}
