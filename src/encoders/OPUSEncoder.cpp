#include "encoders/OPUSEncoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <QtDebug>

#include <ogg/ogg.h>
#include <opus/opus.h>

namespace {

constexpr int kOpusSampleRate = 48000;
// 20 ms at 48000 Hz.
constexpr int kFrameSamples = 960;
constexpr int kDefaultBitRate = 128;
constexpr int kMinBitRate = 8;
constexpr int kMaxBitRate = 510;
constexpr int kBitsPerKilobit = 1000;
constexpr int kMaxChannels = 2;
constexpr int kBytesPerSample = 4;
// 0.4 s of stereo audio: re-blocks the input into whole frames.
constexpr int kRingByteCount = 153600;
// One packet of one frame is never larger.
constexpr int kMaxPacketBytes = 7680;

// libogg's worst page header: 27 fixed bytes and 255 lacing values, which carry at most
// 255 * 255 bytes of body.
constexpr int kMaxPageHeaderBytes = 27 + 255;
constexpr int kMaxPageBodyBytes = 255 * 255;

// Longest "TITLE=" comment, so that its length byte-counts like the other players expect.
constexpr int kMaxTitleCommentBytes = 255;

constexpr int kStateClosed = 0;
constexpr int kStateRunning = 1;
constexpr int kStateEnding = 2;
constexpr int kStateEnded = 3;
constexpr int kStateRestarting = 4;
constexpr int kStateRestarted = 5;
constexpr int kStateEndRequested = 6;

const CodecEncoder::FrameErrorCodes kFrameCodes {
    OPUSEncoder::NotInitialized, OPUSEncoder::InitFailed, OPUSEncoder::EmptyCall,
    OPUSEncoder::RingWriteFailed, OPUSEncoder::ConversionFailed,
};

void appendLE16(QByteArray& bytes, quint16 value)
{
    bytes.append(static_cast<char>(value & 0xff));
    bytes.append(static_cast<char>((value >> 8) & 0xff));
}

void appendLE32(QByteArray& bytes, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.append(static_cast<char>((value >> shift) & 0xff));
    }
}

void appendString(QByteArray& bytes, const QByteArray& text)
{
    appendLE32(bytes, static_cast<quint32>(text.size()));
    bytes.append(text);
}

// Cuts UTF-8 bytes to at most maxBytes without splitting a character.
QByteArray cutAtCharacter(const QByteArray& utf8, int maxBytes)
{
    if (utf8.size() <= maxBytes) {
        return utf8;
    }
    int size = maxBytes;
    // Continuation bytes are 10xxxxxx; the cut goes before the lead byte of their character.
    while (size > 0 && (static_cast<unsigned char>(utf8.at(size)) & 0xc0) == 0x80) {
        --size;
    }
    return utf8.left(size);
}

} // namespace

struct OPUSEncoder::OggStream {
    ogg_stream_state stream {};
    bool isOpen = false;
    long long packetNumber = 0;
    // The end-of-stream packet went in: nothing more may follow in this logical stream.
    bool hasEnded = false;
};

OPUSEncoder::OPUSEncoder(QObject* parent)
    : CodecEncoder(QStringLiteral("OPUSEncoder"), kFrameCodes, kRingByteCount, RingMode::Refuse, parent)
    , m_ogg(new OggStream)
    , m_frame(static_cast<size_t>(kFrameSamples) * kMaxChannels, 0.0f)
    , m_packet(kMaxPacketBytes, 0)
    , m_savedFrame(static_cast<size_t>(kFrameSamples) * kMaxChannels, 0.0f)
{
    supportedBitRates = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 510};
    supportedSampleRates = {kOpusSampleRate};
    outputSampleRate = kOpusSampleRate;
    // Serial numbers of the logical streams come from rand().
    std::srand(static_cast<unsigned int>(std::time(nullptr)));
}

OPUSEncoder::~OPUSEncoder()
{
    qDebug("OPUSEncoder destructor");
    std::lock_guard<std::mutex> lock(mutex);
    if (state != kStateClosed) {
        privateClose();
    }
    if (m_opus != nullptr) {
        opus_encoder_destroy(m_opus);
        m_opus = nullptr;
    }
    if (m_ogg->isOpen) {
        ogg_stream_clear(&m_ogg->stream);
    }
    delete m_ogg;
    m_ogg = nullptr;
}

int OPUSEncoder::updateSong(const QString& song)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (state == kStateClosed) {
        recordNotInitialized(Q_FUNC_INFO);
        return NotInitialized;
    }
    m_titleComment = cutAtCharacter(QByteArrayLiteral("TITLE=") + song.toUtf8(), kMaxTitleCommentBytes);
    if (state == kStateEnded || state == kStateRestarted) {
        m_isEndHeld = true;
    } else {
        state = kStateEndRequested;
    }
    return NoError;
}

