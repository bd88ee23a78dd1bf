/*
 * Checks how a splitter node hands one input block to several outputs: the order of emission,
 * separate copies for branches that write, muting, pointer refresh, and its work with an
 * interleaver and a mux. Each test builds a small graph in a fresh AudioProcessor, writes samples
 * straight into the source's output buffers and calls emitBlock(). The block has run through the
 * connected nodes when that call returns, so results are compared at once, without waiting.
 * PassNode logs its turns and may overwrite the block in place, while CaptureNode keeps what
 * arrived for comparison.
 */
#include <vector>

#include <QSignalSpy>
#include <QtTest>

#include "CaptureNode.h"
#include "RavixTest.h"
#include "TestNodes.h"
#include "audio/graph/APInterleaverNode.h"
#include "audio/graph/APMuxNode.h"
#include "audio/graph/APSplitterNode.h"
#include "audio/graph/AudioProcessor.h"

using namespace GraphTest;

namespace {

// These three belong together: 1000 Hz times 0.004 s gives 4 frames. Changing one alone makes the
// sample vectors in the tests too long or too short for a block.
constexpr int kSampleRate = 1000;
constexpr float kBlockDuration = 0.004f;
constexpr int kFrameCount = 4;

// One input, one output working in place on the upstream buffers, like an effect: it notes
// its label in a shared log for every block and may scale the block it is handed.
class PassNode : public APBaseNode
{
    Q_OBJECT

public:
    // The log belongs to the test function and is already gone when cleanup() deletes the
    // processor, so the node may touch it while blocks flow but not during its destruction.
    PassNode(const QString& nodeLabel, QStringList* sharedLog)
        : label(nodeLabel)
        , log(sharedLog)
    {
        // The ports must exist before connectSrcNode() indexes inputPorts[0] and outputPorts[0].
        setPortCounts(1, 1);
    }

    // The output takes over the input's layout and channel pointers, so this node has no buffer of
    // its own: what inSlot() writes lands in the buffers of the node upstream. A refused
    // connection leaves the output as it was.
    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override
    {
        const ErrorCode result = acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::Any);
        if (result == NoError) {
            nodeParams.outputSampleRate = nodeParams.inputSampleRate;
            nodeParams.outputFrameCount = nodeParams.inputFrameCount;
            outputPorts[0].channelCount = inputPorts[0].channelCount;
            outputPorts[0].interleaved = inputPorts[0].interleaved;
            outputPorts[0].channelPointers = inputPorts[0].channelPointers;
        }
        return result;
    }

    // Reads the input pointers again and repeats them on the output before the nodes downstream
    // are told, because they would otherwise pick up the old addresses. If the input cannot be
    // refreshed, the output stays as it is and nothing is passed on. The counter rises in both
    // cases.
    void updateAudioChannelPointers() override
    {
        ++refreshCount;
        if (refreshInputPointers()) {
            outputPorts[0].channelPointers = inputPorts[0].channelPointers;
            passRefreshDownstream();
        }
    }

    // Handles one block within the caller's call: log, scale in place, send on. A block that
    // acceptedInput() turns down leaves neither a log entry nor an output.
    void inSlot(APBaseNode* srcNode, int srcPortNum) override
    {
        const BusyScope busyScope(this);
        const InputPort* in = acceptedInput(srcNode, srcPortNum);
        if (!in) {
            return;
        }
        // Logged before sendBlock(), so this label stands ahead of those of the nodes downstream.
        log->append(label);
        for (float* samples : in->channelPointers) {
            // A channel pointer can be null, as the second one of an interleaved stereo port is,
            // and such a channel is skipped.
            for (int f = 0; samples && f < nodeParams.inputFrameCount; ++f) {
                samples[f] *= factor;
            }
        }
        sendBlock(0);
    }

    // With 1 the samples keep their values. Tests use 100, so that a write into a buffer that
    // should have been separate shows up clearly.
    float factor = 1.0f;
    int refreshCount = 0;

private:
    QString label;
    QStringList* log;
};

