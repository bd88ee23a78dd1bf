/*
 * Ties the MIDI page to three parties: the form, the stored midiControlSettings, and the running
 * MIDI objects m_portMIDIWrapper and m_midiCommandHandler. Device choices close and reopen the
 * port through the wrapper; the command edits go to the record first, then to the handler if there
 * is one, and end in settingsChanged. The rows of the command combo box stand in the order of the
 * MIDICommands list, so a row number serves as the list index throughout. Learning runs from the
 * Learn button until the handler's signal or an abort, with m_midiLearning holding the state in
 * between.
 */
#include "ui/dialogs/SettingsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHideEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtDebug>

#include "core/Util.h"
#include "remote/MIDICommandHandler.h"
#include "remote/PortMIDIWrapper.h"
#include "ui_SettingsWindow.h"

namespace {

// The item data and stored device name of "no device"; never translated.
const QString kNoMIDIDevice = QStringLiteral("None");
// The search button stays disabled this long after a search, so a double click searches once.
constexpr int kMIDISearchButtonPauseMs = 1000;

} // namespace

// The devices come first, but a missing wrapper ends only that part: the commands are still listed
// and can be edited. The item data holds commandName, the key by which the handler finds a
// command, while the operator reads displayName.
void SettingsWindow::fillMIDIControlPage()
{
    populateMIDIDeviceList();
    Util::clearQuietly(ui->midiCommandComboBox);
    for (const MIDICommandTypes::MIDICommand& command : m_settingsManager->midiControlSettings.MIDICommands) {
        Util::addItemQuietly(ui->midiCommandComboBox, command.displayName, command.commandName);
    }
    Util::setCurrentIndexQuietly(ui->midiCommandComboBox, 0);
    // Called directly because the row was set with the quiet helper, not by a choice of the
    // operator. With an empty command list, index 0 is already out of range, so this logs the
    // critical error and leaves the widgets as they are.
    showMIDICommand(0);
}

void SettingsWindow::populateMIDIDeviceList()
{
    if (m_portMIDIWrapper == nullptr) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": PortMIDIWrapper is not initialized"), 1,
                     LogLevel::Critical);
        return;
    }
    // A reference to the live setting, not a copy: whatever changes deviceName during the fill
    // also changes what the loop compares with.
    const QString& storedName = m_settingsManager->midiControlSettings.deviceName;
    // The fill must not run the index slot. In Qt the first item added to an empty combo box
    // becomes current, so a plain addItem would report index 0, and the slot would close the
    // device and store "None" before the loop looks for the stored name.
    Util::clearQuietly(ui->midiDeviceComboBox);
    Util::addItemQuietly(ui->midiDeviceComboBox, tr("None"), kNoMIDIDevice);
    // Row 0 stays selected when the stored device is not in the list. The stored name is left
    // alone then, so a later search can still find the device.
    Util::setCurrentIndexQuietly(ui->midiDeviceComboBox, 0);
    for (const PortMIDIWrapper::MIDIDevice* device : std::as_const(m_portMIDIWrapper->deviceList)) {
        Util::addItemQuietly(ui->midiDeviceComboBox, device->name, device->name);
        // The last of equal names wins, as the wrapper opens by name.
        if (device->name == storedName) {
            Util::setCurrentIndexQuietly(ui->midiDeviceComboBox, ui->midiDeviceComboBox->count() - 1);
        }
    }
}

// Row 0 is "no device", a negative index means no row at all and is ignored. Any other row is
// opened first and stored only when that worked, so the record does not take the name of a device
// that failed to open.
void SettingsWindow::on_midiDeviceComboBox_currentIndexChanged(int index)
{
    if (m_portMIDIWrapper == nullptr) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": PortMIDIWrapper is not initialized"), 1,
                     LogLevel::Critical);
        return;
    }
    if (index < 0) {
        return;
    }
    QString& deviceName = m_settingsManager->midiControlSettings.deviceName;
    // The old port is closed before either branch: for row 0 that is all there is to do, and for
    // another device it comes before the new open.
    m_portMIDIWrapper->close();
    if (index == 0) {
        deviceName = kNoMIDIDevice;
        emit settingsChanged();
        return;
    }
    const QString newName = ui->midiDeviceComboBox->itemData(index).toString();
    // Copied because deviceName refers to the record. The row is looked up by item data, which is
    // the untranslated name, also for "None".
    const QString previousName = deviceName;
    const int previousRow = ui->midiDeviceComboBox->findData(previousName);
    if (m_portMIDIWrapper->openDevice(newName) == PortMIDIWrapper::NoError) {
        deviceName = newName;
        emit settingsChanged();
        return;
    }
    QMessageBox::warning(this, tr("Failed to open MIDI device"), tr("The selected MIDI device could not be opened."));
    Util::setCurrentIndexQuietly(ui->midiDeviceComboBox, previousRow);
    // Row 0 needs no port and -1 means the previous device is no longer listed. For example, a
    // failed switch from row 2 to row 3 selects row 2 again and reopens its device, which was
    // closed above.
    if (previousRow > 0) {
        m_portMIDIWrapper->openDevice(previousName);
    }
}

