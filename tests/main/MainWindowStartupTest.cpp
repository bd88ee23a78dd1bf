/*
 * Qt Test cases that start a real MainWindow on settings written beforehand and check the boxes,
 * ports, files and network options that come of it. A case writes the settings, builds the window
 * with makeWindow, cancels the timed no-servers box where that is not its subject, and then waits
 * for the DialogAnswerer to collect what was queued. Startup warnings reach the user from the
 * event loop after the constructor, which is why the checks on them use waiting macros. The file
 * logger, the microphone permission layer and the keyboard query belong to the whole process, so
 * cleanup resets them after the window is gone. The HTTP cases talk to a local server whose ports
 * and request log lie in the folder named by RAVIX_WEB_TEST_DIR.
 */
#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "audio/devices/PortAudioWrapper.h"
#include "core/CommandLineArgs.h"
#include "core/FileLogger.h"
#include "core/SettingsManager.h"
#include "core/WebManager.h"
#include "metadata/SongFromURL.h"
#include "platform/MicrophonePermission.h"
#include "remote/NetworkCommandServer.h"
#include "ui/dialogs/ServerWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/StartupSteps.h"
#include "ui/main/SongSources.h"

namespace {

// Lies below the test environment's configuration folder, where a window started without command
// line options keeps its settings.
QString perUserSettingsFile()
{
    return RavixTest::testEnvironment().configHome() + QStringLiteral("/RAVIX/RAVIX.ini");
}

// What the window's log file holds: messages up to the end of its constructor go there only.
QString perUserLogText()
{
    QFile log(RavixTest::testEnvironment().stateHome() + QStringLiteral("/RAVIX/RAVIX.log"));
    // A log that cannot be opened reads as empty text, so a search in it fails the calling check
    // instead of stopping here.
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// A UDP port held by another program, as a busy port is found on an operator's machine.
class PortHolder
{
public:
    // Starts a Python process that binds the port, and blocks until it reports back or ten seconds
    // pass. The caller has to ask isReady() before it relies on the port being busy.
    PortHolder(const QString& address, int port)
    {
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        // The address and port reach the script as its first and second argument. The flush is
        // needed because Python buffers output to a pipe, and the sleep ends the process after two
        // minutes even if the test dies without its destructor.
        m_process.setArguments({QStringLiteral("-c"),
                                QStringLiteral("import socket,sys,time\n"
                                               "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                                               "s.bind((sys.argv[1],int(sys.argv[2])))\n"
                                               "print('ready',flush=True)\n"
                                               "time.sleep(120)\n"),
                                address, QString::number(port)});
        m_process.start();
        // The word is printed only after the bind succeeded. A failed bind ends the script without
        // it, and m_isReady stays false.
        m_isReady = m_process.waitForReadyRead(10000) && m_process.readAll().startsWith("ready");
    }
    ~PortHolder()
    {
        m_process.kill();
        // kill() does not wait. Waiting here means the process is gone, and the port with it,
        // before the next case looks for one, and QProcess is not destroyed while its child still
        // runs.
        m_process.waitForFinished(5000);
    }
    bool isReady() const { return m_isReady; }

private:
    QProcess m_process;
    bool m_isReady = false;
};

// A UDP port free on every address, with the one after it free too.
int freeUdpPortPair()
{
    // The system proposes a port and both it and its neighbour are then tried. A taken neighbour
    // costs one attempt, and after fifty the result is 0.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QUdpSocket probe;
        // Binding to port 0 lets the system choose a free one, which localPort() then reports.
        if (!probe.bind(QHostAddress::AnyIPv4, 0)) {
            continue;
        }
        const int port = probe.localPort();
        // The probe has to let go of the port, or the first of the two sockets below could not
        // bind it.
        probe.close();
        QUdpSocket first;
        QUdpSocket second;
        // The test against 65535 comes first and guards the addition: 65535 + 1 does not fit into
        // 16 bits and would turn into port 0. The sockets close on return, so the result describes
        // the moment of the check.
        if (port < 65535 && first.bind(QHostAddress::AnyIPv4, quint16(port)) &&
            second.bind(QHostAddress::AnyIPv4, quint16(port + 1))) {
            return port;
        }
    }
    return 0;
}

// A permission layer that answers as the operator did.
class AnsweringPermission : public MicrophonePermission
{
public:
    // The counter stays the caller's: it is only pointed to, and has to live as long as the
    // privacy page may be opened through this object.
    AnsweringPermission(MicrophonePermissionStatus status, int* privacyPageOpenings)
        : m_status(status)
        , m_privacyPageOpenings(privacyPageOpenings)
    {
    }
    MicrophonePermissionStatus status() const override { return m_status; }
    // The completion is never called, so a request made through this layer stays without an
    // answer.
    void request(Completion completion) override { Q_UNUSED(completion) }
    void openPrivacySettings() override { ++*m_privacyPageOpenings; }

private:
    MicrophonePermissionStatus m_status;
    int* m_privacyPageOpenings;
};

// A plain character array, so the same text serves as a setting and as bytes to look for in the
// file.
const char kMarkerTitle[] = "Marker title";

} // namespace

