#include <algorithm>
#include <memory>

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "EventLoopMarks.h"
#include "OneReplyHttpServer.h"
#include "RavixTest.h"
#include "StationWireHarness.h"
#include "StreamService.h"
#include "encoders/Encoder.h"
#include "streaming/Icecast.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/StreamerWidget.h"

using StationWire::Harness;

namespace {

const QString kServerName = QStringLiteral("Studio Server");
const QString kEncoderName = QStringLiteral("MP3 128");
const QString kStationName = QStringLiteral("Studio");
// The stations connect with a 5 s time-out; the box that follows is answered within 10 ms.
constexpr int kFailureTimeoutMs = 15000;
// A server's own words in a box end with this mark when they were cut.
const QString kCutMark = QStringLiteral("\n[\u2026]");
constexpr int kMaxServerTextChars = 2048;

enum class Wire {
    WrongPassword,
    BusyMount,
    MarkupReply,
    FloodedReply,
    NothingListening,
    ClosesWithoutReply,
    NeverConnects,
};

} // namespace

Q_DECLARE_METATYPE(Wire)

// One station of the main window against a server that refuses, closes, stays silent or is
// not there: the panel ends Offline and the operator reads one "Connection failed" box that
// says why, with the server's own words as plain text.
class StationFailureTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void failuresOnTheWire_data();
    void failuresOnTheWire();
    void timeoutBoxOfAnEarlierAttempt();
    void goingOfflineDuringAReconnectEndsIt();
    void timeoutBoxAfterTheListWasRebuilt();
    void refusedReconnectTellsTheOperator();

private:
    std::unique_ptr<Harness> m_harness;
    RavixTest::StreamService m_icecast;
};

void StationFailureTest::initTestCase()
{
    if (!m_icecast.readShared()) {
        QSKIP("No icecast2: run through ctest, whose fixture starts it");
    }
    m_harness = std::make_unique<Harness>();
    m_harness->createWindow();
}

void StationFailureTest::init()
{
    // The window loaded the settings file first; the records of each case come after it.
    Harness::resetRecords();
    m_harness->clearBoxes();
}

void StationFailureTest::cleanup()
{
    m_harness->goOffline();
    Harness::resetRecords();
    m_harness->rebuildStations();
}

void StationFailureTest::cleanupTestCase()
{
    m_harness.reset();
}

void StationFailureTest::failuresOnTheWire_data()
{
    QTest::addColumn<Wire>("wire");
    QTest::addColumn<int>("reconnectMode");
    QTest::addColumn<QString>("text");
    // Else the box's text must only begin with it (the socket's own error text follows).
    QTest::addColumn<bool>("isWholeText");
    QTest::addColumn<QMessageBox::Icon>("icon");

    const QString refused = QStringLiteral("Connection to server %1 failed.\n\n").arg(kServerName);
    QTest::newRow("wrong source password")
        << Wire::WrongPassword << int(Streamer::Normal)
        << refused + QStringLiteral("Reason:\nWrong password or username supplied.") << true << QMessageBox::Critical;
    QTest::newRow("mount point in use") << Wire::BusyMount << int(Streamer::Never)
                                        << refused + QStringLiteral("Mount point is already in use.") << true
                                        << QMessageBox::Critical;
    QTest::newRow("another reply, markup shown literally")
        << Wire::MarkupReply << int(Streamer::Never)
        << refused +
               QStringLiteral("The server returned an unexpected answer. See below message for details\n\n"
                              "HTTP/1.0 500 <b>x</b>\n\n")
        << true << QMessageBox::Critical;
    // 60 KiB with tabs, ESC and NUL in long lines: the box keeps its buttons on the screen.
    QTest::newRow("flooded reply, cut and without control characters")
        << Wire::FloodedReply << int(Streamer::Never)
        << refused +
               QStringLiteral("The server returned an unexpected answer. See below message for details\n\n"
                              "HTTP/1.0 500 Internal Server Error\n\nwordword [31mred[0m  word")
        << false << QMessageBox::Critical;
    QTest::newRow("nothing listening")
        << Wire::NothingListening << int(Streamer::Normal)
        << QStringLiteral("Could not establish a connection to server %1.\n\nPlease check the server address and port "
                          "settings.\n\nError details:\n")
               .arg(kServerName)
        << false << QMessageBox::Information;
    QTest::newRow("closed without a reply, Icecast without TLS")
        << Wire::ClosesWithoutReply << int(Streamer::Never)
        << QStringLiteral("Failed!\n\nA connection could be established but the server closed the connection without "
                          "sending a response.\n\nThis can happen if you are trying to connect to a SSL/TLS server but "
                          "encryption is disabled.\nPlease enable TLS/SSL encryption and try again.\n\nError details:\n")
        << false << QMessageBox::Information;
    QTest::newRow("connect never completes")
        << Wire::NeverConnects << int(Streamer::Normal)
        << QStringLiteral("Connection to server %1 timed out.\n\n").arg(kServerName) << true << QMessageBox::Information;
}

