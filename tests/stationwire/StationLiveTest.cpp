/*
 * Runs the main window's stations against icecast2 and compares its panels, buttons and locks with
 * what the server really reports and streams. A test adds records, rebuilds the panels, goes live
 * and waits until every panel is connected. Titles are then read back from the server's status or,
 * for Vorbis, from a captured stream run through ogginfo. The window and the settings singleton
 * are shared: init sets prefix, delay and a neutral title, and cleanup takes the stations offline
 * before it resets the records.
 */
#include <csignal>
#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "EngineTestSupport.h"
#include "EventLoopMarks.h"
#include "RavixTest.h"
#include "StationWireHarness.h"
#include "StreamService.h"
#include "core/EncoderCodec.h"
#include "player/PlayerWindow.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/StreamerWidget.h"

using StationWire::Harness;

namespace {

constexpr int kOnlineTimeoutMs = 15000;
constexpr int kSongTimeoutMs = 10000;
constexpr int kUpdateDelaySeconds = 2;
const QString kTitle = QStringLiteral("Artist - Title");
// Has to equal the prefix set in init() followed by kTitle.
const QString kPrefixedTitle = QStringLiteral("Now: Artist - Title");

QPushButton* button(MainWindow* window, const char* name)
{
    // Looks the button up by its object name in the window; an unknown name gives null, and the
    // callers use the result unchecked.
    return window->findChild<QPushButton*>(QLatin1String(name));
}

QString statusTitle(int port, const QString& mount)
{
    // A source that has no title yet gives an empty string, so the polling comparisons simply go
    // on waiting.
    return StationWire::icecastSource(port, mount).value(QStringLiteral("title")).toString();
}

// ogginfo's report of an Ogg capture; it names every logical stream's comments.
QString oggInfo(const QByteArray& capture)
{
    // ogginfo needs a file, so the capture is written to a directory that disappears on return.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("capture.ogg"));
    QFile file(path);
    // A failed or short write returns an empty report, which then fails the caller's search for
    // the title.
    if (!file.open(QIODevice::WriteOnly) || file.write(capture) != capture.size()) {
        return QString();
    }
    // Closing flushes the buffered bytes; without it the tool could read a shortened capture.
    file.close();
    return StationWire::runTool(QStringLiteral("ogginfo"), {path});
}

} // namespace

// Stations of the main window live on icecast2 with the JACK tone as input 1: titles reach
// every station after the delay and the Vorbis stream's comments, and a restarted server takes
// the stations back.
class StationLiveTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void titleReachesEveryLiveStationAfterTheDelay();
    void connectingStationGetsTheTitleWhenOnline();
    void stationsComeBackAfterServerRestart();
    void goingLiveAndOfflineDriveTheRecordingAndLocks();

private:
    // Adds records only. The caller rebuilds the stations afterwards, so several can be added for
    // one rebuild.
    void addIcecastStation(const QString& name, int port, const QString& password, const QString& mount, int codec);
    bool waitAllConnected();

    std::unique_ptr<Harness> m_harness;
    RavixTest::StreamService m_icecast;
    // Port and password of the shared server; the restart test uses a server of its own instead.
    int m_port = 0;
    QString m_password;
};

void StationLiveTest::initTestCase()
{
    if (EngineTest::duplexServer().isEmpty() || !m_icecast.readShared()) {
        QSKIP("No JACK server or icecast2: run through ctest, whose fixtures start them");
    }
    m_port = m_icecast.intValue(QStringLiteral("ICECAST_PORT"));
    m_password = m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    m_harness = std::make_unique<Harness>();
    QVERIFY(m_harness->createWindowWithTone());
}

void StationLiveTest::init()
{
    Harness::resetRecords();
    m_harness->clearBoxes();
    // A reference to the live settings. Some tests set the delay to 0, so it is put back before
    // each of them.
    SettingsManager::SongUpdateSettings& songs = SettingsManager::instance()->songUpdateSettings;
    songs.songPrefix = QStringLiteral("Now: ");
    songs.updateDelay = kUpdateDelaySeconds;
    // Replaces the title of the previous test; otherwise a leftover kTitle could satisfy a check
    // before the new one went out. It comes after the prefix and delay so that both apply to it.
    m_harness->window()->updateSong(QStringLiteral("Nobody - Nothing"));
}

