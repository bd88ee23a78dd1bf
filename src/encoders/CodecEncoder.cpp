/*
 * Takes each block of audio through one locked sequence: check, optional rate conversion, input
 * ring, then encoding or flushing into a scratch buffer from which deliver fills the caller's
 * buffer. The stream state steers that path: 2 turns the next block into a flush, and 4 makes the
 * block after it reopen the codec. In the closed state 0, encode, reInit and the getters record an
 * error and do no work, so init has to come first. Public operations take the mutex and call the
 * codec's private virtuals under it; those must not call back into a public operation, because the
 * mutex is not recursive.
 */
#include "encoders/CodecEncoder.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Size of one float sample. The ring counts bytes, so 1152 stereo frames take 1152 * 2 * 4 = 9216
// bytes.
constexpr int kBytesPerSample = 4;

// Stream states shared by the codecs with the flush handshake.
constexpr int kStateClosed = 0;
// Set from outside through setState; the next encode whose block reaches the ring acts on it.
constexpr int kStateFlushRequested = 2;
// Held only while flush runs inside encode, under the lock.
constexpr int kStateFlushing = 3;
constexpr int kStateFlushed = 4;

// Handed-out pending output is dropped from the front once it outweighs what is left.
constexpr size_t kPendingCompactBytes = 65536;

} // namespace

CodecEncoder::CodecEncoder(const QString& className, const FrameErrorCodes& codes, int ringByteCount,
                           RingMode ringMode, QObject* parent)
    : QObject(parent)
    , m_className(className)
    , m_codes(codes)
    , m_ringMode(ringMode)
{
    // The ring lives as long as the object, so closing and reopening the codec does not allocate
    // it again.
    rb_init(&ring, ringByteCount);
}

CodecEncoder::~CodecEncoder()
{
    // The derived part is already destroyed here, so privateClose cannot be called; a codec has to
    // release its library handle in its own destructor.
    rb_free(&ring);
}

int CodecEncoder::init()
{
    std::lock_guard<std::mutex> lock(mutex);
    m_isConversionFailureRecorded = false;
    return privateInit();
}

int CodecEncoder::reInit()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (state == kStateClosed) {
        recordNotInitialized(Q_FUNC_INFO);
        return m_codes.notInitialized;
    }
    // Calls the private pair, because close and init would lock the mutex a second time. If
    // reopening fails, the codec stays closed and the caller gets its error number.
    privateClose();
    m_isConversionFailureRecorded = false;
    return privateInit();
}

int CodecEncoder::close()
{
    std::lock_guard<std::mutex> lock(mutex);
    return privateClose();
}

int CodecEncoder::getState()
{
    std::lock_guard<std::mutex> lock(mutex);
    return state;
}

// Waits for a running encode to finish, so a request cannot change the state in the middle of a
// block.
void CodecEncoder::setState(int newState)
{
    std::lock_guard<std::mutex> lock(mutex);
    state = newState;
}

int CodecEncoder::encode(const float* pcmBuf, char* encBuf, int frameCount, int encBufSize)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (state == kStateClosed) {
        recordNotInitialized(Q_FUNC_INFO);
        return 0;
    }
    if (frameCount <= 0 || encBufSize <= 0) {
        setLastError(messagePrefix(Q_FUNC_INFO) + QStringLiteral("frameCount == 0 || encBufSize == 0"),
                     m_codes.emptyCall, LogLevel::Critical);
        return 0;
    }
    // A caller that announces output room must pass the buffer.
    Q_ASSERT(encBuf != nullptr);
    if (encBuf == nullptr) {
        return 0;
    }
    // Comes before the converter and the ring, so a refused block leaves nothing behind in either.
    if (checkBlock(frameCount) != 0) {
        return 0;
    }

    const float* input = pcmBuf;
    // The converter replaces this count with its own: from 44100 to 48000 Hz, 441 frames become
    // about 480.
    int inputFrameCount = frameCount;
    if (resample) {
        const int error = m_converter.process(pcmBuf, frameCount, inputFrameCount);
        if (error != 0) {
            // A converter that refuses one block refuses them all: one line per start, not
            // one per block.
            if (!m_isConversionFailureRecorded) {
                m_isConversionFailureRecorded = true;
                setLastError(messagePrefix(Q_FUNC_INFO)
                                 + QStringLiteral("Error while executing sample rate conversion: %1")
                                       .arg(SampleRateConverter::errorText(error)),
                             m_codes.conversion, LogLevel::Critical);
            }
            return 0;
        }
        input = m_converter.outputData();
    }

    // A block beyond the int range cannot fit any ring; the ring's own answer for a block
    // larger than itself is -1.
    const long long byteCount = static_cast<long long>(inputFrameCount) * channelCount * kBytesPerSample;
    // The count is 64-bit because it can pass INT_MAX: 268435456 stereo frames would be 2147483648
    // bytes, one more than an int holds.
    const int ringResult = byteCount > INT_MAX
        ? -1
        : rb_write(&ring, input, static_cast<int>(byteCount), static_cast<int>(m_ringMode));
    if (ringResult != 0) {
        setLastError(messagePrefix(Q_FUNC_INFO)
                         + QStringLiteral("Writing to ring buffer failed with error: %1").arg(ringResult),
                     m_codes.ringWrite, LogLevel::Warning);
        return 0;
    }

    if (state == kStateFlushed) {
        // The flushed library encoder takes no more audio: a new, self-contained stream
        // starts with what is in the ring. If it cannot be opened, the library is left alone
        // and the closed state makes later blocks report it.
        privateClose();
        // On success control goes on to encodeFromRing below, and what is left of the old stream
        // in the pending output still goes out ahead of the new one.
        if (privateInit() != 0) {
            return 0;
        }
    } else if (state == kStateFlushRequested) {
        // The state becomes flushed whatever flush returns, so the handshake ends within this call
        // and the next block starts a new stream.
        state = kStateFlushing;
        const int tailByteCount = flush(m_scratch.data(), static_cast<int>(m_scratch.size()));
        state = kStateFlushed;
        return deliver(tailByteCount, encBuf, encBufSize);
    }

    const int producedByteCount = encodeFromRing(m_scratch.data(), static_cast<int>(m_scratch.size()));
    return deliver(producedByteCount, encBuf, encBufSize);
}

