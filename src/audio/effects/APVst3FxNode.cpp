/*
 * Runs each block through an ordered list of plug-ins, every one reading what the one before it
 * left in the same buffers. A connection tears down and sets up all entries; a list change does so
 * just for the entries it touches, between pause and resume. The ready flag and the base class's
 * busy flag together keep blocks and list changes apart. Two fades exist side by side: the master
 * switch fades the whole rack through the base class's stages, while each slot has its own pending
 * flags, which processChain turns into a one-block mix of plug-in output and input.
 */
#include "audio/effects/APVst3FxNode.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QDebug>
#include <QList>

APVst3FxNode::APVst3FxNode()
    : APPassThroughNode(1, "APVst3FxNode")
{
}

APVst3FxNode::~APVst3FxNode()
{
    // Must come before the entries go: the base destructor also waits for a running block, but
    // only after this class's members are gone.
    pause();
    // The hosts belong to the GUI thread; there their destruction stops and releases the
    // plug-ins. An event loop of that thread deletes them.
    for (std::unique_ptr<PluginEntry>& entry : entries) {
        // The host is told to forget the twin before the twin is given up, so it keeps no pointer
        // to an instance awaiting deletion. Releasing both pointers means that clearing the list
        // frees just the entries, not the hosts.
        if (entry->twin) {
            entry->host->mirrorTo(nullptr);
            entry->twin.release()->deleteLater();
        }
        entry->host.release()->deleteLater();
    }
    entries.clear();
}

void APVst3FxNode::prepareForSource()
{
    const int channelCount = outputPorts[0].channelCount;
    const int frameCount = std::max(nodeParams.inputFrameCount, 0);
    // The vectors below are resized, which may move their storage, so no block may be using them.
    pause();
    hasSource = true;
    inputPointers.assign(static_cast<size_t>(channelCount), nullptr);
    outputPointers.assign(static_cast<size_t>(channelCount), nullptr);
    // One buffer per channel, each a full block long, to hold a plug-in's input while its slot
    // fades.
    dryBuffers.assign(static_cast<size_t>(channelCount), std::vector<float>(static_cast<size_t>(frameCount), 0.0f));
    // A second connection sets the plug-ins up again for the new source.
    for (int index = 0; index < static_cast<int>(entries.size()); ++index) {
        teardownEntry(index);
    }
    setupProcessing();
}

void APVst3FxNode::setupProcessing()
{
    // Returning here leaves ready cleared when called from prepareForSource, so blocks pass
    // through unprocessed.
    if (nodeParams.inputSampleRate == 0 || nodeParams.inputFrameCount == 0) {
        qDebug() << "VST3 input sample rate or frame count is 0";
        return;
    }
    // Expects a paused rack with entries already torn down, as prepareForSource leaves it; neither
    // is done here.
    for (int index = 0; index < static_cast<int>(entries.size()); ++index) {
        setupEntry(index);
    }
    resume();
    qDebug().noquote() << "VST3 rack processing setup complete with" << entries.size() << "plugin(s)";
}

void APVst3FxNode::pause()
{
    // The order matters: clearing the flag first turns away any later block, and the wait then
    // covers one that got in before. The other way round, a block could enter between the two
    // steps.
    ready.store(false);
    waitWhileBusy();
}

void APVst3FxNode::resume()
{
    // There is no nesting count, so one resume ends the pause however many times pause was called.
    ready.store(true);
}

bool APVst3FxNode::isValidIndex(int index) const
{
    return index >= 0 && index < static_cast<int>(entries.size());
}

