#include "VUMeterWidget.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/effects/LoudnessMeter.h"
#include "ui/widgets/ClockTimer.h"
#include "ui/widgets/NoDataWatch.h"
#include "ui/widgets/WidgetClock.h"

namespace {

constexpr float kSilenceDB = -200.0F;
constexpr float kLufsFloor = -70.0F;
constexpr qint64 kDisplayIntervalMs = 50;
constexpr int kDecayIntervalMs = 50;
constexpr float kDecayStepDB = 5.0F;
constexpr float kRepaintToleranceDB = 0.05F;
constexpr int kScaleWidth = 24;
constexpr int kStereoGap = 4;
constexpr int kScaleFontPixelSize = 9;
constexpr int kScaleStepDB = 6;
constexpr qreal kDisabledBarOpacity = 0.35;
const char* const kDisabledScaleColor = "#555555";

float toDB(float value)
{
    return 20.0F * std::log10(std::max(value, 1e-10F));
}

bool isStyleValid(int style)
{
    return style >= VUMeterWidget::MonoWithScale && style <= VUMeterWidget::Stereo;
}

bool isClose(double a, double b)
{
    return std::fabs(a - b) <= 1e-6 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// An Inf would become the peak and stay there through every later smoothing and decay step
// (inf - 5 is inf): a broken sample reads as silence instead. Finite samples, however large,
// are measured as they are.
float finiteOrZero(float sample)
{
    return std::isfinite(sample) ? sample : 0.0F;
}

// Peak and sum of squares of one block per side, side 0 drawn left and side 1 right.
struct BlockLevels {
    float peak[2] = {0.0F, 0.0F};
    double sumSquares[2] = {0.0, 0.0};

    void add(int side, float sample)
    {
        peak[side] = std::max(peak[side], std::fabs(sample));
        sumSquares[side] += static_cast<double>(sample) * sample;
    }
};

// Ten meters read every block of a station on the GUI thread. One running maximum and one sum
// per side chain each sample to the one before and keep the compiler to one sample at a time
// (it may not reorder the additions), so two-channel blocks are read four samples at once into
// several partial sums: only the order of the additions changes, by far less than a bar shows.
// A lane that is not finite (its magnitude is not at most the largest float: NaN or Inf) is
// zeroed before it counts, as finiteOrZero does for one sample.
#if defined(__SSE2__)
struct SampleLanes {
    __m128 peak = _mm_setzero_ps();
    __m128d sums[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};

    static __m128 finiteOrZero(__m128 samples)
    {
        const __m128 isFinite = _mm_cmple_ps(magnitude(samples), _mm_set1_ps(std::numeric_limits<float>::max()));
        return _mm_and_ps(samples, isFinite);
    }

    static __m128 magnitude(__m128 samples)
    {
        return _mm_and_ps(samples, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    }

    // Four finite samples; sums[first] takes the lower two, sums[first + 1] the upper two.
    void add(__m128 samples, int first)
    {
        peak = _mm_max_ps(peak, magnitude(samples));
        const __m128d lower = _mm_cvtps_pd(samples);
        const __m128d upper = _mm_cvtps_pd(_mm_movehl_ps(samples, samples));
        sums[first] = _mm_add_pd(sums[first], _mm_mul_pd(lower, lower));
        sums[first + 1] = _mm_add_pd(sums[first + 1], _mm_mul_pd(upper, upper));
    }

    // The peak of each lane, and the sums of squares of the even lanes and of the odd ones.
    void reduce(float (&lanePeaks)[4], double (&evenOddSums)[2]) const
    {
        _mm_storeu_ps(lanePeaks, peak);
        _mm_storeu_pd(evenOddSums, _mm_add_pd(_mm_add_pd(sums[0], sums[1]), _mm_add_pd(sums[2], sums[3])));
    }
};
#endif

// Interleaved left and right.
BlockLevels stereoPairLevels(const float* samples, int frames)
{
    BlockLevels levels;
    const qsizetype count = static_cast<qsizetype>(frames) * 2;
    qsizetype index = 0;
#if defined(__SSE2__)
    SampleLanes lanes;
    for (; index + 8 <= count; index += 8) {
        lanes.add(SampleLanes::finiteOrZero(_mm_loadu_ps(samples + index)), 0);
        lanes.add(SampleLanes::finiteOrZero(_mm_loadu_ps(samples + index + 4)), 2);
    }
    // Every lane holds left, right, left, right.
    float peak[4];
    double sums[2];
    lanes.reduce(peak, sums);
    levels.peak[0] = std::max(peak[0], peak[2]);
    levels.peak[1] = std::max(peak[1], peak[3]);
    levels.sumSquares[0] = sums[0];
    levels.sumSquares[1] = sums[1];
#endif
    for (; index < count; ++index) {
        levels.add(static_cast<int>(index % 2), finiteOrZero(samples[index]));
    }
    return levels;
}

// Both sides show the mean of the two channels.
BlockLevels monoMixLevels(const float* samples, int frames)
{
    BlockLevels levels;
    int frame = 0;
#if defined(__SSE2__)
    SampleLanes lanes;
    const __m128 half = _mm_set1_ps(0.5F);
    for (; frame + 4 <= frames; frame += 4) {
        const float* pairs = samples + static_cast<qsizetype>(frame) * 2;
        const __m128 first = SampleLanes::finiteOrZero(_mm_loadu_ps(pairs));
        const __m128 second = SampleLanes::finiteOrZero(_mm_loadu_ps(pairs + 4));
        const __m128 left = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 right = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
        lanes.add(SampleLanes::finiteOrZero(_mm_mul_ps(_mm_add_ps(left, right), half)), (frame / 4) % 2 * 2);
    }
    float peak[4];
    double sums[2];
    lanes.reduce(peak, sums);
    levels.peak[0] = std::max({peak[0], peak[1], peak[2], peak[3]});
    levels.sumSquares[0] = sums[0] + sums[1];
#endif
    for (; frame < frames; ++frame) {
        const float* pair = samples + static_cast<qsizetype>(frame) * 2;
        // Two of the largest floats overflow their sum.
        levels.add(0, finiteOrZero((finiteOrZero(pair[0]) + finiteOrZero(pair[1])) * 0.5F));
    }
    levels.peak[1] = levels.peak[0];
    levels.sumSquares[1] = levels.sumSquares[0];
    return levels;
}

// One channel, or more than two: the first channel on both sides.
BlockLevels firstChannelLevels(const float* samples, int channelCount, int frames)
{
    BlockLevels levels;
    for (int frame = 0; frame < frames; ++frame) {
        levels.add(0, finiteOrZero(samples[static_cast<qsizetype>(frame) * channelCount]));
    }
    levels.peak[1] = levels.peak[0];
    levels.sumSquares[1] = levels.sumSquares[0];
    return levels;
}

} // namespace

VUMeterWidget::VUMeterWidget(QWidget* parent)
    : QWidget(parent)
    , m_clock(WidgetClock::system())
    , m_noDataWatch(NoDataWatch::forClock(m_clock))
    , m_decayTimer(new ClockTimer(this))
{
    for (Side& side : m_sides) {
        side = Side{m_floor, m_floor, m_floor, false, 0.0F};
    }
    m_decayTimer->setInterval(kDecayIntervalMs);
    connect(m_decayTimer, &ClockTimer::timeout, this, &VUMeterWidget::decayTick);

    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setAttribute(Qt::WA_OpaquePaintEvent);
    applyFixedWidth();
    m_displayClockStartMs = m_clock->elapsedMs();
}

VUMeterWidget::~VUMeterWidget()
{
    m_noDataWatch->forget(this);
}

void VUMeterWidget::setClock(WidgetClock* clock)
{
    m_clock = clock ? clock : WidgetClock::system();
    // A hold waits its whole time again on the new clock.
    for (Side& side : m_sides) {
        if (side.isHoldWaiting) {
            side.holdEndMs = m_clock->elapsedMs() + m_holdTimeMs;
        }
    }
    // Waiting for the next block goes on against the new clock. The watch of a new clock
    // follows its steps before this meter's decay timer does, so that the decay it starts
    // begins with a whole tick, as before.
    const bool wasWatched = m_noDataWatch->isWatching(this);
    m_noDataWatch->forget(this);
    m_noDataWatch = NoDataWatch::forClock(m_clock);
    if (wasWatched) {
        m_noDataWatch->watch(this, m_clock->elapsedMs() + m_noDataTimeoutMs);
    }
    m_decayTimer->setClock(m_clock);
    m_displayClockStartMs = m_clock->elapsedMs();
}

void VUMeterWidget::setMeterStyle(VUMeterWidget::Style style)
{
    m_style = style;
    if (!isStyleValid(style)) {
        setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": Illegal meter style selected"), 1,
                     LogLevel::Warning);
    } else {
        applyFixedWidth();
    }
    update();
}

