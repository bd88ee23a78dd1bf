/*
 * Asks one main window to build encoders and streaming clients from settings records and checks
 * the objects that come back. A test puts records into the shared settings, calls setupEncoder(),
 * mostly through makeEncoder(), and where a client is wanted initialises the encoder and passes it
 * to setupStreamerServer(). Results are read from codec fields, the login request, the log, the
 * dialogs or, for Link, from what a server in this process receives. The window is built once and
 * used by all tests, so init() resets the settings they change.
 */
#include <functional>
#include <memory>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include "DialogAnswerer.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "core/CommandLineArgs.h"
#include "core/SettingsManager.h"
#include "encoders/Encoder.h"
#include "link/RavixSourceServer.h"
#include "link/RavixSrtStreamer.h"
#include "streaming/Icecast.h"
#include "streaming/Shoutcast.h"
#include "ui/main/MainWindow.h"

namespace {

using Records = SettingsManager::EncoderSettings;
using Check = std::function<bool(Encoder&)>;

// The rate and channel count that the encoders must take as their input and that the Link hello
// must carry. The literal 48000 and 2 in the expected login texts are the same values and have to
// change with these.
constexpr int kGraphRate = 48000;
constexpr int kGraphChannels = 2;
constexpr int kHelloTimeoutMs = 10000;

SettingsManager* settings()
{
    return SettingsManager::instance();
}

Records encoderRecord(const QString& name, EncoderCodec codec)
{
    // Fields not set here keep the record's defaults, and tests rely on them: the default MP3
    // record is what makes the login requests below announce 128 kbit/s.
    Records record;
    record.name = name;
    record.codec = static_cast<int>(codec);
    return record;
}

SettingsManager::ServerSettings serverRecord(const QString& name, int serverType)
{
    // The tests use type 1 for Icecast, 2 for Shoutcast, 3 for WebRTC and 4 for Link. The Icecast
    // and Shoutcast tests only build a login request and never start the stream, so nothing has to
    // listen on port 8000. The Link test replaces the port and the password.
    SettingsManager::ServerSettings record;
    record.name = name;
    record.serverType = serverType;
    record.address = QStringLiteral("127.0.0.1");
    record.port = 8000;
    record.mountpoint = QStringLiteral("/live");
    record.user = QStringLiteral("source");
    record.password = QStringLiteral("hackme");
    return record;
}

// The cast is not checked at run time, so the type asked for must match the encoder's codec.
// encoderTakesItsRecord() compares the codec before it runs a row's check for this reason.
template<typename Codec>
Codec* codec(Encoder& encoder)
{
    return static_cast<Codec*>(encoder.frameCodec());
}

bool hasGraphFormat(Encoder& encoder)
{
    // Looks at the input side only. The output rate is a separate field, which the rows compare on
    // their own: a record with 44100 still takes 48000 in.
    CodecEncoder* frame = encoder.frameCodec();
    return frame->inputSampleRate == kGraphRate && frame->channelCount == kGraphChannels;
}

// A UDP port nothing listens on right now, for the Link server.
int freeUdpPort()
{
    QUdpSocket socket;
    // Binding to port 0 lets the system choose a free port. The socket closes when the function
    // returns, which frees the number for the server; 0 reports that no port could be bound.
    if (!socket.bind(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return socket.localPort();
}

// The level in dB of an MP3 between two frequencies, through an independent decoder and a
// steep band filter; +1000 when a tool fails.
double bandLevelDb(const QString& mp3Path, int lowHz, int highHz)
{
    // The decoded file lies next to the MP3 and so goes away with the caller's temporary folder.
    // The -y lets ffmpeg overwrite it without asking, since nobody could answer.
    const QString wavPath = mp3Path + QStringLiteral(".wav");
    if (QProcess::execute(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                                      QStringLiteral("-i"), mp3Path, wavPath})
        != 0) {
        return 1000.0;
    }
    QProcess sox;
    // Takes the first channel, keeps only the band between the two frequencies and writes no audio
    // (-n). sox prints its statistics on the error channel, which is why that one is read below.
    sox.start(QStringLiteral("sox"), {wavPath, QStringLiteral("-n"), QStringLiteral("remix"), QStringLiteral("1"),
                                      QStringLiteral("sinc"), QStringLiteral("%1-%2").arg(lowHz).arg(highHz),
                                      QStringLiteral("stats")});
    // This also returns false when sox could not be started, so a missing tool ends in the same
    // +1000 as one that hangs.
    if (!sox.waitForFinished(30000)) {
        return 1000.0;
    }
    const QString stats = QString::fromUtf8(sox.readAllStandardError());
    // After the reduction to one channel the line holds a single value. Complete silence is
    // printed as "-inf" and becomes -1000, so that it still compares as quieter than a real level.
    const QRegularExpressionMatch rms =
        QRegularExpression(QStringLiteral("RMS lev dB\\s+(-?[0-9.]+|-inf)")).match(stats);
    if (!rms.hasMatch()) {
        return 1000.0;
    }
    return rms.captured(1) == QStringLiteral("-inf") ? -1000.0 : rms.captured(1).toDouble();
}

} // namespace

// The two factories of the station engine in a window whose graph is the playback-only chain
// (no audio device configured): encoders and streaming clients from their records, checked on
// the objects they make. Only the Link hello goes over the network, to a Link server on
// 127.0.0.1 in this process.
class MainWindowFactoriesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void encoderTakesItsRecord_data();
    void encoderTakesItsRecord();
    void wavBitDepthFallsBackTo16();
    void fractionalLowpassReachesLame();
    void encoderRefusals_data();
    void encoderRefusals();
    void icecastTakesItsServerRecord();
    void flacStationAnnouncesNoBitRate();
    void listenerPollKeepsToTheDialogsRange_data();
    void listenerPollKeepsToTheDialogsRange();
    void shoutcastStreamIdIsDecimal_data();
    void shoutcastStreamIdIsDecimal();
    void serverRecordOfAStreamingTypeIsUsed_data();
    void serverRecordOfAStreamingTypeIsUsed();
    void linkHelloNamesTheCodec_data();
    void linkHelloNamesTheCodec();

private:
    std::unique_ptr<Encoder> makeEncoder(const Records& record, EncoderType type = EncoderType::Streaming);

