/*
 * Drives a PlayerWindow over real gain and file source nodes and reads back what it wrote to them.
 * init() makes a fresh library folder, a graph with its processing thread and a window that holds
 * no nodes yet; a test calls handOver() to lend it the nodes, then acts on the decks, the
 * crossfader or the buttons. The crossfade gain nodes are joined to nothing, so their gains are
 * compared as numbers and not heard in the chain. The window borrows the nodes, so cleanup()
 * destroys it before the graph.
 */
#include <cmath>
#include <memory>

#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "../graph/ProcessingThread.h"
#include "../library/LibraryTestSupport.h"
#include "PlayerTestSupport.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "audio/devices/APFileSourceNode.h"
#include "audio/effects/APGainNode.h"
#include "core/SettingsManager.h"
#include "player/DeckWidget.h"
#include "player/PlayerWindow.h"
#include "player/SoundboardWidget.h"
#include "ui/widgets/FloatSlider.h"

namespace {

constexpr float kBlockDuration = 0.05F;
constexpr int kWaitMs = 10000;
// A gain no law gives: a node still holding it was not written.
constexpr double kUntouched = 0.123;

// Searches below the given panel, because a deck and the soundboard both have a button of this
// name.
QPushButton* onAirButton(QWidget* panel)
{
    return panel->findChild<QPushButton*>(QStringLiteral("onAirButton"));
}

} // namespace

// The player window's decks in the graph: the crossfader law on real gain nodes, the hand-over
// around a rebuild, and the on-air report.
class PlayerWindowDecksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void crossfaderLaw_data();
    void crossfaderLaw();
    void liveSwitchAppliesTheLawAtOnce();
    void nullNodesWriteNoGain();
    void doubleClickBesideTheHandleCentres();
    void soundboardLiveSetsItsOnAirGain();
    void teardownUnloadsThePlayingDeckOnce();
    void rebuildRestoresPlayingAndPausedDecks();
    void onAirReportComesWhenALiveDeckPlays();

private:
    QString file(const QString& name) const { return m_dir.filePath(name); }
    DeckWidget* deck(int index) const;
    FloatSlider* slider() const { return m_window->getCrossfaderSlider(); }
    void handOver();
    bool loadTone(DeckWidget* target);

    QTemporaryDir m_dir;
    std::unique_ptr<LibraryTest::LibraryFolder> m_library;
    std::unique_ptr<GraphTest::ProcessingThread> m_graph;
    // Plain pointers to nodes of m_graph's processor. Whoever replaces m_graph has to fill the
    // chains and the two crossfade pointers again.
    PlayerTest::PlayerChain m_chainA;
    PlayerTest::PlayerChain m_chainB;
    APGainNode* m_crossfadeA = nullptr;
    APGainNode* m_crossfadeB = nullptr;
    std::unique_ptr<PlayerWindow> m_window;
};

void PlayerWindowDecksTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QCOMPARE(SettingsManager::instance()->init(QString()), SettingsManager::Success);
    // 30 s of tone is well beyond the 0.5 s the tests wait for at most, so the decks stay clear of
    // the end of the file.
    QVERIFY(PlayerTest::sox(PlayerTest::soxMono8k()
                            + QStringList{file(QStringLiteral("tone.wav")), QStringLiteral("synth"),
                                          QStringLiteral("30"), QStringLiteral("sine"), QStringLiteral("440")}));
}

void PlayerWindowDecksTest::init()
{
    m_library = std::make_unique<LibraryTest::LibraryFolder>();
    m_graph = std::make_unique<GraphTest::ProcessingThread>(kBlockDuration);
    AudioProcessor& processor = m_graph->processor;
    QVERIFY(PlayerTest::buildPlayerChain(processor, QStringLiteral("deck A"), m_chainA));
    QVERIFY(PlayerTest::buildPlayerChain(processor, QStringLiteral("deck B"), m_chainB));
    m_crossfadeA = processor.createNode<APGainNode>(QStringLiteral("deck A crossfade gain"));
    m_crossfadeB = processor.createNode<APGainNode>(QStringLiteral("deck B crossfade gain"));
    // Marks both nodes. Reading 0.123 back later proves that the window wrote nothing, which a
    // node's default gain could not show.
    m_crossfadeA->setLinearGain(kUntouched);
    m_crossfadeB->setLinearGain(kUntouched);
    m_window = std::make_unique<PlayerWindow>();
}

