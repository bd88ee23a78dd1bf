/*
 * Checks how the two socket clients report a stuck, failed, cancelled or completed connection, by
 * spying on their signals and reading the socket state, the log and the server's access log. The
 * other ends are local: a peer in its backlog mode leaves connects pending, a released port
 * refuses them, and icecast2 answers real requests. The plain one-shot send is traced by a random
 * marker, which has to turn up in the access log.
 */
#include <QFile>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>

#include "LogCapture.h"
#include "RavixTest.h"
#include "StreamService.h"
#include "streaming/SSLClient.h"
#include "streaming/TCPClient.h"

namespace {

const QString kHost = QStringLiteral("127.0.0.1");

// A port where nothing listens: bound once by us, then released.
quint16 unusedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

bool accessLogContains(const RavixTest::StreamService& icecast, const QString& marker)
{
    QFile log(icecast.value(QStringLiteral("ICECAST_LOG_DIR")) + QStringLiteral("/access.log"));
    return log.open(QIODevice::ReadOnly) && log.readAll().contains(marker.toUtf8());
}

// The marker goes into the User-Agent because icecast2 writes that header to its access log, where
// accessLogContains() looks for it.
QByteArray statusRequest(const QString& marker)
{
    return QStringLiteral("GET /status-json.xsl HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: %1\r\n\r\n").arg(marker).toUtf8();
}

} // namespace

// The plain and TLS socket clients: their connect time-outs, their log lines and the one-shot
// send, against the python3 peer and the shared icecast2.
class SocketClientTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void connectTimeoutAbortsAStuckConnect();
    void connectWithoutTimeoutArmsNoTimer();
    void tlsTimeoutFiresAfterAFailedConnect();
    void tlsTimeoutIsSilentAfterDisconnect();
    void connectingLineLevels();
    void tcpConnectAndSendReachesServerAndCloses();
    void missingCaCertFileLeavesDefaultUnchanged();

private:
    RavixTest::StreamService m_icecast;
};

void SocketClientTest::initTestCase()
{
    QVERIFY2(m_icecast.readShared(), qPrintable(m_icecast.errorText()));
}

// The connect neither succeeds nor fails by itself, so the signal comes from the 300 ms time-out.
// The unconnected state afterwards shows that the attempt was aborted, not just reported.
void SocketClientTest::connectTimeoutAbortsAStuckConnect()
{
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(QStringLiteral("backlog")), qPrintable(peer.errorText()));
    TCPClient client;
    QSignalSpy timeouts(&client, &TCPClient::connectionTimeoutSignal);
    client.connect(kHost, quint16(peer.intValue(QStringLiteral("PEER_PORT"))), 300);
    QVERIFY(timeouts.wait(3000));
    QCOMPARE(client.socket()->state(), QAbstractSocket::UnconnectedState);
}

// A time-out of 0 means none: after 3000 ms, ten times the delay of the test above, the socket is
// still connecting.
void SocketClientTest::connectWithoutTimeoutArmsNoTimer()
{
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(QStringLiteral("backlog")), qPrintable(peer.errorText()));
    TCPClient client;
    QSignalSpy timeouts(&client, &TCPClient::connectionTimeoutSignal);
    client.connect(kHost, quint16(peer.intValue(QStringLiteral("PEER_PORT"))), 0);
    QVERIFY(!timeouts.wait(3000));
    QCOMPARE(client.socket()->state(), QAbstractSocket::ConnectingState);
}

// The refused connect fails well before 500 ms, yet the timer runs on: the error comes first with
// no time-out counted, and the time-out signal still follows.
void SocketClientTest::tlsTimeoutFiresAfterAFailedConnect()
{
    SSLClient client;
    QSignalSpy errors(client.socket(), &QSslSocket::errorOccurred);
    QSignalSpy timeouts(&client, &SSLClient::connectionTimeoutSignal);
    client.connect(kHost, unusedPort(), 500);
    QVERIFY(errors.wait(2000));
    QCOMPARE(timeouts.count(), 0);
    QVERIFY(timeouts.wait(2000));
}

// Here the connect is cancelled before its timer ends. Silence for 1500 ms, five times the 300 ms,
// shows that disconnecting also stops the timer.
void SocketClientTest::tlsTimeoutIsSilentAfterDisconnect()
{
    SSLClient client;
    QSignalSpy timeouts(&client, &SSLClient::connectionTimeoutSignal);
    client.connect(kHost, unusedPort(), 300);
    client.disconnectFromServer();
    QVERIFY(!timeouts.wait(1500));
}

// The line is written inside connect() itself, since no event loop runs before the check. The
// plain client logs it at debug level, the TLS client at info level.
void SocketClientTest::connectingLineLevels()
{
    RavixTest::LogCapture log;
    const quint16 port = unusedPort();
    const QString line = QStringLiteral("Connecting to 127.0.0.1:%1").arg(port);
    TCPClient tcp;
    tcp.connect(kHost, port, 0);
    QVERIFY(log.contains(QtDebugMsg, line));
    log.clear();
    SSLClient tls;
    tls.connect(kHost, port, 0);
    QVERIFY(log.contains(QtInfoMsg, line));
    tcp.disconnectFromServer();
    tls.disconnectFromServer();
}

// Closing alone doesn't prove delivery, so the marker is looked up too. It is polled because the
// log entry may be written after the connection has ended.
void SocketClientTest::tcpConnectAndSendReachesServerAndCloses()
{
    const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
    TCPClient client;
    QSignalSpy disconnected(client.socket(), &QTcpSocket::disconnected);
    client.connectAndSend(kHost, quint16(m_icecast.intValue(QStringLiteral("ICECAST_PORT"))), statusRequest(marker));
    QVERIFY(disconnected.wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT(accessLogContains(m_icecast, marker), 5000);
}

void SocketClientTest::missingCaCertFileLeavesDefaultUnchanged()
{
    RavixTest::LogCapture log;
    const QList<QSslCertificate> before = QSslConfiguration::defaultConfiguration().caCertificates();
    QCOMPARE(SSLClient::setCaCertFile(QStringLiteral("/nonexistent/ca.pem")), SSLClient::CertificateFileFailed);
    // Pins the numeric value, so an enumerator inserted before this one fails the test.
    QCOMPARE(int(SSLClient::CertificateFileFailed), 2);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Failed to open certificate file")));
    QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(), before);
}

RAVIX_TEST_GUILESS_MAIN(SocketClientTest)
#include "SocketClientTest.moc"
