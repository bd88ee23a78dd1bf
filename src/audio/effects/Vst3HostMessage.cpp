/*
 * Holds a message's id and its attribute list under an atomic reference count. The list is made on
 * the first getAttributes() call, and the destructor, run by the last release(), gives up the
 * message's reference to it.
 */
#include "audio/effects/Vst3HostMessage.h"

#include "audio/effects/Vst3HostAttributeList.h"

Vst3HostMessage::Vst3HostMessage() = default;

Vst3HostMessage::~Vst3HostMessage()
{
    if (m_attributes) {
        // Released rather than deleted, since a plug-in may have added a reference to the list.
        m_attributes->release();
    }
}

vst3::tresult Vst3HostMessage::queryInterface(const vst3::TUID iid, void** obj)
{
    if (!obj) {
        return vst3::kInvalidArgument;
    }
    if (vst3::FUnknown::iid.matches(iid) || vst3::IMessage::iid.matches(iid)) {
        addRef();
        *obj = static_cast<vst3::IMessage*>(this);
        return vst3::kResultOk;
    }
    *obj = nullptr;
    return vst3::kNoInterface;
}

uint32_t Vst3HostMessage::addRef()
{
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t Vst3HostMessage::release()
{
    const uint32_t left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete this;
    }
    return left;
}

vst3::FIDString Vst3HostMessage::getMessageID()
{
    return m_hasId ? m_id.c_str() : nullptr;
}

void Vst3HostMessage::setMessageID(vst3::FIDString id)
{
    // Keeps a null id apart from an empty one, which m_id alone could not do.
    m_hasId = id != nullptr;
    m_id = id ? id : "";
}

vst3::IAttributeList* Vst3HostMessage::getAttributes()
{
    // The message keeps the reference; the plug-in borrows the list as long as the message.
    if (!m_attributes) {
        // A new list starts with a count of one, and that becomes the message's reference.
        m_attributes = new Vst3HostAttributeList;
    }
    return m_attributes;
}
