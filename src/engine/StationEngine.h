#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "core/LastError.h"
#include "core/SettingsManager.h"
#include "engine/EncoderType.h"
#include "engine/NotificationType.h"

class APBaseNode;
class APBufferSinkNode;
class APBufferSourceNode;
class APDuckerNode;
class APMixerNode;
class APVst3FxNode;
class AudioProcessor;
class Encoder;
class Recorder;
class SignalDetector;
class PortAudioWrapper;
class QThread;
class RavixSourceServer;
class RavixSrtStreamer;
class SendMail;
class SongProtocolWriter;
class Streamer;
class WebManager;

// PortAudio's callback arguments, declared as portaudio.h has them so this header needs none
// of PortAudio's.
struct PaStreamCallbackTimeInfo;
typedef unsigned long PaStreamCallbackFlags;

// The station engine: the device layer, the "Audio Processor Thread" that runs the graph, the
// graph's assembly from the settings, the device callbacks that feed and play it, the
// plug-in states of its VST3 rack, the encoders and streaming clients made from their records
// and the stations' runs, the song titles' way out, the recording, the Link contribution and
// the notifications. It includes no widget and runs under a QCoreApplication; the main window
// owns one, and does the widget side of a build in the slots of the build's signals. GUI
// thread, except the three device callbacks, which run on PortAudio's (or JACK's) threads.
class StationEngine : public QObject, public LastError
{
    Q_OBJECT

public:
    explicit StationEngine(QObject* parent = nullptr);
    // Shuts the audio down when nobody did before.
    ~StationEngine() override;

    // ---------------------------------------------------------------------------------------
    // Devices and processing thread (StationEngine.cpp). GUI thread, once per engine.
    // ---------------------------------------------------------------------------------------
    // Initialises PortAudio and scans the devices with the stored audio settings; the probe
    // cache goes to cacheFilePath.
    void openAudioDevices(const SettingsManager::AudioSettings& audio, const QString& cacheFilePath);
    // Starts the "Audio Processor Thread" with the graph's processor on it.
    void startAudioProcessorThread(const SettingsManager::AudioSettings& audio);
    // Stops the streams (bounded), destroys the graph, ends the processing thread and PortAudio.
    // Once; later calls do nothing.
    void shutDownAudio();
    bool isAudioShutDown() const { return m_audioIsShutDown; }

    PortAudioWrapper* portAudioWrapper() const { return m_portAudioWrapper; }
    AudioProcessor* audioProcessor() const { return m_audioProcessor; }

    // Stops every stream, then empties the callback lists: a running callback has returned
    // once its stream is stopped, so no list changes under it.
    void stopAllDeviceStreams();
    // The same stops for the close, given up after timeoutMs: false (with a warning naming the
    // device) when PortAudio has not returned by then, and the devices must stay alive.
    bool stopAllDeviceStreamsWithin(int timeoutMs);

    // ---------------------------------------------------------------------------------------
    // Device callbacks (StationEngineDeviceCallbacks.cpp)
    // ---------------------------------------------------------------------------------------
    // While set, the three device callbacks return at once (the monitor plays silence): from
    // the start of a graph rebuild to its end, and for good once the engine shuts down.
    // Written on the GUI thread, read on the device threads.
    static std::atomic<bool> shuttingDown;

    // PortAudio stream callbacks, registered on the devices by the graph build. Their user
    // data is the AudioDevice; each finds its node through its own entry in the device's list.
    static int input1Callback(const void* input, void* output, unsigned long frameCount,
                              const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                              void* userData);
    static int input2Callback(const void* input, void* output, unsigned long frameCount,
                              const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                              void* userData);
    static int monitorCallback(const void* input, void* output, unsigned long frameCount,
                               const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                               void* userData);

    // Re-initialises PortAudio and restarts the streams of the current devices. Nothing in the
    // program calls it.
    void restartAudioStreams();

    // The program's JACK client lost its input (the server or the device's client went away)
    // or has it back; the stations go on with silence meanwhile, and the window says so.
    void reportAudioInputLost(const QString& reason);
    void reportAudioInputRestored();
    // The text about the audio input; empty while it is there.
    QString audioInputLostText() const { return m_audioInputLostText; }

