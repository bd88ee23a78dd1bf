/*
 * Drives one MainWindow, built once for the whole run on a temporary instance directory, and
 * checks what it does when settings change under it. A test typically writes into the shared
 * SettingsManager record, emits the dialog's own "settings changed" signal or triggers an action,
 * then reads the result from panels, labels, files, sockets, the log or a local icecast2. Message
 * boxes and password prompts met on the way go to one DialogAnswerer, whose callbacks note them in
 * members that the tests compare. Window and settings outlive each test, so init and cleanup put
 * back the common state and the tests reset the records they changed. The order of the slots
 * matters too: some tests need a network port or a password not to have been set yet.
 */
#include <algorithm>
#include <memory>

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include "DialogAnswerer.h"
#include "LogCapture.h"
#include "OneReplyHttpServer.h"
#include "RavixTest.h"
#include "StationTestSupport.h"
#include "StreamService.h"
#include "core/CommandLineArgs.h"
#include "core/EncoderCodec.h"
#include "core/SettingsManager.h"
#include "player/PlayerWindow.h"
#include "remote/NetworkCommandServer.h"
#include "remote/ui/SchedulerWindow.h"
#include "streaming/Streamer.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/EncoderWindow.h"
#include "ui/dialogs/PasswordDialog.h"
#include "ui/dialogs/ServerWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/dialogs/StreamerWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/LicensesWindow.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/StreamerWidget.h"

namespace {

// Upper limit for waits that poll a condition. They end as soon as the condition holds, so a large
// value costs time only when a test fails.
constexpr int kWaitMs = 10000;
// Both sides use this one constant: protect() sets it as the lock's password and the dialog
// handler types it into the prompt.
const QString kPassword = QStringLiteral("lock-Ravix-1");

// Gives the live record that the window reads, not a copy. A write changes memory at once, but the
// tests still emit the matching signal to have a running window apply it.
SettingsManager* settings()
{
    return SettingsManager::instance();
}

// A UDP port nothing holds on 127.0.0.1 at the moment of asking, with the next one free too.
int freeUdpPortPair()
{
    // Binding to port 0 lets the system pick a free port. Both sockets close when the function
    // returns, so the pair is free for the caller but not reserved.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QUdpSocket first;
        if (!first.bind(QHostAddress::LocalHost, 0)) {
            continue;
        }
        const int port = first.localPort();
        QUdpSocket second;
        // The range test has to come first: for port 65535 the successor 65536 would wrap to 0 in
        // quint16, and binding 0 succeeds on some other port, so the pair would be reported
        // wrongly.
        if (port < 65535 && second.bind(QHostAddress::LocalHost, static_cast<quint16>(port + 1))) {
            return port;
        }
    }
    // Zero is never the number of a bound port, so it can stand for "no pair found".
    return 0;
}

} // namespace

// Settings applied while the window runs, the managers' refusals while live and the settings
// lock's gate on the window paths, on one window without audio devices (the playback-only
// graph). Boxes are recorded and answered; the password prompt is answered by the test.
class MainWindowSettingsApplyTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order they are declared. The first two frame the whole
    // run, init and cleanup frame each test and each data row, and a slot ending in _data supplies
    // the rows for the slot of the same name.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void managersRefuseWhileLive_data();
    void managersRefuseWhileLive();
    void stationStartBoxesRefuseWhileLive_data();
    void stationStartBoxesRefuseWhileLive();
    void serverListSavedHelpsTheSingleStation();
    void networkSongSourceBoxesItsBadValues();
    void networkSongSourceFollowsItsSwitch();
    void songURLPollKeepsToTheDialogsRange_data();
    void songURLPollKeepsToTheDialogsRange();
    void playerSourceWithoutTrackOnAirSendsNothing();
    void songProtocolChangeTakesTheNextTitle();
    void commandServerFallsBackAndIsDisabled();
    void listenerDisplayFollowsTheSetting();
    void liveStationFollowsDisplaySettings();
    void songDelayKeepsToTheDialogsRange();
    void loudnessDisplayFollowsTheSetting();
    void duckingWithoutDuckerLeavesTheGraph();
    void logLevelStopsDebugLines();
    // Must stay ahead of the other gate tests: protect() sets a password for them and nothing here
    // removes it again, so the check that none is set would fail afterwards.
    void gateWithoutPasswordOpensEverything();
    void gateAsksOnlyForProtectedAreas_data();
    void gateAsksOnlyForProtectedAreas();
    void refusedPasswordRunsNoFollowUp();
    void acceptedPasswordRestoresAMinimisedWindow();
    void managerRowRequestsGoThroughTheGate();

private:
    void applyStations(const QStringList& names, const QString& serverName = QString());
    // One MP3 station "Studio" on the test's own icecast2 at the mount point; its server.
    SettingsManager::ServerSettings applyOwnIcecastStation(const RavixTest::StreamService& icecast,
                                                           const QString& mountpoint);
    QList<StreamerWidget*> panels() const;
    // Protects exactly these areas under kPassword, set now when it is not yet.
    void protect(const QList<SettingsManager::ProtectedWindow>& areas);
    QLineEdit* songField() const { return m_window->findChild<QLineEdit*>(QStringLiteral("currentSongLineEdit")); }
    bool startWavRecording();

    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
    // The window's instance directory. Tests read RAVIX.ini and logs/RAVIX.log back from it.
    QTemporaryDir m_instance;
    // Takes the WAV recordings and also the song protocol files.
    QTemporaryDir m_recordings;
    // The password prompts met: their parents; whether the next one is accepted.
    QList<QWidget*> m_promptParents;
    // Read at the moment a prompt appears, so a test can refuse one request and accept the next.
    // init() sets it back to true.
    bool m_acceptPassword = true;
    // At each message box: the managers' Save buttons and whether each manager was visible.
    QList<QList<bool>> m_stateAtBox;
};

