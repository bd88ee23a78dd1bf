/*
 * Puts one interface in front of six codecs: the constructor creates at most one codec object, and
 * each call is routed to it, WAV directly and the others mostly through their common base. Two
 * flags gate the calls: one says that a codec object exists, the other that it has been
 * initialised. Audio enters through encodeSlot, which checks the block size, lets the codec write
 * into one reused output buffer and emits a copy with the codec's stream state. Setters store
 * values in the codec's fields, mostly unchecked, and invalidSetting names the first one out of
 * range. Failures are recorded as the last error under the calling method's name and returned as
 * the facade's own code.
 */
#include "encoders/Encoder.h"

#include <QtDebug>

#include "encoders/WAVEncoder.h"

namespace {

// Holds the output of any single block or stream tail of every codec.
constexpr int kOutputBufferBytes = 384000;
constexpr int kBytesPerSample = 4;

const char* const kNotInitializedText = "Encoder is unitialized";

// The Opus codec's stream-end request.
constexpr int kOpusStateEndRequested = 6;

// The title goes into the Ogg headers that a server hands to every listener as it joins. A tag
// can carry a title of a megabyte, and Icecast then handed the Vorbis and FLAC listeners
// nothing at all for as long as that title was on air; the stations' ICY titles are cut near
// 4 kB, and so is this one (Opus cuts its own shorter still).
constexpr qsizetype kMaxStreamTitleBytes = 4096;

// Cut in UTF-8 bytes, before the character that does not fit, never inside one.
QString withinStreamTitleBytes(const QString& song)
{
    // The limit counts bytes, not characters: 3000 Cyrillic letters take 6000 bytes and are cut,
    // while 3000 ASCII letters pass.
    const QByteArray utf8 = song.toUtf8();
    if (utf8.size() <= kMaxStreamTitleBytes) {
        return song;
    }
    // Index 4096 exists, because the text is longer than that here. If a three-byte character
    // fills bytes 4095 to 4097, byte 4096 is a continuation byte, the size drops to 4095, and the
    // character is left out whole.
    qsizetype size = kMaxStreamTitleBytes;
    // Continuation bytes are 10xxxxxx; the cut goes before the lead byte of their character.
    while (size > 0 && (static_cast<unsigned char>(utf8.at(size)) & 0xc0) == 0x80) {
        --size;
    }
    return QString::fromUtf8(utf8.left(size));
}

} // namespace

// Creates the codec object but does not open it; init does that after the settings have been
// written.
Encoder::Encoder(Codec codec)
    : QObject(nullptr)
    , m_codec(codec)
{
    if (codec == Codec::MP3) {
        m_mp3Encoder = new MP3Encoder(this);
    } else if (codec == Codec::AAC) {
        AACEncoder::loadLibrary();
        // Without a library the pointer stays null, the encoder counts as not created, and guarded
        // calls return NotCreated instead of following a null pointer.
        if (AACEncoder::isLibraryAvailable()) {
            m_aacEncoder = new AACEncoder(this);
        }
    } else if (codec == Codec::Vorbis) {
        m_vorbisEncoder = new VorbisEncoder(this);
    } else if (codec == Codec::Opus) {
        m_opusEncoder = new OPUSEncoder(this);
    } else if (codec == Codec::FLAC) {
        m_flacEncoder = new FLACEncoder(this);
    } else if (codec == Codec::WAV) {
        m_wavEncoder = new WAVEncoder(this);
    }
    // Fixed for the object's lifetime; isCreated reports from this flag.
    m_isCreated = frameCodec() != nullptr || m_wavEncoder != nullptr;
    // Allocated once and not resized, so encodeSlot can pass kOutputBufferBytes as the room for
    // each block.
    m_outputBuffer.assign(kOutputBufferBytes, 0);
    qDebug("Encoder constructor called");
}

Encoder::~Encoder()
{
    // The codec's own destructor releases its library state; no close, no message.
    delete m_mp3Encoder;
    // Deleting a child also takes it off this object's list of children, so the QObject destructor
    // does not delete it again.
    m_mp3Encoder = nullptr;
    delete m_aacEncoder;
    m_aacEncoder = nullptr;
    delete m_vorbisEncoder;
    m_vorbisEncoder = nullptr;
    delete m_opusEncoder;
    m_opusEncoder = nullptr;
    delete m_flacEncoder;
    m_flacEncoder = nullptr;
    delete m_wavEncoder;
    m_wavEncoder = nullptr;
}

// Opens the codec with the settings stored so far.
Encoder::ErrorCode Encoder::init()
{
    if (!isCreated(Q_FUNC_INFO)) {
        return ErrorCode::NotCreated;
    }
    // WAVEncoder is not reached through frameCodec, which returns null for it, so calls that serve
    // all codecs test for WAV first.
    const int result = m_wavEncoder ? m_wavEncoder->init() : frameCodec()->init();
    if (result != 0) {
        return failWithResult(Q_FUNC_INFO, result, ErrorCode::InitFailed);
    }
    // Raised only once the codec is open; until then encodeSlot turns blocks away.
    m_isInitialized.store(true);
    return ErrorCode::NoError;
}

