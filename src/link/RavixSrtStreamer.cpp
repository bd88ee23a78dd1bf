#include "link/RavixSrtStreamer.h"

#include <algorithm>
#include <cstring>

#include <QDateTime>
#include <QElapsedTimer>
#include <QDebug>
#include <QHostAddress>
#include <QHostInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <srt/srt.h>

#include "link/RavixSrtSocket.h"

namespace {

constexpr int kConnectStatusIntervalMs = 50;
constexpr int kPollIntervalMs = 50;
constexpr int kDefaultConnectTimeoutMs = 5000;
constexpr int kReceiveBlockBytes = 65536;
constexpr int kDeadAfterMissedPongs = 3;
// How long one frame may wait for room in libsrt's send buffer before the link counts as lost.
// The sends run on the GUI thread, and a server that stops reading still acknowledges at the
// SRT level, so without a bound the whole program would wait for it. The buffer holds minutes
// of audio, so a living link never keeps it full for long; two seconds are a short freeze, and
// well inside the 5 s ping period, so the send finds a stalled server long before three missed
// pongs (15 s) would.
constexpr int kSendTimeoutMs = 2000;

void setBoolFlag(int socket, SRT_SOCKOPT option, bool value)
{
    srt_setsockflag(socket, option, &value, sizeof value);
}

void setIntFlag(int socket, SRT_SOCKOPT option, int value)
{
    srt_setsockflag(socket, option, &value, sizeof value);
}

} // namespace

RavixSrtStreamer::RavixSrtStreamer()
    : Streamer(kServerType, false)
{
    m_connectStatusTimer.setInterval(kConnectStatusIntervalMs);
    connect(&m_connectStatusTimer, &QTimer::timeout, this, &RavixSrtStreamer::checkSrtConnectStatus);
    connect(&m_pollTimer, &QTimer::timeout, this, &RavixSrtStreamer::pollSrtSocketSlot);
    // Precise: a coarse timer may drift 5 % per period, and the server's peers count on a ping
    // every 5 s.
    m_pingTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_pingTimer, &QTimer::timeout, this, &RavixSrtStreamer::pingTimerSlot);
    m_helloAnswerTimer.setSingleShot(true);
    connect(&m_helloAnswerTimer, &QTimer::timeout, this, &RavixSrtStreamer::helloAnswerTimeoutSlot);
    connect(this, &Streamer::streamEstablishedSignal, this, &RavixSrtStreamer::streamEstablishedHandler);
    connect(this, &Streamer::connectionLostSignal, this, [this] {
        m_pollTimer.stop();
        m_pingTimer.stop();
        m_helloAnswerTimer.stop();
    });
}

RavixSrtStreamer::~RavixSrtStreamer()
{
    m_connectStatusTimer.stop();
    m_pollTimer.stop();
    m_pingTimer.stop();
    m_helloAnswerTimer.stop();
    abortHostLookup();
    // A socket left open would keep the server's slot taken by a contributor that is gone, and
    // the next one would wait until libsrt's idle time-out.
    closeSocket();
}

Streamer::Error RavixSrtStreamer::startStream()
{
    m_stopRequested = false;
    if (!hasUsablePort()) {
        return InvalidPort;
    }
    RavixSrtSocket::startLibrary();
    // A start over a connection still open (a second start by the owner) replaces it.
    closeSocket();
    abortHostLookup();

    QHostAddress address;
    if (address.setAddress(m_address)) {
        m_addresses = {address};
        m_addressIndex = 0;
        return connectToAddress(address);
    }
    // A name server that is slow or gone keeps a lookup waiting for many seconds, and this
    // runs on the GUI thread, which carries every station's sends, the window and the remote
    // commands: the lookup runs beside it, and the connect follows its answer. Qt keeps an
    // address it found for a minute, as for the Icecast and Shoutcast stations' connects.
    m_state = Connecting;
    const quint64 lookup = ++m_lookupCount;
    m_lookupId = QHostInfo::lookupHost(m_address, this, [this, lookup](const QHostInfo& info) {
        // Only the answer to the latest start counts; a stop or a new start gave up on the others.
        if (lookup == m_lookupCount) {
            hostLookedUp(info);
        }
    });
    return NoError;
}

void RavixSrtStreamer::hostLookedUp(const QHostInfo& info)
{
    m_lookupId = -1;
    if (m_stopRequested) {
        return;
    }
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        qCritical().noquote() << logPrefix() + QStringLiteral("Failed to resolve host: %1").arg(m_address);
        retryOrFail(logPrefix() + QStringLiteral("Host resolution failed, retrying in %1 ms").arg(m_reconnectDelay));
        return;
    }
    // A name may stand for several addresses (IPv6 and IPv4, several hosts) of which only some
    // reach the server; each is tried in turn, as Qt does for the Icecast and Shoutcast stations.
    m_addresses = info.addresses();
    m_addressIndex = 0;
    connectToAddress(m_addresses.constFirst());
}

