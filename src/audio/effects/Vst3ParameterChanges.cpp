/*
 * Collects parameter changes as sorted points in preallocated queues. A caller gets a queue by
 * parameter ID from addParameterData and adds points to it; the changes are then read back by
 * index until clear resets the counts for reuse. The counts, not the vector sizes, mark what is in
 * use, and entries beyond them may hold stale data. Pointers to queues stay valid until
 * setCapacity replaces the vector.
 */
#include "audio/effects/Vst3ParameterChanges.h"

#include <algorithm>

namespace {

// Hands out the object without calling addRef: both classes that use this have constant reference
// counts, and their owner decides their lifetime.
template <class Interface, class Object>
vst3::tresult answerQuery(Object* object, const vst3::TUID iid, void** obj)
{
    if (!obj) {
        return vst3::kInvalidArgument;
    }
    if (vst3::FUnknown::iid.matches(iid) || Interface::iid.matches(iid)) {
        *obj = static_cast<Interface*>(object);
        return vst3::kResultOk;
    }
    *obj = nullptr;
    return vst3::kNoInterface;
}

} // namespace

vst3::tresult Vst3ParameterChanges::Queue::queryInterface(const vst3::TUID iid, void** obj)
{
    return answerQuery<vst3::IParamValueQueue>(this, iid, obj);
}

vst3::tresult Vst3ParameterChanges::Queue::getPoint(int32_t index, int32_t& sampleOffset, vst3::ParamValue& value)
{
    if (index < 0 || index >= m_count) {
        return vst3::kInvalidArgument;
    }
    sampleOffset = m_points[static_cast<size_t>(index)].sampleOffset;
    value = m_points[static_cast<size_t>(index)].value;
    return vst3::kResultOk;
}

vst3::tresult Vst3ParameterChanges::Queue::addPoint(int32_t sampleOffset, vst3::ParamValue value, int32_t& index)
{
    // A point at an offset already queued replaces it, as later changes win.
    int32_t position = 0;
    // Finds the first point at or after the offset, which is where a new one must go to keep the
    // order.
    while (position < m_count && m_points[static_cast<size_t>(position)].sampleOffset < sampleOffset) {
        ++position;
    }
    if (position < m_count && m_points[static_cast<size_t>(position)].sampleOffset == sampleOffset) {
        m_points[static_cast<size_t>(position)].value = value;
        index = position;
        return vst3::kResultOk;
    }
    if (m_count == static_cast<int32_t>(m_points.size())) {
        // A full queue refuses a point that would fall before its last one and leaves index
        // untouched. The zero test covers a queue without storage, where the last place would be
        // -1.
        if (m_count == 0 || position < m_count) {
            return vst3::kResultFalse;
        }
        // Full and the point is the latest: it takes the last place, so the value the
        // parameter ends the block with is never the one lost.
        m_points[static_cast<size_t>(m_count - 1)] = Point{sampleOffset, value};
        index = m_count - 1;
        return vst3::kResultOk;
    }
    // Moves from the top down, so no point is overwritten before it is copied. With offsets 0 and
    // 64 held, 32 gets position 1, and 64 first moves to place 2.
    for (int32_t i = m_count; i > position; --i) {
        m_points[static_cast<size_t>(i)] = m_points[static_cast<size_t>(i - 1)];
    }
    m_points[static_cast<size_t>(position)] = Point{sampleOffset, value};
    ++m_count;
    index = position;
    return vst3::kResultOk;
}

void Vst3ParameterChanges::setCapacity(int parameterCount, int pointsPerParameter)
{
    m_queues = std::vector<Queue>(static_cast<size_t>(std::max(parameterCount, 0)));
    for (Queue& queue : m_queues) {
        queue.m_points.resize(static_cast<size_t>(std::max(pointsPerParameter, 1)));
    }
    m_count = 0;
}

void Vst3ParameterChanges::clear()
{
    // Queues past the count need no reset, as addParameterData zeroes a queue's count when it
    // takes one.
    for (int32_t i = 0; i < m_count; ++i) {
        m_queues[static_cast<size_t>(i)].m_count = 0;
    }
    m_count = 0;
}

vst3::tresult Vst3ParameterChanges::queryInterface(const vst3::TUID iid, void** obj)
{
    return answerQuery<vst3::IParameterChanges>(this, iid, obj);
}

vst3::IParamValueQueue* Vst3ParameterChanges::getParameterData(int32_t index)
{
    if (index < 0 || index >= m_count) {
        return nullptr;
    }
    return &m_queues[static_cast<size_t>(index)];
}

vst3::IParamValueQueue* Vst3ParameterChanges::addParameterData(const vst3::ParamID& id, int32_t& index)
{
    for (int32_t i = 0; i < m_count; ++i) {
        if (m_queues[static_cast<size_t>(i)].m_id == id) {
            index = i;
            return &m_queues[static_cast<size_t>(i)];
        }
    }
    if (m_count == static_cast<int32_t>(m_queues.size())) {
        return nullptr;
    }
    Queue& queue = m_queues[static_cast<size_t>(m_count)];
    queue.m_id = id;
    queue.m_count = 0;
    index = m_count++;
    return &queue;
}
