/*
 * Runs one set of checks on the audio library panel and the show list panel, many of them by
 * comparing pixels of the grabbed table with computed colours. makePanel builds a fresh panel for
 * each test row and hides the differences between the two classes behind Panel. The library with
 * its two tracks is opened once in initTestCase and stays open for all tests; the cover test takes
 * its uids from there. Tests that read pixels wait until the window is exposed and grab the
 * viewport once items, selection and deck rows are in place.
 */
#include <functional>
#include <memory>

#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

#include "LibraryTestSupport.h"
#include "RavixTest.h"
#include "core/ui/Startup.h"
#include "library/ui/AudioLibraryWidget.h"
#include "library/DeckColors.h"
#include "library/ui/LibraryItemDelegate.h"
#include "library/LibraryManager.h"
#include "player/ShowListItemDelegate.h"
#include "player/ShowListWidget.h"

namespace {

// The row tint test stores a bool under this role in the items and expects the red row, so the
// number has to match the role the panels' delegates read.
constexpr int kUnplayableRole = Qt::UserRole + 100;
constexpr int kDeckColumn = 1;
constexpr int kCoverColumn = 2;
constexpr int kTitleColumn = 3;
constexpr int kArtistColumn = 4;
constexpr int kRowCount = 6;
// Dark, as the program's own scheme: the white tints must show on it.
const QColor kBase{0x30, 0x30, 0x30};

// One of the two panels, shown with a table of kRowCount rows: a title in every row but the
// last, which has no items at all.
struct Panel {
    // Owns the panel. The raw pointers below come from the panel's getters and are not deleted
    // here, so they must not be used once this is reset.
    std::unique_ptr<QWidget> widget;
    QTableWidget* table = nullptr;
    QPushButton* removeButton = nullptr;
    QLabel* statistics = nullptr;
    // Sets the rows loaded on deck A and deck B, in that order; -1 stands for no row. It spares
    // the tests from knowing which delegate class the panel has.
    std::function<void(int, int)> setDeckRows;

    // The rectangle is in viewport coordinates, the same origin as the image from grab(), so its
    // corners serve directly as pixel positions at a device pixel ratio of 1.
    QRect cell(int row, int column) const { return table->visualRect(table->model()->index(row, column)); }
    QImage grab() const { return table->viewport()->grab().toImage(); }
};

// A template because the two panels' delegates are different types that merely share the member
// names. The returned function keeps the bare pointer and must not be called after the delegate is
// gone. It requests no repaint, so the tests call it before the window is first exposed.
template <typename Delegate> std::function<void(int, int)> deckRowsOf(Delegate* delegate)
{
    return [delegate](int deckARow, int deckBRow) {
        delegate->deckARow = deckARow;
        delegate->deckBRow = deckBRow;
    };
}

// Any kind other than "library" yields the show list. The panel comes back shown but perhaps not
// yet on screen: tests that read pixels or send keys wait for the exposed window themselves.
std::unique_ptr<Panel> makePanel(const QString& kind)
{
    auto panel = std::make_unique<Panel>();
    if (kind == QLatin1String("library")) {
        // The concrete type is kept in a local for the getters, while ownership goes to the
        // QWidget pointer at once.
        auto* library = new AudioLibraryWidget;
        panel->widget.reset(library);
        panel->table = library->getLibraryTable();
        panel->removeButton = library->getRemoveSelectedButton();
        panel->statistics = library->getLibraryStatsLabel();
        panel->setDeckRows = deckRowsOf(library->getItemDelegate());
    } else {
        auto* show = new ShowListWidget;
        panel->widget.reset(show);
        panel->table = show->getShowTable();
        panel->removeButton = show->getRemoveSelectedButton();
        panel->statistics = show->getStatsLabel();
        panel->setDeckRows = deckRowsOf(show->getItemDelegate());
    }
    // A fixed base colour makes the expected pixels computable, whatever palette the platform or
    // style brings along. The palette is a copy and takes effect when it is set back.
    QPalette palette = panel->table->palette();
    palette.setColor(QPalette::Base, kBase);
    panel->table->setPalette(palette);
    panel->table->setRowCount(kRowCount);
    // Stops one row early, so rows 0 to 4 get a title and row 5 stays without items. The table
    // takes ownership of the items.
    for (int row = 0; row + 1 < kRowCount; ++row) {
        panel->table->setItem(row, kTitleColumn, new QTableWidgetItem(QStringLiteral("Track %1").arg(row)));
    }
    // The grab shows just what fits the viewport. Six rows of 36 pixels take 216 of these 420,
    // which leaves room for the header and the controls around the table.
    panel->widget->resize(1100, 420);
    panel->widget->show();
    return panel;
}

// The colour a painter leaves when it fills over the base with a colour of that alpha.
QColor blended(const QColor& under, const QColor& over)
{
    // Integer arithmetic that treats the colour below as opaque. White with alpha 40 over 0x30
    // gives 48 + 207 * 40 / 255 = 80; with alpha 15 it gives 48 + 12 = 60.
    const auto channel = [&](int below, int above) { return below + (above - below) * over.alpha() / 255; };
    return QColor(channel(under.red(), over.red()), channel(under.green(), over.green()),
                  channel(under.blue(), over.blue()));
}

bool isNear(const QColor& actual, const QColor& expected, int tolerance = 2)
{
    // Each channel may be off by the tolerance on its own, which absorbs a painter that rounds
    // differently from blended(). Alpha is not compared.
    return qAbs(actual.red() - expected.red()) <= tolerance && qAbs(actual.green() - expected.green()) <= tolerance &&
           qAbs(actual.blue() - expected.blue()) <= tolerance;
}

QString describe(const QColor& actual, const QColor& expected)
{
    return QStringLiteral("%1 instead of %2").arg(actual.name(), expected.name());
}

// The first and last x inside the rectangle at which the colour occurs exactly, in any row;
// (-1, -1) when it does not.
QPair<int, int> columnsOf(const QImage& image, const QRect& rect, const QColor& color)
{
    QPair<int, int> span{-1, -1};
    for (int x = rect.left(); x <= rect.right(); ++x) {
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            if (image.pixelColor(x, y) == color) {
                // x grows, so the first hit stays and the last one is overwritten until the end.
                // One matching pixel settles a column, hence the break. Columns between the two
                // ends need not match.
                span.first = span.first < 0 ? x : span.first;
                span.second = x;
                break;
            }
        }
    }
    return span;
}

