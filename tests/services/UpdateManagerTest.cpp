/*
 * Runs the application's update check against a local web server and compares what came of it: the
 * dialogs shown, the addresses handed to the browser, the error code and message, and the requests
 * the server wrote down. A typical test writes a version document with newFolder, puts its address
 * into the shared settings, builds an UpdateManager and calls runCheck. While the update dialog is
 * up, the handler installed by initTestCase copies its contents to m_shown and answers it as
 * m_answer says. init empties these records before each row, but the folder counter and the
 * server's request log run on through all tests.
 */
#include <QtTest>

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>

#include <memory>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "core/FileLogger.h"
#include "core/SettingsManager.h"
#include "services/ui/UpdateManager.h"
#include "ui/main/MainWindow.h"

// Takes the addresses QDesktopServices would hand to the web browser.
class OpenedUrls : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // QDesktopServices calls this by the name "open" given in initTestCase, so it must stay a slot
    // of that name taking one QUrl.
    void open(const QUrl& url) { urls.append(url); }
};

// The update check against the python web server of tests/services, which serves each test's
// version documents from a folder of its own and records every request it gets.
class UpdateManagerTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase once, init before each row of each test, and cleanupTestCase once
    // at the end. A slot ending in _data supplies the rows for the test it is named after.
    void initTestCase();
    void init();
    void cleanupTestCase();

    void dialogListsEveryNewerVersionNewestFirst_data();
    void dialogListsEveryNewerVersionNewestFirst();
    void versionsOfTheDocument_data();
    void versionsOfTheDocument();
    void automaticCheckWithoutUpdateOnlyLogs();
    void failedChecksShowNothing_data();
    void failedChecksShowNothing();
    void slowServerEndsAtTheTransferTimeout();
    void tricklingServerEndsAtTheRequestBound();
    void redirectIsFollowedOnlyOnItsHost_data();
    void redirectIsFollowedOnlyOnItsHost();
    void automaticCheckWithoutUsableAddressRequestsNothing_data();
    void automaticCheckWithoutUsableAddressRequestsNothing();
    void mainWindowChecksAtStartAndOnRequest();

private:
    // What the update dialog showed, read by the answerer's handler.
    struct Shown {
        QString title;
        // Holds a size only when the dialog's minimum and maximum agree; a resizable dialog leaves
        // an invalid QSize, which no expected size equals.
        QSize fixedSize;
        QStringList labels;
        QStringList styleSheets;
        // Starts true and turns false at the first label that is not plain text, because a label
        // that guesses its format could render markup from the server.
        bool allLabelsPlain = true;
        bool hasChangeBox = false;
        bool isChangeBoxReadOnly = false;
        int changeBoxMaxHeight = 0;
        QString changeText;
        QStringList buttons;
    };
    // Download and Close click the button with that text; CloseWindow matches no button, so the
    // handler closes the dialog itself.
    enum class Answer { Download, Close, CloseWindow };

    // Returns the new folder's name relative to the server's files folder, or an empty string when
    // the folder or its document could not be written in full.
    QString newFolder(const QByteArray& document);
    QString httpAddress(const QString& path) const;
    // Gives the logged requests whose path contains part, in the order of the log, counted over
    // the whole log and not just the current test.
    QList<QJsonObject> requestsNaming(const QString& part) const;
    // Runs one check and waits until its reply has been handled; the dialog gets answer.
    void runCheck(UpdateManager& manager, bool manual, Answer answer = Answer::Close);

    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    QList<Shown> m_shown;
    // Read by the dialog handler while a check is running, so it has to be set before the check
    // starts.
    Answer m_answer = Answer::Close;
    OpenedUrls m_opened;
    QJsonObject m_ports;
    QString m_stateDir;
    // Never reset, so each folder of the process gets its own name and requests from earlier rows
    // are not counted for a later one.
    int m_folderNumber = 0;
};

namespace {

// An upper limit and not a delay: the waits that use it end as soon as their condition holds.
const int kReplyTimeoutMs = 10000;

// The older version stands first, so a dialog that kept the document's order would fail the
// newest-first comparison.
const QByteArray kTwoVersions = R"({"versions": [
    {"version": "1.3.0", "changes": ["A", "B"]},
    {"version": "1.4.0", "changes": ["C"]}]})";

// Pastes the entries in unchecked, which lets rows pass numbers, null or arrays as elements. Empty
// entries give {"versions": []}, a valid document that offers nothing.
QByteArray documentOf(const QByteArray& entries)
{
    return QByteArrayLiteral("{\"versions\": [") + entries + QByteArrayLiteral("]}");
}

