/*
 * Drives WebManager through real requests and checks them from two sides: the signals the client
 * emits and the record the server keeps. The setup in initTestCase has to succeed first, because
 * it fills the port map, log path and CA folder that the URL builders and lookups read. A typical
 * test takes its row from the matching _data method, configures a new WebManager, sends through
 * runRequest and compares the returned Outcome. The header and verb tests then find the server's
 * record by path, so a request counter shared across tests keeps those paths distinct. Timing
 * checks use bounds with some slack instead of exact durations.
 */
#include <QtTest>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

#include "LogCapture.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "core/Version.h"
#include "core/WebManager.h"

// Requests and TLS policy against the python server of tests/services, which the CTest
// fixture starts on 127.0.0.1 and which records every request it gets.
class WebManagerTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before the other slots, and a failed check here keeps them from running,
    // so they can use the members it fills without checking them again.
    void initTestCase();

    // Qt Test pairs a slot with the one of the same name plus _data and runs it once per row, so
    // the two names have to change together.
    void sendsConnectionAndUserAgentHeaders_data();
    void sendsConnectionAndUserAgentHeaders();
    void bodiesCarryTextPlainAndTheirVerb_data();
    void bodiesCarryTextPlainAndTheirVerb();
    void dataAvailableDeliversUrlAndWholeBody();
    void failuresEndInOneThreeLineError_data();
    void failuresEndInOneThreeLineError();
    void transferTimeoutEndsSlowRequestsOnlyWhenPositive();
    void deadlineAndBodyCapEndRequestsOnlyWhenSet_data();
    void deadlineAndBodyCapEndRequestsOnlyWhenSet();
    void secretsInUrlNeverReachErrorOrLog_data();
    void secretsInUrlNeverReachErrorOrLog();
    void destroyingWithRequestInFlightDeliversNothing();

    void tlsPolicyDecidesEachServer_data();
    void tlsPolicyDecidesEachServer();
    void refusedCertificateNeverBecomesTrusted();
    void acceptedCertificateIsHeldOnce();

private:
    // What one request ended in.
    struct Outcome {
        // Both counts at 0 mean that the request did not end within the waiting time.
        int dataCount = 0;
        int errorCount = 0;
        // Filled from the first dataAvailable signal, as is data; both stay empty when the request
        // failed.
        QString url;
        QByteArray data;
        QString error;
    };

    // Takes the request as a callback so that the signal spies are in place before it is sent.
    static Outcome runRequest(WebManager& web, const std::function<void()>& issue);
    QString httpUrl(const QString& path) const;
    QString httpsUrl(const QString& server, const QString& path) const;
    QString uniquePath(const QString& name);
    // Gives an empty object while the server has no record for the path, so it can serve as a
    // polling condition.
    QJsonObject recordedRequest(const QString& path) const;
    // Gives a null string for a header that was not sent.
    static QString headerValue(const QJsonObject& record, const QString& name);
    static QList<QSslError::SslError> toleratedKinds(bool allowSelfSigned, bool allowExpired, bool allowHostMismatch);

    // Holds ca.pem, the CA the tests load, and expired.pem, the certificate of the expired server.
    QString m_certificateDir;
    QString m_requestLog;
    // Maps a server name such as "http" or "selfsigned" to the port it listens on.
    QJsonObject m_ports;
    // A folder holding just the CA certificate, for the rows that load the CA by folder. It is
    // deleted together with the test object.
    QTemporaryDir m_caFolder;
    // Raised before each use, so the first number handed out is 1 and none repeats within a run.
    int m_requestNumber = 0;
};

namespace {

// An upper bound for requests that should end by themselves. Passing tests do not wait it out,
// since the waits return at the first signal.
const int kRequestTimeoutMs = 10000;
// Long enough that a request surviving it proves no time-out applied.
const int kSlowAnswerMs = 2500;

} // namespace

