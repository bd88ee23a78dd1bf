/*
 * Moves values between the Audio page's widgets and the audioSettings record, and asks for a new
 * audio graph when a choice needs one. Filling goes from record to widget through quiet setters,
 * so no slot runs and nothing is announced. A device, rate, block length or sum-to-mono choice
 * travels the other way: a slot edits a copy of the record, emits it with a callback, and that
 * callback either makes the copy the new record or restores the widget. The channel mode is
 * written to the record first and taken back on failure, while the simpler values are stored and
 * announced by a signal. The emits whose callbacks hold local variables by reference need a
 * receiver that answers before the emit returns.
 */
#include "ui/dialogs/SettingsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>

#include "audio/devices/AudioDevice.h"
#include "audio/devices/PortAudioWrapper.h"
#include "core/AudioDebugWriter.h"
#include "core/Util.h"
#include "ui_SettingsWindow.h"

namespace {

constexpr int kAudioLayerMissingError = 1;
// getDevice's directions.
constexpr int kAudioInputDirection = 0;
constexpr int kAudioOutputDirection = 1;
// DirectSound cannot run blocks shorter than this.
constexpr int kDirectSoundMinimumBufferMs = 50;
// Shorter blocks than this may crackle on the monitor; the operator is told once.
constexpr int kBufferWarningThresholdMs = 50;
constexpr double kSecondsPerMs = 0.001;

// Halves away from zero, so a stored 0.0125 s shows as "13 ms" on every platform.
int toMilliseconds(double seconds)
{
    // The store keeps seconds and the widgets show whole milliseconds. Rounding matters because a
    // decimal fraction may sit just below the whole number in binary, and plain truncation would
    // then show one millisecond too few and miss the matching combo entry.
    return qRound(seconds * 1000.0);
}

// The number in front of a unit suffix ("48000 Hz", "20 ms"); 0 when there is none.
int leadingNumber(const QString& text, const QString& suffix)
{
    // Works on a copy, as remove() edits in place. "48000 Hz" without " Hz" leaves "48000" and
    // gives 48000; anything that is left over besides the number makes toInt return 0. The callers
    // pass a translated suffix, so a translation has to match the unit text of the combo's items
    // exactly.
    QString number = text;
    number.remove(suffix);
    return number.toInt(nullptr, 10);
}

// Returns -1 when no item has exactly this text, spaces and letter case included. Callers either
// hand that on, which leaves the combo without a current item, or test for it.
int findExactText(const QComboBox* comboBox, const QString& text)
{
    return comboBox->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

// Labels count from 1 while the stored indexes count from 0: with two channels and index 1 the
// combo holds "1" and "2" and shows "2". A count of 0 leaves it empty with no current item, which
// is how the choice "None" clears the channel combos.
void fillChannelComboBox(QComboBox* comboBox, int channelCount, int selectedIndex)
{
    // The channel slots store whatever index reaches them, so an ordinary clear would write -1
    // into the record.
    Util::clearQuietly(comboBox);
    for (int channel = 1; channel <= channelCount; ++channel) {
        Util::addItemQuietly(comboBox, QString::number(channel), QVariant());
    }
    // An index beyond the device's channels leaves the combo without a current item.
    Util::setCurrentIndexQuietly(comboBox, selectedIndex < channelCount ? selectedIndex : -1);
}

// Relies on device names carrying their driver type as a prefix in exactly this spelling. An empty
// name, meaning no device, is not a match.
bool isDirectSoundName(const QString& deviceName)
{
    return deviceName.startsWith(QLatin1String("[DirectSound]"));
}

// Raises the block length of a record that names a DirectSound device to what DirectSound
// can run; true when it did.
bool applyDirectSoundBufferLimit(SettingsManager::AudioSettings& settings)
{
    // There is one block length for all three devices, so a single DirectSound device among them
    // is enough to bind the whole record.
    const bool hasDirectSound = isDirectSoundName(settings.input1.deviceName)
        || isDirectSoundName(settings.input2.deviceName) || isDirectSoundName(settings.monitor.deviceName);
    // The comparison is made in rounded milliseconds, the same figure the page shows. A stored
    // 0.0496 s counts as 50 ms and stays as it is, while 0.02 s counts as 20 ms and is raised to
    // 0.05 s.
    if (!hasDirectSound || toMilliseconds(settings.globalAudioBufferDuration) >= kDirectSoundMinimumBufferMs) {
        return false;
    }
    settings.globalAudioBufferDuration = kDirectSoundMinimumBufferMs * kSecondsPerMs;
    return true;
}

} // namespace

// Uses the quiet setters throughout, because an ordinary one would run the slots, which write to
// the record and in several cases rebuild the graph.
void SettingsWindow::fillAudioPage()
{
    const SettingsManager::AudioSettings& audio = m_settingsManager->audioSettings;
    // Comes first because it may enter the system's default input into the record. As audio is a
    // reference, the lines below already see that device and its sum-to-mono flag.
    populateAudioDeviceList();
    Util::setCheckStateQuietly(ui->input1SumToMonoCheckBox, audio.input1.sumLRToMono);
    Util::setCheckStateQuietly(ui->input2SumToMonoCheckBox, audio.input2.sumLRToMono);
    updateSumToMonoEnabled();
    // A hand-edited mode, rate or length that the list lacks leaves the combo without a
    // current item; nothing is written back until the operator chooses.
    Util::setCurrentIndexQuietly(ui->streamChannelModeComboBox, audio.streamingChannelMode);
    Util::setCurrentIndexQuietly(ui->recordChannelModeComboBox, audio.recordingChannelMode);
    // The rate is looked up by its item text, so 48000 has to appear in the form as "48000 Hz".
    // The slot reads the number back out of the same text, and both sides must keep one format.
    Util::setCurrentIndexQuietly(ui->sampleRateComboBox,
                                 findExactText(ui->sampleRateComboBox, tr("%1 Hz").arg(audio.sampleRate)));
    Util::setCurrentIndexQuietly(ui->bufferSizeComboBox,
                                 findExactText(ui->bufferSizeComboBox,
                                               tr("%1 ms").arg(toMilliseconds(audio.globalAudioBufferDuration))));
    Util::setCheckStateQuietly(ui->enableASIOCheckBox, audio.enableASIO);

    // The lower half. A destination other than 0 and 1 leaves the combo without a current
    // item, and durations out of range show clamped; the store keeps what it holds.
    Util::setCheckedQuietly(ui->duckingGroupBox, audio.duckingIsEnabled);
    Util::setCurrentIndexQuietly(ui->duckingDestinationComboBox, audio.duckingDestination);
    Util::setValueQuietly(ui->duckingThresholdSpinBox, audio.duckingThreshold);
    Util::setValueQuietly(ui->duckingAmountSpinBox, audio.duckingAmount);
    // The ducking times are stored in seconds and shown in milliseconds, so 0.25 s appears as 250.
    // The two detection durations further down go into their spin boxes unconverted.
    Util::setValueQuietly(ui->duckingEnvelopeAttackSpinBox, toMilliseconds(audio.duckingEnvelopeAttack));
    Util::setValueQuietly(ui->duckingEnvelopeReleaseSpinBox, toMilliseconds(audio.duckingEnvelopeRelease));
    Util::setCheckStateQuietly(ui->showShortTermLUFSCheckBox, audio.showShortTermLUFS);
    Util::setValueQuietly(ui->signalThresholdSpinBox, audio.signalThreshold);
    Util::setValueQuietly(ui->silenceThresholdSpinBox, audio.silenceThreshold);
    Util::setValueQuietly(ui->signalDetectionDurationSpinBox, audio.signalDuration);
    Util::setValueQuietly(ui->silenceDetectionDurationSpinBox, audio.silenceDuration);
    // A tick stands for disableDithering being true, the opposite of what the widget's name
    // suggests.
    Util::setCheckStateQuietly(ui->ditheringCheckBox, audio.disableDithering);
    // The debug switch is no setting: it keeps what the operator gave it during this run.
}

// Empties all nine combos and builds them again from the wrapper's current devices, selecting by
// name. It must run again after every scan, since the lists hold only names copied from the
// devices of that moment.
void SettingsWindow::populateAudioDeviceList()
{
    if (!m_portAudioWrapper) {
        // Leaves before the combos are cleared and before the default-input flag is set, so a
        // later call with a wrapper can still take the default input.
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": PortAudioWrapper is not initialized"),
                     kAudioLayerMissingError, LogLevel::Critical);
        return;
    }
    SettingsManager::AudioSettings& audio = m_settingsManager->audioSettings;
    // Row 0 is "None" in all three device combos. The device change slot depends on this: it
    // treats row 0 as no device and falls back to it when the stored device is not listed.
    for (QComboBox* comboBox : {ui->input1ComboBox, ui->input2ComboBox, ui->monitorComboBox}) {
        Util::clearQuietly(comboBox);
        Util::addItemQuietly(comboBox, tr("None"), QVariant());
        Util::setCurrentIndexQuietly(comboBox, 0);
    }
    for (QComboBox* comboBox : {ui->input1LeftChannelComboBox, ui->input1RightChannelComboBox,
                                ui->input2LeftChannelComboBox, ui->input2RightChannelComboBox,
                                ui->monitorLeftChannelComboBox, ui->monitorRightChannelComboBox}) {
        Util::clearQuietly(comboBox);
    }

    // Once per settings file: an operator who never chose an input hears the system's default
    // one. The flag is set also without a device, so none is taken behind a later choice.
    if (!audio.defaultInputDeviceInitialized) {
        AudioDevice* defaultInput = m_portAudioWrapper->getDefaultInputDevice();
        // Both inputs have to be empty: someone who set up only input 2 has made a choice, and
        // input 1 is then left alone. The pointer is null when the system reports no default
        // input.
        if (audio.input1.deviceName.isEmpty() && audio.input2.deviceName.isEmpty() && defaultInput) {
            audio.input1.deviceName = defaultInput->name;
            audio.input1.leftChannelIndex = 0;
            // A device with one input channel feeds left and right from channel 0; otherwise left
            // takes channel 0 and right channel 1.
            audio.input1.rightChannelIndex = defaultInput->maxInputChannels == 1 ? 0 : 1;
            audio.input1.sumLRToMono = false;
        }
        audio.defaultInputDeviceInitialized = true;
    }

    // A stored device the scan did not find stays "None" here and keeps its stored name, so a
    // later scan that finds it selects it again.
    for (const AudioDevice* device : std::as_const(m_portAudioWrapper->devices)) {
        // The two tests are independent, so a device with both inputs and outputs is listed for
        // the inputs and for the monitor as well.
        if (device->maxInputChannels > 0) {
            // Pairs each input's widgets with its record so both go through the same steps. The
            // selection is a reference, so a default input entered above is matched here like any
            // stored one.
            const struct {
                QComboBox* deviceComboBox;
                QComboBox* leftComboBox;
                QComboBox* rightComboBox;
                const SettingsManager::AudioDeviceSelection& selection;
            } inputs[] = {
                {ui->input1ComboBox, ui->input1LeftChannelComboBox, ui->input1RightChannelComboBox, audio.input1},
                {ui->input2ComboBox, ui->input2LeftChannelComboBox, ui->input2RightChannelComboBox, audio.input2},
            };
            for (const auto& input : inputs) {
                Util::addItemQuietly(input.deviceComboBox, device->name, QVariant());
                if (device->name != input.selection.deviceName) {
                    continue;
                }
                // The item was just appended, so it is the last one: after "None" and two devices
                // the count is 3 and the index 2.
                Util::setCurrentIndexQuietly(input.deviceComboBox, input.deviceComboBox->count() - 1);
                input.deviceComboBox->setToolTip(device->name);
                fillChannelComboBox(input.leftComboBox, device->maxInputChannels, input.selection.leftChannelIndex);
                fillChannelComboBox(input.rightComboBox, device->maxInputChannels, input.selection.rightChannelIndex);
            }
        }
        if (device->maxOutputChannels > 0) {
            Util::addItemQuietly(ui->monitorComboBox, device->name, QVariant());
            if (device->name == audio.monitor.deviceName) {
                Util::setCurrentIndexQuietly(ui->monitorComboBox, ui->monitorComboBox->count() - 1);
                ui->monitorComboBox->setToolTip(device->name);
                fillChannelComboBox(ui->monitorLeftChannelComboBox, device->maxOutputChannels,
                                    audio.monitor.leftChannelIndex);
                fillChannelComboBox(ui->monitorRightChannelComboBox, device->maxOutputChannels,
                                    audio.monitor.rightChannelIndex);
            }
        }
    }
}