void SettingsWindow::on_midiSearchDevicesButton_clicked()
{
    QPushButton* button = ui->midiSearchDevicesButton;
    const QString buttonText = button->text();
    button->setEnabled(false);
    button->setText(tr("Searching..."));
    button->repaint();
    // The search blocks the GUI thread; the operator sees the button change first.
    QCoreApplication::processEvents();

    const QString storedName = m_settingsManager->midiControlSettings.deviceName;
    // Remembers whether the stored device was in the list before the search, as the list is
    // rebuilt below. Row 0 is skipped because it is the "None" entry, not a device.
    bool wasListed = false;
    for (int row = 1; row < ui->midiDeviceComboBox->count(); ++row) {
        if (ui->midiDeviceComboBox->itemText(row) == storedName) {
            wasListed = true;
        }
    }
    if (m_portMIDIWrapper != nullptr) {
        m_portMIDIWrapper->evalAvailableDevices();
    }
    populateMIDIDeviceList();
    // A device that only came in now is shown but not opened: the operator chooses it.
    if (wasListed && m_portMIDIWrapper != nullptr) {
        m_portMIDIWrapper->openDevice(storedName);
    }
    // The dialog is the timer's context, so nothing runs if it is destroyed within the pause. The
    // label captured at the click is put back, whatever the form had there.
    QTimer::singleShot(kMIDISearchButtonPauseMs, this, [this, buttonText] {
        ui->midiSearchDevicesButton->setText(buttonText);
        ui->midiSearchDevicesButton->setEnabled(true);
    });
}

// Copies one stored command into the widgets. The quiet setters matter here: a plain one would run
// the change slots, which write back to the selected command and announce a change although the
// operator only looked at it.
void SettingsWindow::showMIDICommand(int index)
{
    const QList<MIDICommandTypes::MIDICommand>& commands = m_settingsManager->midiControlSettings.MIDICommands;
    if (index < 0 || index >= commands.size()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Invalid command index."), 1, LogLevel::Critical);
        return;
    }
    const MIDICommandTypes::MIDICommand& command = commands.at(index);
    Util::setCheckedQuietly(ui->midiCommandGroupBox, command.isEnabled);
    // Channel and mode are stored as row numbers, so the order of the rows in both combo boxes is
    // part of the stored format.
    Util::setCurrentIndexQuietly(ui->midiCommandChannelComboBox, command.channel);
    Util::setCurrentIndexQuietly(ui->midiCCModeComboBox, command.mode);
    Util::setCheckStateQuietly(ui->midiSoftTakeoverCheckBox, command.softTakeover);
    Util::setTextQuietly(ui->midiCommandCCNumLineEdit, QString::number(command.messageNumber));
}

void SettingsWindow::on_midiCommandComboBox_currentIndexChanged(int index)
{
    showMIDICommand(index);
}

// The slots below use this to reach the record of the selected command. The caller passes its own
// Q_FUNC_INFO, so the log names the slot that failed and not this helper. The pointer leads into
// the list itself and must not be kept past a change of the list; null means the error is already
// logged.
MIDICommandTypes::MIDICommand* SettingsWindow::selectedMIDICommand(const QString& invalidIndexMessage,
                                                                   const char* prettyFunction)
{
    QList<MIDICommandTypes::MIDICommand>& commands = m_settingsManager->midiControlSettings.MIDICommands;
    const int index = ui->midiCommandComboBox->currentIndex();
    if (index < 0 || index >= commands.size()) {
        setLastError(methodName(prettyFunction) + QStringLiteral(": ") + invalidIndexMessage, 1, LogLevel::Critical);
        return nullptr;
    }
    return &commands[index];
}

void SettingsWindow::on_midiCommandGroupBox_clicked(bool checked)
{
    MIDICommandTypes::MIDICommand* command = selectedMIDICommand(QStringLiteral("Invalid command index."), Q_FUNC_INFO);
    if (command == nullptr) {
        return;
    }
    // Switching a command off is allowed without a device, switching it on is not. The refusal
    // takes the tick back and leaves both the record and the handler untouched.
    if (checked && m_settingsManager->midiControlSettings.deviceName == kNoMIDIDevice) {
        QMessageBox::warning(this, tr("MIDI Control"), tr("Please select a MIDI device before enabling commands."));
        Util::setCheckedQuietly(ui->midiCommandGroupBox, false);
        return;
    }
    // The record is written even without a handler, so the choice is kept; a running handler is
    // told at once, by command name.
    command->isEnabled = checked;
    if (m_midiCommandHandler != nullptr) {
        m_midiCommandHandler->setEnableState(command->commandName, checked);
    }
    emit settingsChanged();
}

