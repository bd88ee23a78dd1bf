#include "core/FileLogger.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/Util.h"

namespace {

const QString kMask = QStringLiteral("********");

// Enough for a burst of start-up or error lines; past it a thread that floods the log loses
// lines instead of memory, and the file says how many.
constexpr qsizetype kFileQueueLines = 20000;
constexpr qsizetype kFileQueueBytes = 16 * 1024 * 1024;
// The console copy is a convenience: a terminal or pipe that falls behind loses lines early.
constexpr qsizetype kConsoleQueueLines = 2000;
constexpr qsizetype kConsoleQueueBytes = 1024 * 1024;
// How long close() and the end of the process give the console copy to catch up.
constexpr int kConsoleGraceMs = 200;
// A fatal message tries the console for this long, then the process ends regardless.
constexpr int kFatalConsoleWaitMs = 500;

constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
constexpr mode_t kOwnerAll = S_IRWXU;
constexpr mode_t kGroupAndOther = S_IRWXG | S_IRWXO;

const QString kTimeFormat = QStringLiteral("dd-MM-yyyy hh:mm:ss,zzz");
const QString kWriterFunction = QStringLiteral("FileLogger::messageHandler");

// The lines on their way to the log file. Guarded by FileLogger::m_mutex; the writer thread
// holds the mutex only to take a batch, never while it writes.
struct FileQueue {
    std::condition_variable wake; // lines, a pause ending or the stop
    std::condition_variable written; // a batch reached the file
    std::deque<QByteArray> lines;
    qsizetype queuedBytes = 0;
    quint64 queuedCount = 0; // lines ever queued
    quint64 writtenCount = 0; // of those, lines in the file
    qint64 droppedCount = 0; // dropped since the last note
    bool isWriting = false;
    bool isPaused = false; // an export reads the file
    bool isStopping = false;
    std::thread writer;
};

// The console copy: its own lock, queue and thread, so standard output never holds up the
// file. Shared with the detached writer thread, which may outlive close() while it hangs
// in a write to a pipe nobody reads.
struct ConsoleQueue {
    std::mutex mutex; // guards the members below writeMutex
    std::condition_variable wake;
    std::condition_variable written;
    std::timed_mutex writeMutex; // held while bytes go to standard output
    std::deque<QByteArray> lines;
    qsizetype queuedBytes = 0;
    bool isWriting = false;
    bool isStopping = false;
};

// Both are made by init and dropped by close; the file queue is guarded by the logger's
// mutex, the console pointer too (its contents by its own mutex).
FileQueue* g_fileQueue = nullptr;
std::shared_ptr<ConsoleQueue> g_console;
bool g_isExitHookInstalled = false;

// Set while this thread is inside the handler or holds the mutex for an export. A message
// raised there (a Qt warning from the file write) would lock the non-recursive mutex a
// second time; it goes to the previous handler instead.
thread_local bool t_isLogging = false;

class LoggingGuard
{
public:
    LoggingGuard() { t_isLogging = true; }
    ~LoggingGuard() { t_isLogging = false; }
    LoggingGuard(const LoggingGuard&) = delete;
    LoggingGuard& operator=(const LoggingGuard&) = delete;
};

// The last blank-separated word before the parameter list: "int main(int, char **)"
// gives "main", "virtual X Y::f(int)" gives "Y::f".
QString shortFunctionName(const char* function)
{
    if (!function) {
        return QString();
    }
    QString name = QString::fromUtf8(function);
    const qsizetype paren = name.indexOf(QLatin1Char('('));
    if (paren >= 0) {
        name.truncate(paren);
    }
    return name.mid(name.lastIndexOf(QLatin1Char(' ')) + 1);
}

// Writes every byte, retrying after signals; false with the error number when the system
// refuses (a closed pipe, a full disk).
bool writeAll(int fd, const QByteArray& bytes, int* error)
{
    const char* data = bytes.constData();
    size_t remaining = static_cast<size_t>(bytes.size());
    while (remaining > 0) {
        const ssize_t count = ::write(fd, data, remaining);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = errno;
            return false;
        }
        data += count;
        remaining -= static_cast<size_t>(count);
    }
    return true;
}

