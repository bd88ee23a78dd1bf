/*
 * Keeps one block's events in arrival order: addEvent copies an event in behind the last, getEvent
 * copies one out by index, and queryInterface hands out the object without counting a reference.
 */
#include "audio/effects/Vst3EventList.h"

vst3::tresult Vst3EventList::queryInterface(const vst3::TUID iid, void** obj)
{
    if (!obj) {
        return vst3::kInvalidArgument;
    }
    if (vst3::FUnknown::iid.matches(iid) || vst3::IEventList::iid.matches(iid)) {
        *obj = static_cast<vst3::IEventList*>(this);
        return vst3::kResultOk;
    }
    *obj = nullptr;
    return vst3::kNoInterface;
}

vst3::tresult Vst3EventList::getEvent(int32_t index, vst3::Event& e)
{
    // Slots from m_count on may still hold events from before the last clear(), so they are
    // refused.
    if (index < 0 || index >= m_count) {
        return vst3::kInvalidArgument;
    }
    e = m_events[static_cast<size_t>(index)];
    return vst3::kResultOk;
}

vst3::tresult Vst3EventList::addEvent(vst3::Event& e)
{
    if (m_count >= kCapacity) {
        return vst3::kResultFalse;
    }
    m_events[static_cast<size_t>(m_count++)] = e;
    return vst3::kResultOk;
}