void SettingsWindow::on_midiCommandChannelComboBox_currentIndexChanged(int index)
{
    MIDICommandTypes::MIDICommand* command = selectedMIDICommand(QStringLiteral("Invalid command index."), Q_FUNC_INFO);
    if (command == nullptr) {
        return;
    }
    command->channel = static_cast<quint8>(index);
    if (m_midiCommandHandler != nullptr) {
        m_midiCommandHandler->setChannel(command->commandName, command->channel);
    }
    emit settingsChanged();
}

void SettingsWindow::on_midiCCModeComboBox_currentIndexChanged(int index)
{
    MIDICommandTypes::MIDICommand* command = selectedMIDICommand(QStringLiteral("Invalid command index."), Q_FUNC_INFO);
    if (command == nullptr) {
        return;
    }
    // The row is cast straight to the enum, the reverse of what showMIDICommand does, so the rows
    // must follow the values of CommandMode.
    command->mode = static_cast<MIDICommandTypes::CommandMode>(index);
    if (m_midiCommandHandler != nullptr) {
        m_midiCommandHandler->setMode(command->commandName, command->mode);
    }
    emit settingsChanged();
}

void SettingsWindow::on_midiSoftTakeoverCheckBox_stateChanged(int state)
{
    MIDICommandTypes::MIDICommand* command = selectedMIDICommand(QStringLiteral("Invalid command index."), Q_FUNC_INFO);
    if (command == nullptr) {
        return;
    }
    command->softTakeover = isCheckedState(state);
    if (m_midiCommandHandler != nullptr) {
        m_midiCommandHandler->setSoftTakeover(command->commandName, command->softTakeover);
    }
    emit settingsChanged();
}

void SettingsWindow::on_midiCommandCCNumLineEdit_editingFinished()
{
    MIDICommandTypes::MIDICommand* command = selectedMIDICommand(QStringLiteral("Invalid command index"), Q_FUNC_INFO);
    if (command == nullptr) {
        return;
    }
    // Letters, an empty field and numbers beyond int read as 0.
    const int number = ui->midiCommandCCNumLineEdit->text().toInt(nullptr, 10);
    // A MIDI data byte has seven bits, hence 127. Entering 128 opens the box and puts the stored
    // number back, say 64, without a signal to the rest of the program.
    if (number < 0 || number > 127) {
        QMessageBox::warning(this, tr("Invalid CC/Note Number"), tr("CC/Note number must be between 0 and 127."));
        Util::setTextQuietly(ui->midiCommandCCNumLineEdit, QString::number(command->messageNumber));
        return;
    }
    command->messageNumber = static_cast<quint8>(number);
    if (m_midiCommandHandler != nullptr) {
        m_midiCommandHandler->setMessageNumber(command->commandName, command->messageNumber);
    }
    emit settingsChanged();
}

// The button is a toggle: a second click while learning aborts. The checks for a device and a
// known command come before any state changes, so a refusal leaves the label and the flag as they
// were.
void SettingsWindow::on_midiLearnButton_clicked()
{
    if (m_midiLearning) {
        stopMIDILearning();
        return;
    }
    if (m_settingsManager->midiControlSettings.deviceName == kNoMIDIDevice) {
        QMessageBox::warning(this, tr("MIDI Control"), tr("Please select a MIDI device before learning a command."));
        return;
    }
    const QString commandName = ui->midiCommandComboBox->currentData().toString();
    MIDICommandHandler::MIDICommand* command =
        m_midiCommandHandler != nullptr ? m_midiCommandHandler->findCommand(commandName) : nullptr;
    if (command == nullptr) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Command %1 not found").arg(commandName), 1,
                     LogLevel::Critical);
        return;
    }
    m_midiLearning = true;
    ui->midiLearnButton->setText(tr("Waiting for MIDI signal... (Abort)"));
    // Each reaction connected once, however often learning starts.
    disconnect(m_midiCommandHandler, &MIDICommandHandler::commandLearnedSignal, this, nullptr);
    disconnect(m_midiCommandHandler, &MIDICommandHandler::controlAlreadyUsedSignal, this, nullptr);
    disconnect(m_midiCommandHandler, &MIDICommandHandler::noteOnNotSupportedSignal, this, nullptr);
    connect(m_midiCommandHandler, &MIDICommandHandler::commandLearnedSignal, this,
            &SettingsWindow::midiCommandLearnedSlot);
    connect(m_midiCommandHandler, &MIDICommandHandler::controlAlreadyUsedSignal, this,
            &SettingsWindow::midiControlAlreadyUsedSlot);
    connect(m_midiCommandHandler, &MIDICommandHandler::noteOnNotSupportedSignal, this,
            &SettingsWindow::midiNoteOnNotSupportedSlot);
    // Started after the connections are made, so a signal sent as soon as learning begins already
    // has its receiver.
    m_midiCommandHandler->startLearning(command);
    emit settingsChanged();
}