void WebManagerTest::initTestCase()
{
    const QString testDir = qEnvironmentVariable("RAVIX_WEB_TEST_DIR");
    QVERIFY2(!testDir.isEmpty(), "RAVIX_WEB_TEST_DIR is not set; run through ctest so the server fixture starts");
    m_certificateDir = qEnvironmentVariable("RAVIX_TEST_CERTIFICATE_DIR");
    m_requestLog = testDir + QStringLiteral("/state/requests.jsonl");
    QFile ports(testDir + QStringLiteral("/state/ports.json"));
    QVERIFY2(ports.open(QIODevice::ReadOnly), qPrintable(ports.fileName()));
    // Unparsable JSON gives an empty object here, so a broken ports file fails at the next check
    // and not later as a puzzling connection error.
    m_ports = QJsonDocument::fromJson(ports.readAll()).object();
    QVERIFY(m_ports.contains(QStringLiteral("http")));

    // QTemporaryDir reports a failed creation only through isValid(), and the copy below needs the
    // folder to exist.
    QVERIFY(m_caFolder.isValid());
    QVERIFY(QFile::copy(m_certificateDir + QStringLiteral("/ca.pem"), m_caFolder.filePath(QStringLiteral("test-ca.crt"))));
}

void WebManagerTest::sendsConnectionAndUserAgentHeaders_data()
{
    QTest::addColumn<QString>("userAgent");
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<QString>("expectedConnection");
    QTest::addColumn<QString>("expectedUserAgent");

    // Qt 6.4 always sends a user agent; without one of ours it is Qt's own.
    QTest::newRow("defaults") << QString() << true << "keep-alive" << "Mozilla/5.0";
    QTest::newRow("keep-alive off") << QString() << false << "close" << "Mozilla/5.0";
    QTest::newRow("program user agent") << QString::fromLatin1(Ravix::kUserAgent) << true << "keep-alive"
                                        << QString::fromLatin1(Ravix::kUserAgent);
    QTest::newRow("owner text unchanged") << "RAVIX 1.2.2 (Mozilla Compatible)" << false << "close"
                                          << "RAVIX 1.2.2 (Mozilla Compatible)";
}

void WebManagerTest::sendsConnectionAndUserAgentHeaders()
{
    QFETCH(QString, userAgent);
    QFETCH(bool, keepAlive);
    QFETCH(QString, expectedConnection);
    QFETCH(QString, expectedUserAgent);

    WebManager web;
    // An empty cell stands for "setter not called", so those rows test the state of a new
    // WebManager and not the effect of setting an empty string.
    if (!userAgent.isEmpty()) {
        web.setUserAgent(userAgent);
    }
    web.setKeepAlive(keepAlive);
    const QString path = uniquePath(QStringLiteral("headers"));
    const Outcome outcome = runRequest(web, [&] { web.get(httpUrl(path)); });
    QCOMPARE(outcome.dataCount, 1);

    // The signal shows that the answer is in, so the server has handled the request and its record
    // can be read without polling.
    const QJsonObject record = recordedRequest(path);
    QCOMPARE(headerValue(record, QStringLiteral("Connection")), expectedConnection);
    QCOMPARE(headerValue(record, QStringLiteral("User-Agent")), expectedUserAgent);
}

void WebManagerTest::bodiesCarryTextPlainAndTheirVerb_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QByteArray>("body");

    // The verb text does double duty: it selects the WebManager method to call and is the method
    // name expected in the server's record.
    QTest::newRow("GET") << "GET" << QByteArray();
    // A body that looks like JSON must still go out as text/plain, which shows that the type is
    // not derived from the content.
    QTest::newRow("POST") << "POST" << QByteArray("{\"looks\": \"like json\"}");
    QTest::newRow("PUT") << "PUT" << QByteArray("line one\nline two");
    QTest::newRow("PATCH") << "PATCH" << QByteArray("patched");
    // An empty body must not drop the content type: this row expects text/plain just like the
    // filled ones.
    QTest::newRow("POST empty body") << "POST" << QByteArray();
}

void WebManagerTest::bodiesCarryTextPlainAndTheirVerb()
{
    QFETCH(QString, verb);
    QFETCH(QByteArray, body);

    WebManager web;
    const QString path = uniquePath(QStringLiteral("verb"));
    const QString url = httpUrl(path);
    const Outcome outcome = runRequest(web, [&] {
        if (verb == QLatin1String("GET")) {
            web.get(url);
        } else if (verb == QLatin1String("POST")) {
            web.post(url, body);
        } else if (verb == QLatin1String("PUT")) {
            web.put(url, body);
        } else {
            web.patch(url, body);
        }
    });
    QCOMPARE(outcome.dataCount, 1);

    const QJsonObject record = recordedRequest(path);
    QCOMPARE(record.value(QStringLiteral("method")).toString(), verb);
    // The record holds the body as JSON text, so it is turned back into UTF-8 bytes before the
    // comparison. This works for the rows here because their bodies are plain text.
    QCOMPARE(record.value(QStringLiteral("body")).toString().toUtf8(), body);
    const QString contentType = headerValue(record, QStringLiteral("Content-Type"));
    if (verb == QLatin1String("GET")) {
        // Tests for null and not for empty, because headerValue returns a null string when the
        // header is absent. The value is printed if one was sent after all.
        QVERIFY2(contentType.isNull(), qPrintable(contentType));
    } else {
        QCOMPARE(contentType, QStringLiteral("text/plain"));
    }
}

