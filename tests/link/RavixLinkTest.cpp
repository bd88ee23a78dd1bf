/*
 * Runs the program's own SRT streamer against its own source server over loopback and checks both
 * ends through their signals, states and log lines. A test starts the server on a free port, lets
 * makeStreamer build the sending side, and waits with the event loop running until the server
 * accepts the hello; only then do audio, song titles and listener counts flow. The first test also
 * decodes the received MP3 through an audio graph on a second thread and measures the tone that
 * comes out. The others cover refusal, queuing, restart, loss and oversized titles, and use no
 * graph nodes.
 */
#include <cmath>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "LinkTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "audio/graph/APInterleaverNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "audio/graph/AudioProcessor.h"
#include "link/APSrtSourceNode.h"
#include "link/RavixSourceServer.h"
#include "link/RavixSrtStreamer.h"

using RavixTest::LogCapture;

namespace {

// Has to match the rate of the tone fixture (48000 Hz), because measureTone turns sample distances
// into seconds and hertz with it.
constexpr int kSampleRate = 48000;
// The second contributor is taken once the server notices the first one's end, not after SRT's
// five-second idle time-out. The bound stays well clear of a loaded two-core machine's delays
// (over a second was seen) and well below the time-out it tells apart.
constexpr qint64 kHandOverLimitMs = 3000;
constexpr float kBlockDuration = 0.05f;
// Shared by the server and the streamers that are meant to get in; the server only takes a hello
// from a peer that knows it.
const QString kPassword = QStringLiteral("pw");
// The streamers try to connect for 1 s and again 1 s later: on a loaded machine the first
// handshakes may all run out, and a later one gets through.
constexpr int kConnectWaitMs = 15000;

// The Link's own peers, set up as the station engine and the main window set them up.
std::unique_ptr<RavixSrtStreamer> makeStreamer(int port, const QString& password,
                                               const QString& address = QStringLiteral("127.0.0.1"),
                                               bool sendsHello = true)
{
    // The result is not started yet, so a test can attach its spies and change the reconnect mode
    // before startStream.
    auto streamer = std::make_unique<RavixSrtStreamer>();
    streamer->setStationName(QStringLiteral("Night Show"));
    streamer->setAddress(address);
    streamer->setPort(port);
    streamer->setPassword(password);
    // One second to connect and one second between attempts keep a failed try short. The 1.0 s
    // delay is also the "1000 ms" the reconnect tests look for in the log.
    streamer->setConnectTimeout(1000);
    streamer->setReconnectDelay(1.0f);
    streamer->setReconnectMode(Streamer::Normal);
    // Without the automatic hello the streamer stops at Connected, which lets a test look at that
    // state and then send the hello itself.
    if (!sendsHello) {
        return streamer;
    }
    // The owner's part: the hello once the connection is up.
    QObject::connect(streamer.get(), &Streamer::streamEstablishedSignal, streamer.get(),
                     [s = streamer.get(), password] { s->sendHello(QStringLiteral("mp3"), 128, 48000, 2, password); });
    return streamer;
}

// Frequency from the spacing of rising zero crossings, and the seconds of tone it was measured
// over. Gaps (silence before decoding starts) would stretch a plain count, so only spacings
// near one period of a tone around 1 kHz count.
struct Tone {
    // Stays 0 when no pair of crossings had a plausible spacing.
    double frequency = 0.0;
    // The sum of the counted periods, not the length of the recording: silence and broken
    // stretches add nothing, so a caller can wait for enough real tone.
    double seconds = 0.0;
};

// Walks the samples once, places each rising zero crossing between its two samples, and averages
// the distances between neighbouring crossings. An empty or silent channel gives a Tone of zeros.
Tone measureTone(const std::vector<float>& channel)
{
    double periodSum = 0.0;
    int periodCount = 0;
    // Negative means no crossing has been seen, so the first one only sets the starting point and
    // is not taken for the end of a period.
    double previousAt = -1.0;
    for (size_t i = 1; i < channel.size(); ++i) {
        // One side is strict and the other is not, so a sample of exactly zero counts as one
        // crossing, and the difference divided by below is always above zero. With -0.1 at index 9
        // and 0.3 at index 10 the crossing lies at 9 + 0.1 / 0.4 = 9.25.
        if (channel[i - 1] < 0.0f && channel[i] >= 0.0f) {
            // The crossing point between the two samples, for sub-sample precision.
            const double at = double(i - 1) + double(-channel[i - 1]) / double(channel[i] - channel[i - 1]);
            const double period = at - previousAt;
            // At 48000 Hz a 1 kHz tone has a period of 48 samples. The window of 40 to 56 lets
            // through about 857 to 1200 Hz, so a wrong pitch within it is still measured and
            // reported, while a gap of silence is left out.
            if (previousAt >= 0.0 && period > 40.0 && period < 56.0) {
                periodSum += period;
                ++periodCount;
            }
            // Moved on even when the spacing was rejected; otherwise every later distance would be
            // measured from before the gap and rejected too.
            previousAt = at;
        }
    }
    Tone tone;
    if (periodCount > 0) {
        // The average period in samples turned into hertz: 48000 / 48 = 1000.
        tone.frequency = kSampleRate / (periodSum / periodCount);
        tone.seconds = periodSum / kSampleRate;
    }
    return tone;
}

} // namespace

