/*
 * Checks a freshly built audio library panel: its search field, its buttons and its track table.
 * Fonts and resources are loaded once before the tests, because the button test measures text in
 * the widgets' own font. Each test then builds a panel of its own and reads it through its getters
 * or by object name, so no panel state passes from one test to the next.
 */
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include "RavixTest.h"
#include "core/ui/Startup.h"
#include "library/ui/AudioLibraryWidget.h"
#include "library/ui/LibraryItemDelegate.h"

// The library panel's own form and table set-up. What it shares with the show list panel (the
// frame, the table's behaviour, the buttons' texts, the painting and the keys) is checked for
// both in TrackPanelsTest.
class AudioLibraryWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void searchFieldHasAClearButton();
    void buttonsFitTheirTexts_data();
    void buttonsFitTheirTexts();
    void tableIsSetUpForTracks();
};

void AudioLibraryWidgetTest::initTestCase()
{
    // Registered by hand before the fonts are loaded: resources linked in from a static library
    // may otherwise stay unregistered.
    Q_INIT_RESOURCE(ravix);
    Startup::loadFonts();
}

void AudioLibraryWidgetTest::searchFieldHasAClearButton()
{
    AudioLibraryWidget panel;
    QCOMPARE(panel.getFilterLineEdit()->placeholderText(), QStringLiteral("Search audio library..."));
    QVERIFY(panel.getFilterLineEdit()->isClearButtonEnabled());
    QCOMPARE(panel.getRemoveSelectedButton()->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(panel.getRemoveSelectedButton()->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
}

void AudioLibraryWidgetTest::buttonsFitTheirTexts_data()
{
    // The margin is the room in pixels asked for beyond the text: with 70 px of text, the menu
    // button must be at least 110 px wide and the others 98 px.
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("margin");
    QTest::newRow("library menu") << QStringLiteral("libraryMenuButton") << 40;
    QTest::newRow("select all") << QStringLiteral("selectAllButton") << 28;
    QTest::newRow("deselect all") << QStringLiteral("deselectAllButton") << 28;
    QTest::newRow("add to show") << QStringLiteral("addToShowButton") << 28;
}

void AudioLibraryWidgetTest::buttonsFitTheirTexts()
{
    QFETCH(QString, button);
    QFETCH(int, margin);
    AudioLibraryWidget panel;
    panel.resize(300, 300);
    panel.show();
    // The button's final width is known only once the window is up and its layout has run.
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    const QPushButton* widget = panel.findChild<QPushButton*>(button);
    QVERIFY(widget != nullptr);
    const int textWidth = widget->fontMetrics().horizontalAdvance(widget->text());
    QVERIFY2(widget->minimumWidth() >= textWidth + margin, qPrintable(QString::number(widget->minimumWidth())));
    QVERIFY(widget->minimumHeight() >= 28);
    // The panel does not shrink below its layout: a narrow dock keeps every text whole.
    QVERIFY2(widget->width() >= textWidth + margin, qPrintable(QString::number(widget->width())));
}

void AudioLibraryWidgetTest::tableIsSetUpForTracks()
{
    AudioLibraryWidget panel;
    QTableWidget* table = panel.getLibraryTable();
    QStringList headers;
    for (int column = 0; column < table->columnCount(); ++column) {
        headers.append(table->horizontalHeaderItem(column)->text());
    }
    QCOMPARE(headers, (QStringList{"#", "Deck", "", "Title", "Artist", "Album", "Duration", "Path", "Tags", "Comment"}));
    // Widths are checked for columns 0 to 6 alone: column 7 is hidden, which makes its width 0,
    // and the last column stretches with the table.
    const QList<int> widths = {40, 40, 40, 200, 150, 150, 65};
    for (int column = 0; column < widths.size(); ++column) {
        QCOMPARE(table->columnWidth(column), widths.at(column));
    }
    QVERIFY(table->isColumnHidden(7));
    QVERIFY(!table->isColumnHidden(8));
    QVERIFY(table->horizontalHeader()->stretchLastSection());
    QVERIFY(!table->horizontalHeader()->highlightSections());
    QCOMPARE(table->defaultDropAction(), Qt::CopyAction);

    QCOMPARE(table->itemDelegate(), panel.getItemDelegate());
    // No row index can be -1, so a new panel starts with no row set for either deck.
    QCOMPARE(panel.getItemDelegate()->deckARow, -1);
    QCOMPARE(panel.getItemDelegate()->deckBRow, -1);
}

RAVIX_TEST_MAIN(AudioLibraryWidgetTest)
#include "AudioLibraryWidgetTest.moc"
