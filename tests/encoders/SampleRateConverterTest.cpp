/*
 * Checks a 44100 to 48000 Hz conversion for three things: the output stays within the rate ratio,
 * no input goes missing over a long run, and an oversized block is refused. Each test opens its
 * own SampleRateConverter and passes stereo tone blocks to process(), which returns a status and
 * hands the frame count back through its last argument.
 */
#include <QtTest>

#include "EncoderTestTools.h"
#include "RavixTest.h"
#include "encoders/SampleRateConverter.h"

namespace {

constexpr int kMediumQuality = 1;
constexpr int kStereo = 2;

} // namespace

class SampleRateConverterTest : public QObject
{
    Q_OBJECT

private slots:
    void neverAsksForMoreThanTheRatioAllows();
    void keepsEveryInputFrameOverManyBlocks();
    void refusesABlockBeyondItsOutputBuffer();
};

void SampleRateConverterTest::neverAsksForMoreThanTheRatioAllows()
{
    SampleRateConverter converter;
    QCOMPARE(converter.open(kMediumQuality, kStereo, 44100, 48000), 0);
    for (int block = 0; block < 5; ++block) {
        const QByteArray input = EncoderTestTools::sineBlock(4410, kStereo, 44100, 997, block * 4410LL);
        // Starts at -1, so a call that leaves the count untouched fails the lower bound below.
        int outputFrames = -1;
        QCOMPARE(converter.process(reinterpret_cast<const float*>(input.constData()), 4410, outputFrames), 0);
        // 4410 * 48000 / 44100 is exactly 4800, the upper limit for each block.
        QVERIFY2(outputFrames >= 0 && outputFrames <= 4800, qPrintable(QString::number(outputFrames)));
    }
}

void SampleRateConverterTest::keepsEveryInputFrameOverManyBlocks()
{
    // A converter that drops the input it did not take in one call ends about 1100 frames
    // short here; its own look-ahead holds back only about 50.
    constexpr int kBlockFrames = 662;
    // One block is worth about 720.54 output frames, so small losses at block borders add up over
    // 2000 blocks.
    constexpr int kBlockCount = 2000;
    SampleRateConverter converter;
    QCOMPARE(converter.open(kMediumQuality, kStereo, 44100, 48000), 0);
    long long totalOut = 0;
    for (int block = 0; block < kBlockCount; ++block) {
        const QByteArray input =
            EncoderTestTools::sineBlock(kBlockFrames, kStereo, 44100, 997, static_cast<long long>(block) * kBlockFrames);
        int outputFrames = 0;
        QCOMPARE(converter.process(reinterpret_cast<const float*>(input.constData()), kBlockFrames, outputFrames), 0);
        totalOut += outputFrames;
    }
    // 1324000 input frames make about 1441088 output frames.
    const double expected = static_cast<double>(kBlockFrames) * kBlockCount * 48000.0 / 44100.0;
    QVERIFY2(std::abs(totalOut - expected) <= 100.0,
             qPrintable(QStringLiteral("%1 frames out, %2 expected").arg(totalOut).arg(expected)));
}

void SampleRateConverterTest::refusesABlockBeyondItsOutputBuffer()
{
    SampleRateConverter converter;
    QCOMPARE(converter.open(kMediumQuality, kStereo, 44100, 48000), 0);
    // At this ratio the block would need about 208980 output frames.
    constexpr int kFrames = 192000;
    const QByteArray input = EncoderTestTools::sineBlock(kFrames, kStereo, 44100, 997, 0);
    int outputFrames = 0;
    QCOMPARE(converter.process(reinterpret_cast<const float*>(input.constData()), kFrames, outputFrames),
             SampleRateConverter::kErrorBlockTooLarge);
}

RAVIX_TEST_GUILESS_MAIN(SampleRateConverterTest)
#include "SampleRateConverterTest.moc"
