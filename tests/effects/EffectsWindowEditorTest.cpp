#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineWindow.h"
#include "RavixTest.h"
#include "Vst3EditorTestSupport.h"
#include "Vst3TestSupport.h"
#include "audio/effects/APVst3FxNode.h"
#include "audio/effects/ui/Vst3EditorWindow.h"
#include "audio/effects/Vst3PluginHost.h"
#include "audio/effects/ui/Vst3PluginTableWidget.h"
#include "core/SettingsManager.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/main/MainWindow.h"

using Vst3EditorTest::onXcb;

namespace {

const QString kEqualizer = Vst3Test::systemBundle(QStringLiteral("ZamEQ2"));
const QString kCompressor = Vst3Test::systemBundle(QStringLiteral("ZamComp"));
const QString kMaximizer = Vst3Test::systemBundle(QStringLiteral("ZaMaximX2"));
// The folder the parent shares with its children: their settings file, and a copy of a
// bundle that the parent breaks between two runs.
constexpr char kFolderVariable[] = "RAVIX_TEST_EDITOR_FOLDER";
constexpr char kScreenshotVariable[] = "RAVIX_TEST_SCREENSHOT_DIR";
constexpr int kDrawTimeoutMs = 30000;

// The xcb cases of the first child, in this order; the restart case runs in a second child.
const QStringList kXcbCases{
    QStringLiteral("editorButtonAndDoubleClick"), QStringLiteral("pluginWithoutEditor"),
    QStringLiteral("removeHidesOnlyItsEditor"),   QStringLiteral("rebuildReopensEditors"),
    QStringLiteral("secondDetachReopensNothing"), QStringLiteral("rebuildsKeepOneWindowPerSlot"),
    QStringLiteral("persistForRestart"),
};
const QString kRestartCase = QStringLiteral("restartReopensStoredEditors");

QString sharedFolder()
{
    return qEnvironmentVariable(kFolderVariable);
}

// The copy of ZamComp in the shared folder: it loads in the first child, not in the second.
QString compressorCopy()
{
    return sharedFolder() + QStringLiteral("/copy/ZamComp.vst3");
}

SettingsManager::Vst3FxSettings& fx()
{
    return SettingsManager::instance()->vst3FxSettings;
}

SettingsManager::Vst3PluginSlot slot(const QString& slotId, const QString& path)
{
    SettingsManager::Vst3PluginSlot entry;
    entry.slotId = slotId;
    entry.pluginPath = path;
    return entry;
}

} // namespace

// The effects dialog's plug-in editors on the real main window, whose playback-only graph (no
// audio device) holds the rack, with Debian's zam-plugins and the host tests' plug-in. The
// editors need X11: the offscreen parent runs the cases in children on the xvfb fixture.
class EffectsWindowEditorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void editorsUnderX11();
    // The xcb cases: skipped unless the platform is xcb.
    void editorButtonAndDoubleClick();
    void pluginWithoutEditor();
    void removeHidesOnlyItsEditor();
    void rebuildReopensEditors();
    void secondDetachReopensNothing();
    void rebuildsKeepOneWindowPerSlot();
    void persistForRestart();
    void restartReopensStoredEditors();

private:
    MainWindow* window() const { return m_engine->window(); }
    EffectsWindow* effects() const { return window()->effectsWindow(); }
    APVst3FxNode* rack() const { return window()->engine()->node<APVst3FxNode>(QStringLiteral("vst3 rack")); }
    Vst3PluginTableWidget* table() const { return effects()->findChild<Vst3PluginTableWidget*>("vstPluginTable"); }
    QPushButton* editorButton() const { return effects()->findChild<QPushButton*>("vstShowEditorButton"); }
    QList<Vst3EditorWindow*> editorWindows() const { return effects()->findChildren<Vst3EditorWindow*>(); }
    QList<Vst3EditorWindow*> visibleEditors() const;
    // The editor window that holds a view of rack slot index's host; null when none does.
    Vst3EditorWindow* editorOf(int index) const;
    void setSlots(const QList<SettingsManager::Vst3PluginSlot>& entries);
    // Opens the editor of the row with the editor button and waits until it draws.
    void openWithButton(int row);
    void verifyDraws(Vst3EditorWindow* editor);
    void screenshot(Vst3EditorWindow* editor, const QString& name);

    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<EngineTest::EngineWindow> m_engine;
};

