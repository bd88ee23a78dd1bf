// The entries of the four station arrays: "StreamerServer", "Encoder", "StreamerWidget" and
// "Scheduler". Keys go out and come back in the order the file format gives.

#include "core/SettingsManager.h"

#include <QSettings>

#include "core/EncoderCodec.h"
#include "core/SettingsManagerKeys.h"

using namespace SettingsKeys;

namespace {

// Turns the four kinds of station records into keys of an open QSettings and back. A writeEntry
// overload puts out one record, and the matching readEntry copies a fallback record, reads the
// same keys over it and returns the copy. Encoder entries take a second step: the stored codec
// number picks a writeBlock or readBlock overload for that codec's parameters. No function here
// opens a group or sets an array index, so the caller must have placed the QSettings on the right
// array element first. Key strings are the link between the two directions and have to match
// exactly.
void writeBlock(QSettings& file, const SettingsManager::MP3Settings& mp3)
{
    write(file, "bitRate", mp3.bitRate);
    write(file, "sampleRate", mp3.sampleRate);
    write(file, "encodingMode", mp3.encodingMode);
    write(file, "stereoMode", mp3.stereoMode);
    write(file, "quality", mp3.quality);
    write(file, "vbrQuality", mp3.vbrQuality);
    write(file, "vbrMinBitRate", mp3.vbrMinBitRate);
    write(file, "vbrForceMinBitRate", mp3.vbrForceMinBitRate);
    write(file, "vbrMaxBitRate", mp3.vbrMaxBitRate);
    write(file, "lowPassFreqActive", mp3.lowPassFreqActive);
    write(file, "lowPassWidthActive", mp3.lowPassWidthActive);
    write(file, "highPassFreqActive", mp3.highPassFreqActive);
    write(file, "highPassWidthActive", mp3.highPassWidthActive);
    // The filter numbers go out whether or not their Active flags are set, so the file also holds
    // the values of a filter that is switched off.
    write(file, "lowPassFreq", mp3.lowPassFreq);
    write(file, "lowPassWidth", mp3.lowPassWidth);
    write(file, "highPassFreq", mp3.highPassFreq);
    write(file, "highPassWidth", mp3.highPassWidth);
}

// Takes the QSettings as const, so it cannot move the array position and reads from the element
// the caller selected. It fills the record in place; a key added to the MP3 writer needs its line
// here too, or the stored value is never picked up.
void readBlock(const QSettings& file, SettingsManager::MP3Settings& mp3)
{
    read(file, "bitRate", mp3.bitRate);
    read(file, "sampleRate", mp3.sampleRate);
    read(file, "encodingMode", mp3.encodingMode);
    read(file, "stereoMode", mp3.stereoMode);
    read(file, "quality", mp3.quality);
    read(file, "vbrQuality", mp3.vbrQuality);
    read(file, "vbrMinBitRate", mp3.vbrMinBitRate);
    read(file, "vbrForceMinBitRate", mp3.vbrForceMinBitRate);
    read(file, "vbrMaxBitRate", mp3.vbrMaxBitRate);
    read(file, "lowPassFreqActive", mp3.lowPassFreqActive);
    read(file, "lowPassWidthActive", mp3.lowPassWidthActive);
    read(file, "highPassFreqActive", mp3.highPassFreqActive);
    read(file, "highPassWidthActive", mp3.highPassWidthActive);
    read(file, "lowPassFreq", mp3.lowPassFreq);
    read(file, "lowPassWidth", mp3.lowPassWidth);
    read(file, "highPassFreq", mp3.highPassFreq);
    read(file, "highPassWidth", mp3.highPassWidth);
}

// Shares "bitRate", "sampleRate" and "encodingMode" with the MP3, Opus and Vorbis blocks. The keys
// carry no codec prefix, so a block can be interpreted only together with the "codec" key of the
// same entry.
void writeBlock(QSettings& file, const SettingsManager::AACSettings& aac)
{
    write(file, "bitRate", aac.bitRate);
    write(file, "sampleRate", aac.sampleRate);
    write(file, "encodingMode", aac.encodingMode);
    write(file, "profile", aac.profile);
    write(file, "manualBandwidth", aac.manualBandwidth);
    write(file, "enableManualBandwidth", aac.enableManualBandwidth);
    write(file, "afterburner", aac.afterburner);
}

// The type of the second argument selects this overload, so passing the wrong member of the
// encoder record would compile and read the shared keys into the wrong codec's settings.
void readBlock(const QSettings& file, SettingsManager::AACSettings& aac)
{
    read(file, "bitRate", aac.bitRate);
    read(file, "sampleRate", aac.sampleRate);
    read(file, "encodingMode", aac.encodingMode);
    read(file, "profile", aac.profile);
    read(file, "manualBandwidth", aac.manualBandwidth);
    read(file, "enableManualBandwidth", aac.enableManualBandwidth);
    read(file, "afterburner", aac.afterburner);
}

// The "quality" key also appears in the MP3 block. The two never meet in one call of writeEntry,
// because its switch runs a single block per entry.
void writeBlock(QSettings& file, const SettingsManager::OpusSettings& opus)
{
    write(file, "bitRate", opus.bitRate);
    write(file, "sampleRate", opus.sampleRate);
    write(file, "encodingMode", opus.encodingMode);
    write(file, "optimization", opus.optimization);
    write(file, "quality", opus.quality);
    write(file, "maxBandwidth", opus.maxBandwidth);
}

// Mirrors the Opus writer key for key; a key renamed on one side alone would cut the field off
// from its stored value.
void readBlock(const QSettings& file, SettingsManager::OpusSettings& opus)
{
    read(file, "bitRate", opus.bitRate);
    read(file, "sampleRate", opus.sampleRate);
    read(file, "encodingMode", opus.encodingMode);
    read(file, "optimization", opus.optimization);
    read(file, "quality", opus.quality);
    read(file, "maxBandwidth", opus.maxBandwidth);
}

void writeBlock(QSettings& file, const SettingsManager::VorbisSettings& vorbis)
{
    write(file, "bitRate", vorbis.bitRate);
    write(file, "sampleRate", vorbis.sampleRate);
    write(file, "encodingMode", vorbis.encodingMode);
    write(file, "vbrQuality", vorbis.vbrQuality);
    // These two keys are spelled "Bitrate", while the MP3 block has "vbrMinBitRate" and
    // "vbrMaxBitRate" with a capital R. The spelling is part of the file format, so making it
    // uniform would change the keys of existing files.
    write(file, "abrMinBitrate", vorbis.abrMinBitrate);
    write(file, "abrMaxBitrate", vorbis.abrMaxBitrate);
}

void readBlock(const QSettings& file, SettingsManager::VorbisSettings& vorbis)
{
    read(file, "bitRate", vorbis.bitRate);
    read(file, "sampleRate", vorbis.sampleRate);
    read(file, "encodingMode", vorbis.encodingMode);
    read(file, "vbrQuality", vorbis.vbrQuality);
    read(file, "abrMinBitrate", vorbis.abrMinBitrate);
    read(file, "abrMaxBitrate", vorbis.abrMaxBitrate);
}

void writeBlock(QSettings& file, const SettingsManager::FLACSettings& flac)
{
    write(file, "bitDepth", flac.bitDepth);
    write(file, "sampleRate", flac.sampleRate);
}

// Reads "bitDepth", which the WAV block uses as well, and "sampleRate", which WAV does not have.
void readBlock(const QSettings& file, SettingsManager::FLACSettings& flac)
{
    read(file, "bitDepth", flac.bitDepth);
    read(file, "sampleRate", flac.sampleRate);
}

// The bit depth is the whole WAV block; a WAV entry stores no sample rate.
void writeBlock(QSettings& file, const SettingsManager::WAVSettings& wav)
{
    write(file, "bitDepth", wav.bitDepth);
}

void readBlock(const QSettings& file, SettingsManager::WAVSettings& wav)
{
    read(file, "bitDepth", wav.bitDepth);
}

} // namespace

