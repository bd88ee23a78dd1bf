#include "streaming/Icecast.h"

#include <algorithm>

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>

#include "core/Util.h"

namespace {

const int kServerTypeIcecast = 1;
const int kCodecVorbis = 2;
const int kCodecOpus = 3;
const int kCodecFlac = 4;
const int kFirstListenerTickMs = 1000;
const int kStatus2FieldCount = 7;
const int kStatus2ListenerField = 3;

bool fitsLatin1(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xff; });
}

} // namespace

Icecast::Icecast(bool useSSL)
    : Streamer(kServerTypeIcecast, useSSL)
{
}

Icecast::~Icecast() = default;

int Icecast::setIcecastProtocol(int protocol)
{
    m_icecastProtocol = protocol;
    return 0;
}

int Icecast::getIcecastProtocol() const
{
    return m_icecastProtocol;
}

QByteArray Icecast::buildLoginRequest() const
{
    // The mount point goes out as a path: a space or any other byte outside the unreserved set
    // cannot end the request line early.
    const QByteArray mount = percentEncode(m_mountpoint, "/");
    const bool isPut = m_icecastProtocol == 0;
    const bool isFlac = m_codec == kCodecFlac;
    QByteArray request;
    request += isPut ? "PUT " + mount + " HTTP/1.1\r\n" : "SOURCE " + mount + " HTTP/1.0\r\n";
    request += "Authorization: Basic " + basicCredentials() + "\r\n";
    request += hostLine();
    request += "User-Agent: " + m_userAgent.toUtf8() + "\r\n";
    request += "Content-Type: " + m_contentType.toUtf8() + "\r\n";
    if (!isFlac) {
        request += "ice-bitrate: " + QByteArray::number(m_bitRate) + "\r\n";
    }
    request += "ice-name: " + (m_icyName.isEmpty() ? QByteArray("Unspecified name") : m_icyName.toUtf8()) + "\r\n";
    request += "ice-public: " + QByteArray(m_icyIsPublic ? "1" : "0") + "\r\n";
    if (!m_icyURL.isEmpty()) {
        request += "ice-url: " + m_icyURL.toUtf8() + "\r\n";
    }
    if (!m_icyGenre.isEmpty()) {
        request += "ice-genre: " + m_icyGenre.toUtf8() + "\r\n";
    }
    if (!m_icyDescription.isEmpty()) {
        request += "ice-description: " + m_icyDescription.toUtf8() + "\r\n";
    }
    const QByteArray channels = QByteArray::number(m_channelCount);
    const QByteArray sampleRate = QByteArray::number(m_sampleRate);
    if (isFlac) {
        request += "ice-audio-info: ice-channels=" + channels + ";ice-samplerate=" + sampleRate + "\r\n";
    } else {
        request += "ice-audio-info: ice-bitrate=" + QByteArray::number(m_bitRate) + ";ice-channels=" + channels +
                   ";ice-samplerate=" + sampleRate + "\r\n";
    }
    // Announced exactly when sendData interleaves the title blocks.
    if (m_useICYMetadata == 1 && m_codec != kCodecVorbis && m_codec != kCodecOpus && m_codec != kCodecFlac) {
        request += "icy-metaint: " + QByteArray::number(m_icyMetaInt) + "\r\n";
    }
    if (isPut) {
        request += "Expect: 100-continue\r\n";
    }
    request += "\r\n";
    // The audio that follows is the raw stream, never chunked: Icecast would put the chunk
    // framing into what its listeners hear.
    return request;
}

