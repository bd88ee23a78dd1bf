/*
 * Runs one broadcast from its scheduled start to its stop against the clock, with the program in a
 * child process and this process watching from outside. initTestCase() collects the display, the
 * icecast2 data and a free command port; the test then writes the settings, launches the child and
 * follows it phase by phase. Each phase relies on the one before, so the steps form one slot and
 * cannot be reordered. What is seen comes from four sources: blue pixels in screenshots, the
 * mounts icecast2 lists, the child's log and its status answers over UDP. The binary has two
 * roles, and main() picks one by an environment variable.
 */
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "ChildProcess.h"
#include "EngineTestSupport.h"
#include "LinkTestSupport.h"
#include "RemoteTestTools.h"
#include "StartupChild.h"
#include "StationTestSupport.h"
#include "StreamService.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

namespace {

// Upper limit for the waits on the mount, the online state and the child's exit.
constexpr int kOnAirTimeoutMs = 20000;
// The start entry lies this far after the launch, the stop entry this far after the start.
constexpr int kStartDelaySeconds = 15;
// The on-air checks have to be done within these seconds, because the stop comes by the clock and
// does not wait for them.
constexpr int kStopDelaySeconds = 10;
// Pixels of the Scheduled status's pure blue that a shown "Scheduled" adds at least; the
// text's strokes give far more at the program's font size.
constexpr int kScheduledPixelsMinimum = 15;

// The pure blue of a Scheduled status text, counted on the whole screen.
int scheduledBluePixels(const QString& screenshot)
{
    // RGB32 gives one 32-bit QRgb per pixel, which the cast of the scan line below relies on
    // whatever format the PNG has. A file that cannot be loaded gives a null image of height 0, so
    // the count is 0.
    const QImage image = QImage(screenshot).convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The limits leave out the blended edges of the letters: (0, 0, 255) counts, while a
            // half blend with white, (128, 128, 255), does not.
            if (qBlue(line[x]) >= 200 && qRed(line[x]) <= 60 && qGreen(line[x]) <= 60) {
                ++count;
            }
        }
    }
    return count;
}

} // namespace

// Scheduled streaming with the real program: the start-up tests' child on the Xvfb display, its
// input 1 on the JACK duplex server, one station on the shared icecast2, and a settings file
// with a Daily start a few seconds after the launch and a stop after that. The real 500 ms
// timer against the clock; the screen, status-json.xsl, the child's log and a status client
// tell what happened.
class SchedulerBroadcastTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot first; a skip or failure in it keeps the scenario from running.
    void initTestCase();
    void scheduledStartAndStopGoOnAir();

private:
    // The first station in the answer to GET STATUS.
    QJsonObject studioStatus() const;
    QStringList listedMounts() const;
    // The program's log file in its instance folder.
    QString logText() const;
    // A screenshot of the display saved into the test's output folder; its blue pixels.
    int screenshot(const QString& name) const;

    // Holds the child's instance folder "inst" with its settings and log. The child object is
    // local to the test, so it is gone before this folder is removed.
    QTemporaryDir m_folder;
    RavixTest::StreamService m_icecast;
    QString m_display;
    // Goes both into the child's settings and to the UDP client, so that they meet on the same
    // port.
    int m_commandPort = 0;
    int m_icecastPort = 0;
    QDateTime m_startAt;
};

void SchedulerBroadcastTest::initTestCase()
{
    // Without the fixtures there is neither a screen nor a sound server to test with, so a run by
    // hand skips here before it touches the other members.
    const QString displayFile = qEnvironmentVariable("RAVIX_XVFB_DISPLAY_FILE");
    if (displayFile.isEmpty() || EngineTest::duplexServer().isEmpty()) {
        QSKIP("Runs under ctest, whose fixtures start Xvfb, the JACK servers and icecast2");
    }
    // A line end left in the text would become part of the DISPLAY value handed to the child and
    // to the screenshot tool.
    m_display = QString::fromLatin1(RavixTest::readFile(displayFile)).trimmed();
    QVERIFY(!m_display.isEmpty());
    QVERIFY(m_folder.isValid());
    QVERIFY2(m_icecast.readShared(), qPrintable(m_icecast.errorText()));
    m_icecastPort = m_icecast.intValue(QStringLiteral("ICECAST_PORT"));
    m_commandPort = LinkTest::freeUdpPort(0);
    QVERIFY(m_commandPort > 0);
    EngineTest::useServer(EngineTest::duplexServer());
    // QFile::copy() creates no folders, so the instance folder must exist before the test copies
    // the settings into it.
    QVERIFY(QDir().mkpath(m_folder.filePath(QStringLiteral("inst"))));
}

QJsonObject SchedulerBroadcastTest::studioStatus() const
{
    // Each step of the chain yields an empty value when its key is absent. An answer such as
    // "TIMEOUT" is no JSON and ends as an empty object, whose state is "", neither "online" nor
    // "offline".
    const QByteArray answer = RemoteTest::askOverUdp(m_commandPort, QStringLiteral("GET STATUS"));
    return QJsonDocument::fromJson(answer).object().value(QStringLiteral("stations")).toArray().at(0).toObject();
}

