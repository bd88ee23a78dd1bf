#include "streaming/Streamer.h"

#include <QDebug>
#include <QHostAddress>
#include <QMetaType>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QVariant>

#include "core/Version.h"

namespace {

const int kResponseParseDelayMs = 500;
const int kRestartDelayMs = 250;
// A server that floods its login reply gets no more of our memory than this.
const qint64 kMaxResponseBytes = 64 * 1024;
// Bytes a server sends while the stream runs are never read, nor a song reply that is not
// judged or comes after a stop; past this they wait in the kernel instead of growing the
// socket's buffer.
const qint64 kSocketReadBufferBytes = 64 * 1024;
// Without a connect time-out a stalled write still has to end some time.
const int kDefaultStallTimeoutMs = 10000;
const int kServerTypeShoutcast = 2;
const int kCodecFlac = 4;
// The kernel send buffer of the stream socket holds this much of the stream, but never less
// than the floor (low bit rates, room for a long round trip). Left to its auto-tuning it grows
// to megabytes: minutes of audio that a server which stopped reading swallowed before Qt's
// queue, the one the stall rule watches, began to grow.
const int kSendBufferSeconds = 2;
const qint64 kMinSendBufferBytes = 64 * 1024;
const qint64 kMaxSendBufferBytes = 4 * 1024 * 1024;
// A FLAC stream sets no bit rate; the raw rate of 32-bit samples bounds it.
const int kFlacBoundBytesPerSample = 4;
// The log's own mask, so a masked reply reads like a masked header line.
const QString kSecretMask = QStringLiteral("********");

} // namespace

Streamer::Streamer(int serverType, bool useSSL)
    : m_useSSL(useSSL)
    , m_serverType(serverType)
{
    qRegisterMetaType<Streamer::State>("Streamer::State");
    qRegisterMetaType<Streamer::FailedReason>("Streamer::FailedReason");

    QTcpSocket* tcpSocket = m_streamTcpClient.socket();
    QSslSocket* sslSocket = m_streamSslClient.socket();
    for (QAbstractSocket* socket : allSockets()) {
        socket->setReadBufferSize(kSocketReadBufferBytes);
    }
    // A TLS socket's connected comes with its TCP connection, before the handshake.
    connect(tcpSocket, &QTcpSocket::connected, this, &Streamer::limitStreamSendBuffer);
    connect(sslSocket, &QSslSocket::connected, this, &Streamer::limitStreamSendBuffer);
    if (m_useSSL) {
        connect(sslSocket, &QSslSocket::readyRead, this, &Streamer::streamReadyReadSlot);
        connect(sslSocket, &QSslSocket::disconnected, this, &Streamer::streamDisconnectedSlot);
        connect(sslSocket, &QSslSocket::encrypted, this, &Streamer::streamEncryptedSlot);
        connect(sslSocket, &QSslSocket::errorOccurred, this, &Streamer::streamErrorOccurredSlot);
        connect(sslSocket, &QSslSocket::sslErrors, this, &Streamer::streamSSLErrorsSlot);
        // Progress is what leaves for the kernel: the TLS socket reports the audio as written
        // once it is encrypted, also while the encrypted bytes queue behind a full kernel buffer.
        connect(sslSocket, &QSslSocket::encryptedBytesWritten, this, &Streamer::streamWriteProgressSlot);
        connect(&m_streamSslClient, &SSLClient::connectionTimeoutSignal, this, &Streamer::streamConnectionTimeoutSlot);
    } else {
        connect(tcpSocket, &QTcpSocket::readyRead, this, &Streamer::streamReadyReadSlot);
        // The login time-out is armed before the subclass writes its login.
        connect(tcpSocket, &QTcpSocket::connected, this, [this] {
            if (m_connectTimeout > 0) {
                m_loginTimer.start(m_connectTimeout);
            }
        });
        connect(tcpSocket, &QTcpSocket::connected, this, &Streamer::streamConnectedSlot);
        connect(tcpSocket, &QTcpSocket::disconnected, this, &Streamer::streamDisconnectedSlot);
        connect(tcpSocket, &QTcpSocket::errorOccurred, this, &Streamer::streamErrorOccurredSlot);
        connect(tcpSocket, &QTcpSocket::bytesWritten, this, &Streamer::streamWriteProgressSlot);
        connect(&m_streamTcpClient, &TCPClient::connectionTimeoutSignal, this, &Streamer::streamConnectionTimeoutSlot);
    }
    connectSongClient();
    connect(&m_listenerTimer, &QTimer::timeout, this, &Streamer::updateListenerCountTimerSlot);
    connect(&m_webManager, &WebManager::dataAvailable, this, &Streamer::listenerDataAvailableSlot);
    m_webManager.setUserAgent(QStringLiteral("%1 (Mozilla Compatible)").arg(QLatin1String(Ravix::kUserAgent)));

    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &Streamer::retryToConnect);
    // Precise: a coarse timer may fire 5 % early, and the judgement must see 500 ms of reply.
    m_responseParseTimer.setTimerType(Qt::PreciseTimer);
    m_responseParseTimer.setSingleShot(true);
    connect(&m_responseParseTimer, &QTimer::timeout, this, &Streamer::judgeResponse);
    m_restartTimer.setTimerType(Qt::PreciseTimer);
    m_restartTimer.setSingleShot(true);
    connect(&m_restartTimer, &QTimer::timeout, this, &Streamer::restartAfterRetry);
    m_loginTimer.setSingleShot(true);
    connect(&m_loginTimer, &QTimer::timeout, this, &Streamer::loginTimeoutSlot);
    m_stallTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, &Streamer::streamStalledSlot);
}

