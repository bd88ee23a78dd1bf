#include "core/WebManager.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "core/Util.h"

namespace {

const QByteArray kContentTypeText = QByteArrayLiteral("text/plain");
// A CA bundle holds a few hundred kB (Debian's, every public root, about 200 kB); far more is
// no certificate list and is not taken into memory.
constexpr qint64 kMaxCaFileBytes = 8 * 1024 * 1024;
// Set on a reply that the deadline or the body cap aborted: its error string then says why,
// instead of Qt's "Operation canceled".
const char kAbortReasonProperty[] = "ravixAbortReason";
// The body cap in force when the reply was sent.
const char kMaxBodyBytesProperty[] = "ravixMaxBodyBytes";

QString bodyTooLargeText(qint64 maxBodyBytes)
{
    return QStringLiteral("Body larger than %1 bytes").arg(maxBodyBytes);
}

void abortReply(QNetworkReply* reply, const QString& reason)
{
    if (reply->isFinished()) {
        return;
    }
    reply->setProperty(kAbortReasonProperty, reason);
    reply->abort();
}

// Qt's error strings quote the request URL with its password and query, and owners show or
// log the message, so every spelling of the URL, with or without its user-info, becomes the
// masked one.
QString maskUrlSecrets(QString text, const QUrl& url)
{
    if (url.isEmpty()) {
        return text;
    }
    const QString masked = Util::maskedUrl(url);
    const QUrl::FormattingOptions spellings[] = {
        QUrl::PrettyDecoded, QUrl::FullyEncoded, QUrl::PrettyDecoded | QUrl::RemovePassword,
        QUrl::FullyEncoded | QUrl::RemovePassword, QUrl::PrettyDecoded | QUrl::RemoveUserInfo,
        QUrl::FullyEncoded | QUrl::RemoveUserInfo};
    for (const QUrl::FormattingOptions& spelling : spellings) {
        const QString full = url.toString(spelling);
        if (!full.isEmpty() && full != masked) {
            text.replace(full, masked);
        }
    }
    return text;
}

// Reads every PEM certificate of the file; *isOpened tells whether it could be read at all.
// Only a regular file of a bundle's size counts as readable: a named pipe in its place held
// the start in open() and a link to a device was read until memory ran out, at every start.
QList<QSslCertificate> readPemCertificates(const QString& path, bool* isOpened)
{
    *isOpened = false;
    QFile file;
    if (!Util::openRegularFileToRead(file, path)) {
        return {};
    }
    const QByteArray pem = file.read(kMaxCaFileBytes + 1);
    if (file.error() != QFileDevice::NoError || pem.size() > kMaxCaFileBytes) {
        return {};
    }
    *isOpened = true;
    return QSslCertificate::fromData(pem, QSsl::Pem);
}

} // namespace

WebManager::WebManager()
{
    connect(&m_networkAccessManager, &QNetworkAccessManager::authenticationRequired, this,
            &WebManager::authenticationRequiredSlot);
    connect(&m_networkAccessManager, &QNetworkAccessManager::encrypted, this, &WebManager::encryptedSlot);
    connect(&m_networkAccessManager, &QNetworkAccessManager::preSharedKeyAuthenticationRequired, this,
            &WebManager::preSharedKeyAuthenticationRequiredSlot);
    connect(&m_networkAccessManager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &WebManager::proxyAuthenticationRequiredSlot);
    connect(&m_networkAccessManager, &QNetworkAccessManager::sslErrors, this, &WebManager::sslErrorsSlot);
    connect(&m_networkAccessManager, &QNetworkAccessManager::finished, this, &WebManager::finishedSlot);
    resetSslConfiguration();
}

WebManager::~WebManager() = default;

void WebManager::get(const QString& url)
{
    watchReply(m_networkAccessManager.get(buildRequest(url)));
}

void WebManager::post(const QString& url, const QByteArray& body)
{
    QNetworkRequest request = buildRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, kContentTypeText);
    watchReply(m_networkAccessManager.post(request, body));
}

void WebManager::put(const QString& url, const QByteArray& body)
{
    QNetworkRequest request = buildRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, kContentTypeText);
    watchReply(m_networkAccessManager.put(request, body));
}

