/*
 * Runs the engine's VST3 rack through rebuilds and checks which plug-in state ends up in which
 * slot and on disk. A test fills the slot list in the settings and rebuilds; the engine then makes
 * a new rack from that list, and the test compares plug-in parameters, slot flags and saved state
 * files. State is saved when a plug-in reports a change, when a save is asked for, and when a
 * rebuild discards the rack. All tests share one window, so init resets the slot list, rebuilds
 * and empties the state folder before each of them.
 */
#include <memory>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineWindow.h"
#include "RavixTest.h"
#include "Vst3TestSupport.h"
#include "audio/effects/APVst3FxNode.h"
#include "audio/effects/Vst3PluginHost.h"
#include "core/SettingsManager.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/main/MainWindow.h"

namespace {

const QString kMaximizer = QStringLiteral("/usr/lib/vst3/ZaMaximX2.vst3");
const QString kCompressor = QStringLiteral("/usr/lib/vst3/ZamCompX2.vst3");
const QString kMissing = QStringLiteral("/nonexistent/RavixMissing.vst3");
// The VST3 host tests' own plug-in, whose getState fails on request.
const QString kTestPlugin = QStringLiteral(RAVIX_TEST_VST3_BUNDLES "/RavixTestPlugin.vst3");
// The maximiser's "Release" parameter starts at this normalised value.
constexpr double kDefaultRelease = 0.242424;

SettingsManager::Vst3PluginSlot slot(const QString& slotId, const QString& path, bool isEnabled = true)
{
    SettingsManager::Vst3PluginSlot entry;
    entry.slotId = slotId;
    entry.pluginPath = path;
    entry.isEnabled = isEnabled;
    return entry;
}

// Looks the parameter up by its displayed name and returns -1 when the plug-in has none of that
// name.
int parameterIndex(const Vst3PluginHost* host, const QString& name)
{
    for (int index = 0; index < host->getParameterCount(); ++index) {
        if (host->getParameterName(index) == name) {
            return index;
        }
    }
    return -1;
}

// Gives -1.0 for a missing host, which lies outside the normalised range of 0 to 1, so a
// comparison fails instead of crashing on a null pointer.
double releaseOf(const Vst3PluginHost* host)
{
    return host ? host->getParameterValue(parameterIndex(host, QStringLiteral("Release"))) : -1.0;
}

// The maximiser's state with "Release" at value, as its own host saves it once a block has
// carried the change to the processor.
QByteArray maximizerState(double release, Vst3PluginHost::PluginInfo* info = nullptr)
{
    // A host of its own, apart from the window's rack, so making a state neither touches the
    // engine nor writes a state file.
    Vst3PluginHost host;
    // The steps depend on each other in this order: load, set up, activate, start processing. The
    // chain stops at the first failure and the caller gets an empty array.
    if (host.loadPlugin(kMaximizer, QString()) != Vst3PluginHost::NoError
        || host.setupProcessing(2, 48000, 2400) != Vst3PluginHost::NoError || host.setActive(true) != 0
        || host.setProcessing(true) != 0) {
        return QByteArray();
    }
    host.setParameterValue(parameterIndex(&host, QStringLiteral("Release")), release);
    // 2400 frames match the block size given to setupProcessing. The same buffers serve as input
    // and output, so the silent block is processed in place.
    std::vector<float> left(2400, 0.0f);
    std::vector<float> right(2400, 0.0f);
    float* channels[] = {left.data(), right.data()};
    host.process(channels, channels, 2, 2400);
    // Filled only once the plug-in has loaded and run, so info stays as it was when an empty array
    // is returned.
    if (info) {
        *info = host.getPluginInfo();
    }
    return host.getState();
}

// Every state file with its bytes and modification time, to see that nothing was touched.
QMap<QString, QPair<QByteArray, QDateTime>> stateFiles(const SettingsManager* settings)
{
    // Keyed and sorted by file name, so two snapshots can be compared directly whatever order the
    // folder lists its files in. A folder that does not exist gives an empty map.
    QMap<QString, QPair<QByteArray, QDateTime>> files;
    const QDir folder(settings->getVst3StatesFolder());
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files)) {
        QFile file(entry.filePath());
        file.open(QIODevice::ReadOnly);
        files.insert(entry.fileName(), {file.readAll(), entry.lastModified()});
    }
    return files;
}

} // namespace

