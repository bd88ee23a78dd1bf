/*
 * Checks FLAC encoding at two levels: some tests call encode() on a bare FLACEncoder, others go
 * through the Encoder facade, by ThreadedEncoder's sendAndWait() or by direct calls. The output is
 * then judged by flac, metaflac and ogginfo, or by reading its Ogg pages. A flush or a song change
 * is only a request that the next block carries out, so the tests send one more block before they
 * look at the result. The codec state is the thread through these steps: 1 while a stream runs, 5
 * on the block that finished one.
 */
#include <cmath>
#include <limits>
#include <random>

#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include "EncoderTestTools.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "audio/devices/Recorder.h"
#include "encoders/Encoder.h"
#include "encoders/FLACEncoder.h"

namespace {

constexpr int kRate = 48000;
constexpr int kStereo = 2;
constexpr int kBlockFrames = 2400;
constexpr int kOutputBytes = 384000;

// Blocks with consecutive indices join without a gap: block 3 starts at frame 3 * 2400 = 7200. One
// block is 50 ms at the default rate.
QByteArray toneBlock(long long index, int sampleRate = kRate)
{
    return EncoderTestTools::sineBlock(kBlockFrames, kStereo, sampleRate, EncoderTestTools::kToneHz,
                                       index * kBlockFrames);
}

QString tool(const QString& program, const QStringList& arguments)
{
    return EncoderTestTools::runTool(program, arguments).standardOutput.trimmed();
}

// Expects the 38-byte form: a 4-byte metadata block header, then the 34-byte STREAMINFO body.
// Bytes 14 to 21 are bytes 10 to 17 of the body, one big-endian 64-bit word of 20 bits sample
// rate, 3 bits channels, 5 bits depth and 36 bits total samples. The mask keeps those low 36 bits.
// The argument must hold at least 22 bytes.
quint64 totalSamples(const QByteArray& streamInfo)
{
    quint64 packed = 0;
    for (int i = 14; i < 22; ++i) {
        packed = (packed << 8) | static_cast<quint8>(streamInfo.at(i));
    }
    return packed & 0xFFFFFFFFFULL;
}

// Writes a recording the way the station engine does: every emission into the file, and
// once the codec shows the stream finished, STREAMINFO back over the provisional one.
class FlacRecording
{
public:
    // Only references are kept, so the encoder and the recorder must outlive this object.
    FlacRecording(ThreadedEncoder& threaded, Recorder& recorder)
        : m_threaded(threaded)
        , m_recorder(recorder)
    {
    }

    // Sends blocks until the one after a flush request; returns that block's state.
    int recordFile(int blocksBeforeFlush, long long& blockIndex)
    {
        // Failures return -1, which can't be mistaken for the finished state 5 that callers
        // compare with. The block index belongs to the caller and runs on from file to file, so
        // the second file continues the tone where the first one stopped.
        for (int i = 0; i < blocksBeforeFlush; ++i) {
            if (!sendAndWrite(toneBlock(blockIndex++))) {
                return -1;
            }
        }
        // The stream has to be running still when the flush is requested, or the state read below
        // could stem from an earlier finish. Reading last() needs an emission, so the first call
        // on a fresh collector needs at least one block before the flush.
        if (m_threaded.collector.emissions.last().codecState != 1
            || m_threaded.encoder->flush() != Encoder::ErrorCode::NoError) {
            return -1;
        }
        // This block is still encoded into the old stream and then ends it, so a file holds
        // blocksBeforeFlush + 1 blocks: 40 gives 41 * 2400 = 98400 samples.
        if (!sendAndWrite(toneBlock(blockIndex++))) {
            return -1;
        }
        const int state = m_threaded.collector.emissions.last().codecState;
        // Fetched only now because the total sample count and the MD5 sum are not final until the
        // stream has finished.
        if (m_threaded.encoder->getFLACStreamInfo(streamInfo) != Encoder::ErrorCode::NoError) {
            return -1;
        }
        // Offset 4 skips the "fLaC" marker. The stream info brings its own block header, so its 38
        // bytes replace bytes 4 to 41 exactly and shift nothing. The last seek goes back to the
        // end, so that a later write to this file would append and not run over audio frames.
        rewriteOk = m_recorder.seek(4) == Recorder::ErrorCode::NoError
            && m_recorder.write(streamInfo.constData(), streamInfo.size()) == Recorder::ErrorCode::NoError
            && m_recorder.seek(m_recorder.getFileSize()) == Recorder::ErrorCode::NoError;
        return state;
    }

