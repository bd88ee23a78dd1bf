/*
 * Moves the controls of a real main window and checks what arrives at the audio graph nodes behind
 * them, and emits node signals to check what the window makes of them. The engine window, the tone
 * client and the dialog answerer are built once and shared, so a setting or slider position left
 * by one test is what the next one finds. A rebuild takes the stored settings, builds the graph
 * and joins the tone to the new capture ports. Control changes reach the nodes through calls
 * queued to another thread, so a test drains that thread before it reads a node.
 */
#include <memory>

#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "EngineWindow.h"
#include "RavixTest.h"
#include "audio/devices/APFileSourceNode.h"
#include "audio/effects/APCompressorNode.h"
#include "audio/effects/APEqualizerNode.h"
#include "audio/effects/APGainNode.h"
#include "audio/effects/APLimiterNode.h"
#include "audio/graph/APMixerNode.h"
#include "core/SettingsManager.h"
#include "engine/StationEngine.h"
#include "player/PlayerWindow.h"
#include "ui/dialogs/CompMeterWidget.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/FloatSlider.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/SliderSpinBoxWidget.h"
#include "ui/widgets/VUMeterWidget.h"

namespace {

// The mixer input that deck A, deck B and the soundboard share. Inputs 0 and 1 are the two the
// cross fader works on.
constexpr int kPlayerMixerInput = 2;

// How many connections a signal of the object has; QObject keeps the count to itself.
int receiverCount(const QObject* object, const char* signal)
{
    struct Access : QObject {
        static int count(const QObject* object, const char* signal)
        {
            // receivers() is protected, and C++ lets a derived class call it only through a
            // pointer of its own type, hence the cast.
            return static_cast<const Access*>(object)->receivers(signal);
        }
    };
    return Access::count(object, signal);
}

// The threads the debug lines of the effect setters come from, by their text.
struct ThreadLog {
    // Guards the hash, because Qt calls the handler on whichever thread logs, so the GUI and the
    // processing thread can be in it at once.
    QMutex mutex;
    // The key is the complete message text. A text logged twice keeps the thread of its last
    // occurrence.
    QHash<QString, QString> threadOfMessage;
    // The handler that was active before; it gets the forwarded messages and is installed again
    // afterwards.
    QtMessageHandler previous = nullptr;
};
// A Qt message handler is a plain function without a user argument, so it finds its log through
// this pointer. It has to be set for as long as recordThread is installed.
ThreadLog* threadLog = nullptr;

void recordThread(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        // The inner block releases the lock before the previous handler is called, so that handler
        // never runs under it.
        QMutexLocker lock(&threadLog->mutex);
        // The handler runs on the thread that logged the message, so the current thread's object
        // name tells where the setter ran.
        threadLog->threadOfMessage.insert(message, QThread::currentThread()->objectName());
    }
    // Debug lines are kept out of the test output while recording; other message types still go
    // through.
    if (threadLog->previous && type != QtDebugMsg) {
        threadLog->previous(type, context, message);
    }
}

} // namespace

// The control wiring of the mixer window, the effects dialog and the player on a graph that
// runs on the duplex JACK server of the device fixture: both inputs and the monitor on its
// device, a tone from jack_simple_client on PortAudio's capture ports.
class MainWindowControlsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void crossFaderSetsMixerInputGains_data();
    void crossFaderSetsMixerInputGains();
    void effectSignalsReachTheirNodes();
    void effectLevelsReachTheDialogMeters();
    void playerActivityDrivesMixerInput();
    void loudnessDisplayFollowsTheSetting();
    void missingInputLeavesItsStripUnwired();
    void twentyRebuildsKeepOneConnectionEach();

