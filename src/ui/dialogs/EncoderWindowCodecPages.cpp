// The codec pages of the encoder manager: filling the rate combos from trial encoders, showing
// one record on its codec's page, storing the visible page back, the enabling rules and the
// check of the values that could not be stored sensibly.

#include "ui/dialogs/EncoderWindow.h"

#include <algorithm>
#include <cmath>

#include <QButtonGroup>
#include <QMessageBox>

#include "core/Util.h"
#include "encoders/Encoder.h"
#include "ui_EncoderWindow.h"

namespace {

// The selection after a reset, looked up by value in the freshly filled combos. The fallback
// indexes below serve another case, a record whose stored rate has no matching item.
constexpr int kDefaultBitRateKbps = 128;
constexpr int kDefaultSampleRateHz = 48000;
// Fallback items of the tables: 128 kbps and 48000 Hz in the codecs' own lists, the
// "(default)" items of the MP3 VBR lists.
constexpr int kBitRateFallbackIndex = 11;
// These are positions and not rates, so they hold only while the lists keep their order and
// length. A rate inserted before one of them would make the fallback select its neighbour.
constexpr int kSampleRateFallbackIndex = 8;
constexpr int kFlacSampleRateFallbackIndex = 5;
constexpr int kVbrMinFallbackIndex = 3;
constexpr int kVbrMaxFallbackIndex = 16;

// The same limits are written out in the messages of validateCodecWidgets, so a change here needs
// a change there. The lowest value, 0.001 kHz, is 1 Hz.
constexpr double kMinFilterKHz = 0.001;
constexpr double kMaxFilterFrequencyKHz = 50.0;
constexpr double kMaxFilterWidthKHz = 16.0;
// Ten steps of 0.1 lead from quality 1.0 at index 0 down to 0.0 at index 10, which makes eleven
// combo items.
constexpr int kVorbisQualitySteps = 10;

// The leading space matters: numberOfText cuts the text at the first space, and itemByText finds
// an item only if it was built with the same unit string.
const QString kKbps = QStringLiteral(" kbps");
const QString kHz = QStringLiteral(" Hz");

// The codec buttons' ids are the page indexes; the record keeps the encoder's codec value.
// Opus and Vorbis trade places between the two numberings.
constexpr EncoderCodec kCodecOfButton[] = {EncoderCodec::MP3,  EncoderCodec::AAC,  EncoderCodec::Opus,
                                           EncoderCodec::Vorbis, EncoderCodec::FLAC, EncoderCodec::WAV};
constexpr int kButtonCount = int(sizeof(kCodecOfButton) / sizeof(kCodecOfButton[0]));

// Guards the table lookup in readCodecPage. A button group answers -1 when no button is checked,
// and that would index before the start of the table.
bool isButtonId(int buttonId)
{
    return buttonId >= 0 && buttonId < kButtonCount;
}

// -1 for a value that is no codec.
int buttonOfCodec(int codec)
{
    for (int buttonId = 0; buttonId < kButtonCount; ++buttonId) {
        if (static_cast<int>(kCodecOfButton[buttonId]) == codec) {
            return buttonId;
        }
    }
    return -1;
}

// An empty list has a meaning here: the combo filled from it has no items, and the reading side
// sees that as a rate of 0 or, for AAC, as a reason to keep the stored rate.
struct RateLists {
    QList<int> bitRatesKbps;
    QList<int> sampleRatesHz;
};

// What a trial encoder of the codec offers; empty where it has no codec or its init fails
// (the encoder records why itself).
RateLists trialRates(EncoderCodec codec)
{
    // The encoder lives only for this call. The lists are returned by value, so nothing of the
    // codec library is held after the dialog has filled its combos.
    Encoder encoder(codec);
    RateLists lists;
    if (encoder.init() != Encoder::ErrorCode::NoError) {
        return lists;
    }
    // FLAC and WAV have no bit rate to choose, so their list stays empty and only the sample rates
    // are asked for.
    if (codec != EncoderCodec::FLAC && codec != EncoderCodec::WAV) {
        lists.bitRatesKbps = encoder.getSupportedBitRates();
    }
    lists.sampleRatesHz = encoder.getSupportedSampleRates();
    return lists;
}

// The value to select is looked up in the list, not by text: missing, no item is current.
void fillRateCombo(QComboBox* combo, const QList<int>& values, const QString& unit, int selectedValue)
{
    // The combos are refilled for each record shown, so without the clear the rates would pile up.
    Util::clearQuietly(combo);
    for (int value : values) {
        Util::addItemQuietly(combo, QString::number(value) + unit, QVariant());
    }
    Util::setCurrentIndexQuietly(combo, int(values.indexOf(selectedValue)));
}

// "128 kbps" and "32 kbps (default)" give their number; any other text gives 0.
int numberOfText(const QComboBox* combo)
{
    return combo->currentText().section(QLatin1Char(' '), 0, 0).toInt();
}

// The exact item "<value><unit>", so a stored 320 does not find "320 kbps (default)".
int itemByText(const QComboBox* combo, int value, const QString& unit)
{
    // Gives -1 when there is no such item. The callers turn that into a fallback, except where the
    // result is itself used as the fallback index.
    return combo->findText(QString::number(value) + unit, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

// The fallback also reaches the items with a suffix. A stored VBR maximum of 320 finds no exact
// "320 kbps" if the item reads "320 kbps (default)", so index 16 selects it, and numberOfText
// later reads 320 from it again. A rate the list lacks is shown as the fallback too, and storing
// the page then replaces it.
void showRate(QComboBox* combo, int value, const QString& unit, int fallbackIndex)
{
    const int index = itemByText(combo, value, unit);
    Util::setCurrentIndexQuietly(combo, index >= 0 ? index : fallbackIndex);
}

// 0 is "Auto (default)", the first item.
void showAbrRate(QComboBox* combo, int valueKbps)
{
    // A stored rate the list does not have gives -1, which is raised to 0, so it is shown as
    // "Auto" and becomes 0 when the page is stored.
    Util::setCurrentIndexQuietly(combo, valueKbps == 0 ? 0 : std::max(0, itemByText(combo, valueKbps, kKbps)));
}

// The counterpart of showAbrRate: item 0 is stored as 0, and the other items by the number at the
// start of their text.
int abrRateOfCombo(const QComboBox* combo)
{
    return combo->currentIndex() == 0 ? 0 : numberOfText(combo);
}

// Limited before rounding, so no stored value can reach a conversion outside int.
int vorbisQualityIndex(float quality)
{
    // NaN would pass through std::clamp unchanged, because its comparisons are false, and lround
    // has no defined result for it. Such a value is shown as the first item, quality 1.0.
    if (!std::isfinite(quality)) {
        return 0;
    }
    // Rounding is needed because the stored float is not exact: 0.8f is slightly above 0.8, so the
    // division gives about 1.9999999, which truncation would turn into index 1 and not 2. A
    // quality of -0.1 would give 11 and is limited to 10.
    const double steps = std::clamp((1.0 - double(quality)) / 0.1, 0.0, double(kVorbisQualitySteps));
    return int(std::lround(steps));
}

// The inverse of vorbisQualityIndex: index 3 gives 0.7, which is shown as index 3 again. Both
// functions must keep the same step and direction.
float vorbisQualityOfIndex(int index)
{
    return 1.0f - 0.1f * float(index);
}

// Six significant digits without trailing zeros: 15.0 becomes "15" and 12.34567 becomes "12.3457".
// Storing the page reads this text back, so digits beyond the sixth are lost then. Both directions
// use a decimal point whatever the system's locale.
QString numberText(double value)
{
    return QString::number(value, 'g', 6);
}

// The number is shown for an inactive filter as well. The page is stored from these texts, so
// leaving the field empty would overwrite the stored value with 0.
void showFilter(QCheckBox* checkBox, QLineEdit* lineEdit, bool isActive, double valueKHz)
{
    Util::setCheckStateQuietly(checkBox, isActive);
    Util::setTextQuietly(lineEdit, numberText(valueKHz));
}

void resetFilter(QCheckBox* checkBox, QLineEdit* lineEdit)
{
    Util::setCheckStateQuietly(checkBox, false);
    Util::clearQuietly(lineEdit);
}

// Only a checked filter is looked at; its bounds pass.
bool isFilterValid(const QCheckBox* checkBox, const QLineEdit* lineEdit, double maxKHz)
{
    if (!checkBox->isChecked()) {
        return true;
    }
    // Empty text or text that is no number leaves the flag false. The range is written as
    // conditions that must hold, so NaN would fail them too.
    bool isNumber = false;
    const double value = lineEdit->text().toDouble(&isNumber);
    return isNumber && value >= kMinFilterKHz && value <= maxKHz;
}

} // namespace

// Covers all pages and not just the record's own, because setCodecWidgets fills only one. If the
// user then picks another codec, that page shows these defaults and not values left over from the
// encoder shown before. The combos must be filled here first, as setCodecWidgets looks the stored
// rates up in them.
void EncoderWindow::resetCodecWidgets()
{
    const RateLists mp3 = trialRates(EncoderCodec::MP3);
    fillRateCombo(ui->mp3BitRateComboBox, mp3.bitRatesKbps, kKbps, kDefaultBitRateKbps);
    fillRateCombo(ui->mp3SampleRateComboBox, mp3.sampleRatesHz, kHz, kDefaultSampleRateHz);
    Util::setCurrentIndexQuietly(ui->mp3QualityComboBox, 3);
    Util::setCurrentIndexQuietly(ui->mp3StereoModeComboBox, 0);
    Util::setCurrentIndexQuietly(ui->mp3EncodingModeComboBox, 0);
    Util::setCurrentIndexQuietly(ui->mp3VBRQualityComboBox, 4);
    Util::setCurrentIndexQuietly(ui->mp3VBRMinBitRateComboBox, kVbrMinFallbackIndex);
    Util::setCurrentIndexQuietly(ui->mp3VBRMaxBitRateComboBox, kVbrMaxFallbackIndex);
    Util::setCheckStateQuietly(ui->mp3ForceMinBitRateCheckBox, false);
    resetFilter(ui->mp3LowPassFrequencyCheckBox, ui->mp3LowPassFrequencyLineEdit);
    resetFilter(ui->mp3LowPassWidthCheckBox, ui->mp3LowPassWidthLineEdit);
    resetFilter(ui->mp3HighPassFrequencyCheckBox, ui->mp3HighPassFrequencyLineEdit);
    resetFilter(ui->mp3HighPassWidthCheckBox, ui->mp3HighPassWidthLineEdit);
    // Sets the line edits' enabled state directly from the boxes just cleared, so it does not
    // depend on the check box slots being called.
    applyMp3FilterRule();

    const RateLists aac = trialRates(EncoderCodec::AAC);
    fillRateCombo(ui->aacBitRateComboBox, aac.bitRatesKbps, kKbps, kDefaultBitRateKbps);
    fillRateCombo(ui->aacSampleRateComboBox, aac.sampleRatesHz, kHz, kDefaultSampleRateHz);
    Util::setCurrentIndexQuietly(ui->aacEncodingModeComboBox, 0);
    Util::setCurrentIndexQuietly(ui->aacProfileComboBox, 0);
    // The default comes from a freshly constructed settings record, so the dialog needs no second
    // copy of the number.
    Util::setValueQuietly(ui->aacManualBandwidthSpinBox, SettingsManager::AACSettings().manualBandwidth);
    Util::setCheckStateQuietly(ui->aacEnableManualBandwidthCheckbox, false);
    ui->aacManualBandwidthSpinBox->setEnabled(false);
    Util::setCurrentIndexQuietly(ui->aacAfterburnerComboBox, 0);

    const RateLists opus = trialRates(EncoderCodec::Opus);
    fillRateCombo(ui->opusBitRateComboBox, opus.bitRatesKbps, kKbps, kDefaultBitRateKbps);
    fillRateCombo(ui->opusSampleRateComboBox, opus.sampleRatesHz, kHz, kDefaultSampleRateHz);
    Util::setCurrentIndexQuietly(ui->opusEncodingModeComboBox, 1);
    Util::setCurrentIndexQuietly(ui->opusOptimizedComboBox, 0);
    Util::setCurrentIndexQuietly(ui->opusQualityComboBox, 10);
    Util::setCurrentIndexQuietly(ui->opusMaxBandwidthComboBox, 4);

    const RateLists vorbis = trialRates(EncoderCodec::Vorbis);
    fillRateCombo(ui->vorbisBitRateComboBox, vorbis.bitRatesKbps, kKbps, kDefaultBitRateKbps);
    fillRateCombo(ui->vorbisSampleRateComboBox, vorbis.sampleRatesHz, kHz, kDefaultSampleRateHz);
    Util::setCurrentIndexQuietly(ui->vorbisEncodingModeComboBox, 1);
    Util::setCurrentIndexQuietly(ui->vorbisVBRQualityComboBox, 0);
    Util::setCurrentIndexQuietly(ui->vorbisABRMinBitRateComboBox, 0);
    Util::setCurrentIndexQuietly(ui->vorbisABRMaxBitRateComboBox, 0);
    // The argument must match the mode index selected above, otherwise the enabled widgets would
    // belong to another mode.
    applyVorbisModeRule(1);

    // FLAC has no bit rate combo, and the WAV page is reset to a bit depth alone, so no trial
    // encoder is made for WAV.
    const RateLists flac = trialRates(EncoderCodec::FLAC);
    fillRateCombo(ui->flacSampleRateComboBox, flac.sampleRatesHz, kHz, kDefaultSampleRateHz);
    Util::setCurrentIndexQuietly(ui->flacBitDepthComboBox, 0);
    Util::setCurrentIndexQuietly(ui->wavBitDepthComboBox, 0);
}

// Expects resetCodecWidgets to have run for this record. Only the page of the record's codec is
// written; the others keep their defaults.
void EncoderWindow::setCodecWidgets()
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    const SettingsManager::EncoderSettings& record = encoderSettingsList.at(currentEncoderRow);
    // A group box title reads "&" as a mnemonic; doubled it shows as typed.
    QString title = record.name;
    // replace() changes the string in place, so it works on a copy and the record keeps its single
    // "&".
    ui->encoderSettingsGroupBox->setTitle(title.replace(QLatin1Char('&'), QStringLiteral("&&")));

    const int buttonId = buttonOfCodec(record.codec);
    // At this point the title already names the record, but the checked button and the visible
    // page stay as they were and the pages hold their defaults.
    if (buttonId < 0) {
        setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ") + tr("Illegal encoder type"), 0,
                     LogLevel::Critical);
        return;
    }
    // Live signals: the group's idPressed shows the page.
    ui->codecRadioButtonGroup->button(buttonId)->click();

