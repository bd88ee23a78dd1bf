#include "link/APSrtSourceNode.h"

#include <algorithm>
#include <cstring>

#include <QDebug>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include "audio/devices/FFmpegAudio.h"

namespace {

constexpr int kFifoSeconds = 4;
// Decoding tops the FIFO up to half its capacity whenever fewer blocks than this are ready.
constexpr int kLowWaterBlocks = 4;
constexpr int kIoBufferBytes = 32768;
// Bytes buffered before a set-up is tried: Ogg needs more to be recognised, and so does a
// stream of unknown codec.
constexpr qint64 kHintedStartBytes = 2048;
constexpr qint64 kOggStartBytes = 8192;
constexpr qint64 kUnhintedStartBytes = 8192;
constexpr int kHintedProbeBytes = 2048;
constexpr int kOggProbeBytes = 32768;
// A set-up reads no more than this, so an attempt on bytes that are no audio costs a few
// milliseconds and ends at end of stream instead of FFmpeg's 1 MiB probe limit. Shrinking
// FFmpeg's own probe size is no substitute: at a small maximum it takes random bytes for MP3.
constexpr qint64 kSetUpReadLimitBytes = 64 * 1024;
constexpr int kRetryTicks = 40;
// Beyond this the oldest received bytes are dropped, so a sender far ahead of real time
// cannot make the node hold an unbounded amount of memory.
constexpr qint64 kReceiveBufferCapBytes = 4 * 1024 * 1024;
// Read bytes are removed from the buffer's front in batches, not on every read.
constexpr qint64 kCompactBytes = 256 * 1024;
constexpr int kConvertReserveFrames = 16384;

// Only the demuxers of the codecs a Link streamer sends may probe the received bytes: a
// playlist, concatenation or session description demuxer would open further resources.
constexpr const char* kFormatWhitelist = "mp3,aac,ogg,flac";
// Names no protocol, so nothing the stream says can make FFmpeg open a URL or a path.
constexpr const char* kProtocolWhitelist = "none";

// How the received stream is cut into units. Ogg pages, ADTS frames and MPEG audio frames
// (with an ID3v2 tag in front) are handed to FFmpeg whole at a read's end: FFmpeg's ogg and
// aac demuxers drop a unit whose read is cut short, and when a set-up's read ends inside an
// MP3 frame, the mp3 demuxer flushes its parser and the decoder gets the frame's first part,
// which plays as a burst of noise, the frame's rest lost. FLAC passes as it comes.
enum UnitKind : int { UnknownUnits = 0, OggPages = 1, AdtsFrames = 2, MpegAudioFrames = 3, NoUnits = 4 };

constexpr qint64 kOggHeaderBytes = 27;
constexpr qint64 kAdtsHeaderBytes = 7;
constexpr qint64 kId3HeaderBytes = 10;

bool isOggPage(const uchar* data)
{
    return std::memcmp(data, "OggS", 4) == 0;
}

// Sync word 0xFFF and layer 00; an MP3 frame header has the same sync but another layer.
bool isAdtsFrame(const uchar* data)
{
    return data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
}

bool isId3Tag(const uchar* data)
{
    return std::memcmp(data, "ID3", 3) == 0;
}

// The whole tag from its ten-byte header: a 28-bit size in four bytes of seven bits, plus the
// footer when its flag is set; 0 when the size bytes are not of that form.
qint64 id3TagBytes(const uchar* data)
{
    qint64 size = 0;
    for (int i = 6; i < 10; ++i) {
        if (data[i] & 0x80) {
            return 0;
        }
        size = (size << 7) | data[i];
    }
    return kId3HeaderBytes + size + ((data[5] & 0x10) ? kId3HeaderBytes : 0);
}

// The length of the MPEG audio frame (any version, layer I to III) whose four-byte header
// starts data; 0 when it is no such header, or one of free format, whose length no header
// tells.
qint64 mpegAudioFrameBytes(const uchar* data)
{
    if (data[0] != 0xFF || (data[1] & 0xE0) != 0xE0) {
        return 0;
    }
    const int version = (data[1] >> 3) & 0x03; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (data[1] >> 1) & 0x03;   // 3: layer I, 2: layer II, 1: layer III
    const int bitrateIndex = data[2] >> 4;
    const int rateIndex = (data[2] >> 2) & 0x03;
    const int padding = (data[2] >> 1) & 0x01;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
        return 0;
    }
    // kbit/s by MPEG-1 or later, then by layer I, II, III.
    static constexpr int kBitratesKbps[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    };
    static constexpr int kMpeg1RatesHz[3] = {44100, 48000, 32000};
    const bool isMpeg1 = version == 3;
    // MPEG-2 halves the MPEG-1 rates, MPEG-2.5 quarters them.
    const qint64 rateHz = kMpeg1RatesHz[rateIndex] >> (isMpeg1 ? 0 : version == 2 ? 1 : 2);
    const qint64 bitrate = qint64(kBitratesKbps[isMpeg1 ? 0 : 1][3 - layer][bitrateIndex]) * 1000;
    if (layer == 3) {
        return (12 * bitrate / rateHz + padding) * 4;
    }
    // Layer III after MPEG-1 carries half the samples per frame.
    const qint64 factor = layer == 1 && !isMpeg1 ? 72 : 144;
    return factor * bitrate / rateHz + padding;
}

