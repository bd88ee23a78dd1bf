#pragma once

#include <array>

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QTimer>

#include "core/LastError.h"
#include "core/SettingsManager.h"
#include "core/WebManager.h"
#include "streaming/SSLClient.h"
#include "streaming/TCPClient.h"

// Base of every source client that sends one station's encoded audio to a server: the
// connection states, the reconnect rules, the tolerance of TLS errors and the writing of
// audio with in-band song titles, the song connection and the listener polling. The protocol
// (login, judging the reply, the song and statistics requests) is left to the subclasses.
// Created by the station engine or the server dialog on the GUI thread; everything of it runs
// there.
class Streamer : public QObject, public LastError
{
    Q_OBJECT

public:
    enum State : int {
        Disconnected = 0,
        Connecting = 1,
        Connected = 2,
        ParsingResponse = 3,
        Streaming = 4,
        ConnectionFailed = 5,
        ConnectionRefused = 6,
    };
    Q_ENUM(State)

    // The numbers of the settings store's reconnectMode.
    enum ReconnectMode : int {
        Never = 0,
        Normal = 1,
        Always = 2,
    };
    Q_ENUM(ReconnectMode)

    enum FailedReason : int {
        WrongPassword = 0,
        MountpointInUse = 1,
        NoStatusCode = 2,
        IllegalResponse = 3,
        UnexpectedResponse = 4,
    };
    Q_ENUM(FailedReason)

    enum Error : int {
        NoError = 0,
        HostLookupFailed = 2,
        UnsupportedCodec = 3,
        NotStreaming = 5,
        SocketFailed = 6,
        CaFileFailed = 8,
        ConnectTimedOut = 9,
        InvalidPort = 10,
        // A song request answered without an HTTP status line, or not at all.
        SongNotTaken = 11,
    };

    static constexpr int kLowestPort = 1;
    static constexpr int kHighestPort = 65535;

    Streamer(int serverType, bool useSSL);
    ~Streamer() override;

    // Text values lose CR, LF and NUL, so no configured value can add a line to a login or
    // request.
    Error setStationName(const QString& stationName);
    // An IPv6 address may come as in a URL, "[::1]"; it is kept without the brackets.
    Error setAddress(const QString& address);
    // A port outside kLowestPort..highestPort() is refused and recorded, and the streamer keeps
    // no port: a later start connects nowhere rather than to the port a narrowing would give.
    Error setPort(int port);
    // The highest configured port the client can use: lower where it connects above it.
    virtual int highestPort() const;
    Error setMountpoint(const QString& mountpoint);
    Error setUser(const QString& user);
    Error setPassword(const QString& password);
    Error setCodec(int codec);
    Error setChannelCount(int channelCount);
    Error setBitRate(int bitRate);
    Error setSampleRate(int sampleRate);
    Error setUserAgent(const QString& userAgent);
    Error setReconnectDelay(float seconds);
    Error setReconnectMode(int mode);
    Error setForceUTF8(bool forceUTF8);
    Error setUseICYMetadata(int useICYMetadata);
    Error setCustomListenersURL(const QString& url);
    Error setCustomListenersMountpoint(const QString& mountpoint);
    Error setIcyName(const QString& value);
    Error setIcyDescription(const QString& value);
    Error setIcyURL(const QString& value);
    Error setIcyGenre(const QString& value);
    Error setIcyIRC(const QString& value);
    Error setIcyICQ(const QString& value);
    Error setIcyAIM(const QString& value);
    Error setIcyIsPublic(bool isPublic);
    Error setIgnoredSslErrors(const QList<QSslError::SslError>& errors);
    Error setIgnoreAllSSLErrors(bool ignoreAll);
    // Also the trust of the stream and song TLS connections: each gets the platform's CA
    // certificates plus those loaded from the file and folder.
    Error setCaFileAndDirectory(const QString& file, const QString& directory);
    // The operator's TLS choices: exactly the certificate faults allowed, in the settings'
    // order, and the extra CA file and folder. A file that cannot be read is recorded and
    // logged here; the connection goes on with the platform's trust.
    void applySecuritySettings(const SettingsManager::SecuritySettings& security);
    // 0: no connect time-out. Also bounds the wait for the login reply and a stalled write.
    Error setConnectTimeout(int timeoutMs);

    State getState() const;
    int getServerType() const;
    bool getUseSSL() const;
    int getListenerCount() const;
    QString getMountpoint() const;
    QString getCustomListenersMountpoint() const;
    QString getContentType() const;
    int getCodec() const;
    int getReconnectDelay() const;
    // 0 while the count is not polled.
    int getUpdateListenerCountInterval() const;
    static QString stateToString(State state);

