/*
 * Puts a station on air against real and fake servers, disturbs the other side, and watches
 * through signal spies how the station returns or reports. The tests configure a client with
 * makeIcecast(), attach the spies before startStream(), feed it audio where needed, and then use
 * process signals, an admin request or a misbehaving peer. Waits have to keep the Qt event loop
 * running, because the client and the feeder depend on it. A signal may therefore arrive during an
 * unrelated wait, so some spies are checked before waiting on them.
 */
#include <csignal>
#include <memory>

#include <sys/types.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "AudioFeeder.h"
#include "ProbedClients.h"
#include "RavixTest.h"
#include "StreamService.h"

namespace {

const QString kHost = QStringLiteral("127.0.0.1");
// In seconds, unlike the constants around it; the waits below convert it, so 0.5 * 1000 * 4 gives
// 2000 ms, or four retry delays.
const float kReconnectDelaySeconds = 0.5f;
const int kConnectTimeoutMs = 2000;
const int kEstablishTimeoutMs = 10000;
const int kLossTimeoutMs = 10000;
const int kDownTimeMs = 3000;
// A station is back within about a second of its server; the bound leaves a loaded machine room.
const int kBackTimeoutMs = 10000;
// At 128 kbit/s, which is 16000 bytes a second, this makes 320000 bytes that the stopped server
// doesn't read.
const int kPausedMs = 20000;
// icecast2's source-timeout in the test configuration.
const int kSourceTimeoutMs = 10000;
// Far below the connect time-out a call waiting on the socket would take.
const qint64 kMaxCallMs = 200;


} // namespace

// The Icecast client against an icecast2 of the test's own that restarts, crashes, cuts the
// source, refuses the login or has the mount taken: the station is back on air without help.
class SourceClientFailureTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lostServerIsRetriedUntilBack_data();
    void lostServerIsRetriedUntilBack();
    void wrongPasswordIsReportedOnce();
    void busyMountIsRetriedSilently_data();
    void busyMountIsRetriedSilently();
    void pausedServerNeverBlocksTheStation();
    void silentServerTimesOutInModeNormal();
    void peerFailureEndsOnIcecast_data();
    void peerFailureEndsOnIcecast();

private:
    std::unique_ptr<ProbedIcecast> makeIcecast(const QString& mount, const QString& password) const;
    QString sourcePassword() const { return m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD")); }
    int port() const { return m_icecast.intValue(QStringLiteral("ICECAST_PORT")); }
    QByteArray fetch(const QString& path, int seconds, bool asAdmin = false) const;
    bool isMountListed(const QString& mount) const;

    // Started once and used by test after test; lostServerIsRetriedUntilBack() stops and restarts
    // it, and pausedServerNeverBlocksTheStation() halts it and lets it go on.
    RavixTest::StreamService m_icecast;
    QByteArray m_mp3;
};

void SourceClientFailureTest::initTestCase()
{
    QVERIFY2(m_icecast.startIcecast(), qPrintable(m_icecast.errorText()));
    QFile tone(qEnvironmentVariable("RAVIX_STREAM_TONE"));
    QVERIFY2(tone.open(QIODevice::ReadOnly), qPrintable(tone.fileName()));
    m_mp3 = tone.readAll();
}

// Returns a configured client that isn't started yet, so a test can still change port, password or
// mode and attach its spies. Mode Normal, as the tests below pin it, retries a lost connection, a
// taken mount and a garbage answer, but neither a wrong password nor a login without an answer.
std::unique_ptr<ProbedIcecast> SourceClientFailureTest::makeIcecast(const QString& mount, const QString& password) const
{
    auto client = std::make_unique<ProbedIcecast>(false);
    client->setStationName(QStringLiteral("failure"));
    client->setAddress(kHost);
    client->setPort(port());
    client->setUser(QStringLiteral("source"));
    client->setPassword(password);
    client->setMountpoint(mount);
    client->setCodec(0);
    client->setBitRate(128);
    client->setChannelCount(2);
    client->setSampleRate(48000);
    client->setReconnectDelay(kReconnectDelaySeconds);
    client->setConnectTimeout(kConnectTimeoutMs);
    client->setReconnectMode(Streamer::Normal);
    return client;
}

