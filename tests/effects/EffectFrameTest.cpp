/*
 * Exercises the behaviour that the effect nodes inherit or share, not the sound of any one effect.
 * Tests of construction, refused connections and pointer refresh build a single node from a
 * factory on the test thread. The others build a graph with its own processing thread and push
 * blocks through it with blocking calls, so results can be read as soon as a call returns. Effects
 * write into the buffers of their source, so a result can be read at the sink or in the source
 * itself. Fades and gain ramps last one block, which makes the number of blocks run before a check
 * part of the test.
 */
#include <functional>
#include <memory>

#include <QSignalSpy>
#include <QtTest>

#include "../graph/CaptureNode.h"
#include "../graph/ProbeNodes.h"
#include "../graph/TestNodes.h"
#include "EffectChain.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "audio/effects/APCompressorNode.h"
#include "audio/effects/APLimiterNode.h"

using namespace EffectTest;
using GraphTest::FeedSourceNode;
using GraphTest::TestSourceNode;

namespace {

using EffectFactory = std::function<APPassThroughNode*()>;

// How the samples of one block of constant 1.0 come out of the equaliser.
enum class Shape {
    FadeOut, // 1 - i/N
    FadeIn,  // i/N
    Unity,   // 1.0
};

// One step of the enable protocol: the calls made before the block.
enum class Calls {
    Enable,
    Disable,
    // Both calls fall between the same two blocks, so the node processes nothing in between.
    EnableThenDisable,
};

// Neither ramp reaches its end value inside the block. With 2400 frames, FadeOut ends at 1/2400
// and FadeIn at 2399/2400; the next block starts at the value the ramp was heading for.
float expectedSample(Shape shape, int frame, int frameCount)
{
    switch (shape) {
    case Shape::FadeOut:
        return 1.0f - float(frame) / float(frameCount);
    case Shape::FadeIn:
        return float(frame) / float(frameCount);
    case Shape::Unity:
        // The switch has no default label, so a compiler that checks enum switches can point out a
        // new enumerator. Unity takes the return below.
        break;
    }
    return 1.0f;
}

// Only used in failure messages. Keep the texts in step with the formulas in expectedSample.
QString describe(Shape shape)
{
    switch (shape) {
    case Shape::FadeOut:
        return QStringLiteral("1 - i/N");
    case Shape::FadeIn:
        return QStringLiteral("i/N");
    case Shape::Unity:
        break;
    }
    return QStringLiteral("1.0");
}

} // namespace

// QtTest needs a metatype for each column type. The macros stand at global scope because they
// specialise a Qt template.
Q_DECLARE_METATYPE(EffectFactory)
Q_DECLARE_METATYPE(Calls)
Q_DECLARE_METATYPE(QList<Shape>)

// What the in-place effects share: connection and its refusals (every one of them), the
// in-place hand-over, the filter on foreign blocks, and the enable protocol with its fades (on
// the gain and the equaliser, whose processed signal can equal the dry one).
class EffectFrameTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls a _data slot before the slot it is named after, then runs that slot once for
    // each row.
    void constructorsLogTheirLine_data();
    void constructorsLogTheirLine();
    void refusedConnectionsChangeNeitherNode_data();
    void refusedConnectionsChangeNeitherNode();
    void refreshBeforeConnectionChangesNoPointer_data();
    void refreshBeforeConnectionChangesNoPointer();
    void effectPassesTheBlockThroughInPlace();
    void foreignBlocksAreDroppedSilently_data();
    void foreignBlocksAreDroppedSilently();
    void enableProtocolFadesOverOneBlockEach_data();
    void enableProtocolFadesOverOneBlockEach();
    void emptyBlockStillAdvancesTheEnableState();
    void sourceWithoutChannelsIsForwarded();

private:
    // Not a slot, so QtTest does not run it as a test.
    static void addNodeRows();
};

// Adds the factory column only. The caller adds its rows afterwards, because QtTest needs the
// columns first.
void EffectFrameTest::addNodeRows()
{
    QTest::addColumn<EffectFactory>("create");
}

