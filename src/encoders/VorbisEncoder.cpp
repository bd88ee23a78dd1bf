/*
 * Encodes interleaved float audio to Ogg Vorbis with libvorbis and libogg. Initialisation builds
 * the library objects and queues three header packets; the first encode or flush writes them out.
 * Audio then goes from the ring through libvorbis into packets, and from those into whole pages in
 * the caller's buffer. Flushing empties the ring and ends the logical stream, so more audio needs
 * a new init. Rate settings and the title enter a stream only at init. The public stream and song
 * calls take the mutex, then use private methods that do not lock it themselves.
 */
#include "encoders/VorbisEncoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include <QtDebug>

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

namespace {

constexpr int kRingByteCount = 1536000;
// As many floats as the ring holds, so rb_read_all can empty a full ring into the read buffer:
// 1536000 bytes are 384000 samples, or 192000 stereo frames.
constexpr int kReadBufferSamples = kRingByteCount / 4;
constexpr int kBytesPerSample = 4;
constexpr int kBitsPerKilobit = 1000;
// libvorbis holds back at most one long block of audio between calls.
constexpr int kMaxHeldFrames = 8192;
// libogg's worst page header: 27 fixed bytes and 255 lacing values.
constexpr int kMaxPageHeaderBytes = 27 + 255;
constexpr int kMinPageBodyBytes = 255;

const CodecEncoder::FrameErrorCodes kFrameCodes {
    VorbisEncoder::NotInitialized, VorbisEncoder::InitFailed, VorbisEncoder::EmptyCall,
    VorbisEncoder::RingWriteFailed, VorbisEncoder::ConversionFailed,
};

} // namespace

struct VorbisEncoder::LibraryState {
    ogg_stream_state stream {};
    ogg_page page {};
    ogg_packet packet {};
    vorbis_info info {};
    vorbis_comment comment {};
    vorbis_dsp_state dsp {};
    vorbis_block block {};
    // Which parts exist, so a failed init and close release exactly those.
    bool hasInfo = false;
    bool hasComment = false;
    bool hasAnalysis = false;
    bool hasStream = false;
};

VorbisEncoder::VorbisEncoder(QObject* parent)
    : CodecEncoder(QStringLiteral("VorbisEncoder"), kFrameCodes, kRingByteCount, RingMode::Refuse, parent)
    , m_library(std::make_unique<LibraryState>())
    , m_readBuffer(kReadBufferSamples, 0.0f)
{
    supportedBitRates = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 500};
    supportedSampleRates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
    // Serial numbers of the logical streams come from rand().
    std::srand(static_cast<unsigned int>(std::time(nullptr)));
}

VorbisEncoder::~VorbisEncoder()
{
    qDebug("VorbisEncoder destructor");
    std::lock_guard<std::mutex> lock(mutex);
    privateClose();
}

// Drops the current stream without flushing it: audio in the ring and inside libvorbis is
// discarded, and no end-of-stream page is written. The new stream's headers come out with the next
// encode or flush.
int VorbisEncoder::startNewStream()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (state == 0) {
        recordNotInitialized(Q_FUNC_INFO);
        return NotInitialized;
    }
    privateClose();
    rb_reset(&ring);
    return privateInit();
}

int VorbisEncoder::updateSong(const QString& song)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (state == 0) {
        recordNotInitialized(Q_FUNC_INFO);
        return NotInitialized;
    }
    // Only privateInit reads the title, because the comment header of the running stream is
    // already built.
    songTitle = song.toUtf8().toStdString();
    // A flush under way keeps going; its re-initialisation takes the new title.
    if (state == 1) {
        state = 2;
    }
    return NoError;
}

