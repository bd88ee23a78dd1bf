/*
 * Binds the controls of the mixer form to the mixer record in the settings store and to this
 * class's signals. The constructor first copies the stored mutes, gains, monitor choice and
 * crossfader position into the controls, and only then connects the handlers. From there on, a
 * handler writes the new value into the record and then emits the matching signal. The monitor
 * buttons share one path that clears all six sources before it sets one, which keeps the choice
 * exclusive. The remaining code shows or enables strips, describes the link state, and sizes the
 * window on its first show.
 */
#include "ui/widgets/MixerWindow.h"

#include <algorithm>
#include <cmath>

#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QKeySequence>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>

#include "core/SettingsManager.h"
#include "core/Util.h"
#include "ui/widgets/FloatSlider.h"
#include "ui/widgets/SliderSpinBoxWidget.h"
#include "ui/widgets/VUMeterWidget.h"
#include "ui_MixerWindow.h"

namespace {

// The ends of the slider's travel and of the clamp on the stored value, so the two agree. The
// percent read-outs subtract from 100 and stay within 0 to 100 only while these ends are −100 and
// 100.
constexpr float kCrossFaderMinimum = -100.0F;
constexpr float kCrossFaderMaximum = 100.0F;
// Ticks every 5 of the crossfader's −100..100.
constexpr int kCrossFaderTickCount = 40;
// Upper bound on the resizes growWidthToScrollBar makes, so it ends even if the scroll bar's range
// never shrinks to zero.
constexpr int kWidthGrowPasses = 4;
constexpr qreal kLinkConnectedOpacity = 1.0;
constexpr qreal kLinkWaitingOpacity = 0.3;

// A hand-edited file can hold "nan", which the gain control would ignore: the record takes
// 0 dB instead.
double sanitizedGain(double& stored)
{
    if (std::isnan(stored)) {
        // Writes through the reference into the record. This is the only case that changes the
        // record here; any other value is merely returned within range.
        stored = 0.0;
    }
    return MixerWindow::gainInRange(stored);
}

// Takes a copy, unlike sanitizedGain: the record gets the result later, when applyStoredSettings
// passes it to crossFaderSlider_valueChanged. A stored −250 comes back as −100, a NaN as the
// centre, 0.
float sanitizedCrossFader(float stored)
{
    // Has to come before the clamp: comparisons with NaN are false, so std::clamp could not pull
    // it into range.
    if (std::isnan(stored)) {
        return 0.0F;
    }
    return std::clamp(stored, kCrossFaderMinimum, kCrossFaderMaximum);
}

// Gives whole percents for the crossfader read-outs: 62.5 becomes "63 %" and 0.4 becomes "0 %".
QString percentText(float percent)
{
    // std::lround rounds halves away from zero.
    return QStringLiteral("%1 %").arg(std::lround(percent));
}

} // namespace

