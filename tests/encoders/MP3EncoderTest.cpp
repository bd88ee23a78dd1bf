#include <QtTest>

#include "EncoderTestTools.h"
#include "RavixTest.h"
#include "encoders/MP3Encoder.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlockFrames = 2400;
constexpr int kOutputBytes = 384000;

enum class Initialise { Before, After };

// Encodes blockCount tone blocks of kBlockFrames from frame firstBlock * kBlockFrames on and
// returns every byte written.
QByteArray encodeTone(MP3Encoder& encoder, int firstBlock, int blockCount, double toneHz = EncoderTestTools::kToneHz)
{
    QByteArray output;
    std::vector<char> out(kOutputBytes);
    for (int block = firstBlock; block < firstBlock + blockCount; ++block) {
        const QByteArray pcm = EncoderTestTools::sineBlock(kBlockFrames, encoder.channelCount, kRate, toneHz,
                                                           static_cast<long long>(block) * kBlockFrames);
        const int n = encoder.encode(reinterpret_cast<const float*>(pcm.constData()), out.data(), kBlockFrames,
                                     kOutputBytes);
        if (n > 0) {
            output.append(out.data(), n);
        }
    }
    return output;
}

// Ends the stream: the flush request, then one more block that the tail comes back for.
QByteArray flushTail(MP3Encoder& encoder)
{
    encoder.setState(2);
    std::vector<float> silence(static_cast<size_t>(kBlockFrames) * encoder.channelCount, 0.0f);
    std::vector<char> out(kOutputBytes);
    const int n = encoder.encode(silence.data(), out.data(), kBlockFrames, kOutputBytes);
    return n > 0 ? QByteArray(out.data(), n) : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(Initialise)

class MP3EncoderTest : public QObject
{
    Q_OBJECT

private slots:
    void refusesCallsWithoutTouchingTheStream_data();
    void refusesCallsWithoutTouchingTheStream();
    void closedCodecNeverOpensLame();
    void monoEncoderWritesOneChannelOfTheTone();
    void lowpassReachesLameInHertz_data();
    void lowpassReachesLameInHertz();

private:
    QTemporaryDir m_dir;
};

void MP3EncoderTest::refusesCallsWithoutTouchingTheStream_data()
{
    QTest::addColumn<Initialise>("initialise");
    QTest::addColumn<int>("frameCount");
    QTest::addColumn<int>("encBufSize");
    QTest::addColumn<QtMsgType>("level");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");

    QTest::newRow("no frames") << Initialise::Before << 0 << kOutputBytes << QtCriticalMsg
                               << "MP3Encoder::encode: frameCount == 0 || encBufSize == 0" << 3;
    QTest::newRow("no output room") << Initialise::Before << kBlockFrames << 0 << QtCriticalMsg
                                    << "MP3Encoder::encode: frameCount == 0 || encBufSize == 0" << 3;
    QTest::newRow("before init") << Initialise::After << kBlockFrames << kOutputBytes << QtCriticalMsg
                                 << "MP3Encoder::encode: Encoder not initialized" << 1;
    QTest::newRow("block larger than the ring")
        << Initialise::Before << 192001 << kOutputBytes << QtWarningMsg
        << "MP3Encoder::encode: Writing to ring buffer failed with error: -1" << 5;
}

void MP3EncoderTest::refusesCallsWithoutTouchingTheStream()
{
    QFETCH(Initialise, initialise);
    QFETCH(int, frameCount);
    QFETCH(int, encBufSize);
    QFETCH(QtMsgType, level);
    QFETCH(QString, message);
    QFETCH(int, code);

    MP3Encoder encoder;
    if (initialise == Initialise::Before) {
        QCOMPARE(encoder.init(), 0);
    }
    const QByteArray pcm = EncoderTestTools::sineBlock(std::max(frameCount, 1), 2, kRate, 440, 0);
    std::vector<char> out(kOutputBytes);
    QTest::ignoreMessage(level, qPrintable(message));
    QCOMPARE(encoder.encode(reinterpret_cast<const float*>(pcm.constData()), out.data(), frameCount, encBufSize), 0);
    QCOMPARE(encoder.getLastErrorCode(), code);
    QCOMPARE(encoder.getState(), initialise == Initialise::Before ? 1 : 0);

    // The refused call left nothing in the ring: the stream matches one that never saw it.
    if (initialise == Initialise::After) {
        QCOMPARE(encoder.init(), 0);
    }
    MP3Encoder reference;
    QCOMPARE(reference.init(), 0);
    QCOMPARE(encodeTone(encoder, 0, 10), encodeTone(reference, 0, 10));
}

void MP3EncoderTest::closedCodecNeverOpensLame()
{
    MP3Encoder encoder;
    QTest::ignoreMessage(QtCriticalMsg, "MP3Encoder::reInit: Encoder not initialized");
    QCOMPARE(encoder.reInit(), 1);
    QCOMPARE(encoder.getState(), 0);
    int rate = -7;
    QTest::ignoreMessage(QtCriticalMsg, "MP3Encoder::getOutputSampleRate: Encoder not initialized");
    QCOMPARE(encoder.getOutputSampleRate(rate), 1);
    QCOMPARE(rate, -7);
    QCOMPARE(encoder.close(), 0);
    QCOMPARE(encoder.getState(), 0);
}

void MP3EncoderTest::monoEncoderWritesOneChannelOfTheTone()
{
    MP3Encoder encoder;
    encoder.channelCount = 1;
    QCOMPARE(encoder.init(), 0);
    int channels = 0;
    QCOMPARE(encoder.getChannelCount(channels), 0);
    QCOMPARE(channels, 1);
    const QByteArray mp3 = encodeTone(encoder, 0, 40) + flushTail(encoder);

    const QString path = EncoderTestTools::writeFile(m_dir.path(), QStringLiteral("mono.mp3"), mp3);
    QVERIFY(EncoderTestTools::probeStream(path).contains(QStringLiteral("channels=1")));
    const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(path, 1);
    QCOMPARE(decoded.exitCode, 0);
    QVERIFY2(decoded.errorOutput.isEmpty(), qPrintable(decoded.errorOutput));
    const double frequency = EncoderTestTools::toneFrequency(decoded.samples, 1, 0, kRate);
    QVERIFY2(std::abs(frequency - EncoderTestTools::kToneHz) < 3.0, qPrintable(QString::number(frequency)));
}

void MP3EncoderTest::lowpassReachesLameInHertz_data()
{
    QTest::addColumn<double>("toneHz");
    QTest::addColumn<float>("lowpassKHz");
    QTest::addColumn<bool>("isAudible");

    // At 128 kbit/s LAME's own filter passes 16.5 kHz; a 16 kHz lowpass removes it. A value
    // handed over in kHz would remove the 1 kHz tone too.
    QTest::newRow("16.5 kHz, LAME's choice") << 16500.0 << 0.0f << true;
    QTest::newRow("16.5 kHz, lowpass 16") << 16500.0 << 16.0f << false;
    QTest::newRow("1 kHz, lowpass 16") << 1000.0 << 16.0f << true;
}

void MP3EncoderTest::lowpassReachesLameInHertz()
{
    QFETCH(double, toneHz);
    QFETCH(float, lowpassKHz);
    QFETCH(bool, isAudible);

    MP3Encoder encoder;
    encoder.lowpassFreq = lowpassKHz;
    QCOMPARE(encoder.init(), 0);
    const QByteArray mp3 = encodeTone(encoder, 0, 20, toneHz) + flushTail(encoder);
    const QString path = EncoderTestTools::writeFile(m_dir.path(), QStringLiteral("lowpass.mp3"), mp3);
    const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(path, 2);
    QCOMPARE(decoded.exitCode, 0);
    const QVector<float> middle = decoded.samples.mid(decoded.samples.size() / 4, decoded.samples.size() / 2);
    const double level = EncoderTestTools::rms(middle);
    // The tone's own level is 0.35.
    if (isAudible) {
        QVERIFY2(level > 0.2, qPrintable(QString::number(level)));
    } else {
        QVERIFY2(level < 0.01, qPrintable(QString::number(level)));
    }
}

RAVIX_TEST_GUILESS_MAIN(MP3EncoderTest)
#include "MP3EncoderTest.moc"
