#include "ui/dialogs/PasswordDialog.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include "core/SettingsManager.h"

namespace {

constexpr qint64 kNoExpiry = -1;
constexpr qint64 kFiveMinutesMs = 300 * 1000;
constexpr int kDefaultFirstWaitMs = 500;
// 0.5, 1, 2, 4, 8 s: the wait stops growing at sixteen times the first.
constexpr int kLongestWaitFactor = 16;
constexpr int kPromptMinimumWidthPx = 350;
constexpr int kVerifyMinimumWidthPx = 320;
constexpr int kGroupSpacingPx = 4;
constexpr int kCurrentPasswordSpacingPx = 8;
const QString kErrorStyle = QStringLiteral("color: red;");
// How often a dialog opened during another's check looks whether it has ended.
constexpr int kCheckPollMs = 50;
// The wait's remaining seconds are shown anew this often.
constexpr int kWaitDisplayStepMs = 250;
constexpr int kMsPerSecond = 1000;

// The checks' own thread: in the shared pool a try would wait behind whatever holds its threads
// (the player's waveform and silence analyses decode whole tracks there) with every prompt held.
// A child of the application, which waits for a check still under way as it ends.
QThreadPool* checkPool()
{
    static QPointer<QThreadPool> pool;
    if (pool.isNull()) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(1);
    }
    return pool;
}

PasswordDialog::MonotonicClock& clockOverride()
{
    static PasswordDialog::MonotonicClock clock;
    return clock;
}

int& firstWaitMs()
{
    static int waitMs = kDefaultFirstWaitMs;
    return waitMs;
}

QLineEdit* addPasswordField(QVBoxLayout* layout, const QString& placeholder)
{
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    layout->addWidget(field);
    return field;
}

QLabel* addErrorLabel(QVBoxLayout* layout)
{
    auto* label = new QLabel;
    label->setStyleSheet(kErrorStyle);
    label->hide();
    layout->addWidget(label);
    return label;
}

// Says that the dialog checks or waits; hidden while tries are taken.
QLabel* addStatusLabel(QVBoxLayout* layout)
{
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("tryStatusLabel"));
    label->hide();
    layout->addWidget(label);
    return label;
}

// OK and Cancel below a password field. While a check or the wait holds the field, the focus
// falls to Cancel: as a default button it would take the Return meant for the next try and end
// the dialog.
QDialogButtonBox* addOkCancelButtons(QVBoxLayout* layout)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
    layout->addWidget(buttons);
    return buttons;
}

void showError(QLabel* label, const QString& text)
{
    label->setText(text);
    label->show();
}

void clearAndFocus(QLineEdit* field)
{
    field->clear();
    field->setFocus();
}

} // namespace

// Keeps a dialog's password field and accepting widgets disabled while a check runs or the
// process-wide wait lasts, says why, and looks again until tries are taken. A child of the
// dialog.
class PasswordTryGate : public QObject
{
public:
    PasswordTryGate(QWidget* dialog, QLineEdit* field, QLabel* statusLabel, const QList<QWidget*>& acceptingWidgets)
        : QObject(dialog)
        , m_field(field)
        , m_statusLabel(statusLabel)
        , m_widgets(QList<QWidget*>{field} + acceptingWidgets)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &PasswordTryGate::refresh);
        refresh();
    }

    void refresh()
    {
        const bool isChecking = PasswordDialog::isCheckingPassword();
        const qint64 waitMs = PasswordDialog::remainingWaitMs();
        const bool isHeld = isChecking || waitMs > 0;
        for (QWidget* widget : std::as_const(m_widgets)) {
            widget->setEnabled(!isHeld);
        }
        if (isChecking) {
            m_statusLabel->setText(PasswordDialog::tr("Checking password..."));
            m_statusLabel->show();
            m_timer.start(kCheckPollMs);
        } else if (waitMs > 0) {
            const qint64 seconds = (waitMs + kMsPerSecond - 1) / kMsPerSecond;
            m_statusLabel->setText(PasswordDialog::tr("Please wait %1 s before the next try.").arg(seconds));
            m_statusLabel->show();
            // A timer, never a sleep: the GUI thread carries the live streams meanwhile.
            m_timer.start(static_cast<int>(std::min<qint64>(waitMs, kWaitDisplayStepMs)));
        } else {
            m_statusLabel->hide();
            if (m_wasHeld) {
                m_field->setFocus();
            }
        }
        m_wasHeld = isHeld;
    }

private:
    QLineEdit* m_field;
    QLabel* m_statusLabel;
    QList<QWidget*> m_widgets;
    QTimer m_timer;
    bool m_wasHeld = false;
};

