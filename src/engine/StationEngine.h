#pragma once

#include <atomic>

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include "audio/graph/AudioProcessor.h"
#include "core/LastError.h"
#include "core/SettingsManager.h"

class APBaseNode;
class APBufferSinkNode;
class APBufferSourceNode;
class PortAudioWrapper;
class QThread;
class RavixSourceServer;

// PortAudio's callback arguments, declared as portaudio.h has them so this header needs none
// of PortAudio's.
struct PaStreamCallbackTimeInfo;
typedef unsigned long PaStreamCallbackFlags;

// The station engine: the device layer, the "Audio Processor Thread" that runs the graph, the
// graph's nodes by name, and the device callbacks that feed and play it. It includes no widget
// and runs under a QCoreApplication; the main window owns one and is its client. GUI thread,
// except the three device callbacks, which run on PortAudio's (or JACK's) threads.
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
    // The Link source server whose source node the graph feeds; the engine does not own it.
    void setRavixSourceServer(RavixSourceServer* server) { m_ravixSourceServer = server; }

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
    // The graph's nodes
    // ---------------------------------------------------------------------------------------
    // The node of this name in the current graph, or null when this build made none.
    APBaseNode* findNode(const QString& name) const { return m_nodes.value(name, nullptr); }
    template<typename Node>
    Node* node(const QString& name) const
    {
        return dynamic_cast<Node*>(findNode(name));
    }
    // Names of the nodes of the current graph.
    QStringList nodeNames() const { return m_nodes.keys(); }
    // Creates a node through the processor and keeps it under its name.
    template<typename Node, typename... Args>
    Node* addNode(const QString& name, Args&&... args);
    // Connects two ports; a refusal is logged by the node or the processor, and the build goes
    // on. False when refused.
    bool connectNodes(APBaseNode* source, int sourcePort, APBaseNode* destination, int destinationPort);
    // Destroys every node (waiting for each one's block) and forgets their names.
    void clearNodes();
    // Unloads the rack's plug-ins on this thread, before the processor destroys the rack.
    void emptyVst3Rack();

    // The nodes the device callbacks read; their addresses are the callbacks' user data.
    APBufferSourceNode* input1CallbackNode = nullptr;
    APBufferSourceNode* input2CallbackNode = nullptr;
    APBufferSinkNode* monitorCallbackNode = nullptr;

signals:
    // The audio input went (text for the operator) or came back.
    void audioInputLostSignal(const QString& text);
    void audioInputRestoredSignal();

private:
    // GUI thread only.
    PortAudioWrapper* m_portAudioWrapper = nullptr;
    AudioProcessor* m_audioProcessor = nullptr;
    QThread* m_audioProcessorThread = nullptr;
    bool m_audioIsShutDown = false;
    QString m_audioInputLostText;
    RavixSourceServer* m_ravixSourceServer = nullptr;
    // Node pointers by the graph's node names; emptied at every rebuild.
    QHash<QString, APBaseNode*> m_nodes;
};

template<typename Node, typename... Args>
Node* StationEngine::addNode(const QString& name, Args&&... args)
{
    Node* created = m_audioProcessor->createNode<Node>(std::forward<Args>(args)..., name);
    m_nodes.insert(name, created);
    return created;
}