// Ends learning without a result, from the button or when the dialog is hidden. The flag and the
// label are reset even when there is no handler.
void SettingsWindow::stopMIDILearning()
{
    if (m_midiCommandHandler != nullptr) {
        m_midiCommandHandler->stopLearning();
        disconnect(m_midiCommandHandler, &MIDICommandHandler::commandLearnedSignal, this, nullptr);
        disconnect(m_midiCommandHandler, &MIDICommandHandler::controlAlreadyUsedSignal, this, nullptr);
    }
    m_midiLearning = false;
    ui->midiLearnButton->setText(tr("Learn"));
}

// Takes over the result of a finished learning run. The command is looked up by name because the
// operator may have selected another row while waiting; an unknown name is logged and nothing is
// stored.
void SettingsWindow::midiCommandLearnedSlot(MIDICommandTypes::MIDICommand* command)
{
    m_midiLearning = false;
    ui->midiLearnButton->setText(tr("Learn"));
    const int index = m_settingsManager->findMIDICommandIndex(command->commandName);
    if (index < 0) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Command %1 not found").arg(command->commandName), 1,
                     LogLevel::Critical);
        return;
    }
    // The binding goes to the learned command only, even when another one is shown by now.
    MIDICommandTypes::MIDICommand& stored = m_settingsManager->midiControlSettings.MIDICommands[index];
    stored.channel = command->channel;
    stored.messageType = command->messageType;
    stored.messageNumber = command->messageNumber;
    // The widgets are refreshed only if they show this very command. If row 3 was learned while
    // row 5 is selected, the record of row 3 changes and the form stays with row 5.
    if (ui->midiCommandComboBox->currentIndex() == index) {
        Util::setTextQuietly(ui->midiCommandCCNumLineEdit, QString::number(stored.messageNumber));
        Util::setCurrentIndexQuietly(ui->midiCommandChannelComboBox, stored.channel);
    }
    emit settingsChanged();
}

void SettingsWindow::showMIDILearnWarning(const QString& text)
{
    if (m_midiLearnWarningOpen) {
        qDebug().noquote() << "MIDI learn warning dropped while another is open:" << text;
        return;
    }
    // Set before the timer is started, not inside it, so a second warning in the same turn of the
    // event loop is dropped too. It is cleared once the operator has closed the box.
    m_midiLearnWarningOpen = true;
    // Shown from the event loop, not inside the wrapper's poll: Qt does not fire a timer again
    // while its slot runs, so a box opened there would hold back the messages that follow and
    // let them open one box each once it closes.
    QTimer::singleShot(0, this, [this, text] {
        QMessageBox::warning(this, tr("MIDI Control"), text);
        m_midiLearnWarningOpen = false;
    });
}

// A warning only: learning is not ended here, so the operator can move another control or abort
// with the button.
void SettingsWindow::midiControlAlreadyUsedSlot(MIDICommandTypes::MIDICommand* command)
{
    showMIDILearnWarning(
        tr("The used input control is already assigned to command %1. Please try another input control.")
            .arg(command->commandName));
}

void SettingsWindow::midiNoteOnNotSupportedSlot(MIDICommandTypes::MIDICommand* command)
{
    showMIDILearnWarning(
        tr("Command %1 does not support NOTE ON messages, please use CC messages instead").arg(command->commandName));
}

void SettingsWindow::on_midiResetSettingsButton_clicked()
{
    const QMessageBox::StandardButton answer =
        QMessageBox::question(this, tr("Warning"), tr("Are you sure you want to reset all MIDI settings?"),
                              QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::No) {
        return;
    }
    m_settingsManager->setDefaultMIDICommands();
    // Otherwise the old bindings would drive the show until the next start.
    if (m_midiCommandHandler != nullptr) {
        m_midiCommandHandler->applyStoredBindings(m_settingsManager->midiControlSettings.MIDICommands);
    }
    // The form still shows the old values of the selected command. The command combo box is not
    // filled again, so the default list has to keep the order its rows have.
    showMIDICommand(ui->midiCommandComboBox->currentIndex());
}

void SettingsWindow::hideEvent(QHideEvent* event)
{
    // Closing the dialog hides it as well. Without this the handler would go on waiting for a
    // control with no button in sight to abort it.
    if (m_midiLearning) {
        stopMIDILearning();
    }
    QDialog::hideEvent(event);
}
