/*
 * Drives the Vorbis encoder with a sine tone and judges the Ogg bytes it emits by their page
 * structure, by ogginfo's report and by decoding them back to samples. In the threaded tests a
 * ToneFeeder waits for each block, so the collector's emissions line up with the blocks sent.
 * Options for the first stream are set before start(), and the flush request goes out before the
 * last block. The codec state is 1 while a stream runs, 2 once a song change is requested, 4 when
 * the stream has been closed and 0 after a failed reopen.
 */
#include <QtTest>

#include <atomic>
#include <cmath>
#include <thread>

#include "EncoderTestTools.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "core/Version.h"
#include "encoders/Encoder.h"
#include "encoders/VorbisEncoder.h"

using EncoderTestTools::OggPage;

namespace {

constexpr int kRate = 48000;
constexpr int kStereo = 2;
// 48000 / 20 gives 2400 frames a block and 44100 / 20 gives 2205, both without remainder, so 60
// blocks last exactly 3 s at either rate.
constexpr int kBlocksPerSecond = 20;
constexpr int kBlockCount = 60;
constexpr int kWaitMs = 20000;

// Lists the codec state stored with each emission, in order, so a test can compare the whole
// course of a run in one step.
QList<int> statesOf(const EmissionCollector& collector)
{
    QList<int> states;
    for (const EmissionCollector::Emission& emission : collector.emissions) {
        states.append(emission.codecState);
    }
    return states;
}

// Reaches the codec behind the encoder, so that tests can set its public fields and read its
// state. The cast gives null if the codec is of another type. The pointer is borrowed, and no
// caller here deletes it.
VorbisEncoder* vorbisOf(const ThreadedEncoder& threaded)
{
    return dynamic_cast<VorbisEncoder*>(threaded.encoder->frameCodec());
}

// Feeds 50 ms blocks of the tone at the given rate, block after block, each waited for.
class ToneFeeder
{
public:
    // Keeps only a reference, so the ThreadedEncoder has to outlive the feeder.
    ToneFeeder(ThreadedEncoder& threaded, int channelCount = kStereo, int sampleRate = kRate)
        : m_threaded(threaded)
        , m_channelCount(channelCount)
        , m_sampleRate(sampleRate)
    {
    }

    // Stops at the first block whose wait fails and returns false, leaving the remaining blocks
    // unsent. A count of 0 sends nothing and returns true.
    bool send(int blockCount)
    {
        const int frames = m_sampleRate / kBlocksPerSecond;
        for (int block = 0; block < blockCount; ++block) {
            const QByteArray pcm = EncoderTestTools::sineBlock(frames, m_channelCount, m_sampleRate,
                                                               EncoderTestTools::kToneHz, m_nextFrame);
            // The position carries over between calls, so a later send() takes up the tone where
            // the last one stopped. Starting again at 0 could put a jump into the audio.
            m_nextFrame += frames;
            if (!m_threaded.sendAndWait(pcm, frames)) {
                return false;
            }
        }
        return true;
    }

    // As the station engine ends a recording: the flush request, then the last block.
    bool sendLastWithFlush()
    {
        // The flush request must come first: it makes the block that follows the closing one,
        // whose emission then carries the end of the stream. If flush() fails, the last block is
        // not sent.
        return m_threaded.encoder->flush() == Encoder::ErrorCode::NoError && send(1);
    }

private:
    ThreadedEncoder& m_threaded;
    int m_channelCount;
    int m_sampleRate;
    long long m_nextFrame = 0;
};

// Puts both output channels into one text, so a search for a warning finds it whichever channel
// the tool wrote it to.
QString joined(const EncoderTestTools::ToolResult& result)
{
    return result.standardOutput + result.errorOutput;
}

// The lines of ogginfo's output that describe the header's bit rates.
QStringList bitRateLines(const QString& ogginfo)
{
    QStringList lines;
    for (const QString& line : ogginfo.split(QLatin1Char('\n'))) {
        // The average is left out because it is measured from the encoded audio and varies with
        // it, while the nominal, upper and lower values come from the header.
        if (line.contains(QStringLiteral("bitrate")) && !line.contains(QStringLiteral("Average"))) {
            lines.append(line.trimmed());
        }
    }
    return lines;
}

// The samples are interleaved, so the count is divided by the channels first: 288000 stereo
// samples are 144000 frames, or 3.0 s at 48000 Hz. The rate is fixed at kRate, which also fits the
// converted stream because its output is 48000 Hz.
double decodedSeconds(const EncoderTestTools::Decoded& decoded, int channelCount)
{
    return static_cast<double>(decoded.samples.size()) / channelCount / kRate;
}

} // namespace