// A mono contribution plays at its own level on both channels; FFmpeg's default spreads it
// 3 dB lower.
bool keepMonoLevel(SwrContext* resampler, int inputChannels, int outputChannels)
{
    if (inputChannels != 1 || outputChannels != 2) {
        return true;
    }
    const double matrix[2] = {1.0, 1.0};
    return swr_set_matrix(resampler, matrix, 1) >= 0;
}

#ifdef RAVIX_LINK_TEST_HOOKS
std::atomic<int> s_failingResamplerSetUps{0};
#endif

} // namespace

APSrtSourceNode::APSrtSourceNode(int sampleRate, int channelCount, float blockDuration)
    : m_sampleRate(sampleRate)
    , m_channelCount(std::max(channelCount, 0))
    , m_blockTimer(this, [this]() { timerSlot(); })
{
    const int frameCount = sourceFrameCount(sampleRate, blockDuration);
    setPortCounts(0, 1);
    nodeParams.blockDuration = blockDuration;
    nodeParams.inputSampleRate = sampleRate;
    nodeParams.outputSampleRate = sampleRate;
    nodeParams.inputFrameCount = frameCount;
    nodeParams.outputFrameCount = frameCount;

    OutputPort& port = outputPorts[0];
    port.interleaved = false;
    port.channelCount = channelCount;
    m_channelBuffers.assign(size_t(m_channelCount), std::vector<float>(size_t(std::max(frameCount, 1)), 0.0f));
    for (std::vector<float>& buffer : m_channelBuffers) {
        port.channelPointers.push_back(buffer.data());
    }

    m_fifo.allocate(m_channelCount, kFifoSeconds * sampleRate);
    m_convertBuffers.assign(size_t(m_channelCount), std::vector<float>(kConvertReserveFrames, 0.0f));
    m_convertPointers.assign(size_t(m_channelCount), nullptr);

    qDebug().noquote() << QStringLiteral("New APSrtSourceNode with %1 output frames, %2 Hz, %3 ch")
                              .arg(frameCount)
                              .arg(sampleRate)
                              .arg(channelCount);
}

APSrtSourceNode::~APSrtSourceNode()
{
    qDebug() << "Delete APSrtSourceNode";
    // Stopped on its own thread first: a queued stop would let a tick start on a node that is
    // being freed.
    m_blockTimer.stop();
    waitWhileBusy();
    stopDecoding();
}

void APSrtSourceNode::setActive(bool active)
{
    m_isClockWanted = active;
    if (!active) {
        m_blockTimer.stop();
    } else if (m_isActive) {
        m_blockTimer.start(blockIntervalMs());
    }
}

void APSrtSourceNode::pushData(const QByteArray& data)
{
    QMutexLocker locker(&m_receiveMutex);
    m_receiveBuffer.append(data);
    // The bytes kept: from where a set-up in progress may still rewind to, else from the
    // read position.
    const qint64 keptFromPos = m_markPos >= 0 ? m_markPos : m_readPos;
    const qint64 keptBytes = m_bufferStartPos + m_receiveBuffer.size() - keptFromPos;
    if (keptBytes <= kReceiveBufferCapBytes) {
        m_isOverflowing = false;
        return;
    }
    if (!m_isOverflowing) {
        m_isOverflowing = true;
        qWarning() << "APSrtSourceNode: Receive buffer full, dropping old data";
    }
    dropFrontLocked(keptFromPos + keptBytes - kReceiveBufferCapBytes);
}

