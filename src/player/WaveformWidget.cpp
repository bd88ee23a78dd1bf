/*
 * Draws an audio track as a waveform with a moving playhead and turns mouse input into seek, pause
 * and play requests. The setters store their values and mark a cached pixmap as stale; the next
 * paint rebuilds it if needed, then draws the ruler times, the silence markers and the frame on
 * top. The playhead follows two sources: reported positions and, during playback, a timer that
 * extrapolates from the last report. In the overview the whole track fills the width and the mouse
 * seeks directly, while the zoom view keeps the playhead in the centre and lets the wave be
 * dragged under it. A drag or scrub shuts out both sources until the button is released.
 */
#include "player/WaveformWidget.h"

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QLineF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QResizeEvent>
#include <QVector>
#include <QWheelEvent>

namespace {

constexpr int kSmoothIntervalMs = 16; // about one frame of a 60 Hz display
// Beyond this the prediction waits for the next report rather than run ahead of a stalled deck.
constexpr double kMaxPredictionSeconds = 0.5;
// Reports this far behind the last one are a seek back, not the jitter of queued reports.
constexpr double kJumpBackSeconds = 0.1;
// Both factors multiply the visible time span, so the one below 1 zooms in. Their product is
// 1.003, so one wheel step in and one out nearly cancel.
constexpr double kZoomInFactor = 0.85;
constexpr double kZoomOutFactor = 1.18;
// The waveform keeps this much room above and below its full scale.
constexpr int kWaveMargin = 10;
constexpr int kMinimumHeight = 30;
constexpr int kRulerTextPixelSize = 11;

const QColor kRulerColor(0x18, 0x18, 0x18);
const QColor kRulerLineColor(0x44, 0x44, 0x44);
const QColor kRulerTextColor(0xBB, 0xBB, 0xBB);
const QColor kFrameColor(0x2E, 0x2E, 0x2E);

// Pixels per full-scale unit for a wave whose centre line lies at middle.
int waveScale(int middle)
{
    // The result is at least 1, so visiblePeak can divide by it even in a very low widget. A
    // middle of 40 gives 30, while 12 gives 2 and everything below that gives 1.
    return (middle >= kWaveMargin + 2 ? middle : kWaveMargin + 1) - kWaveMargin;
}

// A damaged file can give peaks far beyond full scale, even infinite or NaN; past the edge of
// the view a peak only has to reach it, and its pixel offset has to stay within an int.
float visiblePeak(float peak, int middle, int scale)
{
    // A NaN would pass through the clamp below, and converting it to int in peakLine is undefined.
    if (std::isnan(peak)) {
        return 0.0F;
    }
    // The limit lies one pixel past the edge: middle 40 and scale 30 give 41/30, about 1.37, which
    // scales back to about 41 pixels. Raising a negative middle to 0 keeps the limit positive, as
    // clamp needs its lower bound not to exceed the upper one.
    const float limit = float(std::max(middle, 0) + 1) / float(scale);
    return std::clamp(peak, -limit, limit);
}

// A peak as a number whose differences to its neighbours stay finite, so the zoom view's
// interpolation between two infinite peaks does not give NaN; anything this large is off any view.
float finitePeak(float peak)
{
    constexpr float kBound = 1e30F;
    return std::isnan(peak) ? 0.0F : std::clamp(peak, -kBound, kBound);
}

// One peak pair as a vertical line; a pair that rounds to one pixel still shows one.
QLineF peakLine(qreal x, int middle, int scale, float minimum, float maximum)
{
    // Offsets are cut toward zero and subtracted from the middle because y grows downwards. With
    // middle 40 and scale 30, a pair of -0.25 and 0.5 gives offsets -7 and 15, so the line runs
    // from y 47 up to y 25.
    const int upper = int(visiblePeak(maximum, middle, scale) * float(scale));
    const int lower = int(visiblePeak(minimum, middle, scale) * float(scale));
    const int top = middle - upper;
    const int bottom = upper == lower ? top + 1 : middle - lower;
    return QLineF(x, top, x, bottom);
}

void drawColumnLines(QPainter& painter, const QVector<QLineF>& lines, const QColor& color)
{
    if (lines.isEmpty()) {
        return;
    }
    QPen pen(color);
    // A cosmetic pen stays one device pixel wide whatever the painter's scale. At a pixel ratio of
    // 2 the lines stand half a logical pixel apart, and a scaled pen would paint over the
    // neighbouring column.
    pen.setCosmetic(true);
    pen.setWidth(1);
    painter.setPen(pen);
    painter.drawLines(lines);
}

} // namespace

