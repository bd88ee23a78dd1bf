#include "audio/devices/FFmpegAudio.h"

extern "C" {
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
