/*
 * Exercises the listener-count polling of the Icecast and Shoutcast clients against a web server
 * started once for the run. Some tests put the page they want inside the request URL; the client
 * fetches and parses it, and the outcome is read from the count signal, the getter and the polling
 * timer. What the client really asked comes from a request log in the shared state directory. That
 * log grows over the whole run, so tests pick out their own requests by path or by position.
 */
#include <memory>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "LogCapture.h"
#include "ProbedClients.h"
#include "RavixTest.h"
#include "core/Version.h"

namespace {

const int kReplyTimeoutMs = 5000;
const int kScriptTimeoutMs = 30000;
// Above the shortest deadline of a statistics request (5 s), with room for a busy machine.
const int kAbortTimeoutMs = 15000;

// One line of the server's request log. Each element of headers is itself an array, with the name
// at 0 and the value at 1.
struct Request {
    QString path;
    QJsonArray headers;
};

// Compares names without regard to case, as HTTP requires, and returns the first match. An absent
// header gives a null string, which compares equal to an empty one.
QString header(const Request& request, const QString& name)
{
    for (const QJsonValue& pair : request.headers) {
        if (pair.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0) {
            return pair.toArray().at(1).toString();
        }
    }
    return QString();
}

} // namespace

// Listener counts read from statistics pages served by the python3 web test server: the
// parsing of each page, the pages asked, and when polling gives up.
class ListenerStatisticsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void parsesTheStationsOwnCount_data();
    void parsesTheStationsOwnCount();
    void unknownPageStopsAfterFiveTicks();
    void answerWithoutEndFailsThePoll_data();
    void answerWithoutEndFailsThePoll();
    void shoutcastAsksOnlyThePageThatGaveACount();
    void pollingControl();

private:
    QString bodyUrl(const QByteArray& body, const QString& pageName) const;
    QList<Request> requests() const;
    bool runServerScript(const QStringList& arguments) const;

    QTemporaryDir m_stateDir;
    int m_port = 0;
};

// Runs the script to its end and blocks meanwhile. Success needs an exit code of 0 within the
// time-out, so the start command has to return while the server goes on serving in the background.
// If python3 can't be started, waitForFinished() fails and the result is false.
bool ListenerStatisticsTest::runServerScript(const QStringList& arguments) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/usr/bin/python3"),
                  QStringList{qEnvironmentVariable("RAVIX_WEB_TEST_SERVER")} + arguments);
    if (!process.waitForFinished(kScriptTimeoutMs) || process.exitCode() != 0) {
        qWarning().noquote() << process.readAll();
        return false;
    }
    return true;
}

void ListenerStatisticsTest::initTestCase()
{
    QVERIFY(m_stateDir.isValid());
    QVERIFY(runServerScript({QStringLiteral("start"), QStringLiteral("--certs"),
                             qEnvironmentVariable("RAVIX_TEST_CERTIFICATE_DIR"), QStringLiteral("--state"),
                             m_stateDir.path()}));
    QFile ports(m_stateDir.filePath(QStringLiteral("ports.json")));
    QVERIFY(ports.open(QIODevice::ReadOnly));
    // Malformed JSON, a missing key or a value that is no number all end as 0 here, so the one
    // check of m_port below covers them.
    m_port = QJsonDocument::fromJson(ports.readAll()).object().value(QStringLiteral("http")).toInt();
    QVERIFY(m_port > 0);
}

void ListenerStatisticsTest::cleanupTestCase()
{
    runServerScript({QStringLiteral("stop"), QStringLiteral("--state"), m_stateDir.path()});
}

// Puts the page body into the path itself, so a test row needs no file on the server. The URL-safe
// alphabet matters: plain Base64 can contain '/', which would split the path segment. For the body
// {"listeners":5} and listeners.txt the path becomes
// /stats-body/eyJsaXN0ZW5lcnMiOjV9/listeners.txt. The page name stays last, so the URL ends as a
// real statistics page does.
QString ListenerStatisticsTest::bodyUrl(const QByteArray& body, const QString& pageName) const
{
    const QByteArray encoded = body.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("http://127.0.0.1:%1/stats-body/%2/%3").arg(m_port).arg(QString::fromLatin1(encoded), pageName);
}

// Reads the whole log afresh on each call, so the list also holds the requests of earlier tests. A
// log that can't be opened gives an empty list.
QList<Request> ListenerStatisticsTest::requests() const
{
    QList<Request> result;
    QFile file(m_stateDir.filePath(QStringLiteral("requests.jsonl")));
    if (!file.open(QIODevice::ReadOnly)) {
        return result;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        // The piece after the final newline is empty, and a line still being written doesn't
        // parse; both give an empty object and are left out.
        if (!record.isEmpty()) {
            result.append({record.value(QStringLiteral("path")).toString(),
                           record.value(QStringLiteral("headers")).toArray()});
        }
    }
    return result;
}

