#include "LogCapture.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

namespace RavixTest {

namespace {

QMutex g_mutex;
QStringList g_messages;
QList<QtMsgType> g_levels;
QtMessageHandler g_previous = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    QMutexLocker locker(&g_mutex);
    g_messages.append(message);
    g_levels.append(type);
}

} // namespace

LogCapture::LogCapture()
{
    clear();
    g_previous = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(g_previous);
}

QStringList LogCapture::messages() const
{
    QMutexLocker locker(&g_mutex);
    return g_messages;
}

QList<QtMsgType> LogCapture::levels() const
{
    QMutexLocker locker(&g_mutex);
    return g_levels;
}

int LogCapture::indexOf(const QString& start, int from) const
{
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
    for (int index = qMax(from, 0); index < g_messages.size(); ++index) {
        if (g_levels.at(index) == type && g_messages.at(index).startsWith(start)) {
            return index;
        }
    }
    return -1;
}

void LogCapture::clear()
{
    QMutexLocker locker(&g_mutex);
    g_messages.clear();
    g_levels.clear();
}

} // namespace RavixTest