std::array<QAbstractSocket*, 4> Streamer::allSockets() const
{
    return {m_streamTcpClient.socket(), m_streamSslClient.socket(), m_songTcpClient.socket(), m_songSslClient.socket()};
}

Streamer::~Streamer()
{
    // The sockets close while the members go, after this class's part is gone: nothing they
    // emit then may reach it.
    for (QAbstractSocket* socket : allSockets()) {
        socket->disconnect(this);
    }
    m_streamTcpClient.disconnect(this);
    m_streamSslClient.disconnect(this);
    m_songTcpClient.disconnect(this);
    m_songSslClient.disconnect(this);
    m_webManager.disconnect(this);
}


bool Streamer::acceptsSslErrors(const QList<QSslError>& errors, const QList<QSslError::SslError>& tolerated,
                                bool ignoreAll, const QString& logPrefix)
{
    if (ignoreAll) {
        // A warning, not a debug line: every handshake waved through this way is worth seeing.
        qWarning().noquote() << "Ignoring all SSL errors as configured";
        return true;
    }
    for (const QSslError& error : errors) {
        qDebug().noquote() << logPrefix + QStringLiteral("SSL error: %1 (%2)").arg(error.errorString()).arg(int(error.error()));
        if (!tolerated.contains(error.error())) {
            return false;
        }
    }
    return true;
}

Streamer::Error Streamer::startStream()
{
    m_stopRequested = false;
    m_responseParseTimer.stop();
    m_restartTimer.stop();
    m_loginTimer.stop();
    m_stallTimer.stop();

    // Qt refuses to connect a socket that is still closing and reports that as a failed
    // connect; a graceful close still under way is cut short instead.
    QAbstractSocket* socket = streamSocket();
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        socket->abort();
    }
    if (!hasUsablePort()) {
        return InvalidPort;
    }
    const int port = m_serverType == kServerTypeShoutcast ? m_port + 1 : m_port;
    if (m_useSSL) {
        m_streamSslClient.connect(m_address, static_cast<uint16_t>(port), m_connectTimeout);
    } else {
        m_streamTcpClient.connect(m_address, static_cast<uint16_t>(port), m_connectTimeout);
    }

    m_state = Connecting;
    m_responseParsePending = false;
    m_responseBuffer.clear();
    m_failedListenerPolls = 0;
    m_listenerCountReceived = false;
    m_bytesSinceMetadata = 0;
    m_icyMetadataPending = false;
    return NoError;
}

