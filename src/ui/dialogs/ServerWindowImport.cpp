// Servers taken over from VESK's configuration file into the working copy; like every other
// change they reach the settings store only with Save && Close.

#include "ui/dialogs/ServerWindow.h"

#include <algorithm>

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QtDebug>

#include "ui_ServerWindow.h"

namespace {

ServerWindow::FilePrompt& filePrompt()
{
    static ServerWindow::FilePrompt prompt;
    return prompt;
}

QString askForFile(QWidget* parent, const QString& caption, const QString& startFolder, const QString& filter)
{
    if (filePrompt()) {
        return filePrompt()(parent, caption, startFolder, filter);
    }
    return QFileDialog::getOpenFileName(parent, caption, startFolder, filter);
}

} // namespace

void ServerWindow::replaceFilePrompt(FilePrompt prompt)
{
    filePrompt() = std::move(prompt);
}

void ServerWindow::on_importVESKServersButton_clicked()
{
    qDebug() << "on_importVESKServersButton_clicked";
    // Looked for once, when the dialog was made.
    if (!m_veskImporter.configFound) {
        importServersFromFile();
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, tr("Import from VESK"),
                    tr("A VESK configuration was found at the default location.\nHow would you like to import "
                       "servers?"),
                    QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    QPushButton* defaultButton = box.addButton(tr("Import from Default Location"), QMessageBox::AcceptRole);
    QPushButton* chooseButton = box.addButton(tr("Select Config File..."), QMessageBox::ActionRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();

    if (box.clickedButton() == defaultButton) {
        // Checked like a chosen file: a default file that went away or holds nothing usable
        // would otherwise merge whatever list an earlier read left behind.
        if (m_veskImporter.readVeskServerList() != VeskImporter::ErrorCode::Success) {
            showImportError();
            return;
        }
        mergeImportedServers();
    } else if (box.clickedButton() == chooseButton) {
        importServersFromFile();
    }
}

void ServerWindow::importServersFromFile()
{
    const QString defaultPath = m_veskImporter.configPath;
    // An empty start folder leaves the choice to the file dialog.
    const QString startFolder = defaultPath.isEmpty() ? QString() : QFileInfo(defaultPath).absolutePath();
    const QString chosenPath =
        askForFile(this, tr("Select VESK Configuration File"), startFolder, tr("All Files (*)"));
    if (chosenPath.isEmpty()) {
        return;
    }
    m_veskImporter.configPath = chosenPath;
    const VeskImporter::ErrorCode result = m_veskImporter.readVeskServerList();
    // The default location stays offered for the next import.
    m_veskImporter.configPath = defaultPath;
    if (result != VeskImporter::ErrorCode::Success) {
        showImportError();
        return;
    }
    mergeImportedServers();
}

void ServerWindow::mergeImportedServers()
{
    const bool hadServers = !m_tempServerList.isEmpty();
    int appendedCount = 0;
    for (const SettingsManager::ServerSettings& imported : std::as_const(m_veskImporter.serverList)) {
        // Exactly the name, letter case included; servers appended just before count too.
        const bool isKnown =
            std::any_of(m_tempServerList.cbegin(), m_tempServerList.cend(),
                        [&imported](const SettingsManager::ServerSettings& s) { return s.name == imported.name; });
        if (!isKnown) {
            m_tempServerList.append(imported);
            ++appendedCount;
        }
    }
    if (appendedCount == 0) {
        QMessageBox box(QMessageBox::Information, tr("Import from VESK"),
                        tr("No new servers found to import. All servers from the VESK configuration already exist."),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    // The form is about to show row 0: its edits stay with their record, unchecked, as they
    // do through a sort.
    if (hadServers) {
        readServerWidgets();
    }
    fillServerListWidget();
    // Enabled before the row is shown: a disabled type box would not take the record's type.
    setEmptyState(false);
    if (m_testStreamer != nullptr) {
        ui->testConnectionButton->setEnabled(false);
    }
    selectServerRow(0);
}

void ServerWindow::showImportError()
{
    QMessageBox box(QMessageBox::Warning, tr("Import Error"),
                    tr("Could not read servers from the selected file.\n\nPlease make sure the file is a valid VESK "
                       "configuration."),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
