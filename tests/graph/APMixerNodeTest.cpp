/*
 * Tests a mixer node that sums several sources into one mono or stereo output, block by block.
 * Most tests build a small graph of test sources, the mixer and a capturing node, write constant
 * samples into the sources' buffers and emit blocks by hand, so the test itself decides which
 * input is late, idle or switched off. The mixed blocks are then read from the capturing node.
 * Gain and mute changes ramp over one block, so a test that wants the settled value looks at the
 * block after. The graph is held in members that are renewed for each test function and data row.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "CaptureNode.h"
#include "RavixTest.h"
#include "TestNodes.h"
#include "audio/graph/APMixerNode.h"
#include "audio/graph/AudioProcessor.h"
#include "core/AudioDebugWriter.h"
#include "core/SettingsManager.h"

using namespace GraphTest;

namespace {

constexpr int kSampleRate = 1000;
constexpr float kBlockDuration = 0.008f;
// Has to stay equal to kSampleRate times kBlockDuration, 1000 × 0.008, because the ramp and dump
// checks count with it. With eight frames a ramp moves in eighths, which floats hold exactly, so
// those checks can do without a tolerance.
constexpr int kFrameCount = 8;
// How many blocks the mixer is expected to hold for an input while another is late. It is
// independent of kFrameCount, though the numbers are equal.
constexpr int kParkedBlockCount = 8;

using Mode = APMixerNode::OutputChannelMode;

// Tells a data row's gain apart: Linear passes it to setLinearInputGain as a factor, Decibel to
// setLogInputGain in dB.
enum class GainScale { Linear, Decibel };
enum class Setter { Active, Mute, LinearGain, LogGain, Balance };
enum class Toggled { Gain, Mute };

// Writes through the pointers of output 0, one value per channel, over a whole block. The values
// stay in the buffers, so later blocks repeat them until the next fill. More values than the port
// has channels make at() throw.
void fillConstant(APBaseNode* source, const std::vector<float>& channelValues)
{
    const APBaseNode::OutputPort* out = source->getOutputPort(0);
    for (size_t c = 0; c < channelValues.size(); ++c) {
        std::fill(out->channelPointers.at(c), out->channelPointers.at(c) + source->getNodeParams().outputFrameCount,
                  channelValues[c]);
    }
}

// A tolerance of 0 asks for exact equality. An empty vector counts as constant.
bool isConstant(const std::vector<float>& samples, float value, float tolerance)
{
    for (float sample : samples) {
        if (std::fabs(sample - value) > tolerance) {
            return false;
        }
    }
    return true;
}

} // namespace

// Test data columns store their values by meta type, so the enums used as columns are declared
// here, outside the anonymous namespace as the macro requires.
Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(GainScale)
Q_DECLARE_METATYPE(Setter)
Q_DECLARE_METATYPE(Toggled)

class APMixerNodeTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void mixesWithLevelsBalancesAndMaster_data();
    void mixesWithLevelsBalancesAndMaster();
    void muteFadesOutAndInOverOneBlock();
    void lateInputParksTheOthersUpToEightBlocks_data();
    void lateInputParksTheOthersUpToEightBlocks();
    void switchedOffInputKeepsWhatItParked_data();
    void switchedOffInputKeepsWhatItParked();
    void blockOnInactiveInputIsDropped();
    void idleSourceMixesAsSilenceWithoutBeingWaitedFor();
    void gainChangedWhileInactiveRampsFromTheOldValue();
    void refusesSourcesItCannotMix_data();
    void refusesSourcesItCannotMix();
    void fastSetterNeverStepsMoreThanOneRampStep_data();
    void fastSetterNeverStepsMoreThanOneRampStep();
    void debugDumpHoldsEveryMixedBlock();
    void settersForMissingInputChangeNothing_data();
    void settersForMissingInputChangeNothing();
    void laterConnectionsAndRefreshesKeepTheOutputBuffers();

private:
    // A mixer with one test source per entry of channelCounts, its output captured.
    APMixerNode* buildMixer(Mode mode, const QList<int>& channelCounts, int sampleRate = kSampleRate);
    void deliverAll();

    // The nodes are created through this processor. The pointers in sources and capture are only
    // borrowed: cleanup resets them and deletes nothing but the processor.
    AudioProcessor* processor = nullptr;
    // The index here is also the number of the mixer input the source is connected to.
    QList<TestSourceNode*> sources;
    CaptureNode* capture = nullptr;
};

void APMixerNodeTest::init()
{
    processor = new AudioProcessor(kBlockDuration);
}

// Qt Test also runs this after a test that a failed check has left early, so the tests need no
// clean-up of the graph on their way out.
void APMixerNodeTest::cleanup()
{
    delete processor;
    processor = nullptr;
    sources.clear();
    capture = nullptr;
}

// Reports failure as nullptr because QVERIFY and QCOMPARE leave by a plain return, which a
// function with a result cannot use. Callers therefore check the pointer before they touch
// capture, which may still be null then.
APMixerNode* APMixerNodeTest::buildMixer(Mode mode, const QList<int>& channelCounts, int sampleRate)
{
    auto* mixer = processor->createNode<APMixerNode>(int(channelCounts.size()), mode, QStringLiteral("mixer"));
    for (int i = 0; i < channelCounts.size(); ++i) {
        sources.append(processor->createNode<TestSourceNode>(sampleRate, channelCounts[i], QStringLiteral("source")));
        // Starts each source at silence, so an input that a test does not fill adds nothing to the
        // sum.
        fillConstant(sources.last(), std::vector<float>(size_t(channelCounts[i]), 0.0f));
        if (processor->connectNodes(sources.last(), 0, mixer, i) != AudioProcessor::NoError) {
            return nullptr;
        }
    }
    capture = processor->createNode<CaptureNode>(QStringLiteral("capture"));
    if (processor->connectNodes(mixer, 0, capture, 0) != AudioProcessor::NoError) {
        return nullptr;
    }
    return mixer;
}

// Emits one block per source in port order. When no input is behind, the last one completes the
// set and the mix leaves inside that call, so a test can look at the captured blocks straight
// away.
void APMixerNodeTest::deliverAll()
{
    for (TestSourceNode* source : std::as_const(sources)) {
        source->emitBlock(0);
    }
}

void APMixerNodeTest::mixesWithLevelsBalancesAndMaster_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<int>("channelCount");
    QTest::addColumn<float>("left");
    // Used only when the first source has two channels; rows with one channel put 0 here.
    QTest::addColumn<float>("right");
    QTest::addColumn<double>("gain");
    QTest::addColumn<GainScale>("scale");
    QTest::addColumn<float>("balance");
    // The second source is mono in every row, so its value reaches both sides of a stereo mix.
    QTest::addColumn<float>("second");
    QTest::addColumn<double>("secondGain");
    QTest::addColumn<double>("masterGain");
    QTest::addColumn<float>("masterBalance");
    QTest::addColumn<float>("expectedLeft");
    // Not looked at in mono rows, where the mix has a single channel.
    QTest::addColumn<float>("expectedRight");
    QTest::addColumn<float>("tolerance");

    const Mode stereo = Mode::Stereo;
    const Mode mono = Mode::Mono;
    const GainScale linear = GainScale::Linear;
    const float exact = 1e-6f;
    // For expected values that are rounded to a few digits, such as 0.7071 and 0.501.
    const float about = 1e-3f;
    // 1.0 × 0.5 + 0.5 × 0.25 = 0.625, the same on both sides because both inputs are mono and
    // centred.
    QTest::newRow("two inputs at 0.5 and 0.25 sum exactly")
        << stereo << 1 << 1.0f << 0.0f << 0.5 << linear << 0.0f << 0.5f << 0.25 << 1.0 << 0.0f << 0.625f << 0.625f
        << exact;
    QTest::newRow("gain 2 on full scale is not clipped")
        << stereo << 1 << 1.0f << 0.0f << 2.0 << linear << 0.0f << 0.0f << 1.0 << 1.0 << 0.0f << 2.0f << 2.0f << exact;
    // (0.6 + 0.2) / 2 = 0.4, and the gain of 0.5 makes it 0.2.
    QTest::newRow("stereo into mono averages the sides")
        << mono << 2 << 0.6f << 0.2f << 0.5 << linear << 0.0f << 0.0f << 1.0 << 1.0 << 0.0f << 0.2f << 0.0f << exact;
    // For a stereo input, balance lowers the side it moves away from and leaves the other alone:
    // 0.8 × (1 - 0.5) = 0.4 on the left, 0.8 on the right.
    QTest::newRow("stereo at balance +0.5 halves the left")
        << stereo << 2 << 0.8f << 0.8f << 1.0 << linear << 0.5f << 0.0f << 1.0 << 1.0 << 0.0f << 0.4f << 0.8f << exact;
    QTest::newRow("stereo at balance -0.5 halves the right")
        << stereo << 2 << 0.8f << 0.8f << 1.0 << linear << -0.5f << 0.0f << 1.0 << 1.0 << 0.0f << 0.8f << 0.4f << exact;
    QTest::newRow("mono at balance 0 reaches both sides in full")
        << stereo << 1 << 0.5f << 0.0f << 1.0 << linear << 0.0f << 0.0f << 1.0 << 1.0 << 0.0f << 0.5f << 0.5f << exact;
    // Together with the row above this pins a jump in the mono rule: at exactly 0 both sides get
    // the full 1.0, while 0.001 already gives each about 0.7071, the equal-power value near the
    // centre. Smoothing that step away would break one of the two rows.
    QTest::newRow("mono just off the centre is 3 dB down on each side")
        << stereo << 1 << 1.0f << 0.0f << 1.0 << linear << 0.001f << 0.0f << 1.0 << 1.0 << 0.0f << 0.7071f << 0.7071f
        << about;
    QTest::newRow("mono at balance -1 is left only")
        << stereo << 1 << 1.0f << 0.0f << 1.0 << linear << -1.0f << 0.0f << 1.0 << 1.0 << 0.0f << 1.0f << 0.0f << exact;
    QTest::newRow("mono at balance +1 is right only")
        << stereo << 1 << 1.0f << 0.0f << 1.0 << linear << 1.0f << 0.0f << 1.0 << 1.0 << 0.0f << 0.0f << 1.0f << exact;
    // The order of the master stage in numbers: the sum is 1.0 + 0.5 = 1.5, the master gain makes
    // it 0.75, and the balance of +0.5 then halves the left to 0.375.
    QTest::newRow("master gain and balance act on the sum")
        << stereo << 1 << 1.0f << 0.0f << 1.0 << linear << 0.0f << 0.5f << 1.0 << 0.5 << 0.5f << 0.375f << 0.75f
        << exact;
    QTest::newRow("master balance -0.5 halves the right of the sum")
        << stereo << 1 << 1.0f << 0.0f << 1.0 << linear << 0.0f << 0.0f << 1.0 << 1.0 << -0.5f << 1.0f << 0.5f << exact;
    // 1.0 × 2.0 = 2.0; the balance of 0.5 must not lower it, as there is no second side to favour.
    QTest::newRow("a mono mix has no master balance")
        << mono << 1 << 1.0f << 0.0f << 1.0 << linear << 0.0f << 0.0f << 1.0 << 2.0 << 0.5f << 2.0f << 0.0f << exact;
    // -6 dB as an amplitude factor is 10^(-6/20), about 0.501.
    QTest::newRow("-6 dB input gain")
        << stereo << 1 << 1.0f << 0.0f << -6.0 << GainScale::Decibel << 0.0f << 0.0f << 1.0 << 1.0 << 0.0f << 0.501f
        << 0.501f << about;
}

void APMixerNodeTest::mixesWithLevelsBalancesAndMaster()
{
    QFETCH(Mode, mode);
    QFETCH(int, channelCount);
    QFETCH(float, left);
    QFETCH(float, right);
    QFETCH(double, gain);
    QFETCH(GainScale, scale);
    QFETCH(float, balance);
    QFETCH(float, second);
    QFETCH(double, secondGain);
    QFETCH(double, masterGain);
    QFETCH(float, masterBalance);
    QFETCH(float, expectedLeft);
    QFETCH(float, expectedRight);
    QFETCH(float, tolerance);

    APMixerNode* mixer = buildMixer(mode, {channelCount, 1});
    QVERIFY(mixer);
    // A mono source has one channel pointer, so a second value must not be passed to it.
    fillConstant(sources[0], channelCount == 1 ? std::vector<float>{left} : std::vector<float>{left, right});
    fillConstant(sources[1], {second});
    if (scale == GainScale::Linear) {
        mixer->setLinearInputGain(gain, 0);
    } else {
        mixer->setLogInputGain(gain, 0);
    }
    mixer->setInputBalance(balance, 0);
    mixer->setLinearInputGain(secondGain, 1);
    mixer->setLinearMasterGain(masterGain);
    mixer->setMasterBalance(masterBalance);

    // The first block ramps to the new values; the second is mixed at them.
    deliverAll();
    deliverAll();
    QCOMPARE(capture->blocks.size(), size_t(2));
    // Block 0 still holds the ramp from the default levels, so only block 1 can be compared with a
    // constant.
    const CaptureNode::Block& block = capture->blocks[1];
    QCOMPARE(block.size(), mode == Mode::Mono ? size_t(1) : size_t(2));
    QVERIFY2(isConstant(block[0], expectedLeft, tolerance),
             qPrintable(QStringLiteral("left %1, expected %2").arg(block[0][0]).arg(expectedLeft)));
    if (mode == Mode::Stereo) {
        QVERIFY2(isConstant(block[1], expectedRight, tolerance),
                 qPrintable(QStringLiteral("right %1, expected %2").arg(block[1][0]).arg(expectedRight)));
    }
}

void APMixerNodeTest::muteFadesOutAndInOverOneBlock()
{
    APMixerNode* mixer = buildMixer(Mode::Mono, {1});
    QVERIFY(mixer);
    fillConstant(sources[0], {1.0f});

    // Muted before anything was mixed, yet the first block must still fade down from full level
    // instead of starting silent.
    mixer->setInputMuteState(true, 0);
    deliverAll();
    deliverAll();
    mixer->setInputMuteState(false, 0);
    deliverAll();
    deliverAll();

    QCOMPARE(capture->blocks.size(), size_t(4));
    for (int s = 0; s < kFrameCount; ++s) {
        // The fade-out runs 1.0, 0.875 and so on down to 0.125, the fade-in 0.0 up to 0.875.
        // Neither reaches its target within its own block; the first sample of the next block
        // does, which keeps the step across the border as small as the others.
        const float step = float(s) / float(kFrameCount);
        QCOMPARE(capture->blocks[0][0][size_t(s)], 1.0f - step);
        QCOMPARE(capture->blocks[2][0][size_t(s)], step);
    }
    QVERIFY(isConstant(capture->blocks[1][0], 0.0f, 0.0f));
    QVERIFY(isConstant(capture->blocks[3][0], 1.0f, 0.0f));
}

void APMixerNodeTest::lateInputParksTheOthersUpToEightBlocks_data()
{
    QTest::addColumn<int>("parkedCount");
    QTest::newRow("five parked") << 5;
    QTest::newRow("eight parked") << kParkedBlockCount;
    // The limit discards the oldest blocks, not the newly arrived ones.
    QTest::newRow("twelve delivered, the newest eight kept") << 12;
}

void APMixerNodeTest::lateInputParksTheOthersUpToEightBlocks()
{
    QFETCH(int, parkedCount);
    APMixerNode* mixer = buildMixer(Mode::Stereo, {1, 1});
    QVERIFY(mixer);

    // Input 1 stays silent; each block of input 0 carries its number.
    for (int block = 1; block <= parkedCount; ++block) {
        // The same source buffer is overwritten for each number, so the values expected below can
        // only come out if parking keeps the samples themselves, not a pointer to them.
        fillConstant(sources[0], {float(block)});
        sources[0]->emitBlock(0);
    }
    QCOMPARE(capture->blocks.size(), size_t(0));

    // Switching the late input off must not emit anything by itself. What was parked leaves with
    // the next block that input 0 delivers.
    mixer->setInputActive(false, 1);
    QCOMPARE(capture->blocks.size(), size_t(0));
    fillConstant(sources[0], {float(parkedCount + 1)});
    sources[0]->emitBlock(0);

    // The block that triggers the release counts towards the limit too. With five parked, six
    // leave; with eight parked, nine were delivered and still only eight leave.
    const int released = qMin(parkedCount + 1, kParkedBlockCount);
    QCOMPARE(capture->blocks.size(), size_t(released));
    for (int i = 0; i < released; ++i) {
        // The number of the oldest block kept, plus i. For twelve parked, 13 - 8 + 1 = 6, so
        // blocks 6 to 13 are expected; for eight parked, 2 to 9; for five, 1 to 6.
        const float expected = float(parkedCount + 1 - released + 1 + i);
        QVERIFY2(isConstant(capture->blocks[size_t(i)][0], expected, 0.0f),
                 qPrintable(QStringLiteral("emission %1 holds %2, expected block %3")
                                .arg(i)
                                .arg(capture->blocks[size_t(i)][0][0])
                                .arg(expected)));
    }
}

void APMixerNodeTest::switchedOffInputKeepsWhatItParked_data()
{
    QTest::addColumn<bool>("isBackAtOnce");
    // Dead air at a cut between decks: an input switched off and on again threw its parked
    // block away.
    QTest::newRow("off and on again") << true;
    QTest::newRow("off") << false;
}

void APMixerNodeTest::switchedOffInputKeepsWhatItParked()
{
    QFETCH(bool, isBackAtOnce);
    APMixerNode* mixer = buildMixer(Mode::Stereo, {1, 1});
    QVERIFY(mixer);
    // Input 1 sends nothing yet, so both blocks of input 0 are parked, 0.5 ahead of 0.25.
    for (float value : {0.5f, 0.25f}) {
        fillConstant(sources[0], {value});
        sources[0]->emitBlock(0);
    }

    mixer->setInputActive(false, 0);
    if (isBackAtOnce) {
        mixer->setInputActive(true, 0);
    }
    QCOMPARE(capture->blocks.size(), size_t(0));
    // Mixed in step with the blocks they were parked for, whether the input waits or not.
    sources[1]->emitBlock(0);
    sources[1]->emitBlock(0);
    QCOMPARE(capture->blocks.size(), size_t(2));
    // Input 1 is silent, so the mix shows what was parked for input 0. The zero tolerance also
    // rules out any fade caused by the switching.
    QVERIFY(isConstant(capture->blocks[0][0], 0.5f, 0.0f));
    QVERIFY(isConstant(capture->blocks[1][0], 0.25f, 0.0f));

    // Then nothing of it is left to come back later: switched off, it is not waited for.
    sources[1]->emitBlock(0);
    // An input that is back on has nothing parked now and is waited for, so the count stays at 2.
    // One that is off is not, and input 1 makes the third block alone.
    QCOMPARE(capture->blocks.size(), size_t(isBackAtOnce ? 2 : 3));
    mixer->setInputActive(true, 0);
    fillConstant(sources[0], {0.125f});
    // If the input was back at once, this completes the block input 1 has already parked.
    // Otherwise that block has left, this one is parked, and input 1 has to send again below.
    sources[0]->emitBlock(0);
    if (!isBackAtOnce) {
        QVERIFY(isConstant(capture->blocks[2][0], 0.0f, 0.0f));
        sources[1]->emitBlock(0);
    }
    QCOMPARE(capture->blocks.size(), size_t(isBackAtOnce ? 3 : 4));
    QVERIFY(isConstant(capture->blocks.back()[0], 0.125f, 0.0f));
}

void APMixerNodeTest::blockOnInactiveInputIsDropped()
{
    APMixerNode* mixer = buildMixer(Mode::Stereo, {1, 1});
    QVERIFY(mixer);
    // Both inputs are off before the first block arrives, so nothing can be parked while input 1
    // is still being waited for.
    mixer->setInputActive(false, 0);
    mixer->setInputActive(false, 1);
    fillConstant(sources[0], {0.5f});
    for (int block = 0; block < 3; ++block) {
        sources[0]->emitBlock(0);
    }
    QCOMPARE(capture->blocks.size(), size_t(0));
    QVERIFY(!mixer->isBusy());

    // Input 1 alone now: the blocks input 0 was handed while inactive never reach the mix.
    mixer->setInputActive(true, 1);
    fillConstant(sources[1], {0.125f});
    sources[1]->emitBlock(0);
    QCOMPARE(capture->blocks.size(), size_t(1));
    // Input 0 stays off, but blocks parked for a switched-off input are still mixed in. Had one of
    // its 0.5 blocks been kept, this would read 0.625.
    QVERIFY(isConstant(capture->blocks[0][0], 0.125f, 0.0f));
}

void APMixerNodeTest::idleSourceMixesAsSilenceWithoutBeingWaitedFor()
{
    APMixerNode* mixer = buildMixer(Mode::Stereo, {1, 1});
    QVERIFY(mixer);
    fillConstant(sources[0], {0.5f});
    fillConstant(sources[1], {0.0f});
    // The reference: input 1 sends silent blocks.
    deliverAll();
    QCOMPARE(capture->blocks.size(), size_t(1));

    // Idle, it sends nothing, and input 0 alone makes each block, the same as with silence.
    sources[1]->isIdle = true;
    // The idle state is just set on the source, with nothing sent to the mixer, so the mixer has
    // to find out by itself as the blocks of input 0 arrive.
    for (int block = 0; block < 3; ++block) {
        sources[0]->emitBlock(0);
    }
    QCOMPARE(capture->blocks.size(), size_t(4));
    for (size_t block = 1; block < 4; ++block) {
        // Compared sample for sample with the reference block, so an input turning idle may not
        // cause a ramp or a change of level either.
        QVERIFY2(capture->blocks[block] == capture->blocks[0], qPrintable(QString::number(block)));
    }

    // Sending again, it is waited for again.
    sources[1]->isIdle = false;
    sources[0]->emitBlock(0);
    // The count stays at 4: the block of input 0 is parked until input 1 delivers its own.
    QCOMPARE(capture->blocks.size(), size_t(4));
    sources[1]->emitBlock(0);
    QCOMPARE(capture->blocks.size(), size_t(5));
    QVERIFY(capture->blocks[4] == capture->blocks[0]);
    // A mixer all of whose sources are idle is idle itself, and mixes nothing.
    sources[0]->isIdle = true;
    sources[1]->isIdle = true;
    QVERIFY(mixer->isOutputIdle(0));
}

// A gain set while the input is off must wait for the input's return. If the ramp were used up or
// skipped in between, the input would come back with a jump.
void APMixerNodeTest::gainChangedWhileInactiveRampsFromTheOldValue()
{
    APMixerNode* mixer = buildMixer(Mode::Mono, {1});
    QVERIFY(mixer);
    fillConstant(sources[0], {1.0f});
    deliverAll();

    mixer->setInputActive(false, 0);
    mixer->setLinearInputGain(0.5, 0);
    // Dropped, as the only input is off: four deliveries in this test make three blocks, and this
    // one may not use up the ramp.
    deliverAll();
    mixer->setInputActive(true, 0);
    deliverAll();
    deliverAll();

    QCOMPARE(capture->blocks.size(), size_t(3));
    QVERIFY(isConstant(capture->blocks[0][0], 1.0f, 0.0f));
    const std::vector<float>& ramp = capture->blocks[1][0];
    QCOMPARE(ramp.front(), 1.0f);
    // The ramp from 1.0 to 0.5 stops one step short of its target: 1 - 0.5 × 7/8 = 0.5625.
    QCOMPARE(ramp.back(), 1.0f - 0.5f * float(kFrameCount - 1) / float(kFrameCount));
    QVERIFY(isConstant(capture->blocks[2][0], 0.5f, 0.0f));
}

void APMixerNodeTest::refusesSourcesItCannotMix_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<float>("blockDuration");
    QTest::addColumn<int>("channelCount");
    QTest::addColumn<bool>("interleaved");
    QTest::addColumn<int>("dstPortNum");
    // Compared with both the result of connectSrcNode and the node's last error code.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("three channels") << kSampleRate << kBlockDuration << 3 << false << 1 << 6
                                    << "The source port may not have more than 2 channels";
    // This source breaks two rules at once, so the row pins the order in which they are checked.
    QTest::newRow("interleaved is refused before its channels are counted")
        << kSampleRate << kBlockDuration << 3 << true << 1 << 4
        << "The source port must have non-interleaved channel format";
    // Twice the duration at the same rate: 1000 × 0.016 = 16 frames against 8.
    QTest::newRow("another frame count")
        << kSampleRate << 2 * kBlockDuration << 2 << false << 1 << 6
        << "The source port delivers 16 frames at 1000 Hz, but the first source delivers 8 frames at 1000 Hz";
    // Double rate and half duration cancel out to 8 frames again, so only the check of the sample
    // rate can refuse this source.
    QTest::newRow("another sample rate")
        << 2 * kSampleRate << kBlockDuration / 2 << 2 << false << 1 << 6
        << "The source port delivers 8 frames at 2000 Hz, but the first source delivers 8 frames at 1000 Hz";
    // The mixer has inputs 0 and 1. The source itself would be accepted, which leaves the port
    // number as the only reason to refuse.
    QTest::newRow("missing input port") << kSampleRate << kBlockDuration << 2 << false << 2 << 3
                                        << "Input port 2 does not exist";
}

void APMixerNodeTest::refusesSourcesItCannotMix()
{
    QFETCH(int, sampleRate);
    QFETCH(float, blockDuration);
    QFETCH(int, channelCount);
    QFETCH(bool, interleaved);
    QFETCH(int, dstPortNum);
    QFETCH(int, code);
    QFETCH(QString, text);

    auto* mixer = processor->createNode<APMixerNode>(2, Mode::Stereo, QStringLiteral("mixer"));
    auto* first = processor->createNode<TestSourceNode>(kSampleRate, 2, QStringLiteral("first"));
    // The first source connected sets the frame count and sample rate that later ones are measured
    // against.
    QCOMPARE(processor->connectNodes(first, 0, mixer, 0), AudioProcessor::NoError);
    auto* other = processor->createNode<TestSourceNode>(sampleRate, channelCount, blockDuration, 1, interleaved,
                                                        QStringLiteral("other"));

    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QRegularExpression::escape(text) + "$"));
    // Called on the mixer itself, because its own error code is what the row expects.
    QCOMPARE(int(mixer->connectSrcNode(other, 0, dstPortNum)), code);
    QCOMPARE(mixer->getLastErrorCode(), code);
    QVERIFY2(mixer->getLastErrorMessage().endsWith(QStringLiteral(": ") + text),
             qPrintable(mixer->getLastErrorMessage()));
    QVERIFY(other->getOutputPort(0)->peerNode == nullptr);
    QVERIFY(mixer->getInputPort(1)->peerNode == nullptr);
    // The refused source must not have changed the format taken from the first one.
    QCOMPARE(mixer->getNodeParams().inputFrameCount, kFrameCount);
    QCOMPARE(mixer->getNodeParams().inputSampleRate, kSampleRate);
}

void APMixerNodeTest::fastSetterNeverStepsMoreThanOneRampStep_data()
{
    QTest::addColumn<Toggled>("toggled");
    QTest::newRow("gain") << Toggled::Gain;
    QTest::newRow("mute") << Toggled::Mute;
}

// One thread switches gain or mute as fast as it can while this one mixes. However the calls fall
// between the blocks, neighbouring output samples may differ by no more than one step of a full
// ramp.
void APMixerNodeTest::fastSetterNeverStepsMoreThanOneRampStep()
{
    QFETCH(Toggled, toggled);
    constexpr int kBlockCount = 3000;
    // 480 frames, as a 48 kHz graph with 10 ms blocks.
    processor->setBlockDuration(0.01f);
    // Has to come after setBlockDuration: with the 0.008 s from init, 48000 Hz would give 384
    // frames instead of 480.
    APMixerNode* mixer = buildMixer(Mode::Mono, {1}, 48000);
    QVERIFY(mixer);
    const int frameCount = mixer->getNodeParams().inputFrameCount;
    QCOMPARE(frameCount, 480);
    fillConstant(sources[0], {1.0f});

    float previous = 1.0f;
    float largestStep = 0.0f;
    int partialSamples = 0;
    // Blocks are emitted from this thread, so the lambda runs inside emitBlock and its plain
    // variables are not shared with the setter thread. It keeps the last sample from block to
    // block, so a jump at a block border is measured like one inside a block.
    connect(mixer, &APBaseNode::outSignal, this, [&] {
        const float* samples = mixer->getOutputPort(0)->channelPointers[0];
        for (int s = 0; s < frameCount; ++s) {
            largestStep = qMax(largestStep, std::fabs(samples[s] - previous));
            // Counts the samples strictly between the two levels, which occur only within a ramp.
            // Without them a mix that never changed would pass the step check.
            partialSamples += samples[s] > 0.0f && samples[s] < 1.0f;
            previous = samples[s];
        }
    });

    std::atomic<bool> stop{false};
    std::atomic<int> toggles{0};
    // No check that can fail may stand between here and the join: it would return from the test,
    // and destroying a std::thread that has not been joined ends the program.
    std::thread setter([&] {
        bool on = false;
        while (!stop.load()) {
            if (toggled == Toggled::Gain) {
                mixer->setLinearInputGain(on ? 1.0 : 0.0, 0);
            } else {
                mixer->setInputMuteState(on, 0);
            }
            on = !on;
            ++toggles;
        }
    });
    // A loaded machine may keep the setter off the processor for the few milliseconds the
    // blocks take: wait for it, and go on past kBlockCount until a ramp was mixed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The deadline keeps a setter that does not get going from hanging the test; the check on
    // toggles then reports it.
    while (toggles.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    int blockCount = 0;
    // Mixes at least kBlockCount blocks. After that it goes on only while no ramp has been seen
    // and the deadline has not passed.
    while (blockCount < kBlockCount || (partialSamples == 0 && std::chrono::steady_clock::now() < deadline)) {
        sources[0]->emitBlock(0);
        ++blockCount;
    }
    stop.store(true);
    setter.join();

    QCOMPARE(capture->blocks.size(), size_t(blockCount));
    QVERIFY2(toggles.load() > 100, "the setter thread hardly ran");
    QVERIFY2(partialSamples > 0, "no ramp was ever mixed");
    const float rampStep = 1.0f / float(frameCount);
    // One step is 1/480, about 0.00208. The extra 0.1 % leaves room for float rounding.
    QVERIFY2(largestStep <= rampStep * 1.001f,
             qPrintable(QStringLiteral("neighbouring samples %1 apart, one ramp step is %2").arg(largestStep).arg(rampStep)));
}

void APMixerNodeTest::debugDumpHoldsEveryMixedBlock()
{
    constexpr int kBlockCount = 5;
    QTemporaryDir instanceDir;
    QVERIFY(instanceDir.isValid());
    // Set before the writer is enabled, so that the dumps land below the temporary directory,
    // where the test looks for them.
    SettingsManager::instance()->setInstanceDirectory(instanceDir.path());
    AudioDebugWriter* writer = AudioDebugWriter::instance();
    writer->enable();
    QVERIFY(writer->isEnabled());

    APMixerNode* mixer = buildMixer(Mode::Stereo, {2});
    QVERIFY(mixer);
    for (int block = 0; block < kBlockCount; ++block) {
        deliverAll();
    }
    writer->disable();
    // The settings object is shared by the whole process, so the directory is reset before the
    // temporary one disappears.
    SettingsManager::instance()->setInstanceDirectory(QString());

    const QDir dumps(instanceDir.path() + QStringLiteral("/RAVIX_audio_debug"));
    // Each channel has its own file of raw floats: 4 bytes × 5 blocks × 8 frames = 160 bytes.
    const qint64 expected = qint64(sizeof(float)) * kBlockCount * kFrameCount;
    QCOMPARE(QFileInfo(dumps.filePath(QStringLiteral("mixerNodeDebugFileCH1.rawAudio"))).size(), expected);
    QCOMPARE(QFileInfo(dumps.filePath(QStringLiteral("mixerNodeDebugFileCH2.rawAudio"))).size(), expected);
}

void APMixerNodeTest::settersForMissingInputChangeNothing_data()
{
    QTest::addColumn<Setter>("setter");
    QTest::addColumn<int>("portNum");
    QTest::addColumn<QString>("function");

    const QList<QPair<Setter, QString>> setters = {
        {Setter::Active, QStringLiteral("setInputActive")},
        {Setter::Mute, QStringLiteral("setInputMuteState")},
        {Setter::LinearGain, QStringLiteral("setLinearInputGain")},
        {Setter::LogGain, QStringLiteral("setLogInputGain")},
        {Setter::Balance, QStringLiteral("setInputBalance")},
    };
    for (const auto& [setter, function] : setters) {
        // The nearest numbers outside the valid inputs 0 and 1, one on each side.
        for (int portNum : {-1, 2}) {
            QTest::addRow("%s, port %d", qPrintable(function), portNum) << setter << portNum << function;
        }
    }
}

void APMixerNodeTest::settersForMissingInputChangeNothing()
{
    QFETCH(Setter, setter);
    QFETCH(int, portNum);
    QFETCH(QString, function);

    APMixerNode* mixer = buildMixer(Mode::Stereo, {1, 1});
    QVERIFY(mixer);
    fillConstant(sources[0], {0.5f});
    fillConstant(sources[1], {0.25f});

    const QString message = QStringLiteral("APMixerNode::%1: Input port %2 does not exist").arg(function).arg(portNum);
    // Passed as plain text, so the whole message has to match, including the name of the setter
    // that was called.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    // Each value would be heard if it reached an input: switched off, muted, turned down or moved
    // to one side. An unchanged mix therefore shows that nothing was applied.
    switch (setter) {
    case Setter::Active:
        mixer->setInputActive(false, portNum);
        break;
    case Setter::Mute:
        mixer->setInputMuteState(true, portNum);
        break;
    case Setter::LinearGain:
        mixer->setLinearInputGain(0.0, portNum);
        break;
    case Setter::LogGain:
        mixer->setLogInputGain(-60.0, portNum);
        break;
    case Setter::Balance:
        mixer->setInputBalance(1.0f, portNum);
        break;
    }
    QCOMPARE(mixer->getLastErrorCode(), int(APBaseNode::PortNotFound));
    QCOMPARE(mixer->getLastErrorMessage(), message);

    deliverAll();
    QCOMPARE(capture->blocks.size(), size_t(1));
    // 0.5 + 0.25 = 0.75 from the very first sample, so the refused call has not started a ramp
    // either.
    QVERIFY(isConstant(capture->blocks[0][0], 0.75f, 0.0f));
    QVERIFY(isConstant(capture->blocks[0][1], 0.75f, 0.0f));
}

void APMixerNodeTest::laterConnectionsAndRefreshesKeepTheOutputBuffers()
{
    // Connected by hand instead of through buildMixer, because the capturing node has to be
    // attached before the second source.
    auto* mixer = processor->createNode<APMixerNode>(2, Mode::Stereo, QStringLiteral("mixer"));
    QTest::ignoreMessage(QtCriticalMsg, "APMixerNode::updateAudioChannelPointers: Node is not connected");
    mixer->updateAudioChannelPointers();
    QCOMPARE(mixer->getLastErrorCode(), int(APBaseNode::NotConnected));

    sources.append(processor->createNode<TestSourceNode>(kSampleRate, 1, QStringLiteral("first")));
    QCOMPARE(processor->connectNodes(sources[0], 0, mixer, 0), AudioProcessor::NoError);
    capture = processor->createNode<CaptureNode>(QStringLiteral("capture"));
    QCOMPARE(processor->connectNodes(mixer, 0, capture, 0), AudioProcessor::NoError);
    // A copy of the pointers, to compare with after the second source has been connected.
    const std::vector<float*> outputBuffers = mixer->getOutputPort(0)->channelPointers;
    QCOMPARE(outputBuffers.size(), size_t(2));

    // Connected after the output: the downstream node must still read the right buffers.
    sources.append(processor->createNode<TestSourceNode>(kSampleRate, 1, QStringLiteral("second")));
    QCOMPARE(processor->connectNodes(sources[1], 0, mixer, 1), AudioProcessor::NoError);
    QCOMPARE(mixer->getOutputPort(0)->channelPointers, outputBuffers);

    // The first source moves to other buffers, as a node upstream does when it is set up again.
    std::vector<float> moved(kFrameCount, 0.5f);
    sources[0]->getOutputPort(0)->channelPointers[0] = moved.data();
    fillConstant(sources[1], {0.25f});
    // The source's port now points elsewhere, so the mixer has to read the pointers again before
    // the next block.
    mixer->updateAudioChannelPointers();
    deliverAll();

    // The mixer's own output buffers have not moved, so the node behind it must not be asked to
    // refresh.
    QCOMPARE(capture->refreshCount, 0);
    QCOMPARE(capture->blocks.size(), size_t(1));
    // The 0.5 in this sum is found only in the moved buffer, and the 0.25 comes from the source
    // connected last.
    QVERIFY(isConstant(capture->blocks[0][0], 0.75f, 0.0f));
    QVERIFY(isConstant(capture->blocks[0][1], 0.75f, 0.0f));
}

RAVIX_TEST_GUILESS_MAIN(APMixerNodeTest)
#include "APMixerNodeTest.moc"
