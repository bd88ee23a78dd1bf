// The Record page: which encoder records, where the files go and how they are named, when a
// file is split, what starts and stops a recording, and the deletion of old recordings. The
// file name's extension follows the chosen encoder's codec, and the page shows the path the
// next recording will get.

#include "ui/dialogs/SettingsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "core/EncoderCodec.h"
#include "core/Util.h"
#include "ui_SettingsWindow.h"

namespace {

// The recording file's extension for a codec of the settings file; empty for a number no
// codec has (a hand-edited file).
QString extensionForCodec(int codec)
{
    switch (static_cast<EncoderCodec>(codec)) {
    case EncoderCodec::MP3:
        return QStringLiteral(".mp3");
    case EncoderCodec::AAC:
        return QStringLiteral(".aac");
    case EncoderCodec::Vorbis:
        return QStringLiteral(".ogg");
    case EncoderCodec::Opus:
        return QStringLiteral(".opus");
    case EncoderCodec::FLAC:
        return QStringLiteral(".flac");
    case EncoderCodec::WAV:
        return QStringLiteral(".wav");
    }
    return QString();
}

// The extensions a recording may already carry: the six codecs' own and the names their
// files commonly go by. Anything else after the last dot belongs to the name ("%d.%m.%Y",
// "v1.2") and is kept.
bool isKnownAudioExtension(const QString& suffix)
{
    static const QStringList known = {
        QStringLiteral("mp3"),  QStringLiteral("aac"),  QStringLiteral("m4a"), QStringLiteral("mp4"),
        QStringLiteral("adts"), QStringLiteral("ogg"),  QStringLiteral("oga"), QStringLiteral("opus"),
        QStringLiteral("flac"), QStringLiteral("fla"),  QStringLiteral("wav"), QStringLiteral("wave"),
    };
    return known.contains(suffix, Qt::CaseInsensitive);
}

// The preview's time codes; an empty text stays empty instead of being logged as a failed
// expansion.
QString expandedNow(const QString& pattern)
{
    return pattern.isEmpty() ? QString() : Util::qStrftime(pattern);
}

} // namespace

void SettingsWindow::fillRecordPage()
{
    updateRecordEncoderList();
    const SettingsManager::RecordSettings& record = m_settingsManager->recordSettings;
    Util::setTextQuietly(ui->recordFolderLineEdit, record.folder);
    Util::setTextQuietly(ui->recordFileNameLineEdit, record.fileName);
    Util::setCheckedQuietly(ui->fileSplitIntervalCheckBox, record.fileSplitIsActive);
    Util::setValueQuietly(ui->fileSplitIntervalSpinBox, record.fileSplitInterval);
    Util::setCheckedQuietly(ui->syncFileSplitCheckBox, record.syncFileSplitToFullHour);
    Util::setCheckedQuietly(ui->overwriteExistingFilesCheckBox, record.overwriteExistingFiles);
    Util::setCheckedQuietly(ui->startRecordingOnAppLaunchCheckBox, record.startRecordingOnAppLaunch);
    Util::setCheckedQuietly(ui->startRecordingWhenConnectingCheckBox, record.startRecordingOnConnect);
    Util::setCheckedQuietly(ui->startRecordingWhenConnectedCheckBox, record.startRecordingWhenConnected);
    Util::setCheckedQuietly(ui->stopRecordingWhenDisconnectedCheckBox, record.stopRecordingOnDisconnect);
    Util::setCheckedQuietly(ui->startRecordingOnSignalCheckBox, record.startRecordingOnSignalDetection);
    Util::setCheckedQuietly(ui->stopRecordingOnSilenceCheckBox, record.stopRecordingOnSilenceDetection);
    Util::setCheckedQuietly(ui->deleteRecordingsOlderThanDaysCheckBox, record.deleteRecordingsOlderThanDaysEnabled);
    Util::setValueQuietly(ui->deleteRecordingsOlderThanDaysSpinBox, record.deleteRecordingsOlderThanDaysValue);
    ui->deleteRecordingsOlderThanDaysSpinBox->setEnabled(record.deleteRecordingsOlderThanDaysEnabled);
    ui->runRecordingsCleanUpButton->setEnabled(record.deleteRecordingsOlderThanDaysEnabled);
}

