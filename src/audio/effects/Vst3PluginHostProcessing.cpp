// Bus arrangement, processing set-up, the per-block call, parameters and the state blob.

#include "audio/effects/Vst3PluginHost.h"

#include <algorithm>
#include <bitset>

#include <QDataStream>
#include <QDebug>
#include <QIODevice>

#include "audio/effects/Vst3MemoryStream.h"
#include "audio/effects/Vst3PluginHostPrivate.h"

namespace {

// The buses and channels a plug-in may report; its word sizes the bus tables and is logged
// bus by bus. Every bus past the first only gets silence or the discard buffer, and effects
// bring one or two; the silence flags of a bus are 64 bits, one per channel.
constexpr int kMaxBusesPerDirection = 128;
constexpr int kMaxChannelsPerBus = 64;

const char* directionName(vst3::BusDirection direction)
{
    return direction == vst3::kInput ? "input" : "output";
}

// Used by both places that ask for the bus counts, so a refusal reads the same from either.
QString tooManyBusesText(vst3::BusDirection direction, int busCount)
{
    return QStringLiteral("Failed to setup processing: the plugin reports %1 %2 buses, more than %3")
        .arg(busCount)
        .arg(QLatin1String(directionName(direction)))
        .arg(kMaxBusesPerDirection);
}

// An arrangement is a set of bits, one per speaker, so the number of set bits is the channel
// count: stereo has two bits set and gives 2, an empty arrangement gives 0.
int speakerCount(vst3::SpeakerArrangement arrangement)
{
    return static_cast<int>(std::bitset<64>(arrangement).count());
}

// Plug-ins may leave optional calls unimplemented, so that answer counts as consent.
// setBusArrangements is compared with kResultOk directly instead, because there a missing answer
// has to lead to a look at the actual layout.
bool accepted(vst3::tresult result)
{
    return result == vst3::kResultOk || result == vst3::kNotImplemented;
}

QString fromString128(const vst3::String128& text)
{
    // The text ends at a zero or after 128 units; the bound keeps a title without a terminator
    // from being read past its array.
    int length = 0;
    while (length < 128 && text[length] != 0) {
        ++length;
    }
    return QString::fromUtf16(text, length);
}

} // namespace

// Asks for the same layout, mono or stereo, on the first input and output bus, then bounds the bus
// counts and activates those two buses. It works from d->channelCount, which setupProcessing sets
// beforehand.
Vst3PluginHost::ErrorCode Vst3PluginHost::setupBusArrangements()
{
    if (!d->processor) {
        return NoProcessor;
    }
    // The stored count itself is changed, so with a request for 6 channels the comparison below is
    // made against 2.
    if (d->channelCount != 1 && d->channelCount != 2) {
        qDebug() << "Forcing stereo bus arrangement";
        d->channelCount = 2;
    }
    vst3::SpeakerArrangement input = d->channelCount == 1 ? vst3::SpeakerArr::kMono : vst3::SpeakerArr::kStereo;
    vst3::SpeakerArrangement output = input;
    // A refusal is not final: the plug-in may have a fixed layout that happens to be the one
    // wanted, so its current arrangement is read back.
    if (d->processor->setBusArrangements(&input, 1, &output, 1) != vst3::kResultOk) {
        vst3::SpeakerArrangement current = 0;
        // A failed query counts as 0 channels and so as a mismatch. A mono plug-in asked for
        // stereo answers 1 and 1 against 2, which gives ChannelCountMismatch.
        const int inputChannels =
            d->processor->getBusArrangement(vst3::kInput, 0, current) == vst3::kResultOk ? speakerCount(current) : 0;
        // Cleared so that the input's answer cannot carry over to the output.
        current = 0;
        const int outputChannels =
            d->processor->getBusArrangement(vst3::kOutput, 0, current) == vst3::kResultOk ? speakerCount(current) : 0;
        if (inputChannels != d->channelCount || outputChannels != d->channelCount) {
            qDebug() << "Plugin uses different number of channels than requested. Input channels:" << inputChannels
                     << "Output channels:" << outputChannels;
            return ChannelCountMismatch;
        }
    }

    const int inputBusCount = d->component->getBusCount(vst3::kAudio, vst3::kInput);
    const int outputBusCount = d->component->getBusCount(vst3::kAudio, vst3::kOutput);
    // Checked before the loops below, which query and log once per bus.
    for (const auto& [direction, count] :
         {std::pair{vst3::kInput, inputBusCount}, std::pair{vst3::kOutput, outputBusCount}}) {
        if (count > kMaxBusesPerDirection) {
            return fail(Q_FUNC_INFO, tooManyBusesText(direction, count), SetupProcessingFailed);
        }
    }
    for (int bus = 0; bus < inputBusCount; ++bus) {
        // Starts at zero, so a bus whose query fails is logged with 0 channels.
        vst3::SpeakerArrangement arrangement = 0;
        d->processor->getBusArrangement(vst3::kInput, bus, arrangement);
        qDebug().nospace() << "Input channel count for bus " << bus << " is " << speakerCount(arrangement);
    }
    for (int bus = 0; bus < outputBusCount; ++bus) {
        vst3::SpeakerArrangement arrangement = 0;
        d->processor->getBusArrangement(vst3::kOutput, bus, arrangement);
        qDebug().nospace() << "Output channel count for bus " << bus << " is " << speakerCount(arrangement);
    }
    // Just the main buses are activated. Further ones stay as the plug-in has them, and process
    // still gives their channels valid buffers.
    if (inputBusCount > 0) {
        d->component->activateBus(vst3::kAudio, vst3::kInput, 0, true);
    }
    if (outputBusCount > 0) {
        d->component->activateBus(vst3::kAudio, vst3::kOutput, 0, true);
    }
    return NoError;
}

