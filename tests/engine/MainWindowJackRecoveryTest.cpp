#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>


#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "StreamService.h"
#include "../devices/DeviceTestSupport.h"
#include "../stations/StationTestSupport.h"
#include "audio/devices/JackApi.h"
#include "audio/graph/APSignalSinkNode.h"
#include "core/EncoderCodec.h"
#include "core/SettingsManager.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/dialogs/StreamerWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/StreamerWidget.h"

namespace {

constexpr int kServerTimeoutMs = 15000;
constexpr int kConnectTimeoutMs = 15000;
// How long the window takes to notice a loss and a return: the stall bound (2 s), the poll and
// the reconnection interval (1 s each), with room for a loaded machine.
constexpr int kRecoveryTimeoutMs = 20000;
// Before, "Update device lists" after a server restart held the window for more than 70 s.
// Each call into JACK is bounded at 0.9 s; the whole search and rebuild, with PortAudio's
// scan and the encoders, stays far below this on a loaded machine.
constexpr qint64 kFrozenWindowMs = 10000;
constexpr int kKilledClientRounds = 5;
// The tone of jack_simple_client reaches the monitor at about -16 dBFS; silence is far below.
constexpr double kToneFloorDb = -40.0;

qint64 timed(const std::function<void()>& action)
{
    QElapsedTimer clock;
    clock.start();
    action();
    return clock.elapsed();
}

int refusedDisconnect(jack_client_t*, jack_port_t*)
{
    return -1;
}

} // namespace

// JACK coming and going under a live MP3 station on an icecast2 of the test's own: a patchbay
// client killed while joined to RAVIX's ports, a failed port disconnect, a server killed and
// started again (at the same rate and at 44.1 kHz) and a server stopped with SIGSTOP. Input 1
// and the monitor are the server's "system" device, fed by jack_simple_client's tone.
class MainWindowJackRecoveryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void killedPatchbayClientDuringRebuildKeepsTheStationOnAir();
    void failedPortDisconnectReopensTheClient();
    void restartedServerTakesUpdateAndRateChangeWithoutFreezing();
    void serverBackAtAnotherRateIsTakenThroughARebuild();
    void stoppedServerNeverFreezesTheWindow();
    void deviceClientThatLeavesIsJoinedAgainWhenBack();
    void serverThatIsNotRunningIsTakenOnceItStarts();

private:
    StreamerWidget* station() const;
    bool isOnAir() const;
    bool waitForLoss();
    // Input 1 still delivers blocks, all of them digital silence.
    bool isInputSilentButRunning();
    bool waitForRecovery();
    // Joins a fresh tone to RAVIX's input ports and records the monitor: the tone is back.
    bool isToneOnMonitor(const QString& label);
    void clickUpdateDeviceLists();
    bool rebuildWithInput(const QString& deviceName);

    QTemporaryDir m_dir;
    RavixTest::StreamService m_icecast;
    std::unique_ptr<DeviceTest::OwnJackServer> m_server;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<RavixTest::LogCapture> m_log;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<EngineTest::ToneClient> m_tone;
    QString m_portClientProgram;
};

void MainWindowJackRecoveryTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_icecast.startIcecast(), qPrintable(m_icecast.errorText()));
    m_portClientProgram = qEnvironmentVariable("RAVIX_JACK_PORT_CLIENT",
                                               QCoreApplication::applicationDirPath()
                                                   + QStringLiteral("/../devices/jack_port_client"));
    QVERIFY2(QFileInfo(m_portClientProgram).isExecutable(), qPrintable(m_portClientProgram));

    m_server =
        std::make_unique<DeviceTest::OwnJackServer>(QStringLiteral("rvx-r-%1").arg(QCoreApplication::applicationPid()));
    QVERIFY2(m_server->start(48000), qPrintable(m_server->report()));
    EngineTest::useServer(m_server->name());
    const int port = m_icecast.intValue(QStringLiteral("ICECAST_PORT"));
    const QString password = m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    EngineTest::writeSettings([port, password](SettingsManager& store) {
        EngineTest::selectJackDevices(store, true);
        store.servers = {
            StationTest::icecastServer(QStringLiteral("Main"), port, password, QStringLiteral("/jack-recovery"))};
        store.encoders = {StationTest::encoder(QStringLiteral("MP3"), EncoderCodec::MP3)};
        store.stations = {StationTest::station(QStringLiteral("Studio"), QStringLiteral("Main"), QStringLiteral("MP3"))};
    });
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_window = EngineTest::createMainWindow();
    QVERIFY(m_window);
    m_log = std::make_unique<RavixTest::LogCapture>(RavixTest::LogCapture::Echo::WarningsAndWorse);
    QVERIFY(m_window->engine()->findNode(QStringLiteral("input1")));
    QVERIFY(station());
    QMetaObject::invokeMethod(m_window.get(), "on_goLiveButton_clicked");
    QVERIFY(EngineTest::waitFor([this] { return station()->isConnected(); }, kConnectTimeoutMs));
    QVERIFY(isToneOnMonitor(QStringLiteral("start")));
}

void MainWindowJackRecoveryTest::cleanupTestCase()
{
    if (m_window) {
        QMetaObject::invokeMethod(m_window.get(), "on_goOfflineButton_clicked");
    }
    m_window.reset();
    m_tone.reset();
    m_server.reset();
}

void MainWindowJackRecoveryTest::init()
{
    m_answerer->clear();
    m_log->clear();
}

void MainWindowJackRecoveryTest::cleanup()
{
    JackApi::reset();
    QVERIFY2(m_answerer->dialogs().isEmpty(), qPrintable(m_answerer->dialogs().value(0).text));
}

StreamerWidget* MainWindowJackRecoveryTest::station() const
{
    return StationTest::panel(*m_window, QStringLiteral("Studio"));
}

bool MainWindowJackRecoveryTest::isOnAir() const
{
    // Bytes still going out: the station is connected and its encoder is fed.
    const int before = station()->sentKBytes();
    return EngineTest::waitFor([this, before] { return station()->isConnected() && station()->sentKBytes() > before + 8; },
                               kConnectTimeoutMs);
}

bool MainWindowJackRecoveryTest::waitForLoss()
{
    return EngineTest::waitFor([this] { return !m_window->engine()->audioInputLostText().isEmpty(); },
                               kRecoveryTimeoutMs);
}

bool MainWindowJackRecoveryTest::isInputSilentButRunning()
{
    auto* sink = m_window->engine()->node<APSignalSinkNode>(QStringLiteral("input1 signal sink"));
    if (!sink) {
        return false;
    }
    // Written on the processing thread, read here.
    auto blockCount = std::make_shared<std::atomic<int>>(0);
    auto loudBlockCount = std::make_shared<std::atomic<int>>(0);
    const QMetaObject::Connection connection = connect(
        sink, &APSignalSinkNode::newAudioDataAvailableSignal, sink,
        [blockCount, loudBlockCount](const QByteArray& pcm, int, int) {
            const auto* samples = reinterpret_cast<const float*>(pcm.constData());
            const auto sampleCount = static_cast<size_t>(pcm.size()) / sizeof(float);
            if (std::any_of(samples, samples + sampleCount, [](float sample) { return sample != 0.0f; })) {
                ++*loudBlockCount;
            }
            ++*blockCount;
        },
        Qt::DirectConnection);
    // Blocks that were on their way before the loss are let through first.
    const bool isRunning = EngineTest::waitFor([&] { return *blockCount >= 10; }, kRecoveryTimeoutMs);
    *loudBlockCount = 0;
    const int before = *blockCount;
    const bool isStillRunning = EngineTest::waitFor([&] { return *blockCount >= before + 10; }, kRecoveryTimeoutMs);
    disconnect(connection);
    return isRunning && isStillRunning && *loudBlockCount == 0;
}

