#pragma once

#include <functional>

#include <QDialog>
#include <QList>
#include <QString>

class QLabel;
class QLineEdit;

// The settings lock's dialogs: the unlock prompt (an instance of this class), the plain
// password check and the "Set Password" dialog, with the process-wide unlock state that spares
// the operator the password for a while. Every wrong password costs a wait that grows with
// each further wrong try in a row, so the lock cannot be guessed at typing speed. GUI thread
// only; the state is never saved.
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
    // Wrong passwords in a row, across all three dialogs.
    static int wrongTriesInARow() { return s_wrongTries; }

public slots:
    // The prompt's three unlock buttons and Return in its field.
    void tryUnlock(PasswordDialog::UnlockMode mode);

private:
    // Checks the typed text; a wrong one starts the dialog's wait with the field and the
    // accepting buttons disabled, a right one clears the count of wrong tries.
    static bool checkTyped(QLineEdit* field, const QList<QWidget*>& acceptingWidgets);
    static qint64 now();

    static UnlockMode s_unlockMode;
    // End of a "For 5 Minutes" unlock on the monotonic clock; kNoExpiry when none.
    static qint64 s_unlockExpiry;
    static int s_wrongTries;

    QLineEdit* m_passwordEdit = nullptr;
    QLabel* m_errorLabel = nullptr;
    QList<QWidget*> m_unlockButtons;
    UnlockMode m_selectedMode = NotUnlocked;
};
