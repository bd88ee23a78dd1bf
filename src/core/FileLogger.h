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
// one line "time | level | function | text" in the log file, with credentials masked, and
// optionally a copy "time | function | text" on standard output. Used through static
// members only; messages arrive from every thread.
//
// No caller of the handler waits for a disk or a terminal: the handler puts the line on a
// bounded queue that a writer thread empties into the file, and the console copy on a
// second bounded queue with a thread of its own, so a pipe nobody reads never holds up the
// file. A full queue drops the line; the file then gets a note of how many were dropped once
// its queue has drained. A fatal message is the exception: it drains the file queue and is
// written and flushed on the caller's thread before the process ends.
class FileLogger : public QObject, public LastError
{
    Q_OBJECT

public:
    // The main window empties a log of this size or more when it opens it at start-up.
    static constexpr qint64 kEmptyAtStartupBytes = 5242880;
    // A running log that reaches this size is renamed with ".1" appended, replacing an older
    // one, and logging goes on in a new file of the old name: whatever floods the log, the two
    // files hold at most about twice this.
    static constexpr qint64 kRotateBytes = 2 * kEmptyAtStartupBytes;

    FileLogger() = delete;

    // 0 done, 1 the file could not be opened (the handler stays uninstalled),
    // 2 already initialised (nothing changes, not even the level). The file is the user's
    // alone (0600), also when it was there before.
    static int init(const QString& fileName, bool append, LogLevel level, bool printToConsole);
    // True when the file exists and holds kEmptyAtStartupBytes or more, so it is to be
    // opened without append.
    static bool isDueForEmptying(const QString& fileName);
    // Logs the change at critical level first, so it passes the old filter.
    static void setLogLevel(LogLevel level);
    // Copies the log to destPath once every line logged before the call is in the file; the
    // log stays open for appending. The copy is the user's alone (0600) and replaces a file
    // at destPath only once it is complete. The log file itself is refused (isLogFile).
    static bool copyLogFile(const QString& destPath);
    // True when path leads to the open log file, through links and "..".
    static bool isLogFile(const QString& path);
    // Writes the lines still queued for the file, closes it and gives message output back
    // to the handler that was there before; init may then run again. The console copy gets
    // a short, bounded time to catch up and is never waited for beyond it.
    static void close();
    // Returns once every line queued for the file so far is written and flushed.
    static void waitForFileWrites();
    // Waits up to timeoutMs for the console copy to catch up; true when it did.
    static bool waitForConsoleWrites(int timeoutMs);
    // The open log file's descriptor, -1 while there is none. For code that cannot go
    // through the handler, a crash report written from a signal handler: it writes with
    // write(2) and takes no lock. Lines the writer thread has not written yet may come
    // after its lines, or be lost with the program.
    static int logFileDescriptor() { return s_logFileDescriptor.load(std::memory_order_acquire); }

    static void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    // Hides HTTP Basic and Bearer credentials and URL passwords, keeping the text around them.
    static void maskCredentials(QString& line);

private:
    // Written by init and close on the GUI thread before and after the other threads run.
    static inline bool s_isInit = false;
    static inline QtMessageHandler s_previousHandler = nullptr;
    // Guarded by m_mutex (with the file queue in FileLogger.cpp); null when closed.
    static inline QFile* s_logFile = nullptr;
    // The name s_logFile was opened by (a file opened from a descriptor has none); GUI thread.
    static inline QString s_logFileName;
    // Switched off by the console thread when standard output fails; read by the handler.
    static inline std::atomic<bool> s_printToConsole{false};
    // Set by init once the file is open and back to -1 by close before the file goes; read
    // by logFileDescriptor from any thread, signal handlers included.
    static inline std::atomic<int> s_logFileDescriptor{-1};

    // Written by setLogLevel on the GUI thread, read by the handler on any thread before it
    // takes the mutex, so a filtered message never waits at all.
    static inline std::atomic<int> s_logLevel{static_cast<int>(LogLevel::Debug)};

    // Guards the file queue and the file pointer; held only to move lines in and out of the
    // queue, never while writing, except for a fatal message. Not recursive.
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

    friend class FileLoggerWriters;
};