void WebManager::patch(const QString& url, const QByteArray& body)
{
    QNetworkRequest request = buildRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, kContentTypeText);
    watchReply(m_networkAccessManager.sendCustomRequest(request, QByteArrayLiteral("PATCH"), body));
}

void WebManager::setUserAgent(const QString& userAgent)
{
    m_userAgent = userAgent;
}

QString WebManager::getUserAgent() const
{
    return m_userAgent;
}

void WebManager::setKeepAlive(bool keepAlive)
{
    m_keepAlive = keepAlive;
}

void WebManager::setTransferTimeout(int timeoutMs)
{
    m_transferTimeoutMs = timeoutMs;
}

int WebManager::getTransferTimeout() const
{
    return m_transferTimeoutMs;
}

void WebManager::setRequestDeadline(int deadlineMs)
{
    m_requestDeadlineMs = deadlineMs;
}

int WebManager::getRequestDeadline() const
{
    return m_requestDeadlineMs;
}

void WebManager::setMaxBodySize(qint64 byteCount)
{
    m_maxBodyBytes = byteCount;
}

qint64 WebManager::getMaxBodySize() const
{
    return m_maxBodyBytes;
}

void WebManager::setRedirectPolicy(QNetworkRequest::RedirectPolicy policy)
{
    m_redirectPolicy = policy;
}

bool WebManager::setCaFileAndDirectory(const QString& caFile, const QString& caDirectory)
{
    const QString prefix = methodName(Q_FUNC_INFO) + QStringLiteral(": ");
    resetSslConfiguration();
    bool isFileOk = true;
    bool isDirectoryOk = true;

    if (!caFile.isEmpty()) {
        isFileOk = loadCaFile(caFile, prefix);
    }
    if (!caDirectory.isEmpty()) {
        isDirectoryOk = loadCaDirectory(caDirectory, prefix);
    }

    m_caFile = caFile;
    m_caDirectory = caDirectory;
    return isFileOk && isDirectoryOk;
}

QString WebManager::getCaFile() const
{
    return m_caFile;
}

QString WebManager::getCaDirectory() const
{
    return m_caDirectory;
}

void WebManager::setIgnoreAllSSLErrors(bool ignoreAll)
{
    // Cached connections finished their handshake under the old policy.
    m_networkAccessManager.clearConnectionCache();
    m_ignoreAllSslErrors = ignoreAll;
    if (ignoreAll) {
        qDebug().noquote() << "Ignoring all ssl errors. This is a security risk!";
    } else {
        clearTrustedCertificates();
        qDebug().noquote() << "SSL error checking enabled";
    }
}

bool WebManager::getIgnoreAllSSLErrors() const
{
    return m_ignoreAllSslErrors;
}

void WebManager::setIgnoredSslErrors(const QList<QSslError::SslError>& errorKinds)
{
    clearTrustedCertificates();
    m_networkAccessManager.clearConnectionCache();
    m_ignoredSslErrors = errorKinds;
    // A tolerated cause (self-signed, expired, wrong host) often arrives as "untrusted";
    // decideSslErrors lets that kind pass only when one of the listed causes explains it.
    if (!m_ignoredSslErrors.isEmpty()) {
        m_ignoredSslErrors.append(QSslError::CertificateUntrusted);
    }
}

QList<QSslError::SslError> WebManager::getIgnoredSslErrors() const
{
    return m_ignoredSslErrors;
}

bool WebManager::addTrustedCertificate(const QSslCertificate& certificate)
{
    if (certificate.isNull()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Invalid certificate provided"),
                     static_cast<int>(ErrorCode::InvalidCertificate), LogLevel::Critical);
        qDebug().noquote() << "WebManager: Invalid certificate provided";
        return false;
    }
    QList<QSslCertificate> caCertificates = currentCaCertificates();
    if (caCertificates.contains(certificate)) {
        return true;
    }
    caCertificates.append(certificate);
    m_trustedCertificates.append(certificate);
    storeCaCertificates(caCertificates);
    qDebug().noquote() << "WebManager: Added certificate to trusted CAs";
    return true;
}