// Brings one entry from loaded to running. Every early return leaves started false, which makes
// processChain skip the entry and hand its input on unchanged.
void APVst3FxNode::setupEntry(int index)
{
    if (!isValidIndex(index)) {
        return;
    }
    PluginEntry& entry = *entries[static_cast<size_t>(index)];
    entry.started = false;
    if (!entry.host->isLoaded()) {
        return;
    }
    if (nodeParams.inputSampleRate == 0 || nodeParams.inputFrameCount == 0) {
        qDebug() << "VST3 input sample rate or frame count is 0";
        return;
    }
    Vst3PluginHost& host = *entry.host;
    const int channelCount = outputPorts[0].channelCount;
    int result = host.setupProcessing(channelCount, nodeParams.inputSampleRate, nodeParams.inputFrameCount);
    // A mono effect would otherwise load and pass the audio by untouched.
    if (result == Vst3PluginHost::ChannelCountMismatch && channelCount == 2 && setupMonoPair(entry)) {
        result = Vst3PluginHost::NoError;
    }
    if (result != Vst3PluginHost::NoError) {
        qDebug().noquote() << QStringLiteral("Failed to setup VST3 processing: %1").arg(result);
        return;
    }
    QList<Vst3PluginHost*> instances{&host};
    if (entry.twin) {
        instances.append(entry.twin.get());
    }
    // Both instances of a mono pair must run or neither may. If the first starts and the second
    // fails, this list holds 1 of 2, and the first is stopped again below.
    QList<Vst3PluginHost*> startedInstances;
    for (Vst3PluginHost* instance : std::as_const(instances)) {
        result = instance->setActive(true);
        if (result != Vst3PluginHost::NoError) {
            qDebug().noquote() << QStringLiteral("Failed to activate VST3 plugin: %1").arg(result);
            break;
        }
        // Processing may be switched on only for an active plug-in, so a failure here has to undo
        // the activation of this instance; it is not yet in the list that the rollback walks.
        result = instance->setProcessing(true);
        if (result != Vst3PluginHost::NoError) {
            qDebug().noquote() << QStringLiteral("Failed to start VST3 processing: %1").arg(result);
            instance->setActive(false);
            break;
        }
        startedInstances.append(instance);
    }
    if (startedInstances.size() != instances.size()) {
        for (Vst3PluginHost* instance : std::as_const(startedInstances)) {
            instance->setProcessing(false);
            instance->setActive(false);
        }
        return;
    }
    entry.started = true;
}

// Switches the host to one channel and builds a second instance of the same plug-in for the other
// channel.
bool APVst3FxNode::setupMonoPair(PluginEntry& entry)
{
    Vst3PluginHost& host = *entry.host;
    if (host.setupProcessing(1, nodeParams.inputSampleRate, nodeParams.inputFrameCount) != Vst3PluginHost::NoError) {
        return false;
    }
    const Vst3PluginHost::PluginInfo info = host.getPluginInfo();
    // Held locally until every step has succeeded, so a failure destroys it and the entry never
    // holds a half-prepared twin. The steps run in order and stop at the first error: load, copy
    // the host's state, then set up.
    auto twin = std::make_unique<Vst3PluginHost>();
    if (twin->loadPlugin(info.path, info.uid) != Vst3PluginHost::NoError
        || twin->setState(host.getState()) != Vst3PluginHost::NoError
        || twin->setupProcessing(1, nodeParams.inputSampleRate, nodeParams.inputFrameCount)
            != Vst3PluginHost::NoError) {
        return false;
    }
    // Mirroring starts after the state copy, when both instances hold the same settings. Moving
    // the owning pointer does not move the object, so the address given to the host stays valid.
    host.mirrorTo(twin.get());
    entry.twin = std::move(twin);
    qDebug().noquote() << QStringLiteral("VST3: %1 is mono; one instance runs on each channel").arg(info.name);
    return true;
}

// Stops an entry in the reverse order of its start, processing before activation. The rack must be
// paused, since a block could otherwise be inside the plug-in.
void APVst3FxNode::teardownEntry(int index)
{
    if (!isValidIndex(index)) {
        return;
    }
    PluginEntry& entry = *entries[static_cast<size_t>(index)];
    if (entry.started && entry.host->isLoaded()) {
        entry.host->setProcessing(false);
        entry.host->setActive(false);
        if (entry.twin) {
            entry.twin->setProcessing(false);
            entry.twin->setActive(false);
        }
    }
    entry.started = false;
    // Made again at the next set-up, for the channels the chain has then.
    if (entry.twin) {
        // Cut the link first, or the host would be left pointing at a destroyed twin.
        entry.host->mirrorTo(nullptr);
        entry.twin.reset();
    }
}

// The entry joins the list even if loading fails, so the slot keeps its place and can be queried;
// setupEntry and processChain both skip a host that is not loaded. The returned code is the load
// result alone: a plug-in that loads but cannot start still returns the load's success, and
// isPluginRunning tells the difference.
Vst3PluginHost::ErrorCode APVst3FxNode::addPlugin(const QString& slotId, const QString& pluginPath,
                                                  const QString& classUid)
{
    pause();
    auto entry = std::make_unique<PluginEntry>();
    entry->host = std::make_unique<Vst3PluginHost>();
    entry->slotId = slotId;
    // Direct: the rack lives on the processing thread, and the refusal belongs to this call.
    connect(entry->host.get(), &Vst3PluginHost::architectureMismatchSignal, this,
            &APVst3FxNode::architectureMismatchSignal, Qt::DirectConnection);
    const Vst3PluginHost::ErrorCode result = entry->host->loadPlugin(pluginPath, classUid);
    entries.push_back(std::move(entry));
    // Before the first connection the entry waits for connectSrcNode to set it up.
    if (hasSource) {
        setupEntry(static_cast<int>(entries.size()) - 1);
    }
    resume();
    return result;
}

