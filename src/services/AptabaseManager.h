#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "core/LastError.h"

class QNetworkReply;

// Client of the Aptabase usage-analytics service: each recorded event is posted once to the
// service's event endpoint under the app key. Nothing in the program creates one or holds a
// key, so no event is ever sent; a caller, if one is added, belongs behind a setting the
// operator switches on. GUI thread (replies come back on it); made without parent.
class AptabaseManager : public QObject, public LastError
{
    Q_OBJECT

public:
    // Codes recorded through setLastError.
    static constexpr int kSendFailed = 1;
    static constexpr int kNotSetUp = 2;

    AptabaseManager();
    ~AptabaseManager() override;

    void newSession();
    // Keys read "A-<region>-..."; the region picks the base URL unless setBaseUrl was called.
    void setAppKey(const QString& key);
    static QString baseUrlForAppKey(const QString& key);
    // Wins over the key's region from now on, an empty URL included.
    void setBaseUrl(const QString& url);
    void setDebug(bool isDebug);

    void recordEvent(const QString& eventName, const QVariantMap& props);
    QByteArray buildEventJson(const QString& eventName, const QVariantMap& props) const;

public slots:
    void onReplyFinished(QNetworkReply* reply);

private:
    QNetworkAccessManager m_networkAccessManager;
    QString m_appKey;
    QString m_baseUrl;
    bool m_hasExplicitBaseUrl = false;
    bool m_isDebug = false;
    QString m_sessionId;
};
