#pragma once

#include <functional>

#include <QDeadlineTimer>
#include <QDialog>
#include <QList>
#include <QString>

class PasswordTryGate;
class QLabel;
class QLineEdit;

// The settings lock's dialogs: the unlock prompt (an instance of this class), the plain
// password check and the "Set Password" dialog, with the process-wide unlock state that spares
// the operator the password for a while. Every wrong password costs a wait that grows with
// each further wrong try in a row, so the lock cannot be guessed at typing speed: the wait is
// one deadline for the whole process, which every dialog honours, a dialog opened during it
// included. The slow key derivation of a try runs on a pool thread while the dialog shows
// that it checks. GUI thread only; the state is never saved.
class PasswordDialog : public QDialog
{
    Q_OBJECT

public:
    enum UnlockMode : int {
        NotUnlocked = 0,
        ThisTimeOnly = 1,
        ForFiveMinutes = 2,
        UntilAppRestart = 3,
    };

    // Builds the unlock prompt; used only by requestUnlock.
    explicit PasswordDialog(QWidget* parent = nullptr);

    // True when the caller may show the protected window: no password set, an unlock still in
    // force, or the right password typed into the prompt.
    static bool requestUnlock(QWidget* parent);
    // May end an expired "For 5 Minutes" unlock.
    static bool isUnlocked();
    static void resetUnlock();
    static UnlockMode unlockMode() { return s_unlockMode; }
    // True when no password is set, or the right one was typed and OK pressed.
    static bool verifyPassword(QWidget* parent);
    // The new password exactly as typed after OK with all checks passed; a null string after
    // Cancel or closing the window. Stores nothing.
    static QString getNewPassword(QWidget* parent, bool requireCurrentPassword);

    // Seams for tests. The clock gives milliseconds of a monotonic clock (an empty function
    // restores QDeadlineTimer's); the first wait after a wrong password doubles per further
    // wrong try up to sixteen times itself (a value below 0 restores 500 ms).
    using MonotonicClock = std::function<qint64()>;
    static void replaceClock(MonotonicClock clock);
    static void setFirstWaitMs(int waitMs);
    // Forgets the wrong tries in a row and ends their wait.
    static void clearWrongTries();
    // Wrong passwords in a row, across all three dialogs.
    static int wrongTriesInARow() { return s_wrongTries; }
    // What holds every dialog's tries: a check under way, and the wait after a wrong password
    // (0 when none is left).
    static bool isCheckingPassword() { return s_isChecking; }
    static qint64 remainingWaitMs() { return s_waitEnd.remainingTime(); }

public slots:
    // The prompt's three unlock buttons and Return in its field.
    void tryUnlock(PasswordDialog::UnlockMode mode);

private:
    // Checks the typed text off the GUI thread; done runs on the GUI thread with the result
    // while the field still exists. A wrong text is cleared from the field and starts the
    // process-wide wait, a right one clears the count of wrong tries. The caller keeps the
    // field and its accepting widgets disabled meanwhile (a gate of PasswordDialog.cpp).
    static void checkTyped(QLineEdit* field, std::function<void(bool isRight)> done);
    static qint64 now();

    static UnlockMode s_unlockMode;
    // End of a "For 5 Minutes" unlock on the monotonic clock; kNoExpiry when none.
    static qint64 s_unlockExpiry;
    static int s_wrongTries;
    // A try's check runs; no other may start before it ends.
    static bool s_isChecking;
    // End of the wait after the last wrong password; a real monotonic clock, never the seam.
    static QDeadlineTimer s_waitEnd;

    QLineEdit* m_passwordEdit = nullptr;
    QLabel* m_errorLabel = nullptr;
    // Enables the field and the unlock buttons whenever tries are taken.
    PasswordTryGate* m_gate = nullptr;
    QList<QWidget*> m_unlockButtons;
    UnlockMode m_selectedMode = NotUnlocked;
};
