#include "audio/devices/APFileSourceNode.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <system_error>

#include <QLocale>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "audio/devices/FFmpegAudio.h"

namespace {

// Two seconds of converted audio per channel. An open or a seek fills one second at once; the
// tick asks for a refill below one second and the reader thread then fills the whole ring.
constexpr int kRingSeconds = 2;
// After a deck stops it sends silence this long before it goes idle, as long as the station
// keeps the player in the mix after a stop: at a cut the next deck starts a tick or so after
// the last block of the one before, and an idle player in between would let a block of the
// other inputs go out without it (dead air on every cut).
constexpr int kSilentTailMs = 500;
// No audio file carries rates outside this range. A header that claims one (a damaged WAV
// saying 1 Hz) would have every decoded sample turn into thousands of output frames, and the
// processing thread that converts them runs every other source too.
constexpr int kLowestFileRateHz = 1000;
constexpr int kHighestFileRateHz = 768000;

bool isFileRateAccepted(int sampleRate)
{
    return sampleRate >= kLowestFileRateHz && sampleRate <= kHighestFileRateHz;
}

} // namespace

APFileSourceNode::APFileSourceNode(int sampleRate, int channelCount, float blockDuration)
    : m_blockTimer(
          this, [this]() { timerSlot(); }, [this]() { m_isActive = false; })
    , m_sampleRate(sampleRate)
    , m_channelCount(channelCount)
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
    for (int c = 0; c < channelCount; ++c) {
        port.channelPointers.push_back(new float[std::max(frameCount, 1)]());
    }

    m_ring.allocate(channelCount, kRingSeconds * sampleRate);
    m_convertBuffers.resize(channelCount);
    m_convertPointers.assign(channelCount, nullptr);
    try {
        m_reader = std::thread([this]() { readerLoop(); });
    } catch (const std::system_error& error) {
        // A program at its limit of threads (ulimit -u, a cgroup's pids.max) builds its audio
        // chain all the same: this source then opens no file, instead of the exception ending
        // the program.
        qWarning("APFileSourceNode: no reader thread could be started (%s); no file will be opened", error.what());
    }

    qDebug("New APFileSourceNode with %d output frames, %d Hz, %d ch", frameCount, sampleRate, channelCount);
}

APFileSourceNode::~APFileSourceNode()
{
    qDebug("Delete APFileSourceNode");
    stopTimer();
    waitWhileBusy();
    {
        const std::lock_guard<std::mutex> lock(m_readerMutex);
        m_isReaderStopping = true;
    }
    m_readerCondition.notify_one();
    if (m_reader.joinable()) {
        m_reader.join();
    }
    closeFile();
    for (float* buffer : outputPorts[0].channelPointers) {
        delete[] buffer;
    }
    outputPorts[0].channelPointers.clear();
}

APFileSourceNode::FileSourceError APFileSourceNode::openFile(const QString& path, bool loadCoverArt)
{
    QMutexLocker locker(&m_decoderMutex);
    if (m_isFileOpen) {
        locker.unlock();
        closeFile();
        locker.relock();
    }
    m_filePath = path;
    if (!m_reader.joinable()) {
        m_filePath.clear();
        return OpenFailed;
    }

    FileSourceError result = initDecoder();
    if (result == NoError) {
        result = initResampler();
    }
    if (result != NoError) {
        // A file refused after its header was read must not leave that header's values behind.
        freeDecoder();
        m_duration = 0.0;
        m_fileSampleRate = 0;
        m_fileChannelCount = 0;
        m_bitsPerSample = 0;
        m_codecName.clear();
        return result;
    }

    m_isDemuxerDone = false;
    {
        const QMutexLocker ringLocker(&m_ringMutex);
        m_endOfInput = false;
        m_position = 0.0;
        m_ring.clear();
    }
    m_isFileOpen = true;
    readMetadata(loadCoverArt);
    decodeMore();

    // One arg() call: a '%2' inside the path must stay text, not take the next value.
    qDebug("%s", qUtf8Printable(QStringLiteral("Opened '%1' (%2 Hz, %3 ch, %4 s)")
                                    .arg(path, QString::number(m_fileSampleRate.load()),
                                         QString::number(m_fileChannelCount.load()),
                                         QString::number(m_duration.load(), 'f', 2))));
    return NoError;
}

