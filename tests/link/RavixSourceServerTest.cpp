/*
 * Drives the link server with real SRT peers on the local machine and checks what comes back:
 * answer frames, signals, log lines and the audio bytes that reach the source node. A client
 * passes two gates, the passphrase in the SRT handshake and the password in a hello frame; its
 * songs and audio count only after both. The server holds one client at a time, so several tests
 * watch when that slot is freed and who gets it next. Server and test share a thread, which is why
 * the tests wait with calls that keep the event loop turning. A fresh server, node and port are
 * set up for each run, so deadlines and attempt counts do not carry over.
 */
#include <memory>

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <srt/access_control.h>

#include "LinkTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "audio/graph/AudioProcessor.h"
#include "link/APSrtSourceNode.h"
#include "link/RavixSourceServer.h"

using LinkTest::RawPeer;
using RavixTest::LogCapture;
using namespace RavixSrtFrame;

namespace {

const QString kPassword = QStringLiteral("pw");

} // namespace

class RavixSourceServerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Qt Test pairs a slot with its table by name alone: the _data slot fills the rows and the
    // slot without the suffix runs once per row. Rename both together.
    void refusesToStartWithoutPassword_data();
    void refusesToStartWithoutPassword();
    void dropsFramesBeforeTheHelloButAnswersPings();
    void skipsFramesOfOtherTypes();
    void wrongHelloPasswordIsAnsweredAndClosed();
    void silentClientIsClosedAtTheDeadline_data();
    void silentClientIsClosedAtTheDeadline();
    void authenticatedClientGoneSilentFreesTheSlot();
    void queuedClientThatLeftIsNeverAnnounced();
    void busyPortMovesToTheNextOne_data();
    void busyPortMovesToTheNextOne();
    void lastPortHeldFailsWithItsRange();
    void oversizedFramesCloseTheClient_data();
    void oversizedFramesCloseTheClient();
    void callerWithoutPassphraseIsRefused();
    void connectionAttemptsFromOneAddressArePaced();
    void floodingClientNeverFreezesTheServer_data();
    void floodingClientNeverFreezesTheServer();

private:
    // A raw peer with the server's passphrase, connected and accepted.
    bool connectPeer(RawPeer& peer);

    // Runs the processor's events; it has to be stopped before the processor is deleted.
    std::unique_ptr<QThread> m_thread;
    // Owned by the test and deleted by hand in cleanup(). It gets no parent, since Qt refuses to
    // move an object with a parent to another thread.
    AudioProcessor* m_processor = nullptr;
    // Made by the processor and not deleted here; the server is given this same pointer.
    APSrtSourceNode* m_node = nullptr;
    std::unique_ptr<RavixSourceServer> m_server;
    // The port asked for, which start() may pass over for a later one; boundPort() tells the one
    // in use, or 0 when start() failed.
    int m_port = 0;
};

// Qt Test calls this before each test function and again for each data row, so a row never meets
// the client or the shortened deadline of the row before.
void RavixSourceServerTest::init()
{
    m_thread = std::make_unique<QThread>();
    m_processor = new AudioProcessor(0.05f);
    m_processor->moveToThread(m_thread.get());
    m_thread->start();
    // Not ticking: the bytes the server hands over stay in the node, where the test counts them.
    m_node = m_processor->createNode<APSrtSourceNode>(48000, 2, QStringLiteral("ravix link source"));
    // Created in the test's own thread, so its events are handled only while a wait spins the
    // event loop here; a plain sleep stops the server as well.
    m_server = std::make_unique<RavixSourceServer>();
    m_server->setSourceNode(m_node);
    m_port = LinkTest::freeUdpPort();
}

// Runs after a failed check too. The order matters: the server goes first because it was given the
// node, then the processor's thread is ended and joined, and only then is the processor deleted
// from this thread, with nothing left running in it. The thread object goes last.
void RavixSourceServerTest::cleanup()
{
    m_server.reset();
    m_thread->quit();
    m_thread->wait();
    delete m_processor;
    m_processor = nullptr;
    m_thread.reset();
}

