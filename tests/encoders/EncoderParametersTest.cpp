/*
 * Checks encoder settings in three stages: what a setter returns and stores, whether a stored
 * value shows up in the encoded output, and which value invalidSetting() reports. The first stage
 * walks a table of SetterCase entries. The second applies setters before init(), encodes a sine
 * tone on the calling thread, writes the bytes to a temporary file and reads its properties back
 * with command line tools. The third stores values and asks for the verdict. Setting
 * RAVIX_AAC_LIBRARY to none changes or drops the AAC cases.
 */
#include <functional>

#include <QtTest>

#include <QTemporaryDir>

#include "EncoderTestTools.h"
#include "RavixTest.h"
#include "encoders/Encoder.h"
#include "encoders/WAVEncoder.h"

namespace {

constexpr int kBlockFrames = 2400;
using Code = Encoder::ErrorCode;

// With the variable set to none, the setter cases expect an AAC encoder to report NotCreated, and
// the AAC rows of the other tests are left out. An unset variable counts as enabled.
bool aacLibraryDisabled()
{
    return qgetenv("RAVIX_AAC_LIBRARY") == "none";
}

// One setter call and its expected outcome. The functions run in the order prepare, call, stored,
// on the same encoder, so stored sees the state the call left behind.
struct SetterCase {
    const char* name;
    Encoder::Codec codec;
    // Runs before the setter, e.g. to choose the FLAC type or init the encoder.
    std::function<void(Encoder&)> prepare;
    std::function<Code(Encoder&)> call;
    Code expected;
    // The end of the facade's error message, after the setter's own name; empty skips the message
    // check.
    QString text;
    // Whether the stored value is what the case expects (the old one after a refusal).
    std::function<bool(Encoder&)> stored;
};

// The cast is unchecked, so this may only be used in cases whose codec is MP3.
MP3Encoder* mp3(Encoder& e)
{
    return static_cast<MP3Encoder*>(e.frameCodec());
}

// Valid only for an encoder made with the FLAC codec, for the same reason as mp3().
FLACEncoder* flac(Encoder& e)
{
    return static_cast<FLACEncoder*>(e.frameCodec());
}

void setFlacType(Encoder& e, FLACEncoder::EncoderType type)
{
    e.setFLACEncoderType(type);
}

// Starts from 0, which is no depth the cases expect, so a getter that writes nothing makes the
// comparison with 16 or 32 fail.
int wavDepth(Encoder& e)
{
    int depth = 0;
    e.getWAVBitDepth(depth);
    return depth;
}

// Builds the table when called, since the AAC expectations depend on the environment. Refused
// values are paired with a check for the old one: after setFLACBitDepth(20) the depth must still
// be 16. An accepted call may also leave the value alone: setBitRate(320) on FLAC returns NoError,
// yet bitRate stays at 128.
QList<SetterCase> setterCases()
{
    const auto none = [](Encoder&) {};
    const auto nothing = [](Encoder&) { return true; };
    const auto asFile = [](Encoder& e) { setFlacType(e, FLACEncoder::EncoderType::File); };
    const auto asStream = [](Encoder& e) { setFlacType(e, FLACEncoder::EncoderType::Stream); };
    const QString streamText = QStringLiteral("The FLAC encoder must be of type EncoderType::Stream");
    const QString fileText = QStringLiteral("The FLAC encoder must be of type EncoderType::File");
    const bool noAac = aacLibraryDisabled();
    // A missing codec object is reported ahead of a codec mismatch: setMP3Quality() on AAC gives
    // WrongCodec with the library and NotCreated without it.
    const Code aacWrongCodec = noAac ? Code::NotCreated : Code::WrongCodec;
    const QString aacWrongText = noAac ? QStringLiteral("Encoder was not created")
                                       : QStringLiteral("Calling function with wrong codec");
    const Code aacOwn = noAac ? Code::NotCreated : Code::NoError;
    const QString aacOwnText = noAac ? QStringLiteral("Encoder was not created") : QString();

    return {
        {"setAACProfile on AAC", Encoder::Codec::AAC, none,
         [](Encoder& e) { return e.setAACProfile(AACEncoder::Profile::AacLc); }, aacOwn, aacOwnText, nothing},
        {"setBitRate on AAC", Encoder::Codec::AAC, none, [](Encoder& e) { return e.setBitRate(96); }, aacOwn,
         aacOwnText, nothing},
        {"setMP3Quality on AAC", Encoder::Codec::AAC, none, [](Encoder& e) { return e.setMP3Quality(3); },
         aacWrongCodec, aacWrongText, nothing},
        {"setMP3Quality on WAV", Encoder::Codec::WAV, none, [](Encoder& e) { return e.setMP3Quality(3); },
         Code::WrongCodec, QStringLiteral("Calling function with wrong codec"), nothing},
        {"setFLACBitDepth(20)", Encoder::Codec::FLAC, none, [](Encoder& e) { return e.setFLACBitDepth(20); },
         Code::InvalidBitDepth, QStringLiteral("Bit depth must be either set to 16 or 24"),
         [](Encoder& e) { return flac(e)->bitDepth == 16; }},
        {"setFLACBitDepth(24)", Encoder::Codec::FLAC, none, [](Encoder& e) { return e.setFLACBitDepth(24); },
         Code::NoError, QString(), [](Encoder& e) { return flac(e)->bitDepth == 24; }},
        {"setWAVBitDepth(8)", Encoder::Codec::WAV, none, [](Encoder& e) { return e.setWAVBitDepth(8); },
         Code::InvalidBitDepth, QStringLiteral("Bit depth must be 16, 24, or 32"),
         [](Encoder& e) { return wavDepth(e) == 16; }},
        {"setWAVBitDepth(-16)", Encoder::Codec::WAV, none, [](Encoder& e) { return e.setWAVBitDepth(-16); },
         Code::InvalidBitDepth, QStringLiteral("Bit depth must be 16, 24, or 32"),
         [](Encoder& e) { return wavDepth(e) == 16; }},
        {"setWAVBitDepth(32)", Encoder::Codec::WAV, none, [](Encoder& e) { return e.setWAVBitDepth(32); },
         Code::NoError, QString(), [](Encoder& e) { return wavDepth(e) == 32; }},
        {"setFLACFileName on Stream", Encoder::Codec::FLAC, asStream,
         [](Encoder& e) { return e.setFLACFileName(QStringLiteral("a.flac")); }, Code::WrongFLACEncoderType, fileText,
         [](Encoder& e) { return flac(e)->fileName.isEmpty(); }},
        {"setFLACFileName on unset type", Encoder::Codec::FLAC, none,
         [](Encoder& e) { return e.setFLACFileName(QStringLiteral("a.flac")); }, Code::WrongFLACEncoderType, fileText,
         [](Encoder& e) { return flac(e)->fileName.isEmpty(); }},
        {"setFLACFileName on File", Encoder::Codec::FLAC, asFile,
         [](Encoder& e) { return e.setFLACFileName(QStringLiteral("a.flac")); }, Code::NoError, QString(),
         [](Encoder& e) { return flac(e)->fileName == QStringLiteral("a.flac"); }},
        {"setFLACNewSong on File", Encoder::Codec::FLAC, asFile,
         [](Encoder& e) { return e.setFLACNewSong(QStringLiteral("x")); }, Code::WrongFLACEncoderType, streamText,
         nothing},
        {"setFLACInitialSong on File", Encoder::Codec::FLAC, asFile,
         [](Encoder& e) { return e.setFLACInitialSong(QStringLiteral("x")); }, Code::WrongFLACEncoderType, streamText,
         nothing},
        {"setFLACNewSong on Stream, state 0", Encoder::Codec::FLAC, asStream,
         [](Encoder& e) { return e.setFLACNewSong(QStringLiteral("x")); }, Code::NoError, QString(),
         [](Encoder& e) {
             // The facade returns NoError here although the codec object refuses the song before
             // init(), so the case looks for the refusal in the codec's own last error.
             return flac(e)->getLastErrorMessage() == QStringLiteral("FLACEncoder::updateSong: Encoder not initialized");
         }},
        {"setBitRate on FLAC", Encoder::Codec::FLAC, none, [](Encoder& e) { return e.setBitRate(320); },
         Code::NoError, QString(), [](Encoder& e) { return e.frameCodec()->bitRate == 128; }},
        {"setBitRate on WAV", Encoder::Codec::WAV, none, [](Encoder& e) { return e.setBitRate(320); },
         Code::NoError, QString(), nothing},
        {"setMP3LowpassFreq(15.5)", Encoder::Codec::MP3, none, [](Encoder& e) { return e.setMP3LowpassFreq(15.5f); },
         Code::NoError, QString(), [](Encoder& e) { return mp3(e)->lowpassFreq == 15.5f; }},
        {"setMP3Quality after init", Encoder::Codec::MP3, [](Encoder& e) { e.init(); },
         [](Encoder& e) { return e.setMP3Quality(7); }, Code::NoError, QString(),
         [](Encoder& e) { return mp3(e)->quality == 7; }},
    };
}

// Without section wrappers ffprobe prints plain key=value lines, so callers can look for text such
// as channels=1. Only the first audio stream is shown.
QString probe(const QString& path)
{
    return EncoderTestTools::runTool(
               QStringLiteral("ffprobe"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
                QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name,profile,sample_rate,channels,bit_rate"),
                QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), path})
        .standardOutput;
}

} // namespace