// Each row is one page body with the count expected from it; -1 stands for no usable count. An
// empty statisticsMount means that the station's own mount is looked up.
void ListenerStatisticsTest::parsesTheStationsOwnCount_data()
{
    QTest::addColumn<bool>("isShoutcast");
    QTest::addColumn<QString>("mount");
    QTest::addColumn<QString>("statisticsMount");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("hasXmlError");

    const auto source = [](const char* path, int listeners) {
        return QByteArray("{\"listenurl\":\"http://127.0.0.1:8000") + path + "\",\"listeners\":" +
               QByteArray::number(listeners) + ",\"server_name\":\"x\"}";
    };
    // Icecast writes source as a plain object for a single source and as an array for several;
    // rows for the array form pass the brackets themselves.
    const auto icestats = [](const QByteArray& sources) { return "{\"icestats\":{\"source\":" + sources + "}}"; };
    const QString json = QStringLiteral("status-json.xsl");
    const QString status2 = QStringLiteral("status2.xsl");
    const QString live = QStringLiteral("/live");

    // A lone source of another mount is another station's audience.
    QTest::newRow("JSON, one source of another mount")
        << false << live << QString() << json << icestats(source("/other", 3)) << -1 << false;
    QTest::newRow("JSON, one source of this mount") << false << live << QString() << json
                                                    << icestats(source("/live", 3)) << 3 << false;
    QTest::newRow("JSON, array") << false << live << QString() << json
                                 << icestats("[" + source("/live", 4) + "," + source("/live2", 9) + "]") << 4 << false;
    // The path /radio/live also ends in /live. The expected 6, not 2, shows that the whole path is
    // compared rather than its last segment.
    QTest::newRow("JSON, mount of two segments")
        << false << QStringLiteral("/radio/live") << QString() << json
        << icestats("[" + source("/live", 2) + "," + source("/radio/live", 6) + "]") << 6 << false;
    QTest::newRow("JSON, statistics mount point")
        << false << live << QStringLiteral("/other") << json
        << icestats("[" + source("/live", 2) + "," + source("/other", 7) + "]") << 7 << false;
    QTest::newRow("JSON, malformed") << false << live << QString() << json << QByteArray("{\"icestats\":") << -1 << false;
    QTest::newRow("status2, this mount") << false << live << QString() << status2
                                         << QByteArray("Header\n/live,,My Radio,12,Desc,Song,url\n") << 12 << false;
    // The count is the fourth field of a line with seven. The comma inside the name makes eight
    // and moves " Radio" to the fourth place, so the line is passed over instead of read at a
    // shifted position.
    QTest::newRow("status2, eight fields skipped")
        << false << live << QString() << status2 << QByteArray("/live,,My, Radio,12,Desc,Song,url\n") << -1 << false;
    QTest::newRow("status2, only a mount that begins like this one")
        << false << live << QString() << status2 << QByteArray("/live2,,My Radio,9,Desc,Song,url\n") << -1 << false;
    // The count comes first and the title last, so a comma in the title, which makes eight fields
    // here, leaves the 5 readable.
    QTest::newRow("7.html, eight fields")
        << true << live << QString() << QStringLiteral("7.html")
        << QByteArray("<html><body>5,1,12,100,4,128,Artist - Title, Live</body></html>") << 5 << false;
    QTest::newRow("7.html, six fields") << true << live << QString() << QStringLiteral("7.html")
                                        << QByteArray("<html><body>5,1,12,100,4,128</body></html>") << -1 << false;
    QTest::newRow("7.html, upper-case tags")
        << true << live << QString() << QStringLiteral("7.html")
        << QByteArray("<HTML><BODY>5,1,12,100,4,128,Artist - Title</BODY></HTML>") << -1 << false;
    QTest::newRow("stats XML") << true << live << QString() << QStringLiteral("stats?sid=1")
                               << QByteArray("<?xml version=\"1.0\"?><SHOUTCASTSERVER><CURRENTLISTENERS>17"
                                             "</CURRENTLISTENERS></SHOUTCASTSERVER>")
                               << 17 << false;
    // The one row that expects the XML error in the log: PEAK is closed by the wrong end tag. For
    // the other rows the log has to stay free of that error.
    QTest::newRow("stats XML, not well-formed") << true << live << QString() << QStringLiteral("stats?sid=1")
                                                << QByteArray("<SHOUTCASTSERVER><PEAK>3</SHOUTCASTSERVER>") << -1 << true;
    // A negative count from the server showed on the panel as an audience of -5.
    QTest::newRow("JSON, negative count") << false << live << QString() << json << icestats(source("/live", -5)) << -1
                                          << false;
    QTest::newRow("status2, negative count")
        << false << live << QString() << status2 << QByteArray("/live,,My Radio,-2,Desc,Song,url\n") << -1 << false;
    QTest::newRow("7.html, negative count") << true << live << QString() << QStringLiteral("7.html")
                                            << QByteArray("<html><body>-3,1,12,100,4,128,Artist - Title</body></html>")
                                            << -1 << false;
    QTest::newRow("stats XML, negative count")
        << true << live << QString() << QStringLiteral("stats?sid=1")
        << QByteArray("<SHOUTCASTSERVER><CURRENTLISTENERS>-9</CURRENTLISTENERS></SHOUTCASTSERVER>") << -1 << false;
    QTest::newRow("stats XML, without the element")
        << true << live << QString() << QStringLiteral("stats?sid=1")
        << QByteArray("<SHOUTCASTSERVER><PEAKLISTENERS>3</PEAKLISTENERS></SHOUTCASTSERVER>") << -1 << false;
}

