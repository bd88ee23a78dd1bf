/*
 * Encodes float audio to AAC in ADTS frames through an encoder library that is found and bound at
 * run time. loadLibrary has to succeed first: it fills the shared table of entry points and then
 * raises the availability flag that privateInit checks. privateInit opens and configures a library
 * handle and sizes the buffers from the frame length the library reports. After that
 * encodeFromRing turns whole frames from the ring into output, flush drains what the library still
 * holds back, and privateClose releases the handle and the converter.
 */
#include "encoders/AACEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <link.h>

#include <QDir>
#include <QFileInfo>
#include <QtDebug>

#include "core/InstallFolders.h"
#include "encoders/aaccompat/FdkAacInterface.h"

namespace {

// For stereo at 48000 Hz with 4-byte samples this holds 1536000 / 384000 = 4 seconds. privateInit
// also derives the output room from it, so a larger ring means a larger scratch buffer.
constexpr int kRingByteCount = 1536000;
// Holds for the floats read from the ring and for the 32-bit integers given to the library; the
// in-place conversion depends on the two being equal.
constexpr int kBytesPerSample = 4;
constexpr int kBitsPerKilobit = 1000;
// Longest frame any AAC library uses (960 and 1024 for AAC-LC, 2048 for HE-AAC).
constexpr int kMaxFrameLength = 4096;
// One drained frame at most, as the flush hands the library its output room.
constexpr int kFlushFrameBytes = 8192;
// The library's delay in frames is small (about three for HE-AAC); a library that never
// reports the end is stopped after this many.
constexpr int kMaxFlushFrames = 32;
// An ADTS frame with its header and CRC never exceeds 6144 bits per channel plus this.
constexpr int kMaxFrameOverheadBytes = 64;
constexpr int kMaxAccessUnitBytesPerChannel = 6144 / 8;
// Room for the information record of a library whose record is larger than ours.
constexpr size_t kInfoRoomBytes = 1024;

// Object types and VBR levels chosen by profile.
struct ProfileChoice {
    int objectType;
    // Handed to the library in VBR mode only; otherwise it has no effect.
    int vbrLevel;
};

const CodecEncoder::FrameErrorCodes kFrameCodes {
    AACEncoder::NotInitialized, AACEncoder::InitFailed, AACEncoder::EncodingFailed,
    AACEncoder::RingWriteFailed, AACEncoder::ConversionFailed,
};

// The bound entry points; written once by loadLibrary before the availability flag.
struct Binding {
    FdkAac::OpenFunction open = nullptr;
    FdkAac::SetParamFunction setParam = nullptr;
    FdkAac::GetParamFunction getParam = nullptr;
    FdkAac::EncodeFunction encode = nullptr;
    FdkAac::InfoFunction info = nullptr;
    FdkAac::CloseFunction close = nullptr;
};

// Read without the mutex. That works because it is assigned whole before the atomic flag is set,
// and is not written again once the flag is true.
Binding g_binding;
std::mutex g_loadMutex;

// An explicit profile wins whatever the bit rate. Otherwise the rate in kilobits decides, each
// limit belonging to the higher group: 96 gives AAC-LC, 95 and 48 give HE-AAC, 47 gives HE-AAC v2.
ProfileChoice chooseProfile(AACEncoder::Profile profile, int bitRate)
{
    switch (profile) {
    case AACEncoder::Profile::AacLc:
        return {FdkAac::kAotAacLc, 4};
    case AACEncoder::Profile::HeAac:
        return {FdkAac::kAotHeAac, 2};
    case AACEncoder::Profile::HeAacV2:
        return {FdkAac::kAotHeAacV2, 1};
    default:
        break;
    }
    if (bitRate >= 96) {
        return {FdkAac::kAotAacLc, 4};
    }
    if (bitRate >= 48) {
        return {FdkAac::kAotHeAac, 2};
    }
    return {FdkAac::kAotHeAacV2, 1};
}

// Gives the digits without a 0x prefix. The cast makes a negative code print as its 32-bit pattern
// instead of with a minus sign.
QString hexCode(FdkAac::Error error)
{
    return QString::number(static_cast<std::uint32_t>(error), 16);
}

// The folders holding the program's own libraries, found from the running executable: lib/
// beside it (a build tree), then the private folder of an installed RAVIX.
QStringList ownLibraryFolders()
{
    // This Linux link points at the running program, so the result depends neither on the current
    // folder nor on how the program was started. An executable in /opt/app yields /opt/app/lib
    // first.
    const QFileInfo executable(QStringLiteral("/proc/self/exe"));
    const QString executableFolder = QFileInfo(executable.canonicalFilePath()).absolutePath();
    return {executableFolder + QStringLiteral("/lib"),
            QDir::cleanPath(executableFolder + QLatin1Char('/') + QLatin1String(Ravix::kPrivateFolderFromExecutable))};
}

// The file a handle was loaded from, for the log; the name asked for when it is unknown.
QString loadedFile(void* handle, const QString& requested)
{
    // Matters for a candidate given by name alone: the loader chooses the file, and the log should
    // show which one it took.
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr
        && map->l_name[0] != '\0') {
        return QString::fromLocal8Bit(map->l_name);
    }
    return requested;
}

