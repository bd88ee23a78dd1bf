// The main window's end: what the window stops and deletes when it closes and goes.

#include "MainWindow.h"

#include <QCloseEvent>
#include <QDebug>
#include <QThread>

#include "audio/devices/AudioDevice.h"
#include "audio/devices/PortAudioWrapper.h"
#include "audio/graph/AudioProcessor.h"
#include "core/SettingsManager.h"
#include "link/RavixSourceServer.h"
#include "remote/PortMIDIWrapper.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/widgets/MixerWindow.h"
#include "ui_MainWindow.h"

std::atomic<bool> MainWindow::shuttingDown{false};

MainWindow::~MainWindow()
{
    shutDownRecording();
    shutDownStations();
    shutDownAudio();
    delete m_effectsWindow;
    delete m_settingsWindow;
    delete m_playerWindow;
    delete m_mixerWindow;
    delete m_portMidiWrapper;
    delete ui;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Before the audio stops: the recording's last file ends with its codec's stream end.
    shutDownRecording();
    // A station left running would go on retrying, and its failure box open after the window.
    endStationsForClose();
    // The device callbacks return at once from now on.
    shuttingDown = true;
    saveAllVst3SlotStates();
    m_mixerWindow->saveWindowGeometry();
    // The MIDI device is closed and PortMidi ended with the window, not at process exit.
    m_settingsWindow->setPortMIDIWrapper(nullptr);
    delete m_portMidiWrapper;
    m_portMidiWrapper = nullptr;
    event->accept();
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

