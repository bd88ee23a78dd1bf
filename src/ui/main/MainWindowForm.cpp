// The window's events that change what the tool bar needs, handed to the form's tool bar rule.

#include "MainWindow.h"

#include <QEvent>
#include <QResizeEvent>

#include "ui/main/WindowForm.h"

void MainWindow::updateToolBarButtonWidths()
{
    m_windowForm->updateToolBarButtonWidths();
}

void MainWindow::adjustToolBarLayout()
{
    m_windowForm->adjustToolBarLayout();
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
