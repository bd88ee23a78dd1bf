#include <QtTest>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

#include "ConsoleCapture.h"
#include "LogCapture.h"
#include "MailSink.h"
#include "RavixTest.h"
#include "ThreadStartRefusal.h"
#include "core/FileLogger.h"
#include "services/SendMail.h"
#include "services/SendMailQueue.h"

// Mail through two real aiosmtpd servers that the CTest fixtures start on 127.0.0.1: a plain
// one, and one with STARTTLS on the self-signed test certificate and a login. Each writes
// what it accepts into a spool folder: the message bytes and a JSON record of the envelope.
class SendMailTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    // First: it needs a queue that has started no mail thread yet.
    void mailThreadThatCannotStartFailsTheMail();
    void missingParametersFailBeforeAnyConnection_data();
    void missingParametersFailBeforeAnyConnection();
    void messageHoldsHeadersEmptyLineAndBody_data();
    void messageHoldsHeadersEmptyLineAndBody();
    void lineBreaksInHeaderValuesAddNoHeader();
    void dotLineInBodyDoesNotEndMessage();
    void nonAsciiSubjectAndBodyArriveUnchanged();
    void longSubjectIsFoldedAndDelivered_data();
    void longSubjectIsFoldedAndDelivered();
    void longBodyLinesArriveWhole();
    void loginOverTlsWithCaFileDelivers_data();
    void loginOverTlsWithCaFileDelivers();
    void incompleteLoginSendsWithoutLogin();
    void failuresCarryCodeAndCurlText_data();
    void failuresCarryCodeAndCurlText();
    void withoutCaFileTheSystemBundleIsUsed();
    void traceNeverHoldsPasswordOrAuthLine_data();
    void traceNeverHoldsPasswordOrAuthLine();
    void traceMasksLoginQuotedByTheServer_data();
    void traceMasksLoginQuotedByTheServer();
    void asyncJobsArriveInOrderWithOneSignalEach();
    void twoSendersAtOnceBothDeliver();
    void asyncFailureEndsInOneFalseMailSent();
    void silentServerEndsInTimeout();
    void serverStallingAfterEhloEndsWithin30Seconds();
    void thousandMailsToSilentServerStayBounded();
    void stationMailsBeyondHardBoundDropOldestFirst();
    void brokenTlsHandshakeEndsInSslConnectError();
    void fastSongFeedNeverCrashesTheQueue();

private:
    // Polls of 50 ms a message may take to arrive.
    static constexpr int kMessagePolls = 100;

    void plainJob(SendMail& mail) const;
    // Once the stalled server is gone, a new mail to the plain server goes out.
    void expectQueueServesAgain() const;
    // An SMTP peer that greets every connection and writes answer(line) for each line it reads
    // (trimmed, as it came, so a quote of a credential is exact); bytes that end no line go to
    // answer as they are.
    static void scriptPeer(QTcpServer& peer, const std::function<QByteArray(const QByteArray&)>& answer);
    // The longest line of the message in bytes, without its CR LF.
    static qsizetype longestLine(const QByteArray& message);
    void tlsJob(SendMail& mail) const;

    bool m_hasServers = false;
    RavixTest::MailSink m_plain;
    RavixTest::MailSink m_tls;
};

namespace {

// Security settings with a CA file only, every certificate fault refused.
SettingsManager::SecuritySettings caSettings(const QString& caFile)
{
    SettingsManager::SecuritySettings security;
    security.caCertFile = caFile;
    return security;
}

} // namespace

void SendMailTest::plainJob(SendMail& mail) const
{
    mail.setServer(m_plain.host, m_plain.port);
    mail.setFrom(QStringLiteral("station@example.org"));
    mail.setTo({QStringLiteral("operator@example.org")});
    mail.setSubject(QStringLiteral("RAVIX Notification"));
    mail.setBody(QStringLiteral("On 2026-12-14 16:00:00 the event Recording started occurred."));
}

void SendMailTest::expectQueueServesAgain() const
{
    SendMail after;
    plainJob(after);
    QSignalSpy sent(&after, &SendMail::mailSent);
    after.sendAsync();
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 10000);
    QVERIFY2(sent[0].value(0).toBool(), qPrintable(sent[0].value(1).toString()));
}

void SendMailTest::scriptPeer(QTcpServer& peer, const std::function<QByteArray(const QByteArray&)>& answer)
{
    connect(&peer, &QTcpServer::newConnection, &peer, [&peer, answer] {
        QTcpSocket* socket = peer.nextPendingConnection();
        socket->write("220 peer ESMTP\r\n");
        connect(socket, &QTcpSocket::readyRead, socket, [socket, answer] {
            while (socket->canReadLine()) {
                socket->write(answer(socket->readLine().trimmed()));
            }
            if (socket->bytesAvailable() > 0) {
                socket->write(answer(socket->readAll()));
            }
        });
    });
}

qsizetype SendMailTest::longestLine(const QByteArray& message)
{
    qsizetype longest = 0;
    for (const QByteArray& line : message.split('\n')) {
        longest = qMax(longest, line.size() - (line.endsWith('\r') ? 1 : 0));
    }
    return longest;
}

