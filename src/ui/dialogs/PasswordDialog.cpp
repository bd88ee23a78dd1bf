#include "ui/dialogs/PasswordDialog.h"

#include <algorithm>

#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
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

PasswordDialog::UnlockMode PasswordDialog::s_unlockMode = PasswordDialog::NotUnlocked;
qint64 PasswordDialog::s_unlockExpiry = kNoExpiry;
int PasswordDialog::s_wrongTries = 0;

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
}

void PasswordDialog::tryUnlock(PasswordDialog::UnlockMode mode)
{
    // A click queued before the wait began must not sneak past it.
    if (!m_passwordEdit->isEnabled()) {
        return;
    }
    if (checkTyped(m_passwordEdit, m_unlockButtons)) {
        m_selectedMode = mode;
        accept();
        return;
    }
    showError(m_errorLabel, tr("Incorrect password. Please try again."));
}

bool PasswordDialog::checkTyped(QLineEdit* field, const QList<QWidget*>& acceptingWidgets)
{
    if (SettingsManager::instance()->checkPassword(field->text())) {
        s_wrongTries = 0;
        return true;
    }
    field->clear();
    ++s_wrongTries;
    const int factor = 1 << std::min(s_wrongTries - 1, 4);
    const int waitMs = firstWaitMs() * std::min(factor, kLongestWaitFactor);
    QList<QPointer<QWidget>> disabled;
    for (QWidget* widget : QList<QWidget*>{field} + acceptingWidgets) {
        widget->setEnabled(false);
        disabled.append(widget);
    }
    // A timer, never a sleep: the GUI thread carries the live streams meanwhile.
    QTimer::singleShot(waitMs, field, [disabled, field] {
        for (const QPointer<QWidget>& widget : disabled) {
            if (widget) {
                widget->setEnabled(true);
            }
        }
        field->setFocus();
    });
    return false;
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
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    QPushButton* okButton = buttons->button(QDialogButtonBox::Ok);

    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, [&dialog, field, errorLabel, okButton] {
        if (!field->isEnabled()) {
            return;
        }
        if (checkTyped(field, {okButton})) {
            dialog.accept();
            return;
        }
        showError(errorLabel, tr("Incorrect password."));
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
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    QPushButton* okButton = buttons->button(QDialogButtonBox::Ok);

    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, &dialog,
            [&dialog, currentField, newField, confirmField, errorLabel, okButton] {
                if (currentField != nullptr) {
                    if (!currentField->isEnabled()) {
                        return;
                    }
                    if (!checkTyped(currentField, {okButton})) {
                        showError(errorLabel, tr("Current password is incorrect."));
                        return;
                    }
                }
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
            });
    if (dialog.exec() != QDialog::Accepted) {
        return QString();
    }
    return newField->text();
}
