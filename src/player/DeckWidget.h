#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

class APFileSourceNode;
class APGainNode;
class APSignalSinkNode;
class FloatSlider;
class QDragMoveEvent;
class QDropEvent;
class QPushButton;
class VUMeterWidget;
class WaveformAnalyzer;

namespace Ui {
class DeckWidget;
}

// One player deck: shows the loaded track (title, artist, cover, overview and zoomed
// waveform, elapsed and remaining time, level) and drives the deck's file source node, its
// gain node and its meter. It can skip the silence before and after a track and repeat it;
// LIVE and Cue are only buttons here, the player window decides what they do to the mix. It
// accepts one library track dragged from this program's library. The nodes are borrowed
// from the processing graph and handed over again after every graph build. GUI thread.
class DeckWidget : public QWidget
{
    Q_OBJECT

public:
    // A deck's playback, carried across a graph rebuild.
    struct DeckState {
        bool active = false;
        bool loaded = false;
        QString filePath;
        double positionSeconds = 0.0;
    };

    explicit DeckWidget(QWidget* parent = nullptr);
    ~DeckWidget() override;

    // 0 is deck A, any other value deck B.
    void setDeckIndex(int deckIndex);
    int getDeckIndex() const { return m_deckIndex; }
    void setSourceNode(APFileSourceNode* node);
    APFileSourceNode* getSourceNode() const;
    void setGainNode(APGainNode* node);
    APGainNode* getGainNode() const;
    void setSignalSinkNode(APSignalSinkNode* node);

    // False when there is no node or the file cannot be opened; the deck is then empty and
    // emits nothing but the end of a track that was playing. Does not start playback.
    bool loadTrack(const QString& filePath, const QString& title, const QString& artist, const QPixmap& cover,
                   bool skipLeadingSilence, bool skipTrailingSilence, double silenceStartEnd, double silenceEndStart);
    void setSilenceSkip(bool skipLeadingSilence, bool skipTrailingSilence, double silenceStartEnd,
                        double silenceEndStart);
    void ejectTrack();

    bool isPlaying() const;
    bool isLoaded() const;
    double getDuration() const { return m_duration; }
    // Where the track counts as ended: the trailing silence mark when it is skipped.
    double getEndPosition() const;
    double getPosition() const;
    QString getFilePath() const { return m_filePath; }

    void setDropEnabled(bool enabled);
    bool isDropEnabled() const { return m_dropEnabled; }
    bool isOnAir() const;
    void setOnAir(bool on);
    bool isCueActive() const;
    void setCueActive(bool active);
    void setCueAvailable(bool available);
    bool isRepeatEnabled() const;
    void setVolumePercent(int percent);
    int getVolumePercent() const;

    DeckState getState() const;
    // Reopens the state's file on the node a graph rebuild handed over, at its position, and
    // plays when it played. True when there was nothing to restore or it was restored; false
    // without a node or when the file cannot be opened, which leaves the deck empty.
    bool restoreState(const DeckState& state);

    // The controls bound to MIDI commands.
    QPushButton* getPlayPauseButton() const;
    QPushButton* getStopButton() const;
    QPushButton* getOnAirButton() const;
    FloatSlider* getVolumeSlider() const;

    // mm:ss below an hour, h:mm:ss from there on; a negative time counts as 0.
    static QString formatTime(int seconds);

signals:
    void trackFinished();
    void ejectRequested();
    void stopRequested();
    void onAirChanged(bool on);
    void cueChanged(bool on);
    void playStateChanged(bool playing);
    void positionUpdate(double positionSeconds, double durationSeconds);
    // A single track of this program's library was dropped: its uid.
    void libraryRowDropped(int uid);
    void waveformAnalysisStarted(QString displayTitle);
    void waveformAnalysisFinished(QString displayTitle);

public slots:
    void play();
    void pause();
    void stop();
    void volumeSlider_valueChanged(float value);
    void positionChangedSlot(double positionSeconds);
    void playbackFinishedSlot();
    void waveformSeekRequested(double positionSeconds);
    void waveformAnalysisComplete(QList<float> minPeaks, QList<float> maxPeaks, double duration);
    void waveformAnalysisProgress(float fraction);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void on_playPauseButton_clicked();
    void on_stopButton_clicked();
    void on_repeatButton_clicked();
    void ejectButtonClicked();

private:
    QColor deckColor() const;
    double startPosition() const;
    void seekTo(double seconds);
    // Back to the empty deck's display; the node is left as it is.
    void clearDisplay();
    void updateControls();
    void updateTimeLabels(double positionSeconds);
    void setRemainingWarning(bool active);
    void updateFrameStyle(bool highlighted);
    // Accepts a drag the deck would take, refuses any other; true when accepted.
    bool acceptDrag(QDragMoveEvent* event) const;

    Ui::DeckWidget* ui = nullptr;
    int m_deckIndex = 0;
    // Borrowed from the processing graph, which may delete them in a rebuild.
    QPointer<APFileSourceNode> m_sourceNode;
    QPointer<APGainNode> m_gainNode;
    QPointer<APSignalSinkNode> m_signalSinkNode;
    double m_duration = 0.0; // seconds
    QString m_filePath;
    QString m_displayTitle;
    VUMeterWidget* m_vuMeter = nullptr;
    WaveformAnalyzer* m_waveformAnalyzer = nullptr;
    double m_silenceStartEnd = 0.0; // seconds; 0 or less means no leading silence
    double m_silenceEndStart = 0.0; // seconds; 0 or less means no trailing silence
    bool m_skipLeadingSilence = false;
    bool m_skipTrailingSilence = false;
    bool m_lastPlayingState = false;
    bool m_dropEnabled = true;
    bool m_remainingWarningActive = false;
    QColor m_normalTimeColor;
};