Encoder::ErrorCode Encoder::reInit()
{
    if (!isInitialized(Q_FUNC_INFO, QString::fromLatin1(kNotInitializedText))) {
        return ErrorCode::NotInitialized;
    }
    // Lowered before the codec reopens, so blocks that arrive meanwhile are refused. If reopening
    // fails it stays down: a further reInit is then turned away, and init is the way back.
    m_isInitialized.store(false);
    const int result = m_wavEncoder ? m_wavEncoder->reInit() : frameCodec()->reInit();
    if (result != 0) {
        return failWithResult(Q_FUNC_INFO, result, ErrorCode::ReInitFailed);
    }
    m_isInitialized.store(true);
    return ErrorCode::NoError;
}

Encoder::ErrorCode Encoder::close()
{
    if (!isInitialized(Q_FUNC_INFO, QStringLiteral("Encoder is uninitialized"))) {
        return ErrorCode::NotInitialized;
    }
    const int result = m_wavEncoder ? m_wavEncoder->close() : frameCodec()->close();
    if (result != 0) {
        // The flag stays up when the codec reports an error, so close can be called again.
        return failWithResult(Q_FUNC_INFO, result, ErrorCode::CloseFailed);
    }
    m_isInitialized.store(false);
    return ErrorCode::NoError;
}

// Only places a request and returns at once. At least one more block has to go through encodeSlot
// before the tail comes out, so the audio source must not stop right after this call.
Encoder::ErrorCode Encoder::flush()
{
    if (!isCreated(Q_FUNC_INFO)) {
        return ErrorCode::NotCreated;
    }
    if (!isInitialized(Q_FUNC_INFO, QString::fromLatin1(kNotInitializedText))) {
        return ErrorCode::NotInitialized;
    }
    // The codec writes the stream's tail during its next encode and shows it in its state.
    constexpr int kStateFlushRequested = 2;
    // FLAC numbers its states differently: its request is 3, which in CodecEncoder's own sequence
    // means that a flush is running.
    constexpr int kFLACStateFlushRequested = 3;
    if (m_codec == Codec::MP3) {
        m_mp3Encoder->setState(kStateFlushRequested);
    } else if (m_codec == Codec::AAC) {
        m_aacEncoder->setState(kStateFlushRequested);
    } else if (m_codec == Codec::Vorbis) {
        m_vorbisEncoder->setState(kStateFlushRequested);
    } else if (m_codec == Codec::FLAC) {
        m_flacEncoder->setState(kFLACStateFlushRequested);
    }
    // Opus and WAV get no request here and the call still succeeds; an Opus stream is ended with
    // opusEndStream.
    return ErrorCode::NoError;
}

Encoder::ErrorCode Encoder::setNewSong(QString song)
{
    if (!isInitialized(Q_FUNC_INFO, QString::fromLatin1(kNotInitializedText))) {
        return ErrorCode::NotInitialized;
    }
    // Cut once here, before the switch, so the limit holds for whichever codec takes the title.
    song = withinStreamTitleBytes(song);
    switch (m_codec) {
    case Codec::Opus:
        // A codec that cannot take the title has recorded why; the station goes on.
        m_opusEncoder->updateSong(song);
        return ErrorCode::NoError;
    case Codec::Vorbis:
        m_vorbisEncoder->updateSong(song);
        return ErrorCode::NoError;
    case Codec::FLAC: {
        // FLAC takes a new title only as a stream; a file encoder gives WrongFLACEncoderType and
        // the title is dropped.
        const ErrorCode typeCheck = checkFLACType(Q_FUNC_INFO, FLACEncoder::EncoderType::Stream);
        if (typeCheck == ErrorCode::NoError) {
            m_flacEncoder->updateSong(song);
        }
        return typeCheck;
    }
    // MP3, AAC and WAV end up here and get SongNotSupported.
    default:
        break;
    }
    return fail(Q_FUNC_INFO, QStringLiteral("Codec %1 does not support setNewSong()").arg(getCodecName()),
                ErrorCode::SongNotSupported);
}

// Needs a created codec but not an initialised one, so the name can be set before init. It also
// returns NoError for codecs that ignore the name.
Encoder::ErrorCode Encoder::setEncoderSoftwareName(QString name)
{
    if (!isCreated(Q_FUNC_INFO)) {
        return ErrorCode::NotCreated;
    }
    // Only Vorbis and Opus write the name into their comment header; the others ignore it.
    if (m_opusEncoder != nullptr) {
        m_opusEncoder->encoderSoftwareName = name.toUtf8();
    } else if (m_vorbisEncoder != nullptr) {
        m_vorbisEncoder->encoderSoftwareName = name.toUtf8().toStdString();
    }
    return ErrorCode::NoError;
}

Encoder::ErrorCode Encoder::opusStartNewStream()
{
    if (!isCreated(Q_FUNC_INFO)) {
        return ErrorCode::NotCreated;
    }
    if (m_codec != Codec::Opus) {
        return fail(Q_FUNC_INFO, QStringLiteral("Calling function with wrong codec"), ErrorCode::WrongCodec);
    }
    // Only a request: the state is set under the codec's lock and nothing is encoded in this call.
    m_opusEncoder->setState(kOpusStateEndRequested);
    return ErrorCode::NoError;
}

