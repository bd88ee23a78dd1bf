// The groups that shape the audio path: "Equalizer", "Compressor", "Limiter", "Vst3Fx",
// "Mixer", "Player", "StreamSettings", "RecordSettings" and "AudioSettings".

#include "core/SettingsManager.h"

#include <QSettings>
#include <QVariantList>

#include "core/SettingsManagerKeys.h"

using namespace SettingsKeys;

namespace {

// Device names of hosts that the device layer treats apart; the switches follow the names.
const QString kAsioPrefix = QStringLiteral("[ASIO]");
// Both prefixes are tested only while "AudioSettings" is read. The test includes the brackets and
// is case-sensitive, so the two texts must stay exactly as they appear at the start of the stored
// device names, or the host switches would no longer follow the names.
const QString kDirectSoundPrefix = QStringLiteral("[DirectSound]");

// True as soon as one of the three devices matches; the other two may belong to different hosts.
// Only the start of a name counts: "[ASIO] Desk" matches kAsioPrefix, "Desk [ASIO]" does not, and
// neither does an empty name. It looks at the record alone, so the names must have been read into
// it before the call.
bool anyDeviceStartsWith(const SettingsManager::AudioSettings& audio, const QString& prefix)
{
    return audio.input1.deviceName.startsWith(prefix) || audio.input2.deviceName.startsWith(prefix)
        || audio.monitor.deviceName.startsWith(prefix);
}

} // namespace

// The overloads of writeGroup are told apart by the record type alone, and each one picks its own
// group name. The key strings are the file format: a key renamed here but not in the matching
// readGroup would leave the stored value unread.
void SettingsManager::writeGroup(QSettings& file, const EqualizerSettings& equalizer) const
{
    // The group name is a prefix that QSettings puts before each key up to endGroup. It is taken
    // relative to any group the caller still has open, so the section lands at the top level only
    // if none is.
    file.beginGroup("Equalizer");
    write(file, "isEnabled", equalizer.isEnabled);
    write(file, "routing", equalizer.routing);
    write(file, "presetName", equalizer.presetName);
    // The gains are packed into one list so that a single key holds them all. The band number is
    // not stored; it is the position in the list, so the order of this loop has to match the one
    // in readGroup.
    QVariantList bands;
    for (double gain : equalizer.bands) {
        bands.append(gain);
    }
    write(file, "bands", bands);
    // The open group is state of the QSettings object, not of this method. An early return before
    // this line would leave it open, and the next group written would be nested, as in
    // "Equalizer/Compressor".
    file.endGroup();
}

// The record passed as fallback does two jobs: its type selects the overload, since overloads
// cannot differ by return type alone, and its values are the starting point for the result.
SettingsManager::EqualizerSettings SettingsManager::readGroup(QSettings& file, const EqualizerSettings& fallback) const
{
    // Reading works on a copy, so neither the caller's record nor the manager's settings change
    // here. The caller has to take over the returned record for the values to have an effect.
    EqualizerSettings equalizer = fallback;
    file.beginGroup("Equalizer");
    read(file, "isEnabled", equalizer.isEnabled);
    read(file, "routing", equalizer.routing);
    read(file, "presetName", equalizer.presetName);
    // A shorter list sets only the first bands and a longer one only ten: the record always
    // has one gain per equaliser band. A single number comes back from the INI as plain text,
    // which the string-list conversion still takes as a list of one.
    const QStringList bands = file.value("bands").toStringList();
    // Bands past the end of the list keep the gain copied from the fallback, and with no "bands"
    // key the list is empty and all of them do. With "3, -2" in the file, band 0 becomes 3.0, band
    // 1 becomes -2.0 and bands 2 to 9 stay as they were.
    for (qsizetype band = 0; band < bands.size() && band < equalizer.bands.size(); ++band) {
        equalizer.bands[band] = bands.at(band).toDouble();
    }
    file.endGroup();
    return equalizer;
}

void SettingsManager::writeGroup(QSettings& file, const CompressorSettings& compressor) const
{
    // "isEnabled" and "routing" are also keys of the equalizer and the limiter, and "attack" and
    // "release" are shared with the limiter. Only the group name keeps these values apart in the
    // file.
    file.beginGroup("Compressor");
    write(file, "isEnabled", compressor.isEnabled);
    write(file, "routing", compressor.routing);
    write(file, "modeIdx", compressor.modeIdx);
    write(file, "threshold", compressor.threshold);
    write(file, "ratio", compressor.ratio);
    write(file, "attack", compressor.attack);
    write(file, "release", compressor.release);
    write(file, "makeupGainLog", compressor.makeupGainLog);
    file.endGroup();
}