// Each test builds its own encoder, so no codec state passes from one to the next. They share only
// the temporary directory.
class VorbisEncoderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void streamIsValidWithHeadersFirst_data();
    void streamIsValidWithHeadersFirst();
    void monoAndConvertedRate();
    void bitRateModes_data();
    void bitRateModes();
    void songChangeChainsANewLogicalStream();
    void newStreamStartsWithHeadersAndDropsTheOldOne();
    void refusedQualityOnReopenStopsTheEncoder();
    void refusesBlocksLargerThanTheRing();
    void songRequestsFromAnotherThread();

private:
    QString writeFile(const QString& name, const QByteArray& bytes);
    // Runs 3 s of the tone through a started encoder and returns ogginfo's output for it.
    QString encodeThreeSeconds(ThreadedEncoder& threaded, const QString& name, int blockCount = kBlockCount);

    // Holds the files handed to the external tools; the directory is removed together with the
    // test object.
    QTemporaryDir m_dir;
};

void VorbisEncoderTest::initTestCase()
{
    // Qt Test runs this slot before all others and skips them if it fails, so no test tries to
    // write to a missing directory.
    QVERIFY(m_dir.isValid());
}

QString VorbisEncoderTest::writeFile(const QString& name, const QByteArray& bytes)
{
    return EncoderTestTools::writeFile(m_dir.path(), name, bytes);
}

// The count includes the flushed block: 60 means 59 plain blocks and a last one. bitRateModes
// passes 20, which makes 1 s instead of 3. A failed send returns an empty string, which callers
// must not take for a clean report.
QString VorbisEncoderTest::encodeThreeSeconds(ThreadedEncoder& threaded, const QString& name, int blockCount)
{
    ToneFeeder feeder(threaded);
    if (!feeder.send(blockCount - 1) || !feeder.sendLastWithFlush()) {
        return QString();
    }
    const QString path = writeFile(name, threaded.collector.allBytes());
    return joined(EncoderTestTools::runTool(QStringLiteral("ogginfo"), {path}));
}

void VorbisEncoderTest::streamIsValidWithHeadersFirst_data()
{
    QTest::addColumn<QString>("softwareName");
    QTest::addColumn<QString>("encoderComment");
    // With an empty name the comment still has to be there, reduced to the plain program name.
    QTest::newRow("empty name") << QString() << QStringLiteral("ENCODER=RAVIX");
    const QString named = QStringLiteral("RAVIX ") + QLatin1String(Ravix::kVersion);
    QTest::newRow("name and version") << named << QStringLiteral("ENCODER=") + named;
}

