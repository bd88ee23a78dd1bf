/*
 * Encodes float PCM with libFLAC and gathers what the library writes. Audio goes from the input
 * ring into m_samples, is converted there in place and passed to libFLAC, whose write callback
 * fills the output ring that encodeFromRing empties at its end. The state number steers this: a
 * song change or flush request only changes the state, and the next encodeFromRing acts on it
 * after the waiting audio has been encoded. libFLAC drops its settings at each finish, so a new
 * stream needs finish, configureLibrary and a set-up function in that order.
 */
#include "encoders/FLACEncoder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <FLAC/metadata.h>
#include <QtDebug>

namespace {

// Samples one call takes: the input ring holds this many floats.
constexpr int kSampleCapacity = 384000;
// Holds for both the float read from the ring and the int32_t that replaces it, which is what lets
// the conversion work in place.
constexpr int kBytesPerSample = 4;
// Encoded bytes collected between two calls.
constexpr int kOutputRingBytes = 1048576;
// libFLAC takes the block in chunks of at most this many frames.
constexpr int kChunkFrames = 2048;
constexpr unsigned kCompressionLevel = 5;

constexpr int kStateClosed = 0;
constexpr int kStateRunning = 1;
// Set only while a stream is being set up; it tells setupOggFLACStream to add the title, and the
// set-up then moves on to running or closed.
constexpr int kStateStartingTitledStream = 2;
constexpr int kStateFlushRequested = 3;
// Follows a flush request within one encodeFromRing call, so that the audio still in the ring goes
// into the stream before it ends.
constexpr int kStateFinishing = 4;
constexpr int kStateFinished = 5;
constexpr int kStateSongChangePending = 6;

// A metadata block header of 4 bytes plus the STREAMINFO body of 34.
constexpr int kStreamInfoBytes = 38;
constexpr int kStreamInfoBodyBytes = 34;

// Writes the highest byte first: 34 in 3 bytes gives 00 00 22 in hex. Bits above byteCount bytes
// are cut off, and the array must already reach to offset + byteCount.
void putBigEndian(QByteArray& bytes, int offset, quint64 value, int byteCount)
{
    for (int i = 0; i < byteCount; ++i) {
        bytes[offset + i] = static_cast<char>((value >> (8 * (byteCount - 1 - i))) & 0xFF);
    }
}

} // namespace

FLACEncoder::FLACEncoder(QObject* parent)
    : CodecEncoder(QStringLiteral("FLACEncoder"),
                   {NotInitialized, ConverterFailed, EmptyCall, RingWriteFailed, ConversionFailed},
                   kSampleCapacity * kBytesPerSample, RingMode::Refuse, parent)
{
    supportedSampleRates = {8000, 16000, 22050, 32000, 44100, 48000, 88200, 96000};
    // As many elements as the input ring holds floats, so reading the whole ring cannot run past
    // the end.
    m_samples.assign(kSampleCapacity, 0);
    rb_init(&m_outputRing, kOutputRingBytes);
    // encodeFromRing empties the whole output ring into the frame's scratch.
    reserveOutputScratch(kOutputRingBytes);
}

FLACEncoder::~FLACEncoder()
{
    qDebug("FLACEncoder destructor");
    {
        std::lock_guard<std::mutex> lock(mutex);
        // libFLAC must be finished while this object's callbacks still exist.
        if (state != kStateClosed) {
            privateClose();
        }
    }
    // Comes after the close, because finish still sends its last bytes through write_callback into
    // this ring. The comment block below likewise has to outlive the stream that was given it.
    rb_free(&m_outputRing);
    if (m_comment != nullptr) {
        FLAC__metadata_object_delete(m_comment);
        m_comment = nullptr;
    }
}

int FLACEncoder::updateSong(const QString& song)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (state == kStateClosed) {
        recordNotInitialized(Q_FUNC_INFO);
        return NotInitialized;
    }
    // Only the request is stored here. Two calls before the next encode leave the later title and
    // cause one restart, not two.
    titleComment = QStringLiteral("TITLE=") + song;
    state = kStateSongChangePending;
    return NoError;
}

int FLACEncoder::setInitialSong(const QString& song)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (state == kStateClosed) {
        recordNotInitialized(Q_FUNC_INFO);
        return NotInitialized;
    }
    titleComment = QStringLiteral("TITLE=") + song;
    privateClose();
    // Must come after privateClose, which sets the state to closed; setupOggFLACStream adds the
    // comment block only when it finds this state.
    state = kStateStartingTitledStream;
    const int result = privateInit();
    if (result != NoError) {
        // A converter failure leaves the state alone; the title state must not outlive it.
        state = kStateClosed;
    }
    return result;
}