Encoder::ErrorCode Encoder::opusEndStream()
{
    if (!isCreated(Q_FUNC_INFO)) {
        return ErrorCode::NotCreated;
    }
    if (m_codec != Codec::Opus) {
        return fail(Q_FUNC_INFO, QStringLiteral("Calling function with wrong codec"), ErrorCode::WrongCodec);
    }
    // The same request as opusStartNewStream: the codec ends its logical stream and starts
    // the next, and the recording watches the states it passes through.
    m_opusEncoder->setState(kOpusStateEndRequested);
    return ErrorCode::NoError;
}

// Closes and reopens the codec within this call, unlike the two requests above, which only set a
// state.
Encoder::ErrorCode Encoder::opusResetStream()
{
    if (!isCreated(Q_FUNC_INFO)) {
        return ErrorCode::NotCreated;
    }
    if (m_codec != Codec::Opus) {
        return fail(Q_FUNC_INFO, QStringLiteral("Calling function with wrong codec"), ErrorCode::WrongCodec);
    }
    // The facade stays initialised either way; the codec's own record says why it failed.
    if (m_opusEncoder->reInit() != 0) {
        return fail(Q_FUNC_INFO, QStringLiteral("Failed to reinit Opus encoder"), ErrorCode::InitFailed);
    }
    return ErrorCode::NoError;
}

Encoder::ErrorCode Encoder::vorbisStartNewStream()
{
    if (!isCreated(Q_FUNC_INFO)) {
        return ErrorCode::NotCreated;
    }
    if (m_codec != Codec::Vorbis) {
        return fail(Q_FUNC_INFO, QStringLiteral("Calling function with wrong codec"), ErrorCode::WrongCodec);
    }
    // Acts at once and has a result to check, where the Opus counterpart only sets a state.
    if (m_vorbisEncoder->startNewStream() != 0) {
        return fail(Q_FUNC_INFO, QStringLiteral("Failed to start new Vorbis stream"), ErrorCode::InitFailed);
    }
    return ErrorCode::NoError;
}

Encoder::Codec Encoder::getCodec() const
{
    return m_codec;
}

// Gives an empty string and records an error before init, so a caller that needs the codec earlier
// should use getCodec.
QString Encoder::getCodecName()
{
    if (!isInitialized(Q_FUNC_INFO, QString::fromLatin1(kNotInitializedText))) {
        return QString();
    }
    switch (m_codec) {
    case Codec::MP3:
        return QStringLiteral("MP3");
    case Codec::AAC:
        return QStringLiteral("AAC");
    case Codec::Vorbis:
        return QStringLiteral("VORBIS");
    case Codec::Opus:
        return QStringLiteral("OPUS");
    case Codec::FLAC:
        return QStringLiteral("FLAC");
    case Codec::WAV:
        return QStringLiteral("WAV");
    }
    // Reached only by a value outside the enumeration.
    return QString();
}

// On failure the caller gets SampleRateQueryFailed, and the codec's own number appears only in the
// recorded text.
Encoder::ErrorCode Encoder::getInputSampleRate(int& sampleRate)
{
    if (!isInitialized(Q_FUNC_INFO, QString::fromLatin1(kNotInitializedText))) {
        return ErrorCode::NotInitialized;
    }
    const int result =
        m_wavEncoder ? m_wavEncoder->getInputSampleRate(sampleRate) : frameCodec()->getInputSampleRate(sampleRate);
    return result != 0 ? failWithResult(Q_FUNC_INFO, result, ErrorCode::SampleRateQueryFailed) : ErrorCode::NoError;
}

// Asks only for a created codec. A closed one from the common base refuses by itself, and its
// error number comes back wrapped as SampleRateQueryFailed.
Encoder::ErrorCode Encoder::getOutputSampleRate(int& sampleRate)
{
    if (!isCreated(Q_FUNC_INFO)) {
        return ErrorCode::NotCreated;
    }
    const int result =
        m_wavEncoder ? m_wavEncoder->getOutputSampleRate(sampleRate) : frameCodec()->getOutputSampleRate(sampleRate);
    return result != 0 ? failWithResult(Q_FUNC_INFO, result, ErrorCode::SampleRateQueryFailed) : ErrorCode::NoError;
}

Encoder::ErrorCode Encoder::getBitRate(int& bitRate)
{
    if (!isCreated(Q_FUNC_INFO)) {
        return ErrorCode::NotCreated;
    }
    // WAV and FLAC have no bit rate to ask for: the query always fails and leaves bitRate
    // alone.
    constexpr int kNoBitRate = -1;
    const int result = m_wavEncoder || m_flacEncoder ? kNoBitRate : frameCodec()->getBitRate(bitRate);
    return result != 0 ? failWithResult(Q_FUNC_INFO, result, ErrorCode::BitRateQueryFailed) : ErrorCode::NoError;
}

// Creation is enough here, which lets the AAC codec's override answer from its library before
// init.
Encoder::ErrorCode Encoder::getChannelCount(int& channelCount)
{
    if (!isCreated(Q_FUNC_INFO)) {
        return ErrorCode::NotCreated;
    }
    const int result =
        m_wavEncoder ? m_wavEncoder->getChannelCount(channelCount) : frameCodec()->getChannelCount(channelCount);
    return result != 0 ? failWithResult(Q_FUNC_INFO, result, ErrorCode::ChannelCountQueryFailed)
                       : ErrorCode::NoError;
}