void StationFailureTest::failuresOnTheWire()
{
    QFETCH(Wire, wire);
    QFETCH(int, reconnectMode);
    QFETCH(QString, text);
    QFETCH(bool, isWholeText);
    QFETCH(QMessageBox::Icon, icon);

    const int icecastPort = m_icecast.intValue(QStringLiteral("ICECAST_PORT"));
    const QString sourcePassword = m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    RavixTest::StreamService peer;
    std::unique_ptr<Icecast> mountHolder;
    SettingsManager::ServerSettings server =
        Harness::icecastServer(kServerName, icecastPort, QStringLiteral("/failure"), sourcePassword);
    switch (wire) {
    case Wire::WrongPassword:
        server.password = QStringLiteral("not the password");
        break;
    case Wire::BusyMount: {
        // Another source holds the mount first.
        mountHolder = std::make_unique<Icecast>(false);
        mountHolder->setAddress(QStringLiteral("127.0.0.1"));
        mountHolder->setPort(icecastPort);
        mountHolder->setUser(QStringLiteral("source"));
        mountHolder->setPassword(sourcePassword);
        mountHolder->setMountpoint(QStringLiteral("/busy"));
        mountHolder->setCodec(0);
        mountHolder->setReconnectMode(Streamer::Never);
        QSignalSpy established(mountHolder.get(), &Streamer::streamEstablishedSignal);
        mountHolder->startStream();
        QVERIFY(established.wait(kFailureTimeoutMs));
        server.mountpoint = QStringLiteral("/busy");
        break;
    }
    case Wire::MarkupReply:
        QVERIFY2(peer.startPeer(QStringLiteral("reply-markup-500")), qPrintable(peer.errorText()));
        server.port = quint32(peer.intValue(QStringLiteral("PEER_PORT")));
        break;
    case Wire::FloodedReply:
        QVERIFY2(peer.startPeer(QStringLiteral("reply-control-flood")), qPrintable(peer.errorText()));
        server.port = quint32(peer.intValue(QStringLiteral("PEER_PORT")));
        break;
    case Wire::NothingListening: {
        QTcpServer placeholder;
        QVERIFY(placeholder.listen(QHostAddress::LocalHost));
        server.port = placeholder.serverPort();
        break;
    }
    case Wire::ClosesWithoutReply:
        QVERIFY2(peer.startPeer(QStringLiteral("close")), qPrintable(peer.errorText()));
        server.port = quint32(peer.intValue(QStringLiteral("PEER_PORT")));
        break;
    case Wire::NeverConnects:
        QVERIFY2(peer.startPeer(QStringLiteral("backlog")), qPrintable(peer.errorText()));
        server.port = quint32(peer.intValue(QStringLiteral("PEER_PORT")));
        break;
    }

    SettingsManager* settings = SettingsManager::instance();
    settings->servers.append(server);
    settings->encoders.append(Harness::encoder(kEncoderName, int(EncoderCodec::MP3)));
    settings->streamSettings.reconnectMode = reconnectMode;
    // A station refused on its way on air was never heard: the box tells the operator, no
    // "disconnected" notification does.
    RavixTest::OneReplyHttpServer notified(QByteArray("{}"));
    QVERIFY(notified.listen());
    settings->notificationSettings.openURLWhenDisconnected = true;
    settings->notificationSettings.disconnectedURL = notified.address() + QStringLiteral("/disconnected");
    Harness::addStation(kStationName, kServerName, kEncoderName);
    m_harness->rebuildStations();
    StreamerWidget* station = m_harness->panel(0);
    QVERIFY(station != nullptr);

    m_harness->connectStation(0);
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->boxes().size(), 1, kFailureTimeoutMs);
    QTRY_COMPARE(station->status(), StreamerWidget::Offline);
    // Nothing further follows: no second box, no reconnect.
    QVERIFY(RavixTest::waitPastTimers(1500));
    QVERIFY2(m_harness->boxes().size() == 1, qPrintable(m_harness->boxes().constFirst().title + QStringLiteral(": ")
                                                        + m_harness->boxes().constFirst().text));
    QCOMPARE(station->status(), StreamerWidget::Offline);
    QCOMPARE(notified.requestLines().size(), 0);

    const StationWire::Box box = m_harness->boxes().constFirst();
    QVERIFY2(box.title == QStringLiteral("Connection failed"), qPrintable(box.title + QStringLiteral(": ") + box.text));
    QCOMPARE(box.title, QStringLiteral("Connection failed"));
    QCOMPARE(box.icon, icon);
    QCOMPARE(box.textFormat, Qt::PlainText);
    if (isWholeText) {
        QCOMPARE(box.text, text);
    } else {
        QVERIFY2(box.text.startsWith(text), qPrintable(box.text));
        QVERIFY2(box.text.size() > text.size(), "the error details are missing");
    }
    if (wire == Wire::FloodedReply) {
        QVERIFY2(box.text.endsWith(kCutMark), qPrintable(box.text.right(100)));
        const qsizetype replyAt = text.indexOf(QStringLiteral("HTTP/1.0 500"));
        QCOMPARE(box.text.size() - replyAt - kCutMark.size(), qsizetype(kMaxServerTextChars));
        const qsizetype controlAt = std::find_if(box.text.cbegin(), box.text.cend(), [](QChar c) {
                                        return c != QLatin1Char('\n') && c.category() == QChar::Other_Control;
                                    }) - box.text.cbegin();
        QCOMPARE(controlAt, box.text.size());
    }
    if (wire == Wire::NeverConnects) {
        // The panel shows Connecting until the operator has closed the box.
        QCOMPARE(box.firstPanelStatus, int(StreamerWidget::Connecting));
    } else {
        QCOMPARE(box.firstPanelStatus, int(StreamerWidget::Offline));
    }
    if (mountHolder) {
        mountHolder->stopStream();
    }
}

