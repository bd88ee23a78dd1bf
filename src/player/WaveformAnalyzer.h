#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>

#include "player/SilenceTimes.h"

// A deck's waveform: the lowest and highest sample of every block of samples of a track,
// decoded to mono on Qt's global thread pool. Also the silence detection at either end of a
// track, which runs on its caller's worker thread.
class WaveformAnalyzer : public QObject
{
    Q_OBJECT

public:
    explicit WaveformAnalyzer(QObject* parent = nullptr);
    // Cancels a running analysis and waits up to 500 ms for it; one that outlives the wait
    // delivers nothing.
    ~WaveformAnalyzer() override;

    // Starts an analysis in the background, after cancelling a running one.
    void analyze(const QString& filePath, int samplesPerPeak);
    void cancel();
    bool isRunning() const;

    // Empty when the file cannot be decoded; a NaN duration is not examined at all.
    static std::optional<SilenceTimes> detectSilence(const QString& filePath, double durationSeconds,
                                                     double thresholdDb);

signals:
    void analysisProgress(float fraction);
    void analysisComplete(QList<float> minPeaks, QList<float> maxPeaks, double duration);
    void analysisFailed(QString error);

private:
    // What an analysis task shares with its analyzer. The task holds it too, so it outlives
    // an analyzer that stopped waiting for the task.
    struct RunState {
        std::atomic_bool cancel{false};
        std::atomic_bool running{false};
        quint64 runNumber = 0;
    };

    void cancelAndWait();
    // GUI thread: whether the results of that run may still be delivered.
    bool isCurrentRun(quint64 runNumber) const;

    std::shared_ptr<RunState> m_run;
    quint64 m_runNumber = 0;
};
