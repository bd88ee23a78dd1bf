// The device probe cache file. With the first byte odd the rest gets the checksum the
// program appends, so the fuzzer reaches the entries behind it.

#include <QCryptographicHash>

#include "FuzzSupport.h"
#include "audio/devices/PortAudioWrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    // One for the process: loading the cache needs no PortAudio.
    static PortAudioWrapper* wrapper = []() {
        auto* created = new PortAudioWrapper(nullptr, 0.2f);
        created->setProbeCacheFilePath(FuzzSupport::scratchPath(QStringLiteral("audio_devices.cache")));
        return created;
    }();
    FuzzSupport::Input input(data, size);
    const bool isSigned = input.takeByte() & 1;
    QByteArray content = input.takeRest();
    if (isSigned) {
        content += QCryptographicHash::hash(content, QCryptographicHash::Md5);
    }
    FuzzSupport::writeFile(wrapper->probeCacheFilePath, content);
    wrapper->loadProbeCache();
    for (const PortAudioWrapper::ProbeCacheEntry& entry : std::as_const(wrapper->probeCache)) {
        RAVIX_FUZZ_CHECK(entry.inputSampleRates.size() <= qsizetype(size));
    }
    return 0;
}
