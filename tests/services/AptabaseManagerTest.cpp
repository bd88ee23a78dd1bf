/*
 * Sends events through AptabaseManager to a local web server and checks what arrived, and what the
 * manager records and logs when an event is dropped or fails. Initialisation reads the server's
 * port and the path of its request log, and installs an application-wide event filter that counts
 * released network replies. A send then waits for that count to rise, after which the test looks
 * up its own requests in the shared log by app key. This works only because each test makes fresh
 * keys and sends one event at a time.
 */
#include <QtTest>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUuid>

#include "LogCapture.h"
#include "RavixTest.h"
#include "services/AptabaseManager.h"

// Counts the network replies handed back to the event loop for deletion, the one sign that a
// reply was judged which the manager leaves when it logs nothing.
class ReleasedReplies : public QObject
{
    Q_OBJECT

public:
    // Grows over the whole run and is not reset, so callers compare it with a value taken before
    // their own send.
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // DeferredDelete is what deleteLater posts. The reply is still a complete object when the
        // filter sees the event, so the cast can recognise it.
        if (event->type() == QEvent::DeferredDelete && qobject_cast<QNetworkReply*>(watched)) {
            ++count;
        }
        // Returning false lets the event go on to its target; returning true would swallow it and
        // the reply would not be deleted.
        return false;
    }
};

// The analytics client against the python web server of tests/services, which records every
// request it gets; every event goes to it on 127.0.0.1 or to a closed loopback port.
class AptabaseManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void eventIsPostedAsCompactJson();
    void eventsCarryPropsSessionAndDebugFlag();
    void eventWithoutKeyOrBaseUrlIsDropped_data();
    void eventWithoutKeyOrBaseUrlIsDropped();
    void appKeyRegionPicksBaseUrl_data();
    void appKeyRegionPicksBaseUrl();
    void explicitBaseUrlWinsInEitherOrder();
    void repliesAreJudged_data();
    void repliesAreJudged();

private:
    QString httpBase(const QString& path = QString()) const;
    static QString newKey();
    QList<QJsonObject> requestsWithKey(const QString& key) const;
    static QString headerValue(const QJsonObject& record, const QString& name);
    // Records the event and waits until its reply has been judged and released.
    void sendAndWait(AptabaseManager& manager, const QVariantMap& props = {});

    // Port numbers by name, filled by initTestCase; httpBase reads the "http" entry.
    QJsonObject m_ports;
    // Reopened and read from the start on each look-up, since the server keeps adding to it during
    // the run.
    QString m_requestLog;
    ReleasedReplies m_released;
};

namespace {

// Upper limit for one reply; the wait ends as soon as the reply is released.
const int kReplyTimeoutMs = 10000;

// Looks up one KEY=value line in os-release and strips the quotes, so VERSION_ID="12" gives 12. A
// missing file or key gives an empty string.
QString osReleaseValue(const QString& name)
{
    QFile file(QStringLiteral("/etc/os-release"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // The '=' is part of the match, so asking for ID does not stop at an ID_LIKE line, and
        // matching from the start of the line keeps it off VERSION_ID.
        if (line.startsWith(name + QLatin1Char('='))) {
            QString value = line.mid(name.size() + 1);
            value.remove(QLatin1Char('"'));
            return value;
        }
    }
    return QString();
}

} // namespace

// Qt Test runs this first and skips the test functions if it fails, so they can rely on the port
// and the log path.
void AptabaseManagerTest::initTestCase()
{
    const QString webDir = qEnvironmentVariable("RAVIX_WEB_TEST_DIR");
    QVERIFY2(!webDir.isEmpty(), "RAVIX_WEB_TEST_DIR is not set; run through ctest so the server fixture starts");
    m_requestLog = webDir + QStringLiteral("/state/requests.jsonl");
    QFile ports(webDir + QStringLiteral("/state/ports.json"));
    QVERIFY2(ports.open(QIODevice::ReadOnly), qPrintable(ports.fileName()));
    m_ports = QJsonDocument::fromJson(ports.readAll()).object();
    QVERIFY(m_ports.contains(QStringLiteral("http")));
    // A filter on the application object sees events for the objects of the main thread, so
    // replies are counted without access to the manager's internals.
    qApp->installEventFilter(&m_released);
}

QString AptabaseManagerTest::httpBase(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_ports.value(QStringLiteral("http")).toInt()).arg(path);
}

QString AptabaseManagerTest::newKey()
{
    // The random part keeps one test's records apart from another's in the shared log. With the
    // DEV prefix, the key's own region address is not the test server, so a request found in the
    // log proves that the explicit base URL was used.
    return QStringLiteral("A-DEV-") + QUuid::createUuid().toString(QUuid::Id128);
}

