/*
 * Runs MainWindow's audio graph build with chosen settings and checks the result by node name:
 * which node feeds which port, and which input the monitor mux has selected. The tests go through
 * makeWindow(), which writes the settings, creates the window and then builds the graph once more,
 * so that the captured log covers that build alone. sourceOf() and upstreamPath() then read the
 * connections back, and the _data() slots supply settings along with the wiring expected from
 * them. The log capture and the dialog answerer are created once and shared by the tests, while
 * the window is destroyed after each row. The tests need a running JACK server and are skipped
 * without one.
 */
#include <memory>

#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "audio/graph/APBaseNode.h"
#include "audio/graph/APMuxNode.h"
#include "audio/graph/APSplitterNode.h"
#include "core/SettingsManager.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MonitorCue.h"

using EngineTest::sourceOf;
using EngineTest::upstreamPath;

// Where the effects go in the built graph, and what the monitor mux plays.
class MainWindowRoutingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void effectsFollowOrderAndRouting_data();
    void effectsFollowOrderAndRouting();
    void effectRoutedNowhereIsBuiltUnconnected();
    void inputPositionsAndDucking_data();
    void inputPositionsAndDucking();
    void monitorButtonsSelectMuxInputs_data();
    void monitorButtonsSelectMuxInputs();

private:
    void makeWindow(const std::function<void(SettingsManager&)>& edit);

    std::unique_ptr<RavixTest::LogCapture> m_log;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    // Declared last, so it is destroyed before the log capture and the dialog answerer if it still
    // exists when the test object goes away.
    std::unique_ptr<MainWindow> m_window;
};

void MainWindowRoutingTest::initTestCase()
{
    const QString server = EngineTest::duplexServer();
    if (server.isEmpty()) {
        // A skip here keeps the test functions from running, along with init() and cleanup(),
        // which rely on m_answerer being set.
        QSKIP("No JACK servers: run through ctest, whose fixture starts them");
    }
    EngineTest::useServer(server);
    m_log = std::make_unique<RavixTest::LogCapture>(RavixTest::LogCapture::Echo::WarningsAndWorse);
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
}

void MainWindowRoutingTest::init()
{
    m_answerer->clear();
}

void MainWindowRoutingTest::cleanup()
{
    // The window goes first, so a dialog raised during its teardown also fails the row. value(0)
    // gives a default entry on an empty list, so the message can be formed even when there was no
    // dialog.
    m_window.reset();
    QVERIFY2(m_answerer->dialogs().isEmpty(), qPrintable(m_answerer->dialogs().value(0).text));
}

// Settings must be written through edit before the window is created. The explicit build
// afterwards has to report success before the slot returns, because built is read straight away.
void MainWindowRoutingTest::makeWindow(const std::function<void(SettingsManager&)>& edit)
{
    EngineTest::writeSettings(edit);
    m_window = EngineTest::createMainWindow();
    // The log of a build the test runs itself.
    m_log->clear();
    bool built = false;
    m_window->setupAudioProcessingChainSlot(SettingsManager::instance()->audioSettings,
                                            [&built](bool success) { built = success; });
    QVERIFY(built);
}

void MainWindowRoutingTest::effectsFollowOrderAndRouting_data()
{
    QTest::addColumn<QString>("order");
    QTest::addColumn<bool>("rackOnMaster");
    QTest::addColumn<QStringList>("path");

    // The rack has no word in the order string, yet it is expected after the effects that do,
    // whatever their order.
    QTest::newRow("reversed, with the rack") << QStringLiteral("lim,comp,eq") << true
                                             << QStringList{"watchdog", "limiter", "compressor", "equalizer",
                                                            "vst3 rack", "mixer splitter"};
    // With no "lim" in the order, the limiter is missing from the path, while the rack still
    // closes the chain.
    QTest::newRow("rack first in the words, last in the chain")
        << QStringLiteral("eq,comp") << true
        << QStringList{"watchdog", "equalizer", "compressor", "vst3 rack", "mixer splitter"};
    // Of the parts of ",lim,,reverb,eq,", only lim and eq name an effect here; the rest are passed
    // over without breaking the chain.
    QTest::newRow("unknown words and empty parts") << QStringLiteral(",lim,,reverb,eq,") << false
                                                   << QStringList{"watchdog", "limiter", "equalizer", "mixer splitter"};
    // The first mention decides the place: comp,eq,comp gives compressor, then equalizer.
    QTest::newRow("a word twice counts once") << QStringLiteral("comp,eq,comp") << false
                                              << QStringList{"watchdog", "compressor", "equalizer", "mixer splitter"};
    QTest::newRow("nothing at the position") << QString() << false << QStringList{"watchdog", "mixer splitter"};
}

