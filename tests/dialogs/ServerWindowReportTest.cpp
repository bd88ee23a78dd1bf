// The Server Manager's report of each way a connection test ends, against the python3 peer
// and a raw libsrt peer, and the bounds put on what a server says in those reports.

#include <functional>

#include <QMessageBox>
#include <QString>
#include <QTest>

#include "LinkTestSupport.h"
#include "RavixTest.h"
#include "ServerWindowConnectionRun.h"
#include "ServerWindowProbe.h"
#include "StreamService.h"
#include "core/SettingsManager.h"
#include "link/RavixSrtFrame.h"

using namespace ServerWindowRun;

namespace {

const char kLinkPassword[] = "link-secret";
const QString kCutMark = QStringLiteral("\n[\u2026]");
constexpr int kMaxServerTextChars = 2048;

// How the Link peer answers the hello; an empty answer: it hangs up instead.
QByteArray helloAnswer(const QByteArray& json)
{
    return RavixSrtFrame::encodeFrame(RavixSrtFrame::Hello, json);
}

QByteArray errorAnswer(const QString& message)
{
    return RavixSrtFrame::encodeErrorFrame(message);
}

// A control character other than the line feed, or a half of a pair standing alone.
qsizetype firstUnwantedAt(const QString& text)
{
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        const bool isLonePair = (c.isHighSurrogate() && (at + 1 >= text.size() || !text.at(at + 1).isLowSurrogate())) ||
                                (c.isLowSurrogate() && (at == 0 || !text.at(at - 1).isHighSurrogate()));
        if ((c != QLatin1Char('\n') && c.category() == QChar::Other_Control) || isLonePair) {
            return at;
        }
    }
    return -1;
}

// Up to 60 KiB of a server's text with tabs, ESC, NUL, DEL and CR LF line ends, and the same as the
// operator must see it.
void controlFlood(QString& sent, QString& shown)
{
    const QString sentLine = QStringLiteral("word\tword \x1b[31mred\x1b[0m \x7f\u0085") + QString(960, QLatin1Char('x')) +
                             QChar(0) + QStringLiteral("\r\n");
    const QString shownLine = QStringLiteral("wordword [31mred[0m ") + QString(960, QLatin1Char('x')) +
                              QStringLiteral("\n");
    // Escaped in the frame's JSON it still fits the frame's 64 KiB.
    while (sent.size() + sentLine.size() <= 60 * 1024) {
        sent += sentLine;
        shown += shownLine;
    }
}

// The one box of a failed test: its icon, title and whole text, the client's last error after
// it where the text has details.
void checkFailureBox(const Outcome& outcome, int icon, const QString& text, bool hasDetails)
{
    const RavixTest::DialogAnswerer::Dialog& box = outcome.dialogs.first();
    QCOMPARE(int(box.icon), icon);
    QCOMPARE(box.title, QStringLiteral("Connection failed"));
    QCOMPARE(box.text, hasDetails ? text + outcome.clientLastError : text);
}

} // namespace

class ServerWindowReportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void sourceOutcomes_data();
    void sourceOutcomes();
    void linkOutcomes_data();
    void linkOutcomes();
    void floodedReplyIsCut();

private:
    RavixTest::StreamService m_icecast;
    QString m_password;
    int m_mountNumber = 0;
};

void ServerWindowReportTest::initTestCase()
{
    QCOMPARE(store()->init(QString()), SettingsManager::Success);
    QVERIFY2(m_icecast.readShared(), qPrintable(m_icecast.errorText()));
    m_password = m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    QVERIFY(!m_password.isEmpty());
}

void ServerWindowReportTest::init()
{
    store()->servers.clear();
    store()->stations.clear();
    store()->securitySettings = SettingsManager::SecuritySettings();
}

void ServerWindowReportTest::sourceOutcomes_data()
{
    QTest::addColumn<int>("serverType");
    QTest::addColumn<QString>("peerMode");
    QTest::addColumn<bool>("isEncrypted");
    QTest::addColumn<int>("icon");
    // The whole text, but for the client's last error after it where hasDetails.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hasDetails");

    const int critical = QMessageBox::Critical;
    const int information = QMessageBox::Information;
    // Markup and line ends arrive as the server sent them, CR LF as one line feed.
    QTest::newRow("Icecast, markup in a 500") << 1 << "reply-markup-500" << false << critical
                                              << unexpectedAnswerText() + "HTTP/1.0 500 <b>x</b>\n\n" << false;
    QTest::newRow("Icecast, a bare text line") << 1 << "reply-bare-text" << false << critical
                                               << unexpectedAnswerText() + "hello there\n" << false;
    // Encryption on: no hint about TLS.
    QTest::newRow("Icecast over TLS, closed after the login") << 1 << "tls-read-close" << true << information
                                                              << closedText(QString()) << true;
    // The Shoutcast client logs in on the form's port plus one, which never completes its connect.
    QTest::newRow("Shoutcast, full backlog") << 2 << "backlog" << false << information << timedOutText() << false;
}