void EffectFrameTest::constructorsLogTheirLine_data()
{
    QTest::addColumn<EffectFactory>("create");
    QTest::addColumn<QString>("name");
    // The row holds a factory and not a node, so construction happens inside the test, while the
    // log is being captured.
    QTest::newRow("gain") << EffectFactory([] { return new APGainNode; }) << "APGainNode";
    QTest::newRow("equalizer") << EffectFactory([] { return new APEqualizerNode; }) << "APEqualizerNode";
    QTest::newRow("compressor") << EffectFactory([] { return new APCompressorNode; }) << "APCompressorNode";
}

void EffectFrameTest::constructorsLogTheirLine()
{
    QFETCH(EffectFactory, create);
    QFETCH(QString, name);

    // The capture must exist before the node does, or the "New" line would be missed.
    RavixTest::LogCapture log;
    std::unique_ptr<APPassThroughNode> node(create());
    QCOMPARE(node->getNodeParams().inputPortCount, 1);
    QCOMPARE(node->getNodeParams().outputPortCount, 1);
    // Destroys the node now, so that the "Delete" line is in the log before the comparison. The
    // list must match exactly, so an extra line from a base class would fail too.
    node.reset();
    QCOMPARE(log.messages(), QStringList({QStringLiteral("New ") + name, QStringLiteral("Delete ") + name}));
    QCOMPARE(log.levels(), QList<QtMsgType>({QtDebugMsg, QtDebugMsg}));
}

void EffectFrameTest::refusedConnectionsChangeNeitherNode_data()
{
    QTest::addColumn<EffectFactory>("create");
    QTest::addColumn<bool>("interleavedSource");
    QTest::addColumn<int>("srcPortNum");
    QTest::addColumn<int>("dstPortNum");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sourceText");

    const QList<QPair<QString, EffectFactory>> nodes = {
        {QStringLiteral("gain"), [] { return new APGainNode; }},
        {QStringLiteral("equalizer"), [] { return new APEqualizerNode; }},
        {QStringLiteral("compressor"), [] { return new APCompressorNode; }},
        {QStringLiteral("limiter"), [] { return new APLimiterNode; }},
    };
    // Four refusals for each of four nodes make 16 rows; the prefix keeps their names apart.
    for (const auto& node : nodes) {
        const QByteArray prefix = node.first.toUtf8() + ": ";
        QTest::newRow(prefix + "destination port 1")
            << node.second << false << 0 << 1 << 3 << "APBaseNode::checkSource: Input port 1 does not exist" << QString();
        QTest::newRow(prefix + "destination port -1")
            << node.second << false << 0 << -1 << 3 << "APBaseNode::checkSource: Input port -1 does not exist"
            << QString();
        // The one refusal that leaves a message on both sides: the source reports the port it
        // lacks, and the effect reports that it could not get it. The other rows leave sourceText
        // empty, which skips the check on the source.
        QTest::newRow(prefix + "missing source port")
            << node.second << false << 2 << 0 << 3
            << "APBaseNode::checkSource: Could not get source port 2 from source node"
            << "APBaseNode::getOutputPort: Output port 2 does not exist";
        QTest::newRow(prefix + "interleaved source")
            << node.second << true << 0 << 0 << 4
            << "APBaseNode::checkSource: The source port must have non-interleaved channel format" << QString();
    }
}

