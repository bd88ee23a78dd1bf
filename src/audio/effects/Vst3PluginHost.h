#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include "core/LastError.h"

struct Vst3PluginHostPrivate;
class QWidget;

// Hosts one VST3 audio-effect plug-in: checks and loads a bundle, creates and initialises
// the chosen class's component and controller, runs it block by block and saves and
// restores its state. Loading, set-up, activation and state run on the GUI thread;
// process runs on the processing thread while the GUI thread leaves set-up alone. Loading
// runs foreign code inside the crash guard, so a crashing plug-in is named in the log
// before the program ends. Each rack slot owns one host.
class Vst3PluginHost : public QObject, public LastError
{
    Q_OBJECT

public:
    enum ErrorCode : int {
        NoError = 0,
        ModuleLoadFailed = 1,        // no module, or the binary lacks the running architecture
        NoAudioEffect = 2,           // no audio-effect class, or none with the class UID
        ComponentCreateFailed = 3,
        InitializeFailed = 5,
        SetupProcessingFailed = 6,
        SetActiveFailed = 7,
        ChannelCountMismatch = 8,
        NoProcessor = 9,             // nothing loaded, or the component has no processor
        ProcessFailed = 10,          // setProcessing refused, or process failed
    };

    struct PluginInfo {
        QString name;
        QString vendor;
        QString version;
        QString category;
        QString path;
        QString uid;
        bool loaded = false;
    };

    struct SubPluginInfo {
        QString name;
        QString vendor;
        QString version;
        QString uid;
        QString subCategories; // joined with "|"
    };

    struct BundleCheckResult {
        bool valid = false;       // may be loaded
        bool bundleValid = false; // the layout is right, whatever the architecture
        QString errorMessage;     // for the user; empty when valid
    };

    explicit Vst3PluginHost(QObject* parent = nullptr);
    ~Vst3PluginHost() override;

    // ---- Loading (GUI thread)
    // An empty classUid loads the first audio-effect class of the bundle.
    ErrorCode loadPlugin(const QString& path, const QString& classUid);
    ErrorCode initializePlugin();
    void unloadPlugin();
    void releasePlugin();
    bool isLoaded() const;
    PluginInfo getPluginInfo() const;
    // The audio-effect classes of a bundle; the module stays cached for a following
    // loadPlugin of the same path.
    QList<SubPluginInfo> getSubPlugins(const QString& path);

    static BundleCheckResult checkBundleArchitecture(const QString& bundlePath);
    static QStringList getBinaryArchitectures(const QString& bundlePath);
    static QStringList getDefaultPluginFolders();
    static QString getPluginFileFilter();
    // The architecture this program was built for, as the bundle checks name it.
    static QString runningArchitecture();

    // ---- Processing set-up (GUI thread, while no block runs)
    ErrorCode setupProcessing(int channelCount, int sampleRate, int maxFrameCount);
    ErrorCode setupBusArrangements();
    ErrorCode setActive(bool state);
    ErrorCode setProcessing(bool state);

    // ---- Processing thread. inputs and outputs hold channelCount buffers of frameCount
    // samples (at most the set-up's maxFrameCount); an input may be its own output.
    ErrorCode process(float** inputs, float** outputs, int channelCount, int frameCount);

    int getLatencySamples() const;
    int getTailSamples() const;

    // ---- State (GUI thread): component and controller state, each behind its length.
    QByteArray getState() const;
    ErrorCode setState(const QByteArray& state);
    // A second instance of the same class that runs another channel of a mono plug-in: it
    // gets every later state, parameter value and editor edit of this one. Null ends it,
    // before the twin goes. GUI thread, while no block runs.
    void mirrorTo(Vst3PluginHost* twin);

    // ---- Parameters (GUI thread, while no block runs)
    int getParameterCount() const;
    QString getParameterName(int index) const;
    double getParameterValue(int index) const;
    ErrorCode setParameterValue(int index, double value);

    // ---- Editor view (GUI thread). createPluginView embeds the plug-in's editor in a new
    // native widget under parent and returns it, or null when there is no editor to embed
    // (editors embed through an X11 window, so only under the xcb platform). It and the
    // scaling calls are the widget half (ravix_effects_ui); destroyPluginView detaches the
    // view and closes its frame, which release does before the plug-in goes.
    QWidget* createPluginView(QWidget* parent);
    void destroyPluginView();
    bool hasEditorView() const;
    bool supportsContentScaling() const;
    bool setEditorScaleFactor(float factor);

    // Tells the operator, in a box that is not waited on, why a bundle built for another
    // processor does not load (architectureMismatchSignal's text). The widget half.
    static void showArchitectureMismatch(const QString& text);

signals:
    void pluginLoadedSignal(Vst3PluginHost::PluginInfo info);
    void pluginUnloadedSignal();
    void pluginStateChangedSignal();
    void parameterChangedSignal(int index, double value);
    // A load was refused because the bundle holds no binary for this processor; text says
    // so to the operator. The refusal is logged as the host's error besides.
    void architectureMismatchSignal(const QString& text);

private:
    ErrorCode fail(const char* prettyFunction, const QString& text, ErrorCode code);
    bool isControllerTheComponent() const;
    void freeBusBuffers();
    void deliverOutputParameterChanges();

    std::unique_ptr<Vst3PluginHostPrivate> d;
};

Q_DECLARE_METATYPE(Vst3PluginHost::PluginInfo)
