#include "metadata/SongFromURL.h"

#include <QDebug>

#include "core/Version.h"

namespace {

const int kDefaultIntervalMs = 1000;
// A request gets at least this long, and never less than one interval, to finish; a server
// that trickles its answer or never ends it must not hold the one request slot for ever.
const int kMinRequestTimeMs = 5000;
// A title is one line of text; anything this large is not one.
const qint64 kMaxBodyBytes = 64 * 1024;

} // namespace

SongFromURL::SongFromURL(QObject* parent)
    : SongSource(parent)
{
    webManager.setUserAgent(QString::fromLatin1(Ravix::kUserAgent));
    connect(&webManager, &WebManager::dataAvailable, this, &SongFromURL::dataReceivedSlot);
    connect(&webManager, &WebManager::errorOccurred, this, &SongFromURL::errorOccurredSlot);
    connect(&updateTimer, &QTimer::timeout, this, &SongFromURL::checkCurrentSong);
    updateTimer.setInterval(kDefaultIntervalMs);
    webManager.setMaxBodySize(kMaxBodyBytes);
    applyRequestLimits();
}

SongFromURL::ErrorCode SongFromURL::setURL(const QString& url)
{
    if (url.isEmpty()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": No URL specified"),
                     static_cast<int>(ErrorCode::NoUrlSpecified), LogLevel::Warning);
        return ErrorCode::NoUrlSpecified;
    }
    this->url = url;
    return ErrorCode::NoError;
}

SongFromURL::ErrorCode SongFromURL::setUpdateInterval(int ms)
{
    if (ms < 1000) {
        qDebug().noquote() << "Warning: Update interval less than 1 second may cause excessive network traffic";
    }
    updateInterval = ms;
    // QTimer::setInterval restarts a running timer with the new interval.
    updateTimer.setInterval(updateInterval);
    applyRequestLimits();
    return ErrorCode::NoError;
}

SongFromURL::ErrorCode SongFromURL::start()
{
    if (url.isEmpty()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": No URL specified"),
                     static_cast<int>(ErrorCode::NoUrlSpecified), LogLevel::Warning);
        return ErrorCode::NoUrlSpecified;
    }
    forgetLastSong();
    checkCurrentSong();
    updateTimer.start(updateInterval);
    return ErrorCode::NoError;
}

SongFromURL::ErrorCode SongFromURL::stop()
{
    updateTimer.stop();
    return ErrorCode::NoError;
}

SongFromURL::ErrorCode SongFromURL::setCaFileAndDirectory(const QString& file, const QString& directory)
{
    if (!webManager.setCaFileAndDirectory(file, directory)) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Failed to set CA file and directory"),
                     static_cast<int>(ErrorCode::CaNotAccepted), LogLevel::Warning);
        return ErrorCode::CaNotAccepted;
    }
    return ErrorCode::NoError;
}

SongFromURL::ErrorCode SongFromURL::setIgnoredSslErrors(const QList<QSslError::SslError>& errorKinds)
{
    webManager.setIgnoredSslErrors(errorKinds);
    return ErrorCode::NoError;
}

SongFromURL::ErrorCode SongFromURL::setIgnoreAllSSLErrors(bool ignoreAll)
{
    webManager.setIgnoreAllSSLErrors(ignoreAll);
    return ErrorCode::NoError;
}

void SongFromURL::checkCurrentSong()
{
    if (requestPending || url.isEmpty()) {
        return;
    }
    requestPending = true;
    requestedUrl = url;
    webManager.get(url);
}

void SongFromURL::dataReceivedSlot(QString url, QByteArray data)
{
    // Only one request is ever in flight, so any reply is the pending one, whatever URL it
    // reports after a redirect; it is the title only if nobody changed the URL meanwhile.
    Q_UNUSED(url)
    requestPending = false;
    if (requestedUrl != this->url) {
        return;
    }
    // Titles are UTF-8 whatever the server declares.
    const QString title = QString::fromUtf8(data).trimmed();
    if (!title.isEmpty()) {
        publishSong(title);
    }
}

void SongFromURL::errorOccurredSlot(QString errorMessage)
{
    // The request service has logged the error; the next tick fetches again.
    Q_UNUSED(errorMessage)
    requestPending = false;
}

void SongFromURL::applyRequestLimits()
{
    const int requestTimeMs = qMax(kMinRequestTimeMs, updateInterval);
    webManager.setTransferTimeout(requestTimeMs);
    webManager.setRequestDeadline(requestTimeMs);
}
