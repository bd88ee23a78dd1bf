/*
 * Runs the Server Manager's connection test against real servers, small peers and empty ports, and
 * compares the result box, the button, the client's lifetime and the log with what the case
 * expects. A test writes its records into the shared settings store, builds the dialog on them,
 * and goes through runChecked or runConnectionTest, whose Outcome it then inspects; where that
 * flow does not fit, it clicks the button itself. The icecast ports and password are read once in
 * initTestCase, and init empties the store before each run so that no record or tolerance carries
 * over.
 */
#include <algorithm>
#include <memory>

#include <QButtonGroup>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "LinkTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "ServerWindowConnectionRun.h"
#include "ServerWindowProbe.h"
#include "StartupChild.h"
#include "StreamService.h"
#include "core/SettingsManager.h"
#include "link/RavixSourceServer.h"
#include "streaming/Streamer.h"

using namespace ServerWindowRun;

namespace {

// The password the Link server is started with; the srt-live-transmit passphrase is derived from
// it too.
const char kLinkPassword[] = "secret";

// Security tolerances of a row.
enum Tolerance { SelfSigned = 1, HostnameMismatch = 2, IgnoreAll = 4 };

} // namespace

class ServerWindowConnectionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void sourceLogin_data();
    void sourceLogin();
    void busyMountPoint();
    void linkServer_data();
    void linkServer();
    void startRefusedBeforeConnecting();
    void webRTCAndInvalidFormsStartNoTest();
    void secondTestRightAfterTheFirst();
    void dialogDestroyedDuringTheTest_data();
    void dialogDestroyedDuringTheTest();

private:
    // Port numbers and source password of the shared icecast2, read once in initTestCase and used
    // by the login tests.
    RavixTest::StreamService m_icecast;
    // Raised for each Icecast row of sourceLogin, so the rows log in on /connection-test-1,
    // /connection-test-2 and so on. A mount the server has not yet released from the row before
    // cannot make the next one look busy.
    int m_mountNumber = 0;
};

// A failure here makes Qt Test skip the test functions, so they can rely on an initialised store
// and on the icecast values.
void ServerWindowConnectionTest::initTestCase()
{
    QCOMPARE(store()->init(QString()), SettingsManager::Success);
    QVERIFY2(m_icecast.readShared(), qPrintable(m_icecast.errorText()));
}

// Qt Test calls this before every data row too, not just once per function. The store is one
// instance for the whole process, so the tolerances of one TLS row would otherwise still hold in
// the next.
void ServerWindowConnectionTest::init()
{
    store()->servers.clear();
    store()->stations.clear();
    store()->securitySettings = SettingsManager::SecuritySettings();
}

