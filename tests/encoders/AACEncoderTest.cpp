/*
 * Checks AAC encoding from the PCM handed in to the decoded stream, and which AAC library gets
 * bound. Stream tests send a continuous tone through a ThreadedEncoder, collect its emissions and
 * decode or probe the resulting file, while narrower tests drive an AACEncoder directly and read
 * back what the compatibility library recorded. That record belongs to the loaded library, not to
 * one codec, so it has to be read before another codec is opened. Library choice is tested in
 * child processes: the executable starts itself or a copy with a special argument and reads one
 * JSON event from the child's output.
 */
#include <QtTest>

#include <atomic>
#include <cmath>
#include <thread>
#include <limits>

#include <dlfcn.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

#include "ChildEvents.h"
#include "EncoderTestTools.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "TestEnvironment.h"
#include "core/InstallFolders.h"
#include "encoders/AACEncoder.h"
#include "encoders/Encoder.h"
#include "encoders/aaccompat/FdkAacInterface.h"

namespace {

constexpr int kRate = 48000;
constexpr int kStereo = 2;
// 2400 frames are 50 ms at 48000 Hz, so kBlockCount blocks make 3 s and 20 blocks make 1 s. The
// expected durations below are written out as numbers and rely on this.
constexpr int kBlockFrames = 2400;
constexpr int kBlockCount = 60;
constexpr int kOutputBytes = 384000;
constexpr int kChildTimeoutMs = 60000;
// The child mode: binds the AAC library as the environment says and reports what it saw.
const char* const kLibraryChildArgument = "--aac-library-child";

// Gives access to the AAC settings behind the facade. The cast yields null for another codec, and
// callers use the result unchecked, so pass only encoders created for AAC.
AACEncoder* aacOf(const ThreadedEncoder& threaded)
{
    return dynamic_cast<AACEncoder*>(threaded.encoder->frameCodec());
}

QString compatLibraryPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/lib/") + QLatin1String(AACEncoder::kCompatLibraryName);
}

// What the compatibility library the encoder bound keeps for inspection.
FdkAac::CompatRecord inspectCompatLibrary()
{
    FdkAac::CompatRecord record {};
    // RTLD_NOLOAD returns a handle only when the library is already in the process. Inspecting
    // therefore cannot load it by itself, and a test that bound another library gets the zeroed
    // record and a warning.
    void* handle = dlopen(QFile::encodeName(compatLibraryPath()).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        qWarning("The compatibility library is not loaded");
        return record;
    }
    auto inspect = reinterpret_cast<FdkAac::InspectFunction>(dlsym(handle, FdkAac::kInspectFunctionName));
    if (inspect != nullptr) {
        inspect(&record);
    }
    // Gives back only the reference taken by the dlopen above; the encoder's own reference keeps
    // the library loaded.
    dlclose(handle);
    return record;
}

// Creates a codec without the facade or its thread, so a test can call init and encode itself.
// Ownership moves from the base pointer to the derived one, and the result is null when the codec
// is missing, which callers check first.
std::unique_ptr<AACEncoder> createCodec()
{
    std::unique_ptr<CodecEncoder> codec = EncoderTestTools::createFrameCodec(Encoder::Codec::AAC);
    return std::unique_ptr<AACEncoder>(dynamic_cast<AACEncoder*>(codec.release()));
}

int encodeBlock(CodecEncoder& codec, const QByteArray& pcm, int frameCount, std::vector<char>& out)
{
    return codec.encode(reinterpret_cast<const float*>(pcm.constData()), out.data(), frameCount,
                        static_cast<int>(out.size()));
}

// firstFrame is the position within the endless tone. Passing the running frame count joins
// successive blocks without a phase jump, which would disturb the frequency and level
// measurements.
QByteArray toneBlock(long long firstFrame, int frameCount = kBlockFrames, int sampleRate = kRate)
{
    return EncoderTestTools::sineBlock(frameCount, kStereo, sampleRate, EncoderTestTools::kToneHz, firstFrame);
}

// Sends blocks one at a time, waiting for each, and leaves nextFrame after the last one sent. A
// later call with the same counter continues the tone where this one stopped, even across a flush.
bool sendTone(ThreadedEncoder& threaded, long long& nextFrame, int blockCount, int frameCount = kBlockFrames,
              int sampleRate = kRate)
{
    for (int block = 0; block < blockCount; ++block) {
        if (!threaded.sendAndWait(toneBlock(nextFrame, frameCount, sampleRate), frameCount)) {
            return false;
        }
        nextFrame += frameCount;
    }
    return true;
}

// Joins the half-open range from..to-1, so the end of one stream can serve as the start of the
// next.
QByteArray bytesOf(const QList<EmissionCollector::Emission>& emissions, int from, int to)
{
    QByteArray bytes;
    for (int i = from; i < to; ++i) {
        bytes += emissions.at(i).bytes;
    }
    return bytes;
}

