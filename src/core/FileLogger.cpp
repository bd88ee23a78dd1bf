#include "core/FileLogger.h"

#include <cstdio>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString kMask = QStringLiteral("********");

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

void writeToStdout(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int FileLogger::init(const QString& fileName, bool append, LogLevel level, bool printToConsole)
{
    if (s_isInit) {
        return 2;
    }
    auto* file = new QFile(fileName);
    const QIODevice::OpenMode mode = append ? QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text
                                            : QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text;
    if (!file->open(mode)) {
        delete file;
        return 1;
    }
    s_logFile = file;
    s_logFileDescriptor.store(file->handle(), std::memory_order_release);
    s_logLevel.store(static_cast<int>(level), std::memory_order_relaxed);
    s_printToConsole = printToConsole;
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
    const std::lock_guard<std::mutex> lock(m_mutex);
    const LoggingGuard guard;
    if (QFile::exists(destPath)) {
        QFile::remove(destPath);
        if (QFile::exists(destPath)) {
            writeToStdout(QStringLiteral("Failed to remove existing log file: ") + destPath + QLatin1Char('\n'));
            return false;
        }
    }
    if (!QFile::copy(s_logFile->fileName(), destPath)) {
        writeToStdout(QStringLiteral("Copying log file to ") + destPath + QStringLiteral(" failed\n"));
        return false;
    }
    return true;
}

void FileLogger::close()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!s_isInit) {
        return;
    }
    qInstallMessageHandler(s_previousHandler);
    s_previousHandler = nullptr;
    s_logFileDescriptor.store(-1, std::memory_order_release);
    delete s_logFile;
    s_logFile = nullptr;
    s_isInit = false;
}

void FileLogger::messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const int messageLevel = static_cast<int>(s_logLevelMapper.value(type, LogLevel::Fatal));
    if (s_logLevel.load(std::memory_order_relaxed) < messageLevel) {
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

    // Masked once, so neither the file nor the console ever shows a credential.
    QString text = message;
    maskCredentials(text);
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy hh:mm:ss,zzz"));
    const QString function = shortFunctionName(context.function);

    const std::lock_guard<std::mutex> lock(m_mutex);
    const LoggingGuard guard;
    if (!s_logFile) {
        return;
    }
    const QString line = QStringLiteral("%1 | %2 | %3 | %4\n").arg(time, s_contextNames.value(type), function, text);
    s_logFile->write(line.toUtf8());
    s_logFile->flush();
    if (s_printToConsole) {
        writeToStdout(QStringLiteral("%1 | %2 | %3\n").arg(time, function, text));
    }
}

void FileLogger::maskCredentials(QString& line)
{
    // Header name and scheme in any case; the credential runs to the next white space,
    // whether or not a line end follows it.
    static const QRegularExpression authorization(
        QStringLiteral("(authorization:[ \\t]*(?:basic|bearer)[ \\t]+)[^\\s]+"),
        QRegularExpression::CaseInsensitiveOption);
    // "//user:password@host": the password may hold a raw "@", so it runs to the last "@"
    // before the path or white space.
    static const QRegularExpression userInfo(QStringLiteral("//[^/\\s@]*:[^/\\s]*@"));

    line.replace(authorization, QStringLiteral("\\1") + kMask);
    line.replace(userInfo, QStringLiteral("//") + kMask + QLatin1Char('@'));
}
