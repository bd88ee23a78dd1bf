#pragma once

#include <QObject>
#include <QString>

#include "services/SendMail.h"

// Runs the mail jobs of one SendMail on that sender's mail thread, one after another. Each
// job gets a sender and a libcurl handle of its own, so nothing is shared with the GUI
// thread but the queued copy of the job and the outcome.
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