    // Members are destroyed in reverse order, so the window goes before the answerer and the
    // instance folder it was built with.
    QTemporaryDir m_instance;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
};

void MainWindowFactoriesTest::initTestCase()
{
    QVERIFY(m_instance.isValid());
    // The answerer is in place before the window is built, so it is there for a dialog that the
    // constructor might open.
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    CommandLineArgs args;
    args.instanceDirectory = m_instance.path();
    args.newConfig = true;
    m_window = std::make_unique<MainWindow>(args);
    m_window->cancelNoServersShot();
    QVERIFY(m_window->engine()->findNode(QStringLiteral("streaming signal sink")) != nullptr);
    QVERIFY(m_window->engine()->findNode(QStringLiteral("recording signal sink")) != nullptr);
}

void MainWindowFactoriesTest::cleanupTestCase()
{
    m_window.reset();
}

// Runs before each test function and each data row. Without the reset, a listener interval set by
// one row would still hold in the next, and a dialog from an earlier row would be counted against
// the current one.
void MainWindowFactoriesTest::init()
{
    settings()->encoders.clear();
    settings()->servers.clear();
    settings()->streamSettings = SettingsManager::StreamSettings();
    settings()->securitySettings = SettingsManager::SecuritySettings();
    m_answerer->clear();
}

// Runs after a failed row as well, so its records do not stay in the settings.
void MainWindowFactoriesTest::cleanup()
{
    settings()->encoders.clear();
    settings()->servers.clear();
}

// Replaces the whole encoder list, so the lookup by name can find only this record. The caller
// owns the result, which is null when the factory refuses the record.
std::unique_ptr<Encoder> MainWindowFactoriesTest::makeEncoder(const Records& record, EncoderType type)
{
    settings()->encoders = {record};
    return std::unique_ptr<Encoder>(m_window->setupEncoder(record.name, type));
}

