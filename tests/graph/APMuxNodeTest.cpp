/*
 * Checks how a mux node picks one of its inputs, converts its channel count and hands blocks on to
 * a sink. Most tests build a small graph inside an AudioProcessor, push blocks by hand with
 * emitBlock and compare what the sink saw right afterwards, so each emission has passed through
 * the graph before the next line runs. The refused connections are tried on bare nodes without a
 * processor, and the live test lets blocks flow while the test thread keeps switching inputs.
 * Sources hold constant samples, so a block's values tell which input it came from and how it was
 * converted.
 */
#include <chrono>
#include <thread>

#include <QElapsedTimer>
#include <QtTest>

#include "RavixTest.h"
#include "RoutingTestSupport.h"
#include "TestNodes.h"
#include "audio/graph/APInterleaverNode.h"
#include "audio/graph/APMuxNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "audio/graph/APStereoToMonoNode.h"
#include "audio/graph/AudioProcessor.h"

using namespace GraphTest;

namespace {

constexpr int kSampleRate = 48000;
// At 48000 Hz this gives 0.05 * 48000 = 2400 frames a block. That number is written out in
// constantBlock and in several checks and messages below, so a change here or to the rate has to
// be carried through to them.
constexpr float kBlockDuration = 0.05f;
// Spent once for each data row of the live test, so its three rows take about three seconds.
constexpr qint64 kLiveRunMs = 1000;

// A mux with a mono source on input 0 (0.25) and a stereo source on input 1 (0.5, 0.75),
// both feeding a snapshot sink through the mux.
struct MuxGraph {
    // Creates and fills the nodes but leaves them unwired, so a test can set the mux up first or
    // choose other ports. The struct keeps plain pointers and frees nothing. With the default of
    // four inputs, ports 2 and 3 stay unconnected after connect().
    explicit MuxGraph(AudioProcessor& processor, int inputCount = 4)
    {
        mono = processor.createNode<TestSourceNode>(kSampleRate, 1, QStringLiteral("mono"));
        stereo = processor.createNode<TestSourceNode>(kSampleRate, 2, QStringLiteral("stereo"));
        mux = processor.createNode<APMuxNode>(inputCount, QStringLiteral("mux"));
        sink = processor.createNode<SnapshotSinkNode>(QStringLiteral("sink"));
        // The three values differ, so a sample names its source and channel. They and their
        // averages, such as (0.5 + 0.75) / 2 = 0.625, are exact in binary floating point, which
        // lets the tests compare with plain equality.
        fillChannel(mono, 0, 0.25f);
        fillChannel(stereo, 0, 0.5f);
        fillChannel(stereo, 1, 0.75f);
    }

    // Stops at the first connection that fails. The mono source goes in first and on the lowest
    // port, which makes it the input that clocks the silent blocks in the tests below.
    bool connect(AudioProcessor& processor)
    {
        return processor.connectNodes(mono, 0, mux, 0) == AudioProcessor::NoError
               && processor.connectNodes(stereo, 0, mux, 1) == AudioProcessor::NoError
               && processor.connectNodes(mux, 0, sink, 0) == AudioProcessor::NoError;
    }

