/*
 * Exercises the show playback of a player window through its buttons, menus and deck signals, then
 * reads back decks, rows, crossfader and gains. Before a test or data row, init() builds a
 * library, a processing thread and a window in that order, and cleanup() takes them down in
 * reverse, because the window works on the other two. Fades are timed on m_clock, which the tests
 * advance by hand, while track ends are either waited for in real time or sent as a deck signal.
 * Helpers such as startShow and startFade bring a show to a known state first.
 */
#include <cmath>
#include <limits>
#include <memory>

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "../graph/ProcessingThread.h"
#include "DialogAnswerer.h"
#include "LibraryTestSupport.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "PlayerTestSupport.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "audio/effects/APGainNode.h"
#include "core/SettingsManager.h"
#include "library/ui/AudioLibraryWidget.h"
#include "library/ui/LibraryItemDelegate.h"
#include "library/LibraryManager.h"
#include "player/DeckWidget.h"
#include "player/PlayerWindow.h"
#include "player/ShowListItemDelegate.h"
#include "player/ShowListWidget.h"
#include "ui/widgets/FloatSlider.h"

namespace {

constexpr float kBlockDuration = 0.05F;
// Upper limit for waits on a real track end. The longest such wait is for the 5 s track in
// pauseAfterTrack, which leaves about 3 s of slack.
constexpr int kEndWaitMs = 8000;
// Shared by the two pause tests, which wait for this status line as the sign that the track has
// ended and the show is holding.
const QString kPausedLine = QStringLiteral("Show paused after track. Click \"Continue show playback\" to resume.");

// Library order (uid order): the index of each track in the player's record. R0..R7 are 30 s
// tones, Long 240 s, Five 5 s, S1..S3 1.5 s; Gone1 and Gone2 lose their stored file before the
// window reads the library, Broken's stored file is no audio.
enum Track { R0, R1, R2, R3, R4, R5, R6, R7, Long, Five, S1, S2, S3, Gone1, Gone2, Broken, kTrackCount };

// The name serves twice, as base name of the wav file and as text in the library's metadata. The
// seconds too: they set the length of the made tone and the duration written to the library.
struct ToneSpec {
    const char* name;
    double seconds;
};
// Indexed by Track, so the order must follow the enum: init() adds the files front to back, and
// the uid appended at position n becomes m_uids[n]. The gone and broken entries start as real
// tones, since the library has to take them in before init() damages its stored files. A missing
// entry would still compile and leave a null name at the end.
constexpr ToneSpec kTones[kTrackCount] = {
    {"r0", 30}, {"r1", 30}, {"r2", 30},   {"r3", 30},   {"r4", 30},  {"r5", 30},    {"r6", 30},     {"r7", 30},
    {"long", 240}, {"five", 5}, {"s1", 1.5}, {"s2", 1.5}, {"s3", 1.5}, {"gone1", 3}, {"gone2", 3}, {"broken", 3},
};

// Turns Track values into the plain int rows that addTracksToShow takes. These are library rows,
// not uids; they match the enum because the tracks are added in enum order.
QList<int> rows(std::initializer_list<Track> tracks)
{
    QList<int> list;
    for (Track track : tracks) {
        list << int(track);
    }
    return list;
}

} // namespace

// Show playback on real decks over real file source nodes of a processing thread, with a real
// library of sox-made tones and the crossfade measured on a clock the test steps.
class PlayerWindowShowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls init() and cleanup() around each row of a data-driven test as well, so no row
    // sees a deck or a show left over from the row before.
    void init();
    void cleanup();

    void startAndStop();
    void startRefusalsGoToTheLog();
    void showDeckLocksDuringAShow();
    void stopOrEjectOfADeck_data();
    void stopOrEjectOfADeck();
    void libraryFolderChangeStopsTheShow();
    void nextRow_data();
    void nextRow();
    void shuffleChoices();
    void shuffleRounds();
    void fadeTickInterval_data();
    void fadeTickInterval();
    void fadeTrigger_data();
    void fadeTrigger();
    void fadeFollowsTheClock();
    void sliderTakesOverTheFade();
    void sliderStopsTheTrackEndsFadeForGood();
    void trackFadedInByHandStaysWhenTheShowChanges();
    void incomingDeckLostEndsTheFade_data();
    void incomingDeckLostEndsTheFade();
    void crossfadeSwitch();
    void incomingTrackEndsDuringTheFade_data();
    void incomingTrackEndsDuringTheFade();
    void cutAtTrackEnd();
    void controlsWithoutAShow();
    void pauseAfterTrack();
    void nextTrackContinuesAPausedShow();
    void handLoadedTrackInTheShowMoves();
    void handLoadedTrackOutsideTheShow();
    void shufflePlayedFollowsAHandLoadedMove();
    void editingARunningShow();
    void brokenRowsAreSkipped();
    void showStopsWhenNothingElseLoads();
    void deckTrackLostBehindTheShow_data();
    void deckTrackLostBehindTheShow();
    void emptiedShowEndsWithItsTrack();

private:
    // Path of a tone as sox made it. These files are made once and serve the whole run, whereas
    // storedPath() leads to the library's own file, which a test may remove or replace.
    QString file(const QString& name) const { return m_files.filePath(name); }
    QString storedPath(Track track) const;
    void makeWindow();
    // Hands the window new deck nodes, as each build of the graph does.
    void handDeckNodes(const QString& nameSuffix);
    QString status() const { return m_window->statusBar()->currentMessage(); }
    QTableWidget* showTable() const { return m_showListWidget->getShowTable(); }
    QPushButton* playButton() const { return m_showListWidget->getPlayStopButton(); }
    QPushButton* nextButton() const { return m_showListWidget->getNextButton(); }
    QPushButton* pauseButton() const { return m_showListWidget->getPauseAfterTrackButton(); }
    QAbstractButton* button(DeckWidget* deck, const char* name) const
    {
        return deck->findChild<QAbstractButton*>(QLatin1String(name));
    }
    FloatSlider* slider() const { return m_window->getCrossfaderSlider(); }
    // Looked up by object name, so the window has to keep this name on its timer; otherwise
    // findChild gives null.
    QTimer* fadeTimer() const { return m_window->findChild<QTimer*>(QStringLiteral("autoCrossfadeTimer")); }
    // Recognises a track by its stored file. The isLoaded() part keeps an empty deck from matching
    // through a path it may still report.
    bool holds(DeckWidget* deck, Track track) const { return deck->isLoaded() && deck->getFilePath() == storedPath(track); }
    // A show of these tracks, started at its first row, with the crossfade switch as given.
    void startShow(std::initializer_list<Track> tracks, bool crossfade = false);
    // A fade from deck A (row 0) to deck B (row 1) of a show of R0, R1, R2, both decks LIVE.
    void startFade();
    // startFade, then the operator's press on the crossfader 3 s into the fade.
    void takeOverFade();
    // Replaces a stored file by one that is no audio, without touching a deck that has it open.
    void spoil(Track track);
    void runLibraryMenu(int row, const QString& entry, QMap<QString, bool>* enabled);

    QTemporaryDir m_files;
    std::unique_ptr<LibraryTest::LibraryFolder> m_library;
    // The uid of each track, at the index of its Track value. Refilled by init(), as the library
    // is new each time.
    QList<int> m_uids;
    std::unique_ptr<GraphTest::ProcessingThread> m_graph;
    // Is given pointers to m_clock and to nodes in the graph, so it has to be destroyed before the
    // graph.
    std::unique_ptr<PlayerWindow> m_window;
    // Kept so that the tests can read the gains a fade really sets. Each handDeckNodes() call
    // replaces both, so after a rebuild the checks read the new nodes.
    APGainNode* m_crossfadeA = nullptr;
    APGainNode* m_crossfadeB = nullptr;
    // Not reset between tests, so its reading carries over. Tests advance it by a span and must
    // not count on an absolute time.
    ManualClock m_clock;
    // This and the pointers below belong to m_window and are fetched anew by makeWindow(). After
    // cleanup() they dangle until init() has run again.
    DeckWidget* m_deckA = nullptr;
    DeckWidget* m_deckB = nullptr;
    ShowListWidget* m_showListWidget = nullptr;
    AudioLibraryWidget* m_libraryWidget = nullptr;
    // One answerer for the whole run, owned by the test object. It records the dialogs that come
    // up and answers them through the chooser a test sets.
    RavixTest::DialogAnswerer* m_answerer = nullptr;
};