void OPUSEncoder::setState(int newState)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Only init opens a stream: a closed codec given a running state would call libopus
    // without an encoder.
    if (m_opus == nullptr) {
        return;
    }
    if (newState == kStateEndRequested && (state == kStateEnded || state == kStateRestarted)) {
        m_isEndHeld = true;
        return;
    }
    state = newState;
}

int OPUSEncoder::privateInit()
{
    const bool isRestart = state == kStateRestarting;
    outputSampleRate = kOpusSampleRate;
    const bool isConverting = inputSampleRate != kOpusSampleRate;
    if (isConverting && !isRestart) {
        qInfo("Sample rate %d is not allowed, converting to %d", inputSampleRate, kOpusSampleRate);
    }

    int rate = bitRate.load();
    if (rate < kMinBitRate || rate > kMaxBitRate) {
        rate = kDefaultBitRate;
        bitRate.store(rate);
    }

    int error = OPUS_OK;
    const int application = audioType == 0 ? OPUS_APPLICATION_AUDIO : OPUS_APPLICATION_VOIP;
    OpusEncoder* opus = opus_encoder_create(kOpusSampleRate, channelCount, application, &error);
    if (opus == nullptr || error != OPUS_OK) {
        if (opus != nullptr) {
            opus_encoder_destroy(opus);
        }
        setLastError(messagePrefix(Q_FUNC_INFO)
                         + QStringLiteral("opus_encoder_create() failed with error: %1")
                               .arg(QString::fromUtf8(opus_strerror(error))),
                     InitFailed, LogLevel::Critical);
        return InitFailed;
    }

    const int maxBandwidth = bandwidth >= 0 && bandwidth <= 3 ? OPUS_BANDWIDTH_NARROWBAND + bandwidth
                                                              : OPUS_BANDWIDTH_FULLBAND;
    bool isSet = opus_encoder_ctl(opus, OPUS_SET_BITRATE(rate * kBitsPerKilobit)) == OPUS_OK;
    isSet = opus_encoder_ctl(opus, OPUS_SET_VBR(bitRateMode != BitRateMode::CBR ? 1 : 0)) == OPUS_OK && isSet;
    isSet = opus_encoder_ctl(opus, OPUS_SET_COMPLEXITY(10 - quality)) == OPUS_OK && isSet;
    isSet = opus_encoder_ctl(opus, OPUS_SET_MAX_BANDWIDTH(maxBandwidth)) == OPUS_OK && isSet;
    opus_int32 lookahead = 0;
    isSet = opus_encoder_ctl(opus, OPUS_GET_LOOKAHEAD(&lookahead)) == OPUS_OK && isSet;
    if (!isSet) {
        opus_encoder_destroy(opus);
        setLastError(messagePrefix(Q_FUNC_INFO) + QStringLiteral("Setting opus parameters failed"), InitFailed,
                     LogLevel::Critical);
        return InitFailed;
    }

    // A second init without close replaces the running encoder instead of leaking it.
    if (m_opus != nullptr) {
        opus_encoder_destroy(m_opus);
    }
    m_opus = opus;
    m_appliedBitRate = rate;
    m_preSkip = lookahead;
    if (isRestart) {
        // The new stream starts with the saved last frame of the old one, which the player
        // has already played: skipping exactly that frame joins the two without a gap.
        qDebug("Setting preskip for first frame of new file");
        m_preSkip = kFrameSamples;
    }
    m_frameBytes = kFrameSamples * channelCount * kBytesPerSample;
    if (!isRestart) {
        // Restarts run inside encode and write into the scratch the call was given, so they
        // must not need more of it than init sized: the name is taken here, and the title
        // is counted at its longest.
        m_softwareName = encoderSoftwareName;
        const int ringFrames = kRingByteCount / m_frameBytes + 1;
        const int tagBytes = commentPacket().size() - m_titleComment.size() + kMaxTitleCommentBytes + 4;
        const int tagPages = tagBytes / kMaxPageBodyBytes + 2;
        reserveOutputScratch(identificationPacket().size() + kMaxPageHeaderBytes + tagBytes
                             + tagPages * kMaxPageHeaderBytes
                             + ringFrames * (kMaxPacketBytes + kMaxPageHeaderBytes));
    }
    startLogicalStream();

    // A restart keeps the running converter, so the audio held in its filter is not lost at
    // the join.
    if (!(isRestart && resample) && openConverter() != 0) {
        // Without its encoder the codec is closed, also when this init replaced a running one.
        opus_encoder_destroy(m_opus);
        m_opus = nullptr;
        ogg_stream_clear(&m_ogg->stream);
        m_ogg->isOpen = false;
        state = kStateClosed;
        return InitFailed;
    }

    if (state == kStateClosed) {
        state = kStateRunning;
    }
    return NoError;
}

