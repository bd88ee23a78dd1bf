/*
 * Draws a lamp from two pieces of state, the colour and whether it is lit at this moment. setState
 * sets the lit flag directly or lets the blink timer toggle it, and each change schedules a
 * repaint that derives all shades from the one colour.
 */
#include "LEDWidget.h"

#include <QPainter>
#include <QRadialGradient>

namespace {

constexpr int kBlinkIntervalMs = 500;
// Qt's lighter and darker factors, in percent.
constexpr int kLitDarkness = 150;
constexpr int kUnlitDarkness = 400;
constexpr int kHighlightLightness = 150;
// A factor of 100 leaves the colour as it is.
constexpr int kMidDarkness = 100;
constexpr int kEdgeDarkness = 200;
// The lamp leaves this many pixels of the width for the glow around it.
constexpr int kGlowMargin = 10;

} // namespace

LEDWidget::LEDWidget(QWidget* parent)
    : QWidget(parent)
{
    m_blinkTimer.setInterval(kBlinkIntervalMs);
    connect(&m_blinkTimer, &QTimer::timeout, this, [this] {
        m_isLit = !m_isLit;
        update();
    });
}

void LEDWidget::setColor(const QColor& color)
{
    if (color == m_color) {
        return;
    }
    m_color = color;
    update();
}

QColor LEDWidget::color() const
{
    return m_color;
}

void LEDWidget::setState(int state)
{
    // The same state again must not restart the blink phase.
    if (state == m_state) {
        return;
    }
    m_state = state;
    switch (state) {
    case 0:
        m_isLit = false;
        m_blinkTimer.stop();
        break;
    case 1:
        m_isLit = true;
        m_blinkTimer.stop();
        break;
    case 2:
        // The lit flag is left alone, so blinking starts from the current look: an unlit lamp
        // stays dark for the first 500 ms.
        m_blinkTimer.start(kBlinkIntervalMs);
        break;
    default:
        // The timer is not touched either: a blinking lamp given state 5 goes on blinking.
        break;
    }
    update();
}

int LEDWidget::state() const
{
    return m_state;
}

bool LEDWidget::isLit() const
{
    return m_isLit;
}

void LEDWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int w = width();
    const int cx = w / 2;
    const int cy = height() / 2;
    const QColor base = m_color.darker(m_isLit ? kLitDarkness : kUnlitDarkness);

    if (m_isLit) {
        QRadialGradient glow(QPointF(cx, cy), cx);
        glow.setColorAt(0.0, base);
        glow.setColorAt(1.0, Qt::transparent);
        painter.setBrush(glow);
        painter.drawEllipse(QRect(0, cy - cx, w, w));
    }

    // The width alone sets the size; the height only centres the lamp. A width of 40 gives a lamp
    // 30 across with radius 15, inside a glow of radius 20.
    const int d = w - kGlowMargin;
    const int r = d / 2;
    const int t = d / 5;
    // The focal point sits up and to the left by a fifth of the diameter, which keeps it inside
    // the circle and makes the white spot look like reflected light.
    QRadialGradient lamp(QPointF(cx, cy), r, QPointF(cx - t, cy - t));
    lamp.setColorAt(0.0, Qt::white);
    lamp.setColorAt(0.3, base.lighter(kHighlightLightness));
    lamp.setColorAt(0.8, base.darker(kMidDarkness));
    lamp.setColorAt(1.0, base.darker(kEdgeDarkness));
    painter.setBrush(lamp);
    painter.drawEllipse(QRect(cx - r, cy - r, d, d));
}