void WebManagerTest::dataAvailableDeliversUrlAndWholeBody()
{
    // Larger than any single read, so a body cut short at a buffer boundary shows.
    const int byteCount = 300000;
    WebManager web;
    const QString url = httpUrl(QStringLiteral("/data?size=%1").arg(byteCount));
    const Outcome outcome = runRequest(web, [&] { web.get(url); });
    QCOMPARE(outcome.errorCount, 0);
    QCOMPARE(outcome.dataCount, 1);
    QCOMPARE(outcome.url, url);
    QCOMPARE(outcome.data.size(), byteCount);
    // The server's pattern is byte i = i % 251. As 251 does not divide the usual power-of-two
    // buffer sizes, a lost or repeated block shifts what follows: byte 65536 must be 65536 % 251 =
    // 25, whereas a restarted pattern would show 0.
    for (int i = 0; i < byteCount; ++i) {
        if (static_cast<unsigned char>(outcome.data.at(i)) != i % 251) {
            QFAIL(qPrintable(QStringLiteral("body differs at byte %1").arg(i)));
        }
    }
}

void WebManagerTest::failuresEndInOneThreeLineError_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("expectedCode");

    // Listening without a port number makes the system pick a free one. Closing the socket again
    // leaves a port with no listener, which is what the refused connection needs.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    QTest::newRow("HTTP 404") << httpUrl(QStringLiteral("/missing/page")) << int(QNetworkReply::ContentNotFoundError);
    QTest::newRow("connection refused") << QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)
                                        << int(QNetworkReply::ConnectionRefusedError);
    QTest::newRow("empty URL") << QString() << int(QNetworkReply::ProtocolUnknownError);
    QTest::newRow("unknown scheme") << QStringLiteral("gopher://127.0.0.1/") << int(QNetworkReply::ProtocolUnknownError);
    // Qt reports an unparsable host as a host it cannot find.
    QTest::newRow("malformed URL") << QStringLiteral("http://[::1") << int(QNetworkReply::HostNotFoundError);
}

void WebManagerTest::failuresEndInOneThreeLineError()
{
    QFETCH(QString, url);
    QFETCH(int, expectedCode);

    // Has to exist before the request is sent, since the test later looks for the error text among
    // the captured messages.
    const RavixTest::LogCapture capture(RavixTest::LogCapture::Echo::WarningsAndWorse);
    WebManager web;
    QSignalSpy dataSpy(&web, &WebManager::dataAvailable);
    QSignalSpy errorSpy(&web, &WebManager::errorOccurred);
    web.get(url);
    // wait() returns true just for a signal that arrives while it runs. The test therefore also
    // requires that get() returns before reporting the error, even for an empty URL.
    QVERIFY(errorSpy.wait(kRequestTimeoutMs));
    // A second signal for the same request would arrive right behind the first.
    QVERIFY(!errorSpy.wait(300));
    QCOMPARE(errorSpy.count(), 1);
    QCOMPARE(dataSpy.count(), 0);

    const QString message = errorSpy.at(0).at(0).toString();
    const QStringList lines = message.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QStringLiteral("WebManager::finishedSlot: QNetworkReply error: %1").arg(expectedCode));
    // The expected text goes through QUrl as well, so that any normalising done by its parser does
    // not count as a difference.
    QCOMPARE(lines.at(1), QStringLiteral("URL: ") + QUrl(url, QUrl::TolerantMode).toString());
    // "Error string: " is 14 characters long, so a size above 14 means that a description really
    // follows the label.
    QVERIFY2(lines.at(2).startsWith(QStringLiteral("Error string: ")) && lines.at(2).size() > 14, qPrintable(lines.at(2)));
    // The signal text must also appear in the log, whole and at debug level.
    QVERIFY(capture.hasMessage(QtDebugMsg, message));
    // One comparison covers both directions: the hint must be logged for the empty URL and must be
    // absent in the other rows.
    QCOMPARE(capture.hasMessage(QtInfoMsg, QStringLiteral("No URL specified")), url.isEmpty());
}