void SendMailTest::tlsJob(SendMail& mail) const
{
    plainJob(mail);
    mail.setServer(m_tls.host, m_tls.port);
    mail.setUseTLS(true);
    mail.setCredentials(m_tls.user, m_tls.password);
    mail.setSecuritySettings(caSettings(m_tls.certificate));
}

void SendMailTest::initTestCase()
{
    // The ThreadSanitizer run starts the executable without the fixtures, for the slots that
    // need no sink; under CTest the servers must be there.
    m_hasServers = qEnvironmentVariableIsSet("RAVIX_MAIL_PLAIN_ENV");
    if (!m_hasServers) {
        return;
    }
    m_plain = RavixTest::MailSink::read("RAVIX_MAIL_PLAIN_ENV");
    m_tls = RavixTest::MailSink::read("RAVIX_MAIL_TLS_ENV");
    QVERIFY2(m_plain.port > 0 && !m_plain.spool.isEmpty() && QDir(m_plain.spool).exists(),
             "the plain aiosmtpd fixture did not run");
    QVERIFY2(m_tls.port > 0 && !m_tls.spool.isEmpty() && !m_tls.password.isEmpty() &&
                 QFile::exists(m_tls.certificate),
             "the TLS aiosmtpd fixture did not run");
}

void SendMailTest::init()
{
    const QByteArray slot(QTest::currentTestFunction());
    if (!m_hasServers && slot != "asyncFailureEndsInOneFalseMailSent" && slot != "silentServerEndsInTimeout" &&
        slot != "brokenTlsHandshakeEndsInSslConnectError" && slot != "serverStallingAfterEhloEndsWithin30Seconds" &&
        slot != "fastSongFeedNeverCrashesTheQueue") {
        QSKIP("needs the aiosmtpd fixtures");
    }
    m_plain.clear();
    m_tls.clear();
}

void SendMailTest::missingParametersFailBeforeAnyConnection_data()
{
    QTest::addColumn<QString>("missing");
    QTest::newRow("no server") << QStringLiteral("server");
    QTest::newRow("no sender") << QStringLiteral("from");
    QTest::newRow("no recipient") << QStringLiteral("to");
    // Blank entries once went out as "RCPT TO:<>", which aiosmtpd takes: a lost mail reported as sent.
    QTest::newRow("blank recipients only") << QStringLiteral("blank to");
}

void SendMailTest::missingParametersFailBeforeAnyConnection()
{
    QFETCH(QString, missing);
    // A listener that counts connections stands where the server would be.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    SendMail mail;
    plainJob(mail);
    mail.setServer(missing == QLatin1String("server") ? QString() : QStringLiteral("127.0.0.1"), listener.serverPort());
    if (missing == QLatin1String("from")) {
        mail.setFrom(QString());
    } else if (missing == QLatin1String("to")) {
        mail.setTo({});
        mail.setCc({QStringLiteral("copy@example.org")});
    } else if (missing == QLatin1String("blank to")) {
        mail.setTo({QString(), QStringLiteral(" ")});
    }
    RavixTest::LogCapture log;

    QVERIFY(!mail.send());
    QCOMPARE(mail.getLastErrorCode(), 2);
    QCOMPARE(mail.getLastErrorMessage(), QStringLiteral("SendMail::send: Missing required parameters"));
    QVERIFY(log.hasMessage(QtCriticalMsg, QStringLiteral("SendMail::send: Missing required parameters")));
    QTest::qWait(100);
    QVERIFY(!listener.hasPendingConnections());
}

void SendMailTest::messageHoldsHeadersEmptyLineAndBody_data()
{
    QTest::addColumn<QStringList>("to");
    QTest::addColumn<QStringList>("cc");
    QTest::addColumn<QStringList>("bcc");
    QTest::addColumn<QByteArray>("headers");

    QTest::newRow("one recipient") << QStringList{QStringLiteral("a@example.org")} << QStringList{} << QStringList{}
                                   << QByteArray("From: station@example.org\r\nTo: a@example.org\r\n");
    QTest::newRow("two recipients, copy and blind copy")
        << QStringList{QStringLiteral("a@example.org"), QStringLiteral("b@example.org")}
        << QStringList{QStringLiteral("c@example.org")} << QStringList{QStringLiteral("hidden@example.org")}
        << QByteArray("From: station@example.org\r\nTo: a@example.org, b@example.org\r\nCc: c@example.org\r\n");
}

