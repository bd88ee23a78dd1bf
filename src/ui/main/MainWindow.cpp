// The main window's end: what the window stops and deletes when it closes and goes; and the
// window's calls into its station engine's devices and graph.

#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDialog>
#include <QPointer>

#include "audio/devices/PortAudioWrapper.h"
#include "core/SettingsManager.h"
#include "engine/StationEngine.h"
#include "library/LibraryManager.h"
#include "link/RavixSourceServer.h"
#include "remote/PortMIDIWrapper.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/widgets/MixerWindow.h"
#include "ui_MainWindow.h"

MainWindow::~MainWindow()
{
    qDebug("MainWindow::~MainWindow");
    // Each step is done already after a close; a window destroyed without one still stops
    // its recording, stations and audio in this order.
    shutDownRecording();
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
    if (m_isClosing) {
        // A close that arrives while the sequence turns the event loop waits for its end.
        event->setAccepted(m_engine->isAudioShutDown());
        return;
    }
    if (!mayClose() || !startPendingRelaunch()) {
        m_isRelaunchPending = false;
        event->ignore();
        return;
    }
    runCloseSequence();
    qDebug("Main window closed");
    event->accept();
    QMainWindow::closeEvent(event);
    // The window outlives the event loop of the program (a window destroyed before, as in an
    // in-process test, takes the call along).
    QMetaObject::invokeMethod(
        this,
        [] {
            // The quit lets every window vote, and a box without an escape button refuses to
            // close: the program would stay, its audio gone, holding the instance lock and
            // answering remote commands. Such boxes are ended without an answer first.
            QList<QPointer<QDialog>> dialogs;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
                    dialogs.append(dialog);
                }
            }
            for (const QPointer<QDialog>& dialog : std::as_const(dialogs)) {
                if (dialog && !dialog->close()) {
                    dialog->done(QDialog::Rejected);
                }
            }
            QCoreApplication::quit();
        },
        Qt::QueuedConnection);
}

void MainWindow::shutDownAudio()
{
    m_engine->shutDownAudio();
}

StationEngine* MainWindow::engine() const
{
    return m_engine;
}

PortAudioWrapper* MainWindow::portAudioWrapper() const
{
    return m_engine->portAudioWrapper();
}

AudioProcessor* MainWindow::audioProcessor() const
{
    return m_engine->audioProcessor();
}

APBaseNode* MainWindow::findNode(const QString& name) const
{
    return m_engine->findNode(name);
}

QStringList MainWindow::nodeNames() const
{
    return m_engine->nodeNames();
}

QString MainWindow::audioInputLostText() const
{
    return m_engine->audioInputLostText();
}

void MainWindow::restartAudioStreams()
{
    m_engine->restartAudioStreams();
}

void MainWindow::onAudioInputLost(const QString& reason)
{
    m_engine->reportAudioInputLost(reason);
}

void MainWindow::onAudioInputRestored()
{
    m_engine->reportAudioInputRestored();
}

void MainWindow::onJackServerChanged()
{
    PortAudioWrapper* wrapper = m_engine->portAudioWrapper();
    if (!wrapper || m_engine->isAudioShutDown()) {
        return;
    }
    // The scan ends the graph first (devicesAboutToBeDeletedSignal); the rebuild then opens the
    // streams at the rate the server runs now, with a resampler where the station's differs.
    wrapper->evalAvailableDevices(false, false);
    setupAudioProcessingChainSlot(SettingsManager::instance()->audioSettings, [this](bool success) {
        if (success) {
            onAudioInputRestored();
        }
    });
}
