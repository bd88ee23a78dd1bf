// The Notifications page on a settings store of the test's own: the mail fields and their
// checks, the event boxes, the test mail to the aiosmtpd sinks and the test request to the web
// test server, whose record of each request is read back.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

#include "ConsoleCapture.h"
#include "DialogAnswerer.h"
#include "MailSink.h"
#include "RavixTest.h"
#include "core/FileLogger.h"
#include "core/SettingsManager.h"
#include "core/Util.h"
#include "core/WebManager.h"
#include "ui/dialogs/SettingsWindow.h"

using Dialog = RavixTest::DialogAnswerer::Dialog;

namespace {

// Page index given to showPage(), so that the fields under test are on the visible page.
constexpr int kNotificationsPage = 9;
// The mail and web peers answer beside the whole suite on a busy machine: the waits for their
// answers are generous, and end as soon as the answer comes.
constexpr int kWaitPolls = 600;
// Upper limit for a result box to appear and be answered. It also bounds the wait for the console
// writes in the login secret test.
constexpr int kDialogTimeoutMs = 60000;
// Pause between two looks at a peer's record. With 600 polls of 50 ms a wait gives up after about
// 30 seconds.
constexpr int kPollMs = 50;
const QString kTestUrlTitle = QStringLiteral("Test URL");
// The start of a failure box. The cause follows after the blank line, so tests compare the start
// and require that more text follows.
const QString kTestUrlFailed = QStringLiteral("Test URL request failed.\n\n");

// A reference into the singleton, so tests both prepare the stored record and watch the dialog's
// writes through it.
SettingsManager::NotificationSettings& notification()
{
    return SettingsManager::instance()->notificationSettings;
}

// Looks up a widget by object name at any depth. The name is a QString here because several tests
// build it from a method or event name.
template <typename T = QWidget>
T* child(const SettingsWindow& window, const QString& name)
{
    T* object = window.findChild<T*>(name);
    if (object == nullptr) {
        // Ends the test program, so callers need no null check and a renamed widget is reported by
        // its name.
        qFatal("no child %s", qPrintable(name));
    }
    return object;
}

// Types the text into the field and leaves it, as the operator does.
void typeAndLeave(QLineEdit* lineEdit, const QString& text)
{
    // setText() alone changes the form without finishing the editing. The signal sent by hand runs
    // the field's check and stores the value, and tests that want unsaved form text call setText()
    // without it.
    lineEdit->setText(text);
    emit lineEdit->editingFinished();
}

} // namespace

// Two mail sinks are started once and shared, as are the plain sink and the web server, which run
// before the test does. init() clears the record of the sinks and the boxes, while the web
// server's log keeps growing, and so the tests tell their requests apart by unique paths. Tests
// fill notification() first, then call filledWindow(), act on the widgets and wait for the box
// that the answerer records.
class SettingsWindowNotificationsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void fillShowsTheRecordWithThePasswordHidden();
    void textFieldsStoreAsTyped();
    void portCheck_data();
    void portCheck();
    void addressCheck_data();
    void addressCheck();
    void eventBoxNeedsStoredMailSettings_data();
    void eventBoxNeedsStoredMailSettings();
    void testMailTakesTheFormAndReports();
    void testMailWithoutServerFails();
    void testMailOverTlsKeepsTheLoginSecret();
    void testMailFollowsTheCertificateTolerances();
    void methodButtonsAndUrlFields();
    void testUrlSendsThePlaceholdersEncoded();
    void testUrlMethodsSendAnEmptyBody_data();
    void testUrlMethodsSendAnEmptyBody();
    void testUrlRefusedBeforeSending_data();
    void testUrlRefusedBeforeSending();
    void testUrlOutcome_data();
    void testUrlOutcome();
    void secondTestWhileOneIsOutstanding();
    void testUrlFollowsTheCertificateTolerances();

private:
    std::unique_ptr<SettingsWindow> filledWindow();
    // The requests the web server recorded for a path (without its query).
    QList<QJsonObject> requestsTo(const QString& path, bool wait) const;
    QString uniquePath(const QString& name);
    // The security settings given to the dialog as the main window gives them.
    void applySecurity(SettingsWindow& window);

    // Holds the stores, the working folders of the started sinks and the log files, and is removed
    // with the test object.
    QTemporaryDir m_folder;
    // Gives each test function and data row its own store folder.
    int m_storeCount = 0;
    // Makes the request paths differ within one run; see uniquePath().
    int m_pathCount = 0;
    // One answerer serves all tests, so a chooser or connection that refers to a test's local
    // variables must be taken off before that test ends.
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    // Started outside this test and found through the environment, which is why cleanupTestCase()
    // does not stop it.
    RavixTest::MailSink m_plain;
    // STARTTLS with a self-signed certificate, for the tests of the certificate tolerance.
    RavixTest::MailSink m_selfSigned;
    // STARTTLS with the test CA's leaf.
    RavixTest::MailSink m_leaf;
    QString m_testCaFile;
    // One JSON record per line for each request, written by the web server and read back by
    // requestsTo().
    QString m_requestLog;
    int m_httpPort = 0;
    int m_selfSignedHttpsPort = 0;
};

// Finds the peers that are already running and starts the two TLS sinks. A failure here keeps the
// test functions from running, and its message names the peer that is missing.
void SettingsWindowNotificationsTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_plain = RavixTest::MailSink::read("RAVIX_MAIL_PLAIN_ENV");
    QVERIFY2(m_plain.port > 0, "the plain aiosmtpd fixture did not run");
    // An unset variable leaves "/ca.pem", which the check on the next line then reports.
    m_testCaFile = qEnvironmentVariable("RAVIX_TEST_CERTIFICATE_DIR") + QStringLiteral("/ca.pem");
    QVERIFY2(QFile::exists(m_testCaFile), "the test certificates were not made");
    m_selfSigned = RavixTest::MailSink::startTls(m_folder.filePath(QStringLiteral("selfsigned-sink")),
                                                 QStringLiteral("selfsigned"));
    QVERIFY2(m_selfSigned.port > 0, "the self-signed mail sink did not start");
    m_leaf = RavixTest::MailSink::startTls(m_folder.filePath(QStringLiteral("leaf-sink")), QStringLiteral("leaf"));
    QVERIFY2(m_leaf.port > 0, "the leaf mail sink did not start");

    const QString webDir = qEnvironmentVariable("RAVIX_WEB_TEST_DIR");
    m_requestLog = webDir + QStringLiteral("/state/requests.jsonl");
    QFile ports(webDir + QStringLiteral("/state/ports.json"));
    QVERIFY2(ports.open(QIODevice::ReadOnly), "the web server fixture did not run");
    // A file that is not valid JSON gives an empty object, and a missing name gives port 0. The
    // check of both ports below catches either case.
    const QJsonObject portsByName = QJsonDocument::fromJson(ports.readAll()).object();
    m_httpPort = portsByName.value(QStringLiteral("http")).toInt();
    m_selfSignedHttpsPort = portsByName.value(QStringLiteral("selfsigned")).toInt();
    QVERIFY(m_httpPort > 0 && m_selfSignedHttpsPort > 0);
}

