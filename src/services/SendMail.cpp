#include "services/SendMail.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include <QFileInfo>
#include <QtDebug>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "services/SendMailQueue.h"

namespace {

constexpr long kConnectTimeoutS = 5;
// A server that accepts and then never answers would hold the mail thread for ever. The
// whole submission is bounded too (kMailDeadlineS), by the progress callback: after a
// time-out libcurl still says QUIT and waits for the answer once more, so this bound alone
// doubled the wait, and only the callback, which libcurl calls during that wait too, cuts
// it short.
constexpr long kServerResponseTimeoutS = 20;
// RFC 5322: a line is at most 998 bytes and should stay within 78 characters.
constexpr int kMaxLineBytes = 998;
constexpr int kFoldedLineChars = 78;
// Quoted-printable lines, the soft line break's "=" included (RFC 2045).
constexpr int kQuotedPrintableLineChars = 76;
std::atomic<bool> s_isAbortingRunning{false};
// Debian's trust store; there is no bundle installed beside the program.
const char* const kBundledCaFile = "/etc/ssl/certs/ca-certificates.crt";
// RFC 2047: an encoded word is at most 75 characters; 45 bytes of text make 60 of base64,
// which with "=?UTF-8?B?" and "?=" stays below.
constexpr int kEncodedWordTextBytes = 45;
const char* const kMask = "****";

// libcurl's global state is brought up here, before main and so before any thread, and
// released once after main. A sender tearing it down would pull it from under a
// submission still running on another sender's mail thread.
struct CurlGlobalState {
    CurlGlobalState() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobalState() { curl_global_cleanup(); }
    CurlGlobalState(const CurlGlobalState&) = delete;
    CurlGlobalState& operator=(const CurlGlobalState&) = delete;
};
const CurlGlobalState s_curlGlobalState;

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct TransferCursor {
    const char* next = nullptr;
    size_t remainingBytes = 0;
};

// A header value or address with CR, LF or another control character could start a header
// or an SMTP command of its own; they go, tabs stay.
QString headerSafe(const QString& value)
{
    QString result;
    result.reserve(value.size());
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7f) {
            continue;
        }
        result.append(c);
    }
    return result;
}

QStringList headerSafe(const QStringList& values)
{
    QStringList result;
    result.reserve(values.size());
    for (const QString& value : values) {
        result.append(headerSafe(value));
    }
    return result;
}

bool isAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f) {
            return false;
        }
    }
    return true;
}

// Folds an ASCII header value before white space (RFC 5322), so that no line passes 78
// characters where a blank allows it; the reader's unfolding gives back the value as it
// was. False when some stretch without white space would still pass 998 bytes.
bool foldAtWhiteSpace(const QByteArray& value, int headerNameBytes, QByteArray* folded)
{
    // Pieces that each start with the white space before them; white space at the end joins
    // the last piece, since a line of white space alone may not be made.
    QList<QByteArray> pieces;
    int start = 0;
    for (int i = 1; i <= value.size(); ++i) {
        const bool isEnd = i == value.size();
        const bool startsPiece = !isEnd && (value[i] == ' ' || value[i] == '\t') && value[i - 1] != ' ' &&
                                 value[i - 1] != '\t';
        if (isEnd || startsPiece) {
            pieces.append(value.mid(start, i - start));
            start = i;
        }
    }
    if (pieces.size() > 1 && pieces.last().trimmed().isEmpty()) {
        const QByteArray tail = pieces.takeLast();
        pieces.last() += tail;
    }
    QByteArray result;
    int lineBytes = headerNameBytes;
    for (const QByteArray& piece : pieces) {
        if (!result.isEmpty() && lineBytes + piece.size() > kFoldedLineChars) {
            result += "\r\n";
            lineBytes = 0;
        }
        result += piece;
        lineBytes += int(piece.size());
        if (lineBytes > kMaxLineBytes) {
            return false;
        }
    }
    *folded = result;
    return true;
}