// Waits for both ends, as the peer can see its handshake finished before the server has taken the
// connection. Use it only while the slot is free: with another client on, isClientConnected() is
// already true and says nothing about this peer.
bool RavixSourceServerTest::connectPeer(RawPeer& peer)
{
    peer.connectTo(m_port, LinkTest::passphraseFor(kPassword));
    return peer.waitConnected() && LinkTest::waitFor([this] { return m_server->isClientConnected(); }, 2000);
}

void RavixSourceServerTest::refusesToStartWithoutPassword_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << QString() << QStringLiteral("a password is required");
    // Settings restored from an export without passwords hold the mask every export shows.
    QTest::newRow("mask of an export") << QStringLiteral("********")
                                       << QStringLiteral("the password is the mask of an export without passwords");
}

// A refused start must leave nothing behind: no bound port, no running state, and a critical log
// line that gives the reason.
void RavixSourceServerTest::refusesToStartWithoutPassword()
{
    QFETCH(QString, password);
    QFETCH(QString, reason);
    LogCapture log;
    QVERIFY(!m_server->start(m_port, password));
    QCOMPARE(m_server->boundPort(), 0);
    QVERIFY(!m_server->isRunning());
    QVERIFY(log.hasMessage(QtCriticalMsg, QStringLiteral("RAVIX Link server not started: ") + reason));
    // SRT runs over UDP, so an exclusive UDP bind to the same port succeeds only if the refused
    // start left no socket open there.
    QUdpSocket probe;
    QVERIFY2(probe.bind(QHostAddress::Any, quint16(m_port), QAbstractSocket::DontShareAddress),
             "something listens on the port");
}

void RavixSourceServerTest::dropsFramesBeforeTheHelloButAnswersPings()
{
    LogCapture log;
    QVERIFY(m_server->start(m_port, kPassword));
    QSignalSpy songs(m_server.get(), &RavixSourceServer::songChangedSignal);
    QSignalSpy connected(m_server.get(), &RavixSourceServer::clientConnectedSignal);
    RawPeer peer;
    QVERIFY(connectPeer(peer));
    QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("Client connected, waiting for hello")));

    // One send carries audio, a song and a ping in that order. The pong therefore proves that the
    // two frames ahead of the ping were read as well, so their absence below means dropped and not
    // merely late.
    QVERIFY(peer.send(encodeAudioFrame(QByteArray(3000, 'a')) + encodeSongFrame(QStringLiteral("early"))
                      + encodePingFrame(1900000000123LL)));
    DecodedFrame frame;
    QVERIFY(peer.nextFrame(frame));
    QCOMPARE(frame.type, quint8(Pong));
    QCOMPARE(readTimestamp(payloadObject(frame.payload)), 1900000000123LL);
    // Must not reach a client that has yet to say hello. Had it been sent, the next frame read
    // below would be a count of 5 instead of the hello answer.
    m_server->sendListenerCount(5);
    QTest::qWait(300);
    QCOMPARE(songs.count(), 0);
    QCOMPARE(m_node->bufferedByteCount(), 0);

    // A hello with the password alone, one byte per send.
    const QByteArray hello = encodeFrame(Hello, R"({"password":"pw"})");
    // The 5 header bytes and 17 bytes of JSON arrive in 22 pieces, so the server has to collect
    // them across reads before it can answer.
    for (char byte : hello) {
        QVERIFY(peer.send(QByteArray(1, byte)));
        QTest::qWait(2);
    }
    QVERIFY(peer.nextFrame(frame));
    QCOMPARE(frame, (DecodedFrame{Hello, R"({"status":"ok"})"}));
    QCOMPARE(connected.count(), 1);
    // The hello named no stream details, so the signal carries an empty string and three zeros in
    // their place.
    QCOMPARE(connected.at(0), (QList<QVariant>{QString(), 0, 0, 0}));

    QVERIFY(peer.send(encodeAudioFrame(QByteArray(3000, 'b')) + encodeSongFrame(QStringLiteral("late"))));
    QTRY_COMPARE(songs.count(), 1);
    QCOMPARE(songs.at(0).at(0).toString(), QStringLiteral("late"));
    // Exactly the second payload: 6000 would mean the audio from before the hello had been kept,
    // 3005 that the frame header had been passed on with the audio.
    QCOMPARE(m_node->bufferedByteCount(), 3000);
    m_server->sendListenerCount(7);
    QVERIFY(peer.nextFrame(frame));
    QCOMPARE(frame.type, quint8(ListenerCount));
    QCOMPARE(readInt(payloadObject(frame.payload), QStringLiteral("count"), -1), 7);
}