bool RavixSrtStreamer::hasNextAddress() const
{
    return !m_stopRequested && m_addressIndex + 1 < m_addresses.size();
}

Streamer::Error RavixSrtStreamer::connectToNextAddress()
{
    ++m_addressIndex;
    qInfo().noquote() << logPrefix()
                             + QStringLiteral("Trying the next address of %1: %2")
                                   .arg(m_address, m_addresses.at(m_addressIndex).toString());
    return connectToAddress(m_addresses.at(m_addressIndex));
}

void RavixSrtStreamer::abortHostLookup()
{
    ++m_lookupCount;
    if (m_lookupId == -1) {
        return;
    }
    QHostInfo::abortHostLookup(m_lookupId);
    m_lookupId = -1;
}

Streamer::Error RavixSrtStreamer::connectToAddress(const QHostAddress& address)
{
    m_srtSocket = srt_create_socket();
    if (m_srtSocket == SRT_INVALID_SOCK || !RavixSrtSocket::applyEncryption(m_srtSocket, m_password)) {
        const QString errorText = RavixSrtSocket::lastErrorText();
        // A socket without the key would reach a server only unencrypted, so it counts as none.
        closeSocket();
        m_srtSocket = -1;
        qCritical().noquote() << logPrefix() + QStringLiteral("Failed to create SRT socket: %1").arg(errorText);
        retryOrFail(QString());
        return SocketFailed;
    }
    setIntFlag(m_srtSocket, SRTO_TRANSTYPE, SRTT_FILE);
    setIntFlag(m_srtSocket, SRTO_CONNTIMEO, m_connectTimeout > 0 ? m_connectTimeout : kDefaultConnectTimeoutMs);
    setBoolFlag(m_srtSocket, SRTO_SNDSYN, false);
    // Makes the connect call return at once; checkSrtConnectStatus follows it.
    setBoolFlag(m_srtSocket, SRTO_RCVSYN, false);

    sockaddr_storage peer;
    std::memset(&peer, 0, sizeof peer);
    int peerLength = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* peer6 = reinterpret_cast<sockaddr_in6*>(&peer);
        peer6->sin6_family = AF_INET6;
        peer6->sin6_port = htons(static_cast<uint16_t>(m_port));
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&peer6->sin6_addr, bytes.c, sizeof bytes.c);
        peer6->sin6_scope_id = address.scopeId().toUInt();
        peerLength = sizeof(sockaddr_in6);
    } else {
        auto* peer4 = reinterpret_cast<sockaddr_in*>(&peer);
        peer4->sin_family = AF_INET;
        peer4->sin_port = htons(static_cast<uint16_t>(m_port));
        peer4->sin_addr.s_addr = htonl(address.toIPv4Address());
        peerLength = sizeof(sockaddr_in);
    }

    m_state = Connecting;
    if (srt_connect(m_srtSocket, reinterpret_cast<sockaddr*>(&peer), peerLength) == SRT_ERROR) {
        qCritical().noquote()
            << logPrefix() + QStringLiteral("SRT connect failed: %1").arg(RavixSrtSocket::lastErrorText());
        closeSocket();
        if (hasNextAddress()) {
            return connectToNextAddress();
        }
        retryOrFail(logPrefix() + QStringLiteral("SRT connect failed, retrying in %1 ms").arg(m_reconnectDelay));
        return SocketFailed;
    }
    m_receiveBuffer.clear();
    m_connectStatusTimer.start();
    return NoError;
}

Streamer::Error RavixSrtStreamer::stopStream()
{
    m_connectStatusTimer.stop();
    return Streamer::stopStream();
}

void RavixSrtStreamer::sendHello(const QString& codec, int bitrate, int samplerate, int channels,
                                 const QString& password)
{
    if (m_srtSocket == -1) {
        qWarning().noquote() << QStringLiteral("SRT socket is invalid, cannot send hello");
        return;
    }
    const SendOutcome outcome = sendFrame(RavixSrtFrame::encodeHelloFrame(codec, bitrate, samplerate, channels, password));
    if (outcome != SendOutcome::Sent) {
        qWarning().noquote() << QStringLiteral("Failed to send hello: %1").arg(m_lastSendErrorText);
    }
    if (outcome == SendOutcome::Torn) {
        triggerReconnectOrDisconnect();
    }
}

