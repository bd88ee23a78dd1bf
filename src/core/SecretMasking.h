#pragma once

#include <QByteArray>
#include <QString>

// The settings file as it may leave the machine ("Export without passwords"): every line
// whose key (the text before its first "=") names a secret in any case ("password",
// "passwd", "secret", "token", "bearer", "passphrase", "apikey") becomes that key followed
// by " = ********", and whatever its value held is gone. The masking goes by key rather than
// by value because a value can hold anything, "=" and base64 padding included.
// In every other line, each URL in the value ("scheme://...") loses the password of its
// user-info and the values of the query parameters whose names name a secret by the same
// words (separators such as "_" aside, so "api_key" counts) or are, as a whole and in any
// case, "pass", "pwd", "pw", "key", "auth", "sig" or "signature", each replaced by "********".
// A secret inside a URL's path (a bot token, a webhook's key) is not told from a path and stays.
// Everything else, a value that only mentions such a word among them, stays byte for byte.
QByteArray maskSecretLines(const QByteArray& settingsText);

// Whether the value is the mask the export above puts in place of a secret. A settings file
// made from such an export holds the mask where the password was, and since every export
// shows it, it can never serve as a password.
bool isMaskedSecret(const QString& value);