Streamer::Error Streamer::stopStream()
{
    m_stopRequested = true;
    m_reconnecting = false;
    m_listenerTimer.stop();
    m_retryTimer.stop();
    m_restartTimer.stop();
    m_loginTimer.stop();
    m_stallTimer.stop();
    disconnectStream();
    m_state = Disconnected;
    return NoError;
}

void Streamer::requestListenerCount()
{
}

void Streamer::sendData(const QByteArray& data)
{
    if (m_state != Streaming) {
        qInfo().noquote() << tr("Station not streaming. Current state: %1").arg(int(m_state));
        return;
    }
    const QByteArray block = m_useICYMetadata == 1 && !isOggCodec() ? insertIcyMetadata(data) : data;
    if (m_useSSL) {
        writeStream(block);
    } else {
        m_streamTcpClient.writeNow(block);
    }
    if (!m_stallTimer.isActive() && pendingStreamBytes() > 0) {
        m_stallTimer.start(stallTimeoutMs());
    }
}

void Streamer::streamParseServerResponse()
{
}

void Streamer::updateSongParseServerResponse()
{
}

void Streamer::disconnectStream()
{
    m_loginTimer.stop();
    m_stallTimer.stop();
    if (m_useSSL) {
        m_streamSslClient.disconnectFromServer();
    } else {
        m_streamTcpClient.disconnectFromServer();
    }
}

bool Streamer::isOggCodec() const
{
    return m_codec == 2 || m_codec == 3 || m_codec == 4;
}

bool Streamer::hasUsablePort()
{
    if (m_port >= kLowestPort && m_port <= highestPort()) {
        return true;
    }
    setLastError(logPrefix() + QStringLiteral("No usable port set; not connecting"), InvalidPort, LogLevel::Critical);
    return false;
}

QString Streamer::logPrefix() const
{
    return QStringLiteral("[%1] ").arg(m_stationName);
}

QAbstractSocket* Streamer::streamSocket() const
{
    if (m_useSSL) {
        return m_streamSslClient.socket();
    }
    return m_streamTcpClient.socket();
}

QAbstractSocket* Streamer::songSocket() const
{
    if (m_useSSL) {
        return m_songSslClient.socket();
    }
    return m_songTcpClient.socket();
}

void Streamer::writeStream(const QByteArray& data)
{
    if (m_useSSL) {
        m_streamSslClient.write(data);
    } else {
        m_streamTcpClient.write(data);
    }
}

void Streamer::writeSong(const QByteArray& data)
{
    m_isSongReplyAwaited = true;
    if (m_useSSL) {
        m_songSslClient.write(data);
    } else {
        m_songTcpClient.write(data);
    }
}

QByteArray Streamer::percentEncode(const QString& text, const QByteArray& keep)
{
    // Qt leaves exactly the unreserved characters and writes upper-case hex digits.
    return text.toUtf8().toPercentEncoding(keep);
}

QString Streamer::addressInUrlForm() const
{
    // Its colons would run into the port's, so an IPv6 address goes in brackets (RFC 3986).
    QHostAddress literal;
    if (literal.setAddress(m_address) && literal.protocol() == QAbstractSocket::IPv6Protocol) {
        return QLatin1Char('[') + m_address + QLatin1Char(']');
    }
    return m_address;
}

QByteArray Streamer::basicCredentials() const
{
    return (m_user + QLatin1Char(':') + m_password).toUtf8().toBase64();
}

