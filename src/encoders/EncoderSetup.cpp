/*
 * Carries the stored settings of one codec over to an encoder, setter by setter. apply picks the
 * helper for the record's codec; the helper passes on the input rate and channel count together
 * with the values of that codec's own block, and joins the setter results with OR. Some stored
 * items are list positions that small mapping functions turn into codec values, while mode numbers
 * are cast straight to the codec's enum. No state is kept between calls and nothing is opened
 * here, so the settings have to be in place before the encoder's init.
 */
#include "encoders/EncoderSetup.h"

#include <algorithm>

#include "encoders/Encoder.h"

namespace {

// MP3Encoder::privateInit calls lame_set_mode only for values of 0 and above, so this negative
// value leaves the channel mode to LAME. The two below are LAME's own mode numbers.
constexpr int kLameAutomaticMode = -1;
constexpr int kLameStereo = 0;
constexpr int kLameJointStereo = 1;
constexpr int kOpusBestQuality = 10;

// Two rates travel here: sampleRate is that of the PCM fed in, mp3.sampleRate that of the encoded
// stream. Each setter runs even if an earlier one failed, so the result tells that something was
// refused but not what: codes 1 and 2 together would give 3.
int mp3(Encoder* encoder, const SettingsManager::MP3Settings& mp3, int sampleRate, int channelCount)
{
    int result = 0;
    result |= static_cast<int>(encoder->setBitRate(mp3.bitRate));
    result |= static_cast<int>(encoder->setSampleRate(sampleRate));
    result |= static_cast<int>(encoder->setChannelCount(channelCount));
    result |= static_cast<int>(encoder->setMP3OutputSampleRate(mp3.sampleRate));
    result |= static_cast<int>(encoder->setMP3Quality(mp3.quality));
    result |= static_cast<int>(encoder->setMP3StereoMode(EncoderSetup::lameStereoMode(mp3.stereoMode)));
    // The cast checks nothing; a stored number without an enumerator reaches the setter as it is.
    result |= static_cast<int>(encoder->setMP3BitRateMode(static_cast<MP3Encoder::BitRateMode>(mp3.encodingMode)));
    result |= static_cast<int>(encoder->setMP3VBRQuality(mp3.vbrQuality));
    result |= static_cast<int>(encoder->setMP3VBRMinBitRate(mp3.vbrMinBitRate));
    result |= static_cast<int>(encoder->setMP3VBRMaxBitRate(mp3.vbrMaxBitRate));
    result |= static_cast<int>(encoder->setMP3VBRForceMinBitRate(mp3.vbrForceMinBitRate ? 1 : 0));
    // An unchecked filter leaves LAME's own choice, whatever its line edit holds; the value
    // goes on in fractional kHz.
    if (mp3.lowPassFreqActive) {
        result |= static_cast<int>(encoder->setMP3LowpassFreq(static_cast<float>(mp3.lowPassFreq)));
    }
    // Each filter value has its own switch, so a width can be set without a frequency. With the
    // switch off no setter is called and the encoder keeps the value it already had.
    if (mp3.lowPassWidthActive) {
        result |= static_cast<int>(encoder->setMP3LowpassWidth(static_cast<float>(mp3.lowPassWidth)));
    }
    if (mp3.highPassFreqActive) {
        result |= static_cast<int>(encoder->setMP3HighpassFreq(static_cast<float>(mp3.highPassFreq)));
    }
    if (mp3.highPassWidthActive) {
        result |= static_cast<int>(encoder->setMP3HighpassWidth(static_cast<float>(mp3.highPassWidth)));
    }
    return result;
}

// Joins the results as mp3 does, and also keeps input and output rate apart. The manual bandwidth
// is handed over even when its switch is off, so a refused value counts in the result either way.
int aac(Encoder* encoder, const SettingsManager::AACSettings& aac, int sampleRate, int channelCount)
{
    int result = 0;
    result |= static_cast<int>(encoder->setBitRate(aac.bitRate));
    result |= static_cast<int>(encoder->setSampleRate(sampleRate));
    result |= static_cast<int>(encoder->setChannelCount(channelCount));
    result |= static_cast<int>(encoder->setAACOutputSampleRate(aac.sampleRate));
    result |= static_cast<int>(encoder->setAACProfile(static_cast<AACEncoder::Profile>(aac.profile)));
    result |= static_cast<int>(encoder->setAACBitRateMode(static_cast<AACEncoder::BitRateMode>(aac.encodingMode)));
    result |= static_cast<int>(encoder->setAACManualBandwidth(aac.manualBandwidth));
    result |= static_cast<int>(encoder->setAACEnableManualBandwidth(aac.enableManualBandwidth));
    result |= static_cast<int>(encoder->setAACAfterBurner(aac.afterburner));
    return result;
}

// Passes only the input rate; unlike the MP3, AAC, Vorbis and FLAC helpers it sets no output rate
// from the record.
int opus(Encoder* encoder, const SettingsManager::OpusSettings& opus, int sampleRate, int channelCount)
{
    int result = 0;
    result |= static_cast<int>(encoder->setBitRate(opus.bitRate));
    result |= static_cast<int>(encoder->setSampleRate(sampleRate));
    result |= static_cast<int>(encoder->setChannelCount(channelCount));
    result |= static_cast<int>(encoder->setOpusBitrateMode(static_cast<OPUSEncoder::BitRateMode>(opus.encodingMode)));
    result |= static_cast<int>(encoder->setOpusQuality(EncoderSetup::opusCodecQuality(opus.quality)));
    result |= static_cast<int>(encoder->setOpusAudioType(opus.optimization));
    result |= static_cast<int>(encoder->setOpusBandwidth(opus.maxBandwidth));
    return result;
}

// Bit rate, VBR quality and the ABR limits are handed over whatever the mode, so a value refused
// for one mode shows in the result even when another mode is chosen.
int vorbis(Encoder* encoder, const SettingsManager::VorbisSettings& vorbis, int sampleRate, int channelCount)
{
    int result = 0;
    result |= static_cast<int>(encoder->setBitRate(vorbis.bitRate));
    result |= static_cast<int>(encoder->setSampleRate(sampleRate));
    result |= static_cast<int>(encoder->setChannelCount(channelCount));
    result |= static_cast<int>(encoder->setVorbisOutputSampleRate(vorbis.sampleRate));
    result |= static_cast<int>(
        encoder->setVorbisBitRateMode(static_cast<VorbisEncoder::BitRateMode>(vorbis.encodingMode)));
    result |= static_cast<int>(encoder->setVorbisVBRQuality(vorbis.vbrQuality));
    result |= static_cast<int>(encoder->setVorbisABRMinBitRate(vorbis.abrMinBitrate));
    result |= static_cast<int>(encoder->setVorbisABRMaxBitRate(vorbis.abrMaxBitrate));
    return result;
}

// Sets no bit rate, since FLAC is lossless and its rate follows from the audio. The type comes
// from the caller and not from the record, because the same settings serve both Ogg streams and
// native files.
int flac(Encoder* encoder, const SettingsManager::FLACSettings& flac, int sampleRate, int channelCount,
         FLACEncoder::EncoderType type)
{
    int result = 0;
    result |= static_cast<int>(encoder->setSampleRate(sampleRate));
    result |= static_cast<int>(encoder->setChannelCount(channelCount));
    result |= static_cast<int>(encoder->setFLACOutputSampleRate(flac.sampleRate));
    result |= static_cast<int>(encoder->setFLACEncoderType(type));
    // The stored depth is a position, not a number of bits: 0 gives 16 and 1 gives 24. For other
    // values no setter runs, so the result shows no error for them.
    if (flac.bitDepth == 0) {
        result |= static_cast<int>(encoder->setFLACBitDepth(16));
    } else if (flac.bitDepth == 1) {
        result |= static_cast<int>(encoder->setFLACBitDepth(24));
    }
    return result;
}

int wav(Encoder* encoder, int storedBitDepth, int sampleRate, int channelCount)
{
    const int bitDepth = EncoderSetup::wavBitDepth(storedBitDepth);
    int result = 0;
    result |= static_cast<int>(encoder->setSampleRate(sampleRate));
    result |= static_cast<int>(encoder->setChannelCount(channelCount));
    // An unknown position arrives as 0 and is replaced by 16: stored 1 gives 24, while stored 3
    // gives 0 and then 16.
    result |= static_cast<int>(encoder->setWAVBitDepth(bitDepth != 0 ? bitDepth : 16));
    return result;
}

} // namespace