void RavixSourceServerTest::skipsFramesOfOtherTypes()
{
    QVERIFY(m_server->start(m_port, kPassword));
    QSignalSpy songs(m_server.get(), &RavixSourceServer::songChangedSignal);
    RawPeer peer;
    QVERIFY(connectPeer(peer));
    QVERIFY(peer.send(encodeHelloFrame(QStringLiteral("mp3"), 128, 48000, 2, kPassword)));
    DecodedFrame frame;
    QVERIFY(peer.nextFrame(frame));
    // Each odd frame is followed by a song titled with its type number. Five songs ending in "9"
    // show that the server stepped over exactly 100 payload bytes each time and stayed in line
    // with the stream, without closing the client.
    for (quint8 type : {0, 3, 5, 7, 9}) {
        QVERIFY(peer.send(encodeFrame(type, QByteArray(100, char(type))) + encodeSongFrame(QString::number(type))));
    }
    QTRY_COMPARE(songs.count(), 5);
    QCOMPARE(songs.at(4).at(0).toString(), QStringLiteral("9"));
    QCOMPARE(m_node->bufferedByteCount(), 0);
    QVERIFY(m_server->isClientAuthenticated());
}

void RavixSourceServerTest::wrongHelloPasswordIsAnsweredAndClosed()
{
    QVERIFY(m_server->start(m_port, kPassword));
    QSignalSpy connected(m_server.get(), &RavixSourceServer::clientConnectedSignal);
    QSignalSpy disconnected(m_server.get(), &RavixSourceServer::clientDisconnectedSignal);
    RawPeer peer;
    // The passphrase is right, the hello's password is not.
    QVERIFY(connectPeer(peer));
    // Differs from the real password only in the case of one letter, so the comparison has to be
    // exact.
    QVERIFY(peer.send(encodeHelloFrame(QStringLiteral("mp3"), 128, 48000, 2, QStringLiteral("pW"))));
    DecodedFrame frame;
    QVERIFY(peer.nextFrame(frame));
    QCOMPARE(frame, (DecodedFrame{Error, R"({"message":"Authentication failed"})"}));
    QVERIFY(peer.waitClosed(5000));
    QVERIFY(!m_server->isClientConnected());
    QCOMPARE(connected.count(), 0);
    // The disconnect signal is the counterpart of the connect signal: a client that was never
    // announced leaves without one.
    QCOMPARE(disconnected.count(), 0);
}

void RavixSourceServerTest::silentClientIsClosedAtTheDeadline_data()
{
    QTest::addColumn<int>("deadlineMs");
    // 0 leaves the server's own deadline in place, so this row takes the full ten seconds and pins
    // the default; the other row goes through the test setter.
    QTest::newRow("real time, 10 s") << 0;
    QTest::newRow("shortened, 300 ms") << 300;
}

void RavixSourceServerTest::silentClientIsClosedAtTheDeadline()
{
    QFETCH(int, deadlineMs);
    LogCapture log;
    if (deadlineMs > 0) {
        m_server->setAuthenticationDeadlineForTests(deadlineMs);
    }
    const int expectedMs = deadlineMs > 0 ? deadlineMs : 10000;
    QVERIFY(m_server->start(m_port, kPassword));
    QSignalSpy disconnected(m_server.get(), &RavixSourceServer::clientDisconnectedSignal);
    RawPeer peer;
    QElapsedTimer sinceAccept;
    QVERIFY(connectPeer(peer));
    sinceAccept.start();
    DecodedFrame frame;
    // The wait outlasts the deadline by 2 s, so a late answer is still received and fails on its
    // measured time below.
    QVERIFY(peer.nextFrame(frame, expectedMs + 2000));
    const qint64 elapsedMs = sinceAccept.elapsed();
    QCOMPARE(frame, (DecodedFrame{Error, R"({"message":"Authentication timeout"})"}));
    // The clock starts once connectPeer() returns, a little after the server accepted, so the
    // answer may seem up to 100 ms early. For the 300 ms row the accepted span is 200 to 800 ms,
    // for the default 9900 to 10500 ms.
    QVERIFY2(elapsedMs >= expectedMs - 100 && elapsedMs <= expectedMs + 500, qPrintable(QString::number(elapsedMs)));
    QVERIFY(log.hasMessage(QtWarningMsg, QStringLiteral("Client did not authenticate within timeout, disconnecting")));
    QVERIFY(peer.waitClosed(5000));
    QVERIFY(!m_server->isClientConnected());
    QCOMPARE(disconnected.count(), 0);
}