QString Streamer::maskOwnSecrets(QString text) const
{
    if (m_password.isEmpty()) {
        return text;
    }
    // The longer forms first: each may hold the raw password.
    text.replace(QString::fromLatin1(basicCredentials()), kSecretMask);
    // A server may write the hex digits of an escape in lower case.
    text.replace(QString::fromLatin1(percentEncode(m_password)), kSecretMask, Qt::CaseInsensitive);
    text.replace(m_password.toHtmlEscaped(), kSecretMask);
    text.replace(m_password, kSecretMask);
    return text;
}

QByteArray Streamer::hostLine() const
{
    const QByteArray host = addressInUrlForm().toUtf8();
    if (m_port == 80) {
        return "Host: " + host + "\r\n";
    }
    return "Host: " + host + ':' + QByteArray::number(m_port) + "\r\n";
}

void Streamer::streamConnectedSlot()
{
}

void Streamer::updateSongConnectedSlot()
{
}

void Streamer::listenerDataAvailableSlot(QString URL, QByteArray data)
{
    Q_UNUSED(URL)
    Q_UNUSED(data)
}

void Streamer::streamConnectionTimeoutSlot()
{
    if (m_stopRequested) {
        return;
    }
    const QString prefix = logPrefix() + methodName(Q_FUNC_INFO) + QStringLiteral(": ");
    qDebug().noquote() << prefix + QStringLiteral("Connection timeout");
    if (m_reconnectMode != Always && !m_reconnecting) {
        stopStream();
        emit connectionTimeoutSignal();
        return;
    }
    setLastError(prefix + QStringLiteral("Connection timeout"), ConnectTimedOut, LogLevel::Warning);
    if (m_reconnectMode == Always) {
        qDebug().noquote() << prefix + QStringLiteral("Trying to connect again because reconnect mode is set to always.");
    } else {
        qDebug().noquote() << prefix + QStringLiteral("Trying to reconnect because connection was lost.");
    }
    m_retryTimer.start(m_reconnectDelay);
}

void Streamer::streamEncryptedSlot()
{
    qDebug().noquote() << logPrefix() + methodName(Q_FUNC_INFO) + QStringLiteral(": ");
    if (m_connectTimeout > 0) {
        m_loginTimer.start(m_connectTimeout);
    }
    streamConnectedSlot();
}

void Streamer::encryptedBytesWrittenSlot(qint64 byteCount)
{
    qDebug().noquote() << logPrefix() + methodName(Q_FUNC_INFO) + QStringLiteral(": Bytes written: %1").arg(byteCount);
}

void Streamer::peerVerifyErrorSlot(const QSslError& error)
{
    qDebug().noquote() << logPrefix() + methodName(Q_FUNC_INFO) + QStringLiteral(": Peer verify error: ") +
                              error.errorString();
}

void Streamer::streamSSLErrorsSlot(const QList<QSslError>& errors)
{
    const QString prefix = logPrefix() + methodName(Q_FUNC_INFO) + QStringLiteral(": ");
    QString list;
    QDebug(&list) << errors;
    qDebug().noquote() << prefix + QStringLiteral("SSL errors: ") + list;
    if (acceptsSslErrors(errors, m_ignoredSslErrors, m_ignoreAllSSLErrors, prefix)) {
        m_streamSslClient.ignoreSslErrors();
    }
}

void Streamer::streamReadyReadSlot()
{
    qDebug().noquote() << logPrefix() + QStringLiteral("Parsing response data");
    if (m_stopRequested) {
        qDebug().noquote() << "Terminate connection requested";
        return;
    }
    if (m_state != Connected) {
        return;
    }
    m_loginTimer.stop();
    qDebug().noquote() << "Collecting response data";
    // Past the limit the rest of a flood stays unread: the socket's bounded buffer keeps it
    // in the kernel.
    const qint64 room = kMaxResponseBytes - m_responseBuffer.size();
    if (room > 0) {
        m_responseBuffer.append(streamSocket()->read(room));
    }
    if (!m_responseParsePending) {
        m_responseParsePending = true;
        m_responseParseTimer.start(kResponseParseDelayMs);
    }
}