// Header bytes must be ASCII unless the server offers SMTPUTF8, which is not asked for: a
// subject with other characters, or one too long to fold at its blanks, goes as UTF-8
// encoded words, folded, each cut on a character boundary.
QByteArray encodeSubject(const QString& subject)
{
    static const int kSubjectNameBytes = int(std::strlen("Subject: "));
    if (isAscii(subject)) {
        QByteArray folded;
        if (foldAtWhiteSpace(subject.toLatin1(), kSubjectNameBytes, &folded)) {
            return folded;
        }
    }
    QList<QByteArray> words;
    QByteArray chunk;
    const QByteArray text = subject.toUtf8();
    int i = 0;
    while (i < text.size()) {
        int length = 1;
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xf0) {
            length = 4;
        } else if (lead >= 0xe0) {
            length = 3;
        } else if (lead >= 0xc0) {
            length = 2;
        }
        if (!chunk.isEmpty() && chunk.size() + length > kEncodedWordTextBytes) {
            words.append("=?UTF-8?B?" + chunk.toBase64() + "?=");
            chunk.clear();
        }
        chunk.append(text.mid(i, length));
        i += length;
    }
    if (!chunk.isEmpty()) {
        words.append("=?UTF-8?B?" + chunk.toBase64() + "?=");
    }
    return words.join("\r\n ");
}

// Every line end becomes CR LF. A bare LF followed by "." and CR LF ends the message at a
// server that takes bare LF as a line end, while libcurl only doubles a dot after CR LF.
QByteArray withCrLf(const QByteArray& text)
{
    QByteArray result;
    result.reserve(text.size() + text.size() / 16);
    for (int i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            result.append("\r\n");
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else if (c == '\n') {
            result.append("\r\n");
        } else {
            result.append(c);
        }
    }
    return result;
}

bool hasLongLine(const QByteArray& crLfText)
{
    qsizetype lineStart = 0;
    while (lineStart <= crLfText.size()) {
        qsizetype lineEnd = crLfText.indexOf("\r\n", lineStart);
        if (lineEnd < 0) {
            lineEnd = crLfText.size();
        }
        if (lineEnd - lineStart > kMaxLineBytes) {
            return true;
        }
        lineStart = lineEnd + 2;
    }
    return false;
}

// Quoted-printable (RFC 2045) of text with CR LF line ends: each line end stays a hard
// break, long lines get soft breaks, and every byte a server could change is escaped.
QByteArray quotedPrintable(const QByteArray& crLfText)
{
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray result;
    result.reserve(crLfText.size() + crLfText.size() / 8);
    const QList<QByteArray> lines = crLfText.split('\n');
    for (qsizetype lineIndex = 0; lineIndex < lines.size(); ++lineIndex) {
        QByteArray line = lines[lineIndex];
        if (lineIndex + 1 < lines.size() && line.endsWith('\r')) {
            line.chop(1);
        }
        int lineChars = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const auto byte = static_cast<unsigned char>(line[i]);
            const bool isLast = i + 1 == line.size();
            const bool isBlank = byte == ' ' || byte == '\t';
            const bool isLiteral = (byte >= 33 && byte <= 126 && byte != '=') || (isBlank && !isLast);
            QByteArray token;
            if (isLiteral) {
                token = QByteArray(1, char(byte));
            } else {
                token = QByteArray{"=", 1} + kHex[byte >> 4] + kHex[byte & 0x0f];
            }
            // Room for the soft break's "=" unless this is the line's last token.
            const int room = kQuotedPrintableLineChars - (isLast ? 0 : 1);
            if (lineChars + token.size() > room) {
                result += "=\r\n";
                lineChars = 0;
            }
            result += token;
            lineChars += int(token.size());
        }
        if (lineIndex + 1 < lines.size()) {
            result += "\r\n";
        }
    }
    return result;
}

// The protocol trace goes into the log at debug level. What the client sends from an AUTH
// command up to the server's last 334 challenge is credentials in base64: masked, as is
// the password wherever else it might show. A server may quote what it got in its refusal,
// so what the client sent in that step is masked in every later line too, the server's
// included. The message itself is not traced.
struct TraceState {
    QByteArray password;
    bool isInLogin = false;
    QList<QByteArray> sentCredentials;
};

// Shorter than one base64 group ("=" for an empty response, "*" to cancel) is no credential,
// and masking it would blank ordinary text.
constexpr qsizetype kShortestCredentialBytes = 4;

void rememberSentCredential(TraceState* state, const QByteArray& credential)
{
    if (credential.size() >= kShortestCredentialBytes && !state->sentCredentials.contains(credential)) {
        state->sentCredentials.append(credential);
    }
}

