/*
 * Drives the VST3 page of the effects dialog through its own buttons, table and drag events, then
 * checks the outcome in the settings' plug-in list, the rack node, the table and the dialogs that
 * popped up. The settings list is the shared state: the page edits it, and a rebuild of the engine
 * makes the rack from it. Before each test function or data row, init() resets that list,
 * rebuilds, deletes saved state files and installs a fake file prompt. Tests then either fill the
 * list with setSlots() or add bundles through add() and dropOnTable(). Signal spies and the
 * recording dialog answerer show what the page announced and asked.
 */
#include <memory>
#include <vector>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineWindow.h"
#include "RavixTest.h"
#include "Vst3TestSupport.h"
#include "audio/effects/APVst3FxNode.h"
#include "audio/effects/ui/Vst3EditorWindow.h"
#include "audio/effects/Vst3PluginHost.h"
#include "audio/effects/ui/Vst3PluginTableWidget.h"
#include "core/SettingsManager.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/main/MainWindow.h"

namespace {

// These paths are built during static initialisation, before main() runs, so nothing here can
// depend on the application object. Whether the bundles exist is checked later, in initTestCase().
const QString kEqualizer = Vst3Test::systemBundle(QStringLiteral("ZamEQ2"));
const QString kCompressor = Vst3Test::systemBundle(QStringLiteral("ZamComp"));
// Stereo, so its own host can run a block on two channels.
const QString kMaximizer = Vst3Test::systemBundle(QStringLiteral("ZaMaximX2"));
// The second audio class of the two-class test plug-in.
const QString kSecondClassUid = QStringLiteral("524156495854455354504C5547494E42");
// ELF's e_machine field, and a machine this program never runs as (AArch64).
constexpr qint64 kMachineOffset = 18;
// The field is two bytes wide and stored low byte first in a little-endian binary: 183 + 0 * 256 =
// 183.
constexpr char kForeignMachine[] = {char(183), 0};

// Returns the live settings by reference, not a copy, so a test's write is what the dialog reads
// next, and a read after a click sees what the dialog stored.
SettingsManager::Vst3FxSettings& fx()
{
    return SettingsManager::instance()->vst3FxSettings;
}

// Leaves the class UID and the remaining fields at their defaults. Tests pass short readable ids
// such as "a"; slots added through the dialog get a generated UUID instead.
SettingsManager::Vst3PluginSlot slot(const QString& slotId, const QString& path, bool isEnabled = true)
{
    SettingsManager::Vst3PluginSlot entry;
    entry.slotId = slotId;
    entry.pluginPath = path;
    entry.isEnabled = isEnabled;
    return entry;
}

// Ids in the rack's processing list order. Compared with listIds(), this shows that rack and
// settings hold the same slots in the same order, even when two slots share one bundle path.
QStringList slotIds(const APVst3FxNode* rack)
{
    QStringList ids;
    for (int index = 0; index < rack->getPluginCount(); ++index) {
        ids.append(rack->getSlotId(index));
    }
    return ids;
}

// The titles of the dialogs recorded so far, in order.
QStringList boxTitles(const RavixTest::DialogAnswerer& answerer)
{
    QStringList titles;
    for (const RavixTest::DialogAnswerer::Dialog& box : answerer.dialogs()) {
        titles.append(box.title);
    }
    return titles;
}

// Offscreen no plug-in gives a view, so every editor request ends in this box.
void verifyNoEditorBox(const RavixTest::DialogAnswerer::Dialog& box)
{
    // QCOMPARE returns from the function it stands in. A mismatch here skips the rest of this
    // helper and marks the test as failed, but the calling test function carries on.
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.title, QStringLiteral("No Editor"));
    QCOMPARE(box.text, QStringLiteral("This plugin does not provide a graphical editor."));
    QCOMPARE(box.buttonTexts, QStringList({QStringLiteral("OK")}));
}

// Slot ids in the order of the settings list, the counterpart of slotIds() for the rack.
// std::as_const keeps the loop from detaching the shared list.
QStringList listIds()
{
    QStringList ids;
    for (const SettingsManager::Vst3PluginSlot& entry : std::as_const(fx().plugins)) {
        ids.append(entry.slotId);
    }
    return ids;
}

// Gives -1.0 for a null host or when no parameter has that name. A caller that only checks for a
// difference from some value must therefore rule out the negative result first.
double releaseOf(const Vst3PluginHost* host)
{
    for (int index = 0; host && index < host->getParameterCount(); ++index) {
        if (host->getParameterName(index) == QLatin1String("Release")) {
            return host->getParameterValue(index);
        }
    }
    return -1.0;
}

// The maximiser's state with "Release" at value, as its own host saves it once a block has
// carried the change to the processor; empty when that failed.
QByteArray maximizerState(double value, Vst3PluginHost::PluginInfo* info)
{
    // The || chain stops at the first step that fails, and the steps build on each other: load,
    // set up for 2 channels at 48000 Hz with blocks of up to 2400 frames, activate, start
    // processing. On an early return *info is left untouched, so callers have to test the returned
    // state before using it.
    Vst3PluginHost host;
    if (host.loadPlugin(kMaximizer, QString()) != Vst3PluginHost::NoError
        || host.setupProcessing(2, 48000, 2400) != Vst3PluginHost::NoError || host.setActive(true) != 0
        || host.setProcessing(true) != 0) {
        return QByteArray();
    }
    for (int index = 0; index < host.getParameterCount(); ++index) {
        if (host.getParameterName(index) == QLatin1String("Release")) {
            host.setParameterValue(index, value);
        }
    }
    // One silent block of 2400 frames, which is 2400 / 48000 = 50 ms and exactly the block size
    // given to setupProcessing(). The same two buffers serve as input and output. The block has to
    // run before getState(), because it is what hands the queued parameter change to the
    // processor.
    std::vector<float> left(2400, 0.0f);
    std::vector<float> right(2400, 0.0f);
    float* channels[] = {left.data(), right.data()};
    host.process(channels, channels, 2, 2400);
    *info = host.getPluginInfo();
    // The host is a local object, so the plug-in instance ends with this function and only the
    // state bytes and the copied info live on.
    return host.getState();
}

} // namespace

