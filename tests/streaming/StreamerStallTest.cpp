#include <csignal>

#include <sys/types.h>

#include <QElapsedTimer>
#include <QSignalSpy>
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
class StreamerStallTest : public QObject
{
    Q_OBJECT

private slots:
    void stalledServerIsALossAndStreamsAgainAfterwards();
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

RAVIX_TEST_GUILESS_MAIN(StreamerStallTest)
#include "StreamerStallTest.moc"