QByteArray Icecast::buildSongRequest() const
{
    // Icecast reads a title without a charset as ISO-8859-1. A title that fits goes in that
    // encoding, which every Icecast understands; any other goes as UTF-8 and says so, as
    // every title does when UTF-8 is forced.
    const QString title = cleanSongTitle(m_song);
    const bool isLatin1 = !m_forceUTF8 && fitsLatin1(title);
    const QByteArray head = "GET /admin/metadata?mode=updinfo&mount=" + percentEncode(m_mountpoint) + "&song=";
    QByteArray tail = isLatin1 ? QByteArray() : QByteArray("&charset=utf-8");
    tail += " HTTP/1.0\r\nUser-Agent: " + m_userAgent.toUtf8() + "\r\nAuthorization: Basic " + basicCredentials() +
            "\r\n";
    tail += hostLine();
    tail += "\r\n";
    return head + encodedSongTitle(title, kMaxSongRequestBytes - head.size() - tail.size(), isLatin1) + tail;
}

void Icecast::streamConnectedSlot()
{
    if (m_stopRequested) {
        qDebug().noquote() << "Terminate connection requested";
        return;
    }
    m_state = Connected;
    writeStream(buildLoginRequest());
}

void Icecast::streamParseServerResponse()
{
    const QString prefix = logPrefix() + methodName(Q_FUNC_INFO) + QStringLiteral(": ");
    const QString reply = QString::fromUtf8(m_responseBuffer);
    // A server may quote the request with its Authorization line; the status is read from the
    // reply as it came.
    const QString shownReply = maskOwnSecrets(reply);
    qDebug().noquote() << prefix + QStringLiteral("Server response: ") + shownReply;

    QStringList statusLines;
    for (const QString& line : reply.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("HTTP"))) {
            statusLines.append(line);
        }
    }
    QString code;
    if (statusLines.isEmpty()) {
        m_state = ConnectionFailed;
        m_failedReason = IllegalResponse;
        setLastError(prefix + QStringLiteral("Received illegal server response:\n(%1)").arg(shownReply),
                     IllegalResponse, LogLevel::Critical);
    } else {
        // An interim "100 Continue" comes before the final status: the last line decides.
        QString lastLine = statusLines.last();
        lastLine.remove(QLatin1Char('\r'));
        const QStringList parts = lastLine.split(QLatin1Char(' '));
        if (parts.size() < 2) {
            m_state = ConnectionFailed;
            m_failedReason = NoStatusCode;
            setLastError(prefix +
                             QStringLiteral("No HTTP status code in server response found:\n(%1)").arg(shownReply),
                         NoStatusCode, LogLevel::Critical);
        } else {
            code = parts.at(1);
            qInfo().noquote() << prefix + QStringLiteral("HTTP Code: ") + code;
            if (code == QLatin1String("100") || code == QLatin1String("200")) {
                m_state = Streaming;
                emit streamEstablishedSignal();
                if (m_updateListenerCountInterval > 0) {
                    m_listenerTimer.start(kFirstListenerTickMs);
                }
                return;
            }
            if ((code == QLatin1String("400") || code == QLatin1String("404")) && m_icecastProtocol == 0) {
                // A server without PUT: the retry logs in with SOURCE.
                m_icecastProtocol = 1;
                m_retryTimer.start(m_reconnectDelay);
                return;
            }
            m_state = ConnectionFailed;
            if (code == QLatin1String("401")) {
                m_failedReason = WrongPassword;
            } else if (code == QLatin1String("403")) {
                m_failedReason = MountpointInUse;
            } else {
                m_failedReason = UnexpectedResponse;
            }
        }
    }

    if (m_reconnectMode == Always || (m_reconnectMode == Normal && m_failedReason != WrongPassword)) {
        m_retryTimer.start(m_reconnectDelay);
        return;
    }
    endReconnect();
    setLastError(prefix + QStringLiteral("Server responded with: %1").arg(code), m_failedReason, LogLevel::Critical);
    emit serverResponseErrorSignal(m_failedReason, code, shownReply);
}