// The order of the steps matters. setupUi creates the widgets that everything below uses,
// m_settings has to be set before applyStoredSettings reads it, and the opacity effect has to
// exist before setRavixLinkStatus, which does nothing without it.
MixerWindow::MixerWindow(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::MixerWindow)
{
    ui->setupUi(this);
    m_settings = SettingsManager::instance();
    Util::convertFontsToPixelSize(this);

    const QList<QLabel*> lufsLabels = {ui->input1LUFSLabel,    ui->input2LUFSLabel,    ui->playerLUFSLabel,
                                       ui->ravixLinkLUFSLabel, ui->streamingLUFSLabel, ui->recordingLUFSLabel,
                                       ui->monitorLUFSLabel,   ui->masterLUFSLabel};
    for (QLabel* label : lufsLabels) {
        // Makes Qt fill the label's background from its palette before the text is drawn;
        // otherwise the parent's background shows through.
        label->setAutoFillBackground(true);
    }

    // Uses the platform's standard close keys. The shortcut calls close(), so it passes through
    // closeEvent and the geometry is saved as with the title bar button. It reacts only while this
    // window is the active one.
    auto* closeShortcut = new QShortcut(QKeySequence::Close, this);
    closeShortcut->setContext(Qt::WindowShortcut);
    connect(closeShortcut, &QShortcut::activated, this, &QWidget::close);

    const QList<VUMeterWidget*> meters = {ui->input1VUMeter,    ui->input2VUMeter,    ui->playerVUMeter,
                                          ui->ravixLinkVUMeter, ui->streamingVUMeter, ui->recordingVUMeter,
                                          ui->monitorVUMeter,   ui->masterVUMeter};
    for (VUMeterWidget* meter : meters) {
        // Lets a style sheet background be painted on a custom widget, which Qt does not do for
        // QWidget subclasses by default.
        meter->setAttribute(Qt::WA_StyledBackground, true);
        meter->setStyleSheet(QString());
        meter->setMeterStyle(meter == ui->masterVUMeter ? VUMeterWidget::Stereo : VUMeterWidget::StereoWithScale);
        meter->setMonoBarSide(1);
    }
    const QList<SliderSpinBoxWidget*> gains = {
        ui->input1GainSlider,    ui->input2GainSlider,    ui->playerGainSlider,  ui->ravixLinkGainSlider,
        ui->streamingGainSlider, ui->recordingGainSlider, ui->monitorGainSlider, ui->masterGainSlider};
    for (SliderSpinBoxWidget* gain : gains) {
        gain->setStyleSheet(QString());
    }
    // The range has to be in place before applyStoredSettings sets a position, which is clamped to
    // these same two ends.
    ui->crossFaderSlider->setFloatRange(kCrossFaderMinimum, kCrossFaderMaximum);
    ui->crossFaderSlider->setTickCount(kCrossFaderTickCount);

    // Nothing is connected yet, so applying the record reaches no receiver: opening the mixer
    // never changes what is on air.
    applyStoredSettings();
    // An explicit hide outlasts the showing of the dialog, so the meter does not appear with its
    // siblings. It stays in the meter lists and still gets the sample rate and the loudness
    // switch.
    ui->masterVUMeter->hide();
    connectControls();

    m_ravixLinkOpacityEffect = new QGraphicsOpacityEffect(ui->ravixLinkVUMeter);
    // The meter takes ownership, so the effect is not deleted here. Installing another effect on
    // this meter would delete this one and leave m_ravixLinkOpacityEffect dangling.
    ui->ravixLinkVUMeter->setGraphicsEffect(m_ravixLinkOpacityEffect);
    // Starts the link strip in the waiting state: dimmed, with the matching tooltip.
    setRavixLinkStatus(false, QString(), 0, 0, 0);
}

MixerWindow::~MixerWindow()
{
    // Frees only the structure of widget pointers. The widgets are children of the dialog, and the
    // QWidget destructor deletes them afterwards.
    delete ui;
}

// Runs once, from the constructor. With no handler connected yet, setting a control here updates
// neither the record nor the labels, so whatever must be written back is done explicitly.
void MixerWindow::applyStoredSettings()
{
    // A reference to the live record, not a copy: sanitizedGain relies on it to replace a NaN in
    // the store itself.
    SettingsManager::MixerSettings& mixer = m_settings->mixerSettings;

    ui->input1MuteButton->setChecked(mixer.input1Muted);
    ui->input2MuteButton->setChecked(mixer.input2Muted);
    ui->playerMuteButton->setChecked(mixer.playerMuted);
    ui->ravixLinkMuteButton->setChecked(mixer.remoteMuted);
    ui->monitorMuteButton->setChecked(mixer.monitorMuted);
    ui->streamingMuteButton->setChecked(mixer.streamingMuted);
    ui->recordingMuteButton->setChecked(mixer.recordingMuted);
    // As stored, even several at once: the next monitor click or select makes it one again.
    for (int index = 0; index < kMonitorSourceCount; ++index) {
        const auto source = static_cast<MonitorSource>(index);
        monitorButton(source)->setChecked(monitorFlag(source));
    }

    // The control clamps to its range for display; the record keeps an out-of-range value
    // until the control next changes.
    ui->input1GainSlider->setValue(sanitizedGain(mixer.input1Gain));
    ui->input2GainSlider->setValue(sanitizedGain(mixer.input2Gain));
    ui->playerGainSlider->setValue(sanitizedGain(mixer.playerGain));
    ui->ravixLinkGainSlider->setValue(sanitizedGain(mixer.remoteGain));
    ui->streamingGainSlider->setValue(sanitizedGain(mixer.streamingGain));
    ui->recordingGainSlider->setValue(sanitizedGain(mixer.recordingGain));
    ui->monitorGainSlider->setValue(sanitizedGain(mixer.monitorGain));
    ui->masterGainSlider->setValue(sanitizedGain(mixer.masterGain));

    // The read-outs and the record take the position the slider can show, so a hand-edited
    // 500 reads 0 % / 100 % rather than -400 %.
    const float crossFader = sanitizedCrossFader(mixer.crossFader);
    ui->crossFaderSlider->setFloatValue(crossFader);
    // Called by hand because the slider is not connected yet. It fills both percent labels and
    // puts the clamped position into the record.
    crossFaderSlider_valueChanged(crossFader);
}