QByteArray FLACEncoder::getStreamInfo()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Handed out by value under the lock, so a stream that finishes later does not change the
    // caller's copy.
    return streamInfo;
}

::FLAC__StreamEncoderWriteStatus FLACEncoder::write_callback(const FLAC__byte buffer[], size_t bytes,
                                                             uint32_t samples, uint32_t current_frame)
{
    Q_UNUSED(samples)
    Q_UNUSED(current_frame)
    // Called inside libFLAC calls made with the lock held.
    const long long freeBytes = kOutputRingBytes - rb_data_available(&m_outputRing);
    // Taken as 64 bits so that the comparisons are signed. With 1000 bytes free, a write of 1500
    // is reported as 500 lost.
    const long long byteCount = static_cast<long long>(bytes);
    if (byteCount > freeBytes) {
        qWarning("%s", qPrintable(QStringLiteral("FLAC output ring overflow, %1 bytes lost")
                                      .arg(byteCount - freeBytes)));
    }
    if (byteCount > kOutputRingBytes) {
        // The ring keeps the newest bytes of a write larger than itself.
        rb_write(&m_outputRing, buffer + (byteCount - kOutputRingBytes), kOutputRingBytes, 0);
    } else {
        rb_write(&m_outputRing, buffer, static_cast<int>(byteCount), 0);
    }
    // Also returned after an overflow: an error status would put libFLAC into an error state and
    // end the encoding, whereas this way only the lost bytes are missing.
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// libFLAC calls this from finish, when frame sizes, sample total and MD5 are known. The
// stream_info member of the union may be read only for a block of that type, hence the check.
void FLACEncoder::metadata_callback(const ::FLAC__StreamMetadata* metadata)
{
    if (metadata == nullptr || metadata->type != FLAC__METADATA_TYPE_STREAMINFO) {
        return;
    }
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    QByteArray block(kStreamInfoBytes, '\0');
    // Header: not the last block (libFLAC always follows it with a comment), type 0.
    putBigEndian(block, 1, kStreamInfoBodyBytes, 3);
    // The fields follow each other without gaps: two of 2 bytes at 4 and 6, two of 3 bytes at 8
    // and 11, the packed 8 bytes at 14 and the 16 bytes of MD5 at 22, which ends at 38.
    putBigEndian(block, 4, info.min_blocksize, 2);
    putBigEndian(block, 6, info.max_blocksize, 2);
    putBigEndian(block, 8, info.min_framesize, 3);
    putBigEndian(block, 11, info.max_framesize, 3);
    // 20 bits of rate, 3 of channels less one, 5 of depth less one and 36 of sample total make 64.
    // For 44100 Hz, stereo and 16 bit the first four bytes are 0A C4 42 F0 in hex, as long as the
    // total stays below 2^32.
    const quint64 packed = (static_cast<quint64>(info.sample_rate & 0xFFFFF) << 44)
        | (static_cast<quint64>((info.channels - 1) & 0x7) << 41)
        | (static_cast<quint64>((info.bits_per_sample - 1) & 0x1F) << 36)
        | (static_cast<quint64>(info.total_samples) & 0xFFFFFFFFFULL);
    putBigEndian(block, 14, packed, 8);
    std::memcpy(block.data() + 22, info.md5sum, 16);
    streamInfo = block;
}

// Opens the library settings, the converter and the stream in turn. If the stream set-up fails,
// the converter is closed again, so a failed init leaves none open. An unset encoder type takes
// the native FLAC branch.
int FLACEncoder::privateInit()
{
    configureLibrary();
    if (openConverter() != 0) {
        return ConverterFailed;
    }
    if (resample) {
        qInfo("Converting input sample rate from %d to %d", inputSampleRate, outputSampleRate);
    }
    const int result = encoderType == EncoderType::Stream ? setupOggFLACStream() : setupPlainFLACStream();
    if (result != NoError) {
        closeConverter();
    }
    return result;
}

int FLACEncoder::privateClose()
{
    if (state == kStateClosed) {
        recordNotInitialized(Q_FUNC_INFO);
        return NotInitialized;
    }
    closeConverter();
    // Encodes the samples libFLAC still holds, so write_callback may add bytes to the output ring
    // here; they stay there until the next read of that ring. After an already finished stream
    // there is nothing left to do.
    finish();
    state = kStateClosed;
    return NoError;
}

int FLACEncoder::flush(char* out, int outSize)
{
    return encodeFromRing(out, outSize);
}

// Works in a fixed order: re-open or note a flush, encode the waiting audio, then end or restart
// the stream, then read the output ring. So audio queued before a song change still belongs to the
// old song, and the end of the old stream and the head of the new one leave in the same call.
// outSize is not needed, as the scratch is reserved for a full output ring.
int FLACEncoder::encodeFromRing(char* out, int outSize)
{
    Q_UNUSED(outSize)
    if (state == kStateFinished) {
        // The finished stream takes no more audio: this block begins a new one. A failed
        // re-open leaves libFLAC alone, and the closed state makes later blocks say so.
        privateClose();
        if (privateInit() != NoError) {
            state = kStateClosed;
            return 0;
        }
    } else if (state == kStateFlushRequested) {
        state = kStateFinishing;
    }

    // The floats are read as raw bytes into the int32_t buffer. 16384 bytes are 4096 samples, or
    // 2048 stereo frames.
    const int byteCount = rb_read_all(&ring, reinterpret_cast<uint8_t*>(m_samples.data()));
    if (byteCount > 0) {
        convertAndProcess(byteCount / kBytesPerSample);
    }

    // Native FLAC has no restart for a new title; there the audio simply goes on in the same
    // stream.
    if (state == kStateSongChangePending && encoderType == EncoderType::Stream) {
        restartOggStream(true);
    } else if (state == kStateFinishing) {
        if (encoderType == EncoderType::Stream) {
            // A stream ends its logical stream and goes on with the next, title kept.
            restartOggStream(!titleComment.isEmpty());
        } else {
            finish();
            // finish resets libFLAC's settings; the getters report the finished stream's.
            configureLibrary();
            state = kStateFinished;
        }
    }

    const int produced = rb_read_all(&m_outputRing, reinterpret_cast<uint8_t*>(out));
    return produced > 0 ? produced : 0;
}

int FLACEncoder::checkBlock(int frameCount)
{
    // Multiplied as 64 bits so that a huge frame count cannot overflow. In stereo 192000 frames
    // just fit and 192001 are refused.
    if (static_cast<long long>(channelCount) * frameCount > kSampleCapacity) {
        setLastError(messagePrefix(Q_FUNC_INFO) + QStringLiteral("Buffer too small"), BlockTooLarge,
                     LogLevel::Critical);
        return BlockTooLarge;
    }
    return NoError;
}

int FLACEncoder::privateOutputSampleRate() const
{
    return static_cast<int>(get_sample_rate());
}

int FLACEncoder::privateChannelCount() const
{
    return static_cast<int>(get_channels());
}

// libFLAC accepts these setters only while no stream is open, so this runs before an init or after
// a finish.
void FLACEncoder::configureLibrary()
{
    set_verify(false);
    set_compression_level(kCompressionLevel);
    set_channels(static_cast<uint32_t>(channelCount));
    set_bits_per_sample(static_cast<uint32_t>(bitDepth));
    set_sample_rate(static_cast<uint32_t>(outputSampleRate));
    // 0 tells libFLAC that the length is not known beforehand.
    set_total_samples_estimate(0);
    // Chained logical streams in Ogg are told apart by serial number, so one is drawn anew for
    // each set-up.
    set_ogg_serial_number(rand());
    // Keeps libFLAC from writing frames made of constant subframes only, so digital silence still
    // yields a flow of bytes.
    set_limit_min_bitrate(true);
}

int FLACEncoder::setupOggFLACStream()
{
    // Has to happen between configureLibrary and init_ogg. libFLAC keeps the pointer to the block
    // rather than a copy, so m_comment must stay alive until finish.
    if (state == kStateStartingTitledStream) {
        injectNewSong();
        m_metadataBlocks[0] = m_comment;
        set_metadata(m_metadataBlocks, 1);
    }
    // The stream's header already goes through write_callback during this call.
    const ::FLAC__StreamEncoderInitStatus status = init_ogg();
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        setLastError(messagePrefix(Q_FUNC_INFO) + QStringLiteral("Setting up ogg/FLAC stream failed: ")
                         + QString::fromLatin1(FLAC__StreamEncoderInitStatusString[status]),
                     OggSetupFailed, LogLevel::Critical);
        state = kStateClosed;
        return OggSetupFailed;
    }
    state = kStateRunning;
    return NoError;
}