void APFileSourceNode::closeFile()
{
    if (m_isActive.exchange(false)) {
        if (m_isFileOpen) {
            seek(0.0);
        }
        emit activeStateChanged(false);
    }

    QMutexLocker locker(&m_decoderMutex);
    freeDecoder();
    m_isFileOpen = false;
    {
        const QMutexLocker ringLocker(&m_ringMutex);
        m_endOfInput = false;
        m_position = 0.0;
        m_ring.clear();
    }
    m_filePath.clear();
    m_codecName.clear();
    m_duration = 0.0;
    m_fileSampleRate = 0;
    m_fileChannelCount = 0;
    m_bitsPerSample = 0;
    m_metadata = Metadata();
    releaseConversionBuffers();
}

void APFileSourceNode::play()
{
    if (!m_isFileOpen) {
        return;
    }
    if (!m_isActive) {
        emit aboutToPlay();
    }
    bool wasActive = false;
    if (m_isActive.compare_exchange_strong(wasActive, true)) {
        emit activeStateChanged(true);
    }
    // The timer rests while the deck is idle; playing wakes it.
    if (m_isClockWanted) {
        m_blockTimer.start(blockIntervalMs());
    }
}

void APFileSourceNode::pause()
{
    if (m_isActive.exchange(false)) {
        emit activeStateChanged(false);
    }
}

void APFileSourceNode::stop()
{
    const bool wasActive = m_isActive.exchange(false);
    if (m_isFileOpen) {
        seek(0.0);
    }
    if (wasActive) {
        emit activeStateChanged(false);
    }
}

APFileSourceNode::FileSourceError APFileSourceNode::seek(double seconds)
{
    QMutexLocker locker(&m_decoderMutex);
    if (!m_isFileOpen || !m_formatContext) {
        return SeekFailed;
    }

    // Floating point throughout: integer num / den is 0 for every usual time base. A time
    // that is no number has no timestamp at all, and converting it would be undefined.
    const AVRational timeBase = m_formatContext->streams[m_audioStreamIndex]->time_base;
    const double ticks = seconds / av_q2d(timeBase);
    const int64_t timestamp = ticks >= double(INT64_MAX) ? INT64_MAX
                              : ticks <= double(INT64_MIN) ? INT64_MIN
                                                           : int64_t(std::isnan(ticks) ? 0.0 : ticks);
    if (std::isnan(ticks)
        || av_seek_frame(m_formatContext, m_audioStreamIndex, timestamp, AVSEEK_FLAG_BACKWARD) < 0) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Seek to %1s failed")
                                                   .arg(QString::number(seconds, 'g', QLocale::FloatingPointShortest)),
                     SeekFailed, LogLevel::Critical);
        return SeekFailed;
    }

    avcodec_flush_buffers(m_codecContext);
    dropPendingFrame();
    m_isDemuxerDone = false;
    {
        // With the ring: a tick never adds the old file position's frames to the new one.
        const QMutexLocker ringLocker(&m_ringMutex);
        m_position = seconds;
        m_ring.clear();
        m_endOfInput = false;
    }
    decodeMore();
    return NoError;
}

void APFileSourceNode::enableTimer(bool enable)
{
    if (enable) {
        m_isClockWanted = true;
        if (m_isActive) {
            m_blockTimer.start(blockIntervalMs());
        }
    } else {
        stopTimer();
    }
}

void APFileSourceNode::stopTimer()
{
    // Inactive before the blocking stop, so that a tick that runs meanwhile plays nothing more.
    if (m_isClockWanted.exchange(false)) {
        m_isActive = false;
    }
    m_blockTimer.stop();
}

void APFileSourceNode::sendSilentTailBlock()
{
    const int ticksLeft = m_silentTicksLeft.load(std::memory_order_relaxed);
    if (ticksLeft <= 0) {
        m_blockTimer.restUnless(blockIntervalMs(), [this] { return m_isActive && m_isClockWanted; });
        return;
    }
    m_silentTicksLeft.store(ticksLeft - 1, std::memory_order_relaxed);
    const BusyScope busyScope(this);
    const int frameCount = nodeParams.outputFrameCount;
    for (float* channel : outputPorts[0].channelPointers) {
        std::fill(channel, channel + frameCount, 0.0f);
    }
    sendBlock(0);
}