// The VST3 rack's slots across graph rebuilds, on a main window without audio devices (the
// playback-only graph still has the rack) and with real zam-plugins bundles.
class MainWindowVst3SlotsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void editedStateFollowsTheSlotAcrossRebuilds();
    void classStateStandsInForAMissingSlotState();
    void refusedStateLeavesTheDefaults();
    void rememberOffTouchesNoStateFile();
    void flagsAndBypassWithoutPlugins();
    void unknownSlotIdSavesNothing();
    void failedGetStateKeepsTheSavedState();
    void foreignProcessorsPluginIsRefusedInTheWindowsBox();

private:
    // Looks the node up on every call, because a rebuild replaces the rack; a pointer kept from
    // before a rebuild must not be used after it.
    APVst3FxNode* rack() const { return m_engine->window()->engine()->node<APVst3FxNode>(QStringLiteral("vst3 rack")); }
    void clearStateFolder();

    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<EngineTest::EngineWindow> m_engine;
};

void MainWindowVst3SlotsTest::initTestCase()
{
    // A skip here leaves m_answerer and m_engine null, and cleanupTestCase still runs, which is
    // why it checks m_answerer before reading it.
    for (const QString& bundle : {kMaximizer, kCompressor}) {
        if (!QFileInfo::exists(bundle)) {
            QSKIP("zam-plugins is not installed");
        }
    }
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_engine = std::make_unique<EngineTest::EngineWindow>();
    QVERIFY(m_engine->isValid());
}

void MainWindowVst3SlotsTest::init()
{
    // The previous test's rack is saved when this rebuild discards it.
    m_engine->settings()->vst3FxSettings = SettingsManager::Vst3FxSettings();
    QVERIFY(m_engine->rebuild());
    // Has to follow the rebuild: emptied earlier, the folder would get the discarded rack's states
    // back and the next test would start with them.
    clearStateFolder();
}

void MainWindowVst3SlotsTest::cleanupTestCase()
{
    // The window goes first, so that a dialog raised while it shuts down still counts in the check
    // below.
    m_engine.reset();
    if (m_answerer) {
        QVERIFY2(m_answerer->dialogs().isEmpty(), qPrintable(m_answerer->dialogs().value(0).text));
    }
}

void MainWindowVst3SlotsTest::clearStateFolder()
{
    // Removes the folder itself along with its files.
    QDir(m_engine->settings()->getVst3StatesFolder()).removeRecursively();
}