// Built through QJsonDocument so that long or non-ASCII notes are encoded properly. An empty list
// still writes "changes": [], unlike the handwritten rows that leave the key out.
QByteArray entryOf(const QString& version, const QStringList& changes)
{
    const QJsonObject entry{{QStringLiteral("version"), version},
                            {QStringLiteral("changes"), QJsonArray::fromStringList(changes)}};
    return QJsonDocument(entry).toJson(QJsonDocument::Compact);
}

// Returns a reference into the settings singleton, so an assignment through it is what the next
// check reads.
SettingsManager::MiscSettings& misc()
{
    return SettingsManager::instance()->miscSettings;
}

} // namespace

void UpdateManagerTest::initTestCase()
{
    // The main window's pictures and fonts.
    Q_INIT_RESOURCE(ravix);
    // Without the variable there is neither a port list nor a request log, so the whole run stops
    // here with a hint instead of failing row by row.
    const QString webDir = qEnvironmentVariable("RAVIX_WEB_TEST_DIR");
    QVERIFY2(!webDir.isEmpty(), "RAVIX_WEB_TEST_DIR is not set; run through ctest so the server fixture starts");
    m_stateDir = webDir + QStringLiteral("/state");
    QFile ports(m_stateDir + QStringLiteral("/ports.json"));
    QVERIFY2(ports.open(QIODevice::ReadOnly), qPrintable(ports.fileName()));
    // Maps a server's name to its port. Only "http" is required below; the names "leaf" and
    // "selfsigned" are looked up by the certificate rows.
    m_ports = QJsonDocument::fromJson(ports.readAll()).object();
    QVERIFY(m_ports.contains(QStringLiteral("http")));

    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_answerer->setDialogHandler([this](QDialog* dialog) {
        Shown shown;
        shown.title = dialog->windowTitle();
        // A fixed size is recognised by equal minimum and maximum sizes, which is how
        // QWidget::setFixedSize leaves them.
        shown.fixedSize = dialog->minimumSize() == dialog->maximumSize() ? dialog->minimumSize() : QSize();
        const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
        for (QLabel* label : labels) {
            shown.labels.append(label->text());
            shown.styleSheets.append(label->styleSheet());
            shown.allLabelsPlain = shown.allLabelsPlain && label->textFormat() == Qt::PlainText;
        }
        if (auto* box = dialog->findChild<QPlainTextEdit*>()) {
            shown.hasChangeBox = true;
            shown.isChangeBoxReadOnly = box->isReadOnly();
            shown.changeBoxMaxHeight = box->maximumHeight();
            shown.changeText = box->toPlainText();
        }
        // Stays null when no button matches m_answer. The loop below does not stop at a match,
        // since it also collects the text of each button for the comparison.
        QPushButton* toClick = nullptr;
        const QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
        for (QPushButton* button : buttons) {
            shown.buttons.append(button->text());
            if ((m_answer == Answer::Download && button->text() == QLatin1String("Download"))
                || (m_answer == Answer::Close && button->text() == QLatin1String("Close"))) {
                toClick = button;
            }
        }
        // Stored before the dialog is answered: the click ends the dialog and lets the update code
        // go on, and by then the record must be complete.
        m_shown.append(shown);
        if (toClick) {
            toClick->click();
        } else {
            dialog->close();
        }
    });
    // Both schemes are taken over, so the Download row is recorded in m_opened and does not start
    // a real browser on the test machine.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_opened, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_opened, "open");
}

void UpdateManagerTest::init()
{
    m_answerer->clear();
    m_shown.clear();
    m_opened.urls.clear();
    // An address left over from the previous row would otherwise be used by a test that expects
    // none.
    misc().updateServerUrl.clear();
}

void UpdateManagerTest::cleanupTestCase()
{
    // The handlers refer to m_opened, so they are removed while that member still exists.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

QString UpdateManagerTest::newFolder(const QByteArray& document)
{
    // The counter is raised before use, so a process with id 4711 starts with update-4711-1. The
    // process id keeps apart the folders of several runs that share one state folder.
    const QString name = QStringLiteral("update-%1-%2").arg(QCoreApplication::applicationPid()).arg(++m_folderNumber);
    const QString folder = m_stateDir + QStringLiteral("/files/") + name;
    if (!QDir().mkpath(folder)) {
        return QString();
    }
    QFile file(folder + QStringLiteral("/currentVersion.json"));
    // A short write counts as a failure too. The QFile closes when the function returns, so the
    // complete document is on disk before the caller starts its check.
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size()) {
        return QString();
    }
    return name;
}