// Opens one candidate and binds it when it has all six entry points. Candidates of the search
// are expected to be missing; a library the user named is not.
bool bindLibrary(const QString& path, bool isNamedByUser)
{
    // RTLD_LOCAL keeps the library's symbols from serving other libraries loaded later, and
    // RTLD_LAZY puts off resolving its functions until they are first called.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        if (isNamedByUser) {
            qWarning("AAC library %s named by %s could not be loaded: %s", qUtf8Printable(path),
                     AACEncoder::kLibraryVariable, dlerror());
        } else {
            qDebug("AAC library %s not loaded: %s", qUtf8Printable(path), dlerror());
        }
        return false;
    }
    // Filled locally first, so a library that lacks an entry point never leaves a half-filled
    // table in g_binding.
    Binding binding;
    const struct {
        const char* name;
        void** target;
    } entryPoints[] = {
        {"aacEncOpen", reinterpret_cast<void**>(&binding.open)},
        {"aacEncoder_SetParam", reinterpret_cast<void**>(&binding.setParam)},
        {"aacEncoder_GetParam", reinterpret_cast<void**>(&binding.getParam)},
        {"aacEncEncode", reinterpret_cast<void**>(&binding.encode)},
        {"aacEncInfo", reinterpret_cast<void**>(&binding.info)},
        {"aacEncClose", reinterpret_cast<void**>(&binding.close)},
    };
    for (const auto& entryPoint : entryPoints) {
        *entryPoint.target = dlsym(handle, entryPoint.name);
        if (*entryPoint.target == nullptr) {
            qWarning("AAC library %s lacks the entry point %s and is not used", qUtf8Printable(loadedFile(handle, path)),
                     entryPoint.name);
            // Closed only after the warning, since loadedFile needs the open handle to find the
            // path.
            dlclose(handle);
            return false;
        }
    }
    g_binding = binding;
    // The handle stays open for the life of the process.
    qInfo("Loaded AAC library %s", qUtf8Printable(loadedFile(handle, path)));
    return true;
}

} // namespace

std::atomic<bool> AACEncoder::s_aacLibAvailable {false};

void AACEncoder::loadLibrary()
{
    const std::lock_guard<std::mutex> lock(g_loadMutex);
    // A successful load happens once per process. A failed attempt leaves the flag false, so a
    // later call searches again.
    if (s_aacLibAvailable.load()) {
        return;
    }
    QStringList candidates;
    const QString chosen = qEnvironmentVariable(kLibraryVariable);
    if (chosen == QLatin1String("none")) {
        qInfo("AAC encoding switched off by %s", kLibraryVariable);
        return;
    }
    if (!chosen.isEmpty()) {
        // A relative name would be looked up in the current folder or the search path, so
        // a library planted there could run inside the program.
        if (QDir::isAbsolutePath(chosen)) {
            candidates << chosen;
        } else {
            qWarning("%s is not an absolute path and is ignored: %s", kLibraryVariable, qUtf8Printable(chosen));
        }
    }
    // A usable path from the variable becomes the only candidate: if it fails to bind, there is no
    // fall back to the search. An ignored relative path leaves the list empty, and the normal
    // search goes ahead.
    const bool isNamedByUser = !candidates.isEmpty();
    if (!isNamedByUser) {
        const QStringList folders = ownLibraryFolders();
        for (const QString& folder : folders) {
            candidates << folder + QLatin1Char('/') + QLatin1String(kFdkLibraryName);
        }
        // The order is the preference: first the FDK library in the program's own folders, then
        // the same name left to the system loader, and last the compat library, looked for in the
        // own folders only.
        candidates << QLatin1String(kFdkLibraryName);
        for (const QString& folder : folders) {
            candidates << folder + QLatin1Char('/') + QLatin1String(kCompatLibraryName);
        }
    }
    for (const QString& candidate : std::as_const(candidates)) {
        if (bindLibrary(candidate, isNamedByUser)) {
            s_aacLibAvailable.store(true);
            return;
        }
    }
    qWarning("No AAC library could be loaded; AAC encoding is unavailable");
}

