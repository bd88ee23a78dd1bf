/*
 * Reads and writes share one position over a byte array, so a caller that has just written must
 * seek back before reading its data. Reads stop at the end of the array, while writes overwrite in
 * place and grow it as needed. The object starts with one reference belonging to its creator and
 * deletes itself when the last one is released.
 */
#include "audio/effects/Vst3MemoryStream.h"

#include <algorithm>
#include <limits>

Vst3MemoryStream::Vst3MemoryStream(const QByteArray& bytes)
    : m_bytes(bytes)
{
}

vst3::tresult Vst3MemoryStream::queryInterface(const vst3::TUID iid, void** obj)
{
    if (!obj) {
        return vst3::kInvalidArgument;
    }
    if (vst3::FUnknown::iid.matches(iid) || vst3::IBStream::iid.matches(iid)) {
        addRef();
        *obj = static_cast<vst3::IBStream*>(this);
        return vst3::kResultOk;
    }
    *obj = nullptr;
    return vst3::kNoInterface;
}

uint32_t Vst3MemoryStream::addRef()
{
    // Relaxed order is enough here, since the caller already holds a reference that keeps the
    // object alive.
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t Vst3MemoryStream::release()
{
    // Acquire-release order makes what other holders did before letting go visible to the thread
    // that deletes. The count is kept in a local because members are gone after the delete.
    const uint32_t left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete this;
    }
    return left;
}

vst3::tresult Vst3MemoryStream::read(void* buffer, int32_t numBytes, int32_t* numBytesRead)
{
    if (numBytesRead) {
        *numBytesRead = 0;
    }
    if (numBytes < 0 || (numBytes > 0 && !buffer)) {
        return vst3::kInvalidArgument;
    }
    // A position past the end gives a negative difference, clamped to zero so that the read
    // succeeds with no bytes.
    const qint64 available = std::max<qint64>(0, m_bytes.size() - m_position);
    const qint64 count = std::min<qint64>(numBytes, available);
    if (count > 0) {
        std::memcpy(buffer, m_bytes.constData() + m_position, static_cast<size_t>(count));
        m_position += count;
    }
    if (numBytesRead) {
        *numBytesRead = static_cast<int32_t>(count);
    }
    return vst3::kResultOk;
}

vst3::tresult Vst3MemoryStream::write(void* buffer, int32_t numBytes, int32_t* numBytesWritten)
{
    if (numBytesWritten) {
        *numBytesWritten = 0;
    }
    if (numBytes < 0 || (numBytes > 0 && !buffer)) {
        return vst3::kInvalidArgument;
    }
    // QByteArray sizes are signed; a state past that size is refused rather than wrapped. The
    // position is the plug-in's, up to the largest seek: compared so that no sum can run over.
    if (numBytes > std::numeric_limits<int32_t>::max() - m_position) {
        return vst3::kOutOfMemory;
    }
    const qint64 end = m_position + numBytes;
    // With 4 bytes held, the position at 6 and 3 to write, end is 9: five zeros are appended, then
    // bytes 6 to 8 are overwritten, leaving 4 and 5 zero.
    if (end > m_bytes.size()) {
        m_bytes.append(QByteArray(static_cast<qsizetype>(end - m_bytes.size()), '\0'));
    }
    if (numBytes > 0) {
        std::memcpy(m_bytes.data() + m_position, buffer, static_cast<size_t>(numBytes));
    }
    m_position = end;
    if (numBytesWritten) {
        *numBytesWritten = numBytes;
    }
    return vst3::kResultOk;
}

vst3::tresult Vst3MemoryStream::seek(int64_t pos, int32_t mode, int64_t* result)
{
    qint64 target = 0;
    switch (mode) {
    case kIBSeekSet:
        target = pos;
        break;
    case kIBSeekCur:
        target = m_position + pos;
        break;
    case kIBSeekEnd:
        target = m_bytes.size() + pos;
        break;
    default:
        return vst3::kInvalidArgument;
    }
    if (target < 0) {
        return vst3::kInvalidArgument;
    }
    // Past the end is allowed; a later write fills the gap with zeros, a read gets nothing.
    m_position = target;
    if (result) {
        *result = m_position;
    }
    return vst3::kResultOk;
}

vst3::tresult Vst3MemoryStream::tell(int64_t* pos)
{
    if (!pos) {
        return vst3::kInvalidArgument;
    }
    *pos = m_position;
    return vst3::kResultOk;
}
