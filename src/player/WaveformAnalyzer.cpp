#include "player/WaveformAnalyzer.h"

#include <cmath>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "audio/devices/FFmpegAudio.h"

namespace {

constexpr int kWaitPolls = 50;
constexpr int kWaitPollMs = 10;

// One file decoded to mono planar float at its own rate; frees its FFmpeg objects on every
// path.
class MonoDecoder
{
public:
    ~MonoDecoder()
    {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        swr_free(&m_resampler);
        avcodec_free_context(&m_decoder);
        avformat_close_input(&m_format);
    }

    // Empty when decoding can start, else the analysis's text for what failed.
    QString open(const QString& path)
    {
        if (FFmpegAudio::openLocalInput(&m_format, path) < 0) {
            return QStringLiteral("Could not open file: ") + path;
        }
        if (avformat_find_stream_info(m_format, nullptr) < 0) {
            return QStringLiteral("Could not find stream info");
        }
        const AVCodec* codec = nullptr;
        m_streamIndex = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (m_streamIndex < 0 || codec == nullptr) {
            return QStringLiteral("No audio stream found");
        }
        const AVStream* stream = m_format->streams[m_streamIndex];
        if (m_format->duration != AV_NOPTS_VALUE) {
            m_duration = double(m_format->duration) / AV_TIME_BASE;
        } else if (stream->duration != AV_NOPTS_VALUE) {
            m_duration = double(stream->duration) * av_q2d(stream->time_base);
        }
        m_decoder = avcodec_alloc_context3(codec);
        if (m_decoder == nullptr) {
            return QStringLiteral("Could not allocate codec context");
        }
        if (avcodec_parameters_to_context(m_decoder, stream->codecpar) < 0) {
            return QStringLiteral("Could not copy codec parameters");
        }
        if (avcodec_open2(m_decoder, codec, nullptr) < 0) {
            return QStringLiteral("Could not open codec");
        }
        // A decoder without a rate cannot be resampled (and would divide by zero below).
        if (m_decoder->sample_rate < 1) {
            return QStringLiteral("Could not allocate resampler");
        }
        m_outputRate = m_decoder->sample_rate;
        const QString resamplerError =
            setUpResampler(m_decoder->ch_layout, m_decoder->sample_fmt, m_decoder->sample_rate);
        if (!resamplerError.isEmpty()) {
            return resamplerError;
        }
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        if (m_packet == nullptr || m_frame == nullptr) {
            return QStringLiteral("Could not allocate resampler");
        }
        return QString();
    }

    int sampleRate() const { return m_outputRate; }
    double duration() const { return m_duration; }

    // Decodes the whole file, handing every converted block to the sink, then flushes the
    // decoder. shouldStop is asked after every packet and frame (not during the flush);
    // afterBlock after every block (not during the flush). False when stopped.
    bool decode(const std::function<void(const float*, int)>& sink, const std::function<bool()>& shouldStop,
                const std::function<void(int)>& afterBlock)
    {
        while (av_read_frame(m_format, m_packet) >= 0) {
            const bool ours = m_packet->stream_index == m_streamIndex;
            const bool accepted = ours && avcodec_send_packet(m_decoder, m_packet) >= 0;
            av_packet_unref(m_packet);
            if (shouldStop()) {
                return false;
            }
            if (!accepted) {
                continue;
            }
            while (avcodec_receive_frame(m_decoder, m_frame) >= 0) {
                if (shouldStop()) {
                    av_frame_unref(m_frame);
                    return false;
                }
                const int count = convertFrame(sink);
                if (count > 0) {
                    afterBlock(count);
                }
            }
        }
        avcodec_send_packet(m_decoder, nullptr);
        while (avcodec_receive_frame(m_decoder, m_frame) >= 0) {
            convertFrame(sink);
        }
        return true;
    }

private:
    // Empty when the resampler takes the given input, else the analysis's text for what failed;
    // without one on failure.
    QString setUpResampler(const AVChannelLayout& inputLayout, int inputFormat, int inputRate)
    {
        swr_free(&m_resampler);
        m_inputFormat = -1;
        AVChannelLayout layout{};
        if (inputLayout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&layout, inputLayout.nb_channels);
        } else if (av_channel_layout_copy(&layout, &inputLayout) < 0) {
            return QStringLiteral("Could not allocate resampler");
        }
        const int allocated = FFmpegAudio::allocPlanarFloatResampler(&m_resampler, m_outputRate, 1, &layout,
                                                                     inputFormat, inputRate);
        av_channel_layout_uninit(&layout);
        if (allocated < 0) {
            return QStringLiteral("Could not allocate resampler");
        }
        if (swr_init(m_resampler) < 0) {
            swr_free(&m_resampler);
            return QStringLiteral("Could not initialize resampler");
        }
        m_inputFormat = inputFormat;
        m_inputRate = inputRate;
        m_inputChannels = inputLayout.nb_channels;
        return QString();
    }

