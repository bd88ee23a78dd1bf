/*
 * Sends remote commands as UDP datagrams to a main window in the same process and compares the
 * answer, the log lines and the resulting state of panels, mixer, recorder and settings.
 * initTestCase builds one window that serves all the tests, so a test has to put back the gains,
 * mutes and servers it changes, and the test that quits has to run last. Before a test, init gives
 * the window two disabled stations and a new log capture; afterwards cleanup takes the stations
 * offline. Questions go through ask, which sends one datagram and takes one answer. Refusals and
 * gain cases come from data tables, run row by row against the same window.
 */
#include <algorithm>
#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "LinkTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "StationTestSupport.h"
#include "UdpFlood.h"
#include "audio/effects/APGainNode.h"
#include "core/SettingsManager.h"
#include "engine/StationEngine.h"
#include "remote/NetworkCommandServer.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/dialogs/StreamerWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/RemoteCommandDispatcher.h"
#include "ui/main/SchedulerRunner.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/SliderSpinBoxWidget.h"
#include "ui/widgets/StreamerWidget.h"

using MixerGain = double SettingsManager::MixerSettings::*;
using GainControl = SliderSpinBoxWidget* (MixerWindow::*)() const;
// The data table stores its cells as QVariant, which needs both member pointer types declared. One
// points to a gain field of the mixer settings, the other to a getter of the mixer window.
Q_DECLARE_METATYPE(MixerGain)
Q_DECLARE_METATYPE(GainControl)

namespace {

// Limits the wait for an answer, and also the waits for the soxi process and for the window to
// close after QUIT.
constexpr int kAnswerTimeoutMs = 5000;
// The length of each recorded file.
constexpr int kPieceMs = 2000;
// How long the test itself keeps the box of a command open.
constexpr int kBoxOpenMs = 1000;

// Ignores every close of the window it watches, as a Cancel at the unsaved-show question does.
class CloseRefuser : public QObject
{
public:
    // An event filter sees the event before the window does. Returning true keeps it from the
    // window's own close handling, and ignoring the event makes close() report that the window
    // stays open.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// The remote commands carried out by an in-process main window whose input 1 is the JACK
// duplex server (no input 2, no monitor), asked over UDP as a client asks: refusals, the
// actions they hand on to the station engine, the mixer's mutes and gains, a command that
// opens a box, and QUIT.
class MainWindowRemoteCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void refusalsChangeNothing_data();
    void refusalsChangeNothing();
    void connectAllWithoutEnabledStationAnswersOk();
    void connectStationCommandsReachTheEngine();
    void recordingCommandsStartSplitAndStop();
    void mutesClickTheMixerToggle();
    void missingChannelsAreNotAvailable();
    void gainCommands_data();
    void gainCommands();
    void gainWordsReachTheirOwnControl_data();
    void gainWordsReachTheirOwnControl();
    void commandWithBoxAnswersOnceTheBoxIsClosed();
    void statusFloodLeavesTheSchedulerOnTime();
    void cancelledQuitKeepsTheWindow();
    // Last: the window closes.
    void quitAnswersBeforeTheWindowCloses();

private:
    QByteArray ask(const QByteArray& command, QUdpSocket* client = nullptr);
    void applyStations(const QList<SettingsManager::StationSettings>& stations);
    // Looks the panel up anew at each call, because applyStations replaces the panels and an old
    // pointer would dangle.
    StreamerWidget* studio() const;