// Makes one request without a timer or a login and compares signal, getter and log. The signal is
// expected for pages without a usable count as well, carrying -1, so waiting for it also tells
// that parsing is over.
void ListenerStatisticsTest::parsesTheStationsOwnCount()
{
    QFETCH(bool, isShoutcast);
    QFETCH(QString, mount);
    QFETCH(QString, statisticsMount);
    QFETCH(QString, page);
    QFETCH(QByteArray, body);
    QFETCH(int, count);
    QFETCH(bool, hasXmlError);
    RavixTest::LogCapture log;
    std::unique_ptr<Streamer> client;
    if (isShoutcast) {
        client = std::make_unique<Shoutcast>(false);
    } else {
        client = std::make_unique<Icecast>(false);
    }
    client->setStationName(QStringLiteral("stats"));
    client->setMountpoint(mount);
    if (!statisticsMount.isEmpty()) {
        client->setCustomListenersMountpoint(statisticsMount);
    }
    client->setCustomListenersURL(bodyUrl(body, page));
    QSignalSpy counts(client.get(), &Streamer::listenerCountAvailableSignal);
    client->requestListenerCount();
    QVERIFY(counts.wait(kReplyTimeoutMs));
    QCOMPARE(counts.at(0).at(0).toInt(), count);
    QCOMPARE(client->getListenerCount(), count);
    QCOMPARE(log.contains(QtInfoMsg, QStringLiteral("[stats] XML Error: ")), hasXmlError);
}

// The client is not expected to know this page name, so the 5 in the body must not be taken as a
// count, and the polling has to end by itself after five requests.
void ListenerStatisticsTest::unknownPageStopsAfterFiveTicks()
{
    ProbedIcecast client;
    client.setStationName(QStringLiteral("unknown"));
    const QString url = bodyUrl("{\"listeners\":5}", QStringLiteral("listeners.txt"));
    client.setCustomListenersURL(url);
    client.setUpdateListenerCountInterval(100);
    client.setStateForTest(Streamer::Streaming);
    QSignalSpy counts(&client, &Streamer::listenerCountAvailableSignal);
    QCOMPARE(client.startListenerCountUpdates(), Streamer::NoError);
    QTRY_VERIFY_WITH_TIMEOUT(!client.isListenerTimerActive(), 10000);
    // The timer can stop while the last reply is still on its way, hence a separate wait for the
    // fifth signal.
    QTRY_COMPARE_WITH_TIMEOUT(counts.count(), 5, kReplyTimeoutMs);
    // Three intervals of 100 ms, in which a sixth request would show up.
    QTest::qWait(300);
    int asked = 0;
    for (const Request& request : requests()) {
        asked += url.endsWith(request.path) ? 1 : 0;
    }
    QCOMPARE(asked, 5);
    // Each reply reports the count it had: none.
    for (const QList<QVariant>& count : counts) {
        QCOMPARE(count.at(0).toInt(), -1);
    }
}

// Two limits, since neither catches both cases: the flood passes 1048576 bytes (1024 * 1024),
// while the trickle stays small and runs into the time limit.
void ListenerStatisticsTest::answerWithoutEndFailsThePoll_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("body without end at full speed") << QStringLiteral("/flood")
                                                    << QStringLiteral("Body larger than 1048576 bytes");
    QTest::newRow("body trickling") << QStringLiteral("/trickle")
                                    << QStringLiteral("Request not finished within 5000 ms");
}