// A contributor that stopped sending while libsrt kept its connection alive held the only slot
// for good: silence on air, and every other contributor kept out.
void RavixSourceServerTest::authenticatedClientGoneSilentFreesTheSlot()
{
    LogCapture log;
    m_server->setSilenceDeadlineForTests(600);
    QVERIFY(m_server->start(m_port, kPassword));
    QSignalSpy connected(m_server.get(), &RavixSourceServer::clientConnectedSignal);
    QSignalSpy disconnected(m_server.get(), &RavixSourceServer::clientDisconnectedSignal);
    RawPeer pinging;
    QVERIFY(connectPeer(pinging));
    QVERIFY(pinging.send(encodeHelloFrame(QStringLiteral("mp3"), 128, 48000, 2, kPassword)));
    DecodedFrame frame;
    QVERIFY(pinging.nextFrame(frame));
    QCOMPARE(connected.count(), 1);
    // Pings alone keep a contributor on, however long it has no audio.
    for (int i = 0; i < 10; ++i) {
        QVERIFY(pinging.send(encodePingFrame(i)));
        QTest::qWait(200);
    }
    QVERIFY(m_server->isClientAuthenticated());
    QCOMPARE(disconnected.count(), 0);
    // What it sent while the server's thread was held up counts, though it is read only after.
    QVERIFY(pinging.send(encodePingFrame(99)));
    // Blocks the thread that the server runs in for longer than the deadline. When it wakes, the
    // deadline has passed by the clock while ping 99 still lies unread, and the server must take
    // that ping into account before it judges the client silent.
    QThread::msleep(900);
    bool isAnswered = false;
    // The pongs to pings 0 to 9 were never read and come first, so the loop passes over them until
    // the one stamped 99. It also ends if no further pong comes.
    while (!isAnswered && pinging.nextFrameOfType(Pong, frame)) {
        isAnswered = readTimestamp(payloadObject(frame.payload)) == 99;
    }
    QVERIFY(isAnswered);
    QCOMPARE(disconnected.count(), 0);

    // From here on the peer sends nothing, though its connection stays open; the server has to end
    // it by itself.
    QVERIFY(disconnected.wait(3000));
    QVERIFY(log.hasMessage(QtWarningMsg, QStringLiteral("Client sent nothing for 600 ms, disconnecting")));
    QVERIFY(pinging.waitClosed(5000));
    RawPeer next;
    QVERIFY(connectPeer(next));
    QVERIFY(next.send(encodeHelloFrame(QStringLiteral("mp3"), 128, 48000, 2, kPassword)));
    QVERIFY(next.nextFrame(frame));
    QCOMPARE(frame, (DecodedFrame{Hello, R"({"status":"ok"})"}));
    QCOMPARE(connected.count(), 2);
}

