/*
 * Checks that an interleaver node turns one buffer per channel into a single buffer with the
 * channels' samples alternating. The graph tests let an AudioProcessor create and connect a test
 * source and the interleaver, with a sink behind it where data is to flow. Samples are then
 * written straight into the source's port buffers, a block is emitted by hand, and the result is
 * read from the bytes in the sink's signal. Further tests cover a refused connection and a refresh
 * of the channel pointers, with and without a source connected.
 */
#include <vector>

#include <QSignalSpy>
#include <QtTest>

#include "RavixTest.h"
#include "TestNodes.h"
#include "audio/graph/APInterleaverNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "audio/graph/AudioProcessor.h"

using namespace GraphTest;

namespace {

constexpr int kSampleRate = 48000;
// At 9 Hz this works out at 0.45 frames, which is why the zero frames row expects none.
constexpr float kBlockDuration = 0.05f;

} // namespace

class APInterleaverNodeTest : public QObject
{
    Q_OBJECT

private slots:
    void interleavesFrameByFrame_data();
    void interleavesFrameByFrame();
    void refusesAnInterleavedSource();
    void refreshRereadsTheOutputItIsConnectedTo();
    void refreshOfAnUnconnectedNodeIsRefused();
};

// The length of the first channel list is also the expected frame count, so it has to match rate
// times duration, and the other lists need the same length.
void APInterleaverNodeTest::interleavesFrameByFrame_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<QList<QList<float>>>("channels");
    QTest::addColumn<QList<float>>("interleaved");

    // 60 Hz × 0.05 s gives blocks of three frames.
    QTest::newRow("stereo") << 60 << QList<QList<float>>{{1, 2, 3}, {-1, -2, -3}}
                            << QList<float>{1, -1, 2, -2, 3, -3};
    QTest::newRow("mono is copied unchanged") << 60 << QList<QList<float>>{{0.5f, -0.25f, 1}}
                                              << QList<float>{0.5f, -0.25f, 1};
    QTest::newRow("three channels") << 60 << QList<QList<float>>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}
                                    << QList<float>{1, 4, 7, 2, 5, 8, 3, 6, 9};
    // A rate too low for one frame per block: nothing to copy, but the block still leaves.
    QTest::newRow("zero frames") << 9 << QList<QList<float>>{{}, {}} << QList<float>{};
}

void APInterleaverNodeTest::interleavesFrameByFrame()
{
    QFETCH(int, sampleRate);
    QFETCH(QList<QList<float>>, channels);
    QFETCH(QList<float>, interleaved);

    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<TestSourceNode>(sampleRate, int(channels.size()), QStringLiteral("source"));
    auto* interleaver = processor.createNode<APInterleaverNode>(QStringLiteral("interleaver"));
    auto* sink = processor.createNode<APSignalSinkNode>(QStringLiteral("sink"));
    QCOMPARE(processor.connectNodes(source, 0, interleaver, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(interleaver, 0, sink, 0), AudioProcessor::NoError);

    const APBaseNode::OutputPort* out = interleaver->getOutputPort(0);
    // Interleaving leaves the channel count as it was but needs just one pointer, since the
    // channels share a buffer.
    QVERIFY(out->interleaved);
    QCOMPARE(out->channelCount, int(channels.size()));
    QCOMPARE(int(out->channelPointers.size()), 1);
    QCOMPARE(interleaver->getNodeParams().outputFrameCount, int(channels.front().size()));
    QCOMPARE(interleaver->getNodeParams().outputSampleRate, sampleRate);

    const APBaseNode::OutputPort* in = source->getOutputPort(0);
    for (int c = 0; c < channels.size(); ++c) {
        std::copy(channels[c].cbegin(), channels[c].cend(), in->channelPointers[size_t(c)]);
    }
    // A spy records from its construction on, so both must exist before the block is emitted.
    QSignalSpy emissions(interleaver, &APBaseNode::outSignal);
    QSignalSpy blocks(sink, &APSignalSinkNode::newAudioDataAvailableSignal);
    source->emitBlock(0);

    QCOMPARE(emissions.size(), 1);
    QCOMPARE(blocks.size(), 1);
    const QByteArray pcmBuf = blocks.at(0).at(0).toByteArray();
    // Four bytes per float: six stereo samples make 24 bytes. In the zero frames row the array is
    // empty, while the counts above still ask for one emission.
    QCOMPARE(pcmBuf.size(), qsizetype(interleaved.size() * 4));
    const auto* samples = reinterpret_cast<const float*>(pcmBuf.constData());
    QCOMPARE(QList<float>(samples, samples + interleaved.size()), interleaved);
    QCOMPARE(blocks.at(0).at(1).toInt(), int(channels.size()));
    QVERIFY(!interleaver->isBusy());
}

void APInterleaverNodeTest::refusesAnInterleavedSource()
{
    AudioProcessor processor(kBlockDuration);
    auto* source =
        processor.createNode<TestSourceNode>(kSampleRate, 2, kBlockDuration, 1, true, QStringLiteral("source"));
    auto* interleaver = processor.createNode<APInterleaverNode>(QStringLiteral("interleaver"));

    // Anchored at the end only, because a prefix comes before the text. The expectation has to be
    // set before the call that logs the message, and the test fails if the message does not come.
    const QString text = QStringLiteral(": The source port must have non-interleaved channel format$");
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(text));
    QCOMPARE(processor.connectNodes(source, 0, interleaver, 0), AudioProcessor::ConnectionError);
    QCOMPARE(interleaver->getLastErrorCode(), int(APBaseNode::WrongChannelFormat));
    QVERIFY(!interleaver->isConnected());
    // A refusal must leave no half-made link: neither side may point at the other, and the
    // interleaver gets no output buffer.
    QVERIFY(!interleaver->getInputPort(0)->connected);
    QVERIFY(interleaver->getInputPort(0)->peerNode == nullptr);
    QVERIFY(source->getOutputPort(0)->peerNode == nullptr);
    QVERIFY(interleaver->getOutputPort(0)->channelPointers.empty());
}