SettingsManager::CompressorSettings SettingsManager::readGroup(QSettings& file,
                                                               const CompressorSettings& fallback) const
{
    // A field added to the record but not read below would silently keep the fallback's value
    // after each load, so a new field needs a line both here and in writeGroup.
    CompressorSettings compressor = fallback;
    file.beginGroup("Compressor");
    read(file, "isEnabled", compressor.isEnabled);
    read(file, "routing", compressor.routing);
    read(file, "modeIdx", compressor.modeIdx);
    read(file, "threshold", compressor.threshold);
    read(file, "ratio", compressor.ratio);
    read(file, "attack", compressor.attack);
    read(file, "release", compressor.release);
    read(file, "makeupGainLog", compressor.makeupGainLog);
    file.endGroup();
    return compressor;
}

void SettingsManager::writeGroup(QSettings& file, const LimiterSettings& limiter) const
{
    file.beginGroup("Limiter");
    write(file, "isEnabled", limiter.isEnabled);
    write(file, "routing", limiter.routing);
    write(file, "preGainLog", limiter.preGainLog);
    write(file, "ceiling", limiter.ceiling);
    write(file, "attack", limiter.attack);
    write(file, "release", limiter.release);
    file.endGroup();
}

SettingsManager::LimiterSettings SettingsManager::readGroup(QSettings& file, const LimiterSettings& fallback) const
{
    LimiterSettings limiter = fallback;
    // This must be the same text as in the limiter's writeGroup. With any other name the reads
    // would look in a different section and miss what was saved.
    file.beginGroup("Limiter");
    read(file, "isEnabled", limiter.isEnabled);
    read(file, "routing", limiter.routing);
    read(file, "preGainLog", limiter.preGainLog);
    read(file, "ceiling", limiter.ceiling);
    read(file, "attack", limiter.attack);
    read(file, "release", limiter.release);
    file.endGroup();
    return limiter;
}

// Opens no group or array itself: the keys are relative to the place the caller has set. It must
// therefore be called between setArrayIndex and endArray, as the Vst3Fx writeGroup does; outside
// an array, each slot would overwrite the keys of the one before.
void SettingsManager::writeEntry(QSettings& file, const Vst3PluginSlot& slot) const
{
    write(file, "slotId", slot.slotId);
    write(file, "pluginPath", slot.pluginPath);
    write(file, "pluginClassUid", slot.pluginClassUid);
    write(file, "isEnabled", slot.isEnabled);
    write(file, "editorVisible", slot.editorVisible);
}

// Counterpart of writeEntry with the same precondition: the array index must already be set on the
// file. The three keys that identify the slot and its plug-in go through readWithoutDefault, while
// the two flags use read with the values copied from the fallback.
SettingsManager::Vst3PluginSlot SettingsManager::readEntry(QSettings& file, const Vst3PluginSlot& fallback) const
{
    Vst3PluginSlot slot = fallback;
    readWithoutDefault(file, "slotId", slot.slotId);
    readWithoutDefault(file, "pluginPath", slot.pluginPath);
    readWithoutDefault(file, "pluginClassUid", slot.pluginClassUid);
    read(file, "isEnabled", slot.isEnabled);
    read(file, "editorVisible", slot.editorVisible);
    return slot;
}