void SettingsWindow::on_audioSearchDevicesButton_clicked()
{
    searchAudioDevices();
}

// Rescans, refills the combos, offers a newcomer and asks for a rebuild, in that order. The search
// button and the ASIO switch share it, so both end with the graph running on the fresh device
// list.
void SettingsWindow::searchAudioDevices()
{
    if (!m_portAudioWrapper) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": PortAudioWrapper is not initialized"),
                     kAudioLayerMissingError, LogLevel::Critical);
        return;
    }
    QPushButton* button = ui->audioSearchDevicesButton;
    // Kept so that the callback can put back whatever label, in whatever language, the button had.
    const QString buttonText = button->text();
    button->setEnabled(false);
    button->setText(tr("Searching..."));
    // The scan blocks the GUI thread for a while: show the change before it starts. Input is
    // left queued, so no other handler of the page runs before the scan.
    button->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    // Names are copied as text before the scan, because the device objects behind them do not
    // survive it.
    const QStringList oldNames = m_portAudioWrapper->getDeviceNames();
    // The state of the click's own event, so a Shift-click works without a key grab.
    const bool isShiftHeld = QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
    if (isShiftHeld) {
        qInfo() << "Shift held: forcing a full re-probe of all audio devices.";
    }
    // Re-initialising PortAudio deletes every device; the wrapper announces it first, and
    // the main window stops the streams that run on them (the graph is rebuilt below).
    m_portAudioWrapper->evalAvailableDevices(true, isShiftHeld);
    const QStringList newNames = m_portAudioWrapper->getDeviceNames();
    // Has to come before the offer, which selects the new device by finding its name in the
    // refilled combos.
    populateAudioDeviceList();

    // One device per search; a device that replaced another does not grow the list.
    if (newNames.size() > oldNames.size()) {
        // With A and B known before and A, B, C and D found now, only C is offered; D can still be
        // picked from the combos by hand.
        for (const QString& name : newNames) {
            if (!oldNames.contains(name, Qt::CaseSensitive)) {
                offerNewAudioDevice(name);
                break;
            }
        }
    }

    // Sends the stored record, which by now includes a device accepted in the offer. The callback
    // ignores the result and frees the button either way. It holds the button pointer and the
    // label by value, so it does not depend on this function's locals.
    emit audioDeviceSettingsChangedSignal(m_settingsManager->audioSettings, [button, buttonText](bool) {
        button->setText(buttonText);
        button->setEnabled(true);
    });
}

