#pragma once

#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>

#include "encoders/CodecEncoder.h"

struct OpusEncoder;

// Opus codec of the encoder facade: 20 ms frames of 48000 Hz audio, encoded by libopus and
// written as Ogg Opus pages. A song change or a stream-end request ends the current logical
// stream and starts a new one in the middle of the audio without a gap, so the output is a
// chained Ogg stream. Owned by its Encoder; encode runs on the encoder thread, the song and
// stream requests come from the GUI thread and serialise with it on the frame's lock.
class OPUSEncoder : public CodecEncoder
{
public:
    // The settings store's numbers; any value other than CBR selects VBR.
    enum class BitRateMode : int {
        CBR = 0,
        VBR = 1,
    };

    enum ErrorCode : int {
        NoError = 0,
        NotInitialized = 1,
        InitFailed = 2,
        // Left unused by the codec itself; the frame refuses empty calls with it.
        EmptyCall = 3,
        RingWriteFailed = 4,
        ConversionFailed = 8,
    };

    explicit OPUSEncoder(QObject* parent = nullptr);
    ~OPUSEncoder() override;

    // Stream states between calls: 0 closed, 1 running, 3 ended (the last call's output
    // closed the logical stream), 5 restarted (the last call's output began a new one),
    // 6 stream end requested. 2 (ending) and 4 (restarting) exist only inside encode.

    // Stores "TITLE=" and the song for the next stream's comment header and requests the end
    // of the current stream; 1 in state 0.
    int updateSong(const QString& song);
    // A stream-end request (6) that arrives while a restart is under way is held until the
    // restart has finished, so no packet ever follows an end-of-stream page.
    void setState(int newState) override;

    // Parameters besides the shared ones, read by init: bandwidth 0..4 (narrowband to
    // fullband), audioType 0 music, other speech; quality 0..10 (complexity 10 - quality).
    int bandwidth = 4;
    int audioType = 0;
    int quality = 0;
    BitRateMode bitRateMode = BitRateMode::CBR;
    // UTF-8 value of the "ENCODER=" comment, taken by init and reInit.
    QByteArray encoderSoftwareName;

protected:
    int privateInit() override;
    int privateClose() override;
    // Encodes what the ring holds, the last partial frame padded with silence.
    int flush(char* out, int outSize) override;
    int encodeFromRing(char* out, int outSize) override;
    int privateOutputSampleRate() const override;
    int privateInputSampleRate() const override;
    int privateBitRate() const override;

    // The running libopus encoder (null while closed), for subclasses that read its settings.
    OpusEncoder* libraryEncoder() const;

private:
    struct OggStream;

    // Every private function runs with the frame's mutex held.
    void startLogicalStream();
    QByteArray identificationPacket() const;
    QByteArray commentPacket() const;
    void applyBitRateChange();
    void encodeFrame(const float* frame, bool isLast);
    void drainPages();
    void recordNotInitialized(const char* prettyFunction);

    // Guarded by the frame's mutex.
    OpusEncoder* m_opus = nullptr;
    OggStream* m_ogg = nullptr;
    int m_appliedBitRate = 0;
    int m_preSkip = 0;
    long long m_granulePosition = 0;
    int m_frameBytes = 0;
    // "TITLE=" and the title, at most 255 bytes; empty until the first song.
    QByteArray m_titleComment;
    // encoderSoftwareName as init took it; restarts on the encoder thread read only this.
    QByteArray m_softwareName;
    // A stream-end request that arrived during a restart, applied once it has finished.
    bool m_isEndHeld = false;
    std::vector<float> m_frame;
    std::vector<unsigned char> m_packet;
    std::vector<float> m_savedFrame;

    // Valid inside encodeFromRing and flush: where drained pages go.
    char* m_out = nullptr;
    int m_outSize = 0;
    int m_outOffset = 0;
};