// The main window's start in this process: what it queues, binds, asks and hands on.
class MainWindowStartupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startupProblemsQueueInTheOrderFound();
    void commandServerFollowsAllowFrom_data();
    void commandServerFollowsAllowFrom();
    void noFreeCommandPortIsTold();
    void deniedMicrophoneIsExplained();
    void unusableLogFolderQueuesBothWarnings();
    void shiftAtStartAsksForANewConfiguration_data();
    void shiftAtStartAsksForANewConfiguration();
    void noServersBoxFollowsTheLaunchRecording();
    void goingLiveAtLaunchFollowsTheRecording();
    void trayOffersShowAndQuit();

    void mainHttpServiceSendsTheBareVersion();
    void toleratedTlsErrorsAreExactAndOrdered();
    void selfSignedServerNeedsItsOwnSwitch();
    void missingCaFileIsRecordedAndTheRestApplies();
    void networkSongSourcePortZeroIsQueued();
    void switchesReachDevicesAndWindow();

private:
    // Without arguments the window gets default command line options and works on the per-user
    // files of the test environment.
    std::unique_ptr<MainWindow> makeWindow(const CommandLineArgs& args = CommandLineArgs());
    QJsonObject requestRecord(const QString& path) const;
    QString webUrl(const QString& server, const QString& path) const;

    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
    QJsonObject m_webPorts;
    QString m_webRequestLog;
};

void MainWindowStartupTest::initTestCase()
{
    // Registers the program's resources by hand, which Qt needs when they are linked in from a
    // static library. The tray case reads the icon from them.
    Q_INIT_RESOURCE(ravix);
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    const QString webDir = qEnvironmentVariable("RAVIX_WEB_TEST_DIR");
    // Fails before any window is built and says how to run the test, since the HTTP cases cannot
    // work without the server.
    QVERIFY2(!webDir.isEmpty(), "RAVIX_WEB_TEST_DIR is not set; run through ctest so the server fixture starts");
    m_webRequestLog = webDir + QStringLiteral("/state/requests.jsonl");
    QFile ports(webDir + QStringLiteral("/state/ports.json"));
    QVERIFY2(ports.open(QIODevice::ReadOnly), qPrintable(ports.fileName()));
    // Maps a server's name to its port; webUrl looks the names up here.
    m_webPorts = QJsonDocument::fromJson(ports.readAll()).object();
}

void MainWindowStartupTest::init()
{
    m_answerer->clear();
    m_answerer->setChooser({});
    // Each case starts without a log, so text found there comes from its own window, and a line
    // can be counted exactly.
    QFile::remove(RavixTest::testEnvironment().stateHome() + QStringLiteral("/RAVIX/RAVIX.log"));
    // Writes the base settings. A case with wishes of its own calls the function again with a
    // lambda before it builds the window.
    EngineTest::writeSettings();
}

// The window goes first, while the logger and the replaced hooks it may still use are in place;
// the hooks go last, so none of them reaches the next case.
void MainWindowStartupTest::cleanup()
{
    m_window.reset();
    // The next window opens the log again.
    FileLogger::close();
    MicrophonePermission::replaceCurrent(nullptr);
    StartupSteps::replaceKeyboardModifiersQuery({});
}

