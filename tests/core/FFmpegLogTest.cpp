/*
 * Checks the bridge that carries FFmpeg's log lines into Qt's. Each case holds an FFmpegLog for
 * its scope, calls av_log as the library would and compares what LogCapture collected. Covered are
 * the level filter, the holding back of repeated lines, and the return to FFmpeg's own callback
 * once the object is gone.
 */
#include <cstdint>

#include <QtTest>

extern "C" {
#include <libavutil/log.h>
}

#include "LogCapture.h"
#include "RavixTest.h"
#include "core/FFmpegLog.h"

namespace {

// An object FFmpeg would log for: its first member points to its class, which names it.
const char* decoderName(void*)
{
    return "mp3float";
}

// Fills in the fields by name on a zeroed struct, so the callbacks not set here stay null.
AVClass makeDecoderClass()
{
    AVClass avClass{};
    avClass.class_name = "AVCodecContext";
    avClass.item_name = &decoderName;
    avClass.version = LIBAVUTIL_VERSION_INT;
    avClass.category = AV_CLASS_CATEGORY_DECODER;
    return avClass;
}

const AVClass kDecoderClass = makeDecoderClass();

struct FakeDecoder
{
    // av_log takes the start of the context object to be a pointer to its AVClass, so this has to
    // stay the first member.
    const AVClass* avClass = &kDecoderClass;
};

} // namespace

class FFmpegLogTest : public QObject
{
    Q_OBJECT

private slots:
    void warningsAndErrorsReachTheLog_data();
    void warningsAndErrorsReachTheLog();
    void repeatsAreHeldBackForASecondAndCounted();
    void defaultCallbackReturnsWithTheLastOne();
};

void FFmpegLogTest::warningsAndErrorsReachTheLog_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("isLogged");
    QTest::newRow("error") << AV_LOG_ERROR << true;
    QTest::newRow("warning") << AV_LOG_WARNING << true;
    QTest::newRow("information") << AV_LOG_INFO << false;
    QTest::newRow("debugging") << AV_LOG_DEBUG << false;
}

void FFmpegLogTest::warningsAndErrorsReachTheLog()
{
    QFETCH(int, level);
    QFETCH(bool, isLogged);
    const FFmpegLog ffmpegLog;
    const RavixTest::LogCapture log;
    FakeDecoder decoder;
    av_log(&decoder, level, "Header missing\n");
    // A format with arguments is filled in; a line without a context still arrives.
    av_log(nullptr, level, "invalid block size %d at %s\n", 123, "0x10");
    const QStringList expected = {QStringLiteral("Header missing"), QStringLiteral("invalid block size 123 at 0x10")};
    QCOMPARE(log.messages(), isLogged ? expected : QStringList());
}

void FFmpegLogTest::repeatsAreHeldBackForASecondAndCounted()
{
    // Pins a damaged file flooding the log from the processing thread, one line per packet.
    int64_t nowMs = 5000;
    // The clock is injected, so the case steps a second without waiting for it.
    const FFmpegLog ffmpegLog([&nowMs]() { return nowMs; });
    const RavixTest::LogCapture log;
    FakeDecoder decoder;
    for (int i = 0; i < 100; ++i) {
        av_log(&decoder, AV_LOG_ERROR, "Header missing\n");
        nowMs += 5;
    }
    av_log(&decoder, AV_LOG_WARNING, "another complaint\n");
    // The 100 calls run from 5000 to 5495 ms, inside one second: the first is logged and 99 are
    // held back. A different line is not held up by them.
    QCOMPARE(log.messages(), (QStringList{QStringLiteral("Header missing"), QStringLiteral("another complaint")}));

    // Exactly 1000 ms after the line was logged, it may appear again and carries the count of 99.
    // The next call at the same moment is held back once more.
    nowMs = 5000 + 1000;
    av_log(&decoder, AV_LOG_ERROR, "Header missing\n");
    QCOMPARE(log.messages().size(), 3);
    QCOMPARE(log.messages().last(), QStringLiteral("Header missing (repeated 99 times)"));
    av_log(&decoder, AV_LOG_ERROR, "Header missing\n");
    QCOMPARE(log.messages().size(), 3);
}

void FFmpegLogTest::defaultCallbackReturnsWithTheLastOne()
{
    {
        const FFmpegLog ffmpegLog;
    }
    const RavixTest::LogCapture log;
    // Quiet keeps FFmpeg's default callback from printing the line; the level is then put back to
    // FFmpeg's default.
    av_log_set_level(AV_LOG_QUIET);
    av_log(nullptr, AV_LOG_ERROR, "not ours\n");
    av_log_set_level(AV_LOG_INFO);
    QCOMPARE(log.messages(), QStringList());
}

RAVIX_TEST_GUILESS_MAIN(FFmpegLogTest)
#include "FFmpegLogTest.moc"
