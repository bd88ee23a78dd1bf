/*
 * Drives a PlayerWindow through loading tracks onto its two decks, filtering, row menus, the show
 * list and the track properties dialog, and checks tables, status bar, signals and the SQLite
 * library behind them. Six short sound files are generated once; init() then builds a fresh
 * library, processing graph and window from them before each test, and cleanup() tears them down
 * again. Menus and dialogs would wait for a user, so a replacement function picks menu entries and
 * a DialogAnswerer answers the dialogs. Many expected values depend on the records that init()
 * writes, so a change there reaches across the tests.
 */
#include <functional>
#include <memory>

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include "../graph/ProcessingThread.h"
#include "DialogAnswerer.h"
#include "LibraryTestSupport.h"
#include "PlayerTestSupport.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "TrackPropertiesTestSupport.h"
#include "core/SettingsManager.h"
#include "library/ui/AudioLibraryWidget.h"
#include "library/ui/LibraryItemDelegate.h"
#include "library/LibraryManager.h"
#include "player/DeckWidget.h"
#include "player/PlayerWindow.h"
#include "player/ShowListItemDelegate.h"
#include "player/ShowListWidget.h"
#include "player/TrackPropertiesDialog.h"

namespace {

constexpr float kBlockDuration = 0.05F;
// Looked for as a substring of the status bar's style sheet, letter case included, so the same red
// spelled another way would not count.
const QString kRed = QStringLiteral("#ff0000");

// Library order (uid order): the row of each track in the table and in the player's record.
enum Row { Dawn, Noon, Dusk, Gone, Broken, Late };

// Separators become "-", so one list comparison covers the wording, the order and the grouping of
// a menu.
QStringList entryTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
}

} // namespace

// Qt Test calls the private slots by itself: initTestCase() once, init() and cleanup() around each
// test and each data row, and a slot ending in _data just before the test it feeds. Helpers must
// therefore stay out of the slots section, or they would run as tests.
class PlayerWindowLoadingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadOntoDeckWithoutStarting();
    void zeroDurationIsShownButNotStored();
    void missingFileIsReportedTwice();
    void missingFileBoxNeedsTheWindow();
    void unopenableFileEmptiesTheDeck_data();
    void unopenableFileEmptiesTheDeck();
    void badgesFollowEjectAndSort();
    void doubleClickTarget_data();
    void doubleClickTarget();
    void doubleClickEdges();
    void filterSearchesFiveColumns();
    void showTableColumnsAndStatistics();
    void addSelectedToShow();
    void libraryRowMenu();
    void showRowMenu();
    void removeShowRowsAsks();
    void propertiesRecordAndWriteBack();
    void propertiesRejectedOrRefused();
    void propertiesDeletedTagsLeaveTheRows_data();
    void propertiesDeletedTagsLeaveTheRows();
    void propertiesAnalysisStatusAndCloseDuringIt();

private:
    // Path of a generated source file. The library keeps its own file under the path given by
    // getTrackFilePath(), and that is the one the tests delete or overwrite; the sources must
    // survive because each init() adds them again.
    QString file(const QString& name) const { return m_files.filePath(name); }
    void makeWindow();
    QTableWidget* libraryTable() const { return m_libraryWidget->getLibraryTable(); }
    QTableWidget* showTable() const { return m_showListWidget->getShowTable(); }
    // The text showing at this moment; a later message replaces it, so read it right after the
    // step under test.
    QString status() const { return m_window->statusBar()->currentMessage(); }
    bool statusIsRed() const { return m_window->statusBar()->styleSheet().contains(kRed); }
    // Opens the menu of a library row (or a show row) and triggers the entry with this text
    // (none when empty); the entries it held.
    QStringList runLibraryMenu(int row, const QString& entry);
    QStringList runShowMenu(int row, const QString& entry);
    // The installed function keeps the seen pointer, so the list has to outlive each menu opened
    // under this choice.
    void setMenuChoice(const QString& entry, QStringList* seen);
    // Gives the result as text with "|" between columns, such as "0.5|2.5". It works on the
    // database separately from the open library: propertiesRejectedOrRefused() still queries after
    // closing it.
    QString sql(const QString& query) const { return m_library->sqlite(query); }

    // Lives as long as the test object, so the generated files are shared by all tests.
    QTemporaryDir m_files;
    // Declared before the graph and the window: members are destroyed in reverse order, which
    // keeps the window from outliving either, just as in cleanup().
    std::unique_ptr<LibraryTest::LibraryFolder> m_library;
    // Indexed by Row, so m_uids.at(Noon) is the database key of Noon whatever the table's current
    // sort order.
    QList<int> m_uids;
    std::unique_ptr<GraphTest::ProcessingThread> m_graph;
    std::unique_ptr<PlayerWindow> m_window;
    // The four widget pointers belong to m_window and dangle once it is reset; makeWindow() finds
    // them anew.
    DeckWidget* m_deckA = nullptr;
    DeckWidget* m_deckB = nullptr;
    AudioLibraryWidget* m_libraryWidget = nullptr;
    ShowListWidget* m_showListWidget = nullptr;
    // A child of the test object and kept across tests, so init() has to wipe what the previous
    // test left in it.
    RavixTest::DialogAnswerer* m_answerer = nullptr;
};

void PlayerWindowLoadingTest::initTestCase()
{
    // Switched off before the first window exists, because the tests count on the metadata written
    // by init(), such as Dusk's zero duration.
    PlayerWindow::setMetadataScanEnabled(false);
    QVERIFY(m_files.isValid());
    QCOMPARE(SettingsManager::instance()->init(QString()), SettingsManager::Success);
    const QStringList mono8k = PlayerTest::soxMono8k();
    // Each file gets its own tone, from 300 Hz for dawn.wav to 800 Hz for late.wav. The contents
    // differ, and so do the hashes by which the library names its files.
    int frequency = 300;
    for (const char* name : {"dawn.wav", "noon.wav", "dusk.wav", "gone.wav", "broken.wav", "late.wav"}) {
        // Three seconds of sine, matching the 3.0 that init() records for most tracks and the
        // 00:03 that the tables show.
        QVERIFY(PlayerTest::sox(mono8k + QStringList{file(QLatin1String(name)), QStringLiteral("synth"),
                                                     QStringLiteral("3"), QStringLiteral("sine"),
                                                     QString::number(frequency)}));
        frequency += 100;
    }
    m_answerer = new RavixTest::DialogAnswerer(this);
}

