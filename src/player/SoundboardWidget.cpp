/*
 * Builds four tabs of pads and plays them all through one file source node, so starting a pad
 * first closes whatever the node had open. Each button's signals are bound to its bank and pad
 * index at creation; the click handler, the finish handler and the progress timer then share
 * m_playingBank and m_playingPad as the record of what sounds. Code that replaces or empties the
 * playing pad calls stopPlayback() first. The nodes are handed in after construction, and without
 * a source node a click starts nothing.
 */
#include "player/SoundboardWidget.h"

#include <QColor>
#include <QGridLayout>
#include <QPushButton>
#include <QSlider>

#include "audio/devices/APFileSourceNode.h"
#include "audio/effects/APGainNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "core/Util.h"
#include "player/PlayerControls.h"
#include "player/SoundboardButton.h"
#include "ui/widgets/VUMeterWidget.h"
#include "ui/widgets/VolumeSliderTooltip.h"
#include "ui_SoundboardWidget.h"

namespace {

constexpr int kBoardMinimumWidth = 250;
constexpr int kBoardMinimumHeight = 240;
constexpr int kBoardGridColumns = 4;
constexpr int kBoardGridSpacing = 2;
constexpr int kBoardGridMargin = 2;
constexpr int kProgressIntervalMs = 50;
// The fader runs 0..200 with 100 as unity: its value in percent of the track's level.
constexpr int kFaderUnity = 100;
constexpr float kBoardMeterFloorDb = -36.0F;

const QString kBoardStyle =
    QStringLiteral("QWidget#SoundboardWidget {  border: 1px solid #666666;  border-radius: 6px;  "
                   "background-color: #222222;}");

} // namespace

SoundboardWidget::SoundboardWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::SoundboardWidget)
{
    ui->setupUi(this);
    Util::convertFontsToPixelSize(this);
    // A QWidget subclass does not paint a style sheet's background or border by itself; this
    // attribute makes it do so.
    setAttribute(Qt::WA_StyledBackground);
    // Has to match the #SoundboardWidget selector in kBoardStyle, which also keeps the border off
    // the child widgets.
    setObjectName(QStringLiteral("SoundboardWidget"));
    setStyleSheet(kBoardStyle);
    setMinimumSize(kBoardMinimumWidth, kBoardMinimumHeight);
    ui->onAirButton->setStyleSheet(PlayerControls::onAirButtonStyleSheet());
    ui->cueButton->setStyleSheet(PlayerControls::cueButtonStyleSheet());

    const std::array<QWidget*, kBankCount> tabs = {ui->bank1Tab, ui->bank2Tab, ui->bank3Tab, ui->bank4Tab};
    for (int bank = 0; bank < kBankCount; ++bank) {
        createBankPads(bank, tabs[bank]);
    }

    m_vuMeter = new VUMeterWidget(this);
    m_vuMeter->setMeterStyle(VUMeterWidget::Mono);
    m_vuMeter->setMinimumLevel(kBoardMeterFloorDb);
    m_vuMeter->setBackgroundColor(QColor(0x22, 0x22, 0x22));
    // Inserting at the slider's own index pushes the slider back by one, so the meter sits
    // directly before it.
    ui->outerLayout->insertWidget(ui->outerLayout->indexOf(ui->volumeSlider), m_vuMeter);

    connect(ui->volumeSlider, &QSlider::valueChanged, this, &SoundboardWidget::applyVolume);
    new VolumeSliderTooltip(ui->volumeSlider, kFaderUnity);
    connect(ui->onAirButton, &QPushButton::toggled, this, &SoundboardWidget::onAirChanged);
    // Slots run in connection order, so directly connected listeners of onAirChanged() are done
    // before the fader's gain is written again.
    connect(ui->onAirButton, &QPushButton::toggled, this, &SoundboardWidget::applyVolume);
    connect(ui->cueButton, &QPushButton::toggled, this, &SoundboardWidget::cueChanged);

    m_progressTimer.setInterval(kProgressIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &SoundboardWidget::updateProgress);
}

SoundboardWidget::~SoundboardWidget()
{
    // Frees only the struct of pointers; the widgets it names are children and go with the QWidget
    // destructor.
    delete ui;
}

