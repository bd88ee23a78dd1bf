#pragma once

#include <functional>
#include <vector>

#include <QtGlobal>

#include "audio/graph/APBufferSourceNode.h"

namespace GraphTest {

// The sample a test device delivers for frame number frame of its stream: a counter on the
// first channel and its negative, one lower, on the others, so that a lost, repeated or
// shifted frame and swapped channels all show. The counter wraps at 2^22 frames to stay
// exact in float.
inline float counterSample(qint64 frame, int channel)
{
    constexpr qint64 kWrapFrames = qint64(1) << 22;
    const qint64 counter = frame % kWrapFrames;
    return channel == 0 ? float(counter) : -float(counter + 1 + kWrapFrames * (channel - 1));
}

// Stands in for a device input callback: hands counter samples to a buffer source node in
// buffers of any size, as PortAudio does.
class DeviceFeeder
{
public:
    // The sample of frame number frame on a channel.
    using Sample = std::function<float(qint64 frame, int channel)>;

    explicit DeviceFeeder(int channelCount, Sample sampleOf = counterSample)
        : channels(static_cast<size_t>(channelCount))
        , sample(std::move(sampleOf))
    {
    }

    void write(APBufferSourceNode* node, int frameCount)
    {
        std::vector<const float*> pointers;
        for (size_t c = 0; c < channels.size(); ++c) {
            channels[c].resize(static_cast<size_t>(frameCount));
            for (int f = 0; f < frameCount; ++f) {
                channels[c][static_cast<size_t>(f)] = sample(nextFrame + f, int(c));
            }
            pointers.push_back(channels[c].data());
        }
        node->writeAudioData(pointers.data(), frameCount);
        nextFrame += frameCount;
    }

    qint64 nextFrame = 0;

private:
    std::vector<std::vector<float>> channels;
    Sample sample;
};

} // namespace GraphTest
