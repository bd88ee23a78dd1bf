#pragma once

#include <QByteArray>
#include <QList>
#include <QSslError>
#include <QString>
#include <QTimer>

#include "core/WebManager.h"
#include "metadata/SongSource.h"

// The song title from a web address: an HTTP(S) GET at a fixed interval whose whole body,
// trimmed, is the title. Never more than one request is in flight, and every request ends
// (by its reply, its error, or the request service's deadline and body cap), so polling
// always goes on. GUI thread.
class SongFromURL : public SongSource
{
    Q_OBJECT

public:
    enum class ErrorCode : int {
        NoError = 0,
        NoUrlSpecified = 1,
        CaNotAccepted = 2,
    };

    explicit SongFromURL(QObject* parent = nullptr);

    ErrorCode setURL(const QString& url);
    // Below one second it is taken all the same, with a debug line.
    ErrorCode setUpdateInterval(int ms);
    // Forgets the last title and fetches at once.
    ErrorCode start();
    // A request in flight goes on and its reply is still handled.
    ErrorCode stop();
    ErrorCode setCaFileAndDirectory(const QString& file, const QString& directory);
    ErrorCode setIgnoredSslErrors(const QList<QSslError::SslError>& errorKinds);
    ErrorCode setIgnoreAllSSLErrors(bool ignoreAll);
    // The TLS errors its requests tolerate, as last set.
    QList<QSslError::SslError> ignoredSslErrors() const { return webManager.getIgnoredSslErrors(); }

public slots:
    void checkCurrentSong();
    void dataReceivedSlot(QString url, QByteArray data);
    void errorOccurredSlot(QString errorMessage);

private:
    // Time-out, deadline and body cap of the requests follow the interval.
    void applyRequestLimits();

    WebManager webManager;
    QString url;
    QTimer updateTimer;
    int updateInterval = 1000;
    bool requestPending = false;
    // The URL the pending request was sent for: a reply counts only while it is still the
    // configured one.
    QString requestedUrl;
};
