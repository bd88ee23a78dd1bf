// The settings part of the main window's start: which file, new or loaded, and the log level
// the configuration asks for.

#include "MainWindow.h"

#include <QDebug>
#include <QDir>
#include <QSettings>

#include "core/FileLogger.h"
#include "core/SettingsManager.h"

namespace {

const char kInstanceSettingsFileName[] = "RAVIX.ini";

QString perUserSettingsFilePath()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("RAVIX"), QStringLiteral("RAVIX"))
        .fileName();
}

// "SettingsManager::init: Config directory ... is not writeable" -> the reason alone.
QString withoutMethodName(const QString& message)
{
    const qsizetype separator = message.indexOf(QStringLiteral(": "));
    return separator < 0 ? message : message.mid(separator + 2);
}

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
    // store is not initialised, and the program runs on the record defaults. The operator
    // is told, or they would change settings that are never saved.
    const SettingsManager::ErrorCode initResult = settings->init(settingsFilePath);
    if (initResult == SettingsManager::FileUnusable) {
        const QString shownPath = settingsFilePath.isEmpty() ? perUserSettingsFilePath() : settingsFilePath;
        showWarningDeferred(
            tr("Warning"),
            tr("RAVIX could not use its settings file %1:\n%2\nIt runs without your settings, and changes will not "
               "be saved.")
                .arg(QDir::toNativeSeparators(shownPath), withoutMethodName(settings->getLastErrorMessage())));
    }

    if (m_args.newConfig) {
        qDebug() << "Creating new default config file";
        settings->setDefaultSettings();
        settings->saveToFile();
    } else {
        settings->loadFromFile();
    }
    FileLogger::setLogLevel(static_cast<LogLevel>(settings->miscSettings.logLevel));
}