private:
    MainWindow* window() const { return m_engine->window(); }
    MixerWindow* mixer() const { return window()->mixerWindow(); }
    SettingsManager::AudioSettings jackSettings(bool withInput2 = true) const;
    // Returns false, after logging the reason, if the build fails or the tone cannot be joined.
    // Tests look their nodes up by name after calling it instead of keeping pointers across it.
    bool rebuildOnJack(bool withInput2 = true);
    // Returns once every call queued so far to the processing thread has run.
    void drainProcessingThread();

    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<EngineTest::EngineWindow> m_engine;
    std::unique_ptr<EngineTest::ToneClient> m_tone;
};

void MainWindowControlsTest::initTestCase()
{
    QVERIFY2(!EngineTest::duplexServer().isEmpty(), "runs under CTest with the JACK fixture");
    EngineTest::useServer(EngineTest::duplexServer());
    // Created before the window, so that it is already there while the window and its graph are
    // built.
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_engine = std::make_unique<EngineTest::EngineWindow>();
    QVERIFY(m_engine->isValid());
    m_tone = std::make_unique<EngineTest::ToneClient>(EngineTest::duplexServer());
    QVERIFY(m_tone->start());
    QVERIFY(rebuildOnJack());
}

void MainWindowControlsTest::cleanupTestCase()
{
    // The tone client goes first and the window after it, the reverse of the order in which they
    // were made.
    m_tone.reset();
    m_engine.reset();
    // Null if initTestCase returned at its first check, since Qt Test still runs the cleanup then.
    if (m_answerer) {
        QVERIFY2(m_answerer->dialogs().isEmpty(), qPrintable(m_answerer->dialogs().value(0).text));
    }
}

// Starts from a copy of the current settings, so a field a test has set, such as
// showShortTermLUFS, survives into the rebuild. The rate and the three device names are
// overwritten on each call, which also brings input 2 back after a rebuild without it.
SettingsManager::AudioSettings MainWindowControlsTest::jackSettings(bool withInput2) const
{
    SettingsManager::AudioSettings audio = m_engine->settings()->audioSettings;
    audio.sampleRate = 48000;
    audio.input1.deviceName = EngineTest::jackDeviceName();
    audio.input2.deviceName = withInput2 ? EngineTest::jackDeviceName() : QString();
    audio.monitor.deviceName = EngineTest::jackDeviceName();
    return audio;
}

bool MainWindowControlsTest::rebuildOnJack(bool withInput2)
{
    SettingsManager::AudioSettings audio = jackSettings(withInput2);
    // Stored as well as passed on, so the window's settings describe the graph that is being
    // built.
    m_engine->settings()->audioSettings = audio;
    if (!m_engine->rebuild(audio)) {
        qCritical("The graph build reported a failure");
        return false;
    }
    // The stream start made new PortAudio ports. The old stream's may still be listed for a
    // moment, and a join that went through in an earlier attempt refuses a second time, so
    // each attempt leaves first what it joins.
    const QString server = EngineTest::duplexServer();
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            QTest::qWait(200);
        }
        // Two ports are needed, one for each channel the tone is joined to. A wait that fails uses
        // up one of the three attempts.
        if (!EngineTest::waitForPortAudioCapturePorts(server, 2)) {
            continue;
        }
        const QString tone = m_tone->outputPorts().value(0);
        bool isJoined = true;
        for (const QString& port : EngineTest::portAudioCapturePorts(server)) {
            EngineTest::jackDisconnect(server, tone, port);
            // The connect call stands left of the &&, so it runs for each port even after an
            // earlier one failed. With the operands swapped, the first failure would skip the
            // remaining ports.
            isJoined = EngineTest::jackConnect(server, tone, port) && isJoined;
        }
        if (isJoined) {
            return true;
        }
    }
    qCritical("The tone could not be joined to PortAudio's capture ports");
    return false;
}

void MainWindowControlsTest::drainProcessingThread()
{
    auto* mixerNode = window()->engine()->node<APMixerNode>(QStringLiteral("mixer"));
    QVERIFY(mixerNode);
    // The handlers post to the node, some of them twice over: a few rounds reach past them.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
        // Events posted to one thread with equal priority run in order, so when this empty call
        // returns, the calls posted to that thread before it have run. It must come from a
        // different thread than the node's, as a blocking queued call to the own thread deadlocks.
        QMetaObject::invokeMethod(mixerNode, [] {}, Qt::BlockingQueuedConnection);
    }
}