// Imports a file of these bytes into the open library.
int importBytes(const LibraryTest::LibraryFolder& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = folder.root() + QStringLiteral("/sources/") + name;
    // A failed write gives 0, which initTestCase rejects because it asks for uids above 0.
    return LibraryTest::writeBytes(path, bytes) ? folder.library()->addTrack(path).uid : 0;
}

} // namespace

// What the library panel and the show list panel share: how their cells are painted (tints,
// row separators, covers, deck badges), their tool tips and their remove keys. Every case
// runs on both panels, on a real library with one covered track.
class TrackPanelsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void panelsShareTheirFrameAndTableBehaviour_data();
    void panelsShareTheirFrameAndTableBehaviour();
    void buttonsHaveTheirTextsAndToolTips_data();
    void buttonsHaveTheirTextsAndToolTips();
    void rowsAreTintedByTheirState_data();
    void rowsAreTintedByTheirState();
    void emptyCellsHaveTheRowSeparator_data();
    void emptyCellsHaveTheRowSeparator();
    void coverColumnShowsTheCoverOrThePlaceholder_data();
    void coverColumnShowsTheCoverOrThePlaceholder();
    void deckBadgesMarkTheLoadedRows_data();
    void deckBadgesMarkTheLoadedRows();
    void toolTipsShowPlainCellTexts_data();
    void toolTipsShowPlainCellTexts();
    void removeKeysClickTheRemoveButton_data();
    void removeKeysClickTheRemoveButton();

private:
    // Adds one data row per panel under the given name. The callback fills the columns that follow
    // the panel name.
    void addPanelRows(const char* name, const std::function<void(QTestData&)>& columns);

    // Opened once for the whole run, before the first panel is built. The tests change items in
    // their own tables, not this library.
    std::unique_ptr<LibraryTest::LibraryFolder> m_library;
    int m_coveredUid = 0;
    // A track whose row claims a cover although no file exists for it; it leads to the
    // placeholder.
    int m_missingCoverUid = 0;
};