// A second contributor waits in the queue while one is on air; one that gave up there was
// taken with its hello when the slot freed, and announced live though it had gone.
void RavixSourceServerTest::queuedClientThatLeftIsNeverAnnounced()
{
    QVERIFY(m_server->start(m_port, kPassword));
    QSignalSpy connected(m_server.get(), &RavixSourceServer::clientConnectedSignal);
    QSignalSpy disconnected(m_server.get(), &RavixSourceServer::clientDisconnectedSignal);
    const QByteArray hello = encodeHelloFrame(QStringLiteral("mp3"), 128, 48000, 2, kPassword);
    RawPeer onAir;
    QVERIFY(connectPeer(onAir));
    QVERIFY(onAir.send(hello));
    DecodedFrame frame;
    QVERIFY(onAir.nextFrame(frame));
    QCOMPARE(connected.count(), 1);

    RawPeer queued;
    // Connected by hand: the client on air already makes isClientConnected() true, so
    // connectPeer() could not tell whether this one was taken.
    queued.connectTo(m_port, LinkTest::passphraseFor(kPassword));
    QVERIFY(queued.waitConnected());
    QVERIFY(queued.send(hello));
    // The pauses let the hello, and then the close, reach the server's side while the slot is
    // still taken. Without them the slot could free first and the queued client would be a live
    // one.
    QTest::qWait(300);
    queued.close();
    QTest::qWait(300);
    onAir.close();
    QVERIFY(disconnected.wait(5000));
    // Gives the server time to go through its queue once the slot is free. The count staying at 1
    // means that the departed client was not announced from the hello it left behind.
    QTest::qWait(1000);
    QCOMPARE(connected.count(), 1);
    QVERIFY(!m_server->isClientConnected());

    RawPeer next;
    QVERIFY(connectPeer(next));
    QVERIFY(next.send(hello));
    QVERIFY(next.nextFrame(frame));
    QCOMPARE(frame, (DecodedFrame{Hello, R"({"status":"ok"})"}));
    QCOMPARE(connected.count(), 2);
}

void RavixSourceServerTest::busyPortMovesToTheNextOne_data()
{
    QTest::addColumn<bool>("heldBySrtLiveTransmit");
    QTest::newRow("held by a UDP socket") << false;
    QTest::newRow("held by srt-live-transmit") << true;
}

void RavixSourceServerTest::busyPortMovesToTheNextOne()
{
    QFETCH(bool, heldBySrtLiveTransmit);
    LogCapture log;
    // Both holders live until the function returns, so the port stays taken throughout start().
    QUdpSocket holder;
    LinkTest::LiveTransmit transmit;
    if (heldBySrtLiveTransmit) {
        QVERIFY(transmit.startListener(m_port, QByteArray(), QStringLiteral("/dev/null")));
        // The tool is a separate process and takes the port some time after launch; starting the
        // server earlier could find the port still free.
        QVERIFY(transmit.waitListening());
    } else {
        QVERIFY(holder.bind(QHostAddress::Any, quint16(m_port), QAbstractSocket::DontShareAddress));
    }
    QVERIFY(m_server->start(m_port, kPassword));
    QCOMPARE(m_server->boundPort(), m_port + 1);
    QVERIFY(log.hasMessage(QtInfoMsg, QStringLiteral("RAVIX Link: port %1 was busy, bound to %2 instead")
                                          .arg(m_port)
                                          .arg(m_port + 1)));
}

void RavixSourceServerTest::lastPortHeldFailsWithItsRange()
{
    LogCapture log;
    QUdpSocket holder;
    // The port number is fixed here, unlike m_port, so a machine that already uses it skips the
    // test instead of failing it.
    if (!holder.bind(QHostAddress::Any, 65535, QAbstractSocket::DontShareAddress)) {
        QSKIP("UDP port 65535 is in use on this machine");
    }
    QVERIFY(!m_server->start(65535, kPassword));
    QCOMPARE(m_server->boundPort(), 0);
    QVERIFY(!m_server->isRunning());
    // 65535 is the highest UDP port, so the search has no next one to try: the range ends there
    // and does not wrap round to 0.
    QVERIFY(log.hasMessage(QtCriticalMsg, QStringLiteral("Failed to bind RAVIX Link to any port in range 65535 to 65535")));
}

void RavixSourceServerTest::oversizedFramesCloseTheClient_data()
{
    QTest::addColumn<bool>("afterHello");
    QTest::addColumn<int>("type");
    QTest::addColumn<quint32>("length");

    QTest::newRow("4 GB audio after the hello") << true << 1 << 0xFFFFFFFFu;
    QTest::newRow("4 GB of type 9 after the hello") << true << 9 << 0xFFFFFFFFu;
    QTest::newRow("4 GB audio before the hello") << false << 1 << 0xFFFFFFFFu;
    // 102400 bytes are well within the 1 MiB allowed for an audio payload, so this row passes only
    // if a lower limit holds until the hello has been accepted.
    QTest::newRow("100 KiB audio before the hello") << false << 1 << quint32(100 * 1024);
}