    // Records the dialogs, so that a test can prove none was shown. The test that closes a box by
    // hand removes it for a while and must put a new one back.
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<RavixTest::LogCapture> m_log;
    std::unique_ptr<MainWindow> m_window;
    QTemporaryDir m_recordingFolder;
    QUdpSocket m_client;
    int m_port = 0;
};

void MainWindowRemoteCommandsTest::initTestCase()
{
    if (EngineTest::duplexServer().isEmpty()) {
        QSKIP("No JACK servers: run through ctest, whose fixture starts them");
    }
    QVERIFY(m_recordingFolder.isValid());
    EngineTest::useServer(EngineTest::duplexServer());
    // Chosen at run time so that the test does not depend on a fixed port being unused. The last
    // check of this function proves that the window really bound it.
    m_port = LinkTest::freeUdpPort(0);
    QVERIFY(m_port > 0);
    // Nothing listens on the server's port: no command here is meant to reach it.
    const int deadPort = LinkTest::freeUdpPort(0);
    EngineTest::writeSettings([&](SettingsManager& settings) {
        settings.networkControlSettings.allowFrom = QStringLiteral("Local only");
        settings.networkControlSettings.port = m_port;
        settings.servers = {StationTest::icecastServer(QStringLiteral("Server A"), deadPort, QStringLiteral("hackme"),
                                                       QStringLiteral("/studio"))};
        // MP3 is for the stations and WAV for the recorder, whose setting below refers to its
        // encoder by name.
        settings.encoders = {StationTest::encoder(QStringLiteral("MP3 128"), EncoderCodec::MP3),
                             StationTest::encoder(QStringLiteral("WAV"), EncoderCodec::WAV)};
        settings.recordSettings.folder = m_recordingFolder.path();
        settings.recordSettings.encoderName = QStringLiteral("WAV");
        // The time in the name is what separates the files: pieces that start two seconds apart
        // get different names, so a split does not land in the first file.
        settings.recordSettings.fileName = QStringLiteral("remote_%H_%M_%S.wav");
        EngineTest::selectJackDevices(settings, false);
    });
    // Stands before the window is created, so that a box opened during start-up is taken care of
    // too.
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_window = EngineTest::createMainWindow();
    m_window->cancelNoServersShot();
    QVERIFY(m_window->engine()->findNode(QStringLiteral("input1 gain")));
    // Port 0 lets the system pick one. Binding to the loopback address fits the "Local only"
    // setting above.
    QVERIFY(m_client.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QCOMPARE(m_window->networkCommandServer()->boundPort(), m_port);
}

void MainWindowRemoteCommandsTest::init()
{
    // Without the JACK servers initTestCase ends before the window is made.
    if (!m_window) {
        QSKIP("No window");
    }
    // Fresh panels: two disabled stations, since a station alone is always enabled.
    applyStations({StationTest::station(QStringLiteral("Studio"), QStringLiteral("Server A"),
                                        QStringLiteral("MP3 128"), false),
                   StationTest::station(QStringLiteral("Night"), QStringLiteral("Server A"),
                                        QStringLiteral("MP3 128"), false)});
    // Dialogs and log are reset only after the stations are in place, so what the rebuilding of
    // the panels causes does not count in the test. For data-driven tests this happens before each
    // row.
    m_answerer->clear();
    m_log = std::make_unique<RavixTest::LogCapture>(RavixTest::LogCapture::Echo::WarningsAndWorse);
}

void MainWindowRemoteCommandsTest::cleanup()
{
    m_log.reset();
    if (m_window) {
        // A failed check leaves the test function at once, skipping its own disconnect, so the
        // stations are taken offline here in any case.
        m_window->on_goOfflineButton_clicked();
    }
}

void MainWindowRemoteCommandsTest::cleanupTestCase()
{
    // Left to the destructor, the members would go in reverse order, and the recording folder
    // would be deleted before the window that writes to it.
    m_window.reset();
}

QByteArray MainWindowRemoteCommandsTest::ask(const QByteArray& command, QUdpSocket* client)
{
    QUdpSocket* socket = client ? client : &m_client;
    socket->writeDatagram(command, QHostAddress(QStringLiteral("127.0.0.1")), quint16(m_port));
    // The wait keeps the event loop running, which the window in this process needs to go on
    // working. Timers of a test fire during it as well.
    if (!LinkTest::waitFor([&] { return socket->hasPendingDatagrams(); }, kAnswerTimeoutMs)) {
        // An empty answer stands for a time-out, and a comparison with the expected text then
        // fails.
        return QByteArray();
    }
    // Takes one datagram only. A second answer to the same command would stay in the socket and be
    // read as the answer to the next question.
    return socket->receiveDatagram().data();
}

void MainWindowRemoteCommandsTest::statusFloodLeavesTheSchedulerOnTime()
{
    // A local process asking GET STATUS faster than it was answered held the window for the
    // whole flood: typing was taken only after it, and scheduled entries ran seconds late.
    // The flood lasts far longer than the test waits for the ticks: a held window ticks once
    // when the flood ends, so the ticks are missed however slow the machine is, and a free
    // one ticks through it however slow its ticks come. The waits are bounded by the clock:
    // QTRY counts its steps, and a held loop stretches each of them.
    constexpr int kFloodSeconds = 60;
    // Limits each of the two waits below. Together they take about 40 s at most, which leaves the
    // flood of 60 s still running when the ticks are counted.
    constexpr int kEventTimeoutMs = 20000;
    constexpr int kTicksDuringFlood = 4;
    // An enabled entry gives the scheduler something to watch, while its distant date keeps a
    // recording from starting during the test.
    SettingsManager::SchedulerSettings farAhead;
    farAhead.name = QStringLiteral("Later");
    farAhead.schedulerAction = SettingsManager::StartRecording;
    farAhead.schedulerInterval = SettingsManager::Once;
    farAhead.date = QDate(2099, 1, 1);
    farAhead.time = QTime(8, 0, 0);
    farAhead.isEnabled = true;
    StationTest::settings()->schedulers = {farAhead};
    // The runner has to be set up again after the stored list has changed, here and after the list
    // is cleared below.
    m_window->setupSchedulers();

    // The flood ends no earlier than its length after this.
    QElapsedTimer sinceFloodStart;
    sinceFloodStart.start();
    QProcess flooder;
    QVERIFY(RemoteTest::startUdpFlood(flooder, m_port, QByteArrayLiteral("GET STATUS"), kFloodSeconds));
    // Counted from the moment the flood reaches the window: the server drops what is over
    // the sender's limit and says so once that sender's second is over.
    const bool hasArrived = QTest::qWaitFor(
        [this] { return m_log->contains(QStringLiteral("Network command server: dropped ")); }, kEventTimeoutMs);
    // Ticks from before the flood's arrival are left out: with 10 ticks by now, the wait below
    // ends at 14.
    const int ticksBefore = m_window->schedulerRunner()->tickCount();
    // If the flood never arrived, the second wait is skipped, as its result would mean nothing.
    const bool hasTicked = hasArrived && QTest::qWaitFor(
                                             [this, ticksBefore] {
                                                 return m_window->schedulerRunner()->tickCount()
                                                        >= ticksBefore + kTicksDuringFlood;
                                             },
                                             kEventTimeoutMs);
    const int ticks = m_window->schedulerRunner()->tickCount() - ticksBefore;
    // Has to be read before the process is killed. A process still running with less than 60,000
    // ms gone means that the counted ticks fell within the flood.
    const bool wasFlooding = flooder.state() == QProcess::Running && sinceFloodStart.elapsed() < kFloodSeconds * 1000;
    // False when the flood had ended by itself already.
    flooder.kill();
    flooder.waitForFinished(kEventTimeoutMs);
    // The process and the scheduler entry are cleaned up before the first check, because a failing
    // check returns and would leave the entry to the tests that follow.
    StationTest::settings()->schedulers.clear();
    m_window->setupSchedulers();
    QVERIFY2(hasArrived, "the server reported no drops of the flood");
    QVERIFY2(hasTicked, qPrintable(QStringLiteral("%1 scheduler ticks during the flood").arg(ticks)));
    QVERIFY2(wasFlooding, "the flood ended before the scheduler ticked through it");

    // The flood's last second may still count against this address, and a question over the
    // limit is dropped without an answer: asked again until the window answers.
    QByteArray answer;
    for (int attempt = 0; attempt < 5 && answer.isEmpty(); ++attempt) {
        // An unanswered question costs the full 5 s of ask, so five attempts span up to 25 s, well
        // past the one second over which the sender's limit is counted.
        answer = ask("GET STATUS");
    }
    QVERIFY2(answer.startsWith('{'), answer.constData());
}

void MainWindowRemoteCommandsTest::applyStations(const QList<SettingsManager::StationSettings>& stations)
{
    StationTest::settings()->stations = stations;
    // Changing the stored list alone does not touch the window; this signal makes it build its
    // panels from the list.
    emit m_window->streamerWindow()->streamerSettingsChangedSignal();
    // Panels given up with deleteLater would stay alive until control returns to the event loop.
    // Sending the pending deletions now keeps a search by name from finding an old panel.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

StreamerWidget* MainWindowRemoteCommandsTest::studio() const
{
    return StationTest::panel(*m_window, QStringLiteral("Studio"));
}

void MainWindowRemoteCommandsTest::refusalsChangeNothing_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("withoutServers");
    // The status given to the Studio panel before the command is sent, so that a row can test a
    // state without a real connection.
    QTest::addColumn<int>("studioStatus");
    QTest::addColumn<QByteArray>("answer");

    const int offline = StreamerWidget::Offline;
    QTest::newRow("connect all, no server") << QByteArray("CONNECT ALL") << true << offline
                                            << QByteArray("ERROR: NO SERVER AVAILABLE");
    QTest::newRow("disconnect all, all offline") << QByteArray("DISCONNECT ALL") << false << offline
                                                 << QByteArray("ERROR: NO SERVER ONLINE");
    // Station names are compared exactly: neither another case nor a blank after the colon finds
    // "Studio".
    QTest::newRow("station in other case") << QByteArray("CONNECT STATION:studio") << false << offline
                                           << QByteArray("ERROR: STATION NOT FOUND");
    QTest::newRow("station after a blank") << QByteArray("CONNECT STATION: Studio") << false << offline
                                           << QByteArray("ERROR: STATION NOT FOUND");
    QTest::newRow("disconnect unknown station") << QByteArray("DISCONNECT STATION:Evening") << false << offline
                                                << QByteArray("ERROR: STATION NOT FOUND");
    // A station that is still connecting does not count as online, so the title is refused and the
    // current song must stay as it was.
    QTest::newRow("song while only connecting") << QByteArray("SET SONG TITLE:x") << false
                                                << int(StreamerWidget::Connecting)
                                                << QByteArray("ERROR: NO STREAMING SERVER ONLINE");
    QTest::newRow("stop without recording") << QByteArray("STOP RECORDING") << false << offline
                                            << QByteArray("ERROR: NOT RECORDING");
    QTest::newRow("split without recording") << QByteArray("SPLIT RECORDING") << false << offline
                                             << QByteArray("ERROR: NOT RECORDING");
    // The number is matched as text. 3 is no input, and " 1" and "01" are refused although both
    // could be read as 1.
    QTest::newRow("input 3") << QByteArray("MUTE INPUT:3") << false << offline
                             << QByteArray("ERROR: INVALID INPUT NUMBER");
    QTest::newRow("input after a blank") << QByteArray("MUTE INPUT: 1") << false << offline
                                         << QByteArray("ERROR: INVALID INPUT NUMBER");
    QTest::newRow("input with a zero") << QByteArray("UNMUTE INPUT:01") << false << offline
                                       << QByteArray("ERROR: INVALID INPUT NUMBER");
}

void MainWindowRemoteCommandsTest::refusalsChangeNothing()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, withoutServers);
    QFETCH(int, studioStatus);
    QFETCH(QByteArray, answer);
    SettingsManager* settings = StationTest::settings();
    const QList<SettingsManager::ServerSettings> servers = settings->servers;
    if (withoutServers) {
        settings->servers.clear();
    }
    StreamerWidget* panel = studio();
    QVERIFY(panel);
    panel->setStatus(StreamerWidget::Status(studioStatus));
    // The song, the mixer settings and the server list are noted before the command, so that the
    // checks can show that a refusal left no trace.
    const QString songBefore =
        m_window->remoteCommands()->buildStatusJson().value("current").toObject().value("song").toString();
    const SettingsManager::MixerSettings mixerBefore = settings->mixerSettings;
    // The spies start after the panel has been prepared, so they count only what the command
    // itself sets off.
    QSignalSpy connectSpy(panel, &StreamerWidget::connectClicked);
    QSignalSpy splitSpy(m_window->settingsWindow(), &SettingsWindow::recordingFileSplitNowSignal);

