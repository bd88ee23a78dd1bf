#pragma once

#include <QAuthenticator>
#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslPreSharedKeyAuthenticator>
#include <QString>

#include "core/LastError.h"

// The HTTP(S) client of one owner (a streamer, the URL song source, the notifications, the
// settings dialog's URL test, the update check): each owner creates its own on the GUI
// thread and gets every answer back by signal. It carries the owner's TLS trust policy: CA
// certificates from a file and a folder, certificates accepted at run time, and the
// certificate error kinds that are tolerated.
class WebManager : public QObject, public LastError
{
    Q_OBJECT

public:
    // Codes recorded through setLastError.
    enum class ErrorCode : int {
        NoError = 0,
        CaFileMissing = 1,
        CaDirectoryMissing = 2,
        CaFileUnreadable = 3,
        InvalidCertificate = 4,
        NoCertificateFiles = 5,
        NoValidCertificates = 6,
    };

    // What the TLS error decision needs to know of the peer's certificate.
    struct PeerCertificateFacts {
        bool isPresent = false;
        bool isExpired = false;
        bool isSelfSigned = false;
    };

    enum class SslErrorDecision {
        Refuse,
        IgnoreAll,
        IgnoreListed,
    };

    WebManager();
    ~WebManager() override;

    void get(const QString& url);
    void post(const QString& url, const QByteArray& body);
    void put(const QString& url, const QByteArray& body);
    void patch(const QString& url, const QByteArray& body);

    void setUserAgent(const QString& userAgent);
    QString getUserAgent() const;
    void setKeepAlive(bool keepAlive);
    // 0 or less: no time-out.
    void setTransferTimeout(int timeoutMs);
    int getTransferTimeout() const;
    // Bounds on a request as a whole, both off (0 or less) unless an owner sets them. A
    // transfer time-out only measures silence, so a server that trickles its answer or
    // streams without end would keep a request open for ever and its body growing: a later
    // request that has not finished deadlineMs after it was sent, or whose body passes
    // byteCount bytes, is aborted and ends in errorOccurred.
    void setRequestDeadline(int deadlineMs);
    int getRequestDeadline() const;
    void setMaxBodySize(qint64 byteCount);
    qint64 getMaxBodySize() const;
    // Which redirects later requests follow; Qt's default (any but https to http) unless an
    // owner sets another.
    void setRedirectPolicy(QNetworkRequest::RedirectPolicy policy);

    bool setCaFileAndDirectory(const QString& caFile, const QString& caDirectory);
    QString getCaFile() const;
    QString getCaDirectory() const;
    void setIgnoreAllSSLErrors(bool ignoreAll);
    bool getIgnoreAllSSLErrors() const;
    void setIgnoredSslErrors(const QList<QSslError::SslError>& errorKinds);
    QList<QSslError::SslError> getIgnoredSslErrors() const;
    bool addTrustedCertificate(const QSslCertificate& certificate);
    void clearTrustedCertificates();
    QList<QSslCertificate> getTrustedCertificates() const;
    // Qt on Linux leaves the default CA list empty and looks the system roots up during the
    // handshake, but only as long as nobody sets a list. Every list we set therefore starts
    // from the system roots, so a CA file or an accepted certificate adds trust instead of
    // replacing the system's. The streamer gives its TLS sockets the same list.
    QList<QSslCertificate> currentCaCertificates() const;

    // Whether a reply's TLS errors are tolerated under the given policy. Pure apart from its
    // debug lines, so sslErrorsSlot and the tests share one decision.
    static SslErrorDecision decideSslErrors(const QList<QSslError::SslError>& errorKinds,
                                            const PeerCertificateFacts& peer,
                                            const QList<QSslError::SslError>& toleratedKinds, bool ignoreAll);

signals:
    void dataAvailable(QString URL, QByteArray data);
    void errorOccurred(QString errorMessage);

public slots:
    // Connected only to the network access manager.
    void authenticationRequiredSlot(QNetworkReply* reply, QAuthenticator* authenticator);
    void encryptedSlot(QNetworkReply* reply);
    void preSharedKeyAuthenticationRequiredSlot(QNetworkReply* reply, QSslPreSharedKeyAuthenticator* authenticator);
    void proxyAuthenticationRequiredSlot(const QNetworkProxy& proxy, QAuthenticator* authenticator);
    void sslErrorsSlot(QNetworkReply* reply, const QList<QSslError>& errors);
    void finishedSlot(QNetworkReply* reply);

private:
    // The two halves of setCaFileAndDirectory; their errors carry the caller's prefix.
    bool loadCaFile(const QString& caFile, const QString& prefix);
    bool loadCaDirectory(const QString& caDirectory, const QString& prefix);
    void resetSslConfiguration();
    void storeCaCertificates(const QList<QSslCertificate>& caCertificates);
    QNetworkRequest buildRequest(const QString& url) const;
    void prepareRequest(QNetworkRequest& request) const;
    // Puts the deadline and the body cap in force on a reply just sent.
    void watchReply(QNetworkReply* reply) const;

    // All members belong to the thread that created the object (the GUI thread).
    QNetworkAccessManager m_networkAccessManager;
    QString m_userAgent;
    bool m_keepAlive = true;
    QSslConfiguration m_sslConfiguration;
    // The configuration still relies on Qt's lookup of the system roots (see currentCaCertificates).
    bool m_isCaListLoadedOnDemand = false;
    QList<QSslCertificate> m_trustedCertificates;
    int m_transferTimeoutMs = 0;
    int m_requestDeadlineMs = 0;
    qint64 m_maxBodyBytes = 0;
    QNetworkRequest::RedirectPolicy m_redirectPolicy = QNetworkRequest::NoLessSafeRedirectPolicy;
    bool m_ignoreAllSslErrors = false;
    QList<QSslError::SslError> m_ignoredSslErrors;
    QString m_caFile;
    QString m_caDirectory;
};
