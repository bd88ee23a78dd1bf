#pragma once

#include <QColor>
#include <QWidget>

#include "core/LastError.h"

// The gain-reduction meter of the effects dialog: a bar hanging from the top edge that grows
// with the reduction a compressor or limiter reports (dB, 0 or below), beside a dB scale from
// 0 at the top to the minimum level at the bottom. The reports come from the processing
// thread as queued calls of updateCompMeterSlot and are smoothed here. GUI thread.
class CompMeterWidget : public QWidget, public LastError
{
    Q_OBJECT

public:
    enum Style : int {
        MonoWithScale = 0,
        Mono = 1,
    };

    explicit CompMeterWidget(QWidget* parent = nullptr);
    ~CompMeterWidget() override;

    // Fixes the width to suit the style; any other value keeps the width and draws like Mono.
    void setMeterStyle(Style style);
    void setBarSide(int barSide);
    void setBarBackgroundColor(const QColor& color);
    void setBarColor(const QColor& color);
    // Only finite factors from 0 to 1; anything else keeps the previous factor.
    void setSmoothingFactor(float smoothingFactor);
    // Only finite levels below 0 and not below -120 dB, so the painting never divides by zero,
    // draws outside the widget or runs its scale without end.
    void setMinimumLevel(float minimumLevel);

    float level() const { return m_level; }

public slots:
    // Ignores non-finite reports, which would otherwise stick in the smoothed level for good.
    void updateCompMeterSlot(float compLevelLog);
    void resetCompMeterSlot();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawScale(QPainter& painter, const QColor& textColor, int x1, int x2);

    float m_level = 0.0f;
    float m_smoothingFactor = 0.4f;
    float m_minimumLevel = -12.0f;
    float m_barWidth = 8.0f;
    QColor m_barBackgroundColor = QColor(Qt::darkGray);
    QColor m_barColor = QColor(Qt::green);
    Style m_style = MonoWithScale;
    int m_barSide = 0;
};