VUMeterWidget::Style VUMeterWidget::meterStyle() const
{
    return m_style;
}

void VUMeterWidget::setMonoBarSide(int side)
{
    m_monoBarSide = side;
    update();
}

void VUMeterWidget::setBackgroundColor(const QColor& color)
{
    m_customBackground = color;
    m_hasCustomBackground = true;
    update();
}

void VUMeterWidget::setMinimumLevel(float dB)
{
    m_floor = dB;
    for (Side& side : m_sides) {
        side.mean = side.peak = side.hold = dB;
    }
    update();
}

float VUMeterWidget::minimumLevel() const
{
    return m_floor;
}

void VUMeterWidget::setSampleRate(int sampleRate)
{
    if (!m_loudnessMeter) {
        m_loudnessMeter = std::make_unique<LoudnessMeter>();
    }
    m_loudnessMeter->setSampleRate(sampleRate);
    m_momentaryLufs = kLufsFloor;
    m_shortTermLufs = kLufsFloor;
}

void VUMeterWidget::setLUFSEnabled(bool enabled)
{
    m_isLufsEnabled = enabled;
}

QString VUMeterWidget::lufsText(float lufs)
{
    if (lufs <= kLufsFloor) {
        return QStringLiteral("--- LUFS");
    }
    return QString::number(lufs, 'f', 1) + QStringLiteral(" LUFS");
}