int FLACEncoder::setupPlainFLACStream()
{
    // Named in full because a plain init means the frame's, through the using declaration in the
    // class.
    const ::FLAC__StreamEncoderInitStatus status = FLAC::Encoder::Stream::init();
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        setLastError(messagePrefix(Q_FUNC_INFO) + QStringLiteral("Setting up FLAC stream failed: ")
                         + QString::fromLatin1(FLAC__StreamEncoderInitStatusString[status]),
                     PlainSetupFailed, LogLevel::Critical);
        state = kStateClosed;
        return PlainSetupFailed;
    }
    state = kStateRunning;
    return NoError;
}

// Replaces the block of the previous title. Both ways into this function have called finish
// before, so libFLAC no longer refers to the block deleted here.
void FLACEncoder::injectNewSong()
{
    if (state == kStateClosed) {
        recordNotInitialized(Q_FUNC_INFO);
        return;
    }
    if (m_comment != nullptr) {
        FLAC__metadata_object_delete(m_comment);
    }
    m_comment = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (m_comment == nullptr) {
        return;
    }
    m_comment->is_last = true;
    // The title goes in as its UTF-8 bytes, counted in bytes, whatever it holds.
    QByteArray title = titleComment.toUtf8();
    FLAC__StreamMetadata_VorbisComment_Entry entry;
    // "TITLE=é" is 7 characters but 8 bytes, and the block needs the 8.
    entry.length = static_cast<FLAC__uint32>(title.size());
    entry.entry = reinterpret_cast<FLAC__byte*>(title.data());
    // The last argument makes libFLAC copy the entry, since title goes away with this function.
    FLAC__metadata_object_vorbiscomment_append_comment(m_comment, entry, true);
}