void MainWindowSettingsApplyTest::initTestCase()
{
    QVERIFY(m_instance.isValid());
    QVERIFY(m_recordings.isValid());
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    // The instance directory has to be in the arguments before the window is constructed, because
    // the configuration and the log that later tests read are expected there.
    CommandLineArgs args;
    args.instanceDirectory = m_instance.path();
    args.newConfig = true;
    m_window = std::make_unique<MainWindow>(args);
    m_window->cancelNoServersShot();
    // These windows are shown and checked by the tests themselves, so the answerer must not treat
    // them as boxes to answer. The list's element type is spelled out because the pointers have
    // different classes, from which no common type would be deduced.
    for (QDialog* window : std::initializer_list<QDialog*>{m_window->settingsWindow(), m_window->streamerWindow(),
                                                           m_window->serverWindow(), m_window->encoderWindow(),
                                                           m_window->schedulerWindow(), m_window->effectsWindow(),
                                                           m_window->mixerWindow(), m_window->licensesWindow()}) {
        if (window != nullptr) {
            m_answerer->leaveAlone(window);
        }
    }
    // Handles password prompts and returns without touching other dialogs. The steps run while the
    // prompt is open, so the code that asked for the password gets its answer before it goes on.
    m_answerer->setDialogHandler([this](QDialog* dialog) {
        if (qobject_cast<PasswordDialog*>(dialog) == nullptr) {
            return;
        }
        // Noted before the answer is given, so refused prompts count as well as accepted ones.
        m_promptParents.append(dialog->parentWidget());
        if (!m_acceptPassword) {
            dialog->reject();
            return;
        }
        dialog->findChild<QLineEdit*>()->setText(kPassword);
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            // The button is found by its text. managerRowRequestsGoThroughTheGate relies on this
            // choice: an acceptance for one window must not cover the next, or its count of five
            // prompts would be too low.
            if (button->text() == QStringLiteral("This Time Only")) {
                button->click();
            }
        }
    });
    // Serves as a hook to take a snapshot while the box is still open. Returning null names no
    // button, and the answerer then clicks the box's first one, which the tests with an "Open ...
    // Manager" button depend on.
    m_answerer->setChooser([this](QMessageBox*) -> QAbstractButton* {
        // Each box adds one row of four values: index 0 is the station manager's Save state, 1 to
        // 3 are the visibility of the server, station and encoder managers.
        // managersRefuseWhileLive cuts off index 0 and compares the rest.
        m_stateAtBox.append({m_window->streamerWindow()->isSaveButtonEnabled(),
                             m_window->serverWindow()->isVisible(), m_window->streamerWindow()->isVisible(),
                             m_window->encoderWindow()->isVisible()});
        return nullptr;
    });
    // Lets events queued during construction run now, so they do not fall into the first test.
    QCoreApplication::processEvents();
}

void MainWindowSettingsApplyTest::cleanupTestCase()
{
    // Destroys the window while the answerer and both temporary directories still exist. Left to
    // the destructor, the directories would go first, since they are declared after m_window and
    // members are destroyed in reverse order.
    m_window.reset();
}

void MainWindowSettingsApplyTest::init()
{
    // The flags live in memory; the lock file gets them once a gate test sets the password.
    settings()->protectionFlags.fill(false);
    // The unlock state belongs to the dialog class and not to one prompt, so it would carry over.
    // The gate tests count prompts and need to start locked.
    PasswordDialog::resetUnlock();
    m_acceptPassword = true;
    m_promptParents.clear();
    m_stateAtBox.clear();
    m_answerer->clear();
    // A failed check returns from its test at once and can leave a manager open. Hiding everything
    // but the main window keeps that from satisfying a later isVisible() check.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != m_window.get()) {
            window->hide();
        }
    }
}

// Brings the window back to "not live, not recording". Qt Test calls it after each test, and
// managersRefuseWhileLive also calls it directly in the middle to repeat its action offline.
void MainWindowSettingsApplyTest::cleanup()
{
    for (StreamerWidget* panel : panels()) {
        panel->setStatus(StreamerWidget::Offline);
    }
    // setStatus() changes the panel; the poll makes the window take the new state in. Tests that
    // fake a live station use the same pair of steps before they look at isLive().
    m_window->pollStations();
    // The engine reports 1 while it records and 0 once it has stopped. Stopping does not finish
    // within the click, hence the wait, and the poll after it lets the window see the final state.
    if (m_window->engine()->recordingStatus() == 1) {
        m_window->on_stopRecordingButton_clicked();
        QTRY_COMPARE_WITH_TIMEOUT(m_window->engine()->recordingStatus(), 0, kWaitMs);
    }
    m_window->pollStations();
}

