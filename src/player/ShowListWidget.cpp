/*
 * Sets up the show list panel and hands its widgets out through getters, so that the code which
 * fills the table and reacts to the buttons can live elsewhere. The constructor does the fixed
 * work once: setupUi creates the widgets, then the table gets its delegate, event filter and
 * column widths, and the buttons get minimum widths measured from their texts. The setters that
 * follow only translate a state given by the caller into text, tool tip and style sheet. Keys
 * pressed on the table pass through eventFilter, which turns a remove key into a click on the
 * remove button.
 */
#include "ShowListWidget.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHeaderView>
#include <QLayout>

#include "library/ui/TrackPanel.h"
#include "player/ShowListItemDelegate.h"
#include "ui_ShowListWidget.h"

namespace {

constexpr int kShowCoverIconPixels = 32;
// Leaves four pixels beyond the 32 of the cover icon; change the two together.
constexpr int kShowRowHeightPixels = 36;
constexpr int kShowDefaultColumnWidth = 120;
// Column and width of the narrow columns; the others keep the default width.
constexpr int kShowNarrowColumns[][2] = {{0, 50}, {1, 40}, {2, 40}, {6, 70}};
constexpr int kShowMenuButtonMarginPixels = 40;
constexpr int kShowButtonMarginPixels = 28;
constexpr int kOrderComboBoxMarginPixels = 40;

const char* const kPlayingStyleSheet = "QPushButton { background-color: #1B8C3A; color: #ffffff; }";
const char* const kPausedAfterTrackStyleSheet = "QPushButton { background-color: #1B8C3A; }";
const char* const kPauseArmedStyleSheet = "QPushButton { background-color: #C8881B; }";

// Measures with the widget's own font and returns the bare text width in pixels. Callers add a
// margin constant for what the control draws around its text.
int textAdvance(const QWidget* widget, const QString& text)
{
    return widget->fontMetrics().horizontalAdvance(text);
}

} // namespace

ShowListWidget::ShowListWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::ShowListWidget)
{
    ui->setupUi(this);
    TrackPanel::applyFrame(this, QStringLiteral("ShowListWidget"));
    ui->crossfadeButton->setStyleSheet(
        QStringLiteral("QPushButton:checked { background-color: #1B8C3A; color: #ffffff; }"));

    // The table does not take ownership of its delegate, so the panel is made its parent.
    m_itemDelegate = new ShowListItemDelegate(this);
    ui->showTable->setItemDelegate(m_itemDelegate);
    // The delegate draws the drop line itself, across every column of the row.
    ui->showTable->setDropIndicatorShown(false);
    ui->showTable->installEventFilter(this);

    ui->showTable->setIconSize(QSize(kShowCoverIconPixels, kShowCoverIconPixels));
    ui->showTable->verticalHeader()->setDefaultSectionSize(kShowRowHeightPixels);
    QHeaderView* header = ui->showTable->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setHighlightSections(false);
    header->setSectionsMovable(true);
    header->setDefaultSectionSize(kShowDefaultColumnWidth);
    header->setStretchLastSection(false);
    for (int column = 0; column < ui->showTable->columnCount(); ++column) {
        ui->showTable->setColumnWidth(column, kShowDefaultColumnWidth);
    }
    // Runs after the loop above, which gives every column 120 pixels; in the other order columns
    // 0, 1, 2 and 6 would end up at 120 too. The numbers are logical indexes, which stay the same
    // when the user moves columns.
    for (const auto& [column, width] : kShowNarrowColumns) {
        ui->showTable->setColumnWidth(column, width);
    }
    ui->showTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    TrackPanel::raiseMinimumWidth(ui->showListMenuButton,
                                  textAdvance(ui->showListMenuButton, ui->showListMenuButton->text()) +
                                      kShowMenuButtonMarginPixels);
    // Wide enough for either text, so the button keeps its width when the show starts or stops.
    const int playTextWidth =
        std::max({textAdvance(ui->playStopButton, ui->playStopButton->text()),
                  textAdvance(ui->playStopButton, tr("Play Show")), textAdvance(ui->playStopButton, tr("Stop Show"))});
    TrackPanel::raiseMinimumWidth(ui->playStopButton, playTextWidth + kShowButtonMarginPixels);
    TrackPanel::raiseMinimumWidth(ui->crossfadeButton, textAdvance(ui->crossfadeButton, ui->crossfadeButton->text()) +
                                                           kShowButtonMarginPixels);
    // Measures the items the combo box holds now; items added later do not widen it. Without items
    // the request is the margin alone, 40 pixels.
    int orderTextWidth = 0;
    for (int item = 0; item < ui->orderComboBox->count(); ++item) {
        orderTextWidth = std::max(orderTextWidth, textAdvance(ui->orderComboBox, ui->orderComboBox->itemText(item)));
    }
    TrackPanel::raiseMinimumWidth(ui->orderComboBox, orderTextWidth + kOrderComboBoxMarginPixels);

    // Makes the panel's own minimum size follow its layout, so the minimum widths raised above
    // also limit how far the panel can shrink.
    if (layout() != nullptr) {
        layout()->setSizeConstraint(QLayout::SetMinimumSize);
    }
}

