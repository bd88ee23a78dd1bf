/*
 * Qt Test cases that take real MainWindow objects through closing, quitting and restarting while a
 * DialogAnswerer records the message boxes and picks their buttons. initTestCase builds one
 * long-lived window, m_window, for the cases in which RAVIX has to keep running; a case that
 * really ends a window builds its own with makeWindow. The windows share one temporary folder with
 * one RAVIX.ini, and one SettingsManager, so cases put back the UI scale and the show's dirty flag
 * themselves. CloseSequence's process starter is replaced for the whole run, so a relaunch ends as
 * an entry in m_started instead of a new process.
 */
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "DialogAnswerer.h"
#include "LogCapture.h"
#include "ThreadStartRefusal.h"
#include "core/CommandLineArgs.h"
#include "core/SettingsManager.h"
#include "core/TerminationSignals.h"
#include "player/PlayerWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/CloseSequence.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/StreamerWidget.h"

namespace {

// Upper limit for waiting on the event loop. The waits return as soon as their condition holds, so
// only a failing run spends the full five seconds.
constexpr int kBoxWaitMs = 5000;
// How long a question stays unanswered, time enough for the quit that ends it.
constexpr int kQuestionOpenMs = 4000;
// With a question open for 4000 ms, a poll every 10 ms gets some hundreds of chances to see it
// before it is answered.
constexpr int kQuestionPollMs = 10;
// These button texts are compared literally, both to pick an answer and to check the box, so a
// changed label in the program has to be changed here too.
const QString kKeepRunning = QStringLiteral("No, keep RAVIX running");
const QString kClose = QStringLiteral("Yes, close RAVIX");
const QString kRestartTitle = QStringLiteral("Restart required");

// The windows and the test work on the same instance: a value assigned here reaches an open window
// without a save or a load.
SettingsManager* settings()
{
    return SettingsManager::instance();
}

// One call of the replaced process starter. The fields are filled by position from the starter's
// parameters, so their order has to stay program, arguments, folder.
struct StartedProcess {
    QString program;
    QStringList arguments;
    QString workingFolder;
};

} // namespace

// The main window's close question, its close in order on a window without audio devices, the
// UI-scale question and the relaunch through a process starter the test replaces. The close
// with audio, stations and a recording running is the real program's test.
class MainWindowShutdownTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void closeQuestion_data();
    void closeQuestion();
    void quitEntriesAskTheSameQuestion_data();
    void quitEntriesAskTheSameQuestion();
    void closeWithoutQuestionSavesAndEnds();
    void closeAtTheLimitOfThreadsLetsTheDevicesGo();
    void quitWhileTheCloseAsksClosesInOrder_data();
    void quitWhileTheCloseAsksClosesInOrder();
    void terminationSignalLeavesTheShowToTheAutosave();

    void uiScaleChangesInQuickSuccessionAskOnce();
    void uiScaleLaterIsRememberedForThatValueOnly();
    void relaunchArguments_data();
    void relaunchArguments();
    void restartNowSavesAndStartsTheProgram();
    void restartThatCannotStartKeepsRunning();
    void restartCancelledAtTheShowQuestionKeepsRunning();

private:
    std::unique_ptr<MainWindow> makeWindow();
    // Null when the window has no panel for station 0, so callers check before they use it.
    StreamerWidget* firstPanel() const;
    QByteArray iniBytes() const;
    // Leaves the window's show with unsaved changes, so a close asks about it.
    void makeShowDirty(PlayerWindow* player, const QString& fileName) const;
    // After a restart that did not happen, the confirmation is armed again: a close asks (and
    // is answered "keep running").
    bool closeAsksAgain();

    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
    QTemporaryDir m_instance;
    QList<StartedProcess> m_started;
    // What the replaced starter returns to CloseSequence; false plays a program that could not be
    // started.
    bool m_starterSucceeds = true;
};