void WebManagerTest::transferTimeoutEndsSlowRequestsOnlyWhenPositive()
{
    const int timeoutMs = 2000;
    const int slowestAnswerMs = 5000;
    WebManager timed;
    timed.setTransferTimeout(timeoutMs);
    QCOMPARE(timed.getTransferTimeout(), timeoutMs);

    // A new instance, and 0 or a negative value after a real one, mean no time-out at all.
    std::vector<std::unique_ptr<WebManager>> untimed;
    // -1 is a marker handled by the loop and is not passed on: it leaves the instance untouched.
    // The other two values are set after a real time-out of 1000 ms. If that one stayed in force,
    // the 2500 ms answer would end in an error and the data signal would be missing.
    for (const int value : {-1, 0, -500}) {
        auto web = std::make_unique<WebManager>();
        if (value != -1) {
            web->setTransferTimeout(1000);
            web->setTransferTimeout(value);
        }
        untimed.push_back(std::move(web));
    }

    QSignalSpy timedErrors(&timed, &WebManager::errorOccurred);
    std::vector<std::unique_ptr<QSignalSpy>> untimedData;
    for (const auto& web : untimed) {
        // The spies are attached before any request starts, because these answers may arrive while
        // the test is still waiting for the time-out of the other instance.
        untimedData.push_back(std::make_unique<QSignalSpy>(web.get(), &WebManager::dataAvailable));
    }
    QElapsedTimer clock;
    clock.start();
    // The requests run side by side, so the test takes about as long as the slowest of them and
    // not their sum.
    timed.get(httpUrl(QStringLiteral("/delay?ms=%1").arg(slowestAnswerMs)));
    for (const auto& web : untimed) {
        web->get(httpUrl(QStringLiteral("/delay?ms=%1").arg(kSlowAnswerMs)));
    }

    // Waits at most 4500 ms, less than the 5000 ms the server takes to answer, so the error seen
    // here comes from the time-out and not from a late reply.
    QVERIFY(timedErrors.wait(slowestAnswerMs - 500));
    const qint64 elapsedMs = clock.elapsed();
    // The lower bound of 1800 ms allows for coarse timers while still catching a time-out that
    // fires far too early.
    QVERIFY2(elapsedMs >= timeoutMs - 200, qPrintable(QString::number(elapsedMs)));
    QVERIFY(timedErrors.at(0).at(0).toString().startsWith(
        QStringLiteral("WebManager::finishedSlot: QNetworkReply error: %1\n").arg(int(QNetworkReply::OperationCanceledError))));
    for (const auto& spy : untimedData) {
        QTRY_COMPARE_WITH_TIMEOUT(spy->count(), 1, kRequestTimeoutMs);
    }
}

void WebManagerTest::deadlineAndBodyCapEndRequestsOnlyWhenSet_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<qint64>("maxBodyBytes");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<int>("expectedBodyBytes");
    QTest::addColumn<int>("minElapsedMs");

    // A transfer time-out never fires on these: the trickling server sends a byte every 500 ms.
    QTest::newRow("trickle, deadline") << "/trickle" << 1500 << qint64(0) << "Request not finished within 1500 ms" << 0
                                       << 1400;
    // The fourth byte is the first one above a cap of 3. Three pauses of 500 ms lie between the
    // first and the fourth, so the abort cannot come before about 1500 ms; the bound of 1400
    // leaves some slack.
    QTest::newRow("endless body, cap") << "/trickle" << 0 << qint64(3) << "Body larger than 3 bytes" << 0 << 1400;
    QTest::newRow("slow answer within deadline") << "/delay?ms=1000" << 3000 << qint64(0) << QString() << 2 << 900;
    // A body of exactly the cap passes and the next row, one byte longer, fails, which pins the
    // limit as inclusive.
    QTest::newRow("body at the cap") << "/data?size=1000" << 0 << qint64(1000) << QString() << 1000 << 0;
    QTest::newRow("announced body above the cap") << "/data?size=1001" << 0 << qint64(1000)
                                                  << "Body larger than 1000 bytes" << 0 << 0;
    // Without an announced length the size shows only as bytes arrive, so this row and the next
    // test the cap against the received count.
    QTest::newRow("unannounced body above the cap") << "/data?size=70000&unframed=1" << 0 << qint64(65536)
                                                    << "Body larger than 65536 bytes" << 0 << 0;
    QTest::newRow("unannounced body within the cap") << "/data?size=65536&unframed=1" << 0 << qint64(65536)
                                                     << QString() << 65536 << 0;
}

