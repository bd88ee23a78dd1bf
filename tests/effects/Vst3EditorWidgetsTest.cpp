/*
 * Checks the window that holds a plug-in's editor and the table that lists plug-ins, without
 * loading a plug-in. The window cases pass null or a plain widget as the view and look at title,
 * closing, position and size. The table cases build drags by hand with dragTo and read the result
 * from two signals, one for dropped bundles and one for moved rows. In both kinds of drop the
 * table's own rows must stay as they were, because it reports the wish and leaves the change to
 * its owner.
 */
#include <QKeySequence>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include "RavixTest.h"
#include "audio/effects/ui/Vst3EditorWindow.h"
#include "audio/effects/ui/Vst3PluginTableWidget.h"

namespace {

// Sends a whole drag (enter, move, drop) to the table's viewport at pos.
Qt::DropAction dragTo(Vst3PluginTableWidget& table, QMimeData* data, QPoint pos, bool* accepted = nullptr)
{
    // Qt's scroll areas receive drag events through their viewport, not the outer widget. Enter
    // and move must come before the drop, since an item view works out its drop indicator while
    // the drag moves. The events are sent synchronously, so the outcome is complete on return.
    QWidget* viewport = table.viewport();
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(pos, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(pos, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QDropEvent drop(QPointF(pos), actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    if (accepted) {
        *accepted = drop.isAccepted();
    }
    // Read after the handler ran, so it shows the action the table settled on and not the one
    // proposed.
    return drop.dropAction();
}

} // namespace

class Vst3EditorWidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void editorWindowSetUp();
    void editorWindowCloseHidesAndReopensInPlace();
    void editorWindowViewSizes();
    void tableDropsBundles_data();
    void tableDropsBundles();
    void tableReportsRowMoves_data();
    void tableReportsRowMoves();
};

void Vst3EditorWidgetsTest::editorWindowSetUp()
{
    Vst3EditorWindow window;
    window.setPluginName(QStringLiteral("Foo"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Foo - RAVIX VST3 Editor"));
    // Qt adds the system menu hint to the flags it was given (0x0200D001).
    QCOMPARE(int(window.windowFlags()), 0x0200F001);
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    // The window is reopened after closing, and here it lives on the stack, so Qt must not delete
    // it on close.
    QVERIFY(!window.testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(window.pluginHost(), nullptr);
    QCOMPARE(window.pluginView(), nullptr);
}

void Vst3EditorWidgetsTest::editorWindowCloseHidesAndReopensInPlace()
{
    Vst3EditorWindow window;
    window.setPluginView(nullptr);
    QSignalSpy closed(&window, &Vst3EditorWindow::editorWindowClosed);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.move(123, 77);
    // The position is read back rather than taken as 123, 77, because the window system may place
    // the window elsewhere.
    const QPoint placed = window.pos();
    QTest::keySequence(&window, QKeySequence(QKeySequence::Close));
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(closed.count(), 1);
    // Moved while hidden, so the next show passes only if the window goes back to the place it had
    // when it was closed.
    window.move(0, 0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.pos(), placed);
    // The window hides itself but turns the close event down, so close returns false. The signal
    // still goes out, which makes this the second one.
    QVERIFY(!window.close());
    QVERIFY(!window.isVisible());
    QCOMPARE(closed.count(), 2);
}

void Vst3EditorWidgetsTest::editorWindowViewSizes()
{
    Vst3EditorWindow window;
    // Without a view the window takes 400 by 300, the same size it must return to at the end of
    // this case.
    window.setPluginView(nullptr);
    QCOMPARE(window.size(), QSize(400, 300));
    auto* view = new QWidget(&window);
    view->setMinimumSize(321, 234);
    window.setPluginView(view);
    QCOMPARE(window.pluginView(), view);
    // The window's minimum comes from the view's minimum size, 321 by 234. The maximum is Qt's
    // largest widget size, which means no upper limit.
    QCOMPARE(window.minimumSize(), QSize(321, 234));
    QCOMPARE(window.maximumSize(), QSize(16777215, 16777215));
    // Given the same view again, it stays in view.
    window.setPluginView(view);
    // Hiding the old view after showing the new one would hide it here, where both are the same
    // widget.
    QVERIFY(!view->isHidden());
    QCOMPARE(window.minimumSize(), QSize(321, 234));
    // A replaced view is hidden and kept: its host owns it.
    window.setPluginView(nullptr);
    QVERIFY(view->isHidden());
    QCOMPARE(view->parent(), &window);
    // The minimum has to be cleared as well, or the old view's 321 by 234 would go on limiting a
    // window that no longer shows it.
    QCOMPARE(window.minimumSize(), QSize(0, 0));
    QCOMPARE(window.size(), QSize(400, 300));
}

void Vst3EditorWidgetsTest::tableDropsBundles_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QStringList>("expected");
    // The suffix is matched without regard to case, the trailing slash is cut and the DLL is
    // dropped from the list.
    QTest::newRow("mixture keeps the bundles in order")
        << QList<QUrl>{QUrl::fromLocalFile("/plugins/a.vst3/"), QUrl::fromLocalFile("/plugins/B.VST3"),
                       QUrl::fromLocalFile("/plugins/c.dll")}
        << QStringList{"/plugins/a.vst3", "/plugins/B.VST3"};
    // The C++ literal stands for two backslashes at the end of the path, and both must go.
    QTest::newRow("backslashes trimmed") << QList<QUrl>{QUrl::fromLocalFile("/plugins/d.vst3\\\\")}
                                         << QStringList{"/plugins/d.vst3"};
    // The second path ends in vst3 but has no dot before it, so it is no bundle. An empty expected
    // list means the drop must be refused.
    QTest::newRow("no bundle") << QList<QUrl>{QUrl::fromLocalFile("/plugins/c.dll"),
                                              QUrl::fromLocalFile("/plugins/vst3")}
                               << QStringList{};
    QTest::newRow("non-file urls skipped")
        << QList<QUrl>{QUrl("https://example.org/e.vst3"), QUrl::fromLocalFile("/plugins/f.vst3")}
        << QStringList{"/plugins/f.vst3"};
}

void Vst3EditorWidgetsTest::tableDropsBundles()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QStringList, expected);
    Vst3PluginTableWidget table;
    table.setColumnCount(1);
    table.setRowCount(1);
    table.resize(300, 200);
    QSignalSpy dropped(&table, &Vst3PluginTableWidget::pluginFilesDropped);
    QSignalSpy reordered(&table, &Vst3PluginTableWidget::pluginsReordered);
    QMimeData data;
    data.setUrls(urls);
    bool accepted = false;
    dragTo(table, &data, QPoint(20, 5), &accepted);
    // A drop is accepted if at least one bundle is in it. All its bundles then arrive in a single
    // signal, not one signal per file.
    QCOMPARE(accepted, !expected.isEmpty());
    QCOMPARE(dropped.count(), expected.isEmpty() ? 0 : 1);
    if (!expected.isEmpty()) {
        QCOMPARE(dropped.at(0).at(0).toStringList(), expected);
    }
    // Dropped files must not be mistaken for a dragged row, nor may the table add rows for them
    // itself.
    QCOMPARE(reordered.count(), 0);
    QCOMPARE(table.rowCount(), 1);
}

void Vst3EditorWidgetsTest::tableReportsRowMoves_data()
{
    // Where in a row the drop lands: its top edge, middle or bottom edge, or below the rows.
    QTest::addColumn<int>("fromRow");
    QTest::addColumn<int>("ontoRow");
    QTest::addColumn<int>("where"); // -1 top edge, 0 middle, 1 bottom edge, 2 empty space
    QTest::addColumn<int>("expectedTo");
    // The target is the row's index after the move: below row 2 is insertion point 3, less 1 for
    // the row taken out above it, which gives 2.
    QTest::newRow("row 0 below row 2") << 0 << 2 << 1 << 2;
    QTest::newRow("row 2 above row 0") << 2 << 0 << -1 << 0;
    QTest::newRow("row 0 onto empty space") << 0 << 0 << 2 << 2;
    // An expected target of -1 means that no signal may be sent. Dropping row 0 above row 1 is
    // such a case too: insertion point 1 less 1 is 0, where the row already is.
    QTest::newRow("row 1 onto itself") << 1 << 1 << 0 << -1;
    QTest::newRow("row 0 above row 1") << 0 << 1 << -1 << -1;
}

void Vst3EditorWidgetsTest::tableReportsRowMoves()
{
    QFETCH(int, fromRow);
    QFETCH(int, ontoRow);
    QFETCH(int, where);
    QFETCH(int, expectedTo);
    Vst3PluginTableWidget table;
    table.setColumnCount(1);
    table.setRowCount(3);
    for (int row = 0; row < 3; ++row) {
        table.setItem(row, 0, new QTableWidgetItem(QString::number(row)));
    }
    table.resize(300, 400);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    QSignalSpy reordered(&table, &Vst3PluginTableWidget::pluginsReordered);
    // The current cell and the drag data below name the same source row, as in a drag by hand.
    table.setCurrentCell(fromRow, 0);

    const QRect rect = table.visualRect(table.model()->index(ontoRow, 0));
    QPoint pos = rect.center();
    if (where == -1) {
        // One pixel inside the edge keeps the point within the row while still counting as above
        // it; the bottom edge is treated alike.
        pos.setY(rect.top() + 1);
    } else if (where == 1) {
        pos.setY(rect.bottom() - 1);
    } else if (where == 2) {
        // Measured from the last row, so ontoRow has no effect on the height in this case.
        pos.setY(table.visualRect(table.model()->index(2, 0)).bottom() + 40);
    }
    // The model hands over a new object that the caller must delete.
    std::unique_ptr<QMimeData> data(table.model()->mimeData({table.model()->index(fromRow, 0)}));
    const Qt::DropAction action = dragTo(table, data.get(), pos);
    // After a drag that ends as a move, Qt's item view removes the source row itself. Reporting no
    // action prevents that, so the row isn't lost.
    QCOMPARE(action, Qt::IgnoreAction);
    if (expectedTo < 0) {
        QCOMPARE(reordered.count(), 0);
    } else {
        QCOMPARE(reordered.count(), 1);
        QCOMPARE(reordered.at(0).at(0).toInt(), fromRow);
        QCOMPARE(reordered.at(0).at(1).toInt(), expectedTo);
    }
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(table.item(row, 0)->text(), QString::number(row));
    }
}

RAVIX_TEST_MAIN(Vst3EditorWidgetsTest)
#include "Vst3EditorWidgetsTest.moc"
