#pragma once

#include <functional>

#include <QDialog>

#include "core/SettingsManager.h"

// The settings dialog, so far only as far as the station engine needs it: the signals that
// announce changed settings and the calls that lock its audio and recording controls while a
// station is on air or a recording runs. The lock calls are kept as a count and a state, so
// the engine's behaviour can be observed. GUI thread.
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

public:
    int ravixLinkPortRefreshCount() const { return m_ravixLinkPortRefreshes; }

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
    void ravixLinkSettingsChangedSignal();

private:
    bool m_audioSettingsEnabled = true;
    bool m_recordSettingsEnabled = true;
    int m_audioLockCalls = 0;
    int m_recordLockCalls = 0;
    int m_shownPage = -1;
    int m_windowTitleComboBoxUpdates = 0;
    int m_ravixLinkPortRefreshes = 0;
};
