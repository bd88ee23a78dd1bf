#pragma once

#include <functional>

#include <QDialog>
#include <QList>
#include <QString>

#include "core/LastError.h"
#include "core/SettingsManager.h"

class APVst3FxNode;
class CompMeterWidget;
class QCloseEvent;
class QComboBox;
class SliderSpinBoxWidget;
class Ui_EffectsWindow;

// The "RAVIX Audio Effects" dialog. It works on the settings store's live records: every
// control writes its change into the record at once and announces it by a signal, which the
// main window passes on to the effect nodes; closing the dialog saves the settings file. A
// change of the effects order or of an effect's routing is stored first and then applied by a
// rebuild of the whole graph, which the main window runs inside audioDeviceSettingsChangedSignal
// and reports through its callback; a failed rebuild puts the previous value back. The dialog
// also holds the two gain-reduction meters, the flag that locks order and routing changes
// while on air or recording, and the VST3 rack node of the current graph. GUI thread.
class EffectsWindow : public QDialog, public LastError
{
    Q_OBJECT

public:
    explicit EffectsWindow(QWidget* parent = nullptr);
    ~EffectsWindow() override;

    CompMeterWidget* getCompMeter() const;
    CompMeterWidget* getLimiterMeter() const;

    void disableRoutingChanges();
    void enableRoutingChanges();
    bool isRoutingChangeAllowed() const { return routingChangesAllowed; }

    APVst3FxNode* vst3RackNode() const { return m_vst3RackNode; }
    int vst3RackRefreshCount() const { return m_vst3RackRefreshCount; }

signals:
    // An order or routing change, which needs a rebuild of the graph. The receiver rebuilds
    // from the settings store and calls the callback once, before the emit returns.
    void audioDeviceSettingsChangedSignal(SettingsManager::AudioSettings audioSettings,
                                          std::function<void(bool success)> callback);

    void EQEnableChanged(bool isEnabled);
    void EQPresetChanged(int presetIndex, QString presetName);
    void EQValueChanged(int EQNum, double value);
    void compEnableChanged(bool isEnabled);
    void compModeChanged(int modeIndex);
    void compThresholdChanged(double value);
    void compRatioChanged(double value);
    void compAttackChanged(double value);
    void compReleaseChanged(double value);
    void compMakeupGainChanged(double value);
    void limiterEnableChanged(bool isEnabled);
    void limiterPreGainChanged(double value);
    void limiterAttackChanged(double value);
    void limiterReleaseChanged(double value);
    void limiterCeilingChanged(double value);
    void vst3BypassAllChanged(bool bypassAll);
    void vst3SlotEnableChanged(int index, bool isEnabled);
    void vst3PluginAdded(QString slotId, QString pluginPath, QString classUid);
    void vst3PluginRemoved(int index, QString slotId);
    void vst3PluginMoved(int fromIndex, int toIndex);

public slots:
    void setVst3RackNode(APVst3FxNode* node);
    // Forgets the rack node before its graph is cleared.
    void detachVst3RackNode();
    void refreshVst3Rack();
    void persistVst3EditorVisibility();

protected:
    // Saves the settings file first; a save that fails is reported and keeps the dialog open,
    // so the operator can try again.
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_effectsOrderComboBox_currentIndexChanged(int index);
    void on_EQRoutingComboBox_currentIndexChanged(int index);
    void on_compRoutingComboBox_currentIndexChanged(int index);
    void on_limiterRoutingComboBox_currentIndexChanged(int index);
    void on_vstRoutingComboBox_currentIndexChanged(int index);
    void on_EQGroupBox_clicked(bool enabled);
    void on_EQResetButton_clicked();
    void on_EQPresetsComboBox_currentIndexChanged(int index);
    void EQ32HzSlider_valueChanged(double value);
    void EQ64HzSlider_valueChanged(double value);
    void EQ125HzSlider_valueChanged(double value);
    void EQ250HzSlider_valueChanged(double value);
    void EQ500HzSlider_valueChanged(double value);
    void EQ1000HzSlider_valueChanged(double value);
    void EQ2000HzSlider_valueChanged(double value);
    void EQ4000HzSlider_valueChanged(double value);
    void EQ8000HzSlider_valueChanged(double value);
    void EQ16000HzSlider_valueChanged(double value);
    void on_compGroupBox_clicked(bool enabled);
    void on_compResetButton_clicked();
    void on_compModeComboBox_currentIndexChanged(int index);
    void compThresholdSlider_valueChanged(double value);
    void compRatioSlider_valueChanged(double value);
    void compAttackSlider_valueChanged(double value);
    void compReleaseSlider_valueChanged(double value);
    void compMakeupSlider_valueChanged(double value);
    void on_limiterGroupBox_clicked(bool enabled);
    void on_limiterResetButton_clicked();
    void limiterPreGainSlider_valueChanged(double value);
    void limiterAttackSlider_valueChanged(double value);
    void limiterReleaseSlider_valueChanged(double value);
    void limiterCeilingSlider_valueChanged(double value);

private:
    // The four effects whose insertion point a routing combo chooses.
    enum class RoutedEffect { Equalizer, Compressor, Limiter, Vst3 };

    void changeRouting(RoutedEffect effect, int index);
    QComboBox* routingComboBox(RoutedEffect effect) const;
    QString& storedRouting(RoutedEffect effect) const;
    // False, after a box saying why, for a routing into an input that has no device.
    bool isRoutingValid(const QString& routing);
    // Runs from the event loop after a failed rebuild, whose callback has put the previous
    // value back: the failure box, then one rebuild with the restored settings, so the graph
    // runs what the dialog shows. A failure of that rebuild is only logged.
    void reportFailedRebuild(const QString& title, const QString& text, const QString& restoredWhat);
    void fillOrderAndRoutingCombos();
    void loadStoredSettings();
    void connectSliders();
    // Loads the named preset of the shared table into the record and the band controls.
    void applyPreset(int index);
    void storeBand(int band, double value);
    QList<SliderSpinBoxWidget*> bandSliders() const;

    Ui_EffectsWindow* ui = nullptr;
    SettingsManager* settingsManager = nullptr;
    APVst3FxNode* m_vst3RackNode = nullptr;
    bool routingChangesAllowed = true;
    int m_vst3RackRefreshCount = 0;
};
