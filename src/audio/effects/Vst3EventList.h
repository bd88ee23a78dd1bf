#pragma once

#include <array>

#include "audio/effects/Vst3Interfaces.h"

// The events of one block (input or output of process), with a fixed room of 50: events past
// that are refused, since the processing thread may not grow anything. Owned by the host
// record by value; the plug-in never owns a reference.
class Vst3EventList : public vst3::IEventList
{
public:
    static constexpr int kCapacity = 50;

    Vst3EventList() = default;
    Vst3EventList(const Vst3EventList&) = delete;
    Vst3EventList& operator=(const Vst3EventList&) = delete;

    void clear() { m_count = 0; }

    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }

    int32_t getEventCount() override { return m_count; }
    vst3::tresult getEvent(int32_t index, vst3::Event& e) override;
    vst3::tresult addEvent(vst3::Event& e) override;

private:
    std::array<vst3::Event, kCapacity> m_events{};
    int32_t m_count = 0;
};
