#pragma once

#include <array>
#include <memory>
#include <tuple>
#include <vector>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QLatin1String>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTime>

#include "core/EmailSettings.h"
#include "core/LastError.h"
#include "core/MIDICommandTypes.h"

class QSettings;

// The stable names of the 32 MIDI commands; each is also the command's key "commandName" in
// the settings file and is never translated.
namespace MIDICmd {
inline constexpr QLatin1String ConnectAllStations{"Connect all Stations"};
inline constexpr QLatin1String DisconnectAllStations{"Disconnect all Stations"};
inline constexpr QLatin1String ConnectDisconnectAllStations{"Connect/Disconnect all Stations"};
inline constexpr QLatin1String StartRecording{"Start recording"};
inline constexpr QLatin1String StopRecording{"Stop recording"};
inline constexpr QLatin1String StartStopRecording{"Start/Stop recording"};
inline constexpr QLatin1String Input1Gain{"Input 1 gain"};
inline constexpr QLatin1String Input2Gain{"Input 2 gain"};
inline constexpr QLatin1String AudioPlayerGain{"Audio Player gain"};
inline constexpr QLatin1String RavixLinkGain{"RAVIX Link gain"};
inline constexpr QLatin1String StreamingGain{"Streaming gain"};
inline constexpr QLatin1String RecordingGain{"Recording gain"};
inline constexpr QLatin1String MonitorGain{"Monitor gain"};
inline constexpr QLatin1String MasterGain{"Master gain"};
inline constexpr QLatin1String Crossfader{"Crossfader"};
inline constexpr QLatin1String MuteUnmuteInput1{"Mute/Unmute input 1"};
inline constexpr QLatin1String MuteUnmuteInput2{"Mute/Unmute input 2"};
inline constexpr QLatin1String MuteUnmuteAudioPlayer{"Mute/Unmute Audio Player"};
inline constexpr QLatin1String MuteUnmuteRavixLink{"Mute/Unmute RAVIX Link"};
inline constexpr QLatin1String MuteUnmuteStreaming{"Mute/Unmute Streaming"};
inline constexpr QLatin1String MuteUnmuteRecording{"Mute/Unmute Recording"};
inline constexpr QLatin1String MuteUnmuteMonitor{"Mute/Unmute Monitor"};
inline constexpr QLatin1String DeckAPlayPause{"Deck A Play/Pause"};
inline constexpr QLatin1String DeckAStop{"Deck A Stop"};
inline constexpr QLatin1String DeckAVolume{"Deck A Volume"};
inline constexpr QLatin1String DeckALive{"Deck A Live"};
inline constexpr QLatin1String DeckBPlayPause{"Deck B Play/Pause"};
inline constexpr QLatin1String DeckBStop{"Deck B Stop"};
inline constexpr QLatin1String DeckBVolume{"Deck B Volume"};
inline constexpr QLatin1String DeckBLive{"Deck B Live"};
inline constexpr QLatin1String StartStopShow{"Start/Stop Show"};
inline constexpr QLatin1String AudioPlayerCrossfader{"Audio Player Crossfader"};
} // namespace MIDICmd

// The one settings store: the whole configuration as public records that the windows and the
// station engine read and change directly on the GUI thread, and the INI file they come
// from. Reached through instance(); lives until the program exits. The mutex guards only the
// file and the paths derived from it, never the records.
class SettingsManager : public QObject, public LastError
{
    Q_OBJECT

public:
    enum ErrorCode : int {
        NotInitialized = 1, // no QSettings object
        FileUnusable = 2, // the file or its folder cannot be used, or cannot be created
        StatusAfterAccess = 3, // QSettings reports an error after writing or reading the file
        StatusAfterOpen = 4, // QSettings reports an error right after opening
        Success = 7,
    };

    enum ProtectedWindow : int {
        SettingsWindowProtection = 0,
        StationManagerProtection = 1,
        ServerManagerProtection = 2,
        EncoderManagerProtection = 3,
        SchedulerProtection = 4,
        EffectsProtection = 5,
        MixerProtection = 6,
    };
    static constexpr int kProtectedWindowCount = 7;

