/*
 * Sends synthesized mouse, drag-and-drop and menu events to a soundboard or a single pad and
 * checks the result in pad state, rendered pixels, emitted signals and the audio source node. Four
 * short tones are generated once with sox and added to a test library, which supplies the uids and
 * file paths the pads hold. Each run of a test, and each data row, gets a new processing graph and
 * a new board wired to it in init(). Audio runs outside the GUI thread, so playback checks poll
 * with a timeout, while clicks and drops are delivered synchronously. The drop source, the drag
 * hook and the cover art switch are not tied to one board, so cleanup() puts them back.
 */
#include <cmath>
#include <limits>
#include <memory>

#include <QApplication>
#include <QDrag>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include "../graph/ProcessingThread.h"
#include "../library/LibraryTestSupport.h"
#include "DialogAnswerer.h"
#include "PlayerTestSupport.h"
#include "RavixTest.h"
#include "library/LibraryManager.h"
#include "library/LibraryTrack.h"
#include "player/PlayerMime.h"
#include "player/SoundboardButton.h"
#include "player/SoundboardWidget.h"
#include "ui/widgets/VolumeSliderTooltip.h"

namespace {

using PlayerTest::drain;
using PlayerTest::sox;

constexpr float kBlockDuration = 0.05F;
// Upper limit for waiting, in milliseconds. The waits end as soon as their condition holds, so the
// long limit costs time only when something fails.
constexpr int kWaitMs = 10000;
// The pixel coordinates in painting_data() hold for a pad of exactly 80 x 42, the size hint that
// form() checks.
constexpr int kPadWidth = 80;
constexpr int kPadHeight = 42;
// Lies inside a pad even at its minimum size of 60 x 36.
const QPoint kPressPoint(10, 10);

// A pad stored for a test: its library uid and the file the library keeps for it.
struct StoredTrack {
    int uid = 0;
    // The library's own copy, as opposed to sourcePath, the generated file it was added from. A
    // move between pads is checked by telling the two apart.
    QString storedPath;
    QString sourcePath;
    // Travels with the uid in a library drag; a row whose uid and hash belong to different tracks
    // has to be refused.
    QString sourceHash;
    // Supplied by the test, not read from the file.
    double durationSeconds = 0.0;
};

// Delivers the event before returning, without the window system. The argument button is the one
// that changed and buttons is the state after the event: a move while dragging passes NoButton
// with LeftButton held, a release passes LeftButton with NoButton held.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint position, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(position), QPointF(widget->mapToGlobal(position)), button, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Press and release at one point, delivered at once: no event loop runs in between.
void click(QWidget* pad)
{
    sendMouse(pad, QEvent::MouseButtonPress, kPressPoint, Qt::LeftButton, Qt::LeftButton);
    sendMouse(pad, QEvent::MouseButtonRelease, kPressPoint, Qt::LeftButton, Qt::NoButton);
}

// Renders the widget anew instead of reading the screen, so it shows the current state without
// waiting for a repaint and also works for pads on a hidden tab. The point is a pixel of the
// image, which equals widget coordinates at a device pixel ratio of 1.
QColor pixel(QWidget* widget, QPoint point)
{
    return widget->grab().toImage().pixelColor(point);
}

// Compares channel by channel and ignores alpha. Tolerance 0 demands equal channels; a tolerance
// of 2 around 0x34 accepts 0x32 to 0x36.
bool isNear(const QColor& actual, const QColor& expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// Sends a whole drop (enter, move, drop) to a widget; the action it took, IgnoreAction when
// it refused.
Qt::DropAction dropOn(QWidget* target, const QMimeData* mimeData, Qt::DropActions actions, bool* enterAccepted = nullptr)
{
    const QPoint point(target->width() / 2, target->height() / 2);
    // The three events are sent whatever the answer to the one before. A target that refuses the
    // enter still receives the drop and has to refuse it by itself.
    QDragEnterEvent enter(point, actions, mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (enterAccepted != nullptr) {
        *enterAccepted = enter.isAccepted();
    }
    QDragMoveEvent move(point, actions, mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(point), actions, mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    // A drop event starts out ignored, so an action is returned only if the target accepted the
    // drop.
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

// Answers the next popup menu once it shows: records its entries and chooses the one with
// the given text (none: closes it). Gives up after kWaitMs.
class MenuAnswerer : public QObject
{
public:
    // Must be created before the event that opens the menu. The tests read the result straight
    // after sendEvent(), so the menu is answered inside that call, by this timer firing in the
    // menu's own event loop.
    explicit MenuAnswerer(const QString& choice)
        : m_choice(choice)
    {
        m_clock.start();
        connect(&m_poll, &QTimer::timeout, this, &MenuAnswerer::poll);
        m_poll.start(10);
    }

    // Stays false when no popup appeared. If the event opens no menu, no event loop runs either,
    // and the answer is available at once.
    bool sawMenu() const { return m_sawMenu; }
    QStringList entries() const { return m_entries; }

private:
    void poll()
    {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            // Giving up only ends the polling. The failure shows through sawMenu() staying false.
            if (m_clock.elapsed() > kWaitMs) {
                m_poll.stop();
            }
            return;
        }
        // Stopped before the menu is touched, so that events processed during the answer cannot
        // enter poll() a second time.
        m_poll.stop();
        m_sawMenu = true;
        QAction* chosen = nullptr;
        // Goes through the whole menu even after a match, because entries() has to list every
        // action. Of several actions with the same text the last one would be chosen.
        for (QAction* action : menu->actions()) {
            m_entries << action->text();
            if (action->text() == m_choice) {
                chosen = action;
            }
        }
        // Without the wanted entry the menu has to be closed, or the call that opened it would go
        // on waiting for an answer.
        if (chosen == nullptr) {
            menu->close();
            return;
        }
        // Return triggers the active action, so the action has to be made active first. The choice
        // then takes the same route as one made on the keyboard.
        menu->setActiveAction(chosen);
        QTest::keyClick(menu, Qt::Key_Return);
    }

    QString m_choice;
    QTimer m_poll;
    QElapsedTimer m_clock;
    bool m_sawMenu = false;
    QStringList m_entries;
};

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data fills
// the table for the test of the same name, and init() and cleanup() run around every row of it,
// not just around every test.
class SoundboardWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void clickPlaysAndASecondClickStops();
    void clickOnAnotherPadCutsOver();
    void clickOnAnEmptyPadDoesNothing_data();
    void clickOnAnEmptyPadDoesNothing();
    void playingPadAdvancesOnAHiddenTab();
    void padPlayedToItsEndReturnsToIdle();
    void finishQueuedBeforeAClickLeavesTheNextPadPlaying();
    void fileThatCannotBeOpenedPlaysNothingButSaysSo_data();
    void fileThatCannotBeOpenedPlaysNothingButSaysSo();

    void painting_data();
    void painting();
    void emptyPadHasADashedOutline();
    void longTitleStaysAboveTheLengthAndTheBar();
    void durationText_data();
    void durationText();
    void formatDuration_data();
    void formatDuration();
    void coverArtSwitchRepaintsEveryPad();

    void padMovedOntoAnotherPad_data();
    void padMovedOntoAnotherPad();
    void padDroppedOnItselfChangesNothing();
    void pressAndReleaseWithinTheDragDistanceIsAClick_data();
    void pressAndReleaseWithinTheDragDistanceIsAClick();
    void drops_data();
    void drops();

    void clearPadIsOfferedOnlyOnPadsHoldingAFile();
    void setPadOutOfRangeIsIgnored_data();
    void setPadOutOfRangeIsIgnored();
    void setPadOnThePlayingPadStopsItFirst();
    void clearPadsWithUidEmptiesThatTrackInEveryBank();
    void clearAllPadsEmptiesAllSixtyFour();

    void faderSetsTheGainNode_data();
    void faderSetsTheGainNode();
    void liveReappliesTheFaderAndCueIsForwarded();
    void cueAvailability();
    void replacingTheSignalSinkKeepsOneMeterConnection();
    void form();

private:
    QString file(const QString& name) const { return m_dir.filePath(name); }
    SoundboardButton* pad(int bank, int index) const;
    // Found by object name, so renaming the tab widget in the form breaks every test that reaches
    // a pad.
    QTabWidget* tabs() const { return m_board->findChild<QTabWidget*>(QStringLiteral("bankTabWidget")); }
    void setPad(int bank, int index, const StoredTrack& track);
    bool isIdle() const;
    QByteArray libraryRows(const QString& libraryId, const QList<PlayerMime::LibraryRow>& rows) const;
    StoredTrack store(const QString& name, double durationSeconds);

    QTemporaryDir m_dir;
    // Kept for the whole run: tracks are stored once, and the uids and paths below stay valid for
    // all tests.
    std::unique_ptr<LibraryTest::LibraryFolder> m_library;
    StoredTrack m_jingle;  // 3 s, with a red cover
    StoredTrack m_long;    // 60 s
    StoredTrack m_blip;    // 1 s
    StoredTrack m_other;   // 2 s
    // Answers message boxes and records them. It is shared by all tests, which is why init()
    // clears it.
    RavixTest::DialogAnswerer* m_answerer = nullptr;
    // Stands for a drag source inside this program. Only its presence matters; a null source
    // stands for a drag from elsewhere.
    QObject m_dragSource;

    // The board works on nodes of this graph, so it is declared after the graph and its chain and
    // is destroyed before them.
    std::unique_ptr<GraphTest::ProcessingThread> m_graph;
    PlayerTest::PlayerChain m_chain;
    std::unique_ptr<SoundboardWidget> m_board;
};

void SoundboardWidgetTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Lengths are strings because they go straight onto the sox command line. The numbers passed
    // to store() below have to match them.
    const QList<std::pair<QString, QString>> tones = {{QStringLiteral("jingle.wav"), QStringLiteral("3")},
                                                      {QStringLiteral("long.wav"), QStringLiteral("60")},
                                                      {QStringLiteral("blip.wav"), QStringLiteral("1")},
                                                      {QStringLiteral("other.wav"), QStringLiteral("2")}};
    // Each tone has its own pitch (440, 550, 660 and 770 Hz), so the files differ in more than
    // their length.
    int frequency = 440;
    for (const auto& [name, seconds] : tones) {
        QVERIFY(sox(PlayerTest::soxMono8k() + QStringList{file(name), QStringLiteral("synth"), seconds,
                                                          QStringLiteral("sine"), QString::number(frequency)}));
        frequency += 110;
    }
    // 1700 bytes of plain text under a .wav name. It is never added to the library and serves the
    // row "not audio", where the file exists but cannot be decoded.
    QVERIFY(RavixTest::writeFile(file(QStringLiteral("text.wav")), QByteArray("not audio at all\n").repeated(100)));

    m_library = std::make_unique<LibraryTest::LibraryFolder>();
    // The library has to be open before store() adds to it.
    QVERIFY(m_library->library()->open());
    m_jingle = store(QStringLiteral("jingle.wav"), 3.0);
    m_long = store(QStringLiteral("long.wav"), 60.0);
    m_blip = store(QStringLiteral("blip.wav"), 1.0);
    m_other = store(QStringLiteral("other.wav"), 2.0);
    // Checked here and not in store(), because QVERIFY leaves the function with a plain return,
    // which a function returning a value cannot do.
    for (const StoredTrack* track : {&m_jingle, &m_long, &m_blip, &m_other}) {
        QVERIFY(track->uid > 0);
        QVERIFY2(QFile::exists(track->storedPath), qPrintable(track->storedPath));
    }
    // Only the jingle gets a cover. Tests that sample plain background colours use one of the
    // other tracks.
    QVERIFY(m_library->library()->setTrackCover(m_jingle.uid, LibraryTest::picture(64, 64, Qt::red)));

    m_answerer = new RavixTest::DialogAnswerer(this);
}

// Adds the generated file, then reads the track back to learn the hashes and the path under which
// the library keeps it. It does not check for failure itself; initTestCase() verifies the uid and
// the file afterwards.
StoredTrack SoundboardWidgetTest::store(const QString& name, double durationSeconds)
{
    LibraryManager* library = m_library->library();
    const int uid = library->addTrack(file(name)).uid;
    const LibraryTrack track = library->getTrack(uid);
    return StoredTrack{uid, library->getTrackFilePath(track.fileHash, track.extension), file(name), track.sourceHash,
                       durationSeconds};
}

void SoundboardWidgetTest::init()
{
    // The switch is static and applies to all pads, so a value left by an earlier test would
    // change the colours seen here.
    SoundboardButton::setShowCoverArt(true);
    m_graph = std::make_unique<GraphTest::ProcessingThread>(kBlockDuration);
    // The chain is built before the board, which is then given its source, gain and sink nodes.
    QVERIFY(PlayerTest::buildPlayerChain(m_graph->processor, QStringLiteral("soundboard"), m_chain));
    m_board = std::make_unique<SoundboardWidget>();
    m_board->setSourceNode(m_chain.source);
    m_board->setGainNode(m_chain.gain);
    m_board->setSignalSinkNode(m_chain.sink);
    m_board->resize(320, 250);
    m_board->show();
    // Tests that count paint events or check visibility need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_board.get()));
    // Drops the dialogs recorded by earlier tests, so that a count in a test covers that test
    // alone.
    m_answerer->setChooser(nullptr);
    m_answerer->clear();
}

// Runs after a failed check too, since a failing QVERIFY merely returns from the test function.
void SoundboardWidgetTest::cleanup()
{
    // The board goes first because it still refers to nodes that belong to the graph.
    m_board.reset();
    m_graph.reset();
    PlayerMime::setDropSourceForTests(nullptr);
    // The hooks installed by the tests capture local variables by reference and must not be called
    // once their test has returned.
    PlayerMime::setDragExecution({});
    SoundboardButton::setShowCoverArt(true);
}

// Expects bank 0 to 3 and index 0 to 15. Returns null if the page has no grid layout or the cell
// holds another kind of widget.
SoundboardButton* SoundboardWidgetTest::pad(int bank, int index) const
{
    // Through the grid, so the pad numbering (row by row, four a row) is checked on the way.
    auto* grid = qobject_cast<QGridLayout*>(tabs()->widget(bank)->layout());
    // Index 6 is looked up at row 1 (6 / 4), column 2 (6 % 4).
    return grid != nullptr ? qobject_cast<SoundboardButton*>(grid->itemAtPosition(index / 4, index % 4)->widget())
                           : nullptr;
}

// The title is made from the uid, so a test can work out the expected title again, as the drag
// record check does.
void SoundboardWidgetTest::setPad(int bank, int index, const StoredTrack& track)
{
    m_board->setPad(bank, index, track.uid, track.storedPath, QStringLiteral("Track %1").arg(track.uid),
                    track.durationSeconds);
}

// Looks at all 64 pads, hidden banks included, and at the source node. The source must have closed
// its file as well as stopped, since a source that merely ran to its end is inactive before the
// board has dealt with it.
bool SoundboardWidgetTest::isIdle() const
{
    for (int bank = 0; bank < SoundboardWidget::kBankCount; ++bank) {
        for (int index = 0; index < SoundboardWidget::kPadsPerBank; ++index) {
            if (pad(bank, index)->isPlaying()) {
                return false;
            }
        }
    }
    return !m_chain.source->isActive() && !m_chain.source->isFileOpen();
}

// Uses the program's own writer, so the payload has the format that a drag from the library would
// have.
QByteArray SoundboardWidgetTest::libraryRows(const QString& libraryId,
                                             const QList<PlayerMime::LibraryRow>& rows) const
{
    return PlayerMime::writeLibraryRows(PlayerMime::LibraryRows{libraryId, rows});
}

void SoundboardWidgetTest::clickPlaysAndASecondClickStops()
{
    setPad(0, 0, m_jingle);
    SoundboardButton* jingle = pad(0, 0);

    click(jingle);
    QVERIFY(jingle->isPlaying());
    QVERIFY(m_chain.source->isActive());
    QCOMPARE(m_chain.source->getFilePath(), m_jingle.storedPath);
    // Lets playback pass 0.3 before stopping. The last check requires a position below 0.3, which
    // tells a restart from the beginning apart from a resume.
    QTRY_VERIFY_WITH_TIMEOUT(m_chain.source->getPosition() > 0.3, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(jingle->getProgress() > 0.0, kWaitMs);

    // A stop has to close the file and reset the progress, not just silence the pad.
    click(jingle);
    QVERIFY(isIdle());
    QCOMPARE(jingle->getProgress(), 0.0);

    click(jingle);
    QVERIFY(jingle->isPlaying());
    QVERIFY(m_chain.source->isActive());
    QVERIFY2(m_chain.source->getPosition() < 0.3, "the third click did not start from the beginning");
}

void SoundboardWidgetTest::clickOnAnotherPadCutsOver()
{
    setPad(0, 3, m_long);
    // The second pad is in another bank: there is one source for the whole board, so a click
    // anywhere has to end what plays.
    setPad(1, 5, m_jingle);
    SoundboardButton* first = pad(0, 3);
    SoundboardButton* second = pad(1, 5);

    click(first);
    QTRY_VERIFY_WITH_TIMEOUT(first->getProgress() > 0.0, kWaitMs);
    // A point in the progress bar: at a height of 42 this is y 37, the middle of the rows 36 to
    // 38.
    const QPoint bar(first->width() / 2, first->height() - 5);
    QVERIFY(pixel(first, bar) != QColor(0x32, 0x32, 0x32));

    // The first pad is hidden from here on, yet its pixel can still be read because pixel()
    // renders it directly.
    tabs()->setCurrentIndex(1);
    click(second);
    QVERIFY(!first->isPlaying());
    QCOMPARE(first->getProgress(), 0.0);
    // An idle pad draws no bar, so the plain background is expected where the bar was.
    QCOMPARE(pixel(first, bar), QColor(0x32, 0x32, 0x32));
    QVERIFY(second->isPlaying());
    QVERIFY(m_chain.source->isActive());
    QCOMPARE(m_chain.source->getFilePath(), m_jingle.storedPath);
}

void SoundboardWidgetTest::clickOnAnEmptyPadDoesNothing_data()
{
    QTest::addColumn<bool>("whilePlaying");
    QTest::newRow("idle") << false;
    QTest::newRow("while another pad plays") << true;
}

void SoundboardWidgetTest::clickOnAnEmptyPadDoesNothing()
{
    QFETCH(bool, whilePlaying);
    setPad(0, 0, m_long);
    if (whilePlaying) {
        click(pad(0, 0));
    }
    // Created after the first click, so signals from starting the long track are not recorded; the
    // empty pad must add none.
    const PlayerTest::SignalRecorder boardSignals(m_board.get());
    click(pad(0, 1));
    // Whatever was the case before the click has to hold after it: playing stays playing and idle
    // stays idle.
    QCOMPARE(pad(0, 0)->isPlaying(), whilePlaying);
    QCOMPARE(m_chain.source->isActive(), whilePlaying);
    QVERIFY(!pad(0, 1)->isPlaying());
    QCOMPARE(boardSignals.emitted(), QStringList());
}

void SoundboardWidgetTest::playingPadAdvancesOnAHiddenTab()
{
    setPad(0, 2, m_long);
    SoundboardButton* playing = pad(0, 2);
    click(playing);
    tabs()->setCurrentIndex(2);
    QVERIFY(!playing->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(playing->getProgress() > 0.0, kWaitMs);
    // The second wait shows that the progress keeps moving while the tab is hidden; a single
    // update would satisfy the first wait alone.
    const double before = playing->getProgress();
    QTRY_VERIFY_WITH_TIMEOUT(playing->getProgress() > before, kWaitMs);
    QVERIFY(playing->isPlaying());
    QVERIFY(m_chain.source->isActive());
}

void SoundboardWidgetTest::padPlayedToItsEndReturnsToIdle()
{
    setPad(0, 0, m_blip);
    SoundboardButton* blip = pad(0, 0);
    click(blip);
    QVERIFY(blip->isPlaying());
    // No click ends this playback. The one-second file runs out, and the board has to return the
    // pad to idle on its own.
    QTRY_VERIFY_WITH_TIMEOUT(!blip->isPlaying(), kWaitMs);
    QVERIFY(isIdle());
    QCOMPARE(blip->getProgress(), 0.0);
    // The text goes back from the remaining time to the full length.
    QCOMPARE(blip->durationText(), QStringLiteral("00:01"));
    QCOMPARE(pixel(blip, QPoint(blip->width() / 2, blip->height() - 5)), QColor(0x32, 0x32, 0x32));
}

void SoundboardWidgetTest::finishQueuedBeforeAClickLeavesTheNextPadPlaying()
{
    setPad(0, 0, m_blip);
    setPad(0, 1, m_long);
    click(pad(0, 0));
    // The end of the short file is reached while the GUI thread is busy, so its finish waits
    // in the queue until after the next click.
    QElapsedTimer clock;
    clock.start();
    // Sleeping instead of running the event loop is the point here: the audio thread goes on, but
    // nothing it queues for the GUI thread is delivered.
    while (m_chain.source->isActive() && clock.elapsed() < kWaitMs) {
        QThread::msleep(10);
    }
    QVERIFY(!m_chain.source->isActive());
    // Sent directly to the pad, so it overtakes the finish that is still waiting in the queue.
    click(pad(0, 1));
    // From here on queued work is let through, so the late finish of the first file arrives while
    // the second one plays.
    drain(m_chain.source);
    QCoreApplication::processEvents();

    // Symptom: the finish of the first pad stopped the second one and closed its file.
    QVERIFY(pad(0, 1)->isPlaying());
    QVERIFY(m_chain.source->isActive());
    QCOMPARE(m_chain.source->getFilePath(), m_long.storedPath);
    QVERIFY(!pad(0, 0)->isPlaying());
}

void SoundboardWidgetTest::fileThatCannotBeOpenedPlaysNothingButSaysSo_data()
{
    QTest::addColumn<QString>("path");
    // A file that is never created, next to one that exists but holds no audio: opening fails in
    // two different ways.
    QTest::newRow("missing file") << file(QStringLiteral("gone.wav"));
    QTest::newRow("not audio") << file(QStringLiteral("text.wav"));
}

void SoundboardWidgetTest::fileThatCannotBeOpenedPlaysNothingButSaysSo()
{
    QFETCH(QString, path);
    // The uid is a valid one and only the path is bad. setPad() has to take it as given, since the
    // failure is expected at the click.
    m_board->setPad(2, 9, m_other.uid, path, QStringLiteral("Broken"), 2.0);
    SoundboardButton* broken = pad(2, 9);
    const PlayerTest::SignalRecorder boardSignals(m_board.get());
    click(broken);
    QVERIFY(isIdle());
    // A failed start must not empty the pad; it keeps its track, path and length.
    QCOMPARE(broken->getUid(), m_other.uid);
    QCOMPARE(broken->getFilePath(), path);
    QCOMPARE(broken->durationText(), QStringLiteral("00:02"));
    // The player window names the file in its status line, as it does for a deck.
    QCOMPARE(boardSignals.emitted(), QStringList({QStringLiteral("padFileOpenFailed(%1)").arg(path)}));
}

void SoundboardWidgetTest::painting_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<double>("progress");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("tolerance");

    // Expected colours: the unfilled bar, the filled part, and the backgrounds of a playing and an
    // idle pad.
    const QColor track(0x23, 0x23, 0x23);
    const QColor fill(0x1e, 0xb4, 0x3c);
    const QColor playing(0x2d, 0x37, 0x2d);
    const QColor idle(0x32, 0x32, 0x32);
    // The bar covers x 3 to 76, which is 74 px. At 0.01 the exact share would be 0.74 px, but two
    // filled pixels are expected, x 3 and x 4, so that a start is visible.
    QTest::newRow("track starts at x 3") << "playing" << 0.01 << QPoint(3, 37) << fill << 0;
    QTest::newRow("fill at 0.01 is 2 px") << "playing" << 0.01 << QPoint(4, 37) << fill << 0;
    QTest::newRow("track after the fill") << "playing" << 0.01 << QPoint(5, 37) << track << 0;
    QTest::newRow("track ends at x 76") << "playing" << 0.01 << QPoint(76, 37) << track << 0;
    QTest::newRow("nothing at x 77") << "playing" << 0.01 << QPoint(77, 37) << playing << 0;
    QTest::newRow("track top at y 36") << "playing" << 0.01 << QPoint(40, 36) << track << 0;
    QTest::newRow("track bottom at y 38") << "playing" << 0.01 << QPoint(40, 38) << track << 0;
    QTest::newRow("nothing at y 35") << "playing" << 0.01 << QPoint(40, 35) << playing << 0;
    QTest::newRow("nothing at y 39") << "playing" << 0.01 << QPoint(40, 39) << playing << 0;
    // Half of 74 px is 37 px: x 3 to 39 are filled and x 40 is the first unfilled pixel.
    QTest::newRow("fill at 0.5 ends at x 39") << "playing" << 0.5 << QPoint(39, 37) << fill << 0;
    QTest::newRow("track from x 40 at 0.5") << "playing" << 0.5 << QPoint(40, 37) << track << 0;
    // The two-pixel minimum does not apply at exactly 0, where x 4 still has the colour of the
    // unfilled bar.
    QTest::newRow("no fill at 0") << "playing" << 0.0 << QPoint(4, 37) << track << 0;
    QTest::newRow("full at 1") << "playing" << 1.0 << QPoint(76, 37) << fill << 0;
    QTest::newRow("playing background") << "playing" << 0.5 << QPoint(20, 25) << playing << 0;
    // The 1 px border lies on the half pixel: half of it over the background.
    QTest::newRow("playing border") << "playing" << 0.5 << QPoint(40, 1) << QColor(0x34, 0x52, 0x34) << 2;
    QTest::newRow("idle background") << "idle" << 0.0 << QPoint(20, 25) << idle << 0;
    QTest::newRow("idle has no bar") << "idle" << 0.0 << QPoint(40, 37) << idle << 0;
    QTest::newRow("idle border") << "idle" << 0.0 << QPoint(40, 1) << QColor(0x3c, 0x3c, 0x3c) << 2;
    QTest::newRow("empty fill") << "empty" << 0.0 << QPoint(40, 20) << QColor(0x1e, 0x1e, 0x1e) << 0;
    QTest::newRow("highlight border") << "highlight" << 0.0 << QPoint(40, 1) << QColor(0x48, 0xc8, 0x5f) << 0;
    QTest::newRow("highlight fill") << "highlight" << 0.0 << QPoint(40, 20) << QColor(0x1a, 0x2a, 0x20) << 0;
    // A red JPEG cover at a quarter over #323232.
    QTest::newRow("cover at 0.25") << "cover" << 0.0 << QPoint(20, 25) << QColor(101, 38, 38) << 6;
    // The same track and point as the row before, so only the switch can make the difference.
    QTest::newRow("covers switched off") << "cover off" << 0.0 << QPoint(20, 25) << idle << 0;
}

void SoundboardWidgetTest::painting()
{
    QFETCH(QString, state);
    QFETCH(double, progress);
    QFETCH(QPoint, point);
    QFETCH(QColor, colour);
    QFETCH(int, tolerance);

    // A pad on its own, outside any board and never shown: pixel() renders it at the fixed size
    // set here.
    SoundboardButton button;
    button.resize(kPadWidth, kPadHeight);
    const bool withCover = state.startsWith(QLatin1String("cover"));
    // The long track has no cover, so the other states are not tinted by one.
    const StoredTrack& track = withCover ? m_jingle : m_long;
    if (state != QLatin1String("empty")) {
        // An empty title keeps title text away from the sampled points.
        button.setTrack(track.uid, track.storedPath, QString(), 10.0);
    }
    if (state == QLatin1String("playing")) {
        button.setPlaying(true);
        button.setProgress(progress);
    }
    SoundboardButton::setShowCoverArt(state != QLatin1String("cover off"));
    if (state == QLatin1String("highlight")) {
        // The pad accepts a library row only from a source inside this program, so one has to be
        // set before the enter event.
        PlayerMime::setDropSourceForTests(&m_dragSource);
        QMimeData mimeData;
        mimeData.setData(QString::fromLatin1(PlayerMime::kLibraryRowType),
                         libraryRows(LibraryManager::instance()->getLibraryId(), {{m_blip.uid, m_blip.sourceHash}}));
        // Neither a leave nor a drop follows, so the highlight is still on when the pixel is read.
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&button, &enter);
        QVERIFY(enter.isAccepted());
    }
    const QColor actual = pixel(&button, point);
    QVERIFY2(isNear(actual, colour, tolerance),
             qPrintable(QStringLiteral("%1 instead of %2").arg(actual.name(), colour.name())));
}

void SoundboardWidgetTest::emptyPadHasADashedOutline()
{
    SoundboardButton button;
    button.resize(kPadWidth, kPadHeight);
    const QColor fill(0x1e, 0x1e, 0x1e);
    // Half of the #373737 line over the fill where a dash is, the fill in the gaps.
    const QColor dash(0x2a, 0x2a, 0x2a);
    const QImage image = button.grab().toImage();
    int dashes = 0;
    int gaps = 0;
    // Keeps 8 px away from both ends and examines the 64 pixels between them on row 1.
    for (int x = 8; x < kPadWidth - 8; ++x) {
        const QColor colour = image.pixelColor(x, 1);
        // Half of 0x37 (55) over 0x1e (30) gives 42.5, which can be rounded either way, hence the
        // tolerance of 1.
        dashes += isNear(colour, dash, 1) ? 1 : 0;
        gaps += colour == fill ? 1 : 0;
    }
    // Asks only for more than 10 pixels of each kind, so the exact dash length and starting point
    // are left open. A solid line or a missing one fails.
    QVERIFY2(dashes > 10 && gaps > 10, qPrintable(QStringLiteral("%1 dash, %2 gap pixels").arg(dashes).arg(gaps)));
    QCOMPARE(button.toolTip(), QString());
}

void SoundboardWidgetTest::longTitleStaysAboveTheLengthAndTheBar()
{
    SoundboardButton button;
    button.resize(kPadWidth, kPadHeight);
    // 3000 characters, far more than the pad can show, so a title that is not clipped would run
    // into the rows checked below.
    button.setTrack(m_long.uid, m_long.storedPath, QStringLiteral("Wide ").repeated(600), 10.0);
    button.setPlaying(true);
    button.setProgress(0.5);
    const QImage image = button.grab().toImage();
    const QColor playing(0x2d, 0x37, 0x2d);
    // Below the title's rectangle, left of the length: the line above the bar and the bar
    // itself stay clear.
    for (int x = 8; x < kPadWidth / 2; ++x) {
        // Row 35 is the last one above the bar and must show plain background.
        QCOMPARE(image.pixelColor(x, 35), playing);
        QCOMPARE(image.pixelColor(x, 37), x < 40 ? QColor(0x1e, 0xb4, 0x3c) : QColor(0x23, 0x23, 0x23));
    }
}

void SoundboardWidgetTest::durationText_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("text");

    // 10.0 s times (1 - 0.25) leaves 7.5 s, which is rounded up to 8. The minus sign marks time
    // remaining.
    QTest::newRow("playing 10.0 s at 0.25: 7.5 s left") << 10.0 << true << 0.25 << QStringLiteral("-00:08");
    QTest::newRow("idle 125.4 s") << 125.4 << false << 0.0 << QStringLiteral("02:05");
    // An unknown length gives no text at all, not "00:00".
    QTest::newRow("idle without a length") << 0.0 << false << 0.0 << QString();
    QTest::newRow("playing to the end") << 10.0 << true << 1.0 << QStringLiteral("-00:00");
}

void SoundboardWidgetTest::durationText()
{
    QFETCH(double, duration);
    QFETCH(bool, playing);
    QFETCH(double, progress);
    QFETCH(QString, text);

    SoundboardButton button;
    button.setTrack(m_long.uid, m_long.storedPath, QStringLiteral("Long"), duration);
    button.setPlaying(playing);
    button.setProgress(progress);
    QCOMPARE(button.durationText(), text);
}

void SoundboardWidgetTest::formatDuration_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");

