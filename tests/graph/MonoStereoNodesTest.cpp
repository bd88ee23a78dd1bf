/*
 * Runs small source, converter and sink graphs and checks both the samples and the buffer pointers
 * that come out. The connections are made from the source downwards before the converter's output
 * port is examined or a block is pushed. fillChannel then writes a constant into the source,
 * emitBlock(0) pushes one block, and SnapshotSinkNode holds a copy that the test compares. The
 * refusal test does without a processor and connects two bare nodes directly.
 */
#include <algorithm>
#include <memory>

#include <QtTest>

#include "RavixTest.h"
#include "RoutingTestSupport.h"
#include "TestNodes.h"
#include "audio/graph/APMonoToStereoNode.h"
#include "audio/graph/APStereoToMonoNode.h"
#include "audio/graph/AudioProcessor.h"

using namespace GraphTest;

namespace {

constexpr int kSampleRate = 48000;
constexpr float kBlockDuration = 0.05f;
// Equals kSampleRate * kBlockDuration, 48000 * 0.05 = 2400, and has to change with them. It is
// also used as a raw pointer and index bound, so a value above the real block length would read
// past the buffers.
constexpr int kBlockFrames = 2400;

} // namespace

// Qt Test runs a slot once for each row its _data partner adds. QFETCH looks columns up by name
// and type, so a renamed or retyped column must change in both functions.
class MonoStereoNodesTest : public QObject
{
    Q_OBJECT

private slots:
    void stereoToMonoMixesIntoTheFirstChannel_data();
    void stereoToMonoMixesIntoTheFirstChannel();
    void refusedSources_data();
    void refusedSources();
    void copyModeHandsOnTheInputBufferTwice();
    void panGlidesToTheNewGainsOverOneBlock();
    void panLaw_data();
    void panLaw();
};

void MonoStereoNodesTest::stereoToMonoMixesIntoTheFirstChannel_data()
{
    QTest::addColumn<float>("left");
    QTest::addColumn<float>("right");
    QTest::addColumn<float>("mix");

    QTest::newRow("opposite") << 1.0f << -1.0f << 0.0f;
    QTest::newRow("equal") << 0.5f << 0.5f << 0.5f;
    // The mix is half the sum, (0.0 + 0.5) / 2 = 0.25, so a signal on one side alone comes out at
    // half its level, while equal sides keep theirs.
    QTest::newRow("one side") << 0.0f << 0.5f << 0.25f;
}