WaveformWidget::WaveformWidget(QWidget* parent)
    : QWidget(parent)
{
    setMinimumHeight(kMinimumHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Qt no longer clears the background before a paint, so paintEvent has to cover the whole
    // widget, which it does with the cached pixmap.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_smoothTimer.setInterval(kSmoothIntervalMs);
    m_smoothTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_smoothTimer, &QTimer::timeout, this, &WaveformWidget::smoothTick);
    // Report times are readings of this one clock, and smoothTick works with differences between
    // them, so it has to run before the first position arrives.
    m_clock.start();
}

void WaveformWidget::setPeaks(const QList<float>& minPeaks, const QList<float>& maxPeaks, double durationSeconds)
{
    m_minPeaks = minPeaks;
    m_maxPeaks = maxPeaks;
    // The drawing reads both lists at the same index.
    const qsizetype count = std::min(m_minPeaks.size(), m_maxPeaks.size());
    m_minPeaks.resize(count);
    m_maxPeaks.resize(count);
    // A duration of 0 makes hasWaveform() false, so an infinite or NaN length leads to an empty
    // view instead of reaching the divisions by the duration.
    m_duration = std::isfinite(durationSeconds) ? durationSeconds : 0.0;
    // A negative value stands for no analysis to show; drawProgress is reached only from 0
    // upwards.
    m_analysisProgress = -1.0F;
    markDirty();
}

void WaveformWidget::clear()
{
    // Only what belongs to the track is reset. View mode, zoom span, ruler and colours stay for
    // the next one.
    m_minPeaks.clear();
    m_maxPeaks.clear();
    m_duration = 0.0;
    m_reportedPosition = 0.0;
    m_displayPosition = 0.0;
    m_playheadColumn = 0;
    m_silenceStart = 0.0;
    m_silenceEnd = 0.0;
    m_showStartMarker = false;
    m_showEndMarker = false;
    m_isPlaying = false;
    // The playing flag is cleared directly above, so a later setPlaying(false) returns early and
    // would not stop the timer.
    m_smoothTimer.stop();
    m_analysisProgress = -1.0F;
    markDirty();
}

void WaveformWidget::setPosition(double positionSeconds)
{
    if (m_isDragging || m_isScrubbing || !std::isfinite(positionSeconds)) {
        return;
    }
    const double previous = m_reportedPosition;
    // The report and its time are stored together even when the playhead is not moved here,
    // because smoothTick extrapolates from this pair.
    m_reportedPosition = positionSeconds;
    m_reportTimeNs = m_clock.nsecsElapsed();
    // While playing, the timer carries the playhead forward; queued reports lag a little
    // behind it, and following them would make the playhead stutter back.
    if (m_isPlaying && !(previous - kJumpBackSeconds > positionSeconds)) {
        return;
    }
    m_displayPosition = positionSeconds;
    m_playheadColumn = m_mode == ZoomMode ? playheadColumnAt(positionSeconds) : 0;
    markDirty();
}

void WaveformWidget::setPlaying(bool playing)
{
    if (playing == m_isPlaying) {
        return;
    }
    m_isPlaying = playing;
    if (playing) {
        // Without a fresh time the pause would count as playback, and the first tick would leap
        // ahead by up to the prediction limit.
        m_reportTimeNs = m_clock.nsecsElapsed();
        m_smoothTimer.start();
    } else {
        m_smoothTimer.stop();
    }
}

void WaveformWidget::setViewMode(int mode)
{
    // Any value other than ZoomMode selects the overview.
    m_mode = mode == ZoomMode ? ZoomMode : OverviewMode;
    // Columns mean different things in the two modes, so the stored one has to be recomputed after
    // the mode is set.
    m_playheadColumn = playheadColumnAt(m_displayPosition);
    markDirty();
}

void WaveformWidget::setRulerVisible(bool visible)
{
    m_isRulerVisible = visible;
    markDirty();
}

void WaveformWidget::setColors(const QColor& playedColor, const QColor& unplayedColor)
{
    m_playedColor = playedColor;
    m_progressColor = playedColor;
    m_unplayedColor = unplayedColor;
    markDirty();
}