void ServerWindowConnectionTest::sourceLogin_data()
{
    QTest::addColumn<int>("serverType");
    QTest::addColumn<QString>("address");
    // "plain", "tls" or "free" (icecast2's listeners, or a port nothing listens on), or a peer
    // mode of the python3 peer.
    QTest::addColumn<QString>("listener");
    QTest::addColumn<bool>("isPasswordWrong");
    QTest::addColumn<bool>("isEncrypted");
    QTest::addColumn<bool>("isLegacy");
    // Tolerance flags joined by OR: SelfSigned | HostnameMismatch is 1 | 2 = 3, and 0 allows
    // nothing.
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");
    // The whole text, or its start when details must follow.
    QTest::addColumn<QString>("text");
    // What the details after the text hold; empty: the text is the whole text.
    QTest::addColumn<QString>("details");
    // A text that some log line must contain; empty: the log is searched for secrets only.
    QTest::addColumn<QString>("warning");

    // Kept as int because a value streamed into a row must have the type of its column. In these
    // rows Critical goes with a server that answered and refused, Information with success and
    // with failures where no answer came.
    const int information = QMessageBox::Information;
    const int critical = QMessageBox::Critical;
    const QString ok = QStringLiteral("Connection successful");
    const QString failed = QStringLiteral("Connection failed");
    const QString here = QStringLiteral("127.0.0.1");
    const QString localhost = QStringLiteral("localhost");
    const QString none;
    // clang-format off
    QTest::newRow("Icecast") << 1 << here << "plain" << false << false << false << 0
                             << information << ok << successText() << none << none;
    QTest::newRow("Icecast, legacy protocol") << 1 << here << "plain" << false << false << true << 0
                                              << information << ok << successText() << none << none;
    QTest::newRow("Icecast, wrong password") << 1 << here << "plain" << true << false << false << 0
        << critical << failed << refusedText(QStringLiteral("Reason:\nWrong password or username supplied.")) << none << none;
    // Only the start of the detail is compared, as the error number and wording after it depend on
    // the system.
    QTest::newRow("Icecast, nothing listening") << 1 << here << "free" << false << false << false << 0
        << information << failed << notReachedText() << "Socket error (" << none;
    // The client speaks plain text to a TLS listener, which drops it without a reply; the box must
    // therefore add the hint to turn encryption on.
    QTest::newRow("TLS listener, encryption off") << 1 << here << "tls" << false << false << false << 0
        << information << failed << closedText(tlsOffHint()) << "Socket error (" << none;
    QTest::newRow("TLS, self-signed allowed") << 1 << here << "tls" << false << true << false << int(SelfSigned)
                                              << information << ok << successText() << none << none;
    QTest::newRow("TLS, nothing allowed") << 1 << here << "tls" << false << true << false << 0
        << information << failed << notReachedText() << "self-signed" << none;
    QTest::newRow("TLS, localhost, self-signed allowed") << 1 << localhost << "tls" << false << true << false
        << int(SelfSigned) << information << failed << notReachedText() << "host name" << none;
    QTest::newRow("TLS, localhost, self-signed and mismatch allowed") << 1 << localhost << "tls" << false << true
        << false << int(SelfSigned | HostnameMismatch) << information << ok << successText() << none << none;
    // The connection succeeds here, so the log line is what shows that the errors were ignored by
    // configuration.
    QTest::newRow("TLS, ignore all") << 1 << here << "tls" << false << true << false << int(IgnoreAll)
        << information << ok << successText() << none << "Ignoring all SSL errors as configured";
    // A full listen queue leaves the connection attempt hanging instead of refusing it, which
    // leads to the time-out text and not to the "could not establish" one.
    QTest::newRow("full backlog") << 1 << here << "backlog" << false << false << false << 0
                                  << information << failed << timedOutText() << none << none;
    // Same stalled connection, but with encryption on the text must also suggest turning it off.
    QTest::newRow("full backlog, encryption on") << 1 << here << "backlog" << false << true << false << 0
        << information << failed
        << timedOutText() + "This can happen if you have SSL/TLS encryption enabled but the server does not support "
                            "it.\n\nPlease disable TLS/SSL encryption and try again.\n\n"
        << none << none;
    // The reply holds markup on purpose: the tags must appear in the box as typed, and runChecked
    // also requires the box to use plain text format.
    QTest::newRow("unexpected answer") << 1 << here << "reply-markup-500" << false << false << false << 0
        << critical << failed
        << refusedText(QStringLiteral("The server returned an unexpected answer. See below message for details\n\n"))
        << "HTTP/1.0 500 <b>x</b>" << none;
    // Bytes that are no valid text turn into U+FFFD when decoded, so finding that character shows
    // that the reply reached the details.
    QTest::newRow("50 MB of garbage") << 1 << here << "garbage" << false << false << false << 0
        << critical << failed
        << refusedText(QStringLiteral("The server returned an unexpected answer. See below message for details\n\n"))
        << QString(QChar::ReplacementCharacter) << none;
    QTest::newRow("Shoutcast") << 2 << here << "plain" << false << false << false << 0
                               << information << ok << successText() << none << none;
    // This listener closes the connection without a word, so the client cannot name the password
    // as the cause; the peer row below does send a refusal and gets the password text.
    QTest::newRow("Shoutcast, wrong password") << 2 << here << "plain" << true << false << false << 0
        << information << failed
        << closedText("This can happen if you are trying to connect to a Shoutcast 1 server which is already in use.\n\n")
        << "Socket error (" << none;
    QTest::newRow("Shoutcast peer, invalid password") << 2 << here << "reply-invalid-password" << false << false
        << false << 0 << critical << failed
        << refusedText(QStringLiteral("Reason:\nWrong password or username supplied.")) << none << none;
    // clang-format on
}