void PlayerWindowLoadingTest::init()
{
    // The settings object is a singleton shared by all tests, and some of them switch on silence
    // skipping; assigning a default-constructed value undoes that.
    SettingsManager::instance()->playerSettings = SettingsManager::PlayerSettings();
    m_answerer->clear();
    m_answerer->setDialogHandler(nullptr);
    m_answerer->setChooser(nullptr);

    m_library = std::make_unique<LibraryTest::LibraryFolder>();
    LibraryManager* library = m_library->library();
    QVERIFY(library->open());
    m_uids.clear();
    // Must keep the order of Row, since the position in m_uids and the first table order both
    // follow from it.
    for (const char* name : {"dawn.wav", "noon.wav", "dusk.wav", "gone.wav", "broken.wav", "late.wav"}) {
        m_uids << library->addTrack(file(QLatin1String(name))).uid;
        // Tests use a positive uid as the sign that the library took the track.
        QVERIFY(m_uids.last() > 0);
    }
    // Fills in the record of one row. Rate, channels, bit depth and codec are the same for the
    // whole set and are read back by propertiesRecordAndWriteBack().
    const auto describe = [library, this](Row row, const QString& title, const QString& artist, const QString& album,
                                         double duration) {
        const LibraryTrack t = library->getTrack(m_uids.at(row));
        library->updateTrackMetadata(t.uid, title, artist, album, duration, 8000, 1, 16, QStringLiteral("pcm_s16le"));
    };
    // The markup in the artist is there to show that it passes through as plain characters;
    // loadOntoDeckWithoutStarting() expects it unchanged in the signal.
    describe(Dawn, QStringLiteral("Dawn"), QStringLiteral("<b>Early</b> Birds"), QStringLiteral("Morning"), 3.0);
    describe(Noon, QStringLiteral("Noon"), QStringLiteral("Sun"), QStringLiteral("Day"), 3.0);
    // A duration of zero shows as an empty cell and adds nothing to the totals until the track is
    // loaded; zeroDurationIsShownButNotStored() builds on this.
    describe(Dusk, QStringLiteral("Dusk"), QStringLiteral("Owl"), QString(), 0.0);
    describe(Gone, QStringLiteral("Gone"), QString(), QString(), 3.0);
    describe(Broken, QStringLiteral("Broken"), QString(), QString(), 3.0);
    describe(Late, QStringLiteral("Late"), QString(), QStringLiteral("Night"), 3.0);
    // The tag on Noon and the comment on Late both contain "dawn" in some letter case, so one
    // search has to find three rows through three different columns.
    library->setTrackTags(m_uids.at(Noon), {library->addTag(QStringLiteral("Dawnbreak"))});
    library->updateTrackComment(m_uids.at(Late), QStringLiteral("after DAWN"));
    const LibraryTrack gone = library->getTrack(m_uids.at(Gone));
    // Removed before the window reads the library, so the track is already known as missing then.
    // Deleting a file after that point takes another path, see unopenableFileEmptiesTheDeck().
    QVERIFY(QFile::remove(library->getTrackFilePath(gone.fileHash, gone.extension)));
    const LibraryTrack broken = library->getTrack(m_uids.at(Broken));
    // The file exists, so it does not count as missing, but its 1700 bytes of text cannot be
    // opened as audio.
    QVERIFY(RavixTest::writeFile(library->getTrackFilePath(broken.fileHash, broken.extension),
                                 QByteArray("not audio at all\n").repeated(100)));

    // Has to exist before makeWindow(), which builds both deck chains on its processor.
    m_graph = std::make_unique<GraphTest::ProcessingThread>(kBlockDuration);
    makeWindow();
}

// Also called in the middle of a test to get a window that has read a changed library; reset the
// old window first. A failed check leaves this helper alone, not its caller, though the test is
// still recorded as failed.
void PlayerWindowLoadingTest::makeWindow()
{
    PlayerTest::PlayerChain a;
    PlayerTest::PlayerChain b;
    QVERIFY(PlayerTest::buildPlayerChain(m_graph->processor, QStringLiteral("deck A"), a));
    QVERIFY(PlayerTest::buildPlayerChain(m_graph->processor, QStringLiteral("deck B"), b));
    m_window = std::make_unique<PlayerWindow>();
    m_window->setDeckNodes(a.source, a.gain, b.source, b.gain, a.sink, b.sink, nullptr, nullptr);
    // Tells the decks apart by their own index, so the order in which findChildren() returns them
    // does not matter.
    for (DeckWidget* deck : m_window->findChildren<DeckWidget*>()) {
        (deck->getDeckIndex() == 0 ? m_deckA : m_deckB) = deck;
    }
    m_libraryWidget = m_window->findChild<AudioLibraryWidget*>();
    m_showListWidget = m_window->findChild<ShowListWidget*>();
    QVERIFY(m_deckA && m_deckB && m_libraryWidget && m_showListWidget);
    m_window->loadLibrary();
    // The missing and the unreadable track have rows too, so all six are expected.
    QCOMPARE(libraryTable()->rowCount(), 6);
}

void PlayerWindowLoadingTest::cleanup()
{
    // The window goes first, because its decks were given nodes that live on the graph's
    // processor; the library folder goes last.
    m_window.reset();
    m_graph.reset();
    m_library.reset();
}

// Replaces the blocking menu call of the current window, so it must be called again after
// makeWindow(). The first action with the wanted text is triggered. A text that matches nothing
// triggers nothing, and the mistake shows up just as a missing effect in the test.
void PlayerWindowLoadingTest::setMenuChoice(const QString& entry, QStringList* seen)
{
    m_window->setContextMenuExec([entry, seen](QMenu* menu, const QPoint&) {
        *seen = entryTexts(menu);
        for (QAction* action : menu->actions()) {
            // Separators usually have an empty text, so without the first condition an empty entry
            // would match one of them.
            if (!entry.isEmpty() && action->text() == entry) {
                action->trigger();
                return;
            }
        }
    });
}

// Calls the slot by name. Both sides are in the same thread, so the call is direct and the menu is
// finished before it returns. If the name or argument types stop matching, nothing runs and the
// returned list is empty.
QStringList PlayerWindowLoadingTest::runLibraryMenu(int row, const QString& entry)
{
    QStringList seen;
    setMenuChoice(entry, &seen);
    QMetaObject::invokeMethod(m_window.get(), "showLibraryTrackContextMenu", Q_ARG(int, row));
    return seen;
}

