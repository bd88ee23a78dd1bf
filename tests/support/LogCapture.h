#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace RavixTest {

// Collects every Qt message of the process while it lives, so a test can check what was logged,
// at which level and in which order, and what must never be logged. One at a time; messages
// arrive from any thread (Qt's network thread, PortAudio's callbacks), hence the lock inside.
class LogCapture
{
public:
    // Which captured messages still reach the handler that was installed before: by default
    // none; a test that wants its run's output to show the warnings, or every line, says so.
    enum class Echo { None, WarningsAndWorse, All };

    explicit LogCapture(Echo echo = Echo::None);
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
    // True when a message is exactly the text (of that level, in the second form).
    bool hasMessage(const QString& text) const;
    bool hasMessage(QtMsgType type, const QString& text) const;
    // True when any message holds the text anywhere.
    bool anyContains(const QString& part) const;
    void clear();
};

} // namespace RavixTest