// Picks the port for the row, stores one record, runs the test through the form and compares the
// box. The columns isEncrypted and isLegacy reach the record for Icecast only; the Shoutcast rows
// leave both false.
void ServerWindowConnectionTest::sourceLogin()
{
    QFETCH(int, serverType);
    QFETCH(QString, address);
    QFETCH(QString, listener);
    QFETCH(bool, isPasswordWrong);
    QFETCH(bool, isEncrypted);
    QFETCH(bool, isLegacy);
    QFETCH(int, tolerance);
    QFETCH(int, icon);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, details);
    QFETCH(QString, warning);

    // Started only for the peer modes. It stands ahead of the Manager, so the dialog is destroyed
    // before its peer.
    RavixTest::StreamService peer;
    int port = 0;
    if (listener == QLatin1String("plain")) {
        port = m_icecast.intValue(QStringLiteral("ICECAST_PORT"));
    } else if (listener == QLatin1String("tls")) {
        port = m_icecast.intValue(QStringLiteral("ICECAST_TLS_PORT"));
    } else if (listener == QLatin1String("free")) {
        // The probing socket is closed again when the helper returns, so a connection to this port
        // is refused. The helper gives 0 if it finds none, which the check below catches.
        port = freeTcpPort();
    } else {
        QVERIFY2(peer.startPeer(listener), qPrintable(peer.errorText()));
        port = peer.intValue(QStringLiteral("PEER_PORT"));
        // The Shoutcast client logs in on the form's port plus one.
        if (serverType == 2) {
            // A peer on port 40001 is entered as 40000 in the form, and the client then arrives at
            // 40001.
            --port;
        }
    }
    QVERIFY(port > 0);
    const QString password = m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    // The wrong password ends in the right one, so a plain search for the right one finds both.
    // Their base64 login forms differ, though, which is why both are handed to runChecked as
    // secrets.
    const QString wrongPassword = QStringLiteral("wrong-%1").arg(password);

    SettingsManager::SecuritySettings& security = store()->securitySettings;
    // Each flag is tested on its own bit: a tolerance of 3 sets the first two settings and leaves
    // ignoreAllSSLErrors false.
    security.allowSelfSignedCertificates = tolerance & SelfSigned;
    security.allowHostnameMismatch = tolerance & HostnameMismatch;
    security.ignoreAllSSLErrors = tolerance & IgnoreAll;
    if (serverType == 1) {
        Server record = icecastRecord(QStringLiteral("/connection-test-%1").arg(++m_mountNumber), port, password);
        record.address = address;
        record.useEncryption = isEncrypted;
        record.icecastProtocol = isLegacy ? 1 : 0;
        store()->servers = {record};
    } else {
        Server record = shoutcastRecord(port, password);
        record.address = address;
        store()->servers = {record};
    }
    // Built after the store is filled, because the form has to show the record written above.
    Manager m;
    if (isPasswordWrong) {
        // Typed, not saved: the test uses the form's value.
        m.field(serverType == 1 ? QStringLiteral("icecastPasswordLineEdit") : QStringLiteral("shoutcastPasswordLineEdit"))
            ->setText(wrongPassword);
    }

    const Outcome outcome = runChecked(m, {password, wrongPassword});
    // The checks in runChecked sit in a lambda, so a failed one leaves only that lambda and the
    // Outcome still comes back. Without this return, first() below could be called on an empty
    // list of boxes.
    if (QTest::currentTestFailed()) {
        return;
    }
    const RavixTest::DialogAnswerer::Dialog& box = outcome.dialogs.first();
    QCOMPARE(int(box.icon), icon);
    QCOMPARE(box.title, title);
    QCOMPARE(box.buttonTexts, QStringList{QStringLiteral("OK")});
    if (details.isEmpty()) {
        QCOMPARE(box.text, text);
    } else {
        QVERIFY2(box.text.startsWith(text), qPrintable(box.text));
        // Only the part after the fixed text is searched, so a word in the heading cannot pass for
        // a detail. Case is ignored.
        QVERIFY2(box.text.mid(text.size()).contains(details, Qt::CaseInsensitive), qPrintable(box.text));
    }
    if (!warning.isEmpty()) {
        QVERIFY2(std::any_of(outcome.log.cbegin(), outcome.log.cend(),
                             [&warning](const QString& line) { return line.contains(warning); }),
                 qPrintable(outcome.log.join(QLatin1Char('\n'))));
    }
    // The form held the wrong password during the test, and the stored record must still hold the
    // right one: testing is not saving.
    if (isPasswordWrong) {
        QCOMPARE(store()->servers.first().password, password);
    }
}