    const QByteArray received = ask(command);
    // Panel and servers are restored before the first check, so a failing row does not pass its
    // state on to the next one.
    panel->setStatus(StreamerWidget::Offline);
    settings->servers = servers;

    QCOMPARE(received, answer);
    // Studio is the first station of the list, and its panel must still hold that place.
    QCOMPARE(panel->stationIndex(), 0);
    QCOMPARE(connectSpy.count(), 0);
    QCOMPARE(splitSpy.count(), 0);
    QCOMPARE(m_window->engine()->recordingStatus(), 0);
    QCOMPARE(m_window->remoteCommands()->buildStatusJson().value("current").toObject().value("song").toString(),
             songBefore);
    QCOMPARE(settings->mixerSettings.input1Muted, mixerBefore.input1Muted);
    QVERIFY(m_answerer->dialogs().isEmpty());
    // Only the server's and the dispatcher's debug lines; the offscreen platform's notes on
    // size hints are Qt's own.
    for (int index = 0; index < m_log->levels().size(); ++index) {
        const QString message = m_log->messages().at(index);
        QVERIFY2(m_log->levels().at(index) == QtDebugMsg || message.contains(QLatin1String("propagateSizeHints")),
                 qPrintable(message));
    }
    // Shows that the command did arrive and was logged; without this an empty log would pass the
    // loop above.
    QVERIFY(m_log->contains(QStringLiteral("Network command received:")));
}