    switch (kCodecOfButton[buttonId]) {
    case EncoderCodec::MP3: {
        const SettingsManager::MP3Settings& mp3 = record.mp3;
        showRate(ui->mp3BitRateComboBox, mp3.bitRate, kKbps, kBitRateFallbackIndex);
        showRate(ui->mp3SampleRateComboBox, mp3.sampleRate, kHz, kSampleRateFallbackIndex);
        Util::setCurrentIndexQuietly(ui->mp3EncodingModeComboBox, mp3.encodingMode);
        Util::setCurrentIndexQuietly(ui->mp3QualityComboBox, mp3.quality);
        Util::setCurrentIndexQuietly(ui->mp3StereoModeComboBox, mp3.stereoMode);
        Util::setCurrentIndexQuietly(ui->mp3VBRQualityComboBox, mp3.vbrQuality);
        showRate(ui->mp3VBRMinBitRateComboBox, mp3.vbrMinBitRate, kKbps, kVbrMinFallbackIndex);
        Util::setCheckStateQuietly(ui->mp3ForceMinBitRateCheckBox, mp3.vbrForceMinBitRate);
        showRate(ui->mp3VBRMaxBitRateComboBox, mp3.vbrMaxBitRate, kKbps, kVbrMaxFallbackIndex);
        showFilter(ui->mp3LowPassFrequencyCheckBox, ui->mp3LowPassFrequencyLineEdit, mp3.lowPassFreqActive,
                   mp3.lowPassFreq);
        showFilter(ui->mp3LowPassWidthCheckBox, ui->mp3LowPassWidthLineEdit, mp3.lowPassWidthActive,
                   mp3.lowPassWidth);
        showFilter(ui->mp3HighPassFrequencyCheckBox, ui->mp3HighPassFrequencyLineEdit, mp3.highPassFreqActive,
                   mp3.highPassFreq);
        showFilter(ui->mp3HighPassWidthCheckBox, ui->mp3HighPassWidthLineEdit, mp3.highPassWidthActive,
                   mp3.highPassWidth);
        // Must follow the four showFilter calls, since it reads the check boxes they set.
        applyMp3FilterRule();
        break;
    }
    case EncoderCodec::AAC: {
        const SettingsManager::AACSettings& aac = record.aac;
        showRate(ui->aacBitRateComboBox, aac.bitRate, kKbps, kBitRateFallbackIndex);
        showRate(ui->aacSampleRateComboBox, aac.sampleRate, kHz, kSampleRateFallbackIndex);
        Util::setCurrentIndexQuietly(ui->aacEncodingModeComboBox, aac.encodingMode);
        Util::setCurrentIndexQuietly(ui->aacProfileComboBox, aac.profile);
        Util::setValueQuietly(ui->aacManualBandwidthSpinBox, aac.manualBandwidth);
        Util::setCheckStateQuietly(ui->aacEnableManualBandwidthCheckbox, aac.enableManualBandwidth);
        // Enabled directly because the check box's slot would also open its information box, which
        // is meant for a user's click and not for showing a record.
        ui->aacManualBandwidthSpinBox->setEnabled(aac.enableManualBandwidth);
        // Item 0 is on and item 1 is off, the reverse of what a bool converted to an index would
        // give. readCodecPage reads it the same way.
        Util::setCurrentIndexQuietly(ui->aacAfterburnerComboBox, aac.afterburner ? 0 : 1);
        break;
    }
    case EncoderCodec::Opus: {
        const SettingsManager::OpusSettings& opus = record.opus;
        showRate(ui->opusBitRateComboBox, opus.bitRate, kKbps, kBitRateFallbackIndex);
        // Opus works with five sample rates (8, 12, 16, 24 and 48 kHz), so a list of those has no
        // item at the shared fallback index 8. The first item is used here.
        showRate(ui->opusSampleRateComboBox, opus.sampleRate, kHz, 0);
        Util::setCurrentIndexQuietly(ui->opusEncodingModeComboBox, opus.encodingMode);
        Util::setCurrentIndexQuietly(ui->opusQualityComboBox, opus.quality);
        Util::setCurrentIndexQuietly(ui->opusOptimizedComboBox, opus.optimization);
        Util::setCurrentIndexQuietly(ui->opusMaxBandwidthComboBox, opus.maxBandwidth);
        break;
    }
    case EncoderCodec::Vorbis: {
        const SettingsManager::VorbisSettings& vorbis = record.vorbis;
        // The Vorbis fallbacks are looked up by value, so they do not depend on the order of the
        // library's list. If 128 kbps is missing as well, the index is -1 and no item is current.
        showRate(ui->vorbisBitRateComboBox, vorbis.bitRate, kKbps,
                 itemByText(ui->vorbisBitRateComboBox, kDefaultBitRateKbps, kKbps));
        showRate(ui->vorbisSampleRateComboBox, vorbis.sampleRate, kHz,
                 itemByText(ui->vorbisSampleRateComboBox, kDefaultSampleRateHz, kHz));
        Util::setCurrentIndexQuietly(ui->vorbisEncodingModeComboBox, vorbis.encodingMode);
        Util::setCurrentIndexQuietly(ui->vorbisVBRQualityComboBox, vorbisQualityIndex(vorbis.vbrQuality));
        showAbrRate(ui->vorbisABRMinBitRateComboBox, vorbis.abrMinBitrate);
        showAbrRate(ui->vorbisABRMaxBitRateComboBox, vorbis.abrMaxBitrate);
        applyVorbisModeRule(vorbis.encodingMode);
        break;
    }
    case EncoderCodec::FLAC:
        showRate(ui->flacSampleRateComboBox, record.flac.sampleRate, kHz, kFlacSampleRateFallbackIndex);
        Util::setCurrentIndexQuietly(ui->flacBitDepthComboBox, record.flac.bitDepth);
        break;
    case EncoderCodec::WAV:
        Util::setCurrentIndexQuietly(ui->wavBitDepthComboBox, record.wav.bitDepth);
        break;
    }
}