// ffmpeg takes the mount point as a real source first, and the connection test then tries to log
// in on the same one.
void ServerWindowConnectionTest::busyMountPoint()
{
    const int port = m_icecast.intValue(QStringLiteral("ICECAST_PORT"));
    const QString password = m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    const QString mountpoint = QStringLiteral("/connection-test-busy");
    QProcess ffmpeg;
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    ffmpeg.setStandardErrorFile(QProcess::nullDevice());
    // The sine source has no end and -re feeds it at playing speed, so ffmpeg holds the mount for
    // as long as the test needs it. -nostdin keeps it from reading the test's own input.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-re"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("sine=f=440"), QStringLiteral("-c:a"),
                  QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k"),
                  QStringLiteral("-content_type"), QStringLiteral("audio/mpeg"), QStringLiteral("-f"),
                  QStringLiteral("mp3"),
                  QStringLiteral("icecast://source:%1@127.0.0.1:%2%3").arg(password).arg(port).arg(mountpoint)});
    QVERIFY(ffmpeg.waitForStarted(5000));
    // Runs on every way out, including a failed QVERIFY. It is declared after the process and so
    // acts before the process object is destroyed; the wait lets the killed process end first.
    const auto stopFfmpeg = qScopeGuard([&ffmpeg]() {
        ffmpeg.kill();
        ffmpeg.waitForFinished(5000);
    });
    // The mount is busy once icecast2 lists it.
    QNetworkAccessManager network;
    bool isListed = false;
    QElapsedTimer clock;
    clock.start();
    // Three ways out: the mount is listed, 15 seconds are over, or ffmpeg has ended, in which case
    // waiting longer is pointless.
    while (!isListed && clock.elapsed() < 15000 && ffmpeg.state() == QProcess::Running) {
        std::unique_ptr<QNetworkReply> reply(
            network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/status-json.xsl").arg(port)))));
        // The reply finishes from the event loop, so a spy made after get() still sees the signal.
        // If the 2 seconds run out, the body read so far lacks the mount, and the next round asks
        // again.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        finished.wait(2000);
        isListed = reply->readAll().contains(mountpoint.toUtf8());
        if (!isListed) {
            QTest::qWait(100);
        }
    }
    QVERIFY2(isListed, "ffmpeg did not take the mount point");

    // Password and port are right, which leaves the occupied mount as the one reason for a
    // refusal.
    store()->servers = {icecastRecord(mountpoint, port, password)};
    Manager m;
    const Outcome outcome = runChecked(m, {password});
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(outcome.dialogs.first().icon, QMessageBox::Critical);
    QCOMPARE(outcome.dialogs.first().title, QStringLiteral("Connection failed"));
    QCOMPARE(outcome.dialogs.first().text, refusedText(QStringLiteral("Mount point is already in use.")));
}

