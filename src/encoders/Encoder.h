#pragma once

#include <atomic>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include "core/EncoderCodec.h"
#include "core/LastError.h"
#include "encoders/AACEncoder.h"
#include "encoders/FLACEncoder.h"
#include "encoders/MP3Encoder.h"
#include "encoders/OPUSEncoder.h"
#include "encoders/VorbisEncoder.h"

class CodecEncoder;
class WAVEncoder;

// The one encoding object the station engine and the encoder dialog see: owns the codec
// encoder of its codec and turns the graph's interleaved float blocks into encoded bytes.
// Constructed and initialised on the GUI thread without parent, then moved to a QThread of
// its own where encodeSlot runs; flush, stream control and close come from the GUI thread
// and serialise with encoding on the codec's own lock, never on one of the facade's.
class Encoder : public QObject, public LastError
{
    Q_OBJECT

public:
    using Codec = EncoderCodec;

    enum class ErrorCode : int {
        NoError = 0,
        NotCreated = 1,
        NotInitialized = 2,
        BlockSizeMismatch = 3,
        InitFailed = 4,
        ReInitFailed = 5,
        CloseFailed = 6,
        SampleRateQueryFailed = 7,
        BitRateQueryFailed = 8,
        ChannelCountQueryFailed = 9,
        SongNotSupported = 10,
        WrongCodec = 11,
        WrongFLACEncoderType = 12,
        InvalidBitDepth = 13,
    };

    explicit Encoder(Codec codec);
    ~Encoder() override;

    ErrorCode init();
    ErrorCode reInit();
    ErrorCode close();
    ErrorCode flush();

    ErrorCode setNewSong(QString song);
    ErrorCode setEncoderSoftwareName(QString name);
    ErrorCode opusStartNewStream();
    ErrorCode opusEndStream();
    ErrorCode opusResetStream();
    ErrorCode vorbisStartNewStream();

    Codec getCodec() const;
    QString getCodecName();
    ErrorCode getInputSampleRate(int& sampleRate);
    ErrorCode getOutputSampleRate(int& sampleRate);
    ErrorCode getBitRate(int& bitRate);
    ErrorCode getChannelCount(int& channelCount);
    QList<int> getSupportedBitRates();
    QList<int> getSupportedSampleRates();
    ErrorCode getFLACStreamInfo(QByteArray& streamInfo);
    QByteArray getWAVHeader(quint64 fileSize);