void MainWindowControlsTest::crossFaderSetsMixerInputGains_data()
{
    QTest::addColumn<float>("position");
    QTest::addColumn<double>("input0Gain");
    QTest::addColumn<double>("input1Gain");
    // The fader turns down the side it moves away from: above 0 that is mixer input 0, below 0
    // mixer input 1. At -50 input 1 is left with a linear gain of 0.5 while input 0 stays at 1.
    QTest::newRow("input 2 only") << 100.0f << 0.0 << 1.0;
    QTest::newRow("input 2 at half") << -50.0f << 1.0 << 0.5;
    QTest::newRow("centre") << 0.0f << 1.0 << 1.0;
    QTest::newRow("input 1 only") << -100.0f << 1.0 << 0.0;
}

void MainWindowControlsTest::crossFaderSetsMixerInputGains()
{
    QFETCH(float, position);
    QFETCH(double, input0Gain);
    QFETCH(double, input1Gain);
    auto* mixerNode = window()->engine()->node<APMixerNode>(QStringLiteral("mixer"));
    QVERIFY(mixerNode);
    // The group is disabled when input 2 is missing, so this confirms that the graph under test
    // has both inputs.
    QVERIFY(mixer()->findChild<QGroupBox*>(QStringLiteral("crossFaderGroupBox"))->isEnabled());

    // Off the position first, so every row moves the slider.
    mixer()->crossFaderSlider()->setFloatValue(position > 0.0f ? -1.0f : 1.0f);
    // For 100 the slider has just gone to -1, for 0 and the negative rows to 1. A Qt slider
    // reports no change when it is given the value it already has, so without that step the centre
    // row could pass untested.
    mixer()->crossFaderSlider()->setFloatValue(position);
    drainProcessingThread();
    QCOMPARE(mixerNode->getLinearInputGain(0), input0Gain);
    QCOMPARE(mixerNode->getLinearInputGain(1), input1Gain);
}

