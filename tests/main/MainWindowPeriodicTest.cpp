/*
 * Puts one shared MainWindow into live, recording and song states and checks what the window, its
 * managers, the player and the engine make of them. Most tests write to the settings singleton,
 * rebuild the station panels through setPanels() or putStationOnAir(), and call pollStations()
 * themselves instead of waiting for the window's timer. The same window serves all tests, so
 * init() resets part of the settings beforehand, while cleanup() takes stations offline, ends a
 * recording and fails on dialog boxes that are still recorded. A test that expects a box has to
 * clear the answerer itself, and one that changes settings init() leaves alone has to put them
 * back.
 */
#include <climits>
#include <memory>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include "DialogAnswerer.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "StationTestSupport.h"
#include "StreamService.h"
#include "TestFiles.h"
#include "core/CommandLineArgs.h"
#include "core/EncoderCodec.h"
#include "core/SettingsManager.h"
#include "engine/StationEngine.h"
#include "metadata/SongFromApp.h"
#include "metadata/SongFromFile.h"
#include "metadata/SongFromNetwork.h"
#include "metadata/SongFromURL.h"
#include "metadata/SongFromWindowTitle.h"
#include "player/PlayerWindow.h"
#include "remote/MIDICommandHandler.h"
#include "remote/PortMIDIWrapper.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/EncoderWindow.h"
#include "remote/ui/SchedulerWindow.h"
#include "ui/dialogs/ServerWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/dialogs/StreamerWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SongSources.h"
#include "ui/widgets/LicensesWindow.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/SliderSpinBoxWidget.h"
#include "ui/widgets/StreamerWidget.h"

using StationStatus = PlayerWindow::StationStatus;
// Lets the type travel in a QVariant, which QTest::addColumn() and QFETCH need for the data table.
Q_DECLARE_METATYPE(StationStatus)

namespace {

// Both are upper limits; the waits end as soon as the awaited state is reached.
constexpr int kStopWaitMs = 10000;
constexpr int kConnectWaitMs = 15000;

SettingsManager* settings()
{
    return SettingsManager::instance();
}

// One panel's state for the poll's table: enabled, status, listener count.
struct PanelState {
    bool isEnabled = true;
    StreamerWidget::Status status = StreamerWidget::Offline;
    // -1 stands for an unknown count: when every connected panel has it, the reported total is -1
    // too, not 0.
    int listeners = -1;
};

} // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template and has to be
// used at global scope.
Q_DECLARE_METATYPE(QList<PanelState>)

// The main window's live state and automatic reactions on a window without audio devices
// (the playback-only graph, which still has both signal sinks): the station poll with its
// panels put into states by hand, what going live and offline locks, starts and stops, the
// recording read-out, the file-split guard, the meter's detection, the toggles, the player's
// track on air, the tray and the connections the constructor makes. Going live for real uses
// the shared icecast2 of the test fixture; boxes are recorded and answered.
class MainWindowPeriodicTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void pollFollowsThePanels_data();
    void pollFollowsThePanels();
    void goingLiveLocksAndOfflineReleasesAfterTheRecording();
    void recordingRestartsWhileConnected();
    void recordingOnConnectStartsOnce();
    void refusedAutomaticRecordingShowsOneBox();
    void songSourcesFollowTheLiveState();
    void readOutCyclesItsViews();
    void storedViewOutOfRangeCountsAsStatus();
    void farSplitWaitsForItsDueTime();
    void signalAndSilenceDriveStationsAndRecording();
    void toggleLiveFollowsTheOfflineButton();
    void playerTrackOnAir_data();
    void playerTrackOnAir();
    void trayShowBringsTheWindowBack();
    void songFieldReturnDistributesOnce();
    void midiMessageIsHandledAfterTheEventLoopTurned();
    void stationListChangeRebuildsPanelsBeforeTheScheduler();
    void encoderListChangeRefreshesItsUsers();
    void songSourcesReachTheSongField();
    void playerRequestsReachTheWindow();
    void windowActionsOpenTheirWindows();

private:
    // Builds the panels anew from these records, as the station manager's save does.
    void applyStations(const QList<SettingsManager::StationSettings>& stations);
    QList<StreamerWidget*> panels() const;
    void setPanels(const QList<PanelState>& states);
    // One MP3 station on the test's icecast2, on air: the station engine stops only what runs.
    bool putStationOnAir(const QString& mountpoint);
    // Every panel Offline, then a poll: the program is offline again.
    void resetPanels();
    void useWavRecording();
    bool waitForRecordingStatus(int status);
    QPushButton* button(const char* name) const;

    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
    // Declared after m_window and so destroyed before it. cleanupTestCase() therefore resets the
    // window explicitly while its instance directory still exists.
    QTemporaryDir m_instance;
    std::unique_ptr<QTemporaryDir> m_dir;
    int m_icecastPort = 0;
    QString m_icecastPassword;
};

void MainWindowPeriodicTest::initTestCase()
{
    // Registers the alias at run time in addition to the declaration above, before the first data
    // table uses it.
    qRegisterMetaType<StationStatus>();
    QVERIFY(m_instance.isValid());
    // Port and password come from the shared server's data and are kept, as several tests build
    // their server records from them.
    RavixTest::StreamService icecast;
    QVERIFY2(icecast.readShared(), qPrintable(icecast.errorText()));
    m_icecastPort = icecast.intValue(QStringLiteral("ICECAST_PORT"));
    m_icecastPassword = icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    CommandLineArgs args;
    // A temporary instance directory together with newConfig keeps the run apart from a
    // configuration stored on the machine.
    args.instanceDirectory = m_instance.path();
    args.newConfig = true;
    m_window = std::make_unique<MainWindow>(args);
    m_window->cancelNoServersShot();
    // Checks the assumption behind the whole class: the recording sink is in the graph even though
    // no audio device was set up.
    QVERIFY(m_window->engine()->findNode(QStringLiteral("recording signal sink")) != nullptr);
}

void MainWindowPeriodicTest::cleanupTestCase()
{
    m_window.reset();
}

void MainWindowPeriodicTest::init()
{
    // Replacing the pointer deletes the previous test's directory with its recordings, so files
    // from one test cannot satisfy the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    SettingsManager::RecordSettings record;
    record.folder = m_dir->path();
    // Default records switch off automatic starts and stops that an earlier test enabled. Servers,
    // stations and the song protocol settings are not reset here, so tests that change them
    // restore them or set their own.
    settings()->recordSettings = record;
    settings()->streamSettings = SettingsManager::StreamSettings();
    settings()->songUpdateSettings = SettingsManager::SongUpdateSettings();
    settings()->notificationSettings = SettingsManager::NotificationSettings();
    settings()->encoders = {};
    m_answerer->clear();
}

