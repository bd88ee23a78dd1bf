/*
 * Tests the Opus codec through three routes: the Encoder facade on its own thread, the facade
 * called directly, and the bare codec driven by DirectRun. Sine blocks go in, and the returned Ogg
 * bytes and the codec state after each call are collected, then checked by parsing pages and tags
 * and by running external tools such as opusinfo, ogginfo and opusdec. The tone's position is
 * carried from block to block, so the input has no phase jump of its own. Most expectations rest
 * on how many 960-sample frames the blocks fill, since a remainder waits in the codec's ring for
 * the next call.
 */
#include <QtTest>

#include <cmath>
#include <cstdlib>

#include <opus/opus.h>

#include "EncoderTestTools.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "core/Version.h"
#include "encoders/Encoder.h"
#include "encoders/OPUSEncoder.h"

using EncoderTestTools::OggPage;

namespace {

constexpr int kRate = 48000;
constexpr int kStereo = 2;
// 50 ms at 48000 Hz, or 2.5 codec frames. From an empty ring the calls alternate between two
// frames with 480 samples left over and three frames with nothing left, so an even number of
// blocks ends with an empty ring. Several expected page counts depend on that.
constexpr int kBlockFrames = 2400;
constexpr int kOpusFrame = 960;
// Serves both as the size of the output buffers and as the capacity passed to encode, so the two
// must stay the same number.
constexpr int kOutputBytes = 384000;
// An upper limit only: the waits return as soon as their condition holds, so a generous value
// costs time just when a test fails.
constexpr int kWaitMs = 20000;

// firstFrame is the block's position in the whole tone, counted in frames at sampleRate. Passing
// the running total keeps the phase continuous between blocks, which the sample comparison after a
// song change needs.
QByteArray toneBlock(long long firstFrame, int frameCount = kBlockFrames, int sampleRate = kRate)
{
    return EncoderTestTools::sineBlock(frameCount, kStereo, sampleRate, EncoderTestTools::kToneHz, firstFrame);
}

QByteArray softwareName()
{
    return QByteArray("RAVIX ") + Ravix::kVersion;
}

// libopus's own lookahead for the settings the codec uses, the pre-skip of a first stream.
int libopusLookahead()
{
    int error = 0;
    OpusEncoder* opus = opus_encoder_create(kRate, kStereo, OPUS_APPLICATION_AUDIO, &error);
    // Stays -1 when libopus refuses the request, which the check for a positive value in
    // initTestCase then catches.
    opus_int32 lookahead = -1;
    opus_encoder_ctl(opus, OPUS_GET_LOOKAHEAD(&lookahead));
    opus_encoder_destroy(opus);
    return lookahead;
}

// Reads four bytes, least significant first, by starting at the highest one and shifting: 80 BB 00
// 00 gives 0xBB80. The caller must make sure that offset + 3 lies inside the array.
quint32 le32(const QByteArray& bytes, int offset)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    }
    return value;
}

// When isValid is false the other fields may still hold what was read before parsing stopped, so
// tests check it first.
struct OpusTags {
    bool isValid = false;
    QByteArray vendor;
    QList<QByteArray> comments;
};

// Parses an OpusTags packet; isValid only when every length stays within the packet and
// nothing follows the last comment.
OpusTags parseTags(const QByteArray& packet)
{
    OpusTags tags;
    // The smallest possible packet is 16 bytes: the 8-byte magic, a 4-byte vendor length and a
    // 4-byte comment count.
    if (!packet.startsWith("OpusTags") || packet.size() < 16) {
        return tags;
    }
    int offset = 8;
    // Reads one length-prefixed string and moves offset past it. A 13-byte vendor string at offset
    // 8 has its length at 8 to 11 and its text at 12 to 24, leaving offset at 25. After a failed
    // read the caller must stop, as offset may already be past the length field.
    const auto take = [&packet, &offset](QByteArray& out) {
        if (packet.size() - offset < 4) {
            return false;
        }
        const quint32 length = le32(packet, offset);
        offset += 4;
        // Compared as unsigned, so a length above the int range is refused here before the casts
        // below could turn it negative. The remaining size cannot be negative, because four bytes
        // were known to be left before offset moved.
        if (length > static_cast<quint32>(packet.size() - offset)) {
            return false;
        }
        out = packet.mid(offset, static_cast<int>(length));
        offset += static_cast<int>(length);
        return true;
    };
    if (!take(tags.vendor) || packet.size() - offset < 4) {
        return tags;
    }
    const quint32 count = le32(packet, offset);
    offset += 4;
    // An absurd count cannot make this run long: each comment uses at least its four length bytes,
    // so take fails once the packet is used up.
    for (quint32 i = 0; i < count; ++i) {
        QByteArray comment;
        if (!take(comment)) {
            return tags;
        }
        tags.comments.append(comment);
    }
    tags.isValid = offset == packet.size();
    return tags;
}

// Feeds blocks to a codec directly (no facade) and keeps the states and bytes of each call.
struct DirectRun {
    // Keeps a reference, so the codec must outlive the run. The codec has to be initialized by the
    // caller; the run only feeds it.
    explicit DirectRun(OPUSEncoder& codecToRun)
        : codec(codecToRun)
        , out(kOutputBytes)
    {
    }

    int encode(const QByteArray& block, int frameCount)
    {
        const int n =
            codec.encode(reinterpret_cast<const float*>(block.constData()), out.data(), frameCount, kOutputBytes);
        // Calls that return nothing add no bytes, yet their state is still recorded below. That
        // keeps the index in states equal to the number of the call.
        if (n > 0) {
            bytes.append(out.data(), n);
        }
        states.append(codec.getState());
        return n;
    }

    // Blocks of the continuing tone; returns the bytes of the last call.
    int encodeTone(int blockCount, int frameCount = kBlockFrames)
    {
        // Only the last call's count is returned; the output of the earlier ones is found in
        // bytes. nextFrame lives in the struct, so a later encodeTone continues the tone where
        // this one stopped.
        int n = 0;
        for (int block = 0; block < blockCount; ++block) {
            n = encode(toneBlock(nextFrame, frameCount), frameCount);
            nextFrame += frameCount;
        }
        return n;
    }

    OPUSEncoder& codec;
    std::vector<char> out;
    QByteArray bytes;
    QList<int> states;
    long long nextFrame = 0;
};

// An Opus codec whose libopus encoder the test can ask for its settings.
class InspectableOPUSEncoder : public OPUSEncoder
{
public:
    // Takes the raw request number because the test rows supply it at run time, where the OPUS_GET
    // macros would need it fixed in the source. Returns -1 both without a libopus encoder and for
    // a refused request, a value that no row expects.
    int libraryValue(int getRequest)
    {
        std::lock_guard<std::mutex> lock(mutex);
        opus_int32 value = -1;
        if (libraryEncoder() == nullptr || opus_encoder_ctl(libraryEncoder(), getRequest, &value) != OPUS_OK) {
            return -1;
        }
        return value;
    }