    // Takes the collector's last emission as this block's output, which works because each block
    // is waited for before the next one is sent.
    bool sendAndWrite(const QByteArray& block)
    {
        if (!m_threaded.sendAndWait(block, kBlockFrames)) {
            return false;
        }
        const QByteArray& bytes = m_threaded.collector.emissions.last().bytes;
        return m_recorder.write(bytes.constData(), bytes.size()) == Recorder::ErrorCode::NoError;
    }

    QByteArray streamInfo;
    // Set only when recordFile() gets as far as the rewrite. A call that returns -1 leaves the
    // previous file's value, so check the returned state first.
    bool rewriteOk = false;

private:
    ThreadedEncoder& m_threaded;
    Recorder& m_recorder;
};

// flac -t decodes the whole file and compares the audio with the MD5 sum in STREAMINFO. An
// all-zero sum means that none was stored and there is nothing to compare, hence the separate
// check at the end. A failing check returns from this helper only: the test counts as failed, but
// its caller runs on.
void verifyFlacFile(const QString& path, quint64 samples, int sampleRate, int bits)
{
    const EncoderTestTools::ToolResult test = EncoderTestTools::runTool(QStringLiteral("flac"),
                                                                        {QStringLiteral("-t"), path});
    QVERIFY2(test.exitCode == 0, qPrintable(test.errorOutput));
    QCOMPARE(tool(QStringLiteral("metaflac"), {QStringLiteral("--show-total-samples"), path}),
             QString::number(samples));
    QCOMPARE(tool(QStringLiteral("metaflac"), {QStringLiteral("--show-sample-rate"), path}),
             QString::number(sampleRate));
    QCOMPARE(tool(QStringLiteral("metaflac"), {QStringLiteral("--show-channels"), path}), QStringLiteral("2"));
    QCOMPARE(tool(QStringLiteral("metaflac"), {QStringLiteral("--show-bps"), path}), QString::number(bits));
    QVERIFY(tool(QStringLiteral("metaflac"), {QStringLiteral("--show-md5sum"), path})
            != QString(32, QLatin1Char('0')));
}

// Encodes blocks on a codec of its own, then finishes the stream; returns all its bytes.
QByteArray encodeFinished(FLACEncoder& codec, const QList<QByteArray>& blocks, int channelCount = kStereo)
{
    QByteArray out(kOutputBytes, '\0');
    QByteArray all;
    for (int i = 0; i < blocks.size(); ++i) {
        // The finish request has to be in place before the last block goes in: encode() takes that
        // block and closes the stream in the same call. An empty list makes no request and returns
        // no bytes.
        if (i == blocks.size() - 1) {
            codec.setState(3);
        }
        // A frame is one 4-byte float per channel, so a stereo block of 19200 bytes holds 19200 /
        // 8 = 2400 frames.
        const int frames = blocks.at(i).size() / (4 * channelCount);
        const int n = codec.encode(reinterpret_cast<const float*>(blocks.at(i).constData()), out.data(), frames,
                                   kOutputBytes);
        all.append(out.constData(), n);
    }
    return all;
}

// Each value becomes one frame, repeated for every channel: {0.5, 1.0} in stereo is stored as 0.5,
// 0.5, 1.0, 1.0.
QByteArray floatBlock(const QList<float>& values, int channelCount)
{
    QByteArray block;
    for (float value : values) {
        for (int c = 0; c < channelCount; ++c) {
            block.append(reinterpret_cast<const char*>(&value), sizeof value);
        }
    }
    return block;
}

// Returns the positions of the pages that carry this serial and tells through hasEnd whether one
// of them has the end-of-stream flag. hasEnd is written in every case, so it must not be null; a
// serial without pages gives an empty list and false.
QList<int> oggStreamEnds(const EncoderTestTools::OggPages& pages, quint32 serial, bool* hasEnd)
{
    QList<int> indices;
    *hasEnd = false;
    for (int i = 0; i < pages.pages.size(); ++i) {
        if (pages.pages.at(i).serial == serial) {
            indices.append(i);
            *hasEnd = *hasEnd || pages.pages.at(i).isEndOfStream();
        }
    }
    return indices;
}

// ogginfo's warning lines, without the one for the stream still running.
QStringList oggWarnings(const QString& output)
{
    // Both spellings are collected and trimmed, so that the lines compare exactly. The
    // end-of-stream warning about the last stream stays in the list, and callers name it as the
    // one entry they expect.
    QStringList warnings;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("WARNING")) || line.startsWith(QStringLiteral("Warning"))) {
            warnings.append(line.trimmed());
        }
    }
    return warnings;
}

} // namespace