// Qt Test runs the private slots as tests, each with the rows of the slot of the same name ending
// in _data, if there is one. init and cleanup run around each row, so no row sees the audio
// processor of another.
class RavixLinkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void streamsAudioSongsAndCounts_data();
    void streamsAudioSongsAndCounts();
    void wrongPasswordIsRefusedInTheHandshake_data();
    void wrongPasswordIsRefusedInTheHandshake();
    void secondContributorWaitsForTheFirst_data();
    void secondContributorWaitsForTheFirst();
    void restartWhileRunningEndsTheClient();
    void reconnectsAfterServerRestart();
    void lossWithReconnectNeverEndsDisconnected();
    void longSongTitlesArriveShortened_data();
    void longSongTitlesArriveShortened();

private:
    // Filled on the thread that emits the sink's signal and read on the test's thread, so the
    // samples are only touched with the mutex held.
    struct Recorder {
        QMutex mutex;
        std::vector<float> left;
    };

    std::unique_ptr<QThread> m_thread;
    // Owned by hand: cleanup deletes it, and only after the thread it lives on has ended.
    AudioProcessor* m_processor = nullptr;
    // A member, so a tone made here stays on disk until the test object goes.
    QTemporaryDir m_fixtureFolder;
    // The whole MP3 in memory; the streaming test cuts its pieces from it.
    QByteArray m_tone;
};

void RavixLinkTest::initTestCase()
{
    // CTest's fixture makes the tone once per run; a run outside CTest (the sanitizer runs)
    // makes its own.
    QString path = qEnvironmentVariable("RAVIX_LINK_TONE");
    // With the variable set, ffmpeg is not needed and the given file is used as it is.
    if (path.isEmpty()) {
        QVERIFY(m_fixtureFolder.isValid());
        path = m_fixtureFolder.filePath(QStringLiteral("tone1k.mp3"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-y", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=1000:duration=10", "-ac", "2",
                      "-ar", "48000", "-c:a", "libmp3lame", "-b:a", "128k", path});
        // A missing ffmpeg fails here as well, since waitForFinished returns false for a process
        // that never started.
        QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    }
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable("no tone fixture at " + path));
    m_tone = file.readAll();
    // Ten seconds at 128 kbit/s are about 160,000 bytes. The bound catches an empty or cut-off
    // file, and leaves more than the 60 x 800 = 48,000 bytes the streaming test sends.
    QVERIFY(m_tone.size() > 100000);
}

void RavixLinkTest::init()
{
    m_thread = std::make_unique<QThread>();
    m_processor = new AudioProcessor(kBlockDuration);
    // Moved before the thread starts, and from the thread that made it: Qt lets an object be
    // pushed to another thread only by the one it lives on.
    m_processor->moveToThread(m_thread.get());
    m_thread->start();
}

void RavixLinkTest::cleanup()
{
    // The order matters: quit ends the event loop and wait returns once the thread is done, so
    // nothing runs on the processor when it is deleted from the test's thread. This also runs
    // after a failed test.
    m_thread->quit();
    m_thread->wait();
    delete m_processor;
    m_processor = nullptr;
    m_thread.reset();
}