// Replaces the station list with enabled stations that all name the same server, or none when
// serverName is left empty, and has the window rebuild its panels through the station manager's
// signal.
void MainWindowSettingsApplyTest::applyStations(const QStringList& names, const QString& serverName)
{
    QList<SettingsManager::StationSettings> stations;
    for (const QString& name : names) {
        SettingsManager::StationSettings record;
        record.name = name;
        record.serverName = serverName;
        record.isEnabled = true;
        stations.append(record);
    }
    settings()->stations = stations;
    emit m_window->streamerWindow()->streamerSettingsChangedSignal();
    // Widgets given to deleteLater() normally live until the event loop runs. Delivering the
    // deletions here keeps discarded panels from being found by panels() right after the change.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Replaces servers, encoders and stations together, because the station refers to its server and
// its encoder by name and both names must resolve when the signal is emitted. Returns a copy of
// the server record, from which the caller takes the mount point.
SettingsManager::ServerSettings MainWindowSettingsApplyTest::applyOwnIcecastStation(
    const RavixTest::StreamService& icecast, const QString& mountpoint)
{
    SettingsManager::ServerSettings server = StationTest::icecastServer(
        QStringLiteral("Own"), icecast.intValue(QStringLiteral("ICECAST_PORT")),
        icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD")), mountpoint);
    server.user = icecast.value(QStringLiteral("ICECAST_SOURCE_USER"));
    settings()->servers = {server};
    settings()->encoders = {StationTest::encoder(QStringLiteral("MP3"), EncoderCodec::MP3)};
    settings()->stations = {StationTest::station(QStringLiteral("Studio"), server.name, QStringLiteral("MP3"))};
    emit m_window->streamerWindow()->streamerSettingsChangedSignal();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return server;
}

QList<StreamerWidget*> MainWindowSettingsApplyTest::panels() const
{
    return StationTest::panels(*m_window);
}

// A failed QVERIFY in here returns from this helper only: the test is marked as failed, but its
// remaining lines still run.
void MainWindowSettingsApplyTest::protect(const QList<SettingsManager::ProtectedWindow>& areas)
{
    settings()->protectionFlags.fill(false);
    for (SettingsManager::ProtectedWindow area : areas) {
        settings()->protectionFlags[area] = true;
    }
    // The first call sets the password, later ones find it set and save the flags. The flags are
    // filled in before either call so that the new selection is in place when it is stored.
    QVERIFY(settings()->isPasswordSet() ? settings()->saveProtectionFlags() : settings()->setPassword(kPassword));
}

// Makes a WAV encoder the only one, points the recording at it by name and starts it. Returns
// whether the engine reported a running recording in time; cleanup() stops it.
bool MainWindowSettingsApplyTest::startWavRecording()
{
    SettingsManager::EncoderSettings encoder;
    encoder.name = QStringLiteral("WAV");
    encoder.codec = static_cast<int>(EncoderCodec::WAV);
    settings()->encoders = {encoder};
    settings()->recordSettings.folder = m_recordings.path();
    settings()->recordSettings.encoderName = encoder.name;
    settings()->recordSettings.fileName = QStringLiteral("take_%i.wav");
    m_window->on_startRecordingButton_clicked();
    QElapsedTimer timer;
    timer.start();
    // A hand-written loop, because the QTRY macros leave the function with a plain return on
    // failure and so cannot be used where a bool is returned. qWait() keeps the event loop running
    // meanwhile.
    while (m_window->engine()->recordingStatus() != 1 && timer.elapsed() < kWaitMs) {
        QTest::qWait(20);
    }
    return m_window->engine()->recordingStatus() == 1;
}

void MainWindowSettingsApplyTest::managersRefuseWhileLive_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("viaRecording");
    // An empty text means that no box may appear and that Save has to stay enabled.
    QTest::addColumn<QString>("refusal");

    QTest::newRow("station manager, live") << "streamerManagerAction" << false
                                           << "Making changes to Station settings is not allowed while streaming.";
    QTest::newRow("server manager, live") << "serverManagerAction" << false
                                          << "Making changes to Server settings is not allowed while streaming.";
    // The encoder manager is the one refused in both situations, so it has a row for streaming and
    // a row for recording with the same text.
    QTest::newRow("encoder manager, live")
        << "encoderManagerAction" << false
        << "Making changes to Encoder settings is not allowed while streaming or recording.";
    QTest::newRow("encoder manager, recording")
        << "encoderManagerAction" << true
        << "Making changes to Encoder settings is not allowed while streaming or recording.";
    // While only a recording runs, the station and server managers may save.
    QTest::newRow("station manager, recording") << "streamerManagerAction" << true << QString();
    QTest::newRow("server manager, recording") << "serverManagerAction" << true << QString();
}

// Opens a manager from its menu action in the row's state and again offline. In a refusing state
// the manager still opens, for reading, but after a warning box and with Save disabled.
void MainWindowSettingsApplyTest::managersRefuseWhileLive()
{
    QFETCH(QString, action);
    QFETCH(bool, viaRecording);
    QFETCH(QString, refusal);
    // Functions rather than values, because the state has to be read after the action ran. Each
    // manager class is asked through its own pointer; the keys are the object names of the
    // actions.
    const QHash<QString, std::function<bool()>> saveEnabled = {
        {"streamerManagerAction", [this] { return m_window->streamerWindow()->isSaveButtonEnabled(); }},
        {"serverManagerAction", [this] { return m_window->serverWindow()->isSaveButtonEnabled(); }},
        {"encoderManagerAction", [this] { return m_window->encoderWindow()->isSaveButtonEnabled(); }},
    };
    const QHash<QString, QWidget*> managers = {{"streamerManagerAction", m_window->streamerWindow()},
                                               {"serverManagerAction", m_window->serverWindow()},
                                               {"encoderManagerAction", m_window->encoderWindow()}};
    auto* trigger = m_window->findChild<QAction*>(action);
    QVERIFY(trigger);

    if (viaRecording) {
        QVERIFY(startWavRecording());
    } else {
        applyStations({QStringLiteral("Studio")});
        // A panel set to Connecting is enough to make the window live, so no server is needed for
        // these rows.
        panels().first()->setStatus(StreamerWidget::Connecting);
        m_window->pollStations();
        QVERIFY(m_window->isLive());
    }
    trigger->trigger();
    QVERIFY(managers.value(action)->isVisible());
    if (refusal.isEmpty()) {
        QVERIFY(m_answerer->dialogs().isEmpty());
        QVERIFY(saveEnabled.value(action)());
    } else {
        QCOMPARE(m_answerer->dialogs().size(), 1);
        const RavixTest::DialogAnswerer::Dialog box = m_answerer->dialogs().first();
        QCOMPARE(box.title, QStringLiteral("Warning"));
        QCOMPARE(box.text, refusal);
        QCOMPARE(box.icon, QMessageBox::Warning);
        QVERIFY(!saveEnabled.value(action)());
        // The box came before the window.
        QCOMPARE(m_stateAtBox.size(), 1);
        // Without index 0 the row holds the three visibility flags, so three times false says that
        // no manager was open yet when the box appeared.
        QCOMPARE(m_stateAtBox.first().mid(1), (QList<bool>{false, false, false}));
    }
    managers.value(action)->hide();

    // Offline again: Save enabled, no box.
    cleanup();
    m_answerer->clear();
    // The same action once more on the same window: a Save button disabled by the first pass must
    // be enabled again, not just left alone.
    trigger->trigger();
    QVERIFY(m_answerer->dialogs().isEmpty());
    QVERIFY(saveEnabled.value(action)());
    managers.value(action)->hide();
}

void MainWindowSettingsApplyTest::stationStartBoxesRefuseWhileLive_data()
{
    QTest::addColumn<bool>("hasEncoder");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("no encoder: Open Encoder Manager")
        << false << "Making changes to Encoder settings is not allowed while streaming or recording.";
    QTest::newRow("no server: Open Station Manager")
        << true << "Making changes to Station settings is not allowed while streaming.";
}

// Starts a second station that lacks something while the first is live. The start ends in an error
// box whose button opens a manager, and that route must meet the same refusal as the menu action.
void MainWindowSettingsApplyTest::stationStartBoxesRefuseWhileLive()
{
    QFETCH(bool, hasEncoder);
    QFETCH(QString, refusal);
    SettingsManager::ServerSettings server;
    server.name = QStringLiteral("Main");
    settings()->servers = {server};
    SettingsManager::EncoderSettings mp3;
    mp3.name = QStringLiteral("MP3");
    // Decides where the start fails. Without any encoder the error box leads to the encoder
    // manager; with one, the station's empty server name is what is missing and the box leads to
    // the station manager.
    settings()->encoders = hasEncoder ? QList<SettingsManager::EncoderSettings>{mp3}
                                      : QList<SettingsManager::EncoderSettings>{};
    // Two stations are needed: the first keeps the window live, the second is started. A single
    // station would also be given the only server, as serverListSavedHelpsTheSingleStation shows.
    applyStations({QStringLiteral("On air"), QStringLiteral("Second")});
    panels().first()->setStatus(StreamerWidget::Connecting);
    m_window->pollStations();
    QVERIFY(m_window->isLive());

    // The box's own button is its first; the answerer clicks it.
    emit panels().at(1)->connectClicked();
    // The first box is the failed start, the second the warning raised on the way to the manager
    // that the first box's button opened.
    QCOMPARE(m_answerer->dialogs().size(), 2);
    QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("Error"));
    QCOMPARE(m_answerer->dialogs().at(1).title, QStringLiteral("Warning"));
    QCOMPARE(m_answerer->dialogs().at(1).text, refusal);
    // The cast gives both branches a common type; the two window classes are unrelated to each
    // other and the conditional would not compile without it.
    QWidget* manager = hasEncoder ? static_cast<QWidget*>(m_window->streamerWindow()) : m_window->encoderWindow();
    QVERIFY(manager->isVisible());
    QVERIFY(!(hasEncoder ? m_window->streamerWindow()->isSaveButtonEnabled()
                         : m_window->encoderWindow()->isSaveButtonEnabled()));
    manager->hide();
    // Encoders and servers are not reset by init() or cleanup(), so they are emptied here for the
    // tests that follow.
    settings()->servers = {};
    settings()->encoders = {};
}

