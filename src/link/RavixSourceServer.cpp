#include "link/RavixSourceServer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include <QDebug>
#include <QHostAddress>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <srt/access_control.h>
#include <srt/srt.h>

#include "core/SecretMasking.h"
#include "link/APSrtSourceNode.h"
#include "link/RavixSrtSocket.h"

namespace {

constexpr int kPollIntervalMs = 50;
constexpr int kPortRangeSize = 100;
constexpr int kListenBacklog = 2;
constexpr int kReceiveBlockBytes = 65536;
// Before its hello a client is a stranger: no frame of it may announce more than a JSON frame
// may carry, and no more than one such frame may wait in the buffer.
constexpr quint32 kMaxPreHelloPayloadBytes = RavixSrtFrame::kMaxJsonPayloadBytes;
constexpr int kMaxPreHelloBufferedBytes = int(kMaxPreHelloPayloadBytes) + RavixSrtFrame::kHeaderBytes;
// libsrt refuses a wrong passphrase in its handshake, where the program never sees it, and at
// once: a peer could try some hundred passwords a second. A contributor makes one attempt per
// reconnect, a few seconds apart, so ten in ten seconds from one address are far beyond it.
constexpr int kAttemptWindowMs = 10000;
constexpr int kMaxAttemptsPerWindow = 10;
// Addresses remembered at most; beyond, the ones whose window has passed are forgotten, and
// when a flood from that many addresses leaves none, all of them.
constexpr size_t kMaxPacedAddresses = 4096;

void setBoolFlag(int socket, SRT_SOCKOPT option, bool value)
{
    srt_setsockflag(socket, option, &value, sizeof value);
}

// libsrt takes the IPv6-only flag as an int.
void setIntFlag(int socket, SRT_SOCKOPT option, int value)
{
    srt_setsockflag(socket, option, &value, sizeof value);
}

// File transmission gives the byte stream the frames are cut from. Neither receive nor send
// may block the GUI thread: a client that never reads must not freeze the program. False when
// the key could not be set, since such a socket would take peers without encryption.
bool setStreamOptions(int socket, const QString& password)
{
    setIntFlag(socket, SRTO_TRANSTYPE, SRTT_FILE);
    setBoolFlag(socket, SRTO_RCVSYN, false);
    setBoolFlag(socket, SRTO_SNDSYN, false);
    return RavixSrtSocket::applyEncryption(socket, password);
}

// Compares the whole length whatever the contents, so the time taken tells nothing about how
// much of a guess was right.
bool equalsInConstantTime(const QByteArray& a, const QByteArray& b)
{
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const qsizetype length = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

} // namespace

struct RavixSourceServer::AttemptPacing {
    using Clock = std::chrono::steady_clock;
    struct Window {
        Clock::time_point start;
        int attemptCount = 0;
    };

    // libsrt's listen callback, on its receiving thread, before the passphrase is checked: 0
    // lets the handshake go on, -1 refuses it.
    static int admit(void* opaque, SRTSOCKET socket, int, const sockaddr* peer, const char*)
    {
        auto* pacing = static_cast<AttemptPacing*>(opaque);
        // The listener takes both families, so an IPv4 peer arrives in IPv6's mapped form.
        bool isIpv4 = false;
        const quint32 ipv4 = QHostAddress(peer).toIPv4Address(&isIpv4);
        const QString address = isIpv4 ? QHostAddress(ipv4).toString() : QHostAddress(peer).toString();
        const std::lock_guard<std::mutex> lock(pacing->mutex);
        const Clock::time_point now = Clock::now();
        const auto window = std::chrono::milliseconds(pacing->windowMs);
        if (pacing->windows.size() >= kMaxPacedAddresses) {
            for (auto it = pacing->windows.begin(); it != pacing->windows.end();) {
                it = now - it->second.start >= window ? pacing->windows.erase(it) : std::next(it);
            }
            if (pacing->windows.size() >= kMaxPacedAddresses) {
                pacing->windows.clear();
            }
        }
        Window& entry = pacing->windows[address];
        if (entry.attemptCount == 0 || now - entry.start >= window) {
            entry.start = now;
            entry.attemptCount = 0;
        }
        ++entry.attemptCount;
        if (entry.attemptCount <= pacing->maxAttempts) {
            return 0;
        }
        if (entry.attemptCount == pacing->maxAttempts + 1) {
            qWarning().noquote() << QStringLiteral("RAVIX Link: more than %1 connection attempts within %2 ms from %3; "
                                                   "refusing its further attempts until then")
                                        .arg(pacing->maxAttempts)
                                        .arg(pacing->windowMs)
                                        .arg(address);
        }
        srt_setrejectreason(socket, SRT_REJX_OVERLOAD);
        return -1;
    }