void RavixLinkTest::streamsAudioSongsAndCounts_data()
{
    // The address reaches the streamer as text; both rows go to the same server, which therefore
    // has to accept IPv4 and IPv6 callers on one port.
    QTest::addColumn<QString>("address");
    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6 literal") << QStringLiteral("::1");
}

void RavixLinkTest::streamsAudioSongsAndCounts()
{
    QFETCH(QString, address);
    // Made before the server and the streamer, so it sees their first messages and is still there
    // while they are destroyed.
    LogCapture log;
    auto* node = m_processor->createNode<APSrtSourceNode>(kSampleRate, 2, QStringLiteral("ravix link source"));
    auto* interleaver = m_processor->createNode<APInterleaverNode>(QStringLiteral("interleaver"));
    auto* sink = m_processor->createNode<APSignalSinkNode>(QStringLiteral("sink"));
    QCOMPARE(m_processor->connectNodes(node, 0, interleaver, 0), AudioProcessor::NoError);
    QCOMPARE(m_processor->connectNodes(interleaver, 0, sink, 0), AudioProcessor::NoError);
    // Shared with the lambda below, which keeps it alive if a block still arrives after the test
    // function has returned.
    auto recorder = std::make_shared<Recorder>();
    // The direct connection runs the lambda on the emitting thread, so blocks are recorded even
    // while the test's thread is busy; hence the lock. Samples are interleaved floats, and f *
    // channelCount picks the first channel of each frame.
    connect(
        sink, &APSignalSinkNode::newAudioDataAvailableSignal, sink,
        [recorder](const QByteArray& pcm, int channelCount, int frameCount) {
            QMutexLocker locker(&recorder->mutex);
            const auto* samples = reinterpret_cast<const float*>(pcm.constData());
            for (int f = 0; f < frameCount; ++f) {
                recorder->left.push_back(samples[f * channelCount]);
            }
        },
        Qt::DirectConnection);
    node->setActive(true);

    const int port = LinkTest::freeUdpPort();
    RavixSourceServer server;
    server.setSourceNode(node);
    // Both spies are attached before the server starts, so no signal can be missed.
    QSignalSpy connected(&server, &RavixSourceServer::clientConnectedSignal);
    QSignalSpy songs(&server, &RavixSourceServer::songChangedSignal);
    QVERIFY(server.start(port, kPassword));
    QCOMPARE(server.boundPort(), port);
    QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("Listening on port %1").arg(port)));

    // No hello from the owner yet: the streamer stays Connected and refuses audio.
    auto streamer = makeStreamer(port, kPassword, address, false);
    QSignalSpy established(streamer.get(), &Streamer::streamEstablishedSignal);
    QSignalSpy accepted(streamer.get(), &RavixSrtStreamer::helloAcceptedSignal);
    QSignalSpy counts(streamer.get(), &Streamer::listenerCountAvailableSignal);
    QSignalSpy rtts(streamer.get(), &RavixSrtStreamer::rttUpdatedSignal);
    QCOMPARE(streamer->startStream(), Streamer::NoError);
    QCOMPARE(streamer->getState(), Streamer::Connecting);
    QTRY_COMPARE_WITH_TIMEOUT(established.count(), 1, kConnectWaitMs);
    QCOMPARE(streamer->getState(), Streamer::Connected);
    // Audio before the hello is refused with a log line and leaves the connection up, as the hello
    // further down still goes through.
    streamer->sendData(m_tone.left(800));
    QVERIFY(log.hasMessage(QtInfoMsg, QStringLiteral("Station not streaming. Current state: 2")));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Client connected, waiting for hello")), 3000);

    streamer->sendHello(QStringLiteral("mp3"), 128, 48000, 2, kPassword);
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, 3000);
    QCOMPARE(streamer->getState(), Streamer::Streaming);
    // The hello moves the streamer on to Streaming without a second streamEstablishedSignal. An
    // owner that sends the hello from that signal would otherwise send it twice.
    QCOMPARE(established.count(), 1);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(connected.at(0), (QList<QVariant>{QStringLiteral("mp3"), 128, 48000, 2}));
    QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("Client authenticated (mp3, 128 kbps, 48000 Hz, 2 ch)")));
    // Runs from the accepted hello and bounds the wait for the first round-trip time below.
    QElapsedTimer sinceStreaming;
    sinceStreaming.start();

    streamer->sendMetadata(QStringLiteral("Artist - Title"));
    QTRY_COMPARE_WITH_TIMEOUT(songs.count(), 1, 3000);
    QCOMPARE(songs.at(0).at(0).toString(), QStringLiteral("Artist - Title"));
    server.sendListenerCount(7);
    QTRY_COMPARE_WITH_TIMEOUT(counts.count(), 1, 3000);
    QCOMPARE(counts.at(0).at(0).toInt(), 7);
    QCOMPARE(streamer->getListenerCount(), 7);

    // Three seconds of the MP3 at real pace, 50 ms a piece (128 kbit/s: 800 bytes).
    constexpr int kPieceBytes = 800;
    QElapsedTimer pace;
    pace.start();
    for (int piece = 0; piece < 60; ++piece) {
        streamer->sendData(m_tone.mid(piece * kPieceBytes, kPieceBytes));
        // Each piece waits for its own point on one clock, not for 50 ms after the last one, so a
        // late wake-up is made up and the sixty pieces still take about 3000 ms.
        while (pace.elapsed() < (piece + 1) * 50) {
            QTest::qWait(5);
        }
    }
    // Waits only for what is left of the limit: after 3000 ms of sending, 6000 - 3000 + 500 = 3500
    // ms. The check after it holds the total to 6500 ms.
    QTRY_VERIFY_WITH_TIMEOUT(rtts.count() >= 1, 6000 - int(sinceStreaming.elapsed()) + 500);
    QVERIFY2(sinceStreaming.elapsed() < 6500, "no round-trip time within 6 s of streaming");
    const int rtt = rtts.at(0).at(0).toInt();
    QVERIFY2(rtt >= 0 && rtt <= 1000, qPrintable(QString::number(rtt)));

    Tone tone;
    // Measures the whole recording again on each try, with the lock held. Three seconds were sent
    // and two are asked for, which leaves room for the decoder's start and for audio still
    // buffered.
    QVERIFY(LinkTest::waitFor(
        [&] {
            QMutexLocker locker(&recorder->mutex);
            tone = measureTone(recorder->left);
            return tone.seconds >= 2.0;
        },
        5000));
    // Ten hertz either way is one percent, an average period between about 47.5 and 48.5 samples.
    // Audio played at 44100 instead of 48000 Hz would be far outside.
    QVERIFY2(std::fabs(tone.frequency - 1000.0) < 10.0, qPrintable(QString::number(tone.frequency)));

    streamer->stopStream();
    node->setActive(false);
}

