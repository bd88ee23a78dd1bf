#include <csignal>

#include <sys/types.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include "LoginStreamer.h"
#include "RavixTest.h"
#include "StreamService.h"

namespace {

const int kConnectTimeoutMs = 1000;
const qint64 kHandedBytes = 16 * 1024 * 1024;
const int kPieceBytes = 64 * 1024;
const int kTickIntervalMs = 10;
// Far above a 10 ms tick on a busy machine, far below the connect time-out a call waiting on
// the socket would take.
const qint64 kMaxTickGapMs = 500;
const qint64 kMaxCallMs = 200;

} // namespace

// A server that stops reading (icecast2 under SIGSTOP) must neither block the GUI thread nor
// leave the station on air with nothing arriving. Runs an icecast2 of its own to pause it.
// A reader that falls behind gets the stream whole and in order.
class StreamerStallTest : public QObject
{
    Q_OBJECT

private slots:
    void stalledServerIsALossAndStreamsAgainAfterwards();
    void slowReaderGetsEveryByteInOrder();
};

void StreamerStallTest::stalledServerIsALossAndStreamsAgainAfterwards()
{
    RavixTest::StreamService icecast;
    QVERIFY2(icecast.startIcecast(), qPrintable(icecast.errorText()));
    const pid_t icecastPid = pid_t(icecast.pid());
    QVERIFY(icecastPid > 0);

    LoginStreamer streamer(1, false);
    streamer.setStationName(QStringLiteral("stall"));
    streamer.setAddress(QStringLiteral("127.0.0.1"));
    streamer.setPort(icecast.intValue(QStringLiteral("ICECAST_PORT")));
    streamer.setReconnectDelay(0.2f);
    streamer.setConnectTimeout(kConnectTimeoutMs);
    streamer.setReconnectMode(Streamer::Normal);
    const QByteArray credentials =
        (QStringLiteral("source:") + icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"))).toUtf8().toBase64();
    streamer.setLogin("SOURCE /stall HTTP/1.0\r\nAuthorization: Basic " + credentials +
                      "\r\nContent-Type: audio/mpeg\r\n\r\n");
    QSignalSpy established(&streamer, &Streamer::streamEstablishedSignal);
    QSignalSpy lost(&streamer, &Streamer::connectionLostSignal);
    streamer.startStream();
    QVERIFY(established.wait(5000));

    QCOMPARE(::kill(icecastPid, SIGSTOP), 0);

    // A 10 ms ticker on the same thread measures how long the thread was away.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTickMs = 0;
    qint64 maxGapMs = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        const qint64 nowMs = clock.elapsed();
        maxGapMs = qMax(maxGapMs, nowMs - lastTickMs);
        lastTickMs = nowMs;
    });
    ticker.start(kTickIntervalMs);

    qint64 handedBytes = 0;
    qint64 longestCallMs = 0;
    const QByteArray piece(kPieceBytes, 'm');
    QTimer feeder;
    connect(&feeder, &QTimer::timeout, this, [&] {
        if (handedBytes >= kHandedBytes || streamer.getState() != Streamer::Streaming) {
            feeder.stop();
            return;
        }
        QElapsedTimer call;
        call.start();
        streamer.sendData(piece);
        longestCallMs = qMax(longestCallMs, call.elapsed());
        handedBytes += piece.size();
    });
    feeder.start(0);

    QVERIFY(lost.wait(15000));
    QCOMPARE(lost.takeFirst().at(0).value<Streamer::State>(), Streamer::Connecting);
    QCOMPARE(handedBytes, kHandedBytes);
    QVERIFY2(longestCallMs <= kMaxCallMs, qPrintable(QStringLiteral("a sendData call took %1 ms").arg(longestCallMs)));
    QVERIFY2(maxGapMs <= kMaxTickGapMs, qPrintable(QStringLiteral("the thread was away for %1 ms").arg(maxGapMs)));
    feeder.stop();
    ticker.stop();

    // Retries meet a paused server (no answer) and then, while it still holds the old source,
    // a 403; they go on until the source is freed.
    QCOMPARE(::kill(icecastPid, SIGCONT), 0);
    QVERIFY(established.wait(30000));
    QCOMPARE(streamer.getState(), Streamer::Streaming);
    streamer.stopStream();
}