// Fetches with curl in a process of its own and returns what arrived, or an empty array when
// nothing did. A live mount has no end, so --max-time is what finishes a listening request:
// fetch(mount, 2) returns the audio received within two seconds.
QByteArray SourceClientFailureTest::fetch(const QString& path, int seconds, bool asAdmin) const
{
    QStringList arguments{QStringLiteral("-s"), QStringLiteral("--max-time"), QString::number(seconds)};
    if (asAdmin) {
        arguments << QStringLiteral("-u")
                  << m_icecast.value(QStringLiteral("ICECAST_ADMIN_USER")) + QLatin1Char(':')
                         + m_icecast.value(QStringLiteral("ICECAST_ADMIN_PASSWORD"));
    }
    arguments << QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    // Runs while the caller's event loop waits, so the station keeps being fed.
    QElapsedTimer clock;
    clock.start();
    // The limit lies five seconds above curl's own, 7000 ms for a 2 s fetch, and matters only if
    // curl itself hangs. A curl that can't be started is NotRunning and ends the loop.
    while (curl.state() != QProcess::NotRunning && clock.elapsed() < (seconds + 5) * 1000) {
        QTest::qWait(50);
    }
    return curl.readAllStandardOutput();
}

// Wants both a source entry in the parsed status and the mount in its raw text. The closing quote
// is part of the search, so /live doesn't match a listed /live2.
bool SourceClientFailureTest::isMountListed(const QString& mount) const
{
    const QByteArray status = fetch(QStringLiteral("/status-json.xsl"), 2);
    const QJsonValue source = QJsonDocument::fromJson(status).object().value(QStringLiteral("icestats")).toObject().value(
        QStringLiteral("source"));
    return !source.isUndefined() && status.contains(QStringLiteral("%1\"").arg(mount).toUtf8());
}

void SourceClientFailureTest::lostServerIsRetriedUntilBack_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("mount");
    QTest::newRow("clean stop and restart") << int(SIGTERM) << QStringLiteral("/live");
    QTest::newRow("killed server") << int(SIGKILL) << QStringLiteral("/live");
    // 0: icecast2's admin request cuts the source, the server stays.
    QTest::newRow("the server cuts the source") << 0 << QStringLiteral("/live");
}

// Streams, breaks the connection by a signal to the server or by an admin request, and expects the
// station to come back without a second startStream().
void SourceClientFailureTest::lostServerIsRetriedUntilBack()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, mount);

    auto station = makeIcecast(mount, sourcePassword());
    QSignalSpy established(station.get(), &Streamer::streamEstablishedSignal);
    QSignalSpy lost(station.get(), &Streamer::connectionLostSignal);
    QSignalSpy responseErrors(station.get(), &Streamer::serverResponseErrorSignal);
    QSignalSpy timeouts(station.get(), &Streamer::connectionTimeoutSignal);
    StreamTest::AudioFeeder feeder(station.get(), m_mp3);
    station->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    QTest::qWait(500);
    // Forgets the first login; a count of 1 further down then means exactly one return.
    established.clear();

    if (signalNumber != 0) {
        QCOMPARE(::kill(pid_t(m_icecast.pid()), signalNumber), 0);
        QVERIFY(lost.wait(kLossTimeoutMs));
        QTest::qWait(kDownTimeMs);
        QVERIFY(station->getState() != Streamer::Streaming);
        QVERIFY2(m_icecast.restartIcecast(), qPrintable(m_icecast.errorText()));
    } else {
        const QByteArray reply =
            fetch(QStringLiteral("/admin/killsource?mount=") + mount, 5, true);
        QVERIFY2(reply.contains("Source Removed"), reply.constData());
        // The event loop runs inside fetch(), so the loss may have been signalled already; waiting
        // for another one would then run into the time-out.
        if (lost.isEmpty()) {
            QVERIFY(lost.wait(kLossTimeoutMs));
        }
    }
    QElapsedTimer back;
    back.start();
    // The same holds here: the station may be back before this line, and wait() sees new signals
    // alone.
    QVERIFY(established.count() > 0 || established.wait(kBackTimeoutMs));
    qInfo("streaming again %lld ms after the server was back", back.elapsed());
    QCOMPARE(station->getState(), Streamer::Streaming);
    QCOMPARE(established.count(), 1);

    // A lost connection and every refused attempt while the server is down: Connecting.
    QVERIFY(!lost.isEmpty());
    if (signalNumber == 0) {
        QCOMPARE(lost.count(), 1);
    }
    for (const QList<QVariant>& arguments : qAsConst(lost)) {
        QCOMPARE(arguments.at(0).value<Streamer::State>(), Streamer::Connecting);
    }
    QCOMPARE(responseErrors.count(), 0);
    QCOMPARE(timeouts.count(), 0);

    // icecast2 lists the mount again and a listener hears audio.
    QTest::qWait(500);
    QVERIFY(isMountListed(mount));
    // Two seconds at 128 kbit/s are about 32000 bytes, so 1000 is a low bar that asks just for
    // audio to flow.
    QVERIFY(fetch(mount, 2).size() > 1000);
    station->stopStream();
}