    // One saved plug-in state as the listing shows it; the header fields of its file.
    struct Vst3StateFileInfo {
        QString pluginName;
        QString vendor;
        QString classUid;
        QString pluginPath;
        QString filePath;
        qint64 fileSize = 0; // bytes
        QDateTime lastModified;
    };

    // Where the platform keeps the user's music; empty when it names no such place.
    using LocationLookup = QString (*)();

    enum SchedulerAction : int {
        StartStreaming = 0,
        StopStreaming = 1,
        StartRecording = 2,
        StopRecording = 3,
        StartShow = 4,
        StopShow = 5,
    };

    enum SchedulerInterval : int {
        Daily = 0,
        Weekly = 1,
        Monthly = 2,
        Once = 3,
    };

    // ---- Station records: the four arrays "StreamerServer", "Encoder", "StreamerWidget"
    // and "Scheduler". Stations name their server and encoder; nothing refers by position.

    struct ServerSettings {
        QString name;
        QString address;
        QString mountpoint;
        QString user;
        QString password;
        QString streamID;
        QString whip;
        QString bearerToken;
        QString icyName;
        QString icyDescription;
        QString icyGenre;
        QString icyURL;
        QString icyIRC;
        QString icyICQ;
        QString icyAIM;
        QString customListenersURL;
        QString customListenersMountpoint;
        quint32 port = 0;
        int icecastProtocol = 0; // 0 the HTTP PUT login, any other the legacy SOURCE login
        int serverType = 1; // 1 Icecast, 2 Shoutcast, 3 WebRTC (no client is built), 4 RAVIX Link
        bool useEncryption = false;
        bool icyIsPublic = false;
        bool useICYMetadata = false;
    };

    struct MP3Settings {
        int bitRate = 128; // kbit/s
        int sampleRate = 48000;
        int encodingMode = 0; // MP3Encoder::BitRateMode: 0 CBR, 1 VBR, 2 ABR
        int quality = 3;
        int stereoMode = 0;
        int vbrQuality = 4;
        int vbrMinBitRate = 32;
        int vbrMaxBitRate = 320;
        bool vbrForceMinBitRate = false;
        bool lowPassFreqActive = false;
        double lowPassFreq = 0.0; // kHz, as are the other three filter values
        bool lowPassWidthActive = false;
        double lowPassWidth = 0.0;
        bool highPassFreqActive = false;
        double highPassFreq = 0.0;
        bool highPassWidthActive = false;
        double highPassWidth = 0.0;
    };

    struct AACSettings {
        int bitRate = 128;
        int sampleRate = 48000;
        int encodingMode = 0; // AACEncoder::BitRateMode: 0 CBR, 1 VBR
        int profile = 0; // AACEncoder::Profile: 0 by bit rate, 1 AAC-LC, 2 HE-AAC, 3 HE-AACv2
        int manualBandwidth = 20000; // Hz
        bool enableManualBandwidth = false;
        bool afterburner = true;
    };

    struct OpusSettings {
        int bitRate = 128;
        int sampleRate = 48000; // shown only; Opus always runs at 48000 Hz
        int encodingMode = 1; // OPUSEncoder::BitRateMode: 0 CBR, any other VBR
        int quality = 10;
        int optimization = 0; // 0 music, any other speech
        int maxBandwidth = 4; // 0 4 kHz, 1 6 kHz, 2 8 kHz, 3 12 kHz, 4 20 kHz
    };

    struct VorbisSettings {
        int bitRate = 128;
        int sampleRate = 48000;
        int encodingMode = 1; // VorbisEncoder::BitRateMode: 0 CBR, 1 VBR, 2 ABR
        float vbrQuality = 1.0f;
        int abrMinBitrate = 0; // 0 unset
        int abrMaxBitrate = 0;
    };

    struct FLACSettings {
        int bitDepth = 0; // 0 16 bit, 1 24 bit
        int sampleRate = 48000;
    };

    struct WAVSettings {
        int bitDepth = 0; // 0 16 bit, 1 24 bit, 2 32 bit
    };