void SendMailTest::messageHoldsHeadersEmptyLineAndBody()
{
    QFETCH(QStringList, to);
    QFETCH(QStringList, cc);
    QFETCH(QStringList, bcc);
    QFETCH(QByteArray, headers);
    SendMail mail;
    plainJob(mail);
    mail.setTo(to);
    mail.setCc(cc);
    mail.setBcc(bcc);
    mail.setDomain(QStringLiteral("ravix.localdomain"));
    mail.setBody(QStringLiteral("first line\r\nsecond line"));

    QVERIFY2(mail.send(), qPrintable(mail.getLastErrorMessage()));
    QVERIFY(m_plain.waitForMessages(1, kMessagePolls));
    const QList<RavixTest::MailSink::Message> messages = m_plain.messages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].bytes,
             headers + "Subject: RAVIX Notification\r\n\r\nfirst line\r\nsecond line\r\n");
    QStringList envelope;
    for (const QJsonValue& value : messages[0].record.value(QStringLiteral("rcpt_tos")).toArray()) {
        envelope.append(value.toString());
    }
    QCOMPARE(envelope, to + cc + bcc);
    QCOMPARE(messages[0].record.value(QStringLiteral("mail_from")).toString(), QStringLiteral("station@example.org"));
    // The path of the SMTP URL is the name the client announces.
    QCOMPARE(messages[0].record.value(QStringLiteral("ehlo")).toString(), QStringLiteral("ravix.localdomain"));
}

void SendMailTest::lineBreaksInHeaderValuesAddNoHeader()
{
    SendMail mail;
    plainJob(mail);
    mail.setSubject(QStringLiteral("Song\r\nBcc: victim@example.org\nX-Injected: yes"));

    QVERIFY2(mail.send(), qPrintable(mail.getLastErrorMessage()));
    QVERIFY(m_plain.waitForMessages(1, kMessagePolls));
    const RavixTest::MailSink::Message message = m_plain.messages().value(0);
    QCOMPARE(message.record.value(QStringLiteral("header_names")).toArray(),
             QJsonArray({QStringLiteral("From"), QStringLiteral("To"), QStringLiteral("Subject")}));
    QCOMPARE(message.record.value(QStringLiteral("subject")).toString(),
             QStringLiteral("SongBcc: victim@example.orgX-Injected: yes"));
    QCOMPARE(message.record.value(QStringLiteral("rcpt_tos")).toArray().size(), 1);
}

void SendMailTest::dotLineInBodyDoesNotEndMessage()
{
    // A lone "." after a bare line feed ended the message early at a server that takes bare
    // line feeds as line ends, and what followed ran as commands.
    SendMail mail;
    plainJob(mail);
    mail.setBody(QStringLiteral("Song: a\n.\r\nRSET\r\n.\r\nMAIL FROM:<x@example.org>\r\n.\nend\r."));

    QVERIFY2(mail.send(), qPrintable(mail.getLastErrorMessage()));
    QVERIFY(m_plain.waitForMessages(1, kMessagePolls));
    QTest::qWait(200);
    const QList<RavixTest::MailSink::Message> messages = m_plain.messages();
    QCOMPARE(messages.size(), 1);
    QVERIFY(messages[0].bytes.endsWith(
        "\r\n\r\nSong: a\r\n.\r\nRSET\r\n.\r\nMAIL FROM:<x@example.org>\r\n.\r\nend\r\n.\r\n"));
}

void SendMailTest::nonAsciiSubjectAndBodyArriveUnchanged()
{
    // Long enough to need several encoded words.
    const QString subject = QStringLiteral("Grüße aus dem Studio – 日本語のタイトル – Ærø Øst – ünïcödé everywhere 🎵 done");
    const QString body = QStringLiteral("Titel: Motörhead – Ace of Spades\r\nStation: Радио 1");
    SendMail mail;
    plainJob(mail);
    mail.setSubject(subject);
    mail.setBody(body);

    QVERIFY2(mail.send(), qPrintable(mail.getLastErrorMessage()));
    QVERIFY(m_plain.waitForMessages(1, kMessagePolls));
    const RavixTest::MailSink::Message message = m_plain.messages().value(0);
    QCOMPARE(message.record.value(QStringLiteral("subject")).toString(), subject);
    const int bodyStart = message.bytes.indexOf("\r\n\r\n") + 4;
    QCOMPARE(message.bytes.mid(bodyStart), body.toUtf8() + "\r\n");
    // Header bytes stay 7-bit.
    for (const char c : message.bytes.left(bodyStart)) {
        QVERIFY(static_cast<unsigned char>(c) < 0x80);
    }
}

void SendMailTest::longSubjectIsFoldedAndDelivered_data()
{
    QTest::addColumn<QString>("subject");
    QString words;
    while (words.size() < 3000) {
        words += QStringLiteral("Song%1 ").arg(words.size());
    }
    QTest::newRow("3000 characters of words") << words.left(3000);
    QTest::newRow("3000 characters without a blank") << QString(3000, QLatin1Char('x'));
    QTest::newRow("runs of blanks and a long word")
        << QStringLiteral("A  title\twith   blanks ") + QString(1200, QLatin1Char('y')) + QStringLiteral(" end");
    QTest::newRow("long, not ASCII") << QString(1000, QChar(0x65E5));
}