void MainWindowRemoteCommandsTest::connectAllWithoutEnabledStationAnswersOk()
{
    // Both stations from init are disabled, so there is nothing to connect. That is no error as
    // long as a server is configured: the answer is OK and the panels stay offline.
    QCOMPARE(ask("CONNECT ALL"), QByteArray("OK"));
    QVERIFY(m_log->hasMessage(QtInfoMsg, QStringLiteral("Connecting all stations due to CONNECT ALL command")));
    QVERIFY(m_answerer->dialogs().isEmpty());
    for (StreamerWidget* panel : StationTest::panels(*m_window)) {
        QCOMPARE(panel->status(), StreamerWidget::Offline);
    }
}

void MainWindowRemoteCommandsTest::connectStationCommandsReachTheEngine()
{
    StreamerWidget* panel = studio();
    QVERIFY(panel);
    // A server that takes the connection and never answers: the station stays Connecting
    // until the disconnect, far within the streamer's time-out.
    QTcpServer silentServer;
    QVERIFY(silentServer.listen(QHostAddress::LocalHost, 0));
    SettingsManager* settings = StationTest::settings();
    const QList<SettingsManager::ServerSettings> servers = settings->servers;
    // Studio uses the only server in the list. The new port has to be set before the command,
    // since the connection is made from the stored settings.
    settings->servers.first().port = silentServer.serverPort();
    StationEngine* engine = m_window->engine();
    QSignalSpy states(engine, &StationEngine::stationStateChangedSignal);
    // Each recorded signal holds the station's index and its new state. Only changes of station 0,
    // Studio, to the given state are counted.
    const auto countOf = [&states](StationEngine::StationState state) {
        return std::count_if(states.cbegin(), states.cend(), [state](const QList<QVariant>& arguments) {
            return arguments.at(0).toInt() == 0 && arguments.at(1).value<StationEngine::StationState>() == state;
        });
    };

    QCOMPARE(ask("CONNECT STATION:Studio"), QByteArray("OK"));
    // Checked without waiting: by the time the answer is read, the change must already have been
    // announced.
    QCOMPARE(countOf(StationEngine::StationState::Connecting), 1);
    QVERIFY(
        m_log->hasMessage(QtInfoMsg, QStringLiteral("Connecting to station Studio due to CONNECT STATION command")));

    QCOMPARE(ask("DISCONNECT STATION:Studio"), QByteArray("OK"));
    settings->servers = servers;
    QCOMPARE(countOf(StationEngine::StationState::Offline), 1);
    // Still one: the disconnect must not have set off another attempt to connect.
    QCOMPARE(countOf(StationEngine::StationState::Connecting), 1);
    QCOMPARE(panel->status(), StreamerWidget::Offline);
    QVERIFY(m_log->hasMessage(QtInfoMsg,
                              QStringLiteral("Disconnecting from station Studio due to DISCONNECT STATION command")));

    // Any panel that is live makes DISCONNECT ALL act.
    panel->setStatus(StreamerWidget::Connecting);
    QCOMPARE(ask("DISCONNECT ALL"), QByteArray("OK"));
    QVERIFY(m_log->hasMessage(QtInfoMsg, QStringLiteral("Disconnecting all stations due to DISCONNECT ALL command")));
    panel->setStatus(StreamerWidget::Offline);
}