    // ---------------------------------------------------------------------------------------
    // The graph (StationEngineAudioChain.cpp, StationEngineRouting.cpp)
    // ---------------------------------------------------------------------------------------
    // Why a build failed, for the box the operator gets.
    struct GraphBuildFailure {
        QString message;
        QString boxTitle;
        // A critical box even when the caller waits for the result.
        bool isCritical = false;
    };
    // Tears the graph down and builds it again from these settings (devices, rates, channels,
    // ducking, block duration) and the store's current records (everything else), then starts
    // the streams. False with the reason recorded in LastError and given in failure. Either way
    // the device callbacks stay muted until finishGraphBuild: the caller first does its own
    // steps (and, after a failure, its box). The signals below are emitted during the build, in
    // its order, by direct call.
    bool buildGraph(const SettingsManager::AudioSettings& audioSettings, GraphBuildFailure& failure);
    // The first steps of every rebuild: the streams stop and the graph is destroyed. Called
    // alone it leaves the engine without a graph, as a build that failed early does.
    void tearDownGraph();
    // After a successful build: the input sources take the device blocks.
    void activateInputSources();
    // Unmutes the device callbacks.
    void finishGraphBuild();

    // The configured effects of this position between the two ports, in the stored order and
    // the rack last; a direct connection when none is routed there.
    void insertEffectsBetweenNodes(APBaseNode* sourceNode, int sourcePort, APBaseNode* destinationNode,
                                   int destinationPort, const QString& position);
    // The monitor mux plays the first switched-on monitor source; false when none is on.
    bool selectMonitorInput(const SettingsManager::AudioSettings& audioSettings);
    void connectMonitorOutput(APBaseNode* sourceNode, int sourcePort);
    // The stored ducking values to a ducker; a null one is left alone.
    static void applyDuckingValues(APDuckerNode* ducker, const SettingsManager::AudioSettings& audio);
    // The crossfader law on the master mixer's inputs 0 and 1, value -100 to 100; a null
    // mixer does nothing.
    static void applyCrossFaderGains(APMixerNode* mixer, float value);

    // The node of this name in the current graph, or null when this build made none.
    APBaseNode* findNode(const QString& name) const { return m_nodes.value(name, nullptr); }
    template<typename Node>
    Node* node(const QString& name) const
    {
        return dynamic_cast<Node*>(findNode(name));
    }
    // Names of the nodes of the current graph.
    QStringList nodeNames() const { return m_nodes.keys(); }
    // Unloads the rack's plug-ins on this thread, before the processor destroys the rack.
    void emptyVst3Rack();

    // The nodes the device callbacks read; their addresses are the callbacks' user data.
    APBufferSourceNode* input1CallbackNode = nullptr;
    APBufferSourceNode* input2CallbackNode = nullptr;
    APBufferSinkNode* monitorCallbackNode = nullptr;

    // ---------------------------------------------------------------------------------------
    // Encoders and streaming clients from their records (StationEngineFactories.cpp). GUI
    // thread.
    // ---------------------------------------------------------------------------------------
    // The LastError code of a factory that refused a record's value with its one box, which
    // named the station (or the recording), the record and the field.
    static constexpr int kInvalidStationValue = 16;
    // A new, not yet initialised encoder from the named encoder record, fed from the signal
    // sink of the type; null with the reason in LastError, after a box (stationBoxSignal or
    // errorBoxSignal) unless no record has that name. Values the codec would not take are
    // refused here, for the station named (or the recording), with kInvalidStationValue. The
    // caller owns it.
    Encoder* setupEncoder(QString encoderName, EncoderType encoderType, const QString& stationName = QString());
    // A new streaming client for the named server record, set up for the (initialised)
    // encoder's format; null with the reason in LastError. A port the client cannot use or
    // an Icecast record without a mount point is refused with a box naming the station, and
    // kInvalidStationValue. The caller owns it.
    Streamer* setupStreamerServer(QString serverName, Encoder* encoder, const QString& stationName = QString());
    // The stored intervals, bounded to the settings dialog's ranges.
    int songUpdateDelayMs() const;
    int listenerCountIntervalMs() const;

