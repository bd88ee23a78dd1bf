/*
 * Drives a StationEngine against a live JACK server and, in one test, an Icecast server, and
 * judges it by its state, its signals and the audio that comes out. A test stores its settings
 * first, then makes the engine from them, builds the graph and, where it needs sound, connects a
 * tone client. Results that arrive later are waited for with a time limit.
 * StationEngine::shuttingDown is static and outlives each engine, so a test has to leave it
 * cleared for the next one. The engine and the tone client are dropped after each test, while the
 * server name, the log capture and the temporary folder last for the whole run.
 */
#include <atomic>
#include <cmath>
#include <memory>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThread>
#include <QTemporaryDir>
#include <QtTest>

#include "EncoderTestTools.h"
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "StationWireHarness.h"
#include "StreamService.h"
#include "audio/devices/JackApi.h"
#include "audio/devices/PortAudioApi.h"
#include "audio/devices/Recorder.h"
#include "audio/graph/APSignalSinkNode.h"
#include "core/EncoderCodec.h"
#include "core/SettingsManager.h"
#include "encoders/Encoder.h"
#include "encoders/EncoderSetup.h"
#include "engine/StationEngine.h"
#include "streaming/Streamer.h"

namespace {

// An upper limit for one wait, not a delay: a wait ends as soon as its condition holds. The
// recording test allows three times as much.
constexpr int kWaitMs = 10000;
// Besides setting up the encoder, the rate serves as the one-second mark for decoded audio: 48000
// frames, or 96000 interleaved stereo samples.
constexpr int kRate = 48000;
constexpr int kChannelCount = 2;
// About three seconds of a 128 kbit/s MP3.
constexpr qint64 kRecordedBytes = 48000;

// The loudest sample of one signal sink's blocks, and how many came, read on the GUI thread.
struct SinkLevel {
    int blocks = 0;
    // A running maximum that never falls, so a single loud sample is enough to satisfy a wait on
    // the level.
    float peak = 0.0f;
    // The receiver of the connection. It runs the lambda on the thread that made this struct, so
    // the fields need no lock, and it ends the connection when the struct goes, before the
    // captured this could dangle. The engine outlives the struct in the test, so that matters.
    QObject context;

    void watch(APSignalSinkNode* sink)
    {
        QObject::connect(sink, &APSignalSinkNode::newAudioDataAvailableSignal, &context,
                         [this](QByteArray pcm, int channels, int frames) {
                             ++blocks;
                             const auto* samples = reinterpret_cast<const float*>(pcm.constData());
                             // Bounded by the announced size and by the bytes really there. With
                             // 512 frames of 2 channels, 1024 samples are expected, but an array
                             // of 2048 bytes holds only 512 floats, so 512 are read.
                             const int count = std::min(frames * channels, int(pcm.size() / sizeof(float)));
                             for (int index = 0; index < count; ++index) {
                                 peak = std::max(peak, std::abs(samples[index]));
                             }
                         });
    }
    // Decibels relative to a full scale of 1.0: a peak of 0.5 gives about -6, and 0.1 gives -20.
    // Zero has no logarithm, so silence, or no block at all, is reported as -1000.
    double peakDb() const { return peak > 0.0f ? 20.0 * std::log10(double(peak)) : -1000.0; }
};

} // namespace

// The station engine on its own, under a QCoreApplication: no window, no widget. It builds its
// graph on a JACK server of the fixture and carries jackd2's tone to its sinks.
class StationEngineTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the tests and cleanup() after each of them, by their names;
    // neither is a test itself.
    void initTestCase();
    void cleanup();

    void buildsGraphAndCarriesToneWithoutWindow();
    void failedBuildReportsReasonForTheCallersBox();
    void teardownWarnsWhileNodesStillExist();
    void recordsToneIntoAFileThatPlays();
    void takesMp3StationOnAirWithTitleAndStops();

private:
    // An engine with its devices and processing thread, from the settings of the last
    // writeSettings.
    void makeEngine();
    // The engine's graph from the stored audio settings, its inputs taking blocks.
    bool buildGraph();

    QString m_server;
    std::unique_ptr<RavixTest::LogCapture> m_log;
    std::unique_ptr<EngineTest::ToneClient> m_tone;
    // Made by makeEngine() and null between tests.
    std::unique_ptr<StationEngine> m_engine;
    // Holds both the recording and the captured stream, under different file names, and is removed
    // with its contents when the test object is destroyed.
    QTemporaryDir m_dir;
};

