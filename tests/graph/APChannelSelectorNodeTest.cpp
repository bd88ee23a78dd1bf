/*
 * Exercises a channel selector inside small audio graphs: a test source feeds the selector, and a
 * sink or a gain node sits behind it. Routing is judged mostly by buffer address, because the
 * selector's output points at the source's own channel buffers except where a channel is repeated.
 * The first tests set the mapping at connection time, the later ones replace it on a connected
 * selector, including while blocks flow on a processing thread. Refused mappings must leave ports,
 * peers and the stored mapping as they were. Data-driven tests take their rows from the matching
 * _data slot.
 */
#include <chrono>
#include <thread>

#include <QElapsedTimer>
#include <QtTest>

#include "RavixTest.h"
#include "RoutingTestSupport.h"
#include "TestNodes.h"
#include "audio/effects/APGainNode.h"
#include "audio/graph/APChannelSelectorNode.h"
#include "audio/graph/AudioProcessor.h"

using namespace GraphTest;

namespace {

// With the block duration below this gives 48000 * 0.05 = 2400 frames per block, the count the
// routing test expects at the selector's output.
constexpr int kSampleRate = 48000;
constexpr float kBlockDuration = 0.05f;
// Length of the live remap loop. It sleeps at least 1 ms per switch, so this allows at most about
// 2000 switches.
constexpr qint64 kLiveRunMs = 2000;

// Each pair is {input, output}, both counted from 1. Order and repeats are kept and nothing is
// checked here, because the rows rely on passing bad numbers such as {1, 0} and on which pair
// comes first.
APChannelMapping mapping(std::initializer_list<std::pair<int, int>> pairs)
{
    APChannelMapping result;
    for (const auto& [input, output] : pairs) {
        result.append({input, output});
    }
    return result;
}

// The source buffers the selector's output addresses, as source channel numbers from 1
// (0 for a pointer that is none of them).
QList<int> sourceChannelsOf(const std::vector<float*>& pointers, TestSourceNode* source)
{
    const std::vector<float*>& sourcePointers = source->getOutputPort(0)->channelPointers;
    QList<int> channels;
    for (float* pointer : pointers) {
        // Compares addresses, not samples: a pointer equal to the source's second buffer gives
        // index 1 and so channel 2, while a copy with identical contents gives 0.
        const auto found = std::find(sourcePointers.begin(), sourcePointers.end(), pointer);
        channels.append(found == sourcePointers.end() ? 0 : int(found - sourcePointers.begin()) + 1);
    }
    return channels;
}

} // namespace

// Holds no state of its own: each test builds its graph afresh, so the tests do not depend on
// their order. As Q_OBJECT stands in a .cpp file, the moc include at the end is needed for the
// meta-object code to be linked.
class APChannelSelectorNodeTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once per row, so
    // the two names must change together.
    void acceptedMappingsRouteSourceBuffers_data();
    void acceptedMappingsRouteSourceBuffers();
    void refusedMappingsChangeNothing_data();
    void refusedMappingsChangeNothing();
    void updateBeforeConnectionKeepsTheMapping();
    void updateChannelMapping_data();
    void updateChannelMapping();
    void liveRemapNeverMixesTwoMappingsInOneBlock();
    void remapRunsDirectlyOnAStoppedOrOwnThread();
    void repeatedChannelTakesAGainBehindOnce_data();
    void repeatedChannelTakesAGainBehindOnce();
};

void APChannelSelectorNodeTest::acceptedMappingsRouteSourceBuffers_data()
{
    QTest::addColumn<int>("sourceChannels");
    QTest::addColumn<APChannelMapping>("channelMapping");
    QTest::addColumn<QList<int>>("routedChannels");

    // Lists the source channel behind output 1, then behind output 2: output 1 reads source 2 and
    // output 2 reads source 1, hence {2, 1}.
    QTest::newRow("swap") << 2 << mapping({{2, 1}, {1, 2}}) << QList<int>{2, 1};
    // The repeat is a copy of its own (0: none of the source's buffers).
    QTest::newRow("one source channel to both") << 2 << mapping({{1, 1}, {1, 2}}) << QList<int>{1, 0};
    QTest::newRow("one channel of two") << 2 << mapping({{1, 1}}) << QList<int>{1};
    // The output number places a buffer, not the position of its pair: {3, 2} puts source 3 second
    // although it comes first, giving {1, 3}.
    QTest::newRow("pairs out of order") << 3 << mapping({{3, 2}, {1, 1}}) << QList<int>{1, 3};
    // An empty mapping is not an error: the connection succeeds with an output of zero channels,
    // and the sink must still count both blocks.
    QTest::newRow("empty") << 2 << APChannelMapping() << QList<int>{};
}

