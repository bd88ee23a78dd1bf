/*
 * Puts one real main window on air against a running icecast2 server and judges the streams from
 * the listener's side. The window, its dialog answerer and the JACK tone that feeds it are built
 * once in initTestCase and shared by the tests, so a test first writes its own servers, encoders
 * and stations into the settings and then calls applyStations. After every test, cleanup takes the
 * window offline and fails if a dialog is left that the test did not clear. Tools that read from
 * the server run through runWhileStreaming, while ffmpeg works on a finished capture file and is
 * simply waited for.
 */
#include <memory>

#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "RavixTest.h"
#include "StationTestSupport.h"
#include "StreamService.h"
#include "encoders/Encoder.h"
#include "streaming/Streamer.h"
#include "ui/dialogs/StreamerWindow.h"

using namespace StationTest;

namespace {

// Going on air waits for the encoder's first audio and icecast2's answer, both beside the
// whole suite on a busy machine; the wait ends as soon as the station is connected.
constexpr int kConnectTimeoutMs = 60000;
// Default limit for a tool to finish once it has started, and the limit for either ffmpeg pass
// over the capture.
constexpr int kToolTimeoutMs = 30000;
constexpr int kCaptureSeconds = 10;
// At 16 kB/s this window counts about 64 kB, so being one whole kilobyte off shifts the measured
// rate by only 0.25 kB/s.
constexpr int kRateWindowMs = 4000;
// 128 kbit/s is 16 kilobytes of 1000 bytes per second.
constexpr double kExpectedKBytesPerSecond = 16.0;

// Keeps exit code -1 and empty texts when the tool did not start or ran out of time, so a
// comparison with a real exit code fails in those cases.
struct ToolRun {
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
};

// Runs a tool while the event loop keeps going, so the window goes on streaming to the server
// the tool reads from.
ToolRun runWhileStreaming(const QString& program, const QStringList& arguments, int timeoutMs = kToolTimeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    ToolRun run;
    // Only the start blocks; the run itself is waited for by watching the process state. On a
    // failed start or a timeout the process is killed and reaped before it goes out of scope, and
    // whatever it had printed is dropped.
    if (!process.waitForStarted() || !EngineTest::waitFor([&process] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    run.standardError = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The mounts icecast2 lists in its status page; one source comes as an object, several as
// an array.
QStringList listedMounts(int port)
{
    const ToolRun run = runWhileStreaming(
        QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("http://127.0.0.1:%1/status-json.xsl").arg(port)});
    const QJsonValue sources = QJsonDocument::fromJson(run.standardOutput.toUtf8()).object().value(QStringLiteral("icestats")).toObject().value(QStringLiteral("source"));
    // When the status has no "source" at all, the array still holds one empty value and the result
    // is a single empty string, not an empty list. Look for a mount with contains(); do not count
    // the entries.
    QJsonArray list = sources.isArray() ? sources.toArray() : QJsonArray{sources};
    QStringList mounts;
    for (const QJsonValue& source : list) {
        const QString url = source.toObject().value(QStringLiteral("listenurl")).toString();
        // The cut starts at the last slash and keeps it, so a URL ending in ":8000/stations-live"
        // gives "/stations-live", the same form the tests use for their mounts.
        mounts.append(url.mid(url.lastIndexOf(QLatin1Char('/'))));
    }
    return mounts;
}

} // namespace

// Stations on air end to end: a window whose input 1 is the JACK duplex server with
// jack_simple_client's tone on its capture ports, MP3 and every other streaming codec sent to
// the shared icecast2 of the test fixture, checked as a listener hears them with ffprobe, curl
// and ffmpeg.
class MainWindowOnAirTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // Qt Test runs these in the order declared, all on the same window, so a test that damages the
    // engine has to restore it before it returns.
    void mp3StationGoesOnAirAndOffline();
    void everyStreamingCodecGoesOnAir();
    void chainWithoutItsBusesRefusesGoingLive();
    void rebuildKeepsTheStationOnAir();

private:
    void applyStations(const QList<SettingsManager::StationSettings>& stations);
    // The mount brings its own leading slash; none is added between port and mount.
    QString url(const QString& mount) const;

    QTemporaryDir m_capture;
    RavixTest::StreamService m_icecast;
    int m_port = 0;
    QString m_password;
    QString m_server;
    // Created before the window and declared ahead of it. Members are destroyed in reverse order,
    // so the answerer exists for the window's whole life.
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<EngineTest::ToneClient> m_tone;
};

void MainWindowOnAirTest::initTestCase()
{
    m_server = EngineTest::duplexServer();
    if (m_server.isEmpty()) {
        QSKIP("No JACK servers: run through ctest, whose fixture starts them");
    }
    QVERIFY(m_capture.isValid());
    QVERIFY2(m_icecast.readShared(), qPrintable(m_icecast.errorText()));
    m_port = m_icecast.intValue(QStringLiteral("ICECAST_PORT"));
    m_password = m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));

    // The server and the stored settings must be in place before the window is created, because
    // its engine is built with them. The check for the "input1" node below confirms that the input
    // device was taken up.
    EngineTest::useServer(m_server);
    EngineTest::writeSettings([](SettingsManager& store) {
        store.audioSettings.input1.deviceName = EngineTest::jackDeviceName();
        store.audioSettings.monitor.deviceName.clear();
    });
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_window = EngineTest::createMainWindow();
    QVERIFY(m_window);
    QVERIFY(m_window->engine()->findNode(QStringLiteral("input1")) != nullptr);

    // The tone joins PortAudio's capture ports of the stream the build started.
    m_tone = std::make_unique<EngineTest::ToneClient>(m_server);
    QVERIFY(m_tone->start());
    QVERIFY2(m_tone->connectToPortAudio(), qPrintable(EngineTest::jackPorts(m_server).join(QLatin1Char(' '))));
}

