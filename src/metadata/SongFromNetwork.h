#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include "metadata/SongSource.h"

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

// The song title pushed by another program over TCP or UDP: each message is matched against
// an input format ("%ARTIST%:%TITLE%") and the title built from the output format with the
// captured fields. UDP takes one datagram per message; TCP frames its byte stream by line,
// so a title split across segments never goes out cut. One TCP client at a time, the newest
// replacing the previous. A sender that floods titles gets a burst through, then one title
// per tenth of a second, the newest. Listens on every interface, since the sender is
// elsewhere on the network. GUI thread.
class SongFromNetwork : public SongSource
{
    Q_OBJECT

public:
    enum class ErrorCode : int {
        NoError = 0,
        InvalidPort = 1,
        UdpBindFailed = 2,
        InvalidFormatOrProtocol = 3,
        TcpListenFailed = 4,
        SocketError = 5,
    };

    explicit SongFromNetwork(QObject* parent = nullptr);
    ~SongFromNetwork() override;

    // 1..65535.
    ErrorCode setPort(int port);
    // Exactly "TCP" or "UDP".
    ErrorCode setProtocol(const QString& protocol);
    ErrorCode setInputFormat(const QString& format);
    ErrorCode setOutputFormat(const QString& format);
    // Stops first when running; forgets the last title.
    ErrorCode start();
    ErrorCode stop();

    bool isRunning() const { return running; }
    // Stores both formats and parses the message with them.
    QString parseWithFormats(const QString& inputFormat, const QString& outputFormat, const QString& message);

    void processMessage(const QString& message);
    // Empty when the message does not have the input format's shape.
    QString parseMessage(const QString& message) const;

    // The socket paths hand what they read here; the fuzzer and the tests feed bytes the
    // same way. A datagram is one message; TCP bytes are cut into lines, and the bytes
    // after the last line feed become a message of their own through flushTcpRest, once the
    // client has been quiet for a while or goes away.
    void processBytes(const QByteArray& bytes);
    void receiveTcpBytes(const QByteArray& bytes);
    void flushTcpRest();

public slots:
    void handleNewTcpConnection();
    void handleTcpReadyRead();
    void handleUdpReadyRead();
    void handleSocketError(QAbstractSocket::SocketError socketError);

private:
    void takeTcpLines();
    void dropTcpClient();
    // A title goes out at once while the sender stays within its credit, else it waits as
    // the newest one for the next interval.
    void offerTitle(const QString& title);
    void releaseHeldTitle();
    bool takeTitleCredit();

    int port = 0;
    QString protocol = QStringLiteral("TCP");
    QString inputFormat;
    QString outputFormat;
    QTcpServer* tcpServer = nullptr;
    QUdpSocket* udpSocket = nullptr;
    QTcpSocket* tcpClient = nullptr;
    bool running = false;

    // Bytes of the current TCP client not yet ended by a line feed.
    QByteArray tcpBuffer;
    // Set while the rest of an overlong line is being skipped up to its line feed.
    bool isSkippingLongLine = false;
    QTimer tcpQuietTimer;

    // Titles that may go out at once, earned back one per interval of titleClock.
    int titleCredit = 0;
    QElapsedTimer titleClock;
    qint64 creditedUpToMs = 0;
    // The newest title that came while the credit was spent; it goes out when heldTitleTimer ends.
    QString heldTitle;
    QTimer heldTitleTimer;
};

// A self-test of the parser that logs its four cases; nothing calls it.
void testSongFromNetwork();
