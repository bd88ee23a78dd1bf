/*
 * Stores what a later login, song request or statistics request reads from the streamer's members;
 * nothing here opens a connection. Text is cleaned on the way in, so the code that builds requests
 * can use the members as they stand. Only the port, the codec and the CA certificates can be
 * refused; the other setters return NoError whatever they are given. The TLS choices and the
 * connect time-out are also handed to the web manager, which makes the statistics requests, so
 * both sides follow the same settings. applySecuritySettings() drives the three TLS setters in one
 * go.
 */
#include "streaming/Streamer.h"

// The streamer's configuration: setters and getters. Every text that may reach a login line,
// a request line or a header loses its line breaks here.

#include <cmath>
#include <limits>

#include <QHostAddress>

namespace {

// The floor for any delay that is too small, negative or not a number, so a failing server is not
// retried without pause.
const int kMinReconnectDelayMs = 100;

// The characters are removed, not replaced by a space: "a\r\nb" becomes "ab". Other control
// characters, such as a tab, stay.
QString withoutLineBreaks(QString text)
{
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    text.remove(QChar(0));
    return text;
}

// Never returns an empty text: an empty mountpoint becomes "/". Cleaning comes before the test, or
// "\n/live" would end up as "//live".
QString withLeadingSlash(const QString& mountpoint)
{
    const QString clean = withoutLineBreaks(mountpoint);
    return clean.startsWith(QLatin1Char('/')) ? clean : QLatin1Char('/') + clean;
}

// "[::1]" is how an IPv6 address is written in a URL; the socket wants it without the
// brackets. Brackets around anything else are left for the lookup to refuse.
QString withoutIpv6Brackets(const QString& address)
{
    if (address.size() < 2 || !address.startsWith(QLatin1Char('[')) || !address.endsWith(QLatin1Char(']'))) {
        return address;
    }
    const QString inner = address.mid(1, address.size() - 2);
    QHostAddress literal;
    if (literal.setAddress(inner) && literal.protocol() == QAbstractSocket::IPv6Protocol) {
        return inner;
    }
    return address;
}

} // namespace

Streamer::Error Streamer::setStationName(const QString& stationName)
{
    m_stationName = withoutLineBreaks(stationName);
    return NoError;
}

Streamer::Error Streamer::setAddress(const QString& address)
{
    // Line breaks go first: a pasted "[::1]" with a trailing newline would otherwise not end in
    // "]" and would keep its brackets.
    m_address = withoutIpv6Brackets(withoutLineBreaks(address));
    return NoError;
}

Streamer::Error Streamer::setPort(int port)
{
    // Cleared before the check, so a refused value cannot leave the earlier port in force: 8000
    // followed by 70000 leaves 0. The limit comes from the virtual highestPort(), so a subclass
    // may refuse a port that is accepted here.
    m_port = 0;
    if (port < kLowestPort || port > highestPort()) {
        setLastError(logPrefix()
                         + QStringLiteral("Port %1 is outside %2 to %3").arg(port).arg(kLowestPort).arg(highestPort()),
                     InvalidPort, LogLevel::Critical);
        return InvalidPort;
    }
    m_port = port;
    return NoError;
}

int Streamer::highestPort() const
{
    return kHighestPort;
}

Streamer::Error Streamer::setMountpoint(const QString& mountpoint)
{
    m_mountpoint = withLeadingSlash(mountpoint);
    return NoError;
}

Streamer::Error Streamer::setUser(const QString& user)
{
    m_user = withoutLineBreaks(user);
    return NoError;
}

Streamer::Error Streamer::setPassword(const QString& password)
{
    m_password = withoutLineBreaks(password);
    return NoError;
}

Streamer::Error Streamer::setCodec(int codec)
{
    // Codec and content type change together or not at all: an unknown number returns before
    // either member is touched, and the earlier pair stays valid. Unlike a refused port, it is
    // reported by the return value alone.
    switch (codec) {
    case 0:
        m_contentType = QStringLiteral("audio/mpeg");
        break;
    case 1:
        m_contentType = QStringLiteral("audio/aac");
        break;
    case 2:
    case 3:
    case 4:
        m_contentType = QStringLiteral("audio/ogg");
        break;
    default:
        return UnsupportedCodec;
    }
    m_codec = codec;
    return NoError;
}