// The result of readCodecPage can be ignored here because a failure has been recorded there and
// has left the record unchanged.
void EncoderWindow::readCodecWidgets()
{
    if (!isCurrentRowValid(__PRETTY_FUNCTION__)) {
        return;
    }
    // The non-const operator[] detaches the list first. The working copy can still share its data
    // with the settings store's list after the assignment in the constructor, and the detach keeps
    // this write out of the store.
    readCodecPage(encoderSettingsList[currentEncoderRow]);
}

// Writes the codec and that codec's own settings only. The settings of the other five stay in the
// record, so an encoder switched from MP3 to FLAC still carries its MP3 values. Nothing is written
// before the button id has been checked.
bool EncoderWindow::readCodecPage(SettingsManager::EncoderSettings& record)
{
    const int buttonId = ui->codecRadioButtonGroup->checkedId();
    if (!isButtonId(buttonId)) {
        setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ") +
                         tr("Illegal encoder index %1").arg(buttonId),
                     0, LogLevel::Critical);
        return false;
    }
    const EncoderCodec codec = kCodecOfButton[buttonId];
    // The codec's own value is stored and not the button id, because the two differ for Opus and
    // Vorbis. buttonOfCodec maps it back when the record is shown.
    record.codec = static_cast<int>(codec);

    switch (codec) {
    case EncoderCodec::MP3: {
        SettingsManager::MP3Settings& mp3 = record.mp3;
        // Rates are stored as numbers and the modes below as item indexes, so the order of the
        // items in the form is part of the stored format. An empty rate combo gives 0.
        mp3.bitRate = numberOfText(ui->mp3BitRateComboBox);
        mp3.sampleRate = numberOfText(ui->mp3SampleRateComboBox);
        mp3.encodingMode = ui->mp3EncodingModeComboBox->currentIndex();
        mp3.quality = ui->mp3QualityComboBox->currentIndex();
        mp3.stereoMode = ui->mp3StereoModeComboBox->currentIndex();
        mp3.vbrQuality = ui->mp3VBRQualityComboBox->currentIndex();
        mp3.vbrMinBitRate = numberOfText(ui->mp3VBRMinBitRateComboBox);
        mp3.vbrForceMinBitRate = ui->mp3ForceMinBitRateCheckBox->isChecked();
        mp3.vbrMaxBitRate = numberOfText(ui->mp3VBRMaxBitRateComboBox);
        // The text is stored whether or not its filter is checked, so a value survives being
        // switched off. Text that is no number is stored as 0.
        mp3.lowPassFreqActive = ui->mp3LowPassFrequencyCheckBox->isChecked();
        mp3.lowPassFreq = ui->mp3LowPassFrequencyLineEdit->text().toDouble();
        mp3.lowPassWidthActive = ui->mp3LowPassWidthCheckBox->isChecked();
        mp3.lowPassWidth = ui->mp3LowPassWidthLineEdit->text().toDouble();
        mp3.highPassFreqActive = ui->mp3HighPassFrequencyCheckBox->isChecked();
        mp3.highPassFreq = ui->mp3HighPassFrequencyLineEdit->text().toDouble();
        mp3.highPassWidthActive = ui->mp3HighPassWidthCheckBox->isChecked();
        mp3.highPassWidth = ui->mp3HighPassWidthLineEdit->text().toDouble();
        break;
    }
    case EncoderCodec::AAC: {
        SettingsManager::AACSettings& aac = record.aac;
        // Without the AAC library the combos are empty: the stored rates stay, so the encoder
        // still works on a machine that has the library.
        if (ui->aacBitRateComboBox->count() > 0) {
            aac.bitRate = numberOfText(ui->aacBitRateComboBox);
        }
        if (ui->aacSampleRateComboBox->count() > 0) {
            aac.sampleRate = numberOfText(ui->aacSampleRateComboBox);
        }
        aac.encodingMode = ui->aacEncodingModeComboBox->currentIndex();
        aac.profile = ui->aacProfileComboBox->currentIndex();
        aac.manualBandwidth = ui->aacManualBandwidthSpinBox->value();
        aac.enableManualBandwidth = ui->aacEnableManualBandwidthCheckbox->isChecked();
        aac.afterburner = ui->aacAfterburnerComboBox->currentIndex() == 0;
        break;
    }
    case EncoderCodec::Opus: {
        SettingsManager::OpusSettings& opus = record.opus;
        opus.bitRate = numberOfText(ui->opusBitRateComboBox);
        opus.sampleRate = numberOfText(ui->opusSampleRateComboBox);
        opus.encodingMode = ui->opusEncodingModeComboBox->currentIndex();
        opus.quality = ui->opusQualityComboBox->currentIndex();
        opus.optimization = ui->opusOptimizedComboBox->currentIndex();
        opus.maxBandwidth = ui->opusMaxBandwidthComboBox->currentIndex();
        break;
    }
    case EncoderCodec::Vorbis: {
        SettingsManager::VorbisSettings& vorbis = record.vorbis;
        vorbis.bitRate = numberOfText(ui->vorbisBitRateComboBox);
        vorbis.sampleRate = numberOfText(ui->vorbisSampleRateComboBox);
        vorbis.encodingMode = ui->vorbisEncodingModeComboBox->currentIndex();
        // Stored as the quality itself and not as the index, unlike the other choices of this page
        // that are no rates.
        vorbis.vbrQuality = vorbisQualityOfIndex(ui->vorbisVBRQualityComboBox->currentIndex());
        vorbis.abrMinBitrate = abrRateOfCombo(ui->vorbisABRMinBitRateComboBox);
        vorbis.abrMaxBitrate = abrRateOfCombo(ui->vorbisABRMaxBitRateComboBox);
        break;
    }
    case EncoderCodec::FLAC:
        record.flac.sampleRate = numberOfText(ui->flacSampleRateComboBox);
        record.flac.bitDepth = ui->flacBitDepthComboBox->currentIndex();
        break;
    case EncoderCodec::WAV:
        record.wav.bitDepth = ui->wavBitDepthComboBox->currentIndex();
        break;
    }
    return true;
}