// The peer column selects what listens: "server" is a RavixSourceServer, "srt-live-transmit" the
// SRT tool, and "none" starts nothing on the chosen port.
void ServerWindowConnectionTest::linkServer_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // The text is only the start, details follow.
    QTest::addColumn<bool>("hasDetails");

    const int information = QMessageBox::Information;
    QTest::newRow("right password") << "server" << kLinkPassword << information << "Connection successful"
                                    << "Success!\n\nConnection to RAVIX Link server established and authenticated.\n\n"
                                    << false;
    // The server is started with kLinkPassword, so any other text in the form must be rejected;
    // the box then shows the server's own message.
    QTest::newRow("wrong password") << "server" << "not-the-secret" << int(QMessageBox::Critical)
                                    << "Connection failed"
                                    << "Failed!\n\nServer rejected the connection:\nAuthentication failed" << false;
    QTest::newRow("nothing listening") << "none" << kLinkPassword << information << "Connection failed"
                                       << notReachedText() << true;
    // Connected, but the hello is never answered: the dialog's own time-out ends the test.
    QTest::newRow("srt-live-transmit") << "srt-live-transmit" << kLinkPassword << information << "Connection failed"
                                       << timedOutText() << false;
}

// Starts the peer of the row, stores a Link record for its port and runs the checked connection
// test. Server and tool are declared before the Manager and therefore outlive the dialog.
void ServerWindowConnectionTest::linkServer()
{
    QFETCH(QString, peer);
    QFETCH(QString, password);
    QFETCH(int, icon);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, hasDetails);

    RavixSourceServer server;
    LinkTest::LiveTransmit liveTransmit;
    QTemporaryDir folder;
    // SRT runs over UDP, so a free TCP port would prove nothing here. For "none" the port stays as
    // it is, with no listener behind it.
    int port = LinkTest::freeUdpPort();
    QVERIFY(port > 0);
    if (peer == QLatin1String("server")) {
        QVERIFY(server.start(port, QString::fromLatin1(kLinkPassword)));
        // The port the server reports is used from here on, not the one asked for.
        port = server.boundPort();
    } else if (peer == QLatin1String("srt-live-transmit")) {
        // The passphrase comes from the same password as the record, so the encrypted connection
        // can be made and the test stalls only at the hello.
        QVERIFY(liveTransmit.startListener(port, LinkTest::passphraseFor(QString::fromLatin1(kLinkPassword)),
                                           folder.filePath(QStringLiteral("received"))));
        // Without this wait the client could try before the tool listens, and the row would test a
        // missing server instead of a silent one.
        QVERIFY(liveTransmit.waitListening());
    }
    store()->servers = {linkRecord(port, password)};
    Manager m;

    // The typed password is a secret too. In the rows where both are the same, a leaking line
    // would merely be reported twice.
    const Outcome outcome = runChecked(m, {QString::fromLatin1(kLinkPassword), password});
    if (QTest::currentTestFailed()) {
        return;
    }
    const RavixTest::DialogAnswerer::Dialog& box = outcome.dialogs.first();
    QCOMPARE(int(box.icon), icon);
    QCOMPARE(box.title, title);
    if (hasDetails) {
        QVERIFY2(box.text.startsWith(text), qPrintable(box.text));
    } else {
        QCOMPARE(box.text, text);
    }
}

// The Shoutcast client logs in on the port plus one, so it refuses 65535 without a signal,
// and the test stayed at "Testing..." for good.
void ServerWindowConnectionTest::startRefusedBeforeConnecting()
{
    // 65535 + 1 = 65536 lies past the last port number, so there is no login port to connect to.
    store()->servers = {shoutcastRecord(65535, QStringLiteral("pw"))};
    Manager m;
    m.answerer.setAnswerDelayMs(kAnswerDelayMs);
    // Called without runChecked, which would also demand the "Testing..." state right after the
    // click; this case makes no claim about it.
    const Outcome outcome = runConnectionTest(m);
    QVERIFY2(outcome.dialogs.size() == 1, qPrintable(describe(outcome.dialogs)));
    QVERIFY2(outcome.dialogs.first().text.startsWith(notReachedText()), qPrintable(outcome.dialogs.first().text));
    // The details end with the client's own error text, so the box names the cause although no
    // socket was involved.
    QVERIFY(outcome.dialogs.first().text.endsWith(QStringLiteral("No usable port set; not connecting")));
    QVERIFY(outcome.isIdleAgain);
    QVERIFY(outcome.wasClientDeleted);
}

