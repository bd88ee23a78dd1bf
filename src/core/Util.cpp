#include "core/Util.h"

#include <algorithm>
#include <ctime>
#include <cwchar>
#include <string>

#include <QDebug>
#include <QRegularExpression>
#include <QUrl>

namespace {

// The expansion's room, terminator included; a longer expansion counts as failed.
constexpr size_t kStrftimeBufferBytes = 1024;

// Applied one after the other over the whole format. A code that is the program's own
// placeholder, or whose output is locale text or unfit for a file name, is escaped so it
// reaches the caller as written; "%s" and "%h" are read as seconds and hour because users
// write them that way in recording names.
const std::pair<QLatin1String, QLatin1String> kStrftimeSubstitutions[] = {
    {QLatin1String("%i"), QLatin1String("%%i")}, {QLatin1String("%N"), QLatin1String("%%N")},
    {QLatin1String("%c"), QLatin1String("%%c")}, {QLatin1String("%x"), QLatin1String("%%x")},
    {QLatin1String("%X"), QLatin1String("%%X")}, {QLatin1String("%s"), QLatin1String("%S")},
    {QLatin1String("%h"), QLatin1String("%H")},  {QLatin1String("%f"), QLatin1String("%%f")},
    {QLatin1String("%z"), QLatin1String("%%z")}, {QLatin1String("%F"), QLatin1String("%%F")},
    {QLatin1String("%T"), QLatin1String("%%T")}, {QLatin1String("%R"), QLatin1String("%%R")},
    {QLatin1String("%D"), QLatin1String("%%D")}, {QLatin1String("%r"), QLatin1String("%%r")},
    {QLatin1String("%+"), QLatin1String("%%+")}, {QLatin1String("%C"), QLatin1String("%%C")},
    {QLatin1String("%e"), QLatin1String("%%e")}, {QLatin1String("%G"), QLatin1String("%%G")},
    {QLatin1String("%g"), QLatin1String("%%g")}, {QLatin1String("%V"), QLatin1String("%%V")},
    {QLatin1String("%u"), QLatin1String("%%u")}, {QLatin1String("%n"), QLatin1String("%%n")},
};

bool isInvisible(char16_t unit)
{
    return (unit >= 0x200B && unit <= 0x200F) || (unit >= 0x202A && unit <= 0x202E)
        || (unit >= 0x2066 && unit <= 0x2069) || unit == 0xFEFF;
}

const char* const kNoteNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr int kHighestMidiNote = 127;

} // namespace

QString Util::qStrftime(QString format)
{
    // The time is taken first so that a slow rewrite cannot move it.
    const std::time_t now = std::time(nullptr);

    // One pass over the codes, pair by pair: an escaped "%%" is no "%" of a code after it
    // ("%%s" stays the text "%s" instead of becoming the seconds' code).
    QString rewritten;
    rewritten.reserve(format.size() + format.size() / 2);
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format.at(i) != QLatin1Char('%') || i + 1 == format.size()) {
            rewritten += format.at(i);
            continue;
        }
        const QStringView code = QStringView(format).mid(i, 2);
        const auto substitution = std::find_if(std::cbegin(kStrftimeSubstitutions), std::cend(kStrftimeSubstitutions),
                                               [code](const auto& pair) { return code == pair.first; });
        if (substitution == std::cend(kStrftimeSubstitutions)) {
            rewritten += code;
        } else {
            rewritten += substitution->second;
        }
        ++i;
    }
    format = rewritten;

    // Wide characters: strftime writes the names of months and days in the locale's own
    // character set, which read as UTF-8 garbles them under a Latin-1 or EUC locale.
    const std::wstring wideFormat = format.toStdWString();
    tzset();
    std::tm localTime{};
    localtime_r(&now, &localTime);

    wchar_t buffer[kStrftimeBufferBytes];
    const size_t length = std::wcsftime(buffer, kStrftimeBufferBytes, wideFormat.c_str(), &localTime);
    const QString expansion =
        QString::fromWCharArray(buffer, static_cast<qsizetype>(length == 0 ? 0 : wcsnlen(buffer, length)));
    // The limit stays one of bytes, counted in the UTF-8 the name is written in.
    if (length == 0 || expansion.toUtf8().size() >= static_cast<qsizetype>(kStrftimeBufferBytes)) {
        qWarning().noquote() << "strftime failed with format:" << format;
        return QString();
    }
    return expansion;
}