    // ---------------------------------------------------------------------------------------
    // The stations (StationEngineStations.cpp; the connection's events and the encoded data in
    // StationEngineStreamingPath.cpp): one record per entry of the store's station list, in
    // its order, each with its run (encoder, the encoder's thread, streamer). The engine
    // decides when a station starts, goes online, fails and stops, and reports it through the
    // signals below. GUI thread.
    // ---------------------------------------------------------------------------------------
    enum class StationState { Offline = 0, Connecting = 1, Connected = 2 };
    Q_ENUM(StationState)
    // The LastError codes of a refused going live.
    static constexpr int kStationChainNotReady = 2;
    static constexpr int kNoStationFound = 5;
    // setupStation's results.
    static constexpr int kStationSetupDone = 0;
    static constexpr int kStationSetupFailed = 12;
    static constexpr int kStationSetupNoServer = 14;
    static constexpr int kStationSetupNoEncoder = 15;

    // New records from the store's station list (a list without stations gets "Station #1"),
    // every station of the old list stopped and released first.
    void loadStations();
    int stationCount() const { return static_cast<int>(m_stations.size()); }
    // An index out of range reads Offline, an empty name and null objects.
    StationState stationState(int index) const;
    QString stationName(int index) const;
    QString stationServerName(int index) const;
    // The first set-up of a single station gives it the only server; in memory only.
    void setStationServerName(int index, const QString& serverName);
    Encoder* stationEncoder(int index) const;
    QThread* stationEncoderThread(int index) const;
    Streamer* stationStreamer(int index) const;
    // The count the station's server last reported, -1 while none came since its set-up.
    int stationListenerCount(int index) const;

    // True when the graph has its mixer and both signal sinks, so a station or the recording
    // can be fed.
    bool isStationChainReady() const;
    // The same, with the refusal box and LastError kStationChainNotReady when it is not.
    bool checkStationChainReady();
    // Go Live: every offline station is set up and every enabled one started; their refusals
    // show once all were tried.
    void goLive();
    // Go Offline: every live station stops, and the recording too where the settings ask.
    void goOffline();
    // A station's Connect: set up and started when it is offline.
    void connectStation(int index);
    // kStationSetupDone when the station is ready to connect; else one of the other results,
    // after its box.
    int setupStation(int index);
    // Connecting, then the streamer's connect.
    void startStation(int index);
    // Stops a Connecting or Connected station; always 0.
    int stopStation(int index);
    // Ends what a previous run of the station left and deletes its streamer, encoder and
    // thread.
    void releaseStation(int index);
    // From the point the close can no longer be cancelled: no station starts.
    void refuseStationStarts();
    // The close: every station stops, a streamer's retry or time-out too, and no connection
    // failure box shows from then on.
    void endStationsForClose();
    // Every station's objects released; the close's step after endStationsForClose.
    void releaseStations();
    // Stops every live station and releases every station's objects.
    void shutDownStations();
    // After a graph rebuild: every Connected station is fed by the new streaming sink.
    void rejoinStreamingFeeds();
    // The title to the station's streamer and encoder as they are when it is delivered.
    void deliverSongToStation(int index, const QString& song);
    // The stream settings onto every live station's streamer.
    void applyStationStreamSettings();
    // While held, the stations' refusal boxes wait; they show when the outermost hold is
    // released, so a box waiting for its answer keeps no station after it off air.
    void holdStationBoxes();
    void releaseStationBoxes();

public slots:
    // Queued from the station encoders' threads; the bytes go to the sender's streamer while
    // it is Streaming.
    void encodedDataForStreamingAvailableSlot(const QByteArray& encodedData, Encoder* sender, int codecState);

public:
    // ---------------------------------------------------------------------------------------
    // Song titles (StationEngineSongs.cpp). GUI thread.
    // ---------------------------------------------------------------------------------------
    // Makes the protocol file's writer from the stored settings; once, at start.
    void setupSongProtocol();
    void updateSongProtocolSettings();
    // The title to one station: a Link station sends it as metadata; any other updates its
    // server's title and, where the codec carries titles, its stream, and notifies as the
    // song switches ask. A null streamer (a station released meanwhile) gets nothing.
    void deliverSong(Streamer* streamer, Encoder* encoder, const QString& song);
    // The title's line in the protocol file, while the file is switched on.
    void writeSongProtocol(const QString& song, int totalListenerCount);
    // A station's listener count, for the Link contributor while one is connected.
    void forwardListenerCountToLink(int listenerCount);

