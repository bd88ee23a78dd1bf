#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "audio/effects/Vst3Interfaces.h"

class Vst3ParameterChanges;

// Parameter changes on their way between two threads: a ring with one writer and one
// reader that neither locks nor allocates. The host uses one from the GUI thread to the
// processing thread (editor edits: 1000 parameters, room for 2000 changes) and one
// the other way (the processor's output changes for the controller). A change that finds
// the ring full is dropped and counted.
class Vst3ParameterTransfer
{
public:
    Vst3ParameterTransfer() = default;
    Vst3ParameterTransfer(const Vst3ParameterTransfer&) = delete;
    Vst3ParameterTransfer& operator=(const Vst3ParameterTransfer&) = delete;

    // While neither side runs: room for 2 × parameterCount changes; empties the ring.
    void setMaxParameters(int parameterCount);
    int capacity() const { return static_cast<int>(m_ring.size()); }

    // Writer side.
    bool addChange(vst3::ParamID id, vst3::ParamValue value, int32_t sampleOffset);
    // Reader side: the oldest change, false when there is none.
    bool getChange(vst3::ParamID& id, vst3::ParamValue& value, int32_t& sampleOffset);
    // Reader side: moves every queued change into the block's input changes.
    void transferChangesTo(Vst3ParameterChanges& changes);
    // Reader side, or while neither side runs: forgets every queued change.
    void removeChanges();

    uint64_t droppedCount() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    struct Change {
        vst3::ParamID id;
        vst3::ParamValue value;
        int32_t sampleOffset;
    };

    std::vector<Change> m_ring; // sized by setMaxParameters only
    std::atomic<size_t> m_readIndex{0};
    std::atomic<size_t> m_writeIndex{0};
    std::atomic<uint64_t> m_dropped{0};
};
