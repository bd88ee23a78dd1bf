// The encoders and streaming clients of stations and the recording, made from their
// settings records.

#include "engine/StationEngine.h"

#include <cstdlib>
#include <limits>

#include <QList>

#include "audio/graph/APBaseNode.h"
#include "core/SettingsManager.h"
#include "core/Util.h"
#include "core/Version.h"
#include "encoders/Encoder.h"
#include "encoders/EncoderSetup.h"
#include "link/RavixSrtStreamer.h"
#include "streaming/Icecast.h"
#include "streaming/Shoutcast.h"

namespace {

// The settings dialog's ranges of the stored intervals, in seconds.
constexpr int kMinSongUpdateDelayS = 0;
constexpr int kMaxSongUpdateDelayS = 99;
// Starts at 1 and not at 0, because setupStreamerServer uses an interval of 0 for a listener count
// that is switched off.
constexpr int kMinListenerCountIntervalS = 1;
constexpr int kMaxListenerCountIntervalS = 300;

// The numbers are compared with the serverType in the settings records, so renumbering them would
// make stored servers change type or drop out.
enum ServerType : int {
    IcecastServer = 1,
    ShoutcastServer = 2,
    LinkServer = 4,
};

// Codes for setLastError. Some cover several cases: StreamInfoQueryFailed stands for three
// different encoder queries and NoServerRecord for two failures, so only the message tells them
// apart.
enum FactoryError : int {
    StreamInfoQueryFailed = 4,
    InvalidEncoderType = 11,
    InvalidWavBitDepth = 13,
    NoSinkPort = 17,
    NoEncoderRecord = 18,
    InvalidCodec = 19,
    EncoderSetupFailed = 20,
    NoServerRecord = 21,
};

// Has to agree with the switch in setupStreamerServer. A type accepted here without a case there
// would be found by the lookup and then end in the switch's default.
bool isStreamingServerType(int serverType)
{
    return serverType == IcecastServer || serverType == ShoutcastServer || serverType == LinkServer;
}

// Returns the first record with exactly this name, case included. The pointer leads into the
// settings' own list, so it holds only as long as that list is not changed.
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
    for (const SettingsManager::ServerSettings& record : settings.servers) {
        if (record.name == name && isStreamingServerType(record.serverType)) {
            return &record;
        }
    }
    return nullptr;
}