bool AACEncoder::isLibraryAvailable()
{
    return s_aacLibAvailable.load();
}

AACEncoder::AACEncoder(QObject* parent)
    : CodecEncoder(QStringLiteral("AACEncoder"), kFrameCodes, kRingByteCount, RingMode::Overwrite, parent)
{
    // Bit rates are in kilobits per second and sample rates in hertz. privateInit hands its
    // settings to the library without consulting these lists.
    supportedBitRates = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512};
    supportedSampleRates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
}

AACEncoder::~AACEncoder()
{
    qDebug("AACEncoder destructor");
    // The handle has to be released here, because once this destructor ends the base class can no
    // longer reach privateClose.
    std::lock_guard<std::mutex> lock(mutex);
    if (state != 0 || m_handle != nullptr) {
        privateClose();
    }
}

int AACEncoder::getChannelCount(int& count)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The channel mode equals the channel count because privateInit sets it from channelCount.
    // Without a library the count is 0, and the return value is NoError in both cases.
    count = s_aacLibAvailable.load() ? static_cast<int>(g_binding.getParam(m_handle, FdkAac::kParamChannelMode)) : 0;
    return NoError;
}

int AACEncoder::privateInit()
{
    const QString prefix = messagePrefix(Q_FUNC_INFO);
    if (!s_aacLibAvailable.load()) {
        setLastError(prefix + QStringLiteral("No AAC library is loaded"), InitFailed, LogLevel::Critical);
        return InitFailed;
    }
    const ProfileChoice choice = chooseProfile(profile, bitRate.load());

    // The new encoder stays in a local until every step that can fail is over. Each failure below
    // closes this handle and leaves m_handle as it was.
    FdkAac::Handle handle = nullptr;
    FdkAac::Error error = g_binding.open(&handle, FdkAac::kAllModules, static_cast<std::uint32_t>(channelCount));
    if (error != FdkAac::kOk || handle == nullptr) {
        setLastError(prefix + QStringLiteral("Init failed with error: 0x") + hexCode(error), InitFailed,
                     LogLevel::Critical);
        return InitFailed;
    }
    // The library reports bad settings when they are applied, below.
    const auto set = [handle](std::uint32_t param, int value) {
        g_binding.setParam(handle, param, static_cast<std::uint32_t>(value));
    };
    set(FdkAac::kParamAot, choice.objectType);
    set(FdkAac::kParamSampleRate, outputSampleRate);
    set(FdkAac::kParamChannelMode, channelCount);
    // WAV channel order.
    set(FdkAac::kParamChannelOrder, 1);
    set(FdkAac::kParamBitRate, bitRate.load() * kBitsPerKilobit);
    set(FdkAac::kParamTransmux, FdkAac::kTransmuxAdts);
    set(FdkAac::kParamAfterburner, afterBurner ? 1 : 0);
    if (enableManualBandwidth) {
        set(FdkAac::kParamBandwidth, manualBandwidth);
        qDebug("Setting AAC bandwidth to %d", manualBandwidth);
    } else {
        qDebug("Setting AAC bandwidth to auto");
    }
    // In the other modes the library's own default stays in place and the bit rate set above
    // applies.
    if (bitRateMode == BitRateMode::VBR) {
        set(FdkAac::kParamBitRateMode, choice.vbrLevel);
    }

    // A call with null arguments encodes nothing; it makes the library apply the parameters, so a
    // bad combination shows up here.
    error = g_binding.encode(handle, nullptr, nullptr, nullptr, nullptr);
    // The library writes its own idea of the record. The union gives it 1024 bytes, so a longer
    // record than InfoStruct does not run over the stack.
    union {
        FdkAac::InfoStruct record;
        unsigned char room[kInfoRoomBytes];
    } info;
    std::memset(&info, 0, sizeof(info));
    if (error == FdkAac::kOk) {
        error = g_binding.info(handle, &info.record);
    }
    const int frameLength = static_cast<int>(info.record.frameLength);
    // The frame length is a divisor and a buffer size further down. The record was zeroed, so a
    // library that leaves the field unset is turned away here too.
    if (error == FdkAac::kOk && (frameLength <= 0 || frameLength > kMaxFrameLength)) {
        error = FdkAac::kInvalidConfig;
    }
    if (error != FdkAac::kOk) {
        g_binding.close(&handle);
        setLastError(prefix + QStringLiteral("Init failed with error: 0x") + hexCode(error), InitFailed,
                     LogLevel::Critical);
        return InitFailed;
    }

    if (openConverter() != 0) {
        g_binding.close(&handle);
        return InitFailed;
    }
    if (resample) {
        qInfo("Converting input sample rate from %d to %d", inputSampleRate, outputSampleRate);
    }

    // A second init without close replaces the running encoder instead of leaking it.
    if (m_handle != nullptr) {
        g_binding.close(&m_handle);
    }
    m_handle = handle;
    m_frameLength = frameLength;
    // Stereo AAC-LC with 1024 samples per channel gives 1024 * 2 * 4 = 8192 bytes.
    m_frameBytes = frameLength * channelCount * kBytesPerSample;
    m_frame.assign(static_cast<size_t>(frameLength) * channelCount, 0.0f);

    // Worst cases: a full ring of frames, or a flush of the library's delayed frames.
    const int frameOutputBytes = std::max(static_cast<int>(info.record.maxOutBufBytes),
                                          kMaxAccessUnitBytesPerChannel * channelCount)
        + kMaxFrameOverheadBytes;
    // With 8192-byte frames the ring holds 187 whole ones. If the library asks for no more than
    // 1536 bytes, each needs 1536 + 64 = 1600, in all 299200, more than the 262144 for a flush.
    // With 16384-byte HE-AAC frames, 93 * 1600 = 148800 is less, and the flush decides.
    reserveOutputScratch(std::max((kRingByteCount / m_frameBytes) * frameOutputBytes,
                                  kMaxFlushFrames * kFlushFrameBytes));
    state = 1;
    return NoError;
}

