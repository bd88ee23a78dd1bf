/*
 * Runs a streaming client against local ports where the connection fails in one set way, and
 * checks how the failure is reported and whether the client tries again. A test usually starts a
 * peer, asks it for its port, builds a client with short time limits, attaches signal spies and
 * then calls startStream(). From there the event loop drives everything, so outcomes are awaited
 * through spies or polled from the log, the last error and the peer's connection count. The
 * reconnect mode, and whether a connection was lost before, decide if the client gives up.
 */
#include <memory>

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "LogCapture.h"
#include "LoginStreamer.h"
#include "RavixTest.h"
#include "StreamService.h"

namespace {

const QString kHost = QStringLiteral("127.0.0.1");
const float kReconnectDelaySeconds = 0.2f;
// The stall message quotes this value too, so it is also the time without a written byte after
// which a stream counts as stalled.
const int kConnectTimeoutMs = 1000;
// Leaves room for a time-out, the delay and the start of a second attempt: 1000 + 200 ms is well
// below 5000.
const int kOutcomeTimeoutMs = 5000;
const QByteArray kLogin = "SOURCE /peer HTTP/1.0\r\n\r\n";
const qint64 kReplyLimitBytes = 64 * 1024;
// Audio at the pace of a 512 kbit/s stream, in the pieces an encoder hands over.
const int kPacedBitRate = 512;
// 8192 bytes every 125 ms make 65536 bytes, or about 524 kbit, per second.
const int kPacedPieceBytes = 8 * 1024;
const int kPacedIntervalMs = 125;
// The stall shows after a few seconds of the stream fill the kernel's buffers on both ends;
// before they were bounded it took minutes at this rate.
const int kStallNoticedTimeoutMs = 40000;

// Lets the system pick a free port and closes the listener again, so a connect to that number is
// refused. The port is read before close(), after which serverPort() would return 0.
quint16 unusedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Builds a client that fails fast enough for a test. The name becomes the "[name]" prefix of its
// log lines, which the tests search for. The self-signed certificate error is ignored so that a
// TLS peer with such a certificate gets as far as the login.
std::unique_ptr<LoginStreamer> makeStreamer(const QString& name, int port, int mode, bool useSSL = false)
{
    auto streamer = std::make_unique<LoginStreamer>(1, useSSL);
    streamer->setStationName(name);
    streamer->setAddress(kHost);
    streamer->setPort(port);
    streamer->setReconnectDelay(kReconnectDelaySeconds);
    streamer->setConnectTimeout(kConnectTimeoutMs);
    streamer->setReconnectMode(mode);
    streamer->setIgnoredSslErrors({QSslError::SelfSignedCertificate});
    streamer->setLogin(kLogin);
    return streamer;
}

// Asked for after startPeer() has succeeded, which the callers check first.
int peerPort(const RavixTest::StreamService& peer)
{
    return peer.intValue(QStringLiteral("PEER_PORT"));
}

} // namespace

// The error and time-out rules against servers that refuse, never complete the connect, never
// answer, close early, flood or stop reading: the python3 peer, one per test.
class StreamerFailureTest : public QObject
{
    Q_OBJECT

private slots:
    void refusedConnectStopsOrRetries_data();
    void refusedConnectStopsOrRetries();
    void stuckConnectTimesOut_data();
    void stuckConnectTimesOut();
    void stuckConnectAfterALossIsRetried();
    void loginWithoutAnswerTimesOut_data();
    void loginWithoutAnswerTimesOut();
    void closeAfterTheLoginIsALoss_data();
    void closeAfterTheLoginIsALoss();
    void floodedReplyStaysBounded();
    void serverThatStopsReadingIsALoss_data();
    void serverThatStopsReadingIsALoss();
    void stopRightAfterTheRetryCancelsTheRestart();
};

void StreamerFailureTest::refusedConnectStopsOrRetries_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("normal") << int(Streamer::Normal);
    QTest::newRow("always") << int(Streamer::Always);
}