void SettingsWindow::updateRecordEncoderList()
{
    const QList<SettingsManager::EncoderSettings>& encoders = m_settingsManager->encoders;
    Util::clearQuietly(ui->recordEncoderComboBox);
    for (const SettingsManager::EncoderSettings& encoder : encoders) {
        Util::addItemQuietly(ui->recordEncoderComboBox, encoder.name, QVariant());
    }
    SettingsManager::RecordSettings& record = m_settingsManager->recordSettings;
    int row = ui->recordEncoderComboBox->findText(record.encoderName, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (row < 0) {
        setLastError(methodName(Q_FUNC_INFO) +
                         QStringLiteral(": Encoder %1 not found in encoder list").arg(record.encoderName),
                     0, LogLevel::Critical);
        if (ui->recordEncoderComboBox->count() == 0) {
            return;
        }
        // The first encoder records from now on; its codec must name the files too, or an AAC
        // recording would be written under the old encoder's ".mp3".
        row = 0;
    }
    Util::setCurrentIndexQuietly(ui->recordEncoderComboBox, row);
    on_recordEncoderComboBox_currentIndexChanged(row);
}

void SettingsWindow::updateRecordFilePreview()
{
    const SettingsManager::RecordSettings& record = m_settingsManager->recordSettings;
    QString preview = expandedNow(record.folder) + expandedNow(record.fileName);
    // The recorder numbers the files from 1.
    preview.replace(QStringLiteral("%i"), QStringLiteral("1"));
    ui->recordFilePreviewLabel->setText(preview);
    ui->recordFilePreviewLabel->setToolTip(preview);
}

void SettingsWindow::on_recordEncoderComboBox_currentIndexChanged(int index)
{
    const QList<SettingsManager::EncoderSettings>& encoders = m_settingsManager->encoders;
    // An emptied combo reports -1; the rows mirror the list, so nothing else is outside it.
    if (index < 0 || index >= encoders.size()) {
        return;
    }
    SettingsManager::RecordSettings& record = m_settingsManager->recordSettings;
    record.encoderName = ui->recordEncoderComboBox->currentText();
    const QString prefix = methodName(Q_FUNC_INFO) + QStringLiteral(": ");
    if (record.fileName.isEmpty()) {
        setLastError(prefix + QStringLiteral("Invalid file name: %1").arg(record.fileName), 0, LogLevel::Warning);
        return;
    }
    const QString extension = extensionForCodec(encoders.at(index).codec);
    if (extension.isEmpty()) {
        setLastError(prefix + QStringLiteral("Unsupported codec: %1").arg(encoders.at(index).name), 0,
                     LogLevel::Warning);
        return;
    }
    const qsizetype dot = record.fileName.lastIndexOf(QLatin1Char('.'));
    // A trailing dot is an empty extension: replaced, not followed by a second dot.
    const bool isReplaced = dot >= 0
        && (dot == record.fileName.size() - 1 || isKnownAudioExtension(record.fileName.mid(dot + 1)));
    record.fileName = (isReplaced ? record.fileName.left(dot) : record.fileName) + extension;
    Util::setTextQuietly(ui->recordFileNameLineEdit, record.fileName);
    updateRecordFilePreview();
    emit settingsChanged();
}

void SettingsWindow::on_editEncoderButton_clicked()
{
    emit editEncoderButtonClicked(ui->recordEncoderComboBox->currentIndex());
}

void SettingsWindow::on_recordFolderLineEdit_editingFinished()
{
    storeRecordFolder(typedFolder(ui->recordFolderLineEdit->text()));
}

void SettingsWindow::on_recordFolderButton_clicked()
{
    const QString chosen =
        promptForFolder(this, tr("Select Record Folder"), m_settingsManager->recordSettings.folder);
    if (chosen.isEmpty()) {
        return;
    }
    // The field is a time pattern; a chosen folder's "%" is part of its name.
    storeRecordFolder(Util::escapeStrftime(chosen) + QLatin1Char('/'));
}

void SettingsWindow::storeRecordFolder(const QString& folder)
{
    m_settingsManager->recordSettings.folder = folder;
    Util::setTextQuietly(ui->recordFolderLineEdit, folder);
    updateRecordFilePreview();
    emit settingsChanged();
}

void SettingsWindow::on_recordFileNameLineEdit_editingFinished()
{
    m_settingsManager->recordSettings.fileName = ui->recordFileNameLineEdit->text();
    updateRecordFilePreview();
    emit settingsChanged();
}

void SettingsWindow::on_fileSplitIntervalCheckBox_stateChanged(int state)
{
    m_settingsManager->recordSettings.fileSplitIsActive = isCheckedState(state);
    emit settingsChanged();
}

void SettingsWindow::on_fileSplitIntervalSpinBox_valueChanged(int value)
{
    m_settingsManager->recordSettings.fileSplitInterval = value;
    emit settingsChanged();
}

void SettingsWindow::on_fileSplitNowButton_clicked()
{
    emit recordingFileSplitNowSignal();
}

void SettingsWindow::on_syncFileSplitCheckBox_stateChanged(int state)
{
    m_settingsManager->recordSettings.syncFileSplitToFullHour = isCheckedState(state);
    emit settingsChanged();
}

void SettingsWindow::on_overwriteExistingFilesCheckBox_stateChanged(int state)
{
    m_settingsManager->recordSettings.overwriteExistingFiles = isCheckedState(state);
    emit settingsChanged();
}

void SettingsWindow::on_startRecordingOnAppLaunchCheckBox_stateChanged(int state)
{
    m_settingsManager->recordSettings.startRecordingOnAppLaunch = isCheckedState(state);
    emit settingsChanged();
}

void SettingsWindow::on_startRecordingWhenConnectingCheckBox_stateChanged(int state)
{
    m_settingsManager->recordSettings.startRecordingOnConnect = isCheckedState(state);
    emit settingsChanged();
}

void SettingsWindow::on_startRecordingWhenConnectedCheckBox_stateChanged(int state)
{
    m_settingsManager->recordSettings.startRecordingWhenConnected = isCheckedState(state);
    emit settingsChanged();
}

void SettingsWindow::on_stopRecordingWhenDisconnectedCheckBox_stateChanged(int state)
{
    m_settingsManager->recordSettings.stopRecordingOnDisconnect = isCheckedState(state);
    emit settingsChanged();
}

void SettingsWindow::on_startRecordingOnSignalCheckBox_stateChanged(int state)
{
    m_settingsManager->recordSettings.startRecordingOnSignalDetection = isCheckedState(state);
    emit audioSignalDetectionSettingsChangedSignal();
}

void SettingsWindow::on_stopRecordingOnSilenceCheckBox_stateChanged(int state)
{
    m_settingsManager->recordSettings.stopRecordingOnSilenceDetection = isCheckedState(state);
    emit audioSignalDetectionSettingsChangedSignal();
}

void SettingsWindow::on_deleteRecordingsOlderThanDaysCheckBox_stateChanged(int state)
{
    const bool isEnabled = isCheckedState(state);
    m_settingsManager->recordSettings.deleteRecordingsOlderThanDaysEnabled = isEnabled;
    ui->deleteRecordingsOlderThanDaysSpinBox->setEnabled(isEnabled);
    ui->runRecordingsCleanUpButton->setEnabled(isEnabled);
    emit settingsChanged();
}

void SettingsWindow::on_deleteRecordingsOlderThanDaysSpinBox_valueChanged(int value)
{
    m_settingsManager->recordSettings.deleteRecordingsOlderThanDaysValue = value;
    emit settingsChanged();
}

void SettingsWindow::on_runRecordingsCleanUpButton_clicked()
{
    emit runRecordingsCleanUpSignal();
}
