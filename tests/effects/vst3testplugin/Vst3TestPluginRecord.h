#pragma once

#include <atomic>
#include <cstdint>

namespace vst3 {
class IComponentHandler;
class IPlugFrame;
class IPlugView;
}

// What the test plug-in received, kept inside the plug-in's shared object and found by the
// tests with dlsym("ravixTestPluginRecord") while a host holds the plug-in. Reset each time
// the shared object is loaded.
struct Vst3TestPluginRecord {
    static constexpr int kMaxThreadIds = 4096;
    static constexpr int kMaxStateBytes = 256;
    static constexpr uint32_t kGainParamId = 1;  // input parameter, factor 2 × value
    static constexpr uint32_t kMeterParamId = 2; // output parameter, set by every block

    std::atomic<int> componentInitializeCount{0};
    std::atomic<int> componentTerminateCount{0};
    std::atomic<int> controllerInitializeCount{0};
    std::atomic<int> controllerTerminateCount{0};

    // The arrangement of the main buses the host asked for last.
    uint64_t inputArrangement = 0;
    uint64_t outputArrangement = 0;

    // The latest block: its process context, as received.
    std::atomic<int> processCount{0};
    int64_t projectTimeSamples = 0;
    int64_t continuousTimeSamples = 0;
    uint32_t contextState = 0;
    double contextSampleRate = 0.0;
    double tempo = 0.0;
    int32_t timeSigNumerator = 0;
    int32_t timeSigDenominator = 0;
    int32_t inputBusCount = 0;
    // The side-chain bus of the latest block (bus 1 of the input).
    int32_t sideChainChannels = 0;
    uint64_t sideChainSilenceFlags = 0;
    bool sideChainAllZero = false;
    // The value the processor reported for the meter parameter in the latest block.
    double lastMeterValue = -1.0;

    // Every setParamNormalized the controller received: the calling thread and, for the
    // meter parameter, the last value.
    std::atomic<int> setParamCount{0};
    unsigned long setParamThreads[kMaxThreadIds] = {};
    std::atomic<double> controllerMeterValue{-1.0};

    // The component handler the controller was given last (null after release), so a test
    // can act as the plug-in's editor.
    vst3::IComponentHandler* componentHandler = nullptr;

    // The gain parameter's queue of the latest block that had one: its points' offsets.
    static constexpr int kMaxPoints = 16;
    int gainPointCount = 0;
    int32_t gainPointOffsets[kMaxPoints] = {};

    // The editor view (RAVIX_TEST_PLUGIN_ACTION "editor" and its variants): the live view,
    // the frame it was given and what it was attached to.
    vst3::IPlugView* plugView = nullptr;
    vst3::IPlugFrame* plugFrame = nullptr;
    std::atomic<int> viewCreateCount{0};
    std::atomic<int> viewAttachCount{0};
    std::atomic<int> viewRemoveCount{0};
    std::atomic<int> viewReleaseCount{0};
    std::atomic<int> viewOnSizeCount{0};
    unsigned long attachedParent = 0;
    char attachedType[64] = {};

    // State handed to the component and the controller.
    std::atomic<int> componentSetStateCount{0};
    std::atomic<int> controllerSetStateCount{0};
    std::atomic<int> controllerSetComponentStateCount{0};
    int componentStateLength = 0;
    char componentState[kMaxStateBytes] = {};
};

extern "C" Vst3TestPluginRecord* ravixTestPluginRecord();