// Writes the full record whatever serverType holds, unlike the encoder entry, which picks its keys
// by codec. Fields that a server type does not use therefore still go to the file.
void SettingsManager::writeEntry(QSettings& file, const ServerSettings& server) const
{
    write(file, "name", server.name);
    write(file, "address", server.address);
    write(file, "mountpoint", server.mountpoint);
    write(file, "user", server.user);
    write(file, "password", server.password);
    write(file, "streamID", server.streamID);
    write(file, "whip", server.whip);
    write(file, "bearerToken", server.bearerToken);
    write(file, "icyName", server.icyName);
    write(file, "icyDescription", server.icyDescription);
    write(file, "icyGenre", server.icyGenre);
    write(file, "icyURL", server.icyURL);
    write(file, "icyIRC", server.icyIRC);
    write(file, "icyICQ", server.icyICQ);
    write(file, "icyAIM", server.icyAIM);
    write(file, "port", server.port);
    write(file, "icecastProtocol", server.icecastProtocol);
    write(file, "serverType", server.serverType);
    write(file, "useEncryption", server.useEncryption);
    write(file, "icyIsPublic", server.icyIsPublic);
    write(file, "useICYMetadata", server.useICYMetadata);
    write(file, "customListenersURL", server.customListenersURL);
    write(file, "customListenersMountpoint", server.customListenersMountpoint);
}

