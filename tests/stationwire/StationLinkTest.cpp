/*
 * Drives the main window's Link stations against SRT peers on loopback and checks both what
 * arrives there and what the operator is told. A test adds a station record, rebuilds the panels,
 * connects panel 0 and then watches the far end: a RavixSourceServer, a raw peer or
 * srt-live-transmit. The last test turns this round and has a contributor send into the window's
 * own server. Window and settings are shared by the tests, so init and cleanup have to bring both
 * back to an empty state. Received audio crosses from the processor's thread to the test's thread
 * under a mutex.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <QCryptographicHash>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include "EngineTestSupport.h"
#include "EventLoopMarks.h"
#include "LinkTestSupport.h"
#include "OneReplyHttpServer.h"
#include "RavixTest.h"
#include "StationWireHarness.h"
#include "StreamService.h"
#include "audio/graph/APInterleaverNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "audio/graph/AudioProcessor.h"
#include "core/EncoderCodec.h"
#include "link/APSrtSourceNode.h"
#include "link/RavixSourceServer.h"
#include "link/RavixSrtFrame.h"
#include "link/RavixSrtStreamer.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/StreamerWidget.h"

using StationWire::Harness;

namespace {

const QString kLinkPassword = QStringLiteral("link secret");
const QString kServerName = QStringLiteral("Remote studio");
const QString kEncoderName = QStringLiteral("MP3 128");
constexpr int kSampleRate = 48000;
// At kSampleRate this comes to 48000 * 0.05 = 2400 frames.
constexpr float kBlockDurationSeconds = 0.05f;
constexpr int kOnlineTimeoutMs = 15000;

// A UDP port nothing holds at the moment.
int freeUdpPort()
{
    // Port 0 lets the system choose. The socket closes on return, which frees the port but does
    // not reserve it, so callers bind it soon after.
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

// The Link's SRT passphrase for a password, as both ends derive it.
QString passphrase(const QString& password)
{
    // SHA-256 gives 32 bytes, so the hex text is 64 characters whatever the password's length,
    // within SRT's limits of 10 to 79. Being plain hex, it also goes into the listener's URL
    // unescaped.
    return QString::fromLatin1(
        QCryptographicHash::hash((QStringLiteral("RAVIX Link:") + password).toUtf8(), QCryptographicHash::Sha256)
            .toHex());
}

// What the receiving end's node emits, collected through an interleaver and a signal sink on
// the node's own thread.
class LinkReceiver
{
public:
    // The processor is created without a parent because Qt refuses to move an object that has one
    // to another thread. The thread has to be running before the blocking call at the end, which
    // waits for that thread's event loop to answer.
    LinkReceiver()
        : m_processor(new AudioProcessor(kBlockDurationSeconds))
    {
        m_thread.setObjectName(QStringLiteral("Audio Processor Thread"));
        m_processor->moveToThread(&m_thread);
        m_thread.start();
        m_node = m_processor->createNode<APSrtSourceNode>(kSampleRate, 2, QStringLiteral("ravix link source"));
        auto* interleaver = m_processor->createNode<APInterleaverNode>(QStringLiteral("interleaver"));
        auto* sink = m_processor->createNode<APSignalSinkNode>(QStringLiteral("sink"));
        m_processor->connectNodes(m_node, 0, interleaver, 0);
        m_processor->connectNodes(interleaver, 0, sink, 0);
        // The direct connection runs the lambda in whichever thread emits, while the block is
        // still valid, so the samples are read in place and m_mutex is what separates this writer
        // from the test's readers.
        QObject::connect(
            sink, &APSignalSinkNode::newAudioDataAvailableSignal, sink,
            [this](const QByteArray& pcm, int channelCount, int frameCount) {
                const auto* samples = reinterpret_cast<const float*>(pcm.constData());
                QMutexLocker locker(&m_mutex);
                for (int f = 0; f < frameCount; ++f) {
                    // Samples are interleaved, so the left one of frame f is at f * channelCount:
                    // with two channels, frames 0, 1 and 2 read indices 0, 2 and 4.
                    m_left.push_back(samples[f * channelCount]);
                }
            },
            Qt::DirectConnection);
        APSrtSourceNode* node = m_node;
        // Blocks until setActive has run on the node's thread, so the node is active by the time
        // the constructor returns. Made from that same thread, this call would deadlock.
        QMetaObject::invokeMethod(
            m_node, [node] { node->setActive(true); }, Qt::BlockingQueuedConnection);
    }
    ~LinkReceiver()
    {
        // The thread has to end before the processor is deleted from this one. It also means that
        // no lambda is still writing when m_left and m_mutex are destroyed after this body.
        m_thread.quit();
        m_thread.wait();
        delete m_processor;
    }
    APSrtSourceNode* node() const { return m_node; }
    void clear()
    {
        // Starts a new measurement: rmsDb, frameCount and hasSound all look at what arrived since
        // the last call.
        QMutexLocker locker(&m_mutex);
        m_left.clear();
    }
    // Level in dB full scale of the left channel so far.
    double rmsDb() const
    {
        QMutexLocker locker(&m_mutex);
        // Avoids a division by zero and gives the same figure as pure silence, for which the 1e-20
        // below yields 10 * log10(1e-20) = -200.
        if (m_left.empty()) {
            return -200.0;
        }
        double sum = 0.0;
        for (float sample : m_left) {
            sum += double(sample) * double(sample);
        }
        // The mean square is a power, hence the factor 10 instead of 20. A constant 0.1 has a mean
        // square of 0.01 and gives -20 dB.
        return 10.0 * std::log10(sum / double(m_left.size()) + 1e-20);
    }
    int frameCount() const
    {
        QMutexLocker locker(&m_mutex);
        return int(m_left.size());
    }
    // Whether anything but silence came so far: the node decodes the station's audio.
    bool hasSound() const
    {
        QMutexLocker locker(&m_mutex);
        // One sample is enough. The threshold of 1e-4 lies at -80 dB full scale, so tiny residues
        // around zero do not count as sound.
        return std::any_of(m_left.cbegin(), m_left.cend(), [](float sample) { return std::fabs(sample) > 1e-4F; });
    }

private:
    QThread m_thread;
    AudioProcessor* m_processor = nullptr;
    APSrtSourceNode* m_node = nullptr;
    // Mutable so that the const readers can lock it.
    mutable QMutex m_mutex;
    // Filled on the processor's thread and read on the test's; it grows by one entry per frame
    // until clear().
    std::vector<float> m_left;
};

} // namespace

// Link stations of the main window over real SRT on 127.0.0.1: accepted by a Link server of the
// test, they carry the tone and the titles; a wrong password ends in one box; nothing but the
// hello goes out before the hello is accepted; listener counts go back to a contributor.
class StationLinkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void linkStationCarriesToneAndTitles();
    void wrongPasswordEndsInOneBox();
    void longRejectionIsCut();
    void refusedReconnectTellsTheOperator();
    void nothingButTheHelloBeforeItIsAccepted();
    void listenerCountsReachAConnectedContributor();

private:
    // Meant for one call per test: the server and encoder names are fixed, so a second call would
    // add records with the same names.
    void addLinkStation(int port, const QString& password);

    // One window serves all tests of the class; it stays null when initTestCase skips.
    std::unique_ptr<Harness> m_harness;
    RavixTest::StreamService m_icecast;
};

void StationLinkTest::initTestCase()
{
    // Skipping here skips the whole class, though only the listener count test talks to icecast2.
    if (EngineTest::duplexServer().isEmpty() || !m_icecast.readShared()) {
        QSKIP("No JACK server or icecast2: run through ctest, whose fixtures start them");
    }
    m_harness = std::make_unique<Harness>();
    QVERIFY(m_harness->createWindowWithTone());
}

void StationLinkTest::init()
{
    // The tests compare the number of boxes exactly, so a box left from before would fail them.
    Harness::resetRecords();
    m_harness->clearBoxes();
}

void StationLinkTest::cleanup()
{
    // Stations go offline while their panels still exist; only then are the records reset and the
    // panels rebuilt from them. The tests rely on this when they address their own station as
    // panel 0.
    m_harness->goOffline();
    Harness::resetRecords();
    m_harness->rebuildStations();
}

void StationLinkTest::cleanupTestCase()
{
    m_harness.reset();
}

void StationLinkTest::addLinkStation(int port, const QString& password)
{
    SettingsManager* settings = SettingsManager::instance();
    // The station refers to its server and encoder by name, so the strings have to match the
    // records appended here. The rebuild at the end turns the records into panels.
    settings->servers.append(Harness::linkServer(kServerName, port, password));
    settings->encoders.append(Harness::encoder(kEncoderName, int(EncoderCodec::MP3)));
    Harness::addStation(QStringLiteral("Link"), kServerName, kEncoderName);
    m_harness->rebuildStations();
}

void StationLinkTest::linkStationCarriesToneAndTitles()
{
    // Declared before the server and therefore destroyed after it, so the node handed to the
    // server outlives it even when a failed check returns early.
    LinkReceiver receiver;
    RavixSourceServer server;
    const int port = freeUdpPort();
    QVERIFY(server.start(port, kLinkPassword));
    server.setSourceNode(receiver.node());
    // Both spies exist before the station connects, so that no signal is missed.
    QSignalSpy connected(&server, &RavixSourceServer::clientConnectedSignal);
    QSignalSpy songs(&server, &RavixSourceServer::songChangedSignal);
    addLinkStation(server.boundPort(), kLinkPassword);

    m_harness->connectStation(0);
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->panel(0)->status(), StreamerWidget::Connected, kOnlineTimeoutMs);
    QCOMPARE(connected.size(), 1);
    QCOMPARE(connected.at(0).at(0).toString(), QStringLiteral("mp3"));

    // Two seconds of the node's output once it decodes: the tone, well above silence.
    QTRY_VERIFY_WITH_TIMEOUT(receiver.hasSound(), 10000);
    // Drops the start-up part, so that the level is taken from steady output alone. The next wait
    // asks for 2 * 48000 = 96000 new frames.
    receiver.clear();
    QTRY_VERIFY_WITH_TIMEOUT(receiver.frameCount() >= 2 * kSampleRate, 10000);
    // Silence would read -200 dB; -30 dB corresponds to an RMS amplitude of about 0.03.
    QVERIFY2(receiver.rmsDb() > -30.0, qPrintable(QString::number(receiver.rmsDb())));

    // A title goes as a Link song frame only; Link stations give none to their encoder.
    m_harness->window()->updateSong(QStringLiteral("Artist - Title"));
    QTRY_VERIFY_WITH_TIMEOUT(!songs.isEmpty() && songs.constLast().at(0).toString() == QStringLiteral("Artist - Title"),
                             5000);
    QVERIFY(m_harness->boxes().isEmpty());
    // The server lets go of the node while both still exist.
    server.setSourceNode(nullptr);
}

void StationLinkTest::wrongPasswordEndsInOneBox()
{
    RavixSourceServer server;
    QVERIFY(server.start(freeUdpPort(), kLinkPassword));
    QSignalSpy connected(&server, &RavixSourceServer::clientConnectedSignal);
    addLinkStation(server.boundPort(), QStringLiteral("not the password"));
    SettingsManager::instance()->streamSettings.reconnectMode = 2;

    m_harness->connectStation(0);
    // The box is awaited first because the rejection arrives asynchronously; the panel's state is
    // compared once it is there.
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->boxes().size(), 1, kOnlineTimeoutMs);
    const StationWire::Box box = m_harness->boxes().constFirst();
    QCOMPARE(box.title, QStringLiteral("Connection failed"));
    QCOMPARE(box.text, QStringLiteral("RAVIX Link server rejected the connection:\nAuthentication failed"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(m_harness->panel(0)->status(), StreamerWidget::Offline);

    // The only box, and the station does not try again: past its reconnect delay.
    QVERIFY(RavixTest::waitPastTimers(3000));
    QCOMPARE(m_harness->boxes().size(), 1);
    QCOMPARE(m_harness->panel(0)->status(), StreamerWidget::Offline);
    QCOMPARE(m_harness->streamer(0)->getState(), Streamer::Disconnected);
    // The server did not report the refused peer as a client at any point.
    QCOMPARE(connected.size(), 0);
}

// A Link server that refuses the hello with 40 KiB of text in lines with control characters:
// the box shows a screen's worth of it, as plain lines.
void StationLinkTest::longRejectionIsCut()
{
    LinkTest::RawPeer peer;
    const int port = freeUdpPort();
    QVERIFY(peer.listen(port, LinkTest::passphraseFor(kLinkPassword)));
    addLinkStation(port, kLinkPassword);
    // A line has 13 characters of text and controls plus 100 x, 113 in all. Without tab, escape
    // and carriage return 110 remain, the line feed among them.
    const QString line = QStringLiteral("no\troom\x1b[0m\r\n") + QString(100, QLatin1Char('x'));
    QString message;
    // Whole lines only: 362 of them make 40906 characters, and one more would pass the limit of
    // 40960.
    while (message.size() + line.size() <= 40 * 1024) {
        message += line;
    }

    m_harness->connectStation(0);
    RavixSrtFrame::DecodedFrame hello;
    // The peer waits for the hello before it sends the error frame, so the refusal reaches the
    // station as the answer to its hello.
    QVERIFY(peer.waitAccepted(10000));
    QVERIFY(peer.nextFrameOfType(RavixSrtFrame::Hello, hello, 5000));
    QVERIFY(peer.send(RavixSrtFrame::encodeErrorFrame(message)));
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->boxes().size(), 1, kOnlineTimeoutMs);
    const QString head = QStringLiteral("RAVIX Link server rejected the connection:\n");
    const QString text = m_harness->boxes().constFirst().text;
    // Tab, escape and carriage return are gone while the line feed stays. The "[0m" after the
    // escape is ordinary text and remains.
    QVERIFY2(text.startsWith(head + QStringLiteral("noroom[0m\nxxx")), qPrintable(text.left(200)));
    QVERIFY2(text.endsWith(QStringLiteral("\n[\u2026]")), qPrintable(text.right(100)));
    // 2048 characters of the message are kept. The 4 are the ending: line feed, bracket, the
    // ellipsis as one character, bracket.
    QCOMPARE(text.size(), head.size() + 2048 + 4);
    QCOMPARE(m_harness->panel(0)->status(), StreamerWidget::Offline);
}

// A live Link station loses its server, which comes back with another password and refuses
// the reconnect's hello: the operator away from the screen hears of it once.
void StationLinkTest::refusedReconnectTellsTheOperator()
{
    RavixSourceServer server;
    // Kept in a variable because the server has to come back on the same port for the station's
    // reconnect to find it.
    const int port = freeUdpPort();
    QVERIFY(server.start(port, kLinkPassword));
    addLinkStation(server.boundPort(), kLinkPassword);
    SettingsManager* settings = SettingsManager::instance();
    settings->streamSettings.reconnectMode = int(Streamer::Normal);
    settings->streamSettings.reconnectDelay = 0.5;
    RavixTest::OneReplyHttpServer notified(QByteArray("{}"));
    QVERIFY(notified.listen());
    // The HTTP server stands for the operator's notification URL; each request line it records is
    // one notification.
    settings->notificationSettings.openURLWhenDisconnected = true;
    settings->notificationSettings.disconnectedURL = notified.address() + QStringLiteral("/disconnected");

    m_harness->connectStation(0);
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->panel(0)->status(), StreamerWidget::Connected, kOnlineTimeoutMs);
    server.stop();
    QVERIFY(server.start(port, QStringLiteral("another password")));
    // Three timeouts, 45 seconds, because the station must first notice the loss, wait out its
    // delay and then be refused.
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->boxes().size(), 1, 3 * kOnlineTimeoutMs);
    QCOMPARE(m_harness->boxes().constFirst().text,
             QStringLiteral("RAVIX Link server rejected the connection:\nAuthentication failed"));
    QCOMPARE(m_harness->panel(0)->status(), StreamerWidget::Offline);
    QTRY_COMPARE_WITH_TIMEOUT(notified.requestLines().size(), 1, kOnlineTimeoutMs);

    // Going offline by hand after the refusal must not send a second notification, hence the wait
    // and the repeated count.
    m_harness->goOffline();
    QVERIFY(RavixTest::waitPastTimers(1500));
    QCOMPARE(notified.requestLines().size(), 1);
}

void StationLinkTest::nothingButTheHelloBeforeItIsAccepted()
{
    const int port = freeUdpPort();
    QTemporaryDir dir;
    const QString capturePath = dir.filePath(QStringLiteral("capture.bin"));
    // A foreign listener that knows the passphrase but never answers the hello.
    QProcess listener;
    // The tool writes what it receives to standard output, which becomes the capture file. Its log
    // goes to the null device so that the file holds nothing but the station's bytes.
    listener.setStandardOutputFile(capturePath);
    listener.setStandardErrorFile(QProcess::nullDevice());
    listener.start(QStringLiteral("srt-live-transmit"),
                   {QStringLiteral("srt://:%1?mode=listener&passphrase=%2&pbkeylen=32&transtype=file")
                        .arg(port)
                        .arg(passphrase(kLinkPassword)),
                    QStringLiteral("file://con")});
    // A started process need not be listening yet, so the loop below probes the port. A probe that
    // manages to bind gives the port back at once, because its socket is a temporary.
    QVERIFY(listener.waitForStarted());
    // Listening once its port is taken.
    QTRY_VERIFY_WITH_TIMEOUT(!QUdpSocket().bind(QHostAddress::LocalHost, quint16(port), QUdpSocket::DontShareAddress),
                             RavixTest::kEventLoopMarkTimeoutMs);
    addLinkStation(port, kLinkPassword);

    m_harness->connectStation(0);
    // The SRT connection is up, the hello unanswered: the station stays Connecting.
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->streamer(0)->getState(), Streamer::Connected, kOnlineTimeoutMs);
    // The tone runs all this time, so audio sent too early would have three seconds to show up in
    // the capture.
    QVERIFY(RavixTest::waitPastTimers(3000));
    QCOMPARE(m_harness->panel(0)->status(), StreamerWidget::Connecting);
    m_harness->goOffline();
    // Time for what the station sent to reach the listener's file; nothing marks its arrival.
    QVERIFY(RavixTest::waitPastTimers(500));
    // The file is read only after the process has ended, when nothing more can be written to it.
    listener.terminate();
    QVERIFY(listener.waitForFinished(5000));

    QFile capture(capturePath);
    QVERIFY(capture.open(QIODevice::ReadOnly));
    QByteArray bytes = capture.readAll();
    QList<quint8> types;
    RavixSrtFrame::DecodedFrame frame;
    // Each successful parse takes a frame off the front of the buffer; the loop ends when no
    // further frame can be parsed.
    while (RavixSrtFrame::parseFrame(bytes, frame)) {
        types.append(frame.type);
    }
    // Has to come before constFirst(), which must not be called on an empty list.
    QVERIFY2(!types.isEmpty(), "the listener received no frame");
    QCOMPARE(types.constFirst(), quint8(RavixSrtFrame::Hello));
    QVERIFY2(!types.contains(quint8(RavixSrtFrame::Audio)), "audio went out before an accepted hello");
}

void StationLinkTest::listenerCountsReachAConnectedContributor()
{
    // This instance's own Link server, with a contributor sending into it.
    const QString ownPassword = QStringLiteral("own secret");
    RavixSourceServer* ownServer = m_harness->window()->engine()->ravixSourceServer();
    QVERIFY(ownServer->start(freeUdpPort(), ownPassword));
    RavixSrtStreamer contributor;
    contributor.setStationName(QStringLiteral("Contributor"));
    contributor.setAddress(QStringLiteral("127.0.0.1"));
    contributor.setPort(ownServer->boundPort());
    contributor.setPassword(ownPassword);
    // Without reconnects, everything the spies see belongs to one connection.
    contributor.setReconnectMode(Streamer::Never);
    // The established signal comes from the SRT level. The test drives this streamer itself, so it
    // also has to send the hello that the server accepts.
    QObject::connect(&contributor, &Streamer::streamEstablishedSignal, &contributor, [&contributor, ownPassword] {
        contributor.sendHello(QStringLiteral("mp3"), 128, kSampleRate, 2, ownPassword);
    });
    QSignalSpy accepted(&contributor, &RavixSrtStreamer::helloAcceptedSignal);
    QSignalSpy counts(&contributor, &Streamer::listenerCountAvailableSignal);
    contributor.startStream();
    QVERIFY(accepted.wait(kOnlineTimeoutMs));

    // An Icecast station of this instance with one listener and its counts polled every second.
    const int port = m_icecast.intValue(QStringLiteral("ICECAST_PORT"));
    SettingsManager* settings = SettingsManager::instance();
    settings->servers.append(Harness::icecastServer(QStringLiteral("Icecast"), port, QStringLiteral("/counted"),
                                                    m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"))));
    settings->encoders.append(Harness::encoder(kEncoderName, int(EncoderCodec::MP3)));
    settings->streamSettings.updateListenerCountInterval = 1;
    Harness::addStation(QStringLiteral("Counted"), QStringLiteral("Icecast"), kEncoderName);
    m_harness->rebuildStations();
    m_harness->connectStation(0);
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->panel(0)->status(), StreamerWidget::Connected, kOnlineTimeoutMs);
    // Stays connected for up to 20 seconds, longer than the 15 second wait below, so the listener
    // is still there to be counted.
    QProcess listener;
    listener.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                            QStringLiteral("--max-time"), QStringLiteral("20"),
                                            QStringLiteral("http://127.0.0.1:%1/counted").arg(port)});

    // Looks at the latest count because polls made before curl was attached may have reported
    // another number.
    QTRY_VERIFY_WITH_TIMEOUT(!counts.isEmpty() && counts.constLast().at(0).toInt() == 1, 15000);
    QCOMPARE(m_harness->panel(0)->listenerCount(), 1);
    listener.kill();
    listener.waitForFinished();
    contributor.stopStream();
    // This server belongs to the shared window's engine and cleanup does not stop it, so the test
    // does.
    ownServer->stop();
}

RAVIX_TEST_MAIN(StationLinkTest)
#include "StationLinkTest.moc"
