/*
 * Polls a local test server over HTTP and HTTPS and checks when a response body becomes a title,
 * how the source paces its requests and which settings it refuses. initTestCase() reads the
 * server's ports and the place of its request record, which other tests then share. A test usually
 * gets a path of its own from textPath(), which also tells the server what to answer, hands it to
 * the source through httpUrl() and starts polling. Titles are read from a signal spy, while
 * requestsFor() and waitForRequests() look at the server's record to show that polling went on.
 */
#include <QtTest>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include "LogCapture.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "core/Version.h"
#include "metadata/SongFromURL.h"

// Polling against the python server of tests/services, which records every request with
// its headers and arrival time before it answers.
class SongFromURLTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void sendsTheProgramUserAgent();
    void trimmedBodyIsTheTitleOnce();
    void blankBodyEmitsNothing();
    void latin1BodyGivesReplacementCharacter();
    void shortIntervalKeepsOneRequestInFlight();
    void redirectGivesTheTargetBody();
    void stuckRequestsEndAndPollingGoesOn_data();
    void stuckRequestsEndAndPollingGoesOn();
    void bodyAboveCapEmitsNothing();
    void missingUrlIsRefused();
    void httpsWithCaFileDeliversTitle();
    void missingCaFileIsRefused();

private:
    // A path of its own per test, so each finds its own requests in the record.
    QString textPath(const QByteArray& body, int delayMs = 0);
    QString httpUrl(const QString& path) const;
    QList<QJsonObject> requestsFor(const QString& path) const;
    static QString headerValue(const QJsonObject& record, const QString& name);
    [[nodiscard]] bool waitForRequests(const QString& path, int count, int timeoutMs) const;

    QString m_certificateDir;
    QString m_requestLog;
    QJsonObject m_ports;
    // Raised for each path built, so that two requests with the same body still differ in the
    // record.
    int m_requestNumber = 0;
};

namespace {

const int kSignalTimeoutMs = 5000;
// The source's own bound on a request: max(5000 ms, interval).
const int kRequestLimitMs = 5000;

} // namespace

// QtTest calls this once before the test functions and runs none of them if a check fails here, so
// they can rely on the members it fills.
void SongFromURLTest::initTestCase()
{
    const QString testDir = qEnvironmentVariable("RAVIX_WEB_TEST_DIR");
    QVERIFY2(!testDir.isEmpty(), "RAVIX_WEB_TEST_DIR is not set; run through ctest so the server fixture starts");
    m_certificateDir = qEnvironmentVariable("RAVIX_TEST_CERTIFICATE_DIR");
    QVERIFY2(!m_certificateDir.isEmpty(), "RAVIX_TEST_CERTIFICATE_DIR is not set; run through ctest");
    m_requestLog = testDir + QStringLiteral("/state/requests.jsonl");
    QFile ports(testDir + QStringLiteral("/state/ports.json"));
    QVERIFY2(ports.open(QIODevice::ReadOnly), qPrintable(ports.fileName()));
    m_ports = QJsonDocument::fromJson(ports.readAll()).object();
    // Unreadable JSON gives an empty object, so this catches that too; a missing key would
    // otherwise turn into port 0 in httpUrl().
    QVERIFY(m_ports.contains(QStringLiteral("http")));
}

void SongFromURLTest::sendsTheProgramUserAgent()
{
    SongFromURL source;
    QSignalSpy spy(&source, &SongFromURL::songChangedSignal);
    const QString path = textPath("Agent check");
    QCOMPARE(source.setURL(httpUrl(path)), SongFromURL::ErrorCode::NoError);
    QCOMPARE(source.start(), SongFromURL::ErrorCode::NoError);
    QVERIFY(spy.wait(kSignalTimeoutMs));

    const QList<QJsonObject> requests = requestsFor(path);
    QVERIFY(!requests.isEmpty());
    QCOMPARE(headerValue(requests.first(), QStringLiteral("User-Agent")), QString::fromLatin1(Ravix::kUserAgent));
    // Pins the text itself, which the comparison above wouldn't notice changing because it takes
    // its expected value from the constant.
    QCOMPARE(QString::fromLatin1(Ravix::kUserAgent), QStringLiteral("RAVIX ") + QString::fromLatin1(Ravix::kVersion));
}

