// A small VST3 effect built against the project's own interface header, for the behaviours
// the real plug-ins here cannot show. The build makes several bundles from this one source
// (RAVIX_TEST_PLUGIN_VARIANT); at run time RAVIX_TEST_PLUGIN_ACTION, a comma-separated list,
// picks a crash point, a refusal, a throw or a state to report. What the plug-in receives
// is kept in Vst3TestPluginRecord.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <pthread.h>
#include <unistd.h>

#include "Vst3TestPluginRecord.h"
#include "audio/effects/Vst3Interfaces.h"

// A host enters through the exported functions at the end: ModuleEntry may refuse or crash,
// GetPluginFactory hands out one static factory, and createInstance looks the requested id up in a
// class table fixed at compile time. The entry found there decides whether the new TestPlugin acts
// as component and processor, as controller, or as both. Run-time actions are looked up in the
// environment at each check, so the call that meets an action is the one that fails. Every object
// writes into the single g_record, which ravixTestPluginRecord exposes to the test. Its
// processCount, raised at the end of process(), also decides when the hang actions begin.
#define RAVIX_TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace vst3;

// NoProcessor, MissingLibrary and SideChain have no case of their own in classCount() and
// classAt(), so they list the same classes as Default. NoProcessor differs in
// TestPlugin::queryInterface, SideChain in its buses.
enum class Variant { Default, TwoClasses, ControllersOnly, Combined, NoProcessor, MissingLibrary, SideChain, Gains };
// The macro must expand to an enumerator name; any other word fails to compile instead of quietly
// falling back to Default.
constexpr Variant kVariant = Variant::RAVIX_TEST_PLUGIN_VARIANT;

// The ids differ only in their last word and must stay distinct within one variant, because
// createInstance takes the first entry that matches. kAudioClassA serves both kAudioA and
// kCombined, which are never listed together.
constexpr Uid kAudioClassA = makeUid(0x52415649, 0x58544553, 0x54504C55, 0x47494E41);
constexpr Uid kAudioClassB = makeUid(0x52415649, 0x58544553, 0x54504C55, 0x47494E42);
constexpr Uid kControllerClass = makeUid(0x52415649, 0x58544553, 0x54504C55, 0x47494E43);
// The gain classes multiply every sample by a known factor, so a chain's output is known.
constexpr Uid kHalfClass = makeUid(0x52415649, 0x58544553, 0x54504C55, 0x47494E48);
constexpr Uid kDoubleClass = makeUid(0x52415649, 0x58544553, 0x54504C55, 0x47494E44);

// One record per loaded library, shared by all plug-in objects and views. Nothing here resets the
// counters, so they add up over successive instances while the library stays loaded.
Vst3TestPluginRecord g_record;

// Looks for the word as a complete list entry; an unset variable means no action. Blanks are not
// trimmed, so the list must be written without spaces after the commas.
bool actionIs(const char* word)
{
    const char* actions = std::getenv("RAVIX_TEST_PLUGIN_ACTION");
    if (!actions) {
        return false;
    }
    // The added commas let the first and last entries match like the middle ones and rule out
    // partial matches. With "editor-no-size" alone, the search for ",editor," in
    // ",editor-no-size," finds nothing, so a test of a failing editor has to list "editor" as
    // well.
    const std::string list = std::string(",") + actions + ",";
    return list.find(std::string(",") + word + ",") != std::string::npos;
}

// The hang actions wait for this many blocks, so the program is up and running when they
// start; the file named by RAVIX_TEST_PLUGIN_STARTED_FILE says it got there.
constexpr int kBlocksToStart = 20;

// processCount holds completed blocks, so this first turns true after the 20th block and process()
// sees it from its 21st call on.
bool isPastStart()
{
    return g_record.processCount.load() >= kBlocksToStart;
}

// Sleeps in a loop instead of spinning, so the stuck thread blocks its caller without loading a
// CPU core.
[[noreturn]] void hangForGood()
{
    for (;;) {
        ::sleep(1);
    }
}