// A 401 is reported with reason, code and status line, and then the client rests in
// ConnectionFailed until it is stopped and started again.
void SourceClientFailureTest::wrongPasswordIsReportedOnce()
{
    auto station = makeIcecast(QStringLiteral("/wrong"), sourcePassword() + QStringLiteral("x"));
    QSignalSpy responseErrors(station.get(), &Streamer::serverResponseErrorSignal);
    QSignalSpy established(station.get(), &Streamer::streamEstablishedSignal);
    QSignalSpy lost(station.get(), &Streamer::connectionLostSignal);
    station->startStream();
    QVERIFY(responseErrors.wait(kEstablishTimeoutMs));
    // Taken out of the spy, so the count of 0 after the wait proves that no second report came.
    const QList<QVariant> arguments = responseErrors.takeFirst();
    QCOMPARE(arguments.at(0).value<Streamer::FailedReason>(), Streamer::WrongPassword);
    QCOMPARE(arguments.at(1).toString(), QStringLiteral("401"));
    QVERIFY(arguments.at(2).toString().startsWith(QStringLiteral("HTTP/1.0 401")));
    QVERIFY2(station->getLastErrorMessage().endsWith(QStringLiteral("Server responded with: 401")),
             qPrintable(station->getLastErrorMessage()));
    QCOMPARE(station->getState(), Streamer::ConnectionFailed);

    // Not retried in mode Normal.
    QTest::qWait(int(kReconnectDelaySeconds * 1000) * 4);
    QVERIFY(!station->isRetryPending());
    QCOMPARE(responseErrors.count(), 0);
    QCOMPARE(lost.count(), 0);
    QCOMPARE(established.count(), 0);

    // The next start with the right password streams.
    station->stopStream();
    station->setPassword(sourcePassword());
    station->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    station->stopStream();
}

void SourceClientFailureTest::busyMountIsRetriedSilently_data()
{
    QTest::addColumn<bool>("isHalfOpen");
    QTest::newRow("the other source ends") << false;
    // icecast2 holds the mount of a paused source until its source time-out (10 s).
    QTest::newRow("the other source hangs half-open") << true;
}

// The mount is taken by ffmpeg first, so the station's logins are refused until the other source
// is gone. Success has to come without a restart of the station, and the refusals must not reach
// the owner as signals.
void SourceClientFailureTest::busyMountIsRetriedSilently()
{
    QFETCH(bool, isHalfOpen);
    // A mount per row, so a source left over from one row can't disturb the other.
    const QString mount = isHalfOpen ? QStringLiteral("/half-open") : QStringLiteral("/busy");
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The option -re sends at playing speed and -stream_loop -1 repeats the file without end, so
    // ffmpeg holds the mount until it is stopped from here.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-re"),
                  QStringLiteral("-stream_loop"), QStringLiteral("-1"), QStringLiteral("-i"),
                  qEnvironmentVariable("RAVIX_STREAM_TONE"), QStringLiteral("-c"), QStringLiteral("copy"),
                  QStringLiteral("-f"), QStringLiteral("mp3"),
                  QStringLiteral("icecast://source:%1@127.0.0.1:%2%3").arg(sourcePassword()).arg(port()).arg(mount)});
    QVERIFY(ffmpeg.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    // Logging in takes ffmpeg some time. Starting the station earlier could let it win the mount
    // and turn the test around.
    while (!isMountListed(mount) && clock.elapsed() < kEstablishTimeoutMs) {
        QTest::qWait(200);
    }
    QVERIFY2(isMountListed(mount), "ffmpeg does not hold the mount");

    auto station = makeIcecast(mount, sourcePassword());
    QSignalSpy responseErrors(station.get(), &Streamer::serverResponseErrorSignal);
    QSignalSpy established(station.get(), &Streamer::streamEstablishedSignal);
    QSignalSpy lost(station.get(), &Streamer::connectionLostSignal);
    QSignalSpy timeouts(station.get(), &Streamer::connectionTimeoutSignal);
    StreamTest::AudioFeeder feeder(station.get(), m_mp3);
    station->startStream();
    // Several attempts meet the taken mount: 403, reason 1, nothing for the owner.
    QTest::qWait(3000);
    QVERIFY(established.isEmpty());
    QCOMPARE(station->failedReason(), Streamer::MountpointInUse);
    QVERIFY(station->getState() != Streamer::Streaming);
    QCOMPARE(responseErrors.count(), 0);
    QCOMPARE(lost.count(), 0);
    QCOMPARE(timeouts.count(), 0);

    QElapsedTimer back;
    if (isHalfOpen) {
        // A stopped process keeps its TCP connection open but sends nothing, so icecast2 frees the
        // mount only after its source time-out. The wait therefore covers 10000 + 10000 ms.
        QCOMPARE(::kill(pid_t(ffmpeg.processId()), SIGSTOP), 0);
        back.start();
        QVERIFY(established.wait(kSourceTimeoutMs + kBackTimeoutMs));
        QCOMPARE(::kill(pid_t(ffmpeg.processId()), SIGCONT), 0);
        ffmpeg.kill();
    } else {
        ffmpeg.kill();
        back.start();
        QVERIFY(established.wait(kBackTimeoutMs));
    }
    QTRY_COMPARE_WITH_TIMEOUT(ffmpeg.state(), QProcess::NotRunning, 5000);
    qInfo("streaming %lld ms after the other source ended or paused", back.elapsed());
    // The reason of the last refusal is still there after the success; the new login doesn't reset
    // it.
    QCOMPARE(station->failedReason(), Streamer::MountpointInUse);
    QCOMPARE(responseErrors.count(), 0);
    QCOMPARE(lost.count(), 0);
    station->stopStream();
}