// Follows one stream from its first header page to its end mark, then has ogginfo and a decoder
// confirm what the page checks found.
void VorbisEncoderTest::streamIsValidWithHeadersFirst()
{
    QFETCH(QString, softwareName);
    QFETCH(QString, encoderComment);
    ThreadedEncoder threaded(Encoder::Codec::Vorbis);
    QVERIFY(vorbisOf(threaded) != nullptr);
    // The name is set before start() because it goes into the comment header, which leaves the
    // encoder with the very first block.
    QCOMPARE(threaded.encoder->setEncoderSoftwareName(softwareName), Encoder::ErrorCode::NoError);
    QVERIFY(threaded.start());
    ToneFeeder feeder(threaded);
    QVERIFY(feeder.send(kBlockCount - 1));
    QVERIFY(feeder.sendLastWithFlush());

    // 59 blocks in the running state, then 4 for the block that closed the stream. Comparing the
    // whole list also proves that each block gave exactly one emission.
    QList<int> expectedStates(kBlockCount - 1, 1);
    expectedStates.append(4);
    QCOMPARE(statesOf(threaded.collector), expectedStates);

    // The first call: the identification packet alone on the BOS page, comment and setup on
    // the second, before any audio page.
    const EncoderTestTools::OggPages first = EncoderTestTools::readOggPages(threaded.collector.emissions.first().bytes);
    QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
    QVERIFY(first.pages.size() >= 2);
    QVERIFY(first.pages.at(0).isBeginOfStream());
    QCOMPARE(first.pages.at(0).completedPacketCount(), 1);
    // The first byte of a Vorbis header packet is its type, 1 for identification and 3 for
    // comment. The escape ends before the "v", which is not a hex digit.
    QVERIFY(first.pages.at(0).body.startsWith("\x01vorbis"));
    QCOMPARE(first.pages.at(1).completedPacketCount(), 2);
    QVERIFY(first.pages.at(1).body.startsWith("\x03vorbis"));
    // Position 0 shows that no audio has been completed by the end of the header pages.
    QCOMPARE(first.pages.at(1).granulePosition, 0);

    const QByteArray bytes = threaded.collector.allBytes();
    const EncoderTestTools::OggPages all = EncoderTestTools::readOggPages(bytes);
    QVERIFY2(all.error.isEmpty(), qPrintable(all.error));
    QVERIFY(all.pages.last().isEndOfStream());
    // The closing page has to be in the last block's own emission, so the caller gets the complete
    // stream without another call after the flush.
    const EncoderTestTools::OggPages tail = EncoderTestTools::readOggPages(threaded.collector.emissions.last().bytes);
    QVERIFY(!tail.pages.isEmpty() && tail.pages.last().isEndOfStream());

    const QString path = writeFile(QStringLiteral("out.ogg"), bytes);
    const QString ogginfo = joined(EncoderTestTools::runTool(QStringLiteral("ogginfo"), {path}));
    QVERIFY2(!ogginfo.contains(QStringLiteral("WARNING")), qPrintable(ogginfo));
    // The tab and the line break tie the match to a whole line; otherwise "ENCODER=RAVIX" would
    // also match a comment that goes on with a version.
    QVERIFY2(ogginfo.contains(QLatin1Char('\t') + encoderComment + QLatin1Char('\n')), qPrintable(ogginfo));
    // No song was set, so the header must leave the title out altogether instead of carrying an
    // empty one.
    QVERIFY2(!ogginfo.contains(QStringLiteral("TITLE=")), qPrintable(ogginfo));
    QVERIFY2(ogginfo.contains(QStringLiteral("Channels: 2")), qPrintable(ogginfo));

    const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(path, kStereo);
    QCOMPARE(decoded.exitCode, 0);
    QVERIFY2(decoded.errorOutput.isEmpty(), qPrintable(decoded.errorOutput));
    const double seconds = decodedSeconds(decoded, kStereo);
    // The tolerance is the length of one 50 ms block.
    QVERIFY2(std::abs(seconds - 3.0) <= 0.05, qPrintable(QString::number(seconds)));
    const double hz = EncoderTestTools::toneFrequency(decoded.samples, kStereo, 0, kRate);
    QVERIFY2(std::abs(hz - EncoderTestTools::kToneHz) <= 2.0, qPrintable(QString::number(hz)));
}

