#pragma once

#include <functional>

#include <QDialog>

#include "core/LastError.h"
#include "core/SettingsManager.h"
#include "core/WebManager.h"

class AudioDebugWriter;
class MIDICommandHandler;
class PortAudioWrapper;
class PortMIDIWrapper;

namespace Ui {
class SettingsWindow;
}

// The settings dialog: twelve pages of controls bound to the settings store's records, each
// change written into the records at once and announced with its area's signal. The main
// window owns the one instance, hands it the device layers and shows and hides it many times.
// Filling the pages, their handlers, the locks and the checked close are not here yet: those
// calls are still counted, so the main window's use of them can be observed. GUI thread.
class SettingsWindow : public QDialog, public LastError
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
    void setPortMIDIWrapper(PortMIDIWrapper* wrapper) { m_portMIDIWrapper = wrapper; }
    // Fills every page from the settings records.
    void setSettingsWidgets() { ++m_settingsWidgetsFills; }
    // The dialog's own URL tests take the TLS settings of this HTTP service.
    void updateSecuritySettings(WebManager* source) { m_securitySource = source; }
    void updateRecordEncoderList() { ++m_recordEncoderListUpdates; }

    MIDICommandHandler* midiCommandHandler() const { return m_midiCommandHandler; }
    PortAudioWrapper* portAudioWrapper() const { return m_portAudioWrapper; }
    PortMIDIWrapper* portMidiWrapper() const { return m_portMIDIWrapper; }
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
    // A change that needs no action now: its consumer reads the record the next time. Nothing
    // in the program connects to it.
    void settingsChanged();
    // The receiver rebuilds the audio graph from audioSettings and, as its last action, calls
    // the callback (when there is one) with the result of the rebuild.
    void audioDeviceSettingsChangedSignal(SettingsManager::AudioSettings audioSettings,
                                          std::function<void(bool success)> callback);
    void audioDuckingSettingsChangedSignal();
    void vuMeterSettingsChangedSignal();
    void audioSignalDetectionSettingsChangedSignal();
    // Emitted after the channel indexes of that device selection changed in the store.
    void audioInput1ChannelChangedSignal();
    void audioInput2ChannelChangedSignal();
    void audioMonitorChannelChangedSignal();
    void recordingFileSplitNowSignal();
    void songFileSettingsChangedSignal();
    void songWindowTitleSettingsChangedSignal();
    void songAppSettingsChangedSignal();
    void songRavixPlayerSettingsChangedSignal();
    void songURLSettingsChangedSignal();
    void songNetworkSettingsChangedSignal();
    void songProtocolSettingsChangedSignal();
    void remoteAccessSettingsChangedSignal();
    void ravixLinkSettingsChangedSignal();
    void securitySettingsChangedSignal();
    void streamerWidgetRelatedSettingsChangedSignal();
    void stayOnTopSettingsChangedSignal();
    // The recording page's button that opens the chosen encoder in the encoder manager.
    void editEncoderButtonClicked(int encoderIndex);
    void logLevelSettingsChangedSignal();
    void customWindowTitleSettingsChangedSignal();
    void uiScaleSettingsChangedSignal();
    void runRecordingsCleanUpSignal();
    void libraryPathChangedSignal();
    void cleanupLibraryRequestedSignal();

private:
    // SettingsWindowAudioPlayerPage.cpp: what the constructor sets up on that page.
    void setUpAudioPlayerPage();

    Ui::SettingsWindow* ui = nullptr;
    MIDICommandHandler* m_midiCommandHandler = nullptr;
    PortAudioWrapper* m_portAudioWrapper = nullptr;
    PortMIDIWrapper* m_portMIDIWrapper = nullptr;
    SettingsManager* m_settingsManager = nullptr;
    AudioDebugWriter* m_audioDebugWriter = nullptr;
    // The URL tests' own HTTP client, with the TLS settings copied from the main window's.
    WebManager m_webManager;
    bool m_midiLearning = false;
    bool m_testURLInProgress = false;

    // What the calls not built yet were given, for the main window's tests.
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
    WebManager* m_securitySource = nullptr;
};