int traceToLog(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    auto* state = static_cast<TraceState*>(user);
    const char* direction = nullptr;
    switch (type) {
    case CURLINFO_TEXT:
        direction = "*";
        break;
    case CURLINFO_HEADER_IN:
        direction = "<";
        break;
    case CURLINFO_HEADER_OUT:
        direction = ">";
        break;
    default:
        return 0;
    }
    const QByteArray text(data, static_cast<int>(size));
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty()) {
            continue;
        }
        if (type == CURLINFO_HEADER_OUT) {
            if (line.toUpper().startsWith("AUTH ")) {
                state->isInLogin = true;
                const QList<QByteArray> words = line.split(' ');
                if (words.size() > 2) {
                    rememberSentCredential(state, words.mid(2).join(' '));
                    line = words[0] + ' ' + words[1] + ' ' + kMask;
                }
            } else if (state->isInLogin) {
                rememberSentCredential(state, line);
                line = kMask;
            }
        } else if (type == CURLINFO_HEADER_IN && !line.startsWith("334")) {
            state->isInLogin = false;
        }
        if (!state->password.isEmpty()) {
            line.replace(state->password, kMask);
            line.replace(state->password.toBase64(), kMask);
        }
        for (const QByteArray& credential : std::as_const(state->sentCredentials)) {
            line.replace(credential, kMask);
        }
        qDebug().noquote() << "SMTP" << direction << QString::fromUtf8(line);
    }
    return 0;
}

struct DeadlineState {
    std::chrono::steady_clock::time_point deadline;
    bool isPastDeadline = false;
};

// Called by libcurl at least once a second while a submission runs, also while it waits
// for an answer; a non-zero result ends it.
int abortWhenDue(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* const state = static_cast<DeadlineState*>(user);
    if (s_isAbortingRunning.load(std::memory_order_relaxed)) {
        return 1;
    }
    if (std::chrono::steady_clock::now() >= state->deadline) {
        state->isPastDeadline = true;
        return 1;
    }
    return 0;
}

// The certificate faults verification lets through; every other one still ends the
// handshake, and a certificate with several faults passes only when each is tolerated.
struct CertificateTolerance {
    bool allowSelfSigned = false;
    bool allowExpired = false;
};

int toleranceIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// OpenSSL's verify callback: called for every fault it finds in the chain, in turn.
int verifyWithTolerance(int isVerified, X509_STORE_CTX* store)
{
    if (isVerified) {
        return 1;
    }
    const auto* const ssl =
        static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto* const tolerance = ssl ? static_cast<const CertificateTolerance*>(
                                            SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), toleranceIndex()))
                                      : nullptr;
    if (!tolerance) {
        return 0;
    }
    const int fault = X509_STORE_CTX_get_error(store);
    const bool isTolerated = (fault == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT && tolerance->allowSelfSigned) ||
                             (fault == X509_V_ERR_CERT_HAS_EXPIRED && tolerance->allowExpired);
    if (!isTolerated) {
        return 0;
    }
    // Cleared, so that the result libcurl reads after the handshake holds only what is left.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

// libcurl's hook into each connection's fresh SSL_CTX, after its own verification set-up.
CURLcode installTolerance(CURL*, void* sslContext, void* tolerance)
{
    auto* const context = static_cast<SSL_CTX*>(sslContext);
    if (toleranceIndex() < 0 || !SSL_CTX_set_ex_data(context, toleranceIndex(), tolerance)) {
        return CURLE_SSL_CERTPROBLEM;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &verifyWithTolerance);
    return CURLE_OK;
}

int errorCodeOf(CURLcode result)
{
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return 3;
    case CURLE_LOGIN_DENIED:
        return 4;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
        return 6;
    default:
        return 5;
    }
}

} // namespace

SendMail::SendMail()
    : QObject(nullptr)
{
}

SendMail::~SendMail()
{
    // Only a sender that used the queue has anything in it. The mail threads make and end a
    // sender per job, and the queue belongs to the GUI thread alone.
    if (m_hasQueuedMails) {
        SendMailQueue::forget(this);
    }
}

void SendMail::setServer(const QString& server, int port)
{
    m_settings.server = server;
    m_settings.port = port;
}

void SendMail::setCredentials(const QString& user, const QString& password)
{
    m_settings.user = user;
    m_settings.password = password;
}

void SendMail::setUseTLS(bool useTLS)
{
    m_settings.useTLS = useTLS;
}