QString UpdateManagerTest::httpAddress(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_ports.value(QStringLiteral("http")).toInt()).arg(path);
}

QList<QJsonObject> UpdateManagerTest::requestsNaming(const QString& part) const
{
    QList<QJsonObject> records;
    QFile log(m_stateDir + QStringLiteral("/requests.jsonl"));
    // A log that cannot be opened yields an empty list, the same result as no matching request.
    if (!log.open(QIODevice::ReadOnly)) {
        return records;
    }
    while (!log.atEnd()) {
        // Each line is one JSON object. A line that does not parse becomes an empty object with an
        // empty path, which does not match a folder name.
        const QJsonObject record = QJsonDocument::fromJson(log.readLine()).object();
        if (record.value(QStringLiteral("path")).toString().contains(part)) {
            records.append(record);
        }
    }
    return records;
}

void UpdateManagerTest::runCheck(UpdateManager& manager, bool manual, Answer answer)
{
    m_answer = answer;
    // Opened before the check starts, so the message that ends the wait cannot be missed.
    RavixTest::LogCapture log;
    manager.checkForUpdates(manual);
    // Every handled reply logs the latest version or records an error.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Latest version:")) || manager.getLastErrorCode() != 0,
                             kReplyTimeoutMs);
}

void UpdateManagerTest::dialogListsEveryNewerVersionNewestFirst_data()
{
    // The enum travels as an int, which needs no metatype registration; the test casts it back.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("opensPage");

    QTest::newRow("Download") << int(Answer::Download) << true;
    QTest::newRow("Close") << int(Answer::Close) << false;
    QTest::newRow("window closed") << int(Answer::CloseWindow) << false;
}

void UpdateManagerTest::dialogListsEveryNewerVersionNewestFirst()
{
    QFETCH(int, answer);
    QFETCH(bool, opensPage);

    const QString folder = newFolder(kTwoVersions);
    QVERIFY(!folder.isEmpty());
    // A trailing slash is not doubled in the requested path.
    misc().updateServerUrl = httpAddress(folder + QLatin1Char('/'));
    UpdateManager manager;
    runCheck(manager, true, Answer(answer));

    QCOMPARE(manager.getLastErrorCode(), 0);
    QCOMPARE(m_shown.size(), 1);
    const Shown& shown = m_shown.first();
    QCOMPARE(shown.title, QStringLiteral("Update Available"));
    QCOMPARE(shown.fixedSize, QSize(500, 400));
    // The version shown as new is the highest one in the document, 1.4.0, although 1.3.0 is newer
    // than the running 1.2.2 as well.
    QCOMPARE(shown.labels, QStringList({QStringLiteral("A new version of RAVIX is available!\n\nYour version: "
                                                       "1.2.2\nNew version: 1.4.0\n"),
                                        QStringLiteral("Changes:"),
                                        QStringLiteral("Would you like to download the update?")}));
    QCOMPARE(shown.styleSheets, QStringList({QString(), QStringLiteral("font-weight: bold; margin-top: 10px;"),
                                             QStringLiteral("margin-top: 10px;")}));
    QVERIFY(shown.allLabelsPlain);
    QVERIFY(shown.hasChangeBox && shown.isChangeBoxReadOnly);
    QCOMPARE(shown.changeBoxMaxHeight, 200);
    // One heading for each newer version, a bullet for each note and a blank line between the
    // sections, with none after the last.
    QCOMPARE(shown.changeText, QStringLiteral("Version 1.4.0:\n\u2022 C\n\nVersion 1.3.0:\n\u2022 A\n\u2022 B\n"));
    QCOMPARE(shown.buttons, QStringList({QStringLiteral("Download"), QStringLiteral("Close")}));
    // The answerer counts every dialog, so this also proves that no message box followed the
    // update dialog.
    QCOMPARE(m_answerer->dialogs().size(), 1);

    // The page is the configured address plus /download/, again with a single slash although the
    // setting ended in one. Both ways of declining must open nothing.
    const QList<QUrl> expected = opensPage ? QList<QUrl>{QUrl(httpAddress(folder + QStringLiteral("/download/")))}
                                           : QList<QUrl>{};
    QCOMPARE(m_opened.urls, expected);

    const QList<QJsonObject> requests = requestsNaming(folder);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
    QCOMPARE(requests.first().value(QStringLiteral("path")).toString(), QLatin1Char('/') + folder + QStringLiteral("/currentVersion.json"));
    bool hasUserAgent = false;
    const QJsonArray headers = requests.first().value(QStringLiteral("headers")).toArray();
    for (const QJsonValue& header : headers) {
        // Headers are logged as [name, value] pairs and compared whole, so the spelling of the
        // name and the version number must both match.
        hasUserAgent = hasUserAgent || header.toArray() == QJsonArray({QStringLiteral("User-Agent"), QStringLiteral("RAVIX 1.2.2")});
    }
    QVERIFY(hasUserAgent);
}