// Covers two inputs that differ from the default, one channel and a rate of 44100 Hz. The tone's
// frequency after decoding shows whether the samples were read with the right layout and speed.
void VorbisEncoderTest::monoAndConvertedRate()
{
    {
        ThreadedEncoder mono(Encoder::Codec::Vorbis, 1);
        // The codec and the feeder must agree on one channel, and the field has to be set before
        // start() opens the stream.
        vorbisOf(mono)->channelCount = 1;
        QVERIFY(mono.start());
        ToneFeeder feeder(mono, 1);
        QVERIFY(feeder.send(19));
        QVERIFY(feeder.sendLastWithFlush());
        const QString path = writeFile(QStringLiteral("mono.ogg"), mono.collector.allBytes());
        const QString ogginfo = joined(EncoderTestTools::runTool(QStringLiteral("ogginfo"), {path}));
        QVERIFY2(ogginfo.contains(QStringLiteral("Channels: 1\n")), qPrintable(ogginfo));
        QVERIFY2(!ogginfo.contains(QStringLiteral("WARNING")), qPrintable(ogginfo));
        const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(path, 1);
        const double hz = EncoderTestTools::toneFrequency(decoded.samples, 1, 0, kRate);
        QVERIFY2(std::abs(hz - EncoderTestTools::kToneHz) <= 2.0, qPrintable(QString::number(hz)));
    }

    constexpr int kInputRate = 44100;
    // Created before start(), since the conversion message is logged while the encoder opens.
    RavixTest::LogCapture log;
    ThreadedEncoder converted(Encoder::Codec::Vorbis);
    vorbisOf(converted)->inputSampleRate = kInputRate;
    QVERIFY(converted.start());
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Vorbis: Converting input sample rate from 44100 to 48000")));
    ToneFeeder feeder(converted, kStereo, kInputRate);
    QVERIFY(feeder.send(kBlockCount - 1));
    QVERIFY(feeder.sendLastWithFlush());
    int rate = 0;
    // The input rate stays what the caller set, although ogginfo must report 48000 for the stream
    // itself.
    QCOMPARE(converted.encoder->getInputSampleRate(rate), Encoder::ErrorCode::NoError);
    QCOMPARE(rate, kInputRate);
    const QString path = writeFile(QStringLiteral("converted.ogg"), converted.collector.allBytes());
    const QString ogginfo = joined(EncoderTestTools::runTool(QStringLiteral("ogginfo"), {path}));
    QVERIFY2(ogginfo.contains(QStringLiteral("Rate: 48000\n")), qPrintable(ogginfo));
    QVERIFY2(!ogginfo.contains(QStringLiteral("WARNING")), qPrintable(ogginfo));
    const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(path, kStereo);
    // Without conversion, 60 * 2205 = 132300 frames would play in about 2.76 s at 48000 Hz and the
    // tone would come out about 9 percent too high, so both checks below would fail.
    const double seconds = decodedSeconds(decoded, kStereo);
    QVERIFY2(std::abs(seconds - 3.0) <= 0.05, qPrintable(QString::number(seconds)));
    const double hz = EncoderTestTools::toneFrequency(decoded.samples, kStereo, 0, kRate);
    QVERIFY2(std::abs(hz - EncoderTestTools::kToneHz) <= 2.0, qPrintable(QString::number(hz)));
}

// Lets Qt Test keep the enum in a data column and fetch it again. It has to stand at global scope
// and before the first use of the type as a column.
Q_DECLARE_METATYPE(VorbisEncoder::BitRateMode)

void VorbisEncoderTest::bitRateModes_data()
{
    QTest::addColumn<VorbisEncoder::BitRateMode>("mode");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    // Empty: the same header lines as the VBR default.
    QTest::addColumn<QStringList>("expected");
    // A constant rate shows in the header as three equal values.
    QTest::newRow("CBR 128") << VorbisEncoder::BitRateMode::CBR << 0 << 0
                             << QStringList {QStringLiteral("Nominal bitrate: 128.000000 kb/s"),
                                             QStringLiteral("Upper bitrate: 128.000000 kb/s"),
                                             QStringLiteral("Lower bitrate: 128.000000 kb/s")};
    // A limit of 0 means no limit, and the header then reports it as not set.
    QTest::newRow("ABR 128 without limits") << VorbisEncoder::BitRateMode::ABR << 0 << 0
                                            << QStringList {QStringLiteral("Nominal bitrate: 128.000000 kb/s"),
                                                            QStringLiteral("Upper bitrate not set"),
                                                            QStringLiteral("Lower bitrate not set")};
    QTest::newRow("ABR 128 within 96 and 160") << VorbisEncoder::BitRateMode::ABR << 96 << 160
                                               << QStringList {QStringLiteral("Nominal bitrate: 128.000000 kb/s"),
                                                               QStringLiteral("Upper bitrate: 160.000000 kb/s"),
                                                               QStringLiteral("Lower bitrate: 96.000000 kb/s")};
    // 7 stands for a value outside the handled modes: it must fall back to VBR and not fail. The
    // empty list makes the test take its expected lines from a default encoder.
    QTest::newRow("mode 7 is VBR") << static_cast<VorbisEncoder::BitRateMode>(7) << 0 << 0 << QStringList();
}

