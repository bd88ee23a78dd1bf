// The main window's form as the program shows it, and the tool bar's one layout rule: its
// buttons share the width the window gives the tool bar, and the window never gets narrower
// than the tool bar needs.

#include "MainWindow.h"

#include <algorithm>

#include <QEvent>
#include <QHeaderView>
#include <QLayout>
#include <QList>
#include <QResizeEvent>
#include <QToolBar>
#include <QToolButton>

#include "core/Util.h"
#include "ui/widgets/VUMeterWidget.h"
#include "ui_MainWindow.h"

namespace {

// The tool bar's buttons in tool bar order; separators have no button of their own.
QList<QToolButton*> toolBarButtons(QToolBar* toolBar)
{
    QList<QToolButton*> buttons;
    const QList<QAction*> actions = toolBar->actions();
    for (QAction* action : actions) {
        if (action->isSeparator()) {
            continue;
        }
        if (auto* button = qobject_cast<QToolButton*>(toolBar->widgetForAction(action))) {
            buttons.append(button);
        }
    }
    return buttons;
}

// Every button back to its own size, then the width the tool bar's layout asks for.
int measureNaturalWidth(QToolBar* toolBar, const QList<QToolButton*>& buttons)
{
    for (QToolButton* button : buttons) {
        button->setMinimumWidth(0);
    }
    toolBar->layout()->invalidate();
    return toolBar->layout()->sizeHint().width();
}

} // namespace

void MainWindow::setUpForm()
{
    Util::convertFontsToPixelSize(this);
    ui->mainLUFSLabel->setAutoFillBackground(true);
    // The tool bar's style sheet pads its buttons: only a polished tool bar measures true.
    ui->toolBar->ensurePolished();
    updateToolBarButtonWidths();
}

void MainWindow::applyFormLooks()
{
    // The form's placeholder pictures help in the designer only.
    ui->streamerTable->setAttribute(Qt::WA_StyledBackground);
    ui->mainVUMeter->setAttribute(Qt::WA_StyledBackground);
    ui->streamerTable->setStyleSheet(QStringLiteral("QTableWidget#streamerTable {   background-color: transparent;}"));
    ui->mainVUMeter->setStyleSheet(QString());
    ui->mainVUMeter->setMeterStyle(VUMeterWidget::StereoWithScale);
    ui->mainVUMeter->setMonoBarSide(1);

    ui->streamerTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    ui->recordingPathLabel->clear();
    // The station panels show their own listener counts.
    ui->allListenersLabel->hide();
    ui->allListenersCountLabel->hide();
}

void MainWindow::updateToolBarButtonWidths()
{
    QToolBar* toolBar = ui != nullptr ? ui->toolBar : nullptr;
    if (toolBar == nullptr || toolBar->layout() == nullptr) {
        return;
    }
    const int naturalWidth = measureNaturalWidth(toolBar, toolBarButtons(toolBar));
    if (naturalWidth <= 0) {
        return;
    }
    m_toolBarNaturalWidth = naturalWidth;
    toolBar->setMinimumWidth(naturalWidth);

    // What the window needs beside the tool bar stays; the tool bar's part becomes its natural
    // width. Until a layout has placed it, the tool bar has only the size Qt gives a new child
    // (or the minimum just set), and the natural width alone is the need.
    const int toolBarWidth = toolBar->testAttribute(Qt::WA_Resized) ? toolBar->width() : 0;
    const int neededWidth = toolBarWidth >= 1 ? std::max(0, width() - toolBarWidth) + naturalWidth : naturalWidth;
    if (neededWidth > minimumWidth()) {
        setMinimumWidth(neededWidth);
    }
}

void MainWindow::adjustToolBarLayout()
{
    QToolBar* toolBar = ui != nullptr ? ui->toolBar : nullptr;
    if (toolBar == nullptr || toolBar->layout() == nullptr) {
        return;
    }
    const QList<QToolButton*> buttons = toolBarButtons(toolBar);
    if (buttons.isEmpty()) {
        return;
    }
    const int naturalWidth = measureNaturalWidth(toolBar, buttons);
    const int freeWidth = toolBar->width() - naturalWidth;
    if (freeWidth <= 0) {
        toolBar->setMinimumWidth(std::max(naturalWidth, m_toolBarNaturalWidth));
        return;
    }
    // Separators keep their width; only the buttons share, the first ones a pixel more, so
    // together they fill the tool bar exactly.
    const int buttonCount = static_cast<int>(buttons.size());
    const int share = freeWidth / buttonCount;
    const int remainder = freeWidth - share * buttonCount;
    for (int i = 0; i < buttonCount; ++i) {
        QToolButton* button = buttons.at(i);
        button->setMinimumWidth(button->sizeHint().width() + share + (i < remainder ? 1 : 0));
    }
}

void MainWindow::changeEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::LanguageChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    // Qt 6.4 hands an application font change to a widget as FontChange, and only when the
    // widget's font changes with it; the window's fonts are pixel sizes of their own.
    case QEvent::ApplicationFontChange:
        updateToolBarButtonWidths();
        adjustToolBarLayout();
        break;
    default:
        break;
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    adjustToolBarLayout();
}