// Uses the factor 20 because the ratio is one of amplitudes (RMS values), not of powers: a ratio
// of 2 gives about 6 dB.
double decibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// The child's side: binds the library, tries an encoder and reports.
int runLibraryChild()
{
    // Capturing starts before the encoder is constructed, since the lines about loading the
    // library are logged during construction.
    RavixTest::LogCapture log;
    QJsonObject fields;
    Encoder encoder(Encoder::Codec::AAC);
    fields.insert(QStringLiteral("created"), encoder.frameCodec() != nullptr);
    // Initialization and the block below are tried even when no codec was created, because the
    // messages of those refusals are part of what the parent compares.
    const Encoder::ErrorCode init = encoder.init();
    fields.insert(QStringLiteral("init"), static_cast<int>(init));
    fields.insert(QStringLiteral("initMessage"), encoder.getLastErrorMessage());
    const QByteArray block = toneBlock(0);
    encoder.encodeSlot(block, kStereo, kBlockFrames);
    fields.insert(QStringLiteral("blockMessage"), encoder.getLastErrorMessage());
    fields.insert(QStringLiteral("bitRateCount"), static_cast<int>(encoder.getSupportedBitRates().size()));
    // Inserted after the calls above so that the lines they logged are included.
    fields.insert(QStringLiteral("log"), QJsonArray::fromStringList(log.messages()));
    RavixTest::printEvent(QStringLiteral("aac"), fields);
    return 0;
}

// What the parent learned from the child. The -1 defaults match no expected value, so a child that
// crashed or printed no event cannot pass for one that reported a failure.
struct ChildReport {
    bool isCreated = false;
    int init = -1;
    QString initMessage;
    QString blockMessage;
    int bitRateCount = -1;
    QStringList log;
    QString output;
};

// Runs the given program in child mode and waits for its report. With setVariable false the
// library variable is absent, which is not the same as being set to an empty string.
ChildReport runChild(const QString& program, const QString& libraryVariable, bool setVariable)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Drops a value inherited from the shell that runs the tests, which would otherwise decide the
    // choice in the child.
    environment.remove(QLatin1String(AACEncoder::kLibraryVariable));
    if (setVariable) {
        environment.insert(QLatin1String(AACEncoder::kLibraryVariable), libraryVariable);
    }
    child.setProcessEnvironment(environment);
    child.start(program, {QString::fromLatin1(kLibraryChildArgument)});
    ChildReport report;
    // Also returns false when the program could not be started. The report then keeps its -1
    // values and the caller's comparisons fail.
    if (!child.waitForFinished(kChildTimeoutMs)) {
        child.kill();
        child.waitForFinished();
    }
    // Only standard output is searched for events. Standard error is appended to the text shown
    // when a check fails.
    const QByteArray output = child.readAllStandardOutput();
    report.output = QString::fromUtf8(output + child.readAllStandardError());
    const QJsonObject event = RavixTest::findEvent(RavixTest::parseEvents(output), QStringLiteral("aac"));
    report.isCreated = event.value(QStringLiteral("created")).toBool();
    report.init = event.value(QStringLiteral("init")).toInt(-1);
    report.initMessage = event.value(QStringLiteral("initMessage")).toString();
    report.blockMessage = event.value(QStringLiteral("blockMessage")).toString();
    report.bitRateCount = event.value(QStringLiteral("bitRateCount")).toInt(-1);
    for (const QJsonValue& line : event.value(QStringLiteral("log")).toArray()) {
        report.log.append(line.toString());
    }
    return report;
}

// Compares beginnings only, because some lines end in text that varies, such as the loader's
// reason for a failure.
bool hasLineStarting(const QStringList& lines, const QString& start)
{
    for (const QString& line : lines) {
        if (line.startsWith(start)) {
            return true;
        }
    }
    return false;
}

} // namespace

// QtTest runs initTestCase first and skips the other slots if it fails. Slots with a _data partner
// run once per row. Each test creates its own encoder, while the loaded library and m_dir are
// shared by the whole run.
class AACEncoderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void streamIsTheSameToneInADTS();
    void flushEndsTheStreamAndTheNextStartsANewOne();
    void convertedInputRate();
    void shortBlockKeepsItsAudio();
    void objectTypeAndVBRLevel_data();
    void objectTypeAndVBRLevel();
    void samplesAndSettingsReachTheLibrary();
    void refusedProfileOnReopenStopsTheEncoder();
    void refusesBlocksLargerThanTheRing();
    void flushRequestsFromAnotherThread();
    void libraryChoice_data();
    void libraryChoice();
    void ownLibraryFolders_data();
    void ownLibraryFolders();

