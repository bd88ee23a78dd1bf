/*
 * Checks that warnings queued on a MainWindow open from the event loop, one after another, and are
 * dropped with the window. A DialogAnswerer made once for the run records every message box, and
 * its chooser adds the text format and the number of open boxes to two lists. init() builds a new
 * window and empties those records before each test, and cleanup() destroys the window before the
 * log is closed.
 */
#include <memory>

#include <QApplication>
#include <QMessageBox>
#include <QtTest>

#include "DialogAnswerer.h"
#include "RavixTest.h"
#include "core/CommandLineArgs.h"
#include "core/FileLogger.h"
#include "ui/main/MainWindow.h"

// The main window's deferred warnings, in this process: queued while nothing may block, shown
// from the event loop one box at a time.
class MainWindowWindowsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void deferredWarningsComeOneAtATimeInOrder();
    void warningQueuedFromOnClosedFollowsTheQueue();
    void destroyedWindowDropsItsQueue();

private:
    // Declared before m_window, so it is destroyed after the window.
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
    // What each box looked like while it was open.
    QList<Qt::TextFormat> m_formats;
    QList<int> m_openBoxes;
};

void MainWindowWindowsTest::initTestCase()
{
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_answerer->setChooser([this](QMessageBox* box) -> QAbstractButton* {
        m_formats.append(box->textFormat());
        int open = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // The box being answered counts itself, so a box that is alone gives 1; a second one
            // still open behind it would give 2.
            open += qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible() ? 1 : 0;
        }
        m_openBoxes.append(open);
        return nullptr;
    });
}

void MainWindowWindowsTest::init()
{
    m_answerer->clear();
    m_window = std::make_unique<MainWindow>(CommandLineArgs());
    m_window->cancelNoServersShot();
    // The default settings give the window no start-up warning of its own.
    QCoreApplication::processEvents();
    // value(0) yields a default Dialog when the list is empty, where at(0) would assert while the
    // message is built.
    QVERIFY2(m_answerer->dialogs().isEmpty(), qPrintable(m_answerer->dialogs().value(0).text));
    m_formats.clear();
    m_openBoxes.clear();
}

void MainWindowWindowsTest::cleanup()
{
    m_window.reset();
    // The next window opens the log again.
    FileLogger::close();
}

void MainWindowWindowsTest::deferredWarningsComeOneAtATimeInOrder()
{
    QStringList closed;
    m_window->showWarningDeferred(QStringLiteral("First"), QStringLiteral("one"), [&] { closed << "one"; });
    m_window->showWarningDeferred(QStringLiteral("Second"), QStringLiteral("<b>two</b>"), [&] { closed << "two"; });
    // No callback here, so three boxes leave only two entries in closed.
    m_window->showWarningDeferred(QStringLiteral("Third"), QStringLiteral("three"));
    // Nothing before the event loop runs.
    QVERIFY(m_answerer->dialogs().isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 3, 10000);
    const QList<RavixTest::DialogAnswerer::Dialog> dialogs = m_answerer->dialogs();
    QCOMPARE(dialogs.at(0).title, QStringLiteral("First"));
    QCOMPARE(dialogs.at(1).title, QStringLiteral("Second"));
    QCOMPARE(dialogs.at(1).text, QStringLiteral("<b>two</b>"));
    QCOMPARE(dialogs.at(2).title, QStringLiteral("Third"));
    QCOMPARE(dialogs.at(0).buttonTexts, QStringList{QStringLiteral("OK")});
    QCOMPARE(closed, (QStringList{"one", "two"}));
    QCOMPARE(m_openBoxes, (QList<int>{1, 1, 1}));
    // With PlainText the tags of the second warning are shown as typed instead of making the word
    // bold.
    QCOMPARE(m_formats, (QList<Qt::TextFormat>{Qt::PlainText, Qt::PlainText, Qt::PlainText}));
}

void MainWindowWindowsTest::warningQueuedFromOnClosedFollowsTheQueue()
{
    // First's callback runs when Second is already waiting, so Last has to go behind it and not
    // open straight after First.
    m_window->showWarningDeferred(QStringLiteral("First"), QStringLiteral("one"), [this] {
        m_window->showWarningDeferred(QStringLiteral("Last"), QStringLiteral("from onClosed"));
    });
    m_window->showWarningDeferred(QStringLiteral("Second"), QStringLiteral("two"));
    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 3, 10000);
    QCOMPARE(m_answerer->dialogs().at(1).title, QStringLiteral("Second"));
    QCOMPARE(m_answerer->dialogs().at(2).title, QStringLiteral("Last"));
    QCOMPARE(m_openBoxes, (QList<int>{1, 1, 1}));
}

void MainWindowWindowsTest::destroyedWindowDropsItsQueue()
{
    bool called = false;
    m_window->showWarningDeferred(QStringLiteral("Never"), QStringLiteral("shown"), [&] { called = true; });
    // Destroyed before the event loop has had a turn, so the warning is still queued.
    // processEvents() below then gives a leftover call its chance to show the box or run the
    // callback.
    m_window.reset();
    FileLogger::close();
    QCoreApplication::processEvents();
    QVERIFY(m_answerer->dialogs().isEmpty());
    QVERIFY(!called);
}

RAVIX_TEST_MAIN(MainWindowWindowsTest)
#include "MainWindowWindowsTest.moc"
