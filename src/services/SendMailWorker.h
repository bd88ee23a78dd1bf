#pragma once

#include <QObject>
#include <QString>

#include "services/SendMail.h"

// Runs mail jobs on one of the mail queue's threads, one after another. Each job gets a
// sender and a libcurl handle of its own, so nothing is shared with the GUI thread but the
// queued copy of the job and the outcome.
class SendMailWorker : public QObject
{
    Q_OBJECT

public:
    explicit SendMailWorker(QObject* parent = nullptr);

signals:
    void finished(bool success, QString errorMessage);

public slots:
    void sendMail(EmailSettings settings);
};