QStringList PlayerWindowLoadingTest::runShowMenu(int row, const QString& entry)
{
    QStringList seen;
    setMenuChoice(entry, &seen);
    // The position is of no importance, since the replaced menu function ignores it.
    QMetaObject::invokeMethod(m_window.get(), "showShowListContextMenu", Q_ARG(int, row), Q_ARG(QPoint, QPoint()));
    return seen;
}

// Indices passed to addTracksToShow() and loadTrackIntoDeck() are library rows, while the show
// list's badges count show rows. Dawn is therefore 0 in the library but 1 in the show list here.
void PlayerWindowLoadingTest::loadOntoDeckWithoutStarting()
{
    m_window->addTracksToShow({Noon, Dawn});
    // Started just before the load, so the counts below come from loads alone.
    QSignalSpy changed(m_window.get(), &PlayerWindow::trackChanged);
    m_window->loadTrackIntoDeck(m_deckB, Dawn);

    QVERIFY(m_deckB->isLoaded());
    QVERIFY(!m_deckB->isPlaying());
    QVERIFY(!m_deckA->isLoaded());
    QCOMPARE(status(), QStringLiteral("Loaded \"Dawn\" into Deck B."));
    QVERIFY(!statusIsRed());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("Dawn"));
    QCOMPARE(changed.at(0).at(1).toString(), QStringLiteral("<b>Early</b> Birds"));
    QCOMPARE(m_libraryWidget->getItemDelegate()->deckBRow, int(Dawn));
    // -1 stands for a deck without a marked row.
    QCOMPARE(m_libraryWidget->getItemDelegate()->deckARow, -1);
    QCOMPARE(m_showListWidget->getItemDelegate()->deckBRow, 1);
    QCOMPARE(m_window->saveDeckStates().lastLoadedLibraryRow, int(Dawn));

    // The same track on both decks marks its first show row for both.
    m_window->addTracksToShow({Dawn});
    // The show list now holds Noon, Dawn, Dawn, so both badges are expected at 1 and not at 2.
    m_window->loadTrackIntoDeck(m_deckA, Dawn);
    QCOMPARE(m_showListWidget->getItemDelegate()->deckARow, 1);
    QCOMPARE(m_showListWidget->getItemDelegate()->deckBRow, 1);

    // Out-of-range indices load nothing.
    for (int index : {-1, 6, 1000}) {
        m_window->loadTrackIntoDeck(m_deckA, index);
    }
    // Still the two signals of the loads onto B and A; the three bad indices added none.
    QCOMPARE(changed.size(), 2);
}

void PlayerWindowLoadingTest::zeroDurationIsShownButNotStored()
{
    QCOMPARE(libraryTable()->item(Dusk, 6)->text(), QString());
    // Five tracks of 3 seconds make 00:15, with Dusk counting as zero.
    QCOMPARE(m_libraryWidget->getLibraryStatsLabel()->text(), QStringLiteral("6 tracks | Total: 00:15"));
    m_window->loadTrackIntoDeck(m_deckA, Dusk);
    // Loading reveals the real length, which fills the cell and raises the total from 15 to 18
    // seconds.
    QCOMPARE(libraryTable()->item(Dusk, 6)->text(), QStringLiteral("00:03"));
    QCOMPARE(m_libraryWidget->getLibraryStatsLabel()->text(), QStringLiteral("6 tracks | Total: 00:18"));
    // The database still holds zero: the length learned by loading reaches the table and not the
    // record.
    QCOMPARE(sql(QStringLiteral("SELECT duration FROM tracks WHERE uid = %1").arg(m_uids.at(Dusk))),
             QStringLiteral("0.0"));
}

// The first report is the red status message, given at once; the second is a warning box that
// opens later from the event loop.
void PlayerWindowLoadingTest::missingFileIsReportedTwice()
{
    // Gives deck A something to lose, so that the checks at the end can show the failed load left
    // it alone.
    m_window->loadTrackIntoDeck(m_deckA, Dawn);
    QSignalSpy changed(m_window.get(), &PlayerWindow::trackChanged);
    const QString path = libraryTable()->item(Gone, 7)->text();
    m_window->loadTrackIntoDeck(m_deckA, Gone);

    QCOMPARE(status(), QStringLiteral("File not found: %1").arg(path));
    QVERIFY(statusIsRed());
    // Directly after the call no box has been opened yet. QTRY_COMPARE then runs the event loop
    // until it appears.
    QVERIFY(m_answerer->dialogs().isEmpty());
    QTRY_COMPARE(m_answerer->dialogs().size(), 1);
    const RavixTest::DialogAnswerer::Dialog box = m_answerer->dialogs().at(0);
    QCOMPARE(box.title, QStringLiteral("File Not Found"));
    QCOMPARE(box.text, QStringLiteral("The file could not be found:\n%1").arg(path));
    QCOMPARE(box.icon, QMessageBox::Warning);
    // The deck keeps what it held.
    QVERIFY(m_deckA->isLoaded());
    QCOMPARE(m_libraryWidget->getItemDelegate()->deckARow, int(Dawn));
    QCOMPARE(changed.size(), 0);
}

// The box of a missing file is still pending when the window is destroyed here, and it must not
// open afterwards.
void PlayerWindowLoadingTest::missingFileBoxNeedsTheWindow()
{
    m_window->loadTrackIntoDeck(m_deckA, Gone);
    m_window.reset();
    // Runs the event loop long enough for a leftover delayed call to show itself.
    QTest::qWait(50);
    QVERIFY(m_answerer->dialogs().isEmpty());
}

// Two ways to get past the check for missing files and fail on opening: a file with the wrong
// content, and one that vanished after the window had read the library.
void PlayerWindowLoadingTest::unopenableFileEmptiesTheDeck_data()
{
    QTest::addColumn<bool>("deleteAfterLoad");
    QTest::newRow("text in place of audio") << false;
    QTest::newRow("deleted after the library load") << true;
}

// Unlike a file known to be missing, one that fails to open costs the deck its previous track:
// deck A starts with Dawn and ends empty, with its badges gone from both tables.
void PlayerWindowLoadingTest::unopenableFileEmptiesTheDeck()
{
    QFETCH(bool, deleteAfterLoad);
    int row = Broken;
    if (deleteAfterLoad) {
        row = Late;
        // Taken from the path column of the table, which is the library's own file. It was there
        // when the window loaded, so the message is "Could not open" and not "File not found".
        QVERIFY(QFile::remove(libraryTable()->item(Late, 7)->text()));
    }
    // Without a show row for Dawn the show list's badge would be -1 from the start and its check
    // below would prove nothing.
    m_window->addTracksToShow({Dawn});
    m_window->loadTrackIntoDeck(m_deckA, Dawn);
    QSignalSpy changed(m_window.get(), &PlayerWindow::trackChanged);
    m_window->loadTrackIntoDeck(m_deckA, row);

    QVERIFY(!m_deckA->isLoaded());
    QCOMPARE(status(), QStringLiteral("Could not open %1").arg(libraryTable()->item(row, 7)->text()));
    QVERIFY(statusIsRed());
    QCOMPARE(changed.size(), 0);
    QCOMPARE(m_libraryWidget->getItemDelegate()->deckARow, -1);
    QCOMPARE(m_showListWidget->getItemDelegate()->deckARow, -1);
    // The failed load does not count as the last one, so Dawn's row is kept although the deck is
    // now empty.
    QCOMPARE(m_window->saveDeckStates().lastLoadedLibraryRow, int(Dawn));
}