Streamer::Error Streamer::setChannelCount(int channelCount)
{
    m_channelCount = channelCount;
    return NoError;
}

Streamer::Error Streamer::setBitRate(int bitRate)
{
    m_bitRate = bitRate;
    return NoError;
}

Streamer::Error Streamer::setSampleRate(int sampleRate)
{
    m_sampleRate = sampleRate;
    return NoError;
}

Streamer::Error Streamer::setUserAgent(const QString& userAgent)
{
    m_userAgent = withoutLineBreaks(userAgent);
    return NoError;
}

Streamer::Error Streamer::setReconnectDelay(float seconds)
{
    // An absurd value (NaN, days beyond what a timer holds) must not wrap into a negative delay.
    const double delayMs = std::round(double(seconds) * 1000.0);
    // Written as a negated comparison because every comparison with NaN is false: NaN lands here
    // and gets 100 ms, as do 0 and negative values.
    if (!(delayMs >= kMinReconnectDelayMs)) {
        m_reconnectDelay = kMinReconnectDelayMs;
    } else if (delayMs >= double(std::numeric_limits<int>::max())) {
        m_reconnectDelay = std::numeric_limits<int>::max();
    } else {
        // Both bounds are checked by now, which the cast relies on: converting a double outside
        // the range of int is undefined. 2.5 seconds arrive here as 2500.
        m_reconnectDelay = static_cast<int>(delayMs);
    }
    return NoError;
}

Streamer::Error Streamer::setReconnectMode(int mode)
{
    m_reconnectMode = static_cast<ReconnectMode>(mode);
    return NoError;
}

Streamer::Error Streamer::setForceUTF8(bool forceUTF8)
{
    m_forceUTF8 = forceUTF8;
    return NoError;
}

Streamer::Error Streamer::setUseICYMetadata(int useICYMetadata)
{
    // Only the value 1 puts titles into the audio; with any other number updateSong() uses the
    // song connection.
    m_useICYMetadata = useICYMetadata;
    return NoError;
}

Streamer::Error Streamer::setCustomListenersURL(const QString& url)
{
    // An empty URL is meaningful: startListenerCountRequest() then returns false and the server's
    // own pages are asked.
    m_customListenersURL = withoutLineBreaks(url);
    return NoError;
}

Streamer::Error Streamer::setCustomListenersMountpoint(const QString& mountpoint)
{
    m_customListenersMountpoint = withLeadingSlash(mountpoint);
    return NoError;
}

Streamer::Error Streamer::setIcyName(const QString& value)
{
    // Stricter than the line-break filter used for the other texts: "Rock\tPop" becomes "RockPop".
    m_icyName = withoutControlCharacters(value);
    return NoError;
}

Streamer::Error Streamer::setIcyDescription(const QString& value)
{
    m_icyDescription = withoutControlCharacters(value);
    return NoError;
}

Streamer::Error Streamer::setIcyURL(const QString& value)
{
    m_icyURL = withoutControlCharacters(value);
    return NoError;
}

Streamer::Error Streamer::setIcyGenre(const QString& value)
{
    m_icyGenre = withoutControlCharacters(value);
    return NoError;
}

Streamer::Error Streamer::setIcyIRC(const QString& value)
{
    m_icyIRC = withoutControlCharacters(value);
    return NoError;
}

Streamer::Error Streamer::setIcyICQ(const QString& value)
{
    m_icyICQ = withoutControlCharacters(value);
    return NoError;
}

Streamer::Error Streamer::setIcyAIM(const QString& value)
{
    m_icyAIM = withoutControlCharacters(value);
    return NoError;
}

Streamer::Error Streamer::setIcyIsPublic(bool isPublic)
{
    m_icyIsPublic = isPublic;
    return NoError;
}