// Runs before each test function and data row, and gives each a new store, default records and
// empty sinks.
void SettingsWindowNotificationsTest::init()
{
    const QString folder = m_folder.filePath(QStringLiteral("store-%1").arg(++m_storeCount));
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(SettingsManager::instance()->init(folder + QStringLiteral("/RAVIX.ini")), SettingsManager::Success);
    SettingsManager::instance()->setDefaultSettings();
    // Assigning a new record also clears the fields that an earlier test changed in the singleton.
    notification() = SettingsManager::NotificationSettings();
    // The tolerance for self-signed certificates must be off at the start, since two tests expect
    // a refusal before they switch it on.
    SettingsManager::instance()->securitySettings = SettingsManager::SecuritySettings();
    // The tests compare the number of boxes from zero and read them by index, so old entries would
    // shift them.
    m_answerer->clear();
    m_plain.clear();
    m_selfSigned.clear();
    m_leaf.clear();
}

void SettingsWindowNotificationsTest::cleanupTestCase()
{
    // Stops the two sinks that initTestCase() started; the plain one belongs to whoever started
    // it.
    QVERIFY(m_selfSigned.stop());
    QVERIFY(m_leaf.stop());
}

void SettingsWindowNotificationsTest::cleanup()
{
    // Waits until no modal box is left. A box that is still closing would otherwise run into the
    // next test and block its window.
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
}

// Builds the dialog in the state a user finds it in, filled from the store and on the
// Notifications page. The stored record has to be ready before the call, as later changes to it do
// not pass through this fill.
std::unique_ptr<SettingsWindow> SettingsWindowNotificationsTest::filledWindow()
{
    auto window = std::make_unique<SettingsWindow>();
    window->setSettingsWidgets();
    window->showPage(kNotificationsPage);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        // A warning and not a failure, so a display that never exposes the window does not stop
        // the test by itself.
        qWarning("the settings dialog was not exposed");
    }
    return window;
}

// Carries the stored security settings to the dialog through a WebManager, which the test requests
// then follow. It has to be called again after a change of those settings. The mail tests do
// without it.
void SettingsWindowNotificationsTest::applySecurity(SettingsWindow& window)
{
    const SettingsManager::SecuritySettings& security = SettingsManager::instance()->securitySettings;
    // Lives for this call alone, so the dialog has to take the settings over inside
    // updateSecuritySettings() and must not keep the pointer.
    WebManager source;
    source.setCaFileAndDirectory(security.caCertFile, security.caCertFolder);
    source.setIgnoreAllSSLErrors(security.ignoreAllSSLErrors);
    QList<QSslError::SslError> ignored;
    if (security.allowSelfSignedCertificates) {
        // Covers both forms of the error: the server's certificate signed by itself, and a
        // self-signed one further up the chain.
        ignored << QSslError::SelfSignedCertificate << QSslError::SelfSignedCertificateInChain;
    }
    source.setIgnoredSslErrors(ignored);
    window.updateSecuritySettings(&source);
}

QString SettingsWindowNotificationsTest::uniquePath(const QString& name)
{
    // The process id separates runs that share one server log, and the counter separates calls
    // within a run. The third call for "query" in process 4711 gives "/notify-page-4711-3-query".
    return QStringLiteral("/notify-page-%1-%2-%3").arg(QCoreApplication::applicationPid()).arg(++m_pathCount).arg(name);
}

// Reads the whole log again on each poll and returns at the first poll that finds a match. With
// wait false it looks once, which suits checks that no request was sent.
QList<QJsonObject> SettingsWindowNotificationsTest::requestsTo(const QString& path, bool wait) const
{
    QList<QJsonObject> result;
    for (int i = 0; i < (wait ? kWaitPolls : 1); ++i) {
        QFile log(m_requestLog);
        if (log.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : log.readAll().split('\n')) {
                // An empty line, or one that is only partly written, parses to an empty object.
                // Its path is empty, so it matches nothing and is read properly on the next poll.
                const QJsonObject record = QJsonDocument::fromJson(line).object();
                // Compares the part before the question mark, so "/a?x=1" counts as a request to
                // "/a".
                if (record.value(QStringLiteral("path")).toString().section('?', 0, 0) == path) {
                    result.append(record);
                }
            }
        }
        // A request that arrives after this first match is not waited for.
        if (!result.isEmpty()) {
            break;
        }
        QTest::qWait(kPollMs);
    }
    return result;
}

// Sets values that differ from an empty record, fills the page and compares the widgets. The
// window is made last because the fill happens in filledWindow().
void SettingsWindowNotificationsTest::fillShowsTheRecordWithThePasswordHidden()
{
    notification().mailServer = QStringLiteral("mail.example.org");
    notification().mailPort = 587;
    notification().useTLS = true;
    notification().mailUser = QStringLiteral("ops");
    notification().mailPassword = QStringLiteral("s3cret");
    notification().mailSender = QStringLiteral("a@b.c");
    notification().mailRecipient = QStringLiteral("d@e.f");
    notification().sendMailWhenSilenceDetected = true;
    notification().mailBody = QStringLiteral("line 1\nline 2");
    notification().openURLWhenSongUpdated = true;
    notification().songUpdatedURL = QStringLiteral("https://hook.example.org/song");
    notification().httpMethod = QStringLiteral("PATCH");
    auto window = filledWindow();

    QCOMPARE(child<QLineEdit>(*window, "smtpServerLineEdit")->text(), QStringLiteral("mail.example.org"));
    QCOMPARE(child<QLineEdit>(*window, "smtpPortLineEdit")->text(), QStringLiteral("587"));
    QVERIFY(child<QCheckBox>(*window, "smtpUseTLSCheckBox")->isChecked());
    QCOMPARE(child<QLineEdit>(*window, "smtpUserLineEdit")->text(), QStringLiteral("ops"));
    QCOMPARE(child<QLineEdit>(*window, "smtpPasswordLineEdit")->echoMode(), QLineEdit::Password);
    QCOMPARE(child<QLineEdit>(*window, "smtpSenderLineEdit")->text(), QStringLiteral("a@b.c"));
    QCOMPARE(child<QLineEdit>(*window, "smtpRecipientLineEdit")->text(), QStringLiteral("d@e.f"));
    QVERIFY(child<QCheckBox>(*window, "emailSilenceDetectedCheckBox")->isChecked());
    // The neighbouring event was not set, which shows that the boxes are not filled from one
    // shared flag.
    QVERIFY(!child<QCheckBox>(*window, "emailSignalDetectedCheckBox")->isChecked());
    QCOMPARE(child<QPlainTextEdit>(*window, "messagePlainTextEdit")->toPlainText(), QStringLiteral("line 1\nline 2"));
    QVERIFY(child<QGroupBox>(*window, "urlSongUpdatedGroupBox")->isChecked());
    QCOMPARE(child<QLineEdit>(*window, "urlSongUpdatedLineEdit")->text(),
             QStringLiteral("https://hook.example.org/song"));
    QVERIFY(child<QRadioButton>(*window, "urlPATCHRadioButton")->isChecked());
    // Filling runs no check and stores nothing.
    QVERIFY(m_answerer->dialogs().isEmpty());
    // The hidden field must not write its masked text or an empty value back while it is being
    // filled.
    QCOMPARE(notification().mailPassword, QStringLiteral("s3cret"));
}

