#pragma once

#include <array>
#include <atomic>
#include <mutex>

#include <QString>

#include "core/LastError.h"

class QFile;

// Process-wide dump of raw samples at fixed points of the audio path (taps), one headerless
// file of native 32-bit floats per tap and channel, for hunting glitches. Off at every start;
// switched on and off from the GUI thread, written from device callbacks and the processing
// thread. Writers test isEnabled() first, which costs one flag test per block while off.
class AudioDebugWriter : public LastError
{
public:
    // In the order of the dump files; CH1 is the first channel, CH2 the second.
    enum class Tap : int {
        PACallbackCH1,
        PACallbackCH2,
        Input1CallbackCH1,
        Input1CallbackCH2,
        Input2CallbackCH1,
        Input2CallbackCH2,
        SourceNodeCH1,
        SourceNodeCH2,
        MixerNodeCH1,
        MixerNodeCH2,
        Vst3BeforeProcessingCH1,
        Vst3BeforeProcessingCH2,
        Vst3AfterProcessingCH1,
        Vst3AfterProcessingCH2,
    };
    static constexpr int kTapCount = 14;

    static AudioDebugWriter* instance();
    ~AudioDebugWriter();

    AudioDebugWriter(const AudioDebugWriter&) = delete;
    AudioDebugWriter& operator=(const AudioDebugWriter&) = delete;

    // GUI thread.
    void enable();
    void disable();
    bool isEnabled() const;
    // 0 when every tap file is open (also when they were already), 1 on failure.
    int openFiles();
    void closeFiles();
    QString getDebugFolderPath() const;

    // Any thread. Returns the samples written, -1 when the write failed, 0 when nothing was
    // written (dumps off, or the files closed under the caller).
    int writeSamples(Tap tap, const float* samples, int count);

    // The dump file name of a tap, such as "PACallbackDebugFileCH1.rawAudio".
    static QString tapFileName(Tap tap);

private:
    AudioDebugWriter();

    // Caller holds mutex.
    void deleteTapFiles();

    // Guarded by mutex while writing and closing; filled by openFiles under it too.
    std::array<QFile*, kTapCount> tapFiles{};
    std::mutex mutex;

    // Read by the writers' threads without the mutex.
    std::atomic<bool> enabled{false};
    std::atomic<bool> filesOpen{false};
};
