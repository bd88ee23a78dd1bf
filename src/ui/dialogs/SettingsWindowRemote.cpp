#include "ui/dialogs/SettingsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QtDebug>

#include "core/Util.h"
#include "remote/NetworkCommandServer.h"
#include "ui_SettingsWindow.h"

namespace {

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;
constexpr int kDefaultRavixLinkPort = 9000;
const char kNetworkAllowFrom[] = "Network";

bool isListenablePort(int port)
{
    return port >= kLowestPort && port <= kHighestPort;
}

// The first entry of a comma-separated sender list that is neither an address nor a subnet;
// empty when every entry passes. Empty entries are skipped, as the command server does.
QString firstInvalidSender(const QString& list)
{
    for (const QString& rawEntry : list.split(QLatin1Char(','))) {
        const QString entry = rawEntry.trimmed();
        if (!entry.isEmpty() && NetworkCommandServer::senderSubnet(entry).second < 0) {
            return entry;
        }
    }
    return QString();
}

} // namespace

void SettingsWindow::fillNetworkControlPage()
{
    const SettingsManager::NetworkControlSettings& control = m_settingsManager->networkControlSettings;
    Util::clearQuietly(ui->remoteAccessComboBox);
    // The item data is the stored word, so a translated text never reaches the settings file.
    Util::addItemQuietly(ui->remoteAccessComboBox, tr("Disabled"), QStringLiteral("Disabled"));
    Util::addItemQuietly(ui->remoteAccessComboBox, tr("Local only"), QStringLiteral("Local only"));
    Util::addItemQuietly(ui->remoteAccessComboBox, tr("Network"), QString::fromLatin1(kNetworkAllowFrom));
    // A word the file has wrong shows no item until the operator picks one.
    Util::setCurrentIndexQuietly(ui->remoteAccessComboBox, ui->remoteAccessComboBox->findData(control.allowFrom));
    Util::setTextQuietly(ui->remotePortLineEdit, QString::number(control.port));
    Util::setTextQuietly(ui->remoteAllowedSendersLineEdit, control.allowedSenders);
    const bool isNetwork = control.allowFrom == QLatin1String(kNetworkAllowFrom);
    ui->remoteAllowedSendersLineEdit->setEnabled(isNetwork);
    ui->remoteAllowedSendersLabel->setEnabled(isNetwork);
}

void SettingsWindow::on_remoteAccessComboBox_currentIndexChanged(int index)
{
    if (index < 0) {
        return;
    }
    const QString allowFrom = ui->remoteAccessComboBox->itemData(index).toString();
    m_settingsManager->networkControlSettings.allowFrom = allowFrom;
    const bool isNetwork = allowFrom == QLatin1String(kNetworkAllowFrom);
    ui->remoteAllowedSendersLineEdit->setEnabled(isNetwork);
    ui->remoteAllowedSendersLabel->setEnabled(isNetwork);
    emit remoteAccessSettingsChangedSignal();
}

void SettingsWindow::on_remotePortLineEdit_editingFinished()
{
    SettingsManager::NetworkControlSettings& control = m_settingsManager->networkControlSettings;
    // A text that is no number, or none that fits an int, reads as 0 and is refused below.
    const int port = ui->remotePortLineEdit->text().toInt();
    if (!isListenablePort(port)) {
        QMessageBox::warning(this, tr("Invalid Port"), tr("Port must be between 1 and 65535."));
        Util::setTextQuietly(ui->remotePortLineEdit, QString::number(control.port));
        return;
    }
    // Also for the stored port: Return restarts the server on it.
    control.port = port;
    emit remoteAccessSettingsChangedSignal();
}

