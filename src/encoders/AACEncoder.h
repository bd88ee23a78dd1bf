#pragma once

#include <atomic>
#include <vector>

#include <QObject>
#include <QString>

#include "encoders/CodecEncoder.h"

namespace FdkAac {
struct Encoder;
}

// AAC codec of the encoder facade: ADTS frames from an fdk-aac encoder library that is
// loaded at run time, never linked. Where no fdk-aac is installed, the project's own
// compatibility library answers in its place. Owned by its Encoder; encode runs on the
// encoder thread, the flush request and close may come from the GUI thread.
class AACEncoder : public CodecEncoder
{
public:
    // The settings store's numbers.
    enum class BitRateMode : int {
        CBR = 0,
        VBR = 1,
    };

    // 0 chooses the object type by bit rate; a value outside 0..3 is taken as 0.
    enum class Profile : int {
        ByBitRate = 0,
        AacLc = 1,
        HeAac = 2,
        HeAacV2 = 3,
    };

    enum ErrorCode : int {
        NoError = 0,
        NotInitialized = 2,
        InitFailed = 3,
        EncodingFailed = 4,
        RingWriteFailed = 5,
        FlushFailed = 6,
        ConversionFailed = 7,
    };

    // The environment variable that overrides where the library comes from: an absolute
    // path tries only that file, "none" tries nothing.
    static constexpr const char* kLibraryVariable = "RAVIX_AAC_LIBRARY";
    // The compatibility library's file in the program's own library folder.
    static constexpr const char* kCompatLibraryName = "libravix-aacenc.so";
    static constexpr const char* kFdkLibraryName = "libfdk-aac.so.2";

    // Binds the library once per process, in this order: fdk-aac in the program's own
    // library folders (lib/ beside the executable, then an installed RAVIX's private folder),
    // fdk-aac through the system's search, the compatibility library from the program's
    // folders. A library counts only with all six entry points. Does nothing once a library
    // is bound. GUI thread, before any AACEncoder.
    static void loadLibrary();
    static bool isLibraryAvailable();

    explicit AACEncoder(QObject* parent = nullptr);
    ~AACEncoder() override;

    // Asks the library even before init: without an encoder it reports 0 channels.
    int getChannelCount(int& count) override;

    // Parameters besides the shared ones; manualBandwidth in Hz.
    bool enableManualBandwidth = false;
    int manualBandwidth = 20000;
    bool afterBurner = true;
    BitRateMode bitRateMode = BitRateMode::CBR;
    Profile profile = Profile::ByBitRate;

protected:
    int privateInit() override;
    int privateClose() override;
    int flush(char* out, int outSize) override;
    int encodeFromRing(char* out, int outSize) override;
    int privateOutputSampleRate() const override;
    int privateBitRate() const override;

private:
    static std::atomic<bool> s_aacLibAvailable;

    void recordNotInitialized(const char* prettyFunction);

    // Guarded by the frame's mutex; null while closed.
    FdkAac::Encoder* m_handle = nullptr;
    int m_frameLength = 0;
    int m_frameBytes = 0;
    // One frame of input: read as floats, converted in place to 32-bit integers.
    std::vector<float> m_frame;
};