private:
    QString writeFile(const QString& name, const QByteArray& bytes);

    // The folder and the streams written to it are deleted with the test object, so they are gone
    // after a failed run too.
    QTemporaryDir m_dir;
};

// Makes sure this process bound the compatibility library beside the executable. The tests that
// inspect its record depend on this, and the ones that expect refused profiles rely on that
// library's refusals.
void AACEncoderTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    RavixTest::LogCapture log;
    Encoder encoder(Encoder::Codec::AAC);
    QVERIFY(encoder.frameCodec() != nullptr);
    QVERIFY2(log.contains(QtInfoMsg, QStringLiteral("Loaded AAC library ") + compatLibraryPath()),
             qPrintable(log.messages().join(QLatin1Char('\n'))));
    // The library answers the channel count without an encoder.
    int channels = -1;
    QCOMPARE(encoder.frameCodec()->getChannelCount(channels), 0);
    QCOMPARE(channels, 0);
}

QString AACEncoderTest::writeFile(const QString& name, const QByteArray& bytes)
{
    return EncoderTestTools::writeFile(m_dir.path(), name, bytes);
}

// Encodes 3 s of tone, ends the stream with a flush and compares the decoded audio with the input
// in length, pitch and level.
void AACEncoderTest::streamIsTheSameToneInADTS()
{
    ThreadedEncoder threaded(Encoder::Codec::AAC);
    QVERIFY(threaded.start());
    long long nextFrame = 0;
    QVERIFY(sendTone(threaded, nextFrame, kBlockCount));
    // The tail of the stream; the block sent with the request opens the next one.
    QCOMPARE(threaded.encoder->flush(), Encoder::ErrorCode::NoError);
    // The flush call only places the request; the tail comes out with the next block, whose
    // emission carries state 4. Without this block the file would lack the end of the audio.
    QVERIFY(sendTone(threaded, nextFrame, 1));
    QCOMPARE(threaded.collector.emissions.last().codecState, 4);

    int value = 0;
    QCOMPARE(threaded.encoder->getBitRate(value), Encoder::ErrorCode::NoError);
    QCOMPARE(value, 128);
    QCOMPARE(threaded.encoder->getOutputSampleRate(value), Encoder::ErrorCode::NoError);
    QCOMPARE(value, kRate);
    QCOMPARE(threaded.encoder->getInputSampleRate(value), Encoder::ErrorCode::NoError);
    QCOMPARE(value, kRate);

    const QString path = writeFile(QStringLiteral("out.aac"), threaded.collector.allBytes());
    const QStringList probe = EncoderTestTools::probeStream(path);
    for (const char* line : {"codec_name=aac", "profile=LC", "sample_rate=48000", "channels=2"}) {
        QVERIFY2(probe.contains(QLatin1String(line)), qPrintable(probe.join(QLatin1Char('\n'))));
    }
    const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(path, kStereo);
    QCOMPARE(decoded.exitCode, 0);
    QVERIFY2(decoded.errorOutput.isEmpty(), qPrintable(decoded.errorOutput));
    // The samples are interleaved, so the count is divided by the channels first: 288000 values /
    // 2 / 48000 = 3 s. The 0.1 s of tolerance leaves room for the codec's delay and for padding to
    // whole frames.
    const double seconds = static_cast<double>(decoded.samples.size()) / kStereo / kRate;
    QVERIFY2(std::abs(seconds - 3.0) <= 0.1, qPrintable(QString::number(seconds)));
    for (int channel = 0; channel < kStereo; ++channel) {
        const double hz = EncoderTestTools::toneFrequency(decoded.samples, kStereo, channel, kRate);
        QVERIFY2(std::abs(hz - EncoderTestTools::kToneHz) <= 2.0, qPrintable(QString::number(hz)));
    }
    // The middle two seconds of both, away from the encoder's delay and the tail.
    const QByteArray input = toneBlock(0, kBlockCount * kBlockFrames);
    QVector<float> inputSamples(input.size() / static_cast<int>(sizeof(float)));
    std::memcpy(inputSamples.data(), input.constData(), static_cast<size_t>(input.size()));
    // Offsets count interleaved values, not frames: from is 24000 × 2 = 48000 (0.5 s) and count is
    // 192000 (2 s), so 0.5 s to 2.5 s of the 3 s are compared.
    const int from = kRate / 2 * kStereo;
    const int count = 2 * kRate * kStereo;
    const double ratio = EncoderTestTools::rms(decoded.samples.mid(from, count)) / EncoderTestTools::rms(inputSamples.mid(from, count));
    // Half a decibel either way is about 6 percent of amplitude, enough for coding loss but not
    // for a wrong scale factor.
    QVERIFY2(std::abs(decibels(ratio)) <= 0.5, qPrintable(QString::number(decibels(ratio))));
}