// Looks at the widgets and not at the record, so it can run before the page is stored. It stops at
// the first failure, so one box appears at a time. Opus, Vorbis, FLAC and WAV have nothing to
// check here and pass, as does a group with no checked button.
bool EncoderWindow::validateCodecWidgets()
{
    const int buttonId = ui->codecRadioButtonGroup->checkedId();
    // Ids 0 and 1 are the MP3 and AAC buttons as numbered in the constructor.
    if (buttonId == 0) {
        const struct {
            const QCheckBox* checkBox;
            const QLineEdit* lineEdit;
            double maxKHz;
            QString message;
        } filters[] = {
            {ui->mp3LowPassFrequencyCheckBox, ui->mp3LowPassFrequencyLineEdit, kMaxFilterFrequencyKHz,
             tr("Please enter a valid value between 0.001 kHz and 50 kHz for the MP3 low pass frequency or disable "
                "the setting.")},
            {ui->mp3LowPassWidthCheckBox, ui->mp3LowPassWidthLineEdit, kMaxFilterWidthKHz,
             tr("Please enter a valid value between 0.001 kHz and 16 kHz for the MP3 low pass width or disable the "
                "setting.")},
            {ui->mp3HighPassFrequencyCheckBox, ui->mp3HighPassFrequencyLineEdit, kMaxFilterFrequencyKHz,
             tr("Please enter a valid value between 0.001 kHz and 50 kHz for the MP3 high pass frequency or disable "
                "the setting.")},
            {ui->mp3HighPassWidthCheckBox, ui->mp3HighPassWidthLineEdit, kMaxFilterWidthKHz,
             tr("Please enter a valid value between 0.001 kHz and 16 kHz for the MP3 high pass width or disable the "
                "setting.")},
        };
        // The table order decides which message comes first when several filters are wrong:
        // frequency before width, low pass before high pass.
        for (const auto& filter : filters) {
            if (!isFilterValid(filter.checkBox, filter.lineEdit, filter.maxKHz)) {
                QMessageBox::critical(this, tr("Error"), filter.message);
                return false;
            }
        }
    } else if (buttonId == 1 && ui->aacEnableManualBandwidthCheckbox->isChecked()) {
        // Without the library the combo is empty and the stored rate is what will be used.
        int sampleRateHz = numberOfText(ui->aacSampleRateComboBox);
        // The row is tested in place because isCurrentRowValid would record an error. Without a
        // valid row the rate stays 0, so a bandwidth above 0 is refused.
        if (ui->aacSampleRateComboBox->count() == 0 && currentEncoderRow >= 0 &&
            currentEncoderRow < encoderSettingsList.size()) {
            sampleRateHz = encoderSettingsList.at(currentEncoderRow).aac.sampleRate;
        }
        // The highest frequency a sample rate can carry is half of it. At 44100 Hz the limit is
        // 22050, so 20000 passes and 22051 is refused.
        if (ui->aacManualBandwidthSpinBox->value() > sampleRateHz / 2) {
            QMessageBox::critical(this, tr("Error"), tr("The bandwidth must be less than half of the sample rate."));
            return false;
        }
    }
    return true;
}

