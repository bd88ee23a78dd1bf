// The main window's form as the program shows it, and the tool bar's one layout rule: its
// buttons share the width the window gives the tool bar, and the window never gets narrower
// than the tool bar needs.

#include "ui/main/WindowForm.h"

#include <algorithm>

#include <QHeaderView>
#include <QLayout>
#include <QList>
#include <QMainWindow>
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

WindowForm::WindowForm(QMainWindow& window, Ui::MainWindow& form)
    : QObject(&window)
    , m_window(window)
    , m_form(form)
{
}

void WindowForm::setUp()
{
    Util::convertFontsToPixelSize(&m_window);
    m_form.mainLUFSLabel->setAutoFillBackground(true);
    // The tool bar's style sheet pads its buttons: only a polished tool bar measures true.
    m_form.toolBar->ensurePolished();
    updateToolBarButtonWidths();
}

void WindowForm::applyLooks()
{
    // The form's placeholder pictures help in the designer only.
    m_form.streamerTable->setAttribute(Qt::WA_StyledBackground);
    m_form.mainVUMeter->setAttribute(Qt::WA_StyledBackground);
    m_form.streamerTable->setStyleSheet(
        QStringLiteral("QTableWidget#streamerTable {   background-color: transparent;}"));
    m_form.mainVUMeter->setStyleSheet(QString());
    m_form.mainVUMeter->setMeterStyle(VUMeterWidget::StereoWithScale);
    m_form.mainVUMeter->setMonoBarSide(1);

    m_form.streamerTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_form.recordingPathLabel->clear();
    // The station panels show their own listener counts.
    m_form.allListenersLabel->hide();
    m_form.allListenersCountLabel->hide();
}

void WindowForm::updateToolBarButtonWidths()
{
    QToolBar* toolBar = m_form.toolBar;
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
    const int neededWidth =
        toolBarWidth >= 1 ? std::max(0, m_window.width() - toolBarWidth) + naturalWidth : naturalWidth;
    if (neededWidth > m_window.minimumWidth()) {
        m_window.setMinimumWidth(neededWidth);
    }
}

void WindowForm::adjustToolBarLayout()
{
    QToolBar* toolBar = m_form.toolBar;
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