void SettingsWindow::on_remoteAllowedSendersLineEdit_editingFinished()
{
    SettingsManager::NetworkControlSettings& control = m_settingsManager->networkControlSettings;
    const QString list = ui->remoteAllowedSendersLineEdit->text();
    const QString invalid = firstInvalidSender(list);
    if (!invalid.isEmpty()) {
        // Plain text: the box quotes what the operator typed.
        QMessageBox box(QMessageBox::Warning, tr("Invalid Address"),
                        tr("\"%1\" is neither an address nor a subnet.").arg(invalid), QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        Util::setTextQuietly(ui->remoteAllowedSendersLineEdit, control.allowedSenders);
        return;
    }
    control.allowedSenders = list;
    emit remoteAccessSettingsChangedSignal();
}

void SettingsWindow::refreshRemoteAccessPortSlot()
{
    Util::setTextQuietly(ui->remotePortLineEdit, QString::number(m_settingsManager->networkControlSettings.port));
}

void SettingsWindow::fillRavixLinkPage()
{
    SettingsManager::RavixLinkSettings& link = m_settingsManager->ravixLinkSettings;
    // A port typed digit by digit would otherwise be announced at every keystroke, and a busy
    // intermediate value would make the main window bind and store another port mid-typing.
    ui->ravixLinkPortSpinBox->setKeyboardTracking(false);
    // A hand-edited port is not clamped: 0 would become the privileged port 1.
    if (!isListenablePort(link.listenPort)) {
        qWarning().noquote() << QStringLiteral("RAVIX Link: stored listen port %1 is outside 1 to 65535; using %2")
                                    .arg(link.listenPort)
                                    .arg(kDefaultRavixLinkPort);
        link.listenPort = kDefaultRavixLinkPort;
    }
    Util::setCheckedQuietly(ui->ravixLinkEnableCheckBox, link.serverEnabled);
    Util::setValueQuietly(ui->ravixLinkPortSpinBox, link.listenPort);
    Util::setTextQuietly(ui->ravixLinkPasswordLineEdit, link.serverPassword);
}

bool SettingsWindow::hasRavixLinkPassword()
{
    if (!ui->ravixLinkPasswordLineEdit->text().trimmed().isEmpty()) {
        return true;
    }
    QMessageBox::critical(this, tr("Error"), tr("A password is required to enable the RAVIX Link server."));
    return false;
}

void SettingsWindow::on_ravixLinkEnableCheckBox_stateChanged(int state)
{
    const bool enabled = isCheckedState(state);
    // The field is read, not the record: a password typed but not yet confirmed counts.
    if (enabled && !hasRavixLinkPassword()) {
        Util::setCheckedQuietly(ui->ravixLinkEnableCheckBox, false);
        return;
    }
    m_settingsManager->ravixLinkSettings.serverEnabled = enabled;
    emit ravixLinkSettingsChangedSignal();
    emit settingsChanged();
}

void SettingsWindow::on_ravixLinkPortSpinBox_valueChanged(int value)
{
    m_settingsManager->ravixLinkSettings.listenPort = value;
    emit ravixLinkSettingsChangedSignal();
    emit settingsChanged();
}

void SettingsWindow::on_ravixLinkPasswordLineEdit_editingFinished()
{
    SettingsManager::RavixLinkSettings& link = m_settingsManager->ravixLinkSettings;
    // A running server would otherwise be restarted with no password at all.
    if (link.serverEnabled && !hasRavixLinkPassword()) {
        Util::setTextQuietly(ui->ravixLinkPasswordLineEdit, link.serverPassword);
        return;
    }
    const QString password = ui->ravixLinkPasswordLineEdit->text().trimmed();
    Util::setTextQuietly(ui->ravixLinkPasswordLineEdit, password);
    // Leaving the field unchanged (the focus lands in it when the page opens) must not
    // restart the server: a restart drops the contributor who is on air.
    if (password == link.serverPassword) {
        return;
    }
    link.serverPassword = password;
    emit ravixLinkSettingsChangedSignal();
    emit settingsChanged();
}

void SettingsWindow::on_ravixLinkShowHidePasswordButton_clicked()
{
    if (ui->ravixLinkPasswordLineEdit->echoMode() != QLineEdit::Password) {
        hideRavixLinkPassword();
    } else {
        ui->ravixLinkPasswordLineEdit->setEchoMode(QLineEdit::Normal);
        ui->ravixLinkShowHidePasswordButton->setText(tr("Hide"));
    }
}

void SettingsWindow::hideRavixLinkPassword()
{
    ui->ravixLinkPasswordLineEdit->setEchoMode(QLineEdit::Password);
    ui->ravixLinkShowHidePasswordButton->setText(tr("Show"));
}

void SettingsWindow::refreshRavixLinkPortSlot()
{
    Util::setValueQuietly(ui->ravixLinkPortSpinBox, m_settingsManager->ravixLinkSettings.listenPort);
}