    // Whether a handshake with these TLS errors goes on: everything with ignore-all, else an
    // empty list, else only when every error is tolerated (the first one that is not refuses).
    // Writes the debug line of each error it looks at, after logPrefix.
    static bool acceptsSslErrors(const QList<QSslError>& errors, const QList<QSslError::SslError>& tolerated,
                                 bool ignoreAll, const QString& logPrefix = QString());

    virtual Error startStream();
    virtual Error stopStream();
    virtual void requestListenerCount();

    // Song titles: on a second connection to the server, or packed into the audio when
    // in-band metadata is on (for the codecs that are not Ogg).
    Error updateSong(QString song);
    // An in-band title is cleaned first (cleanSongTitle), so the length byte never wraps.
    void buildIcyMetadataBlock(const QString& song);
    QByteArray insertIcyMetadata(const QByteArray& audio);

    // 0 means no polling: it stops a running timer.
    Error setUpdateListenerCountInterval(int intervalMs);
    Error startListenerCountUpdates();
    // Ends polling until an interval is set again, also across a reconnect's new login.
    Error stopListenerCountUpdates();

signals:
    void streamEstablishedSignal();
    void serverResponseErrorSignal(Streamer::FailedReason failedReason, QString failedHTTPCode,
                                   QString serverResponse);
    void connectionLostSignal(Streamer::State state);
    void connectionTimeoutSignal();
    void listenerCountAvailableSignal(int listenerCount);

public slots:
    virtual void sendData(const QByteArray& data);

protected:
    // Icecast reads a request's head into 4096 bytes, its closing NUL included: it never
    // answers a longer song request, on its own admin path or on the Shoutcast one, and keeps
    // the old title (Icecast 2.4.4).
    static constexpr qsizetype kMaxSongRequestBytes = 4095;

