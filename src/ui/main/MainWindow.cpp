#include "MainWindow.h"

#include <QDebug>
#include <QDir>
#include <QMessageBox>

#include "core/FileLogger.h"
#include "core/SettingsManager.h"
#include "core/Util.h"
#include "platform/StandardFolders.h"

namespace {

const char kLogFileName[] = "RAVIX.log";
const char kInstanceLogFolderName[] = "logs";

} // namespace

MainWindow::MainWindow(const CommandLineArgs& args, QWidget* parent)
    : QMainWindow(parent)
    , m_args(args)
{
    startLog();
    qDebug() << "New MainWindow";
    logCleanedArguments();
    initSettings();
}

MainWindow::~MainWindow() = default;

void MainWindow::startLog()
{
    const QString logFolder = m_args.instanceDirectory.isEmpty()
                                  ? StandardFolders::system().logFolder()
                                  : QDir(m_args.instanceDirectory).filePath(QLatin1String(kInstanceLogFolderName));
    if (logFolder.isEmpty()) {
        showWarningDeferred(tr("Cannot resolve directory for storing logs."));
        return;
    }
    // The log names servers, folders and devices; it is the user's alone.
    if (!SettingsManager::makeOwnerOnlyFolder(logFolder)) {
        showWarningDeferred(tr("Cannot create directory for storing logs."));
        return;
    }
    const QString logFilePath = QDir(logFolder).filePath(QLatin1String(kLogFileName));
    if (logFilePath.isEmpty()) {
        showWarningDeferred(tr("Log file path is empty. Log will not be saved."));
        return;
    }
    // The log is not rotated while the program runs; a full one is emptied at start.
    const bool append = !FileLogger::isDueForEmptying(logFilePath);
    const int result = FileLogger::init(logFilePath, append, LogLevel::Debug, true);
    if (result != 0) {
        showWarningDeferred(
            tr("Cannot initialize log file %1. Log will not be saved (%2).").arg(logFilePath).arg(result));
    }
}

void MainWindow::logCleanedArguments() const
{
    // Compared with the cleaned text itself, not with the absolute instance directory, so a
    // relative path alone is not reported as cleaned.
    const QString configFilePath = Util::removeInvisibleCharacters(m_args.rawConfigFilePath);
    if (configFilePath != m_args.rawConfigFilePath) {
        qWarning() << "Command line config path contained invisible formatting characters and was sanitized from"
                   << m_args.rawConfigFilePath << "to" << configFilePath;
    }
    const QString instanceDirectory = Util::removeInvisibleCharacters(m_args.rawInstanceDirectory);
    if (instanceDirectory != m_args.rawInstanceDirectory) {
        qWarning()
            << "Command line instance directory contained invisible formatting characters and was sanitized from"
            << m_args.rawInstanceDirectory << "to" << instanceDirectory;
    }
}

void MainWindow::showWarning(const QString& text)
{
    QMessageBox::warning(this, tr("Warning"), text);
}

void MainWindow::showWarningDeferred(const QString& text)
{
    m_deferredWarnings.append(text);
    if (m_deferredWarnings.size() == 1) {
        QMetaObject::invokeMethod(this, &MainWindow::showDeferredWarnings, Qt::QueuedConnection);
    }
}

void MainWindow::showDeferredWarnings()
{
    // A box's own event loop may deliver more queued warnings: they join the list and are
    // shown by this loop, not by a second one.
    while (!m_deferredWarnings.isEmpty()) {
        showWarning(m_deferredWarnings.first());
        m_deferredWarnings.removeFirst();
    }
}
