/*
 * Turns one queued job into one mail: the settings are copied into a local sender, the mail goes
 * out during the call, and a single finished signal carries the outcome back.
 */
#include "services/SendMailWorker.h"

SendMailWorker::SendMailWorker(QObject* parent)
    : QObject(parent)
{
}

void SendMailWorker::sendMail(EmailSettings settings)
{
    SendMail sender;
    sender.setServer(settings.server, settings.port);
    sender.setCredentials(settings.user, settings.password);
    sender.setDomain(settings.domain);
    sender.setUseTLS(settings.useTLS);
    sender.setVerbose(settings.verbose);
    SettingsManager::SecuritySettings security;
    security.caCertFile = settings.caFile;
    security.caCertFolder = settings.caFolder;
    security.allowSelfSignedCertificates = settings.allowSelfSignedCertificates;
    security.allowExpiredCertificates = settings.allowExpiredCertificates;
    security.allowHostnameMismatch = settings.allowHostnameMismatch;
    security.ignoreAllSSLErrors = settings.ignoreAllSSLErrors;
    sender.setSecuritySettings(security);
    sender.setFrom(settings.from);
    sender.setTo(settings.to);
    sender.setCc(settings.cc);
    sender.setBcc(settings.bcc);
    sender.setSubject(settings.subject);
    sender.setBody(settings.body);

    // Holds this thread until the submission ends, so the next queued job waits. The error text is
    // read while the sender still exists; success reports an empty one.
    const bool isSent = sender.send();
    emit finished(isSent, isSent ? QString() : sender.getLastErrorMessage());
}
