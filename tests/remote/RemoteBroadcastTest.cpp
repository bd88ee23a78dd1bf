/*
 * Sends text commands to a running copy of the program and checks both the replies and their
 * effects. initTestCase() finds the shared servers, writes the settings and copies them into an
 * instance folder. Each test then starts a child process on such a folder and waits until it
 * answers GET STATUS. Effects are read from the status JSON, the server's mount list, the recorded
 * files and the settings left behind after QUIT. The same executable serves as the child when a
 * mode variable is set in its environment.
 */
#include <cmath>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "ChildProcess.h"
#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "LinkTestSupport.h"
#include "RemoteTestTools.h"
#include "StartupChild.h"
#include "StationTestSupport.h"
#include "StreamService.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

namespace {

// An upper limit for steps that depend on the child or the server, such as connecting or ending.
// The waits return as soon as their condition holds.
constexpr int kOnAirTimeoutMs = 20000;
// The length of each recorded file.
constexpr int kPieceMs = 2000;

} // namespace

// A remote-controlled broadcast with the real program: the start-up tests' child on the Xvfb
// display, its input 1 on the JACK duplex server, one station on the shared icecast2, driven
// only by a python3 client over UDP, and checked with curl, soxi and the settings file.
class RemoteBroadcastTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void broadcastIsDrivenByItsClient();
    void quitEndsTheProgramWhileABoxIsOpen();

private:
    // An instance folder in the test's folder with the settings of the last writeSettings.
    bool makeInstance(const QString& name) const;
    // Sends to m_commandPort, so it reaches only the child of the first test. The second test has
    // a port of its own and calls askOverUdp() directly.
    QByteArray send(const QString& command) const;
    QJsonObject status() const;
    QJsonObject studioStatus() const;
    QStringList listedMounts() const;

    // Holds the instance folders and the recordings, and is removed together with the test object.
    QTemporaryDir m_folder;
    RavixTest::StreamService m_icecast;
    QString m_display;
    // Both ports are 0 until initTestCase() has set them, and the settings written there contain
    // them.
    int m_commandPort = 0;
    int m_icecastPort = 0;
};

void RemoteBroadcastTest::initTestCase()
{
    const QString displayFile = qEnvironmentVariable("RAVIX_XVFB_DISPLAY_FILE");
    if (displayFile.isEmpty() || EngineTest::duplexServer().isEmpty()) {
        QSKIP("Runs under ctest, whose fixtures start Xvfb, the JACK servers and icecast2");
    }
    // The file's text may end with a line break, which must not become part of the DISPLAY value.
    m_display = QString::fromLatin1(RavixTest::readFile(displayFile)).trimmed();
    QVERIFY(!m_display.isEmpty());
    QVERIFY(m_folder.isValid());
    QVERIFY2(m_icecast.readShared(), qPrintable(m_icecast.errorText()));
    m_icecastPort = m_icecast.intValue(QStringLiteral("ICECAST_PORT"));
    m_commandPort = LinkTest::freeUdpPort(0);
    QVERIFY(m_commandPort > 0);
    // The child inherits the server choice.
    EngineTest::useServer(EngineTest::duplexServer());

    const QString password = m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    // Must come before makeInstance(), which copies whatever the user settings file holds at that
    // moment.
    EngineTest::writeSettings([&](SettingsManager& settings) {
        settings.servers = {StationTest::icecastServer(QStringLiteral("Icecast"), m_icecastPort, password,
                                                       QStringLiteral("/studio"))};
        auto mp3 = StationTest::encoder(QStringLiteral("MP3 128"), EncoderCodec::MP3);
        mp3.mp3.bitRate = 128;
        settings.encoders = {mp3, StationTest::encoder(QStringLiteral("WAV"), EncoderCodec::WAV)};
        settings.stations = {StationTest::station(QStringLiteral("Studio"), QStringLiteral("Icecast"),
                                                  QStringLiteral("MP3 128"))};
        EngineTest::selectJackDevices(settings, false);
        // The prefix makes the program's own formatting visible: the client sends "Artist - Title"
        // and the status must show "Now: Artist - Title".
        settings.songUpdateSettings.songPrefix = QStringLiteral("Now: ");
        settings.recordSettings.folder = m_folder.filePath(QStringLiteral("rec"));
        settings.recordSettings.encoderName = QStringLiteral("WAV");
        // The time goes down to the second, so the two pieces, started about two seconds apart,
        // get different names and the split doesn't reuse the first file.
        settings.recordSettings.fileName = QStringLiteral("studio_%H_%M_%S.wav");
        settings.networkControlSettings.allowFrom = QStringLiteral("Local only");
        settings.networkControlSettings.port = m_commandPort;
    });
    QVERIFY(QDir().mkpath(m_folder.filePath(QStringLiteral("rec"))));
    QVERIFY(makeInstance(QStringLiteral("inst")));
}