// The export's own messages go straight to standard output, but never wait for it: a pipe
// nobody reads would otherwise hold up the GUI thread that asked for the export. A pipe that
// polls writable has room for a short message.
void writeToStdout(const QString& text)
{
    std::fflush(stdout);
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&output, 1, 0) != 1 || !(output.revents & POLLOUT)) {
        return;
    }
    int error = 0;
    writeAll(STDOUT_FILENO, text.toUtf8(), &error);
}

} // namespace

// The two writer threads and the paths into them. A class so it may reach the logger's
// private members; only this file knows it.
class FileLoggerWriters
{
public:
    static QByteArray fileLine(QtMsgType type, const QString& time, const QString& function, const QString& text)
    {
        return QStringLiteral("%1 | %2 | %3 | %4\n")
            .arg(time, FileLogger::s_contextNames.value(type), function, text)
            .toUtf8();
    }

    static QString now() { return QDateTime::currentDateTime().toString(kTimeFormat); }

    static void start(QFile* file, bool printToConsole)
    {
        {
            const std::lock_guard<std::mutex> lock(FileLogger::m_mutex);
            FileLogger::s_logFile = file;
            g_fileQueue = new FileQueue;
            g_fileQueue->writer = std::thread(&FileLoggerWriters::writeFileLines, g_fileQueue, file);
            if (printToConsole) {
                g_console = std::make_shared<ConsoleQueue>();
                std::thread(&FileLoggerWriters::writeConsoleLines, g_console).detach();
            }
        }
        FileLogger::s_printToConsole.store(printToConsole, std::memory_order_relaxed);
    }

    static void stop()
    {
        FileLogger::waitForFileWrites();
        FileLogger::waitForConsoleWrites(kConsoleGraceMs);
        FileQueue* queue = nullptr;
        std::shared_ptr<ConsoleQueue> console;
        {
            const std::lock_guard<std::mutex> lock(FileLogger::m_mutex);
            queue = g_fileQueue;
            console = std::move(g_console);
            g_console.reset();
            FileLogger::s_printToConsole.store(false, std::memory_order_relaxed);
            if (queue) {
                queue->isStopping = true;
                queue->wake.notify_all();
            }
        }
        if (console) {
            const std::lock_guard<std::mutex> lock(console->mutex);
            console->isStopping = true;
            console->wake.notify_all();
        }
        if (!queue) {
            return;
        }
        queue->writer.join();
        const std::lock_guard<std::mutex> lock(FileLogger::m_mutex);
        delete FileLogger::s_logFile;
        FileLogger::s_logFile = nullptr;
        g_fileQueue = nullptr;
        delete queue;
    }

    // Any thread. Waits for nothing: a full queue drops the line. The lines are taken over,
    // not shared, so that a writer thread is their only owner once they are queued.
    static void post(QByteArray line, QByteArray consoleLine)
    {
        std::shared_ptr<ConsoleQueue> console;
        {
            const std::lock_guard<std::mutex> lock(FileLogger::m_mutex);
            FileQueue* queue = g_fileQueue;
            if (!queue) {
                return;
            }
            if (queue->lines.size() >= kFileQueueLines || queue->queuedBytes + line.size() > kFileQueueBytes) {
                ++queue->droppedCount;
            } else {
                queue->queuedBytes += line.size();
                queue->lines.push_back(std::move(line));
                ++queue->queuedCount;
                queue->wake.notify_one();
            }
            if (!consoleLine.isEmpty()) {
                console = g_console;
            }
        }
        if (!console) {
            return;
        }
        const std::lock_guard<std::mutex> lock(console->mutex);
        if (console->isStopping || console->lines.size() >= kConsoleQueueLines
            || console->queuedBytes + consoleLine.size() > kConsoleQueueBytes) {
            return;
        }
        console->queuedBytes += consoleLine.size();
        console->lines.push_back(std::move(consoleLine));
        console->wake.notify_one();
    }