// Must run only once per window: Qt keeps duplicate connections, so a second call would make each
// handler store and emit twice.
void MixerWindow::connectControls()
{
    // The buttons use clicked rather than toggled. Qt emits clicked for a user's click or click(),
    // but not for setChecked, so code that only updates a button does not set off its handler.
    connect(ui->input1MuteButton, &QPushButton::clicked, this, &MixerWindow::input1MuteButton_clicked);
    connect(ui->input2MuteButton, &QPushButton::clicked, this, &MixerWindow::input2MuteButton_clicked);
    connect(ui->playerMuteButton, &QPushButton::clicked, this, &MixerWindow::playerMuteButton_clicked);
    connect(ui->ravixLinkMuteButton, &QPushButton::clicked, this, &MixerWindow::ravixLinkMuteButton_clicked);
    connect(ui->monitorMuteButton, &QPushButton::clicked, this, &MixerWindow::monitorMuteButton_clicked);
    connect(ui->streamingMuteButton, &QPushButton::clicked, this, &MixerWindow::streamingMuteButton_clicked);
    connect(ui->recordingMuteButton, &QPushButton::clicked, this, &MixerWindow::recordingMuteButton_clicked);

    connect(ui->input1MonitorButton, &QPushButton::clicked, this, &MixerWindow::input1MonitorButton_clicked);
    connect(ui->input2MonitorButton, &QPushButton::clicked, this, &MixerWindow::input2MonitorButton_clicked);
    connect(ui->playerMonitorButton, &QPushButton::clicked, this, &MixerWindow::playerMonitorButton_clicked);
    connect(ui->ravixLinkMonitorButton, &QPushButton::clicked, this, &MixerWindow::ravixLinkMonitorButton_clicked);
    connect(ui->streamingMonitorButton, &QPushButton::clicked, this, &MixerWindow::streamingMonitorButton_clicked);
    connect(ui->recordingMonitorButton, &QPushButton::clicked, this, &MixerWindow::recordingMonitorButton_clicked);

    // Here any emission of valueChanged reaches the handler, whatever caused it, and so ends up in
    // both the record and the outgoing signal.
    connect(ui->input1GainSlider, &SliderSpinBoxWidget::valueChanged, this,
            &MixerWindow::input1GainSlider_valueChanged);
    connect(ui->input2GainSlider, &SliderSpinBoxWidget::valueChanged, this,
            &MixerWindow::input2GainSlider_valueChanged);
    connect(ui->playerGainSlider, &SliderSpinBoxWidget::valueChanged, this,
            &MixerWindow::playerGainSlider_valueChanged);
    connect(ui->ravixLinkGainSlider, &SliderSpinBoxWidget::valueChanged, this,
            &MixerWindow::ravixLinkGainSlider_valueChanged);
    connect(ui->streamingGainSlider, &SliderSpinBoxWidget::valueChanged, this,
            &MixerWindow::streamingGainSlider_valueChanged);
    connect(ui->recordingGainSlider, &SliderSpinBoxWidget::valueChanged, this,
            &MixerWindow::recordingGainSlider_valueChanged);
    connect(ui->monitorGainSlider, &SliderSpinBoxWidget::valueChanged, this,
            &MixerWindow::monitorGainSlider_valueChanged);
    connect(ui->masterGainSlider, &SliderSpinBoxWidget::valueChanged, this,
            &MixerWindow::masterGainSlider_valueChanged);

    connect(ui->crossFaderSlider, &FloatSlider::floatValueChanged, this, &MixerWindow::crossFaderSlider_valueChanged);

    const QList<QPair<VUMeterWidget*, QLabel*>> meterLabels = {
        {ui->input1VUMeter, ui->input1LUFSLabel},       {ui->input2VUMeter, ui->input2LUFSLabel},
        {ui->playerVUMeter, ui->playerLUFSLabel},       {ui->ravixLinkVUMeter, ui->ravixLinkLUFSLabel},
        {ui->streamingVUMeter, ui->streamingLUFSLabel}, {ui->recordingVUMeter, ui->recordingLUFSLabel},
        {ui->monitorVUMeter, ui->monitorLUFSLabel},     {ui->masterVUMeter, ui->masterLUFSLabel}};
    for (const auto& [meter, label] : meterLabels) {
        // A plain copy of the pointer for the lambda. The bound name refers into the local list,
        // which is gone when the constructor's call returns, and structured bindings cannot be
        // captured before C++20.
        QLabel* target = label;
        // The label is the context object, so Qt drops the connection when either the meter or the
        // label is destroyed.
        connect(meter, &VUMeterWidget::lufsUpdated, target,
                [target](float lufs) { target->setText(VUMeterWidget::lufsText(lufs)); });
    }
}