void StationEngineTest::initTestCase()
{
    // QApplication derives from QGuiApplication, so this one check rules out both kinds of GUI
    // application.
    QVERIFY2(!QCoreApplication::instance()->inherits("QGuiApplication"), "the engine must run without a GUI");
    m_server = EngineTest::duplexServer();
    if (m_server.isEmpty()) {
        // A skip in initTestCase() skips every test of the class, so none of them has to check for
        // the server again.
        QSKIP("No JACK servers: run through ctest, whose fixture starts them");
    }
    EngineTest::useServer(m_server);
    // Kept for the whole run, because the failed build test looks up its critical message here.
    m_log = std::make_unique<RavixTest::LogCapture>(RavixTest::LogCapture::Echo::WarningsAndWorse);
    QVERIFY(m_dir.isValid());
}

// Runs after a failed or skipped test too, so it must cope with whatever was made by then:
// resetting an empty engine pointer does nothing, and the tone client is checked because some
// tests never make one.
void StationEngineTest::cleanup()
{
    PortAudioApi::reset();
    JackApi::reset();
    m_engine.reset();
    if (m_tone) {
        QVERIFY(m_tone->stop());
        m_tone.reset();
    }
}

// Reads the settings as they are at this moment, so writeSettings must come before it. The devices
// are opened before the processing thread is started.
void StationEngineTest::makeEngine()
{
    SettingsManager* settings = SettingsManager::instance();
    m_engine = std::make_unique<StationEngine>();
    m_engine->openAudioDevices(settings->audioSettings, settings->getAudioDevicesCachePath());
    m_engine->startAudioProcessorThread(settings->audioSettings);
}

// On failure the reason goes to the log and the later steps are skipped; the caller's QVERIFY then
// ends the test.
bool StationEngineTest::buildGraph()
{
    StationEngine::GraphBuildFailure failure;
    if (!m_engine->buildGraph(SettingsManager::instance()->audioSettings, failure)) {
        qWarning().noquote() << "The graph was not built:" << failure.message;
        return false;
    }
    m_engine->activateInputSources();
    // Comes last because the engine's buildGraph leaves shuttingDown set, and this call clears it.
    // Until then the device callbacks stay muted.
    m_engine->finishGraphBuild();
    return true;
}

void StationEngineTest::buildsGraphAndCarriesToneWithoutWindow()
{
    EngineTest::writeSettings([](SettingsManager& settings) {
        EngineTest::selectJackDevices(settings, false);
        settings.audioSettings.signalDuration = 0.2;
    });
    makeEngine();
    m_engine->applySignalDetectionSettings();
    // Made before the graph exists, so that even the earliest detection is counted.
    QSignalSpy detected(m_engine.get(), &StationEngine::signalDetected);
    QVERIFY(buildGraph());
    QVERIFY(!StationEngine::shuttingDown);
    QVERIFY(m_engine->findNode(QStringLiteral("input1")));
    QVERIFY(!m_engine->findNode(QStringLiteral("monitor")));

    SinkLevel streaming;
    SinkLevel recording;
    streaming.watch(m_engine->node<APSignalSinkNode>(QStringLiteral("streaming signal sink")));
    recording.watch(m_engine->node<APSignalSinkNode>(QStringLiteral("recording signal sink")));
    m_tone = std::make_unique<EngineTest::ToneClient>(m_server);
    QVERIFY(m_tone->start());
    QVERIFY(m_tone->connectToPortAudio());
    // jack_simple_client's sine plays at about -6 dBFS; silence, or a chain that dropped the
    // input, stays far below.
    QVERIFY2(EngineTest::waitFor([&] { return streaming.peakDb() > -20.0; }, kWaitMs),
             qPrintable(QString::number(streaming.peakDb())));
    // Both sinks have been watched since before the tone started, so this wait may already be
    // satisfied by blocks that came during the previous one.
    QVERIFY2(EngineTest::waitFor([&] { return recording.peakDb() > -20.0; }, kWaitMs),
             qPrintable(QString::number(recording.peakDb())));
    // The engine detects the tone on its own blocks, with no meter to read them.
    QVERIFY(EngineTest::waitFor([&] { return !detected.isEmpty(); }, kWaitMs));

    // The shutdown the window's close runs, here with no window at all.
    m_engine->shutDownAudio();
    QVERIFY(m_engine->isAudioShutDown());
    QVERIFY(StationEngine::shuttingDown);
    QVERIFY(m_engine->nodeNames().isEmpty());
    QVERIFY(!m_engine->audioProcessor());
    // The shutdown leaves the static flag set and no build follows to clear it. Without this line
    // the next test would begin with the flag still set.
    StationEngine::shuttingDown = false;
}

