/*
 * Declares the calls that pass between host and plug-in and the data they carry. The plug-in's
 * factory creates components, queryInterface leads from one interface of an object to the next,
 * and process() receives a block's audio, events and parameter changes in one ProcessData. In the
 * other direction the plug-in calls interfaces the host implements, such as IHostApplication,
 * IComponentHandler, IPlugFrame and IRunLoop. IPtr and the free queryInterface at the end tie the
 * reference counting to C++ scopes.
 */
#pragma once

// The binary interface of VST3 plug-ins as the host uses it: C++ interfaces whose virtual
// functions sit in the plug-ins' own vtable order, with their interface ids, and the plain
// records that cross the boundary. Linux only: interface ids are laid out byte by byte in
// the order of their four 32-bit words (no COM byte swapping), results are small positive
// numbers, strings of 16-bit units are char16_t, and records use the compiler's natural
// alignment. Nothing here may gain a virtual destructor or change a member's place: each
// slot is fixed by the plug-ins already built against this layout.

#include <cstdint>
#include <cstring>
#include <utility>

namespace vst3 {

using tresult = int32_t;
using TBool = uint8_t;
using TUID = char[16];
using FIDString = const char*;
using char16 = char16_t;
using String128 = char16[128];
using ParamID = uint32_t;
using ParamValue = double;
using SpeakerArrangement = uint64_t;
using MediaType = int32_t;
using BusDirection = int32_t;
using IoMode = int32_t;
using UnitID = int32_t;
using AttrID = const char*;
using FileDescriptor = int;
using TimerInterval = uint64_t;

// Success is zero, so a result must be compared with kResultOk and not tested as a bool:
// kResultFalse is 1 and would count as true. kResultOk and kResultTrue are the same value.
enum : tresult {
    kNoInterface = -1,
    kResultOk = 0,
    kResultTrue = 0,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6,
};

// An interface or class id: the four words of its declaration, each most significant byte
// first.
struct Uid {
    unsigned char bytes[16];

    // Views the bytes as the char pointer that queryInterface takes; nothing is copied, so the
    // pointer lives as long as the Uid.
    const char* data() const { return reinterpret_cast<const char*>(bytes); }
    // other must point to 16 raw bytes, not to text. memcmp is used because an id may contain zero
    // bytes, at which a string comparison would stop. Null matches nothing.
    bool matches(const char* other) const { return other && std::memcmp(bytes, other, sizeof(bytes)) == 0; }
};

// Shifts pick the bytes by value, so the result does not depend on the machine's byte order: the
// word 0x01020304 gives 1, 2, 3, 4. Being constexpr, it lets each interface build its iid at
// compile time.
constexpr Uid makeUid(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return Uid{{static_cast<unsigned char>(a >> 24), static_cast<unsigned char>(a >> 16),
                static_cast<unsigned char>(a >> 8), static_cast<unsigned char>(a),
                static_cast<unsigned char>(b >> 24), static_cast<unsigned char>(b >> 16),
                static_cast<unsigned char>(b >> 8), static_cast<unsigned char>(b),
                static_cast<unsigned char>(c >> 24), static_cast<unsigned char>(c >> 16),
                static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c),
                static_cast<unsigned char>(d >> 24), static_cast<unsigned char>(d >> 16),
                static_cast<unsigned char>(d >> 8), static_cast<unsigned char>(d)}};
}

// ---- Base interfaces

class FUnknown
{
public:
    // On success the caller receives a reference it must release. These three functions fill the
    // first slots of each interface derived from FUnknown, so any such pointer can be queried,
    // counted and released in the same way.
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32_t addRef() = 0;
    virtual uint32_t release() = 0;
    static constexpr Uid iid = makeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);

protected:
    // Protected, so nobody can delete an object through an interface pointer and release() stays
    // the way to let it go. Not virtual, because a virtual destructor would take vtable slots and
    // shift the functions of derived interfaces.
    ~FUnknown() = default;
};

class IPluginBase : public FUnknown
{
public:
    // Comes before other use of the object; terminate() is its counterpart and comes before the
    // last reference is released.
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;
    static constexpr Uid iid = makeUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);