void StreamerFailureTest::refusedConnectStopsOrRetries()
{
    QFETCH(int, mode);
    RavixTest::LogCapture log;
    const quint16 port = unusedPort();
    auto streamer = makeStreamer(QStringLiteral("refused"), port, mode);
    QSignalSpy lost(streamer.get(), &Streamer::connectionLostSignal);
    streamer->startStream();
    const QString connecting = QStringLiteral("Connecting to 127.0.0.1:%1").arg(port);
    if (mode == Streamer::Normal) {
        // wait() counts signals that arrive after it is called, so the failure has to come from
        // the event loop and not from within startStream().
        QVERIFY(lost.wait(kOutcomeTimeoutMs));
        QCOMPARE(lost.takeFirst().at(0).value<Streamer::State>(), Streamer::ConnectionRefused);
        QCOMPARE(streamer->getState(), Streamer::Disconnected);
        QCOMPARE(streamer->getLastErrorCode(), 6);
        QCOMPARE(streamer->getLastErrorMessage(),
                 QStringLiteral("[refused] Streamer::streamErrorOccurredSlot: Socket error (Connection refused)"));
    } else {
        const QString retryLine = QStringLiteral(
            "[refused] Streamer::streamErrorOccurredSlot: Trying to connect again because reconnect mode is set to always...");
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QtDebugMsg, retryLine), kOutcomeTimeoutMs);
        // One such line comes from the first attempt, so two prove that the retry was started and
        // not just announced.
        QTRY_VERIFY_WITH_TIMEOUT(log.messages().filter(connecting).size() >= 2, kOutcomeTimeoutMs);
        // While the client keeps trying, a refused connect is not reported as a loss.
        QCOMPARE(lost.count(), 0);
    }
    streamer->stopStream();
}

void StreamerFailureTest::stuckConnectTimesOut_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("normal, no loss before") << int(Streamer::Normal);
    QTest::newRow("always") << int(Streamer::Always);
}

// The peer's full backlog drops the connect request: it never completes.
void StreamerFailureTest::stuckConnectTimesOut()
{
    QFETCH(int, mode);
    RavixTest::LogCapture log;
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(QStringLiteral("backlog")), qPrintable(peer.errorText()));
    auto streamer = makeStreamer(QStringLiteral("stuck"), peerPort(peer), mode);
    QSignalSpy timeouts(streamer.get(), &Streamer::connectionTimeoutSignal);
    streamer->startStream();
    // In Normal a first connect that times out ends the attempt; a retry needs an earlier loss, as
    // stuckConnectAfterALossIsRetried shows.
    if (mode == Streamer::Normal) {
        QVERIFY(timeouts.wait(kOutcomeTimeoutMs));
        QCOMPARE(streamer->getState(), Streamer::Disconnected);
    } else {
        // Polled through the last error because no time-out signal is emitted in this mode, as the
        // last check confirms.
        QTRY_COMPARE_WITH_TIMEOUT(streamer->getLastErrorCode(), 9, kOutcomeTimeoutMs);
        QCOMPARE(streamer->getLastErrorMessage(), QStringLiteral("[stuck] Streamer::streamConnectionTimeoutSlot: Connection timeout"));
        QVERIFY(log.contains(QtDebugMsg, QStringLiteral("[stuck] Streamer::streamConnectionTimeoutSlot: Trying to connect "
                                                        "again because reconnect mode is set to always.")));
        const QString connecting = QStringLiteral("Connecting to 127.0.0.1:%1").arg(peerPort(peer));
        QTRY_VERIFY_WITH_TIMEOUT(log.messages().filter(connecting).size() >= 2, kOutcomeTimeoutMs);
        QCOMPARE(timeouts.count(), 0);
    }
    streamer->stopStream();
}