void MonoStereoNodesTest::stereoToMonoMixesIntoTheFirstChannel()
{
    QFETCH(float, left);
    QFETCH(float, right);
    QFETCH(float, mix);

    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<TestSourceNode>(kSampleRate, 2, QStringLiteral("source"));
    auto* mono = processor.createNode<APStereoToMonoNode>(QStringLiteral("mono"));
    auto* sink = processor.createNode<SnapshotSinkNode>(QStringLiteral("sink"));
    QCOMPARE(processor.connectNodes(source, 0, mono, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(mono, 0, sink, 0), AudioProcessor::NoError);
    fillChannel(source, 0, left);
    fillChannel(source, 1, right);

    float* sourceLeft = source->getOutputPort(0)->channelPointers[0];
    QCOMPARE(mono->getOutputPort(0)->channelCount, 1);
    // The output port holds the source's own left pointer, so the node mixes in place rather than
    // into a buffer of its own.
    QVERIFY(mono->getOutputPort(0)->channelPointers == std::vector<float*>{sourceLeft});
    source->emitBlock(0);
    QCOMPARE(sink->getLastBlock(), (std::vector<std::vector<float>>{std::vector<float>(kBlockFrames, mix)}));
    // The push has overwritten the source's left channel with the mix. A second push without
    // refilling would start from that: in the "one side" row, 0.25 and 0.5 would mix to 0.375.
    QVERIFY(std::all_of(sourceLeft, sourceLeft + kBlockFrames, [&](float sample) { return sample == mix; }));
}

void MonoStereoNodesTest::refusedSources_data()
{
    QTest::addColumn<bool>("toStereo");
    QTest::addColumn<int>("channelCount");
    QTest::addColumn<QString>("text");

    // Mixing a mono source would read a second channel that does not exist.
    QTest::newRow("mono into stereo to mono") << false << 1 << "The source port must have at least two channels";
    QTest::newRow("stereo into mono to stereo") << true << 2 << "The source port must have only one channel";
    // Zero channels gets the same refusal as two, so the condition is exactly one channel, not at
    // most one.
    QTest::newRow("nothing into mono to stereo") << true << 0 << "The source port must have only one channel";
}

void MonoStereoNodesTest::refusedSources()
{
    QFETCH(bool, toStereo);
    QFETCH(int, channelCount);
    QFETCH(QString, text);

    TestSourceNode source(kSampleRate, channelCount, kBlockDuration);
    std::unique_ptr<APBaseNode> node;
    if (toStereo) {
        node = std::make_unique<APMonoToStereoNode>(APMonoToStereoNode::Mode::Pan);
    } else {
        node = std::make_unique<APStereoToMonoNode>();
    }
    // Has to be registered before the call that logs, and the test fails if the message never
    // comes. The text is escaped to match literally, and the closing $ ties it to the end of the
    // message while leaving room for a prefix.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QRegularExpression::escape(text) + QStringLiteral("$")));
    QCOMPARE(node->connectSrcNode(&source, 0, 0), APBaseNode::ChannelMismatch);
    QCOMPARE(node->getLastErrorCode(), int(APBaseNode::ChannelMismatch));
    // A refused connection must leave no trace: neither port names a peer, and the output port
    // still has no channels for a later node to connect to.
    QVERIFY(source.getOutputPort(0)->peerNode == nullptr);
    QVERIFY(node->getInputPort(0)->peerNode == nullptr);
    QCOMPARE(node->getOutputPort(0)->channelCount, 0);
}

void MonoStereoNodesTest::copyModeHandsOnTheInputBufferTwice()
{
    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<TestSourceNode>(kSampleRate, 1, QStringLiteral("source"));
    auto* stereo = processor.createNode<APMonoToStereoNode>(APMonoToStereoNode::Mode::Copy, QStringLiteral("stereo"));
    auto* sink = processor.createNode<SnapshotSinkNode>(QStringLiteral("sink"));
    QCOMPARE(processor.connectNodes(source, 0, stereo, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(stereo, 0, sink, 0), AudioProcessor::NoError);

    float* mono = source->getOutputPort(0)->channelPointers[0];
    QCOMPARE(stereo->getOutputPort(0)->channelCount, 2);
    // Both output channels are the same pointer, so copy mode produces stereo without a second
    // buffer. Writing through one channel therefore changes the other as well.
    QVERIFY(stereo->getOutputPort(0)->channelPointers == (std::vector<float*>{mono, mono}));
    // A hard left pan would silence the right channel in pan mode. Here both channels must still
    // carry 0.5, which shows that copy mode ignores the pan.
    stereo->setPan(-1.0f);
    fillChannel(source, 0, 0.5f);
    source->emitBlock(0);
    QCOMPARE(sink->getLastBlock(), (std::vector<std::vector<float>>(2, std::vector<float>(kBlockFrames, 0.5f))));
}

void MonoStereoNodesTest::panGlidesToTheNewGainsOverOneBlock()
{
    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<TestSourceNode>(kSampleRate, 1, QStringLiteral("source"));
    auto* stereo = processor.createNode<APMonoToStereoNode>(APMonoToStereoNode::Mode::Pan, QStringLiteral("stereo"));
    auto* sink = processor.createNode<SnapshotSinkNode>(QStringLiteral("sink"));
    QCOMPARE(processor.connectNodes(source, 0, stereo, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(stereo, 0, sink, 0), AudioProcessor::NoError);
    fillChannel(source, 0, 1.0f);
    const std::vector<float*> outputs = stereo->getOutputPort(0)->channelPointers;
    QCOMPARE(int(outputs.size()), 2);
    // The two sides need different gains from one input, so pan mode cannot share a buffer between
    // them, and the left output must not be the source's buffer either.
    QVERIFY(outputs[0] != outputs[1] && outputs[0] != source->getOutputPort(0)->channelPointers[0]);

    stereo->setPan(-1.0f);
    source->emitBlock(0);
    std::vector<std::vector<float>> block = sink->getLastBlock();
    for (int f = 0; f < kBlockFrames; ++f) {
        // The glide starts from gain 1 on both sides, not from the centre gains. The right side
        // falls linearly: 1 at frame 0, 0.5 at frame 1200 and 1/2400 at frame 2399, so the target
        // 0 is first reached in the next block. The left gain is already 1 and must stay exactly
        // there, while the ramp is allowed a small rounding error.
        const float expectedRight = 1.0f - float(f) / float(kBlockFrames);
        if (block[0][size_t(f)] != 1.0f || std::abs(block[1][size_t(f)] - expectedRight) > 1e-6f) {
            QFAIL(qPrintable(QStringLiteral("frame %1: left %2, right %3, expected right %4")
                                 .arg(f)
                                 .arg(block[0][size_t(f)])
                                 .arg(block[1][size_t(f)])
                                 .arg(expectedRight)));
        }
    }

    source->emitBlock(0);
    block = sink->getLastBlock();
    QCOMPARE(block[0], std::vector<float>(kBlockFrames, 1.0f));
    QCOMPARE(block[1], std::vector<float>(kBlockFrames, 0.0f));
}

void MonoStereoNodesTest::panLaw_data()
{
    QTest::addColumn<float>("pan");
    QTest::addColumn<float>("leftGain");
    QTest::addColumn<float>("rightGain");

    QTest::newRow("left") << -1.0f << 1.0f << 0.0f;
    QTest::newRow("centre") << 0.0f << 0.70710677f << 0.70710677f;
    // The gains follow cos and sin of (pan + 1) * pi / 4, which keeps the sum of their squares at
    // 1. At pan 1 the cosine of pi / 2 in double precision is about 6.1e-17, not 0. QCOMPARE
    // judges floats by relative difference, so an expected 0 would not match it.
    QTest::newRow("right") << 1.0f << 6.123234e-17f << 1.0f;
}

void MonoStereoNodesTest::panLaw()
{
    QFETCH(float, pan);
    QFETCH(float, leftGain);
    QFETCH(float, rightGain);

    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<TestSourceNode>(kSampleRate, 1, QStringLiteral("source"));
    auto* stereo = processor.createNode<APMonoToStereoNode>(APMonoToStereoNode::Mode::Pan, QStringLiteral("stereo"));
    auto* sink = processor.createNode<SnapshotSinkNode>(QStringLiteral("sink"));
    QCOMPARE(processor.connectNodes(source, 0, stereo, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(stereo, 0, sink, 0), AudioProcessor::NoError);
    fillChannel(source, 0, 1.0f);

    stereo->setPan(pan);
    // The first block glides; the second runs at the new gains throughout.
    source->emitBlock(0);
    source->emitBlock(0);
    // Only the gliding block may have a channel that is not constant. In each row at least one
    // gain moves away from 1, so a count of 1 means the first block glided and the second was
    // steady.
    QCOMPARE(sink->getMixedBlockCount(), 1);
    const std::vector<std::vector<float>> block = sink->getLastBlock();
    QCOMPARE(block[0].front(), leftGain);
    QCOMPARE(block[1].front(), rightGain);
    QCOMPARE(block[0].back(), leftGain);
    QCOMPARE(block[1].back(), rightGain);
}

RAVIX_TEST_GUILESS_MAIN(MonoStereoNodesTest)
#include "MonoStereoNodesTest.moc"