    TestSourceNode* mono = nullptr;
    TestSourceNode* stereo = nullptr;
    APMuxNode* mux = nullptr;
    SnapshotSinkNode* sink = nullptr;
};

using Block = std::vector<std::vector<float>>;

// The first-sample rows of the blocks a sink saw, as text for a readable failure.
QStringList describe(const std::set<std::vector<float>>& rows)
{
    QStringList lines;
    // A std::set iterates in sorted order, so equal sets give equal lists, whatever order the rows
    // arrived in.
    for (const std::vector<float>& row : rows) {
        QStringList values;
        for (float value : row) {
            values.append(QString::number(value));
        }
        lines.append(values.join(QLatin1Char(' ')));
    }
    return lines;
}

// Builds the block a sink should hold when each channel carries one value throughout: {0.5f,
// 0.75f} becomes two vectors of 2400 samples, the first all 0.5 and the second all 0.75. The outer
// size is the channel count, so comparing blocks checks that too.
Block constantBlock(const std::vector<float>& channelValues)
{
    Block block;
    for (float value : channelValues) {
        block.emplace_back(2400, value);
    }
    return block;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot of the same name without the suffix, which then runs once for each row. The two names have
// to stay in step.
class APMuxNodeTest : public QObject
{
    Q_OBJECT

private slots:
    void outputChannelCountConvertsTheSelectedInput_data();
    void outputChannelCountConvertsTheSelectedInput();
    void passThroughHandsOnTheInputBuffers();
    void unselectedInputsEmitNothing();
    void refusedSelectionsKeepTheState_data();
    void refusedSelectionsKeepTheState();
    void noInputModeBeforeSetUpPassesNothing();
    void noInputModeEmitsSilenceClockedByTheFirstInput();
    void unconnectedFirstInputPassesNothingUntilAnotherIsSelected();
    void idleSelectedInputIsSilenceClockedByAnotherInput();
    void refusedSources_data();
    void refusedSources();
    void outputChannelCountAboveTwoIsRefused();
    void liveSwitchKeepsEveryBlockWhole_data();
    void liveSwitchKeepsEveryBlockWhole();
    void followingMuxAnnouncesTheNewChannelCountDownstream();
    void stereoToMonoBehindAFollowingMuxEmitsSilenceForMono();
};

void APMuxNodeTest::outputChannelCountConvertsTheSelectedInput_data()
{
    QTest::addColumn<int>("outputChannelCount");
    QTest::addColumn<int>("selectedInput");
    QTest::addColumn<std::vector<float>>("expected");

    // The test lowers the second stereo channel to 0.25, so the average is (0.5 + 0.25) / 2 =
    // 0.375. A plain sum would give 0.75, and dropping a channel 0.5 or 0.25, so the value tells
    // these cases apart.
    QTest::newRow("stereo to one channel") << 1 << 1 << std::vector<float>{0.375f};
    QTest::newRow("mono to two channels") << 2 << 0 << std::vector<float>{0.25f, 0.25f};
    QTest::newRow("mono kept at one channel") << 1 << 0 << std::vector<float>{0.25f};
    QTest::newRow("stereo kept at two channels") << 2 << 1 << std::vector<float>{0.5f, 0.25f};
    // A count of 0 makes the output take the channel count of whichever input is selected, so the
    // same setting yields one channel here and two in the next row.
    QTest::newRow("count 0 follows mono") << 0 << 0 << std::vector<float>{0.25f};
    QTest::newRow("count 0 follows stereo") << 0 << 1 << std::vector<float>{0.5f, 0.25f};
}

void APMuxNodeTest::outputChannelCountConvertsTheSelectedInput()
{
    QFETCH(int, outputChannelCount);
    QFETCH(int, selectedInput);
    QFETCH(std::vector<float>, expected);

    AudioProcessor processor(kBlockDuration);
    MuxGraph graph(processor);
    QVERIFY(graph.connect(processor));
    fillChannel(graph.stereo, 1, 0.25f);
    graph.mux->setOutputChannelCount(outputChannelCount);
    graph.mux->setSelectedInput(selectedInput);
    QCOMPARE(graph.mux->getLastErrorCode(), 0);
    QCOMPARE(graph.mux->getSelectedInput(), selectedInput);

    (selectedInput == 0 ? graph.mono : graph.stereo)->emitBlock(0);
    QCOMPARE(graph.sink->getBlockCount(), 1);
    // The port has to announce the converted count, not that of the source: 1 for a stereo input
    // mixed down, 2 for a mono input spread over both channels.
    QCOMPARE(graph.mux->getOutputPort(0)->channelCount, int(expected.size()));
    QCOMPARE(graph.sink->getLastBlock(), constantBlock(expected));
}

void APMuxNodeTest::passThroughHandsOnTheInputBuffers()
{
    AudioProcessor processor(kBlockDuration);
    MuxGraph graph(processor);
    QVERIFY(graph.connect(processor));
    graph.mux->setSelectedInput(1);
    // Compares addresses, not samples: with the output following the input, the mux copies nothing
    // and exposes the source's own buffers.
    QVERIFY(graph.mux->getOutputPort(0)->channelPointers == graph.stereo->getOutputPort(0)->channelPointers);
    // No block has been emitted yet, and the sink was connected while input 0 was selected. Its
    // pointers can only match if the switch itself passed the new ones downstream.
    QVERIFY(graph.sink->inputPointers() == graph.stereo->getOutputPort(0)->channelPointers);
}

void APMuxNodeTest::unselectedInputsEmitNothing()
{
    AudioProcessor processor(kBlockDuration);
    MuxGraph graph(processor);
    QVERIFY(graph.connect(processor));
    graph.mux->setOutputChannelCount(2);
    QCOMPARE(graph.mux->getSelectedInput(), 0);

    // Counts emissions at the mux's own output, so the result does not depend on what the sink
    // does with a block.
    QSignalSpy emissions(graph.mux, &APBaseNode::outSignal);
    graph.stereo->emitBlock(0);
    graph.stereo->emitBlock(0);
    QCOMPARE(emissions.count(), 0);
    graph.mono->emitBlock(0);
    QCOMPARE(emissions.count(), 1);
}

void APMuxNodeTest::refusedSelectionsKeepTheState_data()
{
    QTest::addColumn<int>("portNum");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    // The mux has inputs 0 to 3, so 4 is the first number past the end. At the lower end -1 stands
    // for 'no input' mode, which makes -2 the first number refused. Input 2 exists but connect()
    // leaves it unwired, and that gives a different code.
    QTest::newRow("past the last input") << 4 << 3 << "Input port 4 does not exist";
    QTest::newRow("below -1") << -2 << 3 << "Input port -2 does not exist";
    QTest::newRow("unconnected input") << 2 << 5 << "Input port 2 is not connected";
}

void APMuxNodeTest::refusedSelectionsKeepTheState()
{
    QFETCH(int, portNum);
    QFETCH(int, code);
    QFETCH(QString, text);

    AudioProcessor processor(kBlockDuration);
    MuxGraph graph(processor);
    QVERIFY(graph.connect(processor));
    graph.mux->setSelectedInput(1);
    // Taken by value, so it still holds the old pointers if the refused call were to change the
    // port.
    const std::vector<float*> pointersBefore = graph.mux->getOutputPort(0)->channelPointers;

    // Has to be set before the call that logs. Qt Test also fails the test if the announced
    // message never arrives, so this checks the wording as well as silencing it.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("APMuxNode::setSelectedInput: ") + text));
    graph.mux->setSelectedInput(portNum);
    QCOMPARE(graph.mux->getLastErrorCode(), code);
    QCOMPARE(graph.mux->getSelectedInput(), 1);
    QVERIFY(graph.mux->getOutputPort(0)->channelPointers == pointersBefore);
    graph.stereo->emitBlock(0);
    QCOMPARE(graph.sink->getLastBlock(), constantBlock({0.5f, 0.75f}));
}

void APMuxNodeTest::noInputModeBeforeSetUpPassesNothing()
{
    AudioProcessor processor(kBlockDuration);
    MuxGraph graph(processor);

    QTest::ignoreMessage(QtCriticalMsg, "APMuxNode::setSelectedInput: Cannot select 'no input' mode before any input "
                                        "is connected");
    // With no input connected the request is refused outright and the selection stays at 0.
    // Further down the same call reports the same code but does change the selection.
    graph.mux->setSelectedInput(-1);
    QCOMPARE(graph.mux->getLastErrorCode(), int(APBaseNode::NotConnected));
    QCOMPARE(graph.mux->getSelectedInput(), 0);

    // With the output following the input, 'no input' mode has no channel count to use; the
    // selection is taken but nothing passes until another input is selected.
    QVERIFY(graph.connect(processor));
    graph.mux->setSelectedInput(1);
    QTest::ignoreMessage(QtCriticalMsg, "APMuxNode::applySelectedInputToOutput: setOutputChannelCount must be called "
                                        "before entering 'no input selected' mode");
    graph.mux->setSelectedInput(-1);
    QCOMPARE(graph.mux->getLastErrorCode(), int(APBaseNode::NotConnected));
    QCOMPARE(graph.mux->getSelectedInput(), -1);
    graph.mono->emitBlock(0);
    graph.stereo->emitBlock(0);
    QCOMPARE(graph.sink->getBlockCount(), 0);

    // Choosing a connected input is enough to leave the blocked state; nothing has to be
    // reconnected.
    graph.mux->setSelectedInput(0);
    graph.mono->emitBlock(0);
    QCOMPARE(graph.sink->getBlockCount(), 1);
}

void APMuxNodeTest::noInputModeEmitsSilenceClockedByTheFirstInput()
{
    AudioProcessor processor(kBlockDuration);
    MuxGraph graph(processor);
    QVERIFY(graph.connect(processor));
    // 'No input' mode needs a fixed channel count, since there is no selected input to take one
    // from.
    graph.mux->setOutputChannelCount(1);
    // The conversion leaves the mix in the mux's own buffer; 'no input' mode must not pass it on.
    graph.mux->setSelectedInput(1);
    graph.stereo->emitBlock(0);
    QCOMPARE(graph.sink->getLastBlock(), constantBlock({0.625f}));

    graph.mux->setSelectedInput(-1);
    QCOMPARE(graph.mux->getLastErrorCode(), 0);
    // Stereo blocks no longer count, so the sink stays at one block. The two mono blocks that
    // follow each release one silent block, which brings it to three.
    graph.stereo->emitBlock(0);
    QCOMPARE(graph.sink->getBlockCount(), 1);
    graph.mono->emitBlock(0);
    graph.mono->emitBlock(0);
    QCOMPARE(graph.sink->getBlockCount(), 3);
    QCOMPARE(graph.sink->getLastBlock(), constantBlock({0.0f}));
}

void APMuxNodeTest::idleSelectedInputIsSilenceClockedByAnotherInput()
{
    AudioProcessor processor(kBlockDuration);
    MuxGraph graph(processor);
    QVERIFY(graph.connect(processor));
    graph.mux->setSelectedInput(1);
    graph.stereo->emitBlock(0);
    QCOMPARE(graph.sink->getLastBlock(), constantBlock({0.5f, 0.75f}));

    // A monitor listening to a stopped deck hears silence, one block for each of input 0's.
    graph.stereo->isIdle = true;
    graph.mono->emitBlock(0);
    graph.mono->emitBlock(0);
    QCOMPARE(graph.sink->getBlockCount(), 3);
    // The silence has two channels, like the idle selected input, although the input clocking it
    // has only one.
    QCOMPARE(graph.sink->getLastBlock(), constantBlock({0.0f, 0.0f}));
    // The source's own buffers are left alone.
    QCOMPARE(graph.stereo->getOutputPort(0)->channelPointers[0][0], 0.5f);

    // Playing again, it passes its blocks as before, and input 0 clocks nothing.
    graph.stereo->isIdle = false;
    graph.stereo->emitBlock(0);
    QCOMPARE(graph.sink->getLastBlock(), constantBlock({0.5f, 0.75f}));
    graph.mono->emitBlock(0);
    QCOMPARE(graph.sink->getBlockCount(), 4);
}

void APMuxNodeTest::unconnectedFirstInputPassesNothingUntilAnotherIsSelected()
{
    AudioProcessor processor(kBlockDuration);
    MuxGraph graph(processor);
    // Input 0, selected from the start, is never connected; the stereo source on input 2 is
    // the first connected input.
    QCOMPARE(processor.connectNodes(graph.stereo, 0, graph.mux, 2), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(graph.mono, 0, graph.mux, 3), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(graph.mux, 0, graph.sink, 0), AudioProcessor::NoError);
    graph.stereo->emitBlock(0);
    graph.mono->emitBlock(0);
    QCOMPARE(graph.sink->getBlockCount(), 0);

    graph.mux->setOutputChannelCount(2);
    graph.mux->setSelectedInput(-1);
    // Input 3 is connected but is not the first connected input, so its block releases no silence.
    // Only the stereo source on input 2 does, as the next two steps show.
    graph.mono->emitBlock(0);
    QCOMPARE(graph.sink->getBlockCount(), 0);
    graph.stereo->emitBlock(0);
    QCOMPARE(graph.sink->getBlockCount(), 1);
    QCOMPARE(graph.sink->getLastBlock(), constantBlock({0.0f, 0.0f}));

    // The output count is still 2, so the mono value is spread over both channels.
    graph.mux->setSelectedInput(3);
    graph.mono->emitBlock(0);
    QCOMPARE(graph.sink->getLastBlock(), constantBlock({0.25f, 0.25f}));
}

void APMuxNodeTest::refusedSources_data()
{
    QTest::addColumn<int>("channelCount");
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<float>("blockDuration");
    QTest::addColumn<bool>("interleaved");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("three channels") << 3 << kSampleRate << kBlockDuration << false << 6
                                    << "The source port has 3 channels but only 1 or 2 are supported";
    QTest::newRow("no channel") << 0 << kSampleRate << kBlockDuration << false << 6
                                << "The source port has 0 channels but only 1 or 2 are supported";
    // A longer block would run past the buffers made for the first input's.
    QTest::newRow("longer blocks") << 2 << kSampleRate << 0.1f << false << 6
                                   << "The source delivers 4800 frames at 48000 Hz but the first input 2400 frames at 48000 Hz";
    // The duration is chosen so that 44100 * (2400 / 44100) gives 2400 frames again. Only the rate
    // differs from the first input, which shows that equal frame counts alone are not enough.
    QTest::newRow("other sample rate") << 2 << 44100 << 2400.0f / 44100.0f << false << 6
                                       << "The source delivers 2400 frames at 44100 Hz but the first input 2400 frames at 48000 Hz";
    // Matches the first input in rate and block length and has a permitted channel count, so the
    // interleaved layout is the only ground for refusal.
    QTest::newRow("interleaved") << 2 << kSampleRate << kBlockDuration << true << 4
                                 << "The source port must have non-interleaved channel format";
}

void APMuxNodeTest::refusedSources()
{
    QFETCH(int, channelCount);
    QFETCH(int, sampleRate);
    QFETCH(float, blockDuration);
    QFETCH(bool, interleaved);
    QFETCH(int, code);
    QFETCH(QString, text);

    // The first connection fixes the format later sources are measured against: 2400 frames at
    // 48000 Hz. The one channel here does not bind them, since the test above connects a mono and
    // a stereo source to one mux.
    TestSourceNode first(kSampleRate, 1, kBlockDuration);
    APMuxNode mux(3);
    QCOMPARE(mux.connectSrcNode(&first, 0, 0), APBaseNode::NoError);
    TestSourceNode other(sampleRate, channelCount, blockDuration, 1, interleaved);

    // The text is escaped to match literally and tied only to the end of the message, so whatever
    // prefix the mux logs before it is left open.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QRegularExpression::escape(text) + QStringLiteral("$")));
    QCOMPARE(int(mux.connectSrcNode(&other, 0, 1)), code);
    QCOMPARE(mux.getLastErrorCode(), code);
    // A refusal must leave neither side half connected: both peers stay null and the format taken
    // from the first input stays as it was.
    QVERIFY(other.getOutputPort(0)->peerNode == nullptr);
    QVERIFY(mux.getInputPort(1)->peerNode == nullptr);
    QVERIFY(!mux.getInputPort(1)->connected);
    QCOMPARE(mux.getNodeParams().inputFrameCount, 2400);
    QCOMPARE(mux.getNodeParams().inputSampleRate, kSampleRate);
}

void APMuxNodeTest::outputChannelCountAboveTwoIsRefused()
{
    AudioProcessor processor(kBlockDuration);
    MuxGraph graph(processor);
    QVERIFY(graph.connect(processor));
    graph.mux->setOutputChannelCount(1);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Output channel count 3 is not supported")));
    graph.mux->setOutputChannelCount(3);
    QCOMPARE(graph.mux->getLastErrorCode(), int(APBaseNode::ChannelMismatch));

    // The mix (0.5 + 0.75) / 2 = 0.625 in a single channel shows that the earlier count of 1
    // survived. Had the refused call reset it to 0, two channels would come out.
    graph.mux->setSelectedInput(1);
    graph.stereo->emitBlock(0);
    QCOMPARE(graph.sink->getLastBlock(), constantBlock({0.625f}));
}

// Each row lists the first-sample rows that whole blocks can show. A pair such as {0.5, 0.25}
// would mean one block had been put together from two selections.
void APMuxNodeTest::liveSwitchKeepsEveryBlockWhole_data()
{
    QTest::addColumn<int>("outputChannelCount");
    QTest::addColumn<QList<int>>("selections");
    QTest::addColumn<std::set<std::vector<float>>>("allowed");

    QTest::newRow("one channel") << 1 << QList<int>{0, 1, -1}
                                 << std::set<std::vector<float>>{{0.25f}, {0.625f}, {0.0f}};
    QTest::newRow("two channels") << 2 << QList<int>{0, 1, -1}
                                  << std::set<std::vector<float>>{{0.25f, 0.25f}, {0.5f, 0.75f}, {0.0f, 0.0f}};
    // Leaves out -1, because 'no input' mode without a fixed channel count reports NotConnected
    // and the test expects error code 0 at the end.
    QTest::newRow("following the input") << 0 << QList<int>{0, 1}
                                         << std::set<std::vector<float>>{{0.25f}, {0.5f, 0.75f}};
}

void APMuxNodeTest::liveSwitchKeepsEveryBlockWhole()
{
    QFETCH(int, outputChannelCount);
    QFETCH(QList<int>, selections);
    QFETCH(std::set<std::vector<float>>, allowed);

    ProcessingThread live(kBlockDuration);
    MuxGraph graph(live.processor, 2);
    // Before the connection, which applies it to the first selection.
    graph.mux->setOutputChannelCount(outputChannelCount);
    QVERIFY(graph.connect(live.processor));

    BlockPump pump(live, {graph.mono, graph.stereo});
    int switchCount = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kLiveRunMs) {
        // Steps round the list, so with three selections the order is 0, 1, -1, 0 and so on. The
        // calls come from the test thread while blocks are flowing, which is the overlap being
        // tested.
        graph.mux->setSelectedInput(selections.at(switchCount % selections.size()));
        ++switchCount;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The checks below read the sink's counts and rows, so the pump is stopped first.
    pump.stop();

    QCOMPARE(graph.mux->getLastErrorCode(), 0);
    QCOMPARE(graph.sink->getMixedBlockCount(), 0);
    // Equality works both ways: no unexpected row may turn up, and each allowed row must have been
    // seen at least once, so a switch that never took effect fails too.
    QCOMPARE(describe(graph.sink->getRows()), describe(allowed));
    QVERIFY2(graph.sink->getBlockCount() > switchCount, "too few blocks flowed to overlap the switches");
}

// Pins a signal sink that kept announcing two channels after the mux switched to a mono
// source: the count stayed behind when the pointers were refreshed.
void APMuxNodeTest::followingMuxAnnouncesTheNewChannelCountDownstream()
{
    AudioProcessor processor(kBlockDuration);
    MuxGraph graph(processor);
    auto* interleaver = processor.createNode<APInterleaverNode>(QStringLiteral("interleaver"));
    auto* signalSink = processor.createNode<APSignalSinkNode>(QStringLiteral("signal sink"));
    QCOMPARE(processor.connectNodes(graph.mono, 0, graph.mux, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(graph.stereo, 0, graph.mux, 1), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(graph.mux, 0, interleaver, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(interleaver, 0, signalSink, 0), AudioProcessor::NoError);

    struct Announced {
        QByteArray pcm;
        int channelCount;
        int frameCount;
    };
    std::vector<Announced> blocks;
    // Context object for the connection. It is declared after blocks and so destroyed before it,
    // which cuts the connection while the vector the lambda refers to still exists.
    QObject receiver;
    connect(
        signalSink, &APSignalSinkNode::newAudioDataAvailableSignal, &receiver,
        [&blocks](const QByteArray& pcm, int channelCount, int frameCount) {
            blocks.push_back({pcm, channelCount, frameCount});
        },
        Qt::DirectConnection);
    auto samplesOf = [](const Announced& block) {
        const auto* samples = reinterpret_cast<const float*>(block.pcm.constData());
        // The byte array holds 32-bit floats, so its size divided by 4 is the number of samples
        // over all channels.
        return std::vector<float>(samples, samples + block.pcm.size() / 4);
    };

    // (selected input, the source that pushes, channels announced, interleaved samples)
    struct Step {
        int selected;
        TestSourceNode* source;
        int channelCount;
        std::vector<float> frame;
    };
    // Goes from stereo to mono and back, so a channel count that sticks at either value is caught.
    // The mux's own output count is left unset and follows the input.
    const std::vector<Step> steps = {
        {1, graph.stereo, 2, {0.5f, 0.75f}},
        {0, graph.mono, 1, {0.25f}},
        {1, graph.stereo, 2, {0.5f, 0.75f}},
    };
    for (const Step& step : steps) {
        graph.mux->setSelectedInput(step.selected);
        QCOMPARE(graph.mux->getLastErrorCode(), 0);
        // Drops the block of the step before, so the count of 1 below belongs to this emission
        // alone.
        blocks.clear();
        step.source->emitBlock(0);
        QCOMPARE(int(blocks.size()), 1);
        const Announced& block = blocks.front();
        QCOMPARE(block.channelCount, step.channelCount);
        QCOMPARE(block.frameCount, 2400);
        // Four bytes a sample: 4 * 2 * 2400 = 19200 for stereo and 9600 for mono.
        QCOMPARE(int(block.pcm.size()), 4 * step.channelCount * 2400);
        std::vector<float> expected;
        // Interleaved order puts the channels of one frame side by side, so the expected data is
        // the step's frame repeated 2400 times.
        for (int f = 0; f < 2400; ++f) {
            expected.insert(expected.end(), step.frame.begin(), step.frame.end());
        }
        QVERIFY(samplesOf(block) == expected);
    }
}

// Pins a stereo-to-mono node that read a second channel the mux no longer had after it
// switched to a mono source.
void APMuxNodeTest::stereoToMonoBehindAFollowingMuxEmitsSilenceForMono()
{
    AudioProcessor processor(kBlockDuration);
    MuxGraph graph(processor);
    auto* toMono = processor.createNode<APStereoToMonoNode>(QStringLiteral("stereo to mono"));
    QCOMPARE(processor.connectNodes(graph.mono, 0, graph.mux, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(graph.stereo, 0, graph.mux, 1), AudioProcessor::NoError);
    // Comes before the connection below because the stereo-to-mono node demands a source with at
    // least two channels, and the mux starts out on the mono input.
    graph.mux->setSelectedInput(1);
    QCOMPARE(processor.connectNodes(graph.mux, 0, toMono, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(toMono, 0, graph.sink, 0), AudioProcessor::NoError);

    graph.stereo->emitBlock(0);
    QVERIFY(graph.sink->getLastBlock() == constantBlock({0.625f}));

    const MessageCatcher criticals(QtCriticalMsg);
    graph.mux->setSelectedInput(0);
    graph.mono->emitBlock(0);
    graph.mono->emitBlock(0);
    QCOMPARE(toMono->getLastErrorCode(), int(APBaseNode::ChannelMismatch));
    // One message in all, although the switch is followed by two mono blocks: the node reports the
    // mismatch once and does not repeat it for each block.
    QCOMPARE(criticals.messages(),
             QStringList{QStringLiteral("APStereoToMonoNode::updateAudioChannelPointers: The source port must have at "
                                        "least two channels")});
    QVERIFY(graph.sink->getLastBlock() == constantBlock({0.0f}));
    // The silence is the node's own: the mono source still holds its samples.
    QCOMPARE(graph.mono->getOutputPort(0)->channelPointers[0][0], 0.25f);

    // With channel 0 set to 0.5 again, the mix below is (0.5 + 0.75) / 2 = 0.625, whatever the
    // earlier blocks left in that buffer. It also shows that the node recovers once two channels
    // are back.
    fillChannel(graph.stereo, 0, 0.5f);
    graph.mux->setSelectedInput(1);
    graph.stereo->emitBlock(0);
    QVERIFY(graph.sink->getLastBlock() == constantBlock({0.625f}));
}

// The Q_OBJECT class is defined in this .cpp, so its moc output is included here, below the class
// definition it needs.
RAVIX_TEST_GUILESS_MAIN(APMuxNodeTest)
#include "APMuxNodeTest.moc"