void MainWindowShutdownTest::initTestCase()
{
    QVERIFY(m_instance.isValid());
    // The answerer exists before the first window, so a modal box raised while that window is
    // built does not wait for a person.
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    // The lambda captures this test object, which is why cleanupTestCase takes it out again before
    // the object goes.
    CloseSequence::replaceProcessStarter(
        [this](const QString& program, const QStringList& arguments, const QString& workingFolder) {
            // The attempt is recorded before the result is returned, so a refused start is counted
            // as well.
            m_started.append({program, arguments, workingFolder});
            return m_starterSucceeds;
        });
    // m_window is still null while makeWindow runs here, and that is how makeWindow knows there is
    // no second-window warning to wait for.
    m_window = makeWindow();
}

void MainWindowShutdownTest::cleanupTestCase()
{
    // The window has to go while the temporary folder still exists. m_instance is declared after
    // m_window, so plain member destruction would remove the folder first.
    m_window.reset();
    CloseSequence::replaceProcessStarter({});
}

// Qt Test runs this before each data row as well as before each plain case, so a row never starts
// with the boxes, answers or recorded starts of the one before.
void MainWindowShutdownTest::init()
{
    m_answerer->clear();
    m_answerer->setChooser({});
    // The delay set for the quit-while-asking rows would otherwise slow down every box answered
    // after them.
    m_answerer->setAnswerDelayMs(0);
    m_started.clear();
    m_starterSucceeds = true;
    settings()->miscSettings.confirmOnClose = false;
    settings()->recordSettings.deleteRecordingsOlderThanDaysEnabled = false;
}

// Undoes what closeQuestion did to the shared window. It belongs here and not at the end of that
// case, because a failed check returns from the case at once while cleanup still runs.
void MainWindowShutdownTest::cleanup()
{
    if (StreamerWidget* panel = firstPanel()) {
        panel->setStatus(StreamerWidget::Offline);
    }
    m_window->engine()->setRecordingStatus(0);
    // The poll comes after the status changes, so the window takes notice that the station is no
    // longer connecting.
    m_window->pollStations();
}

// Builds and shows a window on the shared folder; the caller owns it. It leaves confirmOnClose
// false in the shared settings, so a case that wants the close question has to switch it on after
// this call, not before.
std::unique_ptr<MainWindow> MainWindowShutdownTest::makeWindow()
{
    CommandLineArgs args;
    args.instanceDirectory = m_instance.path();
    // True only as long as the folder holds no RAVIX.ini. Once a case has saved one, further
    // windows load it, together with the values earlier cases left in it.
    args.newConfig = !QFile::exists(m_instance.filePath(QStringLiteral("RAVIX.ini")));
    auto window = std::make_unique<MainWindow>(args);
    // The cases compare the number of boxes exactly, and a late box about missing servers would be
    // counted among them.
    window->cancelNoServersShot();
    window->show();
    if (m_window) {
        // The first window holds the log file: the second one's warning is no test's subject.
        if (!QTest::qWaitFor([this] { return !m_answerer->dialogs().isEmpty(); }, kBoxWaitMs)) {
            // A warning instead of QVERIFY, since that macro returns without a value and does not
            // compile in a function that returns a window.
            qWarning("The second window showed no log-file warning");
        }
        // Drops the log-file warning from the records, so the caller starts counting at zero.
        m_answerer->clear();
    }
    // The file the window loaded may hold an earlier test's choice.
    settings()->miscSettings.confirmOnClose = false;
    return window;
}

bool MainWindowShutdownTest::closeAsksAgain()
{
    // The restart before this call left its own boxes in the records; without clearing them the
    // count of one below could not hold.
    m_answerer->clear();
    settings()->miscSettings.confirmOnClose = true;
    m_answerer->clickButtonWithText(kKeepRunning);
    // close() returns false when the window refused to close. Both parts are needed: a refusal
    // without a box would not show that the question was asked. confirmOnClose stays true
    // afterwards, until init turns it off.
    return !m_window->close() && m_answerer->dialogs().size() == 1;
}

StreamerWidget* MainWindowShutdownTest::firstPanel() const
{
    // The panels are told apart by their station index, so the order in which findChildren lists
    // them does not matter.
    for (StreamerWidget* panel : m_window->findChildren<StreamerWidget*>()) {
        if (panel->stationIndex() == 0) {
            return panel;
        }
    }
    return nullptr;
}

