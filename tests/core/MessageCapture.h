#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every message of the process while it lives, so a test can check the log lines a
// class wrote and the ones it must never write. Messages arrive from Qt's network thread too,
// hence the lock. Warnings and worse still reach the previous handler for the test output.
class MessageCapture
{
public:
    MessageCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&MessageCapture::handle);
    }

    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }

    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    bool hasLine(QtMsgType type, const QString& line) const
    {
        const QMutexLocker locker(&m_mutex);
        for (const Entry& entry : m_entries) {
            if (entry.type == type && entry.text == line) {
                return true;
            }
        }
        return false;
    }

    bool anyLineContains(const QString& part) const
    {
        const QMutexLocker locker(&m_mutex);
        for (const Entry& entry : m_entries) {
            if (entry.text.contains(part)) {
                return true;
            }
        }
        return false;
    }

    QStringList lines() const
    {
        const QMutexLocker locker(&m_mutex);
        QStringList texts;
        for (const Entry& entry : m_entries) {
            texts.append(entry.text);
        }
        return texts;
    }

private:
    struct Entry {
        QtMsgType type;
        QString text;
    };

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        MessageCapture* capture = s_current;
        if (!capture) {
            return;
        }
        {
            const QMutexLocker locker(&capture->m_mutex);
            capture->m_entries.append({type, text});
        }
        if (type != QtDebugMsg && type != QtInfoMsg && capture->m_previous) {
            capture->m_previous(type, context, text);
        }
    }

    static inline MessageCapture* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QList<Entry> m_entries;
};