// Runs two streams through one encoder. The block that carries a flush request is kept for the
// following stream, so the second holds 1 + 1 + 18 = 20 blocks, 1 s like the first.
void AACEncoderTest::flushEndsTheStreamAndTheNextStartsANewOne()
{
    RavixTest::LogCapture log;
    ThreadedEncoder threaded(Encoder::Codec::AAC);
    QVERIFY(threaded.start());
    long long nextFrame = 0;
    QVERIFY(sendTone(threaded, nextFrame, 20));
    // A copy, taken as a snapshot: its size still marks the end of the first 20 blocks after the
    // collector has grown.
    const QList<EmissionCollector::Emission> beforeFlush = threaded.collector.emissions;
    QCOMPARE(threaded.encoder->flush(), Encoder::ErrorCode::NoError);
    QVERIFY(sendTone(threaded, nextFrame, 1));
    // Copied rather than referenced, since the blocks sent later add to the list.
    const EmissionCollector::Emission tail = threaded.collector.emissions.last();
    QCOMPARE(tail.codecState, 4);
    // Only the tail: the library's delayed frames, a few ADTS frames at most.
    QVERIFY(tail.bytes.startsWith("\xff\xf1"));
    // At 128 kbit/s a 1024-sample frame takes about 341 bytes, so 8 KiB is some 24 frames. The
    // whole second encoded so far is about 16000 bytes, so a tail that repeated the stream would
    // exceed the limit.
    QVERIFY2(tail.bytes.size() < 8 * 1024, qPrintable(QString::number(tail.bytes.size())));
    QVERIFY(!log.contains(QStringLiteral("AACEncoder::flush: Flushing failed")));

    QVERIFY(sendTone(threaded, nextFrame, 1));
    const EmissionCollector::Emission restart = threaded.collector.emissions.last();
    QCOMPARE(restart.codecState, 1);
    QVERIFY(restart.bytes.startsWith("\xff\xf1"));
    QVERIFY(sendTone(threaded, nextFrame, 18));
    QCOMPARE(threaded.encoder->flush(), Encoder::ErrorCode::NoError);
    QVERIFY(sendTone(threaded, nextFrame, 1));
    QCOMPARE(threaded.collector.emissions.last().codecState, 4);

    // Each block gives one emission, so the tail sits at index beforeFlush.size(). The one added
    // makes it the last emission of the first file, and the second file starts with the state 1
    // emission.
    const int firstEnd = beforeFlush.size() + 1;
    const QList<EmissionCollector::Emission>& emissions = threaded.collector.emissions;
    const QStringList paths {writeFile(QStringLiteral("first.aac"), bytesOf(emissions, 0, firstEnd)),
                             writeFile(QStringLiteral("second.aac"), bytesOf(emissions, firstEnd, emissions.size()))};
    // Each part is decoded from a file of its own, which shows that neither stream needs data from
    // the other.
    for (const QString& path : paths) {
        const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(path, kStereo);
        QCOMPARE(decoded.exitCode, 0);
        QVERIFY2(decoded.errorOutput.isEmpty(), qPrintable(decoded.errorOutput));
        const double seconds = static_cast<double>(decoded.samples.size()) / kStereo / kRate;
        QVERIFY2(std::abs(seconds - 1.0) <= 0.1, qPrintable(QString::number(seconds)));
    }
    QVERIFY(!log.contains(QStringLiteral("AACEncoder::flush: Flushing failed")));
}

// Feeds 44100 Hz audio while the library works at 48000 Hz. Samples passed on unconverted would
// raise the pitch by 48000/44100, almost 9 percent, which the tone check at the end catches.
void AACEncoderTest::convertedInputRate()
{
    constexpr int kInputRate = 44100;
    // 2205 frames, again 50 ms, so that kBlockCount blocks still last 3 s.
    constexpr int kInputBlockFrames = kInputRate / 20;
    RavixTest::LogCapture log;
    ThreadedEncoder threaded(Encoder::Codec::AAC);
    // Has to be set before start(), which is where the converter is opened.
    aacOf(threaded)->inputSampleRate = kInputRate;
    QVERIFY(threaded.start());
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Converting input sample rate from 44100 to 48000")));
    QCOMPARE(inspectCompatLibrary().sampleRate, kRate);
    long long nextFrame = 0;
    QVERIFY(sendTone(threaded, nextFrame, kBlockCount, kInputBlockFrames, kInputRate));
    int value = 0;
    QCOMPARE(threaded.encoder->getInputSampleRate(value), Encoder::ErrorCode::NoError);
    QCOMPARE(value, kInputRate);
    QCOMPARE(threaded.encoder->getOutputSampleRate(value), Encoder::ErrorCode::NoError);
    QCOMPARE(value, kRate);

    const QString path = writeFile(QStringLiteral("converted.aac"), threaded.collector.allBytes());
    QVERIFY(EncoderTestTools::probeStream(path).contains(QStringLiteral("sample_rate=48000")));
    const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(path, kStereo);
    QVERIFY2(decoded.errorOutput.isEmpty(), qPrintable(decoded.errorOutput));
    const double hz = EncoderTestTools::toneFrequency(decoded.samples, kStereo, 0, kRate);
    QVERIFY2(std::abs(hz - EncoderTestTools::kToneHz) <= 2.0, qPrintable(QString::number(hz)));
}

