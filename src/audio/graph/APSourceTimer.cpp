#include "audio/graph/APSourceTimer.h"

#include <utility>

#include <QObject>
#include <QThread>
#include <QTimer>

APSourceTimer::APSourceTimer(QObject* node, std::function<void()> onThreadFinished)
    : m_timer(new QTimer(node))
    , m_onThreadFinished(std::move(onThreadFinished))
{
    m_timer->setTimerType(Qt::PreciseTimer);
}

bool APSourceTimer::start(int intervalMs)
{
    if (m_isEnabled.exchange(true)) {
        return false;
    }
    QMetaObject::invokeMethod(
        m_timer, [this, intervalMs]() { startHere(intervalMs); }, Qt::AutoConnection);
    return true;
}

bool APSourceTimer::stop()
{
    if (!m_isEnabled.exchange(false)) {
        return false;
    }
    QThread* nodeThread = m_timer->thread();
    if (nodeThread == QThread::currentThread()) {
        m_timer->stop();
    } else if (nodeThread && nodeThread->isRunning()) {
        // A queued stop would let one more tick start on a node that is being freed.
        QMetaObject::invokeMethod(
            m_timer, [timer = m_timer]() { timer->stop(); }, Qt::BlockingQueuedConnection);
    }
    return true;
}

void APSourceTimer::startHere(int intervalMs)
{
    // The start was queued to a thread that had not run yet, and the timer was switched off since.
    if (!m_isEnabled) {
        return;
    }
    // A thread that ends leaves its timers behind, and nobody may stop them from another
    // thread afterwards (the processor deletes the nodes of a stopped thread from its own):
    // the timer stops on this thread as it finishes.
    QObject::disconnect(m_threadFinishedConnection);
    m_threadFinishedConnection = QObject::connect(
        QThread::currentThread(), &QThread::finished, m_timer, [this]() { stopHere(); }, Qt::DirectConnection);
    m_timer->start(intervalMs);
}

void APSourceTimer::stopHere()
{
    m_isEnabled = false;
    m_timer->stop();
    if (m_onThreadFinished) {
        m_onThreadFinished();
    }
}
