/*
 * Tells plug-ins the program's name and makes the message and attribute list objects they ask for.
 * The context itself is not counted, so queryInterface hands out the plain pointer, while each
 * object from createInstance starts with one reference that belongs to the caller.
 */
#include "audio/effects/Vst3HostContext.h"

#include <algorithm>
#include <string>

#include "audio/effects/Vst3HostAttributeList.h"
#include "audio/effects/Vst3HostMessage.h"
#include "core/Version.h"

Vst3HostContext* Vst3HostContext::instance()
{
    // Never destroyed: a plug-in that keeps the context past the last host must not call
    // into a destroyed object while the program exits.
    static Vst3HostContext* const context = new Vst3HostContext;
    return context;
}

vst3::tresult Vst3HostContext::queryInterface(const vst3::TUID iid, void** obj)
{
    if (!obj) {
        return vst3::kInvalidArgument;
    }
    if (vst3::FUnknown::iid.matches(iid) || vst3::IHostApplication::iid.matches(iid)) {
        *obj = static_cast<vst3::IHostApplication*>(this);
        return vst3::kResultOk;
    }
    *obj = nullptr;
    return vst3::kNoInterface;
}

vst3::tresult Vst3HostContext::getName(vst3::String128 name)
{
    if (!name) {
        return vst3::kInvalidArgument;
    }
    const std::string product(Ravix::kProductName);
    // String128 has 128 units, so 127 characters leave room for the terminator; a longer name is
    // cut.
    const size_t count = std::min<size_t>(product.size(), 127);
    for (size_t i = 0; i < count; ++i) {
        // Going through unsigned char keeps a byte above 127 from being sign-extended: 0xE9
        // becomes 0x00E9, not 0xFFE9.
        name[i] = static_cast<vst3::char16>(static_cast<unsigned char>(product[i]));
    }
    name[count] = 0;
    return vst3::kResultOk;
}

vst3::tresult Vst3HostContext::createInstance(vst3::TUID cid, vst3::TUID iid, void** obj)
{
    if (!obj) {
        return vst3::kInvalidArgument;
    }
    *obj = nullptr;
    // The interface id doubles as the class id here, so both arguments must name the same
    // interface.
    if (vst3::IMessage::iid.matches(cid) && vst3::IMessage::iid.matches(iid)) {
        *obj = static_cast<vst3::IMessage*>(new Vst3HostMessage);
        return vst3::kResultOk;
    }
    if (vst3::IAttributeList::iid.matches(cid) && vst3::IAttributeList::iid.matches(iid)) {
        *obj = static_cast<vst3::IAttributeList*>(new Vst3HostAttributeList);
        return vst3::kResultOk;
    }
    return vst3::kResultFalse;
}