void MainWindowRoutingTest::effectsFollowOrderAndRouting()
{
    QFETCH(QString, order);
    QFETCH(bool, rackOnMaster);
    QFETCH(QStringList, path);

    makeWindow([&](SettingsManager& settings) {
        settings.audioSettings.effectsOrder = order;
        if (!rackOnMaster) {
            // The rack cannot be left out through effectsOrder, so its routing is what takes it
            // off the path between watchdog and mixer splitter.
            settings.vst3FxSettings.routing = QStringLiteral("in 1+2,out r");
        }
    });
    // The path is listed from source to destination with both ends included, so a chain without
    // effects has two entries.
    QCOMPARE(upstreamPath(m_window.get(), QStringLiteral("mixer splitter"), QStringLiteral("watchdog")), path);
    QCOMPARE(sourceOf(m_window->engine()->findNode(QStringLiteral("watchdog"))), QStringLiteral("mixer"));
    if (path.size() == 2) {
        QVERIFY(m_log->hasMessage(QtDebugMsg, QStringLiteral("Connected source directly to destination")));
    }
    // Every effect node has one place at most: none feeds two nodes.
    for (const char* effect : {"equalizer", "compressor", "limiter", "vst3 rack"}) {
        // Effects absent from the order must still exist as nodes. In the row with nothing at the
        // position, all four are found although none is in the path.
        APBaseNode* node = m_window->engine()->findNode(QLatin1String(effect));
        QVERIFY(node);
        int consumers = 0;
        for (const QString& name : m_window->engine()->nodeNames()) {
            APBaseNode* other = m_window->engine()->findNode(name);
            for (int port = 0; port < other->getNodeParams().inputPortCount; ++port) {
                // Looks from the consumer's side: each input port of each node is asked for its
                // source, and a match counts as one use of the effect. Zero is allowed, as for an
                // effect left out of the order.
                consumers += sourceOf(other, port) == QLatin1String(effect) ? 1 : 0;
            }
        }
        QVERIFY2(consumers <= 1, effect);
    }
}

void MainWindowRoutingTest::effectRoutedNowhereIsBuiltUnconnected()
{
    makeWindow([](SettingsManager& settings) {
        // This routing leaves the compressor without a source, and the chain closes over the gap:
        // equalizer feeds limiter directly.
        settings.compressorSettings.routing = QStringLiteral("in 3,out x");
    });
    APBaseNode* compressor = m_window->engine()->findNode(QStringLiteral("compressor"));
    QVERIFY(compressor);
    QVERIFY(sourceOf(compressor).isEmpty());
    QCOMPARE(upstreamPath(m_window.get(), QStringLiteral("mixer splitter"), QStringLiteral("watchdog")),
             (QStringList{"watchdog", "equalizer", "limiter", "vst3 rack", "mixer splitter"}));
}

void MainWindowRoutingTest::inputPositionsAndDucking_data()
{
    QTest::addColumn<int>("duckingDestination");
    QTest::addColumn<bool>("hasDucker");
    QTest::addColumn<QString>("mixerInput0Source");
    QTest::addColumn<QString>("mixerInput2Source");

    // The ducker replaces the direct source at one mixer input: destination 0 puts it at mixer
    // input 0, destination 1 at mixer input 2. With 5 no ducker is built and both inputs keep
    // their splitters.
    QTest::newRow("input 1 ducked") << 0 << true << "ducker" << "player splitter";
    QTest::newRow("player ducked") << 1 << true << "input1 after fx splitter" << "ducker";
    QTest::newRow("unknown destination") << 5 << false << "input1 after fx splitter" << "player splitter";
}

void MainWindowRoutingTest::inputPositionsAndDucking()
{
    QFETCH(int, duckingDestination);
    QFETCH(bool, hasDucker);
    QFETCH(QString, mixerInput0Source);
    QFETCH(QString, mixerInput2Source);

    makeWindow([&](SettingsManager& settings) {
        settings.audioSettings.input1.deviceName = EngineTest::jackDeviceName();
        settings.audioSettings.input2.deviceName = EngineTest::jackDeviceName();
        settings.audioSettings.duckingDestination = duckingDestination;
        // The order names all three effects, so their routing alone decides where each one lands.
        // Each gets a different position, which lets the checks below tell them apart by source.
        settings.audioSettings.effectsOrder = QStringLiteral("eq,comp,lim");
        settings.equalizerSettings.routing = QStringLiteral("in 1,out s+r");
        settings.compressorSettings.routing = QStringLiteral("in 2,out s+r");
        settings.limiterSettings.routing = QStringLiteral("player,out s+r");
        settings.vst3FxSettings.routing = QStringLiteral("in 1+2,out s");
    });
    QCOMPARE(upstreamPath(m_window.get(), QStringLiteral("input1 after fx splitter"), QStringLiteral("input1")),
             (QStringList{"input1", "input1 channel selector", "input1 gain", "input1 before fx splitter",
                          "equalizer", "input1 after fx splitter"}));
    QCOMPARE(sourceOf(m_window->engine()->findNode(QStringLiteral("input2 after fx splitter"))),
             QStringLiteral("compressor"));
    QCOMPARE(sourceOf(m_window->engine()->findNode(QStringLiteral("player splitter"))), QStringLiteral("limiter"));
    // The rack is routed to "out s" only, so the streaming gain takes its signal from the rack
    // while the recording gain stays directly on the mixer splitter.
    QCOMPARE(sourceOf(m_window->engine()->findNode(QStringLiteral("streaming gain"))), QStringLiteral("vst3 rack"));
    QCOMPARE(sourceOf(m_window->engine()->findNode(QStringLiteral("recording gain"))),
             QStringLiteral("mixer splitter"));

    QCOMPARE(m_window->engine()->findNode(QStringLiteral("ducker")) != nullptr, hasDucker);
    // The fourth output exists only with a ducker: it feeds the ducker's input 1, checked at the
    // end, next to the splitter's regular link to mixer input 1.
    QCOMPARE(m_window->engine()->findNode(QStringLiteral("input2 after fx splitter"))->getNodeParams().outputPortCount,
             hasDucker ? 4 : 3);
    APBaseNode* mixer = m_window->engine()->findNode(QStringLiteral("mixer"));
    QCOMPARE(sourceOf(mixer, 0), mixerInput0Source);
    QCOMPARE(sourceOf(mixer, 1), QStringLiteral("input2 after fx splitter"));
    QCOMPARE(sourceOf(mixer, 2), mixerInput2Source);
    QCOMPARE(sourceOf(mixer, 3), QStringLiteral("ravix link splitter"));
    if (hasDucker) {
        QCOMPARE(sourceOf(m_window->engine()->findNode(QStringLiteral("ducker")), 1),
                 QStringLiteral("input2 after fx splitter"));
    }
}

