#pragma once

#include <vector>

#include <QObject>

#include "encoders/CodecEncoder.h"

struct lame_global_struct;

// MP3 codec of the encoder facade, on LAME. Owned by its Encoder and used on the encoder
// thread; its parameters are set before init. It does no conversion of its own: when the
// output rate differs from the input rate, LAME resamples.
class MP3Encoder : public CodecEncoder
{
public:
    enum class BitRateMode : int {
        CBR = 0,
        VBR = 1,
        ABR = 2,
    };

    enum ErrorCode : int {
        NoError = 0,
        NotInitialized = 1,
        InitFailed = 2,
        EmptyCall = 3,
        RingWriteFailed = 5,
    };

    explicit MP3Encoder(QObject* parent = nullptr);
    ~MP3Encoder() override;

    // Parameters besides the shared ones; rates in kbit/s, filter values in kHz (0 leaves
    // the choice to LAME).
    int quality = 2;
    int stereoMode = -1;
    int vbrQuality = 0;
    int vbrMinBitRate = 32;
    int vbrMaxBitRate = 320;
    int vbrForceMinBitRate = 0;
    float lowpassFreq = 0.0f;
    float lowpassWidth = 0.0f;
    float highpassFreq = 0.0f;
    float highpassWidth = 0.0f;
    BitRateMode bitRateMode = BitRateMode::CBR;

protected:
    int privateInit() override;
    int privateClose() override;
    int flush(char* out, int outSize) override;
    int encodeFromRing(char* out, int outSize) override;
    int privateOutputSampleRate() const override;
    int privateInputSampleRate() const override;
    int privateBitRate() const override;
    int privateChannelCount() const override;

private:
    // Guarded by the frame's mutex; null while closed.
    lame_global_struct* m_lame = nullptr;
    // The ring's whole capacity, so emptying the ring always fits.
    std::vector<float> m_readBuffer;
};
