/*
 * Builds whole audio chains in a main window and judges them from outside, by log lines, dialogs,
 * meters, block counts and recordings. A test writes its settings and makes the window, whose
 * constructor runs the first build; many then rebuild to capture that build's messages. Sound runs
 * from the tone client into PortAudio's capture ports, through the graph and out of the playback
 * ports into a recorder. Server, log capture and dialog collector last for the whole run, while
 * window and tone belong to one test and end in cleanup.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "audio/devices/AudioDevice.h"
#include "audio/devices/JackApi.h"
#include "audio/devices/PortAudioApi.h"
#include "audio/devices/PortAudioWrapper.h"
#include "audio/effects/APGainNode.h"
#include "audio/graph/APBaseNode.h"
#include "audio/graph/APBufferSinkNode.h"
#include "audio/graph/APChannelSelectorNode.h"
#include "audio/graph/APBufferSourceNode.h"
#include "audio/graph/APMixerNode.h"
#include "audio/graph/APMuxNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "audio/graph/AudioProcessor.h"
#include "core/SettingsManager.h"
#include "engine/StationEngine.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/VUMeterWidget.h"

namespace {

// The upper limit of a wait, not a delay: waitFor returns as soon as its condition holds.
constexpr int kWaitMs = 10000;

// The settings of a window whose input 1 and monitor are the JACK device.
void inputAndMonitorOnJack(SettingsManager& settings, int sampleRate = 48000)
{
    EngineTest::selectJackDevices(settings);
    // Comes after selectJackDevices, which sets 48000 Hz itself and would undo another rate.
    settings.audioSettings.sampleRate = sampleRate;
}

// Blocks of one signal sink, counted on the GUI thread, with the loudest sample seen. Blocks
// still queued when it goes are dropped with its context object.
struct BlockCounter {
    std::atomic<int> blocks{0};
    std::atomic<int> wrongShape{0};
    float peak = 0.0f;
    QObject context;

    // The context object as receiver makes Qt queue a block emitted on another thread to the
    // thread the counter was made on. The count therefore grows only while the test processes
    // events, as waitFor does.
    void watch(APSignalSinkNode* sink, int frameCount, int channelCount)
    {
        QObject::connect(
            sink, &APSignalSinkNode::newAudioDataAvailableSignal, &context,
            [this, frameCount, channelCount](QByteArray pcm, int channels, int frames) {
                ++blocks;
                // A block of 2400 frames and 2 channels must hold 2400 * 2 * 4 = 19200 bytes. One
                // of another shape still counts in blocks, but its samples are not read, so the
                // loop below stays within the data.
                if (frames != frameCount || channels != channelCount
                    || pcm.size() != frames * channels * int(sizeof(float))) {
                    ++wrongShape;
                    return;
                }
                const auto* samples = reinterpret_cast<const float*>(pcm.constData());
                for (int index = 0; index < frames * channels; ++index) {
                    peak = std::max(peak, std::abs(samples[index]));
                }
            });
    }
    // Silence has no finite level in dB, so it gets a value far below every threshold used here. A
    // peak of 0.1 gives -20 dB.
    double peakDb() const { return peak > 0.0f ? 20.0 * std::log10(double(peak)) : -1000.0; }
};

// Stands in for jack_port_register, which answers null when a port can't be registered. Put into
// JackApi's table, it makes a stream fail to start while the server itself runs on.
jack_port_t* registerRefused(jack_client_t*, const char*, const char*, unsigned long, unsigned long)
{
    return nullptr;
}

} // namespace

// The audio chain built on the JACK servers of the fixture, fed by jackd2's own clients and
// heard back with jack_rec.
class MainWindowAudioChainTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void chainOnJackDeviceCarriesToneToMetersAndMonitor();
    void otherRateIsResampledBothWays();
    void noDevicesBuildsPlaybackOnlyChain();
    void channelChangeReachesSelectorWithoutRebuild();
    void channelIndexesBeyondTheDeviceDoNotStopTheBuild();
    void streamThatCannotStartFailsTheBuild();
    void unusableRateOrBlockLengthFailsTheBuild_data();
    void unusableRateOrBlockLengthFailsTheBuild();
    void unknownConfiguredDeviceIsReportedAndLeftOut();
    void restartReopensDuplexStream();
    void restartWithMonitorOnlyDoesNothing();
    void storedGainsReachTheGraphWithinTheControlsRange();

private:
    // A window on the duplex server with the settings of edit; its first build has run.
    void makeWindow(const std::function<void(SettingsManager&)>& edit);
    // Joins the tone to PortAudio's current capture ports (all, or the one of 1-based index).
    void joinTone(int onlyPort = 0);
    bool rebuild(const SettingsManager::AudioSettings& audioSettings);

    QString m_server;
    // Installed once in initTestCase and emptied before each test and before the steps whose
    // messages a test examines.
    std::unique_ptr<RavixTest::LogCapture> m_log;
    // Keeps the title and text of the dialogs the window opens, so a test can compare them or
    // check that there were none.
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    // Null until a test first calls joinTone, then kept for that test's later joins.
    std::unique_ptr<EngineTest::ToneClient> m_tone;
    std::unique_ptr<MainWindow> m_window;
    QTemporaryDir m_dir;
};

// Skipping here skips all test functions, so none of them runs without the objects made below. The
// server is chosen before the first window exists, because PortAudio takes it when it is
// initialised.
void MainWindowAudioChainTest::initTestCase()
{
    m_server = EngineTest::duplexServer();
    if (m_server.isEmpty()) {
        QSKIP("No JACK servers: run through ctest, whose fixture starts them");
    }
    EngineTest::useServer(m_server);
    m_log = std::make_unique<RavixTest::LogCapture>(RavixTest::LogCapture::Echo::WarningsAndWorse);
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    QVERIFY(m_dir.isValid());
}

void MainWindowAudioChainTest::init()
{
    m_log->clear();
    m_answerer->clear();
}

// Runs after a failed test too. The API tables are reset first, so a window whose test replaced a
// function is torn down through the restored ones and the next test starts with them.
void MainWindowAudioChainTest::cleanup()
{
    PortAudioApi::reset();
    JackApi::reset();
    m_window.reset();
    if (m_tone) {
        QVERIFY(m_tone->stop());
        m_tone.reset();
    }
}

// The window reads the file while it is constructed, so edits must be written first; an empty edit
// gives the default settings.
void MainWindowAudioChainTest::makeWindow(const std::function<void(SettingsManager&)>& edit)
{
    EngineTest::writeSettings(edit);
    m_window = EngineTest::createMainWindow();
}

// The client process is started once per test and only its connections are made anew. A QVERIFY
// that fails in here marks the test as failed but returns from this helper alone, so the caller's
// next lines still run.
void MainWindowAudioChainTest::joinTone(int onlyPort)
{
    if (!m_tone) {
        m_tone = std::make_unique<EngineTest::ToneClient>(m_server);
        QVERIFY(m_tone->start());
    }
    QVERIFY(m_tone->connectToPortAudio(onlyPort));
}

// True only if the callback ran exactly once and reported success, so a build that reports twice
// or not at all fails as well. The callback refers to locals and has to run before
// setupAudioProcessingChainSlot returns.
bool MainWindowAudioChainTest::rebuild(const SettingsManager::AudioSettings& audioSettings)
{
    bool result = false;
    int calls = 0;
    m_window->setupAudioProcessingChainSlot(audioSettings, [&](bool success) {
        result = success;
        ++calls;
    });
    return calls == 1 && result;
}

// Follows the tone through the entire chain at the server's own rate: the pace and shape of the
// streaming blocks, then the meters, then the monitor's output as recorded from the JACK server.
void MainWindowAudioChainTest::chainOnJackDeviceCarriesToneToMetersAndMonitor()
{
    makeWindow([](SettingsManager& settings) {
        inputAndMonitorOnJack(settings);
        // With the streaming bus off and input 1 on in the monitor, the tone recorded below tells
        // of input 1's own way to the monitor.
        settings.mixerSettings.streamingMonitorEnabled = false;
        settings.mixerSettings.input1MonitorEnabled = true;
    });
    m_log->clear();
    // The constructor's build wrote its messages to the window's log file only, so the chain is
    // built a second time to see them here.
    QVERIFY(rebuild(SettingsManager::instance()->audioSettings));
    QVERIFY(m_log->hasMessage(QtInfoMsg, QStringLiteral("Input1 and monitor share device %1 - opening a single "
                                                         "duplex stream")
                                             .arg(EngineTest::jackDeviceName())));

    // Must follow the rebuild, whose new stream has new capture ports.
    joinTone();
    // The pace is taken over five seconds after the first blocks: right after the build the
    // graph may work off a backlog in a burst, and a loaded machine may stall it once for up
    // to a second; a chain at a wrong rate is off by half or double throughout.
    BlockCounter streaming;
    // 48000 Hz times 0.05 s gives 2400 frames a block.
    streaming.watch(m_window->engine()->node<APSignalSinkNode>(QStringLiteral("streaming signal sink")), 2400, 2);
    QVERIFY(EngineTest::waitFor([&] { return streaming.blocks >= 5; }, kWaitMs));
    QElapsedTimer clock;
    clock.start();
    const int firstBlocks = streaming.blocks;
    // At 20 blocks a second, 100 blocks take five seconds; the limit of 20 seconds leaves a slow
    // chain time to finish, so that it fails on the measured pace below.
    QVERIFY(EngineTest::waitFor([&] { return streaming.blocks >= firstBlocks + 100; }, 2 * kWaitMs));
    const double blocksPerSecond = (streaming.blocks - firstBlocks) * 1000.0 / double(clock.elapsed());
    // The right pace is 1000 / 50 = 20 blocks a second. A stall of one second still gives 100 / 6,
    // about 16.7, while half the rate gives 10 and double gives 40, both outside the limits.
    QVERIFY2(blocksPerSecond > 14.0 && blocksPerSecond < 26.0, qPrintable(QString::number(blocksPerSecond)));
    QCOMPARE(streaming.wrongShape.load(), 0);

    auto* mainMeter = m_window->findChild<VUMeterWidget*>(QStringLiteral("mainVUMeter"));
    QVERIFY(mainMeter);
    VUMeterWidget* input1Meter = m_window->mixerWindow()->input1VUMeter();
    // Input 1's meter is awaited before the main one, so the failing line tells whether the tone
    // was lost before input 1's meter or on the way from there to the main meter.
    QVERIFY(EngineTest::waitFor([&] { return input1Meter->levelPeakLeft() > -30.0; }, kWaitMs));
    QVERIFY(EngineTest::waitFor([&] { return mainMeter->levelPeakLeft() > -30.0; }, kWaitMs));

    // The monitor plays input 1: record PortAudio's playback ports for a while, and watch the
    // log for shortages after the first second.
    QVERIFY(EngineTest::waitForPortAudioPlaybackPorts(m_server, 2));
    // Limits the counts below to messages that came while the recording was made.
    m_log->clear();
    const QString recording = m_dir.filePath(QStringLiteral("monitor.wav"));
    EngineTest::Recorder recorder(m_server, recording);
    QVERIFY(recorder.startOnPortAudioOutput(10));
    QVERIFY(recorder.waitForFinished(20000));
    // A shortage counts against the chain unless the JACK server itself reported an xrun to the
    // monitor's callback: on a loaded machine the non-real-time server stalls now and then,
    // while a chain that feeds the monitor too little falls short at every block. A few more
    // are a stall of the processing thread itself, which such a machine gives too.
    const QStringList messages = m_log->messages();
    const auto missed = std::count_if(messages.cbegin(), messages.cend(),
                                      [](const QString& line) { return line.contains(QLatin1String("frames Missed")); });
    const auto xruns = std::count_if(messages.cbegin(), messages.cend(), [](const QString& line) {
        return line.contains(QLatin1String("monitorCallback status flag"));
    });
    // If each 50 ms block fell short, ten seconds would give about 200 lines, far beyond the 10
    // allowed on top of the reported xruns.
    QVERIFY2(missed <= xruns + 10, qPrintable(messages.join('\n')));
    const double level = EngineTest::wavRmsDb(recording, 1);
    // The lower limit rejects silence. The upper one also rejects the +1000 that wavRmsDb returns
    // when sox fails.
    QVERIFY2(level > -30.0 && level < 0.0, qPrintable(QString::number(level)));
}

// The graph runs at 44100 Hz while the server stays at 48000 Hz, so the input has to be converted
// down and the monitor up. The two log lines prove the directions, the meter and the recording
// that sound passes through both converters.
void MainWindowAudioChainTest::otherRateIsResampledBothWays()
{
    makeWindow([](SettingsManager& settings) {
        inputAndMonitorOnJack(settings, 44100);
        settings.mixerSettings.streamingMonitorEnabled = false;
        settings.mixerSettings.input1MonitorEnabled = true;
    });
    m_log->clear();
    QVERIFY(rebuild(SettingsManager::instance()->audioSettings));
    QVERIFY(m_log->hasMessage(QtInfoMsg, QStringLiteral("Resampling input1 from 48000 to 44100")));
    QVERIFY(m_log->hasMessage(QtInfoMsg, QStringLiteral("Resampling monitor from 44100 to 48000")));
    joinTone();
    VUMeterWidget* input1Meter = m_window->mixerWindow()->input1VUMeter();
    QVERIFY(EngineTest::waitFor([&] { return input1Meter->levelPeakLeft() > -30.0; }, kWaitMs));

    QVERIFY(EngineTest::waitForPortAudioPlaybackPorts(m_server, 2));
    const QString recording = m_dir.filePath(QStringLiteral("resampled.wav"));
    EngineTest::Recorder recorder(m_server, recording);
    // Two seconds are enough, since only the level is measured here and not the pace.
    QVERIFY(recorder.startOnPortAudioOutput(2));
    QVERIFY(recorder.waitForFinished(15000));
    const double level = EngineTest::wavRmsDb(recording, 1);
    QVERIFY2(level > -30.0 && level < 0.0, qPrintable(QString::number(level)));
}

// The default settings name no device, so the graph must hold the player, link and bus nodes but
// none that belongs to an input or the monitor, and no device may have an open stream.
void MainWindowAudioChainTest::noDevicesBuildsPlaybackOnlyChain()
{
    makeWindow({});
    m_log->clear();
    QVERIFY(rebuild(SettingsManager::instance()->audioSettings));
    QVERIFY2(m_log->hasMessage(QtDebugMsg, QStringLiteral("No input device selected; building playback-only audio "
                                                          "processing chain")),
             qPrintable(m_log->messages().join(QLatin1Char('\n'))));
    for (const char* name : {"deck A source", "ravix link source", "mixer", "streaming signal sink",
                             "recording signal sink", "mixer signal sink", "vst3 rack"}) {
        QVERIFY2(m_window->engine()->findNode(QLatin1String(name)), name);
    }
    for (const char* name : {"input1", "input2", "monitor", "monitor mux", "input1 signal sink"}) {
        QVERIFY2(!m_window->engine()->findNode(QLatin1String(name)), name);
    }
    for (AudioDevice* device : std::as_const(m_window->engine()->portAudioWrapper()->devices)) {
        QVERIFY(!device->isInputStreamActive() && !device->isOutputStreamActive() && !device->isDuplexStreamActive());
    }
    // The engine's names and the processor's nodes are two records of one graph; a node entered in
    // just one of them would make the counts differ.
    QCOMPARE(m_window->engine()->audioProcessor()->getNodes().size(), m_window->engine()->nodeNames().size());
    // The player's decks still run on their own clocks into the streaming bus.
    BlockCounter streaming;
    streaming.watch(m_window->engine()->node<APSignalSinkNode>(QStringLiteral("streaming signal sink")), 2400, 2);
    QVERIFY(EngineTest::waitFor([&] { return streaming.blocks >= 3; }, kWaitMs));
}

// The tone goes into the second capture port alone, so it shows on the right meter. Swapping the
// two channel indexes must move it to the left meter while the node and the stream stay the same.
void MainWindowAudioChainTest::channelChangeReachesSelectorWithoutRebuild()
{
    makeWindow([](SettingsManager& settings) { EngineTest::selectJackDevices(settings, false); });
    // No rebuild came before, so this joins the stream that the constructor's build opened.
    joinTone(2);
    VUMeterWidget* meter = m_window->mixerWindow()->input1VUMeter();
    QVERIFY(EngineTest::waitFor([&] { return meter->levelPeakRight() > -30.0; }, kWaitMs));
    // The limit lies 10 dB under the one the right side had to pass, so a tone leaking into the
    // left channel is noticed.
    QVERIFY2(meter->levelPeakLeft() < -40.0, qPrintable(QString::number(meter->levelPeakLeft())));

    APBaseNode* input = m_window->engine()->findNode(QStringLiteral("input1"));
    // Settings count channels from 0 and joinTone counts ports from 1: index 1 is the port that
    // carries the tone.
    SettingsManager::instance()->audioSettings.input1.leftChannelIndex = 1;
    SettingsManager::instance()->audioSettings.input1.rightChannelIndex = 0;
    m_log->clear();
    // The signal carries no channel numbers, so the settings have to hold the new ones before it
    // is emitted.
    emit m_window->settingsWindow()->audioInput1ChannelChangedSignal();
    QVERIFY(EngineTest::waitFor([&] { return meter->levelPeakLeft() > -30.0; }, kWaitMs));
    // The same node pointer as before the change shows that the graph was not built anew.
    QCOMPARE(m_window->engine()->findNode(QStringLiteral("input1")), input);
    QVERIFY(m_log->hasMessage(QtDebugMsg, QStringLiteral("Input 1 channels changed: left 1 right 0")));
    QVERIFY(!m_log->anyContains(QStringLiteral("Duplex stream")) && !m_log->anyContains(QStringLiteral("Input stream")));
}

// Indexes 5 and 7 mean channels 6 and 8 on a device that has two. The build must still succeed,
// with input 1 left out of the mix and both the monitor and the streaming bus running.
void MainWindowAudioChainTest::channelIndexesBeyondTheDeviceDoNotStopTheBuild()
{
    makeWindow([](SettingsManager& settings) {
        EngineTest::selectJackDevices(settings, true);
        settings.audioSettings.input1.rightChannelIndex = 5;
        settings.audioSettings.monitor.rightChannelIndex = 7;
    });
    m_log->clear();
    QVERIFY(rebuild(SettingsManager::instance()->audioSettings));
    // The selector refuses the pair with its message and input 1 stays out of the mix, which
    // takes every other source; the monitor keeps its mapping, whose second pair the callback
    // skips.
    QVERIFY(m_log->contains(QtCriticalMsg, QStringLiteral("APChannelSelectorNode::connectSrcNode: Input channel 6")));
    QVERIFY(m_log->hasMessage(QtWarningMsg,
                              QStringLiteral("Input 1 is left out of the mix: its channels do not fit the device")));
    // Neither the mixer nor the mux may complain, which shows that the refused selector was not
    // offered to them as a source.
    QVERIFY2(!m_log->anyContains(QStringLiteral("APMixerNode::connectSrcNode"))
                 && !m_log->anyContains(QStringLiteral("APMuxNode::connectSrcNode")),
             qPrintable(m_log->messages().join(QLatin1Char('\n'))));
    auto* monitor = m_window->engine()->node<APBufferSinkNode>(QStringLiteral("monitor"));
    QVERIFY(monitor);
    // The pairs count from 1: the monitor's left index 0 became device channel 1 and its right
    // index 7 became channel 8.
    QCOMPARE(monitor->getChannelMapping(), (APChannelMapping{ChannelPair{1, 1}, ChannelPair{2, 8}}));
    joinTone();
    QVERIFY(EngineTest::waitForPortAudioPlaybackPorts(m_server, 2));
    EngineTest::Recorder recorder(m_server, m_dir.filePath(QStringLiteral("beyond.wav")));
    // The level is not checked; being able to record the playback ports to the end shows that the
    // monitor stream runs despite the odd mapping.
    QVERIFY(recorder.startOnPortAudioOutput(1));
    QVERIFY(recorder.waitForFinished(15000));
    BlockCounter streaming;
    streaming.watch(m_window->engine()->node<APSignalSinkNode>(QStringLiteral("streaming signal sink")), 2400, 2);
    QVERIFY(EngineTest::waitFor([&] { return streaming.blocks >= 5; }, kWaitMs));
}

// Starts from a working chain, then lets port registration fail. The same failure is tried without
// and with a callback, as it is reported by a dialog in the first case and by the callback alone
// in the second.
void MainWindowAudioChainTest::streamThatCannotStartFailsTheBuild()
{
    makeWindow([](SettingsManager& settings) { EngineTest::selectJackDevices(settings, false); });
    QVERIFY(m_window->engine()->findNode(QStringLiteral("input1")));
    // The server refuses the stream's ports.
    JackApi::current().portRegister = &registerRefused;

    // Without a callback the operator is told.
    const QString text =
        QStringLiteral("Device %1 could not be initialized.").arg(EngineTest::jackDeviceName());
    m_window->setupAudioProcessingChainSlot(SettingsManager::instance()->audioSettings, {});
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("Failed to start audio input"));
    QCOMPARE(m_answerer->dialogs().first().text, text);
    QCOMPARE(m_window->getLastErrorCode(), 8);
    // A failed build must not leave the engine marked as shutting down.
    QVERIFY(!StationEngine::shuttingDown);

    // With one, the caller is.
    m_answerer->clear();
    int calls = 0;
    // Starts as true, so that a false afterwards can only have come from the callback.
    bool result = true;
    m_window->setupAudioProcessingChainSlot(SettingsManager::instance()->audioSettings, [&](bool success) {
        result = success;
        ++calls;
    });
    QCOMPARE(calls, 1);
    QVERIFY(!result);
    QVERIFY(m_answerer->dialogs().isEmpty());
    QVERIFY(m_log->hasMessage(QtCriticalMsg,
                              QStringLiteral("StationEngine::buildGraph: ") + text));
    // The completion step did not run: the source was never activated.
    QVERIFY(!m_window->engine()->input1CallbackNode->isActive());
    PortAudioApi::reset();
    JackApi::reset();
    // With the real functions back, the same window must build again, so the failures left nothing
    // behind that blocks a later build.
    QVERIFY(rebuild(SettingsManager::instance()->audioSettings));
}

// Each row spoils one value and keeps the other usable, so the expected text names the one at
// fault. Lengths are given in seconds but reported in milliseconds: 0.5 becomes 500 ms.
void MainWindowAudioChainTest::unusableRateOrBlockLengthFailsTheBuild_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<double>("blockSeconds");
    QTest::addColumn<QString>("text");

    // From a hand-edited settings file: a block of no frames made the processing thread spin
    // and fill the log, and one of 100 s allocated gigabytes.
    // A rate of 2^31 - 1 made the GUI thread allocate gigabytes for the resamplers; 0 gave no
    // audio and hundreds of critical lines a second.
    QTest::newRow("rate 0 Hz") << 0 << 0.05 << QStringLiteral("Sample rate 0 Hz is not supported");
    // At 0.05 s this rate would mean blocks of about 107 million frames.
    QTest::newRow("rate 2147483647 Hz") << 2147483647 << 0.05
                                        << QStringLiteral("Sample rate 2147483647 Hz is not supported");
    QTest::newRow("block of 0 s") << 48000 << 0.0 << QStringLiteral("Audio buffer length 0 ms is not supported");
    QTest::newRow("block of 100 s") << 48000 << 100.0
                                    << QStringLiteral("Audio buffer length 100000 ms is not supported");
    // Longer than the Opus encoder's ring: a station would have sent nothing.
    QTest::newRow("block of 0.5 s") << 48000 << 0.5 << QStringLiteral("Audio buffer length 500 ms is not supported");
}

// A refused value must take the running chain down completely, leave the processor's block length
// alone and be reported both ways. A usable value must then bring the same window back.
void MainWindowAudioChainTest::unusableRateOrBlockLengthFailsTheBuild()
{
    QFETCH(int, sampleRate);
    QFETCH(double, blockSeconds);
    QFETCH(QString, text);

    makeWindow([](SettingsManager& settings) { inputAndMonitorOnJack(settings); });
    QVERIFY(m_window->engine()->findNode(QStringLiteral("input1")));
    const float blockDurationBefore = m_window->engine()->audioProcessor()->getBlockDuration();
    // A copy: the shared settings keep their usable values, from which the last rebuild of this
    // test starts.
    SettingsManager::AudioSettings audio = SettingsManager::instance()->audioSettings;
    audio.sampleRate = sampleRate;
    audio.globalAudioBufferDuration = blockSeconds;
    m_answerer->clear();
    m_log->clear();

    int calls = 0;
    bool result = true;
    m_window->setupAudioProcessingChainSlot(audio, [&](bool success) {
        result = success;
        ++calls;
    });
    QCOMPARE(calls, 1);
    QVERIFY(!result);
    // Unlike a stream that can't start, an unusable value opens a dialog even though a callback
    // was given.
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("Error"));
    QCOMPARE(m_answerer->dialogs().first().text, text);
    QVERIFY(m_log->hasMessage(QtCriticalMsg, QStringLiteral("StationEngine::buildGraph: ") + text));
    // The earlier chain, which had input 1 in it, must be gone and not left running beside the
    // error.
    QVERIFY2(m_window->engine()->audioProcessor()->getNodes().isEmpty(),
             qPrintable(m_window->engine()->nodeNames().join(", ")));
    // Shows that the refused length never replaced the one in the processor.
    QCOMPARE(m_window->engine()->audioProcessor()->getBlockDuration(), blockDurationBefore);
    for (AudioDevice* device : std::as_const(m_window->engine()->portAudioWrapper()->devices)) {
        QVERIFY(!device->isInputStreamActive() && !device->isOutputStreamActive() && !device->isDuplexStreamActive());
    }

    // A hand-edited 200 ms block, the longest, is still a block the station can run.
    audio = SettingsManager::instance()->audioSettings;
    // 0.2 s at 48000 Hz are 9600 frames a block.
    audio.globalAudioBufferDuration = 0.2;
    QVERIFY(rebuild(audio));
    QVERIFY(m_window->engine()->findNode(QStringLiteral("input1")));
}

// A device name that matches nothing costs the station only that input: it is warned about once,
// its name is cleared in the settings, and the monitor is built without it.
void MainWindowAudioChainTest::unknownConfiguredDeviceIsReportedAndLeftOut()
{
    makeWindow([](SettingsManager& settings) {
        EngineTest::selectJackDevices(settings, true);
        settings.audioSettings.input1.deviceName = QStringLiteral("No Such Device");
    });
    // The warning must not open during construction; it comes when events are processed, which the
    // wait below does.
    QVERIFY(m_answerer->dialogs().isEmpty());
    QVERIFY(EngineTest::waitFor([&] { return !m_answerer->dialogs().isEmpty(); }, kWaitMs));
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("Warning"));
    QCOMPARE(m_answerer->dialogs().first().text,
             QStringLiteral("Audio device No Such Device for audio input 1 could not be found."));
    QVERIFY(SettingsManager::instance()->audioSettings.input1.deviceName.isEmpty());
    QVERIFY(!m_window->engine()->findNode(QStringLiteral("input1")));
    QVERIFY(m_window->engine()->findNode(QStringLiteral("monitor")));
    QVERIFY(rebuild(SettingsManager::instance()->audioSettings));
    // The count is still one because the cleared name gives the second build nothing to warn
    // about.
    QCOMPARE(m_answerer->dialogs().size(), 1);
}

void MainWindowAudioChainTest::restartReopensDuplexStream()
{
    makeWindow([](SettingsManager& settings) { EngineTest::selectJackDevices(settings, true); });
    joinTone();
    m_log->clear();
    // Reopens the streams without a rebuild of the graph. The new stream has new ports, hence the
    // second joinTone below.
    m_window->engine()->restartAudioStreams();
    QVERIFY(m_log->hasMessage(QtDebugMsg, QStringLiteral("Audio streams restarted")));
    QVERIFY(m_log->anyContains(QStringLiteral("Duplex stream for device")));
    QVERIFY(!m_log->anyContains(QStringLiteral("Failed to restart")));

    BlockCounter input;
    input.watch(m_window->engine()->node<APSignalSinkNode>(QStringLiteral("input1 signal sink")), 2400, 2);
    joinTone();
    // Both conditions are needed, since blocks also arrive while the input is silent. -30 dB is a
    // peak of about 0.032.
    QVERIFY(EngineTest::waitFor([&] { return input.blocks >= 10 && input.peakDb() > -30.0; }, kWaitMs));
}

// With no input configured, a restart has nothing to reopen. Comparing the whole list of messages
// also shows that no stream was touched with a log line of its own.
void MainWindowAudioChainTest::restartWithMonitorOnlyDoesNothing()
{
    makeWindow([](SettingsManager& settings) {
        settings.audioSettings.monitor.deviceName = EngineTest::jackDeviceName();
    });
    m_log->clear();
    m_window->engine()->restartAudioStreams();
    QCOMPARE(m_log->messages(), QStringList{QStringLiteral("No active audio devices to restart")});
}

// Puts out-of-range, infinite and NaN gains into the settings in memory, rebuilds for each and
// reads back what the graph's nodes hold.
void MainWindowAudioChainTest::storedGainsReachTheGraphWithinTheControlsRange()
{
    using MixerSettings = SettingsManager::MixerSettings;
    // Pointers to members tie each gain node's name to its setting, so one loop can write all the
    // settings and another can check all the nodes.
    const QList<std::pair<const char*, double MixerSettings::*>> gains = {
        {"input1 gain", &MixerSettings::input1Gain},       {"player gain", &MixerSettings::playerGain},
        {"ravix link gain", &MixerSettings::remoteGain},   {"streaming gain", &MixerSettings::streamingGain},
        {"recording gain", &MixerSettings::recordingGain}, {"monitor gain", &MixerSettings::monitorGain},
    };
    // Stored value, the dB the graph takes: what the mixer's control shows for it.
    const QList<std::pair<double, double>> cases = {
        {1000.0, 18.0},
        {-1000.0, -18.0},
        {std::numeric_limits<double>::infinity(), 18.0},
        {-std::numeric_limits<double>::infinity(), -18.0},
        {std::numeric_limits<double>::quiet_NaN(), 0.0},
        {-7.5, -7.5},
    };
    // Input 1 and the monitor are both configured, as their gain nodes are among those looked up.
    makeWindow([](SettingsManager& settings) { inputAndMonitorOnJack(settings); });
    MixerSettings& mixer = SettingsManager::instance()->mixerSettings;
    for (const auto& [stored, expectedDb] : cases) {
        const QByteArray row = QByteArray::number(stored);
        for (const auto& gain : gains) {
            mixer.*gain.second = stored;
        }
        // The master gain is set apart from the list because it belongs to the mixer node, which
        // is checked by its linear value alone.
        mixer.masterGain = stored;
        QVERIFY2(rebuild(SettingsManager::instance()->audioSettings), row);
        for (const auto& [name, setting] : gains) {
            auto* node = m_window->engine()->node<APGainNode>(QLatin1String(name));
            QVERIFY2(node, name);
            // An exact comparison works because 18, -18, 0 and -7.5 are all represented exactly in
            // binary.
            QVERIFY2(node->getLogGain() == expectedDb, qPrintable(row + ' ' + name + ' '
                                                                  + QByteArray::number(node->getLogGain())));
            // The linear factor is 10^(dB / 20): 18 dB gives about 7.943 and -18 dB about 0.126.
            // The tolerance covers the rounding of the conversion.
            QVERIFY2(std::abs(node->getLinearGain() - std::pow(10.0, expectedDb / 20.0)) < 1e-4, name);
        }
        const double master = m_window->engine()->node<APMixerNode>(QStringLiteral("mixer"))->getLinearMasterGain();
        QVERIFY2(std::abs(master - std::pow(10.0, expectedDb / 20.0)) < 1e-4,
                 qPrintable(row + " master " + QByteArray::number(master)));
        // Only the graph is held to the range: the record keeps what the file says.
        if (!std::isnan(stored)) {
            // A stored 1000 must still read 1000 here, although the mixer node took 18 dB.
            QCOMPARE(mixer.masterGain, stored);
        }
    }
}

RAVIX_TEST_MAIN(MainWindowAudioChainTest)

#include "MainWindowAudioChainTest.moc"