// Widens each char as it is, which suits ASCII text only. room counts the terminator, so 128
// leaves space for 127 characters; longer text is cut. The terminator is written in every case, so
// room must be at least 1.
void copyString(char16* target, const char* text, size_t room)
{
    size_t i = 0;
    for (; text[i] && i + 1 < room; ++i) {
        target[i] = static_cast<char16>(text[i]);
    }
    target[i] = 0;
}

// The editor view: it draws nothing of its own; what it is asked and answers is recorded,
// and the actions "editor-no-size", "editor-no-x11" and "editor-refuse-attach" make it fail.
class TestView final : public IPlugView
{
public:
    // The record points at the view created last.
    TestView() { ++g_record.viewCreateCount; g_record.plugView = this; }

    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknown::iid.matches(iid) || IPlugView::iid.matches(iid)) {
            *obj = static_cast<IPlugView*>(this);
            // A successful query gives the caller a reference of its own, to be returned with
            // release().
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32_t addRef() override { return ++m_refCount; }
    uint32_t release() override
    {
        // The new count is kept in a local because m_refCount no longer exists after the delete
        // below.
        const uint32_t left = --m_refCount;
        if (left == 0) {
            ++g_record.viewReleaseCount;
            // Only the view that is still on record clears the pointers. Releasing an older view
            // after a newer one was created leaves the newer view's entries in place.
            if (g_record.plugView == this) {
                g_record.plugView = nullptr;
                g_record.plugFrame = nullptr;
            }
            delete this;
        }
        return left;
    }
    tresult isPlatformTypeSupported(FIDString type) override
    {
        // The && binds tighter than the ?:, so the answer is true only when the action is absent
        // and the type is the X11 one.
        return !actionIs("editor-no-x11") && std::strcmp(type, "X11EmbedWindowID") == 0 ? kResultTrue : kResultFalse;
    }
    // The count, parent and type are recorded before the refusal is decided, so a test can inspect
    // a refused attach too.
    tresult attached(void* parent, FIDString type) override
    {
        ++g_record.viewAttachCount;
        g_record.attachedParent = reinterpret_cast<unsigned long>(parent);
        std::strncpy(g_record.attachedType, type, sizeof g_record.attachedType - 1);
        return actionIs("editor-refuse-attach") ? kResultFalse : kResultOk;
    }
    tresult removed() override
    {
        ++g_record.viewRemoveCount;
        return kResultOk;
    }
    tresult onWheel(float) override { return kResultFalse; }
    tresult onKeyDown(char16, int16_t, int16_t) override { return kResultFalse; }
    tresult onKeyUp(char16, int16_t, int16_t) override { return kResultFalse; }
    // On refusal the rectangle is left as the caller passed it in.
    tresult getSize(ViewRect* size) override
    {
        if (actionIs("editor-no-size")) {
            return kResultFalse;
        }
        *size = ViewRect{0, 0, 320, 240};
        return kResultOk;
    }
    // Only the number of calls is kept; the rectangle itself is ignored, and getSize() goes on
    // answering 320 by 240.
    tresult onSize(ViewRect*) override
    {
        ++g_record.viewOnSizeCount;
        return kResultOk;
    }
    tresult onFocus(TBool) override { return kResultOk; }
    tresult setFrame(IPlugFrame* frame) override
    {
        // Stored without taking a reference, so the pointer is only good while the host keeps its
        // frame alive.
        g_record.plugFrame = frame;
        return kResultOk;
    }
    tresult canResize() override { return kResultTrue; }
    tresult checkSizeConstraint(ViewRect*) override { return kResultOk; }

private:
    // Private, so that release() is the only way to destroy a view.
    ~TestView() = default;
    // Starts at 1: whoever receives the view from createView() already owns that reference and
    // must not add one for it.
    std::atomic<uint32_t> m_refCount{1};
};

// Code for the component side tests "not Controller" and code for the controller side tests "not
// Component", so Combined passes both.
enum class Role { Component, Controller, Combined };