void EffectFrameTest::refusedConnectionsChangeNeitherNode()
{
    QFETCH(EffectFactory, create);
    QFETCH(bool, interleavedSource);
    QFETCH(int, srcPortNum);
    QFETCH(int, dstPortNum);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(QString, sourceText);

    TestSourceNode source(kSampleRate, 2, kBlockDuration, 1, interleavedSource);
    std::unique_ptr<APPassThroughNode> node(create());
    // Starts after both nodes are built, which keeps their constructor lines out of the log.
    RavixTest::LogCapture log;
    // The code is cast because QCOMPARE wants the same type on both sides.
    QCOMPARE(int(node->connectSrcNode(&source, srcPortNum, dstPortNum)), code);
    QCOMPARE(node->getLastErrorCode(), code);
    QCOMPARE(node->getLastErrorMessage(), text);
    QVERIFY2(log.contains(text), qPrintable(log.messages().join('\n')));
    // The level is looked up by the position of the text, since the source may have logged a line
    // of its own. The check above returns on failure, so the index is valid here.
    QCOMPARE(log.levels().at(log.indexOf(text)), QtCriticalMsg);
    if (!sourceText.isEmpty()) {
        QCOMPARE(source.getLastErrorMessage(), sourceText);
    }

    // A refusal has to come before anything is written: the format values, pointers and peers on
    // both sides must still be those of unconnected nodes.
    const APBaseNode::NodeParams params = node->getNodeParams();
    QCOMPARE(params.blockDuration, 0.0f);
    QCOMPARE(params.inputSampleRate, 0);
    QCOMPARE(params.outputFrameCount, 0);
    QVERIFY(node->getInputPort(0)->peerNode == nullptr);
    QVERIFY(node->getInputPort(0)->channelPointers.empty());
    QCOMPARE(node->getOutputPort(0)->channelCount, 0);
    QVERIFY(node->getOutputPort(0)->channelPointers.empty());
    QVERIFY(source.getOutputPort(0)->peerNode == nullptr);
    QCOMPARE(source.getOutputPort(0)->peerPortNum, 0);
}

void EffectFrameTest::refreshBeforeConnectionChangesNoPointer_data()
{
    addNodeRows();
    QTest::newRow("gain") << EffectFactory([] { return new APGainNode; });
    QTest::newRow("equalizer") << EffectFactory([] { return new APEqualizerNode; });
    QTest::newRow("compressor") << EffectFactory([] { return new APCompressorNode; });
    QTest::newRow("limiter") << EffectFactory([] { return new APLimiterNode; });
}

// Calls connectSrcNode directly, which fills in the pointers but leaves out the processor's part
// of a connection. A refresh in that state must report an error and keep the old pointers.
void EffectFrameTest::refreshBeforeConnectionChangesNoPointer()
{
    QFETCH(EffectFactory, create);

    FeedSourceNode source(kSampleRate, 2, kBlockDuration);
    std::unique_ptr<APPassThroughNode> node(create());
    // Wired, but not yet marked connected by the processor.
    QCOMPARE(node->connectSrcNode(&source, 0, 0), APBaseNode::NoError);
    // A copy, taken before the source is changed, so it still holds the old addresses for the
    // checks at the end.
    const std::vector<float*> before = node->getOutputPort(0)->channelPointers;
    QCOMPARE(before, source.getOutputPort(0)->channelPointers);

    std::vector<float> moved(size_t(source.frameCount()));
    // Gives the source a different buffer. Without this, a refresh that wrongly went ahead would
    // store the same addresses and go unnoticed.
    source.getOutputPort(0)->channelPointers[0] = moved.data();
    RavixTest::LogCapture log;
    node->updateAudioChannelPointers();
    QCOMPARE(node->getLastErrorCode(), int(APBaseNode::NotConnected));
    QCOMPARE(node->getLastErrorMessage(), QStringLiteral("APBaseNode::refreshInputPointers: Node is not connected"));
    // Exactly one critical line: the refusal is reported once, although the node has both input
    // and output pointers.
    QCOMPARE(log.levels(), QList<QtMsgType>{QtCriticalMsg});
    QCOMPARE(node->getInputPort(0)->channelPointers, before);
    QCOMPARE(node->getOutputPort(0)->channelPointers, before);
}