// The operator disconnects and connects again while the box of a timed-out attempt is still
// open, and the new attempt goes online: closing the old box leaves the station online, and
// Disconnect still stops its stream.
void StationFailureTest::timeoutBoxOfAnEarlierAttempt()
{
    const int icecastPort = m_icecast.intValue(QStringLiteral("ICECAST_PORT"));
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(QStringLiteral("backlog")), qPrintable(peer.errorText()));
    SettingsManager* settings = SettingsManager::instance();
    SettingsManager::ServerSettings server = Harness::icecastServer(
        kServerName, icecastPort, QStringLiteral("/rerun"), m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD")));
    server.port = quint32(peer.intValue(QStringLiteral("PEER_PORT")));
    settings->servers.append(server);
    settings->encoders.append(Harness::encoder(kEncoderName, int(EncoderCodec::MP3)));
    Harness::addStation(kStationName, kServerName, kEncoderName);
    m_harness->rebuildStations();
    StreamerWidget* station = m_harness->panel(0);
    QVERIFY(station != nullptr);

    bool isOnlineAgain = false;
    m_harness->whileNextBoxIsOpen([&] {
        emit station->disconnectClicked();
        settings->servers[0].port = quint32(icecastPort);
        m_harness->connectStation(0);
        isOnlineAgain = QTest::qWaitFor([station] { return station->status() == StreamerWidget::Connected; },
                                        kFailureTimeoutMs);
    });
    m_harness->connectStation(0);
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->boxes().size(), 1, kFailureTimeoutMs);
    QCOMPARE(m_harness->boxes().constFirst().text,
             QStringLiteral("Connection to server %1 timed out.\n\n").arg(kServerName));
    QVERIFY(isOnlineAgain);

    // The box's queued steps have run once the loop came round.
    QVERIFY(RavixTest::waitPastTimers(200));
    QCOMPARE(station->status(), StreamerWidget::Connected);
    QVERIFY(m_harness->streamer(0) != nullptr);
    QCOMPARE(m_harness->streamer(0)->getState(), Streamer::Streaming);

    emit station->disconnectClicked();
    QCOMPARE(station->status(), StreamerWidget::Offline);
    QCOMPARE(m_harness->streamer(0)->getState(), Streamer::Disconnected);
}