void VorbisEncoderTest::bitRateModes()
{
    QFETCH(VorbisEncoder::BitRateMode, mode);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(QStringList, expected);
    constexpr int kShortRun = 20;

    // The reference run leaves all fields at their defaults, so its header lines need not be
    // written down here.
    if (expected.isEmpty()) {
        ThreadedEncoder vbr(Encoder::Codec::Vorbis);
        QVERIFY(vbr.start());
        expected = bitRateLines(encodeThreeSeconds(vbr, QStringLiteral("vbr.ogg"), kShortRun));
        // Guards the comparison below: a failed reference run would give an empty list, and the
        // loop over it would then pass without checking anything.
        QCOMPARE(expected.size(), 3);
    }
    ThreadedEncoder threaded(Encoder::Codec::Vorbis);
    VorbisEncoder* vorbis = vorbisOf(threaded);
    vorbis->bitRateMode = mode;
    // Set for the fallback row too, where matching lines show that VBR takes no notice of the bit
    // rate.
    vorbis->bitRate = 128;
    vorbis->abrMinBitRate = minimum;
    vorbis->abrMaxBitRate = maximum;
    QVERIFY(threaded.start());
    const QString ogginfo = encodeThreeSeconds(threaded, QStringLiteral("mode.ogg"), kShortRun);
    QVERIFY2(!ogginfo.contains(QStringLiteral("WARNING")), qPrintable(ogginfo));
    const QStringList lines = bitRateLines(ogginfo);
    for (const QString& line : std::as_const(expected)) {
        QVERIFY2(lines.contains(line), qPrintable(line + QStringLiteral(" not in:\n") + ogginfo));
    }
}