    // Minutes run past 59: 3725 s is 62 * 60 + 5.
    QTest::newRow("3725 s, no hours") << 3725.0 << QStringLiteral("62:05");
    QTest::newRow("125.4 s") << 125.4 << QStringLiteral("02:05");
    // Rounding comes before the split into minutes and seconds: 59.5 becomes 60 and then "01:00",
    // never "00:60".
    QTest::newRow("half a second rounds up") << 59.5 << QStringLiteral("01:00");
    QTest::newRow("negative") << -3.0 << QStringLiteral("00:00");
    // A NaN compares false with everything, so a plain check for negative values would let it
    // through.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << QStringLiteral("00:00");
}

void SoundboardWidgetTest::formatDuration()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(SoundboardButton::formatDuration(seconds), text);
}

void SoundboardWidgetTest::coverArtSwitchRepaintsEveryPad()
{
    setPad(0, 0, m_jingle);
    // The last pad of the last bank, which is hidden while the switch is thrown.
    setPad(3, 15, m_jingle);
    const QPoint inside(20, 20);
    const QColor idle(0x32, 0x32, 0x32);
    // A quarter of pure red over 0x32 (50) gives 0.75 * 50 + 0.25 * 255 = 101 for red and 37.5, so
    // 38, for green and blue. The tolerance absorbs JPEG loss.
    QVERIFY(isNear(pixel(pad(0, 0), inside), QColor(101, 38, 38), 6));

    // Count the paints of the visible bank's pads; the hidden ones paint when shown.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // Only counts. The event is passed on, so the pad still paints itself.
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return QObject::eventFilter(watched, event);
        }
    };
    // Held by pointer because a QObject can be neither copied nor moved when the vector grows.
    std::vector<std::unique_ptr<PaintCounter>> counters;
    for (int index = 0; index < SoundboardWidget::kPadsPerBank; ++index) {
        counters.push_back(std::make_unique<PaintCounter>());
        pad(0, index)->installEventFilter(counters.back().get());
    }
    m_board->setShowCoverArt(false);
    QVERIFY(!SoundboardButton::showCoverArt());
    for (const auto& counter : counters) {
        QTRY_VERIFY_WITH_TIMEOUT(counter->paints > 0, kWaitMs);
    }
    // Read only after the counters have been checked: grabbing a pad sends it a paint event of its
    // own, which the filter would count.
    QCOMPARE(pixel(pad(0, 0), inside), idle);
    tabs()->setCurrentIndex(3);
    QCOMPARE(pixel(pad(3, 15), inside), idle);
    for (int index = 0; index < SoundboardWidget::kPadsPerBank; ++index) {
        pad(0, index)->removeEventFilter(counters.at(index).get());
    }
}

