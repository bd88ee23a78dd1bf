/*
 * Runs a rack of VST3 plug-ins inside a live processing graph and compares the samples that leave
 * it with values worked out by hand. RackChain owns the graph: run() hands a block to the source,
 * waits for the processing thread, and returns the block that the sink's handler stored under a
 * mutex. The gain plug-ins halve or double, so a chain of them has an exact product to check, and
 * blockIs() compares whole blocks with such constants or with fade ramps. Switches take effect at
 * block boundaries, so the tests depend on how many times run() is called between a change and its
 * check.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include <QSignalSpy>
#include <QtTest>

#include "../graph/ProcessingThread.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "Vst3TestSupport.h"
#include "audio/effects/APVst3FxNode.h"
#include "audio/graph/APBufferSourceNode.h"
#include "audio/graph/APInterleaverNode.h"
#include "audio/graph/APSignalSinkNode.h"

using Vst3Test::systemBundle;
using Vst3Test::testBundle;

namespace {

constexpr int kSampleRate = 48000;
constexpr float kBlockDuration = 0.05f;
// Must stay the product of the two constants above: 48000 · 0.05 = 2400. The fade ramps and the
// expected block sizes are derived from it.
constexpr int kBlockFrames = 2400;

using Channels = std::vector<std::vector<float>>;

Channels constantBlock(int channelCount, float value)
{
    return Channels(static_cast<size_t>(channelCount), std::vector<float>(kBlockFrames, value));
}

// The class UIDs of the gain bundle's "Half" and "Double" classes.
QString gainClass(const QString& name)
{
    // A host of its own lists the classes without touching a rack. A name that no class carries
    // gives an empty string, which initTestCase() turns into a failure.
    Vst3PluginHost host;
    for (const Vst3PluginHost::SubPluginInfo& info : host.getSubPlugins(testBundle(QStringLiteral("RavixTestGains")))) {
        if (info.name == name) {
            return info.uid;
        }
    }
    return QString();
}

// buffer source → rack → interleaver → signal sink on a running processing thread. run()
// hands one block to the source as a device would and returns what left the sink.
class RackChain
{
public:
    // With connect false the nodes exist but are not joined, so a test can add plug-ins first and
    // call connectAll() itself.
    explicit RackChain(int channelCount = 2, bool connect = true)
        : graph(kBlockDuration)
        , channels(channelCount)
    {
        AudioProcessor& processor = graph.processor;
        source = processor.createNode<APBufferSourceNode>(kSampleRate, channelCount, QStringLiteral("input1"));
        rack = processor.createNode<APVst3FxNode>(QStringLiteral("vst3"));
        interleaver = processor.createNode<APInterleaverNode>(QStringLiteral("interleaver"));
        sink = processor.createNode<APSignalSinkNode>(QStringLiteral("signal sink"));
        // The direct connection runs the handler on the emitting thread, inside the emit. A queued
        // one would wait for this thread's event loop, and run() would return before the new block
        // was stored.
        QObject::connect(
            sink, &APSignalSinkNode::newAudioDataAvailableSignal, &receiver,
            [this](const QByteArray& pcm, int channelCount, int frameCount) {
                // The handler writes on the processing thread while run() reads on its caller's
                // thread.
                const std::lock_guard<std::mutex> lock(mutex);
                Channels block(static_cast<size_t>(channelCount), std::vector<float>(static_cast<size_t>(frameCount)));
                const float* samples = reinterpret_cast<const float*>(pcm.constData());
                for (int f = 0; f < frameCount; ++f) {
                    for (int c = 0; c < channelCount; ++c) {
                        // The PCM is interleaved: with two channels, frame 3 of channel 1 is
                        // sample 3 · 2 + 1 = 7.
                        block[size_t(c)][size_t(f)] = samples[f * channelCount + c];
                    }
                }
                lastBlock = std::move(block);
            },
            Qt::DirectConnection);
        if (connect) {
            connectAll();
        }
    }

    // Stops at the first connection that fails and returns false. It may be called again on a
    // connected chain, which sets the rack up anew; slotSetUp() relies on that.
    bool connectAll()
    {
        AudioProcessor& processor = graph.processor;
        return processor.connectNodes(source, 0, rack, 0) == AudioProcessor::NoError
            && processor.connectNodes(rack, 0, interleaver, 0) == AudioProcessor::NoError
            && processor.connectNodes(interleaver, 0, sink, 0) == AudioProcessor::NoError;
    }

    // The block needs as many channels as the source was created with and kBlockFrames samples in
    // each, as the frame count handed over is fixed.
    Channels run(const Channels& block)
    {
        std::vector<const float*> pointers;
        for (const std::vector<float>& channel : block) {
            pointers.push_back(channel.data());
        }
        source->writeAudioData(pointers.data(), kBlockFrames);
        // Waits until the slot has returned on the processing thread, so the block has gone
        // through the chain before lastBlock is read. Calling run() from the processing thread
        // itself would deadlock.
        QMetaObject::invokeMethod(source, "triggerProcessingChainSlot", Qt::BlockingQueuedConnection);
        // lastBlock is not cleared between runs: if nothing reached the sink, the previous block
        // is returned again, or an empty one before the first.
        const std::lock_guard<std::mutex> lock(mutex);
        return lastBlock;
    }
    Channels run(float value) { return run(constantBlock(channels, value)); }

    // Switches the rack on and runs the two blocks of its fades.
    void activate()
    {
        // This only files a request, and the blocks that follow carry it out: the first fades the
        // input out, the second fades the processed signal in. After both, the next run() gives a
        // steady level.
        rack->setMasterEnabled(true);
        run(1.0f);
        run(1.0f);
    }

    GraphTest::ProcessingThread graph;
    APBufferSourceNode* source = nullptr;
    APVst3FxNode* rack = nullptr;
    APInterleaverNode* interleaver = nullptr;
    APSignalSinkNode* sink = nullptr;
    const int channels;

private:
    // Context object of the sink connection. Its destruction drops the handler, which captures
    // this.
    QObject receiver;
    std::mutex mutex;
    // Guarded by mutex.
    Channels lastBlock;
};

// Whether every sample of every channel is expected(i), i the frame, within float rounding.
bool blockIs(const Channels& block, const std::function<float(int)>& expected, int channelCount = -1)
{
    // A chain that delivered nothing must not count as a match, and the loops below would accept
    // an empty block.
    if (block.empty()) {
        return false;
    }
    // A negative count stands for all channels of the block.
    const int checked = channelCount < 0 ? int(block.size()) : channelCount;
    for (int c = 0; c < checked; ++c) {
        for (int i = 0; i < int(block[size_t(c)].size()); ++i) {
            if (std::fabs(block[size_t(c)][size_t(i)] - expected(i)) > 1e-5f) {
                qWarning() << "channel" << c << "frame" << i << block[size_t(c)][size_t(i)] << "expected" << expected(i);
                return false;
            }
        }
    }
    return true;
}

bool blockIsConstant(const Channels& block, float value)
{
    return blockIs(block, [value](int) { return value; });
}

// Gain of a rising ramp over one block: 0 at frame 0, 0.5 at frame 1200 and 2399/2400 at the last.
// Full gain is first reached by the next block.
float fadeIn(int i)
{
    return static_cast<float>(i) * (1.0f / kBlockFrames);
}

// The falling counterpart, from 1 at frame 0 to 1/2400 at the last. fadeIn(i) + fadeOut(i) is 1,
// so a crossfade of two equal signals leaves the level alone.
float fadeOut(int i)
{
    return 1.0f + static_cast<float>(i) * (-1.0f / kBlockFrames);
}

} // namespace

// Qt Test calls initTestCase() first and then the other private slots in the order of their
// declaration. The slot ending in _data supplies the rows for the test of the same name. Each test
// builds its own RackChain, so no rack carries over to the next one.
class APVst3FxNodeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void chainProcessesInListOrderAndMoves();
    void slotSwitchCrossfadesOneBlock();
    void rackSwitchFadesTwoBlocks();
    void emptyRackPassesAndEnableWaits();
    void monoSourceRampsChannelZero();
    void slotSetUp();
    void outOfRangeIndexes();
    void listChangesWhileBlocksFlow();
    void stateRoundTripsWhileBlocksFlow();
    void removeAllStopsAndReleases();
    void destructorHandsHostsToGuiThread();
    void nonFiniteOutputBecomesSilence();
    void implausibleCountsAreRefused_data();
    void implausibleCountsAreRefused();

private:
    // Class UIDs and bundle path, filled once by initTestCase() and only read afterwards.
    QString half;
    QString twice;
    QString gains;
};

// If a check fails here, Qt Test runs none of the test functions, so they can use the UIDs without
// testing them.
void APVst3FxNodeTest::initTestCase()
{
    gains = testBundle(QStringLiteral("RavixTestGains"));
    half = gainClass(QStringLiteral("Half"));
    twice = gainClass(QStringLiteral("Double"));
    QVERIFY(!half.isEmpty());
    QVERIFY(!twice.isEmpty());
}

void APVst3FxNodeTest::chainProcessesInListOrderAndMoves()
{
    RackChain chain;
    APVst3FxNode* rack = chain.rack;
    QCOMPARE(rack->addPlugin(QStringLiteral("A"), gains, half), Vst3PluginHost::NoError);
    QCOMPARE(rack->addPlugin(QStringLiteral("B"), gains, twice), Vst3PluginHost::NoError);
    QCOMPARE(rack->addPlugin(QStringLiteral("C"), gains, twice), Vst3PluginHost::NoError);
    chain.activate();
    // 0.5 · 2 · 2 = 2. A product is the same in any order, so the order itself is checked through
    // the slot ids below.
    QVERIFY(blockIsConstant(chain.run(1.0f), 2.0f));

    // Takes A out and puts it back at index 2: A B C becomes B C A.
    rack->movePlugin(0, 2);
    QCOMPARE(rack->getSlotId(0), QStringLiteral("B"));
    QCOMPARE(rack->getSlotId(1), QStringLiteral("C"));
    QCOMPARE(rack->getSlotId(2), QStringLiteral("A"));
    // The same place, a negative index and one past the end must all leave the list as it is.
    for (const auto& [from, to] : {std::pair{1, 1}, std::pair{-1, 0}, std::pair{0, 3}}) {
        rack->movePlugin(from, to);
        QCOMPARE(rack->getSlotId(0), QStringLiteral("B"));
        QCOMPARE(rack->getSlotId(2), QStringLiteral("A"));
    }
    // The moved plug-in keeps running.
    QVERIFY(blockIsConstant(chain.run(1.0f), 2.0f));

    // Removing B leaves C and A, so the gain becomes 2 · 0.5 = 1.
    rack->removePlugin(0);
    QCOMPARE(rack->getPluginCount(), 2);
    QCOMPARE(rack->getSlotId(0), QStringLiteral("C"));
    QVERIFY(blockIsConstant(chain.run(1.0f), 1.0f));
    // With two slots left, index 2 is just past the end and must remove nothing.
    rack->removePlugin(2);
    QCOMPARE(rack->getPluginCount(), 2);
}

void APVst3FxNodeTest::slotSwitchCrossfadesOneBlock()
{
    RackChain chain;
    APVst3FxNode* rack = chain.rack;
    rack->addPlugin(QStringLiteral("half"), gains, half);
    chain.activate();
    QVERIFY(blockIsConstant(chain.run(1.0f), 0.5f));

    Vst3TestPluginRecord* record = Vst3Test::recordOf(gains);
    QVERIFY(record);
    // The getter shows the new state at once, while the sound follows over the next block.
    rack->setPluginEnabled(0, false);
    QVERIFY(!rack->isPluginEnabled(0));
    // Wet to dry: g·0.5 + (1 − g)·1 with g = 1 − i/N.
    QVERIFY(blockIs(chain.run(1.0f), [](int i) { return fadeOut(i) * 0.5f + (1.0f - fadeOut(i)); }));
    // Read after the crossfade, because the plug-in still has to supply the wet signal during that
    // block. From here on the switched-off slot must not call it.
    const int calls = record->processCount.load();
    // Setting the state it already has must not start another fade.
    rack->setPluginEnabled(0, false);
    QVERIFY(blockIsConstant(chain.run(1.0f), 1.0f));
    QVERIFY(blockIsConstant(chain.run(1.0f), 1.0f));
    QCOMPARE(record->processCount.load(), calls);

    rack->setPluginEnabled(0, true);
    // Dry to wet: frame 0 is still the plain 1, frame 1200 gives 0.5 · 0.5 + 0.5 · 1 = 0.75.
    QVERIFY(blockIs(chain.run(1.0f), [](int i) { return fadeIn(i) * 0.5f + (1.0f - fadeIn(i)); }));
    QVERIFY(blockIsConstant(chain.run(1.0f), 0.5f));
    // One call for the crossfade block and one for the steady block after it.
    QCOMPARE(record->processCount.load(), calls + 2);
}

void APVst3FxNodeTest::rackSwitchFadesTwoBlocks()
{
    RackChain chain;
    APVst3FxNode* rack = chain.rack;
    rack->addPlugin(QStringLiteral("double"), gains, twice);
    Vst3TestPluginRecord* record = Vst3Test::recordOf(gains);
    QVERIFY(record);

    // Off: the input, no plug-in called.
    QVERIFY(blockIsConstant(chain.run(1.0f), 1.0f));
    QCOMPARE(record->processCount.load(), 0);

    rack->setMasterEnabled(true);
    // The first block only takes the input down to silence, so the plug-in is not called yet.
    QVERIFY(blockIs(chain.run(1.0f), fadeOut));
    QCOMPARE(record->processCount.load(), 0);
    // The second block brings the processed signal up from silence: 0 at frame 0, 2 · 0.5 = 1 at
    // frame 1200.
    QVERIFY(blockIs(chain.run(1.0f), [](int i) { return 2.0f * fadeIn(i); }));
    QCOMPARE(record->processCount.load(), 1);
    QVERIFY(blockIsConstant(chain.run(1.0f), 2.0f));

    rack->setMasterEnabled(false);
    // Switching off runs the other way round: the processed signal fades out first, which still
    // needs the plug-in, then the input fades in without it. The call count is therefore taken
    // between the two blocks.
    QVERIFY(blockIs(chain.run(1.0f), [](int i) { return 2.0f * fadeOut(i); }));
    const int calls = record->processCount.load();
    QVERIFY(blockIs(chain.run(1.0f), fadeIn));
    QVERIFY(blockIsConstant(chain.run(1.0f), 1.0f));
    QCOMPARE(record->processCount.load(), calls);

    // A cleared request leaves the rack where it is.
    rack->setMasterEnabled(true);
    // It has to come before the next block, which would otherwise take the request and start to
    // fade.
    rack->reset();
    QVERIFY(blockIsConstant(chain.run(1.0f), 1.0f));
}

void APVst3FxNodeTest::emptyRackPassesAndEnableWaits()
{
    RackChain chain;
    APVst3FxNode* rack = chain.rack;
    // Without an entry neither switch may cause a fade, as input and output are the same. The last
    // value is true, which leaves the enable pending for the second half of the test.
    for (bool enabled : {true, false, true}) {
        rack->setMasterEnabled(enabled);
        QVERIFY(blockIsConstant(chain.run(0.75f), 0.75f));
    }
    // The pending enable is taken by the first block that has an entry.
    rack->addPlugin(QStringLiteral("half"), gains, half);
    QVERIFY(blockIs(chain.run(1.0f), fadeOut));
    QVERIFY(blockIs(chain.run(1.0f), [](int i) { return 0.5f * fadeIn(i); }));
    QVERIFY(blockIsConstant(chain.run(1.0f), 0.5f));
}

void APVst3FxNodeTest::monoSourceRampsChannelZero()
{
    // A source with one channel has to go through the same two fades as a stereo one.
    RackChain chain(1);
    chain.rack->addPlugin(QStringLiteral("half"), gains, half);
    chain.rack->setMasterEnabled(true);
    QVERIFY(blockIs(chain.run(1.0f), fadeOut));
    QVERIFY(blockIs(chain.run(1.0f), [](int i) { return 0.5f * fadeIn(i); }));
    QVERIFY(blockIsConstant(chain.run(1.0f), 0.5f));
}

void APVst3FxNodeTest::slotSetUp()
{
    {
        // Added before the connection: started by it.
        RackChain chain(2, false);
        RavixTest::LogCapture log;
        QCOMPARE(chain.rack->addPlugin(QStringLiteral("half"), gains, half), Vst3PluginHost::NoError);
        QVERIFY(chain.connectAll());
        // The message shows that connecting, not adding, started the plug-in.
        QVERIFY(log.hasMessage(QStringLiteral("VST3 rack processing setup complete with 1 plugin(s)")));
        chain.activate();
        QVERIFY(blockIsConstant(chain.run(1.0f), 0.5f));
        // Added afterwards: started at once.
        chain.rack->addPlugin(QStringLiteral("double"), gains, twice);
        // 0.5 · 2 = 1 in the very first block: a plug-in added to a running rack comes in without
        // a fade.
        QVERIFY(blockIsConstant(chain.run(1.0f), 1.0f));
    }
    {
        RackChain chain;
        QCOMPARE(chain.rack->addPlugin(QStringLiteral("gone"), testBundle(QStringLiteral("RavixTestMissingLibrary")),
                                       QString()),
                 Vst3PluginHost::ModuleLoadFailed);
        // A plug-in that fails to load still keeps its slot, and the slot passes the audio on.
        QCOMPARE(chain.rack->getPluginCount(), 1);
        QVERIFY(!chain.rack->isPluginLoaded(0));
        chain.activate();
        QVERIFY(blockIsConstant(chain.run(0.25f), 0.25f));
    }
    {
        // Was: a mono plug-in loaded, showed as not running and passed the audio by untouched.
        const auto sine = [](bool onRight) {
            Channels block = constantBlock(2, 0.0f);
            for (int i = 0; i < kBlockFrames; ++i) {
                block[0][size_t(i)] = 0.5f * std::sin(float(i) * 0.05f);
                block[1][size_t(i)] = onRight ? block[0][size_t(i)] : 0.0f;
            }
            return block;
        };
        // Sum of absolute differences over the block, not a mean: over 2400 frames a limit of 1.0
        // is about 0.0004 per sample. The shorter vector sets the length.
        const auto difference = [](const std::vector<float>& a, const std::vector<float>& b) {
            double sum = 0.0;
            for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
                sum += std::fabs(double(a[i]) - double(b[i]));
            }
            return sum;
        };
        // Runs the same block three times and returns the last, so the result is not taken from
        // the first blocks after a change of input or parameter.
        const auto settled = [](RackChain& chain, const Channels& block) {
            Channels out;
            for (int run = 0; run < 3; ++run) {
                out = chain.run(block);
            }
            return out;
        };

        // Each channel has its own instance: nothing crosses over, and both are processed alike.
        RackChain chain;
        QCOMPARE(chain.rack->addPlugin(QStringLiteral("sat"), systemBundle(QStringLiteral("ZamAutoSat")), QString()),
                 Vst3PluginHost::NoError);
        QVERIFY(chain.rack->isPluginRunning(0));
        chain.activate();
        Channels out = settled(chain, sine(false));
        QVERIFY2(difference(out[0], sine(false)[0]) > 1.0, "the left channel passed unprocessed");
        // No tolerance here: the silent right channel must stay exactly zero while the left one is
        // processed.
        QCOMPARE(difference(out[1], std::vector<float>(kBlockFrames, 0.0f)), 0.0);
        out = settled(chain, sine(true));
        QVERIFY(difference(out[0], sine(true)[0]) > 1.0);
        // Equal input has to give equal output, though two separate instances made it.
        QVERIFY2(difference(out[0], out[1]) < 1e-3, qPrintable(QString::number(difference(out[0], out[1]))));
        // Set up again for a new source, it runs on both channels again.
        QVERIFY(chain.connectAll());
        QVERIFY(chain.rack->isPluginRunning(0));

        // A parameter set on the slot reaches both instances.
        RackChain tubeChain;
        tubeChain.rack->addPlugin(QStringLiteral("tube"), systemBundle(QStringLiteral("ZamTube")), QString());
        QVERIFY(tubeChain.rack->isPluginRunning(0));
        tubeChain.activate();
        Vst3PluginHost* host = tubeChain.rack->getPluginHost(0);
        // Looked up by name, so the test does not depend on the plug-in's parameter order. It
        // stays at -1 if nothing matches, and the check after the loop then fails.
        int inputLevel = -1;
        for (int index = 0; index < host->getParameterCount(); ++index) {
            if (host->getParameterName(index) == QLatin1String("Input level")) {
                inputLevel = index;
            }
        }
        QVERIFY(inputLevel >= 0);
        const Channels before = settled(tubeChain, sine(true));
        // The channels have to agree before the change. Otherwise the comparison after it could
        // not tell whether the parameter reached both instances.
        QVERIFY(difference(before[0], before[1]) < 1e-3);
        QCOMPARE(host->setParameterValue(inputLevel, 1.0), Vst3PluginHost::NoError);
        out = settled(tubeChain, sine(true));
        // This shows that the left channel changed. The next check shows that the right one
        // followed it.
        QVERIFY2(difference(out[0], before[0]) > 1.0, "the parameter changed nothing");
        QVERIFY2(difference(out[0], out[1]) < 1e-3, qPrintable(QString::number(difference(out[0], out[1]))));
        tubeChain.rack->removePlugin(0);
        QCOMPARE(tubeChain.rack->getPluginCount(), 0);
    }
}

void APVst3FxNodeTest::outOfRangeIndexes()
{
    RackChain chain;
    APVst3FxNode* rack = chain.rack;
    rack->addPlugin(QStringLiteral("half"), gains, half);
    // The rack holds one slot, so these lie just before it, just past it and far outside. Getters
    // must return empty values and setters must do nothing.
    for (int index : {-1, 1, 1000}) {
        QVERIFY(!rack->isPluginLoaded(index));
        const Vst3PluginHost::PluginInfo info = rack->getPluginInfo(index);
        QVERIFY(info.name.isEmpty() && info.path.isEmpty() && info.uid.isEmpty() && !info.loaded);
        QCOMPARE(rack->getPluginHost(index), nullptr);
        QCOMPARE(rack->getSlotId(index), QString());
        QCOMPARE(rack->getPluginState(index), QByteArray());
        QVERIFY(!rack->isPluginEnabled(index));
        rack->setPluginEnabled(index, false);
        rack->setPluginState(index, QByteArray("x"));
        rack->removePlugin(index);
    }
    // The one slot must have come through all those calls still present, enabled and of the same
    // class.
    QCOMPARE(rack->getPluginCount(), 1);
    QVERIFY(rack->isPluginEnabled(0));
    QCOMPARE(rack->getPluginInfo(0).name, QStringLiteral("Half"));
}

void APVst3FxNodeTest::listChangesWhileBlocksFlow()
{
    RackChain chain;
    APVst3FxNode* rack = chain.rack;
    rack->addPlugin(QStringLiteral("A"), gains, half);
    chain.activate();

    // Every chain the list holds at some time, as the product of its gains; 1 also stands
    // for the unprocessed input while a change is under way.
    std::set<float> products{1.0f, 0.5f};
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<int> bad{0};
    std::mutex productsMutex;
    // This thread plays the audio side while the test thread edits the list. It only counts
    // mismatches, and the verdict is given on the test thread after the join.
    std::thread writer([&] {
        while (!stop.load()) {
            const Channels block = chain.run(1.0f);
            // No product of the gains is negative, so an empty block is counted as bad.
            const float value = block.empty() || block[0].empty() ? -1.0f : block[0][0];
            bool known;
            {
                const std::lock_guard<std::mutex> lock(productsMutex);
                // An exact lookup of floats works because the gains are powers of two, and so are
                // their products, which float holds without rounding.
                known = products.count(value) > 0;
            }
            // The first sample must belong to a known chain and the others must equal it, so a
            // block made partly by one chain and partly by another is bad as well.
            if (!known || !blockIsConstant(block, value)) {
                ++bad;
            }
            ++blocks;
        }
    });
    // Gain of the list as it stands, taken from the class names. It is called only on the test
    // thread, the one that changes the list.
    auto product = [rack] {
        float gain = 1.0f;
        for (int i = 0; i < rack->getPluginCount(); ++i) {
            gain *= rack->getPluginInfo(i).name == QStringLiteral("Half") ? 0.5f : 2.0f;
        }
        return gain;
    };
    for (int round = 0; round < 40; ++round) {
        {
            // Announced before the change, so the writer never sees an unknown chain.
            const std::lock_guard<std::mutex> lock(productsMutex);
            // Both possible results are announced, whichever class the round adds: from 0.5 these
            // are 1 and 0.25.
            products.insert(product() * 2.0f);
            products.insert(product() * 0.5f);
        }
        rack->addPlugin(QString::number(round), gains, round % 2 ? half : twice);
        // Moving the first slot to the end changes the order but not the product, so nothing has
        // to be announced for it.
        rack->movePlugin(0, rack->getPluginCount() - 1);
        // Every third round removes a slot, at an index that varies with the round. In all, 40 are
        // added and 13 removed, so 1 + 40 − 13 = 28 remain.
        if (round % 3 == 2) {
            rack->removePlugin(round % rack->getPluginCount());
            const std::lock_guard<std::mutex> lock(productsMutex);
            products.insert(product());
        }
    }
    // The edits may finish before many blocks have passed, so the test waits until more than 40
    // have been checked.
    QTRY_VERIFY_WITH_TIMEOUT(blocks.load() > 40, 20000);
    // Has to precede the join, as the writer loops until it sees the flag.
    stop = true;
    writer.join();
    QCOMPARE(bad.load(), 0);
}

void APVst3FxNodeTest::stateRoundTripsWhileBlocksFlow()
{
    RackChain chain;
    APVst3FxNode* rack = chain.rack;
    QCOMPARE(rack->addPlugin(QStringLiteral("max"), systemBundle(QStringLiteral("ZaMaximX2")), QString()),
             Vst3PluginHost::NoError);
    chain.activate();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop.load()) {
            chain.run(0.1f);
        }
    });
    // The state is read, and below written back, on this thread while the writer keeps the plug-in
    // processing.
    const QByteArray state = rack->getPluginState(0);
    QVERIFY(!state.isEmpty());
    rack->setPluginState(0, state);
    // Restoring a state and reading it again must give the same bytes.
    QCOMPARE(rack->getPluginState(0), state);
    stop = true;
    writer.join();
}

void APVst3FxNodeTest::removeAllStopsAndReleases()
{
    RackChain chain;
    APVst3FxNode* rack = chain.rack;
    rack->addPlugin(QStringLiteral("A"), gains, half);
    rack->addPlugin(QStringLiteral("max"), systemBundle(QStringLiteral("ZaMaximX2")), QString());
    // Attached before the removal, since the rack no longer hands out the host afterwards. The
    // count must stay at zero: removing all plug-ins destroys the host without this signal, and
    // the log message confirms the destruction.
    QSignalSpy unloaded(rack->getPluginHost(1), &Vst3PluginHost::pluginUnloadedSignal);
    RavixTest::LogCapture log;
    rack->removeAllPlugins();
    QCOMPARE(rack->getPluginCount(), 0);
    QCOMPARE(unloaded.count(), 0);
    QVERIFY(log.contains(QStringLiteral("Vst3PluginHost destroyed")));
    // The emptied rack must still take the switch and pass the audio.
    chain.activate();
    QVERIFY(blockIsConstant(chain.run(0.5f), 0.5f));
}

void APVst3FxNodeTest::destructorHandsHostsToGuiThread()
{
    auto chain = std::make_unique<RackChain>();
    chain->rack->addPlugin(QStringLiteral("max"), systemBundle(QStringLiteral("ZaMaximX2")), QString());
    chain->activate();
    // Becomes null when the host is destroyed, so the test can follow its lifetime without owning
    // it.
    QPointer<Vst3PluginHost> host = chain->rack->getPluginHost(0);
    QSignalSpy unloaded(host.data(), &Vst3PluginHost::pluginUnloadedSignal);
    RavixTest::LogCapture log(RavixTest::LogCapture::Echo::WarningsAndWorse);
    // The reset destroys the rack on the running processing thread.
    chain->graph.processor.reset();
    // The host outlives its rack and now belongs to this thread. Both checks come before events
    // are processed here, because the host is deleted by this thread's event loop, which
    // QTRY_VERIFY runs while it waits.
    QVERIFY(host);
    QCOMPARE(host->thread(), QThread::currentThread());
    QTRY_VERIFY(host.isNull());
    QCOMPARE(unloaded.count(), 0);
    QVERIFY(!log.contains(QtWarningMsg, QString()));
    // The node pointers in the chain are dangling since the processor was reset, so all that is
    // left to do is destroy it.
    chain.reset();
}

void APVst3FxNodeTest::nonFiniteOutputBecomesSilence()
{
    RackChain chain;
    // Stays set while the plug-in is added and for all the blocks below. It is cleared before the
    // first check, because a failed QVERIFY returns at once and would leave it set for later
    // tests.
    qputenv("RAVIX_TEST_PLUGIN_ACTION", "non-finite-output");
    chain.rack->addPlugin(QStringLiteral("half"), gains, half);
    chain.activate();
    const auto allFinite = [](const Channels& block) {
        for (const std::vector<float>& channel : block) {
            if (!std::all_of(channel.begin(), channel.end(), [](float sample) { return std::isfinite(sample); })) {
                return false;
            }
        }
        return !block.empty();
    };
    const Channels steady = chain.run(1.0f);
    chain.rack->setPluginEnabled(0, false);
    const Channels switchingOff = chain.run(1.0f);
    chain.rack->setPluginEnabled(0, true);
    const Channels switchingOn = chain.run(1.0f);
    qunsetenv("RAVIX_TEST_PLUGIN_ACTION");

    QVERIFY(allFinite(steady));
    // Of every four frames, 0 to 2 came out non-finite and are replaced by 0, while frame 3 keeps
    // its proper 1 · 0.5. Only the bad samples are silenced, not the whole block.
    QVERIFY(blockIs(steady, [](int i) { return i % 4 == 3 ? 0.5f : 0.0f; }));
    // The crossfades of a switched slot mix the bad block too.
    QVERIFY(allFinite(switchingOff));
    QVERIFY(allFinite(switchingOn));
}

void APVst3FxNodeTest::implausibleCountsAreRefused_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<int>("loadResult");
    QTest::addColumn<QString>("message");

    // Too many parameters already fail the load. The bus and channel counts are looked at later,
    // when processing is set up, so in those rows addPlugin() still reports NoError.
    QTest::newRow("parameters") << QByteArray("parameters-huge") << int(Vst3PluginHost::InitializeFailed)
                                << QStringLiteral("Vst3PluginHost::loadPlugin: Failed to initialize component: the "
                                                  "plugin reports 2147483647 parameters, more than 8192");
    QTest::newRow("buses") << QByteArray("bus-count-huge") << int(Vst3PluginHost::NoError)
                           << QStringLiteral("Vst3PluginHost::setupBusArrangements: Failed to setup processing: the "
                                             "plugin reports 100000000 input buses, more than 128");
    QTest::newRow("channels") << QByteArray("bus-channels-huge") << int(Vst3PluginHost::NoError)
                              << QStringLiteral("Vst3PluginHost::setupProcessing: Failed to setup processing: the "
                                                "plugin reports 2147483647 channels on input bus 0, more than 64");
    // As many channels as a bus has silence flags: taken, and the plug-in runs.
    QTest::newRow("64 channels") << QByteArray("bus-channels-64") << int(Vst3PluginHost::NoError) << QString();
}

void APVst3FxNodeTest::implausibleCountsAreRefused()
{
    QFETCH(QByteArray, action);
    QFETCH(int, loadResult);
    QFETCH(QString, message);

    RackChain chain;
    RavixTest::LogCapture log;
    // Set only around addPlugin(). The chain is already connected, so that one call both loads the
    // plug-in and sets up its processing.
    qputenv("RAVIX_TEST_PLUGIN_ACTION", action);
    const Vst3PluginHost::ErrorCode result = chain.rack->addPlugin(QStringLiteral("slot"), gains, half);
    qunsetenv("RAVIX_TEST_PLUGIN_ACTION");
    QCOMPARE(int(result), loadResult);
    chain.activate();
    // An empty message marks the row whose count is accepted. The plug-in then really runs: 0.25 ·
    // 0.5 = 0.125.
    if (message.isEmpty()) {
        QVERIFY(chain.rack->isPluginLoaded(0));
        QVERIFY(blockIsConstant(chain.run(0.25f), 0.125f));
        return;
    }
    QVERIFY2(log.hasMessage(message),
             qPrintable(log.messages().filter(QStringLiteral("Failed")).join(QLatin1Char('\n'))));
    // A failed setup leaves the plug-in loaded but not processing; only a failed load leaves the
    // slot without one.
    QCOMPARE(chain.rack->isPluginLoaded(0), result == Vst3PluginHost::NoError);
    if (result == Vst3PluginHost::NoError) {
        QVERIFY(log.hasMessage(QStringLiteral("Failed to setup VST3 processing: 6")));
    }
    // The slot stays in the rack and the audio passes it untouched.
    QCOMPARE(chain.rack->getPluginCount(), 1);
    QVERIFY(blockIsConstant(chain.run(0.25f), 0.25f));
}

// The test class is declared in this source file, so its generated moc code has to be included
// here, after the declaration.
RAVIX_TEST_MAIN(APVst3FxNodeTest)
#include "APVst3FxNodeTest.moc"