void PlayerWindowDecksTest::cleanup()
{
    m_window.reset();
    m_graph.reset();
    m_library.reset();
}

// Goes by each deck's own index, 0 for A and 1 for B, not by the order findChildren() returns.
// Null when no deck has the index.
DeckWidget* PlayerWindowDecksTest::deck(int index) const
{
    for (DeckWidget* found : m_window->findChildren<DeckWidget*>()) {
        if (found->getDeckIndex() == index) {
            return found;
        }
    }
    return nullptr;
}

void PlayerWindowDecksTest::handOver()
{
    // Sources and gains go in per deck, then both sinks, then both crossfade gains, A before B
    // each time. The window writes the crossfader gains for its current state at once;
    // nullNodesWriteNoGain() relies on that.
    m_window->setDeckNodes(m_chainA.source, m_chainA.gain, m_chainB.source, m_chainB.gain, m_chainA.sink,
                           m_chainB.sink, m_crossfadeA, m_crossfadeB);
}

// Callers hand the nodes over first, so that the file opens in the deck's source node.
bool PlayerWindowDecksTest::loadTone(DeckWidget* target)
{
    return target->loadTrack(file(QStringLiteral("tone.wav")), QStringLiteral("Dawn"), QStringLiteral("Nova"),
                             QPixmap(), false, false, 0.0, 0.0);
}

// With p = position / 10000 the law is cos(p * pi/2) for A and sin(p * pi/2) for B, and 0 for a
// deck that is not LIVE. At 5000 both give 0.70711, whose squares add up to 1, so the total power
// stays the same.
void PlayerWindowDecksTest::crossfaderLaw_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("liveA");
    QTest::addColumn<bool>("liveB");
    QTest::addColumn<double>("gainA");
    QTest::addColumn<double>("gainB");

    QTest::newRow("A only") << 0 << true << true << 1.0 << 0.0;
    QTest::newRow("centre") << 5000 << true << true << 0.70711 << 0.70711;
    QTest::newRow("B only") << 10000 << true << true << 6.1e-17 << 1.0;
    QTest::newRow("centre, B off") << 5000 << true << false << 0.70711 << 0.0;
    QTest::newRow("B only, B off") << 10000 << true << false << 6.1e-17 << 0.0;
    // B is LIVE here and still gets 0, as sin(0) is 0.
    QTest::newRow("A only, A off") << 0 << false << true << 0.0 << 0.0;
    // With both LIVE, 2500 would give 0.92388 and 0.38268.
    QTest::newRow("quarter, both off") << 2500 << false << false << 0.0 << 0.0;
}

void PlayerWindowDecksTest::crossfaderLaw()
{
    QFETCH(int, position);
    QFETCH(bool, liveA);
    QFETCH(bool, liveB);
    QFETCH(double, gainA);
    QFETCH(double, gainB);

    handOver();
    deck(0)->setOnAir(liveA);
    deck(1)->setOnAir(liveB);
    // The slider starts at 0, so for the rows at position 0 this changes nothing and emits
    // nothing; there the gains come from the hand-over and the LIVE switches alone.
    slider()->setValue(position);
    QVERIFY(std::abs(m_crossfadeA->getLinearGain() - gainA) < 1e-5);
    QVERIFY(std::abs(m_crossfadeB->getLinearGain() - gainB) < 1e-5);
    // The tolerance of 1e-5 suits the table's five decimals but cannot tell 6.1e-17 from 0, so the
    // range is checked separately.
    if (position == 10000 && liveA) {
        // cos(pi/2) in double precision, not a rounded zero.
        QVERIFY(m_crossfadeA->getLinearGain() > 1e-17 && m_crossfadeA->getLinearGain() < 1e-16);
    }
}

void PlayerWindowDecksTest::liveSwitchAppliesTheLawAtOnce()
{
    handOver();
    // At 7500 A gets cos(67.5 degrees) = 0.38268 and B sin(67.5 degrees) = 0.92388. B's switch
    // must write B's gain without a move of the slider, once by the setter and once by the button.
    slider()->setValue(7500);
    const double gainA = m_crossfadeA->getLinearGain();
    deck(1)->setOnAir(false);
    QCOMPARE(m_crossfadeB->getLinearGain(), 0.0);
    QCOMPARE(m_crossfadeA->getLinearGain(), gainA);
    onAirButton(deck(1))->click();
    QVERIFY(std::abs(m_crossfadeB->getLinearGain() - std::sin(0.75 * M_PI * 0.5)) < 1e-12);
    QCOMPARE(m_crossfadeA->getLinearGain(), gainA);
}