int CodecEncoder::getOutputSampleRate(int& sampleRate)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (state == kStateClosed) {
        recordNotInitialized(Q_FUNC_INFO);
        return m_codes.notInitialized;
    }
    sampleRate = privateOutputSampleRate();
    return 0;
}

int CodecEncoder::getInputSampleRate(int& sampleRate)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (state == kStateClosed) {
        recordNotInitialized(Q_FUNC_INFO);
        return m_codes.notInitialized;
    }
    sampleRate = privateInputSampleRate();
    return 0;
}

int CodecEncoder::getBitRate(int& rate)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (state == kStateClosed) {
        recordNotInitialized(Q_FUNC_INFO);
        return m_codes.notInitialized;
    }
    rate = privateBitRate();
    return 0;
}

int CodecEncoder::getChannelCount(int& count)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (state == kStateClosed) {
        recordNotInitialized(Q_FUNC_INFO);
        return m_codes.notInitialized;
    }
    count = privateChannelCount();
    return 0;
}

int CodecEncoder::checkBlock(int frameCount)
{
    Q_UNUSED(frameCount)
    return 0;
}

int CodecEncoder::privateOutputSampleRate() const
{
    return outputSampleRate;
}

int CodecEncoder::privateInputSampleRate() const
{
    return inputSampleRate;
}

int CodecEncoder::privateBitRate() const
{
    return bitRate;
}

int CodecEncoder::privateChannelCount() const
{
    return channelCount;
}

int CodecEncoder::openConverter()
{
    resample = inputSampleRate != outputSampleRate;
    if (!resample) {
        return 0;
    }
    const int error = m_converter.open(converterType, channelCount, inputSampleRate, outputSampleRate);
    if (error != 0) {
        // Keeps encode away from a converter that did not open.
        resample = false;
        setLastError(messagePrefix(Q_FUNC_INFO)
                         + QStringLiteral("Error while initializing sample rate converter: %1")
                               .arg(SampleRateConverter::errorText(error)),
                     m_codes.initFailed, LogLevel::Critical);
        return m_codes.initFailed;
    }
    return 0;
}

void CodecEncoder::closeConverter()
{
    m_converter.close();
    resample = false;
}

void CodecEncoder::reserveOutputScratch(int byteCount)
{
    // Never shrinks, so a codec reopened with smaller needs keeps the larger buffer.
    if (byteCount > 0 && static_cast<size_t>(byteCount) > m_scratch.size()) {
        m_scratch.resize(static_cast<size_t>(byteCount));
    }
}

QString CodecEncoder::messagePrefix(const char* prettyFunction) const
{
    // The frame's operations are the codec's own, so they report under the codec's name.
    QString name = methodName(prettyFunction);
    // Takes the last separator: "CodecEncoder::encode" in an object named "AACEncoder" becomes
    // "AACEncoder::encode: ".
    const int separator = name.lastIndexOf(QStringLiteral("::"));
    if (separator >= 0) {
        name = m_className + name.mid(separator);
    }
    return name + QStringLiteral(": ");
}

const CodecEncoder::FrameErrorCodes& CodecEncoder::errorCodes() const
{
    return m_codes;
}

void CodecEncoder::recordNotInitialized(const char* prettyFunction)
{
    setLastError(messagePrefix(prettyFunction) + QStringLiteral("Encoder not initialized"), m_codes.notInitialized,
                 LogLevel::Critical);
}

// Moves output to the caller in stream order and keeps what does not fit. With 300 bytes pending,
// 900 produced and room for 1000, it copies the 300, then 700 of the new ones, stores the last 200
// and returns 1000.
int CodecEncoder::deliver(int producedByteCount, char* encBuf, int encBufSize)
{
    // A library error passes straight through; pending output stays for a later call.
    if (producedByteCount < 0) {
        return producedByteCount;
    }
    const size_t room = static_cast<size_t>(encBufSize);
    size_t written = 0;

    // Output kept back by earlier calls goes out first, so the stream stays in order.
    const size_t pendingCount = m_pending.size() - m_pendingOffset;
    if (pendingCount > 0) {
        written = std::min(pendingCount, room);
        std::memcpy(encBuf, m_pending.data() + m_pendingOffset, written);
        m_pendingOffset += written;
    }

    const size_t produced = static_cast<size_t>(producedByteCount);
    // Cannot wrap, as written is at most room. When pending output fills the buffer, this is 0 and
    // the whole new output is stored behind it.
    const size_t direct = std::min(produced, room - written);
    if (direct > 0) {
        std::memcpy(encBuf + written, m_scratch.data(), direct);
        written += direct;
    }
    if (direct < produced) {
        m_pending.insert(m_pending.end(), m_scratch.data() + direct, m_scratch.data() + produced);
    }

    // An offset of 65536 in 131072 bytes triggers the erase, in 200000 bytes it does not yet;
    // moving the rest only then keeps the copying cheap.
    if (m_pendingOffset == m_pending.size()) {
        m_pending.clear();
        m_pendingOffset = 0;
    } else if (m_pendingOffset >= kPendingCompactBytes && m_pendingOffset * 2 >= m_pending.size()) {
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingOffset));
        m_pendingOffset = 0;
    }
    return static_cast<int>(written);
}