// Offers only the roles the device can fill, then acts as if the operator had picked it in the
// matching combo. Checks, storing and roll-back are thereby left to the ordinary device change.
void SettingsWindow::offerNewAudioDevice(const QString& deviceName)
{
    const QString useAsInput1 = tr("Use as input 1");
    const QString useAsInput2 = tr("Use as input 2");
    const QString useAsMonitor = tr("Use as monitor");
    QStringList buttons;
    // The lookup is made per direction, so an output-only device gets the monitor button and no
    // input buttons.
    if (m_portAudioWrapper->getDevice(deviceName, kAudioInputDirection)) {
        buttons << useAsInput1 << useAsInput2;
    }
    if (m_portAudioWrapper->getDevice(deviceName, kAudioOutputDirection)) {
        buttons << useAsMonitor;
    }
    buttons << tr("Dismiss");
    // The answer arrives as the button's label, so the labels must stay distinct from each other
    // in every translation. The lambda refers to local variables and therefore has to run before
    // this call returns.
    Util::multiButtonMessageBox(
        tr("New Audio Device Found"), tr("A new audio device has been found?\n\n%1\n\n").arg(deviceName), buttons,
        [&](const QString& clicked) {
            QComboBox* target = nullptr;
            if (clicked == useAsInput1) {
                target = ui->input1ComboBox;
            } else if (clicked == useAsInput2) {
                target = ui->input2ComboBox;
            } else if (clicked == useAsMonitor) {
                target = ui->monitorComboBox;
            }
            // "Dismiss" matches no role, so target stays null and the index becomes -1, which
            // changes nothing.
            const int index = target ? findExactText(target, deviceName) : -1;
            if (index >= 0) {
                // Not quietly: the choice runs the device change, rebuild included.
                target->setCurrentIndex(index);
            }
        },
        nullptr);
}