double VUMeterWidget::levelPeakLeft() const
{
    return m_sides[0].peak;
}

double VUMeterWidget::levelPeakRight() const
{
    return m_sides[1].peak;
}

double VUMeterWidget::levelMeanLeft() const
{
    return m_sides[0].mean;
}

double VUMeterWidget::levelMeanRight() const
{
    return m_sides[1].mean;
}

double VUMeterWidget::peakHoldLeft() const
{
    return m_sides[0].hold;
}

double VUMeterWidget::peakHoldRight() const
{
    return m_sides[1].hold;
}

int VUMeterWidget::barWidth() const
{
    return m_barWidth;
}

void VUMeterWidget::startDecay()
{
    m_decayTimer->start(kDecayIntervalMs);
}

void VUMeterWidget::updateVUMeterSlot(QByteArray pcmBuf, int channelCount, int frameCount)
{
    // The block may be shorter than its counts claim: only the samples it holds are read.
    int frames = 0;
    if (channelCount > 0 && frameCount > 0) {
        const qsizetype framesHeld = pcmBuf.size() / (static_cast<qsizetype>(channelCount) * 4);
        frames = static_cast<int>(std::min<qsizetype>(frameCount, framesHeld));
    }
    const auto* samples = reinterpret_cast<const float*>(pcmBuf.constData());

    const BlockLevels levels = channelCount != 2 ? firstChannelLevels(samples, channelCount, frames)
        : isStereoStyle()                        ? stereoPairLevels(samples, frames)
                                                 : monoMixLevels(samples, frames);

    if (frames > 0 && m_isLufsEnabled && m_loudnessMeter) {
        m_loudnessMeter->process(samples, channelCount, frames);
    }

    float peakDB[2] = {kSilenceDB, kSilenceDB};
    for (int side = 0; side < 2; ++side) {
        if (frames > 0) {
            peakDB[side] = toDB(levels.peak[side]);
            const float rmsDB = toDB(static_cast<float>(std::sqrt(levels.sumSquares[side] / frames)));
            m_blockRms[side] = std::max(m_blockRms[side], rmsDB);
        }
        m_blockPeak[side] = std::max(m_blockPeak[side], peakDB[side]);
    }

    const qint64 nowMs = m_clock->elapsedMs();
    m_noDataWatch->watch(this, nowMs + m_noDataTimeoutMs);
    if (nowMs - m_displayClockStartMs >= kDisplayIntervalMs) {
        m_displayClockStartMs = nowMs;
        updateDisplay();
    }
}