QByteArray MainWindowShutdownTest::iniBytes() const
{
    QFile file(m_instance.filePath(QStringLiteral("RAVIX.ini")));
    // A file that cannot be opened gives an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes a show with one entry to the shared folder, loads it and marks it as changed. A failed
// QVERIFY in here returns from this helper only: the case is marked as failed, but its next lines
// still run.
void MainWindowShutdownTest::makeShowDirty(PlayerWindow* player, const QString& fileName) const
{
    const QString showPath = m_instance.filePath(fileName);
    PlayerWindow::ShowDocument document;
    document.entries = {PlayerWindow::ShowEntry{7, QStringLiteral("feedface")}};
    QFile showFile(showPath);
    QVERIFY(showFile.open(QIODevice::WriteOnly));
    showFile.write(PlayerWindow::writeShowDocument(document));
    // Closing flushes the buffered bytes, so the player reads the complete document and not a file
    // still being written.
    showFile.close();
    QVERIFY(player->loadShowFile(showPath));
    // Set after the load, so that whatever the load does to the flag cannot undo it.
    player->setShowDirty(true);
}

void MainWindowShutdownTest::closeQuestion_data()
{
    QTest::addColumn<bool>("isStreaming");
    // In these rows 0 is no recording, 1 a running one and 2 a scheduled one.
    QTest::addColumn<int>("recordingStatus");
    QTest::addColumn<bool>("confirmOnClose");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    // Three reasons to ask hold at once, and streaming has to win: one box with the streaming
    // text, not one box for each reason.
    QTest::newRow("streaming and recording") << true << 1 << true << QStringLiteral("Streaming")
                                             << QStringLiteral("Streaming is still active. Do you really want to "
                                                               "close RAVIX?");
    // confirmOnClose is on here too, but the running recording decides the title and text.
    QTest::newRow("recording only") << false << 1 << true << QStringLiteral("Recording")
                                    << QStringLiteral("Recording is still active. Do you really want to close RAVIX?");
    QTest::newRow("confirmOnClose only") << false << 0 << true << QStringLiteral("Close RAVIX")
                                         << QStringLiteral("Do you really want to close RAVIX?");
    // Status 2 gets the plain wording of confirmOnClose, the same as status 0 in the row above,
    // because a recording that has not begun is no reason of its own.
    QTest::newRow("scheduled recording asks with confirmOnClose")
        << false << 2 << true << QStringLiteral("Close RAVIX") << QStringLiteral("Do you really want to close RAVIX?");
}

// The question is answered with "keep running", and everything the close could have touched is
// then compared with its state before.
void MainWindowShutdownTest::closeQuestion()
{
    QFETCH(bool, isStreaming);
    QFETCH(int, recordingStatus);
    QFETCH(bool, confirmOnClose);
    QFETCH(QString, title);
    QFETCH(QString, text);

    QVERIFY(firstPanel() != nullptr);
    if (isStreaming) {
        // A station that is still connecting already counts as streaming. The poll that follows
        // lets the window learn of the new status before it is asked to close.
        firstPanel()->setStatus(StreamerWidget::Connecting);
        m_window->pollStations();
    }
    m_window->engine()->setRecordingStatus(recordingStatus);
    settings()->miscSettings.confirmOnClose = confirmOnClose;
    // Saved before the snapshot is taken, so the file already holds this row's confirmOnClose and
    // a difference afterwards can only come from the refused close.
    QVERIFY(settings()->saveToFile());
    const QByteArray iniBefore = iniBytes();
    m_answerer->clickButtonWithText(kKeepRunning);
    RavixTest::LogCapture log;

    QVERIFY(!m_window->close());

    QCOMPARE(m_answerer->dialogs().size(), 1);
    const RavixTest::DialogAnswerer::Dialog box = m_answerer->dialogs().first();
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
    // The list comparison also fixes the order of the buttons, with the one that keeps RAVIX
    // running first.
    QCOMPARE(box.buttonTexts, (QStringList{kKeepRunning, kClose}));
    QVERIFY(log.contains(QStringLiteral("Close event ignored")));
    QVERIFY(!log.contains(QStringLiteral("Main window closed")));
    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->closeSequence()->isClosing());
    QCOMPARE(m_window->engine()->recordingStatus(), recordingStatus);
    // Compares two truth values: the panel must be connecting exactly in the row that set it so.
    QCOMPARE(firstPanel()->status() == StreamerWidget::Connecting, isStreaming);
    QCOMPARE(iniBytes(), iniBefore);
}

