#pragma once

#include <QString>

struct AVChannelLayout;
struct SwrContext;

// The FFmpeg steps that the decoding source nodes share: FFmpeg's error texts and the
// converter from a decoder's output to the graph's planar 32-bit float.
namespace FFmpegAudio {

// FFmpeg's text for an error code, for the log.
QString errorText(int errorCode);

// Allocates and configures (not yet initialises) *resampler from the input format to planar
// float at outputRate with the default layout for outputChannels. FFmpeg's result: below 0
// on failure, with *resampler freed.
int allocPlanarFloatResampler(SwrContext** resampler, int outputRate, int outputChannels,
                              const AVChannelLayout* inputLayout, int inputFormat, int inputRate);

} // namespace FFmpegAudio