    // ---------------------------------------------------------------------------------------
    // Recording (StationEngineRecording.cpp). GUI thread.
    // ---------------------------------------------------------------------------------------
    // Starts a recording with this initialised encoder, which the engine takes: the encoder's
    // thread, the first file from the record settings, the feed from "recording signal sink"
    // and the split plan; status 1 after it. False with the reason for the operator; the
    // encoder is then deleted and a file this start made is removed.
    bool startRecording(Encoder* encoder, QString& failure);
    // The stop request of every stop requester: only while recording (status 1); the data
    // path ends the file at the codec's next stream end, or the stop time-out without it.
    void requestRecordingStop();
    // Ends a running recording before the engine goes: waits, turning the event loop, until
    // the file is complete or the stop time-out has closed it.
    void shutDownRecording();
    // After a graph rebuild: a recording that was fed is fed by the new recording sink.
    void rejoinRecordingFeed();
    // "Split now": only while recording; the schedule stays.
    void requestFileSplitNow();
    // The split timer's tick.
    void onFileSplitTimer();
    // Queued from the recording encoder's thread, one call per encoded block; codecState is
    // the codec's stream state after that block.
    void encodedDataForRecordingAvailableSlot(const QByteArray& encBuf, Encoder* sender, int codecState);
    // For the close: no split from now on, and what a stop that timed out left behind (the
    // encoder and its thread) goes.
    void stopFileSplitTimer();
    void releaseRecordingEncoder();
    // 0 not recording, 1 recording, 2 scheduled; anything else is only stored.
    void setRecordingStatus(int status);

    int recordingStatus() const { return m_recordingStatus; }
    Encoder* recordingEncoder() const { return m_recordingEncoder; }
    QThread* recordingEncoderThread() const { return m_recordingEncoderThread; }
    Recorder* recorder() const { return m_recorder; }
    bool isFileSplitRequested() const { return m_fileSplitRequested; }
    bool isRecordingStopRequested() const { return m_stopRecordingRequested; }
    QDateTime nextFileSplitTime() const { return m_nextFileSplitTime; }
    int fileSplitTimerIntervalMs() const { return m_fileSplitTimer.isActive() ? m_fileSplitTimer.interval() : -1; }
    // Seams for tests: the clock the split planning reads (the system clock when empty) and
    // the file size at which a WAV recording asks for a split.
    void setRecordingClock(std::function<QDateTime()> clock);
    void setWavSplitThresholdBytes(qint64 byteCount);
    // The recording's clock now.
    QDateTime recordingNow() const;

    // ---------------------------------------------------------------------------------------
    // Notifications (StationEngineNotifications.cpp). GUI thread.
    // ---------------------------------------------------------------------------------------
    // The station an event is about, as its placeholders name it.
    struct NotificationStation {
        QString name;
        QString serverName;
    };
    // Makes the main HTTP service, with the bare version as user agent; once, at start. Never
    // deleted: it ends with the process.
    void createWebManager();
    WebManager* webManager() const { return m_webManager; }
    // Both send unconditionally; callers look at the event's switches. The station is null
    // for events that are not about a station.
    void sendMailNotification(NotificationType type, const NotificationStation* station);
    void requestURLNotification(NotificationType type, const NotificationStation* station);
    // Where expanded text goes decides how outside values (song, station, server) enter it:
    // into a mail without control characters, into a URL percent-encoded.
    enum class PlaceholderUse { MailText, Url };
    void expandPlaceholders(QString& text, const NotificationStation* station,
                            PlaceholderUse use = PlaceholderUse::MailText) const;
    // An event's mail and HTTP notification, as the event's switches ask; the station is
    // null for events that are not about a station.
    void notifyEvent(NotificationType type, const NotificationStation* station = nullptr);
    // The song as the stations got it last, prefix and suffix included.
    void setNotificationSong(const QString& song);
    QString notificationSong() const { return m_notificationSong; }