void SettingsWindow::on_sampleRateComboBox_currentIndexChanged(int index)
{
    Q_UNUSED(index)
    SettingsManager::AudioSettings workingCopy = m_settingsManager->audioSettings;
    // The rate goes into a copy only. Until the rebuild reports success the record still holds the
    // rate to return to.
    workingCopy.sampleRate = leadingNumber(ui->sampleRateComboBox->currentText(), tr(" Hz"));
    // The callback refers to workingCopy on this stack frame, so the signal must be connected
    // directly and answered during the emit; a queued call would find the copy gone.
    emit audioDeviceSettingsChangedSignal(workingCopy, [this, &workingCopy](bool success) {
        if (success) {
            m_settingsManager->audioSettings = workingCopy;
            return;
        }
        QMessageBox::warning(this, tr("Failed to start audio device"),
                             tr("The selected sample rate could not be initialized.\n"
                                "Switching back to previous sample rate."));
        const int storedRate = m_settingsManager->audioSettings.sampleRate;
        // Set quietly, as an ordinary change would enter this slot again and start another rebuild
        // attempt.
        Util::setCurrentIndexQuietly(ui->sampleRateComboBox,
                                     findExactText(ui->sampleRateComboBox, tr("%1 Hz").arg(storedRate)));
        // Runs after the failed attempt to bring the graph back to the stored settings. It passes
        // no callback, so a second failure cannot loop back into this handler.
        rebuildFromStoredAudioSettings();
    });
}