void MainWindowOnAirTest::cleanupTestCase()
{
    m_window.reset();
    // The client is null when initTestCase skipped or failed before creating it; cleanupTestCase
    // runs even then.
    if (m_tone) {
        m_tone->stop();
    }
}

void MainWindowOnAirTest::init()
{
    // Drops dialogs recorded while the window was built or by an earlier test, so the counts in a
    // test are its own.
    m_answerer->clear();
}

void MainWindowOnAirTest::cleanup()
{
    // The slot is invoked by name and, being on the same thread, has finished when the call
    // returns. This also runs after a failed test, so a station left on air does not carry over
    // into the next one.
    QMetaObject::invokeMethod(m_window.get(), "on_goOfflineButton_clicked");
    QVERIFY2(m_answerer->dialogs().isEmpty(), qPrintable(m_answerer->dialogs().value(0).text));
}

// Servers and encoders must already be in the settings, as a station refers to them by name.
// Panels should be looked up only after this call.
void MainWindowOnAirTest::applyStations(const QList<SettingsManager::StationSettings>& stations)
{
    settings()->stations = stations;
    emit m_window->streamerWindow()->streamerSettingsChangedSignal();
    // Destroys objects waiting on deleteLater now, as ordinary event processing at this level
    // would leave them alive. Several tests name their station "Studio", and a panel still waiting
    // for deletion could otherwise be found under that name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString MainWindowOnAirTest::url(const QString& mount) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(mount);
}

