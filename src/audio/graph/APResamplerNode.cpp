/*
 * Resamples a stream block by block: inSlot runs the converters, which append their output to one
 * ring per channel, then takes whole output blocks from the rings and sends them on. Frames short
 * of a block wait in the rings for the next input, so one input block can bring no output block,
 * one or several. A connection, or a refresh that changes the channel count, input rate or input
 * frame count, rebuilds converters, rings and buffers in setUpConversion.
 */
#include "audio/graph/APResamplerNode.h"

#include <algorithm>
#include <climits>

#include <QDebug>

#include <samplerate.h>

namespace {

// The converter's room per call and the ring's capacity, in output blocks. A call yields
// about one block once the converter is primed, and the ring holds at most one block left
// over plus one call's output before the node empties it.
constexpr int kConvertedBlocks = 2;
constexpr int kRingBlocks = 4;
constexpr int kPairChannels = 2;

// The channels converter index runs: two, or one for the last of an odd count.
int channelsOfConverter(size_t index, size_t channelCount)
{
    // Five channels give converters of 2, 2 and 1 channels: for index 2 the rest is 5 - 4 = 1. The
    // index must stay below the converter count, as the unsigned subtraction would wrap.
    return static_cast<int>(std::min<size_t>(kPairChannels, channelCount - kPairChannels * index));
}

} // namespace

// The SRC_DATA() initialiser zeroes the whole record, so its data pointers are null until
// runConverter sets them for a call.
struct APResamplerNode::ConverterData : SRC_DATA {
    ConverterData()
        : SRC_DATA()
    {
    }
};

APResamplerNode::APResamplerNode(int outputSampleRate)
    : targetSampleRate(outputSampleRate)
    , converterType(SRC_SINC_MEDIUM_QUALITY)
{
    setPortCounts(1, 1);
    qDebug() << "New APResamplerNode";
}

APResamplerNode::~APResamplerNode()
{
    qDebug() << "Delete APResamplerNode";
    // Must come before releaseChannels, which frees the converters and rings that a block still in
    // inSlot would be using.
    waitWhileBusy();
    releaseChannels();
}

void APResamplerNode::updateAudioChannelPointers()
{
    // Copied before the refresh, so the previous rate and frame counts are still there to compare
    // with and to restore.
    const NodeParams before = nodeParams;
    if (!refreshInputPointers()) {
        return;
    }
    // setUpConversion makes one ring per channel, so the number of rings is the channel count the
    // node was last set up for.
    if (inputPorts[0].channelCount == static_cast<int>(rings.size())
        && nodeParams.inputSampleRate == before.inputSampleRate && nodeParams.inputFrameCount == before.inputFrameCount) {
        // Only the pointers moved: the output buffers are the node's own and stay.
        nodeParams.outputSampleRate = before.outputSampleRate;
        nodeParams.outputFrameCount = before.outputFrameCount;
        return;
    }
    // Another stream: new converters, and the nodes behind read the new buffers.
    setUpConversion(methodName(Q_FUNC_INFO));
    passRefreshDownstream();
}

APBaseNode::ErrorCode APResamplerNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const ErrorCode accepted = acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved);
    if (accepted != NoError) {
        return accepted;
    }
    // The result is returned only after the nodes behind are refreshed, because a failed setup has
    // replaced the output buffers too.
    const ErrorCode result = setUpConversion(methodName(Q_FUNC_INFO));
    // Reconnected in place: the nodes behind would still read the buffers that were replaced.
    if (connected) {
        passRefreshDownstream();
    }
    return result;
}