// The VST3 page of the effects dialog on the real main window, whose playback-only graph
// (no audio device) holds the rack at the master insertion point, with Debian's zam-plugins
// and the host's test plug-in.
class EffectsWindowVst3Test : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test recognises these four names: initTestCase() runs once at the start, init() and
    // cleanup() around each test function and each of its data rows, cleanupTestCase() once at the
    // end.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void tableShowsSlotsFromTheRack();
    // A slot whose name ends in _data fills the table for the slot of the same name without the
    // suffix, which then runs once per row.
    void startFolderAndCaption_data();
    void startFolderAndCaption();
    void defaultPromptReturnsTheBundleFolder();
    void addingZamEqualizer();
    void addedPluginGetsTheSavedClassState();
    void refusedBundles_data();
    void refusedBundles();
    void twoClassesAskForOne_data();
    void twoClassesAskForOne();
    void unloadableBundleStaysListed();
    void addingWhileDetached();
    void drops_data();
    void drops();
    void removeDeletesTheSlotsStateFiles();
    void movesFollowedByTheRack();
    void buttonsFollowTheSelection();
    void onCheckSwitchesTheSlot();
    void bypassAndRemember();

private:
    MainWindow* window() const { return m_engine->window(); }
    EffectsWindow* effects() const { return window()->effectsWindow(); }
    // Looked up on each call rather than kept, because a rebuild makes a new rack. A pointer held
    // across rebuild() or detachVst3RackNode() could refer to a node that is no longer in use.
    APVst3FxNode* rack() const { return window()->engine()->node<APVst3FxNode>(QStringLiteral("vst3 rack")); }
    // Found by class and object name, so renaming the widget in the dialog makes this null, and
    // the tests use the result without checking it. The same holds for button().
    Vst3PluginTableWidget* table() const { return effects()->findChild<Vst3PluginTableWidget*>("vstPluginTable"); }
    QPushButton* button(const char* name) const { return effects()->findChild<QPushButton*>(QLatin1String(name)); }
    // Gives an empty string when the row has no item, so a missing row shows up as a failed
    // comparison and not as a null dereference.
    QString label(int row) const { return table()->item(row, 1) ? table()->item(row, 1)->text() : QString(); }
    // Adds through "+" with the prompt answering path.
    void add(const QString& path);
    void setSlots(const QList<SettingsManager::Vst3PluginSlot>& entries);
    void selectRow(int row) { table()->selectRow(row); }
    void dropOnTable(const QList<QUrl>& urls);

    // Declared before m_engine, and members are destroyed in reverse order, so the answerer
    // outlives the window whose dialogs it handles.
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<EngineTest::EngineWindow> m_engine;
    QTemporaryDir m_dir;
    // The path the fake prompt hands back; empty stands for a cancelled choice. The three members
    // below record how the prompt was last called and how often since init().
    QString m_promptAnswer;
    QString m_promptCaption;
    QString m_promptStart;
    int m_promptCount = 0;
};

void EffectsWindowVst3Test::initTestCase()
{
    // QSKIP in initTestCase() leaves out the whole test class, not just one function. It comes
    // before anything is created, so m_engine is still null then.
    for (const QString& bundle : {kEqualizer, kCompressor, kMaximizer}) {
        if (!QFileInfo::exists(bundle)) {
            QSKIP("zam-plugins is not installed");
        }
    }
    QVERIFY(m_dir.isValid());
    // The answerer is set up before the main window is built, so it is already in place for a
    // dialog raised during construction. Modal dialogs would otherwise block the run.
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_engine = std::make_unique<EngineTest::EngineWindow>();
    QVERIFY(m_engine->isValid());
    QVERIFY(rack());
}

void EffectsWindowVst3Test::init()
{
    // Defaults have to be in place before the rebuild, since the rebuild makes the rack from this
    // list. Done in this order, each test starts with an empty list, rack and table.
    fx() = SettingsManager::Vst3FxSettings();
    QVERIFY(m_engine->rebuild());
    // State files from an earlier test would otherwise be picked up again. A maximiser state saved
    // for its class, for instance, would be loaded into the next maximiser that gets added.
    QDir(m_engine->settings()->getVst3StatesFolder()).removeRecursively();
    table()->clearSelection();
    m_answerer->clear();
    // Choosers and handlers set by earlier tests capture that test's local variables by reference,
    // so none of them may be called once that test has returned.
    m_answerer->setChooser({});
    m_answerer->setDialogHandler({});
    m_promptAnswer.clear();
    m_promptCount = 0;
    // The prompt hook is static and so shared by the class, not tied to one window. The fake one
    // records the call and gives the prepared answer only when the dialog passes itself as parent;
    // with another parent it answers as if cancelled, and the tests that expect an added plug-in
    // fail.
    EffectsWindow::setVst3PluginPrompt([this](QWidget* parent, const QString& caption, const QString& startFolder) {
        ++m_promptCount;
        m_promptCaption = caption;
        m_promptStart = startFolder;
        return parent == effects() ? m_promptAnswer : QString();
    });
}

void EffectsWindowVst3Test::cleanup()
{
    // The installed lambda captures this test object, so it is taken out again after each test. An
    // empty function brings back the built-in file dialog.
    EffectsWindow::setVst3PluginPrompt({});
}

void EffectsWindowVst3Test::cleanupTestCase()
{
    // Destroys the main window at a fixed point of the run, not whenever the test object happens
    // to be destroyed. reset() on a null pointer does nothing, which covers a skipped start.
    m_engine.reset();
}

void EffectsWindowVst3Test::add(const QString& path)
{
    // The answer must be set before the click, because click() runs the connected handler straight
    // away. The prompt, the checks and any message box are over when it returns, so callers can
    // inspect the results at once.
    m_promptAnswer = path;
    button("vstAddButton")->click();
}