void APChannelSelectorNodeTest::acceptedMappingsRouteSourceBuffers()
{
    QFETCH(int, sourceChannels);
    QFETCH(APChannelMapping, channelMapping);
    QFETCH(QList<int>, routedChannels);

    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<TestSourceNode>(kSampleRate, sourceChannels, QStringLiteral("source"));
    auto* selector = processor.createNode<APChannelSelectorNode>(channelMapping, QStringLiteral("selector"));
    auto* sink = processor.createNode<SnapshotSinkNode>(QStringLiteral("sink"));
    QCOMPARE(processor.connectNodes(source, 0, selector, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(selector, 0, sink, 0), AudioProcessor::NoError);

    const APBaseNode::OutputPort* out = selector->getOutputPort(0);
    // The output is as wide as the mapping has pairs, not as wide as the source: two pairs on
    // three source channels give 2.
    QCOMPARE(out->channelCount, int(routedChannels.size()));
    QVERIFY(!out->interleaved);
    QCOMPARE(sourceChannelsOf(out->channelPointers, source), routedChannels);
    QCOMPARE(selector->getNodeParams().outputFrameCount, 2400);

    source->emitBlock(0);
    source->emitBlock(0);
    QCOMPARE(sink->getBlockCount(), 2);
}

void APChannelSelectorNodeTest::refusedMappingsChangeNothing_data()
{
    QTest::addColumn<int>("sourceChannels");
    QTest::addColumn<bool>("interleaved");
    QTest::addColumn<APChannelMapping>("channelMapping");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    // Both pairs name an input that exists, so it is the count that refuses them: a connection may
    // not ask for more channels than the source has, even by repeating one.
    QTest::newRow("two pairs on a mono source") << 1 << false << mapping({{1, 1}, {1, 2}}) << 6
                                                << "The source port has only 1 channels but 2 were requested";
    // Three source channels for two pairs keep the count rule satisfied, so the missing channel 4
    // is what gets reported.
    QTest::newRow("missing input channel") << 3 << false << mapping({{3, 1}, {4, 2}}) << 6
                                           << "Input channel 4 does not exist";
    // Both pairs are wrong, the first in its output and the second in its input. The expected text
    // names output 0, which pins that the first pair is reported.
    QTest::newRow("first pair decides") << 2 << false << mapping({{1, 0}, {0, 1}}) << 6
                                        << "Output channel 0 selected but channels start counting at 1";
    QTest::newRow("input channel 0") << 2 << false << mapping({{0, 1}}) << 6
                                     << "Input channel 0 selected but channels start counting at 1";
    // Zero has a message of its own about counting from 1; a negative number is reported as a
    // channel that does not exist.
    QTest::newRow("negative input channel") << 2 << false << mapping({{-1, 1}}) << 6
                                            << "Input channel -1 does not exist";
    // Two pairs make two output channels, so valid output numbers are 1 and 2 whatever the source
    // offers.
    QTest::newRow("output channel past the pairs") << 2 << false << mapping({{1, 1}, {2, 3}}) << 6
                                                   << "Output channel 3 does not exist";
    // An output channel named twice leaves another without a buffer.
    QTest::newRow("output channel named twice") << 2 << false << mapping({{1, 1}, {2, 1}}) << 6
                                                << "Output channel 1 selected more than once";
    QTest::newRow("interleaved source") << 2 << true << mapping({{1, 1}}) << 4
                                        << "The source port must have non-interleaved channel format";
}

void APChannelSelectorNodeTest::refusedMappingsChangeNothing()
{
    QFETCH(int, sourceChannels);
    QFETCH(bool, interleaved);
    QFETCH(APChannelMapping, channelMapping);
    QFETCH(int, code);
    QFETCH(QString, text);

    TestSourceNode source(kSampleRate, sourceChannels, kBlockDuration, 1, interleaved);
    // Occupies the source's port first, so that a refused connection has an existing peer it could
    // wrongly displace.
    TestSinkNode earlier(1, APBaseNode::ChannelFormat::Any);
    QCOMPARE(earlier.connectSrcNode(&source, 0, 0), APBaseNode::NoError);
    APChannelSelectorNode selector(channelMapping);

    // Has to be registered before the call that logs, and the test fails if the message never
    // arrives. The text is escaped to match literally and anchored at the end only, because a
    // prefix precedes it.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QRegularExpression::escape(text) + QStringLiteral("$")));
    QCOMPARE(int(selector.connectSrcNode(&source, 0, 0)), code);
    QCOMPARE(selector.getLastErrorCode(), code);
    QVERIFY2(selector.getLastErrorMessage().endsWith(QStringLiteral(": ") + text),
             qPrintable(selector.getLastErrorMessage()));

    // The refusal must come before either side is altered: the source keeps its earlier peer, and
    // the selector still has no peer, no buffers and no sample rate.
    QCOMPARE(source.getOutputPort(0)->peerNode, &earlier);
    QVERIFY(selector.getInputPort(0)->peerNode == nullptr);
    QVERIFY(selector.getInputPort(0)->channelPointers.empty());
    QCOMPARE(selector.getOutputPort(0)->channelCount, 0);
    QVERIFY(selector.getOutputPort(0)->channelPointers.empty());
    QCOMPARE(selector.getNodeParams().inputSampleRate, 0);
    // The refused mapping stays stored in the selector; only the connection is turned down.
    QCOMPARE(selector.getChannelMapping(), channelMapping);
}

// Without a source there are no buffers to route, so the update is refused with NotConnected and
// the mapping from the constructor stays.
void APChannelSelectorNodeTest::updateBeforeConnectionKeepsTheMapping()
{
    APChannelSelectorNode selector(mapping({{1, 1}, {2, 2}}));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(": Node is not connected$")));
    selector.updateChannelMapping(mapping({{2, 1}, {1, 2}}));
    QCOMPARE(selector.getLastErrorCode(), int(APBaseNode::NotConnected));
    QVERIFY(selector.getLastErrorMessage().startsWith(QStringLiteral("APChannelSelectorNode::updateChannelMapping: ")));
    QCOMPARE(selector.getChannelMapping(), mapping({{1, 1}, {2, 2}}));
}