void SendMailTest::longSubjectIsFoldedAndDelivered()
{
    // A long song title in the subject: aiosmtpd refused the 3000-character line and the mail
    // was lost with "Curl error: Weird server reply".
    QFETCH(QString, subject);
    SendMail mail;
    plainJob(mail);
    mail.setSubject(subject);

    QVERIFY2(mail.send(), qPrintable(mail.getLastErrorMessage()));
    QVERIFY(m_plain.waitForMessages(1, kMessagePolls));
    const RavixTest::MailSink::Message message = m_plain.messages().value(0);
    QCOMPARE(message.record.value(QStringLiteral("subject")).toString(), subject);
    QVERIFY2(longestLine(message.bytes) <= 998, qPrintable(QString::number(longestLine(message.bytes))));
    QCOMPARE(message.record.value(QStringLiteral("header_names")).toArray(),
             QJsonArray({QStringLiteral("From"), QStringLiteral("To"), QStringLiteral("Subject")}));
}

void SendMailTest::longBodyLinesArriveWhole()
{
    // Body lines over 998 characters were refused by the server with the whole mail.
    const QString longLine = QStringLiteral("Titel: ") + QString(2990, QLatin1Char('z')) + QStringLiteral(" – Ünï =end  ");
    const QString body = QStringLiteral("first\r\n") + longLine + QStringLiteral("\r\n.\r\nlast line");
    SendMail mail;
    plainJob(mail);
    mail.setBody(body);

    QVERIFY2(mail.send(), qPrintable(mail.getLastErrorMessage()));
    QVERIFY(m_plain.waitForMessages(1, kMessagePolls));
    const RavixTest::MailSink::Message message = m_plain.messages().value(0);
    QCOMPARE(message.record.value(QStringLiteral("body")).toString(), body + QStringLiteral("\r\n"));
    QVERIFY(longestLine(message.bytes) <= 998);
}

void SendMailTest::loginOverTlsWithCaFileDelivers_data()
{
    QTest::addColumn<QString>("domain");
    QTest::newRow("AUTH PLAIN") << QStringLiteral("ravix.localdomain");
    // The sink offers only AUTH LOGIN to a client of this name.
    QTest::newRow("AUTH LOGIN") << QStringLiteral("login-only.localdomain");
}

void SendMailTest::loginOverTlsWithCaFileDelivers()
{
    QFETCH(QString, domain);
    SendMail mail;
    tlsJob(mail);
    mail.setDomain(domain);

    QVERIFY2(mail.send(), qPrintable(mail.getLastErrorMessage()));
    QVERIFY(m_tls.waitForMessages(1, kMessagePolls));
    const RavixTest::MailSink::Message message = m_tls.messages().value(0);
    QCOMPARE(message.record.value(QStringLiteral("login")).toString(), m_tls.user);
    QVERIFY(message.record.value(QStringLiteral("tls")).toBool());
}

void SendMailTest::incompleteLoginSendsWithoutLogin()
{
    for (const bool hasUser : {true, false}) {
        init();
        SendMail mail;
        tlsJob(mail);
        mail.setCredentials(hasUser ? m_tls.user : QString(), hasUser ? QString() : m_tls.password);
        QVERIFY2(mail.send(), qPrintable(mail.getLastErrorMessage()));
        QVERIFY(m_tls.waitForMessages(1, kMessagePolls));
        QVERIFY(m_tls.messages().value(0).record.value(QStringLiteral("login")).isNull());
    }
}

void SendMailTest::failuresCarryCodeAndCurlText_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("useTLS");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    const RavixTest::MailSink plain = RavixTest::MailSink::read("RAVIX_MAIL_PLAIN_ENV");
    const RavixTest::MailSink tls = RavixTest::MailSink::read("RAVIX_MAIL_TLS_ENV");
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const int closedPort = probe.serverPort();
    probe.close();

    QTest::newRow("refused connection") << QStringLiteral("127.0.0.1") << closedPort << false << QString() << QString()
                                        << 3 << QStringLiteral("Couldn't connect to server");
    QTest::newRow("unknown host") << QStringLiteral("no-such-host.invalid") << 25 << false << QString() << QString()
                                  << 3 << QStringLiteral("Couldn't resolve host name");
    QTest::newRow("TLS against the plain sink")
        << plain.host << plain.port << true << QString() << QString() << 5 << QStringLiteral("Requested SSL level failed");
    QTest::newRow("wrong password") << tls.host << tls.port << true << QStringLiteral("wrong") << tls.certificate << 4
                                    << QStringLiteral("Login denied");
    QTest::newRow("untrusted certificate") << tls.host << tls.port << true << tls.password << QString() << 5
                                           << QStringLiteral("SSL peer certificate or SSH remote key was not OK");
}

void SendMailTest::failuresCarryCodeAndCurlText()
{
    QFETCH(QString, server);
    QFETCH(int, port);
    QFETCH(bool, useTLS);
    QFETCH(QString, password);
    QFETCH(QString, caFile);
    QFETCH(int, code);
    QFETCH(QString, message);
    SendMail mail;
    plainJob(mail);
    mail.setServer(server, port);
    mail.setUseTLS(useTLS);
    mail.setCredentials(password.isEmpty() ? QString() : m_tls.user, password);
    mail.setSecuritySettings(caSettings(caFile));
    RavixTest::LogCapture log;

    QVERIFY(!mail.send());
    QCOMPARE(mail.getLastErrorMessage(), QStringLiteral("SendMail::send: Curl error: ") + message);
    QCOMPARE(mail.getLastErrorCode(), code);
    QVERIFY(log.hasMessage(QtCriticalMsg, mail.getLastErrorMessage()));
    // The sender stays usable with its job.
    QCOMPARE(mail.getEmailSettings().server, server);
    QTest::qWait(100);
    QCOMPARE(m_plain.messages().size() + m_tls.messages().size(), 0);
}