void PlayerWindowLoadingTest::badgesFollowEjectAndSort()
{
    m_window->addTracksToShow({Noon, Dawn});
    m_window->loadTrackIntoDeck(m_deckA, Dawn);
    m_window->loadTrackIntoDeck(m_deckB, Noon);
    // Title descending: Noon, Late, Gone, Dusk, Dawn, Broken.
    m_window->setLibrarySort(3, Qt::DescendingOrder);
    // Reads the title at the badge's row, which ties the badge to the track: Dawn moves from row 0
    // to 4 and Noon from 1 to 0, and both badges have to move along.
    QCOMPARE(libraryTable()->item(m_libraryWidget->getItemDelegate()->deckARow, 3)->text(), QStringLiteral("Dawn"));
    QCOMPARE(libraryTable()->item(m_libraryWidget->getItemDelegate()->deckBRow, 3)->text(), QStringLiteral("Noon"));

    QTest::mouseClick(m_deckA->findChild<QPushButton*>(QStringLiteral("ejectButton")), Qt::LeftButton);
    QVERIFY(!m_deckA->isLoaded());
    QCOMPARE(m_libraryWidget->getItemDelegate()->deckARow, -1);
    QCOMPARE(m_showListWidget->getItemDelegate()->deckARow, -1);
    // Sorting the library does not reorder the show, so Noon is still its first row, and ejecting
    // deck A leaves deck B's badge in place.
    QCOMPARE(m_showListWidget->getItemDelegate()->deckBRow, 0);
}

// The rows spell out one rule: a playing deck is not touched, an empty deck comes before a loaded
// one with A first, and between two loaded, stopped decks the one loaded less recently is taken.
// With both playing there is no target.
void PlayerWindowLoadingTest::doubleClickTarget_data()
{
    QTest::addColumn<QString>("loaded"); // decks loaded before, in order ("A", "B", "AB", "BA")
    QTest::addColumn<QString>("playing");
    QTest::addColumn<QString>("target"); // "" for none

    QTest::newRow("neither loaded") << QString() << QString() << QStringLiteral("A");
    QTest::newRow("B loaded") << QStringLiteral("B") << QString() << QStringLiteral("A");
    QTest::newRow("A loaded") << QStringLiteral("A") << QString() << QStringLiteral("B");
    QTest::newRow("both, A last") << QStringLiteral("BA") << QString() << QStringLiteral("B");
    QTest::newRow("both, B last") << QStringLiteral("AB") << QString() << QStringLiteral("A");
    QTest::newRow("A playing, B empty") << QStringLiteral("A") << QStringLiteral("A") << QStringLiteral("B");
    QTest::newRow("A playing, B loaded") << QStringLiteral("AB") << QStringLiteral("A") << QStringLiteral("B");
    QTest::newRow("B playing") << QStringLiteral("AB") << QStringLiteral("B") << QStringLiteral("A");
    QTest::newRow("both playing") << QStringLiteral("AB") << QStringLiteral("AB") << QString();
}

void PlayerWindowLoadingTest::doubleClickTarget()
{
    QFETCH(QString, loaded);
    QFETCH(QString, playing);
    QFETCH(QString, target);

    // The last deck loaded by hand decides between two loaded decks; loads go through the menu.
    for (const QChar deck : loaded) {
        // Loads Noon, so that the double-click on Dawn below changes the badge of the deck it
        // reaches.
        runLibraryMenu(Noon, deck == QLatin1Char('A') ? QStringLiteral("Load to Deck A") : QStringLiteral("Load to Deck B"));
    }
    for (const QChar deck : playing) {
        (deck == QLatin1Char('A') ? m_deckA : m_deckB)->play();
    }
    // Created after the preparing loads, whose signals would otherwise be counted.
    QSignalSpy changed(m_window.get(), &PlayerWindow::trackChanged);
    // Emits the table's signal directly, so the window's handler is tested without depending on
    // mouse positions.
    emit libraryTable()->cellDoubleClicked(Dawn, 3);

    if (target.isEmpty()) {
        QCOMPARE(changed.size(), 0);
        QCOMPARE(status(), QStringLiteral("Both decks are playing. Use the right-click menu to choose a deck."));
        QVERIFY(statusIsRed());
        return;
    }
    // One signal means one deck was loaded; status text and badge then tell which.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(status(), QStringLiteral("Loaded \"Dawn\" into Deck %1.").arg(target));
    LibraryItemDelegate* delegate = m_libraryWidget->getItemDelegate();
    QCOMPARE(target == QLatin1String("A") ? delegate->deckARow : delegate->deckBRow, int(Dawn));
}

// The order of the double-clicks matters, because each load changes which deck the next one goes
// to.
void PlayerWindowLoadingTest::doubleClickEdges()
{
    QSignalSpy changed(m_window.get(), &PlayerWindow::trackChanged);
    // Two double-clicks with both decks loaded and stopped alternate.
    emit libraryTable()->cellDoubleClicked(Dawn, 3);
    emit libraryTable()->cellDoubleClicked(Noon, 3);
    emit libraryTable()->cellDoubleClicked(Late, 3);
    emit libraryTable()->cellDoubleClicked(Dusk, 3);
    // Dawn goes to A, Noon to the empty B, Late to A because B was loaded last, and Dusk to B.
    // Only the last two are left on the decks.
    QCOMPARE(changed.size(), 4);
    QCOMPARE(m_libraryWidget->getItemDelegate()->deckARow, int(Late));
    QCOMPARE(m_libraryWidget->getItemDelegate()->deckBRow, int(Dusk));

    // Out of range: nothing.
    emit libraryTable()->cellDoubleClicked(-1, 0);
    // With six rows, 6 is the first index past the end.
    emit libraryTable()->cellDoubleClicked(6, 0);
    // The show table's double-click follows the same rule with the row's track.
    m_window->addTracksToShow({Noon});
    // Dusk went to B last, so Noon goes to A. The next line names row 1 of a show with a single
    // row and is ignored, which makes five signals in all.
    emit showTable()->cellDoubleClicked(0, 3);
    emit showTable()->cellDoubleClicked(1, 3);
    QCOMPARE(changed.size(), 5);
    QCOMPARE(m_libraryWidget->getItemDelegate()->deckARow, int(Noon));
}