QStringList SchedulerBroadcastTest::listedMounts() const
{
    return RemoteTest::listedMounts(m_icecastPort);
}

QString SchedulerBroadcastTest::logText() const
{
    // Reads the whole file anew at each call, so it can be polled and its lines counted.
    return QString::fromUtf8(RavixTest::readFile(m_folder.filePath(QStringLiteral("inst/logs/RAVIX.log"))));
}

// Returns -1 when no picture was written, which keeps a failed capture apart from a screen without
// blue (0).
int SchedulerBroadcastTest::screenshot(const QString& name) const
{
    const QString path = QDir::current().filePath(QStringLiteral("SchedulerBroadcastTest-%1.png").arg(name));
    // The polls use the same name again and again, and an earlier run may have left its picture.
    // Without the removal, a failed capture would count the old one.
    QFile::remove(path);
    RemoteTest::runTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}, m_display);
    return QFileInfo(path).size() > 0 ? scheduledBluePixels(path) : -1;
}

// Goes through before launch, scheduled, on air and stopped, then quits the child. The pixel
// checks use the difference from the baseline, not the bare count.
void SchedulerBroadcastTest::scheduledStartAndStopGoOnAir()
{
    // Blue already on the screen without the program. With a baseline of 40, a picture needs at
    // least 55 such pixels to count as showing "Scheduled".
    const int baseline = screenshot(QStringLiteral("before-launch"));
    QVERIFY(baseline >= 0);

    // Whole seconds: the due test compares seconds, and the start must lie ahead of the launch.
    const QDateTime launch = QDateTime::currentDateTime();
    // A launch at 10:00:05.730 is cut to 10:00:05, so the start is 10:00:20, 14.27 s ahead.
    m_startAt = QDateTime(launch.date(), QTime(launch.time().hour(), launch.time().minute(), launch.time().second()))
                    .addSecs(kStartDelaySeconds);
    const QDateTime stopAt = m_startAt.addSecs(kStopDelaySeconds);
    const QString password = m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    // The parts refer to each other by name: the station names the server "Icecast" and the
    // encoder "MP3 128", and the scheduler entries name the station "Studio". A name changed in
    // one place must be changed in the others.
    EngineTest::writeSettings([&](SettingsManager& settings) {
        settings.servers = {StationTest::icecastServer(QStringLiteral("Icecast"), m_icecastPort, password,
                                                       QStringLiteral("/morning"))};
        settings.encoders = {StationTest::encoder(QStringLiteral("MP3 128"), EncoderCodec::MP3)};
        settings.stations = {StationTest::station(QStringLiteral("Studio"), QStringLiteral("Icecast"),
                                                  QStringLiteral("MP3 128"))};
        EngineTest::selectJackDevices(settings, false);
        settings.networkControlSettings.allowFrom = QStringLiteral("Local only");
        settings.networkControlSettings.port = m_commandPort;
        SettingsManager::SchedulerSettings start;
        start.name = QStringLiteral("Morning");
        start.schedulerAction = SettingsManager::StartStreaming;
        start.schedulerInterval = SettingsManager::Daily;
        start.time = m_startAt.time();
        start.streamerList = {QStringLiteral("Studio")};
        start.allStreamers = false;
        start.isEnabled = true;
        // The copy keeps the name, the interval and the station, which is why the start and the
        // stop lines in the log both name "Morning".
        SettingsManager::SchedulerSettings stop = start;
        stop.schedulerAction = SettingsManager::StopStreaming;
        stop.time = stopAt.time();
        settings.schedulers = {start, stop};
    });
    // This QSettings only tells where the user's settings file lies. The copy goes into the folder
    // the child gets with -d; QFile::copy() does not overwrite, which is no hindrance in a new
    // temporary folder.
    const QString userFile =
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("RAVIX"), QStringLiteral("RAVIX"))
            .fileName();
    const QString instance = m_folder.filePath(QStringLiteral("inst"));
    QVERIFY2(QFile::copy(userFile, instance + QStringLiteral("/RAVIX.ini")), qPrintable(userFile));

    // The test never creates the quit file "never"; it ends the child with the QUIT command
    // instead. The xcb platform puts real windows on the Xvfb display, where the screenshots can
    // see them.
    RavixTest::ChildProcess child(m_folder.path(), {QStringLiteral("-d"), instance},
                                  {{QLatin1String(StartupChild::kModeVariable), QStringLiteral("1")},
                                   {QLatin1String(StartupChild::kQuitFileVariable),
                                    m_folder.filePath(QStringLiteral("never"))},
                                   {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
                                   {QStringLiteral("DISPLAY"), m_display}});
    QVERIFY2(child.waitForEvent(QStringLiteral("exposed")), qPrintable(child.standardError().right(4000)));
    // The poll below ends 1 s before the start, so these 2 s leave it at least a second to find
    // the text.
    QVERIFY2(QDateTime::currentDateTime() < m_startAt.addSecs(-2), "the program took too long to come up");

    // Before the start: the panel shows "Scheduled", in its blue.
    int scheduledPixels = -1;
    // The result of the wait is dropped because the check below tests the last count again and can
    // print it. A failed capture (-1) never satisfies the condition.
    EngineTest::waitFor(
        [&] {
            scheduledPixels = screenshot(QStringLiteral("scheduled"));
            return scheduledPixels - baseline >= kScheduledPixelsMinimum;
        },
        static_cast<int>(QDateTime::currentDateTime().msecsTo(m_startAt.addSecs(-1))));
    QVERIFY2(scheduledPixels - baseline >= kScheduledPixelsMinimum,
             qPrintable(QStringLiteral("%1 blue pixels, %2 before the launch").arg(scheduledPixels).arg(baseline)));
    // Has to be asked before the start is due, while the station is still off air.
    QCOMPARE(studioStatus().value(QStringLiteral("state")).toString(), QStringLiteral("offline"));
    QVERIFY(!listedMounts().contains(QStringLiteral("/morning")));

    const QString startLine = QStringLiteral("Starting streaming scheduled by scheduler Morning");
    // Waits for the time left until the start plus 3 s of grace: 12 s before the start, that is up
    // to 15 s.
    QVERIFY2(EngineTest::waitFor([&] { return logText().contains(startLine); },
                                 static_cast<int>(QDateTime::currentDateTime().msecsTo(m_startAt)) + 3000),
             qPrintable(child.standardError().right(4000)));
    QVERIFY(EngineTest::waitFor([&] { return listedMounts().contains(QStringLiteral("/morning")); }, kOnAirTimeoutMs));
    QVERIFY(EngineTest::waitFor(
        [&] { return studioStatus().value(QStringLiteral("state")).toString() == QLatin1String("online"); },
        kOnAirTimeoutMs));
    // The "Scheduled" text must be gone now. The test for >= 0 is needed because a failed capture,
    // -1, would otherwise pass as a picture with little blue.
    const int onAirPixels = screenshot(QStringLiteral("on-air"));
    QVERIFY2(onAirPixels >= 0 && onAirPixels - baseline < kScheduledPixelsMinimum,
             qPrintable(QString::number(onAirPixels)));
    // The 500 ms timer can tick twice within the due second, and the entry must still start the
    // station only once.
    QCOMPARE(logText().count(startLine), 1);

    const QString stopLine = QStringLiteral("Stopping streaming scheduled by scheduler Morning");
    QVERIFY2(EngineTest::waitFor([&] { return logText().contains(stopLine); },
                                 static_cast<int>(QDateTime::currentDateTime().msecsTo(stopAt)) + 3000),
             qPrintable(child.standardError().right(4000)));
    QVERIFY(EngineTest::waitFor([&] { return !listedMounts().contains(QStringLiteral("/morning")); },
                                kOnAirTimeoutMs));
    QCOMPARE(studioStatus().value(QStringLiteral("state")).toString(), QStringLiteral("offline"));
    QCOMPARE(logText().count(stopLine), 1);
    // The Daily start announces tomorrow's start on the offline panel again.
    int afterPixels = -1;
    // Polled because the panel may take a moment to change after the status already says
    // "offline".
    EngineTest::waitFor(
        [&] {
            afterPixels = screenshot(QStringLiteral("after-stop"));
            return afterPixels - baseline >= kScheduledPixelsMinimum;
        },
        RemoteTest::kToolTimeoutMs);
    QVERIFY2(afterPixels - baseline >= kScheduledPixelsMinimum, qPrintable(QString::number(afterPixels)));

    // The answer does not matter here; the end of the child and its exit code show whether the
    // command worked.
    RemoteTest::askOverUdp(m_commandPort, QStringLiteral("QUIT"));
    QVERIFY2(child.finish(kOnAirTimeoutMs), qPrintable(child.standardError().right(4000)));
    QCOMPARE(child.exitCode(), 0);
    // No dialog may have come up during the run. value(0) gives an empty object for an empty list,
    // where at(0) would be out of range.
    QVERIFY2(child.dialogs().isEmpty(),
             qPrintable(QJsonDocument(child.dialogs().value(0)).toJson(QJsonDocument::Compact)));
}

int main(int argc, char* argv[])
{
    // Comes first so that the child creates neither the test environment nor the application
    // object below.
    if (qEnvironmentVariableIsSet(StartupChild::kModeVariable)) {
        return StartupChild::run(argc, argv);
    }
    RavixTest::TestEnvironment environment;
    QApplication app(argc, argv);
    SchedulerBroadcastTest test;
    // QTEST_MAIN would do this by itself; a main() written by hand has to.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "SchedulerBroadcastTest.moc"