int OPUSEncoder::privateClose()
{
    if (state == kStateClosed) {
        recordNotInitialized(Q_FUNC_INFO);
        return NotInitialized;
    }
    m_granulePosition = 0;
    if (m_ogg->isOpen) {
        ogg_stream_clear(&m_ogg->stream);
        m_ogg->isOpen = false;
    }
    if (m_opus != nullptr) {
        opus_encoder_destroy(m_opus);
        m_opus = nullptr;
    }
    if (state != kStateRestarting) {
        state = kStateClosed;
        m_isEndHeld = false;
        closeConverter();
    }
    return NoError;
}

int OPUSEncoder::flush(char* out, int outSize)
{
    if (state == kStateClosed || m_opus == nullptr) {
        recordNotInitialized(Q_FUNC_INFO);
        return 0;
    }
    m_out = out;
    m_outSize = outSize;
    m_outOffset = 0;
    // Audio waiting after an end-of-stream page belongs to the next stream.
    if (!m_ogg->hasEnded) {
        while (rb_data_available(&ring) >= m_frameBytes) {
            rb_read(&ring, m_frame.data(), m_frameBytes, 1);
            encodeFrame(m_frame.data(), false);
        }
        const int remainderBytes = rb_data_available(&ring);
        if (remainderBytes > 0) {
            std::fill(m_frame.begin(), m_frame.end(), 0.0f);
            rb_read(&ring, m_frame.data(), remainderBytes, 1);
            encodeFrame(m_frame.data(), false);
        }
    }
    drainPages();
    m_out = nullptr;
    return m_outOffset;
}

int OPUSEncoder::encodeFromRing(char* out, int outSize)
{
    if (m_opus == nullptr) {
        recordNotInitialized(Q_FUNC_INFO);
        return 0;
    }
    m_out = out;
    m_outSize = outSize;
    m_outOffset = 0;

    if (state == kStateEnded) {
        state = kStateRestarting;
        privateClose();
        if (privateInit() != 0) {
            // The stream cannot go on: nothing more reaches libopus, later calls report it.
            state = kStateClosed;
            m_isEndHeld = false;
            closeConverter();
            m_out = nullptr;
            return 0;
        }
    } else if (state == kStateRestarted) {
        state = m_isEndHeld ? kStateEndRequested : kStateRunning;
        m_isEndHeld = false;
    }

    for (;;) {
        const bool isRestart = state == kStateRestarting;
        // The restart's frame is the saved one and needs nothing from the ring: injecting it
        // even when the ring is short keeps the new stream's pre-skip true.
        if (isRestart) {
            qDebug("Injecting previous pcm frame");
            std::memcpy(m_frame.data(), m_savedFrame.data(), static_cast<size_t>(m_frameBytes));
        } else {
            if (rb_data_available(&ring) < m_frameBytes) {
                break;
            }
            rb_read(&ring, m_frame.data(), m_frameBytes, 1);
            if (state == kStateEndRequested && rb_data_available(&ring) < m_frameBytes) {
                state = kStateEnding;
            }
        }
        const bool isLast = state == kStateEnding;
        encodeFrame(m_frame.data(), isLast);
        // A restart encodes only the injected frame; its block waits for the next calls.
        if (isRestart || isLast) {
            break;
        }
    }

    if (state == kStateEnding) {
        state = kStateEnded;
    } else if (state == kStateRestarting) {
        state = kStateRestarted;
    }
    const int written = m_outOffset;
    m_out = nullptr;
    return written;
}

int OPUSEncoder::privateOutputSampleRate() const
{
    opus_int32 rate = kOpusSampleRate;
    if (m_opus != nullptr) {
        opus_encoder_ctl(m_opus, OPUS_GET_SAMPLE_RATE(&rate));
    }
    return rate;
}

int OPUSEncoder::privateInputSampleRate() const
{
    return privateOutputSampleRate();
}

int OPUSEncoder::privateBitRate() const
{
    opus_int32 rate = m_appliedBitRate * kBitsPerKilobit;
    if (m_opus != nullptr) {
        opus_encoder_ctl(m_opus, OPUS_GET_BITRATE(&rate));
    }
    return rate / kBitsPerKilobit;
}

OpusEncoder* OPUSEncoder::libraryEncoder() const
{
    return m_opus;
}