void PlayerWindowLoadingTest::filterSearchesFiveColumns()
{
    QLineEdit* filter = m_libraryWidget->getFilterLineEdit();
    // Filtering hides rows and does not remove them, so row numbers still match Row while a filter
    // is set.
    const auto visibleRows = [this] {
        QList<int> rows;
        for (int row = 0; row < libraryTable()->rowCount(); ++row) {
            if (!libraryTable()->isRowHidden(row)) {
                rows << row;
            }
        }
        return rows;
    };
    // Title Dawn, tag Dawnbreak on Noon, comment "after DAWN" on Late.
    filter->setText(QStringLiteral("DAWN"));
    // The search ignores letter case: "DAWN" finds the title "Dawn", the tag "Dawnbreak" and the
    // comment "after DAWN".
    QCOMPARE(visibleRows(), (QList<int>{Dawn, Noon, Late}));
    QCOMPARE(status(), QStringLiteral("3 result(s) found."));
    filter->setText(QStringLiteral("morning")); // album
    QCOMPARE(visibleRows(), (QList<int>{Dawn}));
    filter->setText(QStringLiteral("owl")); // artist
    QCOMPARE(visibleRows(), (QList<int>{Dusk}));
    // The stored path holds the hash and ".wav"; that column is not searched.
    filter->setText(QStringLiteral(".wav"));
    QCOMPARE(visibleRows(), QList<int>());
    QCOMPARE(status(), QStringLiteral("0 result(s) found."));
    // Clearing the filter brings back all rows and also clears the result message.
    filter->setText(QString());
    QCOMPARE(visibleRows().size(), 6);
    QCOMPARE(status(), QString());
}

void PlayerWindowLoadingTest::showTableColumnsAndStatistics()
{
    m_window->addTracksToShow({Noon, Gone, Dusk});
    QTableWidget* table = showTable();
    QCOMPARE(table->rowCount(), 3);
    // Expected texts of columns 0 to 8: position, two columns without text, title, artist, album,
    // duration, tags and comment.
    const QStringList noon = {QStringLiteral("1"), QString(), QString(), QStringLiteral("Noon"), QStringLiteral("Sun"),
                              QStringLiteral("Day"), QStringLiteral("00:03"), QStringLiteral("Dawnbreak"), QString()};
    for (int column = 0; column < noon.size(); ++column) {
        QCOMPARE(table->item(0, column)->text(), noon.at(column));
        // This role carries the mark for a missing file; Noon's file exists, so it must be off in
        // each column.
        QVERIFY(!table->item(0, column)->data(Qt::UserRole + 100).toBool());
    }
    QCOMPARE(table->item(0, 0)->textAlignment(), int(Qt::AlignCenter));
    QCOMPARE(table->item(0, 6)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
    // Column 2 shows no text but carries the track's uid, which ties the row to the library
    // record.
    QCOMPARE(table->item(0, 2)->data(Qt::UserRole).toInt(), m_uids.at(Noon));
    QCOMPARE(table->item(0, 2)->data(Qt::UserRole + 1), QVariant(false));
    QCOMPARE(table->item(2, 6)->text(), QString()); // duration 0
    // The missing file's row is marked on every item but the badge column.
    for (int column = 0; column < 9; ++column) {
        QCOMPARE(table->item(1, column)->data(Qt::UserRole + 100).toBool(), column != 1);
    }
    // Noon and Gone bring 3 seconds each and Dusk none. The missing track counts with its recorded
    // length.
    QCOMPARE(m_showListWidget->getStatsLabel()->text(), QStringLiteral("3 tracks | Total: 00:06"));
}

void PlayerWindowLoadingTest::addSelectedToShow()
{
    // The dock's title ends in " *" while the show has unsaved changes.
    QDockWidget* dock = m_window->findChild<QDockWidget*>(QStringLiteral("showListDock"));
    QPushButton* add = m_libraryWidget->getAddToShowButton();
    // Nothing selected: nothing at all, not even the unsaved mark.
    add->click();
    QCOMPARE(showTable()->rowCount(), 0);
    QCOMPARE(status(), QString());
    QVERIFY(!dock->windowTitle().endsWith(QStringLiteral(" *")));

    QTableWidget* table = libraryTable();
    // Three cells in two rows, picked with the lower row first and Late twice. The result must
    // hold each row once and in table order, Dusk before Late.
    table->item(5, 3)->setSelected(true);
    table->item(2, 4)->setSelected(true);
    table->item(5, 9)->setSelected(true);
    add->click();
    QCOMPARE(showTable()->rowCount(), 2);
    QCOMPARE(showTable()->item(0, 3)->text(), QStringLiteral("Dusk"));
    QCOMPARE(showTable()->item(1, 3)->text(), QStringLiteral("Late"));
    QCOMPARE(status(), QStringLiteral("Added 2 track(s) to Show List."));
    QVERIFY(dock->windowTitle().endsWith(QStringLiteral(" *")));

    // setSelected() adds to a selection, so the old one has to go before a single track is tested.
    table->clearSelection();
    table->item(Dawn, 3)->setSelected(true);
    add->click();
    // A single track is named by its title, where several are reported as a count.
    QCOMPARE(status(), QStringLiteral("Added \"Dawn\" to Show List."));
    QCOMPARE(showTable()->rowCount(), 3);
}

void PlayerWindowLoadingTest::libraryRowMenu()
{
    const QStringList entries = {QStringLiteral("Load to Deck A"),     QStringLiteral("Load to Deck B"),
                                 QStringLiteral("-"),                  QStringLiteral("Add to Show List"),
                                 QStringLiteral("-"),                  QStringLiteral("Track Properties..."),
                                 QStringLiteral("-"),                  QStringLiteral("Remove from Library")};
    // The returned list shows what the menu offered and the badge shows that the chosen entry took
    // effect.
    QCOMPARE(runLibraryMenu(Noon, QStringLiteral("Load to Deck B")), entries);
    QCOMPARE(m_libraryWidget->getItemDelegate()->deckBRow, int(Noon));

    // Nothing selected: the clicked row alone; with a selection: the selected rows.
    runLibraryMenu(Late, QStringLiteral("Add to Show List"));
    QCOMPARE(showTable()->rowCount(), 1);
    QCOMPARE(showTable()->item(0, 3)->text(), QStringLiteral("Late"));
    libraryTable()->selectRow(Dawn);
    runLibraryMenu(Late, QStringLiteral("Add to Show List"));
    QCOMPARE(showTable()->rowCount(), 2);
    // The menu was opened on Late, yet Dawn is added, because Dawn was the selected row.
    QCOMPARE(showTable()->item(1, 3)->text(), QStringLiteral("Dawn"));

    // Remove on a row outside the selection selects it alone, then clicks remove once.
    QSignalSpy clicks(m_libraryWidget->getRemoveSelectedButton(), &QPushButton::clicked);
    // The removal's own question is answered No: the track and its selection stay.
    m_answerer->clickButtonWithText(QStringLiteral("&No"));
    // Dawn is still selected from the step before and the menu opens on Dusk, so the selection has
    // to move before the question comes.
    runLibraryMenu(Dusk, QStringLiteral("Remove from Library"));
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("Remove Tracks"));
    m_answerer->clear();
    m_answerer->setChooser(nullptr);
    QCOMPARE(libraryTable()->rowCount(), 6);
    const QList<QTableWidgetItem*> selected = libraryTable()->selectedItems();
    QVERIFY(!selected.isEmpty());
    // Several cells may be selected, but they must all lie in Dusk's row.
    for (const QTableWidgetItem* item : selected) {
        QCOMPARE(item->row(), int(Dusk));
    }

    // A click beside the rows opens nothing.
    QStringList seen = {QStringLiteral("untouched")};
    // The list holds a marker beforehand. A menu that opened would overwrite it, even if that menu
    // were empty.
    setMenuChoice(QString(), &seen);
    // A point this far below the last row belongs to no item.
    emit libraryTable()->customContextMenuRequested(QPoint(5, 100000));
    emit showTable()->customContextMenuRequested(QPoint(5, 100000));
    QCOMPARE(seen, QStringList{QStringLiteral("untouched")});
}

