#pragma once

#include <cstdint>

#include <QString>
#include <QStringList>

// Stateless helpers shared by the windows and services of the whole program. Never
// instantiated. Each section lives in its own source file.
class Util
{
public:
    Util() = delete;

    // ---- Text and time (Util.cpp) ------------------------------------------------------
    // Called on the GUI thread. qStrftime refreshes the C library's time zone (tzset),
    // which is process-wide state.

    // Expands the format with the current local time through the C library's strftime.
    // The program's own placeholders ("%i", "%N") and the codes whose output depends on
    // the locale or does not suit a file name come out as the two characters themselves;
    // "%s" gives the seconds of the minute and "%h" the hour. A null string when the
    // expansion is empty or longer than 1023 bytes.
    static QString qStrftime(QString format);

    // Drops zero-width and bidirectional formatting characters (as pasted paths often
    // carry), then trims white space at both ends.
    static QString removeInvisibleCharacters(QString text);

    static QString toForwardSlashes(QString path);

    // Puts "https://" in front of an address without an http or https scheme; a null
    // string when the result is no valid URL (an empty address included).
    static QString normalizeURL(QString address);

    // "C4" for 60, "C-1" for 0; a number above 127 comes back in decimal.
    static QString midiNoteName(uint8_t note);

    // A plausibility test only: one "@", not at the end, with a "." somewhere after it.
    static bool isValidEmail(const QString& address);

    // True when every "%NAME%" in the text names one of the allowed (bare, case-sensitive)
    // names; a text without placeholders is valid.
    static bool validatePlaceholders(const QString& text, const QStringList& allowedNames);
};