protected:
    ~IPluginBase() = default;
};

class IBStream : public FUnknown
{
public:
    // The values run 0, 1, 2: from the start, from the current position and from the end of the
    // stream.
    enum SeekMode : int32_t { kIBSeekSet = 0, kIBSeekCur, kIBSeekEnd };
    // A stream may deliver less than numBytes, so the reader has to look at numBytesRead as well
    // as at the result.
    virtual tresult read(void* buffer, int32_t numBytes, int32_t* numBytesRead) = 0;
    virtual tresult write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) = 0;
    virtual tresult seek(int64_t pos, int32_t mode, int64_t* result) = 0;
    virtual tresult tell(int64_t* pos) = 0;
    static constexpr Uid iid = makeUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);

protected:
    ~IBStream() = default;
};

// ---- Factories

struct PFactoryInfo {
    char vendor[64];
    char url[256];
    char email[128];
    int32_t flags;
};

struct PClassInfo {
    char cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
};

struct PClassInfo2 {
    char cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
    uint32_t classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

// Has the fields of PClassInfo2 in the same order, but name, vendor, version and sdkVersion are
// 16-bit text while category and subCategories stay char. The name thus takes 128 bytes instead of
// 64, and the two records cannot stand in for each other.
struct PClassInfoW {
    char cid[16];
    int32_t cardinality;
    char category[32];
    char16 name[64];
    uint32_t classFlags;
    char subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

class IPluginFactory : public FUnknown
{
public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32_t countClasses() = 0;
    virtual tresult getClassInfo(int32_t index, PClassInfo* info) = 0;
    // Despite their type, cid and iid are raw 16-byte ids and not terminated text. The object
    // comes back with one reference for the caller, which IPtr::adopt can take over.
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
    static constexpr Uid iid = makeUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);

protected:
    ~IPluginFactory() = default;
};

// The added function follows the slots inherited from IPluginFactory. A factory that implements
// only the base has no such slot, so this interface must be obtained through queryInterface before
// getClassInfo2 is called.
class IPluginFactory2 : public IPluginFactory
{
public:
    virtual tresult getClassInfo2(int32_t index, PClassInfo2* info) = 0;
    static constexpr Uid iid = makeUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);

protected:
    ~IPluginFactory2() = default;
};

class IPluginFactory3 : public IPluginFactory2
{
public:
    virtual tresult getClassInfoUnicode(int32_t index, PClassInfoW* info) = 0;
    virtual tresult setHostContext(FUnknown* context) = 0;
    static constexpr Uid iid = makeUid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);

protected:
    ~IPluginFactory3() = default;
};

// These texts are compared with the category field of the class records, to tell audio processors
// from separate controllers in a factory's list.
inline constexpr char kVstAudioEffectClass[] = "Audio Module Class";
inline constexpr char kVstComponentControllerClass[] = "Component Controller Class";

// ---- Component

enum MediaTypes : int32_t { kAudio = 0, kEvent };
enum BusDirections : int32_t { kInput = 0, kOutput };
enum BusTypes : int32_t { kMain = 0, kAux };
enum IoModes : int32_t { kSimple = 0, kAdvanced, kOfflineProcessing };

struct BusInfo {
    MediaType mediaType;
    BusDirection direction;
    int32_t channelCount;
    String128 name;
    int32_t busType;
    uint32_t flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32_t busIndex;
    int32_t channel;
};

