#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

#include "audio/effects/APPassThroughNode.h"
#include "audio/effects/Vst3PluginHost.h"

// The VST3 plug-in rack of the processing graph: one input, one output, running an ordered
// list of plug-ins over the upstream buffers in place, each held by its own Vst3PluginHost.
// Blocks run on the processing thread; the list is changed from the GUI thread, which pauses
// the rack around every change (ready cleared, then waiting until no block is inside), so a
// block sees the whole list as it was before or after a change, or passes unprocessed while
// it is under way. A mono plug-in on a stereo chain runs as two instances, one per channel,
// the second following the first's state and edits. Owned by the AudioProcessor.
class APVst3FxNode : public APPassThroughNode
{
    Q_OBJECT

public:
    struct PluginEntry {
        std::unique_ptr<Vst3PluginHost> host;
        // A mono plug-in's instance for the second channel, made at set-up; null otherwise.
        std::unique_ptr<Vst3PluginHost> twin;
        QString slotId;
        // Written on the GUI thread, read by the next block.
        std::atomic<bool> enabled{true};
        std::atomic<bool> activatePending{false};
        std::atomic<bool> deactivatePending{false};
        // Written on the GUI thread while the rack is paused, read by the blocks.
        bool started = false;
    };

    APVst3FxNode();
    // Hands the hosts still listed back to their own thread: the destructor may run on the
    // processing thread, where no plug-in, controller or widget may be called.
    ~APVst3FxNode() override;

    // ---- Plug-in list (GUI thread)
    Vst3PluginHost::ErrorCode addPlugin(const QString& slotId, const QString& pluginPath, const QString& classUid);
    void removePlugin(int index);
    void movePlugin(int fromIndex, int toIndex);
    void removeAllPlugins();
    void setPluginEnabled(int index, bool enabled);
    void setPluginState(int index, const QByteArray& state);

    // ---- Queries (GUI thread); an index outside the list gives the empty value.
    int getPluginCount() const;
    bool isPluginLoaded(int index) const;
    // Loaded and set up for the current source, so its blocks run; a plug-in that refused the
    // chain's channels or failed to start passes the audio on untouched.
    bool isPluginRunning(int index) const;
    Vst3PluginHost::PluginInfo getPluginInfo(int index) const;
    Vst3PluginHost* getPluginHost(int index) const;
    QString getSlotId(int index) const;
    QByteArray getPluginState(int index) const;
    bool isPluginEnabled(int index) const;

    void setupProcessing();

signals:
    // A plug-in added to the rack was refused for another processor's binary (its host's
    // architectureMismatchSignal); emitted on the GUI thread, inside addPlugin.
    void architectureMismatchSignal(const QString& text);

public slots:
    void setMasterEnabled(bool enabled);
    void reset();

protected:
    void processBlock(InputPort& in, int frameCount) override;
    void prepareForSource() override;

private:
    // Pauses the rack for a list change: on return no block is inside and none will touch
    // the list until resume().
    void pause();
    void resume();
    bool isValidIndex(int index) const;
    void setupEntry(int index);
    // Sets the entry's plug-in up for one channel and makes its twin for the second; false
    // when either refuses, with the entry as it was.
    bool setupMonoPair(PluginEntry& entry);
    void teardownEntry(int index);
    // Processing thread: one plug-in over the block in place.
    void runPlugin(PluginEntry& entry, int channelCount, int frameCount);
    // Processing thread: runs the list over the block in place; true when a plug-in ran.
    bool processChain(int channelCount, int frameCount);

    std::vector<std::unique_ptr<PluginEntry>> entries;
    std::atomic<bool> ready{false};
    // GUI thread: a source was accepted, so plug-ins added now start at once.
    bool hasSource = false;
    // Sized at connection so a block allocates nothing.
    std::vector<float*> inputPointers;
    std::vector<float*> outputPointers;
    std::vector<std::vector<float>> dryBuffers;
};