void WebManagerTest::deadlineAndBodyCapEndRequestsOnlyWhenSet()
{
    QFETCH(QString, path);
    QFETCH(int, deadlineMs);
    QFETCH(qint64, maxBodyBytes);
    QFETCH(QString, expectedError);
    QFETCH(int, expectedBodyBytes);
    QFETCH(int, minElapsedMs);

    WebManager web;
    // A new instance must start with both bounds off, which is what 0 means in the rows as well.
    QCOMPARE(web.getRequestDeadline(), 0);
    QCOMPARE(web.getMaxBodySize(), qint64(0));
    web.setRequestDeadline(deadlineMs);
    web.setMaxBodySize(maxBodyBytes);
    // Appends the request number as a valid query: "/trickle" becomes "/trickle?request=7", and
    // "/data?size=1000" becomes "/data?size=1000&request=7".
    const QLatin1Char separator(path.contains(QLatin1Char('?')) ? '&' : '?');
    const QString url = httpUrl(path + separator + QStringLiteral("request=%1").arg(++m_requestNumber));
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = runRequest(web, [&] { web.get(url); });
    const qint64 elapsedMs = clock.elapsed();
    QVERIFY2(elapsedMs >= minElapsedMs, qPrintable(QString::number(elapsedMs)));
    // The sum fails for a request that never ended as well as for one that reported both data and
    // an error.
    QCOMPARE(outcome.dataCount + outcome.errorCount, 1);
    if (expectedError.isEmpty()) {
        QVERIFY2(outcome.dataCount == 1, qPrintable(outcome.error));
        QCOMPARE(outcome.data.size(), expectedBodyBytes);
        return;
    }
    // One error in the usual three lines, whose last one says which bound ended the request.
    QVERIFY(!outcome.error.isEmpty());
    const QStringList lines = outcome.error.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QStringLiteral("WebManager::finishedSlot: QNetworkReply error: %1")
                              .arg(int(QNetworkReply::OperationCanceledError)));
    QCOMPARE(lines.at(2), QStringLiteral("Error string: ") + expectedError);
    // Nothing more arrives for the aborted request.
    QSignalSpy dataSpy(&web, &WebManager::dataAvailable);
    QSignalSpy errorSpy(&web, &WebManager::errorOccurred);
    // The wait runs the event loop for 300 ms, so a late data signal would be delivered in that
    // time too and show in the count checked next.
    QVERIFY(!errorSpy.wait(300));
    QCOMPARE(dataSpy.count(), 0);
}

void WebManagerTest::secretsInUrlNeverReachErrorOrLog_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("maskedUrl");
    QTest::addColumn<QStringList>("secrets");

    // An empty path gives just scheme, host and port, the base into which the rows insert user
    // info, paths and queries.
    const QString http = httpUrl(QString());
    const QString https = httpsUrl(QStringLiteral("selfsigned"), QString());
    // This fragment occurs in "secret" and also in "se%20cret%40x%2F", both encoded and decoded,
    // so one search term finds a leaked password in either form.
    const QStringList password{QStringLiteral("cret")};
    QTest::newRow("HTTP 404") << QString(http).replace(QStringLiteral("http://"), QStringLiteral("http://u:secret@")) +
                                     QStringLiteral("/missing/page")
                              << QString(http).replace(QStringLiteral("http://"), QStringLiteral("http://u:****@")) +
                                     QStringLiteral("/missing/page")
                              << password;
    QTest::newRow("TLS refused") << QString(https).replace(QStringLiteral("https://"), QStringLiteral("https://u:secret@")) +
                                        QStringLiteral("/")
                                 << QString(https).replace(QStringLiteral("https://"), QStringLiteral("https://u:****@")) +
                                        QStringLiteral("/")
                                 << password;
    QTest::newRow("encoded password")
        << QString(http).replace(QStringLiteral("http://"), QStringLiteral("http://u:se%20cret%40x%2F@")) +
               QStringLiteral("/missing")
        << QString(http).replace(QStringLiteral("http://"), QStringLiteral("http://u:****@")) + QStringLiteral("/missing")
        << password;
    // A token in a notification address went into the log with the rest of the URL.
    QTest::newRow("password and query values")
        << QString(http).replace(QStringLiteral("http://"), QStringLiteral("http://alice:hunter2secret@")) +
               QStringLiteral("/missing/hook?token=tok123secret&sig=abc&flag")
        << QString(http).replace(QStringLiteral("http://"), QStringLiteral("http://alice:****@")) +
               QStringLiteral("/missing/hook?token=****&sig=****&flag")
        << QStringList{QStringLiteral("hunter2secret"), QStringLiteral("tok123secret"), QStringLiteral("abc")};
    // The self-signed server is refused under the default policy, so this row checks the masking
    // on the TLS error path.
    QTest::newRow("query values over TLS")
        << https + QStringLiteral("/hook?token=tok123secret&sig=abc")
        << https + QStringLiteral("/hook?token=****&sig=****")
        << QStringList{QStringLiteral("tok123secret"), QStringLiteral("abc")};
}

