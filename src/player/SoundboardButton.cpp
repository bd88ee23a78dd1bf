/*
 * Draws one soundboard pad, tells clicks from drags and decides which drops the pad takes. The
 * track, play state and progress live in members; their setters call update(), and paintEvent
 * draws from what they left. A left press stores its position, which release and move compare with
 * the current one to report a click or start a drag. Drag enter, drag move and drop share
 * checkDrop, so they judge a drag by the same rules. None of the event handlers changes the pad's
 * track: they emit signals, and the track changes only through setTrack and clear.
 */
#include "player/SoundboardButton.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "library/LibraryManager.h"
#include "library/LibraryTrack.h"
#include "player/PlayerMime.h"

namespace {

constexpr int kPadMinimumWidth = 60;
constexpr int kPadMinimumHeight = 36;
constexpr int kPadPreferredWidth = 80;
constexpr int kPadPreferredHeight = 42;
constexpr qreal kPadCornerRadius = 3.0;
constexpr qreal kPadCoverOpacity = 0.25;
constexpr int kPadTitlePixels = 8;
constexpr int kPadDurationPixels = 7;
// The progress bar sits this far above the bottom edge, inset by the same margin left and
// right; the text ends above it while the pad plays.
constexpr int kPadBarInset = 3;
constexpr int kPadBarFromBottom = 6;
constexpr int kPadBarHeight = 3;
constexpr qreal kPadBarRadius = 1.0;
// A sliver of progress still shows as a mark of two pixels rather than a dot.
constexpr int kPadBarShortestFill = 3;
constexpr int kPadBarSliverWidth = 2;
constexpr int kPadTextBottomIdle = 2;
constexpr int kPadTextBottomPlaying = 7;
constexpr int kPadTextLeft = 4;
constexpr int kPadTextTop = 3;
constexpr int kPadTextRightMargin = 5;
constexpr int kSecondsPerMinute = 60;

const QColor kPadHighlightBorder(0x48, 0xc8, 0x5f);
const QColor kPadHighlightFill(0x1a, 0x2a, 0x20);
const QColor kPadPlayingFill(0x2d, 0x37, 0x2d);
const QColor kPadIdleFill(0x32, 0x32, 0x32);
const QColor kPadPlayingBorder(0x3c, 0x6e, 0x3c);
const QColor kPadIdleBorder(0x46, 0x46, 0x46);
const QColor kPadTitleColor(0xdc, 0xdc, 0xdc);
const QColor kPadDurationColor(0x8c, 0x8c, 0x8c);
const QColor kPadBarTrack(0x23, 0x23, 0x23);
const QColor kPadBarFill(0x1e, 0xb4, 0x3c);
const QColor kEmptyPadOutline(0x37, 0x37, 0x37);
const QColor kEmptyPadFill(0x1e, 0x1e, 0x1e);

} // namespace

// Shared by all pads and read at paint time.
bool SoundboardButton::s_showCoverArt = true;

