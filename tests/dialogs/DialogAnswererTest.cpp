/*
 * Checks, in a running Qt event loop, that a DialogAnswerer closes the modal boxes and dialogs
 * that would otherwise block a test, and that it records what it saw. A test creates the answerer
 * before it opens a dialog, and the dialog's exec() returns once it has been answered. The test
 * then compares the dialog's result with the recorded list. Where something must happen while a
 * box is open, a single-shot timer set up beforehand runs inside that box's own loop.
 */
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "DialogAnswerer.h"
#include "RavixTest.h"

using RavixTest::DialogAnswerer;

class DialogAnswererTest : public QObject
{
    Q_OBJECT

private slots:
    void recordsEachBoxIcon_data()
    {
        QTest::addColumn<int>("icon");
        QTest::newRow("information") << static_cast<int>(QMessageBox::Information);
        QTest::newRow("warning") << static_cast<int>(QMessageBox::Warning);
        QTest::newRow("critical") << static_cast<int>(QMessageBox::Critical);
        QTest::newRow("question") << static_cast<int>(QMessageBox::Question);
    }

    void recordsEachBoxIcon()
    {
        QFETCH(int, icon);
        DialogAnswerer answerer;
        QMessageBox box(static_cast<QMessageBox::Icon>(icon), QStringLiteral("Title"), QStringLiteral("Text"),
                        QMessageBox::Ok);
        box.exec();
        QCOMPARE(answerer.dialogs().size(), 1);
        QCOMPARE(static_cast<int>(answerer.dialogs().first().icon), icon);
    }

    // A dialog under test must stay open while the boxes it opens are still answered.
    void leavesDialogsAloneByPointerAndByName_data()
    {
        QTest::addColumn<bool>("byName");
        QTest::newRow("pointer") << false;
        QTest::newRow("object name") << true;
    }

    void leavesDialogsAloneByPointerAndByName()
    {
        QFETCH(bool, byName);
        DialogAnswerer answerer;
        QDialog dialog;
        dialog.setObjectName(QStringLiteral("ServerWindow"));
        if (byName) {
            answerer.leaveAloneObjectNames({QStringLiteral("ServerWindow")});
        } else {
            answerer.leaveAlone(&dialog);
        }
        // NoButton cannot be mistaken for the Yes expected below, so the final comparison also
        // fails if the timer's lambda did not get as far as an answer.
        QMessageBox::StandardButton boxAnswer = QMessageBox::NoButton;
        bool wasStillOpen = false;
        QTimer::singleShot(0, &dialog, [&]() {
            boxAnswer = QMessageBox::question(&dialog, QStringLiteral("Delete"), QStringLiteral("Sure?"));
            // Several polls have passed while the box was open: the dialog was not touched.
            wasStillOpen = dialog.isVisible();
            // QDialog's usual results are 0 and 1, so an exec() that returns 42 was ended by this
            // line and not by the answerer.
            dialog.done(42);
        });
        QCOMPARE(dialog.exec(), 42);
        QVERIFY(wasStillOpen);
        QCOMPARE(boxAnswer, QMessageBox::Yes);
        QCOMPARE(answerer.dialogs().size(), 1);
        QCOMPARE(answerer.dialogs().first().title, QStringLiteral("Delete"));
    }

    // The managers are made once and shown again: a second showing was left open.
    void answersAReusedDialogEachTimeItShows()
    {
        DialogAnswerer answerer;
        QDialog dialog;
        dialog.setWindowTitle(QStringLiteral("RAVIX Server Manager"));
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(answerer.dialogs().size(), 2);
    }

    void givesOtherDialogsToTheHandler()
    {
        DialogAnswerer answerer;
        // accept() ends the input dialog's loop, so getText() returns the text set just before it
        // and puts true in ok.
        answerer.setDialogHandler([](QDialog* dialog) {
            auto* input = qobject_cast<QInputDialog*>(dialog);
            QVERIFY(input);
            input->setTextValue(QStringLiteral("Morning show"));
            input->accept();
        });
        bool ok = false;
        const QString text =
            QInputDialog::getText(nullptr, QStringLiteral("New scheduler"), QStringLiteral("Name:"), QLineEdit::Normal,
                                  QString(), &ok);
        QVERIFY(ok);
        QCOMPARE(text, QStringLiteral("Morning show"));
        QCOMPARE(answerer.dialogs().first().icon, QMessageBox::NoIcon);
    }

    void holdsBoxesForTheDelay()
    {
        DialogAnswerer answerer;
        answerer.setAnswerDelayMs(300);
        // The clock starts before the box opens, so elapsed() covers the whole time the box was
        // up; 300 ms or more means the delay was kept.
        QElapsedTimer clock;
        clock.start();
        QMessageBox::information(nullptr, QStringLiteral("Held"), QStringLiteral("Text"));
        QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(answerer.dialogs().size(), 1);
    }

    void answersOnceTheFileAppears()
    {
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("answer"));
        DialogAnswerer answerer;
        answerer.answerWhenFileAppears(file);
        // Starts at -1 so that the 0 checked later proves the timer ran while the box was open and
        // found nothing recorded yet.
        int recordedWhileWaiting = -1;
        QTimer::singleShot(200, [&]() {
            recordedWhileWaiting = int(answerer.dialogs().size());
            QFile(file).open(QIODevice::WriteOnly);
        });
        QMessageBox::warning(nullptr, QStringLiteral("Gated"), QStringLiteral("Text"));
        QCOMPARE(recordedWhileWaiting, 0);
        QCOMPARE(answerer.dialogs().size(), 1);
        QCOMPARE(answerer.dialogs().first().title, QStringLiteral("Gated"));
    }
};

// The class is defined in a .cpp file, so moc's output for its Q_OBJECT has to be included after
// it.
RAVIX_TEST_MAIN(DialogAnswererTest)
#include "DialogAnswererTest.moc"