// QtTest runs the private slots in the order of declaration and feeds a slot from the _data
// function of the same name. Since this Q_OBJECT class lives in a .cpp file, the moc output has to
// be included at the end.
class FLACEncoderTest : public QObject
{
    Q_OBJECT

private slots:
    void recordsCompleteFilesAcrossFlushes();
    void recordsAtOtherDepthsAndRates_data();
    void recordsAtOtherDepthsAndRates();
    void convertsSamplesExactly_data();
    void convertsSamplesExactly();
    void refusesBadBlocks();
    void songChangeChainsOggStreams();
    void initialSongRestartsStreamWithTitle();
    void flushOnStreamStartsNextStream();
    void flushOnUntypedEncoderFinishesLikeFile();
    void failedReopenStopsEncoder();
    void warnsWhenOutputRingOverflows();
    void facadeReportsFlacCapabilities();
};

void FLACEncoderTest::recordsCompleteFilesAcrossFlushes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ThreadedEncoder threaded(Encoder::Codec::FLAC);
    QCOMPARE(threaded.encoder->setFLACEncoderType(FLACEncoder::EncoderType::File), Encoder::ErrorCode::NoError);
    QVERIFY(threaded.start());
    // The recorder puts its file counter in place of %i: the first file is rec_1.flac, and split()
    // moves on to rec_2.flac.
    Recorder recorder(dir.filePath(QStringLiteral("rec_%i.flac")), false);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    FlacRecording recording(threaded, recorder);

    long long blockIndex = 0;
    QCOMPARE(recording.recordFile(40, blockIndex), 5);
    QVERIFY(recording.rewriteOk);
    QCOMPARE(recording.streamInfo.size(), 38);
    // This is the metadata block header: type 0 for STREAMINFO with the last-block flag clear,
    // then the body length 0x22 = 34. With the 4 header bytes that makes the 38 checked above.
    QCOMPARE(recording.streamInfo.left(4), QByteArray::fromHex("00000022"));
    QCOMPARE(totalSamples(recording.streamInfo), quint64(41 * kBlockFrames));

    // The split comes after recordFile() has rewritten the header, because the seeks in there act
    // on the file that is open at that moment.
    QCOMPARE(recorder.split(), Recorder::ErrorCode::NoError);
    QCOMPARE(recording.recordFile(9, blockIndex), 5);
    QVERIFY(recording.rewriteOk);
    QCOMPARE(recorder.close(), Recorder::ErrorCode::NoError);

    // The file after a finished stream starts a new one with the next block.
    const QList<EmissionCollector::Emission>& emissions = threaded.collector.emissions;
    // Blocks 0 to 40 went into the first file, so emission 41 is the first of the second. The
    // index holds only while each block yields exactly one emission.
    QVERIFY(emissions.at(41).bytes.startsWith("fLaC"));
    QCOMPARE(emissions.at(41).codecState, 1);

    verifyFlacFile(dir.filePath(QStringLiteral("rec_1.flac")), 98400, kRate, 16);
    verifyFlacFile(dir.filePath(QStringLiteral("rec_2.flac")), 10 * kBlockFrames, kRate, 16);
}

void FLACEncoderTest::recordsAtOtherDepthsAndRates_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("inputRate");
    // Each row departs from 16 bits at 48000 Hz in one respect only, so a failure points either to
    // the depth or to the resampling.
    QTest::newRow("24-bit") << 24 << kRate;
    QTest::newRow("44100 in, 48000 out") << 16 << 44100;
}