// Never calls show(), so a case that checks isVisible() tests that the window showed itself. The
// log file ends with the constructor's messages, because the logger is closed right after it.
std::unique_ptr<MainWindow> MainWindowStartupTest::makeWindow(const CommandLineArgs& args)
{
    auto window = std::make_unique<MainWindow>(args);
    // The window's file log took over the message handler; a test's LogCapture gets it back.
    FileLogger::close();
    return window;
}

void MainWindowStartupTest::startupProblemsQueueInTheOrderFound()
{
    const int commandPort = freeUdpPortPair();
    const int linkPort = freeUdpPortPair();
    // Each server may move on to the next port, so the two pairs must not overlap. With 5000 and
    // 5001 the command server would step onto the port held for the link server.
    QVERIFY(commandPort != 0 && linkPort != 0 && qAbs(commandPort - linkPort) > 1);
    // The loopback address is enough to block a command server set to "Local only"; the link
    // server's port is held on all addresses.
    PortHolder commandHolder(QStringLiteral("127.0.0.1"), commandPort);
    PortHolder linkHolder(QStringLiteral("0.0.0.0"), linkPort);
    // A holder that failed to bind would leave its port free, and the fallback expected below
    // would never happen.
    QVERIFY(commandHolder.isReady() && linkHolder.isReady());
    EngineTest::writeSettings([&](SettingsManager& settings) {
        settings.networkControlSettings.allowFrom = QStringLiteral("Local only");
        settings.networkControlSettings.port = commandPort;
        settings.ravixLinkSettings.serverEnabled = true;
        settings.ravixLinkSettings.listenPort = linkPort;
        settings.ravixLinkSettings.serverPassword = QStringLiteral("studio secret");
        settings.audioSettings.input1.deviceName = QStringLiteral("[ALSA] nope");
        settings.audioSettings.monitor.deviceName = QStringLiteral("[ALSA] gone");
        settings.midiControlSettings.deviceName = QStringLiteral("X");
    });

    m_window = makeWindow();
    m_window->cancelNoServersShot();
    // All the problems are found during construction, but a box at that point would block a window
    // that is only half built; they have to wait in the queue.
    QVERIFY(m_answerer->dialogs().isEmpty());

    // Two moved ports, two missing audio devices and one missing MIDI device make five boxes,
    // shown one after the other as they are answered.
    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 5, 20000);
    const QList<RavixTest::DialogAnswerer::Dialog> dialogs = m_answerer->dialogs();
    const QStringList titles = {dialogs.at(0).title, dialogs.at(1).title, dialogs.at(2).title, dialogs.at(3).title,
                                dialogs.at(4).title};
    QCOMPARE(titles, (QStringList{"Network Command Server", "RAVIX Link", "Warning", "Warning", "Warning"}));
    // The new port comes first in the text and the configured one second: with 5000 busy it names
    // 5001, then 5000.
    QCOMPARE(dialogs.at(0).text, QStringLiteral("Network command server bound to port %1 because the port %2 was busy.")
                                     .arg(commandPort + 1)
                                     .arg(commandPort));
    QCOMPARE(dialogs.at(1).text, QStringLiteral("RAVIX Link server bound to port %1 because the port %2 was busy.")
                                     .arg(linkPort + 1)
                                     .arg(linkPort));
    QCOMPARE(dialogs.at(2).text, QStringLiteral("Audio device [ALSA] nope for audio input 1 could not be found."));
    QCOMPARE(dialogs.at(3).text, QStringLiteral("Audio device [ALSA] gone for monitor output could not be found."));
    QCOMPARE(dialogs.at(4).text, QStringLiteral("MIDI device X could not be found."));

    // The ports the servers moved to are written back to the settings file, so the file and the
    // running servers agree.
    QSettings file(perUserSettingsFile(), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("NetworkControlSettings/port")).toInt(), commandPort + 1);
    QCOMPARE(file.value(QStringLiteral("RavixLinkSettings/listenPort")).toInt(), linkPort + 1);
    const SettingsManager* settings = SettingsManager::instance();
    // A missing audio device is cleared to an empty name, a missing MIDI device is set to the word
    // "None"; the two are not interchangeable.
    QVERIFY(settings->audioSettings.input1.deviceName.isEmpty());
    QVERIFY(settings->audioSettings.monitor.deviceName.isEmpty());
    QCOMPARE(settings->midiControlSettings.deviceName, QStringLiteral("None"));
}