    bool hasLibraryEncoder()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return libraryEncoder() != nullptr;
    }

    // Calls the codec's own flush with the mutex held, as the other accessors here do. The return
    // value is the number of bytes written to out.
    int flushInto(std::vector<char>& out)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return flush(out.data(), static_cast<int>(out.size()));
    }
};

// Gives the tests access to settings and state that the facade does not pass on. The result is
// null if the facade holds a codec of another type.
OPUSEncoder* opusCodec(Encoder& encoder)
{
    return dynamic_cast<OPUSEncoder*>(encoder.frameCodec());
}

// Lists the state recorded with each emission from index from onwards, so a test can compare only
// what followed a certain event.
QList<int> statesOf(const EmissionCollector& collector, int from = 0)
{
    QList<int> states;
    for (int i = from; i < collector.emissions.size(); ++i) {
        states.append(collector.emissions.at(i).codecState);
    }
    return states;
}

// Every page after a serial's end-of-stream page that still carries that serial.
QString pagesAfterEnd(const QList<OggPage>& pages)
{
    QList<quint32> ended;
    for (int i = 0; i < pages.size(); ++i) {
        // Tested before the end flag is looked at, so the page that ends a serial does not count
        // against itself. The walk stops at the first offending page and describes it; an empty
        // string means there is none.
        if (ended.contains(pages.at(i).serial)) {
            return QStringLiteral("page %1 follows the end of serial %2").arg(i).arg(pages.at(i).serial);
        }
        if (pages.at(i).isEndOfStream()) {
            ended.append(pages.at(i).serial);
        }
    }
    return QString();
}

} // namespace

// Qt Test runs initTestCase first and feeds each slot from the _data slot of the same name. The
// states compared throughout are 0 for a closed codec, 1 while encoding, 6 once an end is
// requested, 3 when the stream has been closed and 5 when the next one has begun. A song change
// therefore goes 6, 3, 5, 1, where 6 is set by the request itself and the others are seen after
// encode calls.
class OPUSEncoderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void threadedFacadeWritesAValidOggOpusStream();
    void firstPagesWaitForAWholeFrame();
    void songChangeChainsStreamsWithoutGap_data();
    void songChangeChainsStreamsWithoutGap();
    void convertsOtherInputRatesTo48000();
    void parametersReachLibopus_data();
    void parametersReachLibopus();
    void bitRateChangesLiveWithinTheStream();
    void endRequestDuringRestartIsHeld();
    void failedRestartStopsTheEncoder();
    void titleAndNameFitTheCommentHeader_data();
    void titleAndNameFitTheCommentHeader();
    void callsThatEncodeNothingLeaveTheGranule_data();
    void callsThatEncodeNothingLeaveTheGranule();
    void blockLargerThanTheRingIsDropped();
    void facadeForwardsToTheOpusCodec();
    void resetStreamStartsNewSerialKeepingTheTitle();
    void flushPadsTheRemainderToAWholeFrame();

private:
    QString writeFile(const QString& name, const QByteArray& bytes);
    QVector<float> decodeWithOpusdec(const QString& path);

    // Holds the files handed to the external tools and is deleted with the test object. Tests use
    // different file names, as they all share this directory.
    QTemporaryDir m_dir;
    // Measured once from libopus in initTestCase and then used as the expected pre-skip of a
    // stream that does not continue an earlier one.
    int m_lookahead = 0;
};

// If a check fails here, Qt Test runs none of the test slots, so they can rely on the directory
// and the lookahead.
void OPUSEncoderTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_lookahead = libopusLookahead();
    QVERIFY(m_lookahead > 0);
}

QString OPUSEncoderTest::writeFile(const QString& name, const QByteArray& bytes)
{
    return EncoderTestTools::writeFile(m_dir.path(), name, bytes);
}

// Decodes to a raw float file beside the input and loads it as interleaved samples. A failing tool
// or an unreadable file gives an empty vector, which the caller notices through its frame count.
QVector<float> OPUSEncoderTest::decodeWithOpusdec(const QString& path)
{
    const QString rawPath = path + QStringLiteral(".f32");
    const EncoderTestTools::ToolResult result = EncoderTestTools::runTool(
        QStringLiteral("opusdec"), {QStringLiteral("--quiet"), QStringLiteral("--float"), path, rawPath});
    QVector<float> samples;
    if (result.exitCode != 0) {
        qWarning("opusdec failed: %s", qPrintable(result.errorOutput));
        return samples;
    }
    QFile file(rawPath);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray raw = file.readAll();
        // The integer division drops bytes that do not make a whole float, and the copy below uses
        // the same rounded size.
        samples.resize(raw.size() / static_cast<int>(sizeof(float)));
        std::memcpy(samples.data(), raw.constData(), static_cast<size_t>(samples.size()) * sizeof(float));
    }
    return samples;
}