void WaveformWidget::setSilenceMarkers(bool showStart, bool showEnd, double silenceStartEnd, double silenceEndStart)
{
    m_showStartMarker = showStart;
    m_showEndMarker = showEnd;
    m_silenceStart = silenceStartEnd;
    m_silenceEnd = silenceEndStart;
    markDirty();
}

void WaveformWidget::setAnalysisProgress(float fraction)
{
    // Negative and NaN fractions hide the progress line, and values above 1 are held at 1.
    m_analysisProgress = fraction < 0.0F || std::isnan(fraction) ? -1.0F : std::min(fraction, 1.0F);
    markDirty();
}

QString WaveformWidget::elapsedRulerText() const
{
    return formatTime(int(std::lround(std::max(m_displayPosition, 0.0))));
}

QString WaveformWidget::remainingRulerText() const
{
    // Elapsed and remaining time are rounded separately, so they can add up to a second more than
    // the track: at 2.5 s of 10 s the texts are 00:03 and -00:08.
    return QLatin1Char('-') + formatTime(int(std::lround(std::max(m_duration - m_displayPosition, 0.0))));
}

QString WaveformWidget::formatTime(int seconds)
{
    const int s = std::max(seconds, 0);
    const QLatin1Char zero('0');
    // Hours appear only from 3600 s on and are not padded: 75 gives 01:15 and 3661 gives 1:01:01.
    if (s < 3600) {
        return QStringLiteral("%1:%2").arg(s / 60, 2, 10, zero).arg(s % 60, 2, 10, zero);
    }
    return QStringLiteral("%1:%2:%3").arg(s / 3600).arg((s % 3600) / 60, 2, 10, zero).arg(s % 60, 2, 10, zero);
}

void WaveformWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !hasWaveform()) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (m_mode == OverviewMode) {
        m_isDragging = true;
        const double time = seekTimeAt(event->position().x());
        m_displayPosition = time;
        markDirty();
        emit seekRequested(time);
    } else {
        // The playing state is saved before the pause request, since a directly connected receiver
        // may call setPlaying(false) during the emit and playback would then not resume on
        // release.
        m_resumeAfterScrub = m_isPlaying;
        if (m_resumeAfterScrub) {
            emit pauseRequested();
        }
        m_isScrubbing = true;
        m_scrubStartX = qRound(event->position().x());
        // Movement is measured from this position and the pressed x, not from the previous mouse
        // event, so rounding does not add up during a long scrub.
        m_scrubStartPosition = m_displayPosition;
    }
    event->accept();
}

void WaveformWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (m_isDragging && hasWaveform()) {
        const double time = seekTimeAt(event->position().x());
        m_displayPosition = time;
        markDirty();
        emit seekRequested(time);
    } else if (m_isScrubbing && hasWaveform() && width() > 0) {
        // The waveform follows the hand: dragging it to the right brings earlier audio
        // under the playhead.
        const double secondsPerPixel = m_zoomWindow / width();
        // In a 500 pixel wide widget, 50 pixels to the right go back by a tenth of the visible
        // span. Only the display changes here; the seek request waits for the release.
        const double moved = secondsPerPixel * (qRound(event->position().x()) - m_scrubStartX);
        m_displayPosition = std::clamp(m_scrubStartPosition - moved, 0.0, m_duration);
        markDirty();
    }
    QWidget::mouseMoveEvent(event);
}

void WaveformWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_isDragging = false;
    if (m_isScrubbing) {
        m_isScrubbing = false;
        // Reports were ignored during the scrub, so the stored one is out of date. Replacing it
        // with the release point keeps the next tick from extrapolating from the old place.
        m_reportedPosition = m_displayPosition;
        m_reportTimeNs = m_clock.nsecsElapsed();
        // The seek goes out before the play request, so a directly connected receiver has the new
        // position before it is asked to resume.
        emit seekRequested(m_displayPosition);
        if (m_resumeAfterScrub) {
            m_resumeAfterScrub = false;
            emit playRequested();
        }
    }
    m_playheadColumn = m_mode == ZoomMode ? playheadColumnAt(m_displayPosition) : 0;
    event->accept();
}