// Prepares everything process needs: bus layout, sample rate and block size, channel tables, spare
// buffers and the transport. A repeated call rebuilds the tables and restarts the transport at
// zero. The parameter lists are the exception; loadPlugin sized them.
Vst3PluginHost::ErrorCode Vst3PluginHost::setupProcessing(int channelCount, int sampleRate, int maxFrameCount)
{
    if (!d->processor) {
        return NoProcessor;
    }
    // Stored first because setupBusArrangements reads the channel count and process checks blocks
    // against maxFrameCount.
    d->channelCount = channelCount;
    d->sampleRate = sampleRate;
    d->maxFrameCount = maxFrameCount;

    const ErrorCode arranged = setupBusArrangements();
    if (arranged == ChannelCountMismatch) {
        // Not a failure yet: the rack runs a mono plug-in once per channel.
        qDebug() << "VST3: the plugin does not take" << channelCount << "channels";
        return arranged;
    }
    if (arranged != NoError) {
        qCritical() << "VST3: Failed to setup bus arrangement. Channel count:" << channelCount;
        return arranged;
    }

    vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, maxFrameCount, static_cast<double>(sampleRate)};
    const vst3::tresult result = d->processor->setupProcessing(setup);
    if (!accepted(result)) {
        return fail(Q_FUNC_INFO, QStringLiteral("Failed to setup processing"), SetupProcessingFailed);
    }

    // Old tables go before new ones are built. From here until buffersAllocated is set again,
    // process would pass the sound through.
    freeBusBuffers();
    // The counts are asked again here, and checked before anything is sized from them; a
    // refused count gives -1.
    const char* function = Q_FUNC_INFO;
    // Works in two passes for one direction: the first collects and checks the channel counts, the
    // second allocates. A refusal therefore leaves that direction's tables untouched.
    auto buildTables = [this, function](vst3::BusDirection direction, std::vector<vst3::AudioBusBuffers>& buses,
                                        std::vector<std::vector<float*>>& tables) {
        // A negative count is taken as no buses, so the casts to size_t below cannot turn it into
        // a huge number.
        const int busCount = std::max(0, d->component->getBusCount(vst3::kAudio, direction));
        if (busCount > kMaxBusesPerDirection) {
            fail(function, tooManyBusesText(direction, busCount), SetupProcessingFailed);
            return -1;
        }
        std::vector<int> channelCounts(static_cast<size_t>(busCount), 0);
        for (int bus = 0; bus < busCount; ++bus) {
            vst3::BusInfo info{};
            // A bus that gives no information is kept with 0 channels, so later buses keep their
            // index.
            const int channels = d->component->getBusInfo(vst3::kAudio, direction, bus, info) == vst3::kResultOk
                                     ? std::max(0, info.channelCount)
                                     : 0;
            if (channels > kMaxChannelsPerBus) {
                fail(function,
                     QStringLiteral("Failed to setup processing: the plugin reports %1 channels on %2 bus %3, more "
                                    "than %4")
                         .arg(channels)
                         .arg(QLatin1String(directionName(direction)))
                         .arg(bus)
                         .arg(kMaxChannelsPerBus),
                     SetupProcessingFailed);
                return -1;
            }
            channelCounts[static_cast<size_t>(bus)] = channels;
        }
        buses.assign(static_cast<size_t>(busCount), vst3::AudioBusBuffers{});
        // The outer vector gets its full size before pointers into the inner ones are taken.
        // Resizing a table afterwards would leave channelBuffers32 pointing at freed memory.
        tables.assign(static_cast<size_t>(busCount), {});
        for (int bus = 0; bus < busCount; ++bus) {
            const int channels = channelCounts[static_cast<size_t>(bus)];
            tables[static_cast<size_t>(bus)].assign(static_cast<size_t>(channels), nullptr);
            buses[static_cast<size_t>(bus)].numChannels = channels;
            buses[static_cast<size_t>(bus)].silenceFlags = 0;
            buses[static_cast<size_t>(bus)].channelBuffers32 = tables[static_cast<size_t>(bus)].data();
        }
        return busCount;
    };
    const int inputBuses = buildTables(vst3::kInput, d->inputBuses, d->inputChannelTables);
    // After a refusal of the inputs the outputs are not asked, so the first error stays the one
    // reported.
    const int outputBuses = inputBuses < 0 ? -1 : buildTables(vst3::kOutput, d->outputBuses, d->outputChannelTables);
    if (outputBuses < 0) {
        // The inputs may be built already when the outputs are refused; this brings both back to
        // empty.
        freeBusBuffers();
        return SetupProcessingFailed;
    }
    d->processData.numInputs = inputBuses;
    d->processData.numOutputs = outputBuses;
    // With no buses the pointer is set to null outright, matching a count of 0.
    d->processData.inputs = d->inputBuses.empty() ? nullptr : d->inputBuses.data();
    d->processData.outputs = d->outputBuses.empty() ? nullptr : d->outputBuses.data();
    d->processData.processMode = vst3::kRealtime;
    d->processData.symbolicSampleSize = vst3::kSample32;
    d->buffersAllocated = true;

    // A negative block size is clamped to an empty buffer. Both spare buffers have one block's
    // length and serve as many channels as need them.
    d->silenceBuffer.assign(static_cast<size_t>(std::max(maxFrameCount, 0)), 0.0f);
    d->discardBuffer.assign(d->silenceBuffer.size(), 0.0f);
    qDebug() << "VST3 setup - Input buses:" << d->processData.numInputs << "Output buses:" << d->processData.numOutputs;

    // Read after the set-up, since a plug-in's latency may depend on sample rate and block size.
    d->latencySamples = static_cast<int>(d->processor->getLatencySamples());
    if (d->latencySamples > 0) {
        qDebug() << "VST3: Plugin reports latency of" << d->latencySamples << "samples";
    }

    // Plug-ins that follow a host tempo see a running transport at a constant 120 beats per minute
    // in 4/4. The state flags mark which of the fields are valid.
    d->processContext = vst3::ProcessContext{};
    d->processContext.state = vst3::ProcessContext::kPlaying | vst3::ProcessContext::kTempoValid
                              | vst3::ProcessContext::kTimeSigValid | vst3::ProcessContext::kContTimeValid;
    d->processContext.sampleRate = sampleRate;
    d->processContext.tempo = 120.0;
    d->processContext.timeSigNumerator = 4;
    d->processContext.timeSigDenominator = 4;
    d->projectTimeSamples = 0;
    d->continuousTimeSamples = 0;

    // Everything a block touches exists from here on (the parameter changes since the
    // load); process only fills and clears it.
    if (d->controller) {
        // Without a controller nobody would take the output changes, and process does not queue
        // any either.
        d->controllerUpdateTimer.start();
    }

    // These point at members of the private struct, which stay in place as long as the host
    // exists, so process need not set them again.
    d->processData.processContext = &d->processContext;
    d->processData.inputEvents = &d->inputEvents;
    d->processData.outputEvents = &d->outputEvents;
    d->processData.inputParameterChanges = &d->inputParameterChanges;
    d->processData.outputParameterChanges = &d->outputParameterChanges;
    return NoError;
}