// Emits the dialog's signals directly, without touching its widgets, so what is checked is the
// wiring from the dialog to the node setters and the thread these run on.
void MainWindowControlsTest::effectSignalsReachTheirNodes()
{
    EffectsWindow* effects = window()->effectsWindow();
    auto* equalizer = window()->engine()->node<APEqualizerNode>(QStringLiteral("equalizer"));
    auto* compressor = window()->engine()->node<APCompressorNode>(QStringLiteral("compressor"));
    auto* limiter = window()->engine()->node<APLimiterNode>(QStringLiteral("limiter"));
    QVERIFY(equalizer && compressor && limiter);

    ThreadLog log;
    // Set before the handler is installed, because a message from another thread may arrive at
    // once.
    threadLog = &log;
    log.previous = qInstallMessageHandler(recordThread);
    emit effects->EQEnableChanged(true);
    emit effects->EQValueChanged(3, -4.5);
    emit effects->compEnableChanged(true);
    emit effects->compMakeupGainChanged(2.5);
    emit effects->compAttackChanged(0.02);
    emit effects->compReleaseChanged(0.3);
    emit effects->compThresholdChanged(-18.0);
    emit effects->compRatioChanged(6.0);
    emit effects->compModeChanged(APCompressorNode::Peak);
    emit effects->limiterEnableChanged(true);
    emit effects->limiterPreGainChanged(3.0);
    emit effects->limiterCeilingChanged(-1.5);
    emit effects->limiterAttackChanged(0.004);
    emit effects->limiterReleaseChanged(0.2);
    // Has to come before the handler is removed: the setters run queued, and their debug lines
    // appear only while the thread is being drained.
    drainProcessingThread();
    qInstallMessageHandler(log.previous);
    threadLog = nullptr;

    // The checks wait until the old handler is back. A failing check returns from the test
    // immediately, which would otherwise leave the handler with a pointer to a log that is gone.
    QVERIFY(equalizer->isEnabled());
    QCOMPARE(equalizer->getEQValue(3), -4.5);
    QVERIFY(compressor->isEnabled());
    QCOMPARE(compressor->getMakeupGain(), 2.5f);
    QCOMPARE(compressor->getAttackTime(), 0.02f);
    QCOMPARE(compressor->getReleaseTime(), 0.3f);
    QCOMPARE(compressor->getTreshold(), -18.0f);
    QCOMPARE(compressor->getRatio(), 6.0f);
    QCOMPARE(compressor->getDetectionMode(), APCompressorNode::Peak);
    QVERIFY(limiter->isEnabled());
    QCOMPARE(limiter->getPreGain(), 3.0f);
    QCOMPARE(limiter->getCeiling(), -1.5f);
    QCOMPARE(limiter->getAttackTime(), 0.004f);
    QCOMPARE(limiter->getReleaseTime(), 0.2f);
    // The setters ran on the processing thread, not on the dialog's.
    const QString processingThread = QStringLiteral("Audio Processor Thread");
    for (const QString& line :
         {QStringLiteral("Changed EQ band 3 to -4.5 dB"), QStringLiteral("Ratio set to 1:6"),
          QStringLiteral("Treshold set to -18 dB"), QStringLiteral("Detection mode set to 1"),
          QStringLiteral("Pre-gain set to 3 dB"), QStringLiteral("Ceiling set to -1.5 dB")}) {
        // Checked separately, so a line that was never logged is reported by its text and not as
        // an empty thread name.
        QVERIFY2(log.threadOfMessage.contains(line), qPrintable(line));
        QCOMPARE(log.threadOfMessage.value(line), processingThread);
    }

    // A preset is loaded by its name.
    emit effects->EQPresetChanged(1, QStringLiteral("Manual"));
    emit effects->EQValueChanged(3, 0.0);
    drainProcessingThread();
    const QList<double> manual = APEqualizerNode::getEQBandsFromPreset(QStringLiteral("Manual"));
    // Band 0 is compared because band 3 was moved again after the preset was loaded.
    QCOMPARE(equalizer->getEQValue(0), manual.value(0));
}

void MainWindowControlsTest::effectLevelsReachTheDialogMeters()
{
    // Routed nowhere, the two effects are built but get no blocks, so no level of their own
    // crosses the ones sent here.
    SettingsManager* settings = m_engine->settings();
    settings->compressorSettings.routing = QStringLiteral("nowhere");
    settings->limiterSettings.routing = QStringLiteral("nowhere");
    QVERIFY(rebuildOnJack());
    EffectsWindow* effects = window()->effectsWindow();
    auto* compressor = window()->engine()->node<APCompressorNode>(QStringLiteral("compressor"));
    auto* limiter = window()->engine()->node<APLimiterNode>(QStringLiteral("limiter"));
    QVERIFY(compressor && limiter);
    CompMeterWidget* compMeter = effects->getCompMeter();
    CompMeterWidget* limiterMeter = effects->getLimiterMeter();
    // The meters smooth each report: from 0, a report moves 0.4 of the way towards it.
    compMeter->resetCompMeterSlot();
    limiterMeter->resetCompMeterSlot();

    emit compressor->newCompressorLevelAvailableSignal(-6.5f);
    emit limiter->newLimiterLevelAvailableSignal(-2.25f);
    // One report takes the meter from 0 to -6.5 * 0.4 = -2.6. A second delivery of the same report
    // would take it on to -4.16, so the value also tells whether it arrived once.
    QTRY_COMPARE(compMeter->level(), -6.5f * 0.4f);
    QTRY_COMPARE(limiterMeter->level(), -2.25f * 0.4f);
    emit compressor->resetMeterSignal();
    emit limiter->resetMeterSignal();
    QTRY_COMPARE(compMeter->level(), 0.0f);
    QTRY_COMPARE(limiterMeter->level(), 0.0f);

    // A freshly constructed settings object supplies the default routing, and the rebuild puts
    // both effects back into the signal path for the tests that follow.
    settings->compressorSettings.routing = SettingsManager::CompressorSettings().routing;
    settings->limiterSettings.routing = SettingsManager::LimiterSettings().routing;
    QVERIFY(rebuildOnJack());
}