void SettingsWindow::on_bufferSizeComboBox_currentIndexChanged(int index)
{
    Q_UNUSED(index)
    const int chosenMs = leadingNumber(ui->bufferSizeComboBox->currentText(), tr(" ms"));
    double durationSeconds = chosenMs * kSecondsPerMs;
    // A trial record with the stored device names and the chosen length, used only to ask whether
    // DirectSound forbids it. Choosing "20 ms" gives 0.02 s; with a DirectSound device stored it
    // becomes 0.05 s, otherwise it stays 0.02 s and may bring the warning below.
    SettingsManager::AudioSettings limited = m_settingsManager->audioSettings;
    limited.globalAudioBufferDuration = durationSeconds;
    // The forced change has its own message, so this branch neither shows the general warning nor
    // uses up its one showing.
    if (applyDirectSoundBufferLimit(limited)) {
        durationSeconds = limited.globalAudioBufferDuration;
        showBufferSizeRestricted();
    } else if (!m_settingsManager->audioSettings.bufferSizeWarningShown && chosenMs < kBufferWarningThresholdMs) {
        QMessageBox::warning(this, tr("Buffer Size Warning"),
                             tr("Using a buffer size of less than 50 ms may cause audio distortion on the monitor "
                                "output."));
        // Once per settings file, whatever the rebuild says.
        m_settingsManager->audioSettings.bufferSizeWarningShown = true;
    }

    // Copied only now, after the warning flag was set. On success the whole copy replaces the
    // record, and a copy taken earlier would reset bufferSizeWarningShown to false.
    SettingsManager::AudioSettings workingCopy = m_settingsManager->audioSettings;
    workingCopy.globalAudioBufferDuration = durationSeconds;
    emit audioDeviceSettingsChangedSignal(workingCopy, [this, &workingCopy](bool success) {
        if (success) {
            m_settingsManager->audioSettings = workingCopy;
            return;
        }
        QMessageBox::warning(this, tr("Failed to apply buffer size"),
                             tr("The selected buffer size could not be applied.\n"
                                "Switching back to previous buffer size."));
        // Read from the record, which still has the old length because only the copy was changed.
        // This also corrects a combo that was already moved to 50 ms by the DirectSound limit.
        const int storedMs = toMilliseconds(m_settingsManager->audioSettings.globalAudioBufferDuration);
        Util::setCurrentIndexQuietly(ui->bufferSizeComboBox,
                                     findExactText(ui->bufferSizeComboBox, tr("%1 ms").arg(storedMs)));
        rebuildFromStoredAudioSettings();
    });
}

// Only shows the limit; the callers put the 50 ms into the record themselves. The combo is set
// quietly so that its slot does not start a further rebuild.
void SettingsWindow::showBufferSizeRestricted()
{
    Util::setCurrentIndexQuietly(ui->bufferSizeComboBox,
                                 findExactText(ui->bufferSizeComboBox, tr("%1 ms").arg(kDirectSoundMinimumBufferMs)));
    QMessageBox::warning(this, tr("Buffer Size Restricted"),
                         tr("A buffer size lower than 50 ms is not supported with DirectSound devices.\n"
                            "RAVIX has changed the buffer size to 50 ms."));
}

void SettingsWindow::on_input1ComboBox_currentIndexChanged(int index)
{
    Q_UNUSED(index)
    handleAudioDeviceChanged(true, ui->input1ComboBox);
}

void SettingsWindow::on_input2ComboBox_currentIndexChanged(int index)
{
    Q_UNUSED(index)
    handleAudioDeviceChanged(true, ui->input2ComboBox);
}

void SettingsWindow::on_monitorComboBox_currentIndexChanged(int index)
{
    Q_UNUSED(index)
    handleAudioDeviceChanged(false, ui->monitorComboBox);
}

// The returned pointer leads into the settings passed in, so with a working copy the edits stay
// out of the store until that copy is accepted. The settings must outlive the row.
SettingsWindow::AudioDeviceRow SettingsWindow::audioDeviceRow(QComboBox* deviceComboBox,
                                                              SettingsManager::AudioSettings& settings) const
{
    if (deviceComboBox == ui->input1ComboBox) {
        return {&settings.input1, ui->input1LeftChannelComboBox, ui->input1RightChannelComboBox};
    }
    if (deviceComboBox == ui->input2ComboBox) {
        return {&settings.input2, ui->input2LeftChannelComboBox, ui->input2RightChannelComboBox};
    }
    if (deviceComboBox == ui->monitorComboBox) {
        return {&settings.monitor, ui->monitorLeftChannelComboBox, ui->monitorRightChannelComboBox};
    }
    return {};
}