bool MainWindowJackRecoveryTest::waitForRecovery()
{
    return EngineTest::waitFor([this] { return m_window->engine()->audioInputLostText().isEmpty(); },
                               kRecoveryTimeoutMs);
}

bool MainWindowJackRecoveryTest::isToneOnMonitor(const QString& label)
{
    m_tone.reset();
    m_tone = std::make_unique<EngineTest::ToneClient>(m_server->name());
    if (!m_tone->start() || !m_tone->connectToPortAudio()) {
        qWarning() << "The tone could not join RAVIX's ports:" << EngineTest::jackPorts(m_server->name());
        return false;
    }
    EngineTest::Recorder recorder(m_server->name(), m_dir.filePath(label + QStringLiteral(".wav")));
    if (!recorder.startOnPortAudioOutput(2) || !recorder.waitForFinished(kConnectTimeoutMs)) {
        return false;
    }
    const double levelDb = EngineTest::wavRmsDb(recorder.filePath(), 1);
    qInfo() << "Monitor level" << label << levelDb << "dBFS";
    return levelDb > kToneFloorDb;
}

void MainWindowJackRecoveryTest::clickUpdateDeviceLists()
{
    const int scansBefore = m_log->messages().count(QStringLiteral("PAW Terminated"));
    // What the button runs; the Audio page locks the button while a station is live.
    QVERIFY(QMetaObject::invokeMethod(m_window->settingsWindow(), "on_audioSearchDevicesButton_clicked",
                                      Qt::DirectConnection));
    QVERIFY2(m_log->messages().count(QStringLiteral("PAW Terminated")) > scansBefore, "no device search ran");
}

bool MainWindowJackRecoveryTest::rebuildWithInput(const QString& deviceName)
{
    SettingsManager::instance()->audioSettings.input1.deviceName = deviceName;
    bool isBuilt = false;
    m_window->setupAudioProcessingChainSlot(SettingsManager::instance()->audioSettings,
                                            [&isBuilt](bool success) { isBuilt = success; });
    return isBuilt;
}

void MainWindowJackRecoveryTest::killedPatchbayClientDuringRebuildKeepsTheStationOnAir()
{
    // PortAudio's JACK host aborted the program here: its port disconnect failed once a client
    // joined to its ports had been killed, and its own assertion ended the process.
    for (int round = 0; round < kKilledClientRounds; ++round) {
        QProcess patchbay;
        patchbay.start(m_portClientProgram, {m_server->name(), QStringLiteral("patch"), QStringLiteral("2")});
        QVERIFY(patchbay.waitForStarted());
        QVERIFY(EngineTest::waitFor([&patchbay] { return patchbay.canReadLine(); }, kServerTimeoutMs));
        const QString server = m_server->name();
        QVERIFY(EngineTest::jackConnect(server, QStringLiteral("patch:out_1"), QStringLiteral("RAVIX:in_1")));
        QVERIFY(EngineTest::jackConnect(server, QStringLiteral("RAVIX:monitor_1"), QStringLiteral("patch:in_1")));
        patchbay.kill();
        QVERIFY(patchbay.waitForFinished());

        bool isBuilt = false;
        const qint64 elapsedMs = timed([&] {
            m_window->setupAudioProcessingChainSlot(SettingsManager::instance()->audioSettings,
                                                    [&isBuilt](bool success) { isBuilt = success; });
        });
        QVERIFY(isBuilt);
        qInfo() << "Rebuild after the patchbay client was killed:" << elapsedMs << "ms";
        QVERIFY2(elapsedMs < kFrozenWindowMs, qPrintable(QString::number(elapsedMs)));
    }
    QVERIFY(isOnAir());
    QVERIFY(isToneOnMonitor(QStringLiteral("killed-client")));
}