void FLACEncoderTest::recordsAtOtherDepthsAndRates()
{
    QFETCH(int, bits);
    QFETCH(int, inputRate);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Installed before the encoder is configured and started, so that the message about rate
    // conversion is captured.
    RavixTest::LogCapture log;
    ThreadedEncoder threaded(Encoder::Codec::FLAC);
    QCOMPARE(threaded.encoder->setFLACEncoderType(FLACEncoder::EncoderType::File), Encoder::ErrorCode::NoError);
    QCOMPARE(threaded.encoder->setFLACBitDepth(bits), Encoder::ErrorCode::NoError);
    QCOMPARE(threaded.encoder->setSampleRate(inputRate), Encoder::ErrorCode::NoError);
    QCOMPARE(threaded.encoder->setFLACOutputSampleRate(kRate), Encoder::ErrorCode::NoError);
    QVERIFY(threaded.start());
    // Works in both directions: the 44100 row must log the conversion, and the 24-bit row, whose
    // rates are equal, must not.
    QCOMPARE(log.contains(QStringLiteral("Converting input sample rate from 44100 to 48000")), inputRate != kRate);

    Recorder recorder(dir.filePath(QStringLiteral("rec_%i.flac")), false);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    FlacRecording recording(threaded, recorder);
    long long blockIndex = 0;
    // The total is not compared in this test because resampling changes it: 21 blocks are 50400
    // samples, which at 44100 in and 48000 out become roughly 54857.
    QCOMPARE(recording.recordFile(20, blockIndex), 5);
    QVERIFY(recording.rewriteOk);
    QCOMPARE(recorder.close(), Recorder::ErrorCode::NoError);

    const QString path = dir.filePath(QStringLiteral("rec_1.flac"));
    QVERIFY(EncoderTestTools::runTool(QStringLiteral("flac"), {QStringLiteral("-t"), path}).exitCode == 0);
    QCOMPARE(tool(QStringLiteral("metaflac"), {QStringLiteral("--show-bps"), path}), QString::number(bits));
    QCOMPARE(tool(QStringLiteral("metaflac"), {QStringLiteral("--show-sample-rate"), path}), QString::number(kRate));
}

void FLACEncoderTest::convertsSamplesExactly_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<QList<float>>("values");
    QTest::addColumn<QList<int>>("expected");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Full scale is 32768, so 0.5 gives 16384. Positive full scale has no 16-bit value and is held
    // at 32767, as is 1.5, while NaN comes out as the lowest value. In the 24-bit row the scale is
    // 8388608, with the same limit one below it.
    QTest::newRow("16-bit") << 16 << QList<float>{0.5f, -0.5f, 1.0f, -1.0f, 1.5f, nan}
                            << QList<int>{16384, -16384, 32767, -32768, 32767, -32768};
    QTest::newRow("24-bit") << 24 << QList<float>{0.5f, 1.0f, -1.0f} << QList<int>{4194304, 8388607, -8388608};
}