// Walks a song change through its states, 1 to 2 on the request, 2 to 4 with the next block and 4
// to 1 with the one after. The old stream is closed properly before the new one opens with the
// last title requested.
void VorbisEncoderTest::songChangeChainsANewLogicalStream()
{
    ThreadedEncoder threaded(Encoder::Codec::Vorbis);
    QVERIFY(threaded.start());
    ToneFeeder feeder(threaded);
    QVERIFY(feeder.send(20));

    QCOMPARE(threaded.encoder->setNewSong(QStringLiteral("first")), Encoder::ErrorCode::NoError);
    // The request itself only marks the change; the state moves on from 2 when the next block is
    // encoded.
    QCOMPARE(vorbisOf(threaded)->getState(), 2);
    // Pending in state 2 and again in state 4: each only replaces the title.
    QCOMPARE(threaded.encoder->setNewSong(QStringLiteral("second")), Encoder::ErrorCode::NoError);
    QCOMPARE(vorbisOf(threaded)->getState(), 2);
    // This block closes the first stream. The title can still be replaced now, because the headers
    // of the second stream are written with the following block.
    QVERIFY(feeder.send(1));
    QCOMPARE(threaded.collector.emissions.last().codecState, 4);
    QCOMPARE(threaded.encoder->setNewSong(QStringLiteral("abc")), Encoder::ErrorCode::NoError);
    QCOMPARE(vorbisOf(threaded)->getState(), 4);
    QVERIFY(feeder.send(1));
    QCOMPARE(threaded.collector.emissions.last().codecState, 1);
    // 20 + 1 + 1 blocks are sent so far; 37 more and the flushed one make 60, so the whole chain
    // should again last 3 s.
    QVERIFY(feeder.send(kBlockCount - 23));
    QVERIFY(feeder.sendLastWithFlush());

    const QByteArray bytes = threaded.collector.allBytes();
    const EncoderTestTools::OggPages ogg = EncoderTestTools::readOggPages(bytes);
    QVERIFY2(ogg.error.isEmpty(), qPrintable(ogg.error));
    const QList<quint32> serials = EncoderTestTools::oggSerials(ogg.pages);
    QCOMPARE(serials.size(), 2);
    QVERIFY(serials.at(0) != serials.at(1));

    const QString path = writeFile(QStringLiteral("chain.ogg"), bytes);
    const QString ogginfo = joined(EncoderTestTools::runTool(QStringLiteral("ogginfo"), {path}));
    QVERIFY2(!ogginfo.contains(QStringLiteral("WARNING")), qPrintable(ogginfo));
    // indexOf gives -1 if there is no second stream, and the check stops the test before the text
    // is split at that position.
    const int second = ogginfo.indexOf(QStringLiteral("New logical stream (#2"));
    QVERIFY2(second > 0, qPrintable(ogginfo));
    const QString secondStream = ogginfo.mid(second);
    QVERIFY2(secondStream.contains(QStringLiteral("\tENCODER=RAVIX\n")), qPrintable(ogginfo));
    QVERIFY2(secondStream.contains(QStringLiteral("\tTITLE=abc\n")), qPrintable(ogginfo));
    // The titles requested while the first stream was running must not show up in it.
    QVERIFY2(!ogginfo.left(second).contains(QStringLiteral("TITLE=")), qPrintable(ogginfo));

    const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(path, kStereo);
    QCOMPARE(decoded.exitCode, 0);
    // FFmpeg 5.1's Ogg demuxer reports the join of any two chained streams, oggenc's too.
    for (const QString& line : decoded.errorOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QVERIFY2(line.contains(QStringLiteral("non monotonically increasing dts")), qPrintable(decoded.errorOutput));
    }
    // The full 3 s across both streams show that the change cost no audio at the join.
    const double seconds = decodedSeconds(decoded, kStereo);
    QVERIFY2(std::abs(seconds - 3.0) <= 0.05, qPrintable(QString::number(seconds)));
}

