// The MIDI commands: the 32 defaults, the lookup by name, and the group
// "MIDIControlSettings" with its array "MIDICommands".

#include "core/SettingsManager.h"

#include <iterator>

#include <QSettings>

#include "core/SettingsManagerKeys.h"

using namespace SettingsKeys;

namespace {

using ControlType = MIDICommandTypes::ControlType;

// One row of the default table. It holds only what differs between commands;
// setDefaultMIDICommands fills in the rest with values that are the same for all rows or follow
// from the control type.
struct DefaultCommand {
    QLatin1String commandName;
    // Stays untranslated in the table, because static data is set up without regard to an
    // installed translator. QT_TRANSLATE_NOOP only marks the text for extraction; its context must
    // stay the class name that tr looks under.
    const char* label; // source text of the translated display name
    // Unique within the table, from 1 to 32, but not in row order: the rows run 7, 8, 18, 19, 9. A
    // new row needs an unused number, not the next one after its neighbour.
    ControlType controlType;
    quint8 messageNumber;
};

// Buttons accept NOTE ON and have no soft takeover; continuous controls the reverse.
const DefaultCommand kDefaultCommands[] = {
    {MIDICmd::ConnectAllStations, QT_TRANSLATE_NOOP("SettingsManager", "Connect all Stations"),
     MIDICommandTypes::Button, 1},
    {MIDICmd::DisconnectAllStations, QT_TRANSLATE_NOOP("SettingsManager", "Disconnect all Stations"),
     MIDICommandTypes::Button, 2},
    {MIDICmd::ConnectDisconnectAllStations,
     QT_TRANSLATE_NOOP("SettingsManager", "Connect/Disconnect all Stations"), MIDICommandTypes::Button, 3},
    {MIDICmd::StartRecording, QT_TRANSLATE_NOOP("SettingsManager", "Start recording"), MIDICommandTypes::Button,
     4},
    {MIDICmd::StopRecording, QT_TRANSLATE_NOOP("SettingsManager", "Stop recording"), MIDICommandTypes::Button, 5},
    {MIDICmd::StartStopRecording, QT_TRANSLATE_NOOP("SettingsManager", "Start/Stop recording"),
     MIDICommandTypes::Button, 6},
    {MIDICmd::Input1Gain, QT_TRANSLATE_NOOP("SettingsManager", "Input 1 gain"), MIDICommandTypes::GainControl, 7},
    {MIDICmd::Input2Gain, QT_TRANSLATE_NOOP("SettingsManager", "Input 2 gain"), MIDICommandTypes::GainControl, 8},
    {MIDICmd::AudioPlayerGain, QT_TRANSLATE_NOOP("SettingsManager", "Audio Player gain"),
     MIDICommandTypes::GainControl, 18},
    {MIDICmd::RavixLinkGain, QT_TRANSLATE_NOOP("SettingsManager", "RAVIX Link gain"),
     MIDICommandTypes::GainControl, 19},
    {MIDICmd::StreamingGain, QT_TRANSLATE_NOOP("SettingsManager", "Streaming gain"),
     MIDICommandTypes::GainControl, 9},
    {MIDICmd::RecordingGain, QT_TRANSLATE_NOOP("SettingsManager", "Recording gain"),
     MIDICommandTypes::GainControl, 10},
    {MIDICmd::MonitorGain, QT_TRANSLATE_NOOP("SettingsManager", "Monitor gain"), MIDICommandTypes::GainControl,
     11},
    {MIDICmd::MasterGain, QT_TRANSLATE_NOOP("SettingsManager", "Master gain"), MIDICommandTypes::GainControl, 12},
    // Stored as "Crossfader", shown as the mixer's, beside the player's own crossfader.
    {MIDICmd::Crossfader, QT_TRANSLATE_NOOP("SettingsManager", "Mixer Crossfader"), MIDICommandTypes::FloatSlider,
     13},
    {MIDICmd::MuteUnmuteInput1, QT_TRANSLATE_NOOP("SettingsManager", "Mute/Unmute input 1"),
     MIDICommandTypes::Button, 14},
    {MIDICmd::MuteUnmuteInput2, QT_TRANSLATE_NOOP("SettingsManager", "Mute/Unmute input 2"),
     MIDICommandTypes::Button, 15},
    {MIDICmd::MuteUnmuteAudioPlayer, QT_TRANSLATE_NOOP("SettingsManager", "Mute/Unmute Audio Player"),
     MIDICommandTypes::Button, 20},
    {MIDICmd::MuteUnmuteRavixLink, QT_TRANSLATE_NOOP("SettingsManager", "Mute/Unmute RAVIX Link"),
     MIDICommandTypes::Button, 21},
    {MIDICmd::MuteUnmuteStreaming, QT_TRANSLATE_NOOP("SettingsManager", "Mute/Unmute Streaming"),
     MIDICommandTypes::Button, 16},
    {MIDICmd::MuteUnmuteRecording, QT_TRANSLATE_NOOP("SettingsManager", "Mute/Unmute Recording"),
     MIDICommandTypes::Button, 17},
    {MIDICmd::MuteUnmuteMonitor, QT_TRANSLATE_NOOP("SettingsManager", "Mute/Unmute Monitor"),
     MIDICommandTypes::Button, 22},
    {MIDICmd::DeckAPlayPause, QT_TRANSLATE_NOOP("SettingsManager", "Deck A Play/Pause"), MIDICommandTypes::Button,
     23},
    {MIDICmd::DeckAStop, QT_TRANSLATE_NOOP("SettingsManager", "Deck A Stop"), MIDICommandTypes::Button, 24},
    {MIDICmd::DeckAVolume, QT_TRANSLATE_NOOP("SettingsManager", "Deck A Volume"), MIDICommandTypes::FloatSlider,
     25},
    {MIDICmd::DeckALive, QT_TRANSLATE_NOOP("SettingsManager", "Deck A Live"), MIDICommandTypes::Button, 26},
    {MIDICmd::DeckBPlayPause, QT_TRANSLATE_NOOP("SettingsManager", "Deck B Play/Pause"), MIDICommandTypes::Button,
     27},
    {MIDICmd::DeckBStop, QT_TRANSLATE_NOOP("SettingsManager", "Deck B Stop"), MIDICommandTypes::Button, 28},
    {MIDICmd::DeckBVolume, QT_TRANSLATE_NOOP("SettingsManager", "Deck B Volume"), MIDICommandTypes::FloatSlider,
     29},
    {MIDICmd::DeckBLive, QT_TRANSLATE_NOOP("SettingsManager", "Deck B Live"), MIDICommandTypes::Button, 30},
    {MIDICmd::StartStopShow, QT_TRANSLATE_NOOP("SettingsManager", "Start/Stop Show"), MIDICommandTypes::Button,
     31},
    {MIDICmd::AudioPlayerCrossfader, QT_TRANSLATE_NOOP("SettingsManager", "Audio Player Crossfader"),
     MIDICommandTypes::FloatSlider, 32},
};

// First match by exact, case-sensitive name; -1 when there is none.
int indexOfCommand(const QList<MIDICommandTypes::MIDICommand>& commands, const QString& commandName)
{
    for (qsizetype index = 0; index < commands.size(); ++index) {
        if (commands.at(index).commandName == commandName) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

// The low 8 bits of what the file holds: a hand-edited number can never overflow the field.
quint8 lowByte(int value)
{
    // Wraps instead of clamping: 300 becomes 44, 256 becomes 0 and -1 becomes 255. Values from 128
    // to 255 pass unchanged.
    return static_cast<quint8>(value & 0xFF);
}

} // namespace

// Replaces the whole command list, so bindings and widget pointers held in the old one are gone
// afterwards; the device name stays. The result also fixes which commands can be loaded, since
// readGroup adds none to the list it is given.
void SettingsManager::setDefaultMIDICommands()
{
    QList<MIDICommandTypes::MIDICommand> commands;
    commands.reserve(std::size(kDefaultCommands));
    for (const DefaultCommand& entry : kDefaultCommands) {
        const bool isButton = entry.controlType == MIDICommandTypes::Button;
        MIDICommandTypes::MIDICommand command;
        command.commandName = entry.commandName;
        // Translated once, at this call: a later change of language does not reach the stored text
        // until the list is built again.
        command.displayName = tr(entry.label);
        command.mode = MIDICommandTypes::Absolute;
        command.controlType = entry.controlType;
        command.widget = nullptr;
        // Every command starts switched off, so the default numbers bind nothing by themselves
        // until an entry or a caller enables them.
        command.isEnabled = false;
        command.softTakeover = !isButton;
        command.noteOnSupported = isButton;
        command.channel = 0;
        command.messageNumber = entry.messageNumber;
        command.messageType = 0;
        commands.append(command);
    }
    midiControlSettings.MIDICommands = commands;
}

// The result is a position in the current list, to be checked for -1 before use and looked up
// again after the list has been replaced.
int SettingsManager::findMIDICommandIndex(const QString& commandName) const
{
    return indexOfCommand(midiControlSettings.MIDICommands, commandName);
}

// Writes keys relative to the array entry that is open, so the caller must have called
// setArrayIndex first. Display name, control type, widget and NOTE ON support are not stored; on
// reading they come from the command already in the list.
void SettingsManager::writeEntry(QSettings& file, const MIDICommandTypes::MIDICommand& command) const
{
    write(file, "commandName", command.commandName);
    write(file, "mode", static_cast<int>(command.mode));
    write(file, "isEnabled", command.isEnabled);
    write(file, "softTakeover", command.softTakeover);
    // Widened to int because QSettings writes an int as a readable number, while an 8-bit type
    // would end up as an encoded variant in the INI text.
    write(file, "channel", static_cast<int>(command.channel));
    write(file, "messageNumber", static_cast<int>(command.messageNumber));
    write(file, "messageType", static_cast<int>(command.messageType));
}

// Starts from a full copy of the fallback, so the fields that are never stored survive and a
// missing key leaves its field as it was.
MIDICommandTypes::MIDICommand SettingsManager::readEntry(QSettings& file,
                                                           const MIDICommandTypes::MIDICommand& fallback) const
{
    MIDICommandTypes::MIDICommand command = fallback;
    read(file, "commandName", command.commandName);
    readEnum(file, "mode", command.mode);
    read(file, "isEnabled", command.isEnabled);
    read(file, "softTakeover", command.softTakeover);
    // Read as int and then reduced, so the reduction is the same for every out-of-range number. A
    // missing key keeps the fallback's channel, but a text that is not a number gives 0.
    command.channel = lowByte(file.value("channel", static_cast<int>(command.channel)).toInt());
    command.messageNumber = lowByte(file.value("messageNumber", static_cast<int>(command.messageNumber)).toInt());
    command.messageType = lowByte(file.value("messageType", static_cast<int>(command.messageType)).toInt());
    return command;
}

void SettingsManager::writeGroup(QSettings& file, const MIDIControlSettings& midiControl) const
{
    file.beginGroup("MIDIControlSettings");
    write(file, "deviceName", midiControl.deviceName);
    // Clears the old array first: writing 30 entries over 32 would otherwise leave groups 31 and
    // 32 in the file, and beginBoundedReadArray would count them as held entries. The name is
    // relative, so this must come after beginGroup.
    file.remove("MIDICommands");
    file.beginWriteArray("MIDICommands");
    for (qsizetype index = 0; index < midiControl.MIDICommands.size(); ++index) {
        // The index counts from 0 but the stored group from 1: index 0 lands under
        // "MIDICommands/1".
        file.setArrayIndex(static_cast<int>(index));
        writeEntry(file, midiControl.MIDICommands.at(index));
    }
    // No size was passed to beginWriteArray, so the count is written here, from the highest index
    // that was set.
    file.endArray();
    file.endGroup();
}

// Lays the stored values over a copy of the fallback and returns it. With the group absent the
// array counts 0 entries and the fallback comes back unchanged.
SettingsManager::MIDIControlSettings SettingsManager::readGroup(QSettings& file,
                                                                const MIDIControlSettings& fallback) const
{
    MIDIControlSettings midiControl = fallback;
    file.beginGroup("MIDIControlSettings");
    read(file, "deviceName", midiControl.deviceName);
    // The stored entries only change the bindings of the commands they name; the list keeps
    // its commands, their order, display names and target widgets. Unknown names are skipped.
    QList<MIDICommandTypes::MIDICommand>& commands = midiControl.MIDICommands;
    // The array is open from here on even when the count is 0, so endArray must run in every case,
    // and before endGroup.
    const int entryCount = beginBoundedReadArray(file, QStringLiteral("MIDICommands"));
    for (int entry = 0; entry < entryCount; ++entry) {
        file.setArrayIndex(entry);
        // Matching goes by name, not position: the third stored entry may change the tenth
        // command. If two entries name the same command, the later one is laid over the earlier,
        // key by key.
        const int index = indexOfCommand(commands, file.value("commandName").toString());
        if (index >= 0) {
            // The current element serves as the fallback and is then replaced by the finished
            // copy. Writing through the list detaches it from the caller's, which stays unchanged.
            commands[index] = readEntry(file, commands.at(index));
        }
    }
    file.endArray();
    file.endGroup();
    return midiControl;
}
