// The main window's end: what the window stops and deletes when it closes and goes.

#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDialog>
#include <QPointer>
#include <QThread>

#include "audio/devices/AudioDevice.h"
#include "audio/devices/PortAudioWrapper.h"
#include "audio/graph/AudioProcessor.h"
#include "core/SettingsManager.h"
#include "library/LibraryManager.h"
#include "link/RavixSourceServer.h"
#include "remote/PortMIDIWrapper.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/widgets/MixerWindow.h"
#include "ui_MainWindow.h"

std::atomic<bool> MainWindow::shuttingDown{false};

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
        event->setAccepted(m_audioIsShutDown);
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

void MainWindow::stopAllDeviceStreams()
{
    if (!m_portAudioWrapper) {
        return;
    }
    for (AudioDevice* device : std::as_const(m_portAudioWrapper->devices)) {
        // PortAudio returns from a stop only after a running callback has returned.
        device->stopInputStream();
        device->stopOutputStream();
        device->clearInputCallbacks();
        device->clearOutputCallbacks();
    }
}

void MainWindow::shutDownAudio()
{
    if (m_audioIsShutDown) {
        return;
    }
    m_audioIsShutDown = true;
    shuttingDown = true;
    stopAllDeviceStreams();
    input1CallbackNode = nullptr;
    input2CallbackNode = nullptr;
    monitorCallbackNode = nullptr;
    if (m_ravixSourceServer) {
        m_ravixSourceServer->setSourceNode(nullptr);
    }
    emptyVst3Rack();
    if (m_audioProcessor) {
        // Destroys the nodes on the running thread, then the thread ends.
        m_audioProcessor->reset();
    }
    m_nodes.clear();
    if (m_audioProcessorThread) {
        m_audioProcessorThread->quit();
        m_audioProcessorThread->wait();
    }
    delete m_audioProcessor;
    m_audioProcessor = nullptr;
    delete m_audioProcessorThread;
    m_audioProcessorThread = nullptr;
    delete m_portAudioWrapper;
    m_portAudioWrapper = nullptr;
}

