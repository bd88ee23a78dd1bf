/*
 * Keeps the captured messages in state shared by the whole process, because a Qt message handler
 * is a plain function with no object behind it. The constructor installs captureMessage, which
 * appends each message to the list and may pass it on to the handler installed before. The query
 * methods read that list under the same mutex, either from a copy or by scanning it in place. The
 * destructor puts the earlier handler back.
 */
#include "LogCapture.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

namespace RavixTest {

namespace {

struct Captured {
    QtMsgType type;
    QString text;
};

QMutex g_mutex;
QList<Captured> g_captured;
QtMessageHandler g_previous = nullptr;
LogCapture::Echo g_echo = LogCapture::Echo::None;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        // The inner scope releases the lock before any forwarding, so a slow earlier handler does
        // not hold up other threads that log or read.
        QMutexLocker locker(&g_mutex);
        g_captured.append({type, message});
    }
    // QtInfoMsg has a higher number than QtFatalMsg, so the levels are told apart by exclusion,
    // not by a greater-than comparison.
    const bool isWarningOrWorse = type != QtDebugMsg && type != QtInfoMsg;
    const bool echoes = g_echo == LogCapture::Echo::All
                        || (g_echo == LogCapture::Echo::WarningsAndWorse && isWarningOrWorse);
    if (echoes && g_previous) {
        g_previous(type, context, message);
    }
}

} // namespace

LogCapture::LogCapture(Echo echo)
{
    // Entries of an earlier capture stay in the list after its destructor, so they are dropped
    // here, before the handler can add new ones.
    clear();
    g_echo = echo;
    g_previous = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(g_previous);
    g_echo = Echo::None;
}

QStringList LogCapture::messages() const
{
    QMutexLocker locker(&g_mutex);
    QStringList texts;
    texts.reserve(g_captured.size());
    for (const Captured& entry : g_captured) {
        texts.append(entry.text);
    }
    return texts;
}

QList<QtMsgType> LogCapture::levels() const
{
    QMutexLocker locker(&g_mutex);
    QList<QtMsgType> types;
    types.reserve(g_captured.size());
    for (const Captured& entry : g_captured) {
        types.append(entry.type);
    }
    return types;
}

int LogCapture::indexOf(const QString& start, int from) const
{
    // messages() takes the mutex itself, and the mutex is not recursive, so it must not be held
    // here.
    const QStringList all = messages();
    for (int index = qMax(from, 0); index < all.size(); ++index) {
        if (all.at(index).startsWith(start)) {
            return index;
        }
    }
    return -1;
}

int LogCapture::indexOf(QtMsgType type, const QString& start, int from) const
{
    QMutexLocker locker(&g_mutex);
    // A negative from counts as 0, and one at or past the end finds nothing. The index counts
    // messages of all levels, so it also fits messages() and levels().
    for (qsizetype index = qMax(from, 0); index < g_captured.size(); ++index) {
        const Captured& entry = g_captured.at(index);
        if (entry.type == type && entry.text.startsWith(start)) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

bool LogCapture::hasMessage(const QString& text) const
{
    return messages().contains(text);
}

bool LogCapture::hasMessage(QtMsgType type, const QString& text) const
{
    QMutexLocker locker(&g_mutex);
    for (const Captured& entry : g_captured) {
        if (entry.type == type && entry.text == text) {
            return true;
        }
    }
    return false;
}

bool LogCapture::anyContains(const QString& part) const
{
    QMutexLocker locker(&g_mutex);
    for (const Captured& entry : g_captured) {
        if (entry.text.contains(part)) {
            return true;
        }
    }
    return false;
}

void LogCapture::clear()
{
    QMutexLocker locker(&g_mutex);
    g_captured.clear();
}

} // namespace RavixTest