void EffectsWindowVst3Test::setSlots(const QList<SettingsManager::Vst3PluginSlot>& entries)
{
    fx().plugins = entries;
    // A failure here only leaves this helper. It is recorded, but the calling test goes on with
    // whatever rack is there.
    QVERIFY(m_engine->rebuild());
}

void EffectsWindowVst3Test::dropOnTable(const QList<QUrl>& urls)
{
    // A whole drag from the file manager: enter, move, drop.
    QMimeData data;
    // The events hold only a pointer to this object, so it has to outlive all three. sendEvent()
    // delivers synchronously, which makes a local variable enough.
    data.setUrls(urls);
    // Item views receive drag events on their viewport, and positions are relative to it, so the
    // events go there and not to the table itself.
    QWidget* viewport = table()->viewport();
    const QPoint position = viewport->rect().center();
    QDragEnterEvent enter(position, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(position, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QDropEvent drop(QPointF(position), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
}

void EffectsWindowVst3Test::tableShowsSlotsFromTheRack()
{
    const QString gone = m_dir.filePath(QStringLiteral("gone/x.vst3"));
    // A path that reads as markup in a tool tip.
    const QString marked = m_dir.filePath(QStringLiteral("<b>y.vst3"));
    // One row per label case: a loading bundle, a missing file, a bundle switched off, a missing
    // file whose name contains markup, and a stereo plug-in. The slot ids play no part in the
    // labels.
    setSlots({slot(QStringLiteral("eq"), kEqualizer), slot(QStringLiteral("gone"), gone),
              slot(QStringLiteral("comp"), kCompressor, false), slot(QStringLiteral("marked"), marked),
              slot(QStringLiteral("max"), kMaximizer)});
    QSignalSpy enableSpy(effects(), &EffectsWindow::vst3SlotEnableChanged);

    QCOMPARE(table()->columnCount(), 2);
    QCOMPARE(table()->horizontalHeaderItem(0)->text(), QStringLiteral("On"));
    QCOMPARE(table()->horizontalHeaderItem(1)->text(), QStringLiteral("Plugin"));
    QVERIFY(table()->verticalHeader()->isHidden());
    QCOMPARE(table()->rowCount(), 5);
    const Vst3PluginHost::PluginInfo info = rack()->getPluginInfo(0);
    QCOMPARE(info.name, QStringLiteral("ZamEQ2"));
    QVERIFY(!info.vendor.isEmpty());
    // Was: the mono plug-ins loaded but refused the stereo chain and passed the audio by
    // untouched ("not running"); now one instance runs on each channel.
    QVERIFY(rack()->isPluginRunning(0));
    QCOMPARE(label(0), QStringLiteral("ZamEQ2 (%1)").arg(info.vendor));
    QCOMPARE(label(1), QStringLiteral("x.vst3 (file not found)"));
    // Slot "comp" is switched off but still loaded and running, so its label carries the vendor
    // and not "(not loaded)". The switch shows only in the check box.
    QVERIFY(rack()->isPluginRunning(2));
    QCOMPARE(label(2), QStringLiteral("ZamComp (%1)").arg(rack()->getPluginInfo(2).vendor));
    QCOMPARE(label(3), QStringLiteral("<b>y.vst3 (file not found)"));
    QVERIFY(rack()->isPluginRunning(4));
    QCOMPARE(label(4), QStringLiteral("ZaMaximX2 (%1)").arg(rack()->getPluginInfo(4).vendor));
    // Covers the first three rows, whose tool tips are the bare paths. Row 3 is checked separately
    // because its path is escaped.
    const QString paths[] = {kEqualizer, gone, kCompressor};
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(table()->item(row, 0)->toolTip(), paths[row]);
        QCOMPARE(table()->item(row, 1)->toolTip(), paths[row]);
        // Compared as an exact set, so an extra flag such as Qt::ItemIsEditable or
        // Qt::ItemIsDragEnabled fails the test too.
        QCOMPARE(table()->item(row, 0)->flags(), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        QVERIFY(table()->item(row, 0)->text().isEmpty());
    }
    // Qt tool tips detect rich text by themselves, so a raw "<b>" would be swallowed as
    // formatting. The tool tip has to hold "&lt;b&gt;", while the label above keeps the name as it
    // is.
    QVERIFY(!table()->item(3, 1)->toolTip().contains(QLatin1String("<b>")));
    QVERIFY(table()->item(3, 1)->toolTip().contains(QLatin1String("&lt;b&gt;y.vst3")));
    QCOMPARE(table()->item(0, 0)->checkState(), Qt::Checked);
    QCOMPARE(table()->item(2, 0)->checkState(), Qt::Unchecked);

    // Without a rack every label falls back to the file.
    effects()->detachVst3RackNode();
    // The labels now need the file system alone: an existing bundle reads "(not loaded)", a
    // missing one still "(file not found)". The plug-in's own name and vendor come from the rack,
    // so the bundle's file name takes their place.
    effects()->refreshVst3Rack();
    QCOMPARE(label(0), QStringLiteral("ZamEQ2.vst3 (not loaded)"));
    QCOMPARE(label(1), QStringLiteral("x.vst3 (file not found)"));
    QCOMPARE(label(2), QStringLiteral("ZamComp.vst3 (not loaded)"));
    QCOMPARE(label(4), QStringLiteral("ZaMaximX2.vst3 (not loaded)"));
    // Every rebuild set the check items anew without announcing them.
    QCOMPARE(enableSpy.size(), 0);
}

void EffectsWindowVst3Test::startFolderAndCaption_data()
{
    QTest::addColumn<QString>("searchFolder");
    QTest::addColumn<bool>("userFolderHasEntry");
    QTest::addColumn<QString>("expected");
    // The rows fix an order of preference. A configured search folder wins even though the user
    // folder has an entry; without one, the user folder is used if it contains something, and
    // otherwise the system folder.
    const QString userFolder = QDir::homePath() + QStringLiteral("/.vst3");
    QTest::newRow("search folder") << QStringLiteral("/opt/plugins") << true << QStringLiteral("/opt/plugins");
    QTest::newRow("empty user folder") << QString() << false << QStringLiteral("/usr/lib/vst3");
    QTest::newRow("user folder with an entry") << QString() << true << userFolder;
}

void EffectsWindowVst3Test::startFolderAndCaption()
{
    QFETCH(QString, searchFolder);
    QFETCH(bool, userFolderHasEntry);
    QFETCH(QString, expected);
    const QString userFolder = QDir::homePath() + QStringLiteral("/.vst3");
    // Wiped and made anew so that each row decides for itself whether the folder is empty. The
    // entry is a bare directory, which is enough because nothing is loaded from it here.
    QDir(userFolder).removeRecursively();
    QVERIFY(QDir().mkpath(userFolder));
    if (userFolderHasEntry) {
        QVERIFY(QDir().mkpath(userFolder + QStringLiteral("/Some.vst3")));
    }
    fx().pluginsSearchFolder = searchFolder;
    QSignalSpy addSpy(effects(), &EffectsWindow::vst3PluginAdded);

    add(QString());
    // Cleaned up before the checks, since a failing QCOMPARE returns at once and would leave the
    // folder behind for later tests.
    QDir(userFolder).removeRecursively();
    QCOMPARE(m_promptCount, 1);
    QCOMPARE(m_promptCaption, QStringLiteral("Select VST3 Plugin"));
    QCOMPARE(m_promptStart, expected);
    // Cancelled: nothing added, the search folder as it was.
    QCOMPARE(addSpy.size(), 0);
    QVERIFY(fx().plugins.isEmpty());
    QCOMPARE(fx().pluginsSearchFolder, searchFolder);
}

void EffectsWindowVst3Test::defaultPromptReturnsTheBundleFolder()
{
    // Takes out the fake prompt that init() installed, so the click below opens the real file
    // dialog.
    EffectsWindow::setVst3PluginPrompt({});
    QString mode;
    // Runs for the dialogs that open during the click. Anything other than the file dialog, such
    // as the editor message that follows, is rejected so that its modal loop ends and click() can
    // return.
    m_answerer->setDialogHandler([&mode](QDialog* dialog) {
        auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
        if (!fileDialog) {
            dialog->reject();
            return;
        }
        // Packs three facts into one string: the file mode, then one digit for each option.
        // QFileDialog::Directory is 2, so with both options set this gives "2 11".
        mode = QString::number(fileDialog->fileMode()) + QLatin1Char(' ')
               + QString::number(fileDialog->testOption(QFileDialog::ShowDirsOnly))
               + QString::number(fileDialog->testOption(QFileDialog::DontUseNativeDialog));
        // "fileNameEdit" is the object name of the line edit inside Qt's own dialog. A native
        // dialog has no such child, so this step depends on DontUseNativeDialog being set.
        fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(kEqualizer);
        // QFileDialog declares accept() as protected, while it is public in QDialog. The cast
        // makes the call possible, and being virtual it still runs QFileDialog's version.
        static_cast<QDialog*>(fileDialog)->accept();
    });
    button("vstAddButton")->click();

    QCOMPARE(mode, QStringLiteral("%1 11").arg(int(QFileDialog::Directory)));
    QCOMPARE(boxTitles(*m_answerer), QStringList({QStringLiteral("Select VST3 Plugin"), QStringLiteral("No Editor")}));
    QCOMPARE(fx().plugins.size(), 1);
    QCOMPARE(fx().plugins.first().pluginPath, kEqualizer);
    QVERIFY(rack()->isPluginLoaded(0));
}

void EffectsWindowVst3Test::addingZamEqualizer()
{
    QSignalSpy addSpy(effects(), &EffectsWindow::vst3PluginAdded);
    add(kEqualizer);

    QCOMPARE(fx().plugins.size(), 1);
    const SettingsManager::Vst3PluginSlot added = fx().plugins.first();
    // QUuid::fromString() reads ids with and without braces, so the next check alone would not
    // notice them.
    QVERIFY(!added.slotId.startsWith(QLatin1Char('{')));
    QVERIFY(!QUuid::fromString(added.slotId).isNull());
    QCOMPARE(added.pluginPath, kEqualizer);
    // 32 hex digits of 4 bits each are the 128 bits of a VST3 class id.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(added.pluginClassUid).hasMatch());
    {
        // A separate host lists the classes and is gone again at the end of this block. value(0)
        // gives a default entry for an empty list, so a failed listing ends in a mismatch and not
        // in an out-of-range access.
        Vst3PluginHost host;
        QCOMPARE(added.pluginClassUid, host.getSubPlugins(kEqualizer).value(0).uid);
    }
    QVERIFY(added.isEnabled);
    QVERIFY(!added.editorVisible);
    QCOMPARE(addSpy.size(), 1);
    QCOMPARE(addSpy.first(), QVariantList({added.slotId, kEqualizer, added.pluginClassUid}));
    QCOMPARE(rack()->getPluginCount(), 1);
    QVERIFY(rack()->isPluginLoaded(0));
    QCOMPARE(rack()->getSlotId(0), added.slotId);
    QCOMPARE(label(0), QStringLiteral("ZamEQ2 (%1)").arg(rack()->getPluginInfo(0).vendor));
    // The folder that holds the chosen bundle becomes the new search folder, where the next prompt
    // starts.
    QCOMPARE(fx().pluginsSearchFolder, QStringLiteral("/usr/lib/vst3"));
    // The add through the file choice asked for the editor once the plug-in had loaded.
    QCOMPARE(m_answerer->dialogs().size(), 1);
    verifyNoEditorBox(m_answerer->dialogs().first());
    selectRow(0);
    // The caption is the same before and after the click because no editor window came up.
    QCOMPARE(button("vstShowEditorButton")->text(), QStringLiteral("Show"));
    button("vstShowEditorButton")->click();
    QCOMPARE(m_answerer->dialogs().size(), 2);
    verifyNoEditorBox(m_answerer->dialogs().last());
    QCOMPARE(button("vstShowEditorButton")->text(), QStringLiteral("Show"));
    // Starts the count afresh, so the single box expected further down belongs to the second add.
    m_answerer->clear();

    // The same bundle again, chosen by its binary inside the bundle: a slot of its own.
    add(Vst3Test::binaryOf(kEqualizer));
    QCOMPARE(fx().plugins.size(), 2);
    // The binary's path was traced back to the bundle that contains it, so both slots store the
    // same path and differ by slot id.
    QCOMPARE(fx().plugins.at(1).pluginPath, kEqualizer);
    QVERIFY(fx().plugins.at(1).slotId != added.slotId);
    QCOMPARE(slotIds(rack()), listIds());
    QVERIFY(rack()->isPluginLoaded(1));
    QCOMPARE(table()->rowCount(), 2);
    QCOMPARE(m_answerer->dialogs().size(), 1);
    verifyNoEditorBox(m_answerer->dialogs().first());
}

void EffectsWindowVst3Test::addedPluginGetsTheSavedClassState()
{
    SettingsManager* settings = m_engine->settings();
    Vst3PluginHost::PluginInfo info;
    // The state must be on disk before the plug-in is added, as it is looked up during the add. It
    // is stored without a slot id, under the class that info describes.
    const QByteArray state = maximizerState(0.5, &info);
    QVERIFY(!state.isEmpty());
    QVERIFY(settings->saveVst3PluginState(info.name, info.vendor, info.uid, info.path, QString(), state));

    // A new slot has no state of its own: the one saved for its class stands in.
    add(kMaximizer);
    QVERIFY(rack()->isPluginLoaded(0));
    // The value has gone through the plug-in's own saved state, so a small rounding difference is
    // allowed.
    QVERIFY(qAbs(releaseOf(rack()->getPluginHost(0)) - 0.5) < 1e-5);

    // Not while the operator wants nothing remembered.
    fx().rememberPluginSettings = false;
    add(kMaximizer);
    QVERIFY(rack()->isPluginLoaded(1));
    // Rules out the -1.0 that releaseOf() gives when there is no host or no such parameter.
    // Without this line that result would pass the next check, as |-1.0 - 0.5| = 1.5 is well above
    // 1e-3.
    QVERIFY(releaseOf(rack()->getPluginHost(1)) >= 0.0);
    QVERIFY(qAbs(releaseOf(rack()->getPluginHost(1)) - 0.5) > 1e-3);
}

void EffectsWindowVst3Test::refusedBundles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    const QString missing = m_dir.filePath(QStringLiteral("missing/<b>x.vst3"));
    QTest::newRow("missing") << missing << QStringLiteral("File Not Found")
                             << QStringLiteral("The file \"<b>x.vst3\" does not exist.");

    const QString noLayout = m_dir.filePath(QStringLiteral("layout/Empty.vst3"));
    // The bundle folder exists but has a directory for another platform only, so it gets past the
    // existence check and is refused for its layout.
    QDir().mkpath(noLayout + QStringLiteral("/Contents/MacOS"));
    QTest::newRow("no Linux layout") << noLayout << QStringLiteral("Invalid VST3 Plugin")
                                     << QStringLiteral("Invalid VST3 bundle (no Contents/x86_64-linux directory).");

    const QString foreign = m_dir.filePath(QStringLiteral("foreign/ZamComp.vst3"));
    // Makes a full copy of a working bundle and overwrites two bytes of its binary at offset 18.
    // Layout and file names stay valid, which leaves the processor type as the reason for refusal.
    if (!QFileInfo::exists(foreign)) {
        Vst3Test::copyFolder(kCompressor, foreign);
        QFile binary(Vst3Test::binaryOf(foreign));
        if (binary.open(QIODevice::ReadWrite) && binary.seek(kMachineOffset)) {
            binary.write(kForeignMachine, sizeof(kForeignMachine));
        }
    }
    // The expected text is taken from the host's own check, so this row tests that the dialog
    // passes that message on unchanged, without fixing its wording.
    QTest::newRow("other processor") << foreign << QStringLiteral("Invalid VST3 Plugin")
                                     << Vst3PluginHost::checkBundleArchitecture(foreign).errorMessage;
}

void EffectsWindowVst3Test::refusedBundles()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QFETCH(QString, text);
    // An empty text would mean the architecture check had nothing to report, for example because
    // the copy could not be patched. The row would then prove nothing.
    QVERIFY(!text.isEmpty());
    QList<Qt::TextFormat> formats;
    // Notes the text format of each message box. Plain text matters because the first row's file
    // name contains "<b>", which rich text would turn into formatting.
    m_answerer->setChooser([&formats](QMessageBox* box) {
        formats.append(box->textFormat());
        return nullptr;
    });
    QSignalSpy addSpy(effects(), &EffectsWindow::vst3PluginAdded);

    add(path);
    const auto boxes = m_answerer->dialogs();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().icon, QMessageBox::Warning);
    QCOMPARE(boxes.first().title, title);
    QCOMPARE(boxes.first().text, text);
    QCOMPARE(boxes.first().buttonTexts, QStringList({QStringLiteral("OK")}));
    QCOMPARE(formats, QList<Qt::TextFormat>({Qt::PlainText}));
    QCOMPARE(addSpy.size(), 0);
    QVERIFY(fx().plugins.isEmpty());
    QCOMPARE(rack()->getPluginCount(), 0);
    // Set first, whatever the checks decide.
    QCOMPARE(fx().pluginsSearchFolder, QFileInfo(path).absolutePath());
}