// The codec name sent in the Link hello. WAV and numbers outside the enum both come out as
// "unknown". WAV has its own case in place of a default, so a compiler with switch warnings on can
// point out a codec added later.
QString linkCodecName(int codec)
{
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

// Takes the audio format from the sink, the settings from the record of this name, and returns a
// new encoder that the caller owns. On failure it returns null with the last error set. Missing
// ports, missing records and bad codecs are ruled out before the encoder is created, so those
// returns have nothing to delete.
Encoder* StationEngine::setupEncoder(QString encoderName, EncoderType encoderType, const QString& stationName)
{
    const QString prefix = methodName(Q_FUNC_INFO) + QStringLiteral(": ");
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
        // The signal has to go out first: _Exit ends the process on the spot, without running
        // destructors or atexit handlers.
        emit errorBoxSignal(tr("Error"), tr("RAVIX went into an unrecoverable state and will shutdown now."));
        std::_Exit(1);
    }

    // A graph without the sink (no chain built yet) is treated like a sink without its port.
    APBaseNode* sink = findNode(sinkName);
    APBaseNode::InputPort* port = sink != nullptr ? sink->getInputPort(0) : nullptr;
    if (port == nullptr) {
        emit errorBoxSignal(tr("Error"), QStringLiteral("Could not get input port 0 of sink node"));
        setLastError(prefix + QStringLiteral("No input port on the %1").arg(sinkName), NoSinkPort,
                     LogLevel::Critical);
        return nullptr;
    }
    // The rate and channel count come from the graph as it stands at this moment, not from the
    // encoder's record; EncoderSetup::apply gets both beside the record.
    const int sampleRate = sink->getNodeParams().outputSampleRate;
    const int channelCount = port->channelCount;

    SettingsManager* settings = SettingsManager::instance();
    const SettingsManager::EncoderSettings* record = findEncoderRecord(*settings, encoderName);
    if (record == nullptr) {
        setLastError(prefix + QStringLiteral("No encoder named %1").arg(encoderName), NoEncoderRecord,
                     LogLevel::Warning);
        return nullptr;
    }
    // Keeps the cast to Encoder::Codec below within the enum. The test relies on MP3 being the
    // lowest and WAV the highest value, so a codec added outside these two would be refused here.
    if (record->codec < static_cast<int>(EncoderCodec::MP3) || record->codec > static_cast<int>(EncoderCodec::WAV)) {
        showStationBox(tr("Error"), tr("Encoder %1 contains invalid codec").arg(encoderName));
        setLastError(prefix + QStringLiteral("Encoder %1 has codec %2").arg(encoderName).arg(record->codec),
                     InvalidCodec, LogLevel::Critical);
        return nullptr;
    }

    // Only a warning: unlike the other checks this one does not return, and the setup goes on with
    // the same record.
    if (record->codec == static_cast<int>(EncoderCodec::WAV) && EncoderSetup::wavBitDepth(record->wav.bitDepth) == 0) {
        setLastError(methodName(Q_FUNC_INFO)
                         + QStringLiteral(": Invalid WAV bit depth: %1, using 16-bit instead").arg(record->wav.bitDepth),
                     InvalidWavBitDepth, LogLevel::Warning);
    }

    // From here on the encoder belongs to this method until it is returned, so each failing path
    // has to delete it.
    auto* encoder = new Encoder(static_cast<Encoder::Codec>(record->codec));
    // Worked out for any codec, though it only concerns FLAC. Just two encoder types get past the
    // switch above, so whatever is not streaming is the recording.
    const FLACEncoder::EncoderType flacType =
        encoderType == EncoderType::Streaming ? FLACEncoder::EncoderType::Stream : FLACEncoder::EncoderType::File;
    int result = EncoderSetup::apply(encoder, *record, sampleRate, channelCount, flacType);
    // The two results are joined with OR so that a failure of either call leaves a nonzero value.
    // The joined number has no meaning of its own and is only compared with 0.
    result |= static_cast<int>(encoder->setEncoderSoftwareName(QString::fromLatin1(Ravix::kUserAgent)));

    if (result != 0) {
        showStationBox(tr("Error"), tr("Encoder %1 could not be initialized").arg(encoderName));
        delete encoder;
        setLastError(prefix + QStringLiteral("Encoder %1 refused its settings").arg(encoderName), EncoderSetupFailed,
                     LogLevel::Critical);
        return nullptr;
    }

    // Checked here, where every station and the recording get their encoder, so a value the
    // codec would refuse or replace never goes on air in place of what the operator set.
    const QString invalidSetting = encoder->invalidSetting();
    if (!invalidSetting.isEmpty()) {
        // The encoder can go before the messages are built, because invalidSetting is a string of
        // its own and not a reference into the encoder.
        delete encoder;
        const QString owner =
            encoderType == EncoderType::Recording ? tr("the recording") : tr("Station %1").arg(stationName);
        showStationBox(tr("Error"),
                       tr("Encoder %1 of %2 has %3, which its codec does not accept.\nPlease correct the encoder "
                          "settings.")
                           .arg(encoderName, owner, invalidSetting));
        // Recorded after the box, whose event loop may record other things: the caller reads it.
        setLastError(prefix + QStringLiteral("Encoder %1 of %2 has %3").arg(encoderName, owner, invalidSetting),
                     kInvalidStationValue, LogLevel::Critical);
        return nullptr;
    }
    return encoder;
}