void PlayerWindowShowTest::initTestCase()
{
    // A static switch, so once is enough for the windows of all tests. The tracks' metadata is
    // written by hand in init().
    PlayerWindow::setMetadataScanEnabled(false);
    QVERIFY(m_files.isValid());
    QCOMPARE(SettingsManager::instance()->init(QString()), SettingsManager::Success);
    // Every tone gets its own pitch, 200 Hz for r0, 250 Hz for r1 and so on up to 950 Hz for
    // broken. Stored paths are built from a file's hash, so without this the eight 30 s tones
    // would be alike and holds() could not tell them apart.
    int frequency = 200;
    for (const ToneSpec& tone : kTones) {
        QVERIFY(PlayerTest::sox(PlayerTest::soxMono8k()
                                + QStringList{file(QLatin1String(tone.name) + QStringLiteral(".wav")),
                                              QStringLiteral("synth"), QString::number(tone.seconds),
                                              QStringLiteral("sine"), QString::number(frequency)}));
        frequency += 50;
    }
    m_answerer = new RavixTest::DialogAnswerer(this);
}

void PlayerWindowShowTest::init()
{
    // The settings object is shared by the whole run, and the fade tests write crossfadeDuration
    // into it. Back to the defaults, because startFade() users such as fadeFollowsTheClock set no
    // length and count on 10 s.
    SettingsManager::instance()->playerSettings = SettingsManager::PlayerSettings();
    // The answerer outlives a test, so both its record and its chooser are cleared. Otherwise the
    // dialog counts would include those of earlier tests, and an old Yes answer would still be
    // given.
    m_answerer->clear();
    m_answerer->setChooser(nullptr);

    m_library = std::make_unique<LibraryTest::LibraryFolder>();
    LibraryManager* library = m_library->library();
    QVERIFY(library->open());
    m_uids.clear();
    for (const ToneSpec& tone : kTones) {
        const int uid = library->addTrack(file(QLatin1String(tone.name) + QStringLiteral(".wav"))).uid;
        QVERIFY(uid > 0);
        // Recorded to match the files: the tone's own length, 8000 Hz, one channel, 16 bits.
        library->updateTrackMetadata(uid, QString::fromLatin1(tone.name), QString(), QString(), tone.seconds, 8000, 1,
                                     16, QStringLiteral("pcm_s16le"));
        m_uids << uid;
    }
    // Done after all tracks are added, since storedPath() needs the full m_uids. QFile::remove()
    // fails on a missing file, so the check also proves that the library had stored one at this
    // path.
    QVERIFY(QFile::remove(storedPath(Gone1)));
    QVERIFY(QFile::remove(storedPath(Gone2)));
    spoil(Broken);

    // Has to exist before makeWindow(), which builds the deck nodes in its processor.
    m_graph = std::make_unique<GraphTest::ProcessingThread>(kBlockDuration);
    makeWindow();
}

// Sets up clock and deck nodes before anything can be loaded, and reads the library last. By then
// init() has damaged the three stored files, so the window meets them in that state.
void PlayerWindowShowTest::makeWindow()
{
    m_window = std::make_unique<PlayerWindow>();
    m_window->setCrossfadeClock(&m_clock);
    handDeckNodes(QString());
    // Told apart by the deck index, as the order in which findChildren() lists the decks is no
    // guarantee for which one is A.
    for (DeckWidget* deck : m_window->findChildren<DeckWidget*>()) {
        (deck->getDeckIndex() == 0 ? m_deckA : m_deckB) = deck;
    }
    m_showListWidget = m_window->findChild<ShowListWidget*>();
    m_libraryWidget = m_window->findChild<AudioLibraryWidget*>();
    QVERIFY(m_deckA && m_deckB && m_showListWidget && m_libraryWidget);
    m_window->loadLibrary();
}

// The suffix keeps node names apart when a test calls this twice on the same processor: the first
// set has plain names, the one after a rebuild has names ending in " again".
void PlayerWindowShowTest::handDeckNodes(const QString& nameSuffix)
{
    PlayerTest::PlayerChain a;
    PlayerTest::PlayerChain b;
    QVERIFY(PlayerTest::buildPlayerChain(m_graph->processor, QStringLiteral("deck A") + nameSuffix, a));
    QVERIFY(PlayerTest::buildPlayerChain(m_graph->processor, QStringLiteral("deck B") + nameSuffix, b));
    m_crossfadeA = m_graph->processor.createNode<APGainNode>(QStringLiteral("deck A crossfade gain") + nameSuffix);
    m_crossfadeB = m_graph->processor.createNode<APGainNode>(QStringLiteral("deck B crossfade gain") + nameSuffix);
    // Mind the order: source and gain go deck by deck, but the sinks and the crossfade gains
    // follow as pairs of A and B. Swapped crossfade gains would turn the fade round.
    m_window->setDeckNodes(a.source, a.gain, b.source, b.gain, a.sink, b.sink, m_crossfadeA, m_crossfadeB);
}

// Some tests also call this themselves, followed by init(), to get a second untouched setup within
// one test. The window goes first because it uses the nodes of the graph and the files of the
// library.
void PlayerWindowShowTest::cleanup()
{
    m_window.reset();
    m_graph.reset();
    m_library.reset();
}

// Goes from the Track value to the uid, to the library's record, and from its hash and extension
// to the path, so m_uids has to be filled first.
QString PlayerWindowShowTest::storedPath(Track track) const
{
    LibraryManager* library = m_library->library();
    const LibraryTrack record = library->getTrack(m_uids.at(track));
    return library->getTrackFilePath(record.fileHash, record.extension);
}

void PlayerWindowShowTest::spoil(Track track)
{
    const QString path = storedPath(track);
    // Removing first gives the path a new file. On Unix-like systems a deck that has the old one
    // open goes on reading the old data; writing into the existing file would damage the track
    // while it plays.
    QVERIFY(QFile::remove(path));
    // 17 bytes repeated 100 times give 1700 bytes of text. The file exists and is not empty, so
    // only the attempt to decode it can fail.
    QVERIFY(RavixTest::writeFile(path, QByteArray("not audio at all\n").repeated(100)));
}

// Adds to what the list already holds, so the tracks get the rows 0, 1, 2 only in an empty show.
// The switch is set before the start, so that it holds from the first track on.
void PlayerWindowShowTest::startShow(std::initializer_list<Track> tracks, bool crossfade)
{
    m_showListWidget->getCrossfadeButton()->setChecked(crossfade);
    m_window->addTracksToShow(rows(tracks));
    playButton()->click();
    // Also met when the first rows cannot be loaded, as long as a later one can:
    // brokenRowsAreSkipped starts this way on row 1.
    QVERIFY(m_window->isShowPlaying());
}

void PlayerWindowShowTest::startFade()
{
    m_deckA->setOnAir(true);
    m_deckB->setOnAir(true);
    startShow({R0, R1, R2}, true);
    // With the crossfade switch on, Next Track starts a fade instead of a cut. The clock is not
    // advanced here, so the callers find the fade at its very beginning.
    nextButton()->click();
    // Read before the event loop runs again. It therefore holds even for a fade length of 0, where
    // the first timer tick would already have ended the fade.
    QVERIFY(m_window->isAutoCrossfadeActive());
    QVERIFY(m_deckA->isPlaying() && m_deckB->isPlaying());
}

void PlayerWindowShowTest::takeOverFade()
{
    startFade();
    m_clock.advance(3000, 3000);
    // The default fade takes 10 s and the slider runs from 0 to 10000, so 3000 ms put it at 3000.
    // A timer tick moves the slider, hence the wait instead of a plain compare.
    QTRY_COMPARE(slider()->value(), 3000);
    QTest::mousePress(slider(), Qt::LeftButton, {}, QPoint(1, slider()->height() / 2));
    QTest::mouseRelease(slider(), Qt::LeftButton, {}, QPoint(1, slider()->height() / 2));
    QVERIFY(!m_window->isAutoCrossfadeActive());
}

