/*
 * Turns usage events into JSON and posts them over HTTP, with one handler for all the answers. An
 * app key has to be set before the first event, since recordEvent drops events without one;
 * nothing is queued or sent again. Each event carries the current session id, which joins events
 * together until newSession replaces it. Failures, both of set-up and of sending, end up in the
 * last error and the debug output, not in a return value.
 */
#include "services/AptabaseManager.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>

#include "core/Util.h"
#include "core/Version.h"

namespace {

// The service's published endpoints; the development one is its local server.
const char kEuBaseUrl[] = "https://eu.aptabase.com";
const char kUsBaseUrl[] = "https://us.aptabase.com";
const char kDevBaseUrl[] = "https://localhost:5251";
const char kEventPath[] = "/api/v0/event";

} // namespace

AptabaseManager::AptabaseManager()
{
    // One connection on the manager covers the replies of all requests, so recordEvent need not
    // keep the reply it gets from post.
    connect(&m_networkAccessManager, &QNetworkAccessManager::finished, this, &AptabaseManager::onReplyFinished);
    newSession();
}

AptabaseManager::~AptabaseManager() = default;

// Events already posted keep the old id, since it was written into their body.
void AptabaseManager::newSession()
{
    m_sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Works in either order with setBaseUrl: once a URL was given explicitly, a new key changes only
// the key.
void AptabaseManager::setAppKey(const QString& key)
{
    m_appKey = key;
    if (!m_hasExplicitBaseUrl) {
        m_baseUrl = baseUrlForAppKey(key);
    }
}

// The prefix test is case-sensitive and everything unmatched falls to the US endpoint: "A-US-1",
// "a-eu-1" and an empty key all give it.
QString AptabaseManager::baseUrlForAppKey(const QString& key)
{
    if (key.startsWith(QLatin1String("A-EU-"))) {
        return QString::fromLatin1(kEuBaseUrl);
    }
    if (key.startsWith(QLatin1String("A-DEV-"))) {
        return QString::fromLatin1(kDevBaseUrl);
    }
    return QString::fromLatin1(kUsBaseUrl);
}

void AptabaseManager::setBaseUrl(const QString& url)
{
    m_baseUrl = url;
    m_hasExplicitBaseUrl = true;
}

void AptabaseManager::setDebug(bool isDebug)
{
    m_isDebug = isDebug;
}

void AptabaseManager::recordEvent(const QString& eventName, const QVariantMap& props)
{
    if (m_appKey.isEmpty()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": No Aptabase app key set"), kNotSetUp,
                     LogLevel::Critical);
        qDebug().noquote() << "AptabaseManager: No app key set, dropping event:" << eventName;
        return;
    }
    // Reached only after setBaseUrl was given an empty URL, since a key always yields one of the
    // three endpoints.
    if (m_baseUrl.isEmpty()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Could not determine Aptabase base URL"), kNotSetUp,
                     LogLevel::Critical);
        qDebug().noquote() << "AptabaseManager: No base URL, dropping event:" << eventName;
        return;
    }
    const QByteArray body = buildEventJson(eventName, props);
    // Appended as text: the service's path follows whatever the base URL ends in.
    QNetworkRequest request(QUrl(m_baseUrl + QLatin1String(kEventPath)));
    request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("App-Key"), m_appKey.toUtf8());
    request.setRawHeader(QByteArrayLiteral("User-Agent"), QByteArray(Ravix::kUserAgent));
    m_networkAccessManager.post(request, body);
}

QByteArray AptabaseManager::buildEventJson(const QString& eventName, const QVariantMap& props) const
{
    const QString version = QString::fromLatin1(Ravix::kVersion);
    QJsonObject systemProps;
    systemProps.insert(QStringLiteral("isDebug"), m_isDebug);
    systemProps.insert(QStringLiteral("osName"), QSysInfo::productType());
    systemProps.insert(QStringLiteral("osVersion"), QSysInfo::productVersion());
    // Qt names a locale like "de_DE"; the replacement sends the language tag form "de-DE".
    systemProps.insert(QStringLiteral("locale"), QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-')));
    systemProps.insert(QStringLiteral("appVersion"), version);
    systemProps.insert(QStringLiteral("appBuildNumber"), QString());
    systemProps.insert(QStringLiteral("sdkVersion"), QString::fromLatin1(Ravix::kProductName) + QLatin1Char('@') + version);

    QJsonObject event;
    event.insert(QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    event.insert(QStringLiteral("sessionId"), m_sessionId);
    event.insert(QStringLiteral("eventName"), eventName);
    event.insert(QStringLiteral("systemProps"), systemProps);
    event.insert(QStringLiteral("props"), QJsonObject::fromVariantMap(props));
    return QJsonDocument(event).toJson(QJsonDocument::Compact);
}

void AptabaseManager::onReplyFinished(QNetworkReply* reply)
{
    // Without any HTTP answer, as when the connection is refused, the attribute is empty and the
    // status becomes 0, which the range test below counts as a failure.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    // Both tests are needed: a reply can finish without a network error and still carry a status
    // outside 200 to 299, such as 304.
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
        reply->deleteLater();
        return;
    }
    const QString message = QStringList{
        methodName(Q_FUNC_INFO) + QStringLiteral(": Failed to send event"),
        QStringLiteral("HTTP status: %1").arg(status),
        QStringLiteral("URL: %1").arg(Util::maskedUrl(reply->url())),
        QStringLiteral("QNetworkReply error: %1 (%2)").arg(int(reply->error())).arg(reply->errorString()),
        QStringLiteral("Response body: %1").arg(QString::fromUtf8(body)),
    }.join(QLatin1Char('\n'));
    setLastError(message, kSendFailed, LogLevel::Critical);
    qDebug().noquote() << message;
    // Deleted later and not at once, because the reply is still in the middle of its finished
    // signal here.
    reply->deleteLater();
}
