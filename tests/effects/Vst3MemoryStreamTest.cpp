#include <limits>

#include <QtTest>

#include "RavixTest.h"
#include "audio/effects/Vst3MemoryStream.h"

namespace {

constexpr qint64 kLargest = std::numeric_limits<qint64>::max();

// Released when the test's scope ends, as a plug-in releases what it was handed.
struct StreamHolder {
    StreamHolder()
        : stream(new Vst3MemoryStream(QByteArray("abcd")))
    {
    }
    ~StreamHolder() { stream->release(); }
    Vst3MemoryStream* stream;
};

} // namespace

// The byte stream a plug-in's getState and setState are handed: its positions come from the
// plug-in, so no write may make the host's arithmetic run over.
class Vst3MemoryStreamTest : public QObject
{
    Q_OBJECT

private slots:
    void writeFarPastTheEndIsRefused_data();
    void writeFarPastTheEndIsRefused();
};

void Vst3MemoryStreamTest::writeFarPastTheEndIsRefused_data()
{
    QTest::addColumn<qint64>("position");
    QTest::newRow("just past the largest state") << qint64(std::numeric_limits<int32_t>::max() - 1);
    QTest::newRow("near the largest position") << kLargest - 2;
    QTest::newRow("the largest position") << kLargest;
}

// A write at a position near the largest one wrapped the end to a negative number, passed
// the size check and copied the bytes far outside the buffer.
void Vst3MemoryStreamTest::writeFarPastTheEndIsRefused()
{
    QFETCH(qint64, position);
    StreamHolder holder;
    QCOMPARE(holder.stream->seek(position, vst3::IBStream::kIBSeekSet, nullptr), vst3::kResultOk);
    char bytes[16] = {};
    int32_t written = -1;
    QCOMPARE(holder.stream->write(bytes, sizeof bytes, &written), vst3::kOutOfMemory);
    QCOMPARE(written, 0);
    QCOMPARE(holder.stream->bytes(), QByteArray("abcd"));
}

RAVIX_TEST_GUILESS_MAIN(Vst3MemoryStreamTest)
#include "Vst3MemoryStreamTest.moc"