void MainWindowPeriodicTest::cleanup()
{
    // Called by name through the meta-object. It has to come before resetPanels(), which only
    // changes what the panels show and would not stop a station that is really connected.
    QMetaObject::invokeMethod(m_window.get(), "on_goOfflineButton_clicked");
    resetPanels();
    // Some tests end with a recording running on purpose. It is ended here, after the stations are
    // offline, so that a restart-while-connected setting has no connected station to act on.
    if (m_window->engine()->recordingStatus() == 1) {
        m_window->on_stopRecordingButton_clicked();
        QVERIFY(waitForRecordingStatus(0));
    }
    m_window->engine()->setRecordingClock({});
    m_window->pollStations();
    // A box that a test did not expect, or expected but did not clear, fails that test here.
    QVERIFY2(m_answerer->dialogs().isEmpty(), qPrintable(m_answerer->dialogs().value(0).text));
}

void MainWindowPeriodicTest::applyStations(const QList<SettingsManager::StationSettings>& stations)
{
    settings()->stations = stations;
    // Takes the same path as a save in the station manager: the window reacts to the signal by
    // rebuilding its panels.
    emit m_window->streamerWindow()->streamerSettingsChangedSignal();
    // Replaced panels may be waiting for deferred deletion. Delivering those events now makes
    // panels() return the new ones alone, so indexes match the station list.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QList<StreamerWidget*> MainWindowPeriodicTest::panels() const
{
    return StationTest::panels(*m_window);
}

// Creates one station record per state and then overrides the matching panel. The records name no
// server or encoder, so nothing connects: a panel set to Connected only looks that way to the
// poll.
void MainWindowPeriodicTest::setPanels(const QList<PanelState>& states)
{
    QList<SettingsManager::StationSettings> stations;
    for (int i = 0; i < states.size(); ++i) {
        SettingsManager::StationSettings record;
        record.name = QStringLiteral("Station %1").arg(i + 1);
        record.isEnabled = true;
        stations.append(record);
    }
    applyStations(stations);
    const QList<StreamerWidget*> found = panels();
    // Guards the index access below. A failure returns from this helper and marks the test as
    // failed, but the caller goes on.
    QCOMPARE(found.size(), states.size());
    for (int i = 0; i < states.size(); ++i) {
        found[i]->setStationEnabled(states[i].isEnabled);
        found[i]->setStatus(states[i].status);
        found[i]->listenerCountAvailableSlot(states[i].listeners);
    }
}

// Returns false when the station is not connected within the time limit, so callers wrap it in
// QVERIFY. It replaces the whole encoder list, and a WAV encoder set earlier by useWavRecording()
// would be lost.
bool MainWindowPeriodicTest::putStationOnAir(const QString& mountpoint)
{
    settings()->servers = {
        StationTest::icecastServer(QStringLiteral("Main"), m_icecastPort, m_icecastPassword, mountpoint)};
    settings()->encoders = {StationTest::encoder(QStringLiteral("MP3"), EncoderCodec::MP3)};
    applyStations({StationTest::station(QStringLiteral("Station 1"), QStringLiteral("Main"), QStringLiteral("MP3"))});
    emit panels().first()->connectClicked();
    // The panel is looked up afresh on each check instead of being kept, so a rebuild during the
    // wait leaves no stale pointer behind. qWaitFor() runs the event loop, which the connection
    // needs to report back.
    return QTest::qWaitFor([this] { return panels().first()->status() == StreamerWidget::Connected; },
                           kConnectWaitMs);
}

void MainWindowPeriodicTest::resetPanels()
{
    // Sets the displayed status directly and does not stop a running station. The poll afterwards
    // makes the window notice that nothing is live.
    for (StreamerWidget* panel : panels()) {
        panel->setStatus(StreamerWidget::Offline);
    }
    m_window->pollStations();
}

// Replaces the encoder list with a single WAV encoder and selects it for recording by name. Call
// it before appending further encoders; the folder is the one init() chose.
void MainWindowPeriodicTest::useWavRecording()
{
    SettingsManager::EncoderSettings encoder;
    encoder.name = QStringLiteral("WAV");
    encoder.codec = static_cast<int>(EncoderCodec::WAV);
    settings()->encoders = {encoder};
    settings()->recordSettings.encoderName = encoder.name;
    settings()->recordSettings.fileName = QStringLiteral("take_%i.wav");
}

// Returns a bool instead of using a QTRY macro, because on failure those macros return without a
// value and do not compile in a function with a result.
bool MainWindowPeriodicTest::waitForRecordingStatus(int status)
{
    QElapsedTimer timer;
    timer.start();
    while (m_window->engine()->recordingStatus() != status && timer.elapsed() < kStopWaitMs) {
        // Waits by running the event loop, not by sleeping, so that the completion of a stop can
        // be delivered in the meantime.
        QTest::qWait(20);
    }
    // Compares once more, so a timeout gives false while a change just at the limit still counts.
    return m_window->engine()->recordingStatus() == status;
}

QPushButton* MainWindowPeriodicTest::button(const char* name) const
{
    return m_window->findChild<QPushButton*>(QLatin1String(name));
}

// Each state reads enabled, status, listeners; each report reads enabled stations, connected
// stations, total listeners, overall state. Over the rows the overall state is 0 with no enabled
// station connected, 1 with one connected and another connecting, 2 with one connected and another
// offline, and 3 with both connected.
void MainWindowPeriodicTest::pollFollowsThePanels_data()
{
    QTest::addColumn<QList<PanelState>>("states");
    QTest::addColumn<StationStatus>("reported");
    QTest::addColumn<bool>("isLive");
    QTest::addColumn<bool>("isGoLiveEnabled");

    using S = StreamerWidget::Status;
    // With no enabled station there is nothing to connect, so Go Live stays disabled although the
    // program is offline.
    QTest::newRow("none enabled") << QList<PanelState>{{false, S::Offline, -1}, {false, S::Offline, -1}}
                                  << StationStatus{0, 0, -1, 0} << false << false;
    QTest::newRow("one offline") << QList<PanelState>{{true, S::Offline, -1}, {false, S::Offline, -1}}
                                 << StationStatus{1, 0, -1, 0} << false << true;
    // Go Live is disabled because no enabled station is offline any more: one is connected and the
    // other already on its way. The connecting station's unknown count leaves the total at 12.
    QTest::newRow("connected with 12 and connecting")
        << QList<PanelState>{{true, S::Connected, 12}, {true, S::Connecting, -1}} << StationStatus{2, 1, 12, 1}
        << true << false;
    QTest::newRow("every count unknown") << QList<PanelState>{{true, S::Connected, -1}, {true, S::Connected, -1}}
                                         << StationStatus{2, 2, -1, 3} << true << false;
    // The offline panel still holds a count of 4, but only connected stations are summed, so the
    // total is 0. That is a known count, unlike -1. Go Live stays enabled for the station that is
    // still offline.
    QTest::newRow("some connected") << QList<PanelState>{{true, S::Connected, 0}, {true, S::Offline, 4}}
                                    << StationStatus{2, 1, 0, 2} << true << true;
    // A disabled station on air (a remote command starts it) keeps the program live; the counts
    // and Connect All speak of the enabled stations only.
    QTest::newRow("disabled and connected") << QList<PanelState>{{true, S::Offline, -1}, {false, S::Connected, 30}}
                                            << StationStatus{1, 0, -1, 0} << true << true;
    // Live although no station is enabled: connecting is enough, and the disabled station counts
    // for the live state while it stays out of the enabled total.
    QTest::newRow("only a disabled one connecting")
        << QList<PanelState>{{false, S::Connecting, -1}, {false, S::Offline, -1}} << StationStatus{0, 0, -1, 0} << true
        << false;
    // -5 is skipped, not subtracted: the total is 7, not 2.
    QTest::newRow("negative count adds nothing")
        << QList<PanelState>{{true, S::Connected, 7}, {true, S::Connected, -5}} << StationStatus{2, 2, 7, 3} << true
        << false;
    // A statistics reply may claim any int; the total stops at the largest rather than wrapping.
    QTest::newRow("two huge counts")
        << QList<PanelState>{{true, S::Connected, 2000000000}, {true, S::Connected, 2000000000}}
        << StationStatus{2, 2, INT_MAX, 3} << true << false;
}

void MainWindowPeriodicTest::pollFollowsThePanels()
{
    QFETCH(QList<PanelState>, states);
    QFETCH(StationStatus, reported);
    QFETCH(bool, isLive);
    QFETCH(bool, isGoLiveEnabled);
    setPanels(states);

    // Polling by hand puts the result in place for the checks below without waiting for the timer.
    m_window->pollStations();

    const StationStatus status = m_window->playerWindow()->stationStatus();
    QCOMPARE(status.enabledStations, reported.enabledStations);
    QCOMPARE(status.connectedStations, reported.connectedStations);
    QCOMPARE(status.totalListeners, reported.totalListeners);
    QCOMPARE(status.overallState, reported.overallState);
    // The live flag decides most of what follows: Go Offline, song update and Disconnect All are
    // enabled with it, while audio settings, routing and the three save buttons are the reverse.
    // Only Go Live and Connect All follow a value of their own.
    QCOMPARE(m_window->isLive(), isLive);
    QCOMPARE(button("goLiveButton")->isEnabled(), isGoLiveEnabled);
    QCOMPARE(button("goOfflineButton")->isEnabled(), isLive);
    QCOMPARE(button("updateSongButton")->isEnabled(), isLive);
    QCOMPARE(m_window->playerWindow()->isConnectAllEnabled(), isGoLiveEnabled);
    QCOMPARE(m_window->playerWindow()->isDisconnectAllEnabled(), isLive);
    QCOMPARE(m_window->settingsWindow()->isAudioSettingsEnabled(), !isLive);
    QCOMPARE(m_window->effectsWindow()->isRoutingChangeAllowed(), !isLive);
    QCOMPARE(m_window->streamerWindow()->isSaveButtonEnabled(), !isLive);
    QCOMPARE(m_window->serverWindow()->isSaveButtonEnabled(), !isLive);
    QCOMPARE(m_window->encoderWindow()->isSaveButtonEnabled(), !isLive);
}

// Two conditions hold the locks, being live and recording. The test ends the recording first in
// one half and the live state first in the other, to show that audio settings, routing and the
// encoder manager are freed only when both are over.
void MainWindowPeriodicTest::goingLiveLocksAndOfflineReleasesAfterTheRecording()
{
    useWavRecording();
    setPanels({{true, StreamerWidget::Connected, -1}});
    m_window->pollStations();
    QVERIFY(m_window->isLive());
    QVERIFY(!m_window->streamerWindow()->isSaveButtonEnabled());
    QVERIFY(!m_window->serverWindow()->isSaveButtonEnabled());
    QVERIFY(!m_window->encoderWindow()->isSaveButtonEnabled());

    // A recording that ends while the station is still live keeps the locks on.
    m_window->on_startRecordingButton_clicked();
    QCOMPARE(m_window->engine()->recordingStatus(), 1);
    m_window->on_stopRecordingButton_clicked();
    QVERIFY(waitForRecordingStatus(0));
    QVERIFY(!m_window->settingsWindow()->isAudioSettingsEnabled());
    QVERIFY(!m_window->effectsWindow()->isRoutingChangeAllowed());
    QVERIFY(!m_window->encoderWindow()->isSaveButtonEnabled());

    // Going offline with a recording running: the managers of stations and servers may save
    // again, the encoder manager and the locks wait for the recording's end.
    m_window->on_startRecordingButton_clicked();
    QCOMPARE(m_window->engine()->recordingStatus(), 1);
    panels().first()->setStatus(StreamerWidget::Offline);
    m_window->pollStations();
    QVERIFY(!m_window->isLive());
    QVERIFY(m_window->streamerWindow()->isSaveButtonEnabled());
    QVERIFY(m_window->serverWindow()->isSaveButtonEnabled());
    QVERIFY(!m_window->encoderWindow()->isSaveButtonEnabled());
    QVERIFY(!m_window->settingsWindow()->isAudioSettingsEnabled());
    QVERIFY(!m_window->effectsWindow()->isRoutingChangeAllowed());
    m_window->on_stopRecordingButton_clicked();
    // The release has to come with the end of the recording, as the test does not poll again
    // before the checks.
    QVERIFY(waitForRecordingStatus(0));
    QVERIFY(m_window->encoderWindow()->isSaveButtonEnabled());
    QVERIFY(m_window->settingsWindow()->isAudioSettingsEnabled());
    QVERIFY(m_window->effectsWindow()->isRoutingChangeAllowed());
}

// With startRecordingWhenConnected the recording follows the connected state: stopping it by hand
// while a station is connected leads to a new one. The option tested in
// recordingOnConnectStartsOnce() behaves differently.
void MainWindowPeriodicTest::recordingRestartsWhileConnected()
{
    useWavRecording();
    settings()->recordSettings.startRecordingWhenConnected = true;
    setPanels({{true, StreamerWidget::Connecting, -1}});
    m_window->pollStations();
    // Connecting is live, but only a connected station records.
    QVERIFY(m_window->isLive());
    QCOMPARE(m_window->engine()->recordingStatus(), 0);
    panels().first()->setStatus(StreamerWidget::Connected);
    m_window->pollStations();
    QCOMPARE(m_window->engine()->recordingStatus(), 1);

    // Stopped by hand: not again while the stop is still pending, then at the first poll
    // after its completion (the timer's own poll may come first).
    const int recordLockCalls = m_window->settingsWindow()->recordLockCallCount();
    const Encoder* first = m_window->engine()->recordingEncoder();
    m_window->on_stopRecordingButton_clicked();
    m_window->pollStations();
    QVERIFY(m_window->engine()->isRecordingStopRequested());
    // The same encoder as before shows that this poll, made while the stop was pending, did not
    // begin a second recording.
    QCOMPARE(m_window->engine()->recordingEncoder(), first);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->settingsWindow()->recordLockCallCount() > recordLockCalls, kStopWaitMs);
    m_window->pollStations();
    QCOMPARE(m_window->engine()->recordingStatus(), 1);
    // The new recording must not inherit the old stop request, or it would end right away.
    QVERIFY(!m_window->engine()->isRecordingStopRequested());
}