void FLACEncoderTest::convertsSamplesExactly()
{
    QFETCH(int, bits);
    QFETCH(QList<float>, values);
    QFETCH(QList<int>, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    FLACEncoder codec;
    codec.encoderType = FLACEncoder::EncoderType::File;
    codec.bitDepth = bits;
    QCOMPARE(codec.init(), 0);
    // The single silent frame at the end carries the finish request, so all the values under test
    // are encoded in an ordinary call before it. It also accounts for the extra frame in the size
    // check below.
    const QByteArray bytes = encodeFinished(codec, {floatBlock(values, kStereo), floatBlock({0.0f}, kStereo)});
    const QString flacPath = EncoderTestTools::writeFile(dir.path(), QStringLiteral("samples.flac"), bytes);
    const QString rawPath = dir.filePath(QStringLiteral("samples.raw"));
    // Raw output has no header, so byte order and sign must be spelled out for the offsets below
    // to be right. The expected size for the 16-bit row is (6 + 1) * 2 * 2 = 28 bytes.
    const EncoderTestTools::ToolResult decoded = EncoderTestTools::runTool(
        QStringLiteral("flac"), {QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("--force-raw-format"),
                                 QStringLiteral("--endian=little"), QStringLiteral("--sign=signed"),
                                 QStringLiteral("-o"), rawPath, flacPath});
    QVERIFY2(decoded.exitCode == 0, qPrintable(decoded.errorOutput));
    QFile raw(rawPath);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const QByteArray pcm = raw.readAll();
    const int bytesPerSample = bits / 8;
    QCOMPARE(pcm.size(), (values.size() + 1) * kStereo * bytesPerSample);
    for (int i = 0; i < values.size(); ++i) {
        for (int c = 0; c < kStereo; ++c) {
            const int offset = (i * kStereo + c) * bytesPerSample;
            qint32 value = 0;
            // Samples are little-endian, so the bytes are read from the top one down. In 16 bits,
            // 00 80 becomes 0x8000 = 32768, which the sign extension then turns into -32768.
            for (int b = bytesPerSample - 1; b >= 0; --b) {
                value = (value << 8) | static_cast<quint8>(pcm.at(offset + b));
            }
            // Sign-extend from the sample's width.
            value = static_cast<qint32>(static_cast<quint32>(value) << (32 - bits)) >> (32 - bits);
            QCOMPARE(value, expected.at(i));
        }
    }
}

void FLACEncoderTest::refusesBadBlocks()
{
    FLACEncoder codec;
    codec.encoderType = FLACEncoder::EncoderType::File;
    QByteArray out(kOutputBytes, '\0');
    const QByteArray block = toneBlock(0);
    const auto* pcm = reinterpret_cast<const float*>(block.constData());

    // Must come before init(), as it tests the refusal by a codec that has no stream yet.
    QCOMPARE(codec.encode(pcm, out.data(), kBlockFrames, kOutputBytes), 0);
    QCOMPARE(codec.getLastErrorCode(), 1);
    QCOMPARE(codec.getLastErrorMessage(), QStringLiteral("FLACEncoder::encode: Encoder not initialized"));

    QCOMPARE(codec.init(), 0);
    QCOMPARE(codec.encode(pcm, out.data(), 0, kOutputBytes), 0);
    QCOMPARE(codec.getLastErrorCode(), 3);
    QCOMPARE(codec.getLastErrorMessage(), QStringLiteral("FLACEncoder::encode: frameCount == 0 || encBufSize == 0"));

    // One sample more than a call takes: nothing of it is encoded, and the stream goes on.
    constexpr int kOversizedFrames = 192001;
    const QByteArray oversized(kOversizedFrames * kStereo * 4, '\0');
    // A good block goes in first, so that the oversized call hits a running stream and the total
    // at the end can show whether it did any harm.
    QVERIFY(codec.encode(pcm, out.data(), kBlockFrames, kOutputBytes) > 0);
    QCOMPARE(codec.encode(reinterpret_cast<const float*>(oversized.constData()), out.data(), kOversizedFrames,
                          kOutputBytes),
             0);
    QCOMPARE(codec.getLastErrorCode(), 10);
    QCOMPARE(codec.getLastErrorMessage(), QStringLiteral("FLACEncoder::checkBlock: Buffer too small"));
    // Finishing adds one more block. The total has to be 2 * 2400 = 4800, which leaves no room for
    // a frame from the refused calls.
    encodeFinished(codec, {block});
    QCOMPARE(codec.getState(), 5);
    QCOMPARE(totalSamples(codec.getStreamInfo()), quint64(2 * kBlockFrames));
}

void FLACEncoderTest::songChangeChainsOggStreams()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ThreadedEncoder threaded(Encoder::Codec::FLAC);
    QCOMPARE(threaded.encoder->setFLACEncoderType(FLACEncoder::EncoderType::Stream), Encoder::ErrorCode::NoError);
    QVERIFY(threaded.start());
    long long blockIndex = 0;
    for (int i = 0; i < 10; ++i) {
        QVERIFY(threaded.sendAndWait(toneBlock(blockIndex++), kBlockFrames));
    }
    const QString title = QStringLiteral("Grüße");
    QCOMPARE(threaded.encoder->setNewSong(title), Encoder::ErrorCode::NoError);
    QVERIFY(threaded.sendAndWait(toneBlock(blockIndex++), kBlockFrames));
    // Copied here because last() will mean a later emission once more blocks have been sent. This
    // one call has to hold both the end of the old stream and the start of the new.
    const QByteArray changeCall = threaded.collector.emissions.last().bytes;
    QCOMPARE(threaded.collector.emissions.last().codecState, 1);
    for (int i = 0; i < 10; ++i) {
        QVERIFY(threaded.sendAndWait(toneBlock(blockIndex++), kBlockFrames));
    }

    // The change's own output ends the old logical stream and begins the new one.
    const EncoderTestTools::OggPages changePages = EncoderTestTools::readOggPages(changeCall);
    QVERIFY2(changePages.error.isEmpty(), qPrintable(changePages.error));
    int endIndex = -1;
    int beginIndex = -1;
    for (int i = 0; i < changePages.pages.size(); ++i) {
        if (changePages.pages.at(i).isEndOfStream()) {
            endIndex = i;
        }
        if (changePages.pages.at(i).isBeginOfStream()) {
            beginIndex = i;
        }
    }
    QVERIFY(endIndex >= 0);
    // The order matters for chaining: the old logical stream has to end before the new one begins.
    // Different serials show that a new stream was opened and the old one not merely continued.
    QVERIFY(beginIndex > endIndex);
    QVERIFY(changePages.pages.at(beginIndex).serial != changePages.pages.at(endIndex).serial);

    const QByteArray all = threaded.collector.allBytes();
    const QString path = EncoderTestTools::writeFile(dir.path(), QStringLiteral("out.oga"), all);
    const EncoderTestTools::ToolResult info = EncoderTestTools::runTool(QStringLiteral("ogginfo"), {path});
    // The recording stops without a flush, so the second stream is still open and ogginfo reports
    // its missing end. That has to be the only warning.
    QCOMPARE(info.standardOutput.count(QStringLiteral("FLAC stream")), 2);
    QCOMPARE(oggWarnings(info.standardOutput + info.errorOutput),
             QStringList{QStringLiteral("WARNING: EOS not set on stream 2")});

    const EncoderTestTools::OggPages pages = EncoderTestTools::readOggPages(all);
    QVERIFY2(pages.error.isEmpty(), qPrintable(pages.error));
    const QList<quint32> serials = EncoderTestTools::oggSerials(pages.pages);
    QCOMPARE(serials.size(), 2);
    bool firstEnds = false;
    oggStreamEnds(pages, serials.at(0), &firstEnds);
    QVERIFY(firstEnds);

    // The second stream's comment block holds the title with its length counted in bytes.
    const QByteArray comment = "TITLE=" + title.toUtf8();
    // "TITLE=" takes 6 bytes and the title 7, since two of its five letters need two bytes each in
    // UTF-8. A length counted in characters would be 11.
    QCOMPARE(comment.size(), 13);
    bool found = false;
    for (const QByteArray& packet : EncoderTestTools::oggPackets(pages.pages, serials.at(1))) {
        const int at = packet.indexOf(comment);
        // In a comment block each entry follows its own 32-bit little-endian length, so four bytes
        // must precede the match before they can be read.
        if (at >= 4) {
            const QByteArray lengthField = packet.mid(at - 4, 4);
            QCOMPARE(qFromLittleEndian<quint32>(lengthField.constData()), quint32(13));
            found = true;
        }
    }
    QVERIFY(found);
}