void MainWindowStartupTest::commandServerFollowsAllowFrom_data()
{
    QTest::addColumn<QString>("allowFrom");
    // 0: a free port of the test's choosing.
    QTest::addColumn<int>("configuredPort");
    QTest::addColumn<bool>("isBound");
    QTest::addColumn<QString>("logged");

    QTest::newRow("disabled") << "Disabled" << 0 << false << QString();
    // The same word in other letters is not "Disabled": the server gets it, and refuses it.
    QTest::newRow("local only, lower case") << "local only" << 0 << false << "Invalid allowFrom value: local only";
    // The one row that expects a bound port. It shows that the zero in the other rows comes from
    // their settings and not from a server that never binds.
    QTest::newRow("network") << "Network" << 0 << true << QString();
    // A hand-edited port beyond 16 bits must not wrap onto port 4464.
    QTest::newRow("port 70000") << "Network" << 70000 << false << "Invalid port 70000";
}

void MainWindowStartupTest::commandServerFollowsAllowFrom()
{
    QFETCH(QString, allowFrom);
    QFETCH(int, configuredPort);
    QFETCH(bool, isBound);
    QFETCH(QString, logged);
    // A row with 0 gets a port that was free a moment ago, so the bound port can be compared with
    // an exact number.
    const int port = configuredPort != 0 ? configuredPort : freeUdpPortPair();
    EngineTest::writeSettings([&](SettingsManager& settings) {
        settings.networkControlSettings.allowFrom = allowFrom;
        settings.networkControlSettings.port = port;
    });
    m_window = makeWindow();
    m_window->cancelNoServersShot();
    // boundPort() is 0 while the server does not listen. A bound server has to be on the
    // configured port itself, not on one after it.
    QCOMPARE(m_window->networkCommandServer()->boundPort(), isBound ? port : 0);
    if (!logged.isEmpty()) {
        QVERIFY2(perUserLogText().contains(logged), qPrintable(perUserLogText()));
    }
    // Queued boxes need the event loop to appear, so the absence of a box proves something only
    // after it has run for a while.
    QTest::qWait(100);
    QVERIFY2(m_answerer->dialogs().isEmpty(), qPrintable(m_answerer->dialogs().value(0).text));
}

void MainWindowStartupTest::noFreeCommandPortIsTold()
{
    // With the configured port and every one after it busy, remote control was off and only the
    // log said so. Held here, or by someone else: busy either way.
    std::vector<std::unique_ptr<QUdpSocket>> holders;
    // Covers the configured port and its successors, 65530 to 65535: six sockets, kept open by the
    // vector until the case ends. They are held through pointers because a socket can be neither
    // copied nor moved.
    for (int port = 65530; port <= 65535; ++port) {
        holders.push_back(std::make_unique<QUdpSocket>());
        holders.back()->bind(QHostAddress::AnyIPv4, quint16(port));
    }
    EngineTest::writeSettings([&](SettingsManager& settings) {
        settings.networkControlSettings.allowFrom = QStringLiteral("Local only");
        settings.networkControlSettings.port = 65530;
    });
    m_window = makeWindow();
    m_window->cancelNoServersShot();
    // The search has to stop at 65535 and give up, without wrapping round to low port numbers.
    QCOMPARE(m_window->networkCommandServer()->boundPort(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 1, 20000);
    QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("Network Command Server"));
    QCOMPARE(m_answerer->dialogs().at(0).text,
             QStringLiteral("Network command server could not start: the port 65530 and every port after it up to "
                            "65535 are busy. Remote control is off."));
}

