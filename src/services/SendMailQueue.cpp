#include "services/SendMailQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QtDebug>

#include "services/SendMail.h"
#include "services/SendMailWorker.h"

namespace {

SendMailQueue* s_instance = nullptr;

} // namespace

SendMailQueue* SendMailQueue::instance()
{
    if (!s_instance) {
        s_instance = new SendMailQueue;
    }
    return s_instance;
}

SendMailQueue::SendMailQueue()
    : QObject(QCoreApplication::instance())
{
    m_workers.reserve(kMaxWorkers);
}

SendMailQueue::~SendMailQueue()
{
    // The application is going: a submission must not hold its end for a server's time-out.
    SendMail::setAbortRunning(true);
    for (Worker& worker : m_workers) {
        worker.thread->quit();
    }
    for (Worker& worker : m_workers) {
        worker.thread->wait();
        delete worker.worker;
        delete worker.thread;
    }
    SendMail::setAbortRunning(false);
    s_instance = nullptr;
}

void SendMailQueue::enqueue(SendMail* sender, const EmailSettings& job, bool isDroppable)
{
    m_waiting.push_back(Job{sender, sender, job, isDroppable});
    dispatch();
    dropOverLimit();
}

void SendMailQueue::forget(const SendMail* sender)
{
    if (!s_instance) {
        return;
    }
    // The queue has no lock: a caller on another thread would walk the job list while the
    // GUI thread changes it.
    Q_ASSERT(QThread::currentThread() == s_instance->thread());
    std::deque<Job>& waiting = s_instance->m_waiting;
    for (auto it = waiting.begin(); it != waiting.end();) {
        it = it->senderKey == sender ? waiting.erase(it) : it + 1;
    }
    for (Worker& worker : s_instance->m_workers) {
        if (worker.busySenderKey == sender) {
            // Still running; its outcome has nobody to go to.
            worker.busySenderKey = nullptr;
            worker.busySender.clear();
        }
    }
}

void SendMailQueue::dropOverLimit()
{
    auto it = m_waiting.begin();
    while (m_waiting.size() > size_t(kMaxWaitingMails) && it != m_waiting.end()) {
        if (!it->isDroppable) {
            ++it;
            continue;
        }
        if (!m_isDropping) {
            m_isDropping = true;
            qWarning().noquote() << QStringLiteral("SendMail: more than %1 mails are waiting; dropping the oldest "
                                                   "song-update mails until the queue drains")
                                        .arg(kMaxWaitingMails);
        }
        report(it->sender, false, QString::fromLatin1(kDroppedText));
        it = m_waiting.erase(it);
    }
    // Past the first limit only station and recording mails are left; the oldest go.
    while (m_waiting.size() > size_t(kMaxWaitingMailsOfAnyKind)) {
        if (!m_isDroppingAnyKind) {
            m_isDroppingAnyKind = true;
            qWarning().noquote() << QStringLiteral("SendMail: more than %1 mails are waiting; dropping the oldest "
                                                   "mails of any kind until the queue drains")
                                        .arg(kMaxWaitingMailsOfAnyKind);
        }
        report(m_waiting.front().sender, false, QString::fromLatin1(kDroppedText));
        m_waiting.pop_front();
    }
}

void SendMailQueue::dispatch()
{
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (isSenderBusy(it->senderKey)) {
            ++it;
            continue;
        }
        Worker* const worker = idleWorker();
        if (!worker) {
            // With no thread at all, nothing would ever come back for it to wait for.
            if (m_workers.empty()) {
                report(it->sender, false, QString::fromLatin1(kNoThreadText));
                it = m_waiting.erase(it);
                continue;
            }
            break;
        }
        worker->isBusy = true;
        worker->busySenderKey = it->senderKey;
        worker->busySender = it->sender;
        SendMailWorker* const target = worker->worker;
        const EmailSettings settings = it->settings;
        QMetaObject::invokeMethod(
            target, [target, settings] { target->sendMail(settings); }, Qt::QueuedConnection);
        it = m_waiting.erase(it);
    }
    if (m_waiting.size() < size_t(kMaxWaitingMails)) {
        m_isDropping = false;
        m_isDroppingAnyKind = false;
    }
}

bool SendMailQueue::isSenderBusy(const SendMail* senderKey) const
{
    for (const Worker& worker : m_workers) {
        if (worker.isBusy && worker.busySenderKey == senderKey) {
            return true;
        }
    }
    return false;
}

SendMailQueue::Worker* SendMailQueue::idleWorker()
{
    for (Worker& worker : m_workers) {
        if (!worker.isBusy) {
            return &worker;
        }
    }
    if (m_workers.size() == size_t(kMaxWorkers)) {
        return nullptr;
    }
    // Threads start as mails need them and then stay for the program's life.
    Worker worker;
    worker.worker = new SendMailWorker(nullptr);
    worker.thread = new QThread(nullptr);
    worker.thread->setObjectName(QStringLiteral("SendMail %1").arg(m_workers.size() + 1));
    worker.worker->moveToThread(worker.thread);
    const int index = int(m_workers.size());
    // Queued: the worker finishes on its mail thread, the bookkeeping is the GUI thread's.
    connect(
        worker.worker, &SendMailWorker::finished, this,
        [this, index](bool success, const QString& errorMessage) { onWorkerFinished(index, success, errorMessage); },
        Qt::QueuedConnection);
    worker.thread->start(QThread::InheritPriority);
    // A program at its limit of threads (ulimit -u, a cgroup's pids.max) starts none: a
    // worker kept on it would take mails and never send or report them.
    if (!worker.thread->isRunning()) {
        delete worker.worker;
        delete worker.thread;
        return nullptr;
    }
    m_workers.push_back(worker);
    return &m_workers.back();
}

void SendMailQueue::onWorkerFinished(int index, bool success, const QString& errorMessage)
{
    Worker& worker = m_workers[size_t(index)];
    const QPointer<SendMail> sender = worker.busySender;
    worker.isBusy = false;
    worker.busySenderKey = nullptr;
    worker.busySender.clear();
    report(sender, success, errorMessage);
    dispatch();
}

void SendMailQueue::report(const QPointer<SendMail>& sender, bool success, const QString& errorMessage)
{
    if (!sender) {
        return;
    }
    // Queued with the sender as context: a sender deleted meanwhile gets nothing, and no
    // handler runs inside the caller's sendAsync.
    SendMail* const target = sender.data();
    QMetaObject::invokeMethod(
        target, [target, success, errorMessage] { emit target->mailSent(success, errorMessage); },
        Qt::QueuedConnection);
}
