/*
 * Tests MP3Encoder directly, by comparing encoded bytes with those of a second encoder or by
 * decoding the result and measuring its tone. Encoding runs through encodeTone(), and flushTail()
 * then fetches what the encoder still holds, so both are needed for a complete file. The test for
 * NaN and infinite samples starts this same program again as a child process, and main() decides
 * from the arguments whether to act as that child or to run the tests.
 */
#include <limits>

#include <QtTest>

#include "EncoderTestTools.h"
#include "RavixTest.h"
#include "encoders/MP3Encoder.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlockFrames = 2400;
constexpr int kOutputBytes = 384000;
// Run as a child: encode a tone strewn with NaN and Inf into the file named next.
constexpr char kNonFiniteChildArgument[] = "--encode-non-finite";
constexpr int kChildTimeoutMs = 30000;

// Says whether init() comes before or after the call that is to be refused, which lets one test
// body cover both an open and a closed encoder.
enum class Initialise { Before, After };

// Encodes blockCount tone blocks of kBlockFrames from frame firstBlock * kBlockFrames on and
// returns every byte written.
QByteArray encodeTone(MP3Encoder& encoder, int firstBlock, int blockCount, double toneHz = EncoderTestTools::kToneHz)
{
    QByteArray output;
    std::vector<char> out(kOutputBytes);
    // The block number fixes the start frame, so a later call with a higher firstBlock continues
    // the tone without a jump. Calls that return nothing are skipped, as the encoder may hold
    // samples back.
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
    // The request alone produces nothing; encode() acts on it, and it refuses a block of zero
    // frames. So a full block of silence is sent along to collect the tail.
    encoder.setState(2);
    std::vector<float> silence(static_cast<size_t>(kBlockFrames) * encoder.channelCount, 0.0f);
    std::vector<char> out(kOutputBytes);
    const int n = encoder.encode(silence.data(), out.data(), kBlockFrames, kOutputBytes);
    return n > 0 ? QByteArray(out.data(), n) : QByteArray();
}

// The child's work: LAME asserts on such samples, so without the encoder's guard this
// process dies by SIGABRT and the parent sees that instead of a test binary that vanished.
int runNonFiniteChild(int channelCount, const QString& path)
{
    MP3Encoder encoder;
    encoder.channelCount = channelCount;
    // The exit codes tell the parent where the child stopped: 2 for a failed init(), 3 for a file
    // that could not be written in full, 0 for success.
    if (encoder.init() != 0) {
        return 2;
    }
    QByteArray mp3;
    std::vector<char> out(kOutputBytes);
    constexpr float kBad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};
    for (int block = 0; block < 40; ++block) {
        QByteArray pcm = EncoderTestTools::sineBlock(kBlockFrames, channelCount, kRate, EncoderTestTools::kToneHz,
                                                     static_cast<long long>(block) * kBlockFrames);
        float* samples = reinterpret_cast<float*>(pcm.data());
        // The odd step reaches both channels in stereo: samples 0, 101 and 202 are left, right,
        // left. As 101 leaves 2 when divided by 3, block 0 gets NaN, -Inf and +Inf in turn. About
        // one sample in a hundred is bad, so the tone stays measurable.
        for (int i = 0; i < kBlockFrames * channelCount; i += 101) {
            samples[i] = kBad[(block + i) % 3];
        }
        const int n = encoder.encode(samples, out.data(), kBlockFrames, kOutputBytes);
        if (n > 0) {
            mp3.append(out.data(), n);
        }
    }
    mp3 += flushTail(encoder);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(mp3) == mp3.size() ? 0 : 3;
}

} // namespace

// Lets the enum travel through QVariant, which QFETCH needs. The macro specialises a Qt template
// and so has to stand outside the unnamed namespace.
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
    void nonFiniteSamplesAreEncodedAsSilence_data();
    void nonFiniteSamplesAreEncodedAsSilence();

private:
    // Shared by all tests of the run and removed with the test object. Each lowpass row overwrites
    // the same file.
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
    // Differs from the other rows in two ways: the refusal is logged as a warning, not as
    // critical, and it comes from the write to the ring buffer.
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
    // At least one frame is generated even for the row with no frames, so that the pointer handed
    // to encode() refers to real samples.
    const QByteArray pcm = EncoderTestTools::sineBlock(std::max(frameCount, 1), 2, kRate, 440, 0);
    std::vector<char> out(kOutputBytes);
    // Has to precede the call. It also turns the message into a requirement: the test fails if the
    // text or the level differs or nothing is logged.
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
    // Compares the streams byte for byte. Even a single frame left over from the refused call
    // would shift all that follows and change the output.
    QCOMPARE(encodeTone(encoder, 0, 10), encodeTone(reference, 0, 10));
}

