#pragma once

#include <atomic>
#include <string>

#include "audio/effects/Vst3Interfaces.h"

class Vst3HostAttributeList;

// A message a plug-in sends between its component and its controller through their
// connection points: an id and an attribute list. Created by the host context on request,
// counted, freed by the last release.
class Vst3HostMessage final : public vst3::IMessage
{
public:
    Vst3HostMessage();
    Vst3HostMessage(const Vst3HostMessage&) = delete;
    Vst3HostMessage& operator=(const Vst3HostMessage&) = delete;

    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    uint32_t addRef() override;
    uint32_t release() override;

    vst3::FIDString getMessageID() override;
    void setMessageID(vst3::FIDString id) override;
    vst3::IAttributeList* getAttributes() override;

private:
    ~Vst3HostMessage();

    std::atomic<uint32_t> m_refCount{1};
    std::string m_id;
    bool m_hasId = false;
    Vst3HostAttributeList* m_attributes = nullptr; // one reference, created on first request
};