void MainWindowShutdownTest::quitEntriesAskTheSameQuestion_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("tray") << QStringLiteral("tray");
    // Without a tray the menus were no way out.
    QTest::newRow("File menu") << QStringLiteral("main");
    QTest::newRow("player's File menu") << QStringLiteral("player");
}

void MainWindowShutdownTest::quitEntriesAskTheSameQuestion()
{
    QFETCH(QString, entry);
    settings()->miscSettings.confirmOnClose = true;
    m_answerer->clickButtonWithText(kKeepRunning);
    QList<QAction*> actions;
    if (entry == QLatin1String("tray")) {
        actions = m_window->trayMenu()->actions();
    } else if (entry == QLatin1String("main")) {
        // The menu is taken by position, as the first in the menu bar, not by its title. Putting
        // another menu before it would make this row search the wrong one.
        actions = m_window->menuBar()->actions().constFirst()->menu()->actions();
    } else {
        actions = m_window->playerWindow()->menuBar()->actions().constFirst()->menu()->actions();
    }
    QAction* quit = nullptr;
    for (QAction* action : actions) {
        // The whole text has to match, so a mnemonic ampersand in the label would leave quit null
        // and fail the check below.
        if (action->text() == QStringLiteral("Quit")) {
            quit = action;
        }
    }
    QVERIFY(quit != nullptr);
    // Ctrl+Q is expected of the two menu bar entries; the tray's entry is not checked for a
    // shortcut.
    if (entry != QLatin1String("tray")) {
        QCOMPARE(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    }

    // The question is asked and answered before trigger() returns, so the checks below need no
    // wait.
    quit->trigger();

    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("Close RAVIX"));
    QVERIFY(m_window->isVisible());
}

void MainWindowShutdownTest::closeWithoutQuestionSavesAndEnds()
{
    auto window = makeWindow();
    // A scheduled recording is not one that runs: no question.
    window->engine()->setRecordingStatus(2);
    // The size serves as a marker: finding 640 x 480 in the file shows that this close wrote the
    // geometry.
    window->resize(640, 480);
    RavixTest::LogCapture log;

    QVERIFY(window->close());

    // value(0) gives an empty entry when the list is empty, where at(0) would be out of range, so
    // the message can be built when the check passes too.
    QVERIFY2(m_answerer->dialogs().isEmpty(), qPrintable(m_answerer->dialogs().value(0).title));
    QVERIFY(window->closeSequence()->isClosing());
    QVERIFY(log.contains(QStringLiteral("Main window closed")));
    // The engine outlives the close, but its audio objects do not: after a finished close both
    // pointers are null.
    QVERIFY(window->engine()->portAudioWrapper() == nullptr);
    QVERIFY(window->engine()->audioProcessor() == nullptr);
    // A separate QSettings reads the file itself; the values in memory would not show whether the
    // close saved them.
    QSettings stored(m_instance.filePath(QStringLiteral("RAVIX.ini")), QSettings::IniFormat);
    QCOMPARE(stored.value(QStringLiteral("MiscSettings/windowGeometry")).toRect().size(), QSize(640, 480));
    // A second close, as the remote QUIT may send after the first, runs nothing again.
    QVERIFY(window->close());

    // Destroys the window while the log is still captured, so the destructor's line can be
    // compared in position with that of the close.
    window.reset();
    const int closed = log.indexOf(QStringLiteral("Main window closed"));
    QVERIFY(log.indexOf(QStringLiteral("MainWindow::~MainWindow")) > closed);
}