// Clears the pointers and counts in processData together with the vectors they refer to, and
// lowers buffersAllocated so that process no longer calls the plug-in. Safe to repeat on empty
// tables.
void Vst3PluginHost::freeBusBuffers()
{
    d->inputBuses.clear();
    d->outputBuses.clear();
    d->inputChannelTables.clear();
    d->outputChannelTables.clear();
    d->processData.inputs = nullptr;
    d->processData.outputs = nullptr;
    d->processData.numInputs = 0;
    d->processData.numOutputs = 0;
    d->buffersAllocated = false;
}

Vst3PluginHost::ErrorCode Vst3PluginHost::setActive(bool state)
{
    if (!d->component || !d->processor) {
        return NoProcessor;
    }
    if (!accepted(d->component->setActive(state))) {
        return SetActiveFailed;
    }
    // The flag follows only an accepted call. releasePlugin relies on it to know whether the
    // component has to be deactivated.
    d->active = state;
    return NoError;
}

Vst3PluginHost::ErrorCode Vst3PluginHost::setProcessing(bool state)
{
    if (!d->component || !d->processor) {
        return NoProcessor;
    }
    if (!accepted(d->processor->setProcessing(state))) {
        return ProcessFailed;
    }
    // This flag opens process: until it is true, blocks are passed through without reaching the
    // plug-in.
    d->processing = state;
    return NoError;
}

