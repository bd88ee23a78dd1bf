// The notifications of station, recording, signal and song events: a mail through the mail
// queue and a request through the main HTTP service, each as the notification settings ask.

#include "engine/StationEngine.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QUrl>
#include <QtDebug>

#include "core/SettingsManager.h"
#include "core/Version.h"
#include "core/WebManager.h"
#include "services/NotificationText.h"
#include "services/SendMail.h"

namespace {

// Turns one event into a mail, a web request, both or neither. notifyEvent looks up two switches
// in the settings by event type and calls sendMailNotification and requestURLNotification
// accordingly; each of them reads the settings afresh, fills in a copied template through
// expandPlaceholders and hands the result on without waiting for an outcome. Both take the song
// title from m_notificationSong, so setNotificationSong has to run before the event that should
// carry the new title. createWebManager has to run before the first web request, which goes
// through the m_webManager it sets up.
constexpr int kNotificationErrorCode = 16;
// Nobody waits for a notification's answer, so nothing else ends its request: an endpoint
// silent this long is taken as gone (a web hook acknowledges within a second or two), and one
// still trickling its answer at the deadline no longer holds one of the few connections per
// host that the next events' requests queue for.
constexpr int kNotificationTransferTimeoutMs = 5000;
constexpr int kNotificationDeadlineMs = 15000;

// A range check on the numeric values, so it relies on StationConnected staying the lowest and
// SongUpdated the highest type. A new type placed outside that range is refused by both senders.
bool isKnownNotificationType(NotificationType type)
{
    return int(type) >= int(NotificationType::StationConnected) && int(type) <= int(NotificationType::SongUpdated);
}

// Returns a reference into the settings, so the caller copies the template before expanding it.
// SongUpdated leaves the switch for the final return, which gives the function a result on every
// path; a value outside the enum would get the song URL too, which is why the caller checks the
// type first.
const QString& notificationUrl(const SettingsManager::NotificationSettings& settings, NotificationType type)
{
    switch (type) {
    case NotificationType::StationConnected:
        return settings.connectedURL;
    case NotificationType::StationDisconnected:
        return settings.disconnectedURL;
    case NotificationType::RecordingStarted:
        return settings.recordingStartedURL;
    case NotificationType::RecordingStopped:
        return settings.recordingStoppedURL;
    case NotificationType::RecordingFileSplit:
        return settings.recordingFileSplitURL;
    case NotificationType::SilenceDetected:
        return settings.silenceDetectedURL;
    case NotificationType::SignalDetected:
        return settings.signalDetectedURL;
    case NotificationType::SongUpdated:
        break;
    }
    return settings.songUpdatedURL;
}

} // namespace

void StationEngine::createWebManager()
{
    m_webManager = new WebManager;
    m_webManager->setUserAgent(QString::fromLatin1(Ravix::kVersion));
    m_webManager->setTransferTimeout(kNotificationTransferTimeoutMs);
    m_webManager->setRequestDeadline(kNotificationDeadlineMs);
    m_webManager->setMaxBodySize(NotificationText::kMaxReplyBodyBytes);
}

// The title stays until the next call, so events of other types that follow also expand their
// templates with it.
void StationEngine::setNotificationSong(const QString& song)
{
    m_notificationSong = song;
}

// Rewrites the text in place. The use tells NotificationText whether the values land in a URL or
// in mail text. %EVENT% has no field in the values; sendMailNotification fills it in itself.
void StationEngine::expandPlaceholders(QString& text, const NotificationStation* station, PlaceholderUse use) const
{
    NotificationText::Values values;
    values.song = m_notificationSong;
    // Without a station hasStation is left at its default, which keeps "no station" distinct from
    // a station whose name is empty.
    if (station) {
        values.hasStation = true;
        values.station = station->name;
        values.server = station->serverName;
    }
    NotificationText::expandPlaceholders(
        text, values, use == PlaceholderUse::Url ? NotificationText::Use::Url : NotificationText::Use::MailText);
}

