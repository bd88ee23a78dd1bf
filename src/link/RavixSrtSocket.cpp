#include "link/RavixSrtSocket.h"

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
    srt_startup();
    srt_setloglevel(kLibraryLogLevel);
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