// A server whose statistics page never ended grew the program by 100 MB a second, and the
// page's end then held the GUI thread (and every station's audio) for minutes.
void ListenerStatisticsTest::answerWithoutEndFailsThePoll()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    ProbedIcecast client;
    client.setStationName(QStringLiteral("endless"));
    client.setCustomListenersURL(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
    client.setUpdateListenerCountInterval(1000);
    QSignalSpy failures(&client.statisticsWebManager(), &WebManager::errorOccurred);
    QSignalSpy counts(&client, &Streamer::listenerCountAvailableSignal);
    client.requestListenerCount();
    QVERIFY(failures.wait(kAbortTimeoutMs));
    const QString message = failures.at(0).at(0).toString();
    QVERIFY2(message.endsWith(QStringLiteral("Error string: ") + reason), qPrintable(message));
    // The poll failed like one without statistics: no count, nothing parsed.
    QCOMPARE(counts.count(), 0);
    QCOMPARE(client.getListenerCount(), -1);
}

// With no custom URL the client builds the pages from address, port and stream id, and starts with
// two candidates. The server has no /7.html, /stats?sid=1 reports 17, and later ticks have to ask
// the second alone.
void ListenerStatisticsTest::shoutcastAsksOnlyThePageThatGaveACount()
{
    ProbedShoutcast client;
    client.setStationName(QStringLiteral("sc"));
    client.setAddress(QStringLiteral("127.0.0.1"));
    client.setPort(m_port);
    client.setStreamId(1);
    client.setUpdateListenerCountInterval(200);
    client.setStateForTest(Streamer::Streaming);
    // The log already holds requests of earlier tests; mid(askedBefore) further down drops them.
    const int askedBefore = int(requests().size());
    QSignalSpy counts(&client, &Streamer::listenerCountAvailableSignal);
    QCOMPARE(client.startListenerCountUpdates(), Streamer::NoError);
    QTRY_VERIFY_WITH_TIMEOUT(counts.count() >= 3, kReplyTimeoutMs);
    client.stopListenerCountUpdates();
    QTest::qWait(300);
    QCOMPARE(counts.at(0).at(0).toInt(), 17);
    QCOMPARE(client.getListenerCount(), 17);
    const QList<Request> asked = requests().mid(askedBefore);
    int sevenHtml = 0;
    int stats = 0;
    for (const Request& request : asked) {
        sevenHtml += request.path == QLatin1String("/7.html") ? 1 : 0;
        stats += request.path == QLatin1String("/stats?sid=1") ? 1 : 0;
        QCOMPARE(header(request, QStringLiteral("Connection")), QStringLiteral("close"));
        QCOMPARE(header(request, QStringLiteral("User-Agent")),
                 QString::fromLatin1(Ravix::kUserAgent) + QStringLiteral(" (Mozilla Compatible)"));
    }
    // The first tick asks both pages; the 404 of the first gives no call at all.
    QCOMPARE(sevenHtml, 1);
    // A lower bound: three signals need three answered requests, and a further tick may have come
    // before the stop.
    QVERIFY(stats >= 3);
}

// Nothing here runs the event loop, so no tick fires and no request is sent; the test compares
// return values and timer settings alone.
void ListenerStatisticsTest::pollingControl()
{
    ProbedIcecast client;
    client.setUpdateListenerCountInterval(10000);
    client.setStateForTest(Streamer::Connecting);
    QCOMPARE(client.startListenerCountUpdates(), Streamer::NotStreaming);
    QVERIFY(!client.isListenerTimerActive());

    client.setStateForTest(Streamer::Streaming);
    QCOMPARE(client.startListenerCountUpdates(), Streamer::NoError);
    QVERIFY(client.isListenerTimerActive());
    // The timer starts with 1000 ms although the interval is 10000, so the first count doesn't
    // wait for a whole interval.
    QCOMPARE(client.listenerTimerInterval(), 1000);
    // A new interval applies at once.
    client.setUpdateListenerCountInterval(3000);
    QVERIFY(client.isListenerTimerActive());
    QCOMPARE(client.listenerTimerInterval(), 3000);
    // 0 means no polling: it stops the timer and starts none.
    client.setUpdateListenerCountInterval(0);
    QVERIFY(!client.isListenerTimerActive());
    QCOMPARE(client.startListenerCountUpdates(), Streamer::NoError);
    QVERIFY(!client.isListenerTimerActive());
    // After 0 a new interval doesn't start polling by itself; that takes the next start call.
    client.setUpdateListenerCountInterval(5000);
    QVERIFY(!client.isListenerTimerActive());
    QCOMPARE(client.startListenerCountUpdates(), Streamer::NoError);
    QVERIFY(client.isListenerTimerActive());
    // A stop holds until an interval is given again: a start alone, as a new login makes one,
    // polls nothing.
    QCOMPARE(client.stopListenerCountUpdates(), Streamer::NoError);
    QVERIFY(!client.isListenerTimerActive());
    QCOMPARE(client.startListenerCountUpdates(), Streamer::NoError);
    QVERIFY(!client.isListenerTimerActive());
}

RAVIX_TEST_GUILESS_MAIN(ListenerStatisticsTest)
#include "ListenerStatisticsTest.moc"
