/*
 * Checks when the ducker emits a block, in what order, and with which gain. Main blocks wait in
 * rings until a side-chain block arrives and pairs with the oldest of them, so the tests drive the
 * two inputs separately: chain.run feeds the main, chain.runSideChain the key, and emittedBlocks
 * tells whether a block came out. Constant levels make the gain readable as output over input.
 * Tests that need unusual channel counts, rates or a rewired input build their own graph from feed
 * sources and a capturing sink, and those about pointers and refused connections call the node
 * directly.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include <QtTest>

#include "../graph/CaptureNode.h"
#include "../graph/ProbeNodes.h"
#include "../graph/TestNodes.h"
#include "EffectChain.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "audio/effects/APDuckerNode.h"

using namespace EffectTest;
using GraphTest::CaptureNode;
using GraphTest::FeedSourceNode;
using GraphTest::TestSourceNode;

namespace {

using DuckerChain = NodeChain<APDuckerNode>;

// The defaults: threshold -24 dB, knee 4 dB, amount 18 dB.
const float kDuckGain = float(std::pow(10.0, -18.0 / 20.0));
// Half of the 4 dB knee lies on either side of -24 dB, so its ends are at -26 and -22 dB, or
// 0.0501 and 0.0794 in amplitude.
const float kKneeLow = float(std::pow(10.0, -26.0 / 20.0));
const float kKneeHigh = float(std::pow(10.0, -22.0 / 20.0));
// Long enough for the envelope and the gain (release 0.2 s) to settle.
constexpr int kSettleBlocks = 40;

// Main and side chain in lockstep for blockCount blocks; the last output block.
Channels runPairs(DuckerChain& chain, float mainLevel, float sideLevel, int blockCount)
{
    // Stays empty for a blockCount of 0, which a caller that indexes the result must not pass.
    Channels out;
    for (int b = 0; b < blockCount; ++b) {
        // The main goes first and waits in the ring; the side-chain block that follows releases
        // it, so the output comes back from runSideChain. With the calls swapped it would come
        // back from run, and out would not hold it.
        chain.run(constantBlock(2, kBlockFrames, mainLevel));
        out = chain.runSideChain(constantBlock(2, kBlockFrames, sideLevel));
    }
    return out;
}

} // namespace

// The ducker on a real processing thread: the main input from one buffer source, the side
// chain from another, the output through an interleaver into a signal sink. Its knee and gain,
// the wait for the side chain with the rings' order and overflow, the switch, its setters,
// pointer refreshes, connection refusals and the guards for an empty side chain and a zero knee.
class APDuckerNodeTest : public QObject
{
    Q_OBJECT

private slots:
    void sideChainLevelDucksAlongTheKnee_data();
    void sideChainLevelDucksAlongTheKnee();
    void silentSideChainLetsTheGainRiseBack();
    void mainBlocksWaitForTheSideChainOldestFirst();
    void ninthWaitingBlockOverwritesTheOldest();
    void switchingOffCopiesTheMainAndResumesWhereItStopped();
    void settersRaiseTimesAndKnee();
    void gainComputerStaysFinite_data();
    void gainComputerStaysFinite();
    void sideChainWithoutChannelsLeavesTheMainUnducked();
    void brokenKeySampleDoesNotStick_data();
    void brokenKeySampleDoesNotStick();
    void storedAmountAndThresholdNeverBoost_data();
    void storedAmountAndThresholdNeverBoost();
    void refreshReportsMissingInputs_data();
    void refreshReportsMissingInputs();
    void refusedConnectionsChangeNothing_data();
    void refusedConnectionsChangeNothing();
    void reconnectionReplacesRingsAndBuffers();
    void inputsOfDifferentBlockLengthsGiveNoOutput();
    void settersFromAnotherThreadWhileBlocksFlow();
    void idleMainInputDucksAsSilenceDid();
};

void APDuckerNodeTest::sideChainLevelDucksAlongTheKnee_data()
{
    QTest::addColumn<float>("sideLevel");
    QTest::addColumn<float>("gain");

    // 0.2 is -14 dB, well over the knee's upper end. 18 dB of ducking is a gain of 0.126.
    QTest::newRow("0.2, above the knee: full duck") << 0.2f << kDuckGain;
    QTest::newRow("0.1, just above the knee") << 0.1f << kDuckGain;
    // Between the ends the gain is interpolated linearly in amplitude, not in dB: the midpoint
    // 0.0648 gives (1 + 0.126) / 2 = 0.563.
    QTest::newRow("middle of the knee") << (kKneeLow + kKneeHigh) / 2.0f << (1.0f + kDuckGain) / 2.0f;
    // 0.04 is -28 dB, 2 dB under the lower end.
    QTest::newRow("0.04, below the knee: no duck") << 0.04f << 1.0f;
}

void APDuckerNodeTest::sideChainLevelDucksAlongTheKnee()
{
    QFETCH(float, sideLevel);
    QFETCH(float, gain);

    DuckerChain chain;
    QVERIFY(chain.isConnected);
    const Channels out = runPairs(chain, 0.5f, sideLevel, kSettleBlocks);
    for (int c = 0; c < 2; ++c) {
        const float applied = out[size_t(c)][kBlockFrames - 1] / 0.5f;
        // The deviation is taken in dB, so the tolerance is the same proportion for a gain of
        // 0.126 as for 1.
        QVERIFY2(std::fabs(20.0f * std::log10(applied / gain)) <= 0.1f,
                 qPrintable(QStringLiteral("channel %1: gain %2, expected %3").arg(c).arg(applied).arg(gain)));
    }
    // One output per pair: none lost while waiting and none sent twice.
    QCOMPARE(chain.emittedBlocks(), kSettleBlocks);
}

void APDuckerNodeTest::silentSideChainLetsTheGainRiseBack()
{
    DuckerChain chain;
    QVERIFY(chain.isConnected);
    // Brings the envelope and the gain to the full duck, so that both releases start from a known
    // point.
    runPairs(chain, 0.5f, 0.2f, kSettleBlocks);
    // The envelope falls below the knee after about 0.14 s, then the gain rises with its
    // 0.2 s release: part of the way after 0.3 s, all but a trace after 2 s.
    const float early = runPairs(chain, 0.5f, 0.0f, 6)[0][kBlockFrames - 1] / 0.5f;
    // Continues on the same chain, so these 34 blocks add to the 6 before them.
    const float late = runPairs(chain, 0.5f, 0.0f, 34)[0][kBlockFrames - 1] / 0.5f;
    // Above 0.189 the gain has begun to rise; below 0.9 it has not jumped straight back.
    QVERIFY2(early > kDuckGain * 1.5f && early < 0.9f, qPrintable(QString::number(early)));
    // The upper limit catches an overshoot: the release has to approach 1 from below.
    QVERIFY2(late > 0.999f && late <= 1.0f, qPrintable(QString::number(late)));
}

void APDuckerNodeTest::mainBlocksWaitForTheSideChainOldestFirst()
{
    DuckerChain chain;
    QVERIFY(chain.isConnected);
    for (int k = 1; k <= 3; ++k) {
        // The level doubles as the block's serial number, readable from the output because a
        // silent key leaves the gain at 1.
        chain.run(constantBlock(2, kBlockFrames, float(k)));
    }
    QCOMPARE(chain.emittedBlocks(), 0);
    const Channels silence = constantBlock(2, kBlockFrames, 0.0f);
    for (int k = 1; k <= 3; ++k) {
        const Channels out = chain.runSideChain(silence);
        QCOMPARE(chain.emittedBlocks(), k);
        // Looks at an early frame of channel 0 and a late one of channel 1, so an output put
        // together from two different waiting blocks would fail.
        QVERIFY2(std::fabs(out[0][100] - float(k)) < 1e-4f && std::fabs(out[1][2399] - float(k)) < 1e-4f,
                 qPrintable(QStringLiteral("side-chain block %1 released main block %2").arg(k).arg(out[0][100])));
    }
    // No main block waits any more: a side-chain block alone gives nothing.
    chain.runSideChain(silence);
    QCOMPARE(chain.emittedBlocks(), 3);
}

void APDuckerNodeTest::ninthWaitingBlockOverwritesTheOldest()
{
    DuckerChain chain;
    QVERIFY(chain.isConnected);
    // Eight blocks fit in the rings. The ninth takes the place of block 1, and reading then has to
    // begin at block 2; if it began at the overwritten place, block 9 would come out first.
    for (int k = 1; k <= 9; ++k) {
        chain.run(constantBlock(2, kBlockFrames, float(k)));
    }
    const Channels silence = constantBlock(2, kBlockFrames, 0.0f);
    QList<float> order;
    // Ten key blocks meet eight remaining main blocks, so the last two find nothing to release.
    for (int k = 0; k < 10; ++k) {
        const int before = chain.emittedBlocks();
        const Channels out = chain.runSideChain(silence);
        // The counter decides, so a key block that released nothing adds no entry to the list.
        if (chain.emittedBlocks() > before) {
            order.append(std::round(out[0][0]));
        }
    }
    QCOMPARE(order, QList<float>({2, 3, 4, 5, 6, 7, 8, 9}));
}

void APDuckerNodeTest::switchingOffCopiesTheMainAndResumesWhereItStopped()
{
    DuckerChain chain;
    QVERIFY(chain.isConnected);
    runPairs(chain, 0.5f, 0.2f, kSettleBlocks);

    RavixTest::LogCapture log;
    chain.node->enable(false);
    QCOMPARE(log.messages(), QStringList{QStringLiteral("Ducking disabled")});
    std::mt19937 generator(17);
    const Channels music = noiseBlock(generator, 2, kBlockFrames, 0.8f);
    // Even when switched off the node waits for the side chain, so this block leaves with the next
    // call.
    chain.run(music);
    // No fade: the first disabled block is the main input itself.
    QCOMPARE(chain.runSideChain(constantBlock(2, kBlockFrames, 0.2f)), music);
    // Two side-chain blocks ahead of the main: the next main block leaves with the first, and
    // the second is thrown away with it, so the main block after that waits again.
    chain.runSideChain(constantBlock(2, kBlockFrames, 0.2f));
    chain.runSideChain(constantBlock(2, kBlockFrames, 0.2f));
    // 40 settling pairs and one disabled pair: the two early key blocks gave no output by
    // themselves.
    QCOMPARE(chain.emittedBlocks(), kSettleBlocks + 1);
    // The key was there first this time, so the output comes back from run.
    QCOMPARE(chain.run(music), music);
    QCOMPARE(chain.emittedBlocks(), kSettleBlocks + 2);
    // Stays in the ring and is the block that goes out once the node is switched on again.
    chain.run(music);
    QCOMPARE(chain.emittedBlocks(), kSettleBlocks + 2);

    // Switched on again with the side chain gone silent: the gain starts where it stopped.
    log.clear();
    chain.node->enable(true);
    QCOMPARE(log.messages(), QStringList{QStringLiteral("Ducking enabled")});
    const Channels resumed = chain.runSideChain(constantBlock(2, kBlockFrames, 0.0f));
    QCOMPARE(chain.emittedBlocks(), kSettleBlocks + 3);
    // Read at frame 0, before the release has had time to move the gain. If switching off had
    // reset the gain, this would be near 1 instead of 0.126.
    const float firstGain = resumed[0][0] / music[0][0];
    QVERIFY2(std::fabs(firstGain - kDuckGain) < 0.01f, qPrintable(QString::number(firstGain)));
}

void APDuckerNodeTest::settersRaiseTimesAndKnee()
{
    RavixTest::LogCapture log;
    DuckerChain chain;
    QVERIFY(chain.isConnected);
    // Drops the lines logged while connecting, so the comparison below can demand the exact list.
    log.clear();
    chain.node->setAttackEnvTime(0.0f);
    chain.node->setReleaseEnvTime(0.0f);
    chain.node->setAttackGainTime(0.0f);
    chain.node->setReleaseGainTime(0.0f);
    chain.node->setKneeWidth(-6.0f);
    chain.node->setThreshold(-20.0f);
    chain.node->setDuckAmount(12.0f);
    // The log shows the values as requested, 0 ms and -6 dB, not the raised ones the node works
    // with.
    QCOMPARE(log.messages(), QStringList({
                                 QStringLiteral("Envelope attack time set to 0 ms"),
                                 QStringLiteral("Envelope release time set to 0 ms"),
                                 QStringLiteral("Gain attack time set to 0 ms"),
                                 QStringLiteral("Gain release time set to 0 ms"),
                                 QStringLiteral("Knee width set to -6 dB"),
                                 QStringLiteral("Threshold set to -20 dB"),
                                 QStringLiteral("Duck amount set to 12 dB"),
                             }));

    // 0.0001 s, not 0: the first frame still moves by a one-pole step rather than jumping.
    chain.run(constantBlock(2, kBlockFrames, 0.5f));
    const Channels out = chain.runSideChain(constantBlock(2, kBlockFrames, 0.2f));
    // With an instant envelope and gain, frame 0 would already be ducked to 0.5 x 0.251 = 0.126.
    // With the raised times the envelope has only begun to climb, and the sample is still near
    // 0.5.
    QVERIFY2(out[0][0] > 0.45f, qPrintable(QString::number(out[0][0])));
    const float duckGain = float(std::pow(10.0, -12.0 / 20.0));
    // By frame 200 many time constants have passed, so the gain has arrived at 12 dB down.
    QVERIFY(std::fabs(out[0][200] / 0.5f - duckGain) < 1e-4f);

    // A knee stored as 0, not -6 dB (which would turn the knee inside out and leave a level
    // just over the threshold unducked).
    const float overThreshold = float(std::pow(10.0, -19.5 / 20.0));
    // The key lies 0.5 dB over the threshold of -20 dB. A width of -6 dB would put the lower end
    // at -17 dB and the upper at -23 dB, and this level would count as below the knee.
    const Channels knee = runPairs(chain, 0.5f, overThreshold, 2);
    QVERIFY2(std::fabs(knee[1][1000] / 0.5f - duckGain) < 1e-4f, qPrintable(QString::number(knee[1][1000])));
}

void APDuckerNodeTest::gainComputerStaysFinite_data()
{
    QTest::addColumn<float>("envelope");
    QTest::addColumn<float>("kneeLow");
    QTest::addColumn<float>("kneeHigh");
    QTest::addColumn<float>("gain");

    const float point = float(std::pow(10.0, -24.0 / 20.0));
    // The two ends coincide, so interpolating would compute 0 / 0. The point itself belongs to the
    // ducked side, unlike the lower end of a real knee, where the gain is still 1.
    QTest::newRow("zero knee, envelope at its point") << point << point << point << kDuckGain;
    QTest::newRow("zero knee, below") << point * 0.9f << point << point << 1.0f;
    QTest::newRow("zero knee, above") << point * 1.1f << point << point << kDuckGain;
    QTest::newRow("at knee low") << kKneeLow << kKneeLow << kKneeHigh << 1.0f;
    QTest::newRow("at knee high") << kKneeHigh << kKneeLow << kKneeHigh << kDuckGain;
}

void APDuckerNodeTest::gainComputerStaysFinite()
{
    QFETCH(float, envelope);
    QFETCH(float, kneeLow);
    QFETCH(float, kneeHigh);
    QFETCH(float, gain);

    // A static call, so the result depends on the four arguments alone and needs neither a chain
    // nor a settled envelope.
    const float target = APDuckerNode::targetGain(envelope, kneeLow, kneeHigh, kDuckGain);
    QVERIFY(std::isfinite(target));
    QVERIFY2(std::fabs(target - gain) < 1e-6f, qPrintable(QString::number(target)));
}

void APDuckerNodeTest::sideChainWithoutChannelsLeavesTheMainUnducked()
{
    GraphTest::ProcessingThread graph(kBlockDuration);
    AudioProcessor& processor = graph.processor;
    auto* main = processor.createNode<FeedSourceNode>(kSampleRate, 2, QStringLiteral("main"));
    // With zero channels, a mean over the channels would be 0 / 0, and a NaN in the envelope would
    // reach the main samples. Such a key has to count as silence.
    auto* key = processor.createNode<FeedSourceNode>(kSampleRate, 0, QStringLiteral("no channels"));
    auto* ducker = processor.createNode<APDuckerNode>(QStringLiteral("ducker"));
    auto* sink = processor.createNode<CaptureNode>(QStringLiteral("sink"));
    QCOMPARE(processor.connectNodes(main, 0, ducker, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(key, 0, ducker, 1), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(ducker, 0, sink, 0), AudioProcessor::NoError);
    for (std::vector<float>& channel : main->channels) {
        std::fill(channel.begin(), channel.end(), 0.5f);
    }
    for (int b = 0; b < 5; ++b) {
        // Runs push on the processing thread and returns when it is done, which fixes the order:
        // the key arrives first and waits for the main. Calling this from the processing thread
        // itself would deadlock.
        QMetaObject::invokeMethod(key, [key] { key->push(); }, Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(main, [main] { main->push(); }, Qt::BlockingQueuedConnection);
    }
    QCOMPARE(sink->blocks.size(), size_t(5));
    for (const std::vector<float>& channel : sink->blocks.back()) {
        for (float sample : channel) {
            QVERIFY2(std::isfinite(sample) && std::fabs(sample - 0.5f) < 1e-6f, qPrintable(QString::number(sample)));
        }
    }
}

void APDuckerNodeTest::brokenKeySampleDoesNotStick_data()
{
    QTest::addColumn<float>("keySample");

    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("+Inf") << std::numeric_limits<float>::infinity();
    QTest::newRow("-Inf") << -std::numeric_limits<float>::infinity();
    // Finite on each channel, but the detector's sum of the two overflows to Inf.
    QTest::newRow("largest float on both channels") << std::numeric_limits<float>::max();
}

// One broken sample of the key once left the main output NaN for good, or held it at the full
// duck for good (muted on air at a larger amount).
void APDuckerNodeTest::brokenKeySampleDoesNotStick()
{
    QFETCH(float, keySample);

    DuckerChain chain;
    QVERIFY(chain.isConnected);
    // Two ordinary pairs put the envelope and the gain in a running state before the broken sample
    // comes.
    runPairs(chain, 0.5f, 0.0f, 2);
    Channels key = constantBlock(2, kBlockFrames, 0.0f);
    key[0][100] = keySample;
    key[1][100] = keySample;
    chain.run(constantBlock(2, kBlockFrames, 0.5f));
    // The block with the broken sample counts too: its frames after 100 already depend on the
    // detector state that sample touched.
    QVERIFY(isFiniteBlock(chain.runSideChain(key)));
    // A silent key afterwards lets the gain rise back, as after any loud key.
    Channels out;
    // One pair at a time, so that every block is checked and a failure names the first bad one.
    for (int b = 0; b < kSettleBlocks; ++b) {
        out = runPairs(chain, 0.5f, 0.0f, 1);
        QVERIFY2(isFiniteBlock(out), qPrintable(QStringLiteral("block %1 after").arg(b)));
    }
    const float applied = out[0][kBlockFrames - 1] / 0.5f;
    // Finite output is not enough: an envelope stuck at Inf would hold a finite gain of 0.126.
    // Only the return to 1 rules that out.
    QVERIFY2(applied > 0.999f && applied <= 1.0f, qPrintable(QString::number(applied)));
}

void APDuckerNodeTest::storedAmountAndThresholdNeverBoost_data()
{
    QTest::addColumn<float>("storedValue");

    QTest::newRow("-1000") << -1000.0f;
    QTest::newRow("-40") << -40.0f;
    QTest::newRow("1e9") << 1e9f;
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN();
}

// A hand-edited negative amount once made the ducker a boost: +40 dB at -40, and at -1000 a
// gain that overflowed to Inf and left a full-scale square wave in the recording.
void APDuckerNodeTest::storedAmountAndThresholdNeverBoost()
{
    QFETCH(float, storedValue);

    DuckerChain chain;
    QVERIFY(chain.isConnected);
    // The same stored value goes to both settings. As an amount, -40 taken literally is a gain of
    // 10^(40 / 20) = 100, which would turn 0.5 into 50.
    chain.node->setDuckAmount(storedValue);
    chain.node->setThreshold(storedValue);
    // A key at full scale lies above any threshold the node keeps, so the amount is applied.
    for (int b = 0; b < kSettleBlocks; ++b) {
        const Channels out = runPairs(chain, 0.5f, 1.0f, 1);
        QVERIFY2(isFiniteBlock(out), qPrintable(QStringLiteral("block %1").arg(b)));
        for (const std::vector<float>& channel : out) {
            for (float sample : channel) {
                // 0.5 is the input level, so this holds the gain at 1 or less in each frame, the
                // attack included.
                QVERIFY2(std::fabs(sample) <= 0.5f, qPrintable(QStringLiteral("block %1: %2").arg(b).arg(sample)));
            }
        }
    }
    // What the settings dialog offers, so a value read back and stored again stays in range.
    const float amount = chain.node->getDuckAmount();
    const float threshold = chain.node->getThreshold();
    // Comparisons with NaN are false, so a NaN that had been stored would fail here as well.
    QVERIFY2(amount >= 0.0f && amount <= 90.0f, qPrintable(QString::number(amount)));
    QVERIFY2(threshold >= -90.0f && threshold <= -1.0f, qPrintable(QString::number(threshold)));
}

void APDuckerNodeTest::refreshReportsMissingInputs_data()
{
    QTest::addColumn<bool>("markNode");
    QTest::addColumn<bool>("connectMain");
    QTest::addColumn<bool>("connectSideChain");
    QTest::addColumn<QString>("text");

    // The first three rows take away one condition each, so the message has to name exactly that
    // one. The fourth is the refresh that succeeds.
    QTest::newRow("node not connected") << false << true << true << "Node is not connected";
    QTest::newRow("without input 0") << true << false << true << "Main input is not connected";
    QTest::newRow("without input 1") << true << true << false << "Sidechain input is not connected";
    QTest::newRow("both inputs") << true << true << true << QString();
}

void APDuckerNodeTest::refreshReportsMissingInputs()
{
    QFETCH(bool, markNode);
    QFETCH(bool, connectMain);
    QFETCH(bool, connectSideChain);
    QFETCH(QString, text);

    // The nodes stand alone, without a processor or its thread, so the calls below run in line and
    // the ports can be read directly.
    FeedSourceNode main(kSampleRate, 2, kBlockDuration);
    FeedSourceNode key(kSampleRate, 1, kBlockDuration);
    APDuckerNode ducker;
    CaptureNode downstream;
    if (connectMain) {
        QCOMPARE(ducker.connectSrcNode(&main, 0, 0), APBaseNode::NoError);
    }
    if (connectSideChain) {
        QCOMPARE(ducker.connectSrcNode(&key, 0, 1), APBaseNode::NoError);
    }
    QCOMPARE(downstream.connectSrcNode(&ducker, 0, 0), APBaseNode::NoError);
    downstream.setConnected(true);
    ducker.setConnected(markNode);
    // The ducker writes to buffers of its own, so a move upstream has to leave these pointers as
    // they are.
    const std::vector<float*> ownOutput = ducker.getOutputPort(0)->channelPointers;

    // Both sources move their buffers, as an upstream change does.
    std::vector<float> movedMain(size_t(main.frameCount()));
    std::vector<float> movedKey(size_t(key.frameCount()));
    // Changes the source's list only. The ducker keeps its own list from the time of connecting,
    // which goes on pointing at the old buffer until updateAudioChannelPointers takes the new one
    // over. One moved channel is enough to make the two lists differ.
    main.getOutputPort(0)->channelPointers[1] = movedMain.data();
    key.getOutputPort(0)->channelPointers[0] = movedKey.data();
    const std::vector<float*> mainBefore = ducker.getInputPort(0)->channelPointers;

    RavixTest::LogCapture log;
    ducker.updateAudioChannelPointers();
    // An input that was not connected has an empty list while its source's is not empty, so the
    // flag is false for it.
    const bool isMainRefreshed = ducker.getInputPort(0)->channelPointers == main.getOutputPort(0)->channelPointers;
    const bool isKeyRefreshed = ducker.getInputPort(1)->channelPointers == key.getOutputPort(0)->channelPointers;
    QCOMPARE(ducker.getOutputPort(0)->channelPointers, ownOutput);
    if (text.isEmpty()) {
        QCOMPARE(log.messages(), QStringList());
        QVERIFY(isMainRefreshed && isKeyRefreshed);
        // A successful refresh is passed on downstream exactly once. After a failed one the count
        // has to stay 0, so that later nodes do not take over pointers from a node that could not
        // refresh its own.
        QCOMPARE(downstream.refreshCount, 1);
        return;
    }
    const QString message = QStringLiteral("APDuckerNode::updateAudioChannelPointers: ") + text;
    QCOMPARE(ducker.getLastErrorMessage(), message);
    QCOMPARE(ducker.getLastErrorCode(), int(APBaseNode::NotConnected));
    QCOMPARE(log.messages(), QStringList{message});
    QCOMPARE(log.levels(), QList<QtMsgType>{QtCriticalMsg});
    QCOMPARE(downstream.refreshCount, 0);
    // Only a missing side chain comes after the main pointers were refreshed.
    QCOMPARE(isMainRefreshed, !connectSideChain && connectMain);
    // When the refresh stops before the main's turn, the old list has to survive whole, not partly
    // rewritten.
    if (!isMainRefreshed && connectMain) {
        QCOMPARE(ducker.getInputPort(0)->channelPointers, mainBefore);
    }
    QVERIFY(!isKeyRefreshed || !connectSideChain);
}

void APDuckerNodeTest::refusedConnectionsChangeNothing_data()
{
    QTest::addColumn<bool>("interleavedSource");
    QTest::addColumn<int>("srcPortNum");
    QTest::addColumn<int>("dstPortNum");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    // The codes are compared as plain numbers: in these rows 3 goes with a port that does not
    // exist and 4 with a format that does not fit.
    QTest::newRow("destination port 2") << false << 0 << 2 << 3 << "APBaseNode::checkSource: Input port 2 does not exist";
    QTest::newRow("destination port -1") << false << 0 << -1 << 3 << "APBaseNode::checkSource: Input port -1 does not exist";
    // The destination port exists here, so the refusal has to come from the look-up of the source
    // port.
    QTest::newRow("missing source port") << false << 2 << 1 << 3
                                         << "APBaseNode::checkSource: Could not get source port 2 from source node";
    QTest::newRow("interleaved side chain") << true << 0 << 1 << 4
                                            << "APBaseNode::checkSource: The source port must have non-interleaved channel format";
}

void APDuckerNodeTest::refusedConnectionsChangeNothing()
{
    QFETCH(bool, interleavedSource);
    QFETCH(int, srcPortNum);
    QFETCH(int, dstPortNum);
    QFETCH(int, code);
    QFETCH(QString, text);

    TestSourceNode source(44100, 2, kBlockDuration, 1, interleavedSource);
    APDuckerNode ducker;
    RavixTest::LogCapture log;
    QCOMPARE(int(ducker.connectSrcNode(&source, srcPortNum, dstPortNum)), code);
    QCOMPARE(ducker.getLastErrorMessage(), text);
    QCOMPARE(log.levels().at(log.indexOf(text)), QtCriticalMsg);
    // The source runs at 44100 Hz. A node that stored the format before checking the ports would
    // show that rate here instead of 0.
    QCOMPARE(ducker.getNodeParams().inputSampleRate, 0);
    QCOMPARE(ducker.getNodeParams().inputFrameCount, 0);
    // Both inputs are examined, not only the one the row names, and the source's end as well: half
    // a link would leave one node pointing at another that knows nothing of it.
    for (int port = 0; port < 2; ++port) {
        QVERIFY(ducker.getInputPort(port)->peerNode == nullptr);
        QVERIFY(!ducker.getInputPort(port)->connected);
        QVERIFY(ducker.getInputPort(port)->channelPointers.empty());
    }
    QCOMPARE(ducker.getOutputPort(0)->channelCount, 0);
    QVERIFY(ducker.getOutputPort(0)->channelPointers.empty());
    QVERIFY(source.getOutputPort(0)->peerNode == nullptr);
}

void APDuckerNodeTest::reconnectionReplacesRingsAndBuffers()
{
    GraphTest::ProcessingThread graph(kBlockDuration);
    AudioProcessor& processor = graph.processor;
    auto* mono = processor.createNode<FeedSourceNode>(kSampleRate, 1, QStringLiteral("mono main"));
    auto* key = processor.createNode<FeedSourceNode>(kSampleRate, 3, QStringLiteral("three-channel key"));
    auto* ducker = processor.createNode<APDuckerNode>(QStringLiteral("ducker"));
    auto* sink = processor.createNode<CaptureNode>(QStringLiteral("sink"));
    QCOMPARE(processor.connectNodes(mono, 0, ducker, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(key, 0, ducker, 1), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(ducker, 0, sink, 0), AudioProcessor::NoError);
    // The output takes its channel count from the main input; the three channels of the key do not
    // matter.
    QCOMPARE(ducker->getOutputPort(0)->channelCount, 1);
    // Two main blocks wait in the rings of the first connection.
    std::fill(mono->channels[0].begin(), mono->channels[0].end(), 7.0f);
    // No key block comes, so both stay in the rings. Their level of 7 marks them for the check at
    // the end.
    for (int b = 0; b < 2; ++b) {
        QMetaObject::invokeMethod(mono, [mono] { mono->push(); }, Qt::BlockingQueuedConnection);
    }

    // Input 0 wired anew to a stereo source: what waited goes with the old rings.
    auto* stereo = processor.createNode<FeedSourceNode>(kSampleRate, 2, QStringLiteral("stereo main"));
    QCOMPARE(processor.connectNodes(stereo, 0, ducker, 0), AudioProcessor::NoError);
    // The count follows the new source from 1 to 2. The link to the sink was made for one channel,
    // which is why it is made anew next.
    QCOMPARE(ducker->getOutputPort(0)->channelCount, 2);
    QCOMPARE(processor.connectNodes(ducker, 0, sink, 0), AudioProcessor::NoError);
    for (std::vector<float>& channel : stereo->channels) {
        std::fill(channel.begin(), channel.end(), 0.5f);
    }
    // The side chain averages its three channels: 0.3, 0.0 and 0.3 make 0.2.
    std::fill(key->channels[0].begin(), key->channels[0].end(), 0.3f);
    // The negative level shows that magnitudes are averaged: with their signs, 0.3 and -0.3 would
    // cancel, the key would read as silence and nothing would be ducked.
    std::fill(key->channels[2].begin(), key->channels[2].end(), -0.3f);
    for (int b = 0; b < kSettleBlocks; ++b) {
        QMetaObject::invokeMethod(stereo, [stereo] { stereo->push(); }, Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(key, [key] { key->push(); }, Qt::BlockingQueuedConnection);
    }
    QCOMPARE(sink->blocks.size(), size_t(kSettleBlocks));
    QCOMPARE(sink->blocks.front().size(), size_t(2));
    // At frame 0 the gain has hardly left 1, so a new block reads 0.5 and a leftover one 7. The
    // number of blocks alone would not tell them apart.
    QVERIFY2(std::fabs(sink->blocks.front()[0][0] - 0.5f) < 1e-6f, "a block of the earlier connection came out");
    const float gain = sink->blocks.back()[1][kBlockFrames - 1] / 0.5f;
    QVERIFY2(std::fabs(gain - kDuckGain) < 0.01f, qPrintable(QString::number(gain)));
}

void APDuckerNodeTest::inputsOfDifferentBlockLengthsGiveNoOutput()
{
    GraphTest::ProcessingThread graph(kBlockDuration);
    AudioProcessor& processor = graph.processor;
    auto* main = processor.createNode<FeedSourceNode>(kSampleRate, 2, QStringLiteral("main"));
    // The same block duration at a lower rate means fewer frames, so the last frames of a main
    // block would have no key frames to go with them.
    auto* key = processor.createNode<FeedSourceNode>(44100, 2, QStringLiteral("key at another rate"));
    auto* ducker = processor.createNode<APDuckerNode>(QStringLiteral("ducker"));
    auto* sink = processor.createNode<CaptureNode>(QStringLiteral("sink"));
    QCOMPARE(processor.connectNodes(main, 0, ducker, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(key, 0, ducker, 1), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(ducker, 0, sink, 0), AudioProcessor::NoError);
    // Twelve pairs are more than the eight that fit in the rings, so the check also covers what
    // happens when they run full.
    for (int b = 0; b < 12; ++b) {
        QMetaObject::invokeMethod(main, [main] { main->push(); }, Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(key, [key] { key->push(); }, Qt::BlockingQueuedConnection);
    }
    QCOMPARE(sink->blocks.size(), size_t(0));
}

void APDuckerNodeTest::settersFromAnotherThreadWhileBlocksFlow()
{
    DuckerChain chain;
    QVERIFY(chain.isConnected);
    // Every setter logs its line; kept out of the test's output.
    RavixTest::LogCapture log;
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread setter([&] {
        int k = 0;
        while (!stop.load()) {
            APDuckerNode* node = chain.node;
            node->setThreshold(-24.0f - float(k % 6));
            node->setDuckAmount(6.0f + float(k % 18));
            // Some of the values lie outside what the node keeps: a time of 0 here and in the gain
            // release, and a knee of -1 dB below. Raising them is thus exercised while blocks are
            // being processed.
            node->setAttackEnvTime(0.005f * float(k % 3));
            node->setReleaseEnvTime(0.1f);
            node->setAttackGainTime(0.005f);
            node->setReleaseGainTime(0.2f * float(k % 2));
            node->setKneeWidth(float(k % 5) - 1.0f);
            node->enable(k % 7 != 0);
            ++k;
            ++calls;
        }
    });
    std::mt19937 generator(19);
    bool isFinite = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int b = 0; (b < 40 || calls.load() < 200) && isFinite && std::chrono::steady_clock::now() < deadline; ++b) {
        // Main and key alternate on this thread, so each round completes one pair, whether the
        // ducker happens to be switched on or off.
        chain.run(noiseBlock(generator, 2, kBlockFrames, 0.8f));
        const Channels out = chain.runSideChain(noiseBlock(generator, 2, kBlockFrames, 0.3f));
        for (const std::vector<float>& channel : out) {
            for (float sample : channel) {
                // The main noise is made at a level of 0.8, so a larger sample would mean a gain
                // above 1, for instance from settings read half old and half new.
                isFinite = isFinite && std::isfinite(sample) && std::fabs(sample) <= 0.8f;
            }
        }
    }
    // The thread uses chain, stop and calls by reference, so it has to end before they do. Both
    // results are asserted after the join because QVERIFY returns on failure.
    stop.store(true);
    setter.join();
    QVERIFY2(calls.load() >= 200, qPrintable(QStringLiteral("%1 setter calls").arg(calls.load())));
    QVERIFY2(isFinite, "a block left the ducker with a sample out of range");
}

RAVIX_TEST_GUILESS_MAIN(APDuckerNodeTest)
// A stopped player in front of the ducker sends nothing: the presenter's blocks alone must go
// on driving the envelope, and the output, as when the player sent silence.
void APDuckerNodeTest::idleMainInputDucksAsSilenceDid()
{
    // Two of these run the same programme, one as the reference for the other. No separate
    // processing thread is involved: a block has passed through to the capture node by the time
    // emitBlock returns.
    struct Graph {
        AudioProcessor processor{kBlockDuration};
        TestSourceNode* main = processor.createNode<TestSourceNode>(kSampleRate, 2, QStringLiteral("main"));
        TestSourceNode* key = processor.createNode<TestSourceNode>(kSampleRate, 2, QStringLiteral("key"));
        APDuckerNode* ducker = processor.createNode<APDuckerNode>(QStringLiteral("ducker"));
        CaptureNode* capture = processor.createNode<CaptureNode>(QStringLiteral("capture"));
        // Members are initialised in the order of their declaration, so this has to stay below the
        // nodes it joins. The chain of && stops at the first refused connection.
        bool isConnected = processor.connectNodes(main, 0, ducker, 0) == AudioProcessor::NoError
                           && processor.connectNodes(key, 0, ducker, 1) == AudioProcessor::NoError
                           && processor.connectNodes(ducker, 0, capture, 0) == AudioProcessor::NoError;

        void fill(TestSourceNode* source, float value)
        {
            // Writes straight into the source's own buffers, so one fill serves all the blocks
            // emitted until the next one.
            for (float* channel : source->getOutputPort(0)->channelPointers) {
                std::fill(channel, channel + kBlockFrames, value);
            }
        }
    };
    Graph idle;
    Graph silent;
    QVERIFY(idle.isConnected && silent.isConnected);
    for (Graph* graph : {&idle, &silent}) {
        graph->fill(graph->main, 0.0f);
        graph->fill(graph->key, 0.5f);
    }
    // This flag is what frees the key from waiting. With a main input that is not idle, a
    // side-chain block alone gives no output until a main block joins it.
    idle.main->isIdle = true;
    for (int block = 0; block < 10; ++block) {
        silent.main->emitBlock(0);
        silent.key->emitBlock(0);
        idle.key->emitBlock(0);
    }
    QCOMPARE(idle.capture->blocks.size(), size_t(10));
    // Both outputs are silence at this point, so equality says little about the gain. Whether the
    // envelope followed the key shows in the eleventh block below.
    QVERIFY(idle.capture->blocks == silent.capture->blocks);

    // The player starts while the presenter speaks: ducked at once, as after silence.
    idle.main->isIdle = false;
    for (Graph* graph : {&idle, &silent}) {
        graph->fill(graph->main, 0.5f);
        graph->main->emitBlock(0);
        graph->key->emitBlock(0);
    }
    QCOMPARE(idle.capture->blocks.size(), size_t(11));
    QVERIFY(idle.capture->blocks.back() == silent.capture->blocks.back());
    // 0.25 is half of the 0.5 fed in, while a full duck gives 0.063. This makes sure that the two
    // graphs agree on a ducked block and not on an untouched one.
    QVERIFY(idle.capture->blocks.back()[0][kBlockFrames - 1] < 0.25f);
}

#include "APDuckerNodeTest.moc"