void RavixSrtStreamer::sendMetadata(const QString& song)
{
    if (m_state != Streaming || m_srtSocket == -1) {
        return;
    }
    const SendOutcome outcome = sendFrame(RavixSrtFrame::encodeSongFrame(song));
    if (outcome != SendOutcome::Sent) {
        qWarning().noquote() << QStringLiteral("Failed to send metadata: %1").arg(m_lastSendErrorText);
    }
    if (outcome == SendOutcome::Torn) {
        triggerReconnectOrDisconnect();
    }
}

int RavixSrtStreamer::lastRoundTripMs() const
{
    return m_lastRttMs;
}

void RavixSrtStreamer::setHelloAnswerTimeoutForTests(int timeoutMs)
{
    m_helloAnswerTimeoutMs = timeoutMs;
}

void RavixSrtStreamer::setPingIntervalForTests(int intervalMs)
{
    m_pingIntervalMs = intervalMs;
    if (m_pingTimer.isActive()) {
        m_pingTimer.start(m_pingIntervalMs);
    }
}

void RavixSrtStreamer::sendData(const QByteArray& data)
{
    if (m_state != Streaming) {
        qInfo().noquote() << tr("Station not streaming. Current state: %1").arg(int(m_state));
        return;
    }
    if (sendFrame(RavixSrtFrame::encodeAudioFrame(data)) == SendOutcome::Sent) {
        return;
    }
    qWarning().noquote() << logPrefix() + QStringLiteral("SRT send failed: %1").arg(m_lastSendErrorText);
    disconnectStream();
    if (!m_stopRequested && m_reconnectMode != Never) {
        qInfo().noquote() << logPrefix()
                                 + QStringLiteral("Connection lost during send, reconnecting in %1 ms").arg(m_reconnectDelay);
        m_state = Connecting;
        m_reconnecting = true;
        emit connectionLostSignal(Connecting);
        m_retryTimer.start(m_reconnectDelay);
    } else {
        m_state = Disconnected;
        emit connectionLostSignal(Disconnected);
    }
}

void RavixSrtStreamer::pollSrtSocketSlot()
{
    if (m_srtSocket == -1 || (m_state != Connected && m_state != Streaming)) {
        return;
    }
    QElapsedTimer pollClock;
    pollClock.start();
    qint64 receivedBytes = 0;
    const int socket = m_srtSocket;
    QByteArray block(kReceiveBlockBytes, Qt::Uninitialized);
    for (;;) {
        // Buffered frames go first, and a header announcing more than the caps ends the
        // connection before anything waits for that length. A server flooding small frames
        // gets the poll's budget; the rest waits for the next poll.
        RavixSrtFrame::DecodedFrame frame;
        for (;;) {
            quint8 type = 0;
            quint32 length = 0;
            if (RavixSrtFrame::peekHeader(m_receiveBuffer, type, length) && length > RavixSrtFrame::maxPayloadBytes(type)) {
                qWarning().noquote() << QStringLiteral("Server sent an oversized frame");
                triggerReconnectOrDisconnect();
                return;
            }
            if (pollClock.elapsed() >= RavixSrtSocket::kPollBudgetMs) {
                return;
            }
            if (!RavixSrtFrame::parseFrame(m_receiveBuffer, frame)) {
                break;
            }
            handleFrame(frame);
            // A handler of the signals may have stopped or restarted the streamer.
            if (m_srtSocket != socket || (m_state != Connected && m_state != Streaming)) {
                return;
            }
        }
        if (receivedBytes >= RavixSrtSocket::kPollBudgetBytes) {
            return;
        }
        const int received = srt_recv(m_srtSocket, block.data(), kReceiveBlockBytes);
        if (received == SRT_ERROR) {
            if (RavixSrtSocket::lastErrorCode() == SRT_EASYNCRCV) {
                return;
            }
            qWarning().noquote() << QStringLiteral("SRT recv error: %1").arg(RavixSrtSocket::lastErrorText());
            triggerReconnectOrDisconnect();
            return;
        }
        if (received == 0) {
            return;
        }
        receivedBytes += received;
        m_receiveBuffer.append(block.constData(), received);
    }
}