PasswordDialog::UnlockMode PasswordDialog::s_unlockMode = PasswordDialog::NotUnlocked;
qint64 PasswordDialog::s_unlockExpiry = kNoExpiry;
int PasswordDialog::s_wrongTries = 0;
bool PasswordDialog::s_isChecking = false;
QDeadlineTimer PasswordDialog::s_waitEnd;

PasswordDialog::PasswordDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Password Required"));
    setMinimumWidth(kPromptMinimumWidthPx);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Enter password:")));
    m_passwordEdit = addPasswordField(layout, tr("Password"));
    m_errorLabel = addErrorLabel(layout);
    QLabel* statusLabel = addStatusLabel(layout);
    layout->addSpacing(kGroupSpacingPx);
    layout->addWidget(new QLabel(tr("Unlock settings:")));

    const struct {
        QString text;
        UnlockMode mode;
    } unlockButtons[] = {
        {tr("This Time Only"), ThisTimeOnly},
        {tr("For 5 Minutes"), ForFiveMinutes},
        {tr("Until App Restart"), UntilAppRestart},
    };
    for (const auto& entry : unlockButtons) {
        auto* button = new QPushButton(entry.text);
        // Return belongs to the field alone: a default button would take it a second time
        // and count one wrong password twice.
        button->setAutoDefault(false);
        const UnlockMode mode = entry.mode;
        connect(button, &QPushButton::clicked, this, [this, mode] { tryUnlock(mode); });
        layout->addWidget(button);
        m_unlockButtons.append(button);
    }
    layout->addSpacing(kGroupSpacingPx);
    auto* cancelButton = new QPushButton(tr("Cancel"));
    cancelButton->setAutoDefault(false);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(cancelButton);

    connect(m_passwordEdit, &QLineEdit::returnPressed, this, [this] { tryUnlock(ThisTimeOnly); });
    // Last: a prompt opened during the wait takes no try until it ends.
    m_gate = new PasswordTryGate(this, m_passwordEdit, statusLabel, m_unlockButtons);
}

void PasswordDialog::tryUnlock(PasswordDialog::UnlockMode mode)
{
    // A click queued before the wait began must not sneak past it.
    if (!m_passwordEdit->isEnabled()) {
        return;
    }
    checkTyped(m_passwordEdit, [this, mode](bool isRight) {
        m_gate->refresh();
        if (isRight) {
            m_selectedMode = mode;
            accept();
            return;
        }
        showError(m_errorLabel, tr("Incorrect password. Please try again."));
    });
    m_gate->refresh();
}

void PasswordDialog::checkTyped(QLineEdit* field, std::function<void(bool isRight)> done)
{
    const QString typed = field->text();
    s_isChecking = true;
    const QPointer<QLineEdit> context(field);
    // The derivation takes a noticeable while on purpose; on the GUI thread it would hold the
    // live streams' work and the meters for that long at every try.
    checkPool()->start([typed, context, done] {
        const bool isRight = SettingsManager::instance()->checkPassword(typed);
        QObject* application = QCoreApplication::instance();
        if (application == nullptr) {
            return;
        }
        // Counted here, not in the dialog: closing the dialog during the check must not spare
        // a wrong try its wait.
        QMetaObject::invokeMethod(
            application,
            [isRight, context, done] {
                s_isChecking = false;
                if (isRight) {
                    s_wrongTries = 0;
                } else {
                    ++s_wrongTries;
                    const int factor = 1 << std::min(s_wrongTries - 1, 4);
                    const int waitMs = firstWaitMs() * std::min(factor, kLongestWaitFactor);
                    s_waitEnd = QDeadlineTimer(waitMs, Qt::PreciseTimer);
                }
                if (context.isNull()) {
                    return;
                }
                if (!isRight) {
                    context->clear();
                }
                done(isRight);
            },
            Qt::QueuedConnection);
    });
}

qint64 PasswordDialog::now()
{
    if (clockOverride()) {
        return clockOverride()();
    }
    return QDeadlineTimer::current(Qt::PreciseTimer).deadline();
}

void PasswordDialog::replaceClock(MonotonicClock clock)
{
    clockOverride() = std::move(clock);
}

void PasswordDialog::setFirstWaitMs(int waitMs)
{
    firstWaitMs() = waitMs < 0 ? kDefaultFirstWaitMs : waitMs;
}

void PasswordDialog::clearWrongTries()
{
    s_wrongTries = 0;
    s_waitEnd = QDeadlineTimer();
}

