#pragma once

#include <QString>

// The placeholder substitution and the URL rule of every notification, shared by the station
// engine's real notifications and the settings dialog's test mail and test request, so a test
// shows what the event will send.
class NotificationText
{
public:
    enum class Use { MailText, Url };

    // The answer to a notification request, an event's or the settings dialog's test, is
    // never read, only held until the request ends: an endpoint that sends without end is cut
    // off at this size instead of growing the program. Large enough that an ordinary web page
    // given as the endpoint still counts as an answer.
    static constexpr qint64 kMaxReplyBodyBytes = 1024 * 1024;

    // The values put in; a station (name and server) or an event that is not given leaves its
    // placeholders as typed.
    struct Values {
        QString song;
        bool hasStation = false;
        QString station;
        QString server;
        bool hasEvent = false;
        QString event;
    };

    // The name every mail of the program gives for its client in the SMTP greeting.
    static QString mailDomain() { return QStringLiteral("ravix.localdomain"); }

    // Replaces, case-sensitively and in this order, %DATE% (yyyy-MM-dd), %TIME% (HH:mm:ss),
    // %SONG%, %STATION%, %SERVER% and %EVENT% with the current local date and time and the
    // values. In a URL each value is percent-encoded; in mail text it loses its control
    // characters, so it can neither change what a URL addresses nor add lines to a mail.
    static void expandPlaceholders(QString& text, const Values& values, Use use);
    // Mail text without control characters (the values of a mail that are put in elsewhere).
    static QString withoutControlCharacters(const QString& value);
    // The expanded URL as it is requested, fully encoded; a null string with the reason in
    // refusal when it is empty, not a URL, or names a scheme other than http and https.
    static QString requestUrl(const QString& expanded, QString* refusal);
};