// Writes into the buffer the source's output points to at this moment, which follows a test that
// has swapped the pointers. A channel that does not exist makes at() throw, but the sample count
// is not checked: the caller passes no more than the buffer holds, 4 values for a planar channel
// here or 8 for interleaved stereo.
void fillChannel(APBaseNode* source, int channel, const std::vector<float>& samples)
{
    float* target = source->getOutputPort(0)->channelPointers.at(static_cast<size_t>(channel));
    std::copy(samples.begin(), samples.end(), target);
}

} // namespace

// Qt Test runs the private slots as test functions, with init() and cleanup() around each run,
// including each data row. A slot ending in _data supplies the rows for the test of the same name.
class APSplitterNodeTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void emitsOutputsInOrderAndRunsEachBranchFirst();
    void inPlaceDestinationLeavesOtherOutputsUntouched();
    void interleavedInputStaysInterleavedOnEveryOutput();
    void mutedOutputGetsItsCopyButEmitsNothing();
    void muteOfMissingOutputChangesNothing_data();
    void muteOfMissingOutputChangesNothing();
    void refreshRereadsTheInputAndReachesConnectedOutputs();
    void interleaverOnOutputTwoRereadsOutputTwo();
    void readerGetsTheInputItselfAndFollowsIt();
    void muxGetsTheBlockOfTheInputSelectedNow();

private:
    AudioProcessor* processor = nullptr;
};

void APSplitterNodeTest::init()
{
    processor = new AudioProcessor(kBlockDuration);
}

// Qt Test also calls this after a failed check has returned early from the test, so the graph is
// torn down here and not at the end of each test function.
void APSplitterNodeTest::cleanup()
{
    delete processor;
    processor = nullptr;
}

void APSplitterNodeTest::emitsOutputsInOrderAndRunsEachBranchFirst()
{
    QStringList log;
    auto* source = processor->createNode<TestSourceNode>(kSampleRate, 1, QStringLiteral("source"));
    auto* splitter = processor->createNode<APSplitterNode>(3, QStringLiteral("splitter"));
    QCOMPARE(processor->connectNodes(source, 0, splitter, 0), AudioProcessor::NoError);
    // Two nodes in a row per output tell depth first from breadth first: if the splitter served
    // its outputs before the branches ran on, the upper labels would come together, ahead of the
    // lower ones.
    for (int k = 0; k < 3; ++k) {
        auto* upper = processor->createNode<PassNode>(QStringLiteral("%1 upper").arg(k), &log, QStringLiteral("u"));
        auto* lower = processor->createNode<PassNode>(QStringLiteral("%1 lower").arg(k), &log, QStringLiteral("l"));
        QCOMPARE(processor->connectNodes(splitter, k, upper, 0), AudioProcessor::NoError);
        QCOMPARE(processor->connectNodes(upper, 0, lower, 0), AudioProcessor::NoError);
    }
    // Watches the signal itself, so the port order is checked apart from the order in which the
    // branches ran.
    QSignalSpy spy(splitter, &APBaseNode::outSignal);

    source->emitBlock(0);
    // The second block shows that the order starts again at output 0.
    source->emitBlock(0);

    const QStringList oneBlock = {"0 upper", "0 lower", "1 upper", "1 lower", "2 upper", "2 lower"};
    QCOMPARE(log, oneBlock + oneBlock);
    QList<int> ports;
    for (const QList<QVariant>& emission : spy) {
        // Argument 1 of the signal is the number of the output port.
        ports.append(emission.at(1).toInt());
    }
    QCOMPARE(ports, QList<int>({0, 1, 2, 0, 1, 2}));
    QVERIFY(!splitter->isBusy());
}