void RavixSrtStreamer::pingTimerSlot()
{
    if (m_srtSocket == -1 || m_state != Streaming) {
        return;
    }
    if (!m_isPongReceived) {
        ++m_missedPongs;
        if (m_missedPongs >= kDeadAfterMissedPongs) {
            qWarning().noquote()
                << QStringLiteral("No pong received for %1 consecutive pings, connection appears dead").arg(m_missedPongs);
            triggerReconnectOrDisconnect();
            return;
        }
    } else {
        m_missedPongs = 0;
    }
    m_isPongReceived = false;
    m_lastPingTimeMs = QDateTime::currentMSecsSinceEpoch();
    // A ping that finds no room is left to the missed-pong count, but one cut short has torn
    // the stream.
    if (sendFrame(RavixSrtFrame::encodePingFrame(m_lastPingTimeMs)) == SendOutcome::Torn) {
        qWarning().noquote() << logPrefix() + QStringLiteral("SRT send failed: %1").arg(m_lastSendErrorText);
        triggerReconnectOrDisconnect();
    }
}

void RavixSrtStreamer::checkSrtConnectStatus()
{
    if (m_stopRequested || m_srtSocket == -1) {
        m_connectStatusTimer.stop();
        return;
    }
    const SRT_SOCKSTATUS status = srt_getsockstate(m_srtSocket);
    if (status == SRTS_CONNECTED) {
        m_connectStatusTimer.stop();
        setBoolFlag(m_srtSocket, SRTO_SNDSYN, true);
        setIntFlag(m_srtSocket, SRTO_SNDTIMEO, kSendTimeoutMs);
        setBoolFlag(m_srtSocket, SRTO_RCVSYN, false);
        m_receiveBuffer.clear();
        m_state = Connected;
        m_reconnecting = true;
        emit streamEstablishedSignal();
        return;
    }
    if (status == SRTS_BROKEN || status == SRTS_CLOSED || status == SRTS_NONEXIST) {
        m_connectStatusTimer.stop();
        if (handlePassphraseRefusal()) {
            return;
        }
        qCritical().noquote() << logPrefix() + QStringLiteral("SRT connect failed");
        closeSocket();
        if (hasNextAddress()) {
            connectToNextAddress();
            return;
        }
        retryOrFail(logPrefix() + QStringLiteral("SRT connect failed, retrying in %1 ms").arg(m_reconnectDelay));
    }
}

void RavixSrtStreamer::disconnectStream()
{
    m_connectStatusTimer.stop();
    m_helloAnswerTimer.stop();
    abortHostLookup();
    closeSocket();
}

void RavixSrtStreamer::handleFrame(const RavixSrtFrame::DecodedFrame& frame)
{
    switch (frame.type) {
    case RavixSrtFrame::ListenerCount: {
        const QJsonObject object = RavixSrtFrame::payloadObject(frame.payload);
        m_listenerCount = RavixSrtFrame::readInt(object, QStringLiteral("count"), -1);
        emit listenerCountAvailableSignal(m_listenerCount);
        break;
    }
    case RavixSrtFrame::Hello: {
        const QJsonObject object = RavixSrtFrame::payloadObject(frame.payload);
        if (RavixSrtFrame::readString(object, QStringLiteral("status")) == QLatin1String("ok")) {
            // Only the first answer to this connection's hello puts the station online. The owner
            // runs its online steps on the signal (a notice, a restart of the stream, the song),
            // so a server repeating "ok" must not run them again for each copy.
            if (m_state == Connected) {
                m_helloAnswerTimer.stop();
                m_state = Streaming;
                emit helloAcceptedSignal();
            }
        } else {
            emit helloRejectedSignal(
                RavixSrtFrame::readString(object, QStringLiteral("message"), QStringLiteral("Unknown error")));
        }
        break;
    }
    case RavixSrtFrame::Error: {
        const QJsonObject object = RavixSrtFrame::payloadObject(frame.payload);
        const QString message = RavixSrtFrame::readString(object, QStringLiteral("message"), QStringLiteral("Unknown error"));
        qWarning().noquote() << QStringLiteral("Server error: %1").arg(message);
        emit helloRejectedSignal(message);
        break;
    }
    case RavixSrtFrame::Pong: {
        m_isPongReceived = true;
        m_missedPongs = 0;
        const qint64 ts = RavixSrtFrame::readTimestamp(RavixSrtFrame::payloadObject(frame.payload));
        if (ts == m_lastPingTimeMs) {
            m_lastRttMs = static_cast<int>(QDateTime::currentMSecsSinceEpoch() - ts);
            emit rttUpdatedSignal(m_lastRttMs);
        }
        break;
    }
    default:
        break;
    }
}

void RavixSrtStreamer::triggerReconnectOrDisconnect()
{
    m_pollTimer.stop();
    m_pingTimer.stop();
    disconnectStream();
    if (m_stopRequested) {
        m_state = Disconnected;
        emit connectionLostSignal(Disconnected);
    } else if (m_reconnectMode != Never) {
        qInfo().noquote() << QStringLiteral("Connection lost, reconnecting in %1 ms").arg(m_reconnectDelay);
        m_state = Connecting;
        m_reconnecting = true;
        emit connectionLostSignal(Connecting);
        m_retryTimer.start(m_reconnectDelay);
    } else {
        qInfo().noquote() << QStringLiteral("Connection lost, reconnect disabled");
        m_state = Disconnected;
        emit connectionLostSignal(Disconnected);
    }
}