void OPUSEncoderTest::threadedFacadeWritesAValidOggOpusStream()
{
    // 60 blocks of 2400 frames are 144000 frames, exactly 3 seconds and 150 codec frames. Since
    // nothing is left over, the last block can close the stream with its final whole frame.
    constexpr int kBlockCount = 60;
    ThreadedEncoder threaded(Encoder::Codec::Opus);
    QCOMPARE(threaded.encoder->setEncoderSoftwareName(QString::fromUtf8(softwareName())), Encoder::ErrorCode::NoError);
    QVERIFY(threaded.start());
    for (int block = 0; block < kBlockCount - 1; ++block) {
        threaded.send(toneBlock(static_cast<long long>(block) * kBlockFrames), kBlockFrames);
    }
    // The end request acts on the codec at once, not in turn with the queued blocks. Without this
    // wait an earlier block could meet the request and close the stream too soon.
    QTRY_COMPARE_WITH_TIMEOUT(threaded.collector.emissions.size(), kBlockCount - 1, kWaitMs);
    // As the station engine stops a recording: the end request, then the last block.
    QCOMPARE(threaded.encoder->opusEndStream(), Encoder::ErrorCode::NoError);
    threaded.send(toneBlock(static_cast<long long>(kBlockCount - 1) * kBlockFrames), kBlockFrames);
    QTRY_COMPARE_WITH_TIMEOUT(threaded.collector.emissions.size(), kBlockCount, kWaitMs);

    // The 59 earlier calls must leave the codec encoding, and only the block after the end request
    // may report a closed stream.
    QList<int> expectedStates(kBlockCount - 1, 1);
    expectedStates.append(3);
    QCOMPARE(statesOf(threaded.collector), expectedStates);

    const QString path = writeFile(QStringLiteral("out.opus"), threaded.collector.allBytes());
    const EncoderTestTools::ToolResult opusinfo = EncoderTestTools::runTool(QStringLiteral("opusinfo"), {path});
    QCOMPARE(opusinfo.exitCode, 0);
    const QRegularExpression lengthPattern(QStringLiteral("Playback length: (\\d+)m:([0-9.]+)s"));
    const QRegularExpressionMatch length = lengthPattern.match(opusinfo.standardOutput);
    QVERIFY2(length.hasMatch(), qPrintable(opusinfo.standardOutput));
    const double seconds = length.captured(1).toInt() * 60 + length.captured(2).toDouble();
    // The playback length leaves out the pre-skip: (144000 - 312) / 48000 is about 2.994 seconds,
    // well inside the tolerance.
    QVERIFY2(std::abs(seconds - 3.0) <= 0.03, qPrintable(QString::number(seconds)));

    const EncoderTestTools::ToolResult ogginfo = EncoderTestTools::runTool(QStringLiteral("ogginfo"), {path});
    QVERIFY2(!ogginfo.standardOutput.contains(QStringLiteral("WARNING"))
                 && !ogginfo.errorOutput.contains(QStringLiteral("WARNING")),
             qPrintable(ogginfo.standardOutput + ogginfo.errorOutput));
    const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(path, kStereo);
    QCOMPARE(decoded.exitCode, 0);
    QVERIFY2(decoded.errorOutput.isEmpty(), qPrintable(decoded.errorOutput));

    const EncoderTestTools::OggPages ogg = EncoderTestTools::readOggPages(threaded.collector.allBytes());
    QVERIFY2(ogg.error.isEmpty(), qPrintable(ogg.error));
    const QList<OggPage>& pages = ogg.pages;
    // Two header pages plus one page for each codec frame: 2 + 60 * 2400 / 960 = 152.
    QCOMPARE(pages.size(), 2 + kBlockCount * kBlockFrames / kOpusFrame);
    QCOMPARE(EncoderTestTools::oggSerials(pages).size(), 1);
    for (int i = 0; i < pages.size(); ++i) {
        const OggPage& page = pages.at(i);
        QVERIFY2(page.isCrcValid, qPrintable(QStringLiteral("page %1").arg(i)));
        QCOMPARE(page.sequence, static_cast<quint32>(i));
        QCOMPARE(page.segmentSizes().size(), 1);
        QCOMPARE(page.completedPacketCount(), 1);
        QCOMPARE(page.isBeginOfStream(), i == 0);
        QCOMPARE(page.isEndOfStream(), i == pages.size() - 1);
        // Both header pages carry granule 0. Audio starts at page 2 with 960 and reaches 150 * 960
        // = 144000 on page 151, so the pre-skip is included in the count.
        QCOMPARE(page.granulePosition, i < 2 ? 0 : static_cast<qint64>(i - 1) * kOpusFrame);
    }

    QByteArray head("OpusHead\x01\x02", 10);
    // The pre-skip is stored low byte first: 312 is 0x0138, so 0x38 is followed by 0x01.
    head.append(static_cast<char>(m_lookahead & 0xff));
    head.append(static_cast<char>(m_lookahead >> 8));
    // The length is given explicitly because the zero bytes would otherwise end the string early.
    head.append(QByteArray("\x80\xBB\x00\x00\x00\x00\x00", 7));
    QCOMPARE(pages.at(0).body, head);
    // This value and the vendor string below are tied to one libopus release. With another one
    // these two checks may need new values, while the comparisons against m_lookahead and
    // opus_get_version_string adapt by themselves.
    QCOMPARE(m_lookahead, 312);

    const OpusTags tags = parseTags(pages.at(1).body);
    QVERIFY(tags.isValid);
    QCOMPARE(tags.vendor, QByteArray(opus_get_version_string()));
    QCOMPARE(tags.vendor, QByteArray("libopus 1.3.1"));
    QCOMPARE(tags.comments, QList<QByteArray>({QByteArray("ENCODER=") + softwareName()}));
}

void OPUSEncoderTest::firstPagesWaitForAWholeFrame()
{
    constexpr int kHalfFrame = 480;
    Encoder encoder(Encoder::Codec::Opus);
    QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
    EmissionCollector collector;
    // Sender and receiver live in the same thread here, so the slot runs inside encodeSlot and the
    // emission is already there when the call returns.
    QObject::connect(&encoder, &Encoder::encodedDataAvailable, &collector, &EmissionCollector::collectSlot);
    encoder.encodeSlot(toneBlock(0, kHalfFrame), kStereo, kHalfFrame);
    encoder.encodeSlot(toneBlock(kHalfFrame, kHalfFrame), kStereo, kHalfFrame);

    QCOMPARE(collector.emissions.size(), 2);
    // A call that completes no frame still emits, with no bytes. The headers are held back too and
    // come out together with the first audio page on the second call, when 480 + 480 fills a
    // frame.
    QCOMPARE(collector.emissions.at(0).bytes.size(), 0);
    const EncoderTestTools::OggPages ogg = EncoderTestTools::readOggPages(collector.emissions.at(1).bytes);
    QVERIFY2(ogg.error.isEmpty(), qPrintable(ogg.error));
    QCOMPARE(ogg.pages.size(), 3);
    QVERIFY(ogg.pages.at(0).body.startsWith("OpusHead"));
    QCOMPARE(ogg.pages.at(2).granulePosition, static_cast<qint64>(kOpusFrame));
    // Without a software name and a title, the one comment is the bare "ENCODER=".
    const OpusTags tags = parseTags(ogg.pages.at(1).body);
    QVERIFY(tags.isValid);
    QCOMPARE(tags.comments, QList<QByteArray>({QByteArray("ENCODER=")}));
}

void OPUSEncoderTest::songChangeChainsStreamsWithoutGap_data()
{
    QTest::addColumn<int>("blockFrames");
    QTest::newRow("50 ms blocks") << kBlockFrames;
    // Blocks shorter than a frame: the restart finds less than a frame in the ring. Before,
    // it skipped the saved frame then, and the pre-skip of 960 cut 20 ms of new audio.
    QTest::newRow("10 ms blocks") << 480;
}