// Mode Normal gives up on a connect time-out unless a connection was lost before. The first peer
// produces that loss, then the port changes to a peer with a full backlog, and the time-out there
// must lead to another attempt.
void StreamerFailureTest::stuckConnectAfterALossIsRetried()
{
    RavixTest::LogCapture log;
    RavixTest::StreamService closing;
    QVERIFY2(closing.startPeer(QStringLiteral("close")), qPrintable(closing.errorText()));
    RavixTest::StreamService stuck;
    QVERIFY2(stuck.startPeer(QStringLiteral("backlog")), qPrintable(stuck.errorText()));
    auto streamer = makeStreamer(QStringLiteral("lossy"), peerPort(closing), Streamer::Normal);
    QSignalSpy lost(streamer.get(), &Streamer::connectionLostSignal);
    QSignalSpy timeouts(streamer.get(), &Streamer::connectionTimeoutSignal);
    streamer->startStream();
    QVERIFY(lost.wait(kOutcomeTimeoutMs));
    // The port has to change right after this, before the delay of 0.2 s ends, or the retry would
    // go to the first peer again.
    QCOMPARE(lost.takeFirst().at(0).value<Streamer::State>(), Streamer::Connecting);
    // The retry goes to a server whose connect never completes.
    streamer->setPort(peerPort(stuck));
    QTRY_COMPARE_WITH_TIMEOUT(streamer->getLastErrorCode(), 9, kOutcomeTimeoutMs);
    QVERIFY(log.contains(QtDebugMsg,
                         QStringLiteral("[lossy] Streamer::streamConnectionTimeoutSlot: Trying to reconnect because connection was lost.")));
    const QString connecting = QStringLiteral("Connecting to 127.0.0.1:%1").arg(peerPort(stuck));
    // The first line for this port is the retry after the loss, the second the retry after the
    // time-out.
    QTRY_VERIFY_WITH_TIMEOUT(log.messages().filter(connecting).size() >= 2, kOutcomeTimeoutMs);
    QCOMPARE(timeouts.count(), 0);
    streamer->stopStream();
}

void StreamerFailureTest::loginWithoutAnswerTimesOut_data()
{
    QTest::addColumn<QString>("peerMode");
    QTest::addColumn<bool>("useSSL");
    QTest::newRow("plain, login never answered") << QStringLiteral("silent") << false;
    QTest::newRow("TLS, handshake never answered") << QStringLiteral("silent-tls") << true;
}

// Without the login time-out a server that accepts and stays silent would leave the station
// Connecting for ever.
void StreamerFailureTest::loginWithoutAnswerTimesOut()
{
    QFETCH(QString, peerMode);
    QFETCH(bool, useSSL);
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(peerMode), qPrintable(peer.errorText()));
    auto streamer = makeStreamer(QStringLiteral("silent"), peerPort(peer), Streamer::Normal, useSSL);
    QSignalSpy timeouts(streamer.get(), &Streamer::connectionTimeoutSignal);
    streamer->startStream();
    QVERIFY(timeouts.wait(kOutcomeTimeoutMs));
    QCOMPARE(streamer->getState(), Streamer::Disconnected);
    // Plain TCP reaches Connected before the login goes unanswered. With TLS the handshake itself
    // is stuck, so this state is not demanded there.
    if (!useSSL) {
        QCOMPARE(streamer->seenStates, QList<Streamer::State>{Streamer::Connected});
    }
    QCOMPARE(timeouts.count(), 1);
}

// In Normal the loss is reported with the state Connecting, since a retry follows; in Never with
// Disconnected, since the stream ends.
void StreamerFailureTest::closeAfterTheLoginIsALoss_data()
{
    QTest::addColumn<QString>("peerMode");
    QTest::addColumn<int>("mode");
    QTest::addColumn<Streamer::State>("reported");
    QTest::newRow("close while audio flows, normal") << QStringLiteral("answer-close") << int(Streamer::Normal)
                                                     << Streamer::Connecting;
    QTest::newRow("close while audio flows, never") << QStringLiteral("answer-close") << int(Streamer::Never)
                                                    << Streamer::Disconnected;
    QTest::newRow("200 and close at once, normal") << QStringLiteral("ok-close") << int(Streamer::Normal)
                                                   << Streamer::Connecting;
    QTest::newRow("200 and close at once, never") << QStringLiteral("ok-close") << int(Streamer::Never)
                                                  << Streamer::Disconnected;
}