// Connecting triggers startRecordingOnConnect once. After a stop by hand the station is still
// connected, yet three further polls leave the recording off.
void MainWindowPeriodicTest::recordingOnConnectStartsOnce()
{
    useWavRecording();
    settings()->recordSettings.startRecordingOnConnect = true;
    setPanels({{true, StreamerWidget::Connected, -1}});
    m_window->pollStations();
    QCOMPARE(m_window->engine()->recordingStatus(), 1);
    m_window->on_stopRecordingButton_clicked();
    QVERIFY(waitForRecordingStatus(0));
    for (int poll = 0; poll < 3; ++poll) {
        m_window->pollStations();
    }
    QCOMPARE(m_window->engine()->recordingStatus(), 0);
}

void MainWindowPeriodicTest::refusedAutomaticRecordingShowsOneBox()
{
    useWavRecording();
    QFile blocker(m_dir->filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The folder lies below a regular file, so it cannot be created whatever rights the test runs
    // with. That makes the refusal reliable.
    settings()->recordSettings.folder = blocker.fileName() + QStringLiteral("/recordings");
    settings()->recordSettings.startRecordingWhenConnected = true;
    setPanels({{true, StreamerWidget::Connected, -1}});
    // Polls also come from the box's own event loop while it is open.
    bool isPolledWhileOpen = false;
    // Runs while the box is open and makes a nested poll. An unchanged update count shows that
    // this poll returned without doing its work, so isPolledWhileOpen becomes true only if the
    // nested poll was held off.
    m_answerer->setChooser([this, &isPolledWhileOpen](QMessageBox*) -> QAbstractButton* {
        const int before = m_window->playerWindow()->stationStatusUpdateCount();
        m_window->pollStations();
        isPolledWhileOpen = m_window->playerWindow()->stationStatusUpdateCount() == before;
        return nullptr;
    });

    // The first poll is refused and shows the box. The other three find the station still
    // connected and must not try again, or a permanent fault would bring up a box with every poll.
    for (int poll = 0; poll < 4; ++poll) {
        m_window->pollStations();
    }

    // The chooser refers to a local variable, so it is removed before the checks, which may leave
    // the function early.
    m_answerer->setChooser({});
    const QList<RavixTest::DialogAnswerer::Dialog> dialogs = m_answerer->dialogs();
    QCOMPARE(dialogs.size(), 1);
    QVERIFY2(dialogs.first().text.startsWith(QLatin1String("Recording could not be started")),
             qPrintable(dialogs.first().text));
    QVERIFY(isPolledWhileOpen);
    QCOMPARE(m_window->engine()->recordingStatus(), 0);
    m_answerer->clear();

    // Offline and live again: one more try.
    resetPanels();
    panels().first()->setStatus(StreamerWidget::Connected);
    m_window->pollStations();
    m_window->pollStations();
    QCOMPARE(m_answerer->dialogs().size(), 1);
    m_answerer->clear();
}

void MainWindowPeriodicTest::songSourcesFollowTheLiveState()
{
    QUdpSocket probe;
    // Port 0 lets the system pick a free port. The probe is closed afterwards so that the network
    // source can bind the same number.
    QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
    const int port = probe.localPort();
    probe.close();
    SettingsManager::SongUpdateSettings& song = settings()->songUpdateSettings;
    song.updateFromNetwork = true;
    song.port = port;
    song.protocol = QStringLiteral("UDP");
    song.networkInputFormat = QStringLiteral("%ARTIST% - %TITLE%");
    song.networkOutputFormat = QStringLiteral("%ARTIST% - %TITLE%");
    // A path the file source refuses: it is not started, and nothing else is affected.
    song.updateFromTextFile = true;
    song.textFilePath.clear();
    // The sources read their settings here; the live state decides later whether they run.
    m_window->songSources()->applySettings();
    SettingsManager::SongProtocolSettings& protocol = settings()->songProtocolSettings;
    protocol.writeProtocolFile = true;
    protocol.folder = m_dir->path();
    protocol.fileName = QStringLiteral("songs.txt");
    m_window->updateSongProtocolSettings();
    auto* songField = m_window->findChild<QLineEdit*>(QStringLiteral("currentSongLineEdit"));
    songField->setProperty("plainSong", QVariant());
    // The window is shared, so a song left by an earlier test has to go before the empty field can
    // prove anything.
    songField->clear();

    // Sends one datagram from a separate process. UDP gives no notice of a missing receiver, so
    // the result says only that the sender ran, and it is true in the offline case as well.
    const auto send = [port] {
        QProcess sender;
        sender.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import socket,sys; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                                     "s.sendto(b'Artist - Title', ('127.0.0.1', int(sys.argv[1])))"),
                      QString::number(port)});
        return sender.waitForFinished(10000) && sender.exitCode() == 0;
    };
    setPanels({{true, StreamerWidget::Offline, -1}});
    m_window->pollStations();
    QVERIFY(send());
    // Runs the event loop long enough for a datagram to arrive if something were listening;
    // checking at once would prove nothing.
    QTest::qWait(300);
    QVERIFY(songField->text().isEmpty());
    QVERIFY(!m_window->songSources()->network()->isRunning());

    // Connecting already counts as live, so the source starts before the station is connected.
    panels().first()->setStatus(StreamerWidget::Connecting);
    m_window->pollStations();
    QVERIFY(m_window->songSources()->network()->isRunning());
    QVERIFY(send());
    QTRY_COMPARE(songField->text(), QStringLiteral("Artist - Title"));
    QTRY_VERIFY(RavixTest::readFile(m_dir->filePath(QStringLiteral("songs.txt"))).contains("Artist - Title"));

    resetPanels();
    QVERIFY(!m_window->songSources()->network()->isRunning());
    // init() does not reset the song protocol settings, so writing is switched off here before the
    // directory is replaced.
    protocol.writeProtocolFile = false;
    m_window->updateSongProtocolSettings();
}

