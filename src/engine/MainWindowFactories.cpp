// The encoders and streaming clients of stations and the recording, made from their
// settings records.

#include "ui/main/MainWindow.h"

#include <cstdlib>

#include <QList>
#include <QMessageBox>
#include <QSslError>

#include "audio/graph/APBaseNode.h"
#include "core/SettingsManager.h"
#include "core/Version.h"
#include "encoders/Encoder.h"
#include "link/RavixSrtStreamer.h"
#include "streaming/Icecast.h"
#include "streaming/Shoutcast.h"

namespace {

constexpr int kMillisecondsPerSecond = 1000;

// These numbers are compared with the serverType stored in the settings, so changing one would
// make existing records match the wrong client or none.
enum ServerType : int {
    IcecastServer = 1,
    ShoutcastServer = 2,
    LinkServer = 4,
};

// Codes handed to setLastError along with the message text.
enum FactoryError : int {
    StreamInfoQueryFailed = 4,
    InvalidEncoderType = 11,
    InvalidWavBitDepth = 13,
};

// Decides which records findStreamingServerRecord may return. A new type must be added here and as
// a case in setupStreamerServer.
bool isStreamingServerType(int serverType)
{
    return serverType == IcecastServer || serverType == ShoutcastServer || serverType == LinkServer;
}

// Returns the first record with this name, or null. The pointer leads into the settings' own list,
// so it must not be kept past a change to that list.
const SettingsManager::EncoderSettings* findEncoderRecord(const SettingsManager& settings, const QString& name)
{
    for (const SettingsManager::EncoderSettings& record : settings.encoders) {
        if (record.name == name) {
            return &record;
        }
    }
    return nullptr;
}

// Records of a type without a client (WebRTC) are passed over, so a later record of the
// same name with a client wins.
const SettingsManager::ServerSettings* findStreamingServerRecord(const SettingsManager& settings, const QString& name)
{
    // As with the encoder records, the result points into the settings and is meant for immediate
    // use; sendLinkHello looks the record up again instead of keeping it.
    for (const SettingsManager::ServerSettings& record : settings.servers) {
        if (record.name == name && isStreamingServerType(record.serverType)) {
            return &record;
        }
    }
    return nullptr;
}

// Like the other apply functions, it joins the setters' error codes with a bitwise OR. Every
// setter runs even if an earlier one failed, and setupEncoder takes a result of 0 as success.
// Several failures mix their bits, so any other result says only that something failed, not what.
int applyMP3Settings(Encoder* encoder, const SettingsManager::MP3Settings& mp3, int sampleRate, int channelCount)
{
    int result = 0;
    result |= static_cast<int>(encoder->setBitRate(mp3.bitRate));
    // This is the rate at which the graph's sink delivers audio. The record's own rate goes to the
    // output setter below, and the two may differ.
    result |= static_cast<int>(encoder->setSampleRate(sampleRate));
    result |= static_cast<int>(encoder->setChannelCount(channelCount));
    result |= static_cast<int>(encoder->setMP3OutputSampleRate(mp3.sampleRate));
    result |= static_cast<int>(encoder->setMP3Quality(mp3.quality));
    result |= static_cast<int>(encoder->setMP3StereoMode(mp3.stereoMode));
    // The stored mode is cast without a range check, so the numbers in the settings must match the
    // enumerators of the encoder class. The AAC, Vorbis and Opus modes depend on the same rule.
    result |= static_cast<int>(encoder->setMP3BitRateMode(static_cast<MP3Encoder::BitRateMode>(mp3.encodingMode)));
    result |= static_cast<int>(encoder->setMP3VBRQuality(mp3.vbrQuality));
    result |= static_cast<int>(encoder->setMP3VBRMinBitRate(mp3.vbrMinBitRate));
    result |= static_cast<int>(encoder->setMP3VBRMaxBitRate(mp3.vbrMaxBitRate));
    result |= static_cast<int>(encoder->setMP3VBRForceMinBitRate(mp3.vbrForceMinBitRate ? 1 : 0));
    // The four filter values are passed on only when switched on in the record; otherwise the
    // encoder keeps whatever it starts with.
    if (mp3.lowPassFreqActive) {
        result |= static_cast<int>(encoder->setMP3LowpassFreq(static_cast<float>(mp3.lowPassFreq)));
    }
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

int applyAACSettings(Encoder* encoder, const SettingsManager::AACSettings& aac, int sampleRate, int channelCount)
{
    int result = 0;
    result |= static_cast<int>(encoder->setBitRate(aac.bitRate));
    result |= static_cast<int>(encoder->setSampleRate(sampleRate));
    result |= static_cast<int>(encoder->setAACOutputSampleRate(aac.sampleRate));
    result |= static_cast<int>(encoder->setChannelCount(channelCount));
    result |= static_cast<int>(encoder->setAACProfile(static_cast<AACEncoder::Profile>(aac.profile)));
    result |= static_cast<int>(encoder->setAACBitRateMode(static_cast<AACEncoder::BitRateMode>(aac.encodingMode)));
    // The bandwidth is passed whether or not it is in use, and the flag after it says if it
    // counts. The MP3 filters differ: there an inactive value isn't passed at all.
    result |= static_cast<int>(encoder->setAACManualBandwidth(aac.manualBandwidth));
    result |= static_cast<int>(encoder->setAACEnableManualBandwidth(aac.enableManualBandwidth));
    result |= static_cast<int>(encoder->setAACAfterBurner(aac.afterburner));
    return result;
}

int applyVorbisSettings(Encoder* encoder, const SettingsManager::VorbisSettings& vorbis, int sampleRate,
                        int channelCount)
{
    int result = 0;
    result |= static_cast<int>(encoder->setBitRate(vorbis.bitRate));
    result |= static_cast<int>(encoder->setSampleRate(sampleRate));
    result |= static_cast<int>(encoder->setChannelCount(channelCount));
    result |= static_cast<int>(encoder->setVorbisOutputSampleRate(vorbis.sampleRate));
    result |= static_cast<int>(
        encoder->setVorbisBitRateMode(static_cast<VorbisEncoder::BitRateMode>(vorbis.encodingMode)));
    // The quality and both bit rate limits are handed over in every mode; this function doesn't
    // choose between them by encodingMode.
    result |= static_cast<int>(encoder->setVorbisVBRQuality(vorbis.vbrQuality));
    result |= static_cast<int>(encoder->setVorbisABRMinBitRate(vorbis.abrMinBitrate));
    result |= static_cast<int>(encoder->setVorbisABRMaxBitRate(vorbis.abrMaxBitrate));
    return result;
}

// Opus always runs at 48000 Hz; the record's own rate is only shown by the encoder dialog.
int applyOpusSettings(Encoder* encoder, const SettingsManager::OpusSettings& opus, int sampleRate, int channelCount)
{
    int result = 0;
    result |= static_cast<int>(encoder->setBitRate(opus.bitRate));
    // Only the incoming rate is set here, as the output rate isn't taken from the record.
    result |= static_cast<int>(encoder->setSampleRate(sampleRate));
    result |= static_cast<int>(encoder->setChannelCount(channelCount));
    result |= static_cast<int>(encoder->setOpusBitrateMode(static_cast<OPUSEncoder::BitRateMode>(opus.encodingMode)));
    result |= static_cast<int>(encoder->setOpusQuality(opus.quality));
    result |= static_cast<int>(encoder->setOpusAudioType(opus.optimization));
    result |= static_cast<int>(encoder->setOpusBandwidth(opus.maxBandwidth));
    return result;
}

// A depth other than 0 (16 bit) and 1 (24 bit) leaves the codec's own default.
int applyFLACSettings(Encoder* encoder, const SettingsManager::FLACSettings& flac, int sampleRate, int channelCount,
                      EncoderType encoderType)
{
    // No bit rate is set for this codec, which is why setupStreamerServer doesn't ask a FLAC
    // encoder for one.
    int result = 0;
    result |= static_cast<int>(encoder->setSampleRate(sampleRate));
    result |= static_cast<int>(encoder->setFLACOutputSampleRate(flac.sampleRate));
    result |= static_cast<int>(encoder->setChannelCount(channelCount));
    // The same record can serve a station and the recording, so the kind of output comes from the
    // caller and not from the settings.
    result |= static_cast<int>(encoder->setFLACEncoderType(encoderType == EncoderType::Streaming
                                                                ? FLACEncoder::EncoderType::Stream
                                                                : FLACEncoder::EncoderType::File));
    if (flac.bitDepth == 0) {
        result |= static_cast<int>(encoder->setFLACBitDepth(16));
    } else if (flac.bitDepth == 1) {
        result |= static_cast<int>(encoder->setFLACBitDepth(24));
    }
    return result;
}

// 16, 24 or 32 bits for a stored depth of 0, 1 or 2; 0 for any other value.
int wavBitDepth(int storedBitDepth)
{
    // A stored 1 gives 16 + 8 * 1 = 24. The 0 tells setupEncoder that the record is invalid, so
    // that it can warn and choose a depth itself.
    return storedBitDepth >= 0 && storedBitDepth <= 2 ? 16 + 8 * storedBitDepth : 0;
}

// Takes the depth already converted to bits, not the stored index, because setupEncoder has to
// replace an invalid one first.
int applyWAVSettings(Encoder* encoder, int bitDepth, int sampleRate, int channelCount)
{
    int result = 0;
    result |= static_cast<int>(encoder->setSampleRate(sampleRate));
    result |= static_cast<int>(encoder->setChannelCount(channelCount));
    result |= static_cast<int>(encoder->setWAVBitDepth(bitDepth));
    return result;
}

// Copies the global security settings into one streamer. They are read when the streamer is made,
// so a later change in the settings doesn't reach it through this function.
void applyTlsSettings(Streamer* streamer)
{
    const SettingsManager::SecuritySettings& security = SettingsManager::instance()->securitySettings;
    // Each setting adds exactly one kind of certificate error to the list. With all three off the
    // list is still passed on, empty.
    QList<QSslError::SslError> tolerated;
    if (security.allowSelfSignedCertificates) {
        tolerated.append(QSslError::SelfSignedCertificate);
    }
    if (security.allowExpiredCertificates) {
        tolerated.append(QSslError::CertificateExpired);
    }
    if (security.allowHostnameMismatch) {
        tolerated.append(QSslError::HostNameMismatch);
    }
    streamer->setIgnoredSslErrors(tolerated);
    streamer->setIgnoreAllSSLErrors(security.ignoreAllSSLErrors);
    // A failure is the streamer's to record; the station goes on with the platform's trust.
    streamer->setCaFileAndDirectory(security.caCertFile, security.caCertFolder);
}

QString linkCodecName(int codec)
{
    // The number may come from outside the enumeration; it then matches no case and ends at the
    // same "unknown" as WAV.
    switch (static_cast<EncoderCodec>(codec)) {
    case EncoderCodec::MP3:
        return QStringLiteral("mp3");
    case EncoderCodec::AAC:
        return QStringLiteral("aac");
    case EncoderCodec::Vorbis:
        return QStringLiteral("vorbis");
    case EncoderCodec::Opus:
        return QStringLiteral("opus");
    case EncoderCodec::FLAC:
        return QStringLiteral("flac");
    case EncoderCodec::WAV:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace

// Builds an encoder from the named record, in the audio format of the sink it will be fed from.
// The caller owns the result. Null means failure: a message box has been shown, except when no
// record has that name. Because of the message boxes it must run on the GUI thread.
Encoder* MainWindow::setupEncoder(QString encoderName, EncoderType encoderType)
{
    QString sinkName;
    switch (encoderType) {
    case EncoderType::Streaming:
        sinkName = QStringLiteral("streaming signal sink");
        break;
    case EncoderType::Recording:
        sinkName = QStringLiteral("recording signal sink");
        break;
    default:
        // Only a programming error gets here; the program passes nothing else.
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Invalid encoder type"), InvalidEncoderType,
                     LogLevel::Critical);
        // The box blocks until it is dismissed. _Exit then ends the process without running
        // destructors or exit handlers, so the error has to be recorded before this point.
        QMessageBox::critical(this, tr("Error"), tr("RAVIX went into an unrecoverable state and will shutdown now."));
        std::_Exit(1);
    }

    // A graph without the sink (no chain built yet) is treated like a sink without its port.
    APBaseNode* sink = findNode(sinkName);
    // Port 0 is where the sink receives its audio, so its channel count is the one the encoder
    // must accept.
    APBaseNode::InputPort* port = sink != nullptr ? sink->getInputPort(0) : nullptr;
    if (port == nullptr) {
        QMessageBox::critical(this, tr("Error"), QStringLiteral("Could not get input port 0 of sink node"));
        return nullptr;
    }
    // Rate and channel count come from the running graph, so the graph must be built before an
    // encoder is made.
    const int sampleRate = sink->getNodeParams().outputSampleRate;
    const int channelCount = port->channelCount;

    SettingsManager* settings = SettingsManager::instance();
    const SettingsManager::EncoderSettings* record = findEncoderRecord(*settings, encoderName);
    if (record == nullptr) {
        return nullptr;
    }
    // The check comes before the casts because the switch below has no default. An unknown codec
    // would otherwise leave result at 0 and pass as a configured encoder.
    if (record->codec < static_cast<int>(EncoderCodec::MP3) || record->codec > static_cast<int>(EncoderCodec::WAV)) {
        QMessageBox::critical(this, tr("Error"), tr("Encoder %1 contains invalid codec").arg(encoderName));
        return nullptr;
    }

    // The encoder has no parent object, so each path below must either return it or delete it.
    auto* encoder = new Encoder(static_cast<Encoder::Codec>(record->codec));
    int result = 0;
    switch (static_cast<EncoderCodec>(record->codec)) {
    case EncoderCodec::MP3:
        result = applyMP3Settings(encoder, record->mp3, sampleRate, channelCount);
        break;
    case EncoderCodec::AAC:
        result = applyAACSettings(encoder, record->aac, sampleRate, channelCount);
        break;
    case EncoderCodec::Vorbis:
        result = applyVorbisSettings(encoder, record->vorbis, sampleRate, channelCount);
        break;
    case EncoderCodec::Opus:
        result = applyOpusSettings(encoder, record->opus, sampleRate, channelCount);
        break;
    case EncoderCodec::FLAC:
        result = applyFLACSettings(encoder, record->flac, sampleRate, channelCount, encoderType);
        break;
    case EncoderCodec::WAV: {
        int bitDepth = wavBitDepth(record->wav.bitDepth);
        // An invalid stored depth doesn't stop the station or recording. With a stored 5,
        // wavBitDepth returns 0, a warning is recorded and encoding goes on with 16 bits.
        if (bitDepth == 0) {
            setLastError(methodName(Q_FUNC_INFO)
                             + QStringLiteral(": Invalid WAV bit depth: %1, using 16-bit instead")
                                   .arg(record->wav.bitDepth),
                         InvalidWavBitDepth, LogLevel::Warning);
            bitDepth = 16;
        }
        result = applyWAVSettings(encoder, bitDepth, sampleRate, channelCount);
        break;
    }
    }
    // Applies to every codec, and a failure here counts like one in the codec's own settings.
    result |= static_cast<int>(encoder->setEncoderSoftwareName(QString::fromLatin1(Ravix::kUserAgent)));

    // One failed setter is enough to discard the whole encoder; a partly configured one is never
    // returned.
    if (result != 0) {
        QMessageBox::critical(this, tr("Error"), tr("Encoder %1 could not be initialized").arg(encoderName));
        delete encoder;
        return nullptr;
    }
    return encoder;
}

// Makes the client for the named server record and describes the encoder's stream to it. The
// encoder must already be configured, since its codec, rate, channels and bit rate are read here.
// It is only read, not stored, so it stays the caller's. The returned streamer is the caller's
// too, and this method doesn't start it; null means failure.
Streamer* MainWindow::setupStreamerServer(QString serverName, Encoder* encoder)
{
    if (encoder == nullptr) {
        // Debug builds stop at the assertion; in release builds the caller gets null.
        Q_ASSERT_X(false, "setupStreamerServer", "the caller passes the station's initialised encoder");
        return nullptr;
    }
    const int codec = static_cast<int>(encoder->getCodec());
    int sampleRate = 0;
    int channelCount = 0;
    int bitRate = 0;
    // The server is told the rate of the encoded stream, which can differ from the graph's rate
    // passed to setupEncoder.
    if (encoder->getOutputSampleRate(sampleRate) != Encoder::ErrorCode::NoError) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Failed to get output sample rate"),
                     StreamInfoQueryFailed, LogLevel::Critical);
        return nullptr;
    }
    if (encoder->getChannelCount(channelCount) != Encoder::ErrorCode::NoError) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Failed to get channel count"), StreamInfoQueryFailed,
                     LogLevel::Critical);
        return nullptr;
    }
    // A FLAC stream has no nominal bit rate; its streamers and the Link hello get 0 (unknown).
    const bool isFlac = encoder->getCodec() == EncoderCodec::FLAC;
    // For FLAC the left side is false, so getBitRate isn't called and bitRate keeps its initial 0.
    if (!isFlac && encoder->getBitRate(bitRate) != Encoder::ErrorCode::NoError) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Failed to get bit rate"), StreamInfoQueryFailed,
                     LogLevel::Critical);
        return nullptr;
    }

    SettingsManager* settings = SettingsManager::instance();
    const SettingsManager::ServerSettings* record = findStreamingServerRecord(*settings, serverName);
    // An unknown name, or one whose records have no client, ends here without a message or a
    // recorded error.
    if (record == nullptr) {
        return nullptr;
    }
    const SettingsManager::StreamSettings& stream = settings->streamSettings;
    // The setting is in seconds and the streamers take milliseconds: 30 becomes 30000. With the
    // listener count hidden they get 0.
    const int listenerIntervalMs =
        stream.showListenerCount ? stream.updateListenerCountInterval * kMillisecondsPerSecond : 0;
    const QString userAgent = QString::fromLatin1(Ravix::kUserAgent);

    switch (record->serverType) {
    case IcecastServer: {
        // Encryption is chosen in the constructor, while the certificate rules follow through
        // applyTlsSettings before the client is returned.
        auto* icecast = new Icecast(record->useEncryption);
        icecast->setAddress(record->address);
        icecast->setPort(static_cast<int>(record->port));
        icecast->setUser(record->user);
        icecast->setPassword(record->password);
        icecast->setIcyName(record->icyName);
        icecast->setIcyDescription(record->icyDescription);
        icecast->setIcyGenre(record->icyGenre);
        icecast->setIcyURL(record->icyURL);
        icecast->setIcyIsPublic(record->icyIsPublic);
        icecast->setMountpoint(record->mountpoint);
        icecast->setIcecastProtocol(record->icecastProtocol);
        icecast->setForceUTF8(settings->songUpdateSettings.forceUTF8);
        icecast->setUseICYMetadata(record->useICYMetadata ? 1 : 0);
        icecast->setReconnectMode(stream.reconnectMode);
        icecast->setReconnectDelay(static_cast<float>(stream.reconnectDelay));
        // Empty overrides are not passed on, so the client keeps its own choice of listener
        // address and mountpoint.
        if (!record->customListenersURL.isEmpty()) {
            icecast->setCustomListenersURL(record->customListenersURL);
        }
        if (!record->customListenersMountpoint.isEmpty()) {
            icecast->setCustomListenersMountpoint(record->customListenersMountpoint);
        }
        icecast->setCodec(codec);
        icecast->setChannelCount(channelCount);
        icecast->setSampleRate(sampleRate);
        // With FLAC this client keeps its initial bit rate; the Shoutcast and Link cases pass the
        // 0 on instead.
        if (!isFlac) {
            icecast->setBitRate(bitRate);
        }
        applyTlsSettings(icecast);
        icecast->setUserAgent(userAgent);
        icecast->setUpdateListenerCountInterval(listenerIntervalMs);
        return icecast;
    }
    case ShoutcastServer: {
        auto* shoutcast = new Shoutcast(record->useEncryption);
        shoutcast->setAddress(record->address);
        shoutcast->setPort(static_cast<int>(record->port));
        shoutcast->setUser(record->user);
        shoutcast->setPassword(record->password);
        // The stream id is stored as text. "7" gives 7, while text that isn't a whole decimal
        // number, such as "abc" or an empty field, gives 0.
        bool isNumber = false;
        const int streamId = record->streamID.toInt(&isNumber, 10);
        shoutcast->setStreamId(isNumber ? streamId : 0);
        shoutcast->setIcyName(record->icyName);
        shoutcast->setIcyDescription(record->icyDescription);
        shoutcast->setIcyGenre(record->icyGenre);
        shoutcast->setIcyURL(record->icyURL);
        shoutcast->setIcyIsPublic(record->icyIsPublic);
        shoutcast->setIcyIRC(record->icyIRC);
        shoutcast->setIcyICQ(record->icyICQ);
        shoutcast->setIcyAIM(record->icyAIM);
        if (!record->customListenersURL.isEmpty()) {
            shoutcast->setCustomListenersURL(record->customListenersURL);
        }
        shoutcast->setReconnectMode(stream.reconnectMode);
        shoutcast->setReconnectDelay(static_cast<float>(stream.reconnectDelay));
        shoutcast->setCodec(codec);
        shoutcast->setBitRate(bitRate);
        shoutcast->setChannelCount(channelCount);
        shoutcast->setSampleRate(sampleRate);
        applyTlsSettings(shoutcast);
        shoutcast->setUserAgent(userAgent);
        shoutcast->setUpdateListenerCountInterval(listenerIntervalMs);
        return shoutcast;
    }
    case LinkServer: {
        // This client gets no TLS settings, user agent or listener interval; its encryption comes
        // from the password set below.
        auto* link = new RavixSrtStreamer();
        link->setAddress(record->address);
        link->setPort(static_cast<int>(record->port));
        link->setCodec(codec);
        link->setBitRate(bitRate);
        link->setChannelCount(channelCount);
        link->setSampleRate(sampleRate);
        link->setStationName(record->name);
        link->setReconnectMode(stream.reconnectMode);
        link->setReconnectDelay(static_cast<float>(stream.reconnectDelay));
        // The Link streamer derives the stream's SRT passphrase from it: Link stations are
        // encrypted. The hello still carries the password as it stands when it is sent.
        link->setPassword(record->password);
        // The lambda runs long after this method has returned, when the record may have moved or
        // gone. It therefore holds a copy of the name and the stream values, not the record
        // pointer.
        const QString linkServerName = record->name;
        // The hello goes out each time the streamer reports an established stream, not once per
        // station. With the window as context, Qt ends the connection when either the window or
        // the streamer is destroyed.
        connect(link, &Streamer::streamEstablishedSignal, this,
                [this, link, linkServerName, codec, bitRate, sampleRate, channelCount]() {
                    sendLinkHello(link, linkServerName, codec, bitRate, sampleRate, channelCount);
                });
        return link;
    }
    // findStreamingServerRecord lets only the three types above through, so this is reached only
    // if a type is added there without a case here.
    default:
        break;
    }
    return nullptr;
}

// Called from the connection made in setupStreamerServer. The stream values are those of the
// station's start; only the password is looked up afresh.
void MainWindow::sendLinkHello(RavixSrtStreamer* streamer, const QString& serverName, int codec, int bitRate,
                               int sampleRate, int channelCount)
{
    // The password as the record holds it now, not as it was when the station started.
    const SettingsManager::ServerSettings* record = findStreamingServerRecord(*SettingsManager::instance(), serverName);
    // If the record was removed or renamed while the station ran, the lookup finds nothing and the
    // hello is sent with an empty password.
    const QString password = record != nullptr ? record->password : QString();
    streamer->sendHello(linkCodecName(codec), bitRate, sampleRate, channelCount, password);
}
