#pragma once

#include <QList>

#include "core/SettingsManager.h"
#include "ui/dialogs/EncoderWindow.h"

// The encoder manager's page operations and working copy, for the tests and the benchmark,
// which drive them the way the list operations do.
class EncoderWindowProbe
{
public:
    explicit EncoderWindowProbe(EncoderWindow& window)
        : m_window(window)
    {
    }

    QList<SettingsManager::EncoderSettings>& encoders() { return m_window.encoderSettingsList; }
    int currentRow() const { return m_window.currentEncoderRow; }
    void setCurrentRow(int row) { m_window.currentEncoderRow = row; }

    void resetCodecWidgets() { m_window.resetCodecWidgets(); }
    void setCodecWidgets() { m_window.setCodecWidgets(); }
    void readCodecWidgets() { m_window.readCodecWidgets(); }
    bool validateCodecWidgets() { return m_window.validateCodecWidgets(); }
    // The text of the validation's box, without the box; empty after a failure box.
    QString validationReport()
    {
        QString report;
        return m_window.composeValidationReport(report) ? report : QString();
    }
    // Shows a row the way a row change does.
    void selectRow(int row) { m_window.selectEncoderRow(row); }

    // Replaces the working copy with one record and shows it.
    void show(const SettingsManager::EncoderSettings& record)
    {
        m_window.encoderSettingsList = {record};
        m_window.fillEncoderListWidget();
        m_window.selectEncoderRow(0);
    }
    SettingsManager::EncoderSettings stored()
    {
        m_window.readCodecWidgets();
        return m_window.encoderSettingsList.value(m_window.currentEncoderRow);
    }

private:
    EncoderWindow& m_window;
};
