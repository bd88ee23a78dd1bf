/*
 * Takes one VST3 bundle from disk to an initialised component, processor and controller, and takes
 * them down again in a fixed order. loadPlugin releases what was loaded, checks the architecture,
 * gets a module (perhaps the one getSubPlugins left in the cache), creates the chosen class and
 * hands over to initializePlugin. releasePlugin is the common way down for unloading, reloading,
 * failed initialisation and destruction, and its released flag makes repeated calls harmless. The
 * bundle checks read only folder names and a few header bytes, so they run no plug-in code. State
 * is shared with the processing half through the private struct.
 */
#include "audio/effects/Vst3PluginHost.h"

#include <algorithm>
#include <exception>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "audio/effects/Vst3CrashGuard.h"
#include "audio/effects/Vst3HostContext.h"
#include "audio/effects/Vst3MemoryStream.h"
#include "audio/effects/Vst3PluginHostPrivate.h"

namespace {

// Room in the edit transfer: twice this many changes between two blocks.
constexpr int kTransferParameters = 1000;
// How often the processor's output changes are handed to the controller: often enough for
// an editor's meters, rare enough to cost nothing.
constexpr int kControllerUpdateIntervalMs = 20;
// Parameter queues of each block's changes, and points per queue; a plug-in with more
// parameters gets a queue for each.
constexpr int kMinParameterQueues = 16;
constexpr int kPointsPerQueue = 32;
// Output changes that may wait for the GUI thread's timer: this many blocks' worth.
constexpr int kControllerTransferBlocks = 64;
// The most parameters a plug-in may report. Each one costs a queue in both change lists and
// room in the controller transfer, under 3 KB together (some 22 MB at the bound), and the
// count is the plug-in's word: near INT32_MAX it would size them past any memory. Plug-ins
// that expose a parameter per MIDI controller and channel bring about 2,000 of those alone.
constexpr int kMaxParameters = 8192;

// Set by the build from the processor it targets: the architecture's name in the bundle
// checks and the folder its binaries live in.
const QString kRunningArchitecture = QStringLiteral(RAVIX_VST3_ARCHITECTURE);
const QString kArchitectureFolder = QStringLiteral(RAVIX_VST3_ARCHITECTURE_FOLDER);

// Machine numbers as the ELF header stores them, compared after getBinaryArchitectures has put the
// two bytes in the right order.
constexpr quint16 kElfMachineX86_64 = 62;
constexpr quint16 kElfMachineAarch64 = 183;
// The machine field takes bytes 18 and 19, so 20 bytes are the least that hold it.
constexpr int kElfHeaderBytes = 20; // through e_machine

// The folder a bundle's binaries are read from: the running architecture's, or else the
// first other "*-linux" folder, so a bundle built only for another processor reaches the
// architecture check instead of looking broken.
QString binaryFolder(const QString& bundlePath)
{
    const QDir contents(bundlePath + QStringLiteral("/Contents"));
    if (QFileInfo(contents.filePath(kArchitectureFolder)).isDir()) {
        return contents.filePath(kArchitectureFolder);
    }
    const QStringList others =
        contents.entryList({QStringLiteral("*-linux")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    // An empty string means no candidate folder exists; callers treat that as an unknown
    // architecture or as a broken bundle.
    return others.isEmpty() ? QString() : contents.filePath(others.first());
}

// Shared by the refused load and the bundle check, so the user reads the same text from both. One
// arg() call fills %1 and both places of %2.
QString mismatchText(const QStringList& architectures)
{
    return Vst3PluginHost::tr("The selected VST3 plugin contains code for: %1\nbut this application is running as: "
                              "%2\n\nPlease download a version of this plugin that supports the %2 architecture.")
        .arg(architectures.join(QStringLiteral(", ")), kRunningArchitecture);
}

} // namespace

Vst3PluginHostPrivate::Vst3PluginHostPrivate()
{
    // Asks for the shared host context before any plug-in is loaded; initializePlugin later passes
    // the same instance to the component and to a separate controller.
    Vst3HostContext::instance();
    inputEvents.clear();
    outputEvents.clear();
}

Vst3PluginHost::Vst3PluginHost(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Vst3PluginHostPrivate>())
{
    // Registered so that pluginLoadedSignal can carry its argument through a queued connection.
    qRegisterMetaType<Vst3PluginHost::PluginInfo>();
    // The timer is only configured here. setupProcessing starts it once there is a controller to
    // deliver to, and releasePlugin stops it.
    d->controllerUpdateTimer.setInterval(kControllerUpdateIntervalMs);
    connect(&d->controllerUpdateTimer, &QTimer::timeout, this, &Vst3PluginHost::deliverOutputParameterChanges);
    qDebug() << "Vst3PluginHost created";
}

Vst3PluginHost::~Vst3PluginHost()
{
    // Goes straight to releasePlugin, so destruction emits no pluginUnloadedSignal.
    releasePlugin();
    // A module left by a scan is not part of the loaded plug-in, so releasePlugin does not touch
    // it and it has to be dropped here.
    d->cachedModule.reset();
    qDebug() << "Vst3PluginHost destroyed";
}

// Records and logs the error under the calling method's name and hands the code back, so a caller
// can report and return in one statement.
Vst3PluginHost::ErrorCode Vst3PluginHost::fail(const char* prettyFunction, const QString& text, ErrorCode code)
{
    setLastError(methodName(prettyFunction) + QStringLiteral(": ") + text, code, LogLevel::Critical);
    return code;
}

// Runs in stages, and a failure at any of them leaves the host unloaded. Up to the creation of the
// component the module is held in a local variable, so an early return has little to undo; from
// initializePlugin on, releasePlugin does the cleaning up.
Vst3PluginHost::ErrorCode Vst3PluginHost::loadPlugin(const QString& path, const QString& classUid)
{
    qDebug() << "START - path:" << path << "classUid:" << classUid;
    // Listeners hear of the unload while the old plug-in still exists, and processing events lets
    // queued ones react before it goes.
    if (d->loaded) {
        emit pluginUnloadedSignal();
        QCoreApplication::processEvents();
    }
    releasePlugin();
    // Re-arms releasePlugin for the new load. With the flag still set, a failure further down
    // would release nothing.
    d->released = false;

    // An empty list means the architecture could not be told, not that it is wrong, so the load
    // goes on and the module loader decides.
    const QStringList architectures = getBinaryArchitectures(path);
    if (!architectures.isEmpty() && !architectures.contains(kRunningArchitecture)) {
        emit architectureMismatchSignal(mismatchText(architectures));
        return fail(Q_FUNC_INFO,
                    QStringLiteral("Plugin architecture mismatch: plugin supports [%1] but app is %2")
                        .arg(architectures.join(QStringLiteral(", ")), kRunningArchitecture),
                    ModuleLoadFailed);
    }

    std::shared_ptr<Vst3Module> module;
    // The cache is matched on the exact path string and used up by one load. Another spelling of
    // the same path counts as a miss and creates the module anew.
    if (d->cachedModule && d->cachedModulePath == path) {
        qDebug() << "Reusing cached module from getSubPlugins() scan";
        module = std::move(d->cachedModule);
        d->cachedModule.reset();
        d->cachedModulePath.clear();
    } else {
        // A module cached for another path is let go before the new one is created.
        d->cachedModule.reset();
        d->cachedModulePath.clear();
        qDebug() << "About to call Module::create() for path:" << path;
        QString errorDescription;
        try {
            // The guard covers just this try block; its text names the operation and the path
            // should the plug-in crash inside it.
            const Vst3CrashGuard guard(QStringLiteral("Module::create() for path: %1").arg(path));
            module = Vst3Module::create(path, errorDescription);
        } catch (const std::exception& e) {
            qCritical().noquote() << "EXCEPTION during Module::create():" << e.what();
            module.reset();
            errorDescription = QStringLiteral("C++ exception: ") + QString::fromUtf8(e.what());
        } catch (...) {
            qCritical() << "UNKNOWN EXCEPTION during Module::create() - plugin crashed during loading!";
            module.reset();
            errorDescription = QStringLiteral("Unknown crash/exception during module loading");
        }
        qDebug().noquote() << "Module::create() returned, module is" << (module ? "valid" : "null");
        if (!module) {
            return fail(Q_FUNC_INFO, QStringLiteral("Failed to load VST3 module: %1").arg(errorDescription),
                        ModuleLoadFailed);
        }
    }

    qDebug() << "Getting factory from module...";
    const QList<Vst3Module::ClassInfo>& classes = module->classInfos();
    qDebug() << "Factory obtained, scanning" << classes.size() << "class(es) for audio effects...";
    // Points into the module's own list, so it may be used only while the module is held.
    const Vst3Module::ClassInfo* chosen = nullptr;
    for (const Vst3Module::ClassInfo& info : classes) {
        const QString uidText = Vst3Module::uidText(info.classId);
        qDebug() << "Found class -" << "name:" << info.name << "category:" << info.category << "uid:" << uidText;
        // The loop goes on after a match so that the log lists the whole factory; the chosen test
        // keeps the first match from being replaced.
        if (chosen || info.category != QLatin1String(vst3::kVstAudioEffectClass)) {
            continue;
        }
        // UIDs are compared without regard to case, so a stored UID in lower case still finds its
        // class.
        if (classUid.isEmpty() || uidText.compare(classUid, Qt::CaseInsensitive) == 0) {
            chosen = &info;
        }
    }
    if (!chosen) {
        // Nothing was created from the module yet, so it can go at once. The two messages tell a
        // missing sub-plugin from a bundle without any effect.
        module.reset();
        if (!classUid.isEmpty()) {
            return fail(Q_FUNC_INFO, QStringLiteral("Sub-plugin with UID %1 not found in shell plugin").arg(classUid),
                        NoAudioEffect);
        }
        return fail(Q_FUNC_INFO, QStringLiteral("No audio effect found in plugin"), NoAudioEffect);
    }
    // A copy, so the name and class id no longer depend on the module's list.
    const Vst3Module::ClassInfo info = *chosen;
    const QString uidText = Vst3Module::uidText(info.classId);

    qDebug() << "About to create component instance for UID:" << uidText;
    try {
        const Vst3CrashGuard guard(QStringLiteral("createInstance<IComponent> for plugin '%1' (UID: %2) from path: %3")
                                       .arg(info.name, uidText, path));
        void* object = nullptr;
        // Both the result code and the pointer are tested, since a factory could report success
        // and still hand out null. The returned reference belongs to the host, hence adopt.
        if (module->factory()->createInstance(info.classId.constData(), vst3::IComponent::iid.data(), &object)
                == vst3::kResultOk
            && object) {
            d->component = vst3::IPtr<vst3::IComponent>::adopt(static_cast<vst3::IComponent*>(object));
        }
    } catch (const std::exception& e) {
        qCritical().noquote() << "EXCEPTION during createInstance:" << e.what();
        d->component.reset();
    } catch (...) {
        qCritical() << "UNKNOWN EXCEPTION during createInstance - the plugin crashed in its constructor!";
        d->component.reset();
    }
    // Reached by a refusal as well as by either exception, all of which leave the component null.
    // The module has not been stored in d yet, so the local reference is the one to drop.
    if (!d->component) {
        module.reset();
        return fail(Q_FUNC_INFO, QStringLiteral("Failed to create component"), ComponentCreateFailed);
    }
    qDebug() << "Component instance created successfully";

    // Stored before initialisation because initializePlugin needs d->module to create a separate
    // controller, and the guard text below uses the name.
    d->module = std::move(module);
    d->name = info.name;
    d->vendor = info.vendor;
    d->version = info.version;
    d->category = info.category;
    d->path = path;
    d->uid = uidText;

    qDebug() << "About to initialize plugin...";
    ErrorCode result = NoError;
    try {
        const Vst3CrashGuard guard(QStringLiteral("initializePlugin() for '%1' from path: %2").arg(d->name, path));
        result = initializePlugin();
    } catch (const std::exception& e) {
        qCritical().noquote() << "EXCEPTION during initializePlugin():" << e.what();
        result = InitializeFailed;
    } catch (...) {
        qCritical() << "UNKNOWN EXCEPTION during initializePlugin() - the plugin crashed during initialization!";
        result = InitializeFailed;
    }
    // initializePlugin may stop halfway, with some objects created and others not; releasePlugin
    // tests each one before using it and clears the identity set above.
    if (result != NoError) {
        qCritical() << "initializePlugin() failed with error:" << result;
        releasePlugin();
        return result;
    }

    // Without a controller the count is 0, which passes the bound and leaves the minimum number of
    // queues.
    const int parameterCount = d->controller ? d->controller->getParameterCount() : 0;
    if (parameterCount > kMaxParameters) {
        fail(Q_FUNC_INFO,
             QStringLiteral("Failed to initialize component: the plugin reports %1 parameters, more than %2")
                 .arg(parameterCount)
                 .arg(kMaxParameters),
             InitializeFailed);
        releasePlugin();
        return InitializeFailed;
    }

    // Sized once per load, so a block only fills and clears them.
    const int queues = std::max(kMinParameterQueues, parameterCount);
    d->inputParameterChanges.setCapacity(queues, kPointsPerQueue);
    d->outputParameterChanges.setCapacity(queues, kPointsPerQueue);
    // Halved because the transfer has room for twice the number it is given: 16 queues over 64
    // blocks make 1,024 changes, so it is told 512.
    d->controllerTransfer.setMaxParameters(queues * kControllerTransferBlocks / 2);

    // Set before the signal, so the info sent with it already says loaded.
    d->loaded = true;
    qDebug().noquote() << QStringLiteral("VST3 Plugin loaded: %1 by %2 (UID: %3)").arg(d->name, d->vendor, d->uid);
    emit pluginLoadedSignal(getPluginInfo());
    return NoError;
}

// Initialises the component, finds its processor, then finds or creates the controller and wires
// the two together. The component comes first because its interfaces and its controller's class id
// are asked for after initialize. Expects loadPlugin to have stored the component and the module.
Vst3PluginHost::ErrorCode Vst3PluginHost::initializePlugin()
{
    if (!d->component) {
        return NoProcessor;
    }
    // No setIoMode: the simple mode is every component's default, and plug-ins built on DPF
    // refuse the call before initialize with an assertion line on the console.
    const vst3::tresult initialized = d->component->initialize(Vst3HostContext::instance());
    // Not implemented counts as success here: a component with nothing to do in initialize may
    // answer so.
    if (initialized != vst3::kResultOk && initialized != vst3::kNotImplemented) {
        return fail(Q_FUNC_INFO, QStringLiteral("Failed to initialize component"), InitializeFailed);
    }

    d->processor = vst3::queryInterface<vst3::IAudioProcessor>(d->component.get());
    if (!d->processor) {
        return fail(Q_FUNC_INFO, QStringLiteral("Component does not implement IAudioProcessor"), NoProcessor);
    }

    // There are two kinds of plug-in: one object that is component and controller at once, or a
    // separate controller class whose id the component gives.
    d->controller = vst3::queryInterface<vst3::IEditController>(d->component.get());
    if (!d->controller) {
        char controllerId[16] = {};
        if (d->component->getControllerClassId(controllerId) == vst3::kResultOk && d->module) {
            void* object = nullptr;
            if (d->module->factory()->createInstance(controllerId, vst3::IEditController::iid.data(), &object)
                    == vst3::kResultOk
                && object) {
                d->controller = vst3::IPtr<vst3::IEditController>::adopt(static_cast<vst3::IEditController*>(object));
                // A separate controller needs an initialize of its own; the single object already
                // had it through the component.
                const vst3::tresult result = d->controller->initialize(Vst3HostContext::instance());
                if (result != vst3::kResultOk && result != vst3::kNotImplemented) {
                    // A controller that refuses to start is dropped, and the plug-in goes on as
                    // one without a controller.
                    d->controller.reset();
                }
            }
        }
    }
    // A missing controller is no error. The plug-in can still process sound, while the parameter
    // calls report nothing.
    if (!d->controller) {
        return NoError;
    }

    // The transfer is sized and given to the handler before the controller learns of the handler,
    // since a controller may send edits as soon as it has one.
    d->parameterTransfer.setMaxParameters(kTransferParameters);
    d->componentHandler.setTransfer(&d->parameterTransfer);
    d->componentHandler.setStateChangedCallback([this] { emit pluginStateChangedSignal(); });
    d->controller->setComponentHandler(&d->componentHandler);

    auto componentPoint = vst3::queryInterface<vst3::IConnectionPoint>(d->component.get());
    auto controllerPoint = vst3::queryInterface<vst3::IConnectionPoint>(d->controller.get());
    if (componentPoint && controllerPoint) {
        // Each side is told of the other, because a connection point sends messages only to the
        // peer it was given. releasePlugin undoes both calls.
        componentPoint->connect(controllerPoint.get());
        controllerPoint->connect(componentPoint.get());
        qDebug() << "VST3: Connected processor and controller via IConnectionPoint";
    } else {
        qDebug() << "VST3: IConnectionPoint not available - component:" << bool(componentPoint)
                 << "controller:" << bool(controllerPoint);
    }

    // A separate controller knows nothing of the component's starting values, so it gets them as a
    // state. A single object has them already.
    if (!isControllerTheComponent()) {
        auto* stream = new Vst3MemoryStream;
        if (d->component->getState(stream) == vst3::kResultOk) {
            // Writing left the position at the end; without the rewind the controller would read
            // nothing.
            stream->seek(0, vst3::IBStream::kIBSeekSet, nullptr);
            d->controller->setComponentState(stream);
        }
        // Gives up the reference that came with new. The stream is counted, so it is released
        // rather than deleted.
        stream->release();
    }
    return NoError;
}

bool Vst3PluginHost::isControllerTheComponent() const
{
    // Identity of COM-style objects is their FUnknown; a single-object plug-in answers the
    // controller query with the component's own object.
    auto componentUnknown = vst3::queryInterface<vst3::FUnknown>(d->component.get());
    auto controllerUnknown = vst3::queryInterface<vst3::FUnknown>(d->controller.get());
    // The null test matters: two failed queries would otherwise compare equal and pass for one
    // object.
    return componentUnknown && componentUnknown.get() == controllerUnknown.get();
}

// The announced form of releasePlugin: listeners are told, and queued ones served, while the
// plug-in is still there.
void Vst3PluginHost::unloadPlugin()
{
    if (d->loaded) {
        emit pluginUnloadedSignal();
        QCoreApplication::processEvents();
    }
    releasePlugin();
}

// Undoes a load in reverse: processing, activation, editor, connections, controller, component,
// module. Each step tests for its object, so a load that stopped halfway can be released too.
void Vst3PluginHost::releasePlugin()
{
    // One release per load. After a failed load has released itself, the destructor's call returns
    // here.
    if (d->released) {
        return;
    }
    d->released = true;

    // VST3 wants processing switched off before the component is deactivated, so the order of
    // these two blocks matters.
    if (d->processing && d->processor) {
        const vst3::tresult result = d->processor->setProcessing(false);
        if (result == vst3::kResultOk || result == vst3::kNotImplemented) {
            d->processing = false;
        }
    }
    if (d->active && d->component) {
        const vst3::tresult result = d->component->setActive(false);
        if (result == vst3::kResultOk || result == vst3::kNotImplemented) {
            d->active = false;
        }
    }
    // Stopped first, so no timer tick hands values to a controller that is being taken down.
    d->controllerUpdateTimer.stop();
    destroyPluginView();

    if (d->controller) {
        // The controller must let go of the handler before the handler's transfer is taken away
        // below.
        d->controller->setComponentHandler(nullptr);
    }
    d->componentHandler.setTransfer(nullptr);
    // Changes still waiting belong to this plug-in's parameter ids and must not reach the next one
    // loaded.
    d->parameterTransfer.removeChanges();
    d->controllerTransfer.removeChanges();

    // Worked out now, while both objects can still be queried; the answer is needed after the
    // connection is undone.
    const bool controllerIsComponent = d->controller && d->component && isControllerTheComponent();
    if (d->controller && d->component) {
        auto componentPoint = vst3::queryInterface<vst3::IConnectionPoint>(d->component.get());
        auto controllerPoint = vst3::queryInterface<vst3::IConnectionPoint>(d->controller.get());
        if (componentPoint && controllerPoint) {
            componentPoint->disconnect(controllerPoint.get());
            controllerPoint->disconnect(componentPoint.get());
        }
    }

    freeBusBuffers();

    if (d->controller) {
        // For a single object the component's terminate below covers both roles, and a second
        // terminate on the same object is avoided.
        if (!controllerIsComponent) {
            d->controller->terminate();
        }
        d->controller.reset();
    }
    if (d->component) {
        d->component->terminate();
    }
    // The processor is a view of the component; some plug-ins warn when the component's
    // last reference goes while its processor is still held, so it goes first.
    d->processor.reset();
    d->component.reset();
    // The module goes after the objects made from it, because their code, including their final
    // release, lives in its library.
    d->module.reset();

    d->name.clear();
    d->vendor.clear();
    d->version.clear();
    d->category.clear();
    d->path.clear();
    d->uid.clear();
    d->loaded = false;
    d->editorAttached = false;
}

// The view is detached before its frame closes, and both before the plug-in goes.
void Vst3PluginHost::destroyPluginView()
{
    if (d->plugView) {
        // removed() is the counterpart of attached(), so it is called only if the platform type
        // shows the view was attached. Events are then processed while the frame still exists.
        if (!d->attachedPlatformType.isEmpty()) {
            d->plugView->removed();
            QCoreApplication::processEvents();
        }
        d->plugView->setFrame(nullptr);
        d->plugView.reset();
    }
    d->attachedPlatformType.clear();
    // The frame is closed but the object is kept.
    if (d->editorFrame) {
        d->editorFrame->closeEditor();
    }
}

bool Vst3PluginHost::isLoaded() const
{
    return d->loaded;
}

Vst3PluginHost::PluginInfo Vst3PluginHost::getPluginInfo() const
{
    return PluginInfo{d->name, d->vendor, d->version, d->category, d->path, d->uid, d->loaded};
}

// Lists the effect classes without creating any of them. If the module cannot be created the list
// is empty and an earlier cached module stays as it was.
QList<Vst3PluginHost::SubPluginInfo> Vst3PluginHost::getSubPlugins(const QString& path)
{
    qDebug() << "START - path:" << path;
    qDebug() << "About to call Module::create() for path:" << path;
    std::shared_ptr<Vst3Module> module;
    QString errorDescription;
    try {
        const Vst3CrashGuard guard(QStringLiteral("Module::create() for sub-plugin scan of: %1").arg(path));
        module = Vst3Module::create(path, errorDescription);
    } catch (const std::exception& e) {
        qCritical().noquote() << "EXCEPTION during Module::create():" << e.what();
        module.reset();
    } catch (...) {
        qCritical() << "UNKNOWN EXCEPTION during Module::create() - plugin crashed during loading!";
        module.reset();
    }
    qDebug().noquote() << "Module::create() returned, module is" << (module ? "valid" : "null");
    if (!module) {
        qWarning() << "Failed to load module for sub-plugin scan:" << errorDescription;
        return {};
    }

    QList<SubPluginInfo> result;
    for (const Vst3Module::ClassInfo& info : module->classInfos()) {
        if (info.category == QLatin1String(vst3::kVstAudioEffectClass)) {
            result.append(SubPluginInfo{info.name, info.vendor, info.version, Vst3Module::uidText(info.classId),
                                        info.subCategories});
        }
    }
    // Keeps the library loaded, so that loading one of the listed classes next does not open it a
    // second time. A newer scan replaces the cached module.
    d->cachedModule = std::move(module);
    d->cachedModulePath = path;
    return result;
}

QString Vst3PluginHost::runningArchitecture()
{
    return kRunningArchitecture;
}

// Returns one name or none. None covers a missing folder, an empty folder, an unreadable file and
// an unknown machine, so callers must read it as "cannot tell" and not as a mismatch.
QStringList Vst3PluginHost::getBinaryArchitectures(const QString& bundlePath)
{
    const QString folder = binaryFolder(bundlePath);
    if (folder.isEmpty()) {
        return {};
    }
    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Unsorted);
    if (files.isEmpty()) {
        return {};
    }
    QFile binary(folder + QLatin1Char('/') + files.first());
    if (!binary.open(QIODevice::ReadOnly)) {
        return {};
    }
    // A shorter file yields fewer bytes; the size is tested first below, so the indexed reads stay
    // within the header.
    const QByteArray header = binary.read(kElfHeaderBytes);
    // Only 64-bit ELF names an architecture here; a 32-bit binary or a script gives none
    // and is left for the loader to judge.
    if (header.size() < kElfHeaderBytes || !header.startsWith("\x7F" "ELF") || header.at(4) != 2) {
        return {};
    }
    // Through quint8 because char may be signed: 183 would otherwise turn negative and spoil the
    // combined number.
    const auto low = static_cast<quint8>(header.at(18));
    const auto high = static_cast<quint8>(header.at(19));
    // Byte 5 gives the byte order, 2 meaning big-endian. A little-endian x86-64 file holds 62 and
    // 0, so high << 8 | low gives 62.
    const quint16 machine = header.at(5) == 2 ? static_cast<quint16>(low << 8 | high) : static_cast<quint16>(high << 8 | low);
    if (machine == kElfMachineX86_64) {
        return {QStringLiteral("x86_64")};
    }
    if (machine == kElfMachineAarch64) {
        return {QStringLiteral("arm64")};
    }
    return {};
}

// Tests the layout from the outside in and stops at the first fault, with a message for the user.
// It loads nothing.
Vst3PluginHost::BundleCheckResult Vst3PluginHost::checkBundleArchitecture(const QString& bundlePath)
{
    BundleCheckResult result;
    if (!QFileInfo(bundlePath).isDir()) {
        result.errorMessage = tr("Invalid VST3 bundle (not a directory).");
        return result;
    }
    const QString folder = binaryFolder(bundlePath);
    if (folder.isEmpty()) {
        result.errorMessage = tr("Invalid VST3 bundle (no Contents/%1 directory).").arg(kArchitectureFolder);
        return result;
    }
    if (QDir(folder).entryList(QDir::Files, QDir::Unsorted).isEmpty()) {
        result.errorMessage = tr("No valid plugin binary found in the VST3 bundle.");
        return result;
    }
    const QStringList architectures = getBinaryArchitectures(bundlePath);
    // Set before the architecture is judged, so a well-formed bundle for another processor comes
    // back with bundleValid true and valid false.
    result.bundleValid = true;
    // An architecture that cannot be told passes, the same rule as in loadPlugin.
    if (architectures.isEmpty() || architectures.contains(kRunningArchitecture)) {
        result.valid = true;
    } else {
        result.errorMessage = mismatchText(architectures);
    }
    return result;
}

// The user's own folder comes first, then the system-wide ones. The folders are not checked for
// existence.
QStringList Vst3PluginHost::getDefaultPluginFolders()
{
    return {QDir::homePath() + QStringLiteral("/.vst3"), QStringLiteral("/usr/lib/vst3"),
            QStringLiteral("/usr/local/lib/vst3")};
}

QString Vst3PluginHost::getPluginFileFilter()
{
    return QStringLiteral("VST3 Plugins (*.vst3)");
}
