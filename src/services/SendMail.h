#pragma once

#include <cstddef>

#include <QObject>
#include <QString>
#include <QStringList>

#include "core/EmailSettings.h"
#include "core/LastError.h"
#include "core/SettingsManager.h"

// Sends one plain-text e-mail over SMTP with libcurl. send() blocks for the whole dialogue,
// at most kMailDeadlineS, and belongs on a worker thread; sendAsync() puts the mail into the
// program's one mail queue (SendMailQueue), whose few mail threads run it, and reports
// through mailSent, on the sender's thread. Created without parent; callers make one per
// message and deleteLater it from their mailSent handler.
class SendMail : public QObject, public LastError
{
    Q_OBJECT

public:
    // The longest a submission may take, whatever the server does.
    static constexpr long kMailDeadlineS = 25;

    SendMail();
    // Takes this sender's waiting mails out of the queue; one already running ends unreported.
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
    // The CA file and folder (trimmed; the paths are not looked at here) and the certificate
    // faults to tolerate. Verification stays on and passes exactly the tolerated faults: a
    // self-signed or expired certificate, a host name mismatch; ignoreAllSSLErrors alone
    // switches every check off, with a Warning for each mail.
    void setSecuritySettings(const SettingsManager::SecuritySettings& security);
    // A mail the queue drops first when too many wait (a song update, which the next
    // replaces); others go only past the queue's hard bound.
    void setDroppable(bool isDroppable);

    EmailSettings getEmailSettings() const;

    // The submission on the calling thread. False with the reason in LastError: 1 libcurl
    // did not start, 2 server, sender or recipients missing, 3 no connection, 4 login
    // refused, 5 any other failure, 6 the TLS handshake failed.
    bool send();
    // The same through the mail queue; jobs of several calls run in order, each ending in one
    // mailSent (false with SendMailQueue::kDroppedText for a dropped one). Setters called
    // afterwards affect later calls only. GUI thread.
    void sendAsync();

    // libcurl's read callback; the cursor is the rest of the message not yet handed over.
    static size_t payloadSource(char* buffer, size_t size, size_t count, void* cursor);

signals:
    void sendMailRequested(EmailSettings settings);
    void mailSent(bool success, QString errorMessage);

private:
    friend class SendMailQueue;

    // The message as it goes to the server: headers, an empty line, the body, CR LF line
    // ends throughout, no line longer than 998 bytes.
    QByteArray buildMessage() const;
    // While set, every running submission of the process ends within about a second (the
    // queue sets it when the application ends).
    static void setAbortRunning(bool isAborting);

    EmailSettings m_settings;
    bool m_isDroppable = false;
    // Set by sendAsync; GUI thread.
    bool m_hasQueuedMails = false;
};
