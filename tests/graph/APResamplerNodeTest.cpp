/*
 * Builds small graphs of a source, a resampler and a sink, feeds known samples block by block and
 * checks what arrives for amount, timing, frequency, level and channel separation. The tests that
 * convert audio fill source->channels, call push() and read the sink without waiting, so a push
 * has to run the graph to its end before it returns. The connection test calls connectSrcNode on
 * bare nodes instead. One test reads a sine from a file named by an environment variable and runs
 * the sox program, so both have to be present for it to pass.
 */
#include <cmath>
#include <memory>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "ProbeNodes.h"
#include "RavixTest.h"
#include "TestNodes.h"
#include "audio/graph/APResamplerNode.h"
#include "audio/graph/AudioProcessor.h"

using namespace GraphTest;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Fills every channel of the next block with a sine of its own frequency, continuing the
// phase of the block before.
void writeSines(FeedSourceNode* source, qint64 firstFrame)
{
    // The phase comes from the absolute frame number, not from a running sum, so blocks join
    // without a step only if the caller passes the number of frames already written. With
    // 441-frame blocks the third one needs firstFrame 882; a gap here would look like a fault of
    // the converter.
    const int rate = source->getNodeParams().outputSampleRate;
    for (size_t c = 0; c < source->channels.size(); ++c) {
        // Channel 0 gets 440 Hz, channel 1 880 Hz and channel 4 2200 Hz, so samples that end up in
        // another channel differ from what belongs there.
        const double hz = 440.0 * double(c + 1);
        for (int f = 0; f < source->frameCount(); ++f) {
            source->channels[c][static_cast<size_t>(f)] = float(0.5 * std::sin(2.0 * kPi * hz * double(firstFrame + f) / rate));
        }
    }
}

// The RMS amplitude that `sox … -n stat` reports for a raw stereo float file.
double soxRms(const QString& path, int sampleRate)
{
    QProcess sox;
    // Raw data has no header, so rate, channel count, encoding and width must be given and must
    // match what was written: interleaved 32-bit floats, 8 bytes a frame. The -n means no output
    // file, so sox only produces the report.
    sox.start(QStringLiteral("sox"), {QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"),
                                      QString::number(sampleRate), QStringLiteral("-c"), QStringLiteral("2"),
                                      QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-b"),
                                      QStringLiteral("32"), path, QStringLiteral("-n"), QStringLiteral("stat")});
    // A program that did not start, ran past 30 seconds or returned an error gives -1, which no
    // RMS can be. Callers have to check for a positive value before they take a logarithm.
    if (!sox.waitForFinished(30000) || sox.exitCode() != 0) {
        return -1.0;
    }
    // sox prints the stat report on standard error. The report has an RMS delta line as well, so
    // the pattern below asks for both words.
    const QString report = QString::fromUtf8(sox.readAllStandardError());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("RMS\\s+amplitude:\\s+([0-9.]+)")).match(report);
    return match.hasMatch() ? match.captured(1).toDouble() : -1.0;
}

} // namespace

// Sample-rate conversion between the devices and the graph: block sizes, no lost or
// duplicated input, a clean sine through it, and the errors libsamplerate can give.
class APResamplerNodeTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs the private slots as tests. A slot whose name ends in _data is not a test
    // itself: it is called first to fill the rows for the slot of the same name.
    void convertsWithoutLosingInput_data();
    void convertsWithoutLosingInput();
    void sineKeepsItsFrequencyAndLevel();
    void convertsEveryChannelOnItsOwn();
    void everyChannelMatchesAConverterOfItsOwn_data();
    void everyChannelMatchesAConverterOfItsOwn();
    void refusesWrongConnections_data();
    void refusesWrongConnections();
    void ratioOutsideTheConverterRangeFailsEveryBlock();
};

void APResamplerNodeTest::convertsWithoutLosingInput_data()
{
    QTest::addColumn<int>("inputRate");
    QTest::addColumn<int>("outputRate");
    QTest::addColumn<int>("inputFrames");
    QTest::addColumn<float>("blockDuration");
    // The graph's block duration at the output rate, in whole frames: 48000 × 256 / 22050 is
    // 557.28, so 557.
    QTest::addColumn<int>("outputFrames");
    // True only where one input block converts to exactly one output block, as 441 × 48000 / 44100
    // = 480. With 256 frames at 22050 Hz the surplus of 0.28 frames a block adds up until one more
    // block is due, so no fixed count per push can be demanded.
    QTest::addColumn<bool>("isOneBlockPerInput");

    QTest::newRow("44100 to 48000, 441 frames") << 44100 << 48000 << 441 << 0.01f << 480 << true;
    QTest::newRow("48000 to 44100, 480 frames") << 48000 << 44100 << 480 << 0.01f << 441 << true;
    QTest::newRow("22050 to 48000, 256 frames") << 22050 << 48000 << 256 << 256.0f / 22050.0f << 557 << false;
    // An output block of input × ratio (2401, 1441) would drift away from the graph's block.
    QTest::newRow("22050 source on a 48 kHz graph at 0.05 s")
        << 22050 << 48000 << 1103 << 0.05f << 2400 << false;
    QTest::newRow("96 kHz monitor on a 44.1 kHz graph at 0.015 s")
        << 44100 << 96000 << 662 << 0.015f << 1440 << false;
}