// One class plays the component, the separate controller, or both (the combined variant);
// queryInterface answers only what the role offers.
class TestPlugin final : public IComponent, public IAudioProcessor, public IEditController, public IConnectionPoint
{
public:
    // The processor multiplies by 2 × gain; the default gain 0.5 passes the signal unchanged.
    explicit TestPlugin(Role role, double gain = 0.5)
        : m_role(role)
        , m_gain(gain)
    {
        // Controllers are exempt, so the crash strikes while createInstance builds a component or
        // a combined object.
        if (role != Role::Controller && actionIs("fpe-constructor")) {
            // Both volatile: the compiler turns a division of a constant into compares.
            volatile int one = 1;
            volatile int zero = 0;
            // An integer division by zero, which x86 answers with SIGFPE; the same division in
            // floating point would just give infinity.
            m_gain = one / zero;
        }
    }

    // ---- FUnknown
    tresult queryInterface(const TUID iid, void** obj) override
    {
        const bool component = m_role != Role::Controller;
        const bool controller = m_role != Role::Component;
        void* answer = nullptr;
        // TestPlugin inherits FUnknown along several paths, so the cast has to name one. Going
        // through IComponent each time returns the same pointer for every FUnknown query, which is
        // how hosts compare object identity. Controllers get this pointer as well; it reaches the
        // same initialize() and terminate() overrides.
        if (FUnknown::iid.matches(iid) || IPluginBase::iid.matches(iid)) {
            answer = static_cast<IComponent*>(this);
        } else if (component && IComponent::iid.matches(iid)) {
            // In the NoProcessor variant this test fails, so the object is a component that
            // answers kNoInterface when asked for its processor.
            answer = static_cast<IComponent*>(this);
        } else if (component && kVariant != Variant::NoProcessor && IAudioProcessor::iid.matches(iid)) {
            answer = static_cast<IAudioProcessor*>(this);
        } else if (controller && IEditController::iid.matches(iid)) {
            answer = static_cast<IEditController*>(this);
        } else if (m_role != Role::Combined && IConnectionPoint::iid.matches(iid)) {
            // Withheld from the combined object, where component and controller are one and there
            // is no second object to connect to.
            answer = static_cast<IConnectionPoint*>(this);
        }
        *obj = answer;
        if (!answer) {
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    uint32_t addRef() override { return ++m_refCount; }
    // The last release deletes the object, hence the local copy of the count for the return value.
    uint32_t release() override
    {
        const uint32_t left = --m_refCount;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // ---- IPluginBase
    tresult initialize(FUnknown*) override
    {
        // A pure controller returns here and never meets the actions below. The combined object
        // counts as a component.
        if (m_role == Role::Controller) {
            ++g_record.controllerInitializeCount;
            return kResultOk;
        }
        // Counted before the actions, so refused attempts are included in the number.
        ++g_record.componentInitializeCount;
        if (actionIs("abort-initialize")) {
            std::abort();
        }
        if (actionIs("heap-corruption")) {
            // A double free, which glibc detects and answers with abort().
            char* volatile bytes = static_cast<char*>(std::malloc(32));
            // bytes is a volatile pointer, read again for each free, so the compiler cannot
            // recognise the pair and drop it.
            std::free(bytes);
            std::free(bytes);
        }
        if (actionIs("refuse-initialize")) {
            return kResultFalse;
        }
        return kResultOk;
    }
    tresult terminate() override
    {
        // The conditional yields the counter itself, not a copy, so the increment lands in the
        // record. A combined object counts as a component, matching initialize().
        ++(m_role == Role::Controller ? g_record.controllerTerminateCount : g_record.componentTerminateCount);
        return kResultOk;
    }

    // ---- IComponent
    tresult getControllerClassId(TUID classId) override
    {
        // With no separate controller class to name, a VST3 host is expected to ask the component
        // itself for IEditController. The combined object answers that query; a plain component
        // under "no-controller" does not.
        if (m_role != Role::Component || actionIs("no-controller")) {
            return kResultFalse;
        }
        std::memcpy(classId, kControllerClass.bytes, 16);
        return kResultOk;
    }
    tresult setIoMode(IoMode) override { return kResultOk; }
    int32_t getBusCount(MediaType type, BusDirection) override
    {
        // Audio buses only, and the direction is ignored, so inputs and outputs always have the
        // same count.
        if (type != kAudio) {
            return 0;
        }
        if (actionIs("bus-count-huge")) {
            return 100000000;
        }
        // The side-chain variant also has an extra output bus, written before the side
        // chain is read, so a host that lends both the same buffer shows it.
        return kVariant == Variant::SideChain ? 2 : 1;
    }
    tresult getBusInfo(MediaType type, BusDirection dir, int32_t index, BusInfo& bus) override
    {
        // The limit comes from getBusCount(), so under "bus-count-huge" every index below
        // 100000000 gets a valid answer and a host that trusts the count can walk all of them.
        if (type != kAudio || index < 0 || index >= getBusCount(type, dir)) {
            return kInvalidArgument;
        }
        bus = BusInfo{};
        bus.mediaType = kAudio;
        bus.direction = dir;
        // The main bus follows the arrangement accepted last: 1 channel for mono, otherwise 2.
        // Further buses keep 2 channels whatever the main bus does.
        bus.channelCount = index == 0 ? (m_arrangement == SpeakerArr::kMono ? 1 : 2) : 2;
        // These actions change only the reported number, on every bus. process() works with the
        // channel counts in the host's ProcessData.
        if (actionIs("bus-channels-64")) {
            bus.channelCount = 64;
        } else if (actionIs("bus-channels-huge")) {
            bus.channelCount = 0x7fffffff;
        }
        copyString(bus.name, index == 0 ? "Main" : "Side Chain", 128);
        bus.busType = index == 0 ? kMain : kAux;
        bus.flags = 1;
        return kResultOk;
    }
    tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult activateBus(MediaType, BusDirection, int32_t, TBool) override { return kResultOk; }
    tresult setActive(TBool) override { return kResultOk; }
    // The component keeps the bytes in the record for comparison and does not apply them to its
    // gain. The controller only counts the call and leaves the stream unread.
    tresult setState(IBStream* state) override
    {
        if (m_role == Role::Controller) {
            ++g_record.controllerSetStateCount;
            return kResultOk;
        }
        ++g_record.componentSetStateCount;
        char bytes[Vst3TestPluginRecord::kMaxStateBytes];
        // Starts at 0, so a stream that reports nothing leaves an empty state on record.
        int32_t read = 0;
        state->read(bytes, sizeof(bytes), &read);
        std::memcpy(g_record.componentState, bytes, static_cast<size_t>(read));
        g_record.componentStateLength = read;
        return kResultOk;
    }
    tresult getState(IBStream* state) override
    {
        // Waits for the start so that a state saved while the host is still setting up does not
        // hang.
        if (isPastStart() && actionIs("hang-get-state")) {
            hangForGood();
        }
        if (actionIs("state-fail")) {
            return kResultFalse;
        }
        char text[4] = {'A', 'B', 'C', 0};
        // Component and combined objects write "ABC", a separate controller "CTL", so a test can
        // tell whose state it holds. The fourth byte of text is never written to the stream.
        if (m_role == Role::Controller) {
            std::memcpy(text, "CTL", 3);
        }
        int32_t written = 0;
        return state->write(text, 3, &written);
    }

    // ---- IAudioProcessor
    tresult setBusArrangements(SpeakerArrangement* inputs, int32_t numIns, SpeakerArrangement* outputs,
                               int32_t numOuts) override
    {
        // The request is recorded before it is judged, so a refused one shows up too; 0 stands for
        // no bus in that direction.
        g_record.inputArrangement = numIns > 0 ? inputs[0] : 0;
        g_record.outputArrangement = numOuts > 0 ? outputs[0] : 0;
        // The bus counts are tested first because the later terms read element 0. Mono to mono and
        // stereo to stereo are accepted; mono to stereo is refused and leaves m_arrangement as it
        // was. Only the first bus of each direction is examined.
        if (numIns < 1 || numOuts < 1 || inputs[0] != outputs[0]
            || (inputs[0] != SpeakerArr::kMono && inputs[0] != SpeakerArr::kStereo)) {
            return kResultFalse;
        }
        m_arrangement = inputs[0];
        return kResultOk;
    }
    tresult getBusArrangement(BusDirection, int32_t index, SpeakerArrangement& arr) override
    {
        if (index == 0) {
            arr = m_arrangement;
            return kResultOk;
        }
        // The extra bus is always stereo, in line with the 2 channels getBusInfo() reports for it.
        if (index == 1 && kVariant == Variant::SideChain) {
            arr = SpeakerArr::kStereo;
            return kResultOk;
        }
        return kInvalidArgument;
    }
    // Must stay limited to 32-bit samples, since process() touches only channelBuffers32.
    tresult canProcessSampleSize(int32_t size) override { return size == kSample32 ? kResultTrue : kResultFalse; }
    uint32_t getLatencySamples() override { return 0; }
    tresult setupProcessing(ProcessSetup&) override { return kResultOk; }
    tresult setProcessing(TBool) override { return kResultOk; }
    // Runs in a fixed order: hang actions, transport, gain changes, main bus, extra output, side
    // chain, meter, and the block count last. The steps depend on this order, as noted where it
    // matters.
    tresult process(ProcessData& data) override
    {
        // Tested for equality, so the file is created in the 21st call only, and before the hang
        // below. Opening and closing it leaves an empty file whose existence is the signal. Under
        // "hang-get-state" processing carries on and the count moves past 20.
        if (g_record.processCount.load() == kBlocksToStart
            && (actionIs("hang-processing") || actionIs("hang-get-state"))) {
            if (const char* startedFile = std::getenv("RAVIX_TEST_PLUGIN_STARTED_FILE")) {
                if (FILE* file = std::fopen(startedFile, "w")) {
                    std::fclose(file);
                }
            }
        }
        if (isPastStart() && actionIs("hang-processing")) {
            hangForGood();
        }
        // Without a context the record keeps the values of the last block that had one.
        if (const ProcessContext* context = data.processContext) {
            g_record.projectTimeSamples = context->projectTimeSamples;
            g_record.continuousTimeSamples = context->continousTimeSamples;
            g_record.contextState = context->state;
            g_record.contextSampleRate = context->sampleRate;
            g_record.tempo = context->tempo;
            g_record.timeSigNumerator = context->timeSigNumerator;
            g_record.timeSigDenominator = context->timeSigDenominator;
        }
        if (IParameterChanges* changes = data.inputParameterChanges) {
            for (int32_t i = 0; i < changes->getParameterCount(); ++i) {
                IParamValueQueue* queue = changes->getParameterData(i);
                int32_t offset = 0;
                double value = 0.0;
                if (queue && queue->getParameterId() == Vst3TestPluginRecord::kGainParamId
                    && queue->getPoint(queue->getPointCount() - 1, offset, value) == kResultOk) {
                    // The last point of the queue sets the gain for the whole block, without
                    // ramping. With points 0.2 at frame 0 and 0.5 at frame 100, every frame is
                    // multiplied by 2 × 0.5 = 1.
                    m_gain = value;
                    g_record.gainPointCount = queue->getPointCount();
                    // Stores at most kMaxPoints offsets, while gainPointCount keeps the full
                    // number and may therefore be larger than the count of offsets stored.
                    for (int32_t p = 0; p < std::min(queue->getPointCount(), Vst3TestPluginRecord::kMaxPoints); ++p) {
                        double pointValue = 0.0;
                        queue->getPoint(p, g_record.gainPointOffsets[p], pointValue);
                    }
                }
            }
        }
        g_record.inputBusCount = data.numInputs;
        if (data.numInputs > 0 && data.numOutputs > 0) {
            const AudioBusBuffers& in = data.inputs[0];
            const AudioBusBuffers& out = data.outputs[0];
            // Channels beyond the smaller of the two counts are not written. Each output sample
            // depends only on the input sample at the same position, so the loop also works when
            // both buses share their buffers.
            for (int32_t c = 0; c < std::min(in.numChannels, out.numChannels); ++c) {
                for (int32_t i = 0; i < data.numSamples; ++i) {
                    out.channelBuffers32[c][i] = in.channelBuffers32[c][i] * static_cast<float>(2.0 * m_gain);
                }
            }
        }
        // NaN, +Inf and -Inf on three frames of every four, the usual output on the fourth.
        if (actionIs("non-finite-output") && data.numOutputs > 0) {
            const float bad[] = {__builtin_nanf(""), __builtin_inff(), -__builtin_inff()};
            const AudioBusBuffers& out = data.outputs[0];
            for (int32_t c = 0; c < out.numChannels; ++c) {
                for (int32_t i = 0; i < data.numSamples; ++i) {
                    // Frames 3, 7, 11 and so on keep the result of the gain loop, so this block
                    // has to come after it.
                    if (i % 4 != 3) {
                        out.channelBuffers32[c][i] = bad[i % 4];
                    }
                }
            }
        }
        // With a silent side chain lent the same memory as this bus, the 1.0 written here is what
        // the scan below reads, and sideChainAllZero becomes false.
        if (data.numOutputs > 1) {
            const AudioBusBuffers& extra = data.outputs[1];
            for (int32_t c = 0; c < extra.numChannels; ++c) {
                std::fill_n(extra.channelBuffers32[c], data.numSamples, 1.0f);
            }
        }
        if (data.numInputs > 1) {
            const AudioBusBuffers& side = data.inputs[1];
            // A side chain with no channels or no frames also ends up as all zero, so
            // sideChainChannels should be read along with it.
            bool allZero = true;
            for (int32_t c = 0; c < side.numChannels; ++c) {
                for (int32_t i = 0; i < data.numSamples; ++i) {
                    allZero = allZero && side.channelBuffers32[c][i] == 0.0f;
                }
            }
            g_record.sideChainChannels = side.numChannels;
            g_record.sideChainSilenceFlags = side.silenceFlags;
            g_record.sideChainAllZero = allZero;
        }
        // Load here and store at the end is not one atomic step, so blocks are expected to arrive
        // from one thread at a time.
        const int blocks = g_record.processCount.load() + 1;
        // Gives a new value for each block, strictly between 0 and 1: block 1 yields 0.0015, block
        // 999 yields 0.9995 and block 1000 starts over at 0.0005.
        const double meter = (blocks % 1000) / 1000.0 + 0.0005;
        if (data.outputParameterChanges) {
            int32_t index = 0;
            ParamID id = Vst3TestPluginRecord::kMeterParamId;
            if (IParamValueQueue* queue = data.outputParameterChanges->addParameterData(id, index)) {
                // Half the value at the first frame and the full value at the last, so a host that
                // takes the first point can be told from one that takes the last. Block 1 sends
                // 0.00075, then 0.0015.
                queue->addPoint(0, meter / 2, index);
                queue->addPoint(data.numSamples - 1, meter, index);
            }
        }
        g_record.lastMeterValue = meter;
        // Stored after the other fields, so a test thread that sees the new count also finds this
        // block's values written.
        g_record.processCount.store(blocks);
        return kResultOk;
    }
    uint32_t getTailSamples() override { return 0; }

    // ---- IEditController
    tresult setComponentState(IBStream*) override
    {
        ++g_record.controllerSetComponentStateCount;
        return kResultOk;
    }
    // Only the count is inflated; getParameterInfo() still rejects every index above 1.
    int32_t getParameterCount() override { return actionIs("parameters-huge") ? 0x7fffffff : 2; }
    tresult getParameterInfo(int32_t index, ParameterInfo& info) override
    {
        if (index < 0 || index > 1) {
            return kInvalidArgument;
        }
        info = ParameterInfo{};
        info.id = index == 0 ? Vst3TestPluginRecord::kGainParamId : Vst3TestPluginRecord::kMeterParamId;
        copyString(info.title, index == 0 ? "Gain" : "Meter", 128);
        info.defaultNormalizedValue = 0.5;
        info.flags = index == 0 ? 1 : 2;
        return kResultOk;
    }
    tresult getParamStringByValue(ParamID, ParamValue, String128) override { return kNotImplemented; }
    tresult getParamValueByString(ParamID, char16*, ParamValue&) override { return kNotImplemented; }
    ParamValue normalizedParamToPlain(ParamID, ParamValue value) override { return value; }
    ParamValue plainParamToNormalized(ParamID, ParamValue value) override { return value; }
    ParamValue getParamNormalized(ParamID id) override
    {
        // Every id other than the gain reads the meter value, which sits in the shared record,
        // whereas the gain belongs to this object.
        return id == Vst3TestPluginRecord::kGainParamId ? m_controllerGain : g_record.controllerMeterValue.load();
    }
    tresult setParamNormalized(ParamID id, ParamValue value) override
    {
        // fetch_add gives each call its own slot even when several threads call at once. Calls
        // beyond kMaxThreadIds are still counted, but their thread is not stored.
        const int call = g_record.setParamCount.fetch_add(1);
        if (call < Vst3TestPluginRecord::kMaxThreadIds) {
            g_record.setParamThreads[call] = static_cast<unsigned long>(pthread_self());
        }
        if (id == Vst3TestPluginRecord::kGainParamId) {
            // Changes only what getParamNormalized() reports. The audio gain is m_gain, which is
            // reached through the input parameter changes in process(), even in the combined
            // object that holds both fields.
            m_controllerGain = value;
        } else {
            g_record.controllerMeterValue.store(value);
        }
        return kResultOk;
    }
    tresult setComponentHandler(IComponentHandler* handler) override
    {
        // Kept without a reference; the handler set last, by whichever controller, is the one on
        // record.
        g_record.componentHandler = handler;
        return kResultOk;
    }
    // A view exists only when the "editor" action is listed, so by default the plug-in has no
    // editor.
    IPlugView* createView(FIDString name) override
    {
        if (!actionIs("editor") || std::strcmp(name, "editor") != 0) {
            return nullptr;
        }
        return new TestView;
    }

    // ---- IConnectionPoint: messages are not used by this plug-in.
    tresult connect(IConnectionPoint* other) override { return other ? kResultOk : kInvalidArgument; }
    tresult disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult notify(IMessage*) override { return kResultOk; }

private:
    ~TestPlugin() = default;

    const Role m_role;
    // The first reference belongs to createInstance, which drops it after its query.
    std::atomic<uint32_t> m_refCount{1};
    double m_gain = 0.5;
    double m_controllerGain = 0.5;
    SpeakerArrangement m_arrangement = SpeakerArr::kStereo;
};

// Role and gain are handed to the TestPlugin constructor; entries that leave out the gain pass the
// signal unchanged.
struct ClassEntry {
    Uid cid;
    const char* category;
    const char* name;
    Role role;
    double gain = 0.5;
};

constexpr ClassEntry kAudioA{kAudioClassA, kVstAudioEffectClass, "Ravix Test Effect", Role::Component};
constexpr ClassEntry kAudioB{kAudioClassB, kVstAudioEffectClass, "Ravix Test Effect B", Role::Component};
constexpr ClassEntry kController{kControllerClass, kVstComponentControllerClass, "Ravix Test Controller",
                                 Role::Controller};
// The processor doubles the stored gain, so 0.25 halves the signal and the 1.0 below doubles it.
constexpr ClassEntry kHalf{kHalfClass, kVstAudioEffectClass, "Half", Role::Component, 0.25};
constexpr ClassEntry kDouble{kDoubleClass, kVstAudioEffectClass, "Double", Role::Component, 1.0};
constexpr ClassEntry kCombined{kAudioClassA, kVstAudioEffectClass, "Ravix Test Combined", Role::Combined};

// Must agree with classAt(), which answers an index past its table with the last entry: a count
// that is too high would list that class twice.
int classCount()
{
    switch (kVariant) {
    case Variant::TwoClasses:
    case Variant::Gains:
        return 3;
    case Variant::ControllersOnly:
    case Variant::Combined:
        return 1;
    default:
        return 2;
    }
}

// TwoClasses puts the controller first and Gains puts it last, so a host has to go by the category
// and not by the position.
const ClassEntry& classAt(int index)
{
    switch (kVariant) {
    case Variant::TwoClasses:
        return index == 0 ? kController : index == 1 ? kAudioA : kAudioB;
    case Variant::Gains:
        return index == 0 ? kHalf : index == 1 ? kDouble : kController;
    case Variant::ControllersOnly:
        return kController;
    case Variant::Combined:
        return kCombined;
    default:
        return index == 0 ? kAudioA : kController;
    }
}

class TestFactory final : public IPluginFactory2
{
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknown::iid.matches(iid) || IPluginFactory::iid.matches(iid) || IPluginFactory2::iid.matches(iid)) {
            *obj = static_cast<IPluginFactory2*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // The factory is a static object and is never deleted, so the count is a constant and
    // queryInterface takes no reference.
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }

    tresult getFactoryInfo(PFactoryInfo* info) override
    {
        *info = PFactoryInfo{};
        std::strcpy(info->vendor, "RAVIX Tests");
        return kResultOk;
    }
    int32_t countClasses() override { return classCount(); }
    tresult getClassInfo(int32_t index, PClassInfo* info) override
    {
        if (index < 0 || index >= classCount()) {
            return kInvalidArgument;
        }
        const ClassEntry& entry = classAt(index);
        *info = PClassInfo{};
        std::memcpy(info->cid, entry.cid.bytes, 16);
        info->cardinality = 0x7FFFFFFF;
        std::strcpy(info->category, entry.category);
        std::strcpy(info->name, entry.name);
        return kResultOk;
    }
    // Reads the same table as getClassInfo(), so both listings agree on id, category and name.
    tresult getClassInfo2(int32_t index, PClassInfo2* info) override
    {
        if (index < 0 || index >= classCount()) {
            return kInvalidArgument;
        }
        const ClassEntry& entry = classAt(index);
        *info = PClassInfo2{};
        std::memcpy(info->cid, entry.cid.bytes, 16);
        info->cardinality = 0x7FFFFFFF;
        std::strcpy(info->category, entry.category);
        std::strcpy(info->name, entry.name);
        std::strcpy(info->subCategories, "Fx|Tools");
        std::strcpy(info->vendor, "RAVIX Tests");
        std::strcpy(info->version, "1.0.0");
        std::strcpy(info->sdkVersion, "VST 3.7");
        return kResultOk;
    }
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        *obj = nullptr;
        for (int index = 0; index < classCount(); ++index) {
            const ClassEntry& entry = classAt(index);
            if (!entry.cid.matches(cid)) {
                continue;
            }
            // Separate controllers skip both actions and can still be created while every audio
            // class fails.
            if (entry.role != Role::Controller) {
                if (actionIs("fail-create")) {
                    return kResultFalse;
                }
                if (actionIs("throw-create")) {
                    // Nothing in this library catches the exception, so it travels out of
                    // createInstance into the host.
                    throw std::runtime_error("test plug-in refuses to be created");
                }
            }
            // The object starts with one reference, a successful query adds the caller's, and the
            // release drops the first, leaving exactly one. If the interface is not offered, the
            // release takes the count to 0 and deletes the object, while obj stays null.
            auto* plugin = new TestPlugin(entry.role, entry.gain);
            const tresult result = plugin->queryInterface(iid, obj);
            plugin->release();
            return result;
        }
        return kResultFalse;
    }
};

TestFactory g_factory;

} // namespace