void EffectFrameTest::effectPassesTheBlockThroughInPlace()
{
    EffectChain chain;
    QVERIFY(chain.isConnected);
    // Copies the addresses, not the samples, so upstream still shows the live buffers after the
    // blocks have run.
    const std::vector<float*> upstream = chain.source->getOutputPort(0)->channelPointers;
    QCOMPARE(upstream.size(), size_t(2));
    QCOMPARE(chain.gain->getOutputPort(0)->channelPointers, upstream);
    QCOMPARE(chain.equalizer->getInputPort(0)->channelPointers, upstream);
    QCOMPARE(chain.equalizer->getOutputPort(0)->channelPointers, upstream);
    QCOMPARE(chain.interleaver->getInputPort(0)->channelPointers, upstream);
    // 48000 samples per second times 0.05 s gives 2400 frames.
    QCOMPARE(chain.equalizer->getNodeParams().inputFrameCount, kBlockFrames);
    QCOMPARE(chain.equalizer->getNodeParams().outputSampleRate, kSampleRate);
    QCOMPARE(chain.equalizer->getNodeParams().blockDuration, kBlockDuration);

    // The gain writes into the source's own buffers, and the equaliser reads them there.
    chain.gain->setLinearGain(0.5);
    // The gain moves to 0.5 by a ramp over this block, so its output is thrown away. The next
    // block has the constant gain throughout.
    chain.run(constantBlock(2, kBlockFrames, 1.0f));
    const Channels out = chain.run(constantBlock(2, kBlockFrames, 1.0f));
    QCOMPARE(out[0][100], 0.5f);
    // The value is halved in the source's memory as well, which a node working on a copy would not
    // do. The blocking call has returned, so the processing thread is done with the block.
    QCOMPARE(upstream[1][100], 0.5f);
    QVERIFY(!chain.gain->isBusy() && !chain.equalizer->isBusy());
}

// Three ways for a block not to belong to the node's input: its source has no peer, its port is
// wired to another node, or the port number does not exist (3 or -1). Each is tried on both
// effects.
void EffectFrameTest::foreignBlocksAreDroppedSilently_data()
{
    QTest::addColumn<bool>("toEqualizer");
    QTest::addColumn<int>("sourcePort");
    QTest::addColumn<bool>("sourceWiredElsewhere");

    QTest::newRow("gain: unwired source") << false << 0 << false;
    QTest::newRow("gain: output names another peer") << false << 0 << true;
    QTest::newRow("gain: source port that does not exist") << false << 3 << false;
    QTest::newRow("equalizer: unwired source") << true << 0 << false;
    QTest::newRow("equalizer: output names another peer") << true << 0 << true;
    QTest::newRow("equalizer: source port that does not exist") << true << -1 << false;
}

void EffectFrameTest::foreignBlocksAreDroppedSilently()
{
    QFETCH(bool, toEqualizer);
    QFETCH(int, sourcePort);
    QFETCH(bool, sourceWiredElsewhere);

    EffectChain chain;
    QVERIFY(chain.isConnected);
    auto* stranger = chain.graph.processor.createNode<FeedSourceNode>(kSampleRate, 2, QStringLiteral("stranger"));
    if (sourceWiredElsewhere) {
        auto* other = chain.graph.processor.createNode<GraphTest::CollectSinkNode>(QStringLiteral("other"));
        QCOMPARE(chain.graph.processor.connectNodes(stranger, 0, other, 0), AudioProcessor::NoError);
    }
    // The cast gives the conditional operator a common type, as the two node classes are different
    // pointer types.
    APPassThroughNode* node = toEqualizer ? static_cast<APPassThroughNode*>(chain.equalizer) : chain.gain;
    // Leaves a change waiting in both effects. If the stray block were processed, it would use up
    // the ramp or the fade, and the real block at the end would not start at 1.0.
    chain.gain->setLinearGain(0.0);
    chain.equalizer->enable(true);
    QSignalSpy emitted(node, &APBaseNode::outSignal);

    RavixTest::LogCapture log;
    // Calls the slot directly, on the thread where blocks are processed. Capturing by reference
    // works because the call blocks until the lambda is done.
    chain.onProcessingThread([&] { node->inSlot(stranger, sourcePort); });
    QCOMPARE(emitted.count(), 0);
    QCOMPARE(log.messages(), QStringList());
    QCOMPARE(node->getLastErrorCode(), 0);
    QCOMPARE(stranger->channels[0][10], 0.0f);
    QCOMPARE(chain.emittedBlocks(), 0);
    // Neither the gain's ramp nor the equaliser's fade was used up by the stray block.
    QCOMPARE(chain.run(constantBlock(2, kBlockFrames, 1.0f))[0][0], 1.0f);
}