void MainWindowJackRecoveryTest::failedPortDisconnectReopensTheClient()
{
    // The disconnect fails as it does for ports whose peer has just been killed.
    JackApi::current().portDisconnect = &refusedDisconnect;
    bool isBuilt = false;
    m_window->setupAudioProcessingChainSlot(SettingsManager::instance()->audioSettings,
                                            [&isBuilt](bool success) { isBuilt = success; });
    QVERIFY(isBuilt);
    JackApi::reset();
    QVERIFY(m_log->anyContains(QStringLiteral("JACK refused disconnecting in_1")));
    QVERIFY(waitForRecovery());
    QVERIFY(isOnAir());
    QVERIFY(isToneOnMonitor(QStringLiteral("failed-disconnect")));
}

void MainWindowJackRecoveryTest::restartedServerTakesUpdateAndRateChangeWithoutFreezing()
{
    // The window hung in Pa_CloseStream for more than 70 s when "Update device lists" (or a
    // rate change) came after the server had been restarted under the same name.
    QVERIFY(m_server->kill());
    QVERIFY2(m_server->start(48000), qPrintable(m_server->report()));
    const qint64 searchMs = timed([this] { clickUpdateDeviceLists(); });
    qInfo() << "Device search and rebuild after the restart:" << searchMs << "ms";
    QVERIFY2(searchMs < kFrozenWindowMs, qPrintable(QString::number(searchMs)));
    QVERIFY(isOnAir());
    QVERIFY(waitForRecovery());
    QVERIFY(isToneOnMonitor(QStringLiteral("after-update")));

    QVERIFY(m_server->kill());
    QVERIFY2(m_server->start(48000), qPrintable(m_server->report()));
    SettingsManager::AudioSettings audio = SettingsManager::instance()->audioSettings;
    audio.sampleRate = 44100;
    bool isBuilt = false;
    const qint64 rebuildMs = timed([&] {
        m_window->setupAudioProcessingChainSlot(audio, [&isBuilt](bool success) { isBuilt = success; });
    });
    QVERIFY(isBuilt);
    qInfo() << "Rate change after the restart:" << rebuildMs << "ms";
    QVERIFY2(rebuildMs < kFrozenWindowMs, qPrintable(QString::number(rebuildMs)));
    QVERIFY(m_window->engine()->findNode(QStringLiteral("input1 resampler")));
    QVERIFY(isOnAir());
    QVERIFY(waitForRecovery());
    QVERIFY(isToneOnMonitor(QStringLiteral("after-rate-change")));

    bool isBack = false;
    m_window->setupAudioProcessingChainSlot(SettingsManager::instance()->audioSettings,
                                            [&isBack](bool success) { isBack = success; });
    QVERIFY(isBack);
}

void MainWindowJackRecoveryTest::serverBackAtAnotherRateIsTakenThroughARebuild()
{
    QVERIFY(m_server->kill());
    QVERIFY(waitForLoss());
    QVERIFY2(m_window->engine()->audioInputLostText().contains(m_server->name()),
             qPrintable(m_window->engine()->audioInputLostText()));
    QVERIFY(m_log->anyContains(QStringLiteral("JACK server %1").arg(m_server->name())));
    // Input 1 goes on with blocks of silence meanwhile, and the station with it.
    QVERIFY(isInputSilentButRunning());
    QVERIFY(isOnAir());

    QVERIFY2(m_server->start(44100), qPrintable(m_server->report()));
    QVERIFY(EngineTest::waitFor([this] { return m_window->engine()->findNode(QStringLiteral("input1 resampler")) != nullptr; },
                                kRecoveryTimeoutMs));
    QVERIFY(waitForRecovery());
    QVERIFY(isOnAir());
    QVERIFY(isToneOnMonitor(QStringLiteral("at-44100")));

    // Back at the station's rate for the tests after this one.
    QVERIFY(m_server->kill());
    QVERIFY2(m_server->start(48000), qPrintable(m_server->report()));
    QVERIFY(EngineTest::waitFor([this] { return m_window->engine()->findNode(QStringLiteral("input1 resampler")) == nullptr; },
                                kRecoveryTimeoutMs));
    QVERIFY(waitForRecovery());
}