void APChannelSelectorNodeTest::updateChannelMapping_data()
{
    QTest::addColumn<int>("sourceChannels");
    QTest::addColumn<APChannelMapping>("initialMapping");
    QTest::addColumn<APChannelMapping>("newMapping");
    // An empty refusal marks a row whose update must succeed; otherwise it is the end of the
    // expected error, and routedChannels repeats the routing from before the update.
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QList<int>>("routedChannels");

    QTest::newRow("swap") << 2 << mapping({{1, 1}, {2, 2}}) << mapping({{2, 1}, {1, 2}}) << QString()
                          << QList<int>{2, 1};
    // The output keeps its two channels, so {3, 1} and {1, 2} are applied and give {3, 1}. The
    // surplus {2, 2} names output 2 again, yet is not refused as a repeat.
    QTest::newRow("three pairs on two channels apply two")
        << 3 << mapping({{1, 1}, {2, 2}}) << mapping({{3, 1}, {1, 2}, {2, 2}}) << QString() << QList<int>{3, 1};
    // The count rule of the connection does not hold here: a one-channel output may pick any
    // of the source's channels.
    QTest::newRow("other channel of a one-channel output") << 2 << mapping({{1, 1}}) << mapping({{2, 1}})
                                                           << QString() << QList<int>{2};
    // The surplus pair is refused here because its output 2 lies past the single channel, whereas
    // the surplus pair in the three-pair row names an output that exists.
    QTest::newRow("two pairs on a one-channel output")
        << 2 << mapping({{1, 1}}) << mapping({{1, 1}, {1, 2}}) << "Output channel 2 does not exist" << QList<int>{1};
    // An update cannot narrow the output: one pair for two channels would leave output 2 without a
    // source.
    QTest::newRow("fewer pairs than output channels")
        << 2 << mapping({{1, 1}, {2, 2}}) << mapping({{2, 1}})
        << "The mapping has only 1 pairs but the output has 2 channels" << QList<int>{1, 2};
    QTest::newRow("output channel named twice") << 2 << mapping({{1, 1}, {2, 2}}) << mapping({{1, 1}, {2, 1}})
                                                << "Output channel 1 selected more than once" << QList<int>{1, 2};
    // The first pair is valid and only the second fails. The routing must still be {1, 2}, so an
    // update applies completely or not at all.
    QTest::newRow("missing input channel") << 2 << mapping({{1, 1}, {2, 2}}) << mapping({{2, 1}, {3, 2}})
                                           << "Input channel 3 does not exist" << QList<int>{1, 2};
}