void RavixLinkTest::wrongPasswordIsRefusedInTheHandshake_data()
{
    QTest::addColumn<bool>("ownerStops");
    QTest::newRow("owner lets it fail") << false;
    QTest::newRow("owner stops in the rejection") << true;
}

void RavixLinkTest::wrongPasswordIsRefusedInTheHandshake()
{
    QFETCH(bool, ownerStops);
    LogCapture log;
    const int port = LinkTest::freeUdpPort();
    RavixSourceServer server;
    QVERIFY(server.start(port, kPassword));
    QSignalSpy connected(&server, &RavixSourceServer::clientConnectedSignal);

    auto streamer = makeStreamer(port, QStringLiteral("wrong"));
    // The mode most eager to reconnect: a refused password has to end the attempts even here.
    streamer->setReconnectMode(Streamer::Always);
    QSignalSpy rejected(streamer.get(), &RavixSrtStreamer::helloRejectedSignal);
    QSignalSpy lost(streamer.get(), &Streamer::connectionLostSignal);
    QSignalSpy established(streamer.get(), &Streamer::streamEstablishedSignal);
    // Calls stopStream from the handler of the streamer's own rejection signal. The owner has then
    // already ended the stream, so no connectionLostSignal may follow and the state is
    // Disconnected, not ConnectionFailed.
    if (ownerStops) {
        connect(streamer.get(), &RavixSrtStreamer::helloRejectedSignal, streamer.get(),
                [s = streamer.get()] { s->stopStream(); });
    }
    QCOMPARE(streamer->startStream(), Streamer::NoError);
    QTRY_COMPARE_WITH_TIMEOUT(rejected.count(), 1, 5000);
    QCOMPARE(rejected.at(0).at(0).toString(), QStringLiteral("Authentication failed"));
    QVERIFY(log.hasMessage(QtWarningMsg, QStringLiteral("Server error: Authentication failed")));
    if (ownerStops) {
        // Longer than the one-second reconnect delay, so a retry or a late loss signal would show
        // before the checks.
        QTest::qWait(1500);
        QCOMPARE(lost.count(), 0);
        QCOMPARE(streamer->getState(), Streamer::Disconnected);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 1000);
        QCOMPARE(lost.at(0).at(0).value<Streamer::State>(), Streamer::ConnectionFailed);
        QCOMPARE(streamer->getState(), Streamer::ConnectionFailed);
    }
    QCOMPARE(established.count(), 0);
    // Gives the server's event loop time to report a client, since the checks below are for things
    // that must not have happened.
    QTest::qWait(200);
    QVERIFY(!server.isClientConnected());
    QCOMPARE(connected.count(), 0);
    QVERIFY(!log.contains(QStringLiteral("Client connected, waiting for hello")));
}