bool PasswordDialog::isUnlocked()
{
    switch (s_unlockMode) {
    case UntilAppRestart:
        return true;
    case ForFiveMinutes:
        // A monotonic clock: setting the wall clock neither ends nor stretches the unlock.
        if (now() < s_unlockExpiry) {
            return true;
        }
        s_unlockMode = NotUnlocked;
        return false;
    default:
        return false;
    }
}

void PasswordDialog::resetUnlock()
{
    s_unlockMode = NotUnlocked;
    s_unlockExpiry = kNoExpiry;
}

bool PasswordDialog::requestUnlock(QWidget* parent)
{
    if (!SettingsManager::instance()->isPasswordSet() || isUnlocked()) {
        return true;
    }
    PasswordDialog prompt(parent);
    if (prompt.exec() != QDialog::Accepted) {
        return false;
    }
    switch (prompt.m_selectedMode) {
    case UntilAppRestart:
        s_unlockMode = UntilAppRestart;
        break;
    case ForFiveMinutes:
        s_unlockMode = ForFiveMinutes;
        s_unlockExpiry = now() + kFiveMinutesMs;
        break;
    default:
        break;
    }
    return true;
}

bool PasswordDialog::verifyPassword(QWidget* parent)
{
    if (!SettingsManager::instance()->isPasswordSet()) {
        return true;
    }
    QDialog dialog(parent);
    dialog.setWindowTitle(tr("Password Required"));
    dialog.setMinimumWidth(kVerifyMinimumWidthPx);
    dialog.setModal(true);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(tr("Enter password:")));
    QLineEdit* field = addPasswordField(layout, tr("Password"));
    QLabel* errorLabel = addErrorLabel(layout);
    QLabel* statusLabel = addStatusLabel(layout);
    QDialogButtonBox* buttons = addOkCancelButtons(layout);
    auto* gate = new PasswordTryGate(&dialog, field, statusLabel, {buttons->button(QDialogButtonBox::Ok)});

    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, [&dialog, field, errorLabel, gate] {
        if (!field->isEnabled()) {
            return;
        }
        checkTyped(field, [&dialog, errorLabel, gate](bool isRight) {
            gate->refresh();
            if (isRight) {
                dialog.accept();
                return;
            }
            showError(errorLabel, tr("Incorrect password."));
        });
        gate->refresh();
    });
    return dialog.exec() == QDialog::Accepted;
}

QString PasswordDialog::getNewPassword(QWidget* parent, bool requireCurrentPassword)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(tr("Set Password"));
    dialog.setMinimumWidth(kPromptMinimumWidthPx);
    dialog.setModal(true);
    auto* layout = new QVBoxLayout(&dialog);
    QLineEdit* currentField = nullptr;
    if (requireCurrentPassword) {
        layout->addWidget(new QLabel(tr("Current password:")));
        currentField = addPasswordField(layout, tr("Current password"));
        layout->addSpacing(kCurrentPasswordSpacingPx);
    }
    layout->addWidget(new QLabel(tr("New password:")));
    QLineEdit* newField = addPasswordField(layout, tr("New password"));
    layout->addWidget(new QLabel(tr("Confirm password:")));
    QLineEdit* confirmField = addPasswordField(layout, tr("Confirm password"));
    QLabel* errorLabel = addErrorLabel(layout);
    QLabel* statusLabel = addStatusLabel(layout);
    QDialogButtonBox* buttons = addOkCancelButtons(layout);
    PasswordTryGate* gate = nullptr;
    if (currentField != nullptr) {
        gate = new PasswordTryGate(&dialog, currentField, statusLabel, {buttons->button(QDialogButtonBox::Ok)});
    }

    // The checks after the current password's.
    const auto checkNewPassword = [&dialog, newField, confirmField, errorLabel] {
        if (newField->text().isEmpty()) {
            showError(errorLabel, tr("Password cannot be empty."));
            newField->setFocus();
            return;
        }
        if (newField->text() != confirmField->text()) {
            showError(errorLabel, tr("Passwords do not match."));
            clearAndFocus(confirmField);
            return;
        }
        dialog.accept();
    };
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, [currentField, errorLabel, gate, checkNewPassword] {
        if (currentField == nullptr) {
            checkNewPassword();
            return;
        }
        if (!currentField->isEnabled()) {
            return;
        }
        checkTyped(currentField, [errorLabel, gate, checkNewPassword](bool isRight) {
            gate->refresh();
            if (!isRight) {
                showError(errorLabel, tr("Current password is incorrect."));
                return;
            }
            checkNewPassword();
        });
        gate->refresh();
    });
    if (dialog.exec() != QDialog::Accepted) {
        return QString();
    }
    return newField->text();
}
