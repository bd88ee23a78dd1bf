#pragma once

#include <QByteArray>
#include <QString>

// What the Link streamer and the Link source server both do with libsrt: start the library,
// key a socket for the encrypted link, and read the library's last error. Handles are libsrt's
// socket numbers, so no libsrt header reaches the callers. GUI thread.
namespace RavixSrtSocket {

// Starts the library once, with its own log held to critical messages; it is cleaned up when
// the application object goes. Every start of a Link endpoint calls this.
void startLibrary();

// The lower-case hex SHA-256 of "RAVIX Link:" and the password in UTF-8: 64 characters for
// every password, the empty one too, so the key always fits libsrt's passphrase rules.
QByteArray passphrase(const QString& password);
// Passphrase and a 32-byte key on the socket before it connects or listens; libsrt's
// enforced encryption then refuses every peer without the same passphrase.
bool applyEncryption(int socket, const QString& password);

// What one poll of a Link endpoint may receive, and for how long it may handle frames, before
// it returns to the event loop. A peer sending small frames faster than they are handled would
// otherwise hold the GUI thread in the receive loop; the rest waits, in the endpoint's buffer
// or in libsrt's, for the next poll. Far above any audio rate a contributor sends.
constexpr qint64 kPollBudgetBytes = 256 * 1024;
constexpr qint64 kPollBudgetMs = 20;

// libsrt's text and code of the calling thread's last error.
QString lastErrorText();
int lastErrorCode();

} // namespace RavixSrtSocket