#if RAVIX_TEST_PLUGIN_NEEDS_GONE_LIBRARY
extern "C" int ravixGoneLibraryValue();
#endif

RAVIX_TEST_EXPORT bool ModuleEntry(void*)
{
#if RAVIX_TEST_PLUGIN_NEEDS_GONE_LIBRARY
    // The call makes the library depend on the symbol, and with it on the library that defines it.
    // The function returns 7, so the check passes whenever loading succeeds.
    if (ravixGoneLibraryValue() != 7) {
        return false;
    }
#endif
    if (actionIs("refuse-module-entry")) {
        return false;
    }
    if (actionIs("crash-module-entry")) {
        // Pointing to volatile obliges the compiler to keep the store, which then faults at
        // address 0.
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    return true;
}

// Nothing to undo: the factory and the record are static and go away with the library.
RAVIX_TEST_EXPORT bool ModuleExit()
{
    return true;
}

RAVIX_TEST_EXPORT IPluginFactory* GetPluginFactory()
{
    return &g_factory;
}

// The test helper recordOf() looks this function up by its plain name with dlsym, so renaming it
// means changing that string too; extern "C" keeps the name unmangled.
RAVIX_TEST_EXPORT Vst3TestPluginRecord* ravixTestPluginRecord()
{
    return &g_record;
}