// Hands one block to the plug-in: gathers the waiting edits, points the buses at the caller's
// buffers, calls the processor, passes its parameter changes on and empties the lists for the next
// block. It works in storage made beforehand by loadPlugin and setupProcessing.
Vst3PluginHost::ErrorCode Vst3PluginHost::process(float** inputs, float** outputs, int channelCount, int frameCount)
{
    // When the plug-in cannot run, the input is copied to the output and the block counts as a
    // success, so the sound goes on unprocessed.
    if (!d->processor || !d->processing || !d->buffersAllocated || frameCount > d->maxFrameCount) {
        // In debug builds an oversized block stops the program here; the other reasons for passing
        // through are normal and do not trip it.
        Q_ASSERT_X(frameCount <= d->maxFrameCount, "Vst3PluginHost::process", "block larger than set up");
        for (int channel = 0; channel < channelCount; ++channel) {
            // Where input and output are the same buffer, the samples are already in place.
            if (inputs[channel] != outputs[channel]) {
                std::copy_n(inputs[channel], frameCount, outputs[channel]);
            }
        }
        return NoError;
    }

    // Editor edits join the values that setParameterValue put into the list directly, so the
    // plug-in gets both with this block.
    d->parameterTransfer.transferChangesTo(d->inputParameterChanges);
    d->processData.numSamples = frameCount;
    // Zeroed for each block because the plug-in gets a writable pointer and may have left
    // something in it.
    std::fill(d->silenceBuffer.begin(), d->silenceBuffer.end(), 0.0f);

    auto pointBuses = [channelCount](std::vector<vst3::AudioBusBuffers>& buses, float** buffers, float* spare) {
        for (size_t bus = 0; bus < buses.size(); ++bus) {
            vst3::AudioBusBuffers& buffer = buses[bus];
            buffer.silenceFlags = 0;
            for (int channel = 0; channel < buffer.numChannels; ++channel) {
                // The caller's buffers serve the first bus alone. With channelCount 1 and a stereo
                // first bus, channel 0 gets the caller's buffer and channel 1 the spare.
                const bool own = bus == 0 && channel < channelCount;
                buffer.channelBuffers32[channel] = own ? buffers[channel] : spare;
                // Channels of the later buses are flagged as silent, one bit each: a second bus
                // with two channels gets 1 | 2 = 3. The bound keeps the shift within 64 bits.
                if (bus != 0 && channel < 64) {
                    buffer.silenceFlags |= uint64_t(1) << channel;
                }
            }
        }
    };
    pointBuses(d->inputBuses, inputs, d->silenceBuffer.data());
    pointBuses(d->outputBuses, outputs, d->discardBuffer.data());

    // The plug-in sees the position of the block's first sample, so the counters move on after the
    // call: with blocks of 256 it sees 0, then 256, then 512. They advance even if the call fails.
    d->processContext.projectTimeSamples = d->projectTimeSamples;
    d->processContext.continousTimeSamples = d->continuousTimeSamples;
    const vst3::tresult result = d->processor->process(d->processData);
    d->projectTimeSamples += frameCount;
    d->continuousTimeSamples += frameCount;

    // The controller belongs to the GUI thread: the last value of each changed parameter
    // waits in the transfer for the GUI thread's timer.
    if (d->controller) {
        const int32_t queueCount = d->outputParameterChanges.getParameterCount();
        for (int32_t index = 0; index < queueCount; ++index) {
            vst3::IParamValueQueue* queue = d->outputParameterChanges.getParameterData(index);
            // A missing queue is treated like one without points and skipped.
            const int32_t points = queue ? queue->getPointCount() : 0;
            int32_t sampleOffset = 0;
            vst3::ParamValue value = 0.0;
            // Points run in time order, so the last one is the value at the end of the block,
            // which is what an editor should show. Its offset is of no use outside the block and
            // is passed on as 0.
            if (points > 0 && queue->getPoint(points - 1, sampleOffset, value) == vst3::kResultOk) {
                d->controllerTransfer.addChange(queue->getParameterId(), value, 0);
            }
        }
    }

    // Emptied after the call, whatever its result; otherwise the same changes would be given to
    // the plug-in again with the next block.
    d->inputEvents.clear();
    d->outputEvents.clear();
    d->inputParameterChanges.clear();
    d->outputParameterChanges.clear();
    return result == vst3::kResultOk ? NoError : ProcessFailed;
}

