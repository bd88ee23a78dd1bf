// Servers taken over from VESK's configuration file into the working copy; like every other
// change they reach the settings store only with Save && Close.

#include "ui/dialogs/ServerWindow.h"

#include <algorithm>

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QtDebug>

#include "ui_ServerWindow.h"

namespace {

// Far more than any station runs; a list past it is more likely a damaged or hostile file,
// and every server of it would be a row of this list and of the Station Manager's choice.
constexpr int kMaxServersPerImport = 10000;
// The names listed in the box about names without a section; the log has the count.
constexpr int kMaxNamesShown = 20;
// Characters of one such name in that box: a longer one would make a box taller than the
// screen, its button out of reach, and take seconds to lay out on the GUI thread.
constexpr int kMaxNameCharsShown = 100;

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
    // A set, not a search of the list per name: a list of tens of thousands of names would
    // hold the dialog for many seconds. Exactly the name, letter case included; servers
    // appended just before count too.
    QSet<QString> knownNames;
    knownNames.reserve(m_tempServerList.size() + m_veskImporter.serverList.size());
    for (const SettingsManager::ServerSettings& server : std::as_const(m_tempServerList)) {
        knownNames.insert(server.name);
    }
    int appendedCount = 0;
    int leftOutCount = 0;
    for (const SettingsManager::ServerSettings& imported : std::as_const(m_veskImporter.serverList)) {
        if (knownNames.contains(imported.name)) {
            continue;
        }
        knownNames.insert(imported.name);
        if (appendedCount == kMaxServersPerImport) {
            ++leftOutCount;
            continue;
        }
        m_tempServerList.append(imported);
        ++appendedCount;
    }
    if (appendedCount == 0) {
        if (m_veskImporter.namesWithoutSection.isEmpty()) {
            showImportBox(QMessageBox::Information,
                          tr("No new servers found to import. All servers from the VESK configuration already "
                             "exist."));
        }
        reportNamesWithoutSection();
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
    if (leftOutCount > 0) {
        showImportBox(QMessageBox::Warning,
                      tr("The VESK configuration holds %1 new servers; one import takes at most %2, so the last %3 "
                         "were left out.")
                          .arg(appendedCount + leftOutCount)
                          .arg(kMaxServersPerImport)
                          .arg(leftOutCount));
    }
    reportNamesWithoutSection();
}

void ServerWindow::reportNamesWithoutSection()
{
    const QStringList& names = m_veskImporter.namesWithoutSection;
    if (names.isEmpty()) {
        return;
    }
    QStringList shown;
    for (const QString& name : names.mid(0, kMaxNamesShown)) {
        shown.append(name.size() > kMaxNameCharsShown ? name.left(kMaxNameCharsShown) + QStringLiteral("...") : name);
    }
    QString text = tr("These server names of the VESK configuration have no section of their own and were not "
                      "imported:\n\n")
        + shown.join(QLatin1Char('\n'));
    if (names.size() > kMaxNamesShown) {
        text += tr("\n... and %1 more").arg(names.size() - kMaxNamesShown);
    }
    showImportBox(QMessageBox::Warning, text);
}

void ServerWindow::showImportBox(QMessageBox::Icon icon, const QString& text)
{
    // Names come from the file: plain text.
    QMessageBox box(icon, tr("Import from VESK"), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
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