void APInterleaverNodeTest::refreshRereadsTheOutputItIsConnectedTo()
{
    AudioProcessor processor(kBlockDuration);
    // Three outputs, as a splitter has, each with its own buffers.
    auto* source = processor.createNode<TestSourceNode>(60, 2, kBlockDuration, 3, false, QStringLiteral("splitter"));
    auto* interleaver = processor.createNode<APInterleaverNode>(QStringLiteral("interleaver"));
    auto* sink = processor.createNode<APSignalSinkNode>(QStringLiteral("sink"));
    // Output 2 rather than 0, so that a refresh reading the wrong source port would show up.
    QCOMPARE(processor.connectNodes(source, 2, interleaver, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(interleaver, 0, sink, 0), AudioProcessor::NoError);

    // Output 2 moves to other buffers, as a mux or channel selector upstream makes it do.
    std::vector<float> left = {1, 2, 3};
    std::vector<float> right = {4, 5, 6};
    // This swaps the pointers without telling the interleaver, which is why the refresh is called
    // by hand next.
    source->getOutputPort(2)->channelPointers = {left.data(), right.data()};
    interleaver->updateAudioChannelPointers();

    QVERIFY(interleaver->getInputPort(0)->channelPointers == source->getOutputPort(2)->channelPointers);
    QVERIFY(sink->getInputPort(0)->channelPointers == interleaver->getOutputPort(0)->channelPointers);
    QSignalSpy blocks(sink, &APSignalSinkNode::newAudioDataAvailableSignal);
    source->emitBlock(2);
    QCOMPARE(blocks.size(), 1);
    const QByteArray pcmBuf = blocks.at(0).at(0).toByteArray();
    const auto* samples = reinterpret_cast<const float*>(pcmBuf.constData());
    // The extra parentheses keep the commas in the braces from being read as separate macro
    // arguments.
    QCOMPARE(QList<float>(samples, samples + 6), (QList<float>{1, 4, 2, 5, 3, 6}));
}

void APInterleaverNodeTest::refreshOfAnUnconnectedNodeIsRefused()
{
    APInterleaverNode interleaver;
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(": Node is not connected$")));
    interleaver.updateAudioChannelPointers();
    QCOMPARE(interleaver.getLastErrorCode(), int(APBaseNode::NotConnected));
}

RAVIX_TEST_GUILESS_MAIN(APInterleaverNodeTest)
#include "APInterleaverNodeTest.moc"