void StationLiveTest::cleanup()
{
    // The streams end before their records and panels go.
    m_harness->goOffline();
    Harness::resetRecords();
    m_harness->rebuildStations();
}

void StationLiveTest::cleanupTestCase()
{
    m_harness.reset();
}

void StationLiveTest::addIcecastStation(const QString& name, int port, const QString& password, const QString& mount,
                                        int codec)
{
    SettingsManager* settings = SettingsManager::instance();
    // Server and encoder names derive from the station's: "A" gives "A server" and "A encoder".
    // The station finds them by these names, so each station in a test needs a name of its own.
    settings->servers.append(Harness::icecastServer(name + QStringLiteral(" server"), port, mount, password));
    settings->encoders.append(Harness::encoder(name + QStringLiteral(" encoder"), codec));
    Harness::addStation(name, name + QStringLiteral(" server"), name + QStringLiteral(" encoder"));
}

bool StationLiveTest::waitAllConnected()
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kOnlineTimeoutMs) {
        // Starts afresh each round, so the panels must all be connected in the same pass; one that
        // drops out again does not count. Without panels the result is true at once.
        bool isAllConnected = true;
        for (int i = 0; i < m_harness->panelCount(); ++i) {
            isAllConnected = isAllConnected && m_harness->panel(i)->isConnected();
        }
        if (isAllConnected) {
            return true;
        }
        // Keeps the event loop running between looks; a plain sleep would stall the very
        // connections being awaited.
        QTest::qWait(50);
    }
    return false;
}


void StationLiveTest::titleReachesEveryLiveStationAfterTheDelay()
{
    addIcecastStation(QStringLiteral("A"), m_port, m_password, QStringLiteral("/a"), int(EncoderCodec::MP3));
    addIcecastStation(QStringLiteral("B"), m_port, m_password, QStringLiteral("/b"), int(EncoderCodec::MP3));
    addIcecastStation(QStringLiteral("C"), m_port, m_password, QStringLiteral("/c"), int(EncoderCodec::Vorbis));
    m_harness->rebuildStations();
    m_harness->goLive();
    QVERIFY(waitAllConnected());
    // The stations have the title of before by now.
    QTRY_COMPARE_WITH_TIMEOUT(statusTitle(m_port, QStringLiteral("/a")), QStringLiteral("Now: Nobody - Nothing"),
                              kSongTimeoutMs);

    // Started before the title is set, so the measured time can exceed the real delay but not fall
    // short of it.
    QElapsedTimer sinceTitle;
    sinceTitle.start();
    m_harness->window()->updateSong(kTitle);
    QTRY_COMPARE_WITH_TIMEOUT(statusTitle(m_port, QStringLiteral("/a")), kPrefixedTitle, kSongTimeoutMs);
    // 2 * 1000 - 100 = 1900 ms, which leaves 100 ms for timers that fire slightly early.
    QVERIFY2(sinceTitle.elapsed() >= (kUpdateDelaySeconds * 1000) - 100, "the title went out before the delay");
    QTRY_COMPARE_WITH_TIMEOUT(statusTitle(m_port, QStringLiteral("/b")), kPrefixedTitle, kSongTimeoutMs);

    // The Vorbis station carries it in its stream's comments.
    const QString report = oggInfo(StationWire::captureMount(m_port, QStringLiteral("/c"), 4));
    QVERIFY2(report.contains(QStringLiteral("TITLE=") + kPrefixedTitle), qPrintable(report));
    QVERIFY(m_harness->boxes().isEmpty());
}

void StationLiveTest::connectingStationGetsTheTitleWhenOnline()
{
    SettingsManager::instance()->songUpdateSettings.updateDelay = 0;
    addIcecastStation(QStringLiteral("D"), m_port, m_password, QStringLiteral("/d"), int(EncoderCodec::MP3));
    m_harness->rebuildStations();
    m_harness->connectStation(0);
    // Makes sure the title is set while the station is still connecting. No event loop runs
    // between this check and updateSong, so the state cannot change in between.
    QCOMPARE(m_harness->panel(0)->status(), StreamerWidget::Connecting);
    m_harness->window()->updateSong(kTitle);
    QVERIFY(waitAllConnected());
    QTRY_COMPARE_WITH_TIMEOUT(statusTitle(m_port, QStringLiteral("/d")), kPrefixedTitle, kSongTimeoutMs);
}

