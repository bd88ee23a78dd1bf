#pragma once

#include <cstddef>

#include <QObject>
#include <QString>
#include <QStringList>

#include "core/EmailSettings.h"
#include "core/LastError.h"

class QThread;
class SendMailWorker;

// Sends one plain-text e-mail over SMTP with libcurl. send() blocks for the whole dialogue
// and belongs on a worker thread; sendAsync() runs it on a mail thread of this sender's own
// and reports through mailSent, on the sender's thread. Created without parent; callers make
// one per message and deleteLater it from their mailSent handler.
class SendMail : public QObject, public LastError
{
    Q_OBJECT

public:
    SendMail();
    // Stops the mail thread and waits for a job still running there.
    ~SendMail() override;

    void setServer(const QString& server, int port);
    void setCredentials(const QString& user, const QString& password);
    void setUseTLS(bool useTLS);
    void setFrom(const QString& from);
    void setTo(const QStringList& to);
    void setCc(const QStringList& cc);
    void setBcc(const QStringList& bcc);
    void setSubject(const QString& subject);
    void setBody(const QString& body);
    void setVerbose(bool verbose);
    void setDomain(const QString& domain);
    // Does not look at the paths; always true.
    bool setCaCertificates(const QString& caFile, const QString& caFolder);
    void setVerifyPeer(bool verifyPeer);
    void setVerifyHost(bool verifyHost);

    EmailSettings getEmailSettings() const;

    // The submission on the calling thread. False with the reason in LastError: 1 libcurl
    // did not start, 2 server, sender or recipients missing, 3 no connection, 4 login
    // refused, 5 any other failure, 6 the TLS handshake failed.
    bool send();
    // The same on the mail thread; jobs of several calls run in order, each ending in one
    // mailSent. Setters called afterwards affect later calls only.
    void sendAsync();

    // libcurl's read callback; the cursor is the rest of the message not yet handed over.
    static size_t payloadSource(char* buffer, size_t size, size_t count, void* cursor);

signals:
    void sendMailRequested(EmailSettings settings);
    void mailSent(bool success, QString errorMessage);

private:
    // The message as it goes to the server: headers, an empty line, the body, CR LF line
    // ends throughout.
    QByteArray buildMessage() const;

    EmailSettings m_settings;
    // Created by the first sendAsync, on the sender's thread; deleted later, once the
    // thread has finished.
    QThread* m_mailThread = nullptr;
    SendMailWorker* m_worker = nullptr;
};