void APSplitterNodeTest::inPlaceDestinationLeavesOtherOutputsUntouched()
{
    QStringList log;
    auto* source = processor->createNode<TestSourceNode>(kSampleRate, 2, QStringLiteral("source"));
    auto* splitter = processor->createNode<APSplitterNode>(2, QStringLiteral("splitter"));
    auto* gain = processor->createNode<PassNode>(QStringLiteral("gain"), &log, QStringLiteral("gain"));
    auto* scaled = processor->createNode<CaptureNode>(QStringLiteral("scaled"));
    auto* untouched = processor->createNode<CaptureNode>(QStringLiteral("untouched"));
    // Output 0 is emitted first, so its branch has already multiplied its samples by 100 when
    // output 1 goes out. A buffer shared between the two would hand 40 instead of 0.4 to the
    // second capture.
    gain->factor = 100.0f;
    QCOMPARE(processor->connectNodes(source, 0, splitter, 0), AudioProcessor::NoError);
    QCOMPARE(processor->connectNodes(splitter, 0, gain, 0), AudioProcessor::NoError);
    QCOMPARE(processor->connectNodes(gain, 0, scaled, 0), AudioProcessor::NoError);
    QCOMPARE(processor->connectNodes(splitter, 1, untouched, 0), AudioProcessor::NoError);

    const std::vector<float> left = {0.1f, 0.2f, 0.3f, 0.4f};
    const std::vector<float> right = {-0.1f, -0.2f, -0.3f, -0.4f};
    fillChannel(source, 0, left);
    fillChannel(source, 1, right);
    source->emitBlock(0);

    QCOMPARE(untouched->blocks.size(), size_t(1));
    QCOMPARE(untouched->blocks[0], CaptureNode::Block({left, right}));
    QCOMPARE(scaled->blocks.size(), size_t(1));
    // Last frame of the left channel: 0.4 times 100. The next check takes the first frame of the
    // right one: -0.1 times 100.
    QCOMPARE(scaled->blocks[0][0][3], 40.0f);
    QCOMPARE(scaled->blocks[0][1][0], -10.0f);
    // The source's own buffers are not the splitter's copies either.
    QCOMPARE(source->getOutputPort(0)->channelPointers[0][3], 0.4f);
}

void APSplitterNodeTest::interleavedInputStaysInterleavedOnEveryOutput()
{
    auto* source = processor->createNode<TestSourceNode>(kSampleRate, 2, kBlockDuration, 1, true,
                                                         QStringLiteral("source"));
    auto* splitter = processor->createNode<APSplitterNode>(2, QStringLiteral("splitter"));
    QCOMPARE(processor->connectNodes(source, 0, splitter, 0), AudioProcessor::NoError);
    QList<CaptureNode*> captures;
    for (int k = 0; k < 2; ++k) {
        captures.append(processor->createNode<CaptureNode>(APBaseNode::ChannelFormat::Interleaved,
                                                           QStringLiteral("capture")));
        QCOMPARE(processor->connectNodes(splitter, k, captures.last(), 0), AudioProcessor::NoError);
    }

    // Four stereo frames make eight floats, which lie one after the other in the buffer of channel
    // pointer 0.
    const std::vector<float> frames = {1, -1, 2, -2, 3, -3, 4, -4};
    fillChannel(source, 0, frames);
    source->emitBlock(0);

    for (int k = 0; k < 2; ++k) {
        const APBaseNode::OutputPort* out = splitter->getOutputPort(k);
        QVERIFY(out->interleaved);
        QCOMPARE(out->channelCount, 2);
        // The pointer list keeps one entry per channel even when interleaved: entry 0 holds the
        // samples of both channels and entry 1 is null. Code that walks the pointers has to allow
        // for that.
        QCOMPARE(out->channelPointers.size(), size_t(2));
        QVERIFY(out->channelPointers[1] == nullptr);
        QCOMPARE(captures[k]->blocks.size(), size_t(1));
        QCOMPARE(captures[k]->blocks[0], CaptureNode::Block({frames}));
    }
}