void MainWindowControlsTest::playerActivityDrivesMixerInput()
{
    auto* mixerNode = window()->engine()->node<APMixerNode>(QStringLiteral("mixer"));
    auto* deckA = window()->engine()->node<APFileSourceNode>(QStringLiteral("deck A source"));
    auto* deckB = window()->engine()->node<APFileSourceNode>(QStringLiteral("deck B source"));
    auto* soundboard = window()->engine()->node<APFileSourceNode>(QStringLiteral("soundboard source"));
    QVERIFY(mixerNode && deckA && deckB && soundboard);
    drainProcessingThread();
    // The input may still be on from before and is released with a delay, so the test waits for
    // the idle state it starts from.
    QTRY_VERIFY_WITH_TIMEOUT(!mixerNode->isInputActive(kPlayerMixerInput), 5000);

    emit deckA->activeStateChanged(true);
    drainProcessingThread();
    QVERIFY(mixerNode->isInputActive(kPlayerMixerInput));
    emit soundboard->activeStateChanged(true);
    // The soundboard is already active when deck A stops, so the shared input has to stay on: it
    // follows all the sources together, not the last report.
    emit deckA->activeStateChanged(false);
    drainProcessingThread();
    QVERIFY(mixerNode->isInputActive(kPlayerMixerInput));
    // A cut: the deck that ends reports before the one that starts, and the input stays.
    emit soundboard->activeStateChanged(false);
    // Read without draining, right after the last active source has stopped. The input must not
    // drop at that moment, otherwise a cut between two sources would be interrupted.
    QVERIFY(mixerNode->isInputActive(kPlayerMixerInput));
    emit deckB->activeStateChanged(true);
    emit deckB->activeStateChanged(false);
    QVERIFY(mixerNode->isInputActive(kPlayerMixerInput));
    QTRY_VERIFY_WITH_TIMEOUT(!mixerNode->isInputActive(kPlayerMixerInput), 5000);
    StationEngine* engine = window()->engine();
    // The last report of each source was false, so the engine's own playing flags must have
    // followed.
    QVERIFY(!engine->isDeckAPlaying() && !engine->isDeckBPlaying() && !engine->isSoundboardPlaying());
}

