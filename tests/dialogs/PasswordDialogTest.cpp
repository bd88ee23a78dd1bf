/*
 * Runs the password dialogs and the password and certificate parts of the settings page with real
 * widgets and a real store on disk. Each case gets a fresh store folder, puts the store into a
 * starting state and installs a handler on the answerer. It then makes a call that blocks in a
 * dialog's event loop, while the handler types and clicks inside that dialog. After the call
 * returns, the case checks the result, the unlock state, the lock file and the list of dialogs
 * that were opened. The store and the dialog's unlock, clock and wait settings are process-wide,
 * so init() must put them back before each case.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>

#include "DialogAnswerer.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "ui/dialogs/PasswordDialog.h"
#include "ui/dialogs/SettingsWindow.h"

using RavixTest::DialogAnswerer;

namespace {

// The correct password of nearly every case. cleanup() searches the log for it, so it has to be a
// text that no ordinary message would contain.
const QString kPassword = QStringLiteral("Studio-Key 7");
// A template for wrong passwords: kWrong.arg(2) gives "guess-2". Only the numbers 0 to 5 are
// searched for in the log by cleanup(), so a case with more attempts must widen that loop.
const QString kWrong = QStringLiteral("guess-%1");

// The store is one shared object for the whole run. init() points it at a new folder, so a path
// read from it is valid only within the current case.
SettingsManager* store()
{
    return SettingsManager::instance();
}

// Finds a button by its exact visible text. Mnemonic ampersands are removed first, from a copy, so
// "&Cancel" matches "Cancel" and the button itself is unchanged. Returns null when no button
// matches.
QPushButton* buttonWithText(QDialog* dialog, const QString& text)
{
    const QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (button->text().remove(QLatin1Char('&')) == text) {
            return button;
        }
    }
    return nullptr;
}

// Tells the password fields apart by placeholder, which is how one helper serves dialogs with one,
// two or three fields. Returns null when the dialog has no such field, which callers that do not
// check would dereference.
QLineEdit* fieldWithPlaceholder(QDialog* dialog, const QString& placeholder)
{
    const QList<QLineEdit*> fields = dialog->findChildren<QLineEdit*>();
    for (QLineEdit* field : fields) {
        if (field->placeholderText() == placeholder) {
            return field;
        }
    }
    return nullptr;
}

// The red error line's text; empty while it is hidden.
QString errorText(QDialog* dialog)
{
    const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        // The error line is recognised by its exact style sheet, so a change of that style in the
        // dialog must be repeated here.
        if (label->styleSheet() == QLatin1String("color: red;")) {
            // isVisibleTo() asks whether the label would show if the dialog did. That makes the
            // answer right for a dialog that was built but never opened, as in
            // unlockPromptLayout().
            return label->isVisibleTo(dialog) ? label->text() : QString();
        }
    }
    // A text that equals neither an expected error nor the empty string, so a missing label fails
    // the comparison instead of passing for "no error".
    return QStringLiteral("<no error label>");
}

// Lists the texts in the order findChildren() returns the labels. Labels without text are left
// out, so an unused error or status line does not appear, but a hidden label that has text does.
QStringList labelTexts(QDialog* dialog)
{
    QStringList texts;
    const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        if (!label->text().isEmpty()) {
            texts.append(label->text());
        }
    }
    return texts;
}

// Waits until the check of a try has ended (it runs on a pool thread).
void waitForCheck()
{
    // The macro keeps processing events while it waits, so the result of the check can reach the
    // dialog. On a timeout it records the failure and returns from this helper only; the calling
    // case goes on.
    QTRY_VERIFY_WITH_TIMEOUT(!PasswordDialog::isCheckingPassword(), 20000);
}

// Types into the field and waits until the dialog takes input again (the wait after a wrong
// password is shortened by the test).
void typeAndPress(QDialog* dialog, QLineEdit* field, const QString& text, const QString& buttonText)
{
    // The field is disabled during a check and during the wait after a wrong password, so this
    // line is what lets a handler call the helper several times in a row. As in waitForCheck(), a
    // failure here leaves only the helper.
    QTRY_VERIFY(field->isEnabled());
    field->setText(text);
    QPushButton* button = buttonWithText(dialog, buttonText);
    QVERIFY2(button != nullptr, qPrintable(buttonText));
    QTRY_VERIFY(button->isEnabled());
    button->click();
}

} // namespace

// The private slots are run by Qt Test in the order of their declaration, and a slot ending in
// _data supplies the rows for the slot of the same name. init() and cleanup() run around each row,
// not just around each slot.
class PasswordDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noPasswordOpensEveryGateWithoutAWindow();
    void unlockPromptLayout();
    void wrongPasswordsKeepThePromptOpen();
    void returnIsThisTimeOnly();
    void fiveMinutesFollowTheMonotonicClock();
    void untilRestartAndCancel_data();
    void untilRestartAndCancel();
    void newPasswordChecks_data();
    void newPasswordChecks();
    void wrongTriesWaitLongerEachTime();
    void waitRunsOnATimerInRealTime();
    void waitHoldsForEveryLaterDialog_data();
    void waitHoldsForEveryLaterDialog();
    void closingDuringTheCheckStillCostsTheWait();
    void checkRunsOffTheGuiThread();
    void checkIsNotQueuedBehindBusyPoolThreads();

    void pageWithoutPassword();
    void setChangeAndRemoveThroughThePage();
    void removeAsksForThePassword();
    void cancelChangesNothing();
    void failedWriteIsReported();
    void protectionBoxWritesTheLockAtOnce();
    void certificateFields_data();
    void certificateFields();
    void certificateChoices();
    void toleranceBoxesStoreAndAnnounce_data();
    void toleranceBoxesStoreAndAnnounce();
    void readOnlyLockStopsEveryChange();
    void readOnlyFolderKeepsThePassword();

private:
    // Stores a password directly, without a dialog, as the starting state of a case.
    void setStorePassword(const QString& password);
    // Builds the settings window and fills its widgets from the store.
    std::unique_ptr<SettingsWindow> filledWindow();
    QString lockPath() const { return store()->getPasswordFilePath(); }

    // One temporary folder for the whole run, holding a subfolder per case. It is deleted with its
    // content when the test object goes.
    QTemporaryDir m_folder;
    // Numbers the subfolders store-1, store-2 and so on. It only grows, so no case meets the lock
    // file of an earlier one.
    int m_storeCount = 0;
    // Answers and records the dialogs of the current case. It is made anew in init(), so
    // dialogs().size() counts from zero in each case.
    std::unique_ptr<DialogAnswerer> m_answerer;
    // Collects the log output of the current case, which cleanup() searches for typed passwords.
    std::unique_ptr<RavixTest::LogCapture> m_log;
    // The time in milliseconds that PasswordDialog reads in place of the real clock. It stands
    // still unless a case moves it. The waits after wrong passwords run out although no case
    // advances it for them, so they must not be tied to this value.
    qint64 m_clockMs = 0;
    // The passwords that must not show up in the log. A case that types another one has to append
    // it here.
    QStringList m_typed;
};

void PasswordDialogTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // The replacement captures this, so it may be called only while the test object lives. It is
    // installed once, since init() resets the unlock but not the clock.
    PasswordDialog::replaceClock([this] { return m_clockMs; });
}

void PasswordDialogTest::init()
{
    // The counter is raised before use, so the first case works in store-1. Data rows count as
    // cases of their own here.
    const QString folder = m_folder.filePath(QStringLiteral("store-%1").arg(++m_storeCount));
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(store()->init(folder + QStringLiteral("/RAVIX.ini")), SettingsManager::Success);
    // Moving the store to a new folder is not relied on to clear these public members. They are
    // reset by hand, so a case that changes them cannot influence the next one.
    store()->securitySettings = {};
    store()->protectionFlags.fill(true);
    PasswordDialog::resetUnlock();
    // With a first wait of 1 ms, the doubling waits of 1, 2, 4 ms hardly slow a case that types
    // wrong passwords. Cases about the wait itself set their own value afterwards.
    PasswordDialog::setFirstWaitMs(1);
    // A check a case left under way is over before the next case's dialogs open.
    waitForCheck();
    // This has to follow waitForCheck(): a check still running from a closed dialog counts its
    // wrong try when it ends, and would leave a count and a wait behind if the tries were cleared
    // first.
    PasswordDialog::clearWrongTries();
    m_answerer = std::make_unique<DialogAnswerer>();
    m_log = std::make_unique<RavixTest::LogCapture>();
    // Assigned, not appended, so passwords added by an earlier row are dropped.
    m_typed = {kPassword, QStringLiteral("New Key 8")};
}

void PasswordDialogTest::cleanup()
{
    // No typed password may reach the log, whatever the case did.
    for (const QString& typed : std::as_const(m_typed)) {
        QVERIFY2(!m_log->anyContains(typed), qPrintable(typed));
    }
    // Six is the largest number of attempts in a case, made by wrongTriesWaitLongerEachTime(), so
    // this covers guess-0 to guess-5.
    for (int attempt = 0; attempt < 6; ++attempt) {
        QVERIFY(!m_log->anyContains(kWrong.arg(attempt)));
    }
    m_answerer.reset();
    m_log.reset();
}

void PasswordDialogTest::setStorePassword(const QString& password)
{
    // A failed check here ends only this helper, not the case that called it.
    QVERIFY(store()->setPassword(password));
    QVERIFY(store()->isPasswordSet());
}

std::unique_ptr<SettingsWindow> PasswordDialogTest::filledWindow()
{
    auto window = std::make_unique<SettingsWindow>();
    // The widgets take their values from the store at this moment. Flags or certificate paths that
    // a case wants to see on the page must therefore be set before it calls this method.
    window->setSettingsWidgets();
    return window;
}

// Without a password both gates must answer true at once. No handler is installed, and the final
// count of zero dialogs proves that nothing was opened.
void PasswordDialogTest::noPasswordOpensEveryGateWithoutAWindow()
{
    QVERIFY(!QFile::exists(lockPath()));
    QVERIFY(PasswordDialog::requestUnlock(nullptr));
    QVERIFY(PasswordDialog::verifyPassword(nullptr));
    // An empty lock file, or one without a hash, is no password either.
    for (const QByteArray& content : {QByteArray(), QByteArray("[Protection]\nsettings=true\n")}) {
        QFile file(lockPath());
        // Opening for writing truncates the file, so the second content replaces the first.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing flushes the content to disk before the gates look at the file.
        file.close();
        QVERIFY(PasswordDialog::requestUnlock(nullptr));
        QVERIFY(PasswordDialog::verifyPassword(nullptr));
    }
    QCOMPARE(m_answerer->dialogs().size(), 0);
}

void PasswordDialogTest::unlockPromptLayout()
{
    // The prompt is only constructed and never shown, so this case needs no handler.
    PasswordDialog prompt;
    QCOMPARE(prompt.windowTitle(), QStringLiteral("Password Required"));
    QVERIFY(prompt.minimumWidth() >= 350);
    QVERIFY(prompt.isModal());
    // The error and status lines must have no text yet, or they would be listed here too.
    QCOMPARE(labelTexts(&prompt), (QStringList{"Enter password:", "Unlock settings:"}));
    QLineEdit* field = fieldWithPlaceholder(&prompt, "Password");
    QVERIFY(field != nullptr);
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    QStringList buttons;
    for (QPushButton* button : prompt.findChildren<QPushButton*>()) {
        buttons.append(button->text());
    }
    // The order counts as well: the list follows the order in which the buttons were added to the
    // dialog.
    QCOMPARE(buttons, (QStringList{"This Time Only", "For 5 Minutes", "Until App Restart", "Cancel"}));
    QCOMPARE(errorText(&prompt), QString());
}

void PasswordDialogTest::wrongPasswordsKeepThePromptOpen()
{
    setStorePassword(kPassword);
    QStringList errors;
    QStringList leftInField;
    // The handler runs while requestUnlock() below is blocked in the dialog. It refers to locals
    // of this method, so a dialog opened after they are gone must not reach it.
    m_answerer->setDialogHandler([&](QDialog* dialog) {
        QLineEdit* field = fieldWithPlaceholder(dialog, "Password");
        for (int attempt = 0; attempt < 3; ++attempt) {
            typeAndPress(dialog, field, kWrong.arg(attempt), "This Time Only");
            waitForCheck();
            // A wrong password must not end the dialog. If it did, the next attempt would have no
            // field to type into.
            QVERIFY(dialog->isVisible());
            errors.append(errorText(dialog));
            leftInField.append(field->text());
        }
        typeAndPress(dialog, field, kPassword, "For 5 Minutes");
    });
    QVERIFY(PasswordDialog::requestUnlock(nullptr));
    QCOMPARE(errors, QStringList(3, "Incorrect password. Please try again."));
    // The field has to be emptied after each wrong try, so the three recorded texts are all empty.
    QCOMPARE(leftInField, QStringList(3, QString()));
    QCOMPARE(PasswordDialog::unlockMode(), PasswordDialog::ForFiveMinutes);
    // Three wrong tries came before, so zero shows that the right password resets the count.
    QCOMPARE(PasswordDialog::wrongTriesInARow(), 0);
}

void PasswordDialogTest::returnIsThisTimeOnly()
{
    setStorePassword(kPassword);
    m_answerer->setDialogHandler([](QDialog* dialog) {
        QLineEdit* field = fieldWithPlaceholder(dialog, "Password");
        field->setText(kPassword);
        // Return in the field must act like "This Time Only", the choice that leaves no unlock
        // behind.
        QTest::keyClick(field, Qt::Key_Return);
    });
    QVERIFY(PasswordDialog::requestUnlock(nullptr));
    QCOMPARE(PasswordDialog::unlockMode(), PasswordDialog::NotUnlocked);
    // The same handler answers again. Because the first unlock held for one request only, this one
    // has to open a second dialog.
    QVERIFY(PasswordDialog::requestUnlock(nullptr));
    QCOMPARE(m_answerer->dialogs().size(), 2);
}

void PasswordDialogTest::fiveMinutesFollowTheMonotonicClock()
{
    setStorePassword(kPassword);
    m_answerer->setDialogHandler([](QDialog* dialog) {
        typeAndPress(dialog, fieldWithPlaceholder(dialog, "Password"), kPassword, "For 5 Minutes");
    });
    // The unlock is given at 1000000 on the test's clock, so five minutes, or 300000 ms, end at
    // 1300000.
    m_clockMs = 1000000;
    QVERIFY(PasswordDialog::requestUnlock(nullptr));
    QCOMPARE(m_answerer->dialogs().size(), 1);

    // Now 1299000, one second before the end: the request passes and the dialog count stays at 1.
    m_clockMs += 299 * 1000;
    QVERIFY(PasswordDialog::isUnlocked());
    QVERIFY(PasswordDialog::requestUnlock(nullptr));
    QCOMPARE(m_answerer->dialogs().size(), 1);

    // Now exactly 1300000. The unlock must already be over at the limit itself, not just after it.
    m_clockMs += 1000;
    QVERIFY(!PasswordDialog::isUnlocked());
    QCOMPARE(PasswordDialog::unlockMode(), PasswordDialog::NotUnlocked);
    // This handler refuses, so a false result together with a second dialog shows that the prompt
    // really came back.
    m_answerer->setDialogHandler([](QDialog* dialog) { dialog->reject(); });
    QVERIFY(!PasswordDialog::requestUnlock(nullptr));
    QCOMPARE(m_answerer->dialogs().size(), 2);
}

// The column "how" holds either the text of a button to click or one of the words "Escape" and
// "close", which the handler tests for before it looks for a button.
void PasswordDialogTest::untilRestartAndCancel_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("mode");
    QTest::newRow("until restart") << "Until App Restart" << true << int(PasswordDialog::UntilAppRestart);
    QTest::newRow("cancel") << "Cancel" << false << int(PasswordDialog::NotUnlocked);
    QTest::newRow("escape") << "Escape" << false << int(PasswordDialog::NotUnlocked);
    QTest::newRow("close") << "close" << false << int(PasswordDialog::NotUnlocked);
}

void PasswordDialogTest::untilRestartAndCancel()
{
    QFETCH(QString, how);
    QFETCH(bool, result);
    QFETCH(int, mode);
    setStorePassword(kPassword);
    m_answerer->setDialogHandler([how](QDialog* dialog) {
        QLineEdit* field = fieldWithPlaceholder(dialog, "Password");
        // The right password is typed in the refusing rows too. They show that leaving the dialog
        // does not count as unlocking, even with a correct password in the field.
        field->setText(kPassword);
        if (how == QLatin1String("Escape")) {
            QTest::keyClick(field, Qt::Key_Escape);
        } else if (how == QLatin1String("close")) {
            dialog->close();
        } else {
            buttonWithText(dialog, how)->click();
        }
    });
    QCOMPARE(PasswordDialog::requestUnlock(nullptr), result);
    QCOMPARE(int(PasswordDialog::unlockMode()), mode);
    if (result) {
        // A whole day passes on the test's clock. An unlock until restart has no time limit, so
        // the request must pass with still only one dialog.
        m_clockMs += 24LL * 3600 * 1000;
        QVERIFY(PasswordDialog::requestUnlock(nullptr));
        QCOMPARE(m_answerer->dialogs().size(), 1);
    }
}

// An empty "error" means that the dialog accepts the input, an empty "clearedField" that no field
// is looked at afterwards, and an empty "result" that no password is returned.
void PasswordDialogTest::newPasswordChecks_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("newText");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("clearedField");
    QTest::addColumn<QString>("result");
    // Checked in this order: the wrong current password comes before the empty new one.
    QTest::newRow("wrong current") << "nope" << "" << "" << "Current password is incorrect."
                                   << "Current password" << "";
    // The confirmation "x" differs from the empty new password as well, so this row also fixes
    // that emptiness is tested before the match.
    QTest::newRow("empty new") << kPassword << "" << "x" << "Password cannot be empty." << "" << "";
    QTest::newRow("empty confirm") << kPassword << "abc" << "" << "Passwords do not match."
                                   << "Confirm password" << "";
    QTest::newRow("case differs") << kPassword << "abc" << "ABC" << "Passwords do not match."
                                  << "Confirm password" << "";
    // Three blanks are a valid password and must come back untrimmed.
    QTest::newRow("blanks") << kPassword << "   " << "   " << "" << "" << "   ";
    // The text has 9 characters, so 200 repeats make a password of 1800 characters, none of which
    // may be cut or altered.
    QTest::newRow("non-latin, long") << kPassword << QString(QStringLiteral("Студия-放送")).repeated(200)
                                     << QString(QStringLiteral("Студия-放送")).repeated(200) << "" << ""
                                     << QString(QStringLiteral("Студия-放送")).repeated(200);
}

void PasswordDialogTest::newPasswordChecks()
{
    QFETCH(QString, current);
    QFETCH(QString, newText);
    QFETCH(QString, confirm);
    QFETCH(QString, error);
    QFETCH(QString, clearedField);
    QFETCH(QString, result);
    setStorePassword(kPassword);
    // Puts the row's own current password, such as "nope", on the list that cleanup() searches for
    // in the log.
    m_typed.append(current);
    QString shownError;
    // A marker that is not empty. If the handler never reads the field, the comparison with an
    // empty text below fails instead of passing by accident.
    QString clearedText = QStringLiteral("<not looked at>");
    m_answerer->setDialogHandler([&](QDialog* dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Set Password"));
        for (QLineEdit* field : dialog->findChildren<QLineEdit*>()) {
            QCOMPARE(field->echoMode(), QLineEdit::Password);
        }
        fieldWithPlaceholder(dialog, "Current password")->setText(current);
        fieldWithPlaceholder(dialog, "New password")->setText(newText);
        fieldWithPlaceholder(dialog, "Confirm password")->setText(confirm);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        waitForCheck();
        // An accepted dialog has closed by now. One that is still visible has refused the input,
        // and it must be rejected here or getNewPassword() would never return.
        if (dialog->isVisible()) {
            shownError = errorText(dialog);
            if (!clearedField.isEmpty()) {
                clearedText = fieldWithPlaceholder(dialog, clearedField)->text();
            }
            dialog->reject();
        }
    });
    // With true the dialog also asks for the current password, and the handler relies on that
    // field being there.
    const QString returned = PasswordDialog::getNewPassword(nullptr, true);
    QCOMPARE(shownError, error);
    QCOMPARE(returned, result);
    // Comparing strings treats null and empty as equal, so this line is needed to check that a
    // refusal returns a null string.
    QCOMPARE(returned.isNull(), result.isEmpty());
    if (!clearedField.isEmpty()) {
        QCOMPARE(clearedText, QString());
    }
    if (!result.isEmpty()) {
        QVERIFY(store()->setPassword(returned));
        QVERIFY(store()->checkPassword(result));
        // For the three blanks the trimmed text is empty and must not open the store. Rows without
        // blanks at the ends skip this, as trimming changes nothing there.
        if (result.trimmed() != result) {
            QVERIFY(!store()->checkPassword(result.trimmed()));
        }
    }
}

void PasswordDialogTest::wrongTriesWaitLongerEachTime()
{
    setStorePassword(kPassword);
    PasswordDialog::setFirstWaitMs(40);
    // 40, 80, 160, 320, 640, then no longer than 640.
    const qint64 expected[] = {40, 80, 160, 320, 640, 640};
    QList<qint64> waits;
    QList<qint64> waitsLeft;
    m_answerer->setDialogHandler([&](QDialog* dialog) {
        QLineEdit* field = fieldWithPlaceholder(dialog, "Password");
        QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        QPushButton* cancel = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
        for (int attempt = 0; attempt < 6; ++attempt) {
            field->setText(kWrong.arg(attempt));
            // From the press: the wait starts once the check has found the password wrong.
            QElapsedTimer waited;
            waited.start();
            ok->click();
            waitForCheck();
            // Read after the check has ended, when part of the wait may have passed. The value can
            // therefore be at most the full wait, which is the upper bound tested below.
            waitsLeft.append(PasswordDialog::remainingWaitMs());
            QCOMPARE(errorText(dialog), QStringLiteral("Incorrect password."));
            // The shortest waits may be over by now: the field is held exactly while one lasts.
            if (PasswordDialog::remainingWaitMs() > 0) {
                QVERIFY(!field->isEnabled() && !ok->isEnabled());
            }
            // The user must be able to leave the dialog while a wait holds the other controls.
            QVERIFY(cancel->isEnabled());
            QTRY_VERIFY_WITH_TIMEOUT(field->isEnabled() && ok->isEnabled(), 5000);
            waits.append(waited.elapsed());
        }
        typeAndPress(dialog, field, kPassword, "OK");
    });
    QVERIFY(PasswordDialog::verifyPassword(nullptr));
    QCOMPARE(waits.size(), 6);
    for (int attempt = 0; attempt < 6; ++attempt) {
        // The two lines hold the wait from both sides, with 5 ms of slack below. For the third
        // attempt, the time from press to release must be at least 155 ms and the rest of the wait
        // at most 160 ms.
        QVERIFY2(waits.at(attempt) >= expected[attempt] - 5, qPrintable(QString::number(waits.at(attempt))));
        QVERIFY2(waitsLeft.at(attempt) <= expected[attempt], qPrintable(QString::number(waitsLeft.at(attempt))));
    }
    QCOMPARE(PasswordDialog::wrongTriesInARow(), 0);
}

void PasswordDialogTest::waitRunsOnATimerInRealTime()
{
    // The back-off must not block the GUI thread that carries the live streams. The test
    // only reacts to timers of the prompt's own event loop, so nothing of it blocks either.
    setStorePassword(kPassword);
    // Undoes the 1 ms set by init(). The bounds below expect about 500 ms for the first wait and
    // 1000 ms for the second.
    PasswordDialog::setFirstWaitMs(-1);
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(10);
    // The ticks are counted in the GUI thread's event loop, so they stop if anything blocks that
    // thread.
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start();
    QPointer<QDialog> prompt;
    // The handler only remembers the dialog and returns at once; the driver timer does the typing.
    // The guarded pointer becomes null when the dialog is destroyed, which the driver checks on
    // each tick.
    m_answerer->setDialogHandler([&prompt](QDialog* dialog) { prompt = dialog; });

    QList<qint64> waits;
    QList<int> ticksDuringWait;
    QStringList enabledWhileWaiting;
    int ticksBefore = 0;
    QElapsedTimer waited;
    bool waiting = false;
    QTimer driver;
    driver.setInterval(2);
    // A small state machine, run every 2 ms. When not waiting, it types a wrong password and
    // starts the measurement. When waiting, it returns until the field is enabled again and then
    // records the time and ticks. After two recorded waits it presses Escape.
    connect(&driver, &QTimer::timeout, this, [&] {
        if (prompt.isNull() || !prompt->isVisible()) {
            return;
        }
        QLineEdit* field = fieldWithPlaceholder(prompt, "Password");
        if (waiting) {
            if (!field->isEnabled()) {
                return;
            }
            waiting = false;
            waits.append(waited.elapsed());
            ticksDuringWait.append(ticks - ticksBefore);
        }
        if (waits.size() == 2) {
            QTest::keyClick(field, Qt::Key_Escape);
            return;
        }
        // The number of finished waits serves as the attempt number, giving guess-0 and then
        // guess-1.
        field->setText(kWrong.arg(waits.size()));
        buttonWithText(prompt, "This Time Only")->click();
        // Looked at right after the click, before any event is processed, so the buttons must be
        // disabled by the click itself. Only "Cancel" may be found enabled, once per attempt.
        for (const QString& text : QStringList{"This Time Only", "For 5 Minutes", "Until App Restart", "Cancel"}) {
            if (buttonWithText(prompt, text)->isEnabled()) {
                enabledWhileWaiting.append(text);
            }
        }
        ticksBefore = ticks;
        waited.start();
        waiting = true;
    });
    // Must be started before requestUnlock(), which does not return until the driver has pressed
    // Escape.
    driver.start();
    QVERIFY(!PasswordDialog::requestUnlock(nullptr));
    // Stopped so that it does not go on running in the event loop of the dialog opened further
    // down.
    driver.stop();
    QCOMPARE(waits.size(), 2);
    QCOMPARE(enabledWhileWaiting, QStringList(2, "Cancel"));
    QVERIFY2(waits.at(0) >= 490 && waits.at(1) >= 990,
             qPrintable(QStringLiteral("%1 %2").arg(waits.at(0)).arg(waits.at(1))));
    // At 10 ms per tick, a free event loop gives about 50 ticks in the first wait and 100 in the
    // second. Less than half of that is asked for, to allow for a loaded machine.
    QVERIFY2(ticksDuringWait.at(0) >= 20 && ticksDuringWait.at(1) >= 40,
             qPrintable(QStringLiteral("%1 %2").arg(ticksDuringWait.at(0)).arg(ticksDuringWait.at(1))));
    // The count is process-wide and only a right password resets it.
    QCOMPARE(PasswordDialog::wrongTriesInARow(), 2);
    PasswordDialog::setFirstWaitMs(1);
    m_answerer->setDialogHandler([](QDialog* dialog) {
        typeAndPress(dialog, fieldWithPlaceholder(dialog, "Password"), kPassword, "OK");
    });
    QVERIFY(PasswordDialog::verifyPassword(nullptr));
    QCOMPARE(PasswordDialog::wrongTriesInARow(), 0);
}

// "kind" selects the call that opens the second dialog. The other two columns name the field that
// takes the existing password and the button that accepts it.
void PasswordDialogTest::waitHoldsForEveryLaterDialog_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<QString>("acceptButton");
    QTest::newRow("unlock prompt") << "unlock" << "Password" << "This Time Only";
    QTest::newRow("password check of Remove Password") << "remove" << "Password" << "OK";
    QTest::newRow("Set Password") << "change" << "Current password" << "OK";
}

void PasswordDialogTest::waitHoldsForEveryLaterDialog()
{
    // Was: the wait held only the prompt that was open; Cancel and a new prompt let six
    // wrong passwords in within 1.3 s.
    QFETCH(QString, kind);
    QFETCH(QString, placeholder);
    QFETCH(QString, acceptButton);
    setStorePassword(kPassword);
    // Long enough that the next prompt is surely open and tried inside the wait, also on a
    // loaded machine where the prompt's handler runs late.
    constexpr int kHeldWaitMs = 3000;
    PasswordDialog::setFirstWaitMs(kHeldWaitMs);
    QElapsedTimer sinceWrong;
    m_answerer->setDialogHandler([&](QDialog* dialog) {
        // From before the press: the wait starts once the check has found the password wrong.
        sinceWrong.start();
        typeAndPress(dialog, fieldWithPlaceholder(dialog, "Password"), kWrong.arg(0), "This Time Only");
        waitForCheck();
        // Leaves the first dialog while its wait is still running. The wait has to outlive the
        // dialog for the rest of the case to hold.
        buttonWithText(dialog, "Cancel")->click();
    });
    QVERIFY(!PasswordDialog::requestUnlock(nullptr));
    QCOMPARE(PasswordDialog::wrongTriesInARow(), 1);

    QStringList statusWhileHeld;
    qint64 heldMs = 0;
    m_answerer->setDialogHandler([&](QDialog* dialog) {
        QLineEdit* field = fieldWithPlaceholder(dialog, placeholder);
        QPushButton* accept = buttonWithText(dialog, acceptButton);
        auto* status = dialog->findChild<QLabel*>(QStringLiteral("tryStatusLabel"));
        // All three are tested before use because the rows open differently built dialogs.
        QVERIFY(field != nullptr && accept != nullptr && status != nullptr);
        // The second dialog has seen no wrong try of its own, so it must pick up the running wait
        // as it opens.
        QVERIFY(!field->isEnabled());
        QVERIFY(!accept->isEnabled());
        statusWhileHeld.append(status->isVisibleTo(dialog) ? status->text() : QString());
        for (QLineEdit* other : dialog->findChildren<QLineEdit*>()) {
            // Everything is filled in correctly, so the wait is the only reason left to refuse.
            // Setting the text from code also works on a disabled field.
            other->setText(other == field ? kPassword : QStringLiteral("New Key 8"));
        }
        // Neither a click nor Return gets a try in, nor does Return end the dialog. It is
        // pressed once the dialog has the keyboard, where a user's key goes: the field is
        // disabled, so the focus is on a button.
        // Was: Return there pressed the Cancel button that took the focus from the field.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isActiveWindow() && QApplication::focusWidget() != nullptr, 10000);
        accept->click();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Return);
        // A press that got through would have started a check at once, and one that reached
        // "Cancel" would have closed the dialog.
        QVERIFY(!PasswordDialog::isCheckingPassword());
        QVERIFY(dialog->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(field->isEnabled() && accept->isEnabled(), 10000);
        // Measured from before the wrong try in the first dialog, so it spans both dialogs and
        // must come to at least 2995 ms.
        heldMs = sinceWrong.elapsed();
        QVERIFY(!status->isVisibleTo(dialog));
        accept->click();
    });
    bool isAccepted = false;
    if (kind == QLatin1String("unlock")) {
        isAccepted = PasswordDialog::requestUnlock(nullptr);
    } else if (kind == QLatin1String("remove")) {
        isAccepted = PasswordDialog::verifyPassword(nullptr);
    } else {
        // getNewPassword() returns a null string when the dialog is left without a new password.
        isAccepted = !PasswordDialog::getNewPassword(nullptr, true).isNull();
    }
    QVERIFY(isAccepted);
    // Exactly one entry: the handler ran for one dialog and got as far as reading the status line.
    QCOMPARE(statusWhileHeld.size(), 1);
    QVERIFY2(statusWhileHeld.first().startsWith(QLatin1String("Please wait ")), qPrintable(statusWhileHeld.first()));
    QVERIFY2(heldMs >= kHeldWaitMs - 5, qPrintable(QString::number(heldMs)));
    QCOMPARE(PasswordDialog::wrongTriesInARow(), 0);
}

void PasswordDialogTest::closingDuringTheCheckStillCostsTheWait()
{
    setStorePassword(kPassword);
    // Long enough that part of the wait is still left when it is read at the end of the case.
    PasswordDialog::setFirstWaitMs(5000);
    m_answerer->setDialogHandler([](QDialog* dialog) {
        fieldWithPlaceholder(dialog, "Password")->setText(kWrong.arg(0));
        buttonWithText(dialog, "This Time Only")->click();
        // Clicked straight after the first button with no events processed in between, so the
        // dialog closes before it can receive the result of the check.
        buttonWithText(dialog, "Cancel")->click();
    });
    QVERIFY(!PasswordDialog::requestUnlock(nullptr));
    // The check goes on after its dialog has closed. The wrong try is counted only when the check
    // ends, so the count must not be read earlier.
    waitForCheck();
    QCOMPARE(PasswordDialog::wrongTriesInARow(), 1);
    QVERIFY(PasswordDialog::remainingWaitMs() > 0);
}

void PasswordDialogTest::checkRunsOffTheGuiThread()
{
    // Was: each try derived the key on the GUI thread, which carries the live streams.
    setStorePassword(kPassword);
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(1);
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start();
    int ticksAtClick = 0;
    // If the dialog is never accepted, -1 stays and the difference below cannot reach 2.
    int ticksAtAccept = -1;
    QString statusAtClick;
    bool wasOpenAfterClick = false;
    m_answerer->setDialogHandler([&](QDialog* dialog) {
        connect(dialog, &QDialog::accepted, this, [&] { ticksAtAccept = ticks; });
        QLineEdit* field = fieldWithPlaceholder(dialog, "Password");
        field->setText(kPassword);
        // Ticks advance only when the event loop runs. A check done inside click() would leave
        // both readings equal, giving a difference of 0.
        ticksAtClick = ticks;
        buttonWithText(dialog, "This Time Only")->click();
        // Read before control returns to the event loop: the click must only start the check,
        // leaving the dialog open with the status text shown.
        wasOpenAfterClick = dialog->isVisible();
        statusAtClick = dialog->findChild<QLabel*>(QStringLiteral("tryStatusLabel"))->text();
        QVERIFY(!field->isEnabled());
    });
    QVERIFY(PasswordDialog::requestUnlock(nullptr));
    QVERIFY(wasOpenAfterClick);
    QCOMPARE(statusAtClick, QStringLiteral("Checking password..."));
    QVERIFY2(ticksAtAccept - ticksAtClick >= 2, qPrintable(QString::number(ticksAtAccept - ticksAtClick)));
}

void PasswordDialogTest::checkIsNotQueuedBehindBusyPoolThreads()
{
    // Was: the check waited for a free thread of the shared pool, which the player's waveform
    // and silence analyses may hold for as long as a long track takes to decode.
    setStorePassword(kPassword);
    QThreadPool* shared = QThreadPool::globalInstance();
    QSemaphore release;
    QSemaphore started;
    // One blocking job per thread fills the shared pool completely, so anything else started on it
    // would have to queue.
    const int busyCount = shared->maxThreadCount();
    for (int index = 0; index < busyCount; ++index) {
        shared->start([&release, &started] {
            started.release();
            release.acquire();
        });
    }
    // Waits until every job has reported that it is running. Only then is the pool known to be
    // full when the dialog opens.
    QVERIFY(started.tryAcquire(busyCount, 20000));
    bool checkEnded = false;
    m_answerer->setDialogHandler([&](QDialog* dialog) {
        fieldWithPlaceholder(dialog, "Password")->setText(kPassword);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        // The outcome is stored instead of verified here, because a failing macro would leave the
        // handler before the release below.
        checkEnded = QTest::qWaitFor([] { return !PasswordDialog::isCheckingPassword(); }, 20000);
        // Frees the pool either way, so a failing case still ends.
        release.release(busyCount);
    });
    const bool accepted = PasswordDialog::verifyPassword(nullptr);
    // Covers the case where the handler was not run. Permits released twice do no harm, since each
    // job takes just one.
    release.release(busyCount);
    // The jobs use the two semaphores on this stack frame, so they must be finished before the
    // method returns. The stored results are therefore verified only afterwards.
    shared->waitForDone();
    QVERIFY(checkEnded);
    QVERIFY(accepted);
}

void PasswordDialogTest::pageWithoutPassword()
{
    auto window = filledWindow();
    QCOMPARE(window->findChild<QLabel*>("passwordStatusLabel")->text(), QStringLiteral("No password set."));
    QCOMPARE(window->findChild<QPushButton*>("setPasswordButton")->text(), QStringLiteral("Set Password"));
    QVERIFY(!window->findChild<QPushButton*>("removePasswordButton")->isEnabled());
    QVERIFY(!window->findChild<QLabel*>("protectionScopeLabel")->isEnabled());
    const QList<QCheckBox*> boxes = window->findChildren<QCheckBox*>(QRegularExpression("^protect.*CheckBox$"));
    // One box per protected window, the same seven that appear as keys in the lock file.
    QCOMPARE(boxes.size(), 7);
    for (QCheckBox* box : boxes) {
        // init() sets all flags, so the boxes show as checked, but without a password there is
        // nothing to protect and they stay disabled.
        QVERIFY2(!box->isEnabled() && box->isChecked(), qPrintable(box->objectName()));
    }
}

void PasswordDialogTest::setChangeAndRemoveThroughThePage()
{
    auto window = filledWindow();
    // The signal must not be emitted by password changes; the count is tested at the very end.
    QSignalSpy security(window.get(), &SettingsWindow::securitySettingsChangedSignal);
    const QString newKey = QStringLiteral("New Key 8");
    QStringList labels;
    m_answerer->setDialogHandler([&](QDialog* dialog) {
        labels = labelTexts(dialog);
        fieldWithPlaceholder(dialog, "New password")->setText(kPassword);
        fieldWithPlaceholder(dialog, "Confirm password")->setText(kPassword);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    window->findChild<QPushButton*>("setPasswordButton")->click();
    // With no password set, the dialog has no field for a current one.
    QCOMPARE(labels, (QStringList{"New password:", "Confirm password:"}));
    // Reads the lock file itself instead of asking the store, to show that the salt, the hash and
    // all seven flags are written together with the first password.
    const QSettings lock(lockPath(), QSettings::IniFormat);
    for (const char* key : {"Password/salt", "Password/hash", "Protection/settings", "Protection/stationManager",
                            "Protection/serverManager", "Protection/encoderManager", "Protection/scheduler",
                            "Protection/effects", "Protection/mixer"}) {
        QVERIFY2(lock.contains(QLatin1String(key)), key);
    }
    QCOMPARE(window->findChild<QLabel*>("passwordStatusLabel")->text(), QStringLiteral("Password is set."));
    QCOMPARE(window->findChild<QPushButton*>("setPasswordButton")->text(), QStringLiteral("Change Password"));
    QVERIFY(window->findChild<QPushButton*>("removePasswordButton")->isEnabled());
    QVERIFY(window->findChild<QLabel*>("protectionScopeLabel")->isEnabled());
    QVERIFY(window->findChild<QCheckBox*>("protectMixerCheckBox")->isEnabled());

    // An unlock in force ends with the change.
    m_answerer->setDialogHandler([](QDialog* dialog) {
        typeAndPress(dialog, fieldWithPlaceholder(dialog, "Password"), kPassword, "Until App Restart");
    });
    QVERIFY(PasswordDialog::requestUnlock(nullptr));
    QCOMPARE(PasswordDialog::unlockMode(), PasswordDialog::UntilAppRestart);
    m_answerer->setDialogHandler([&](QDialog* dialog) {
        labels = labelTexts(dialog);
        fieldWithPlaceholder(dialog, "Current password")->setText(kPassword);
        fieldWithPlaceholder(dialog, "New password")->setText(newKey);
        fieldWithPlaceholder(dialog, "Confirm password")->setText(newKey);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    window->findChild<QPushButton*>("setPasswordButton")->click();
    // The same button now opens the dialog with the current password as an additional field.
    QCOMPARE(labels, (QStringList{"Current password:", "New password:", "Confirm password:"}));
    QVERIFY(store()->checkPassword(newKey));
    QVERIFY(!store()->checkPassword(kPassword));
    QCOMPARE(PasswordDialog::unlockMode(), PasswordDialog::NotUnlocked);
    // Neither setting nor changing the password counts as a change of the certificate settings.
    QCOMPARE(security.size(), 0);
}

void PasswordDialogTest::removeAsksForThePassword()
{
    setStorePassword(kPassword);
    // All flags are off before the removal, so finding them on afterwards shows that the removal
    // resets them.
    store()->protectionFlags.fill(false);
    QVERIFY(store()->saveProtectionFlags());
    auto window = filledWindow();
    QVERIFY(!window->findChild<QCheckBox*>("protectMixerCheckBox")->isChecked());
    m_answerer->setDialogHandler([](QDialog* dialog) {
        typeAndPress(dialog, fieldWithPlaceholder(dialog, "Password"), kPassword, "For 5 Minutes");
    });
    // An unlock for five minutes is in force from here on, yet the removal below still has to ask
    // for the password.
    QVERIFY(PasswordDialog::requestUnlock(nullptr));

    QStringList seen;
    m_answerer->setDialogHandler([&](QDialog* dialog) {
        seen.append(dialog->windowTitle());
        // Taken before the wrong try, so the list holds just the field's label and not the error,
        // which is appended separately.
        seen.append(labelTexts(dialog));
        QLineEdit* field = fieldWithPlaceholder(dialog, "Password");
        typeAndPress(dialog, field, kWrong.arg(0), "OK");
        waitForCheck();
        QVERIFY(dialog->isVisible());
        // This dialog's message is shorter than that of the unlock prompt, which adds "Please try
        // again."
        seen.append(errorText(dialog));
        typeAndPress(dialog, field, kPassword, "OK");
    });
    window->findChild<QPushButton*>("removePasswordButton")->click();
    QCOMPARE(seen, (QStringList{"Password Required", "Enter password:", "Incorrect password."}));
    QVERIFY(!QFile::exists(lockPath()));
    QCOMPARE(PasswordDialog::unlockMode(), PasswordDialog::NotUnlocked);
    // Inside this loop "window" is the index of a flag and hides the settings window of the same
    // name, which is used again after the loop.
    for (int window = 0; window < SettingsManager::kProtectedWindowCount; ++window) {
        QVERIFY(store()->protectionFlags.at(size_t(window)));
    }
    for (QCheckBox* box : window->findChildren<QCheckBox*>(QRegularExpression("^protect.*CheckBox$"))) {
        QVERIFY2(box->isChecked() && !box->isEnabled(), qPrintable(box->objectName()));
    }
    QCOMPARE(window->findChild<QLabel*>("passwordStatusLabel")->text(), QStringLiteral("No password set."));
}

void PasswordDialogTest::cancelChangesNothing()
{
    setStorePassword(kPassword);
    // The raw bytes are kept, so even a rewrite with the same password, which would be likely to
    // change the salt, can be noticed.
    const QByteArray before = RavixTest::readFile(lockPath());
    auto window = filledWindow();
    m_answerer->setDialogHandler([](QDialog* dialog) {
        typeAndPress(dialog, fieldWithPlaceholder(dialog, "Password"), kPassword, "Until App Restart");
    });
    QVERIFY(PasswordDialog::requestUnlock(nullptr));
    m_answerer->setDialogHandler([](QDialog* dialog) {
        // Every field is filled in, so only the Cancel button keeps the dialogs from taking
        // effect.
        for (QLineEdit* field : dialog->findChildren<QLineEdit*>()) {
            field->setText(kPassword);
        }
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    window->findChild<QPushButton*>("setPasswordButton")->click();
    window->findChild<QPushButton*>("removePasswordButton")->click();
    // The unlock prompt, the change of password and the removal, one dialog each.
    QCOMPARE(m_answerer->dialogs().size(), 3);
    QCOMPARE(RavixTest::readFile(lockPath()), before);
    // A cancelled change must leave the unlock in force, unlike a completed one.
    QCOMPARE(PasswordDialog::unlockMode(), PasswordDialog::UntilAppRestart);
    QCOMPARE(window->findChild<QLabel*>("passwordStatusLabel")->text(), QStringLiteral("Password is set."));
}

void PasswordDialogTest::failedWriteIsReported()
{
    // Was: a write that failed after the writable check passed for success, the old
    // password staying in force.
    QVERIFY(QDir().mkpath(lockPath()));
    auto window = filledWindow();
    m_answerer->setDialogHandler([](QDialog* dialog) {
        fieldWithPlaceholder(dialog, "New password")->setText(kPassword);
        fieldWithPlaceholder(dialog, "Confirm password")->setText(kPassword);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    window->findChild<QPushButton*>("setPasswordButton")->click();
    const QList<DialogAnswerer::Dialog> dialogs = m_answerer->dialogs();
    // The first dialog is the one for the new password, the second the message about the failure.
    QCOMPARE(dialogs.size(), 2);
    QCOMPARE(dialogs.at(1).title, QStringLiteral("Error"));
    QCOMPARE(dialogs.at(1).text, QStringLiteral("The password could not be saved."));
    QCOMPARE(dialogs.at(1).icon, QMessageBox::Warning);
    QCOMPARE(window->findChild<QLabel*>("passwordStatusLabel")->text(), QStringLiteral("No password set."));
}

void PasswordDialogTest::protectionBoxWritesTheLockAtOnce()
{
    setStorePassword(kPassword);
    auto window = filledWindow();
    QSignalSpy security(window.get(), &SettingsWindow::securitySettingsChangedSignal);
    QVERIFY(store()->isProtected(SettingsManager::MixerProtection));
    window->findChild<QCheckBox*>("protectMixerCheckBox")->click();
    // Reads the file right after the click: there is no separate step for saving.
    QCOMPARE(QSettings(lockPath(), QSettings::IniFormat).value("Protection/mixer").toBool(), false);
    QVERIFY(!store()->isProtected(SettingsManager::MixerProtection));
    // Only the clicked flag may change; another one is checked as a sample.
    QVERIFY(store()->isProtected(SettingsManager::EffectsProtection));
    // Changing a flag asks for no password, although one is set.
    QCOMPARE(m_answerer->dialogs().size(), 0);
    QCOMPARE(security.size(), 0);
}

// Folders are stored with forward slashes and exactly one at the end, while an empty folder stays
// empty instead of becoming "/". File names are stored as typed, including the leading blank and
// the backslashes.
void PasswordDialogTest::certificateFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("windows folder") << "certificateFolderLineEdit" << "C:\\certs" << "C:/certs/";
    QTest::newRow("folder") << "certificateFolderLineEdit" << "/etc/ssl/certs" << "/etc/ssl/certs/";
    QTest::newRow("folder with slash") << "certificateFolderLineEdit" << "/etc/ssl/" << "/etc/ssl/";
    QTest::newRow("empty folder") << "certificateFolderLineEdit" << "" << "";
    QTest::newRow("file as typed") << "certificateFileLineEdit" << " C:\\ca file.pem" << " C:\\ca file.pem";
}

void PasswordDialogTest::certificateFields()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    // Old values that differ from every row, so that storing the typed text is a real change, also
    // for the empty folder.
    store()->securitySettings.caCertFolder = QStringLiteral("/old/");
    store()->securitySettings.caCertFile = QStringLiteral("/old.pem");
    auto window = filledWindow();
    QSignalSpy security(window.get(), &SettingsWindow::securitySettingsChangedSignal);
    auto* edit = window->findChild<QLineEdit*>(field);
    edit->setText(typed);
    // Setting the text from code does not emit this signal, so it is invoked by hand in place of
    // Return or a loss of focus.
    QMetaObject::invokeMethod(edit, "editingFinished");
    const SettingsManager::SecuritySettings& settings = store()->securitySettings;
    QCOMPARE(field == QLatin1String("certificateFileLineEdit") ? settings.caCertFile : settings.caCertFolder, stored);
    // The field itself must show the stored form, so "C:\\certs" turns into "C:/certs/" on the
    // page too.
    QCOMPARE(edit->text(), stored);
    QCOMPARE(security.size(), 1);
}

void PasswordDialogTest::certificateChoices()
{
    auto window = filledWindow();
    QSignalSpy security(window.get(), &SettingsWindow::securitySettingsChangedSignal);
    QStringList asked;
    // The reply of both replaced prompts. Empty stands for a cancelled choice, which must change
    // nothing and emit nothing.
    QString answer;
    // Takes the place of the file chooser, recording its title and filter. The lambdas refer to
    // locals of this method.
    SettingsWindow::replaceOpenFilePrompt([&](QWidget*, const QString& title, const QString& filter) {
        asked << title << filter;
        return answer;
    });
    SettingsWindow::replaceFolderPrompt([&](QWidget*, const QString& title) {
        asked << title;
        return answer;
    });
    auto* fileButton = window->findChild<QPushButton*>("certificateFileButton");
    auto* folderButton = window->findChild<QPushButton*>("certificateFolderButton");
    fileButton->click();
    folderButton->click();
    QCOMPARE(asked, (QStringList{"Open Certificate File", "Certificate Files (*.pem *.crt *.cer)",
                                 "Open Certificate Folder"}));
    QCOMPARE(security.size(), 0);
    QCOMPARE(store()->securitySettings.caCertFile, QString());

    answer = QStringLiteral("/srv/ca.pem");
    fileButton->click();
    QCOMPARE(store()->securitySettings.caCertFile, answer);
    QCOMPARE(window->findChild<QLineEdit*>("certificateFileLineEdit")->text(), answer);
    answer = QStringLiteral("/srv/certs");
    folderButton->click();
    // A chosen folder gets its closing slash just like a typed one.
    QCOMPARE(store()->securitySettings.caCertFolder, QStringLiteral("/srv/certs/"));
    QCOMPARE(window->findChild<QLineEdit*>("certificateFolderLineEdit")->text(), QStringLiteral("/srv/certs/"));
    QCOMPARE(security.size(), 2);
    // The replacements are static and would outlive this method, while the locals they refer to do
    // not. Both must be taken out before it returns.
    SettingsWindow::replaceOpenFilePrompt(nullptr);
    SettingsWindow::replaceFolderPrompt(nullptr);
}

void PasswordDialogTest::toleranceBoxesStoreAndAnnounce_data()
{
    QTest::addColumn<QString>("box");
    QTest::newRow("self signed") << "allowSelfSignedCertsCheckBox";
    QTest::newRow("expired") << "allowExpiredCertsCheckBox";
    QTest::newRow("host name") << "allowHostNameMismatchCheckBox";
    QTest::newRow("ignore all") << "ignoreAllSSLErrorsCheckBox";
}

void PasswordDialogTest::toleranceBoxesStoreAndAnnounce()
{
    QFETCH(QString, box);
    auto window = filledWindow();
    QSignalSpy security(window.get(), &SettingsWindow::securitySettingsChangedSignal);
    const SettingsManager::SecuritySettings& settings = store()->securitySettings;
    // Reads the four settings afresh at each call. Their order has to match the list of names
    // below, since the expected result is found by position.
    const auto flags = [&settings] {
        return QList<bool>{settings.allowSelfSignedCertificates, settings.allowExpiredCertificates,
                           settings.allowHostnameMismatch, settings.ignoreAllSSLErrors};
    };
    const QStringList names = {"allowSelfSignedCertsCheckBox", "allowExpiredCertsCheckBox",
                               "allowHostNameMismatchCheckBox", "ignoreAllSSLErrorsCheckBox"};
    window->findChild<QCheckBox*>(box)->click();
    QList<bool> expected(4, false);
    // init() left all four settings off. For the expired box, index 1, the expected list is false,
    // true, false, false.
    expected[names.indexOf(box)] = true;
    QCOMPARE(flags(), expected);
    QCOMPARE(security.size(), 1);
    for (const QString& name : names) {
        // Each box stands alone: even the one that ignores all errors neither checks nor disables
        // the others.
        QCOMPARE(window->findChild<QCheckBox*>(name)->isChecked(), name == box);
        QVERIFY(window->findChild<QCheckBox*>(name)->isEnabled());
    }
    // The comparison works in both directions: the warning must be logged for this one box and
    // must be absent for the other three.
    QCOMPARE(m_log->hasMessage(QtWarningMsg,
                               "All SSL/TLS errors are ignored: server certificates are no longer checked"),
             box == QLatin1String("ignoreAllSSLErrorsCheckBox"));
    // The second click switches the setting off again and has to be announced as well, which makes
    // two signals.
    window->findChild<QCheckBox*>(box)->click();
    QCOMPARE(flags(), QList<bool>(4, false));
    QCOMPARE(security.size(), 2);
}

// Makes the lock file and its folder read-only, or the folder alone, until it goes.
class ReadOnlyLock
{
public:
    // Remembers the permissions of the file and the folder before changing either. The folder's
    // permissions are read through m_folder, which is initialised earlier because it is declared
    // earlier.
    ReadOnlyLock(const QString& lockFile, bool fileToo)
        : m_file(lockFile)
        , m_folder(QFileInfo(lockFile).absolutePath())
        , m_filePermissions(QFile::permissions(lockFile))
        , m_folderPermissions(QFile::permissions(m_folder))
    {
        if (fileToo) {
            QFile::setPermissions(m_file, QFile::ReadOwner);
        }
        // Without write permission on the folder, no entry in it can be created, renamed or
        // removed. The execute permission stays so that the file inside can still be reached and
        // read.
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner);
    }
    // Restoring in the destructor also covers a case that ends early on a failed check, so the
    // temporary folder can be deleted later.
    ~ReadOnlyLock()
    {
        QFile::setPermissions(m_folder, m_folderPermissions);
        QFile::setPermissions(m_file, m_filePermissions);
    }
    // A copy would restore the permissions a second time, possibly while the original is still
    // meant to hold them.
    ReadOnlyLock(const ReadOnlyLock&) = delete;
    ReadOnlyLock& operator=(const ReadOnlyLock&) = delete;

private:
    QString m_file;
    QString m_folder;
    QFile::Permissions m_filePermissions;
    QFile::Permissions m_folderPermissions;
};

void PasswordDialogTest::readOnlyLockStopsEveryChange()
{
    if (RavixTest::isRoot()) {
        QSKIP("root writes any file; the run as an unprivileged user covers this");
    }
    setStorePassword(kPassword);
    auto window = filledWindow();
    // Read before the permissions change, to compare with the file after the three refused
    // actions.
    const QByteArray before = RavixTest::readFile(lockPath());
    const ReadOnlyLock readOnly(lockPath(), true);
    const QString expected = QStringLiteral("The password settings cannot be changed because the file or its folder "
                                            "is not writable.\n\nPlease check the permissions for:\n")
        + lockPath();

    auto* mixer = window->findChild<QCheckBox*>("protectMixerCheckBox");
    mixer->click();
    // The click toggled the box, so finding it checked shows that the page put it back after the
    // refusal.
    QVERIFY(mixer->isChecked());
    QVERIFY(store()->isProtected(SettingsManager::MixerProtection));
    window->findChild<QPushButton*>("setPasswordButton")->click();
    window->findChild<QPushButton*>("removePasswordButton")->click();

    const QList<DialogAnswerer::Dialog> dialogs = m_answerer->dialogs();
    // One message for each of the three actions. The password dialogs must not open, since they
    // would add to this count.
    QCOMPARE(dialogs.size(), 3);
    for (const DialogAnswerer::Dialog& box : dialogs) {
        QCOMPARE(box.title, QStringLiteral("Error"));
        QCOMPARE(box.text, expected);
        QCOMPARE(box.icon, QMessageBox::Critical);
    }
    QCOMPARE(RavixTest::readFile(lockPath()), before);
    QCOMPARE(window->findChild<QLabel*>("passwordStatusLabel")->text(), QStringLiteral("Password is set."));
}

void PasswordDialogTest::readOnlyFolderKeepsThePassword()
{
    if (RavixTest::isRoot()) {
        QSKIP("root removes any file; the run as an unprivileged user covers this");
    }
    setStorePassword(kPassword);
    // One flag differs from its default, so a removal that fails but still resets the flags would
    // be noticed below.
    store()->protectionFlags.at(SettingsManager::MixerProtection) = false;
    QVERIFY(store()->saveProtectionFlags());
    auto window = filledWindow();
    // Only the folder is locked. The file can still be written, but removing it needs write
    // permission on the folder.
    const ReadOnlyLock readOnly(lockPath(), false);
    m_answerer->setDialogHandler([](QDialog* dialog) {
        typeAndPress(dialog, fieldWithPlaceholder(dialog, "Password"), kPassword, "OK");
    });
    window->findChild<QPushButton*>("removePasswordButton")->click();

    const QList<DialogAnswerer::Dialog> dialogs = m_answerer->dialogs();
    // First the password check, which succeeds, then the message that the file could not be
    // removed.
    QCOMPARE(dialogs.size(), 2);
    QCOMPARE(dialogs.at(1).title, QStringLiteral("Error"));
    QCOMPARE(dialogs.at(1).icon, QMessageBox::Warning);
    QCOMPARE(dialogs.at(1).text, QStringLiteral("The password file could not be removed.\nIt may be read-only or "
                                                "write-protected.\nPlease ask your system administrator to remove "
                                                "the file:\n")
                                     + lockPath());
    // The password and both flag values must be as they were before the attempt, in the store as
    // well as on the page.
    QVERIFY(store()->checkPassword(kPassword));
    QVERIFY(!store()->isProtected(SettingsManager::MixerProtection));
    QVERIFY(store()->isProtected(SettingsManager::EffectsProtection));
    QVERIFY(!window->findChild<QCheckBox*>("protectMixerCheckBox")->isChecked());
}

RAVIX_TEST_MAIN(PasswordDialogTest)
#include "PasswordDialogTest.moc"