class IComponent : public IPluginBase
{
public:
    // Names the class to create through the factory when the controller is a separate object. A
    // component that is its own controller is asked for IEditController through queryInterface
    // instead.
    virtual tresult getControllerClassId(TUID classId) = 0;
    virtual tresult setIoMode(IoMode mode) = 0;
    virtual int32_t getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult getBusInfo(MediaType type, BusDirection dir, int32_t index, BusInfo& bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult activateBus(MediaType type, BusDirection dir, int32_t index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    static constexpr Uid iid = makeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);

protected:
    ~IComponent() = default;
};

// ---- Processing

namespace SpeakerArr {
// Each speaker is one bit, so the number of set bits is the channel count: 1 << 19 is 0x80000 with
// one bit set, and 0x3 has two. The shift is done in int; a speaker at bit 31 or above needs a
// 64-bit operand.
inline constexpr SpeakerArrangement kMono = 1 << 19; // the single speaker M
inline constexpr SpeakerArrangement kStereo = 0x3;   // L and R
} // namespace SpeakerArr

enum ProcessModes : int32_t { kRealtime = 0, kPrefetch, kOffline };
enum SymbolicSampleSizes : int32_t { kSample32 = 0, kSample64 };

// maxSamplesPerBlock is a limit, and later blocks may be shorter. The three 32-bit members take 12
// bytes, so on 64-bit machines 4 bytes of padding put sampleRate at offset 16.
struct ProcessSetup {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t maxSamplesPerBlock;
    double sampleRate;
};

struct Chord {
    uint8_t keyNote;
    uint8_t rootNote;
    int16_t chordMask;
};

struct FrameRate {
    uint32_t framesPerSecond;
    uint32_t flags;
};

struct ProcessContext {
    // The Valid bits tell which fields below may be read; the others may hold anything. kPlaying
    // with kTempoValid is 2 + 1024 = 1026: tempo can be used, barPositionMusic cannot. sampleRate
    // and projectTimeSamples have no such bit and must be filled in for each block.
    enum StatesAndFlags : uint32_t {
        kPlaying = 1 << 1,
        kCycleActive = 1 << 2,
        kRecording = 1 << 3,
        kSystemTimeValid = 1 << 8,
        kContTimeValid = 1 << 17,
        kProjectTimeMusicValid = 1 << 9,
        kBarPositionValid = 1 << 11,
        kCycleValid = 1 << 12,
        kTempoValid = 1 << 10,
        kTimeSigValid = 1 << 13,
        kChordValid = 1 << 18,
        kSmpteValid = 1 << 14,
        kClockValid = 1 << 15,
    };
    uint32_t state;
    double sampleRate;
    int64_t projectTimeSamples;
    int64_t systemTime;
    int64_t continousTimeSamples;
    double projectTimeMusic;
    double barPositionMusic;
    double cycleStartMusic;
    double cycleEndMusic;
    double tempo;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    Chord chord;
    int32_t smpteOffsetSubframes;
    FrameRate frameRate;
    int32_t samplesToNextClock;
};

struct AudioBusBuffers {
    int32_t numChannels;
    // One bit for each channel, channel 0 lowest: in a stereo bus 0x3 marks both channels as
    // silent and 0x2 only the second.
    uint64_t silenceFlags;
    // Both members share one pointer slot to an array of numChannels channel pointers.
    // symbolicSampleSize in ProcessData decides which is meant: kSample32 reads the float side,
    // kSample64 the double side.
    union {
        float** channelBuffers32;
        double** channelBuffers64;
    };
};

// ---- Events

struct NoteOnEvent {
    int16_t channel;
    int16_t pitch;
    float tuning;
    float velocity;
    int32_t length;
    int32_t noteId;
};

// The order differs from NoteOnEvent: tuning comes last, so velocity sits at offset 4 here and at
// offset 8 there. The two must not be read through each other.
struct NoteOffEvent {
    int16_t channel;
    int16_t pitch;
    float velocity;
    int32_t noteId;
    float tuning;
};

struct DataEvent {
    uint32_t size;
    uint32_t type;
    // Only the pointer travels with the event. Vst3EventList copies the Event record, not these
    // bytes, so they have to stay valid until the receiver has read them; the text pointers of the
    // other events work the same way.
    const uint8_t* bytes;
};

struct PolyPressureEvent {
    int16_t channel;
    int16_t pitch;
    float pressure;
    int32_t noteId;
};

struct ChordEvent {
    int16_t root;
    int16_t bassNote;
    int16_t mask;
    uint16_t textLen;
    const char16* text;
};

struct ScaleEvent {
    int16_t root;
    int16_t mask;
    uint16_t textLen;
    const char16* text;
};

struct LegacyMidiCcOutEvent {
    uint8_t controlNumber;
    int8_t channel;
    int8_t value;
    int8_t value2;
};

struct NoteExpressionValueEvent {
    uint32_t typeId;
    int32_t noteId;
    double value;
};

struct NoteExpressionTextEvent {
    uint32_t typeId;
    int32_t noteId;
    uint32_t textLen;
    const char16* text;
};

struct Event {
    int32_t busIndex;
    // Counted in samples from the start of the block, not from the start of the song.
    int32_t sampleOffset;
    double ppqPosition;
    uint16_t flags;
    // Selects the union member that holds the data, so it must be checked before any of them is
    // read. The union gives all kinds of event one size, which lets a list keep them in a plain
    // array.
    uint16_t type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionTextEvent noteExpressionText;
        ChordEvent chord;
        ScaleEvent scale;
        LegacyMidiCcOutEvent midiCCOut;
    };
};

