// The VST3 rack's plug-in states, carried across graph rebuilds and program runs: every
// rebuild makes a new rack and loads its plug-ins again, so their settings live in the state
// files of the settings store between two racks. GUI thread.

#include "ui/main/MainWindow.h"

#include <QByteArray>
#include <QDebug>

#include "audio/effects/APVst3FxNode.h"
#include "audio/effects/Vst3PluginHost.h"
#include "core/SettingsManager.h"
#include "ui/dialogs/EffectsWindow.h"

namespace {

const QString kRackNodeName = QStringLiteral("vst3 rack");

} // namespace

int MainWindow::findVst3SlotIndex(const QString& slotId) const
{
    const APVst3FxNode* rack = node<APVst3FxNode>(kRackNodeName);
    if (!rack) {
        return -1;
    }
    for (int index = 0; index < rack->getPluginCount(); ++index) {
        if (rack->getSlotId(index) == slotId) {
            return index;
        }
    }
    return -1;
}

void MainWindow::saveVst3SlotState(int slotIndex)
{
    SettingsManager* settings = SettingsManager::instance();
    APVst3FxNode* rack = node<APVst3FxNode>(kRackNodeName);
    // A slot whose plug-in did not load has nothing of its own to save; writing its empty
    // state would overwrite what an earlier run saved for it.
    if (!settings->vst3FxSettings.rememberPluginSettings || slotIndex < 0 || !rack
        || slotIndex >= rack->getPluginCount() || !rack->isPluginLoaded(slotIndex)) {
        return;
    }
    const Vst3PluginHost::PluginInfo info = rack->getPluginInfo(slotIndex);
    settings->saveVst3PluginState(info.name, info.vendor, info.uid, info.path, rack->getSlotId(slotIndex),
                                  rack->getPluginState(slotIndex));
}

void MainWindow::watchVst3PluginState(int slotIndex)
{
    APVst3FxNode* rack = node<APVst3FxNode>(kRackNodeName);
    Vst3PluginHost* host = rack ? rack->getPluginHost(slotIndex) : nullptr;
    if (!host) {
        return;
    }
    // The handler keeps the slot's id, not its index: slots move and go while it lives.
    const QString slotId = rack->getSlotId(slotIndex);
    connect(host, &Vst3PluginHost::pluginStateChangedSignal, this,
            [this, slotId] { onVst3PluginStateChanged(slotId); });
}

void MainWindow::applyVst3SlotStates()
{
    APVst3FxNode* rack = node<APVst3FxNode>(kRackNodeName);
    if (!rack) {
        return;
    }
    const SettingsManager::Vst3FxSettings& fx = SettingsManager::instance()->vst3FxSettings;
    for (int index = 0; index < rack->getPluginCount(); ++index) {
        const bool isEnabled = index < fx.plugins.size() ? fx.plugins.at(index).isEnabled : true;
        rack->setPluginEnabled(index, isEnabled);
    }
    rack->setMasterEnabled(!fx.bypassAll);
}

void MainWindow::onVst3PluginStateChanged(const QString& slotId)
{
    const int slotIndex = findVst3SlotIndex(slotId);
    if (slotIndex >= 0) {
        saveVst3SlotState(slotIndex);
    }
}

void MainWindow::restoreVst3Slots()
{
    APVst3FxNode* rack = node<APVst3FxNode>(kRackNodeName);
    if (!rack) {
        return;
    }
    SettingsManager* settings = SettingsManager::instance();
    const SettingsManager::Vst3FxSettings& fx = settings->vst3FxSettings;
    for (const SettingsManager::Vst3PluginSlot& slot : fx.plugins) {
        // The rack appends a slot whether or not the plug-in loads, so list entry i stays
        // rack slot i; the host has logged why a load failed.
        rack->addPlugin(slot.slotId, slot.pluginPath, slot.pluginClassUid);
        const int slotIndex = rack->getPluginCount() - 1;
        if (fx.rememberPluginSettings && rack->isPluginLoaded(slotIndex)) {
            QByteArray state = settings->loadVst3PluginStateBySlotId(slot.slotId);
            if (state.isEmpty()) {
                state = settings->loadVst3PluginStateByClassUid(rack->getPluginInfo(slotIndex).uid);
            }
            if (!state.isEmpty()) {
                rack->setPluginState(slotIndex, state);
            }
        }
        watchVst3PluginState(slotIndex);
    }
    applyVst3SlotStates();
    if (m_effectsWindow) {
        m_effectsWindow->setVst3RackNode(rack);
    }
}

void MainWindow::saveAllVst3SlotStates()
{
    const APVst3FxNode* rack = node<APVst3FxNode>(kRackNodeName);
    const int slotCount = rack ? rack->getPluginCount() : 0;
    for (int slotIndex = 0; slotIndex < slotCount; ++slotIndex) {
        saveVst3SlotState(slotIndex);
    }
}