void ServerWindowReportTest::sourceOutcomes()
{
    QFETCH(int, serverType);
    QFETCH(QString, peerMode);
    QFETCH(bool, isEncrypted);
    QFETCH(int, icon);
    QFETCH(QString, text);
    QFETCH(bool, hasDetails);

    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(peerMode), qPrintable(peer.errorText()));
    const int peerPort = peer.intValue(QStringLiteral("PEER_PORT"));
    QVERIFY(peerPort > 1);
    if (serverType == 1) {
        Server record = icecastRecord(QStringLiteral("/report-test-%1").arg(++m_mountNumber), peerPort, m_password);
        record.useEncryption = isEncrypted;
        store()->servers = {record};
        // The peer's certificate is self-signed.
        store()->securitySettings.allowSelfSignedCertificates = isEncrypted;
    } else {
        store()->servers = {shoutcastRecord(peerPort - 1, m_password)};
    }
    Manager m;

    const Outcome outcome = runChecked(m, {m_password});
    if (QTest::currentTestFailed()) {
        return;
    }
    checkFailureBox(outcome, icon, text, hasDetails);
    if (QTest::currentTestFailed()) {
        return;
    }
    if (hasDetails) {
        QVERIFY2(!outcome.clientLastError.isEmpty(), "the client recorded no error");
    }
}

void ServerWindowReportTest::linkOutcomes_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("icon");
    // The whole text, but for the client's last error after it where hasDetails.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hasDetails");

    const int critical = QMessageBox::Critical;
    QTest::newRow("status other than ok, no message")
        << helloAnswer(R"({"status":"denied"})") << critical << linkRejectedText(QStringLiteral("Unknown error"))
        << false;
    QTest::newRow("error frame") << errorAnswer(QStringLiteral("No room")) << critical
                                 << linkRejectedText(QStringLiteral("No room")) << false;
    // Reached, then hung up: it once said the server could not be reached.
    QTest::newRow("hangs up after the hello") << QByteArray() << int(QMessageBox::Information) << closedText(QString())
                                              << true;

    // A Link server's message is outside text like a source server's reply.
    QTest::newRow("message with control characters")
        << errorAnswer(QStringLiteral("one\r\ntwo\rthree\tfour\x1b[0m\x7f\u0085five") + QChar(0) + QStringLiteral("\n"))
        << critical << linkRejectedText(QStringLiteral("one\ntwothreefour[0mfive\n")) << false;
    const QString full(kMaxServerTextChars, QLatin1Char('a'));
    QTest::newRow("message of exactly the bound") << errorAnswer(full) << critical << linkRejectedText(full) << false;
    QTest::newRow("message one above the bound") << errorAnswer(full + QLatin1Char('b')) << critical
                                                 << linkRejectedText(full + kCutMark) << false;
    // A character of two UTF-16 units across the bound is dropped whole.
    const QString pairAtBound = full.left(kMaxServerTextChars - 1) + QStringLiteral("\U0001F600b");
    QTest::newRow("pair across the bound") << errorAnswer(pairAtBound) << critical
                                           << linkRejectedText(full.left(kMaxServerTextChars - 1) + kCutMark) << false;
    QString sent;
    QString shown;
    controlFlood(sent, shown);
    QTest::newRow("60 KiB message") << errorAnswer(sent) << critical
                                    << linkRejectedText(shown.left(kMaxServerTextChars) + kCutMark) << false;
}

void ServerWindowReportTest::linkOutcomes()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, icon);
    QFETCH(QString, text);
    QFETCH(bool, hasDetails);

    const QString password = QString::fromLatin1(kLinkPassword);
    LinkTest::RawPeer peer;
    const int port = LinkTest::freeUdpPort();
    QVERIFY(port > 0);
    QVERIFY(peer.listen(port, LinkTest::passphraseFor(password)));
    store()->servers = {linkRecord(port, password)};
    Manager m;

    const Outcome outcome = runChecked(m, {password}, [&]() {
        RavixSrtFrame::DecodedFrame hello;
        QVERIFY(peer.waitAccepted(10000));
        QVERIFY(peer.nextFrameOfType(RavixSrtFrame::Hello, hello, 5000));
        if (answer.isEmpty()) {
            peer.close();
        } else {
            QVERIFY(peer.send(answer));
        }
    });
    if (QTest::currentTestFailed()) {
        return;
    }
    checkFailureBox(outcome, icon, text, hasDetails);
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(firstUnwantedAt(outcome.dialogs.first().text), qsizetype(-1));
}

// A source server's refusal of 60 KiB in long lines with control characters.
void ServerWindowReportTest::floodedReplyIsCut()
{
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(QStringLiteral("reply-control-flood")), qPrintable(peer.errorText()));
    store()->servers = {icecastRecord(QStringLiteral("/report-test-flood"), peer.intValue(QStringLiteral("PEER_PORT")),
                                      m_password)};
    Manager m;

    const Outcome outcome = runChecked(m, {m_password});
    if (QTest::currentTestFailed()) {
        return;
    }
    const QString text = outcome.dialogs.first().text;
    QCOMPARE(outcome.dialogs.first().icon, QMessageBox::Critical);
    const QString head = unexpectedAnswerText() + QStringLiteral("HTTP/1.0 500 Internal Server Error\n\n");
    QVERIFY2(text.startsWith(head), qPrintable(text.left(head.size())));
    QVERIFY(text.endsWith(kCutMark));
    const QString reply = text.mid(unexpectedAnswerText().size()).chopped(kCutMark.size());
    QCOMPARE(reply.size(), kMaxServerTextChars);
    QCOMPARE(firstUnwantedAt(text), qsizetype(-1));
    // Only the control characters went: what follows an ESC and the line breaks stay.
    QVERIFY2(reply.contains(QStringLiteral("wordword [31mred[0m")), qPrintable(reply.left(200)));
    QVERIFY(reply.count(QLatin1Char('\n')) >= 3);
}

RAVIX_TEST_MAIN(ServerWindowReportTest)
#include "ServerWindowReportTest.moc"