void WebManagerTest::secretsInUrlNeverReachErrorOrLog()
{
    QFETCH(QString, url);
    QFETCH(QString, maskedUrl);
    QFETCH(QStringList, secrets);

    const RavixTest::LogCapture capture(RavixTest::LogCapture::Echo::WarningsAndWorse);
    WebManager web;
    const Outcome outcome = runRequest(web, [&] { web.get(url); });
    QCOMPARE(outcome.errorCount, 1);
    const QStringList lines = outcome.error.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    // The parameter names stay, so a reader still sees what was sent.
    QCOMPARE(lines.at(1), QStringLiteral("URL: ") + maskedUrl);
    for (const QString& secret : secrets) {
        // Error and log are searched separately, since a secret masked in the signal could still
        // reach some other log message.
        QVERIFY2(!outcome.error.contains(secret), qPrintable(outcome.error));
        QVERIFY2(!capture.anyContains(secret), qPrintable(capture.messages().join(QLatin1Char('\n'))));
    }
}

void WebManagerTest::destroyingWithRequestInFlightDeliversNothing()
{
    auto web = std::make_unique<WebManager>();
    int signalCount = 0;
    QObject receiver;
    // The receiver outlives the WebManager, so signals emitted during its destruction would be
    // counted as well.
    connect(web.get(), &WebManager::dataAvailable, &receiver, [&] { ++signalCount; });
    connect(web.get(), &WebManager::errorOccurred, &receiver, [&] { ++signalCount; });
    const QString path = QStringLiteral("/delay?ms=%1&request=%2").arg(kSlowAnswerMs).arg(++m_requestNumber);
    web->get(httpUrl(path));
    // Waits until the server has the request. Otherwise the object might be destroyed before
    // anything was sent, and the test would prove nothing about a request in flight.
    QVERIFY(QTest::qWaitFor([&] { return !recordedRequest(path).isEmpty(); }, kRequestTimeoutMs));

    web.reset();
    // Keeps the event loop running for 3000 ms, past the 2500 ms after which the answer is due, so
    // a late delivery would be noticed.
    QVERIFY(!QTest::qWaitFor([&] { return signalCount > 0; }, kSlowAnswerMs + 500));
}

void WebManagerTest::tlsPolicyDecidesEachServer_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("caSource");
    QTest::addColumn<bool>("allowSelfSigned");
    QTest::addColumn<bool>("allowExpired");
    QTest::addColumn<bool>("allowHostMismatch");
    QTest::addColumn<bool>("ignoreAll");
    QTest::addColumn<bool>("isAccepted");

    // server, CA source, self-signed, expired, host mismatch, ignore all, accepted
    QTest::newRow("leaf, CA file") << "leaf" << "file" << false << false << false << false << true;
    QTest::newRow("leaf, CA folder") << "leaf" << "folder" << false << false << false << false << true;
    QTest::newRow("leaf, no CA") << "leaf" << "none" << false << false << false << false << false;
    // A certificate whose issuer is unknown raises an error outside the three kinds that can be
    // tolerated, so allowing all three does not help.
    QTest::newRow("leaf, no CA, all allowed") << "leaf" << "none" << true << true << true << false << false;
    QTest::newRow("self-signed, allowed") << "selfsigned" << "none" << true << false << false << false << true;
    QTest::newRow("self-signed, nothing allowed") << "selfsigned" << "none" << false << false << false << false
                                                  << false;
    QTest::newRow("self-signed, expired allowed") << "selfsigned" << "none" << false << true << false << false
                                                  << false;
    QTest::newRow("other host, mismatch allowed") << "otherhost" << "file" << false << false << true << false << true;
    QTest::newRow("other host, nothing allowed") << "otherhost" << "file" << false << false << false << false
                                                 << false;
    // Tolerating the two other kinds must not cover a host mismatch, which shows that the kinds
    // are applied one by one.
    QTest::newRow("other host, others allowed") << "otherhost" << "file" << true << true << false << false << false;
    QTest::newRow("expired, allowed") << "expired" << "file" << false << true << false << false << true;
    QTest::newRow("expired, nothing allowed") << "expired" << "file" << false << false << false << false << false;
    QTest::newRow("expired, others allowed") << "expired" << "file" << true << false << true << false << false;
    QTest::newRow("leaf, no CA, ignore all") << "leaf" << "none" << false << false << false << true << true;
    QTest::newRow("self-signed, ignore all") << "selfsigned" << "none" << false << false << false << true << true;
    // With no CA loaded this server has two faults, an unknown issuer and a wrong host name, and
    // ignoring all errors has to cover both.
    QTest::newRow("other host, ignore all") << "otherhost" << "none" << false << false << false << true << true;
    QTest::newRow("expired, ignore all") << "expired" << "none" << false << false << false << true << true;
}