void FLACEncoderTest::initialSongRestartsStreamWithTitle()
{
    ThreadedEncoder threaded(Encoder::Codec::FLAC);
    QCOMPARE(threaded.encoder->setFLACEncoderType(FLACEncoder::EncoderType::Stream), Encoder::ErrorCode::NoError);
    QVERIFY(threaded.start());
    QVERIFY(threaded.sendAndWait(toneBlock(0), kBlockFrames));
    // The stream is already running at this point, so the title can't be added to its header. The
    // next block opens a second stream that carries it.
    QCOMPARE(threaded.encoder->setFLACInitialSong(QStringLiteral("Intro")), Encoder::ErrorCode::NoError);
    QVERIFY(threaded.sendAndWait(toneBlock(1), kBlockFrames));
    const EncoderTestTools::OggPages pages = EncoderTestTools::readOggPages(threaded.collector.allBytes());
    QVERIFY2(pages.error.isEmpty(), qPrintable(pages.error));
    const QList<quint32> serials = EncoderTestTools::oggSerials(pages.pages);
    QCOMPARE(serials.size(), 2);
    bool hasTitle = false;
    for (const QByteArray& packet : EncoderTestTools::oggPackets(pages.pages, serials.at(1))) {
        hasTitle = hasTitle || packet.contains("TITLE=Intro");
    }
    QVERIFY(hasTitle);
}