// Follows one maximiser and one compressor through a rebuild and a move, with a slot that cannot
// load between them. The maximiser's change is saved by its signal, the compressor's only by the
// rebuild.
void MainWindowVst3SlotsTest::editedStateFollowsTheSlotAcrossRebuilds()
{
    SettingsManager* settings = m_engine->settings();
    settings->vst3FxSettings.plugins = {slot(QStringLiteral("slot-max"), kMaximizer),
                                        slot(QStringLiteral("slot-missing"), kMissing, false),
                                        slot(QStringLiteral("slot-comp"), kCompressor)};
    QVERIFY(m_engine->rebuild());

    APVst3FxNode* firstRack = rack();
    QVERIFY(firstRack);
    QCOMPARE(m_engine->window()->effectsWindow()->vst3RackNode(), firstRack);
    // The failed slot keeps its place: the compressor stays third, and each flag lands on
    // the slot of its list entry.
    QCOMPARE(firstRack->getPluginCount(), 3);
    QVERIFY(firstRack->isPluginLoaded(0));
    QVERIFY(!firstRack->isPluginLoaded(1));
    QVERIFY(firstRack->isPluginLoaded(2));
    QCOMPARE(firstRack->getSlotId(2), QStringLiteral("slot-comp"));
    QVERIFY(firstRack->isPluginEnabled(0));
    QVERIFY(!firstRack->isPluginEnabled(1));
    QVERIFY(firstRack->isPluginEnabled(2));
    QVERIFY(firstRack->isEnabled());
    QCOMPARE(m_engine->window()->engine()->findVst3SlotIndex(QStringLiteral("slot-comp")), 2);

    // What the plug-in's editor does: the controller takes the value, the next block carries
    // it to the processor, and the handler reports the changed state.
    Vst3PluginHost* host = firstRack->getPluginHost(0);
    // Taken before the change, so the poll below can tell when a block has carried the new value
    // into the plug-in's state.
    const QByteArray before = firstRack->getPluginState(0);
    host->setParameterValue(parameterIndex(host, QStringLiteral("Release")), 0.5);
    QTRY_VERIFY_WITH_TIMEOUT(firstRack->getPluginState(0) != before, 5000);
    // The state has changed but no file exists yet: setting a parameter does not save by itself,
    // the signal below does.
    QVERIFY(settings->loadVst3PluginStateBySlotId(QStringLiteral("slot-max")).isEmpty());
    emit host->pluginStateChangedSignal();
    QCOMPARE(settings->loadVst3PluginStateBySlotId(QStringLiteral("slot-max")), firstRack->getPluginState(0));

    // A change nobody reported is saved when the rack is discarded.
    Vst3PluginHost* compressorHost = firstRack->getPluginHost(2);
    // The index is used again on the next rack's compressor, which is the same plug-in and so has
    // the same parameter order.
    const int ratio = parameterIndex(compressorHost, QStringLiteral("Ratio"));
    QVERIFY(ratio >= 0);
    const QByteArray compressorBefore = firstRack->getPluginState(2);
    compressorHost->setParameterValue(ratio, 0.75);
    QTRY_VERIFY_WITH_TIMEOUT(firstRack->getPluginState(2) != compressorBefore, 5000);

    // From here on firstRack and the hosts taken from it belong to the discarded rack; everything
    // below is fetched anew.
    QVERIFY(m_engine->rebuild());
    APVst3FxNode* secondRack = rack();
    QVERIFY(secondRack);
    QCOMPARE(secondRack->getPluginCount(), 3);
    QCOMPARE(releaseOf(secondRack->getPluginHost(0)), 0.5);
    QCOMPARE(secondRack->getPluginHost(2)->getParameterValue(ratio), 0.75);
    QVERIFY(!secondRack->isPluginEnabled(1));
    // Nothing was given to or saved for the slot whose plug-in did not load.
    QVERIFY(settings->loadVst3PluginStateBySlotId(QStringLiteral("slot-missing")).isEmpty());
    // Two files for three slots: slot-max and slot-comp.
    QCOMPARE(stateFiles(settings).size(), 2);

    // The slot moved: the handler made for it finds it by its id.
    secondRack->movePlugin(0, 2);
    // The move turns max, missing, comp into missing, comp, max, so the maximiser is now at index
    // 2. A handler that had remembered index 0 would reach the missing slot instead.
    Vst3PluginHost* moved = secondRack->getPluginHost(2);
    const QByteArray movedBefore = secondRack->getPluginState(2);
    // Differs from the 0.5 restored above, so the state is sure to change.
    moved->setParameterValue(parameterIndex(moved, QStringLiteral("Release")), 0.25);
    QTRY_VERIFY_WITH_TIMEOUT(secondRack->getPluginState(2) != movedBefore, 5000);
    emit moved->pluginStateChangedSignal();
    QCOMPARE(settings->loadVst3PluginStateBySlotId(QStringLiteral("slot-max")), secondRack->getPluginState(2));
}

void MainWindowVst3SlotsTest::classStateStandsInForAMissingSlotState()
{
    SettingsManager* settings = m_engine->settings();
    Vst3PluginHost::PluginInfo info;
    const QByteArray state = maximizerState(0.5, &info);
    QVERIFY(!state.isEmpty());
    // Saved without a slot id, so the state belongs to the plug-in and not to a slot. The slot
    // "fresh" has none of its own, and the rebuild has to fall back on this one.
    QVERIFY(settings->saveVst3PluginState(info.name, info.vendor, info.uid, info.path, QString(), state));
    settings->vst3FxSettings.plugins = {slot(QStringLiteral("fresh"), kMaximizer)};

    QVERIFY(m_engine->rebuild());
    QCOMPARE(releaseOf(rack()->getPluginHost(0)), 0.5);
}

