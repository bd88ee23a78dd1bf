#include <limits>
#include <vector>

#include <QtEndian>
#include <QtTest>

#include "RavixTest.h"
#include "encoders/WAVEncoder.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

quint32 field32(const QByteArray& header, int offset)
{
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
};

void WAVEncoderTest::convertsSamples_data()
{
    QTest::addColumn<int>("bitDepth");
    QTest::addColumn<float>("sample");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("16: 1.0") << 16 << 1.0f << QByteArray::fromHex("ff7f");
    QTest::newRow("16: -1.0") << 16 << -1.0f << QByteArray::fromHex("0080");
    QTest::newRow("16: 0.5 is 16384") << 16 << 0.5f << QByteArray::fromHex("0040");
    QTest::newRow("16: -0.5 is -16384") << 16 << -0.5f << QByteArray::fromHex("00c0");
    QTest::newRow("16: 0.1 rounds to 3277") << 16 << 0.1f << QByteArray::fromHex("cd0c");
    QTest::newRow("16: 2.0 saturates") << 16 << 2.0f << QByteArray::fromHex("ff7f");
    QTest::newRow("16: -2.0 saturates") << 16 << -2.0f << QByteArray::fromHex("0080");
    QTest::newRow("16: infinity saturates") << 16 << kInfinity << QByteArray::fromHex("ff7f");
    QTest::newRow("16: NaN is the negative end") << 16 << kNaN << QByteArray::fromHex("0080");
    QTest::newRow("16: zero") << 16 << 0.0f << QByteArray::fromHex("0000");
    QTest::newRow("24: 1.0") << 24 << 1.0f << QByteArray::fromHex("ffff7f");
    QTest::newRow("24: -1.0") << 24 << -1.0f << QByteArray::fromHex("000080");
    QTest::newRow("24: 2.0 saturates") << 24 << 2.0f << QByteArray::fromHex("ffff7f");
    QTest::newRow("24: NaN is the negative end") << 24 << kNaN << QByteArray::fromHex("000080");
    QTest::newRow("32: 0.5 is 1073741824") << 32 << 0.5f << QByteArray::fromHex("00000040");
    QTest::newRow("32: -0.5 is -1073741824") << 32 << -0.5f << QByteArray::fromHex("000000c0");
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
    encoder.channelCount = 1;
    encoder.bitDepth = bitDepth;
    QCOMPARE(encoder.init(), 0);
    char out[8] = {};
    QCOMPARE(encoder.encode(&sample, out, 1, sizeof(out)), expected.size());
    QCOMPARE(QByteArray(out, expected.size()).toHex(), expected.toHex());
}

void WAVEncoderTest::keepsInterleavingAndReportsByteCount()
{
    WAVEncoder encoder(nullptr);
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
    QCOMPARE(out, QByteArray::fromHex("000040000080").repeated(kFrames));
}

void WAVEncoderTest::emptyBlockWritesNothing()
{
    WAVEncoder encoder(nullptr);
    QCOMPARE(encoder.init(), 0);
    const float sample = 0.5f;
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
    QByteArray out(2879, 'k');

    const QString expected = QStringLiteral("WAVEncoder::encode: Encode buffer too small: need 2880 but have 2879");
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(expected));
    QCOMPARE(encoder.encode(samples.data(), out.data(), 480, out.size()), 0);
    QCOMPARE(encoder.getLastErrorMessage(), expected);
    QCOMPARE(encoder.getLastErrorCode(), 4);
    QCOMPARE(out, QByteArray(2879, 'k'));
}

void WAVEncoderTest::refusesInvalidBitDepth()
{
    WAVEncoder encoder(nullptr);
    encoder.bitDepth = 8;
    QTest::ignoreMessage(QtCriticalMsg, "WAVEncoder::init: Invalid bit depth: 8");
    QCOMPARE(encoder.init(), 3);
    QCOMPARE(encoder.getLastErrorCode(), 3);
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
    QTest::newRow("one byte short of a header") << quint64(43) << quint32(0) << quint32(0);
    QTest::newRow("header only") << quint64(44) << quint32(36) << quint32(0);
    QTest::newRow("one million samples bytes") << quint64(1000044) << quint32(1000036) << quint32(1000000);
    QTest::newRow("4 GiB and more saturates") << (quint64(4) << 30) + 100 << quint32(4294967287U)
                                              << quint32(4294967251U);
}

void WAVEncoderTest::headerSizes()
{
    QFETCH(quint64, totalSize);
    QFETCH(quint32, riffSize);
    QFETCH(quint32, dataSize);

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

RAVIX_TEST_GUILESS_MAIN(WAVEncoderTest)

#include "WAVEncoderTest.moc"
