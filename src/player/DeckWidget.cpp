/*
 * Runs one player deck: it opens a track in a file source node, drives playback and shows
 * position, waveform, cover and remaining time. User actions go to the node first, then to the
 * waveform views and labels, and updateControls() brings the buttons back in line with the node's
 * state. Position and finish reports come back from the node as signals and may be out of date, so
 * they are checked against the node before use. Nodes are handed in from outside, and without a
 * source node the transport methods do nothing. Peaks are computed separately and arrive after a
 * load has returned.
 */
#include "player/DeckWidget.h"

#include <algorithm>
#include <cmath>

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>

#include "audio/devices/APFileSourceNode.h"
#include "audio/effects/APGainNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "core/Util.h"
#include "library/DeckColors.h"
#include "player/PlayerControls.h"
#include "player/PlayerMime.h"
#include "player/WaveformAnalyzer.h"
#include "player/WaveformWidget.h"
#include "ui/widgets/FloatSlider.h"
#include "ui/widgets/VUMeterWidget.h"
#include "ui/widgets/VolumeSliderTooltip.h"
#include "ui_DeckWidget.h"

namespace {

// Twice unity, about +6 dB, at the top of the fader.
constexpr float kMaxLinearGain = 2.0F;
constexpr float kUnityGain = 1.0F;
// The fader position of unity gain: the middle of FloatSlider's 0..10000 over 0.0..2.0.
constexpr int kUnityPosition = 5000;
constexpr float kMeterFloorDb = -36.0F;
constexpr int kSamplesPerPeak = 512;
constexpr int kCoverPixels = 80;
constexpr double kRemainingWarningSeconds = 10.0;
// A position report this far from where the node stands was queued before a seek or a
// restart and describes a place the node has left.
constexpr double kStaleReportSeconds = 1.0;
// The drop highlight's tint: one fifth deck colour over the deck's #222222 background.
constexpr int kTintBase = 136;
// The base of 136 is four times 0x22 (34), so the sum holds four parts background and one part
// deck colour. A channel of 255 becomes (255 + 136) / 5 = 78, and a channel of 0 becomes 27.
constexpr int kTintDivisor = 5;
constexpr int kHighlightLighterPercent = 135;

const QColor kNormalTimeColor(0xcc, 0xcc, 0xcc);
const QColor kWarningTimeColor(0xff, 0x33, 0x33);
const QColor kUnplayedWaveColor(0xa0, 0xa0, 0xa0);
const QString kEmptyTime = QStringLiteral("--:--");
const QString kNoteGlyph = QStringLiteral("\u266B");

const QString kDeckLabelStyle = QStringLiteral("QLabel {  color: #e0e0e0;  border-bottom: 2px solid %1;  padding-bottom: 1px;}");
const QString kRemainingTimeStyle = QStringLiteral(
    "QLabel { background-color: #111111; border: 1px solid #333333; border-radius: 4px; padding: 2px 8px; color: %1; }");
const QString kNoteGlyphStyle = QStringLiteral("QLabel { background-color: #2a2a2a; border: 1px solid #444444; "
                                               "border-radius: 2px; color: #444444; font-size: 28px; }");
// The #%1 selector ties the frame to this widget's object name. A bare rule would pass border and
// background on to the child widgets.
const QString kFrameStyle = QStringLiteral("QWidget#%1 {  border: 1px solid #666666;  border-top: 3px solid %2;  "
                                           "border-radius: 6px;  background-color: #222222;}");
const QString kHighlightFrameStyle = QStringLiteral(
    "QWidget#%1 {  border: 2px solid %2;  border-top: 3px solid %3;  border-radius: 6px;  background-color: %4;}");
const QString kPlayIcon = QStringLiteral(":/images/images/play.png");
const QString kPauseIcon = QStringLiteral(":/images/images/pause.png");

} // namespace