// Sets the values of one case on a new encoder.
using EncoderSetup = std::function<void(Encoder&)>;
// Lets a test column hold the function in a QVariant for QFETCH; the macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(EncoderSetup)

class EncoderParametersTest : public QObject
{
    Q_OBJECT

private slots:
    void settersCheckInOrderAndStore();
    void settersReachTheCodecs_data();
    void settersReachTheCodecs();
    void invalidSettingNamesTheField_data();
    void invalidSettingNamesTheField();
};

// Runs the table on one new encoder per entry, so no setting leaks from one case into the next.
// The return code is checked first, then the message, then the stored value.
void EncoderParametersTest::settersCheckInOrderAndStore()
{
    for (const SetterCase& setter : setterCases()) {
        Encoder encoder(setter.codec);
        setter.prepare(encoder);
        const Code result = setter.call(encoder);
        // QVERIFY2 instead of QCOMPARE, so that a failure names the table entry.
        QVERIFY2(result == setter.expected,
                 qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(setter.name)).arg(static_cast<int>(result))));
        if (!setter.text.isEmpty()) {
            const QString message = encoder.getLastErrorMessage();
            // For setWAVBitDepth(8) the message must begin with Encoder:: and end with ": Bit
            // depth must be 16, 24, or 32"; the part between them is not compared.
            QVERIFY2(message.startsWith(QStringLiteral("Encoder::")) && message.endsWith(QStringLiteral(": ") + setter.text),
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(setter.name), message)));
        }
        QVERIFY2(setter.stored(encoder), setter.name);
    }
}