void VUMeterWidget::updateDisplay()
{
    float peakMaximum[2];
    float rmsMaximum[2];
    for (int side = 0; side < 2; ++side) {
        peakMaximum[side] = m_blockPeak[side];
        rmsMaximum[side] = m_blockRms[side];
        m_blockPeak[side] = kSilenceDB;
        m_blockRms[side] = kSilenceDB;
    }

    for (int side = 0; side < 2; ++side) {
        Side& s = m_sides[side];
        // Rising levels show at once; falling ones glide, so a short dip does not flicker.
        s.mean = rmsMaximum[side] > s.mean
            ? rmsMaximum[side]
            : m_meanReleaseFactor * rmsMaximum[side] + (1.0F - m_meanReleaseFactor) * s.mean;
        s.peak = peakMaximum[side] > s.peak
            ? peakMaximum[side]
            : m_peakReleaseFactor * peakMaximum[side] + (1.0F - m_peakReleaseFactor) * s.peak;
        updateHold(side, peakMaximum[side]);
    }

    if (m_decayTimer->isActive() && (m_sides[0].peak >= m_floor || m_sides[1].peak >= m_floor)) {
        m_decayTimer->stop();
    }

    if (m_isLufsEnabled && m_loudnessMeter) {
        m_momentaryLufs = m_loudnessMeter->getMomentaryLoudness();
        m_shortTermLufs = m_loudnessMeter->getShortTermLoudness();
        emit lufsUpdated(m_shortTermLufs);
    }

    repaintChangedSides();
}

// A hold starts to fall once its time is up. Only a display update reads that, so the time is
// compared here instead of a timer per side setting a flag: with the peaks of programme
// material such timers fired about a dozen times a second for a station's meters.
void VUMeterWidget::updateHold(int side, float peakMaximum)
{
    Side& s = m_sides[side];
    const qint64 nowMs = m_clock->elapsedMs();
    if (s.isHoldWaiting && nowMs >= s.holdEndMs) {
        s.isHoldWaiting = false;
        s.isHoldFalling = true;
    }
    if (peakMaximum >= s.hold) {
        s.hold = peakMaximum;
        s.isHoldFalling = false;
        s.holdFall = 0.0F;
        s.isHoldWaiting = true;
        s.holdEndMs = nowMs + m_holdTimeMs;
        return;
    }
    if (s.isHoldFalling) {
        s.holdFall += m_holdFallStep;
        s.hold -= s.holdFall;
        if (s.hold < m_floor) {
            s.hold = m_floor;
            s.isHoldFalling = false;
        }
    }
}

void VUMeterWidget::decayTick()
{
    for (Side& s : m_sides) {
        s.mean -= kDecayStepDB;
        s.peak -= kDecayStepDB;
        s.hold = s.peak;
    }
    repaintChangedSides();
    if (m_sides[0].peak <= m_floor && m_sides[1].peak <= m_floor) {
        m_decayTimer->stop();
    }
}

VUMeterWidget::Painted VUMeterWidget::clampedLevels() const
{
    Painted levels;
    for (int side = 0; side < 2; ++side) {
        const Side& s = m_sides[side];
        levels.mean[side] = std::clamp(s.mean, m_floor, 0.0F);
        levels.peak[side] = std::clamp(s.peak, m_floor, 0.0F);
        levels.hold[side] = std::clamp(s.hold, levels.peak[side], 0.0F);
    }
    return levels;
}

// Only the bars whose drawn levels moved are repainted; the scale between them stays.
void VUMeterWidget::repaintChangedSides()
{
    if (!isVisible() || !levelsChanged()) {
        return;
    }
    if (!m_isPaintedOnce) {
        update();
        return;
    }
    for (int side = 0; side < 2; ++side) {
        if (isSideDrawn(side) && sideChanged(side)) {
            update(barRect(side));
        }
    }
}

bool VUMeterWidget::isSideDrawn(int side) const
{
    if (isStereoStyle()) {
        return true;
    }
    const int monoSide = m_style == Mono || m_monoBarSide == 1 ? 0 : 1;
    return side == monoSide;
}

// Side 0 is drawn in the left bar, side 1 in the right one.
QRect VUMeterWidget::barRect(int side) const
{
    return side == 0 ? QRect(0, 0, m_barWidth, height()) : QRect(width() - m_barWidth, 0, m_barWidth, height());
}

bool VUMeterWidget::levelsChanged() const
{
    return !m_isPaintedOnce || sideChanged(0) || sideChanged(1);
}

