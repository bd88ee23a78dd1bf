#include "link/RavixSrtSocket.h"

#include <mutex>

#include <QCoreApplication>
#include <QCryptographicHash>

#include <srt/srt.h>

namespace RavixSrtSocket {

namespace {

constexpr int kKeyLengthBytes = 32;
// syslog's critical level, which is how libsrt counts.
constexpr int kLibraryLogLevel = 2;

} // namespace

void startLibrary()
{
    // Started once and ended with the application object. libsrt counts its users and stops
    // its collector thread only when the count returns to zero; a count left above zero at
    // exit lets that thread run on while the library's statics are destroyed, which crashes.
    static std::once_flag started;
    std::call_once(started, [] {
        srt_startup();
        srt_setloglevel(kLibraryLogLevel);
        qAddPostRoutine([] { srt_cleanup(); });
    });
}

QByteArray passphrase(const QString& password)
{
    const QByteArray keyed = QByteArrayLiteral("RAVIX Link:") + password.toUtf8();
    return QCryptographicHash::hash(keyed, QCryptographicHash::Sha256).toHex();
}

bool applyEncryption(int socket, const QString& password)
{
    const QByteArray phrase = passphrase(password);
    const int keyLength = kKeyLengthBytes;
    return srt_setsockflag(socket, SRTO_PASSPHRASE, phrase.constData(), static_cast<int>(phrase.size())) != SRT_ERROR
           && srt_setsockflag(socket, SRTO_PBKEYLEN, &keyLength, sizeof keyLength) != SRT_ERROR;
}

QString lastErrorText()
{
    return QString::fromUtf8(srt_getlasterror_str());
}

int lastErrorCode()
{
    return srt_getlasterror(nullptr);
}

} // namespace RavixSrtSocket