void SoundboardWidgetTest::padMovedOntoAnotherPad_data()
{
    QTest::addColumn<bool>("targetHolds");
    // Index of the pad in bank 0 that is started before the drag: 0 is the source, 1 the target,
    // -1 neither.
    QTest::addColumn<int>("playingPad");

    QTest::newRow("onto an empty pad") << false << -1;
    QTest::newRow("onto a full pad") << true << -1;
    QTest::newRow("the source plays") << true << 0;
    QTest::newRow("the target plays") << true << 1;
}

void SoundboardWidgetTest::padMovedOntoAnotherPad()
{
    QFETCH(bool, targetHolds);
    QFETCH(int, playingPad);

    // The source pad names the track's original file: the target must look up the stored one.
    m_board->setPad(0, 0, m_jingle.uid, m_jingle.sourcePath, QStringLiteral("Jingle"), 3.0);
    if (targetHolds) {
        setPad(0, 1, m_long);
    }
    SoundboardButton* from = pad(0, 0);
    SoundboardButton* to = pad(0, 1);
    if (playingPad >= 0) {
        click(pad(0, playingPad));
        QVERIFY(m_chain.source->isActive());
    }

    int drags = 0;
    // Takes the place of the blocking drag loop. The whole drop happens inside the mouse move
    // below, so the result can be checked as soon as that call returns.
    PlayerMime::setDragExecution([&](QDrag* drag, Qt::DropActions actions, Qt::DropAction) {
        ++drags;
        PlayerMime::setDropSourceForTests(drag->source());
        return dropOn(to, drag->mimeData(), actions);
    });
    // Exactly the drag distance, the shortest move that starts a drag.
    const int distance = QApplication::startDragDistance();
    sendMouse(from, QEvent::MouseButtonPress, kPressPoint, Qt::LeftButton, Qt::LeftButton);
    sendMouse(from, QEvent::MouseMove, kPressPoint + QPoint(distance, 0), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(drags, 1);

    QCOMPARE(to->getUid(), m_jingle.uid);
    // The path comes from the library, not from the record: the source pad held sourcePath.
    QCOMPARE(to->getFilePath(), m_jingle.storedPath);
    QCOMPARE(to->toolTip(), m_jingle.storedPath);
    QCOMPARE(to->getTitle(), QStringLiteral("Jingle"));
    QCOMPARE(to->getDuration(), 3.0);
    // It is a move, not a swap: the source ends up empty even when the target held a track before.
    QVERIFY(from->isEmpty());
    QVERIFY(from->getFilePath().isEmpty());
    QCOMPARE(from->toolTip(), QString());
    QCOMPARE(pixel(from, QPoint(from->width() / 2, from->height() / 2)), QColor(0x1e, 0x1e, 0x1e));
    // Playback has to stop whether the source or the target was playing, because both pads changed
    // their content.
    QVERIFY(isIdle());
}

void SoundboardWidgetTest::padDroppedOnItselfChangesNothing()
{
    setPad(0, 0, m_jingle);
    SoundboardButton* self = pad(0, 0);
    // The pad is playing during the drag, so a drop wrongly carried out would show as a stop.
    click(self);
    QSignalSpy dropped(self, &SoundboardButton::padDataDropped);
    QSignalSpy draggedOut(self, &SoundboardButton::draggedOut);

    PlayerMime::setDragExecution([&](QDrag* drag, Qt::DropActions actions, Qt::DropAction) {
        PlayerMime::setDropSourceForTests(drag->source());
        // Starts as true, so it can only be false if dropOn() reported a refused enter.
        bool enterAccepted = true;
        const Qt::DropAction action = dropOn(self, drag->mimeData(), actions, &enterAccepted);
        // No highlight under the pad being dragged.
        if (enterAccepted) {
            return Qt::CopyAction;
        }
        return action;
    });
    const int distance = QApplication::startDragDistance();
    sendMouse(self, QEvent::MouseButtonPress, kPressPoint, Qt::LeftButton, Qt::LeftButton);
    sendMouse(self, QEvent::MouseMove, kPressPoint + QPoint(0, distance), Qt::NoButton, Qt::LeftButton);

    QCOMPARE(dropped.size(), 0);
    QCOMPARE(draggedOut.size(), 0);
    QCOMPARE(self->getUid(), m_jingle.uid);
    QVERIFY(self->isPlaying());
    QVERIFY(m_chain.source->isActive());
}

void SoundboardWidgetTest::pressAndReleaseWithinTheDragDistanceIsAClick_data()
{
    const int distance = QApplication::startDragDistance();
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<bool>("isClick");

    QTest::newRow("no move") << QPoint(0, 0) << true;
    QTest::newRow("one pixel short") << QPoint(distance - 1, 0) << true;
    // The distance is the sum of both axes. With a drag distance of 10 this is (5, 4), which adds
    // up to 9 and is still a click.
    QTest::newRow("short, across") << QPoint(distance / 2, distance - distance / 2 - 1) << true;
    QTest::newRow("the drag distance") << QPoint(distance, 0) << false;
    // With 10 this is (-5, 5), which adds up to 10 and starts a drag; the direction does not
    // matter.
    QTest::newRow("the drag distance, across") << QPoint(-(distance / 2), distance - distance / 2) << false;
}

void SoundboardWidgetTest::pressAndReleaseWithinTheDragDistanceIsAClick()
{
    QFETCH(QPoint, offset);
    QFETCH(bool, isClick);

    setPad(0, 0, m_long);
    SoundboardButton* button = pad(0, 0);
    QSignalSpy clicks(button, &SoundboardButton::clicked);
    QList<QByteArray> payloads;
    QList<Qt::DropActions> offered;
    // Copies the data while the drag object exists, then returns IgnoreAction as if no target had
    // taken it.
    PlayerMime::setDragExecution([&](QDrag* drag, Qt::DropActions actions, Qt::DropAction) {
        payloads << drag->mimeData()->data(QString::fromLatin1(PlayerMime::kSoundboardPadType));
        offered << actions;
        return Qt::IgnoreAction;
    });
    // Far enough inside the pad for the leftward offset in the table to start from.
    const QPoint start(20, 20);
    sendMouse(button, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    sendMouse(button, QEvent::MouseMove, start + offset, Qt::NoButton, Qt::LeftButton);
    sendMouse(button, QEvent::MouseButtonRelease, start + offset, Qt::LeftButton, Qt::NoButton);

    // The release that follows a drag must not count as a click as well.
    QCOMPARE(clicks.size(), isClick ? 1 : 0);
    QCOMPARE(button->isPlaying(), isClick);
    if (isClick) {
        QVERIFY(payloads.isEmpty());
        return;
    }
    QCOMPARE(payloads.size(), 1);
    // Only a move is offered, so a pad's track cannot be copied to a second pad by dragging.
    QCOMPARE(offered.at(0), Qt::DropActions(Qt::MoveAction));
    const std::optional<PlayerMime::PadRecord> record = PlayerMime::readPadRecord(payloads.at(0));
    QVERIFY(record.has_value());
    QCOMPARE(record->uid, m_long.uid);
    QCOMPARE(record->filePath, m_long.storedPath);
    QCOMPARE(record->title, QStringLiteral("Track %1").arg(m_long.uid));
    QCOMPARE(record->durationSeconds, m_long.durationSeconds);
    // A drag nobody took leaves the pad holding its track.
    QCOMPARE(button->getUid(), m_long.uid);
}

void SoundboardWidgetTest::drops_data()
{
    // Filled after initTestCase(), so the uids and hashes of the stored tracks can be used in the
    // rows. A takenUid of 0 means that the pad keeps the track it had.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("fromThisProgram");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("takenUid");
    QTest::addColumn<QStringList>("boardSignals");
    QTest::addColumn<bool>("warns");

    const QString libraryId = LibraryManager::instance()->getLibraryId();
    QVERIFY(!libraryId.isEmpty());
    const QString rowType = QString::fromLatin1(PlayerMime::kLibraryRowType);
    const QString padType = QString::fromLatin1(PlayerMime::kSoundboardPadType);
    const QString urls = QStringLiteral("urls");
    const QByteArray oneTrack = libraryRows(libraryId, {{m_blip.uid, m_blip.sourceHash}});
    // The path in this record differs from the stored one on purpose; a pad that takes the record
    // must end up with the library's path for that uid.
    const QByteArray padRecord =
        PlayerMime::writePadRecord({m_blip.uid, QStringLiteral("/etc/passwd"), QStringLiteral("Blip"), 1.0});

    // The pad itself does not change. The board reports bank 1, pad 6 and the uid, and leaves the
    // loading to whoever receives the signal.
    QTest::newRow("one library track") << rowType << oneTrack << true << true << 0
                                       << QStringList{QStringLiteral("padLibraryRowDropped(1, 6, %1)").arg(m_blip.uid)}
                                       << false;
    // Accepted on entering, so the pad lights up, but refused on the drop with a message that
    // explains why.
    QTest::newRow("two library tracks")
        << rowType << libraryRows(libraryId, {{m_blip.uid, m_blip.sourceHash}, {m_other.uid, m_other.sourceHash}})
        << true << true << 0 << QStringList() << true;
    QTest::newRow("library track from another program")
        << rowType << oneTrack << false << false << 0 << QStringList() << false;
    QTest::newRow("another library") << rowType << libraryRows(QStringLiteral("elsewhere"), {{m_blip.uid, m_blip.sourceHash}})
                                     << true << false << 0 << QStringList() << false;
    // Both uid and hash exist in the library but belong to different tracks, so checking either
    // alone would not be enough.
    QTest::newRow("uid with another track's hash")
        << rowType << libraryRows(libraryId, {{m_blip.uid, m_other.sourceHash}}) << true << false << 0
        << QStringList() << false;
    QTest::newRow("a row number") << rowType << QByteArray("3") << true << false << 0 << QStringList() << false;
    QTest::newRow("pad record: path from the library") << padType << padRecord << true << true << m_blip.uid
                                                       << QStringList() << false;
    QTest::newRow("pad record from another program")
        << padType << padRecord << false << false << 0 << QStringList() << false;
    // One byte short, so the reader has to notice the missing end and not work with a partial
    // record.
    QTest::newRow("pad record cut short")
        << padType << padRecord.left(padRecord.size() - 1) << true << false << 0 << QStringList() << false;
    // The path is a real stored file, but the uid is unknown to the library, and the uid decides.
    QTest::newRow("pad record of a track not in the library")
        << padType << PlayerMime::writePadRecord({m_other.uid + 1000, m_blip.storedPath, QStringLiteral("X"), 1.0})
        << true << false << 0 << QStringList() << false;
    QTest::newRow("files from the desktop") << urls << QByteArray() << true << false << 0 << QStringList() << false;
}

void SoundboardWidgetTest::drops()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, payload);
    QFETCH(bool, fromThisProgram);
    QFETCH(bool, accepted);
    QFETCH(int, takenUid);
    QFETCH(QStringList, boardSignals);
    QFETCH(bool, warns);

    // The target already holds a track, so a refused drop shows as that track being left in place.
    setPad(1, 6, m_long);
    tabs()->setCurrentIndex(1);
    SoundboardButton* target = pad(1, 6);
    PlayerMime::setDropSourceForTests(fromThisProgram ? &m_dragSource : nullptr);
    QMimeData mimeData;
    if (format == QLatin1String("urls")) {
        mimeData.setUrls({QUrl::fromLocalFile(file(QStringLiteral("blip.wav")))});
    } else {
        mimeData.setData(format, payload);
    }
    const PlayerTest::SignalRecorder recorder(m_board.get());
    QSignalSpy fileUrls(target, &SoundboardButton::fileUrlDropped);
    const QPoint border(target->width() / 2, 1);
    const QColor highlight(0x48, 0xc8, 0x5f);

    // The events are sent one by one and not through dropOn(), because the answer and the
    // highlight are checked between them.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    QCOMPARE(pixel(target, border) == highlight, accepted);
    QDragMoveEvent move(QPoint(30, 20), Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QCOMPARE(move.isAccepted(), accepted);
    QDropEvent drop(QPointF(30, 20), Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    // Two tracks are the one case where the enter is accepted and the drop is not.
    QCOMPARE(drop.isAccepted(), accepted && !warns);
    // The highlight has to go after every drop, the refused ones included.
    QVERIFY(pixel(target, border) != highlight);

    QCOMPARE(recorder.emitted(), boardSignals);
    QCOMPARE(fileUrls.size(), 0);
    if (takenUid > 0) {
        QCOMPARE(target->getUid(), takenUid);
        QCOMPARE(target->getFilePath(), m_blip.storedPath);
        QCOMPARE(target->getTitle(), QStringLiteral("Blip"));
    } else {
        QCOMPARE(target->getUid(), m_long.uid);
        QCOMPARE(target->getFilePath(), m_long.storedPath);
    }
    QCOMPARE(m_answerer->dialogs().size(), warns ? 1 : 0);
    if (warns) {
        QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("Cannot Load Multiple Tracks"));
        QCOMPARE(m_answerer->dialogs().at(0).text,
                 QStringLiteral("A soundboard pad can only hold one track at a time. Please drag a single track."));
    }
}

void SoundboardWidgetTest::clearPadIsOfferedOnlyOnPadsHoldingAFile()
{
    setPad(0, 0, m_long);
    SoundboardButton* full = pad(0, 0);
    SoundboardButton* empty = pad(0, 1);
    // Started first, so that clearing the pad also has to stop it.
    click(full);

    {
        // Confined to its own block: if this answerer were still polling, it could answer the
        // second menu in place of the second one.
        MenuAnswerer answerer(QStringLiteral("Clear Pad"));
        QContextMenuEvent event(QContextMenuEvent::Mouse, kPressPoint, empty->mapToGlobal(kPressPoint));
        QCoreApplication::sendEvent(empty, &event);
        QVERIFY(!answerer.sawMenu());
    }
    QVERIFY(full->isPlaying());

    MenuAnswerer answerer(QStringLiteral("Clear Pad"));
    QContextMenuEvent event(QContextMenuEvent::Mouse, kPressPoint, full->mapToGlobal(kPressPoint));
    QCoreApplication::sendEvent(full, &event);
    QVERIFY(answerer.sawMenu());
    // The menu holds this one entry and nothing else.
    QCOMPARE(answerer.entries(), QStringList{QStringLiteral("Clear Pad")});
    QVERIFY(full->isEmpty());
    QCOMPARE(full->toolTip(), QString());
    QVERIFY(isIdle());
}

void SoundboardWidgetTest::setPadOutOfRangeIsIgnored_data()
{
    QTest::addColumn<int>("bank");
    QTest::addColumn<int>("index");
    // Valid banks are 0 to 3 and valid pads 0 to 15. Each row misses one limit by one and keeps
    // the other value valid.
    QTest::newRow("bank -1") << -1 << 0;
    QTest::newRow("bank 4") << 4 << 0;
    QTest::newRow("pad -1") << 0 << -1;
    QTest::newRow("pad 16") << 0 << 16;
}

void SoundboardWidgetTest::setPadOutOfRangeIsIgnored()
{
    QFETCH(int, bank);
    QFETCH(int, index);
    m_board->setPad(bank, index, m_long.uid, m_long.storedPath, QStringLiteral("Long"), 60.0);
    // A uid of 0 marks an empty pad, so 64 zeros mean that nothing was written anywhere.
    QCOMPARE(m_board->getPadUids(), QList<int>(64, 0));
}

void SoundboardWidgetTest::setPadOnThePlayingPadStopsItFirst()
{
    setPad(2, 4, m_long);
    click(pad(2, 4));
    QVERIFY(m_chain.source->isActive());
    // Loading a new track ends the old one but does not start the new one.
    setPad(2, 4, m_jingle);
    QVERIFY(isIdle());
    QCOMPARE(pad(2, 4)->getUid(), m_jingle.uid);
    QCOMPARE(pad(2, 4)->getFilePath(), m_jingle.storedPath);
}

void SoundboardWidgetTest::clearPadsWithUidEmptiesThatTrackInEveryBank()
{
    setPad(0, 0, m_long);
    setPad(2, 7, m_long);
    setPad(3, 15, m_long);
    setPad(1, 1, m_jingle);
    // One of the affected pads is playing and is on a hidden tab, so clearing it also has to stop
    // the source.
    click(pad(2, 7));
    QVERIFY(m_chain.source->isActive());

    m_board->clearPadsWithUid(m_long.uid);
    QVERIFY(isIdle());
    QList<int> expected(64, 0);
    // The list runs bank by bank, 16 pads each: bank 1, pad 1 is entry 17. The other track has to
    // survive.
    expected[16 + 1] = m_jingle.uid;
    QCOMPARE(m_board->getPadUids(), expected);
    QVERIFY(pad(2, 7)->getFilePath().isEmpty());
}

void SoundboardWidgetTest::clearAllPadsEmptiesAllSixtyFour()
{
    setPad(0, 0, m_long);
    setPad(0, 15, m_jingle);
    setPad(1, 0, m_blip);
    setPad(3, 15, m_other);
    // Checks the order at the edges: entry 15 is the last pad of bank 0, entry 16 the first of
    // bank 1, and 63 the last of all.
    QList<int> uids = m_board->getPadUids();
    QCOMPARE(uids.size(), 64);
    QCOMPARE(uids.at(0), m_long.uid);
    QCOMPARE(uids.at(15), m_jingle.uid);
    QCOMPARE(uids.at(16), m_blip.uid);
    QCOMPARE(uids.at(63), m_other.uid);

    click(pad(3, 15));
    QVERIFY(m_chain.source->isActive());
    m_board->clearAllPads();
    QVERIFY(isIdle());
    QCOMPARE(m_board->getPadUids(), QList<int>(64, 0));
}

void SoundboardWidgetTest::faderSetsTheGainNode_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<double>("linearGain");

    // The fader value is a percentage of linear gain: 200 is 2.0, and 20 * log10(2) is about 6.0
    // dB. At 0 the logarithm has no finite value, hence the infinity sign.
    QTest::newRow("200") << 200 << QStringLiteral("+6.0 dB") << 2.0;
    QTest::newRow("100") << 100 << QStringLiteral("0.0 dB") << 1.0;
    QTest::newRow("50") << 50 << QStringLiteral("-6.0 dB") << 0.5;
    QTest::newRow("0") << 0 << QStringLiteral("-∞ dB") << 0.0;
}