void MainWindowSettingsApplyTest::serverListSavedHelpsTheSingleStation()
{
    SettingsManager::ServerSettings main;
    main.name = QStringLiteral("Main");
    SettingsManager::ServerSettings backup;
    backup.name = QStringLiteral("Backup");

    // One server: the only station gets it, on its panel and in its record.
    applyStations({QStringLiteral("Studio")});
    // Written after applyStations() on purpose, so that the server manager's signal is the one
    // that meets a station without a server.
    settings()->servers = {main};
    emit m_window->serverWindow()->serverSettingsChangedSignal();
    QCOMPARE(panels().first()->serverName(), QStringLiteral("Main"));
    QCOMPARE(settings()->stations.first().serverName, QStringLiteral("Main"));
    QVERIFY(m_answerer->dialogs().isEmpty());

    // Two servers: the operator is asked, and the box's button opens the station manager.
    applyStations({QStringLiteral("Studio")});
    // The stations were applied again just before, because the first case had filled in the server
    // name and the station would otherwise no longer count as unassigned.
    settings()->servers = {main, backup};
    emit m_window->serverWindow()->serverSettingsChangedSignal();
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("Error"));
    QCOMPARE(m_answerer->dialogs().first().text,
             QStringLiteral("No server selected for station Studio.\nPlease select a server before going live."));
    // value(0) yields an empty string if the box had no buttons, so the comparison fails cleanly
    // where an index access would go out of range.
    QCOMPARE(m_answerer->dialogs().first().buttonTexts.value(0), QStringLiteral("Open Station Manager"));
    QVERIFY(m_window->streamerWindow()->isVisible());
    QVERIFY(panels().first()->serverName().isEmpty());
    m_window->streamerWindow()->hide();

    // Two stations, or no server at all: nothing.
    m_answerer->clear();
    applyStations({QStringLiteral("Studio"), QStringLiteral("Second")});
    // One server would be enough to assign, but with two stations there is no single station to
    // give it to. The second half turns this round: one station and an empty server list.
    settings()->servers = {main};
    emit m_window->serverWindow()->serverSettingsChangedSignal();
    applyStations({QStringLiteral("Studio")});
    settings()->servers = {};
    emit m_window->serverWindow()->serverSettingsChangedSignal();
    QVERIFY(m_answerer->dialogs().isEmpty());
    QVERIFY(panels().first()->serverName().isEmpty());
    QVERIFY(settings()->stations.first().serverName.isEmpty());
}

// Runs before any valid port reached the network source: a start then has no port to fall back on.
void MainWindowSettingsApplyTest::networkSongSourceBoxesItsBadValues()
{
    // A reference into the live record: the assignments below, including the reset to a default
    // object at the end, change the settings that the window reads.
    SettingsManager::SongUpdateSettings& song = settings()->songUpdateSettings;
    song.updateFromNetwork = true;
    song.port = 0;
    emit m_window->settingsWindow()->songNetworkSettingsChangedSignal();
    // One signal gives two boxes in a fixed order: port 0 is rejected first, then the start fails
    // because no usable port was ever set.
    QCOMPARE(m_answerer->dialogs().size(), 2);
    const RavixTest::DialogAnswerer::Dialog portBox = m_answerer->dialogs().at(0);
    QCOMPARE(portBox.title, QStringLiteral("Error"));
    QCOMPARE(portBox.icon, QMessageBox::Critical);
    // Only the start and the end of the text are compared, so whatever stands between them may
    // vary.
    QVERIFY2(portBox.text.startsWith(QStringLiteral("Failed to set port for song from network:\n\n")),
             qPrintable(portBox.text));
    QVERIFY2(portBox.text.endsWith(QStringLiteral("Invalid port number")), qPrintable(portBox.text));
    QVERIFY2(m_answerer->dialogs().at(1).text.startsWith(
                 QStringLiteral("Failed to start song update from network:\n\n")),
             qPrintable(m_answerer->dialogs().at(1).text));

    m_answerer->clear();
    // The port is valid this time, so the first box has to be about the protocol. How many boxes
    // follow it is left open.
    song.port = freeUdpPortPair();
    song.protocol = QStringLiteral("SCTP");
    emit m_window->settingsWindow()->songNetworkSettingsChangedSignal();
    QVERIFY(!m_answerer->dialogs().isEmpty());
    QVERIFY2(m_answerer->dialogs().first().text.startsWith(
                 QStringLiteral("Failed to set protocol for song from network:\n\n")),
             qPrintable(m_answerer->dialogs().first().text));

    song = SettingsManager::SongUpdateSettings();
    emit m_window->settingsWindow()->songNetworkSettingsChangedSignal();
}

void MainWindowSettingsApplyTest::networkSongSourceFollowsItsSwitch()
{
    QVERIFY(!m_window->isLive());
    SettingsManager::SongUpdateSettings& song = settings()->songUpdateSettings;
    song.updateFromNetwork = true;
    song.port = freeUdpPortPair();
    song.protocol = QStringLiteral("UDP");
    song.networkInputFormat = QStringLiteral("%ARTIST% - %TITLE%");
    emit m_window->settingsWindow()->songNetworkSettingsChangedSignal();
    QVERIFY2(m_answerer->dialogs().isEmpty(), qPrintable(m_answerer->dialogs().value(0).text));

    QUdpSocket sender;
    // Reads song.port at each call through the reference, so the datagram goes to the port
    // currently in the settings.
    auto send = [&](const QByteArray& datagram) {
        sender.writeDatagram(datagram, QHostAddress::LocalHost, static_cast<quint16>(song.port));
    };
    send("Artist - Title");
    // The datagram is received through the event loop, so the field changes some time after the
    // send and has to be polled.
    QTRY_COMPARE_WITH_TIMEOUT(songField()->text(), QStringLiteral("Artist - Title"), kWaitMs);

    // Switched off: the socket is closed and a further datagram changes nothing.
    song.updateFromNetwork = false;
    emit m_window->settingsWindow()->songNetworkSettingsChangedSignal();
    send("Other - Song");
    // That nothing happens cannot be polled for, so the test gives the datagram a fixed time to
    // arrive. The text from the first datagram must still be there afterwards.
    QTest::qWait(300);
    QCOMPARE(songField()->text(), QStringLiteral("Artist - Title"));
    song = SettingsManager::SongUpdateSettings();
}