void PlayerWindowDecksTest::nullNodesWriteNoGain()
{
    // Before the first hand-over and during a rebuild the window holds no gain node.
    slider()->setValue(10000);
    deck(1)->setOnAir(false);
    QCOMPARE(m_crossfadeA->getLinearGain(), kUntouched);
    QCOMPARE(m_crossfadeB->getLinearGain(), kUntouched);

    // The window kept the position 10000 and B's switch while it had no nodes, so the hand-over
    // writes 6.1e-17 to A and 0 to B.
    handOver();
    QVERIFY(std::abs(m_crossfadeA->getLinearGain()) < 1e-16);
    QCOMPARE(m_crossfadeB->getLinearGain(), 0.0);

    m_window->setDeckNodes(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    m_window->setSoundboardNodes(nullptr, nullptr, nullptr, nullptr);
    m_crossfadeA->setLinearGain(kUntouched);
    m_crossfadeB->setLinearGain(kUntouched);
    // If the window still wrote to the old nodes, these steps would give 1 for A and 0 for B, both
    // different from the mark.
    slider()->setValue(0);
    deck(1)->setOnAir(true);
    m_window->restoreDeckStates(PlayerWindow::DeckStates());
    QCOMPARE(m_crossfadeA->getLinearGain(), kUntouched);
    QCOMPARE(m_crossfadeB->getLinearGain(), kUntouched);
}

void PlayerWindowDecksTest::doubleClickBesideTheHandleCentres()
{
    m_window->resize(1400, 900);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    handOver();
    FloatSlider* crossfader = slider();
    QCOMPARE(crossfader->value(), 0);
    QSignalSpy moves(crossfader, &QSlider::valueChanged);
    // Far from the handle at 0: the slider's own handling would step a page towards it.
    const QPointF beside(crossfader->width() * 0.9, crossfader->height() / 2.0);
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, beside, crossfader->mapToGlobal(beside), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(crossfader, &doubleClick);
    QCOMPARE(crossfader->value(), 5000);
    // A page step followed by the centring would count as two changes.
    QCOMPARE(moves.count(), 1);
    QVERIFY(std::abs(m_crossfadeA->getLinearGain() - M_SQRT1_2) < 1e-12);
    QVERIFY(std::abs(m_crossfadeB->getLinearGain() - M_SQRT1_2) < 1e-12);
}

void PlayerWindowDecksTest::soundboardLiveSetsItsOnAirGain()
{
    auto* onAirGain = m_graph->processor.createNode<APGainNode>(QStringLiteral("soundboard on-air gain"));
    onAirGain->setLinearGain(kUntouched);
    auto* soundboard = m_window->findChild<SoundboardWidget*>();
    QVERIFY(soundboard);
    QPushButton* live = onAirButton(soundboard);
    QVERIFY(live && live->isChecked());

    // Toggled without a node: nothing to write, nothing breaks.
    live->click();
    // Handing the node over writes nothing, even though LIVE is off by now; the clicks that follow
    // write the gain, 1 for on and 0 for off.
    m_window->setSoundboardNodes(nullptr, nullptr, nullptr, onAirGain);
    QCOMPARE(onAirGain->getLinearGain(), kUntouched);
    live->click();
    QCOMPARE(onAirGain->getLinearGain(), 1.0);
    live->click();
    QCOMPARE(onAirGain->getLinearGain(), 0.0);
}

void PlayerWindowDecksTest::teardownUnloadsThePlayingDeckOnce()
{
    handOver();
    QVERIFY(loadTone(deck(0)));
    QVERIFY(loadTone(deck(1)));
    deck(0)->play();
    QTRY_VERIFY_WITH_TIMEOUT(m_chainA.source->getPosition() > 0.1, kWaitMs);
    // Made after play(), so the one change counted below is the stop. Deck B is loaded but idle,
    // which covers the other case of a teardown.
    QSignalSpy stateA(deck(0), &DeckWidget::playStateChanged);

    m_window->setDeckNodes(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    QVERIFY(!m_chainA.source->isActive());
    QVERIFY(!m_chainA.source->isFileOpen());
    QVERIFY(!m_chainB.source->isFileOpen());
    QCOMPARE(stateA.count(), 1);
    QVERIFY(deck(0)->getSourceNode() == nullptr);

    // A second teardown finds nothing to stop.
    m_window->setDeckNodes(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    QCOMPARE(stateA.count(), 1);
}

void PlayerWindowDecksTest::rebuildRestoresPlayingAndPausedDecks()
{
    handOver();
    QVERIFY(loadTone(deck(0)));
    QVERIFY(loadTone(deck(1)));
    deck(0)->play();
    // The saved positions lie above 0.5 s and 0.2 s, so a deck restarted from 0 would miss the
    // tolerance of 0.1 s below.
    QTRY_VERIFY_WITH_TIMEOUT(m_chainA.source->getPosition() > 0.5, kWaitMs);
    deck(1)->play();
    QTRY_VERIFY_WITH_TIMEOUT(m_chainB.source->getPosition() > 0.2, kWaitMs);
    deck(1)->pause();
    slider()->setValue(2500);
    deck(1)->setOnAir(false);

    // The states have to be saved before the nodes go, because taking them away stops the decks
    // and closes their files.
    const PlayerWindow::DeckStates states = m_window->saveDeckStates();
    m_window->setDeckNodes(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    QVERIFY(states.deckA.active && states.deckA.loaded);
    QVERIFY(!states.deckB.active && states.deckB.loaded);

    // The rebuilt graph: new nodes, whose gains the old law never wrote.
    m_graph = std::make_unique<GraphTest::ProcessingThread>(kBlockDuration);
    QVERIFY(PlayerTest::buildPlayerChain(m_graph->processor, QStringLiteral("deck A"), m_chainA));
    QVERIFY(PlayerTest::buildPlayerChain(m_graph->processor, QStringLiteral("deck B"), m_chainB));
    m_crossfadeA = m_graph->processor.createNode<APGainNode>(QStringLiteral("deck A crossfade gain"));
    m_crossfadeB = m_graph->processor.createNode<APGainNode>(QStringLiteral("deck B crossfade gain"));
    handOver();
    // The hand-over has already written the gains. Marking the nodes after it shows that
    // restoreDeckStates() writes them again itself.
    m_crossfadeA->setLinearGain(kUntouched);
    m_crossfadeB->setLinearGain(kUntouched);
    m_window->restoreDeckStates(states);

    QVERIFY(m_chainA.source->isActive());
    QVERIFY(std::abs(m_chainA.source->getPosition() - states.deckA.positionSeconds) <= 2 * kBlockDuration);
    QVERIFY(!m_chainB.source->isActive());
    QVERIFY(m_chainB.source->isFileOpen());
    QVERIFY(std::abs(m_chainB.source->getPosition() - states.deckB.positionSeconds) <= 2 * kBlockDuration);
    QVERIFY(std::abs(m_crossfadeA->getLinearGain() - std::cos(0.25 * M_PI * 0.5)) < 1e-12);
    QCOMPARE(m_crossfadeB->getLinearGain(), 0.0);
}

void PlayerWindowDecksTest::onAirReportComesWhenALiveDeckPlays()
{
    handOver();
    QVERIFY(loadTone(deck(0)));
    // One spy counts through the whole test, so the expected numbers add up: 1 after the first
    // start, 2 after LIVE in mid-play, 3 after a restart while LIVE.
    QSignalSpy reports(m_window.get(), &PlayerWindow::deckTrackStartedOnAir);

    // Set LIVE while paused: nothing until it plays, then once.
    deck(0)->setOnAir(false);
    deck(0)->setOnAir(true);
    QCOMPARE(reports.count(), 0);
    deck(0)->play();
    QCOMPARE(reports.count(), 1);

    // Set LIVE while playing: once.
    deck(0)->setOnAir(false);
    QCOMPARE(reports.count(), 1);
    deck(0)->setOnAir(true);
    QCOMPARE(reports.count(), 2);

    // A deck that starts again while LIVE announces again; one that is not LIVE does not.
    deck(0)->pause();
    deck(0)->play();
    QCOMPARE(reports.count(), 3);
    deck(0)->pause();
    deck(0)->setOnAir(false);
    deck(0)->play();
    QCOMPARE(reports.count(), 3);
}

QTEST_MAIN(PlayerWindowDecksTest)
#include "PlayerWindowDecksTest.moc"
