#include "audio/devices/FFmpegAudio.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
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
    if (result < 0) {
        swr_free(resampler);
    }
    return result;
}

} // namespace FFmpegAudio