// MP3 and Opus run with one channel, and their checks look for that count, so a setChannelCount()
// that had no effect would show.
void EncoderParametersTest::settersReachTheCodecs_data()
{
    QTest::addColumn<Encoder::Codec>("codec");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("MP3") << Encoder::Codec::MP3 << 1 << QStringLiteral("out.mp3");
    if (!aacLibraryDisabled()) {
        QTest::newRow("AAC") << Encoder::Codec::AAC << 2 << QStringLiteral("out.aac");
    }
    QTest::newRow("Vorbis") << Encoder::Codec::Vorbis << 2 << QStringLiteral("out.ogg");
    QTest::newRow("Opus") << Encoder::Codec::Opus << 1 << QStringLiteral("out.opus");
    QTest::newRow("FLAC") << Encoder::Codec::FLAC << 2 << QStringLiteral("out.flac");
    QTest::newRow("WAV") << Encoder::Codec::WAV << 2 << QStringLiteral("out.wav");
}

// Takes one codec from its setters to a finished file. The setters come before init() so that the
// codec is set up from the stored values, and the switch after encoding looks for numbers the
// first switch put in.
void EncoderParametersTest::settersReachTheCodecs()
{
    QFETCH(Encoder::Codec, codec);
    QFETCH(int, channels);
    QFETCH(QString, fileName);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    Encoder encoder(codec);
    QCOMPARE(encoder.setChannelCount(channels), Code::NoError);
    switch (codec) {
    case Encoder::Codec::MP3:
        QCOMPARE(encoder.setSampleRate(48000), Code::NoError);
        QCOMPARE(encoder.setMP3OutputSampleRate(44100), Code::NoError);
        QCOMPARE(encoder.setBitRate(192), Code::NoError);
        break;
    case Encoder::Codec::AAC:
        QCOMPARE(encoder.setAACOutputSampleRate(44100), Code::NoError);
        QCOMPARE(encoder.setBitRate(96), Code::NoError);
        QCOMPARE(encoder.setAACProfile(AACEncoder::Profile::AacLc), Code::NoError);
        break;
    case Encoder::Codec::Vorbis:
        QCOMPARE(encoder.setVorbisBitRateMode(VorbisEncoder::BitRateMode::ABR), Code::NoError);
        QCOMPARE(encoder.setBitRate(128), Code::NoError);
        QCOMPARE(encoder.setVorbisABRMinBitRate(96), Code::NoError);
        QCOMPARE(encoder.setVorbisABRMaxBitRate(160), Code::NoError);
        break;
    case Encoder::Codec::Opus:
        QCOMPARE(encoder.setBitRate(64), Code::NoError);
        QCOMPARE(encoder.setOpusBitrateMode(OPUSEncoder::BitRateMode::CBR), Code::NoError);
        break;
    case Encoder::Codec::FLAC:
        QCOMPARE(encoder.setFLACEncoderType(FLACEncoder::EncoderType::File), Code::NoError);
        QCOMPARE(encoder.setFLACBitDepth(24), Code::NoError);
        QCOMPARE(encoder.setFLACOutputSampleRate(44100), Code::NoError);
        break;
    case Encoder::Codec::WAV:
        QCOMPARE(encoder.setWAVBitDepth(24), Code::NoError);
        break;
    }
    QCOMPARE(encoder.init(), Code::NoError);

    QByteArray bytes;
    // A lambda connected without a receiver object runs directly on the emitting thread, so bytes
    // is up to date when encodeSlot() returns and no event loop is needed.
    connect(&encoder, &Encoder::encodedDataAvailable,
            [&bytes](QByteArray encBuf, Encoder*, int) { bytes.append(encBuf); });
    // 60 blocks of 2400 frames at 48000 Hz are 3 s of tone. No flush follows, so audio the encoder
    // still holds back is missing from the file; the checks below do not look at its length.
    for (int block = 0; block < 60; ++block) {
        encoder.encodeSlot(EncoderTestTools::sineBlock(kBlockFrames, channels, 48000, EncoderTestTools::kToneHz,
                                                       static_cast<long long>(block) * kBlockFrames),
                           channels, kBlockFrames);
    }
    // The WAV encoder emits sample data without a header, and the header needs the final size, so
    // it is built last. 60 x 2400 frames x 2 channels x 3 bytes give 864000 bytes, and the call
    // gets 864044, the header's 44 bytes included.
    if (codec == Encoder::Codec::WAV) {
        bytes = encoder.getWAVHeader(static_cast<quint64>(bytes.size()) + 44) + bytes;
    }
    QVERIFY(!bytes.isEmpty());
    const QString path = EncoderTestTools::writeFile(dir.path(), fileName, bytes);

    switch (codec) {
    case Encoder::Codec::MP3: {
        const QString info = probe(path);
        // ffprobe reports bits per second, so the 192 kbit/s set above reads 192000.
        QVERIFY2(info.contains(QStringLiteral("codec_name=mp3")) && info.contains(QStringLiteral("sample_rate=44100"))
                     && info.contains(QStringLiteral("channels=1")) && info.contains(QStringLiteral("bit_rate=192000")),
                 qPrintable(info));
        break;
    }
    case Encoder::Codec::AAC: {
        const QString info = probe(path);
        QVERIFY2(info.contains(QStringLiteral("codec_name=aac")) && info.contains(QStringLiteral("profile=LC"))
                     && info.contains(QStringLiteral("sample_rate=44100")),
                 qPrintable(info));
        break;
    }
    case Encoder::Codec::Vorbis: {
        const QString info = EncoderTestTools::runTool(QStringLiteral("ogginfo"), {path}).standardOutput;
        // The limits set around the 128 kbit/s average appear in ogginfo's output as upper and
        // lower bitrate, in kbit/s.
        QVERIFY2(info.contains(QStringLiteral("Upper bitrate: 160")) && info.contains(QStringLiteral("Lower bitrate: 96")),
                 qPrintable(info));
        break;
    }
    case Encoder::Codec::Opus: {
        const QString info = EncoderTestTools::runTool(QStringLiteral("opusinfo"), {path}).standardOutput;
        QVERIFY2(info.contains(QStringLiteral("Channels: 1")), qPrintable(info));
        const EncoderTestTools::OggPages pages = EncoderTestTools::readOggPages(bytes);
        const QList<QByteArray> packets =
            EncoderTestTools::oggPackets(pages.pages, EncoderTestTools::oggSerials(pages.pages).first());
        // An Ogg Opus stream starts with its OpusHead and OpusTags packets, so audio begins at
        // index 2, and there must be at least one audio packet for the loop to prove anything.
        QVERIFY(packets.size() > 2);
        for (int i = 2; i < packets.size(); ++i) {
            // Constant bit rate shows as equal packet sizes: 64000 bit/s over 20 ms are 1280 bits,
            // or 160 bytes.
            QCOMPARE(packets.at(i).size(), 160);
        }
        break;
    }
    case Encoder::Codec::FLAC:
        // metaflac and soxi end their output with a line break, hence trimmed() before the exact
        // comparison.
        QCOMPARE(EncoderTestTools::runTool(QStringLiteral("metaflac"), {QStringLiteral("--show-bps"), path})
                     .standardOutput.trimmed(),
                 QStringLiteral("24"));
        QCOMPARE(EncoderTestTools::runTool(QStringLiteral("metaflac"), {QStringLiteral("--show-sample-rate"), path})
                     .standardOutput.trimmed(),
                 QStringLiteral("44100"));
        break;
    case Encoder::Codec::WAV:
        QCOMPARE(EncoderTestTools::runTool(QStringLiteral("soxi"), {QStringLiteral("-b"), path}).standardOutput.trimmed(),
                 QStringLiteral("24"));
        break;
    }
}

