// The window's side of the Link contribution: the mixer's Link strip, the settings dialog's
// Link changes and port, the server's notices as boxes, and the contributor's song titles.
// The station engine runs the Link source server.

#include "MainWindow.h"

#include <QMessageBox>
#include <QMetaObject>

#include "core/SettingsManager.h"
#include "engine/StationEngine.h"
#include "link/RavixSourceServer.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/widgets/MixerWindow.h"

void MainWindow::setupRavixLink()
{
    connect(m_engine, &StationEngine::ravixLinkNoticeSignal, this, [this](bool isWarning, const QString& text) {
        showRavixLinkBox(isWarning ? QMessageBox::Warning : QMessageBox::Information, text);
    });
    connect(m_engine, &StationEngine::ravixLinkPortChangedSignal, m_settingsWindow,
            &SettingsWindow::refreshRavixLinkPortSlot);
    connect(m_engine, &StationEngine::ravixLinkClientConnectedSignal, this, &MainWindow::onRavixLinkClientConnected);
    connect(m_engine, &StationEngine::ravixLinkClientDisconnectedSignal, this,
            &MainWindow::onRavixLinkClientDisconnected);
    connect(m_engine, &StationEngine::ravixLinkSongSignal, this, &MainWindow::onRavixLinkSongChanged);
    connect(m_settingsWindow, &SettingsWindow::ravixLinkSettingsChangedSignal, this,
            &MainWindow::onRavixLinkSettingsChanged);
    m_engine->setupRavixLink();
}

void MainWindow::onRavixLinkSettingsChanged()
{
    m_engine->applyRavixLinkSettings();
    m_mixerWindow->setRavixLinkVisible(SettingsManager::instance()->ravixLinkSettings.serverEnabled);
}

void MainWindow::showRavixLinkBox(QMessageBox::Icon icon, const QString& text)
{
    // At start-up the box takes its place in the queue of start-up problems.
    if (!m_isConstructed) {
        showWarningDeferred(tr("RAVIX Link"), text);
        return;
    }
    // Queued: a settings change should not wait inside a box.
    QMetaObject::invokeMethod(
        this,
        [this, icon, text] {
            if (icon == QMessageBox::Warning) {
                QMessageBox::warning(this, tr("RAVIX Link"), text);
            } else {
                QMessageBox::information(this, tr("RAVIX Link"), text);
            }
        },
        Qt::QueuedConnection);
}

void MainWindow::onRavixLinkClientConnected(const QString& codec, int bitrate, int sampleRate, int channels)
{
    m_mixerWindow->setRavixLinkStatus(true, codec, bitrate, sampleRate, channels);
}

void MainWindow::onRavixLinkClientDisconnected()
{
    m_mixerWindow->setRavixLinkStatus(false, QString(), 0, 0, 0);
}

void MainWindow::onRavixLinkSongChanged(const QString& song)
{
    updateSong(song);
}
