/*
 * Connects the effects dialog's controls with the shared settings and with whoever listens to its
 * signals. Values such as thresholds, times and equalizer bands are written to the settings and
 * announced at once. Order and routing go a longer way: the new choice is stored, a rebuild is
 * requested with a callback, and a reported failure puts the old choice back and requests a second
 * rebuild. Controls are filled through the quiet helpers, which this code relies on not to run the
 * change slots. Closing the window writes the settings to file, and a failed save keeps it open.
 */
#include "ui/dialogs/EffectsWindow.h"

#include <QCloseEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QShortcut>
#include <QTimer>

#include "audio/effects/APEqualizerNode.h"
#include "core/Util.h"
#include "ui/dialogs/CompMeterWidget.h"
#include "ui_EffectsWindow.h"
#include "ui/widgets/SliderSpinBoxWidget.h"

namespace {

// Has to match the number of sliders bandSliders returns: the loops below use it as the limit when
// indexing that list.
constexpr int kBandCount = 10;
const QString kManualPreset = QStringLiteral("Manual");

// One combo entry: text is UTF-8 because of the arrows, while stored is the plain string kept as
// item data and written to the settings. Changing a stored string means that settings already
// saved with it no longer match an item.
struct ComboItem {
    const char* text;
    const char* stored;
};

// The texts are not translated: they name the graph's places, as the stored strings do.
const ComboItem kOrderItems[] = {
    {"Equalizer \u2192 Compressor \u2192 Limiter (default)", "eq,comp,lim"},
    {"Equalizer \u2192 Limiter \u2192 Compressor", "eq,lim,comp"},
    {"Compressor \u2192 Equalizer \u2192 Limiter", "comp,eq,lim"},
    {"Compressor \u2192 Limiter \u2192 Equalizer", "comp,lim,eq"},
    {"Limiter \u2192 Equalizer \u2192 Compressor", "lim,eq,comp"},
    {"Limiter \u2192 Compressor \u2192 Equalizer", "lim,comp,eq"},
};

// %1 is the effect's tag, "[EQ]" and so on.
const ComboItem kRoutingItems[] = {
    {"In 1+2+Player \u2192 %1 \u2192 Stream + Recording (default)", "in 1+2,out s+r"},
    {"In 1+2+Player \u2192 %1 \u2192 Stream", "in 1+2,out s"},
    {"In 1+2+Player \u2192 %1 \u2192 Recording", "in 1+2,out r"},
    {"In 1 \u2192 %1 \u2192 Stream + Recording", "in 1,out s+r"},
    {"In 2 \u2192 %1 \u2192 Stream + Recording", "in 2,out s+r"},
    {"Player \u2192 %1 \u2192 Stream + Recording", "player,out s+r"},
};

// The input routings: they need a device on their input.
const QString kInput1Routing = QStringLiteral("in 1,out s+r");
// Both constants repeat stored strings of kRoutingItems and must stay identical to them, since
// isRoutingValid finds the routings that need a device by plain comparison.
const QString kInput2Routing = QStringLiteral("in 2,out s+r");

// What a routing change tells about its effect when the rebuild fails.
struct RoutingTexts {
    // Title and text are only marked for translation here and are translated when shown;
    // restoredWhat goes untranslated into the error text of reportFailedRebuild.
    const char* failureTitle;
    const char* failureText;
    const char* restoredWhat;
};

// Indexed by EffectsWindow::RoutedEffect.
const RoutingTexts kRoutingTexts[] = {
    {QT_TRANSLATE_NOOP("EffectsWindow", "Failed to update equalizer routing"),
     QT_TRANSLATE_NOOP("EffectsWindow", "The selected equalizer routing could not be updated."), "equalizer routing"},
    {QT_TRANSLATE_NOOP("EffectsWindow", "Failed to update compressor routing"),
     QT_TRANSLATE_NOOP("EffectsWindow", "The selected compressor routing could not be updated."), "compressor routing"},
    {QT_TRANSLATE_NOOP("EffectsWindow", "Failed to update limiter routing"),
     QT_TRANSLATE_NOOP("EffectsWindow", "The selected limiter routing could not be updated."), "limiter routing"},
    {QT_TRANSLATE_NOOP("EffectsWindow", "Failed to update VST3 routing"),
     QT_TRANSLATE_NOOP("EffectsWindow", "The selected VST3 routing could not be updated."), "VST3 routing"},
};

// The first item whose stored string is the text (exactly, case counts); -1 when none is.
int findItem(const QComboBox* comboBox, const QString& stored)
{
    return comboBox->findData(stored, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

// The same, with the first item standing in when none matches.
int itemIndex(const QComboBox* comboBox, const QString& stored)
{
    const int index = findItem(comboBox, stored);
    return index < 0 ? 0 : index;
}

// Modal: it returns only after the user has dismissed the box, while events go on being handled.
// Callers that react to a rebuild result therefore postpone it with a timer.
void warn(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

} // namespace

// The order matters: the combos need their items before stored strings can be looked up in them.
// setupUi already connects the slots named on_<widget>_<signal>, so filling and loading must use
// the quiet helpers; the slider slots do not follow that naming and are connected by hand
// afterwards.
EffectsWindow::EffectsWindow(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_EffectsWindow)
    , settingsManager(SettingsManager::instance())
{
    ui->setupUi(this);

    // The shortcut ends in close(), so it passes through closeEvent and saves the settings just as
    // closing the window by its frame does.
    auto* closeShortcut = new QShortcut(QKeySequence::Close, this);
    closeShortcut->setContext(Qt::WindowShortcut);
    connect(closeShortcut, &QShortcut::activated, this, &QWidget::close);

    ui->limiterAttackSlider->setTracking(false);

    fillOrderAndRoutingCombos();
    loadStoredSettings();
    connectSliders();
    setupVst3Page();
}

EffectsWindow::~EffectsWindow()
{
    // Frees only the structure holding the widget pointers; the widgets are children of the dialog
    // and are deleted by its base class.
    delete ui;
}

// The dialog keeps ownership of both meters, so the pointers handed out here and below are valid
// only as long as it exists.
CompMeterWidget* EffectsWindow::getCompMeter() const
{
    return ui->compMeter;
}

CompMeterWidget* EffectsWindow::getLimiterMeter() const
{
    return ui->limiterMeter;
}

// Sets only the flag that the order and routing slots check. The combos are not disabled: a choice
// made meanwhile is answered with a message and taken back.
void EffectsWindow::disableRoutingChanges()
{
    routingChangesAllowed = false;
}

void EffectsWindow::enableRoutingChanges()
{
    routingChangesAllowed = true;
}

// ---- Order and routing

void EffectsWindow::on_effectsOrderComboBox_currentIndexChanged(int index)
{
    QComboBox* comboBox = ui->effectsOrderComboBox;
    QString& storedOrder = settingsManager->audioSettings.effectsOrder;
    if (!routingChangesAllowed) {
        warn(this, tr("Info"), tr("Changing the effects order is not allowed while streaming or recording."));
        // The settings have not been touched yet, so they still tell which item to return to.
        Util::setCurrentIndexQuietly(comboBox, itemIndex(comboBox, storedOrder));
        return;
    }
    // Only a programmatic change can leave the combo without an item, and that is no choice.
    if (index < 0) {
        return;
    }
    // Must be a copy: storedOrder refers to the settings field itself, which the next line
    // overwrites.
    const QString previousOrder = storedOrder;
    storedOrder = comboBox->itemData(index).toString();
    // The settings already hold the new order when the request goes out; the callback only has to
    // undo it on failure. It uses this window, which must still exist when the callback is run.
    emit audioDeviceSettingsChangedSignal(settingsManager->audioSettings, [this, previousOrder](bool success) {
        if (success) {
            return;
        }
        // The setting goes back first and the combo follows quietly, as an ordinary index change
        // would run this slot again and request another rebuild.
        settingsManager->audioSettings.effectsOrder = previousOrder;
        Util::setCurrentIndexQuietly(ui->effectsOrderComboBox, itemIndex(ui->effectsOrderComboBox, previousOrder));
        // Run from the event loop, so that the modal message and the second rebuild request do not
        // happen inside the callback of the first. With this as context, the call is dropped if
        // the window is destroyed before.
        QTimer::singleShot(0, this, [this]() {
            reportFailedRebuild(tr("Failed to update effects order"),
                                tr("The selected effects order could not be updated."), QStringLiteral("effects order"));
        });
    });
}

void EffectsWindow::on_EQRoutingComboBox_currentIndexChanged(int index)
{
    changeRouting(RoutedEffect::Equalizer, index);
}

void EffectsWindow::on_compRoutingComboBox_currentIndexChanged(int index)
{
    changeRouting(RoutedEffect::Compressor, index);
}

void EffectsWindow::on_limiterRoutingComboBox_currentIndexChanged(int index)
{
    changeRouting(RoutedEffect::Limiter, index);
}

void EffectsWindow::on_vstRoutingComboBox_currentIndexChanged(int index)
{
    changeRouting(RoutedEffect::Vst3, index);
}

// Shared by the four routing slots; the effect picks the combo, the settings field and the failure
// texts. Example: the equalizer stands on "in 1+2,out s+r" (item 0) and the user picks item 3, "in
// 1,out s+r", while input 1 has no device. isRoutingValid warns and returns false, the combo goes
// back to item 0, and neither the setting nor the graph is touched.
void EffectsWindow::changeRouting(RoutedEffect effect, int index)
{
    QComboBox* comboBox = routingComboBox(effect);
    QString& stored = storedRouting(effect);
    // Copied before the assignment below, because stored refers to the live settings field; the
    // callback needs the old text to restore it.
    const QString previousRouting = stored;
    // A hand-edited routing matches no item: going back to it leaves the combo empty.
    const int previousIndex = findItem(comboBox, previousRouting);
    if (!routingChangesAllowed) {
        warn(this, tr("Info"), tr("Changing the routing is not allowed while streaming or recording."));
        Util::setCurrentIndexQuietly(comboBox, previousIndex);
        return;
    }
    if (index < 0) {
        return;
    }
    const QString routing = comboBox->itemData(index).toString();
    // Checked before anything is stored, so a refused routing leaves nothing to undo but the
    // combo.
    if (!isRoutingValid(routing)) {
        Util::setCurrentIndexQuietly(comboBox, previousIndex);
        return;
    }
    stored = routing;
    emit audioDeviceSettingsChangedSignal(
        settingsManager->audioSettings, [this, effect, previousIndex, previousRouting](bool success) {
            if (success) {
                return;
            }
            // The field is looked up again from the effect, so the callback does not hold on to a
            // reference from a call that has long returned.
            storedRouting(effect) = previousRouting;
            Util::setCurrentIndexQuietly(routingComboBox(effect), previousIndex);
            QTimer::singleShot(0, this, [this, effect]() {
                const RoutingTexts& texts = kRoutingTexts[int(effect)];
                // tr looks these strings up in the context of this class, which is why the table
                // marks them with the context "EffectsWindow".
                reportFailedRebuild(tr(texts.failureTitle), tr(texts.failureText),
                                    QString::fromLatin1(texts.restoredWhat));
            });
        });
}

QComboBox* EffectsWindow::routingComboBox(RoutedEffect effect) const
{
    // Without a default label, a compiler that checks enum switches can point out an effect added
    // later. Vst3 leaves the switch and takes the final return, so there is a result on every
    // path; storedRouting is built the same way.
    switch (effect) {
    case RoutedEffect::Equalizer:
        return ui->EQRoutingComboBox;
    case RoutedEffect::Compressor:
        return ui->compRoutingComboBox;
    case RoutedEffect::Limiter:
        return ui->limiterRoutingComboBox;
    case RoutedEffect::Vst3:
        break;
    }
    return ui->vstRoutingComboBox;
}

// Returns a writable reference into the shared settings, although the method is const: assigning
// to the result changes the live settings at once. Callers that may have to go back must copy the
// old text first.
QString& EffectsWindow::storedRouting(RoutedEffect effect) const
{
    switch (effect) {
    case RoutedEffect::Equalizer:
        return settingsManager->equalizerSettings.routing;
    case RoutedEffect::Compressor:
        return settingsManager->compressorSettings.routing;
    case RoutedEffect::Limiter:
        return settingsManager->limiterSettings.routing;
    case RoutedEffect::Vst3:
        break;
    }
    return settingsManager->vst3FxSettings.routing;
}

// Shows the reason itself, so the caller only has to put the combo back. Just the two single-input
// routings are checked; those with "in 1+2" or "player" pass without a device on either input.
bool EffectsWindow::isRoutingValid(const QString& routing)
{
    const SettingsManager::AudioSettings& audio = settingsManager->audioSettings;
    if (routing == kInput1Routing && audio.input1.deviceName.isEmpty()) {
        warn(this, tr("Invalid Routing"),
             tr("The selected routing is not valid because no device is selected for input 1."));
        return false;
    }
    if (routing == kInput2Routing && audio.input2.deviceName.isEmpty()) {
        warn(this, tr("Invalid Routing"),
             tr("The selected routing is not valid because no device is selected for input 2."));
        return false;
    }
    return true;
}

// Expects the old order or routing to be back in the settings already, because it sends them as
// they are to get the former graph built again. The message comes first, so the second request
// waits until the user has closed it.
void EffectsWindow::reportFailedRebuild(const QString& title, const QString& text, const QString& restoredWhat)
{
    warn(this, title, text);
    // Taken outside the lambda, where Q_FUNC_INFO names this method; inside, it would name the
    // lambda's call operator.
    const QString prefix = methodName(Q_FUNC_INFO);
    emit audioDeviceSettingsChangedSignal(settingsManager->audioSettings, [this, prefix, restoredWhat](bool success) {
        // Asking again would loop on a graph that cannot be built; the next change tries anew.
        if (!success) {
            setLastError(prefix + QStringLiteral(": Restoring the %1 failed").arg(restoredWhat), 1, LogLevel::Critical);
        }
    });
}

void EffectsWindow::fillOrderAndRoutingCombos()
{
    for (const ComboItem& item : kOrderItems) {
        // Added quietly because the first item of an empty combo becomes the current one, and the
        // resulting index change would look like a choice by the user.
        Util::addItemQuietly(ui->effectsOrderComboBox, QString::fromUtf8(item.text), QString::fromLatin1(item.stored));
    }
    const struct {
        QComboBox* comboBox;
        const char* tag;
    } routingCombos[] = {
        {ui->EQRoutingComboBox, "[EQ]"},
        {ui->compRoutingComboBox, "[COMP]"},
        {ui->limiterRoutingComboBox, "[LIM]"},
        {ui->vstRoutingComboBox, "[VST3]"},
    };
    for (const auto& routing : routingCombos) {
        for (const ComboItem& item : kRoutingItems) {
            Util::addItemQuietly(routing.comboBox, QString::fromUtf8(item.text).arg(QLatin1String(routing.tag)),
                                 QString::fromLatin1(item.stored));
        }
    }
}

// Copies from the settings to the widgets and never back. Where a stored order, preset or routing
// matches no item, the first item is shown, but the setting keeps its own text until a choice
// replaces it.
void EffectsWindow::loadStoredSettings()
{
    const SettingsManager::AudioSettings& audio = settingsManager->audioSettings;
    Util::setCurrentIndexQuietly(ui->effectsOrderComboBox, itemIndex(ui->effectsOrderComboBox, audio.effectsOrder));

    const SettingsManager::EqualizerSettings& equalizer = settingsManager->equalizerSettings;
    // Presets carry no item data: their name is the key, both for the search below and when
    // applyPreset asks the node for the values.
    for (const QString& name : APEqualizerNode::getPresetNames()) {
        Util::addItemQuietly(ui->EQPresetsComboBox, name, QVariant());
    }
    const int presetIndex = ui->EQPresetsComboBox->findText(equalizer.presetName, Qt::MatchExactly | Qt::MatchCaseSensitive);
    Util::setCurrentIndexQuietly(ui->EQPresetsComboBox, presetIndex < 0 ? 0 : presetIndex);
    Util::setCurrentIndexQuietly(ui->EQRoutingComboBox, itemIndex(ui->EQRoutingComboBox, equalizer.routing));
    Util::setCheckedQuietly(ui->EQGroupBox, equalizer.isEnabled);
    const QList<SliderSpinBoxWidget*> bands = bandSliders();
    // The double limit copes with a stored list of another length: with 3 entries only the first
    // three sliders are set, and entries beyond the tenth are ignored.
    for (int band = 0; band < kBandCount && band < equalizer.bands.size(); ++band) {
        Util::setValueQuietly(bands[band], equalizer.bands[band]);
    }

    const SettingsManager::CompressorSettings& compressor = settingsManager->compressorSettings;
    Util::setCurrentIndexQuietly(ui->compRoutingComboBox, itemIndex(ui->compRoutingComboBox, compressor.routing));
    Util::setCheckedQuietly(ui->compGroupBox, compressor.isEnabled);
    // An index the combo does not hold leaves it without a current item.
    Util::setCurrentIndexQuietly(ui->compModeComboBox,
                                 compressor.modeIdx >= 0 && compressor.modeIdx < ui->compModeComboBox->count()
                                     ? compressor.modeIdx
                                     : -1);
    Util::setValueQuietly(ui->compThresholdSlider, double(compressor.threshold));
    Util::setValueQuietly(ui->compRatioSlider, double(compressor.ratio));
    // The sliders show a thousand times the stored number: an attack stored as 0.02 appears as 20.
    // The slots divide by 1000 on the way back, so both sides must change together.
    Util::setValueQuietly(ui->compAttackSlider, double(compressor.attack) * 1000.0);
    Util::setValueQuietly(ui->compReleaseSlider, double(compressor.release) * 1000.0);
    Util::setValueQuietly(ui->compMakeupSlider, double(compressor.makeupGainLog));

    const SettingsManager::LimiterSettings& limiter = settingsManager->limiterSettings;
    Util::setCurrentIndexQuietly(ui->limiterRoutingComboBox, itemIndex(ui->limiterRoutingComboBox, limiter.routing));
    Util::setCheckedQuietly(ui->limiterGroupBox, limiter.isEnabled);
    Util::setValueQuietly(ui->limiterPreGainSlider, double(limiter.preGainLog));
    Util::setValueQuietly(ui->limiterCeilingSlider, double(limiter.ceiling));
    Util::setValueQuietly(ui->limiterAttackSlider, double(limiter.attack) * 1000.0);
    Util::setValueQuietly(ui->limiterReleaseSlider, double(limiter.release) * 1000.0);

    Util::setCurrentIndexQuietly(ui->vstRoutingComboBox,
                                 itemIndex(ui->vstRoutingComboBox, settingsManager->vst3FxSettings.routing));
}

// Meant to be called once, as the constructor does; a second call would connect each slider twice
// and run its slot twice for one change.
void EffectsWindow::connectSliders()
{
    const QList<SliderSpinBoxWidget*> bands = bandSliders();
    // The position in bandSliders, the slot and the index that slot passes to storeBand have to
    // agree, or a slider would change another band.
    connect(bands[0], &SliderSpinBoxWidget::valueChanged, this, &EffectsWindow::EQ32HzSlider_valueChanged);
    connect(bands[1], &SliderSpinBoxWidget::valueChanged, this, &EffectsWindow::EQ64HzSlider_valueChanged);
    connect(bands[2], &SliderSpinBoxWidget::valueChanged, this, &EffectsWindow::EQ125HzSlider_valueChanged);
    connect(bands[3], &SliderSpinBoxWidget::valueChanged, this, &EffectsWindow::EQ250HzSlider_valueChanged);
    connect(bands[4], &SliderSpinBoxWidget::valueChanged, this, &EffectsWindow::EQ500HzSlider_valueChanged);
    connect(bands[5], &SliderSpinBoxWidget::valueChanged, this, &EffectsWindow::EQ1000HzSlider_valueChanged);
    connect(bands[6], &SliderSpinBoxWidget::valueChanged, this, &EffectsWindow::EQ2000HzSlider_valueChanged);
    connect(bands[7], &SliderSpinBoxWidget::valueChanged, this, &EffectsWindow::EQ4000HzSlider_valueChanged);
    connect(bands[8], &SliderSpinBoxWidget::valueChanged, this, &EffectsWindow::EQ8000HzSlider_valueChanged);
    connect(bands[9], &SliderSpinBoxWidget::valueChanged, this, &EffectsWindow::EQ16000HzSlider_valueChanged);
    connect(ui->compThresholdSlider, &SliderSpinBoxWidget::valueChanged, this,
            &EffectsWindow::compThresholdSlider_valueChanged);
    connect(ui->compRatioSlider, &SliderSpinBoxWidget::valueChanged, this, &EffectsWindow::compRatioSlider_valueChanged);
    connect(ui->compAttackSlider, &SliderSpinBoxWidget::valueChanged, this, &EffectsWindow::compAttackSlider_valueChanged);
    connect(ui->compReleaseSlider, &SliderSpinBoxWidget::valueChanged, this,
            &EffectsWindow::compReleaseSlider_valueChanged);
    connect(ui->compMakeupSlider, &SliderSpinBoxWidget::valueChanged, this, &EffectsWindow::compMakeupSlider_valueChanged);
    connect(ui->limiterCeilingSlider, &SliderSpinBoxWidget::valueChanged, this,
            &EffectsWindow::limiterCeilingSlider_valueChanged);
    connect(ui->limiterPreGainSlider, &SliderSpinBoxWidget::valueChanged, this,
            &EffectsWindow::limiterPreGainSlider_valueChanged);
    connect(ui->limiterAttackSlider, &SliderSpinBoxWidget::valueChanged, this,
            &EffectsWindow::limiterAttackSlider_valueChanged);
    connect(ui->limiterReleaseSlider, &SliderSpinBoxWidget::valueChanged, this,
            &EffectsWindow::limiterReleaseSlider_valueChanged);
}

// The position in this list is the band number used in the settings, in preset values and in
// EQValueChanged, so the order must stay from lowest to highest frequency.
QList<SliderSpinBoxWidget*> EffectsWindow::bandSliders() const
{
    return {ui->EQ32HzSlider,   ui->EQ64HzSlider,   ui->EQ125HzSlider,  ui->EQ250HzSlider,  ui->EQ500HzSlider,
            ui->EQ1000HzSlider, ui->EQ2000HzSlider, ui->EQ4000HzSlider, ui->EQ8000HzSlider, ui->EQ16000HzSlider};
}

void EffectsWindow::closeEvent(QCloseEvent* event)
{
    // The slots have already changed the settings in memory; this only writes them to file. It
    // comes before the base class handles the event, because after a failure the event is ignored
    // and the window stays open for another try.
    const SettingsManager::ErrorCode result = settingsManager->saveToFile();
    if (result != SettingsManager::Success) {
        Util::saveFailedMessageBox(this, tr("The settings could not be saved."));
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
    qDebug() << "Effects window closed()";
}

// ---- Equaliser

void EffectsWindow::storeBand(int band, double value)
{
    QList<double>& bands = settingsManager->equalizerSettings.bands;
    // A short list is filled up with zeros before the write. If 3 bands are stored and band 7 is
    // moved, the list grows to 10 entries, 3 to 6, 8 and 9 being 0. The index itself is not
    // checked and must be 0 to 9.
    if (bands.size() < kBandCount) {
        bands.resize(kBandCount, 0.0);
    }
    bands[band] = value;
    emit EQValueChanged(band, value);
}

void EffectsWindow::EQ32HzSlider_valueChanged(double value)
{
    storeBand(0, value);
}

void EffectsWindow::EQ64HzSlider_valueChanged(double value)
{
    storeBand(1, value);
}

void EffectsWindow::EQ125HzSlider_valueChanged(double value)
{
    storeBand(2, value);
}

void EffectsWindow::EQ250HzSlider_valueChanged(double value)
{
    storeBand(3, value);
}

void EffectsWindow::EQ500HzSlider_valueChanged(double value)
{
    storeBand(4, value);
}

void EffectsWindow::EQ1000HzSlider_valueChanged(double value)
{
    storeBand(5, value);
}

void EffectsWindow::EQ2000HzSlider_valueChanged(double value)
{
    storeBand(6, value);
}

void EffectsWindow::EQ4000HzSlider_valueChanged(double value)
{
    storeBand(7, value);
}

void EffectsWindow::EQ8000HzSlider_valueChanged(double value)
{
    storeBand(8, value);
}

void EffectsWindow::EQ16000HzSlider_valueChanged(double value)
{
    storeBand(9, value);
}

// QGroupBox emits clicked for a user's action but not for setChecked, so loading the stored state
// does not come through here. The compressor and limiter boxes use the same signal.
void EffectsWindow::on_EQGroupBox_clicked(bool enabled)
{
    settingsManager->equalizerSettings.isEnabled = enabled;
    emit EQEnableChanged(enabled);
}

void EffectsWindow::on_EQPresetsComboBox_currentIndexChanged(int index)
{
    // Loading the table's flat "Manual" entry would throw the operator's own curve away: the
    // curve stays and goes to the node band by band, which makes it the node's manual curve.
    if (ui->EQPresetsComboBox->currentText() == kManualPreset) {
        SettingsManager::EqualizerSettings& equalizer = settingsManager->equalizerSettings;
        equalizer.presetName = kManualPreset;
        for (int band = 0; band < kBandCount && band < equalizer.bands.size(); ++band) {
            // This path emits no EQPresetChanged; the listener learns the curve only through these
            // single values, and the sliders need no update as they show it already.
            emit EQValueChanged(band, equalizer.bands[band]);
        }
        return;
    }
    applyPreset(index);
}

void EffectsWindow::on_EQResetButton_clicked()
{
    // Moving a band does not change the selected preset, so applying it again discards the moves.
    // This skips the special case for "Manual" above: there the reset does load the table's flat
    // curve.
    applyPreset(ui->EQPresetsComboBox->currentIndex());
}

// The values are found by the combo's current text; index is only passed on in the signal. Both
// callers hand over the current index, so that name and index describe the same item.
void EffectsWindow::applyPreset(int index)
{
    const QString name = ui->EQPresetsComboBox->currentText();
    const QList<double> values = APEqualizerNode::getEQBandsFromPreset(name);
    // An empty list stands for an unknown name: settings and sliders keep their values and no
    // signal is sent.
    if (values.isEmpty()) {
        QMessageBox::warning(this, tr("Error"), tr("EQ preset %1 not found").arg(name), QMessageBox::Ok);
        return;
    }
    SettingsManager::EqualizerSettings& equalizer = settingsManager->equalizerSettings;
    equalizer.presetName = name;
    // Makes the list exactly ten long, so the loop can write by index; surplus entries are cut off
    // and missing ones start at 0.
    equalizer.bands.resize(kBandCount, 0.0);
    const QList<SliderSpinBoxWidget*> bands = bandSliders();
    for (int band = 0; band < kBandCount && band < values.size(); ++band) {
        equalizer.bands[band] = values[band];
        // Set quietly so that storeBand does not run for each band; the one EQPresetChanged after
        // the loop announces the whole curve, when settings and sliders already agree.
        Util::setValueQuietly(bands[band], values[band]);
    }
    emit EQPresetChanged(index, name);
}

// ---- Compressor

void EffectsWindow::on_compGroupBox_clicked(bool enabled)
{
    settingsManager->compressorSettings.isEnabled = enabled;
    emit compEnableChanged(enabled);
}

void EffectsWindow::on_compModeComboBox_currentIndexChanged(int index)
{
    // The combo position itself is the saved value, so reordering the items in the form would give
    // existing settings another mode.
    settingsManager->compressorSettings.modeIdx = index;
    emit compModeChanged(index);
}

void EffectsWindow::compThresholdSlider_valueChanged(double value)
{
    settingsManager->compressorSettings.threshold = float(value);
    emit compThresholdChanged(value);
}

void EffectsWindow::compRatioSlider_valueChanged(double value)
{
    settingsManager->compressorSettings.ratio = float(value);
    emit compRatioChanged(value);
}

void EffectsWindow::compAttackSlider_valueChanged(double value)
{
    float& attack = settingsManager->compressorSettings.attack;
    attack = float(value / 1000.0);
    // Sends the value read back from the float field, not the slider's own division, so the
    // listener gets exactly the number that is stored: 20 on the slider becomes 0.02 in float
    // precision.
    emit compAttackChanged(double(attack));
}

void EffectsWindow::compReleaseSlider_valueChanged(double value)
{
    float& release = settingsManager->compressorSettings.release;
    release = float(value / 1000.0);
    emit compReleaseChanged(double(release));
}

void EffectsWindow::compMakeupSlider_valueChanged(double value)
{
    settingsManager->compressorSettings.makeupGainLog = float(value);
    emit compMakeupGainChanged(value);
}

// The setters here are deliberately not the quiet ones: a changed control runs its own slot, which
// stores the value and tells the listener. The defaults are those of a freshly constructed
// settings object. The on/off state and the routing are left as they are.
void EffectsWindow::on_compResetButton_clicked()
{
    const SettingsManager::CompressorSettings defaults;
    ui->compModeComboBox->setCurrentIndex(defaults.modeIdx);
    ui->compThresholdSlider->setValue(double(defaults.threshold));
    ui->compRatioSlider->setValue(double(defaults.ratio));
    ui->compAttackSlider->setValue(double(defaults.attack) * 1000.0);
    ui->compReleaseSlider->setValue(double(defaults.release) * 1000.0);
    ui->compMakeupSlider->setValue(double(defaults.makeupGainLog));
}

// ---- Limiter

void EffectsWindow::on_limiterGroupBox_clicked(bool enabled)
{
    settingsManager->limiterSettings.isEnabled = enabled;
    emit limiterEnableChanged(enabled);
}

void EffectsWindow::limiterPreGainSlider_valueChanged(double value)
{
    settingsManager->limiterSettings.preGainLog = float(value);
    emit limiterPreGainChanged(value);
}

void EffectsWindow::limiterCeilingSlider_valueChanged(double value)
{
    settingsManager->limiterSettings.ceiling = float(value);
    emit limiterCeilingChanged(value);
}

// Same conversion as for the compressor's times: the slider's number divided by 1000 is stored,
// and the stored float is what the signal carries.
void EffectsWindow::limiterAttackSlider_valueChanged(double value)
{
    float& attack = settingsManager->limiterSettings.attack;
    attack = float(value / 1000.0);
    emit limiterAttackChanged(double(attack));
}

void EffectsWindow::limiterReleaseSlider_valueChanged(double value)
{
    float& release = settingsManager->limiterSettings.release;
    release = float(value / 1000.0);
    emit limiterReleaseChanged(double(release));
}

// Works like the compressor's reset, through the sliders' own slots. Writing the defaults straight
// into the settings would leave both the sliders and the listener on the old values.
void EffectsWindow::on_limiterResetButton_clicked()
{
    const SettingsManager::LimiterSettings defaults;
    ui->limiterPreGainSlider->setValue(double(defaults.preGainLog));
    ui->limiterCeilingSlider->setValue(double(defaults.ceiling));
    // Multiplied by 1000 because the slot divides again; a default of 0.005, for example, would
    // travel as 5 and be stored as 0.005.
    ui->limiterAttackSlider->setValue(double(defaults.attack) * 1000.0);
    ui->limiterReleaseSlider->setValue(double(defaults.release) * 1000.0);
}