// Spaces at either end are kept, and an empty subject is stored as empty. Each of the four fields
// sends one change signal when it is left.
void SettingsWindowNotificationsTest::textFieldsStoreAsTyped()
{
    auto window = filledWindow();
    QSignalSpy changed(window.get(), &SettingsWindow::settingsChanged);
    typeAndLeave(child<QLineEdit>(*window, "smtpServerLineEdit"), QStringLiteral(" mail.example.org "));
    typeAndLeave(child<QLineEdit>(*window, "smtpUserLineEdit"), QStringLiteral("ops "));
    typeAndLeave(child<QLineEdit>(*window, "smtpPasswordLineEdit"), QStringLiteral(" pw"));
    typeAndLeave(child<QLineEdit>(*window, "subjectLineEdit"), QString());
    QCOMPARE(notification().mailServer, QStringLiteral(" mail.example.org "));
    QCOMPARE(notification().mailUser, QStringLiteral("ops "));
    QCOMPARE(notification().mailPassword, QStringLiteral(" pw"));
    QCOMPARE(notification().mailSubject, QString());
    QCOMPARE(changed.count(), 4);

    // A plain text edit has no signal for the end of editing, so the body is stored while the keys
    // are typed.
    auto* message = child<QPlainTextEdit>(*window, "messagePlainTextEdit");
    message->setFocus();
    // The first key then replaces the text that was there, and the body ends up as exactly "ab".
    message->selectAll();
    QTest::keyClicks(message, QStringLiteral("ab"));
    QCOMPARE(notification().mailBody, QStringLiteral("ab"));
    // Four signals from the line edits and at least one for each of the two keys. More are
    // allowed, since replacing the selection may report its own change.
    QVERIFY(changed.count() >= 6);

    child<QCheckBox>(*window, "smtpUseTLSCheckBox")->click();
    QVERIFY(notification().useTLS);
    QVERIFY(m_answerer->dialogs().isEmpty());
}

// An expected 0 means that the entry is refused, as 0 itself is not a valid port. 4294967321 is 2
// to the power of 32 plus 25, so a conversion that cut it to 32 bits would wrongly accept it as
// port 25.
void SettingsWindowNotificationsTest::portCheck_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("stored");
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("65536") << "65536" << 0;
    QTest::newRow("-1") << "-1" << 0;
    QTest::newRow("abc") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("beyond 32 bits") << "4294967321" << 0;
    QTest::newRow("1") << "1" << 1;
    QTest::newRow("65535") << "65535" << 65535;
}

void SettingsWindowNotificationsTest::portCheck()
{
    QFETCH(QString, typed);
    QFETCH(int, stored);
    // Neither a default nor a value from the table, so an entry that stays unchanged can be told
    // from one that was stored.
    notification().mailPort = 2525;
    auto window = filledWindow();
    QSignalSpy changed(window.get(), &SettingsWindow::settingsChanged);
    auto* port = child<QLineEdit>(*window, "smtpPortLineEdit");
    typeAndLeave(port, typed);
    if (stored == 0) {
        QCOMPARE(m_answerer->dialogs().size(), 1);
        QCOMPARE(m_answerer->dialogs()[0].title, QStringLiteral("Invalid Port"));
        QCOMPARE(m_answerer->dialogs()[0].text, QStringLiteral("Port must be between 1 and 65535."));
        QCOMPARE(m_answerer->dialogs()[0].icon, QMessageBox::Warning);
        QCOMPARE(notification().mailPort, 2525);
        // After a refusal the field shows the stored port again, so the form and the store agree.
        QCOMPARE(port->text(), QStringLiteral("2525"));
        QCOMPARE(changed.count(), 0);
    } else {
        QVERIFY(m_answerer->dialogs().isEmpty());
        QCOMPARE(notification().mailPort, stored);
        QCOMPARE(changed.count(), 1);
    }
}

// Runs the same seven inputs for the sender and the recipient field. An empty address is accepted
// here, because a user must be able to clear the field.
void SettingsWindowNotificationsTest::addressCheck_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("isStored");
    for (const QString& field : {QStringLiteral("smtpSenderLineEdit"), QStringLiteral("smtpRecipientLineEdit")}) {
        // Kept in a variable so that the pointer from constData() stays valid while the rows below
        // are named.
        const QByteArray f = field.toLatin1();
        QTest::addRow("%s no full stop after the at sign", f.constData()) << field << "a@b" << false;
        QTest::addRow("%s two addresses", f.constData()) << field << "a@b.c, d@e.f" << false;
        QTest::addRow("%s two at signs", f.constData()) << field << "a@@b.c" << false;
        QTest::addRow("%s ends in the at sign", f.constData()) << field << "ab.c@" << false;
        QTest::addRow("%s no at sign", f.constData()) << field << "ab.c" << false;
        QTest::addRow("%s valid", f.constData()) << field << "a@b.c" << true;
        QTest::addRow("%s empty", f.constData()) << field << "" << true;
    }
}

void SettingsWindowNotificationsTest::addressCheck()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(bool, isStored);
    notification().mailSender = QStringLiteral("old@example.org");
    notification().mailRecipient = QStringLiteral("old@example.org");
    auto window = filledWindow();
    QSignalSpy changed(window.get(), &SettingsWindow::settingsChanged);
    auto* lineEdit = child<QLineEdit>(*window, field);
    typeAndLeave(lineEdit, typed);
    // Refers to the store's own field, chosen by the widget's name, so it shows what the dialog
    // stored and not a copy.
    const QString& stored =
        field == QLatin1String("smtpSenderLineEdit") ? notification().mailSender : notification().mailRecipient;
    if (isStored) {
        QVERIFY(m_answerer->dialogs().isEmpty());
        QCOMPARE(stored, typed);
        QCOMPARE(changed.count(), 1);
    } else {
        QCOMPARE(m_answerer->dialogs().size(), 1);
        QCOMPARE(m_answerer->dialogs()[0].title, QStringLiteral("Invalid email address"));
        QCOMPARE(m_answerer->dialogs()[0].text, QStringLiteral("Please enter a valid email address."));
        QCOMPARE(stored, QStringLiteral("old@example.org"));
        // The refused text is replaced by the stored address.
        QCOMPARE(lineEdit->text(), QStringLiteral("old@example.org"));
        // Nothing was stored, so no change may be reported.
        QCOMPARE(changed.count(), 0);
    }
}