bool APFileSourceNode::isTimerEnabled() const
{
    return m_isClockWanted;
}

bool APFileSourceNode::isActive() const
{
    return m_isActive;
}

bool APFileSourceNode::isFileOpen() const
{
    return m_isFileOpen;
}

double APFileSourceNode::getDuration() const
{
    return m_duration;
}

double APFileSourceNode::getPosition() const
{
    return m_isFileOpen ? m_position.load() : 0.0;
}

int APFileSourceNode::getFileSampleRate() const
{
    return m_fileSampleRate;
}

int APFileSourceNode::getFileChannelCount() const
{
    return m_fileChannelCount;
}

// Both answer from what openFile kept: taking the decoder lock here could make the playing
// tick's try-lock fail and silence a block of the deck.
int APFileSourceNode::getBitsPerSample() const
{
    return m_bitsPerSample;
}

QString APFileSourceNode::getCodecName() const
{
    return m_codecName;
}

QString APFileSourceNode::getFilePath() const
{
    return m_filePath;
}

APFileSourceNode::Metadata APFileSourceNode::getMetadata() const
{
    return m_metadata;
}

int APFileSourceNode::readAudioData(float** channels, int frameCount)
{
    // The open file is checked under the lock: a close in between would leave no demuxer.
    QMutexLocker locker(&m_decoderMutex);
    if (!m_isFileOpen) {
        return 0;
    }
    if (ringFill() < frameCount && !m_endOfInput) {
        decodeMore();
    }
    const QMutexLocker ringLocker(&m_ringMutex);
    return m_ring.read(channels, frameCount);
}

bool APFileSourceNode::isOutputIdle(int /*outputPortNum*/) const
{
    // A deck started a moment ago whose timer has not joined the clock yet sends its first
    // block only at the clock's next tick: waited for now, it would hold back the other
    // decks' block of this tick and shift the player a block late for as long as it plays.
    const bool isSending = m_isActive && m_blockTimer.isTicking();
    return !isSending && m_silentTicksLeft.load(std::memory_order_relaxed) == 0;
}

void APFileSourceNode::timerSlot()
{
    // A deck that plays nothing sends nothing: the nodes below it do not run for silence, and
    // a mixer hears silence in its place. Its timer rests until it plays again, so the idle
    // deck does not even wake the processing thread. Only its silent tail is sent first.
    if (!m_isActive) {
        sendSilentTailBlock();
        return;
    }
    const BusyScope busyScope(this);
    const int frameCount = nodeParams.outputFrameCount;
    float* const* output = outputPorts[0].channelPointers.data();

    int framesRead = 0;
    bool hasPosition = false;
    bool hasFinished = false;
    bool wantsRefill = false;
    double position = 0.0;
    // The tick only copies from the ring and never decodes: the processing thread runs every
    // other source too, and a read of a file on a stalled disk or network share may take any
    // time. A ring the reader thread cannot fill delivers silence on this deck alone.
    if (m_isActive) {
        const QMutexLocker ringLocker(&m_ringMutex);
        if (m_isActive && m_isFileOpen) {
            framesRead = m_ring.read(output, frameCount);
            position = m_position + double(framesRead) / m_sampleRate;
            const double duration = m_duration;
            if (duration > 0.0 && position > duration) {
                position = duration;
            }
            m_position = position;
            hasPosition = true;
            // The end is set only once the decoder's last frame is in the ring.
            const bool isEndOfInput = m_endOfInput;
            if (isEndOfInput && m_ring.fill() == 0) {
                bool wasActive = true;
                hasFinished = m_isActive.compare_exchange_strong(wasActive, false);
            }
            wantsRefill = !isEndOfInput && m_ring.fill() < m_ring.capacity() / 2;
        }
    }
    if (wantsRefill) {
        requestRefill();
    }
    for (int c = 0; c < m_channelCount; ++c) {
        std::fill(output[c] + framesRead, output[c] + frameCount, 0.0f);
    }

    if (hasPosition) {
        emit positionChanged(position);
    }
    if (hasFinished) {
        emit activeStateChanged(false);
        emit playbackFinished();
    }
    // Silence follows a stop for a while before the deck goes idle.
    const int tailTicks = int(std::ceil(kSilentTailMs / std::max(double(nodeParams.blockDuration) * 1000.0, 1.0)));
    m_silentTicksLeft.store(tailTicks, std::memory_order_relaxed);
    sendBlock(0);
}