void SongFromURLTest::trimmedBodyIsTheTitleOnce()
{
    SongFromURL source;
    QSignalSpy spy(&source, &SongFromURL::songChangedSignal);
    const QString path = textPath("  Artist - Title \n");
    QCOMPARE(source.setURL(httpUrl(path)), SongFromURL::ErrorCode::NoError);
    QCOMPARE(source.start(), SongFromURL::ErrorCode::NoError);
    QVERIFY(spy.wait(kSignalTimeoutMs));
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Artist - Title"));

    // The same body on the following polls is no new title.
    QVERIFY(waitForRequests(path, 3, kSignalTimeoutMs));
    // The third request is sent only after the first two have ended, so at least one repeat was
    // received and ignored.
    QCOMPARE(spy.count(), 1);

    // A start forgets the last title, so it goes out again.
    QCOMPARE(source.stop(), SongFromURL::ErrorCode::NoError);
    QCOMPARE(source.start(), SongFromURL::ErrorCode::NoError);
    QVERIFY(spy.wait(kSignalTimeoutMs));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("Artist - Title"));
}

void SongFromURLTest::blankBodyEmitsNothing()
{
    SongFromURL source;
    QSignalSpy spy(&source, &SongFromURL::songChangedSignal);
    const QString path = textPath(" \r\n\t\n");
    QCOMPARE(source.setURL(httpUrl(path)), SongFromURL::ErrorCode::NoError);
    QCOMPARE(source.start(), SongFromURL::ErrorCode::NoError);
    // The body holds whitespace only, so trimming leaves nothing. A second request on record means
    // the first has been dealt with, and the 200 ms leave time for the second answer.
    QVERIFY(waitForRequests(path, 2, kSignalTimeoutMs));
    QTest::qWait(200);
    QCOMPARE(spy.count(), 0);
}

void SongFromURLTest::latin1BodyGivesReplacementCharacter()
{
    SongFromURL source;
    QSignalSpy spy(&source, &SongFromURL::songChangedSignal);
    QCOMPARE(source.setURL(httpUrl(textPath("Caf\xE9"))), SongFromURL::ErrorCode::NoError);
    QCOMPARE(source.start(), SongFromURL::ErrorCode::NoError);
    QVERIFY(spy.wait(kSignalTimeoutMs));
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Caf\uFFFD"));
}

void SongFromURLTest::shortIntervalKeepsOneRequestInFlight()
{
    const int answerMs = 3000;
    SongFromURL source;
    QSignalSpy spy(&source, &SongFromURL::songChangedSignal);
    const RavixTest::LogCapture log;
    // The setter accepts 500 ms and only logs a warning, so the capture has to exist before this
    // call.
    QCOMPARE(source.setUpdateInterval(500), SongFromURL::ErrorCode::NoError);
    QVERIFY(log.contains(QtDebugMsg,
                         QStringLiteral("Warning: Update interval less than 1 second may cause excessive network traffic")));
    const QString path = textPath("Slow title", answerMs);
    QCOMPARE(source.setURL(httpUrl(path)), SongFromURL::ErrorCode::NoError);
    QCOMPARE(source.start(), SongFromURL::ErrorCode::NoError);

    // With answers after three seconds, the third request comes some six seconds after the first;
    // the limit of 3 * 3000 + 3000 = 12000 ms leaves room for delays.
    QVERIFY(waitForRequests(path, 3, 3 * answerMs + 3000));
    const QList<QJsonObject> requests = requestsFor(path);
    // Each request waits for the answer to the one before: about one every three seconds.
    for (qsizetype index = 1; index < requests.size(); ++index) {
        // "time" is in seconds. With the tolerance a gap must lie from 2.9 to below 4.0 s.
        // Requests sent every 500 ms without waiting for the answer would give gaps near 0.5 s.
        const double gapS = requests.at(index).value(QStringLiteral("time")).toDouble()
                          - requests.at(index - 1).value(QStringLiteral("time")).toDouble();
        QVERIFY2(gapS >= answerMs / 1000.0 - 0.1 && gapS < answerMs / 1000.0 + 1.0, qPrintable(QString::number(gapS)));
    }
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Slow title"));
}