void SoundboardWidget::setSourceNode(APFileSourceNode* node)
{
    // Drops the old node's finish signal, and also keeps the connection single when the same node
    // is handed over twice. A node deleted meanwhile reads as null here.
    if (m_sourceNode) {
        disconnect(m_sourceNode, nullptr, this, nullptr);
    }
    m_sourceNode = node;
    if (node != nullptr) {
        connect(node, &APFileSourceNode::playbackFinished, this, &SoundboardWidget::onPlaybackFinished);
    }
}

void SoundboardWidget::setGainNode(APGainNode* node)
{
    m_gainNode = node;
    // A new node knows nothing of the fader, so its current position is written at once rather
    // than at the next move.
    applyVolume();
}

void SoundboardWidget::setSignalSinkNode(APSignalSinkNode* node)
{
    PlayerControls::connectMeter(m_signalSinkNode, node, m_vuMeter);
}

// Can be called with nothing playing, as each step checks its own state. Closing the file also
// matters to onPlaybackFinished(), which ignores a late finish once no file is open.
void SoundboardWidget::stopPlayback()
{
    if (m_sourceNode) {
        if (m_sourceNode->isActive()) {
            m_sourceNode->stop();
        }
        if (m_sourceNode->isFileOpen()) {
            m_sourceNode->closeFile();
        }
    }
    if (isValidPad(m_playingBank, m_playingPad)) {
        m_pads[m_playingBank][m_playingPad]->setPlaying(false);
    }
    m_playingBank = -1;
    m_playingPad = -1;
    m_progressTimer.stop();
}

bool SoundboardWidget::isCueActive() const
{
    return ui->cueButton->isChecked();
}

void SoundboardWidget::setCueActive(bool active)
{
    ui->cueButton->setChecked(active);
}

void SoundboardWidget::setCueAvailable(bool available)
{
    PlayerControls::setCueAvailable(ui->cueButton, available);
}

bool SoundboardWidget::isOnAir() const
{
    return ui->onAirButton->isChecked();
}

void SoundboardWidget::setPad(int bank, int pad, int uid, const QString& filePath, const QString& title,
                              double durationSeconds)
{
    if (!isValidPad(bank, pad)) {
        return;
    }
    // Otherwise the old file would go on sounding, and its progress would be drawn on a pad that
    // shows another track.
    if (isPlayingPad(bank, pad)) {
        stopPlayback();
    }
    m_pads[bank][pad]->setTrack(uid, filePath, title, durationSeconds);
}

void SoundboardWidget::clearPadsWithUid(int uid)
{
    // Does not end at the first match, because one track may sit on several pads.
    for (int bank = 0; bank < kBankCount; ++bank) {
        for (int pad = 0; pad < kPadsPerBank; ++pad) {
            if (m_pads[bank][pad]->getUid() != uid) {
                continue;
            }
            if (isPlayingPad(bank, pad)) {
                stopPlayback();
            }
            m_pads[bank][pad]->clear();
        }
    }
}

void SoundboardWidget::clearAllPads()
{
    stopPlayback();
    for (const auto& bankPads : m_pads) {
        for (SoundboardButton* pad : bankPads) {
            pad->clear();
        }
    }
}

void SoundboardWidget::setShowCoverArt(bool show)
{
    // The flag is shared by all buttons, so each pad needs only a repaint.
    SoundboardButton::setShowCoverArt(show);
    for (const auto& bankPads : m_pads) {
        for (SoundboardButton* pad : bankPads) {
            pad->update();
        }
    }
}

QList<int> SoundboardWidget::getPadUids() const
{
    QList<int> uids;
    uids.reserve(kBankCount * kPadsPerBank);
    for (const auto& bankPads : m_pads) {
        for (const SoundboardButton* pad : bankPads) {
            // Empty pads are included, which keeps the position meaningful: bank 2, pad 5 is entry
            // 2 * 16 + 5 = 37.
            uids.append(pad->getUid());
        }
    }
    return uids;
}

