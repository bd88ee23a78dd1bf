#include "streaming/Shoutcast.h"

#include <QDebug>
#include <QStringList>
#include <QXmlStreamReader>

#include "core/Util.h"

namespace {

const int kServerTypeShoutcast = 2;
const int kCodecFlac = 4;
const int kFirstListenerTickMs = 1000;
const int kMinSevenHtmlFields = 7;
// icecast2 makes a Shoutcast source known only once the source's first audio has come in,
// and answers a title sent before that with "400 Source does not exist". The window sends
// the title as the station goes on air, ahead of the encoder's first audio, so a title
// refused in the first seconds after the login is sent again, a few times.
const qint64 kFreshLoginMs = 10000;
const int kSongRetryDelayMs = 1000;
const int kMaxSongRetries = 5;
const int kStatusUnauthorized = 401;

// Which statistics page gave the listener count; kept in the base's m_listenerStatsMode.
const int kStatsSourceNone = 0;
const int kStatsSourceSevenHtml = 1;
const int kStatsSourceStatsXml = 2;

} // namespace

Shoutcast::Shoutcast(bool useSSL)
    : Streamer(kServerTypeShoutcast, useSSL)
{
    m_listenerStatsMode = kStatsSourceNone;
    m_songRetryTimer.setSingleShot(true);
    connect(&m_songRetryTimer, &QTimer::timeout, this, [this]() {
        if (!m_stopRequested && m_state == Streaming) {
            updateSong(m_song);
        }
    });
}

Shoutcast::~Shoutcast() = default;

int Shoutcast::setStreamId(int id)
{
    m_streamId = id;
    return 0;
}

int Shoutcast::highestPort() const
{
    return kHighestPort - 1;
}

QString Shoutcast::passwordLine() const
{
    QString line;
    if (!m_user.isEmpty()) {
        line += m_user + QLatin1Char(':');
    }
    line += m_password;
    if (m_streamId > 0) {
        line += QStringLiteral(":#%1").arg(m_streamId);
    }
    return line;
}

QByteArray Shoutcast::buildLoginRequest() const
{
    QByteArray request = passwordLine().toUtf8() + "\r\n";
    // The configured port, not the source port the login goes to.
    request += hostLine();
    request += "icy-name:" + (m_icyName.isEmpty() ? QByteArray("No Name") : m_icyName.toUtf8()) + "\r\n";
    const auto optionalLine = [&request](const char* name, const QString& value) {
        if (!value.isEmpty()) {
            request += QByteArray(name) + value.toUtf8() + "\r\n";
        }
    };
    optionalLine("icy-genre:", m_icyGenre);
    optionalLine("icy-url:", m_icyURL);
    optionalLine("icy-irc:", m_icyIRC);
    optionalLine("icy-icq:", m_icyICQ);
    optionalLine("icy-AIM:", m_icyAIM);
    if (m_codec != kCodecFlac) {
        request += "icy-br:" + QByteArray::number(m_bitRate) + "\r\n";
    }
    request += "icy-pub:" + QByteArray(m_icyIsPublic ? "1" : "0") + "\r\n";
    request += "content-type:" + m_contentType.toUtf8() + "\r\n";
    request += "\r\n";
    return request;
}

QByteArray Shoutcast::buildSongRequest() const
{
    const QByteArray head = "GET /admin.cgi?pass=" + percentEncode(passwordLine()) + "&mode=updinfo&song=";
    QByteArray tail = " HTTP/1.0\r\nUser-Agent: " + m_userAgent.toUtf8() + " (Mozilla Compatible)\r\n";
    tail += hostLine();
    tail += "\r\n";
    return head + encodedSongTitle(cleanSongTitle(m_song), kMaxSongRequestBytes - head.size() - tail.size()) + tail;
}

void Shoutcast::streamConnectedSlot()
{
    if (m_stopRequested) {
        return;
    }
    m_state = Connected;
    // The whole login in one piece: the server's answer to the password line is not awaited.
    writeStream(buildLoginRequest());
}