void APSplitterNodeTest::mutedOutputGetsItsCopyButEmitsNothing()
{
    auto* source = processor->createNode<TestSourceNode>(kSampleRate, 1, QStringLiteral("source"));
    auto* splitter = processor->createNode<APSplitterNode>(2, QStringLiteral("splitter"));
    auto* open = processor->createNode<CaptureNode>(QStringLiteral("open"));
    auto* muted = processor->createNode<CaptureNode>(QStringLiteral("muted"));
    QCOMPARE(processor->connectNodes(source, 0, splitter, 0), AudioProcessor::NoError);
    QCOMPARE(processor->connectNodes(splitter, 0, open, 0), AudioProcessor::NoError);
    QCOMPARE(processor->connectNodes(splitter, 1, muted, 0), AudioProcessor::NoError);

    // Muted after the connections are made, so the output still has its destination and stays
    // silent because of the mute alone.
    splitter->setOutputMuteState(true, 1);
    const std::vector<float> first = {1, 2, 3, 4};
    fillChannel(source, 0, first);
    source->emitBlock(0);
    QCOMPARE(open->blocks.size(), size_t(1));
    QCOMPARE(muted->blocks.size(), size_t(0));
    // Read from the splitter's port, since the muted capture received nothing: the samples are
    // there although no signal went out.
    const float* mutedCopy = splitter->getOutputPort(1)->channelPointers[0];
    QCOMPARE(std::vector<float>(mutedCopy, mutedCopy + kFrameCount), first);

    splitter->setOutputMuteState(false, 1);
    const std::vector<float> second = {5, 6, 7, 8};
    fillChannel(source, 0, second);
    source->emitBlock(0);
    QCOMPARE(open->blocks.size(), size_t(2));
    QCOMPARE(muted->blocks.size(), size_t(1));
    // The first block received after the mute is lifted is the current one, 5 to 8. The block
    // missed while muted is not delivered later.
    QCOMPARE(muted->blocks[0], CaptureNode::Block({second}));
}

void APSplitterNodeTest::muteOfMissingOutputChangesNothing_data()
{
    QTest::addColumn<int>("portNum");
    QTest::newRow("below the first") << -1;
    // The splitter below has outputs 0 and 1, so 2 is the first number past the end.
    QTest::newRow("past the last") << 2;
}

void APSplitterNodeTest::muteOfMissingOutputChangesNothing()
{
    QFETCH(int, portNum);
    auto* source = processor->createNode<TestSourceNode>(kSampleRate, 1, QStringLiteral("source"));
    auto* splitter = processor->createNode<APSplitterNode>(2, QStringLiteral("splitter"));
    QCOMPARE(processor->connectNodes(source, 0, splitter, 0), AudioProcessor::NoError);
    QSignalSpy spy(splitter, &APBaseNode::outSignal);

    const QString message = QStringLiteral("APSplitterNode::setOutputMuteState: Output port %1 does not exist")
                                .arg(portNum);
    // The expected message has to be announced before the call that logs it. Qt Test also fails
    // the test if the message never comes, so this checks the logging too.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    splitter->setOutputMuteState(true, portNum);
    QCOMPARE(splitter->getLastErrorCode(), int(APBaseNode::PortNotFound));
    QCOMPARE(splitter->getLastErrorMessage(), message);

    source->emitBlock(0);
    // One block on two outputs gives two emissions, so neither output was muted by the refused
    // call.
    QCOMPARE(spy.count(), 2);
}