    // ---------------------------------------------------------------------------------------
    // VST3 rack slot states (StationEngineVst3Slots.cpp). GUI thread.
    // ---------------------------------------------------------------------------------------
    // The rack's index of the slot, -1 when the rack has none of that id (or there is no rack).
    int findVst3SlotIndex(const QString& slotId) const;
    // The plug-in's state into the settings store, while the operator wants it remembered.
    void saveVst3SlotState(int slotIndex);
    // Every slot of the current rack, index 0 upwards: before a rebuild and at close.
    void saveAllVst3SlotStates();
    void onVst3PluginStateChanged(const QString& slotId);
    // The stored enable switches and bypass onto the rack's slots.
    void applyVst3SlotStates();
    // Fills the new rack from the configured slot list, each with its saved state; a step of
    // the build's completion. The rack, or null when the graph has none.
    APVst3FxNode* restoreVst3Slots();
    // The effects dialog's changes to the configured list, onto the rack when there is one.
    void addVst3Plugin(const QString& slotId, const QString& pluginPath, const QString& classUid);
    void removeVst3Plugin(int index, const QString& slotId);
    void moveVst3Plugin(int fromIndex, int toIndex);
    void setVst3BypassAll(bool bypassAll);
    void setVst3SlotEnabled(int index, bool isEnabled);

    // ---------------------------------------------------------------------------------------
    // The controls' values for the running graph (StationEngineControls.cpp). GUI thread.
    // ---------------------------------------------------------------------------------------
    // The stored channel choice of input 1 or 2, or of the monitor, to its node, between two
    // blocks.
    void applyInputChannels(int inputNumber);
    void applyMonitorChannels();
    // The crossfader law on the master mixer, value -100 to 100, in one block.
    void setCrossFader(float value);
    // Whether a player source plays: the player's input is in the mix while one does.
    bool isDeckAPlaying() const { return m_isDeckAPlaying; }
    bool isDeckBPlaying() const { return m_isDeckBPlaying; }
    bool isSoundboardPlaying() const { return m_isSoundboardPlaying; }

    // ---------------------------------------------------------------------------------------
    // Signal and silence detection on the stations' blocks (StationEngineSignalDetection.cpp).
    // GUI thread.
    // ---------------------------------------------------------------------------------------
    // The stored thresholds and durations to the detection, which then reports the next
    // signal or silence afresh.
    void applySignalDetectionSettings();

    // ---------------------------------------------------------------------------------------
    // Link contribution (StationEngineRavixLink.cpp). GUI thread.
    // ---------------------------------------------------------------------------------------
    // Makes the Link source server and starts it when it is enabled; once, at start.
    void setupRavixLink();
    // Stops the server and starts it again when enabled.
    void applyRavixLinkSettings();
    RavixSourceServer* ravixSourceServer() const { return m_ravixSourceServer; }

signals:
    // A station's (or the recording's) set-up was refused: a critical box for the operator.
    // Held while several stations start (holdStationBoxes).
    void stationBoxSignal(const QString& title, const QString& text);
    // A critical box to show at once.
    void errorBoxSignal(const QString& title, const QString& text);

    // A station's state changed; emitted by direct call where the engine decides it.
    void stationStateChangedSignal(int index, StationEngine::StationState state);
    // The station's streamer was asked to connect.
    void stationStartedSignal(int index);
    // The station's server reported its listeners (-1: unknown).
    void listenerCountChangedSignal(int index, int listenerCount);
    // Encoded bytes went to the station's streamer; by direct call from the queued block.
    void stationDataSentSignal(int index, qint64 byteCount);
    // A connection failed: the "Connection failed" box, emitted once the streamer's own signal
    // has returned. The engine goes on after the box has been answered.
    void connectionFailedBoxSignal(bool isCritical, const QString& text);
    // A station's refusal the Station Manager mends: a box that offers to open it.
    void stationManagerBoxSignal(const QString& text);
    // Going live without any server or any encoder record.
    void noServersBoxSignal();
    void noEncodersBoxSignal();

