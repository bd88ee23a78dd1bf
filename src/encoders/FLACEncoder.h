#pragma once

#include <cstdint>
#include <vector>

#include <FLAC++/encoder.h>
#include <QByteArray>
#include <QObject>
#include <QString>

#include "core/RingBuffer.h"
#include "encoders/CodecEncoder.h"

// FLAC codec of the encoder facade, on libFLAC++. Type Stream gives Ogg FLAC, where a song
// change ends the logical stream and starts the next with the title in its comment block;
// type File (and an unset type) gives native FLAC, whose STREAMINFO is only known once the
// stream is finished and is kept for the recorder to write back into the file's header.
// Owned by its Encoder; encode runs on the encoder thread, song changes and flush requests
// come from the GUI thread and serialise with it on the frame's lock.
class FLACEncoder : public FLAC::Encoder::Stream, public CodecEncoder
{
public:
    enum class EncoderType : int {
        NotSet = 0,
        Stream = 1,
        File = 2,
    };

    enum ErrorCode : int {
        NoError = 0,
        NotInitialized = 1,
        ConverterFailed = 2,
        EmptyCall = 3,
        OggSetupFailed = 8,
        PlainSetupFailed = 9,
        BlockTooLarge = 10,
        RingWriteFailed = 11,
        ConversionFailed = 12,
    };

    explicit FLACEncoder(QObject* parent = nullptr);
    ~FLACEncoder() override;

    // libFLAC++ has an init of its own; callers of this class mean the frame's.
    using CodecEncoder::init;

    // Keeps the title and requests a new logical stream at the end of the next encode.
    // 1 in state 0.
    int updateSong(const QString& song);
    // Keeps the title and restarts the stream at once with it; the restart's result.
    int setInitialSong(const QString& song);
    // The STREAMINFO block of the last finished stream; empty before one has finished.
    QByteArray getStreamInfo();

    // Parameters besides the shared ones: bitDepth is 16 or 24; fileName is kept for the
    // caller and not used here.
    int bitDepth = 16;
    EncoderType encoderType = EncoderType::NotSet;
    QString fileName;

protected:
    ::FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte buffer[], size_t bytes, uint32_t samples,
                                                    uint32_t current_frame) override;
    void metadata_callback(const ::FLAC__StreamMetadata* metadata) override;

    int privateInit() override;
    int privateClose() override;
    // Never reached: FLAC's flush request is a state of its own, handled by encodeFromRing.
    int flush(char* out, int outSize) override;
    int encodeFromRing(char* out, int outSize) override;
    int checkBlock(int frameCount) override;
    int privateOutputSampleRate() const override;
    int privateChannelCount() const override;

private:
    // Every private function runs with the frame's mutex held.
    void configureLibrary();
    int setupOggFLACStream();
    int setupPlainFLACStream();
    void injectNewSong();
    // Ends the current Ogg FLAC logical stream and starts the next, with titleComment in
    // its comment block when withTitle is set.
    void restartOggStream(bool withTitle);
    void convertAndProcess(int sampleCount);
    void recordNotInitialized(const char* prettyFunction);

    // Guarded by the frame's mutex.
    QString titleComment;
    QByteArray streamInfo;
    ::FLAC__StreamMetadata* m_comment = nullptr;
    ::FLAC__StreamMetadata* m_metadataBlocks[1] = {nullptr};
    std::vector<int32_t> m_samples;
    RingBuffer m_outputRing;
};