// The operator goes offline while a station waits to reconnect after its server closed the
// stream: the station stays Offline and its streamer tries no further connect.
void StationFailureTest::goingOfflineDuringAReconnectEndsIt()
{
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(QStringLiteral("answer-close")), qPrintable(peer.errorText()));
    SettingsManager* settings = SettingsManager::instance();
    SettingsManager::ServerSettings server =
        Harness::icecastServer(kServerName, 0, QStringLiteral("/reconnect"), QStringLiteral("source password"));
    server.port = quint32(peer.intValue(QStringLiteral("PEER_PORT")));
    settings->servers.append(server);
    settings->encoders.append(Harness::encoder(kEncoderName, int(EncoderCodec::MP3)));
    settings->streamSettings.reconnectMode = int(Streamer::Normal);
    // Long enough for the stop to come first; short enough that a retry left running shows.
    settings->streamSettings.reconnectDelay = 2.0;
    Harness::addStation(kStationName, kServerName, kEncoderName);
    m_harness->rebuildStations();
    StreamerWidget* station = m_harness->panel(0);
    QVERIFY(station != nullptr);

    m_harness->connectStation(0);
    QTRY_COMPARE_WITH_TIMEOUT(station->status(), StreamerWidget::Connected, kFailureTimeoutMs);
    // The peer closes once it has read some audio; the station waits to reconnect.
    QTRY_COMPARE_WITH_TIMEOUT(station->status(), StreamerWidget::Connecting, kFailureTimeoutMs);
    const int connectionCount = peer.peerConnectionCount();
    m_harness->goOffline();
    QCOMPARE(station->status(), StreamerWidget::Offline);

    // Past the reconnect delay: a retry left running has fired by then.
    QVERIFY(RavixTest::waitPastTimers(4000));
    QCOMPARE(station->status(), StreamerWidget::Offline);
    QCOMPARE(m_harness->streamer(0)->getState(), Streamer::Disconnected);
    QCOMPARE(peer.peerConnectionCount(), connectionCount);
    QCOMPARE(m_harness->boxes().size(), 0);
}

