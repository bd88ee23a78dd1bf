// The connections the constructor makes once between the windows, the sources, the services
// and the timers; each signal is connected here or by the area that owns it, never twice.

#include "MainWindow.h"

#include "remote/MIDICommandHandler.h"
#include "remote/PortMIDIWrapper.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/EncoderWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui_MainWindow.h"

void MainWindow::connectWindowsAndSources()
{
    // Queued: the handler clicks buttons and moves sliders, which must not happen inside the
    // poll that read the message.
    connect(m_portMidiWrapper, &PortMIDIWrapper::newMIDIMessageSignal, m_midiCommandHandler,
            &MIDICommandHandler::commandHandlerSlot, Qt::QueuedConnection);
    // Shown as it is: locking its Save button while live needs the list editing, not here yet.
    connect(ui->encoderManagerAction, &QAction::triggered, this, [this]() { showWindow(m_encoderWindow, true); });
}

void MainWindow::connectAudioAndControls()
{
    connect(m_settingsWindow, &SettingsWindow::audioDeviceSettingsChangedSignal, this,
            &MainWindow::setupAudioProcessingChainSlot);
    connect(m_effectsWindow, &EffectsWindow::audioDeviceSettingsChangedSignal, this,
            &MainWindow::setupAudioProcessingChainSlot);
}