void StationEngine::sendMailNotification(NotificationType type, const NotificationStation* station)
{
    if (!isKnownNotificationType(type)) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Unknown notification type: %1").arg(int(type)),
                     kNotificationErrorCode, LogLevel::Critical);
        return;
    }
    const SettingsManager::NotificationSettings& notification = SettingsManager::instance()->notificationSettings;

    // Copies, because the expansion works in place and would otherwise overwrite the templates
    // held in the settings.
    QString subject = notification.mailSubject;
    QString body = notification.mailBody;
    expandPlaceholders(subject, station, PlaceholderUse::MailText);
    expandPlaceholders(body, station, PlaceholderUse::MailText);

    QString event;
    // No default is needed: the check at the top has ruled out other values. Only the two
    // connection events name the station, and each has a wording for a null one.
    switch (type) {
    case NotificationType::StationConnected:
        event = station ? tr("Station %1 connected").arg(station->name) : tr("Station connected");
        break;
    case NotificationType::StationDisconnected:
        event = station ? tr("Station %1 disconnected").arg(station->name) : tr("Station disconnected");
        break;
    case NotificationType::RecordingStarted:
        event = tr("Recording started");
        break;
    case NotificationType::RecordingStopped:
        event = tr("Recording stopped");
        break;
    case NotificationType::RecordingFileSplit:
        event = tr("Recording file split");
        break;
    case NotificationType::SilenceDetected:
        event = tr("Silence detected");
        break;
    case NotificationType::SignalDetected:
        event = tr("Signal detected");
        break;
    case NotificationType::SongUpdated:
        event = tr("Song updated to %1").arg(m_notificationSong);
        break;
    }
    // The event can contain a station name or song title, and the subject is a mail header, where
    // a line break would end the line. It is inserted after expandPlaceholders has run, so a title
    // that happens to look like a placeholder is not expanded in its turn.
    event = NotificationText::withoutControlCharacters(event);
    subject.replace(QStringLiteral("%EVENT%"), event);
    body.replace(QStringLiteral("%EVENT%"), event);

    // One object per mail, on the heap because it outlives this call; onNotificationMailSent
    // releases it once the result is in.
    auto* mail = new SendMail;
    mail->setServer(notification.mailServer, notification.mailPort);
    mail->setCredentials(notification.mailUser, notification.mailPassword);
    mail->setFrom(notification.mailSender);
    mail->setTo({notification.mailRecipient});
    mail->setSubject(subject);
    mail->setVerbose(true);
    mail->setUseTLS(notification.useTLS);
    mail->setDomain(NotificationText::mailDomain());
    mail->setBody(body);
    mail->setSecuritySettings(SettingsManager::instance()->securitySettings);
    // The next title replaces a song update that could not go out; every other event waits
    // its turn, up to the mail queue's hard bound.
    mail->setDroppable(type == NotificationType::SongUpdated);
    // The engine as context: the result comes back on the GUI thread.
    connect(mail, &SendMail::mailSent, this, [this, mail](bool success, const QString& errorMessage) {
        onNotificationMailSent(mail, success, errorMessage);
    });
    // Comes last: the mail must be complete, and a result reported before the connect would reach
    // no handler, leaving the object unreleased.
    mail->sendAsync();
}

void StationEngine::onNotificationMailSent(SendMail* mail, bool success, const QString& errorMessage)
{
    // A failure is only logged; it does not go through setLastError and nothing is sent again from
    // here.
    if (!success) {
        qDebug().noquote() << "Email sending failed:" << errorMessage;
    }
    // Deferred to the event loop, since this runs in answer to a signal of the same object.
    mail->deleteLater();
}