// ---- Strips --------------------------------------------------------------------------------

void MixerWindow::setInput1Visible(bool visible)
{
    // Hides or shows the whole strip and nothing more: its mute, gain and monitor flag stay in the
    // record, and no signal of this class is emitted. The other strips behave alike.
    ui->input1GroupBox->setVisible(visible);
}

void MixerWindow::setInput2Visible(bool visible)
{
    ui->input2GroupBox->setVisible(visible);
}

void MixerWindow::setRavixLinkVisible(bool visible)
{
    ui->ravixLinkGroupBox->setVisible(visible);
}

void MixerWindow::setMonitorVisible(bool visible)
{
    ui->monitorGroupBox->setVisible(visible);
}

void MixerWindow::setCrossFaderEnabled(bool enabled)
{
    // Changes only whether the operator can move the crossfader; its position and the stored value
    // remain.
    ui->crossFaderGroupBox->setEnabled(enabled);
}

void MixerWindow::setInput1MonitorEnabled(bool enabled)
{
    // Disabling blocks clicks only. The source's stored flag stays set, and selectInput1Monitor
    // still works because it does not go through the button's click. The same holds for the five
    // setters below.
    ui->input1MonitorButton->setEnabled(enabled);
}

void MixerWindow::setInput2MonitorEnabled(bool enabled)
{
    ui->input2MonitorButton->setEnabled(enabled);
}

void MixerWindow::setPlayerMonitorEnabled(bool enabled)
{
    ui->playerMonitorButton->setEnabled(enabled);
}

void MixerWindow::setRavixLinkMonitorEnabled(bool enabled)
{
    ui->ravixLinkMonitorButton->setEnabled(enabled);
}

void MixerWindow::setStreamingMonitorEnabled(bool enabled)
{
    ui->streamingMonitorButton->setEnabled(enabled);
}

void MixerWindow::setRecordingMonitorEnabled(bool enabled)
{
    ui->recordingMonitorButton->setEnabled(enabled);
}

// Hands the rate to all eight meters, the hidden master included. The value is neither checked nor
// kept here, so it has to be passed again whenever the rate changes.
void MixerWindow::setSampleRate(int sampleRate)
{
    const QList<VUMeterWidget*> meters = {ui->input1VUMeter,    ui->input2VUMeter,    ui->playerVUMeter,
                                          ui->ravixLinkVUMeter, ui->streamingVUMeter, ui->recordingVUMeter,
                                          ui->monitorVUMeter,   ui->masterVUMeter};
    for (VUMeterWidget* meter : meters) {
        meter->setSampleRate(sampleRate);
    }
}

// Switches the meters and their labels together. A hidden label keeps its last text and shows it
// again until the next lufsUpdated arrives.
void MixerWindow::setShowShortTermLUFS(bool show)
{
    const QList<VUMeterWidget*> meters = {ui->input1VUMeter,    ui->input2VUMeter,    ui->playerVUMeter,
                                          ui->ravixLinkVUMeter, ui->streamingVUMeter, ui->recordingVUMeter,
                                          ui->monitorVUMeter,   ui->masterVUMeter};
    for (VUMeterWidget* meter : meters) {
        meter->setLUFSEnabled(show);
    }
    const QList<QLabel*> labels = {ui->input1LUFSLabel,    ui->input2LUFSLabel,    ui->playerLUFSLabel,
                                   ui->ravixLinkLUFSLabel, ui->streamingLUFSLabel, ui->recordingLUFSLabel,
                                   ui->monitorLUFSLabel};
    for (QLabel* label : labels) {
        label->setVisible(show);
    }
    // The master meter is never shown, so neither is its read-out.
    ui->masterLUFSLabel->setVisible(false);
}