void MainWindowSettingsApplyTest::songURLPollKeepsToTheDialogsRange_data()
{
    QTest::addColumn<int>("stored");
    // The interval expected in place of the stored one. It is compared with the log line, while
    // the two columns after it bound the number of requests.
    QTest::addColumn<int>("usedSeconds");
    QTest::addColumn<int>("fewestRequests");
    QTest::addColumn<int>("mostRequests");

    // Requests from the first to 2.5 s after it: one per interval.
    QTest::newRow("0 would poll without pause") << 0 << 1 << 2 << 5;
    // With 1 second used, requests fall at about 0, 1 and 2 seconds, so 3 are expected in 2.5
    // seconds. The bounds 2 and 5 leave room for timers that run late or early.
    QTest::newRow("negative would stop after one") << -1 << 1 << 2 << 5;
    // 2147483647 seconds times 1000 does not fit into an int. With 60 seconds used, the second
    // request is far outside the 2.5 seconds, so exactly one is allowed.
    QTest::newRow("overflowing milliseconds") << 2147483647 << 60 << 1 << 1;
}

void MainWindowSettingsApplyTest::songURLPollKeepsToTheDialogsRange()
{
    QFETCH(int, stored);
    QFETCH(int, usedSeconds);
    QFETCH(int, fewestRequests);
    QFETCH(int, mostRequests);
    RavixTest::OneReplyHttpServer songServer("Artist - Title");
    QVERIFY(songServer.listen());
    // Has to exist before the signal is emitted, since the warning is logged while the setting is
    // applied.
    RavixTest::LogCapture log;
    SettingsManager::SongUpdateSettings& song = settings()->songUpdateSettings;
    song.updateFromURL = true;
    song.URL = songServer.address() + QStringLiteral("/song.txt");
    song.updateInterval = stored;
    emit m_window->settingsWindow()->songURLSettingsChangedSignal();
    // Counted from the first request, which a loaded machine may send late.
    QTRY_VERIFY_WITH_TIMEOUT(!songServer.requestLines().isEmpty(), kWaitMs);
    QTest::qWait(2500);
    // Counted before the poll is switched off, so that applying the setting again cannot add to
    // the number.
    const int requests = songServer.requestLines().size();
    song.updateFromURL = false;
    emit m_window->settingsWindow()->songURLSettingsChangedSignal();
    song = SettingsManager::SongUpdateSettings();

    QVERIFY2(requests >= fewestRequests && requests <= mostRequests, qPrintable(QString::number(requests)));
    QVERIFY(log.hasMessage(QtWarningMsg, QStringLiteral("SongUpdateSettings/updateInterval %1 is outside 1 to 60 "
                                                        "seconds; %2 is used")
                                             .arg(stored)
                                             .arg(usedSeconds)));
    // Part of the warning Qt prints when a timer is started with a negative interval. Its absence
    // shows that the value was corrected before it reached the timer.
    QVERIFY(!log.anyContains(QStringLiteral("negative intervals")));
}

void MainWindowSettingsApplyTest::playerSourceWithoutTrackOnAirSendsNothing()
{
    QVERIFY(m_window->playerWindow()->onAirTitle().isEmpty());
    // A marker text: an empty title sent by the player source would overwrite it.
    songField()->setText(QStringLiteral("before"));
    settings()->songUpdateSettings.updateFromRavixPlayer = true;
    emit m_window->settingsWindow()->songRavixPlayerSettingsChangedSignal();
    QCOMPARE(songField()->text(), QStringLiteral("before"));
    settings()->songUpdateSettings = SettingsManager::SongUpdateSettings();
}

void MainWindowSettingsApplyTest::songProtocolChangeTakesTheNextTitle()
{
    // Returns an empty string while the file cannot be opened, so the polling checks below can
    // begin before the file has been created.
    const auto read = [this](const QString& name) {
        QFile file(m_recordings.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    SettingsManager::SongProtocolSettings& protocol = settings()->songProtocolSettings;
    protocol.writeProtocolFile = true;
    protocol.folder = m_recordings.path();
    protocol.fileName = QStringLiteral("first.csv");
    protocol.delimiter = QStringLiteral(",");
    emit m_window->settingsWindow()->songProtocolSettingsChangedSignal();
    m_window->updateSong(QStringLiteral("One - Song"));
    QTRY_VERIFY_WITH_TIMEOUT(read(QStringLiteral("first.csv")).contains(QStringLiteral("One")), kWaitMs);
    // The delimiter is a comma here, so a tab would mean that the setting was not used. The second
    // file is tested the other way round.
    QVERIFY(!read(QStringLiteral("first.csv")).contains(QLatin1Char('\t')));

    protocol.fileName = QStringLiteral("second.csv");
    // The setting holds the word, and the file must contain the tab character itself.
    protocol.delimiter = QStringLiteral("TAB");
    emit m_window->settingsWindow()->songProtocolSettingsChangedSignal();
    m_window->updateSong(QStringLiteral("Two - Song"));
    QTRY_VERIFY_WITH_TIMEOUT(read(QStringLiteral("second.csv")).contains(QStringLiteral("Two")), kWaitMs);
    QVERIFY(read(QStringLiteral("second.csv")).contains(QLatin1Char('\t')));
    // The switch must close the first file for good: the second title may not be written to both.
    QVERIFY(!read(QStringLiteral("first.csv")).contains(QStringLiteral("Two")));

    protocol = SettingsManager::SongProtocolSettings();
    // Keeps the folder inside the temporary directory even after the other protocol settings went
    // back to their defaults.
    protocol.folder = m_recordings.path();
    emit m_window->settingsWindow()->songProtocolSettingsChangedSignal();
}

void MainWindowSettingsApplyTest::commandServerFallsBackAndIsDisabled()
{
    const int port = freeUdpPortPair();
    QVERIFY(port > 0);
    // Holds the port for the length of the test, which forces the command server on to the next
    // one. freeUdpPortPair() had checked that port + 1 was free as well.
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::LocalHost, static_cast<quint16>(port)));
    settings()->networkControlSettings.allowFrom = QStringLiteral("Local only");
    settings()->networkControlSettings.port = port;
    emit m_window->settingsWindow()->remoteAccessSettingsChangedSignal();

    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("Network Command Server"));
    QCOMPARE(m_answerer->dialogs().first().text,
             QStringLiteral("Network command server bound to port %1 because the port %2 was busy.")
                 .arg(port + 1)
                 .arg(port));
    QCOMPARE(m_window->networkCommandServer()->boundPort(), port + 1);
    // The port in use must reach the dialog's field and, in the check below, the file on disk;
    // otherwise a client would be told a port that nobody listens on.
    QCOMPARE(m_window->settingsWindow()->findChild<QLineEdit*>(QStringLiteral("remotePortLineEdit"))->text(),
             QString::number(port + 1));
    QSettings file(m_instance.filePath(QStringLiteral("RAVIX.ini")), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("NetworkControlSettings/port")).toInt(), port + 1);

    // Applied again on the stored port: nothing to tell.
    m_answerer->clear();
    // The record now contains port + 1, which is not held by another socket, so the same signal
    // causes no fallback and no second box.
    emit m_window->settingsWindow()->remoteAccessSettingsChangedSignal();
    QVERIFY(m_answerer->dialogs().isEmpty());
    QCOMPARE(m_window->networkCommandServer()->boundPort(), port + 1);

    settings()->networkControlSettings.allowFrom = QStringLiteral("Disabled");
    emit m_window->settingsWindow()->remoteAccessSettingsChangedSignal();
    // A bound port of 0 means the server is closed. The configured number must survive this, so
    // that enabling it again uses the same port.
    QCOMPARE(m_window->networkCommandServer()->boundPort(), 0);
    QCOMPARE(settings()->networkControlSettings.port, port + 1);
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void MainWindowSettingsApplyTest::listenerDisplayFollowsTheSetting()
{
    applyStations({QStringLiteral("Studio"), QStringLiteral("Second")});
    const QList<StreamerWidget*> stations = panels();
    stations.first()->setStatus(StreamerWidget::Connected);
    // Calls the slot directly with a count of 12, so no server and no request are involved.
    stations.first()->listenerCountAvailableSlot(12);
    const auto labels = [&stations] {
        QStringList texts;
        for (StreamerWidget* station : stations) {
            texts.append(station->findChild<QLabel*>(QStringLiteral("listenersLabel"))->text());
        }
        return texts;
    };
    RavixTest::LogCapture log;
    settings()->streamSettings.showListenerCount = false;
    emit m_window->settingsWindow()->streamerWidgetRelatedSettingsChangedSignal();
    QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("streamerWidgetRelatedSettingsChangedSignal")));
    QCOMPARE(labels(), (QStringList{QStringLiteral("N/A"), QStringLiteral("N/A")}));

    settings()->streamSettings.showListenerCount = true;
    emit m_window->settingsWindow()->streamerWidgetRelatedSettingsChangedSignal();
    // The 12 comes back without a new count being delivered, so the panel must have kept it while
    // "N/A" was shown. The second station never received one and stays at "N/A".
    QCOMPARE(labels(), (QStringList{QStringLiteral("12"), QStringLiteral("N/A")}));
}