void SendMail::setFrom(const QString& from)
{
    m_settings.from = from;
}

void SendMail::setTo(const QStringList& to)
{
    m_settings.to = to;
}

void SendMail::setCc(const QStringList& cc)
{
    m_settings.cc = cc;
}

void SendMail::setBcc(const QStringList& bcc)
{
    m_settings.bcc = bcc;
}

void SendMail::setSubject(const QString& subject)
{
    m_settings.subject = subject;
}

void SendMail::setBody(const QString& body)
{
    m_settings.body = body;
}

void SendMail::setVerbose(bool verbose)
{
    m_settings.verbose = verbose;
}

void SendMail::setDomain(const QString& domain)
{
    m_settings.domain = domain;
}

void SendMail::setSecuritySettings(const SettingsManager::SecuritySettings& security)
{
    m_settings.caFile = security.caCertFile.trimmed();
    m_settings.caFolder = security.caCertFolder.trimmed();
    m_settings.allowSelfSignedCertificates = security.allowSelfSignedCertificates;
    m_settings.allowExpiredCertificates = security.allowExpiredCertificates;
    m_settings.allowHostnameMismatch = security.allowHostnameMismatch;
    m_settings.ignoreAllSSLErrors = security.ignoreAllSSLErrors;
}

EmailSettings SendMail::getEmailSettings() const
{
    return m_settings;
}

QByteArray SendMail::buildMessage() const
{
    QByteArray message;
    message += "From: " + headerSafe(m_settings.from).toUtf8() + "\r\n";
    message += "To: " + headerSafe(m_settings.to).join(QStringLiteral(", ")).toUtf8() + "\r\n";
    if (!m_settings.cc.isEmpty()) {
        message += "Cc: " + headerSafe(m_settings.cc).join(QStringLiteral(", ")).toUtf8() + "\r\n";
    }
    message += "Subject: " + encodeSubject(headerSafe(m_settings.subject)) + "\r\n";
    const QByteArray body = withCrLf(m_settings.body.toUtf8());
    if (hasLongLine(body)) {
        // A server refuses a line over 998 bytes with the whole mail; quoted-printable keeps
        // the text and its line breaks as they were. Shorter bodies go as they stand.
        message += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                   "Content-Transfer-Encoding: quoted-printable\r\n";
        message += "\r\n";
        message += quotedPrintable(body) + "\r\n";
        return message;
    }
    message += "\r\n";
    message += body + "\r\n";
    return message;
}

