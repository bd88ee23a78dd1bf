#include "core/SecretMasking.h"

#include <QByteArrayList>

namespace {

const QByteArrayList kSecretKeyWords = {"password", "passwd", "secret", "token", "bearer", "passphrase", "apikey"};
const QByteArray kMaskedValue = " = ********";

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
        const qsizetype equals = line.indexOf('=');
        if (equals >= 0 && namesSecret(line.left(equals))) {
            masked += line.left(equals).trimmed();
            masked += kMaskedValue;
            // A file written on Windows keeps its line ends.
            if (line.endsWith('\r')) {
                masked += '\r';
            }
        } else {
            masked += line;
        }
        if (hasNewline) {
            masked += '\n';
        }
        lineStart = lineEnd + 1;
    }
    return masked;
}