void SettingsManager::writeGroup(QSettings& file, const Vst3FxSettings& vst3Fx) const
{
    file.beginGroup("Vst3Fx");
    write(file, "bypassAll", vst3Fx.bypassAll);
    write(file, "rememberPluginSettings", vst3Fx.rememberPluginSettings);
    write(file, "routing", vst3Fx.routing);
    write(file, "pluginsSearchFolder", vst3Fx.pluginsSearchFolder);
    // The old entries are not removed: after the rack shrank, entries past "size" stay in
    // the file, and every reader goes by "size".
    file.beginWriteArray("plugins");
    // No size is passed to beginWriteArray, so QSettings works it out from the highest index set
    // and writes it in endArray. For an empty rack the loop does not run and the size becomes 0.
    // If the rack goes from three slots to one, "size" is 1 while entries 2 and 3 are still in the
    // file.
    for (qsizetype index = 0; index < vst3Fx.plugins.size(); ++index) {
        // setArrayIndex takes an int, hence the cast from qsizetype. The index counts from 0 here,
        // but QSettings numbers the entries from 1 in the file, so slot 0 is stored under
        // "plugins/1".
        file.setArrayIndex(static_cast<int>(index));
        writeEntry(file, vst3Fx.plugins.at(index));
    }
    // The array has to be closed before the group around it, since QSettings keeps both on one
    // stack. This is also the moment when the "size" worked out from the loop is written.
    file.endArray();
    file.endGroup();
}

SettingsManager::Vst3FxSettings SettingsManager::readGroup(QSettings& file, const Vst3FxSettings& fallback) const
{
    // The copy brings along the slots in memory as well, which is why the list is emptied before
    // the array is read. Otherwise the slots of the file would be added behind them: two in memory
    // and three in the file would give five.
    Vst3FxSettings vst3Fx = fallback;
    file.beginGroup("Vst3Fx");
    read(file, "bypassAll", vst3Fx.bypassAll);
    read(file, "rememberPluginSettings", vst3Fx.rememberPluginSettings);
    read(file, "routing", vst3Fx.routing);
    read(file, "pluginsSearchFolder", vst3Fx.pluginsSearchFolder);
    // The slots are those of the file, as stored. Entries without a plug-in path or slot id,
    // and the single plug-in keys of older files, are the loader's to settle, since that
    // needs the plug-in state files.
    vst3Fx.plugins.clear();
    const int slotCount = beginBoundedReadArray(file, QStringLiteral("plugins"));
    for (int index = 0; index < slotCount; ++index) {
        file.setArrayIndex(index);
        // Each entry starts from a fresh Vst3PluginSlot rather than from the slot that held this
        // position in memory. A key missing in the file thus cannot pick up a value from an
        // unrelated plug-in. The order of the rack is the order of the entries.
        vst3Fx.plugins.append(readEntry(file, Vst3PluginSlot()));
    }
    file.endArray();
    file.endGroup();
    return vst3Fx;
}

// Mute, monitor and gain are stored as separate keys for each source, so muting a channel leaves
// its saved gain as it was.
void SettingsManager::writeGroup(QSettings& file, const MixerSettings& mixer) const
{
    file.beginGroup("Mixer");
    write(file, "input1Muted", mixer.input1Muted);
    write(file, "input2Muted", mixer.input2Muted);
    write(file, "playerMuted", mixer.playerMuted);
    write(file, "monitorMuted", mixer.monitorMuted);
    write(file, "streamingMuted", mixer.streamingMuted);
    write(file, "recordingMuted", mixer.recordingMuted);
    write(file, "remoteMuted", mixer.remoteMuted);
    write(file, "input1MonitorEnabled", mixer.input1MonitorEnabled);
    write(file, "input2MonitorEnabled", mixer.input2MonitorEnabled);
    write(file, "playerMonitorEnabled", mixer.playerMonitorEnabled);
    write(file, "remoteMonitorEnabled", mixer.remoteMonitorEnabled);
    write(file, "streamingMonitorEnabled", mixer.streamingMonitorEnabled);
    write(file, "recordingMonitorEnabled", mixer.recordingMonitorEnabled);
    write(file, "input1Gain", mixer.input1Gain);
    write(file, "input2Gain", mixer.input2Gain);
    write(file, "playerGain", mixer.playerGain);
    write(file, "streamingGain", mixer.streamingGain);
    write(file, "recordingGain", mixer.recordingGain);
    write(file, "remoteGain", mixer.remoteGain);
    write(file, "monitorGain", mixer.monitorGain);
    write(file, "masterGain", mixer.masterGain);
    write(file, "crossFader", mixer.crossFader);
    // "windowGeometry" is a key of the "Player" group too; the two do not clash because each is
    // prefixed with its group.
    write(file, "windowGeometry", mixer.windowGeometry);
    file.endGroup();
}

