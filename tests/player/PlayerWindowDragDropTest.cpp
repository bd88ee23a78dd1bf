/*
 * Sends mouse, drag and drop events to a shown PlayerWindow and checks what the show table, the
 * decks and the soundboard pads make of them. drag() presses and moves on a table, records what
 * the drag carries and lets a callback act as its target; that callback mostly calls drop(), which
 * sends enter, move and drop to a widget. init() fills a fresh library with eight tones under
 * fixed titles, so a library row, an entry of m_uids and a title stand for the same track. It also
 * names the window as the source of the drops, which cleanup() takes back.
 */
#include <cstdio>
#include <functional>
#include <memory>

#include <QDir>
#include <QDockWidget>
#include <QDrag>
#include <QFile>
#include <QGridLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "../graph/ProcessingThread.h"
#include "DialogAnswerer.h"
#include "LibraryTestSupport.h"
#include "PlayerTestSupport.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "core/SettingsManager.h"
#include "library/ui/AudioLibraryWidget.h"
#include "library/LibraryManager.h"
#include "library/LibraryTrack.h"
#include "player/DeckWidget.h"
#include "player/PlayerMime.h"
#include "player/PlayerWindow.h"
#include "player/ShowListItemDelegate.h"
#include "player/ShowListWidget.h"
#include "player/SoundboardButton.h"
#include "player/SoundboardWidget.h"

namespace {

constexpr float kBlockDuration = 0.05F;
constexpr int kTitleColumn = 3;
constexpr int kTrackCount = 8;
const QString kLibraryRow = QString::fromLatin1(PlayerMime::kLibraryRowType);
const QString kShowRow = QString::fromLatin1(PlayerMime::kShowListRowType);

// What a drag carried, taken while it ran.
struct DragRecord {
    QStringList formats;
    QByteArray libraryRows;
    QByteArray showRow;
    QSize pixmapSize;
    QPoint hotSpot;
    QColor corner;
};

// The caller owns the result. The tests keep it in a unique_ptr, since no QDrag takes it over
// here.
QMimeData* libraryMime(const QString& libraryId, const QList<PlayerMime::LibraryRow>& rows)
{
    auto* mimeData = new QMimeData;
    mimeData->setData(kLibraryRow, PlayerMime::writeLibraryRows({libraryId, rows}));
    return mimeData;
}

} // namespace

class PlayerWindowDragDropTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void libraryDragTakesPressedOrSelectedRows();
    void dragPictureIsCoverOrPlaceholder();
    void showRowDragFormats();
    void showRowsMove_data();
    void showRowsMove();
    void libraryTracksDropOnShow();
    void shufflePlayedFollowsDroppedRows_data();
    void shufflePlayedFollowsDroppedRows();
    void dropIndicatorFollowsThePointer();
    void tracksDropOnDeckAndPad();
    void deckDropsDuringAShow();
    void foreignDropsAreRefused_data();
    void foreignDropsAreRefused();
    void filesFromTheDesktop();
    void droppedFolderNamesWhatItLeavesOut();

private:
    QString file(const QString& name) const { return m_files.filePath(name); }
    QTableWidget* libraryTable() const { return m_libraryWidget->getLibraryTable(); }
    QTableWidget* showTable() const { return m_showListWidget->getShowTable(); }
    QString status() const { return m_window->statusBar()->currentMessage(); }
    QStringList showTitles() const;
    SoundboardButton* pad(int bank, int index) const;
    QString libraryId() const { return LibraryManager::instance()->getLibraryId(); }
    // The hash goes along with the uid so that a drop can be refused when the two do not belong
    // together, as the stale hash rows check.
    PlayerMime::LibraryRow libraryRow(int uid) const { return {uid, LibraryManager::instance()->getTrack(uid).sourceHash}; }
    // A press at the row and a move far enough to start a drag; what the drag carried. While it
    // runs, duringDrag acts as the target.
    DragRecord drag(QTableWidget* table, int row, const std::function<void(QDrag*)>& duringDrag = {});
    QPoint cellPoint(QTableWidget* table, int row, bool lowerHalf) const;
    // Sends a drop to the widget; whether it was accepted.
    bool drop(QWidget* target, const QPoint& pos, const QMimeData* mimeData);
    void makeShow(int rowCount);

    // Kept for the whole run, so what one test writes here is still there for the next; the tests
    // use different names for their files.
    QTemporaryDir m_files;
    std::unique_ptr<LibraryTest::LibraryFolder> m_library;
    // In the order of the tones: index i is the track in row i of the library table. The last uid
    // is the highest, which filesFromTheDesktop() uses to find new tracks.
    QList<int> m_uids;
    std::unique_ptr<GraphTest::ProcessingThread> m_graph;
    std::unique_ptr<PlayerWindow> m_window;
    DeckWidget* m_deckA = nullptr;
    DeckWidget* m_deckB = nullptr;
    AudioLibraryWidget* m_libraryWidget = nullptr;
    ShowListWidget* m_showListWidget = nullptr;
    RavixTest::DialogAnswerer* m_answerer = nullptr;
};