void APSrtSourceNode::setCodecHint(const QString& codec, int sampleRate, int channels)
{
    QMutexLocker locker(&m_fifoMutex);
    m_codecHint = codec;
    m_hintSampleRate = sampleRate;
    m_hintChannels = channels;
    m_hasHint = true;
}

void APSrtSourceNode::startDecoding()
{
    QMutexLocker locker(&m_fifoMutex);
    if (m_isActive) {
        return;
    }
    m_isStopped = false;
    m_isDecoderReady = false;
    m_isDecodeRequested = true;
    m_retryCountdown = 0;
    m_fifo.clear();
    m_isActive = true;
    // The timer rests while no contributor is on; one wakes it.
    if (m_isClockWanted) {
        m_blockTimer.start(blockIntervalMs());
    }
    qDebug() << "APSrtSourceNode: Decoding requested, waiting for data";
}

void APSrtSourceNode::stopDecoding()
{
    // First, so that a set-up in progress reads end of stream at once and gives the
    // pipeline up quickly.
    m_isStopped = true;
    m_isActive = false;
    m_isDecodeRequested = false;
    {
        QMutexLocker locker(&m_fifoMutex);
        m_isDecoderReady = false;
        m_hasHint = false;
        freeDecoder();
        {
            QMutexLocker receiveLocker(&m_receiveMutex);
            resetReceiveBufferLocked();
        }
        m_fifo.clear();
    }
    qDebug() << "APSrtSourceNode: Decoding stopped";
}

#ifdef RAVIX_LINK_TEST_HOOKS
void APSrtSourceNode::failNextResamplerSetUps(int count)
{
    s_failingResamplerSetUps = count;
}

int APSrtSourceNode::fifoFrameCount()
{
    QMutexLocker locker(&m_fifoMutex);
    return m_fifo.fill();
}

qint64 APSrtSourceNode::bufferedByteCount()
{
    QMutexLocker locker(&m_receiveMutex);
    return m_receiveBuffer.size();
}
#endif

bool APSrtSourceNode::isOutputIdle(int /*outputPortNum*/) const
{
    return !m_isActive;
}

void APSrtSourceNode::timerSlot()
{
    // Without a contributor nothing is sent: the Link branch does not run for silence, and the
    // mixer hears silence in its place. The timer rests until a contributor comes, so the idle
    // source does not even wake the processing thread.
    if (!m_isActive) {
        m_blockTimer.restUnless(blockIntervalMs(), [this] { return m_isActive && m_isClockWanted; });
        return;
    }
    const BusyScope busyScope(this);
    const int frameCount = nodeParams.outputFrameCount;
    float* const* output = outputPorts[0].channelPointers.data();

    int framesRead = 0;
    bool hasDecoderStarted = false;
    {
        QMutexLocker locker(&m_fifoMutex);
        if (m_isActive && m_isDecodeRequested && !m_isDecoderReady) {
            hasDecoderStarted = setUpDecoder();
        }
        if (m_isActive && m_isDecoderReady) {
            if (m_fifo.fill() < kLowWaterBlocks * frameCount) {
                decodeIntoFifo();
            }
            framesRead = m_fifo.read(output, frameCount);
        }
    }
    for (int c = 0; c < m_channelCount; ++c) {
        std::fill(output[c] + framesRead, output[c] + frameCount, 0.0f);
    }
    if (hasDecoderStarted) {
        emit decodingStartedSignal();
    }
    sendBlock(0);
}