void Streamer::hostFoundSlot()
{
    qDebug().noquote() << logPrefix() + methodName(Q_FUNC_INFO) + QStringLiteral(": ");
}

void Streamer::streamDisconnectedSlot()
{
    qDebug().noquote() << logPrefix() + methodName(Q_FUNC_INFO) + QStringLiteral(": ");
    m_loginTimer.stop();
    m_stallTimer.stop();
    m_state = Disconnected;
}

void Streamer::stateChangedSlot(QAbstractSocket::SocketState socketState)
{
    qDebug().noquote() << logPrefix() + methodName(Q_FUNC_INFO) + QStringLiteral(": State: %1").arg(int(socketState));
}

void Streamer::bytesWrittenSlot()
{
}

void Streamer::streamErrorOccurredSlot(QAbstractSocket::SocketError error)
{
    const State state = m_state;
    qDebug().noquote() << logPrefix() + QStringLiteral("Socket error: %1").arg(int(error));
    qDebug().noquote() << logPrefix() + QStringLiteral("State: %1").arg(stateToString(state));
    if (m_stopRequested) {
        return;
    }
    const QString prefix = logPrefix() + methodName(Q_FUNC_INFO) + QStringLiteral(": ");
    const QString errorText = streamSocket()->errorString();

    if ((state == Connecting || state == Connected) && m_reconnectMode == Always) {
        recordSocketError(prefix, errorText);
        qDebug().noquote() << prefix + QStringLiteral("Trying to connect again because reconnect mode is set to always...");
        disconnectStream();
        m_retryTimer.start(m_reconnectDelay);
        return;
    }

    if (state == ConnectionFailed && m_reconnecting) {
        // A refusal retried during a reconnect: its retry is pending already, and the end of
        // the refused connection is no new loss.
        recordSocketError(prefix, errorText);
        return;
    }

    const bool isRemoteClose = error == QAbstractSocket::RemoteHostClosedError;
    const bool isCloseBeforeReply = isRemoteClose && state == Connected && !m_responseParsePending;
    const bool isCloseWhileReconnecting = isRemoteClose && state == Connected && m_reconnecting;
    if (isCloseBeforeReply || isCloseWhileReconnecting || state == Streaming || m_reconnecting) {
        handleConnectionLoss(prefix, errorText, isCloseBeforeReply);
        return;
    }
    if (state == ParsingResponse) {
        return;
    }
    recordSocketError(prefix, errorText);
    if (isRemoteClose) {
        // The reply judging, the refusal handling or the disconnect slot carry on.
        return;
    }
    stopStream();
    emit connectionLostSignal(ConnectionRefused);
}

void Streamer::retryToConnect()
{
    if (m_stopRequested) {
        return;
    }
    qDebug().noquote() << logPrefix() + methodName(Q_FUNC_INFO) + QStringLiteral(": ");
    disconnectStream();
    m_restartTimer.start(kRestartDelayMs);
}

void Streamer::judgeResponse()
{
    if (m_stopRequested) {
        return;
    }
    m_state = ParsingResponse;
    streamParseServerResponse();
    // A server that accepted and closed at once leaves nothing to stream into: without this
    // the station would show Streaming with no connection behind it.
    if (m_state == Streaming && !m_stopRequested && streamSocket()->state() == QAbstractSocket::UnconnectedState) {
        streamErrorOccurredSlot(QAbstractSocket::RemoteHostClosedError);
        if (m_state == Streaming) {
            m_state = Disconnected;
        }
    }
}

void Streamer::restartAfterRetry()
{
    if (m_stopRequested) {
        return;
    }
    startStream();
}