// Gives four rows for each of the eight event boxes: one with each of the three mail fields empty,
// and one complete. An empty refusal means that ticking is accepted.
void SettingsWindowNotificationsTest::eventBoxNeedsStoredMailSettings_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("refusal");
    const QStringList boxes = {"emailServerConnectedCheckBox",    "emailServerDisconnectedCheckBox",
                               "emailRecordingStartedCheckBox",   "emailRecordingStoppedCheckBox",
                               "emailRecordingFileSplitCheckBox", "emailSongUpdatedCheckBox",
                               "emailSilenceDetectedCheckBox",    "emailSignalDetectedCheckBox"};
    for (const QString& box : boxes) {
        // Holds the Latin-1 name while addRow() formats the row titles from its pointer.
        const QByteArray b = box.toLatin1();
        QTest::addRow("%s no server", b.constData()) << box << "" << "a@b.c" << "d@e.f" << "Missing Mail Server";
        QTest::addRow("%s no sender", b.constData()) << box << "mail" << "" << "d@e.f" << "Missing From Address";
        QTest::addRow("%s no recipient", b.constData()) << box << "mail" << "a@b.c" << "" << "Missing To Address";
        QTest::addRow("%s complete", b.constData()) << box << "mail" << "a@b.c" << "d@e.f" << "";
    }
}

void SettingsWindowNotificationsTest::eventBoxNeedsStoredMailSettings()
{
    QFETCH(QString, box);
    QFETCH(QString, server);
    QFETCH(QString, sender);
    QFETCH(QString, recipient);
    QFETCH(QString, refusal);
    notification().mailServer = server;
    notification().mailSender = sender;
    notification().mailRecipient = recipient;
    // Looks up the expected message by the box title, so the table needs only one column for a
    // refusal.
    const QHash<QString, QString> texts = {
        {"Missing Mail Server", "Please enter a Mail server address."},
        {"Missing From Address", "Please enter a sender (From) email address."},
        {"Missing To Address", "Please enter a recipient (To) email address."}};
    // Points each box at its own flag in the store. A box wired to the flag of another event would
    // fail here.
    const QHash<QString, bool*> flags = {
        {"emailServerConnectedCheckBox", &notification().sendMailWhenConnected},
        {"emailServerDisconnectedCheckBox", &notification().sendMailWhenDisconnected},
        {"emailRecordingStartedCheckBox", &notification().sendMailWhenRecordingStarted},
        {"emailRecordingStoppedCheckBox", &notification().sendMailWhenRecordingStopped},
        {"emailRecordingFileSplitCheckBox", &notification().sendMailWhenRecordingFileSplit},
        {"emailSongUpdatedCheckBox", &notification().sendMailWhenSongUpdated},
        {"emailSilenceDetectedCheckBox", &notification().sendMailWhenSilenceDetected},
        {"emailSignalDetectedCheckBox", &notification().sendMailWhenSignalDetected}};
    auto window = filledWindow();
    QSignalSpy changed(window.get(), &SettingsWindow::settingsChanged);
    auto* checkBox = child<QCheckBox>(*window, box);
    if (server.isEmpty()) {
        // Typed but not left: the stored record is what counts.
        child<QLineEdit>(*window, "smtpServerLineEdit")->setText(QStringLiteral("mail.example.org"));
    }
    // click() both toggles the box and sends clicked(), as a user would.
    checkBox->click();
    if (refusal.isEmpty()) {
        QVERIFY(m_answerer->dialogs().isEmpty());
        QVERIFY(checkBox->isChecked());
        QVERIFY(*flags[box]);
        QCOMPARE(changed.count(), 1);
        // The second click unticks the box, which has to clear the flag and report one more
        // change.
        checkBox->click();
        QVERIFY(!*flags[box]);
        QCOMPARE(changed.count(), 2);
    } else {
        QCOMPARE(m_answerer->dialogs().size(), 1);
        QCOMPARE(m_answerer->dialogs()[0].title, refusal);
        QCOMPARE(m_answerer->dialogs()[0].text, texts[refusal]);
        // The click had ticked the box, so the dialog must untick it again after refusing.
        QVERIFY(!checkBox->isChecked());
        QVERIFY(!*flags[box]);
        QCOMPARE(changed.count(), 0);
        // Unticking never asks, even with a mail field empty.
        *flags[box] = true;
        // Brings the box to the ticked state that matches the flag, so that the click on the next
        // line is an untick.
        Util::setCheckStateQuietly(checkBox, true);
        checkBox->click();
        QVERIFY(!*flags[box]);
        QCOMPARE(m_answerer->dialogs().size(), 1);
    }
}