void Icecast::updateSongConnectedSlot()
{
    if (m_stopRequested) {
        return;
    }
    const QString prefix = logPrefix() + methodName(Q_FUNC_INFO) + QStringLiteral(": ");
    const QByteArray request = buildSongRequest();
    // The log never holds the credentials.
    QList<QByteArray> shownLines = request.split('\n');
    shownLines.erase(std::remove_if(shownLines.begin(), shownLines.end(),
                                    [](const QByteArray& line) { return line.startsWith("Authorization:"); }),
                     shownLines.end());
    qDebug().noquote() << prefix + QStringLiteral("updateSongConnectedSlot request: ") +
                              QString::fromUtf8(shownLines.join('\n'));
    writeSong(request);
    qInfo().noquote() << prefix + QStringLiteral("New song was sent to the server: ") + Util::textForLog(m_song);
}

void Icecast::updateSongParseServerResponse()
{
    judgeSongReply(logPrefix() + methodName(Q_FUNC_INFO) + QStringLiteral(": "));
}

void Icecast::requestListenerCount()
{
    if (startListenerCountRequest()) {
        return;
    }
    // The hosted-radio provider's statistics are not asked: its domain and API host are
    // unknown here, so that branch is never taken.
    const QString base = statisticsBaseURL();
    if (m_listenerStatsSource == 0 || m_listenerStatsSource == 1) {
        m_webManager.get(base + QStringLiteral("/status-json.xsl"));
    }
    if (m_listenerStatsSource == 0 || m_listenerStatsSource == 2) {
        m_webManager.get(base + QStringLiteral("/status2.xsl"));
    }
}

QString Icecast::statisticsMountpoint() const
{
    return m_customListenersMountpoint.isEmpty() ? m_mountpoint : m_customListenersMountpoint;
}

void Icecast::listenerDataAvailableSlot(QString URL, QByteArray data)
{
    if (m_stopRequested) {
        return;
    }
    if (URL.endsWith(QLatin1String("status-json.xsl"))) {
        parseStatusJson(data);
    } else if (URL.endsWith(QLatin1String("status2.xsl")) && m_listenerStatsSource != 1) {
        parseStatus2(data);
    }
    if (m_listenerCount >= 0) {
        m_listenerCountReceived = true;
    }
    emit listenerCountAvailableSignal(m_listenerCount);
}

void Icecast::parseStatusJson(const QByteArray& data)
{
    m_listenerCount = -1;
    const QJsonDocument document = QJsonDocument::fromJson(data);
    const QJsonValue icestats = document.object().value(QLatin1String("icestats"));
    if (!icestats.isObject()) {
        return;
    }
    const QJsonValue source = icestats.toObject().value(QLatin1String("source"));
    QJsonArray sources;
    if (source.isArray()) {
        sources = source.toArray();
    } else if (source.isObject()) {
        sources.append(source);
    }
    // Only the station's own mount counts, also when the server has a single source: a count
    // of another station's listeners would be a wrong number on this station's panel.
    const QString mountpoint = statisticsMountpoint();
    for (const QJsonValue& value : sources) {
        const QJsonObject entry = value.toObject();
        if (!entry.contains(QLatin1String("listenurl")) || !entry.contains(QLatin1String("listeners"))) {
            continue;
        }
        const QUrl listenUrl(entry.value(QLatin1String("listenurl")).toString());
        // A count below zero is no audience; the panel would show it as one.
        const int count = entry.value(QLatin1String("listeners")).toInt(-1);
        if (listenUrl.path() == mountpoint && count >= 0) {
            m_listenerCount = count;
            m_listenerStatsSource = 1;
        }
    }
}

void Icecast::parseStatus2(const QByteArray& data)
{
    m_listenerCount = -1;
    const QString mountpoint = statisticsMountpoint();
    for (const QString& line : QString::fromUtf8(data).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1Char('/'))) {
            continue;
        }
        const QStringList fields = line.split(QLatin1Char(','));
        // A line counts for its own mount only, never for one its name merely begins with.
        if (fields.size() != kStatus2FieldCount || fields.at(0) != mountpoint) {
            continue;
        }
        bool isNumber = false;
        const int count = fields.at(kStatus2ListenerField).toInt(&isNumber);
        if (isNumber && count >= 0) {
            m_listenerCount = count;
            m_listenerStatsSource = 2;
        }
    }
}
