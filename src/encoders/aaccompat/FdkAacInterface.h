#pragma once

// The part of the fdk-aac encoder interface RAVIX calls, declared from the library's
// published documentation: the six entry points with their C calling convention, the buffer
// descriptors, the argument and information records, the parameter ids and the error codes.
// The AAC encoder resolves the entry points at run time from whichever library it loads;
// the project's compatibility library exports the same entry points.

#include <cstdint>

namespace FdkAac {

using Error = std::int32_t;

constexpr Error kOk = 0x0000;
constexpr Error kInvalidHandle = 0x0020;
constexpr Error kMemoryError = 0x0021;
constexpr Error kUnsupportedParameter = 0x0022;
constexpr Error kInvalidConfig = 0x0023;
constexpr Error kInitError = 0x0040;
constexpr Error kInitAacError = 0x0041;
constexpr Error kEncodeError = 0x0060;
// The end of input has been drained: no more output follows.
constexpr Error kEncodeEof = 0x0080;

// Parameter ids.
constexpr std::uint32_t kParamAot = 0x0100;
constexpr std::uint32_t kParamBitRate = 0x0101;
constexpr std::uint32_t kParamBitRateMode = 0x0102;
constexpr std::uint32_t kParamSampleRate = 0x0103;
constexpr std::uint32_t kParamChannelMode = 0x0106;
constexpr std::uint32_t kParamChannelOrder = 0x0107;
constexpr std::uint32_t kParamAfterburner = 0x0200;
constexpr std::uint32_t kParamBandwidth = 0x0203;
constexpr std::uint32_t kParamTransmux = 0x0300;

// Audio object types.
constexpr int kAotAacLc = 2;
constexpr int kAotHeAac = 5;
constexpr int kAotHeAacV2 = 29;

// Transport: raw access units, or an ADTS header before every frame.
constexpr int kTransmuxRaw = 0;
constexpr int kTransmuxAdts = 2;

// Buffer identifiers.
constexpr std::int32_t kInAudioData = 0;
constexpr std::int32_t kOutBitstreamData = 3;

// Every entry point takes the modules bitmask 0 as "all modules".
constexpr std::uint32_t kAllModules = 0;

// End of input for the encode call's numInSamples.
constexpr std::int32_t kEndOfInput = -1;

struct Encoder;
using Handle = Encoder*;

struct BufDesc {
    std::int32_t numBufs;
    void** bufs;
    std::int32_t* bufferIdentifiers;
    std::int32_t* bufSizes;
    std::int32_t* bufElSizes;
};

struct InArgs {
    std::int32_t numInSamples;
    std::int32_t numAncBytes;
};

struct OutArgs {
    std::int32_t numOutBytes;
    std::int32_t numInSamples;
    std::int32_t numAncBytes;
    std::int32_t bitResState;
};

struct InfoStruct {
    std::uint32_t maxOutBufBytes;
    std::uint32_t maxAncBytes;
    std::uint32_t inBufFillLevel;
    std::uint32_t inputChannels;
    std::uint32_t frameLength;
    std::uint32_t nDelay;
    std::uint32_t nDelayCore;
    std::uint8_t confBuf[64];
    std::uint32_t confSize;
};

extern "C" {
using OpenFunction = Error (*)(Handle* handle, std::uint32_t encModules, std::uint32_t maxChannels);
using SetParamFunction = Error (*)(Handle handle, std::uint32_t param, std::uint32_t value);
using GetParamFunction = std::uint32_t (*)(Handle handle, std::uint32_t param);
using EncodeFunction = Error (*)(Handle handle, const BufDesc* inBufDesc, const BufDesc* outBufDesc,
                                 const InArgs* inArgs, OutArgs* outArgs);
using InfoFunction = Error (*)(Handle handle, InfoStruct* info);
using CloseFunction = Error (*)(Handle* handle);
}

// What the compatibility library keeps of its last initialisation and of the last frame it
// received, for tests only: they look the function up in the loaded library by this name.
constexpr const char* kInspectFunctionName = "ravixAacCompatInspect";
constexpr int kInspectSampleCount = 8;

struct CompatRecord {
    std::int32_t initCount;
    std::int32_t initResult;
    std::int32_t objectType;
    std::int32_t sampleRate;
    std::int32_t channelMode;
    std::int32_t channelOrder;
    std::int32_t bitRate;
    std::int32_t isBitRateModeSet;
    std::int32_t bitRateMode;
    std::int32_t transmux;
    std::int32_t afterburner;
    std::int32_t bandwidth;
    std::int32_t receivedSampleCount;
    std::int32_t firstSamples[kInspectSampleCount];
};

extern "C" {
using InspectFunction = void (*)(CompatRecord* record);
}

} // namespace FdkAac