// An AAC frame needs 1024 samples per channel. The test sends 1000 and then 24, and expects the
// first block to wait in the ring until the second completes the frame.
void AACEncoderTest::shortBlockKeepsItsAudio()
{
    std::unique_ptr<AACEncoder> codec = createCodec();
    QVERIFY(codec != nullptr);
    QCOMPARE(codec->init(), 0);
    std::vector<char> out(kOutputBytes);
    const QByteArray first = toneBlock(1, 1000);
    // The record may still hold values from an earlier test, so the check below is that nothing
    // changed, not that the record is empty.
    const int countBefore = inspectCompatLibrary().receivedSampleCount;
    const FdkAac::CompatRecord before = inspectCompatLibrary();
    QCOMPARE(encodeBlock(*codec, first, 1000, out), 0);
    // Nothing reached the library.
    const FdkAac::CompatRecord unchanged = inspectCompatLibrary();
    QCOMPARE(unchanged.receivedSampleCount, countBefore);
    QVERIFY(std::equal(std::begin(unchanged.firstSamples), std::end(unchanged.firstSamples),
                       std::begin(before.firstSamples)));

    QVERIFY(encodeBlock(*codec, toneBlock(1001, 24), 24, out) >= 0);
    const FdkAac::CompatRecord received = inspectCompatLibrary();
    // One full frame, (1000 + 24) × 2 = 2048 values, so both blocks arrived together with no
    // padding between them.
    QCOMPARE(received.receivedSampleCount, 1024 * kStereo);
    const auto* samples = reinterpret_cast<const float*>(first.constData());
    for (int i = 0; i < FdkAac::kInspectSampleCount; ++i) {
        // The first values come from the 1000-frame block, which proves that it was kept and
        // stayed in front. The library receives 32-bit integers, with 1.0 scaled to 2147483647.
        QCOMPARE(received.firstSamples[i], static_cast<int>(std::lround(samples[i] * 2147483647.0)));
    }
}

// QtTest can carry these enums in table columns only once they are known as metatypes. The macro
// has to stand at global scope, ahead of the functions that use them.
Q_DECLARE_METATYPE(AACEncoder::Profile)
Q_DECLARE_METATYPE(AACEncoder::BitRateMode)

void AACEncoderTest::objectTypeAndVBRLevel_data()
{
    QTest::addColumn<AACEncoder::Profile>("profile");
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<AACEncoder::BitRateMode>("mode");
    QTest::addColumn<int>("objectType");
    // -1: never set.
    QTest::addColumn<int>("vbrLevel");
    QTest::addColumn<int>("init");
    using P = AACEncoder::Profile;
    using M = AACEncoder::BitRateMode;
    // Rows come in pairs around the limits of ByBitRate: with CBR, 96 selects object type 2 and 95
    // selects 5; with VBR, 48 selects 5 and 47 selects 29. The compatibility library accepts only
    // type 2 here, so init is 3 for the others.
    QTest::newRow("0, 96, CBR") << P::ByBitRate << 96 << M::CBR << 2 << -1 << 0;
    QTest::newRow("0, 95, CBR") << P::ByBitRate << 95 << M::CBR << 5 << -1 << 3;
    QTest::newRow("0, 48, VBR") << P::ByBitRate << 48 << M::VBR << 5 << 2 << 3;
    QTest::newRow("0, 47, VBR") << P::ByBitRate << 47 << M::VBR << 29 << 1 << 3;
    QTest::newRow("1, 64, VBR") << P::AacLc << 64 << M::VBR << 2 << 4 << 0;
    QTest::newRow("2, 128, CBR") << P::HeAac << 128 << M::CBR << 5 << -1 << 3;
    QTest::newRow("3, 128, VBR") << P::HeAacV2 << 128 << M::VBR << 29 << 1 << 3;
    // A value outside the enum, as a stored setting might hold, acts like ByBitRate: 128 is at
    // least 96, so object type 2 is chosen.
    QTest::newRow("9 is 0, 128, CBR") << static_cast<P>(9) << 128 << M::CBR << 2 << -1 << 0;
}