// Asks the finished encoder for its stream format, finds the server's record and builds the client
// for its type. The caller owns the client returned and keeps the encoder, which is only queried.
// Null means failure.
Streamer* StationEngine::setupStreamerServer(QString serverName, Encoder* encoder, const QString& stationName)
{
    // The assertion stops debug builds only; in a release build the null return is what keeps the
    // queries below from using a null encoder.
    if (encoder == nullptr) {
        Q_ASSERT_X(false, "setupStreamerServer", "the caller passes the station's initialised encoder");
        return nullptr;
    }
    const int codec = static_cast<int>(encoder->getCodec());
    int sampleRate = 0;
    int channelCount = 0;
    int bitRate = 0;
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
    // For FLAC the left side is false, so getBitRate is not called and bitRate keeps its initial
    // 0. For other codecs a failed query ends the setup.
    if (!isFlac && encoder->getBitRate(bitRate) != Encoder::ErrorCode::NoError) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Failed to get bit rate"), StreamInfoQueryFailed,
                     LogLevel::Critical);
        return nullptr;
    }

    SettingsManager* settings = SettingsManager::instance();
    const SettingsManager::ServerSettings* record = findStreamingServerRecord(*settings, serverName);
    if (record == nullptr) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": No streaming server named %1").arg(serverName),
                     NoServerRecord, LogLevel::Warning);
        return nullptr;
    }
    const SettingsManager::StreamSettings& stream = settings->streamSettings;
    // Here 0 means that listeners are not counted. The lower bound in listenerCountIntervalMs is 1
    // second, which keeps a small stored value apart from that meaning.
    const int listenerIntervalMs = stream.showListenerCount ? listenerCountIntervalMs() : 0;
    const QString userAgent = QString::fromLatin1(Ravix::kUserAgent);

    // The record's values a client would refuse end the station's start with one box; a port
    // is never narrowed to one that reaches another service with the source password.
    auto refuse = [&](Streamer* client, const QString& reason) -> Streamer* {
        // Takes over the client and deletes it, so a case must return straight after calling
        // refuse. The reason is a finished string by then, which is why portRefusal may still ask
        // the client for its highest port.
        delete client;
        showStationBox(tr("Error"),
                       tr("Server %1 of Station %2 cannot be used: %3").arg(serverName, stationName, reason));
        // Set after the box, as in setupEncoder, so that this is the error the caller reads.
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Server %1 of Station %2: %3")
                                                   .arg(serverName, stationName, reason),
                     kInvalidStationValue, LogLevel::Critical);
        return nullptr;
    };
    // The record holds the port unsigned: beyond the int range it is refused like any other.
    const int port = record->port > static_cast<quint32>(std::numeric_limits<int>::max())
                         ? -1
                         : static_cast<int>(record->port);
    auto portRefusal = [&](Streamer* client) {
        // Shows the port as the record holds it, not the converted one: a stored 3000000000
        // reaches setPort as -1, but the operator reads 3000000000. The upper end is asked of the
        // client, since it can differ by type.
        return tr("port %1 is outside the range %2 to %3.")
            .arg(record->port)
            .arg(Streamer::kLowestPort)
            .arg(client->highestPort());
    };

    // The lookup has already passed over types without a client, so each type it accepts has a
    // case here. In every case the port is tried first, before the rest of the client is filled
    // in.
    switch (record->serverType) {
    case IcecastServer: {
        auto* icecast = new Icecast(record->useEncryption);
        icecast->setAddress(record->address);
        if (icecast->setPort(port) != Streamer::NoError) {
            return refuse(icecast, portRefusal(icecast));
        }
        // Icecast has no source without a mount; "/" alone is the server's own status page.
        if (QString(record->mountpoint).remove(QLatin1Char('/')).trimmed().isEmpty()) {
            // The test works on a copy with all slashes removed and outer blanks trimmed: "/",
            // "//" and " / " leave nothing and are refused, while "/live" leaves "live" and
            // passes.
            return refuse(icecast, tr("it has no mount point."));
        }
        icecast->setUser(record->user);
        icecast->setPassword(record->password);
        icecast->setIcyName(record->icyName);
        icecast->setIcyDescription(record->icyDescription);
        icecast->setIcyGenre(record->icyGenre);
        icecast->setIcyURL(record->icyURL);
        icecast->setIcyIsPublic(record->icyIsPublic);
        // The mount point goes over as the record has it; the stripped copy above served the test
        // only.
        icecast->setMountpoint(record->mountpoint);
        icecast->setIcecastProtocol(record->icecastProtocol);
        // This and the reconnect values below come from the program-wide settings and not from the
        // server's record, so they are the same for all servers.
        icecast->setForceUTF8(settings->songUpdateSettings.forceUTF8);
        icecast->setUseICYMetadata(record->useICYMetadata ? 1 : 0);
        icecast->setReconnectMode(stream.reconnectMode);
        icecast->setReconnectDelay(static_cast<float>(stream.reconnectDelay));
        // An empty field is not passed on, so the client keeps the value it was created with.
        if (!record->customListenersURL.isEmpty()) {
            icecast->setCustomListenersURL(record->customListenersURL);
        }
        if (!record->customListenersMountpoint.isEmpty()) {
            icecast->setCustomListenersMountpoint(record->customListenersMountpoint);
        }
        icecast->setCodec(codec);
        icecast->setChannelCount(channelCount);
        icecast->setSampleRate(sampleRate);
        // With FLAC the setter is not called at all here, whereas the other two clients are handed
        // the 0.
        if (!isFlac) {
            icecast->setBitRate(bitRate);
        }
        icecast->applySecuritySettings(SettingsManager::instance()->securitySettings);
        icecast->setUserAgent(userAgent);
        icecast->setUpdateListenerCountInterval(listenerIntervalMs);
        return icecast;
    }
    case ShoutcastServer: {
        auto* shoutcast = new Shoutcast(record->useEncryption);
        shoutcast->setAddress(record->address);
        if (shoutcast->setPort(port) != Streamer::NoError) {
            // Its source login goes to the port plus one.
            return refuse(shoutcast, portRefusal(shoutcast) + QLatin1Char(' ')
                                         + tr("Shoutcast takes the source on the port plus one."));
        }
        shoutcast->setUser(record->user);
        shoutcast->setPassword(record->password);
        bool isNumber = false;
        // The ID is stored as text. "2" gives stream 2, while an empty field or "2a" is no number
        // and gives 0.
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
        // Set without a test for FLAC, so a FLAC encoder passes 0 here.
        shoutcast->setBitRate(bitRate);
        shoutcast->setChannelCount(channelCount);
        shoutcast->setSampleRate(sampleRate);
        shoutcast->applySecuritySettings(SettingsManager::instance()->securitySettings);
        shoutcast->setUserAgent(userAgent);
        shoutcast->setUpdateListenerCountInterval(listenerIntervalMs);
        return shoutcast;
    }
    case LinkServer: {
        auto* link = new RavixSrtStreamer();
        link->setAddress(record->address);
        if (link->setPort(port) != Streamer::NoError) {
            return refuse(link, portRefusal(link));
        }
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
        // The lambda below runs long after this method has returned, when the record may have
        // moved or gone. It therefore captures a copy of the name, by which sendLinkHello looks
        // the record up again, and not the record pointer.
        const QString linkServerName = record->name;
        // The hello is sent every time the client signals an established stream, with the format
        // captured now. With this as context, Qt runs the lambda in the engine's thread and drops
        // the connection when either object is destroyed.
        connect(link, &Streamer::streamEstablishedSignal, this,
                [this, link, linkServerName, codec, bitRate, sampleRate, channelCount]() {
                    sendLinkHello(link, linkServerName, codec, bitRate, sampleRate, channelCount);
                });
        return link;
    }
    default:
        break;
    }
    // A backstop for a type that isStreamingServerType accepts but the switch has no case for. No
    // client exists on this path, so there is nothing to delete.
    setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Server %1 has no streaming type").arg(serverName),
                 NoServerRecord, LogLevel::Warning);
    return nullptr;
}

