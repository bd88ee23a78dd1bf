#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include <QList>
#include <QObject>
#include <QString>

#include "core/LastError.h"
#include "core/RingBuffer.h"
#include "encoders/SampleRateConverter.h"

// What the codec encoders with a stream state share: one lock around every public
// operation, the input ring, optional sample-rate conversion, the flush handshake of the
// stream state and the guard that keeps output within the caller's buffer. A codec derives
// from it and supplies the library calls. It lives inside its Encoder (the QObject parent):
// encode runs on the encoder thread, setState, close and the getters may come from the GUI.
class CodecEncoder : public QObject, public LastError
{
public:
    // The codec's own numbers for the failures this frame records.
    struct FrameErrorCodes {
        int notInitialized;
        int initFailed;
        int emptyCall;
        int ringWrite;
        int conversion;
    };

    // How encode appends to the input ring: refuse a block that does not fit, or overwrite
    // the oldest unread audio.
    enum class RingMode : int {
        Overwrite = 0,
        Refuse = 1,
    };

    ~CodecEncoder() override;

    // Each returns 0 or the codec's error number.
    int init();
    int reInit();
    int close();
    int getState();
    // Virtual because the facade requests stream ends through a CodecEncoder pointer and a
    // codec with its own state sequence may have to hold such a request.
    virtual void setState(int newState);

    // Encodes frameCount frames of channelCount interleaved floats into encBuf, never past
    // encBufSize; output that does not fit is handed out first by the next call. Returns
    // the bytes written, 0 after a recorded failure, or a negative library result.
    int encode(const float* pcmBuf, char* encBuf, int frameCount, int encBufSize);

    int getOutputSampleRate(int& sampleRate);
    int getInputSampleRate(int& sampleRate);
    int getBitRate(int& rate);
    // Virtual because a codec whose library answers this without an encoder may do so
    // before init.
    virtual int getChannelCount(int& count);

    // Offered in the encoder dialog; filled by the codec's constructor, never changed.
    QList<int> supportedBitRates;
    QList<int> supportedSampleRates;

    // Parameters, written before init. bitRate in kbit/s, rates in Hz. A codec may apply a
    // changed bitRate while encoding, so the GUI's write and the encoder thread's read of it
    // are atomic.
    std::atomic<int> bitRate {128};
    int inputSampleRate = 48000;
    int outputSampleRate = 48000;
    int channelCount = 2;

protected:
    CodecEncoder(const QString& className, const FrameErrorCodes& codes, int ringByteCount, RingMode ringMode,
                 QObject* parent);

    // The codec's work, always called with the lock held. privateInit sets state to 1 on
    // success only; privateClose sets it to 0. flush and encodeFromRing write into out and
    // return the byte count or a negative library result.
    virtual int privateInit() = 0;
    virtual int privateClose() = 0;
    virtual int flush(char* out, int outSize) = 0;
    virtual int encodeFromRing(char* out, int outSize) = 0;
    // Lets a codec refuse a block before it is converted or buffered: records its reason
    // and returns its code, or 0. The default accepts every block.
    virtual int checkBlock(int frameCount);

    // Values of the getters while initialised; the parameters unless the codec asks its library.
    virtual int privateOutputSampleRate() const;
    virtual int privateInputSampleRate() const;
    virtual int privateBitRate() const;
    virtual int privateChannelCount() const;

    // For codecs that resample: opens the converter when the rates differ (recording a
    // failure with the init-failure code) and closes it again.
    int openConverter();
    void closeConverter();

    // Sizes the buffer the codec writes into to its worst case; allocates only to grow.
    void reserveOutputScratch(int byteCount);
    // "Codec::method: " for a message recorded by the frame or by the codec.
    QString messagePrefix(const char* prettyFunction) const;
    const FrameErrorCodes& errorCodes() const;

    // Guarded by mutex: every public operation holds it for its whole duration.
    std::mutex mutex;
    RingBuffer ring;
    int state = 0;
    bool resample = false;
    // libsamplerate's SRC_SINC_MEDIUM_QUALITY.
    int converterType = 1;

private:
    void recordNotInitialized(const char* prettyFunction);
    int deliver(int producedByteCount, char* encBuf, int encBufSize);

    const QString m_className;
    const FrameErrorCodes m_codes;
    const RingMode m_ringMode;
    SampleRateConverter m_converter;
    // Guarded by mutex: set by the first block the converter refuses, cleared by init.
    bool m_isConversionFailureRecorded = false;
    std::vector<char> m_scratch;
    // Output that did not fit into the caller's buffer, oldest first from m_pendingOffset.
    std::vector<char> m_pending;
    size_t m_pendingOffset = 0;
};
