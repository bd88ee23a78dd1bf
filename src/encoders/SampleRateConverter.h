#pragma once

#include <vector>

#include <QString>

struct SRC_STATE_tag;

// Sample-rate conversion of interleaved float blocks for the codec encoders that do not
// resample themselves. Lives inside its codec and is used only under the codec's lock;
// the output buffer is allocated once by open and reused for every block.
class SampleRateConverter
{
public:
    // One second at 96 kHz: the largest block output a codec has to hold.
    static constexpr int kCapacityFrames = 96000;
    // Own failures, negative so they never meet libsamplerate's positive error numbers.
    static constexpr int kErrorBlockTooLarge = -1;
    static constexpr int kErrorNotOpen = -2;
    static constexpr int kErrorNoProgress = -3;
    static constexpr int kErrorBadSettings = -4;

    SampleRateConverter() = default;
    ~SampleRateConverter();
    SampleRateConverter(const SampleRateConverter&) = delete;
    SampleRateConverter& operator=(const SampleRateConverter&) = delete;

    // Returns 0, libsamplerate's error number or kErrorBadSettings; converterType is
    // libsamplerate's (1 is SRC_SINC_MEDIUM_QUALITY).
    int open(int converterType, int channelCount, int inputSampleRate, int outputSampleRate);
    void close();
    bool isOpen() const;

    // Converts one block of frameCount interleaved frames, consuming all of it; the converted
    // frames are in outputData() until the next call. Returns 0, libsamplerate's error
    // number or one of the own failures above.
    int process(const float* input, int frameCount, int& outputFrameCount);
    const float* outputData() const;
    double ratio() const;

    static QString errorText(int error);

private:
    SRC_STATE_tag* m_state = nullptr;
    int m_channelCount = 0;
    double m_ratio = 1.0;
    std::vector<float> m_output;
};