    std::mutex mutex;
    std::map<QString, Window> windows;
    int windowMs = kAttemptWindowMs;
    int maxAttempts = kMaxAttemptsPerWindow;
};

RavixSourceServer::RavixSourceServer(QObject* parent)
    : QObject(parent)
    , m_attemptPacing(std::make_unique<AttemptPacing>())
{
    connect(&m_pollTimer, &QTimer::timeout, this, &RavixSourceServer::pollSlot);
}

RavixSourceServer::~RavixSourceServer()
{
    stop();
}

bool RavixSourceServer::start(int port, const QString& password)
{
    if (m_isRunning) {
        stop();
    }
    m_password = password;
    // An open server would let anyone on the network put audio on air.
    if (password.isEmpty()) {
        qCritical().noquote() << QStringLiteral("RAVIX Link server not started: a password is required");
        m_boundPort = 0;
        return false;
    }
    // What a settings file restored from an export without passwords holds instead: anyone
    // who has seen such an export knows it.
    if (isMaskedSecret(password)) {
        qCritical().noquote() << QStringLiteral("RAVIX Link server not started: the password is the mask of an export "
                                                "without passwords");
        m_boundPort = 0;
        return false;
    }
    // Searching up from 0 or below would open port 1, a privileged port nobody chose, as
    // though the one asked for were busy.
    if (port < kLowestPort || port > kHighestPort) {
        qCritical().noquote() << QStringLiteral("RAVIX Link server not started: port %1 is outside %2 to %3")
                                     .arg(port)
                                     .arg(kLowestPort)
                                     .arg(kHighestPort);
        m_boundPort = 0;
        return false;
    }
    RavixSrtSocket::startLibrary();

    const int lastPort = std::min(port + kPortRangeSize - 1, kHighestPort);
    int boundPort = 0;
    for (int candidate = port; candidate <= lastPort; ++candidate) {
        if (tryBindAt(candidate)) {
            boundPort = candidate;
            break;
        }
    }
    if (boundPort == 0) {
        qCritical().noquote()
            << QStringLiteral("Failed to bind RAVIX Link to any port in range %1 to %2").arg(port).arg(lastPort);
        m_boundPort = 0;
        return false;
    }
    if (boundPort != port) {
        qInfo().noquote() << QStringLiteral("RAVIX Link: port %1 was busy, bound to %2 instead").arg(port).arg(boundPort);
    }
    m_boundPort = boundPort;

    {
        const std::lock_guard<std::mutex> lock(m_attemptPacing->mutex);
        m_attemptPacing->windows.clear();
    }
    srt_listen_callback(m_listenerSocket, &AttemptPacing::admit, m_attemptPacing.get());
    if (srt_listen(m_listenerSocket, kListenBacklog) == SRT_ERROR) {
        qCritical().noquote() << QStringLiteral("Listen failed: %1").arg(RavixSrtSocket::lastErrorText());
        srt_close(m_listenerSocket);
        m_listenerSocket = -1;
        m_boundPort = 0;
        return false;
    }

    m_eventSet = srt_epoll_create();
    const int events = SRT_EPOLL_IN;
    srt_epoll_add_usock(m_eventSet, m_listenerSocket, &events);
    m_isRunning = true;
    m_pollTimer.start(kPollIntervalMs);
    qDebug().noquote() << QStringLiteral("Listening on port %1").arg(m_boundPort);
    return true;
}

void RavixSourceServer::stop()
{
    m_pollTimer.stop();
    closeClient();
    if (m_eventSet != -1) {
        srt_epoll_release(m_eventSet);
        m_eventSet = -1;
    }
    if (m_listenerSocket != -1) {
        srt_close(m_listenerSocket);
        m_listenerSocket = -1;
    }
    m_boundPort = 0;
    const bool wasRunning = m_isRunning;
    m_isRunning = false;
    // The destructor of a server that never ran stays silent.
    if (wasRunning) {
        qDebug().noquote() << QStringLiteral("Stopped");
    }
}

bool RavixSourceServer::isRunning() const
{
    return m_isRunning;
}

int RavixSourceServer::boundPort() const
{
    return m_boundPort;
}

bool RavixSourceServer::isClientConnected() const
{
    return m_clientSocket != -1;
}

bool RavixSourceServer::isClientAuthenticated() const
{
    return m_clientSocket != -1 && m_isAuthenticated;
}

void RavixSourceServer::setSourceNode(APSrtSourceNode* node)
{
    m_sourceNode = node;
}

void RavixSourceServer::sendListenerCount(int count)
{
    if (m_clientSocket == -1 || !m_isAuthenticated) {
        return;
    }
    sendToClient(RavixSrtFrame::encodeListenerCountFrame(count));
}

void RavixSourceServer::setAuthenticationDeadlineForTests(int deadlineMs)
{
    m_authenticationDeadlineMs = deadlineMs;
}

void RavixSourceServer::setSilenceDeadlineForTests(int deadlineMs)
{
    m_silenceDeadlineMs = deadlineMs;
}

void RavixSourceServer::setAttemptPacingForTests(int windowMs, int maxAttempts)
{
    const std::lock_guard<std::mutex> lock(m_attemptPacing->mutex);
    m_attemptPacing->windowMs = windowMs;
    m_attemptPacing->maxAttempts = maxAttempts;
}

void RavixSourceServer::pollSlot()
{
    if (!m_isRunning) {
        return;
    }
    if (m_clientSocket == -1) {
        acceptClient();
        if (m_clientSocket == -1) {
            return;
        }
    }
    receiveFromClient();
}

bool RavixSourceServer::tryBindAt(int port)
{
    m_listenerSocket = srt_create_socket();
    if (m_listenerSocket == SRT_INVALID_SOCK) {
        qCritical().noquote() << QStringLiteral("Failed to create SRT socket: %1").arg(RavixSrtSocket::lastErrorText());
        m_listenerSocket = -1;
        return false;
    }
    if (!setStreamOptions(m_listenerSocket, m_password)) {
        qCritical().noquote() << QStringLiteral("Failed to create SRT socket: %1").arg(RavixSrtSocket::lastErrorText());
        srt_close(m_listenerSocket);
        m_listenerSocket = -1;
        return false;
    }
    setIntFlag(m_listenerSocket, SRTO_IPV6ONLY, 0);
    sockaddr_in6 address6;
    std::memset(&address6, 0, sizeof address6);
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_any;
    address6.sin6_port = htons(static_cast<uint16_t>(port));
    if (srt_bind(m_listenerSocket, reinterpret_cast<sockaddr*>(&address6), sizeof address6) != SRT_ERROR) {
        return true;
    }

    // A system without IPv6 still gets an IPv4 listener.
    srt_close(m_listenerSocket);
    m_listenerSocket = srt_create_socket();
    if (m_listenerSocket == SRT_INVALID_SOCK) {
        qCritical().noquote()
            << QStringLiteral("Failed to create fallback socket: %1").arg(RavixSrtSocket::lastErrorText());
        m_listenerSocket = -1;
        return false;
    }
    if (!setStreamOptions(m_listenerSocket, m_password)) {
        qCritical().noquote()
            << QStringLiteral("Failed to create fallback socket: %1").arg(RavixSrtSocket::lastErrorText());
        srt_close(m_listenerSocket);
        m_listenerSocket = -1;
        return false;
    }
    sockaddr_in address4;
    std::memset(&address4, 0, sizeof address4);
    address4.sin_family = AF_INET;
    address4.sin_addr.s_addr = htonl(INADDR_ANY);
    address4.sin_port = htons(static_cast<uint16_t>(port));
    if (srt_bind(m_listenerSocket, reinterpret_cast<sockaddr*>(&address4), sizeof address4) != SRT_ERROR) {
        return true;
    }
    srt_close(m_listenerSocket);
    m_listenerSocket = -1;
    return false;
}

void RavixSourceServer::acceptClient()
{
    SRT_EPOLL_EVENT ready;
    if (srt_epoll_uwait(m_eventSet, &ready, 1, 0) <= 0) {
        return;
    }
    const SRTSOCKET client = srt_accept(m_listenerSocket, nullptr, nullptr);
    if (client == SRT_INVALID_SOCK) {
        return;
    }
    // A contributor that gave up while it waited behind the one on air left its hello in the
    // queue; taken, it would be announced live until its close showed a moment later.
    if (srt_getsockstate(client) != SRTS_CONNECTED) {
        qDebug().noquote() << QStringLiteral("A queued client had gone before it was taken");
        srt_close(client);
        return;
    }
    setBoolFlag(client, SRTO_RCVSYN, false);
    setBoolFlag(client, SRTO_SNDSYN, false);
    m_clientSocket = client;
    m_isAuthenticated = false;
    m_receiveBuffer.clear();
    m_sendPending.clear();
    m_authenticationClock.start();
    m_receiveClock.start();
    qDebug().noquote() << QStringLiteral("Client connected, waiting for hello");
}

void RavixSourceServer::handleFrame(const RavixSrtFrame::DecodedFrame& frame)
{
    switch (frame.type) {
    case RavixSrtFrame::Audio:
        if (m_isAuthenticated && m_sourceNode) {
            m_sourceNode->pushData(frame.payload);
        }
        break;
    case RavixSrtFrame::Song:
        if (m_isAuthenticated) {
            const QJsonObject object = RavixSrtFrame::payloadObject(frame.payload);
            emit songChangedSignal(RavixSrtFrame::readString(object, QStringLiteral("song")));
        }
        break;
    case RavixSrtFrame::Hello: {
        // One hello authenticates a connection. A peer repeating it must not make the window
        // and the audio node start over for each copy, so the later ones change nothing.
        if (m_isAuthenticated) {
            break;
        }
        const QJsonObject object = RavixSrtFrame::payloadObject(frame.payload);
        const QString password = RavixSrtFrame::readString(object, QStringLiteral("password"));
        if (!m_password.isEmpty() && !equalsInConstantTime(password.toUtf8(), m_password.toUtf8())) {
            sendToClient(RavixSrtFrame::encodeErrorFrame(QStringLiteral("Authentication failed")));
            closeClient();
            return;
        }
        m_isAuthenticated = true;
        if (!sendToClient(RavixSrtFrame::encodeHelloOkFrame())) {
            qWarning().noquote() << QStringLiteral("Failed to send hello-ok: %1").arg(RavixSrtSocket::lastErrorText());
        }
        const QString codec = RavixSrtFrame::readString(object, QStringLiteral("codec"));
        const int bitrate = RavixSrtFrame::readInt(object, QStringLiteral("bitrate"), 0);
        const int samplerate = RavixSrtFrame::readInt(object, QStringLiteral("samplerate"), 0);
        const int channels = RavixSrtFrame::readInt(object, QStringLiteral("channels"), 0);
        if (m_sourceNode) {
            m_sourceNode->setCodecHint(codec, samplerate, channels);
            m_sourceNode->startDecoding();
        }
        emit clientConnectedSignal(codec, bitrate, samplerate, channels);
        qDebug().noquote() << QStringLiteral("Client authenticated (%1, %2 kbps, %3 Hz, %4 ch)")
                                  .arg(codec)
                                  .arg(bitrate)
                                  .arg(samplerate)
                                  .arg(channels);
        break;
    }
    case RavixSrtFrame::Ping: {
        const qint64 ts = RavixSrtFrame::readTimestamp(RavixSrtFrame::payloadObject(frame.payload));
        sendToClient(RavixSrtFrame::encodePongFrame(ts));
        break;
    }
    default:
        break;
    }
}

void RavixSourceServer::closeClient()
{
    if (m_clientSocket != -1) {
        srt_close(m_clientSocket);
        m_clientSocket = -1;
    }
    if (m_isAuthenticated) {
        m_isAuthenticated = false;
        if (m_sourceNode) {
            m_sourceNode->stopDecoding();
        }
        emit clientDisconnectedSignal();
    }
    m_receiveBuffer.clear();
    m_sendPending.clear();
}

bool RavixSourceServer::closeIfAuthenticationExpired()
{
    if (m_isAuthenticated || m_authenticationClock.elapsed() <= m_authenticationDeadlineMs) {
        return false;
    }
    qWarning().noquote() << QStringLiteral("Client did not authenticate within timeout, disconnecting");
    sendToClient(RavixSrtFrame::encodeErrorFrame(QStringLiteral("Authentication timeout")));
    closeClient();
    return true;
}

bool RavixSourceServer::closeIfSilentTooLong()
{
    if (!m_isAuthenticated || m_receiveClock.elapsed() <= m_silenceDeadlineMs) {
        return false;
    }
    qWarning().noquote() << QStringLiteral("Client sent nothing for %1 ms, disconnecting").arg(m_silenceDeadlineMs);
    closeClient();
    return true;
}

bool RavixSourceServer::receiveFromClient()
{
    if (!flushPendingSend()) {
        return false;
    }
    QElapsedTimer pollClock;
    pollClock.start();
    qint64 receivedBytes = 0;
    QByteArray block(kReceiveBlockBytes, Qt::Uninitialized);
    for (;;) {
        // Inside the loop: a client flooding frames before its hello is still closed on time.
        if (closeIfAuthenticationExpired()) {
            return false;
        }
        if (!handleBufferedFrames(&pollClock)) {
            return false;
        }
        if (pollClock.elapsed() >= RavixSrtSocket::kPollBudgetMs ||
            receivedBytes >= RavixSrtSocket::kPollBudgetBytes) {
            return true;
        }
        const int received = srt_recv(m_clientSocket, block.data(), kReceiveBlockBytes);
        // Silence is judged only once libsrt holds nothing more: what a client sent while the
        // GUI thread was held up still waits there.
        if (received == SRT_ERROR) {
            if (RavixSrtSocket::lastErrorCode() == SRT_EASYNCRCV) {
                return !closeIfSilentTooLong();
            }
            qWarning().noquote() << QStringLiteral("Client recv error: %1").arg(RavixSrtSocket::lastErrorText());
            closeClient();
            return false;
        }
        if (received == 0) {
            return !closeIfSilentTooLong();
        }
        receivedBytes += received;
        m_receiveClock.start();
        m_receiveBuffer.append(block.constData(), received);
    }
}

bool RavixSourceServer::handleReceivedBlock(const char* data, int byteCount)
{
    m_receiveBuffer.append(data, byteCount);
    return handleBufferedFrames(nullptr);
}

bool RavixSourceServer::handleBufferedFrames(const QElapsedTimer* pollClock)
{
    // The frames buffered are handled before more is received, so the buffer never holds
    // more than one block beyond a frame still being received, and a length above the caps
    // is refused as soon as its header is in. Frames left when the poll's time is up wait
    // for the next poll.
    RavixSrtFrame::DecodedFrame frame;
    for (;;) {
        if (frontFrameIsOversized()) {
            qWarning().noquote() << QStringLiteral("Client sent an oversized frame, disconnecting");
            closeClient();
            return false;
        }
        if (pollClock != nullptr && pollClock->elapsed() >= RavixSrtSocket::kPollBudgetMs) {
            return true;
        }
        if (!RavixSrtFrame::parseFrame(m_receiveBuffer, frame)) {
            break;
        }
        handleFrame(frame);
        if (m_clientSocket == -1) {
            return false;
        }
    }
    if (!m_isAuthenticated && m_receiveBuffer.size() > kMaxPreHelloBufferedBytes) {
        qWarning().noquote() << QStringLiteral("Client sent an oversized frame, disconnecting");
        closeClient();
        return false;
    }
    return true;
}

void RavixSourceServer::attachClientForTests(int socket, const QString& password)
{
    closeClient();
    m_password = password;
    m_clientSocket = socket;
    m_isAuthenticated = false;
    m_authenticationClock.start();
    m_receiveClock.start();
}

bool RavixSourceServer::frontFrameIsOversized() const
{
    quint8 type = 0;
    quint32 length = 0;
    if (!RavixSrtFrame::peekHeader(m_receiveBuffer, type, length)) {
        return false;
    }
    const quint32 cap = m_isAuthenticated ? RavixSrtFrame::maxPayloadBytes(type) : kMaxPreHelloPayloadBytes;
    return length > cap;
}

bool RavixSourceServer::sendToClient(const QByteArray& frame)
{
    // A frame cut short by a full send buffer is finished before any other goes out; until
    // then newer frames are dropped, so the peer never sees a torn frame.
    if (!flushPendingSend() || !m_sendPending.isEmpty()) {
        return false;
    }
    const int sent = srt_send(m_clientSocket, frame.constData(), static_cast<int>(frame.size()));
    if (sent == SRT_ERROR) {
        return false;
    }
    if (sent < frame.size()) {
        m_sendPending = frame.mid(sent);
    }
    return true;
}

bool RavixSourceServer::flushPendingSend()
{
    if (m_clientSocket == -1) {
        return false;
    }
    if (m_sendPending.isEmpty()) {
        return true;
    }
    const int sent = srt_send(m_clientSocket, m_sendPending.constData(), static_cast<int>(m_sendPending.size()));
    if (sent == SRT_ERROR) {
        // A full buffer leaves the rest for the next poll; anything else shows in the receive.
        return true;
    }
    m_sendPending.remove(0, sent);
    return true;
}