void StationEngineTest::failedBuildReportsReasonForTheCallersBox()
{
    EngineTest::writeSettings([](SettingsManager& settings) { EngineTest::selectJackDevices(settings, false); });
    makeEngine();
    // A copy, so the invalid rate reaches only this build and the stored settings stay valid.
    SettingsManager::AudioSettings audio = SettingsManager::instance()->audioSettings;
    audio.sampleRate = 0;
    StationEngine::GraphBuildFailure failure;
    QVERIFY(!m_engine->buildGraph(audio, failure));
    QCOMPARE(failure.message, QStringLiteral("Sample rate 0 Hz is not supported"));
    QVERIFY(failure.isCritical);
    QCOMPARE(m_engine->getLastErrorCode(), 7);
    // The log carries the same text as the failure, behind the method's name, so what the user is
    // shown can be found in the log.
    QVERIFY(m_log->hasMessage(QtCriticalMsg, QStringLiteral("StationEngine::buildGraph: ") + failure.message));
    // The callbacks stay muted until the caller, done with its box, ends the build.
    QVERIFY(StationEngine::shuttingDown);
    m_engine->finishGraphBuild();
    QVERIFY(!StationEngine::shuttingDown);
    // A failed build must not leave nodes behind, even though it is finished with the same call as
    // a good one.
    QVERIFY(m_engine->nodeNames().isEmpty());
}

void StationEngineTest::teardownWarnsWhileNodesStillExist()
{
    EngineTest::writeSettings([](SettingsManager& settings) { EngineTest::selectJackDevices(settings, false); });
    makeEngine();
    StationEngine::GraphBuildFailure failure;
    // Calls the engine directly and leaves the input sources inactive, since this test needs the
    // nodes but no sound.
    QVERIFY2(m_engine->buildGraph(SettingsManager::instance()->audioSettings, failure), qPrintable(failure.message));
    m_engine->finishGraphBuild();

    // Whoever holds a node (the player, the effects window) lets go of it from this signal, so
    // the node must still be there, and the device callbacks already muted.
    bool wasMixerThere = false;
    bool wereCallbacksMuted = false;
    // Declared after the two flags, so it is destroyed before them and the lambda can never write
    // to flags that are gone; the engine itself lives on until cleanup().
    QObject context;
    connect(m_engine.get(), &StationEngine::graphAboutToBeTornDownSignal, &context, [&] {
        wasMixerThere = m_engine->findNode(QStringLiteral("mixer")) != nullptr;
        wereCallbacksMuted = StationEngine::shuttingDown;
    });
    // The signal is delivered directly on this thread, so the lambda has run inside this call and
    // both flags can be read right after it.
    m_engine->tearDownGraph();
    QVERIFY(wasMixerThere);
    QVERIFY(wereCallbacksMuted);
    QVERIFY(m_engine->nodeNames().isEmpty());
    // The engine's own shortcut to a node has to be cleared together with the graph, or it would
    // point to a node that no longer exists.
    QVERIFY(!m_engine->input1CallbackNode);
    m_engine->finishGraphBuild();
}