void SoundboardWidgetTest::faderSetsTheGainNode()
{
    QFETCH(int, value);
    QFETCH(QString, toolTip);
    QFETCH(double, linearGain);

    auto* fader = m_board->findChild<QSlider*>(QStringLiteral("volumeSlider"));
    QVERIFY(fader != nullptr);
    // Moves the fader away first. A slider reports no change when it is set to the value it
    // already has, so the row for 100 would otherwise test nothing.
    fader->setValue(value == 100 ? 101 : 100);
    fader->setValue(value);
    QVERIFY2(std::abs(m_chain.gain->getLinearGain() - linearGain) < 1e-9,
             qPrintable(QString::number(m_chain.gain->getLinearGain())));
    auto* tooltip = fader->findChild<VolumeSliderTooltip*>();
    QVERIFY(tooltip != nullptr);
    tooltip->showTooltip();
    QCOMPARE(QToolTip::text(), toolTip);

    // A gain node handed over later starts at the fader's level.
    APGainNode later;
    m_board->setGainNode(&later);
    QVERIFY(std::abs(later.getLinearGain() - linearGain) < 1e-9);
    // The node is a local variable and the board lives until cleanup(), so the board has to let go
    // of it here.
    m_board->setGainNode(nullptr);
}

void SoundboardWidgetTest::liveReappliesTheFaderAndCueIsForwarded()
{
    auto* live = m_board->findChild<QPushButton*>(QStringLiteral("onAirButton"));
    auto* cue = m_board->findChild<QPushButton*>(QStringLiteral("cueButton"));
    auto* fader = m_board->findChild<QSlider*>(QStringLiteral("volumeSlider"));
    QVERIFY(m_board->isOnAir());
    QVERIFY(!m_board->isCueActive());
    fader->setValue(150);
    QSignalSpy onAir(m_board.get(), &SoundboardWidget::onAirChanged);
    QSignalSpy cueChanged(m_board.get(), &SoundboardWidget::cueChanged);

    // Changes the gain behind the fader's back. The button press must bring back 1.5, the level
    // for a fader at 150.
    m_chain.gain->setLinearGain(0.25);
    // The board starts on air, so the first click switches it off.
    live->click();
    QVERIFY(!m_board->isOnAir());
    QCOMPARE(onAir.size(), 1);
    QCOMPARE(onAir.at(0).at(0).toBool(), false);
    QVERIFY(std::abs(m_chain.gain->getLinearGain() - 1.5) < 1e-9);

    cue->click();
    QVERIFY(m_board->isCueActive());
    QCOMPARE(cueChanged.size(), 1);
    QCOMPARE(cueChanged.at(0).at(0).toBool(), true);
    // Setting the state it already has must not emit the signal again.
    m_board->setCueActive(true);
    QCOMPARE(cueChanged.size(), 1);
}