// Returns the matching records in log order. A log that cannot be opened gives the same empty list
// as no match.
QList<QJsonObject> AptabaseManagerTest::requestsWithKey(const QString& key) const
{
    QList<QJsonObject> records;
    QFile log(m_requestLog);
    if (!log.open(QIODevice::ReadOnly)) {
        return records;
    }
    while (!log.atEnd()) {
        // The log holds one JSON object per line. A line that does not parse becomes an empty
        // object, whose missing App-Key matches no generated key.
        const QJsonObject record = QJsonDocument::fromJson(log.readLine()).object();
        if (headerValue(record, QStringLiteral("App-Key")) == key) {
            records.append(record);
        }
    }
    return records;
}

QString AptabaseManagerTest::headerValue(const QJsonObject& record, const QString& name)
{
    // Headers are stored as [name, value] pairs. Names are compared without case, as HTTP treats
    // them, and the first match wins.
    const QJsonArray headers = record.value(QStringLiteral("headers")).toArray();
    for (const QJsonValue& header : headers) {
        const QJsonArray pair = header.toArray();
        if (pair.at(0).toString().compare(name, Qt::CaseInsensitive) == 0) {
            return pair.at(1).toString();
        }
    }
    return QString();
}

void AptabaseManagerTest::sendAndWait(AptabaseManager& manager, const QVariantMap& props)
{
    // Taken before the event is recorded, so that only a later release ends the wait. The counter
    // does not know whose reply it saw, so sends must not overlap.
    const int released = m_released.count;
    manager.recordEvent(QStringLiteral("start"), props);
    // The macro runs the event loop while it polls, which lets the request proceed and the
    // deferred deletion be delivered. On timeout it marks the test failed and returns from this
    // helper only.
    QTRY_VERIFY_WITH_TIMEOUT(m_released.count > released, kReplyTimeoutMs);
}

void AptabaseManagerTest::eventIsPostedAsCompactJson()
{
    AptabaseManager manager;
    manager.setBaseUrl(httpBase());
    const QString key = newKey();
    manager.setAppKey(key);
    // Capturing starts after the setup, so the check for an empty log covers the send alone.
    RavixTest::LogCapture log;
    sendAndWait(manager, {{QStringLiteral("n"), 3}, {QStringLiteral("ok"), true}, {QStringLiteral("tags"), QStringList{QStringLiteral("a")}}});

    QCOMPARE(manager.getLastErrorCode(), 0);
    QVERIFY(log.messages().isEmpty());
    const QList<QJsonObject> requests = requestsWithKey(key);
    QCOMPARE(requests.size(), 1);
    const QJsonObject request = requests.first();
    QCOMPARE(request.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    QCOMPARE(request.value(QStringLiteral("path")).toString(), QStringLiteral("/api/v0/event"));
    QCOMPARE(headerValue(request, QStringLiteral("Content-Type")), QStringLiteral("application/json"));
    QCOMPARE(headerValue(request, QStringLiteral("User-Agent")), QStringLiteral("RAVIX 1.2.2"));

    const QString body = request.value(QStringLiteral("body")).toString();
    // This can cover the whole body because none of the values expected in it contains a space.
    QVERIFY2(!body.contains(QLatin1Char(' ')) && !body.contains(QLatin1Char('\n')), qPrintable(body));
    const QJsonObject event = QJsonDocument::fromJson(body.toUtf8()).object();
    // QJsonObject returns its keys sorted, so this checks which keys exist, not their order in the
    // body.
    QCOMPARE(event.keys(), QStringList({QStringLiteral("eventName"), QStringLiteral("props"), QStringLiteral("sessionId"),
                                        QStringLiteral("systemProps"), QStringLiteral("timestamp")}));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                .match(event.value(QStringLiteral("timestamp")).toString()).hasMatch());
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                .match(event.value(QStringLiteral("sessionId")).toString()).hasMatch());
    QCOMPARE(event.value(QStringLiteral("eventName")).toString(), QStringLiteral("start"));
    // The number, boolean and list must keep their JSON types: 3 must not arrive as "3".
    QCOMPARE(QJsonDocument(event.value(QStringLiteral("props")).toObject()).toJson(QJsonDocument::Compact),
             QByteArray(R"({"n":3,"ok":true,"tags":["a"]})"));

    // The system's own record of its name and version, and the locale of the environment.
    const QString localeVariable = qEnvironmentVariable("LC_ALL");
    // Drops the encoding and uses a hyphen: "C.UTF-8" becomes "C", and "de_DE.UTF-8" would become
    // "de-DE".
    const QString locale = localeVariable.section(QLatin1Char('.'), 0, 0).replace(QLatin1Char('_'), QLatin1Char('-'));
    const QJsonObject expected{
        {QStringLiteral("isDebug"), false},
        {QStringLiteral("osName"), osReleaseValue(QStringLiteral("ID"))},
        {QStringLiteral("osVersion"), osReleaseValue(QStringLiteral("VERSION_ID"))},
        {QStringLiteral("locale"), locale},
        {QStringLiteral("appVersion"), QStringLiteral("1.2.2")},
        {QStringLiteral("appBuildNumber"), QString()},
        {QStringLiteral("sdkVersion"), QStringLiteral("RAVIX@1.2.2")},
    };
    // Compares whole objects, so an extra or missing key fails too; appBuildNumber must be present
    // as an empty string.
    QCOMPARE(event.value(QStringLiteral("systemProps")).toObject(), expected);
    // Pins the environment the test expects. Without these two checks, an empty look-up here could
    // agree with an equally empty value from the manager.
    QCOMPARE(expected.value(QStringLiteral("osName")).toString(), QStringLiteral("debian"));
    QCOMPARE(locale, QStringLiteral("C"));
}

