#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "audio/effects/Vst3Interfaces.h"

// The attributes of a message a plug-in sends between its component and its controller:
// named integers, floats, strings and binary blocks. Created by the host context on
// request, counted, freed by the last release. A plug-in may fill it on one thread and read
// it on another, so the map is guarded by a small lock; binary data and strings handed out
// stay valid until the entry is replaced or the list goes.
class Vst3HostAttributeList final : public vst3::IAttributeList
{
public:
    Vst3HostAttributeList() = default;
    Vst3HostAttributeList(const Vst3HostAttributeList&) = delete;
    Vst3HostAttributeList& operator=(const Vst3HostAttributeList&) = delete;

    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    uint32_t addRef() override;
    uint32_t release() override;

    vst3::tresult setInt(vst3::AttrID id, int64_t value) override;
    vst3::tresult getInt(vst3::AttrID id, int64_t& value) override;
    vst3::tresult setFloat(vst3::AttrID id, double value) override;
    vst3::tresult getFloat(vst3::AttrID id, double& value) override;
    vst3::tresult setString(vst3::AttrID id, const vst3::char16* string) override;
    vst3::tresult getString(vst3::AttrID id, vst3::char16* string, uint32_t sizeInBytes) override;
    vst3::tresult setBinary(vst3::AttrID id, const void* data, uint32_t sizeInBytes) override;
    vst3::tresult getBinary(vst3::AttrID id, const void*& data, uint32_t& sizeInBytes) override;

private:
    ~Vst3HostAttributeList() = default;

    using Value = std::variant<int64_t, double, std::u16string, std::vector<char>>;

    std::atomic<uint32_t> m_refCount{1};
    std::mutex m_mutex;
    std::map<std::string, Value> m_values; // guarded by m_mutex
};