void MainWindowJackRecoveryTest::stoppedServerNeverFreezesTheWindow()
{
    m_server->pause();
    QVERIFY(waitForLoss());
    QVERIFY(isOnAir());
    const qint64 searchMs = timed([this] { clickUpdateDeviceLists(); });
    qInfo() << "Device search and rebuild with the server stopped:" << searchMs << "ms";
    QVERIFY2(searchMs < kFrozenWindowMs, qPrintable(QString::number(searchMs)));
    QVERIFY(isOnAir());

    m_server->resume();
    QVERIFY(waitForRecovery());
    QVERIFY(isOnAir());
    QVERIFY(isToneOnMonitor(QStringLiteral("after-sigstop")));
}

void MainWindowJackRecoveryTest::deviceClientThatLeavesIsJoinedAgainWhenBack()
{
    const QString server = m_server->name();
    auto startFeeder = [this, &server](QProcess& feeder) {
        feeder.start(m_portClientProgram, {server, QStringLiteral("feeder"), QStringLiteral("2")});
        return feeder.waitForStarted()
            && EngineTest::waitFor([&feeder] { return feeder.canReadLine(); }, kServerTimeoutMs);
    };
    QProcess feeder;
    QVERIFY(startFeeder(feeder));
    clickUpdateDeviceLists();
    QVERIFY(rebuildWithInput(QStringLiteral("[JACK Audio Connection Kit] feeder")));
    QVERIFY(EngineTest::jackIsConnected(server, QStringLiteral("feeder:out_1"), QStringLiteral("RAVIX:in_1")));

    feeder.kill();
    QVERIFY(feeder.waitForFinished());
    QVERIFY(waitForLoss());
    QVERIFY2(m_window->engine()->audioInputLostText().contains(QStringLiteral("feeder")),
             qPrintable(m_window->engine()->audioInputLostText()));
    QVERIFY(isOnAir());

    QProcess again;
    QVERIFY(startFeeder(again));
    QVERIFY(waitForRecovery());
    QVERIFY(EngineTest::waitFor(
        [&server] {
            return EngineTest::jackIsConnected(server, QStringLiteral("feeder:out_1"), QStringLiteral("RAVIX:in_1"));
        },
        kRecoveryTimeoutMs));
    QVERIFY(rebuildWithInput(EngineTest::jackDeviceName()));
    again.kill();
    QVERIFY(again.waitForFinished());
    // The search offered the feeder as a new device.
    m_answerer->clear();
}

void MainWindowJackRecoveryTest::serverThatIsNotRunningIsTakenOnceItStarts()
{
    // The settings name the JACK device of a server that is not running (yet).
    DeviceTest::OwnJackServer later(QStringLiteral("rvx-l-%1").arg(QCoreApplication::applicationPid()));
    EngineTest::useServer(later.name());
    clickUpdateDeviceLists();
    QVERIFY(!m_window->engine()->findNode(QStringLiteral("input1")));
    QVERIFY(waitForLoss());
    QVERIFY2(m_window->engine()->audioInputLostText().contains(EngineTest::jackDeviceName()),
             qPrintable(m_window->engine()->audioInputLostText()));
    QVERIFY(isOnAir());

    QVERIFY(later.start(48000));
    QVERIFY(EngineTest::waitFor([this] { return m_window->engine()->findNode(QStringLiteral("input1")) != nullptr; },
                                kRecoveryTimeoutMs));
    QVERIFY(waitForRecovery());
    QVERIFY(isOnAir());

    EngineTest::useServer(m_server->name());
    clickUpdateDeviceLists();
    QVERIFY(m_window->engine()->findNode(QStringLiteral("input1")));
    // Each search found the other server's devices new.
    m_answerer->clear();
}

RAVIX_TEST_MAIN(MainWindowJackRecoveryTest)
#include "MainWindowJackRecoveryTest.moc"