void APSplitterNodeTest::refreshRereadsTheInputAndReachesConnectedOutputs()
{
    QStringList log;
    auto* source = processor->createNode<TestSourceNode>(kSampleRate, 1, QStringLiteral("source"));
    auto* splitter = processor->createNode<APSplitterNode>(3, QStringLiteral("splitter"));

    // Without a source there is nothing to read pointers from: the refresh reports NotConnected,
    // and the splitter can still be connected normally afterwards.
    QTest::ignoreMessage(QtCriticalMsg, "APSplitterNode::updateAudioChannelPointers: Node is not connected");
    splitter->updateAudioChannelPointers();
    QCOMPARE(splitter->getLastErrorCode(), int(APBaseNode::NotConnected));

    QCOMPARE(processor->connectNodes(source, 0, splitter, 0), AudioProcessor::NoError);
    auto* first = processor->createNode<PassNode>(QStringLiteral("first"), &log, QStringLiteral("first"));
    auto* last = processor->createNode<PassNode>(QStringLiteral("last"), &log, QStringLiteral("last"));
    auto* capture = processor->createNode<CaptureNode>(QStringLiteral("capture"));
    QCOMPARE(processor->connectNodes(splitter, 0, first, 0), AudioProcessor::NoError);
    // Output 1 stays unconnected on purpose: the refresh has to step over the gap and still reach
    // output 2.
    QCOMPARE(processor->connectNodes(splitter, 2, last, 0), AudioProcessor::NoError);
    QCOMPARE(processor->connectNodes(last, 0, capture, 0), AudioProcessor::NoError);

    // The source moves to other buffers, as a node upstream does when it is set up again.
    std::vector<float> moved = {9, 8, 7, 6};
    // Swaps the pointer without telling anyone. The splitter learns of it through the refresh call
    // that follows, and the vector must outlive the block emitted from it.
    source->getOutputPort(0)->channelPointers[0] = moved.data();
    splitter->updateAudioChannelPointers();
    source->emitBlock(0);

    QCOMPARE(first->refreshCount, 1);
    QCOMPARE(last->refreshCount, 1);
    // The capture sits behind a PassNode, so its count shows that the refresh travels on past the
    // direct neighbours. One call gives exactly one refresh per node.
    QCOMPARE(capture->refreshCount, 1);
    QCOMPARE(capture->blocks.size(), size_t(1));
    QCOMPARE(capture->blocks[0], CaptureNode::Block({moved}));
}

void APSplitterNodeTest::interleaverOnOutputTwoRereadsOutputTwo()
{
    QStringList log;
    auto* source = processor->createNode<TestSourceNode>(kSampleRate, 2, QStringLiteral("source"));
    auto* splitter = processor->createNode<APSplitterNode>(3, QStringLiteral("splitter"));
    auto* gain = processor->createNode<PassNode>(QStringLiteral("gain"), &log, QStringLiteral("gain"));
    auto* interleaver = processor->createNode<APInterleaverNode>(QStringLiteral("interleaver"));
    auto* capture = processor->createNode<CaptureNode>(APBaseNode::ChannelFormat::Interleaved,
                                                       QStringLiteral("capture"));
    gain->factor = 100.0f;
    QCOMPARE(processor->connectNodes(source, 0, splitter, 0), AudioProcessor::NoError);
    QCOMPARE(processor->connectNodes(splitter, 0, gain, 0), AudioProcessor::NoError);
    QCOMPARE(processor->connectNodes(splitter, 2, interleaver, 0), AudioProcessor::NoError);
    QCOMPARE(processor->connectNodes(interleaver, 0, capture, 0), AudioProcessor::NoError);

    fillChannel(source, 0, {1, 2, 3, 4});
    fillChannel(source, 1, {-1, -2, -3, -4});
    // The refresh makes the interleaver read its source port again. Had it taken output 0 instead
    // of 2, the capture would hold samples 100 times too large.
    splitter->updateAudioChannelPointers();
    source->emitBlock(0);

    // Output 0's copy has been scaled in place by the time output 2 is emitted: reading it
    // would show here.
    QCOMPARE(capture->refreshCount, 1);
    QCOMPARE(capture->blocks.size(), size_t(1));
    QCOMPARE(capture->blocks[0], CaptureNode::Block({{1, -1, 2, -2, 3, -3, 4, -4}}));
}

