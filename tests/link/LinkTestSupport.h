#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <srt/srt.h>

#include "link/RavixSrtFrame.h"

namespace RavixSrtFrame {

inline bool operator==(const DecodedFrame& a, const DecodedFrame& b)
{
    return a.type == b.type && a.payload == b.payload;
}

// How QCOMPARE prints a frame.
inline char* toString(const DecodedFrame& frame)
{
    const QByteArray text = "type " + QByteArray::number(frame.type) + ", "
                            + (frame.type == Audio ? QByteArray::number(frame.payload.size()) + " bytes" : frame.payload.left(200));
    return qstrdup(text.constData());
}

} // namespace RavixSrtFrame

// What the Link tests share: free ports, the passphrase as an outside peer derives it, a raw
// libsrt peer for the bytes the program's own classes never send, and srt-live-transmit.
namespace LinkTest {

// The key an outside peer gives libsrt for the password: the hex SHA-256 of "RAVIX Link:" and
// the password.
inline QByteArray passphraseFor(const QString& password)
{
    return QCryptographicHash::hash(QByteArrayLiteral("RAVIX Link:") + password.toUtf8(), QCryptographicHash::Sha256)
        .toHex();
}

// A UDP port free on every address, and the count of the ports above it free as well.
inline int freeUdpPort(int followingFree = 1)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QUdpSocket probe;
        if (!probe.bind(QHostAddress::Any, 0)) {
            continue;
        }
        const int port = probe.localPort();
        probe.close();
        if (port + followingFree > 65535) {
            continue;
        }
        bool allFree = true;
        for (int i = 0; i <= followingFree && allFree; ++i) {
            QUdpSocket next;
            allFree = next.bind(QHostAddress::Any, quint16(port + i));
        }
        if (allFree) {
            return port;
        }
    }
    return 0;
}