SettingsManager::MixerSettings SettingsManager::readGroup(QSettings& file, const MixerSettings& fallback) const
{
    // The mixer record is read one key at a time and no key depends on another, so the order of
    // the reads below is free. What matters is that each key text goes with the same field as in
    // writeGroup: two swapped names would exchange two channels' settings without any error.
    MixerSettings mixer = fallback;
    file.beginGroup("Mixer");
    read(file, "input1Muted", mixer.input1Muted);
    read(file, "input2Muted", mixer.input2Muted);
    read(file, "playerMuted", mixer.playerMuted);
    read(file, "monitorMuted", mixer.monitorMuted);
    read(file, "streamingMuted", mixer.streamingMuted);
    read(file, "recordingMuted", mixer.recordingMuted);
    read(file, "remoteMuted", mixer.remoteMuted);
    read(file, "input1MonitorEnabled", mixer.input1MonitorEnabled);
    read(file, "input2MonitorEnabled", mixer.input2MonitorEnabled);
    read(file, "playerMonitorEnabled", mixer.playerMonitorEnabled);
    read(file, "remoteMonitorEnabled", mixer.remoteMonitorEnabled);
    read(file, "streamingMonitorEnabled", mixer.streamingMonitorEnabled);
    read(file, "recordingMonitorEnabled", mixer.recordingMonitorEnabled);
    read(file, "input1Gain", mixer.input1Gain);
    read(file, "input2Gain", mixer.input2Gain);
    read(file, "playerGain", mixer.playerGain);
    read(file, "streamingGain", mixer.streamingGain);
    read(file, "recordingGain", mixer.recordingGain);
    read(file, "remoteGain", mixer.remoteGain);
    read(file, "monitorGain", mixer.monitorGain);
    read(file, "masterGain", mixer.masterGain);
    read(file, "crossFader", mixer.crossFader);
    read(file, "windowGeometry", mixer.windowGeometry);
    file.endGroup();
    return mixer;
}

void SettingsManager::writeGroup(QSettings& file, const PlayerSettings& player) const
{
    file.beginGroup("Player");
    write(file, "trackStorePath", player.trackStorePath);
    write(file, "skipLeadingSilence", player.skipLeadingSilence);
    write(file, "skipTrailingSilence", player.skipTrailingSilence);
    write(file, "silenceThresholdDb", player.silenceThresholdDb);
    write(file, "crossfadeDuration", player.crossfadeDuration);
    write(file, "playbackMode", player.playbackMode);
    write(file, "crossfadeEnabled", player.crossfadeEnabled);
    write(file, "sortColumn", player.sortColumn);
    write(file, "sortOrder", player.sortOrder);
    write(file, "dockState", player.dockState);
    write(file, "windowGeometry", player.windowGeometry);
    write(file, "showListHeaderState", player.showListHeaderState);
    write(file, "showSoundboardCoverArt", player.showSoundboardCoverArt);
    write(file, "layoutLocked", player.layoutLocked);
    write(file, "currentShowPath", player.currentShowPath);
    write(file, "showDirty", player.showDirty);
    write(file, "lastShowListDir", player.lastShowListDir);
    // Not removed first either; "size" says how many pads there are.
    file.beginWriteArray("soundboardPads", static_cast<int>(player.soundboardPads.size()));
    // The size was already given to beginWriteArray, so with no pads the loop is skipped and the
    // file still says 0. Position carries the meaning: pads with the uids 7, 0 and 12 go to
    // entries 1, 2 and 3.
    for (qsizetype pad = 0; pad < player.soundboardPads.size(); ++pad) {
        file.setArrayIndex(static_cast<int>(pad));
        write(file, "uid", player.soundboardPads.at(pad));
    }
    file.endArray();
    file.endGroup();
}