void MainWindowControlsTest::loudnessDisplayFollowsTheSetting()
{
    auto* meter = window()->findChild<VUMeterWidget*>(QStringLiteral("mainVUMeter"));
    auto* label = window()->findChild<QLabel*>(QStringLiteral("mainLUFSLabel"));
    QVERIFY(meter && label);
    QSignalSpy loudness(meter, &VUMeterWidget::lufsUpdated);

    SettingsManager::AudioSettings& audio = m_engine->settings()->audioSettings;
    // The flag goes into the stored settings, from which rebuildOnJack takes its copy; it takes
    // effect with the rebuild.
    audio.showShortTermLUFS = true;
    QVERIFY(rebuildOnJack());
    // isHidden() tells whether the label itself was hidden, whether or not its window is on
    // screen.
    QVERIFY(!label->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(!loudness.isEmpty(), 10000);
    QCOMPARE(label->text(), VUMeterWidget::lufsText(loudness.last().first().toFloat()));

    audio.showShortTermLUFS = false;
    QVERIFY(rebuildOnJack());
    QVERIFY(label->isHidden());
    // Drops the reports from the graph with the display on, so that the wait below counts new ones
    // only.
    loudness.clear();
    QTest::qWait(1500);
    QVERIFY(loudness.isEmpty());
}

void MainWindowControlsTest::missingInputLeavesItsStripUnwired()
{
    QVERIFY(rebuildOnJack(false));
    QVERIFY(!window()->engine()->findNode(QStringLiteral("input2 gain")));
    // isVisibleTo() answers as if the mixer window were shown, so the check does not depend on it
    // being open.
    QVERIFY(!mixer()->findChild<QGroupBox*>(QStringLiteral("input2GroupBox"))->isVisibleTo(mixer()));
    QVERIFY(!mixer()->findChild<QGroupBox*>(QStringLiteral("crossFaderGroupBox"))->isEnabled());

    // The gain of each gain node before the controls of the missing strip are moved. Compared by
    // name afterwards, it shows whether the slider or the mute button reached a node of another
    // strip.
    QHash<QString, double> gains;
    for (const QString& name : window()->engine()->nodeNames()) {
        // The typed lookup yields null for a node of another kind, which keeps the other nodes out
        // of the hash.
        if (auto* gain = window()->engine()->node<APGainNode>(name)) {
            gains.insert(name, gain->getLogGain());
        }
    }
    mixer()->input2GainSlider()->setValue(-17.0);
    mixer()->input2MuteButton()->click();
    drainProcessingThread();
    for (auto gain = gains.cbegin(); gain != gains.cend(); ++gain) {
        QCOMPARE(window()->engine()->node<APGainNode>(gain.key())->getLogGain(), gain.value());
        QVERIFY2(!window()->engine()->node<APGainNode>(gain.key())->isMuted(), qPrintable(gain.key()));
    }
    // A second click undoes the mute and the slider returns to 0, so the strip is neutral when the
    // rebuild brings input 2 back.
    mixer()->input2MuteButton()->click();
    mixer()->input2GainSlider()->setValue(0.0);
    QVERIFY(rebuildOnJack());
}

void MainWindowControlsTest::twentyRebuildsKeepOneConnectionEach()
{
    for (int rebuild = 0; rebuild < 20; ++rebuild) {
        QVERIFY(rebuildOnJack());
    }
    // Lets events still queued by the rebuilds run before the connections are counted.
    QTest::qWait(500);
    // A rebuild that connected again without dropping the old connection would raise these counts
    // with each pass, and one that dropped it without connecting again would leave 0.
    QCOMPARE(receiverCount(mixer(), SIGNAL(crossFaderChanged(float))), 1);
    QCOMPARE(receiverCount(mixer(), SIGNAL(monitorSelectionChanged())), 1);
    QCOMPARE(receiverCount(window()->playerWindow(), SIGNAL(deckCueChanged(int,bool))), 1);
    QCOMPARE(receiverCount(window()->playerWindow(), SIGNAL(soundboardCueChanged(bool))), 1);
    auto* meter = window()->findChild<VUMeterWidget*>(QStringLiteral("mainVUMeter"));
    QCOMPARE(receiverCount(meter, SIGNAL(lufsUpdated(float))), 1);
    // One gain node per strip: the player strip's move lands on one node only.
    QCOMPARE(receiverCount(mixer(), SIGNAL(playerGainChanged(double))), 1);
    mixer()->playerGainSlider()->setValue(-9.0);
    drainProcessingThread();
    int movedNodes = 0;
    for (const QString& name : window()->engine()->nodeNames()) {
        auto* gain = window()->engine()->node<APGainNode>(name);
        // Nodes that are not gain nodes give null and count as 0. The count alone does not tell
        // which node moved, so the player's node is checked by name below.
        movedNodes += gain && gain->getLogGain() == -9.0 ? 1 : 0;
    }
    QCOMPARE(movedNodes, 1);
    QCOMPARE(window()->engine()->node<APGainNode>(QStringLiteral("player gain"))->getLogGain(), -9.0);
    mixer()->playerGainSlider()->setValue(0.0);
}

RAVIX_TEST_MAIN(MainWindowControlsTest)
#include "MainWindowControlsTest.moc"