// An empty list can mean not initialised or WAV; only the first case records an error.
QList<int> Encoder::getSupportedBitRates()
{
    if (!isInitialized(Q_FUNC_INFO, QString::fromLatin1(kNotInitializedText))) {
        return {};
    }
    // WAV offers no rate lists.
    return m_wavEncoder ? QList<int>() : frameCodec()->supportedBitRates;
}

QList<int> Encoder::getSupportedSampleRates()
{
    if (!isInitialized(Q_FUNC_INFO, QString::fromLatin1(kNotInitializedText))) {
        return {};
    }
    return m_wavEncoder ? QList<int>() : frameCodec()->supportedSampleRates;
}

// Works before init as well; on any failure streamInfo keeps its old content.
Encoder::ErrorCode Encoder::getFLACStreamInfo(QByteArray& streamInfo)
{
    const ErrorCode check = checkCodec(Q_FUNC_INFO, Codec::FLAC);
    if (check == ErrorCode::NoError) {
        streamInfo = m_flacEncoder->getStreamInfo();
    }
    return check;
}

// For any other codec the result is an empty array with no error recorded, so the caller has to
// check for that itself.
QByteArray Encoder::getWAVHeader(quint64 fileSize)
{
    return m_wavEncoder ? m_wavEncoder->getHeader(fileSize) : QByteArray();
}

Encoder::ErrorCode Encoder::setBitRate(int bitRate)
{
    if (!isCreated(Q_FUNC_INFO)) {
        return ErrorCode::NotCreated;
    }
    // FLAC and WAV have no bit rate.
    if (m_flacEncoder == nullptr && m_wavEncoder == nullptr) {
        // In kbit/s and not checked against the offered rates; invalidSetting does that. The field
        // is atomic, so this write may come while the encoder thread reads it.
        frameCodec()->bitRate = bitRate;
    }
    return ErrorCode::NoError;
}

// Sets the rate of the incoming audio. WAV has a single rate, while the other codecs keep a
// separate output rate with setters of its own.
Encoder::ErrorCode Encoder::setSampleRate(int sampleRate)
{
    if (!isCreated(Q_FUNC_INFO)) {
        return ErrorCode::NotCreated;
    }
    if (m_wavEncoder != nullptr) {
        m_wavEncoder->sampleRate = sampleRate;
    } else {
        frameCodec()->inputSampleRate = sampleRate;
    }
    return ErrorCode::NoError;
}

// encodeSlot measures each block against this value, so it has to match the layout of the blocks
// that follow; after a change from 2 to 1, stereo blocks are refused for their size.
Encoder::ErrorCode Encoder::setChannelCount(int channelCount)
{
    if (!isCreated(Q_FUNC_INFO)) {
        return ErrorCode::NotCreated;
    }
    if (m_wavEncoder != nullptr) {
        m_wavEncoder->channelCount = channelCount;
    } else {
        frameCodec()->channelCount = channelCount;
    }
    return ErrorCode::NoError;
}

Encoder::ErrorCode Encoder::setMP3OutputSampleRate(int sampleRate)
{
    // Passes the codec that owns the field, the object and a pointer to the member. The object
    // pointer is null under any other codec, so the codec has to be matched before the pointer is
    // used. The setters below work the same way.
    return setCodecField(Q_FUNC_INFO, Codec::MP3, m_mp3Encoder, &MP3Encoder::outputSampleRate, sampleRate);
}

// Stored as given; invalidSetting accepts 0 to 9.
Encoder::ErrorCode Encoder::setMP3Quality(int quality)
{
    return setCodecField(Q_FUNC_INFO, Codec::MP3, m_mp3Encoder, &MP3Encoder::quality, quality);
}

Encoder::ErrorCode Encoder::setMP3StereoMode(int stereoMode)
{
    return setCodecField(Q_FUNC_INFO, Codec::MP3, m_mp3Encoder, &MP3Encoder::stereoMode, stereoMode);
}

// Decides whether invalidSetting looks at the VBR quality and the VBR bit rate bounds at all.
Encoder::ErrorCode Encoder::setMP3BitRateMode(MP3Encoder::BitRateMode mode)
{
    return setCodecField(Q_FUNC_INFO, Codec::MP3, m_mp3Encoder, &MP3Encoder::bitRateMode, mode);
}

Encoder::ErrorCode Encoder::setMP3VBRQuality(int quality)
{
    return setCodecField(Q_FUNC_INFO, Codec::MP3, m_mp3Encoder, &MP3Encoder::vbrQuality, quality);
}

// In VBR mode invalidSetting requires one of the offered bit rates here, but it does not compare
// the minimum with the maximum.
Encoder::ErrorCode Encoder::setMP3VBRMinBitRate(int bitRate)
{
    return setCodecField(Q_FUNC_INFO, Codec::MP3, m_mp3Encoder, &MP3Encoder::vbrMinBitRate, bitRate);
}

Encoder::ErrorCode Encoder::setMP3VBRMaxBitRate(int bitRate)
{
    return setCodecField(Q_FUNC_INFO, Codec::MP3, m_mp3Encoder, &MP3Encoder::vbrMaxBitRate, bitRate);
}

