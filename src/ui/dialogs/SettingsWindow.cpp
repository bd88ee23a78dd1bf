#include "ui/dialogs/SettingsWindow.h"

SettingsWindow::SettingsWindow(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Settings"));
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::disableAudioSettings()
{
    m_audioSettingsEnabled = false;
    ++m_audioLockCalls;
}

void SettingsWindow::enableAudioSettings()
{
    m_audioSettingsEnabled = true;
    ++m_audioLockCalls;
}

void SettingsWindow::disableRecordSettings()
{
    m_recordSettingsEnabled = false;
    ++m_recordLockCalls;
}

void SettingsWindow::enableRecordSettings()
{
    m_recordSettingsEnabled = true;
    ++m_recordLockCalls;
}

void SettingsWindow::showPage(int pageIndex)
{
    m_shownPage = pageIndex;
}

void SettingsWindow::updateWindowTitleComboBox(bool showMessage)
{
    Q_UNUSED(showMessage)
    ++m_windowTitleComboBoxUpdates;
}