    // Every entry holds all six blocks; only the block of its codec goes to the file.
    struct EncoderSettings {
        QString name;
        int codec = 0; // EncoderCodec
        MP3Settings mp3;
        AACSettings aac;
        OpusSettings opus;
        VorbisSettings vorbis;
        FLACSettings flac;
        WAVSettings wav;
    };

    struct StationSettings {
        QString name;
        QString serverName;
        QString encoderName;
        bool isEnabled = true;
        int infoLabelType = 0; // which of the panel's three information views shows
    };

    struct SchedulerSettings {
        QString name;
        int schedulerAction = StartStreaming;
        int schedulerInterval = Weekly;
        QTime time = QTime(0, 0);
        QDate date = QDate(2000, 1, 1);
        int dayOfWeek = 0; // 0 Monday to 6 Sunday
        QStringList streamerList;
        int dayOfMonth = 1;
        bool allStreamers = true;
        bool isEnabled = false;
        bool withStreaming = true;
        bool useSpecificShowFile = false;
        QString showFilePath;

        // Every field: the scheduler tells its entries apart by their whole record.
        bool operator==(const SchedulerSettings& other) const
        {
            return std::tie(name, schedulerAction, schedulerInterval, time, date, dayOfWeek, streamerList, dayOfMonth,
                            allStreamers, isEnabled, withStreaming, useSpecificShowFile, showFilePath) ==
                   std::tie(other.name, other.schedulerAction, other.schedulerInterval, other.time, other.date,
                            other.dayOfWeek, other.streamerList, other.dayOfMonth, other.allStreamers,
                            other.isEnabled, other.withStreaming, other.useSpecificShowFile, other.showFilePath);
        }
        bool operator!=(const SchedulerSettings& other) const { return !(*this == other); }
    };

    // ---- Audio path groups. Routing values name the effect's insertion point:
    // "in 1+2,out s+r", "in 1+2,out s", "in 1+2,out r", "in 1,out s+r", "in 2,out s+r",
    // "player,out s+r".

    struct EqualizerSettings {
        bool isEnabled = false;
        QString routing = QStringLiteral("in 1+2,out s+r");
        QString presetName = QStringLiteral("Manual");
        QList<double> bands = QList<double>(10, 0.0); // dB, in the order of equalizerFrequencies
    };

    struct LimiterSettings {
        bool isEnabled = false;
        QString routing = QStringLiteral("in 1+2,out s+r");
        float preGainLog = 0.0f; // dB
        float ceiling = -0.1f; // dB
        float attack = 0.0001f; // s
        float release = 0.01f; // s
    };

    struct CompressorSettings {
        bool isEnabled = false;
        QString routing = QStringLiteral("in 1+2,out s+r");
        int modeIdx = 0; // APCompressorNode::DetectionMode: 0 RMS, 1 peak
        float threshold = -5.0f; // dB
        float ratio = 4.0f;
        float attack = 0.001f; // s
        float release = 0.05f; // s
        float makeupGainLog = 0.0f; // dB
    };

    struct Vst3PluginSlot {
        QString slotId; // UUID text without braces; the plug-in's state file is found by it
        QString pluginPath;
        QString pluginClassUid;
        bool isEnabled = true;
        bool editorVisible = false;
    };

    struct Vst3FxSettings {
        bool bypassAll = false;
        bool rememberPluginSettings = true;
        QString routing = QStringLiteral("in 1+2,out s+r");
        QString pluginsSearchFolder;
        QList<Vst3PluginSlot> plugins; // in processing order
    };

    struct PlayerSettings {
        QString trackStorePath; // empty: the library's default
        bool skipLeadingSilence = false;
        bool skipTrailingSilence = false;
        double silenceThresholdDb = -50.0;
        double crossfadeDuration = 10.0; // s
        int playbackMode = 0;
        bool crossfadeEnabled = false;
        int sortColumn = -1; // -1 unsorted
        int sortOrder = 0;
        QByteArray dockState;
        QByteArray windowGeometry;
        QByteArray showListHeaderState;
        QList<int> soundboardPads; // track uid per pad, in pad order
        bool showSoundboardCoverArt = true;
        bool layoutLocked = false;
        QString currentShowPath;
        bool showDirty = false;
        QString lastShowListDir;
    };