void StationEngineTest::recordsToneIntoAFileThatPlays()
{
    const QString folder = m_dir.path();
    EngineTest::writeSettings([&folder](SettingsManager& settings) {
        EngineTest::selectJackDevices(settings, false);
        settings.recordSettings.folder = folder;
        settings.recordSettings.fileName = QStringLiteral("take.mp3");
        settings.recordSettings.encoderName = QStringLiteral("MP3 recording");
    });
    makeEngine();
    QVERIFY(buildGraph());
    m_tone = std::make_unique<EngineTest::ToneClient>(m_server);
    QVERIFY(m_tone->start());
    QVERIFY(m_tone->connectToPortAudio());

    // The encoder as the window's factory makes it from a stored record, without the window.
    SettingsManager::EncoderSettings record;
    // Only the codec is set; the other fields keep the defaults of a new record.
    record.codec = static_cast<int>(EncoderCodec::MP3);
    auto* encoder = new Encoder(Encoder::Codec::MP3);
    QCOMPARE(EncoderSetup::apply(encoder, record, kRate, kChannelCount, FLACEncoder::EncoderType::File), 0);
    QVERIFY(encoder->init() == Encoder::ErrorCode::NoError);
    // The spies come before the start because the status change is emitted inside startRecording:
    // the count is already 1 below, with no event loop run in between.
    QSignalSpy statuses(m_engine.get(), &StationEngine::recordingStatusChangedSignal);
    QSignalSpy ended(m_engine.get(), &StationEngine::recordingEndedSignal);
    QSignalSpy failed(m_engine.get(), &StationEngine::recordingFailedSignal);
    QString reason;
    QVERIFY2(m_engine->startRecording(encoder, reason), qPrintable(reason));
    QCOMPARE(m_engine->recordingStatus(), 1);
    QCOMPARE(statuses.count(), 1);
    const QString path = m_engine->recorder()->getFileName();
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(folder).absoluteFilePath());

    // Waits for bytes instead of time: 128 kbit/s is 16000 bytes a second, so 48000 bytes are
    // about three seconds, well above the one second that the decoded file must reach.
    QVERIFY2(EngineTest::waitFor([&] { return m_engine->recorder()->getFileSize() >= kRecordedBytes; }, 3 * kWaitMs),
             qPrintable(QString::number(m_engine->recorder()->getFileSize())));
    m_engine->requestRecordingStop();
    // wait() counts only a signal that arrives while it runs, so this relies on the recording
    // ending later through the event loop and not inside requestRecordingStop().
    QVERIFY(ended.wait(kWaitMs));
    QCOMPARE(m_engine->recordingStatus(), 0);
    QVERIFY(!m_engine->recordingEncoder());
    QCOMPARE(failed.count(), 0);

    // Checked with ffmpeg's own tools: the file is an MP3 that decodes without errors and
    // carries the tone, not silence.
    QVERIFY2(EncoderTestTools::probeStream(path).contains(QStringLiteral("codec_name=mp3")),
             qPrintable(EncoderTestTools::probeStream(path).join(QLatin1Char(' '))));
    const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(path, kChannelCount);
    QCOMPARE(decoded.exitCode, 0);
    // ffmpeg can report damaged frames and still exit with 0, so its error output is checked as
    // well.
    QVERIFY2(decoded.errorOutput.isEmpty(), qPrintable(decoded.errorOutput));
    QVERIFY2(decoded.samples.size() / kChannelCount >= kRate, qPrintable(QString::number(decoded.samples.size())));
    // A sine with a peak of 0.5 has an RMS of about 0.35, so 0.05 leaves ample room for level
    // changes while silence, near 0, fails.
    QVERIFY2(EncoderTestTools::rms(decoded.samples) > 0.05,
             qPrintable(QString::number(EncoderTestTools::rms(decoded.samples))));
}

