/*
 * Tests what CodecEncoder does around a concrete codec: the states of flushing and reopening, the
 * limit of the caller's buffer and the logging of failed conversions. CountingCodec stands in for
 * a library and counts the calls that reach it, which shows whether a block was passed on or
 * stopped earlier. The buffer test runs the real codecs twice on the same tone, with small and
 * with ample output room, and expects identical bytes.
 */
#include <QtTest>

#include <cstdlib>

#include "EncoderTestTools.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "encoders/CodecEncoder.h"

namespace {

constexpr int kRingBytes = 65536;
constexpr int kScratchBytes = 4096;
constexpr int kStereoFrameBytes = 8;
constexpr int kRate = 48000;
constexpr int kBlockFrames = 2400;
constexpr int kFacadeOutputBytes = 384000;
constexpr unsigned int kSerialSeed = 4711;

// Encodes blocks firstBlock.. of the tone, each call with the output room of its block, and
// returns every byte written; fails the test when a call writes past its room.
QByteArray encodeWithRoom(CodecEncoder& codec, const QList<int>& roomPerBlock)
{
    // The codec is told only about room, and the bytes behind it hold a known pattern. With room
    // 500 the buffer has 564 bytes, and 500 to 563 must be unchanged after the call.
    constexpr int kGuardBytes = 64;
    constexpr char kGuard = static_cast<char>(0xA5);
    QByteArray written;
    for (int block = 0; block < roomPerBlock.size(); ++block) {
        const int room = roomPerBlock.at(block);
        std::vector<char> out(static_cast<size_t>(room) + kGuardBytes, kGuard);
        // The position follows from the block's index, so two runs with equally many blocks encode
        // the same audio whatever their room.
        const QByteArray pcm = EncoderTestTools::sineBlock(kBlockFrames, 2, kRate, EncoderTestTools::kToneHz,
                                                           static_cast<long long>(block) * kBlockFrames);
        const int n = codec.encode(reinterpret_cast<const float*>(pcm.constData()), out.data(), kBlockFrames, room);
        if (n < 0 || n > room) {
            qWarning("block %d returned %d", block, n);
            // An empty result stands for failure. Callers must check for it, as two failed runs
            // would compare equal.
            return QByteArray();
        }
        for (int i = room; i < room + kGuardBytes; ++i) {
            if (out[static_cast<size_t>(i)] != kGuard) {
                qWarning("block %d wrote past its room", block);
                return QByteArray();
            }
        }
        written.append(out.data(), n);
    }
    return written;
}

// A codec on the frame whose library is a call counter: it encodes each frame to one byte
// and can be told to refuse its next opening.
class CountingCodec : public CodecEncoder
{
public:
    CountingCodec()
        : CodecEncoder(QStringLiteral("CountingCodec"), {1, 2, 3, 5, 6}, kRingBytes, RingMode::Refuse, nullptr)
    {
    }

    // Closes here because the base destructor could no longer reach this class's privateClose. The
    // lock is the one the frame uses for state, and it is released before the base class is
    // destroyed.
    ~CountingCodec() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state != 0) {
            privateClose();
        }
    }

    bool refuseNextOpen = false;
    // Opens the frame's converter from inputSampleRate to outputSampleRate.
    bool usesConverter = false;
    // Counts encoding and flushing but not opening or closing, so an unchanged value means that no
    // audio went to the library.
    int libraryCalls = 0;

protected:
    // State becomes 1 only after every step succeeded; a refusal returns 2 and leaves it as it
    // was.
    int privateInit() override
    {
        if (refuseNextOpen) {
            setLastError(QStringLiteral("CountingCodec::privateInit: library refused"), 2, LogLevel::Critical);
            return 2;
        }
        if (usesConverter && openConverter() != 0) {
            return 2;
        }
        reserveOutputScratch(kScratchBytes);
        state = 1;
        return 0;
    }

    int privateClose() override
    {
        closeConverter();
        state = 0;
        return 0;
    }

    // Returns a single byte, so a result of 1 tells the tail apart from the 100 bytes of a
    // 100-frame block.
    int flush(char* out, int outSize) override
    {
        ++libraryCalls;
        Q_ASSERT(outSize > 0);
        out[0] = 'T';
        return 1;
    }

    // Empties the ring and writes one byte per stereo frame of two floats, at most outSize: 100
    // frames are 800 bytes in the ring and give 100 bytes out.
    int encodeFromRing(char* out, int outSize) override
    {
        ++libraryCalls;
        std::vector<uint8_t> drained(kRingBytes);
        const int frames = rb_read_all(&ring, drained.data()) / kStereoFrameBytes;
        const int byteCount = std::min(frames, outSize);
        std::memset(out, 'A', static_cast<size_t>(byteCount));
        return byteCount;
    }
};

} // namespace

class CodecEncoderTest : public QObject
{
    Q_OBJECT

private slots:
    void failedReopenAfterFlushStopsEncoding();
    void neverWritesPastTheCallersBuffer_data();
    void neverWritesPastTheCallersBuffer();
    void refusedConversionIsRecordedOncePerStart();
};