void MP3EncoderTest::closedCodecNeverOpensLame()
{
    MP3Encoder encoder;
    QTest::ignoreMessage(QtCriticalMsg, "MP3Encoder::reInit: Encoder not initialized");
    QCOMPARE(encoder.reInit(), 1);
    QCOMPARE(encoder.getState(), 0);
    // An unlikely value on purpose: finding it unchanged shows that the failed query did not write
    // to its argument.
    int rate = -7;
    QTest::ignoreMessage(QtCriticalMsg, "MP3Encoder::getOutputSampleRate: Encoder not initialized");
    QCOMPARE(encoder.getOutputSampleRate(rate), 1);
    QCOMPARE(rate, -7);
    // Closing an encoder that was never opened counts as success, unlike the two calls above.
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
    // 40 blocks are 96000 frames, two seconds of tone. The operands may be evaluated in either
    // order in general, but operator+ on QByteArray is the only thing joining them here, so keep
    // the flush as the later step.
    const QByteArray mp3 = encodeTone(encoder, 0, 40) + flushTail(encoder);

    const QString path = EncoderTestTools::writeFile(m_dir.path(), QStringLiteral("mono.mp3"), mp3);
    QVERIFY(EncoderTestTools::probeStream(path).contains(QStringLiteral("channels=1")));
    const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(path, 1);
    QCOMPARE(decoded.exitCode, 0);
    QVERIFY2(decoded.errorOutput.isEmpty(), qPrintable(decoded.errorOutput));
    const double frequency = EncoderTestTools::toneFrequency(decoded.samples, 1, 0, kRate);
    // If the samples were taken as interleaved stereo the measured pitch would be far off; 3 Hz
    // leaves room only for the error of the measurement.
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
    // Given in kHz and set before init(). Zero leaves the choice of filter to LAME.
    encoder.lowpassFreq = lowpassKHz;
    QCOMPARE(encoder.init(), 0);
    const QByteArray mp3 = encodeTone(encoder, 0, 20, toneHz) + flushTail(encoder);
    const QString path = EncoderTestTools::writeFile(m_dir.path(), QStringLiteral("lowpass.mp3"), mp3);
    const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(path, 2);
    QCOMPARE(decoded.exitCode, 0);
    // Only the middle half is measured, because the start holds the encoder's delay and the end
    // the silent block from flushTail(); both would lower the level.
    const QVector<float> middle = decoded.samples.mid(decoded.samples.size() / 4, decoded.samples.size() / 2);
    const double level = EncoderTestTools::rms(middle);
    // The tone's own level is 0.35.
    if (isAudible) {
        QVERIFY2(level > 0.2, qPrintable(QString::number(level)));
    } else {
        QVERIFY2(level < 0.01, qPrintable(QString::number(level)));
    }
}

void MP3EncoderTest::nonFiniteSamplesAreEncodedAsSilence_data()
{
    QTest::addColumn<int>("channelCount");
    QTest::newRow("stereo") << 2;
    QTest::newRow("mono") << 1;
}

void MP3EncoderTest::nonFiniteSamplesAreEncodedAsSilence()
{
    QFETCH(int, channelCount);

    const QString path = m_dir.filePath(QStringLiteral("non-finite-%1.mp3").arg(channelCount));
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kNonFiniteChildArgument), QString::number(channelCount), path});
    // A child that hangs is killed after 30 seconds, and the second wait collects it so that its
    // exit status is settled before it is checked.
    if (!child.waitForFinished(kChildTimeoutMs)) {
        child.kill();
        child.waitForFinished();
    }
    const QByteArray output = child.readAll();
    // A failed assertion ends the child by a signal, which is not a normal exit. Since both output
    // channels are merged, the last 400 bytes then show the assertion's text.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit, output.right(400).constData());
    QCOMPARE(child.exitCode(), 0);

    const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(path, channelCount);
    QCOMPARE(decoded.exitCode, 0);
    QVERIFY2(decoded.errorOutput.isEmpty(), qPrintable(decoded.errorOutput));
    // The few bad samples became short gaps; the tone around them is intact.
    const double frequency = EncoderTestTools::toneFrequency(decoded.samples, channelCount, 0, kRate);
    QVERIFY2(std::abs(frequency - EncoderTestTools::kToneHz) < 3.0, qPrintable(QString::number(frequency)));
}

int main(int argc, char* argv[])
{
    RavixTest::TestEnvironment environment;
    QCoreApplication app(argc, argv);
    // The four arguments are the program, the switch, the channel count and the output path. This
    // has to be decided before qExec(), which would take the switch for an option of its own. The
    // returned value becomes the exit code that the parent checks.
    if (argc == 4 && qstrcmp(argv[1], kNonFiniteChildArgument) == 0) {
        return runNonFiniteChild(QByteArray(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]));
    }
    MP3EncoderTest testObject;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&testObject, argc, argv);
}
#include "MP3EncoderTest.moc"