void RavixLinkTest::secondContributorWaitsForTheFirst_data()
{
    QTest::addColumn<bool>("destroyFirst");
    QTest::newRow("first stops") << false;
    QTest::newRow("first destroyed without stop") << true;
}

// The second streamer gets through the SRT handshake while the first is being served, but its
// hello stays unanswered until the first one is gone.
void RavixLinkTest::secondContributorWaitsForTheFirst()
{
    QFETCH(bool, destroyFirst);
    LogCapture log;
    const int port = LinkTest::freeUdpPort();
    // Before the server, whose destructor still reports the client it ends.
    QList<QString> events;
    RavixSourceServer server;
    QVERIFY(server.start(port, kPassword));
    // The hand-over is timed from the first contributor's end to the server's acceptance of the
    // second one's hello.
    QElapsedTimer handOver;
    // Stays -1 until a client is accepted after the clock was started, so a hand-over that never
    // came fails the check below.
    qint64 handOverMs = -1;
    connect(&server, &RavixSourceServer::clientConnectedSignal, this, [&] {
        events.append("connected");
        // The timer is invalid until start is called, which leaves the first contributor's own
        // connect out of the measurement.
        if (handOver.isValid()) {
            handOverMs = handOver.elapsed();
        }
    });
    connect(&server, &RavixSourceServer::clientDisconnectedSignal, this, [&events] { events.append("disconnected"); });

    auto first = makeStreamer(port, kPassword);
    QSignalSpy firstAccepted(first.get(), &RavixSrtStreamer::helloAcceptedSignal);
    first->startStream();
    QTRY_COMPARE_WITH_TIMEOUT(firstAccepted.count(), 1, 5000);

    auto second = makeStreamer(port, kPassword);
    QSignalSpy secondEstablished(second.get(), &Streamer::streamEstablishedSignal);
    QSignalSpy secondAccepted(second.get(), &RavixSrtStreamer::helloAcceptedSignal);
    second->startStream();
    QTRY_COMPARE_WITH_TIMEOUT(secondEstablished.count(), 1, 5000);
    // An absence can only be shown by waiting: the second one's hello has been sent by now and
    // must still be unanswered.
    QTest::qWait(1500);
    QCOMPARE(secondAccepted.count(), 0);
    QCOMPARE(second->getState(), Streamer::Connected);

    handOver.start();
    // Either the owner ends the stream properly or the object just goes away; the server has to
    // notice both equally fast.
    if (destroyFirst) {
        first.reset();
    } else {
        first->stopStream();
    }
    // Waits a second longer than the limit, so a hand-over that is a little late fails on the next
    // line with its measured time instead of a bare time-out.
    QTRY_COMPARE_WITH_TIMEOUT(secondAccepted.count(), 1, kHandOverLimitMs + 1000);
    QVERIFY2(handOverMs >= 0 && handOverMs <= kHandOverLimitMs, qPrintable(QString::number(handOverMs)));
    // The order counts: the first client's end is reported before the second one's start, so a
    // listener to these signals never sees two clients at once.
    QCOMPARE(events, (QList<QString>{"connected", "disconnected", "connected"}));
    QCOMPARE(second->getState(), Streamer::Streaming);
    second->stopStream();
}

