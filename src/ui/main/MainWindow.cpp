// The main window's end: what the window stops and deletes when it goes, its close handed to
// the close sequence; and the commands and settings the window keeps callable by name.

#include "MainWindow.h"

#include <QCloseEvent>
#include <QDebug>

#include "core/SettingsManager.h"
#include "engine/StationEngine.h"
#include "library/LibraryManager.h"
#include "link/RavixSourceServer.h"
#include "remote/PortMIDIWrapper.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/CloseSequence.h"
#include "ui/main/SettingsApplier.h"
#include "ui/main/WindowCommands.h"
#include "ui/widgets/MixerWindow.h"
#include "ui_MainWindow.h"

namespace {

// The code recorded on the window when the CA file or folder cannot be loaded.
constexpr int kCaNotAccepted = 17;

} // namespace

MainWindow::~MainWindow()
{
    qDebug("MainWindow::~MainWindow");
    // Each step is done already after a close; a window destroyed without one still stops
    // its recording, stations and audio in this order.
    m_engine->shutDownRecording();
    shutDownStations();
    shutDownAudio();
    delete m_effectsWindow;
    delete m_settingsWindow;
    delete m_playerWindow;
    m_playerWindow = nullptr;
    delete m_mixerWindow;
    m_mixerWindow = nullptr;
    // After the player: its last autosave still names the open library.
    LibraryManager::instance()->close();
    delete m_portMidiWrapper;
    delete ui;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_closeSequence->handleCloseEvent(event)) {
        QMainWindow::closeEvent(event);
    }
}

void MainWindow::updateSecuritySettings()
{
    if (!m_settingsApplier->applySecuritySettings()) {
        setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": Failed to set CA file and directory"),
                     kCaNotAccepted, LogLevel::Warning);
    }
}

void MainWindow::runRecordingsCleanUp(bool interactive)
{
    m_windowCommands->runRecordingsCleanUp(interactive);
}

void MainWindow::promptUiScaleRestart()
{
    m_windowCommands->promptUiScaleRestart();
}

void MainWindow::exportLogFile()
{
    m_windowCommands->exportLogFile();
}

void MainWindow::shutDownAudio()
{
    m_engine->shutDownAudio();
}