void MainWindowPeriodicTest::readOutCyclesItsViews()
{
    auto* readOut = m_window->findChild<QLabel*>(QStringLiteral("recordingInfoLabel"));
    auto* title = m_window->findChild<QLabel*>(QStringLiteral("recordingInfoDescriptionLabel"));
    settings()->recordSettings.infoLabelType = 0;
    const QString before = readOut->text();
    const QStringList titles = {QStringLiteral("Recording Time"), QStringLiteral("Recording Data"),
                                QStringLiteral("Recording Status")};
    // Each click moves one view on and wraps: from 0 the stored type goes to 1, 2 and back to 0,
    // with the titles Time, Data and Status.
    for (int click = 0; click < 3; ++click) {
        QTest::mouseClick(readOut, Qt::LeftButton);
        QCOMPARE(title->text(), titles.at(click));
        QCOMPARE(settings()->recordSettings.infoLabelType, (click + 1) % 3);
        // Not recording: only the title changes.
        QCOMPARE(readOut->text(), before);
    }

    useWavRecording();
    m_window->on_startRecordingButton_clicked();
    QCOMPARE(m_window->engine()->recordingStatus(), 1);
    // The three clicks left the view at 0, so the read-out shows the status text. One more click
    // selects view 1, where a colon shows that a time is displayed. The recording is left for
    // cleanup() to stop.
    m_window->updateRecordingInfo();
    QCOMPARE(readOut->styleSheet(), QStringLiteral("color: rgb(0, 255, 0);"));
    QCOMPARE(readOut->text(), QStringLiteral("Recording"));
    QTest::mouseClick(readOut, Qt::LeftButton);
    m_window->updateRecordingInfo();
    QCOMPARE(title->text(), QStringLiteral("Recording Time"));
    QVERIFY2(readOut->text().contains(QLatin1Char(':')), qPrintable(readOut->text()));
}

