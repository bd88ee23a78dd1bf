#pragma once

#include <functional>

#include <QDialog>
#include <QString>

#include "core/LastError.h"
#include "core/SettingsManager.h"

class APVst3FxNode;
class CompMeterWidget;

// The effects dialog, so far only as far as the station engine needs it: the signals of live
// effect changes, the rebuild request of an order or routing change, the flag that refuses
// such changes while on air or recording, the two gain-reduction meters and the hand-over of
// the VST3 rack node. GUI thread.
class EffectsWindow : public QDialog, public LastError
{
    Q_OBJECT

public:
    explicit EffectsWindow(QWidget* parent = nullptr);
    ~EffectsWindow() override;

    void disableRoutingChanges();
    void enableRoutingChanges();
    bool isRoutingChangeAllowed() const { return m_routingChangeAllowed; }
    int routingLockCallCount() const { return m_routingLockCalls; }

    CompMeterWidget* getCompMeter() const { return m_compMeter; }
    CompMeterWidget* getLimiterMeter() const { return m_limiterMeter; }

    // Forgets the rack node; its plug-in editors are hidden until a new rack comes.
    void detachVst3RackNode();
    void setVst3RackNode(APVst3FxNode* rackNode);
    APVst3FxNode* vst3RackNode() const { return m_rackNode; }

signals:
    // An order or routing change, which needs a rebuild of the graph.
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

private:
    CompMeterWidget* m_compMeter = nullptr;
    CompMeterWidget* m_limiterMeter = nullptr;
    APVst3FxNode* m_rackNode = nullptr;
    bool m_routingChangeAllowed = true;
    int m_routingLockCalls = 0;
};
