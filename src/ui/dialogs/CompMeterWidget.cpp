/*
 * Draws a level of 0 dB or below as a bar that starts at the top edge, with an optional scale
 * beside it. Finite reports are blended into one smoothed level, which stays unclamped; paintEvent
 * limits it to the scale's range and turns it into pixels. drawScale gets the bar's edges from
 * paintEvent and uses the same linear mapping, so the marks line up with the bar's end.
 */
#include "ui/dialogs/CompMeterWidget.h"

#include <cmath>

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

namespace {

constexpr int kScaleWidth = 24;
constexpr float kLowestMinimumLevel = -120.0f;
constexpr float kScaleStep = 3.0f;

} // namespace

CompMeterWidget::CompMeterWidget(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

CompMeterWidget::~CompMeterWidget() = default;

void CompMeterWidget::setMeterStyle(Style style)
{
    m_style = style;
    if (style == Mono) {
        setFixedWidth(int(m_barWidth));
    } else if (style == MonoWithScale) {
        // 8 + 24 = 32 pixels with the initial bar width; paintEvent counts on this extra room
        // beside the bar for the labels.
        setFixedWidth(int(m_barWidth + kScaleWidth));
    } else {
        setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": Illegal meter style selected"), 1,
                     LogLevel::Warning);
    }
}

void CompMeterWidget::setBarSide(int barSide)
{
    m_barSide = barSide;
    update();
}

void CompMeterWidget::setBarBackgroundColor(const QColor& color)
{
    m_barBackgroundColor = color;
    update();
}

void CompMeterWidget::setBarColor(const QColor& color)
{
    m_barColor = color;
    update();
}

void CompMeterWidget::setSmoothingFactor(float smoothingFactor)
{
    // NaN needs the isfinite test: every comparison with it is false, so the range checks alone
    // would let it through.
    if (!std::isfinite(smoothingFactor) || smoothingFactor < 0.0f || smoothingFactor > 1.0f) {
        return;
    }
    m_smoothingFactor = smoothingFactor;
    update();
}

void CompMeterWidget::setMinimumLevel(float minimumLevel)
{
    if (!std::isfinite(minimumLevel) || minimumLevel >= 0.0f || minimumLevel < kLowestMinimumLevel) {
        setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": Minimum level must be below 0 dB"), 1,
                     LogLevel::Warning);
        return;
    }
    m_minimumLevel = minimumLevel;
    update();
}

void CompMeterWidget::updateCompMeterSlot(float compLevelLog)
{
    if (!std::isfinite(compLevelLog)) {
        return;
    }
    // Exponential smoothing: with factor 0.4 and a level of 0, two reports of -10 give -4 and then
    // -6.4. Factor 1 takes each report as it is, factor 0 freezes the level.
    const float weighted = compLevelLog * m_smoothingFactor;
    m_level = float(double(m_level) * (1.0 - double(m_smoothingFactor)) + double(weighted));
    update();
}

void CompMeterWidget::resetCompMeterSlot()
{
    m_level = 0.0f;
    update();
}

void CompMeterWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    QColor textColor = QApplication::palette().color(QPalette::WindowText);
    if (!isEnabled()) {
        textColor = QColor(QStringLiteral("#555555"));
        painter.setOpacity(0.35);
    }

    const int W = width();
    const int H = height();
    const int barWidth = int(m_barWidth);
    int x1 = 0;
    int x2 = barWidth - 1;
    // With a scale, side 1 keeps the bar at the left edge; other values move it to the right edge,
    // leaving the left for the labels.
    if (m_style == MonoWithScale && m_barSide != 1) {
        x1 = W - barWidth;
        x2 = W - 1;
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(m_barBackgroundColor);
    painter.drawRect(QRect(QPoint(x1, 0), QPoint(x2, H - 1)));

    const float shown = m_level < m_minimumLevel ? m_minimumLevel : std::min(m_level, 0.0f);
    // Both factors are 0 or negative, so the product is a pixel count from the top: height 120,
    // minimum -12 and level -3 give -3 * -10 = 30 rows.
    const int reduction = qRound(shown * (float(H) / m_minimumLevel));
    if (reduction > 0) {
        painter.setBrush(m_barColor);
        painter.drawRect(QRect(QPoint(x1, 0), QPoint(x2, reduction - 1)));
    }
    // Only the bar is faded when disabled; the labels show that state by their grey colour.
    painter.setOpacity(1.0);

    if (m_style == MonoWithScale) {
        drawScale(painter, textColor, x1, x2);
    }
}

void CompMeterWidget::drawScale(QPainter& painter, const QColor& textColor, int x1, int x2)
{
    if (m_barSide != 0 && m_barSide != 1) {
        return;
    }
    QFont font = painter.font();
    font.setPixelSize(9);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int fontHeight = metrics.height();
    const int H = height();

    // A minimum of -12 gives marks at -12, -9, -6, -3 and 0; the last is labelled "dB".
    for (float level = m_minimumLevel; level <= 0.0f; level += kScaleStep) {
        const int y = H - int((level - m_minimumLevel) / (0.0f - m_minimumLevel) * float(H));
        QString text;
        int baseline = y;
        if (level == 0.0f) {
            text = QStringLiteral("dB");
            // Text is drawn upwards from its baseline, so the top label is pushed down to stay
            // inside the widget.
            baseline = y + fontHeight - 2;
        } else {
            text = QString::number(int(level));
            if (level > m_minimumLevel) {
                baseline = y + fontHeight / 2 - 2;
                painter.setPen(QPen(Qt::black));
                if (m_barSide == 0) {
                    painter.drawLine(x1, y, x1 + 2, y);
                } else {
                    painter.drawLine(x2 - 2, y, x2, y);
                }
            }
        }
        const int x = m_barSide == 0 ? x1 - metrics.horizontalAdvance(text) - 2 : x2 + 4;
        // Set again for each label, because the tick above leaves a black pen.
        painter.setPen(textColor);
        painter.drawText(x, baseline, text);
    }
}