void SendMailTest::withoutCaFileTheSystemBundleIsUsed()
{
    SendMail mail;
    tlsJob(mail);
    mail.setSecuritySettings(caSettings(QString()));
    RavixTest::LogCapture log;

    // The test certificate is in no system bundle.
    QVERIFY(!mail.send());
    QCOMPARE(mail.getLastErrorCode(), 5);
    QVERIFY(log.hasMessage(QtInfoMsg, QStringLiteral("Using bundled CA file: /etc/ssl/certs/ca-certificates.crt")));
}

void SendMailTest::traceNeverHoldsPasswordOrAuthLine_data()
{
    loginOverTlsWithCaFileDelivers_data();
}

void SendMailTest::traceNeverHoldsPasswordOrAuthLine()
{
    QFETCH(QString, domain);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString logPath = dir.filePath(QStringLiteral("ravix.log"));
    const QString consolePath = dir.filePath(QStringLiteral("console.txt"));

    // Standard output and error go into a file while the log writes its console copy there.
    RavixTest::ConsoleCapture capture(consolePath);
    QVERIFY(capture.isCapturing());
    bool isSent = false;
    QString error;
    if (FileLogger::init(logPath, false, LogLevel::Debug, true) == 0) {
        SendMail mail;
        tlsJob(mail);
        mail.setDomain(domain);
        mail.setVerbose(true);
        isSent = mail.send();
        error = mail.getLastErrorMessage();
        FileLogger::waitForFileWrites();
        FileLogger::waitForConsoleWrites(5000);
        FileLogger::close();
    }
    capture.restore();
    QVERIFY2(isSent, qPrintable(error));

    QFile logFile(logPath);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArray logText = logFile.readAll();
    QFile console(consolePath);
    QVERIFY(console.open(QIODevice::ReadOnly));
    const QByteArray consoleText = console.readAll();
    const QByteArray user = m_tls.user.toUtf8();
    const QByteArray password = m_tls.password.toUtf8();
    const QList<QByteArray> secrets = {password, password.toBase64(), user.toBase64(),
                                       QByteArray('\0' + user + '\0' + password).toBase64(),
                                       QByteArray(user + '\0' + user + '\0' + password).toBase64()};
    for (const QByteArray* text : {&logText, &consoleText}) {
        // The trace is there, with the mechanism but without what follows it.
        QVERIFY2(text->contains("SMTP > STARTTLS"), text->constData());
        QVERIFY(text->contains("SMTP > AUTH "));
        for (const QByteArray& secret : secrets) {
            QVERIFY2(!text->contains(secret), secret.constData());
        }
    }
}

void SendMailTest::traceMasksLoginQuotedByTheServer_data()
{
    QTest::addColumn<QByteArray>("mechanism");
    // The answers that end each login: after the credentials blob, after user and password.
    QTest::addColumn<int>("refusedStep");
    QTest::newRow("AUTH PLAIN") << QByteArray("PLAIN") << 2;
    QTest::newRow("AUTH LOGIN") << QByteArray("LOGIN") << 3;
}

// A server that quoted the AUTH PLAIN blob in its refusal put user and password into the log.
void SendMailTest::traceMasksLoginQuotedByTheServer()
{
    QFETCH(QByteArray, mechanism);
    QFETCH(int, refusedStep);
    const QByteArray user = "ops@example.org";
    const QByteArray password = "Zmail-quoted-secret";
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost));
    scriptPeer(peer, [mechanism, refusedStep, step = 0](const QByteArray& line) mutable -> QByteArray {
        if (line.startsWith("EHLO")) {
            return "250-peer\r\n250 AUTH " + mechanism + "\r\n";
        }
        if (step == 0 && !line.startsWith("AUTH")) {
            return QByteArray();
        }
        ++step;
        if (step < refusedStep) {
            return QByteArray("334 \r\n");
        }
        if (step > refusedStep) {
            return QByteArray();
        }
        return "535 5.7.8 Authentication failed for request [" + line + "]\r\n";
    });
    RavixTest::LogCapture log;
    SendMail mail;
    plainJob(mail);
    mail.setServer(QStringLiteral("127.0.0.1"), peer.serverPort());
    mail.setCredentials(QString::fromUtf8(user), QString::fromUtf8(password));
    mail.setVerbose(true);
    QSignalSpy sent(&mail, &SendMail::mailSent);
    mail.sendAsync();
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 30000);
    QCOMPARE(sent[0].value(0).toBool(), false);

    QVERIFY2(log.anyContains(QStringLiteral("SMTP < 535 5.7.8 Authentication failed for request [")),
             qPrintable(log.messages().join(QLatin1Char('\n'))));
    const QList<QByteArray> secrets = {password, password.toBase64(),
                                       QByteArray('\0' + user + '\0' + password).toBase64(),
                                       QByteArray(user + '\0' + user + '\0' + password).toBase64()};
    for (const QByteArray& secret : secrets) {
        QVERIFY2(!log.anyContains(QString::fromLatin1(secret)), secret.constData());
    }
}