// Builds a tooltip of up to three lines, leaving out whatever is empty or not positive. Codec
// "opus", 128, 48000 and 2 give "RAVIX Link connected", then "OPUS · 128 kbps", then "48000 Hz · 2
// ch".
void MixerWindow::setRavixLinkStatus(bool connected, const QString& codec, int kbps, int sampleRate, int channels)
{
    if (!m_ravixLinkOpacityEffect) {
        return;
    }
    // While waiting, the codec and the numbers are ignored, so callers can pass an empty string
    // and zeros, as the constructor does.
    if (!connected) {
        m_ravixLinkOpacityEffect->setOpacity(kLinkWaitingOpacity);
        ui->ravixLinkVUMeter->setToolTip(tr("RAVIX Link: waiting for a connection"));
        return;
    }
    m_ravixLinkOpacityEffect->setOpacity(kLinkConnectedOpacity);
    // The fixed first line keeps the tooltip plain text, so the peer's codec name is never
    // rendered as markup.
    QString tip = tr("RAVIX Link connected");
    // The bit rate is nested under the codec: without a codec name it is not shown, even when
    // positive. Qt looks for a tag only before the first line break when it guesses the format, so
    // the codec has to stay behind that break.
    if (!codec.isEmpty()) {
        tip += QLatin1Char('\n') + codec.toUpper();
        if (kbps > 0) {
            tip += QStringLiteral(" · %1 kbps").arg(kbps);
        }
    }
    // Either figure alone is enough for the line; the separator appears only between two. A rate
    // of 44100 with 0 channels gives just "44100 Hz".
    if (sampleRate > 0 || channels > 0) {
        QString line;
        if (sampleRate > 0) {
            line += QStringLiteral("%1 Hz").arg(sampleRate);
        }
        if (sampleRate > 0 && channels > 0) {
            line += QStringLiteral(" · ");
        }
        if (channels > 0) {
            line += QStringLiteral("%1 ch").arg(channels);
        }
        tip += QLatin1Char('\n') + line;
    }
    ui->ravixLinkVUMeter->setToolTip(tip);
}

// Does for a caller what a click does for the operator: button, record and signal. The signal is
// emitted unconditionally, so a directly connected slot of monitorMuteClicked must not call this
// again, or the calls would never end.
void MixerWindow::setMonitorMuted(bool muted)
{
    Util::setCheckedQuietly(ui->monitorMuteButton, muted);
    m_settings->mixerSettings.monitorMuted = muted;
    emit monitorMuteClicked(muted);
}

// ---- Monitor selection ---------------------------------------------------------------------

QPushButton* MixerWindow::monitorButton(MonitorSource source) const
{
    // There is no default case, so compilers can warn when a new source is not handled. Recording
    // leaves the switch to reach the final return, which gives every path a button.
    switch (source) {
    case MonitorSource::Input1:
        return ui->input1MonitorButton;
    case MonitorSource::Input2:
        return ui->input2MonitorButton;
    case MonitorSource::Player:
        return ui->playerMonitorButton;
    case MonitorSource::RavixLink:
        return ui->ravixLinkMonitorButton;
    case MonitorSource::Streaming:
        return ui->streamingMonitorButton;
    case MonitorSource::Recording:
        break;
    }
    return ui->recordingMonitorButton;
}

// Returns a reference into the live record, so assigning to the result changes the stored flag.
// Each source must match the button monitorButton gives for it. The record names the link's fields
// "remote".
bool& MixerWindow::monitorFlag(MonitorSource source)
{
    SettingsManager::MixerSettings& mixer = m_settings->mixerSettings;
    switch (source) {
    case MonitorSource::Input1:
        return mixer.input1MonitorEnabled;
    case MonitorSource::Input2:
        return mixer.input2MonitorEnabled;
    case MonitorSource::Player:
        return mixer.playerMonitorEnabled;
    case MonitorSource::RavixLink:
        return mixer.remoteMonitorEnabled;
    case MonitorSource::Streaming:
        return mixer.streamingMonitorEnabled;
    case MonitorSource::Recording:
        break;
    }
    return mixer.recordingMonitorEnabled;
}