void FLACEncoderTest::flushOnStreamStartsNextStream()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ThreadedEncoder threaded(Encoder::Codec::FLAC);
    QCOMPARE(threaded.encoder->setFLACEncoderType(FLACEncoder::EncoderType::Stream), Encoder::ErrorCode::NoError);
    QVERIFY(threaded.start());
    // Requested before the first block, so that block already closes the untitled stream opened at
    // the start and begins the titled one.
    QCOMPARE(threaded.encoder->setNewSong(QStringLiteral("Kept")), Encoder::ErrorCode::NoError);
    long long blockIndex = 0;
    for (int i = 0; i < 5; ++i) {
        QVERIFY(threaded.sendAndWait(toneBlock(blockIndex++), kBlockFrames));
    }
    QCOMPARE(threaded.encoder->flush(), Encoder::ErrorCode::NoError);
    // libFLAC hands out whole Ogg pages, so not every call carries bytes.
    int bytesAfterFlush = 0;
    for (int i = 0; i < 20; ++i) {
        QVERIFY(threaded.sendAndWait(toneBlock(blockIndex++), kBlockFrames));
        // For the Ogg type the flush never shows up as state 5: the same call that ends one stream
        // opens the next, so each emission reports a running stream.
        QCOMPARE(threaded.collector.emissions.last().codecState, 1);
        // The first block after the flush also brings out the end of the old stream, so its bytes
        // would not show that the new stream delivers audio.
        if (i > 0) {
            bytesAfterFlush += threaded.collector.emissions.last().bytes.size();
        }
    }
    QVERIFY(bytesAfterFlush > 0);

    const QByteArray all = threaded.collector.allBytes();
    const QString path = EncoderTestTools::writeFile(dir.path(), QStringLiteral("out.oga"), all);
    const EncoderTestTools::ToolResult info = EncoderTestTools::runTool(QStringLiteral("ogginfo"), {path});
    QCOMPARE(oggWarnings(info.standardOutput + info.errorOutput),
             QStringList{QStringLiteral("WARNING: EOS not set on stream 3")});
    const EncoderTestTools::OggPages pages = EncoderTestTools::readOggPages(all);
    const QList<quint32> serials = EncoderTestTools::oggSerials(pages.pages);
    // The song change made the second stream, the flush the third; the title stays.
    QCOMPARE(serials.size(), 3);
    bool hasTitle = false;
    for (const QByteArray& packet : EncoderTestTools::oggPackets(pages.pages, serials.at(2))) {
        hasTitle = hasTitle || packet.contains("TITLE=Kept");
    }
    QVERIFY(hasTitle);
}

void FLACEncoderTest::flushOnUntypedEncoderFinishesLikeFile()
{
    // The encoder type is left unset on purpose. The result has to be plain FLAC with its marker
    // at the start, not Ogg, and has to finish in state 5 as the file type does.
    FLACEncoder codec;
    QCOMPARE(codec.init(), 0);
    const QByteArray bytes = encodeFinished(codec, {toneBlock(0), toneBlock(1)});
    QVERIFY(bytes.startsWith("fLaC"));
    QCOMPARE(codec.getState(), 5);
    QCOMPARE(codec.getStreamInfo().size(), 38);
    QByteArray out(kOutputBytes, '\0');
    const QByteArray next = toneBlock(2);
    // After a finished stream no further init() is needed: the next block opens a new one by
    // itself, marker included, and the state returns to 1.
    const int n = codec.encode(reinterpret_cast<const float*>(next.constData()), out.data(), kBlockFrames,
                               kOutputBytes);
    QVERIFY(out.left(n).startsWith("fLaC"));
    QCOMPARE(codec.getState(), 1);
}