void APChannelSelectorNodeTest::updateChannelMapping()
{
    QFETCH(int, sourceChannels);
    QFETCH(APChannelMapping, initialMapping);
    QFETCH(APChannelMapping, newMapping);
    QFETCH(QString, refusal);
    QFETCH(QList<int>, routedChannels);

    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<TestSourceNode>(kSampleRate, sourceChannels, QStringLiteral("source"));
    auto* selector = processor.createNode<APChannelSelectorNode>(initialMapping, QStringLiteral("selector"));
    auto* sink = processor.createNode<SnapshotSinkNode>(QStringLiteral("sink"));
    QCOMPARE(processor.connectNodes(source, 0, selector, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(selector, 0, sink, 0), AudioProcessor::NoError);

    if (!refusal.isEmpty()) {
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QRegularExpression::escape(refusal) + QStringLiteral("$")));
    }
    selector->updateChannelMapping(newMapping);

    if (refusal.isEmpty()) {
        QCOMPARE(selector->getLastErrorCode(), 0);
        // The mapping is reported back whole, including a surplus pair that was not applied.
        QCOMPARE(selector->getChannelMapping(), newMapping);
    } else {
        QCOMPARE(selector->getLastErrorCode(), int(APBaseNode::ChannelMismatch));
        QCOMPARE(selector->getLastErrorMessage(), QStringLiteral("APChannelSelectorNode::updateChannelMapping: ") + refusal);
        QCOMPARE(selector->getChannelMapping(), initialMapping);
    }
    const APBaseNode::OutputPort* out = selector->getOutputPort(0);
    // The width is fixed at the connection: it follows the initial mapping even after an update
    // with more pairs was accepted.
    QCOMPARE(out->channelCount, int(initialMapping.size()));
    QCOMPARE(sourceChannelsOf(out->channelPointers, source), routedChannels);
    // The node downstream reads the new buffers too.
    QCOMPARE(sourceChannelsOf(sink->inputPointers(), source), routedChannels);
}

void APChannelSelectorNodeTest::liveRemapNeverMixesTwoMappingsInOneBlock()
{
    ProcessingThread graph(kBlockDuration);
    auto* source = graph.processor.createNode<TestSourceNode>(kSampleRate, 2, QStringLiteral("source"));
    auto* selector = graph.processor.createNode<APChannelSelectorNode>(mapping({{1, 1}, {2, 2}}),
                                                                        QStringLiteral("selector"));
    auto* sink = graph.processor.createNode<SnapshotSinkNode>(QStringLiteral("sink"));
    QCOMPARE(graph.processor.connectNodes(source, 0, selector, 0), AudioProcessor::NoError);
    QCOMPARE(graph.processor.connectNodes(selector, 0, sink, 0), AudioProcessor::NoError);
    // Constant, distinct values make a single frame reveal its mapping: straight gives {1, 2} and
    // swapped {2, 1}, while a mix of both would show {1, 1} or {2, 2}.
    fillChannel(source, 0, 1.0f);
    fillChannel(source, 1, 2.0f);

    BlockPump pump(graph, {source});
    const APChannelMapping straight = mapping({{1, 1}, {2, 2}});
    const APChannelMapping swapped = mapping({{2, 1}, {1, 2}});
    int switchCount = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kLiveRunMs) {
        // The selector starts out straight, so an even count has to pick swapped; that way every
        // call really changes the routing.
        selector->updateChannelMapping(switchCount % 2 == 0 ? swapped : straight);
        ++switchCount;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pump.stop();

    QCOMPARE(selector->getLastErrorCode(), 0);
    const std::set<std::vector<float>> seen = sink->getRows();
    // Equality demands both rows: it fails on a mixed row, and also if one of the two mappings
    // never reached the sink.
    const std::set<std::vector<float>> expected{{1.0f, 2.0f}, {2.0f, 1.0f}};
    QVERIFY2(seen == expected, "a block downstream mixed the channels of two mappings");
    QCOMPARE(sink->getMixedBlockCount(), 0);
    // Guards against a pass without evidence: with no more blocks than switches, remaps would have
    // had little chance to meet a block in progress.
    QVERIFY2(sink->getBlockCount() > switchCount, "too few blocks flowed to overlap the switches");
}