void RavixLinkTest::restartWhileRunningEndsTheClient()
{
    LogCapture log;
    const int port = LinkTest::freeUdpPort();
    const int otherPort = LinkTest::freeUdpPort();
    RavixSourceServer server;
    QVERIFY(server.start(port, kPassword));
    QSignalSpy disconnected(&server, &RavixSourceServer::clientDisconnectedSignal);
    auto streamer = makeStreamer(port, kPassword);
    QSignalSpy accepted(streamer.get(), &RavixSrtStreamer::helloAcceptedSignal);
    streamer->startStream();
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, kConnectWaitMs);

    // Starting again without a stop has to end the old session first. The checks follow without a
    // wait, so the disconnect signal must be sent before start returns.
    QVERIFY(server.start(otherPort, kPassword));
    QCOMPARE(disconnected.count(), 1);
    QVERIFY(!server.isClientConnected());
    QCOMPARE(server.boundPort(), otherPort);
    QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("Stopped")));
    // The streamer still points at the old port and would go on trying to reconnect to it.
    streamer->stopStream();
}

void RavixLinkTest::reconnectsAfterServerRestart()
{
    LogCapture log;
    const int port = LinkTest::freeUdpPort();
    auto server = std::make_unique<RavixSourceServer>();
    QVERIFY(server->start(port, kPassword));
    auto streamer = makeStreamer(port, kPassword);
    QSignalSpy established(streamer.get(), &Streamer::streamEstablishedSignal);
    QSignalSpy accepted(streamer.get(), &RavixSrtStreamer::helloAcceptedSignal);
    QSignalSpy lost(streamer.get(), &Streamer::connectionLostSignal);
    streamer->startStream();
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, kConnectWaitMs);

    server->stop();
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 5000);
    // The signal carries the state the streamer goes to: Connecting means that it will try again
    // by itself.
    QCOMPARE(lost.at(0).at(0).value<Streamer::State>(), Streamer::Connecting);
    QVERIFY(log.hasMessage(QtInfoMsg, QStringLiteral("Connection lost, reconnecting in 1000 ms")));
    // Keeps the server down until an attempt has failed, so the test covers a retry after a retry.
    // That takes roughly the one-second delay plus the one-second connect time-out.
    QTRY_VERIFY_WITH_TIMEOUT(
        log.hasMessage(QtInfoMsg, QStringLiteral("[Night Show] SRT connect failed, retrying in 1000 ms")), 8000);
    QCOMPARE(streamer->getState(), Streamer::Connecting);

    QVERIFY(server->start(port, kPassword));
    QCOMPARE(server->boundPort(), port);
    // The second signal makes the handler from makeStreamer send the hello again, which is why a
    // second acceptance follows without the test's help.
    QTRY_COMPARE_WITH_TIMEOUT(established.count(), 2, 8000);
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 2, 3000);
    QCOMPARE(streamer->getState(), Streamer::Streaming);
    // The failed attempts in between belong to the same loss and must not report it again.
    QCOMPARE(lost.count(), 1);
    streamer->stopStream();
}

void RavixLinkTest::lossWithReconnectNeverEndsDisconnected()
{
    LogCapture log;
    const int port = LinkTest::freeUdpPort();
    RavixSourceServer server;
    QVERIFY(server.start(port, kPassword));
    auto streamer = makeStreamer(port, kPassword);
    // Overrides the Normal mode from makeStreamer, before the stream starts.
    streamer->setReconnectMode(Streamer::Never);
    QSignalSpy accepted(streamer.get(), &RavixSrtStreamer::helloAcceptedSignal);
    QSignalSpy lost(streamer.get(), &Streamer::connectionLostSignal);
    streamer->startStream();
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, kConnectWaitMs);

    server.stop();
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 5000);
    QCOMPARE(lost.at(0).at(0).value<Streamer::State>(), Streamer::Disconnected);
    QCOMPARE(streamer->getState(), Streamer::Disconnected);
    QVERIFY(log.hasMessage(QtInfoMsg, QStringLiteral("Connection lost, reconnect disabled")));
    // Outlasts the one-second reconnect delay, so an attempt made in spite of the mode could still
    // report a second loss.
    QTest::qWait(1500);
    QCOMPARE(lost.count(), 1);
}