void SendMailTest::mailThreadThatCannotStartFailsTheMail()
{
    // Pins a mail sent at the limit of threads going to a mail thread that never ran: no mail,
    // no outcome, and that thread's share of every later mail lost the same way.
    SendMail refused;
    plainJob(refused);
    QSignalSpy refusedSent(&refused, &SendMail::mailSent);
    {
        const RavixTest::ThreadStartRefusal refusal;
        QVERIFY(refusal.isSet());
        refused.sendAsync();
    }
    QTRY_COMPARE_WITH_TIMEOUT(refusedSent.size(), 1, 10000);
    QCOMPARE(refusedSent[0].value(0).toBool(), false);
    QCOMPARE(refusedSent[0].value(1).toString(), QString::fromLatin1(SendMailQueue::kNoThreadText));

    // Once threads start again, mails go out.
    SendMail later[SendMailQueue::kMaxWorkers + 1];
    QList<std::shared_ptr<QSignalSpy>> spies;
    for (SendMail& mail : later) {
        plainJob(mail);
        spies.append(std::make_shared<QSignalSpy>(&mail, &SendMail::mailSent));
        mail.sendAsync();
    }
    for (const std::shared_ptr<QSignalSpy>& sent : std::as_const(spies)) {
        QTRY_COMPARE_WITH_TIMEOUT(sent->size(), 1, 20000);
        QVERIFY2(sent->at(0).value(0).toBool(), qPrintable(sent->at(0).value(1).toString()));
    }
}

void SendMailTest::asyncJobsArriveInOrderWithOneSignalEach()
{
    SendMail mail;
    plainJob(mail);
    QSignalSpy sent(&mail, &SendMail::mailSent);
    mail.setSubject(QStringLiteral("first"));
    mail.sendAsync();
    // The first job went as a copy; this changes only the second.
    mail.setSubject(QStringLiteral("second"));
    mail.sendAsync();

    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, 20000);
    for (const QList<QVariant>& arguments : sent) {
        QCOMPARE(arguments.value(0).toBool(), true);
        QCOMPARE(arguments.value(1).toString(), QString());
    }
    QVERIFY(m_plain.waitForMessages(2, kMessagePolls));
    const QList<RavixTest::MailSink::Message> messages = m_plain.messages();
    QCOMPARE(messages[0].record.value(QStringLiteral("subject")).toString(), QStringLiteral("first"));
    QCOMPARE(messages[1].record.value(QStringLiteral("subject")).toString(), QStringLiteral("second"));
    QTest::qWait(100);
    QCOMPARE(sent.size(), 2);
}

void SendMailTest::twoSendersAtOnceBothDeliver()
{
    auto* first = new SendMail;
    auto* second = new SendMail;
    plainJob(*first);
    tlsJob(*second);
    second->setServer(m_plain.host, m_plain.port);
    second->setUseTLS(false);
    second->setCredentials(QString(), QString());
    second->setSubject(QStringLiteral("other"));
    int successCount = 0;
    for (SendMail* mail : {first, second}) {
        connect(mail, &SendMail::mailSent, mail, [mail, &successCount](bool success, const QString&) {
            successCount += success ? 1 : 0;
            mail->deleteLater();
        });
    }
    QPointer<SendMail> firstGuard(first);
    QPointer<SendMail> secondGuard(second);
    first->sendAsync();
    second->sendAsync();

    QTRY_COMPARE_WITH_TIMEOUT(successCount, 2, 20000);
    QTRY_VERIFY(firstGuard.isNull() && secondGuard.isNull());
    QVERIFY(m_plain.waitForMessages(2, kMessagePolls));
}

void SendMailTest::asyncFailureEndsInOneFalseMailSent()
{
    SendMail mail;
    plainJob(mail);
    mail.setFrom(QString());
    QSignalSpy sent(&mail, &SendMail::mailSent);
    mail.sendAsync();

    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 10000);
    QCOMPARE(sent[0].value(0).toBool(), false);
    QCOMPARE(sent[0].value(1).toString(), QStringLiteral("SendMail::send: Missing required parameters"));
    QTest::qWait(100);
    QCOMPARE(sent.size(), 1);
}

void SendMailTest::silentServerEndsInTimeout()
{
    // A server that accepts and never says a word held the mail thread without end.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    SendMail mail;
    plainJob(mail);
    mail.setServer(QStringLiteral("127.0.0.1"), silent.serverPort());
    QSignalSpy sent(&mail, &SendMail::mailSent);
    mail.sendAsync();

    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 60000);
    QCOMPARE(sent[0].value(0).toBool(), false);
    QCOMPARE(sent[0].value(1).toString(), QStringLiteral("SendMail::send: Curl error: Timeout was reached"));
}

