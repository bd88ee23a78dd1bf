// The player window's operations whose areas have not been built yet: each does nothing, or
// the least its callers rely on, until its area's own source file takes it over and this file
// gives it up. The window is complete without them: the library table, the session, the docks
// and the engine's calls work.

#include "player/PlayerWindow.h"

#include <QDragEnterEvent>
#include <QDropEvent>

#include "core/SettingsManager.h"

// ---- Decks and crossfader ----

PlayerWindow::DeckStates PlayerWindow::saveDeckStates() const
{
    return {m_deckA->getState(), m_deckB->getState(), m_lastLoadedLibraryRow};
}

void PlayerWindow::restoreDeckStates(const DeckStates& states)
{
    m_deckA->restoreState(states.deckA);
    m_deckB->restoreState(states.deckB);
    m_lastLoadedLibraryRow = states.lastLoadedLibraryRow;
}

void PlayerWindow::crossfaderSlider_valueChanged(int) {}

void PlayerWindow::libraryTable_cellDoubleClicked(int, int) {}

void PlayerWindow::filterLineEdit_textChanged(const QString&) {}

bool PlayerWindow::eventFilter(QObject* watched, QEvent* event)
{
    return QMainWindow::eventFilter(watched, event);
}

void PlayerWindow::dragEnterEvent(QDragEnterEvent* event)
{
    QMainWindow::dragEnterEvent(event);
}

void PlayerWindow::dropEvent(QDropEvent* event)
{
    QMainWindow::dropEvent(event);
}

// ---- Library operations ----

void PlayerWindow::importFilesAction_triggered() {}

void PlayerWindow::importFolderAction_triggered() {}

void PlayerWindow::importM3UAction_triggered() {}

void PlayerWindow::removeSelectedButton_clicked() {}

void PlayerWindow::clearLibraryAction_triggered() {}


// ---- Deck loading, show table and context menus ----

void PlayerWindow::showLibraryTrackContextMenu(int) {}

void PlayerWindow::showShowListContextMenu(int, QPoint) {}

void PlayerWindow::openTrackProperties(int) {}

void PlayerWindow::updateDeckRowMarkers() {}

// The show table has nothing to show before the show list is built.
void PlayerWindow::refreshShowListTable() {}

// ---- Show playback ----

void PlayerWindow::startShowPlayback(const QString&) {}

void PlayerWindow::stopShowPlayback() {}

void PlayerWindow::deckTrackFinished(DeckWidget*) {}

// ---- Show files ----

QString PlayerWindow::getAutosaveShowPath()
{
    return SettingsManager::instance()->getAutosaveShowPath(SettingsManager::FolderCreation::Create);
}

void PlayerWindow::loadAutosaveShow() {}

void PlayerWindow::saveAutosaveShow() {}

bool PlayerWindow::maybeSaveShow()
{
    // Nothing asks yet: the window's close saves the session without a question.
    return true;
}
