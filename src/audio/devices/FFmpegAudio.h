#pragma once

#include <QString>

struct AVChannelLayout;
struct AVFormatContext;
struct SwrContext;

// The FFmpeg steps that every decoder of audio files shares: FFmpeg's error texts, the
// local-only opening and the converter to planar 32-bit float.
namespace FFmpegAudio {

// FFmpeg's text for an error code, for the log.
QString errorText(int errorCode);

// Opens a local file as a container into *context (allocated when null), never anything
// else: FFmpeg's result, below 0 on failure with *context freed.
int openLocalInput(AVFormatContext** context, const QString& filePath);

// Allocates and configures (not yet initialises) *resampler from the input format to planar
// float at outputRate with the default layout for outputChannels; a downmix of more than two
// channels is never louder than its loudest channel. FFmpeg's result: below 0 on failure,
// with *resampler freed.
int allocPlanarFloatResampler(SwrContext** resampler, int outputRate, int outputChannels,
                              const AVChannelLayout* inputLayout, int inputFormat, int inputRate);

} // namespace FFmpegAudio