    // The audio input went (text for the operator) or came back.
    void audioInputLostSignal(const QString& text);
    void audioInputRestoredSignal();
    // The JACK server came back at another rate or appeared late; queued from the JACK client.
    void jackServerChangedSignal();

    // Emitted during a build or teardown, by direct call, where the widget side does its part:
    // the streams still run and the old nodes still exist (whatever holds one lets it go).
    void graphAboutToBeTornDownSignal();
    // Input 1 or 2 has more than one channel, so its channel choice can change while it runs.
    void inputChannelsSelectableSignal(int inputNumber);
    // The monitor's nodes exist; isChannelSelectable as for the inputs.
    void monitorBuiltSignal(bool isChannelSelectable);
    // The player's decks and soundboard have their nodes.
    void playerNodesBuiltSignal();
    // The monitor mux and output are connected; a monitor source was chosen from the settings.
    void monitorRoutedSignal(bool isMonitorSourceSelected);

    // The Link server's notice for the operator: a warning (not started) or information (a
    // busy port replaced by the one bound, which the settings now hold).
    void ravixLinkNoticeSignal(bool isWarning, const QString& text);
    void ravixLinkPortChangedSignal();
    // The contributor came (with its stream's format) or went, or sent a song title.
    void ravixLinkClientConnectedSignal(const QString& codec, int bitrate, int sampleRate, int channels);
    void ravixLinkClientDisconnectedSignal();
    void ravixLinkSongSignal(const QString& song);

    // The stations' blocks have carried a signal, or silence, for the configured duration;
    // each once until the other one (or a change of the detection's settings) comes.
    void signalDetected();
    void silenceDetected();

    // The recording's status changed (see setRecordingStatus).
    void recordingStatusChangedSignal(int status);
    // The recording writes into a new file (after a split).
    void recordingFileChangedSignal(const QString& filePath);
    // The data path closed the last file of a stopped recording; the encoder still exists.
    void recordingStoppedSignal();
    // The stopped recording's encoder and thread are gone and the status is 0.
    void recordingEndedSignal();
    // The file could not take more, or not be closed: the recording stopped for this reason.
    void recordingFailedSignal(const QString& reason);

    // A plug-in of the VST3 rack was refused for another processor's binary: text is the
    // box for the operator. The refusal is in the log whether or not a window shows it.
    void vst3ArchitectureMismatchSignal(const QString& text);

private:
    // The Link hello with the record's password as it stands now.
    void sendLinkHello(RavixSrtStreamer* streamer, const QString& serverName, int codec, int bitRate, int sampleRate,
                       int channelCount);
    // Saves the slot's state whenever its plug-in reports a change.
    void watchVst3PluginState(int slotIndex);
    // Starts the server from the stored Link settings; a port fallback is stored and
    // announced, a missing password is announced once until the server runs or is switched
    // off.
    void startRavixLinkServer();
    void onRavixLinkClientConnected(const QString& codec, int bitrate, int sampleRate, int channels);
    void onRavixLinkClientDisconnected();
    void onRavixLinkSongChanged(const QString& song);
    void onNotificationMailSent(SendMail* mail, bool success, const QString& errorMessage);
    void onRecordingStopped();
    void planFirstFileSplit();
    // Arms the split timer for the time left until m_nextFileSplitTime, at most as long as a
    // timer can wait.
    void armFileSplitTimer(const QDateTime& now);
    qint64 fileSplitIntervalMs() const;
    void connectRecordingTriggers();
    // The recording sink's blocks to the recording encoder, and their end.
    void joinRecordingFeed();
    void leaveRecordingFeed();
    void armRecordingStopHandler();
    // The data path per codec family; each returns at once after a failure stopped the
    // recording.
    void writeFlushedCodecBlock(const QByteArray& block, int codecState, int endState);
    void writeOpusBlock(const QByteArray& block, int codecState);
    void writeWavBlock(const QByteArray& block);
    void requestRecordingStreamEnd();
    // False when the recorder failed; the recording is then already stopped.
    bool writeRecordingBytes(const QByteArray& bytes);
    bool seekRecording(qint64 position);
    bool rewriteWavHeader();
    bool writeFlacStreamInfo();
    bool splitRecordingFile();
    // Closes the last file, cuts the sink from the encoder and emits recordingStoppedSignal.
    void finishRecordingFile(const QString& stopMessage);
    void onRecordingStopTimeout();
    // A recorder failure: the recording stops as a stop does, then recordingFailedSignal.
    void failRecording(const QString& reason);
    // The recorder's message for one of its error codes (Recorder::ErrorCode).
    QString recorderFailureReason(int code) const;

