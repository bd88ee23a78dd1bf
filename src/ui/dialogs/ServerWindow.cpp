#include "ui/dialogs/ServerWindow.h"

#include <QtDebug>

#include "core/SettingsManager.h"

ServerWindow::ServerWindow(QWidget* parent)
    : QDialog(parent)
{
    qDebug() << "New ServerWindow";
    setWindowTitle(tr("Server Manager"));
}

ServerWindow::~ServerWindow() = default;

void ServerWindow::selectServerSettings(int index)
{
    if (index < 0 || index >= SettingsManager::instance()->servers.size()) {
        setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ") +
                         tr("Server index %1 does not exist").arg(index),
                     1, LogLevel::Warning);
        return;
    }
    m_selectedIndex = index;
}