ShowListWidget::~ShowListWidget()
{
    // Frees only the struct of pointers; the widgets themselves are children of the panel and go
    // with it.
    delete ui;
}

QTableWidget* ShowListWidget::getShowTable() const
{
    return ui->showTable;
}

QPushButton* ShowListWidget::getMenuButton() const
{
    return ui->showListMenuButton;
}

QPushButton* ShowListWidget::getPlayStopButton() const
{
    return ui->playStopButton;
}

QPushButton* ShowListWidget::getNextButton() const
{
    return ui->nextButton;
}

QPushButton* ShowListWidget::getCrossfadeButton() const
{
    return ui->crossfadeButton;
}

QPushButton* ShowListWidget::getRemoveSelectedButton() const
{
    return ui->removeSelectedButton;
}

QPushButton* ShowListWidget::getPauseAfterTrackButton() const
{
    return ui->pauseShowAfterTrackPushButton;
}

QComboBox* ShowListWidget::getOrderComboBox() const
{
    return ui->orderComboBox;
}

QLabel* ShowListWidget::getStatsLabel() const
{
    return ui->showStatsLabel;
}

ShowListItemDelegate* ShowListWidget::getItemDelegate() const
{
    return m_itemDelegate;
}

// Leaves the highlight alone, which setPlayButtonHighlighted controls. Both texts are measured in
// the constructor, so a new text belongs there as well.
void ShowListWidget::setShowPlaying(bool playing)
{
    if (playing) {
        ui->playStopButton->setText(tr("Stop Show"));
        ui->playStopButton->setToolTip(tr("Stop show list playback"));
    } else {
        ui->playStopButton->setText(tr("Play Show"));
        ui->playStopButton->setToolTip(tr("Play show list playback"));
    }
}

void ShowListWidget::setPlayButtonHighlighted(bool on)
{
    ui->playStopButton->setStyleSheet(on ? QString::fromLatin1(kPlayingStyleSheet) : QString());
}

// Each branch writes both style sheet and tool tip, so nothing of an earlier state lingers
// whatever the order of calls.
void ShowListWidget::setPauseAfterTrackState(bool pauseArmed, bool pausedAfterTrack)
{
    QPushButton* button = ui->pauseShowAfterTrackPushButton;
    if (pausedAfterTrack) {
        button->setStyleSheet(QString::fromLatin1(kPausedAfterTrackStyleSheet));
        button->setToolTip(tr("Continue show playback"));
    } else if (pauseArmed) {
        button->setStyleSheet(QString::fromLatin1(kPauseArmedStyleSheet));
        button->setToolTip(tr("Continue show playback"));
    } else {
        button->setStyleSheet(QString());
        button->setToolTip(tr("Pause show after current track"));
    }
}

bool ShowListWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (TrackPanel::isRemoveKeyPress(watched, ui->showTable, event)) {
        // Going through click() runs the same handlers as the mouse does, and does nothing while
        // the button is disabled. The key is swallowed in either case, so the table does not see
        // it.
        ui->removeSelectedButton->click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