QString Util::escapeStrftime(QString text)
{
    return text.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

QString Util::removeInvisibleCharacters(QString text)
{
    QString visible;
    visible.reserve(text.size());
    for (const QChar character : std::as_const(text)) {
        if (!isInvisible(character.unicode())) {
            visible.append(character);
        }
    }
    return visible.trimmed();
}

QString Util::leftWholeCharacters(const QString& text, qsizetype maxUnits)
{
    if (maxUnits >= text.size()) {
        return text;
    }
    if (maxUnits > 0 && text.at(maxUnits - 1).isHighSurrogate()) {
        --maxUnits;
    }
    return text.left(std::max<qsizetype>(0, maxUnits));
}

QString Util::textForLog(const QString& text)
{
    QString escaped;
    escaped.reserve(qMin<qsizetype>(text.size(), kLogTextLimit) + 1);
    int characterCount = 0;
    for (const QChar character : text) {
        // Never half of a surrogate pair before the mark.
        if (characterCount == kLogTextLimit || (characterCount == kLogTextLimit - 1 && character.isHighSurrogate())) {
            escaped += QChar(0x2026);
            break;
        }
        ++characterCount;
        const char16_t code = character.unicode();
        switch (code) {
        case u'\n':
            escaped += QLatin1String("\\n");
            break;
        case u'\r':
            escaped += QLatin1String("\\r");
            break;
        case u'\t':
            escaped += QLatin1String("\\t");
            break;
        case u'\\':
            escaped += QLatin1String("\\\\");
            break;
        default:
            // C0, DEL, C1 and the Unicode line and paragraph separators.
            if (code < 0x20 || (code >= 0x7f && code < 0xa0) || code == 0x2028 || code == 0x2029) {
                escaped += QStringLiteral("\\u%1").arg(int(code), 4, 16, QLatin1Char('0'));
            } else {
                escaped += character;
            }
        }
    }
    return escaped;
}

int Util::boundedSecondsToMs(const char* field, int seconds, int lowest, int highest)
{
    constexpr int kMsPerSecond = 1000;
    const int bounded = std::clamp(seconds, lowest, highest);
    if (bounded != seconds) {
        qWarning().noquote() << QStringLiteral("%1 %2 is outside %3 to %4 seconds; %5 is used")
                                    .arg(QLatin1String(field))
                                    .arg(seconds)
                                    .arg(lowest)
                                    .arg(highest)
                                    .arg(bounded);
    }
    return bounded * kMsPerSecond;
}

QString Util::toForwardSlashes(QString path)
{
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString Util::normalizeURL(QString address)
{
    if (!address.isEmpty() && !address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        && !address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        address.prepend(QLatin1String("https://"));
    }
    if (!QUrl(address, QUrl::TolerantMode).isValid()) {
        return QString();
    }
    return address;
}

QString Util::maskedUrl(const QUrl& url)
{
    const QString mask = QStringLiteral("****");
    QUrl masked(url);
    if (!masked.password().isEmpty()) {
        masked.setPassword(mask);
    }
    if (masked.hasQuery()) {
        // Split on the encoded form, so an "&" or "=" inside a value cannot shift the names.
        QStringList parts = masked.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
        for (QString& part : parts) {
            const qsizetype equals = part.indexOf(QLatin1Char('='));
            if (equals >= 0 && equals + 1 < part.size()) {
                part = part.left(equals + 1) + mask;
            }
        }
        masked.setQuery(parts.join(QLatin1Char('&')), QUrl::StrictMode);
    }
    return masked.toString();
}

QString Util::midiNoteName(uint8_t note)
{
    if (note > kHighestMidiNote) {
        return QString::number(note);
    }
    return QLatin1String(kNoteNames[note % 12]) + QString::number(note / 12 - 1);
}

bool Util::isValidEmail(const QString& address)
{
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    if (at < 0 || at == address.size() - 1) {
        return false;
    }
    if (address.indexOf(QLatin1Char('@'), at + 1) >= 0) {
        return false;
    }
    return address.indexOf(QLatin1Char('.'), at + 1) >= 0;
}

bool Util::validatePlaceholders(const QString& text, const QStringList& allowedNames)
{
    static const QRegularExpression placeholder(QStringLiteral("%([^%]+)%"));
    QRegularExpressionMatchIterator matches = placeholder.globalMatch(text);
    while (matches.hasNext()) {
        if (!allowedNames.contains(matches.next().captured(1))) {
            return false;
        }
    }
    return true;
}