    // Codec parameters, applied before init. Each writes straight into the codec object; the
    // codec-specific ones refuse another codec's encoder.
    ErrorCode setBitRate(int bitRate);
    ErrorCode setSampleRate(int sampleRate);
    ErrorCode setChannelCount(int channelCount);
    ErrorCode setMP3OutputSampleRate(int sampleRate);
    ErrorCode setMP3Quality(int quality);
    ErrorCode setMP3StereoMode(int stereoMode);
    ErrorCode setMP3BitRateMode(MP3Encoder::BitRateMode mode);
    ErrorCode setMP3VBRQuality(int quality);
    ErrorCode setMP3VBRMinBitRate(int bitRate);
    ErrorCode setMP3VBRMaxBitRate(int bitRate);
    ErrorCode setMP3VBRForceMinBitRate(int force);
    // The four MP3 filter values in kHz; fractions reach LAME (15.5 gives 15500 Hz), and a
    // value above 0 applies the filter.
    ErrorCode setMP3LowpassFreq(float frequencyKHz);
    ErrorCode setMP3LowpassWidth(float widthKHz);
    ErrorCode setMP3HighpassFreq(float frequencyKHz);
    ErrorCode setMP3HighpassWidth(float widthKHz);
    ErrorCode setAACOutputSampleRate(int sampleRate);
    ErrorCode setAACProfile(AACEncoder::Profile profile);
    ErrorCode setAACBitRateMode(AACEncoder::BitRateMode mode);
    ErrorCode setAACManualBandwidth(int bandwidth);
    ErrorCode setAACEnableManualBandwidth(bool enable);
    ErrorCode setAACAfterBurner(bool enable);
    ErrorCode setVorbisOutputSampleRate(int sampleRate);
    ErrorCode setVorbisBitRateMode(VorbisEncoder::BitRateMode mode);
    ErrorCode setVorbisVBRQuality(float quality);
    ErrorCode setVorbisABRMinBitRate(int bitRate);
    ErrorCode setVorbisABRMaxBitRate(int bitRate);
    ErrorCode setOpusBitrateMode(OPUSEncoder::BitRateMode mode);
    ErrorCode setOpusAudioType(int audioType);
    ErrorCode setOpusBandwidth(int bandwidth);
    ErrorCode setOpusQuality(int quality);
    ErrorCode setFLACOutputSampleRate(int sampleRate);
    ErrorCode setFLACEncoderType(FLACEncoder::EncoderType type);
    ErrorCode setFLACBitDepth(int bitDepth);
    ErrorCode setFLACFileName(QString fileName);
    ErrorCode setFLACInitialSong(QString song);
    ErrorCode setFLACNewSong(QString song);
    ErrorCode setWAVBitDepth(int bitDepth);
    ErrorCode getWAVBitDepth(int& bitDepth);
    // The first parameter set on this encoder that its codec would refuse or quietly replace
    // by another: a sample rate or bit rate the codec does not offer, a channel count other
    // than 1 or 2, a quality outside the codec's scale. Named with its value for a message
    // ("sample rate 1 Hz"); empty when every value fits, and for an encoder without a codec
    // object, which init refuses anyway. Asked before init, by whoever set the values.
    QString invalidSetting() const;
    // The codec object with the shared frame, or nullptr without one (WAV has none). Its
    // codec parameters are set on it directly, through a cast to the codec's class.
    CodecEncoder* frameCodec() const;

signals:
    // One emission per block the codec accepted, also when it produced no bytes; codecState
    // is the codec's stream state right after that block, carried with it by value.
    void encodedDataAvailable(QByteArray encBuf, Encoder* sender, int codecState);

public slots:
    // pcmBuf holds frameCount frames of the configured channel count; channelCount is the
    // sender's and is not used.
    void encodeSlot(const QByteArray& pcmBuf, int channelCount, int frameCount);

private:
    // The channel count the codec reads every block with.
    int codecChannelCount() const;
    bool isCreated(const char* prettyFunction);
    // NoError when the encoder was created for codec; otherwise records why and returns it.
    ErrorCode checkCodec(const char* prettyFunction, Codec codec);
    // The parameter setters: the value goes into the codec's field only when the encoder
    // was created for that codec.
    template <typename Object, typename Owner, typename Field, typename Value>
    ErrorCode setCodecField(const char* prettyFunction, Codec codec, Object* object, Field Owner::*field, Value value)
    {
        const ErrorCode check = checkCodec(prettyFunction, codec);
        if (check == ErrorCode::NoError) {
            object->*field = value;
        }
        return check;
    }
    ErrorCode checkFLACType(const char* prettyFunction, FLACEncoder::EncoderType type);
    bool isInitialized(const char* prettyFunction, const QString& notInitializedText);
    ErrorCode fail(const char* prettyFunction, const QString& text, ErrorCode code);
    ErrorCode failWithResult(const char* prettyFunction, int result, ErrorCode code);

    // Fixed at construction.
    const Codec m_codec;
    MP3Encoder* m_mp3Encoder = nullptr;
    AACEncoder* m_aacEncoder = nullptr;
    VorbisEncoder* m_vorbisEncoder = nullptr;
    OPUSEncoder* m_opusEncoder = nullptr;
    FLACEncoder* m_flacEncoder = nullptr;
    WAVEncoder* m_wavEncoder = nullptr;
    bool m_isCreated = false;

    // Written by init, reInit and close on the caller's thread, read by encodeSlot.
    std::atomic<bool> m_isInitialized {false};

    // Encoder thread only: reused for every block.
    std::vector<char> m_outputBuffer;
};