    struct MixerSettings {
        bool input1Muted = false;
        bool input2Muted = false;
        bool playerMuted = false;
        bool monitorMuted = false;
        bool streamingMuted = false;
        bool recordingMuted = false;
        bool remoteMuted = false;
        bool input1MonitorEnabled = false;
        bool input2MonitorEnabled = false;
        bool playerMonitorEnabled = false;
        bool remoteMonitorEnabled = false;
        bool streamingMonitorEnabled = true;
        bool recordingMonitorEnabled = false;
        double input1Gain = 0.0; // dB, as are the other gains
        double input2Gain = 0.0;
        double playerGain = 0.0;
        double streamingGain = 0.0;
        double recordingGain = 0.0;
        double remoteGain = 0.0;
        double monitorGain = 0.0;
        double masterGain = 0.0;
        float crossFader = 0.0f;
        QByteArray windowGeometry;
    };

    struct StreamSettings {
        bool startOnAppLaunch = false;
        bool startStreamingOnSignalDetection = false;
        bool stopStreamingOnSilenceDetection = false;
        bool showListenerCount = true;
        int updateListenerCountInterval = 10;
        double reconnectDelay = 1.0; // s
        int reconnectMode = 1; // Streamer::ReconnectMode: 0 never, 1 normal, 2 always
    };

    struct RecordSettings {
        QString folder;
        QString fileName;
        QString encoderName;
        int fileSplitInterval = 60; // minutes
        bool fileSplitIsActive = false;
        bool syncFileSplitToFullHour = false;
        bool overwriteExistingFiles = false;
        bool startRecordingOnConnect = false;
        bool startRecordingWhenConnected = false;
        bool stopRecordingOnDisconnect = false;
        bool startRecordingOnAppLaunch = false;
        bool startRecordingOnSignalDetection = false;
        bool stopRecordingOnSilenceDetection = false;
        bool deleteRecordingsOlderThanDaysEnabled = false;
        int deleteRecordingsOlderThanDaysValue = 30;
        int infoLabelType = 1;
    };

    struct AudioDeviceSelection {
        QString deviceName; // empty: none
        int leftChannelIndex = 0; // device channels counted from 0
        int rightChannelIndex = 1;
        bool sumLRToMono = false; // inputs only; never stored for the monitor
    };

    // A value type: a copy goes with every audio change to the graph builder.
    struct AudioSettings {
        int sampleRate = 48000;
        AudioDeviceSelection input1;
        AudioDeviceSelection input2;
        AudioDeviceSelection monitor;
        QString effectsOrder = QStringLiteral("eq,comp,lim");
        int streamingChannelMode = 1; // 0 mono, 1 stereo
        int recordingChannelMode = 1;
        bool enableASIO = false; // stored; no effect on Linux
        bool enableDirectSound = false; // not stored; set when a device name says so
        bool duckingIsEnabled = false;
        int duckingThreshold = -24; // dB
        int duckingAmount = 18; // dB
        double duckingEnvelopeAttack = 0.005; // s
        double duckingEnvelopeRelease = 0.1; // s
        int duckingDestination = 0;
        double globalAudioBufferDuration = 0.05; // s per processing block
        int signalThreshold = -50; // dB
        int silenceThreshold = -50; // dB
        double signalDuration = 0.1; // s
        double silenceDuration = 5.0; // s
        bool showShortTermLUFS = false;
        bool disableDithering = false;
        bool bufferSizeWarningShown = false;
        bool defaultInputDeviceInitialized = false;
    };

    // ---- Song, remote control, notification and miscellaneous groups. Title templates
    // use "%ARTIST%" and "%TITLE%".

