#pragma once

#include <atomic>

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

// What the scan read from one track's file; numbers 0 and strings empty where the file or the
// decoder gives nothing.
struct MetadataResult {
    int uid = 0;
    QString title;
    QString artist;
    QString album;
    double duration = 0.0; // seconds
    QByteArray coverArt;   // the encoded picture
    int sampleRate = 0;
    int channels = 0;
    int bitDepth = 0;
    QString codec;
    double silenceStartEnd = 0.0; // seconds
    double silenceEndStart = 0.0; // seconds
};
Q_DECLARE_METATYPE(MetadataResult)
Q_DECLARE_METATYPE(QList<MetadataResult>)

// One track the scan reads: its library uid and its stored audio file.
struct MetadataRequest {
    int uid = 0;
    QString filePath;
};

// Reads the tags, cover, technical figures and silence marks of a list of tracks on a thread
// of its own, with a private file source node that belongs to no graph. Configured before its
// thread starts; while process runs only cancel is called from outside.
class MetadataLoaderWorker : public QObject
{
    Q_OBJECT

public:
    explicit MetadataLoaderWorker(QObject* parent = nullptr);

    // Replaces the list and the batch size (below 1 counts as 1) and clears the cancel flag.
    void setTracks(const QList<MetadataRequest>& tracks, int batchSize);
    void setSilenceThresholdDb(double thresholdDb) { m_silenceThresholdDb = thresholdDb; }
    // Any thread: honoured before the next file; the file in hand is completed.
    void cancel() { m_cancel = true; }

    // The machine's ideal thread count, unless a test has put another in its place (0 gives
    // the machine's back).
    static int idealThreadCount();
    static void setIdealThreadCountOverride(int count);
    // The requests dealt round-robin to that many workers (at least one): worker k gets
    // k, k + n, k + 2n, ...
    static QList<QList<MetadataRequest>> deal(const QList<MetadataRequest>& requests, int workerCount);

public slots:
    void process();

signals:
    void batchReady(QList<MetadataResult> results);
    void analyzingFile(QString displayName);
    void finished();

private:
    QList<MetadataRequest> m_tracks;
    int m_batchSize = 5;
    double m_silenceThresholdDb = -50.0;
    std::atomic_bool m_cancel{false};
};