void WaveformWidget::wheelEvent(QWheelEvent* event)
{
    if (m_mode != ZoomMode) {
        QWidget::wheelEvent(event);
        return;
    }
    const double factor = event->angleDelta().y() > 0 ? kZoomInFactor : kZoomOutFactor;
    // The playhead stays in the centre while the span changes, so zooming does not alter the
    // position. The stored column does change, as each column now covers a different time.
    m_zoomWindow = std::clamp(m_zoomWindow * factor, kMinZoomWindowSeconds, kMaxZoomWindowSeconds);
    m_playheadColumn = playheadColumnAt(m_displayPosition);
    markDirty();
    event->accept();
}

void WaveformWidget::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    const int w = width();
    const int h = height();
    const qreal ratio = pixelRatio();
    const QSize pixels(qRound(w * ratio), qRound(h * ratio));
    // The cache is compared in device pixels and by ratio, so moving to a screen with another
    // scaling rebuilds it even if the logical size is unchanged.
    if (m_isCacheDirty || m_cache.size() != pixels || std::abs(m_cache.devicePixelRatio() - ratio) > 0.001) {
        renderCache(w, h, ratio);
    }

    QPainter painter(this);
    painter.drawPixmap(0, 0, m_cache);
    if (hasWaveform()) {
        if (m_mode == OverviewMode && m_isRulerVisible) {
            drawRulerTexts(painter, w, h);
        }
        drawSilenceMarkers(painter, w, h);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(kFrameColor);
    painter.setBrush(Qt::NoBrush);
    // A one pixel outline reaches one pixel beyond the given width and height, so both are reduced
    // to keep the right and bottom edges inside the widget.
    painter.drawRect(0, 0, w - 1, h - 1);
}

void WaveformWidget::resizeEvent(QResizeEvent* event)
{
    // The width sets how many columns there are, so the column kept for the old width would no
    // longer match those smoothTick computes.
    m_playheadColumn = m_mode == ZoomMode ? playheadColumnAt(m_displayPosition) : 0;
    m_isCacheDirty = true;
    QWidget::resizeEvent(event);
}

void WaveformWidget::smoothTick()
{
    // A drag or scrub owns the playhead until it ends.
    if (width() <= 0 || m_duration <= 0.0 || m_isDragging || m_isScrubbing) {
        return;
    }
    const double sinceReport = double(m_clock.nsecsElapsed() - m_reportTimeNs) / 1e9;
    // Assumes one second of track per second of clock time. A report of 12.0 s that is 0.02 s old
    // gives 12.02; if no other follows, the prediction stops at 12.5, and it never passes the end
    // of the track.
    const double predicted = std::clamp(m_reportedPosition + std::clamp(sinceReport, 0.0, kMaxPredictionSeconds), 0.0,
                                        m_duration);
    const int column = playheadColumnAt(predicted);
    // Redrawing is worth it only once the playhead reaches another device pixel.
    if (column == m_playheadColumn) {
        return;
    }
    m_playheadColumn = column;
    // The zoom view scrolls in whole device pixels, so each redraw shifts the wave cleanly.
    m_displayPosition = m_mode == ZoomMode ? column * secondsPerZoomColumn() : predicted;
    markDirty();
}

bool WaveformWidget::hasWaveform() const
{
    return !m_maxPeaks.isEmpty() && m_duration > 0.0;
}

qreal WaveformWidget::pixelRatio() const
{
    return std::max<qreal>(devicePixelRatioF(), 1.0);
}

int WaveformWidget::physicalColumns() const
{
    // At least one column, so the divisions by this count hold even for a widget of zero width.
    return std::max(1, qRound(width() * pixelRatio()));
}

int WaveformWidget::playheadColumnAt(double positionSeconds) const
{
    if (m_duration <= 0.0) {
        return 0;
    }
    if (m_mode == ZoomMode) {
        // Zoom columns are counted from the start of the track, not from the widget's left edge.
        // At 0.01 s per column, 2.004 s gives column 200 and 2.006 s gives 201; smoothTick
        // multiplies back to land on a whole column.
        return int(std::lround(positionSeconds / secondsPerZoomColumn()));
    }
    // Here the column is a place across the widget: 50 s of a 200 s track on 1000 columns gives
    // 250.
    return int(physicalColumns() / m_duration * positionSeconds);
}

double WaveformWidget::secondsPerZoomColumn() const
{
    return m_zoomWindow / physicalColumns();
}