void MainWindowPeriodicTest::storedViewOutOfRangeCountsAsStatus()
{
    auto* readOut = m_window->findChild<QLabel*>(QStringLiteral("recordingInfoLabel"));
    auto* title = m_window->findChild<QLabel*>(QStringLiteral("recordingInfoDescriptionLabel"));
    useWavRecording();
    m_window->on_startRecordingButton_clicked();
    QCOMPARE(m_window->engine()->recordingStatus(), 1);
    // Both values are treated as view 0, so the next click stores 1. Simply adding one and taking
    // the remainder would give 2 for 7 and 0 for -1.
    for (const int stored : {7, -1}) {
        settings()->recordSettings.infoLabelType = stored;
        // Emptied so that the title checked below has to come from this call.
        title->clear();
        m_window->updateRecordingInfo();
        QCOMPARE(title->text(), QStringLiteral("Recording Status"));
        QCOMPARE(readOut->text(), QStringLiteral("Recording"));
        QTest::mouseClick(readOut, Qt::LeftButton);
        QCOMPARE(settings()->recordSettings.infoLabelType, 1);
        QCOMPARE(title->text(), QStringLiteral("Recording Time"));
    }
}

void MainWindowPeriodicTest::farSplitWaitsForItsDueTime()
{
    useWavRecording();
    SettingsManager::RecordSettings& record = settings()->recordSettings;
    record.fileSplitIsActive = true;
    // The interval is in minutes. 40000 of them are 2,400,000,000 ms, more than the 2,147,483,647
    // ms an int can hold, which is the case this test is about.
    record.fileSplitInterval = 40000;
    const QDateTime start(QDate(2026, 3, 4), QTime(12, 0, 5, 730));
    QDateTime now = start;
    // The clock reads the local variable by reference, so assigning to it moves time for the
    // engine without waiting.
    m_window->engine()->setRecordingClock([&now] { return now; });
    m_window->on_startRecordingButton_clicked();
    QCOMPARE(m_window->engine()->recordingStatus(), 1);
    // The interval is added and the fraction moved from .730 to .400, that is 330 ms back. The
    // split is due 2,399,999,670 ms after the start.
    const QDateTime due = start.addSecs(40000LL * 60).addMSecs(400 - 730);
    QCOMPARE(m_window->engine()->nextFileSplitTime(), due);
    // The wait does not fit into an int, so the timer gets the longest one possible.
    QCOMPARE(m_window->engine()->fileSplitTimerIntervalMs(), INT_MAX);

    // The longest wait a timer has ended about 25 days in: the rest is waited for.
    now = start.addMSecs(INT_MAX);
    m_window->engine()->onFileSplitTimer();
    QVERIFY(!m_window->engine()->isFileSplitRequested());
    QCOMPARE(m_window->engine()->nextFileSplitTime(), due);
    // 2,399,999,670 less 2,147,483,647 leaves 252,516,023 ms, close to three days. That fits, so
    // the timer is set to the exact rest while the due time stays as it was.
    QCOMPARE(m_window->engine()->fileSplitTimerIntervalMs(), int(now.msecsTo(due)));

    now = due;
    m_window->engine()->onFileSplitTimer();
    QVERIFY(m_window->engine()->isFileSplitRequested());
    // Once the split is requested, the next one is planned a full interval after this one.
    QCOMPARE(m_window->engine()->nextFileSplitTime(), due.addSecs(40000LL * 60));
}