bool RavixSrtStreamer::retryConditionHolds() const
{
    return m_reconnecting && m_reconnectMode != Never && !m_stopRequested;
}

void RavixSrtStreamer::retryOrFail(const QString& retryLine)
{
    if (retryConditionHolds()) {
        if (!retryLine.isEmpty()) {
            qInfo().noquote() << retryLine;
        }
        m_state = Connecting;
        m_retryTimer.start(m_reconnectDelay);
        return;
    }
    m_state = ConnectionFailed;
    emit connectionLostSignal(ConnectionFailed);
}

bool RavixSrtStreamer::handlePassphraseRefusal()
{
    const int reason = srt_getrejectreason(m_srtSocket);
    if (reason != SRT_REJ_BADSECRET && reason != SRT_REJ_UNSECURE) {
        return false;
    }
    closeSocket();
    const QString message = QStringLiteral("Authentication failed");
    qWarning().noquote() << QStringLiteral("Server error: %1").arg(message);
    emit helloRejectedSignal(message);
    if (m_stopRequested) {
        return true;
    }
    qCritical().noquote() << logPrefix() + QStringLiteral("SRT connect failed");
    retryOrFail(logPrefix() + QStringLiteral("SRT connect failed, retrying in %1 ms").arg(m_reconnectDelay));
    return true;
}

void RavixSrtStreamer::closeSocket()
{
    if (m_srtSocket == -1) {
        return;
    }
    // With blocking send on, a close waits for unsent data (libsrt's linger, minutes in file
    // mode) and would freeze the GUI thread; off, libsrt delivers the rest in the background.
    setBoolFlag(m_srtSocket, SRTO_SNDSYN, false);
    srt_close(m_srtSocket);
    m_srtSocket = -1;
}

RavixSrtStreamer::SendOutcome RavixSrtStreamer::sendFrame(const QByteArray& frame)
{
    m_lastSendErrorText.clear();
    if (m_srtSocket == -1) {
        return SendOutcome::NotSent;
    }
    // A file-mode send may take only part of the bytes; the rest follows, so no frame is torn.
    // Each call waits at most the socket's send time-out; the rest of a frame only gets what is
    // left of it, so a server taking a packet now and then cannot stretch the wait without end.
    QElapsedTimer clock;
    clock.start();
    const char* data = frame.constData();
    qsizetype remaining = frame.size();
    bool isTimeoutShortened = false;
    SendOutcome outcome = SendOutcome::Sent;
    while (remaining > 0) {
        const int sent = srt_send(m_srtSocket, data, static_cast<int>(remaining));
        if (sent == SRT_ERROR || sent == 0) {
            m_lastSendErrorText = RavixSrtSocket::lastErrorText();
            outcome = remaining < frame.size() ? SendOutcome::Torn : SendOutcome::NotSent;
            break;
        }
        data += sent;
        remaining -= sent;
        if (remaining > 0) {
            // At least 1 ms, as 0 would not bound the wait; libsrt then reports the time-out.
            const qint64 leftMs = std::max<qint64>(kSendTimeoutMs - clock.elapsed(), 1);
            setIntFlag(m_srtSocket, SRTO_SNDTIMEO, static_cast<int>(leftMs));
            isTimeoutShortened = true;
        }
    }
    if (isTimeoutShortened) {
        setIntFlag(m_srtSocket, SRTO_SNDTIMEO, kSendTimeoutMs);
    }
    return outcome;
}

void RavixSrtStreamer::streamEstablishedHandler()
{
    m_pollTimer.start(kPollIntervalMs);
    m_pingTimer.start(m_pingIntervalMs);
    m_isPongReceived = true;
    m_missedPongs = 0;
    m_lastRttMs = -1;
    m_helloAnswerTimer.start(m_helloAnswerTimeoutMs);
}

void RavixSrtStreamer::helloAnswerTimeoutSlot()
{
    if (m_srtSocket == -1 || m_state != Connected) {
        return;
    }
    // The connection stays: leaving would lose the place in the server's queue, and a new
    // attempt would wait behind the one given up.
    qWarning().noquote() << logPrefix()
                                + QStringLiteral("No answer to the hello after %1 ms: the server may have another "
                                                 "contributor on air; waiting for it")
                                      .arg(m_helloAnswerTimeoutMs);
}