// Waits while the event loop runs, so the server's and streamer's timers keep firing.
template<typename Predicate>
bool waitFor(Predicate predicate, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

// The five bytes that start a frame: its type and the big-endian length of its body.
inline QByteArray frameHeader(quint8 type, quint32 length)
{
    QByteArray header(1, char(type));
    header.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    return header;
}

// A libsrt socket of the test, caller or listener, with or without the passphrase; never
// blocking, so the classes under test keep running on the same thread.
class RawPeer
{
public:
    // Balanced, so the count libsrt keeps of its users is back where it was when the peer goes.
    RawPeer() { srt_startup(); }
    ~RawPeer()
    {
        close();
        srt_cleanup();
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // Starts a connect to 127.0.0.1 or ::1; waitConnected tells how it ended.
    void connectTo(int port, const QByteArray& passphrase, bool ipv6 = false)
    {
        m_socket = createSocket(passphrase);
        sockaddr_storage peer;
        std::memset(&peer, 0, sizeof peer);
        int length = 0;
        if (ipv6) {
            auto* peer6 = reinterpret_cast<sockaddr_in6*>(&peer);
            peer6->sin6_family = AF_INET6;
            peer6->sin6_port = htons(uint16_t(port));
            peer6->sin6_addr = in6addr_loopback;
            length = sizeof(sockaddr_in6);
        } else {
            auto* peer4 = reinterpret_cast<sockaddr_in*>(&peer);
            peer4->sin_family = AF_INET;
            peer4->sin_port = htons(uint16_t(port));
            peer4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(sockaddr_in);
        }
        srt_connect(m_socket, reinterpret_cast<sockaddr*>(&peer), length);
    }
    // True when connected, false when refused or timed out.
    bool waitConnected(int timeoutMs = 5000)
    {
        waitFor([this] { return state() != SRTS_CONNECTING; }, timeoutMs);
        return state() == SRTS_CONNECTED;
    }
    int rejectReason() const { return srt_getrejectreason(m_socket); }

    // A small receive window makes a peer that stops reading hold the sender's data back at
    // once, instead of after the megabytes libsrt buffers by default.
    bool listen(int port, const QByteArray& passphrase, bool smallWindow = false)
    {
        m_listener = createSocket(passphrase);
        if (smallWindow) {
            const int packets = 32;
            const int bytes = packets * 1472;
            srt_setsockflag(m_listener, SRTO_FC, &packets, sizeof packets);
            srt_setsockflag(m_listener, SRTO_RCVBUF, &bytes, sizeof bytes);
        }
        sockaddr_in address;
        std::memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return srt_bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != SRT_ERROR
               && srt_listen(m_listener, 1) != SRT_ERROR;
    }
    bool waitAccepted(int timeoutMs = 5000)
    {
        return waitFor(
            [this] {
                const SRTSOCKET client = srt_accept(m_listener, nullptr, nullptr);
                if (client == SRT_INVALID_SOCK) {
                    return false;
                }
                m_socket = client;
                setBool(m_socket, SRTO_RCVSYN, false);
                setBool(m_socket, SRTO_SNDSYN, false);
                return true;
            },
            timeoutMs);
    }

    SRT_SOCKSTATUS state() const { return srt_getsockstate(m_socket); }
    bool isClosed()
    {
        receiveAvailable();
        const SRT_SOCKSTATUS s = state();
        return s == SRTS_BROKEN || s == SRTS_CLOSED || s == SRTS_NONEXIST || m_receiveFailed;
    }
    bool waitClosed(int timeoutMs) { return waitFor([this] { return isClosed(); }, timeoutMs); }

    // Queues everything, waiting (with the event loop running) while the send buffer is full.
    bool send(const QByteArray& bytes, int timeoutMs = 5000)
    {
        qsizetype at = 0;
        QDeadlineTimer deadline(timeoutMs);
        while (at < bytes.size()) {
            const int sent = srt_send(m_socket, bytes.constData() + at, int(bytes.size() - at));
            if (sent > 0) {
                at += sent;
                continue;
            }
            if (srt_getlasterror(nullptr) != SRT_EASYNCSND || deadline.hasExpired()) {
                return false;
            }
            QTest::qWait(5);
        }
        return true;
    }

    // Appends what has arrived to the buffer; every byte is also kept in allReceived.
    void receiveAvailable()
    {
        if (m_socket == SRT_INVALID_SOCK || m_receiveFailed) {
            return;
        }
        char block[65536];
        for (;;) {
            const int received = srt_recv(m_socket, block, sizeof block);
            if (received > 0) {
                m_buffer.append(block, received);
                m_allReceived.append(block, received);
                continue;
            }
            if (received == SRT_ERROR && srt_getlasterror(nullptr) != SRT_EASYNCRCV) {
                m_receiveFailed = true;
            }
            return;
        }
    }
    // The next frame, or false when none came within the time.
    bool nextFrame(RavixSrtFrame::DecodedFrame& frame, int timeoutMs = 5000)
    {
        return waitFor(
            [&] {
                receiveAvailable();
                return RavixSrtFrame::parseFrame(m_buffer, frame);
            },
            timeoutMs);
    }
    // The next frame of that type; frames of other types before it are skipped.
    bool nextFrameOfType(quint8 type, RavixSrtFrame::DecodedFrame& frame, int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (nextFrame(frame, int(std::max<qint64>(deadline.remainingTime(), 0)))) {
            if (frame.type == type) {
                return true;
            }
        }
        return false;
    }
    QByteArray allReceived() const { return m_allReceived; }

    void close()
    {
        if (m_socket != SRT_INVALID_SOCK) {
            setBool(m_socket, SRTO_SNDSYN, false);
            srt_close(m_socket);
            m_socket = SRT_INVALID_SOCK;
        }
        if (m_listener != SRT_INVALID_SOCK) {
            srt_close(m_listener);
            m_listener = SRT_INVALID_SOCK;
        }
    }
    SRTSOCKET socket() const { return m_socket; }

private:
    static void setBool(SRTSOCKET socket, SRT_SOCKOPT option, bool value)
    {
        srt_setsockflag(socket, option, &value, sizeof value);
    }
    static SRTSOCKET createSocket(const QByteArray& passphrase)
    {
        const SRTSOCKET socket = srt_create_socket();
        const int transtype = SRTT_FILE;
        srt_setsockflag(socket, SRTO_TRANSTYPE, &transtype, sizeof transtype);
        setBool(socket, SRTO_RCVSYN, false);
        setBool(socket, SRTO_SNDSYN, false);
        const int timeoutMs = 3000;
        srt_setsockflag(socket, SRTO_CONNTIMEO, &timeoutMs, sizeof timeoutMs);
        if (!passphrase.isEmpty()) {
            srt_setsockflag(socket, SRTO_PASSPHRASE, passphrase.constData(), int(passphrase.size()));
            const int keyLength = 32;
            srt_setsockflag(socket, SRTO_PBKEYLEN, &keyLength, sizeof keyLength);
        }
        return socket;
    }

    SRTSOCKET m_socket = SRT_INVALID_SOCK;
    SRTSOCKET m_listener = SRT_INVALID_SOCK;
    QByteArray m_buffer;
    QByteArray m_allReceived;
    bool m_receiveFailed = false;
};

// Sends the same bytes (whole frames) over a connected peer's socket, as fast as libsrt takes
// them, from a thread of its own: a peer the class under test on the test's thread cannot slow
// down by being busy. Ends after the duration, on a send error, or when destroyed.
class Flood
{
public:
    Flood(SRTSOCKET socket, const QByteArray& frames, int durationMs)
        : m_socket(socket)
    {
        // Many copies per send, so the flood is not paced by libsrt's calls.
        QByteArray batch;
        while (batch.size() < 32 * 1024) {
            batch += frames;
        }
        m_thread = std::thread([this, socket, batch, durationMs] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
            qsizetype at = 0;
            while (!m_isStopping && std::chrono::steady_clock::now() < end) {
                const int sent = srt_send(socket, batch.constData() + at, int(batch.size() - at));
                if (sent > 0) {
                    // A part taken is finished first, so the peer never sees a torn frame.
                    at = (at + sent) % batch.size();
                    m_sentBytes += sent;
                } else if (srt_getlasterror(nullptr) == SRT_EASYNCSND) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                } else {
                    break;
                }
            }
            m_isFinished = true;
        });
    }
    ~Flood()
    {
        m_isStopping = true;
        m_thread.join();
        // What the flood left unsent goes with the socket: closed with it, libsrt would linger
        // on it for minutes, and the application's exit waits for that.
        const linger off{0, 0};
        srt_setsockflag(m_socket, SRTO_LINGER, &off, sizeof off);
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    bool isFinished() const { return m_isFinished; }
    qint64 sentBytes() const { return m_sentBytes; }

private:
    SRTSOCKET m_socket;
    std::atomic<bool> m_isStopping{false};
    std::atomic<bool> m_isFinished{false};
    std::atomic<qint64> m_sentBytes{0};
    std::thread m_thread;
};

// How long the calling thread's event loop was kept from running: the longest wait of a
// 20 ms timer on it, up to now.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longestGapMs = std::max(m_longestGapMs, now - m_lastTickMs);
            m_lastTickMs = now;
        });
        m_clock.start();
        m_timer.start(20);
    }
    qint64 longestGapMs() const { return std::max(m_longestGapMs, m_clock.elapsed() - m_lastTickMs); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastTickMs = 0;
    qint64 m_longestGapMs = 0;
};