// QFile::copy() doesn't overwrite, so a name can be used only once per test run. The copy also
// means that later changes to the user file don't reach this instance.
bool RemoteBroadcastTest::makeInstance(const QString& name) const
{
    // This QSettings object only serves to ask Qt for the path of the user's file. No value is
    // read through it.
    const QString userFile =
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("RAVIX"), QStringLiteral("RAVIX"))
            .fileName();
    return QDir().mkpath(m_folder.filePath(name))
           && QFile::copy(userFile, m_folder.filePath(name + QStringLiteral("/RAVIX.ini")));
}

QByteArray RemoteBroadcastTest::send(const QString& command) const
{
    return RemoteTest::askOverUdp(m_commandPort, command);
}

// A reply that isn't a JSON object, including an empty one, turns into an empty object. Callers
// can therefore poll this until the program answers.
QJsonObject RemoteBroadcastTest::status() const
{
    return QJsonDocument::fromJson(send(QStringLiteral("GET STATUS"))).object();
}

// The settings hold a single station, so the first entry is the one called Studio. If the array is
// missing or empty, the result is an empty object, and its fields read as empty or 0.
QJsonObject RemoteBroadcastTest::studioStatus() const
{
    return status().value(QStringLiteral("stations")).toArray().at(0).toObject();
}

// Asks the server and not the program, which gives the test a second view of whether the stream is
// really there.
QStringList RemoteBroadcastTest::listedMounts() const
{
    return RemoteTest::listedMounts(m_icecastPort);
}