void WebManager::clearTrustedCertificates()
{
    if (m_trustedCertificates.isEmpty()) {
        // Nothing to remove; storing the list back would only cost the system lookup below.
        return;
    }
    QList<QSslCertificate> caCertificates = currentCaCertificates();
    for (const QSslCertificate& certificate : qAsConst(m_trustedCertificates)) {
        caCertificates.removeAll(certificate);
        qDebug().noquote() << "WebManager: Removed certificate from trusted CAs:"
                           << certificate.subjectInfo(QSslCertificate::CommonName);
    }
    m_trustedCertificates.clear();
    storeCaCertificates(caCertificates);
}

QList<QSslCertificate> WebManager::getTrustedCertificates() const
{
    return m_trustedCertificates;
}

WebManager::SslErrorDecision WebManager::decideSslErrors(const QList<QSslError::SslError>& errorKinds,
                                                         const PeerCertificateFacts& peer,
                                                         const QList<QSslError::SslError>& toleratedKinds,
                                                         bool ignoreAll)
{
    if (!ignoreAll && toleratedKinds.isEmpty()) {
        return SslErrorDecision::Refuse;
    }
    if (!peer.isPresent) {
        qDebug().noquote() << "SSL error: No peer certificate found";
        return SslErrorDecision::Refuse;
    }
    if (ignoreAll) {
        qDebug().noquote() << "Ignoring all SSL errors as configured";
        return SslErrorDecision::IgnoreAll;
    }

    for (const QSslError::SslError kind : errorKinds) {
        if (kind == QSslError::CertificateUntrusted) {
            // "Untrusted" alone says nothing about the cause; it passes only when a cause the
            // owner allowed explains it.
            const bool isHostMismatch = errorKinds.contains(QSslError::HostNameMismatch);
            qDebug().noquote() << "Is wrong host name:" << int(isHostMismatch);
            qDebug().noquote() << "Is expired:" << int(peer.isExpired);
            qDebug().noquote() << "Is self signed:" << int(peer.isSelfSigned);
            if (peer.isExpired && toleratedKinds.contains(QSslError::CertificateExpired)) {
                qDebug().noquote() << "Ignoring expired certificate error as configured";
            } else if (peer.isSelfSigned && toleratedKinds.contains(QSslError::SelfSignedCertificate)) {
                qDebug().noquote() << "Ignoring self signed certificate error as configured";
            } else if (isHostMismatch && toleratedKinds.contains(QSslError::HostNameMismatch)) {
                qDebug().noquote() << "Ignoring host name mismatch error as configured";
            } else {
                return SslErrorDecision::Refuse;
            }
        }
        for (const QSslError::SslError tolerated : toleratedKinds) {
            qDebug().noquote() << "Ignored SSL error:" << int(tolerated);
        }
        if (!toleratedKinds.contains(kind)) {
            qDebug().noquote() << QStringLiteral("SSL Error not in ignored list: %1").arg(int(kind));
            return SslErrorDecision::Refuse;
        }
    }
    qDebug().noquote() << "Ignoring specific SSL errors as configured";
    return SslErrorDecision::IgnoreListed;
}

void WebManager::authenticationRequiredSlot(QNetworkReply* reply, QAuthenticator* authenticator)
{
    Q_UNUSED(reply)
    Q_UNUSED(authenticator)
    qDebug().noquote() << "WebManager::authenticationRequiredSlot";
}

void WebManager::encryptedSlot(QNetworkReply* reply)
{
    Q_UNUSED(reply)
    qDebug().noquote() << "WebManager::encryptedSlot";
}

void WebManager::preSharedKeyAuthenticationRequiredSlot(QNetworkReply* reply,
                                                        QSslPreSharedKeyAuthenticator* authenticator)
{
    Q_UNUSED(reply)
    Q_UNUSED(authenticator)
    qDebug().noquote() << "WebManager::preSharedKeyAuthenticationRequiredSlot";
}

void WebManager::proxyAuthenticationRequiredSlot(const QNetworkProxy& proxy, QAuthenticator* authenticator)
{
    Q_UNUSED(proxy)
    Q_UNUSED(authenticator)
    qDebug().noquote() << "WebManager::proxyAuthenticationRequiredSlot";
}