SoundboardButton::SoundboardButton(QWidget* parent)
    : QWidget(parent)
{
    setAcceptDrops(true);
    setMinimumSize(kPadMinimumWidth, kPadMinimumHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Also ends any playing state, so a new track does not inherit the bar of the one before; call
// setPlaying and setProgress after this, not before.
void SoundboardButton::setTrack(int uid, const QString& filePath, const QString& title, double durationSeconds)
{
    m_uid = uid;
    m_filePath = filePath;
    m_title = title;
    m_duration = durationSeconds;
    m_playing = false;
    m_progress = 0.0;
    setToolTip(filePath);
    // Loaded once here, so that painting needs no library access. Without a positive uid the cover
    // is a null pixmap, which paintEvent skips.
    m_cover = uid > 0 ? LibraryManager::instance()->loadCoverImage(uid) : QPixmap();
    update();
}

// Resets uid and path together because isEmpty() tests the uid while holdsFile() tests the path,
// and painting, clicks and drags go by the path.
void SoundboardButton::clear()
{
    m_uid = 0;
    m_filePath.clear();
    m_title.clear();
    m_duration = 0.0;
    m_cover = QPixmap();
    m_playing = false;
    m_dropHighlight = false;
    m_progress = 0.0;
    setToolTip(QString());
    update();
}

void SoundboardButton::setPlaying(bool playing)
{
    m_playing = playing;
    if (!playing) {
        m_progress = 0.0;
    }
    update();
}

// The range 0 to 1 matters to the readers: it keeps the time left from going negative and the
// filled part inside the bar.
void SoundboardButton::setProgress(double fraction)
{
    // NaN, from a duration that is not known, counts as no progress.
    m_progress = fraction > 0.0 ? std::min(fraction, 1.0) : 0.0;
    update();
}

QString SoundboardButton::durationText() const
{
    if (!holdsFile()) {
        return QString();
    }
    // A track of 200 seconds at progress 0.25 has 150 left and reads "-02:30". With a length of 0
    // a playing pad reads "-00:00", while an idle one shows nothing.
    if (m_playing) {
        return QLatin1Char('-') + formatDuration(m_duration - m_progress * m_duration);
    }
    return m_duration > 0.0 ? formatDuration(m_duration) : QString();
}

void SoundboardButton::setShowCoverArt(bool show)
{
    // Stores the switch without repainting; pads already on screen follow at their next paint.
    s_showCoverArt = show;
}

bool SoundboardButton::showCoverArt()
{
    return s_showCoverArt;
}

QString SoundboardButton::formatDuration(double seconds)
{
    // Clamped before rounding, so neither NaN nor an absurd length reaches the conversion.
    const double clamped = seconds > 0.0 ? std::min(seconds, double(std::numeric_limits<int>::max())) : 0.0;
    // Rounded to whole seconds before the split into minutes and seconds, so 59.6 becomes 60 and
    // reads "01:00", not "00:60".
    const long long whole = std::llround(clamped);
    return QStringLiteral("%1:%2")
        .arg(whole / kSecondsPerMinute, 2, 10, QLatin1Char('0'))
        .arg(whole % kSecondsPerMinute, 2, 10, QLatin1Char('0'));
}

QSize SoundboardButton::sizeHint() const
{
    return {kPadPreferredWidth, kPadPreferredHeight};
}

// The base class is not called, because its handler ignores the press; the event stays accepted,
// and the pad therefore receives the moves and the release that follow.
void SoundboardButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragStartPos = event->position().toPoint();
    }
}

// Counterpart of mouseMoveEvent, with the same threshold: if the drag distance is 10, a release 6
// right and 3 down of the press adds up to 9 and is a click, while a move of 6 and 4 reaches 10
// and starts a drag.
void SoundboardButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && holdsFile() &&
        (event->position().toPoint() - m_dragStartPos).manhattanLength() < QApplication::startDragDistance()) {
        emit clicked();
    }
    QWidget::mouseReleaseEvent(event);
}

void SoundboardButton::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || !holdsFile()) {
        return;
    }
    if ((event->position().toPoint() - m_dragStartPos).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    startDrag();
}