// The id indexes the table without a check, so a caller must first rule out the -1 that the button
// group gives when nothing is checked.
EncoderCodec EncoderWindow::codecOfPage(int buttonId)
{
    return kCodecOfButton[buttonId];
}

// The caller passes its own __PRETTY_FUNCTION__, so the recorded error names the method that
// needed the row and not this helper. An empty working copy fails for row 0 too.
bool EncoderWindow::isCurrentRowValid(const char* prettyFunction)
{
    if (currentEncoderRow >= 0 && currentEncoderRow < encoderSettingsList.size()) {
        return true;
    }
    setLastError(methodName(prettyFunction) + QStringLiteral(": ") +
                     tr("Encoder row %1 does not exist").arg(currentEncoderRow),
                 1, LogLevel::Critical);
    return false;
}

// Each line edit follows its own check box alone; a width can be edited while its frequency is
// off. Disabling keeps the text.
void EncoderWindow::applyMp3FilterRule()
{
    ui->mp3LowPassFrequencyLineEdit->setEnabled(ui->mp3LowPassFrequencyCheckBox->isChecked());
    ui->mp3LowPassWidthLineEdit->setEnabled(ui->mp3LowPassWidthCheckBox->isChecked());
    ui->mp3HighPassFrequencyLineEdit->setEnabled(ui->mp3HighPassFrequencyCheckBox->isChecked());
    ui->mp3HighPassWidthLineEdit->setEnabled(ui->mp3HighPassWidthCheckBox->isChecked());
}