// Runs the library's context menu for a row, a Track value, without a popup: the callback notes
// which entries are enabled and triggers the one named. The entry is triggered even if it is
// disabled; showDeckLocksDuringAShow relies on this to see that the deck on air stays untouched.
void PlayerWindowShowTest::runLibraryMenu(int row, const QString& entry, QMap<QString, bool>* enabled)
{
    // The callback stays set on the window after this method returns and writes through the
    // pointer. Once the caller's map is gone, set another callback before opening a menu again.
    m_window->setContextMenuExec([entry, enabled](QMenu* menu, const QPoint&) {
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) {
                enabled->insert(action->text(), action->isEnabled());
            }
        }
        // A second pass, so that the noted states are those from before the trigger; loading a
        // track may change them.
        for (QAction* action : menu->actions()) {
            if (action->text() == entry) {
                action->trigger();
            }
        }
    });
    // Called by name, so renaming the slot still compiles. It would show as a Qt warning at run
    // time and as an empty map.
    QMetaObject::invokeMethod(m_window.get(), "showLibraryTrackContextMenu", Q_ARG(int, row));
}

// ---- Starting and stopping ----

void PlayerWindowShowTest::startAndStop()
{
    // An empty show refused at the button is answered with a dialog. The same refusal at
    // startShowPlayback() goes to the log instead, as the next test shows.
    playButton()->click();
    QVERIFY(!m_window->isShowPlaying());
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("Play Show"));
    QCOMPARE(m_answerer->dialogs().at(0).text,
             QStringLiteral("The Show List is empty. Add tracks from the library to the Show List first."));

    startShow({R0, R1, R2, R3});
    QVERIFY(holds(m_deckA, R0) && m_deckA->isPlaying());
    // The start loads two decks: the first row plays on A while the next one waits on B, ready for
    // a fade or a cut.
    QVERIFY(holds(m_deckB, R1) && !m_deckB->isPlaying());
    QCOMPARE(m_window->currentShowDeck(), m_deckA);
    QCOMPARE(m_window->currentShowRow(), 0);
    QCOMPARE(m_window->nextShowRow(), 1);
    QCOMPARE(slider()->value(), 0);
    QCOMPARE(status(), QStringLiteral("Show started."));
    QCOMPARE(playButton()->text(), QStringLiteral("Stop Show"));
    QCOMPARE(m_showListWidget->getItemDelegate()->deckARow, 0);
    QCOMPARE(m_showListWidget->getItemDelegate()->deckBRow, 1);

    // From a selected row; the stop keeps the row, the next start does not go back to it.
    playButton()->click();
    showTable()->selectRow(2);
    playButton()->click();
    QCOMPARE(m_window->currentShowRow(), 2);
    QVERIFY(holds(m_deckA, R2) && holds(m_deckB, R3));
    // Lets the deck move away from the start first. Without this, the position of 0.0 after the
    // stop would prove nothing about a rewind.
    QTRY_VERIFY(m_deckA->getPosition() > 0.1);

    playButton()->click();
    QVERIFY(!m_window->isShowPlaying());
    QVERIFY(!m_deckA->isPlaying() && !m_deckB->isPlaying());
    QCOMPARE(m_deckA->getPosition(), 0.0);
    QCOMPARE(m_deckB->getPosition(), 0.0);
    QCOMPARE(status(), QStringLiteral("Show stopped."));
    QCOMPARE(playButton()->text(), QStringLiteral("Play Show"));
    QCOMPARE(m_window->currentShowRow(), 2);
    QVERIFY(m_deckA->isDropEnabled() && m_deckB->isDropEnabled());

    // Without a selected row the start falls back on row 0, although the current row still reads
    // 2.
    showTable()->clearSelection();
    playButton()->click();
    QCOMPARE(m_window->currentShowRow(), 0);
    QVERIFY(holds(m_deckA, R0));
}

void PlayerWindowShowTest::startRefusalsGoToTheLog()
{
    RavixTest::LogCapture log;
    // With a path, the start gives up over the missing file; the call after it, without one, plays
    // the list as it stands and finds it empty. Both are expected to return without starting
    // anything.
    m_window->startShowPlayback(file(QStringLiteral("no such show.rvs")));
    m_window->startShowPlayback();
    QVERIFY(log.hasMessage(QtWarningMsg, QStringLiteral("Show file %1 does not exist. Aborting scheduled show start.")
                                             .arg(file(QStringLiteral("no such show.rvs")))));
    QVERIFY(log.hasMessage(QtWarningMsg, QStringLiteral("Show list is empty. Nothing to play.")));

    // Rows whose file is gone, or is no audio, give nothing to start with.
    m_window->addTracksToShow(rows({Gone1, Broken, Gone2}));
    // The list has three rows now, so the refusal has another reason and another message than that
    // of the empty list.
    m_window->startShowPlayback();
    QVERIFY(log.hasMessage(QtWarningMsg,
                           QStringLiteral("Could not resolve the first show track in the library. Aborting show start.")));
    QVERIFY(!m_window->isShowPlaying());
    QVERIFY(!m_deckA->isPlaying());
    // None of the three refused starts may open a dialog, as this way of starting is also used
    // when nobody is there to answer.
    QCOMPARE(m_answerer->dialogs().size(), 0);
    QCOMPARE(playButton()->text(), QStringLiteral("Play Show"));
}

// The lock on the deck that carries the show is checked where a track could get in: by a drop,
// from the library's menu and from the show list's menu. The waiting deck stays open in all three.
void PlayerWindowShowTest::showDeckLocksDuringAShow()
{
    startShow({R0, R1, R2});
    QVERIFY(!m_deckA->isDropEnabled());
    QVERIFY(m_deckB->isDropEnabled());
    QMap<QString, bool> enabled;
    runLibraryMenu(R5, QStringLiteral("Load to Deck A"), &enabled);
    // The fallback values are the opposite of what is expected. An entry missing from the menu
    // therefore fails the check instead of passing by default.
    QCOMPARE(enabled.value(QStringLiteral("Load to Deck A"), true), false);
    QCOMPARE(enabled.value(QStringLiteral("Load to Deck B"), false), true);
    QVERIFY(holds(m_deckA, R0) && m_deckA->isPlaying());

    QStringList showEntries;
    // Takes the place of the callback that runLibraryMenu() left on the window. It only notes the
    // two load entries and triggers nothing.
    m_window->setContextMenuExec([&showEntries](QMenu* menu, const QPoint&) {
        for (QAction* action : menu->actions()) {
            if (action->text().startsWith(QStringLiteral("Load to Deck"))) {
                showEntries << action->text() + (action->isEnabled() ? QStringLiteral(" on") : QStringLiteral(" off"));
            }
        }
    });
    QMetaObject::invokeMethod(m_window.get(), "showShowListContextMenu", Q_ARG(int, 2), Q_ARG(QPoint, QPoint()));
    QCOMPARE(showEntries, (QStringList{QStringLiteral("Load to Deck A off"), QStringLiteral("Load to Deck B on")}));

    // After a cut the other deck is on air and locked.
    nextButton()->click();
    QCOMPARE(m_window->currentShowDeck(), m_deckB);
    QVERIFY(m_deckA->isDropEnabled());
    QVERIFY(!m_deckB->isDropEnabled());
}

void PlayerWindowShowTest::stopOrEjectOfADeck_data()
{
    QTest::addColumn<bool>("eject");
    QTest::addColumn<bool>("onAirDeck");
    QTest::newRow("stop on air") << false << true;
    QTest::newRow("stop waiting") << false << false;
    QTest::newRow("eject on air") << true << true;
    QTest::newRow("eject waiting") << true << false;
}