void EffectFrameTest::enableProtocolFadesOverOneBlockEach_data()
{
    QTest::addColumn<bool>("startActive");
    QTest::addColumn<Calls>("calls");
    QTest::addColumn<QList<Shape>>("blocks");

    // A real change of state takes two blocks: the old signal fades out, then the new one fades
    // in. The two Unity blocks show that the fades do not repeat.
    QTest::newRow("idle, enable") << false << Calls::Enable
                                  << QList<Shape>{Shape::FadeOut, Shape::FadeIn, Shape::Unity, Shape::Unity};
    QTest::newRow("active, disable") << true << Calls::Disable
                                     << QList<Shape>{Shape::FadeOut, Shape::FadeIn, Shape::Unity, Shape::Unity};
    // The last call wins, so the result is that of a plain disable on an idle node. Asking for the
    // state the node already has skips the fade-out, and the next block starts at 0 with a
    // fade-in.
    QTest::newRow("idle, enable then disable") << false << Calls::EnableThenDisable
                                               << QList<Shape>{Shape::FadeIn, Shape::Unity, Shape::Unity};
    QTest::newRow("active, enable again") << true << Calls::Enable
                                          << QList<Shape>{Shape::FadeIn, Shape::Unity, Shape::Unity};
    QTest::newRow("idle, disable") << false << Calls::Disable
                                   << QList<Shape>{Shape::FadeIn, Shape::Unity, Shape::Unity};
}

void EffectFrameTest::enableProtocolFadesOverOneBlockEach()
{
    QFETCH(bool, startActive);
    QFETCH(Calls, calls);
    QFETCH(QList<Shape>, blocks);

    // Every band at 0 dB: the processed signal equals the dry one, so only the fades show.
    EffectChain chain;
    QVERIFY(chain.isConnected);
    const Channels ones = constantBlock(2, kBlockFrames, 1.0f);
    if (startActive) {
        // Enabling takes a fade-out and a fade-in block. Both are used up here, so that the calls
        // under test meet a settled, active equaliser.
        chain.equalizer->enable(true);
        chain.run(ones);
        chain.run(ones);
    }
    // The starting point must be steady. This comparison is exact, with no tolerance, so active
    // bands at 0 dB have to return 1.0 unchanged.
    QCOMPARE(chain.run(ones), ones);

    // Enable has to come before disable, because EnableThenDisable enters both branches.
    if (calls == Calls::Enable || calls == Calls::EnableThenDisable) {
        chain.equalizer->enable(true);
    }
    if (calls == Calls::Disable || calls == Calls::EnableThenDisable) {
        chain.equalizer->enable(false);
    }
    for (int b = 0; b < blocks.size(); ++b) {
        const Channels out = chain.run(ones);
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < kBlockFrames; ++i) {
                const float expected = expectedSample(blocks[b], i, kBlockFrames);
                // The tolerance allows for float rounding in the ramps; neighbouring ramp values
                // are 1/2400, about 0.0004, apart. The message is built only for a sample that
                // fails.
                if (qAbs(out[size_t(c)][size_t(i)] - expected) > 1e-6f) {
                    QFAIL(qPrintable(QStringLiteral("block %1, channel %2, frame %3: %4, expected %5 (%6)")
                                         .arg(b)
                                         .arg(c)
                                         .arg(i)
                                         .arg(double(out[size_t(c)][size_t(i)]))
                                         .arg(double(expected))
                                         .arg(describe(blocks[b]))));
                }
            }
        }
    }
}