void MainWindowOnAirTest::mp3StationGoesOnAirAndOffline()
{
    // Not "/live": the source client tests use that mount of the shared icecast2.
    const QString mount = QStringLiteral("/stations-live");
    settings()->servers = {icecastServer(QStringLiteral("Main"), m_port, m_password, mount)};
    auto mp3 = encoder(QStringLiteral("MP3 128"), EncoderCodec::MP3);
    mp3.mp3.bitRate = 128;
    settings()->encoders = {mp3};
    applyStations({station(QStringLiteral("Studio"), QStringLiteral("Main"), QStringLiteral("MP3 128"))});
    StreamerWidget* studio = panel(*m_window, QStringLiteral("Studio"));
    QVERIFY(studio);

    QCOMPARE(m_window->setupStreamerWidget(studio), 0);
    auto* goLiveButton = m_window->findChild<QPushButton*>(QStringLiteral("goLiveButton"));
    // click() does nothing on a disabled button, so the test waits until the button can be used.
    QVERIFY(EngineTest::waitFor([goLiveButton] { return goLiveButton->isEnabled(); }));
    goLiveButton->click();
    // Read before the event loop runs again: the click itself has to move the panel to Connecting.
    QCOMPARE(studio->status(), StreamerWidget::Connecting);
    QVERIFY(EngineTest::waitFor([studio] { return studio->isConnected(); }, kConnectTimeoutMs));
    auto* infoLabel = studio->findChild<QLabel*>(QStringLiteral("infoLabel"));
    QVERIFY(EngineTest::waitFor([infoLabel] { return infoLabel->text() == QStringLiteral("On Air"); }));
    QCOMPARE(encoderThreadOf(*m_window, studio)->objectName(), QStringLiteral("MP3 128"));

    const ToolRun probe = runWhileStreaming(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                    QStringLiteral("stream=codec_name,sample_rate,channels"), QStringLiteral("-of"),
                                    QStringLiteral("default=noprint_wrappers=1"), url(mount)});
    QCOMPARE(probe.exitCode, 0);
    // The whole list is compared, so an extra stream or an additional line fails as well as a
    // wrong value.
    QCOMPARE(probe.standardOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("codec_name=mp3"), QStringLiteral("sample_rate=48000"),
                          QStringLiteral("channels=2")}));

    // The data rate while the station runs: 128 kbit/s.
    // Over the time that really passed: a loaded machine returns from a wait late.
    const int kBytesBefore = studio->sentKBytes();
    QElapsedTimer rateClock;
    rateClock.start();
    QTest::qWait(kRateWindowMs);
    // Kilobytes times 1000 over milliseconds gives kB/s: 64 kB in 4000 ms is 16. If the wait takes
    // 5000 ms and 80 kB go out, the result is still 16, while dividing by the planned 4000 ms
    // would give 20 and miss the allowed range of 13 to 19.
    const double rate = (studio->sentKBytes() - kBytesBefore) * 1000.0 / double(rateClock.elapsed());
    QVERIFY2(qAbs(rate - kExpectedKBytesPerSecond) < 3.0, qPrintable(QString::number(rate)));

    const QString capture = m_capture.filePath(QStringLiteral("live.mp3"));
    // The outer limit is (10 + 10) * 1000 = 20000 ms, ten seconds beyond curl's own, so curl ends
    // itself and is not killed, which would lose the exit code checked below.
    const ToolRun listener = runWhileStreaming(
        QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("--max-time"), QString::number(kCaptureSeconds), QStringLiteral("-o"),
         capture, url(mount)},
        (kCaptureSeconds + 10) * 1000);
    // curl ends by its time limit, with the capture written.
    QCOMPARE(listener.exitCode, 28);
    // Decodes the whole capture and throws the audio away. With the log level at "error", anything
    // on standard error is a decoding complaint.
    QProcess decode;
    decode.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), capture,
                                            QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    QVERIFY(decode.waitForFinished(kToolTimeoutMs));
    QCOMPARE(decode.exitCode(), 0);
    // A listener joins at any frame: the first one may point back into LAME's bit reservoir,
    // which this capture never had, and the decoder says so once. Nothing else may appear.
    QStringList decodeErrors = QString::fromUtf8(decode.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Only the very first line is forgiven; the same message further down still fails the test.
    if (!decodeErrors.isEmpty() && decodeErrors.first().contains(QStringLiteral("invalid new backstep"))) {
        decodeErrors.removeFirst();
    }
    QCOMPARE(decodeErrors, QStringList());
    QProcess level;
    // A valid MP3 could still be silent, so the level is measured too. volumedetect reports on
    // standard error at info level, which is why this run does not lower the log level.
    level.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
                                           QStringLiteral("-i"), capture, QStringLiteral("-af"),
                                           QStringLiteral("volumedetect"), QStringLiteral("-f"), QStringLiteral("null"),
                                           QStringLiteral("-")});
    QVERIFY(level.waitForFinished(kToolTimeoutMs));
    const QString levelText = QString::fromUtf8(level.readAllStandardError());
    const QRegularExpressionMatch mean = QRegularExpression(QStringLiteral("mean_volume: (-?[0-9.]+) dB")).match(levelText);
    QVERIFY2(mean.hasMatch(), qPrintable(levelText));
    // A line with "mean_volume: -18.3 dB" yields -18.3 and passes; silence lies far below -30.
    QVERIFY2(mean.captured(1).toDouble() > -30.0, qPrintable(mean.captured(0)));

    // The QPointer turns null when the thread object is deleted. Checking it right after the slot
    // returns proves that the thread is gone by then, not merely asked to stop.
    const QPointer<QThread> encoderThread = encoderThreadOf(*m_window, studio);
    QMetaObject::invokeMethod(m_window.get(), "on_goOfflineButton_clicked");
    QCOMPARE(studio->status(), StreamerWidget::Offline);
    QVERIFY(encoderThread.isNull());
    QVERIFY(encoderThreadOf(*m_window, studio) == nullptr);
    // The server may take a while to drop the mount, so its status page is fetched again until the
    // mount is missing.
    QVERIFY(EngineTest::waitFor([this, mount] { return !listedMounts(m_port).contains(mount); }, kConnectTimeoutMs));
}

