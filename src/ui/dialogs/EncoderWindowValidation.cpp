// "Validate Settings": the visible page on a trial encoder of the real codec library, set up
// as the station engine sets up the encoder that goes on air, and a report of what the
// library accepted and what it chose on its own.

#include "ui/dialogs/EncoderWindow.h"

#include <QButtonGroup>
#include <QDebug>
#include <QMessageBox>

#include "encoders/CodecEncoder.h"
#include "encoders/Encoder.h"
#include "encoders/EncoderSetup.h"
#include "ui_EncoderWindow.h"

namespace {

// Values compared with the Vorbis encodingMode. The bit rate is compared in each mode but
// kVorbisVbr, and the minimum and maximum matter only in kVorbisAbr.
constexpr int kVorbisVbr = 1;
constexpr int kVorbisAbr = 2;

QString codecName(EncoderCodec codec)
{
    // There is no default label, so compilers can warn when a new codec is not handled. WAV leaves
    // the switch and shares the final return, which also covers a value outside the enum.
    switch (codec) {
    case EncoderCodec::MP3:
        return QStringLiteral("MP3");
    case EncoderCodec::AAC:
        return QStringLiteral("AAC");
    case EncoderCodec::Vorbis:
        return QStringLiteral("Vorbis");
    case EncoderCodec::Opus:
        return QStringLiteral("Opus");
    case EncoderCodec::FLAC:
        return QStringLiteral("FLAC");
    case EncoderCodec::WAV:
        break;
    }
    return QStringLiteral("WAV");
}

// Recorded messages start with the method's name, which tells the user nothing.
QString withoutMethodName(const QString& message)
{
    // The space is part of the separator, so the "::" in a qualified name does not match:
    // "Encoder::init: Bad rate" is cut at index 13 and yields "Bad rate". A message without a
    // separator is returned whole.
    const int separator = int(message.indexOf(QStringLiteral(": ")));
    return separator < 0 ? message : message.mid(separator + 2);
}

void showCritical(QWidget* parent, const QString& text)
{
    // A free function has no tr() of its own; calling EncoderWindow::tr keeps the title in the
    // dialog's translation context.
    QMessageBox box(QMessageBox::Critical, EncoderWindow::tr("Error"), text, QMessageBox::Ok, parent);
    // Library messages may quote anything.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void EncoderWindow::on_validateSettingsButton_clicked()
{
    qDebug() << "Validate settings pressed";
    QString report;
    // False means there is no report to show, so no result box follows.
    if (composeValidationReport(report)) {
        QMessageBox::information(this, tr("Validation result"), report, QMessageBox::Ok);
    }
}

// Builds the report in three stages: check and read the page, run a trial encoder to learn the
// rates in effect, then compare those with the selected ones. Returns false if a stage before the
// comparison fails; text is assigned only once the trial has succeeded. Issues found in the
// comparison still give true.
bool EncoderWindow::composeValidationReport(QString& text)
{
    if (!validateCodecWidgets()) {
        return false;
    }
    const SettingsManager::AudioSettings audio = settingsManager->audioSettings;
    // One channel only if streaming and recording are both in mode 0; if either is not, the trial
    // runs with two.
    const int channels = audio.streamingChannelMode == 0 && audio.recordingChannelMode == 0 ? 1 : 2;
    const int deviceRate = audio.sampleRate;
    qDebug().noquote() << QStringLiteral("Channel count: %1").arg(channels);

    // The page goes into a copy: validating stores nothing.
    SettingsManager::EncoderSettings record =
        hasCurrentRecord() ? encoderSettingsList.at(currentEncoderRow) : SettingsManager::EncoderSettings();
    if (!readCodecPage(record)) {
        return false;
    }
    // The checked radio button decides which codec is tried, so a codec switched on the page but
    // not saved is the one validated.
    const EncoderCodec codec = codecOfPage(ui->codecRadioButtonGroup->checkedId());
    const QString name = codecName(codec);

    // The selected values come from the page, the library values from the trial. A pair that a
    // codec does not fill stays 0 on both sides and so raises no issue.
    int selectedRate = 0;
    int selectedBitRate = 0;
    int libraryRate = 0;
    int libraryBitRate = 0;
    bool isMinAboveMax = false;
    bool isOutsideRange = false;
    {
        // The trial lives only in this block and is destroyed before the report is put together;
        // what the report needs is copied into the variables above.
        Encoder trial(codec);
        // FLAC as a station streams it.
        const int setup = EncoderSetup::apply(&trial, record, deviceRate, channels, FLACEncoder::EncoderType::Stream);
        if (setup != 0) {
            // This local text hides the output parameter, so the caller's string stays untouched
            // on failure.
            const QString text = tr("Error while setting up %1 encoder").arg(name);
            setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ") + text, setup, LogLevel::Critical);
            showCritical(this, text + QStringLiteral("\n\n") + withoutMethodName(trial.getLastErrorMessage()));
            return false;
        }
        // Has to follow the setup, and the rates are read only after it succeeds. On failure the
        // codec object's own message is preferred, and the trial's general one is used when there
        // is no codec object or its message is empty.
        if (trial.init() != Encoder::ErrorCode::NoError) {
            const CodecEncoder* codecObject = trial.frameCodec();
            const QString reason =
                codecObject != nullptr && !codecObject->getLastErrorMessage().isEmpty()
                    ? codecObject->getLastErrorMessage()
                    : trial.getLastErrorMessage();
            showCritical(this, tr("Failed to initialize %1 encoder").arg(name) + QStringLiteral("\n\n") +
                                   withoutMethodName(reason));
            return false;
        }
        switch (codec) {
        case EncoderCodec::MP3:
        case EncoderCodec::AAC:
        case EncoderCodec::Opus: {
            // Each branch makes a temporary pair of sample rate and bit rate; binding it to a
            // const reference keeps it alive to the end of this case.
            const auto& block = codec == EncoderCodec::MP3 ? std::pair(record.mp3.sampleRate, record.mp3.bitRate)
                                : codec == EncoderCodec::AAC
                                    ? std::pair(record.aac.sampleRate, record.aac.bitRate)
                                    : std::pair(record.opus.sampleRate, record.opus.bitRate);
            selectedRate = block.first;
            selectedBitRate = block.second;
            trial.getOutputSampleRate(libraryRate);
            trial.getBitRate(libraryBitRate);
            break;
        }
        case EncoderCodec::Vorbis: {
            const SettingsManager::VorbisSettings& vorbis = record.vorbis;
            selectedRate = vorbis.sampleRate;
            selectedBitRate = vorbis.bitRate;
            trial.getOutputSampleRate(libraryRate);
            if (vorbis.encodingMode == kVorbisVbr) {
                // The quality decides the bit rate; there is none to compare.
                libraryBitRate = selectedBitRate;
            } else {
                trial.getBitRate(libraryBitRate);
            }
            if (vorbis.encodingMode == kVorbisAbr) {
                const int min = vorbis.abrMinBitrate;
                const int max = vorbis.abrMaxBitrate;
                // A limit of 0 is left out of the checks. With min 192, max 128 and a selected 160
                // both flags are set, since 160 lies below the one and above the other, and the
                // report lists two issues.
                isMinAboveMax = max > 0 && min > max;
                isOutsideRange = (min > 0 && selectedBitRate < min) || (max > 0 && selectedBitRate > max);
            }
            break;
        }
        case EncoderCodec::FLAC:
            // FLAC has no bit rate to compare, so only the sample rate is filled in.
            selectedRate = record.flac.sampleRate;
            trial.getOutputSampleRate(libraryRate);
            break;
        case EncoderCodec::WAV:
            // Both sides get the device rate, so a WAV encoder raises no sample rate issue or
            // note.
            selectedRate = deviceRate;
            libraryRate = deviceRate;
            break;
        }
    }

    text = tr("Validation result\n\n");
    int issues = 0;
    bool isAllValid = selectedRate == libraryRate;
    if (selectedRate != libraryRate) {
        issues = 1;
        text += tr("Issue %1:\n").arg(issues);
        text += tr("The selected sample rate is not compatible with the current codec settings. ");
        text += tr("As a result, the encoder library will use %1 Hz instead of the selected %2 Hz.\n")
                    .arg(libraryRate)
                    .arg(selectedRate);
        // The advice follows the direction of the change: if 48000 Hz was selected and the library
        // uses 24000 Hz, a higher bit rate is suggested; if it went up instead, a lower one.
        text += libraryRate > selectedRate ? tr("Choosing a lower bit rate may resolve this.\n\n")
                                           : tr("Choosing a higher bit rate may resolve this.\n\n");
    }
    if (selectedBitRate != libraryBitRate) {
        ++issues;
        text += tr("Issue %1:\n").arg(issues);
        text += tr("The selected bit rate is not compatible with the current codec settings. ");
        text += tr("As a result, the encoder library will use %1 kbps instead of the selected %2 kbps.\n")
                    .arg(libraryBitRate)
                    .arg(selectedBitRate);
        // Same idea with the roles swapped: 32 kbps selected and 64 kbps used leads to the advice
        // to lower the sample rate.
        text += libraryBitRate > selectedBitRate ? tr("Choosing a lower encoding sample rate may resolve this.\n\n")
                                                 : tr("Choosing a higher encoding sample rate may resolve this.\n\n");
        isAllValid = false;
    }
    // A note rather than an issue, so it takes no number. It still clears isAllValid, so a 44100
    // Hz encoder on a 48000 Hz device does not get the closing line that all is valid.
    if (selectedRate != deviceRate) {
        text += tr("Please note:\n");
        text += tr("The selected encoding sample rate (%1 Hz) differs from the audio device sample rate (%2 Hz) "
                   "(Settings->Audio->Sample Rate).\n")
                    .arg(selectedRate)
                    .arg(deviceRate);
        text += tr("This is not a problem, but you'll get the best performance and audio quality when the encoding "
                   "sample rate matches the audio device sample rate.\n\n");
        isAllValid = false;
    }
    if (isMinAboveMax) {
        ++issues;
        text += tr("Issue %1:\n").arg(issues);
        text += tr("The selected ABR min bit rate is greater than the selected ABR max bit rate.\n");
    }
    if (isOutsideRange) {
        // The counter is not stored back because no later issue needs it.
        text += tr("Issue %1:\n").arg(issues + 1);
        text += tr("The selected bit rate should range between the selected ABR min and max bit rates.\n");
    }
    // The two ABR flags are tested here because, unlike the rate checks, they do not clear
    // isAllValid.
    if (!isMinAboveMax && !isOutsideRange && isAllValid) {
        text += tr("All settings are valid.\n");
    }
    return true;
}