void UpdateManagerTest::versionsOfTheDocument_data()
{
    QTest::addColumn<QByteArray>("document");
    // Empty: no update, so the manual check's box.
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("changeText");

    // Segments compare as numbers, 10 against 2; a text comparison would rank 1.2.10 below 1.2.2.
    QTest::newRow("1.2.10") << documentOf(R"({"version": "1.2.10"})") << "1.2.10" << "Version 1.2.10:\n";
    // With equal leading segments the longer version is the newer one, and that holds even when
    // the extra segment is 0, as in the next row.
    QTest::newRow("1.2.2.1") << documentOf(R"({"version": "1.2.2.1"})") << "1.2.2.1" << "Version 1.2.2.1:\n";
    QTest::newRow("1.2.2.0") << documentOf(R"({"version": "1.2.2.0"})") << "1.2.2.0" << "Version 1.2.2.0:\n";
    QTest::newRow("own version") << documentOf(R"({"version": "1.2.2"})") << "" << "";
    // Text after the numbers plays no part in the comparison, so 1.2.2-x equals the running 1.2.2.
    // With 1.3.0-beta below, the numbers decide and the suffix is still shown.
    QTest::newRow("own version with suffix") << documentOf(R"({"version": "1.2.2-x"})") << "" << "";
    // No number can be read from the start of "v1.3.0", so it is not newer than 1.2.2. The check
    // still ends without an error.
    QTest::newRow("leading letter") << documentOf(R"({"version": "v1.3.0"})") << "" << "";
    QTest::newRow("older ones") << documentOf(R"({"version": "1.2.1"}, {"version": "0.9"}, {"version": ""})") << ""
                                << "";
    QTest::newRow("empty array") << documentOf("") << "" << "";
    QTest::newRow("pre-release") << documentOf(R"({"version": "1.3.0-beta", "changes": ["B"]})") << "1.3.0-beta"
                                 << "Version 1.3.0-beta:\n\u2022 B\n";
    QTest::newRow("number as version") << documentOf(R"({"version": 1.3, "changes": ["N"]})") << "" << "";
    // Elements that are not objects are passed over one by one. The bare "1.5.0" would outrank
    // 1.3.0 if strings were accepted.
    QTest::newRow("elements not objects") << documentOf(R"(1, "1.5.0", ["1.5.0"], null, {"version": "1.3.0"})")
                                          << "1.3.0" << "Version 1.3.0:\n";
    QTest::newRow("notes not strings") << documentOf(R"({"version": "1.3.0", "changes": ["A", 1, null, {}, "B"]})")
                                       << "1.3.0" << "Version 1.3.0:\n\u2022 A\n\u2022 B\n";
    QTest::newRow("changes not an array") << documentOf(R"({"version": "1.3.0", "changes": "A"})") << "1.3.0"
                                          << "Version 1.3.0:\n";
    // A note in square brackets becomes a heading of its own: "[x]" turns into "Version x:" and
    // the next note "y" is listed beneath it.
    QTest::newRow("note like a heading") << documentOf(R"({"version": "1.3.0", "changes": ["[x]", "y"]})") << "1.3.0"
                                         << "Version 1.3.0:\n\nVersion x:\n\u2022 y\n";
    QTest::newRow("markup stays text") << documentOf(R"({"version": "1.3.0-<b>x</b>", "changes": ["<i>n</i>"]})")
                                       << "1.3.0-<b>x</b>" << "Version 1.3.0-<b>x</b>:\n\u2022 <i>n</i>\n";
    // The first segment is too large for an integer, so that entry is not offered and the smaller
    // 1.3 wins.
    QTest::newRow("huge numbers") << documentOf(R"({"version": "99999999999999999999999.1"}, {"version": "1.3"})")
                                  << "1.3" << "Version 1.3:\n";

    // A document near the size limit with one long version or note froze the GUI thread for
    // half a minute while the dialog laid the text out.
    const QString longestVersion = QStringLiteral("1.3.0-") + QString(58, QLatin1Char('x'));
    // "1.3.0-" has 6 characters and 58 more make 64, the longest version that is still accepted.
    QTest::newRow("version of 64 characters")
        << documentOf(entryOf(longestVersion, {})) << longestVersion << QStringLiteral("Version %1:\n").arg(longestVersion);
    // 6 + 59 = 65 characters is one too many. The entire entry is dropped, its note "L" included,
    // so 1.3.0 is offered although 1.5.0 is higher.
    QTest::newRow("version over 64 characters")
        << documentOf(entryOf(QStringLiteral("1.5.0-") + QString(59, QLatin1Char('x')), {QStringLiteral("L")}) + ", "
                      + entryOf(QStringLiteral("1.3.0"), {}))
        << "1.3.0" << "Version 1.3.0:\n";
    const QString fullNote(1000, QLatin1Char('n'));
    QTest::newRow("note of 1000 characters")
        << documentOf(entryOf(QStringLiteral("1.3.0"), {fullNote})) << "1.3.0"
        << QStringLiteral("Version 1.3.0:\n\u2022 %1\n").arg(fullNote);
    // Of 1001 characters the first 1000 stay and an ellipsis replaces the "m". The row before
    // shows that exactly 1000 pass unchanged.
    QTest::newRow("note over 1000 characters")
        << documentOf(entryOf(QStringLiteral("1.3.0"), {fullNote + QLatin1Char('m')})) << "1.3.0"
        << QStringLiteral("Version 1.3.0:\n\u2022 %1\u2026\n").arg(fullNote);
    // The cut would fall between the halves of the emoji.
    const QString beforePair(999, QLatin1Char('a'));
    // The emoji takes UTF-16 units 1000 and 1001 after 999 letters. Keeping 1000 units would leave
    // half a pair, so only the 999 letters remain before the ellipsis.
    QTest::newRow("note cut at a surrogate pair")
        << documentOf(entryOf(QStringLiteral("1.3.0"), {beforePair + QStringLiteral("\U0001F600b")})) << "1.3.0"
        << QStringLiteral("Version 1.3.0:\n\u2022 %1\u2026\n").arg(beforePair);
    // 500 + 49 x 1000 characters leave 500 for the next note; the older version then shows
    // only that its notes were left out.
    const QStringList manyNotes = QStringList{QString(500, QLatin1Char('h'))} + QStringList(51, fullNote);
    QString manyText = QStringLiteral("Version 1.4.0:\n\u2022 %1\n").arg(manyNotes.first());
    for (int i = 0; i < 49; ++i) {
        manyText += QStringLiteral("\u2022 %1\n").arg(fullNote);
    }
    // The fiftieth long note gets the last 500 of 50000 characters and an ellipsis, and the
    // fifty-first is missing altogether. The allowance is spent from the newest version down, so
    // the "B" of 1.3.0 shrinks to a lone ellipsis even though 1.3.0 comes first in the document.
    manyText += QStringLiteral("\u2022 %1\u2026\n\nVersion 1.3.0:\n\u2022 \u2026\n").arg(QString(500, QLatin1Char('n')));
    QTest::newRow("notes over 50000 characters together")
        << documentOf(entryOf(QStringLiteral("1.3.0"), {QStringLiteral("B")}) + ", "
                      + entryOf(QStringLiteral("1.4.0"), manyNotes))
        << "1.4.0" << manyText;
}