void MainWindowStartupTest::deniedMicrophoneIsExplained()
{
    int privacyPageOpenings = 0;
    // Put in place before the window is built, because the permission is looked at during the
    // start.
    MicrophonePermission::replaceCurrent(
        std::make_unique<AnsweringPermission>(MicrophonePermissionStatus::Denied, &privacyPageOpenings));
    m_window = makeWindow();
    m_window->cancelNoServersShot();
    // The privacy page must not open on its own while the window is being built, before the user
    // has read why.
    QCOMPARE(privacyPageOpenings, 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 1, 10000);
    QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("Microphone Permission Required"));
    QCOMPARE(m_answerer->dialogs().at(0).text,
             QStringLiteral("RAVIX needs microphone permission to use audio devices.\n\nPlease grant microphone "
                            "permission in the system settings to use the application."));
    // Waited for separately, since the page may open only after the box has been recorded and
    // answered. Exactly one opening is expected.
    QTRY_COMPARE(privacyPageOpenings, 1);
}

void MainWindowStartupTest::unusableLogFolderQueuesBothWarnings()
{
    QTemporaryDir dir;
    // A regular file stands where a folder is needed. No directory can be created below it,
    // whatever rights the test runs with.
    const QString regularFile = dir.filePath(QStringLiteral("file"));
    QFile file(regularFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QByteArray stateHome = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", (regularFile + QStringLiteral("/state")).toUtf8());
    m_window = makeWindow();
    // Restored right after the constructor and ahead of the first check: a failing check returns
    // at once, and later cases would then inherit the unusable folder.
    qputenv("XDG_STATE_HOME", stateHome);
    m_window->cancelNoServersShot();

    // One cause gives two boxes in a fixed order: first that the folder could not be made, then
    // that there is no path to log to.
    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 2, 10000);
    QCOMPARE(m_answerer->dialogs().at(0).text, QStringLiteral("Cannot create directory for storing logs."));
    QCOMPARE(m_answerer->dialogs().at(1).text, QStringLiteral("Log file path is empty. Log will not be saved."));
    QCOMPARE(m_answerer->dialogs().at(1).title, QStringLiteral("Warning"));
    // Losing the log is no reason not to start: the window is there all the same.
    QVERIFY(m_window->isVisible());
}

void MainWindowStartupTest::shiftAtStartAsksForANewConfiguration_data()
{
    // The text of the button to click, which is also one of the two labels the box must show.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("isNew");

    QTest::newRow("create new config file") << "Create New Config File" << true;
    QTest::newRow("cancel") << "Cancel" << false;
}