// Serves all three device combos. It writes the new device into a copy of the record, has the
// graph built from it, and only then refills the channel combos and stores the copy. The flag
// isInput picks the direction of the lookup and which channel count applies.
void SettingsWindow::handleAudioDeviceChanged(bool isInput, QComboBox* comboBox)
{
    SettingsManager::AudioSettings workingCopy = m_settingsManager->audioSettings;
    const AudioDeviceRow row = audioDeviceRow(comboBox, workingCopy);
    if (!row.selection) {
        qDebug() << "Invalid audio device combo box";
        return;
    }
    // Taken as a copy of the text, because the same field is overwritten further down.
    const QString storedName = row.selection->deviceName;
    // The row to return to after a refusal. A stored device that is not listed gives -1 from the
    // search, which qMax turns into 0, so the combo shows "None" instead of going blank.
    const int previousIndex = storedName.isEmpty() ? 0 : qMax(0, findExactText(comboBox, storedName));
    // Row 0 ("None") and -1 (no current item) both mean no device and give an empty name.
    const QString newName = comboBox->currentIndex() > 0 ? comboBox->currentText() : QString();

    int channelCount = 0;
    if (!newName.isEmpty()) {
        // A missing wrapper is treated like an unknown device: the pointer is null and the choice
        // is refused below.
        const AudioDevice* device = m_portAudioWrapper
            ? m_portAudioWrapper->getDevice(newName, isInput ? kAudioInputDirection : kAudioOutputDirection)
            : nullptr;
        if (!device) {
            QMessageBox::warning(this, tr("Invalid Device"), tr("The selected device could not be found."));
            // The entry is neither stored nor running, so the combo shows what is.
            Util::setCurrentIndexQuietly(comboBox, previousIndex);
            return;
        }
        channelCount = isInput ? device->maxInputChannels : device->maxOutputChannels;
        row.selection->deviceName = newName;
        // Channel indexes of the previous device may not exist on this one, so it starts afresh:
        // four channels give 0 and 1, a single channel gives 0 and 0.
        row.selection->leftChannelIndex = 0;
        row.selection->rightChannelIndex = channelCount >= 2 ? 1 : 0;
    } else {
        // The channel indices stay for the next device.
        row.selection->deviceName.clear();
    }
    row.selection->sumLRToMono = false;
    // Applied before the emit so that the graph is opened with the permitted length at once. The
    // message waits for success, since a refused device leaves the stored length in force.
    const bool isBufferLimited = applyDirectSoundBufferLimit(workingCopy);

    // Captures the locals by reference, among them the row that points into workingCopy, so it too
    // must be called before the emit returns.
    emit audioDeviceSettingsChangedSignal(workingCopy, [&](bool success) {
        if (!success) {
            QMessageBox::warning(this, tr("Failed to start audio device"),
                                 tr("The selected device could not be initialized.\n"
                                    "Switching back to previous device."));
            // The channel combos need no repair here: they are refilled only on success and still
            // show the previous device.
            Util::setCurrentIndexQuietly(comboBox, previousIndex);
            rebuildFromStoredAudioSettings();
            return;
        }
        // For "None" the count is still 0, so both channel combos are emptied while the stored
        // indexes remain.
        fillChannelComboBox(row.leftChannelComboBox, channelCount, row.selection->leftChannelIndex);
        fillChannelComboBox(row.rightChannelComboBox, channelCount, row.selection->rightChannelIndex);
        m_settingsManager->audioSettings = workingCopy;
        if (isBufferLimited) {
            showBufferSizeRestricted();
        }
        const SettingsManager::AudioSettings& stored = m_settingsManager->audioSettings;
        // The change cleared the flag of the device concerned, so the boxes are shown again from
        // the record. Quietly, because their slot would ask for another rebuild.
        Util::setCheckStateQuietly(ui->input1SumToMonoCheckBox, stored.input1.sumLRToMono);
        Util::setCheckStateQuietly(ui->input2SumToMonoCheckBox, stored.input2.sumLRToMono);
        updateSumToMonoEnabled();
        comboBox->setToolTip(comboBox->currentText());
    });
}

// The four input channel slots and the two monitor ones work alike: the index goes into the record
// before the signal, which carries no value, so a receiver has to find the new index in the store.
// No rebuild is requested and there is no roll-back.
void SettingsWindow::on_input1LeftChannelComboBox_currentIndexChanged(int index)
{
    m_settingsManager->audioSettings.input1.leftChannelIndex = index;
    updateSumToMonoEnabled();
    emit audioInput1ChannelChangedSignal();
}

void SettingsWindow::on_input1RightChannelComboBox_currentIndexChanged(int index)
{
    m_settingsManager->audioSettings.input1.rightChannelIndex = index;
    updateSumToMonoEnabled();
    emit audioInput1ChannelChangedSignal();
}

void SettingsWindow::on_input2LeftChannelComboBox_currentIndexChanged(int index)
{
    m_settingsManager->audioSettings.input2.leftChannelIndex = index;
    updateSumToMonoEnabled();
    emit audioInput2ChannelChangedSignal();
}

void SettingsWindow::on_input2RightChannelComboBox_currentIndexChanged(int index)
{
    m_settingsManager->audioSettings.input2.rightChannelIndex = index;
    updateSumToMonoEnabled();
    emit audioInput2ChannelChangedSignal();
}

void SettingsWindow::on_monitorLeftChannelComboBox_currentIndexChanged(int index)
{
    // Unlike the input slots this one refreshes no sum-to-mono box, as only the two inputs have
    // one.
    m_settingsManager->audioSettings.monitor.leftChannelIndex = index;
    emit audioMonitorChannelChangedSignal();
}