// Three records: an Icecast server whose test can finish, a WebRTC one the test does not support,
// and an Icecast one without a password. The last two must each show one error box and leave no
// client behind.
void ServerWindowConnectionTest::webRTCAndInvalidFormsStartNoTest()
{
    Server webRTC;
    webRTC.name = QStringLiteral("Whip");
    webRTC.serverType = 3;
    webRTC.whip = QStringLiteral("https://whip.example/live");
    Server noPassword = icecastRecord(QStringLiteral("/live"), 8000, QString());
    noPassword.name = QStringLiteral("Bare");
    store()->servers = {icecastRecord(QStringLiteral("/live"), freeTcpPort(), QStringLiteral("pw")), webRTC,
                        noPassword};
    Manager m;
    auto* button = m.get<QPushButton>(QStringLiteral("testConnectionButton"));
    // Another test first: the refusal that follows must not touch what it restored.
    QVERIFY(runConnectionTest(m).isIdleAgain);

    m.list()->setCurrentRow(1);
    // Drops the box of the first test, so the comparison below sees the refusal alone.
    m.answerer.clear();
    button->click();
    QCOMPARE(m.boxes(), QStringList{QStringLiteral("Error / Invalid server type selected.")});
    QCOMPARE(m.answerer.dialogs().first().icon, QMessageBox::Critical);
    QVERIFY(m.window.testStreamer() == nullptr);
    QCOMPARE(button->text(), QStringLiteral(" Test Connection"));
    QVERIFY(button->isEnabled());

    m.window.selectServerSettings(2);
    m.answerer.clear();
    QString textDuringBox;
    // The text is read while the box is up. Reading it only afterwards would miss a button that
    // went to "Testing..." before the password was checked and was then set back.
    m.answerer.setChooser([&](QMessageBox*) -> QAbstractButton* {
        textDuringBox = button->text();
        return nullptr;
    });
    button->click();
    QCOMPARE(m.boxes(), QStringList{QStringLiteral("Error / No password for server Bare specified.")});
    QCOMPARE(textDuringBox, QStringLiteral(" Test Connection"));
    QCOMPARE(button->text(), QStringLiteral(" Test Connection"));
    QVERIFY(m.window.testStreamer() == nullptr);
}

// A first test's handlers once released whatever client the dialog held by then.
void ServerWindowConnectionTest::secondTestRightAfterTheFirst()
{
    const QString password = m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    store()->servers = {icecastRecord(QStringLiteral("/connection-test-twice"),
                                      m_icecast.intValue(QStringLiteral("ICECAST_PORT")), password)};
    Manager m;
    // Typed into the form only; the stored record keeps the right password.
    m.field(QStringLiteral("icecastPasswordLineEdit"))->setText(QStringLiteral("wrong"));
    m.answerer.setAnswerDelayMs(kAnswerDelayMs);
    auto* button = m.get<QPushButton>(QStringLiteral("testConnectionButton"));

    button->click();
    // Taken straight after the click, while the dialog still holds this client, to follow its
    // deletion later.
    const QPointer<Streamer> first = m.window.testStreamer();
    // The enabled button is all that is waited for, not the deletion of the first client, so the
    // second test starts at the earliest moment an operator could start it.
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), kResultTimeoutMs);
    m.field(QStringLiteral("icecastPasswordLineEdit"))->setText(password);
    button->click();
    const QPointer<Streamer> second = m.window.testStreamer();
    QVERIFY(second != nullptr);
    // Holds in both cases: if the first client is already deleted its pointer is null, and if it
    // is still waiting for deletion the second must be another object.
    QVERIFY(second != first);
    QTRY_VERIFY_WITH_TIMEOUT(second.isNull(), kResultTimeoutMs);
    QVERIFY(first.isNull());
    // One box per client and in this order: a late signal of the first client would add a box or
    // change the second result.
    QCOMPARE(m.boxes(), (QStringList{QStringLiteral("Connection failed / ") +
                                         refusedText(QStringLiteral("Reason:\nWrong password or username supplied.")),
                                     QStringLiteral("Connection successful / ") + successText()}));
    QCOMPARE(button->text(), QStringLiteral(" Test Connection"));
}