void MainWindowOnAirTest::everyStreamingCodecGoesOnAir()
{
    // One name serves the server, the encoder, the station and the panel lookup; codecName is both
    // the end of the mount and the name ffprobe must report.
    struct Row {
        QString name;
        EncoderCodec codec;
        QString codecName;
    };
    QList<Row> rows = {{QStringLiteral("Opus"), EncoderCodec::Opus, QStringLiteral("opus")},
                       {QStringLiteral("Vorbis"), EncoderCodec::Vorbis, QStringLiteral("vorbis")},
                       {QStringLiteral("FLAC"), EncoderCodec::FLAC, QStringLiteral("flac")}};
    // An unset variable reads as empty, which is not "none", so AAC is tested unless it is ruled
    // out explicitly.
    if (qgetenv("RAVIX_AAC_LIBRARY") != "none") {
        rows.append({QStringLiteral("AAC"), EncoderCodec::AAC, QStringLiteral("aac")});
    }
    settings()->servers.clear();
    settings()->encoders.clear();
    QList<SettingsManager::StationSettings> stations;
    // The Opus row, for example, becomes server, encoder and station "Opus" on the mount
    // "/codec-opus".
    for (const Row& row : rows) {
        const QString mount = QStringLiteral("/codec-%1").arg(row.codecName);
        settings()->servers.append(icecastServer(row.name, m_port, m_password, mount));
        settings()->encoders.append(encoder(row.name, row.codec));
        stations.append(station(row.name, row.name, row.name));
    }
    applyStations(stations);
    auto* goLiveButton = m_window->findChild<QPushButton*>(QStringLiteral("goLiveButton"));
    QVERIFY(EngineTest::waitFor([goLiveButton] { return goLiveButton->isEnabled(); }));
    // One click has to bring up every station in the list, so the codecs stream side by side.
    goLiveButton->click();
    for (const Row& row : rows) {
        StreamerWidget* stationPanel = panel(*m_window, row.name);
        // The stations connect in parallel, but each wait has its own full time limit, counted
        // from when the previous station was found connected.
        QVERIFY2(EngineTest::waitFor([stationPanel] { return stationPanel->isConnected(); }, kConnectTimeoutMs),
                 qPrintable(row.name));
    }
    for (const Row& row : rows) {
        const ToolRun probe = runWhileStreaming(
            QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
             QStringLiteral("stream=codec_name"), QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"),
             url(QStringLiteral("/codec-%1").arg(row.codecName))});
        QVERIFY2(probe.standardOutput.contains(QStringLiteral("codec_name=") + row.codecName),
                 qPrintable(row.name + QStringLiteral(": ") + probe.standardOutput + probe.standardError));
    }
}