Encoder::ErrorCode Encoder::setMP3VBRForceMinBitRate(int force)
{
    return setCodecField(Q_FUNC_INFO, Codec::MP3, m_mp3Encoder, &MP3Encoder::vbrForceMinBitRate, force);
}

// invalidSetting does not look at the four filter values, so a caller has to keep them sensible.
Encoder::ErrorCode Encoder::setMP3LowpassFreq(float frequencyKHz)
{
    return setCodecField(Q_FUNC_INFO, Codec::MP3, m_mp3Encoder, &MP3Encoder::lowpassFreq, frequencyKHz);
}

Encoder::ErrorCode Encoder::setMP3LowpassWidth(float widthKHz)
{
    return setCodecField(Q_FUNC_INFO, Codec::MP3, m_mp3Encoder, &MP3Encoder::lowpassWidth, widthKHz);
}

Encoder::ErrorCode Encoder::setMP3HighpassFreq(float frequencyKHz)
{
    return setCodecField(Q_FUNC_INFO, Codec::MP3, m_mp3Encoder, &MP3Encoder::highpassFreq, frequencyKHz);
}

Encoder::ErrorCode Encoder::setMP3HighpassWidth(float widthKHz)
{
    return setCodecField(Q_FUNC_INFO, Codec::MP3, m_mp3Encoder, &MP3Encoder::highpassWidth, widthKHz);
}

// Has to be one of the codec's supported sample rates, or invalidSetting names it.
Encoder::ErrorCode Encoder::setAACOutputSampleRate(int sampleRate)
{
    return setCodecField(Q_FUNC_INFO, Codec::AAC, m_aacEncoder, &AACEncoder::outputSampleRate, sampleRate);
}

// m_aacEncoder is also null when the codec is AAC but no library was found, so matching the codec
// alone is not enough before the field is written.
Encoder::ErrorCode Encoder::setAACProfile(AACEncoder::Profile profile)
{
    return setCodecField(Q_FUNC_INFO, Codec::AAC, m_aacEncoder, &AACEncoder::profile, profile);
}

Encoder::ErrorCode Encoder::setAACBitRateMode(AACEncoder::BitRateMode mode)
{
    return setCodecField(Q_FUNC_INFO, Codec::AAC, m_aacEncoder, &AACEncoder::bitRateMode, mode);
}

Encoder::ErrorCode Encoder::setAACManualBandwidth(int bandwidth)
{
    return setCodecField(Q_FUNC_INFO, Codec::AAC, m_aacEncoder, &AACEncoder::manualBandwidth, bandwidth);
}

Encoder::ErrorCode Encoder::setAACEnableManualBandwidth(bool enable)
{
    return setCodecField(Q_FUNC_INFO, Codec::AAC, m_aacEncoder, &AACEncoder::enableManualBandwidth, enable);
}

Encoder::ErrorCode Encoder::setAACAfterBurner(bool enable)
{
    return setCodecField(Q_FUNC_INFO, Codec::AAC, m_aacEncoder, &AACEncoder::afterBurner, enable);
}

Encoder::ErrorCode Encoder::setVorbisOutputSampleRate(int sampleRate)
{
    return setCodecField(Q_FUNC_INFO, Codec::Vorbis, m_vorbisEncoder, &VorbisEncoder::outputSampleRate, sampleRate);
}

// The mode chooses what invalidSetting checks: the quality in VBR, the general bit rate in the
// other modes, and the two bounds in ABR.
Encoder::ErrorCode Encoder::setVorbisBitRateMode(VorbisEncoder::BitRateMode mode)
{
    return setCodecField(Q_FUNC_INFO, Codec::Vorbis, m_vorbisEncoder, &VorbisEncoder::bitRateMode, mode);
}

// A fraction with 1.0 at the top, not a step from 0 to 9 as for MP3.
Encoder::ErrorCode Encoder::setVorbisVBRQuality(float quality)
{
    return setCodecField(Q_FUNC_INFO, Codec::Vorbis, m_vorbisEncoder, &VorbisEncoder::vbrQuality, quality);
}

// Zero or a negative number leaves the bound unset; a positive one has to be an offered bit rate.
Encoder::ErrorCode Encoder::setVorbisABRMinBitRate(int bitRate)
{
    return setCodecField(Q_FUNC_INFO, Codec::Vorbis, m_vorbisEncoder, &VorbisEncoder::abrMinBitRate, bitRate);
}

Encoder::ErrorCode Encoder::setVorbisABRMaxBitRate(int bitRate)
{
    return setCodecField(Q_FUNC_INFO, Codec::Vorbis, m_vorbisEncoder, &VorbisEncoder::abrMaxBitRate, bitRate);
}

Encoder::ErrorCode Encoder::setOpusBitrateMode(OPUSEncoder::BitRateMode mode)
{
    return setCodecField(Q_FUNC_INFO, Codec::Opus, m_opusEncoder, &OPUSEncoder::bitRateMode, mode);
}

Encoder::ErrorCode Encoder::setOpusAudioType(int audioType)
{
    return setCodecField(Q_FUNC_INFO, Codec::Opus, m_opusEncoder, &OPUSEncoder::audioType, audioType);
}