// Halts icecast2 for 20 s while audio keeps coming at real pace. No sendData() call may take more
// than 200 ms, and the stream has to survive on the same connection, without a loss or a new
// login.
void SourceClientFailureTest::pausedServerNeverBlocksTheStation()
{
    const QString mount = QStringLiteral("/paused");
    auto station = makeIcecast(mount, sourcePassword());
    QSignalSpy established(station.get(), &Streamer::streamEstablishedSignal);
    QSignalSpy lost(station.get(), &Streamer::connectionLostSignal);
    QSignalSpy timeouts(station.get(), &Streamer::connectionTimeoutSignal);
    station->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    established.clear();

    // Real pace, measured per call; the kernel's buffers take 20 s of 128 kbit/s.
    int offset = 0;
    qint64 longestCallMs = 0;
    bool leftStreaming = false;
    QTimer feeder;
    // Takes the place of AudioFeeder here to time each sendData() call. The lambda works on locals
    // by reference; the timer is declared after them and so is destroyed first.
    connect(&feeder, &QTimer::timeout, this, [&] {
        if (offset + StreamTest::AudioFeeder::kPieceBytes > m_mp3.size()) {
            offset = 0;
        }
        if (station->getState() != Streamer::Streaming) {
            // Stays set once set, so a short drop followed by a quick return is noticed too.
            leftStreaming = true;
            return;
        }
        QElapsedTimer call;
        call.start();
        station->sendData(m_mp3.mid(offset, StreamTest::AudioFeeder::kPieceBytes));
        longestCallMs = qMax(longestCallMs, call.elapsed());
        offset += StreamTest::AudioFeeder::kPieceBytes;
    });
    feeder.start(StreamTest::AudioFeeder::kPieceIntervalMs);
    QTest::qWait(1000);

    const pid_t icecastPid = pid_t(m_icecast.pid());
    // The kernel keeps the connection of the stopped process and goes on taking data into its
    // buffers until they are full.
    QCOMPARE(::kill(icecastPid, SIGSTOP), 0);
    QTest::qWait(kPausedMs);
    // Sent before the checks, so a failed one doesn't leave the shared server halted for the tests
    // after it.
    QCOMPARE(::kill(icecastPid, SIGCONT), 0);
    QVERIFY(!leftStreaming);
    QCOMPARE(station->getState(), Streamer::Streaming);
    QVERIFY2(longestCallMs <= kMaxCallMs, qPrintable(QStringLiteral("a sendData call took %1 ms").arg(longestCallMs)));

    // The same connection carries audio again.
    QVERIFY(fetch(mount, 3).size() > 1000);
    QVERIFY(!leftStreaming);
    QCOMPARE(established.count(), 0);
    QCOMPARE(lost.count(), 0);
    QCOMPARE(timeouts.count(), 0);
    feeder.stop();
    station->stopStream();
}

