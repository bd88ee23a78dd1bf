#pragma once

#include "core/SettingsManager.h"
#include "encoders/FLACEncoder.h"

class Encoder;

// Puts a stored encoder record onto an encoder before init. The station engine and the
// encoder manager's validation both call it, so what the validation reports is what goes on
// air.
class EncoderSetup
{
public:
    // Sets the record's codec block, the rate and the channel count of the PCM that will be
    // fed in on the encoder, which must have been made for the record's codec. Returns the OR
    // of the setter results, 0 when every setter took its value. A WAV depth outside the
    // record's three items gives 16 bit; a FLAC depth outside its two leaves the codec's own.
    static int apply(Encoder* encoder, const SettingsManager::EncoderSettings& record, int inputSampleRate,
                     int channelCount, FLACEncoder::EncoderType flacType);

    // LAME's channel mode for the stored item: 0 "Auto" (LAME chooses), 1 stereo, 2 joint
    // stereo; any other value leaves LAME's choice.
    static int lameStereoMode(int stereoModeItem);
    // The codec's quality for the stored one: the codec runs at complexity 10 - quality, the
    // record's 10 means the best. A value outside 0 to 10 is passed on unchanged, for the
    // codec to refuse.
    static int opusCodecQuality(int recordQuality);
    // 16, 24 or 32 bits for the stored items 0, 1 and 2; 0 for any other value.
    static int wavBitDepth(int storedBitDepth);
};
