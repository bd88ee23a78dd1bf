#pragma once

#include <memory>

#include <QByteArray>
#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

#include "core/LastError.h"

class ClockTimer;
class LoudnessMeter;
class NoDataWatch;
class WidgetClock;

// The level meter: per side a peak bar, an RMS bar over it and a peak-hold marker in dB from a
// floor to 0 dB, with the short-term loudness read-out that runs on the same blocks. Blocks
// arrive as queued calls from the audio processor thread, each with its own copy of the
// samples. GUI thread; owned by its parent widget.
class VUMeterWidget : public QWidget, public LastError
{
    Q_OBJECT

public:
    enum Style : int {
        MonoWithScale = 0,
        Mono = 1,
        StereoWithScale = 2,
        Stereo = 3,
    };

    explicit VUMeterWidget(QWidget* parent = nullptr);
    ~VUMeterWidget() override;

    void setMeterStyle(VUMeterWidget::Style style);
    Style meterStyle() const;
    void setMonoBarSide(int side);
    void setBackgroundColor(const QColor& color);
    void setMinimumLevel(float dB);
    float minimumLevel() const;
    void setSampleRate(int sampleRate);
    void setLUFSEnabled(bool enabled);
    static QString lufsText(float lufs);

    double levelPeakLeft() const;
    double levelPeakRight() const;
    double levelMeanLeft() const;
    double levelMeanRight() const;
    double peakHoldLeft() const;
    double peakHoldRight() const;
    int barWidth() const;

    void startDecay();
    // The clock the display pacing and the timers read; null means the real
    // one. Set it before the first block.
    void setClock(WidgetClock* clock);

signals:
    void lufsUpdated(float shortTermLUFS);

public slots:
    void updateVUMeterSlot(QByteArray pcmBuf, int channelCount, int frameCount);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Per side: the values drawn, the hold and its fall.
    struct Side {
        float mean = -54.0F;
        float peak = -54.0F;
        float hold = -54.0F;
        bool isHoldFalling = false;
        float holdFall = 0.0F;
        // The hold falls from holdEndMs on, unless a new peak comes first.
        bool isHoldWaiting = false;
        qint64 holdEndMs = 0;
    };
    struct Painted {
        float mean[2] = {0, 0};
        float peak[2] = {0, 0};
        float hold[2] = {0, 0};
    };

    void updateDisplay();
    void updateHold(int side, float peakMaximum);
    void decayTick();
    void repaintChangedSides();
    bool levelsChanged() const;
    bool isSideDrawn(int side) const;
    QRect barRect(int side) const;
    bool sideChanged(int side) const;
    Painted clampedLevels() const;
    void drawBar(class QPainter& painter, const QRect& rect, const Side& side) const;
    void updateScalePixmap(const QColor& scaleColor);
    void drawScale(class QPainter& painter, const QColor& scaleColor, int height) const;
    void drawTicks(class QPainter& painter, int side) const;
    int scaleY(float level, int barHeight) const;
    QRect scaleNumbersRect() const;
    void applyFixedWidth();
    bool isStereoStyle() const;
    bool hasScale() const;

    Style m_style = Stereo;
    int m_monoBarSide = 0;
    int m_barWidth = 8;
    float m_floor = -54.0F;
    float m_yellowThreshold = -6.0F;
    float m_redThreshold = -3.0F;
    Side m_sides[2];
    int m_holdTimeMs = 500;
    float m_holdFallStep = 0.35F;
    float m_meanReleaseFactor = 0.1F;
    float m_peakReleaseFactor = 0.1F;
    int m_noDataTimeoutMs = 250;

    // Maxima since the last display update: peak left, peak right, RMS left, RMS right.
    float m_blockPeak[2] = {-200.0F, -200.0F};
    float m_blockRms[2] = {-200.0F, -200.0F};
    qint64 m_displayClockStartMs = 0;

    bool m_isLufsEnabled = false;
    float m_momentaryLufs = -70.0F;
    float m_shortTermLufs = -70.0F;
    std::unique_ptr<LoudnessMeter> m_loudnessMeter;

    QColor m_barBackgroundColor = Qt::darkGray;
    QColor m_rmsColors[3] = {Qt::darkGreen, Qt::darkYellow, Qt::darkRed};
    QColor m_peakColors[3] = {Qt::green, Qt::yellow, Qt::red};
    QColor m_customBackground = Qt::black;
    bool m_hasCustomBackground = false;

    WidgetClock* m_clock = nullptr;
    std::shared_ptr<NoDataWatch> m_noDataWatch;
    ClockTimer* m_decayTimer = nullptr;

    Painted m_painted;
    bool m_isPaintedOnce = false;

    // What the cached scale was drawn for.
    QPixmap m_scalePixmap;
    QSize m_scaleSize;
    int m_scaleStyle = -1;
    int m_scaleBarSide = -1;
    float m_scaleFloor = 0.0F;
    bool m_scaleEnabled = false;
    QColor m_scaleColor;
    qreal m_scaleDevicePixelRatio = 0.0;
};
