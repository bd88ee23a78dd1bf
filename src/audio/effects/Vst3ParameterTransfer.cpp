/*
 * Passes changes through a ring in which the writer advances one index and the reader the other. A
 * slot is filled before the write index is released, and copied out before the read index is, so
 * neither side touches a slot the other is using. Equal indexes mean empty.
 */
#include "audio/effects/Vst3ParameterTransfer.h"

#include <algorithm>

#include "audio/effects/Vst3ParameterChanges.h"

void Vst3ParameterTransfer::setMaxParameters(int parameterCount)
{
    // One slot stays empty to tell a full ring from an empty one.
    m_ring.assign(static_cast<size_t>(std::max(parameterCount, 1)) * 2 + 1, Change{0, 0.0, 0});
    // For 1000 parameters the ring has 2001 slots and holds 2000 changes.
    m_readIndex.store(0, std::memory_order_relaxed);
    m_writeIndex.store(0, std::memory_order_relaxed);
}

bool Vst3ParameterTransfer::addChange(vst3::ParamID id, vst3::ParamValue value, int32_t sampleOffset)
{
    const size_t size = m_ring.size();
    if (size == 0) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const size_t write = m_writeIndex.load(std::memory_order_relaxed);
    const size_t next = (write + 1) % size;
    // With 3 slots, read at 0 and write at 2, next wraps to 0 and the change is refused with two
    // held.
    if (next == m_readIndex.load(std::memory_order_acquire)) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    m_ring[write] = Change{id, value, sampleOffset};
    m_writeIndex.store(next, std::memory_order_release);
    return true;
}

bool Vst3ParameterTransfer::getChange(vst3::ParamID& id, vst3::ParamValue& value, int32_t& sampleOffset)
{
    const size_t size = m_ring.size();
    const size_t read = m_readIndex.load(std::memory_order_relaxed);
    if (size == 0 || read == m_writeIndex.load(std::memory_order_acquire)) {
        return false;
    }
    const Change& change = m_ring[read];
    id = change.id;
    value = change.value;
    sampleOffset = change.sampleOffset;
    m_readIndex.store((read + 1) % size, std::memory_order_release);
    return true;
}

void Vst3ParameterTransfer::transferChangesTo(Vst3ParameterChanges& changes)
{
    vst3::ParamID id = 0;
    vst3::ParamValue value = 0.0;
    int32_t sampleOffset = 0;
    // Oldest first, so a later change to the same parameter and offset replaces the earlier one. A
    // change leaves the ring even when no queue is free, without adding to the dropped count.
    while (getChange(id, value, sampleOffset)) {
        int32_t queueIndex = 0;
        if (vst3::IParamValueQueue* queue = changes.addParameterData(id, queueIndex)) {
            int32_t pointIndex = 0;
            queue->addPoint(sampleOffset, value, pointIndex);
        }
    }
}

void Vst3ParameterTransfer::removeChanges()
{
    // Moves the reader's index alone, so the writer's index keeps a single owner.
    m_readIndex.store(m_writeIndex.load(std::memory_order_acquire), std::memory_order_release);
}