    // A station's run mechanics.
    // The encoder's own thread, named after the encoder, started, with the encoder moved onto
    // it; null when no thread could be started.
    QThread* startStationEncoderThread(Encoder* encoder, const QString& encoderName);
    // The station is online: a new codec stream where the codec needs one, and the streaming
    // sink's blocks to its encoder (never twice). A null encoder does nothing.
    void startStationEncoding(Encoder* encoder);
    // After a graph rebuild: the new streaming sink feeds the encoder that was fed.
    void rejoinStreamingFeed(Encoder* encoder);
    // Cuts the streaming sink's feed into the encoder.
    void leaveStreamingFeed(Encoder* encoder);
    // One encoded block to the streamer; false (and dropped) unless it is Streaming.
    bool sendStationData(Streamer* streamer, const QByteArray& encodedData);
    // A live station's stop: the feed cut, the stream stopped, the codec closed, the thread
    // ended and deleted. Encoder and streamer stay for the next start to release.
    void stopStationRun(Encoder* encoder, QThread*& encoderThread, Streamer* streamer);
    // Ends what a run left (the thread quit and waited for first) and deletes its streamer,
    // encoder and thread; all three read null afterwards.
    void releaseStationRun(Encoder*& encoder, QThread*& encoderThread, Streamer*& streamer);

    // One station of the list and its run.
    struct Station {
        QString name;
        QString serverName;
        QString encoderName;
        StationState state = StationState::Offline;
        Encoder* encoder = nullptr;
        QThread* encoderThread = nullptr;
        Streamer* streamer = nullptr;
        int listenerCount = -1;
        // Online since it last went live: a refusal that ends it then takes it off the air.
        bool hasBeenOnAir = false;
    };
    bool isStationIndexValid(int index) const { return index >= 0 && index < m_stations.size(); }
    bool isStationOffline(int index) const { return stationState(index) == StationState::Offline; }
    bool isStationLive(int index) const { return stationState(index) != StationState::Offline; }
    bool isStationEnabled(int index) const;
    // The index of the station whose streamer (or encoder) this is, -1 for none.
    int stationIndexOf(const Streamer* streamer) const;
    int stationIndexOf(const Encoder* encoder) const;
    void setStationState(int index, StationState state);
    void notifyStationEvent(NotificationType type, int index);
    // Offline after the server refused it; the operator is told when this took it off the air.
    void endRefusedStation(int index);
    // The streamer's reports of one station, connected at its set-up.
    void connectStationStreamer(Streamer* streamer);
    void onStationOnline(int index);
    void onStreamEstablished(Streamer* streamer);
    void onServerResponseError(Streamer* streamer, int failedReason, const QString& serverResponse);
    void onConnectionLost(Streamer* streamer, int state);
    void onConnectionTimeout(Streamer* streamer);
    void onHelloRejected(Streamer* streamer, const QString& errorMessage);
    // Emits connectionFailedBoxSignal once the streamer's signal has returned; with
    // isOfflineWhenClosed the station goes Offline after the box while it is still in the
    // attempt the box is about.
    void showConnectionFailedBox(Streamer* streamer, bool isCritical, const QString& text, bool isOfflineWhenClosed);
    // A refusal box now, or when the holds are released.
    void showStationRefusal(const std::function<void()>& emitBox);
    void showStationBox(const QString& title, const QString& text);