    struct SongUpdateSettings {
        bool updateFromTextFile = false;
        QString songFileOutputFormat = QStringLiteral("%ARTIST% - %TITLE%");
        int songFileReadMode = 0; // 0 first line, 1 artist and title lines, 2 last line
        QString textFilePath;
        bool updateFromWindowTitle = false;
        QString windowTitleAppName;
        QString windowTitleRemoveText;
        bool updateFromApplication = false;
        QString applicationName = QStringLiteral("Music/iTunes"); // or "Spotify", "VOX"
        QString applicationOutputFormat = QStringLiteral("%ARTIST% - %TITLE%");
        bool updateFromURL = false;
        int updateInterval = 1; // s
        QString URL;
        bool updateFromRavixPlayer = false;
        QString ravixPlayerOutputFormat = QStringLiteral("%ARTIST% - %TITLE%");
        bool updateFromNetwork = false;
        int port = 4000;
        QString protocol = QStringLiteral("UDP"); // or "TCP"
        QString networkInputFormat = QStringLiteral("%ARTIST%:%TITLE%");
        QString networkOutputFormat = QStringLiteral("%ARTIST% - %TITLE%");
        QString songPrefix;
        QString songSuffix;
        int updateDelay = 0; // s
        bool forceUTF8 = false;
    };

    struct SongProtocolSettings {
        bool writeProtocolFile = false;
        QString folder; // a missing key reads as the documents folder
        QString fileName = QStringLiteral("RAVIX song protocol %Y-%m.csv");
        QString songFormat = QStringLiteral("%ARTIST% - %TITLE%");
        QString delimiter = QStringLiteral(",");
    };

    struct NetworkControlSettings {
        int port = 4128; // the command server also tries the 99 ports after it
        QString allowFrom = QStringLiteral("Disabled"); // or "Local only", "Network"
        // "Network" only: comma-separated addresses and CIDR subnets that may send commands;
        // empty admits every sender.
        QString allowedSenders;
    };

    struct MIDIControlSettings {
        QString deviceName = QStringLiteral("None");
        // Always the 32 commands: the store fills them, loading only changes their bindings.
        QList<MIDICommandTypes::MIDICommand> MIDICommands;
    };

    struct RavixLinkSettings {
        bool serverEnabled = false;
        int listenPort = 9000;
        QString serverPassword;
    };

    // Events in each block: connected, disconnected, recording started, recording stopped,
    // recording file split, song updated, silence detected, signal detected.
    struct NotificationSettings {
        QString mailServer;
        int mailPort = 25;
        bool useTLS = false;
        QString mailUser;
        QString mailPassword;
        QString mailSender;
        QString mailRecipient;
        bool sendMailWhenConnected = false;
        bool sendMailWhenDisconnected = false;
        bool sendMailWhenRecordingStarted = false;
        bool sendMailWhenRecordingStopped = false;
        bool sendMailWhenRecordingFileSplit = false;
        bool sendMailWhenSongUpdated = false;
        bool sendMailWhenSilenceDetected = false;
        bool sendMailWhenSignalDetected = false;
        QString mailSubject = QStringLiteral("RAVIX Notification");
        QString mailBody = QStringLiteral("On %DATE% %TIME% the event %EVENT% occurred.");
        QString httpMethod = QStringLiteral("GET");
        bool openURLWhenConnected = false;
        bool openURLWhenDisconnected = false;
        bool openURLWhenRecordingStarted = false;
        bool openURLWhenRecordingStopped = false;
        bool openURLWhenRecordingFileSplit = false;
        bool openURLWhenSongUpdated = false;
        bool openURLWhenSilenceDetected = false;
        bool openURLWhenSignalDetected = false;
        QString connectedURL;
        QString disconnectedURL;
        QString recordingStartedURL;
        QString recordingStoppedURL;
        QString recordingFileSplitURL;
        QString songUpdatedURL;
        QString silenceDetectedURL;
        QString signalDetectedURL;
    };

    struct SecuritySettings {
        QString caCertFile;
        QString caCertFolder;
        bool ignoreAllSSLErrors = false;
        bool allowHostnameMismatch = false;
        bool allowSelfSignedCertificates = false;
        bool allowExpiredCertificates = false;
    };

    struct MiscSettings {
        bool checkForUpdates = true;
        bool stayOnTop = false;
        bool rememberWindowGeometry = false;
        bool minimizeToTray = false;
        bool confirmOnClose = false;
        QString customWindowTitle;
        QRect windowGeometry = QRect(0, 0, 1024, 768);
        int logLevel = 3; // LogLevel Info
        int uiScalePercent = 100;
        // The update check's server; empty means the build's address (RAVIX_UPDATE_URL).
        QString updateServerUrl;
    };

