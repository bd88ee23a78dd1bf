#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QMutex>
#include <QString>

#include "audio/graph/APBaseNode.h"
#include "audio/graph/APPlanarRing.h"
#include "audio/graph/APSourceTimer.h"

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;

// The graph source that plays the audio a Link contributor sends. The Link server pushes the
// received encoded bytes; the node decodes them with FFmpeg, converts them to the graph's rate
// as planar float and emits one block per tick of its own timer while a contributor is on
// (silence until its audio decodes), and none without one: it is then idle. Created through the AudioProcessor, which owns it; lives on the processing thread,
// called by the server from the GUI thread.
class APSrtSourceNode : public APBaseNode
{
    Q_OBJECT

public:
    // createNode passes the processor's block duration after rate and channel count.
    static constexpr bool kTakesBlockDuration = true;

    APSrtSourceNode(int sampleRate, int channelCount, float blockDuration);
    ~APSrtSourceNode() override;

    // Switches the block timer on or off; it runs on the node's thread while on and a
    // contributor is on.
    void setActive(bool active);
    // Idle while no contributor is on (between stopDecoding and startDecoding).
    bool isOutputIdle(int outputPortNum) const override;

    // Any thread.
    void pushData(const QByteArray& data);
    void setCodecHint(const QString& codec, int sampleRate, int channels);
    void startDecoding();
    void stopDecoding();

#ifdef RAVIX_LINK_TEST_HOOKS
    // Makes the next count resampler set-ups fail as if FFmpeg had refused them.
    static void failNextResamplerSetUps(int count);
    // Frames waiting in the FIFO, and received bytes kept, at the moment of the call.
    int fifoFrameCount();
    qint64 bufferedByteCount();
#endif

signals:
    void decodingStartedSignal();

public slots:
    void timerSlot();

private:
    bool initDecoderWithHints();
    bool initDecoder();
    bool initResampler();
    void freeDecoder();
    static int readPacket(void* opaque, uint8_t* buffer, int size);
    void decodeIntoFifo();
    void drainDecoder();

    // The tick's decoder set-up; true when a decoder became ready.
    bool setUpDecoder();
    bool openInput(const char* formatName);
    bool openCodec(bool useHints);
    bool followFrameFormat();
    void clearReadEnd();
    // Receive buffer steps; the caller holds m_receiveMutex.
    qint64 readableBytesLocked(qint64 wanted);
    void dropFrontLocked(qint64 newStartPos);
    void resetReceiveBufferLocked();

    // Fixed by the constructor; the output buffers are written by the tick only.
    int m_sampleRate = 0;
    int m_channelCount = 0;
    std::vector<std::vector<float>> m_channelBuffers;

    // Switched from any thread; the timer itself lives on the node's thread.
    APSourceTimer m_blockTimer;

    // Written by the server's thread, read by the tick's set-up (which runs under m_fifoMutex,
    // as do setCodecHint's writes).
    QString m_codecHint;
    int m_hintSampleRate = 0;
    int m_hintChannels = 0;
    bool m_hasHint = false;
    // A "flac" hint whose bytes come in Ogg pages, as a RAVIX station sends them; set by each
    // set-up from what it found at its start. The tick only.
    bool m_isOggFlac = false;

    // Guarded by m_receiveMutex: the received bytes, kept from the oldest byte a set-up may
    // still have to give back (m_markOffset) or else from the read position, and the unit
    // boundaries found in them. Positions ending in Pos count bytes from the stream's start.
    QMutex m_receiveMutex;
    QByteArray m_receiveBuffer;
    qint64 m_bufferStartPos = 0; // stream position of m_receiveBuffer[0]
    qint64 m_readPos = 0;        // next byte the decoder reads
    qint64 m_markPos = -1;       // where the set-up in progress began reading, -1 when none
    qint64 m_unitCursorPos = 0;  // first byte not known to lie in a complete unit
    int m_unitKind = 0;          // what the stream is cut into: unknown, Ogg, ADTS, MPEG audio, or none
    bool m_isOverflowing = false;

    std::atomic<bool> m_isActive{false};
    // setActive's switch, any thread.
    std::atomic<bool> m_isClockWanted{false};
    std::atomic<bool> m_isDecodeRequested{false};
    std::atomic<bool> m_isStopped{false};

    // Processing thread only (the read callback runs inside the tick).
    bool m_isProbing = false;
    int m_retryCountdown = 0;

    // Guarded by m_fifoMutex: the FIFO and the whole decoding pipeline. The tick holds it for
    // its set-up and decoding, stopDecoding and the destructor while they free the pipeline.
    QMutex m_fifoMutex;
    bool m_isDecoderReady = false;
    APPlanarRing m_fifo;
    std::vector<std::vector<float>> m_convertBuffers;
    std::vector<float*> m_convertPointers;
    AVFormatContext* m_formatContext = nullptr;
    AVIOContext* m_ioContext = nullptr;
    const AVCodec* m_decoder = nullptr;
    AVCodecContext* m_codecContext = nullptr;
    SwrContext* m_resampler = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_audioStreamIndex = -1;
    int m_resamplerInputFormat = -1;
    int m_resamplerInputRate = 0;
    int m_resamplerInputChannels = 0;
};
