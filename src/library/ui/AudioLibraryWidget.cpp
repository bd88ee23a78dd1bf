/*
 * Builds the library panel from its Designer form and sets up in code the table's delegate, column
 * widths and row height, the panel's frame and the button sizes. The constructor does this once,
 * after setupUi has made the widgets that the accessors hand out. The panel also filters the
 * table's events, so the remove keys reach eventFilter before the table and continue as a click on
 * the remove button.
 */
#include "library/ui/AudioLibraryWidget.h"

#include <iterator>

#include <QFontMetrics>
#include <QHeaderView>
#include <QLayout>

#include "library/ui/LibraryItemDelegate.h"
#include "library/ui/TrackPanel.h"
#include "ui_AudioLibraryWidget.h"

namespace {

constexpr int kCoverIconPixels = 32;
// Leaves (36 - 32) / 2 = 2 px above and below a full-size cover.
constexpr int kRowHeightPixels = 36;
// The seven widths below cover columns 0 to 6, so this index and that list must change together
// when a column is inserted before the path.
constexpr int kPathColumn = 7;
// Widths of the columns before the path; the path is hidden and the rest keep Qt's default.
constexpr int kColumnWidths[] = {40, 40, 40, 200, 150, 150, 65};
constexpr int kMenuButtonMarginPixels = 40;
constexpr int kButtonMarginPixels = 28;
constexpr int kButtonMinimumHeightPixels = 28;

// Room for the text in the button's own font, so a scaled interface does not cut it.
void fitButtonToText(QPushButton* button, int marginPixels)
{
    // A text 60 px wide with a margin of 28 asks for 88 px; a button whose minimum is already 100
    // px keeps it.
    TrackPanel::raiseMinimumWidth(button, button->fontMetrics().horizontalAdvance(button->text()) + marginPixels);
    if (button->minimumHeight() < kButtonMinimumHeightPixels) {
        button->setMinimumHeight(kButtonMinimumHeightPixels);
    }
}

} // namespace

AudioLibraryWidget::AudioLibraryWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::AudioLibraryWidget)
{
    ui->setupUi(this);
    ui->libraryTable->installEventFilter(this);

    m_itemDelegate = new LibraryItemDelegate(this);
    // The table does not take ownership of its delegate; the panel frees it as its parent.
    ui->libraryTable->setItemDelegate(m_itemDelegate);

    for (int column = 0; column < int(std::size(kColumnWidths)); ++column) {
        ui->libraryTable->setColumnWidth(column, kColumnWidths[column]);
    }
    ui->libraryTable->setColumnHidden(kPathColumn, true);
    ui->libraryTable->setIconSize(QSize(kCoverIconPixels, kCoverIconPixels));
    ui->libraryTable->verticalHeader()->setDefaultSectionSize(kRowHeightPixels);
    ui->libraryTable->horizontalHeader()->setHighlightSections(false);

    TrackPanel::applyFrame(this, QStringLiteral("AudioLibraryWidget"));

    fitButtonToText(ui->libraryMenuButton, kMenuButtonMarginPixels);
    fitButtonToText(ui->selectAllButton, kButtonMarginPixels);
    fitButtonToText(ui->deselectAllButton, kButtonMarginPixels);
    fitButtonToText(ui->addToShowButton, kButtonMarginPixels);

    if (layout() != nullptr) {
        // Ties the panel's minimum size to its layout's, so the panel cannot be squeezed below the
        // button widths raised above.
        layout()->setSizeConstraint(QLayout::SetMinimumSize);
    }
}

AudioLibraryWidget::~AudioLibraryWidget()
{
    // Frees only the struct of pointers; the widgets are children of the panel and go with it.
    delete ui;
}

QTableWidget* AudioLibraryWidget::getLibraryTable() const
{
    return ui->libraryTable;
}

QLineEdit* AudioLibraryWidget::getFilterLineEdit() const
{
    return ui->filterLineEdit;
}

QPushButton* AudioLibraryWidget::getLibraryMenuButton() const
{
    return ui->libraryMenuButton;
}

QPushButton* AudioLibraryWidget::getSelectAllButton() const
{
    return ui->selectAllButton;
}

QPushButton* AudioLibraryWidget::getDeselectAllButton() const
{
    return ui->deselectAllButton;
}

QPushButton* AudioLibraryWidget::getAddToShowButton() const
{
    return ui->addToShowButton;
}

QPushButton* AudioLibraryWidget::getRemoveSelectedButton() const
{
    return ui->removeSelectedButton;
}

QLabel* AudioLibraryWidget::getLibraryStatsLabel() const
{
    return ui->libraryStatsLabel;
}

LibraryItemDelegate* AudioLibraryWidget::getItemDelegate() const
{
    return m_itemDelegate;
}

bool AudioLibraryWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (TrackPanel::isRemoveKeyPress(watched, ui->libraryTable, event)) {
        // A disabled button ignores click(), but the key is still consumed here.
        ui->removeSelectedButton->click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
