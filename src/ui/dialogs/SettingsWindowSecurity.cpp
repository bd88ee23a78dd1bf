// The Security page: the TLS rules of the program's HTTPS requests, and the settings lock's
// password and the windows it protects. The lock is written into "RAVIX.pwd" at once through
// the settings store, never when the dialog closes.

#include "ui/dialogs/SettingsWindow.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtDebug>

#include "core/Util.h"
#include "ui/dialogs/PasswordDialog.h"
#include "ui_SettingsWindow.h"

namespace {

// Holds the replacement for the native file dialog in a function-local static, so it is created on
// first use and shared by the whole process, not by one window. It is returned by reference
// because replaceOpenFilePrompt() assigns through it. While it is empty, the native dialog is
// used.
SettingsWindow::OpenFilePrompt& openFilePrompt()
{
    static SettingsWindow::OpenFilePrompt prompt;
    return prompt;
}

// A slot of its own, so replacing the folder prompt leaves the file prompt as it was.
SettingsWindow::FolderPrompt& folderPrompt()
{
    static SettingsWindow::FolderPrompt prompt;
    return prompt;
}

// Callers take an empty result as a cancelled prompt, so a replacement has to return an empty
// string for that case too.
QString askForFile(QWidget* parent, const QString& title, const QString& filter)
{
    if (openFilePrompt()) {
        return openFilePrompt()(parent, title, filter);
    }
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

// The start folder reaches only the native dialog; a replacement gets just the parent and the
// title.
QString askForFolder(QWidget* parent, const QString& title, const QString& startFolder = QString())
{
    if (folderPrompt()) {
        return folderPrompt()(parent, title);
    }
    return QFileDialog::getExistingDirectory(parent, title, startFolder, QFileDialog::ShowDirsOnly);
}

} // namespace

// Affects every later call of askForFile() and promptForFile(), in all windows. Passing an empty
// prompt brings the native dialog back.
void SettingsWindow::replaceOpenFilePrompt(OpenFilePrompt prompt)
{
    openFilePrompt() = std::move(prompt);
}

void SettingsWindow::replaceFolderPrompt(FolderPrompt prompt)
{
    folderPrompt() = std::move(prompt);
}

// Opens the file-local askForFolder() to the other pages. The path comes back as the prompt gave
// it, without an added slash; the Record page appends its own.
QString SettingsWindow::promptForFolder(QWidget* parent, const QString& title, const QString& startFolder)
{
    return askForFolder(parent, title, startFolder);
}

// Brings a typed folder into the stored form, which ends in one slash because the Record page
// joins folder and file name directly: "/srv/rec" becomes "/srv/rec/", and "/srv/rec/" stays as it
// is. An empty text stays empty; without that test a cleared field would turn into "/", the root
// folder.
QString SettingsWindow::typedFolder(const QString& text)
{
    QString folder = Util::toForwardSlashes(text);
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) {
        folder.append(QLatin1Char('/'));
    }
    return folder;
}

void SettingsWindow::fillSecurityPage()
{
    const SettingsManager::SecuritySettings& security = m_settingsManager->securitySettings;
    Util::setTextQuietly(ui->certificateFileLineEdit, security.caCertFile);
    Util::setTextQuietly(ui->certificateFolderLineEdit, security.caCertFolder);
    Util::setCheckedQuietly(ui->allowSelfSignedCertsCheckBox, security.allowSelfSignedCertificates);
    Util::setCheckedQuietly(ui->allowExpiredCertsCheckBox, security.allowExpiredCertificates);
    Util::setCheckedQuietly(ui->allowHostNameMismatchCheckBox, security.allowHostnameMismatch);
    Util::setCheckedQuietly(ui->ignoreAllSSLErrorsCheckBox, security.ignoreAllSSLErrors);
    updatePasswordStatus();
}

void SettingsWindow::on_certificateFileButton_clicked()
{
    const QString file = askForFile(this, tr("Open Certificate File"), tr("Certificate Files (*.pem *.crt *.cer)"));
    if (file.isEmpty()) {
        return;
    }
    Util::setTextQuietly(ui->certificateFileLineEdit, file);
    m_settingsManager->securitySettings.caCertFile = file;
    emit securitySettingsChangedSignal();
}