void RavixSourceServerTest::oversizedFramesCloseTheClient()
{
    QFETCH(bool, afterHello);
    QFETCH(int, type);
    QFETCH(quint32, length);
    LogCapture log;
    QVERIFY(m_server->start(m_port, kPassword));
    QSignalSpy disconnected(m_server.get(), &RavixSourceServer::clientDisconnectedSignal);
    RawPeer peer;
    QVERIFY(connectPeer(peer));
    DecodedFrame frame;
    if (afterHello) {
        QVERIFY(peer.send(encodeHelloFrame(QStringLiteral("mp3"), 128, 48000, 2, kPassword)));
        QVERIFY(peer.nextFrame(frame));
    }
    // The header and a little of the body: the server must not wait for the rest.
    QVERIFY(peer.send(LinkTest::frameHeader(quint8(type), length) + QByteArray(2000, 'x')));
    QTRY_VERIFY_WITH_TIMEOUT(!m_server->isClientConnected(), 1000);
    QVERIFY(log.hasMessage(QtWarningMsg, QStringLiteral("Client sent an oversized frame, disconnecting")));
    // The disconnect is signalled only for the client that had been announced, which is the one
    // that got past its hello.
    QCOMPARE(disconnected.count(), afterHello ? 1 : 0);
    // The 2000 bytes that did arrive belong to a refused frame, so none of them may be handed on
    // as audio.
    QCOMPARE(m_node->bufferedByteCount(), 0);
    QVERIFY(peer.waitClosed(5000));
}

void RavixSourceServerTest::callerWithoutPassphraseIsRefused()
{
    LogCapture log;
    QVERIFY(m_server->start(m_port, kPassword));
    RawPeer peer;
    peer.connectTo(m_port, QByteArray());
    QVERIFY(!peer.waitConnected());
    // libsrt's reason when one end sets a passphrase and the other does not. The caller is turned
    // away in the handshake, before the server has a client to deal with.
    QCOMPARE(peer.rejectReason(), int(SRT_REJ_UNSECURE));

    // And an outside tool the same way.
    LinkTest::LiveTransmit transmit;
    QVERIFY(transmit.startCaller(m_port, QByteArray()));
    transmit.process().write(QByteArray(1000, 'x'));
    QTest::qWait(2000);
    QVERIFY(!m_server->isClientConnected());
    // The state above shows only the present moment; the log would also reveal a client that was
    // taken and dropped during the two seconds.
    QVERIFY(!log.contains(QStringLiteral("Client connected")));
}

// libsrt refused each wrong passphrase at once and unseen: a peer could try some hundred
// passwords a second, and the log never showed it.
void RavixSourceServerTest::connectionAttemptsFromOneAddressArePaced()
{
    LogCapture log;
    // At most 3 attempts within 2000 ms. The window must be longer than the five quick attempts
    // below take, or the last ones would be let through to the passphrase check.
    m_server->setAttemptPacingForTests(2000, 3);
    QVERIFY(m_server->start(m_port, kPassword));
    QList<int> reasons;
    for (int attempt = 0; attempt < 5; ++attempt) {
        RawPeer guess;
        guess.connectTo(m_port, LinkTest::passphraseFor(QStringLiteral("guess %1").arg(attempt)));
        QVERIFY(!guess.waitConnected());
        reasons.append(guess.rejectReason());
    }
    // Attempts 0 to 2 fail on their passphrase. Attempts 3 and 4 get the overload reason instead,
    // which tells the caller nothing about whether its guess was right.
    QCOMPARE(reasons, (QList<int>{SRT_REJ_BADSECRET, SRT_REJ_BADSECRET, SRT_REJ_BADSECRET, SRT_REJX_OVERLOAD,
                                  SRT_REJX_OVERLOAD}));
    const QString warning = QStringLiteral("RAVIX Link: more than 3 connection attempts within 2000 ms from 127.0.0.1;");
    QVERIFY(log.contains(QtWarningMsg, warning));
    // The second search starts just behind the first match, so -1 means that two paced refusals
    // gave a single warning.
    QCOMPARE(log.indexOf(QtWarningMsg, warning, log.indexOf(QtWarningMsg, warning) + 1), -1);

    // Within the window even the right password waits; after it, it gets in.
    RawPeer contributor;
    contributor.connectTo(m_port, LinkTest::passphraseFor(kPassword));
    QVERIFY(!contributor.waitConnected());
    QCOMPARE(contributor.rejectReason(), SRT_REJX_OVERLOAD);
    // 100 ms more than the window, counted from the last refused attempt, so that every earlier
    // attempt has aged out.
    QTest::qWait(2100);
    RawPeer later;
    QVERIFY(connectPeer(later));
}