// While the box of a timed-out attempt is open, the station list is rebuilt and another
// station, now first in the list, goes online: closing the box leaves that station online.
void StationFailureTest::timeoutBoxAfterTheListWasRebuilt()
{
    const int icecastPort = m_icecast.intValue(QStringLiteral("ICECAST_PORT"));
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(QStringLiteral("backlog")), qPrintable(peer.errorText()));
    SettingsManager* settings = SettingsManager::instance();
    const QString stalledName = QStringLiteral("Stalled Server");
    SettingsManager::ServerSettings stalled = Harness::icecastServer(
        stalledName, icecastPort, QStringLiteral("/stalled"), m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD")));
    stalled.port = quint32(peer.intValue(QStringLiteral("PEER_PORT")));
    settings->servers.append(Harness::icecastServer(kServerName, icecastPort, QStringLiteral("/rebuilt"),
                                                    m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"))));
    settings->servers.append(stalled);
    settings->encoders.append(Harness::encoder(kEncoderName, int(EncoderCodec::MP3)));
    Harness::addStation(kStationName, stalledName, kEncoderName);
    m_harness->rebuildStations();

    bool isOtherOnline = false;
    m_harness->whileNextBoxIsOpen([&] {
        settings->stations.clear();
        Harness::addStation(QStringLiteral("Other"), kServerName, kEncoderName);
        Harness::addStation(kStationName, stalledName, kEncoderName);
        m_harness->rebuildStations();
        m_harness->connectStation(0);
        isOtherOnline = QTest::qWaitFor(
            [this] { return m_harness->panel(0)->status() == StreamerWidget::Connected; }, kFailureTimeoutMs);
    });
    m_harness->connectStation(0);
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->boxes().size(), 1, kFailureTimeoutMs);
    QCOMPARE(m_harness->boxes().constFirst().text,
             QStringLiteral("Connection to server %1 timed out.\n\n").arg(stalledName));
    QVERIFY(isOtherOnline);

    // The box's queued steps have run once the loop came round.
    QVERIFY(RavixTest::waitPastTimers(200));
    QCOMPARE(m_harness->panel(0)->name(), QStringLiteral("Other"));
    QCOMPARE(m_harness->panel(0)->status(), StreamerWidget::Connected);
    QCOMPARE(m_harness->streamer(0)->getState(), Streamer::Streaming);
    QCOMPARE(m_harness->panel(1)->status(), StreamerWidget::Offline);
    QCOMPARE(m_harness->boxes().size(), 1);
}

// A live station loses its connection and the server refuses the reconnect: the station is
// off the air for good, and the operator away from the screen hears of it once.
void StationFailureTest::refusedReconnectTellsTheOperator()
{
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(QStringLiteral("ok-then-unauthorized")), qPrintable(peer.errorText()));
    SettingsManager* settings = SettingsManager::instance();
    SettingsManager::ServerSettings server =
        Harness::icecastServer(kServerName, 0, QStringLiteral("/refused"), QStringLiteral("source password"));
    server.port = quint32(peer.intValue(QStringLiteral("PEER_PORT")));
    settings->servers.append(server);
    settings->encoders.append(Harness::encoder(kEncoderName, int(EncoderCodec::MP3)));
    settings->streamSettings.reconnectMode = int(Streamer::Normal);
    settings->streamSettings.reconnectDelay = 0.5;
    RavixTest::OneReplyHttpServer notified(QByteArray("{}"));
    QVERIFY(notified.listen());
    settings->notificationSettings.openURLWhenDisconnected = true;
    settings->notificationSettings.disconnectedURL =
        notified.address() + QStringLiteral("/disconnected?station=%STATION%");
    Harness::addStation(kStationName, kServerName, kEncoderName);
    m_harness->rebuildStations();
    StreamerWidget* station = m_harness->panel(0);
    QVERIFY(station != nullptr);

    m_harness->connectStation(0);
    QTRY_COMPARE_WITH_TIMEOUT(station->status(), StreamerWidget::Connected, kFailureTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->boxes().size(), 1, kFailureTimeoutMs);
    QCOMPARE(m_harness->boxes().constFirst().text,
             QStringLiteral("Connection to server %1 failed.\n\nReason:\nWrong password or username supplied.")
                 .arg(kServerName));
    QTRY_COMPARE(station->status(), StreamerWidget::Offline);
    QTRY_COMPARE_WITH_TIMEOUT(notified.requestLines().size(), 1, kFailureTimeoutMs);
    QCOMPARE(notified.requestLines().constFirst(), QByteArray("GET /disconnected?station=Studio HTTP/1.1"));

    // Once: the operator's Disconnect afterwards finds the station off the air already.
    m_harness->goOffline();
    QVERIFY(RavixTest::waitPastTimers(1500));
    QCOMPARE(notified.requestLines().size(), 1);
    QCOMPARE(m_harness->boxes().size(), 1);
}

RAVIX_TEST_MAIN(StationFailureTest)
#include "StationFailureTest.moc"
