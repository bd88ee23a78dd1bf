#pragma once

#include <deque>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/EmailSettings.h"

class QThread;
class SendMail;
class SendMailWorker;

// The one queue every asynchronous mail of the program waits in, served by a few mail
// threads. A mail server that never answers holds a thread for the length of a submission's
// time-out; with a thread per mail, a burst of song updates would pile up threads without
// bound. Here the threads stay few, and when too many mails wait, the oldest song-update
// mails give way, since the next title replaces them anyway; station and recording mails
// wait their turn, unless a server that stalls lets hundreds of them pile up: then the
// oldest of those go too, as they would arrive stale and the queue must not grow for ever.
//
// Created on first use, as a child of the application, on the GUI thread; every member
// function runs there, and the queue ends with the application. The workers live on their
// mail threads and talk to the queue only by queued calls.
class SendMailQueue : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxWorkers = 4;
    // Mails waiting beyond this many make the oldest droppable ones go.
    static constexpr int kMaxWaitingMails = 100;
    // Mails waiting beyond this many make the oldest of any kind go. Ordinary bursts (every
    // station connecting, a recording split) stay far below it; past it, against a server
    // that lets through under one mail a second, the newest mail would already wait ten
    // minutes or more, and each waiting one holds its sender's memory.
    static constexpr int kMaxWaitingMailsOfAnyKind = 500;
    // The error text of a mail that gave way.
    static constexpr const char* kDroppedText = "SendMail::sendAsync: Dropped: too many mails were waiting";
    // The error text of a mail that found no mail thread and could start none.
    static constexpr const char* kNoThreadText = "SendMail::sendAsync: No mail thread could be started";

    static SendMailQueue* instance();

    // The outcome comes back as the sender's mailSent, queued, unless the sender is gone.
    // Mails of one sender run one after another, in the order given.
    void enqueue(SendMail* sender, const EmailSettings& job, bool isDroppable);
    // Forgets the sender's waiting mails; one already running ends unreported. Does nothing
    // when there is no queue (yet, or any more).
    static void forget(const SendMail* sender);

private:
    struct Job {
        const SendMail* senderKey = nullptr;
        QPointer<SendMail> sender;
        EmailSettings settings;
        bool isDroppable = false;
    };
    struct Worker {
        QThread* thread = nullptr;
        SendMailWorker* worker = nullptr;
        bool isBusy = false;
        // The sender of the running mail, null once that sender is gone: the address may
        // come back with a new sender, whose mails need not wait for this one.
        const SendMail* busySenderKey = nullptr;
        QPointer<SendMail> busySender;
    };

    SendMailQueue();
    // Ends the running submissions at once and waits for the threads.
    ~SendMailQueue() override;

    void dropOverLimit();
    void dispatch();
    bool isSenderBusy(const SendMail* senderKey) const;
    Worker* idleWorker();
    void onWorkerFinished(int index, bool success, const QString& errorMessage);
    static void report(const QPointer<SendMail>& sender, bool success, const QString& errorMessage);

    std::deque<Job> m_waiting;
    std::vector<Worker> m_workers;
    // Set from the first drop until the queue is under kMaxWaitingMails again, so a burst of
    // drops is logged once: one flag for song mails, one for mails of any kind.
    bool m_isDropping = false;
    bool m_isDroppingAnyKind = false;
};