void Streamer::loginTimeoutSlot()
{
    if (m_state != Connected || m_stopRequested) {
        return;
    }
    // Ends like a connect that never completes: the attempt is cut, then the time-out rules.
    streamSocket()->abort();
    streamConnectionTimeoutSlot();
}

void Streamer::streamWriteProgressSlot()
{
    if (pendingStreamBytes() > 0) {
        m_stallTimer.start(stallTimeoutMs());
    } else {
        m_stallTimer.stop();
    }
}

void Streamer::limitStreamSendBuffer()
{
    // Progress could also be judged by what the server acknowledged (the queue the kernel
    // reports per socket), but that takes a timer polling a Linux-only call on the TLS
    // socket's TCP descriptor. A bounded kernel buffer makes a server that stops reading
    // show in Qt's own queue within seconds, for plain and TLS sockets alike, and the stall
    // rule stays the one judge; a server that reads at the stream's rate never fills it.
    qint64 byteRate = qint64(m_bitRate) * 1000 / 8;
    if (m_codec == kCodecFlac) {
        byteRate = qMax(byteRate, qint64(m_sampleRate) * m_channelCount * kFlacBoundBytesPerSample);
    }
    const qint64 byteCount = qBound(kMinSendBufferBytes, byteRate * kSendBufferSeconds, kMaxSendBufferBytes);
    streamSocket()->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, QVariant(int(byteCount)));
}

void Streamer::streamStalledSlot()
{
    if (m_stopRequested || pendingStreamBytes() == 0) {
        return;
    }
    const QString prefix = logPrefix() + methodName(Q_FUNC_INFO) + QStringLiteral(": ");
    // A server that stopped reading: the loss rules run while the state still says what was
    // going on, then the socket with its queued bytes is dropped.
    handleConnectionLoss(prefix, QStringLiteral("No bytes written for %1 ms").arg(stallTimeoutMs()), false);
    streamSocket()->abort();
}

void Streamer::handleConnectionLoss(const QString& prefix, const QString& errorText, bool beforeReply)
{
    qWarning().noquote() << prefix + QStringLiteral("Connection lost...");
    recordSocketError(prefix, errorText);
    if (m_reconnectMode == Never) {
        qWarning().noquote() << prefix + QStringLiteral("Connection lost but reconnect mode is set to never. Stopping stream...");
        stopStream();
        emit connectionLostSignal(beforeReply ? ConnectionFailed : Disconnected);
        return;
    }
    qWarning().noquote() << prefix + QStringLiteral("Reconnecting...");
    m_reconnecting = true;
    emit connectionLostSignal(Connecting);
    m_retryTimer.start(m_reconnectDelay);
}

void Streamer::endReconnect()
{
    m_reconnecting = false;
    m_retryTimer.stop();
    m_restartTimer.stop();
}

void Streamer::recordSocketError(const QString& prefix, const QString& errorText)
{
    setLastError(prefix + QStringLiteral("Socket error (%1)").arg(errorText), SocketFailed, LogLevel::Warning);
}

void Streamer::applyCaCertificates()
{
    const QList<QSslCertificate> caCertificates = m_webManager.currentCaCertificates();
    for (QSslSocket* socket : {m_streamSslClient.socket(), m_songSslClient.socket()}) {
        QSslConfiguration configuration = socket->sslConfiguration();
        configuration.setCaCertificates(caCertificates);
        configuration.setProtocol(QSsl::SecureProtocols);
        socket->setSslConfiguration(configuration);
    }
}

qint64 Streamer::pendingStreamBytes() const
{
    if (m_useSSL) {
        const QSslSocket* socket = m_streamSslClient.socket();
        return socket->bytesToWrite() + socket->encryptedBytesToWrite();
    }
    return m_streamTcpClient.socket()->bytesToWrite();
}

int Streamer::stallTimeoutMs() const
{
    return m_connectTimeout > 0 ? m_connectTimeout : kDefaultStallTimeoutMs;
}