void RavixLinkTest::longSongTitlesArriveShortened_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("isShortened");
    // The quotation marks need escaping in JSON and the last letter takes two bytes in UTF-8; both
    // must come back unchanged.
    QTest::newRow("short, unchanged") << QStringLiteral("Artist - Title \"live\" \u00e9") << false;
    // One byte each, so the length in characters alone takes this title over the cap.
    QTest::newRow("100,000 characters") << QString(100000, QLatin1Char('T')) << true;
    // Six bytes of JSON each: 96 KiB of escapes.
    QTest::newRow("16 Ki control characters") << QString(16384, QChar(0x01)) << true;
    // Four bytes each; the cut must not split a pair.
    QString pairs;
    for (int i = 0; i < 20000; ++i) {
        pairs += QString::fromUcs4(U"\U0001F3B5");
    }
    // The leading x puts the first half of each pair at an odd index, so a cut after an even
    // number of UTF-16 units would split one. The title has 1 + 20000 x 4 = 80,001 bytes in UTF-8.
    QTest::newRow("surrogate pairs") << (QStringLiteral("x") + pairs) << true;
}

// The server drops a client that sends a frame beyond its JSON cap; the streamer sent titles of
// any length, so the station reconnected every few seconds and the title never arrived.
void RavixLinkTest::longSongTitlesArriveShortened()
{
    QFETCH(QString, title);
    QFETCH(bool, isShortened);
    LogCapture log;
    const int port = LinkTest::freeUdpPort();
    RavixSourceServer server;
    QSignalSpy songs(&server, &RavixSourceServer::songChangedSignal);
    QSignalSpy disconnected(&server, &RavixSourceServer::clientDisconnectedSignal);
    QVERIFY(server.start(port, kPassword));
    auto streamer = makeStreamer(port, kPassword);
    QSignalSpy accepted(streamer.get(), &RavixSrtStreamer::helloAcceptedSignal);
    QSignalSpy lost(streamer.get(), &Streamer::connectionLostSignal);
    streamer->startStream();
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, kConnectWaitMs);

    streamer->sendMetadata(title);
    QTRY_COMPARE_WITH_TIMEOUT(songs.count(), 1, 3000);
    const QString received = songs.at(0).at(0).toString();
    if (!isShortened) {
        QCOMPARE(received, title);
    } else {
        // Shortening may only drop the end: what arrives has to be a true prefix, with nothing
        // added or replaced, and may not end in half a pair.
        QVERIFY(received.size() < title.size());
        QVERIFY(title.startsWith(received));
        QVERIFY(!received.back().isHighSurrogate());
        // Cut at the cap, not far below it: one more character would not fit.
        const qsizetype payloadBytes = RavixSrtFrame::encodeSongFrame(received).size() - RavixSrtFrame::kHeaderBytes;
        // Encodes the received title again to learn its size on the wire, without the header
        // because the cap is for the body. Of 65,536 bytes at most seven may be unused: the widest
        // character in these rows takes six, so a correct cut leaves five at most.
        QVERIFY2(payloadBytes <= qsizetype(RavixSrtFrame::kMaxJsonPayloadBytes) && payloadBytes > 65536 - 8,
                 qPrintable(QString::number(payloadBytes)));
    }
    // Leaves the server time to drop the client and the streamer time to notice, so a title that
    // arrives but costs the connection fails too.
    QTest::qWait(500);
    QCOMPARE(disconnected.count(), 0);
    QCOMPARE(lost.count(), 0);
    QCOMPARE(streamer->getState(), Streamer::Streaming);
    QVERIFY(!log.contains(QtWarningMsg, QStringLiteral("Client sent an oversized frame")));
    streamer->stopStream();
}

RAVIX_TEST_GUILESS_MAIN(RavixLinkTest)
#include "RavixLinkTest.moc"