void MainWindowShutdownTest::closeAtTheLimitOfThreadsLetsTheDevicesGo()
{
    // Pins a close at the limit of threads ending the program in an exception nobody caught,
    // before the audio devices were let go.
    auto window = makeWindow();
    RavixTest::LogCapture log;
    {
        // The refusal holds for this block only. Thread starts work again once it ends, before the
        // checks and the window's destruction.
        const RavixTest::ThreadStartRefusal refusal;
        QVERIFY(refusal.isSet());
        QVERIFY(window->close());
    }
    QVERIFY(log.contains(QStringLiteral("Main window closed")));
    // Shows that the close really met the refusal and went on. Without this line a close that
    // never needed a thread would pass as well.
    QVERIFY(log.anyContains(QStringLiteral("No thread could be started to stop the audio devices")));
    QVERIFY(window->engine()->portAudioWrapper() == nullptr);
    QVERIFY(window->engine()->audioProcessor() == nullptr);
    window.reset();
}

void MainWindowShutdownTest::quitWhileTheCloseAsksClosesInOrder_data()
{
    // The title of the box during which the quit arrives; the second column picks the way it
    // arrives, which gives four rows for two boxes and two ways.
    QTest::addColumn<QString>("question");
    QTest::addColumn<bool>("isSignal");

    const QString closeTitle = QStringLiteral("Close RAVIX");
    const QString showTitle = QStringLiteral("Unsaved Show Changes");
    QTest::newRow("remote QUIT at the close question") << closeTitle << false;
    QTest::newRow("termination signal at the close question") << closeTitle << true;
    QTest::newRow("remote QUIT at the show question") << showTitle << false;
    QTest::newRow("termination signal at the show question") << showTitle << true;
}

// close() blocks inside the modal question, so the quit has to come from a timer that fires in the
// box's own event loop. The quit must end the question, and the outer close() must then finish as
// a complete close.
void MainWindowShutdownTest::quitWhileTheCloseAsksClosesInOrder()
{
    // The window vanished while the question stayed, and an answer that kept RAVIX running
    // ended it without the close sequence: the settings were never saved.
    QFETCH(QString, question);
    QFETCH(bool, isSignal);

    auto window = makeWindow();
    window->resize(660, 470);
    // Just one reason to ask is set up in each row: makeWindow left confirmOnClose off, so the
    // show rows meet the show question alone.
    if (question == QLatin1String("Close RAVIX")) {
        settings()->miscSettings.confirmOnClose = true;
    } else {
        makeShowDirty(window->playerWindow(), QStringLiteral("quit.rvs"));
    }
    // Left alone, each question is answered so that RAVIX keeps running.
    m_answerer->setChooser([](QMessageBox* box) -> QAbstractButton* {
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == kKeepRunning) {
                return button;
            }
        }
        // The show question has no button with the "keep running" text, so the loop finds nothing
        // there and Cancel takes that part.
        return box->button(QMessageBox::Cancel);
    });
    // Gives the quit four seconds to end the box. If it does not, the answerer replies, and the
    // check for an empty record fails.
    m_answerer->setAnswerDelayMs(kQuestionOpenMs);
    bool isAsked = false;
    QTimer quitWhenAsked;
    connect(&quitWhenAsked, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Another modal box, or none yet, leaves the timer running for the next poll.
        if (box == nullptr || box->windowTitle() != question) {
            return;
        }
        // Stopped before the quit is sent: the quit may run an event loop of its own, in which a
        // further tick would send a second one.
        quitWhenAsked.stop();
        isAsked = true;
        if (isSignal) {
            // Emits the signal of the window's own TerminationSignals child, so the path behind it
            // runs without a real signal to the test process.
            emit window->findChild<TerminationSignals*>()->terminationRequestedSignal();
        } else {
            window->networkCommandReceivedSlot(QStringLiteral("QUIT"), QString());
        }
    });
    quitWhenAsked.start(kQuestionPollMs);
    RavixTest::LogCapture log;

    const bool isClosed = window->close();

    // Without this check the row would pass even if no question had ever come up and the window
    // had simply closed.
    QVERIFY(isAsked);
    QVERIFY2(m_answerer->dialogs().isEmpty(), "the question waited for its answer");
    QVERIFY(isClosed);
    QVERIFY(window->closeSequence()->isClosing());
    QVERIFY(log.contains(QStringLiteral("Main window closed")));
    QSettings stored(m_instance.filePath(QStringLiteral("RAVIX.ini")), QSettings::IniFormat);
    QCOMPARE(stored.value(QStringLiteral("MiscSettings/windowGeometry")).toRect().size(), QSize(660, 470));

    // The next window would restore the unsaved show and ask about it on its close.
    window.reset();
    // Cleared only after the window is gone, and then saved, because the next makeWindow loads
    // RAVIX.ini again and would bring a stored flag back.
    settings()->playerSettings.showDirty = false;
    QVERIFY(settings()->saveToFile());
}