void RavixSourceServerTest::floodingClientNeverFreezesTheServer_data()
{
    QTest::addColumn<bool>("afterHello");
    QTest::newRow("pings before the hello") << false;
    QTest::newRow("hellos after the hello") << true;
}

// An 8 s flood of small frames held the GUI thread for 11 to 22 s, the authentication deadline
// checked only after it, and every repeated hello announced the client anew.
void RavixSourceServerTest::floodingClientNeverFreezesTheServer()
{
    QFETCH(bool, afterHello);
    LogCapture log;
    QVERIFY(m_server->start(m_port, kPassword));
    QSignalSpy connected(m_server.get(), &RavixSourceServer::clientConnectedSignal);
    RawPeer peer;
    QElapsedTimer sinceAccept;
    QVERIFY(connectPeer(peer));
    sinceAccept.start();
    const QByteArray hello = encodeHelloFrame(QStringLiteral("mp3"), 128, 44100, 2, kPassword);
    if (afterHello) {
        QVERIFY(peer.send(hello));
        DecodedFrame frame;
        QVERIFY(peer.nextFrame(frame));
        QCOMPARE(frame, (DecodedFrame{Hello, R"({"status":"ok"})"}));
    }

    // Begun after the hello exchange, so the longest gap it reports comes from the flood and not
    // from connecting.
    LinkTest::StallMeter meter;
    {
        // The inner block destroys the flood, which writes to the peer's socket, before the
        // results are checked and well before the peer itself goes.
        LinkTest::Flood flood(peer.socket(), afterHello ? hello : encodePingFrame(1900000000123LL), 8000);
        if (afterHello) {
            QVERIFY(LinkTest::waitFor([&] { return flood.isFinished(); }, 10000));
            // The backlog libsrt still holds is read at the budget's pace, the thread still free.
            QTest::qWait(1000);
        } else {
            // Pings are answered before the hello but do not put off the authentication deadline,
            // so the client must be gone after about 10 s; 13 s leaves room for a late close to be
            // measured.
            QVERIFY(LinkTest::waitFor([this] { return !m_server->isClientConnected(); }, 13000));
        }
        // Guards the test itself: with little data sent, a short stall would prove nothing about
        // load.
        QVERIFY(flood.sentBytes() > 1024 * 1024);
    }
    QVERIFY2(meter.longestGapMs() < 1000, qPrintable(QString::number(meter.longestGapMs())));
    if (afterHello) {
        // Thousands of valid hellos after the first leave the client signed in and are not
        // announced again.
        QCOMPARE(connected.count(), 1);
        QVERIFY(m_server->isClientAuthenticated());
    } else {
        const qint64 closedAtMs = sinceAccept.elapsed();
        QVERIFY2(closedAtMs >= 9900 && closedAtMs <= 11000, qPrintable(QString::number(closedAtMs)));
        QVERIFY(log.hasMessage(QtWarningMsg, QStringLiteral("Client did not authenticate within timeout, disconnecting")));
        QCOMPARE(connected.count(), 0);
    }
}

// The class is declared in a .cpp file, so the moc output has to be included after it; without
// that line the code behind Q_OBJECT is missing at link time.
RAVIX_TEST_GUILESS_MAIN(RavixSourceServerTest)
#include "RavixSourceServerTest.moc"