void StationLiveTest::stationsComeBackAfterServerRestart()
{
    // Killing the shared server would take it away from everything else that uses it.
    RavixTest::StreamService ownIcecast;
    QVERIFY2(ownIcecast.startIcecast(), qPrintable(ownIcecast.errorText()));
    const int port = ownIcecast.intValue(QStringLiteral("ICECAST_PORT"));
    const QString password = ownIcecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    SettingsManager::instance()->songUpdateSettings.updateDelay = 0;
    addIcecastStation(QStringLiteral("MP3"), port, password, QStringLiteral("/r-mp3"), int(EncoderCodec::MP3));
    addIcecastStation(QStringLiteral("Vorbis"), port, password, QStringLiteral("/r-ogg"), int(EncoderCodec::Vorbis));
    m_harness->rebuildStations();
    m_harness->window()->updateSong(kTitle);
    m_harness->goLive();
    QVERIFY(waitAllConnected());
    StreamerWidget* mp3 = m_harness->panel(0);
    // Proves that audio was flowing before the server is killed, so the later comparison of sent
    // amounts has a real starting point.
    QTRY_VERIFY_WITH_TIMEOUT(mp3->sentKBytes() > 16, 5000);

    // SIGKILL leaves the server no chance to close its connections in an orderly way, as in a
    // crash.
    QVERIFY(::kill(pid_t(ownIcecast.pid()), SIGKILL) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(mp3->status(), StreamerWidget::Connecting, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->panel(1)->status(), StreamerWidget::Connecting, 10000);
    // A station that reconnects keeps the program live: nothing is unlocked by the station
    // poll that has run since.
    QVERIFY(RavixTest::waitPastTimers(600));
    QVERIFY(m_harness->window()->isLive());
    QVERIFY(button(m_harness->window(), "goOfflineButton")->isEnabled());
    QVERIFY(!m_harness->window()->settingsWindow()->isAudioSettingsEnabled());
    QVERIFY(!m_harness->window()->effectsWindow()->isRoutingChangeAllowed());
    // Blocks that arrive while the station reconnects are dropped and not counted.
    const int sentWhileDown = mp3->sentKBytes();
    QVERIFY(RavixTest::waitPastTimers(2000));
    QCOMPARE(mp3->sentKBytes(), sentWhileDown);
    QCOMPARE(mp3->status(), StreamerWidget::Connecting);

    // The station records are unchanged, so the server has to return on the same port for the
    // reconnects to succeed.
    QVERIFY2(ownIcecast.restartIcecast(), qPrintable(ownIcecast.errorText()));
    QVERIFY(waitAllConnected());
    QVERIFY(m_harness->boxes().isEmpty());

    // The feed is connected once: 128 kbit/s make about 16 kB a second, not twice that. Over
    // the time that really passed: a loaded machine returns from a wait late.
    QVERIFY(RavixTest::waitPastTimers(1000));
    const int sentBefore = mp3->sentKBytes();
    QElapsedTimer rateClock;
    rateClock.start();
    QVERIFY(RavixTest::waitPastTimers(5000));
    // 80 kB in 5000 ms give 16, and so do 96 kB in 6000 ms on a slow machine. A feed connected
    // twice would give about 32, well over the limit of 20.
    const int sentPerSecond = int((mp3->sentKBytes() - sentBefore) * 1000 / rateClock.elapsed());
    QVERIFY2(sentPerSecond >= 12 && sentPerSecond <= 20, qPrintable(QString::number(sentPerSecond)));

    // The Vorbis station began a new logical stream on the new server, with the title again.
    const QString report = oggInfo(StationWire::captureMount(port, QStringLiteral("/r-ogg"), 4));
    QVERIFY2(report.contains(QStringLiteral("TITLE=") + kPrefixedTitle), qPrintable(report));
    QTRY_COMPARE_WITH_TIMEOUT(statusTitle(port, QStringLiteral("/r-mp3")), kPrefixedTitle, kSongTimeoutMs);
    // The server is local to this test and is gone before cleanup() runs, so the stations leave it
    // while it is still up.
    m_harness->goOffline();
}

void StationLiveTest::goingLiveAndOfflineDriveTheRecordingAndLocks()
{
    MainWindow* window = m_harness->window();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    SettingsManager* settings = SettingsManager::instance();
    // Starts from default values so that nothing but the fields set here shapes the recording.
    settings->recordSettings = SettingsManager::RecordSettings();
    settings->recordSettings.folder = folder.path();
    settings->recordSettings.fileName = QStringLiteral("live_%i.mp3");
    // The encoder name below must match the "Recorder" record appended after it, since the
    // recording finds its encoder by name.
    settings->recordSettings.encoderName = QStringLiteral("Recorder");
    settings->recordSettings.startRecordingOnConnect = true;
    settings->recordSettings.stopRecordingOnDisconnect = true;
    settings->encoders.append(Harness::encoder(QStringLiteral("Recorder"), int(EncoderCodec::MP3)));
    addIcecastStation(QStringLiteral("Live"), m_port, m_password, QStringLiteral("/live-state"),
                      int(EncoderCodec::MP3));
    m_harness->rebuildStations();
    QPushButton* connectAll = button(window, "goLiveButton");
    QPushButton* disconnectAll = button(window, "goOfflineButton");
    QPushButton* update = button(window, "updateSongButton");
    QCOMPARE(connectAll->text(), QStringLiteral("  Connect all"));
    QCOMPARE(disconnectAll->text(), QStringLiteral("  Disconnect all"));
    QTRY_VERIFY(connectAll->isEnabled());
    SettingsWindow* settingsWindow = window->settingsWindow();
    EffectsWindow* effectsWindow = window->effectsWindow();

    // Clicks the real button, so its wiring is tested along with what it triggers.
    connectAll->click();
    QTRY_VERIFY_WITH_TIMEOUT(disconnectAll->isEnabled() && update->isEnabled() && !connectAll->isEnabled(), 1100);
    // Locks and recording are checked before the station is known to be connected: they follow
    // from going live, not from the server's answer.
    QVERIFY(!settingsWindow->isAudioSettingsEnabled());
    QVERIFY(!effectsWindow->isRoutingChangeAllowed());
    QCOMPARE(window->engine()->recordingStatus(), 1);
    QTRY_VERIFY(!QDir(folder.path()).entryList(QDir::Files).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->panel(0)->status(), StreamerWidget::Connected, kOnlineTimeoutMs);
    QTRY_VERIFY(window->playerWindow()->stationStatus().overallState == 3);
    // Taken after the overall state has settled, so the counts belong to the connected station.
    const PlayerWindow::StationStatus status = window->playerWindow()->stationStatus();
    QCOMPARE(status.enabledStations, 1);
    QCOMPARE(status.connectedStations, 1);
    QVERIFY2(status.totalListeners >= -1, qPrintable(QString::number(status.totalListeners)));
    QVERIFY(!window->playerWindow()->isConnectAllEnabled());
    QVERIFY(window->playerWindow()->isDisconnectAllEnabled());

    // Going live may already have called the lock handler, so the check at the end compares
    // against this starting value.
    const int recordLockCalls = settingsWindow->recordLockCallCount();
    disconnectAll->click();
    // Until the recording has stopped, the devices and the routing stay locked.
    QElapsedTimer timer;
    timer.start();
    // Status and locks are read with no event loop in between, so they describe the same moment;
    // qWait then lets the stop proceed. If the recording has already ended, the body does not run.
    while (window->engine()->recordingStatus() == 1 && timer.elapsed() < kOnlineTimeoutMs) {
        QVERIFY(!settingsWindow->isAudioSettingsEnabled());
        QVERIFY(!effectsWindow->isRoutingChangeAllowed());
        QTest::qWait(5);
    }
    // The loop also ends on its timeout; this tells a finished recording from one that is still
    // running.
    QCOMPARE(window->engine()->recordingStatus(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(connectAll->isEnabled() && !disconnectAll->isEnabled() && !update->isEnabled(), 1100);
    QTRY_VERIFY(settingsWindow->isAudioSettingsEnabled() && effectsWindow->isRoutingChangeAllowed());
    // A station poll has run since.
    QVERIFY(RavixTest::waitPastTimers(600));
    // The stop handler ran once, though both the button and the poll asked for the stop.
    QCOMPARE(settingsWindow->recordLockCallCount(), recordLockCalls + 1);
    QVERIFY(m_harness->boxes().isEmpty());
    // The temporary folder is deleted on return, so the settings must not go on pointing at it.
    settings->recordSettings = SettingsManager::RecordSettings();
}

RAVIX_TEST_MAIN(StationLiveTest)
#include "StationLiveTest.moc"