void UpdateManagerTest::versionsOfTheDocument()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, offered);
    QFETCH(QString, changeText);

    const QString folder = newFolder(document);
    QVERIFY(!folder.isEmpty());
    misc().updateServerUrl = httpAddress(folder);
    UpdateManager manager;
    // The check is manual because an automatic one shows no box when nothing is newer, and the
    // rows without an offer compare that box.
    runCheck(manager, true);

    QCOMPARE(manager.getLastErrorCode(), 0);
    QCOMPARE(m_answerer->dialogs().size(), 1);
    if (offered.isEmpty()) {
        // The answerer lists the message box, but the handler that fills m_shown does not see it;
        // that is how the two kinds of dialog are told apart.
        QVERIFY(m_shown.isEmpty());
        const RavixTest::DialogAnswerer::Dialog box = m_answerer->dialogs().first();
        QCOMPARE(box.title, QStringLiteral("No Update Available"));
        QCOMPARE(box.text, QStringLiteral("You are using the latest version of RAVIX."));
        QCOMPARE(box.buttonTexts, QStringList{QStringLiteral("OK")});
        return;
    }
    QCOMPARE(m_shown.size(), 1);
    QCOMPARE(m_shown.first().labels.first(),
             QStringLiteral("A new version of RAVIX is available!\n\nYour version: 1.2.2\nNew version: %1\n").arg(offered));
    QVERIFY(m_shown.first().allLabelsPlain);
    QCOMPARE(m_shown.first().changeText, changeText);
}