// Leaves the converter open, so resampling runs on across the song change. If the set-up fails, it
// records the error and leaves the state closed.
void FLACEncoder::restartOggStream(bool withTitle)
{
    finish();
    // A placeholder that is neither closed nor a flush state while the stream is set up.
    state = withTitle ? kStateStartingTitledStream : kStateRunning;
    configureLibrary();
    setupOggFLACStream();
}

// Turns the floats into integers within the same buffer, then feeds whole frames to libFLAC.
// Positive and negative values have their own scale because the integer range is uneven: at 16 bit
// 1.0 gives 32767, -1.0 gives -32768 and 0.5 gives 16383.5, rounded to 16384.
void FLACEncoder::convertAndProcess(int sampleCount)
{
    const bool is16Bit = bitDepth == 16;
    const float positiveScale = is16Bit ? 32767.0f : 8388607.0f;
    const float negativeScale = is16Bit ? 32768.0f : 8388608.0f;
    int32_t* samples = m_samples.data();
    for (int i = 0; i < sampleCount; ++i) {
        float value;
        // Copied instead of read through a float pointer, which the aliasing rules forbid on
        // int32_t storage.
        std::memcpy(&value, &samples[i], sizeof value);
        float scaled;
        if (value > 0.0f) {
            scaled = value * positiveScale;
            if (scaled > positiveScale) {
                scaled = positiveScale;
            }
        } else {
            scaled = value * negativeScale;
            // Written so that not-a-number also ends at the negative limit.
            if (!(scaled >= -negativeScale)) {
                scaled = -negativeScale;
            }
        }
        samples[i] = static_cast<int32_t>(std::lround(scaled));
    }

    // Guards the division below; samples beyond the last whole frame are not passed on.
    const int channels = channelCount > 0 ? channelCount : 1;
    const int frameCount = sampleCount / channels;
    for (int frame = 0; frame < frameCount; frame += kChunkFrames) {
        // 5000 frames go in as 2048, 2048 and 904.
        const int chunk = frameCount - frame < kChunkFrames ? frameCount - frame : kChunkFrames;
        process_interleaved(samples + static_cast<ptrdiff_t>(frame) * channels, static_cast<uint32_t>(chunk));
    }
}

// Takes the caller's Q_FUNC_INFO, so the message is built from the method that was called and not
// from this helper.
void FLACEncoder::recordNotInitialized(const char* prettyFunction)
{
    setLastError(messagePrefix(prettyFunction) + QStringLiteral("Encoder not initialized"), NotInitialized,
                 LogLevel::Critical);
}
