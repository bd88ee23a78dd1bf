/*
 * Cleans a server's reply for display and words login refusals around it; copying and the check
 * for a cut share one index, so the second loop resumes where the first stopped.
 */
#include "streaming/ServerReplyText.h"

#include <algorithm>

#include "streaming/Streamer.h"

QString ServerReplyText::plainText(const QString& received)
{
    QString text;
    text.reserve(std::min<qsizetype>(received.size(), kMaxChars));
    qsizetype at = 0;
    for (; at < received.size() && text.size() < kMaxChars; ++at) {
        const QChar c = received.at(at);
        if (c == QLatin1Char('\n')) {
            text.append(c);
        } else if (c == QLatin1Char('\r')) {
            // A lone CR is dropped, so "a\rb" becomes "ab"; stepping over the LF of a pair keeps
            // it from being added twice.
            if (at + 1 < received.size() && received.at(at + 1) == QLatin1Char('\n')) {
                text.append(QLatin1Char('\n'));
                ++at;
            }
        } else if (c.category() != QChar::Other_Control) {
            // A pair that does not fit whole is cut before its first half.
            if (c.isHighSurrogate() && text.size() + 1 == kMaxChars) {
                // The index stays on this half, so the scan below finds it and the text counts as
                // cut.
                break;
            }
            text.append(c);
        }
    }
    // Only what is left would show: control characters alone after the cut add nothing.
    bool isCut = false;
    for (; at < received.size() && !isCut; ++at) {
        const QChar c = received.at(at);
        isCut = c == QLatin1Char('\n') || c.category() != QChar::Other_Control;
    }
    if (isCut) {
        // The mark comes on top of the limit: a cut reply holds up to 2048 + 4 characters.
        text.append(QStringLiteral("\n[\u2026]"));
    }
    return text;
}

QString ServerReplyText::loginRefusal(int failedReason, const QString& serverResponse)
{
    switch (failedReason) {
    case Streamer::WrongPassword:
        return tr("Reason:\nWrong password or username supplied.");
    case Streamer::MountpointInUse:
        return tr("Mount point is already in use.");
    default:
        return tr("The server returned an unexpected answer. See below message for details\n\n") +
               plainText(serverResponse);
    }
}