void WebManager::sslErrorsSlot(QNetworkReply* reply, const QList<QSslError>& errors)
{
    qDebug().noquote() << "WebManager::sslErrorsSlot";
    QList<QSslError::SslError> errorKinds;
    for (const QSslError& error : errors) {
        errorKinds.append(error.error());
        qDebug().noquote() << QStringLiteral("SSL Error: %1 (%2)").arg(error.errorString()).arg(int(error.error()));
    }

    const QSslCertificate peerCertificate = reply->sslConfiguration().peerCertificate();
    PeerCertificateFacts peer;
    peer.isPresent = !peerCertificate.isNull();
    if (peer.isPresent) {
        peer.isExpired = peerCertificate.expiryDate() < QDateTime::currentDateTime();
        peer.isSelfSigned = peerCertificate.isSelfSigned();
    }
    const SslErrorDecision decision =
        decideSslErrors(errorKinds, peer, m_ignoredSslErrors, m_ignoreAllSslErrors);
    if (decision == SslErrorDecision::Refuse) {
        return;
    }
    // Trusted only once its errors were tolerated: a refused certificate must not pass
    // unchecked on the next request.
    addTrustedCertificate(peerCertificate);
    reply->ignoreSslErrors();
}

void WebManager::finishedSlot(QNetworkReply* reply)
{
    const QUrl url = reply->url();
    QNetworkReply::NetworkError error = reply->error();
    QString errorString;
    if (error != QNetworkReply::NoError) {
        const QVariant abortReason = reply->property(kAbortReasonProperty);
        // A redirect changes the reply's URL; the text may quote either.
        errorString = abortReason.isValid()
                          ? abortReason.toString()
                          : maskUrlSecrets(maskUrlSecrets(reply->errorString(), url), reply->request().url());
    } else {
        // A body that came in one piece with the end of the reply was never seen growing.
        const qint64 maxBodyBytes = reply->property(kMaxBodyBytesProperty).toLongLong();
        if (maxBodyBytes > 0 && reply->bytesAvailable() > maxBodyBytes) {
            error = QNetworkReply::OperationCanceledError;
            errorString = bodyTooLargeText(maxBodyBytes);
        }
    }
    if (error != QNetworkReply::NoError) {
        const QString message = methodName(Q_FUNC_INFO) + QStringLiteral(": QNetworkReply error: %1\nURL: %2\nError string: %3")
                                                               .arg(int(error))
                                                               .arg(Util::maskedUrl(url), errorString);
        emit errorOccurred(message);
        qDebug().noquote() << message;
    } else {
        emit dataAvailable(url.toString(), reply->readAll());
    }
    reply->deleteLater();
}

bool WebManager::loadCaFile(const QString& caFile, const QString& prefix)
{
    if (!QFileInfo::exists(caFile)) {
        setLastError(prefix + QStringLiteral("CA file does not exist: %1").arg(caFile),
                     static_cast<int>(ErrorCode::CaFileMissing), LogLevel::Critical);
        qDebug().noquote() << "CA file does not exist:" << caFile;
        return false;
    }
    bool isOpened = false;
    const QList<QSslCertificate> certificates = readPemCertificates(caFile, &isOpened);
    if (!isOpened) {
        setLastError(prefix + QStringLiteral("Failed to open CA file: %1").arg(caFile),
                     static_cast<int>(ErrorCode::CaFileUnreadable), LogLevel::Critical);
        qDebug().noquote() << "Failed to open CA file:" << caFile;
        return false;
    }
    // A file without PEM certificates still counts as loaded.
    QList<QSslCertificate> caCertificates = currentCaCertificates();
    caCertificates.append(certificates);
    storeCaCertificates(caCertificates);
    qDebug().noquote() << "Added" << certificates.size() << "certificates from file:" << caFile;
    return true;
}