bool SendMail::send()
{
    const QString method = methodName(Q_FUNC_INFO);
    // A recipient list of blank entries only (a notification whose address was left empty)
    // names nobody: some servers take "RCPT TO:<>" and the mail would vanish as a success.
    const bool hasRecipient = std::any_of(m_settings.to.cbegin(), m_settings.to.cend(),
                                          [](const QString& address) { return !address.trimmed().isEmpty(); });
    if (m_settings.server.isEmpty() || !hasRecipient || m_settings.from.isEmpty()) {
        setLastError(method + QStringLiteral(": Missing required parameters"), 2, LogLevel::Critical);
        return false;
    }
    const std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
    if (!curl) {
        setLastError(method + QStringLiteral(": Failed to initialize curl"), 1, LogLevel::Critical);
        return false;
    }
    CURL* const handle = curl.get();
    std::unique_ptr<curl_slist, CurlListDeleter> recipients;

    try {
        const QByteArray message = buildMessage();
        for (const QStringList* list : {&m_settings.to, &m_settings.cc, &m_settings.bcc}) {
            for (const QString& address : *list) {
                curl_slist* const appended =
                    curl_slist_append(recipients.get(), headerSafe(address).toUtf8().constData());
                if (!appended) {
                    throw std::bad_alloc();
                }
                recipients.release();
                recipients.reset(appended);
            }
        }

        const QByteArray url = "smtp://" + m_settings.server.toUtf8() + ':' + QByteArray::number(m_settings.port) +
                               '/' + m_settings.domain.toUtf8();
        curl_easy_setopt(handle, CURLOPT_URL, url.constData());

        const QByteArray user = m_settings.user.toUtf8();
        const QByteArray password = m_settings.password.toUtf8();
        const bool hasLogin = !user.isEmpty() && !password.isEmpty();
        if (hasLogin) {
            curl_easy_setopt(handle, CURLOPT_USERNAME, user.constData());
            curl_easy_setopt(handle, CURLOPT_PASSWORD, password.constData());
            if (!m_settings.useTLS) {
                qWarning().noquote() << method + QStringLiteral(": the login to") << m_settings.server
                                     << QStringLiteral("goes without TLS");
            }
        }

        // Lives until the transfer ends: the verify callback reads it during the handshake.
        CertificateTolerance tolerance{m_settings.allowSelfSignedCertificates, m_settings.allowExpiredCertificates};
        QByteArray caFile;
        const QByteArray caFolder = m_settings.caFolder.toUtf8();
        if (m_settings.useTLS) {
            curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
            caFile = m_settings.caFile.toUtf8();
            if (caFile.isEmpty() && QFileInfo::exists(QString::fromLatin1(kBundledCaFile))) {
                qInfo().noquote() << QStringLiteral("Using bundled CA file:") << kBundledCaFile;
                caFile = kBundledCaFile;
            }
            if (!caFile.isEmpty()) {
                curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.constData());
            }
            if (!caFolder.isEmpty()) {
                curl_easy_setopt(handle, CURLOPT_CAPATH, caFolder.constData());
            }
            const bool verifyPeer = !m_settings.ignoreAllSSLErrors;
            const bool verifyHost = verifyPeer && !m_settings.allowHostnameMismatch;
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, verifyPeer ? 1L : 0L);
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, verifyHost ? 2L : 0L);
            if (verifyPeer && (tolerance.allowSelfSigned || tolerance.allowExpired)) {
                curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &installTolerance);
                curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &tolerance);
            }
            if (!verifyPeer || !verifyHost) {
                qWarning().noquote() << method + QStringLiteral(": certificate checks are off for the mail to")
                                     << m_settings.server;
            }
        }

        const QByteArray from = headerSafe(m_settings.from).toUtf8();
        curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.constData());
        curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients.get());

        TransferCursor cursor{message.constData(), static_cast<size_t>(message.size())};
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, &SendMail::payloadSource);
        curl_easy_setopt(handle, CURLOPT_READDATA, &cursor);
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);

        // Without a debug function libcurl writes its trace straight to stderr, unmasked.
        TraceState trace{password, false, {}};
        if (m_settings.verbose) {
            curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &traceToLog);
            curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &trace);
            curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
        }
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
        curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, kServerResponseTimeoutS);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, kMailDeadlineS);
        DeadlineState deadline{std::chrono::steady_clock::now() + std::chrono::seconds(kMailDeadlineS), false};
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &abortWhenDue);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &deadline);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        // A mail thread must never get SIGPIPE or a signal-based resolver time-out.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);

        CURLcode result = curl_easy_perform(handle);
        if (result == CURLE_ABORTED_BY_CALLBACK && deadline.isPastDeadline) {
            result = CURLE_OPERATION_TIMEDOUT;
        }
        if (result != CURLE_OK) {
            setLastError(method + QStringLiteral(": Curl error: ") + QString::fromUtf8(curl_easy_strerror(result)),
                         errorCodeOf(result), LogLevel::Critical);
            return false;
        }
        return true;
    } catch (const std::exception& exception) {
        setLastError(method + QStringLiteral(": Exception: ") + QString::fromUtf8(exception.what()), 5,
                     LogLevel::Critical);
        return false;
    }
}

void SendMail::setDroppable(bool isDroppable)
{
    m_isDroppable = isDroppable;
}

void SendMail::sendAsync()
{
    emit sendMailRequested(m_settings);
    m_hasQueuedMails = true;
    SendMailQueue::instance()->enqueue(this, m_settings, m_isDroppable);
}

void SendMail::setAbortRunning(bool isAborting)
{
    s_isAbortingRunning.store(isAborting, std::memory_order_relaxed);
}

size_t SendMail::payloadSource(char* buffer, size_t size, size_t count, void* cursor)
{
    auto* const position = static_cast<TransferCursor*>(cursor);
    if (position->remainingBytes == 0) {
        return 0;
    }
    const size_t byteCount = std::min(size * count, position->remainingBytes);
    std::memcpy(buffer, position->next, byteCount);
    position->next += byteCount;
    position->remainingBytes -= byteCount;
    return byteCount;
}