class IEventList : public FUnknown
{
public:
    virtual int32_t getEventCount() = 0;
    virtual tresult getEvent(int32_t index, Event& e) = 0;
    // A list may refuse an event, so the result matters: Vst3EventList returns kResultFalse once
    // its 50 places are taken.
    virtual tresult addEvent(Event& e) = 0;
    static constexpr Uid iid = makeUid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);

protected:
    ~IEventList() = default;
};

// ---- Parameter changes

class IParamValueQueue : public FUnknown
{
public:
    virtual ParamID getParameterId() = 0;
    virtual int32_t getPointCount() = 0;
    virtual tresult getPoint(int32_t index, int32_t& sampleOffset, ParamValue& value) = 0;
    // index is an output: it receives the place of the new point in the queue. Values are
    // normalized, from 0 to 1, and offsets count from the start of the block.
    virtual tresult addPoint(int32_t sampleOffset, ParamValue value, int32_t& index) = 0;
    static constexpr Uid iid = makeUid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);

protected:
    ~IParamValueQueue() = default;
};

class IParameterChanges : public FUnknown
{
public:
    virtual int32_t getParameterCount() = 0;
    // The queue belongs to the list and is only lent. Wrapping it in IPtr::adopt would release a
    // reference nobody took.
    virtual IParamValueQueue* getParameterData(int32_t index) = 0;
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32_t& index) = 0;
    static constexpr Uid iid = makeUid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);

protected:
    ~IParameterChanges() = default;
};

// Lent to the plug-in for a single process() call, so none of these pointers may be kept
// afterwards. numSamples must not exceed the maxSamplesPerBlock given to setupProcessing; a call
// with 0 samples can still deliver parameter changes. On 64-bit machines the five 32-bit members
// take 20 bytes and 4 bytes of padding come before inputs.
struct ProcessData {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t numSamples;
    int32_t numInputs;
    int32_t numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

class IAudioProcessor : public FUnknown
{
public:
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32_t numIns, SpeakerArrangement* outputs,
                                       int32_t numOuts) = 0;
    virtual tresult getBusArrangement(BusDirection dir, int32_t index, SpeakerArrangement& arr) = 0;
    virtual tresult canProcessSampleSize(int32_t symbolicSampleSize) = 0;
    virtual uint32_t getLatencySamples() = 0;
    // Belongs, like setBusArrangements, to the time when the component is inactive. Then come
    // IComponent::setActive(1), setProcessing(1) and process() for each block; stopping goes the
    // other way, with setProcessing(0) before setActive(0).
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData& data) = 0;
    virtual uint32_t getTailSamples() = 0;
    static constexpr Uid iid = makeUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

protected:
    ~IAudioProcessor() = default;
};

// ---- Edit controller and its host side

struct ParameterInfo {
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // 0 means a continuous parameter; otherwise there are stepCount + 1 values. 1 is a switch, and
    // 3 gives the normalized values 0, 1/3, 2/3 and 1.
    int32_t stepCount;
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32_t flags;
};

// Holds edges and not sizes: left 10 and right 410 make a width of 400.
struct ViewRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

class IPlugView;

