/*
 * Checks the show list panel by building a real ShowListWidget, driving its setters and reading
 * back widget properties or painted pixels. Each test that needs a panel creates its own, so a
 * widget's state does not carry over to the next test; fonts and resources are shared by the whole
 * run. Most checks compare sizes, texts, tooltips and style sheets exactly, so a wording or colour
 * change in the panel has to be repeated here. The drop line is checked by grabbing the table's
 * image and searching it at every row boundary through the two colour helpers.
 */
#include <QApplication>
#include <QComboBox>
#include <QScopeGuard>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include "RavixTest.h"
#include "core/ui/Startup.h"
#include "player/ShowListItemDelegate.h"
#include "player/ShowListWidget.h"

namespace {

// The drop line's colour, also where the row separator's faint white lies over it.
bool isDropLine(const QColor& color)
{
    // The reference is 80, 160, 255 with a tolerance of 12 per channel, so red 68 to 92, green 148
    // to 172 and blue from 243 up all match. All three channels must fit.
    return qAbs(color.red() - 80) <= 12 && qAbs(color.green() - 160) <= 12 && qAbs(color.blue() - 255) <= 12;
}

// A 2 px line drawn on the boundary between two rows covers a pixel row on either side of it.
bool hasDropLineAt(const QImage& image, int x, int boundaryY)
{
    // Boundary 0 has no pixel row above it, and a boundary equal to the image height has none
    // below, so each side is read only where it exists.
    return (boundaryY > 0 && isDropLine(image.pixelColor(x, boundaryY - 1))) ||
           (boundaryY < image.height() && isDropLine(image.pixelColor(x, boundaryY)));
}

} // namespace

// The show list panel's own form, table set-up, button states and drop line. What it shares
// with the library panel (the frame, the table's behaviour, the buttons' texts, the painting
// and the keys) is checked for both in TrackPanelsTest.
class ShowListWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void barHasItsControls();
    void tableIsSetUpForTheShow();
    void playButtonTellsTheShowStateAtOneWidth();
    void playButtonHighlightIsGreen();
    // Qt Test pairs a slot ending in _data with the test of the same name and runs that test once
    // for each row added. The names must stay in step.
    void pauseAfterTrackButtonShowsItsState_data();
    void pauseAfterTrackButtonShowsItsState();
    void dropLineMarksWhereTheRowLands_data();
    void dropLineMarksWhereTheRowLands();
};

void ShowListWidgetTest::initTestCase()
{
    // Resources linked in from a static library may not register themselves, so this is done
    // explicitly, and before the fonts are loaded.
    Q_INIT_RESOURCE(ravix);
    Startup::loadFonts();
}

void ShowListWidgetTest::barHasItsControls()
{
    ShowListWidget panel;
    for (QPushButton* button : {panel.getNextButton(), panel.getPauseAfterTrackButton()}) {
        // Equal minimum and maximum sizes mean the layout can neither stretch nor shrink these
        // buttons.
        QCOMPARE(button->minimumSize(), QSize(36, 28));
        QCOMPARE(button->maximumSize(), QSize(36, 28));
    }
    QCOMPARE(panel.getPauseAfterTrackButton()->iconSize(), QSize(24, 24));
    QVERIFY(panel.getCrossfadeButton()->isCheckable());
    // The colour sits behind the :checked selector, so Qt switches it with the button's state and
    // the sheet itself stays constant.
    QCOMPARE(panel.getCrossfadeButton()->styleSheet(),
             QStringLiteral("QPushButton:checked { background-color: #1B8C3A; color: #ffffff; }"));
    QCOMPARE(panel.getPlayStopButton()->styleSheet(), QString());
    QCOMPARE(panel.getPauseAfterTrackButton()->styleSheet(), QString());

    QComboBox* order = panel.getOrderComboBox();
    QCOMPARE(order->count(), 2);
    QCOMPARE(order->itemText(0), QStringLiteral("Sequential"));
    QCOMPARE(order->itemText(1), QStringLiteral("Shuffle"));
    QCOMPARE(order->toolTip(), QStringLiteral("Playback order for show list"));
    // The box must fit the longer entry plus 40 px for whatever surrounds the text, measured in
    // its own font.
    QVERIFY(order->minimumWidth() >=
            std::max(order->fontMetrics().horizontalAdvance(QStringLiteral("Sequential")),
                     order->fontMetrics().horizontalAdvance(QStringLiteral("Shuffle"))) +
                40);
    QVERIFY(panel.getMenuButton()->minimumWidth() >=
            panel.getMenuButton()->fontMetrics().horizontalAdvance(QStringLiteral("Show List")) + 40);
    QVERIFY(panel.getCrossfadeButton()->minimumWidth() >=
            panel.getCrossfadeButton()->fontMetrics().horizontalAdvance(QStringLiteral("Auto Crossfade")) + 28);
}