// Unlike a song change, this request drops the running stream at once: no closing page is written,
// and the very next block already brings the new headers.
void VorbisEncoderTest::newStreamStartsWithHeadersAndDropsTheOldOne()
{
    {
        RavixTest::LogCapture log;
        // This encoder is never started, so the request has to fail, with the codec's own log line
        // and the outer encoder's error message both in place.
        Encoder unopened(Encoder::Codec::Vorbis);
        QCOMPARE(unopened.vorbisStartNewStream(), Encoder::ErrorCode::InitFailed);
        QVERIFY(log.contains(QStringLiteral("VorbisEncoder::startNewStream: Encoder not initialized")));
        QCOMPARE(unopened.getLastErrorMessage(),
                 QStringLiteral("Encoder::vorbisStartNewStream: Failed to start new Vorbis stream"));
    }
    ThreadedEncoder threaded(Encoder::Codec::Vorbis);
    QVERIFY(threaded.start());
    ToneFeeder feeder(threaded);
    QVERIFY(feeder.send(20));
    // With one emission per block, the count so far is also the index of the first emission after
    // the request. It would be 20 here.
    const int before = threaded.collector.emissions.size();
    QCOMPARE(threaded.encoder->vorbisStartNewStream(), Encoder::ErrorCode::NoError);
    QVERIFY(feeder.send(39));
    QVERIFY(feeder.sendLastWithFlush());

    const EncoderTestTools::OggPages next =
        EncoderTestTools::readOggPages(threaded.collector.emissions.at(before).bytes);
    QVERIFY2(next.error.isEmpty(), qPrintable(next.error));
    QVERIFY(next.pages.size() >= 2);
    QVERIFY(next.pages.at(0).isBeginOfStream());
    QVERIFY(next.pages.at(0).body.startsWith("\x01vorbis"));
    QVERIFY(next.pages.at(1).body.startsWith("\x03vorbis"));

    const QByteArray bytes = threaded.collector.allBytes();
    const EncoderTestTools::OggPages ogg = EncoderTestTools::readOggPages(bytes);
    QVERIFY2(ogg.error.isEmpty(), qPrintable(ogg.error));
    const QList<quint32> serials = EncoderTestTools::oggSerials(ogg.pages);
    QCOMPARE(serials.size(), 2);
    QVERIFY(serials.at(0) != serials.at(1));
    // Ties the new headers to the second serial number, so they cannot be a repeat of the old
    // stream's.
    QCOMPARE(next.pages.at(0).serial, serials.at(1));
    // No page of the old stream may carry the end mark, which shows that it was dropped and not
    // closed.
    for (const OggPage& page : ogg.pages) {
        QVERIFY(!(page.serial == serials.at(0) && page.isEndOfStream()));
    }

    const QString path = writeFile(QStringLiteral("restarted.ogg"), bytes);
    const QString ogginfo = joined(EncoderTestTools::runTool(QStringLiteral("ogginfo"), {path}));
    QStringList warnings;
    for (const QString& line : ogginfo.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("WARNING"))) {
            warnings.append(line);
        }
    }
    // The two this causes by design: the old stream has no end, the new one begins before it.
    QCOMPARE(warnings.size(), 2);
    QVERIFY2(warnings.contains(QStringLiteral("WARNING: EOS not set on stream 1")), qPrintable(ogginfo));
    QVERIFY2(warnings.contains(QStringLiteral("WARNING: illegally placed page(s) for logical stream 2")),
             qPrintable(ogginfo));
}

// A song change closes the stream and opens a new one with the current settings. If those are
// refused, the encoder must report it and go to state 0 without emitting anything.
void VorbisEncoderTest::refusedQualityOnReopenStopsTheEncoder()
{
    RavixTest::LogCapture log;
    ThreadedEncoder threaded(Encoder::Codec::Vorbis);
    QVERIFY(threaded.start());
    ToneFeeder feeder(threaded);
    QVERIFY(feeder.send(10));
    // Changed while the stream is running, so it has no effect until the song change opens the
    // next stream and reads it again.
    vorbisOf(threaded)->vbrQuality = -1.0f;
    QCOMPARE(threaded.encoder->setNewSong(QStringLiteral("abc")), Encoder::ErrorCode::NoError);
    QVERIFY(feeder.send(2));
    const EmissionCollector::Emission& reopen = threaded.collector.emissions.last();
    // Blocks 0 to 9 ran normally, so index 10 is the block that closes the old stream. That still
    // succeeds; the refusal comes with index 11, the last emission.
    QCOMPARE(threaded.collector.emissions.at(10).codecState, 4);
    QCOMPARE(reopen.codecState, 0);
    QVERIFY(reopen.bytes.isEmpty());
    QVERIFY(log.contains(QtCriticalMsg,
                         QStringLiteral("VorbisEncoder::privateInit: vorbis_encode_init_vbr failed with error: -130")));
    QCOMPARE(vorbisOf(threaded)->getLastErrorCode(), static_cast<int>(VorbisEncoder::InitFailed));
}