    // The login reply as the subclass sees it: its judgement runs once, 500 ms after the
    // first reply bytes, on what arrived by then.
    virtual void streamParseServerResponse();
    virtual void updateSongParseServerResponse();
    virtual void disconnectStream();
    // The title as StreamTitle='...'; brings it to listeners, whether in-band or built by the
    // server from the song request: no control characters, no "';" that would end the field
    // early or add one of its own, and cut on a character boundary to what one ICY block
    // holds. An ordinary title comes back as it is.
    static QString cleanSongTitle(const QString& song);
    // The text without C0 control characters and DEL: a title, and the ICY texts that go into
    // the login's head, which the server passes on in every listener's reply head and writes
    // unescaped into its JSON status page (Icecast 2.4); one control character makes that
    // page unreadable for whatever reads it.
    static QString withoutControlCharacters(const QString& text);
    // The title percent-encoded (its Latin-1 or its UTF-8 bytes), cut to whole characters so
    // it takes at most maxBytes: once encoded, a character outside ASCII takes up to twelve
    // bytes, so a title one ICY block holds can still make the request too long.
    static QByteArray encodedSongTitle(const QString& title, qsizetype maxBytes, bool isLatin1 = false);
    bool isOggCodec() const;
    // Records InvalidPort and returns false unless a usable port is set; every connect asks.
    bool hasUsablePort();
    QString logPrefix() const;
    QAbstractSocket* streamSocket() const;
    QAbstractSocket* songSocket() const;
    // On the client of the mode in use.
    void writeStream(const QByteArray& data);
    void writeSong(const QByteArray& data);
    // Every byte outside the unreserved set becomes "%" and two upper-case hex digits; bytes
    // in keep stay as they are.
    static QByteArray percentEncode(const QString& text, const QByteArray& keep = QByteArray());
    // The address as the host part of a URL or a Host line: an IPv6 address in brackets, any
    // other address or name as it is.
    QString addressInUrlForm() const;
    // "Host: address" on port 80, else "Host: address:port", with its line end.
    QByteArray hostLine() const;
    // base64 of "user:password", as an Authorization: Basic line carries it.
    QByteArray basicCredentials() const;
    // The text with each form in which this client sends its password (as it is, percent-
    // encoded, inside the Basic credentials, HTML-escaped as an error page quotes it) masked.
    // A server or anything on its port may quote the request in its reply, and that reply is
    // logged, kept as the last error and shown; judge the reply itself unmasked.
    QString maskOwnSecrets(QString text) const;
    // Logs the song reply and records a refusal when its status line says 401. Only the
    // status line decides: a body that mentions 401 (a listener count, a title) is no refusal.
    // A reply without any status line (an empty one included) is recorded as SongNotTaken.
    // Returns the status code, 0 without a status line.
    int judgeSongReply(const QString& prefix);
    // The start of a listener-count request: one-shot connections bounded in size and time,
    // and the custom statistics URL asked instead of the server's pages when one is set (then
    // true is returned).
    bool startListenerCountRequest();
    // "scheme://address:port" of the server's own statistics pages.
    QString statisticsBaseURL() const;
    // A refusal that is reported, not retried, ends a reconnect under way: no retry stays
    // pending and the close of the refused connection is no new loss.
    void endReconnect();

protected slots:
    // Sends the login on the stream client of the mode in use and sets Connected.
    virtual void streamConnectedSlot();
    virtual void updateSongConnectedSlot();
    virtual void listenerDataAvailableSlot(QString URL, QByteArray data);

private slots:
    void streamConnectionTimeoutSlot();
    void streamEncryptedSlot();
    void encryptedBytesWrittenSlot(qint64 byteCount);
    void peerVerifyErrorSlot(const QSslError& error);
    void streamSSLErrorsSlot(const QList<QSslError>& errors);
    void streamReadyReadSlot();
    void hostFoundSlot();
    void streamDisconnectedSlot();
    void stateChangedSlot(QAbstractSocket::SocketState socketState);
    void bytesWrittenSlot();
    void streamErrorOccurredSlot(QAbstractSocket::SocketError error);
    void updateSongConnectionTimeoutSlot();
    void updateSongReadyReadSlot();
    void updateSongDisconnectedSlot();
    void updateSongErrorOccurredSlot(QAbstractSocket::SocketError error);
    void songSSLErrorsSlot(const QList<QSslError>& errors);
    void updateListenerCountTimerSlot();

private:
    void retryToConnect();
    void judgeResponse();
    void restartAfterRetry();
    void loginTimeoutSlot();
    void streamWriteProgressSlot();
    // Sized to a few seconds of the stream, so the stall rule sees a server that stops reading.
    void limitStreamSendBuffer();
    void streamStalledSlot();
    void judgeSongResponse();
    void connectSongClient();
    // The loss rule shared by socket errors and a stalled write; beforeReply picks the state
    // that mode Never reports.
    void handleConnectionLoss(const QString& prefix, const QString& errorText, bool beforeReply);
    void recordSocketError(const QString& prefix, const QString& errorText);
    void applyCaCertificates();
    qint64 pendingStreamBytes() const;
    int stallTimeoutMs() const;

protected:
    // All members belong to the thread that owns the streamer (the GUI thread).
    bool m_responseParsePending = false;
    bool m_songResponseParsePending = false;
    // From the song request's write until its reply is judged or its failure reported.
    bool m_isSongReplyAwaited = false;
    bool m_useSSL = false;
    bool m_stopRequested = false;
    bool m_reconnecting = false;
    bool m_ignoreAllSSLErrors = false;
    bool m_listenerCountReceived = false;
    int m_bitRate = 0;
    int m_channelCount = 0;
    int m_sampleRate = 0;
    int m_reconnectDelay = 5000;
    int m_updateListenerCountInterval = 0;
    int m_listenerCount = -1;
    int m_failedListenerPolls = 0;
    int m_port = 0;
    int m_codec = 0;
    State m_state = Disconnected;
    int m_serverType = 0;
    int m_listenerStatsMode = 0;
    FailedReason m_failedReason = WrongPassword;
    ReconnectMode m_reconnectMode = Normal;
    QByteArray m_responseBuffer;
    QByteArray m_songResponseBuffer;
    QList<QSslError::SslError> m_ignoredSslErrors;
    QString m_stationName;
    QString m_address;
    QString m_user;
    QString m_password;
    QString m_mountpoint;
    QString m_customListenersURL;
    QString m_customListenersMountpoint;
    QString m_icyName;
    QString m_icyDescription;
    QString m_icyURL;
    QString m_icyGenre;
    QString m_icyIRC;
    QString m_icyICQ;
    QString m_icyAIM;
    bool m_icyIsPublic = false;
    QString m_song;
    QString m_userAgent;
    QString m_contentType;
    bool m_forceUTF8 = false;
    int m_useICYMetadata = 0;
    int m_icyMetaInt = 4000;
    int m_bytesSinceMetadata = 0;
    QByteArray m_icyMetadataBlock;
    bool m_icyMetadataPending = false;
    QTimer m_listenerTimer;
    QTimer m_retryTimer;
    TCPClient m_streamTcpClient;
    TCPClient m_songTcpClient;
    SSLClient m_streamSslClient;
    SSLClient m_songSslClient;
    WebManager m_webManager;
    int m_connectTimeout = 0;

private:
    // The stream's and the song connection's sockets, plain and TLS.
    std::array<QAbstractSocket*, 4> allSockets() const;

    // The delayed steps belong to the streamer, so destroying it cancels them.
    QTimer m_responseParseTimer;
    QTimer m_restartTimer;
    // Runs from the login until the first reply byte.
    QTimer m_loginTimer;
    // Runs while queued stream bytes make no progress.
    QTimer m_stallTimer;
    QTimer m_songResponseParseTimer;
};