// Rows here are show rows: row 1 is Dawn and row 0 is Noon.
void PlayerWindowLoadingTest::showRowMenu()
{
    m_window->addTracksToShow({Noon, Dawn});
    const QStringList entries = {QStringLiteral("Load to Deck A"),      QStringLiteral("Load to Deck B"),
                                 QStringLiteral("-"),                   QStringLiteral("Play Show from Here"),
                                 QStringLiteral("-"),                   QStringLiteral("Track Properties..."),
                                 QStringLiteral("-"),                   QStringLiteral("Remove from Show")};
    QCOMPARE(runShowMenu(1, QStringLiteral("Load to Deck A")), entries);
    QCOMPARE(m_showListWidget->getItemDelegate()->deckARow, 1);

    bool opened = false;
    // The cast makes sure it is the properties dialog that opened and not some other one.
    // Rejecting it ends the dialog's loop, without which runShowMenu() would not return.
    m_answerer->setDialogHandler([&opened](QDialog* dialog) {
        opened = qobject_cast<TrackPropertiesDialog*>(dialog) != nullptr;
        dialog->reject();
    });
    runShowMenu(0, QStringLiteral("Track Properties..."));
    QVERIFY(opened);

    // The chooser returns the button to press in a message box, here the one confirming the
    // removal.
    m_answerer->setChooser([](QMessageBox* box) { return box->button(QMessageBox::Yes); });
    runShowMenu(0, QStringLiteral("Remove from Show"));
    QCOMPARE(showTable()->rowCount(), 1);
    QCOMPARE(showTable()->item(0, 3)->text(), QStringLiteral("Dawn"));
    // Removing Noon moves Dawn from show row 1 to 0, and deck A's badge has to follow.
    QCOMPARE(m_showListWidget->getItemDelegate()->deckARow, 0);
}

void PlayerWindowLoadingTest::removeShowRowsAsks()
{
    m_window->addTracksToShow({Noon, Dusk, Late, Dawn});
    m_window->loadTrackIntoDeck(m_deckB, Dawn);
    QDockWidget* dock = m_window->findChild<QDockWidget*>(QStringLiteral("showListDock"));
    // Adding the tracks marked the show as changed. The mark is cleared so that the checks below
    // see the effect of the removal alone.
    m_window->setShowDirty(false);
    // Two cells in different columns and rows; the question must count the rows, which makes 2.
    showTable()->item(0, 3)->setSelected(true);
    showTable()->item(2, 4)->setSelected(true);

    m_answerer->setChooser([](QMessageBox* box) { return box->button(QMessageBox::No); });
    m_showListWidget->getRemoveSelectedButton()->click();
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("Remove Tracks"));
    QCOMPARE(m_answerer->dialogs().at(0).text,
             QStringLiteral("Do you really want to remove 2 track(s) from the Show List?"));
    QCOMPARE(showTable()->rowCount(), 4);
    // Answering No leaves the rows as they were and does not mark the show as changed.
    QVERIFY(!dock->windowTitle().endsWith(QStringLiteral(" *")));

    m_answerer->setChooser([](QMessageBox* box) { return box->button(QMessageBox::Yes); });
    m_showListWidget->getRemoveSelectedButton()->click();
    QCOMPARE(showTable()->rowCount(), 2);
    QCOMPARE(showTable()->item(0, 3)->text(), QStringLiteral("Dusk"));
    // Dusk and Dawn remain and are numbered afresh, so Dawn goes from position 4 to 2 and deck B's
    // badge from row 3 to 1.
    QCOMPARE(showTable()->item(1, 0)->text(), QStringLiteral("2"));
    QCOMPARE(m_showListWidget->getItemDelegate()->deckBRow, 1);
    QVERIFY(dock->windowTitle().endsWith(QStringLiteral(" *")));
}