void SendMailTest::serverStallingAfterEhloEndsWithin30Seconds()
{
    // A server that greeted, answered EHLO and then fell silent held the mail about 60 s.
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost));
    scriptPeer(peer, [](const QByteArray& line) {
        return line.startsWith("EHLO") ? QByteArray("250 peer\r\n") : QByteArray();
    });
    SendMail mail;
    plainJob(mail);
    mail.setServer(QStringLiteral("127.0.0.1"), peer.serverPort());
    QSignalSpy sent(&mail, &SendMail::mailSent);
    QElapsedTimer clock;
    clock.start();
    mail.sendAsync();

    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 90000);
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(sent[0].value(0).toBool(), false);
    QCOMPARE(sent[0].value(1).toString(), QStringLiteral("SendMail::send: Curl error: Timeout was reached"));
}

void SendMailTest::thousandMailsToSilentServerStayBounded()
{
    // Each notification took a thread of its own; with a server that never answered, a
    // burst of song updates piled up a thread per mail.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    const auto threadCount = [&tasks] { return tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
    const qsizetype threadsBefore = threadCount();
    auto silent = std::make_unique<QTcpServer>();
    QVERIFY(silent->listen(QHostAddress::LocalHost));
    const int stationMails = 10;
    const int mailCount = 1000;
    RavixTest::LogCapture log;
    std::vector<std::unique_ptr<SendMail>> mails;
    int stationDropped = 0;
    int songDropped = 0;
    for (int i = 0; i < mailCount; ++i) {
        auto mail = std::make_unique<SendMail>();
        plainJob(*mail);
        mail->setServer(QStringLiteral("127.0.0.1"), silent->serverPort());
        const bool isSong = i >= stationMails;
        mail->setDroppable(isSong);
        connect(mail.get(), &SendMail::mailSent, this, [&, isSong](bool success, const QString& message) {
            QVERIFY(!success);
            if (message == QLatin1String(SendMailQueue::kDroppedText)) {
                ++(isSong ? songDropped : stationDropped);
            }
        });
        mail->sendAsync();
        mails.push_back(std::move(mail));
    }
    // The oldest song mails beyond the waiting limit go; the workers hold the first ones.
    const int expectedDrops = mailCount - SendMailQueue::kMaxWorkers - SendMailQueue::kMaxWaitingMails;
    QTRY_COMPARE_WITH_TIMEOUT(songDropped, expectedDrops, 10000);
    QCOMPARE(stationDropped, 0);
    const qsizetype threadsDuring = threadCount();
    QVERIFY2(threadsDuring < 20 && threadsDuring <= threadsBefore + SendMailQueue::kMaxWorkers,
             qPrintable(QStringLiteral("%1 threads, %2 before").arg(threadsDuring).arg(threadsBefore)));
    const QStringList drops = log.messages().filter(QStringLiteral("dropping the oldest song-update mails"));
    QCOMPARE(drops.size(), 1);
    QVERIFY(log.contains(QtWarningMsg, drops.first()));

    // Gone senders leave the queue; the server going away frees the workers for what follows.
    mails.clear();
    silent.reset();
    expectQueueServesAgain();
}

void SendMailTest::stationMailsBeyondHardBoundDropOldestFirst()
{
    // Against a server that never answered, station and recording mails were queued without
    // end: a split in a loop left thousands waiting and the newest went out half an hour late.
    auto silent = std::make_unique<QTcpServer>();
    QVERIFY(silent->listen(QHostAddress::LocalHost));
    const int songMails = 10;
    const int stationMails = SendMailQueue::kMaxWorkers + SendMailQueue::kMaxWaitingMailsOfAnyKind + 50;
    RavixTest::LogCapture log;
    std::vector<std::unique_ptr<SendMail>> mails;
    std::vector<int> droppedStations;
    int songDropped = 0;
    const auto addMail = [&](bool isSong, int stationIndex) {
        auto mail = std::make_unique<SendMail>();
        plainJob(*mail);
        mail->setServer(QStringLiteral("127.0.0.1"), silent->serverPort());
        mail->setDroppable(isSong);
        connect(mail.get(), &SendMail::mailSent, this, [&, isSong, stationIndex](bool, const QString& message) {
            if (message != QLatin1String(SendMailQueue::kDroppedText)) {
                return;
            }
            if (isSong) {
                ++songDropped;
            } else {
                droppedStations.push_back(stationIndex);
            }
        });
        mail->sendAsync();
        mails.push_back(std::move(mail));
    };
    // Song mails early in the queue, station mails before and after them.
    for (int i = 0; i < stationMails; ++i) {
        addMail(false, i);
        if (i == SendMailQueue::kMaxWorkers + 20) {
            for (int song = 0; song < songMails; ++song) {
                addMail(true, -1);
            }
        }
    }

    // The workers take the first station mails; of those left waiting, the oldest go, and
    // the newest (say, the station that just went off air) keep their place.
    const int leastDropped = stationMails - SendMailQueue::kMaxWorkers - SendMailQueue::kMaxWaitingMailsOfAnyKind;
    QTRY_VERIFY_WITH_TIMEOUT(int(droppedStations.size()) >= leastDropped, 10000);
    QCOMPARE(songDropped, songMails);
    const int firstKept = stationMails - SendMailQueue::kMaxWaitingMailsOfAnyKind;
    const int droppedCount = int(droppedStations.size());
    QVERIFY2(droppedCount <= firstKept, qPrintable(QString::number(droppedCount)));
    for (int k = 0; k < droppedCount; ++k) {
        QCOMPARE(droppedStations[size_t(k)], firstKept - droppedCount + k);
    }
    const QStringList drops = log.messages().filter(QStringLiteral("dropping the oldest mails of any kind"));
    QCOMPARE(drops.size(), 1);
    QVERIFY(log.contains(QtWarningMsg, drops.first()));

    mails.clear();
    silent.reset();
    expectQueueServesAgain();
}

