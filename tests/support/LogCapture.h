#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace RavixTest {

// Collects every Qt message of the process while it lives, instead of printing it, so a test
// can check what was logged and in which order. One at a time; messages from any thread.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList messages() const;
    // The level of each message, in the order of messages().
    QList<QtMsgType> levels() const;
    // Index of the first message that starts with the text, from the given index on; -1 when
    // there is none.
    int indexOf(const QString& start, int from = 0) const;
    bool contains(const QString& start) const { return indexOf(start) >= 0; }
    // The same, for messages of one level only (QtWarningMsg, QtInfoMsg, ...).
    int indexOf(QtMsgType type, const QString& start, int from = 0) const;
    bool contains(QtMsgType type, const QString& start) const { return indexOf(type, start) >= 0; }
    void clear();
};

} // namespace RavixTest