// The peer takes the connection and gives no answer. In mode Normal the time-out is reported once
// and ends the attempts: after four reconnect delays the peer still counts one connection.
void SourceClientFailureTest::silentServerTimesOutInModeNormal()
{
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(QStringLiteral("silent")), qPrintable(peer.errorText()));
    auto station = makeIcecast(QStringLiteral("/live"), sourcePassword());
    station->setPort(peer.intValue(QStringLiteral("PEER_PORT")));
    QSignalSpy timeouts(station.get(), &Streamer::connectionTimeoutSignal);
    QElapsedTimer clock;
    clock.start();
    station->startStream();
    QVERIFY(timeouts.wait(kConnectTimeoutMs * 5));
    // Qt's coarse timers may fire 5 % early, which is 100 ms of 2000, so 1900 ms are enough.
    QVERIFY2(clock.elapsed() >= kConnectTimeoutMs - 100, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(station->getState() != Streamer::Streaming);
    QTest::qWait(int(kReconnectDelaySeconds * 1000) * 4);
    QCOMPARE(peer.peerConnectionCount(), 1);
    QCOMPARE(timeouts.count(), 1);
}

// The silent peer is run in mode Always, because mode Normal gives up there, as
// silentServerTimesOutInModeNormal() shows.
void SourceClientFailureTest::peerFailureEndsOnIcecast_data()
{
    QTest::addColumn<QString>("peerMode");
    QTest::addColumn<int>("reconnectMode");
    QTest::newRow("no answer to the login, mode Always") << QStringLiteral("silent") << int(Streamer::Always);
    QTest::newRow("garbage answer") << QStringLiteral("garbage") << int(Streamer::Normal);
    QTest::newRow("close while streaming") << QStringLiteral("answer-close") << int(Streamer::Normal);
}

// The peer misbehaves; once it is gone and an icecast2 listens on its port, the station streams.
void SourceClientFailureTest::peerFailureEndsOnIcecast()
{
    QFETCH(QString, peerMode);
    QFETCH(int, reconnectMode);

    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(peerMode), qPrintable(peer.errorText()));
    // Kept because the peer is stopped before icecast2 takes over the same port.
    const int peerPort = peer.intValue(QStringLiteral("PEER_PORT"));
    auto station = makeIcecast(QStringLiteral("/live"), sourcePassword());
    station->setPort(peerPort);
    station->setReconnectMode(reconnectMode);
    QSignalSpy established(station.get(), &Streamer::streamEstablishedSignal);
    QSignalSpy lost(station.get(), &Streamer::connectionLostSignal);
    QSignalSpy timeouts(station.get(), &Streamer::connectionTimeoutSignal);
    StreamTest::AudioFeeder feeder(station.get(), m_mp3);
    station->startStream();

    if (peerMode == QLatin1String("answer-close")) {
        QVERIFY(established.wait(kEstablishTimeoutMs));
        QVERIFY(lost.wait(kLossTimeoutMs));
        QCOMPARE(lost.first().at(0).value<Streamer::State>(), Streamer::Connecting);
        established.clear();
    } else {
        const int expectedCode = peerMode == QLatin1String("silent") ? int(Streamer::ConnectTimedOut)
                                                                      : int(Streamer::IllegalResponse);
        // Polled instead of awaited by signal: in these cases the client retries by itself and the
        // time-out spy has to stay empty.
        QTRY_COMPARE_WITH_TIMEOUT(station->getLastErrorCode(), expectedCode, kEstablishTimeoutMs * 2);
        if (peerMode == QLatin1String("garbage")) {
            QVERIFY(station->getLastErrorMessage().contains(QStringLiteral("Received illegal server response:\n(")));
        }
        // Retried: the peer sees another connection.
        QTRY_VERIFY_WITH_TIMEOUT(peer.peerConnectionCount() >= 2, kEstablishTimeoutMs * 2);
        QCOMPARE(timeouts.count(), 0);
    }
    QVERIFY(station->getState() != Streamer::Streaming);

    // Has to come first: icecast2 can't listen on the port while the peer holds it.
    QVERIFY2(peer.stop(), qPrintable(peer.errorText()));
    RavixTest::StreamService takeover;
    QVERIFY2(takeover.startIcecast(peerPort), qPrintable(takeover.errorText()));
    // The station logs in with the shared test password; this icecast2 has its own.
    station->setPassword(takeover.value(QStringLiteral("ICECAST_SOURCE_PASSWORD")));
    // The station was not restarted, so success needs one of its own retries to log in with the
    // new password.
    QVERIFY(established.count() > 0 || established.wait(kBackTimeoutMs * 2));
    QCOMPARE(station->getState(), Streamer::Streaming);
    for (const QList<QVariant>& arguments : qAsConst(lost)) {
        QCOMPARE(arguments.at(0).value<Streamer::State>(), Streamer::Connecting);
    }
    station->stopStream();
}

RAVIX_TEST_GUILESS_MAIN(SourceClientFailureTest)
#include "SourceClientFailureTest.moc"