APFileSourceNode::FileSourceError APFileSourceNode::initDecoder()
{
    m_formatContext = avformat_alloc_context();

    const int openResult = FFmpegAudio::openLocalInput(&m_formatContext, m_filePath);
    if (openResult < 0) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Could not open file: %1").arg(m_filePath), OpenFailed,
                     LogLevel::Critical);
        return OpenFailed;
    }

    if (avformat_find_stream_info(m_formatContext, nullptr) < 0) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Could not find stream info in: %1").arg(m_filePath),
                     NoAudioStream, LogLevel::Critical);
        return NoAudioStream;
    }

    m_audioStreamIndex = av_find_best_stream(m_formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, &m_decoder, 0);
    if (m_audioStreamIndex < 0 || !m_decoder) {
        m_audioStreamIndex = -1;
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": No audio stream found in: %1").arg(m_filePath),
                     NoAudioStream, LogLevel::Critical);
        return NoAudioStream;
    }

    const AVStream* stream = m_formatContext->streams[m_audioStreamIndex];
    if (m_formatContext->duration != AV_NOPTS_VALUE) {
        m_duration = double(m_formatContext->duration) / AV_TIME_BASE;
    } else if (stream->duration != AV_NOPTS_VALUE) {
        m_duration = av_q2d(stream->time_base) * double(stream->duration);
    } else {
        m_duration = 0.0;
    }

    m_codecContext = avcodec_alloc_context3(m_decoder);
    if (!m_codecContext) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Could not allocate codec context"), DecoderFailed,
                     LogLevel::Critical);
        return DecoderFailed;
    }
    if (avcodec_parameters_to_context(m_codecContext, stream->codecpar) < 0) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Could not copy codec params"), DecoderFailed,
                     LogLevel::Critical);
        return DecoderFailed;
    }
    if (avcodec_open2(m_codecContext, m_decoder, nullptr) < 0) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Could not open codec"), DecoderFailed,
                     LogLevel::Critical);
        return DecoderFailed;
    }

    m_fileSampleRate = m_codecContext->sample_rate;
    m_fileChannelCount = m_codecContext->ch_layout.nb_channels;
    m_bitsPerSample = m_codecContext->bits_per_raw_sample > 0 ? m_codecContext->bits_per_raw_sample
                                                              : m_codecContext->bits_per_coded_sample;
    m_codecName = QString::fromUtf8(m_decoder->long_name ? m_decoder->long_name : m_decoder->name);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    return NoError;
}

APFileSourceNode::FileSourceError APFileSourceNode::initResampler()
{
    if (!isFileRateAccepted(m_codecContext->sample_rate)) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Could not init resampler"), ResamplerFailed,
                     LogLevel::Critical);
        return ResamplerFailed;
    }
    if (FFmpegAudio::allocPlanarFloatResampler(&m_resampler, m_sampleRate, m_channelCount, &m_codecContext->ch_layout,
                                               m_codecContext->sample_fmt, m_codecContext->sample_rate)
        < 0) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Could not allocate resampler"), ResamplerFailed,
                     LogLevel::Critical);
        return ResamplerFailed;
    }
    if (swr_init(m_resampler) < 0
        || !prepareResamplerInput(m_codecContext->ch_layout.nb_channels, m_codecContext->sample_fmt)) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Could not init resampler"), ResamplerFailed,
                     LogLevel::Critical);
        return ResamplerFailed;
    }
    m_resamplerInputFormat = m_codecContext->sample_fmt;
    m_resamplerInputRate = m_codecContext->sample_rate;
    m_resamplerInputChannels = m_codecContext->ch_layout.nb_channels;
    return NoError;
}