    // A damaged or joined file can change its channels, rate or sample format from one frame
    // to the next; the resampler reads as many planes as it was set up for, so a frame with
    // fewer would be read beyond its data. It follows the frame, or the frame is left out.
    bool followFrameFormat()
    {
        if (m_resampler != nullptr && m_frame->format == m_inputFormat && m_frame->sample_rate == m_inputRate
            && m_frame->ch_layout.nb_channels == m_inputChannels) {
            return true;
        }
        if (m_frame->ch_layout.nb_channels < 1 || m_frame->sample_rate < 1) {
            return false;
        }
        return setUpResampler(m_frame->ch_layout, m_frame->format, m_frame->sample_rate).isEmpty();
    }

    int convertFrame(const std::function<void(const float*, int)>& sink)
    {
        if (!followFrameFormat()) {
            av_frame_unref(m_frame);
            return 0;
        }
        const int outputCount = swr_get_out_samples(m_resampler, m_frame->nb_samples);
        int converted = 0;
        if (outputCount > 0) {
            m_buffer.assign(std::size_t(outputCount), 0.0f);
            uint8_t* output = reinterpret_cast<uint8_t*>(m_buffer.data());
            converted = swr_convert(m_resampler, &output, outputCount,
                                    const_cast<const uint8_t**>(m_frame->extended_data), m_frame->nb_samples);
            if (converted > 0) {
                sink(m_buffer.data(), converted);
            }
        }
        av_frame_unref(m_frame);
        return converted;
    }

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_decoder = nullptr;
    SwrContext* m_resampler = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_streamIndex = -1;
    int m_outputRate = 0;
    // What the resampler was set up for.
    int m_inputFormat = -1;
    int m_inputRate = 0;
    int m_inputChannels = 0;
    double m_duration = 0.0;
    std::vector<float> m_buffer;
};

} // namespace

WaveformAnalyzer::WaveformAnalyzer(QObject* parent)
    : QObject(parent)
    , m_run(std::make_shared<RunState>())
{
}

WaveformAnalyzer::~WaveformAnalyzer()
{
    cancelAndWait();
}

void WaveformAnalyzer::cancel()
{
    cancelAndWait();
}

bool WaveformAnalyzer::isRunning() const
{
    return m_run->running.load();
}

void WaveformAnalyzer::cancelAndWait()
{
    m_run->cancel.store(true);
    for (int poll = 0; poll < kWaitPolls && m_run->running.load(); ++poll) {
        QThread::msleep(kWaitPollMs);
    }
}

bool WaveformAnalyzer::isCurrentRun(quint64 runNumber) const
{
    return runNumber == m_runNumber && !m_run->cancel.load();
}