void OPUSEncoderTest::songChangeChainsStreamsWithoutGap()
{
    QFETCH(int, blockFrames);
    ThreadedEncoder threaded(Encoder::Codec::Opus);
    QCOMPARE(threaded.encoder->setEncoderSoftwareName(QString::fromUtf8(softwareName())), Encoder::ErrorCode::NoError);
    QVERIFY(threaded.start());
    long long nextFrame = 0;
    // Waits for each block's emission before going on, so the codec is idle when the test changes
    // its state and each emission can be matched to one block.
    const auto sendNext = [&threaded, &nextFrame, blockFrames] {
        const bool isDone = threaded.sendAndWait(toneBlock(nextFrame, blockFrames), blockFrames);
        nextFrame += blockFrames;
        return isDone;
    };
    // One second is 50 whole codec frames for either block size, so the ring is empty when the
    // song changes.
    while (nextFrame < kRate) {
        QVERIFY(sendNext());
    }

    QCOMPARE(threaded.encoder->setNewSong(QStringLiteral("abc")), Encoder::ErrorCode::NoError);
    QCOMPARE(opusCodec(*threaded.encoder)->getState(), 6);
    // The index that the next emission will get. With 50 ms blocks the very next call must close
    // the first stream, which the comparison with endIndex checks.
    const int changeIndex = threaded.collector.emissions.size();
    // The end waits for a call that drains the ring; a 50 ms block always does.
    for (int bound = 0; bound < 10 && threaded.collector.emissions.last().codecState != 3; ++bound) {
        QVERIFY(sendNext());
    }
    const int endIndex = threaded.collector.emissions.size() - 1;
    QVERIFY(sendNext());
    QVERIFY(sendNext());
    const QList<int> states = statesOf(threaded.collector, endIndex);
    QCOMPARE(states, QList<int>({3, 5, 1}));
    if (blockFrames == kBlockFrames) {
        QCOMPARE(endIndex, changeIndex);
    }

    while (nextFrame < 2 * kRate) {
        QVERIFY(sendNext());
    }
    QCOMPARE(threaded.encoder->opusEndStream(), Encoder::ErrorCode::NoError);
    for (int bound = 0; bound < 10 && threaded.collector.emissions.last().codecState != 3; ++bound) {
        QVERIFY(sendNext());
    }
    QCOMPARE(threaded.collector.emissions.last().codecState, 3);

    const QByteArray bytes = threaded.collector.allBytes();
    const QString path = writeFile(QStringLiteral("chain.opus"), bytes);
    const EncoderTestTools::OggPages ogg = EncoderTestTools::readOggPages(bytes);
    QVERIFY2(ogg.error.isEmpty(), qPrintable(ogg.error));
    const QList<quint32> serials = EncoderTestTools::oggSerials(ogg.pages);
    QCOMPARE(serials.size(), 2);
    QVERIFY(serials.at(0) != serials.at(1));
    QVERIFY2(pagesAfterEnd(ogg.pages).isEmpty(), qPrintable(pagesAfterEnd(ogg.pages)));

    const EncoderTestTools::ToolResult ogginfo = EncoderTestTools::runTool(QStringLiteral("ogginfo"), {path});
    const QString info = ogginfo.standardOutput + ogginfo.errorOutput;
    QVERIFY2(!info.contains(QStringLiteral("WARNING")), qPrintable(info));
    QCOMPARE(info.count(QStringLiteral("New logical stream")), 2);
    const int secondStream = info.indexOf(QStringLiteral("New logical stream (#2"));
    // The first stream has to end before the second begins, so the two are chained one after the
    // other and not interleaved.
    QVERIFY2(secondStream > info.indexOf(QStringLiteral("Logical stream 1 ended")), qPrintable(info));
    // Cut to the part about the second stream, so the name, title and pre-skip found below cannot
    // come from the first.
    const QString second = info.mid(secondStream);
    QVERIFY2(second.contains(QStringLiteral("ENCODER=") + QString::fromUtf8(softwareName())), qPrintable(second));
    QVERIFY2(second.contains(QStringLiteral("TITLE=abc")), qPrintable(second));
    // One whole frame, not the lookahead of 312: the second stream opens with the frame saved at
    // the change, and the decoder throws that repeat away.
    QVERIFY2(second.contains(QStringLiteral("Preskip: 960")), qPrintable(second));

    const EncoderTestTools::Decoded ffmpeg = EncoderTestTools::decode(path, kStereo);
    QCOMPARE(ffmpeg.exitCode, 0);
    QVERIFY2(ffmpeg.errorOutput.isEmpty(), qPrintable(ffmpeg.errorOutput));

    // Sample for sample against the input: a gap or a repeated stretch at the join would
    // shift the tone's phase from there on.
    const QVector<float> decoded = decodeWithOpusdec(path);
    const int decodedFrames = decoded.size() / kStereo;
    // Every whole frame that went in, less the first stream's pre-skip; the rest of the
    // last frame stays in the ring.
    QCOMPARE(decodedFrames, static_cast<int>(nextFrame / kOpusFrame * kOpusFrame) - m_lookahead);
    // Decoded sample 0 lines up with input sample 0, because removing the pre-skip cancels the
    // encoder's delay. The two can then be compared index by index.
    const QByteArray input = toneBlock(0, decodedFrames);
    const auto* expected = reinterpret_cast<const float*>(input.constData());
    const int lastWholeFrameEnd = decodedFrames / kOpusFrame * kOpusFrame;
    double worst = 0.0;
    int worstFrame = 0;
    // Leaves out the first 960 decoded frames, where the codec has just started, and the
    // incomplete stretch at the end: for 97608 frames the comparison stops at 96960.
    for (int frame = kOpusFrame; frame < lastWholeFrameEnd; ++frame) {
        for (int channel = 0; channel < kStereo; ++channel) {
            const int index = frame * kStereo + channel;
            const double difference = std::abs(static_cast<double>(decoded.at(index)) - expected[index]);
            if (difference > worst) {
                worst = difference;
                worstFrame = frame;
            }
        }
    }
    // Opus is lossy, so the samples only come close to the input. The bound allows for coding
    // error, and worstFrame tells whether a failure lies at the join.
    QVERIFY2(worst < 0.1, qPrintable(QStringLiteral("difference %1 at frame %2").arg(worst).arg(worstFrame)));
}

void OPUSEncoderTest::convertsOtherInputRatesTo48000()
{
    constexpr int kInputRate = 44100;
    // 50 ms at 44100 Hz, so 60 blocks again make 3 seconds of input.
    constexpr int kInputBlockFrames = 2205;
    constexpr int kBlockCount = 60;
    RavixTest::LogCapture log;
    Encoder encoder(Encoder::Codec::Opus);
    // Set before init, which is where the converter is opened and the notice about the rate is
    // logged.
    opusCodec(encoder)->inputSampleRate = kInputRate;
    QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
    EmissionCollector collector;
    QObject::connect(&encoder, &Encoder::encodedDataAvailable, &collector, &EmissionCollector::collectSlot);
    for (int block = 0; block < kBlockCount; ++block) {
        if (block == kBlockCount - 1) {
            QCOMPARE(encoder.opusEndStream(), Encoder::ErrorCode::NoError);
        }
        encoder.encodeSlot(toneBlock(static_cast<long long>(block) * kInputBlockFrames, kInputBlockFrames, kInputRate),
                           kStereo, kInputBlockFrames);
    }
    QCOMPARE(collector.emissions.last().codecState, 3);
    // Exactly one notice for the whole run: it must not be repeated for each block.
    QCOMPARE(log.messages().count(QStringLiteral("Sample rate 44100 is not allowed, converting to 48000")), 1);

    const QByteArray bytes = collector.allBytes();
    const EncoderTestTools::OggPages ogg = EncoderTestTools::readOggPages(bytes);
    QVERIFY2(ogg.error.isEmpty(), qPrintable(ogg.error));
    // The rate field follows the 8-byte magic, two single bytes and the 2-byte pre-skip, hence
    // offset 12. It holds the rate after conversion, not the 44100 of the input.
    QCOMPARE(le32(ogg.pages.at(0).body, 12), 48000u);
    const QString path = writeFile(QStringLiteral("converted.opus"), bytes);
    const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(path, kStereo);
    QCOMPARE(decoded.exitCode, 0);
    QVERIFY2(decoded.errorOutput.isEmpty(), qPrintable(decoded.errorOutput));
    const double seconds = static_cast<double>(decoded.samples.size()) / kStereo / kRate;
    // Input passed on without conversion would last only 132300 / 48000, about 2.76 seconds. The
    // tolerance leaves room for the pre-skip and for samples still held in the converter.
    QVERIFY2(std::abs(seconds - 3.0) <= 0.05, qPrintable(QString::number(seconds)));
    // Checks the pitch as well as the length: samples taken at 44100 Hz but played at 48000 Hz
    // would sound nearly 9 percent too high.
    const double frequency = EncoderTestTools::toneFrequency(decoded.samples, kStereo, 0, kRate);
    QVERIFY2(std::abs(frequency - EncoderTestTools::kToneHz) < 3.0, qPrintable(QString::number(frequency)));
}

