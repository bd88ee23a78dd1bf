#pragma once

#include <atomic>
#include <mutex>

#include <QHash>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include "core/LastError.h"

class QFile;

// The process's Qt message handler: every message that passes the level filter becomes
// one line "time | level | function | text" in the log file, flushed at once, with
// credentials masked, and optionally a copy "time | function | text" on standard output.
// Used through static members only; messages arrive from every thread.
class FileLogger : public QObject, public LastError
{
    Q_OBJECT

public:
    // The main window empties a log of this size or more when it opens it at start-up.
    static constexpr qint64 kEmptyAtStartupBytes = 5242880;

    FileLogger() = delete;

    // 0 done, 1 the file could not be opened (the handler stays uninstalled),
    // 2 already initialised (nothing changes, not even the level).
    static int init(const QString& fileName, bool append, LogLevel level, bool printToConsole);
    // True when the file exists and holds kEmptyAtStartupBytes or more, so it is to be
    // opened without append.
    static bool isDueForEmptying(const QString& fileName);
    // Logs the change at critical level first, so it passes the old filter.
    static void setLogLevel(LogLevel level);
    // Copies the log to destPath, replacing a file there; the log stays open for appending.
    static bool copyLogFile(const QString& destPath);
    // Closes the log and gives message output back to the handler that was there before;
    // init may then run again.
    static void close();
    // The open log file's descriptor, -1 while there is none. For code that cannot go
    // through the handler, a crash report written from a signal handler: it writes with
    // write(2) and takes no lock.
    static int logFileDescriptor() { return s_logFileDescriptor.load(std::memory_order_acquire); }

    static void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    // Hides HTTP Basic and Bearer credentials and URL passwords, keeping the text around them.
    static void maskCredentials(QString& line);

private:
    // Written by init and close on the GUI thread before and after the other threads run;
    // the handler and copyLogFile read them under m_mutex.
    static inline bool s_isInit = false;
    static inline QFile* s_logFile = nullptr;
    static inline bool s_printToConsole = false;
    static inline QtMessageHandler s_previousHandler = nullptr;

    // Set by init once the file is open and back to -1 by close before the file goes; read
    // by logFileDescriptor from any thread, signal handlers included.
    static inline std::atomic<int> s_logFileDescriptor{-1};

    // Written by setLogLevel on the GUI thread, read by the handler on any thread before it
    // takes the mutex, so a filtered message never waits on a file write.
    static inline std::atomic<int> s_logLevel{static_cast<int>(LogLevel::Debug)};

    // Serialises the handler's writes and the export; not recursive.
    static inline std::mutex m_mutex;

    static inline const QHash<QtMsgType, LogLevel> s_logLevelMapper = {
        {QtDebugMsg, LogLevel::Debug},       {QtInfoMsg, LogLevel::Info},   {QtWarningMsg, LogLevel::Warning},
        {QtCriticalMsg, LogLevel::Critical}, {QtFatalMsg, LogLevel::Fatal},
    };
    static inline const QHash<QtMsgType, QString> s_contextNames = {
        {QtDebugMsg, QStringLiteral(" Debug  ")},    {QtInfoMsg, QStringLiteral("  Info  ")},
        {QtWarningMsg, QStringLiteral("Warning ")},  {QtCriticalMsg, QStringLiteral("Critical")},
        {QtFatalMsg, QStringLiteral(" Fatal  ")},
    };
};