void MainWindowPeriodicTest::signalAndSilenceDriveStationsAndRecording()
{
    SettingsManager::ServerSettings server;
    server.name = QStringLiteral("Main");
    server.serverType = 1;
    server.address = QStringLiteral("127.0.0.1");
    server.port = static_cast<quint32>(m_icecastPort);
    server.user = QStringLiteral("source");
    server.password = m_icecastPassword;
    server.mountpoint = QStringLiteral("/periodic-detection");
    settings()->servers = {server};
    // Replaces the encoder list, so the MP3 encoder for the station has to be appended afterwards.
    // Recording and streaming then use two different encoders.
    useWavRecording();
    SettingsManager::EncoderSettings mp3;
    mp3.name = QStringLiteral("MP3");
    mp3.codec = static_cast<int>(EncoderCodec::MP3);
    settings()->encoders.append(mp3);
    SettingsManager::StationSettings station;
    station.name = QStringLiteral("Studio");
    station.serverName = server.name;
    station.encoderName = mp3.name;
    station.isEnabled = true;
    // Servers and encoders are stored before the panels are built, as the station refers to both
    // by name.
    applyStations({station});
    settings()->streamSettings.startStreamingOnSignalDetection = true;
    settings()->recordSettings.startRecordingOnSignalDetection = true;
    settings()->streamSettings.stopStreamingOnSilenceDetection = true;
    settings()->recordSettings.stopRecordingOnSilenceDetection = true;
    StationEngine* engine = m_window->engine();
    StreamerWidget* studio = panels().first();

    {
        // Each capture lives in a scope of its own, so a message can only come from the signal
        // emitted inside it.
        RavixTest::LogCapture log;
        emit engine->signalDetected();
        QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("Signal detected")));
    }
    // Both reactions have to start within the signal: the station is at least connecting and the
    // recording runs. Only the completed connection is awaited.
    QVERIFY(studio->isConnectingOrConnected());
    QCOMPARE(m_window->engine()->recordingStatus(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(studio->status(), StreamerWidget::Connected, kConnectWaitMs);
    QTRY_VERIFY(m_window->isLive());

    // Taken before the silence, so that the number of completed stops can be compared afterwards.
    const int recordLockCalls = m_window->settingsWindow()->recordLockCallCount();
    {
        RavixTest::LogCapture log;
        emit engine->silenceDetected();
        QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("Silence detected")));
    }
    QCOMPARE(studio->status(), StreamerWidget::Offline);
    QVERIFY(m_window->engine()->isRecordingStopRequested());
    QVERIFY(waitForRecordingStatus(0));
    QTRY_VERIFY(!m_window->isLive());
    // Gives the window's timer time for further polls. A second completion caused by one of them
    // would then show in the count.
    QTest::qWait(600);
    // The stop's completion ran once, though the poll asked to stop too.
    QCOMPARE(m_window->settingsWindow()->recordLockCallCount(), recordLockCalls + 1);
    settings()->servers = {};
}

void MainWindowPeriodicTest::toggleLiveFollowsTheOfflineButton()
{
    QVERIFY(putStationOnAir(QStringLiteral("/periodic-toggle")));
    // The toggle goes by the state of the Go Offline button, which a poll updates. Without polling
    // here and after going offline, the toggle could act on an outdated state.
    m_window->pollStations();
    QVERIFY(button("goOfflineButton")->isEnabled());
    m_window->toggleLive();
    QCOMPARE(panels().first()->status(), StreamerWidget::Offline);
    m_window->pollStations();
    QVERIFY(!button("goOfflineButton")->isEnabled());

    // Offline, the toggle goes live: without servers that is the set-up's refusal box.
    settings()->servers = {};
    m_window->toggleLive();
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("No servers configured"));
    QCOMPARE(m_answerer->dialogs().size(), 1);
    // Its "Open Server Manager" opens the Server Manager; closed here before the answerer
    // meets it, since the answerer answers one dialog only once.
    QVERIFY(m_window->serverWindow()->isVisible());
    QVERIFY(m_window->serverWindow()->close());
    m_answerer->clear();
}

// An empty last column means that nothing is distributed and the song field keeps its old text.
// The rows cover the filling of the placeholders and what happens to the text around an empty one.
void MainWindowPeriodicTest::playerTrackOnAir_data()
{
    QTest::addColumn<bool>("isSourceOn");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("distributed");

    QTest::newRow("artist and title") << true << QStringLiteral("%ARTIST% - %TITLE%") << QStringLiteral("Dawn")
                                      << QStringLiteral("Nova") << QStringLiteral("Nova - Dawn");
    QTest::newRow("source off") << false << QStringLiteral("%ARTIST% - %TITLE%") << QStringLiteral("Dawn")
                                << QStringLiteral("Nova") << QString();
    QTest::newRow("empty format") << true << QString() << QStringLiteral("Dawn") << QStringLiteral("Nova")
                                  << QString();
    // Both placeholders are empty and the format has no other text, so the result is empty and is
    // not sent.
    QTest::newRow("empty result") << true << QStringLiteral("%ARTIST%%TITLE%") << QString() << QString()
                                  << QString();
    // Placeholders are matched with their case: %artist% is ordinary text and stays, while %TITLE%
    // is filled.
    QTest::newRow("lower case stays") << true << QStringLiteral("%artist% - %TITLE%") << QStringLiteral("Dawn")
                                      << QStringLiteral("Nova") << QStringLiteral("%artist% - Dawn");
    // Filled in one pass: an artist that reads like a placeholder is not filled again.
    QTest::newRow("placeholder in the artist") << true << QStringLiteral("%ARTIST% - %TITLE%")
                                               << QStringLiteral("Dawn") << QStringLiteral("%TITLE%")
                                               << QStringLiteral("%TITLE% - Dawn");
    // An untagged file was on air as " - a.mp3".
    QTest::newRow("file name, no artist") << true << QStringLiteral("%ARTIST% - %TITLE%") << QStringLiteral("a.mp3")
                                          << QString() << QStringLiteral("a.mp3");
    QTest::newRow("title, no artist") << true << QStringLiteral("%ARTIST% - %TITLE%") << QStringLiteral("Dawn")
                                      << QString() << QStringLiteral("Dawn");
    // The " by " in front of the empty artist goes with it, so no dangling word is left at the
    // end.
    QTest::newRow("title first, no artist") << true << QStringLiteral("%TITLE% by %ARTIST%")
                                            << QStringLiteral("Dawn") << QString() << QStringLiteral("Dawn");
    // Only the " - " between the empty artist and the title is dropped; "Now: " before it and "!"
    // at the end stay.
    QTest::newRow("text around, no artist") << true << QStringLiteral("Now: %ARTIST% - %TITLE%!")
                                            << QStringLiteral("Dawn") << QString() << QStringLiteral("Now: Dawn!");
    // Text after an empty placeholder that names the next one stays with it: "Artist: Dawn"
    // would put the title on air as the artist.
    QTest::newRow("labels, no artist") << true << QStringLiteral("Artist: %ARTIST%, Title: %TITLE%")
                                       << QStringLiteral("Dawn") << QString()
                                       << QStringLiteral("Artist: , Title: Dawn");
    // The empty placeholder is the last one here, so the ", Title: " in front of it is dropped and
    // the artist keeps its label.
    QTest::newRow("labels, no title") << true << QStringLiteral("Artist: %ARTIST%, Title: %TITLE%") << QString()
                                      << QStringLiteral("Nova") << QStringLiteral("Artist: Nova");
    // The text after the empty title contains a word and is kept, unlike a bare " - ". The result
    // therefore starts with a space.
    QTest::newRow("title first, no title") << true << QStringLiteral("%TITLE% by %ARTIST%") << QString()
                                           << QStringLiteral("Nova") << QStringLiteral(" by Nova");
    QTest::newRow("neither") << true << QStringLiteral("%ARTIST% - %TITLE%") << QString() << QString() << QString();
}