void OPUSEncoder::startLogicalStream()
{
    const QByteArray head = identificationPacket();
    const QByteArray tags = commentPacket();

    if (m_ogg->isOpen) {
        ogg_stream_clear(&m_ogg->stream);
    }
    ogg_stream_init(&m_ogg->stream, std::rand());
    m_ogg->isOpen = true;
    m_ogg->packetNumber = 0;
    m_ogg->hasEnded = false;
    m_granulePosition = 0;
    opus_encoder_ctl(m_opus, OPUS_RESET_STATE);

    ogg_packet packet {};
    packet.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(head.constData()));
    packet.bytes = head.size();
    packet.b_o_s = 1;
    packet.granulepos = 0;
    packet.packetno = m_ogg->packetNumber++;
    ogg_stream_packetin(&m_ogg->stream, &packet);

    packet.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(tags.constData()));
    packet.bytes = tags.size();
    packet.b_o_s = 0;
    packet.packetno = m_ogg->packetNumber++;
    ogg_stream_packetin(&m_ogg->stream, &packet);

}

QByteArray OPUSEncoder::identificationPacket() const
{
    QByteArray head = QByteArrayLiteral("OpusHead");
    head.append(static_cast<char>(1));
    head.append(static_cast<char>(channelCount));
    appendLE16(head, static_cast<quint16>(m_preSkip));
    // The rate of the audio given to libopus, also when it came in at another rate.
    appendLE32(head, kOpusSampleRate);
    appendLE16(head, 0);
    // Mapping family 0: mono or stereo, no mapping table.
    head.append(static_cast<char>(0));
    return head;
}

QByteArray OPUSEncoder::commentPacket() const
{
    QByteArray tags = QByteArrayLiteral("OpusTags");
    appendString(tags, QByteArray(opus_get_version_string()));
    appendLE32(tags, m_titleComment.isEmpty() ? 1 : 2);
    appendString(tags, QByteArrayLiteral("ENCODER=") + m_softwareName);
    if (!m_titleComment.isEmpty()) {
        appendString(tags, m_titleComment);
    }
    return tags;
}

void OPUSEncoder::applyBitRateChange()
{
    int rate = bitRate.load();
    if (rate == m_appliedBitRate) {
        return;
    }
    if (rate < kMinBitRate || rate > kMaxBitRate) {
        rate = kDefaultBitRate;
        bitRate.store(rate);
    }
    opus_encoder_ctl(m_opus, OPUS_SET_BITRATE(rate * kBitsPerKilobit));
    m_appliedBitRate = rate;
}

void OPUSEncoder::encodeFrame(const float* frame, bool isLast)
{
    // Header pages still waiting go out before the first audio page.
    drainPages();
    applyBitRateChange();
    // The first packet of a restarted stream must decode without the history of the old one.
    opus_encoder_ctl(m_opus, OPUS_SET_PREDICTION_DISABLED(state == kStateRestarting ? 1 : 0));
    m_granulePosition += kFrameSamples;
    if (isLast) {
        qDebug("Saving last frame");
        std::memcpy(m_savedFrame.data(), frame, static_cast<size_t>(m_frameBytes));
    }
    const int packetBytes = opus_encode_float(m_opus, frame, kFrameSamples, m_packet.data(), kMaxPacketBytes);
    // A libopus failure adds no packet; the granule position has moved on all the same.
    if (packetBytes >= 0) {
        ogg_packet packet {};
        packet.packet = m_packet.data();
        packet.bytes = packetBytes;
        packet.e_o_s = isLast ? 1 : 0;
        packet.granulepos = m_granulePosition;
        packet.packetno = m_ogg->packetNumber++;
        ogg_stream_packetin(&m_ogg->stream, &packet);
        m_ogg->hasEnded = isLast;
    }
    drainPages();
}

void OPUSEncoder::drainPages()
{
    ogg_page page;
    while (ogg_stream_flush(&m_ogg->stream, &page) != 0) {
        const long pageBytes = page.header_len + page.body_len;
        // The scratch is sized for a call's worst case; a page beyond it would be a sizing fault.
        Q_ASSERT(m_outOffset + pageBytes <= m_outSize);
        if (m_outOffset + pageBytes > m_outSize) {
            continue;
        }
        std::memcpy(m_out + m_outOffset, page.header, static_cast<size_t>(page.header_len));
        std::memcpy(m_out + m_outOffset + page.header_len, page.body, static_cast<size_t>(page.body_len));
        m_outOffset += static_cast<int>(pageBytes);
    }
}

void OPUSEncoder::recordNotInitialized(const char* prettyFunction)
{
    setLastError(messagePrefix(prettyFunction) + QStringLiteral("Encoder not initialized"), NotInitialized,
                 LogLevel::Critical);
}
