/*
 * Builds one main window's audio graph on a JACK server, feeds it a test tone, and then changes
 * settings while the graph runs. Each test writes values into the shared audio settings, emits a
 * signal of the settings window and looks at the engine: the first reads the values back from the
 * ducker node, the second counts and times the engine's detection signals. The graph is built once
 * in initTestCase and neither test rebuilds it, so both act on the same window and settings.
 */
#include <memory>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "EngineWindow.h"
#include "RavixTest.h"
#include "audio/effects/APDuckerNode.h"
#include "core/SettingsManager.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"
#include "engine/StationEngine.h"

// Settings applied to the running graph of a window with both inputs on a JACK server and
// jack_simple_client's tone on them: the ducker's values and the level meter's detection.
class MainWindowSettingsApplyEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void duckingValuesReachTheDucker();
    void detectionChangeReportsTheSignalAgain();

private:
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<EngineTest::EngineWindow> m_engine;
    std::unique_ptr<EngineTest::ToneClient> m_tone;
};

void MainWindowSettingsApplyEngineTest::initTestCase()
{
    QVERIFY2(!EngineTest::duplexServer().isEmpty(), "runs under CTest with the JACK fixture");
    EngineTest::useServer(EngineTest::duplexServer());
    // Made before the window, so that a dialog raised while the window or its graph is built is
    // recorded too; cleanupTestCase expects none.
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_engine = std::make_unique<EngineTest::EngineWindow>();
    QVERIFY(m_engine->isValid());
    m_tone = std::make_unique<EngineTest::ToneClient>(EngineTest::duplexServer());
    QVERIFY(m_tone->start());
    SettingsManager::AudioSettings& audio = m_engine->settings()->audioSettings;
    audio.sampleRate = 48000;
    audio.input1.deviceName = EngineTest::jackDeviceName();
    // Input 2 keys the ducker: without it the graph has none.
    audio.input2.deviceName = EngineTest::jackDeviceName();
    QVERIFY(m_engine->rebuild(audio));
    // Comes after the rebuild, because the input devices are only named in the settings just
    // above.
    QVERIFY(m_tone->connectToPortAudio());
}

void MainWindowSettingsApplyEngineTest::cleanupTestCase()
{
    m_tone.reset();
    m_engine.reset();
    // Null when initTestCase stopped at its first check, since cleanupTestCase runs even then.
    if (m_answerer) {
        // value(0) gives a default entry on an empty list, so building the message does no harm
        // when there was no dialog.
        QVERIFY2(m_answerer->dialogs().isEmpty(), qPrintable(m_answerer->dialogs().value(0).text));
    }
}

void MainWindowSettingsApplyEngineTest::duckingValuesReachTheDucker()
{
    auto* ducker = m_engine->window()->engine()->node<APDuckerNode>(QStringLiteral("ducker"));
    QVERIFY(ducker);
    SettingsManager::AudioSettings& audio = m_engine->settings()->audioSettings;
    // The opposite of the current state, so the comparison below cannot pass on a value that was
    // already there.
    audio.duckingIsEnabled = !ducker->isDuckingEnabled();
    audio.duckingThreshold = -31;
    audio.duckingAmount = 7;
    audio.duckingEnvelopeAttack = 0.02;
    audio.duckingEnvelopeRelease = 0.75;
    emit m_engine->window()->settingsWindow()->audioDuckingSettingsChangedSignal();
    QCOMPARE(ducker->isDuckingEnabled(), audio.duckingIsEnabled);
    QCOMPARE(ducker->getThreshold(), -31.0f);
    QCOMPARE(ducker->getDuckAmount(), 7.0f);
    // QCOMPARE is fuzzy for floats, so narrowing 0.02 and 0.75 on the way does not matter, while a
    // change of unit would fail.
    QCOMPARE(ducker->getAttackEnvTime(), 0.02f);
    QCOMPARE(ducker->getReleaseEnvTime(), 0.75f);
}

void MainWindowSettingsApplyEngineTest::detectionChangeReportsTheSignalAgain()
{
    QSignalSpy detected(m_engine->window()->engine(), &StationEngine::signalDetected);
    SettingsManager::AudioSettings& audio = m_engine->settings()->audioSettings;
    audio.signalThreshold = -50;
    audio.signalDuration = 0.1;
    emit m_engine->window()->settingsWindow()->audioSignalDetectionSettingsChangedSignal();
    // This first report puts the engine in the state the second half needs: a signal that is
    // present and already reported.
    QTRY_VERIFY_WITH_TIMEOUT(!detected.isEmpty(), 10000);

    // The tone stays: only the reset lets the engine report it once more, after the new duration.
    constexpr double kNewDuration = 1.0;
    audio.signalDuration = kNewDuration;
    detected.clear();
    QElapsedTimer sinceChange;
    // Started before the signal is emitted, so the measured time cannot come out shorter than the
    // engine's own wait.
    sinceChange.start();
    emit m_engine->window()->settingsWindow()->audioSignalDetectionSettingsChangedSignal();
    QTRY_VERIFY_WITH_TIMEOUT(!detected.isEmpty(), 10000);
    // At least 800 ms of the 1000 must have passed; a report still using the old 0.1 s would come
    // too early.
    QVERIFY2(sinceChange.elapsed() >= kNewDuration * 1000 * 0.8, qPrintable(QString::number(sinceChange.elapsed())));
    // Two more seconds, twice the duration, leave room for an unwanted repeat before the count is
    // checked.
    QTest::qWait(static_cast<int>(kNewDuration * 1000) * 2);
    QCOMPARE(detected.size(), 1);
}

RAVIX_TEST_MAIN(MainWindowSettingsApplyEngineTest)
#include "MainWindowSettingsApplyEngineTest.moc"