Encoder::ErrorCode Encoder::setOpusBandwidth(int bandwidth)
{
    return setCodecField(Q_FUNC_INFO, Codec::Opus, m_opusEncoder, &OPUSEncoder::bandwidth, bandwidth);
}

// Goes up to 10, one step further than the MP3 quality.
Encoder::ErrorCode Encoder::setOpusQuality(int quality)
{
    return setCodecField(Q_FUNC_INFO, Codec::Opus, m_opusEncoder, &OPUSEncoder::quality, quality);
}

Encoder::ErrorCode Encoder::setFLACOutputSampleRate(int sampleRate)
{
    return setCodecField(Q_FUNC_INFO, Codec::FLAC, m_flacEncoder, &FLACEncoder::outputSampleRate, sampleRate);
}

// Set this before the file name or a title: those setters compare against the type stored at that
// moment and refuse the wrong one.
Encoder::ErrorCode Encoder::setFLACEncoderType(FLACEncoder::EncoderType type)
{
    return setCodecField(Q_FUNC_INFO, Codec::FLAC, m_flacEncoder, &FLACEncoder::encoderType, type);
}

Encoder::ErrorCode Encoder::setFLACBitDepth(int bitDepth)
{
    ErrorCode check = checkCodec(Q_FUNC_INFO, Codec::FLAC);
    if (check != ErrorCode::NoError) {
        return check;
    }
    // Refused here and not in invalidSetting, which has no test for bit depth. The field keeps its
    // previous value.
    if (bitDepth != 16 && bitDepth != 24) {
        return fail(Q_FUNC_INFO, QStringLiteral("Bit depth must be either set to 16 or 24"), ErrorCode::InvalidBitDepth);
    }
    m_flacEncoder->bitDepth = bitDepth;
    return ErrorCode::NoError;
}

Encoder::ErrorCode Encoder::setFLACFileName(QString fileName)
{
    ErrorCode check = checkCodec(Q_FUNC_INFO, Codec::FLAC);
    if (check != ErrorCode::NoError) {
        return check;
    }
    // The order matters: checkFLACType follows m_flacEncoder, which is known to exist only after
    // checkCodec has passed.
    check = checkFLACType(Q_FUNC_INFO, FLACEncoder::EncoderType::File);
    if (check != ErrorCode::NoError) {
        return check;
    }
    m_flacEncoder->fileName = fileName;
    return ErrorCode::NoError;
}

Encoder::ErrorCode Encoder::setFLACInitialSong(QString song)
{
    ErrorCode check = checkCodec(Q_FUNC_INFO, Codec::FLAC);
    if (check != ErrorCode::NoError) {
        return check;
    }
    check = checkFLACType(Q_FUNC_INFO, FLACEncoder::EncoderType::Stream);
    if (check != ErrorCode::NoError) {
        return check;
    }
    // The codec records why a restart failed; the setter itself succeeded.
    m_flacEncoder->setInitialSong(withinStreamTitleBytes(song));
    return ErrorCode::NoError;
}

// Unlike setNewSong it does not ask whether the facade is initialised, and it is for FLAC streams
// only.
Encoder::ErrorCode Encoder::setFLACNewSong(QString song)
{
    ErrorCode check = checkCodec(Q_FUNC_INFO, Codec::FLAC);
    if (check != ErrorCode::NoError) {
        return check;
    }
    check = checkFLACType(Q_FUNC_INFO, FLACEncoder::EncoderType::Stream);
    if (check != ErrorCode::NoError) {
        return check;
    }
    // In state 0 the codec records that it is not running; the title is not kept then.
    m_flacEncoder->updateSong(withinStreamTitleBytes(song));
    return ErrorCode::NoError;
}

Encoder::ErrorCode Encoder::setWAVBitDepth(int bitDepth)
{
    ErrorCode check = checkCodec(Q_FUNC_INFO, Codec::WAV);
    if (check != ErrorCode::NoError) {
        return check;
    }
    // Allows 32 bits as well, which FLAC does not.
    if (bitDepth != 16 && bitDepth != 24 && bitDepth != 32) {
        return fail(Q_FUNC_INFO, QStringLiteral("Bit depth must be 16, 24, or 32"), ErrorCode::InvalidBitDepth);
    }
    m_wavEncoder->bitDepth = bitDepth;
    return ErrorCode::NoError;
}

// Reads the field directly, so it also answers before init; bitDepth is left alone on failure.
Encoder::ErrorCode Encoder::getWAVBitDepth(int& bitDepth)
{
    const ErrorCode check = checkCodec(Q_FUNC_INFO, Codec::WAV);
    if (check == ErrorCode::NoError) {
        bitDepth = m_wavEncoder->bitDepth;
    }
    return check;
}