bool VUMeterWidget::sideChanged(int side) const
{
    const Painted now = clampedLevels();
    return std::fabs(now.mean[side] - m_painted.mean[side]) > kRepaintToleranceDB
        || std::fabs(now.peak[side] - m_painted.peak[side]) > kRepaintToleranceDB
        || std::fabs(now.hold[side] - m_painted.hold[side]) > kRepaintToleranceDB;
}

void VUMeterWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect dirty = event->rect();
    const QColor background = m_hasCustomBackground ? m_customBackground : palette().color(QPalette::Window);
    if (!isStyleValid(m_style)) {
        painter.fillRect(dirty, background);
        return;
    }
    const bool isSidePainted[2] = {isSideDrawn(0) && dirty.intersects(barRect(0)),
                                   isSideDrawn(1) && dirty.intersects(barRect(1))};
    // An enabled bar covers its rectangle with opaque colour, so the background is filled
    // only around the bars being painted.
    QRegion uncovered = event->region();
    for (int side = 0; side < 2 && isEnabled(); ++side) {
        if (isSidePainted[side]) {
            uncovered -= barRect(side);
        }
    }
    for (const QRect& rect : uncovered) {
        painter.fillRect(rect, background);
    }

    const QColor scaleColor = isEnabled() ? QGuiApplication::palette().color(QPalette::WindowText)
                                          : QColor(kDisabledScaleColor);
    const Painted levels = clampedLevels();

    painter.save();
    if (!isEnabled()) {
        painter.setOpacity(kDisabledBarOpacity);
    }
    for (int side = 0; side < 2; ++side) {
        if (isSidePainted[side]) {
            drawBar(painter, barRect(side), m_sides[side]);
        }
    }
    painter.restore();

    // The scale's ticks reach into the bars and are drawn with them; its numbers lie between
    // the bars, so a repaint of the bars alone leaves the cached numbers untouched. Blending
    // the whole cached scale over a tall bar every 50 ms would also send the raster engine's
    // fill to its worker threads, waking all of them for a few hundred pixels.
    if (hasScale()) {
        for (int side = 0; side < 2; ++side) {
            if (isSidePainted[side]) {
                drawTicks(painter, side);
            }
        }
        const QRect numbers = scaleNumbersRect();
        if (event->region().intersects(numbers)) {
            updateScalePixmap(scaleColor);
            const qreal ratio = m_scalePixmap.devicePixelRatio();
            painter.drawPixmap(QRectF(numbers), m_scalePixmap,
                               QRectF(numbers.x() * ratio, numbers.y() * ratio, numbers.width() * ratio,
                                      numbers.height() * ratio));
        }
    }

    for (int side = 0; side < 2; ++side) {
        if (isSidePainted[side]) {
            m_painted.mean[side] = levels.mean[side];
            m_painted.peak[side] = levels.peak[side];
            m_painted.hold[side] = levels.hold[side];
        }
    }
    m_isPaintedOnce = true;
}

void VUMeterWidget::drawBar(QPainter& painter, const QRect& rect, const Side& side) const
{
    const int barHeight = rect.height();
    const int bottom = rect.bottom();
    const auto heightOf = [&](float level) {
        return static_cast<int>(std::lround((level - m_floor) * barHeight / -m_floor));
    };
    // Fills the zones from the floor up to the level, each zone in its colour.
    const auto fillZones = [&](float level, const QColor* colors) {
        const float greenTop = std::min(level, m_yellowThreshold);
        const int greenHeight = heightOf(greenTop);
        painter.fillRect(rect.left(), bottom - greenHeight + 1, rect.width(), greenHeight, colors[0]);
        if (level > m_yellowThreshold) {
            const int from = heightOf(m_yellowThreshold);
            const int to = heightOf(std::min(level, m_redThreshold));
            painter.fillRect(rect.left(), bottom - to + 1, rect.width(), to - from, colors[1]);
        }
        if (level > m_redThreshold) {
            const int from = heightOf(m_redThreshold);
            const int to = heightOf(level);
            painter.fillRect(rect.left(), bottom - to + 1, rect.width(), to - from, colors[2]);
        }
    };

    painter.fillRect(rect, m_barBackgroundColor);
    const float peak = std::clamp(side.peak, m_floor, 0.0F);
    fillZones(peak, m_peakColors);
    fillZones(std::clamp(side.mean, m_floor, 0.0F), m_rmsColors);

    const float hold = std::clamp(side.hold, peak, 0.0F);
    const QColor holdColor = hold > m_redThreshold ? m_peakColors[2]
        : hold > m_yellowThreshold                 ? m_peakColors[1]
                                                   : m_peakColors[0];
    const int y = bottom - heightOf(hold);
    painter.fillRect(rect.left(), y + 2, rect.width(), 2, holdColor);
    painter.setPen(Qt::black);
    painter.drawLine(rect.left(), y + 1, rect.right(), y + 1);
    painter.drawLine(rect.left(), y + 4, rect.right(), y + 4);
}