void WaveformAnalyzer::analyze(const QString& filePath, int samplesPerPeak)
{
    if (m_run->running.load()) {
        cancelAndWait();
    }
    // A task that outlived the wait keeps its own state, so a fresh one serves this run;
    // its results are dropped because the run number moved on.
    m_run->cancel.store(true);
    m_run = std::make_shared<RunState>();
    m_run->runNumber = ++m_runNumber;
    m_run->running.store(true);

    const std::shared_ptr<RunState> run = m_run;
    const QPointer<WaveformAnalyzer> analyzer(this);
    const int blockSize = std::max(1, samplesPerPeak);
    // Results reach the analyzer only through the GUI thread, and only while it exists and
    // this is still its current run.
    const auto deliver = [analyzer, run](std::function<void(WaveformAnalyzer*)> emitter) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [analyzer, run, emitter = std::move(emitter)]() {
                if (!analyzer.isNull() && analyzer->isCurrentRun(run->runNumber)) {
                    emitter(analyzer.data());
                }
            },
            Qt::QueuedConnection);
    };

    QThreadPool::globalInstance()->start([run, deliver, filePath, blockSize]() {
        // The final result goes out only once the file is closed and the run no longer counts
        // as running, so a receiver of it sees an analyzer that is free again.
        std::function<void(WaveformAnalyzer*)> result;
        {
            MonoDecoder decoder;
            const QString error = decoder.open(filePath);
            if (!error.isEmpty()) {
                result = [error](WaveformAnalyzer* a) { emit a->analysisFailed(error); };
            } else {
                const qint64 rate = decoder.sampleRate();
                const double duration = decoder.duration();
                const double expected = std::trunc(double(rate) * duration);
                QList<float> minPeaks;
                QList<float> maxPeaks;
                float low = 0.0f;
                float high = 0.0f;
                int inBlock = 0;
                qint64 total = 0;
                const auto account = [&](const float* samples, int count) {
                    for (int i = 0; i < count; ++i) {
                        low = std::min(low, samples[i]);
                        high = std::max(high, samples[i]);
                        if (++inBlock == blockSize) {
                            minPeaks.append(low);
                            maxPeaks.append(high);
                            low = high = 0.0f;
                            inBlock = 0;
                        }
                    }
                };
                const auto reportProgress = [&](int added) {
                    total += added;
                    if (expected >= 1.0 && total % (2 * rate) < added) {
                        const float fraction = float(std::min(1.0, double(total) / expected));
                        deliver([fraction](WaveformAnalyzer* a) { emit a->analysisProgress(fraction); });
                    }
                };
                const bool completed =
                    decoder.decode(account, [&run]() { return run->cancel.load(); }, reportProgress);
                if (inBlock > 0) {
                    minPeaks.append(low);
                    maxPeaks.append(high);
                }
                if (completed && !run->cancel.load()) {
                    result = [minPeaks, maxPeaks, duration](WaveformAnalyzer* a) {
                        emit a->analysisComplete(minPeaks, maxPeaks, duration);
                    };
                }
            }
        }
        run->running.store(false);
        if (result) {
            deliver(std::move(result));
        }
    });
}

std::optional<SilenceTimes> WaveformAnalyzer::detectSilence(const QString& filePath, double durationSeconds,
                                                            double thresholdDb)
{
    if (std::isnan(durationSeconds)) {
        return std::nullopt;
    }
    const double threshold = std::pow(10.0, thresholdDb / 20.0);
    if (durationSeconds <= 0.0) {
        return SilenceTimes{0.0, durationSeconds};
    }
    MonoDecoder decoder;
    if (!decoder.open(filePath).isEmpty()) {
        return std::nullopt;
    }
    const double rate = decoder.sampleRate();
    // Kept in floating point: an absurd duration (1e300, infinity) is a cap never reached,
    // not an undefined conversion or a reservation.
    const double cap = std::trunc(rate * durationSeconds);
    // Only the first and the last loud sample within the cap matter, so nothing is kept.
    qint64 index = 0;
    qint64 first = -1;
    qint64 last = -1;
    decoder.decode(
        [&](const float* samples, int count) {
            for (int i = 0; i < count && double(index) < cap; ++i, ++index) {
                if (std::fabs(samples[i]) > threshold) {
                    if (first < 0) {
                        first = index;
                    }
                    last = index;
                }
            }
        },
        []() { return false; }, [](int) {});
    if (first < 0) {
        return SilenceTimes{0.0, durationSeconds};
    }
    double start = std::min(double(first) / rate, durationSeconds);
    double end = std::min(double(last + 1) / rate, durationSeconds);
    if (start < 0.001) {
        start = 0.0;
    }
    if (durationSeconds - end < 0.001) {
        end = durationSeconds;
    }
    return SilenceTimes{start, end};
}