// Plays through display changes on a station that really streams to a local icecast2, with curl as
// its one listener. The order is part of the test: the request counts have to be compared before
// decodedStatus() sends status requests of its own.
void MainWindowSettingsApplyTest::liveStationFollowsDisplaySettings()
{
    RavixTest::StreamService icecast;
    QVERIFY2(icecast.startIcecast(), qPrintable(icecast.errorText()));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(icecast.intValue(QStringLiteral("ICECAST_PORT")));
    const SettingsManager::ServerSettings server = applyOwnIcecastStation(icecast, QStringLiteral("/apply-live"));
    // Both settings start switched off, so that each is turned on while the station is already
    // connected.
    settings()->streamSettings.showListenerCount = false;
    settings()->songUpdateSettings.forceUTF8 = false;
    StreamerWidget* studio = panels().first();
    auto* listeners = studio->findChild<QLabel*>(QStringLiteral("listenersLabel"));

    m_window->on_goLiveButton_clicked();
    QTRY_VERIFY_WITH_TIMEOUT(studio->isConnected(), kWaitMs);
    QProcess listener;
    // Stays connected for up to 60 seconds and throws the audio away, which gives the server
    // exactly one listener to report.
    listener.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                            QStringLiteral("--max-time"), QStringLiteral("60"),
                                            base + server.mountpoint});
    QVERIFY(listener.waitForStarted());

    // On: the count is asked for every second and shown.
    settings()->streamSettings.showListenerCount = true;
    settings()->streamSettings.updateListenerCountInterval = 1;
    emit m_window->settingsWindow()->streamerWidgetRelatedSettingsChangedSignal();
    QTRY_COMPARE_WITH_TIMEOUT(listeners->text(), QStringLiteral("1"), kWaitMs);

    // Off: no further status requests reach the server.
    const QString accessLog = icecast.value(QStringLiteral("ICECAST_LOG_DIR")) + QStringLiteral("/access.log");
    // Counts status requests in the server's access log. An unreadable log gives -1, which fails
    // the "greater than 0" check below and so cannot pass for "no requests".
    const auto statusRequests = [&accessLog] {
        QFile file(accessLog);
        return file.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(file.readAll()).count(QStringLiteral("status-json.xsl"))
                   : -1;
    };
    // Shows that requests really do appear in the log; without this, an unchanged count later on
    // would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(statusRequests() > 0, kWaitMs);
    settings()->streamSettings.showListenerCount = false;
    emit m_window->settingsWindow()->streamerWidgetRelatedSettingsChangedSignal();
    QCOMPARE(listeners->text(), QStringLiteral("N/A"));
    // A request already under way may still be logged.
    QTest::qWait(1500);
    const int afterStop = statusRequests();
    // At one request per second, a poll still running would add at least two entries in this time.
    QTest::qWait(2500);
    QCOMPARE(statusRequests(), afterStop);
    // And it stays off when the station logs in again after the server dropped it.
    QVERIFY(StationTest::streamerOf(*m_window, studio));
    // Set up before the source is dropped, so that the signal counted is the one from the new
    // login.
    QSignalSpy established(StationTest::streamerOf(*m_window, studio), &Streamer::streamEstablishedSignal);
    QProcess drop;
    drop.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("5"), QStringLiteral("-u"),
                icecast.value(QStringLiteral("ICECAST_ADMIN_USER")) + QLatin1Char(':')
                    + icecast.value(QStringLiteral("ICECAST_ADMIN_PASSWORD")),
                base + QStringLiteral("/admin/killsource?mount=") + server.mountpoint});
    QVERIFY(drop.waitForFinished(10000));
    // Dropping, noticing the loss and logging in again take longer than a single step, hence three
    // times the usual limit.
    QTRY_VERIFY_WITH_TIMEOUT(!established.isEmpty(), 3 * kWaitMs);
    QTest::qWait(2500);
    QCOMPARE(statusRequests(), afterStop);
    QCOMPARE(listeners->text(), QStringLiteral("N/A"));

    // UTF-8 titles switched on while live: the next title arrives as typed.
    settings()->songUpdateSettings.forceUTF8 = true;
    emit m_window->settingsWindow()->streamerWidgetRelatedSettingsChangedSignal();
    // Contains two characters outside ASCII, one of them outside Latin-1 as well, so a title sent
    // in a narrower encoding would not come back equal.
    const QString title = QStringLiteral("Caf\u00e9 \u2013 Intro");
    m_window->updateSong(title);
    const auto decodedStatus = [&base] {
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("5"),
                                            base + QStringLiteral("/status-json.xsl")});
        curl.waitForFinished(10000);
        QString text = QString::fromUtf8(curl.readAllStandardOutput());
        // Matches decimal character references. In "Caf&#233;" the match starts at 3, is 6
        // characters long and captures 233, so it is replaced by the single character "é".
        static const QRegularExpression reference(QStringLiteral("&#(\\d+);"));
        QRegularExpressionMatch match;
        // Searches again from the start after each replacement, because the text has become
        // shorter and earlier positions no longer fit. It ends when no reference is left.
        while ((match = reference.match(text)).hasMatch()) {
            text.replace(match.capturedStart(), match.capturedLength(), QChar(match.captured(1).toInt()));
        }
        return text;
    };
    QTRY_VERIFY_WITH_TIMEOUT(decodedStatus().contains(title), kWaitMs);

    // The station goes offline before the server is stopped, so it ends by its own disconnect and
    // not by a lost connection that would start another login.
    m_window->on_goOfflineButton_clicked();
    QTRY_VERIFY_WITH_TIMEOUT(studio->isOffline(), kWaitMs);
    listener.kill();
    listener.waitForFinished();
    settings()->streamSettings = SettingsManager::StreamSettings();
    settings()->songUpdateSettings = SettingsManager::SongUpdateSettings();
    QVERIFY(icecast.stop());
}

