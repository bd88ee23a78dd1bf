#include "ui/dialogs/SettingsWindow.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>

#include "core/LibraryFiles.h"
#include "core/Util.h"
#include "ui_SettingsWindow.h"

void SettingsWindow::setUpAudioPlayerPage()
{
    SettingsManager::PlayerSettings& player = m_settingsManager->playerSettings;
    const QString defaultPath = LibraryFiles::getDefaultTrackStorePath();
    // Nothing listens to the path's text, and it is read-only: shown as plain text.
    ui->libraryPathLineEdit->setText(player.trackStorePath.isEmpty() ? defaultPath : player.trackStorePath);
    ui->libraryPathLineEdit->setPlaceholderText(defaultPath);

    // Both values are set before their bindings exist, so a value that the box clamps (a
    // hand-edited file) is shown clamped but not written back until the operator acts.
    ui->silenceSkipThresholdSpinBox->setValue(static_cast<int>(player.silenceThresholdDb));

    // Qt 6.4 has no checkStateChanged; stateChanged carries the same state as an int.
    connect(ui->skipLeadingSilenceCheckBox, &QCheckBox::stateChanged, this, [this](int state) {
        m_settingsManager->playerSettings.skipLeadingSilence = static_cast<Qt::CheckState>(state) == Qt::Checked;
        emit settingsChanged();
    });
    connect(ui->skipTrailingSilenceCheckBox, &QCheckBox::stateChanged, this, [this](int state) {
        m_settingsManager->playerSettings.skipTrailingSilence = static_cast<Qt::CheckState>(state) == Qt::Checked;
        emit settingsChanged();
    });
    connect(ui->silenceSkipThresholdSpinBox, &QSpinBox::valueChanged, this, [this](int value) {
        m_settingsManager->playerSettings.silenceThresholdDb = static_cast<double>(value);
        emit settingsChanged();
    });
    Util::setValueQuietly(ui->crossfadeDurationSpinBox, player.crossfadeDuration);
    connect(ui->crossfadeDurationSpinBox, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        m_settingsManager->playerSettings.crossfadeDuration = value;
        emit settingsChanged();
    });
}