void SettingsWindow::on_monitorRightChannelComboBox_currentIndexChanged(int index)
{
    m_settingsManager->audioSettings.monitor.rightChannelIndex = index;
    emit audioMonitorChannelChangedSignal();
}

void SettingsWindow::on_input1SumToMonoCheckBox_stateChanged(int state)
{
    sumToMonoChanged(true, state);
}

void SettingsWindow::on_input2SumToMonoCheckBox_stateChanged(int state)
{
    sumToMonoChanged(false, state);
}

// Shared by both inputs. The flag is changed in a copy, and the copy becomes the record only after
// a successful rebuild; on failure the record therefore still has the flag that the box must show
// again.
void SettingsWindow::sumToMonoChanged(bool isInput1, int state)
{
    SettingsManager::AudioSettings workingCopy = m_settingsManager->audioSettings;
    (isInput1 ? workingCopy.input1 : workingCopy.input2).sumLRToMono = isCheckedState(state);
    emit audioDeviceSettingsChangedSignal(workingCopy, [this, &workingCopy, isInput1](bool success) {
        if (success) {
            m_settingsManager->audioSettings = workingCopy;
            updateSumToMonoEnabled();
            return;
        }
        const SettingsManager::AudioSettings& stored = m_settingsManager->audioSettings;
        const bool storedFlag = isInput1 ? stored.input1.sumLRToMono : stored.input2.sumLRToMono;
        QMessageBox::warning(this, tr("Failed to update sum-to-mono"),
                             tr("The sum-to-mono mode could not be initialized.\nSwitching back to previous setting."));
        Util::setCheckStateQuietly(isInput1 ? ui->input1SumToMonoCheckBox : ui->input2SumToMonoCheckBox, storedFlag);
        rebuildFromStoredAudioSettings();
    });
}

void SettingsWindow::on_streamChannelModeComboBox_currentIndexChanged(int index)
{
    channelModeChanged(true, index);
}

void SettingsWindow::on_recordChannelModeComboBox_currentIndexChanged(int index)
{
    channelModeChanged(false, index);
}

// The encoders read the mode from the store while the graph is built, so it is stored first
// and put back when the rebuild fails.
void SettingsWindow::channelModeChanged(bool isStreaming, int index)
{
    SettingsManager::AudioSettings& audio = m_settingsManager->audioSettings;
    // A reference into the store, so the assignment below changes the record itself and the
    // emitted settings already contain the new mode.
    int& storedMode = isStreaming ? audio.streamingChannelMode : audio.recordingChannelMode;
    // Choosing the stored mode again needs no rebuild, which would interrupt the running streams
    // for nothing.
    if (index == storedMode) {
        return;
    }
    const int oldMode = storedMode;
    storedMode = index;
    // The old mode is captured by value because the record no longer has it. The callback uses no
    // other local of this function.
    emit audioDeviceSettingsChangedSignal(audio, [this, isStreaming, oldMode](bool success) {
        if (success) {
            return;
        }
        SettingsManager::AudioSettings& stored = m_settingsManager->audioSettings;
        if (isStreaming) {
            QMessageBox::warning(this, tr("Failed to update streaming channel mode"),
                                 tr("The selected streaming channel mode could not be applied.\n"
                                    "Reverting to previous setting."));
            // Must be put back before the rebuild at the end, which sends the record as it then
            // stands. Only this one field is reverted.
            stored.streamingChannelMode = oldMode;
            Util::setCurrentIndexQuietly(ui->streamChannelModeComboBox, oldMode);
        } else {
            QMessageBox::warning(this, tr("Failed to update recording channel mode"),
                                 tr("The selected recording channel mode could not be applied.\n"
                                    "Reverting to previous setting."));
            stored.recordingChannelMode = oldMode;
            Util::setCurrentIndexQuietly(ui->recordChannelModeComboBox, oldMode);
        }
        rebuildFromStoredAudioSettings();
    });
}

void SettingsWindow::on_enableASIOCheckBox_stateChanged(int state)
{
    const bool isEnabled = isCheckedState(state);
    if (isEnabled) {
        const QString enableAsio = tr("Enable ASIO");
        bool isConfirmed = false;
        // Asked only when switching on. The flag starts as false and turns true solely for the
        // confirming button, so any other way out of the box counts as a refusal.
        Util::multiButtonMessageBox(
            tr("Enable ASIO support"),
            tr("Enabling ASIO support may cause RAVIX to interact with other audio applications during startup or "
               "when audio settings are changed.\n\nFor example, Spotify may stop playback of the current track."),
            {enableAsio, tr("Cancel")},
            [&isConfirmed, &enableAsio](const QString& clicked) { isConfirmed = clicked == enableAsio; }, nullptr);
        // A box closed without an answer enables nothing either.
        if (!isConfirmed) {
            // Unticking quietly keeps this slot from running again for the off state, which would
            // start a device search.
            Util::setCheckStateQuietly(ui->enableASIOCheckBox, false);
            return;
        }
    }
    if (m_portAudioWrapper) {
        // The wrapper learns of the switch before the search, so the scan that follows runs with
        // it in place.
        m_portAudioWrapper->setASIOEnabled(isEnabled);
    }
    searchAudioDevices();
    m_settingsManager->audioSettings.enableASIO = isEnabled;
}