int VorbisEncoder::privateInit()
{
    // A second init without close replaces the running stream instead of leaking it.
    privateClose();
    LibraryState& library = *m_library;
    const QString prefix = messagePrefix(Q_FUNC_INFO);

    vorbis_info_init(&library.info);
    library.hasInfo = true;
    int result = 0;
    QString call;
    switch (bitRateMode) {
    case BitRateMode::CBR: {
        const long rate = static_cast<long>(bitRate.load()) * kBitsPerKilobit;
        call = QStringLiteral("vorbis_encode_init");
        // Equal maximum, nominal and minimum rates hold libvorbis to a constant rate; a bitRate of
        // 128 passes 128000 three times.
        result = vorbis_encode_init(&library.info, channelCount, outputSampleRate, rate, rate, rate);
        break;
    }
    case BitRateMode::ABR: {
        // -1 tells libvorbis that this bound is not set, so a limit of 0 leaves that side of the
        // average open.
        const long maximum = abrMaxBitRate < 1 ? -1 : static_cast<long>(abrMaxBitRate) * kBitsPerKilobit;
        const long minimum = abrMinBitRate < 1 ? -1 : static_cast<long>(abrMinBitRate) * kBitsPerKilobit;
        call = QStringLiteral("vorbis_encode_init");
        result = vorbis_encode_init(&library.info, channelCount, outputSampleRate, maximum,
                                    static_cast<long>(bitRate.load()) * kBitsPerKilobit, minimum);
        break;
    }
    default:
        call = QStringLiteral("vorbis_encode_init_vbr");
        result = vorbis_encode_init_vbr(&library.info, channelCount, outputSampleRate, vbrQuality);
        break;
    }
    if (result != 0) {
        // Releases what exists so far and leaves state at 0, so a failed init looks the same as a
        // closed codec.
        privateClose();
        setLastError(prefix + QStringLiteral("%1 failed with error: %2").arg(call).arg(result), InitFailed,
                     LogLevel::Critical);
        return InitFailed;
    }

    // Titles from outside go in as length-prefixed bytes, whatever they hold.
    vorbis_comment_init(&library.comment);
    library.hasComment = true;
    const std::string name = encoderSoftwareName.empty() ? std::string("RAVIX") : encoderSoftwareName;
    vorbis_comment_add_tag(&library.comment, "ENCODER", name.c_str());
    if (!songTitle.empty()) {
        vorbis_comment_add_tag(&library.comment, "TITLE", songTitle.c_str());
    }

    if (vorbis_analysis_init(&library.dsp, &library.info) != 0) {
        privateClose();
        setLastError(prefix + QStringLiteral("vorbis_analysis_init failed"), InitFailed, LogLevel::Critical);
        return InitFailed;
    }
    // The block is tied to the analysis state and can only be set up after it; hasAnalysis covers
    // both.
    vorbis_block_init(&library.dsp, &library.block);
    library.hasAnalysis = true;
    ogg_stream_init(&library.stream, std::rand());
    library.hasStream = true;

    ogg_packet identification;
    ogg_packet comment;
    ogg_packet setup;
    // The three packets point into memory owned by libvorbis. ogg_stream_packetin copies their
    // bytes, so the stream does not depend on these locals afterwards, and only their sizes are
    // used below.
    vorbis_analysis_headerout(&library.dsp, &library.comment, &identification, &comment, &setup);
    ogg_stream_packetin(&library.stream, &identification);
    ogg_stream_packetin(&library.stream, &comment);
    ogg_stream_packetin(&library.stream, &setup);

    if (openConverter() != 0) {
        privateClose();
        return InitFailed;
    }
    if (resample) {
        qInfo("Vorbis: Converting input sample rate from %d to %d", inputSampleRate, outputSampleRate);
    }

    // Worst case of one call: the headers, then pages of a full ring and the audio libvorbis
    // held back, never more bytes than the floats they encode.
    const long long headerBytes = identification.bytes + comment.bytes + setup.bytes;
    const long long audioBytes = kRingByteCount + static_cast<long long>(kMaxHeldFrames) * channelCount * kBytesPerSample;
    // Allows one page per 4080 bytes (255 * 16) and 8 spare. For stereo the audio part is 1536000
    // + 65536 = 1601536 bytes, which gives 392 + 8 = 400 pages before the headers are counted, or
    // 112800 bytes of page headers.
    const long long pageCount = (headerBytes + audioBytes) / kMinPageBodyBytes / 16 + 8;
    reserveOutputScratch(static_cast<int>(std::min<long long>(
        headerBytes + audioBytes + pageCount * kMaxPageHeaderBytes, std::numeric_limits<int>::max())));

    m_headersWritten = false;
    state = 1;
    return NoError;
}

// Can be called in any state, also after a partial init: the flags limit it to what was created,
// and a second call finds nothing left to release.
int VorbisEncoder::privateClose()
{
    LibraryState& library = *m_library;
    if (library.hasStream) {
        ogg_stream_clear(&library.stream);
        library.hasStream = false;
    }
    // The block goes before the analysis state it belongs to, and the info goes last because the
    // analysis state refers to it.
    if (library.hasAnalysis) {
        vorbis_block_clear(&library.block);
        vorbis_dsp_clear(&library.dsp);
        library.hasAnalysis = false;
    }
    if (library.hasComment) {
        vorbis_comment_clear(&library.comment);
        library.hasComment = false;
    }
    if (library.hasInfo) {
        vorbis_info_clear(&library.info);
        library.hasInfo = false;
    }
    closeConverter();
    m_headersWritten = false;
    state = 0;
    return NoError;
}

// With an empty ring this still writes headers that are due and closes the stream, so the output
// is a complete, if silent, Ogg stream.
int VorbisEncoder::flush(char* out, int outSize)
{
    if (state == 0 || !m_library->hasStream) {
        recordNotInitialized(Q_FUNC_INFO);
        return 0;
    }
    int written = 0;
    const int byteCount = rb_read_all(&ring, reinterpret_cast<uint8_t*>(m_readBuffer.data()));
    if (byteCount > 0) {
        written = encodeFrames(m_readBuffer.data(), out, outSize, byteCount / channelCount / kBytesPerSample);
    }
    // No frames: the end of the stream, which drains libvorbis and writes the last page.
    return written + encodeFrames(nullptr, out + written, outSize - written, 0);
}