void MainWindowRoutingTest::monitorButtonsSelectMuxInputs_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("input1Named");
    QTest::addColumn<int>("muxInput");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("input 1") << "input1" << true << 1 << "Selected input 1 monitor";
    QTest::newRow("input 2") << "input2" << true << 3 << "Selected input 2 monitor";
    QTest::newRow("player") << "player" << true << 6 << "Selected file monitor";
    QTest::newRow("Link") << "remote" << true << 8 << "Selected RAVIX Link monitor";
    QTest::newRow("streaming") << "streaming" << true << 4 << "Selected streaming monitor";
    QTest::newRow("recording") << "recording" << true << 5 << "Selected recording monitor";
    // A mux input of -1 stands for no selection. It is expected with no button on, and also when
    // the chosen input has no device name.
    QTest::newRow("none") << "" << true << -1 << "No monitor source selected";
    QTest::newRow("input 1 without its device") << "input1" << false << -1 << "No monitor source selected";
}

void MainWindowRoutingTest::monitorButtonsSelectMuxInputs()
{
    QFETCH(QString, button);
    QFETCH(bool, input1Named);
    QFETCH(int, muxInput);
    QFETCH(QString, logLine);

    makeWindow([](SettingsManager& settings) {
        settings.audioSettings.input1.deviceName = EngineTest::jackDeviceName();
        settings.audioSettings.input2.deviceName = EngineTest::jackDeviceName();
        settings.audioSettings.monitor.deviceName = EngineTest::jackDeviceName();
    });
    auto* mux = m_window->engine()->node<APMuxNode>(QStringLiteral("monitor mux"));
    QVERIFY(mux);
    // Input 4 is the one the streaming row expects, so in that row the number does not change and
    // the log line is what shows that a selection took place.
    QCOMPARE(mux->getSelectedInput(), 4);

    // A Cue that is on goes off with a button choice; switched on first, as it
    // clears the buttons when it takes the monitor over.
    m_window->playerWindow()->setDeckCueActive(0, true);
    // A non-zero value, so that the reset to 0 checked at the end can be noticed.
    m_window->monitorCue()->setMonitorSelectionBeforeCue(2);
    SettingsManager::MixerSettings& mixer = SettingsManager::instance()->mixerSettings;
    // mixer is a reference, so these writes reach the shared settings. Each comparison sets its
    // flag to true or false, leaving one button on at most, and none for the empty name.
    mixer.input1MonitorEnabled = button == QLatin1String("input1");
    mixer.input2MonitorEnabled = button == QLatin1String("input2");
    mixer.playerMonitorEnabled = button == QLatin1String("player");
    mixer.remoteMonitorEnabled = button == QLatin1String("remote");
    mixer.streamingMonitorEnabled = button == QLatin1String("streaming");
    mixer.recordingMonitorEnabled = button == QLatin1String("recording");
    // A copy: clearing the device name affects only the argument passed below, while the graph was
    // already built with input 1 named.
    SettingsManager::AudioSettings audio = SettingsManager::instance()->audioSettings;
    if (!input1Named) {
        audio.input1.deviceName.clear();
    }
    // Cleared right before the call, so the expected line can't come from the build or from
    // switching the Cue on.
    m_log->clear();
    m_window->monitorCue()->selectMonitorInput(audio);
    QVERIFY(m_log->hasMessage(QtDebugMsg, logLine));
    QCOMPARE(mux->getSelectedInput(), muxInput);
    // The Cue and its remembered selection are checked only where a source was selected; the -1
    // rows make no claim about them.
    if (muxInput >= 0) {
        QVERIFY(!m_window->playerWindow()->isAnyCueActive());
        QCOMPARE(m_window->monitorCue()->monitorSelectionBeforeCue(), 0);
    }
}

RAVIX_TEST_MAIN(MainWindowRoutingTest)

#include "MainWindowRoutingTest.moc"