void WaveformWidget::markDirty()
{
    // update() only schedules a paint, so several setters called in a row normally cost one
    // rebuild of the cache.
    m_isCacheDirty = true;
    update();
}

void WaveformWidget::renderCache(int width, int height, qreal ratio)
{
    m_cache = QPixmap(qRound(width * ratio), qRound(height * ratio));
    // The pixmap is sized in device pixels, and with the ratio set the painter takes logical
    // coordinates, so the drawing methods can use the widget's width and height.
    m_cache.setDevicePixelRatio(ratio);
    m_cache.fill(m_backgroundColor);
    QPainter painter(&m_cache);
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (hasWaveform()) {
        if (m_mode == OverviewMode) {
            drawOverview(painter, width, height, ratio);
        } else {
            drawZoom(painter, width, height, ratio);
        }
        if (m_isRulerVisible) {
            // Painted after the wave because drawZoom uses the full height and the ruler has to
            // cover its lower part; the overview's wave already ends above it.
            painter.fillRect(0, height - kRulerHeight, width, kRulerHeight, kRulerColor);
            painter.setPen(kRulerLineColor);
            painter.drawLine(0, height - kRulerHeight, width, height - kRulerHeight);
        }
    } else if (m_mode == OverviewMode && m_analysisProgress >= 0.0F) {
        drawProgress(painter, width, height);
    }
    m_isCacheDirty = false;
}

void WaveformWidget::drawOverview(QPainter& painter, int width, int height, qreal ratio) const
{
    const int waveHeight = m_isRulerVisible ? height - kRulerHeight : height;
    const int middle = waveHeight / 2;
    const int scale = waveScale(middle);
    painter.setPen(m_centreLineColor);
    painter.drawLine(0, middle, width, middle);

    const int columns = physicalColumns();
    const qsizetype peakCount = m_maxPeaks.size();
    QVector<QLineF> lines;
    lines.reserve(columns);
    for (int i = 0; i < columns; ++i) {
        // Each column shows the single peak at its share of the list, without merging the ones
        // between: with 4000 peaks on 1000 columns, column 250 takes peak 1000. The upper bound
        // guards against rounding past the last entry.
        const qsizetype index = std::min<qsizetype>(qsizetype(double(i) / columns * double(peakCount)), peakCount - 1);
        lines.append(peakLine(i / ratio, middle, scale, m_minPeaks.at(index), m_maxPeaks.at(index)));
    }
    const double playedCount = m_displayPosition / m_duration * columns;
    // The clamp keeps the split inside the list even when the displayed position lies outside the
    // track.
    const int played = int(std::clamp(playedCount, 0.0, double(columns)));
    drawColumnLines(painter, lines.mid(0, played), m_playedColor);
    if (played < columns) {
        drawColumnLines(painter, lines.mid(played), m_unplayedColor);
        // At the very end of the track everything is played and no playhead is left to draw.
        painter.setPen(m_playheadColor);
        painter.drawLine(QLineF(played / ratio, 0, played / ratio, waveHeight));
    }
}

void WaveformWidget::drawZoom(QPainter& painter, int width, int height, qreal ratio) const
{
    const int middle = height / 2;
    const int scale = waveScale(middle);
    painter.setPen(m_centreLineColor);
    painter.drawLine(0, middle, width, middle);

    const int columns = physicalColumns();
    // The span is centred on the playhead, so near either end of the track part of the view lies
    // outside it, and those columns are skipped below.
    const double start = m_displayPosition - m_zoomWindow / 2.0;
    const double secondsPerColumn = m_zoomWindow / columns;
    const qsizetype peakCount = m_maxPeaks.size();
    QVector<QLineF> played;
    QVector<QLineF> unplayed;
    // One extra column on either side, so the edges never show a gap while scrolling.
    for (int c = -1; c <= columns; ++c) {
        const double t = start + c * secondsPerColumn;
        if (t < 0.0 || t > m_duration) {
            continue;
        }
        const double f = t * double(peakCount) / m_duration;
        const qsizetype i = std::clamp<qsizetype>(qsizetype(f), 0, peakCount - 1);
        float minimum = finitePeak(m_minPeaks.at(i));
        float maximum = finitePeak(m_maxPeaks.at(i));
        // Values between two peaks are interpolated, so the wave stays smooth when a peak spans
        // several columns: f = 10.25 between maxima of 0.4 and 0.8 gives 0.5. The last peak has no
        // successor and keeps its own value.
        if (i + 1 < peakCount) {
            const float weight = float(f - double(i));
            minimum += (finitePeak(m_minPeaks.at(i + 1)) - minimum) * weight;
            maximum += (finitePeak(m_maxPeaks.at(i + 1)) - maximum) * weight;
        }
        (c < columns / 2 ? played : unplayed).append(peakLine(c / ratio, middle, scale, minimum, maximum));
    }
    if (played.isEmpty() && unplayed.isEmpty()) {
        return;
    }
    drawColumnLines(painter, played, m_playedColor);
    drawColumnLines(painter, unplayed, m_unplayedColor);
    painter.setPen(m_playheadColor);
    painter.drawLine(width / 2, 0, width / 2, height);
}