void APFileSourceNode::freeDecoder()
{
    if (m_resampler) {
        swr_free(&m_resampler);
    }
    if (m_frame) {
        av_frame_free(&m_frame);
    }
    m_isFramePending = false;
    m_frameOffset = 0;
    m_isDemuxerDone = false;
    if (m_packet) {
        av_packet_free(&m_packet);
    }
    if (m_codecContext) {
        avcodec_free_context(&m_codecContext);
    }
    if (m_formatContext) {
        avformat_close_input(&m_formatContext);
    }
    m_decoder = nullptr;
    m_audioStreamIndex = -1;
}

void APFileSourceNode::decodeMore()
{
    decodeUntil(m_ring.capacity() / 2, INT_MAX);
}

void APFileSourceNode::decodeUntil(int targetFill, int maxNewFrames)
{
    if (m_endOfInput) {
        return;
    }
    // Only this thread writes the ring while it holds the decoder; the tick may only empty it
    // meanwhile, so what was written is counted, not read off the fill.
    m_writtenFrames = 0;
    const auto budget = [this, maxNewFrames]() { return maxNewFrames - m_writtenFrames; };
    // Frames the decoder still holds come first: it takes no packet before they are out.
    if (!receiveFrames(budget())) {
        return;
    }
    while (!m_isDemuxerDone && ringFill() < targetFill && budget() > 0) {
        if (av_read_frame(m_formatContext, m_packet) < 0) {
            // Read errors end the input like the end of the file does.
            avcodec_send_packet(m_codecContext, nullptr);
            m_isDemuxerDone = true;
            receiveFrames(budget());
            return;
        }
        if (m_packet->stream_index != m_audioStreamIndex) {
            av_packet_unref(m_packet);
            continue;
        }
        const int sendResult = avcodec_send_packet(m_codecContext, m_packet);
        av_packet_unref(m_packet);
        if (sendResult < 0) {
            continue; // the decoder refused a damaged packet: play what follows
        }
        if (!receiveFrames(budget())) {
            return;
        }
    }
}

bool APFileSourceNode::receiveFrames(int frameBudget)
{
    const int startWritten = m_writtenFrames;
    if (m_isFramePending && !convertPendingFrame(frameBudget)) {
        return false;
    }
    int result = 0;
    while ((result = avcodec_receive_frame(m_codecContext, m_frame)) >= 0) {
        // A stream may change format mid-way (a mono stretch in a stereo MP3): the converter
        // reads as many planes as it was set up for, so it follows the frame first.
        if (m_frame->format != m_resamplerInputFormat || m_frame->sample_rate != m_resamplerInputRate
            || m_frame->ch_layout.nb_channels != m_resamplerInputChannels) {
            if (!followFrameFormat()) {
                av_frame_unref(m_frame);
                continue;
            }
        }
        m_isFramePending = true;
        m_frameOffset = 0;
        if (!convertPendingFrame(frameBudget - (m_writtenFrames - startWritten))) {
            return false;
        }
    }
    // After the demuxer's end, anything but "feed me" means the decoder is empty for good.
    if (m_isDemuxerDone && result != AVERROR(EAGAIN)) {
        m_endOfInput = true;
    }
    return true;
}

