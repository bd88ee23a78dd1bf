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
    const QString shownPath =
        QDir::toNativeSeparators(settingsFilePath.isEmpty() ? perUserSettingsFilePath() : settingsFilePath);
    const auto warnUnusable = [this, settings, &shownPath] {
        showWarningDeferred(
            tr("Warning"),
            tr("RAVIX could not use its settings file %1:\n%2\nIt runs without your settings, and changes will not "
               "be saved.")
                .arg(shownPath, withoutMethodName(settings->getLastErrorMessage())));
    };
    if (settings->init(settingsFilePath) == SettingsManager::FileUnusable) {
        warnUnusable();
    }

    if (m_args.newConfig) {
        qDebug() << "Creating new default config file";
        settings->setDefaultSettings();
        settings->saveToFile();
    } else {
        settings->loadFromFile();
        const SettingsManager::UnreadableFile unreadable = settings->getUnreadableFile();
        if (unreadable.isUnreadable && unreadable.copyPath.isEmpty()) {
            warnUnusable();
        } else if (unreadable.isUnreadable) {
            const QString outcome = unreadable.hasUsableSettings
                                        ? tr("The settings that could be read are used.")
                                        : tr("RAVIX starts with the default settings.");
            showWarningDeferred(tr("Warning"),
                                tr("RAVIX could not read its settings file %1.\nA copy of it was kept as:\n%2\n%3")
                                    .arg(shownPath, QDir::toNativeSeparators(unreadable.copyPath), outcome));
        }
    }
    FileLogger::setLogLevel(static_cast<LogLevel>(settings->miscSettings.logLevel));
}
