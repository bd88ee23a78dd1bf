#pragma once

#include <functional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

class QAbstractButton;
class QDialog;
class QMessageBox;

namespace RavixTest {

// Answers the modal boxes of the process it lives in, so code that shows boxes can run in a
// test: each box that shows up is recorded (title, text, buttons), optionally printed as a
// child event line (ChildEvents.h), and answered by clicking a button. Other modal dialogs are
// accepted. It can also end the main event loop once a signal file appears, for tests that
// keep a child process running until they say so. GUI thread; create it once the application
// object exists.
class DialogAnswerer : public QObject
{
    Q_OBJECT

public:
    struct Dialog {
        QString title;
        QString text;
        QStringList buttonTexts;
    };
    // Picks the button to click; a null result falls back to the default choice.
    using Chooser = std::function<QAbstractButton*(QMessageBox*)>;

    explicit DialogAnswerer(QObject* parent = nullptr);

    // By default the first button in an accepting role (accept, yes, apply) is clicked, or
    // else the first button of the box.
    void setChooser(Chooser chooser);
    // Clicks the button with exactly this text (an empty text included).
    void clickButtonWithText(const QString& text);
    void setPrintsEvents(bool printsEvents);
    // Quits the main event loop when the file exists (checked while no box is open).
    void quitWhenFileAppears(const QString& filePath);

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

    QTimer m_pollTimer;
    Chooser m_chooser;
    bool m_printsEvents = false;
    QString m_quitFilePath;
    bool m_hasQuit = false;
    QList<Dialog> m_dialogs;
    QSet<QDialog*> m_answered;
};

} // namespace RavixTest