void MainWindowShutdownTest::terminationSignalLeavesTheShowToTheAutosave()
{
    // The main window's close asked nothing, but the quit that follows lets every window vote,
    // and the player window's close asked about the show: the program never ended.
    auto window = makeWindow();
    PlayerWindow* player = window->playerWindow();
    // The player has to be visible, since a quitting application asks its open windows to close.
    player->show();
    makeShowDirty(player, QStringLiteral("unattended.rvs"));
    // Left alone, a question keeps the window.
    m_answerer->setChooser([](QMessageBox* box) { return box->button(QMessageBox::Cancel); });
    emit window->findChild<TerminationSignals*>()->terminationRequestedSignal();
    // The close may run from the event loop and not inside the emit, so its start is waited for.
    QTRY_VERIFY_WITH_TIMEOUT(window->closeSequence()->isClosing(), kBoxWaitMs);

    // Plays the vote the player window has in an application quit, which the test cannot let
    // happen for real.
    QVERIFY(player->close());
    QVERIFY2(m_answerer->dialogs().isEmpty(), qPrintable(m_answerer->dialogs().value(0).title));
    // The flag stays set: the changes were neither saved nor discarded on the way out.
    QVERIFY(settings()->playerSettings.showDirty);

    // The next window would restore the unsaved show and ask about it on its close.
    window.reset();
    settings()->playerSettings.showDirty = false;
    QVERIFY(settings()->saveToFile());
}

void MainWindowShutdownTest::uiScaleChangesInQuickSuccessionAskOnce()
{
    m_answerer->clickButtonWithText(QStringLiteral("Later"));
    // The three signals follow each other without a return to the event loop. One box has to come
    // of them, and it has to name the last value, 125.
    for (int percent : {110, 120, 125}) {
        settings()->miscSettings.uiScalePercent = percent;
        emit m_window->settingsWindow()->uiScaleSettingsChangedSignal();
    }
    QVERIFY(QTest::qWaitFor([this] { return !m_answerer->dialogs().isEmpty(); }, kBoxWaitMs));
    // Leaves time for a wrong second box to appear; checking right after the first would miss it.
    QTest::qWait(200);

    QCOMPARE(m_answerer->dialogs().size(), 1);
    const RavixTest::DialogAnswerer::Dialog box = m_answerer->dialogs().first();
    QCOMPARE(box.title, kRestartTitle);
    QCOMPARE(box.text,
             QStringLiteral("Changing the UI scale to 125% takes effect after restarting RAVIX.\n\nRestart now?"));
    QCOMPARE(box.buttonTexts, (QStringList{QStringLiteral("Restart now"), QStringLiteral("Later")}));
    QVERIFY(m_started.isEmpty());
    // The scale goes back to the one m_window started with, so the next case begins with nothing
    // to restart for.
    settings()->miscSettings.uiScalePercent = 100;
}

