/*
 * Exercises Vst3PluginHost with the plug-ins installed on the system, with purpose-built test
 * bundles and with bundles put together in a temporary directory. The static checks judge a bundle
 * path with no host object; the other host tests take a host through scan, load and unload and
 * watch its return codes, last error, signals and log. Two tests are table-driven: their _data
 * functions also build the broken bundles that the rows point to. A host lives no longer than one
 * test or one row, so what tests have in common is the temporary directory and the process itself,
 * with its environment and dynamic loader.
 */
#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "ConsoleCapture.h"
#include "DialogAnswerer.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "Vst3TestSupport.h"
#include "audio/effects/Vst3HostContext.h"
#include "audio/effects/Vst3PluginHost.h"

using Vst3Test::foreignCopy;
using Vst3Test::kArm64MismatchText;
using Vst3Test::systemBundle;
using Vst3Test::testBundle;

namespace {

// Writes content as it is to the place where Vst3Test::binaryOf looks for the bundle's binary, so
// any bytes can pose as a plug-in. The folders are made first because QFile creates a file but not
// its parent directories.
QString makeBinaryBundle(const QString& folder, const QString& name, const QByteArray& content)
{
    const QString bundle = folder + QLatin1Char('/') + name + QStringLiteral(".vst3");
    QDir().mkpath(bundle + QStringLiteral("/Contents/x86_64-linux"));
    QFile binary(Vst3Test::binaryOf(bundle));
    // A failed open is not reported here: the path is returned all the same, and the row using it
    // then meets a bundle without a binary.
    if (binary.open(QIODevice::WriteOnly)) {
        binary.write(content);
    }
    return bundle;
}

// A shared object of the system that is no plug-in: it has no module entry.
QByteArray readZlib()
{
    // Where this path does not exist the array is empty. The "no module entry" row then gets an
    // empty binary, which cannot be loaded at all, and fails on its missing 'ModuleEntry' text.
    QFile library(QStringLiteral("/lib/x86_64-linux-gnu/libz.so.1"));
    return library.open(QIODevice::ReadOnly) ? library.readAll() : QByteArray();
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data is no test of
// its own: it fills the table for the slot of the same name, which then runs once per row.
class Vst3PluginHostTest : public QObject
{
    Q_OBJECT

private slots:
    void bundleChecks_data();
    void bundleChecks();
    void staticFoldersAndFilter();
    void architectureMismatchIsRefusedBeforeLoading();
    void everyRealBundleLoads();
    void subPluginsListOnlyAudioEffectsAndCacheTheModule();
    void loadingFailuresLeaveTheHostEmpty_data();
    void loadingFailuresLeaveTheHostEmpty();
    void classUidMatchesIgnoringCase();
    void emptyClassUidLoadsTheFirstAudioClass();
    void combinedComponentIsInitialisedAndTerminatedOnce();
    void hostContextNamesTheProgram();
    void realBundlesAreNeverCalledUninitialised();

private:
    // Shared by the tests and deleted with the object. Since it is not emptied between tests, each
    // bundle or file made in it needs a name of its own, such as "Script" here and "ScriptBinary"
    // in the loading failures.
    QTemporaryDir m_dir;
};

// The two flags differ in meaning: bundleValid is false when the folder structure or the binary is
// missing, valid is false also when the binary is for another processor. An arm64 bundle therefore
// gives false and true, an empty one false and false.
void Vst3PluginHostTest::bundleChecks_data()
{
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("bundleValid");
    QTest::addColumn<QString>("errorMessage");

    const QString folder = m_dir.path();
    QFile plain(folder + QStringLiteral("/plain.vst3"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Each of these two stops at a different step: the first has Contents but no folder for
    // binaries, the second has that folder with nothing in it. Their messages tell the steps
    // apart.
    QDir().mkpath(folder + QStringLiteral("/NoBinaryFolder.vst3/Contents/Resources"));
    QDir().mkpath(folder + QStringLiteral("/Empty.vst3/Contents/x86_64-linux"));

    QTest::newRow("a plain file") << plain.fileName() << false << false
                                  << QStringLiteral("Invalid VST3 bundle (not a directory).");
    QTest::newRow("no Contents/*-linux folder")
        << folder + QStringLiteral("/NoBinaryFolder.vst3") << false << false
        << QStringLiteral("Invalid VST3 bundle (no Contents/x86_64-linux directory).");
    QTest::newRow("empty binary folder") << folder + QStringLiteral("/Empty.vst3") << false << false
                                         << QStringLiteral("No valid plugin binary found in the VST3 bundle.");
    QTest::newRow("real ZamComp") << systemBundle(QStringLiteral("ZamComp")) << true << true << QString();

    // The copy made for the next row is also the source of the "OnlyArm" bundle, so that row must
    // come first. The subfolder keeps the altered ZamComp.vst3 apart from the other bundles.
    const QString armFolder = folder + QStringLiteral("/arm");
    QTest::newRow("ELF for arm64") << foreignCopy(armFolder, 183) << false << true << kArm64MismatchText;

    // Built only for another processor: the first other "*-linux" folder is read.
    const QString onlyArm = folder + QStringLiteral("/OnlyArm.vst3");
    QVERIFY(Vst3Test::copyFolder(armFolder + QStringLiteral("/ZamComp.vst3/Contents/x86_64-linux"),
                                 onlyArm + QStringLiteral("/Contents/aarch64-linux")));
    QTest::newRow("only an aarch64-linux folder") << onlyArm << false << true << kArm64MismatchText;

    // A header just long enough to be recognised: the four magic bytes, then class 1 for 32-bit,
    // and 3 (Intel 386) in the machine field at offset 18. The literal is split after \x7F because
    // the E of "ELF" would otherwise be read as another hex digit.
    QByteArray elf32(64, '\0');
    elf32.replace(0, 5, QByteArray("\x7F" "ELF\x01", 5));
    elf32[18] = 3;
    // This row and the script row expect valid with no message: the check refuses a binary for a
    // wrong processor, not one it cannot place. Such a file is turned down later by the loader, as
    // the "a script as binary" row shows.
    QTest::newRow("32-bit ELF") << makeBinaryBundle(folder, QStringLiteral("Elf32"), elf32) << true << true
                                << QString();
    QTest::newRow("a script") << makeBinaryBundle(folder, QStringLiteral("Script"), "#!/bin/sh\nexit 0\n") << true
                              << true << QString();
}

void Vst3PluginHostTest::bundleChecks()
{
    QFETCH(QString, bundle);
    QFETCH(bool, valid);
    QFETCH(bool, bundleValid);
    QFETCH(QString, errorMessage);

    // All three fields are compared, so a bundle refused for the wrong reason fails too.
    const Vst3PluginHost::BundleCheckResult result = Vst3PluginHost::checkBundleArchitecture(bundle);
    QCOMPARE(result.valid, valid);
    QCOMPARE(result.bundleValid, bundleValid);
    QCOMPARE(result.errorMessage, errorMessage);
}

void Vst3PluginHostTest::staticFoldersAndFilter()
{
    QCOMPARE(Vst3PluginHost::getBinaryArchitectures(systemBundle(QStringLiteral("ZamComp"))),
             QStringList{QStringLiteral("x86_64")});
    QCOMPARE(Vst3PluginHost::getPluginFileFilter(), QStringLiteral("VST3 Plugins (*.vst3)"));
    // List equality covers the order as well: the user's own folder comes before the two system
    // ones.
    QCOMPARE(Vst3PluginHost::getDefaultPluginFolders(),
             (QStringList{QDir::homePath() + QStringLiteral("/.vst3"), QStringLiteral("/usr/lib/vst3"),
                          QStringLiteral("/usr/local/lib/vst3")}));
}

// Covers both halves of a refusal: the host reports it by return code, last error and signal, and
// the separate static function shows the box.
void Vst3PluginHostTest::architectureMismatchIsRefusedBeforeLoading()
{
    const QString bundle = foreignCopy(m_dir.filePath(QStringLiteral("mismatch")), 183);
    // Set up ahead of the box, since it has to have recorded the dialog by the time its list is
    // checked below.
    RavixTest::DialogAnswerer answerer;
    Vst3PluginHost host;
    QSignalSpy mismatch(&host, &Vst3PluginHost::architectureMismatchSignal);

    QCOMPARE(host.loadPlugin(bundle, QString()), Vst3PluginHost::ModuleLoadFailed);
    // The last error and the signal carry different texts: the first names the architectures in
    // brackets, the second is the text for the user, the same one that checkBundleArchitecture
    // gives.
    QCOMPARE(host.getLastErrorMessage(),
             QStringLiteral("Vst3PluginHost::loadPlugin: Plugin architecture mismatch: plugin supports [arm64] but "
                            "app is x86_64"));
    QCOMPARE(mismatch.size(), 1);
    QCOMPARE(mismatch.first().first().toString(), kArm64MismatchText);
    // The host itself shows nothing: the box is the window's, and a headless engine has none.
    QVERIFY(!QApplication::activeModalWidget());
    // Never loaded: the dynamic loader does not know the copy's binary.
    QVERIFY(!dlopen(QFile::encodeName(Vst3Test::binaryOf(bundle)).constData(), RTLD_LAZY | RTLD_NOLOAD));
    QVERIFY(!host.isLoaded());

    // The box returns at once: a load at start, inside the building of the audio chain,
    // waited on it and kept the stations and the recording from starting.
    Vst3PluginHost::showArchitectureMismatch(kArm64MismatchText);
    // The live box is looked at before QTRY_COMPARE, which runs the event loop. From then on it
    // may be answered and gone, so the later checks read the answerer's record and not this
    // pointer.
    const auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("Plugin Architecture Mismatch"));
    QTRY_COMPARE(answerer.dialogs().size(), 1);
    QCOMPARE(answerer.dialogs().first().title, QStringLiteral("Plugin Architecture Mismatch"));
    QCOMPARE(answerer.dialogs().first().text, kArm64MismatchText);
    QCOMPARE(answerer.dialogs().first().icon, QMessageBox::Warning);
}

void Vst3PluginHostTest::everyRealBundleLoads()
{
    // The count is exact on purpose of the comparison: installing or removing a system bundle
    // means changing this number.
    const QStringList bundles = QDir(Vst3Test::kSystemBundles).entryList({QStringLiteral("*.vst3")}, QDir::Dirs);
    QCOMPARE(bundles.size(), 17);

    RavixTest::LogCapture log;
    Vst3PluginHost host;
    QSignalSpy loaded(&host, &Vst3PluginHost::pluginLoadedSignal);
    QSignalSpy unloaded(&host, &Vst3PluginHost::pluginUnloadedSignal);
    // The first group is greedy, so a name that itself contains " by " is split at the last one.
    // The UID must be 32 upper-case hex digits; the three captures are later compared with the
    // signal's info.
    const QRegularExpression loadedLine(
        QStringLiteral("^VST3 Plugin loaded: (.+) by (.+) \\(UID: ([0-9A-F]{32})\\)$"));
    // One host takes all bundles in turn. At index 0 nothing has been unloaded and one plug-in
    // loaded; at index 16 the counts are 16 and 17, and the unloadPlugin() after the loop brings
    // the unloads to 17.
    for (int index = 0; index < bundles.size(); ++index) {
        const QString path = Vst3Test::kSystemBundles + QLatin1Char('/') + bundles.at(index);
        // Without this the search below could find the line of an earlier bundle.
        log.clear();
        QCOMPARE(host.loadPlugin(path, QString()), Vst3PluginHost::NoError);
        QCOMPARE(unloaded.size(), index); // every reload unloads the one before
        QCOMPARE(loaded.size(), index + 1);

        const Vst3PluginHost::PluginInfo info = loaded.last().first().value<Vst3PluginHost::PluginInfo>();
        QVERIFY(info.loaded);
        QCOMPARE(info.path, path);
        QCOMPARE(info.category, QStringLiteral("Audio Module Class"));
        const int line = log.indexOf(QStringLiteral("VST3 Plugin loaded: "));
        QVERIFY2(line >= 0, qPrintable(path));
        const QRegularExpressionMatch match = loadedLine.match(log.messages().at(line));
        QVERIFY2(match.hasMatch(), qPrintable(log.messages().at(line)));
        QCOMPARE(match.captured(1), info.name);
        QCOMPARE(match.captured(2), info.vendor);
        QCOMPARE(match.captured(3), info.uid);
        // messages() and levels() run in parallel, so the index found in one is good for the
        // other.
        QCOMPARE(log.levels().at(line), QtDebugMsg);
    }
    host.unloadPlugin();
    QCOMPARE(unloaded.size(), bundles.size());
    QVERIFY(!host.isLoaded());
    // An unloaded host must not go on reporting the last plug-in's name or state.
    QCOMPARE(host.getPluginInfo().name, QString());
    QVERIFY(host.getState().isEmpty());
}

// Scanning needs no loaded plug-in: getSubPlugins is called here on a host that has not loaded
// anything yet.
void Vst3PluginHostTest::subPluginsListOnlyAudioEffectsAndCacheTheModule()
{
    Vst3PluginHost host;
    const QStringList bundles = QDir(Vst3Test::kSystemBundles).entryList({QStringLiteral("*.vst3")}, QDir::Dirs);
    for (const QString& bundle : bundles) {
        const QList<Vst3PluginHost::SubPluginInfo> classes =
            host.getSubPlugins(Vst3Test::kSystemBundles + QLatin1Char('/') + bundle);
        QCOMPARE(classes.size(), 1);
        QVERIFY(!classes.first().name.isEmpty());
        QVERIFY(!classes.first().vendor.isEmpty());
        QVERIFY(!classes.first().version.isEmpty());
        QCOMPARE(classes.first().uid.size(), 32);
    }

    // Scanned once more right before the load, so that the reuse tested below does not depend on
    // whether a scan from the loop is still kept.
    const QString eq = systemBundle(QStringLiteral("ZamEQ2"));
    const QList<Vst3PluginHost::SubPluginInfo> classes = host.getSubPlugins(eq);
    QCOMPARE(classes.size(), 1);
    QCOMPARE(classes.first().subCategories, QStringLiteral("Fx|EQ|Mono"));

    // Capturing starts after the scan, which leaves the log to the loads. The two log checks
    // belong together: the kept module was taken, and no second one was created beside it.
    RavixTest::LogCapture log;
    QCOMPARE(host.loadPlugin(eq, QString()), Vst3PluginHost::NoError);
    QVERIFY(log.contains(QStringLiteral("Reusing cached module from getSubPlugins() scan")));
    QVERIFY(!log.contains(QStringLiteral("About to call Module::create()")));
    QCOMPARE(host.getPluginInfo().uid, classes.first().uid);

    // The cache serves one load only.
    log.clear();
    QCOMPARE(host.loadPlugin(eq, QString()), Vst3PluginHost::NoError);
    QVERIFY(!log.contains(QStringLiteral("Reusing cached module")));
}

// The rows follow the course of a load: opening the module, finding the class, creating the
// component, initialising it. The codes are plain numbers, so renumbering the host's errors shows
// up here.
void Vst3PluginHostTest::loadingFailuresLeaveTheHostEmpty_data()
{
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<QString>("classUid");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");     // the last error after "Vst3PluginHost::<method>: "
    QTest::addColumn<QString>("critical");  // a critical log line that must be there, or empty
    QTest::addColumn<QString>("mentions");  // a text the last error holds, or empty

    QTest::newRow("missing shared library")
        << testBundle(QStringLiteral("RavixTestMissingLibrary")) << QString() << QString() << 1
        << QStringLiteral("loadPlugin: Failed to load VST3 module: ") << QString()
        << QStringLiteral("libravix_vst3_gone.so: cannot open shared object file");
    QTest::newRow("a script as binary")
        << makeBinaryBundle(m_dir.path(), QStringLiteral("ScriptBinary"), "#!/bin/sh\nexit 0\n") << QString()
        << QString() << 1 << QStringLiteral("loadPlugin: Failed to load VST3 module: ") << QString()
        << QStringLiteral("ScriptBinary.so: ");
    QTest::newRow("no module entry")
        << makeBinaryBundle(m_dir.path(), QStringLiteral("NoEntry"), readZlib()) << QString() << QString() << 1
        << QStringLiteral("loadPlugin: Failed to load VST3 module: ") << QString() << QStringLiteral("'ModuleEntry'");
    // RavixTestPlugin serves five rows. The action text, handed over in an environment variable,
    // picks the step at which it fails; the unknown UID row needs none, as its module loads
    // normally and the class search finds nothing.
    QTest::newRow("module entry fails")
        << testBundle(QStringLiteral("RavixTestPlugin")) << QString() << QStringLiteral("refuse-module-entry") << 1
        << QStringLiteral("loadPlugin: Failed to load VST3 module: ") << QString()
        << QStringLiteral("Calling 'ModuleEntry' failed");
    QTest::newRow("unknown class UID")
        << testBundle(QStringLiteral("RavixTestPlugin")) << QStringLiteral("00112233445566778899AABBCCDDEEFF")
        << QString() << 2
        << QStringLiteral("loadPlugin: Sub-plugin with UID 00112233445566778899AABBCCDDEEFF not found in shell plugin")
        << QString() << QString();
    QTest::newRow("controller classes only")
        << testBundle(QStringLiteral("RavixTestControllersOnly")) << QString() << QString() << 2
        << QStringLiteral("loadPlugin: No audio effect found in plugin") << QString() << QString();
    QTest::newRow("createInstance fails")
        << testBundle(QStringLiteral("RavixTestPlugin")) << QString() << QStringLiteral("fail-create") << 3
        << QStringLiteral("loadPlugin: Failed to create component") << QString() << QString();
    // Same code and last error as the row before; only the critical line, with the text of the
    // exception, tells a throw from a plain failure.
    QTest::newRow("createInstance throws")
        << testBundle(QStringLiteral("RavixTestPlugin")) << QString() << QStringLiteral("throw-create") << 3
        << QStringLiteral("loadPlugin: Failed to create component")
        << QStringLiteral("EXCEPTION during createInstance: test plug-in refuses to be created") << QString();
    // From here on the last error comes from initializePlugin, and the critical line repeats the
    // code.
    QTest::newRow("initialize refuses")
        << testBundle(QStringLiteral("RavixTestPlugin")) << QString() << QStringLiteral("refuse-initialize") << 5
        << QStringLiteral("initializePlugin: Failed to initialize component")
        << QStringLiteral("initializePlugin() failed with error: 5") << QString();
    QTest::newRow("no IAudioProcessor")
        << testBundle(QStringLiteral("RavixTestNoProcessor")) << QString() << QString() << 9
        << QStringLiteral("initializePlugin: Component does not implement IAudioProcessor")
        << QStringLiteral("initializePlugin() failed with error: 9") << QString();
}

void Vst3PluginHostTest::loadingFailuresLeaveTheHostEmpty()
{
    QFETCH(QString, bundle);
    QFETCH(QString, classUid);
    QFETCH(QString, action);
    QFETCH(int, code);
    QFETCH(QString, error);
    QFETCH(QString, critical);
    QFETCH(QString, mentions);

    Vst3PluginHost host;
    // A good plug-in is loaded first so that the failing load has something to lose. The spies
    // come after it and start at zero, which is why one unload and no load are expected below.
    QCOMPARE(host.loadPlugin(systemBundle(QStringLiteral("ZamComp")), QString()), Vst3PluginHost::NoError);
    QSignalSpy loaded(&host, &Vst3PluginHost::pluginLoadedSignal);
    QSignalSpy unloaded(&host, &Vst3PluginHost::pluginUnloadedSignal);
    RavixTest::LogCapture log;

    qputenv("RAVIX_TEST_PLUGIN_ACTION", action.toUtf8());
    const int result = host.loadPlugin(bundle, classUid);
    // Cleared before the first check: a failing QCOMPARE leaves the function at once, and the
    // action would stay set for the rows that follow.
    qunsetenv("RAVIX_TEST_PLUGIN_ACTION");

    QCOMPARE(result, code);
    // Only the beginning is compared, because the loader adds its own wording and paths. The part
    // that matters is looked up through mentions; an empty mentions is contained in any text and
    // passes.
    QVERIFY2(host.getLastErrorMessage().startsWith(QStringLiteral("Vst3PluginHost::") + error),
             qPrintable(host.getLastErrorMessage()));
    QVERIFY2(host.getLastErrorMessage().contains(mentions), qPrintable(host.getLastErrorMessage()));
    QCOMPARE(host.getLastErrorCode(), code);
    QCOMPARE(unloaded.size(), 1);
    QCOMPARE(loaded.size(), 0);
    QVERIFY(!host.isLoaded());
    QCOMPARE(host.getPluginInfo().name, QString());
    QVERIFY(host.getState().isEmpty());
    if (!critical.isEmpty()) {
        QVERIFY2(log.contains(QtCriticalMsg, critical), qPrintable(log.messages().join(QLatin1Char('\n'))));
    }
    // Whatever the attempt created is gone: the module was closed with it.
    QVERIFY(!Vst3Test::recordOf(bundle));
}

void Vst3PluginHostTest::classUidMatchesIgnoringCase()
{
    Vst3PluginHost host;
    const QString bundle = testBundle(QStringLiteral("RavixTestTwoClasses"));
    const QList<Vst3PluginHost::SubPluginInfo> classes = host.getSubPlugins(bundle);
    QCOMPARE(classes.size(), 2);
    // The second class is asked for, so a host that failed to match and fell back to the first
    // would be noticed by the name. The UID reported must be the one from the scan, not the
    // lower-case spelling passed in.
    QCOMPARE(host.loadPlugin(bundle, classes.at(1).uid.toLower()), Vst3PluginHost::NoError);
    QCOMPARE(host.getPluginInfo().uid, classes.at(1).uid);
    QCOMPARE(host.getPluginInfo().name, QStringLiteral("Ravix Test Effect B"));
}

void Vst3PluginHostTest::emptyClassUidLoadsTheFirstAudioClass()
{
    // The same bundle as in the test before, where the second class is "Ravix Test Effect B"; with
    // no UID the first must win.
    Vst3PluginHost host;
    QCOMPARE(host.loadPlugin(testBundle(QStringLiteral("RavixTestTwoClasses")), QString()), Vst3PluginHost::NoError);
    QCOMPARE(host.getPluginInfo().name, QStringLiteral("Ravix Test Effect"));
    QCOMPARE(host.getPluginInfo().vendor, QStringLiteral("RAVIX Tests"));
    QCOMPARE(host.getPluginInfo().version, QStringLiteral("1.0.0"));
}

// One object is both component and controller here, so the controller counters must stay at 0 and
// the component ones reach exactly 1. A host treating the two as separate objects would initialise
// or terminate it twice.
void Vst3PluginHostTest::combinedComponentIsInitialisedAndTerminatedOnce()
{
    const QString bundle = testBundle(QStringLiteral("RavixTestCombined"));
    Vst3PluginHost host;
    QCOMPARE(host.loadPlugin(bundle, QString()), Vst3PluginHost::NoError);
    Vst3TestPluginRecord* record = Vst3Test::recordOf(bundle);
    QVERIFY(record);
    QCOMPARE(record->componentInitializeCount.load(), 1);
    // The controller side answers although it had no initialisation of its own.
    QCOMPARE(host.getParameterName(0), QStringLiteral("Gain"));

    // Keep the shared object loaded past the release, to read what it recorded.
    void* keep = dlopen(QFile::encodeName(Vst3Test::binaryOf(bundle)).constData(), RTLD_LAZY | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only for an object already loaded, and that handle counts as one
    // more user. The host's release then does not unmap the memory record points to.
    QVERIFY(keep);
    host.unloadPlugin();
    QCOMPARE(record->componentInitializeCount.load(), 1);
    QCOMPARE(record->componentTerminateCount.load(), 1);
    QCOMPARE(record->controllerInitializeCount.load(), 0);
    QCOMPARE(record->controllerTerminateCount.load(), 0);
    // Comes last, since record may not be read once this handle is given back.
    dlclose(keep);
}

void Vst3PluginHostTest::hostContextNamesTheProgram()
{
    // The name plug-ins read back (some show it in their editor).
    vst3::String128 name{};
    // The buffer starts zeroed, and fromUtf16 without a length reads up to the first zero.
    QCOMPARE(Vst3HostContext::instance()->getName(name), vst3::kResultOk);
    QCOMPARE(QString::fromUtf16(name), QStringLiteral("RAVIX"));
}

// Every ZaM plug-in printed "assertion failure: \"vst3 != nullptr\"" once per load: the
// host set its I/O mode before it was initialised.
void Vst3PluginHostTest::realBundlesAreNeverCalledUninitialised()
{
    const QStringList bundles = QDir(Vst3Test::kSystemBundles).entryList({QStringLiteral("*.vst3")}, QDir::Dirs);
    // With no bundles the loop would load nothing and the test would pass without having checked a
    // thing.
    QVERIFY(!bundles.isEmpty());
    const QString consolePath = m_dir.filePath(QStringLiteral("console.txt"));
    {
        // The order of these objects matters: they are destroyed in reverse, so the host goes
        // first while the console is still captured. The block ends the capture before the file is
        // read.
        RavixTest::LogCapture log;
        RavixTest::ConsoleCapture console(consolePath);
        QVERIFY(console.isCapturing());
        Vst3PluginHost host;
        for (const QString& bundle : bundles) {
            QCOMPARE(host.loadPlugin(Vst3Test::kSystemBundles + QLatin1Char('/') + bundle, QString()),
                     Vst3PluginHost::NoError);
        }
        // Brings the last plug-in's release into the captured output; the others were released by
        // the load that followed them.
        host.unloadPlugin();
    }
    QFile console(consolePath);
    QVERIFY(console.open(QIODevice::ReadOnly));
    const QString printed = QString::fromUtf8(console.readAll());
    // DPF checks its instance first in every call; ZamAutoSat's own state round trip is another
    // matter and prints another line.
    QVERIFY2(!printed.contains(QStringLiteral("\"vst3 != nullptr\"")), qPrintable(printed));
}

// The class with Q_OBJECT is defined in a source file, so its moc output has to be included below;
// without it the meta-object would be missing at link time.
RAVIX_TEST_MAIN(Vst3PluginHostTest)
#include "Vst3PluginHostTest.moc"