class IPlugFrame : public FUnknown
{
public:
    // The plug-in asks for a new size here; the host resizes its container and then confirms
    // through the view's onSize.
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
    static constexpr Uid iid = makeUid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);

protected:
    ~IPlugFrame() = default;
};

class IPlugView : public FUnknown
{
public:
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    // setFrame comes first, since on Linux a view asks its frame for IRunLoop to get timers and
    // descriptor events. removed() undoes this call and has to come before the view is released.
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16 key, int16_t keyCode, int16_t modifiers) = 0;
    virtual tresult onKeyUp(char16 key, int16_t keyCode, int16_t modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    // The view answers by changing rect in place to a size it accepts.
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
    static constexpr Uid iid = makeUid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);

protected:
    ~IPlugView() = default;
};

class IPlugViewContentScaleSupport : public FUnknown
{
public:
    virtual tresult setContentScaleFactor(float factor) = 0;
    static constexpr Uid iid = makeUid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);

protected:
    ~IPlugViewContentScaleSupport() = default;
};

namespace ViewType {
inline constexpr char kEditor[] = "editor";
}

// Separate bits, so a single restartComponent call can report several changes: kIoChanged with
// kLatencyChanged is 2 + 8 = 10. Test them with & and not with ==.
enum RestartFlags : int32_t {
    kReloadComponent = 1 << 0,
    kIoChanged = 1 << 1,
    kParamValuesChanged = 1 << 2,
    kLatencyChanged = 1 << 3,
};

class IComponentHandler : public FUnknown
{
public:
    // Opens a gesture on one parameter: performEdit may follow many times, and endEdit with the
    // same id closes it, so the host can treat the whole movement as one change.
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32_t flags) = 0;
    static constexpr Uid iid = makeUid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);

protected:
    ~IComponentHandler() = default;
};

class IComponentHandler2 : public FUnknown
{
public:
    virtual tresult setDirty(TBool state) = 0;
    virtual tresult requestOpenEditor(FIDString name) = 0;
    virtual tresult startGroupEdit() = 0;
    virtual tresult finishGroupEdit() = 0;
    static constexpr Uid iid = makeUid(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);

protected:
    ~IComponentHandler2() = default;
};

// Stays incomplete in this header: a pointer to it can be returned and compared with null, but
// nothing can be called through it.
class IContextMenu;

class IComponentHandler3 : public FUnknown
{
public:
    virtual IContextMenu* createContextMenu(IPlugView* plugView, const ParamID* paramId) = 0;
    static constexpr Uid iid = makeUid(0x69F11617, 0xD26B400D, 0xA4B6B964, 0x7B6EBBAB);

protected:
    ~IComponentHandler3() = default;
};

class IEditController : public IPluginBase
{
public:
    // Takes what the component wrote in its own getState, so the controller shows the same values;
    // setState below takes the controller's own data. A stream that was just written must be moved
    // back to its start first.
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32_t getParameterCount() = 0;
    virtual tresult getParameterInfo(int32_t paramIndex, ParameterInfo& info) = 0;
    // As a parameter, String128 is only a pointer and the compiler checks no length, so the caller
    // must provide room for 128 units.
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    virtual tresult getParamValueByString(ParamID id, char16* string, ParamValue& valueNormalized) = 0;
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    // May return null when the plug-in has no editor, so check it before use.
    virtual IPlugView* createView(FIDString name) = 0;
    static constexpr Uid iid = makeUid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);

protected:
    ~IEditController() = default;
};

// ---- Messages between component and controller

class IAttributeList : public FUnknown
{
public:
    virtual tresult setInt(AttrID id, int64_t value) = 0;
    virtual tresult getInt(AttrID id, int64_t& value) = 0;
    virtual tresult setFloat(AttrID id, double value) = 0;
    virtual tresult getFloat(AttrID id, double& value) = 0;
    virtual tresult setString(AttrID id, const char16* string) = 0;
    virtual tresult getString(AttrID id, char16* string, uint32_t sizeInBytes) = 0;
    virtual tresult setBinary(AttrID id, const void* data, uint32_t sizeInBytes) = 0;
    virtual tresult getBinary(AttrID id, const void*& data, uint32_t& sizeInBytes) = 0;
    static constexpr Uid iid = makeUid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);