void MainWindowVst3SlotsTest::refusedStateLeavesTheDefaults()
{
    SettingsManager* settings = m_engine->settings();
    Vst3PluginHost::PluginInfo info;
    // Only info is needed here, to save under the right plug-in; the returned state merely shows
    // that the host ran.
    QVERIFY(!maximizerState(0.5, &info).isEmpty());
    // A blob whose lengths name more bytes than it has.
    QVERIFY(settings->saveVst3PluginState(info.name, info.vendor, info.uid, info.path, QStringLiteral("broken"),
                                          QByteArray("\xff\xff\xff\x7fgarbage", 11)));
    settings->vst3FxSettings.plugins = {slot(QStringLiteral("broken"), kMaximizer)};

    QVERIFY(m_engine->rebuild());
    // A state that cannot be read must not cost the slot its plug-in.
    QVERIFY(rack()->isPluginLoaded(0));
    // The tolerance is there because the constant holds only six decimals of the start value.
    QVERIFY(qAbs(releaseOf(rack()->getPluginHost(0)) - kDefaultRelease) < 1e-5);
}

void MainWindowVst3SlotsTest::rememberOffTouchesNoStateFile()
{
    SettingsManager* settings = m_engine->settings();
    Vst3PluginHost::PluginInfo info;
    const QByteArray state = maximizerState(0.5, &info);
    // A valid state with "Release" at 0.5, which a rebuild would restore if it read the file.
    QVERIFY(settings->saveVst3PluginState(info.name, info.vendor, info.uid, info.path, QStringLiteral("kept"), state));
    settings->vst3FxSettings.rememberPluginSettings = false;
    settings->vst3FxSettings.plugins = {slot(QStringLiteral("kept"), kMaximizer)};
    // Taken after the file was written and before the rebuild, so everything the engine does from
    // here on is covered.
    const auto files = stateFiles(settings);

    QVERIFY(m_engine->rebuild());
    Vst3PluginHost* host = rack()->getPluginHost(0);
    // The default and not 0.5: the saved state was left unread.
    QVERIFY(qAbs(releaseOf(host) - kDefaultRelease) < 1e-5);
    const QByteArray before = rack()->getPluginState(0);
    host->setParameterValue(parameterIndex(host, QStringLiteral("Release")), 0.9);
    QTRY_VERIFY_WITH_TIMEOUT(rack()->getPluginState(0) != before, 5000);
    // The next three lines go through each way to a save in turn: the plug-in's signal, the
    // explicit save of all slots, and the rebuild that discards the rack.
    emit host->pluginStateChangedSignal();
    m_engine->window()->engine()->saveAllVst3SlotStates();
    QVERIFY(m_engine->rebuild());
    // The modification times are compared as well, so rewriting a file with the same bytes would
    // also fail.
    QCOMPARE(stateFiles(settings), files);
}

void MainWindowVst3SlotsTest::flagsAndBypassWithoutPlugins()
{
    SettingsManager::Vst3FxSettings& fx = m_engine->settings()->vst3FxSettings;
    fx.bypassAll = true;
    QVERIFY(m_engine->rebuild());
    QCOMPARE(rack()->getPluginCount(), 0);
    // Bypassing all disables the rack as a whole, even with no plug-in in it.
    QVERIFY(!rack()->isEnabled());

    fx.bypassAll = false;
    fx.plugins = {slot(QStringLiteral("only"), kMaximizer, false)};
    QVERIFY(m_engine->rebuild());
    QVERIFY(rack()->isEnabled());
    // A slot beyond the list's entries is enabled.
    rack()->addPlugin(QStringLiteral("extra"), kCompressor, QString());
    // Applies the list's flags again to the rack as it stands. The list has one entry, disabled,
    // for index 0, while the rack now has two slots.
    m_engine->window()->engine()->applyVst3SlotStates();
    QVERIFY(!rack()->isPluginEnabled(0));
    QVERIFY(rack()->isPluginEnabled(1));
}