void RemoteBroadcastTest::broadcastIsDrivenByItsClient()
{
    const QString instance = m_folder.filePath(QStringLiteral("inst"));
    RavixTest::ChildProcess child(m_folder.path(), {QStringLiteral("-d"), instance},
                                  {{QLatin1String(StartupChild::kModeVariable), QStringLiteral("1")},
                                   // Runs until it ends itself: this file never appears.
                                   {QLatin1String(StartupChild::kQuitFileVariable),
                                    m_folder.filePath(QStringLiteral("never"))},
                                   {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
                                   {QStringLiteral("DISPLAY"), m_display}});
    // The window comes first and the network control is waited for separately, as a command sent
    // too early would get no answer.
    QVERIFY2(child.waitForEvent(QStringLiteral("exposed")), qPrintable(child.standardError().right(4000)));
    QVERIFY2(EngineTest::waitFor([&] { return !status().isEmpty(); }, kOnAirTimeoutMs),
             qPrintable(child.standardError().right(4000)));

    // The same command is accepted further down once the station is online, so this refusal is due
    // to the missing connection and not to the text.
    QCOMPARE(send(QStringLiteral("SET SONG TITLE:Artist - Title")), QByteArray("ERROR: NO STREAMING SERVER ONLINE"));

    // The reply only confirms the command. Connecting takes longer, so the online state is awaited
    // separately.
    QCOMPARE(send(QStringLiteral("CONNECT ALL")), QByteArray("OK"));
    QVERIFY(EngineTest::waitFor(
        [&] { return studioStatus().value(QStringLiteral("state")).toString() == QLatin1String("online"); },
        kOnAirTimeoutMs));
    QCOMPARE(studioStatus().value(QStringLiteral("stationName")).toString(), QStringLiteral("Studio"));
    QVERIFY(EngineTest::waitFor([&] { return listedMounts().contains(QStringLiteral("/studio")); }, kOnAirTimeoutMs));
    // Curl plays the part of one listener and throws the stream away. The limit of 60 seconds ends
    // it even if nothing else does.
    QProcess listener;
    listener.start(QStringLiteral("curl"),
                   {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--max-time"),
                    QStringLiteral("60"), QStringLiteral("http://127.0.0.1:%1/studio").arg(m_icecastPort)});
    QVERIFY(listener.waitForStarted());
    // The number has to travel from the server's statistics into the program's status, so it is
    // polled and not read once.
    QVERIFY(EngineTest::waitFor(
        [&] { return studioStatus().value(QStringLiteral("listeners")).toInt() == 1; }, kOnAirTimeoutMs));
    listener.kill();
    listener.waitForFinished();

    QCOMPARE(send(QStringLiteral("SET SONG TITLE:Artist - Title")), QByteArray("OK"));
    QCOMPARE(status().value(QStringLiteral("current")).toObject().value(QStringLiteral("song")).toString(),
             QStringLiteral("Now: Artist - Title"));

    // Sent twice on purpose: the command sets the mute and doesn't toggle it, so the stream must
    // still be muted after the second one.
    QCOMPARE(send(QStringLiteral("MUTE STREAM")), QByteArray("OK"));
    QCOMPARE(send(QStringLiteral("MUTE STREAM")), QByteArray("OK"));
    QJsonObject mixer = status().value(QStringLiteral("mixer")).toObject();
    QCOMPARE(mixer.value(QStringLiteral("stream")).toObject().value(QStringLiteral("muted")), QJsonValue(true));
    // Channels that can't be used in this setup answer with an error naming the channel, and not
    // with an OK that has no effect.
    QCOMPARE(send(QStringLiteral("MUTE MONITOR")), QByteArray("ERROR: Channel Monitor NOT AVAILABLE"));
    QCOMPARE(send(QStringLiteral("MUTE INPUT:2")), QByteArray("ERROR: Channel Input 2 NOT AVAILABLE"));
    QCOMPARE(send(QStringLiteral("SET GAIN:INPUT1 -3")), QByteArray("OK"));
    // The earlier object is a snapshot of one reply, so the status is fetched again to see the new
    // gain.
    mixer = status().value(QStringLiteral("mixer")).toObject();
    QCOMPARE(mixer.value(QStringLiteral("input1")).toObject().value(QStringLiteral("gain")).toDouble(), -3.0);

    QCOMPARE(send(QStringLiteral("START RECORDING")), QByteArray("OK"));
    // The refused second start must leave the running recording alone. The count of two files
    // below would show an extra one.
    QCOMPARE(send(QStringLiteral("START RECORDING")), QByteArray("ERROR: ALREADY RECORDING"));
    QElapsedTimer clock;
    clock.start();
    // A pause of one piece length: the condition becomes true after 2000 ms, and the 4000 ms limit
    // leaves room for a slow machine.
    QVERIFY(EngineTest::waitFor([&] { return clock.elapsed() >= kPieceMs; }, 2 * kPieceMs));
    QCOMPARE(send(QStringLiteral("SPLIT RECORDING")), QByteArray("OK"));
    clock.restart();
    QVERIFY(EngineTest::waitFor([&] { return clock.elapsed() >= kPieceMs; }, 2 * kPieceMs));
    QCOMPARE(send(QStringLiteral("STOP RECORDING")), QByteArray("OK"));
    // The recording may still be finishing after the reply. Waiting for the inactive state makes
    // the next STOP RECORDING fail for certain and lets the files be complete before they are
    // measured.
    QVERIFY(EngineTest::waitFor([&] {
        return status().value(QStringLiteral("recording")).toObject().value(QStringLiteral("active")) ==
               QJsonValue(false);
    }));
    QCOMPARE(send(QStringLiteral("STOP RECORDING")), QByteArray("ERROR: NOT RECORDING"));
    const QFileInfoList files =
        QDir(m_folder.filePath(QStringLiteral("rec"))).entryInfoList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name);
    // One split of one recording gives two files.
    QCOMPARE(files.size(), 2);
    for (const QFileInfo& file : files) {
        // soxi -D prints only the duration in seconds. Text that isn't a number would become 0 and
        // fail the lower limit.
        const double seconds = RemoteTest::runTool(QStringLiteral("soxi"), {QStringLiteral("-D"), file.filePath()}).trimmed().toDouble();
        // Each command is answered by the program's GUI thread, which a loaded machine can hold
        // up for a second or more: a piece may grow by that much, but never lose half.
        QVERIFY2(seconds > kPieceMs / 2000.0 && seconds < kPieceMs / 1000.0 + 2.5,
                 qPrintable(QStringLiteral("%1: %2 s").arg(file.fileName()).arg(seconds)));
    }

    // The screen while the station is on air, beside the test's other output.
    const QString screenshot = QDir::current().filePath(QStringLiteral("RemoteBroadcastTest-on-air.png"));
    // Takes a picture of the whole virtual screen with ImageMagick's import tool. The file is
    // meant for people to look at: the test only checks that it was written and isn't empty.
    QProcess import;
    // Only the tool's copy of the environment gets the DISPLAY value. The test process keeps its
    // own.
    QProcessEnvironment displayEnvironment = QProcessEnvironment::systemEnvironment();
    displayEnvironment.insert(QStringLiteral("DISPLAY"), m_display);
    import.setProcessEnvironment(displayEnvironment);
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), screenshot});
    QVERIFY(import.waitForFinished(RemoteTest::kToolTimeoutMs));
    QCOMPARE(import.exitCode(), 0);
    QVERIFY(QFileInfo(screenshot).size() > 0);

    // Muting, recording and splitting must not have cost the station its connection, and QUIT is
    // to be tested on a live stream.
    QCOMPARE(studioStatus().value(QStringLiteral("state")).toString(), QStringLiteral("online"));
    QCOMPARE(send(QStringLiteral("QUIT")), QByteArray("OK"));
    // The result is kept and checked further down, so that a dialog blocking the exit is reported
    // first, with its content, instead of a bare timeout.
    const bool hasEnded = child.finish(kOnAirTimeoutMs);
    QVERIFY2(child.dialogs().isEmpty(),
             qPrintable(QJsonDocument(child.dialogs().value(0)).toJson(QJsonDocument::Compact)));
    // Quitting has to disconnect the station as well, which shows when the mount leaves the
    // server's list.
    QVERIFY(EngineTest::waitFor([&] { return !listedMounts().contains(QStringLiteral("/studio")); }, kOnAirTimeoutMs));
    QVERIFY2(hasEnded, qPrintable(child.standardError().right(4000)));
    QCOMPARE(child.exitCode(), 0);
    // Read only after the process has ended, because this checks what the program left on disk.
    // The gain and the mute were set over the network alone, so their presence shows that remote
    // changes are saved like any others.
    QSettings stored(m_folder.filePath(QStringLiteral("inst/RAVIX.ini")), QSettings::IniFormat);
    QCOMPARE(stored.value(QStringLiteral("Mixer/input1Gain")).toDouble(), -3.0);
    QCOMPARE(stored.value(QStringLiteral("Mixer/streamingMuted")).toBool(), true);
}

