/*
 * Keeps an error code and its message as one pair under a mutex, and turns compiler signatures
 * into the prefixes used in messages. setLastError stores the pair first and then logs it with the
 * lock released. Readers take the lock for their copy only; getLastError hands out code and
 * message from the same failure, which two separate getter calls cannot promise.
 */
#include "core/LastError.h"

#include <QMessageLogger>

namespace {

// g++ writes these in front of some signatures; the name starts after them.
const char* const kLeadingWords[] = {"virtual ", "static "};

} // namespace

// "virtual void A::b(int)" has offset 8, its next blank at 12 and start 13, which gives "A::b".
// Without a blank, as in "A::A()", the name starts at offset.
std::string extractMethodName(const std::string& prettyFunction)
{
    if (prettyFunction.empty()) {
        return prettyFunction;
    }
    std::string::size_type offset = 0;
    for (const char* word : kLeadingWords) {
        const std::string prefix(word);
        if (prettyFunction.compare(0, prefix.size(), prefix) == 0) {
            offset = prefix.size();
            break;
        }
    }
    const std::string::size_type blank = prettyFunction.find(' ', offset);
    const std::string::size_type start = blank == std::string::npos ? offset : blank + 1;
    const std::string::size_type paren = prettyFunction.find('(');
    // The unsigned paren - start would wrap if the parenthesis came first, so such text is
    // returned whole.
    if (paren != std::string::npos && paren > start) {
        return prettyFunction.substr(start, paren - start);
    }
    return prettyFunction;
}

QString methodName(const std::string& prettyFunction)
{
    return QString::fromStdString(extractMethodName(prettyFunction));
}

LastError::LastError(const LastError& other)
{
    // A mutex cannot be copied, so the new object has its own, and only the source needs locking.
    const std::lock_guard<std::mutex> lock(other.m_mutex);
    m_code = other.m_code;
    m_message = other.m_message;
}

LastError& LastError::operator=(const LastError& other)
{
    if (this == &other) {
        return *this;
    }
    int code = 0;
    QString message;
    {
        // The two locks are held one after the other, never together, so a = b and b = a on two
        // threads cannot deadlock.
        const std::lock_guard<std::mutex> lock(other.m_mutex);
        code = other.m_code;
        message = other.m_message;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_code = code;
    m_message = message;
    return *this;
}

void LastError::setLastError(const QString& message, int code, LogLevel level)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_code = code;
        m_message = message;
    }

    // The context is this function's own, so the log's function field names it and the
    // origin of the failure is the prefix inside the message.
    const QMessageLogger logger(__FILE__, __LINE__, Q_FUNC_INFO, "default");
    const QByteArray text = message.toUtf8();
    switch (level) {
    case LogLevel::Fatal:
        // fatal() does not return, so no break follows. The "%s" keeps a percent sign in a
        // message, such as one from a file name, from being read as a format.
        logger.fatal("%s", text.constData());
    case LogLevel::Critical:
        logger.critical("%s", text.constData());
        break;
    case LogLevel::Warning:
        logger.warning("%s", text.constData());
        break;
    case LogLevel::Info:
        logger.info("%s", text.constData());
        break;
    case LogLevel::Debug:
        logger.debug("%s", text.constData());
        break;
    default:
        break;
    }
}

LastError LastError::getLastError() const
{
    return *this;
}

int LastError::getLastErrorCode() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_code;
}

QString LastError::getLastErrorMessage() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_message;
}

std::string LastError::getLastErrorMessageStdString() const
{
    // Takes no lock here: getLastErrorMessage locks the mutex itself, and it is not recursive.
    return getLastErrorMessage().toStdString();
}