void APChannelSelectorNodeTest::remapRunsDirectlyOnAStoppedOrOwnThread()
{
    ProcessingThread graph(kBlockDuration);
    auto* source = graph.processor.createNode<TestSourceNode>(kSampleRate, 2, QStringLiteral("source"));
    auto* selector = graph.processor.createNode<APChannelSelectorNode>(mapping({{1, 1}, {2, 2}}),
                                                                        QStringLiteral("selector"));
    QCOMPARE(graph.processor.connectNodes(source, 0, selector, 0), AudioProcessor::NoError);

    // A queued call to its own thread would wait for itself.
    QMetaObject::invokeMethod(
        selector, [selector] { selector->updateChannelMapping(mapping({{2, 1}, {1, 2}})); },
        Qt::BlockingQueuedConnection);
    // The blocking call returns only after the lambda has run on the worker, so the pointers can
    // be read here without a race.
    QCOMPARE(sourceChannelsOf(selector->getOutputPort(0)->channelPointers, source), (QList<int>{2, 1}));

    // A stopped thread would never run a queued call.
    graph.worker.quit();
    // quit() only asks the event loop to end. The update below must find the thread really
    // finished, so the test stops here if that takes longer than 5 seconds.
    QVERIFY(graph.worker.wait(5000));
    selector->updateChannelMapping(mapping({{1, 1}, {2, 2}}));
    QCOMPARE(sourceChannelsOf(selector->getOutputPort(0)->channelPointers, source), (QList<int>{1, 2}));
    // Leaves the worker running again, as it was when the test began, before the graph is
    // destroyed.
    graph.worker.start();
}

void APChannelSelectorNodeTest::repeatedChannelTakesAGainBehindOnce_data()
{
    QTest::addColumn<APChannelMapping>("initialMapping");
    QTest::addColumn<APChannelMapping>("liveMapping");

    // An empty live mapping means no update: here the repeat of source channel 1 already exists
    // when the nodes are connected. The next row introduces a repeat of source channel 2
    // afterwards.
    QTest::newRow("at the connection") << mapping({{1, 1}, {1, 2}}) << APChannelMapping();
    QTest::newRow("by a live remap") << mapping({{1, 1}, {2, 2}}) << mapping({{2, 1}, {2, 2}});
}

// One device channel on both sides of an input played 6 dB shown as 12 dB: the gain behind,
// working in place, scaled the one shared buffer once per side.
void APChannelSelectorNodeTest::repeatedChannelTakesAGainBehindOnce()
{
    QFETCH(APChannelMapping, initialMapping);
    QFETCH(APChannelMapping, liveMapping);

    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<TestSourceNode>(kSampleRate, 2, QStringLiteral("source"));
    auto* selector = processor.createNode<APChannelSelectorNode>(initialMapping, QStringLiteral("selector"));
    auto* gain = processor.createNode<APGainNode>(QStringLiteral("gain"));
    auto* sink = processor.createNode<SnapshotSinkNode>(QStringLiteral("sink"));
    QCOMPARE(processor.connectNodes(source, 0, selector, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(selector, 0, gain, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(gain, 0, sink, 0), AudioProcessor::NoError);
    // Runs after the gain and the sink are connected, so the separate buffer for the repeat has to
    // reach nodes already behind the selector.
    if (!liveMapping.isEmpty()) {
        selector->updateChannelMapping(liveMapping);
        QCOMPARE(selector->getLastErrorCode(), 0);
    }
    gain->setLinearGain(0.5);
    // The samples are compared with exactly 0.5, so a gain still gliding towards its target would
    // spoil the result.
    gain->skipNextRamp();

    // Zero-based index of the source channel that the mapping repeats: channel 1 in the first row,
    // channel 2 in the live one.
    const int repeated = liveMapping.isEmpty() ? 0 : 1;
    // Several rounds show that the copy is renewed for each block. One taken only once would be
    // scaled every time, 1.0 to 0.5 to 0.25 to 0.125, and fail on the last block.
    for (int block = 0; block < 3; ++block) {
        // The gain works in place, into the source's own buffer.
        fillChannel(source, repeated, 1.0f);
        source->emitBlock(0);
    }
    const std::vector<std::vector<float>> last = sink->getLastBlock();
    QCOMPARE(int(last.size()), 2);
    for (const std::vector<float>& channel : last) {
        // Scaled once, 1.0 becomes 0.5 on both sides; a buffer shared by both sides would be
        // scaled twice and read 0.25. On failure the channel's first sample is printed.
        QVERIFY2(std::all_of(channel.begin(), channel.end(), [](float sample) { return sample == 0.5f; }),
                 qPrintable(QString::number(double(channel.front()))));
    }
    QCOMPARE(sink->getMixedBlockCount(), 0);
}

RAVIX_TEST_GUILESS_MAIN(APChannelSelectorNodeTest)
#include "APChannelSelectorNodeTest.moc"
