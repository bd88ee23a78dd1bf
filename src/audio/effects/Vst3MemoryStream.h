#pragma once

#include <atomic>

#include <QByteArray>

#include "audio/effects/Vst3Interfaces.h"

// A growable byte stream handed to a plug-in's getState and setState. Created and used on
// the GUI thread; counted, so a plug-in that keeps a reference keeps it alive.
class Vst3MemoryStream final : public vst3::IBStream
{
public:
    Vst3MemoryStream() = default;
    explicit Vst3MemoryStream(const QByteArray& bytes);

    Vst3MemoryStream(const Vst3MemoryStream&) = delete;
    Vst3MemoryStream& operator=(const Vst3MemoryStream&) = delete;

    const QByteArray& bytes() const { return m_bytes; }

    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    uint32_t addRef() override;
    uint32_t release() override;

    vst3::tresult read(void* buffer, int32_t numBytes, int32_t* numBytesRead) override;
    vst3::tresult write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) override;
    vst3::tresult seek(int64_t pos, int32_t mode, int64_t* result) override;
    vst3::tresult tell(int64_t* pos) override;

private:
    ~Vst3MemoryStream() = default;

    std::atomic<uint32_t> m_refCount{1};
    QByteArray m_bytes;
    qint64 m_position = 0;
};
