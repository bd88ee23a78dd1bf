#include "ui/dialogs/SettingsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QtDebug>

#include "core/Util.h"
#include "services/ui/UpdateManager.h"
#include "ui_SettingsWindow.h"

void SettingsWindow::fillMiscPage()
{
    const SettingsManager::MiscSettings& misc = m_settingsManager->miscSettings;
    Util::setCheckedQuietly(ui->checkForUpdatesCheckBox, misc.checkForUpdates);
    Util::setCheckedQuietly(ui->stayOnTopCheckBox, misc.stayOnTop);
    // Hidden and without a handler: the stored value stays as the file has it.
    Util::setCheckedQuietly(ui->minimizeToTrayCheckBox, misc.minimizeToTray);
    Util::setCheckedQuietly(ui->rememberWindowGeometryCheckBox, misc.rememberWindowGeometry);
    Util::setCheckedQuietly(ui->confirmOnCloseCheckBox, misc.confirmOnClose);
    // The row is the LogLevel value; a level outside the list shows no row.
    Util::setCurrentIndexQuietly(ui->logLevelComboBox, misc.logLevel);
    Util::setTextQuietly(ui->customWindowTitleLineEdit, misc.customWindowTitle);
    Util::setValueQuietly(ui->uiScaleSpinBox, misc.uiScalePercent);
}

void SettingsWindow::on_checkForUpdatesCheckBox_stateChanged(int state)
{
    m_settingsManager->miscSettings.checkForUpdates = isCheckedState(state);
    emit settingsChanged();
}

// The operator asked, so the check also runs with the automatic check switched off and says
// when there is nothing newer. Its answer stays beside the button, also when the check ends
// in no box at all (no update server, a failed request).
void SettingsWindow::on_checkForUpdatesNowButton_clicked()
{
    if (m_updateManager == nullptr) {
        qCritical() << "UpdateManager is not initialized";
        return;
    }
    connect(m_updateManager, &UpdateManager::checkAnswered, ui->updateCheckAnswerLabel, &QLabel::setText,
            Qt::UniqueConnection);
    ui->updateCheckAnswerLabel->clear();
    m_updateManager->checkForUpdates(true);
}

void SettingsWindow::on_stayOnTopCheckBox_stateChanged(int state)
{
    m_settingsManager->miscSettings.stayOnTop = isCheckedState(state);
    emit stayOnTopSettingsChangedSignal();
}

void SettingsWindow::on_rememberWindowGeometryCheckBox_stateChanged(int state)
{
    m_settingsManager->miscSettings.rememberWindowGeometry = isCheckedState(state);
    emit settingsChanged();
}

void SettingsWindow::on_confirmOnCloseCheckBox_stateChanged(int state)
{
    m_settingsManager->miscSettings.confirmOnClose = isCheckedState(state);
    emit settingsChanged();
}

// The scale takes effect at the next start; the main window offers a restart once the value
// has rested.
void SettingsWindow::on_uiScaleSpinBox_valueChanged(int value)
{
    m_settingsManager->miscSettings.uiScalePercent = value;
    emit uiScaleSettingsChangedSignal();
}

// textEdited: the operator's keystrokes only, never the fill.
void SettingsWindow::on_customWindowTitleLineEdit_textEdited(const QString& text)
{
    m_settingsManager->miscSettings.customWindowTitle = text;
    emit customWindowTitleSettingsChangedSignal();
}

void SettingsWindow::on_logLevelComboBox_currentIndexChanged(int index)
{
    m_settingsManager->miscSettings.logLevel = index;
    emit logLevelSettingsChangedSignal();
}