void MainWindowFactoriesTest::encoderTakesItsRecord_data()
{
    // Each row carries its own check as a function, because the codecs have different fields. A
    // check returns only true or false, so a failure names the row but not the field.
    QTest::addColumn<Records>("record");
    QTest::addColumn<int>("type");
    QTest::addColumn<Check>("check");

    Records mp3 = encoderRecord(QStringLiteral("mp3"), EncoderCodec::MP3);
    // The values follow the order of the record's fields, so a field added or moved there shifts
    // them. Here 1 after the rate selects VBR, the second 1 is the stereo item, and each filter
    // value comes after the flag that activates it: the low-pass width of 3.0 is inactive and must
    // arrive as 0.
    mp3.mp3 = {192, 44100, 1, 5, 1, 6, 64, 256, true, true, 15.5, false, 3.0, true, 0.12, false, 0.0};
    QTest::newRow("MP3, fractional filter kHz") << mp3 << int(EncoderType::Streaming) << Check([](Encoder& e) {
        auto* c = codec<MP3Encoder>(e);
        // An inactive filter applies nothing however its value is set; the form's "Stereo"
        // item is LAME's stereo mode 0.
        return hasGraphFormat(e) && c->bitRate == 192 && c->outputSampleRate == 44100
            && c->bitRateMode == MP3Encoder::BitRateMode::VBR && c->quality == 5 && c->stereoMode == 0
            && c->vbrQuality == 6 && c->vbrMinBitRate == 64 && c->vbrMaxBitRate == 256 && c->vbrForceMinBitRate == 1
            && c->lowpassFreq == 15.5f && c->lowpassWidth == 0.0f && c->highpassFreq == 0.12f
            && c->highpassWidth == 0.0f;
    });

    // The row is left out only when the variable is exactly "none"; unset, it counts as the
    // library being there.
    if (qgetenv("RAVIX_AAC_LIBRARY") != "none") {
        Records aac = encoderRecord(QStringLiteral("aac"), EncoderCodec::AAC);
        // The two 1s select VBR and the AAC-LC profile. The bandwidth of 15000 applies through the
        // true after it, and the last value switches the afterburner off.
        aac.aac = {96, 44100, 1, 1, 15000, true, false};
        QTest::newRow("AAC") << aac << int(EncoderType::Streaming) << Check([](Encoder& e) {
            auto* c = codec<AACEncoder>(e);
            return hasGraphFormat(e) && c->bitRate == 96 && c->outputSampleRate == 44100
                && c->bitRateMode == AACEncoder::BitRateMode::VBR && c->profile == AACEncoder::Profile::AacLc
                && c->manualBandwidth == 15000 && c->enableManualBandwidth && !c->afterBurner;
        });
    }

    Records vorbis = encoderRecord(QStringLiteral("vorbis"), EncoderCodec::Vorbis);
    // Mode 2 is ABR, for which 96 and 192 are the lower and upper limits around the 160 kbit/s.
    vorbis.vorbis = {160, 44100, 2, 0.4f, 96, 192};
    QTest::newRow("Vorbis, software name") << vorbis << int(EncoderType::Streaming) << Check([](Encoder& e) {
        auto* c = codec<VorbisEncoder>(e);
        return hasGraphFormat(e) && c->bitRate == 160 && c->outputSampleRate == 44100
            && c->bitRateMode == VorbisEncoder::BitRateMode::ABR && c->vbrQuality == 0.4f && c->abrMinBitRate == 96
            && c->abrMaxBitRate == 192 && c->encoderSoftwareName == "RAVIX 1.2.2";
    });

    Records opus = encoderRecord(QStringLiteral("opus"), EncoderCodec::Opus);
    // The record asks for 44100, but the encoder must run at the graph's 48000. Mode 0 is CBR, and
    // the last two values, audio type and bandwidth, arrive unchanged.
    opus.opus = {64, 44100, 0, 7, 1, 2};
    QTest::newRow("Opus, record rate unused") << opus << int(EncoderType::Streaming) << Check([](Encoder& e) {
        auto* c = codec<OPUSEncoder>(e);
        // The record's quality 7 runs at complexity 7: the codec's quality is 10 - 7.
        return hasGraphFormat(e) && c->bitRate == 64 && c->outputSampleRate == kGraphRate
            && c->bitRateMode == OPUSEncoder::BitRateMode::CBR && c->quality == 3 && c->audioType == 1
            && c->bandwidth == 2 && c->encoderSoftwareName == "RAVIX 1.2.2";
    });

    Records flac = encoderRecord(QStringLiteral("flac"), EncoderCodec::FLAC);
    // The first value is a choice and not a number of bits: 1 stands for 24 bit.
    flac.flac = {1, 44100};
    QTest::newRow("FLAC stream, 24 bit") << flac << int(EncoderType::Streaming) << Check([](Encoder& e) {
        auto* c = codec<FLACEncoder>(e);
        return hasGraphFormat(e) && c->outputSampleRate == 44100 && c->bitDepth == 24
            && c->encoderType == FLACEncoder::EncoderType::Stream;
    });
    // Adding a row copies the record, so changing the variable here does not touch the row above.
    // For FLAC the choice 2 matches no depth, and the result is compared with a newly made encoder
    // instead of a fixed number, so the check holds if the default changes.
    flac.flac = {2, 48000};
    QTest::newRow("FLAC file, depth 2 keeps the default") << flac << int(EncoderType::Recording)
                                                          << Check([](Encoder& e) {
                                                                 Encoder fresh(Encoder::Codec::FLAC);
                                                                 auto* c = codec<FLACEncoder>(e);
                                                                 return hasGraphFormat(e)
                                                                     && c->bitDepth == codec<FLACEncoder>(fresh)->bitDepth
                                                                     && c->encoderType == FLACEncoder::EncoderType::File;
                                                             });

    Records wav = encoderRecord(QStringLiteral("wav"), EncoderCodec::WAV);
    // The same index 2 that FLAC does not take means 32 bit for WAV.
    wav.wav.bitDepth = 2;
    QTest::newRow("WAV, depth 2 is 32 bit") << wav << int(EncoderType::Recording) << Check([](Encoder& e) {
        int depth = 0;
        e.getWAVBitDepth(depth);
        return depth == 32;
    });
}