void EffectsWindowVst3Test::twoClassesAskForOne_data()
{
    // An index into the list of classes the dialog offers; a negative value means the dialog is
    // cancelled.
    QTest::addColumn<int>("choice");
    QTest::newRow("cancel") << -1;
    QTest::newRow("second class") << 1;
}

void EffectsWindowVst3Test::twoClassesAskForOne()
{
    QFETCH(int, choice);
    const QString bundle = Vst3Test::testBundle(QStringLiteral("RavixTestTwoClasses"));
    QString labelText;
    QStringList entries;
    bool isEditable = true;
    // Answers the class selection and notes what it offered. The lambda captures local variables
    // by reference, which works because the dialogs open and close within add() below.
    m_answerer->setDialogHandler([&](QDialog* dialog) {
        auto* input = qobject_cast<QInputDialog*>(dialog);
        if (!input) {
            dialog->reject();
            return;
        }
        labelText = input->labelText();
        entries = input->comboBoxItems();
        isEditable = input->isComboBoxEditable();
        if (choice < 0) {
            input->reject();
            return;
        }
        // The dialog is answered by text, not by index: choice 1 becomes "Ravix Test Effect B
        // (RAVIX Tests)". Since the box is not editable, the text has to match an entry exactly.
        input->setTextValue(entries.value(choice));
        input->accept();
    });
    QSignalSpy addSpy(effects(), &EffectsWindow::vst3PluginAdded);

    add(bundle);
    // Cancelling leaves the selection as the one dialog. After a choice the plug-in loads and the
    // editor request adds a second one.
    QCOMPARE(m_answerer->dialogs().size(), choice < 0 ? 1 : 2);
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("Select Sub-Plugin"));
    QCOMPARE(labelText, QStringLiteral("This plugin contains multiple effects.\nPlease select the one you want to load:"));
    QCOMPARE(entries, QStringList({QStringLiteral("Ravix Test Effect (RAVIX Tests)"),
                                   QStringLiteral("Ravix Test Effect B (RAVIX Tests)")}));
    QVERIFY(!isEditable);
    if (choice < 0) {
        QCOMPARE(addSpy.size(), 0);
        QVERIFY(fx().plugins.isEmpty());
        QCOMPARE(rack()->getPluginCount(), 0);
        return;
    }
    QCOMPARE(addSpy.size(), 1);
    QCOMPARE(fx().plugins.size(), 1);
    // Taking the second entry shows that the choice is really used; a dialog that fell back to the
    // first class would store another UID.
    QCOMPARE(fx().plugins.first().pluginClassUid, kSecondClassUid);
    QVERIFY(rack()->isPluginLoaded(0));
    QCOMPARE(rack()->getPluginInfo(0).name, QStringLiteral("Ravix Test Effect B"));
    QCOMPARE(label(0), QStringLiteral("Ravix Test Effect B (RAVIX Tests)"));
    verifyNoEditorBox(m_answerer->dialogs().last());
}

