#pragma once

#include <mutex>
#include <string>

#include <QString>

// Levels shared by the error record and the log; a message is written when the
// configured level is at least the message's level.
enum class LogLevel : int {
    Fatal = 0,
    Critical = 1,
    Warning = 2,
    Info = 3,
    Debug = 4,
};

// The short prefix of every recorded error: the text between the first blank and the
// first "(" of a compiler signature, after one leading "virtual " or "static ".
std::string extractMethodName(const std::string& prettyFunction);
QString methodName(const std::string& prettyFunction);

// Mix-in that keeps the last error code and message of its owner and logs the message.
// A node or encoder can fail on its processing thread while the GUI thread calls a setter
// that fails too, so the record is guarded by a small lock of its own; the message is
// logged outside it.
class LastError
{
public:
    LastError() = default;
    LastError(const LastError& other);
    LastError& operator=(const LastError& other);

    // Level Fatal writes the message and ends the program; a level outside 0..4 only stores.
    void setLastError(const QString& message, int code, LogLevel level);

    LastError getLastError() const;
    int getLastErrorCode() const;
    QString getLastErrorMessage() const;
    std::string getLastErrorMessageStdString() const;

private:
    mutable std::mutex m_mutex;
    int m_code = 0;
    QString m_message;
};