// Sends a real mail to the plain sink and follows it from the form through the button states and
// the result box to the message received. Server and port are stored as well as shown, while the
// other fields are only in the form.
void SettingsWindowNotificationsTest::testMailTakesTheFormAndReports()
{
    // Differs from the subject in the form, so the received mail tells which of the two was used.
    // It must also survive the sending.
    notification().mailSubject = QStringLiteral("stored subject");
    auto window = filledWindow();
    typeAndLeave(child<QLineEdit>(*window, "smtpServerLineEdit"), m_plain.host);
    typeAndLeave(child<QLineEdit>(*window, "smtpPortLineEdit"), QString::number(m_plain.port));
    child<QLineEdit>(*window, "smtpSenderLineEdit")->setText(QStringLiteral("from@example.org"));
    child<QLineEdit>(*window, "smtpRecipientLineEdit")->setText(QStringLiteral("to@example.org"));
    // Typed, not yet stored: the form goes out.
    child<QLineEdit>(*window, "subjectLineEdit")->setText(QStringLiteral("Test %EVENT% at %TIME%"));
    child<QPlainTextEdit>(*window, "messagePlainTextEdit")
        ->setPlainText(QStringLiteral("%DATE% %SONG% %STATION% %SERVER% %event%"));
    // Disabled from the click until the box is closed, which keeps a second mail from being
    // started meanwhile.
    auto* button = child<QPushButton>(*window, "sendTestMailButton");
    QString textWhileBoxOpen;
    bool enabledWhileBoxOpen = true;
    // Notes the button's state at the moment the box is answered. The test's own code could look
    // only after that, when the button may be restored already.
    connect(m_answerer.get(), &RavixTest::DialogAnswerer::dialogAnsweredSignal, this, [&] {
        textWhileBoxOpen = button->text();
        enabledWhileBoxOpen = button->isEnabled();
    });

    const QDate day = QDate::currentDate();
    button->click();
    // Checked before the event loop runs again, so the state must be set inside the click.
    QCOMPARE(button->text(), QStringLiteral(" Sending..."));
    QVERIFY(!button->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 1, kDialogTimeoutMs);
    // The answerer outlives this test, and the lambda refers to local variables, so the connection
    // has to go before they do.
    disconnect(m_answerer.get(), nullptr, this, nullptr);
    const Dialog box = m_answerer->dialogs()[0];
    QCOMPARE(box.title, QStringLiteral("Email sent"));
    QCOMPARE(box.text, QStringLiteral("Success!\n\nEmail sent successfully."));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(textWhileBoxOpen, QStringLiteral(" Sending..."));
    QVERIFY(!enabledWhileBoxOpen);
    // The button is restored after the box has closed, hence the wait.
    QTRY_COMPARE(button->text(), QStringLiteral(" Send Test Mail"));
    QVERIFY(button->isEnabled());

    // The sink writes its record on its own, so the message may show up slightly after the success
    // box.
    QVERIFY(m_plain.waitForMessages(1, kWaitPolls, kPollMs));
    const RavixTest::MailSink::Message mail = m_plain.messages()[0];
    const QString subject = mail.record.value(QStringLiteral("subject")).toString();
    // %EVENT% becomes "Send Test Mail" and %TIME% a time with two digits each for hours, minutes
    // and seconds.
    QVERIFY2(QRegularExpression(QStringLiteral("^Test Send Test Mail at \\d\\d:\\d\\d:\\d\\d$")).match(subject).hasMatch(),
             qPrintable(subject));
    const QString body = QString::fromUtf8(mail.bytes);
    // The other placeholders get fixed test values. The lower-case %event% stays as it is, since
    // the names are case-sensitive.
    QVERIFY2(body.contains(day.toString(QStringLiteral("yyyy-MM-dd")) +
                           QStringLiteral(" Test Artist - Test Title Test Station Test Server %event%")),
             qPrintable(body));
    QCOMPARE(notification().mailSubject, QStringLiteral("stored subject"));
}

void SettingsWindowNotificationsTest::testMailWithoutServerFails()
{
    // No server is stored or typed, so the mail sender refuses before any connection is made.
    auto window = filledWindow();
    // The markup would show as bold text if a box took such words for rich text.
    child<QLineEdit>(*window, "smtpSenderLineEdit")->setText(QStringLiteral("<b>from</b>@example.org"));
    child<QLineEdit>(*window, "smtpRecipientLineEdit")->setText(QStringLiteral("to@example.org"));
    auto* button = child<QPushButton>(*window, "sendTestMailButton");
    Qt::TextFormat boxFormat = Qt::AutoText;
    // Used to look at the box and not to choose: it notes the text format and returns null, which
    // leaves the answer to the answerer.
    m_answerer->setChooser([&boxFormat](QMessageBox* box) -> QAbstractButton* {
        boxFormat = box->textFormat();
        return nullptr;
    });
    button->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 1, kDialogTimeoutMs);
    QCOMPARE(m_answerer->dialogs()[0].title, QStringLiteral("Email sending failed"));
    QCOMPARE(m_answerer->dialogs()[0].text,
             QStringLiteral("Failed!\n\nEmail sending failed:\n\nSendMail::send: Missing required parameters"));
    QCOMPARE(m_answerer->dialogs()[0].icon, QMessageBox::Warning);
    // Taken off because the chooser refers to the local boxFormat, while the answerer goes on to
    // serve the next test.
    m_answerer->setChooser({});
    // The mail sender's words are shown as typed.
    QCOMPARE(boxFormat, Qt::PlainText);
    QTRY_VERIFY(button->isEnabled());
    QCOMPARE(button->text(), QStringLiteral(" Send Test Mail"));
}