void FLACEncoderTest::failedReopenStopsEncoder()
{
    // Uses the facade without ThreadedEncoder: encodeSlot() is called directly, so the signal spy
    // can be read right after each call.
    Encoder encoder(Encoder::Codec::FLAC);
    QCOMPARE(encoder.setFLACEncoderType(FLACEncoder::EncoderType::File), Encoder::ErrorCode::NoError);
    QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
    QSignalSpy spy(&encoder, &Encoder::encodedDataAvailable);
    CodecEncoder* codec = encoder.frameCodec();
    // The stream opened by init() keeps its settings. The zero rates take effect only when the
    // next stream is set up, so the flush still succeeds and the reopening fails.
    codec->outputSampleRate = 0;
    codec->inputSampleRate = 0;
    QCOMPARE(encoder.flush(), Encoder::ErrorCode::NoError);
    encoder.encodeSlot(toneBlock(0), kStereo, kBlockFrames);
    QCOMPARE(spy.last().at(2).toInt(), 5);

    encoder.encodeSlot(toneBlock(1), kStereo, kBlockFrames);
    // The failed block still gives an emission, now with state 0, so a listener learns that the
    // encoder has stopped. The block after it is refused as uninitialised, which shows that the
    // setup is not tried again.
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.last().at(2).toInt(), 0);
    QCOMPARE(codec->getLastErrorMessage(),
             QStringLiteral("FLACEncoder::setupPlainFLACStream: Setting up FLAC stream failed: "
                            "FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_SAMPLE_RATE"));
    encoder.encodeSlot(toneBlock(2), kStereo, kBlockFrames);
    QCOMPARE(codec->getLastErrorMessage(), QStringLiteral("FLACEncoder::encode: Encoder not initialized"));
}

void FLACEncoderTest::warnsWhenOutputRingOverflows()
{
    // The largest block a call accepts, one frame below the size that refusesBadBlocks() sees
    // rejected. Noise hardly compresses: at 24 bits it is 192000 * 2 * 3 = 1152000 bytes, three
    // times what the output buffer takes.
    constexpr int kNoiseFrames = 192000;
    FLACEncoder codec;
    codec.encoderType = FLACEncoder::EncoderType::File;
    codec.bitDepth = 24;
    QCOMPARE(codec.init(), 0);
    // The fixed seed repeats the same generator sequence on every run.
    std::mt19937 generator(27);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> block(static_cast<size_t>(kNoiseFrames) * kStereo);
    for (float& sample : block) {
        sample = noise(generator);
    }
    RavixTest::LogCapture log;
    QByteArray out(kOutputBytes, '\0');
    // An overflow is not treated as a failed call: bytes are still returned, and only the warning
    // tells that something was lost.
    QVERIFY(codec.encode(block.data(), out.data(), kNoiseFrames, kOutputBytes) > 0);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("FLAC output ring overflow, ")));
}

void FLACEncoderTest::facadeReportsFlacCapabilities()
{
    Encoder encoder(Encoder::Codec::FLAC);
    QCOMPARE(encoder.setFLACEncoderType(FLACEncoder::EncoderType::File), Encoder::ErrorCode::NoError);
    QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
    QCOMPARE(encoder.getCodecName(), QStringLiteral("FLAC"));
    // An arbitrary value that has to survive the failed query below, which shows that the output
    // argument is not touched on failure.
    int bitRate = 1234;
    QCOMPARE(encoder.getBitRate(bitRate), Encoder::ErrorCode::BitRateQueryFailed);
    QCOMPARE(encoder.getLastErrorMessage(), QStringLiteral("Encoder::getBitRate: Function failed with error: -1"));
    QCOMPARE(bitRate, 1234);
    QVERIFY(encoder.getSupportedBitRates().isEmpty());
    QCOMPARE(encoder.getSupportedSampleRates(), (QList<int>{8000, 16000, 22050, 32000, 44100, 48000, 88200, 96000}));
    int rate = 0;
    int channels = 0;
    QCOMPARE(encoder.getOutputSampleRate(rate), Encoder::ErrorCode::NoError);
    QCOMPARE(rate, kRate);
    QCOMPARE(encoder.getChannelCount(channels), Encoder::ErrorCode::NoError);
    QCOMPARE(channels, kStereo);
    // The type was set to File, and a title change works by chaining Ogg streams, so the facade
    // has to refuse it.
    QCOMPARE(encoder.setNewSong(QStringLiteral("x")), Encoder::ErrorCode::WrongFLACEncoderType);
    QCOMPARE(encoder.getLastErrorMessage(),
             QStringLiteral("Encoder::setNewSong: The FLAC encoder must be of type EncoderType::Stream"));
}

RAVIX_TEST_GUILESS_MAIN(FLACEncoderTest)
#include "FLACEncoderTest.moc"