void EffectsWindowVst3Test::unloadableBundleStaysListed()
{
    const QString bundle = Vst3Test::testBundle(QStringLiteral("RavixTestMissingLibrary"));
    QSignalSpy addSpy(effects(), &EffectsWindow::vst3PluginAdded);
    add(bundle);

    // Its classes cannot be listed, so no class is chosen, and the rack cannot load it either.
    QCOMPARE(addSpy.size(), 1);
    // Unlike the bundles in refusedBundles(), this one passes the checks on the file itself and
    // fails on loading. The slot is therefore kept, with a warning, and signalled like any other
    // add.
    QCOMPARE(fx().plugins.size(), 1);
    QVERIFY(fx().plugins.first().pluginClassUid.isEmpty());
    QCOMPARE(rack()->getPluginCount(), 1);
    QVERIFY(!rack()->isPluginLoaded(0));
    const auto boxes = m_answerer->dialogs();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().icon, QMessageBox::Warning);
    QCOMPARE(boxes.first().title, QStringLiteral("Plugin Failed to Load"));
    QCOMPARE(boxes.first().text, QStringLiteral("The plugin \"RavixTestMissingLibrary.vst3\" could not be loaded and "
                                                "was added in a disabled state. You can remove it from the list."));
    QCOMPARE(label(0), QStringLiteral("RavixTestMissingLibrary.vst3 (not loaded)"));
    // It can be selected and removed.
    selectRow(0);
    QVERIFY(button("vstRemoveButton")->isEnabled());
    // An editor needs a loaded plug-in, while removing needs just the list entry.
    QVERIFY(!button("vstShowEditorButton")->isEnabled());
    button("vstRemoveButton")->click();
    QVERIFY(fx().plugins.isEmpty());
    QCOMPARE(rack()->getPluginCount(), 0);
    QCOMPARE(table()->rowCount(), 0);
}