// Casts 0 to 5 to sources, so the enumerators must stay consecutive from 0 and kMonitorSourceCount
// must grow with them; a source beyond the count would never be cleared. Emits nothing itself.
void MixerWindow::uncheckAllMonitorSources()
{
    for (int index = 0; index < kMonitorSourceCount; ++index) {
        const auto source = static_cast<MonitorSource>(index);
        Util::setCheckedQuietly(monitorButton(source), false);
        monitorFlag(source) = false;
    }
}

// The common path of clicks and of the select methods. With Player selected, a click on Input1
// arrives with isChecked true: all six are cleared, then Input1 is set again. A second click
// arrives with false and stops after the clearing.
void MixerWindow::monitorButtonClicked(MonitorSource source, bool isChecked)
{
    // A click on the checked button leaves no monitor source.
    uncheckAllMonitorSources();
    if (isChecked) {
        monitorFlag(source) = true;
        Util::setCheckedQuietly(monitorButton(source), true);
    }
    // Emitted last, once buttons and flags agree, and also when the selection is the same as
    // before. It carries no source, so a receiver has to look the state up.
    emit monitorSelectionChanged();
}

void MixerWindow::selectInput1Monitor()
{
    monitorButtonClicked(MonitorSource::Input1, true);
}

void MixerWindow::selectInput2Monitor()
{
    monitorButtonClicked(MonitorSource::Input2, true);
}

void MixerWindow::selectPlayerMonitor()
{
    monitorButtonClicked(MonitorSource::Player, true);
}

void MixerWindow::selectRavixLinkMonitor()
{
    monitorButtonClicked(MonitorSource::RavixLink, true);
}

void MixerWindow::selectStreamingMonitor()
{
    monitorButtonClicked(MonitorSource::Streaming, true);
}

void MixerWindow::selectRecordingMonitor()
{
    monitorButtonClicked(MonitorSource::Recording, true);
}

void MixerWindow::clearMonitorSelection()
{
    // Unlike a click that switches off the last source, this does not emit
    // monitorSelectionChanged.
    uncheckAllMonitorSources();
}

// One slot per button, because clicked passes only the checked state and not which source it
// belongs to.
void MixerWindow::input1MonitorButton_clicked(bool isChecked)
{
    monitorButtonClicked(MonitorSource::Input1, isChecked);
}

void MixerWindow::input2MonitorButton_clicked(bool isChecked)
{
    monitorButtonClicked(MonitorSource::Input2, isChecked);
}

void MixerWindow::playerMonitorButton_clicked(bool isChecked)
{
    monitorButtonClicked(MonitorSource::Player, isChecked);
}

void MixerWindow::ravixLinkMonitorButton_clicked(bool isChecked)
{
    monitorButtonClicked(MonitorSource::RavixLink, isChecked);
}

void MixerWindow::streamingMonitorButton_clicked(bool isChecked)
{
    monitorButtonClicked(MonitorSource::Streaming, isChecked);
}

void MixerWindow::recordingMonitorButton_clicked(bool isChecked)
{
    monitorButtonClicked(MonitorSource::Recording, isChecked);
}

// ---- Mutes, gains and crossfader -----------------------------------------------------------

void MixerWindow::input1MuteButton_clicked(bool isChecked)
{
    // Stored before the emit because directly connected slots run inside it and may read the
    // record. The handlers below keep the same order.
    m_settings->mixerSettings.input1Muted = isChecked;
    emit input1MuteClicked(isChecked);
}

void MixerWindow::input2MuteButton_clicked(bool isChecked)
{
    m_settings->mixerSettings.input2Muted = isChecked;
    emit input2MuteClicked(isChecked);
}

void MixerWindow::playerMuteButton_clicked(bool isChecked)
{
    m_settings->mixerSettings.playerMuted = isChecked;
    emit playerMuteClicked(isChecked);
}

void MixerWindow::ravixLinkMuteButton_clicked(bool isChecked)
{
    // The link strip is kept under the record's remote fields, both here and for its gain.
    m_settings->mixerSettings.remoteMuted = isChecked;
    emit ravixLinkMuteClicked(isChecked);
}

void MixerWindow::monitorMuteButton_clicked(bool isChecked)
{
    // The button needs no update here, unlike in setMonitorMuted: Qt has already toggled it when
    // clicked arrives.
    m_settings->mixerSettings.monitorMuted = isChecked;
    emit monitorMuteClicked(isChecked);
}