void MainWindowRemoteCommandsTest::recordingCommandsStartSplitAndStop()
{
    // A scheduled recording starts at once, as the button starts it.
    m_window->engine()->setRecordingStatus(2);
    QCOMPARE(ask("START RECORDING"), QByteArray("OK"));
    // Status 0 means idle, 1 recording and 2 the scheduled state set above. The command must turn
    // 2 into 1 and not refuse it as already recording.
    QCOMPARE(m_window->engine()->recordingStatus(), 1);
    QVERIFY(m_log->hasMessage(QtInfoMsg, QStringLiteral("Starting recording due to START RECORDING command")));
    QCOMPARE(ask("START RECORDING"), QByteArray("ERROR: ALREADY RECORDING"));

    // Each file holds about two seconds: the split and the stop come two seconds apart.
    QElapsedTimer clock;
    clock.start();
    // The wait runs the event loop while the file grows. Its limit of 4 s is twice the time
    // needed, so it ends through the clock and not through the limit.
    QVERIFY(EngineTest::waitFor([&] { return clock.elapsed() >= kPieceMs; }, 2 * kPieceMs));
    QSignalSpy splitSpy(m_window->settingsWindow(), &SettingsWindow::recordingFileSplitNowSignal);
    QCOMPARE(ask("SPLIT RECORDING"), QByteArray("OK"));
    QCOMPARE(splitSpy.count(), 1);
    // The signal only shows that the split was requested; the second file on disk shows that the
    // recorder carried it out. The clock starts again after that, so the second piece gets its
    // full two seconds too.
    QVERIFY(EngineTest::waitFor(
        [&] { return QDir(m_recordingFolder.path()).entryList(QDir::Files).size() == 2; }));
    clock.restart();
    QVERIFY(EngineTest::waitFor([&] { return clock.elapsed() >= kPieceMs; }, 2 * kPieceMs));

    QCOMPARE(ask("STOP RECORDING"), QByteArray("OK"));
    QVERIFY(m_log->hasMessage(QtInfoMsg, QStringLiteral("Stopping recording due to STOP RECORDING command")));
    // The OK may come before the recorder has finished, so the test waits for status 0. Only then
    // is a further stop certain to be refused, and only then are the files complete enough to
    // measure.
    QVERIFY(EngineTest::waitFor([&] { return m_window->engine()->recordingStatus() == 0; }));
    QCOMPARE(ask("STOP RECORDING"), QByteArray("ERROR: NOT RECORDING"));
    QVERIFY(m_answerer->dialogs().isEmpty());

    const QFileInfoList files = QDir(m_recordingFolder.path()).entryInfoList(QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 2);
    for (const QFileInfo& file : files) {
        QProcess soxi;
        // soxi -D prints the length of a sound file in seconds as a plain number.
        soxi.start(QStringLiteral("soxi"), {QStringLiteral("-D"), file.filePath()});
        QVERIFY(soxi.waitForFinished(kAnswerTimeoutMs));
        const double seconds = soxi.readAllStandardOutput().trimmed().toDouble();
        // Allows 1.3 to 2.7 s per piece, since commands, waits and the start of a file each add or
        // take a little. An output that is no number reads as 0 and fails.
        QVERIFY2(std::abs(seconds - kPieceMs / 1000.0) < 0.7,
                 qPrintable(QStringLiteral("%1: %2 s").arg(file.fileName()).arg(seconds)));
    }
}

void MainWindowRemoteCommandsTest::mutesClickTheMixerToggle()
{
    auto* streaming = m_window->engine()->node<APGainNode>(QStringLiteral("streaming gain"));
    QVERIFY(streaming);
    QPushButton* toggle = m_window->mixerWindow()->streamingMuteButton();
    // The commands act by clicking a toggle, so the test depends on starting with the button up.
    QVERIFY(!toggle->isChecked());
    const QString muting = QStringLiteral("Muting channel Streaming due to MUTE STREAM command");

    QCOMPARE(ask("MUTE STREAM"), QByteArray("OK"));
    // The second finds the toggle down: nothing is clicked or logged.
    QCOMPARE(ask("MUTE STREAM:ignored"), QByteArray("OK"));
    // Button, engine node and stored setting have to agree, because one click is meant to change
    // all three.
    QVERIFY(toggle->isChecked());
    QVERIFY(streaming->isMuted());
    QVERIFY(StationTest::settings()->mixerSettings.streamingMuted);
    // One line for two commands: the second mute found nothing to change.
    QCOMPARE(m_log->messages().count(muting), 1);
    QVERIFY(m_log->hasMessage(QtInfoMsg, muting));

    QCOMPARE(ask("UNMUTE STREAM"), QByteArray("OK"));
    QVERIFY(!toggle->isChecked());
    QVERIFY(!streaming->isMuted());
    QVERIFY(!StationTest::settings()->mixerSettings.streamingMuted);
    QVERIFY(m_log->hasMessage(QtInfoMsg, QStringLiteral("Unmuting channel Streaming due to UNMUTE STREAM command")));

    // initTestCase has already checked that this node exists, so it is used here without another
    // check.
    auto* input1 = m_window->engine()->node<APGainNode>(QStringLiteral("input1 gain"));
    QCOMPARE(ask("MUTE INPUT:1"), QByteArray("OK"));
    QVERIFY(input1->isMuted());
    QVERIFY(m_log->hasMessage(QtInfoMsg, QStringLiteral("Muting channel Input 1 due to MUTE INPUT command")));
    QCOMPARE(ask("UNMUTE INPUT:1"), QByteArray("OK"));
    QVERIFY(!input1->isMuted());
    QVERIFY(!StationTest::settings()->mixerSettings.input1Muted);
}