void TrackPanelsTest::initTestCase()
{
    // Resources linked in from a static library are not registered by themselves, so this comes
    // before anything that may ask for them.
    Q_INIT_RESOURCE(ravix);
    Startup::loadFonts();
    m_library = std::make_unique<LibraryTest::LibraryFolder>();
    QVERIFY(m_library->library()->open());
    // The bytes are plain text and not audio: the import has to give a uid for a file it can't
    // decode as well.
    m_coveredUid = importBytes(*m_library, QStringLiteral("Covered.mp3"), "a track with a cover");
    m_missingCoverUid = importBytes(*m_library, QStringLiteral("Lost.mp3"), "a track whose cover went");
    QVERIFY(m_coveredUid > 0 && m_missingCoverUid > 0);
    // Twice as wide as high, so a kept aspect ratio shows as bands above and below.
    QVERIFY(m_library->library()->setTrackCover(m_coveredUid, LibraryTest::picture(64, 32, Qt::red)));
    // The row says there is a cover, but no file was ever written for it.
    QCOMPARE(m_library->sqlite(QStringLiteral("UPDATE tracks SET has_cover = 1, cover_extension = 'jpg' WHERE uid = %1")
                                   .arg(m_missingCoverUid)),
             QString());
}

void TrackPanelsTest::init()
{
    // The tool tip belongs to the whole application and hides with a delay. Without the wait, a
    // tip from the previous data row could still be visible and be taken for the new one. Qt Test
    // calls this before every data row.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
}

void TrackPanelsTest::addPanelRows(const char* name, const std::function<void(QTestData&)>& columns)
{
    for (const char* panel : {"library", "show list"}) {
        // The panel name goes in first, so "panel" must be the first column a _data slot adds, and
        // the callback must append the others in their declared order. A case named "plain"
        // becomes "library, plain" and "show list, plain".
        columns(QTest::addRow("%s, %s", panel, name) << QString::fromLatin1(panel));
    }
}

void TrackPanelsTest::panelsShareTheirFrameAndTableBehaviour_data()
{
    QTest::addColumn<QString>("panel");
    // The panel name is the sole column, so the callback has nothing to append.
    addPanelRows("frame and table", [](QTestData&) {});
}