// Does not lock the mutex itself: the destructor calls it with the lock held, and locking a
// std::mutex twice in one thread is undefined.
int AACEncoder::privateClose()
{
    if (state == 0 && m_handle == nullptr) {
        recordNotInitialized(Q_FUNC_INFO);
        return NotInitialized;
    }
    if (m_handle != nullptr) {
        g_binding.close(&m_handle);
        m_handle = nullptr;
    }
    closeConverter();
    state = 0;
    return NoError;
}

// Returns the number of bytes written, also after an error, so frames drained before a failure are
// not lost.
int AACEncoder::flush(char* out, int outSize)
{
    if (state == 0 || m_handle == nullptr) {
        recordNotInitialized(Q_FUNC_INFO);
        return 0;
    }
    int written = 0;
    for (int call = 0; call < kMaxFlushFrames; ++call) {
        // Each call gets at most one frame's room and never more than is left in the caller's
        // buffer.
        const int room = std::min(kFlushFrameBytes, outSize - written);
        if (room <= 0) {
            break;
        }
        void* inBuffer = m_frame.data();
        std::int32_t inIdentifier = FdkAac::kInAudioData;
        // No samples go in: the size is 0 and kEndOfInput stands in for the sample count, which
        // tells the library to hand out its delayed audio.
        std::int32_t inSize = 0;
        std::int32_t inElementSize = kBytesPerSample;
        const FdkAac::BufDesc inDesc {1, &inBuffer, &inIdentifier, &inSize, &inElementSize};
        void* outBuffer = out + written;
        std::int32_t outIdentifier = FdkAac::kOutBitstreamData;
        std::int32_t outBufferSize = room;
        std::int32_t outElementSize = 1;
        const FdkAac::BufDesc outDesc {1, &outBuffer, &outIdentifier, &outBufferSize, &outElementSize};
        const FdkAac::InArgs inArgs {FdkAac::kEndOfInput, 0};
        FdkAac::OutArgs outArgs {};

        const FdkAac::Error error = g_binding.encode(m_handle, &inDesc, &outDesc, &inArgs, &outArgs);
        // The normal way out. Bytes from the earlier calls are already counted.
        if (error == FdkAac::kEncodeEof) {
            return written;
        }
        if (error != FdkAac::kOk) {
            setLastError(messagePrefix(Q_FUNC_INFO) + QStringLiteral("Flushing failed: ") + hexCode(error), FlushFailed,
                         LogLevel::Critical);
            return written;
        }
        // The count comes from the library and moves the write position, so it is kept within the
        // room that was offered.
        written += std::clamp(outArgs.numOutBytes, 0, room);
    }
    // Reached after the last permitted call or when the output room has run out.
    setLastError(messagePrefix(Q_FUNC_INFO)
                     + QStringLiteral("Flushing failed: no end of stream after %1 frames").arg(kMaxFlushFrames),
                 FlushFailed, LogLevel::Critical);
    return written;
}