void MainWindowStartupTest::shiftAtStartAsksForANewConfiguration()
{
    QFETCH(QString, answer);
    QFETCH(bool, isNew);
    EngineTest::writeSettings(
        [](SettingsManager& settings) { settings.miscSettings.customWindowTitle = QLatin1String(kMarkerTitle); });
    QFile file(perUserSettingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // The marker has to be in the file beforehand, or its absence after the start would prove
    // nothing.
    QVERIFY(before.contains(kMarkerTitle));
    // A fresh process knows nothing of the file until it reads it.
    SettingsManager::instance()->miscSettings = {};

    // Reports Shift as held without a real key; cleanup takes the replacement out again.
    StartupSteps::replaceKeyboardModifiersQuery([] { return Qt::KeyboardModifiers(Qt::ShiftModifier); });
    m_answerer->clickButtonWithText(answer);
    m_window = makeWindow();
    m_window->cancelNoServersShot();

    // Checked without waiting, unlike the queued warnings: this question is asked and answered
    // during construction, as the answer decides which settings the window starts with.
    QCOMPARE(m_answerer->dialogs().size(), 1);
    const RavixTest::DialogAnswerer::Dialog box = m_answerer->dialogs().at(0);
    QCOMPARE(box.title, QStringLiteral("Info"));
    QCOMPARE(box.text, QStringLiteral("The Shift key was pressed during startup.\n\nDo you want to create a new config "
                                      "file?\n\nThis will overwrite the existing config file!"));
    QCOMPARE(box.buttonTexts, (QStringList{"Create New Config File", "Cancel"}));
    // The QFile was closed above, so opening it again reads the content the start left behind.
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    QCOMPARE(after.contains(kMarkerTitle), !isNew);
    // Memory has to agree with the file: a title remains only if the old settings were kept and
    // really loaded.
    QCOMPARE(SettingsManager::instance()->miscSettings.customWindowTitle.isEmpty(), isNew);
    if (!isNew) {
        // Cancel must not even rewrite the file, so the bytes are compared and not just the
        // marker.
        QCOMPARE(after, before);
    }
}

void MainWindowStartupTest::noServersBoxFollowsTheLaunchRecording()
{
    EngineTest::writeSettings([](SettingsManager& settings) {
        settings.recordSettings.startRecordingOnAppLaunch = true;
        settings.recordSettings.folder = RavixTest::testEnvironment().home() + QStringLiteral("/recordings");
    });
    QElapsedTimer clock;
    // The -1 in both variables means that no box has been seen yet, and it fails the checks below
    // if the chooser never runs.
    qint64 boxAtMs = -1;
    int recordingAtBox = -1;
    // Runs while the box is open, so it samples the time and the recording status at that very
    // moment and not when the test gets to look.
    m_answerer->setChooser([&](QMessageBox* box) -> QAbstractButton* {
        boxAtMs = clock.elapsed();
        // m_window is assigned only when makeWindow returns, so the box has to come after
        // construction for this line to work.
        recordingAtBox = m_window->engine()->recordingStatus();
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == QLatin1String("Open Server Manager")) {
                return button;
            }
        }
        return nullptr;
    });
    // The box's button opens the Server Manager, a modal dialog the test only looks at.
    m_answerer->leaveAloneObjectNames({QStringLiteral("ServerWindow")});
    // Started before the window is built, so the lower limit of 500 ms below includes the
    // constructor, while the upper limit of 5000 ms is counted from its end.
    clock.start();
    m_window = makeWindow();
    const qint64 constructedAtMs = clock.elapsed();
    // The recording does not start inside the constructor either. Together with the status sampled
    // at the box, this shows that it began in between.
    QCOMPARE(m_window->engine()->recordingStatus(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 1, 10000);
    QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("No servers configured"));
    QVERIFY2(boxAtMs >= 500, qPrintable(QString::number(boxAtMs)));
    QVERIFY2(boxAtMs - constructedAtMs < 5000, qPrintable(QString::number(boxAtMs - constructedAtMs)));
    // The order that matters: the recording asked for at launch is already running when the
    // no-servers box takes the user's attention.
    QCOMPARE(recordingAtBox, 1);
    QTRY_VERIFY(m_window->serverWindow()->isVisible());
    // Closes the modal Server Manager, which the answerer was told to leave alone, so it is not
    // still open when cleanup destroys the window.
    m_window->serverWindow()->reject();
}

void MainWindowStartupTest::goingLiveAtLaunchFollowsTheRecording()
{
    EngineTest::writeSettings([](SettingsManager& settings) {
        settings.recordSettings.startRecordingOnAppLaunch = true;
        settings.recordSettings.folder = RavixTest::testEnvironment().home() + QStringLiteral("/recordings");
        settings.streamSettings.startOnAppLaunch = true;
    });
    // Going live without a server is refused with the no-servers box: it shows when the
    // launch went live, and what the recording was doing by then.
    int recordingAtBox = -1;
    m_answerer->setChooser([&](QMessageBox*) -> QAbstractButton* {
        recordingAtBox = m_window->engine()->recordingStatus();
        // Picks no particular button; the case needs only the status noted on the line before.
        return nullptr;
    });
    m_window = makeWindow();
    // Takes away the timed box with the same title, so the box that does arrive comes from the
    // attempt to go live.
    m_window->cancelNoServersShot();
    QCOMPARE(m_window->engine()->recordingStatus(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 1, 10000);
    QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("No servers configured"));
    // With both switches on, the recording has to be running before the stream starts.
    QCOMPARE(recordingAtBox, 1);
}

void MainWindowStartupTest::trayOffersShowAndQuit()
{
    m_window = makeWindow();
    m_window->cancelNoServersShot();
    QSystemTrayIcon* tray = m_window->trayIcon();
    QVERIFY(tray != nullptr);
    QCOMPARE(tray->contextMenu(), m_window->trayMenu());
    QStringList actions;
    // The texts are collected in menu order, so the comparison fixes the order as well as the
    // number of entries.
    for (QAction* action : m_window->trayMenu()->actions()) {
        actions << action->text();
    }
    QCOMPARE(actions, (QStringList{"Show", "Quit"}));
    const QImage expected(QStringLiteral(":/images/images/ravix_icon.png"));
    // A missing resource fails here, with a clear cause, and not as a puzzling difference in size
    // below.
    QVERIFY(!expected.isNull());
    // A wrong path gives an icon without sizes.
    QCOMPARE(tray->icon().availableSizes(), QList<QSize>{expected.size()});
}