void UpdateManagerTest::automaticCheckWithoutUpdateOnlyLogs()
{
    const QString folder = newFolder(documentOf(R"({"version": "1.2.2"})"));
    QVERIFY(!folder.isEmpty());
    misc().updateServerUrl = httpAddress(folder);
    UpdateManager manager;
    // Has to exist before runCheck starts. runCheck opens a second capture for its own wait, and
    // this one still receives the messages.
    RavixTest::LogCapture log;
    runCheck(manager, false);

    QVERIFY(m_answerer->dialogs().isEmpty());
    QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("No update available")));
    QCOMPARE(manager.getLastErrorCode(), 0);
}

// Code 1 stands for text that is not JSON, 2 for JSON of the wrong shape, and 3 for anything that
// kept a usable body from arriving, a refused address included.
void UpdateManagerTest::failedChecksShowNothing_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("folder"); // whose document is requested once, or never
    QTest::addColumn<bool>("requested");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("messageStart");
    QTest::addColumn<QString>("detail"); // in the text that follows the start

    const QString network = QStringLiteral("Network error occurred while checking for updates\n");
    // Adds a row whose document does arrive over HTTP, so exactly one request is expected and the
    // failure comes from the content alone.
    const auto served = [this](const char* tag, const QByteArray& document, int code, const QString& start) {
        const QString folder = newFolder(document);
        QTest::newRow(tag) << httpAddress(folder) << folder << true << code << start << QString();
    };
    served("not JSON", "{\"versions\": [", 1, QStringLiteral("Failed to parse JSON: "));
    served("empty body", "", 1, QStringLiteral("Failed to parse JSON: "));
    // Valid JSON, so parsing succeeds and the shape is what fails: code 2 and not 1.
    served("array", "[{\"version\": \"1.4.0\"}]", 2, QStringLiteral("JSON is not an object"));
    served("no versions", "{\"version\": \"1.4.0\"}", 2, QStringLiteral("JSON does not contain 'versions' array"));
    served("versions a string", "{\"versions\": \"1.4.0\"}", 2, QStringLiteral("JSON does not contain 'versions' array"));
    // The single note is 2 MiB, twice the limit of 1048576 bytes, in a document that would
    // otherwise offer 1.4.0.
    const QString tooLarge = newFolder(
        documentOf(R"({"version": "1.4.0", "changes": [")" + QByteArray(2 * 1024 * 1024, 'x') + "\"]}"));
    QTest::newRow("over 1 MiB") << httpAddress(tooLarge) << tooLarge << true << 3 << network
                                << "Body larger than 1048576 bytes";

    const QString missing = QStringLiteral("missing-update-%1").arg(QCoreApplication::applicationPid());
    // The folder is never created, so the server answers 404, which Qt reports as error 203. The
    // newline in the expected text ends the number, so "error: 1" below cannot match a longer code
    // such as 199.
    QTest::newRow("HTTP 404") << httpAddress(missing) << missing << true << 3 << network << "QNetworkReply error: 203\n";
    // Listening without a port number lets the system pick a free one. Closing the socket again
    // leaves a port on which a connection is refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    QTest::newRow("closed port") << QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort) << QString() << false << 3
                                 << network << "QNetworkReply error: 1\n";
    for (const char* server : {"leaf", "selfsigned"}) {
        // The check trusts the system's roots only, not the test CA: the handshake fails
        // before any request.
        const QString folder = newFolder(kTwoVersions);
        QTest::newRow(server) << QStringLiteral("https://127.0.0.1:%1/%2").arg(m_ports.value(QLatin1String(server)).toInt()).arg(folder)
                              << folder << false << 3 << network << "QNetworkReply error: 6\n";
    }

    // The address leads to a real document that offers an update, so a check that read local files
    // would be noticed.
    const QString fileFolder = newFolder(kTwoVersions);
    QTest::newRow("file address") << QStringLiteral("file://%1/files/%2").arg(m_stateDir, fileFolder) << fileFolder
                                  << false << 3
                                  << network + QStringLiteral("The update server address is not an http or https address")
                                  << QString();
    const QString ftpFolder = newFolder(kTwoVersions);
    QTest::newRow("ftp address") << QStringLiteral("ftp://127.0.0.1/%1").arg(ftpFolder) << ftpFolder << false << 3
                                 << network + QStringLiteral("The update server address is not an http or https address")
                                  << QString();
    QTest::newRow("relative address") << QStringLiteral("127.0.0.1/update") << QString() << false << 3
                                      << network + QStringLiteral("The update server address is not an http or https address")
                                  << QString();
    // 70000 is above the highest port, 65535. The wording is left open here; the test only asks
    // that some text follows the start.
    QTest::newRow("port 70000") << QStringLiteral("http://127.0.0.1:70000/update") << QString() << false << 3 << network
                                << QString();
    // A manual check without an address ends with code 3, while an automatic one skips quietly
    // with code 0.
    QTest::newRow("no address") << QString() << QString() << false << 3
                                << network + QStringLiteral("No update server address is set") << QString();
}