// Calls the codec directly, without an encoder thread, and checks that a block it cannot take is
// refused as a whole and leaves it usable.
void VorbisEncoderTest::refusesBlocksLargerThanTheRing()
{
    RavixTest::LogCapture log;
    VorbisEncoder codec;
    QCOMPARE(codec.init(), 0);
    // In stereo this makes 400000 samples in a single call.
    constexpr int kFrames = 200000;
    const QByteArray large = EncoderTestTools::sineBlock(kFrames, kStereo, kRate, EncoderTestTools::kToneHz, 0);
    std::vector<char> out(384000);
    // The return value is a byte count, so 0 only says that nothing was produced. The failure
    // itself shows in the log and in the last error code.
    QCOMPARE(codec.encode(reinterpret_cast<const float*>(large.constData()), out.data(), kFrames,
                          static_cast<int>(out.size())),
             0);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("VorbisEncoder::encode: Writing to ring buffer failed with error: -1")));
    QCOMPARE(codec.getLastErrorCode(), static_cast<int>(VorbisEncoder::RingWriteFailed));
    // Nothing of it reached the stream: the next block gives only the headers.
    const QByteArray small = EncoderTestTools::sineBlock(100, kStereo, kRate, EncoderTestTools::kToneHz, 0);
    const int n = codec.encode(reinterpret_cast<const float*>(small.constData()), out.data(), 100,
                               static_cast<int>(out.size()));
    const EncoderTestTools::OggPages pages = EncoderTestTools::readOggPages(QByteArray(out.data(), n));
    // The two pages are the identification page and the one with comment and setup. Samples kept
    // from the refused block would be enough to add audio pages after them.
    QCOMPARE(pages.pages.size(), 2);
}

// Checks that requests arriving in the middle of encoding leave the output a readable chain of
// streams. It does not check titles or length, since both depend on timing.
void VorbisEncoderTest::songRequestsFromAnotherThread()
{
    // The GUI thread's song changes and new streams meet encode on the encoder thread.
    RavixTest::LogCapture log;
    // Opened before the second thread starts, so that requests meet a codec that is already
    // initialised.
    VorbisEncoder codec;
    QCOMPARE(codec.init(), 0);
    std::atomic<bool> isDone {false};
    std::thread requests([&codec, &isDone] {
        // At most 400 requests with a pause of 500 microseconds, spread over at least 0.2 s. Every
        // third one, from 0 on, starts a new stream and the other two change the song, so both
        // kinds interrupt each other.
        for (int i = 0; i < 400 && !isDone.load(); ++i) {
            if (i % 3 == 0) {
                codec.startNewStream();
            } else {
                codec.updateSong(QStringLiteral("title %1").arg(i));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    // Blocks of 10 ms give the requests many chances to fall between or into encode calls; 400 of
    // them carry 4 s of tone.
    constexpr int kFrames = 480;
    std::vector<char> out(384000);
    QByteArray bytes;
    for (int block = 0; block < 400; ++block) {
        const QByteArray pcm = EncoderTestTools::sineBlock(kFrames, kStereo, kRate, EncoderTestTools::kToneHz,
                                                           static_cast<long long>(block) * kFrames);
        const int n = codec.encode(reinterpret_cast<const float*>(pcm.constData()), out.data(), kFrames,
                                   static_cast<int>(out.size()));
        QVERIFY(n >= 0);
        bytes.append(out.data(), n);
    }
    // Ends the request loop early once encoding is over. The join then waits for the thread, whose
    // lambda holds the codec and the flag by reference.
    isDone = true;
    requests.join();

    const EncoderTestTools::OggPages ogg = EncoderTestTools::readOggPages(bytes);
    QVERIFY2(ogg.error.isEmpty(), qPrintable(ogg.error));
    // Every logical stream opens with its identification header on a BOS page.
    QList<quint32> seen;
    // Only the first page seen of each serial number is checked. End marks are not asked for,
    // because startNewStream() drops a stream without one.
    for (const OggPage& page : ogg.pages) {
        if (!seen.contains(page.serial)) {
            seen.append(page.serial);
            QVERIFY(page.isBeginOfStream());
            QVERIFY(page.body.startsWith("\x01vorbis"));
        }
    }
    // One stream alone would mean that no request took effect, and the checks above would have
    // proved nothing about the threads.
    QVERIFY(seen.size() > 1);
}

RAVIX_TEST_GUILESS_MAIN(VorbisEncoderTest)
#include "VorbisEncoderTest.moc"