void MainWindowFactoriesTest::encoderTakesItsRecord()
{
    QFETCH(Records, record);
    QFETCH(int, type);
    QFETCH(Check, check);

    std::unique_ptr<Encoder> encoder = makeEncoder(record, static_cast<EncoderType>(type));
    QVERIFY(encoder != nullptr);
    // Must come before the row's check, which casts the codec object to the type it expects.
    QCOMPARE(encoder->getCodec(), static_cast<EncoderCodec>(record.codec));
    QVERIFY(check(*encoder));
    QVERIFY(m_answerer->dialogs().isEmpty());
    // What the factory set is what the codec accepts.
    QCOMPARE(encoder->init(), Encoder::ErrorCode::NoError);
    encoder->close();
}

void MainWindowFactoriesTest::wavBitDepthFallsBackTo16()
{
    Records wav = encoderRecord(QStringLiteral("wav"), EncoderCodec::WAV);
    // 5 is not a known depth index. Unlike an unknown codec this does not refuse the encoder: it
    // is made with 16 bit, and the window keeps an error code and a message.
    wav.wav.bitDepth = 5;
    std::unique_ptr<Encoder> encoder = makeEncoder(wav, EncoderType::Recording);
    QVERIFY(encoder != nullptr);
    int depth = 0;
    encoder->getWAVBitDepth(depth);
    QCOMPARE(depth, 16);
    QCOMPARE(m_window->getLastErrorCode(), 13);
    // Only the end of the message is compared, because other text comes before the colon.
    QVERIFY2(m_window->getLastErrorMessage().endsWith(QStringLiteral(": Invalid WAV bit depth: 5, using 16-bit instead")),
             qPrintable(m_window->getLastErrorMessage()));
}

void MainWindowFactoriesTest::fractionalLowpassReachesLame()
{
    // White noise through LAME at 320 kbit/s, once with the low-pass at 15.5 kHz and once at
    // 15.0 kHz: only the first keeps the band from 15.5 to 16 kHz, where LAME's transition
    // ends. With whole kHz, both would cut at 15 kHz.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 60 blocks of 2400 frames are 144000 frames, or 3 seconds at 48 kHz. The buffer is allocated
    // without being cleared, since each block overwrites all its samples before it is encoded.
    constexpr int kFrames = 2400;
    constexpr int kBlocks = 60;
    QByteArray noise(kFrames * kGraphChannels * static_cast<int>(sizeof(float)), Qt::Uninitialized);
    auto* samples = reinterpret_cast<float*>(noise.data());
    // A fixed start value makes the noise the same on each run of the test. The value carries on
    // from the first encoding to the second, so the two get different samples of the same kind of
    // noise.
    quint32 seed = 12345;
    double levels[2] = {0.0, 0.0};
    const double lowpassKHz[2] = {15.5, 15.0};
    for (int run = 0; run < 2; ++run) {
        Records mp3 = encoderRecord(QStringLiteral("mp3"), EncoderCodec::MP3);
        mp3.mp3.bitRate = 320;
        mp3.mp3.lowPassFreqActive = true;
        mp3.mp3.lowPassFreq = lowpassKHz[run];
        std::unique_ptr<Encoder> encoder = makeEncoder(mp3);
        QVERIFY(encoder);
        QCOMPARE(encoder->init(), Encoder::ErrorCode::NoError);
        QByteArray encoded;
        connect(encoder.get(), &Encoder::encodedDataAvailable, this,
                [&encoded](const QByteArray& bytes) { encoded += bytes; });
        for (int block = 0; block < kBlocks; ++block) {
            for (int i = 0; i < kFrames * kGraphChannels; ++i) {
                // The unsigned product wraps modulo 2^32, which the generator needs. The upper 24
                // bits fit a float exactly and are scaled to -0.25 up to just below 0.25: a value
                // of 8388608 gives (0.5 - 0.5) * 0.5 = 0.
                seed = seed * 1664525u + 1013904223u;
                samples[i] = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.5f;
            }
            encoder->encodeSlot(noise, kGraphChannels, kFrames);
        }
        // Closed before the file is written, so that data the encoder hands over while closing is
        // part of the MP3.
        encoder->close();
        const QString path = dir.filePath(QStringLiteral("lowpass%1.mp3").arg(run));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(encoded);
        file.close();
        levels[run] = bandLevelDb(path, 15500, 16000);
        // A failed tool returns +1000, which would otherwise look like a very loud band and could
        // make the comparison below pass or fail for the wrong reason.
        QVERIFY2(levels[run] < 100.0, "ffmpeg or sox failed");
    }
    // Measured here: about -39 dB against -90 dB.
    QVERIFY2(levels[0] - levels[1] > 20.0,
             qPrintable(QStringLiteral("15.5-16 kHz: %1 dB at 15.5 kHz, %2 dB at 15.0 kHz").arg(levels[0]).arg(levels[1])));
}