void AptabaseManagerTest::eventsCarryPropsSessionAndDebugFlag()
{
    AptabaseManager manager;
    manager.setBaseUrl(httpBase());
    const QString key = newKey();
    manager.setAppKey(key);
    sendAndWait(manager);
    // Switched between two sends of one manager, to show that the flag affects later events and
    // leaves the session unchanged.
    manager.setDebug(true);
    sendAndWait(manager);
    AptabaseManager other;
    other.setBaseUrl(httpBase());
    // Sharing the key puts all three requests in one list and shows that the session belongs to
    // the object, not to the key.
    other.setAppKey(key);
    sendAndWait(other);

    const QList<QJsonObject> requests = requestsWithKey(key);
    QCOMPARE(requests.size(), 3);
    QList<QJsonObject> events;
    for (const QJsonObject& request : requests) {
        events.append(QJsonDocument::fromJson(request.value(QStringLiteral("body")).toString().toUtf8()).object());
    }
    // The server answers in any order; the session tells the objects apart.
    const auto isDebug = [](const QJsonObject& event) {
        // A missing flag would also read as false; the exact systemProps comparison in
        // eventIsPostedAsCompactJson is what requires the key.
        return event.value(QStringLiteral("systemProps")).toObject().value(QStringLiteral("isDebug")).toBool();
    };
    const QString session = events.at(0).value(QStringLiteral("sessionId")).toString();
    QCOMPARE(events.at(1).value(QStringLiteral("sessionId")).toString(), session);
    QVERIFY(events.at(2).value(QStringLiteral("sessionId")).toString() != session);
    QVERIFY(!isDebug(events.at(0)));
    QVERIFY(isDebug(events.at(1)));
    QVERIFY(!isDebug(events.at(2)));
    for (const QJsonObject& event : std::as_const(events)) {
        // Needed before the emptiness check, because toObject() turns a missing value into an
        // empty object as well.
        QVERIFY(event.value(QStringLiteral("props")).isObject());
        QVERIFY(event.value(QStringLiteral("props")).toObject().isEmpty());
    }
}

void AptabaseManagerTest::eventWithoutKeyOrBaseUrlIsDropped_data()
{
    QTest::addColumn<bool>("setsKey");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("debugLine");

    QTest::newRow("no key") << false << "AptabaseManager::recordEvent: No Aptabase app key set"
                            << "AptabaseManager: No app key set, dropping event: start";
    QTest::newRow("empty base URL") << true << "AptabaseManager::recordEvent: Could not determine Aptabase base URL"
                                    << "AptabaseManager: No base URL, dropping event: start";
}

void AptabaseManagerTest::eventWithoutKeyOrBaseUrlIsDropped()
{
    QFETCH(bool, setsKey);
    QFETCH(QString, record);
    QFETCH(QString, debugLine);

    AptabaseManager manager;
    // Each row takes away one setting and keeps the other. In the empty URL row the key is valid,
    // yet its region address must not step in for the explicit empty one.
    manager.setBaseUrl(setsKey ? QString() : httpBase());
    const QString key = newKey();
    if (setsKey) {
        manager.setAppKey(key);
    }
    RavixTest::LogCapture log;
    const int released = m_released.count;
    // Called directly, since sendAndWait would run into its timeout when no reply comes.
    manager.recordEvent(QStringLiteral("start"), {});

    // Code 2 marks an event dropped before sending; repliesAreJudged expects 1 for a failed send,
    // and 0 means no error.
    QCOMPARE(manager.getLastErrorCode(), 2);
    QCOMPARE(manager.getLastErrorMessage(), record);
    QVERIFY(log.hasMessage(QtCriticalMsg, record));
    QVERIFY(log.hasMessage(QtDebugMsg, debugLine));
    // Nothing was sent, so no reply comes back.
    QCoreApplication::processEvents();
    QCOMPARE(m_released.count, released);
    QVERIFY(requestsWithKey(key).isEmpty());
}