void AACEncoderTest::objectTypeAndVBRLevel()
{
    QFETCH(AACEncoder::Profile, profile);
    QFETCH(int, bitRate);
    QFETCH(AACEncoder::BitRateMode, mode);
    QFETCH(int, objectType);
    QFETCH(int, vbrLevel);
    QFETCH(int, init);
    RavixTest::LogCapture log;
    std::unique_ptr<AACEncoder> codec = createCodec();
    QVERIFY(codec != nullptr);
    codec->profile = profile;
    codec->bitRate = bitRate;
    codec->bitRateMode = mode;
    // The settings are read during init, so they have to be assigned before it.
    QCOMPARE(codec->init(), init);
    // The library records the requested settings even when it refuses to open, so the object type
    // can be checked for the failing rows as well.
    const FdkAac::CompatRecord record = inspectCompatLibrary();
    QCOMPARE(record.objectType, objectType);
    // For CBR the mode must not be set at all. Its value is compared only when it was set, since
    // otherwise the record has nothing meaningful there.
    QCOMPARE(record.isBitRateModeSet != 0, vbrLevel >= 0);
    if (vbrLevel >= 0) {
        QCOMPARE(record.bitRateMode, vbrLevel);
    }
    if (init != 0) {
        const QRegularExpression text(QStringLiteral("^AACEncoder::privateInit: Init failed with error: 0x[0-9a-f]+$"));
        QVERIFY2(text.match(codec->getLastErrorMessage()).hasMatch(), qPrintable(codec->getLastErrorMessage()));
        // The code in the message must be the very one the library returned, written in lowercase
        // hexadecimal, so that a user's log identifies the library's error.
        QCOMPARE(codec->getLastErrorMessage(),
                 QStringLiteral("AACEncoder::privateInit: Init failed with error: 0x")
                     + QString::number(record.initResult, 16));
        QCOMPARE(codec->getState(), 0);
    }
}

// Covers the conversion of extreme samples and the parameters passed on. The two rounds switch the
// afterburner and the manual bandwidth in opposite directions, so each is seen both on and off.
void AACEncoderTest::samplesAndSettingsReachTheLibrary()
{
    for (const bool afterBurner : {true, false}) {
        std::unique_ptr<AACEncoder> codec = createCodec();
        QVERIFY(codec != nullptr);
        codec->afterBurner = afterBurner;
        codec->enableManualBandwidth = !afterBurner;
        // Set in both rounds on purpose: while enableManualBandwidth is false the library must
        // still receive 0.
        codec->manualBandwidth = 15000;
        QCOMPARE(codec->init(), 0);
        // A full frame of 1024, so this one encode call already reaches the library.
        std::vector<float> frame(1024 * kStereo, 0.0f);
        const float values[] = {1.5f, -2.0f, 0.5f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                                -std::numeric_limits<float>::infinity()};
        std::copy(std::begin(values), std::end(values), frame.begin());
        std::vector<char> out(kOutputBytes);
        QVERIFY(codec->encode(frame.data(), out.data(), 1024, kOutputBytes) >= 0);

        const FdkAac::CompatRecord record = inspectCompatLibrary();
        // Samples are limited to -1..1 and scaled by 2147483647: 1.5 becomes 2147483647, and 0.5
        // gives 1073741823.5, rounded to 1073741824. NaN becomes 0 and negative infinity the
        // negative limit, which is -2147483647 and not the smallest 32-bit integer.
        const std::int32_t expected[] = {2147483647, -2147483647, 1073741824, -2147483647, 0, -2147483647};
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(record.firstSamples[i], expected[i]);
        }
        QCOMPARE(record.channelOrder, 1);
        QCOMPARE(record.transmux, 2);
        QCOMPARE(record.afterburner, afterBurner ? 1 : 0);
        QCOMPARE(record.bandwidth, afterBurner ? 0 : 15000);
        // The codec's bitRate is in kbit/s and the library's in bit/s, hence 128 × 1000.
        QCOMPARE(record.bitRate, 128000);
    }
}

// A setting changed while encoding takes effect when the stream is reopened after a flush. If the
// library refuses it there, the encoder has to stop with an empty emission instead of continuing.
void AACEncoderTest::refusedProfileOnReopenStopsTheEncoder()
{
    RavixTest::LogCapture log;
    ThreadedEncoder threaded(Encoder::Codec::AAC);
    QVERIFY(threaded.start());
    long long nextFrame = 0;
    QVERIFY(sendTone(threaded, nextFrame, 10));
    // HE-AAC, which the compatibility library refuses.
    aacOf(threaded)->bitRate = 64;
    QCOMPARE(threaded.encoder->flush(), Encoder::ErrorCode::NoError);
    // The first of the two blocks brings out the tail (emission 10, after 0 to 9 for the ten
    // blocks), and the second triggers the reopening that fails.
    QVERIFY(sendTone(threaded, nextFrame, 2));
    QCOMPARE(threaded.collector.emissions.at(10).codecState, 4);
    const EmissionCollector::Emission& reopen = threaded.collector.emissions.last();
    QCOMPARE(reopen.codecState, 0);
    QVERIFY(reopen.bytes.isEmpty());
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("AACEncoder::privateInit: Init failed with error: 0x")));
    QCOMPARE(aacOf(threaded)->getLastErrorCode(), static_cast<int>(AACEncoder::InitFailed));
}