// A node that only reads (the interleaver) is handed the input's buffers, and follows them
// when they move; a destination that works in place keeps its copy, and a writer that takes
// the reader's output over gets a copy again.
void APSplitterNodeTest::readerGetsTheInputItselfAndFollowsIt()
{
    QStringList log;
    auto* source = processor->createNode<TestSourceNode>(kSampleRate, 2, QStringLiteral("source"));
    auto* splitter = processor->createNode<APSplitterNode>(2, QStringLiteral("splitter"));
    auto* gain = processor->createNode<PassNode>(QStringLiteral("gain"), &log, QStringLiteral("gain"));
    auto* interleaver = processor->createNode<APInterleaverNode>(QStringLiteral("interleaver"));
    QCOMPARE(processor->connectNodes(source, 0, splitter, 0), AudioProcessor::NoError);
    QCOMPARE(processor->connectNodes(splitter, 0, gain, 0), AudioProcessor::NoError);
    QCOMPARE(processor->connectNodes(splitter, 1, interleaver, 0), AudioProcessor::NoError);
    // A copy of the pointer list, not of the samples: the checks below compare addresses to tell a
    // shared buffer from a separate one.
    const std::vector<float*> sourceBuffers = source->getOutputPort(0)->channelPointers;
    QCOMPARE(interleaver->getInputPort(0)->channelPointers, sourceBuffers);
    QVERIFY(gain->getInputPort(0)->channelPointers[0] != sourceBuffers[0]);

    std::vector<float> movedLeft = {9, 8, 7, 6};
    std::vector<float> movedRight = {-9, -8, -7, -6};
    source->getOutputPort(0)->channelPointers = {movedLeft.data(), movedRight.data()};
    splitter->updateAudioChannelPointers();
    QCOMPARE(interleaver->getInputPort(0)->channelPointers, std::vector<float*>({movedLeft.data(), movedRight.data()}));
    QVERIFY(gain->getInputPort(0)->channelPointers[0] != movedLeft.data());

    auto* writer = processor->createNode<PassNode>(QStringLiteral("writer"), &log, QStringLiteral("writer"));
    writer->factor = 100.0f;
    // Connecting to an output that already has a destination replaces it. The writer takes the
    // interleaver's place, so the output may no longer lend out the source's own buffers.
    QCOMPARE(processor->connectNodes(splitter, 1, writer, 0), AudioProcessor::NoError);
    source->emitBlock(0);
    QCOMPARE(log, QStringList({"gain", "writer"}));
    // Had the writer been given the source's buffer, its factor would have turned 9 into 900. The
    // gain node cannot cause a change here, as its factor is still 1.
    QCOMPARE(movedLeft[0], 9.0f);
}

// The splitter copies only for the mux input that is selected: after a switch between two
// blocks the mux passes on the block of its own turn, not one left from an earlier turn.
void APSplitterNodeTest::muxGetsTheBlockOfTheInputSelectedNow()
{
    auto* source = processor->createNode<TestSourceNode>(kSampleRate, 1, QStringLiteral("source"));
    auto* splitter = processor->createNode<APSplitterNode>(3, QStringLiteral("splitter"));
    auto* mux = processor->createNode<APMuxNode>(2, QStringLiteral("mux"));
    auto* capture = processor->createNode<CaptureNode>(QStringLiteral("capture"));
    QCOMPARE(processor->connectNodes(source, 0, splitter, 0), AudioProcessor::NoError);
    QCOMPARE(processor->connectNodes(splitter, 0, mux, 0), AudioProcessor::NoError);
    QCOMPARE(processor->connectNodes(splitter, 1, mux, 1), AudioProcessor::NoError);
    QCOMPARE(processor->connectNodes(mux, 0, capture, 0), AudioProcessor::NoError);
    // What 'no input' mode (-1) needs.
    mux->setOutputChannelCount(1);

    // Covers a switch, a repeated input, a switch back, no input, and a return to input 1. With
    // block values 1 to 6 the capture must hold 1, 2, 3, 4, 0, 6. A stale copy would show at the
    // last block, where input 1 had its previous turn with value 3.
    const int selections[] = {0, 1, 1, 0, -1, 1};
    std::vector<CaptureNode::Block> expected;
    for (int block = 0; block < 6; ++block) {
        const float value = float(block + 1);
        mux->setSelectedInput(selections[block]);
        QCOMPARE(mux->getSelectedInput(), selections[block]);
        fillChannel(source, 0, std::vector<float>(kFrameCount, value));
        source->emitBlock(0);
        // With no input selected the mux still passes on a block, filled with zeros, so the
        // capture ends up with six blocks and not five.
        expected.push_back({std::vector<float>(kFrameCount, selections[block] == -1 ? 0.0f : value)});
    }
    QCOMPARE(capture->blocks, expected);
    QVERIFY(!splitter->isBusy());
}

RAVIX_TEST_GUILESS_MAIN(APSplitterNodeTest)
#include "APSplitterNodeTest.moc"