bool APSrtSourceNode::setUpDecoder()
{
    if (m_retryCountdown > 0) {
        --m_retryCountdown;
        return false;
    }
    {
        QMutexLocker locker(&m_receiveMutex);
        // A station's FLAC goes out in Ogg pages; the raw FLAC demuxer would take each page
        // header for part of the frame before it and lose that frame, page after page.
        const qint64 unreadBytes = m_bufferStartPos + m_receiveBuffer.size() - m_readPos;
        m_isOggFlac = m_hasHint && m_codecHint == QLatin1String("flac") && unreadBytes >= 4
            && isOggPage(reinterpret_cast<const uchar*>(m_receiveBuffer.constData()) + (m_readPos - m_bufferStartPos));
        const bool isOggHint = m_hasHint
            && (m_codecHint == QLatin1String("vorbis") || m_codecHint == QLatin1String("opus") || m_isOggFlac);
        const qint64 threshold = isOggHint ? kOggStartBytes : m_hasHint ? kHintedStartBytes : kUnhintedStartBytes;
        if (m_bufferStartPos + m_receiveBuffer.size() - m_readPos < threshold) {
            return false;
        }
        // The bytes stay buffered from here; a failed set-up rewinds to this mark, in front of
        // whatever arrives meanwhile, because Ogg and FLAC headers exist only at the start.
        m_markPos = m_readPos;
        m_isProbing = true;
    }
    const auto rewind = [this]() {
        QMutexLocker locker(&m_receiveMutex);
        m_readPos = std::max(m_markPos, m_bufferStartPos);
    };

    bool isReady = false;
    if (m_hasHint) {
        isReady = initDecoderWithHints();
        if (!isReady) {
            freeDecoder();
            rewind();
        }
    }
    if (!isReady) {
        isReady = initDecoder();
        if (!isReady) {
            rewind();
        }
    }
    if (isReady) {
        isReady = initResampler();
        if (!isReady) {
            rewind();
        }
    }
    {
        QMutexLocker locker(&m_receiveMutex);
        m_markPos = -1;
    }
    m_isProbing = false;
    if (!isReady) {
        freeDecoder();
        m_retryCountdown = kRetryTicks;
        return false;
    }
    clearReadEnd();
    m_isDecoderReady = true;
    m_isDecodeRequested = false;
    qDebug() << "APSrtSourceNode: Decoder ready";
    return true;
}

bool APSrtSourceNode::initDecoderWithHints()
{
    const char* formatName = nullptr;
    if (m_codecHint == QLatin1String("aac")) {
        formatName = "aac";
    } else if (m_codecHint == QLatin1String("mp3")) {
        formatName = "mp3";
    } else if (m_codecHint == QLatin1String("vorbis") || m_codecHint == QLatin1String("opus")) {
        formatName = "ogg";
    } else if (m_codecHint == QLatin1String("flac")) {
        formatName = m_isOggFlac ? "ogg" : "flac";
    }
    if (!formatName || !av_find_input_format(formatName)) {
        return false;
    }
    if (!openInput(formatName)) {
        return false;
    }
    if (avformat_find_stream_info(m_formatContext, nullptr) < 0) {
        return false;
    }
    if (!openCodec(true)) {
        return false;
    }
    qDebug().noquote() << QStringLiteral("APSrtSourceNode: Decoder initialized with hints (%1, %2 Hz, %3 ch)")
                              .arg(QString::fromUtf8(m_decoder->name))
                              .arg(m_codecContext->sample_rate)
                              .arg(m_codecContext->ch_layout.nb_channels);
    return true;
}

bool APSrtSourceNode::initDecoder()
{
    if (!openInput(nullptr)) {
        return false;
    }
    const int infoResult = avformat_find_stream_info(m_formatContext, nullptr);
    if (infoResult < 0) {
        qWarning().noquote() << "APSrtSourceNode: avformat_find_stream_info failed:"
                             << FFmpegAudio::errorText(infoResult);
        freeDecoder();
        return false;
    }
    if (!openCodec(false)) {
        freeDecoder();
        return false;
    }
    qDebug().noquote() << QStringLiteral("APSrtSourceNode: Decoder initialized (%1, %2 Hz, %3 ch)")
                              .arg(QString::fromUtf8(m_decoder->name))
                              .arg(m_codecContext->sample_rate)
                              .arg(m_codecContext->ch_layout.nb_channels);
    return true;
}

