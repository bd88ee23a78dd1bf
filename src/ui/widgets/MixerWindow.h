#pragma once

#include <QDialog>
#include <QString>

#include "core/LastError.h"
#include "core/MixerGainRange.h"

class FloatSlider;
class QCloseEvent;
class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class QShowEvent;
class SettingsManager;
class SliderSpinBoxWidget;
class VUMeterWidget;

namespace Ui {
class MixerWindow;
}

// The mixing desk: one strip per channel of the audio graph (meter, loudness read-out, gain
// in dB, mute and headphone buttons) and the crossfader between the two inputs. It carries no
// audio: every operator action is written into the mixer record of the settings store and
// announced by a signal, which the station engine turns into node changes. The graph builder
// shows, hides and enables strips and feeds the meters. GUI thread; created once without a
// parent and kept until exit, so showing and hiding keep all state.
class MixerWindow : public QDialog, public LastError
{
    Q_OBJECT

public:
    // The span of every gain control, as the form sets it.
    static constexpr double kGainMinimumDb = MixerGainRange::kMinimumDb;
    static constexpr double kGainMaximumDb = MixerGainRange::kMaximumDb;
    // A stored gain as the control shows it and the graph plays it: not a number as 0 dB,
    // anything else held to the controls' span. A hand-edited file can hold any number.
    static double gainInRange(double storedDb) { return MixerGainRange::inRange(storedDb); }

    explicit MixerWindow(QWidget* parent = nullptr);
    ~MixerWindow() override;

    void setInput1Visible(bool visible);
    void setInput2Visible(bool visible);
    void setRavixLinkVisible(bool visible);
    void setMonitorVisible(bool visible);
    void setCrossFaderEnabled(bool enabled);

    // Enabling or disabling keeps the button's checked state.
    void setInput1MonitorEnabled(bool enabled);
    void setInput2MonitorEnabled(bool enabled);
    void setPlayerMonitorEnabled(bool enabled);
    void setRavixLinkMonitorEnabled(bool enabled);
    void setStreamingMonitorEnabled(bool enabled);
    void setRecordingMonitorEnabled(bool enabled);

    void setSampleRate(int sampleRate);
    // The master's loudness label stays hidden either way.
    void setShowShortTermLUFS(bool show);
    // The codec comes from the contributor's hello and is shown as plain text.
    void setRavixLinkStatus(bool connected, const QString& codec, int kbps, int sampleRate, int channels);
    // Stores and announces the state even when the button already shows it.
    void setMonitorMuted(bool muted);

    // Each makes its source the only monitor source and emits monitorSelectionChanged.
    void selectInput1Monitor();
    void selectInput2Monitor();
    void selectPlayerMonitor();
    void selectRavixLinkMonitor();
    void selectStreamingMonitor();
    void selectRecordingMonitor();
    // Leaves no monitor source, silently: the caller takes the monitor over itself.
    void clearMonitorSelection();

    void saveWindowGeometry();

    VUMeterWidget* input1VUMeter() const;
    VUMeterWidget* input2VUMeter() const;
    VUMeterWidget* playerVUMeter() const;
    VUMeterWidget* ravixLinkVUMeter() const;
    VUMeterWidget* streamingVUMeter() const;
    VUMeterWidget* recordingVUMeter() const;
    VUMeterWidget* monitorVUMeter() const;

    SliderSpinBoxWidget* input1GainSlider() const;
    SliderSpinBoxWidget* input2GainSlider() const;
    SliderSpinBoxWidget* playerGainSlider() const;
    SliderSpinBoxWidget* ravixLinkGainSlider() const;
    SliderSpinBoxWidget* streamingGainSlider() const;
    SliderSpinBoxWidget* recordingGainSlider() const;
    SliderSpinBoxWidget* monitorGainSlider() const;
    SliderSpinBoxWidget* masterGainSlider() const;

    QPushButton* input1MuteButton() const;
    QPushButton* input2MuteButton() const;
    QPushButton* playerMuteButton() const;
    QPushButton* ravixLinkMuteButton() const;
    QPushButton* monitorMuteButton() const;
    QPushButton* streamingMuteButton() const;
    QPushButton* recordingMuteButton() const;

    FloatSlider* crossFaderSlider() const;

signals:
    void input1MuteClicked(bool isMuted);
    void input2MuteClicked(bool isMuted);
    void playerMuteClicked(bool isMuted);
    void ravixLinkMuteClicked(bool isMuted);
    void monitorMuteClicked(bool isMuted);
    void streamingMuteClicked(bool isMuted);
    void recordingMuteClicked(bool isMuted);

    void input1GainChanged(double value);
    void input2GainChanged(double value);
    void playerGainChanged(double value);
    void ravixLinkGainChanged(double value);
    void streamingGainChanged(double value);
    void recordingGainChanged(double value);
    void monitorGainChanged(double value);
    void masterGainChanged(double value);

    void crossFaderChanged(float value);
    void monitorSelectionChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void input1MuteButton_clicked(bool isChecked);
    void input2MuteButton_clicked(bool isChecked);
    void playerMuteButton_clicked(bool isChecked);
    void ravixLinkMuteButton_clicked(bool isChecked);
    void monitorMuteButton_clicked(bool isChecked);
    void streamingMuteButton_clicked(bool isChecked);
    void recordingMuteButton_clicked(bool isChecked);

    void input1GainSlider_valueChanged(double value);
    void input2GainSlider_valueChanged(double value);
    void playerGainSlider_valueChanged(double value);
    void ravixLinkGainSlider_valueChanged(double value);
    void streamingGainSlider_valueChanged(double value);
    void recordingGainSlider_valueChanged(double value);
    void monitorGainSlider_valueChanged(double value);
    void masterGainSlider_valueChanged(double value);

    void crossFaderSlider_valueChanged(float value);

    void input1MonitorButton_clicked(bool isChecked);
    void input2MonitorButton_clicked(bool isChecked);
    void playerMonitorButton_clicked(bool isChecked);
    void ravixLinkMonitorButton_clicked(bool isChecked);
    void streamingMonitorButton_clicked(bool isChecked);
    void recordingMonitorButton_clicked(bool isChecked);

private:
    // The six monitor sources, in the order of the buttons.
    enum class MonitorSource : int {
        Input1 = 0,
        Input2,
        Player,
        RavixLink,
        Streaming,
        Recording,
    };
    static constexpr int kMonitorSourceCount = 6;

    void applyStoredSettings();
    void connectControls();
    QPushButton* monitorButton(MonitorSource source) const;
    bool& monitorFlag(MonitorSource source);
    void uncheckAllMonitorSources();
    void monitorButtonClicked(MonitorSource source, bool isChecked);
    void fitWidthToContents();
    void growWidthToScrollBar(int passesLeft);

    Ui::MixerWindow* ui = nullptr;
    SettingsManager* m_settings = nullptr;
    // Owned by the Link meter.
    QGraphicsOpacityEffect* m_ravixLinkOpacityEffect = nullptr;
    bool m_isShownOnce = false;
};