void SoundboardWidgetTest::cueAvailability()
{
    PlayerTest::checkCueAvailability(*m_board, m_board->findChild<QPushButton*>(QStringLiteral("cueButton")));
}

void SoundboardWidgetTest::replacingTheSignalSinkKeepsOneMeterConnection()
{
    PlayerTest::checkOneMeterConnection(*m_board);
}

void SoundboardWidgetTest::form()
{
    QCOMPARE(m_board->minimumSize(), QSize(250, 240));
    QCOMPARE(tabs()->count(), 4);
    QStringList titles;
    for (int bank = 0; bank < tabs()->count(); ++bank) {
        titles << tabs()->tabText(bank);
    }
    // The extra parentheses keep the macro from splitting the list at its commas.
    QCOMPARE(titles, (QStringList{"1", "2", "3", "4"}));
    // Four banks of 16 pads, all created up front, hidden tabs included.
    QCOMPARE(m_board->findChildren<SoundboardButton*>().size(), 64);
    QCOMPARE(pad(0, 0)->sizeHint(), QSize(80, 42));
    QCOMPARE(pad(0, 0)->minimumSize(), QSize(60, 36));
    QVERIFY(pad(0, 0)->acceptDrops());
    auto* live = m_board->findChild<QPushButton*>(QStringLiteral("onAirButton"));
    QCOMPARE(live->text(), QStringLiteral("LIVE"));
    QCOMPARE(live->toolTip(), QStringLiteral("Enable to include the Sound Board in the mix"));
    auto* fader = m_board->findChild<QSlider*>(QStringLiteral("volumeSlider"));
    QCOMPARE(fader->minimum(), 0);
    QCOMPARE(fader->maximum(), 200);
    QCOMPARE(fader->value(), 100);
    // The gain node has matched the fader's starting position since init() handed it over.
    QCOMPARE(m_chain.gain->getLinearGain(), 1.0);
}

// The .moc include after this is needed because a class with Q_OBJECT is defined in a .cpp file.
RAVIX_TEST_MAIN(SoundboardWidgetTest)
#include "SoundboardWidgetTest.moc"