void MainWindowRemoteCommandsTest::missingChannelsAreNotAvailable()
{
    // This set-up has no monitor and no input 2, so the engine has no gain nodes for them. Such a
    // mute or unmute is refused, and the buttons in the mixer must stay up.
    QVERIFY(!m_window->engine()->findNode(QStringLiteral("monitor gain")));
    QVERIFY(!m_window->engine()->findNode(QStringLiteral("input2 gain")));
    QCOMPARE(ask("MUTE MONITOR"), QByteArray("ERROR: Channel Monitor NOT AVAILABLE"));
    QCOMPARE(ask("UNMUTE INPUT:2"), QByteArray("ERROR: Channel Input 2 NOT AVAILABLE"));
    QVERIFY(!m_window->mixerWindow()->monitorMuteButton()->isChecked());
    QVERIFY(!m_window->mixerWindow()->input2MuteButton()->isChecked());
}

void MainWindowRemoteCommandsTest::gainCommands_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<double>("before");
    QTest::addColumn<QByteArray>("answer");
    // For a refused command this equals the value before it, which shows that the control was not
    // moved.
    QTest::addColumn<double>("after");
    QTest::addColumn<QString>("logLine");

    const QByteArray ok("OK");
    const QByteArray invalid("ERROR: INVALID PARAMETER");
    const QString input1 = QStringLiteral("INPUT1");
    const QString master = QStringLiteral("MASTER");
    // The log gives the value as it was read, in at most six significant digits, while the control
    // rounds to one decimal. 0.1234567 is therefore logged as 0.123457 and shown as 0.1.
    const QString set = QStringLiteral("Setting INPUT1 gain to %1 dB due to SET GAIN command");
    QTest::newRow("set -3") << QByteArray("SET GAIN:INPUT1 -3") << input1 << 0.0 << ok << -3.0 << set.arg("-3");
    // Additional blanks before the number are skipped.
    QTest::newRow("two blanks") << QByteArray("SET GAIN:INPUT1  -3") << input1 << 0.0 << ok << -3.0 << set.arg("-3");
    QTest::newRow("exponent") << QByteArray("SET GAIN:INPUT1 -1.5e1") << input1 << 0.0 << ok << -15.0
                              << set.arg("-15");
    QTest::newRow("upper bound") << QByteArray("SET GAIN:INPUT1 18") << input1 << 0.0 << ok << 18.0 << set.arg("18");
    QTest::newRow("six digits in the log") << QByteArray("SET GAIN:INPUT1 0.1234567") << input1 << 0.0 << ok
                                           << 0.1 << set.arg("0.123457");
    // SET refuses a value beyond 18 dB, whereas INC and DEC below stop at the bound and answer OK.
    QTest::newRow("past the bound") << QByteArray("SET GAIN:INPUT1 18.5") << input1 << 0.0
                                    << QByteArray("ERROR: VALUE OUT OF RANGE") << 0.0 << QString();
    // The whole text has to be a finite decimal number: a comma, a unit, hexadecimal or a lone
    // sign is refused. 1e999 is too large for a double and so counts as invalid, not as out of
    // range.
    for (const char* value : {"-3,5", "-3dB", "nan", "inf", "1e999", "", "1.2.3", "+", "e5", "0x10"}) {
        QTest::addRow("value \"%s\"", value) << QByteArray("SET GAIN:INPUT1 ") + value << input1 << 0.0 << invalid
                                             << 0.0 << QString();
    }
    QTest::newRow("no blank") << QByteArray("SET GAIN:INPUT1") << input1 << 0.0 << invalid << 0.0 << QString();
    QTest::newRow("leading blank") << QByteArray("SET GAIN: INPUT1 -3") << input1 << 0.0 << invalid << 0.0
                                   << QString();
    // Channel words must be in upper case. The value is valid here, so the answer is about the
    // channel.
    QTest::newRow("lower case channel") << QByteArray("SET GAIN:input1 -3") << input1 << 0.0
                                        << QByteArray("ERROR: INVALID CHANNEL") << 0.0 << QString();
    // The value is read before the channel is looked up.
    QTest::newRow("unknown channel, bad value") << QByteArray("SET GAIN:FOO x") << input1 << 0.0 << invalid << 0.0
                                                << QString();
    // 16 + 5 would be 21, which is cut to 18; the log names the value reached and not the step.
    QTest::newRow("inc to the bound") << QByteArray("INC GAIN:MASTER 5") << master << 16.0 << ok << 18.0
                                      << QStringLiteral("Setting MASTER gain to 18 dB due to INC GAIN command");
    // A step of zero is accepted and logged like any other.
    QTest::newRow("inc by nothing") << QByteArray("INC GAIN:MASTER 0") << master << 16.0 << ok << 16.0
                                    << QStringLiteral("Setting MASTER gain to 16 dB due to INC GAIN command");
    // 0 - 40 is cut to the lower bound of -18.
    QTest::newRow("dec past the bound") << QByteArray("DEC GAIN:MASTER 40") << master << 0.0 << ok << -18.0
                                        << QStringLiteral("Setting MASTER gain to -18 dB due to DEC GAIN command");
    // A step must not be negative, or DEC could be used to raise the gain.
    QTest::newRow("negative step") << QByteArray("DEC GAIN:MASTER -5") << master << 0.0 << invalid << 0.0
                                   << QString();
}