void SendMailTest::brokenTlsHandshakeEndsInSslConnectError()
{
    // A peer that agrees to STARTTLS and then answers the handshake with plain text.
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost));
    scriptPeer(peer, [](const QByteArray& line) {
        if (line.startsWith("EHLO")) {
            return QByteArray("250-peer\r\n250 STARTTLS\r\n");
        }
        if (line == "STARTTLS") {
            return QByteArray("220 go ahead\r\n");
        }
        return line.isEmpty() ? QByteArray() : QByteArray("this is not a TLS record at all, only text\r\n");
    });
    SendMail mail;
    plainJob(mail);
    mail.setServer(QStringLiteral("127.0.0.1"), peer.serverPort());
    mail.setUseTLS(true);
    QSignalSpy sent(&mail, &SendMail::mailSent);
    mail.sendAsync();

    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 30000);
    QCOMPARE(sent[0].value(0).toBool(), false);
    QVERIFY2(sent[0].value(1).toString().startsWith(QStringLiteral("SendMail::send: Curl error: SSL connect error")),
             qPrintable(sent[0].value(1).toString()));
}

void SendMailTest::fastSongFeedNeverCrashesTheQueue()
{
    // A title every few hundred milliseconds with song-update mails on crashed the program
    // within a minute: each mail thread's sender, when it ended, walked the queue's job list
    // while the GUI thread changed it. RAVIX_MAIL_STRESS_S lengthens the run (the
    // ThreadSanitizer run gives it a minute).
    constexpr int kDefaultStressSeconds = 10;
    constexpr int kTitleIntervalMs = 2;
    // Titles per feed tick: the queue stays over its limit, so the GUI thread is forever
    // adding and dropping jobs while the mail threads finish theirs.
    constexpr int kTitlesPerTick = 10;
    const int stressSeconds = qEnvironmentVariableIsSet("RAVIX_MAIL_STRESS_S")
                                  ? qEnvironmentVariableIntValue("RAVIX_MAIL_STRESS_S")
                                  : kDefaultStressSeconds;
    // The fixture's aiosmtpd under CTest; the ThreadSanitizer run has no fixtures and talks to
    // a scripted peer that answers the whole dialogue.
    QTcpServer peer;
    QString host = m_plain.host;
    int port = m_plain.port;
    if (!m_hasServers) {
        QVERIFY(peer.listen(QHostAddress::LocalHost));
        scriptPeer(peer, [](const QByteArray& line) {
            if (line.startsWith("EHLO") || line.startsWith("HELO") || line.startsWith("MAIL") ||
                line.startsWith("RCPT") || line == ".") {
                return QByteArray("250 peer\r\n");
            }
            if (line == "DATA") {
                return QByteArray("354 go on\r\n");
            }
            if (line.startsWith("QUIT")) {
                return QByteArray("221 bye\r\n");
            }
            return QByteArray();
        });
        host = QStringLiteral("127.0.0.1");
        port = peer.serverPort();
    }

    int createdCount = 0;
    int outcomeCount = 0;
    int sentCount = 0;
    QTimer feed;
    feed.setInterval(kTitleIntervalMs);
    connect(&feed, &QTimer::timeout, this, [&] {
        for (int title = 0; title < kTitlesPerTick; ++title) {
            // As the notifications do it: a sender per title, deleted once its outcome came.
            auto* mail = new SendMail;
            plainJob(*mail);
            mail->setServer(host, port);
            mail->setSubject(QStringLiteral("Song updated to title %1").arg(++createdCount));
            mail->setDroppable(true);
            connect(mail, &SendMail::mailSent, this, [&, mail](bool success, const QString&) {
                ++outcomeCount;
                sentCount += success ? 1 : 0;
                mail->deleteLater();
            });
            mail->sendAsync();
        }
    });
    feed.start();
    QTest::qWait(stressSeconds * 1000);
    feed.stop();

    QTRY_COMPARE_WITH_TIMEOUT(outcomeCount, createdCount, 60000);
    QVERIFY2(sentCount > 0, qPrintable(QStringLiteral("%1 mails, none sent").arg(createdCount)));
    m_plain.clear();
}

RAVIX_TEST_GUILESS_MAIN(SendMailTest)
#include "SendMailTest.moc"