// Takes the text as typed, with no check that the file exists; clearing the field stores an empty
// path.
void SettingsWindow::on_certificateFileLineEdit_editingFinished()
{
    m_settingsManager->securitySettings.caCertFile = ui->certificateFileLineEdit->text();
    emit securitySettingsChangedSignal();
}

void SettingsWindow::on_certificateFolderButton_clicked()
{
    const QString folder = askForFolder(this, tr("Open Certificate Folder"));
    if (folder.isEmpty()) {
        return;
    }
    // A picked "/etc/ssl" is stored as "/etc/ssl/", the form typedFolder() gives a typed one.
    const QString stored = folder + QLatin1Char('/');
    Util::setTextQuietly(ui->certificateFolderLineEdit, stored);
    m_settingsManager->securitySettings.caCertFolder = stored;
    emit securitySettingsChangedSignal();
}

void SettingsWindow::on_certificateFolderLineEdit_editingFinished()
{
    const QString folder = typedFolder(ui->certificateFolderLineEdit->text());
    m_settingsManager->securitySettings.caCertFolder = folder;
    // The field is rewritten so that it shows the stored form, with the slash that may have been
    // added.
    Util::setTextQuietly(ui->certificateFolderLineEdit, folder);
    emit securitySettingsChangedSignal();
}

void SettingsWindow::on_allowSelfSignedCertsCheckBox_stateChanged(int state)
{
    // The flag is stored before the signal goes out, so a receiver that reads the settings finds
    // the new value. The other certificate slots keep this order.
    m_settingsManager->securitySettings.allowSelfSignedCertificates = isCheckedState(state);
    emit securitySettingsChangedSignal();
}

void SettingsWindow::on_allowExpiredCertsCheckBox_stateChanged(int state)
{
    m_settingsManager->securitySettings.allowExpiredCertificates = isCheckedState(state);
    emit securitySettingsChangedSignal();
}

void SettingsWindow::on_allowHostNameMismatchCheckBox_stateChanged(int state)
{
    m_settingsManager->securitySettings.allowHostnameMismatch = isCheckedState(state);
    emit securitySettingsChangedSignal();
}

// The three single exceptions keep their stored values while this one is on, so switching it off
// leaves them as they were. Only switching it on is logged.
void SettingsWindow::on_ignoreAllSSLErrorsCheckBox_stateChanged(int state)
{
    const bool ignoreAll = isCheckedState(state);
    m_settingsManager->securitySettings.ignoreAllSSLErrors = ignoreAll;
    if (ignoreAll) {
        qWarning().noquote() << "All SSL/TLS errors are ignored: server certificates are no longer checked";
    }
    emit securitySettingsChangedSignal();
}

// Rebuilds the lock's part of the page from the settings store, not from what the widgets show, so
// it can follow a failed change as well as a successful one.
void SettingsWindow::updatePasswordStatus()
{
    const bool isSet = m_settingsManager->isPasswordSet();
    ui->passwordStatusLabel->setText(isSet ? tr("Password is set.") : tr("No password set."));
    ui->setPasswordButton->setText(isSet ? tr("Change Password") : tr("Set Password"));
    ui->removePasswordButton->setEnabled(isSet);
    ui->protectionScopeLabel->setEnabled(isSet);
    const QList<QCheckBox*> boxes = protectionCheckBoxes();
    for (int window = 0; window < boxes.size(); ++window) {
        boxes.at(window)->setEnabled(isSet);
        // Without a password the boxes are greyed out but still show the stored flags. They are
        // set quietly because a normal change would run changeProtection() and write the file
        // while the page is only being filled.
        Util::setCheckedQuietly(boxes.at(window),
                                m_settingsManager->protectionFlags.at(static_cast<size_t>(window)));
    }
}

// The position in this list doubles as the index into protectionFlags. A box moved without its
// enum value would show, and on a failed save restore, another window's flag.
QList<QCheckBox*> SettingsWindow::protectionCheckBoxes() const
{
    // By SettingsManager::ProtectedWindow.
    return {ui->protectSettingsCheckBox,      ui->protectStationManagerCheckBox, ui->protectServerManagerCheckBox,
            ui->protectEncoderManagerCheckBox, ui->protectSchedulerCheckBox,      ui->protectEffectsCheckBox,
            ui->protectMixerCheckBox};
}