void MainWindowPeriodicTest::playerTrackOnAir()
{
    QFETCH(bool, isSourceOn);
    QFETCH(QString, format);
    QFETCH(QString, title);
    QFETCH(QString, artist);
    QFETCH(QString, distributed);
    settings()->songUpdateSettings.updateFromRavixPlayer = isSourceOn;
    settings()->songUpdateSettings.ravixPlayerOutputFormat = format;
    auto* songField = m_window->findChild<QLineEdit*>(QStringLiteral("currentSongLineEdit"));
    // A known text in the field makes the cases without distribution visible: it has to survive
    // the signal. The property is set to match.
    songField->setProperty("plainSong", QStringLiteral("before"));
    songField->setText(QStringLiteral("before"));

    // The signal is emitted directly, so no deck has to play, and the field is expected to change
    // before emit returns.
    emit m_window->playerWindow()->deckTrackStartedOnAir(title, artist);

    QCOMPARE(songField->text(), distributed.isEmpty() ? QStringLiteral("before") : distributed);
}

void MainWindowPeriodicTest::trayShowBringsTheWindowBack()
{
    m_window->showMinimized();
    // Minimising and activating go through the window system and take effect later, hence the
    // waits here and at the end.
    QTRY_VERIFY(m_window->isMinimized());
    const QList<QAction*> actions = m_window->trayMenu()->actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions.at(0)->text(), QStringLiteral("Show"));
    QCOMPARE(actions.at(1)->text(), QStringLiteral("Quit"));
    // Showing a minimised window is not enough: it has to lose the minimised state and become the
    // active window too.
    actions.at(0)->trigger();
    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->isMinimized());
    QTRY_VERIFY(m_window->isActiveWindow());
}

void MainWindowPeriodicTest::songFieldReturnDistributesOnce()
{
    // The one station stays offline: typed text is written to the protocol file without being
    // live.
    setPanels({{true, StreamerWidget::Offline, -1}});
    SettingsManager::SongProtocolSettings& protocol = settings()->songProtocolSettings;
    protocol.writeProtocolFile = true;
    protocol.folder = m_dir->path();
    protocol.fileName = QStringLiteral("return.txt");
    m_window->updateSongProtocolSettings();
    auto* songField = m_window->findChild<QLineEdit*>(QStringLiteral("currentSongLineEdit"));
    songField->setText(QStringLiteral("Typed - Title"));
    QTest::keyClick(songField, Qt::Key_Return);
    QTest::qWait(100);
    const QByteArray written = RavixTest::readFile(m_dir->filePath(QStringLiteral("return.txt")));
    // Counts the occurrences instead of merely looking for the text, so a single key press that
    // distributed the song twice would fail.
    QCOMPARE(written.count("Typed - Title"), 1);
    protocol.writeProtocolFile = false;
    m_window->updateSongProtocolSettings();
}

void MainWindowPeriodicTest::midiMessageIsHandledAfterTheEventLoopTurned()
{
    MIDICommandHandler* handler = m_window->midiCommandHandler();
    SliderSpinBoxWidget* gain = m_window->mixerWindow()->input1GainSlider();
    handler->setEnableState(MIDICmd::Input1Gain, true);
    handler->setMessageType(MIDICmd::Input1Gain, MIDICommandHandler::kControlChange);
    // With soft takeover on, a controller far from the current value could be held back. Off, the
    // jump from 0.0 to the end of the range is applied at once.
    handler->setSoftTakeover(MIDICmd::Input1Gain, false);
    gain->setValue(0.0);
    emit m_window->portMidiWrapper()->newMIDIMessageSignal(1, 0xB0, 7, 0);
    // Nothing has changed yet: the handler runs only when the event loop delivers the message.
    // Controller value 0 then sets the lower end, -18.0.
    QCOMPARE(gain->value(), 0.0);
    QTRY_COMPARE(gain->value(), -18.0);

    // While a modal box is open, its own event loop delivers the message.
    double handledWhileOpen = 0.0;
    m_answerer->setChooser([&](QMessageBox*) -> QAbstractButton* {
        emit m_window->portMidiWrapper()->newMIDIMessageSignal(1, 0xB0, 7, 127);
        // Delivers the queued message while the box is open, and the gain is read before it
        // closes. Controller value 127 gives the upper end, 18.0.
        QCoreApplication::processEvents();
        handledWhileOpen = gain->value();
        return nullptr;
    });
    QMessageBox::information(m_window.get(), QStringLiteral("Box"), QStringLiteral("Open"));
    // The chooser holds references to local variables, so it must not outlive this function.
    m_answerer->setChooser({});
    QCOMPARE(handledWhileOpen, 18.0);
    m_answerer->clear();
    // The handler and the mixer belong to the shared window, so the learned command is undone and
    // the gain set back.
    handler->setEnableState(MIDICmd::Input1Gain, false);
    handler->setMessageType(MIDICmd::Input1Gain, 0);
    gain->setValue(0.0);
}

void MainWindowPeriodicTest::stationListChangeRebuildsPanelsBeforeTheScheduler()
{
    // Starts with a panel named "Station 1", so that finding the two new names requires a rebuild.
    setPanels({{true, StreamerWidget::Offline, -1}});
    QStringList panelsAtRefresh;
    const QMetaObject::Connection watch =
        connect(m_window->schedulerWindow(), &SchedulerWindow::streamerListUpdatedSignal, this, [&] {
            for (StreamerWidget* panel : panels()) {
                panelsAtRefresh.append(panel->name());
            }
        });
    SettingsManager::StationSettings a;
    a.name = QStringLiteral("Morning");
    SettingsManager::StationSettings b;
    b.name = QStringLiteral("Evening");
    settings()->stations = {a, b};
    emit m_window->streamerWindow()->streamerSettingsChangedSignal();
    // The window outlives this test and the slot refers to a local list, so the connection is cut
    // as soon as the signal has been handled.
    disconnect(watch);
    // The old panel may still wait for its deletion; the new ones must be there.
    QVERIFY2(panelsAtRefresh.contains(QStringLiteral("Morning")) && panelsAtRefresh.contains(QStringLiteral("Evening")),
             qPrintable(panelsAtRefresh.join(QLatin1Char(','))));
}