void MainWindowRemoteCommandsTest::gainCommands()
{
    QFETCH(QByteArray, command);
    QFETCH(QString, channel);
    QFETCH(double, before);
    QFETCH(QByteArray, answer);
    QFETCH(double, after);
    QFETCH(QString, logLine);
    // The lookup is the dispatcher's own. That each word leads to the right control is proved
    // separately by gainWordsReachTheirOwnControl.
    SliderSpinBoxWidget* control = m_window->remoteCommands()->findGainControl(channel);
    QVERIFY(control);
    control->setValue(before);
    // Drops whatever setting the start value has logged, so that only the command's own lines are
    // examined.
    m_log->clear();

    QCOMPARE(ask(command), answer);
    // The spin box shows one decimal.
    QVERIFY2(std::abs(control->value() - after) < 0.051, qPrintable(QString::number(control->value())));
    // An empty log line in the table marks a refused command, for which no "Setting ..." line at
    // all may appear.
    if (logLine.isEmpty()) {
        QVERIFY(!m_log->anyContains(QStringLiteral("Setting ")));
    } else {
        QVERIFY2(m_log->hasMessage(QtInfoMsg, logLine), qPrintable(m_log->messages().join(QLatin1Char('\n'))));
    }
    // Back to 0 dB, since the next row works on the same window.
    control->setValue(0.0);
}

void MainWindowRemoteCommandsTest::gainWordsReachTheirOwnControl_data()
{
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<GainControl>("control");
    QTest::addColumn<MixerGain>("setting");

    using Mixer = SettingsManager::MixerSettings;
    // The casts give each cell exactly the declared pointer type, which the fetching of the row
    // asks for.
    QTest::newRow("INPUT1") << QByteArray("INPUT1") << GainControl(&MixerWindow::input1GainSlider)
                            << MixerGain(&Mixer::input1Gain);
    QTest::newRow("INPUT2") << QByteArray("INPUT2") << GainControl(&MixerWindow::input2GainSlider)
                            << MixerGain(&Mixer::input2Gain);
    QTest::newRow("PLAYER") << QByteArray("PLAYER") << GainControl(&MixerWindow::playerGainSlider)
                            << MixerGain(&Mixer::playerGain);
    // The settings field behind this word is called remoteGain, so a search for the word itself
    // does not lead to it.
    QTest::newRow("RAVIX-LINK") << QByteArray("RAVIX-LINK") << GainControl(&MixerWindow::ravixLinkGainSlider)
                                << MixerGain(&Mixer::remoteGain);
    QTest::newRow("STREAM") << QByteArray("STREAM") << GainControl(&MixerWindow::streamingGainSlider)
                            << MixerGain(&Mixer::streamingGain);
    QTest::newRow("RECORDING") << QByteArray("RECORDING") << GainControl(&MixerWindow::recordingGainSlider)
                               << MixerGain(&Mixer::recordingGain);
    QTest::newRow("MONITOR") << QByteArray("MONITOR") << GainControl(&MixerWindow::monitorGainSlider)
                             << MixerGain(&Mixer::monitorGain);
    QTest::newRow("MASTER") << QByteArray("MASTER") << GainControl(&MixerWindow::masterGainSlider)
                            << MixerGain(&Mixer::masterGain);
}

void MainWindowRemoteCommandsTest::gainWordsReachTheirOwnControl()
{
    QFETCH(QByteArray, word);
    QFETCH(GainControl, control);
    QFETCH(MixerGain, setting);
    // Calls the getter the row points to. The outer parentheses are needed because a call binds
    // more tightly than the ->* operator.
    SliderSpinBoxWidget* expected = (m_window->mixerWindow()->*control)();
    // Compares the pointers, so two words leading to the same slider would fail in one of their
    // rows.
    QCOMPARE(m_window->remoteCommands()->findGainControl(QString::fromLatin1(word)), expected);

    // INPUT2 and MONITOR are accepted here although their channels do not exist in this set-up: a
    // gain can be set where a mute is refused.
    QCOMPARE(ask("SET GAIN:" + word + " -7.5"), QByteArray("OK"));
    // -7.5 has one decimal and is exact in binary, so it can be compared without a tolerance.
    QCOMPARE(expected->value(), -7.5);
    QCOMPARE(StationTest::settings()->mixerSettings.*setting, -7.5);
    // Moving the control directly must reach the same field, which also puts the gain back to 0 dB
    // for later tests.
    expected->setValue(0.0);
    QCOMPARE(StationTest::settings()->mixerSettings.*setting, 0.0);
}

