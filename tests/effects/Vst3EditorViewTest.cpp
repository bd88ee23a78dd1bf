/*
 * Exercises how a plug-in host creates, embeds, resizes and destroys plug-in editors inside Qt
 * widgets. Off X11 the program checks that no editor can be made, then hands the cases in
 * kXcbCases to a child on Xvfb, where init lets them run and the two off-X11 cases skip
 * themselves. Test plug-in behaviour is chosen through the RAVIX_TEST_PLUGIN_ACTION variable
 * before loading, and what the plug-in saw comes back through a record looked up by bundle. The
 * record's counters run on, so cases read one first and compare the difference afterwards.
 */
#include <memory>

#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include "../graph/ProcessingThread.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "Vst3EditorTestSupport.h"
#include "Vst3TestSupport.h"
#include "audio/effects/APVst3FxNode.h"
#include "audio/effects/ui/Vst3EditorWindow.h"
#include "audio/effects/Vst3Interfaces.h"
#include "audio/effects/Vst3PluginHost.h"

using Vst3Test::systemBundle;
using Vst3Test::testBundle;
using Vst3EditorTest::onXcb;

namespace {

// The cases that embed editors into X11 windows; the parent runs them in a child on Xvfb.
const QStringList kXcbCases{
    QStringLiteral("zamEditorEmbedsAndDraws"),
    QStringLiteral("testPluginEditorPaths"),
    QStringLiteral("destroyAndRecreate"),
    QStringLiteral("editorWindowClosesAndReopens"),
    QStringLiteral("processorResetWithOpenEditor"),
};

// The X server's direct children of a window, by xwininfo.
int childWindowCount(WId window)
{
    // The plug-in draws in a native window that Qt has no widget for, so the X server itself is
    // asked. Returns -1 when xwininfo can't start, takes over ten seconds or fails, and 0 when its
    // text names no count. A caller that waits for at least one child can treat both as "not yet".
    QProcess query;
    query.start(QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-id"), QString::number(window)});
    if (!query.waitForFinished(10000) || query.exitCode() != 0) {
        return -1;
    }
    const QString text = QString::fromUtf8(query.readAllStandardOutput());
    // Matches both forms of the summary line: "1 child:" gives 1 and "3 children:" gives 3.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("(\\d+) child(ren)?[:.]")).match(text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// The test plug-in loaded with the given actions (comma-separated) in force.
std::unique_ptr<Vst3PluginHost> testPluginHost(const QByteArray& actions)
{
    // Set before the plug-in is loaded, and left set on return so that later calls such as
    // createPluginView still run under the same actions. The init function clears it before the
    // next case.
    qputenv("RAVIX_TEST_PLUGIN_ACTION", actions);
    auto host = std::make_unique<Vst3PluginHost>();
    if (host->loadPlugin(testBundle(QStringLiteral("RavixTestPlugin")), QString()) != Vst3PluginHost::NoError) {
        return nullptr;
    }
    return host;
}

} // namespace

// A case that needs X11 must also be named in kXcbCases. If it is missing there, init does not
// skip it on other platforms and runXcbChild is not told to run it.
class Vst3EditorViewTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void noEditorOffX11();
    void editorsUnderX11();
    // The xcb cases: skipped unless the platform is xcb.
    void zamEditorEmbedsAndDraws();
    void testPluginEditorPaths();
    void destroyAndRecreate();
    void editorWindowClosesAndReopens();
    void processorResetWithOpenEditor_data();
    void processorResetWithOpenEditor();
};

void Vst3EditorViewTest::init()
{
    // QtTest calls this before each case and each data row, so no case inherits the actions of the
    // one before. The current function name carries no row tag, so one entry in kXcbCases covers
    // all rows of a data-driven case.
    qunsetenv("RAVIX_TEST_PLUGIN_ACTION");
    if (kXcbCases.contains(QString::fromLatin1(QTest::currentTestFunction())) && !onXcb()) {
        QSKIP("needs the xcb platform; editorsUnderX11 runs it on Xvfb");
    }
}

void Vst3EditorViewTest::noEditorOffX11()
{
    if (onXcb()) {
        QSKIP("for platforms without X11");
    }
    // The plug-in is told to offer an editor, so the null view below is due to the platform and
    // not to a plug-in without one.
    std::unique_ptr<Vst3PluginHost> host = testPluginHost("editor");
    QVERIFY(host);
    RavixTest::LogCapture log;
    QWidget parent;
    QCOMPARE(host->createPluginView(&parent), nullptr);
    QVERIFY(log.hasMessage(QStringLiteral("Plugin editors need the X11 (xcb) platform")));
    QVERIFY(!host->hasEditorView());
    // With no view to ask, the scaling query must answer false, and the log must say that the view
    // is missing.
    QVERIFY(!host->supportsContentScaling());
    QVERIFY(log.hasMessage(QStringLiteral("Plugin view is not available")));
}

void Vst3EditorViewTest::editorsUnderX11()
{
    // The child runs on xcb; without this skip it could start a child of its own.
    if (onXcb()) {
        QSKIP("the parent of the xcb cases");
    }
    Vst3EditorTest::runXcbChild(kXcbCases);
}

void Vst3EditorViewTest::zamEditorEmbedsAndDraws()
{
    Vst3PluginHost host;
    QCOMPARE(host.loadPlugin(systemBundle(QStringLiteral("ZamEQ2")), QString()), Vst3PluginHost::NoError);
    Vst3EditorWindow window;
    QWidget* widget = host.createPluginView(&window);
    QVERIFY(widget);
    QVERIFY(host.hasEditorView());
    // The size the view reported, not the fallback.
    QVERIFY(!widget->minimumSize().isEmpty());
    QCOMPARE(widget->size(), widget->minimumSize());
    // 800 by 600 is what a view without a size of its own gets, as the editor-no-size block in
    // testPluginEditorPaths shows.
    QVERIFY(widget->size() != QSize(800, 600));
    window.setPluginView(widget);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The plug-in's window turns up below the widget's own X window some time after the show,
    // hence the long retry. A failed query counts as -1 and is simply tried again.
    QTRY_VERIFY_WITH_TIMEOUT(childWindowCount(widget->winId()) >= 1, 20000);
    // A child window can exist and still be blank, so drawing is waited for separately.
    RAVIX_TRY_DRAWS(widget->winId(), 30000);
    window.hide();
}

// Each block loads its own host with its own actions. The host goes out of scope at the end of the
// block, before the next one changes the variable and loads again.
void Vst3EditorViewTest::testPluginEditorPaths()
{
    {
        std::unique_ptr<Vst3PluginHost> host = testPluginHost("");
        QVERIFY(host);
        RavixTest::LogCapture log;
        QWidget parent;
        QCOMPARE(host->createPluginView(&parent), nullptr);
        QVERIFY(log.hasMessage(QStringLiteral("Plugin does not have a custom editor view")));
        QVERIFY(!host->hasEditorView());
    }
    {
        // A view that gives no size falls back to 800 by 600, used both as the size and as the
        // minimum. The same block checks that the plug-in was attached to the X window of exactly
        // the returned widget.
        std::unique_ptr<Vst3PluginHost> host = testPluginHost("editor,editor-no-size");
        QVERIFY(host);
        QWidget parent;
        QWidget* widget = host->createPluginView(&parent);
        QVERIFY(widget);
        QCOMPARE(widget->size(), QSize(800, 600));
        QCOMPARE(widget->minimumSize(), QSize(800, 600));
        Vst3TestPluginRecord* record = Vst3Test::recordOf(testBundle(QStringLiteral("RavixTestPlugin")));
        QVERIFY(record);
        QCOMPARE(QByteArray(record->attachedType), QByteArray("X11EmbedWindowID"));
        QCOMPARE(record->attachedParent, static_cast<unsigned long>(widget->winId()));
    }
    {
        std::unique_ptr<Vst3PluginHost> host = testPluginHost("editor,editor-no-x11");
        QVERIFY(host);
        Vst3TestPluginRecord* record = Vst3Test::recordOf(testBundle(QStringLiteral("RavixTestPlugin")));
        // The counter is read after loading and before the attempt. The plug-in has already made a
        // view when the X11 type is turned down, so the host must release it exactly once even
        // though the caller gets null.
        const int released = record->viewReleaseCount.load();
        RavixTest::LogCapture log;
        QWidget parent;
        QCOMPARE(host->createPluginView(&parent), nullptr);
        QVERIFY(log.hasMessage(QStringLiteral("Plugin does not support X11EmbedWindowID")));
        QCOMPARE(record->viewReleaseCount.load(), released + 1);
    }
    {
        std::unique_ptr<Vst3PluginHost> host = testPluginHost("editor,editor-refuse-attach");
        QVERIFY(host);
        Vst3TestPluginRecord* record = Vst3Test::recordOf(testBundle(QStringLiteral("RavixTestPlugin")));
        const int released = record->viewReleaseCount.load();
        RavixTest::LogCapture log;
        QWidget parent;
        QCOMPARE(host->createPluginView(&parent), nullptr);
        QVERIFY(log.hasMessage(QStringLiteral("Failed to attach plugin view")));
        // A refused attach must leave nothing behind: no container widget in the parent, and the
        // view released once.
        QVERIFY(parent.findChildren<QWidget*>().isEmpty());
        QCOMPARE(record->viewReleaseCount.load(), released + 1);
        QVERIFY(!host->hasEditorView());
    }
    {
        std::unique_ptr<Vst3PluginHost> host = testPluginHost("editor");
        QVERIFY(host);
        Vst3TestPluginRecord* record = Vst3Test::recordOf(testBundle(QStringLiteral("RavixTestPlugin")));
        Vst3EditorWindow window;
        QWidget* widget = host->createPluginView(&window);
        QVERIFY(widget);
        QCOMPARE(widget->size(), QSize(320, 240));
        window.setPluginView(widget);
        // The plug-in records the frame and view it was given, which lets the test call the host
        // the way the plug-in would.
        QVERIFY(record->plugFrame && record->plugView);
        // The frame answers the run-loop interface that Linux editors need.
        void* runLoop = nullptr;
        QCOMPARE(record->plugFrame->queryInterface(vst3::IRunLoop::iid.data(), &runLoop), vst3::kResultOk);
        QVERIFY(runLoop);
        void* other = nullptr;
        QCOMPARE(record->plugFrame->queryInterface(vst3::IComponentHandler::iid.data(), &other), vst3::kNoInterface);

        // The edges are left, top, right and bottom, so this asks for 640 by 480 in place of 320
        // by 240. The widget, its minimum and the window's minimum must all follow, and the
        // plug-in must be told its new size once.
        vst3::ViewRect rect{0, 0, 640, 480};
        const int sized = record->viewOnSizeCount.load();
        QCOMPARE(record->plugFrame->resizeView(record->plugView, &rect), vst3::kResultOk);
        QCOMPARE(widget->minimumSize(), QSize(640, 480));
        QCOMPARE(widget->size(), QSize(640, 480));
        QCOMPARE(window.minimumSize(), QSize(640, 480));
        QCOMPARE(record->viewOnSizeCount.load(), sized + 1);
        // This rectangle is valid in itself, so the first refusal is due to the null view alone.
        // Both refused calls must leave the size and the onSize count as they were.
        vst3::ViewRect smaller{0, 0, 100, 100};
        QCOMPARE(record->plugFrame->resizeView(nullptr, &smaller), vst3::kInvalidArgument);
        QCOMPARE(record->plugFrame->resizeView(record->plugView, nullptr), vst3::kInvalidArgument);
        QCOMPARE(widget->size(), QSize(640, 480));
        QCOMPARE(record->viewOnSizeCount.load(), sized + 1);
    }
}

void Vst3EditorViewTest::destroyAndRecreate()
{
    std::unique_ptr<Vst3PluginHost> host = testPluginHost("editor");
    QVERIFY(host);
    Vst3TestPluginRecord* record = Vst3Test::recordOf(testBundle(QStringLiteral("RavixTestPlugin")));
    QWidget parent;
    const int created = record->viewCreateCount.load();
    // A QPointer turns null when its widget is deleted, so the case can watch deletion without
    // touching a dead pointer.
    QPointer<QWidget> first = host->createPluginView(&parent);
    QVERIFY(first);
    // Again while attached: the same view, taken off the first widget before.
    const int removed = record->viewRemoveCount.load();
    QPointer<QWidget> second = host->createPluginView(&parent);
    // If the first widget is already gone, its QPointer is null and still differs from the second.
    QVERIFY(second && second != first);
    QCOMPARE(record->viewCreateCount.load(), created + 1);
    QCOMPARE(record->viewRemoveCount.load(), removed + 1);
    QCOMPARE(record->attachedParent, static_cast<unsigned long>(second->winId()));

    host->destroyPluginView();
    // Destroying works in two stages: the view is removed from the plug-in at once, while the
    // widget is hidden now and deleted once events run. That is why second is still valid on the
    // next line and null a little later.
    QCOMPARE(record->viewRemoveCount.load(), removed + 2);
    QVERIFY(second);
    QVERIFY(second->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(second.isNull(), 2000);
    QVERIFY(record->plugView == nullptr);

    QPointer<QWidget> third = host->createPluginView(&parent);
    QVERIFY(third);
    // After a destroy the old view is not reused, so the third widget brings a second view
    // creation; the repeated call above did not.
    QCOMPARE(record->viewCreateCount.load(), created + 2);
}

void Vst3EditorViewTest::editorWindowClosesAndReopens()
{
    APVst3FxNode rack;
    QCOMPARE(rack.addPlugin(QStringLiteral("max"), systemBundle(QStringLiteral("ZaMaximX2")), QString()),
             Vst3PluginHost::NoError);
    Vst3PluginHost* host = rack.getPluginHost(0);
    Vst3EditorWindow window;
    window.setPluginHost(host);
    window.setPluginName(rack.getPluginInfo(0).name);
    QWidget* view = host->createPluginView(&window);
    QVERIFY(view);
    window.setPluginView(view);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    RAVIX_TRY_DRAWS(view->winId(), 30000);
    const QPoint placed = window.pos();

    QSignalSpy closed(&window, &Vst3EditorWindow::editorWindowClosed);
    // Qt matches shortcuts against the active window, so the window is activated before the key
    // sequence is sent.
    window.activateWindow();
    QTest::keySequence(&window, QKeySequence(QKeySequence::Close));
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(closed.count(), 1);
    // The same window and view are shown again with no new createPluginView call, so closing must
    // have hidden the editor rather than destroyed it.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The window system may apply the position a little after the show, so it is compared with
    // retries.
    QTRY_COMPARE(window.pos(), placed);
    RAVIX_TRY_DRAWS(view->winId(), 30000);
    window.hide();
    rack.removeAllPlugins();
}

void Vst3EditorViewTest::processorResetWithOpenEditor_data()
{
    // The rows cover both ways down: window closed and plug-ins removed before the reset, or the
    // processor reset while the editor is still on screen.
    QTest::addColumn<bool>("cleanUpFirst");
    QTest::newRow("after the engine's clean-up") << true;
    QTest::newRow("without it") << false;
}

void Vst3EditorViewTest::processorResetWithOpenEditor()
{
    QFETCH(bool, cleanUpFirst);
    GraphTest::ProcessingThread graph(0.05f);
    auto* rack = graph.processor.createNode<APVst3FxNode>(QStringLiteral("vst3"));
    QCOMPARE(rack->addPlugin(QStringLiteral("max"), systemBundle(QStringLiteral("ZaMaximX2")), QString()),
             Vst3PluginHost::NoError);
    // The host and the view are watched through QPointers because both are destroyed during the
    // case while the window lives on.
    QPointer<Vst3PluginHost> host = rack->getPluginHost(0);
    Vst3EditorWindow window;
    QPointer<QWidget> view = host->createPluginView(&window);
    QVERIFY(view);
    window.setPluginView(view);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Capture starts after the editor is open, so messages from loading and showing don't count
    // against the teardown.
    RavixTest::LogCapture log(RavixTest::LogCapture::Echo::WarningsAndWorse);
    if (cleanUpFirst) {
        window.close();
        rack->removeAllPlugins();
        QVERIFY(host.isNull());
    }
    // The reset takes the rack's node down, so rack must not be used after this line.
    graph.processor.reset();
    // Without the clean-up the host is handed back here and goes once events run.
    QTRY_VERIFY(host.isNull());
    QTRY_VERIFY(view.isNull());
    // Qt reports a widget or timer touched from the wrong thread as a warning.
    QVERIFY2(!log.contains(QtWarningMsg, QString()), qPrintable(log.messages().join('\n')));
    QVERIFY(!log.contains(QtCriticalMsg, QString()));
}

RAVIX_TEST_MAIN(Vst3EditorViewTest)
#include "Vst3EditorViewTest.moc"