APBaseNode::ErrorCode APResamplerNode::setUpConversion(const QString& caller)
{
    nodeParams.outputSampleRate = targetSampleRate;
    // A block of 1024 frames at 44100 Hz comes to 1114.56 frames at 48000 Hz, rounded to 1115. The
    // converter gives 1114.56 on average, so now and then an input block leaves the rings short of
    // an output block.
    nodeParams.outputFrameCount = sourceFrameCount(targetSampleRate, nodeParams.blockDuration);
    const double ratio = double(nodeParams.outputSampleRate) / double(nodeParams.inputSampleRate);

    const InputPort& in = inputPorts[0];
    const size_t channelCount = static_cast<size_t>(std::max(in.channelCount, 0));
    const size_t converterCount = (channelCount + 1) / 2;
    OutputPort& out = outputPorts[0];
    out.channelCount = in.channelCount;
    out.interleaved = false;

    // Every connection starts from fresh converters: the old ones hold another stream's
    // history.
    releaseChannels();
    convertedCapacityFrames = kConvertedBlocks * nodeParams.outputFrameCount;
    convertedBuffers.assign(channelCount, {});
    // The null entries let releaseChannels skip the converters that were not made when src_new
    // fails partway.
    converters.assign(converterCount, nullptr);
    converterData.assign(converterCount, ConverterData());
    rings = std::vector<RingBuffer>(channelCount);
    outputBuffers.assign(channelCount, {});
    out.channelPointers.assign(channelCount, nullptr);
    const bool hasPair = channelCount >= 2;
    // One interleaved input and one output area serve every pair, since inSlot runs the converters
    // one after another.
    interleavedInput.assign(hasPair ? kPairChannels * static_cast<size_t>(std::max(nodeParams.inputFrameCount, 0)) : 0,
                            0.0f);
    interleavedConverted.assign(hasPair ? kPairChannels * static_cast<size_t>(convertedCapacityFrames) : 0, 0.0f);

    for (size_t c = 0; c < channelCount; ++c) {
        // The ring size is in bytes: four blocks of 480 frames take 4 × 480 × 4 = 7680.
        rb_init(&rings[c], kRingBlocks * nodeParams.outputFrameCount * int(sizeof(float)));
        convertedBuffers[c].assign(static_cast<size_t>(convertedCapacityFrames), 0.0f);
        outputBuffers[c].assign(static_cast<size_t>(nodeParams.outputFrameCount), 0.0f);
        // Stays valid until releaseChannels clears outputBuffers, since inSlot only overwrites the
        // samples and never resizes.
        out.channelPointers[c] = outputBuffers[c].data();
    }
    for (size_t index = 0; index < converterCount; ++index) {
        ConverterData& call = converterData[index];
        // The stream has no last block, so the converter keeps its history from call to call and
        // is never told to flush.
        call.end_of_input = 0;
        call.src_ratio = ratio;
        call.input_frames = nodeParams.inputFrameCount;
        call.output_frames = convertedCapacityFrames;

        int error = 0;
        converters[index] = src_new(converterType, channelsOfConverter(index, channelCount), &error);
        if (!converters[index]) {
            setLastError(caller + QStringLiteral(": Error while initializing sample rate converter: %1")
                                   .arg(QString::fromUtf8(src_strerror(error))),
                         ResamplerInitFailed, LogLevel::Critical);
            // The converters already made stay in the vector, and releaseChannels frees them at
            // the next setup or in the destructor.
            return ResamplerInitFailed;
        }
    }
    return NoError;
}

void APResamplerNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    const InputPort* in = acceptedInput(srcNode, srcPortNum);
    if (!in) {
        return;
    }
    const size_t channelCount = rings.size();
    const int outputFrameCount = nodeParams.outputFrameCount;
    // Rules out a division by zero below. With at least one channel there is also at least one
    // converter, so commonFrames cannot keep its starting value.
    if (channelCount == 0 || outputFrameCount <= 0) {
        return;
    }

    // The frames every channel holds; a channel whose ring refused its frames holds none.
    int commonFrames = INT_MAX;
    for (size_t index = 0; index < converters.size(); ++index) {
        if (!runConverter(index, *in, commonFrames)) {
            return;
        }
    }

    // The smallest ring decides, so every channel can fill each block. At 1115 frames a block,
    // 1114 held frames send nothing; 1115 more make 2229, which sends one block and leaves 1114.
    const int blockCount = commonFrames / outputFrameCount;
    const int blockBytes = outputFrameCount * int(sizeof(float));
    for (int block = 0; block < blockCount; ++block) {
        for (size_t c = 0; c < channelCount; ++c) {
            rb_read(&rings[c], outputBuffers[c].data(), blockBytes, 1);
        }
        // Sent inside the loop because the next pass reads into the same output buffers.
        sendBlock(0);
    }
}