// Sends over STARTTLS with a login and a debug log, then searches the log file and the console for
// the password in plain and encoded forms.
void SettingsWindowNotificationsTest::testMailOverTlsKeepsTheLoginSecret()
{
    // The two leading spaces must not keep the CA file from being found: the mail succeeds only if
    // the sink's certificate can be checked against it.
    SettingsManager::instance()->securitySettings.caCertFile = QStringLiteral("  ") + m_testCaFile;
    const QString logPath = m_folder.filePath(QStringLiteral("tls-mail.log"));
    const QString consolePath = m_folder.filePath(QStringLiteral("tls-mail.console"));
    auto window = filledWindow();
    child<QLineEdit>(*window, "smtpServerLineEdit")->setText(m_leaf.host);
    child<QLineEdit>(*window, "smtpPortLineEdit")->setText(QString::number(m_leaf.port));
    child<QLineEdit>(*window, "smtpUserLineEdit")->setText(m_leaf.user);
    child<QLineEdit>(*window, "smtpPasswordLineEdit")->setText(m_leaf.password);
    child<QLineEdit>(*window, "smtpSenderLineEdit")->setText(QStringLiteral("from@example.org"));
    child<QLineEdit>(*window, "smtpRecipientLineEdit")->setText(QStringLiteral("to@example.org"));
    child<QCheckBox>(*window, "smtpUseTLSCheckBox")->setChecked(true);

    // Starts before the logger, so that its console output lands in the captured file from the
    // first line.
    RavixTest::ConsoleCapture capture(consolePath);
    QVERIFY(capture.isCapturing());
    // The result is kept and checked after the console is restored, so a failure message goes to
    // the real console and not into the capture.
    bool isLogging = FileLogger::init(logPath, false, LogLevel::Debug, true) == 0;
    if (isLogging) {
        child<QPushButton>(*window, "sendTestMailButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 1, kDialogTimeoutMs);
        // Both outputs are waited for before the logger closes. Reading the files earlier could
        // miss the very lines that are searched.
        FileLogger::waitForFileWrites();
        FileLogger::waitForConsoleWrites(kDialogTimeoutMs);
        FileLogger::close();
    }
    capture.restore();
    QVERIFY(isLogging);
    QVERIFY2(m_answerer->dialogs()[0].title == QStringLiteral("Email sent"), qPrintable(m_answerer->dialogs()[0].text));
    QVERIFY(m_leaf.waitForMessages(1, kWaitPolls, kPollMs));
    // The sink recorded the login, so the password was really used in this transfer.
    QCOMPARE(m_leaf.messages()[0].record.value(QStringLiteral("login")).toString(), m_leaf.user);

    QFile logFile(logPath);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    QFile console(consolePath);
    QVERIFY(console.open(QIODevice::ReadOnly));
    const QByteArray written = logFile.readAll() + console.readAll();
    // Without a recorded AUTH exchange the search below would pass for no reason, so the trace
    // must be shown to be there first.
    QVERIFY2(written.contains("AUTH"), "the transfer trace was not on");
    const QByteArray user = m_leaf.user.toUtf8();
    const QByteArray password = m_leaf.password.toUtf8();
    // The password as typed and in base64, as AUTH LOGIN sends it, then the two AUTH PLAIN forms:
    // with an empty first part and with the user name there. For user u and password p the first
    // of these is base64 of zero, u, zero, p, which is "AHUAcA==".
    for (const QByteArray& secret : {password, password.toBase64(), QByteArray('\0' + user + '\0' + password).toBase64(),
                                     QByteArray(user + '\0' + user + '\0' + password).toBase64()}) {
        QVERIFY2(!written.contains(secret), secret.constData());
    }
}

// Sends the same form twice, once with the tolerance off and once with it on. The window is kept,
// so the second sending must look at the stored setting afresh.
void SettingsWindowNotificationsTest::testMailFollowsTheCertificateTolerances()
{
    auto window = filledWindow();
    child<QLineEdit>(*window, "smtpServerLineEdit")->setText(m_selfSigned.host);
    child<QLineEdit>(*window, "smtpPortLineEdit")->setText(QString::number(m_selfSigned.port));
    child<QLineEdit>(*window, "smtpUserLineEdit")->setText(m_selfSigned.user);
    child<QLineEdit>(*window, "smtpPasswordLineEdit")->setText(m_selfSigned.password);
    child<QLineEdit>(*window, "smtpSenderLineEdit")->setText(QStringLiteral("from@example.org"));
    child<QLineEdit>(*window, "smtpRecipientLineEdit")->setText(QStringLiteral("to@example.org"));
    child<QCheckBox>(*window, "smtpUseTLSCheckBox")->setChecked(true);
    auto* button = child<QPushButton>(*window, "sendTestMailButton");

    button->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 1, kDialogTimeoutMs);
    QCOMPARE(m_answerer->dialogs()[0].title, QStringLiteral("Email sending failed"));
    // The refused certificate must end the transfer before a message is handed over.
    QVERIFY(m_selfSigned.messages().isEmpty());
    // A click on a button that is still disabled would be lost, so the second click waits for the
    // first test to finish.
    QTRY_VERIFY(button->isEnabled());

    // Changed in the store alone, without applySecurity(), since the mail test takes the tolerance
    // from there.
    SettingsManager::instance()->securitySettings.allowSelfSignedCertificates = true;
    button->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 2, kDialogTimeoutMs);
    QCOMPARE(m_answerer->dialogs()[1].title, QStringLiteral("Email sent"));
    QVERIFY(m_selfSigned.waitForMessages(1, kWaitPolls, kPollMs));
}

void SettingsWindowNotificationsTest::methodButtonsAndUrlFields()
{
    // Lower case on purpose: the fill has to find the GET button regardless of case.
    notification().httpMethod = QStringLiteral("get");
    auto window = filledWindow();
    QVERIFY(child<QRadioButton>(*window, "urlGETRadioButton")->isChecked());
    // Filling must not rewrite the stored spelling.
    QCOMPARE(notification().httpMethod, QStringLiteral("get"));
    QSignalSpy changed(window.get(), &SettingsWindow::settingsChanged);
    // GET comes last because it is checked at the start. In this order each click selects another
    // button, which gives the four change signals.
    for (const QString& method : {QStringLiteral("POST"), QStringLiteral("PUT"), QStringLiteral("PATCH"),
                                 QStringLiteral("GET")}) {
        child<QRadioButton>(*window, QStringLiteral("url%1RadioButton").arg(method))->click();
        QCOMPARE(notification().httpMethod, method);
    }
    QCOMPARE(changed.count(), 4);

    // Ticking an event does not look at its URL; the close check does.
    child<QGroupBox>(*window, "urlSignalDetectedGroupBox")->setChecked(true);
    // setChecked() does not send clicked(), so the signal is sent by hand, as the user's click
    // would send it.
    emit child<QGroupBox>(*window, "urlSignalDetectedGroupBox")->clicked(true);
    QVERIFY(notification().openURLWhenSignalDetected);
    QCOMPARE(changed.count(), 5);
    QVERIFY(m_answerer->dialogs().isEmpty());

    auto* field = child<QLineEdit>(*window, "urlSignalDetectedLineEdit");
    typeAndLeave(field, QStringLiteral("hooks.example.org/signal"));
    QCOMPARE(field->text(), QStringLiteral("https://hooks.example.org/signal"));
    QCOMPARE(notification().signalDetectedURL, QStringLiteral("https://hooks.example.org/signal"));
    // Invalid in two ways: a space in the host, and a port above 65535. The field then returns to
    // the last stored address.
    typeAndLeave(field, QStringLiteral("http://exa mple.org:99999/"));
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs()[0].title, QStringLiteral("Invalid URL"));
    QCOMPARE(field->text(), QStringLiteral("https://hooks.example.org/signal"));
    QCOMPARE(notification().signalDetectedURL, QStringLiteral("https://hooks.example.org/signal"));
}

void SettingsWindowNotificationsTest::testUrlSendsThePlaceholdersEncoded()
{
    // A stored address that differs from the typed one, so a request reaching the server proves
    // that the form's text was used.
    notification().connectedURL = QStringLiteral("http://127.0.0.1:1/stored");
    auto window = filledWindow();
    applySecurity(*window);
    const QString path = uniquePath(QStringLiteral("query"));
    // arg() replaces markers made of a percent sign and digits, so %EVENT% and the other
    // placeholders pass through it unchanged.
    const QString typed =
        QStringLiteral("http://127.0.0.1:%1%2?e=%EVENT%&s=%STATION%&t=%SONG%&x=%event%").arg(m_httpPort).arg(path);
    auto* group = child<QGroupBox>(*window, "urlStationConnectedGroupBox");
    // An unchecked group box disables its children, and a click on the disabled test button would
    // do nothing.
    group->setChecked(true);
    auto* field = child<QLineEdit>(*window, "urlStationConnectedLineEdit");
    field->setText(typed);
    child<QPushButton>(*window, "urlStationConnectedTestButton")->click();

    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 1, kDialogTimeoutMs);
    QCOMPARE(m_answerer->dialogs()[0].text, QStringLiteral("Test URL request sent successfully.\n"));
    const QList<QJsonObject> requests = requestsTo(path, true);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
    // The server records the path and query alone, so a host is put in front to make a URL that
    // can be parsed.
    const QUrlQuery query(
        QUrl(QStringLiteral("http://127.0.0.1") + requests[0].value(QStringLiteral("path")).toString()));
    QCOMPARE(query.queryItemValue(QStringLiteral("e"), QUrl::FullyDecoded), QStringLiteral("Test Event"));
    QCOMPARE(query.queryItemValue(QStringLiteral("s"), QUrl::FullyDecoded), QStringLiteral("Test Station"));
    // The spaces of the song must come back after decoding, which shows that the value was encoded
    // as a query value.
    QCOMPARE(query.queryItemValue(QStringLiteral("t"), QUrl::FullyDecoded), QStringLiteral("Test Artist - Test Title"));
    // The unknown lower-case placeholder arrives as typed, percent signs included.
    QCOMPARE(query.queryItemValue(QStringLiteral("x"), QUrl::FullyDecoded), QStringLiteral("%event%"));
    // The replacement works on a copy: the field keeps its placeholders for the real events.
    QCOMPARE(field->text(), typed);
    QCOMPARE(notification().connectedURL, QStringLiteral("http://127.0.0.1:1/stored"));
}

