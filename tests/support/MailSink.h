#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace RavixTest {

// One of the aiosmtpd sinks that the CTest fixtures start (tests/services/mail-services.sh),
// as its service.env file describes it. The sink writes every message it accepts into its
// spool folder: N.eml with the message bytes and N.json with the envelope.
struct MailSink {
    // One message as the sink recorded it.
    struct Message {
        QByteArray bytes;
        QJsonObject record;
    };

    QString host;
    int port = 0;
    QString spool;
    QString user;
    QString password;
    QString certificate;
    // The state folder of a sink started by startTls(), which stop() ends.
    QString stateDir;

    // The sink whose service.env file the environment variable names; empty when there is none.
    static MailSink read(const char* variable);
    // A STARTTLS sink with a login of its own in stateDir, serving the named certificate of
    // RAVIX_TEST_CERTIFICATE_DIR through the script in RAVIX_MAIL_SERVICES; empty (port 0)
    // when it did not start within the script's bound.
    static MailSink startTls(const QString& stateDir, const QString& certificateName);
    // Ends a sink that startTls() started; others are the fixtures' to stop.
    bool stop() const;

    // The messages in the order they arrived.
    QList<Message> messages() const;
    // Until that many messages have arrived, polling up to polls times every pollMs.
    bool waitForMessages(int count, int polls, int pollMs = 50) const;
    // Removes every file of the spool; a sink without a spool is left alone, since an empty
    // path would be the working folder.
    void clear() const;
};

} // namespace RavixTest