int VorbisEncoder::encodeFromRing(char* out, int outSize)
{
    if (!m_library->hasStream) {
        recordNotInitialized(Q_FUNC_INFO);
        return 0;
    }
    const int byteCount = rb_read_all(&ring, reinterpret_cast<uint8_t*>(m_readBuffer.data()));
    // Bytes to frames: 8000 bytes of stereo are 8000 / 2 / 4 = 1000 frames. A negative count from
    // the ring is treated as no audio.
    const int frameCount = std::max(0, byteCount) / channelCount / kBytesPerSample;
    if (frameCount == 0) {
        // A frame count of 0 would end the stream: only the headers may be due.
        return writeHeaderPages(out, outSize);
    }
    return encodeFrames(m_readBuffer.data(), out, outSize, frameCount);
}

// Flushing forces the pages out even though they are not full. The flag makes this happen once per
// stream, whichever of encode or flush comes first.
int VorbisEncoder::writeHeaderPages(char* out, int outSize)
{
    int written = 0;
    if (!m_headersWritten) {
        // The header packets leave on pages of their own, before any audio.
        while (ogg_stream_flush(&m_library->stream, &m_library->page) != 0) {
            written += copyPage(out + written, outSize - written);
        }
        m_headersWritten = true;
    }
    return written;
}

int VorbisEncoder::copyPage(char* out, int outSize)
{
    const ogg_page& page = m_library->page;
    const long pageBytes = page.header_len + page.body_len;
    // Pages go out whole; the scratch init reserved holds every page of one call.
    if (pageBytes > outSize) {
        return 0;
    }
    std::memcpy(out, page.header, static_cast<size_t>(page.header_len));
    std::memcpy(out + page.header_len, page.body, static_cast<size_t>(page.body_len));
    return static_cast<int>(pageBytes);
}

// Feeds one block to libvorbis and writes the pages that are complete by then. Libvorbis and
// libogg both hold data back, so a short block may produce no bytes and show up in a later call. A
// frameCount of 0 marks the end of the stream, and pcm is then not read.
int VorbisEncoder::encodeFrames(const float* pcm, char* out, int outSize, int frameCount)
{
    LibraryState& library = *m_library;
    int written = writeHeaderPages(out, outSize);
    if (frameCount > 0) {
        // Libvorbis takes one array per channel, so the interleaved samples are split here. The
        // arrays must be filled before vorbis_analysis_wrote reports how many frames they hold.
        float** buffer = vorbis_analysis_buffer(&library.dsp, frameCount);
        if (channelCount == 1) {
            std::memcpy(buffer[0], pcm, static_cast<size_t>(frameCount) * sizeof(float));
        } else if (channelCount == 2) {
            for (int frame = 0; frame < frameCount; ++frame) {
                buffer[0][frame] = pcm[frame * 2];
                buffer[1][frame] = pcm[frame * 2 + 1];
            }
        } else {
            // libvorbis takes more channels than the settings offer; each gets its own.
            for (int channel = 0; channel < channelCount; ++channel) {
                for (int frame = 0; frame < frameCount; ++frame) {
                    buffer[channel][frame] = pcm[frame * channelCount + channel];
                }
            }
        }
    }
    vorbis_analysis_wrote(&library.dsp, frameCount);

    bool isEnded = false;
    while (vorbis_analysis_blockout(&library.dsp, &library.block) == 1) {
        // No packet is requested here because the bitrate manager delivers them: a block goes in
        // with addblock, and flushpacket returns whatever packets are ready.
        vorbis_analysis(&library.block, nullptr);
        vorbis_bitrate_addblock(&library.block);
        while (vorbis_bitrate_flushpacket(&library.dsp, &library.packet) == 1) {
            ogg_stream_packetin(&library.stream, &library.packet);
            // Pageout returns a page only once enough data has gathered, except at the end of the
            // stream, where the last packet forces out the rest. Nothing is taken after the page
            // that carries the end mark.
            while (!isEnded && ogg_stream_pageout(&library.stream, &library.page) != 0) {
                written += copyPage(out + written, outSize - written);
                isEnded = ogg_page_eos(&library.page) != 0;
            }
        }
    }
    return written;
}

int VorbisEncoder::privateOutputSampleRate() const
{
    // Reads what libvorbis was set up with; before the first init the structure is zeroed, so this
    // and the two getters below return 0.
    return static_cast<int>(m_library->info.rate);
}

int VorbisEncoder::privateBitRate() const
{
    // The nominal rate is in bit/s, so 128000 becomes 128. In VBR mode it is the estimate
    // libvorbis derives from the quality, not bitRate.
    return static_cast<int>(m_library->info.bitrate_nominal / kBitsPerKilobit);
}

int VorbisEncoder::privateChannelCount() const
{
    return m_library->info.channels;
}

void VorbisEncoder::recordNotInitialized(const char* prettyFunction)
{
    setLastError(messagePrefix(prettyFunction) + QStringLiteral("Encoder not initialized"), NotInitialized,
                 LogLevel::Critical);
}