void PlayerWindowDragDropTest::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("RAVIX"));
    QCoreApplication::setApplicationName(QStringLiteral("RAVIX"));
    PlayerWindow::setMetadataScanEnabled(false);
    QVERIFY(m_files.isValid());
    QCOMPARE(SettingsManager::instance()->init(QString()), SettingsManager::Success);
    for (int i = 0; i < kTrackCount; ++i) {
        // The number runs from 200 to 900, so that the files differ in content and hash. The stale
        // hash rows need that, and the tests that make further tones use other numbers.
        QVERIFY(LibraryTest::makeTone(file(QStringLiteral("tone%1.wav").arg(i)), 200 + 100 * i));
    }
    m_answerer = new RavixTest::DialogAnswerer(this);
}

void PlayerWindowDragDropTest::init()
{
    m_answerer->clear();
    m_library = std::make_unique<LibraryTest::LibraryFolder>();
    LibraryManager* library = m_library->library();
    QVERIFY(library->open());
    m_uids.clear();
    // The title at index 3 contains "%2", which QString::arg() would take for a place marker if a
    // message were put together with one arg() call after another.
    const QStringList titles = {QStringLiteral("Dawn"), QStringLiteral("Noon"), QStringLiteral("Dusk"),
                                QStringLiteral("Up 50%2 now"), QStringLiteral("Four"), QStringLiteral("Five"),
                                QStringLiteral("Six"), QStringLiteral("Seven")};
    for (int i = 0; i < kTrackCount; ++i) {
        const int uid = library->addTrack(file(QStringLiteral("tone%1.wav").arg(i))).uid;
        QVERIFY(uid > 0);
        m_uids << uid;
        library->updateTrackMetadata(uid, titles.at(i), QString(), QString(), 1.0, 8000, 1, 16,
                                     QStringLiteral("pcm_s16le"));
    }
    // Twice as wide as high, so that scaling it into a square shows whether the proportions are
    // kept. The track in row 0 stays without a cover.
    QVERIFY(library->setTrackCover(m_uids.at(1), LibraryTest::picture(100, 50, Qt::red, "JPEG")));

    m_graph = std::make_unique<GraphTest::ProcessingThread>(kBlockDuration);
    PlayerTest::PlayerChain a;
    PlayerTest::PlayerChain b;
    QVERIFY(PlayerTest::buildPlayerChain(m_graph->processor, QStringLiteral("deck A"), a));
    QVERIFY(PlayerTest::buildPlayerChain(m_graph->processor, QStringLiteral("deck B"), b));
    m_window = std::make_unique<PlayerWindow>();
    m_window->setDeckNodes(a.source, a.gain, b.source, b.gain, a.sink, b.sink, nullptr, nullptr);
    // The conditional picks the member that is assigned: A for index 0, B for another index.
    for (DeckWidget* deck : m_window->findChildren<DeckWidget*>()) {
        (deck->getDeckIndex() == 0 ? m_deckA : m_deckB) = deck;
    }
    m_libraryWidget = m_window->findChild<AudioLibraryWidget*>();
    m_showListWidget = m_window->findChild<ShowListWidget*>();
    QVERIFY(m_deckA && m_deckB && m_libraryWidget && m_showListWidget);
    m_window->loadLibrary();
    m_window->resize(1600, 1200);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(libraryTable()->rowCount(), kTrackCount);
    // The tests send drop events themselves, with no system drag behind them, so QDropEvent has no
    // source widget to report. The window is set in its place; without it the library rows are
    // refused, as the no source rows check.
    PlayerMime::setDropSourceForTests(m_window.get());
}

void PlayerWindowDragDropTest::cleanup()
{
    // Both settings are static and outlast the window, so they are taken back before it is
    // destroyed.
    PlayerMime::setDragExecution({});
    PlayerMime::setDropSourceForTests(nullptr);
    m_window.reset();
    m_graph.reset();
    m_library.reset();
}