void TrackPanelsTest::panelsShareTheirFrameAndTableBehaviour()
{
    QFETCH(QString, panel);
    const auto shown = makePanel(panel);
    const QString name = panel == QLatin1String("library") ? QStringLiteral("AudioLibraryWidget")
                                                           : QStringLiteral("ShowListWidget");
    QCOMPARE(shown->widget->objectName(), name);
    // A subclass of QWidget paints the background and border from its style sheet only with this
    // attribute set.
    QVERIFY(shown->widget->testAttribute(Qt::WA_StyledBackground));
    // The text is compared exactly, double blanks included. The selector carries the object name,
    // so the frame applies to the panel and does not spread to the widgets inside it.
    QCOMPARE(shown->widget->styleSheet(),
             QStringLiteral("QWidget#%1 {  border: 1px solid #666666;  border-radius: 6px;  background-color: #222222;}")
                 .arg(name));
    // makePanel put six rows straight into the table, yet the label is expected to stay at zero:
    // rows added that way are not counted.
    QCOMPARE(shown->statistics->text(), QStringLiteral("0 tracks | Total: 00:00"));
    QCOMPARE(shown->statistics->styleSheet(), QStringLiteral("QLabel { color: #888888; }"));

    const QTableWidget* table = shown->table;
    QVERIFY(table->dragEnabled());
    QVERIFY(table->acceptDrops());
    QCOMPARE(table->dragDropMode(), QAbstractItemView::DragDrop);
    QCOMPARE(table->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
    QCOMPARE(table->horizontalScrollMode(), QAbstractItemView::ScrollPerPixel);
    QVERIFY(!table->showGrid());
    QVERIFY(!table->isSortingEnabled());
    QVERIFY(!table->alternatingRowColors());
    QVERIFY(!table->verticalHeader()->isVisible());
    QVERIFY(!table->horizontalHeader()->highlightSections());
    // Rows of 36 pixels leave two above and two below a 32 pixel cover. The next check makes sure
    // a row that was really created takes this default.
    QCOMPARE(table->verticalHeader()->defaultSectionSize(), 36);
    QCOMPARE(table->rowHeight(0), 36);
    QCOMPARE(table->iconSize(), QSize(32, 32));
}

void TrackPanelsTest::buttonsHaveTheirTextsAndToolTips_data()
{
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    // The texts differ between the panels, so these rows name their panel themselves instead of
    // going through addPanelRows. The literals become QString because the columns are declared
    // that way.
    const auto add = [](const char* panel, const char* button, const char* text, const char* toolTip) {
        QTest::addRow("%s, %s", panel, button) << QString::fromLatin1(panel) << QString::fromLatin1(button)
                                               << QString::fromLatin1(text) << QString::fromLatin1(toolTip);
    };
    add("library", "libraryMenuButton", "Audio Library", "Audio library actions");
    add("library", "selectAllButton", "Select All", "Select all visible tracks");
    add("library", "deselectAllButton", "Deselect All", "Deselect all tracks");
    add("library", "addToShowButton", "Add Selected to Show", "Add selected tracks to the show list");
    add("library", "removeSelectedButton", "", "Remove selected tracks from audio library");
    add("show list", "showListMenuButton", "Show List", "Show list actions");
    add("show list", "playStopButton", "Play Show", "Play / stop show list playback");
    add("show list", "crossfadeButton", "Auto Crossfade",
        "Crossfade between decks when advancing tracks (only active while a show is playing)");
    add("show list", "nextButton", "", "Skip to next track in show list");
    add("show list", "pauseShowAfterTrackPushButton", "", "Pause show after current track");
    add("show list", "removeSelectedButton", "", "Remove selected tracks from show list");
}

void TrackPanelsTest::buttonsHaveTheirTextsAndToolTips()
{
    QFETCH(QString, panel);
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    const auto shown = makePanel(panel);
    // The search goes by object name, so renaming a button in its panel fails here. A missing
    // button gives null, which has to be caught before the texts are read.
    const QPushButton* widget = shown->widget->findChild<QPushButton*>(button);
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->text(), text);
    QCOMPARE(widget->toolTip(), toolTip);
    // Return in the search field or the table must not set off a button.
    QVERIFY(!widget->autoDefault());
    // A button without text shows its image drawn at build time.
    QVERIFY(!text.isEmpty() || !widget->icon().isNull());
}

void TrackPanelsTest::rowsAreTintedByTheirState_data()
{
    QTest::addColumn<QString>("panel");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("unplayable");
    QTest::addColumn<QColor>("expected");
    addPanelRows("plain", [](QTestData& row) { row << false << false << kBase; });
    // The tint lifts each channel of the base from 0x30 to 0x50, far more than the tolerance of
    // isNear, so a missing tint can't pass.
    addPanelRows("selected", [](QTestData& row) { row << true << false << blended(kBase, QColor(255, 255, 255, 40)); });
    addPanelRows("unplayable", [](QTestData& row) { row << false << true << QColor(0x50, 0x1e, 0x1e); });
    // The red stays, without the white tint: a missing file must not look playable.
    addPanelRows("unplayable and selected", [](QTestData& row) { row << true << true << QColor(0x5a, 0x23, 0x23); });
}

void TrackPanelsTest::rowsAreTintedByTheirState()
{
    QFETCH(QString, panel);
    QFETCH(bool, selected);
    QFETCH(bool, unplayable);
    QFETCH(QColor, expected);
    const auto shown = makePanel(panel);
    QVERIFY(QTest::qWaitForWindowExposed(shown->widget.get()));
    const int row = 1;
    for (int column = 0; column < shown->table->columnCount(); ++column) {
        // The role is stored per item, and makePanel gave this row a title only. The other cells
        // need an item before they can carry it.
        if (shown->table->item(row, column) == nullptr) {
            shown->table->setItem(row, column, new QTableWidgetItem);
        }
        shown->table->item(row, column)->setData(kUnplayableRole, unplayable);
    }
    if (selected) {
        shown->table->selectRow(row);
    }
    const QImage image = shown->grab();

    // One column with text and one without, since both must get the same tint. The sample lies
    // four pixels in from the top right corner, clear of the separator and of a short title.
    for (int column : {kTitleColumn, kArtistColumn}) {
        const QRect cell = shown->cell(row, column);
        const QColor inside = image.pixelColor(cell.right() - 4, cell.top() + 4);
        QVERIFY2(isNear(inside, expected), qPrintable(describe(inside, expected)));
        const QColor separator = image.pixelColor(cell.center().x(), cell.bottom());
        // The separator is painted over the tinted row and not over the bare base. For a selected
        // row that means 80 + 175 * 15 / 255 = 90, against 60 for a plain one.
        const QColor expectedSeparator = blended(expected, QColor(255, 255, 255, 15));
        QVERIFY2(isNear(separator, expectedSeparator), qPrintable(describe(separator, expectedSeparator)));
    }
    // The row below was neither selected nor marked, so it shows that the tint ends at its own
    // row.
    const QRect unselected = shown->cell(row + 1, kArtistColumn);
    QVERIFY(isNear(image.pixelColor(unselected.right() - 4, unselected.top() + 4), kBase));
}