// The methods that may carry a body; GET is covered by the placeholder test.
void SettingsWindowNotificationsTest::testUrlMethodsSendAnEmptyBody_data()
{
    QTest::addColumn<QString>("method");
    QTest::newRow("POST") << "POST";
    QTest::newRow("PUT") << "PUT";
    QTest::newRow("PATCH") << "PATCH";
}

void SettingsWindowNotificationsTest::testUrlMethodsSendAnEmptyBody()
{
    QFETCH(QString, method);
    auto window = filledWindow();
    applySecurity(*window);
    // The click selects the method for all event URLs of the page, and the test request has to
    // follow it.
    child<QRadioButton>(*window, QStringLiteral("url%1RadioButton").arg(method))->click();
    const QString path = uniquePath(method);
    child<QGroupBox>(*window, "urlRecordingStoppedGroupBox")->setChecked(true);
    child<QLineEdit>(*window, "urlRecordingStoppedLineEdit")
        ->setText(QStringLiteral("http://127.0.0.1:%1%2").arg(m_httpPort).arg(path));
    child<QPushButton>(*window, "urlRecordingStoppedTestButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 1, kDialogTimeoutMs);
    // The success box may come before the server's record can be read, so this waits for the
    // record.
    const QList<QJsonObject> requests = requestsTo(path, true);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].value(QStringLiteral("method")).toString(), method);
    QCOMPARE(requests[0].value(QStringLiteral("body")).toString(), QString());
    QString contentType;
    // The headers are recorded as pairs of name and value. Names are compared without regard to
    // case, as HTTP treats them.
    for (const QJsonValue header : requests[0].value(QStringLiteral("headers")).toArray()) {
        if (header[0].toString().compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0) {
            contentType = header[1].toString();
        }
    }
    QCOMPARE(contentType, QStringLiteral("text/plain"));
}

// Neither row reaches the network: one has no address, the other a scheme that is not HTTP.
void SettingsWindowNotificationsTest::testUrlRefusedBeforeSending_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("empty") << "";
    QTest::newRow("ftp") << "ftp://127.0.0.1:%1/hook";
}

void SettingsWindowNotificationsTest::testUrlRefusedBeforeSending()
{
    QFETCH(QString, url);
    // The empty row has no marker, and calling arg() on it would only print a warning.
    if (url.contains(QLatin1String("%1"))) {
        url = url.arg(m_httpPort);
    }
    auto window = filledWindow();
    applySecurity(*window);
    child<QGroupBox>(*window, "urlSongUpdatedGroupBox")->setChecked(true);
    // Set without finishing the editing: the URL check of the field never ran.
    child<QLineEdit>(*window, "urlSongUpdatedLineEdit")->setText(url);
    auto* button = child<QPushButton>(*window, "urlSongUpdatedTestButton");
    QString text = url;
    // Called directly, and not through the button, so that the return value can be checked. The
    // box is opened and answered before the call returns.
    QVERIFY(!window->testURL(text, button));
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs()[0].title, kTestUrlTitle);
    QVERIFY2(m_answerer->dialogs()[0].text.startsWith(kTestUrlFailed) &&
                 m_answerer->dialogs()[0].text.size() > kTestUrlFailed.size(),
             qPrintable(m_answerer->dialogs()[0].text));
    // A refusal must leave no test marked as running, or the following ones would be turned away.
    QVERIFY(!window->isTestURLInProgress());
    QVERIFY(button->isEnabled());
    QCOMPARE(button->text(), QStringLiteral(" Test URL"));
    QVERIFY(requestsTo(QStringLiteral("/hook"), false).isEmpty());

    // The next test runs.
    const QString path = uniquePath(QStringLiteral("after-refusal"));
    // A valid address in the same field and through the same button shows that the refusal left
    // nothing behind.
    child<QLineEdit>(*window, "urlSongUpdatedLineEdit")->setText(QStringLiteral("http://127.0.0.1:%1%2").arg(m_httpPort).arg(path));
    button->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 2, kDialogTimeoutMs);
    QCOMPARE(requestsTo(path, true).size(), 1);
}

// An empty errorPart is contained in every text, so those rows check just the start of the message
// and that a cause follows it. The limit of 1048576 bytes in the last row is 1024 times 1024.
void SettingsWindowNotificationsTest::testUrlOutcome_data()
{
    QTest::addColumn<QString>("pathAndQuery");
    QTest::addColumn<bool>("isSuccess");
    QTest::addColumn<QString>("errorPart");
    QTest::newRow("200") << "/ok" << true << "";
    QTest::newRow("404") << "/missing" << false << "";
    // Regression: a reason phrase with markup was shown as formatted text.
    QTest::newRow("reason with markup") << "/reason?text=%3Cb%3EGone%3C/b%3E" << false << "<b>Gone</b>";
    QTest::newRow("time-out") << "/delay?ms=3000" << false << "";
    // Regression: an endpoint answering 200 with an endless body kept the test running while
    // the dialog's memory grew without bound.
    QTest::newRow("endless body") << "/flood" << false << "Body larger than 1048576 bytes";
}