    SettingsManager(const SettingsManager&) = delete;
    SettingsManager& operator=(const SettingsManager&) = delete;

    static SettingsManager* instance();

    // ---- The file and the folders. These take the mutex for their whole run, so none of
    // them may be called from another of them.
    ErrorCode init(const QString& configFilePath);
    QString getPath();
    QString getConfigDirectory(); // empty when not initialised
    QString getDefaultConfigDirectory();
    void setInstanceDirectory(const QString& dir);

    // Without the mutex; GUI thread.
    QString getInstanceDirectory() const;
    // The song protocol's default folder. It and the recordings folder are stored as time
    // patterns, so a "%" in the path above them ("Show %d", "100%") comes escaped; unescaped,
    // the files went to a folder named after the date.
    QString getDocumentsFolder() const;
    QString getLibraryFolder() const;
    // The recordings folder a new configuration gets: "recordings" in the instance directory,
    // else "RAVIX recordings" in the Music folder (the home folder when there is none).
    QString getDefaultRecordingsFolder() const;
    // The player's automatic show copy: "autosave.ravixshow" in the instance directory, else
    // in the writable application data folder. The player has the folder made; the instance
    // creator only reads from there and must not create folders in a running configuration.
    enum class FolderCreation { Create, DontCreate };
    QString getAutosaveShowPath(FolderCreation folderCreation) const;

    // ---- The whole file. saveToFile and loadFromFile take the mutex; saveToFileInternal
    // relies on its caller holding it. Both keep the file and a folder they create private
    // to the user, since the file holds server and mail passwords.
    ErrorCode saveToFile();
    ErrorCode saveToFileInternal();
    // A file that does not read as a configuration (a format error, or neither a version nor
    // any setting the store knows) is first copied beside itself; without the copy the store
    // lets go of the file (FileUnusable). A file with nothing known in it gets the defaults.
    ErrorCode loadFromFile();

    // What the last load did with a file it could not read.
    struct UnreadableFile {
        bool isUnreadable = false;
        QString copyPath; // "<file>.unreadable-YYYYMMDD-HHMMSS", mode 0600
        bool hasUsableSettings = false; // settings were read from it; otherwise the defaults
    };
    UnreadableFile getUnreadableFile();

    // ---- Defaults of a new file and the conversion of older ones; no mutex, the loader
    // calls them while it holds it.
    ErrorCode setDefaultSettings();
    void setDefaultSchedulers();
    ErrorCode upgradeSettings(int fromVersion, int toVersion);
    // The platform's lookup unless replaced; a test stands in for a platform without one.
    void setMusicLocationLookup(LocationLookup lookup);

    // ---- Plug-in state files in "vst3_states" beside the settings file; no mutex. On a store
    // that is not initialised they refuse with "Settings are not initialized" in the error
    // record; their other failures end in false or an empty result and a "VST3: " warning.
    static QString generateSlotId();
    QString getAudioDevicesCachePath() const;
    QString getVst3StatesFolder() const;
    static QString sanitizePluginName(const QString& name);
    QString getVst3StateFilePath(const QString& pluginName, const QString& classUid, const QString& slotId) const;
    bool saveVst3PluginState(const QString& pluginName, const QString& vendor, const QString& classUid,
                             const QString& pluginPath, const QString& slotId, const QByteArray& state) const;
    QByteArray readVst3StateFile(const QString& filePath) const;
    // With the plug-in's class UID, only the file that plug-in wrote for the slot is taken.
    QByteArray loadVst3PluginStateBySlotId(const QString& slotId, const QString& classUid = QString()) const;
    QByteArray loadVst3PluginStateByClassUid(const QString& classUid) const;
    bool deleteVst3PluginStateBySlotId(const QString& slotId) const;
    bool deleteVst3PluginStateByFilePath(const QString& filePath) const;
    QList<Vst3StateFileInfo> listVst3PluginStates() const;

