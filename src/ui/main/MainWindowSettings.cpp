// The settings part of the main window's start: which file, new or loaded, and the log level
// the configuration asks for.

#include "MainWindow.h"

#include <QDebug>
#include <QDir>

#include "core/FileLogger.h"
#include "core/SettingsManager.h"

namespace {

const char kInstanceSettingsFileName[] = "RAVIX.ini";

} // namespace

void MainWindow::initSettings()
{
    SettingsManager* settings = SettingsManager::instance();
    settings->setInstanceDirectory(m_args.instanceDirectory);

    // An instance directory brings its own file; otherwise the "-c" file, and without that
    // the per-user file (an empty path).
    QString settingsFilePath = m_args.configFilePath;
    if (!m_args.instanceDirectory.isEmpty()) {
        settingsFilePath = QDir(m_args.instanceDirectory).filePath(QLatin1String(kInstanceSettingsFileName));
    }
    // A failure is recorded and logged by the store; the load below then reports that the
    // store is not initialised, and the program runs on the record defaults.
    settings->init(settingsFilePath);

    if (m_args.newConfig) {
        qDebug() << "Creating new default config file";
        settings->setDefaultSettings();
        settings->saveToFile();
    } else {
        settings->loadFromFile();
    }
    FileLogger::setLogLevel(static_cast<LogLevel>(settings->miscSettings.logLevel));
}