void EffectsWindowEditorTest::initTestCase()
{
    for (const QString& bundle : {kEqualizer, kCompressor, kMaximizer}) {
        if (!QFileInfo::exists(bundle)) {
            QSKIP("zam-plugins is not installed");
        }
    }
    if (!onXcb()) {
        return;
    }
    QVERIFY(!sharedFolder().isEmpty());
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    const QString settingsFile = sharedFolder() + QStringLiteral("/RAVIX.ini");
    // The second child starts on the file the first one saved, as the program would.
    const bool isRestart = QFileInfo::exists(settingsFile);
    // The main window reads the store's default file, which the edit fills from the saved one.
    m_engine = std::make_unique<EngineTest::EngineWindow>([&](SettingsManager& settings) {
        if (isRestart) {
            QCOMPARE(settings.init(settingsFile), SettingsManager::Success);
            QCOMPARE(settings.loadFromFile(), SettingsManager::Success);
            QCOMPARE(settings.init(QString()), SettingsManager::Success);
        }
    });
    QVERIFY(m_engine->isValid());
    QVERIFY(rack());
    // An editor not drawn yet shows what was on the screen before it: with the main window
    // there, a grab would count that as drawing.
    window()->hide();
}

void EffectsWindowEditorTest::init()
{
    const QString name = QString::fromLatin1(QTest::currentTestFunction());
    if ((kXcbCases.contains(name) || name == kRestartCase) && !onXcb()) {
        QSKIP("needs the xcb platform; editorsUnderX11 runs it on Xvfb");
    }
    qunsetenv("RAVIX_TEST_PLUGIN_ACTION");
    // The restart case reads what the start-up recorded.
    if (m_answerer && name != kRestartCase) {
        m_answerer->clear();
        // An editor left open would come back with the next rack.
        for (Vst3EditorWindow* editor : editorWindows()) {
            editor->hide();
        }
    }
}

void EffectsWindowEditorTest::cleanupTestCase()
{
    m_engine.reset();
}

QList<Vst3EditorWindow*> EffectsWindowEditorTest::visibleEditors() const
{
    QList<Vst3EditorWindow*> visible;
    for (Vst3EditorWindow* editor : editorWindows()) {
        if (editor->isVisible()) {
            visible.append(editor);
        }
    }
    return visible;
}

Vst3EditorWindow* EffectsWindowEditorTest::editorOf(int index) const
{
    Vst3PluginHost* host = rack()->getPluginHost(index);
    for (Vst3EditorWindow* editor : editorWindows()) {
        if (host && editor->pluginHost() == host && editor->pluginView()) {
            return editor;
        }
    }
    return nullptr;
}

void EffectsWindowEditorTest::setSlots(const QList<SettingsManager::Vst3PluginSlot>& entries)
{
    fx().plugins = entries;
    QVERIFY(m_engine->rebuild());
}

void EffectsWindowEditorTest::openWithButton(int row)
{
    table()->selectRow(row);
    QCOMPARE(editorButton()->text(), QStringLiteral("Show"));
    QVERIFY(editorButton()->isEnabled());
    editorButton()->click();
    Vst3EditorWindow* editor = editorOf(row);
    QVERIFY(editor);
    QVERIFY(editor->isVisible());
    QCOMPARE(editorButton()->text(), QStringLiteral("Hide"));
    verifyDraws(editor);
}

void EffectsWindowEditorTest::verifyDraws(Vst3EditorWindow* editor)
{
    QVERIFY(QTest::qWaitForWindowExposed(editor));
    RAVIX_TRY_DRAWS(editor->pluginView()->winId(), kDrawTimeoutMs);
}

