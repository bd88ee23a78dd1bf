// The audio processing graph: teardown of the previous graph, the nodes of the inputs, the
// player, the Link contribution, the master mix, the buses and the monitor, their
// connections and first values, and the device streams.

#include "engine/StationEngine.h"

#include <algorithm>
#include <cmath>

#include <QDebug>

#include "audio/devices/APFileSourceNode.h"
#include "audio/devices/AudioDevice.h"
#include "audio/devices/JackClient.h"
#include "audio/devices/PortAudioWrapper.h"
#include "audio/effects/APCompressorNode.h"
#include "audio/effects/APDuckerNode.h"
#include "audio/effects/APEqualizerNode.h"
#include "audio/effects/APGainNode.h"
#include "audio/effects/APLimiterNode.h"
#include "audio/effects/APVst3FxNode.h"
#include "audio/graph/APBufferSinkNode.h"
#include "audio/graph/APBufferSourceNode.h"
#include "audio/graph/APChannelSelectorNode.h"
#include "audio/graph/APInterleaverNode.h"
#include "audio/graph/APMixerNode.h"
#include "audio/graph/APMuxNode.h"
#include "audio/graph/APResamplerNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "audio/graph/APSplitterNode.h"
#include "audio/graph/APStereoToMonoNode.h"
#include "audio/graph/APWatchdogNode.h"
#include "audio/graph/AudioProcessor.h"
#include "core/MixerGainRange.h"
#include "link/APSrtSourceNode.h"
#include "link/RavixSourceServer.h"

namespace {

// Codes passed to setLastError by the fail lambda in buildGraph. The failure struct handed to the
// caller carries the text, the box title and the critical flag, but not the code.
constexpr int kChannelCountError = 6;
constexpr int kStreamStartError = 8;
// A rate or block length from the settings file that no device could run.
constexpr int kAudioFormatError = 7;
// The settings dialog offers 10 to 50 ms; a hand-edited 100 or 200 ms still works. A longer
// block no longer fits the encoders' fixed buffers (the Opus encoder's ring holds 0.4 s, less
// what waits from the block before; the encoder output of a 32-bit WAV at 96 kHz 0.5 s): every
// block would be refused and the station send nothing. A block of 100 s took gigabytes.
constexpr double kLongestBlockSeconds = 0.2;
constexpr auto kStereo = APMixerNode::OutputChannelMode::Stereo;

// Device channels are counted from 0 in the settings, from 1 in a mapping.
APChannelMapping inputMapping(const SettingsManager::AudioDeviceSelection& selection)
{
    // The device channel comes first in the pair and the chain's left (1) or right (2) second.
    // With left index 2 and right index 3 this gives {3,1} and {4,2}.
    return {ChannelPair{selection.leftChannelIndex + 1, 1}, ChannelPair{selection.rightChannelIndex + 1, 2}};
}

APChannelMapping monitorMapping(const SettingsManager::AudioDeviceSelection& selection)
{
    // The order is reversed against inputMapping, because here the graph is the source and the
    // device the destination. Left index 2 and right index 3 give {1,3} and {2,4}.
    return {ChannelPair{1, selection.leftChannelIndex + 1}, ChannelPair{2, selection.rightChannelIndex + 1}};
}

} // namespace

// Creates a node in the audio processor and files it in m_nodes under its name. The name goes last
// to the constructor, after the node's own arguments. Later steps look nodes up by exactly this
// string, so a changed name must be changed in the connections and first values as well.
template<typename Node, typename... Args>
Node* StationEngine::addNode(const QString& name, Args&&... args)
{
    Node* created = m_audioProcessor->createNode<Node>(std::forward<Args>(args)..., name);
    m_nodes.insert(name, created);
    return created;
}