void WaveformWidget::drawProgress(QPainter& painter, int width, int height) const
{
    const int waveHeight = m_isRulerVisible ? height - kRulerHeight : height;
    const int middle = waveHeight / 2;
    painter.setPen(m_centreLineColor);
    painter.drawLine(0, middle, width, middle);
    // A width of 400 at a fraction of 0.25 gives a line of 100 pixels.
    const int length = std::clamp(int(float(width) * m_analysisProgress), 0, width);
    if (length > 0) {
        // Flat ends, so the line is exactly as long as the part analysed.
        painter.setPen(QPen(m_progressColor, 2, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(0, middle, length, middle);
    }
}

void WaveformWidget::drawRulerTexts(QPainter& painter, int width, int height) const
{
    QFont font(QStringLiteral("PT Mono"));
    font.setPixelSize(kRulerTextPixelSize);
    font.setStyleHint(QFont::Monospace);
    // The saved state keeps the font, pen and text smoothing from carrying over to what paintEvent
    // draws next with the same painter.
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(font);
    painter.setPen(kRulerTextColor);
    // A QRect made from two points includes both corners, so the text gets the lowest 15 rows. The
    // x bounds of 4 here and width - 5 below leave four pixels free on either side.
    painter.drawText(QRect(QPoint(4, height - 15), QPoint(width - 1, height - 1)), Qt::AlignLeft | Qt::AlignVCenter,
                     elapsedRulerText());
    painter.drawText(QRect(QPoint(0, height - 15), QPoint(width - 5, height - 1)), Qt::AlignRight | Qt::AlignVCenter,
                     remainingRulerText());
    painter.restore();
}

void WaveformWidget::drawSilenceMarkers(QPainter& painter, int width, int height) const
{
    constexpr int kMarkerWidth = 2;
    const int markerHeight = m_mode == OverviewMode && m_isRulerVisible ? height - kRulerHeight : height;
    // The same mapping as in drawZoom, but in logical pixels, so the markers move with the wave as
    // it scrolls.
    const double zoomStart = m_displayPosition - m_zoomWindow / 2.0;
    const double zoomSecondsPerPixel = m_zoomWindow / width;
    auto columnOf = [&](double seconds) {
        // In the overview, 5 s of a 200 s track on 400 pixels falls on x = 10.
        return m_mode == OverviewMode ? int(width * seconds / m_duration) : int((seconds - zoomStart) / zoomSecondsPerPixel);
    };
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (m_showStartMarker && m_silenceStart > 0.0) {
        const int x = columnOf(m_silenceStart);
        if (x >= 0 && x < width) {
            painter.fillRect(x, 0, kMarkerWidth, markerHeight, m_startMarkerColor);
        }
    }
    // A mark at 0 or at the track's end or beyond bounds no silence within the track, so it is not
    // drawn.
    if (m_showEndMarker && m_silenceEnd > 0.0 && m_silenceEnd < m_duration) {
        const int x = columnOf(m_silenceEnd);
        const int firstColumn = m_mode == OverviewMode ? 1 : 0;
        if (x >= firstColumn && x < width) {
            painter.fillRect(x, 0, kMarkerWidth, markerHeight, m_endMarkerColor);
        }
    }
}

double WaveformWidget::seekTimeAt(qreal x) const
{
    if (width() <= 0) {
        return 0.0;
    }
    // During a drag the mouse can leave the widget, so the time is held within the track. At a
    // width of 800 and 200 s, x = 200 gives 50 s and x = -30 gives 0.
    return std::clamp(double(qRound(x)) / width() * m_duration, 0.0, m_duration);
}