    // The caller's thread writes what is queued and the fatal line, and flushes, before Qt
    // ends the process; the console gets a bounded try.
    static void writeFatal(const QByteArray& line, const QByteArray& consoleLine)
    {
        std::shared_ptr<ConsoleQueue> console;
        {
            std::unique_lock<std::mutex> lock(FileLogger::m_mutex);
            FileQueue* queue = g_fileQueue;
            if (queue && queue->writer.get_id() != std::this_thread::get_id()) {
                queue->written.wait(lock, [queue] { return !queue->isWriting; });
                // The writer cannot start another batch while this thread holds the mutex.
                for (const QByteArray& queued : queue->lines) {
                    FileLogger::s_logFile->write(queued);
                }
                queue->writtenCount += queue->lines.size();
                queue->lines.clear();
                queue->queuedBytes = 0;
            }
            if (FileLogger::s_logFile) {
                FileLogger::s_logFile->write(line);
                FileLogger::s_logFile->flush();
            }
            console = g_console;
        }
        if (!console || consoleLine.isEmpty()) {
            return;
        }
        if (!console->writeMutex.try_lock_for(std::chrono::milliseconds(kFatalConsoleWaitMs))) {
            return;
        }
        pollfd output{STDOUT_FILENO, POLLOUT, 0};
        if (::poll(&output, 1, kFatalConsoleWaitMs) == 1 && (output.revents & POLLOUT)) {
            int error = 0;
            writeAll(STDOUT_FILENO, consoleLine, &error);
        }
        console->writeMutex.unlock();
    }

    static void waitForFile()
    {
        std::unique_lock<std::mutex> lock(FileLogger::m_mutex);
        FileQueue* queue = g_fileQueue;
        // The writer thread itself would wait for its own work.
        if (!queue || queue->writer.get_id() == std::this_thread::get_id()) {
            return;
        }
        const quint64 target = queue->queuedCount;
        queue->written.wait(lock, [queue, target] { return queue->writtenCount >= target && !queue->isWriting; });
    }

    static bool waitForConsole(int timeoutMs)
    {
        std::shared_ptr<ConsoleQueue> console;
        {
            const std::lock_guard<std::mutex> lock(FileLogger::m_mutex);
            console = g_console;
        }
        if (!console) {
            return true;
        }
        std::unique_lock<std::mutex> lock(console->mutex);
        return console->written.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                         [&console] { return console->lines.empty() && !console->isWriting; });
    }

    // Holds the writer between batches while an export reads the file.
    static bool pause()
    {
        std::unique_lock<std::mutex> lock(FileLogger::m_mutex);
        FileQueue* queue = g_fileQueue;
        if (!queue) {
            return false;
        }
        queue->isPaused = true;
        queue->written.wait(lock, [queue] { return !queue->isWriting; });
        return true;
    }

    static void resume()
    {
        const std::lock_guard<std::mutex> lock(FileLogger::m_mutex);
        if (g_fileQueue) {
            g_fileQueue->isPaused = false;
            g_fileQueue->wake.notify_all();
        }
    }

