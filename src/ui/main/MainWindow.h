#pragma once

#include <atomic>
#include <functional>

#include <QHash>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include "core/CommandLineArgs.h"
#include "core/LastError.h"
#include "core/SettingsManager.h"
#include "player/PlayerWindow.h"

class APBaseNode;
class APBufferSinkNode;
class APBufferSourceNode;
class APMixerNode;
class AudioDevice;
class AudioProcessor;
class EffectsWindow;
class MixerWindow;
class PortAudioWrapper;
class QCloseEvent;
class QThread;
class QWidget;
class RavixSourceServer;
class SettingsWindow;

// PortAudio's callback arguments, declared as portaudio.h has them so this header needs none
// of PortAudio's.
struct PaStreamCallbackTimeInfo;
typedef unsigned long PaStreamCallbackFlags;

namespace Ui {
class MainWindow;
}

// The application window and, through the area files in src/engine/, the station engine: the
// audio processing graph built from the audio settings, the device streams that feed and play
// it, the stations, the recording, the song titles and the notifications. Made once by the
// start-up code while the single-instance lock is held, and destroyed before the lock is
// released. GUI thread, except the three device callbacks, which run on PortAudio's threads.
class MainWindow : public QMainWindow, public LastError
{
    Q_OBJECT

public:
    explicit MainWindow(const CommandLineArgs& args, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Queues a warning box for when the event loop runs: problems found while the window is
    // being built never stop that with a modal box. Queued boxes come one after another, in
    // the order they were queued.
    void showWarningDeferred(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Any failure is queued as a warning box; messages then keep going to standard error.
    void startLog();
    void logCleanedArguments() const;
    // Opens the settings file the command line chose, then creates or loads it and applies
    // the configured log level. Failures are recorded by the store; the window comes up.
    void initSettings();
    void showWarning(const QString& text);
    void showDeferredWarnings();

    const CommandLineArgs m_args;
    QStringList m_deferredWarnings;
    Ui::MainWindow* ui = nullptr;

    // ---------------------------------------------------------------------------------------
    // Devices and processing thread (MainWindowAudioChain.cpp, MainWindowDeviceCallbacks.cpp)
    // ---------------------------------------------------------------------------------------
public:
    // While set, the three device callbacks return at once (the monitor plays silence): from
    // the start of a graph rebuild to its end, and for good once the window closes. Written
    // on the GUI thread, read on PortAudio's.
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

    PortAudioWrapper* portAudioWrapper() const { return m_portAudioWrapper; }
    AudioProcessor* audioProcessor() const { return m_audioProcessor; }

private:
    void initAudioDevices();
    // Each configured device name that the scan did not find is reported once an event loop
    // runs and emptied in the in-memory settings.
    void reportMissingDevices();
    void startAudioProcessorThread();
    // Stops every stream, then empties the callback lists: a running callback has returned
    // once its stream is stopped, so no list changes under it.
    void stopAllDeviceStreams();
    void shutDownAudio();

    PortAudioWrapper* m_portAudioWrapper = nullptr;
    AudioProcessor* m_audioProcessor = nullptr;
    QThread* m_audioProcessorThread = nullptr;
    bool m_audioIsShutDown = false;

    // ---------------------------------------------------------------------------------------
    // Audio chain (MainWindowAudioChain.cpp)
    // ---------------------------------------------------------------------------------------
public slots:
    // Tears the graph down and builds it again from these settings (devices, rates, channels,
    // ducking, block duration) and the store's current records (everything else); the
    // callback, when set, receives whether the build completed.
    void setupAudioProcessingChainSlot(SettingsManager::AudioSettings audioSettings,
                                       std::function<void(bool success)> callback);

public:
    // The node of this name in the current graph, or null when this build made none.
    APBaseNode* findNode(const QString& name) const { return m_nodes.value(name, nullptr); }
    template<typename Node>
    Node* node(const QString& name) const
    {
        return dynamic_cast<Node*>(findNode(name));
    }
    // Names of the nodes of the current graph.
    QStringList nodeNames() const { return m_nodes.keys(); }
    // The first steps of every rebuild: the streams stop and the graph is destroyed. Called
    // alone it leaves the window without a graph, as a build that failed early does.
    void tearDownAudioChain();

    // The nodes the device callbacks read; their addresses are the callbacks' user data.
    APBufferSourceNode* input1CallbackNode = nullptr;
    APBufferSourceNode* input2CallbackNode = nullptr;
    APBufferSinkNode* monitorCallbackNode = nullptr;

private:
    // Creates a node through the processor and keeps it under its name in the node map.
    template<typename Node, typename... Args>
    Node* addNode(const QString& name, Args&&... args);
    // Connects two ports; a refusal is logged by the node or the processor, and the build goes
    // on. False when refused.
    bool connectNodes(APBaseNode* source, int sourcePort, APBaseNode* destination, int destinationPort);
    // Closes the rack's editors and unloads its plug-ins on this thread, before the processor
    // destroys the rack.
    void emptyVst3Rack();
    // Records the failure, shows the box the rules ask for and tells the caller.
    void failAudioChain(const QString& prefix, const QString& message, int code, const QString& boxTitle,
                        bool isCritical, const std::function<void(bool)>& callback);

    // Node pointers by the graph's node names; emptied at every rebuild.
    QHash<QString, APBaseNode*> m_nodes;
    // The parent of the boxes of the current rebuild.
    QWidget* m_chainBoxParent = nullptr;
    // Deck states carried across a rebuild.
    PlayerWindow::DeckStates m_savedDeckStates;

    // ---------------------------------------------------------------------------------------
    // Windows the engine drives (stand-ins until their own issues complete them)
    // ---------------------------------------------------------------------------------------
public:
    MixerWindow* mixerWindow() const { return m_mixerWindow; }
    PlayerWindow* playerWindow() const { return m_playerWindow; }
    SettingsWindow* settingsWindow() const { return m_settingsWindow; }
    EffectsWindow* effectsWindow() const { return m_effectsWindow; }
    RavixSourceServer* ravixSourceServer() const { return m_ravixSourceServer; }

private:
    MixerWindow* m_mixerWindow = nullptr;
    PlayerWindow* m_playerWindow = nullptr;
    SettingsWindow* m_settingsWindow = nullptr;
    EffectsWindow* m_effectsWindow = nullptr;
    // Not started here; the Link contribution starts it.
    RavixSourceServer* m_ravixSourceServer = nullptr;

    // ---------------------------------------------------------------------------------------
    // Effects insertion, monitor selection and cue (MainWindowRouting.cpp)
    // ---------------------------------------------------------------------------------------
public:
    // The configured effects of this position between the two ports, in the stored order and
    // the rack last; a direct connection when none is routed there.
    void insertEffectsBetweenNodes(APBaseNode* sourceNode, int sourcePort, APBaseNode* destinationNode,
                                   int destinationPort, const QString& position);
    void selectMonitorInput(const SettingsManager::AudioSettings& audioSettings);
    void connectMonitorOutput(APBaseNode* sourceNode, int sourcePort);
    void applyCueState();
    // 1 to 6 for the set monitor button, 0 for none.
    int monitorSelectionIndex() const;
    bool confirmMonitorUnmuted();
    void restoreMonitorSelection(int index);

    void onMonitorSelectionChanged();
    void onDeckCueChanged(int deckIndex, bool on);
    void onSoundboardCueChanged(bool on);

    // The monitor button index to give back when the last Cue goes off; 0 for none.
    int monitorSelectionBeforeCue = 0;

    // ---------------------------------------------------------------------------------------
    // Control wiring (MainWindowControls.cpp)
    // ---------------------------------------------------------------------------------------
public:
    void onLufsUpdated(float loudness);
    void onCrossFaderChanged(float value);
    void onInput1ChannelChanged();
    void onInput2ChannelChanged();
    void onMonitorChannelChanged();
    void onDeckAActiveChanged(bool active);
    void onDeckBActiveChanged(bool active);
    void onSoundboardActiveChanged(bool active);
    void updatePlayerInputActive();

    // Play state of the three file sources.
    bool deckAPlaying = false;
    bool deckBPlaying = false;
    bool soundboardPlaying = false;

public:
    // The crossfader law on the master mixer's inputs 0 and 1, value -100 to 100; a null
    // mixer does nothing.
    static void applyCrossFaderGains(APMixerNode* mixer, float value);

private:
    // Steps of the completion of a successful build, in their order.
    void connectMainMeter(const SettingsManager::AudioSettings& audioSettings);
    void connectEffectsControls();
    void connectMixerStrips(bool input1Found, bool input2Found, bool monitorFound);
    // The gain, mute, crossfader and master controls of the mixer strips.
    void connectMixerControls(bool input1Found, bool input2Found, bool monitorFound);

    bool m_lufsLabelConnected = false;

    // ---------------------------------------------------------------------------------------
    // VST3 rack slot states (MainWindowVst3Slots.cpp)
    // ---------------------------------------------------------------------------------------
public:
    int findVst3SlotIndex(const QString& slotId) const;
    void saveVst3SlotState(int slotIndex);
    void watchVst3PluginState(int slotIndex);
    void applyVst3SlotStates();
    void onVst3PluginStateChanged(const QString& slotId);
    // Fills the new rack from the configured slot list; completion step of a build.
    void restoreVst3Slots();
    // Every slot of the current rack, index 0 upwards: before a rebuild and at close.
    void saveAllVst3SlotStates();

    // ---------------------------------------------------------------------------------------
    // Link contribution (MainWindowRavixLink.cpp)
    // ---------------------------------------------------------------------------------------
public:
    // Starts the Link source server when it is enabled and connects its signals and the
    // settings dialog's Link signal; once, from the constructor after the first graph build.
    void setupRavixLink();
    // Stops the server, starts it again when enabled and shows or hides the Link strip.
    void onRavixLinkSettingsChanged();
    void onRavixLinkClientConnected(const QString& codec, int bitrate, int sampleRate, int channels);
    void onRavixLinkClientDisconnected();
    void onRavixLinkSongChanged(const QString& song);

private:
    // Starts the server from the stored Link settings; a port fallback is stored and shown, a
    // missing password is shown once until the server runs or is switched off.
    void startRavixLinkServer();

    bool m_isRavixLinkPasswordWarningShown = false;

    // ---------------------------------------------------------------------------------------
    // Stations (MainWindowStations.cpp)
    // ---------------------------------------------------------------------------------------
public:
    // Run once by the constructor, after the first graph build.
    void setupStations();
    // Run first by the destructor.
    void shutDownStations();
};
