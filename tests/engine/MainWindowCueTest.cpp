/*
 * Checks how a Cue in the player takes over the monitor output and how the earlier monitor
 * selection comes back. Each step is judged at three places: the input the monitor mux has
 * selected, the mutes of the cue mixer's inputs and the selection index with its remembered copy.
 * One engine window serves the whole class, so init() ends the cues, unmutes the monitor and
 * selects input 2 again before each test. A shared answerer replies to the message boxes and
 * records them for the tests to read.
 */
#include <memory>

#include <QAbstractButton>
#include <QMessageBox>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "EngineWindow.h"
#include "RavixTest.h"
#include "audio/effects/APGainNode.h"
#include "audio/graph/APMixerNode.h"
#include "audio/graph/APMuxNode.h"
#include "core/SettingsManager.h"
#include "player/PlayerWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MonitorCue.h"
#include "ui/widgets/MixerWindow.h"

namespace {

const QString kMutedTitle = QStringLiteral("Monitor muted");
const QString kMutedText = QStringLiteral("The monitor channel is muted.\n\nUnmute the monitor channel now?");
// Inputs of the monitor mux, numbered differently from monitorSelectionIndex(): monitoring input 2
// is mux input 3 but selection 2, and streaming is mux input 4 but selection 5.
constexpr int kCueMixInput = 7;
constexpr int kInput2AfterEffectsInput = 3;
constexpr int kStreamingInput = 4;

} // namespace

// The player's Cue taking the monitor over and giving it back, on a graph whose input 2 and
// monitor are the device of the duplex JACK server.
class MainWindowCueTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void cueTakesTheMonitorAndGivesItBack();
    void monitorButtonEndsTheCues();
    void mutedMonitorAsksBeforeCue();
    void cueAfterRebuildIsHeardAgain();

private:
    MainWindow* window() const { return m_engine->window(); }
    MixerWindow* mixer() const { return window()->mixerWindow(); }
    PlayerWindow* player() const { return window()->playerWindow(); }
    // Looked up by name on each call and not kept, so that the checks after a rebuild see the
    // nodes of the graph as it is then.
    APMuxNode* mux() const { return window()->engine()->node<APMuxNode>(QStringLiteral("monitor mux")); }
    APMixerNode* cueMixer() const { return window()->engine()->node<APMixerNode>(QStringLiteral("cue monitor mixer")); }
    void answerWith(QMessageBox::StandardButton button);

    // Declared before m_engine and therefore destroyed after it, so a dialog raised while the
    // window goes down still finds its answerer.
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<EngineTest::EngineWindow> m_engine;
};

void MainWindowCueTest::initTestCase()
{
    QVERIFY2(!EngineTest::duplexServer().isEmpty(), "runs under CTest with the JACK fixture");
    EngineTest::useServer(EngineTest::duplexServer());
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_engine = std::make_unique<EngineTest::EngineWindow>([](SettingsManager& settings) {
        settings.audioSettings.input2.deviceName = EngineTest::jackDeviceName();
        settings.audioSettings.monitor.deviceName = EngineTest::jackDeviceName();
    });
    QVERIFY(m_engine->isValid());
    QVERIFY(mux() && cueMixer());
    QVERIFY(player()->isCueAvailable());
}

void MainWindowCueTest::init()
{
    // Comes first: a test that ended early may have left No as the answer, and the steps below may
    // ask while the monitor is still muted.
    answerWith(QMessageBox::Yes);
    player()->clearAllCues();
    // Unmuting has to precede the selection, because selecting a monitor source on a muted channel
    // asks a question.
    mixer()->setMonitorMuted(false);
    mixer()->selectInput2Monitor();
    // Drops dialogs raised by the reset itself, so a test counts its own alone.
    m_answerer->clear();
    QCOMPARE(mux()->getSelectedInput(), kInput2AfterEffectsInput);
    QCOMPARE(window()->monitorCue()->monitorSelectionIndex(), 2);
}

void MainWindowCueTest::cleanupTestCase()
{
    m_engine.reset();
}

void MainWindowCueTest::answerWith(QMessageBox::StandardButton button)
{
    m_answerer->setChooser([button](QMessageBox* box) { return box->button(button); });
}