// A block goes to the kernel in the call that sends it while the socket's own queue is empty;
// once the kernel's buffer is full the rest of a block waits in that queue, and every later
// block must wait behind it until it has emptied, even when the kernel has room again. The
// peer pauses until the queue holds bytes, then reads on: every byte arrives once and in
// order, also from the blocks sent after the queue emptied.
void StreamerStallTest::slowReaderGetsEveryByteInOrder()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QSignalSpy accepted(&server, &QTcpServer::newConnection);
    LoginStreamer streamer(1, false);
    streamer.setStationName(QStringLiteral("order"));
    streamer.setAddress(QStringLiteral("127.0.0.1"));
    streamer.setPort(server.serverPort());
    // The stall rule must not end the connection while the peer pauses.
    streamer.setConnectTimeout(10000);
    streamer.setReconnectMode(Streamer::Normal);
    const QByteArray login("SOURCE /order HTTP/1.0\r\n\r\n");
    streamer.setLogin(login);
    QSignalSpy established(&streamer, &Streamer::streamEstablishedSignal);
    streamer.startStream();
    QVERIFY(accepted.wait(5000));
    QTcpSocket* peer = server.nextPendingConnection();
    QVERIFY(peer != nullptr);
    QTRY_COMPARE(peer->bytesAvailable(), qint64(login.size()));
    QCOMPARE(peer->readAll(), login);
    peer->write("HTTP/1.0 200 OK\r\n\r\n");
    QVERIFY(established.wait(5000));

    QByteArray sent;
    QByteArray received;
    const auto sendPiece = [&] {
        QByteArray piece(kPieceBytes, Qt::Uninitialized);
        for (char& byte : piece) {
            // A prime period: a piece sent twice, lost or out of place changes the sequence.
            byte = char(sent.size() % 251);
            sent.append(byte);
        }
        streamer.sendData(piece);
    };
    // Qt reads nothing more for the peer, so the kernel's buffers fill.
    peer->setReadBufferSize(1);
    QAbstractSocket* source = streamer.socketInUse();
    while (source->bytesToWrite() == 0 && sent.size() < kHandedBytes) {
        sendPiece();
    }
    QVERIFY2(source->bytesToWrite() > 0, "the kernel took 16 MiB from a peer that reads nothing");
    // The peer empties the kernel's buffers without the event loop, which would let the
    // socket write its queue: the kernel has room, and the queue still holds bytes.
    peer->setReadBufferSize(0);
    while (peer->waitForReadyRead(200)) {
        received.append(peer->readAll());
    }
    QVERIFY(source->bytesToWrite() > 0);
    for (int piece = 0; piece < 3; ++piece) {
        sendPiece();
    }

    const auto readUntilAllArrived = [&] {
        QElapsedTimer clock;
        clock.start();
        while (received.size() < sent.size() && clock.elapsed() < 10000) {
            QTest::qWait(5);
            received.append(peer->readAll());
        }
    };
    readUntilAllArrived();
    QCOMPARE(source->bytesToWrite(), qint64(0));
    for (int piece = 0; piece < 3; ++piece) {
        sendPiece();
    }
    readUntilAllArrived();
    QCOMPARE(streamer.getState(), Streamer::Streaming);
    QCOMPARE(received.size(), sent.size());
    QVERIFY2(received == sent, "the peer received the stream's bytes out of order");
    streamer.stopStream();
}

RAVIX_TEST_GUILESS_MAIN(StreamerStallTest)
#include "StreamerStallTest.moc"