void MainWindowPeriodicTest::encoderListChangeRefreshesItsUsers()
{
    // The station manager's choices show what the other managers saved.
    auto* encoderChoice = m_window->streamerWindow()->findChild<QComboBox*>(QStringLiteral("encoderComboBox"));
    auto* serverChoice = m_window->streamerWindow()->findChild<QComboBox*>(QStringLiteral("serverComboBox"));
    QVERIFY(encoderChoice && serverChoice);
    auto* recordChoice = m_window->settingsWindow()->findChild<QComboBox*>(QStringLiteral("recordEncoderComboBox"));
    QVERIFY(recordChoice);
    SettingsManager::EncoderSettings encoder;
    encoder.name = QStringLiteral("Saved Encoder");
    settings()->encoders = {encoder};
    emit m_window->encoderWindow()->encoderSettingsChangedSignal();
    QCOMPARE(encoderChoice->currentText(), encoder.name);
    // A count of 1 shows that the choices were rebuilt from the settings and not added to the old
    // ones.
    QCOMPARE(recordChoice->count(), 1);
    QCOMPARE(recordChoice->currentText(), encoder.name);
    // init() does not reset the servers, so the list is copied and put back at the end.
    const QList<SettingsManager::ServerSettings> servers = settings()->servers;
    SettingsManager::ServerSettings server;
    server.name = QStringLiteral("Saved Server");
    settings()->servers = {server};
    emit m_window->serverWindow()->serverSettingsChangedSignal();
    QCOMPARE(serverChoice->currentText(), server.name);
    settings()->servers = servers;
}

void MainWindowPeriodicTest::songSourcesReachTheSongField()
{
    auto* songField = m_window->findChild<QLineEdit*>(QStringLiteral("currentSongLineEdit"));
    const SongSources* songs = m_window->songSources();
    // The signals are emitted by hand, so no source has to be running and no station live. What is
    // tested is the connection of each source to the song field.
    const QList<SongSource*> sources = {songs->file(), songs->app(), songs->url(), songs->network(),
                                        songs->windowTitle()};
    int number = 0;
    for (SongSource* source : sources) {
        // The number gives each source a title of its own; with equal titles an unconnected source
        // would pass on the text of the one before.
        const QString title = QStringLiteral("Source %1 - Song").arg(++number);
        emit source->songChangedSignal(title);
        QCOMPARE(songField->text(), title);
    }
    QCOMPARE(number, 5);
}

void MainWindowPeriodicTest::playerRequestsReachTheWindow()
{
    PlayerWindow* player = m_window->playerWindow();
    QVERIFY(putStationOnAir(QStringLiteral("/periodic-player")));
    // Brings the window's live state up to date with the connected station before the player asks
    // to disconnect.
    m_window->pollStations();
    emit player->disconnectAllRequested();
    QCOMPARE(panels().first()->status(), StreamerWidget::Offline);
    m_window->pollStations();

    // Without servers the request to connect ends in a refusal box, which is enough to show that
    // it arrived and needs no second connection.
    settings()->servers = {};
    emit player->connectAllRequested();
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("No servers configured"));
    QCOMPARE(m_answerer->dialogs().size(), 1);
    // Its "Open Server Manager" opens the Server Manager; closed here before the answerer
    // meets it, since the answerer answers one dialog only once.
    QVERIFY(m_window->serverWindow()->isVisible());
    QVERIFY(m_window->serverWindow()->close());
    m_answerer->clear();

    // Each window is hidden before the player asks for it, so being visible afterwards can only
    // come from the request.
    m_window->hide();
    emit player->showMainWindowRequested();
    QVERIFY(m_window->isVisible());

    m_window->mixerWindow()->hide();
    emit player->showMixerRequested();
    QVERIFY(m_window->mixerWindow()->isVisible());
    m_window->mixerWindow()->hide();

    m_window->settingsWindow()->hide();
    emit player->openPlayerSettingsRequested();
    QVERIFY(m_window->settingsWindow()->isVisible());
    // Being visible is not enough here: the settings have to open at the page the player asked
    // for.
    QCOMPARE(m_window->settingsWindow()->shownPage(), 5);
    m_window->settingsWindow()->hide();
}

void MainWindowPeriodicTest::windowActionsOpenTheirWindows()
{
    // Pairs the object name of each action with the window it has to open. A new window action
    // needs a row here to be covered.
    const QList<QPair<const char*, QWidget*>> actions = {
        {"mainSettingsAction", m_window->settingsWindow()},
        {"schedulerAction", m_window->schedulerWindow()},
        {"streamerManagerAction", m_window->streamerWindow()},
        {"serverManagerAction", m_window->serverWindow()},
        {"encoderManagerAction", m_window->encoderWindow()},
        {"effectsAction", m_window->effectsWindow()},
        {"mixerAction", m_window->mixerWindow()},
        {"playerAction", m_window->playerWindow()},
        {"creditsAndLicensesAction", m_window->licensesWindow()},
    };
    for (const auto& [name, window] : actions) {
        auto* action = m_window->findChild<QAction*>(QLatin1String(name));
        // The name serves as the failure message, since the loop uses the same line for every
        // pair.
        QVERIFY2(action, name);
        // Hidden first, because an earlier test may have left the window open and the check after
        // the trigger would then pass without it.
        window->hide();
        action->trigger();
        QVERIFY2(window->isVisible(), name);
        window->hide();
    }

    // The station manager's buttons open the server and encoder managers at that row.
    emit m_window->streamerWindow()->openServerManagerButtonClicked(0);
    QVERIFY(m_window->serverWindow()->isVisible());
    emit m_window->streamerWindow()->openEncoderManagerButtonClicked(0);
    QVERIFY(m_window->encoderWindow()->isVisible());
    m_window->serverWindow()->hide();
    m_window->encoderWindow()->hide();
}

RAVIX_TEST_MAIN(MainWindowPeriodicTest)
#include "MainWindowPeriodicTest.moc"