// Traces what "Later" remembers. 135 asks, and 135 again stays silent; 150 is a new value and
// asks; 100 is the scale in use, so there is nothing to restart for; 135 asks once more, because
// it is no longer the value last declined.
void MainWindowShutdownTest::uiScaleLaterIsRememberedForThatValueOnly()
{
    m_answerer->clickButtonWithText(QStringLiteral("Later"));
    // (value, asks): the window started at 100.
    const QList<QPair<int, bool>> steps{{135, true}, {135, false}, {150, true}, {100, false}, {135, true}};
    for (const auto& [percent, asks] : steps) {
        // Empties the records but keeps the "Later" answer set above, which the following steps
        // still rely on.
        m_answerer->clear();
        settings()->miscSettings.uiScalePercent = percent;
        m_window->promptUiScaleRestart();
        QCOMPARE(m_answerer->dialogs().size(), asks ? 1 : 0);
    }
    QVERIFY(m_started.isEmpty());
    settings()->miscSettings.uiScalePercent = 100;
}

void MainWindowShutdownTest::relaunchArguments_data()
{
    QTest::addColumn<QStringList>("commandLine");
    QTest::addColumn<QStringList>("expected");

    // A path with a space and a semicolon has to stay one list element, neither split nor quoted,
    // since the arguments are handed on as a list.
    const QString shellLike = QStringLiteral("dir with space; rm -rf x");
    // Five entries go in. The program name and both relaunch spellings drop out, the option and
    // its path stay, and a single --relaunch is added at the end, which makes three.
    QTest::newRow("both relaunch forms") << QStringList{QStringLiteral("/usr/bin/ravix"), QStringLiteral("-d"),
                                                        shellLike, QStringLiteral("-relaunch"),
                                                        QStringLiteral("--relaunch")}
                                         << QStringList{QStringLiteral("-d"), shellLike, QStringLiteral("--relaunch")};
    // The quote characters belong to the argument here and have to come through unchanged.
    QTest::newRow("neither") << QStringList{QStringLiteral("ravix"), QStringLiteral("-c"), QStringLiteral("\"a b\"")}
                             << QStringList{QStringLiteral("-c"), QStringLiteral("\"a b\""),
                                            QStringLiteral("--relaunch")};
    QTest::newRow("program only") << QStringList{QStringLiteral("ravix")} << QStringList{QStringLiteral("--relaunch")};
    // Started with a new settings file, a restart for the UI scale must not make yet another
    // one: it would throw away the scale it restarts for and everything set since the start.
    QTest::newRow("new settings file once")
        << QStringList{QStringLiteral("ravix"), QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("/x"),
                       QStringLiteral("--new-config")}
        << QStringList{QStringLiteral("-d"), QStringLiteral("/x"), QStringLiteral("--relaunch")};
    // The word after --config or -d is that option's value, so --new-config and -n stay here,
    // while the row above drops the same words where they stand as options.
    QTest::newRow("paths that look like options")
        << QStringList{QStringLiteral("ravix"), QStringLiteral("--config"), QStringLiteral("--new-config"),
                       QStringLiteral("-d"), QStringLiteral("-n")}
        << QStringList{QStringLiteral("--config"), QStringLiteral("--new-config"), QStringLiteral("-d"),
                       QStringLiteral("-n"), QStringLiteral("--relaunch")};
    // Only the whole word in its exact case is taken for the relaunch option, so a form with a
    // value or a capital letter is passed on.
    QTest::newRow("look-alikes stay")
        << QStringList{QStringLiteral("ravix"), QStringLiteral("--relaunch=1"), QStringLiteral("--Relaunch")}
        << QStringList{QStringLiteral("--relaunch=1"), QStringLiteral("--Relaunch"), QStringLiteral("--relaunch")};
}

void MainWindowShutdownTest::relaunchArguments()
{
    QFETCH(QStringList, commandLine);
    QFETCH(QStringList, expected);
    QCOMPARE(CloseSequence::relaunchArguments(commandLine), expected);
}

