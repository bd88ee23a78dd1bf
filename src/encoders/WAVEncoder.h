#pragma once

#include <atomic>

#include <QByteArray>
#include <QObject>

#include "core/LastError.h"

// Turns interleaved float blocks into little-endian PCM of 16, 24 or 32 bits for WAV
// recording files and builds the 44-byte header in front of them. Owned by its Encoder (the
// parent). No lock: the parameters are fixed before init, encode runs on the encoder thread
// and getHeader, called from the GUI thread, reads only the parameters; the active flag,
// switched by the GUI thread while blocks arrive, is atomic.
class WAVEncoder : public QObject, public LastError
{
    Q_OBJECT

public:
    enum class ErrorCode : int {
        NoError = 0,
        NotActive = 1,
        InvalidBitDepth = 3,
        BufferTooSmall = 4,
    };

    explicit WAVEncoder(QObject* parent);
    ~WAVEncoder() override;

    // Each returns 0 or an ErrorCode value.
    int init();
    int reInit();
    int close();

    // Converts exactly frameCount frames of channelCount floats into encBuf; returns the
    // bytes written, or 0 after a recorded failure. Out-of-range and NaN samples saturate.
    int encode(const float* pcmBuf, char* encBuf, int frameCount, int encBufSize);

    int getInputSampleRate(int& rate) const;
    int getOutputSampleRate(int& rate) const;
    int getChannelCount(int& count) const;
    int isActive() const;
    void setActive(int isActiveValue);

    // The header of a file of totalFileSize bytes: the header itself followed by samples
    // only. Sizes from 4 GiB on saturate, as the format cannot hold them.
    QByteArray getHeader(quint64 totalFileSize) const;

    // Parameters, written by the facade's setters before init. sampleRate in Hz.
    int sampleRate = 48000;
    int channelCount = 2;
    int bitDepth = 16;

private:
    // 1 after a successful init; read by the facade after every encode as the stream state.
    std::atomic<int> active{0};
};