void MainWindowFactoriesTest::encoderRefusals_data()
{
    QTest::addColumn<Records>("record");
    QTest::addColumn<QString>("requestedName");
    QTest::addColumn<QStringList>("boxTexts");

    Records mp3 = encoderRecord(QStringLiteral("Main MP3"), EncoderCodec::MP3);
    // The names differ only in case, so this row shows that the lookup is case-sensitive. It
    // yields no encoder and also no message box.
    QTest::newRow("no record of that name") << mp3 << QStringLiteral("main mp3") << QStringList();
    Records unknown = encoderRecord(QStringLiteral("X"), EncoderCodec::MP3);
    // The codec is a plain number in the record, so it can hold a value that names no codec. This
    // is refused with a message box.
    unknown.codec = 9;
    QTest::newRow("codec 9") << unknown << QStringLiteral("X") << QStringList{QStringLiteral("Encoder X contains invalid codec")};
    // Without the AAC library every AAC setter refuses, and the encoder is refused as a whole.
    QTest::newRow("AAC record on an encoder without AAC")
        << encoderRecord(QStringLiteral("Z"), EncoderCodec::AAC) << QStringLiteral("Z")
        << (qgetenv("RAVIX_AAC_LIBRARY") == "none" ? QStringList{QStringLiteral("Encoder Z could not be initialized")}
                                                     : QStringList());
}

void MainWindowFactoriesTest::encoderRefusals()
{
    QFETCH(Records, record);
    QFETCH(QString, requestedName);
    QFETCH(QStringList, boxTexts);

    settings()->encoders = {record};
    std::unique_ptr<Encoder> encoder(m_window->setupEncoder(requestedName, EncoderType::Streaming));
    QStringList shown;
    for (const RavixTest::DialogAnswerer::Dialog& dialog : m_answerer->dialogs()) {
        QCOMPARE(dialog.title, QStringLiteral("Error"));
        shown.append(dialog.text);
    }
    // The whole lists are compared, so an additional box fails the row just as a missing or
    // differently worded one does.
    QCOMPARE(shown, boxTexts);
    // An encoder must be missing when a box was expected or when the requested name differs from
    // the record's. That leaves out the AAC row where the library is present, in which only the
    // absence of boxes is checked.
    if (!boxTexts.isEmpty() || requestedName != record.name) {
        QVERIFY(encoder == nullptr);
    }
}