void PlayerWindowLoadingTest::propertiesRecordAndWriteBack()
{
    LibraryManager* library = m_library->library();
    // The dialog picks from tags the library already knows, so both must exist before it opens.
    QVERIFY(library->addTag(QStringLiteral("live")) > 0);
    QVERIFY(library->addTag(QStringLiteral("rock")) > 0);
    m_window->addTracksToShow({Noon});
    m_window->loadTrackIntoDeck(m_deckA, Noon);
    // The last check depends on this: with trailing silence skipped, a loaded deck ends at the
    // track's end mark instead of at its full length.
    SettingsManager::instance()->playerSettings.skipTrailingSilence = true;
    // Read before the dialog opens, to compare its labels with the record as it was.
    const LibraryTrack stored = library->getTrack(m_uids.at(Noon));

    QStringList seen;
    QStringList statuses;
    // Runs inside the invokeMethod() call below, while the dialog is open, so capturing the local
    // lists by reference is fine. A failed QVERIFY in here leaves just the lambda.
    m_answerer->setDialogHandler([&, this](QDialog* dialog) {
        auto* properties = qobject_cast<TrackPropertiesDialog*>(dialog);
        QVERIFY(properties);
        // The order of the names sets the order of the expected list further down.
        for (const char* name : {"titleValueLabel", "durationValueLabel", "codecValueLabel", "fileSizeValueLabel",
                                 "sampleRateValueLabel", "channelsValueLabel", "bitDepthValueLabel",
                                 "dateAddedValueLabel", "pathValueLabel"}) {
            seen << properties->findChild<QLabel*>(QLatin1String(name))->text();
        }
        seen << properties->trackTagNames();
        // Both signals are emitted by hand, so the status texts are tested without running an
        // analysis. The markup in the name must come out as plain characters.
        emit properties->silenceAnalysisStarted(QStringLiteral("<i>Noon</i>"));
        statuses << status();
        emit properties->silenceAnalysisFinished(QStringLiteral("<i>Noon</i>"));
        statuses << status();
        // A reload reorders the table under the open dialog; the writes keep to the uid.
        m_window->setLibrarySort(3, Qt::DescendingOrder);
        // The tags are given in the order rock, live, so that the checks below can tell assignment
        // order from alphabetical order.
        TrackPropertiesTest::answer(properties, {QStringLiteral("rock"), QStringLiteral("live")},
                                    QStringLiteral("new <b>note</b>"), 0.5, 2.5);
        properties->accept();
    });
    // Returns after the dialog has closed and its changes have been written, so the checks can
    // follow at once.
    QMetaObject::invokeMethod(m_window.get(), "openTrackProperties", Q_ARG(int, int(Noon)));

    // Sizes below 1048576 bytes are given in KB. Three seconds at 8000 Hz with 16 bits on one
    // channel are 48000 bytes, about 47 KB, so the first form applies here.
    const QString size = stored.fileSize < 1048576 ? QStringLiteral("%1 KB").arg(stored.fileSize / 1024.0, 0, 'f', 1)
                                                   : QStringLiteral("%1 MB").arg(stored.fileSize / 1048576.0, 0, 'f', 1);
    // The dialog writes three seconds as 0:03, where the tables write 00:03.
    QCOMPARE(seen, (QStringList{QStringLiteral("Noon"), QStringLiteral("0:03"), QStringLiteral("pcm_s16le"), size,
                                QStringLiteral("8000 Hz"), QStringLiteral("1"), QStringLiteral("16 bit"),
                                stored.dateAdded, library->getTrackFilePath(stored.fileHash, stored.extension),
                                QStringLiteral("Dawnbreak")}));
    QCOMPARE(statuses, (QStringList{QStringLiteral("Analyzing Track \"<i>Noon</i>\" ..."),
                                    QStringLiteral("Analyzing Track \"<i>Noon</i>\" ... completed.")}));

    const QString uid = QString::number(m_uids.at(Noon));
    QCOMPARE(sql(QStringLiteral("SELECT comment, silence_start_end, silence_end_start FROM tracks WHERE uid = ") + uid),
             QStringLiteral("new <b>note</b>|0.5|2.5"));
    // The inner query sorts by name, which makes the result independent of the order of
    // assignment. The table row checked below keeps the given order, rock before live.
    QCOMPARE(sql(QStringLiteral("SELECT group_concat(g.name, ',') FROM (SELECT name FROM tags JOIN track_tags ON "
                                "tag_uid = tags.uid WHERE track_uid = %1 ORDER BY name) g").arg(uid)),
             QStringLiteral("live,rock"));
    QCOMPARE(showTable()->item(0, 8)->text(), QStringLiteral("new <b>note</b>"));
    QCOMPARE(showTable()->item(0, 7)->text(), QStringLiteral("rock, live"));
    // Title descending puts Noon first.
    QCOMPARE(libraryTable()->item(0, 3)->text(), QStringLiteral("Noon"));
    QCOMPARE(libraryTable()->item(0, 9)->text(), QStringLiteral("new <b>note</b>"));
    // Deck A holds the track: it now ends at the new mark.
    QCOMPARE(m_deckA->getEndPosition(), 2.5);
}

// Covers three ways in which the record must stay as it was: a rejected dialog, an index without a
// track and a library that no longer accepts writes.
void PlayerWindowLoadingTest::propertiesRejectedOrRefused()
{
    const QString uid = QString::number(m_uids.at(Noon));
    const QString query = QStringLiteral("SELECT comment FROM tracks WHERE uid = ") + uid;
    m_answerer->setDialogHandler([](QDialog* dialog) {
        // The fields are filled in before the rejection; otherwise an unchanged record would prove
        // nothing.
        TrackPropertiesTest::answer(static_cast<TrackPropertiesDialog*>(dialog), {}, QStringLiteral("changed"), 1.0, 2.0);
        dialog->reject();
    });
    QMetaObject::invokeMethod(m_window.get(), "openTrackProperties", Q_ARG(int, int(Noon)));
    QCOMPARE(sql(query), QString());

    // Out of range: no dialog.
    bool opened = false;
    m_answerer->setDialogHandler([&opened](QDialog* dialog) {
        opened = true;
        dialog->reject();
    });
    for (int index : {-1, 6}) {
        QMetaObject::invokeMethod(m_window.get(), "openTrackProperties", Q_ARG(int, index));
    }
    QVERIFY(!opened);

    // The library refuses the writes: the record keeps its values and the status says so.
    m_answerer->setDialogHandler([this](QDialog* dialog) {
        TrackPropertiesTest::answer(static_cast<TrackPropertiesDialog*>(dialog), {}, QStringLiteral("changed"), 1.0, 2.0);
        // Closed while the dialog is open, so the dialog still gets its values and it is the
        // writing that fails.
        m_library->library()->close();
        dialog->accept();
    });
    QMetaObject::invokeMethod(m_window.get(), "openTrackProperties", Q_ARG(int, int(Noon)));
    QCOMPARE(status(), QStringLiteral("Could not save the track properties of \"Noon\"."));
    QVERIFY(statusIsRed());
    // The rows must keep the old tag and the empty comment, in step with the database, and not
    // show values that were never saved.
    QCOMPARE(libraryTable()->item(Noon, 8)->text(), QStringLiteral("Dawnbreak"));
    QCOMPARE(libraryTable()->item(Noon, 9)->text(), QString());
    QCOMPARE(sql(query), QString());
}

