#include "audio/devices/FFmpegAudio.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace FFmpegAudio {

QString errorText(int errorCode)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(errorCode, text, sizeof(text));
    return QString::fromUtf8(text);
}

int openLocalInput(AVFormatContext** context, const QString& filePath)
{
    // Local files only: the whitelist keeps FFmpeg (and any playlist or demuxer that opens
    // further inputs) off the network, and the "file:" prefix keeps a ':' in a file name
    // ("concat:a|b", "http://...") from selecting a protocol at all.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const QByteArray url = QByteArrayLiteral("file:") + filePath.toUtf8();
    const int result = avformat_open_input(context, url.constData(), nullptr, &options);
    av_dict_free(&options);
    return result;
}

int allocPlanarFloatResampler(SwrContext** resampler, int outputRate, int outputChannels,
                              const AVChannelLayout* inputLayout, int inputFormat, int inputRate)
{
    AVChannelLayout outputLayout;
    av_channel_layout_default(&outputLayout, outputChannels);
    // FFmpeg 5.1 takes the input layout as non-const but only reads it.
    int result = swr_alloc_set_opts2(resampler, &outputLayout, AV_SAMPLE_FMT_FLTP, outputRate,
                                     const_cast<AVChannelLayout*>(inputLayout),
                                     AVSampleFormat(inputFormat), inputRate, 0, nullptr);
    av_channel_layout_uninit(&outputLayout);
    if (result >= 0 && !*resampler) {
        result = AVERROR(ENOMEM);
    }
    // The default surround downmix adds centre, surround and back channels at -3 dB each to
    // the front ones and, for float output, does not scale the sum back: a 7.1 file would come
    // out some 10 dB above its own channels and clip the mix. Capping every output channel's
    // weights at a sum of one keeps it at most as loud as its loudest channel. Mono and stereo
    // files keep the matrix they always had (the waveform's stereo to mono sum included).
    if (result >= 0 && inputLayout->nb_channels > 2 && inputLayout->nb_channels > outputChannels) {
        result = av_opt_set_double(*resampler, "rematrix_maxval", 1.0, 0);
    }
    if (result < 0) {
        swr_free(resampler);
    }
    return result;
}

} // namespace FFmpegAudio