void SettingsWindowNotificationsTest::testUrlOutcome()
{
    QFETCH(QString, pathAndQuery);
    QFETCH(bool, isSuccess);
    QFETCH(QString, errorPart);
    auto window = filledWindow();
    applySecurity(*window);
    child<QGroupBox>(*window, "urlSilenceDetectedGroupBox")->setChecked(true);
    // The port is filled in first and the path last. The other way round, the %3C in the markup
    // row would be taken for a marker by the second arg().
    child<QLineEdit>(*window, "urlSilenceDetectedLineEdit")
        ->setText(QStringLiteral("http://127.0.0.1:%1%2").arg(m_httpPort).arg(pathAndQuery));
    auto* button = child<QPushButton>(*window, "urlSilenceDetectedTestButton");
    QString textWhileBoxOpen;
    // Notes the button text while the box is up; the connection is removed below, before the local
    // variables it refers to go away.
    connect(m_answerer.get(), &RavixTest::DialogAnswerer::dialogAnsweredSignal, this,
            [&] { textWhileBoxOpen = button->text(); });
    Qt::TextFormat boxFormat = Qt::AutoText;
    // Notes the box's text format and returns null, which leaves the answer to the answerer.
    m_answerer->setChooser([&boxFormat](QMessageBox* box) -> QAbstractButton* {
        boxFormat = box->textFormat();
        return nullptr;
    });
    // Started before the click, so the measured time covers the whole request.
    QElapsedTimer clock;
    clock.start();
    button->click();
    QCOMPARE(button->text(), QStringLiteral(" Testing..."));
    QVERIFY(!button->isEnabled());
    QVERIFY(window->isTestURLInProgress());
    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 1, kDialogTimeoutMs);
    // Taken as soon as the box was answered, before the checks below add to it.
    const qint64 elapsedMs = clock.elapsed();
    disconnect(m_answerer.get(), nullptr, this, nullptr);
    const Dialog box = m_answerer->dialogs()[0];
    QCOMPARE(box.title, kTestUrlTitle);
    QCOMPARE(textWhileBoxOpen, QStringLiteral(" Testing..."));
    m_answerer->setChooser({});
    // The server's words are shown as typed, markup included.
    QCOMPARE(boxFormat, Qt::PlainText);
    if (isSuccess) {
        QCOMPARE(box.text, QStringLiteral("Test URL request sent successfully.\n"));
        QCOMPARE(box.icon, QMessageBox::Information);
    } else {
        QVERIFY2(box.text.startsWith(kTestUrlFailed) && box.text.size() > kTestUrlFailed.size(), qPrintable(box.text));
        QVERIFY2(box.text.contains(errorPart), qPrintable(box.text));
        QCOMPARE(box.icon, QMessageBox::Warning);
    }
    if (pathAndQuery.startsWith(QLatin1String("/delay"))) {
        // The server would answer after 3000 ms. A box between 1800 and 2900 ms shows that the
        // request was given up by its own time limit and not ended by the answer.
        QVERIFY2(elapsedMs >= 1800 && elapsedMs < 2900, qPrintable(QString::number(elapsedMs)));
    }
    // The running mark is cleared after the box has closed, and the button is ready again with it.
    QTRY_VERIFY(!window->isTestURLInProgress());
    QVERIFY(button->isEnabled());
    QCOMPARE(button->text(), QStringLiteral(" Test URL"));
}

// The server holds the first request back for 800 ms, which keeps it outstanding while the second
// button is clicked.
void SettingsWindowNotificationsTest::secondTestWhileOneIsOutstanding()
{
    auto window = filledWindow();
    applySecurity(*window);
    const QString path = uniquePath(QStringLiteral("slow"));
    // Both group boxes have to be checked, since the test buttons inside them are disabled
    // otherwise.
    for (const QString& name : {QStringLiteral("StationConnected"), QStringLiteral("SignalDetected")}) {
        child<QGroupBox>(*window, QStringLiteral("url%1GroupBox").arg(name))->setChecked(true);
    }
    child<QLineEdit>(*window, "urlStationConnectedLineEdit")
        ->setText(QStringLiteral("http://127.0.0.1:%1/delay/800%2").arg(m_httpPort).arg(path));
    child<QLineEdit>(*window, "urlSignalDetectedLineEdit")
        ->setText(QStringLiteral("http://127.0.0.1:%1%2-second").arg(m_httpPort).arg(path));
    auto* first = child<QPushButton>(*window, "urlStationConnectedTestButton");
    auto* second = child<QPushButton>(*window, "urlSignalDetectedTestButton");
    first->click();
    second->click();

    // The notice is shown inside the second click, while the first request is still waiting for
    // its answer.
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs()[0].title, kTestUrlTitle);
    QCOMPARE(m_answerer->dialogs()[0].text,
             QStringLiteral("A test URL request is already in progress.\n"
                            "Please wait for it to complete before sending another request."));
    // The refused button must not take on the testing state, as no result would ever come to set
    // it back.
    QVERIFY(second->isEnabled());
    QVERIFY(!first->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 2, kDialogTimeoutMs);
    QCOMPARE(m_answerer->dialogs()[1].text, QStringLiteral("Test URL request sent successfully.\n"));
    QTRY_VERIFY(first->isEnabled());
    QCOMPARE(first->text(), QStringLiteral(" Test URL"));
    QCOMPARE(second->text(), QStringLiteral(" Test URL"));
    // The second address has its own suffix, so a single look at the log shows that it was not
    // requested.
    QVERIFY(requestsTo(path + QStringLiteral("-second"), false).isEmpty());
    // No result box comes twice.
    QTest::qWait(200);
    QCOMPARE(m_answerer->dialogs().size(), 2);
}

// Sends the same request to the self-signed HTTPS port, first without and then with the tolerance
// for such certificates.
void SettingsWindowNotificationsTest::testUrlFollowsTheCertificateTolerances()
{
    auto window = filledWindow();
    applySecurity(*window);
    child<QGroupBox>(*window, "urlRecordingStartedGroupBox")->setChecked(true);
    child<QLineEdit>(*window, "urlRecordingStartedLineEdit")
        ->setText(QStringLiteral("https://127.0.0.1:%1%2").arg(m_selfSignedHttpsPort).arg(uniquePath("tls")));
    auto* button = child<QPushButton>(*window, "urlRecordingStartedTestButton");
    button->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 1, kDialogTimeoutMs);
    QVERIFY2(m_answerer->dialogs()[0].text.startsWith(kTestUrlFailed), qPrintable(m_answerer->dialogs()[0].text));

    SettingsManager::instance()->securitySettings.allowSelfSignedCertificates = true;
    // The web test uses the settings that were handed to the dialog, so a change in the store has
    // to be handed over again.
    applySecurity(*window);
    // The button is disabled until the first result is done with, and a click before that would be
    // lost.
    QTRY_VERIFY(button->isEnabled());
    button->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_answerer->dialogs().size(), 2, kDialogTimeoutMs);
    QCOMPARE(m_answerer->dialogs()[1].text, QStringLiteral("Test URL request sent successfully.\n"));
}

// Creates the QApplication that the widgets need and runs the slots. The moc output is included
// below because the class with Q_OBJECT is declared in a .cpp.
QTEST_MAIN(SettingsWindowNotificationsTest)
#include "SettingsWindowNotificationsTest.moc"