QStringList PlayerWindowDragDropTest::showTitles() const
{
    QStringList titles;
    for (int r = 0; r < showTable()->rowCount(); ++r) {
        titles << showTable()->item(r, kTitleColumn)->text();
    }
    return titles;
}

SoundboardButton* PlayerWindowDragDropTest::pad(int bank, int index) const
{
    // Four pads to a grid row: index 1 lies in row 0, column 1, and index 6 in row 1, column 2.
    // Bank and index count from 0 and have to exist.
    auto* tabs = m_window->findChild<QTabWidget*>(QStringLiteral("bankTabWidget"));
    auto* grid = tabs ? qobject_cast<QGridLayout*>(tabs->widget(bank)->layout()) : nullptr;
    return grid ? qobject_cast<SoundboardButton*>(grid->itemAtPosition(index / 4, index % 4)->widget()) : nullptr;
}

// The points lie two pixels inside the upper or lower edge, clearly in one half of the cell, as
// the half decides whether a drop goes above or below the row. A cell from y = 60 to 89 gives 62
// and 87, in viewport coordinates.
QPoint PlayerWindowDragDropTest::cellPoint(QTableWidget* table, int row, bool lowerHalf) const
{
    const QRect cell = table->visualRect(table->model()->index(row, kTitleColumn));
    return QPoint(cell.center().x(), lowerHalf ? cell.bottom() - 2 : cell.top() + 2);
}

// Runs the table's own drag code up to the point where the system's drag would start, and puts a
// function there that copies the contents and calls duringDrag. The drop thus arrives while the
// drag is still under way, which a show row needs. When no drag starts, the record stays empty.
DragRecord PlayerWindowDragDropTest::drag(QTableWidget* table, int row, const std::function<void(QDrag*)>& duringDrag)
{
    DragRecord record;
    PlayerMime::setDragExecution([&](QDrag* qdrag, Qt::DropActions, Qt::DropAction) {
        const QMimeData* mimeData = qdrag->mimeData();
        record.formats = mimeData->formats();
        record.formats.sort();
        record.libraryRows = mimeData->data(kLibraryRow);
        record.showRow = mimeData->data(kShowRow);
        record.pixmapSize = qdrag->pixmap().size();
        record.hotSpot = qdrag->hotSpot();
        record.corner = qdrag->pixmap().toImage().pixelColor(0, 0);
        if (duringDrag) {
            duringDrag(qdrag);
        }
        // CopyAction is returned for show rows too, so the table is not told to take away the
        // source row; in showRowsMove() the drop itself has to do the move.
        return Qt::CopyAction;
    });
    QWidget* viewport = table->viewport();
    const QPoint start = cellPoint(table, row, false);
    QMouseEvent press(QEvent::MouseButtonPress, start, viewport->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &press);
    const QPoint end = start + QPoint(QApplication::startDragDistance(), 0);
    QMouseEvent move(QEvent::MouseMove, end, viewport->mapToGlobal(end), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, end, viewport->mapToGlobal(end), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &release);
    // The function refers to locals of this call, so it must be gone before they are.
    PlayerMime::setDragExecution({});
    return record;
}