void PlayerWindowShowTest::stopOrEjectOfADeck()
{
    QFETCH(bool, eject);
    QFETCH(bool, onAirDeck);
    startShow({R0, R1, R2});
    // Answers Yes to any question the click raises, so the eject goes through.
    m_answerer->setChooser([](QMessageBox* box) { return box->button(QMessageBox::Yes); });
    DeckWidget* deck = onAirDeck ? m_deckA : m_deckB;
    button(deck, eject ? "ejectButton" : "stopButton")->click();

    // Losing the deck on air ends the show, while the waiting deck can be stopped or emptied
    // without any effect on it. Deck A carries the show here, so it plays on in exactly the cases
    // where the show does.
    QCOMPARE(m_window->isShowPlaying(), !onAirDeck);
    QCOMPARE(m_deckB->isPlaying(), false);
    QCOMPARE(m_deckA->isPlaying(), !onAirDeck);
    if (eject) {
        QVERIFY(!deck->isLoaded());
        const int libraryRow = onAirDeck ? m_libraryWidget->getItemDelegate()->deckARow
                                         : m_libraryWidget->getItemDelegate()->deckBRow;
        // A row of -1 means that the list marks no row for this deck. Both lists have to drop
        // their mark, or they would show a track that is no longer loaded.
        QCOMPARE(libraryRow, -1);
        const int showRow = onAirDeck ? m_showListWidget->getItemDelegate()->deckARow
                                      : m_showListWidget->getItemDelegate()->deckBRow;
        QCOMPARE(showRow, -1);
    }
    if (onAirDeck) {
        QCOMPARE(status(), QStringLiteral("Show stopped."));
    }
}

// Stands in for the settings dialog's signal.
class LibraryFolderSignal : public QObject
{
    Q_OBJECT
signals:
    void libraryPathChangedSignal();
};

void PlayerWindowShowTest::libraryFolderChangeStopsTheShow()
{
    LibraryFolderSignal settings;
    // Sender and window live in the same thread, so the slot runs within the emit and the checks
    // below need no wait.
    connect(&settings, &LibraryFolderSignal::libraryPathChangedSignal, m_window.get(),
            &PlayerWindow::onLibraryPathChangedSlot);
    startShow({R0, R1});
    emit settings.libraryPathChangedSignal();
    QVERIFY(!m_window->isShowPlaying());
    QVERIFY(!m_deckA->isPlaying());
}

// ---- The order ----

void PlayerWindowShowTest::nextRow_data()
{
    QTest::addColumn<QList<int>>("show");
    QTest::addColumn<int>("fromRow");
    // The row to take out after the start, or -1 for none.
    QTest::addColumn<int>("removeRow");
    QTest::addColumn<int>("next");
    // The search goes on from row 2, passes rows 3 and 4, whose files are gone, and wraps round to
    // row 0.
    QTest::newRow("rows after unplayable") << rows({R0, R1, R2, Gone1, Gone2}) << 2 << -1 << 0;
    // Rows 3, 4, 0 and 1 are all gone, so the search comes back to row 2 itself and the track
    // repeats.
    QTest::newRow("only the current row") << rows({Gone1, Gone2, R2, Gone1, Gone2}) << 2 << -1 << 2;
    // Removing the current row leaves the current row at -1, and the search then begins at row 0,
    // not at the place the row had.
    QTest::newRow("current row removed") << rows({R0, R1, R2, R3, R4}) << 2 << 2 << 0;
    QTest::newRow("after the last row") << rows({R0, R1, R2, R3, R4}) << 4 << -1 << 0;
}

void PlayerWindowShowTest::nextRow()
{
    QFETCH(QList<int>, show);
    QFETCH(int, fromRow);
    QFETCH(int, removeRow);
    QFETCH(int, next);
    m_window->addTracksToShow(show);
    m_window->playShowFromRow(fromRow);
    QCOMPARE(m_window->currentShowRow(), fromRow);
    if (removeRow >= 0) {
        m_answerer->setChooser([](QMessageBox* box) { return box->button(QMessageBox::Yes); });
        showTable()->selectRow(removeRow);
        m_showListWidget->getRemoveSelectedButton()->click();
        QCOMPARE(m_window->currentShowRow(), -1);
    }
    QCOMPARE(m_window->findNextShowRow(), next);
}

void PlayerWindowShowTest::shuffleChoices()
{
    startShow({R0, R1, R2, R3, Gone1, R4});
    nextButton()->click();
    QCOMPARE(m_window->currentShowRow(), 1);
    // Index 1 is shuffle, index 0 the list's order. Row 0 was heard before the switch, yet only
    // the row on air is counted as played.
    m_showListWidget->getOrderComboBox()->setCurrentIndex(1);
    QCOMPARE(m_window->playedShowRows(), QSet<int>{1});

    // Row 1 played and on air, row 2 on the waiting deck, row 4 unplayable.
    QVERIFY(holds(m_deckA, R2));
    QSet<int> chosen;
    // Three rows can come up. If they are drawn with equal odds, the chance that 200 draws miss
    // one is below 1e-34. The draws mark nothing as played, which the compare of playedShowRows()
    // further down confirms.
    for (int i = 0; i < 200; ++i) {
        chosen.insert(m_window->pickShuffleRow());
    }
    // Row 0 is among the choices because it was played before shuffle began; rows 3 and 5 are
    // still to come.
    QCOMPARE(chosen, (QSet<int>{0, 3, 5}));

    // Back to sequential keeps what shuffle played.
    m_showListWidget->getOrderComboBox()->setCurrentIndex(0);
    QCOMPARE(m_window->playedShowRows(), QSet<int>{1});
    QCOMPARE(m_window->findNextShowRow(), 2);
}

void PlayerWindowShowTest::shuffleRounds()
{
    startShow({R0, R1, R2, R3});
    // Chosen now, the row on air counts as played.
    m_showListWidget->getOrderComboBox()->setCurrentIndex(1);
    QSet<int> onAir{m_window->currentShowRow()};
    // Next Track has to bring a row not heard before until all four have been on air. A repeat
    // within the round fails at once.
    while (onAir.size() < 4) {
        nextButton()->click();
        QVERIFY(!onAir.contains(m_window->currentShowRow()));
        onAir.insert(m_window->currentShowRow());
    }
    // The last row of the round is on air: the choice of the next one began a new round.
    QCOMPARE(m_window->playedShowRows(), QSet<int>{m_window->currentShowRow()});
    QVERIFY(m_window->nextShowRow() >= 0);

    // A row that cannot play does not end the show after the first round.
    cleanup();
    init();
    startShow({R0, Gone1, R1, R2});
    m_showListWidget->getOrderComboBox()->setCurrentIndex(1);
    // Eight steps over three playable rows lead through several rounds. If the gone row 1 were
    // waited for, a round could not be completed and the show would stall or stop.
    for (int i = 0; i < 8; ++i) {
        nextButton()->click();
        QVERIFY(m_window->isShowPlaying());
        QVERIFY(m_window->currentShowRow() != 1);
    }
}

// ---- Crossfades ----

void PlayerWindowShowTest::fadeTickInterval_data()
{
    QTest::addColumn<double>("seconds");
    // The ticks get longer with the fade: 10 ms for 1 s, 40 ms for 10 s, 50 ms for 20 s. A length
    // that is zero, negative, not a number or infinite gets 10 ms.
    QTest::addColumn<int>("tickMs");
    QTest::newRow("10 s") << 10.0 << 40;
    QTest::newRow("1 s") << 1.0 << 10;
    QTest::newRow("20 s") << 20.0 << 50;
    QTest::newRow("0 s") << 0.0 << 10;
    QTest::newRow("-5 s") << -5.0 << 10;
    QTest::newRow("not a number") << std::nan("") << 10;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 10;
}

void PlayerWindowShowTest::fadeTickInterval()
{
    QFETCH(double, seconds);
    QFETCH(int, tickMs);
    // Set before startFade(), so that the fade begins with this length.
    SettingsManager::instance()->playerSettings.crossfadeDuration = seconds;
    startFade();
    QCOMPARE(fadeTimer()->interval(), tickMs);
    QVERIFY(fadeTimer()->isActive());
    // Written as a negated comparison so that not-a-number lands here along with 0 and -5:
    // comparing it with 0 gives false either way. Infinity passes the comparison and needs its own
    // test.
    if (!(seconds > 0.0) || std::isinf(seconds)) {
        // No length a fade could end in: the clock has not moved, and the first tick swaps
        // the decks.
        QTRY_VERIFY(!m_window->isAutoCrossfadeActive());
        QCOMPARE(m_window->currentShowDeck(), m_deckB);
        QCOMPARE(slider()->value(), slider()->maximum());
        QVERIFY(!m_deckA->isPlaying());
    }
}