private:
    static void writeFileLines(FileQueue* queue, QFile* file)
    {
        std::unique_lock<std::mutex> lock(FileLogger::m_mutex);
        for (;;) {
            queue->wake.wait(lock, [queue] {
                return queue->isStopping || (!queue->isPaused && (!queue->lines.empty() || queue->droppedCount > 0));
            });
            if (queue->isStopping && queue->lines.empty() && queue->droppedCount == 0) {
                break;
            }
            if (queue->isPaused) {
                continue;
            }
            std::deque<QByteArray> batch;
            batch.swap(queue->lines);
            queue->queuedBytes = 0;
            qint64 droppedCount = 0;
            // The note goes after the lines that were queued before it, so it marks the gap.
            if (queue->lines.empty()) {
                droppedCount = queue->droppedCount;
                queue->droppedCount = 0;
            }
            queue->isWriting = true;
            lock.unlock();

            // A failed write loses the line; there is nowhere left to report it.
            for (const QByteArray& line : batch) {
                file->write(line);
            }
            if (droppedCount > 0) {
                file->write(fileLine(QtWarningMsg, now(), kWriterFunction,
                                     QStringLiteral("%1 log lines were dropped: the log could not keep up")
                                         .arg(droppedCount)));
            }
            file->flush();
            if (file->size() >= FileLogger::kRotateBytes) {
                rotate(file);
            }

            lock.lock();
            queue->isWriting = false;
            queue->writtenCount += batch.size();
            queue->written.notify_all();
        }
    }

    // Between batches, while isWriting holds off a fatal line and an export. The descriptor
    // number stays that of the log, pointed at the new file, so the crash report's descriptor
    // and the QFile need no change.
    static void rotate(QFile* file)
    {
        const QString& name = FileLogger::s_logFileName;
        const QString previousName = name + QStringLiteral(".1");
        QString note;
        QFile next;
        if (!name.isEmpty() && std::rename(QFile::encodeName(name).constData(),
                                           QFile::encodeName(previousName).constData()) == 0) {
            if (Util::openRegularFileToWrite(next, name, QIODevice::WriteOnly | QIODevice::Append, kOwnerReadWrite)
                && ::dup2(next.handle(), file->handle()) >= 0) {
                note = QStringLiteral("The log continues a full one, now %1, of %2 bytes or more")
                           .arg(previousName)
                           .arg(FileLogger::kRotateBytes);
            } else {
                // Back under its own name, where the export and the user look for it; logging
                // goes on in it, emptied.
                std::rename(QFile::encodeName(previousName).constData(), QFile::encodeName(name).constData());
                note = QStringLiteral("The log reached %1 bytes and was emptied: no new file could be opened at %2")
                           .arg(FileLogger::kRotateBytes)
                           .arg(name);
                emptyInPlace(file);
            }
        } else {
            note = QStringLiteral("The log reached %1 bytes and was emptied: it could not be renamed to %2")
                       .arg(FileLogger::kRotateBytes)
                       .arg(previousName);
            emptyInPlace(file);
        }
        file->write(fileLine(QtWarningMsg, now(), kWriterFunction, note));
        file->flush();
    }

    // A log opened afresh at start-up has no O_APPEND: emptied alone, it would go on writing at
    // its old offset, the file would stay over the limit and every later batch be emptied away.
    // QFile::resize moves the position back to the new end with the size.
    static void emptyInPlace(QFile* file) { file->resize(0); }

    static void writeConsoleLines(std::shared_ptr<ConsoleQueue> console)
    {
        std::unique_lock<std::mutex> lock(console->mutex);
        for (;;) {
            console->wake.wait(lock, [&console] { return console->isStopping || !console->lines.empty(); });
            if (console->lines.empty()) {
                break;
            }
            std::deque<QByteArray> batch;
            batch.swap(console->lines);
            console->queuedBytes = 0;
            console->isWriting = true;
            lock.unlock();

            int error = 0;
            {
                const std::lock_guard<std::timed_mutex> writeLock(console->writeMutex);
                for (const QByteArray& line : batch) {
                    if (!writeAll(STDOUT_FILENO, line, &error)) {
                        break;
                    }
                }
            }

            lock.lock();
            console->isWriting = false;
            if (error != 0) {
                // A reader that went away (EPIPE, with SIGPIPE ignored) or a full disk: every
                // further line would fail the same way, so the copy ends here, said once.
                console->isStopping = true;
                console->lines.clear();
                console->written.notify_all();
                lock.unlock();
                FileLogger::s_printToConsole.store(false, std::memory_order_relaxed);
                post(fileLine(QtWarningMsg, now(), kWriterFunction,
                              QStringLiteral("Writing the log to standard output failed (%1); the console copy "
                                             "is switched off")
                                  .arg(QString::fromLocal8Bit(std::strerror(error)))),
                     QByteArray());
                return;
            }
            console->written.notify_all();
        }
    }
};

int FileLogger::init(const QString& fileName, bool append, LogLevel level, bool printToConsole)
{
    if (s_isInit) {
        return 2;
    }
    // A FIFO at the name would hold the start in the open until a reader came, and a device
    // is no log either: such a name is refused like a file that cannot be written.
    // The log names servers, folders and devices: created for the user alone, and an older
    // log that others could read loses those bits.
    auto* file = new QFile;
    const QIODevice::OpenMode mode =
        append ? QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text : QIODevice::WriteOnly | QIODevice::Text;
    unsigned fileMode = 0;
    if (!Util::openRegularFileToWrite(*file, fileName, mode, kOwnerReadWrite, &fileMode)) {
        delete file;
        return 1;
    }
    if ((fileMode & kGroupAndOther) != 0) {
        fchmod(file->handle(), fileMode & kOwnerAll);
    }
    s_logFileName = fileName;
    s_logLevel.store(static_cast<int>(level), std::memory_order_relaxed);
    s_logFileDescriptor.store(file->handle(), std::memory_order_release);
    FileLoggerWriters::start(file, printToConsole);
    if (!g_isExitHookInstalled) {
        // Lines still queued when the program returns from main reach the file.
        g_isExitHookInstalled = std::atexit([] {
            FileLogger::waitForFileWrites();
            FileLogger::waitForConsoleWrites(kConsoleGraceMs);
        }) == 0;
    }
    s_previousHandler = qInstallMessageHandler(&FileLogger::messageHandler);
    s_isInit = true;
    return 0;
}