void StreamerFailureTest::closeAfterTheLoginIsALoss()
{
    QFETCH(QString, peerMode);
    QFETCH(int, mode);
    QFETCH(Streamer::State, reported);
    RavixTest::LogCapture log;
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(peerMode), qPrintable(peer.errorText()));
    auto streamer = makeStreamer(QStringLiteral("closing"), peerPort(peer), mode);
    QSignalSpy lost(streamer.get(), &Streamer::connectionLostSignal);
    // Audio in small pieces while streaming, as an encoder would send it.
    QTimer pace;
    // The timer is declared after the streamer, so it is destroyed first and its lambda cannot run
    // on a client that is gone.
    connect(&pace, &QTimer::timeout, this, [&] {
        if (streamer->getState() == Streamer::Streaming) {
            streamer->sendData(QByteArray(800, 'a'));
        }
    });
    pace.start(20);
    streamer->startStream();
    QVERIFY(lost.wait(kOutcomeTimeoutMs));
    pace.stop();
    QCOMPARE(lost.takeFirst().at(0).value<Streamer::State>(), reported);
    const QString prefix = QStringLiteral("[closing] Streamer::streamErrorOccurredSlot: ");
    // The position serves as the start of the next searches, which proves the order: first the
    // loss, then the decision on it.
    const int lostAt = log.indexOf(QtWarningMsg, prefix + QStringLiteral("Connection lost..."));
    QVERIFY(lostAt >= 0);
    QVERIFY(streamer->getState() != Streamer::Streaming);
    if (mode == Streamer::Never) {
        QVERIFY(log.indexOf(QtWarningMsg,
                            prefix + QStringLiteral("Connection lost but reconnect mode is set to never. Stopping stream..."),
                            lostAt) > lostAt);
        QCOMPARE(streamer->getState(), Streamer::Disconnected);
    } else {
        QVERIFY(log.indexOf(QtWarningMsg, prefix + QStringLiteral("Reconnecting..."), lostAt) > lostAt);
        // Counted at the peer, so the reconnect is known to have arrived and not just to have been
        // logged.
        QTRY_VERIFY_WITH_TIMEOUT(peer.peerConnectionCount() >= 2, kOutcomeTimeoutMs);
    }
    streamer->stopStream();
}

// A server that answers the login with 50 MB must not get 50 MB of our memory.
void StreamerFailureTest::floodedReplyStaysBounded()
{
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(QStringLiteral("garbage")), qPrintable(peer.errorText()));
    auto streamer = makeStreamer(QStringLiteral("flood"), peerPort(peer), Streamer::Normal);
    int maxHeld = 0;
    qint64 maxBuffered = 0;
    // Records the peaks at each readyRead, because values read at the end could miss a moment when
    // more was held.
    connect(streamer->socketInUse(), &QAbstractSocket::readyRead, this, [&] {
        maxHeld = qMax(maxHeld, streamer->heldReplyBytes());
        maxBuffered = qMax(maxBuffered, streamer->socketInUse()->bytesAvailable());
    });
    streamer->startStream();
    // The reply is judged once, on what fits the limit, without waiting for the rest of the flood.
    QTRY_COMPARE_WITH_TIMEOUT(streamer->judgedReplySizes.size(), 1, kOutcomeTimeoutMs);
    streamer->stopStream();
    QVERIFY(streamer->judgedReplySizes.first() > 0);
    QVERIFY(streamer->judgedReplySizes.first() <= kReplyLimitBytes);
    QVERIFY(maxHeld <= kReplyLimitBytes);
    // Qt stops taking data from the system once its buffer is full, and TCP flow control then
    // holds the rest back at the server. The same 64 * 1024 = 65536 bytes bound the socket and the
    // reply held by the client.
    QCOMPARE(streamer->socketInUse()->readBufferSize(), kReplyLimitBytes);
    QVERIFY2(maxBuffered <= kReplyLimitBytes, qPrintable(QString::number(maxBuffered)));
}