void ShowListWidgetTest::tableIsSetUpForTheShow()
{
    ShowListWidget panel;
    QTableWidget* table = panel.getShowTable();
    QStringList headers;
    for (int column = 0; column < table->columnCount(); ++column) {
        headers.append(table->horizontalHeaderItem(column)->text());
    }
    QCOMPARE(headers, (QStringList{"#", "Deck", "Cover", "Title", "Artist", "Album", "Duration", "Tags", "Comment"}));
    // These add up to 800 px for the nine columns.
    const QList<int> widths = {50, 40, 40, 120, 120, 120, 70, 120, 120};
    for (int column = 0; column < widths.size(); ++column) {
        QCOMPARE(table->columnWidth(column), widths.at(column));
    }
    QHeaderView* header = table->horizontalHeader();
    QVERIFY(!header->stretchLastSection());
    QVERIFY(header->sectionsMovable());
    QVERIFY(!header->highlightSections());
    for (int column = 0; column < table->columnCount(); ++column) {
        QCOMPARE(header->sectionResizeMode(column), QHeaderView::Interactive);
    }
    QCOMPARE(table->defaultDropAction(), Qt::MoveAction);
    QVERIFY2(!table->showDropIndicator(), "the delegate draws the drop line instead");

    const ShowListItemDelegate* delegate = panel.getItemDelegate();
    QCOMPARE(table->itemDelegate(), delegate);
    // Rows count from 0, so -1 stands for no row: a new panel marks no deck and no drop position.
    QCOMPARE(delegate->deckARow, -1);
    QCOMPARE(delegate->deckBRow, -1);
    QCOMPARE(delegate->dropIndicatorRow, -1);
    QCOMPARE(delegate->dropIndicatorBelow, false);
}

void ShowListWidgetTest::playButtonTellsTheShowStateAtOneWidth()
{
    // A scaled interface, where the texts and not the form's 100 px decide the width.
    const QFont applicationFont = QApplication::font();
    // A failing QVERIFY or QCOMPARE returns from the test at once; the guard still puts the
    // application-wide font back for the tests that follow.
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(applicationFont); });
    QFont large = applicationFont;
    large.setPixelSize(40);
    // Set before the panel is built, so that widths worked out during construction already use the
    // large font.
    QApplication::setFont(large);
    ShowListWidget panel;
    panel.resize(1600, 300);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QPushButton* button = panel.getPlayStopButton();
    const QFontMetrics metrics(button->font());
    const int widerText = std::max(metrics.horizontalAdvance(QStringLiteral("Play Show")),
                                   metrics.horizontalAdvance(QStringLiteral("Stop Show")));
    QVERIFY2(button->minimumWidth() >= widerText + 28, qPrintable(QString::number(button->minimumWidth())));

    panel.setShowPlaying(true);
    QCOMPARE(button->text(), QStringLiteral("Stop Show"));
    QCOMPARE(button->toolTip(), QStringLiteral("Stop show list playback"));
    // A changed text only schedules a new layout. Activating it here applies it at once, so the
    // width read next belongs to the new text.
    panel.layout()->activate();
    const int playingWidth = button->width();

    panel.setShowPlaying(false);
    QCOMPARE(button->text(), QStringLiteral("Play Show"));
    QCOMPARE(button->toolTip(), QStringLiteral("Play show list playback"));
    panel.layout()->activate();
    // Equal widths show that switching the text does not move the controls beside the button.
    QCOMPARE(button->width(), playingWidth);
}

void ShowListWidgetTest::playButtonHighlightIsGreen()
{
    ShowListWidget panel;
    panel.setPlayButtonHighlighted(true);
    QCOMPARE(panel.getPlayStopButton()->styleSheet(),
             QStringLiteral("QPushButton { background-color: #1B8C3A; color: #ffffff; }"));
    panel.setPlayButtonHighlighted(false);
    QCOMPARE(panel.getPlayStopButton()->styleSheet(), QString());
}