void MainWindowFactoriesTest::icecastTakesItsServerRecord()
{
    SettingsManager::ServerSettings server = serverRecord(QStringLiteral("Main"), 1);
    server.icyName = QStringLiteral("Studio One");
    server.icyGenre = QStringLiteral("Talk");
    server.icyURL = QStringLiteral("http://example.invalid/");
    server.icyDescription = QStringLiteral("Morning show");
    server.icyIsPublic = true;
    server.icecastProtocol = 1;
    server.useICYMetadata = true;
    settings()->servers = {server};

    std::unique_ptr<Encoder> encoder = makeEncoder(encoderRecord(QStringLiteral("mp3"), EncoderCodec::MP3));
    QVERIFY(encoder);
    QCOMPARE(encoder->init(), Encoder::ErrorCode::NoError);
    // The client is declared after the encoder it was given and is therefore destroyed first, so
    // its pointer to the encoder does not outlive the object.
    std::unique_ptr<Streamer> streamer(m_window->setupStreamerServer(QStringLiteral("Main"), encoder.get()));
    // The cast gives null both when the factory made nothing and when it made another kind of
    // client, so one check covers the two cases.
    auto* icecast = dynamic_cast<Icecast*>(streamer.get());
    QVERIFY(icecast != nullptr);
    QCOMPARE(icecast->getServerType(), 1);
    QCOMPARE(icecast->getIcecastProtocol(), 1);
    QCOMPARE(icecast->getMountpoint(), QStringLiteral("/live"));
    QCOMPARE(icecast->getReconnectDelay(), 1000);

    const QByteArray login = icecast->buildLoginRequest();
    // Each entry is looked for anywhere in the request, so their order is not tested. The line
    // ends belong to the entries and stop a longer value from passing; only "icy-metaint: " has
    // none, because its interval is left open.
    const QByteArray expected[] = {
        "SOURCE /live HTTP/1.0\r\n",
        "Authorization: Basic " + QByteArray("source:hackme").toBase64() + "\r\n",
        "Host: 127.0.0.1:8000\r\n",
        "User-Agent: RAVIX 1.2.2\r\n",
        "Content-Type: audio/mpeg\r\n",
        "ice-bitrate: 128\r\n",
        "ice-name: Studio One\r\n",
        "ice-public: 1\r\n",
        "ice-url: http://example.invalid/\r\n",
        "ice-genre: Talk\r\n",
        "ice-description: Morning show\r\n",
        "ice-audio-info: ice-bitrate=128;ice-channels=2;ice-samplerate=48000\r\n",
        "icy-metaint: ",
    };
    for (const QByteArray& line : expected) {
        QVERIFY2(login.contains(line), qPrintable(QString::fromUtf8(line + "\n--- in ---\n" + login)));
    }
    encoder->close();
}

void MainWindowFactoriesTest::flacStationAnnouncesNoBitRate()
{
    settings()->servers = {serverRecord(QStringLiteral("Main"), 1)};
    std::unique_ptr<Encoder> encoder = makeEncoder(encoderRecord(QStringLiteral("flac"), EncoderCodec::FLAC));
    QVERIFY(encoder);
    QCOMPARE(encoder->init(), Encoder::ErrorCode::NoError);
    std::unique_ptr<Streamer> streamer(m_window->setupStreamerServer(QStringLiteral("Main"), encoder.get()));
    auto* icecast = dynamic_cast<Icecast*>(streamer.get());
    QVERIFY(icecast != nullptr);
    const QByteArray login = icecast->buildLoginRequest();
    // The bare word catches both places where a rate could appear: the ice-bitrate header and the
    // field inside ice-audio-info.
    QVERIFY2(!login.contains("bitrate"), login.constData());
    QVERIFY2(login.contains("ice-audio-info: ice-channels=2;ice-samplerate=48000\r\n"), login.constData());
    encoder->close();
}

void MainWindowFactoriesTest::listenerPollKeepsToTheDialogsRange_data()
{
    // The stored value is in seconds and the client's in milliseconds, so 10 becomes 10000. The
    // last column tells whether a warning about the range has to be logged.
    QTest::addColumn<bool>("showListenerCount");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<bool>("isBounded");

    QTest::newRow("in range") << true << 10 << 10000 << false;
    // Switched off, the interval is 0 and nothing is logged. This is why a stored 0 with counting
    // switched on has to be raised to 1 second in the next row.
    QTest::newRow("switched off") << false << 10 << 0 << false;
    QTest::newRow("0 would switch counting off") << true << 0 << 1000 << true;
    QTest::newRow("negative") << true << -1 << 1000 << true;
    QTest::newRow("above the range") << true << 301 << 300000 << true;
    // 4294968 * 1000 is 4294968000, which is 704 more than 2^32. In 32 bits it would look like a
    // harmless 704 ms, so the range has to be applied to the seconds before they are multiplied.
    QTest::newRow("milliseconds wrap to 704") << true << 4294968 << 300000 << true;
    // 2147484 * 1000 is 2147484000, just above the largest signed 32-bit value of 2147483647, and
    // would turn negative if it were multiplied first.
    QTest::newRow("milliseconds wrap negative") << true << 2147484 << 300000 << true;
}

