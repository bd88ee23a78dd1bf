/*
 * Runs RavixSrtStreamer against listeners on the loopback address and checks the frames it sends,
 * the signals it emits, the state it ends in and the messages it logs. init() builds a new
 * streamer on a free UDP port before a test, and streamToPeer() brings it to the point where a
 * RawPeer has read the hello and, if asked, answered it. Name lookups pass through the
 * getaddrinfo() defined here, which delays or doubles the answer for special host names. A test
 * steers the delay through the state in HeldLookups: hold() has to come before startStream(), and
 * release() lets the waiting lookup go on.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include <dlfcn.h>
#include <netdb.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "LinkTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "link/RavixSrtStreamer.h"

using LinkTest::RawPeer;
using RavixTest::LogCapture;
using namespace RavixSrtFrame;

namespace {

const QString kPassword = QStringLiteral("pw");
// Five header bytes, then the JSON: type 4 and a big-endian length of 0x4d = 77, which is the
// exact length of the text. The values are those init() passes to sendHello(), so changing one
// there means changing the text here, and the length with it.
const QByteArray kHelloBytes =
    QByteArray::fromHex("040000004d")
    + QByteArray(R"({"bitrate":128,"channels":2,"codec":"mp3","password":"pw","samplerate":48000})");

// Names ending in ".held.test" answer as a name server that is slow or gone: their lookup waits
// until the test lets it go (10 s at most), then finds the loopback address.
namespace HeldLookups {

// Caps the wait, so a test that returns early between hold() and release() cannot leave a lookup
// thread blocked for good.
constexpr auto kLongestHold = std::chrono::seconds(10);
// Guards isReleased. The two counters are atomic because the tests read them without taking the
// lock.
std::mutex mutex;
std::condition_variable releasedCondition;
// Starts out true, so a held name is answered straight away unless a test has called hold() first.
bool isReleased = true;
// Lookups that have reached the wait; answeredCount follows once they have their address. A test
// can so tell "being asked" (1 and 0) from "answered" (1 and 1).
std::atomic<int> heldCount{0};
std::atomic<int> answeredCount{0};

// Closes the gate for later lookups and sets both counters to zero, so that a test counts its own
// lookups and not those of an earlier one.
void hold()
{
    const std::lock_guard<std::mutex> lock(mutex);
    isReleased = false;
    heldCount = 0;
    answeredCount = 0;
}

void release()
{
    {
        // The flag changes under the mutex; otherwise a lookup that has just found it false, but
        // is not yet asleep, could miss the notification and wait out the full time.
        const std::lock_guard<std::mutex> lock(mutex);
        isReleased = true;
    }
    // Notified after the lock is gone, so that a woken lookup does not run straight into a mutex
    // still held here.
    releasedCondition.notify_all();
}

} // namespace HeldLookups

} // namespace

// In front of the C library's for the whole test, Qt's lookups included. Names ending in
// ".two.test" stand for two addresses: 127.0.0.2, where no server listens, before 127.0.0.1.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    using LookUp = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    // RTLD_NEXT finds the next definition after this one in the search order; a plain call to
    // getaddrinfo() would come back here and recurse. The static is set once, and its
    // initialisation is thread-safe, which matters because lookups may come from several threads.
    static const auto realLookUp = reinterpret_cast<LookUp>(dlsym(RTLD_NEXT, "getaddrinfo"));
    const char* const heldSuffix = ".held.test";
    const char* const twoSuffix = ".two.test";
    // A caller may pass a null node and ask for a service alone. It counts as length 0, matches
    // neither suffix and goes on to the real lookup.
    const size_t nodeLength = node != nullptr ? std::strlen(node) : 0;
    // The length is tested first, so the comparison cannot start before the name does, and at
    // least one character must precede the suffix. For "studio.two.test", 15 characters, the
    // comparison starts at 15 - 9 = 6, which is ".two.test".
    if (nodeLength > std::strlen(twoSuffix) && std::strcmp(node + nodeLength - std::strlen(twoSuffix), twoSuffix) == 0) {
        addrinfo* first = nullptr;
        const int outcome = realLookUp("127.0.0.2", service, hints, &first);
        if (outcome != 0) {
            return outcome;
        }
        // The C library frees a chain node by node, so two answers can be joined into one.
        addrinfo* last = first;
        // One address can give several nodes, for example one for each socket type when the hints
        // leave that open, so the second answer has to be hung on the last of them.
        while (last->ai_next != nullptr) {
            last = last->ai_next;
        }
        // Writing straight into ai_next makes both answers one list, which the caller frees with a
        // single freeaddrinfo().
        const int secondOutcome = realLookUp("127.0.0.1", service, hints, &last->ai_next);
        if (secondOutcome != 0) {
            // The caller gets an error and no list, so the first answer has to be freed here.
            freeaddrinfo(first);
            return secondOutcome;
        }
        *result = first;
        return 0;
    }
    if (nodeLength > std::strlen(heldSuffix)
        && std::strcmp(node + nodeLength - std::strlen(heldSuffix), heldSuffix) == 0) {
        std::unique_lock<std::mutex> lock(HeldLookups::mutex);
        // Counted before the wait, so a test can see that a lookup has arrived while it is still
        // being held.
        ++HeldLookups::heldCount;
        // The mutex is given up while waiting, which lets release() in. The predicate is checked
        // first, so nothing waits when the gate is open, and a spurious wake-up does not end the
        // hold. After the longest hold the lookup goes on all the same.
        HeldLookups::releasedCondition.wait_for(lock, HeldLookups::kLongestHold,
                                                [] { return HeldLookups::isReleased; });
        const int outcome = realLookUp("127.0.0.1", service, hints, result);
        // Counted after the real lookup, so as long as this is 0 no held lookup has returned to
        // its caller.
        ++HeldLookups::answeredCount;
        return outcome;
    }
    return realLookUp(node, service, hints, result);
}

// QtTest runs the private slots as tests, with init() and cleanup() around each one and around
// each row of a data-driven one. A slot whose name ends in _data supplies the rows for the test of
// the same name.
class RavixSrtStreamerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void helloIsTheFirstFrameOnTheWire();
    void sendsAudioFramesAndPingsEveryFiveSeconds();
    void roundTripNeedsTheMatchingPong();
    void unansweredPingsEndTheConnection_data();
    void unansweredPingsEndTheConnection();
    void answersOtherThanOkAreRejections_data();
    void answersOtherThanOkAreRejections();
    void repeatedOkAnswersAcceptTheHelloOnce();
    void errorFrameIsReportedAndTheCloseRunsTheLoss();
    void unansweredHelloIsLoggedWhileItWaits();
    void firstAttemptAgainstNothingFails();
    void connectTimeoutBoundsTheWait_data();
    void connectTimeoutBoundsTheWait();
    void unknownHostFailsTheFirstAttempt();
    void eachAddressOfTheNameIsTried();
    void slowNameLookupLeavesTheCallerFree();
    void stopDuringTheNameLookupStaysStopped();
    void stopWhileConnectingEndsTheChecks();
    void stopReturnsAtOnceWhileThePeerStopsReading();
    void serverThatStopsReadingEndsTheSendsInTime();
    void oversizedFramesFromTheServerEndTheConnection_data();
    void oversizedFramesFromTheServerEndTheConnection();
    void listenerWithoutPassphraseRefusesTheStreamer();
    void floodingServerNeverFreezesTheStreamer();

private:
    // Streamer against the raw listener, with the hello answered: Streaming on return.
    bool streamToPeer(RawPeer& peer, bool answerHello = true, bool smallWindow = false);

    std::unique_ptr<RavixSrtStreamer> m_streamer;
    // Shared by the streamer and whatever a test sets up to listen, so both sides meet without a
    // fixed port number.
    int m_port = 0;
};

void RavixSrtStreamerTest::init()
{
    // Nothing listens on this port until a test opens a listener there;
    // firstAttemptAgainstNothingFails() and stopWhileConnectingEndsTheChecks() depend on that.
    m_port = LinkTest::freeUdpPort();
    m_streamer = std::make_unique<RavixSrtStreamer>();
    m_streamer->setStationName(QStringLiteral("Night Show"));
    m_streamer->setAddress(QStringLiteral("127.0.0.1"));
    m_streamer->setPort(m_port);
    m_streamer->setPassword(kPassword);
    // Short, so that attempts which get no answer end quickly. Several waits below are measured
    // against these 1000 ms and the reconnect delay of the same length, which the log messages
    // show as "1000 ms".
    m_streamer->setConnectTimeout(1000);
    m_streamer->setReconnectDelay(1.0f);
    m_streamer->setReconnectMode(Streamer::Normal);
    // The hello is sent from here whenever a stream is established, so again after a reconnect.
    // The lambda takes the raw pointer, and the streamer is also the context object, so the
    // connection ends with it.
    connect(m_streamer.get(), &Streamer::streamEstablishedSignal, m_streamer.get(),
            [s = m_streamer.get()] { s->sendHello(QStringLiteral("mp3"), 128, 48000, 2, kPassword); });
}

void RavixSrtStreamerTest::cleanup()
{
    // QtTest calls this after a failed test too, so a streamer that is still connected or about to
    // reconnect does not live on into the next test. The test's own peer and spies are already
    // gone by then.
    m_streamer.reset();
}

// Returns false where the tests use QVERIFY, because that macro leaves a function with a bare
// return, which a bool function cannot do; callers wrap the call in QVERIFY instead. With
// answerHello false it returns once the hello has been read and leaves the answer to the test.
bool RavixSrtStreamerTest::streamToPeer(RawPeer& peer, bool answerHello, bool smallWindow)
{
    if (!peer.listen(m_port, LinkTest::passphraseFor(kPassword), smallWindow)) {
        return false;
    }
    // Created before the start, so the acceptance cannot slip past between the answer and the
    // wait.
    QSignalSpy accepted(m_streamer.get(), &RavixSrtStreamer::helloAcceptedSignal);
    if (m_streamer->startStream() != Streamer::NoError || !peer.waitAccepted()) {
        return false;
    }
    DecodedFrame hello;
    // Takes the hello off the connection, so a test that reads frames afterwards begins with what
    // follows it.
    if (!peer.nextFrame(hello) || hello.type != Hello) {
        return false;
    }
    if (!answerHello) {
        return true;
    }
    return peer.send(encodeHelloOkFrame()) && accepted.wait(3000) && m_streamer->getState() == Streamer::Streaming;
}

void RavixSrtStreamerTest::helloIsTheFirstFrameOnTheWire()
{
    QTemporaryDir folder;
    const QString capture = folder.filePath(QStringLiteral("capture.bin"));
    // Writes the received bytes to a file as they are, so the frame is checked without the decoder
    // that RawPeer's frames go through.
    LinkTest::LiveTransmit transmit;
    QVERIFY(transmit.startListener(m_port, LinkTest::passphraseFor(kPassword), capture));
    QSignalSpy established(m_streamer.get(), &Streamer::streamEstablishedSignal);
    // srt-live-transmit may need a moment before it listens; the streamer tries again.
    QVERIFY(LinkTest::waitFor(
        [&] {
            // Starts again only from a state in which the last attempt is over; while one is still
            // running, the check just waits.
            if (m_streamer->getState() == Streamer::ConnectionFailed || m_streamer->getState() == Streamer::Disconnected) {
                m_streamer->startStream();
            }
            return established.count() == 1;
        },
        8000));
    // Gives the hello time to reach the listener, and shows that an unanswered connection stays at
    // Connected instead of moving on to Streaming.
    QTest::qWait(1000);
    // It answers no hello.
    QCOMPARE(m_streamer->getState(), Streamer::Connected);
    m_streamer->stopStream();
    transmit.process().terminate();
    // The process has to be gone before the file is read, so that everything it received has been
    // written out.
    QVERIFY(transmit.process().waitForFinished(5000));
    const QByteArray written = RavixTest::readFile(capture);
    // Compares just the start of the capture, so later frames do not matter, but any byte sent
    // ahead of the hello fails the test.
    QCOMPARE(written.left(kHelloBytes.size()), kHelloBytes);
}

void RavixSrtStreamerTest::sendsAudioFramesAndPingsEveryFiveSeconds()
{
    RawPeer peer;
    QVERIFY(streamToPeer(peer));
    QElapsedTimer sinceStreaming;
    sinceStreaming.start();

    QByteArray sent;
    for (int i = 0; i < 50; ++i) {
        // Sizes run from 100 to 100 + 49 * 37 = 1913 bytes, and each piece is filled with its own
        // number, so a lost, repeated or swapped frame shows up when the joined bytes are
        // compared.
        const QByteArray piece(100 + i * 37, char(i));
        m_streamer->sendData(piece);
        sent += piece;
    }
    QByteArray audio;
    QList<qint64> pingArrivalsMs;
    QVERIFY(LinkTest::waitFor(
        [&] {
            DecodedFrame frame;
            // A time-out of 0 takes what has already arrived and returns, so each check empties
            // the queue and ping arrivals are noted soon after they happen.
            while (peer.nextFrame(frame, 0)) {
                if (frame.type == Audio) {
                    audio += frame.payload;
                } else if (frame.type == Ping) {
                    pingArrivalsMs.append(sinceStreaming.elapsed());
                }
            }
            return pingArrivalsMs.size() >= 2;
        },
        12000));
    QCOMPARE(audio, sent);
    // Measured from ping to ping, because the ping timer may have started before sinceStreaming
    // did. Two pings at about 5 and 10 s fit into the 12 s allowed above.
    const qint64 spacingMs = pingArrivalsMs[1] - pingArrivalsMs[0];
    QVERIFY2(spacingMs > 4700 && spacingMs < 5300, qPrintable(QString::number(spacingMs)));
}

void RavixSrtStreamerTest::roundTripNeedsTheMatchingPong()
{
    // With 200 ms between pings, a connection without pongs would be given up after about 4 * 200
    // = 800 ms, so the 1500 ms of answers below go well past that point.
    m_streamer->setPingIntervalForTests(200);
    RawPeer peer;
    QVERIFY(streamToPeer(peer));
    QSignalSpy rtts(m_streamer.get(), &RavixSrtStreamer::rttUpdatedSignal);
    QSignalSpy lost(m_streamer.get(), &Streamer::connectionLostSignal);

    // Pongs for another time: signs of life, but no round-trip time, for well over three pings.
    QElapsedTimer answering;
    answering.start();
    DecodedFrame frame;
    while (answering.elapsed() < 1500) {
        if (peer.nextFrameOfType(Ping, frame, 500)) {
            // The pong carries the ping's timestamp plus one, so it answers no ping that was just
            // read, yet it still reaches the streamer as a pong.
            QVERIFY(peer.send(encodePongFrame(readTimestamp(payloadObject(frame.payload)) + 1)));
        }
    }
    QCOMPARE(rtts.count(), 0);
    QCOMPARE(lost.count(), 0);
    QCOMPARE(m_streamer->getState(), Streamer::Streaming);

    // Takes a further ping and returns its timestamp unchanged; this is the first answer a round
    // trip can be worked out from.
    QVERIFY(peer.nextFrameOfType(Ping, frame, 1000));
    QVERIFY(peer.send(encodePongFrame(readTimestamp(payloadObject(frame.payload)))));
    QVERIFY(rtts.wait(2000));
    const int rtt = rtts.at(0).at(0).toInt();
    // The pong goes back as soon as the ping is read, so the time has to stay within one ping
    // interval.
    QVERIFY2(rtt >= 0 && rtt <= 200, qPrintable(QString::number(rtt)));
    QCOMPARE(m_streamer->lastRoundTripMs(), rtt);
}

void RavixSrtStreamerTest::unansweredPingsEndTheConnection_data()
{
    QTest::addColumn<int>("intervalMs");
    QTest::newRow("real time, 5 s") << 5000;
    QTest::newRow("shortened, 200 ms") << 200;
}

void RavixSrtStreamerTest::unansweredPingsEndTheConnection()
{
    QFETCH(int, intervalMs);
    LogCapture log;
    // The 5000 ms row leaves the interval alone, so it tests the streamer's own default and not a
    // value set by the test.
    if (intervalMs != 5000) {
        m_streamer->setPingIntervalForTests(intervalMs);
    }
    RawPeer peer;
    QVERIFY(streamToPeer(peer));
    QSignalSpy lost(m_streamer.get(), &Streamer::connectionLostSignal);
    // The first ping goes out one interval after the connection, and the peer is dead three
    // intervals after that.
    QElapsedTimer sinceStreaming;
    sinceStreaming.start();
    QVERIFY(lost.wait(5 * intervalMs + 2000));
    const qint64 elapsedMs = sinceStreaming.elapsed();
    // The loss is due after 1 + 3 = 4 intervals: 800 ms in the short row, accepted between 500 and
    // 1800 ms, and 20 s in the long one, accepted between 19.7 and 21 s.
    QVERIFY2(elapsedMs > 4 * intervalMs - 300 && elapsedMs < 4 * intervalMs + 1000, qPrintable(QString::number(elapsedMs)));
    // The signal's argument is the state the streamer goes to: Connecting when it will try again,
    // ConnectionFailed when it gives up.
    QCOMPARE(lost.at(0).at(0).value<Streamer::State>(), Streamer::Connecting);
    QVERIFY(log.hasMessage(QtWarningMsg, QStringLiteral("No pong received for 3 consecutive pings, connection appears dead")));
    QVERIFY(log.hasMessage(QtInfoMsg, QStringLiteral("Connection lost, reconnecting in 1000 ms")));
    QCOMPARE(m_streamer->getState(), Streamer::Connecting);
    // Ends the reconnect that is now pending, before the peer it would look for is destroyed.
    m_streamer->stopStream();
}

void RavixSrtStreamerTest::answersOtherThanOkAreRejections_data()
{
    QTest::addColumn<QByteArray>("answer");
    // The text the rejection has to carry: the answer's own message if it has one, otherwise
    // "Unknown error".
    QTest::addColumn<QString>("message");
    // The status is compared with case, so "OK" is a refusal just like "no".
    QTest::newRow("OK in capitals") << QByteArray(R"({"status":"OK"})") << QStringLiteral("Unknown error");
    QTest::newRow("refusal with a message") << QByteArray(R"({"message":"Busy","status":"no"})") << QStringLiteral("Busy");
    QTest::newRow("not JSON") << QByteArray("ok") << QStringLiteral("Unknown error");
}

void RavixSrtStreamerTest::answersOtherThanOkAreRejections()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, message);
    RawPeer peer;
    QVERIFY(streamToPeer(peer, false));
    QSignalSpy rejected(m_streamer.get(), &RavixSrtStreamer::helloRejectedSignal);
    QSignalSpy accepted(m_streamer.get(), &RavixSrtStreamer::helloAcceptedSignal);
    QVERIFY(peer.send(encodeFrame(Hello, answer)));
    QVERIFY(rejected.wait(3000));
    QCOMPARE(rejected.at(0).at(0).toString(), message);
    QCOMPARE(accepted.count(), 0);
    // A rejection alone does not end the connection; the streamer stays at Connected and does not
    // reconnect.
    QCOMPARE(m_streamer->getState(), Streamer::Connected);
}

// Each "ok" put the station online again, and the owner ran its online steps once per copy.
void RavixSrtStreamerTest::repeatedOkAnswersAcceptTheHelloOnce()
{
    RawPeer peer;
    QVERIFY(streamToPeer(peer, false));
    QSignalSpy accepted(m_streamer.get(), &RavixSrtStreamer::helloAcceptedSignal);
    QByteArray answers;
    for (int i = 0; i < 20; ++i) {
        answers += encodeHelloOkFrame();
    }
    // All twenty answers go out in one send, so the later ones are already on their way when the
    // first is accepted.
    QVERIFY(peer.send(answers));
    QVERIFY(accepted.wait(3000));
    // The wait above ends with the first signal; this one leaves time for the other nineteen
    // answers to be handled before the count is checked.
    QTest::qWait(500);
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(m_streamer->getState(), Streamer::Streaming);
}

void RavixSrtStreamerTest::errorFrameIsReportedAndTheCloseRunsTheLoss()
{
    LogCapture log;
    RawPeer peer;
    QVERIFY(streamToPeer(peer, false));
    QSignalSpy rejected(m_streamer.get(), &RavixSrtStreamer::helloRejectedSignal);
    QSignalSpy lost(m_streamer.get(), &Streamer::connectionLostSignal);
    QVERIFY(peer.send(encodeErrorFrame(QStringLiteral("Authentication failed"))));
    QVERIFY(rejected.wait(3000));
    QCOMPARE(rejected.at(0).at(0).toString(), QStringLiteral("Authentication failed"));
    // Both searches have to stop at the same entry, so no other server error was logged ahead of
    // this one.
    QCOMPARE(log.indexOf(QtWarningMsg, QStringLiteral("Server error:")),
             log.indexOf(QtWarningMsg, QStringLiteral("Server error: Authentication failed")));
    QCOMPARE(m_streamer->getState(), Streamer::Connected);
    // The error frame has left the connection open, so the loss that follows comes from the peer
    // closing it.
    peer.close();
    QVERIFY(lost.wait(5000));
    QCOMPARE(lost.at(0).at(0).value<Streamer::State>(), Streamer::Connecting);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("SRT recv error:")));
    m_streamer->stopStream();
}

// A server whose only contributor slot is taken holds the connection in its queue without a
// word; the station showed "connecting" for as long as that lasted, and the log said nothing.
void RavixSrtStreamerTest::unansweredHelloIsLoggedWhileItWaits()
{
    LogCapture log;
    // Set before the connection is made, so the wait for the answer runs with it from the start.
    // The expected warning names the same 500 ms.
    m_streamer->setHelloAnswerTimeoutForTests(500);
    RawPeer peer;
    QVERIFY(streamToPeer(peer, false));
    QSignalSpy lost(m_streamer.get(), &Streamer::connectionLostSignal);
    QSignalSpy accepted(m_streamer.get(), &RavixSrtStreamer::helloAcceptedSignal);
    const QString warning = QStringLiteral("[Night Show] No answer to the hello after 500 ms: the server may have "
                                           "another contributor on air; waiting for it");
    QTRY_VERIFY_WITH_TIMEOUT(log.hasMessage(QtWarningMsg, warning), 3000);
    QTest::qWait(1000);
    // Searches again from the entry after the first hit. The extra second is twice the time-out,
    // so a warning that repeated would have appeared by now.
    QCOMPARE(log.indexOf(QtWarningMsg, warning, log.indexOf(QtWarningMsg, warning) + 1), -1);
    QCOMPARE(lost.count(), 0);
    QCOMPARE(m_streamer->getState(), Streamer::Connected);

    // The slot frees and the hello, still queued, is answered.
    QVERIFY(peer.send(encodeHelloOkFrame()));
    QVERIFY(accepted.wait(3000));
    QCOMPARE(m_streamer->getState(), Streamer::Streaming);
}

void RavixSrtStreamerTest::firstAttemptAgainstNothingFails()
{
    LogCapture log;
    // The mode has to be something other than init()'s Normal to show that even Always does not
    // retry a first attempt that never connected.
    m_streamer->setReconnectMode(Streamer::Always);
    QSignalSpy lost(m_streamer.get(), &Streamer::connectionLostSignal);
    QCOMPARE(m_streamer->startStream(), Streamer::NoError);
    QVERIFY(lost.wait(3000));
    QCOMPARE(lost.at(0).at(0).value<Streamer::State>(), Streamer::ConnectionFailed);
    QCOMPARE(m_streamer->getState(), Streamer::ConnectionFailed);
    QVERIFY(log.hasMessage(QtCriticalMsg, QStringLiteral("[Night Show] SRT connect failed")));
    // Never connected, so no retry follows.
    QTest::qWait(1500);
    // The 1500 ms are longer than the reconnect delay of 1000 ms, so a scheduled retry would have
    // started and logged itself by now.
    QCOMPARE(lost.count(), 1);
    QVERIFY(!log.contains(QStringLiteral("[Night Show] SRT connect failed, retrying")));
}

void RavixSrtStreamerTest::connectTimeoutBoundsTheWait_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("expectedMs");
    QTest::newRow("3000 ms") << 3000 << 3000;
    // Zero stands for "not set", and the streamer then falls back to 5000 ms.
    QTest::newRow("none set: 5000 ms") << 0 << 5000;
}

void RavixSrtStreamerTest::connectTimeoutBoundsTheWait()
{
    QFETCH(int, timeoutMs);
    QFETCH(int, expectedMs);
    LogCapture log;
    // A UDP socket that swallows the handshake, so only the time-out ends the attempt.
    QUdpSocket silent;
    QVERIFY(silent.bind(QHostAddress::LocalHost, quint16(m_port), QAbstractSocket::DontShareAddress));
    m_streamer->setConnectTimeout(timeoutMs);
    QSignalSpy lost(m_streamer.get(), &Streamer::connectionLostSignal);
    QElapsedTimer connecting;
    connecting.start();
    QCOMPARE(m_streamer->startStream(), Streamer::NoError);
    // Waits longer than the check below accepts, so a time-out that comes late still fails there,
    // with the measured time in the message.
    QVERIFY(lost.wait(expectedMs + 3000));
    const qint64 elapsedMs = connecting.elapsed();
    // For the 3000 ms row this accepts 2700 to 4000 ms, and for the unset one 4700 to 6000 ms.
    QVERIFY2(elapsedMs > expectedMs - 300 && elapsedMs < expectedMs + 1000, qPrintable(QString::number(elapsedMs)));
    QCOMPARE(lost.at(0).at(0).value<Streamer::State>(), Streamer::ConnectionFailed);
}

void RavixSrtStreamerTest::unknownHostFailsTheFirstAttempt()
{
    LogCapture log;
    // The .invalid domain is reserved and never resolves. The name matches neither special suffix,
    // so the real lookup is what fails.
    m_streamer->setAddress(QStringLiteral("nosuchhost.invalid"));
    QSignalSpy lost(m_streamer.get(), &Streamer::connectionLostSignal);
    QCOMPARE(m_streamer->startStream(), Streamer::NoError);
    QVERIFY(lost.wait(5000));
    QCOMPARE(m_streamer->getState(), Streamer::ConnectionFailed);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(lost.at(0).at(0).value<Streamer::State>(), Streamer::ConnectionFailed);
    QVERIFY(log.hasMessage(QtCriticalMsg, QStringLiteral("[Night Show] Failed to resolve host: nosuchhost.invalid")));
}

// Only the first address of a name was tried, again and again, though the next one reached the
// server.
void RavixSrtStreamerTest::eachAddressOfTheNameIsTried()
{
    LogCapture log;
    RawPeer peer;
    QVERIFY(peer.listen(m_port, LinkTest::passphraseFor(kPassword)));
    m_streamer->setAddress(QStringLiteral("studio.two.test"));
    QSignalSpy accepted(m_streamer.get(), &RavixSrtStreamer::helloAcceptedSignal);
    QCOMPARE(m_streamer->startStream(), Streamer::NoError);
    QVERIFY(peer.waitAccepted(5000));
    DecodedFrame hello;
    QVERIFY(peer.nextFrame(hello));
    QCOMPARE(hello.type, quint8(Hello));
    QVERIFY(peer.send(encodeHelloOkFrame()));
    QVERIFY(accepted.wait(3000));
    QCOMPARE(m_streamer->getState(), Streamer::Streaming);
    QVERIFY(log.hasMessage(QtInfoMsg, QStringLiteral("[Night Show] Trying the next address of studio.two.test: 127.0.0.1")));
    m_streamer->stopStream();
}

// The start runs on the GUI thread, which carries the other stations, the window and the remote
// commands; a name server that answers late must hold up none of them.
void RavixSrtStreamerTest::slowNameLookupLeavesTheCallerFree()
{
    RawPeer peer;
    QVERIFY(peer.listen(m_port, LinkTest::passphraseFor(kPassword)));
    m_streamer->setAddress(QStringLiteral("studio.held.test"));
    QSignalSpy accepted(m_streamer.get(), &RavixSrtStreamer::helloAcceptedSignal);
    HeldLookups::hold();
    const Streamer::Error started = m_streamer->startStream();
    // Read before release(): 0 shows that startStream() came back while the lookup was still held.
    // A lookup made inside the call would have waited out the hold and left 1 here.
    const int answeredAtReturn = HeldLookups::answeredCount;
    // Released ahead of the checks, because a failing QCOMPARE leaves the test at once and the
    // lookup would then stay held.
    HeldLookups::release();
    QCOMPARE(started, Streamer::NoError);
    QCOMPARE(answeredAtReturn, 0);
    QCOMPARE(m_streamer->getState(), Streamer::Connecting);

    // Once the name is known, the connect follows by itself.
    QVERIFY(peer.waitAccepted());
    DecodedFrame hello;
    QVERIFY(peer.nextFrame(hello));
    QCOMPARE(hello.type, quint8(Hello));
    QVERIFY(peer.send(encodeHelloOkFrame()));
    QVERIFY(accepted.wait(3000));
    QCOMPARE(m_streamer->getState(), Streamer::Streaming);
}

void RavixSrtStreamerTest::stopDuringTheNameLookupStaysStopped()
{
    LogCapture log;
    RawPeer peer;
    QVERIFY(peer.listen(m_port, LinkTest::passphraseFor(kPassword)));
    m_streamer->setAddress(QStringLiteral("remote.held.test"));
    QSignalSpy lost(m_streamer.get(), &Streamer::connectionLostSignal);
    QSignalSpy established(m_streamer.get(), &Streamer::streamEstablishedSignal);
    HeldLookups::hold();
    QCOMPARE(m_streamer->startStream(), Streamer::NoError);
    // Stopped while the name server is being asked.
    QTRY_COMPARE_WITH_TIMEOUT(HeldLookups::heldCount.load(), 1, 5000);
    QCOMPARE(m_streamer->stopStream(), Streamer::NoError);
    // Let go after the stop, so that the answer meets a streamer that has already been stopped.
    HeldLookups::release();
    QTRY_COMPARE_WITH_TIMEOUT(HeldLookups::answeredCount.load(), 1, 5000);
    // The answer that comes after the stop starts no connect.
    QVERIFY(!peer.waitAccepted(1500));
    QCOMPARE(lost.count(), 0);
    QCOMPARE(established.count(), 0);
    QCOMPARE(m_streamer->getState(), Streamer::Disconnected);
    // The abandoned lookup is not reported as a failed one either.
    QVERIFY(!log.contains(QStringLiteral("Failed to resolve host")));
}

void RavixSrtStreamerTest::stopWhileConnectingEndsTheChecks()
{
    LogCapture log;
    QSignalSpy lost(m_streamer.get(), &Streamer::connectionLostSignal);
    QSignalSpy established(m_streamer.get(), &Streamer::streamEstablishedSignal);
    QCOMPARE(m_streamer->startStream(), Streamer::NoError);
    // 100 ms into a connect time-out of 1000 ms, with nothing listening, the attempt is still open
    // when the stop comes.
    QTest::qWait(100);
    QCOMPARE(m_streamer->stopStream(), Streamer::NoError);
    QCOMPARE(m_streamer->getState(), Streamer::Disconnected);
    // Covers what was left of the time-out, 900 ms, plus a reconnect delay of 1000 ms, so neither
    // a late failure nor a retry could go unnoticed.
    QTest::qWait(2000);
    QCOMPARE(lost.count(), 0);
    QCOMPARE(established.count(), 0);
    QCOMPARE(m_streamer->getState(), Streamer::Disconnected);
    QVERIFY(!log.contains(QStringLiteral("[Night Show] SRT connect failed")));
}

void RavixSrtStreamerTest::stopReturnsAtOnceWhileThePeerStopsReading()
{
    RawPeer peer;
    QVERIFY(peer.listen(m_port, LinkTest::passphraseFor(kPassword), true));
    QSignalSpy accepted(m_streamer.get(), &RavixSrtStreamer::helloAcceptedSignal);
    QCOMPARE(m_streamer->startStream(), Streamer::NoError);
    QVERIFY(peer.waitAccepted());
    DecodedFrame frame;
    QVERIFY(peer.nextFrame(frame));
    QVERIFY(peer.send(encodeHelloOkFrame()));
    QVERIFY(accepted.wait(3000));
    // From here on the peer reads nothing: all but its small window stays in the streamer's
    // send buffer.
    for (int i = 0; i < 20; ++i) {
        // 20 * 100 KB makes about 2 MB.
        m_streamer->sendData(QByteArray(100 * 1024, char(i)));
    }
    QElapsedTimer stopping;
    stopping.start();
    m_streamer->stopStream();
    // The stop must drop what is still unsent; waiting for the buffer to drain would never end
    // with a peer that does not read.
    QVERIFY2(stopping.elapsed() < 500, qPrintable(QString::number(stopping.elapsed())));
}

// A server that stopped reading, while libsrt still acknowledged its packets, held sendData,
// and with it the GUI thread, for good once the send buffer was full.
void RavixSrtStreamerTest::serverThatStopsReadingEndsTheSendsInTime()
{
    LogCapture log;
    RawPeer peer;
    QVERIFY(streamToPeer(peer, true, true));
    QSignalSpy lost(m_streamer.get(), &Streamer::connectionLostSignal);
    // libsrt buffers megabytes before a send has to wait; 64 MB is well past that.
    const QByteArray piece(64 * 1024, 'a');
    qint64 longestCallMs = 0;
    // Ends as soon as the streamer leaves Streaming; the count is a limit for the case where it
    // never does.
    for (int i = 0; i < 1024 && m_streamer->getState() == Streamer::Streaming; ++i) {
        // Timed call by call, because many sends just fill the buffer and return, and the one that
        // finds it full is the one that has to wait.
        QElapsedTimer call;
        call.start();
        m_streamer->sendData(piece);
        longestCallMs = std::max(longestCallMs, call.elapsed());
    }
    // The loop itself does not run the event loop, so the loss and the new state have to come
    // about during sendData().
    QCOMPARE(m_streamer->getState(), Streamer::Connecting);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(lost.at(0).at(0).value<Streamer::State>(), Streamer::Connecting);
    // The lower bound shows that the send did wait for room before giving up; the upper one limits
    // how long the caller's thread is held.
    QVERIFY2(longestCallMs >= 1500 && longestCallMs < 3000, qPrintable(QString::number(longestCallMs)));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("[Night Show] SRT send failed:")));
    QVERIFY(log.hasMessage(QtInfoMsg, QStringLiteral("[Night Show] Connection lost during send, reconnecting in 1000 ms")));
    m_streamer->stopStream();
}

void RavixSrtStreamerTest::oversizedFramesFromTheServerEndTheConnection_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("4 GB listener count") << 3;
    QTest::newRow("4 GB of type 9") << 9;
}

void RavixSrtStreamerTest::oversizedFramesFromTheServerEndTheConnection()
{
    QFETCH(int, type);
    LogCapture log;
    RawPeer peer;
    QVERIFY(streamToPeer(peer));
    QSignalSpy lost(m_streamer.get(), &Streamer::connectionLostSignal);
    // The header announces 0xFFFFFFFF = 4294967295 bytes and 2000 follow, so the streamer has to
    // decide from the length alone; the rest would never come.
    QVERIFY(peer.send(LinkTest::frameHeader(quint8(type), 0xFFFFFFFFu) + QByteArray(2000, 'x')));
    // A silent connection takes about 20 s to be declared dead by default, so a loss within 1 s is
    // due to the frame.
    QVERIFY(lost.wait(1000));
    QVERIFY(log.hasMessage(QtWarningMsg, QStringLiteral("Server sent an oversized frame")));
    QCOMPARE(lost.at(0).at(0).value<Streamer::State>(), Streamer::Connecting);
    // The streamer has to close its side as well, not just change its state.
    QVERIFY(peer.waitClosed(5000));
    m_streamer->stopStream();
}

void RavixSrtStreamerTest::listenerWithoutPassphraseRefusesTheStreamer()
{
    LogCapture log;
    LinkTest::LiveTransmit transmit;
    QVERIFY(transmit.startListener(m_port, QByteArray(), QStringLiteral("/dev/null")));
    // Without this the attempt could run out before anything listens, which would end in
    // ConnectionFailed too, but without a rejection.
    QVERIFY(transmit.waitListening());
    QSignalSpy rejected(m_streamer.get(), &RavixSrtStreamer::helloRejectedSignal);
    QSignalSpy lost(m_streamer.get(), &Streamer::connectionLostSignal);
    QSignalSpy established(m_streamer.get(), &Streamer::streamEstablishedSignal);
    QCOMPARE(m_streamer->startStream(), Streamer::NoError);
    QVERIFY(rejected.wait(5000));
    // The stream was never established, so this text does not come from an error frame: the
    // streamer reports the refused handshake in the same words and through the same signal.
    QCOMPARE(rejected.at(0).at(0).toString(), QStringLiteral("Authentication failed"));
    QVERIFY(log.hasMessage(QtWarningMsg, QStringLiteral("Server error: Authentication failed")));
    QTRY_COMPARE(lost.count(), 1);
    // There was no connection to lose, so this counts as a failed first attempt.
    QCOMPARE(lost.at(0).at(0).value<Streamer::State>(), Streamer::ConnectionFailed);
    QCOMPARE(established.count(), 0);
}

// A server flooding small frames kept the streamer's receive loop, and the GUI thread, busy for
// as long as the flood lasted.
void RavixSrtStreamerTest::floodingServerNeverFreezesTheStreamer()
{
    RawPeer peer;
    QVERIFY(streamToPeer(peer));
    // Counted, not recorded: a spy would keep every one of the flood's frames.
    int countFrames = 0;
    int lastCount = -1;
    // Context object for the connection. Declared after the two counters, it is destroyed before
    // them, so the lambda cannot write to variables that are gone.
    QObject counter;
    connect(m_streamer.get(), &Streamer::listenerCountAvailableSignal, &counter, [&](int count) {
        ++countFrames;
        lastCount = count;
    });
    QSignalSpy lost(m_streamer.get(), &Streamer::connectionLostSignal);
    LinkTest::StallMeter meter;
    {
        LinkTest::Flood flood(peer.socket(), encodePongFrame(1) + encodeListenerCountFrame(3), 8000);
        QVERIFY(LinkTest::waitFor([&] { return flood.isFinished(); }, 10000));
        // Leaves a second for frames still under way, whose handling could stall the thread as
        // well.
        QTest::qWait(1000);
        // Proves that a real flood took place; with little sent, a short gap would say nothing.
        QVERIFY(flood.sentBytes() > 1024 * 1024);
    }
    // The test and the streamer share this thread, so a receive loop that did not return would
    // show up as one long gap.
    QVERIFY2(meter.longestGapMs() < 1000, qPrintable(QString::number(meter.longestGapMs())));
    QVERIFY(countFrames > 0);
    // It began at -1, so 3 can only have come from a listener count frame.
    QCOMPARE(lastCount, 3);
    QCOMPARE(lost.count(), 0);
    QCOMPARE(m_streamer->getState(), Streamer::Streaming);
}

// The class is declared in a .cpp file, so its moc output has to be included here for the Q_OBJECT
// parts to be defined.
RAVIX_TEST_GUILESS_MAIN(RavixSrtStreamerTest)
#include "RavixSrtStreamerTest.moc"
