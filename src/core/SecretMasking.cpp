#include "core/SecretMasking.h"

#include <algorithm>

#include <QByteArrayList>

namespace {

const QByteArrayList kSecretKeyWords = {"password", "passwd", "secret", "token", "bearer", "passphrase", "apikey"};
// Query names that are a secret only as the whole name: as words they sit inside ordinary
// names ("passthrough", "keyword", "author", "design"). Shoutcast's admin pages take their
// password as "pass", a signed URL carries "sig" or "signature".
const QByteArrayList kSecretParameterNames = {"pass", "pwd", "pw", "key", "auth", "sig", "signature"};
const QByteArray kMask = "********";
const QByteArray kMaskedValue = " = " + kMask;
const QByteArray kSchemeSeparator = "://";

bool namesSecret(const QByteArray& key)
{
    // Keys are ASCII: QSettings percent-encodes anything else.
    const QByteArray lowerKey = key.toLower();
    for (const QByteArray& word : kSecretKeyWords) {
        if (lowerKey.contains(word)) {
            return true;
        }
    }
    return false;
}

// Services spell their query names freely ("api_key", "access-token", "api%5Fkey"), so the
// name is decoded and its separators dropped before the words are looked for.
bool namesSecretParameter(const QByteArray& encodedName)
{
    QByteArray name = QByteArray::fromPercentEncoding(encodedName);
    name.replace('_', QByteArray()).replace('-', QByteArray()).replace('.', QByteArray());
    return namesSecret(name) || kSecretParameterNames.contains(name.toLower());
}

// Replaces value[from, to) by the mask; returns how far everything behind it moved.
qsizetype maskRange(QByteArray& value, qsizetype from, qsizetype to)
{
    value.replace(from, to - from, kMask);
    return kMask.size() - (to - from);
}

// The first ch in value[from, to), or to. Every search of a URL stays inside its own part, so
// a value holding many URLs is masked in one pass rather than one pass per URL.
qsizetype find(const QByteArray& value, char ch, qsizetype from, qsizetype to)
{
    const char* begin = value.constData();
    return std::find(begin + from, begin + to, ch) - begin;
}

bool isSchemeCharacter(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '+' || ch == '-'
           || ch == '.';
}

// A URL runs to the end of the value, or of the INI quoted string that holds it, or to the
// scheme of the next URL. It is not cut at blanks or commas: a password typed with one would
// otherwise leak behind the cut.
qsizetype urlEnd(const QByteArray& value, qsizetype from)
{
    const qsizetype nextSeparator = value.indexOf(kSchemeSeparator, from);
    const qsizetype limit = nextSeparator < 0 ? value.size() : nextSeparator;
    for (qsizetype i = from; i < limit; ++i) {
        if (value.at(i) == '\\') {
            // An escaped quote belongs to the string.
            ++i;
        } else if (value.at(i) == '"') {
            return i;
        }
    }
    if (nextSeparator < 0) {
        return value.size();
    }
    qsizetype schemeStart = nextSeparator;
    while (schemeStart > from && isSchemeCharacter(value.at(schemeStart - 1))) {
        --schemeStart;
    }
    return schemeStart;
}

// Masks the user-info password of the URL whose authority is value[authorityStart,
// authorityEnd); returns how far the text behind it moved.
qsizetype maskUserInfoPassword(QByteArray& value, qsizetype authorityStart, qsizetype authorityEnd)
{
    // The last "@" ends the user-info, as in Qt's tolerant parsing: a password typed with an
    // unencoded "@" is masked whole.
    qsizetype at = authorityEnd;
    while (at > authorityStart && value.at(at - 1) != '@') {
        --at;
    }
    if (at == authorityStart) {
        return 0;
    }
    --at;
    const qsizetype colon = find(value, ':', authorityStart, at);
    if (colon + 1 >= at) {
        // A user without a password, or an empty one.
        return 0;
    }
    return maskRange(value, colon + 1, at);
}

// Masks the secret parameters' values in value[queryStart, queryEnd), a query without its "?"
// or a fragment without its "#"; returns how far the text behind it moved.
qsizetype maskQueryValues(QByteArray& value, qsizetype queryStart, qsizetype queryEnd)
{
    qsizetype shift = 0;
    qsizetype parameterStart = queryStart;
    while (parameterStart < queryEnd + shift) {
        qsizetype parameterEnd = find(value, '&', parameterStart, queryEnd + shift);
        const qsizetype equals = find(value, '=', parameterStart, parameterEnd);
        if (equals + 1 < parameterEnd &&
            namesSecretParameter(value.mid(parameterStart, equals - parameterStart))) {
            const qsizetype moved = maskRange(value, equals + 1, parameterEnd);
            shift += moved;
            parameterEnd += moved;
        }
        parameterStart = parameterEnd + 1;
    }
    return shift;
}

// The value with the credentials of every URL in it masked.
QByteArray maskUrlCredentials(QByteArray value)
{
    qsizetype searchFrom = 0;
    for (;;) {
        const qsizetype separator = value.indexOf(kSchemeSeparator, searchFrom);
        if (separator < 0) {
            return value;
        }
        const qsizetype authorityStart = separator + kSchemeSeparator.size();
        qsizetype end = urlEnd(value, authorityStart);
        qsizetype authorityEnd = authorityStart;
        while (authorityEnd < end && value.at(authorityEnd) != '/' && value.at(authorityEnd) != '?' &&
               value.at(authorityEnd) != '#') {
            ++authorityEnd;
        }
        const qsizetype moved = maskUserInfoPassword(value, authorityStart, authorityEnd);
        authorityEnd += moved;
        end += moved;

        qsizetype fragment = find(value, '#', authorityEnd, end);
        const qsizetype question = find(value, '?', authorityEnd, fragment);
        if (question < fragment) {
            const qsizetype queryMoved = maskQueryValues(value, question + 1, fragment);
            fragment += queryMoved;
            end += queryMoved;
        }
        // A fragment is never sent, but a sign-in redirect copied from the browser carries
        // its token there.
        if (fragment < end) {
            end += maskQueryValues(value, fragment + 1, end);
        }
        // The next URL, if any, starts where this one ends.
        searchFrom = end;
    }
}

} // namespace

QByteArray maskSecretLines(const QByteArray& settingsText)
{
    QByteArray masked;
    masked.reserve(settingsText.size());
    qsizetype lineStart = 0;
    while (lineStart < settingsText.size()) {
        qsizetype lineEnd = settingsText.indexOf('\n', lineStart);
        const bool hasNewline = lineEnd >= 0;
        if (!hasNewline) {
            lineEnd = settingsText.size();
        }
        const QByteArray line = settingsText.mid(lineStart, lineEnd - lineStart);
        // A file written on Windows keeps its line ends.
        const bool hasCarriageReturn = line.endsWith('\r');
        const qsizetype contentSize = line.size() - (hasCarriageReturn ? 1 : 0);
        const qsizetype equals = line.indexOf('=');
        if (equals >= 0 && namesSecret(line.left(equals))) {
            masked += line.left(equals).trimmed();
            masked += kMaskedValue;
        } else if (equals >= 0) {
            masked += line.left(equals + 1);
            masked += maskUrlCredentials(line.mid(equals + 1, contentSize - equals - 1));
        } else {
            masked += line.left(contentSize);
        }
        if (hasCarriageReturn) {
            masked += '\r';
        }
        if (hasNewline) {
            masked += '\n';
        }
        lineStart = lineEnd + 1;
    }
    return masked;
}

bool isMaskedSecret(const QString& value)
{
    return value == QLatin1String(kMask);
}