    // ---- The settings lock "RAVIX.pwd" beside the settings file, opened anew by every
    // call; only the protection flags are kept in memory. GUI thread. On a store that is not
    // initialised each refuses (false, an empty path) with "Settings are not initialized".
    QString getPasswordFilePath();
    bool isPasswordSet();
    bool isProtected(ProtectedWindow window);
    // Derives the key (slow on purpose) while a password is set.
    bool checkPassword(const QString& password);
    // True only when the new hash, salt and flags reached the file.
    bool setPassword(const QString& password);
    // False when the lock file, or the folder it would be made in, cannot be written; the
    // window that asked tells the operator.
    bool checkPasswordFileWritable();
    bool saveProtectionFlags();
    bool removePassword();

    // ---- MIDI commands; no mutex.
    void setDefaultMIDICommands();
    int findMIDICommandIndex(const QString& commandName) const;

    // Creates the folder with its missing parents; the folder itself gets 0700. True when
    // it exists afterwards.
    static bool makeOwnerOnlyFolder(const QString& folderPath);

    // ---- Records to and from the INI file. An entry function reads or writes the array
    // entry the caller has selected; a group function opens its own group. Reading starts
    // from the fallback record, so a missing key keeps the fallback's value, except where the
    // file format fixes a default whatever the fallback is. They take no lock, so the
    // loader and saver can call them while they hold the mutex.
    void writeEntry(QSettings& file, const ServerSettings& server) const;
    void writeEntry(QSettings& file, const EncoderSettings& encoder) const;
    void writeEntry(QSettings& file, const StationSettings& station) const;
    void writeEntry(QSettings& file, const SchedulerSettings& scheduler) const;
    void writeEntry(QSettings& file, const Vst3PluginSlot& slot) const;
    void writeEntry(QSettings& file, const MIDICommandTypes::MIDICommand& command) const;
    ServerSettings readEntry(QSettings& file, const ServerSettings& fallback) const;
    EncoderSettings readEntry(QSettings& file, const EncoderSettings& fallback) const;
    StationSettings readEntry(QSettings& file, const StationSettings& fallback) const;
    SchedulerSettings readEntry(QSettings& file, const SchedulerSettings& fallback) const;
    Vst3PluginSlot readEntry(QSettings& file, const Vst3PluginSlot& fallback) const;
    MIDICommandTypes::MIDICommand readEntry(QSettings& file,
                                              const MIDICommandTypes::MIDICommand& fallback) const;

    void writeGroup(QSettings& file, const EqualizerSettings& equalizer) const;
    void writeGroup(QSettings& file, const CompressorSettings& compressor) const;
    void writeGroup(QSettings& file, const LimiterSettings& limiter) const;
    void writeGroup(QSettings& file, const Vst3FxSettings& vst3Fx) const;
    void writeGroup(QSettings& file, const MixerSettings& mixer) const;
    void writeGroup(QSettings& file, const PlayerSettings& player) const;
    void writeGroup(QSettings& file, const StreamSettings& stream) const;
    void writeGroup(QSettings& file, const RecordSettings& record) const;
    void writeGroup(QSettings& file, const AudioSettings& audio) const;
    void writeGroup(QSettings& file, const SongUpdateSettings& songUpdate) const;
    void writeGroup(QSettings& file, const SongProtocolSettings& songProtocol) const;
    void writeGroup(QSettings& file, const NetworkControlSettings& networkControl) const;
    void writeGroup(QSettings& file, const MIDIControlSettings& midiControl) const;
    void writeGroup(QSettings& file, const RavixLinkSettings& ravixLink) const;
    void writeGroup(QSettings& file, const NotificationSettings& notification) const;
    void writeGroup(QSettings& file, const SecuritySettings& security) const;
    void writeGroup(QSettings& file, const MiscSettings& misc) const;
    EqualizerSettings readGroup(QSettings& file, const EqualizerSettings& fallback) const;
    CompressorSettings readGroup(QSettings& file, const CompressorSettings& fallback) const;
    LimiterSettings readGroup(QSettings& file, const LimiterSettings& fallback) const;
    Vst3FxSettings readGroup(QSettings& file, const Vst3FxSettings& fallback) const;
    MixerSettings readGroup(QSettings& file, const MixerSettings& fallback) const;
    PlayerSettings readGroup(QSettings& file, const PlayerSettings& fallback) const;
    StreamSettings readGroup(QSettings& file, const StreamSettings& fallback) const;
    RecordSettings readGroup(QSettings& file, const RecordSettings& fallback) const;
    AudioSettings readGroup(QSettings& file, const AudioSettings& fallback) const;
    SongUpdateSettings readGroup(QSettings& file, const SongUpdateSettings& fallback) const;
    SongProtocolSettings readGroup(QSettings& file, const SongProtocolSettings& fallback) const;
    NetworkControlSettings readGroup(QSettings& file, const NetworkControlSettings& fallback) const;
    MIDIControlSettings readGroup(QSettings& file, const MIDIControlSettings& fallback) const;
    RavixLinkSettings readGroup(QSettings& file, const RavixLinkSettings& fallback) const;
    NotificationSettings readGroup(QSettings& file, const NotificationSettings& fallback) const;
    SecuritySettings readGroup(QSettings& file, const SecuritySettings& fallback) const;
    MiscSettings readGroup(QSettings& file, const MiscSettings& fallback) const;