void EffectsWindowEditorTest::screenshot(Vst3EditorWindow* editor, const QString& name)
{
    const QString folder = qEnvironmentVariable(kScreenshotVariable);
    if (folder.isEmpty()) {
        return;
    }
    QDir().mkpath(folder);
    // Editors overlap where the window manager placed them: this one on top for its picture.
    editor->raise();
    editor->activateWindow();
    RAVIX_TRY_DRAWS(editor->pluginView()->winId(), kDrawTimeoutMs);
    // The view's own window: the plug-in draws into it, and the grab verifyDraws looked at.
    const QPixmap grab = QGuiApplication::primaryScreen()->grabWindow(editor->pluginView()->winId());
    QVERIFY(grab.save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

void EffectsWindowEditorTest::editorsUnderX11()
{
    if (onXcb()) {
        QSKIP("the parent of the xcb cases");
    }
    if (qEnvironmentVariableIsEmpty("RAVIX_XVFB_DISPLAY_FILE")) {
        QSKIP("no Xvfb fixture (RAVIX_XVFB_DISPLAY_FILE)");
    }
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(Vst3Test::copyFolder(kCompressor, folder.filePath(QStringLiteral("copy/ZamComp.vst3"))));
    QProcessEnvironment environment;
    environment.insert(QString::fromLatin1(kFolderVariable), folder.path());
    Vst3EditorTest::runXcbChild(kXcbCases, environment);
    if (QTest::currentTestFailed()) {
        return;
    }
    // Between the runs the copy's code goes, so that slot no longer loads.
    QVERIFY(QFile::remove(Vst3Test::binaryOf(folder.filePath(QStringLiteral("copy/ZamComp.vst3")))));
    Vst3EditorTest::runXcbChild({kRestartCase}, environment);
}

void EffectsWindowEditorTest::editorButtonAndDoubleClick()
{
    setSlots({slot(QStringLiteral("eq"), kEqualizer)});
    openWithButton(0);
    Vst3EditorWindow* editor = editorOf(0);
    QVERIFY(editor);
    QCOMPARE(editor->windowTitle(), QStringLiteral("ZamEQ2 - RAVIX VST3 Editor"));
    QCOMPARE(editor->parent(), effects());
    screenshot(editor, QStringLiteral("editor-zameq2"));
    QWidget* view = editor->pluginView();

    editorButton()->click();
    QVERIFY(!editor->isVisible());
    QCOMPARE(editorButton()->text(), QStringLiteral("Show"));

    // A double click opens the same window with the same view, and a second one leaves it open.
    emit table()->cellDoubleClicked(0, 1);
    QVERIFY(editor->isVisible());
    QCOMPARE(editor->pluginView(), view);
    QCOMPARE(editorButton()->text(), QStringLiteral("Hide"));
    emit table()->cellDoubleClicked(0, 0);
    QVERIFY(editor->isVisible());
    QCOMPARE(editor->pluginView(), view);
    verifyDraws(editor);
    // Rows outside the list are ignored.
    emit table()->cellDoubleClicked(5, 0);
    emit table()->cellDoubleClicked(-1, 0);
    QCOMPARE(editorWindows().size(), 1);

    // The window's own close only hides it; the button follows.
    editor->close();
    QVERIFY(!editor->isVisible());
    QCOMPARE(editorButton()->text(), QStringLiteral("Show"));
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void EffectsWindowEditorTest::pluginWithoutEditor()
{
    setSlots({});
    EffectsWindow::setVst3PluginPrompt(
        [](QWidget*, const QString&, const QString&) { return Vst3Test::testBundle(QStringLiteral("RavixTestPlugin")); });
    effects()->findChild<QPushButton*>("vstAddButton")->click();
    EffectsWindow::setVst3PluginPrompt({});

    QVERIFY(rack()->isPluginLoaded(0));
    const auto boxes = m_answerer->dialogs();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().icon, QMessageBox::Information);
    QCOMPARE(boxes.first().title, QStringLiteral("No Editor"));
    QCOMPARE(boxes.first().text, QStringLiteral("This plugin does not provide a graphical editor."));
    // No empty window in its place.
    QVERIFY(visibleEditors().isEmpty());
}

void EffectsWindowEditorTest::removeHidesOnlyItsEditor()
{
    setSlots({slot(QStringLiteral("eq"), kEqualizer), slot(QStringLiteral("comp"), kCompressor)});
    openWithButton(0);
    openWithButton(1);
    QPointer<Vst3EditorWindow> removed = editorOf(0);
    Vst3EditorWindow* kept = editorOf(1);
    QVERIFY(removed && kept);

    table()->selectRow(0);
    effects()->findChild<QPushButton*>("vstRemoveButton")->click();
    QCOMPARE(rack()->getPluginCount(), 1);
    QVERIFY(!removed || !removed->isVisible());
    QTRY_VERIFY(removed.isNull());
    QCOMPARE(visibleEditors(), QList<Vst3EditorWindow*>({kept}));
    QCOMPARE(editorOf(0), kept);
    verifyDraws(kept);
}

void EffectsWindowEditorTest::rebuildReopensEditors()
{
    setSlots({slot(QStringLiteral("eq"), kEqualizer), slot(QStringLiteral("comp"), kCompressor)});
    openWithButton(0);
    openWithButton(1);
    Vst3EditorWindow* first = editorOf(0);
    Vst3EditorWindow* second = editorOf(1);
    QPointer<QWidget> oldView = first->pluginView();
    // Whether an editor still showed when the old rack's hosts went.
    QList<bool> shownAtTeardown;
    for (int index = 0; index < 2; ++index) {
        connect(rack()->getPluginHost(index), &QObject::destroyed, this, [&, first, second] {
            shownAtTeardown << first->isVisible() << second->isVisible();
        }, Qt::DirectConnection);
    }

    QVERIFY(m_engine->rebuild());
    QCOMPARE(shownAtTeardown, QList<bool>({false, false, false, false}));
    QCOMPARE(editorOf(0), first);
    QCOMPARE(editorOf(1), second);
    QVERIFY(first->isVisible() && second->isVisible());
    QVERIFY(first->pluginView() != oldView);
    verifyDraws(first);
    verifyDraws(second);
    screenshot(first, QStringLiteral("editor-after-rebuild-zameq2"));
    screenshot(second, QStringLiteral("editor-after-rebuild-zamcomp"));
    QCOMPARE(editorWindows().size(), 2);
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void EffectsWindowEditorTest::secondDetachReopensNothing()
{
    setSlots({slot(QStringLiteral("eq"), kEqualizer)});
    openWithButton(0);
    effects()->detachVst3RackNode();
    QVERIFY(visibleEditors().isEmpty());
    // The rebuild detaches once more before it builds: nothing is visible then.
    QVERIFY(m_engine->rebuild());
    QVERIFY(visibleEditors().isEmpty());
    QCOMPARE(editorOf(0), nullptr);
    table()->selectRow(0);
    QCOMPARE(editorButton()->text(), QStringLiteral("Show"));
}

void EffectsWindowEditorTest::rebuildsKeepOneWindowPerSlot()
{
    setSlots({slot(QStringLiteral("eq"), kEqualizer), slot(QStringLiteral("comp"), kCompressor),
              slot(QStringLiteral("max"), kMaximizer)});
    for (int row = 0; row < 3; ++row) {
        openWithButton(row);
    }
    table()->selectRow(1);
    editorButton()->click();
    table()->selectRow(2);
    effects()->findChild<QPushButton*>("vstRemoveButton")->click();

    for (int round = 0; round < 20; ++round) {
        QVERIFY(m_engine->rebuild());
    }
    // A window per slot that had an editor and is still in the rack; the removed slot's is gone.
    QTRY_COMPARE(editorWindows().size(), 2);
    Vst3EditorWindow* open = editorOf(0);
    QVERIFY(open);
    QCOMPARE(visibleEditors(), QList<Vst3EditorWindow*>({open}));
    // The old racks' containers went with their hosts: only the open view is left.
    const auto containers = [this] {
        QList<QWidget*> found;
        for (Vst3EditorWindow* editor : editorWindows()) {
            found += editor->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        }
        return found;
    };
    QTRY_COMPARE(containers(), QList<QWidget*>({open->pluginView()}));
    verifyDraws(open);
}

void EffectsWindowEditorTest::persistForRestart()
{
    setSlots({slot(QStringLiteral("eq"), kEqualizer), slot(QStringLiteral("comp"), compressorCopy()),
              slot(QStringLiteral("max"), kMaximizer)});
    openWithButton(0);
    openWithButton(1);
    QVERIFY(m_engine->settings()->vst3FxSettings.plugins.at(0).editorVisible == false);

    effects()->persistVst3EditorVisibility();
    QList<bool> visible;
    for (const SettingsManager::Vst3PluginSlot& entry : std::as_const(fx().plugins)) {
        visible.append(entry.editorVisible);
    }
    QCOMPARE(visible, QList<bool>({true, true, false}));
    SettingsManager* settings = m_engine->settings();
    QCOMPARE(settings->saveToFile(), SettingsManager::Success);
    QVERIFY(QFile::copy(settings->getPath(), sharedFolder() + QStringLiteral("/RAVIX.ini")));
}

void EffectsWindowEditorTest::restartReopensStoredEditors()
{
    // The main window's first graph reopened the editors stored as visible, except the one
    // whose plug-in no longer loads, and said nothing about that one.
    QCOMPARE(fx().plugins.size(), 3);
    QVERIFY(rack()->isPluginLoaded(0));
    QVERIFY(!rack()->isPluginLoaded(1));
    Vst3EditorWindow* editor = editorOf(0);
    QVERIFY(editor);
    QCOMPARE(visibleEditors(), QList<Vst3EditorWindow*>({editor}));
    QCOMPARE(editor->windowTitle(), QStringLiteral("ZamEQ2 - RAVIX VST3 Editor"));
    verifyDraws(editor);
    screenshot(editor, QStringLiteral("editor-after-restart"));
    QVERIFY(m_answerer->dialogs().isEmpty());

    // Only the first rack restores them: once closed, a rebuild leaves it closed.
    editor->close();
    QVERIFY(m_engine->rebuild());
    QVERIFY(visibleEditors().isEmpty());
}

RAVIX_TEST_MAIN(EffectsWindowEditorTest)
#include "EffectsWindowEditorTest.moc"