void PlayerWindowShowTest::fadeTrigger_data()
{
    QTest::addColumn<int>("fromRow"); // 0 the 240 s track on air, 1 the 5 s track
    QTest::addColumn<bool>("fromOnAirDeck");
    QTest::addColumn<bool>("switchOn");
    QTest::addColumn<bool>("pauseArmed");
    QTest::addColumn<double>("crossfadeSeconds");
    QTest::addColumn<double>("position");
    QTest::addColumn<bool>("starts");

    // 240 - 229.9 leaves 10.1 s, just more than the fade takes. The next row, with exactly 10 s
    // left, has to start it.
    QTest::newRow("240 s, 10.1 s left") << 0 << true << true << false << 10.0 << 229.9 << false;
    QTest::newRow("240 s, 10 s left") << 0 << true << true << false << 10.0 << 230.0 << true;
    // With nothing left of the track there is no time to fade in, so a report at the end or beyond
    // it must not start one.
    QTest::newRow("240 s, at the end") << 0 << true << true << false << 10.0 << 240.0 << false;
    QTest::newRow("240 s, past the end") << 0 << true << true << false << 10.0 << 241.0 << false;
    // A 10 s fade does not fit into a 5 s track, so it begins later than the full length would ask
    // for: not yet with 3.0 s left, but with 2.9 s left.
    QTest::newRow("5 s, at 2.0 s") << 1 << true << true << false << 10.0 << 2.0 << false;
    QTest::newRow("5 s, at 2.1 s") << 1 << true << true << false << 10.0 << 2.1 << true;
    // Only the deck that carries the show can start the fade. Deck B is the one waiting, so its
    // position does not count, though 235 s would be late enough on deck A.
    QTest::newRow("waiting deck reports") << 0 << false << true << false << 10.0 << 235.0 << false;
    QTest::newRow("switch off") << 0 << true << false << false << 10.0 << 235.0 << false;
    QTest::newRow("pause armed") << 0 << true << true << true << 10.0 << 235.0 << false;
    // Without a usable length the track's end brings no fade, even with 0.1 s left. Next Track
    // differs: there fadeTickInterval sees a fade start, which the first tick ends.
    QTest::newRow("no fade length") << 0 << true << true << false << 0.0 << 239.9 << false;
    QTest::newRow("negative fade length") << 0 << true << true << false << -5.0 << 239.9 << false;
}

void PlayerWindowShowTest::fadeTrigger()
{
    QFETCH(int, fromRow);
    QFETCH(bool, fromOnAirDeck);
    QFETCH(bool, switchOn);
    QFETCH(bool, pauseArmed);
    QFETCH(double, crossfadeSeconds);
    QFETCH(double, position);
    QFETCH(bool, starts);
    SettingsManager::instance()->playerSettings.crossfadeDuration = crossfadeSeconds;
    m_showListWidget->getCrossfadeButton()->setChecked(switchOn);
    m_window->addTracksToShow(rows({Long, Five}));
    m_window->playShowFromRow(fromRow);
    QVERIFY(m_deckA->isPlaying());
    if (pauseArmed) {
        pauseButton()->click();
    }
    // The deck's own end counts, not the duration the report carries.
    emit(fromOnAirDeck ? m_deckA : m_deckB)->positionUpdate(position, 1.0);
    // The signal reaches the window within the emit, so the result can be read without a wait.
    QCOMPARE(m_window->isAutoCrossfadeActive(), starts);
    QCOMPARE(m_deckB->isPlaying(), starts);
}

void PlayerWindowShowTest::fadeFollowsTheClock()
{
    startFade();
    QCOMPARE(fadeTimer()->interval(), 40);
    const auto gainsAt = [this](int value) {
        QTRY_COMPARE(slider()->value(), value);
        // Equal power law: slider 0 to maximum becomes an angle of 0 to 90 degrees, with the
        // cosine for A and the sine for B. At 2500 that is 22.5 degrees, gains of about 0.924 and
        // 0.383; at 5000 both are about 0.707. The squares add up to 1 throughout.
        const double x = double(value) / slider()->maximum() * M_PI / 2.0;
        QVERIFY(std::abs(m_crossfadeA->getLinearGain() - std::cos(x)) < 1e-9);
        QVERIFY(std::abs(m_crossfadeB->getLinearGain() - std::sin(x)) < 1e-9);
    };
    m_clock.advance(2500, 2500);
    gainsAt(2500);
    m_clock.advance(2500, 2500);
    gainsAt(5000);
    QVERIFY(m_window->isAutoCrossfadeActive());

    // The time is up, however few ticks ran.
    m_clock.advance(5000, 5000);
    QTRY_VERIFY(!m_window->isAutoCrossfadeActive());
    QCOMPARE(slider()->value(), 10000);
    QCOMPARE(m_crossfadeB->getLinearGain(), 1.0);
    // The sine of the rounded quarter turn is exactly 1, but its cosine comes out near 6e-17
    // instead of 0. Deck B can be compared exactly, deck A only against a tiny bound.
    QVERIFY(m_crossfadeA->getLinearGain() < 1e-9);
    QCOMPARE(m_window->currentShowDeck(), m_deckB);
    QVERIFY(m_deckB->isPlaying());
    QVERIFY(!m_deckA->isPlaying());
    // The deck that became free takes up the next row at once, so R0 has made way for R2.
    QVERIFY(holds(m_deckA, R2));
    QCOMPARE(m_window->currentShowRow(), 1);
    QCOMPARE(m_window->nextShowRow(), 2);

    // Next Track during a fade completes it at once: back to deck A.
    nextButton()->click();
    QVERIFY(m_window->isAutoCrossfadeActive());
    nextButton()->click();
    QVERIFY(!m_window->isAutoCrossfadeActive());
    QCOMPARE(m_window->currentShowDeck(), m_deckA);
    // Deck A lies at slider 0, deck B at the maximum, so a fade back to A ends at 0.
    QCOMPARE(slider()->value(), 0);
    QCOMPARE(m_window->currentShowRow(), 2);
}

void PlayerWindowShowTest::sliderTakesOverTheFade()
{
    takeOverFade();
    // A failed check inside takeOverFade() leaves only that helper, not this test, so the test has
    // to look for itself before it goes on.
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY(!fadeTimer()->isActive());
    // The show does not change decks when the operator takes over. A goes on carrying it while
    // both tracks play, and the mix is the operator's.
    QCOMPARE(m_window->currentShowDeck(), m_deckA);
    QVERIFY(m_deckA->isPlaying() && m_deckB->isPlaying());

    cleanup();
    init();
    startFade();
    m_clock.advance(3000, 3000);
    QTRY_COMPARE(slider()->value(), 3000);
    QTest::mouseDClick(slider(), Qt::LeftButton, {}, QPoint(1, slider()->height() / 2));
    QVERIFY(!m_window->isAutoCrossfadeActive());
    // The double click puts the crossfader in the middle, although it lands at the left edge. It
    // ends the automatic fade just as a press does.
    QCOMPARE(slider()->value(), 5000);
    QCOMPARE(m_window->currentShowDeck(), m_deckA);
}