// Runs on each tick of the controller timer and takes out whatever process has queued since the
// last one. If a parameter waits several times, the values are set one after another and the last
// taken stands.
void Vst3PluginHost::deliverOutputParameterChanges()
{
    vst3::ParamID id = 0;
    vst3::ParamValue value = 0.0;
    int32_t sampleOffset = 0;
    while (d->controllerTransfer.getChange(id, value, sampleOffset)) {
        // Tested inside the loop, so the transfer is emptied even when there is no controller.
        if (d->controller) {
            d->controller->setParamNormalized(id, value);
        }
    }
}

int Vst3PluginHost::getLatencySamples() const
{
    // The value read by the last setupProcessing; the plug-in is not asked again.
    return d->latencySamples;
}

int Vst3PluginHost::getTailSamples() const
{
    return d->processor ? static_cast<int>(d->processor->getTailSamples()) : 0;
}

// Builds the blob as two parts, each a 32-bit length followed by its bytes. A component state of
// 10 bytes and a controller state of 4 make 4 + 10 + 4 + 4 = 22 bytes. Without a component the
// result is empty, which setState accepts as nothing to do.
QByteArray Vst3PluginHost::getState() const
{
    if (!d->component) {
        return QByteArray();
    }
    auto* componentStream = new Vst3MemoryStream;
    const bool hasComponentState = d->component->getState(componentStream) == vst3::kResultOk;
    auto* controllerStream = new Vst3MemoryStream;
    const bool hasControllerState = d->controller && d->controller->getState(controllerStream) == vst3::kResultOk;

    QByteArray state;
    QDataStream out(&state, QIODevice::WriteOnly);
    // QDataStream writes big-endian by default, so setState has to choose the same order to read
    // the lengths.
    out.setByteOrder(QDataStream::LittleEndian);
    for (const auto& [present, stream] : {std::pair{hasComponentState, componentStream},
                                           std::pair{hasControllerState, controllerStream}}) {
        if (present) {
            const QByteArray& bytes = stream->bytes();
            out << static_cast<qint32>(bytes.size());
            // Written raw because the length was written just before; streaming the QByteArray
            // would add a length of its own.
            out.writeRawData(bytes.constData(), static_cast<int>(bytes.size()));
        } else {
            // A part that is missing still writes its length, so the reader finds the second part
            // in its place.
            out << static_cast<qint32>(0);
        }
    }
    componentStream->release();
    controllerStream->release();
    qDebug() << "Saved plugin state, total size:" << state.size() << "bytes";
    return state;
}

