#include "ui/dialogs/EncoderWindow.h"

#include <QtDebug>

#include "core/SettingsManager.h"

EncoderWindow::EncoderWindow(QWidget* parent)
    : QDialog(parent)
{
    qDebug() << "New EncoderWindow";
    setWindowTitle(tr("Encoder Manager"));
}

EncoderWindow::~EncoderWindow() = default;

void EncoderWindow::selectEncoderSettings(int index)
{
    if (index < 0 || index >= SettingsManager::instance()->encoders.size()) {
        setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ") +
                         tr("Encoder index %1 does not exist").arg(index),
                     1, LogLevel::Warning);
        return;
    }
    m_selectedIndex = index;
}
