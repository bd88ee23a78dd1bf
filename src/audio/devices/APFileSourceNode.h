#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include "audio/graph/APBaseNode.h"
#include "audio/graph/APPlanarRing.h"
#include "audio/graph/APSourceTimer.h"

class QIODevice;
struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

// Decodes one local audio file at a time with FFmpeg and feeds it into the graph as a source
// with one non-interleaved output port at the graph's rate and channel count. Its own precise
// timer clocks its branch: one block per tick while playing, none otherwise (it is then idle). The processor owns it and
// moves it, timer included, to the processing thread; the player drives it from the GUI thread,
// and the library's metadata loader keeps a private instance on its worker thread for tags.
// While it plays, its own reader thread refills the ring, so the tick never waits on the file.
class APFileSourceNode : public APBaseNode
{
    Q_OBJECT

public:
    // createNode passes the processor's block duration after rate and channel count.
    static constexpr bool kTakesBlockDuration = true;

    enum FileSourceError : int {
        NoError = 0,
        OpenFailed = 1,
        NoAudioStream = 2,
        DecoderFailed = 4,
        ResamplerFailed = 5,
        SeekFailed = 6,
    };

    // The tags of the open file; empty strings and zeros where the file has none.
    struct Metadata
    {
        QString title;
        QString artist;
        QString album;
        QString albumArtist;
        QString genre;
        QString date;
        int track = 0;
        int disc = 0;
        QByteArray coverArt;
        QString coverArtMimeType;
    };

    APFileSourceNode(int sampleRate, int channelCount, float blockDuration);
    ~APFileSourceNode() override;

    FileSourceError openFile(const QString& path, bool loadCoverArt);
    void closeFile();
    void play();
    void pause();
    void stop();
    FileSourceError seek(double seconds);
    void enableTimer(bool enable);

    bool isTimerEnabled() const;
    bool isActive() const;
    bool isFileOpen() const;
    double getDuration() const;
    double getPosition() const;
    int getFileSampleRate() const;
    int getFileChannelCount() const;
    int getBitsPerSample() const;
    QString getCodecName() const;
    QString getFilePath() const;
    Metadata getMetadata() const;

    // Idle while it does not play, once the silence that follows a stop has been sent, and
    // until its timer ticks after a start. Processing thread.
    bool isOutputIdle(int outputPortNum) const override;

    // Pull path: copies up to frameCount frames per channel from the ring, without padding.
    int readAudioData(float** channels, int frameCount);

    bool saveCoverArt(const QString& filePath);
    void printMetadata() const;

    // One of "image/jpeg", "image/png", "image/bmp" or "image/unknown", by magic bytes.
    static QString detectImageMimeType(const char* data, qint64 size);

signals:
    void playbackFinished();
    void positionChanged(double positionSeconds);
    void activeStateChanged(bool active);
    // Emitted by play() on its caller's thread before the first block of a start is made, so
    // a direct receiver is done before that block flows.
    void aboutToPlay();

private slots:
    void timerSlot();

private:
    FileSourceError initDecoder();
    FileSourceError initResampler();
    void freeDecoder();
    void decodeMore();
    void decodeUntil(int targetFill, int maxNewFrames);
    bool receiveFrames(int frameBudget);
    bool convertPendingFrame(int frameLimit);
    void dropPendingFrame();
    bool followFrameFormat();
    bool prepareResamplerInput(int channelCount, int sampleFormat);
    int ringFill() const;
    void requestRefill();
    void readerLoop();
    void releaseConversionBuffers();
    // Takes the fields of one tag dictionary: all of them (a key that occurs twice, the later
    // entry), or with onlyEmptyFields those the record does not hold yet.
    void readTags(const AVDictionary* tags, bool onlyEmptyFields);
    void readMetadata(bool loadCoverArt);
    void extractCoverArtFromMp4();
    static bool findMp4Atom(QIODevice& file, const QByteArray& type, qint64 containerEnd, qint64* payloadStart,
                            qint64* atomEnd);
    void stopTimer();
    // Processing thread, from an idle tick: a block of the silent tail that follows a stop,
    // or, once it is sent, a rest of the timer until play() starts it again.
    void sendSilentTailBlock();

    APSourceTimer m_blockTimer;

    // Guards the FFmpeg objects, the decoder's state and the conversion buffers. Taken by the
    // caller's operations and by the reader thread's refill, never by the tick: a read of a file
    // on a stalled disk or network share holds it for as long as the read takes.
    mutable QMutex m_decoderMutex;
    AVFormatContext* m_formatContext = nullptr;
    const AVCodec* m_decoder = nullptr;
    AVCodecContext* m_codecContext = nullptr;
    SwrContext* m_resampler = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_audioStreamIndex = -1;
    int m_resamplerInputFormat = -1;
    int m_resamplerInputRate = 0;
    int m_resamplerInputChannels = 0;
    // The demuxer has no more packets and the decoder was told so; end of input follows once
    // the decoder has handed out its last frame and that frame is in the ring.
    bool m_isDemuxerDone = false;
    // A decoded frame whose conversion did not fit into the ring at once; m_frameOffset of
    // its samples are converted, the rest waits for the next refill.
    bool m_isFramePending = false;
    int m_frameOffset = 0; // file frames
    // Frames the running refill has put into the ring.
    int m_writtenFrames = 0;

    // Guards the ring, the end-of-input flag and the position's updates, for no longer than a
    // copy: the tick takes it, and the decoder's holder takes it to write and to restart.
    mutable QMutex m_ringMutex;
    APPlanarRing m_ring;
    // The last converted frame is in the ring: nothing more follows until a seek or a new file.
    std::atomic<bool> m_endOfInput{false};

    // The reader thread waits for a refill request from the tick, or for its end.
    std::mutex m_readerMutex;
    std::condition_variable m_readerCondition;
    bool m_isRefillWanted = false; // guarded by m_readerMutex
    bool m_isReaderStopping = false; // guarded by m_readerMutex
    std::thread m_reader;

    std::vector<std::vector<float>> m_convertBuffers;
    std::vector<float*> m_convertPointers;
    std::vector<const uint8_t*> m_inputPointers;

    // Written by the caller's thread and by the tick; atomic so neither sees a torn value.
    std::atomic<bool> m_isActive{false};
    // enableTimer's switch: the timer runs while it is on and the deck plays.
    std::atomic<bool> m_isClockWanted{false};
    // Written by the tick: silent blocks still to send after a stop; read by isOutputIdle.
    std::atomic<int> m_silentTicksLeft{0};
    std::atomic<bool> m_isFileOpen{false};
    std::atomic<double> m_duration{0.0}; // seconds
    std::atomic<double> m_position{0.0}; // seconds
    std::atomic<int> m_fileSampleRate{0};
    std::atomic<int> m_fileChannelCount{0};
    std::atomic<int> m_bitsPerSample{0};

    // Fixed by the constructor.
    int m_sampleRate = 0;
    int m_channelCount = 0;

    // Written and read by the thread that opens files (the player's, or the loader's own).
    QString m_filePath;
    QString m_codecName;
    Metadata m_metadata;
};
