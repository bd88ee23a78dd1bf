#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

// One mail job: server, login, TLS rules, envelope and the plain-text message. Not stored in
// the settings file: the mail sender builds it from its setters and hands a copy to its
// worker thread by queued signal, so every receiver has its own.
struct EmailSettings {
    int port = 25;
    QString server;
    QString user;
    QString password;
    // Announced as the client's name in EHLO or HELO (the path of the SMTP URL).
    QString domain;
    QString caFile;
    QString caFolder;
    bool useTLS = false;
    bool verbose = false;
    // The certificate faults the operator tolerates (the security settings); every other
    // fault ends the submission.
    bool allowSelfSignedCertificates = false;
    bool allowExpiredCertificates = false;
    bool allowHostnameMismatch = false;
    bool ignoreAllSSLErrors = false;
    QString from;
    QStringList to;
    QStringList cc;
    // Envelope only; never written into a header.
    QStringList bcc;
    QString subject;
    QString body;
    // Carried, not sent.
    QStringList attachments;
};
Q_DECLARE_METATYPE(EmailSettings)
