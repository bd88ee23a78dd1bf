// The VST3 rack's plug-in states, carried across graph rebuilds and program runs: every
// rebuild makes a new rack and loads its plug-ins again, so their settings live in the state
// files of the settings store between two racks. GUI thread.

#include "engine/StationEngine.h"

#include <QByteArray>
#include <QDebug>

#include "audio/effects/APVst3FxNode.h"
#include "audio/effects/Vst3PluginHost.h"
#include "core/SettingsManager.h"

namespace {

const QString kRackNodeName = QStringLiteral("vst3 rack");
// A state blob with neither a component part nor a controller part: its two lengths of 0.
constexpr int kEmptyStateBytes = 8;

// Gives a slot whose plug-in loaded the settings saved for it, or else those saved for its
// class, while the operator wants them remembered.
void restoreSavedState(APVst3FxNode* rack, int slotIndex)
{
    const SettingsManager* settings = SettingsManager::instance();
    if (!settings->vst3FxSettings.rememberPluginSettings || !rack->isPluginLoaded(slotIndex)) {
        return;
    }
    const QString classUid = rack->getPluginInfo(slotIndex).uid;
    QByteArray state = settings->loadVst3PluginStateBySlotId(rack->getSlotId(slotIndex), classUid);
    if (state.isEmpty()) {
        state = settings->loadVst3PluginStateByClassUid(classUid);
    }
    if (!state.isEmpty()) {
        rack->setPluginState(slotIndex, state);
    }
}

} // namespace

int StationEngine::findVst3SlotIndex(const QString& slotId) const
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

void StationEngine::saveVst3SlotState(int slotIndex)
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
    const QByteArray state = rack->getPluginState(slotIndex);
    // A plug-in whose getState failed gives no part at all; saving that would replace the
    // settings an earlier save kept, and they would be gone at the next start.
    if (state.size() <= kEmptyStateBytes) {
        qWarning().noquote() << QStringLiteral("VST3 plugin %1 gave no state; the saved state of slot %2 is kept")
                                    .arg(info.name, rack->getSlotId(slotIndex));
        return;
    }
    settings->saveVst3PluginState(info.name, info.vendor, info.uid, info.path, rack->getSlotId(slotIndex), state);
}

void StationEngine::watchVst3PluginState(int slotIndex)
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

void StationEngine::applyVst3SlotStates()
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

void StationEngine::onVst3PluginStateChanged(const QString& slotId)
{
    const int slotIndex = findVst3SlotIndex(slotId);
    if (slotIndex >= 0) {
        saveVst3SlotState(slotIndex);
    }
}

APVst3FxNode* StationEngine::restoreVst3Slots()
{
    APVst3FxNode* rack = node<APVst3FxNode>(kRackNodeName);
    if (!rack) {
        return nullptr;
    }
    for (const SettingsManager::Vst3PluginSlot& slot : SettingsManager::instance()->vst3FxSettings.plugins) {
        // The rack appends a slot whether or not the plug-in loads, so list entry i stays
        // rack slot i; the host has logged why a load failed.
        rack->addPlugin(slot.slotId, slot.pluginPath, slot.pluginClassUid);
        const int slotIndex = rack->getPluginCount() - 1;
        restoreSavedState(rack, slotIndex);
        watchVst3PluginState(slotIndex);
    }
    applyVst3SlotStates();
    return rack;
}

void StationEngine::saveAllVst3SlotStates()
{
    const APVst3FxNode* rack = node<APVst3FxNode>(kRackNodeName);
    const int slotCount = rack ? rack->getPluginCount() : 0;
    for (int slotIndex = 0; slotIndex < slotCount; ++slotIndex) {
        saveVst3SlotState(slotIndex);
    }
}

// ---- The effects dialog's VST3 changes. Without a rack the dialog's list is all there is
// until the next build.

void StationEngine::addVst3Plugin(const QString& slotId, const QString& pluginPath, const QString& classUid)
{
    if (APVst3FxNode* rack = node<APVst3FxNode>(kRackNodeName)) {
        // The rack appends the slot whether or not the plug-in loads, so the list and the
        // rack keep the same order.
        rack->addPlugin(slotId, pluginPath, classUid);
        const int slotIndex = findVst3SlotIndex(slotId);
        if (slotIndex >= 0) {
            restoreSavedState(rack, slotIndex);
            watchVst3PluginState(slotIndex);
            for (const SettingsManager::Vst3PluginSlot& slot : SettingsManager::instance()->vst3FxSettings.plugins) {
                if (slot.slotId == slotId) {
                    rack->setPluginEnabled(slotIndex, slot.isEnabled);
                    break;
                }
            }
        }
    }}

void StationEngine::removeVst3Plugin(int index, const QString& slotId)
{
    if (APVst3FxNode* rack = node<APVst3FxNode>(kRackNodeName)) {
        const int slotIndex = findVst3SlotIndex(slotId);
        rack->removePlugin(slotIndex >= 0 ? slotIndex : index);
    }}

void StationEngine::moveVst3Plugin(int fromIndex, int toIndex)
{
    if (APVst3FxNode* rack = node<APVst3FxNode>(kRackNodeName)) {
        rack->movePlugin(fromIndex, toIndex);
    }}

void StationEngine::setVst3BypassAll(bool bypassAll)
{
    if (APVst3FxNode* rack = node<APVst3FxNode>(kRackNodeName)) {
        rack->setMasterEnabled(!bypassAll);
    }
}

void StationEngine::setVst3SlotEnabled(int index, bool isEnabled)
{
    if (APVst3FxNode* rack = node<APVst3FxNode>(kRackNodeName)) {
        rack->setPluginEnabled(index, isEnabled);
    }
}