// Checks the type, then the method, then the expanded URL, and returns with a critical error at
// the first that fails, so no request goes out.
void StationEngine::requestURLNotification(NotificationType type, const NotificationStation* station)
{
    const QString method = methodName(Q_FUNC_INFO);
    if (!isKnownNotificationType(type)) {
        setLastError(method + QStringLiteral(": Unknown notification type: %1").arg(int(type)), kNotificationErrorCode,
                     LogLevel::Critical);
        return;
    }
    const SettingsManager::NotificationSettings& notification = SettingsManager::instance()->notificationSettings;
    QString text = notificationUrl(notification, type);
    expandPlaceholders(text, station, PlaceholderUse::Url);

    const QString& httpMethod = notification.httpMethod;
    // The comparison is case-sensitive: "get" is refused as unknown. Because other values end
    // here, the last branch below can only mean PATCH.
    const bool isKnownMethod = httpMethod == QLatin1String("GET") || httpMethod == QLatin1String("POST") ||
                               httpMethod == QLatin1String("PUT") || httpMethod == QLatin1String("PATCH");
    if (!isKnownMethod) {
        setLastError(method + QStringLiteral(": Unknown HTTP method: %1").arg(httpMethod), kNotificationErrorCode,
                     LogLevel::Critical);
        return;
    }
    // An empty URL goes on: the request service refuses it and says so. Any other must be a
    // web address; a file, data or other URL is never fetched on an event.
    if (!text.isEmpty()) {
        QString refusal;
        // Tested after the expansion, so the check sees the address that will be requested and not
        // the template. A null result marks a refusal, with its reason in the second argument.
        text = NotificationText::requestUrl(text, &refusal);
        if (text.isNull()) {
            setLastError(method + QStringLiteral(": Refused notification URL: ") + refusal, kNotificationErrorCode,
                         LogLevel::Critical);
            return;
        }
    }
    if (httpMethod == QLatin1String("GET")) {
        m_webManager->get(text);
    } else if (httpMethod == QLatin1String("POST")) {
        // The body is empty for POST, PUT and PATCH alike: whatever the endpoint learns of the
        // event stands in the URL.
        m_webManager->post(text, QByteArray());
    } else if (httpMethod == QLatin1String("PUT")) {
        m_webManager->put(text, QByteArray());
    } else {
        m_webManager->patch(text, QByteArray());
    }
}

// The station may be null and is passed on as it is. Each type needs its own case here, or its
// switches are never read.
void StationEngine::notifyEvent(NotificationType type, const NotificationStation* station)
{
    const SettingsManager::NotificationSettings& settings = SettingsManager::instance()->notificationSettings;
    bool sendsMail = false;
    bool requestsURL = false;
    switch (type) {
    case NotificationType::StationConnected:
        sendsMail = settings.sendMailWhenConnected;
        requestsURL = settings.openURLWhenConnected;
        break;
    case NotificationType::StationDisconnected:
        sendsMail = settings.sendMailWhenDisconnected;
        requestsURL = settings.openURLWhenDisconnected;
        break;
    case NotificationType::SilenceDetected:
        sendsMail = settings.sendMailWhenSilenceDetected;
        requestsURL = settings.openURLWhenSilenceDetected;
        break;
    case NotificationType::SignalDetected:
        sendsMail = settings.sendMailWhenSignalDetected;
        requestsURL = settings.openURLWhenSignalDetected;
        break;
    case NotificationType::SongUpdated:
        sendsMail = settings.sendMailWhenSongUpdated;
        requestsURL = settings.openURLWhenSongUpdated;
        break;
    case NotificationType::RecordingStarted:
        sendsMail = settings.sendMailWhenRecordingStarted;
        requestsURL = settings.openURLWhenRecordingStarted;
        break;
    case NotificationType::RecordingStopped:
        sendsMail = settings.sendMailWhenRecordingStopped;
        requestsURL = settings.openURLWhenRecordingStopped;
        break;
    case NotificationType::RecordingFileSplit:
        sendsMail = settings.sendMailWhenRecordingFileSplit;
        requestsURL = settings.openURLWhenRecordingFileSplit;
        break;
    // Both flags are still false, so an unlisted type ends quietly here, without the error the two
    // senders would report.
    default:
        break;
    }
    // The two switches are independent: with the mail switch on and the URL switch off, only the
    // mail is sent, and a request that is refused does not affect a mail already handed over.
    if (sendsMail) {
        sendMailNotification(type, station);
    }
    if (requestsURL) {
        requestURLNotification(type, station);
    }
}