void APResamplerNodeTest::convertsWithoutLosingInput()
{
    QFETCH(int, inputRate);
    QFETCH(int, outputRate);
    QFETCH(int, inputFrames);
    QFETCH(float, blockDuration);
    QFETCH(int, outputFrames);
    QFETCH(bool, isOneBlockPerInput);

    AudioProcessor processor(blockDuration);
    auto* source = processor.createNode<FeedSourceNode>(inputRate, 2, inputFrames, blockDuration,
                                                        QStringLiteral("input1"));
    auto* resampler = processor.createNode<APResamplerNode>(outputRate, QStringLiteral("input1 resampler"));
    auto* sink = processor.createNode<CollectSinkNode>(QStringLiteral("sink"));
    QCOMPARE(processor.connectNodes(source, 0, resampler, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(resampler, 0, sink, 0), AudioProcessor::NoError);
    // Block sizes are settled by connecting, before any audio moves, and the sink must be told the
    // same size that the resampler gives out.
    QCOMPARE(resampler->getNodeParams().outputFrameCount, outputFrames);
    QCOMPARE(sink->getNodeParams().inputFrameCount, outputFrames);
    QCOMPARE(resampler->getOutputPort(0)->channelCount, 2);

    const double ratio = double(outputRate) / double(inputRate);
    // These blocks are fed but not judged: while the converter fills its filter it holds input
    // back, and a push may give no block.
    constexpr int kWarmUpBlocks = 20;
    // Twenty seconds of input: long enough for a converter that drops or repeats a fraction
    // of a frame per call to drift out of the window.
    const int kBlocks = int(std::ceil(20.0 / blockDuration));
    double smallestLag = 1e9;
    double largestLag = -1e9;
    for (int k = 1; k <= kBlocks; ++k) {
        const int blocksBefore = sink->blockCount();
        writeSines(source, qint64(k - 1) * inputFrames);
        source->push();
        const int newBlocks = sink->blockCount() - blocksBefore;
        if (k <= kWarmUpBlocks) {
            continue;
        }
        if (isOneBlockPerInput) {
            QVERIFY2(newBlocks == 1, qPrintable(QStringLiteral("input block %1 gave %2 blocks").arg(k).arg(newBlocks)));
        }
        // What the input so far converts to, less what came out: the converter's delay
        // plus at most one block waiting in the rings.
        const double lag = double(k) * inputFrames * ratio - double(sink->blockCount()) * outputFrames;
        // From 44100 to 48000 Hz, 21 inputs of 441 frames convert to 10080 frames; with 20 blocks
        // of 480 out, the lag is 480. Its extremes are enough to show both a drift and a jump.
        smallestLag = std::min(smallestLag, lag);
        largestLag = std::max(largestLag, lag);
    }
    // A negative lag means that more came out than the input can make, so frames were repeated.
    QVERIFY2(smallestLag >= 0.0, qPrintable(QStringLiteral("%1 frames more than the input holds").arg(-smallestLag)));
    // The lag may swing by a block while output waits for a full one. Losing one output frame per
    // input block would move it by about 2000 frames in the 0.01 s rows, far outside a window of
    // 480 or 441.
    QVERIFY2(largestLag - smallestLag <= outputFrames,
             qPrintable(QStringLiteral("the lag moved from %1 to %2 frames").arg(smallestLag).arg(largestLag)));
    // The spread alone would accept a large but constant delay, so the delay itself is bounded
    // too, at 960 frames for blocks of 480.
    QVERIFY2(largestLag <= 2.0 * outputFrames, qPrintable(QStringLiteral("lag of %1 frames").arg(largestLag)));
    for (const SeenBlock& block : sink->seenBlocks()) {
        QCOMPARE(block.frameCount, outputFrames);
    }
}

void APResamplerNodeTest::sineKeepsItsFrequencyAndLevel()
{
    constexpr int kInputRate = 44100;
    constexpr int kOutputRate = 48000;
    constexpr float kBlockDuration = 0.05f;
    QFile input(qEnvironmentVariable("RAVIX_SINE_FILE"));
    QVERIFY2(input.open(QIODevice::ReadOnly), "the sox fixture made no sine file");
    const QByteArray raw = input.readAll();
    const auto* interleaved = reinterpret_cast<const float*>(raw.constData());
    // A stereo float frame takes 8 bytes, so three seconds at 44100 Hz are 132300 frames or
    // 1058400 bytes. The exact count catches a file of another length or sample width before its
    // bytes are used as audio.
    const int inputFrameCount = int(raw.size() / qsizetype(2 * sizeof(float)));
    QCOMPARE(inputFrameCount, 3 * kInputRate);

    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<FeedSourceNode>(kInputRate, 2, QStringLiteral("input1"));
    auto* resampler = processor.createNode<APResamplerNode>(kOutputRate, QStringLiteral("input1 resampler"));
    auto* sink = processor.createNode<CollectSinkNode>(true, QStringLiteral("sink"));
    QCOMPARE(processor.connectNodes(source, 0, resampler, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(resampler, 0, sink, 0), AudioProcessor::NoError);
    const int blockFrames = source->frameCount();
    // Only whole blocks are pushed and a shorter tail would be left out. With 2205 frames a block,
    // 0.05 s at 44100 Hz, the file divides into exactly 60.
    for (int first = 0; first + blockFrames <= inputFrameCount; first += blockFrames) {
        for (int c = 0; c < 2; ++c) {
            for (int f = 0; f < blockFrames; ++f) {
                // In the file the two channels alternate: the right sample of frame 10 is at index
                // 21.
                source->channels[size_t(c)][size_t(f)] = interleaved[2 * (first + f) + c];
            }
        }
        source->push();
    }

    const std::vector<float>& left = sink->samples[0];
    const std::vector<float>& right = sink->samples[1];
    QVERIFY2(left.size() >= size_t(2 * kOutputRate + kOutputRate / 10), "less than 2.1 s came out");
    QTemporaryDir dir;
    QFile output(dir.filePath(QStringLiteral("s48.f32")));
    QVERIFY(output.open(QIODevice::WriteOnly));
    // soxRms describes its input as interleaved stereo, so the separate channels are joined again
    // frame by frame.
    for (size_t f = 0; f < left.size(); ++f) {
        const float frame[2] = {left[f], right[f]};
        output.write(reinterpret_cast<const char*>(frame), sizeof(frame));
    }
    // Closing flushes what QFile still buffers; sox, a separate process, would otherwise read a
    // file that may lack its end.
    output.close();

    // Two seconds from 0.1 s on, past the converter's start.
    int crossings = 0;
    const size_t from = kOutputRate / 10;
    for (size_t f = from + 1; f <= from + 2 * kOutputRate; ++f) {
        // A crossing is a change of sign between neighbours. Zero counts as positive, so a sample
        // exactly on zero is not counted twice.
        if ((left[f - 1] < 0.0f) != (left[f] < 0.0f)) {
            ++crossings;
        }
    }
    // A 1000 Hz sine crosses zero twice a cycle, which makes 2 × 1000 × 2 s = 4000. Four either
    // way leaves room for where the window cuts the wave and still catches a frequency error above
    // about 1 Hz.
    QVERIFY2(std::abs(crossings - 4000) <= 4, qPrintable(QStringLiteral("%1 zero crossings").arg(crossings)));

    const double inputRms = soxRms(input.fileName(), kInputRate);
    const double outputRms = soxRms(output.fileName(), kOutputRate);
    // The failure value -1 has to be caught here: with one failed run the logarithm below would be
    // of a negative number, and with two it would be of 1 and report a perfect match.
    QVERIFY2(inputRms > 0.0 && outputRms > 0.0, "sox stat gave no RMS amplitude");
    const double differenceDb = 20.0 * std::log10(outputRms / inputRms);
    // 0.1 dB is a factor of about 1.012, so the level may move by little more than one percent.
    QVERIFY2(std::fabs(differenceDb) <= 0.1, qPrintable(QStringLiteral("RMS moved by %1 dB").arg(differenceDb)));
}

void APResamplerNodeTest::convertsEveryChannelOnItsOwn()
{
    constexpr int kChannels = 6;
    constexpr float kBlockDuration = 0.01f;
    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<FeedSourceNode>(44100, kChannels, QStringLiteral("six"));
    auto* resampler = processor.createNode<APResamplerNode>(48000, QStringLiteral("six resampler"));
    auto* sink = processor.createNode<CollectSinkNode>(true, QStringLiteral("six sink"));
    QCOMPARE(processor.connectNodes(source, 0, resampler, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(resampler, 0, sink, 0), AudioProcessor::NoError);
    QCOMPARE(resampler->getOutputPort(0)->channelCount, kChannels);

    // The same channel alone through a node of its own: a converter shared between channels
    // would mix their histories and give other samples.
    auto* monoSource = processor.createNode<FeedSourceNode>(44100, 1, QStringLiteral("mono"));
    auto* monoResampler = processor.createNode<APResamplerNode>(48000, QStringLiteral("mono resampler"));
    auto* monoSink = processor.createNode<CollectSinkNode>(true, QStringLiteral("mono sink"));
    QCOMPARE(processor.connectNodes(monoSource, 0, monoResampler, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(monoResampler, 0, monoSink, 0), AudioProcessor::NoError);

    constexpr int kBlocks = 30;
    constexpr int kProbedChannel = 4;
    for (int k = 0; k < kBlocks; ++k) {
        writeSines(source, qint64(k) * source->frameCount());
        // The mono source gets a copy of the very samples the six-channel source is about to push,
        // so any difference at the sinks comes from the resamplers.
        std::copy(source->channels[kProbedChannel].begin(), source->channels[kProbedChannel].end(),
                  monoSource->channels[0].begin());
        source->push();
        monoSource->push();
    }
    // Two empty results would compare equal, so the comparison only counts once more than 15 of
    // the 30 blocks have come out.
    QVERIFY(sink->blockCount() > kBlocks / 2);
    QCOMPARE(sink->samples.size(), size_t(kChannels));
    // The match is exact, without a tolerance: the same input in the same block sizes must take
    // the same arithmetic in both nodes.
    QVERIFY(sink->samples[kProbedChannel] == monoSink->samples[0]);
    // Guards against a node that gives every output the same channel; 440 Hz and 880 Hz cannot
    // give equal samples.
    QVERIFY(sink->samples[0] != sink->samples[1]);
}

void APResamplerNodeTest::everyChannelMatchesAConverterOfItsOwn_data()
{
    QTest::addColumn<int>("channelCount");
    QTest::addColumn<int>("inputRate");
    QTest::newRow("one pair, 44.1 kHz") << 2 << 44100;
    // The last channel of an odd count runs on a converter of one channel.
    QTest::newRow("a pair and one more, 96 kHz") << 3 << 96000;
    // This row also covers a block duration that is no whole number of input frames: 0.01 s at
    // 22050 Hz is 220.5.
    QTest::newRow("two pairs and one more, 22.05 kHz") << 5 << 22050;
}

// Channels converted in pairs: each channel, left and right of a pair alike, gives exactly
// what it gives alone through a node of its own, so no channel takes another's samples or
// history.
void APResamplerNodeTest::everyChannelMatchesAConverterOfItsOwn()
{
    QFETCH(int, channelCount);
    QFETCH(int, inputRate);
    constexpr float kBlockDuration = 0.01f;
    AudioProcessor processor(kBlockDuration);
    auto* source = processor.createNode<FeedSourceNode>(inputRate, channelCount, QStringLiteral("many"));
    auto* resampler = processor.createNode<APResamplerNode>(48000, QStringLiteral("many resampler"));
    auto* sink = processor.createNode<CollectSinkNode>(true, QStringLiteral("many sink"));
    QCOMPARE(processor.connectNodes(source, 0, resampler, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(resampler, 0, sink, 0), AudioProcessor::NoError);

    std::vector<FeedSourceNode*> monoSources;
    std::vector<CollectSinkNode*> monoSinks;
    // Each channel gets a complete chain with the same rates and block duration as the shared one,
    // so block sizes and rounding are equal and only the channel count differs.
    for (int c = 0; c < channelCount; ++c) {
        const QString name = QStringLiteral("mono %1").arg(c);
        auto* monoSource = processor.createNode<FeedSourceNode>(inputRate, 1, name);
        auto* monoResampler = processor.createNode<APResamplerNode>(48000, name + QStringLiteral(" resampler"));
        auto* monoSink = processor.createNode<CollectSinkNode>(true, name + QStringLiteral(" sink"));
        QCOMPARE(processor.connectNodes(monoSource, 0, monoResampler, 0), AudioProcessor::NoError);
        QCOMPARE(processor.connectNodes(monoResampler, 0, monoSink, 0), AudioProcessor::NoError);
        monoSources.push_back(monoSource);
        monoSinks.push_back(monoSink);
    }

    constexpr int kBlocks = 30;
    for (int k = 0; k < kBlocks; ++k) {
        writeSines(source, qint64(k) * source->frameCount());
        source->push();
        for (int c = 0; c < channelCount; ++c) {
            std::copy(source->channels[size_t(c)].begin(), source->channels[size_t(c)].end(),
                      monoSources[size_t(c)]->channels[0].begin());
            monoSources[size_t(c)]->push();
        }
    }
    QVERIFY(sink->blockCount() > kBlocks / 2);
    QCOMPARE(sink->samples.size(), size_t(channelCount));
    for (int c = 0; c < channelCount; ++c) {
        // Comparing the vectors compares their lengths as well, so a channel that lost or gained
        // frames fails even if the rest agrees.
        QVERIFY2(sink->samples[size_t(c)] == monoSinks[size_t(c)]->samples[0], qPrintable(QStringLiteral("channel %1").arg(c)));
    }
}

void APResamplerNodeTest::refusesWrongConnections_data()
{
    QTest::addColumn<int>("dstPort");
    QTest::addColumn<bool>("isInterleaved");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // Each row has one thing wrong. The missing port is tried with a usable source and the
    // interleaved source with the existing port 0, so the code shows which check refused.
    QTest::newRow("input port 1") << 1 << false << 3 << "Input port 1 does not exist";
    QTest::newRow("interleaved source") << 0 << true << 4 << "The source port must have non-interleaved channel format";
}

void APResamplerNodeTest::refusesWrongConnections()
{
    QFETCH(int, dstPort);
    QFETCH(bool, isInterleaved);
    QFETCH(int, code);
    QFETCH(QString, message);

    TestSourceNode source(44100, 2, 0.05f, 1, isInterleaved);
    APResamplerNode resampler(48000);
    // The error is reported twice, as the return value and as the node's last error, and both must
    // agree.
    QCOMPARE(int(resampler.connectSrcNode(&source, 0, dstPort)), code);
    QCOMPARE(resampler.getLastErrorCode(), code);
    // Only the end of the message is compared, which leaves the node free to put something in
    // front.
    QVERIFY2(resampler.getLastErrorMessage().endsWith(message), qPrintable(resampler.getLastErrorMessage()));
    // A refused connection must leave the source's port unattached, or it would point at a node
    // that never accepted it.
    QVERIFY(source.getOutputPort(0)->peerNode == nullptr);
}

void APResamplerNodeTest::ratioOutsideTheConverterRangeFailsEveryBlock()
{
    constexpr float kBlockDuration = 0.05f;
    AudioProcessor processor(kBlockDuration);
    // 48000 / 100 is a ratio of 480, above the 256 that libsamplerate allows.
    auto* source = processor.createNode<FeedSourceNode>(100, 2, QStringLiteral("slow"));
    auto* resampler = processor.createNode<APResamplerNode>(48000, QStringLiteral("slow resampler"));
    auto* sink = processor.createNode<CollectSinkNode>(QStringLiteral("sink"));
    // Connecting succeeds all the same: the ratio is only refused when a block is converted.
    QCOMPARE(processor.connectNodes(source, 0, resampler, 0), AudioProcessor::NoError);
    QCOMPARE(processor.connectNodes(resampler, 0, sink, 0), AudioProcessor::NoError);

    constexpr int kBlocks = 3;
    // Created after the connections, so the count below covers only what the pushes log.
    const MessageCatcher catcher(QtCriticalMsg);
    for (int k = 0; k < kBlocks; ++k) {
        source->channels[0].assign(source->channels[0].size(), 0.25f);
        source->push();
    }
    const QString expected =
        QStringLiteral("Error while executing sample rate conversion: SRC ratio outside [1/256, 256] range.");
    // One message per push shows that the node tries again with each block and does not fall
    // silent after the first failure.
    QCOMPARE(catcher.messages().count(), kBlocks);
    for (const QString& message : catcher.messages()) {
        QVERIFY2(message.endsWith(expected), qPrintable(message));
    }
    QCOMPARE(resampler->getLastErrorCode(), int(APBaseNode::ResamplingFailed));
    QCOMPARE(sink->blockCount(), 0);
    // A failed block must not leave the node marked as busy, though nothing was passed on to the
    // sink.
    QVERIFY(!resampler->isBusy());
}

// The class with Q_OBJECT is defined in this source file, so moc's output has to be included after
// it or the link fails.
RAVIX_TEST_GUILESS_MAIN(APResamplerNodeTest)
#include "APResamplerNodeTest.moc"