void MainWindowFactoriesTest::listenerPollKeepsToTheDialogsRange()
{
    QFETCH(bool, showListenerCount);
    QFETCH(int, stored);
    QFETCH(int, intervalMs);
    QFETCH(bool, isBounded);
    settings()->streamSettings.showListenerCount = showListenerCount;
    settings()->streamSettings.updateListenerCountInterval = stored;
    settings()->servers = {serverRecord(QStringLiteral("Main"), 1)};
    std::unique_ptr<Encoder> encoder = makeEncoder(encoderRecord(QStringLiteral("mp3"), EncoderCodec::MP3));
    QVERIFY(encoder);
    QCOMPARE(encoder->init(), Encoder::ErrorCode::NoError);
    // Capturing starts just before the client is made, so that the warning written while its
    // record is read is seen.
    RavixTest::LogCapture log;
    std::unique_ptr<Streamer> streamer(m_window->setupStreamerServer(QStringLiteral("Main"), encoder.get()));
    QVERIFY(streamer);
    QCOMPARE(streamer->getUpdateListenerCountInterval(), intervalMs);
    // Compared with the flag and not just required: a value inside the range, or counting switched
    // off, must log no such warning.
    QCOMPARE(log.contains(QtWarningMsg, QStringLiteral("StreamSettings/updateListenerCountInterval %1 is outside 1 "
                                                       "to 300 seconds")
                                            .arg(stored)),
             isBounded);
    encoder->close();
}

void MainWindowFactoriesTest::shoutcastStreamIdIsDecimal_data()
{
    QTest::addColumn<QString>("streamID");
    QTest::addColumn<QByteArray>("passwordLine");
    // An id that is not a number is left out, which gives the same line as an empty one. A number
    // is appended to the password after ":#".
    QTest::newRow("abc") << QStringLiteral("abc") << QByteArray("source:hackme\r\n");
    QTest::newRow("7") << QStringLiteral("7") << QByteArray("source:hackme:#7\r\n");
    QTest::newRow("empty") << QString() << QByteArray("source:hackme\r\n");
}

void MainWindowFactoriesTest::shoutcastStreamIdIsDecimal()
{
    QFETCH(QString, streamID);
    QFETCH(QByteArray, passwordLine);

    SettingsManager::ServerSettings server = serverRecord(QStringLiteral("SC"), 2);
    server.streamID = streamID;
    server.icyIRC = QStringLiteral("#ravix");
    settings()->servers = {server};
    std::unique_ptr<Encoder> encoder = makeEncoder(encoderRecord(QStringLiteral("mp3"), EncoderCodec::MP3));
    QVERIFY(encoder);
    QCOMPARE(encoder->init(), Encoder::ErrorCode::NoError);
    std::unique_ptr<Streamer> streamer(m_window->setupStreamerServer(QStringLiteral("SC"), encoder.get()));
    auto* shoutcast = dynamic_cast<Shoutcast*>(streamer.get());
    QVERIFY(shoutcast != nullptr);
    const QByteArray login = shoutcast->buildLoginRequest();
    // The password must be the very first line. The expected text includes the line end, so an id
    // wrongly added after "hackme" would not match.
    QVERIFY2(login.startsWith(passwordLine), login.constData());
    // The two lines are looked for as one text, which also proves that the bit rate comes directly
    // after the IRC channel.
    QVERIFY2(login.contains("icy-irc:#ravix\r\nicy-br:128\r\n"), login.constData());
    encoder->close();
}

void MainWindowFactoriesTest::serverRecordOfAStreamingTypeIsUsed_data()
{
    QTest::addColumn<QList<int>>("types");
    QTest::addColumn<int>("expectedType");
    // The types belong to records that share one name, in the order in which they are stored. The
    // first one of a streaming type is used, so a WebRTC record in front is passed over; 0 stands
    // for no client at all.
    QTest::newRow("WebRTC, then Icecast") << QList<int>{3, 1} << 1;
    QTest::newRow("WebRTC, then Shoutcast") << QList<int>{3, 2} << 2;
    QTest::newRow("WebRTC alone") << QList<int>{3} << 0;
    QTest::newRow("Icecast, then Shoutcast") << QList<int>{1, 2} << 1;
}