// The type of the fallback argument is what selects this overload, since C++ cannot overload on
// the return type alone. A caller must therefore pass a ServerSettings even when it has no special
// defaults to offer.
SettingsManager::ServerSettings SettingsManager::readEntry(QSettings& file, const ServerSettings& fallback) const
{
    // Working on a copy leaves the caller's fallback unchanged, so one fallback can serve a whole
    // array of entries.
    ServerSettings server = fallback;
    read(file, "name", server.name);
    read(file, "address", server.address);
    read(file, "mountpoint", server.mountpoint);
    read(file, "user", server.user);
    read(file, "password", server.password);
    read(file, "streamID", server.streamID);
    read(file, "whip", server.whip);
    read(file, "bearerToken", server.bearerToken);
    read(file, "icyName", server.icyName);
    read(file, "icyDescription", server.icyDescription);
    read(file, "icyGenre", server.icyGenre);
    read(file, "icyURL", server.icyURL);
    read(file, "icyIRC", server.icyIRC);
    read(file, "icyICQ", server.icyICQ);
    read(file, "icyAIM", server.icyAIM);
    read(file, "port", server.port);
    read(file, "icecastProtocol", server.icecastProtocol);
    read(file, "serverType", server.serverType);
    read(file, "useEncryption", server.useEncryption);
    read(file, "icyIsPublic", server.icyIsPublic);
    read(file, "useICYMetadata", server.useICYMetadata);
    read(file, "customListenersURL", server.customListenersURL);
    read(file, "customListenersMountpoint", server.customListenersMountpoint);
    return server;
}

// The name and codec come first, then one parameter block at the same key level. For the first
// element of an array "Encoder", setArrayIndex(0) makes "bitRate" land under "Encoder/1/bitRate",
// with nothing in the path telling which codec it belongs to.
void SettingsManager::writeEntry(QSettings& file, const EncoderSettings& encoder) const
{
    write(file, "name", encoder.name);
    write(file, "codec", encoder.codec);
    // Only the block of the entry's own codec goes to the file, under plain key names; an
    // unknown codec has no block.
    switch (static_cast<EncoderCodec>(encoder.codec)) {
    case EncoderCodec::MP3:
        writeBlock(file, encoder.mp3);
        break;
    case EncoderCodec::AAC:
        writeBlock(file, encoder.aac);
        break;
    case EncoderCodec::Opus:
        writeBlock(file, encoder.opus);
        break;
    case EncoderCodec::Vorbis:
        writeBlock(file, encoder.vorbis);
        break;
    case EncoderCodec::FLAC:
        writeBlock(file, encoder.flac);
        break;
    case EncoderCodec::WAV:
        writeBlock(file, encoder.wav);
        break;
    // The name and the codec number have already been written by now, so an entry with an unknown
    // codec keeps its number in the file.
    default:
        break;
    }
}