void WebManagerTest::tlsPolicyDecidesEachServer()
{
    QFETCH(QString, server);
    QFETCH(QString, caSource);
    QFETCH(bool, allowSelfSigned);
    QFETCH(bool, allowExpired);
    QFETCH(bool, allowHostMismatch);
    QFETCH(bool, ignoreAll);
    QFETCH(bool, isAccepted);

    const RavixTest::LogCapture capture(RavixTest::LogCapture::Echo::WarningsAndWorse);
    WebManager web;
    // The owners' order: CA file and folder, ignore-all, then the tolerated kinds.
    const QString caFile = m_certificateDir + QStringLiteral("/ca.pem");
    if (caSource == QLatin1String("file")) {
        // The unused argument is passed empty, so a row tests one CA source alone. With "none" the
        // call is skipped.
        QVERIFY(web.setCaFileAndDirectory(caFile, QString()));
    } else if (caSource == QLatin1String("folder")) {
        QVERIFY(web.setCaFileAndDirectory(QString(), m_caFolder.path()));
    }
    web.setIgnoreAllSSLErrors(ignoreAll);
    web.setIgnoredSslErrors(toleratedKinds(allowSelfSigned, allowExpired, allowHostMismatch));

    const QString path = uniquePath(QStringLiteral("tls"));
    const Outcome outcome = runRequest(web, [&] { web.get(httpsUrl(server, path)); });
    QVERIFY2(outcome.dataCount + outcome.errorCount == 1, qPrintable(outcome.error));
    // Comparing the two truth values lets one check serve both kinds of row: data where acceptance
    // is expected, an error where it is not.
    QVERIFY2((outcome.dataCount == 1) == isAccepted, qPrintable(outcome.error));
    if (isAccepted) {
        QCOMPARE(outcome.data, QByteArray("ok"));
    } else {
        QVERIFY(outcome.error.startsWith(QStringLiteral("WebManager::finishedSlot: QNetworkReply error: %1\n")
                                             .arg(int(QNetworkReply::SslHandshakeFailedError))));
        // A refused certificate must leave no trace that could let a later request through.
        QVERIFY(web.getTrustedCertificates().isEmpty());
    }
    QCOMPARE(capture.hasMessage(QtDebugMsg, QStringLiteral("Ignoring all SSL errors as configured")), ignoreAll);
}

void WebManagerTest::refusedCertificateNeverBecomesTrusted()
{
    WebManager web;
    // Tolerates a kind that does not match the fault of this server, so the handshake runs through
    // the tolerance check and must still fail.
    web.setIgnoredSslErrors(toleratedKinds(false, true, false));
    // The second attempt shows that the first refusal did not make the certificate acceptable.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Outcome outcome = runRequest(web, [&] { web.get(httpsUrl(QStringLiteral("selfsigned"), QStringLiteral("/"))); });
        QVERIFY2(outcome.errorCount == 1 && outcome.dataCount == 0, qPrintable(QString::number(attempt)));
        QVERIFY(web.getTrustedCertificates().isEmpty());
    }
}