void MainWindowFactoriesTest::serverRecordOfAStreamingTypeIsUsed()
{
    QFETCH(QList<int>, types);
    QFETCH(int, expectedType);

    for (int type : types) {
        settings()->servers.append(serverRecord(QStringLiteral("Same"), type));
    }
    // This record could be used but has another name. It shows that a WebRTC record alone ends
    // without a client and not with the next server that would work.
    settings()->servers.append(serverRecord(QStringLiteral("Other"), 1));
    std::unique_ptr<Encoder> encoder = makeEncoder(encoderRecord(QStringLiteral("mp3"), EncoderCodec::MP3));
    QVERIFY(encoder);
    QCOMPARE(encoder->init(), Encoder::ErrorCode::NoError);
    std::unique_ptr<Streamer> streamer(m_window->setupStreamerServer(QStringLiteral("Same"), encoder.get()));
    // A missing client is read as type 0, so one comparison covers rows with and without a client.
    // The next check makes sure that neither case opens a message box.
    QCOMPARE(streamer ? streamer->getServerType() : 0, expectedType);
    QVERIFY(m_answerer->dialogs().isEmpty());
    encoder->close();
}

void MainWindowFactoriesTest::linkHelloNamesTheCodec_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<QString>("codecName");
    // A rate of -1 means that the number is not fixed here and is asked from the encoder during
    // the test.
    QTest::addColumn<int>("bitRate");
    QTest::newRow("MP3") << int(EncoderCodec::MP3) << QStringLiteral("mp3") << 128;
    if (qgetenv("RAVIX_AAC_LIBRARY") != "none") {
        QTest::newRow("AAC") << int(EncoderCodec::AAC) << QStringLiteral("aac") << 128;
    }
    // Vorbis reports its nominal rate of the VBR quality.
    QTest::newRow("Vorbis") << int(EncoderCodec::Vorbis) << QStringLiteral("vorbis") << -1;
    QTest::newRow("Opus") << int(EncoderCodec::Opus) << QStringLiteral("opus") << 128;
    // FLAC has no nominal bit rate: the hello says 0, unknown.
    QTest::newRow("FLAC") << int(EncoderCodec::FLAC) << QStringLiteral("flac") << 0;
}

void MainWindowFactoriesTest::linkHelloNamesTheCodec()
{
    QFETCH(int, codec);
    QFETCH(QString, codecName);
    QFETCH(int, bitRate);

    const QString password = QStringLiteral("link secret");
    RavixSourceServer server;
    const int port = freeUdpPort();
    QVERIFY(port > 0);
    QVERIFY(server.start(port, password));
    SettingsManager::ServerSettings record = serverRecord(QStringLiteral("Link"), 4);
    // Taken from the server after it started, so the client goes to the port that is really bound.
    record.port = static_cast<quint32>(server.boundPort());
    record.password = password;
    settings()->servers = {record};

    std::unique_ptr<Encoder> encoder =
        makeEncoder(encoderRecord(QStringLiteral("enc"), static_cast<EncoderCodec>(codec)));
    QVERIFY(encoder);
    QCOMPARE(encoder->init(), Encoder::ErrorCode::NoError);
    // The local copy of the row's value is replaced by the rate the encoder reports. The encoder
    // is initialised by then.
    if (bitRate < 0) {
        QCOMPARE(encoder->getBitRate(bitRate), Encoder::ErrorCode::NoError);
    }
    std::unique_ptr<Streamer> streamer(m_window->setupStreamerServer(QStringLiteral("Link"), encoder.get()));
    auto* link = dynamic_cast<RavixSrtStreamer*>(streamer.get());
    QVERIFY(link != nullptr);

    // Both spies are in place before the stream starts, so that neither signal can be missed.
    QSignalSpy connected(&server, &RavixSourceServer::clientConnectedSignal);
    QSignalSpy accepted(link, &RavixSrtStreamer::helloAcceptedSignal);
    QCOMPARE(link->startStream(), Streamer::NoError);
    // The wait keeps processing events, which the client and the server in this same process may
    // need to get through the handshake.
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, kHelloTimeoutMs);
    const QList<QVariant> hello = connected.takeFirst();
    // The signal's arguments are the codec name, the bit rate, the sample rate and the channel
    // count, in this order.
    QCOMPARE(hello.at(0).toString(), codecName);
    QCOMPARE(hello.at(1).toInt(), bitRate);
    QCOMPARE(hello.at(2).toInt(), kGraphRate);
    QCOMPARE(hello.at(3).toInt(), kGraphChannels);
    // The server having seen the hello is only half of it: the client must also learn that it was
    // accepted.
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, kHelloTimeoutMs);
    // The client stops before its server does, and the encoder is closed last, after the stream
    // that it feeds has ended.
    link->stopStream();
    server.stop();
    encoder->close();
}

RAVIX_TEST_MAIN(MainWindowFactoriesTest)
#include "MainWindowFactoriesTest.moc"