void StreamerFailureTest::serverThatStopsReadingIsALoss_data()
{
    QTest::addColumn<QString>("peerMode");
    QTest::addColumn<bool>("useSSL");
    QTest::newRow("plain") << QStringLiteral("ok-noread") << false;
    QTest::newRow("TLS") << QStringLiteral("tls-ok-noread") << true;
}

// A server that accepted the login and then read nothing was noticed only once the kernel's
// send buffer, grown to megabytes, was full: minutes of "On Air" with nothing arriving.
void StreamerFailureTest::serverThatStopsReadingIsALoss()
{
    QFETCH(QString, peerMode);
    QFETCH(bool, useSSL);
    RavixTest::LogCapture log;
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(peerMode), qPrintable(peer.errorText()));
    auto streamer = makeStreamer(QStringLiteral("noread"), peerPort(peer), Streamer::Normal, useSSL);
    // Matches the pace at which the timer below hands over audio.
    streamer->setBitRate(kPacedBitRate);
    QSignalSpy established(streamer.get(), &Streamer::streamEstablishedSignal);
    QSignalSpy lost(streamer.get(), &Streamer::connectionLostSignal);
    QTimer pace;
    connect(&pace, &QTimer::timeout, this, [&] {
        if (streamer->getState() == Streamer::Streaming) {
            streamer->sendData(QByteArray(kPacedPieceBytes, 'a'));
        }
    });
    pace.start(kPacedIntervalMs);
    streamer->startStream();
    QVERIFY(established.wait(kOutcomeTimeoutMs));
    // In 40 s about 2.6 MB are handed over (40 * 65536 bytes), so a stall that needs more than
    // that to show fails here.
    QVERIFY(lost.wait(kStallNoticedTimeoutMs));
    pace.stop();
    QCOMPARE(lost.takeFirst().at(0).value<Streamer::State>(), Streamer::Connecting);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("[noread] Streamer::streamStalledSlot: Socket error (No bytes "
                                                      "written for %1 ms)").arg(kConnectTimeoutMs)));
    QTRY_VERIFY_WITH_TIMEOUT(peer.peerConnectionCount() >= 2, kOutcomeTimeoutMs);
    streamer->stopStream();
}

// Stops the client in the gap between the announced retry and the restart, and checks that the
// restart does not happen.
void StreamerFailureTest::stopRightAfterTheRetryCancelsTheRestart()
{
    RavixTest::LogCapture log;
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(QStringLiteral("close")), qPrintable(peer.errorText()));
    auto streamer = makeStreamer(QStringLiteral("restart"), peerPort(peer), Streamer::Normal);
    // -1 stands for not stopped yet, which also keeps the watcher from stopping the client twice.
    int connectionsAtStop = -1;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (connectionsAtStop < 0 && log.contains(QStringLiteral("[restart] Streamer::retryToConnect: "))) {
            streamer->stopStream();
            connectionsAtStop = peer.peerConnectionCount();
        }
    });
    // 5 ms is short against the reconnect delay of 200 ms, so the stop lands before the restart.
    watch.start(5);
    streamer->startStream();
    QTRY_VERIFY_WITH_TIMEOUT(connectionsAtStop >= 0, kOutcomeTimeoutMs);
    watch.stop();
    QCOMPARE(connectionsAtStop, 1);
    // Ten times the reconnect delay: a restart that survived the stop would reach the peer in this
    // time and raise the count to 2.
    QTest::qWait(2000);
    QCOMPARE(peer.peerConnectionCount(), 1);
    QCOMPARE(streamer->getState(), Streamer::Disconnected);
}

RAVIX_TEST_GUILESS_MAIN(StreamerFailureTest)
#include "StreamerFailureTest.moc"
