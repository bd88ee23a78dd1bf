#pragma once

#include <functional>

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

class QAbstractButton;
class QDialog;

namespace RavixTest {

// Comma-separated object names of modal dialogs a child process's answerer leaves open.
constexpr char kLeaveAloneVariable[] = "RAVIX_TEST_LEAVE_ALONE";
// A child process's answerer answers boxes only once the file of this path exists.
constexpr char kAnswerFileVariable[] = "RAVIX_TEST_ANSWER_FILE";

// Answers the modal boxes of the process it lives in, so code that shows boxes can run in a
// test: each box that shows up is recorded (title, text, buttons), optionally printed as a
// child event line (ChildEvents.h), and answered by clicking a button. Other modal dialogs are
// accepted, or given to a handler the test sets; dialogs under test can be left alone, by
// pointer or by object name. It can also end the main event loop once a signal file appears, for tests that
// keep a child process running until they say so, and hold boxes open for a while or until a
// file appears, for tests that look at a box while it is up. GUI thread; create it once the application
// object exists.
class DialogAnswerer : public QObject
{
    Q_OBJECT

public:
    struct Dialog {
        QString title;
        QString text;
        QStringList buttonTexts;
        // NoIcon for modal dialogs that are not message boxes.
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };
    // Picks the button to click; a null result falls back to the default choice.
    using Chooser = std::function<QAbstractButton*(QMessageBox*)>;
    // Answers a modal dialog that is not a message box (fills it, clicks a button, accepts or
    // rejects it); it must close the dialog or leave it to the test.
    using DialogHandler = std::function<void(QDialog*)>;

    explicit DialogAnswerer(QObject* parent = nullptr);

    // By default the first button in an accepting role (accept, yes, apply) is clicked, or
    // else the first button of the box.
    void setChooser(Chooser chooser);
    // Clicks the button with exactly this text (an empty text included).
    void clickButtonWithText(const QString& text);
    // Modal dialogs that are not message boxes go to this handler instead of being accepted.
    void setDialogHandler(DialogHandler handler);
    // Never answers this dialog, so a dialog under test stays open while the test drives it;
    // the boxes it opens are still answered.
    void leaveAlone(QDialog* dialog);
    // Never answers modal dialogs with one of these object names ("ServerWindow"). A child
    // process takes the names from kLeaveAloneVariable, comma-separated.
    void leaveAloneObjectNames(const QStringList& objectNames);
    void setPrintsEvents(bool printsEvents);
    // Quits the main event loop when the file exists (checked while no box is open).
    void quitWhenFileAppears(const QString& filePath);
    // Each box stays open this long after it was first seen before it is recorded and
    // answered, so the code that showed it runs its event loop meanwhile (0: at once).
    void setAnswerDelayMs(int delayMs);
    // Boxes are left open, unrecorded, until the file exists (an empty path: always answer).
    void answerWhenFileAppears(const QString& filePath);

    QList<Dialog> dialogs() const;
    void clear();

signals:
    void dialogAnsweredSignal(const QString& title, const QString& text);

private slots:
    void pollSlot();

private:
    void answer(QMessageBox* box);
    void answer(QDialog* dialog);
    QAbstractButton* defaultChoice(QMessageBox* box) const;
    // Whether the dialog may be answered now; starts its delay when first seen.
    bool isDueForAnswer(QDialog* dialog);

    QTimer m_pollTimer;
    Chooser m_chooser;
    bool m_printsEvents = false;
    QString m_quitFilePath;
    bool m_hasQuit = false;
    int m_answerDelayMs = 0;
    QString m_answerFilePath;
    // When each dialog waiting for its delay was first seen, in ms of m_clock.
    QHash<QDialog*, qint64> m_firstSeenMs;
    QElapsedTimer m_clock;
    QList<Dialog> m_dialogs;
    QSet<QDialog*> m_answered;
    QSet<QDialog*> m_watched;
    DialogHandler m_dialogHandler;
    QList<QPointer<QDialog>> m_leftAlone;
    QStringList m_leftAloneNames;
};

} // namespace RavixTest