// The fade the track's end started came back within one position report of the press.
void PlayerWindowShowTest::sliderStopsTheTrackEndsFadeForGood()
{
    SettingsManager::instance()->playerSettings.crossfadeDuration = 10.0;
    m_deckA->setOnAir(true);
    m_deckB->setOnAir(true);
    startShow({Long, Five, R0}, true);
    // 240 - 232 leaves 8 s, less than the fade length of 10 s, so this report starts the fade. It
    // is not shortened to fit: after 3 s the slider stands at 3000 of 10000.
    emit m_deckA->positionUpdate(232.0, 1.0);
    QVERIFY(m_window->isAutoCrossfadeActive());
    m_clock.advance(3000, 3000);
    QTRY_COMPARE(slider()->value(), 3000);

    QTest::mousePress(slider(), Qt::LeftButton, {}, QPoint(1, slider()->height() / 2));
    QTest::mouseRelease(slider(), Qt::LeftButton, {}, QPoint(1, slider()->height() / 2));
    QVERIFY(!m_window->isAutoCrossfadeActive());
    // Read after the press, since the press itself may have moved the slider.
    const int heldAt = slider()->value();
    // With 7.95, 5 and 0.1 s left, these positions all lie where a fade would start by itself.
    // None may start for a pair of tracks whose fade the operator has already stopped.
    for (double position : {232.05, 235.0, 239.9}) {
        emit m_deckA->positionUpdate(position, 1.0);
        QVERIFY2(!m_window->isAutoCrossfadeActive(), qPrintable(QStringLiteral("fade again at %1 s").arg(position)));
    }
    m_clock.advance(3000, 3000);
    // Gives timer ticks that may still be due the chance to run. A fade still alive would move the
    // slider with the 3 s just added.
    QCoreApplication::processEvents();
    QCOMPARE(slider()->value(), heldAt);

    // The next pair fades at its own end as before.
    nextButton()->click();
    QVERIFY(m_window->isAutoCrossfadeActive());
    m_clock.advance(10000, 10000);
    QTRY_VERIFY(!m_window->isAutoCrossfadeActive());
    QCOMPARE(m_window->currentShowDeck(), m_deckB);
    QVERIFY(holds(m_deckA, R0));
    // The 5 s track is now on air on B, and 2.5 s is late enough for its fade. The block set by
    // the press has gone with the old pair.
    emit m_deckB->positionUpdate(2.5, 1.0);
    QVERIFY(m_window->isAutoCrossfadeActive());
}

// Taken over, the fade leaves both decks on air; the show list's change reloaded the deck being
// faded in, and the old track's end replaced it too.
void PlayerWindowShowTest::trackFadedInByHandStaysWhenTheShowChanges()
{
    takeOverFade();
    if (QTest::currentTestFailed()) {
        return;
    }
    m_answerer->setChooser([](QMessageBox* box) { return box->button(QMessageBox::Yes); });
    // Row 1 is R1, the track being faded in on deck B. Its row goes, but the track is on air and
    // has to stay on its deck.
    showTable()->selectRow(1);
    m_showListWidget->getRemoveSelectedButton()->click();
    QVERIFY(holds(m_deckB, R1) && m_deckB->isPlaying());

    // Sends the end of the old track by hand, as R0 would otherwise play for 30 s. If a fade
    // follows from it, the 10 s added to the clock complete it.
    emit m_deckA->trackFinished();
    m_clock.advance(10000, 10000);
    QTRY_VERIFY(!m_window->isAutoCrossfadeActive());
    QCOMPARE(m_window->currentShowDeck(), m_deckB);
    QVERIFY(holds(m_deckB, R1) && m_deckB->isPlaying());
    // The show goes on after it in its order.
    QVERIFY(holds(m_deckA, R2));
}

void PlayerWindowShowTest::incomingDeckLostEndsTheFade_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("stopped") << QStringLiteral("stop");
    QTest::newRow("ejected") << QStringLiteral("eject");
    QTest::newRow("loaded by hand") << QStringLiteral("load");
}

void PlayerWindowShowTest::incomingDeckLostEndsTheFade()
{
    QFETCH(QString, how);
    startFade();
    m_clock.advance(5000, 5000);
    // Halfway, where both gains are about 0.707. The gains of 1.0 and 0.0 checked below can then
    // only come from a return to deck A.
    QTRY_COMPARE(slider()->value(), 5000);
    m_answerer->setChooser([](QMessageBox* box) { return box->button(QMessageBox::Yes); });
    if (how == QStringLiteral("load")) {
        QMap<QString, bool> enabled;
        // Possible in the middle of a fade because only deck A is locked; B becomes the show's
        // deck when the fade is complete.
        runLibraryMenu(R5, QStringLiteral("Load to Deck B"), &enabled);
    } else {
        button(m_deckB, how == QStringLiteral("stop") ? "stopButton" : "ejectButton")->click();
    }
    QVERIFY(!m_window->isAutoCrossfadeActive());
    QVERIFY(m_window->isShowPlaying());
    QCOMPARE(m_window->currentShowDeck(), m_deckA);
    QVERIFY(m_deckA->isPlaying());
    QCOMPARE(slider()->value(), 0);
    QCOMPARE(m_crossfadeA->getLinearGain(), 1.0);
    QCOMPARE(m_crossfadeB->getLinearGain(), 0.0);
    // The waiting deck holds the next track again, ready for the show's next step.
    QVERIFY(!m_deckB->isPlaying());
    // A track loaded by hand stays on the deck, while after a stop or an eject the show puts its
    // own next track, R1, back there.
    QVERIFY(holds(m_deckB, how == QStringLiteral("load") ? R5 : R1));
    // More than the rest of the fade, followed by 100 ms of real time in which a timer left
    // running at 40 ms would tick. The show would then have moved to deck B.
    m_clock.advance(10000, 10000);
    QTest::qWait(100);
    QCOMPARE(m_window->currentShowDeck(), m_deckA);
}

void PlayerWindowShowTest::crossfadeSwitch()
{
    m_showListWidget->getCrossfadeButton()->setChecked(true);
    QCOMPARE(status(), QStringLiteral("Auto crossfade is enabled and will take effect once a show is playing."));
    m_showListWidget->getCrossfadeButton()->setChecked(false);

    startFade();
    // Switching off in the middle of a fade completes it towards the incoming deck. Losing that
    // deck does the opposite and returns to A.
    m_showListWidget->getCrossfadeButton()->setChecked(false);
    QVERIFY(!m_window->isAutoCrossfadeActive());
    QCOMPARE(m_window->currentShowDeck(), m_deckB);
    QCOMPARE(slider()->value(), slider()->maximum());
    QVERIFY(!m_deckA->isPlaying());
}

void PlayerWindowShowTest::incomingTrackEndsDuringTheFade_data()
{
    QTest::addColumn<bool>("pauseArmed");
    QTest::newRow("show goes on") << false;
    QTest::newRow("pause armed") << true;
}

void PlayerWindowShowTest::incomingTrackEndsDuringTheFade()
{
    // A jingle shorter than the fade ends while the fade still brings it in.
    QFETCH(bool, pauseArmed);
    m_deckA->setOnAir(true);
    m_deckB->setOnAir(true);
    startShow({R0, S1, R2}, true);
    if (pauseArmed) {
        pauseButton()->click();
    }
    nextButton()->click();
    QVERIFY(m_window->isAutoCrossfadeActive());
    QVERIFY(holds(m_deckB, S1) && m_deckB->isPlaying());
    // The jingle lasts 1.5 s of real time while the clock of the fade stands still, so its end is
    // sure to fall within the fade. The fade has to carry on towards the silent deck.
    QTRY_VERIFY_WITH_TIMEOUT(!m_deckB->isPlaying(), kEndWaitMs);
    QVERIFY(m_window->isAutoCrossfadeActive());
    QCOMPARE(m_window->currentShowDeck(), m_deckA);

    m_clock.advance(10000, 10000);
    QTRY_VERIFY(!m_window->isAutoCrossfadeActive());
    QVERIFY(m_window->isShowPlaying());
    // The pause takes effect when the fade is done: deck B carries the show, its jingle is over,
    // and R2 waits on A. The click on Continue then brings this case to the same state as the
    // other.
    if (pauseArmed) {
        QCOMPARE(pauseButton()->toolTip(), QStringLiteral("Continue show playback"));
        QCOMPARE(m_window->currentShowDeck(), m_deckB);
        QVERIFY(!m_deckA->isPlaying() && !m_deckB->isPlaying());
        QVERIFY(holds(m_deckA, R2));
        pauseButton()->click();
    }
    // The row after the jingle is cut to at once, not left waiting on a silent show.
    QCOMPARE(m_window->currentShowDeck(), m_deckA);
    QVERIFY(holds(m_deckA, R2) && m_deckA->isPlaying());
    QCOMPARE(m_window->currentShowRow(), 2);
    QCOMPARE(slider()->value(), 0);
    QVERIFY(!m_deckB->isPlaying());
}