// The mode is the item index of the encoding mode combo. Mode 0 enables the bit rate alone, mode 1
// the quality alone, and mode 2 the bit rate with its minimum and maximum. With another value,
// such as -1 for no current item, all of them are disabled.
void EncoderWindow::applyVorbisModeRule(int mode)
{
    const bool isVbr = mode == 1;
    const bool isAbr = mode == 2;
    ui->vorbisVBRQualityComboBox->setEnabled(isVbr);
    ui->vorbisVBRQualityLabel->setEnabled(isVbr);
    ui->vorbisABRMinBitRateComboBox->setEnabled(isAbr);
    ui->vorbisABRMinBitRateLabel->setEnabled(isAbr);
    ui->vorbisABRMaxBitRateComboBox->setEnabled(isAbr);
    ui->vorbisABRMaxBitRateLabel->setEnabled(isAbr);
    ui->vorbisBitRateComboBox->setEnabled(mode == 0 || isAbr);
}

// setCodecWidgets relies on this slot to bring up the page, since its click() on the button also
// emits the pressed signal. The id is used as the page index, so the form's page order must match
// the ids. No record is changed here.
void EncoderWindow::on_codecRadioButtonGroup_idPressed(int buttonID)
{
    Util::setCurrentIndexQuietly(ui->encoderTypeStackedWidget, buttonID);
}