void SongFromURLTest::redirectGivesTheTargetBody()
{
    SongFromURL source;
    QSignalSpy spy(&source, &SongFromURL::songChangedSignal);
    // The target is itself a path with ? and &. It is percent-encoded below, or its "&ms=" would
    // be read as a parameter of /redirect.
    const QString target = textPath("Redirected title");
    const QString path = QStringLiteral("/redirect?to=%1&request=%2")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(target)), QString::number(++m_requestNumber));
    QCOMPARE(source.setURL(httpUrl(path)), SongFromURL::ErrorCode::NoError);
    QCOMPARE(source.start(), SongFromURL::ErrorCode::NoError);
    QVERIFY(spy.wait(kSignalTimeoutMs));
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Redirected title"));
    // The redirected reply ended the request: polling goes on.
    QVERIFY(waitForRequests(target, 3, kSignalTimeoutMs));
    // Both paths are asked for again and again, so each poll starts from the URL that was set
    // rather than from the target of the redirect.
    QVERIFY(requestsFor(path).size() >= 3);
    QCOMPARE(spy.count(), 1);
}

void SongFromURLTest::stuckRequestsEndAndPollingGoesOn_data()
{
    QTest::addColumn<QString>("path");

    QTest::newRow("never answers") << "/hang";
    // Bytes keep arriving here, so a timeout that starts afresh with each byte would never end the
    // request; a limit on the whole request does.
    QTest::newRow("trickles one byte every 500 ms") << "/trickle";
}

void SongFromURLTest::stuckRequestsEndAndPollingGoesOn()
{
    QFETCH(QString, path);
    // The server's request log is shared by every test executable of a run, and others ask
    // for these paths with their own numbers: the tag keeps this test's requests its own.
    path += QStringLiteral("?from=SongFromURLTest&request=%1").arg(++m_requestNumber);

    SongFromURL source;
    QSignalSpy spy(&source, &SongFromURL::songChangedSignal);
    const RavixTest::LogCapture log;
    QCOMPARE(source.setURL(httpUrl(path)), SongFromURL::ErrorCode::NoError);
    QCOMPARE(source.start(), SongFromURL::ErrorCode::NoError);
    QVERIFY(waitForRequests(path, 2, kRequestLimitMs + 3000));

    // Ended after five seconds, then the next request at the one-second interval. The times
    // are the server's arrival times, which a loaded machine shifts by a fraction of a second:
    // the bounds tell the deadline apart from an immediate retry or a poll that stopped.
    const QList<QJsonObject> requests = requestsFor(path);
    const double gapS = requests.at(1).value(QStringLiteral("time")).toDouble()
                      - requests.at(0).value(QStringLiteral("time")).toDouble();
    QVERIFY2(gapS >= kRequestLimitMs / 1000.0 - 1.0 && gapS < kRequestLimitMs / 1000.0 + 2.5,
             qPrintable(QString::number(gapS)));
    // OperationCanceledError is what Qt reports when the client itself aborts, so this tells the
    // source's own limit from a server that hung up.
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("WebManager::finishedSlot: QNetworkReply error: %1\n")
                                         .arg(int(QNetworkReply::OperationCanceledError))));
    // Also covers the bytes that trickled in: a body cut short gives no title.
    QCOMPARE(spy.count(), 0);
}

void SongFromURLTest::bodyAboveCapEmitsNothing()
{
    SongFromURL source;
    QSignalSpy spy(&source, &SongFromURL::songChangedSignal);
    const RavixTest::LogCapture log;
    // 64 KiB and one byte, announced and unannounced.
    for (const QString& query : {QStringLiteral("size=65537"), QStringLiteral("size=65537&unframed=1")}) {
        const QString path = QStringLiteral("/data?%1&request=%2").arg(query, QString::number(++m_requestNumber));
        // On the second round the source is still polling the first path, and both calls must
        // succeed without a stop() between.
        QCOMPARE(source.setURL(httpUrl(path)), SongFromURL::ErrorCode::NoError);
        QCOMPARE(source.start(), SongFromURL::ErrorCode::NoError);
        QVERIFY(waitForRequests(path, 2, kSignalTimeoutMs));
    }
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("WebManager::finishedSlot: QNetworkReply error:")));
    QCOMPARE(spy.count(), 0);
}