void MainWindowSettingsApplyTest::songDelayKeepsToTheDialogsRange()
{
    RavixTest::StreamService icecast;
    QVERIFY2(icecast.startIcecast(), qPrintable(icecast.errorText()));
    applyOwnIcecastStation(icecast, QStringLiteral("/song-delay"));
    StreamerWidget* studio = panels().first();
    m_window->on_goLiveButton_clicked();
    QTRY_VERIFY_WITH_TIMEOUT(studio->isConnected(), kWaitMs);
    // Begins after the login, so only messages from the two titles below are searched.
    RavixTest::LogCapture log;
    const QString sent = QStringLiteral("New song was sent to the server: ");

    // Below the range: sent at once.
    settings()->songUpdateSettings.updateDelay = -1;
    m_window->updateSong(QStringLiteral("Early - Title"));
    QTRY_VERIFY_WITH_TIMEOUT(log.anyContains(sent + QStringLiteral("Early - Title")), kWaitMs);
    QVERIFY(log.hasMessage(QtWarningMsg,
                           QStringLiteral("SongUpdateSettings/updateDelay -1 is outside 0 to 99 seconds; 0 is used")));
    // Milliseconds beyond an int: the longest delay the dialog offers.
    settings()->songUpdateSettings.updateDelay = 2147483647;
    // The title itself is not awaited, as it would be due after 99 seconds. The check is the
    // warning, which is already logged when updateSong() returns.
    m_window->updateSong(QStringLiteral("Late - Title"));
    QVERIFY(log.hasMessage(QtWarningMsg, QStringLiteral("SongUpdateSettings/updateDelay 2147483647 is outside 0 to "
                                                        "99 seconds; 99 is used")));
    QVERIFY(!log.anyContains(QStringLiteral("negative intervals")));

    m_window->on_goOfflineButton_clicked();
    QTRY_VERIFY_WITH_TIMEOUT(studio->isOffline(), kWaitMs);
    settings()->songUpdateSettings = SettingsManager::SongUpdateSettings();
    QVERIFY(icecast.stop());
}

void MainWindowSettingsApplyTest::loudnessDisplayFollowsTheSetting()
{
    auto* mainLabel = m_window->findChild<QLabel*>(QStringLiteral("mainLUFSLabel"));
    auto* mixerLabel = m_window->mixerWindow()->findChild<QLabel*>(QStringLiteral("input1LUFSLabel"));
    QVERIFY(mainLabel && mixerLabel);
    // Hiding is tested first, then showing, so both changes are seen and the labels end up shown.
    // isHidden() reports the label's own state and therefore works although the mixer window
    // itself is not open.
    for (const bool show : {false, true}) {
        settings()->audioSettings.showShortTermLUFS = show;
        emit m_window->settingsWindow()->vuMeterSettingsChangedSignal();
        QCOMPARE(mainLabel->isHidden(), !show);
        QCOMPARE(mixerLabel->isHidden(), !show);
    }
}

void MainWindowSettingsApplyTest::duckingWithoutDuckerLeavesTheGraph()
{
    // The playback-only graph has no ducker: the change waits for the next build.
    QVERIFY(m_window->engine()->findNode(QStringLiteral("ducker")) == nullptr);
    // The names are taken before the change and compared afterwards, so any node added or removed
    // by the setting would show.
    const QStringList nodes = m_window->engine()->nodeNames();
    settings()->audioSettings.duckingIsEnabled = true;
    emit m_window->settingsWindow()->audioDuckingSettingsChangedSignal();
    QCOMPARE(m_window->engine()->nodeNames(), nodes);
}

void MainWindowSettingsApplyTest::logLevelStopsDebugLines()
{
    const QString logPath = m_instance.filePath(QStringLiteral("logs/RAVIX.log"));
    QVERIFY(QFile::exists(logPath));
    // At level 2 a qDebug() line must be dropped, at level 4 it must be written. The second probe
    // line doubles as the marker that the log has caught up.
    settings()->miscSettings.logLevel = 2;
    emit m_window->settingsWindow()->logLevelSettingsChangedSignal();
    qDebug() << "probe line after the level changed";
    settings()->miscSettings.logLevel = 4;
    emit m_window->settingsWindow()->logLevelSettingsChangedSignal();
    qDebug() << "probe line at debug level";
    // The log is written by its own thread, in order: the last line there means all are.
    QString text;
    // The lambda runs again on each poll and reads the whole file into text, so the two checks
    // below work on the content in which the last probe line was found.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QFile log(logPath);
            text = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
            return text.contains(QStringLiteral("probe line at debug level"));
        }(),
        kWaitMs);
    QVERIFY2(text.contains(QStringLiteral("Setting log level to 2")), qPrintable(text.right(2000)));
    QVERIFY(!text.contains(QStringLiteral("probe line after the level changed")));
}