    // ---- The configuration; GUI thread, no lock, no notification. A window that changes a
    // record saves the file afterwards.
    const std::vector<float> equalizerFrequencies; // Hz per band; fixed, not stored
    const int settingsVersion = 6;
    QList<ServerSettings> servers;
    QList<EncoderSettings> encoders;
    QList<StationSettings> stations;
    QList<SchedulerSettings> schedulers;
    EqualizerSettings equalizerSettings;
    LimiterSettings limiterSettings;
    CompressorSettings compressorSettings;
    Vst3FxSettings vst3FxSettings;
    PlayerSettings playerSettings;
    MixerSettings mixerSettings;
    StreamSettings streamSettings;
    RecordSettings recordSettings;
    AudioSettings audioSettings;
    SongUpdateSettings songUpdateSettings;
    SongProtocolSettings songProtocolSettings;
    NetworkControlSettings networkControlSettings;
    MIDIControlSettings midiControlSettings;
    RavixLinkSettings ravixLinkSettings;
    NotificationSettings notificationSettings;
    SecuritySettings securitySettings;
    MiscSettings miscSettings;
    std::array<bool, kProtectedWindowCount> protectionFlags; // by ProtectedWindow; kept in the lock file

private:
    SettingsManager();
    ~SettingsManager() override;

    // The folder of the open file with a trailing "/", without the mutex; empty when not
    // initialised.
    QString settingsFolder() const;
    QString passwordFilePath(const QString& folder) const;
    bool isPasswordSetAt(const QString& passwordFile) const;
    // Records "Settings are not initialized" for the calling function when the path that
    // needs a settings folder is empty, and says so.
    bool refuseWithoutSettings(const QString& path, const std::string& function);
    void readProtectionFlags(const QString& passwordFile);
    QByteArray loadVst3PluginStateByKey(const QString& key) const;
    QByteArray loadVst3PluginStateBySuffix(const QString& suffix) const;
    // The loader's rules for the rack slots and the plug-in keys of older files. True when a
    // slot got a new id (an entry without one, or the migrated single plug-in).
    bool settleVst3Slots(QSettings& file);
    void migrateInlinePluginState(QSettings& file);
    // Creates a missing folder (0700) and file (0600) before QSettings writes to them, and
    // takes the group and other bits off an existing file: the file then never exists
    // readable by others, not even for a moment. False when the file cannot be prepared.
    static bool prepareOwnerOnlyFile(const QString& filePath);
    // The whole configuration into the file's keys, without syncing.
    void writeRecords(QSettings& file) const;
    // True when the file holds a group or key the saver writes.
    bool holdsKnownSetting(const QSettings& file) const;
    // The loader's first step on an existing file: copies it away when it cannot be read, and
    // empties it (isReplaced) when nothing in it can be used.
    ErrorCode keepUnreadableFile(bool& isReplaced);

    // Guards the file and the paths: not recursive.
    QMutex mutex;
    QString instanceDirectory; // absolute; empty without an instance directory
    LocationLookup musicLocationLookup;
    std::unique_ptr<QSettings> settings; // the open file; absent until init succeeds
    UnreadableFile unreadableFile; // of the last load
};
