#include <QtTest>

#include "RavixTest.h"
#include "encoders/CodecEncoder.h"

namespace {

constexpr int kRingBytes = 65536;
constexpr int kScratchBytes = 4096;
constexpr int kStereoFrameBytes = 8;

// A codec on the frame whose library is a call counter: it encodes each frame to one byte
// and can be told to refuse its next opening.
class CountingCodec : public CodecEncoder
{
public:
    CountingCodec()
        : CodecEncoder(QStringLiteral("CountingCodec"), {1, 2, 3, 5, 6}, kRingBytes, RingMode::Refuse, nullptr)
    {
    }

    ~CountingCodec() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state != 0) {
            privateClose();
        }
    }

    bool refuseNextOpen = false;
    int libraryCalls = 0;

protected:
    int privateInit() override
    {
        if (refuseNextOpen) {
            setLastError(QStringLiteral("CountingCodec::privateInit: library refused"), 2, LogLevel::Critical);
            return 2;
        }
        reserveOutputScratch(kScratchBytes);
        state = 1;
        return 0;
    }

    int privateClose() override
    {
        state = 0;
        return 0;
    }

    int flush(char* out, int outSize) override
    {
        ++libraryCalls;
        Q_ASSERT(outSize > 0);
        out[0] = 'T';
        return 1;
    }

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
};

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
    QCOMPARE(codec.libraryCalls, 2);

    // Before: the block went to a library encoder that could not be opened.
    codec.refuseNextOpen = true;
    QTest::ignoreMessage(QtCriticalMsg, "CountingCodec::privateInit: library refused");
    QCOMPARE(codec.encode(block.data(), out, 100, sizeof(out)), 0);
    QCOMPARE(codec.getState(), 0);
    QCOMPARE(codec.libraryCalls, 2);
    QCOMPARE(codec.getLastErrorCode(), 2);

    QTest::ignoreMessage(QtCriticalMsg, "CountingCodec::encode: Encoder not initialized");
    QCOMPARE(codec.encode(block.data(), out, 100, sizeof(out)), 0);
    QCOMPARE(codec.getLastErrorCode(), 1);
    QCOMPARE(codec.libraryCalls, 2);
}

RAVIX_TEST_GUILESS_MAIN(CodecEncoderTest)
#include "CodecEncoderTest.moc"