// The two rows destroy the dialog at different depths: from the test function itself, or from
// inside the event loop of the result box.
void ServerWindowConnectionTest::dialogDestroyedDuringTheTest_data()
{
    QTest::addColumn<bool>("whileBoxIsUp");
    QTest::newRow("while connecting") << false;
    QTest::newRow("while the result box is up") << true;
}

void ServerWindowConnectionTest::dialogDestroyedDuringTheTest()
{
    QFETCH(bool, whileBoxIsUp);
    RavixTest::StreamService peer;
    int port = freeTcpPort();
    if (!whileBoxIsUp) {
        // The peer accepts nothing, so the client is still connecting when the dialog is deleted.
        // The other row keeps the free port, where the refusal soon brings up the box.
        QVERIFY2(peer.startPeer(QStringLiteral("backlog")), qPrintable(peer.errorText()));
        port = peer.intValue(QStringLiteral("PEER_PORT"));
    }
    store()->servers = {icecastRecord(QStringLiteral("/live"), port, QStringLiteral("pw"))};
    RavixTest::DialogAnswerer answerer;
    // The delay keeps the box open for a second, time enough for the 10 ms poll below to find it
    // before it is answered.
    answerer.setAnswerDelayMs(kAnswerDelayMs);
    // Created with new because the test deletes the dialog itself; the Manager helper keeps its
    // window as a member, which cannot be deleted on its own.
    auto* window = new ServerWindow;
    answerer.leaveAlone(window);
    window->show();
    window->findChild<QPushButton*>(QStringLiteral("testConnectionButton"))->click();
    const QPointer<Streamer> client = window->testStreamer();
    QVERIFY(client != nullptr);

    if (whileBoxIsUp) {
        // The result box runs its own event loop; the dialog goes from inside it.
        QTimer poll;
        // Becomes null as soon as the dialog is gone, so it both ends the wait below and keeps the
        // timer from deleting the dialog twice.
        QPointer<ServerWindow> guard(window);
        connect(&poll, &QTimer::timeout, &poll, [&poll, guard]() {
            if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr && guard) {
                // Stopped before the deletion, so no further tick follows while the nested event
                // loop unwinds.
                poll.stop();
                delete guard.data();
            }
        });
        poll.start(10);
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kResultTimeoutMs);
        QVERIFY(client.isNull());
        // The box went down together with the dialog before its answer was due, so nothing was
        // recorded.
        QVERIFY(answerer.dialogs().isEmpty());
        return;
    }
    delete window;
    QVERIFY(client.isNull());
    // The client's connect time-out has passed: nothing of the test is left to show a box.
    QTest::qWait(5000 + kAnswerDelayMs);
    // The wait above is 5000 + 1000 = 6000 ms, so a box brought up by the time-out would by now be
    // recorded or still be open; the two checks cover one case each.
    QVERIFY(answerer.dialogs().isEmpty());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

// Also the start-up tests' child, for the run of the real program on the shared display.
int main(int argc, char* argv[])
{
    // Decided before any test object or application exists: with the variable set, this process is
    // the child and its result is the exit code.
    if (qEnvironmentVariableIsSet(StartupChild::kModeVariable)) {
        return StartupChild::run(argc, argv);
    }
    // Stands ahead of the QApplication, so it is in place when the application starts and is
    // destroyed after it.
    RavixTest::TestEnvironment environment;
    QApplication app(argc, argv);
    ServerWindowConnectionTest testObject;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&testObject, argc, argv);
}

#include "ServerWindowConnectionTest.moc"
