/*
 * Rebuilds the audio graph of a live main window twenty times while a JACK client feeds it a tone,
 * then checks that no nodes piled up, that audio still arrives and that signal handlers were not
 * connected repeatedly. The settings are written before the window is created, so its first graph
 * already has both inputs, ducking and the monitor in use.
 */
#include <memory>

#include <QtTest>

#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "audio/graph/APBaseNode.h"
#include "audio/graph/AudioProcessor.h"
#include "core/SettingsManager.h"
#include "engine/StationEngine.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/VUMeterWidget.h"

// Rebuilds of the whole graph while the device streams run and a tone plays into them: the
// test that the AddressSanitizer build runs too (scripts/asan-stress.sh).
class MainWindowRebuildTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void twentyRebuildsUnderRunningStreams();

private:
    QString m_server;
    std::unique_ptr<RavixTest::LogCapture> m_log;
};

void MainWindowRebuildTest::initTestCase()
{
    m_server = EngineTest::duplexServer();
    // Skipping here skips the test function as well, so it can count on a server and on m_log.
    if (m_server.isEmpty()) {
        QSKIP("No JACK servers: run through ctest, whose fixture starts them");
    }
    EngineTest::useServer(m_server);
    m_log = std::make_unique<RavixTest::LogCapture>(RavixTest::LogCapture::Echo::WarningsAndWorse);
}

void MainWindowRebuildTest::cleanupTestCase()
{
    m_log.reset();
}

void MainWindowRebuildTest::twentyRebuildsUnderRunningStreams()
{
    EngineTest::writeSettings([](SettingsManager& settings) {
        EngineTest::selectJackDevices(settings, true);
        settings.audioSettings.input2.deviceName = EngineTest::jackDeviceName();
        settings.audioSettings.duckingIsEnabled = true;
        settings.mixerSettings.input1MonitorEnabled = true;
        settings.mixerSettings.streamingMonitorEnabled = false;
    });
    std::unique_ptr<MainWindow> window = EngineTest::createMainWindow();
    // Size of the first graph, the reference after the last round: one node left behind per
    // rebuild would give graphSize + 20.
    const int graphSize = window->engine()->audioProcessor()->getNodes().size();
    QCOMPARE(graphSize, window->engine()->nodeNames().size());
    EngineTest::ToneClient tone(m_server);
    QVERIFY(tone.start());

    for (int round = 0; round < 20; ++round) {
        QVERIFY(tone.connectToPortAudio());
        // Let blocks flow through the graph and out of the monitor before it goes.
        EngineTest::waitFor([] { return false; }, 60);
        // The callback writes to this local by reference and the result is read right after the
        // call, so it has to run before the slot returns.
        bool built = false;
        window->setupAudioProcessingChainSlot(SettingsManager::instance()->audioSettings,
                                              [&built](bool success) { built = success; });
        QVERIFY2(built, qPrintable(QString::number(round)));
        QVERIFY(!StationEngine::shuttingDown);
    }
    QCOMPARE(window->engine()->audioProcessor()->getNodes().size(), graphSize);
    QCOMPARE(window->engine()->nodeNames().size(), graphSize);

    // The tone still arrives after the last rebuild.
    QVERIFY(tone.connectToPortAudio());
    VUMeterWidget* meter = window->mixerWindow()->input1VUMeter();
    QVERIFY(EngineTest::waitFor([&] { return meter->levelPeakLeft() > -30.0; }, 10000));

    // Each channel handler runs once per signal, however many builds connected it.
    m_log->clear();
    SettingsWindow* settingsWindow = window->settingsWindow();
    emit settingsWindow->audioInput1ChannelChangedSignal();
    emit settingsWindow->audioInput2ChannelChangedSignal();
    emit settingsWindow->audioMonitorChannelChangedSignal();
    const QStringList lines = m_log->messages();
    // If each build added a connection, the first build and twenty rebuilds would log 21 lines per
    // signal instead of one.
    for (const char* start : {"Input 1 channels changed", "Input 2 channels changed", "Monitor channels changed"}) {
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^") + QLatin1String(start))).size(), 1);
    }
    // The tone client is stopped before the window it plays into is destroyed.
    QVERIFY(tone.stop());
    window.reset();
}

RAVIX_TEST_MAIN(MainWindowRebuildTest)

#include "MainWindowRebuildTest.moc"
