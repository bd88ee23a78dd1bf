/*
 * Drives the effects dialog of one real main window and checks what each choice does to the
 * settings and the running audio graph. The window, the tone client, the log capture and the
 * dialog answerer are shared by all tests, and the log and the recorded dialogs are emptied before
 * each one. Rebuilds are counted from a log line, while the graph's wiring is read from its nodes.
 * After rebuilding the graph a test joins the tone again, so that the next one has a signal.
 */
#include <memory>

#include <QComboBox>
#include <QGroupBox>
#include <QTemporaryDir>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "EngineWindow.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "audio/graph/APBaseNode.h"
#include "core/EncoderCodec.h"
#include "core/SettingsManager.h"
#include "ui/dialogs/CompMeterWidget.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/SliderSpinBoxWidget.h"

namespace {

// One line per build of the graph, written when the master insertion point is filled.
const QString kBuildLine = QStringLiteral("Inserting effects between mixer and splitter");
constexpr int kRecordingStopTimeoutMs = 10000;

} // namespace

// The effects dialog's order and routing choices on the real main window, whose graph runs on
// the duplex JACK server of the device fixture with input 1 and the monitor on its device and
// jack_simple_client's tone on PortAudio's capture ports.
class EffectsWindowRebuildTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void orderChoiceRebuildsTheGraph();
    void compressorMeterShowsTheReduction();
    void routingIsLockedWhileRecording();

private:
    MainWindow* window() const { return m_engine->window(); }
    EffectsWindow* effects() const { return window()->effectsWindow(); }
    template <typename T>
    T* control(const char* name) const
    {
        // Matches both the object name and the widget type and gives null if either differs, so
        // the names used in the tests must follow those in the dialog.
        return effects()->findChild<T*>(QLatin1String(name));
    }
    int buildCount() const;

    std::unique_ptr<RavixTest::LogCapture> m_log;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<EngineTest::EngineWindow> m_engine;
    std::unique_ptr<EngineTest::ToneClient> m_tone;
};

void EffectsWindowRebuildTest::initTestCase()
{
    QVERIFY2(!EngineTest::duplexServer().isEmpty(), "runs under CTest with the JACK fixture");
    // Has to come before the window is made, since the window's JACK client opens on the server
    // selected here.
    EngineTest::useServer(EngineTest::duplexServer());
    // Before the window, so its later messages reach the capture.
    m_log = std::make_unique<RavixTest::LogCapture>(RavixTest::LogCapture::Echo::WarningsAndWorse);
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_engine = std::make_unique<EngineTest::EngineWindow>(
        [](SettingsManager& settings) { EngineTest::selectJackDevices(settings); });
    QVERIFY(m_engine->isValid());
    m_tone = std::make_unique<EngineTest::ToneClient>(EngineTest::duplexServer());
    QVERIFY(m_tone->start());
    // Possible only now: the capture ports it joins belong to the window's audio stream, and the
    // call waits for them to appear.
    QVERIFY(m_tone->connectToPortAudio());
}

void EffectsWindowRebuildTest::init()
{
    // Makes buildCount relative to the current test, so the builds of the window's start and of
    // earlier tests do not count.
    m_log->clear();
    m_answerer->clear();
}

void EffectsWindowRebuildTest::cleanupTestCase()
{
    // The tone client goes first, while the window still runs. Both end before the log capture and
    // the answerer, which are still there for whatever the closing window logs or asks.
    m_tone.reset();
    m_engine.reset();
}

int EffectsWindowRebuildTest::buildCount() const
{
    return int(m_log->messages().count(kBuildLine));
}

void EffectsWindowRebuildTest::orderChoiceRebuildsTheGraph()
{
    auto* order = control<QComboBox>("effectsOrderComboBox");
    // The start must differ from the index chosen below, because a combo box emits no change
    // signal when its current index is set again.
    QCOMPARE(order->currentIndex(), 0);

    order->setCurrentIndex(5);
    QCOMPARE(buildCount(), 1);
    QCOMPARE(m_engine->settings()->audioSettings.effectsOrder, QStringLiteral("lim,comp,eq"));
    // Signal order from source to sink. The three effects follow the stored text lim,comp,eq, with
    // the rack still behind them.
    const QStringList chain{"watchdog", "limiter", "compressor", "equalizer", "vst3 rack", "mixer splitter"};
    QCOMPARE(EngineTest::upstreamPath(window(), QStringLiteral("mixer splitter"), QStringLiteral("watchdog")), chain);
    // Every channel's port takes the same neighbour, not only the first.
    for (int index = 1; index < chain.size(); ++index) {
        APBaseNode* node = window()->engine()->findNode(chain[index]);
        QVERIFY(node);
        for (int port = 0; port < node->getNodeParams().inputPortCount; ++port) {
            QCOMPARE(EngineTest::sourceOf(node, port), chain[index - 1]);
        }
    }
    QVERIFY(m_answerer->dialogs().isEmpty());
    QVERIFY(m_tone->connectToPortAudio());
}