bool WebManager::loadCaDirectory(const QString& caDirectory, const QString& prefix)
{
    const QDir directory(caDirectory);
    if (!directory.exists()) {
        setLastError(prefix + QStringLiteral("CA directory does not exist: %1").arg(caDirectory),
                     static_cast<int>(ErrorCode::CaDirectoryMissing), LogLevel::Critical);
        return false;
    }
    const QStringList patterns = {QStringLiteral("*.pem"), QStringLiteral("*.crt"), QStringLiteral("*.cer"),
                                  QStringLiteral("*.der")};
    const QFileInfoList files = directory.entryInfoList(patterns, QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (files.isEmpty()) {
        setLastError(prefix + QStringLiteral("No certificate files found in directory: %1").arg(caDirectory),
                     static_cast<int>(ErrorCode::NoCertificateFiles), LogLevel::Critical);
        return false;
    }

    QList<QSslCertificate> caCertificates = currentCaCertificates();
    qsizetype totalCount = 0;
    for (const QFileInfo& file : files) {
        // Every extension is read as PEM; an unreadable file among readable ones is skipped,
        // only an empty total fails.
        bool isOpened = false;
        const QList<QSslCertificate> certificates = readPemCertificates(file.filePath(), &isOpened);
        caCertificates.append(certificates);
        totalCount += certificates.size();
    }
    if (totalCount == 0) {
        setLastError(prefix + QStringLiteral("No valid certificates found in directory: %1").arg(caDirectory),
                     static_cast<int>(ErrorCode::NoValidCertificates), LogLevel::Critical);
        return false;
    }
    storeCaCertificates(caCertificates);
    qDebug().noquote() << "Added" << totalCount << "certificates from directory:" << caDirectory;
    return true;
}

void WebManager::resetSslConfiguration()
{
    m_sslConfiguration = QSslConfiguration::defaultConfiguration();
    m_isCaListLoadedOnDemand = m_sslConfiguration.caCertificates().isEmpty();
}

QList<QSslCertificate> WebManager::currentCaCertificates() const
{
    if (m_isCaListLoadedOnDemand) {
        return QSslConfiguration::systemCaCertificates() + m_sslConfiguration.caCertificates();
    }
    return m_sslConfiguration.caCertificates();
}

void WebManager::storeCaCertificates(const QList<QSslCertificate>& caCertificates)
{
    m_sslConfiguration.setCaCertificates(caCertificates);
    m_isCaListLoadedOnDemand = false;
}

QNetworkRequest WebManager::buildRequest(const QString& url) const
{
    if (url.isEmpty()) {
        // Sent all the same: the network layer fails it, and owners waiting for an answer
        // before their next request get one through errorOccurred.
        qInfo().noquote() << "No URL specified";
    }
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    prepareRequest(request);
    return request;
}

void WebManager::watchReply(QNetworkReply* reply) const
{
    // Both helpers are children of the reply or connected with it as context, so they go
    // with it; a reply that already finished is left alone.
    if (m_requestDeadlineMs > 0) {
        const int deadlineMs = m_requestDeadlineMs;
        auto* deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, reply, [reply, deadlineMs] {
            abortReply(reply, QStringLiteral("Request not finished within %1 ms").arg(deadlineMs));
        });
        deadline->start(deadlineMs);
    }
    if (m_maxBodyBytes > 0) {
        const qint64 maxBodyBytes = m_maxBodyBytes;
        reply->setProperty(kMaxBodyBytesProperty, maxBodyBytes);
        // The announced length stops a large body before it arrives; the received count
        // stops one without a length (read until the server closes) or a longer one than
        // announced. finishedSlot checks what arrived with the end of the reply.
        connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBodyBytes] {
            if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBodyBytes) {
                abortReply(reply, bodyTooLargeText(maxBodyBytes));
            }
        });
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBodyBytes](qint64 receivedBytes, qint64) {
            if (receivedBytes > maxBodyBytes) {
                abortReply(reply, bodyTooLargeText(maxBodyBytes));
            }
        });
    }
}

void WebManager::prepareRequest(QNetworkRequest& request) const
{
    if (!m_userAgent.isEmpty()) {
        request.setRawHeader(QByteArrayLiteral("User-Agent"), m_userAgent.toUtf8());
    }
    request.setRawHeader(QByteArrayLiteral("Connection"),
                         m_keepAlive ? QByteArrayLiteral("keep-alive") : QByteArrayLiteral("close"));
    if (m_transferTimeoutMs > 0) {
        request.setTransferTimeout(m_transferTimeoutMs);
    }
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, m_redirectPolicy);
    request.setSslConfiguration(m_sslConfiguration);
}
