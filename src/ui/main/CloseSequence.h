#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class MainWindow;
class QCloseEvent;
class QWidget;

// The window's close in order: the questions that may cancel it, then everything it stops,
// saves and deletes, which nothing can cancel; the ways in that nobody may be there to answer
// (a termination signal, the remote QUIT); and the restart that applies a new UI scale, which
// is a close that starts the program again once it can no longer be cancelled. The window's
// child. GUI thread.
class CloseSequence : public QObject
{
    Q_OBJECT

public:
    // Seam for tests: how the relaunch starts the program (QProcess::startDetached with the
    // arguments as a list by default); true when it started. An empty function restores it.
    using ProcessStarter =
        std::function<bool(const QString& program, const QStringList& arguments, const QString& workingFolder)>;
    static void replaceProcessStarter(ProcessStarter starter);
    // The relaunched program's arguments: the command line without the program, every
    // "-relaunch", "--relaunch", "-n" and "--new-config" left out (not the value of a -c or
    // -d) and one "--relaunch" at the end.
    static QStringList relaunchArguments(const QStringList& commandLine);

    explicit CloseSequence(MainWindow& window);

    // The window's close event: true when the window closes and the event is accepted, false
    // when the close is cancelled or waits for the sequence under way.
    bool handleCloseEvent(QCloseEvent* event);
    // From the point the close can no longer be cancelled: start requests do nothing.
    bool isClosing() const { return m_isClosing; }
    // Saves the settings and closes the window without the close question; the new program
    // starts once the close can no longer be cancelled.
    void relaunchApplication();
    // The remote QUIT, from the event loop: the close without its question, or, while the
    // close asks, the close under way taken over.
    void quitFromCommand();

public slots:
    // SIGTERM, SIGINT or SIGHUP: the close of the remote QUIT, later from the event loop,
    // without the close and unsaved-show questions.
    void quitFromSignal();

private:
    // The close question and the player's show question; false when the close is cancelled.
    bool mayClose();
    // A remote QUIT or a termination signal while mayClose asks: the close under way goes on
    // unattended, its open questions ended unanswered.
    void takeOverAskingClose();
    // A relaunch marked by relaunchApplication starts the new program here; false when it
    // could not, and the close is then cancelled.
    bool startPendingRelaunch();
    // Everything the close stops, saves and deletes, in order; nothing of it can be cancelled.
    void runCloseSequence();

    MainWindow& m_window;
    bool m_isClosing = false;
    bool m_isRelaunchPending = false;
    // The close may ask for confirmation; the remote QUIT and a relaunch clear it.
    bool m_confirmOnCloseArmed = true;
    // A close asked for by a termination signal, or by a remote QUIT while the close asked:
    // nobody may be there to answer a question.
    bool m_isCloseUnattended = false;
    // While mayClose waits for an answer. A second close() meanwhile would be taken by Qt as
    // accepted without a close event: the window would go, the close sequence never run.
    bool m_isAskingToClose = false;
    // The modal dialog open before the close asked; the questions above it are the close's.
    QPointer<QWidget> m_modalBeforeCloseQuestions;
};