SettingsManager::PlayerSettings SettingsManager::readGroup(QSettings& file, const PlayerSettings& fallback) const
{
    // These keys fall back on the record's own defaults, not on the values in memory: a file
    // without them means a player that skips nothing and has no show open.
    const PlayerSettings defaults;
    PlayerSettings player = fallback;
    file.beginGroup("Player");
    read(file, "trackStorePath", player.trackStorePath);
    readWithDefault(file, "skipLeadingSilence", player.skipLeadingSilence, defaults.skipLeadingSilence);
    readWithDefault(file, "skipTrailingSilence", player.skipTrailingSilence, defaults.skipTrailingSilence);
    readWithDefault(file, "silenceThresholdDb", player.silenceThresholdDb, defaults.silenceThresholdDb);
    // This read is given no separate default, unlike its neighbours, so the only value it can fall
    // back on is the one copied into the record. The same goes for the other plain reads in this
    // group.
    read(file, "crossfadeDuration", player.crossfadeDuration);
    readWithDefault(file, "playbackMode", player.playbackMode, defaults.playbackMode);
    read(file, "crossfadeEnabled", player.crossfadeEnabled);
    read(file, "sortColumn", player.sortColumn);
    read(file, "sortOrder", player.sortOrder);
    readWithoutDefault(file, "dockState", player.dockState);
    readWithoutDefault(file, "windowGeometry", player.windowGeometry);
    readWithoutDefault(file, "showListHeaderState", player.showListHeaderState);
    read(file, "showSoundboardCoverArt", player.showSoundboardCoverArt);
    read(file, "layoutLocked", player.layoutLocked);
    readWithDefault(file, "currentShowPath", player.currentShowPath, defaults.currentShowPath);
    readWithDefault(file, "showDirty", player.showDirty, defaults.showDirty);
    readWithDefault(file, "lastShowListDir", player.lastShowListDir, defaults.lastShowListDir);
    // The pads copied from the fallback have to go first, because the loop below appends. The list
    // then has exactly one element for each entry counted in the file, and none if the count is 0.
    player.soundboardPads.clear();
    const int padCount = beginBoundedReadArray(file, QStringLiteral("soundboardPads"));
    for (int pad = 0; pad < padCount; ++pad) {
        file.setArrayIndex(pad);
        // Declared inside the loop so that each pad starts from 0 and an entry without a uid
        // cannot take over the uid of the pad before it.
        int uid = 0;
        read(file, "uid", uid);
        // Appended even when the uid is 0, since skipping an entry would move all later pads one
        // place forward.
        player.soundboardPads.append(uid);
    }
    file.endArray();
    file.endGroup();
    return player;
}

void SettingsManager::writeGroup(QSettings& file, const StreamSettings& stream) const
{
    file.beginGroup("StreamSettings");
    write(file, "startOnAppLaunch", stream.startOnAppLaunch);
    write(file, "startStreamingOnSignalDetection", stream.startStreamingOnSignalDetection);
    write(file, "stopStreamingOnSilenceDetection", stream.stopStreamingOnSilenceDetection);
    write(file, "reconnectDelay", stream.reconnectDelay);
    write(file, "reconnectMode", stream.reconnectMode);
    write(file, "showListenerCount", stream.showListenerCount);
    write(file, "updateListenerCountInterval", stream.updateListenerCountInterval);
    file.endGroup();
}

SettingsManager::StreamSettings SettingsManager::readGroup(QSettings& file, const StreamSettings& fallback) const
{
    // The values are only carried into the record here; starting or stopping a stream because of
    // them is left to whoever uses the returned record.
    StreamSettings stream = fallback;
    file.beginGroup("StreamSettings");
    read(file, "startOnAppLaunch", stream.startOnAppLaunch);
    read(file, "startStreamingOnSignalDetection", stream.startStreamingOnSignalDetection);
    read(file, "stopStreamingOnSilenceDetection", stream.stopStreamingOnSilenceDetection);
    read(file, "reconnectDelay", stream.reconnectDelay);
    read(file, "reconnectMode", stream.reconnectMode);
    read(file, "showListenerCount", stream.showListenerCount);
    read(file, "updateListenerCountInterval", stream.updateListenerCountInterval);
    file.endGroup();
    return stream;
}

void SettingsManager::writeGroup(QSettings& file, const RecordSettings& record) const
{
    // The group is named "RecordSettings", not "Record". The texts passed to beginGroup follow no
    // single pattern across the records, so they have to be copied from the matching method rather
    // than derived from the type name.
    file.beginGroup("RecordSettings");
    write(file, "folder", record.folder);
    write(file, "fileName", record.fileName);
    write(file, "encoderName", record.encoderName);
    write(file, "fileSplitInterval", record.fileSplitInterval);
    write(file, "fileSplitIsActive", record.fileSplitIsActive);
    write(file, "syncFileSplitToFullHour", record.syncFileSplitToFullHour);
    write(file, "overwriteExistingFiles", record.overwriteExistingFiles);
    write(file, "startRecordingOnConnect", record.startRecordingOnConnect);
    write(file, "startRecordingWhenConnected", record.startRecordingWhenConnected);
    write(file, "stopRecordingOnDisconnect", record.stopRecordingOnDisconnect);
    write(file, "startRecordingOnAppLaunch", record.startRecordingOnAppLaunch);
    write(file, "startRecordingOnSignalDetection", record.startRecordingOnSignalDetection);
    write(file, "stopRecordingOnSilenceDetection", record.stopRecordingOnSilenceDetection);
    write(file, "deleteRecordingsOlderThanDaysEnabled", record.deleteRecordingsOlderThanDaysEnabled);
    write(file, "deleteRecordingsOlderThanDaysValue", record.deleteRecordingsOlderThanDaysValue);
    write(file, "infoLabelType", record.infoLabelType);
    file.endGroup();
}