    // The streaming sink's blocks to the detection, for the graph just built.
    void watchStreamingLevel();
    // The player sources' play states of the graph just built, followed into the mix.
    void watchPlayerSources();
    // The player's input joins the mix at once and leaves it only after a grace time without
    // any of its sources playing.
    void updatePlayerInputActive();

    // Creates a node through the processor and keeps it under its name.
    template<typename Node, typename... Args>
    Node* addNode(const QString& name, Args&&... args);
    // Connects two ports; a refusal is logged by the node or the processor, and the build goes
    // on. False when refused.
    bool connectNodes(APBaseNode* source, int sourcePort, APBaseNode* destination, int destinationPort);
    // Destroys every node (waiting for each one's block) and forgets their names.
    void clearNodes();

    // GUI thread only.
    PortAudioWrapper* m_portAudioWrapper = nullptr;
    AudioProcessor* m_audioProcessor = nullptr;
    QThread* m_audioProcessorThread = nullptr;
    bool m_audioIsShutDown = false;
    QString m_audioInputLostText;
    // The engine's child; started at start-up when the Link server is switched on.
    RavixSourceServer* m_ravixSourceServer = nullptr;
    bool m_isRavixLinkPasswordWarningShown = false;
    // Node pointers by the graph's node names; emptied at every rebuild.
    QHash<QString, APBaseNode*> m_nodes;

    // The recording; GUI thread only, like every member of this block.
    Encoder* m_recordingEncoder = nullptr;
    // Stays closed after a stop until the next start replaces it.
    Recorder* m_recorder = nullptr;
    QThread* m_recordingEncoderThread = nullptr;
    // Counts the recordings started; each one's encoded blocks carry its count through the
    // queue, so that what an earlier encoder queued before it was deleted is told apart even
    // when the next encoder was made at the same address.
    quint64 m_recordingGeneration = 0;
    bool m_fileSplitRequested = false;
    bool m_stopRecordingRequested = false;
    QDateTime m_nextFileSplitTime;
    int m_recordingStatus = 0;
    QTimer m_fileSplitTimer;
    // Set once the codec was asked to end its stream for the pending split or stop.
    bool m_recordingStreamEndRequested = false;
    QTimer m_stopRecordingTimer;
    QMetaObject::Connection m_recordingSinkConnection;
    // The recording encoder takes the recording sink's blocks: from the start until its file
    // is finished, across graph rebuilds.
    bool m_isRecordingFed = false;
    QMetaObject::Connection m_recordingStopConnection;
    bool m_recordingTriggersConnected = false;
    std::function<QDateTime()> m_recordingClock;
    // 1 MiB and one byte below 4 GiB: the WAV header's 32-bit size fields must still hold
    // the block that follows the request.
    qint64 m_wavSplitThresholdBytes = 4293918719LL;

    // The stations; GUI thread.
    QList<Station> m_stations;
    // Counts the lists loaded: a box's event loop may replace the list under a caller that
    // goes through it by index.
    quint64 m_stationListGeneration = 0;
    bool m_areStationStartsRefused = false;
    // Set when the window closes: connection failure boxes still queued are dropped.
    bool m_areStationBoxesClosed = false;
    // The holds open now, and the refusals they keep back in the order they came.
    int m_stationBoxHoldCount = 0;
    QList<std::function<void()>> m_heldStationBoxes;

    // The player sources' play states; GUI thread. A delayed switch-off of the player's input
    // holds only while no change came after it.
    bool m_isDeckAPlaying = false;
    bool m_isDeckBPlaying = false;
    bool m_isSoundboardPlaying = false;
    int m_playerIdleGeneration = 0;

    // Fed on the processing thread, set from the GUI thread; shared with the sink's
    // connection.
    std::shared_ptr<SignalDetector> m_signalDetector;

    // Notifications; GUI thread.
    WebManager* m_webManager = nullptr;
    // The engine's child, made by setupSongProtocol.
    SongProtocolWriter* m_songProtocolWriter = nullptr;
    QString m_notificationSong;
};