Streamer::Error Streamer::setIgnoredSslErrors(const QList<QSslError::SslError>& errors)
{
    // The list replaces the earlier one. This copy is consulted when the streamer's own sockets
    // report TLS errors, the web manager's when a statistics request does, so both must be set
    // together.
    m_ignoredSslErrors = errors;
    m_webManager.setIgnoredSslErrors(errors);
    return NoError;
}

Streamer::Error Streamer::setIgnoreAllSSLErrors(bool ignoreAll)
{
    // The tolerated list is left untouched, so switching this off again brings its rules back into
    // force.
    m_ignoreAllSSLErrors = ignoreAll;
    m_webManager.setIgnoreAllSSLErrors(ignoreAll);
    return NoError;
}

Streamer::Error Streamer::setCaFileAndDirectory(const QString& file, const QString& directory)
{
    // The web manager goes first because its result decides whether the streamer's own TLS clients
    // are updated at all.
    if (!m_webManager.setCaFileAndDirectory(file, directory)) {
        // The TLS clients keep the trust they had; only the request service has moved on.
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Failed to set CA file and directory"), CaFileFailed,
                     LogLevel::Warning);
        return CaFileFailed;
    }
    applyCaCertificates();
    return NoError;
}

Streamer::Error Streamer::setConnectTimeout(int timeoutMs)
{
    m_connectTimeout = timeoutMs;
    m_webManager.setTransferTimeout(timeoutMs);
    return NoError;
}

Streamer::State Streamer::getState() const
{
    return m_state;
}

int Streamer::getServerType() const
{
    return m_serverType;
}

bool Streamer::getUseSSL() const
{
    return m_useSSL;
}

int Streamer::getListenerCount() const
{
    // Starts at -1, which a caller must tell apart from a real count of 0.
    return m_listenerCount;
}

QString Streamer::getMountpoint() const
{
    return m_mountpoint;
}

QString Streamer::getCustomListenersMountpoint() const
{
    return m_customListenersMountpoint;
}

QString Streamer::getContentType() const
{
    // Empty until setCodec() has succeeded once, although getCodec() already returns 0 by then.
    return m_contentType;
}

int Streamer::getCodec() const
{
    return m_codec;
}

int Streamer::getReconnectDelay() const
{
    // In milliseconds, while the setter takes seconds: 5 is read back as 5000.
    return m_reconnectDelay;
}

int Streamer::getUpdateListenerCountInterval() const
{
    // stopListenerCountUpdates() clears this value, so a caller that wants to resume with the same
    // interval must read it before stopping.
    return m_updateListenerCountInterval;
}

QString Streamer::stateToString(State state)
{
    switch (state) {
    case Disconnected:
        return QStringLiteral("Disconnected");
    case Connecting:
        return QStringLiteral("Connecting");
    case Connected:
        return QStringLiteral("Connected");
    case ParsingResponse:
        return QStringLiteral("ParsingResponse");
    case Streaming:
        return QStringLiteral("Streaming");
    case ConnectionFailed:
        return QStringLiteral("ConnectionFailed");
    case ConnectionRefused:
        return QStringLiteral("ConnectionRefused");
    }
    // Reached only by a number outside the enum. The switch has no default, so a compiler can warn
    // when a new state lacks its text.
    return QStringLiteral("Unknown state");
}

void Streamer::applySecuritySettings(const SettingsManager::SecuritySettings& security)
{
    QList<QSslError::SslError> tolerated;
    if (security.allowSelfSignedCertificates) {
        tolerated.append(QSslError::SelfSignedCertificate);
    }
    if (security.allowExpiredCertificates) {
        tolerated.append(QSslError::CertificateExpired);
    }
    if (security.allowHostnameMismatch) {
        tolerated.append(QSslError::HostNameMismatch);
    }
    // Passed on even when empty: that is how a permission the operator has withdrawn stops
    // applying.
    setIgnoredSslErrors(tolerated);
    setIgnoreAllSSLErrors(security.ignoreAllSSLErrors);
    // The result can be dropped because the setter itself records a failure as the last error.
    setCaFileAndDirectory(security.caCertFile, security.caCertFolder);
}