void MainWindowRemoteCommandsTest::commandWithBoxAnswersOnceTheBoxIsClosed()
{
    // The stations are enabled this time and share Server A, and that is what makes the command
    // open its box.
    applyStations(
        {StationTest::station(QStringLiteral("Studio"), QStringLiteral("Server A"), QStringLiteral("MP3 128")),
         StationTest::station(QStringLiteral("Backup"), QStringLiteral("Server A"), QStringLiteral("MP3 128"))});
    // The test closes this box itself, a second after it opened.
    m_answerer.reset();
    // A second client with a port of its own, so its answer cannot be mistaken for the first
    // client's.
    QUdpSocket second;
    QVERIFY(second.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    // Turns null by itself when the box is destroyed, so the check after the command works whether
    // the box was deleted or only hidden.
    QPointer<QMessageBox> box;
    QString boxText;
    QByteArray secondAnswer;
    bool isFirstAnsweredBeforeClose = false;
    QTimer watcher;
    watcher.setInterval(20);
    // While the box is open the test is still inside ask, so only a timer can act. It looks for
    // the box every 20 ms, and once it has found one, later ticks return at once for as long as
    // the box exists.
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (box) {
            return;
        }
        box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        boxText = box->text();
        second.writeDatagram("GET STATUS", QHostAddress(QStringLiteral("127.0.0.1")), quint16(m_port));
        // Tied to the box: should it disappear earlier, the call is dropped and does not click a
        // button that no longer exists.
        QTimer::singleShot(kBoxOpenMs, box, [&] {
            // Only looks for the answer and leaves it in the socket, where ask has to find it.
            isFirstAnsweredBeforeClose = m_client.hasPendingDatagrams();
            // Nothing is answered while the box is open, the second client included.
            secondAnswer = second.hasPendingDatagrams() ? second.receiveDatagram().data() : QByteArray();
            box->button(QMessageBox::Ok)->click();
        });
    });
    watcher.start();

    const QByteArray firstAnswer = ask("CONNECT ALL");
    watcher.stop();
    // Put back before the first check: init uses it without a test for null, even after this test
    // has failed.
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    QVERIFY2(boxText.contains(QLatin1String("is used by multiple Stations")), qPrintable(boxText));
    QVERIFY(box.isNull() || !box->isVisible());
    QVERIFY2(!isFirstAnsweredBeforeClose, "the answer came before the box was closed");
    QVERIFY2(secondAnswer.isEmpty(), secondAnswer.constData());
    QCOMPARE(firstAnswer, QByteArray("OK"));
    // The second question was held back and not dropped, so its answer has to arrive once the box
    // is gone.
    QVERIFY(LinkTest::waitFor([&] { return second.hasPendingDatagrams(); }, kAnswerTimeoutMs));
    const QJsonObject status = QJsonDocument::fromJson(second.receiveDatagram().data()).object();
    QCOMPARE(status.value("statusVersion").toInt(), 2);
    // Closing the box with OK starts no connection, so both stations stay offline.
    for (StreamerWidget* panel : StationTest::panels(*m_window)) {
        QCOMPARE(panel->status(), StreamerWidget::Offline);
    }
}

void MainWindowRemoteCommandsTest::cancelledQuitKeepsTheWindow()
{
    // The window has to be visible first, or its being visible at the end would prove nothing
    // about the refused close.
    m_window->show();
    CloseRefuser refuser;
    m_window->installEventFilter(&refuser);
    // OK means that the command was accepted, not that the program ends; here the close is refused
    // afterwards.
    QCOMPARE(ask("QUIT"), QByteArray("OK"));
    // The close follows the answer, so the event loop has to run before the filter can have seen
    // it.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    // Taken off again because the next test needs the window to close.
    m_window->removeEventFilter(&refuser);
    QVERIFY(m_window->isVisible());
    // The window still carries out commands.
    QCOMPARE(ask("STOP RECORDING"), QByteArray("ERROR: NOT RECORDING"));
}

void MainWindowRemoteCommandsTest::quitAnswersBeforeTheWindowCloses()
{
    m_window->show();
    int answersWhileOpen = 0;
    // Counts the answers the window announces while it is still visible.
    connect(m_window.get(), &MainWindow::networkCommandResponseSignal, this, [&] {
        answersWhileOpen += m_window->isVisible() ? 1 : 0;
    });

    // Repeated warnings still being counted when the program quit were never logged.
    QCOMPARE(ask("NO SUCH COMMAND"), QByteArray("UNKNOWN COMMAND"));
    // The first of these is logged as a warning; the second falls within the same second and is
    // only counted. That count of one is what the final check expects to find in the log.
    QCOMPARE(ask("NO SUCH COMMAND"), QByteArray("UNKNOWN COMMAND"));
    QCOMPARE(ask("QUIT"), QByteArray("OK"));
    // One after three questions: the two unknown commands are answered without this signal, and
    // the answer to QUIT came while the window was still open.
    QCOMPARE(answersWhileOpen, 1);
    // The close comes after the answer, so it has to be waited for.
    QVERIFY(EngineTest::waitFor([&] { return !m_window->isVisible(); }, kAnswerTimeoutMs));
    QVERIFY(m_answerer->dialogs().isEmpty());
    QVERIFY2(m_log->anyContains(QStringLiteral("Network command server: 1 more warning(s) within a second")),
             qPrintable(m_log->messages().filter(QStringLiteral("command")).join(QLatin1Char('\n'))));
}

RAVIX_TEST_MAIN(MainWindowRemoteCommandsTest)
#include "MainWindowRemoteCommandsTest.moc"