void TrackPanelsTest::emptyCellsHaveTheRowSeparator_data()
{
    QTest::addColumn<QString>("panel");
    addPanelRows("row without items", [](QTestData&) {});
}

void TrackPanelsTest::emptyCellsHaveTheRowSeparator()
{
    QFETCH(QString, panel);
    const auto shown = makePanel(panel);
    QVERIFY(QTest::qWaitForWindowExposed(shown->widget.get()));
    const QImage image = shown->grab();
    // The last row has no items, so the line can't depend on an item being there.
    const int emptyRow = kRowCount - 1;
    const QColor separator = blended(kBase, QColor(255, 255, 255, 15));
    for (int column : {0, kTitleColumn, kArtistColumn}) {
        const QRect cell = shown->cell(emptyRow, column);
        const QColor line = image.pixelColor(cell.center().x(), cell.bottom());
        QVERIFY2(isNear(line, separator), qPrintable(describe(line, separator)));
        // The pixel above must still be the bare base, which limits the separator to a height of
        // one pixel: 60 on the last line, 48 right above it.
        const QColor above = image.pixelColor(cell.center().x(), cell.bottom() - 1);
        QVERIFY2(isNear(above, kBase), qPrintable(describe(above, kBase)));
    }
}

void TrackPanelsTest::coverColumnShowsTheCoverOrThePlaceholder_data()
{
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QString>("track");
    QTest::addColumn<bool>("hasCover");
    QTest::addColumn<bool>("showsCover");
    addPanelRows("stored cover", [](QTestData& row) { row << QStringLiteral("covered") << true << true; });
    // The flag decides before the stored picture does: this track has a cover in the library, but
    // its item says it has none.
    addPanelRows("no cover flag", [](QTestData& row) { row << QStringLiteral("covered") << false << false; });
    addPanelRows("uid 0", [](QTestData& row) { row << QStringLiteral("none") << true << false; });
    addPanelRows("cover file missing", [](QTestData& row) { row << QStringLiteral("missing") << true << false; });
}

