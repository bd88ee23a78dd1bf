#pragma once

#include <functional>

#include <QDialog>

#include "core/SettingsManager.h"

class MIDICommandHandler;
class PortAudioWrapper;
class PortMIDIWrapper;
class WebManager;

// The settings dialog, so far only as far as the main window needs it: the signals that
// announce changed settings, the calls that lock its audio and recording controls while a
// station is on air or a recording runs, and the objects and refreshes the window hands it at
// start-up. What it was handed is kept as a count, a state or a pointer, so the window's
// behaviour can be observed. GUI thread.
class SettingsWindow : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsWindow(QWidget* parent = nullptr);
    ~SettingsWindow() override;

    void disableAudioSettings();
    void enableAudioSettings();
    void disableRecordSettings();
    void enableRecordSettings();
    // Index 2 is the recording page.
    void showPage(int pageIndex);
    void updateWindowTitleComboBox(bool showMessage);

    void setMIDICommandHandler(MIDICommandHandler* handler) { m_midiCommandHandler = handler; }
    void setPortAudioWrapper(PortAudioWrapper* wrapper) { m_portAudioWrapper = wrapper; }
    void setPortMIDIWrapper(PortMIDIWrapper* wrapper) { m_portMidiWrapper = wrapper; }
    // Fills every page from the settings records.
    void setSettingsWidgets() { ++m_settingsWidgetsFills; }
    // The dialog's own URL tests take the TLS settings of this HTTP service.
    void updateSecuritySettings(WebManager* source) { m_securitySource = source; }
    void updateRecordEncoderList() { ++m_recordEncoderListUpdates; }

    MIDICommandHandler* midiCommandHandler() const { return m_midiCommandHandler; }
    PortAudioWrapper* portAudioWrapper() const { return m_portAudioWrapper; }
    PortMIDIWrapper* portMidiWrapper() const { return m_portMidiWrapper; }
    WebManager* securitySource() const { return m_securitySource; }
    int settingsWidgetsFillCount() const { return m_settingsWidgetsFills; }
    int recordEncoderListUpdateCount() const { return m_recordEncoderListUpdates; }

    bool isAudioSettingsEnabled() const { return m_audioSettingsEnabled; }
    bool isRecordSettingsEnabled() const { return m_recordSettingsEnabled; }
    int audioLockCallCount() const { return m_audioLockCalls; }
    int recordLockCallCount() const { return m_recordLockCalls; }
    // -1 until showPage ran.
    int shownPage() const { return m_shownPage; }
    int windowTitleComboBoxUpdateCount() const { return m_windowTitleComboBoxUpdates; }

public slots:
    // Shows the stored Link listen port again.
    void refreshRavixLinkPortSlot() { ++m_ravixLinkPortRefreshes; }
    // Shows the stored command-server port again.
    void refreshRemoteAccessPortSlot() { ++m_remoteAccessPortRefreshes; }

public:
    int ravixLinkPortRefreshCount() const { return m_ravixLinkPortRefreshes; }
    int remoteAccessPortRefreshCount() const { return m_remoteAccessPortRefreshes; }

signals:
    // The callback receives the result of the graph rebuild.
    void audioDeviceSettingsChangedSignal(SettingsManager::AudioSettings audioSettings,
                                          std::function<void(bool success)> callback);
    // Emitted after the channel indexes of that device selection changed in the store.
    void audioInput1ChannelChangedSignal();
    void audioInput2ChannelChangedSignal();
    void audioMonitorChannelChangedSignal();
    void audioSignalDetectionSettingsChangedSignal();
    void customWindowTitleSettingsChangedSignal();
    void recordingFileSplitNowSignal();
    // The recording page's button that opens the chosen encoder in the encoder manager.
    void editEncoderButtonClicked(int encoderIndex);
    void ravixLinkSettingsChangedSignal();

private:
    bool m_audioSettingsEnabled = true;
    bool m_recordSettingsEnabled = true;
    int m_audioLockCalls = 0;
    int m_recordLockCalls = 0;
    int m_shownPage = -1;
    int m_windowTitleComboBoxUpdates = 0;
    int m_ravixLinkPortRefreshes = 0;
    int m_remoteAccessPortRefreshes = 0;
    int m_settingsWidgetsFills = 0;
    int m_recordEncoderListUpdates = 0;
    MIDICommandHandler* m_midiCommandHandler = nullptr;
    PortAudioWrapper* m_portAudioWrapper = nullptr;
    PortMIDIWrapper* m_portMidiWrapper = nullptr;
    WebManager* m_securitySource = nullptr;
};