// A block that does not fit the ring is refused whole: 200000 stereo float frames are 1600000
// bytes. The call returns 0 with a warning and an error code, and the codec stays usable.
void AACEncoderTest::refusesBlocksLargerThanTheRing()
{
    RavixTest::LogCapture log;
    std::unique_ptr<AACEncoder> codec = createCodec();
    QVERIFY(codec != nullptr);
    QCOMPARE(codec->init(), 0);
    const int countBefore = inspectCompatLibrary().initCount;
    constexpr int kFrames = 200000;
    std::vector<char> out(kOutputBytes);
    QCOMPARE(encodeBlock(*codec, toneBlock(0, kFrames), kFrames, out), 0);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("AACEncoder::encode: Writing to ring buffer failed with error: -1")));
    QCOMPARE(codec->getLastErrorCode(), static_cast<int>(AACEncoder::RingWriteFailed));
    // An unchanged count shows that the refusal did not make the codec reopen the library.
    QCOMPARE(inspectCompatLibrary().initCount, countBefore);
    // Nothing of it was kept: a short block stays short.
    QCOMPARE(encodeBlock(*codec, toneBlock(0, 1000), 1000, out), 0);
}

void AACEncoderTest::flushRequestsFromAnotherThread()
{
    // The GUI thread's flush requests meet encode on the encoder thread; every byte that
    // comes out is a whole ADTS frame.
    std::unique_ptr<AACEncoder> codec = createCodec();
    QVERIFY(codec != nullptr);
    QCOMPARE(codec->init(), 0);
    std::atomic<bool> isDone {false};
    // Up to 100 rounds, 2 ms apart. The lambda refers to codec and isDone, so the thread must have
    // ended before either is destroyed.
    std::thread requests([&codec, &isDone] {
        for (int i = 0; i < 100 && !isDone.load(); ++i) {
            int state = codec->getState();
            // A flush is requested only while a stream is being encoded (state 1), so a tail or a
            // reopening in progress is not asked to flush again.
            if (state == 1) {
                codec->setState(2);
            }
            int rate = 0;
            codec->getBitRate(rate);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<char> out(kOutputBytes);
    QByteArray bytes;
    // 200 × 1200 frames are 5 s, about 234 AAC frames. 1200 is no multiple of 1024, so requests
    // find varying remainders in the ring.
    for (int block = 0; block < 200; ++block) {
        const int n = encodeBlock(*codec, toneBlock(static_cast<long long>(block) * 1200, 1200), 1200, out);
        QVERIFY(n >= 0);
        bytes.append(out.data(), n);
    }
    // Ends the loop early, so join waits for about one more round at most.
    isDone = true;
    requests.join();

    int frames = 0;
    // Walks from header to header by the length each one states. A cut or interleaved frame puts
    // the next offset off a sync word and fails there.
    for (int offset = 0; offset < bytes.size(); ++frames) {
        QVERIFY(bytes.size() - offset >= 7);
        QCOMPARE(static_cast<unsigned char>(bytes.at(offset)), 0xffu);
        // The mask keeps the last four sync bits and the two layer bits, which must be 0, and
        // ignores the MPEG version and checksum bits: 0xf1 & 0xf6 = 0xf0.
        QCOMPARE(static_cast<unsigned char>(bytes.at(offset + 1)) & 0xf6u, 0xf0u);
        // The frame length has 13 bits, header included: 2 from byte 3, 8 from byte 4 and 3 from
        // byte 5. With 0, 42 and 5 in those parts it is 42 × 8 + 5 = 341.
        const int length = ((static_cast<unsigned char>(bytes.at(offset + 3)) & 0x03) << 11)
            | (static_cast<unsigned char>(bytes.at(offset + 4)) << 3)
            | (static_cast<unsigned char>(bytes.at(offset + 5)) >> 5);
        // A length below the 7-byte header would be invalid, and 0 would keep the loop in place
        // forever.
        QVERIFY(length >= 7);
        offset += length;
        QVERIFY(offset <= bytes.size());
    }
    QVERIFY(frames > 100);
}

void AACEncoderTest::libraryChoice_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<bool>("isCreated");
    QTest::addColumn<QString>("expectedLine");
    QTest::newRow("none") << QStringLiteral("none") << false << QStringLiteral("AAC encoding switched off by");
    QTest::newRow("without aacEncInfo") << QStringLiteral(RAVIX_AAC_NOINFO_LIBRARY) << false
                                        << QStringLiteral("AAC library %1 lacks the entry point aacEncInfo")
                                               .arg(QStringLiteral(RAVIX_AAC_NOINFO_LIBRARY));
    // A named library that fails to load is not replaced by another one: no codec is created. The
    // expected line stops before the loader's own reason.
    QTest::newRow("missing file") << QStringLiteral("/nonexistent/libfdk-aac.so.2") << false
                                  << QStringLiteral("AAC library /nonexistent/libfdk-aac.so.2 named by RAVIX_AAC_LIBRARY "
                                                    "could not be loaded: ");
    // A relative name is never looked up; the normal order applies.
    QTest::newRow("relative") << QStringLiteral("lib/libravix-aacenc.so") << true
                              << QStringLiteral("Loaded AAC library ") + compatLibraryPath();
}

// Starts this executable as a child with the row's value in the library variable, since the parent
// has already bound its library.
void AACEncoderTest::libraryChoice()
{
    QFETCH(QString, variable);
    QFETCH(bool, isCreated);
    QFETCH(QString, expectedLine);
    const ChildReport report = runChild(QCoreApplication::applicationFilePath(), variable, true);
    QVERIFY2(hasLineStarting(report.log, expectedLine), qPrintable(report.output));
    QCOMPARE(report.isCreated, isCreated);
    if (isCreated) {
        QCOMPARE(report.init, 0);
        QCOMPARE(report.bitRateCount, 20);
        QVERIFY(hasLineStarting(report.log, QStringLiteral("RAVIX_AAC_LIBRARY is not an absolute path")));
        return;
    }
    // Without a library, every call of the facade still has to answer: init and the block with
    // their messages, the bit rates with an empty list.
    QCOMPARE(report.init, 1);
    QCOMPARE(report.initMessage, QStringLiteral("Encoder::init: Encoder was not created"));
    QCOMPARE(report.blockMessage, QStringLiteral("Encoder::encodeSlot: Encoder is unitialized"));
    QCOMPARE(report.bitRateCount, 0);
}

void AACEncoderTest::ownLibraryFolders_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("library");
    // fdk-aac beside the executable comes before the system's and the compatibility library.
    QTest::newRow("fdk-aac in lib/ beside the executable")
        << QStringLiteral("AACEncoderTest") << QStringLiteral("lib/libfdk-aac.so.2");
    // An installed RAVIX: bin/ravix with its libraries in its private folder (lib/ravix).
    QTest::newRow("compatibility library of an installed tree")
        << QStringLiteral("bin/AACEncoderTest")
        << QDir::cleanPath(QStringLiteral("bin/") + QLatin1String(Ravix::kPrivateFolderFromExecutable) + QLatin1Char('/')
                           + QLatin1String(AACEncoder::kCompatLibraryName));
}

void AACEncoderTest::ownLibraryFolders()
{
    QFETCH(QString, program);
    QFETCH(QString, library);
    // A folder of its own, so no other test sees the placed library: a copy of this test with
    // the compatibility library at the given place, under the given name, and no other.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString programPath = folder.filePath(program);
    const QString libraryPath = folder.filePath(library);
    QVERIFY(QDir().mkpath(QFileInfo(programPath).path()));
    QVERIFY(QDir().mkpath(QFileInfo(libraryPath).path()));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), programPath));
    // The copy has to be executable by its owner, or the child could not be started.
    QVERIFY(QFile::setPermissions(programPath, QFile::permissions(programPath) | QFileDevice::ExeOwner));
    QVERIFY(QFile::copy(compatLibraryPath(), libraryPath));

    // The variable is left out, so only the folders around the copied program decide which library
    // is found.
    const ChildReport report = runChild(programPath, QString(), false);
    // The child logs a resolved path, so links in the temporary folder's path are resolved here
    // too.
    QVERIFY2(hasLineStarting(report.log, QStringLiteral("Loaded AAC library ") + QFileInfo(libraryPath).canonicalFilePath()),
             qPrintable(report.output));
    QVERIFY(report.isCreated);
    QCOMPARE(report.init, 0);
}

int main(int argc, char* argv[])
{
    RavixTest::TestEnvironment environment;
    QCoreApplication app(argc, argv);
    // Handled before QTest::qExec, which would reject the argument as unknown. The child still
    // gets the same environment and application object as a normal run.
    if (argc == 2 && qstrcmp(argv[1], kLibraryChildArgument) == 0) {
        return runLibraryChild();
    }
    AACEncoderTest testObject;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&testObject, argc, argv);
}
#include "AACEncoderTest.moc"