// The enable state has to advance once per block and not per frame, or a block with no frames
// would leave the request waiting.
void EffectFrameTest::emptyBlockStillAdvancesTheEnableState()
{
    // A buffer source cannot make an empty block (its rings would have no bytes).
    GraphTest::ProcessingThread graph(kBlockDuration);
    AudioProcessor& processor = graph.processor;
    auto* empty = processor.createNode<FeedSourceNode>(kSampleRate, 2, 0, kBlockDuration, QStringLiteral("empty"));
    auto* equalizer = processor.createNode<APEqualizerNode>(QStringLiteral("equalizer"));
    auto* sink = processor.createNode<GraphTest::CaptureNode>(QStringLiteral("sink"));
    QCOMPARE(processor.connectNodes(empty, 0, equalizer, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(equalizer, 0, sink, 0), AudioProcessor::NoError);
    QSignalSpy emitted(equalizer, &APBaseNode::outSignal);

    // Idle with an enable request: the empty block fades the dry signal out, so the node is
    // active and the next block fades the processed signal in.
    equalizer->enable(true);
    QMetaObject::invokeMethod(empty, [empty] { empty->push(); }, Qt::BlockingQueuedConnection);
    QCOMPARE(emitted.count(), 1);
    QCOMPARE(sink->blocks.size(), size_t(1));
    // The block arrives with its channels in place, each holding no samples.
    QCOMPARE(sink->blocks[0][0].size(), size_t(0));

    // The same node fed real blocks from a new source.
    auto* feed = processor.createNode<FeedSourceNode>(kSampleRate, 2, QStringLiteral("feed"));
    // Takes over the input that the empty source was using. The equaliser's frame count must
    // follow, from 0 to 2400, while its enable state carries over.
    QCOMPARE(processor.connectNodes(feed, 0, equalizer, 0), AudioProcessor::NoError);
    QCOMPARE(equalizer->getNodeParams().inputFrameCount, kBlockFrames);
    for (std::vector<float>& channel : feed->channels) {
        std::fill(channel.begin(), channel.end(), 1.0f);
    }
    QMetaObject::invokeMethod(feed, [feed] { feed->push(); }, Qt::BlockingQueuedConnection);
    QCOMPARE(emitted.count(), 2);
    // Tells the two fades apart: a fade-in starts at 0, whereas a fade-out still pending would
    // start at 1.0. The feed's own buffer can be read because the equaliser works in place.
    QCOMPARE(feed->channels[0][0], 0.0f);
    // Frame 1200 of 2400 is the middle of the ramp, where both fades give 0.5. This shows that the
    // ramp spans the whole block and reaches the second channel.
    QVERIFY(qAbs(feed->channels[1][1200] - 0.5f) < 1e-6f);
}

// With no channels there is nothing to process, yet each block must still reach the sink, so that
// later nodes keep being triggered.
void EffectFrameTest::sourceWithoutChannelsIsForwarded()
{
    GraphTest::ProcessingThread graph(kBlockDuration);
    AudioProcessor& processor = graph.processor;
    auto* source = processor.createNode<FeedSourceNode>(kSampleRate, 0, QStringLiteral("no channels"));
    auto* gain = processor.createNode<APGainNode>(QStringLiteral("gain"));
    auto* equalizer = processor.createNode<APEqualizerNode>(QStringLiteral("equalizer"));
    auto* sink = processor.createNode<GraphTest::CaptureNode>(QStringLiteral("sink"));
    QCOMPARE(processor.connectNodes(source, 0, gain, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(gain, 0, equalizer, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(equalizer, 0, sink, 0), AudioProcessor::NoError);
    gain->setLinearGain(0.5);
    equalizer->enable(true);
    // Three blocks take the equaliser through fade-out, fade-in and steady state, and the first
    // also covers the gain's ramp.
    for (int b = 0; b < 3; ++b) {
        QMetaObject::invokeMethod(source, [source] { source->push(); }, Qt::BlockingQueuedConnection);
    }
    QCOMPARE(sink->blocks.size(), size_t(3));
    // Empty here means no channels at all, unlike the empty block above, which has channels
    // without samples.
    QVERIFY(sink->blocks[2].empty());
}

RAVIX_TEST_GUILESS_MAIN(EffectFrameTest)
#include "EffectFrameTest.moc"