void APVst3FxNode::removePlugin(int index)
{
    if (!isValidIndex(index)) {
        return;
    }
    pause();
    // Stopped before erase destroys its hosts. Later entries then move down by one index.
    teardownEntry(index);
    entries.erase(entries.begin() + index);
    resume();
}

// toIndex is the position the entry has afterwards. Moving 1 to 3 in A B C D first gives A C D,
// then inserts at the end: A C D B. The plug-in is not stopped, so it keeps its running state and
// any pending fade.
void APVst3FxNode::movePlugin(int fromIndex, int toIndex)
{
    if (!isValidIndex(fromIndex) || !isValidIndex(toIndex) || fromIndex == toIndex) {
        return;
    }
    pause();
    std::unique_ptr<PluginEntry> entry = std::move(entries[static_cast<size_t>(fromIndex)]);
    entries.erase(entries.begin() + fromIndex);
    entries.insert(entries.begin() + toIndex, std::move(entry));
    resume();
}

void APVst3FxNode::removeAllPlugins()
{
    pause();
    for (int index = 0; index < static_cast<int>(entries.size()); ++index) {
        teardownEntry(index);
    }
    entries.clear();
    resume();
}

// Does not pause the rack, since only atomics change. Setting the value a slot already has returns
// early and starts no fade; a real change overwrites both pending flags, so just the latest
// direction is waiting.
void APVst3FxNode::setPluginEnabled(int index, bool enabled)
{
    if (!isValidIndex(index)) {
        return;
    }
    PluginEntry& entry = *entries[static_cast<size_t>(index)];
    if (entry.enabled.load() == enabled) {
        return;
    }
    // The pending flags first, so a block that sees the new switch also sees its fade.
    entry.activatePending.store(enabled);
    entry.deactivatePending.store(!enabled);
    entry.enabled.store(enabled);
}

void APVst3FxNode::setPluginState(int index, const QByteArray& state)
{
    if (isValidIndex(index)) {
        entries[static_cast<size_t>(index)]->host->setState(state);
    }
}

int APVst3FxNode::getPluginCount() const
{
    return static_cast<int>(entries.size());
}

bool APVst3FxNode::isPluginLoaded(int index) const
{
    return isValidIndex(index) && entries[static_cast<size_t>(index)]->host->isLoaded();
}

bool APVst3FxNode::isPluginRunning(int index) const
{
    return isPluginLoaded(index) && entries[static_cast<size_t>(index)]->started;
}

Vst3PluginHost::PluginInfo APVst3FxNode::getPluginInfo(int index) const
{
    return isValidIndex(index) ? entries[static_cast<size_t>(index)]->host->getPluginInfo()
                               : Vst3PluginHost::PluginInfo{};
}

// The rack keeps ownership; the pointer is good only until the entry is removed or the rack is
// destroyed.
Vst3PluginHost* APVst3FxNode::getPluginHost(int index) const
{
    return isValidIndex(index) ? entries[static_cast<size_t>(index)]->host.get() : nullptr;
}

QString APVst3FxNode::getSlotId(int index) const
{
    return isValidIndex(index) ? entries[static_cast<size_t>(index)]->slotId : QString();
}

QByteArray APVst3FxNode::getPluginState(int index) const
{
    return isValidIndex(index) ? entries[static_cast<size_t>(index)]->host->getState() : QByteArray();
}

// Reports the slot's switch alone: a plug-in that failed to load can still be enabled here.
bool APVst3FxNode::isPluginEnabled(int index) const
{
    return isValidIndex(index) && entries[static_cast<size_t>(index)]->enabled.load();
}

// The base class starts inactive, so no plug-in processes audio until this has been called with
// true, whatever the slot switches say.
void APVst3FxNode::setMasterEnabled(bool enabled)
{
    requestEnable(enabled);
}

// Touches neither the plug-ins nor the active state. If it falls between the two blocks of an
// enable, the rack is already active and the next block plays processed at full level.
void APVst3FxNode::reset()
{
    clearEnableRequest();
}