protected:
    ~IAttributeList() = default;
};

class IMessage : public FUnknown
{
public:
    virtual FIDString getMessageID() = 0;
    virtual void setMessageID(FIDString id) = 0;
    virtual IAttributeList* getAttributes() = 0;
    static constexpr Uid iid = makeUid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);

protected:
    ~IMessage() = default;
};

class IConnectionPoint : public FUnknown
{
public:
    // Each side is given the other, so linking a component and a controller takes two calls, and
    // disconnect is likewise called on both.
    virtual tresult connect(IConnectionPoint* other) = 0;
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    virtual tresult notify(IMessage* message) = 0;
    static constexpr Uid iid = makeUid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);

protected:
    ~IConnectionPoint() = default;
};

class IHostApplication : public FUnknown
{
public:
    virtual tresult getName(String128 name) = 0;
    virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
    static constexpr Uid iid = makeUid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);

protected:
    ~IHostApplication() = default;
};

// ---- The Linux run loop offered to editors

class IEventHandler : public FUnknown
{
public:
    virtual void onFDIsSet(FileDescriptor fd) = 0;
    static constexpr Uid iid = makeUid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);

protected:
    ~IEventHandler() = default;
};

class ITimerHandler : public FUnknown
{
public:
    virtual void onTimer() = 0;
    static constexpr Uid iid = makeUid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

protected:
    ~ITimerHandler() = default;
};

class IRunLoop : public FUnknown
{
public:
    // unregisterEventHandler names no descriptor, only the handler, so the same pointer has to be
    // passed there.
    virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
    static constexpr Uid iid = makeUid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);

protected:
    ~IRunLoop() = default;
};

// ---- Module entry points of a Linux bundle's shared object

extern "C" {
using ModuleEntryFunc = bool (*)(void* sharedLibraryHandle);
using ModuleExitFunc = bool (*)();
using GetFactoryProc = IPluginFactory* (*)();
}

// ---- A counted reference: owns one reference of the object it holds.

template <class I>
class IPtr
{
public:
    IPtr() = default;
    // Takes over a reference the caller already owns (the result of createInstance,
    // queryInterface or createView).
    static IPtr adopt(I* object)
    {
        IPtr ptr;
        ptr.m_object = object;
        return ptr;
    }
    // Adds a reference of its own.
    static IPtr share(I* object)
    {
        // Null is allowed and gives an empty IPtr.
        if (object) {
            object->addRef();
        }
        return adopt(object);
    }
    IPtr(const IPtr& other) : m_object(other.m_object)
    {
        if (m_object) {
            m_object->addRef();
        }
    }
    // The reference changes owner without touching the count; other is left empty, so its
    // destructor releases nothing.
    IPtr(IPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    // other is taken by value, so its reference is secured before the swap, and the old object is
    // released when other goes out of scope. Assigning an IPtr to itself is harmless: a count of 1
    // goes to 2 and back to 1.
    IPtr& operator=(IPtr other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~IPtr() { reset(); }

    void reset()
    {
        // The member is emptied before release() runs, so if that call leads back to this IPtr it
        // finds it empty and does not release twice.
        if (I* object = std::exchange(m_object, nullptr)) {
            object->release();
        }
    }
    // Lends the pointer without adding a reference; it must not be released or adopted by the
    // receiver.
    I* get() const { return m_object; }
    I* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    I* m_object = nullptr;
};

// Asks an object for another of its interfaces; empty when it has none.
template <class I, class From>
IPtr<I> queryInterface(From* object)
{
    void* result = nullptr;
    // A null object gives an empty IPtr without any call. The pointer is checked along with the
    // result, so a success that delivers nothing also ends up empty.
    if (!object || object->queryInterface(I::iid.data(), &result) != kResultOk || !result) {
        return IPtr<I>();
    }
    return IPtr<I>::adopt(static_cast<I*>(result));
}

} // namespace vst3