void MixerWindow::streamingMuteButton_clicked(bool isChecked)
{
    m_settings->mixerSettings.streamingMuted = isChecked;
    emit streamingMuteClicked(isChecked);
}

void MixerWindow::recordingMuteButton_clicked(bool isChecked)
{
    m_settings->mixerSettings.recordingMuted = isChecked;
    emit recordingMuteClicked(isChecked);
}

void MixerWindow::input1GainSlider_valueChanged(double value)
{
    // Stores the value as the control reports it, with no further clamping. This is the point
    // where an out-of-range gain left in the record by applyStoredSettings is replaced.
    m_settings->mixerSettings.input1Gain = value;
    emit input1GainChanged(value);
}

void MixerWindow::input2GainSlider_valueChanged(double value)
{
    m_settings->mixerSettings.input2Gain = value;
    emit input2GainChanged(value);
}

void MixerWindow::playerGainSlider_valueChanged(double value)
{
    m_settings->mixerSettings.playerGain = value;
    emit playerGainChanged(value);
}

void MixerWindow::ravixLinkGainSlider_valueChanged(double value)
{
    m_settings->mixerSettings.remoteGain = value;
    emit ravixLinkGainChanged(value);
}

void MixerWindow::streamingGainSlider_valueChanged(double value)
{
    m_settings->mixerSettings.streamingGain = value;
    emit streamingGainChanged(value);
}

void MixerWindow::recordingGainSlider_valueChanged(double value)
{
    m_settings->mixerSettings.recordingGain = value;
    emit recordingGainChanged(value);
}

void MixerWindow::monitorGainSlider_valueChanged(double value)
{
    m_settings->mixerSettings.monitorGain = value;
    emit monitorGainChanged(value);
}

void MixerWindow::masterGainSlider_valueChanged(double value)
{
    m_settings->mixerSettings.masterGain = value;
    emit masterGainChanged(value);
}

void MixerWindow::crossFaderSlider_valueChanged(float value)
{
    // Only the input on the far side fades, and the centre leaves both at full level. A value of 0
    // gives 100 % and 100 %, −30 gives 100 % and 70 %, 30 gives 70 % and 100 %, and 100 gives 0 %
    // and 100 %.
    const float input1 = value <= 0.0F ? 100.0F : 100.0F - value;
    const float input2 = value <= 0.0F ? 100.0F + value : 100.0F;
    ui->crossFaderInput1VolumeLabel->setText(percentText(input1));
    ui->crossFaderInput2VolumeLabel->setText(percentText(input2));
    m_settings->mixerSettings.crossFader = value;
    emit crossFaderChanged(value);
}

// ---- Window --------------------------------------------------------------------------------

void MixerWindow::saveWindowGeometry()
{
    // With the preference off, a geometry stored earlier is left as it is, not erased.
    if (m_settings->miscSettings.rememberWindowGeometry) {
        m_settings->mixerSettings.windowGeometry = saveGeometry();
    }
}

void MixerWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Sizing happens at the first show only; later shows keep the size the window had when it was
    // hidden.
    if (m_isShownOnce) {
        return;
    }
    m_isShownOnce = true;
    const QByteArray& geometry = m_settings->mixerSettings.windowGeometry;
    // A remembered geometry takes precedence, and the return below keeps the width fit from
    // overriding it.
    if (m_settings->miscSettings.rememberWindowGeometry && !geometry.isEmpty()) {
        restoreGeometry(geometry);
        return;
    }
    // A zero timer runs once control is back in the event loop, after this show event has been
    // handled. With this window as its context, the call is dropped if the window is destroyed
    // first.
    QTimer::singleShot(0, this, &MixerWindow::fitWidthToContents);
}

void MixerWindow::closeEvent(QCloseEvent* event)
{
    // Saved while the window is still open, before the base class handles the close and hides the
    // dialog.
    saveWindowGeometry();
    QDialog::closeEvent(event);
}

void MixerWindow::fitWidthToContents()
{
    const int viewportWidth = ui->channelsScrollArea->viewport()->width();
    const QWidget* content = ui->channelsScrollArea->widget();
    // The difference is what the window needs beside the viewport, such as margins and frames.
    // With a window of 1200, a viewport of 1160 and a content hint of 900, needed is 900 + 40 =
    // 940.
    const int needed = (content ? content->sizeHint().width() : 0) + (width() - viewportWidth);
    // This step only narrows the window; widening is left to growWidthToScrollBar.
    if (needed > 0 && needed < width()) {
        resize(needed, height());
    }
    // Deferred so that the layout can react to the resize before the scroll bar's range is read.
    QTimer::singleShot(0, this, [this]() { growWidthToScrollBar(kWidthGrowPasses); });
}