void OPUSEncoderTest::parametersReachLibopus_data()
{
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("initResult");
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("message");

    // Quality runs opposite to libopus's complexity, as 10 - quality: 0 gives 10 and 4 gives 6. By
    // that rule the row with 11 would need -1, which is outside libopus's range of 0 to 10, so
    // init must fail.
    QTest::newRow("quality 0") << "quality" << 0 << 0 << OPUS_GET_COMPLEXITY_REQUEST << 10 << QString();
    QTest::newRow("quality 4") << "quality" << 4 << 0 << OPUS_GET_COMPLEXITY_REQUEST << 6 << QString();
    // libopus numbers its bandwidths from 1101 for the narrowest to 1105 for the full band. Value
    // 2 selects 1101 + 2 = 1103, while 7 and -1 are out of range and fall back to 1105.
    QTest::newRow("bandwidth 7") << "bandwidth" << 7 << 0 << OPUS_GET_MAX_BANDWIDTH_REQUEST << 1105 << QString();
    QTest::newRow("bandwidth -1") << "bandwidth" << -1 << 0 << OPUS_GET_MAX_BANDWIDTH_REQUEST << 1105 << QString();
    QTest::newRow("bandwidth 2") << "bandwidth" << 2 << 0 << OPUS_GET_MAX_BANDWIDTH_REQUEST << 1103 << QString();
    // Given in kbit/s and passed to libopus in bit/s. 7 and 511 are replaced by 128, while 96 is
    // passed on as 96000.
    QTest::newRow("bitRate 7") << "bitRate" << 7 << 0 << OPUS_GET_BITRATE_REQUEST << 128000 << QString();
    QTest::newRow("bitRate 511") << "bitRate" << 511 << 0 << OPUS_GET_BITRATE_REQUEST << 128000 << QString();
    QTest::newRow("bitRate 96") << "bitRate" << 96 << 0 << OPUS_GET_BITRATE_REQUEST << 96000 << QString();
    QTest::newRow("quality 11") << "quality" << 11 << 2 << 0 << 0
                                << "OPUSEncoder::privateInit: Setting opus parameters failed";
    // libopus encodes one or two channels only, so creating the encoder fails. In the rows where
    // init fails, request and expected are unused zeros.
    QTest::newRow("3 channels") << "channelCount" << 3 << 2 << 0 << 0
                                << QStringLiteral("OPUSEncoder::privateInit: opus_encoder_create() failed with error: %1")
                                       .arg(QString::fromUtf8(opus_strerror(OPUS_BAD_ARG)));
    QTest::newRow("input rate 0") << "inputSampleRate" << 0 << 2 << 0 << 0
                                  << "OPUSEncoder::openConverter: Error while initializing sample rate converter: "
                                     "Invalid channel count or sample rate";
}

void OPUSEncoderTest::parametersReachLibopus()
{
    QFETCH(QString, parameter);
    QFETCH(int, value);
    QFETCH(int, initResult);
    QFETCH(int, request);
    QFETCH(int, expected);
    QFETCH(QString, message);

    const auto apply = [&parameter, value](OPUSEncoder& codec) {
        if (parameter == QLatin1String("quality")) {
            codec.quality = value;
        } else if (parameter == QLatin1String("bandwidth")) {
            codec.bandwidth = value;
        } else if (parameter == QLatin1String("bitRate")) {
            codec.bitRate = value;
        } else if (parameter == QLatin1String("inputSampleRate")) {
            codec.inputSampleRate = value;
        } else {
            // Reached by every other parameter name, so a new kind of row needs its own branch
            // above or it would change the channel count.
            codec.channelCount = value;
        }
    };

    InspectableOPUSEncoder codec;
    apply(codec);
    if (initResult != 0) {
        // Has to be registered before init. Each call covers one message, and Qt Test fails the
        // test if that message never arrives, so this also proves that the error is logged.
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    }
    QCOMPARE(codec.init(), initResult);
    if (initResult != 0) {
        QCOMPARE(codec.getState(), 0);
        // A failed init must leave no libopus encoder behind, also when the failure came after its
        // creation, as with a refused complexity.
        QVERIFY(!codec.hasLibraryEncoder());

        // The facade passes the codec's number on.
        Encoder encoder(Encoder::Codec::Opus);
        apply(*opusCodec(encoder));
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
        QTest::ignoreMessage(QtCriticalMsg, "Encoder::init: Function failed with error: 2");
        QCOMPARE(encoder.init(), Encoder::ErrorCode::InitFailed);
        return;
    }
    QCOMPARE(codec.libraryValue(request), expected);
    if (parameter == QLatin1String("bitRate")) {
        // The codec writes the replacement back to its own setting, so after a request for 7 it
        // reads 128.
        QCOMPARE(codec.bitRate.load(), expected / 1000);
    }
}

void OPUSEncoderTest::bitRateChangesLiveWithinTheStream()
{
    // 20 blocks are 48000 frames, exactly 50 codec frames. The ring is empty at the change, so no
    // audio sent at the first rate ends up in a packet of the second.
    constexpr int kBlocksPerRate = 20;
    ThreadedEncoder threaded(Encoder::Codec::Opus);
    OPUSEncoder* codec = opusCodec(*threaded.encoder);
    // With a constant bit rate the packet size follows directly from the rate, which lets the test
    // check exact sizes.
    codec->bitRateMode = OPUSEncoder::BitRateMode::CBR;
    QVERIFY(threaded.start());
    long long nextFrame = 0;
    for (int block = 0; block < kBlocksPerRate; ++block, nextFrame += kBlockFrames) {
        threaded.send(toneBlock(nextFrame), kBlockFrames);
    }
    // The new rate applies to whatever is encoded next, so blocks still queued at this point would
    // be encoded at 64 instead of 128.
    QTRY_COMPARE_WITH_TIMEOUT(threaded.collector.emissions.size(), kBlocksPerRate, kWaitMs);
    codec->bitRate = 64;
    for (int block = 0; block < kBlocksPerRate; ++block, nextFrame += kBlockFrames) {
        threaded.send(toneBlock(nextFrame), kBlockFrames);
    }
    QTRY_COMPARE_WITH_TIMEOUT(threaded.collector.emissions.size(), 2 * kBlocksPerRate, kWaitMs);
    int bitRate = 0;
    QCOMPARE(threaded.encoder->getBitRate(bitRate), Encoder::ErrorCode::NoError);
    QCOMPARE(bitRate, 64);

    QByteArray before;
    QByteArray after;
    for (int i = 0; i < threaded.collector.emissions.size(); ++i) {
        (i < kBlocksPerRate ? before : after) += threaded.collector.emissions.at(i).bytes;
    }
    const EncoderTestTools::OggPages first = EncoderTestTools::readOggPages(before);
    const EncoderTestTools::OggPages second = EncoderTestTools::readOggPages(after);
    QVERIFY(first.error.isEmpty() && second.error.isEmpty());
    for (int i = 2; i < first.pages.size(); ++i) {
        // 128000 bit/s for 20 ms is 2560 bits, or 320 bytes. At 64000 bit/s the pages below must
        // hold 160. Counting starts at 2 to pass over the header pages.
        QCOMPARE(first.pages.at(i).body.size(), 320);
    }
    QCOMPARE(second.pages.size(), kBlocksPerRate * kBlockFrames / kOpusFrame);
    for (const OggPage& page : second.pages) {
        QCOMPARE(page.body.size(), 160);
        // The same serial and no begin or end flag show that the rate changed inside the running
        // stream, without a restart.
        QCOMPARE(page.serial, first.pages.first().serial);
        QVERIFY(!page.isBeginOfStream() && !page.isEndOfStream());
    }
}

