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
class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QComboBox;
class UpdateManager;

namespace Ui {
class SettingsWindow;
}

// The settings dialog: twelve pages of controls bound to the settings store's records, each
// change written into the records at once and announced with its area's signal. The main
// window owns the one instance, hands it the device layers, fills it once and shows and hides
// it many times; a close that finds every required path and URL writes the settings file.
// The frame lives in SettingsWindow.cpp, each page in a source file of its own. GUI thread.
class SettingsWindow : public QDialog, public LastError
{
    Q_OBJECT

public:
    explicit SettingsWindow(QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // The widgets the main window locks while stations are live or a recording runs.
    void disableAudioSettings();
    void enableAudioSettings();
    void disableRecordSettings();
    void enableRecordSettings();
    // Makes the list row current, which switches the page; no range check (2 Record, 5 Audio
    // Player are the rows the main window asks for).
    void showPage(int pageIndex);
    void updateWindowTitleComboBox(bool showMessage);

    void setMIDICommandHandler(MIDICommandHandler* handler) { m_midiCommandHandler = handler; }
    void setPortAudioWrapper(PortAudioWrapper* wrapper) { m_portAudioWrapper = wrapper; }
    void setPortMIDIWrapper(PortMIDIWrapper* wrapper) { m_portMIDIWrapper = wrapper; }
    // Fills every page from the settings records without running a handler. Called once,
    // before the main window connects the dialog's signals.
    void setSettingsWidgets();
    // The dialog's own HTTP client (the URL tests) takes the TLS and client settings of the
    // main window's.
    void updateSecuritySettings(WebManager* source);
    // An empty text passes unchanged; any other gets "https://" unless it names http or https
    // and passes when Qt takes it for a URL. A refused text is reported in a box and false
    // returned; the caller then shows the stored value again.
    bool validateURL(QString& url);

    MIDICommandHandler* midiCommandHandler() const { return m_midiCommandHandler; }
    PortAudioWrapper* portAudioWrapper() const { return m_portAudioWrapper; }
    PortMIDIWrapper* portMidiWrapper() const { return m_portMIDIWrapper; }
    const WebManager& webManager() const { return m_webManager; }
    UpdateManager* updateManager() const { return m_updateManager; }

    // Whether the locked groups' widgets are enabled now.
    bool isAudioSettingsEnabled() const;
    bool isRecordSettingsEnabled() const;
    // Calls of the lock operations, for the main window's tests (one stop unlocks once).
    int audioLockCallCount() const { return m_audioLockCalls; }
    int recordLockCallCount() const { return m_recordLockCalls; }
    // The current list row.
    int shownPage() const;
    int windowTitleComboBoxUpdateCount() const { return m_windowTitleComboBoxUpdates; }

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

    // ---- Network Control and RAVIX Link pages (SettingsWindowRemote.cpp).
public slots:
    // Show the port the main window stored after binding another one; they emit nothing.
    void refreshRemoteAccessPortSlot();
    void refreshRavixLinkPortSlot();

private slots:
    void on_remoteAccessComboBox_currentIndexChanged(int index);
    void on_remotePortLineEdit_editingFinished();
    void on_remoteAllowedSendersLineEdit_editingFinished();
    // Qt 6.4: stateChanged(int) in place of checkStateChanged.
    void on_ravixLinkEnableCheckBox_stateChanged(int state);
    void on_ravixLinkPortSpinBox_valueChanged(int value);
    void on_ravixLinkPasswordLineEdit_editingFinished();
    void on_ravixLinkShowHidePasswordButton_clicked();

private:
    // The Link server never runs without a password: the box, and false when the field is blank.
    bool hasRavixLinkPassword();
    void hideRavixLinkPassword();
    // ---- End of the Network Control and RAVIX Link pages.

    // ---- Security page (SettingsWindowSecurity.cpp).
public:
    // Seams for tests: the certificate file and folder prompts (file and folder dialogs by
    // default; an empty result means cancelled). An empty function restores the default.
    using OpenFilePrompt = std::function<QString(QWidget* parent, const QString& title, const QString& filter)>;
    using FolderPrompt = std::function<QString(QWidget* parent, const QString& title)>;
    static void replaceOpenFilePrompt(OpenFilePrompt prompt);
    static void replaceFolderPrompt(FolderPrompt prompt);
    // The folder prompt for the pages' folder buttons, opening at the start folder; empty when
    // cancelled.
    static QString promptForFolder(QWidget* parent, const QString& title, const QString& startFolder);
    // A typed folder: every back slash becomes "/", and a text that is not empty ends in "/".
    static QString typedFolder(const QString& text);
    // Shows the lock's state from the settings store: the status, the set button's text, and
    // the protection boxes, usable only while a password is set.
    void updatePasswordStatus();

private slots:
    void on_certificateFileButton_clicked();
    void on_certificateFileLineEdit_editingFinished();
    void on_certificateFolderButton_clicked();
    void on_certificateFolderLineEdit_editingFinished();
    void on_allowSelfSignedCertsCheckBox_stateChanged(int state);
    void on_allowExpiredCertsCheckBox_stateChanged(int state);
    void on_allowHostNameMismatchCheckBox_stateChanged(int state);
    void on_ignoreAllSSLErrorsCheckBox_stateChanged(int state);
    void on_setPasswordButton_clicked();
    void on_removePasswordButton_clicked();
    void on_protectSettingsCheckBox_stateChanged(int state);
    void on_protectStationManagerCheckBox_stateChanged(int state);
    void on_protectServerManagerCheckBox_stateChanged(int state);
    void on_protectEncoderManagerCheckBox_stateChanged(int state);
    void on_protectSchedulerCheckBox_stateChanged(int state);
    void on_protectEffectsCheckBox_stateChanged(int state);
    void on_protectMixerCheckBox_stateChanged(int state);

private:
    // By SettingsManager::ProtectedWindow.
    QList<QCheckBox*> protectionCheckBoxes() const;
    // Writes the flag into the lock file; a refused write puts the flag and the box back.
    void changeProtection(SettingsManager::ProtectedWindow window, int state);
    // True when the lock file can be changed; otherwise says so in an error box.
    bool passwordFileWritable();
    // ---- End of the Security page.

    // ---- Record page (SettingsWindowRecord.cpp).
public:
    // Refills the encoder choice from the store's encoder list and selects the stored
    // encoder, or the first one when it is gone (whose codec then sets the extension).
    void updateRecordEncoderList();
    // The next recording's full path, with the current time and file number 1.
    void updateRecordFilePreview();

private slots:
    void on_recordEncoderComboBox_currentIndexChanged(int index);
    void on_editEncoderButton_clicked();
    void on_recordFolderLineEdit_editingFinished();
    void on_recordFolderButton_clicked();
    void on_recordFileNameLineEdit_editingFinished();
    void on_fileSplitIntervalCheckBox_stateChanged(int state);
    void on_fileSplitIntervalSpinBox_valueChanged(int value);
    void on_fileSplitNowButton_clicked();
    void on_syncFileSplitCheckBox_stateChanged(int state);
    void on_overwriteExistingFilesCheckBox_stateChanged(int state);
    void on_startRecordingOnAppLaunchCheckBox_stateChanged(int state);
    void on_startRecordingWhenConnectingCheckBox_stateChanged(int state);
    void on_startRecordingWhenConnectedCheckBox_stateChanged(int state);
    void on_stopRecordingWhenDisconnectedCheckBox_stateChanged(int state);
    void on_startRecordingOnSignalCheckBox_stateChanged(int state);
    void on_stopRecordingOnSilenceCheckBox_stateChanged(int state);
    void on_deleteRecordingsOlderThanDaysCheckBox_stateChanged(int state);
    void on_deleteRecordingsOlderThanDaysSpinBox_valueChanged(int value);
    void on_runRecordingsCleanUpButton_clicked();

private:
    // The record folder rule shared by the typed and the chosen folder: stored, shown
    // quietly, previewed, announced.
    void storeRecordFolder(const QString& folder);
    // ---- End of the Record page.

    // ---- Audio Player page (SettingsWindowAudioPlayerPage.cpp).
public:
    // "No library created yet", or the library's track count and the size of its files.
    void updateLibraryStats();
    // Bytes as the page shows them: one decimal, in KB below 1 MiB, MB below 1 GiB, else GB.
    static QString librarySizeText(qint64 byteCount);

private slots:
    void on_libraryChooseButton_clicked();
    void on_libraryOpenFolderButton_clicked();
    void on_libraryResetDefaultButton_clicked();
    void on_libraryCleanUpButton_clicked();

private:
    // What the constructor sets up on that page: the path, the threshold and the bindings.
    void setUpAudioPlayerPage();
    // Stores the track store path (empty: the default), points the library at it and tells
    // the player; shown is the path the line edit shows.
    void changeTrackStore(const QString& storedPath, const QString& shown);
    // ---- End of the Audio Player page.
    // ---- Song update and Song protocol pages (SettingsWindowSongUpdate.cpp,
    // SettingsWindowSongProtocol.cpp).
public:
    // The one check of every song format: it must hold %ARTIST% or %TITLE% and no other
    // %NAME% placeholder. A refused format is reported in a box and false returned.
    bool validateSongFormat(const QString& format);
    // Shows folder and file name of the song protocol, each expanded for this moment, as the
    // preview's text and tool tip.
    void updateSongProtocolFilePreview();
    // The delimiter stored for a typed text: "TAB" for tab in any letter case, "," for an
    // empty text, else the first character (a whole code point).
    static QString songProtocolDelimiter(const QString& text);
    // The Security page's replaceable file prompt, opened at a start path by the real dialog.
    static QString promptForFile(QWidget* parent, const QString& title, const QString& startPath);

private slots:
    void on_songFileGroupBox_clicked(bool checked);
    void on_songFilePathLineEdit_editingFinished();
    void on_songFileButton_clicked();
    void on_songFileReadModeComboBox_currentIndexChanged(int index);
    void on_songFileOutputFormatLineEdit_editingFinished();
    void on_songWindowTitleGroupBox_clicked(bool checked);
    void on_songWindowTitleComboBox_activated(int index);
    void on_songUpdateWindowTitlesButton_clicked();
    void on_songWindowTitleRemoveTextLineEdit_editingFinished();
    void on_songAppGroupBox_clicked(bool checked);
    void on_songAppComboBox_currentIndexChanged(int index);
    void on_songAppFormatLineEdit_editingFinished();
    void on_songRavixPlayerGroupBox_clicked(bool checked);
    void on_songRavixPlayerFormatLineEdit_editingFinished();
    void on_songURLGroupBox_clicked(bool checked);
    void on_songURLLineEdit_editingFinished();
    void on_songURLUpdateIntervalSpinBox_valueChanged(int value);
    void on_songNetworkGroupBox_clicked(bool checked);
    void on_songNetworkPortLineEdit_editingFinished();
    void on_songNetworkProtocolComboBox_currentIndexChanged(int index);
    void on_songNetworkInputFormatLineEdit_editingFinished();
    void on_songNetworkOutputFormatLineEdit_editingFinished();
    void on_songPrefixLineEdit_editingFinished();
    void on_songSuffixLineEdit_editingFinished();
    void on_songUpdateDelaySpinBox_valueChanged(int value);
    // Qt 6.4: stateChanged(int) in place of checkStateChanged.
    void on_songForceUTF8CheckBox_stateChanged(int state);
    void on_songProtocolGroupBox_clicked(bool checked);
    void on_songProtocolFolderLineEdit_editingFinished();
    void on_songProtocolFolderButton_clicked();
    void on_songProtocolFileNameLineEdit_editingFinished();
    void on_songProtocolFormatLineEdit_editingFinished();
    void on_songProtocolDelimiterLineEdit_editingFinished();

private:
    // A format field's edit: an accepted text is stored as typed and true returned; a refused
    // one puts the stored format back into the field.
    bool takeSongFormat(QLineEdit* lineEdit, QString& field);
    // ---- End of the Song pages.
    // ---- Audio page (SettingsWindowAudio.cpp). Every choice that changes how the devices
    // open is applied by a rebuild of the main window's graph first and stored only when the
    // rebuild says it succeeded; a refused one puts the widget and the graph back.
public:
    // Refills the three device combos and the six channel combos from the device layer, with
    // the stored devices selected; the first fill of a settings file takes the system's
    // default input as input 1 when no input is chosen.
    void populateAudioDeviceList();

private slots:
    void on_audioSearchDevicesButton_clicked();
    void on_sampleRateComboBox_currentIndexChanged(int index);
    void on_bufferSizeComboBox_currentIndexChanged(int index);
    void on_input1ComboBox_currentIndexChanged(int index);
    void on_input2ComboBox_currentIndexChanged(int index);
    void on_monitorComboBox_currentIndexChanged(int index);
    void on_input1LeftChannelComboBox_currentIndexChanged(int index);
    void on_input1RightChannelComboBox_currentIndexChanged(int index);
    void on_input2LeftChannelComboBox_currentIndexChanged(int index);
    void on_input2RightChannelComboBox_currentIndexChanged(int index);
    void on_monitorLeftChannelComboBox_currentIndexChanged(int index);
    void on_monitorRightChannelComboBox_currentIndexChanged(int index);
    void on_input1SumToMonoCheckBox_stateChanged(int state);
    void on_input2SumToMonoCheckBox_stateChanged(int state);
    void on_streamChannelModeComboBox_currentIndexChanged(int index);
    void on_recordChannelModeComboBox_currentIndexChanged(int index);
    void on_enableASIOCheckBox_stateChanged(int state);
    // The lower half: each writes its value into the store and announces it; only the
    // ducking destination and dithering rebuild the graph.
    void on_duckingGroupBox_clicked(bool checked);
    void on_duckingDestinationComboBox_currentIndexChanged(int index);
    void on_duckingThresholdSpinBox_valueChanged(int value);
    void on_duckingAmountSpinBox_valueChanged(int value);
    void on_duckingEnvelopeAttackSpinBox_valueChanged(int value);
    void on_duckingEnvelopeReleaseSpinBox_valueChanged(int value);
    void on_showShortTermLUFSCheckBox_stateChanged(int state);
    void on_signalThresholdSpinBox_valueChanged(int value);
    void on_silenceThresholdSpinBox_valueChanged(int value);
    void on_signalDetectionDurationSpinBox_valueChanged(double value);
    void on_silenceDetectionDurationSpinBox_valueChanged(double value);
    void on_ditheringCheckBox_stateChanged(int state);
    void on_enableAudioDebugCheckBox_stateChanged(int state);
    void on_openDebugFilesLocationButton_clicked();

private:
    // One device selection and its two channel combos, or a null selection for another combo.
    struct AudioDeviceRow {
        SettingsManager::AudioDeviceSelection* selection = nullptr;
        QComboBox* leftChannelComboBox = nullptr;
        QComboBox* rightChannelComboBox = nullptr;
    };
    AudioDeviceRow audioDeviceRow(QComboBox* deviceComboBox, SettingsManager::AudioSettings& settings) const;
    void handleAudioDeviceChanged(bool isInput, QComboBox* comboBox);
    // Rescans the devices, offers a device that came in, and ends with a rebuild from the
    // stored settings; the GUI thread waits for the scan.
    void searchAudioDevices();
    void offerNewAudioDevice(const QString& deviceName);
    void sumToMonoChanged(bool isInput1, int state);
    void channelModeChanged(bool isStreaming, int index);
    // The rebuild of a refused choice: the stored record, with no callback, so the main window
    // reports a further failure itself.
    void rebuildFromStoredAudioSettings();
    void showBufferSizeRestricted();
    // ---- End of the Audio page.

    // ---- MIDI Control page (SettingsWindowMidi.cpp). Every edit goes into the store's
    // record and into the running command handler at once.
public:
    // Refills the device list from the wrapper, with the stored device current when listed.
    void populateMIDIDeviceList();
    // Ends MIDI learn: the handler dispatches messages again and the button reads "Learn".
    void stopMIDILearning();
    bool isMIDILearning() const { return m_midiLearning; }

private slots:
    void on_midiDeviceComboBox_currentIndexChanged(int index);
    void on_midiSearchDevicesButton_clicked();
    void on_midiLearnButton_clicked();
    void on_midiCommandComboBox_currentIndexChanged(int index);
    void on_midiCommandGroupBox_clicked(bool checked);
    void on_midiCommandChannelComboBox_currentIndexChanged(int index);
    void on_midiCCModeComboBox_currentIndexChanged(int index);
    // Qt 6.4: stateChanged(int) in place of checkStateChanged.
    void on_midiSoftTakeoverCheckBox_stateChanged(int state);
    void on_midiCommandCCNumLineEdit_editingFinished();
    void on_midiResetSettingsButton_clicked();
    void midiCommandLearnedSlot(MIDICommandTypes::MIDICommand* command);
    void midiControlAlreadyUsedSlot(MIDICommandTypes::MIDICommand* command);
    void midiNoteOnNotSupportedSlot(MIDICommandTypes::MIDICommand* command);

private:
    // Shows the store's command of that row in the editors, quietly.
    void showMIDICommand(int index);
    // The store's command of the selected row, or null after recording the message.
    MIDICommandTypes::MIDICommand* selectedMIDICommand(const QString& invalidIndexMessage, const char* prettyFunction);
    // One learn warning at a time: a held pad would otherwise stack a box per message.
    void showMIDILearnWarning(const QString& text);

    bool m_midiLearnWarningOpen = false;
    // ---- End of the MIDI Control page.

protected:
    // Ends MIDI learn: hidden, the page could no longer show what the next control touched
    // is bound to, and MIDI control of the show would stay suspended.
    void hideEvent(QHideEvent* event) override;
    // ---- Notifications page (SettingsWindowNotifications.cpp). Qt 6.4: the check boxes
    // connect by name to stateChanged(int), which carries a Qt::CheckState.
public:
    // Sends one test request of the URL (placeholders replaced by sample values) with the
    // chosen method and ties its outcome to the button; false when it was refused: another
    // test is outstanding, or the URL is empty or not http or https.
    bool testURL(QString& url, QPushButton* button);
    bool isTestURLInProgress() const { return m_testURLInProgress; }

private slots:
    void on_smtpServerLineEdit_editingFinished();
    void on_smtpPortLineEdit_editingFinished();
    void on_smtpUserLineEdit_editingFinished();
    void on_smtpPasswordLineEdit_editingFinished();
    void on_smtpSenderLineEdit_editingFinished();
    void on_smtpRecipientLineEdit_editingFinished();
    void on_subjectLineEdit_editingFinished();
    void on_smtpUseTLSCheckBox_stateChanged(int state);
    void on_messagePlainTextEdit_textChanged();
    void on_emailServerConnectedCheckBox_stateChanged(int state);
    void on_emailServerDisconnectedCheckBox_stateChanged(int state);
    void on_emailRecordingStartedCheckBox_stateChanged(int state);
    void on_emailRecordingStoppedCheckBox_stateChanged(int state);
    void on_emailRecordingFileSplitCheckBox_stateChanged(int state);
    void on_emailSongUpdatedCheckBox_stateChanged(int state);
    void on_emailSilenceDetectedCheckBox_stateChanged(int state);
    void on_emailSignalDetectedCheckBox_stateChanged(int state);
    void on_sendTestMailButton_clicked();
    void on_httpMethodButtonGroup_buttonClicked(QAbstractButton* button);
    void on_urlStationConnectedGroupBox_clicked(bool checked);
    void on_urlStationConnectedLineEdit_editingFinished();
    void on_urlStationConnectedTestButton_clicked();
    void on_urlStationDisconnectedGroupBox_clicked(bool checked);
    void on_urlStationDisconnectedLineEdit_editingFinished();
    void on_urlStationDisconnectedTestButton_clicked();
    void on_urlRecordingStartedGroupBox_clicked(bool checked);
    void on_urlRecordingStartedLineEdit_editingFinished();
    void on_urlRecordingStartedTestButton_clicked();
    void on_urlRecordingStoppedGroupBox_clicked(bool checked);
    void on_urlRecordingStoppedLineEdit_editingFinished();
    void on_urlRecordingStoppedTestButton_clicked();
    void on_urlRecordingFileSplitGroupBox_clicked(bool checked);
    void on_urlRecordingFileSplitLineEdit_editingFinished();
    void on_urlRecordingFileSplitTestButton_clicked();
    void on_urlSongUpdatedGroupBox_clicked(bool checked);
    void on_urlSongUpdatedLineEdit_editingFinished();
    void on_urlSongUpdatedTestButton_clicked();
    void on_urlSilenceDetectedGroupBox_clicked(bool checked);
    void on_urlSilenceDetectedLineEdit_editingFinished();
    void on_urlSilenceDetectedTestButton_clicked();
    void on_urlSignalDetectedGroupBox_clicked(bool checked);
    void on_urlSignalDetectedLineEdit_editingFinished();
    void on_urlSignalDetectedTestButton_clicked();

private:
    // The stored mail server, sender and recipient an event mail needs; the first gap is
    // reported in a box.
    bool validateMailSettings();
    // An event box's change: a tick passes the mail check first; a refused tick is undone.
    void changeMailEvent(QCheckBox* checkBox, bool& flag, int state);
    // A mail address field: empty or a valid address is stored; another text is refused.
    void takeMailAddress(QLineEdit* lineEdit, QString& field);
    // A URL field: the text the URL check accepts is stored and shown; a refused one puts
    // the stored URL back.
    void takeNotificationURL(QLineEdit* lineEdit, QString& field);
    void changeURLEvent(bool& flag, bool checked);
    void testURLOf(QLineEdit* lineEdit, QPushButton* button);
    // Shows the test request's result box, then frees the button and the next test.
    void finishURLTest(QPushButton* button, bool success, const QString& errorMessage);
    // ---- End of the Notifications page.

protected:
    // Writes the settings file when every required path and URL is set; otherwise, or when the
    // file cannot be written, says why and stays open.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    // SettingsWindowStream.cpp. Qt 6.4 has no checkStateChanged: the check boxes connect by
    // name to stateChanged(int), which carries a Qt::CheckState.
    void on_autoStartStreamCheckBox_stateChanged(int state);
    void on_startStreamingOnSignalCheckBox_stateChanged(int state);
    void on_stopStreamingOnSilenceCheckBox_stateChanged(int state);
    void on_reconnectDelaySpinBox_valueChanged(double value);
    void on_reconnectModeComboBox_currentIndexChanged(int index);
    void on_showListenerCountCheckBox_stateChanged(int state);
    void on_listenerUpdateIntervalSpinBox_valueChanged(int value);

    // SettingsWindowMisc.cpp.
    void on_checkForUpdatesCheckBox_stateChanged(int state);
    void on_checkForUpdatesNowButton_clicked();
    void on_stayOnTopCheckBox_stateChanged(int state);
    void on_rememberWindowGeometryCheckBox_stateChanged(int state);
    void on_confirmOnCloseCheckBox_stateChanged(int state);
    void on_uiScaleSpinBox_valueChanged(int value);
    void on_customWindowTitleLineEdit_textEdited(const QString& text);
    void on_logLevelComboBox_currentIndexChanged(int index);

private:
    // The first failed close check, as its box's title and text; empty when all pass.
    struct CloseRefusal {
        QString title;
        QString text;
    };
    CloseRefusal firstCloseRefusal() const;
    // A check box stores true exactly when its new state is Checked.
    static bool isCheckedState(int state) { return static_cast<Qt::CheckState>(state) == Qt::Checked; }

    // One fill per page, in the order setSettingsWidgets runs them. The pages whose handlers
    // are not built yet keep the widgets the form and the constructor gave them.
    void fillAudioPlayerPage();
    void fillStreamPage();
    void fillRecordPage();
    void fillAudioPage();
    void fillSongUpdatePage();
    void fillSongProtocolPage();
    void fillNetworkControlPage();
    void fillMIDIControlPage();
    void fillRavixLinkPage();
    void fillNotificationsPage();
    void fillSecurityPage();
    void fillMiscPage();

    // A sum-to-mono box is usable only for a device with at least two inputs; without a device
    // layer no device is known.
    void updateSumToMonoEnabled();
    void updateSumToMonoEnabled(QCheckBox* checkBox, const QString& deviceName);
    QList<QWidget*> lockedAudioWidgets() const;
    QList<QWidget*> lockedRecordWidgets() const;

    Ui::SettingsWindow* ui = nullptr;
    MIDICommandHandler* m_midiCommandHandler = nullptr;
    PortAudioWrapper* m_portAudioWrapper = nullptr;
    PortMIDIWrapper* m_portMIDIWrapper = nullptr;
    SettingsManager* m_settingsManager = nullptr;
    AudioDebugWriter* m_audioDebugWriter = nullptr;
    // The URL tests' own HTTP client, with the TLS settings copied from the main window's.
    WebManager m_webManager;
    // The manual update check of the Misc page; a child of the dialog.
    UpdateManager* m_updateManager = nullptr;
    bool m_midiLearning = false;
    bool m_testURLInProgress = false;

    // Calls the main window's tests count until the pages behind them exist.
    int m_audioLockCalls = 0;
    int m_recordLockCalls = 0;
    int m_windowTitleComboBoxUpdates = 0;
};
