/*
 * Stores typed values under text keys for the messages of a plug-in. Each setter replaces whatever
 * the key held, its type included, and each getter succeeds only if the key holds exactly the type
 * it asks for. Access to the map runs under m_mutex, while the reference count is a separate
 * atomic that starts at one and deletes the list when it reaches zero.
 */
#include "audio/effects/Vst3HostAttributeList.h"

#include <algorithm>

vst3::tresult Vst3HostAttributeList::queryInterface(const vst3::TUID iid, void** obj)
{
    if (!obj) {
        return vst3::kInvalidArgument;
    }
    if (vst3::FUnknown::iid.matches(iid) || vst3::IAttributeList::iid.matches(iid)) {
        // The pointer handed out carries a reference of its own, which the caller has to release.
        addRef();
        *obj = static_cast<vst3::IAttributeList*>(this);
        return vst3::kResultOk;
    }
    *obj = nullptr;
    return vst3::kNoInterface;
}

uint32_t Vst3HostAttributeList::addRef()
{
    // Relaxed order is enough here: whoever calls already holds a reference, so the list cannot go
    // away meanwhile.
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t Vst3HostAttributeList::release()
{
    // fetch_sub gives the count before the subtraction, hence the second - 1. Acquire-release
    // order lets the thread that deletes see what the other threads wrote before their own
    // release.
    const uint32_t left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete this;
    }
    // A local copy is returned because the members no longer exist after the delete.
    return left;
}

vst3::tresult Vst3HostAttributeList::setInt(vst3::AttrID id, int64_t value)
{
    if (!id) {
        return vst3::kInvalidArgument;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_values[id] = value;
    return vst3::kResultOk;
}

vst3::tresult Vst3HostAttributeList::getInt(vst3::AttrID id, int64_t& value)
{
    if (!id) {
        return vst3::kInvalidArgument;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = m_values.find(id);
    // A missing key and a value of another type both give kResultFalse and leave value untouched;
    // an entry made by setFloat is not converted.
    if (entry == m_values.end() || !std::holds_alternative<int64_t>(entry->second)) {
        return vst3::kResultFalse;
    }
    value = std::get<int64_t>(entry->second);
    return vst3::kResultOk;
}

vst3::tresult Vst3HostAttributeList::setFloat(vst3::AttrID id, double value)
{
    if (!id) {
        return vst3::kInvalidArgument;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_values[id] = value;
    return vst3::kResultOk;
}

vst3::tresult Vst3HostAttributeList::getFloat(vst3::AttrID id, double& value)
{
    if (!id) {
        return vst3::kInvalidArgument;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = m_values.find(id);
    if (entry == m_values.end() || !std::holds_alternative<double>(entry->second)) {
        return vst3::kResultFalse;
    }
    value = std::get<double>(entry->second);
    return vst3::kResultOk;
}

vst3::tresult Vst3HostAttributeList::setString(vst3::AttrID id, const vst3::char16* string)
{
    if (!id || !string) {
        return vst3::kInvalidArgument;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_values[id] = std::u16string(string);
    return vst3::kResultOk;
}

vst3::tresult Vst3HostAttributeList::getString(vst3::AttrID id, vst3::char16* string, uint32_t sizeInBytes)
{
    if (!id || !string || sizeInBytes < sizeof(vst3::char16)) {
        return vst3::kInvalidArgument;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = m_values.find(id);
    if (entry == m_values.end() || !std::holds_alternative<std::u16string>(entry->second)) {
        return vst3::kResultFalse;
    }
    // The caller's size is in bytes; the text is cut to fit and always terminated.
    const std::u16string& text = std::get<std::u16string>(entry->second);
    // One unit is kept for the terminator: 10 bytes are 5 units, so 4 of text. The size check
    // above keeps this subtraction from wrapping; 2 bytes give room 0 and an empty text.
    const size_t room = sizeInBytes / sizeof(vst3::char16) - 1;
    const size_t count = std::min(room, text.size());
    std::copy_n(text.data(), count, string);
    string[count] = 0;
    return vst3::kResultOk;
}

vst3::tresult Vst3HostAttributeList::setBinary(vst3::AttrID id, const void* data, uint32_t sizeInBytes)
{
    // Null data is accepted together with size 0 and stores an empty block.
    if (!id || (!data && sizeInBytes > 0)) {
        return vst3::kInvalidArgument;
    }
    const char* bytes = static_cast<const char*>(data);
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_values[id] = std::vector<char>(bytes, bytes + sizeInBytes);
    return vst3::kResultOk;
}

vst3::tresult Vst3HostAttributeList::getBinary(vst3::AttrID id, const void*& data, uint32_t& sizeInBytes)
{
    if (!id) {
        return vst3::kInvalidArgument;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = m_values.find(id);
    if (entry == m_values.end() || !std::holds_alternative<std::vector<char>>(entry->second)) {
        return vst3::kResultFalse;
    }
    const std::vector<char>& bytes = std::get<std::vector<char>>(entry->second);
    data = bytes.data();
    sizeInBytes = static_cast<uint32_t>(bytes.size());
    return vst3::kResultOk;
}