void MainWindowSettingsApplyTest::gateWithoutPasswordOpensEverything()
{
    // Without a password no area is protected, whatever the flags say.
    QVERIFY(!settings()->isPasswordSet());
    // All flags are set, which would make a gate that looked at them alone ask for each window.
    settings()->protectionFlags.fill(true);
    const QList<QWidget*> windows = {m_window->settingsWindow(), m_window->streamerWindow(), m_window->serverWindow(),
                                     m_window->encoderWindow(),  m_window->schedulerWindow(), m_window->effectsWindow(),
                                     m_window->mixerWindow()};
    for (QWidget* window : windows) {
        QVERIFY(m_window->showWindow(window, true));
        QVERIFY(window->isVisible());
        window->hide();
    }
    // Covers the whole loop: not one of the windows may have caused a prompt.
    QVERIFY(m_promptParents.isEmpty());
}

void MainWindowSettingsApplyTest::gateAsksOnlyForProtectedAreas_data()
{
    QTest::addColumn<QString>("path");
    // Whether a prompt is expected when the mixer is the only protected area.
    QTest::addColumn<bool>("asks");
    QTest::newRow("Audio Mixer") << "mixerAction" << true;
    QTest::newRow("player's mixer request") << "showMixerRequested" << true;
    QTest::newRow("Audio Player") << "playerAction" << false;
    QTest::newRow("Open Source Licenses") << "creditsAndLicensesAction" << false;
    QTest::newRow("player's main window request") << "showMainWindowRequested" << false;
    QTest::newRow("Settings, not protected") << "mainSettingsAction" << false;
}

void MainWindowSettingsApplyTest::gateAsksOnlyForProtectedAreas()
{
    QFETCH(QString, path);
    QFETCH(bool, asks);
    protect({SettingsManager::MixerProtection});
    // Most keys are object names of menu actions. The two ending in "Requested" are signals of the
    // player window, which the branches below emit directly.
    const QHash<QString, QWidget*> windows = {
        {"mixerAction", m_window->mixerWindow()},       {"showMixerRequested", m_window->mixerWindow()},
        {"playerAction", m_window->playerWindow()},     {"creditsAndLicensesAction", m_window->licensesWindow()},
        {"showMainWindowRequested", m_window.get()},    {"mainSettingsAction", m_window->settingsWindow()},
    };
    QWidget* window = windows.value(path);
    // Each path has to show the window itself; for the main window row this hides the main window
    // too.
    window->hide();
    if (path == QLatin1String("showMixerRequested")) {
        emit m_window->playerWindow()->showMixerRequested();
    } else if (path == QLatin1String("showMainWindowRequested")) {
        emit m_window->playerWindow()->showMainWindowRequested();
    } else {
        m_window->findChild<QAction*>(path)->trigger();
    }
    QVERIFY(window->isVisible());
    if (asks) {
        // The prompt belongs to the main window even when the request came from the player window.
        QCOMPARE(m_promptParents, QList<QWidget*>{m_window.get()});
    } else {
        QVERIFY(m_promptParents.isEmpty());
    }
    if (window != m_window.get()) {
        window->hide();
    }
    // init() leaves the main window alone, so the row that hid it must make sure it is shown
    // again.
    m_window->show();
}

// When a password is refused, nothing after the gate may run: neither showing the window nor the
// step that picks a page in it.
void MainWindowSettingsApplyTest::refusedPasswordRunsNoFollowUp()
{
    protect({SettingsManager::SettingsWindowProtection, SettingsManager::MixerProtection});
    m_acceptPassword = false;
    SettingsWindow* settingsWindow = m_window->settingsWindow();
    // Sets a known page before hiding the window, so that a page change by the refused request
    // could be noticed.
    settingsWindow->showPage(0);
    settingsWindow->hide();
    m_window->findChild<QPushButton*>(QStringLiteral("openRecordingSettingsButton"))->click();
    QCOMPARE(m_promptParents.size(), 1);
    QVERIFY(!settingsWindow->isVisible());
    // The button leads to page 2 once the password is accepted, as checked below, so page 0 proves
    // that the selection was skipped.
    QCOMPARE(settingsWindow->shownPage(), 0);

    // A minimised window stays minimised.
    MixerWindow* mixer = m_window->mixerWindow();
    mixer->showMinimized();
    QVERIFY(!m_window->showWindow(mixer, true));
    QVERIFY(mixer->isMinimized());
    mixer->hide();

    // Accepted, the follow-up runs.
    m_acceptPassword = true;
    m_window->findChild<QPushButton*>(QStringLiteral("openRecordingSettingsButton"))->click();
    QVERIFY(settingsWindow->isVisible());
    QCOMPARE(settingsWindow->shownPage(), 2);
    settingsWindow->hide();
}

void MainWindowSettingsApplyTest::acceptedPasswordRestoresAMinimisedWindow()
{
    protect({SettingsManager::MixerProtection});
    MixerWindow* mixer = m_window->mixerWindow();
    mixer->show();
    // Minimised from a maximised state: both flags are set. Opening the window must clear just the
    // first, so that it comes back maximised and not in normal size.
    mixer->setWindowState(Qt::WindowMinimized | Qt::WindowMaximized);
    QVERIFY(m_window->showWindow(mixer, true));
    QCOMPARE(m_promptParents.size(), 1);
    QVERIFY(mixer->isVisible());
    QVERIFY(!mixer->isMinimized());
    QVERIFY(mixer->isMaximized());
    // The state would stay with the window, which is shared with the other tests.
    mixer->setWindowState(Qt::WindowNoState);
    mixer->hide();
}

void MainWindowSettingsApplyTest::managerRowRequestsGoThroughTheGate()
{
    protect({SettingsManager::ServerManagerProtection, SettingsManager::EncoderManagerProtection});
    m_acceptPassword = false;
    // Three refused requests from buttons inside other dialogs. Each must ask anew, which gives
    // three prompts, and none may open its window.
    emit m_window->streamerWindow()->openServerManagerButtonClicked(0);
    emit m_window->streamerWindow()->openEncoderManagerButtonClicked(0);
    emit m_window->settingsWindow()->editEncoderButtonClicked(0);
    QCOMPARE(m_promptParents.size(), 3);
    QVERIFY(!m_window->serverWindow()->isVisible());
    QVERIFY(!m_window->encoderWindow()->isVisible());

    m_acceptPassword = true;
    // An accepted prompt applies to this one window. The encoder manager asks again, so three
    // refused and two accepted requests make five prompts.
    emit m_window->streamerWindow()->openServerManagerButtonClicked(0);
    QVERIFY(m_window->serverWindow()->isVisible());
    emit m_window->settingsWindow()->editEncoderButtonClicked(0);
    QVERIFY(m_window->encoderWindow()->isVisible());
    QCOMPARE(m_promptParents.size(), 5);
}

// The generated moc file is included below because the Q_OBJECT class is declared in this source
// file and not in a header; its meta-object code has to be compiled together with it.
RAVIX_TEST_MAIN(MainWindowSettingsApplyTest)
#include "MainWindowSettingsApplyTest.moc"