// Takes whole frames only and leaves the rest in the ring for the next call: of 20000 bytes with
// 8192-byte frames, two frames are encoded and 3616 bytes wait.
int AACEncoder::encodeFromRing(char* out, int outSize)
{
    if (m_handle == nullptr) {
        recordNotInitialized(Q_FUNC_INFO);
        return 0;
    }
    int written = 0;
    const int sampleCount = m_frameLength * channelCount;
    // The integers overwrite the floats they come from.
    auto* integers = reinterpret_cast<std::int32_t*>(m_frame.data());
    static_assert(sizeof(std::int32_t) == sizeof(float), "samples are converted in place");
    while (rb_data_available(&ring) >= m_frameBytes) {
        rb_read(&ring, m_frame.data(), m_frameBytes, 1);
        for (int i = 0; i < sampleCount; ++i) {
            float sample = m_frame[static_cast<size_t>(i)];
            // Converting NaN to an integer is undefined: it becomes silence.
            if (std::isnan(sample)) {
                sample = 0.0f;
            }
            // Must come before the scaling, as a sample above 1 would go past the 32-bit range.
            sample = std::clamp(sample, -1.0f, 1.0f);
            // Computed in double because a float cannot hold 2147483647 and would round it up to
            // 2147483648, one too many. A sample of 0.5 becomes 1073741824, and -1 becomes
            // -2147483647.
            const auto value = static_cast<std::int32_t>(std::lround(static_cast<double>(sample) * 2147483647.0));
            // Copying the bytes avoids storing an integer through a pointer into float memory,
            // which the aliasing rules forbid.
            std::memcpy(&integers[i], &value, sizeof(value));
        }

        void* inBuffer = integers;
        std::int32_t inIdentifier = FdkAac::kInAudioData;
        std::int32_t inSize = m_frameBytes;
        std::int32_t inElementSize = kBytesPerSample;
        const FdkAac::BufDesc inDesc {1, &inBuffer, &inIdentifier, &inSize, &inElementSize};
        void* outBuffer = out + written;
        std::int32_t outIdentifier = FdkAac::kOutBitstreamData;
        std::int32_t outBufferSize = outSize - written;
        std::int32_t outElementSize = 1;
        const FdkAac::BufDesc outDesc {1, &outBuffer, &outIdentifier, &outBufferSize, &outElementSize};
        // Counts samples over all channels, 2048 for a stereo frame of 1024, while inSize above
        // counts bytes.
        const FdkAac::InArgs inArgs {sampleCount, 0};
        FdkAac::OutArgs outArgs {};

        const FdkAac::Error error = g_binding.encode(m_handle, &inDesc, &outDesc, &inArgs, &outArgs);
        if (error != FdkAac::kOk) {
            setLastError(messagePrefix(Q_FUNC_INFO) + QStringLiteral("Encoding failed with error: %1").arg(error),
                         EncodingFailed, LogLevel::Critical);
            // The failed frame has already been read from the ring, so it is dropped and the loop
            // goes on with the next one.
            continue;
        }
        // Zero is normal for the first frames, while the library fills its delay.
        written += std::clamp(outArgs.numOutBytes, 0, outSize - written);
    }
    return written;
}

int AACEncoder::privateOutputSampleRate() const
{
    // A state set from outside without an open encoder has nothing to ask.
    if (m_handle == nullptr) {
        return 0;
    }
    // Asks the library instead of returning outputSampleRate, so the answer is the rate the
    // encoder holds.
    return static_cast<int>(g_binding.getParam(m_handle, FdkAac::kParamSampleRate));
}

int AACEncoder::privateBitRate() const
{
    if (m_handle == nullptr) {
        return 0;
    }
    // Back from bits to kilobits, rounding down: 127999 would read as 127.
    return static_cast<int>(g_binding.getParam(m_handle, FdkAac::kParamBitRate)) / kBitsPerKilobit;
}

// Callers pass their own Q_FUNC_INFO, so the message names the method that was called too early
// and not this helper.
void AACEncoder::recordNotInitialized(const char* prettyFunction)
{
    setLastError(messagePrefix(prettyFunction) + QStringLiteral("Encoder not initialized"), NotInitialized,
                 LogLevel::Critical);
}