// For a table, target is the viewport, and pos is in the target's own coordinates. The events keep
// a pointer to mimeData, which stays with the caller.
bool PlayerWindowDragDropTest::drop(QWidget* target, const QPoint& pos, const QMimeData* mimeData)
{
    // Qt hands moves and the drop only to the widget that took the enter.
    QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDragMoveEvent move(pos, Qt::CopyAction | Qt::MoveAction, mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QDropEvent event(pos, Qt::CopyAction | Qt::MoveAction, mimeData, Qt::LeftButton, Qt::NoModifier);
    event.setAccepted(false);
    QCoreApplication::sendEvent(target, &event);
    return event.isAccepted();
}

// The show gets library rows 0 to rowCount - 1, so a show row and a library row of the same number
// hold the same track. Clearing the changed mark lets a test see whether its own step sets it.
void PlayerWindowDragDropTest::makeShow(int rowCount)
{
    QList<int> rows;
    for (int i = 0; i < rowCount; ++i) {
        rows << i;
    }
    m_window->addTracksToShow(rows);
    m_window->setShowDirty(false);
}

void PlayerWindowDragDropTest::libraryDragTakesPressedOrSelectedRows()
{
    QItemSelectionModel* selection = libraryTable()->selectionModel();
    const auto selectRows = [&](const QList<int>& rows) {
        libraryTable()->clearSelection();
        for (const int r : rows) {
            // Select without Clear adds each row to the selection. Row 5 is selected before row 1,
            // so the ascending order below cannot come from the order of selecting.
            selection->select(libraryTable()->model()->index(r, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    };
    // A press on an unselected row drags that row alone.
    selectRows({5, 1});
    std::optional<PlayerMime::LibraryRows> rows = PlayerMime::readLibraryRows(drag(libraryTable(), 3).libraryRows);
    QVERIFY(rows);
    QCOMPARE(rows->libraryId, libraryId());
    QCOMPARE(rows->rows.size(), 1);
    QCOMPARE(rows->rows.at(0).uid, m_uids.at(3));

    // A press on one of the selected rows drags all of them, in ascending order.
    selectRows({5, 1});
    rows = PlayerMime::readLibraryRows(drag(libraryTable(), 5).libraryRows);
    QVERIFY(rows);
    QCOMPARE(rows->rows.size(), 2);
    QCOMPARE(rows->rows.at(0).uid, m_uids.at(1));
    QCOMPARE(rows->rows.at(0).sourceHash, libraryRow(m_uids.at(1)).sourceHash);
    QCOMPARE(rows->rows.at(1).uid, m_uids.at(5));
}

void PlayerWindowDragDropTest::dragPictureIsCoverOrPlaceholder()
{
    // The cover of 100 x 50 scaled into 44 x 44.
    const DragRecord cover = drag(libraryTable(), 1);
    // 44 / 100 is the smaller of the two factors, so 50 becomes 22. The hot spot is the middle of
    // the picture.
    QCOMPARE(cover.pixmapSize, QSize(44, 22));
    QCOMPARE(cover.hotSpot, QPoint(22, 11));

    // No cover: the 32 x 32 placeholder, not enlarged.
    const DragRecord placeholder = drag(libraryTable(), 0);
    QCOMPARE(placeholder.pixmapSize, QSize(32, 32));
    QCOMPARE(placeholder.hotSpot, QPoint(16, 16));
    QCOMPARE(placeholder.corner, QColor(0x2a, 0x2a, 0x2a));
}

void PlayerWindowDragDropTest::showRowDragFormats()
{
    // Row 1 is a song this library does not hold.
    const QString path = file(QStringLiteral("foreign.rvs"));
    // The first entry's uid 0 and the library id "x" do not fit this library, so the track can be
    // found by its hash alone; that gives "Dusk". The second hash belongs to no track, although
    // its uid is 2.
    QVERIFY(RavixTest::writeFile(path, QStringLiteral(R"({"libraryId": "x", "tracks": [{"uid": 0, "sourceHash": "%1"}, {"uid": 2, "sourceHash": "%2"}]})")
                                           .arg(libraryRow(m_uids.at(2)).sourceHash, QString(64, QLatin1Char('e')))
                                           .toUtf8()));
    QVERIFY(m_window->loadShowFile(path));
    QCOMPARE(showTitles(), (QStringList{QStringLiteral("Dusk"), QStringLiteral("[Unresolved]")}));

    const DragRecord resolved = drag(showTable(), 0);
    QCOMPARE(resolved.formats, (QStringList{kLibraryRow, kShowRow}));
    QCOMPARE(resolved.showRow, QByteArray("0"));
    const std::optional<PlayerMime::LibraryRows> rows = PlayerMime::readLibraryRows(resolved.libraryRows);
    QVERIFY(rows);
    QCOMPARE(rows->rows.at(0).uid, m_uids.at(2));

    // The unresolved row carries only its row, which a deck refuses.
    bool deckTook = true;
    // deckTook starts as true, so a false afterwards proves that the drop was sent and refused.
    const DragRecord unresolved = drag(showTable(), 1, [&](QDrag* qdrag) {
        deckTook = drop(m_deckA, m_deckA->rect().center(), qdrag->mimeData());
    });
    QCOMPARE(unresolved.formats, QStringList{kShowRow});
    QCOMPARE(unresolved.showRow, QByteArray("1"));
    QVERIFY(!deckTook);
    QVERIFY(!m_deckA->isLoaded());
}

// order names, for each new row, the old row that ends up there. For the third case, the lower
// half of row 3 means a place before row 4; once row 1 is taken out that place is 3, which gives
// 0, 2, 3, 1, 4.
void PlayerWindowDragDropTest::showRowsMove_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("onto");       // a row, or -1 for the empty space below the rows
    QTest::addColumn<bool>("lowerHalf");
    QTest::addColumn<QList<int>>("order");

    QTest::newRow("first below the last") << 0 << -1 << true << QList<int>{1, 2, 3, 4, 0};
    QTest::newRow("last above the first") << 4 << 0 << false << QList<int>{4, 0, 1, 2, 3};
    QTest::newRow("second onto the lower half of the fourth") << 1 << 3 << true << QList<int>{0, 2, 3, 1, 4};
    QTest::newRow("onto itself") << 2 << 2 << false << QList<int>{0, 1, 2, 3, 4};
    // The place is before row 3, which becomes 2 once row 2 is taken out, so nothing moves.
    QTest::newRow("just below itself") << 2 << 2 << true << QList<int>{0, 1, 2, 3, 4};
}

void PlayerWindowDragDropTest::showRowsMove()
{
    QFETCH(int, from);
    QFETCH(int, onto);
    QFETCH(bool, lowerHalf);
    QFETCH(QList<int>, order);
    makeShow(5);
    const QStringList before = showTitles();

    QPoint target;
    if (onto >= 0) {
        target = cellPoint(showTable(), onto, lowerHalf);
    } else {
        // About 40 pixels below the last row's lower edge; the check makes sure that the table has
        // no row there.
        target = cellPoint(showTable(), 4, true) + QPoint(0, 40);
        QVERIFY(!showTable()->indexAt(target).isValid());
    }
    bool accepted = false;
    drag(showTable(), from, [&](QDrag* qdrag) { accepted = drop(showTable()->viewport(), target, qdrag->mimeData()); });
    QVERIFY(accepted);

    QStringList expected;
    for (const int r : order) {
        expected << before.at(r);
    }
    QCOMPARE(showTitles(), expected);
    // Only a move marks the show changed.
    QString title;
    // The show list's dock is found by what it contains, and its title ends in " *" once the show
    // has changed.
    for (const QDockWidget* dock : m_window->findChildren<QDockWidget*>()) {
        title = dock->isAncestorOf(m_showListWidget) ? dock->windowTitle() : title;
    }
    QCOMPARE(title.endsWith(QStringLiteral(" *")), expected != before);
    QCOMPARE(m_showListWidget->getItemDelegate()->dropIndicatorRow, -1);
}

void PlayerWindowDragDropTest::libraryTracksDropOnShow()
{
    makeShow(5);
    QItemSelectionModel* selection = libraryTable()->selectionModel();
    libraryTable()->clearSelection();
    for (const int r : {7, 2}) {
        selection->select(libraryTable()->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    const QPoint upperHalfOfRow3 = cellPoint(showTable(), 3, false);
    // Selected as 7 and 2, the tracks arrive in table order: "Dusk" from row 2 goes to row 3,
    // "Seven" to row 4, and the old row 3 moves down to 5. A failed QVERIFY in the lambda leaves
    // just the lambda, so drag() still clears up behind it.
    drag(libraryTable(), 7, [&](QDrag* qdrag) { QVERIFY(drop(showTable()->viewport(), upperHalfOfRow3, qdrag->mimeData())); });
    QCOMPARE(showTitles().mid(3, 3),
             (QStringList{QStringLiteral("Dusk"), QStringLiteral("Seven"), QStringLiteral("Up 50%2 now")}));
    QCOMPARE(status(), QStringLiteral("Added 2 track(s) to Show List."));

    libraryTable()->clearSelection();
    drag(libraryTable(), 0, [&](QDrag* qdrag) { QVERIFY(drop(showTable()->viewport(), upperHalfOfRow3, qdrag->mimeData())); });
    QCOMPARE(showTitles().at(3), QStringLiteral("Dawn"));
    QCOMPARE(status(), QStringLiteral("Added \"Dawn\" to Show List."));
    QCOMPARE(showTitles().size(), 8);
}

void PlayerWindowDragDropTest::shufflePlayedFollowsDroppedRows_data()
{
    QTest::addColumn<int>("from"); // a show row, or -1 for a track from the library
    QTest::addColumn<int>("onto"); // the upper half of a row, or -1 for the space below the rows
    QTest::addColumn<int>("played");
    // A new row 0 pushes the played row 3 down to 4.
    QTest::newRow("library track above the first row") << -1 << 0 << 4;
    // Row 4 leaves from below row 3 and comes back above it, so row 3 becomes 4.
    QTest::newRow("last row above the first") << 4 << 0 << 4;
    // Row 0 leaves from above row 3, so row 3 becomes 2.
    QTest::newRow("first row below the last") << 0 << -1 << 2;
}

void PlayerWindowDragDropTest::shufflePlayedFollowsDroppedRows()
{
    // Shuffle has played row 3, on air; the drop must not hand its mark to another track.
    QFETCH(int, from);
    QFETCH(int, onto);
    QFETCH(int, played);
    makeShow(5);
    m_window->playShowFromRow(3);
    m_showListWidget->getOrderComboBox()->setCurrentIndex(1);
    // Without the played mark on row 3 there is nothing to follow, so the test is skipped and not
    // failed.
    if (m_window->playedShowRows() != QSet<int>{3}) {
        QSKIP("this build plays no show");
    }
    const QPoint target =
        onto >= 0 ? cellPoint(showTable(), onto, false) : cellPoint(showTable(), 4, true) + QPoint(0, 40);
    bool accepted = false;
    // Row 7 of the library is not in the show of five, so the inserted track cannot be mistaken
    // for the played one.
    drag(from < 0 ? libraryTable() : showTable(), from < 0 ? 7 : from,
         [&](QDrag* qdrag) { accepted = drop(showTable()->viewport(), target, qdrag->mimeData()); });
    QVERIFY(accepted);
    QCOMPARE(m_window->playedShowRows(), QSet<int>{played});
    QCOMPARE(m_window->currentShowRow(), played);
}

void PlayerWindowDragDropTest::dropIndicatorFollowsThePointer()
{
    makeShow(3);
    ShowListItemDelegate* delegate = m_showListWidget->getItemDelegate();
    // Used by all the events below, which keep just a pointer to it, so it has to live until the
    // last drop.
    std::unique_ptr<QMimeData> mimeData(libraryMime(libraryId(), {libraryRow(m_uids.at(0))}));
    QDragEnterEvent enter(cellPoint(showTable(), 0, false), Qt::CopyAction, mimeData.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(showTable()->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    const auto moveTo = [&](const QPoint& pos) {
        QDragMoveEvent move(pos, Qt::CopyAction, mimeData.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(showTable()->viewport(), &move);
        return move.isAccepted();
    };
    QVERIFY(moveTo(cellPoint(showTable(), 1, true)));
    // The indicator is a row and a side: the lower half of row 1 gives 1 and below. In the free
    // space it stays under the last row, 2.
    QCOMPARE(delegate->dropIndicatorRow, 1);
    QCOMPARE(delegate->dropIndicatorBelow, true);
    QVERIFY(moveTo(cellPoint(showTable(), 0, false)));
    QCOMPARE(delegate->dropIndicatorRow, 0);
    QCOMPARE(delegate->dropIndicatorBelow, false);
    QVERIFY(moveTo(cellPoint(showTable(), 2, true) + QPoint(0, 40)));
    QCOMPARE(delegate->dropIndicatorRow, 2);
    QCOMPARE(delegate->dropIndicatorBelow, true);

    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(showTable()->viewport(), &leave);
    // -1 stands for no indicator. Leaving the table clears it, and so must a drop, for which no
    // leave event comes.
    QCOMPARE(delegate->dropIndicatorRow, -1);
    QVERIFY(drop(showTable()->viewport(), cellPoint(showTable(), 1, false), mimeData.get()));
    QCOMPARE(delegate->dropIndicatorRow, -1);
}

void PlayerWindowDragDropTest::tracksDropOnDeckAndPad()
{
    // The path the library gives for its own file, built from the file's hash. Deck and pad have
    // to load that and not the tone in m_files.
    const QString stored = LibraryManager::instance()->getTrackFilePath(
        LibraryManager::instance()->getTrack(m_uids.at(3)).fileHash, QStringLiteral("wav"));
    bool taken = false;
    drag(libraryTable(), 3, [&](QDrag* qdrag) { taken = drop(m_deckB, m_deckB->rect().center(), qdrag->mimeData()); });
    QVERIFY(taken);
    QVERIFY(m_deckB->isLoaded());
    QCOMPARE(m_deckB->getFilePath(), stored);
    QVERIFY(!m_deckA->isLoaded());

    // Bank index 2, pad index 1; the title's "%2" stays as it is.
    SoundboardButton* target = pad(2, 1);
    QVERIFY(target);
    drag(libraryTable(), 3, [&](QDrag* qdrag) { taken = drop(target, target->rect().center(), qdrag->mimeData()); });
    QVERIFY(taken);
    // The message counts from 1, so bank 2 and pad 1 become Bank 3 and Pad 2.
    QCOMPARE(status(), QStringLiteral("Loaded \"Up 50%2 now\" into Sound Board (Bank 3, Pad 2)."));
    QCOMPARE(target->getFilePath(), stored);
    QCOMPARE(m_window->findChild<SoundboardWidget*>()->getPadUids().at(2 * SoundboardWidget::kPadsPerBank + 1),
             m_uids.at(3));
}

void PlayerWindowDragDropTest::deckDropsDuringAShow()
{
    makeShow(3);
    m_window->startShowPlayback();
    if (m_window->getShowPlayStopButton()->text() != QStringLiteral("Stop Show")) {
        QSKIP("this build plays no show");
    }
    const QString onAir = m_deckA->getFilePath();
    QVERIFY(m_deckA->isPlaying());
    // What counts is that the deck on air keeps its file, so the result of the drop is not looked
    // at. The free deck takes a track below, but must not start it.
    drag(libraryTable(), 7, [&](QDrag* qdrag) { drop(m_deckA, m_deckA->rect().center(), qdrag->mimeData()); });
    QCOMPARE(m_deckA->getFilePath(), onAir);

    const QString seven = LibraryManager::instance()->getTrackFilePath(
        LibraryManager::instance()->getTrack(m_uids.at(7)).fileHash, QStringLiteral("wav"));
    bool taken = false;
    drag(libraryTable(), 7, [&](QDrag* qdrag) { taken = drop(m_deckB, m_deckB->rect().center(), qdrag->mimeData()); });
    QVERIFY(taken);
    QCOMPARE(m_deckB->getFilePath(), seven);
    QVERIFY(!m_deckB->isPlaying());
    QVERIFY(m_deckA->isPlaying());
}

void PlayerWindowDragDropTest::foreignDropsAreRefused_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("payload");

    // 3 targets times 6 payloads give 18 rows, so each refusal is checked on the show table, on a
    // deck and on a pad.
    for (const char* target : {"show", "deck", "pad"}) {
        for (const char* payload : {"no source", "other library", "cut short", "malformed", "stale hash",
                                    "row from elsewhere"}) {
            QTest::addRow("%s, %s", target, payload) << QString::fromLatin1(target) << QString::fromLatin1(payload);
        }
    }
}

void PlayerWindowDragDropTest::foreignDropsAreRefused()
{
    QFETCH(QString, target);
    QFETCH(QString, payload);
    makeShow(2);
    const QStringList before = showTitles();

    const PlayerMime::LibraryRow dawn = libraryRow(m_uids.at(0));
    std::unique_ptr<QMimeData> mimeData;
    if (payload == QStringLiteral("no source")) {
        // The rows are valid here, so the lack of a source has to be the reason for the refusal;
        // the next init() sets the window as source again.
        PlayerMime::setDropSourceForTests(nullptr);
        mimeData.reset(libraryMime(libraryId(), {dawn}));
    } else if (payload == QStringLiteral("other library")) {
        mimeData.reset(libraryMime(QStringLiteral("11111111-2222-3333-4444-555555555555"), {dawn}));
    } else if (payload == QStringLiteral("cut short")) {
        mimeData.reset(libraryMime(libraryId(), {dawn}));
        mimeData->setData(kLibraryRow, mimeData->data(kLibraryRow).chopped(10));
    } else if (payload == QStringLiteral("malformed")) {
        mimeData.reset(new QMimeData);
        mimeData->setData(kLibraryRow, QByteArray("0"));
    } else if (payload == QStringLiteral("stale hash")) {
        mimeData.reset(libraryMime(libraryId(), {{dawn.uid, libraryRow(m_uids.at(1)).sourceHash}}));
    } else {
        // A show row, with no drag of this window's show table under way.
        mimeData.reset(new QMimeData);
        mimeData->setData(kShowRow, QByteArray("0"));
    }

    QWidget* widget = target == QStringLiteral("show") ? showTable()->viewport()
                      : target == QStringLiteral("deck") ? static_cast<QWidget*>(m_deckA)
                                                         : static_cast<QWidget*>(pad(0, 0));
    const QPoint pos = target == QStringLiteral("show") ? cellPoint(showTable(), 0, false) : widget->rect().center();
    QVERIFY(!drop(widget, pos, mimeData.get()));
    QCOMPARE(showTitles(), before);
    QVERIFY(!m_deckA->isLoaded());
    QCOMPARE(m_window->findChild<SoundboardWidget*>()->getPadUids().at(0), 0);
}

void PlayerWindowDragDropTest::filesFromTheDesktop()
{
    const QString folder = file(QStringLiteral("drop"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/.hidden")));
    // Of the six files three count: b.wav, A.flac and, from the subfolder, c.MP3 with its ending
    // in capitals. The hidden folder, the hidden file and the text file are left out.
    QVERIFY(LibraryTest::makeTone(folder + QStringLiteral("/b.wav"), 1500));
    QVERIFY(LibraryTest::makeTone(folder + QStringLiteral("/A.flac"), 1600));
    QVERIFY(LibraryTest::makeTone(folder + QStringLiteral("/sub/c.MP3"), 1700));
    QVERIFY(LibraryTest::makeTone(folder + QStringLiteral("/.hidden/d.wav"), 1800));
    QVERIFY(LibraryTest::makeTone(folder + QStringLiteral("/.e.wav"), 1900));
    QVERIFY(RavixTest::writeFile(folder + QStringLiteral("/notes.txt"), "not audio\n"));
    const QString empty = file(QStringLiteral("empty"));
    QVERIFY(QDir().mkpath(empty));
    QVERIFY(RavixTest::writeFile(empty + QStringLiteral("/notes.txt"), "not audio\n"));

    QMimeData folderDrop;
    folderDrop.setUrls({QUrl::fromLocalFile(folder)});
    // Neither the decks nor the show table take files.
    QVERIFY(!drop(m_deckA, m_deckA->rect().center(), &folderDrop));
    QVERIFY(!drop(showTable()->viewport(), QPoint(5, 5), &folderDrop));

    // A folder without audio on the window: nothing at all.
    QMimeData emptyDrop;
    emptyDrop.setUrls({QUrl::fromLocalFile(empty)});
    // Cleared first, so that a message from before cannot be taken for one of this drop.
    m_window->statusBar()->clearMessage();
    QVERIFY(!drop(m_window.get(), QPoint(5, 5), &emptyDrop));
    QCOMPARE(status(), QString());

    QVERIFY(drop(libraryTable()->viewport(), QPoint(5, 5), &folderDrop));
    // The import may go on after the drop has returned, so both counts are waited for: first the
    // library's, then the table's, which has to follow it.
    QTRY_COMPARE_WITH_TIMEOUT(LibraryManager::instance()->getTrackCount(), kTrackCount + 3, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(libraryTable()->rowCount(), kTrackCount + 3, 60000);
    QStringList imported;
    for (const LibraryTrack& track : LibraryManager::instance()->getAllTracks()) {
        if (track.uid > m_uids.last()) {
            imported << track.fileName;
        }
    }
    QCOMPARE(imported, (QStringList{QStringLiteral("A.flac"), QStringLiteral("b.wav"), QStringLiteral("c.MP3")}));
}

// A dropped folder left out its Latin-1 "Caf\xe9.wav" without a word, which the import's
// folder command names.
void PlayerWindowDragDropTest::droppedFolderNamesWhatItLeavesOut()
{
    const QString folder = file(QStringLiteral("unnamed"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(LibraryTest::makeTone(folder + QStringLiteral("/kept.wav"), 2100));
    QVERIFY(LibraryTest::makeTone(folder + QStringLiteral("/other.wav"), 2200));
    const QByteArray latin1 = QFile::encodeName(folder) + "/Caf\xe9.wav";
    // A lone byte e9 is not valid UTF-8, and a QString cannot carry such a name, so the file is
    // made under a plain name and renamed by its bytes.
    QVERIFY(::rename(QFile::encodeName(folder + QStringLiteral("/other.wav")).constData(), latin1.constData()) == 0);

    QMimeData folderDrop;
    folderDrop.setUrls({QUrl::fromLocalFile(folder)});
    QVERIFY(drop(libraryTable()->viewport(), QPoint(5, 5), &folderDrop));
    // The warning has to come up while the drop is handled, as nothing is waited for here.
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("Import Folder"));
    QCOMPARE(m_answerer->dialogs().at(0).icon, QMessageBox::Warning);
    // fromUtf8() turns the bad byte into the replacement character, and the dialog has to show the
    // name that way.
    QVERIFY2(m_answerer->dialogs().at(0).text.endsWith(QString::fromUtf8("\n\nCaf\xe9.wav")),
             qPrintable(m_answerer->dialogs().at(0).text));
    QTRY_COMPARE_WITH_TIMEOUT(LibraryManager::instance()->getTrackCount(), kTrackCount + 1, 60000);
}

RAVIX_TEST_MAIN(PlayerWindowDragDropTest)
#include "PlayerWindowDragDropTest.moc"