void UpdateManagerTest::failedChecksShowNothing()
{
    QFETCH(QString, address);
    QFETCH(QString, folder);
    QFETCH(bool, requested);
    QFETCH(int, code);
    QFETCH(QString, messageStart);
    QFETCH(QString, detail);

    misc().updateServerUrl = address;
    UpdateManager manager;
    RavixTest::LogCapture log;
    runCheck(manager, true);

    QCOMPARE(manager.getLastErrorCode(), code);
    const QString message = manager.getLastErrorMessage();
    QVERIFY2(message.startsWith(messageStart), qPrintable(message));
    // The parser's or the HTTP service's own text follows the start.
    if (messageStart.endsWith(QLatin1String(": ")) || messageStart.endsWith(QLatin1Char('\n'))) {
        QVERIFY2(message.size() > messageStart.size(), qPrintable(message));
    }
    QVERIFY2(message.mid(messageStart.size()).contains(detail), qPrintable(message));
    // The complete message goes to the log as critical, since a failed check shows no dialog even
    // when the user asked for it.
    QVERIFY(log.hasMessage(QtCriticalMsg, message));
    QVERIFY(m_answerer->dialogs().isEmpty());
    QVERIFY(m_opened.urls.isEmpty());
    // Rows with an empty folder name no document, and an empty part would match each logged path,
    // so there is nothing to count.
    if (!folder.isEmpty()) {
        QCOMPARE(requestsNaming(folder).size(), requested ? 1 : 0);
    }
}