// Reads the codec before anything that depends on it, then fills just the block that belongs to
// it. The blocks of the other codecs come back as they are in the fallback: an entry stored as
// Opus returns with fallback.mp3, fallback.aac and so on untouched.
SettingsManager::EncoderSettings SettingsManager::readEntry(QSettings& file, const EncoderSettings& fallback) const
{
    EncoderSettings encoder = fallback;
    // The encoder's name goes through readWithoutDefault, whereas the names of servers, stations
    // and schedulers go through read. Keep this difference when bringing the readers into line
    // with one another.
    readWithoutDefault(file, "name", encoder.name);
    // This must stay ahead of the switch, which would otherwise choose a block by the codec copied
    // from the fallback. MP3 is passed as the default for this key explicitly, independent of
    // fallback.codec.
    readWithDefault(file, "codec", encoder.codec, static_cast<int>(EncoderCodec::MP3));
    switch (static_cast<EncoderCodec>(encoder.codec)) {
    case EncoderCodec::MP3:
        readBlock(file, encoder.mp3);
        break;
    case EncoderCodec::AAC:
        readBlock(file, encoder.aac);
        break;
    case EncoderCodec::Opus:
        readBlock(file, encoder.opus);
        break;
    case EncoderCodec::Vorbis:
        readBlock(file, encoder.vorbis);
        break;
    case EncoderCodec::FLAC:
        readBlock(file, encoder.flac);
        break;
    case EncoderCodec::WAV:
        readBlock(file, encoder.wav);
        break;
    // An unknown number is not replaced: encoder.codec keeps it, and the parameter blocks all stay
    // as copied from the fallback.
    default:
        break;
    }
    return encoder;
}

// A station entry holds serverName and encoderName but none of the server's or encoder's own
// settings, which live in their own entries.
void SettingsManager::writeEntry(QSettings& file, const StationSettings& station) const
{
    write(file, "name", station.name);
    write(file, "serverName", station.serverName);
    write(file, "encoderName", station.encoderName);
    write(file, "isEnabled", station.isEnabled);
    write(file, "infoLabelType", station.infoLabelType);
}

SettingsManager::StationSettings SettingsManager::readEntry(QSettings& file, const StationSettings& fallback) const
{
    StationSettings station = fallback;
    read(file, "name", station.name);
    read(file, "serverName", station.serverName);
    read(file, "encoderName", station.encoderName);
    read(file, "isEnabled", station.isEnabled);
    read(file, "infoLabelType", station.infoLabelType);
    return station;
}

void SettingsManager::writeEntry(QSettings& file, const SchedulerSettings& scheduler) const
{
    write(file, "name", scheduler.name);
    write(file, "schedulerAction", scheduler.schedulerAction);
    write(file, "schedulerInterval", scheduler.schedulerInterval);
    // The upgrade step dropSchedulerSeconds rewrites this very key in the "Scheduler" array,
    // turning a stored 14:30:45 into 14:30:00. Renaming the key or the array here would part the
    // two.
    write(file, "time", scheduler.time);
    write(file, "date", scheduler.date);
    write(file, "dayOfWeek", scheduler.dayOfWeek);
    // Written regardless of allStreamers, just as showFilePath is written regardless of
    // useSpecificShowFile, so the file keeps both the switch and the value beside it.
    write(file, "streamerList", scheduler.streamerList);
    write(file, "dayOfMonth", scheduler.dayOfMonth);
    write(file, "isEnabled", scheduler.isEnabled);
    write(file, "allStreamers", scheduler.allStreamers);
    write(file, "withStreaming", scheduler.withStreaming);
    write(file, "useSpecificShowFile", scheduler.useSpecificShowFile);
    write(file, "showFilePath", scheduler.showFilePath);
}

SettingsManager::SchedulerSettings SettingsManager::readEntry(QSettings& file,
                                                              const SchedulerSettings& fallback) const
{
    SchedulerSettings scheduler = fallback;
    read(file, "name", scheduler.name);
    read(file, "schedulerAction", scheduler.schedulerAction);
    read(file, "schedulerInterval", scheduler.schedulerInterval);
    read(file, "time", scheduler.time);
    read(file, "date", scheduler.date);
    read(file, "dayOfWeek", scheduler.dayOfWeek);
    // The one scheduler key read with readWithoutDefault; the other fields use read.
    readWithoutDefault(file, "streamerList", scheduler.streamerList);
    read(file, "dayOfMonth", scheduler.dayOfMonth);
    read(file, "isEnabled", scheduler.isEnabled);
    read(file, "allStreamers", scheduler.allStreamers);
    read(file, "withStreaming", scheduler.withStreaming);
    read(file, "useSpecificShowFile", scheduler.useSpecificShowFile);
    read(file, "showFilePath", scheduler.showFilePath);
    return scheduler;
}