// Runs for each established Link stream. The format values are those captured when the client was
// set up; only the password is looked up afresh.
void StationEngine::sendLinkHello(RavixSrtStreamer* streamer, const QString& serverName, int codec, int bitRate,
                               int sampleRate, int channelCount)
{
    // The password as the record holds it now, not as it was when the station started.
    const SettingsManager::ServerSettings* record = findStreamingServerRecord(*SettingsManager::instance(), serverName);
    // If the server was renamed or removed in the meantime, no record is found and the hello goes
    // out with an empty password instead of being held back.
    const QString password = record != nullptr ? record->password : QString();
    streamer->sendHello(linkCodecName(codec), bitRate, sampleRate, channelCount, password);
}

// Reads the setting at each call, so a changed value counts from the next call on. The bounds
// passed along are 0 to 99 seconds, where 0 means no delay.
int StationEngine::songUpdateDelayMs() const
{
    return Util::boundedSecondsToMs("SongUpdateSettings/updateDelay",
                                    SettingsManager::instance()->songUpdateSettings.updateDelay, kMinSongUpdateDelayS,
                                    kMaxSongUpdateDelayS);
}

// The same conversion with bounds of 1 to 300 seconds, that is 1000 to 300000 ms. Whether
// listeners are counted at all is decided by the caller, not here.
int StationEngine::listenerCountIntervalMs() const
{
    return Util::boundedSecondsToMs("StreamSettings/updateListenerCountInterval",
                                    SettingsManager::instance()->streamSettings.updateListenerCountInterval,
                                    kMinListenerCountIntervalS, kMaxListenerCountIntervalS);
}