void SoundboardButton::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by one pixel because a pen is centred on the outline: the two pixel highlight border
    // on the left edge covers x from 0 to 2 and is not cut off.
    const QRectF padRect(1.0, 1.0, width() - 2.0, height() - 2.0);

    // The highlight replaces the whole picture, also that of a pad holding a track.
    if (m_dropHighlight) {
        painter.setPen(QPen(kPadHighlightBorder, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(kPadHighlightFill);
        painter.drawRoundedRect(padRect, kPadCornerRadius, kPadCornerRadius);
        return;
    }
    if (!holdsFile()) {
        painter.setPen(QPen(kEmptyPadOutline, 1.0, Qt::DashLine));
        painter.setBrush(kEmptyPadFill);
        painter.drawRoundedRect(padRect, kPadCornerRadius, kPadCornerRadius);
        return;
    }

    // Fill and border are drawn separately, so that the cover lies over the fill and under the
    // border.
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_playing ? kPadPlayingFill : kPadIdleFill);
    painter.drawRoundedRect(padRect, kPadCornerRadius, kPadCornerRadius);

    if (s_showCoverArt && !m_cover.isNull()) {
        // Clip and opacity apply to the cover alone; without the matching restore() the border and
        // texts would be faded too.
        painter.save();
        QPainterPath clip;
        clip.addRoundedRect(padRect, kPadCornerRadius, kPadCornerRadius);
        painter.setClipPath(clip);
        // Scaled to fill the pad and centred, so the overhang is cut equally on both sides. On a
        // pad of 80 by 42 a square cover becomes 78 by 78 and is drawn at x 1 and y -18.
        const QPixmap scaled =
            m_cover.scaled(width() - 2, height() - 2, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.setOpacity(kPadCoverOpacity);
        painter.drawPixmap((width() - 2 - scaled.width()) / 2 + 1, (height() - 2 - scaled.height()) / 2 + 1, scaled);
        painter.restore();
    }

    painter.setPen(QPen(m_playing ? kPadPlayingBorder : kPadIdleBorder, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(padRect, kPadCornerRadius, kPadCornerRadius);

    const QString duration = durationText();
    // On a playing pad 42 high the text ends at row 35 and the bar begins at row 36.
    const int textBottom = height() - (m_playing ? kPadTextBottomPlaying : kPadTextBottomIdle);
    const QRect textRect(QPoint(kPadTextLeft, kPadTextTop), QPoint(width() - kPadTextRightMargin, textBottom));
    QFont durationFont = font();
    durationFont.setPixelSize(kPadDurationPixels);
    QRect titleRect = textRect;
    if (!duration.isEmpty()) {
        // Keeps one line of the duration font plus a pixel free below the title, so a long wrapped
        // title does not run into the time.
        titleRect.setBottom(textBottom - (QFontMetrics(durationFont).height() + 1));
    }
    QFont titleFont = font();
    titleFont.setPixelSize(kPadTitlePixels);
    painter.setFont(titleFont);
    painter.setPen(kPadTitleColor);
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_title);
    if (!duration.isEmpty()) {
        painter.setFont(durationFont);
        painter.setPen(kPadDurationColor);
        painter.drawText(textRect, Qt::AlignRight | Qt::AlignBottom, duration);
    }

    if (m_playing) {
        const int barTop = height() - kPadBarFromBottom;
        painter.setPen(Qt::NoPen);
        painter.setBrush(kPadBarTrack);
        painter.drawRoundedRect(QRectF(kPadBarInset, barTop, width() - 2 * kPadBarInset, kPadBarHeight),
                                kPadBarRadius, kPadBarRadius);
        if (m_progress > 0.0) {
            // On a pad 80 wide the bar has 74 pixels: progress 0.01 gives 0 and is raised to 2,
            // while 0.05 gives 3 and stays.
            int fill = int(m_progress * (width() - 2 * kPadBarInset));
            if (fill < kPadBarShortestFill) {
                fill = kPadBarSliverWidth;
            }
            painter.setBrush(kPadBarFill);
            painter.drawRoundedRect(QRectF(kPadBarInset, barTop, fill, kPadBarHeight), kPadBarRadius, kPadBarRadius);
        }
    }
}

void SoundboardButton::contextMenuEvent(QContextMenuEvent* event)
{
    if (!holdsFile()) {
        return;
    }
    QMenu menu(this);
    const QAction* clearAction = menu.addAction(tr("Clear Pad"));
    // A dismissed menu returns null, which does not match the action. Clearing reuses the signal
    // of a finished move, and the receiver has to empty the pad.
    if (menu.exec(event->globalPos()) == clearAction) {
        emit draggedOut();
    }
}

// Several tracks are let in although a pad holds one: the drop then reaches dropEvent, which tells
// the user why nothing is loaded. Refused drags get no highlight.
void SoundboardButton::dragEnterEvent(QDragEnterEvent* event)
{
    if (checkDrop(event).kind == DropKind::Refused) {
        event->ignore();
        return;
    }
    setDropHighlight(true);
    event->acceptProposedAction();
}

void SoundboardButton::dragMoveEvent(QDragMoveEvent* event)
{
    // Judged anew on each move, which for a pad record includes the library lookup.
    if (checkDrop(event).kind == DropKind::Refused) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void SoundboardButton::dragLeaveEvent(QDragLeaveEvent* event)
{
    Q_UNUSED(event);
    setDropHighlight(false);
}

void SoundboardButton::dropEvent(QDropEvent* event)
{
    // A drop is not followed by a leave event, so the highlight has to be removed here, and before
    // the message box below can block.
    setDropHighlight(false);
    const DropCheck check = checkDrop(event);
    switch (check.kind) {
    case DropKind::Refused:
        event->ignore();
        return;
    case DropKind::PadRecord:
        // The signal goes out before the drag ends, so receivers handle the new track first and
        // the source pad reports draggedOut afterwards. The move action set next is what startDrag
        // on that pad checks for.
        emit padDataDropped(check.uid, check.filePath, check.title, check.durationSeconds);
        event->setDropAction(Qt::MoveAction);
        event->accept();
        return;
    case DropKind::SeveralTracks:
        QMessageBox::warning(this, tr("Cannot Load Multiple Tracks"),
                             tr("A soundboard pad can only hold one track at a time. Please drag a single track."),
                             QMessageBox::Ok);
        event->ignore();
        return;
    case DropKind::LibraryTrack:
        // The player window fills the pad; the pad only names the track.
        emit libraryRowDropped(check.uid);
        event->acceptProposedAction();
        return;
    }
}

void SoundboardButton::setDropHighlight(bool highlighted)
{
    m_dropHighlight = highlighted;
    update();
}

void SoundboardButton::startDrag()
{
    auto* mimeData = new QMimeData;
    mimeData->setData(QString::fromLatin1(PlayerMime::kSoundboardPadType),
                      PlayerMime::writePadRecord(PlayerMime::PadRecord{m_uid, m_filePath, m_title, m_duration}));
    // The drag takes ownership of the mime data.
    auto* drag = new QDrag(this);
    drag->setMimeData(mimeData);
    // Any result other than a move, such as a cancelled or refused drop, leaves the track on this
    // pad.
    if (PlayerMime::executeDrag(drag, Qt::MoveAction) == Qt::MoveAction) {
        emit draggedOut();
    }
}

// The pad format is tested first and decides alone: a pad record that is refused is not tried as a
// library drop. An untouched DropCheck means Refused, which the early returns rely on.
SoundboardButton::DropCheck SoundboardButton::checkDrop(const QDropEvent* event) const
{
    const QMimeData* mimeData = event->mimeData();
    if (mimeData == nullptr) {
        return {};
    }
    if (mimeData->hasFormat(QString::fromLatin1(PlayerMime::kSoundboardPadType))) {
        return checkPadRecord(event);
    }
    // Files from the desktop fall through to here too: a pad holds library tracks only.
    const PlayerMime::LibraryDrop libraryDrop = PlayerMime::checkLibraryDrop(event);
    DropCheck check;
    switch (libraryDrop.kind) {
    case PlayerMime::LibraryDropKind::Refused:
        break;
    case PlayerMime::LibraryDropKind::SeveralTracks:
        check.kind = DropKind::SeveralTracks;
        break;
    case PlayerMime::LibraryDropKind::SingleTrack:
        check.kind = DropKind::LibraryTrack;
        check.uid = libraryDrop.uid;
        break;
    }
    return check;
}

SoundboardButton::DropCheck SoundboardButton::checkPadRecord(const QDropEvent* event) const
{
    // Only another pad of this program; the pad's own record would move it onto itself.
    const QObject* source = PlayerMime::dropSource(event);
    if (source == nullptr || source == this) {
        return {};
    }
    const std::optional<PlayerMime::PadRecord> record =
        PlayerMime::readPadRecord(event->mimeData()->data(QString::fromLatin1(PlayerMime::kSoundboardPadType)));
    // A pad filled without a positive uid can thus be dragged, but no other pad accepts it.
    if (!record || record->uid <= 0) {
        return {};
    }
    // The record's path is never used: the library says which file its track is.
    LibraryManager* library = LibraryManager::instance();
    const LibraryTrack track = library->getTrack(record->uid);
    // An answer with a different uid counts as a track the library does not hold.
    if (track.uid != record->uid) {
        return {};
    }
    const QString filePath = library->getTrackFilePath(track.fileHash, track.extension);
    if (filePath.isEmpty()) {
        return {};
    }
    DropCheck check;
    check.kind = DropKind::PadRecord;
    check.uid = record->uid;
    check.filePath = filePath;
    // Title and length are carried over as the source pad had them; only the path comes from the
    // library.
    check.title = record->title;
    check.durationSeconds = record->durationSeconds;
    return check;
}