bool APSrtSourceNode::openInput(const char* formatName)
{
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (!ioBuffer) {
        return false;
    }
    m_ioContext = avio_alloc_context(ioBuffer, kIoBufferBytes, 0, this, &APSrtSourceNode::readPacket, nullptr, nullptr);
    if (!m_ioContext) {
        av_free(ioBuffer);
        return false;
    }
    m_formatContext = avformat_alloc_context();
    if (!m_formatContext) {
        freeDecoder();
        return false;
    }
    m_formatContext->pb = m_ioContext;
    m_formatContext->flags |= AVFMT_FLAG_CUSTOM_IO;

    const AVInputFormat* format = nullptr;
    if (formatName) {
        format = av_find_input_format(formatName);
        const bool isOgg = std::strcmp(formatName, "ogg") == 0;
        m_formatContext->probesize = isOgg ? kOggProbeBytes : kHintedProbeBytes;
        if (!isOgg) {
            m_formatContext->max_analyze_duration = 0;
        }
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
    av_dict_set(&options, "protocol_whitelist", kProtocolWhitelist, 0);
    // Frees the format context itself on failure, never the custom I/O context.
    const int openResult = avformat_open_input(&m_formatContext, nullptr, format, &options);
    av_dict_free(&options);
    if (openResult < 0) {
        if (!formatName) {
            qWarning().noquote() << "APSrtSourceNode: avformat_open_input failed:"
                                 << FFmpegAudio::errorText(openResult);
        }
        freeDecoder();
        return false;
    }
    return true;
}

bool APSrtSourceNode::openCodec(bool useHints)
{
    m_audioStreamIndex = av_find_best_stream(m_formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, &m_decoder, 0);
    if (m_audioStreamIndex < 0 || !m_decoder) {
        m_audioStreamIndex = -1;
        m_decoder = nullptr;
        if (!useHints) {
            qWarning() << "APSrtSourceNode: No audio stream found";
        }
        return false;
    }
    m_codecContext = avcodec_alloc_context3(m_decoder);
    if (!m_codecContext
        || avcodec_parameters_to_context(m_codecContext, m_formatContext->streams[m_audioStreamIndex]->codecpar) < 0) {
        return false;
    }
    if (useHints) {
        if (m_codecContext->sample_rate <= 0 && m_hintSampleRate >= 1) {
            m_codecContext->sample_rate = m_hintSampleRate;
        }
        if (m_codecContext->ch_layout.nb_channels <= 0 && m_hintChannels >= 1) {
            av_channel_layout_uninit(&m_codecContext->ch_layout);
            av_channel_layout_default(&m_codecContext->ch_layout, m_hintChannels);
        }
    }
    if (avcodec_open2(m_codecContext, m_decoder, nullptr) < 0) {
        return false;
    }
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    return m_packet && m_frame;
}

bool APSrtSourceNode::initResampler()
{
#ifdef RAVIX_LINK_TEST_HOOKS
    if (s_failingResamplerSetUps.load() > 0) {
        --s_failingResamplerSetUps;
        qWarning() << "APSrtSourceNode: Failed to create resampler";
        return false;
    }
#endif
    // Mono for a one-channel node, else stereo.
    const int outputChannels = m_channelCount == 1 ? 1 : 2;
    if (FFmpegAudio::allocPlanarFloatResampler(&m_resampler, m_sampleRate, outputChannels, &m_codecContext->ch_layout,
                                               m_codecContext->sample_fmt, m_codecContext->sample_rate)
            < 0
        || !keepMonoLevel(m_resampler, m_codecContext->ch_layout.nb_channels, outputChannels)) {
        swr_free(&m_resampler);
        qWarning() << "APSrtSourceNode: Failed to create resampler";
        return false;
    }
    if (swr_init(m_resampler) < 0) {
        qWarning() << "APSrtSourceNode: Failed to init resampler";
        swr_free(&m_resampler);
        return false;
    }
    m_resamplerInputFormat = m_codecContext->sample_fmt;
    m_resamplerInputRate = m_codecContext->sample_rate;
    m_resamplerInputChannels = m_codecContext->ch_layout.nb_channels;
    return true;
}

void APSrtSourceNode::freeDecoder()
{
    swr_free(&m_resampler);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codecContext);
    avformat_close_input(&m_formatContext);
    if (m_ioContext) {
        // FFmpeg may have replaced the buffer it was given; the context holds the current one.
        av_freep(&m_ioContext->buffer);
        avio_context_free(&m_ioContext);
    }
    m_decoder = nullptr;
    m_audioStreamIndex = -1;
    m_resamplerInputFormat = -1;
}