// An empty third column means the settings are accepted; otherwise it holds the exact text
// expected, including the value. The setters' return codes are dropped: the expected texts show
// that the bad values do get stored and are judged later by invalidSetting().
void EncoderParametersTest::invalidSettingNamesTheField_data()
{
    QTest::addColumn<Encoder::Codec>("codec");
    QTest::addColumn<EncoderSetup>("setup");
    QTest::addColumn<QString>("invalid");
    const EncoderSetup defaults = [](Encoder&) {};
    QTest::newRow("MP3 defaults") << Encoder::Codec::MP3 << defaults << QString();
    // The explicit EncoderSetup matters: the stream operator deduces its type, and a bare lambda
    // would not match the column's type.
    QTest::newRow("MP3 0 kbit/s") << Encoder::Codec::MP3 << EncoderSetup([](Encoder& e) { e.setBitRate(0); })
                                  << QStringLiteral("bit rate 0 kbit/s");
    QTest::newRow("MP3 at 1 Hz") << Encoder::Codec::MP3 << EncoderSetup([](Encoder& e) { e.setMP3OutputSampleRate(1); })
                                 << QStringLiteral("sample rate 1 Hz");
    QTest::newRow("MP3 quality 10") << Encoder::Codec::MP3 << EncoderSetup([](Encoder& e) { e.setMP3Quality(10); })
                                    << QStringLiteral("quality 10");
    QTest::newRow("MP3 VBR maximum 1000") << Encoder::Codec::MP3 << EncoderSetup([](Encoder& e) {
        e.setMP3BitRateMode(MP3Encoder::BitRateMode::VBR);
        e.setMP3VBRMaxBitRate(1000);
    }) << QStringLiteral("VBR maximum bit rate 1000 kbit/s");
    QTest::newRow("three channels") << Encoder::Codec::MP3 << EncoderSetup([](Encoder& e) { e.setChannelCount(3); })
                                    << QStringLiteral("channel count 3");
    QTest::newRow("Vorbis defaults") << Encoder::Codec::Vorbis << defaults << QString();
    // VBR leaves the bit rate unused.
    QTest::newRow("Vorbis VBR, 0 kbit/s") << Encoder::Codec::Vorbis << EncoderSetup([](Encoder& e) { e.setBitRate(0); })
                                          << QString();
    // The counterpart of the row above: the same 0 kbit/s is an error once the mode is CBR.
    QTest::newRow("Vorbis CBR, 0 kbit/s") << Encoder::Codec::Vorbis << EncoderSetup([](Encoder& e) {
        e.setVorbisBitRateMode(VorbisEncoder::BitRateMode::CBR);
        e.setBitRate(0);
    }) << QStringLiteral("bit rate 0 kbit/s");
    QTest::newRow("Vorbis at 1 Hz") << Encoder::Codec::Vorbis << EncoderSetup([](Encoder& e) { e.setVorbisOutputSampleRate(1); })
                                    << QStringLiteral("sample rate 1 Hz");
    QTest::newRow("Vorbis quality 1.5") << Encoder::Codec::Vorbis << EncoderSetup([](Encoder& e) { e.setVorbisVBRQuality(1.5f); })
                                        << QStringLiteral("VBR quality 1.5");
    // 44100 Hz is set as the input rate and must pass, unlike the output rate of 1 Hz in the rows
    // for other codecs.
    QTest::newRow("Opus at 44100 Hz input") << Encoder::Codec::Opus << EncoderSetup([](Encoder& e) { e.setSampleRate(44100); })
                                            << QString();
    QTest::newRow("Opus quality 11") << Encoder::Codec::Opus << EncoderSetup([](Encoder& e) { e.setOpusQuality(11); })
                                     << QStringLiteral("quality 11");
    QTest::newRow("FLAC at 1 Hz") << Encoder::Codec::FLAC << EncoderSetup([](Encoder& e) { e.setFLACOutputSampleRate(1); })
                                  << QStringLiteral("sample rate 1 Hz");
    QTest::newRow("WAV defaults") << Encoder::Codec::WAV << defaults << QString();
    // Without the AAC library there is no codec object to hold the bit rate, so the row is left
    // out.
    if (!aacLibraryDisabled()) {
        QTest::newRow("AAC 0 kbit/s") << Encoder::Codec::AAC << EncoderSetup([](Encoder& e) { e.setBitRate(0); })
                                      << QStringLiteral("bit rate 0 kbit/s");
    }
}

// init() is never called, so the result comes from the stored settings alone.
void EncoderParametersTest::invalidSettingNamesTheField()
{
    QFETCH(Encoder::Codec, codec);
    QFETCH(EncoderSetup, setup);
    QFETCH(QString, invalid);
    Encoder encoder(codec);
    setup(encoder);
    QCOMPARE(encoder.invalidSetting(), invalid);
}

RAVIX_TEST_GUILESS_MAIN(EncoderParametersTest)
#include "EncoderParametersTest.moc"