int EncoderSetup::apply(Encoder* encoder, const SettingsManager::EncoderSettings& record, int inputSampleRate,
                        int channelCount, FLACEncoder::EncoderType flacType)
{
    // Without a default label a compiler can warn about a codec that has no case. A stored number
    // outside the enum drops out of the switch and ends in WrongCodec, with the encoder untouched.
    switch (static_cast<EncoderCodec>(record.codec)) {
    case EncoderCodec::MP3:
        return mp3(encoder, record.mp3, inputSampleRate, channelCount);
    case EncoderCodec::AAC:
        return aac(encoder, record.aac, inputSampleRate, channelCount);
    case EncoderCodec::Vorbis:
        return vorbis(encoder, record.vorbis, inputSampleRate, channelCount);
    case EncoderCodec::Opus:
        return opus(encoder, record.opus, inputSampleRate, channelCount);
    case EncoderCodec::FLAC:
        return flac(encoder, record.flac, inputSampleRate, channelCount, flacType);
    case EncoderCodec::WAV:
        return wav(encoder, record.wav.bitDepth, inputSampleRate, channelCount);
    }
    return static_cast<int>(Encoder::ErrorCode::WrongCodec);
}

int EncoderSetup::lameStereoMode(int stereoModeItem)
{
    switch (stereoModeItem) {
    case 1:
        return kLameStereo;
    case 2:
        return kLameJointStereo;
    default:
        return kLameAutomaticMode;
    }
}

int EncoderSetup::opusCodecQuality(int recordQuality)
{
    // A hand-edited value outside the scale goes through as it is, so the codec refuses it and
    // the station tells the operator, instead of running at a quality nobody chose.
    if (recordQuality < 0 || recordQuality > kOpusBestQuality) {
        return recordQuality;
    }
    // Turns the scale round: 3 becomes 7, 0 becomes 10 and 10 becomes 0.
    return kOpusBestQuality - recordQuality;
}

int EncoderSetup::wavBitDepth(int storedBitDepth)
{
    // Steps of 8 bits up from 16, so item 2 gives 16 + 8 * 2 = 32. As 0 is no valid depth, it can
    // mark an unknown item for the caller.
    return storedBitDepth >= 0 && storedBitDepth <= 2 ? 16 + 8 * storedBitDepth : 0;
}
