#include <QtTest>

#include "RavixTest.h"
#include "core/SettingsManager.h"
#include "encoders/Encoder.h"
#include "encoders/EncoderSetup.h"

using Record = SettingsManager::EncoderSettings;

namespace {

constexpr int kInputRate = 48000;

Record recordOf(EncoderCodec codec)
{
    Record record;
    record.name = QStringLiteral("setup");
    record.codec = static_cast<int>(codec);
    return record;
}

// The setter results of a record applied to a fresh encoder of its codec.
int apply(Encoder& encoder, const Record& record)
{
    return EncoderSetup::apply(&encoder, record, kInputRate, 2, FLACEncoder::EncoderType::Stream);
}

} // namespace

// The one set-up of the station engine and the encoder manager's validation, read back from
// the codec objects' stored parameters.
class EncoderSetupTest : public QObject
{
    Q_OBJECT

private slots:
    void mp3FiltersOnlyWhenChecked();
    void mp3StereoModeInLameNumbers_data();
    void mp3StereoModeInLameNumbers();
    void opusQualityBecomesComplexity_data();
    void opusQualityBecomesComplexity();
    void everyCodecTakesItsDefaultRecord();
};

void EncoderSetupTest::mp3FiltersOnlyWhenChecked()
{
    Record record = recordOf(EncoderCodec::MP3);
    record.mp3.lowPassFreq = 15.9;
    {
        Encoder encoder(EncoderCodec::MP3);
        QCOMPARE(apply(encoder, record), 0);
        QCOMPARE(static_cast<MP3Encoder*>(encoder.frameCodec())->lowpassFreq, 0.0f);
    }
    record.mp3.lowPassFreqActive = true;
    Encoder encoder(EncoderCodec::MP3);
    QCOMPARE(apply(encoder, record), 0);
    // Regression: the value was cut to whole kHz.
    QCOMPARE(static_cast<MP3Encoder*>(encoder.frameCodec())->lowpassFreq, 15.9f);
    QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
}

void EncoderSetupTest::mp3StereoModeInLameNumbers_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("lameMode");
    QTest::newRow("Auto (default): LAME chooses") << 0 << -1;
    QTest::newRow("Stereo") << 1 << 0;
    QTest::newRow("Joint Stereo") << 2 << 1;
    QTest::newRow("hand-edited 3") << 3 << -1;
    QTest::newRow("hand-edited -5") << -5 << -1;
}

void EncoderSetupTest::mp3StereoModeInLameNumbers()
{
    QFETCH(int, item);
    QFETCH(int, lameMode);
    Record record = recordOf(EncoderCodec::MP3);
    record.mp3.stereoMode = item;
    Encoder encoder(EncoderCodec::MP3);
    QCOMPARE(apply(encoder, record), 0);
    // Regression: the item went to LAME unchanged, so "Joint Stereo" gave dual channel.
    QCOMPARE(static_cast<MP3Encoder*>(encoder.frameCodec())->stereoMode, lameMode);
    QCOMPARE(record.mp3.stereoMode, item);
}

void EncoderSetupTest::opusQualityBecomesComplexity_data()
{
    QTest::addColumn<int>("recordQuality");
    QTest::addColumn<int>("codecQuality");
    QTest::newRow("10 (best, default)") << 10 << 0;
    QTest::newRow("0") << 0 << 10;
    QTest::newRow("7") << 7 << 3;
}

void EncoderSetupTest::opusQualityBecomesComplexity()
{
    QFETCH(int, recordQuality);
    QFETCH(int, codecQuality);
    Record record = recordOf(EncoderCodec::Opus);
    record.opus.quality = recordQuality;
    Encoder encoder(EncoderCodec::Opus);
    QCOMPARE(apply(encoder, record), 0);
    // Regression: the form's best quality ran at the lowest complexity.
    QCOMPARE(static_cast<OPUSEncoder*>(encoder.frameCodec())->quality, codecQuality);
}

void EncoderSetupTest::everyCodecTakesItsDefaultRecord()
{
    for (EncoderCodec codec :
         {EncoderCodec::MP3, EncoderCodec::Vorbis, EncoderCodec::Opus, EncoderCodec::FLAC, EncoderCodec::WAV}) {
        Encoder encoder(codec);
        QCOMPARE(apply(encoder, recordOf(codec)), 0);
        QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
    }
    // An encoder made for another codec refuses the record's setters.
    Encoder other(EncoderCodec::WAV);
    QVERIFY(apply(other, recordOf(EncoderCodec::MP3)) != 0);
}

RAVIX_TEST_GUILESS_MAIN(EncoderSetupTest)

#include "EncoderSetupTest.moc"