int APSrtSourceNode::readPacket(void* opaque, uint8_t* buffer, int size)
{
    auto* node = static_cast<APSrtSourceNode*>(opaque);
    QMutexLocker locker(&node->m_receiveMutex);
    // A stop makes a set-up in progress see the end at once.
    if (node->m_isStopped) {
        return AVERROR_EOF;
    }
    const qint64 count = node->readableBytesLocked(std::max(size, 0));
    if (count <= 0) {
        return node->m_isProbing ? AVERROR_EOF : AVERROR(EAGAIN);
    }
    std::memcpy(buffer, node->m_receiveBuffer.constData() + (node->m_readPos - node->m_bufferStartPos), size_t(count));
    node->m_readPos += count;
    const qint64 readBytes = node->m_readPos - node->m_bufferStartPos;
    if (node->m_markPos < 0 && readBytes >= kCompactBytes && readBytes * 2 >= node->m_receiveBuffer.size()) {
        node->dropFrontLocked(node->m_readPos);
    }
    return int(count);
}

qint64 APSrtSourceNode::readableBytesLocked(qint64 wanted)
{
    const qint64 endPos = m_bufferStartPos + m_receiveBuffer.size();
    const qint64 setUpEndPos = m_isProbing && m_markPos >= 0 ? m_markPos + kSetUpReadLimitBytes : endPos;
    const auto* data = reinterpret_cast<const uchar*>(m_receiveBuffer.constData());

    // Walk the complete units that follow the last known boundary; a set-up stops at the last
    // boundary within its read limit.
    while (m_unitKind != NoUnits) {
        const qint64 available = endPos - m_unitCursorPos;
        const uchar* unit = data + (m_unitCursorPos - m_bufferStartPos);
        if (available < 4) {
            break;
        }
        if (m_unitKind == UnknownUnits) {
            m_unitKind = isOggPage(unit)                                     ? OggPages
                         : isAdtsFrame(unit)                                 ? AdtsFrames
                         : isId3Tag(unit) || mpegAudioFrameBytes(unit) > 0 ? MpegAudioFrames
                                                                             : NoUnits;
            continue;
        }
        qint64 unitBytes = 0;
        if (m_unitKind == OggPages) {
            if (!isOggPage(unit)) {
                m_unitKind = NoUnits;
                break;
            }
            if (available < kOggHeaderBytes) {
                break;
            }
            const int segmentCount = unit[26];
            if (available < kOggHeaderBytes + segmentCount) {
                break;
            }
            unitBytes = kOggHeaderBytes + segmentCount;
            for (int s = 0; s < segmentCount; ++s) {
                unitBytes += unit[kOggHeaderBytes + s];
            }
        } else if (m_unitKind == MpegAudioFrames) {
            if (isId3Tag(unit)) {
                if (available < kId3HeaderBytes) {
                    break;
                }
                unitBytes = id3TagBytes(unit);
            } else {
                unitBytes = mpegAudioFrameBytes(unit);
            }
            // A tag may announce up to 256 MiB; waiting for more than a set-up reads would
            // keep every byte after it from the decoder.
            if (unitBytes == 0 || unitBytes > kSetUpReadLimitBytes) {
                m_unitKind = NoUnits;
                break;
            }
        } else {
            if (!isAdtsFrame(unit)) {
                m_unitKind = NoUnits;
                break;
            }
            if (available < kAdtsHeaderBytes) {
                break;
            }
            unitBytes = (qint64(unit[3] & 0x03) << 11) | (qint64(unit[4]) << 3) | (unit[5] >> 5);
            if (unitBytes < kAdtsHeaderBytes) {
                m_unitKind = NoUnits;
                break;
            }
        }
        if (unitBytes > available || m_unitCursorPos + unitBytes > setUpEndPos) {
            break;
        }
        m_unitCursorPos += unitBytes;
    }

    const qint64 limitPos = m_unitKind == NoUnits ? std::min(endPos, setUpEndPos) : m_unitCursorPos;
    return std::max<qint64>(0, std::min(wanted, limitPos - m_readPos));
}

void APSrtSourceNode::dropFrontLocked(qint64 newStartPos)
{
    const qint64 dropBytes = std::min<qint64>(newStartPos - m_bufferStartPos, m_receiveBuffer.size());
    if (dropBytes <= 0) {
        return;
    }
    m_receiveBuffer.remove(0, dropBytes);
    m_bufferStartPos += dropBytes;
    m_readPos = std::max(m_readPos, m_bufferStartPos);
    if (m_markPos >= 0) {
        m_markPos = std::max(m_markPos, m_bufferStartPos);
    }
    if (m_unitCursorPos < m_bufferStartPos) {
        // Dropped in the middle of the stream: find out anew what follows.
        m_unitCursorPos = m_bufferStartPos;
        m_unitKind = UnknownUnits;
    }
}

