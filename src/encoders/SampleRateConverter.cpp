/*
 * Converts blocks of interleaved float audio from one sample rate to another with libsamplerate.
 * Opening creates the converter and its output buffer, processing pushes a block through and
 * leaves the result in that buffer, and closing frees both. The converter carries filter history
 * from block to block, so the blocks of one stream must pass in order through the same open
 * converter.
 */
#include "encoders/SampleRateConverter.h"

#include <samplerate.h>

SampleRateConverter::~SampleRateConverter()
{
    close();
}

// A converter still open is closed first, so after a failure the object is closed and process
// answers kErrorNotOpen.
int SampleRateConverter::open(int converterType, int channelCount, int inputSampleRate, int outputSampleRate)
{
    close();
    if (channelCount <= 0 || inputSampleRate <= 0 || outputSampleRate <= 0) {
        return kErrorBadSettings;
    }
    int error = 0;
    m_state = src_new(converterType, channelCount, &error);
    if (m_state == nullptr) {
        return error != 0 ? error : kErrorBadSettings;
    }
    m_channelCount = channelCount;
    // Output over input, as libsamplerate expects: 44100 to 48000 Hz gives about 1.088, so 441
    // frames become about 480.
    m_ratio = static_cast<double>(outputSampleRate) / static_cast<double>(inputSampleRate);
    m_output.assign(static_cast<size_t>(channelCount) * kCapacityFrames, 0.0f);
    return 0;
}

void SampleRateConverter::close()
{
    if (m_state != nullptr) {
        src_delete(m_state);
        m_state = nullptr;
    }
    // Pointers obtained from outputData are invalid from here on.
    m_output.clear();
    m_output.shrink_to_fit();
}

bool SampleRateConverter::isOpen() const
{
    return m_state != nullptr;
}

int SampleRateConverter::process(const float* input, int frameCount, int& outputFrameCount)
{
    outputFrameCount = 0;
    if (m_state == nullptr) {
        return kErrorNotOpen;
    }
    SRC_DATA data {};
    data.src_ratio = m_ratio;
    // Zero says that more blocks follow: the converter holds back the tail its filter needs, so a
    // block can yield fewer frames than the ratio suggests.
    data.end_of_input = 0;

    // The converter may stop before it has used the whole block (it fills the output it is
    // offered first), so call it again until every input frame is in; input it did not take
    // would otherwise be lost and the stream would run short.
    long framesLeft = frameCount;
    const float* in = input;
    while (framesLeft > 0) {
        // Each pass appends to the output of the one before. From 8000 to 48000 Hz the ratio is 6,
        // so about 16000 input frames fill the buffer.
        const long capacityLeft = kCapacityFrames - outputFrameCount;
        if (capacityLeft <= 0) {
            return kErrorBlockTooLarge;
        }
        data.data_in = in;
        data.input_frames = framesLeft;
        data.data_out = m_output.data() + static_cast<size_t>(outputFrameCount) * m_channelCount;
        data.output_frames = capacityLeft;
        const int error = src_process(m_state, &data);
        if (error != 0) {
            return error;
        }
        if (data.input_frames_used == 0 && data.output_frames_gen == 0) {
            // No progress with room left means the converter refuses this input.
            return kErrorNoProgress;
        }
        outputFrameCount += static_cast<int>(data.output_frames_gen);
        framesLeft -= data.input_frames_used;
        in += data.input_frames_used * m_channelCount;
    }
    return 0;
}

const float* SampleRateConverter::outputData() const
{
    return m_output.data();
}

double SampleRateConverter::ratio() const
{
    return m_ratio;
}

QString SampleRateConverter::errorText(int error)
{
    switch (error) {
    case kErrorBlockTooLarge:
        return QStringLiteral("Block converts to more than %1 frames").arg(kCapacityFrames);
    case kErrorNotOpen:
        return QStringLiteral("Converter is not open");
    case kErrorNoProgress:
        return QStringLiteral("Converter made no progress");
    case kErrorBadSettings:
        return QStringLiteral("Invalid channel count or sample rate");
    default:
        break;
    }
    // The remaining numbers are libsamplerate's own; it returns null for one it does not know.
    const char* text = src_strerror(error);
    return text != nullptr ? QString::fromUtf8(text) : QStringLiteral("Unknown error %1").arg(error);
}
