#pragma once

#include <QByteArray>

// The settings file as it may leave the machine ("Export without passwords"): every line
// whose key (the text before its first "=") names a secret in any case ("password",
// "passwd", "secret", "token", "bearer", "passphrase", "apikey") becomes that key followed
// by " = ********", and whatever its value held is gone. Every other line, a value that only
// mentions such a word among them, stays byte for byte. The masking goes by key rather than
// by value because a value can hold anything, "=" and base64 padding included.
QByteArray maskSecretLines(const QByteArray& settingsText);