void MainWindowCueTest::cueTakesTheMonitorAndGivesItBack()
{
    player()->setDeckCueActive(0, true);
    QCOMPARE(mux()->getSelectedInput(), kCueMixInput);
    QCOMPARE(window()->monitorCue()->monitorSelectionIndex(), 0);
    QCOMPARE(window()->monitorCue()->monitorSelectionBeforeCue(), 2);
    // Inputs 0 and 1 of the cue mixer belong to the two decks; the input without an active Cue
    // stays muted.
    QVERIFY(!cueMixer()->isInputMuted(0));
    QVERIFY(cueMixer()->isInputMuted(1));

    // The second Cue finds the buttons cleared and keeps what the first remembered.
    player()->setDeckCueActive(1, true);
    QCOMPARE(window()->monitorCue()->monitorSelectionBeforeCue(), 2);
    QVERIFY(!cueMixer()->isInputMuted(1));
    player()->setDeckCueActive(0, false);
    // Deck 1's Cue still holds the monitor, so ending deck 0's mutes its input but restores
    // nothing yet.
    QCOMPARE(mux()->getSelectedInput(), kCueMixInput);
    QVERIFY(cueMixer()->isInputMuted(0));

    player()->setDeckCueActive(1, false);
    QVERIFY(m_engine->settings()->mixerSettings.input2MonitorEnabled);
    QCOMPARE(window()->monitorCue()->monitorSelectionIndex(), 2);
    QCOMPARE(mux()->getSelectedInput(), kInput2AfterEffectsInput);
    // 0 means nothing is remembered any more; the next Cue starts afresh.
    QCOMPARE(window()->monitorCue()->monitorSelectionBeforeCue(), 0);

    // The soundboard's Cue works the same on the cue mixer's third input.
    player()->setSoundboardCueActive(true);
    QVERIFY(!cueMixer()->isInputMuted(2));
    QCOMPARE(mux()->getSelectedInput(), kCueMixInput);
    player()->setSoundboardCueActive(false);
    QVERIFY(cueMixer()->isInputMuted(2));
    QCOMPARE(mux()->getSelectedInput(), kInput2AfterEffectsInput);
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void MainWindowCueTest::monitorButtonEndsTheCues()
{
    player()->setDeckCueActive(0, true);
    player()->setSoundboardCueActive(true);
    QCOMPARE(mux()->getSelectedInput(), kCueMixInput);

    // A source chosen by hand wins over the cues: both end, and the remembered input 2 is dropped
    // instead of restored.
    mixer()->selectStreamingMonitor();
    QVERIFY(!player()->isAnyCueActive());
    QCOMPARE(mux()->getSelectedInput(), kStreamingInput);
    QCOMPARE(window()->monitorCue()->monitorSelectionIndex(), 5);
    QCOMPARE(window()->monitorCue()->monitorSelectionBeforeCue(), 0);
    QVERIFY(cueMixer()->isInputMuted(0));
    QVERIFY(cueMixer()->isInputMuted(2));
}

void MainWindowCueTest::mutedMonitorAsksBeforeCue()
{
    mixer()->setMonitorMuted(true);
    answerWith(QMessageBox::No);
    player()->setDeckCueActive(0, true);
    // No: the Cue goes off and input 2 comes back; still muted, its selection asks again, and
    // No leaves no monitor source.
    QCOMPARE(m_answerer->dialogs().size(), 2);
    for (const RavixTest::DialogAnswerer::Dialog& dialog : m_answerer->dialogs()) {
        QCOMPARE(dialog.title, kMutedTitle);
        QCOMPARE(dialog.text, kMutedText);
    }
    QVERIFY(!player()->isDeckCueActive(0));
    QCOMPARE(window()->monitorCue()->monitorSelectionIndex(), 0);
    // The mux reports -1 when no input is selected.
    QCOMPARE(mux()->getSelectedInput(), -1);
    QVERIFY(cueMixer()->isInputMuted(0));

    // Yes unmutes the monitor channel, down to its gain node.
    m_answerer->clear();
    answerWith(QMessageBox::Yes);
    player()->setDeckCueActive(0, true);
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QVERIFY(player()->isDeckCueActive(0));
    QCOMPARE(mux()->getSelectedInput(), kCueMixInput);
    QVERIFY(!m_engine->settings()->mixerSettings.monitorMuted);
    auto* monitorGain = window()->engine()->node<APGainNode>(QStringLiteral("monitor gain"));
    QVERIFY(monitorGain);
    // Polled, not read once, so the node may take up the change later than the setting does.
    QTRY_VERIFY(!monitorGain->isMuted());
}

void MainWindowCueTest::cueAfterRebuildIsHeardAgain()
{
    player()->setDeckCueActive(1, true);
    // Deck 1's Cue is active during the rebuild, so the new graph must take both the mux input and
    // the mutes from the player's state.
    QVERIFY(m_engine->rebuild());
    QVERIFY(mux() && cueMixer());
    QCOMPARE(mux()->getSelectedInput(), kCueMixInput);
    QVERIFY(cueMixer()->isInputMuted(0));
    QVERIFY(!cueMixer()->isInputMuted(1));
    QVERIFY(cueMixer()->isInputMuted(2));
    player()->setDeckCueActive(1, false);
    QCOMPARE(mux()->getSelectedInput(), kInput2AfterEffectsInput);
}

RAVIX_TEST_MAIN(MainWindowCueTest)
#include "MainWindowCueTest.moc"