// Follows the states from encoding (1) through a flush request (2) to flushed (4), and then to 0
// when the reopening is refused.
void CodecEncoderTest::failedReopenAfterFlushStopsEncoding()
{
    CountingCodec codec;
    QCOMPARE(codec.init(), 0);
    std::vector<float> block(2 * 100, 0.25f);
    char out[256];

    QCOMPARE(codec.encode(block.data(), out, 100, sizeof(out)), 100);
    codec.setState(2);
    QCOMPARE(codec.encode(block.data(), out, 100, sizeof(out)), 1);
    QCOMPARE(codec.getState(), 4);
    // One encoding and one flush: the block sent with the request did not reach the library in
    // that call.
    QCOMPARE(codec.libraryCalls, 2);

    // Before: the block went to a library encoder that could not be opened.
    codec.refuseNextOpen = true;
    // Has to be announced before the call that logs it. QtTest also fails the test if the message
    // does not appear.
    QTest::ignoreMessage(QtCriticalMsg, "CountingCodec::privateInit: library refused");
    QCOMPARE(codec.encode(block.data(), out, 100, sizeof(out)), 0);
    QCOMPARE(codec.getState(), 0);
    QCOMPARE(codec.libraryCalls, 2);
    QCOMPARE(codec.getLastErrorCode(), 2);

    // The state is 0 now, so a further block is turned away without another attempt to open, and
    // the error code changes from 2 to 1.
    QTest::ignoreMessage(QtCriticalMsg, "CountingCodec::encode: Encoder not initialized");
    QCOMPARE(codec.encode(block.data(), out, 100, sizeof(out)), 0);
    QCOMPARE(codec.getLastErrorCode(), 1);
    QCOMPARE(codec.libraryCalls, 2);
}

Q_DECLARE_METATYPE(Encoder::Codec)

void CodecEncoderTest::neverWritesPastTheCallersBuffer_data()
{
    QTest::addColumn<Encoder::Codec>("codec");
    QTest::newRow("MP3") << Encoder::Codec::MP3;
    QTest::newRow("Opus") << Encoder::Codec::Opus;
    QTest::newRow("Vorbis") << Encoder::Codec::Vorbis;
    QTest::newRow("AAC") << Encoder::Codec::AAC;
    QTest::newRow("FLAC") << Encoder::Codec::FLAC;
}

void CodecEncoderTest::neverWritesPastTheCallersBuffer()
{
    QFETCH(Encoder::Codec, codec);
    // 500 bytes per 50 ms block is 80 kbit/s. A codec that produces more must hold the rest back,
    // and the ten roomy calls at the end let it all out.
    QList<int> smallThenLarge(60, 500);
    smallThenLarge.append(QList<int>(10, kFacadeOutputBytes));

    // Seeded alike before each init, so codecs that draw stream serials draw the same ones.
    std::unique_ptr<CodecEncoder> bounded = EncoderTestTools::createFrameCodec(codec);
    QVERIFY(bounded != nullptr);
    std::srand(kSerialSeed);
    QCOMPARE(bounded->init(), 0);
    const QByteArray written = encodeWithRoom(*bounded, smallThenLarge);

    std::unique_ptr<CodecEncoder> reference = EncoderTestTools::createFrameCodec(codec);
    std::srand(kSerialSeed);
    QCOMPARE(reference->init(), 0);
    const QByteArray expected = encodeWithRoom(*reference, QList<int>(70, kFacadeOutputBytes));

    // Rules out that both runs failed or stayed silent, which the comparisons below would accept.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(written.size(), expected.size());
    QVERIFY(written == expected);
}

// A rate of 1 Hz logged a conversion failure for every block, 419 lines in 12 s.
void CodecEncoderTest::refusedConversionIsRecordedOncePerStart()
{
    CountingCodec codec;
    codec.usesConverter = true;
    // libsamplerate refuses ratios beyond 1:256 on every block, not when it opens.
    codec.outputSampleRate = 1;
    RavixTest::LogCapture log;
    const QString failure = QStringLiteral("CountingCodec::encode: Error while executing sample rate conversion");
    std::vector<float> block(2 * kBlockFrames, 0.25f);
    char out[256];
    // The first round opens with init and the second with reInit. Each start may log the failure
    // once for its 20 blocks, so the total is 1 and then 2.
    for (int start = 1; start <= 2; ++start) {
        QCOMPARE(start == 1 ? codec.init() : codec.reInit(), 0);
        for (int index = 0; index < 20; ++index) {
            QCOMPARE(codec.encode(block.data(), out, kBlockFrames, sizeof(out)), 0);
        }
        int lineCount = 0;
        // Searches on from the entry after the last match, until indexOf finds no more.
        for (int at = log.indexOf(QtCriticalMsg, failure); at >= 0; at = log.indexOf(QtCriticalMsg, failure, at + 1)) {
            ++lineCount;
        }
        QCOMPARE(lineCount, start);
        // Blocks that could not be converted must not be passed to the library unconverted.
        QCOMPARE(codec.libraryCalls, 0);
    }
}

RAVIX_TEST_GUILESS_MAIN(CodecEncoderTest)
#include "CodecEncoderTest.moc"