void EffectsWindowRebuildTest::compressorMeterShowsTheReduction()
{
    CompMeterWidget* meter = effects()->getCompMeter();
    // Clears any earlier reading, so that a level below zero can only come from the compression
    // set up here.
    meter->resetCompMeterSlot();
    // The tone peaks near -14 dBFS, well above this threshold.
    control<SliderSpinBoxWidget>("compThresholdSlider")->setValue(-24.0);
    // Emitting the signal runs the dialog's handler as a click would; setChecked would not emit
    // clicked.
    emit control<QGroupBox>("compGroupBox")->clicked(true);
    QCOMPARE(m_engine->settings()->compressorSettings.threshold, -24.0f);
    // The reading arrives while the event loop runs, so it is polled for up to a second.
    QTRY_VERIFY_WITH_TIMEOUT(meter->level() < 0.0f, 1000);
    // Threshold and switch take effect in the running graph, without a rebuild.
    QCOMPARE(buildCount(), 0);
}

void EffectsWindowRebuildTest::routingIsLockedWhileRecording()
{
    SettingsManager* settings = m_engine->settings();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    SettingsManager::EncoderSettings encoder;
    encoder.name = QStringLiteral("Effects test WAV");
    encoder.codec = static_cast<int>(EncoderCodec::WAV);
    settings->encoders.append(encoder);
    settings->recordSettings.folder = folder.path();
    settings->recordSettings.fileName = QStringLiteral("rec_%Y%m%d_%H_%M_%S.wav");
    // The recording refers to its encoder by name, so this must equal the name of the entry just
    // appended.
    settings->recordSettings.encoderName = encoder.name;
    auto* routing = control<QComboBox>("limiterRoutingComboBox");
    // Kept to show that the refused change leaves both the stored routing and the box as they
    // were.
    const QString stored = settings->limiterSettings.routing;
    const int storedIndex = routing->currentIndex();

    window()->on_startRecordingButton_clicked();
    QCOMPARE(window()->engine()->recordingStatus(), 1);
    routing->setCurrentIndex(1);
    const auto dialogs = m_answerer->dialogs();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().title, QStringLiteral("Info"));
    QCOMPARE(dialogs.first().text, QStringLiteral("Changing the routing is not allowed while streaming or recording."));
    QCOMPARE(routing->currentIndex(), storedIndex);
    QCOMPARE(settings->limiterSettings.routing, stored);
    QCOMPARE(buildCount(), 0);

    window()->on_stopRecordingButton_clicked();
    // Stopping takes effect with a delay. The routing stays locked until the status is 0, so the
    // next choice has to wait for it.
    QTRY_COMPARE_WITH_TIMEOUT(window()->engine()->recordingStatus(), 0, kRecordingStopTimeoutMs);
    // Unlocked again: the same choice goes through.
    m_answerer->clear();
    routing->setCurrentIndex(1);
    QCOMPARE(buildCount(), 1);
    QCOMPARE(settings->limiterSettings.routing, QStringLiteral("in 1+2,out s"));
    QVERIFY(!EngineTest::sourceOf(window()->engine()->findNode(QStringLiteral("limiter"))).isEmpty());
    QVERIFY(m_answerer->dialogs().isEmpty());

    // Restores the routing for later tests. Only the answerer was cleared above, not the log, so
    // this second build brings the count to 2.
    routing->setCurrentIndex(storedIndex);
    QCOMPARE(buildCount(), 2);
    QVERIFY(m_tone->connectToPortAudio());
}

RAVIX_TEST_MAIN(EffectsWindowRebuildTest)
#include "EffectsWindowRebuildTest.moc"