void EffectsWindowVst3Test::addingWhileDetached()
{
    // From here the page has no rack to work on. Adding must still store the slot in the settings
    // and show it in the table.
    effects()->detachVst3RackNode();
    QSignalSpy addSpy(effects(), &EffectsWindow::vst3PluginAdded);
    add(kEqualizer);

    QCOMPARE(addSpy.size(), 1);
    QCOMPARE(fx().plugins.size(), 1);
    // With no rack there is no load result, so neither the failure warning nor the editor message
    // may appear.
    QVERIFY(m_answerer->dialogs().isEmpty());
    QCOMPARE(label(0), QStringLiteral("ZamEQ2.vst3 (not loaded)"));
    selectRow(0);
    QVERIFY(!button("vstShowEditorButton")->isEnabled());

    // The next build makes its rack from the list.
    QVERIFY(m_engine->rebuild());
    // The page has to hold the rack of the new graph, not just any rack, before its labels can
    // show plug-in names again.
    QCOMPARE(effects()->vst3RackNode(), rack());
    QCOMPARE(slotIds(rack()), listIds());
    QCOMPARE(label(0), QStringLiteral("ZamEQ2 (%1)").arg(rack()->getPluginInfo(0).vendor));
    // The refresh while detached dropped the pending editor; this build does not open it.
    QVERIFY(m_answerer->dialogs().isEmpty());
    QCOMPARE(effects()->findChildren<Vst3EditorWindow*>().size(), 0);
}

void EffectsWindowVst3Test::drops_data()
{
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QStringList>("added");
    // Editor requests: one for a single bundle, none for several at once.
    QTest::addColumn<int>("noEditorBoxes");
    const QString text = m_dir.filePath(QStringLiteral("notes.txt"));
    // The file is really created, so the row tests a file that is no bundle and not a path that
    // does not exist.
    QFile(text).open(QIODevice::WriteOnly);
    QTest::newRow("one bundle") << QStringList({kEqualizer}) << QStringList({kEqualizer}) << 1;
    // The trailing slash is how a folder's path may arrive from a drag. It has to be gone from the
    // stored path, or the same bundle would appear under two spellings.
    QTest::newRow("two bundles in order") << QStringList({kCompressor, kEqualizer + QLatin1Char('/')})
                                          << QStringList({kCompressor, kEqualizer}) << 0;
    QTest::newRow("no bundle") << QStringList({text}) << QStringList() << 0;
}