// Takes one block from the audio source and emits what the codec made of it. Errors found here are
// recorded and end the call without a signal.
void Encoder::encodeSlot(const QByteArray& pcmBuf, int channelCount, int frameCount)
{
    Q_UNUSED(channelCount)
    if (!m_isInitialized.load()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": ") + QString::fromLatin1(kNotInitializedText),
                     static_cast<int>(ErrorCode::NotInitialized), LogLevel::Critical);
        return;
    }
    // The codec reads frameCount frames of its own channel count; a block of another layout
    // or a short array would be misread or read past its end.
    const int configuredChannelCount = codecChannelCount();
    // Calculated in 64 bits so that a huge frame count cannot overflow. For 1152 stereo frames it
    // is 1152 * 2 * 4 = 9216 bytes, and an array of any other size is refused, longer ones
    // included.
    const long long expectedByteCount = static_cast<long long>(frameCount) * configuredChannelCount * kBytesPerSample;
    if (static_cast<long long>(pcmBuf.size()) != expectedByteCount) {
        setLastError(methodName(Q_FUNC_INFO)
                         + QStringLiteral(": Block size %1 does not match %2 frames of %3 channels")
                               .arg(pcmBuf.size())
                               .arg(frameCount)
                               .arg(configuredChannelCount),
                     static_cast<int>(ErrorCode::BlockSizeMismatch), LogLevel::Critical);
        return;
    }

    // constData leaves a shared array shared, where data on a non-const array would copy it first.
    const auto* samples = reinterpret_cast<const float*>(pcmBuf.constData());
    const int byteCount = m_wavEncoder
        ? m_wavEncoder->encode(samples, m_outputBuffer.data(), frameCount, kOutputBufferBytes)
        : frameCodec()->encode(samples, m_outputBuffer.data(), frameCount, kOutputBufferBytes);
    if (byteCount < 0) {
        // The codec recorded its own reason.
        return;
    }
    // WAV has no stream state; its active flag stands in for it.
    const int codecState = m_wavEncoder ? m_wavEncoder->isActive() : frameCodec()->getState();
    // QByteArray copies the bytes, which it must, as the next block overwrites the buffer. A count
    // of 0 is emitted too, so receivers learn of a state change even when the block gave no
    // output. The state is read after encode has let go of its lock, so a request made in between
    // may already show in it.
    emit encodedDataAvailable(QByteArray(m_outputBuffer.data(), byteCount), this, codecState);
}

// Returns a translated description of the first setting out of range, or an empty string. It
// changes and records nothing. Values that the current mode does not use are skipped, so a
// leftover one cannot block a start.
QString Encoder::invalidSetting() const
{
    // Both limits count as inside: with 0 and 9, the values 0 and 9 pass and 10 does not.
    const auto outside = [](double value, double lowest, double highest) { return value < lowest || value > highest; };
    const auto notOffered = [](const QList<int>& offered, int value) { return !offered.contains(value); };
    const auto channels = [](int count) { return tr("channel count %1").arg(count); };
    // The field name is translated first and then placed in the translated pattern, so a language
    // can order the two as it needs.
    const auto kbps = [](const char* field, int value) { return tr("%1 %2 kbit/s").arg(tr(field)).arg(value); };

    // Only the channel count is left to check for WAV; its bit depth was checked by the setter.
    if (m_wavEncoder != nullptr) {
        if (outside(m_wavEncoder->channelCount, 1, 2)) {
            return channels(m_wavEncoder->channelCount);
        }
        return QString();
    }
    const CodecEncoder* codec = frameCodec();
    // An encoder without a codec also gives an empty string, so an empty answer does not show that
    // the encoder was created.
    if (codec == nullptr) {
        return QString();
    }
    if (outside(codec->channelCount, 1, 2)) {
        return channels(codec->channelCount);
    }
    // Opus always encodes at 48000 Hz and resamples whatever it is given.
    if (m_opusEncoder == nullptr && notOffered(codec->supportedSampleRates, codec->outputSampleRate)) {
        return tr("sample rate %1 Hz").arg(codec->outputSampleRate);
    }
    // FLAC is lossless: it has no bit rate to set. Vorbis uses it in its managed modes only.
    const bool usesBitRate = m_flacEncoder == nullptr
                             && (m_vorbisEncoder == nullptr
                                 || m_vorbisEncoder->bitRateMode != VorbisEncoder::BitRateMode::VBR);
    // A Vorbis encoder in VBR mode passes with any bit rate, while MP3 and AAC need an offered one
    // in each of their modes.
    if (usesBitRate && notOffered(codec->supportedBitRates, codec->bitRate)) {
        return kbps("bit rate", codec->bitRate);
    }
    // LAME, libvorbis and libopus clamp a quality outside their scale without a word.
    if (m_mp3Encoder != nullptr) {
        if (outside(m_mp3Encoder->quality, 0, 9)) {
            return tr("quality %1").arg(m_mp3Encoder->quality);
        }
        // The bounds mean something only in VBR mode, so in other modes old values in them are not
        // reported.
        if (m_mp3Encoder->bitRateMode == MP3Encoder::BitRateMode::VBR) {
            if (outside(m_mp3Encoder->vbrQuality, 0, 9)) {
                return tr("VBR quality %1").arg(m_mp3Encoder->vbrQuality);
            }
            if (notOffered(codec->supportedBitRates, m_mp3Encoder->vbrMinBitRate)) {
                return kbps("VBR minimum bit rate", m_mp3Encoder->vbrMinBitRate);
            }
            if (notOffered(codec->supportedBitRates, m_mp3Encoder->vbrMaxBitRate)) {
                return kbps("VBR maximum bit rate", m_mp3Encoder->vbrMaxBitRate);
            }
        }
    }
    if (m_vorbisEncoder != nullptr) {
        const VorbisEncoder::BitRateMode mode = m_vorbisEncoder->bitRateMode;
        // The general bit rate was skipped above in this mode, so the quality takes its place as
        // the value to check.
        if (mode == VorbisEncoder::BitRateMode::VBR && outside(m_vorbisEncoder->vbrQuality, -0.1, 1.0)) {
            return tr("VBR quality %1").arg(m_vorbisEncoder->vbrQuality);
        }
        // A bound below 1 is unset.
        if (mode == VorbisEncoder::BitRateMode::ABR) {
            // A minimum of 0 passes as unset, but 1 is already a real bound and has to be in the
            // list.
            if (m_vorbisEncoder->abrMinBitRate > 0 && notOffered(codec->supportedBitRates, m_vorbisEncoder->abrMinBitRate)) {
                return kbps("ABR minimum bit rate", m_vorbisEncoder->abrMinBitRate);
            }
            if (m_vorbisEncoder->abrMaxBitRate > 0 && notOffered(codec->supportedBitRates, m_vorbisEncoder->abrMaxBitRate)) {
                return kbps("ABR maximum bit rate", m_vorbisEncoder->abrMaxBitRate);
            }
        }
    }
    if (m_opusEncoder != nullptr && outside(m_opusEncoder->quality, 0, 10)) {
        return tr("quality %1").arg(m_opusEncoder->quality);
    }
    // Everything that the chosen codec and mode use, among the settings checked here, is within
    // range.
    return QString();
}