SettingsManager::RecordSettings SettingsManager::readGroup(QSettings& file, const RecordSettings& fallback) const
{
    // Starting from the fallback lets files that lack some of these keys load as well: such a file
    // still yields a complete record.
    RecordSettings record = fallback;
    file.beginGroup("RecordSettings");
    read(file, "folder", record.folder);
    read(file, "fileName", record.fileName);
    read(file, "encoderName", record.encoderName);
    read(file, "fileSplitInterval", record.fileSplitInterval);
    read(file, "fileSplitIsActive", record.fileSplitIsActive);
    read(file, "syncFileSplitToFullHour", record.syncFileSplitToFullHour);
    read(file, "overwriteExistingFiles", record.overwriteExistingFiles);
    read(file, "startRecordingOnConnect", record.startRecordingOnConnect);
    read(file, "startRecordingWhenConnected", record.startRecordingWhenConnected);
    read(file, "stopRecordingOnDisconnect", record.stopRecordingOnDisconnect);
    read(file, "startRecordingOnAppLaunch", record.startRecordingOnAppLaunch);
    read(file, "startRecordingOnSignalDetection", record.startRecordingOnSignalDetection);
    read(file, "stopRecordingOnSilenceDetection", record.stopRecordingOnSilenceDetection);
    read(file, "deleteRecordingsOlderThanDaysEnabled", record.deleteRecordingsOlderThanDaysEnabled);
    read(file, "deleteRecordingsOlderThanDaysValue", record.deleteRecordingsOlderThanDaysValue);
    read(file, "infoLabelType", record.infoLabelType);
    file.endGroup();
    return record;
}

void SettingsManager::writeGroup(QSettings& file, const AudioSettings& audio) const
{
    file.beginGroup("AudioSettings");
    write(file, "effectsOrder", audio.effectsOrder);
    // The three device records are flattened into this one group, with the role put before the
    // field name, as in "input1Name" and "input2LeftChannelIndex". The monitor has no key for
    // summing left and right, here or in readGroup.
    write(file, "input1Name", audio.input1.deviceName);
    write(file, "input2Name", audio.input2.deviceName);
    write(file, "monitorName", audio.monitor.deviceName);
    write(file, "sampleRate", audio.sampleRate);
    write(file, "globalAudioBufferDuration", audio.globalAudioBufferDuration);
    write(file, "input1LeftChannelIndex", audio.input1.leftChannelIndex);
    write(file, "input1RightChannelIndex", audio.input1.rightChannelIndex);
    write(file, "input1SumLRToMono", audio.input1.sumLRToMono);
    write(file, "input2LeftChannelIndex", audio.input2.leftChannelIndex);
    write(file, "input2RightChannelIndex", audio.input2.rightChannelIndex);
    write(file, "input2SumLRToMono", audio.input2.sumLRToMono);
    write(file, "monitorLeftChannelIndex", audio.monitor.leftChannelIndex);
    write(file, "monitorRightChannelIndex", audio.monitor.rightChannelIndex);
    write(file, "streamingChannelMode", audio.streamingChannelMode);
    write(file, "recordingChannelMode", audio.recordingChannelMode);
    write(file, "duckingIsEnabled", audio.duckingIsEnabled);
    write(file, "duckingThreshold", audio.duckingThreshold);
    write(file, "duckingAmount", audio.duckingAmount);
    write(file, "duckingEnvelopeAttack", audio.duckingEnvelopeAttack);
    write(file, "duckingEnvelopeRelease", audio.duckingEnvelopeRelease);
    write(file, "duckingDestination", audio.duckingDestination);
    write(file, "signalThreshold", audio.signalThreshold);
    write(file, "silenceThreshold", audio.silenceThreshold);
    write(file, "signalDuration", audio.signalDuration);
    write(file, "silenceDuration", audio.silenceDuration);
    write(file, "showShortTermLUFS", audio.showShortTermLUFS);
    write(file, "disableDithering", audio.disableDithering);
    // Stored as it stands in the record. If readGroup turned the switch on because of a device
    // name and nothing changed it since, the next save makes that value the stored one.
    write(file, "enableASIO", audio.enableASIO);
    write(file, "bufferSizeWarningShown", audio.bufferSizeWarningShown);
    write(file, "defaultInputDeviceInitialized", audio.defaultInputDeviceInitialized);
    file.endGroup();
}