void VUMeterWidget::updateScalePixmap(const QColor& scaleColor)
{
    const qreal ratio = devicePixelRatioF();
    const bool isCurrent = m_scaleSize == size() && m_scaleStyle == m_style && m_scaleBarSide == m_monoBarSide
        && isClose(m_scaleFloor, m_floor) && m_scaleEnabled == isEnabled() && m_scaleColor == scaleColor
        && isClose(m_scaleDevicePixelRatio, ratio) && !m_scalePixmap.isNull();
    if (isCurrent) {
        return;
    }
    m_scalePixmap = QPixmap(size() * ratio);
    m_scalePixmap.setDevicePixelRatio(ratio);
    m_scalePixmap.fill(Qt::transparent);
    {
        QPainter painter(&m_scalePixmap);
        drawScale(painter, scaleColor, height());
    }
    m_scaleSize = size();
    m_scaleStyle = m_style;
    m_scaleBarSide = m_monoBarSide;
    m_scaleFloor = m_floor;
    m_scaleEnabled = isEnabled();
    m_scaleColor = scaleColor;
    m_scaleDevicePixelRatio = ratio;
}

void VUMeterWidget::drawScale(QPainter& painter, const QColor& scaleColor, int barHeight) const
{
    QFont font = painter.font();
    font.setPixelSize(kScaleFontPixelSize);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int fontHeight = metrics.height();

    for (float v = m_floor; v <= 0.0F; v += kScaleStepDB) {
        const int y = scaleY(v, barHeight);
        QString text;
        int baseline = y;
        if (v == 0.0F) {
            text = QStringLiteral("dB");
            baseline = y + fontHeight - 2;
        } else {
            text = QString::number(static_cast<int>(v));
            if (v > m_floor) {
                baseline = y + fontHeight / 2 - 2;
            }
        }
        const int textWidth = metrics.horizontalAdvance(text);
        int x = (width() - textWidth) / 2;
        if (m_style == MonoWithScale) {
            x = m_monoBarSide == 1 ? m_barWidth + 3 : width() - m_barWidth - 2 - textWidth;
        }
        painter.setPen(scaleColor);
        painter.drawText(x, baseline, text);
    }
}

int VUMeterWidget::scaleY(float level, int barHeight) const
{
    return barHeight - static_cast<int>((level - m_floor) / -m_floor * barHeight);
}

// The ticks of the left bar sit at its inner edge, those of the right bar at its own.
void VUMeterWidget::drawTicks(QPainter& painter, int side) const
{
    painter.setPen(Qt::black);
    const int from = side == 0 ? m_barWidth - 3 : width() - m_barWidth;
    for (float v = m_floor + kScaleStepDB; v < 0.0F; v += kScaleStepDB) {
        const int y = scaleY(v, height());
        painter.drawLine(from, y, from + 2, y);
    }
}

// The part of the widget the drawn bars leave to the scale's numbers.
QRect VUMeterWidget::scaleNumbersRect() const
{
    const int left = isSideDrawn(0) ? m_barWidth : 0;
    const int right = isSideDrawn(1) ? width() - m_barWidth : width();
    return QRect(left, 0, right - left, height());
}

void VUMeterWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
}

void VUMeterWidget::applyFixedWidth()
{
    switch (m_style) {
    case MonoWithScale:
        setFixedWidth(m_barWidth + kScaleWidth);
        break;
    case Mono:
        setFixedWidth(m_barWidth);
        break;
    case StereoWithScale:
        setFixedWidth(2 * m_barWidth + kScaleWidth);
        break;
    case Stereo:
        setFixedWidth(2 * m_barWidth + kStereoGap);
        break;
    }
}

bool VUMeterWidget::isStereoStyle() const
{
    return m_style == StereoWithScale || m_style == Stereo;
}

bool VUMeterWidget::hasScale() const
{
    return m_style == MonoWithScale || m_style == StereoWithScale;
}