void MixerWindow::growWidthToScrollBar(int passesLeft)
{
    // The layout settles over a few passes of the event loop; each pass widens the window by
    // what the strips still lack.
    const int lacking = ui->channelsScrollArea->horizontalScrollBar()->maximum();
    // A maximum of 0 means the strips fit. If they are 980 wide in a viewport of 900, the maximum
    // is 80 and the window grows by 80.
    if (lacking <= 0 || passesLeft <= 0) {
        return;
    }
    resize(width() + lacking, height());
    // Starting from 4, the passes run with 4, 3, 2 and 1 left, so there are at most four resizes
    // and the last schedules nothing more.
    if (passesLeft > 1) {
        QTimer::singleShot(0, this, [this, passesLeft]() { growWidthToScrollBar(passesLeft - 1); });
    }
}

// ---- Getters -------------------------------------------------------------------------------

VUMeterWidget* MixerWindow::input1VUMeter() const
{
    // The widgets returned by these getters belong to the window: callers may connect to them or
    // feed them, but must not delete them or use them after the window is gone.
    return ui->input1VUMeter;
}

VUMeterWidget* MixerWindow::input2VUMeter() const
{
    return ui->input2VUMeter;
}

VUMeterWidget* MixerWindow::playerVUMeter() const
{
    return ui->playerVUMeter;
}

VUMeterWidget* MixerWindow::ravixLinkVUMeter() const
{
    return ui->ravixLinkVUMeter;
}

VUMeterWidget* MixerWindow::streamingVUMeter() const
{
    return ui->streamingVUMeter;
}

VUMeterWidget* MixerWindow::recordingVUMeter() const
{
    return ui->recordingVUMeter;
}

VUMeterWidget* MixerWindow::monitorVUMeter() const
{
    return ui->monitorVUMeter;
}

SliderSpinBoxWidget* MixerWindow::input1GainSlider() const
{
    // A change made through this pointer that emits valueChanged is stored and announced just like
    // the operator's own.
    return ui->input1GainSlider;
}

SliderSpinBoxWidget* MixerWindow::input2GainSlider() const
{
    return ui->input2GainSlider;
}

SliderSpinBoxWidget* MixerWindow::playerGainSlider() const
{
    return ui->playerGainSlider;
}

SliderSpinBoxWidget* MixerWindow::ravixLinkGainSlider() const
{
    return ui->ravixLinkGainSlider;
}

SliderSpinBoxWidget* MixerWindow::streamingGainSlider() const
{
    return ui->streamingGainSlider;
}

SliderSpinBoxWidget* MixerWindow::recordingGainSlider() const
{
    return ui->recordingGainSlider;
}

SliderSpinBoxWidget* MixerWindow::monitorGainSlider() const
{
    return ui->monitorGainSlider;
}

SliderSpinBoxWidget* MixerWindow::masterGainSlider() const
{
    return ui->masterGainSlider;
}

QPushButton* MixerWindow::input1MuteButton() const
{
    // Calling setChecked on a returned mute button changes only what it shows, since the handlers
    // hang on clicked: neither the record nor the receivers learn of it. For the monitor,
    // setMonitorMuted does all three.
    return ui->input1MuteButton;
}

QPushButton* MixerWindow::input2MuteButton() const
{
    return ui->input2MuteButton;
}

QPushButton* MixerWindow::playerMuteButton() const
{
    return ui->playerMuteButton;
}

QPushButton* MixerWindow::ravixLinkMuteButton() const
{
    return ui->ravixLinkMuteButton;
}

QPushButton* MixerWindow::monitorMuteButton() const
{
    return ui->monitorMuteButton;
}

QPushButton* MixerWindow::streamingMuteButton() const
{
    return ui->streamingMuteButton;
}

QPushButton* MixerWindow::recordingMuteButton() const
{
    return ui->recordingMuteButton;
}

FloatSlider* MixerWindow::crossFaderSlider() const
{
    // Moves that emit floatValueChanged go through crossFaderSlider_valueChanged, which keeps the
    // labels and the record in step.
    return ui->crossFaderSlider;
}