void SoundboardWidget::onPadClicked(int bank, int pad)
{
    if (!isValidPad(bank, pad) || m_pads[bank][pad]->isEmpty()) {
        return;
    }
    // Has to be asked before the stopPlayback() below, which resets the indices and would turn
    // every second click into a restart.
    if (isPlayingPad(bank, pad)) {
        stopPlayback();
        return;
    }
    stopPlayback();
    if (!m_sourceNode) {
        return;
    }
    SoundboardButton* button = m_pads[bank][pad];
    if (m_sourceNode->openFile(button->getFilePath(), false) != APFileSourceNode::NoError) {
        // Without a word the operator could not tell a broken pad from a quiet one.
        emit padFileOpenFailed(button->getFilePath());
        return;
    }
    // Set only once the file is open, so after a failed open the board still counts as playing
    // nothing.
    m_playingBank = bank;
    m_playingPad = pad;
    button->setPlaying(true);
    m_sourceNode->play();
    m_progressTimer.start();
}

void SoundboardWidget::onPlaybackFinished()
{
    // The finish arrives queued: one sent before a click started another pad (the node
    // plays again) or closed the file belongs to a pad that is no longer playing.
    if (!m_sourceNode || !m_sourceNode->isFileOpen() || m_sourceNode->isActive()) {
        return;
    }
    if (isValidPad(m_playingBank, m_playingPad)) {
        m_pads[m_playingBank][m_playingPad]->setPlaying(false);
    }
    // The same reset as in stopPlayback(), without the stop: the check above let only an inactive
    // node through.
    m_playingBank = -1;
    m_playingPad = -1;
    m_progressTimer.stop();
    m_sourceNode->closeFile();
}

void SoundboardWidget::updateProgress()
{
    if (!m_sourceNode || !isValidPad(m_playingBank, m_playingPad)) {
        return;
    }
    const double duration = m_sourceNode->getDuration();
    // An unknown length of 0 would divide by zero, so the pad's progress is left alone. At 45 s of
    // 180 s the pad gets 0.25.
    if (duration > 0.0) {
        m_pads[m_playingBank][m_playingPad]->setProgress(m_sourceNode->getPosition() / duration);
    }
}

// Takes the strings by value, so they stay unchanged whatever stopping or refilling a pad does to
// the sender's own.
void SoundboardWidget::takePadData(int bank, int pad, int uid, QString filePath, QString title,
                                   double durationSeconds)
{
    setPad(bank, pad, uid, filePath, title, durationSeconds);
}

void SoundboardWidget::clearPad(int bank, int pad)
{
    if (!isValidPad(bank, pad)) {
        return;
    }
    if (isPlayingPad(bank, pad)) {
        stopPlayback();
    }
    m_pads[bank][pad]->clear();
}

void SoundboardWidget::applyVolume()
{
    if (m_gainNode) {
        // The cast keeps this from being an integer division, which would turn 50 into 0 instead
        // of 0.5. The fader's 0 gives silence, 100 gives 1.0 and 200 gives 2.0.
        m_gainNode->setLinearGain(double(ui->volumeSlider->value()) / kFaderUnity);
    }
}

void SoundboardWidget::createBankPads(int bank, QWidget* tab)
{
    auto* grid = new QGridLayout(tab);
    grid->setSpacing(kBoardGridSpacing);
    grid->setContentsMargins(kBoardGridMargin, kBoardGridMargin, kBoardGridMargin, kBoardGridMargin);
    m_bankGrids[bank] = grid;
    for (int pad = 0; pad < kPadsPerBank; ++pad) {
        auto* button = new SoundboardButton(tab);
        // Fills row by row: pad 6 lands in row 1, column 2, and sixteen pads make four rows.
        grid->addWidget(button, pad / kBoardGridColumns, pad % kBoardGridColumns);
        m_pads[bank][pad] = button;
        // Bank and pad are captured by value because both are gone when a click arrives.
        connect(button, &SoundboardButton::clicked, this, [this, bank, pad] { onPadClicked(bank, pad); });
        connect(button, &SoundboardButton::libraryRowDropped, this,
                [this, bank, pad](int uid) { emit padLibraryRowDropped(bank, pad, uid); });
        connect(button, &SoundboardButton::padDataDropped, this,
                [this, bank, pad](int uid, const QString& filePath, const QString& title, double durationSeconds) {
                    takePadData(bank, pad, uid, filePath, title, durationSeconds);
                });
        connect(button, &SoundboardButton::draggedOut, this, [this, bank, pad] { clearPad(bank, pad); });
    }
}

bool SoundboardWidget::isValidPad(int bank, int pad)
{
    // The -1 that stands for "no pad" fails here too, so callers need no separate test for it.
    return bank >= 0 && bank < kBankCount && pad >= 0 && pad < kPadsPerBank;
}