// srt-live-transmit, started and ended by its process id.
class LiveTransmit
{
public:
    ~LiveTransmit() { stop(); }

    // Listens on port and writes what it receives to outputPath.
    bool startListener(int port, const QByteArray& passphrase, const QString& outputPath)
    {
        QString uri = QStringLiteral("srt://:%1?mode=listener&transtype=file").arg(port);
        if (!passphrase.isEmpty()) {
            uri += QStringLiteral("&passphrase=") + QString::fromLatin1(passphrase);
        }
        m_process.setStandardOutputFile(outputPath);
        m_listenPort = port;
        return start({QStringLiteral("-q"), uri, QStringLiteral("file://con")});
    }
    // After startListener: listening once its socket holds the port.
    bool waitListening(int timeoutMs = 5000)
    {
        return waitFor(
            [this] {
                QUdpSocket probe;
                return !probe.bind(QHostAddress::AnyIPv4, quint16(m_listenPort), QAbstractSocket::DontShareAddress);
            },
            timeoutMs);
    }
    // Calls port on 127.0.0.1 and sends what is written to its standard input.
    bool startCaller(int port, const QByteArray& passphrase)
    {
        QString uri = QStringLiteral("srt://127.0.0.1:%1?mode=caller&transtype=file").arg(port);
        if (!passphrase.isEmpty()) {
            uri += QStringLiteral("&passphrase=") + QString::fromLatin1(passphrase);
        }
        return start({QStringLiteral("-q"), QStringLiteral("file://con"), uri});
    }
    QProcess& process() { return m_process; }
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    bool start(const QStringList& arguments)
    {
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("srt-live-transmit"), arguments);
        return m_process.waitForStarted(5000);
    }

    QProcess m_process;
    int m_listenPort = 0;
};

} // namespace LinkTest
