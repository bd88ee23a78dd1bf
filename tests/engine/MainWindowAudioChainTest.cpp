#include <atomic>
#include <memory>

#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "audio/devices/AudioDevice.h"
#include "audio/devices/PortAudioWrapper.h"
#include "audio/graph/APBaseNode.h"
#include "audio/graph/APMuxNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "audio/graph/AudioProcessor.h"
#include "core/SettingsManager.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/VUMeterWidget.h"

namespace {

constexpr int kWaitMs = 10000;

// The settings of a window whose input 1 and monitor are the JACK device.
void inputAndMonitorOnJack(SettingsManager& settings, int sampleRate = 48000)
{
    EngineTest::selectJackDevices(settings);
    settings.audioSettings.sampleRate = sampleRate;
}

// Blocks of one signal sink, counted on the GUI thread.
struct BlockCounter {
    std::atomic<int> blocks{0};
    std::atomic<int> wrongShape{0};
    QMetaObject::Connection connection;

    void watch(APSignalSinkNode* sink, QObject* context, int frameCount, int channelCount)
    {
        connection = QObject::connect(sink, &APSignalSinkNode::newAudioDataAvailableSignal, context,
                                      [this, frameCount, channelCount](QByteArray pcm, int channels, int frames) {
                                          ++blocks;
                                          if (frames != frameCount || channels != channelCount
                                              || pcm.size() != frames * channels * int(sizeof(float))) {
                                              ++wrongShape;
                                          }
                                      });
    }
};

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

private:
    // A window on the duplex server with the settings of edit; its first build has run.
    void makeWindow(const std::function<void(SettingsManager&)>& edit);
    // Joins the tone to PortAudio's current capture ports (all, or the one of 1-based index).
    void joinTone(int onlyPort = 0);
    bool rebuild(const SettingsManager::AudioSettings& audioSettings);

    QString m_server;
    std::unique_ptr<RavixTest::LogCapture> m_log;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<EngineTest::ToneClient> m_tone;
    std::unique_ptr<MainWindow> m_window;
    QTemporaryDir m_dir;
};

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

void MainWindowAudioChainTest::cleanup()
{
    m_window.reset();
    if (m_tone) {
        QVERIFY(m_tone->stop());
        m_tone.reset();
    }
}

void MainWindowAudioChainTest::makeWindow(const std::function<void(SettingsManager&)>& edit)
{
    EngineTest::writeSettings(edit);
    m_window = EngineTest::createMainWindow();
}

void MainWindowAudioChainTest::joinTone(int onlyPort)
{
    if (!m_tone) {
        m_tone = std::make_unique<EngineTest::ToneClient>(m_server);
        QVERIFY(m_tone->start());
    }
    QVERIFY(m_tone->connectToPortAudio(onlyPort));
}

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

void MainWindowAudioChainTest::chainOnJackDeviceCarriesToneToMetersAndMonitor()
{
    makeWindow([](SettingsManager& settings) {
        inputAndMonitorOnJack(settings);
        settings.mixerSettings.streamingMonitorEnabled = false;
        settings.mixerSettings.input1MonitorEnabled = true;
    });
    m_log->clear();
    QVERIFY(rebuild(SettingsManager::instance()->audioSettings));
    QVERIFY(m_log->hasMessage(QtInfoMsg, QStringLiteral("Input1 and monitor share device %1 - opening a single "
                                                         "duplex stream")
                                             .arg(EngineTest::jackDeviceName())));

    joinTone();
    BlockCounter streaming;
    QElapsedTimer clock;
    clock.start();
    streaming.watch(m_window->node<APSignalSinkNode>(QStringLiteral("streaming signal sink")), this, 2400, 2);
    QVERIFY(EngineTest::waitFor([&] { return streaming.blocks >= 20; }, kWaitMs));
    const double blocksPerSecond = streaming.blocks * 1000.0 / double(clock.elapsed());
    QVERIFY2(blocksPerSecond > 14.0 && blocksPerSecond < 26.0, qPrintable(QString::number(blocksPerSecond)));
    QCOMPARE(streaming.wrongShape.load(), 0);

    auto* mainMeter = m_window->findChild<VUMeterWidget*>(QStringLiteral("mainVUMeter"));
    QVERIFY(mainMeter);
    VUMeterWidget* input1Meter = m_window->mixerWindow()->input1VUMeter();
    QVERIFY(EngineTest::waitFor([&] { return input1Meter->levelPeakLeft() > -30.0; }, kWaitMs));
    QVERIFY(EngineTest::waitFor([&] { return mainMeter->levelPeakLeft() > -30.0; }, kWaitMs));

    // The monitor plays input 1: record PortAudio's playback ports for a while, and watch the
    // log for shortages after the first second.
    QVERIFY(EngineTest::waitForPortAudioPlaybackPorts(m_server, 2));
    m_log->clear();
    const QString recording = m_dir.filePath(QStringLiteral("monitor.wav"));
    EngineTest::Recorder recorder(m_server, recording);
    QVERIFY(recorder.start(EngineTest::portAudioPlaybackPorts(m_server), 10));
    QVERIFY(recorder.waitForFinished(20000));
    QVERIFY2(!m_log->anyContains(QStringLiteral("frames Missed")), qPrintable(m_log->messages().join('\n')));
    const double level = EngineTest::wavRmsDb(recording, 1);
    QVERIFY2(level > -30.0 && level < 0.0, qPrintable(QString::number(level)));
}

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
    QVERIFY(recorder.start(EngineTest::portAudioPlaybackPorts(m_server), 2));
    QVERIFY(recorder.waitForFinished(15000));
    const double level = EngineTest::wavRmsDb(recording, 1);
    QVERIFY2(level > -30.0 && level < 0.0, qPrintable(QString::number(level)));
}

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
        QVERIFY2(m_window->findNode(QLatin1String(name)), name);
    }
    for (const char* name : {"input1", "input2", "monitor", "monitor mux", "input1 signal sink"}) {
        QVERIFY2(!m_window->findNode(QLatin1String(name)), name);
    }
    for (AudioDevice* device : std::as_const(m_window->portAudioWrapper()->devices)) {
        QVERIFY(!device->isInputStreamActive() && !device->isOutputStreamActive() && !device->isDuplexStreamActive());
    }
    QCOMPARE(m_window->audioProcessor()->getNodes().size(), m_window->nodeNames().size());
    // The player's decks still run on their own clocks into the streaming bus.
    BlockCounter streaming;
    streaming.watch(m_window->node<APSignalSinkNode>(QStringLiteral("streaming signal sink")), this, 2400, 2);
    QVERIFY(EngineTest::waitFor([&] { return streaming.blocks >= 3; }, kWaitMs));
}

RAVIX_TEST_MAIN(MainWindowAudioChainTest)

#include "MainWindowAudioChainTest.moc"