bool FileLogger::isDueForEmptying(const QString& fileName)
{
    const QFileInfo info(fileName);
    return info.exists() && info.size() >= kEmptyAtStartupBytes;
}

void FileLogger::setLogLevel(LogLevel level)
{
    qCritical() << "Setting log level to" << static_cast<int>(level);
    s_logLevel.store(static_cast<int>(level), std::memory_order_relaxed);
}

bool FileLogger::copyLogFile(const QString& destPath)
{
    if (!s_logFile) {
        writeToStdout(QStringLiteral("Log file is not initialized\n"));
        return false;
    }
    // Removing or rewriting the target would destroy the log being copied.
    if (isLogFile(destPath)) {
        writeToStdout(QStringLiteral("Refusing to copy the log file onto itself: ") + destPath + QLatin1Char('\n'));
        return false;
    }
    waitForFileWrites();
    if (!FileLoggerWriters::pause()) {
        writeToStdout(QStringLiteral("Log file is not initialized\n"));
        return false;
    }
    const LoggingGuard guard;
    QString errorText;
    const bool isCopied = Util::copyToPrivateFile(s_logFileName, destPath, &errorText);
    if (!isCopied) {
        writeToStdout(QStringLiteral("Copying log file to ") + destPath + QStringLiteral(" failed: ") + errorText
                      + QLatin1Char('\n'));
    }
    FileLoggerWriters::resume();
    return isCopied;
}

bool FileLogger::isLogFile(const QString& path)
{
    return s_logFile && Util::isSameFile(path, s_logFileName);
}

void FileLogger::close()
{
    if (!s_isInit) {
        return;
    }
    // No new lines from here; those already queued still reach the file.
    qInstallMessageHandler(s_previousHandler);
    s_previousHandler = nullptr;
    s_logFileDescriptor.store(-1, std::memory_order_release);
    FileLoggerWriters::stop();
    s_isInit = false;
}

void FileLogger::waitForFileWrites()
{
    FileLoggerWriters::waitForFile();
}

bool FileLogger::waitForConsoleWrites(int timeoutMs)
{
    return FileLoggerWriters::waitForConsole(timeoutMs);
}

void FileLogger::messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // A fatal line passes whatever the configured level: it is the last word of the process.
    const int messageLevel = static_cast<int>(s_logLevelMapper.value(type, LogLevel::Fatal));
    if (type != QtFatalMsg && s_logLevel.load(std::memory_order_relaxed) < messageLevel) {
        return;
    }
    if (t_isLogging) {
        if (s_previousHandler) {
            s_previousHandler(type, context, message);
        } else {
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        }
        return;
    }
    const LoggingGuard guard;

    // Masked once, so neither the file nor the console ever shows a credential.
    QString text = message;
    maskCredentials(text);
    const QString time = FileLoggerWriters::now();
    const QString function = shortFunctionName(context.function);

    QByteArray line = FileLoggerWriters::fileLine(type, time, function, text);
    QByteArray consoleLine;
    if (s_printToConsole.load(std::memory_order_relaxed)) {
        consoleLine = QStringLiteral("%1 | %2 | %3\n").arg(time, function, text).toUtf8();
    }
    if (type == QtFatalMsg) {
        FileLoggerWriters::writeFatal(line, consoleLine);
        return;
    }
    FileLoggerWriters::post(std::move(line), std::move(consoleLine));
}

void FileLogger::maskCredentials(QString& line)
{
    // Header name and scheme in any case, also as a quoted JSON or Python key and value (a
    // server's echo of the request); the credential runs to the next white space or quote,
    // whether or not a line end follows it. Neither base64 nor a token holds a quote.
    static const QRegularExpression authorization(
        QStringLiteral("(authorization[\"']?:[ \\t]*[\"']?(?:basic|bearer)[ \\t]+)[^\\s\"']+"),
        QRegularExpression::CaseInsensitiveOption);
    // "//user:password@host": the password may hold a raw "@", so it runs to the last "@"
    // before the path or white space.
    static const QRegularExpression userInfo(QStringLiteral("//[^/\\s@]*:[^/\\s]*@"));

    line.replace(authorization, QStringLiteral("\\1") + kMask);
    line.replace(userInfo, QStringLiteral("//") + kMask + QLatin1Char('@'));
}
