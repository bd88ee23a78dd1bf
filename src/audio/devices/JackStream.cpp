/*
 * Cuts JACK's periods into blocks of blockFrames for an AudioDevice's callbacks. Each cycle copies
 * captured frames into inputBlock and plays the same stretch of outputBlock, both at the shared
 * offset position. When that reaches the block's end, runBlock hands over the full input, has the
 * next output made, or both. While no server clocks the stream, feedSilence drives the input
 * callback instead.
 */
#include "audio/devices/JackStream.h"

#include <algorithm>
#include <cstring>

#include <jack/jack.h>

#include "audio/devices/AudioDevice.h"

JackStream::JackStream(AudioDevice* device, Kind kind, int sampleRate, int blockFrames)
    : device(device)
    , kind(kind)
    , sampleRate(sampleRate)
    , blockFrames(std::max(blockFrames, 1))
{
    // A direction the kind does not use gets no channels, so its loops in process() do nothing.
    const int inputs = kind == Kind::Output ? 0 : device->maxInputChannels;
    const int outputs = kind == Kind::Input ? 0 : device->maxOutputChannels;
    const auto frames = static_cast<size_t>(this->blockFrames);
    inputBlock.assign(static_cast<size_t>(inputs), std::vector<float>(frames, 0.0f));
    outputBlock.assign(static_cast<size_t>(outputs), std::vector<float>(frames, 0.0f));
    // The callbacks take arrays of channel pointers; these stay valid because no block is resized
    // after construction.
    for (std::vector<float>& channel : inputBlock) {
        inputPointers.push_back(channel.data());
    }
    for (std::vector<float>& channel : outputBlock) {
        outputPointers.push_back(channel.data());
    }
    inputPorts.assign(inputBlock.size(), nullptr);
    outputPorts.assign(outputBlock.size(), nullptr);
    portInputs.assign(inputBlock.size(), nullptr);
    portOutputs.assign(outputBlock.size(), nullptr);
}

void JackStream::process(jack_nframes_t frameCount)
{
    // The output block played during one block was made at the end of the block before: the
    // device's callbacks see whole blocks, at the cost of one block of monitor latency.
    const size_t inputs = std::min(inputPorts.size(), portInputs.size());
    const size_t outputs = std::min(outputPorts.size(), portOutputs.size());
    for (size_t c = 0; c < inputs; ++c) {
        portInputs[c] = static_cast<const float*>(jack_port_get_buffer(inputPorts[c], frameCount));
    }
    for (size_t c = 0; c < outputs; ++c) {
        portOutputs[c] = static_cast<float*>(jack_port_get_buffer(outputPorts[c], frameCount));
    }
    jack_nframes_t done = 0;
    while (done < frameCount) {
        // A step ends at the period's or the block's end, whichever comes first. With blocks of
        // 480 and periods of 256, the second cycle copies 224 frames, runs the block, then copies
        // 32 more and leaves position at 32.
        const jack_nframes_t step =
            std::min<jack_nframes_t>(frameCount - done, static_cast<jack_nframes_t>(blockFrames - position));
        for (size_t c = 0; c < inputs; ++c) {
            std::memcpy(inputBlock[c].data() + position, portInputs[c] + done, step * sizeof(float));
        }
        for (size_t c = 0; c < outputs; ++c) {
            std::memcpy(portOutputs[c] + done, outputBlock[c].data() + position, step * sizeof(float));
        }
        done += step;
        position += static_cast<int>(step);
        // Both copies come first, as the callback may overwrite the output just played.
        if (position == blockFrames) {
            runBlock();
            position = 0;
        }
    }
}

void JackStream::feedSilence()
{
    if (inputBlock.empty()) {
        return;
    }
    // Cleared on each call, since process() may have left captured samples here; a partly filled
    // block is dropped.
    for (std::vector<float>& channel : inputBlock) {
        std::fill(channel.begin(), channel.end(), 0.0f);
    }
    position = 0;
    // A duplex stream also takes the input callback here, so no output is made that nobody would
    // play.
    AudioDevice::inputCallback(inputPointers.data(), nullptr, static_cast<unsigned long>(blockFrames), nullptr, 0,
                               device);
}

bool JackStream::hasInputs() const
{
    return !inputBlock.empty();
}

bool JackStream::hasOutputs() const
{
    return !outputBlock.empty();
}

int JackStream::inputCount() const
{
    return static_cast<int>(inputBlock.size());
}

int JackStream::outputCount() const
{
    return static_cast<int>(outputBlock.size());
}

void JackStream::runBlock()
{
    const auto frames = static_cast<unsigned long>(blockFrames);
    switch (kind) {
    case Kind::Input:
        AudioDevice::inputCallback(inputPointers.data(), nullptr, frames, nullptr, 0, device);
        break;
    case Kind::Output:
        AudioDevice::outputCallback(nullptr, outputPointers.data(), frames, nullptr, 0, device);
        break;
    case Kind::Duplex:
        AudioDevice::duplexCallback(inputPointers.data(), outputPointers.data(), frames, nullptr, 0, device);
        break;
    }
}