QString MainWindowStartupTest::webUrl(const QString& server, const QString& path) const
{
    // Only the server named "http" is reached without encryption; any other name, such as
    // "selfsigned", gets https.
    const QString scheme = server == QLatin1String("http") ? QStringLiteral("http") : QStringLiteral("https");
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(m_webPorts.value(server).toInt()).arg(path);
}

QJsonObject MainWindowStartupTest::requestRecord(const QString& path) const
{
    const QList<QJsonObject> records = RavixTest::webRequests(m_webRequestLog, path);
    // The last record is the latest request for this path. Without one the result is an empty
    // object, whose missing headers then read as an empty list.
    return records.isEmpty() ? QJsonObject() : records.last();
}

void MainWindowStartupTest::mainHttpServiceSendsTheBareVersion()
{
    m_window = makeWindow();
    m_window->cancelNoServersShot();
    WebManager* web = m_window->engine()->webManager();
    QSignalSpy dataSpy(web, &WebManager::dataAvailable);
    // The process id keeps the path apart from those of earlier runs, whose requests may still be
    // in the server's log.
    const QString path = QStringLiteral("/echo/startup-user-agent-%1").arg(QCoreApplication::applicationPid());
    web->get(webUrl(QStringLiteral("http"), path));
    QVERIFY(dataSpy.wait(10000));
    QString userAgent;
    const QJsonArray headers = requestRecord(path).value(QStringLiteral("headers")).toArray();
    for (const QJsonValue& header : headers) {
        // A header is recorded as a pair of name and value. HTTP header names do not depend on
        // case, so neither does the search.
        if (header.toArray().at(0).toString().compare(QLatin1String("User-Agent"), Qt::CaseInsensitive) == 0) {
            userAgent = header.toArray().at(1).toString();
        }
    }
    // The comparison covers the whole header value, so a product name or platform added to it
    // would fail.
    QCOMPARE(userAgent, QStringLiteral("1.2.2"));
}

void MainWindowStartupTest::toleratedTlsErrorsAreExactAndOrdered()
{
    // The switches are set in another order than the expected list has, so the list's order has to
    // come from the window and not from the settings.
    EngineTest::writeSettings([](SettingsManager& settings) {
        settings.securitySettings.allowHostnameMismatch = true;
        settings.securitySettings.allowExpiredCertificates = true;
        settings.securitySettings.allowSelfSignedCertificates = true;
    });
    m_window = makeWindow();
    m_window->cancelNoServersShot();
    // The HTTP service adds "untrusted" itself, which it lets pass only for a listed cause.
    const QList<QSslError::SslError> expected = {QSslError::SelfSignedCertificate, QSslError::CertificateExpired,
                                                 QSslError::HostNameMismatch, QSslError::CertificateUntrusted};
    // The web service and the song-from-URL source each keep a list of their own, and both have to
    // receive the same one.
    QCOMPARE(m_window->engine()->webManager()->getIgnoredSslErrors(), expected);
    QCOMPARE(m_window->songSources()->url()->ignoredSslErrors(), expected);
    // Three tolerated causes must not turn into tolerating everything, even though the list looks
    // long.
    QVERIFY(!m_window->engine()->webManager()->getIgnoreAllSSLErrors());
}

void MainWindowStartupTest::selfSignedServerNeedsItsOwnSwitch()
{
    // Exactly one switch is on in each pass. With only the host name mismatch allowed the request
    // has to fail; with only self-signed certificates allowed it has to deliver data.
    for (const bool allowSelfSigned : {false, true}) {
        EngineTest::writeSettings([allowSelfSigned](SettingsManager& settings) {
            settings.securitySettings.allowHostnameMismatch = !allowSelfSigned;
            settings.securitySettings.allowSelfSignedCertificates = allowSelfSigned;
        });
        m_window = makeWindow();
        m_window->cancelNoServersShot();
        WebManager* web = m_window->engine()->webManager();
        QSignalSpy dataSpy(web, &WebManager::dataAvailable);
        QSignalSpy errorSpy(web, &WebManager::errorOccurred);
        web->get(webUrl(QStringLiteral("selfsigned"), QStringLiteral("/")));
        // Waits for whichever outcome comes first. Since the sum is one, a data count of 0 on the
        // next line means that the error signal came instead.
        QTRY_COMPARE_WITH_TIMEOUT(dataSpy.count() + errorSpy.count(), 1, 10000);
        QCOMPARE(dataSpy.count(), allowSelfSigned ? 1 : 0);
        // cleanup runs only after the whole function, so the loop does its part here: the second
        // pass needs the first window and its log closed before it builds another.
        m_window.reset();
        FileLogger::close();
    }
}