void Shoutcast::streamParseServerResponse()
{
    const QString prefix = logPrefix() + methodName(Q_FUNC_INFO) + QStringLiteral(": ");
    const QString reply = QString::fromUtf8(m_responseBuffer);
    // A server may quote the password line it got; the judgement below reads the reply as it came.
    const QString shownReply = maskOwnSecrets(reply);
    qDebug().noquote() << logPrefix() + QStringLiteral("streamParseServerResponse: ") + shownReply;
    if (reply.contains(QLatin1String("OK"))) {
        m_state = Streaming;
        m_loginClock.start();
        m_songRetryCount = 0;
        emit streamEstablishedSignal();
        if (m_updateListenerCountInterval > 0) {
            m_listenerTimer.start(kFirstListenerTickMs);
        }
        return;
    }
    m_state = ConnectionFailed;
    if (reply.contains(QLatin1String("invalid password"), Qt::CaseInsensitive)) {
        m_failedReason = WrongPassword;
    } else if (reply.contains(QLatin1String("Stream In Use"), Qt::CaseInsensitive)) {
        m_failedReason = MountpointInUse;
    } else {
        m_failedReason = UnexpectedResponse;
    }
    if (m_reconnectMode == Always || (m_reconnectMode == Normal && m_failedReason != WrongPassword)) {
        m_retryTimer.start(m_reconnectDelay);
        return;
    }
    endReconnect();
    setLastError(prefix + QStringLiteral("Server responded with: %1").arg(shownReply), m_failedReason,
                 LogLevel::Critical);
    emit serverResponseErrorSignal(m_failedReason, QString(), shownReply);
}

void Shoutcast::updateSongConnectedSlot()
{
    if (m_stopRequested) {
        return;
    }
    // The request carries the password in its URL, so it is never logged.
    writeSong(buildSongRequest());
    qInfo().noquote() << logPrefix() + QStringLiteral("New song was sent to the server: ") + Util::textForLog(m_song);
}

void Shoutcast::updateSongParseServerResponse()
{
    retryRefusedSongAfterLogin(judgeSongReply(logPrefix() + methodName(Q_FUNC_INFO) + QStringLiteral(": ")));
}

void Shoutcast::retryRefusedSongAfterLogin(int status)
{
    // A wrong password stays wrong; it is recorded, not retried.
    const bool isRefused = status >= 300 && status != kStatusUnauthorized;
    if (!isRefused || m_state != Streaming || !m_loginClock.isValid() || m_loginClock.elapsed() > kFreshLoginMs ||
        m_songRetryCount >= kMaxSongRetries) {
        return;
    }
    ++m_songRetryCount;
    m_songRetryTimer.start(kSongRetryDelayMs);
}

void Shoutcast::requestListenerCount()
{
    if (startListenerCountRequest()) {
        return;
    }
    const QString base = statisticsBaseURL();
    if (m_listenerStatsMode == kStatsSourceNone || m_listenerStatsMode == kStatsSourceSevenHtml) {
        m_webManager.get(base + QStringLiteral("/7.html"));
    }
    if (m_listenerStatsMode == kStatsSourceNone || m_listenerStatsMode == kStatsSourceStatsXml) {
        m_webManager.get(base + QStringLiteral("/stats?sid=%1").arg(m_streamId));
    }
}

void Shoutcast::listenerDataAvailableSlot(QString URL, QByteArray data)
{
    if (m_stopRequested) {
        return;
    }
    if (URL.contains(QLatin1String("stats?sid")) && m_listenerStatsMode != kStatsSourceSevenHtml) {
        parseStatsXml(data);
    } else if (URL.endsWith(QLatin1String("7.html")) && m_listenerStatsMode != kStatsSourceStatsXml) {
        parseSevenHtml(data);
    }
    if (m_listenerCount >= 0) {
        m_listenerCountReceived = true;
    }
    emit listenerCountAvailableSignal(m_listenerCount);
}

void Shoutcast::parseStatsXml(const QByteArray& data)
{
    m_listenerCount = -1;
    QXmlStreamReader reader(data);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("CURRENTLISTENERS")) {
            bool isNumber = false;
            const int count = reader.readElementText().toInt(&isNumber);
            // A count below zero is no audience; the panel would show it as one.
            if (isNumber && count >= 0 && !reader.hasError()) {
                m_listenerCount = count;
                m_listenerStatsMode = kStatsSourceStatsXml;
            }
            break;
        }
    }
    if (reader.hasError()) {
        qInfo().noquote() << logPrefix() + QStringLiteral("XML Error: ") + reader.errorString();
    }
}

void Shoutcast::parseSevenHtml(const QByteArray& data)
{
    m_listenerCount = -1;
    const QString text = QString::fromUtf8(data);
    const int bodyStart = text.indexOf(QLatin1String("<body>"));
    if (bodyStart < 0) {
        return;
    }
    const int contentStart = bodyStart + int(qstrlen("<body>"));
    const int bodyEnd = text.indexOf(QLatin1String("</body>"), contentStart);
    if (bodyEnd < 0) {
        return;
    }
    const QStringList fields = text.mid(contentStart, bodyEnd - contentStart).split(QLatin1Char(','));
    bool isNumber = false;
    const int count = fields.value(0).toInt(&isNumber);
    if (fields.size() >= kMinSevenHtmlFields && isNumber && count >= 0) {
        m_listenerCount = count;
        m_listenerStatsMode = kStatsSourceSevenHtml;
    }
}