void EffectsWindowVst3Test::drops()
{
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, added);
    QFETCH(int, noEditorBoxes);
    QList<QUrl> urls;
    for (const QString& path : std::as_const(dropped)) {
        urls.append(QUrl::fromLocalFile(path));
    }
    QSignalSpy addSpy(effects(), &EffectsWindow::vst3PluginAdded);
    dropOnTable(urls);

    QStringList paths;
    for (const SettingsManager::Vst3PluginSlot& entry : std::as_const(fx().plugins)) {
        paths.append(entry.pluginPath);
    }
    // Checks the order of the drop and the cleaned paths together. For the text file both lists
    // are empty, and the count of 0 boxes further down means it is ignored without a warning,
    // unlike a bad path from the prompt.
    QCOMPARE(paths, added);
    QCOMPARE(addSpy.size(), added.size());
    QCOMPARE(slotIds(rack()), listIds());
    QCOMPARE(table()->rowCount(), added.size());
    QCOMPARE(m_answerer->dialogs().size(), noEditorBoxes);
    for (const RavixTest::DialogAnswerer::Dialog& box : m_answerer->dialogs()) {
        verifyNoEditorBox(box);
    }
}

void EffectsWindowVst3Test::removeDeletesTheSlotsStateFiles()
{
    SettingsManager* settings = m_engine->settings();
    // The first and third slots share one bundle, so they can be told apart only by slot id.
    setSlots({slot(QStringLiteral("first"), kEqualizer), slot(QStringLiteral("second"), kCompressor),
              slot(QStringLiteral("third"), kEqualizer)});
    const QByteArray state("state");
    // Two states belong to slot "second" under different plug-in names and class ids, and one to
    // "third". Removing the slot has to find its files by slot id, whatever name they were saved
    // under.
    QVERIFY(settings->saveVst3PluginState(QStringLiteral("ZamComp"), QString(), QStringLiteral("A"), kCompressor,
                                          QStringLiteral("second"), state));
    QVERIFY(settings->saveVst3PluginState(QStringLiteral("Other"), QString(), QStringLiteral("B"), kCompressor,
                                          QStringLiteral("second"), state));
    QVERIFY(settings->saveVst3PluginState(QStringLiteral("ZamEQ2"), QString(), QStringLiteral("C"), kEqualizer,
                                          QStringLiteral("third"), state));
    QCOMPARE(settings->listVst3PluginStates().size(), 3);
    // Turning remembering off must not keep files of a removed slot on disk.
    fx().rememberPluginSettings = false;
    QSignalSpy removeSpy(effects(), &EffectsWindow::vst3PluginRemoved);

    selectRow(1);
    button("vstRemoveButton")->click();
    QCOMPARE(removeSpy.size(), 1);
    QCOMPARE(removeSpy.first(), QVariantList({1, QStringLiteral("second")}));
    QCOMPARE(listIds(), QStringList({QStringLiteral("first"), QStringLiteral("third")}));
    QCOMPARE(slotIds(rack()), listIds());
    QCOMPARE(table()->rowCount(), 2);
    const auto states = settings->listVst3PluginStates();
    // Of the 3 files the 2 of the removed slot are gone. The next line makes sure the survivor is
    // the right one with its content intact.
    QCOMPARE(states.size(), 1);
    QCOMPARE(settings->loadVst3PluginStateBySlotId(QStringLiteral("third")), state);

    // Nothing selected: nothing removed.
    table()->clearSelection();
    // Without a selection the button is disabled, and click() on a disabled button does nothing.
    button("vstRemoveButton")->click();
    QCOMPARE(removeSpy.size(), 1);
    QCOMPARE(fx().plugins.size(), 2);
}

void EffectsWindowVst3Test::movesFollowedByTheRack()
{
    setSlots({slot(QStringLiteral("a"), kEqualizer), slot(QStringLiteral("b"), kCompressor),
              slot(QStringLiteral("c"), kEqualizer)});
    QSignalSpy moveSpy(effects(), &EffectsWindow::vst3PluginMoved);
    // Spells an order as one string, one letter per slot id: "bac" becomes {"b", "a", "c"}.
    const auto ids = [](const char* order) {
        QStringList list;
        for (const char* letter = order; *letter; ++letter) {
            list.append(QString(QLatin1Char(*letter)));
        }
        return list;
    };
    // Gives the selected row, or -1 unless exactly one row is selected. The moves below rely on
    // the selection travelling with the slot.
    const auto selected = [this] {
        const QModelIndexList rows = table()->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.first().row() : -1;
    };

    selectRow(1);
    button("vstMoveUpButton")->click();
    QCOMPARE(listIds(), ids("bac"));
    QCOMPARE(slotIds(rack()), ids("bac"));
    // takeFirst() also empties the spy, so the count of 2 further down covers just the two moves
    // down.
    QCOMPARE(moveSpy.takeFirst(), QVariantList({1, 0}));
    QCOMPARE(selected(), 0);
    QCOMPARE(label(0), QStringLiteral("ZamComp (%1)").arg(rack()->getPluginInfo(0).vendor));

    // No new selection between the clicks: the second one moves the same slot on because the
    // selection followed it. The order goes bac, abc, acb.
    button("vstMoveDownButton")->click();
    button("vstMoveDownButton")->click();
    QCOMPARE(listIds(), ids("acb"));
    QCOMPARE(slotIds(rack()), ids("acb"));
    QCOMPARE(moveSpy.size(), 2);
    QCOMPARE(selected(), 2);

    // A row dragged within the table: the table only reports it.
    emit table()->pluginsReordered(0, 2);
    // The second argument is the row the slot has after the move. Taking "a" out of acb leaves cb,
    // and putting it in at index 2 gives cba.
    QCOMPARE(listIds(), ids("cba"));
    QCOMPARE(slotIds(rack()), ids("cba"));
    QCOMPARE(moveSpy.takeLast(), QVariantList({0, 2}));
    QCOMPARE(selected(), 2);
    moveSpy.clear();
    // Moves that must be ignored: onto the same row, from a negative row, and to row 3 when the
    // last row is 2. Neither the signal nor the order may react.
    for (const auto& move : {std::pair{1, 1}, std::pair{-1, 0}, std::pair{0, 3}}) {
        emit table()->pluginsReordered(move.first, move.second);
    }
    QCOMPARE(moveSpy.size(), 0);
    QCOMPARE(listIds(), ids("cba"));
}