void OPUSEncoderTest::endRequestDuringRestartIsHeld()
{
    // Before: an end request in state 3 replaced the pending restart, and packets went on
    // into the logical stream that had already ended.
    ThreadedEncoder threaded(Encoder::Codec::Opus);
    QVERIFY(threaded.start());
    OPUSEncoder* codec = opusCodec(*threaded.encoder);
    long long nextFrame = 0;
    const auto sendNext = [&threaded, &nextFrame] {
        const bool isDone = threaded.sendAndWait(toneBlock(nextFrame), kBlockFrames);
        nextFrame += kBlockFrames;
        return isDone;
    };
    for (int block = 0; block < 10; ++block) {
        QVERIFY(sendNext());
    }
    QCOMPARE(threaded.encoder->setNewSong(QStringLiteral("a")), Encoder::ErrorCode::NoError);
    // Stops right after the call that closed the first stream, while the restart for the new song
    // is still pending. The end request has to arrive in exactly this state.
    for (int bound = 0; bound < 5 && codec->getState() != 3; ++bound) {
        QVERIFY(sendNext());
    }
    QCOMPARE(codec->getState(), 3);
    const int from = threaded.collector.emissions.size();
    QCOMPARE(threaded.encoder->opusEndStream(), Encoder::ErrorCode::NoError);
    // The request is accepted, but the state does not show it, since the pending restart must come
    // first.
    QCOMPARE(codec->getState(), 3);
    for (int block = 0; block < 4; ++block) {
        QVERIFY(sendNext());
    }
    // The first call carries out the restart, the second then honours the held end request, the
    // third starts another stream and the fourth encodes normally.
    QCOMPARE(statesOf(threaded.collector, from), QList<int>({5, 3, 5, 1}));
    QCOMPARE(threaded.encoder->opusEndStream(), Encoder::ErrorCode::NoError);
    QVERIFY(sendNext());
    QCOMPARE(threaded.collector.emissions.last().codecState, 3);

    const QByteArray bytes = threaded.collector.allBytes();
    const EncoderTestTools::OggPages ogg = EncoderTestTools::readOggPages(bytes);
    QVERIFY2(ogg.error.isEmpty(), qPrintable(ogg.error));
    const QList<quint32> serials = EncoderTestTools::oggSerials(ogg.pages);
    // One stream before the song change, one closed by the held request and one closed by the last
    // request. Each must have its own end page.
    QCOMPARE(serials.size(), 3);
    int endPages = 0;
    for (const OggPage& page : ogg.pages) {
        endPages += page.isEndOfStream() ? 1 : 0;
    }
    QCOMPARE(endPages, 3);
    QVERIFY2(pagesAfterEnd(ogg.pages).isEmpty(), qPrintable(pagesAfterEnd(ogg.pages)));
    const EncoderTestTools::ToolResult ogginfo =
        EncoderTestTools::runTool(QStringLiteral("ogginfo"), {writeFile(QStringLiteral("held.opus"), bytes)});
    const QString info = ogginfo.standardOutput + ogginfo.errorOutput;
    QVERIFY2(!info.contains(QStringLiteral("WARNING")), qPrintable(info));
    QCOMPARE(info.count(QStringLiteral("New logical stream")), 3);
}

void OPUSEncoderTest::failedRestartStopsTheEncoder()
{
    // Before: the failed re-open left encode working on a destroyed libopus encoder.
    Encoder encoder(Encoder::Codec::Opus);
    QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
    EmissionCollector collector;
    QObject::connect(&encoder, &Encoder::encodedDataAvailable, &collector, &EmissionCollector::collectSlot);
    long long nextFrame = 0;
    for (int block = 0; block < 4; ++block, nextFrame += kBlockFrames) {
        encoder.encodeSlot(toneBlock(nextFrame), kStereo, kBlockFrames);
    }
    // The running encoder is not affected; the value is read when the stream is opened again for
    // the new song, which makes that restart fail.
    opusCodec(encoder)->quality = 11;
    QCOMPARE(encoder.setNewSong(QStringLiteral("next")), Encoder::ErrorCode::NoError);
    encoder.encodeSlot(toneBlock(nextFrame), kStereo, kBlockFrames);
    nextFrame += kBlockFrames;
    // The end of the old stream is written before the restart is tried, so this call still
    // succeeds and the failure comes with the next block.
    QCOMPARE(collector.emissions.last().codecState, 3);

    QTest::ignoreMessage(QtCriticalMsg, "OPUSEncoder::privateInit: Setting opus parameters failed");
    encoder.encodeSlot(toneBlock(nextFrame), kStereo, kBlockFrames);
    nextFrame += kBlockFrames;
    QCOMPARE(collector.emissions.last().codecState, 0);
    QCOMPARE(collector.emissions.last().bytes.size(), 0);
    QCOMPARE(opusCodec(encoder)->getLastErrorMessage(),
             QStringLiteral("OPUSEncoder::privateInit: Setting opus parameters failed"));

    for (int block = 0; block < 2; ++block, nextFrame += kBlockFrames) {
        // Registered in each round because one registration covers one message, and each call on
        // the closed codec logs its own.
        QTest::ignoreMessage(QtCriticalMsg, "OPUSEncoder::encode: Encoder not initialized");
        encoder.encodeSlot(toneBlock(nextFrame), kStereo, kBlockFrames);
        QCOMPARE(collector.emissions.last().codecState, 0);
        QCOMPARE(collector.emissions.last().bytes.size(), 0);
        QCOMPARE(opusCodec(encoder)->getLastErrorCode(), 1);
    }
    // Four normal blocks, the closing one, the failing one and two refused ones: the facade emits
    // for failed calls too, with no bytes.
    QCOMPARE(collector.emissions.size(), 8);

    // The stream written up to the failure is complete and closed.
    const EncoderTestTools::OggPages ogg = EncoderTestTools::readOggPages(collector.allBytes());
    QVERIFY2(ogg.error.isEmpty(), qPrintable(ogg.error));
    QVERIFY(ogg.pages.last().isEndOfStream());
    QCOMPARE(EncoderTestTools::oggSerials(ogg.pages).size(), 1);
}