void PlayerWindowShowTest::cutAtTrackEnd()
{
    startShow({S1, S2, S3});
    QTRY_VERIFY_WITH_TIMEOUT(m_window->currentShowDeck() == m_deckB && m_deckB->isPlaying(), kEndWaitMs);
    QCOMPARE(m_window->currentShowRow(), 1);
    QCOMPARE(slider()->value(), slider()->maximum());
    // After the cut the roles are swapped: B carries the show and A already holds the row after
    // it.
    QVERIFY(holds(m_deckA, S3));

    // The waiting deck emptied: its row is loaded at the end, then cut to.
    button(m_deckA, "ejectButton")->click();
    QVERIFY(!m_deckA->isLoaded());
    QTRY_VERIFY_WITH_TIMEOUT(m_window->currentShowDeck() == m_deckA && m_deckA->isPlaying(), kEndWaitMs);
    QVERIFY(holds(m_deckA, S3));
    QCOMPARE(m_window->currentShowRow(), 2);
    QVERIFY(m_window->isShowPlaying());
}

// ---- Next and pause ----

void PlayerWindowShowTest::controlsWithoutAShow()
{
    // The show has tracks but has not been started, so the refusals below are due to the missing
    // playback and not to an empty list.
    m_window->addTracksToShow(rows({R0, R1}));
    nextButton()->click();
    pauseButton()->click();
    const QList<RavixTest::DialogAnswerer::Dialog> boxes = m_answerer->dialogs();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(0).title, QStringLiteral("Next Track"));
    QCOMPARE(boxes.at(0).text, QStringLiteral("This feature only works while a show is playing."));
    QCOMPARE(boxes.at(1).title, QStringLiteral("Pause After Track"));
    QCOMPARE(boxes.at(1).text, QStringLiteral("This feature only works while a show is playing."));
    QVERIFY(!m_window->isShowPlaying());
    QVERIFY(!m_deckA->isLoaded() && !m_deckB->isLoaded());
    QCOMPARE(pauseButton()->toolTip(), QStringLiteral("Pause show after current track"));
}

void PlayerWindowShowTest::pauseAfterTrack()
{
    // Five seconds: without the armed pause the fade would start after two.
    startShow({Five, S2, S3}, true);
    // The button toggles: arm, cancel, arm again. The third click leaves the pause armed for the
    // end of the track.
    const QStringList expected{QStringLiteral("Show will pause after the current track."),
                               QStringLiteral("Pause after current track cancelled."),
                               QStringLiteral("Show will pause after the current track.")};
    for (const QString& line : expected) {
        pauseButton()->click();
        QCOMPARE(status(), line);
    }

    // The track ends without a fade, and the show waits.
    QTRY_COMPARE_WITH_TIMEOUT(status(), kPausedLine, kEndWaitMs);
    // A paused show still counts as playing, and its button still offers to stop it. What sets it
    // apart is the silent decks and the button's style, empty now and set again after the resume.
    QVERIFY(m_window->isShowPlaying());
    QVERIFY(!m_deckA->isPlaying());
    QVERIFY(!m_deckB->isPlaying());
    QVERIFY(!m_window->isAutoCrossfadeActive());
    QCOMPARE(playButton()->text(), QStringLiteral("Stop Show"));
    QVERIFY(playButton()->styleSheet().isEmpty());
    QCOMPARE(pauseButton()->toolTip(), QStringLiteral("Continue show playback"));
    // Some more real time, so that a late signal from the ended track could still move the show on
    // or overwrite the status.
    QTest::qWait(200);
    QCOMPARE(status(), kPausedLine);

    pauseButton()->click();
    QVERIFY(m_deckB->isPlaying());
    QCOMPARE(m_window->currentShowDeck(), m_deckB);
    QCOMPARE(status(), QStringLiteral("Show playback resumed."));
    QCOMPARE(pauseButton()->toolTip(), QStringLiteral("Pause show after current track"));
    QVERIFY(!playButton()->styleSheet().isEmpty());
}

void PlayerWindowShowTest::nextTrackContinuesAPausedShow()
{
    startShow({S1, S2, S3});
    pauseButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(status(), kPausedLine, kEndWaitMs);
    // Next Track takes the place of Continue here: it cuts to the waiting deck and ends the pause.
    nextButton()->click();
    QVERIFY(m_deckB->isPlaying());
    QCOMPARE(m_window->currentShowRow(), 1);
    QCOMPARE(pauseButton()->toolTip(), QStringLiteral("Pause show after current track"));
    // Arms a new pause instead of resuming, which proves that the button has left its paused
    // state.
    pauseButton()->click();
    QCOMPARE(status(), QStringLiteral("Show will pause after the current track."));
}

// ---- The operator's next track ----

void PlayerWindowShowTest::handLoadedTrackInTheShowMoves()
{
    m_window->addTracksToShow(rows({R0, R1, R2, R3, R4, R5, R6, R7}));
    m_window->playShowFromRow(2);
    QCOMPARE(m_window->nextShowRow(), 3);
    QMap<QString, bool> enabled;
    runLibraryMenu(R7, QStringLiteral("Load to Deck B"), &enabled);
    // R7 moves from row 7 to row 3, right behind the row on air, and R3 to R6 slide down by one.
    // The next row keeps its number 3 but now stands for R7.
    QCOMPARE(m_window->showEntryUids(),
             (QList<int>{m_uids[R0], m_uids[R1], m_uids[R2], m_uids[R7], m_uids[R3], m_uids[R4], m_uids[R5],
                         m_uids[R6]}));
    QCOMPARE(m_window->currentShowRow(), 2);
    QCOMPARE(m_window->nextShowRow(), 3);
    QCOMPARE(m_showListWidget->getItemDelegate()->deckBRow, 3);
    // The asterisk marks the show as changed, since the move altered its order.
    QVERIFY(m_window->findChild<QDockWidget*>(QStringLiteral("showListDock"))->windowTitle().endsWith(
        QStringLiteral(" *")));

    nextButton()->click();
    QVERIFY(holds(m_deckB, R7) && m_deckB->isPlaying());
    QCOMPARE(m_window->currentShowRow(), 3);
    QVERIFY(holds(m_deckA, R3));
}

void PlayerWindowShowTest::handLoadedTrackOutsideTheShow()
{
    startShow({R0, R1, R2});
    QMap<QString, bool> enabled;
    runLibraryMenu(R5, QStringLiteral("Load to Deck B"), &enabled);
    QCOMPARE(m_window->showEntryUids(), (QList<int>{m_uids[R0], m_uids[R1], m_uids[R2]}));
    // R5 has no row in the show, so there is none to name as next, although deck B holds a track
    // ready to play.
    QCOMPARE(m_window->nextShowRow(), -1);
    nextButton()->click();
    QVERIFY(holds(m_deckB, R5) && m_deckB->isPlaying());
    // The current row stays at 0 while R5 plays. The show therefore goes on with row 1 after it,
    // and R1, pushed off the deck, is not skipped.
    QCOMPARE(m_window->currentShowRow(), 0);
    QVERIFY(holds(m_deckA, R1));
    QCOMPARE(m_window->nextShowRow(), 1);
}

void PlayerWindowShowTest::shufflePlayedFollowsAHandLoadedMove()
{
    m_window->addTracksToShow(rows({R0, R1, R2, R3, R4}));
    m_window->playShowFromRow(3);
    m_showListWidget->getOrderComboBox()->setCurrentIndex(1);
    // Played rows as the tracks they stand for, so a row number gone stale shows.
    const auto playedTracks = [this] {
        QStringList names;
        const QList<int> uids = m_window->showEntryUids();
        for (int row : m_window->playedShowRows()) {
            // A row beyond the end of the list gives uid 0, which no track has, and so shows up as
            // R-1 instead of passing unnoticed.
            names << QStringLiteral("R%1").arg(m_uids.indexOf(uids.value(row)));
        }
        // A QSet has no fixed order, so the names are sorted to make the compare stable.
        names.sort();
        return names.join(QLatin1Char(','));
    };
    QCOMPARE(playedTracks(), QStringLiteral("R3"));

    // R1 moves behind R3, which is on air: R0, R2, R3, R1, R4.
    QMap<QString, bool> enabled;
    runLibraryMenu(R1, QStringLiteral("Load to Deck B"), &enabled);
    QCOMPARE(m_window->showEntryUids(),
             (QList<int>{m_uids[R0], m_uids[R2], m_uids[R3], m_uids[R1], m_uids[R4]}));
    // R1 left from above the row on air, so R3 went up from row 3 to row 2. The set of played rows
    // has to follow: an unchanged 3 would now stand for R1.
    QCOMPARE(m_window->currentShowRow(), 2);
    QCOMPARE(playedTracks(), QStringLiteral("R3"));

    nextButton()->click();
    QVERIFY(holds(m_deckB, R1) && m_deckB->isPlaying());
    QCOMPARE(playedTracks(), QStringLiteral("R1,R3"));
}