DeckWidget::DeckWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::DeckWidget)
    , m_normalTimeColor(kNormalTimeColor)
{
    // Besides creating the widgets, setupUi() connects slots named on_<object>_<signal>. The play,
    // stop and repeat buttons depend on this, so renaming a button in the form or its slot breaks
    // the link, and an extra connect() would run the slot twice.
    ui->setupUi(this);
    Util::convertFontsToPixelSize(this);
    ui->onAirButton->setStyleSheet(PlayerControls::onAirButtonStyleSheet());
    ui->cueButton->setStyleSheet(PlayerControls::cueButtonStyleSheet());

    ui->volumeSlider->setFloatRange(0.0F, kMaxLinearGain);
    ui->volumeSlider->setDefaultValue(kUnityGain);
    ui->volumeSlider->setFloatValue(kUnityGain);
    // Connected after the start value is set, so construction does not run the slot. A gain node
    // receives the fader's value later, in setGainNode().
    connect(ui->volumeSlider, &FloatSlider::floatValueChanged, this, &DeckWidget::volumeSlider_valueChanged);
    new VolumeSliderTooltip(ui->volumeSlider, kUnityPosition);

    connect(ui->onAirButton, &QPushButton::toggled, this, &DeckWidget::onAirChanged);
    connect(ui->cueButton, &QPushButton::toggled, this, &DeckWidget::cueChanged);
    connect(ui->ejectButton, &QPushButton::clicked, this, &DeckWidget::ejectButtonClicked);

    // A QWidget subclass does not paint the background and border of a style sheet by itself;
    // without this attribute the deck frame would not show.
    setAttribute(Qt::WA_StyledBackground);
    ui->coverArtLabel->setText(kNoteGlyph);
    ui->coverArtLabel->setStyleSheet(kNoteGlyphStyle);

    m_vuMeter = new VUMeterWidget(this);
    m_vuMeter->setMeterStyle(VUMeterWidget::Mono);
    m_vuMeter->setMinimumLevel(kMeterFloorDb);
    m_vuMeter->setBackgroundColor(QColor(0x22, 0x22, 0x22));
    // Inserting at the slider's own index puts the meter directly before it in the layout.
    ui->deckMainLayout->insertWidget(ui->deckMainLayout->indexOf(ui->volumeSlider), m_vuMeter);

    ui->overviewWaveform->setViewMode(WaveformWidget::OverviewMode);
    ui->overviewWaveform->setRulerVisible(false);
    ui->zoomWaveform->setViewMode(WaveformWidget::ZoomMode);
    ui->zoomWaveform->setRulerVisible(false);
    connect(ui->overviewWaveform, &WaveformWidget::seekRequested, this, &DeckWidget::waveformSeekRequested);
    connect(ui->zoomWaveform, &WaveformWidget::seekRequested, this, &DeckWidget::waveformSeekRequested);
    connect(ui->zoomWaveform, &WaveformWidget::pauseRequested, this, &DeckWidget::pause);
    connect(ui->zoomWaveform, &WaveformWidget::playRequested, this, &DeckWidget::play);

    m_waveformAnalyzer = new WaveformAnalyzer(this);
    connect(m_waveformAnalyzer, &WaveformAnalyzer::analysisComplete, this, &DeckWidget::waveformAnalysisComplete);
    connect(m_waveformAnalyzer, &WaveformAnalyzer::analysisProgress, this, &DeckWidget::waveformAnalysisProgress);

    setAcceptDrops(true);
    // No source node is set yet, so this starts the deck with its transport buttons disabled.
    updateControls();
}

DeckWidget::~DeckWidget()
{
    delete ui;
}

// Index 0 is deck A and any other value is deck B. The frame style takes the object name as it is
// at this moment, so a name given later has no effect on the frame until the next restyle.
void DeckWidget::setDeckIndex(int deckIndex)
{
    m_deckIndex = deckIndex;
    ui->deckLabel->setText(deckIndex == 0 ? tr("DECK A") : tr("DECK B"));
    const QColor color = deckColor();
    ui->deckLabel->setStyleSheet(kDeckLabelStyle.arg(color.name()));
    ui->overviewWaveform->setColors(color, kUnplayedWaveColor);
    ui->zoomWaveform->setColors(color, kUnplayedWaveColor);
    updateFrameStyle(false);
}