void MainWindowVst3SlotsTest::unknownSlotIdSavesNothing()
{
    SettingsManager* settings = m_engine->settings();
    settings->vst3FxSettings.plugins = {slot(QStringLiteral("known"), kMaximizer)};
    QVERIFY(m_engine->rebuild());
    MainWindow* window = m_engine->window();
    QCOMPARE(window->engine()->findVst3SlotIndex(QStringLiteral("unknown")), -1);
    QCOMPARE(window->engine()->findVst3SlotIndex(QString()), -1);
    window->engine()->onVst3PluginStateChanged(QStringLiteral("unknown"));
    // The rack has one slot, so -1 is the "not found" result from above, 1 is the first index past
    // the end and 99 lies far beyond it.
    for (int index : {-1, 1, 99}) {
        window->engine()->saveVst3SlotState(index);
    }
    QVERIFY(stateFiles(settings).isEmpty());
    // The counter-check: a known id does write a file, so the empty folder above was not due to
    // saving being off.
    window->engine()->onVst3PluginStateChanged(QStringLiteral("known"));
    QCOMPARE(stateFiles(settings).size(), 1);
}

void MainWindowVst3SlotsTest::failedGetStateKeepsTheSavedState()
{
    SettingsManager* settings = m_engine->settings();
    settings->vst3FxSettings.plugins = {slot(QStringLiteral("test"), kTestPlugin)};
    QVERIFY(m_engine->rebuild());
    QVERIFY(rack()->isPluginLoaded(0));
    MainWindow* window = m_engine->window();
    // Saves a good state first, so that the failing save has something to overwrite.
    window->engine()->saveVst3SlotState(0);
    const QByteArray saved = settings->loadVst3PluginStateBySlotId(QStringLiteral("test"));
    // Both markers must be in the blob, otherwise the comparisons below would hold for a state
    // that was never complete.
    QVERIFY(saved.contains("ABC") && saved.contains("CTL"));
    const auto files = stateFiles(settings);

    qputenv("RAVIX_TEST_PLUGIN_ACTION", "state-fail");
    // Must be set before the call that logs. It also makes the test fail if the warning does not
    // come.
    QTest::ignoreMessage(QtWarningMsg,
                         "VST3 plugin Ravix Test Effect gave no state; the saved state of slot test is kept");
    window->engine()->saveVst3SlotState(0);
    // Cleared right after the one save, so that later saves, such as the one when the rack is
    // discarded, do not fail as well.
    qunsetenv("RAVIX_TEST_PLUGIN_ACTION");
    QCOMPARE(stateFiles(settings), files);
    QCOMPARE(settings->loadVst3PluginStateBySlotId(QStringLiteral("test")), saved);
}

void MainWindowVst3SlotsTest::foreignProcessorsPluginIsRefusedInTheWindowsBox()
{
    // Deletes the copied bundle when the test ends.
    QTemporaryDir folder;
    const QString bundle = Vst3Test::foreignCopy(folder.path(), 183);
    QVERIFY(!bundle.isEmpty());
    m_engine->settings()->vst3FxSettings.plugins = {slot(QStringLiteral("foreign"), bundle)};
    // Drops earlier entries, so the count of one below means this rebuild's box.
    m_answerer->clear();

    // The host tells the rack, the rack the engine, and the window shows the box; the slot
    // keeps its place, unloaded.
    QVERIFY(m_engine->rebuild());
    QCOMPARE(rack()->getPluginCount(), 1);
    QVERIFY(!rack()->isPluginLoaded(0));
    // Polled, because the box may only appear once the event loop runs.
    QTRY_COMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("Plugin Architecture Mismatch"));
    QCOMPARE(m_answerer->dialogs().first().text, Vst3Test::kArm64MismatchText);
    // This box was expected; left in the list it would fail the check in cleanupTestCase.
    m_answerer->clear();
}

RAVIX_TEST_MAIN(MainWindowVst3SlotsTest)
#include "MainWindowVst3SlotsTest.moc"