void UpdateManagerTest::slowServerEndsAtTheTransferTimeout()
{
    misc().updateServerUrl = httpAddress(QStringLiteral("delay/3000"));
    UpdateManager manager;
    // Must come before the check, because it governs the request that runCheck is about to send.
    manager.setTransferTimeout(500);
    QElapsedTimer elapsed;
    elapsed.start();
    runCheck(manager, true);

    // The clock started before the request, so less than 500 ms would mean the check ended for
    // some other reason. Error 5 below is what Qt reports for a request cut off by its transfer
    // time-out.
    QVERIFY2(elapsed.elapsed() >= 500, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(manager.getLastErrorCode(), 3);
    QVERIFY2(manager.getLastErrorMessage().contains(QLatin1String("QNetworkReply error: 5\n")),
             qPrintable(manager.getLastErrorMessage()));
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void UpdateManagerTest::tricklingServerEndsAtTheRequestBound()
{
    // A server that trickles its document a byte at a time held the check for as long as it
    // went on: the transfer time-out only measures silence.
    misc().updateServerUrl = httpAddress(QStringLiteral("trickle"));
    UpdateManager manager;
    RavixTest::LogCapture log;
    // runCheck is not used because it gives up after 10 seconds, before the request's own limit of
    // 15 seconds. The 60 seconds below lie between that limit and the end of the trickle.
    manager.checkForUpdates(true);
    // The server trickles for two minutes; the check must end well before.
    QTRY_VERIFY_WITH_TIMEOUT(manager.getLastErrorCode() != 0, 60000);

    QCOMPARE(manager.getLastErrorCode(), 3);
    QVERIFY2(manager.getLastErrorMessage().contains(QLatin1String("Request not finished within 15000 ms")),
             qPrintable(manager.getLastErrorMessage()));
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void UpdateManagerTest::redirectIsFollowedOnlyOnItsHost_data()
{
    QTest::addColumn<QString>("target"); // the redirect's target before the document's path
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("isFollowed");

    const QString same = newFolder(kTwoVersions);
    // A target without a host stays on the server that sent the redirect, so the document is
    // fetched and its update offered.
    QTest::newRow("same host") << QStringLiteral("/") + same << same << true;
    // The same server under another name: another host as far as the check can tell.
    const QString other = newFolder(kTwoVersions);
    QTest::newRow("other host")
        << QStringLiteral("http://localhost:%1/%2").arg(m_ports.value(QStringLiteral("http")).toInt()).arg(other)
        << other << false;
}

void UpdateManagerTest::redirectIsFollowedOnlyOnItsHost()
{
    // A redirect to another host was followed and its document shown as ours.
    QFETCH(QString, target);
    QFETCH(QString, folder);
    QFETCH(bool, isFollowed);

    // The check adds /currentVersion.json to the end of the setting, which lands in the query:
    // to=/update-4711-5 becomes to=/update-4711-5/currentVersion.json, a complete target.
    misc().updateServerUrl = httpAddress(QStringLiteral("redirect?to=") + target);
    UpdateManager manager;
    runCheck(manager, true);

    // The redirect's own request names the folder too.
    QCOMPARE(requestsNaming(folder).size(), isFollowed ? 2 : 1);
    QCOMPARE(m_shown.size(), isFollowed ? 1 : 0);
    // A redirect that is not followed counts as a network failure and gets the same code 3.
    QCOMPARE(manager.getLastErrorCode(), isFollowed ? 0 : 3);
}

void UpdateManagerTest::automaticCheckWithoutUsableAddressRequestsNothing_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("reason");

    QTest::newRow("empty") << "" << "No update server address is set";
    // An address of blanks is treated like an empty one and gives the same reason.
    QTest::newRow("blanks only") << "  " << "No update server address is set";
    QTest::newRow("file") << "file:///etc/" << "The update server address is not an http or https address";
    QTest::newRow("ftp") << "ftp://127.0.0.1/" << "The update server address is not an http or https address";
}

void UpdateManagerTest::automaticCheckWithoutUsableAddressRequestsNothing()
{
    QFETCH(QString, address);
    QFETCH(QString, reason);

    misc().updateServerUrl = address;
    UpdateManager manager;
    RavixTest::LogCapture log;
    // Nothing is waited for: the address is judged inside this call, so the log line is there when
    // it returns. The code stays 0, since a skipped automatic check is not an error.
    manager.checkForUpdates(false);

    QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("Update check skipped: ") + reason));
    QCOMPARE(manager.getLastErrorCode(), 0);
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void UpdateManagerTest::mainWindowChecksAtStartAndOnRequest()
{
    // The running version and an older one, so neither check has an update to offer and the manual
    // one ends in the message box.
    const QString folder = newFolder(documentOf(R"({"version": "1.2.2"}, {"version": "1.1.0"})"));
    QVERIFY(!folder.isEmpty());
    const QString address = httpAddress(folder);
    // Written before the window is created, because the window's first check already needs the
    // address and the switch that turns it on.
    EngineTest::writeSettings([&address](SettingsManager& settings) {
        settings.miscSettings.checkForUpdates = true;
        settings.miscSettings.updateServerUrl = address;
        // One server, so the no-servers notice stays away.
        settings.servers = {SettingsManager::ServerSettings()};
        settings.servers.first().name = QStringLiteral("Local");
    });
    RavixTest::LogCapture log;
    std::unique_ptr<MainWindow> window = EngineTest::createMainWindow();
    QVERIFY(window->updateManager());
    // The window starts this check by itself, so the test can only poll the server's log until the
    // request appears.
    QTRY_COMPARE_WITH_TIMEOUT(requestsNaming(folder).size(), 1, kReplyTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(log.hasMessage(QtDebugMsg, QStringLiteral("No update available")), kReplyTimeoutMs);
    // The check at start is automatic, so finding nothing newer must not interrupt the user.
    QVERIFY(m_answerer->dialogs().isEmpty());

    // What "Check for updates..." asks of the window's manager.
    runCheck(*window->updateManager(), true);
    // The log still holds the request made at start, so the manual check brings the count to 2.
    QCOMPARE(requestsNaming(folder).size(), 2);
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("No Update Available"));
    // The window is destroyed first, so none of it is left to write messages once the file logger
    // is closed.
    window.reset();
    FileLogger::close();
}

// Both Q_OBJECT classes are declared in a .cpp, so the moc output has to be included below, after
// their definitions.
RAVIX_TEST_MAIN(UpdateManagerTest)
#include "UpdateManagerTest.moc"
