#pragma once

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
// No lock: the thread running the failing operation writes it, its caller reads it after.
class LastError
{
public:
    LastError() = default;

    // Level Fatal writes the message and ends the program; a level outside 0..4 only stores.
    void setLastError(const QString& message, int code, LogLevel level);

    LastError getLastError() const;
    int getLastErrorCode() const;
    QString getLastErrorMessage() const;
    std::string getLastErrorMessageStdString() const;

private:
    int m_code = 0;
    QString m_message;
};
