#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

class QPainter;

// Draws a track's waveform from its peak lists, either the whole track (overview) or a few
// seconds around the playhead (zoom), with a playhead that moves smoothly between the
// deck's position reports, the marks where the audio starts and ends, and a progress line
// while the peaks are being computed. Clicks and drags seek in the overview; in the zoom
// view a drag scrubs the waveform under the fixed playhead and the wheel changes the span.
// Plays nothing itself: the deck feeds it and acts on its signals. GUI thread.
class WaveformWidget : public QWidget
{
    Q_OBJECT

public:
    enum ViewMode : int {
        OverviewMode = 0,
        ZoomMode = 1,
    };

    static constexpr double kMinZoomWindowSeconds = 2.0;
    static constexpr double kMaxZoomWindowSeconds = 60.0;
    static constexpr int kRulerHeight = 16;

    explicit WaveformWidget(QWidget* parent = nullptr);

    // Keeps the positions; ends the analysing state.
    void setPeaks(const QList<float>& minPeaks, const QList<float>& maxPeaks, double durationSeconds);
    void clear();
    void setPosition(double positionSeconds);
    void setPlaying(bool playing);
    void setViewMode(int mode);
    void setRulerVisible(bool visible);
    // The played side and the progress line take the first colour.
    void setColors(const QColor& playedColor, const QColor& unplayedColor);
    void setSilenceMarkers(bool showStart, bool showEnd, double silenceStartEnd, double silenceEndStart);
    // A negative fraction means no analysis runs; above 1 counts as 1.
    void setAnalysisProgress(float fraction);

    int viewMode() const { return m_mode; }
    bool isPlaying() const { return m_isPlaying; }
    double displayPosition() const { return m_displayPosition; }
    double zoomWindowSeconds() const { return m_zoomWindow; }
    // The ruler's two texts as the overview draws them: elapsed, and "-" with the remaining time.
    QString elapsedRulerText() const;
    QString remainingRulerText() const;

    // mm:ss below an hour, h:mm:ss from there on; a negative time counts as 0.
    static QString formatTime(int seconds);

signals:
    void seekRequested(double positionSeconds);
    // A scrub begins while the deck plays, and ends.
    void pauseRequested();
    void playRequested();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void smoothTick();

private:
    bool hasWaveform() const;
    qreal pixelRatio() const;
    int physicalColumns() const;
    int playheadColumnAt(double positionSeconds) const;
    double secondsPerZoomColumn() const;
    void markDirty();
    void renderCache(int width, int height, qreal ratio);
    void drawOverview(QPainter& painter, int width, int height, qreal ratio) const;
    void drawZoom(QPainter& painter, int width, int height, qreal ratio) const;
    void drawProgress(QPainter& painter, int width, int height) const;
    void drawRulerTexts(QPainter& painter, int width, int height) const;
    void drawSilenceMarkers(QPainter& painter, int width, int height) const;
    double seekTimeAt(qreal x) const;

    QList<float> m_minPeaks;
    QList<float> m_maxPeaks;
    double m_duration = 0.0;         // seconds
    double m_reportedPosition = 0.0; // seconds
    qint64 m_reportTimeNs = 0;       // m_clock reading at the last report
    double m_displayPosition = 0.0;  // seconds
    int m_playheadColumn = 0;        // physical pixels
    int m_mode = OverviewMode;
    double m_zoomWindow = 10.0; // seconds across the zoom view
    bool m_isRulerVisible = true;
    bool m_isDragging = false;
    bool m_isPlaying = false;
    bool m_isScrubbing = false;
    bool m_resumeAfterScrub = false;
    int m_scrubStartX = 0;
    double m_scrubStartPosition = 0.0; // seconds

    QColor m_playedColor{0xA0, 0xA0, 0xA0};
    QColor m_unplayedColor{0xA0, 0xA0, 0xA0};
    QColor m_backgroundColor{0x11, 0x11, 0x11};
    QColor m_playheadColor{0xFF, 0xFF, 0xFF};
    QColor m_centreLineColor{0x33, 0x33, 0x33};
    QColor m_startMarkerColor{0x00, 0xBB, 0x00};
    QColor m_endMarkerColor{0xBB, 0x00, 0x00};
    QColor m_progressColor{0xA0, 0xA0, 0xA0};
    float m_analysisProgress = -1.0F;

    double m_silenceStart = 0.0; // seconds
    double m_silenceEnd = 0.0;   // seconds
    bool m_showStartMarker = false;
    bool m_showEndMarker = false;

    // The waveform layer at device resolution, reused until something in it changes.
    QPixmap m_cache;
    bool m_isCacheDirty = true;
    QTimer m_smoothTimer;
    QElapsedTimer m_clock;
};