// Replaces the running graph: tears the old one down, checks rate and block length, creates the
// nodes, connects them, sets their first values and opens the device streams last. On false,
// failure holds what to show. A refusal undoes nothing by itself: the old graph is already gone,
// and nodes or streams set up so far stay until the next tearDownGraph. shuttingDown also stays
// set until finishGraphBuild clears it.
bool StationEngine::buildGraph(const SettingsManager::AudioSettings& audioSettings, GraphBuildFailure& failure)
{
    const QString prefix = methodName(Q_FUNC_INFO);
    SettingsManager* settings = SettingsManager::instance();
    const int rate = audioSettings.sampleRate;
    // Records the failure and leaves the box to the caller.
    auto fail = [&](const QString& message, int code, const QString& boxTitle, bool isCritical) {
        // Returns false, so a step can log, fill failure and leave buildGraph in one return
        // statement.
        setLastError(prefix + QStringLiteral(": ") + message, code, LogLevel::Critical);
        failure = GraphBuildFailure{message, boxTitle, isCritical};
        return false;
    };

    // A device search deletes the devices this graph's streams and callbacks run on before
    // the rebuild that ends it: the streams stop first, and that rebuild opens them again.
    connect(m_portAudioWrapper, &PortAudioWrapper::devicesAboutToBeDeletedSignal, this, &StationEngine::tearDownGraph,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    JackClient* jack = m_portAudioWrapper->jackClient();
    connect(jack, &JackClient::inputLostSignal, this, &StationEngine::reportAudioInputLost, Qt::UniqueConnection);
    connect(jack, &JackClient::inputRestoredSignal, this, &StationEngine::reportAudioInputRestored,
            Qt::UniqueConnection);
    // Queued, so what listens to jackServerChangedSignal runs from the event loop and not inside
    // the JACK client's own emission.
    connect(jack, &JackClient::serverChangedSignal, this, &StationEngine::jackServerChangedSignal,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    // A message about a device this build no longer looks for goes; one the JACK client still
    // stands by stays.
    if (!jack->isInputLost()) {
        // Must come before the device lookup below, which may report a missing JACK device again;
        // the other way round, that new message would be wiped at once.
        reportAudioInputRestored();
    }
    // Comes before the checks, so a refused rate or block length leaves the station without a
    // graph instead of with the previous one.
    tearDownGraph();

    // The station runs at a rate the device layer can probe: outside them no device opens a
    // stream, and a rate of 2^31 - 1 sized the resamplers at gigabytes.
    const QList<int>& probedRates = m_portAudioWrapper->candidateSampleRates;
    const auto [lowest, highest] = std::minmax_element(probedRates.begin(), probedRates.end());
    // With an empty list minmax_element returns the end iterator, so that test has to stand first,
    // before either iterator is dereferenced. The limits are inclusive, and a rate between them
    // passes even if it is not itself in the list.
    if (lowest == probedRates.end() || rate < *lowest || rate > *highest) {
        return fail(tr("Sample rate %1 Hz is not supported").arg(rate), kAudioFormatError, tr("Error"), true);
    }
    // A block of no frames set the source's timer to 0 ms: the processing thread spun and
    // filled the log with failed ring buffer writes. Devices run at any of the probed rates,
    // so the block must hold a frame at the lowest of them.
    const double blockSeconds = audioSettings.globalAudioBufferDuration;
    // The finite test comes first because a NaN would pass the comparison with the longest block.
    // Exactly 0.2 s is accepted; 0.25 s is refused with a message that names 250 ms. The frame
    // count is reached only for values that have passed the first two tests.
    if (!std::isfinite(blockSeconds) || blockSeconds > kLongestBlockSeconds
        || APBaseNode::sourceFrameCount(*lowest, static_cast<float>(blockSeconds)) < 1) {
        return fail(tr("Audio buffer length %1 ms is not supported").arg(blockSeconds * 1000.0, 0, 'g', 6),
                    kAudioFormatError, tr("Error"), true);
    }
    const float blockDuration = static_cast<float>(blockSeconds);
    // Processor and device layer get the same length, before the first node is created and before
    // a stream is opened.
    m_audioProcessor->setBlockDuration(blockDuration);
    m_portAudioWrapper->setBlockDuration(blockDuration);

    // A name that finds no device leaves that part out.
    auto findDevice = [this](const QString& name, int direction, const char* role) -> AudioDevice* {
        if (name.isEmpty()) {
            return nullptr;
        }
        AudioDevice* device = m_portAudioWrapper->getDevice(name, direction);
        if (!device) {
            qWarning().noquote() << "Audio device" << name << "for" << role << "not found; building without it";
            if (PortAudioWrapper::isJackDeviceName(name)) {
                // A server that is not running yet is looked for; once it answers, the devices
                // are scanned again and the graph rebuilt with it.
                m_portAudioWrapper->jackClient()->watchForServer();
                reportAudioInputLost(tr("%1 is not available").arg(name));
            }
        }
        return device;
    };
    AudioDevice* input1Device = findDevice(audioSettings.input1.deviceName, 0, "input 1");
    AudioDevice* input2Device = findDevice(audioSettings.input2.deviceName, 0, "input 2");
    AudioDevice* monitorDevice = findDevice(audioSettings.monitor.deviceName, 1, "the monitor");
    const bool input1Found = input1Device != nullptr;
    const bool input2Found = input2Device != nullptr;
    const bool monitorFound = monitorDevice != nullptr;
    const int duckingDestination = audioSettings.duckingDestination;
    // Input 2 is the key that pushes the destination down: 1 is the player, 0 is input 1.
    // Destination 0 without an input 1 gives false, and then no ducker is created. The flag also
    // decides how many outputs the input 2 splitter has and which one feeds the monitor, so these
    // places must agree.
    const bool duckingKeyUsed =
        input2Found && (duckingDestination == 1 || (duckingDestination == 0 && input1Found));

    // ---- Inputs
    struct InputChain {
        AudioDevice* device = nullptr;
        // The rate at which this device's stream is opened at the end. It differs from the station
        // rate when the chain has a resampler.
        int sourceRate = 0;
    };
    InputChain inputs[2] = {{input1Device, 0}, {input2Device, 0}};
    for (int index = 0; index < 2; ++index) {
        AudioDevice* device = inputs[index].device;
        if (!device) {
            continue;
        }
        const SettingsManager::AudioDeviceSelection& selection =
            index == 0 ? audioSettings.input1 : audioSettings.input2;
        const QString id = QStringLiteral("input%1").arg(index + 1);
        const int channelCount = device->maxInputChannels;
        if (channelCount < 1) {
            return fail(tr("Input device %1 has no input channels").arg(selection.deviceName), kChannelCountError,
                        tr("Error"), true);
        }
        // Picks the two selected channels out of what the device delivers. A device with one
        // channel has nothing to select, so channel 1 is mapped to 1 and the mono sum is left out
        // whatever the setting says.
        if (channelCount > 1) {
            addNode<APChannelSelectorNode>(id + QStringLiteral(" channel selector"), inputMapping(selection));
            if (selection.sumLRToMono) {
                addNode<APStereoToMonoNode>(id + QStringLiteral(" stereo to mono"));
            }
            // Inputs are numbered from 1 in the signal, as in the node names.
            emit inputChannelsSelectableSignal(index + 1);
        } else {
            addNode<APChannelSelectorNode>(id + QStringLiteral(" channel selector"),
                                           APChannelMapping{ChannelPair{1, 1}});
        }
        int sourceRate = rate;
        // A device that does not list the station rate runs at its own default rate, and the
        // resampler brings its blocks to the station rate. For a station at 48000 and a device
        // that lists just 44100, the stream and source run at 44100 and the resampler is created
        // with 48000.
        if (!device->inputSampleRates.contains(rate)) {
            addNode<APResamplerNode>(id + QStringLiteral(" resampler"), rate);
            qInfo().noquote() << "Resampling" << id << "from" << device->defaultSampleRate << "to" << rate;
            sourceRate = device->defaultSampleRate;
        }
        inputs[index].sourceRate = sourceRate;
        // Takes the device's full channel count, since the source stands before the channel
        // selector.
        auto* source = addNode<APBufferSourceNode>(id, sourceRate, channelCount);
        addNode<APGainNode>(id + QStringLiteral(" gain"));
        addNode<APSplitterNode>(id + QStringLiteral(" before fx splitter"), 2);
        // Output 0 feeds the signal sink and output 1 the mix. With ducking, input 2 gives output
        // 2 to the ducker as key and output 3 to the monitor; without it, output 2 is the monitor
        // tap.
        addNode<APSplitterNode>(id + QStringLiteral(" after fx splitter"), index == 1 && duckingKeyUsed ? 4 : 3);
        addNode<APInterleaverNode>(id + QStringLiteral(" interleaver"));
        addNode<APSignalSinkNode>(id + QStringLiteral(" signal sink"));
        if (index == 0) {
            // The callback is given the address of this member, not the node, so what it reaches
            // is the node the member holds at that moment. The member has to be set before the
            // stream starts.
            input1CallbackNode = source;
            device->registerInputCallback(&StationEngine::input1Callback, &input1CallbackNode);
        } else {
            input2CallbackNode = source;
            device->registerInputCallback(&StationEngine::input2Callback, &input2CallbackNode);
        }
    }
    if (!input1Found && !input2Found) {
        qDebug() << "No input device selected; building playback-only audio processing chain";
    }

    // ---- Player, Link, master mix
    for (const QString& deck : {QStringLiteral("deck A"), QStringLiteral("deck B"), QStringLiteral("soundboard")}) {
        addNode<APFileSourceNode>(deck + QStringLiteral(" source"), rate, 2);
        addNode<APGainNode>(deck + QStringLiteral(" gain"));
        addNode<APGainNode>(deck == QStringLiteral("soundboard") ? deck + QStringLiteral(" on-air gain")
                                                                 : deck + QStringLiteral(" crossfade gain"));
        addNode<APSplitterNode>(deck + QStringLiteral(" splitter"), 3);
        addNode<APInterleaverNode>(deck + QStringLiteral(" interleaver"));
        addNode<APSignalSinkNode>(deck + QStringLiteral(" signal sink"));
    }
    // Its inputs follow the order of the strips: 0 is deck A, 1 is deck B and 2 the soundboard.
    addNode<APMixerNode>(QStringLiteral("deck mixer"), 3, kStereo);
    addNode<APGainNode>(QStringLiteral("player gain"));
    // Output 0 feeds the signal sink, 1 the mix or the ducker, and 2 the monitor mux. The Link
    // splitter below is used the same way, without the ducker.
    addNode<APSplitterNode>(QStringLiteral("player splitter"), 3);
    addNode<APInterleaverNode>(QStringLiteral("player interleaver"));
    addNode<APSignalSinkNode>(QStringLiteral("player signal sink"));

    addNode<APSrtSourceNode>(QStringLiteral("ravix link source"), rate, 2);
    addNode<APGainNode>(QStringLiteral("ravix link gain"));
    addNode<APSplitterNode>(QStringLiteral("ravix link splitter"), 3);
    addNode<APInterleaverNode>(QStringLiteral("ravix link interleaver"));
    addNode<APSignalSinkNode>(QStringLiteral("ravix link signal sink"));

    // Input 0 is input 1, input 1 is input 2, input 2 is the player and input 3 the Link. The
    // crossfader and the Link's active state address these ports by number.
    addNode<APMixerNode>(QStringLiteral("mixer"), 4, kStereo);
    addNode<APWatchdogNode>(QStringLiteral("watchdog"));

    // ---- Monitor
    int monitorStreamRate = rate;
    if (monitorDevice) {
        auto* sink = addNode<APBufferSinkNode>(QStringLiteral("monitor"));
        const int channelCount = monitorDevice->maxOutputChannels;
        if (channelCount < 1) {
            return fail(tr("Output device %1 has no output channels").arg(audioSettings.monitor.deviceName),
                        kChannelCountError, tr("Error"), true);
        }
        // Must match the channel count set on the mux below: a mono device gets a single pair and
        // a one-channel mux, other devices two pairs and two channels.
        if (channelCount > 1) {
            sink->updateChannelMapping(monitorMapping(audioSettings.monitor));
        } else {
            sink->updateChannelMapping({ChannelPair{1, 1}});
        }
        // The reverse of the input case: the graph stays at the station rate and the resampler is
        // created with the device's default rate, at which the output stream is then opened.
        if (!monitorDevice->outputSampleRates.contains(rate)) {
            addNode<APResamplerNode>(QStringLiteral("monitor resampler"), monitorDevice->defaultSampleRate);
            qInfo() << "Resampling monitor from" << rate << "to" << monitorDevice->defaultSampleRate;
            monitorStreamRate = monitorDevice->defaultSampleRate;
        }
        addNode<APGainNode>(QStringLiteral("monitor gain"));
        addNode<APSplitterNode>(QStringLiteral("monitor splitter"), 2);
        addNode<APInterleaverNode>(QStringLiteral("monitor interleaver"));
        addNode<APSignalSinkNode>(QStringLiteral("monitor signal sink"));
        // Its nine inputs are, in order: input 1 before and after effects, input 2 before and
        // after effects, streaming, recording, player, cue and Link. Those of an input that is
        // missing or left out stay unconnected, and the others keep their numbers.
        auto* mux = addNode<APMuxNode>(QStringLiteral("monitor mux"), 9);
        auto* cueMixer = addNode<APMixerNode>(QStringLiteral("cue monitor mixer"), 3, kStereo);
        for (int port = 0; port < 3; ++port) {
            // The cue ports start muted, so no deck or soundboard is heard through cue until its
            // port is unmuted.
            cueMixer->setInputMuteState(true, port);
        }
        mux->setOutputChannelCount(channelCount == 1 ? 1 : 2);
        emit monitorBuiltSignal(channelCount > 1);

        monitorCallbackNode = sink;
        qDebug().noquote() << QStringLiteral("bufferSinkNode Channel mapping size: %1")
                                  .arg(sink->getChannelMapping().size());
        monitorDevice->registerOutputCallback(&StationEngine::monitorCallback, &monitorCallbackNode);
    }

    // ---- Buses and effects
    addNode<APSplitterNode>(QStringLiteral("streaming splitter"), 2);
    addNode<APSplitterNode>(QStringLiteral("recording splitter"), 2);
    // Mode 0 means mono. The modes come from the settings singleton and not from the audioSettings
    // argument. In another mode the node does not exist, and the chain helper joins its neighbours
    // directly.
    if (settings->audioSettings.streamingChannelMode == 0) {
        addNode<APStereoToMonoNode>(QStringLiteral("streaming stereo to mono"));
    }
    if (settings->audioSettings.recordingChannelMode == 0) {
        addNode<APStereoToMonoNode>(QStringLiteral("recording stereo to mono"));
    }
    if (duckingKeyUsed) {
        addNode<APDuckerNode>(QStringLiteral("ducker"));
    }
    // The three effects and the rack are created whatever the settings say, and this function does
    // not connect them itself. The insertEffectsBetweenNodes calls below handle the places where
    // effects can go.
    addNode<APEqualizerNode>(QStringLiteral("equalizer"));
    addNode<APCompressorNode>(QStringLiteral("compressor"));
    addNode<APLimiterNode>(QStringLiteral("limiter"));
    APVst3FxNode* rack = addNode<APVst3FxNode>(QStringLiteral("vst3 rack"));
    // Needs no unique flag, unlike the connections at the top: the rack is a new object in each
    // build.
    connect(rack, &APVst3FxNode::architectureMismatchSignal, this, &StationEngine::vst3ArchitectureMismatchSignal);
    addNode<APInterleaverNode>(QStringLiteral("mixer interleaver"));
    addNode<APSignalSinkNode>(QStringLiteral("mixer signal sink"));
    // Output 0 leads to the streaming bus, 1 to the recording bus and 2 to the mix's own signal
    // sink.
    addNode<APSplitterNode>(QStringLiteral("mixer splitter"), 3);
    addNode<APSignalSinkNode>(QStringLiteral("streaming signal sink"));
    addNode<APInterleaverNode>(QStringLiteral("streaming interleaver"));
    addNode<APInterleaverNode>(QStringLiteral("recording interleaver"));
    addNode<APSignalSinkNode>(QStringLiteral("recording signal sink"));
    addNode<APGainNode>(QStringLiteral("streaming gain"));
    addNode<APGainNode>(QStringLiteral("recording gain"));

    // ---- Connections
    auto n = [this](const QString& name) { return findNode(name); };
    // A chain of nodes, output 0 to input 0; absent (optional) nodes are skipped.
    auto chain = [this](const QList<APBaseNode*>& nodes) {
        bool allConnected = true;
        APBaseNode* previous = nullptr;
        for (APBaseNode* current : nodes) {
            if (!current) {
                continue;
            }
            if (previous) {
                // connectNodes stands on the left of the && so that it still runs after an earlier
                // refusal.
                allConnected = connectNodes(previous, 0, current, 0) && allConnected;
            }
            previous = current;
        }
        return allConnected;
    };
    APBaseNode* mixer = n(QStringLiteral("mixer"));
    APBaseNode* ducker = n(QStringLiteral("ducker"));
    // An input whose chain was refused (a channel index the device does not have) carries no
    // blocks; joined to the mixer or the mux it would make them refuse every later source.
    bool inputUsable[2] = {false, false};
    for (int index = 0; index < 2; ++index) {
        if (!inputs[index].device) {
            continue;
        }
        const QString id = QStringLiteral("input%1").arg(index + 1);
        auto in = [&](const char* suffix) { return n(id + QLatin1String(suffix)); };
        // Goes just as far as the first splitter. The effects, the mix, the ducker and the monitor
        // taps are joined only once this part is known to hold.
        inputUsable[index] = chain({in(""), in(" resampler"), in(" channel selector"), in(" stereo to mono"),
                                    in(" gain"), in(" before fx splitter")});
        if (!inputUsable[index]) {
            qWarning().noquote() << "Input" << index + 1
                                 << "is left out of the mix: its channels do not fit the device";
            continue;
        }
        qDebug().noquote() << QStringLiteral("Inserting effects in device %1 signal chain").arg(index + 1);
        // The effects stand between the two splitters, which is what lets the monitor offer the
        // input both before and after them.
        insertEffectsBetweenNodes(in(" before fx splitter"), 0, in(" after fx splitter"), 0,
                                  index == 0 ? QStringLiteral("in 1,out s+r") : QStringLiteral("in 2,out s+r"));
        chain({in(" after fx splitter"), in(" interleaver"), in(" signal sink")});
        if (index == 0) {
            // The ducker goes in between the input 1 splitter and its mixer port, so the monitor
            // tap and the signal sink still get the signal before ducking.
            if (duckingKeyUsed && duckingDestination == 0) {
                connectNodes(in(" after fx splitter"), 1, ducker, 0);
                connectNodes(ducker, 0, mixer, 0);
            } else {
                connectNodes(in(" after fx splitter"), 1, mixer, 0);
            }
        } else {
            // Input 2 reaches the mix directly even when it is the ducking key; the key is an
            // extra tap from the same splitter.
            connectNodes(in(" after fx splitter"), 1, mixer, 1);
            if (duckingKeyUsed) {
                connectNodes(in(" after fx splitter"), 2, ducker, 1);
            }
        }
    }

    APBaseNode* deckMixer = n(QStringLiteral("deck mixer"));
    const QString decks[3] = {QStringLiteral("deck A"), QStringLiteral("deck B"), QStringLiteral("soundboard")};
    for (int index = 0; index < 3; ++index) {
        const QString& deck = decks[index];
        auto d = [&](const char* suffix) { return n(deck + QLatin1String(suffix)); };
        chain({d(" source"), d(" gain"), d(" splitter")});
        APBaseNode* onAirGain = index == 2 ? d(" on-air gain") : d(" crossfade gain");
        connectNodes(d(" splitter"), 0, onAirGain, 0);
        // The loop index is also the deck mixer port, so the order of the names in decks must not
        // change on its own.
        connectNodes(onAirGain, 0, deckMixer, index);
    }
    connectNodes(deckMixer, 0, n(QStringLiteral("player gain")), 0);
    qDebug() << "Inserting effects in player signal chain";
    insertEffectsBetweenNodes(n(QStringLiteral("player gain")), 0, n(QStringLiteral("player splitter")), 0,
                              QStringLiteral("player,out s+r"));
    chain({n(QStringLiteral("player splitter")), n(QStringLiteral("player interleaver")),
           n(QStringLiteral("player signal sink"))});
    // The second place the ducker can take. The two conditions exclude each other, so its input 0
    // and output 0 are joined once at most.
    if (duckingKeyUsed && duckingDestination == 1) {
        connectNodes(n(QStringLiteral("player splitter")), 1, ducker, 0);
        connectNodes(ducker, 0, mixer, 2);
    } else {
        connectNodes(n(QStringLiteral("player splitter")), 1, mixer, 2);
    }
    for (const QString& deck : decks) {
        connectNodes(n(deck + QStringLiteral(" splitter")), 2, n(deck + QStringLiteral(" interleaver")), 0);
        connectNodes(n(deck + QStringLiteral(" interleaver")), 0, n(deck + QStringLiteral(" signal sink")), 0);
    }

    auto* linkSource = node<APSrtSourceNode>(QStringLiteral("ravix link source"));
    chain({linkSource, n(QStringLiteral("ravix link gain")), n(QStringLiteral("ravix link splitter")),
           n(QStringLiteral("ravix link interleaver")), n(QStringLiteral("ravix link signal sink"))});
    connectNodes(n(QStringLiteral("ravix link splitter")), 1, mixer, 3);
    linkSource->setActive(true);
    if (m_ravixSourceServer) {
        // The server keeps this pointer beyond the build; tearDownGraph sets it back to null
        // before the nodes go.
        m_ravixSourceServer->setSourceNode(linkSource);
    }

    // Hand-over to the player.
    auto* deckASource = node<APFileSourceNode>(QStringLiteral("deck A source"));
    auto* deckBSource = node<APFileSourceNode>(QStringLiteral("deck B source"));
    auto* soundboardSource = node<APFileSourceNode>(QStringLiteral("soundboard source"));
    for (APFileSourceNode* source : {deckASource, deckBSource, soundboardSource}) {
        source->enableTimer(true);
    }
    // What a player source plays is heard only from its start, so a LIVE or fader change made
    // just before it holds from the first block instead of ramping across that block on air.
    for (const QString& deck : {QStringLiteral("deck A"), QStringLiteral("deck B"), QStringLiteral("soundboard")}) {
        auto* source = node<APFileSourceNode>(deck + QStringLiteral(" source"));
        for (APGainNode* gain : {node<APGainNode>(deck + QStringLiteral(" gain")),
                                 node<APGainNode>(deck == QStringLiteral("soundboard")
                                                      ? deck + QStringLiteral(" on-air gain")
                                                      : deck + QStringLiteral(" crossfade gain"))}) {
            // Direct, so both gains are told inside the emission, before the source goes on to
            // play. A queued call could arrive after the first block.
            connect(source, &APFileSourceNode::aboutToPlay, gain, &APGainNode::skipNextRamp, Qt::DirectConnection);
        }
    }
    auto* mixerNode = static_cast<APMixerNode*>(mixer);
    // Port 3 counts as active only while a Link client is connected. Without a server the && stops
    // before the pointer is used and the port is set inactive.
    mixerNode->setInputActive(m_ravixSourceServer && m_ravixSourceServer->isClientConnected(), 3);
    node<APWatchdogNode>(QStringLiteral("watchdog"))->start();
    watchPlayerSources();
    emit playerNodesBuiltSignal();

    // Master and buses.
    qDebug() << "Inserting effects between mixer and splitter";
    connectNodes(mixer, 0, n(QStringLiteral("watchdog")), 0);
    // The master effects stand before the splitter, so both buses, their monitor taps and the
    // mix's signal sink get the processed mix. The bus effects below add to that on one branch.
    insertEffectsBetweenNodes(n(QStringLiteral("watchdog")), 0, n(QStringLiteral("mixer splitter")), 0,
                              QStringLiteral("in 1+2,out s+r"));
    qDebug() << "Inserting effects in streaming path";
    insertEffectsBetweenNodes(n(QStringLiteral("mixer splitter")), 0, n(QStringLiteral("streaming gain")), 0,
                              QStringLiteral("in 1+2,out s"));
    qDebug() << "Inserting effects in recording path";
    insertEffectsBetweenNodes(n(QStringLiteral("mixer splitter")), 1, n(QStringLiteral("recording gain")), 0,
                              QStringLiteral("in 1+2,out r"));
    chain({n(QStringLiteral("recording gain")), n(QStringLiteral("recording stereo to mono")),
           n(QStringLiteral("recording splitter")), n(QStringLiteral("recording interleaver")),
           n(QStringLiteral("recording signal sink"))});
    connectNodes(n(QStringLiteral("mixer splitter")), 2, n(QStringLiteral("mixer interleaver")), 0);
    connectNodes(n(QStringLiteral("mixer interleaver")), 0, n(QStringLiteral("mixer signal sink")), 0);
    chain({n(QStringLiteral("streaming gain")), n(QStringLiteral("streaming stereo to mono")),
           n(QStringLiteral("streaming splitter")), n(QStringLiteral("streaming interleaver")),
           n(QStringLiteral("streaming signal sink"))});
    watchStreamingLevel();

    // Monitor taps into the mux.
    if (monitorFound) {
        APBaseNode* mux = n(QStringLiteral("monitor mux"));
        // Follows the same flag as the mix, so an input whose chain was refused is not joined to
        // the mux either.
        if (inputUsable[0]) {
            connectNodes(n(QStringLiteral("input1 before fx splitter")), 1, mux, 0);
            connectNodes(n(QStringLiteral("input1 after fx splitter")), 2, mux, 1);
        }
        if (inputUsable[1]) {
            connectNodes(n(QStringLiteral("input2 before fx splitter")), 1, mux, 2);
            // With ducking, output 2 already carries the key to the ducker, so the monitor takes
            // output 3, which the splitter has just in that case.
            connectNodes(n(QStringLiteral("input2 after fx splitter")), duckingKeyUsed ? 3 : 2, mux, 3);
        }
        connectNodes(n(QStringLiteral("streaming splitter")), 1, mux, 4);
        connectNodes(n(QStringLiteral("recording splitter")), 1, mux, 5);
        connectNodes(n(QStringLiteral("player splitter")), 2, mux, 6);
        APBaseNode* cueMixer = n(QStringLiteral("cue monitor mixer"));
        for (int index = 0; index < 3; ++index) {
            connectNodes(n(decks[index] + QStringLiteral(" splitter")), 1, cueMixer, index);
        }
        connectNodes(cueMixer, 0, mux, 7);
        connectNodes(n(QStringLiteral("ravix link splitter")), 2, mux, 8);
        // The source is chosen once the mux inputs are connected and before its output is joined
        // to the monitor. The result is passed on in monitorRoutedSignal.
        const bool isMonitorSourceSelected = selectMonitorInput(audioSettings);
        connectMonitorOutput(mux, 0);
        emit monitorRoutedSignal(isMonitorSourceSelected);
    }

    // ---- First values
    applyDuckingValues(static_cast<APDuckerNode*>(ducker), audioSettings);
    const SettingsManager::EqualizerSettings& equalizer = settings->equalizerSettings;
    auto* equalizerNode = node<APEqualizerNode>(QStringLiteral("equalizer"));
    equalizerNode->enable(equalizer.isEnabled);
    for (int band = 0; band < 10; ++band) {
        // A band missing from the stored settings gets 0.0, so all ten bands are set in each
        // build.
        equalizerNode->setEQValue(band, equalizer.bands.value(band, 0.0));
    }
    const SettingsManager::CompressorSettings& compressor = settings->compressorSettings;
    auto* compressorNode = node<APCompressorNode>(QStringLiteral("compressor"));
    compressorNode->enable(compressor.isEnabled);
    compressorNode->setDetectionMode(static_cast<APCompressorNode::DetectionMode>(compressor.modeIdx));
    compressorNode->setTreshold(compressor.threshold);
    compressorNode->setRatio(compressor.ratio);
    compressorNode->setAttackTime(compressor.attack);
    compressorNode->setReleaseTime(compressor.release);
    compressorNode->setMakeupGain(compressor.makeupGainLog);
    const SettingsManager::LimiterSettings& limiter = settings->limiterSettings;
    auto* limiterNode = node<APLimiterNode>(QStringLiteral("limiter"));
    limiterNode->enable(limiter.isEnabled);
    limiterNode->setPreGain(limiter.preGainLog);
    limiterNode->setCeiling(limiter.ceiling);
    limiterNode->setAttackTime(limiter.attack);
    limiterNode->setReleaseTime(limiter.release);

    const SettingsManager::MixerSettings& mixerSettings = settings->mixerSettings;
    // Does nothing when the node does not exist, as with an input or monitor without a device, so
    // the calls below need no checks of their own. The stored gain passes through MixerGainRange
    // before it reaches the node.
    auto applyGain = [this](const QString& name, double gainDb, bool muted) {
        if (auto* gain = node<APGainNode>(name)) {
            gain->setLogGain(MixerGainRange::inRange(gainDb));
            gain->setMuteState(muted);
        }
    };
    applyGain(QStringLiteral("input1 gain"), mixerSettings.input1Gain, mixerSettings.input1Muted);
    applyGain(QStringLiteral("input2 gain"), mixerSettings.input2Gain, mixerSettings.input2Muted);
    // Applied only when there are two inputs to fade between. With one input, a stored position
    // away from the centre would lower it with nothing to take its place.
    if (input1Found && input2Found) {
        applyCrossFaderGains(mixerNode, mixerSettings.crossFader);
    }
    applyGain(QStringLiteral("player gain"), mixerSettings.playerGain, mixerSettings.playerMuted);
    applyGain(QStringLiteral("ravix link gain"), mixerSettings.remoteGain, mixerSettings.remoteMuted);
    mixerNode->setLogMasterGain(MixerGainRange::inRange(mixerSettings.masterGain));
    applyGain(QStringLiteral("streaming gain"), mixerSettings.streamingGain, mixerSettings.streamingMuted);
    applyGain(QStringLiteral("recording gain"), mixerSettings.recordingGain, mixerSettings.recordingMuted);
    applyGain(QStringLiteral("monitor gain"), mixerSettings.monitorGain, mixerSettings.monitorMuted);

    // ---- Streams
    const bool ditherOff = audioSettings.disableDithering;
    // Streams open last, when the nodes, connections and first values that their callbacks work
    // with are in place.
    for (int index = 0; index < 2; ++index) {
        AudioDevice* device = inputs[index].device;
        // One device chosen for both inputs is opened once, in the first pass. Both entries then
        // hold the same sourceRate, as it was derived from the same device.
        if (!device || (index == 1 && device == input1Device)) {
            continue;
        }
        int result = 0;
        QString boxTitle;
        // A device that is both input and monitor gets one stream for both directions, at the
        // input's rate. The output step below leaves it out for that reason.
        if (device == monitorDevice) {
            qInfo().noquote() << QStringLiteral("Input%1 and monitor share device").arg(index + 1) << device->name
                              << "- opening a single duplex stream";
            result = device->startDuplexStream(inputs[index].sourceRate, ditherOff);
            boxTitle = tr("Failed to start audio device");
        } else {
            result = device->startInputStream(inputs[index].sourceRate, ditherOff);
            boxTitle = tr("Failed to start audio input");
        }
        if (result != 0) {
            return fail(tr("Device %1 could not be initialized.").arg(device->name), kStreamStartError, boxTitle,
                        false);
        }
    }
    // Opens the monitor on its own only if neither input uses its device, because a shared one is
    // already running as a duplex stream.
    if (monitorDevice && monitorDevice != input1Device && monitorDevice != input2Device) {
        if (monitorDevice->startOutputStream(monitorStreamRate) != 0) {
            return fail(tr("Device %1 could not be initialized.").arg(monitorDevice->name), kStreamStartError,
                        tr("Failed to start audio output"), false);
        }
    }

    return true;
}

// Switches on the input sources that buildGraph stored for the callbacks. buildGraph does not do
// this itself, so it has to be called after a build; a null pointer is skipped.
void StationEngine::activateInputSources()
{
    for (APBufferSourceNode* source : {input1CallbackNode, input2CallbackNode}) {
        if (source) {
            source->setActive(true);
        }
    }
}

void StationEngine::finishGraphBuild()
{
    // Ends the state tearDownGraph set. Until this runs, the callbacks return at once even though
    // the streams may be open, so it belongs after a completed build.
    shuttingDown = false;
}

// Takes the graph down in an order that lets go of each thing before it is destroyed. It runs at
// the start of each build and before a device search deletes the devices, so it can come twice in
// a row or before there is a graph; then no mixer is found and that step is skipped.
void StationEngine::tearDownGraph()
{
    if (auto* mixer = node<APMixerNode>(QStringLiteral("mixer"))) {
        mixer->setLinearMasterGain(0.0);
    }
    // Set before the streams stop: a callback that runs meanwhile returns at once.
    shuttingDown = true;
    // Has to come before emptyVst3Rack, while the slots still hold the plug-ins whose state is
    // saved.
    saveAllVst3SlotStates();
    // What holds a node (the player, an editor) lets go of it first.
    emit graphAboutToBeTornDownSignal();

    // The streams must be stopped before clearNodes, since their callbacks were registered with
    // pointers that lead to these nodes.
    stopAllDeviceStreams();

    if (m_ravixSourceServer) {
        m_ravixSourceServer->setSourceNode(nullptr);
    }
    emptyVst3Rack();
    clearNodes();
}

// Writes the stored ducking values into the node. A null ducker is normal: the node exists only
// when input 2 can act as the key.
void StationEngine::applyDuckingValues(APDuckerNode* ducker, const SettingsManager::AudioSettings& audio)
{
    if (ducker == nullptr) {
        return;
    }
    // Handed on as stored: the node keeps its own limits.
    ducker->enable(audio.duckingIsEnabled);
    ducker->setThreshold(static_cast<float>(audio.duckingThreshold));
    ducker->setDuckAmount(static_cast<float>(audio.duckingAmount));
    ducker->setAttackEnvTime(static_cast<float>(audio.duckingEnvelopeAttack));
    ducker->setReleaseEnvTime(static_cast<float>(audio.duckingEnvelopeRelease));
}

// Turns a position from -100 to 100 into two linear gains. One input stays at full gain while the
// other falls: 40 gives 0.6 and 1.0, -25 gives 1.0 and 0.75, and 0 leaves both at 1.0. At either
// end one input is silent. The value is not limited here, and beyond the range a gain would turn
// negative: 150 gives -0.5.
void StationEngine::applyCrossFaderGains(APMixerNode* mixer, float value)
{
    if (!mixer) {
        return;
    }
    const float input0 = value <= 0.0f ? 1.0f : 1.0f - value / 100.0f;
    const float input1 = value <= 0.0f ? 1.0f + value / 100.0f : 1.0f;
    mixer->setLinearInputGain(input0, 0);
    mixer->setLinearInputGain(input1, 1);
}
