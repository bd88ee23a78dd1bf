#include "services/NotificationText.h"

#include <QCoreApplication>
#include <QDate>
#include <QTime>
#include <QUrl>

namespace {

// A "%" that starts no escape, such as one of a placeholder that stays as typed, makes QUrl
// take every "%" of that part of the URL as text, which would encode the inserted values a
// second time; it becomes "%25" itself instead.
QString withStrayPercentEscaped(const QString& url)
{
    const auto isHexDigit = [](QChar c) { return c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f'); };
    QString result;
    result.reserve(url.size());
    for (int i = 0; i < url.size(); ++i) {
        result.append(url[i]);
        if (url[i] == u'%' && !(i + 2 < url.size() && isHexDigit(url[i + 1]) && isHexDigit(url[i + 2]))) {
            result.append(QStringLiteral("25"));
        }
    }
    return result;
}

} // namespace

QString NotificationText::withoutControlCharacters(const QString& value)
{
    QString result;
    result.reserve(value.size());
    for (const QChar c : value) {
        if (c.category() != QChar::Other_Control) {
            result.append(c);
        }
    }
    return result;
}

void NotificationText::expandPlaceholders(QString& text, const Values& values, Use use)
{
    const auto inserted = [use](const QString& value) {
        return use == Use::Url ? QString::fromLatin1(QUrl::toPercentEncoding(value)) : withoutControlCharacters(value);
    };
    text.replace(QStringLiteral("%DATE%"), inserted(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    text.replace(QStringLiteral("%TIME%"), inserted(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
    text.replace(QStringLiteral("%SONG%"), inserted(values.song));
    if (values.hasStation) {
        text.replace(QStringLiteral("%STATION%"), inserted(values.station));
        text.replace(QStringLiteral("%SERVER%"), inserted(values.server));
    }
    if (values.hasEvent) {
        text.replace(QStringLiteral("%EVENT%"), inserted(values.event));
    }
}

QString NotificationText::requestUrl(const QString& expanded, QString* refusal)
{
    if (expanded.isEmpty()) {
        if (refusal) {
            *refusal = QCoreApplication::translate("NotificationText", "the URL is empty");
        }
        return QString();
    }
    // Only a web address is requested; a file, data or other URL is never fetched.
    const QUrl url(withStrayPercentEscaped(expanded), QUrl::TolerantMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        if (refusal) {
            *refusal = QCoreApplication::translate("NotificationText",
                                                   "only http and https are requested, not \"%1\"")
                           .arg(scheme);
        }
        return QString();
    }
    return url.toString(QUrl::FullyEncoded);
}
