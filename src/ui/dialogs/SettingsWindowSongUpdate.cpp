// The Song update page: the six song sources, each switched on in its own group, and the
// prefix, suffix, delay and UTF-8 flag of every title. Each edit is written into the record at
// once and announced with its source's signal, so the main window restarts that source.

#include "ui/dialogs/SettingsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QtDebug>

#include "core/Util.h"
#include "metadata/WindowTitleEnumerator.h"
#include "ui_SettingsWindow.h"

namespace {

// The stored read mode is the row number of the read mode combo box, so this 1 stands for its
// second row. Reordering the rows in the form would change what an already stored mode means.
constexpr int kFirstTwoLinesReadMode = 1;
// The port message spells out both limits in its own text, so a change here needs a change there.
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;
// Must stay the same text that windowItemText puts between its two parts: the handler for a picked
// window splits at it, and the search for the stored application relies on it.
const QString kAppNameSeparator = QStringLiteral(": ");

// The item of the window list: application name and window title.
QString windowItemText(const WindowInfo& window)
{
    // Both texts go into one arg() call, which fills the places in a single pass. With two chained
    // calls, an application name containing "%2" would swallow the title.
    return QStringLiteral("%1: %2").arg(window.appName, window.title);
}

// Selects the combo box item with exactly this text, or none.
void selectItemQuietly(QComboBox* comboBox, const QString& text)
{
    // findText gives -1 when no row has the text, and index -1 shows no selection. The record
    // keeps its text until the operator picks a row.
    Util::setCurrentIndexQuietly(comboBox, comboBox->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

} // namespace

// Shows the record in the widgets. The handlers below write to the record and announce a change,
// so the page is filled through the quiet setters; a plain setValue or setCurrentIndex would run
// those handlers and restart sources for edits nobody made.
void SettingsWindow::fillSongUpdatePage()
{
    const SettingsManager::SongUpdateSettings& song = m_settingsManager->songUpdateSettings;
    Util::setCheckedQuietly(ui->songFileGroupBox, song.updateFromTextFile);
    Util::setTextQuietly(ui->songFilePathLineEdit, song.textFilePath);
    Util::setCurrentIndexQuietly(ui->songFileReadModeComboBox, song.songFileReadMode);
    // Set by hand because the quiet index change above does not go through the read mode handler,
    // which otherwise shows or hides this group.
    ui->songFileOutputFormatGroup->setVisible(song.songFileReadMode == kFirstTwoLinesReadMode);
    Util::setTextQuietly(ui->songFileOutputFormatLineEdit, song.songFileOutputFormat);

    Util::setCheckedQuietly(ui->songWindowTitleGroupBox, song.updateFromWindowTitle);
    Util::setTextQuietly(ui->songWindowTitleRemoveTextLineEdit, song.windowTitleRemoveText);
    // With no application stored there is no row to find, so the window list is not built here. It
    // is filled when the group is switched on or the update button is pressed.
    if (song.windowTitleAppName.isEmpty()) {
        ui->songWindowTitleSelectedAppLabel->setText(QStringLiteral("[%1]").arg(tr("None")));
    } else {
        ui->songWindowTitleSelectedAppLabel->setText(song.windowTitleAppName);
        // False keeps the permission box from popping up merely because the page is being filled.
        updateWindowTitleComboBox(false);
    }

    Util::setCheckedQuietly(ui->songAppGroupBox, song.updateFromApplication);
    selectItemQuietly(ui->songAppComboBox, song.applicationName);
    Util::setTextQuietly(ui->songAppFormatLineEdit, song.applicationOutputFormat);

    Util::setCheckedQuietly(ui->songRavixPlayerGroupBox, song.updateFromRavixPlayer);
    Util::setTextQuietly(ui->songRavixPlayerFormatLineEdit, song.ravixPlayerOutputFormat);

    Util::setCheckedQuietly(ui->songURLGroupBox, song.updateFromURL);
    Util::setTextQuietly(ui->songURLLineEdit, song.URL);
    Util::setValueQuietly(ui->songURLUpdateIntervalSpinBox, song.updateInterval);

    Util::setCheckedQuietly(ui->songNetworkGroupBox, song.updateFromNetwork);
    Util::setTextQuietly(ui->songNetworkPortLineEdit, QString::number(song.port));
    selectItemQuietly(ui->songNetworkProtocolComboBox, song.protocol);
    Util::setTextQuietly(ui->songNetworkInputFormatLineEdit, song.networkInputFormat);
    Util::setTextQuietly(ui->songNetworkOutputFormatLineEdit, song.networkOutputFormat);

    Util::setTextQuietly(ui->songPrefixLineEdit, song.songPrefix);
    Util::setTextQuietly(ui->songSuffixLineEdit, song.songSuffix);
    Util::setValueQuietly(ui->songUpdateDelaySpinBox, song.updateDelay);
    Util::setCheckStateQuietly(ui->songForceUTF8CheckBox, song.forceUTF8);
}

// Accepts a format with at least one of the two placeholders and no other. "%ARTIST% - %TITLE%"
// and "%TITLE%" alone pass; "Now playing" fails the first check, and so does "%title%", as case
// counts. The operator has been told the reason by the time false comes back.
bool SettingsWindow::validateSongFormat(const QString& format)
{
    if (!format.contains(QLatin1String("%ARTIST%")) && !format.contains(QLatin1String("%TITLE%"))) {
        QMessageBox::warning(this, tr("Invalid Format"), tr("Format must contain %ARTIST%, %TITLE% or both."));
        return false;
    }
    if (!Util::validatePlaceholders(format, {QStringLiteral("TITLE"), QStringLiteral("ARTIST")})) {
        QMessageBox::warning(this, tr("Invalid Format"), tr("Only %TITLE% and %ARTIST% placeholders are supported."));
        return false;
    }
    return true;
}

// The shared end of an edit for the format fields. The second argument refers straight into the
// settings record, so an accepted text is stored here and the caller just announces it. True means
// accepted, not changed: leaving the field with its old valid text also returns true.
bool SettingsWindow::takeSongFormat(QLineEdit* lineEdit, QString& field)
{
    const QString format = lineEdit->text();
    if (!validateSongFormat(format)) {
        // The record still holds the last accepted format, so a refused text is replaced by it and
        // the caller sends no signal.
        Util::setTextQuietly(lineEdit, field);
        return false;
    }
    field = format;
    return true;
}

// Rebuilds the list of open windows and selects the stored application again. Without the
// accessibility permission the list stays as it was; showMessage decides whether the operator is
// told and asked for the permission or the call ends with a log line.
void SettingsWindow::updateWindowTitleComboBox(bool showMessage)
{
    // Counted ahead of the permission check, so calls that leave the list untouched count too.
    ++m_windowTitleComboBoxUpdates;
    WindowTitleEnumerator enumerator;
    if (!enumerator.isAccessibilityPermissionGranted()) {
        qInfo() << "Accessibility permission not granted";
        if (!showMessage) {
            return;
        }
        QMessageBox::warning(this, tr("Accessibility Permission Required"),
                             tr("Please grant accessibility permission to the application to update the song from "
                                "window titles.\n\n After granting the permission, please click on the Update List "
                                "button."));
        // Asked for after the box has been closed. This call does not wait for the grant or fill
        // the list; the operator does that with the update button, as the message says.
        enumerator.requestAccessibilityPermission();
        return;
    }

    const QList<WindowInfo> windows = enumerator.enumerateWindows();
    Util::clearQuietly(ui->songWindowTitleComboBox);
    for (const WindowInfo& window : windows) {
        Util::addItemQuietly(ui->songWindowTitleComboBox, windowItemText(window), QVariant());
    }

    const QString appName = m_settingsManager->songUpdateSettings.windowTitleAppName;
    if (appName.isEmpty()) {
        return;
    }
    // The separator belongs to the search text so that one name does not match a longer one:
    // "Player" finds "Player: Song A" but not "Player Pro: Song A". The first matching window
    // wins, and without a match the stored name stays as it is.
    const QString prefix = appName + kAppNameSeparator;
    for (int index = 0; index < ui->songWindowTitleComboBox->count(); ++index) {
        if (ui->songWindowTitleComboBox->itemText(index).startsWith(prefix, Qt::CaseInsensitive)) {
            Util::setCurrentIndexQuietly(ui->songWindowTitleComboBox, index);
            return;
        }
    }
}

void SettingsWindow::on_songFileGroupBox_clicked(bool checked)
{
    m_settingsManager->songUpdateSettings.updateFromTextFile = checked;
    emit songFileSettingsChangedSignal();
}

// Taken over as typed, so the field never shows a path the source does not read.
void SettingsWindow::on_songFilePathLineEdit_editingFinished()
{
    m_settingsManager->songUpdateSettings.textFilePath = ui->songFilePathLineEdit->text();
    emit songFileSettingsChangedSignal();
}

void SettingsWindow::on_songFileButton_clicked()
{
    SettingsManager::SongUpdateSettings& song = m_settingsManager->songUpdateSettings;
    const QString file = promptForFile(this, tr("Select Song File"), song.textFilePath);
    // An empty result leaves record and field as they were and announces nothing.
    if (file.isEmpty()) {
        return;
    }
    song.textFilePath = file;
    Util::setTextQuietly(ui->songFilePathLineEdit, file);
    emit songFileSettingsChangedSignal();
}

void SettingsWindow::on_songFileReadModeComboBox_currentIndexChanged(int index)
{
    m_settingsManager->songUpdateSettings.songFileReadMode = index;
    qDebug() << "Song file read mode changed to" << index;
    ui->songFileOutputFormatGroup->setVisible(index == kFirstTwoLinesReadMode);
    emit songFileSettingsChangedSignal();
}

void SettingsWindow::on_songFileOutputFormatLineEdit_editingFinished()
{
    if (takeSongFormat(ui->songFileOutputFormatLineEdit, m_settingsManager->songUpdateSettings.songFileOutputFormat)) {
        emit songFileSettingsChangedSignal();
    }
}

void SettingsWindow::on_songWindowTitleGroupBox_clicked(bool checked)
{
    m_settingsManager->songUpdateSettings.updateFromWindowTitle = checked;
    // The record is set before the list is rebuilt, and the signal follows in either case. The
    // source is therefore switched on even when the permission is still missing.
    if (checked) {
        updateWindowTitleComboBox(true);
    }
    emit songWindowTitleSettingsChangedSignal();
}

// activated comes when the operator picks a row, not when code changes the index, so rebuilding
// the list cannot replace the stored application.
void SettingsWindow::on_songWindowTitleComboBox_activated(int index)
{
    Q_UNUSED(index)
    // Only the application is kept: the title changes with every song.
    const QString appName = ui->songWindowTitleComboBox->currentText().split(kAppNameSeparator).first();
    // The part before the first separator is kept: "Player: Live: Song A" gives "Player". A title
    // with its own colon does no harm, since the later parts are dropped.
    m_settingsManager->songUpdateSettings.windowTitleAppName = appName;
    ui->songWindowTitleSelectedAppLabel->setText(appName);
    emit songWindowTitleSettingsChangedSignal();
}

void SettingsWindow::on_songUpdateWindowTitlesButton_clicked()
{
    // The operator asked for the list, so a missing permission is reported here rather than just
    // logged.
    updateWindowTitleComboBox(true);
}

void SettingsWindow::on_songWindowTitleRemoveTextLineEdit_editingFinished()
{
    m_settingsManager->songUpdateSettings.windowTitleRemoveText = ui->songWindowTitleRemoveTextLineEdit->text();
    emit songWindowTitleSettingsChangedSignal();
}

void SettingsWindow::on_songAppGroupBox_clicked(bool checked)
{
    m_settingsManager->songUpdateSettings.updateFromApplication = checked;
    emit songAppSettingsChangedSignal();
}

void SettingsWindow::on_songAppComboBox_currentIndexChanged(int index)
{
    // Index -1 means that no row is selected. Its text is empty, and storing it would wipe the
    // application name.
    if (index < 0) {
        return;
    }
    m_settingsManager->songUpdateSettings.applicationName = ui->songAppComboBox->itemText(index);
    emit songAppSettingsChangedSignal();
}

void SettingsWindow::on_songAppFormatLineEdit_editingFinished()
{
    if (takeSongFormat(ui->songAppFormatLineEdit, m_settingsManager->songUpdateSettings.applicationOutputFormat)) {
        emit songAppSettingsChangedSignal();
    }
}

void SettingsWindow::on_songRavixPlayerGroupBox_clicked(bool checked)
{
    m_settingsManager->songUpdateSettings.updateFromRavixPlayer = checked;
    emit songRavixPlayerSettingsChangedSignal();
}

void SettingsWindow::on_songRavixPlayerFormatLineEdit_editingFinished()
{
    if (takeSongFormat(ui->songRavixPlayerFormatLineEdit,
                       m_settingsManager->songUpdateSettings.ravixPlayerOutputFormat)) {
        emit songRavixPlayerSettingsChangedSignal();
    }
}

void SettingsWindow::on_songURLGroupBox_clicked(bool checked)
{
    m_settingsManager->songUpdateSettings.updateFromURL = checked;
    emit songURLSettingsChangedSignal();
}

void SettingsWindow::on_songURLLineEdit_editingFinished()
{
    SettingsManager::SongUpdateSettings& song = m_settingsManager->songUpdateSettings;
    // A local copy that may be changed: after the check it is written to both the field and the
    // record, so the two hold the same text whatever the check left in it.
    QString url = ui->songURLLineEdit->text();
    if (!validateURL(url)) {
        // A refused address gives way to the last stored one, and the source is not told.
        Util::setTextQuietly(ui->songURLLineEdit, song.URL);
        return;
    }
    Util::setTextQuietly(ui->songURLLineEdit, url);
    song.URL = url;
    emit songURLSettingsChangedSignal();
}

// valueChanged comes with each step, not at the end of the edit. Stepping from 5 to 8 one at a
// time stores and announces 6, 7 and 8.
void SettingsWindow::on_songURLUpdateIntervalSpinBox_valueChanged(int value)
{
    m_settingsManager->songUpdateSettings.updateInterval = value;
    emit songURLSettingsChangedSignal();
}

void SettingsWindow::on_songNetworkGroupBox_clicked(bool checked)
{
    m_settingsManager->songUpdateSettings.updateFromNetwork = checked;
    emit songNetworkSettingsChangedSignal();
}

void SettingsWindow::on_songNetworkPortLineEdit_editingFinished()
{
    SettingsManager::SongUpdateSettings& song = m_settingsManager->songUpdateSettings;
    // A text that is no number, or none that fits an int, reads as 0 and is refused below.
    const int port = ui->songNetworkPortLineEdit->text().toInt();
    // "8000" is stored; "70000" fits an int and is stopped by the upper limit. On refusal the
    // field goes back to the stored port.
    if (port < kMinPort || port > kMaxPort) {
        QMessageBox::warning(this, tr("Invalid Port"), tr("Port must be between 1 and 65535."));
        Util::setTextQuietly(ui->songNetworkPortLineEdit, QString::number(song.port));
        return;
    }
    song.port = port;
    emit songNetworkSettingsChangedSignal();
}

void SettingsWindow::on_songNetworkProtocolComboBox_currentIndexChanged(int index)
{
    // As with the application list, no selection must not overwrite the stored protocol with an
    // empty text.
    if (index < 0) {
        return;
    }
    m_settingsManager->songUpdateSettings.protocol = ui->songNetworkProtocolComboBox->itemText(index);
    emit songNetworkSettingsChangedSignal();
}

// The input format has to meet the same placeholder rule as the output format: %ARTIST%, %TITLE%
// or both, and nothing else between percent signs.
void SettingsWindow::on_songNetworkInputFormatLineEdit_editingFinished()
{
    if (takeSongFormat(ui->songNetworkInputFormatLineEdit, m_settingsManager->songUpdateSettings.networkInputFormat)) {
        emit songNetworkSettingsChangedSignal();
    }
}

void SettingsWindow::on_songNetworkOutputFormatLineEdit_editingFinished()
{
    if (takeSongFormat(ui->songNetworkOutputFormatLineEdit,
                       m_settingsManager->songUpdateSettings.networkOutputFormat)) {
        emit songNetworkSettingsChangedSignal();
    }
}

// Prefix, suffix and delay belong to no single source, so they go out with the general
// settingsChanged and restart none of the sources by their own signals. The text is taken
// unchecked; an empty one means no prefix.
void SettingsWindow::on_songPrefixLineEdit_editingFinished()
{
    m_settingsManager->songUpdateSettings.songPrefix = ui->songPrefixLineEdit->text();
    emit settingsChanged();
}

void SettingsWindow::on_songSuffixLineEdit_editingFinished()
{
    m_settingsManager->songUpdateSettings.songSuffix = ui->songSuffixLineEdit->text();
    emit settingsChanged();
}

void SettingsWindow::on_songUpdateDelaySpinBox_valueChanged(int value)
{
    m_settingsManager->songUpdateSettings.updateDelay = value;
    emit settingsChanged();
}

void SettingsWindow::on_songForceUTF8CheckBox_stateChanged(int state)
{
    m_settingsManager->songUpdateSettings.forceUTF8 = isCheckedState(state);
    // Unlike prefix, suffix and delay, the flag is announced with the signal that the listener
    // count settings on the Stream page use as well.
    emit streamerWidgetRelatedSettingsChangedSignal();
}