void MainWindowOnAirTest::chainWithoutItsBusesRefusesGoingLive()
{
    settings()->servers = {icecastServer(QStringLiteral("Main"), m_port, m_password, QStringLiteral("/no-chain"))};
    settings()->encoders = {encoder(QStringLiteral("MP3"), EncoderCodec::MP3)};
    applyStations({station(QStringLiteral("Studio"), QStringLiteral("Main"), QStringLiteral("MP3"))});
    // The station is fully configured before the graph is removed, leaving the missing chain as
    // the reason for the refusal.
    m_window->engine()->tearDownGraph();
    QVERIFY(m_window->engine()->findNode(QStringLiteral("mixer")) == nullptr);

    // Invoking the slot directly bypasses the button, so its enabled state plays no part. The
    // dialog must be recorded by the time the slot returns.
    QMetaObject::invokeMethod(m_window.get(), "on_goLiveButton_clicked");
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("Error"));
    QCOMPARE(m_answerer->dialogs().first().text,
             QStringLiteral("The audio processing chain is not ready. Please open the Audio Settings and apply a "
                            "valid audio configuration."));
    QCOMPARE(m_window->getLastErrorCode(), 2);
    QVERIFY(panel(*m_window, QStringLiteral("Studio"))->isOffline());
    m_answerer->clear();

    // A panel's Connect is refused the same way.
    emit panel(*m_window, QStringLiteral("Studio"))->connectClicked();
    QCOMPARE(m_answerer->dialogs().size(), 1);
    // cleanup fails on any dialog still recorded, so the expected one has to be cleared here.
    m_answerer->clear();

    // The graph comes back for the tests after this one.
    bool isBuilt = false;
    // The callback has to run before this call returns: it writes to a local variable that is
    // checked on the next line, with no event loop in between.
    m_window->setupAudioProcessingChainSlot(settings()->audioSettings, [&isBuilt](bool success) { isBuilt = success; });
    QVERIFY(isBuilt);
    // JACK connections end with the ports they join, so the tone has to be connected again to the
    // rebuilt stream.
    QVERIFY2(m_tone->connectToPortAudio(), qPrintable(EngineTest::jackPorts(m_server).join(QLatin1Char(' '))));
}

// After a rebuild a live station showed "Connected" and sent nothing.
void MainWindowOnAirTest::rebuildKeepsTheStationOnAir()
{
    // Not the mount of the MP3 test, so the listener below cannot pick up anything left from that
    // station.
    const QString mount = QStringLiteral("/stations-rebuild");
    settings()->servers = {icecastServer(QStringLiteral("Main"), m_port, m_password, mount)};
    settings()->encoders = {encoder(QStringLiteral("MP3"), EncoderCodec::MP3)};
    applyStations({station(QStringLiteral("Studio"), QStringLiteral("Main"), QStringLiteral("MP3"))});
    StreamerWidget* studio = panel(*m_window, QStringLiteral("Studio"));
    QMetaObject::invokeMethod(m_window.get(), "on_goLiveButton_clicked");
    QVERIFY(EngineTest::waitFor([studio] { return studio->isConnected(); }, kConnectTimeoutMs));

    // As the settings dialog's change signal reaches it.
    bool isBuilt = false;
    m_window->setupAudioProcessingChainSlot(settings()->audioSettings, [&isBuilt](bool success) { isBuilt = success; });
    QVERIFY(isBuilt);
    QVERIFY2(m_tone->connectToPortAudio(), qPrintable(EngineTest::jackPorts(m_server).join(QLatin1Char(' '))));
    // Checked without waiting: the connection has to survive the rebuild, and one that was dropped
    // and is still being remade fails.
    QVERIFY(studio->isConnected());

    // A listener that joins after the rebuild gets the stream at its rate.
    const int kBytesBefore = studio->sentKBytes();
    const QString capture = m_capture.filePath(QStringLiteral("rebuilt.mp3"));
    const ToolRun listener = runWhileStreaming(
        QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("4"), QStringLiteral("-o"), capture, url(mount)},
        20000);
    QCOMPARE(listener.exitCode, 28);
    const double sentKBytes = studio->sentKBytes() - kBytesBefore;
    // Four seconds at 16 kB/s make about 64 kB; more than 32 kB is required, which leaves room for
    // a slow machine but not for a stalled encoder.
    QVERIFY2(sentKBytes > 2.0 * kExpectedKBytesPerSecond, qPrintable(QString::number(sentKBytes)));
    // The counter above shows only what the panel sent. The file shows what reached the listener,
    // and 16000 bytes are one second at 128 kbit/s.
    QVERIFY2(QFileInfo(capture).size() > 16000, qPrintable(QString::number(QFileInfo(capture).size())));
    QVERIFY(studio->isConnected());
}

RAVIX_TEST_MAIN(MainWindowOnAirTest)
#include "MainWindowOnAirTest.moc"
