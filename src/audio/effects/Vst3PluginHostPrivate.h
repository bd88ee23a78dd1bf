#pragma once

// The inside of Vst3PluginHost, shared by its loading and its processing sources; not for
// other callers.

#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QTimer>

#include "audio/effects/ComponentHandler.h"
#include "audio/effects/Vst3EditorFrame.h"
#include "audio/effects/Vst3EventList.h"
#include "audio/effects/Vst3Interfaces.h"
#include "audio/effects/Vst3Module.h"
#include "audio/effects/Vst3ParameterChanges.h"
#include "audio/effects/Vst3ParameterTransfer.h"

struct Vst3PluginHostPrivate {
    Vst3PluginHostPrivate();

    // ---- GUI thread: the plug-in's objects, created by loading, dropped by release
    std::shared_ptr<Vst3Module> module;
    vst3::IPtr<vst3::IComponent> component;
    vst3::IPtr<vst3::IEditController> controller; // may be the component object itself
    vst3::IPtr<vst3::IAudioProcessor> processor;

    // ---- Built by setupProcessing on the GUI thread, used by process on the processing
    // thread; never resized while a block can run.
    vst3::ProcessData processData{};
    vst3::ProcessContext processContext{};
    Vst3EventList inputEvents;
    Vst3EventList outputEvents;
    Vst3ParameterChanges inputParameterChanges;
    Vst3ParameterChanges outputParameterChanges;
    std::vector<vst3::AudioBusBuffers> inputBuses;
    std::vector<vst3::AudioBusBuffers> outputBuses;
    std::vector<std::vector<float*>> inputChannelTables; // one per input bus
    std::vector<std::vector<float*>> outputChannelTables;
    std::vector<float> silenceBuffer; // maxFrameCount zeros for input channels without a buffer
    // Where output channels without a buffer of their own write: apart from silenceBuffer,
    // so a plug-in that writes an extra output before it reads its side chain cannot feed
    // one into the other.
    std::vector<float> discardBuffer;

    // ---- Crossing threads without locks
    // Controller edits (GUI thread) on their way to the next block.
    Vst3ParameterTransfer parameterTransfer;
    // The processor's output changes (processing thread) on their way to the controller,
    // which is only ever called on the GUI thread; drained by controllerUpdateTimer.
    Vst3ParameterTransfer controllerTransfer;
    QTimer controllerUpdateTimer;

    ComponentHandler componentHandler;
    // The second instance that follows this one's state and edits; null for none.
    Vst3PluginHost* twin = nullptr;

    // ---- GUI thread: the editor view and the frame (with its widget) it is embedded in,
    // made by the widget half when it first embeds the view; the view goes first.
    std::unique_ptr<Vst3EditorFrame> editorFrame;
    vst3::IPtr<vst3::IPlugView> plugView;
    QByteArray attachedPlatformType; // empty while the view is not attached
    bool editorAttached = false;

    // ---- GUI thread: identity and flags
    QString name;
    QString vendor;
    QString version;
    QString category;
    QString path;
    QString uid;
    bool loaded = false;
    int sampleRate = 48000;
    int maxFrameCount = 1024;
    int channelCount = 2;
    bool active = false;
    bool processing = false;
    bool released = false;
    bool buffersAllocated = false;
    int64_t projectTimeSamples = 0;
    int64_t continuousTimeSamples = 0;
    int latencySamples = 0;

    std::shared_ptr<Vst3Module> cachedModule;
    QString cachedModulePath;
};