void WebManagerTest::acceptedCertificateIsHeldOnce()
{
    WebManager web;
    QVERIFY(web.setCaFileAndDirectory(m_certificateDir + QStringLiteral("/ca.pem"), QString()));
    web.setIgnoredSslErrors(toleratedKinds(false, true, false));
    // A new connection per request, so each one goes through the handshake and its errors.
    web.setKeepAlive(false);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Outcome outcome = runRequest(web, [&] { web.get(httpsUrl(QStringLiteral("expired"), QStringLiteral("/"))); });
        QVERIFY2(outcome.dataCount == 1, qPrintable(outcome.error));
    }
    QFile expired(m_certificateDir + QStringLiteral("/expired.pem"));
    QVERIFY(expired.open(QIODevice::ReadOnly));
    // The lists are compared whole, so a certificate added again by the second or third request
    // would make the first list longer and fail the test.
    QCOMPARE(web.getTrustedCertificates(), QSslCertificate::fromDevice(&expired, QSsl::Pem));

    // Switching checks back on forgets it: the next request is refused again.
    web.setIgnoreAllSSLErrors(false);
    QVERIFY(web.getTrustedCertificates().isEmpty());
    // The tolerance for expired certificates has to be withdrawn too, because it is enough by
    // itself to let this server through once the CA is loaded.
    web.setIgnoredSslErrors({});
    const Outcome refused = runRequest(web, [&] { web.get(httpsUrl(QStringLiteral("expired"), QStringLiteral("/"))); });
    QCOMPARE(refused.errorCount, 1);
}

WebManagerTest::Outcome WebManagerTest::runRequest(WebManager& web, const std::function<void()>& issue)
{
    // Spies created before the call also count a signal emitted while issue() is still running.
    // The wait ends at the first signal, so callers that must rule out a second one keep listening
    // themselves.
    QSignalSpy dataSpy(&web, &WebManager::dataAvailable);
    QSignalSpy errorSpy(&web, &WebManager::errorOccurred);
    issue();
    // A request that never ends shows as neither count being 1.
    (void)QTest::qWaitFor([&] { return dataSpy.count() + errorSpy.count() > 0; }, kRequestTimeoutMs);
    Outcome outcome;
    outcome.dataCount = int(dataSpy.count());
    outcome.errorCount = int(errorSpy.count());
    if (!dataSpy.isEmpty()) {
        // dataAvailable carries the URL as its first argument and the body as its second.
        outcome.url = dataSpy.at(0).at(0).toString();
        outcome.data = dataSpy.at(0).at(1).toByteArray();
    }
    if (!errorSpy.isEmpty()) {
        outcome.error = errorSpy.at(0).at(0).toString();
    }
    return outcome;
}

QString WebManagerTest::httpUrl(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_ports.value(QStringLiteral("http")).toInt()).arg(path);
}

QString WebManagerTest::httpsUrl(const QString& server, const QString& path) const
{
    // A server name missing from the port map gives port 0, so a misspelt name shows up as a
    // failed connection.
    return QStringLiteral("https://127.0.0.1:%1%2").arg(m_ports.value(server).toInt()).arg(path);
}

QString WebManagerTest::uniquePath(const QString& name)
{
    // For example, "headers" as the first request of a run gives "/echo/headers-1".
    return QStringLiteral("/echo/%1-%2").arg(name).arg(++m_requestNumber);
}

QJsonObject WebManagerTest::recordedRequest(const QString& path) const
{
    const QList<QJsonObject> records = RavixTest::webRequests(m_requestLog, path);
    // The newest record wins if a path was requested more than once.
    return records.isEmpty() ? QJsonObject() : records.last();
}

QString WebManagerTest::headerValue(const QJsonObject& record, const QString& name)
{
    // Headers are stored as an array of [name, value] pairs. The first match is returned, and case
    // is ignored because HTTP header names are not case-sensitive.
    const QJsonArray headers = record.value(QStringLiteral("headers")).toArray();
    for (const QJsonValue& header : headers) {
        const QJsonArray pair = header.toArray();
        if (pair.at(0).toString().compare(name, Qt::CaseInsensitive) == 0) {
            return pair.at(1).toString();
        }
    }
    return QString();
}

QList<QSslError::SslError> WebManagerTest::toleratedKinds(bool allowSelfSigned, bool allowExpired,
                                                          bool allowHostMismatch)
{
    // With all three flags off the list stays empty, which tolerates nothing.
    QList<QSslError::SslError> kinds;
    if (allowSelfSigned) {
        kinds.append(QSslError::SelfSignedCertificate);
    }
    if (allowExpired) {
        kinds.append(QSslError::CertificateExpired);
    }
    if (allowHostMismatch) {
        kinds.append(QSslError::HostNameMismatch);
    }
    return kinds;
}

// Supplies main() for a test that needs no GUI. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
RAVIX_TEST_GUILESS_MAIN(WebManagerTest)
#include "WebManagerTest.moc"