// ---- Editing a running show ----

void PlayerWindowShowTest::editingARunningShow()
{
    m_answerer->setChooser([](QMessageBox* box) { return box->button(QMessageBox::Yes); });
    const auto removeRows = [this](const QList<int>& removed) {
        showTable()->clearSelection();
        for (int row : removed) {
            // Adds to the selection instead of replacing it, so that several rows go in a single
            // removal.
            showTable()->selectionModel()->select(showTable()->model()->index(row, 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        m_showListWidget->getRemoveSelectedButton()->click();
    };
    m_window->addTracksToShow(rows({R0, R1, R2, R3, R4, R5, R6}));
    m_window->playShowFromRow(4);
    // Takes out R2 above the row on air and R5, the next one. R0, R1, R3, R4, R6 remain, which
    // puts R4 at row 3 and R6 behind it at row 4.
    removeRows({2, 5});
    QCOMPARE(m_window->currentShowRow(), 3);
    QVERIFY(holds(m_deckA, R4) && m_deckA->isPlaying());
    // The removed next row is replaced by the one after the current row.
    QCOMPARE(m_window->nextShowRow(), 4);
    QVERIFY(holds(m_deckB, R6));

    removeRows({3});
    // The track on air no longer has a row, but it plays on and the show with it.
    QCOMPARE(m_window->currentShowRow(), -1);
    QVERIFY(holds(m_deckA, R4) && m_deckA->isPlaying());
    QVERIFY(m_window->isShowPlaying());

    // A track standing twice is found at its first row.
    cleanup();
    init();
    m_answerer->setChooser([](QMessageBox* box) { return box->button(QMessageBox::Yes); });
    m_window->addTracksToShow(rows({R0, R1, R0, R2}));
    m_window->playShowFromRow(2);
    // The show runs from the second R0, in row 2, and the removed row 3 lies behind it. Still the
    // current row becomes 0, because after an edit the row is looked up by its track.
    removeRows({3});
    QCOMPARE(m_window->currentShowRow(), 0);
    QCOMPARE(m_showListWidget->getItemDelegate()->deckARow, 0);
}

// ---- Broken rows ----

void PlayerWindowShowTest::brokenRowsAreSkipped()
{
    // The first row's file vanished after the library was read; deck A holds a track by hand.
    m_window->loadTrackIntoDeck(m_deckA, R5);
    // Removed after the window read the library, unlike the files init() takes away, so the
    // failure only turns up when the row is loaded.
    QVERIFY(QFile::remove(storedPath(R0)));
    QSignalSpy played(m_deckA, &DeckWidget::playStateChanged);
    startShow({R0, R1, Broken, R2});
    QCOMPARE(m_window->currentShowRow(), 1);
    QVERIFY(holds(m_deckA, R1) && m_deckA->isPlaying());
    // A single change means that deck A went straight to playing R1. Had the failed load of row 0
    // started the R5 left on the deck, there would be more.
    QCOMPARE(played.size(), 1);
    // The undecodable row in the middle is passed over for the one after it.
    QCOMPARE(m_window->nextShowRow(), 3);
    QVERIFY(holds(m_deckB, R2));
}

void PlayerWindowShowTest::showStopsWhenNothingElseLoads()
{
    startShow({S1, S2, S3});
    // Deck B has to have S2 open before the files are replaced, as it plays from the old file
    // afterwards.
    QVERIFY(holds(m_deckB, S2));
    for (Track track : {S1, S2, S3}) {
        spoil(track);
    }
    QSignalSpy finished(m_deckB, &DeckWidget::trackFinished);
    // Cuts to S2 on deck B. The search for the row after it finds nothing that can be decoded, so
    // there is no next row and deck A ends up empty.
    nextButton()->click();
    QVERIFY(m_deckB->isPlaying());
    QCOMPARE(m_window->nextShowRow(), -1);
    QVERIFY(!m_deckA->isLoaded());

    // The track on air still plays to its end; then the show ends.
    QVERIFY(m_window->isShowPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isShowPlaying(), kEndWaitMs);
    // The show ended with the track's own end, which came once, and not when the loading failed.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(status(), QStringLiteral("Show stopped."));
}

// ---- Tracks lost behind the show's back ----

void PlayerWindowShowTest::deckTrackLostBehindTheShow_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("duringFade");
    // Removed from the library: the deck is emptied without its eject button.
    QTest::newRow("track on air removed") << QStringLiteral("remove") << false;
    QTest::newRow("incoming track removed during a fade") << QStringLiteral("remove") << true;
    // The stored file vanished, then an audio setting rebuilt the graph.
    QTest::newRow("file on air gone at a rebuild") << QStringLiteral("rebuild") << false;
}

void PlayerWindowShowTest::deckTrackLostBehindTheShow()
{
    QFETCH(QString, how);
    QFETCH(bool, duringFade);
    m_answerer->setChooser([](QMessageBox* box) { return box->button(QMessageBox::Yes); });
    if (duringFade) {
        startFade();
    } else {
        startShow({R0, R1, R2});
    }
    // During a fade it is the incoming track on B that goes, otherwise the one on air on A.
    const Track lost = duringFade ? R1 : R0;
    if (how == QStringLiteral("remove")) {
        QTableWidget* table = m_libraryWidget->getLibraryTable();
        table->clearSelection();
        // Library rows follow the uids, so the Track value is also the row in the table.
        table->selectionModel()->select(table->model()->index(int(lost), 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QMetaObject::invokeMethod(m_window.get(), "removeSelectedButton_clicked");
    } else {
        QVERIFY(QFile::remove(storedPath(lost)));
        // The steps of a rebuild: save the states while the decks still have their nodes, detach
        // the old nodes, hand over new ones, restore. Restoring has to open the stored file again,
        // and that is where the removed one is missed.
        const PlayerWindow::DeckStates states = m_window->saveDeckStates();
        m_window->setDeckNodes(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        handDeckNodes(QStringLiteral(" again"));
        m_window->restoreDeckStates(states);
    }

    if (duringFade) {
        // The fade ends at once; the track on air plays on at full level and the show goes on
        // with the next row that is still there.
        QVERIFY(!m_window->isAutoCrossfadeActive());
        QVERIFY(m_window->isShowPlaying());
        QCOMPARE(m_window->currentShowDeck(), m_deckA);
        QVERIFY(m_deckA->isPlaying());
        QCOMPARE(m_crossfadeA->getLinearGain(), 1.0);
        QVERIFY(holds(m_deckB, R2));
        // Longer than the 10 s fade. One still running would now finish and stop deck A.
        m_clock.advance(12000, 12000);
        QTest::qWait(100);
        QVERIFY(m_deckA->isPlaying());
    } else {
        // As at an eject of the deck on air: the show stops instead of waiting for an end
        // that never comes.
        QVERIFY(!m_deckA->isLoaded());
        QVERIFY(!m_window->isShowPlaying());
        QVERIFY(!m_deckB->isPlaying());
    }
}

void PlayerWindowShowTest::emptiedShowEndsWithItsTrack()
{
    m_answerer->setChooser([](QMessageBox* box) { return box->button(QMessageBox::Yes); });
    startShow({S1, S2, S3});
    // Removes the rows of the track on air and of the waiting one along with the rest. Unlike in
    // showStopsWhenNothingElseLoads, no row is left to try.
    showTable()->selectAll();
    m_showListWidget->getRemoveSelectedButton()->click();
    QCOMPARE(showTable()->rowCount(), 0);
    // The track on air plays to its end; then there is nothing left, and the show ends.
    QVERIFY(m_deckA->isPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isShowPlaying(), kEndWaitMs);
    QCOMPARE(status(), QStringLiteral("Show stopped."));
}

// Provides main() with a QApplication, which the widgets need. The moc file is included below
// because classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(PlayerWindowShowTest)
#include "PlayerWindowShowTest.moc"
