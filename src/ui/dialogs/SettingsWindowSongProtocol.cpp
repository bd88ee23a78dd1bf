// The Song protocol page: the monthly play log for royalty reports. Every accepted edit is
// written into the record and announced, so the main window hands all five fields to the
// protocol writer at once; the preview names the file the next line goes to.

#include "ui/dialogs/SettingsWindow.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core/Util.h"
#include "metadata/SongProtocolWriter.h"
#include "ui_SettingsWindow.h"

namespace {

const QString kTabDelimiter = QStringLiteral("TAB");
const QString kDefaultDelimiter = QStringLiteral(",");

} // namespace

void SettingsWindow::fillSongProtocolPage()
{
    const SettingsManager::SongProtocolSettings& protocol = m_settingsManager->songProtocolSettings;
    Util::setCheckedQuietly(ui->songProtocolGroupBox, protocol.writeProtocolFile);
    Util::setTextQuietly(ui->songProtocolFolderLineEdit, protocol.folder);
    Util::setTextQuietly(ui->songProtocolFileNameLineEdit, protocol.fileName);
    Util::setTextQuietly(ui->songProtocolFormatLineEdit, protocol.songFormat);
    Util::setTextQuietly(ui->songProtocolDelimiterLineEdit, protocol.delimiter);
    updateSongProtocolFilePreview();
}

void SettingsWindow::updateSongProtocolFilePreview()
{
    const SettingsManager::SongProtocolSettings& protocol = m_settingsManager->songProtocolSettings;
    // qStrftime logs and yields nothing for an empty text; an empty part simply adds nothing.
    const auto expanded = [](const QString& text) { return text.isEmpty() ? QString() : Util::qStrftime(text); };
    const QString path = expanded(protocol.folder) + expanded(protocol.fileName);
    ui->songProtocolFilePreviewLabel->setTextFormat(Qt::PlainText);
    ui->songProtocolFilePreviewLabel->setText(path);
    ui->songProtocolFilePreviewLabel->setToolTip(path);
}

QString SettingsWindow::songProtocolDelimiter(const QString& text)
{
    if (text.compare(kTabDelimiter, Qt::CaseInsensitive) == 0) {
        return kTabDelimiter;
    }
    if (text.isEmpty()) {
        return kDefaultDelimiter;
    }
    return SongProtocolWriter::firstCharacter(text);
}

void SettingsWindow::on_songProtocolGroupBox_clicked(bool checked)
{
    m_settingsManager->songProtocolSettings.writeProtocolFile = checked;
    emit songProtocolSettingsChangedSignal();
}

void SettingsWindow::on_songProtocolFolderLineEdit_editingFinished()
{
    const QString folder = typedFolder(ui->songProtocolFolderLineEdit->text());
    m_settingsManager->songProtocolSettings.folder = folder;
    Util::setTextQuietly(ui->songProtocolFolderLineEdit, folder);
    updateSongProtocolFilePreview();
    emit songProtocolSettingsChangedSignal();
}

void SettingsWindow::on_songProtocolFolderButton_clicked()
{
    SettingsManager::SongProtocolSettings& protocol = m_settingsManager->songProtocolSettings;
    const QString chosen = promptForFolder(this, tr("Select Song Protocol Folder"), protocol.folder);
    if (chosen.isEmpty()) {
        return;
    }
    // The field is a time pattern; a chosen folder's "%" is part of its name.
    protocol.folder = Util::escapeStrftime(chosen) + QLatin1Char('/');
    Util::setTextQuietly(ui->songProtocolFolderLineEdit, protocol.folder);
    updateSongProtocolFilePreview();
    emit songProtocolSettingsChangedSignal();
}

void SettingsWindow::on_songProtocolFileNameLineEdit_editingFinished()
{
    // Not checked here: a name that yields no file is reported by the writer when it writes.
    m_settingsManager->songProtocolSettings.fileName = ui->songProtocolFileNameLineEdit->text();
    updateSongProtocolFilePreview();
    emit songProtocolSettingsChangedSignal();
}

void SettingsWindow::on_songProtocolFormatLineEdit_editingFinished()
{
    if (takeSongFormat(ui->songProtocolFormatLineEdit, m_settingsManager->songProtocolSettings.songFormat)) {
        emit songProtocolSettingsChangedSignal();
    }
}

void SettingsWindow::on_songProtocolDelimiterLineEdit_editingFinished()
{
    const QString delimiter = songProtocolDelimiter(ui->songProtocolDelimiterLineEdit->text());
    Util::setTextQuietly(ui->songProtocolDelimiterLineEdit, delimiter);
    m_settingsManager->songProtocolSettings.delimiter = delimiter;
    emit songProtocolSettingsChangedSignal();
}