void MainWindowShutdownTest::restartNowSavesAndStartsTheProgram()
{
    auto window = makeWindow();
    // A relaunch closes without the question confirmOnClose would ask.
    settings()->miscSettings.confirmOnClose = true;
    settings()->miscSettings.uiScalePercent = 125;
    m_answerer->clickButtonWithText(QStringLiteral("Restart now"));
    RavixTest::LogCapture log;

    // The question, the save, the start and the close all happen inside this call, so the checks
    // below run without waiting.
    window->promptUiScaleRestart();

    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_started.size(), 1);
    QCOMPARE(m_started.first().program, QCoreApplication::applicationFilePath());
    // The expected list comes from the same function the program uses; the relaunchArguments rows
    // check that function's results on their own.
    QCOMPARE(m_started.first().arguments, CloseSequence::relaunchArguments(QCoreApplication::arguments()));
    QCOMPARE(m_started.first().workingFolder, QDir::currentPath());
    QVERIFY(window->closeSequence()->isClosing());
    QVERIFY(log.contains(QStringLiteral("Main window closed")));
    QSettings stored(m_instance.filePath(QStringLiteral("RAVIX.ini")), QSettings::IniFormat);
    // The new process reads its scale from this file, so a relaunch without the save would come up
    // at the old one.
    QCOMPARE(stored.value(QStringLiteral("MiscSettings/uiScalePercent")).toInt(), 125);
    window.reset();
    // This resets memory only, and RAVIX.ini keeps 125. The cases declared after this one use
    // m_window and build no further window, so a new case that does has to reckon with the stored
    // scale.
    settings()->miscSettings.uiScalePercent = 100;
}

void MainWindowShutdownTest::restartThatCannotStartKeepsRunning()
{
    m_starterSucceeds = false;
    settings()->miscSettings.uiScalePercent = 130;
    m_answerer->clickButtonWithText(QStringLiteral("Restart now"));

    m_window->promptUiScaleRestart();

    QCOMPARE(m_started.size(), 1);
    // The first box is the restart question, the second the warning that the start failed.
    QCOMPARE(m_answerer->dialogs().size(), 2);
    const RavixTest::DialogAnswerer::Dialog warning = m_answerer->dialogs().at(1);
    QCOMPARE(warning.title, kRestartTitle);
    QCOMPARE(warning.text, QStringLiteral("RAVIX could not restart automatically.\n\nPlease quit and start it again "
                                          "to apply the new UI scale."));
    QCOMPARE(warning.icon, QMessageBox::Warning);
    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->closeSequence()->isClosing());
    // A completed close leaves this pointer null, so a wrapper that is still there shows the
    // failed restart did not cost the running program its audio.
    QVERIFY(m_window->engine()->portAudioWrapper() != nullptr);

    // The relaunch skips the close question. After it failed, that exemption must not carry over
    // to the next ordinary close.
    QVERIFY(closeAsksAgain());
    settings()->miscSettings.uiScalePercent = 100;
}

void MainWindowShutdownTest::restartCancelledAtTheShowQuestionKeepsRunning()
{
    PlayerWindow* player = m_window->playerWindow();
    QVERIFY(player);
    makeShowDirty(player, QStringLiteral("cancel.rvs"));
    settings()->miscSettings.uiScalePercent = 140;
    // One chooser serves both boxes: "Restart now" exists on the first, and on the show question
    // the loop finds nothing and Cancel is taken.
    m_answerer->setChooser([](QMessageBox* box) -> QAbstractButton* {
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == QLatin1String("Restart now")) {
                return button;
            }
        }
        return box->button(QMessageBox::Cancel);
    });

    m_window->promptUiScaleRestart();

    // The show question came second and its Cancel kept RAVIX running: nothing was started.
    QCOMPARE(m_answerer->dialogs().size(), 2);
    QCOMPARE(m_answerer->dialogs().at(1).title, QStringLiteral("Unsaved Show Changes"));
    QVERIFY(m_started.isEmpty());
    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->closeSequence()->isClosing());

    // The show must be clean again before the next line, which allows exactly one box, and before
    // the shared window is finally torn down.
    player->setShowDirty(false);
    QVERIFY(closeAsksAgain());
    settings()->miscSettings.uiScalePercent = 100;
}

// Supplies main() with a QApplication. The moc file is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_MAIN(MainWindowShutdownTest)
#include "MainWindowShutdownTest.moc"