bool APFileSourceNode::convertPendingFrame(int frameLimit)
{
    const int channelCount = m_frame->ch_layout.nb_channels;
    const int bytesPerSample = av_get_bytes_per_sample(AVSampleFormat(m_frame->format));
    const bool isPlanar = av_sample_fmt_is_planar(AVSampleFormat(m_frame->format)) != 0;
    const int planeCount = isPlanar ? channelCount : 1;
    const int bytesPerPlaneFrame = isPlanar ? bytesPerSample : bytesPerSample * channelCount;

    while (m_frameOffset < m_frame->nb_samples) {
        // One frame may carry more than the ring takes (a long FLAC block turned into many
        // times its length at the graph's rate): it is converted in parts that fit, and the
        // rest is kept for the next refill instead of being dropped.
        const int limit = std::min(m_ring.capacity() - ringFill(), frameLimit);
        if (limit < 1) {
            return false;
        }
        const int remaining = m_frame->nb_samples - m_frameOffset;
        int inputCount = int(std::min<int64_t>(remaining, int64_t(limit) * m_resamplerInputRate / m_sampleRate + 1));
        while (inputCount > 0 && swr_get_out_samples(m_resampler, inputCount) > limit) {
            inputCount /= 2;
        }
        if (inputCount < 1) {
            return false;
        }
        // A part too short for one output frame still goes in: the converter keeps it.
        const int outputCount = std::max(swr_get_out_samples(m_resampler, inputCount), 0);
        for (int c = 0; c < m_channelCount; ++c) {
            if (int(m_convertBuffers[c].size()) < std::max(outputCount, 1)) {
                m_convertBuffers[c].resize(std::max(outputCount, 1));
            }
            m_convertPointers[c] = m_convertBuffers[c].data();
        }
        for (int p = 0; p < planeCount; ++p) {
            m_inputPointers[p] = m_frame->extended_data[p] + size_t(m_frameOffset) * bytesPerPlaneFrame;
        }
        const int converted = swr_convert(m_resampler, reinterpret_cast<uint8_t**>(m_convertPointers.data()),
                                          outputCount, m_inputPointers.data(), inputCount);
        if (converted < 0) {
            break; // the converter refused the frame: play what follows
        }
        {
            const QMutexLocker ringLocker(&m_ringMutex);
            m_writtenFrames += m_ring.write(m_convertPointers.data(), converted);
        }
        m_frameOffset += inputCount;
    }
    dropPendingFrame();
    return true;
}

void APFileSourceNode::dropPendingFrame()
{
    if (m_frame) {
        av_frame_unref(m_frame);
    }
    m_isFramePending = false;
    m_frameOffset = 0;
}

bool APFileSourceNode::followFrameFormat()
{
    if (m_frame->ch_layout.nb_channels < 1 || !isFileRateAccepted(m_frame->sample_rate)) {
        return false;
    }
    swr_free(&m_resampler);
    if (FFmpegAudio::allocPlanarFloatResampler(&m_resampler, m_sampleRate, m_channelCount, &m_frame->ch_layout,
                                               m_frame->format, m_frame->sample_rate)
            < 0
        || swr_init(m_resampler) < 0
        || !prepareResamplerInput(m_frame->ch_layout.nb_channels, m_frame->format)) {
        swr_free(&m_resampler);
        m_resamplerInputFormat = -1;
        return false;
    }
    m_resamplerInputFormat = m_frame->format;
    m_resamplerInputRate = m_frame->sample_rate;
    m_resamplerInputChannels = m_frame->ch_layout.nb_channels;
    return true;
}

bool APFileSourceNode::prepareResamplerInput(int channelCount, int sampleFormat)
{
    if (channelCount < 1 || av_get_bytes_per_sample(AVSampleFormat(sampleFormat)) < 1) {
        return false;
    }
    const bool isPlanar = av_sample_fmt_is_planar(AVSampleFormat(sampleFormat)) != 0;
    m_inputPointers.resize(size_t(isPlanar ? channelCount : 1));
    return true;
}

void APFileSourceNode::releaseConversionBuffers()
{
    for (std::vector<float>& buffer : m_convertBuffers) {
        std::vector<float>().swap(buffer);
    }
    std::fill(m_convertPointers.begin(), m_convertPointers.end(), nullptr);
}

int APFileSourceNode::ringFill() const
{
    const QMutexLocker ringLocker(&m_ringMutex);
    return m_ring.fill();
}

// Called by the tick: never waits longer than the reader's check of its flag.
void APFileSourceNode::requestRefill()
{
    {
        const std::lock_guard<std::mutex> lock(m_readerMutex);
        m_isRefillWanted = true;
    }
    m_readerCondition.notify_one();
}

void APFileSourceNode::readerLoop()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_readerMutex);
            m_readerCondition.wait(lock, [this]() { return m_isRefillWanted || m_isReaderStopping; });
            if (m_isReaderStopping) {
                return;
            }
            m_isRefillWanted = false;
        }
        const QMutexLocker locker(&m_decoderMutex);
        if (m_isFileOpen && m_formatContext) {
            decodeUntil(m_ring.capacity(), INT_MAX);
        }
    }
}