void APSrtSourceNode::resetReceiveBufferLocked()
{
    // After a stop the next byte pushed is the first of a new stream.
    m_receiveBuffer.clear();
    m_bufferStartPos = 0;
    m_readPos = 0;
    m_markPos = -1;
    m_unitCursorPos = 0;
    m_unitKind = UnknownUnits;
    m_isOverflowing = false;
}

void APSrtSourceNode::clearReadEnd()
{
    // A read that found no data marks the context as ended, and "try again" sets its error
    // too; both must go before FFmpeg reads again.
    if (m_ioContext) {
        m_ioContext->eof_reached = 0;
        m_ioContext->error = 0;
    }
}

void APSrtSourceNode::decodeIntoFifo()
{
    clearReadEnd();
    const int targetFill = m_fifo.capacity() / 2;
    while (m_isActive && m_fifo.fill() < targetFill) {
        if (av_read_frame(m_formatContext, m_packet) < 0) {
            return; // no data yet, or the end of what was received
        }
        if (m_packet->stream_index != m_audioStreamIndex) {
            av_packet_unref(m_packet);
            continue;
        }
        const int sendResult = avcodec_send_packet(m_codecContext, m_packet);
        av_packet_unref(m_packet);
        if (sendResult < 0) {
            continue; // a damaged packet: go on with what follows
        }
        drainDecoder();
    }
}

void APSrtSourceNode::drainDecoder()
{
    while (avcodec_receive_frame(m_codecContext, m_frame) >= 0) {
        // The sender may change the format mid-stream (a mono stretch in a stereo MP3): the
        // converter reads as many planes as it was set up for, so it follows the frame first.
        if (m_frame->format != m_resamplerInputFormat || m_frame->sample_rate != m_resamplerInputRate
            || m_frame->ch_layout.nb_channels != m_resamplerInputChannels) {
            if (!followFrameFormat()) {
                av_frame_unref(m_frame);
                continue;
            }
        }
        const int frameCount = swr_get_out_samples(m_resampler, m_frame->nb_samples);
        // More than the whole FIFO could never be kept: a peer's absurd rate must not make
        // the conversion buffers grow without bound.
        if (frameCount < 1 || frameCount > m_fifo.capacity()) {
            av_frame_unref(m_frame);
            continue;
        }
        for (int c = 0; c < m_channelCount; ++c) {
            if (int(m_convertBuffers[size_t(c)].size()) < frameCount) {
                m_convertBuffers[size_t(c)].resize(size_t(frameCount));
            }
            m_convertPointers[size_t(c)] = m_convertBuffers[size_t(c)].data();
        }
        const int converted = swr_convert(m_resampler, reinterpret_cast<uint8_t**>(m_convertPointers.data()),
                                          frameCount, const_cast<const uint8_t**>(m_frame->extended_data),
                                          m_frame->nb_samples);
        if (converted > 0) {
            m_fifo.write(m_convertPointers.data(), converted); // what does not fit is dropped
        }
        av_frame_unref(m_frame);
    }
}

bool APSrtSourceNode::followFrameFormat()
{
    if (m_frame->ch_layout.nb_channels < 1 || m_frame->sample_rate < 1) {
        return false;
    }
    swr_free(&m_resampler);
    m_resamplerInputFormat = -1;
    const int outputChannels = m_channelCount == 1 ? 1 : 2;
    if (FFmpegAudio::allocPlanarFloatResampler(&m_resampler, m_sampleRate, outputChannels, &m_frame->ch_layout,
                                               m_frame->format, m_frame->sample_rate)
            < 0
        || !keepMonoLevel(m_resampler, m_frame->ch_layout.nb_channels, outputChannels) || swr_init(m_resampler) < 0) {
        swr_free(&m_resampler);
        return false;
    }
    m_resamplerInputFormat = m_frame->format;
    m_resamplerInputRate = m_frame->sample_rate;
    m_resamplerInputChannels = m_frame->ch_layout.nb_channels;
    return true;
}