// Unattended control (a nightly QUIT and a new start) needs the program to end. A box without
// an escape button (here the export's question, opened from its menu action and left open)
// refused the quit that follows the close: the program stayed without its window, holding the
// instance lock and answering "OK".
void RemoteBroadcastTest::quitEndsTheProgramWhileABoxIsOpen()
{
    // A fresh port keeps this child apart from the one in the first test, whose number is already
    // written into the other instance.
    const int port = LinkTest::freeUdpPort(0);
    QVERIFY(port > 0);
    // Rewrites the user settings file, which makeInstance() then copies. The first instance has
    // its own copy and is not affected.
    EngineTest::writeSettings([&](SettingsManager& settings) {
        settings.networkControlSettings.allowFrom = QStringLiteral("Local only");
        settings.networkControlSettings.port = port;
        settings.miscSettings.logLevel = 4;
    });
    QVERIFY(makeInstance(QStringLiteral("boxed")));
    const QString instance = m_folder.filePath(QStringLiteral("boxed"));
    // The child opens the export box through the triggered action and has no answer file to act
    // on, so the box is still open when QUIT arrives. No station, display server or recording is
    // needed here, hence the offscreen platform.
    RavixTest::ChildProcess child(m_folder.path(), {QStringLiteral("-d"), instance},
                                  {{QLatin1String(StartupChild::kModeVariable), QStringLiteral("1")},
                                   {QLatin1String(StartupChild::kQuitFileVariable),
                                    m_folder.filePath(QStringLiteral("never"))},
                                   // Boxes stay open: this file never appears either.
                                   {QLatin1String(RavixTest::kAnswerFileVariable),
                                    m_folder.filePath(QStringLiteral("never-answer"))},
                                   {QLatin1String(StartupChild::kTriggerActionVariable),
                                    QStringLiteral("exportConfigAction")},
                                   {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}});
    QVERIFY2(child.waitForEvent(QStringLiteral("exposed")), qPrintable(child.standardError().right(4000)));
    // The box's own loop serves the commands.
    QVERIFY(EngineTest::waitFor([&] { return !RemoteTest::askOverUdp(port, QStringLiteral("GET STATUS")).isEmpty(); },
                                kOnAirTimeoutMs));
    // The OK alone proves little, since a program that refuses to end could send it too. The
    // checks that follow are about the process itself.
    QCOMPARE(RemoteTest::askOverUdp(port, QStringLiteral("QUIT")), QByteArray("OK"));
    const bool hasEnded = child.finish(kOnAirTimeoutMs);
    // Both streams are joined, so the search below works whichever of them the message was written
    // to.
    const QString output = QString::fromUtf8(child.standardOutput()) + child.standardError();
    QVERIFY2(hasEnded, qPrintable(output.right(2000)));
    QCOMPARE(child.exitCode(), 0);
    // The box was open and ended without an answer: no export was made.
    QVERIFY2(output.contains(QLatin1String("No button was clicked")), qPrintable(output.right(2000)));
    QCOMPARE(child.event(QStringLiteral("triggered")).value(QStringLiteral("modal")).toString(), QString());
}

int main(int argc, char* argv[])
{
    // Decided before anything else is set up: the child process runs the real program through
    // StartupChild and must not create the test's environment, application or test object.
    if (qEnvironmentVariableIsSet(StartupChild::kModeVariable)) {
        return StartupChild::run(argc, argv);
    }
    RavixTest::TestEnvironment environment;
    QApplication app(argc, argv);
    RemoteBroadcastTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "RemoteBroadcastTest.moc"