void TrackPanelsTest::coverColumnShowsTheCoverOrThePlaceholder()
{
    QFETCH(QString, panel);
    QFETCH(QString, track);
    QFETCH(bool, hasCover);
    QFETCH(bool, showsCover);
    // Any other name, such as "none", leads to uid 0, which stands for no track.
    const int uid = track == QLatin1String("covered") ? m_coveredUid
                    : track == QLatin1String("missing") ? m_missingCoverUid
                                                        : 0;
    const auto shown = makePanel(panel);
    auto* item = new QTableWidgetItem;
    // The cover cell is described by two roles, the uid first and the cover flag right after it.
    // The item itself has no text or icon.
    item->setData(Qt::UserRole, uid);
    item->setData(Qt::UserRole + 1, hasCover);
    shown->table->setItem(0, kCoverColumn, item);
    QVERIFY(QTest::qWaitForWindowExposed(shown->widget.get()));
    const QImage image = shown->grab();
    const QRect cell = shown->cell(0, kCoverColumn);
    const QPoint centre = cell.center();

    if (showsCover) {
        // 64 x 32 scaled into 32 x 32: 32 x 16 about the centre, the base above and below.
        const QColor middle = image.pixelColor(centre);
        QVERIFY2(middle.red() > 200 && middle.green() < 60 && middle.blue() < 60, qPrintable(middle.name()));
        // The picture is 32 wide and reaches 16 pixels to either side, so 14 to the left must
        // still be red. A picture scaled down further would miss this point.
        QVERIFY(image.pixelColor(centre.x() - 14, centre.y()).red() > 200);
        // At a height of 16 the picture ends 8 pixels from the centre. The points 12 above and
        // below lie outside it but within the 32 pixel square, so a stretched cover would colour
        // them red.
        QVERIFY(isNear(image.pixelColor(centre.x(), centre.y() - 12), kBase));
        QVERIFY(isNear(image.pixelColor(centre.x(), centre.y() + 12), kBase));
        return;
    }
    // Centred in the library; in the show list a pixel right of and below the centre.
    const int before = panel == QLatin1String("library") ? 16 : 15;
    // A 32 pixel square is centred with 16 pixels before the middle; with 15 it sits one pixel
    // further right and down.
    const QRect square(cell.x() + cell.width() / 2 - before, cell.y() + cell.height() / 2 - before, 32, 32);
    const QColor placeholder(0x2a, 0x2a, 0x2a);
    // These colours are compared without tolerance, as the base 0x30 is only six steps away from
    // the placeholder's 0x2a. The lower two samples sit one pixel above the square's last row.
    for (const QPoint& corner : {square.topLeft(), square.topRight(), square.bottomLeft() - QPoint(0, 1),
                                 square.bottomRight() - QPoint(0, 1)}) {
        QVERIFY2(image.pixelColor(corner) == placeholder, qPrintable(describe(image.pixelColor(corner), placeholder)));
    }
    // The pixels just left and right of the square must be base again, which together with the
    // corners fixes its width at 32.
    QVERIFY(isNear(image.pixelColor(square.left() - 1, centre.y()), kBase));
    QVERIFY(isNear(image.pixelColor(square.right() + 1, centre.y()), kBase));
    // The note comes from whichever font has it (PT Sans does not): only its colour is certain.
    bool hasNote = false;
    // Finding a single pixel of the note's colour is enough. The tolerance of 4 can't confuse it
    // with the background, since 0x50 is 38 steps from 0x2a.
    for (int y = square.top(); y <= square.bottom() && !hasNote; ++y) {
        for (int x = square.left(); x <= square.right() && !hasNote; ++x) {
            hasNote = isNear(image.pixelColor(x, y), QColor(0x50, 0x50, 0x50), 4);
        }
    }
    QVERIFY2(hasNote, "the placeholder shows the note in #505050");
}

void TrackPanelsTest::deckBadgesMarkTheLoadedRows_data()
{
    QTest::addColumn<QString>("panel");
    QTest::addColumn<int>("deckARow");
    QTest::addColumn<int>("deckBRow");
    addPanelRows("both decks", [](QTestData& row) { row << 2 << 2; });
    addPanelRows("only deck B", [](QTestData& row) { row << -1 << 2; });
    addPanelRows("only deck A", [](QTestData& row) { row << 2 << -1; });
    // Row 9 does not exist in a table of six, and -1 means no row, so no badge may appear
    // anywhere.
    addPanelRows("rows that are gone", [](QTestData& row) { row << -1 << kRowCount + 3; });
}