void EncoderWindow::on_mp3LowPassFrequencyCheckBox_stateChanged(int state)
{
    ui->mp3LowPassFrequencyLineEdit->setEnabled(static_cast<Qt::CheckState>(state) == Qt::Checked);
}

void EncoderWindow::on_mp3LowPassWidthCheckBox_stateChanged(int state)
{
    ui->mp3LowPassWidthLineEdit->setEnabled(static_cast<Qt::CheckState>(state) == Qt::Checked);
}

void EncoderWindow::on_mp3HighPassFrequencyCheckBox_stateChanged(int state)
{
    ui->mp3HighPassFrequencyLineEdit->setEnabled(static_cast<Qt::CheckState>(state) == Qt::Checked);
}

void EncoderWindow::on_mp3HighPassWidthCheckBox_stateChanged(int state)
{
    ui->mp3HighPassWidthLineEdit->setEnabled(static_cast<Qt::CheckState>(state) == Qt::Checked);
}

// The box is modal, so the spin box is enabled only after the user has closed it. Unchecking shows
// no box and disables the field at once, while its value stays.
void EncoderWindow::on_aacEnableManualBandwidthCheckbox_stateChanged(int state)
{
    const bool isChecked = static_cast<Qt::CheckState>(state) == Qt::Checked;
    if (isChecked) {
        QMessageBox::information(this, tr("Information"),
                                 tr("The AAC library detects the optimal bandwidth automatically.\n\nOnly experts "
                                    "should set the bandwidth manually."));
    }
    ui->aacManualBandwidthSpinBox->setEnabled(isChecked);
}

// Runs for a mode picked by the user; the reset and the showing of a record call
// applyVorbisModeRule themselves.
void EncoderWindow::on_vorbisEncodingModeComboBox_currentIndexChanged(int index)
{
    applyVorbisModeRule(index);
}