void MainWindowStartupTest::missingCaFileIsRecordedAndTheRestApplies()
{
    EngineTest::writeSettings([](SettingsManager& settings) {
        // The path points to a file that nothing here creates, so setting the CA file has to fail.
        settings.securitySettings.caCertFile = RavixTest::testEnvironment().home() + QStringLiteral("/missing-ca.pem");
        settings.securitySettings.allowSelfSignedCertificates = true;
        settings.securitySettings.ignoreAllSSLErrors = true;
    });
    m_window = makeWindow();
    m_window->cancelNoServersShot();
    QCOMPARE(m_window->getLastErrorCode(), 17);
    QCOMPARE(m_window->getLastErrorMessage(),
             QStringLiteral("MainWindow::updateSecuritySettings: Failed to set CA file and directory"));
    const QStringList lines = perUserLogText().split(QLatin1Char('\n'));
    const QStringList recorded =
        lines.filter(QStringLiteral("| MainWindow::updateSecuritySettings: Failed to set CA file and directory"));
    // One failure has to give one line. The count works because init removed the log of the case
    // before.
    QCOMPARE(recorded.size(), 1);
    QVERIFY2(recorded.at(0).contains(QStringLiteral("| Warning  |")), qPrintable(recorded.at(0)));
    // The switches behind the CA file still have to be applied: this line and the next check one
    // tolerated cause and the ignore-all switch.
    QCOMPARE(m_window->engine()->webManager()->getIgnoredSslErrors().value(0), QSslError::SelfSignedCertificate);
    QVERIFY(m_window->engine()->webManager()->getIgnoreAllSSLErrors());
}

void MainWindowStartupTest::networkSongSourcePortZeroIsQueued()
{
    EngineTest::writeSettings([](SettingsManager& settings) {
        settings.songUpdateSettings.updateFromNetwork = true;
        // Port 0 would let the system choose a port nobody knows, so the song source has to refuse
        // it.
        settings.songUpdateSettings.port = 0;
    });
    m_window = makeWindow();
    m_window->cancelNoServersShot();
    // Nothing is shown during construction; the failure is queued like the other startup warnings
    // and arrives once the event loop runs.
    QVERIFY(m_answerer->dialogs().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 1, 10000);
    const RavixTest::DialogAnswerer::Dialog box = m_answerer->dialogs().at(0);
    QCOMPARE(box.title, QStringLiteral("Error"));
    // Only the start and the end of the text are compared, which leaves room for other words in
    // between.
    QVERIFY2(box.text.startsWith(QStringLiteral("Failed to set port for song from network:\n\n")),
             qPrintable(box.text));
    QVERIFY2(box.text.endsWith(QStringLiteral("Invalid port number")), qPrintable(box.text));
}

void MainWindowStartupTest::switchesReachDevicesAndWindow()
{
    EngineTest::writeSettings([](SettingsManager& settings) {
        settings.audioSettings.enableASIO = true;
        settings.miscSettings.stayOnTop = true;
    });
    m_window = makeWindow();
    m_window->cancelNoServersShot();
    // Checks that the setting is handed on to the device layer; it does not need an ASIO driver on
    // the machine.
    QVERIFY(m_window->engine()->portAudioWrapper()->asioEnabled);
    QVERIFY(m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Changing window flags hides a widget in Qt until it is shown again, so visibility is checked
    // together with the stay-on-top flag.
    QVERIFY(m_window->isVisible());
}

RAVIX_TEST_MAIN(MainWindowStartupTest)
#include "MainWindowStartupTest.moc"
