/*
 * Drives the main window's mail and URL notifications end to end and judges them by what real
 * servers recorded: the mails in the sinks' spools and one JSON line per web request. Many tests
 * call the engine's two notification methods directly; the station, recording and detection tests
 * raise the events themselves. The window and the settings singleton are shared, so init() resets
 * the notification and security settings, the stored error and the spools. A notification may
 * still be under way when the call returns: arrivals are polled for within bounds, and a check
 * that nothing more came needs a fixed wait first.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <memory>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "ConsoleCapture.h"
#include "LogCapture.h"
#include "MailSink.h"
#include "RavixTest.h"
#include "StationTestSupport.h"
#include "StreamService.h"
#include "core/FileLogger.h"
#include "core/SettingsManager.h"
#include "core/WebManager.h"
#include "engine/StationEngine.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/dialogs/StreamerWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/StreamerWidget.h"

// The main window's notifications against real sinks that the CTest fixtures start on
// 127.0.0.1: a plain aiosmtpd, one with STARTTLS and a login, and the python web server of the
// request service's tests, which records method, raw path and body of every request. The
// window's input 1 is the JACK device of the engine tests with a tone on it, so its recordings
// run on real blocks; the station events come from a station going live on the shared icecast2
// of the streaming tests.
class MainWindowNotificationsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void mailCarriesTheEventInTheDefaultTexts_data();
    void mailCarriesTheEventInTheDefaultTexts();
    void outsideTextInMailStaysInItsPlace_data();
    void outsideTextInMailStaysInItsPlace();
    void mailOverTlsWithLogin();
    void certificateTable_data();
    void certificateTable();
    void failedMailEndsInTheDebugLine_data();
    void failedMailEndsInTheDebugLine();
    void mailTraceHoldsNoSecret();
    void twoMailsAtOnceBothArrive();
    void unknownTypeSendsNoMail();
    void stationAndSongEventsSendTheirNotifications();
    void recordingEventsSendOneRequestEach();
    void recordingStoppedByFailureSendsTheStopRequest();
    void detectionSendsItsNotifications();

    void httpMethodsReachTheServer_data();
    void httpMethodsReachTheServer();
    void urlPlaceholdersAreFilledAndEncoded();
    void httpsRequestsUseTheSecuritySettings_data();
    void httpsRequestsUseTheSecuritySettings();
    void recordingUrlKeepsStationPlaceholder();
    void misconfiguredRequestSendsNothing_data();
    void misconfiguredRequestSendsNothing();
    void emptyUrlIsLeftToTheRequestService();
    void endlessOrSilentEndpointEndsInALoggedError_data();
    void endlessOrSilentEndpointEndsInALoggedError();

private:
    // Until a mail with this subject has arrived, within a bound.
    static bool waitForSubject(const RavixTest::MailSink& sink, const QString& subject);
    void usePlainSink();
    void useTlsSink();
    void setSong(const QString& song);
    // A path no other request of the shared server uses.
    QString uniquePath(const QString& name);
    QString httpUrl(const QString& pathAndQuery) const;
    // The requests recorded for a path (without its query), waiting up to a bound for the
    // first when wanted.
    QList<QJsonObject> requestsTo(const QString& path, bool wait) const;
    // Until that many requests of the path have arrived, within a bound.
    bool waitForRequests(const QString& path, int count) const;
    // A WAV recording into the folder, with the three recording events requested by URL.
    void setUpRecording(const QString& folder, const QString& pathPrefix);
    bool isRecording() const;

    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    // Feeds input 1 of the window; it joins PortAudio's ports and so can start only after the
    // window has opened them.
    std::unique_ptr<EngineTest::ToneClient> m_tone;
    std::unique_ptr<MainWindow> m_window;
    // A panel that stands on its own, outside the window's stations. It supplies a name and a
    // server name for direct calls into the engine, without any connection.
    std::unique_ptr<StreamerWidget> m_studio;
    // Storage behind the pointer that studio() returns.
    StationEngine::NotificationStation m_studioStation;

    // What the engine's placeholders name of the test's station panel as it is now.
    const StationEngine::NotificationStation* studio()
    {
        // Copied anew on each call because a test may rename the panel in between. The pointer
        // stays valid as long as the test object, but the next call overwrites what it points to.
        m_studioStation = {m_studio->name(), m_studio->serverName()};
        return &m_studioStation;
    }
    // Both of these sinks belong to the fixtures: their data is read from the environment, and
    // cleanupTestCase() leaves them running.
    RavixTest::MailSink m_plain;
    RavixTest::MailSink m_tls;
    // STARTTLS sinks of this test, one per certificate of the test certificates.
    QTemporaryDir m_sinkStateDir;
    // Started by initTestCase(), keyed by certificate name, and stopped again by
    // cleanupTestCase().
    QMap<QString, RavixTest::MailSink> m_certificateSinks;
    QString m_testCaFile;
    // The server's log, one JSON object per line. It is shared with other tests and not emptied
    // here, so requests are told apart by their path.
    QString m_requestLog;
    int m_httpPort = 0;
    // HTTPS ports keyed by certificate name; only the two names used by the HTTPS table are filled
    // in.
    QMap<QString, int> m_httpsPorts;
    // Counts up over the whole run and makes each requested path or query distinct.
    int m_requestNumber = 0;
};

namespace {

// Capture 1 is the event text: a body ending in "the event Recording started occurred." yields
// "Recording started". The dot does not match a line feed, so an event text broken over two lines
// fails the match.
const QRegularExpression kDefaultBody(
    QStringLiteral("^On \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} the event (.*) occurred\\.\r\n$"));
// 200 polls of 50 ms make a bound of about 10 s.
constexpr int kWaitPolls = 200;
constexpr int kPollMs = 50;

QByteArray bodyOf(const QByteArray& message)
{
    // The first empty line ends the headers, and the 4 skips its CR LF CR LF. Later empty lines
    // belong to the body and stay. The message must have such a line.
    return message.mid(message.indexOf("\r\n\r\n") + 4);
}

} // namespace

bool MainWindowNotificationsTest::waitForSubject(const RavixTest::MailSink& sink, const QString& subject)
{
    // The spool is read again in each round and the subject compared as a whole. Other mails may
    // be present and do not matter, which is the difference from waiting for a number of messages.
    for (int i = 0; i < kWaitPolls; ++i) {
        for (const RavixTest::MailSink::Message& mail : sink.messages()) {
            if (mail.record.value(QStringLiteral("subject")).toString() == subject) {
                return true;
            }
        }
        // qWait runs the event loop, so the window goes on handling its replies and timers between
        // two looks; a plain sleep would hold them up.
        QTest::qWait(kPollMs);
    }
    return false;
}

void MainWindowNotificationsTest::usePlainSink()
{
    // Encryption and login are cleared explicitly, so that a test can switch back from the TLS
    // sink halfway through, as failedMailEndsInTheDebugLine() does.
    SettingsManager::NotificationSettings& notification = SettingsManager::instance()->notificationSettings;
    notification.mailServer = m_plain.host;
    notification.mailPort = m_plain.port;
    notification.useTLS = false;
    notification.mailUser.clear();
    notification.mailPassword.clear();
    notification.mailSender = QStringLiteral("station@example.org");
    notification.mailRecipient = QStringLiteral("operator@example.org");
}

void MainWindowNotificationsTest::useTlsSink()
{
    // Takes sender and recipient from the plain setup, then replaces the connection and the login.
    // The certificate file set at the end is the sink's own, which makes its certificate trusted.
    usePlainSink();
    SettingsManager::NotificationSettings& notification = SettingsManager::instance()->notificationSettings;
    notification.mailServer = m_tls.host;
    notification.mailPort = m_tls.port;
    notification.useTLS = true;
    notification.mailUser = m_tls.user;
    notification.mailPassword = m_tls.password;
    // The settings dialog keeps what the operator typed, blanks included.
    SettingsManager::instance()->securitySettings.caCertFile = QStringLiteral("  ") + m_tls.certificate + QStringLiteral(" ");
}

void MainWindowNotificationsTest::setSong(const QString& song)
{
    m_window->engine()->setNotificationSong(song);
}

QString MainWindowNotificationsTest::uniquePath(const QString& name)
{
    // The process number separates runs that share the server's log, and the counter separates
    // requests within a run. The third request of process 4711, named "signal", gets
    // "/notify-4711-3-signal".
    return QStringLiteral("/notify-%1-%2-%3").arg(QCoreApplication::applicationPid()).arg(++m_requestNumber).arg(name);
}

QString MainWindowNotificationsTest::httpUrl(const QString& pathAndQuery) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_httpPort).arg(pathAndQuery);
}

QList<QJsonObject> MainWindowNotificationsTest::requestsTo(const QString& path, bool wait) const
{
    // With wait set, looks up to 200 times and returns at the first round that finds something, so
    // requests arriving later are missing from the result. Without it there is one look, followed
    // by a single 50 ms pause if nothing was found.
    QList<QJsonObject> result;
    for (int i = 0; i < (wait ? kWaitPolls : 1); ++i) {
        // Opened anew in each round because the server appends to the log while the test waits.
        QFile log(m_requestLog);
        if (log.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : log.readAll().split('\n')) {
                // An empty or half-written last line does not parse and gives an empty object,
                // whose empty path does not match below; a later round reads it whole.
                const QJsonObject record = QJsonDocument::fromJson(line).object();
                const QString recordedPath = record.value(QStringLiteral("path")).toString();
                // The query is cut off first. The comparison is by prefix, so a request with
                // further segments behind the unique path, as in the placeholder test, is found
                // too.
                if (recordedPath.section('?', 0, 0).startsWith(path)) {
                    result.append(record);
                }
            }
        }
        if (!result.isEmpty()) {
            break;
        }
        QTest::qWait(kPollMs);
    }
    return result;
}

bool MainWindowNotificationsTest::waitForRequests(const QString& path, int count) const
{
    // Returns as soon as at least this many have arrived, so a caller that needs the exact number
    // compares it afterwards. While nothing matches, a round costs two pauses of 50 ms, one of
    // them inside requestsTo(), so the bound is nearer 20 s than 10 s.
    for (int i = 0; i < kWaitPolls; ++i) {
        if (requestsTo(path, false).size() >= count) {
            return true;
        }
        QTest::qWait(kPollMs);
    }
    return false;
}

void MainWindowNotificationsTest::setUpRecording(const QString& folder, const QString& pathPrefix)
{
    SettingsManager* settings = SettingsManager::instance();
    // Replaces the whole encoder list, which init() does not reset; a test that needs another
    // encoder sets its own.
    settings->encoders = {StationTest::encoder(QStringLiteral("WAV"), EncoderCodec::WAV)};
    // Starts from the defaults so that options of an earlier test, such as stopping on silence, do
    // not carry over.
    settings->recordSettings = SettingsManager::RecordSettings();
    settings->recordSettings.encoderName = QStringLiteral("WAV");
    settings->recordSettings.folder = folder;
    settings->recordSettings.fileName = QStringLiteral("recording.wav");
    SettingsManager::NotificationSettings& notification = settings->notificationSettings;
    notification.openURLWhenRecordingStarted = true;
    notification.openURLWhenRecordingStopped = true;
    notification.openURLWhenRecordingFileSplit = true;
    notification.recordingStartedURL = httpUrl(pathPrefix + QStringLiteral("-started"));
    notification.recordingStoppedURL = httpUrl(pathPrefix + QStringLiteral("-stopped"));
    // The split URL alone carries a station placeholder, for the check that a recording event
    // leaves it unfilled.
    notification.recordingFileSplitURL = httpUrl(pathPrefix + QStringLiteral("-split?station=%STATION%"));
}

bool MainWindowNotificationsTest::isRecording() const
{
    // The window enables the stop button while a recording runs, so the button tells the state,
    // including a recording that ended by itself.
    return m_window->findChild<QPushButton*>(QStringLiteral("stopRecordingButton"))->isEnabled();
}

void MainWindowNotificationsTest::initTestCase()
{
    m_plain = RavixTest::MailSink::read("RAVIX_MAIL_PLAIN_ENV");
    m_tls = RavixTest::MailSink::read("RAVIX_MAIL_TLS_ENV");
    // A port of 0 means the fixture's data could not be read; failing here names the cause instead
    // of leaving each mail test to run into its timeout.
    QVERIFY2(m_plain.port > 0 && QDir(m_plain.spool).exists(), "the plain aiosmtpd fixture did not run");
    QVERIFY2(m_tls.port > 0 && !m_tls.password.isEmpty() && QFile::exists(m_tls.certificate),
             "the TLS aiosmtpd fixture did not run");
    m_testCaFile = qEnvironmentVariable("RAVIX_TEST_CERTIFICATE_DIR") + QStringLiteral("/ca.pem");
    QVERIFY2(QFile::exists(m_testCaFile), "the test certificates were not made");
    QVERIFY(m_sinkStateDir.isValid());
    // One TLS sink per certificate, each with its own state folder. The name serves as the folder,
    // as the certificate to present and as the key under which the tables find the sink.
    for (const QString& name : {QStringLiteral("leaf"), QStringLiteral("selfsigned"), QStringLiteral("otherhost"),
                                QStringLiteral("expired")}) {
        const RavixTest::MailSink sink = RavixTest::MailSink::startTls(m_sinkStateDir.filePath(name), name);
        m_certificateSinks.insert(name, sink);
        QVERIFY2(sink.port > 0, qPrintable(QStringLiteral("the %1 mail sink did not start").arg(name)));
    }
    const QString webDir = qEnvironmentVariable("RAVIX_WEB_TEST_DIR");
    m_requestLog = webDir + QStringLiteral("/state/requests.jsonl");
    // The fixture's server writes its ports into this file, as an object from name to number.
    QFile ports(webDir + QStringLiteral("/state/ports.json"));
    QVERIFY2(ports.open(QIODevice::ReadOnly), "the web server fixture did not run");
    const QJsonObject portsByName = QJsonDocument::fromJson(ports.readAll()).object();
    m_httpPort = portsByName.value(QStringLiteral("http")).toInt();
    for (const QString& name : {QStringLiteral("leaf"), QStringLiteral("selfsigned")}) {
        m_httpsPorts.insert(name, portsByName.value(name).toInt());
    }
    QVERIFY(m_httpPort > 0);

    // Input 1 is the JACK device with a tone on it, so recordings get real blocks.
    const QString jackServer = EngineTest::duplexServer();
    QVERIFY2(!jackServer.isEmpty(), "no JACK servers: run through ctest, whose fixture starts them");
    // The server, the answerer and the settings must be in place before the window is created,
    // since it comes up with the devices these settings name.
    EngineTest::useServer(jackServer);
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    EngineTest::writeSettings([](SettingsManager& settings) { EngineTest::selectJackDevices(settings, false); });
    m_window = EngineTest::createMainWindow();
    m_tone = std::make_unique<EngineTest::ToneClient>(jackServer);
    QVERIFY(m_tone->start());
    // Needs the ports that the window opened above, so the tone cannot be joined any earlier.
    QVERIFY(m_tone->connectToPortAudio());
    m_studio = std::make_unique<StreamerWidget>(QStringLiteral("Studio"), -1);
    m_studio->setServerName(QStringLiteral("Main Icecast"));
}

void MainWindowNotificationsTest::init()
{
    SettingsManager* settings = SettingsManager::instance();
    // Back to the defaults, which also restores the default mail subject and body that several
    // tests expect. Servers, encoders, stations and recording settings are not reset here; tests
    // that depend on them set them.
    settings->notificationSettings = SettingsManager::NotificationSettings();
    settings->securitySettings = SettingsManager::SecuritySettings();
    // Has to follow the reset, which would otherwise wipe the sink's address again.
    usePlainSink();
    setSong(QString());
    // A level outside the log's only stores.
    m_window->engine()->setLastError(QString(), 0, static_cast<LogLevel>(-1));
    // The certificate sinks are not emptied here; the tests that use them do so themselves.
    m_plain.clear();
    m_tls.clear();
}

void MainWindowNotificationsTest::cleanupTestCase()
{
    for (const RavixTest::MailSink& sink : std::as_const(m_certificateSinks)) {
        QVERIFY(sink.stop());
    }
    m_studio.reset();
    // The window goes before the tone, so its input is fed until the end.
    m_window.reset();
    if (m_tone) {
        QVERIFY(m_tone->stop());
    }
    // The pointers are tested because this also runs when initTestCase() stopped early.
    if (m_answerer) {
        // The answerer is not cleared between tests, so a dialog nobody expected in any of them
        // shows up here. A test that provokes one on purpose has to clear it.
        QVERIFY2(m_answerer->dialogs().isEmpty(), qPrintable(m_answerer->dialogs().value(0).text));
    }
}

void MainWindowNotificationsTest::mailCarriesTheEventInTheDefaultTexts_data()
{
    // The type travels as an int and is cast back in the test, so the table needs no metatype for
    // the enum.
    QTest::addColumn<int>("typeNumber");
    QTest::addColumn<bool>("withStation");
    QTest::addColumn<QString>("song");
    QTest::addColumn<QString>("event");

    QTest::newRow("recording started") << int(NotificationType::RecordingStarted) << false << QString()
                                       << QStringLiteral("Recording started");
    QTest::newRow("recording stopped") << int(NotificationType::RecordingStopped) << false << QString()
                                       << QStringLiteral("Recording stopped");
    QTest::newRow("recording file split") << int(NotificationType::RecordingFileSplit) << false << QString()
                                          << QStringLiteral("Recording file split");
    QTest::newRow("silence") << int(NotificationType::SilenceDetected) << false << QString()
                             << QStringLiteral("Silence detected");
    QTest::newRow("signal") << int(NotificationType::SignalDetected) << false << QString()
                            << QStringLiteral("Signal detected");
    QTest::newRow("station connected") << int(NotificationType::StationConnected) << true << QString()
                                       << QStringLiteral("Station Studio connected");
    QTest::newRow("station disconnected") << int(NotificationType::StationDisconnected) << true << QString()
                                          << QStringLiteral("Station Studio disconnected");
    // Without a station the name is left out together with its space: "Station connected", not
    // "Station  connected".
    QTest::newRow("connected without station") << int(NotificationType::StationConnected) << false << QString()
                                               << QStringLiteral("Station connected");
    QTest::newRow("disconnected without station") << int(NotificationType::StationDisconnected) << false << QString()
                                                  << QStringLiteral("Station disconnected");
    QTest::newRow("song updated") << int(NotificationType::SongUpdated) << false << QStringLiteral("[A - B]")
                                  << QStringLiteral("Song updated to [A - B]");
    // Without a song the fixed part remains, including its trailing space.
    QTest::newRow("song updated without song") << int(NotificationType::SongUpdated) << false << QString()
                                               << QStringLiteral("Song updated to ");
}

void MainWindowNotificationsTest::mailCarriesTheEventInTheDefaultTexts()
{
    QFETCH(int, typeNumber);
    const auto type = static_cast<NotificationType>(typeNumber);
    QFETCH(bool, withStation);
    QFETCH(QString, song);
    QFETCH(QString, event);
    setSong(song);

    // A null station is the normal case for events that concern no station; rows that need one get
    // the test's own panel.
    m_window->engine()->sendMailNotification(type, withStation ? studio() : nullptr);

    QVERIFY(m_plain.waitForMessages(1, kWaitPolls, kPollMs));
    const RavixTest::MailSink::Message mail = m_plain.messages().value(0);
    QCOMPARE(mail.record.value(QStringLiteral("subject")).toString(), QStringLiteral("RAVIX Notification"));
    QCOMPARE(mail.record.value(QStringLiteral("mail_from")).toString(), QStringLiteral("station@example.org"));
    // The recipient is compared as the envelope had it, not as the To header shows it.
    QCOMPARE(mail.record.value(QStringLiteral("rcpt_tos")).toArray(), QJsonArray({QStringLiteral("operator@example.org")}));
    // The name the program greets the mail server with is fixed and does not depend on the
    // machine.
    QCOMPARE(mail.record.value(QStringLiteral("ehlo")).toString(), QStringLiteral("ravix.localdomain"));
    const QRegularExpressionMatch match = kDefaultBody.match(QString::fromUtf8(bodyOf(mail.bytes)));
    QVERIFY2(match.hasMatch(), bodyOf(mail.bytes).constData());
    // The pattern accepts any event text, so the exact wording is compared separately here.
    QCOMPARE(match.captured(1), event);
}

void MainWindowNotificationsTest::outsideTextInMailStaysInItsPlace_data()
{
    QTest::addColumn<int>("typeNumber");
    QTest::addColumn<QString>("song");
    QTest::addColumn<QString>("subjectTemplate");
    QTest::addColumn<QString>("bodyTemplate");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QByteArray>("body");

    // Line breaks in the song are removed without a replacement: "Song", CR LF, "Bcc" becomes
    // "SongBcc" in one line. The text therefore stays inside the subject and cannot begin a header
    // of its own.
    QTest::newRow("line breaks in a subject song")
        << int(NotificationType::SongUpdated) << QStringLiteral("Song\r\nBcc: victim@example.org\nX-Injected: yes")
        << QStringLiteral("%SONG%") << QStringLiteral("%SONG%")
        << QStringLiteral("SongBcc: victim@example.orgX-Injected: yes")
        << QByteArray("SongBcc: victim@example.orgX-Injected: yes\r\n");
    // The template's own line breaks are kept while those of the song go. "Title", LF, ".", CR LF,
    // "RSET" becomes "Title.RSET", so no line consists of a single dot, which would end the
    // message in SMTP.
    QTest::newRow("end of data in the event text")
        << int(NotificationType::SongUpdated) << QStringLiteral("Title\n.\r\nRSET") << QStringLiteral("RAVIX Notification")
        << QStringLiteral("line one\r\n%EVENT%\r\nline three") << QStringLiteral("RAVIX Notification")
        << QByteArray("line one\r\nSong updated to Title.RSET\r\nline three\r\n");
    // Letters outside ASCII, a dash, an emoji and Japanese characters have to survive both as a
    // decoded subject and as UTF-8 in the body.
    QTest::newRow("non-ASCII title")
        << int(NotificationType::SongUpdated) << QStringLiteral("Motörhead – Ace of Spades 🎵 日本")
        << QStringLiteral("Now: %SONG%") << QStringLiteral("%EVENT%")
        << QStringLiteral("Now: Motörhead – Ace of Spades 🎵 日本")
        << QStringLiteral("Song updated to Motörhead – Ace of Spades 🎵 日本\r\n").toUtf8();
    // Only the capital spelling is replaced. With no station given, %STATION% and %SERVER% stay in
    // the text as typed.
    QTest::newRow("placeholders are case-sensitive")
        << int(NotificationType::RecordingStarted) << QStringLiteral("x") << QStringLiteral("%event% %Song%")
        << QStringLiteral("%event% %EVENT% %STATION% %SERVER%") << QStringLiteral("%event% %Song%")
        << QByteArray("%event% Recording started %STATION% %SERVER%\r\n");
    // %STATION% occurs twice in the subject and is filled both times; in the body the name arrives
    // through the event text instead.
    QTest::newRow("station and server, each occurrence")
        << int(NotificationType::StationConnected) << QString() << QStringLiteral("%STATION%@%SERVER% %STATION%")
        << QStringLiteral("%EVENT% on %SERVER%") << QStringLiteral("Studio@Main Icecast Studio")
        << QByteArray("Station Studio connected on Main Icecast\r\n");
}

void MainWindowNotificationsTest::outsideTextInMailStaysInItsPlace()
{
    QFETCH(int, typeNumber);
    const auto type = static_cast<NotificationType>(typeNumber);
    QFETCH(QString, song);
    QFETCH(QString, subjectTemplate);
    QFETCH(QString, bodyTemplate);
    QFETCH(QString, subject);
    QFETCH(QByteArray, body);
    // Set per row on top of init()'s defaults, so the next test gets the default texts again.
    SettingsManager::instance()->notificationSettings.mailSubject = subjectTemplate;
    SettingsManager::instance()->notificationSettings.mailBody = bodyTemplate;
    setSong(song);

    // The station goes with the connection event alone, which is why the other rows see their
    // station placeholders unfilled.
    m_window->engine()->sendMailNotification(type, type == NotificationType::StationConnected ? studio() : nullptr);

    QVERIFY(m_plain.waitForMessages(1, kWaitPolls, kPollMs));
    // A message cut short would leave its rest as a second one.
    QTest::qWait(200);
    const QList<RavixTest::MailSink::Message> received = m_plain.messages();
    QCOMPARE(received.size(), 1);
    // The list is compared in full: a line of the song that had become a header would appear as a
    // fourth name.
    QCOMPARE(received[0].record.value(QStringLiteral("header_names")).toArray(),
             QJsonArray({QStringLiteral("From"), QStringLiteral("To"), QStringLiteral("Subject")}));
    QCOMPARE(received[0].record.value(QStringLiteral("subject")).toString(), subject);
    // The expected body ends in CR LF although none of the templates do; the sender completes the
    // last line.
    QCOMPARE(bodyOf(received[0].bytes), body);
    // A single recipient shows that the address in the song did not reach the envelope.
    QCOMPARE(received[0].record.value(QStringLiteral("rcpt_tos")).toArray().size(), 1);
}

void MainWindowNotificationsTest::mailOverTlsWithLogin()
{
    // The certificate path set here has blanks around it, so delivery also shows that they are
    // trimmed before the file is opened.
    useTlsSink();
    RavixTest::LogCapture log;

    m_window->engine()->sendMailNotification(NotificationType::RecordingStarted, nullptr);

    QVERIFY(m_tls.waitForMessages(1, kWaitPolls, kPollMs));
    const RavixTest::MailSink::Message mail = m_tls.messages().value(0);
    QCOMPARE(mail.record.value(QStringLiteral("login")).toString(), m_tls.user);
    QVERIFY(mail.record.value(QStringLiteral("tls")).toBool());
    // The sink records the mail before the sender has its final result; the pause gives a late
    // failure time to reach the log.
    QTest::qWait(100);
    QVERIFY(!log.contains(QStringLiteral("Email sending failed:")));
}

void MainWindowNotificationsTest::certificateTable_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("hasTestCa");
    QTest::addColumn<QStringList>("tolerances");
    // Each row combines a certificate, whether the test CA is known and the tolerances switched
    // on. The tolerances carry the names of the settings fields they set.
    QTest::addColumn<bool>("isDelivered");

    const QString selfSigned = QStringLiteral("allowSelfSignedCertificates");
    const QString expired = QStringLiteral("allowExpiredCertificates");
    const QString mismatch = QStringLiteral("allowHostnameMismatch");
    const QString all = QStringLiteral("ignoreAllSSLErrors");
    // The base case: the leaf certificate passes with the test CA and no tolerance. The next row
    // removes the CA alone and must fail.
    QTest::newRow("leaf") << "leaf" << true << QStringList() << true;
    QTest::newRow("leaf without the test CA") << "leaf" << false << QStringList() << false;
    // An unknown issuer is not a self-signed certificate.
    QTest::newRow("leaf without the test CA, self-signed allowed") << "leaf" << false << QStringList{selfSigned}
                                                                   << false;
    // Knowing the test CA does not help a certificate that it did not issue; only the matching
    // tolerance does, and the one for expired certificates does not.
    QTest::newRow("self-signed") << "selfsigned" << true << QStringList() << false;
    QTest::newRow("self-signed allowed") << "selfsigned" << true << QStringList{selfSigned} << true;
    QTest::newRow("self-signed, expired allowed") << "selfsigned" << true << QStringList{expired} << false;
    // An allowed self-signed or expired certificate once switched every check off.
    QTest::newRow("other host, self-signed allowed") << "otherhost" << true << QStringList{selfSigned} << false;
    QTest::newRow("other host, self-signed and expired allowed")
        << "otherhost" << true << QStringList{selfSigned, expired} << false;
    // The mismatch tolerance lets a wrong host name pass, while the next row shows that it does
    // not extend to an expired certificate.
    QTest::newRow("other host, mismatch allowed") << "otherhost" << true << QStringList{mismatch} << true;
    QTest::newRow("expired, mismatch allowed") << "expired" << true << QStringList{mismatch} << false;
    // A tolerance for one defect must not cover another: self-signed does not admit expired, but
    // the expired tolerance in the next row does.
    QTest::newRow("expired, self-signed allowed") << "expired" << true << QStringList{selfSigned} << false;
    QTest::newRow("expired allowed") << "expired" << true << QStringList{expired} << true;
    // Ignoring all errors must deliver for each certificate with the CA known; the row after the
    // loop does the same without it.
    for (const char* certificate : {"leaf", "selfsigned", "otherhost", "expired"}) {
        QTest::addRow("%s, all ignored", certificate) << certificate << true << QStringList{all} << true;
    }
    QTest::newRow("other host without the test CA, all ignored") << "otherhost" << false << QStringList{all} << true;
}

void MainWindowNotificationsTest::certificateTable()
{
    QFETCH(QString, certificate);
    QFETCH(bool, hasTestCa);
    QFETCH(QStringList, tolerances);
    QFETCH(bool, isDelivered);
    const RavixTest::MailSink sink = m_certificateSinks.value(certificate);
    QVERIFY(sink.port > 0);
    // Rows share the sinks by certificate and init() does not empty these, so mails of earlier
    // rows would spoil the count of 0 below.
    sink.clear();
    SettingsManager::NotificationSettings& notification = SettingsManager::instance()->notificationSettings;
    notification.mailServer = sink.host;
    notification.mailPort = sink.port;
    notification.useTLS = true;
    notification.mailUser = sink.user;
    notification.mailPassword = sink.password;
    // The row's name makes the subject distinct, so waitForSubject() cannot mistake another mail
    // for this one.
    notification.mailSubject = QStringLiteral("certificate %1").arg(QTest::currentDataTag());
    SettingsManager::SecuritySettings& security = SettingsManager::instance()->securitySettings;
    // Without it the system's trust store, which does not know the test CA.
    security.caCertFile = hasTestCa ? m_testCaFile : QString();
    // Each flag is assigned on each row, true or false, straight from the list.
    security.allowSelfSignedCertificates = tolerances.contains(QLatin1String("allowSelfSignedCertificates"));
    security.allowExpiredCertificates = tolerances.contains(QLatin1String("allowExpiredCertificates"));
    security.allowHostnameMismatch = tolerances.contains(QLatin1String("allowHostnameMismatch"));
    security.ignoreAllSSLErrors = tolerances.contains(QLatin1String("ignoreAllSSLErrors"));
    // Installed just before sending, so the counts below cover this one mail.
    RavixTest::LogCapture log;

    m_window->engine()->sendMailNotification(NotificationType::RecordingStarted, nullptr);

    if (isDelivered) {
        QVERIFY(waitForSubject(sink, notification.mailSubject));
        // The sender's result follows the accepted message.
        QTest::qWait(100);
        QVERIFY(!log.contains(QStringLiteral("Email sending failed:")));
    } else {
        // A refused mail is reported at debug level once the connection attempt has ended, hence
        // the generous 20 s.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QtDebugMsg, QStringLiteral("Email sending failed:")), 20000);
        const QStringList failures = log.messages().filter(QStringLiteral("Email sending failed:"));
        QCOMPARE(failures.size(), 1);
        // The reason must name the certificate; a sink that was simply unreachable would also fail
        // to deliver, but with another text.
        QVERIFY2(failures.first().contains(QStringLiteral("certificate")), qPrintable(failures.first()));
        QCOMPARE(sink.messages().size(), 0);
    }
    // Each mail sent with a check off says so once; exact tolerances keep the checks on.
    const bool isCheckOff = security.ignoreAllSSLErrors || security.allowHostnameMismatch;
    QCOMPARE(log.messages().filter(QStringLiteral("certificate checks are off")).size(), isCheckOff ? 1 : 0);
}

void MainWindowNotificationsTest::failedMailEndsInTheDebugLine_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("error");
    // The words after "Curl error: " are libcurl's own, so these rows depend on how the installed
    // library phrases its errors.
    QTest::newRow("certificate not trusted") << QStringLiteral("no CA file")
                                             << QStringLiteral("Curl error: SSL peer certificate or SSH remote key was not OK");
    QTest::newRow("login refused") << QStringLiteral("wrong password") << QStringLiteral("Curl error: Login denied");
    QTest::newRow("nobody listening") << QStringLiteral("closed port")
                                      << QStringLiteral("Curl error: Couldn't connect to server");
    QTest::newRow("port out of range") << QStringLiteral("port 70000")
                                       << QStringLiteral("Curl error: URL using bad/illegal format or missing URL");
    // A missing server or recipient is reported without a curl error, as the parameters are
    // checked before the transfer.
    QTest::newRow("no server") << QStringLiteral("no server") << QStringLiteral("Missing required parameters");
    // An empty address once went out as "RCPT TO:<>", which the sink took: a lost mail reported as sent.
    QTest::newRow("no recipient") << QStringLiteral("no recipient") << QStringLiteral("Missing required parameters");
}

void MainWindowNotificationsTest::failedMailEndsInTheDebugLine()
{
    QFETCH(QString, failure);
    QFETCH(QString, error);
    // Starts from a setup that works; each row then spoils one thing, so the failure can have only
    // that cause.
    useTlsSink();
    SettingsManager::NotificationSettings& notification = SettingsManager::instance()->notificationSettings;
    if (failure == QLatin1String("no CA file")) {
        SettingsManager::instance()->securitySettings.caCertFile.clear();
    } else if (failure == QLatin1String("wrong password")) {
        notification.mailPassword = QStringLiteral("wrong");
    } else if (failure == QLatin1String("closed port")) {
        // Listening without a port lets the system choose a free one. The probe closes at the end
        // of this block, so by the time the mail is sent nobody listens on that port.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        notification.mailPort = probe.serverPort();
    } else if (failure == QLatin1String("port 70000")) {
        // Port numbers end at 65535, so this cannot form a valid address.
        notification.mailPort = 70000;
    } else if (failure == QLatin1String("no server")) {
        notification.mailServer.clear();
    } else {
        // The remaining row, "no recipient".
        notification.mailRecipient.clear();
    }
    RavixTest::LogCapture log;

    m_window->engine()->sendMailNotification(NotificationType::RecordingStarted, nullptr);

    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QtDebugMsg, QStringLiteral("Email sending failed:")), 20000);
    // The first matching message is compared as a whole, with the name of the function that failed
    // and its reason, so no further text may follow.
    QCOMPARE(log.messages().value(log.indexOf(QtDebugMsg, QStringLiteral("Email sending failed:"))),
             QStringLiteral("Email sending failed: SendMail::send: ") + error);
    QCOMPARE(m_tls.messages().size(), 0);
    // Nothing else broke: the next mail goes, and the failed one reported once.
    usePlainSink();
    // Sent to the plain sink in the same test, to show that the failure left nothing behind that
    // stops the next mail.
    m_window->engine()->sendMailNotification(NotificationType::RecordingStopped, nullptr);
    QVERIFY(m_plain.waitForMessages(1, kWaitPolls, kPollMs));
    // Searches again from behind the first hit; -1 says there is no second report.
    QCOMPARE(log.indexOf(QtDebugMsg, QStringLiteral("Email sending failed:"),
                         log.indexOf(QtDebugMsg, QStringLiteral("Email sending failed:")) + 1),
             -1);
}

void MainWindowNotificationsTest::mailTraceHoldsNoSecret()
{
    useTlsSink();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString logPath = dir.filePath(QStringLiteral("RAVIX.log"));
    const QString consolePath = dir.filePath(QStringLiteral("console.txt"));
    // Each certificate sink with the tolerance that lets its mail through, so that every
    // dialogue gets as far as the login.
    const QList<std::pair<QString, QString>> sinkTolerances = {
        {QStringLiteral("leaf"), QString()},
        {QStringLiteral("selfsigned"), QStringLiteral("allowSelfSignedCertificates")},
        {QStringLiteral("otherhost"), QStringLiteral("allowHostnameMismatch")},
        {QStringLiteral("expired"), QStringLiteral("allowExpiredCertificates")}};
    // Holds pointers to m_tls and to entries of m_certificateSinks. Both live as long as the test
    // object, and the loop inserts nothing into the map.
    QList<const RavixTest::MailSink*> sinks = {&m_tls};

    // Standard output and error go into a file while the log, at debug level and with its
    // console copy, writes there.
    RavixTest::ConsoleCapture capture(consolePath);
    QVERIFY(capture.isCapturing());
    // Deliveries are counted, not checked on the spot: a failed QVERIFY returns at once and would
    // skip closing the logger and restoring the output.
    int deliveredCount = 0;
    // init() returns 0 on success. Otherwise the count stays 0, and the comparison after the
    // restore fails.
    if (FileLogger::init(logPath, false, LogLevel::Debug, true) == 0) {
        m_window->engine()->sendMailNotification(NotificationType::RecordingStarted, nullptr);
        deliveredCount += m_tls.waitForMessages(1, kWaitPolls, kPollMs) ? 1 : 0;
        for (const auto& [name, tolerance] : sinkTolerances) {
            // A reference into the map, not a copy, because its address is kept in the list; the
            // names are those inserted by initTestCase().
            const RavixTest::MailSink& sink = m_certificateSinks[name];
            sinks.append(&sink);
            sink.clear();
            SettingsManager::NotificationSettings& notification = SettingsManager::instance()->notificationSettings;
            notification.mailServer = sink.host;
            notification.mailPort = sink.port;
            notification.mailUser = sink.user;
            notification.mailPassword = sink.password;
            SettingsManager::SecuritySettings& security = SettingsManager::instance()->securitySettings;
            // Reset in each round, so the tolerance of the previous sink does not also apply to
            // this one.
            security = SettingsManager::SecuritySettings();
            security.caCertFile = m_testCaFile;
            security.allowSelfSignedCertificates = tolerance == QLatin1String("allowSelfSignedCertificates");
            security.allowHostnameMismatch = tolerance == QLatin1String("allowHostnameMismatch");
            security.allowExpiredCertificates = tolerance == QLatin1String("allowExpiredCertificates");
            m_window->engine()->sendMailNotification(NotificationType::RecordingStarted, nullptr);
            deliveredCount += sink.waitForMessages(1, kWaitPolls, kPollMs) ? 1 : 0;
        }
        // The trace of the closing dialogue follows the accepted message.
        QTest::qWait(300);
        // Both logs are written behind the callers' backs, so their pending lines must be out
        // before the logger closes and the files are read.
        FileLogger::waitForFileWrites();
        FileLogger::waitForConsoleWrites(5000);
        FileLogger::close();
    }
    // Comes before the first check after the capture, so that a failure is printed to the real
    // output and not into the captured file.
    capture.restore();
    // The shared TLS sink plus the four certificate sinks: five mails must have arrived, otherwise
    // an absent password would prove nothing.
    QCOMPARE(deliveredCount, int(sinks.size()));

    QFile logFile(logPath);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArray logText = logFile.readAll();
    QFile console(consolePath);
    QVERIFY(console.open(QIODevice::ReadOnly));
    const QByteArray consoleText = console.readAll();
    QList<QByteArray> secrets;
    for (const RavixTest::MailSink* sink : std::as_const(sinks)) {
        const QByteArray user = sink->user.toUtf8();
        const QByteArray password = sink->password.toUtf8();
        // The forms in which a password can appear in the dialogue: plain, in Base64 as AUTH LOGIN
        // sends it, and in Base64 within the AUTH PLAIN string of identity, user and password
        // parted by zero bytes, once with an empty identity and once with the user as identity.
        secrets += {password, password.toBase64(), QByteArray('\0' + user + '\0' + password).toBase64(),
                    QByteArray(user + '\0' + user + '\0' + password).toBase64()};
    }
    for (const QByteArray* text : {&logText, &consoleText}) {
        // The notification switched the trace on.
        QVERIFY2(text->contains("SMTP > AUTH "), text->constData());
        // One login per sink, five in all: each dialogue was traced up to the point where the
        // secret is sent, and none of them logged in twice.
        QCOMPARE(text->count("SMTP > AUTH "), sinks.size());
        for (const QByteArray& secret : secrets) {
            QVERIFY2(!text->contains(secret), secret.constData());
        }
    }
}

void MainWindowNotificationsTest::twoMailsAtOnceBothArrive()
{
    // With the event as subject, the two mails can be told apart.
    SettingsManager::instance()->notificationSettings.mailSubject = QStringLiteral("%EVENT%");

    m_window->engine()->sendMailNotification(NotificationType::StationConnected, studio());
    // Sent without waiting for the first mail, which may still be under way.
    m_window->engine()->sendMailNotification(NotificationType::RecordingStarted, nullptr);

    QVERIFY(m_plain.waitForMessages(2, kWaitPolls, kPollMs));
    QStringList subjects;
    for (const RavixTest::MailSink::Message& mail : m_plain.messages()) {
        subjects.append(mail.record.value(QStringLiteral("subject")).toString());
    }
    // Sorted because the order in which two overlapping mails arrive is not fixed.
    subjects.sort();
    QCOMPARE(subjects, QStringList({QStringLiteral("Recording started"), QStringLiteral("Station Studio connected")}));
}

void MainWindowNotificationsTest::unknownTypeSendsNoMail()
{
    RavixTest::LogCapture log;

    // A number outside the known types, cast as a damaged or newer setting might deliver it.
    m_window->engine()->sendMailNotification(static_cast<NotificationType>(9), nullptr);

    // The refusal shows at once in the stored error, with the same code that the URL notifications
    // give for a wrong configuration.
    QCOMPARE(m_window->engine()->getLastErrorCode(), 16);
    QVERIFY2(m_window->engine()->getLastErrorMessage().endsWith(QLatin1String("Unknown notification type: 9")),
             qPrintable(m_window->engine()->getLastErrorMessage()));
    QVERIFY(log.contains(QtCriticalMsg, m_window->engine()->getLastErrorMessage()));
    // Nothing signals that no mail is coming, so the test has to allow one some time to arrive
    // before it counts.
    QTest::qWait(300);
    QCOMPARE(m_plain.messages().size(), 0);
}

void MainWindowNotificationsTest::stationAndSongEventsSendTheirNotifications()
{
    RavixTest::StreamService icecast;
    QVERIFY2(icecast.readShared(), qPrintable(icecast.errorText()));
    SettingsManager* settings = SettingsManager::instance();
    // The mount point contains the process number, so runs that share the icecast2 do not take
    // each other's place.
    settings->servers = {StationTest::icecastServer(QStringLiteral("Main Icecast"),
                                                    icecast.intValue(QStringLiteral("ICECAST_PORT")),
                                                    icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD")),
                                                    QStringLiteral("/notifications-%1").arg(QCoreApplication::applicationPid()))};
    settings->encoders = {StationTest::encoder(QStringLiteral("MP3"), EncoderCodec::MP3)};
    settings->stations = {StationTest::station(QStringLiteral("Studio"), QStringLiteral("Main Icecast"), QStringLiteral("MP3"))};
    // No waiting time between a new title and its update, which keeps the song mail within the
    // polling bound.
    settings->songUpdateSettings.updateDelay = 0;
    // Makes the window take up the stations written above, as after a change in the dialog.
    emit m_window->streamerWindow()->streamerSettingsChangedSignal();
    // Runs the pending deleteLater() calls, which an ordinary sendPostedEvents() passes over.
    // Panels replaced by the new settings are then gone, and the lookup by name finds the current
    // one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The window's own panel, which really connects; it hides the member function of the same name
    // in this test.
    StreamerWidget* studio = StationTest::panel(*m_window, QStringLiteral("Studio"));
    QVERIFY(studio);
    SettingsManager::NotificationSettings& notification = settings->notificationSettings;
    notification.sendMailWhenConnected = true;
    notification.sendMailWhenDisconnected = true;
    notification.sendMailWhenSongUpdated = true;
    notification.openURLWhenConnected = true;
    const QString path = uniquePath(QStringLiteral("connected"));
    // The URL has placeholders for both names, while the mail below uses the event text.
    notification.connectedURL = httpUrl(path + QStringLiteral("?station=%STATION%&server=%SERVER%"));
    notification.mailSubject = QStringLiteral("%EVENT%");

    // Set before the station is live, so that there is a title to hand over on connecting. Its
    // mails are left out of the final count.
    m_window->updateSong(QStringLiteral("Before"));
    m_window->on_goLiveButton_clicked();
    QTRY_VERIFY_WITH_TIMEOUT(studio->isConnected(), 15000);
    QVERIFY(waitForSubject(m_plain, QStringLiteral("Station Studio connected")));
    const QList<QJsonObject> requests = requestsTo(path, true);
    QCOMPARE(requests.size(), 1);
    // The log holds path and query only; a host is put in front so that QUrl can take them apart.
    const QUrlQuery query(QUrl(QStringLiteral("http://127.0.0.1") + requests[0].value(QStringLiteral("path")).toString()));
    QCOMPARE(query.queryItemValue(QStringLiteral("station"), QUrl::FullyDecoded), QStringLiteral("Studio"));
    // Compared decoded, as the blank in "Main Icecast" travels encoded in the URL.
    QCOMPARE(query.queryItemValue(QStringLiteral("server"), QUrl::FullyDecoded), QStringLiteral("Main Icecast"));

    // The title reaches the station with its line breaks; the mail has it on one line.
    m_window->updateSong(QStringLiteral("Title\n.\r\nRSET"));
    QVERIFY(waitForSubject(m_plain, QStringLiteral("Song updated to Title.RSET")));
    m_window->on_goOfflineButton_clicked();
    QVERIFY(waitForSubject(m_plain, QStringLiteral("Station Studio disconnected")));
    // Time for a duplicate to arrive before the mails are counted.
    QTest::qWait(200);

    QStringList events;
    for (const RavixTest::MailSink::Message& mail : m_plain.messages()) {
        QCOMPARE(mail.record.value(QStringLiteral("header_names")).toArray(),
                 QJsonArray({QStringLiteral("From"), QStringLiteral("To"), QStringLiteral("Subject")}));
        const QRegularExpressionMatch match = kDefaultBody.match(QString::fromUtf8(bodyOf(mail.bytes)));
        QVERIFY2(match.hasMatch(), bodyOf(mail.bytes).constData());
        // The subject is "%EVENT%" and the body the default text around the event, so the two must
        // agree in each mail.
        QCOMPARE(match.captured(1), mail.record.value(QStringLiteral("subject")).toString());
        events.append(match.captured(1));
    }
    QCOMPARE(events.count(QStringLiteral("Station Studio connected")), 1);
    QCOMPARE(events.count(QStringLiteral("Song updated to Title.RSET")), 1);
    QCOMPARE(events.count(QStringLiteral("Station Studio disconnected")), 1);
    // The disconnection is the last event raised, and its mail must also stand last in the sink's
    // list.
    QCOMPARE(events.last(), QStringLiteral("Station Studio disconnected"));
    // Besides these, only the title the station got when it connected.
    QCOMPARE(events.size() - events.count(QStringLiteral("Song updated to Before")), 3);
}

void MainWindowNotificationsTest::recordingEventsSendOneRequestEach()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString prefix = uniquePath(QStringLiteral("recording"));
    setUpRecording(folder.path(), prefix);
    const QString started = prefix + QStringLiteral("-started");
    const QString stopped = prefix + QStringLiteral("-stopped");
    const QString split = prefix + QStringLiteral("-split");
    // Mail is switched on for the start alone, so the mails at the end must all speak of a started
    // recording.
    SettingsManager::instance()->notificationSettings.sendMailWhenRecordingStarted = true;

    // The second run shows that the events fire again for a new recording, and the expected totals
    // grow with it.
    for (int run = 1; run <= 2; ++run) {
        m_window->on_startRecordingButton_clicked();
        QVERIFY(isRecording());
        QVERIFY(waitForRequests(started, run));
        // Each split-now is one split at the next block, and one request.
        for (int splitNumber = 1; splitNumber <= 2; ++splitNumber) {
            emit m_window->settingsWindow()->recordingFileSplitNowSignal();
            // The total over both runs: (1 - 1) * 2 + 1 = 1 and 2 in the first run, 3 and 4 in the
            // second. Waiting here also lets one split finish before the next is asked for.
            QVERIFY2(waitForRequests(split, (run - 1) * 2 + splitNumber), qPrintable(split));
        }
        // Stop pressed twice before the end block: one stop, one request.
        m_window->on_stopRecordingButton_clicked();
        m_window->on_stopRecordingButton_clicked();
        // Stopping takes effect with the end block, later than the click, so the state is polled.
        QTRY_VERIFY_WITH_TIMEOUT(!isRecording(), 10000);
        QVERIFY(waitForRequests(stopped, run));
        // A second request from the double press would follow within this pause; only then are the
        // exact totals compared.
        QTest::qWait(300);
        QCOMPARE(requestsTo(stopped, false).size(), run);
        QCOMPARE(requestsTo(started, false).size(), run);
    }
    const QList<QJsonObject> splits = requestsTo(split, false);
    // Two runs with two splits each.
    QCOMPARE(splits.size(), 4);
    // A recording event has no station: the placeholder stays as typed.
    const QUrlQuery query(QUrl(QStringLiteral("http://127.0.0.1") + splits[0].value(QStringLiteral("path")).toString()));
    QCOMPARE(query.queryItemValue(QStringLiteral("station"), QUrl::FullyDecoded), QStringLiteral("%STATION%"));
    // Each start also mailed, with the default texts.
    QVERIFY(m_plain.waitForMessages(2, kWaitPolls, kPollMs));
    for (const RavixTest::MailSink::Message& mail : m_plain.messages()) {
        QCOMPARE(mail.record.value(QStringLiteral("subject")).toString(), QStringLiteral("RAVIX Notification"));
        const QRegularExpressionMatch match = kDefaultBody.match(QString::fromUtf8(bodyOf(mail.bytes)));
        QVERIFY2(match.hasMatch(), bodyOf(mail.bytes).constData());
        QCOMPARE(match.captured(1), QStringLiteral("Recording started"));
    }
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void MainWindowNotificationsTest::detectionSendsItsNotifications()
{
    StationEngine* engine = m_window->engine();
    SettingsManager* settings = SettingsManager::instance();
    // init() leaves the recording settings alone, so a test before this one may have changed them.
    settings->recordSettings = SettingsManager::RecordSettings();
    SettingsManager::NotificationSettings& notification = settings->notificationSettings;
    const QString signalPath = uniquePath(QStringLiteral("signal"));
    const QString silencePath = uniquePath(QStringLiteral("silence"));
    notification.signalDetectedURL = httpUrl(signalPath);
    notification.silenceDetectedURL = httpUrl(silencePath);
    notification.sendMailWhenSignalDetected = true;
    notification.openURLWhenSignalDetected = true;
    notification.sendMailWhenSilenceDetected = true;
    notification.openURLWhenSilenceDetected = true;
    // Asked to stop a recording that does not run: still notified.
    settings->recordSettings.stopRecordingOnSilenceDetection = true;

    RavixTest::LogCapture log;
    // Raises the engine's signal directly, so the test does not depend on levels or detection
    // times.
    emit engine->signalDetected();
    QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("Signal detected")));
    QVERIFY(waitForRequests(signalPath, 1));
    QVERIFY(m_plain.waitForMessages(1, kWaitPolls, kPollMs));
    QCOMPARE(kDefaultBody.match(QString::fromUtf8(bodyOf(m_plain.messages().value(0).bytes))).captured(1),
             QStringLiteral("Signal detected"));

    // Emptied between the two events, so that the first mail found below is the one about silence
    // and the final count is 1.
    m_plain.clear();
    emit engine->silenceDetected();
    // No recording runs, so the stop-on-silence option must not leave a request that would end the
    // next one.
    QVERIFY(!m_window->engine()->isRecordingStopRequested());
    QVERIFY(waitForRequests(silencePath, 1));
    QVERIFY(m_plain.waitForMessages(1, kWaitPolls, kPollMs));
    QCOMPARE(kDefaultBody.match(QString::fromUtf8(bodyOf(m_plain.messages().value(0).bytes))).captured(1),
             QStringLiteral("Silence detected"));
    // Gives duplicates of either event time to arrive before the exact counts.
    QTest::qWait(300);
    QCOMPARE(requestsTo(signalPath, false).size(), 1);
    QCOMPARE(requestsTo(silencePath, false).size(), 1);
    QCOMPARE(m_plain.messages().size(), 1);
}

void MainWindowNotificationsTest::recordingStoppedByFailureSendsTheStopRequest()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // A folder inside the temporary one, so that it can be removed and replaced by a file while
    // its parent stays.
    const QString folder = root.filePath(QStringLiteral("recordings"));
    const QString prefix = uniquePath(QStringLiteral("failure"));
    setUpRecording(folder, prefix);

    m_window->on_startRecordingButton_clicked();
    QVERIFY(isRecording());
    // The recording must have begun for good before its folder is taken away; otherwise the start
    // would fail and not the split.
    QVERIFY(waitForRequests(prefix + QStringLiteral("-started"), 1));
    // The next file of a split cannot be made: a plain file stands where its folder was.
    QVERIFY(QDir(folder).removeRecursively());
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    // An empty file is enough: its name is taken, so no folder can be created there.
    blocker.close();
    emit m_window->settingsWindow()->recordingFileSplitNowSignal();

    // Nobody presses stop; the failed split has to end the recording by itself.
    QTRY_VERIFY_WITH_TIMEOUT(!isRecording(), 10000);
    // The stop request goes out for a failure as it does for the button.
    QVERIFY(waitForRequests(prefix + QStringLiteral("-stopped"), 1));
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QVERIFY2(m_answerer->dialogs().first().text.startsWith(QLatin1String("Recording stopped\nReason:\n")),
             qPrintable(m_answerer->dialogs().first().text));
    // This dialog was expected; left in the list, it would fail the check in cleanupTestCase().
    m_answerer->clear();
}

void MainWindowNotificationsTest::httpMethodsReachTheServer_data()
{
    QTest::addColumn<QString>("method");
    // The method is also the row's name and, in the test, part of the path.
    for (const char* method : {"GET", "POST", "PUT", "PATCH"}) {
        QTest::newRow(method) << QString::fromLatin1(method);
    }
}

void MainWindowNotificationsTest::httpMethodsReachTheServer()
{
    QFETCH(QString, method);
    const QString path = uniquePath(method);
    SettingsManager::NotificationSettings& notification = SettingsManager::instance()->notificationSettings;
    notification.httpMethod = method;
    notification.silenceDetectedURL = httpUrl(path);

    m_window->engine()->requestURLNotification(NotificationType::SilenceDetected, nullptr);

    const QList<QJsonObject> requests = requestsTo(path, true);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].value(QStringLiteral("method")).toString(), method);
    // The body is empty for each method, also for those that usually carry one; the information is
    // in the URL alone.
    QCOMPARE(requests[0].value(QStringLiteral("body")).toString(), QString());
    // init() stored 0, so a refusal on the way would show here.
    QCOMPARE(m_window->engine()->getLastErrorCode(), 0);
}

void MainWindowNotificationsTest::httpsRequestsUseTheSecuritySettings_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("hasTestCa");
    QTest::addColumn<QString>("tolerance");
    QTest::addColumn<bool>("isDelivered");

    // The leaf certificate needs the test CA; the self-signed one passes with its own tolerance
    // only, and allowing a host name mismatch does not let it through.
    QTest::newRow("leaf without the test CA") << "leaf" << false << QString() << false;
    QTest::newRow("leaf") << "leaf" << true << QString() << true;
    QTest::newRow("self-signed") << "selfsigned" << true << QString() << false;
    QTest::newRow("self-signed allowed") << "selfsigned" << true << "allowSelfSignedCertificates" << true;
    QTest::newRow("self-signed, mismatch allowed") << "selfsigned" << true << "allowHostnameMismatch" << false;
}

void MainWindowNotificationsTest::httpsRequestsUseTheSecuritySettings()
{
    QFETCH(QString, certificate);
    QFETCH(bool, hasTestCa);
    QFETCH(QString, tolerance);
    QFETCH(bool, isDelivered);
    const int port = m_httpsPorts.value(certificate);
    QVERIFY(port > 0);
    SettingsManager::SecuritySettings& security = SettingsManager::instance()->securitySettings;
    // An empty name leaves the system's trust store, which lacks the test CA.
    security.caCertFile = hasTestCa ? m_testCaFile : QString();
    security.allowSelfSignedCertificates = tolerance == QLatin1String("allowSelfSignedCertificates");
    security.allowHostnameMismatch = tolerance == QLatin1String("allowHostnameMismatch");
    // The request service gets its settings through this call. The mail tests do without it, as
    // the sender takes up changed settings by itself.
    m_window->updateSecuritySettings();
    const QString path = uniquePath(QStringLiteral("https-") + certificate);
    SettingsManager::instance()->notificationSettings.silenceDetectedURL =
        QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(path);
    // The window's one request service is the one the security settings configure.
    QSignalSpy delivered(m_window->engine()->webManager(), &WebManager::dataAvailable);
    QSignalSpy failed(m_window->engine()->webManager(), &WebManager::errorOccurred);

    m_window->engine()->requestURLNotification(NotificationType::SilenceDetected, nullptr);

    // Replies to earlier tests' requests may still come in: only this path counts.
    const auto countFor = [&path](const QSignalSpy& spy) {
        // Both signals are searched in their first argument, the text that contains the requested
        // URL.
        return std::count_if(spy.cbegin(), spy.cend(), [&path](const QList<QVariant>& arguments) {
            return arguments.value(0).toString().contains(path);
        });
    };
    // Either outcome ends the wait; which of the two it was is checked next, with exactly one
    // signal in total.
    QTRY_VERIFY_WITH_TIMEOUT(countFor(delivered) + countFor(failed) > 0, 20000);
    QCOMPARE(countFor(delivered), isDelivered ? 1 : 0);
    QCOMPARE(countFor(failed), isDelivered ? 0 : 1);
    // A certificate refused during the handshake means that the server sees no request at all.
    QCOMPARE(requestsTo(path, false).size(), isDelivered ? 1 : 0);
}

void MainWindowNotificationsTest::urlPlaceholdersAreFilledAndEncoded()
{
    // "%EVENT%", left as typed in the query, once made every inserted value arrive encoded twice.
    const QString path = uniquePath(QStringLiteral("placeholders"));
    // Holds the characters with a meaning in a URL: the & would begin a new parameter, the = part
    // name from value, and the # would begin the fragment.
    const QString song = QStringLiteral("A&b=c #d/é");
    setSong(song);
    SettingsManager::instance()->notificationSettings.connectedURL =
        httpUrl(path + QStringLiteral("/%STATION%?date=%DATE%&time=%TIME%&song=%SONG%&station=%STATION%"
                                      "&server=%SERVER%&event=%EVENT%"));
    // A name with slashes, dots and a question mark, which unencoded would change the path and
    // begin the query early.
    m_studio->setName(QStringLiteral("Studio/../admin?x=1"));

    m_window->engine()->requestURLNotification(NotificationType::StationConnected, studio());

    const QList<QJsonObject> requests = requestsTo(path, true);
    // Renamed back before the first check, because a failed one returns and would leave the name
    // to later tests.
    m_studio->setName(QStringLiteral("Studio"));
    QCOMPARE(requests.size(), 1);
    const QString raw = requests[0].value(QStringLiteral("path")).toString();
    const QUrl url(QStringLiteral("http://127.0.0.1") + raw);
    // The station name stays one path segment.
    QCOMPARE(url.path(QUrl::FullyEncoded), path + QStringLiteral("/Studio%2F..%2Fadmin%3Fx%3D1"));
    const QUrlQuery query(url);
    // Six parameters as typed; an & of the song left unencoded would make a seventh.
    QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 6);
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"))
                .match(query.queryItemValue(QStringLiteral("date"), QUrl::FullyDecoded))
                .hasMatch());
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{2}:\\d{2}:\\d{2}$"))
                .match(query.queryItemValue(QStringLiteral("time"), QUrl::FullyDecoded))
                .hasMatch());
    // The value must equal the title after a single decoding; encoded twice, it would still
    // contain percent codes.
    QCOMPARE(query.queryItemValue(QStringLiteral("song"), QUrl::FullyDecoded), song);
    QCOMPARE(query.queryItemValue(QStringLiteral("station"), QUrl::FullyDecoded), QStringLiteral("Studio/../admin?x=1"));
    QCOMPARE(query.queryItemValue(QStringLiteral("server"), QUrl::FullyDecoded), QStringLiteral("Main Icecast"));
    // %EVENT% is a placeholder for mails and is not filled in URLs, so it arrives as plain text.
    QCOMPARE(query.queryItemValue(QStringLiteral("event"), QUrl::FullyDecoded), QStringLiteral("%EVENT%"));
}

void MainWindowNotificationsTest::recordingUrlKeepsStationPlaceholder()
{
    const QString path = uniquePath(QStringLiteral("recording"));
    SettingsManager::instance()->notificationSettings.recordingStartedURL =
        httpUrl(path + QStringLiteral("?station=%STATION%&server=%SERVER%"));

    // With no station passed there is nothing to fill in, and the placeholders reach the server as
    // they were typed instead of as empty values.
    m_window->engine()->requestURLNotification(NotificationType::RecordingStarted, nullptr);

    const QList<QJsonObject> requests = requestsTo(path, true);
    QCOMPARE(requests.size(), 1);
    const QUrlQuery query(QUrl(QStringLiteral("http://127.0.0.1") + requests[0].value(QStringLiteral("path")).toString()));
    QCOMPARE(query.queryItemValue(QStringLiteral("station"), QUrl::FullyDecoded), QStringLiteral("%STATION%"));
    QCOMPARE(query.queryItemValue(QStringLiteral("server"), QUrl::FullyDecoded), QStringLiteral("%SERVER%"));
}

void MainWindowNotificationsTest::misconfiguredRequestSendsNothing_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("type");
    // "http" stands for a working address with the row's own path, which the test builds; other
    // values are used as they are.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("errorEnd");

    // Methods are compared exactly, so "get" is as unknown as a method that is not supported.
    QTest::newRow("method in lower case") << QStringLiteral("get") << 2 << QStringLiteral("http")
                                          << QStringLiteral("Unknown HTTP method: get");
    QTest::newRow("unknown method") << QStringLiteral("DELETE") << 2 << QStringLiteral("http")
                                    << QStringLiteral("Unknown HTTP method: DELETE");
    QTest::newRow("type outside the table") << QStringLiteral("GET") << 9 << QStringLiteral("http")
                                            << QStringLiteral("Unknown notification type: 9");
    QTest::newRow("negative type") << QStringLiteral("GET") << -1 << QStringLiteral("http")
                                   << QStringLiteral("Unknown notification type: -1");
    // Type 2 must be the event that uses recordingStartedURL, the only URL this test sets. The
    // error quotes the scheme it found, which is empty in the last row.
    QTest::newRow("file scheme") << QStringLiteral("GET") << 2 << QStringLiteral("file:///etc/passwd")
                                 << QStringLiteral("not \"file\"");
    QTest::newRow("ftp scheme") << QStringLiteral("POST") << 2 << QStringLiteral("ftp://127.0.0.1/x")
                                << QStringLiteral("not \"ftp\"");
    QTest::newRow("no scheme") << QStringLiteral("GET") << 2 << QStringLiteral("127.0.0.1/x")
                               << QStringLiteral("not \"\"");
}

void MainWindowNotificationsTest::misconfiguredRequestSendsNothing()
{
    QFETCH(QString, method);
    QFETCH(int, type);
    QFETCH(QString, url);
    QFETCH(QString, errorEnd);
    const QString path = uniquePath(QStringLiteral("refused"));
    SettingsManager::NotificationSettings& notification = SettingsManager::instance()->notificationSettings;
    notification.httpMethod = method;
    notification.recordingStartedURL = url == QLatin1String("http") ? httpUrl(path) : url;
    RavixTest::LogCapture log;

    m_window->engine()->requestURLNotification(static_cast<NotificationType>(type), nullptr);

    // The same error code for each kind of mistake; the beginning of the message names the method
    // and its end the reason, so the text between them may change.
    QCOMPARE(m_window->engine()->getLastErrorCode(), 16);
    QVERIFY2(m_window->engine()->getLastErrorMessage().startsWith(QLatin1String("StationEngine::requestURLNotification: ")),
             qPrintable(m_window->engine()->getLastErrorMessage()));
    QVERIFY2(m_window->engine()->getLastErrorMessage().endsWith(errorEnd), qPrintable(m_window->engine()->getLastErrorMessage()));
    QVERIFY(log.hasMessage(QtCriticalMsg, m_window->engine()->getLastErrorMessage()));
    // Leaves a request that was sent in spite of the error time to reach the log.
    QTest::qWait(300);
    QVERIFY(requestsTo(path, false).isEmpty());
}

void MainWindowNotificationsTest::emptyUrlIsLeftToTheRequestService()
{
    SettingsManager::instance()->notificationSettings.signalDetectedURL.clear();
    RavixTest::LogCapture log;

    m_window->engine()->requestURLNotification(NotificationType::SignalDetected, nullptr);

    // An empty URL is no error for the engine: the request service notes it at info level and the
    // stored code stays 0.
    QVERIFY(log.hasMessage(QtInfoMsg, QStringLiteral("No URL specified")));
    QCOMPARE(m_window->engine()->getLastErrorCode(), 0);
}

void MainWindowNotificationsTest::endlessOrSilentEndpointEndsInALoggedError_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("errorString");
    // The lower bound shows that a time limit ended the request and not an early failure: the
    // silent endpoint must hold out for 4.5 s at least. The endless body may end at any moment, as
    // its limit counts bytes: 1048576 is 1024 * 1024.
    QTest::addColumn<int>("minElapsedMs");
    QTest::addColumn<int>("maxElapsedMs");

    // Before: an endpoint answering 200 with an endless body grew the program by about 190 MB
    // a second.
    QTest::newRow("endless body") << "/flood" << "Body larger than 1048576 bytes" << 0 << 3000;
    // Before: an endpoint that never answered kept its request, and a connection to its host,
    // for good, without a word in the log.
    QTest::newRow("no answer") << "/hang" << "Operation canceled" << 4500 << 9000;
}

void MainWindowNotificationsTest::endlessOrSilentEndpointEndsInALoggedError()
{
    QFETCH(QString, path);
    QFETCH(QString, errorString);
    QFETCH(int, minElapsedMs);
    QFETCH(int, maxElapsedMs);
    // The server ties its behaviour to these fixed paths, so uniquePath() cannot be used; the
    // number in the query makes the request distinct.
    SettingsManager::instance()->notificationSettings.silenceDetectedURL =
        httpUrl(path + QStringLiteral("?from=MainWindowNotificationsTest&request=%1").arg(++m_requestNumber));
    QSignalSpy delivered(m_window->engine()->webManager(), &WebManager::dataAvailable);
    QSignalSpy failed(m_window->engine()->webManager(), &WebManager::errorOccurred);
    RavixTest::LogCapture log;
    QElapsedTimer clock;
    clock.start();

    m_window->engine()->requestURLNotification(NotificationType::SilenceDetected, nullptr);

    // The error's URL has its query masked; the path tells this request apart.
    const QString target = QStringLiteral("http://127.0.0.1:%1%2?").arg(m_httpPort).arg(path);
    // Collects the texts of the signals for this target; the spies may also catch late replies to
    // requests of other tests.
    const auto messagesFor = [&target](const QSignalSpy& spy) {
        QStringList messages;
        for (const QList<QVariant>& arguments : spy) {
            if (arguments.value(0).toString().contains(target)) {
                messages.append(arguments.value(0).toString());
            }
        }
        return messages;
    };
    // The timeout doubles as the upper bound of the row: a request that ends later fails here.
    QTRY_VERIFY_WITH_TIMEOUT(!messagesFor(failed).isEmpty(), maxElapsedMs);
    QVERIFY2(clock.elapsed() >= minElapsedMs, qPrintable(QString::number(clock.elapsed())));
    const QString message = messagesFor(failed).constFirst();
    QVERIFY2(message.endsWith(QStringLiteral("\nError string: ") + errorString), qPrintable(message));
    QVERIFY(log.hasMessage(QtDebugMsg, message));
    // What had been received of the endless body by then must not be passed on as a result.
    QVERIFY(messagesFor(delivered).isEmpty());
}

RAVIX_TEST_MAIN(MainWindowNotificationsTest)
#include "MainWindowNotificationsTest.moc"