void OPUSEncoderTest::titleAndNameFitTheCommentHeader_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("titleCommentBytes");

    // The whole comment is limited to 255 bytes, and TITLE= takes 6, leaving 249. Two-byte
    // characters fit 124 times, so 248 + 6 = 254, while 300 ASCII characters are cut to 249 and
    // fill all 255.
    QTest::newRow("150 two-byte characters") << QString(150, QChar(0x00e9)) << QByteArray("RAVIX") << 254;
    QTest::newRow("300 ASCII characters") << QString(300, QLatin1Char('x')) << QByteArray("RAVIX") << 255;
    // Must come through unchanged, as 6 + 6 = 12 bytes; if the title were used as a printf format,
    // the directives would be replaced.
    QTest::newRow("format directives") << QStringLiteral("%s%n%x") << QByteArray() << 12;
    // A title of 249 bytes fits exactly and is not cut. The long name shows that the limit applies
    // to the title comment, not to the name or to the header as a whole.
    QTest::newRow("2000-byte software name") << QString(249, QLatin1Char('t')) << QByteArray(2000, 'n') << 255;
}

void OPUSEncoderTest::titleAndNameFitTheCommentHeader()
{
    QFETCH(QString, title);
    QFETCH(QByteArray, name);
    QFETCH(int, titleCommentBytes);

    OPUSEncoder codec;
    codec.encoderSoftwareName = name;
    QCOMPARE(codec.init(), 0);
    DirectRun run(codec);
    // Two blocks fill five frames exactly, so the next block closes the stream and the three calls
    // after the title change give 3, 5, 1.
    run.encodeTone(2);
    QCOMPARE(codec.updateSong(title), 0);
    run.encodeTone(3);
    QCOMPARE(run.states.mid(2), QList<int>({3, 5, 1}));

    const EncoderTestTools::OggPages ogg = EncoderTestTools::readOggPages(run.bytes);
    QVERIFY2(ogg.error.isEmpty(), qPrintable(ogg.error));
    const QList<quint32> serials = EncoderTestTools::oggSerials(ogg.pages);
    QCOMPARE(serials.size(), 2);
    const QList<QByteArray> packets = EncoderTestTools::oggPackets(ogg.pages, serials.at(1));
    // The first packet of a stream is its OpusHead and the second its OpusTags. The second serial
    // is used because the title belongs to the stream that starts after the change.
    const OpusTags tags = parseTags(packets.at(1));
    QVERIFY(tags.isValid);
    QCOMPARE(tags.comments.size(), 2);
    QCOMPARE(tags.comments.at(0), QByteArray("ENCODER=") + name);
    const QByteArray titleComment = tags.comments.at(1);
    QCOMPARE(titleComment.size(), titleCommentBytes);
    QVERIFY(titleComment.startsWith("TITLE="));
    // Cut on a whole character: the bytes decode to a prefix of the title.
    const QString kept = QString::fromUtf8(titleComment.mid(6));
    // A character cut in half would decode to a replacement character and encode back to other
    // bytes, so this comparison would fail.
    QCOMPARE(kept.toUtf8(), titleComment.mid(6));
    QVERIFY(title.startsWith(kept));

    // Sets the state that the facade's end request leads to, so that the file given to opusinfo
    // ends with a closed stream.
    codec.setState(6);
    run.encodeTone(1);
    QCOMPARE(run.states.last(), 3);
    const EncoderTestTools::ToolResult opusinfo = EncoderTestTools::runTool(
        QStringLiteral("opusinfo"), {writeFile(QStringLiteral("tags.opus"), run.bytes)});
    QVERIFY2(opusinfo.exitCode == 0, qPrintable(opusinfo.standardOutput + opusinfo.errorOutput));
    QVERIFY2(opusinfo.standardOutput.contains(QStringLiteral("TITLE=")), qPrintable(opusinfo.standardOutput));
}

void OPUSEncoderTest::callsThatEncodeNothingLeaveTheGranule_data()
{
    QTest::addColumn<int>("inputRate");
    QTest::addColumn<int>("frameCount");
    QTest::addColumn<QString>("message");

    QTest::newRow("no frames") << kRate << 0 << "OPUSEncoder::encode: frameCount == 0 || encBufSize == 0";
    // The converter holds the one frame back in its filter.
    QTest::newRow("44100 Hz, one frame") << 44100 << 1 << QString();
}

void OPUSEncoderTest::callsThatEncodeNothingLeaveTheGranule()
{
    QFETCH(int, inputRate);
    QFETCH(int, frameCount);
    QFETCH(QString, message);

    OPUSEncoder codec;
    codec.inputSampleRate = inputRate;
    QCOMPARE(codec.init(), 0);
    DirectRun run(codec);
    if (!message.isEmpty()) {
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    }
    // The block always holds one frame of data, also when frameCount is 0, so the codec is given a
    // valid pointer and only the count differs.
    QCOMPARE(run.encode(toneBlock(0, 1, inputRate), frameCount), 0);
    if (!message.isEmpty()) {
        QCOMPARE(codec.getLastErrorCode(), 3);
    }
    QCOMPARE(codec.getState(), 1);

    // 50 ms of input complete two frames, the first at granule 960.
    const int blockFrames = inputRate / 20;
    run.encode(toneBlock(1, blockFrames, inputRate), blockFrames);
    const EncoderTestTools::OggPages ogg = EncoderTestTools::readOggPages(run.bytes);
    QVERIFY2(ogg.error.isEmpty(), qPrintable(ogg.error));
    QCOMPARE(ogg.pages.size(), 4);
    // If the empty call had moved the count on, the first audio page would not stand at 960.
    QCOMPARE(ogg.pages.at(2).granulePosition, 960);
    QCOMPARE(ogg.pages.at(3).granulePosition, 1920);
}

void OPUSEncoderTest::blockLargerThanTheRingIsDropped()
{
    // A stereo float frame is 8 bytes, so 153600 bytes hold 19200 frames, and this is one more
    // than fits.
    constexpr int kTooManyFrames = 153600 / 8 + 1;
    Encoder encoder(Encoder::Codec::Opus);
    QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
    EmissionCollector collector;
    QObject::connect(&encoder, &Encoder::encodedDataAvailable, &collector, &EmissionCollector::collectSlot);

    QTest::ignoreMessage(QtWarningMsg, "OPUSEncoder::encode: Writing to ring buffer failed with error: -1");
    encoder.encodeSlot(toneBlock(0, kTooManyFrames), kStereo, kTooManyFrames);
    QCOMPARE(opusCodec(encoder)->getLastErrorCode(), 4);
    QCOMPARE(collector.emissions.size(), 1);
    QCOMPARE(collector.emissions.at(0).bytes.size(), 0);
    // Refusing a block is no reason to stop: the state stays at encoding, and only the error code
    // and the warning report the loss.
    QCOMPARE(collector.emissions.at(0).codecState, 1);

    // The stream goes on with the next block as if the refused one never came.
    encoder.encodeSlot(toneBlock(0), kStereo, kBlockFrames);
    const EncoderTestTools::OggPages ogg = EncoderTestTools::readOggPages(collector.allBytes());
    QVERIFY2(ogg.error.isEmpty(), qPrintable(ogg.error));
    // Two header pages and the two frames that one block gives from an empty ring. More pages
    // would mean that part of the refused block had been stored.
    QCOMPARE(ogg.pages.size(), 4);
    QCOMPARE(ogg.pages.at(3).granulePosition, 1920);
}