bool APResamplerNode::runConverter(size_t index, const InputPort& in, int& commonFrames)
{
    const size_t first = kPairChannels * index;
    const int channels = channelsOfConverter(index, rings.size());
    const bool isPair = channels == kPairChannels;
    const int inputFrameCount = nodeParams.inputFrameCount;
    ConverterData& call = converterData[index];

    // A single channel is converted straight from the input port into its own buffer; only a pair
    // takes the detour through the interleaved areas.
    const float* input = in.channelPointers[first];
    float* converted = convertedBuffers[first].data();
    if (isPair) {
        const float* left = in.channelPointers[first];
        const float* right = in.channelPointers[first + 1];
        float* interleaved = interleavedInput.data();
        for (int f = 0; f < inputFrameCount; ++f) {
            interleaved[2 * f] = left[f];
            interleaved[2 * f + 1] = right[f];
        }
        input = interleaved;
        converted = interleavedConverted.data();
    }

    bool isRingFailing[kPairChannels] = {false, false};
    long remainingFrames = inputFrameCount;
    // libsamplerate stops when its output room is full and reports what it took; the rest is
    // offered again, so no input is ever dropped.
    while (remainingFrames > 0) {
        call.data_in = input;
        call.input_frames = remainingFrames;
        call.data_out = converted;
        call.output_frames = convertedCapacityFrames;
        const int error = src_process(converters[index], &call);
        if (error != 0) {
            setLastError(methodName(Q_FUNC_INFO)
                             + QStringLiteral(": Error while executing sample rate conversion: %1")
                                   .arg(QString::fromUtf8(src_strerror(error))),
                         ResamplingFailed, LogLevel::Critical);
            return false;
        }
        const int generatedFrames = int(call.output_frames_gen);
        if (generatedFrames > 0) {
            // Split back into one buffer per channel, where a single channel's output already
            // lies, so the ring writes below serve both cases.
            if (isPair) {
                float* left = convertedBuffers[first].data();
                float* right = convertedBuffers[first + 1].data();
                for (int f = 0; f < generatedFrames; ++f) {
                    left[f] = converted[2 * f];
                    right[f] = converted[2 * f + 1];
                }
            }
            for (int k = 0; k < channels; ++k) {
                const size_t c = first + static_cast<size_t>(k);
                const int result =
                    rb_write(&rings[c], convertedBuffers[c].data(), generatedFrames * int(sizeof(float)), RB_OVERWRITE);
                if (result != RB_OK) {
                    setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Writing to ring buffer failed: %1").arg(result),
                                 result, LogLevel::Critical);
                    // The loop goes on, so the pair's other channel still gets its frames and the
                    // converter still takes the whole input.
                    isRingFailing[k] = true;
                }
            }
        }
        if (call.input_frames_used == 0 && call.output_frames_gen == 0) {
            // A converter that neither takes nor gives would spin here for ever.
            break;
        }
        // The pointer steps in samples and the count in frames: 300 frames taken from a pair move
        // the input on by 600 floats.
        input += call.input_frames_used * channels;
        remainingFrames -= call.input_frames_used;
    }
    for (int k = 0; k < channels; ++k) {
        // A failed channel counts as zero, which brings commonFrames to zero, and inSlot sends no
        // block for this input.
        const int heldFrames =
            isRingFailing[k] ? 0 : rb_data_available(&rings[first + static_cast<size_t>(k)]) / int(sizeof(float));
        commonFrames = std::min(commonFrames, std::max(heldFrames, 0));
    }
    return true;
}

// src_delete and rb_free have to run before the vectors are cleared, which would lose the handles.
// Everything is empty afterwards, so a second call, or one before any connection, does nothing.
void APResamplerNode::releaseChannels()
{
    for (SRC_STATE* converter : converters) {
        if (converter) {
            src_delete(converter);
        }
    }
    for (RingBuffer& ring : rings) {
        rb_free(&ring);
    }
    converters.clear();
    converterData.clear();
    rings.clear();
    convertedBuffers.clear();
    // The output port's channel pointers refer to these buffers, so they must be set again before
    // another block is sent, as setUpConversion does.
    outputBuffers.clear();
    interleavedInput.clear();
    interleavedConverted.clear();
}