void ShowListWidgetTest::pauseAfterTrackButtonShowsItsState_data()
{
    QTest::addColumn<bool>("pauseArmed");
    QTest::addColumn<bool>("pausedAfterTrack");
    QTest::addColumn<QString>("styleSheet");
    QTest::addColumn<QString>("toolTip");
    const QString green = QStringLiteral("QPushButton { background-color: #1B8C3A; }");
    const QString amber = QStringLiteral("QPushButton { background-color: #C8881B; }");
    const QString resume = QStringLiteral("Continue show playback");
    QTest::newRow("armed") << true << false << amber << resume;
    QTest::newRow("paused after the track") << false << true << green << resume;
    // When both flags are set, paused wins over armed: green, not amber.
    QTest::newRow("paused, still armed") << true << true << green << resume;
    QTest::newRow("neither") << false << false << QString() << QStringLiteral("Pause show after current track");
}

void ShowListWidgetTest::pauseAfterTrackButtonShowsItsState()
{
    QFETCH(bool, pauseArmed);
    QFETCH(bool, pausedAfterTrack);
    QFETCH(QString, styleSheet);
    QFETCH(QString, toolTip);
    ShowListWidget panel;
    // From another state, so every call has something to undo.
    panel.setPauseAfterTrackState(!pauseArmed, !pausedAfterTrack);
    // For the row "armed" the button first gets false and true, which is green, and must then turn
    // amber. For "neither" it starts from both set and must lose its style sheet.
    panel.setPauseAfterTrackState(pauseArmed, pausedAfterTrack);
    QCOMPARE(panel.getPauseAfterTrackButton()->styleSheet(), styleSheet);
    QCOMPARE(panel.getPauseAfterTrackButton()->toolTip(), toolTip);
}

void ShowListWidgetTest::dropLineMarksWhereTheRowLands_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("below");
    QTest::newRow("above row 4") << 4 << false;
    QTest::newRow("below row 4") << 4 << true;
    QTest::newRow("no drag") << -1 << false;
}

void ShowListWidgetTest::dropLineMarksWhereTheRowLands()
{
    QFETCH(int, row);
    QFETCH(bool, below);
    ShowListWidget panel;
    QTableWidget* table = panel.getShowTable();
    table->setRowCount(7);
    for (int r = 0; r < table->rowCount(); ++r) {
        table->setItem(r, 3, new QTableWidgetItem(QStringLiteral("Track %1").arg(r + 1)));
    }
    // Set before the panel is shown, so the first painting already includes the line.
    panel.getItemDelegate()->dropIndicatorRow = row;
    panel.getItemDelegate()->dropIndicatorBelow = below;
    panel.resize(1100, 400);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // Grabbing the viewport leaves the headers out, so the image has the same origin as the
    // rectangles from visualRect.
    const QImage image = table->viewport()->grab().toImage();

    // Boundary b lies above row b; the last one below the last row.
    QStringList marked;
    for (int column = 0; column < table->columnCount(); ++column) {
        // Seven rows have eight boundaries, 0 to 7, hence the <= here.
        for (int boundary = 0; boundary <= table->rowCount(); ++boundary) {
            // Boundary 7 has no row of its own, so it is taken from the bottom of row 6. QRect's
            // bottom() is the last pixel inside, which is why 1 is added.
            const int r = qMin(boundary, table->rowCount() - 1);
            const QRect cell = table->visualRect(table->model()->index(r, column));
            const int y = boundary < table->rowCount() ? cell.top() : cell.bottom() + 1;
            if (hasDropLineAt(image, cell.left() + cell.width() / 3, y)) {
                marked.append(QStringLiteral("column %1 boundary %2").arg(column).arg(boundary));
            }
        }
    }
    // Built in the same column order as the search, since the list comparison depends on order.
    // Above row 4 gives boundary 4, below it gives 5, and row -1 leaves the list empty.
    QStringList expected;
    if (row >= 0) {
        for (int column = 0; column < table->columnCount(); ++column) {
            expected.append(QStringLiteral("column %1 boundary %2").arg(column).arg(below ? row + 1 : row));
        }
    }
    // Comparing whole lists catches a gap in any column as well as a stray line at another
    // boundary.
    QCOMPARE(marked, expected);
}

RAVIX_TEST_MAIN(ShowListWidgetTest)
#include "ShowListWidgetTest.moc"