// The order of the reads matters in one respect: the device names must be in the record before the
// host switches are settled, since both switches are derived from them. The other keys are
// independent of each other.
SettingsManager::AudioSettings SettingsManager::readGroup(QSettings& file, const AudioSettings& fallback) const
{
    AudioSettings audio = fallback;
    file.beginGroup("AudioSettings");
    read(file, "effectsOrder", audio.effectsOrder);
    read(file, "sampleRate", audio.sampleRate);
    read(file, "globalAudioBufferDuration", audio.globalAudioBufferDuration);
    read(file, "input1Name", audio.input1.deviceName);
    read(file, "input2Name", audio.input2.deviceName);
    read(file, "monitorName", audio.monitor.deviceName);
    // writeGroup stores no key for enableDirectSound, so the names are the only hint in this
    // group. A match turns it on; without one the value from the fallback stays, so this step
    // never turns it off.
    if (anyDeviceStartsWith(audio, kDirectSoundPrefix)) {
        audio.enableDirectSound = true;
    }
    read(file, "input1LeftChannelIndex", audio.input1.leftChannelIndex);
    read(file, "input1RightChannelIndex", audio.input1.rightChannelIndex);
    read(file, "input1SumLRToMono", audio.input1.sumLRToMono);
    read(file, "input2LeftChannelIndex", audio.input2.leftChannelIndex);
    read(file, "input2RightChannelIndex", audio.input2.rightChannelIndex);
    read(file, "input2SumLRToMono", audio.input2.sumLRToMono);
    read(file, "monitorLeftChannelIndex", audio.monitor.leftChannelIndex);
    read(file, "monitorRightChannelIndex", audio.monitor.rightChannelIndex);
    read(file, "streamingChannelMode", audio.streamingChannelMode);
    read(file, "recordingChannelMode", audio.recordingChannelMode);
    read(file, "duckingIsEnabled", audio.duckingIsEnabled);
    read(file, "duckingThreshold", audio.duckingThreshold);
    read(file, "duckingAmount", audio.duckingAmount);
    read(file, "duckingEnvelopeAttack", audio.duckingEnvelopeAttack);
    read(file, "duckingEnvelopeRelease", audio.duckingEnvelopeRelease);
    read(file, "duckingDestination", audio.duckingDestination);
    read(file, "signalThreshold", audio.signalThreshold);
    read(file, "silenceThreshold", audio.silenceThreshold);
    read(file, "signalDuration", audio.signalDuration);
    read(file, "silenceDuration", audio.silenceDuration);
    read(file, "showShortTermLUFS", audio.showShortTermLUFS);
    read(file, "disableDithering", audio.disableDithering);
    read(file, "bufferSizeWarningShown", audio.bufferSizeWarningShown);
    read(file, "defaultInputDeviceInitialized", audio.defaultInputDeviceInitialized);
    // A device of the ASIO host needs the switch on, whatever the stored switch says.
    if (anyDeviceStartsWith(audio, kAsioPrefix)) {
        // The stored key is not even read in this branch. With "[ASIO] Desk" as the monitor and
        // "enableASIO" stored as false, the record ends up with true.
        audio.enableASIO = true;
    } else {
        // Without an ASIO device nothing forces the switch off: a stored true remains true, so the
        // host can be enabled before any of its devices has been chosen.
        read(file, "enableASIO", audio.enableASIO);
    }
    // Placed after both branches so that the group is closed whichever way the switch was settled.
    file.endGroup();
    return audio;
}