// Deleting a tag takes effect in the library at once, so the rows must lose it even when the
// dialog is then cancelled.
void PlayerWindowLoadingTest::propertiesDeletedTagsLeaveTheRows_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("accepted") << true;
    QTest::newRow("cancelled") << false;
}

void PlayerWindowLoadingTest::propertiesDeletedTagsLeaveTheRows()
{
    QFETCH(bool, accepted);
    m_window->addTracksToShow({Noon});
    // Shows that the tag was in the row to begin with, so its absence later means something.
    QCOMPARE(libraryTable()->item(Noon, 8)->text(), QStringLiteral("Dawnbreak"));
    // Answers the question that deleting a tag brings up.
    m_answerer->setChooser([](QMessageBox* box) { return box->button(QMessageBox::Yes); });
    m_answerer->setDialogHandler([accepted](QDialog* dialog) {
        // Later, from the dialog's own loop: the answerer answers the question only once its
        // handler has returned.
        QTimer::singleShot(0, dialog, [accepted, dialog] {
            auto* properties = static_cast<TrackPropertiesDialog*>(dialog);
            TrackPropertiesTest::select(TrackPropertiesTest::libraryTags(properties), {QStringLiteral("Dawnbreak")});
            TrackPropertiesTest::button(properties, "deleteTagButton")->click();
            accepted ? dialog->accept() : dialog->reject();
        });
    });
    // Opened for another track: Noon's row shows the tag until the dialog ends.
    QMetaObject::invokeMethod(m_window.get(), "openTrackProperties", Q_ARG(int, int(Dawn)));

    // Regression: the deleted tag stayed on the rows (and in the filter) until a reload.
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM tags")), QStringLiteral("0"));
    QCOMPARE(libraryTable()->item(Noon, 8)->text(), QString());
    QCOMPARE(showTable()->item(0, 7)->text(), QString());
    m_libraryWidget->findChild<QLineEdit*>()->setText(QStringLiteral("Dawnbreak"));
    // Searching for the deleted name must no longer find Noon, so the filter has to work on the
    // refreshed tag text as well.
    QVERIFY(libraryTable()->isRowHidden(Noon));
}

void PlayerWindowLoadingTest::propertiesAnalysisStatusAndCloseDuringIt()
{
    SettingsManager::instance()->playerSettings.skipLeadingSilence = true;
    QSignalSpy messages(m_window->statusBar(), &QStatusBar::messageChanged);
    QStringList statuses;
    m_answerer->setDialogHandler([&statuses, this](QDialog* dialog) {
        auto* properties = static_cast<TrackPropertiesDialog*>(dialog);
        // Set up before the click, so a quick analysis cannot finish unnoticed.
        QSignalSpy finished(properties, &TrackPropertiesDialog::silenceAnalysisFinished);
        TrackPropertiesTest::reanalyzeButton(properties)->click();
        // Read straight after the click, before the event loop has had a chance to deliver the end
        // of the analysis.
        statuses << status();
        // Runs the event loop for up to 30 seconds so that the finishing signal can arrive. On a
        // timeout the second status text would be wrong and the comparison below would fail.
        finished.wait(30000);
        statuses << status();
        dialog->reject();
    });
    QMetaObject::invokeMethod(m_window.get(), "openTrackProperties", Q_ARG(int, int(Dawn)));
    QCOMPARE(statuses, (QStringList{QStringLiteral("Analyzing Track \"Dawn\" ..."),
                                    QStringLiteral("Analyzing Track \"Dawn\" ... completed.")}));

    // An hour-long track: the dialog is closed (and destroyed by the player) while its
    // analysis still runs.
    LibraryManager* library = m_library->library();
    // Late's library file is swapped for an hour of sound while the record keeps its uid and path.
    const LibraryTrack late = library->getTrack(m_uids.at(Late));
    const QString stored = library->getTrackFilePath(late.fileHash, late.extension);
    QVERIFY(PlayerTest::sox(PlayerTest::soxMono8k() + QStringList{file(QStringLiteral("hour.wav")), QStringLiteral("synth"),
                                                                  QStringLiteral("3600"), QStringLiteral("sine"),
                                                                  QStringLiteral("440")}));
    // QFile::rename() does not overwrite an existing file, so the old one has to be removed first.
    QVERIFY(QFile::remove(stored));
    QVERIFY(QFile::rename(file(QStringLiteral("hour.wav")), stored));
    library->updateTrackMetadata(late.uid, QStringLiteral("Late"), QString(), QStringLiteral("Night"), 3600.0, 8000, 1,
                                 16, QStringLiteral("pcm_s16le"));
    // Known marks, half a second in from each end, which show whether the abandoned analysis wrote
    // anything.
    QVERIFY(library->updateSilenceData(late.uid, 0.5, 3599.5));
    // The running window read the library before these changes, so a new one is built to pick them
    // up.
    m_window.reset();
    makeWindow();
    const QString marks = QStringLiteral("SELECT silence_start_end, silence_end_start FROM tracks WHERE uid = %1")
                              .arg(late.uid);
    // The result must be the same whichever way the dialog is closed.
    for (const bool accept : {true, false}) {
        messages.clear();
        m_answerer->setDialogHandler([accept](QDialog* dialog) {
            // The dialog is closed on the next line without going back to the event loop, so an
            // hour of sound is still being worked on.
            TrackPropertiesTest::reanalyzeButton(static_cast<TrackPropertiesDialog*>(dialog))->click();
            accept ? dialog->accept() : dialog->reject();
        });
        QMetaObject::invokeMethod(m_window.get(), "openTrackProperties", Q_ARG(int, int(Late)));
        // Waits for work left on the global thread pool, so that a late write could not slip in
        // after the database check.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(120000));
        // Delivers what worker threads posted to this thread, so late results have their effect
        // before the checks.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QStringList seen;
        for (const QList<QVariant>& message : messages) {
            seen << message.at(0).toString();
        }
        QVERIFY2(!seen.join(QLatin1Char('\n')).contains(QStringLiteral("completed")), qPrintable(seen.join(", ")));
        // The marks set above survive both accepting and rejecting.
        QCOMPARE(sql(marks), QStringLiteral("0.5|3599.5"));
    }
}

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(PlayerWindowLoadingTest)
#include "PlayerWindowLoadingTest.moc"