void SettingsWindow::rebuildFromStoredAudioSettings()
{
    // The braces make an empty std::function, so a receiver has to test the callback before
    // calling it.
    emit audioDeviceSettingsChangedSignal(m_settingsManager->audioSettings, {});
}

// clicked comes only from the operator and not from setChecked, so code that sets the box does not
// reach this slot. The value is stored before the signal, which carries none itself.
void SettingsWindow::on_duckingGroupBox_clicked(bool checked)
{
    m_settingsManager->audioSettings.duckingIsEnabled = checked;
    emit audioDuckingSettingsChangedSignal();
}

// The ducker sits on the destination when the graph is built, so the choice rebuilds it. A
// failed rebuild is reported by the main window; the choice stays stored.
void SettingsWindow::on_duckingDestinationComboBox_currentIndexChanged(int index)
{
    m_settingsManager->audioSettings.duckingDestination = index;
    rebuildFromStoredAudioSettings();
}

void SettingsWindow::on_duckingThresholdSpinBox_valueChanged(int value)
{
    m_settingsManager->audioSettings.duckingThreshold = value;
    emit audioDuckingSettingsChangedSignal();
}

void SettingsWindow::on_duckingAmountSpinBox_valueChanged(int value)
{
    m_settingsManager->audioSettings.duckingAmount = value;
    emit audioDuckingSettingsChangedSignal();
}

void SettingsWindow::on_duckingEnvelopeAttackSpinBox_valueChanged(int value)
{
    // Converted to the seconds the store uses: 250 becomes 0.25, and filling the page turns it
    // back into 250.
    m_settingsManager->audioSettings.duckingEnvelopeAttack = value * kSecondsPerMs;
    emit audioDuckingSettingsChangedSignal();
}

void SettingsWindow::on_duckingEnvelopeReleaseSpinBox_valueChanged(int value)
{
    m_settingsManager->audioSettings.duckingEnvelopeRelease = value * kSecondsPerMs;
    emit audioDuckingSettingsChangedSignal();
}

void SettingsWindow::on_showShortTermLUFSCheckBox_stateChanged(int state)
{
    m_settingsManager->audioSettings.showShortTermLUFS = isCheckedState(state);
    emit vuMeterSettingsChangedSignal();
}

void SettingsWindow::on_signalThresholdSpinBox_valueChanged(int value)
{
    m_settingsManager->audioSettings.signalThreshold = value;
    emit audioSignalDetectionSettingsChangedSignal();
}

void SettingsWindow::on_silenceThresholdSpinBox_valueChanged(int value)
{
    m_settingsManager->audioSettings.silenceThreshold = value;
    emit audioSignalDetectionSettingsChangedSignal();
}

void SettingsWindow::on_signalDetectionDurationSpinBox_valueChanged(double value)
{
    // Stored just as the spin box gives it, without the millisecond conversion of the ducking
    // times, which matches how the page is filled.
    m_settingsManager->audioSettings.signalDuration = value;
    emit audioSignalDetectionSettingsChangedSignal();
}

void SettingsWindow::on_silenceDetectionDurationSpinBox_valueChanged(double value)
{
    m_settingsManager->audioSettings.silenceDuration = value;
    emit audioSignalDetectionSettingsChangedSignal();
}

// Dithering is chosen when the input streams open, so the switch rebuilds; no roll-back.
void SettingsWindow::on_ditheringCheckBox_stateChanged(int state)
{
    m_settingsManager->audioSettings.disableDithering = isCheckedState(state);
    rebuildFromStoredAudioSettings();
}

// A dump folder that cannot be written leaves dumping off and the box ticked; the writer
// records why.
void SettingsWindow::on_enableAudioDebugCheckBox_stateChanged(int state)
{
    if (isCheckedState(state)) {
        // Talks to the writer directly and leaves the settings record alone, so the choice is not
        // kept for the next run.
        m_audioDebugWriter->enable();
        qDebug() << "Audio debug enabled";
    } else {
        m_audioDebugWriter->disable();
        qDebug() << "Audio debug disabled";
    }
}

// The folder may not exist yet; the file manager's answer is not needed.
void SettingsWindow::on_openDebugFilesLocationButton_clicked()
{
    const QString folder = m_audioDebugWriter->getDebugFolderPath();
    qDebug().noquote() << "Opening debug files location:" << folder;
    // fromLocalFile builds a proper file URL; parsing the bare path as a URL could take a drive
    // letter for a scheme or cut the path at a "#".
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
