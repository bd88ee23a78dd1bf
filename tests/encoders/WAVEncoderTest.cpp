/*
 * Checks WAV output at two levels: WAVEncoder by itself, and the Encoder facade with its WAV
 * codec, up to recorded files that are read back. The direct tests compare exact sample bytes,
 * byte counts, error codes and header fields. In the recording test a sine block goes in through
 * encodeSlot, comes out through encodedDataAvailable and reaches the recorder, and the header is
 * then rewritten for the new file size. Each recorded file needs its header before its first
 * block, so a split calls for a new one. Expected error messages are registered before the call
 * that logs them.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include "EncoderTestTools.h"
#include "RavixTest.h"
#include "audio/devices/Recorder.h"
#include "encoders/Encoder.h"
#include "encoders/WAVEncoder.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

constexpr int kRate = 48000;
constexpr int kStereo = 2;
// At 48000 Hz this is 50 ms of sound, so 20 blocks make exactly one second and the durations soxi
// reports come out as whole numbers.
constexpr int kBlockFrames = 2400;
constexpr int kToolTimeoutMs = 30000;

// soxi's answer to one option, trimmed; an independent reading of the header.
QString soxi(const QString& option, const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("soxi"), {option, path});
    // The wait also fails when soxi could not be started at all. The text returned then matches no
    // expected value, so the caller's comparison fails and shows the reason.
    if (!process.waitForFinished(kToolTimeoutMs)) {
        process.kill();
        // Waits for the killed process to end, so that the QProcess is not destroyed while its
        // child still runs.
        process.waitForFinished();
        return QStringLiteral("soxi did not finish");
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Writes every emitted block into the recorder and rewrites the header after it, the way
// the station engine keeps a WAV recording playable at any moment.
class WavRecording : public QObject
{
public:
    WavRecording(Encoder* encoder, Recorder* recorder)
        : m_encoder(encoder)
        , m_recorder(recorder)
    {
        // The pointer-to-member form of connect works without Q_OBJECT in this class. The tests
        // read the results right after encoding without running an event loop, so they rely on the
        // slot being called directly.
        connect(encoder, &Encoder::encodedDataAvailable, this, &WavRecording::writeBlock);
    }

    // Puts down a header with both sizes zero to reserve the first 44 bytes. It has to come before
    // any block: writeBlock rewrites the start of the file and would otherwise overwrite audio.
    void startFile() { m_recorder->writeData(m_encoder->getWAVHeader(0)); }

    void encodeBlocks(int count)
    {
        for (int i = 0; i < count; ++i) {
            m_encoder->encodeSlot(
                EncoderTestTools::sineBlock(kBlockFrames, kStereo, kRate, EncoderTestTools::kToneHz,
                                            static_cast<long long>(m_blockIndex) * kBlockFrames),
                kStereo, kBlockFrames);
            ++m_blockIndex;
        }
    }

    QList<int> states;
    // Covers the seeks and header writes. The first failure turns it false for good, and the
    // short-circuited conditions then skip all later rewrites, while blocks are still appended.
    bool allRewritesSucceeded = true;

private:
    void writeBlock(const QByteArray& encBuf, Encoder*, int codecState)
    {
        states.append(codecState);
        m_recorder->writeData(encBuf);
        // Back to the start to replace the header. The data has to be written before this, because
        // the size asked for next must already include the new block.
        allRewritesSucceeded = allRewritesSucceeded && m_recorder->seek(0) == Recorder::ErrorCode::NoError;
        const QByteArray header = m_encoder->getWAVHeader(quint64(m_recorder->getFileSize()));
        allRewritesSucceeded = allRewritesSucceeded
            && m_recorder->write(header.constData(), header.size()) == Recorder::ErrorCode::NoError
            && m_recorder->seek(m_recorder->getFileSize()) == Recorder::ErrorCode::NoError;
    }

    Encoder* m_encoder;
    Recorder* m_recorder;
    int m_blockIndex = 0;
};

quint32 field32(const QByteArray& header, int offset)
{
    // Reads through a byte pointer, so the offset needs no alignment. There is no bounds check:
    // the offset plus four must lie inside the header, as 40 does in its 44 bytes.
    return qFromLittleEndian<quint32>(header.constData() + offset);
}

quint16 field16(const QByteArray& header, int offset)
{
    return qFromLittleEndian<quint16>(header.constData() + offset);
}

} // namespace

class WAVEncoderTest : public QObject
{
    Q_OBJECT

private slots:
    void convertsSamples_data();
    void convertsSamples();
    void keepsInterleavingAndReportsByteCount();
    void emptyBlockWritesNothing();
    void refusesTooSmallBuffer();
    void refusesInvalidBitDepth();
    void headerSizes_data();
    void headerSizes();
    void headerRates_data();
    void headerRates();
    void recordsPlayableFilesThroughFacade();
    void facadeHeaderOnlyForWav();
    void facadeBitRateFailsForWav();
    void facadeFlushLeavesWavUnchanged();
    void facadeRateListsEmptyForWav();
};

void WAVEncoderTest::convertsSamples_data()
{
    // Column names and types must match the QFETCH lines in convertsSamples, which look the values
    // up by name.
    QTest::addColumn<int>("bitDepth");
    QTest::addColumn<float>("sample");
    QTest::addColumn<QByteArray>("expected");

    // Expected bytes are little-endian, so ff7f is 0x7fff or 32767. Full scale would be 32768, one
    // more than 16 bits can hold, which is why 1.0 gives the same bytes as 2.0.
    QTest::newRow("16: 1.0") << 16 << 1.0f << QByteArray::fromHex("ff7f");
    QTest::newRow("16: -1.0") << 16 << -1.0f << QByteArray::fromHex("0080");
    QTest::newRow("16: 0.5 is 16384") << 16 << 0.5f << QByteArray::fromHex("0040");
    QTest::newRow("16: -0.5 is -16384") << 16 << -0.5f << QByteArray::fromHex("00c0");
    // 0.1 times 32768 is 3276.8. Rounding gives 3277, or 0x0ccd, stored as cd0c; cutting off the
    // fraction would give cc0c instead.
    QTest::newRow("16: 0.1 rounds to 3277") << 16 << 0.1f << QByteArray::fromHex("cd0c");
    QTest::newRow("16: 2.0 saturates") << 16 << 2.0f << QByteArray::fromHex("ff7f");
    QTest::newRow("16: -2.0 saturates") << 16 << -2.0f << QByteArray::fromHex("0080");
    QTest::newRow("16: infinity saturates") << 16 << kInfinity << QByteArray::fromHex("ff7f");
    // Every ordered comparison with NaN is false, so the result of a clamp depends on how it is
    // written. These rows fix it at the most negative value for each depth.
    QTest::newRow("16: NaN is the negative end") << 16 << kNaN << QByteArray::fromHex("0080");
    QTest::newRow("16: zero") << 16 << 0.0f << QByteArray::fromHex("0000");
    QTest::newRow("24: 1.0") << 24 << 1.0f << QByteArray::fromHex("ffff7f");
    QTest::newRow("24: -1.0") << 24 << -1.0f << QByteArray::fromHex("000080");
    QTest::newRow("24: 2.0 saturates") << 24 << 2.0f << QByteArray::fromHex("ffff7f");
    QTest::newRow("24: NaN is the negative end") << 24 << kNaN << QByteArray::fromHex("000080");
    QTest::newRow("32: 0.5 is 1073741824") << 32 << 0.5f << QByteArray::fromHex("00000040");
    QTest::newRow("32: -0.5 is -1073741824") << 32 << -0.5f << QByteArray::fromHex("000000c0");
    // The largest 32-bit value has no exact float form: as a float, 2147483647 becomes 2147483648,
    // which no longer fits. The row makes sure that full scale does not wrap round to the negative
    // end.
    QTest::newRow("32: 1.0 is 2147483647") << 32 << 1.0f << QByteArray::fromHex("ffffff7f");
    QTest::newRow("32: -1.0") << 32 << -1.0f << QByteArray::fromHex("00000080");
    QTest::newRow("32: 2.0 saturates") << 32 << 2.0f << QByteArray::fromHex("ffffff7f");
    QTest::newRow("32: -2.0 saturates") << 32 << -2.0f << QByteArray::fromHex("00000080");
    QTest::newRow("32: NaN is the negative end") << 32 << kNaN << QByteArray::fromHex("00000080");
}

void WAVEncoderTest::convertsSamples()
{
    QFETCH(int, bitDepth);
    QFETCH(float, sample);
    QFETCH(QByteArray, expected);

    WAVEncoder encoder(nullptr);
    // The row supplies a single sample, so one frame must mean one channel; with two channels the
    // encoder would need a second float.
    encoder.channelCount = 1;
    encoder.bitDepth = bitDepth;
    QCOMPARE(encoder.init(), 0);
    char out[8] = {};
    // One mono frame takes bitDepth / 8 bytes, so 2, 3 or 4 of the 8 available. The returned count
    // is checked before that many bytes are compared.
    QCOMPARE(encoder.encode(&sample, out, 1, sizeof(out)), expected.size());
    QCOMPARE(QByteArray(out, expected.size()).toHex(), expected.toHex());
}

void WAVEncoderTest::keepsInterleavingAndReportsByteCount()
{
    WAVEncoder encoder(nullptr);
    // Only the depth is set, so this also relies on two channels being the default: 480 frames
    // times 2 channels times 3 bytes is 2880.
    encoder.bitDepth = 24;
    QCOMPARE(encoder.init(), 0);

    // 480 stereo frames, left 0.5 and right -1.0: every frame must read the same six bytes.
    constexpr int kFrames = 480;
    std::vector<float> samples(2 * kFrames);
    for (int frame = 0; frame < kFrames; ++frame) {
        samples[2 * frame] = 0.5f;
        samples[2 * frame + 1] = -1.0f;
    }
    QByteArray out(2880, '\0');
    QCOMPARE(encoder.encode(samples.data(), out.data(), kFrames, out.size()), 2880);
    // In 24 bits, 0.5 is 0x400000, stored as 000040, and -1.0 is 0x800000, stored as 000080.
    // Swapped or shifted channels would break the repeating six bytes.
    QCOMPARE(out, QByteArray::fromHex("000040000080").repeated(kFrames));
}

void WAVEncoderTest::emptyBlockWritesNothing()
{
    WAVEncoder encoder(nullptr);
    QCOMPARE(encoder.init(), 0);
    const float sample = 0.5f;
    // Recognisable content instead of zeros, so that a stray write of silence would show as well.
    char out[4] = {'k', 'e', 'e', 'p'};
    QCOMPARE(encoder.encode(&sample, out, 0, sizeof(out)), 0);
    QCOMPARE(QByteArray(out, 4), QByteArray("keep"));
}

void WAVEncoderTest::refusesTooSmallBuffer()
{
    WAVEncoder encoder(nullptr);
    encoder.bitDepth = 24;
    QCOMPARE(encoder.init(), 0);
    const std::vector<float> samples(2 * 480, 0.25f);
    // One byte less than the 2880 that 480 stereo frames need at 24 bits, which tests the exact
    // limit of the size check.
    QByteArray out(2879, 'k');

    const QString expected = QStringLiteral("WAVEncoder::encode: Encode buffer too small: need 2880 but have 2879");
    // Has to be registered before the call. QtTest also fails the test if the message never
    // arrives, so the logging itself is checked too.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(expected));
    QCOMPARE(encoder.encode(samples.data(), out.data(), 480, out.size()), 0);
    QCOMPARE(encoder.getLastErrorMessage(), expected);
    QCOMPARE(encoder.getLastErrorCode(), 4);
    // The refusal covers the whole block: not even the frames that would have fitted are written.
    QCOMPARE(out, QByteArray(2879, 'k'));
}

void WAVEncoderTest::refusesInvalidBitDepth()
{
    WAVEncoder encoder(nullptr);
    encoder.bitDepth = 8;
    QTest::ignoreMessage(QtCriticalMsg, "WAVEncoder::init: Invalid bit depth: 8");
    QCOMPARE(encoder.init(), 3);
    QCOMPARE(encoder.getLastErrorCode(), 3);
    // A failed init leaves the encoder inactive, which is what makes the encode call below return
    // 0. Its error code 1 then replaces the 3 left by init.
    QCOMPARE(encoder.isActive(), 0);

    const float sample = 0.5f;
    char out[4] = {};
    QTest::ignoreMessage(QtCriticalMsg, "WAVEncoder::encode: Encoder is not active");
    QCOMPARE(encoder.encode(&sample, out, 1, sizeof(out)), 0);
    QCOMPARE(encoder.getLastErrorCode(), 1);
}

void WAVEncoderTest::headerSizes_data()
{
    QTest::addColumn<quint64>("totalSize");
    QTest::addColumn<quint32>("riffSize");
    QTest::addColumn<quint32>("dataSize");
    QTest::newRow("empty file") << quint64(0) << quint32(0) << quint32(0);
    // Below 44 bytes the subtraction of the header length would wrap round in unsigned arithmetic
    // to a huge size, so both fields stay at zero.
    QTest::newRow("one byte short of a header") << quint64(43) << quint32(0) << quint32(0);
    QTest::newRow("header only") << quint64(44) << quint32(36) << quint32(0);
    // The RIFF size leaves out the first 8 bytes of the file and the data size the whole 44-byte
    // header: 1000044 gives 1000036 and 1000000.
    QTest::newRow("one million samples bytes") << quint64(1000044) << quint32(1000036) << quint32(1000000);
    // The total is first limited to the largest 32-bit value, 4294967295. Taking off 8 and 44 then
    // gives 4294967287 and 4294967251, so the two fields still differ by 36.
    QTest::newRow("4 GiB and more saturates") << (quint64(4) << 30) + 100 << quint32(4294967287U)
                                              << quint32(4294967251U);
}

void WAVEncoderTest::headerSizes()
{
    QFETCH(quint64, totalSize);
    QFETCH(quint32, riffSize);
    QFETCH(quint32, dataSize);

    // The header depends on the fields alone: it can be had from a const encoder and without init.
    const WAVEncoder encoder(nullptr);
    const QByteArray header = encoder.getHeader(totalSize);
    QCOMPARE(header.size(), 44);
    QCOMPARE(header.mid(0, 4), QByteArray("RIFF"));
    QCOMPARE(field32(header, 4), riffSize);
    QCOMPARE(header.mid(8, 8), QByteArray("WAVEfmt "));
    QCOMPARE(field32(header, 16), quint32(16));
    QCOMPARE(header.mid(36, 4), QByteArray("data"));
    QCOMPARE(field32(header, 40), dataSize);
}

void WAVEncoderTest::headerRates_data()
{
    QTest::addColumn<int>("channelCount");
    QTest::addColumn<int>("bitDepth");
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<quint32>("byteRate");
    QTest::addColumn<quint16>("blockAlign");
    // Block align is channels times bytes per sample, and byte rate is that times the sample rate:
    // 2 * 2 = 4 and 4 * 48000 = 192000. The mono 32-bit row gives the same two results, so only
    // the channel and depth fields tell them apart.
    QTest::newRow("stereo 16-bit 48000 Hz") << 2 << 16 << 48000 << quint32(192000) << quint16(4);
    QTest::newRow("stereo 24-bit 44100 Hz") << 2 << 24 << 44100 << quint32(264600) << quint16(6);
    QTest::newRow("mono 32-bit 48000 Hz") << 1 << 32 << 48000 << quint32(192000) << quint16(4);
}

void WAVEncoderTest::headerRates()
{
    QFETCH(int, channelCount);
    QFETCH(int, bitDepth);
    QFETCH(int, sampleRate);
    QFETCH(quint32, byteRate);
    QFETCH(quint16, blockAlign);

    WAVEncoder encoder(nullptr);
    encoder.channelCount = channelCount;
    encoder.bitDepth = bitDepth;
    encoder.sampleRate = sampleRate;
    const QByteArray header = encoder.getHeader(44);
    // PCM at every depth, 32 bits included.
    QCOMPARE(field16(header, 20), quint16(1));
    QCOMPARE(field16(header, 22), quint16(channelCount));
    QCOMPARE(field32(header, 24), quint32(sampleRate));
    QCOMPARE(field32(header, 28), byteRate);
    QCOMPARE(field16(header, 32), blockAlign);
    QCOMPARE(field16(header, 34), quint16(bitDepth));
}

void WAVEncoderTest::recordsPlayableFilesThroughFacade()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Encoder encoder(Encoder::Codec::WAV);
    QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
    // The rec folder does not exist yet in the new temporary directory, so open has to create it.
    // The %i in the name becomes 1 here and 2 after the split.
    Recorder recorder(dir.filePath(QStringLiteral("rec/take_%i.wav")), false);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    WavRecording recording(&encoder, &recorder);

    recording.startFile();
    recording.encodeBlocks(60);
    QVERIFY(recording.allRewritesSucceeded);
    // One entry per block, each with state 1: every encodeSlot call emitted exactly once.
    QCOMPARE(recording.states, QList<int>(60, 1));
    const QString first = dir.filePath(QStringLiteral("rec/take_1.wav"));
    // Read while the recorder still holds the file: the header is valid after every block.
    // The recorder's thread writes behind the caller, so the read waits until it has caught up.
    QCOMPARE(recorder.waitUntilWritten(), Recorder::ErrorCode::NoError);
    // 60 blocks of 2400 frames are 144000 frames, or 3 seconds at 48000 Hz. soxi works the length
    // out from the header, so a stale size field would show here.
    QCOMPARE(soxi(QStringLiteral("-D"), first), QStringLiteral("3.000000"));
    QCOMPARE(soxi(QStringLiteral("-r"), first), QStringLiteral("48000"));
    QCOMPARE(soxi(QStringLiteral("-c"), first), QStringLiteral("2"));
    QCOMPARE(soxi(QStringLiteral("-b"), first), QStringLiteral("16"));

    QCOMPARE(recorder.split(), Recorder::ErrorCode::NoError);
    // The split begins an empty file, which needs its own header before the next block arrives.
    recording.startFile();
    recording.encodeBlocks(20);
    QVERIFY(recording.allRewritesSucceeded);
    const QString second = dir.filePath(QStringLiteral("rec/take_2.wav"));
    QCOMPARE(recorder.getFileName(), second);
    // The split's close syncs the first file to disk before the second one is even opened.
    QCOMPARE(recorder.waitUntilWritten(), Recorder::ErrorCode::NoError);
    QCOMPARE(soxi(QStringLiteral("-D"), second), QStringLiteral("1.000000"));
    QCOMPARE(soxi(QStringLiteral("-D"), first), QStringLiteral("3.000000"));

    // An independent decoder reads back the tone that went in, to 16-bit precision.
    const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(second, kStereo);
    QCOMPARE(decoded.exitCode, 0);
    // Rebuilds the second file's input in one piece. It starts at block 60 because the recording's
    // block counter runs on across the split.
    const QByteArray sent = EncoderTestTools::sineBlock(20 * kBlockFrames, kStereo, kRate, EncoderTestTools::kToneHz,
                                                        60LL * kBlockFrames);
    const auto* expected = reinterpret_cast<const float*>(sent.constData());
    QCOMPARE(decoded.samples.size(), 20 * kBlockFrames * kStereo);
    for (int i = 0; i < decoded.samples.size(); ++i) {
        // The tolerance is one 16-bit step; rounding to the nearest value accounts for at most
        // half of it.
        QVERIFY2(std::fabs(decoded.samples[i] - expected[i]) <= 1.0f / 32768.0f, qPrintable(QString::number(i)));
    }
}

void WAVEncoderTest::facadeHeaderOnlyForWav()
{
    Encoder wav(Encoder::Codec::WAV);
    QCOMPARE(wav.getWAVHeader(1000044), WAVEncoder(nullptr).getHeader(1000044));

    Encoder mp3(Encoder::Codec::MP3);
    QCOMPARE(mp3.init(), Encoder::ErrorCode::NoError);
    // For another codec an empty array is the regular answer, not a failure, so the error state
    // has to stay clear.
    QCOMPARE(mp3.getWAVHeader(44), QByteArray());
    QCOMPARE(mp3.getLastErrorCode(), 0);
    QVERIFY(mp3.getLastErrorMessage().isEmpty());
}

void WAVEncoderTest::facadeBitRateFailsForWav()
{
    Encoder encoder(Encoder::Codec::WAV);
    QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
    // An arbitrary start value that shows, after the failed query, that the output argument was
    // left alone.
    int bitRate = 4711;
    QTest::ignoreMessage(QtCriticalMsg, "Encoder::getBitRate: Function failed with error: -1");
    QCOMPARE(encoder.getBitRate(bitRate), Encoder::ErrorCode::BitRateQueryFailed);
    QCOMPARE(encoder.getLastErrorCode(), 8);
    QCOMPARE(bitRate, 4711);

    int rate = 0;
    int channels = 0;
    // The failed bit rate query must not spoil the encoder: other queries still succeed and
    // overwrite the zeros.
    QCOMPARE(encoder.getInputSampleRate(rate), Encoder::ErrorCode::NoError);
    QCOMPARE(rate, 48000);
    QCOMPARE(encoder.getChannelCount(channels), Encoder::ErrorCode::NoError);
    QCOMPARE(channels, 2);
}

void WAVEncoderTest::facadeFlushLeavesWavUnchanged()
{
    Encoder encoder(Encoder::Codec::WAV);
    QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
    QList<QByteArray> blocks;
    QList<int> states;
    connect(&encoder, &Encoder::encodedDataAvailable, this, [&](const QByteArray& bytes, Encoder*, int state) {
        blocks.append(bytes);
        states.append(state);
    });
    const QByteArray block = EncoderTestTools::sineBlock(480, kStereo, kRate, EncoderTestTools::kToneHz, 0);

    encoder.encodeSlot(block, kStereo, 480);
    QCOMPARE(encoder.flush(), Encoder::ErrorCode::NoError);
    encoder.encodeSlot(block, kStereo, 480);
    // Two blocks from two encodeSlot calls mean that flush emitted nothing of its own. Equal bytes
    // for equal input show that it left no trace in the next block either.
    QCOMPARE(blocks.size(), 2);
    QCOMPARE(blocks.at(1), blocks.at(0));
    QCOMPARE(blocks.at(0).size(), 480 * kStereo * 2);
    QCOMPARE(states, QList<int>({1, 1}));
    QCOMPARE(encoder.getLastErrorCode(), 0);
}

void WAVEncoderTest::facadeRateListsEmptyForWav()
{
    Encoder encoder(Encoder::Codec::WAV);
    QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
    // Unlike getBitRate, which reports an error for WAV, the list queries answer with an empty
    // list and record no error.
    QCOMPARE(encoder.getSupportedBitRates(), QList<int>());
    QCOMPARE(encoder.getSupportedSampleRates(), QList<int>());
    QCOMPARE(encoder.getLastErrorCode(), 0);
    QVERIFY(encoder.getLastErrorMessage().isEmpty());
}

RAVIX_TEST_GUILESS_MAIN(WAVEncoderTest)

#include "WAVEncoderTest.moc"