void EffectsWindowVst3Test::buttonsFollowTheSelection()
{
    setSlots({slot(QStringLiteral("a"), kEqualizer), slot(QStringLiteral("b"), m_dir.filePath("gone.vst3")),
              slot(QStringLiteral("c"), kCompressor)});
    const char* const names[] = {"vstRemoveButton", "vstMoveUpButton", "vstMoveDownButton", "vstShowEditorButton"};
    // Expected states, with the columns in the order of names. The first row cannot move up and
    // the last cannot move down. The middle row's file is missing, so it has no editor but can
    // still be moved and removed.
    const struct {
        int row;
        bool enabled[4];
    } rows[] = {
        {-1, {false, false, false, false}},
        {0, {true, false, true, true}},
        {1, {true, true, true, false}},
        {2, {true, true, false, true}},
    };
    for (const auto& row : rows) {
        if (row.row < 0) {
            table()->clearSelection();
        } else {
            selectRow(row.row);
        }
        for (int index = 0; index < 4; ++index) {
            // The message names the row and the button, since the failing line is the same for all
            // combinations.
            QVERIFY2(button(names[index])->isEnabled() == row.enabled[index],
                     qPrintable(QStringLiteral("row %1, %2").arg(row.row).arg(QLatin1String(names[index]))));
        }
        QCOMPARE(button("vstShowEditorButton")->text(), QStringLiteral("Show"));
    }
}

void EffectsWindowVst3Test::onCheckSwitchesTheSlot()
{
    setSlots({slot(QStringLiteral("a"), kEqualizer), slot(QStringLiteral("b"), kCompressor)});
    QSignalSpy enableSpy(effects(), &EffectsWindow::vst3SlotEnableChanged);
    // Setting the check state in code raises the same item signal as a user's click on the box, so
    // the page's real handler runs.
    table()->item(1, 0)->setCheckState(Qt::Unchecked);
    QCOMPARE(enableSpy.size(), 1);
    QCOMPARE(enableSpy.first(), QVariantList({1, false}));
    QVERIFY(!fx().plugins.at(1).isEnabled);
    QVERIFY(!rack()->isPluginEnabled(1));
    QVERIFY(rack()->isPluginEnabled(0));
    // The label column is no switch.
    table()->item(0, 1)->setText(QStringLiteral("renamed"));
    // Changing the text raises the item signal too, so the handler must look at the column before
    // it treats a change as a switch.
    QCOMPARE(enableSpy.size(), 1);
    // It stays off in the next rack.
    QVERIFY(m_engine->rebuild());
    QVERIFY(!rack()->isPluginEnabled(1));
    // The switch was saved in the settings list, which is where both the new rack and the refilled
    // table take it from.
    QCOMPARE(table()->item(1, 0)->checkState(), Qt::Unchecked);
}

void EffectsWindowVst3Test::bypassAndRemember()
{
    SettingsManager* settings = m_engine->settings();
    setSlots({slot(QStringLiteral("a"), kEqualizer)});
    // A state file of this slot, there to show further down what unticking the remember box does
    // to files already saved.
    QVERIFY(settings->saveVst3PluginState(QStringLiteral("ZamEQ2"), QString(), QStringLiteral("A"), kEqualizer,
                                          QStringLiteral("a"), QByteArray("state")));
    auto* bypass = effects()->findChild<QCheckBox*>(QStringLiteral("vstBypassAllCheckBox"));
    auto* remember = effects()->findChild<QCheckBox*>(QStringLiteral("vstRememberPluginSettingsCheckBox"));
    auto* warning = effects()->findChild<QLabel*>(QStringLiteral("vstBypassWarningLabel"));
    QSignalSpy bypassSpy(effects(), &EffectsWindow::vst3BypassAllChanged);

    bypass->click();
    QVERIFY(fx().bypassAll);
    // isHidden() reports the label's own setting. isVisible() would also be false whenever a
    // parent is not shown, for instance while the dialog is closed.
    QVERIFY(!warning->isHidden());
    QCOMPARE(warning->text(), QStringLiteral("(Bypass active - all plugins are passing audio through unprocessed)"));
    QCOMPARE(bypassSpy.size(), 1);
    QCOMPARE(bypassSpy.first(), QVariantList({true}));
    // Bypass switches off the rack node as a whole, so the slots' settings survive and come back
    // unchanged when it ends.
    QVERIFY(!rack()->isEnabled());
    // The slots' own switches are not touched.
    QVERIFY(fx().plugins.first().isEnabled);
    bypass->click();
    QVERIFY(!fx().bypassAll);
    QVERIFY(warning->isHidden());
    QVERIFY(rack()->isEnabled());

    QVERIFY(remember->isChecked());
    remember->click();
    QVERIFY(!fx().rememberPluginSettings);
    // Unticking the box keeps files that are already there; deleting them is left to the removal
    // of a slot.
    QCOMPARE(settings->listVst3PluginStates().size(), 1);
    // Still the two signals from the bypass clicks: the remember box must not announce a bypass
    // change.
    QCOMPARE(bypassSpy.size(), 2);
    remember->click();
    QVERIFY(fx().rememberPluginSettings);
}

// The test class is declared in this source file and not in a header, so its moc output has to be
// included here, after the class definition.
RAVIX_TEST_MAIN(EffectsWindowVst3Test)
#include "EffectsWindowVst3Test.moc"