void StationEngineTest::takesMp3StationOnAirWithTitleAndStops()
{
    RavixTest::StreamService icecast;
    if (!icecast.readShared()) {
        // Skips this test alone; the others need only JACK.
        QSKIP("No icecast2: run through ctest, whose fixture starts it");
    }
    const int port = icecast.intValue(QStringLiteral("ICECAST_PORT"));
    const QString mount = QStringLiteral("/engine.mp3");
    const QString password = icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    EngineTest::writeSettings([&](SettingsManager& settings) {
        EngineTest::selectJackDevices(settings, false);
        settings.servers = {StationWire::Harness::icecastServer(QStringLiteral("Main"), port, mount, password)};
        settings.encoders = {
            StationWire::Harness::encoder(QStringLiteral("MP3"), static_cast<int>(EncoderCodec::MP3))};
        // The station refers to its server and its encoder by name, so these names must match the
        // two records above.
        SettingsManager::StationSettings station;
        station.name = QStringLiteral("Engine station");
        station.serverName = QStringLiteral("Main");
        station.encoderName = QStringLiteral("MP3");
        station.isEnabled = true;
        settings.stations = {station};
    });
    makeEngine();
    QVERIFY(buildGraph());
    m_tone = std::make_unique<EngineTest::ToneClient>(m_server);
    QVERIFY(m_tone->start());
    QVERIFY(m_tone->connectToPortAudio());

    // The station's record from the store, taken on air by the engine alone.
    m_engine->loadStations();
    // The calls below address the station by index 0, which relies on it being the only one
    // loaded.
    QCOMPARE(m_engine->stationCount(), 1);
    QSignalSpy boxes(m_engine.get(), &StationEngine::stationBoxSignal);
    qint64 sentByteCount = 0;
    QObject context;
    // Adds up the bytes of station 0 only; the context object ends the connection before the
    // captured counter goes out of scope.
    connect(m_engine.get(), &StationEngine::stationDataSentSignal, &context,
            [&](int index, qint64 byteCount) { sentByteCount += index == 0 ? byteCount : 0; });
    m_engine->goLive();
    QCOMPARE(boxes.count(), 0);
    // goLive() returns while the connection is still being made, so Connected has to be waited
    // for.
    QCOMPARE(m_engine->stationState(0), StationEngine::StationState::Connecting);
    QVERIFY(m_engine->stationEncoderThread(0));
    QCOMPARE(m_engine->stationEncoderThread(0)->objectName(), QStringLiteral("MP3"));
    QVERIFY2(EngineTest::waitFor([&] { return m_engine->stationState(0) == StationEngine::StationState::Connected; },
                                 kWaitMs),
             qPrintable(m_engine->stationStreamer(0)->getLastErrorMessage()));
    // Connected is the engine's view; this asks the server itself, which may list the source a
    // little later.
    QVERIFY(EngineTest::waitFor([&] { return !StationWire::icecastSource(port, mount).isEmpty(); }, kWaitMs));

    const QString title = QStringLiteral("Engine Title");
    m_engine->deliverSongToStation(0, title);
    QVERIFY2(EngineTest::waitFor(
                 [&] {
                     return StationWire::icecastSource(port, mount).value(QStringLiteral("title")).toString() == title;
                 },
                 kWaitMs),
             qPrintable(StationWire::icecastSource(port, mount).value(QStringLiteral("title")).toString()));

    // A listener's few seconds, decoded by ffmpeg: an MP3 stream that carries the tone.
    const QByteArray heard = StationWire::captureMount(port, mount, 4);
    // 24000 bytes are about 1.5 seconds at 128 kbit/s, enough for the one-second check on the
    // decoded audio.
    QVERIFY2(heard.size() > kRecordedBytes / 2, qPrintable(QString::number(heard.size())));
    const QString path = m_dir.filePath(QStringLiteral("heard.mp3"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(heard), qint64(heard.size()));
    // Closing flushes QFile's buffer, so the decoder, which opens the file by its path, finds all
    // the bytes.
    file.close();
    const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(path, kChannelCount);
    // The error output is not checked as it is for the recording: a listener joins in mid-stream,
    // where a cut first frame can make ffmpeg complain about a good stream.
    QCOMPARE(decoded.exitCode, 0);
    QVERIFY2(decoded.samples.size() / kChannelCount >= kRate, qPrintable(QString::number(decoded.samples.size())));
    QVERIFY2(EncoderTestTools::rms(decoded.samples) > 0.05,
             qPrintable(QString::number(EncoderTestTools::rms(decoded.samples))));
    QVERIFY(sentByteCount > 0);

    // The stop ends the source on the server; the release leaves nothing behind.
    QSignalSpy states(m_engine.get(), &StationEngine::stationStateChangedSignal);
    // The spy above was made only now, so the changes of going live are not in it and the stop
    // must account for exactly one, emitted before goOffline() returns.
    m_engine->goOffline();
    QCOMPARE(m_engine->stationState(0), StationEngine::StationState::Offline);
    QCOMPARE(states.count(), 1);
    QVERIFY(!m_engine->stationEncoderThread(0));
    // The engine is offline at once, but the server may take a moment to drop the source.
    QVERIFY(EngineTest::waitFor([&] { return StationWire::icecastSource(port, mount).isEmpty(); }, kWaitMs));
    m_engine->releaseStation(0);
    QVERIFY(!m_engine->stationEncoder(0));
    QVERIFY(!m_engine->stationStreamer(0));
}

// The .moc include that follows is needed because a class with Q_OBJECT is defined in a .cpp file,
// and it must come after that class.
RAVIX_TEST_GUILESS_MAIN(StationEngineTest)

#include "StationEngineTest.moc"