void SongFromURLTest::missingUrlIsRefused()
{
    SongFromURL source;
    QCOMPARE(source.start(), SongFromURL::ErrorCode::NoUrlSpecified);
    QCOMPARE(source.getLastErrorMessage(), QStringLiteral("SongFromURL::start: No URL specified"));
    QCOMPARE(source.setURL(QString()), SongFromURL::ErrorCode::NoUrlSpecified);
    QCOMPARE(source.getLastErrorCode(), 1);
    QCOMPARE(source.getLastErrorMessage(), QStringLiteral("SongFromURL::setURL: No URL specified"));
    // The refused empty URL leaves the source without one, so start() is refused for the same
    // reason as at first.
    QCOMPARE(source.start(), SongFromURL::ErrorCode::NoUrlSpecified);
}

void SongFromURLTest::httpsWithCaFileDeliversTitle()
{
    SongFromURL source;
    QSignalSpy spy(&source, &SongFromURL::songChangedSignal);
    // Needed before the first request: a self-signed certificate has no authority behind it, so
    // the client has to be given one to check it against.
    QCOMPARE(source.setCaFileAndDirectory(m_certificateDir + QStringLiteral("/selfsigned.pem"), QString()),
             SongFromURL::ErrorCode::NoError);
    const QString url = QStringLiteral("https://127.0.0.1:%1%2")
                            .arg(QString::number(m_ports.value(QStringLiteral("selfsigned")).toInt()),
                                 textPath("Secure title"));
    QCOMPARE(source.setURL(url), SongFromURL::ErrorCode::NoError);
    QCOMPARE(source.start(), SongFromURL::ErrorCode::NoError);
    QVERIFY(spy.wait(kSignalTimeoutMs));
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Secure title"));
}

void SongFromURLTest::missingCaFileIsRefused()
{
    SongFromURL source;
    QCOMPARE(source.setCaFileAndDirectory(m_certificateDir + QStringLiteral("/absent.pem"), QString()),
             SongFromURL::ErrorCode::CaNotAccepted);
    QCOMPARE(source.getLastErrorCode(), 2);
    QCOMPARE(source.getLastErrorMessage(),
             QStringLiteral("SongFromURL::setCaFileAndDirectory: Failed to set CA file and directory"));
}

// delayMs goes out as "ms", the time the server takes before it answers. The request number comes
// last and only makes the path unique.
QString SongFromURLTest::textPath(const QByteArray& body, int delayMs)
{
    // One arg() call: a later one would take the "%2" of an encoded body for its own.
    return QStringLiteral("/text?body=%1&ms=%2&request=%3")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(body)), QString::number(delayMs),
             QString::number(++m_requestNumber));
}

// The path already holds percent codes, so port and path go in with one arg() call, as in
// textPath().
QString SongFromURLTest::httpUrl(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2")
        .arg(QString::number(m_ports.value(QStringLiteral("http")).toInt()), path);
}

// Tests measure gaps between neighbours, so they rely on the list being in order of arrival.
QList<QJsonObject> SongFromURLTest::requestsFor(const QString& path) const
{
    return RavixTest::webRequests(m_requestLog, path);
}

QString SongFromURLTest::headerValue(const QJsonObject& record, const QString& name)
{
    // Headers come as an array of [name, value] pairs. HTTP header names ignore case, the first
    // match wins, and a header that wasn't sent gives an empty string.
    const QJsonArray headers = record.value(QStringLiteral("headers")).toArray();
    for (const QJsonValue& header : headers) {
        const QJsonArray pair = header.toArray();
        if (pair.at(0).toString().compare(name, Qt::CaseInsensitive) == 0) {
            return pair.at(1).toString();
        }
    }
    return QString();
}

bool SongFromURLTest::waitForRequests(const QString& path, int count, int timeoutMs) const
{
    // Runs the event loop between checks, which the source needs to poll at all. It asks for at
    // least count, since polling goes on and may pass it.
    return QTest::qWaitFor([&] { return requestsFor(path).size() >= count; }, timeoutMs);
}

RAVIX_TEST_GUILESS_MAIN(SongFromURLTest)
#include "SongFromURLTest.moc"
