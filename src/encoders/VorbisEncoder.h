#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "encoders/CodecEncoder.h"

// Ogg Vorbis codec of the encoder facade, on libvorbis and libogg. A song change ends the
// current logical stream and starts the next with the title in its comment header, so the
// output is a chained Ogg stream. Owned by its Encoder; encode runs on the encoder thread,
// the song and new-stream requests come from the GUI thread and serialise with it on the
// frame's lock.
class VorbisEncoder : public CodecEncoder
{
public:
    // The settings store's numbers; any value other than CBR and ABR selects VBR.
    enum class BitRateMode : int {
        CBR = 0,
        VBR = 1,
        ABR = 2,
    };

    enum ErrorCode : int {
        NoError = 0,
        NotInitialized = 1,
        InitFailed = 2,
        EmptyCall = 3,
        RingWriteFailed = 5,
        ConversionFailed = 6,
    };

    explicit VorbisEncoder(QObject* parent = nullptr);
    ~VorbisEncoder() override;

    // Drops the buffered audio and the current logical stream without ending it; the next
    // encode begins a new one with its header pages. 1 in state 0.
    int startNewStream();
    // Keeps the title for the next logical stream's comment header and, while running,
    // requests the end of the current one. 1 in state 0.
    int updateSong(const QString& song);

    // Parameters besides the shared ones: vbrQuality 0.0..1.0, ABR limits in kbit/s (below 1
    // means none), the UTF-8 ENCODER comment ("RAVIX" when empty) and TITLE comment.
    BitRateMode bitRateMode = BitRateMode::VBR;
    float vbrQuality = 1.0f;
    int abrMinBitRate = 0;
    int abrMaxBitRate = 0;
    std::string encoderSoftwareName;
    std::string songTitle;

protected:
    int privateInit() override;
    int privateClose() override;
    // Encodes what the ring holds, then ends the logical stream.
    int flush(char* out, int outSize) override;
    int encodeFromRing(char* out, int outSize) override;
    int privateOutputSampleRate() const override;
    int privateBitRate() const override;
    int privateChannelCount() const override;

private:
    struct LibraryState;

    // Every private function runs with the frame's mutex held.
    // A frameCount of 0 ends the logical stream.
    int encodeFrames(const float* pcm, char* out, int outSize, int frameCount);
    int writeHeaderPages(char* out, int outSize);
    // Copies the current page; 0 when it does not fit.
    int copyPage(char* out, int outSize);
    void recordNotInitialized(const char* prettyFunction);

    // Guarded by the frame's mutex.
    std::unique_ptr<LibraryState> m_library;
    bool m_headersWritten = false;
    // The ring's whole capacity, so emptying the ring always fits.
    std::vector<float> m_readBuffer;
};