void OPUSEncoderTest::facadeForwardsToTheOpusCodec()
{
    Encoder encoder(Encoder::Codec::Opus);
    OPUSEncoder* codec = opusCodec(encoder);
    QVERIFY(codec != nullptr);
    // Nothing to end before init: the codec stays closed.
    QCOMPARE(encoder.opusEndStream(), Encoder::ErrorCode::NoError);
    QCOMPARE(codec->getState(), 0);
    QTest::ignoreMessage(QtCriticalMsg, "OPUSEncoder::updateSong: Encoder not initialized");
    // Called on the codec itself to see its own error number, 1 for a codec that is not
    // initialized.
    QCOMPARE(codec->updateSong(QStringLiteral("early")), 1);
    QTest::ignoreMessage(QtCriticalMsg, "OPUSEncoder::reInit: Encoder not initialized");
    QTest::ignoreMessage(QtCriticalMsg, "Encoder::opusResetStream: Failed to reinit Opus encoder");
    QCOMPARE(encoder.opusResetStream(), Encoder::ErrorCode::InitFailed);

    QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
    QCOMPARE(encoder.getCodecName(), QStringLiteral("OPUS"));
    QCOMPARE(encoder.getSupportedSampleRates(), QList<int>({48000}));
    const QList<int> bitRates = encoder.getSupportedBitRates();
    QCOMPARE(bitRates.size(), 20);
    QCOMPARE(bitRates.last(), 510);
    int inputRate = 0;
    int outputRate = 0;
    QCOMPARE(encoder.getInputSampleRate(inputRate), Encoder::ErrorCode::NoError);
    QCOMPARE(encoder.getOutputSampleRate(outputRate), Encoder::ErrorCode::NoError);
    QCOMPARE(inputRate, 48000);
    QCOMPARE(outputRate, 48000);

    QCOMPARE(encoder.flush(), Encoder::ErrorCode::NoError);
    QCOMPARE(codec->getState(), 1);
    QCOMPARE(encoder.opusStartNewStream(), Encoder::ErrorCode::NoError);
    QCOMPARE(codec->getState(), 6);
    // Puts the codec back to encoding between the requests, so each check of 6 shows that the
    // request just made set it. Ending, starting anew and changing the song all begin by asking
    // for the end of the current stream.
    codec->setState(1);
    QCOMPARE(encoder.opusEndStream(), Encoder::ErrorCode::NoError);
    QCOMPARE(codec->getState(), 6);
    codec->setState(1);
    QCOMPARE(encoder.setNewSong(QStringLiteral("song")), Encoder::ErrorCode::NoError);
    QCOMPARE(codec->getState(), 6);
}

void OPUSEncoderTest::resetStreamStartsNewSerialKeepingTheTitle()
{
    Encoder encoder(Encoder::Codec::Opus);
    QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
    EmissionCollector collector;
    QObject::connect(&encoder, &Encoder::encodedDataAvailable, &collector, &EmissionCollector::collectSlot);
    long long nextFrame = 0;
    const auto encodeBlocks = [&](int count) {
        for (int block = 0; block < count; ++block, nextFrame += kBlockFrames) {
            encoder.encodeSlot(toneBlock(nextFrame), kStereo, kBlockFrames);
        }
    };
    // Two blocks leave the ring empty, and the three after the title change close the first stream
    // and start the titled one, so the reset meets a codec that is encoding normally.
    encodeBlocks(2);
    QCOMPARE(encoder.setNewSong(QStringLiteral("kept")), Encoder::ErrorCode::NoError);
    encodeBlocks(3);
    // Taken before the reset, so that the bytes from this index on are those of the new stream
    // alone.
    const int resetIndex = collector.emissions.size();
    QCOMPARE(encoder.opusResetStream(), Encoder::ErrorCode::NoError);
    QCOMPARE(opusCodec(encoder)->getState(), 1);
    encodeBlocks(2);

    QByteArray afterReset;
    for (int i = resetIndex; i < collector.emissions.size(); ++i) {
        afterReset += collector.emissions.at(i).bytes;
    }
    const EncoderTestTools::OggPages all = EncoderTestTools::readOggPages(collector.allBytes());
    const EncoderTestTools::OggPages reset = EncoderTestTools::readOggPages(afterReset);
    QVERIFY(all.error.isEmpty() && reset.error.isEmpty());
    // The untitled stream, the titled one and the one after the reset, which must be the last
    // serial in the output.
    QCOMPARE(EncoderTestTools::oggSerials(all.pages).size(), 3);
    QVERIFY(reset.pages.at(0).isBeginOfStream());
    QCOMPARE(reset.pages.at(0).serial, EncoderTestTools::oggSerials(all.pages).last());
    // The granule count starts again with the new stream, so its first audio page stands at one
    // frame.
    QCOMPARE(reset.pages.at(2).granulePosition, 960);
    const OpusTags tags = parseTags(reset.pages.at(1).body);
    QVERIFY(tags.isValid);
    QCOMPARE(tags.comments.last(), QByteArray("TITLE=kept"));
    // A reset stream starts afresh: its pre-skip is the encoder's lookahead.
    QCOMPARE(static_cast<int>(le32(reset.pages.at(0).body, 10) & 0xffff), m_lookahead);
}

void OPUSEncoderTest::flushPadsTheRemainderToAWholeFrame()
{
    constexpr int kHalfFrame = 480;
    InspectableOPUSEncoder codec;
    std::vector<char> out(kOutputBytes);
    QTest::ignoreMessage(QtCriticalMsg, "OPUSEncoder::flush: Encoder not initialized");
    // Without an encoder flush must write nothing and return 0, besides logging the message.
    QCOMPARE(codec.flushInto(out), 0);

    QCOMPARE(codec.init(), 0);
    DirectRun run(codec);
    QCOMPARE(run.encode(toneBlock(0, kHalfFrame), kHalfFrame), 0);
    const int n = codec.flushInto(out);
    const EncoderTestTools::OggPages ogg = EncoderTestTools::readOggPages(QByteArray(out.data(), n));
    QVERIFY2(ogg.error.isEmpty(), qPrintable(ogg.error));
    QCOMPARE(ogg.pages.size(), 3);
    // The 480 samples are filled up to 960, and the granule counts the padding as well. The two
    // header pages come first because no audio had been written before the flush.
    QCOMPARE(ogg.pages.at(2).granulePosition, 960);
    // The ring is empty again: the next half frame completes nothing.
    QCOMPARE(run.encode(toneBlock(kHalfFrame, kHalfFrame), kHalfFrame), 0);
}

// The test class is defined in a source file and uses Q_OBJECT, so the generated moc code has to
// be included here, after the class is complete.
RAVIX_TEST_GUILESS_MAIN(OPUSEncoderTest)
#include "OPUSEncoderTest.moc"