// At most one of these pointers is set, so the order of the tests does not matter. The result is
// null for WAV and for an AAC encoder without a library; callers test for WAV first and make sure
// that a codec was created.
CodecEncoder* Encoder::frameCodec() const
{
    if (m_mp3Encoder != nullptr) {
        return m_mp3Encoder;
    }
    if (m_aacEncoder != nullptr) {
        return m_aacEncoder;
    }
    if (m_vorbisEncoder != nullptr) {
        return m_vorbisEncoder;
    }
    if (m_opusEncoder != nullptr) {
        return m_opusEncoder;
    }
    return m_flacEncoder;
}

// Call only with a codec present, as there is no null test. encodeSlot may do so because the
// initialised flag is raised only after a created codec has opened.
int Encoder::codecChannelCount() const
{
    return m_wavEncoder ? m_wavEncoder->channelCount : frameCodec()->channelCount;
}

// Records the error itself, so the caller only has to return NotCreated.
bool Encoder::isCreated(const char* prettyFunction)
{
    if (m_isCreated) {
        return true;
    }
    fail(prettyFunction, QStringLiteral("Encoder was not created"), ErrorCode::NotCreated);
    return false;
}

// A true result also means that a codec exists, since init checks for that before it raises the
// flag. The text is a parameter because close words its message differently.
bool Encoder::isInitialized(const char* prettyFunction, const QString& notInitializedText)
{
    if (m_isInitialized.load()) {
        return true;
    }
    fail(prettyFunction, notInitializedText, ErrorCode::NotInitialized);
    return false;
}

// Once this gives NoError, the pointer of the named codec is not null and may be used. Creation is
// tested first because m_codec says AAC even when no AAC library was found.
Encoder::ErrorCode Encoder::checkCodec(const char* prettyFunction, Codec codec)
{
    if (!isCreated(prettyFunction)) {
        return ErrorCode::NotCreated;
    }
    if (m_codec != codec) {
        return fail(prettyFunction, QStringLiteral("Calling function with wrong codec"), ErrorCode::WrongCodec);
    }
    return ErrorCode::NoError;
}

// Follows m_flacEncoder without a test, so the caller must already know that the codec is FLAC and
// was created.
Encoder::ErrorCode Encoder::checkFLACType(const char* prettyFunction, FLACEncoder::EncoderType type)
{
    if (m_flacEncoder->encoderType == type) {
        return ErrorCode::NoError;
    }
    const QString text = type == FLACEncoder::EncoderType::Stream
        ? QStringLiteral("The FLAC encoder must be of type EncoderType::Stream")
        : QStringLiteral("The FLAC encoder must be of type EncoderType::File");
    return fail(prettyFunction, text, ErrorCode::WrongFLACEncoderType);
}

// Returns the code it was given, so a caller can record and return in one statement.
// prettyFunction has to be the caller's Q_FUNC_INFO; taken here, it would name this helper in each
// message.
Encoder::ErrorCode Encoder::fail(const char* prettyFunction, const QString& text, ErrorCode code)
{
    setLastError(methodName(prettyFunction) + QStringLiteral(": ") + text, static_cast<int>(code), LogLevel::Critical);
    return code;
}

// Keeps two numbers apart: the codec's goes into the text, the facade's becomes the error code. If
// a codec's init returns 3, the text ends in "Function failed with error: 3" and the code is
// InitFailed.
Encoder::ErrorCode Encoder::failWithResult(const char* prettyFunction, int result, ErrorCode code)
{
    return fail(prettyFunction, QStringLiteral("Function failed with error: ") + QString::number(result), code);
}