void TrackPanelsTest::deckBadgesMarkTheLoadedRows()
{
    QFETCH(QString, panel);
    QFETCH(int, deckARow);
    QFETCH(int, deckBRow);
    const auto shown = makePanel(panel);
    shown->setDeckRows(deckARow, deckBRow);
    QVERIFY(QTest::qWaitForWindowExposed(shown->widget.get()));
    const QImage image = shown->grab();

    for (int row = 0; row < kRowCount; ++row) {
        const QRect cell = shown->cell(row, kDeckColumn);
        // The colours are matched exactly, so blended edge pixels of a badge are not part of its
        // span. A first value of -1 means the badge is absent.
        const QPair<int, int> a = columnsOf(image, cell, DeckColors::A);
        const QPair<int, int> b = columnsOf(image, cell, DeckColors::B);
        const QString where = QStringLiteral("row %1: A at %2..%3, B at %4..%5, cell %6..%7")
                                  .arg(row)
                                  .arg(a.first)
                                  .arg(a.second)
                                  .arg(b.first)
                                  .arg(b.second)
                                  .arg(cell.left())
                                  .arg(cell.right());
        // Compares both ways: the loaded row must have the badge and all other rows must not.
        QCOMPARE(a.first >= 0, row == deckARow);
        QCOMPARE(b.first >= 0, row == deckBRow);
        if (a.first < 0 && b.first < 0) {
            continue;
        }
        // A stands left of B when both are there, so the group runs from the start of A to the end
        // of B. With a single badge both ends come from that one.
        const int groupLeft = a.first >= 0 ? a.first : b.first;
        const int groupRight = b.first >= 0 ? b.second : a.second;
        // Centred in a cell of even width: as much space on either side.
        QVERIFY2(groupLeft - cell.left() == cell.right() - groupRight, qPrintable(where));
        if (a.first >= 0 && b.first >= 0) {
            QCOMPARE(b.second - b.first, a.second - a.first);
            QVERIFY2(b.first == a.second + 3, qPrintable(where)); // two pixels between the badges
        }
        // The white letter inside each badge.
        for (const QPair<int, int>& badge : {a, b}) {
            if (badge.first < 0) {
                continue;
            }
            // The badge's columns are searched over the full cell height until one bright pixel
            // turns up. White has a lightness of 255, and 200 leaves room for letters softened by
            // antialiasing.
            bool hasLetter = false;
            for (int x = badge.first; x <= badge.second && !hasLetter; ++x) {
                for (int y = cell.top(); y <= cell.bottom() && !hasLetter; ++y) {
                    hasLetter = image.pixelColor(x, y).lightness() > 200;
                }
            }
            QVERIFY2(hasLetter, qPrintable(where));
        }
    }
}

void TrackPanelsTest::toolTipsShowPlainCellTexts_data()
{
    QTest::addColumn<QString>("panel");
    QTest::addColumn<int>("deckARow");
    QTest::addColumn<int>("deckBRow");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("ownToolTip");
    QTest::addColumn<QString>("shown");
    addPanelRows("deck cell on both decks", [](QTestData& row) {
        row << 0 << 0 << kDeckColumn << QString() << QString() << QStringLiteral("Loaded on Deck A and Deck B");
    });
    addPanelRows("deck cell on deck A", [](QTestData& row) {
        // The tip is requested in row 0 in all cases, so deck B on row 3 must not be mentioned.
        row << 0 << 3 << kDeckColumn << QString() << QString() << QStringLiteral("Loaded on Deck A");
    });
    addPanelRows("deck cell on deck B", [](QTestData& row) {
        row << -1 << 0 << kDeckColumn << QString() << QString() << QStringLiteral("Loaded on Deck B");
    });
    addPanelRows("title", [](QTestData& row) {
        row << -1 << -1 << kTitleColumn << QStringLiteral("A title too long for its column") << QString()
            << QStringLiteral("A title too long for its column");
    });
    // A title from a file's tags was rendered as markup.
    addPanelRows("title with markup", [](QTestData& row) {
        // The expected text is the title with its tags still visible. The test renders the tip as
        // HTML, so this passes only if the panel escaped the title.
        row << -1 << -1 << kTitleColumn << QStringLiteral("<b>x</b> & <img src=y>") << QString()
            << QStringLiteral("<b>x</b> & <img src=y>");
    });
    addPanelRows("tool tip of the item", [](QTestData& row) {
        // An item's own tool tip takes the place of the cell text, and its markup does not show
        // up: the words remain without the tags.
        row << -1 << -1 << kArtistColumn << QStringLiteral("Artist") << QStringLiteral("<i>Set by the player</i>")
            << QStringLiteral("Set by the player");
    });
    addPanelRows("empty cell", [](QTestData& row) {
        row << -1 << -1 << kArtistColumn << QString() << QString() << QString();
    });
}