void AptabaseManagerTest::appKeyRegionPicksBaseUrl_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("baseUrl");

    const QString eu = QStringLiteral("https://eu.aptabase.com");
    const QString us = QStringLiteral("https://us.aptabase.com");
    QTest::newRow("EU") << "A-EU-1234567890" << eu;
    QTest::newRow("DEV") << "A-DEV-1234567890" << "https://localhost:5251";
    QTest::newRow("US") << "A-US-1234567890" << us;
    // Keys that fit neither the EU nor the DEV form fall back to the US address, and the lower
    // case row shows that the prefix is case-sensitive.
    QTest::newRow("unknown prefix") << "xyz" << us;
    QTest::newRow("empty") << "" << us;
    QTest::newRow("lower case") << "a-eu-1" << us;
}

void AptabaseManagerTest::appKeyRegionPicksBaseUrl()
{
    QFETCH(QString, key);
    QFETCH(QString, baseUrl);

    // Only the mapping is called, so no request goes to these addresses.
    QCOMPARE(AptabaseManager::baseUrlForAppKey(key), baseUrl);
}

void AptabaseManagerTest::explicitBaseUrlWinsInEitherOrder()
{
    // A DEV key alone would send to localhost:5251; the explicit address must win.
    AptabaseManager before;
    const QString beforeKey = newKey();
    before.setBaseUrl(httpBase());
    before.setAppKey(beforeKey);
    sendAndWait(before);
    AptabaseManager after;
    const QString afterKey = newKey();
    after.setAppKey(afterKey);
    after.setBaseUrl(httpBase());
    sendAndWait(after);

    QCOMPARE(before.getLastErrorCode(), 0);
    QCOMPARE(after.getLastErrorCode(), 0);
    // A record in the local server's log is the proof of the destination; an event sent elsewhere
    // would leave none.
    QCOMPARE(requestsWithKey(beforeKey).size(), 1);
    QCOMPARE(requestsWithKey(afterKey).size(), 1);
}

void AptabaseManagerTest::repliesAreJudged_data()
{
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<int>("status"); // -1: delivered, nothing recorded

    // The manager appends its own path to the base URL, so this row posts to
    // /status/202/api/v0/event.
    QTest::newRow("202") << httpBase(QStringLiteral("/status/202")) << -1;
    QTest::newRow("204") << httpBase(QStringLiteral("/status/204")) << -1;
    QTest::newRow("400 with JSON body") << httpBase(QStringLiteral("/status/400")) << 400;
    // Listening without a port number makes the system choose a free one; closing the server again
    // leaves an address that should refuse the connection.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString closedUrl = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    // No HTTP answer arrives here, so the status is reported as 0.
    QTest::newRow("closed port") << closedUrl << 0;
}

void AptabaseManagerTest::repliesAreJudged()
{
    QFETCH(QString, baseUrl);
    QFETCH(int, status);

    AptabaseManager manager;
    manager.setBaseUrl(baseUrl);
    manager.setAppKey(newKey());
    RavixTest::LogCapture log;
    sendAndWait(manager);

    // A delivered event must be silent: no error recorded and nothing logged at any level.
    if (status < 0) {
        QCOMPARE(manager.getLastErrorCode(), 0);
        QVERIFY2(log.messages().isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
        return;
    }
    QCOMPARE(manager.getLastErrorCode(), 1);
    const QString message = manager.getLastErrorMessage();
    const QStringList lines = message.split(QLatin1Char('\n'));
    // Splitting at newlines gives exactly five lines only because the expected response bodies
    // contain no line break.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(0), QStringLiteral("AptabaseManager::onReplyFinished: Failed to send event"));
    QCOMPARE(lines.at(1), QStringLiteral("HTTP status: %1").arg(status));
    QCOMPARE(lines.at(2), QStringLiteral("URL: ") + baseUrl + QStringLiteral("/api/v0/event"));
    // The error number differs between a rejected request and a refused connection, so only a
    // non-zero number and some text in parentheses are required.
    QVERIFY2(QRegularExpression(QStringLiteral("^QNetworkReply error: [1-9]\\d* \\(.+\\)$")).match(lines.at(3)).hasMatch(),
             qPrintable(lines.at(3)));
    const QString body = status == 400 ? QStringLiteral("{\"status\": 400}") : QString();
    QCOMPARE(lines.at(4), QStringLiteral("Response body: ") + body);
    // The full five-line message is expected twice, once as critical and once as debug output.
    QVERIFY(log.hasMessage(QtCriticalMsg, message));
    QVERIFY(log.hasMessage(QtDebugMsg, message));
}

// The moc output is included below because the Q_OBJECT classes are defined in this source file,
// not in a header.
RAVIX_TEST_MAIN(AptabaseManagerTest)
#include "AptabaseManagerTest.moc"