// An early return comes before beginEnableStage, so a master request stays pending and its fade
// runs on the first block that gets past the checks.
void APVst3FxNode::processBlock(InputPort& in, int frameCount)
{
    // inSlot holds the busy flag already, so a list change either waits for this block or
    // is seen here as ready cleared.
    if (!ready.load() || entries.empty()) {
        return;
    }
    const int channelCount = outputPorts[0].channelCount;
    // A refresh that brought more channels than the rack was set up for: pass them on
    // untouched rather than let the plug-ins run on buffers they were not prepared for.
    if (channelCount > static_cast<int>(inputPointers.size())
        || channelCount > static_cast<int>(in.channelPointers.size())) {
        return;
    }
    const EnableStage stage = beginEnableStage();
    const bool chainRuns = stage == EnableStage::Processing || stage == EnableStage::ProcessedFadingIn
        || stage == EnableStage::ProcessedFadingOut;
    // In the dry stages the chain is skipped, which also leaves the slots' pending flags for the
    // first block that runs it.
    if (chainRuns) {
        for (int c = 0; c < channelCount; ++c) {
            inputPointers[static_cast<size_t>(c)] = in.channelPointers[static_cast<size_t>(c)];
            // Input and output point at the same buffers, so plug-ins work in place. Both are
            // filled anew for each block because a refresh can bring other buffers.
            outputPointers[static_cast<size_t>(c)] = in.channelPointers[static_cast<size_t>(c)];
        }
        processChain(channelCount, frameCount);
    }
    for (int c = 0; c < std::min(channelCount, 2); ++c) {
        applyFade(stage, in.channelPointers[static_cast<size_t>(c)], frameCount);
    }
    finishEnableStage(stage);
}

namespace {

// One bad block of a plug-in (NaN or Inf) would otherwise travel on to the next plug-in,
// the meters and the encoders, and some encoders abort on such samples. Finite samples are
// left as they are.
void zeroNonFinite(float* const* channels, int channelCount, int frameCount)
{
    for (int c = 0; c < channelCount; ++c) {
        float* samples = channels[c];
        for (int i = 0; i < frameCount; ++i) {
            if (!std::isfinite(samples[i])) {
                samples[i] = 0.0f;
            }
        }
    }
}

} // namespace

bool APVst3FxNode::processChain(int channelCount, int frameCount)
{
    bool ran = false;
    for (const std::unique_ptr<PluginEntry>& entry : entries) {
        // Taken before the checks below, so a flag raised on a slot that is not running is used up
        // here and cannot cause a fade much later.
        const bool activating = entry->activatePending.exchange(false);
        const bool deactivating = entry->deactivatePending.exchange(false);
        if (!entry->started || !entry->host->isLoaded()) {
            continue;
        }
        // A slot just switched off runs for one more block, because its fade out still needs the
        // plug-in's output. From the next block on it is skipped.
        if (!entry->enabled.load() && !deactivating) {
            continue;
        }
        // A block longer than the dry buffers cannot be mixed, so the switch then takes effect
        // without a fade. Checking the first buffer is enough, as all are created with the same
        // length.
        const bool mixing = (activating || deactivating) && channelCount >= 1 && frameCount > 0
            && static_cast<int>(dryBuffers.size()) >= channelCount
            && static_cast<int>(dryBuffers[0].size()) >= frameCount;
        if (!mixing) {
            runPlugin(*entry, channelCount, frameCount);
            zeroNonFinite(outputPointers.data(), channelCount, frameCount);
            ran = true;
            continue;
        }
        // The plug-in overwrites its own input, so the dry signal has to be saved before it runs.
        for (int c = 0; c < channelCount; ++c) {
            std::copy_n(inputPointers[static_cast<size_t>(c)], frameCount, dryBuffers[static_cast<size_t>(c)].data());
        }
        runPlugin(*entry, channelCount, frameCount);
        zeroNonFinite(outputPointers.data(), channelCount, frameCount);
        ran = true;
        // A switched slot fades between its output and its input across this one block:
        // g = i/N switching on, 1 - i/N switching off.
        const float step = 1.0f / static_cast<float>(frameCount);
        const bool fadeIn = activating && entry->enabled.load();
        for (int c = 0; c < channelCount; ++c) {
            float* wet = outputPointers[static_cast<size_t>(c)];
            const float* dry = dryBuffers[static_cast<size_t>(c)].data();
            for (int i = 0; i < frameCount; ++i) {
                const float g = fadeIn ? static_cast<float>(i) * step : 1.0f + static_cast<float>(i) * -step;
                // With 4 frames, switching on, frame 1 has g = 0.25: wet 0.8 and dry 0.4 give 0.2
                // + 0.3 = 0.5. The result lands in the shared buffer, where the next plug-in reads
                // it.
                wet[i] = g * wet[i] + (1.0f - g) * dry[i];
            }
        }
    }
    return ran;
}

// A twin exists only for a two-channel chain. Should a refresh leave a single channel, the host
// handles it alone.
void APVst3FxNode::runPlugin(PluginEntry& entry, int channelCount, int frameCount)
{
    if (!entry.twin || channelCount < 2) {
        entry.host->process(inputPointers.data(), outputPointers.data(), channelCount, frameCount);
        return;
    }
    entry.host->process(&inputPointers[0], &outputPointers[0], 1, frameCount);
    // Passing the address of the second pointer gives the twin a one-entry channel list, so it
    // sees the right channel as its first.
    entry.twin->process(&inputPointers[1], &outputPointers[1], 1, frameCount);
}