// Tells the operator itself when the answer is no, so callers just stop without a second message.
bool SettingsWindow::passwordFileWritable()
{
    if (m_settingsManager->checkPasswordFileWritable()) {
        return true;
    }
    QMessageBox::critical(this, tr("Error"),
                          tr("The password settings cannot be changed because the file or its folder is not "
                             "writable.\n\nPlease check the permissions for:\n%1")
                              .arg(m_settingsManager->getPasswordFilePath()));
    return false;
}

void SettingsWindow::on_setPasswordButton_clicked()
{
    // Checked before the prompt, so nobody types a new password that could not be stored.
    if (!passwordFileWritable()) {
        return;
    }
    const QString password = PasswordDialog::getNewPassword(this, m_settingsManager->isPasswordSet());
    if (password.isEmpty()) {
        return;
    }
    // A write that failed after the check (a full disk, the file replaced by a folder) must
    // not pass for success: the old password would stay in force unnoticed.
    if (!m_settingsManager->setPassword(password)) {
        QMessageBox::warning(this, tr("Error"), tr("The password could not be saved."));
        updatePasswordStatus();
        return;
    }
    // Reached only after the password was stored; both a cancelled prompt and a failed write
    // return earlier.
    PasswordDialog::resetUnlock();
    updatePasswordStatus();
}

void SettingsWindow::on_removePasswordButton_clicked()
{
    // The order matters: with an unwritable file the first test ends the slot, and the password is
    // not asked for in vain.
    if (!passwordFileWritable() || !PasswordDialog::verifyPassword(this)) {
        return;
    }
    if (!m_settingsManager->removePassword()) {
        QMessageBox::warning(this, tr("Error"),
                             tr("The password file could not be removed.\nIt may be read-only or write-protected.\n"
                                "Please ask your system administrator to remove the file:\n%1")
                                 .arg(m_settingsManager->getPasswordFilePath()));
        return;
    }
    PasswordDialog::resetUnlock();
    updatePasswordStatus();
}

// Writes one window's flag to the file at once, which is why no settingsChanged() follows. If a
// box is ticked and the save fails, the flag goes from false to true and back to false, and the
// box is unticked again.
void SettingsWindow::changeProtection(SettingsManager::ProtectedWindow window, int state)
{
    const auto index = static_cast<size_t>(window);
    const bool previous = m_settingsManager->protectionFlags.at(index);
    // The new value has to be in place before saveProtectionFlags(), which takes no argument and
    // so gets it from the shared flags.
    m_settingsManager->protectionFlags.at(index) = isCheckedState(state);
    if (!passwordFileWritable() || !m_settingsManager->saveProtectionFlags()) {
        m_settingsManager->protectionFlags.at(index) = previous;
        // Quietly, or the reverted box would call its slot and start a second attempt to save.
        Util::setCheckedQuietly(protectionCheckBoxes().at(static_cast<int>(window)), previous);
    }
}

// This slot and the six below only pair a box with its enum value; the pairing must agree with the
// order in protectionCheckBoxes().
void SettingsWindow::on_protectSettingsCheckBox_stateChanged(int state)
{
    changeProtection(SettingsManager::SettingsWindowProtection, state);
}

void SettingsWindow::on_protectStationManagerCheckBox_stateChanged(int state)
{
    changeProtection(SettingsManager::StationManagerProtection, state);
}

void SettingsWindow::on_protectServerManagerCheckBox_stateChanged(int state)
{
    changeProtection(SettingsManager::ServerManagerProtection, state);
}

void SettingsWindow::on_protectEncoderManagerCheckBox_stateChanged(int state)
{
    changeProtection(SettingsManager::EncoderManagerProtection, state);
}

void SettingsWindow::on_protectSchedulerCheckBox_stateChanged(int state)
{
    changeProtection(SettingsManager::SchedulerProtection, state);
}

void SettingsWindow::on_protectEffectsCheckBox_stateChanged(int state)
{
    changeProtection(SettingsManager::EffectsProtection, state);
}

void SettingsWindow::on_protectMixerCheckBox_stateChanged(int state)
{
    changeProtection(SettingsManager::MixerProtection, state);
}

// ---- The file prompt opened at a start path (the Song pages).
QString SettingsWindow::promptForFile(QWidget* parent, const QString& title, const QString& startPath)
{
    // A replacement is not told the start path, and its filter is empty because this variant has
    // none.
    if (openFilePrompt()) {
        return openFilePrompt()(parent, title, QString());
    }
    return QFileDialog::getOpenFileName(parent, title, startPath);
}