// Restores in a fixed order: the component, then the controller's view of the component, then the
// controller's own state. A part that a plug-in refuses is logged, and the restore still returns
// NoError.
Vst3PluginHost::ErrorCode Vst3PluginHost::setState(const QByteArray& state)
{
    if (!d->component) {
        return NoProcessor;
    }
    if (state.isEmpty()) {
        return NoError;
    }
    // The twin gets the whole blob and checks it for itself; its result does not affect this
    // host's.
    if (d->twin) {
        d->twin->setState(state);
    }
    // The blob is outside data: each length is trusted only as far as the bytes that
    // remain after it, so a damaged blob never hands a plug-in a cut-off part.
    const qint64 size = state.size();
    QDataStream in(state);
    in.setByteOrder(QDataStream::LittleEndian);
    qint32 componentLength = -1;
    in >> componentLength;
    // With 22 bytes, 18 remain after the first length, so a component length of 10 fits. A blob
    // shorter than 4 bytes fails on the stream status.
    const bool componentFits = in.status() == QDataStream::Ok && componentLength >= 0 && componentLength <= size - 4;
    if (componentFits && componentLength >= 1) {
        auto* stream = new Vst3MemoryStream(state.mid(4, componentLength));
        if (!accepted(d->component->setState(stream))) {
            qWarning() << "Failed to restore component state";
        }
        if (d->controller) {
            // The component has read the stream to some point; the controller needs the same bytes
            // from the start.
            stream->seek(0, vst3::IBStream::kIBSeekSet, nullptr);
            d->controller->setComponentState(stream);
        }
        stream->release();
    }
    // A component length of 0 is valid and still leads on to the controller part. A length that
    // does not fit ends the restore, as the second part could not be found.
    if (componentFits) {
        in.skipRawData(componentLength);
        qint32 controllerLength = -1;
        in >> controllerLength;
        // The two lengths take 8 bytes: 22 - 8 - 10 leaves 4 for the controller. If the blob ends
        // before the second length this goes negative and no length of 1 or more passes.
        const qint64 remaining = size - 8 - componentLength;
        if (in.status() == QDataStream::Ok && d->controller && controllerLength >= 1 && controllerLength <= remaining) {
            auto* stream = new Vst3MemoryStream(state.mid(8 + componentLength, controllerLength));
            if (!accepted(d->controller->setState(stream))) {
                qWarning() << "Failed to restore controller state";
            }
            stream->release();
        }
    }
    qDebug() << "Restored plugin state from" << state.size() << "bytes";
    return NoError;
}

int Vst3PluginHost::getParameterCount() const
{
    return d->controller ? d->controller->getParameterCount() : 0;
}

QString Vst3PluginHost::getParameterName(int index) const
{
    vst3::ParameterInfo info{};
    // An index the controller does not know gives an empty name, the same as having no controller.
    if (!d->controller || d->controller->getParameterInfo(index, info) != vst3::kResultOk) {
        return QString();
    }
    return fromString128(info.title);
}

// The index is a position in the controller's list; the value is kept under the parameter's id, so
// the id is looked up first. The result is normalised, from 0 to 1.
double Vst3PluginHost::getParameterValue(int index) const
{
    vst3::ParameterInfo info{};
    if (!d->controller || d->controller->getParameterInfo(index, info) != vst3::kResultOk) {
        return 0.0;
    }
    return d->controller->getParamNormalized(info.id);
}

// Sets a normalised value in both halves of the plug-in: the controller at once, the processor
// through the change list of the next block. No block may be running, because the list is filled
// here directly and not through the transfer.
Vst3PluginHost::ErrorCode Vst3PluginHost::setParameterValue(int index, double value)
{
    vst3::ParameterInfo info{};
    if (!d->controller || d->controller->getParameterInfo(index, info) != vst3::kResultOk) {
        return NoProcessor;
    }
    d->controller->setParamNormalized(info.id, value);
    int32_t queueIndex = 0;
    // The controller does not pass a value set by the host on to the processor, so it is queued
    // here as well, at the first sample of the block. If no queue is returned, the point is
    // skipped.
    if (vst3::IParamValueQueue* queue = d->inputParameterChanges.addParameterData(info.id, queueIndex)) {
        int32_t pointIndex = 0;
        queue->addPoint(0, value, pointIndex);
    }
    // The same index is used for the twin, which holds because both are instances of one class.
    if (d->twin) {
        d->twin->setParameterValue(index, value);
    }
    return NoError;
}

void Vst3PluginHost::mirrorTo(Vst3PluginHost* twin)
{
    d->twin = twin;
    // Editor edits take a shorter way than states and values: the handler writes them straight
    // into the twin's transfer, for the twin's own next block. The pointer is not owned, so it
    // must be cleared while the twin still exists.
    d->componentHandler.setMirrorTransfer(twin ? &twin->d->parameterTransfer : nullptr);
}