void TrackPanelsTest::toolTipsShowPlainCellTexts()
{
    QFETCH(QString, panel);
    QFETCH(int, deckARow);
    QFETCH(int, deckBRow);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QString, ownToolTip);
    QFETCH(QString, shown);
    const auto shownPanel = makePanel(panel);
    shownPanel->setDeckRows(deckARow, deckBRow);
    // In the title column this replaces the item from makePanel, which the table then deletes. The
    // tool tip is set only when there is one, so the other cases keep an item without it.
    auto* item = new QTableWidgetItem(text);
    if (!ownToolTip.isEmpty()) {
        item->setToolTip(ownToolTip);
    }
    shownPanel->table->setItem(0, column, item);
    QVERIFY(QTest::qWaitForWindowExposed(shownPanel->widget.get()));
    QWidget* viewport = shownPanel->table->viewport();
    const QPoint position = shownPanel->cell(0, column).center();
    // A tip from before, which an empty cell must take away.
    QToolTip::showText(viewport->mapToGlobal(QPoint(1, 1)), QStringLiteral("before"), viewport);
    QTRY_VERIFY(QToolTip::isVisible());

    // Sending the help event directly avoids waiting for the mouse to hover. It carries the
    // position twice: in the viewport's own coordinates, which select the cell, and in global
    // ones.
    QHelpEvent event(QEvent::ToolTip, position, viewport->mapToGlobal(position));
    QCoreApplication::sendEvent(viewport, &event);

    // With nothing to show, it is not enough to leave the tip alone: the "before" tip must
    // disappear.
    if (shown.isEmpty()) {
        QTRY_VERIFY(!QToolTip::isVisible());
        return;
    }
    QTRY_VERIFY(QToolTip::isVisible());
    // The tip may be written as HTML, so it is rendered and compared by what the user reads, not
    // by its exact markup.
    QTextDocument rendered;
    rendered.setHtml(QToolTip::text());
    QCOMPARE(rendered.toPlainText(), shown);
}

void TrackPanelsTest::removeKeysClickTheRemoveButton_data()
{
    QTest::addColumn<QString>("panel");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("removes");
    addPanelRows("Delete", [](QTestData& row) { row << int(Qt::Key_Delete) << int(Qt::NoModifier) << true; });
    addPanelRows("Backspace", [](QTestData& row) { row << int(Qt::Key_Backspace) << int(Qt::NoModifier) << true; });
    addPanelRows("Shift+Delete", [](QTestData& row) { row << int(Qt::Key_Delete) << int(Qt::ShiftModifier) << true; });
    // Modifiers make no difference to the two remove keys, which this row and the one above it
    // check.
    addPanelRows("Ctrl+Backspace",
                 [](QTestData& row) { row << int(Qt::Key_Backspace) << int(Qt::ControlModifier) << true; });
    // The counterexample: an ordinary navigation key must not click the button and must still move
    // the current row.
    addPanelRows("Down", [](QTestData& row) { row << int(Qt::Key_Down) << int(Qt::NoModifier) << false; });
}

void TrackPanelsTest::removeKeysClickTheRemoveButton()
{
    QFETCH(QString, panel);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, removes);
    const auto shown = makePanel(panel);
    QVERIFY(QTest::qWaitForWindowExposed(shown->widget.get()));
    shown->table->setFocus();
    // A known starting row makes the last check meaningful: Down has to lead from 0 to 1, a remove
    // key has to stay at 0.
    shown->table->setCurrentCell(0, kTitleColumn);
    QSignalSpy clicks(shown->removeButton, &QPushButton::clicked);
    // A key the table leaves alone travels on to the panel.
    int keysReachingPanel = 0;
    struct KeyCounter : QObject {
        int key;
        int* count;
        KeyCounter(int counted, int* target) : key(counted), count(target) {}
        // Counts presses of the tested key and returns false, so the events go on as if the filter
        // were not there. The release that keyClick also sends is not counted.
        bool eventFilter(QObject*, QEvent* event) override
        {
            *count += event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == key ? 1 : 0;
            return false;
        }
    } counter(key, &keysReachingPanel);
    // The filter sits on the panel because Qt passes a key press that a child ignores on to its
    // parent. The panel does not own the counter, which is declared after it and so is destroyed
    // first.
    shown->widget->installEventFilter(&counter);

    QTest::keyClick(shown->table, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QCOMPARE(clicks.count(), removes ? 1 : 0);
    // Zero in all cases: the table has to accept the remove keys as well as Down, or the panel
    // would see them a second time.
    QCOMPARE(keysReachingPanel, 0);
    QCOMPARE(shown->table->currentRow(), removes ? 0 : 1);
}

// The class with Q_OBJECT is declared in this source file and not in a header, so its moc output
// has to be included below.
RAVIX_TEST_MAIN(TrackPanelsTest)
#include "TrackPanelsTest.moc"