void DeckWidget::setSourceNode(APFileSourceNode* node)
{
    // Drops the old node's connections to this deck; otherwise its reports would go on driving the
    // display next to those of the new node.
    if (m_sourceNode) {
        disconnect(m_sourceNode, nullptr, this, nullptr);
    }
    m_sourceNode = node;
    if (node != nullptr) {
        connect(node, &APFileSourceNode::positionChanged, this, &DeckWidget::positionChangedSlot);
        connect(node, &APFileSourceNode::playbackFinished, this, &DeckWidget::playbackFinishedSlot);
    }
    updateControls();
}

APFileSourceNode* DeckWidget::getSourceNode() const
{
    return m_sourceNode;
}

void DeckWidget::setGainNode(APGainNode* node)
{
    m_gainNode = node;
    // Hands over the fader's present value at once, since the slot would otherwise set the gain
    // only when the slider next moves.
    if (node != nullptr) {
        node->setLinearGain(ui->volumeSlider->floatValue());
    }
}

APGainNode* DeckWidget::getGainNode() const
{
    return m_gainNode;
}

void DeckWidget::setSignalSinkNode(APSignalSinkNode* node)
{
    PlayerControls::connectMeter(m_signalSinkNode, node, m_vuMeter);
}

// Loads a track without starting it. Returns false without a source node, leaving the display
// alone, or when the file cannot be opened, leaving an empty deck. The silence positions are
// stored even if skipping is off; the two flags decide whether they count.
bool DeckWidget::loadTrack(const QString& filePath, const QString& title, const QString& artist, const QPixmap& cover,
                           bool skipLeadingSilence, bool skipTrailingSilence, double silenceStartEnd,
                           double silenceEndStart)
{
    if (!m_sourceNode) {
        return false;
    }
    // The node is stopped before its file is closed, and the old file is closed before the new one
    // is opened.
    if (m_sourceNode->isActive()) {
        m_sourceNode->stop();
    }
    if (m_sourceNode->isFileOpen()) {
        m_sourceNode->closeFile();
    }
    if (m_sourceNode->openFile(filePath, false) != APFileSourceNode::NoError) {
        // The previous track is gone already: show an empty deck rather than its title.
        clearDisplay();
        updateControls();
        return false;
    }

    // These fields must be set before the views and labels below, which read them through
    // startPosition() and getEndPosition().
    m_filePath = filePath;
    m_duration = m_sourceNode->getDuration();
    m_silenceStartEnd = silenceStartEnd;
    m_silenceEndStart = silenceEndStart;
    m_skipLeadingSilence = skipLeadingSilence;
    m_skipTrailingSilence = skipTrailingSilence;
    // Same condition as in startPosition(), so node and labels begin at the same place: with
    // skipping on and silence ending at 1.5 s, both stand at 1.5.
    if (silenceStartEnd > 0.0 && skipLeadingSilence) {
        m_sourceNode->seek(silenceStartEnd);
    }
    // baseName() stops at the first dot, so an untitled "01. Song.mp3" is shown as "01".
    m_displayTitle = title.isEmpty() ? QFileInfo(filePath).baseName() : title;

    // Tags come from outside: escaped, so a title never turns into markup.
    QString info = QStringLiteral("<b>%1</b>").arg(m_displayTitle.toHtmlEscaped());
    if (!artist.isEmpty()) {
        info += QStringLiteral("  <span style='color:#aaaaaa;font-size:9px;'>%1</span>").arg(artist.toHtmlEscaped());
    }
    ui->trackInfoLabel->setText(info);
    ui->dropHintLabel->hide();
    if (cover.isNull()) {
        ui->coverArtLabel->clear();
        ui->coverArtLabel->setText(kNoteGlyph);
    } else {
        // The aspect ratio is kept, so a 500 x 400 cover becomes 80 x 64 instead of being
        // stretched to a square.
        ui->coverArtLabel->setPixmap(
            cover.scaled(kCoverPixels, kCoverPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }

    for (WaveformWidget* view : {ui->overviewWaveform, ui->zoomWaveform}) {
        view->clear();
        view->setSilenceMarkers(m_skipLeadingSilence, m_skipTrailingSilence, m_silenceStartEnd, m_silenceEndStart);
    }
    ui->overviewWaveform->setAnalysisProgress(0.0F);
    // The result comes later, through waveformAnalysisComplete(); until then the overview shows
    // the progress that is reset just above.
    m_waveformAnalyzer->analyze(filePath, kSamplesPerPeak);
    emit waveformAnalysisStarted(m_displayTitle);

    updateTimeLabels(startPosition());
    updateControls();
    return true;
}

// Changes the rules for the loaded track without moving it. A new start counts from the next play,
// stop or repeat, and a new end from the next position report.
void DeckWidget::setSilenceSkip(bool skipLeadingSilence, bool skipTrailingSilence, double silenceStartEnd,
                                double silenceEndStart)
{
    m_skipLeadingSilence = skipLeadingSilence;
    m_skipTrailingSilence = skipTrailingSilence;
    m_silenceStartEnd = silenceStartEnd;
    m_silenceEndStart = silenceEndStart;
    for (WaveformWidget* view : {ui->overviewWaveform, ui->zoomWaveform}) {
        view->setSilenceMarkers(skipLeadingSilence, skipTrailingSilence, silenceStartEnd, silenceEndStart);
    }
}

// Empties the deck without asking and without emitting ejectRequested(), which belongs to the
// button. If the deck was playing, updateControls() still emits playStateChanged(false).
void DeckWidget::ejectTrack()
{
    if (m_sourceNode) {
        if (m_sourceNode->isActive()) {
            m_sourceNode->stop();
        }
        if (m_sourceNode->isFileOpen()) {
            m_sourceNode->closeFile();
        }
    }
    clearDisplay();
    updateControls();
}

bool DeckWidget::isPlaying() const
{
    return m_sourceNode && m_sourceNode->isActive();
}

bool DeckWidget::isLoaded() const
{
    return m_sourceNode && m_sourceNode->isFileOpen();
}

// The place where the track counts as over. For a 200 s file with trailing silence from 195 s this
// is 195 with skipping on and 200 with it off; a marker of 0 also means the full duration.
double DeckWidget::getEndPosition() const
{
    return m_skipTrailingSilence && m_silenceEndStart > 0.0 ? m_silenceEndStart : m_duration;
}

double DeckWidget::getPosition() const
{
    return isLoaded() ? m_sourceNode->getPosition() : 0.0;
}

void DeckWidget::setDropEnabled(bool enabled)
{
    // The flag is kept next to Qt's own setting because acceptDrag() and dropEvent() read it, so a
    // drag already over the deck is refused once drops are turned off.
    m_dropEnabled = enabled;
    setAcceptDrops(enabled);
}

bool DeckWidget::isOnAir() const
{
    return ui->onAirButton->isChecked();
}

void DeckWidget::setOnAir(bool on)
{
    // A change made here emits toggled() just as a click does, so onAirChanged() reaches its
    // listeners. Setting the state it already has emits nothing.
    ui->onAirButton->setChecked(on);
}

bool DeckWidget::isCueActive() const
{
    return ui->cueButton->isChecked();
}

void DeckWidget::setCueActive(bool active)
{
    ui->cueButton->setChecked(active);
}

void DeckWidget::setCueAvailable(bool available)
{
    PlayerControls::setCueAvailable(ui->cueButton, available);
}

bool DeckWidget::isRepeatEnabled() const
{
    return ui->repeatButton->isChecked();
}

void DeckWidget::setVolumePercent(int percent)
{
    // 100 percent is unity gain, the middle of the fader, and 200 percent is its top.
    ui->volumeSlider->setFloatValue(float(percent) / 100.0F);
}

int DeckWidget::getVolumePercent() const
{
    // Rounded, not truncated: 0.29F times 100 lies just below 29 and would otherwise read back as
    // 28.
    return int(std::lround(double(ui->volumeSlider->floatValue()) * 100.0));
}

DeckWidget::DeckState DeckWidget::getState() const
{
    DeckState state;
    if (!m_sourceNode) {
        return state;
    }
    state.active = m_sourceNode->isActive();
    state.loaded = m_sourceNode->isFileOpen();
    state.filePath = m_filePath;
    state.positionSeconds = state.loaded ? m_sourceNode->getPosition() : 0.0;
    return state;
}

// Reopens the file of a saved state and goes on from its position. A state without a loaded file
// counts as success and changes nothing; false means no source node or a file that would not open.
// Title, cover, silence settings and peaks are left as they stand.
bool DeckWidget::restoreState(const DeckState& state)
{
    if (!state.loaded || state.filePath.isEmpty()) {
        return true;
    }
    if (!m_sourceNode) {
        return false;
    }
    if (m_sourceNode->openFile(state.filePath, false) != APFileSourceNode::NoError) {
        clearDisplay();
        updateControls();
        return false;
    }
    m_filePath = state.filePath;
    m_duration = m_sourceNode->getDuration();
    // Only a position strictly inside the file is sought; the file may have become shorter since
    // the state was taken.
    if (state.positionSeconds > 0.0 && state.positionSeconds < m_duration) {
        m_sourceNode->seek(state.positionSeconds);
    }
    for (WaveformWidget* view : {ui->overviewWaveform, ui->zoomWaveform}) {
        view->setPosition(state.positionSeconds);
    }
    updateTimeLabels(state.positionSeconds);
    if (state.active) {
        // Starts the node directly, because play() would jump ahead if the restored position lies
        // inside the leading silence.
        m_sourceNode->play();
        ui->overviewWaveform->setPlaying(true);
        ui->zoomWaveform->setPlaying(true);
    }
    updateControls();
    return true;
}

QPushButton* DeckWidget::getPlayPauseButton() const
{
    return ui->playPauseButton;
}

QPushButton* DeckWidget::getStopButton() const
{
    return ui->stopButton;
}

QPushButton* DeckWidget::getOnAirButton() const
{
    return ui->onAirButton;
}

FloatSlider* DeckWidget::getVolumeSlider() const
{
    return ui->volumeSlider;
}

QString DeckWidget::formatTime(int seconds)
{
    return WaveformWidget::formatTime(seconds);
}

void DeckWidget::play()
{
    if (!m_sourceNode || !m_sourceNode->isFileOpen()) {
        return;
    }
    // Only a position before the end of the silence is moved. With silence up to 2.0 s, a start
    // from 0.5 jumps to 2.0, while resuming at 30 stays at 30.
    if (m_skipLeadingSilence && m_silenceStartEnd > 0.0 && m_sourceNode->getPosition() < m_silenceStartEnd) {
        m_sourceNode->seek(m_silenceStartEnd);
    }
    m_sourceNode->play();
    ui->overviewWaveform->setPlaying(true);
    ui->zoomWaveform->setPlaying(true);
    updateControls();
}

void DeckWidget::pause()
{
    if (!m_sourceNode) {
        return;
    }
    m_sourceNode->pause();
    ui->overviewWaveform->setPlaying(false);
    ui->zoomWaveform->setPlaying(false);
    // Position reports are ignored while the deck is not active, so the warning has to be cleared
    // here. After resuming, the next report sets it again if it still applies.
    setRemainingWarning(false);
    updateControls();
}

// Stops and returns to the start position, after any skipped silence. It emits neither
// stopRequested() nor trackFinished(); the callers add the one that fits. Because updateControls()
// runs before the rewind, a listener to playStateChanged(false) is called while the node has not
// yet been moved back.
void DeckWidget::stop()
{
    if (!m_sourceNode) {
        return;
    }
    m_sourceNode->stop();
    ui->overviewWaveform->setPlaying(false);
    ui->zoomWaveform->setPlaying(false);
    updateControls();
    const double start = startPosition();
    if (m_sourceNode->isFileOpen()) {
        m_sourceNode->seek(start);
    }
    ui->overviewWaveform->setPosition(start);
    ui->zoomWaveform->setPosition(start);
    // With the node stopped, isPlaying() is false, so this call also clears the remaining-time
    // warning.
    updateTimeLabels(start);
}

void DeckWidget::volumeSlider_valueChanged(float value)
{
    Q_UNUSED(value);
    if (m_gainNode) {
        m_gainNode->setLinearGain(ui->volumeSlider->floatValue());
    }
}

// Follows the node during playback and ends the track early where trailing silence is skipped. A
// report of 12.0 while the node stands at 30.0 is 18 seconds off and is dropped.
void DeckWidget::positionChangedSlot(double positionSeconds)
{
    // Reports arrive queued: one sent before a pause, a stop or a seek must not move the
    // deck again, nor end the track a second time.
    if (!m_sourceNode || !m_sourceNode->isActive() ||
        std::abs(positionSeconds - m_sourceNode->getPosition()) > kStaleReportSeconds) {
        return;
    }
    ui->overviewWaveform->setPosition(positionSeconds);
    ui->zoomWaveform->setPosition(positionSeconds);
    if (m_skipTrailingSilence && m_silenceEndStart > 0.0 && positionSeconds >= m_silenceEndStart) {
        if (ui->repeatButton->isChecked()) {
            // The node is still running, so moving it back is enough to repeat, and no finish is
            // signalled.
            seekTo(startPosition());
        } else {
            // Stopping comes first, so a listener to trackFinished() finds the deck idle and
            // rewound and can load the next track into it.
            stop();
            emit trackFinished();
        }
        // The reported position is out of date after the jump; going on would write it over the
        // labels just set.
        return;
    }
    updateTimeLabels(positionSeconds);
    emit positionUpdate(positionSeconds, m_duration);
}

// Handles the node reaching the end of the file by itself. Unlike stop(), it does not rewind:
// without repeat the labels stay at the track's end.
void DeckWidget::playbackFinishedSlot()
{
    // A finish that arrives after the deck moved on (another file, playing again) is stale.
    if (!m_sourceNode || !m_sourceNode->isFileOpen() || m_sourceNode->isActive()) {
        return;
    }
    if (ui->repeatButton->isChecked()) {
        seekTo(startPosition());
        // The node has run out here, so repeating needs a fresh start after the seek, unlike the
        // repeat at the silence marker.
        play();
        return;
    }
    ui->overviewWaveform->setPlaying(false);
    ui->zoomWaveform->setPlaying(false);
    updateTimeLabels(m_duration);
    updateControls();
    emit trackFinished();
}

void DeckWidget::waveformSeekRequested(double positionSeconds)
{
    seekTo(positionSeconds);
}

void DeckWidget::waveformAnalysisComplete(QList<float> minPeaks, QList<float> maxPeaks, double duration)
{
    Q_UNUSED(duration);
    // An empty path means the deck was cleared in the meantime, so these peaks have no track to
    // belong to.
    if (m_filePath.isEmpty()) {
        return;
    }
    // The node's duration, so the views and the time labels agree on where the track ends.
    ui->overviewWaveform->setPeaks(minPeaks, maxPeaks, m_duration);
    ui->zoomWaveform->setPeaks(minPeaks, maxPeaks, m_duration);
    emit waveformAnalysisFinished(m_displayTitle);
}

void DeckWidget::waveformAnalysisProgress(float fraction)
{
    ui->overviewWaveform->setAnalysisProgress(fraction);
}

void DeckWidget::on_playPauseButton_clicked()
{
    if (isPlaying()) {
        pause();
    } else {
        play();
    }
}

void DeckWidget::on_stopButton_clicked()
{
    stop();
    // Emitted only for the button, so listeners can tell a stop by the user from one made in code
    // or at the end of a track.
    emit stopRequested();
}

void DeckWidget::on_repeatButton_clicked()
{
    // The checked state is read when the track ends.
}

// Asks only while the track is playing, with No as the default, so Enter keeps it on the deck. The
// signal follows once the deck is empty.
void DeckWidget::ejectButtonClicked()
{
    if (isPlaying()) {
        const QMessageBox::StandardButton answer =
            QMessageBox::question(this, tr("Track is playing"),
                                  tr("The track is currently playing. Do you want to unload it?"),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            return;
        }
    }
    ejectTrack();
    emit ejectRequested();
}

void DeckWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (acceptDrag(event)) {
        updateFrameStyle(true);
    }
}

void DeckWidget::dragMoveEvent(QDragMoveEvent* event)
{
    // The answer is given again on every move, so drops being turned off during a drag take effect
    // at once.
    acceptDrag(event);
}

void DeckWidget::dragLeaveEvent(QDragLeaveEvent* event)
{
    Q_UNUSED(event);
    updateFrameStyle(false);
}

void DeckWidget::dropEvent(QDropEvent* event)
{
    // Qt sends no leave event after a drop, so the highlight is removed here, before a message box
    // can hold up the rest.
    updateFrameStyle(false);
    const PlayerMime::LibraryDrop check =
        m_dropEnabled ? PlayerMime::checkLibraryDrop(event) : PlayerMime::LibraryDrop{};
    switch (check.kind) {
    case PlayerMime::LibraryDropKind::Refused:
        event->ignore();
        return;
    case PlayerMime::LibraryDropKind::SeveralTracks:
        // acceptDrag() lets several tracks through during the drag, so that the drop arrives here
        // and the user is told the reason instead of only seeing a refusal cursor.
        QMessageBox::warning(this, tr("Cannot Load Multiple Tracks"),
                             tr("A deck can only hold one track at a time. Please drag a single track."),
                             QMessageBox::Ok);
        event->ignore();
        return;
    case PlayerMime::LibraryDropKind::SingleTrack:
        // The player window loads it; the deck only names the track.
        emit libraryRowDropped(check.uid);
        event->acceptProposedAction();
        return;
    }
}

QColor DeckWidget::deckColor() const
{
    return m_deckIndex == 0 ? DeckColors::A : DeckColors::B;
}

// Where playback begins and where stop and repeat return to: the end of the leading silence if it
// is skipped and known, otherwise 0.
double DeckWidget::startPosition() const
{
    return m_skipLeadingSilence && m_silenceStartEnd > 0.0 ? m_silenceStartEnd : 0.0;
}

// Moves node, views and labels together without changing whether the deck plays. The labels are
// set directly because a paused deck ignores position reports. The negated comparison also turns
// away a duration that is not a number.
void DeckWidget::seekTo(double seconds)
{
    if (!m_sourceNode || !m_sourceNode->isFileOpen() || !(m_duration > 0.0)) {
        return;
    }
    m_sourceNode->seek(seconds);
    ui->overviewWaveform->setPosition(seconds);
    ui->zoomWaveform->setPosition(seconds);
    updateTimeLabels(seconds);
}

void DeckWidget::clearDisplay()
{
    // Peaks still on their way belong to the track that is gone.
    m_waveformAnalyzer->cancel();
    m_filePath.clear();
    m_displayTitle.clear();
    // Must be zero before the labels are updated below: that is what makes them show "--:--".
    m_duration = 0.0;
    ui->trackInfoLabel->setText(tr("No track loaded"));
    ui->coverArtLabel->clear();
    ui->coverArtLabel->setText(kNoteGlyph);
    ui->dropHintLabel->show();
    ui->overviewWaveform->clear();
    ui->zoomWaveform->clear();
    updateTimeLabels(0.0);
}

// Reads the button states from the node instead of tracking them, so it has to be called after
// every change to the node's file or playback.
void DeckWidget::updateControls()
{
    const bool loaded = isLoaded();
    const bool playing = isPlaying();
    // The slot hangs on clicked(), which setChecked() does not emit, so this cannot start or pause
    // playback.
    ui->playPauseButton->setChecked(playing);
    ui->playPauseButton->setEnabled(loaded);
    ui->playPauseButton->setIcon(QIcon(playing ? kPauseIcon : kPlayIcon));
    ui->playPauseButton->setToolTip(playing ? tr("Pause") : tr("Play"));
    ui->stopButton->setEnabled(loaded);
    ui->repeatButton->setEnabled(loaded);
    ui->ejectButton->setEnabled(loaded);
    if (playing != m_lastPlayingState) {
        // Stored before the signal goes out, so a listener that leads back here does not cause the
        // same change to be announced twice.
        m_lastPlayingState = playing;
        emit playStateChanged(playing);
    }
}

void DeckWidget::updateTimeLabels(double positionSeconds)
{
    if (!(m_duration > 0.0)) {
        ui->elapsedTimeLabel->setText(kEmptyTime);
        ui->remainingTimeLabel->setText(kEmptyTime);
        setRemainingWarning(false);
        return;
    }
    const double end = getEndPosition();
    const int elapsed = int(std::max(positionSeconds, 0.0));
    ui->elapsedTimeLabel->setText(formatTime(elapsed));
    // Both times are cut to whole seconds before subtracting, so the labels change together. At
    // 61.9 of 200.5 seconds, elapsed is 61 and remaining is 200 - 61 = 139.
    ui->remainingTimeLabel->setText(QLatin1Char('-') + formatTime(std::max(int(end) - elapsed, 0)));
    const double remaining = std::max(end - positionSeconds, 0.0);
    // Uses the exact remainder, not the label's whole seconds. With the end at 200, the warning
    // begins at 190.0 and goes out at 200, or as soon as the deck is not playing.
    setRemainingWarning(remaining > 0.0 && remaining <= kRemainingWarningSeconds && isPlaying());
}

void DeckWidget::setRemainingWarning(bool active)
{
    // Restyling re-polishes the label: only when the state changes, not on every block.
    if (active == m_remainingWarningActive) {
        return;
    }
    m_remainingWarningActive = active;
    const QColor color = active ? kWarningTimeColor : m_normalTimeColor;
    ui->remainingTimeLabel->setStyleSheet(kRemainingTimeStyle.arg(color.name()));
}

void DeckWidget::updateFrameStyle(bool highlighted)
{
    const QString name = objectName().isEmpty() ? QStringLiteral("DeckWidget") : objectName();
    const QColor color = deckColor();
    if (!highlighted) {
        setStyleSheet(kFrameStyle.arg(name, color.name()));
        return;
    }
    const QColor tint((color.red() + kTintBase) / kTintDivisor, (color.green() + kTintBase) / kTintDivisor,
                      (color.blue() + kTintBase) / kTintDivisor);
    setStyleSheet(kHighlightFrameStyle.arg(name, color.lighter(kHighlightLighterPercent).name(), color.name(),
                                           tint.name()));
}

// Answers enter and move events alike, since QDragEnterEvent derives from QDragMoveEvent. The
// result tells the caller whether to highlight the deck.
bool DeckWidget::acceptDrag(QDragMoveEvent* event) const
{
    if (!m_dropEnabled || PlayerMime::checkLibraryDrop(event).kind == PlayerMime::LibraryDropKind::Refused) {
        event->ignore();
        return false;
    }
    event->acceptProposedAction();
    return true;
}
