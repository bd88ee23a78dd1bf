/*
 * Exercises the import button of the server window by writing small configuration files and
 * comparing the resulting boxes, list rows and stored servers. Each test fills the settings store
 * and the files first, then makes a Manager, clicks the button through it and reads the outcome
 * back. Three things are shared between tests: the settings singleton, the .veskrc file in the
 * home folder and the replaced file prompt, which init() resets before each run. The order of file
 * writing and Manager construction matters, because the window decides at construction whether a
 * default file is on offer.
 */
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "LogCapture.h"
#include "RavixTest.h"
#include "ServerWindowProbe.h"
#include "core/SettingsManager.h"

using Server = SettingsManager::ServerSettings;

namespace {

// Both texts serve twice: they tell the answerer which button to press, and they are compared with
// the buttons the question box really had.
const char kDefaultButton[] = "Import from Default Location";
const char kChooseButton[] = "Select Config File...";

SettingsManager* store()
{
    return SettingsManager::instance();
}

QString defaultConfigPath()
{
    return QDir::home().filePath(QStringLiteral(".veskrc"));
}

bool writeFile(const QString& path, const QByteArray& content)
{
    // The byte count from write() is compared too, so a short write fails the calling test.
    // Truncate lets a test replace an earlier, longer file without leaving its tail behind, and
    // the QFile destructor closes the file on return.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Servers "A" (Icecast) and "B" (Shoutcast), or the names given, in that order.
QByteArray veskConfig(const QStringList& names = {QStringLiteral("A"), QStringLiteral("B")}, int port = 8000)
{
    QByteArray text = "[main]\nsrv_ent=" + names.join(QLatin1Char(';')).toUtf8() + ";\n";
    int number = 0;
    for (const QString& name : names) {
        // Port, password and type follow from the position in the list. With the defaults, "A"
        // gets port 8000, import-secret-0 and type=1, while "B" gets port 8001, import-secret-1
        // and type=0. The port is not limited here, so a caller can pass 70000 to produce an entry
        // that must be refused.
        text += "\n[" + name.toUtf8() + "]\naddress=" + name.toUtf8() + ".example\nport=" +
                QByteArray::number(port + number) + "\npassword=import-secret-" + QByteArray::number(number) +
                "\nmount=/" + name.toUtf8() + "\nusr=source\ntype=" + (number % 2 == 0 ? "1" : "0") + "\n";
        ++number;
    }
    return text;
}

// The address and password differ from what veskConfig() writes, so a record made here can be told
// apart from an imported one of the same name.
Server existing(const QString& name)
{
    Server record;
    record.name = name;
    record.address = QStringLiteral("127.0.0.1");
    record.port = 8000;
    record.user = QStringLiteral("source");
    record.password = QStringLiteral("pw");
    record.mountpoint = QStringLiteral("/live");
    return record;
}

// What the file prompt was asked, and what it answers.
struct FilePromptProbe {
    int callCount = 0;
    QString caption;
    QString startFolder;
    QString filter;
    QString answer;

    // The lambda keeps a pointer to this probe, so the probe must stay at the same address while
    // it is installed. It reads answer at the moment of the call, which lets a test change the
    // reply between two clicks without installing again.
    void install()
    {
        ServerWindow::replaceFilePrompt(
            [this](QWidget*, const QString& promptCaption, const QString& promptFolder, const QString& promptFilter) {
                ++callCount;
                caption = promptCaption;
                startFolder = promptFolder;
                filter = promptFilter;
                return answer;
            });
    }
};

// This and the next two helpers return title and text joined by " / ", the form in which
// Manager::boxes() reports a recorded dialog.
QString questionBox()
{
    return QStringLiteral("Import from VESK / A VESK configuration was found at the default location.\nHow would you "
                          "like to import servers?");
}

QString nothingNewBox()
{
    return QStringLiteral("Import from VESK / No new servers found to import. All servers from the VESK configuration "
                          "already exist.");
}

QString importErrorBox()
{
    return QStringLiteral("Import Error / Could not read servers from the selected file.\n\nPlease make sure the file "
                          "is a valid VESK configuration.");
}

} // namespace

class ServerWindowImportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void importFromDefaultLocation_data();
    void importFromDefaultLocation();
    void chosenFile();
    void withoutDefaultFileThePromptOpensAtOnce();
    void failedDefaultReadMergesNothing_data();
    void failedDefaultReadMergesNothing();
    void cancelDropsAndSaveStores();
    void largeImportIsCappedWithABox();
    void namesWithoutASectionAreReported();

private:
    // Lives as long as the test object and is not emptied between tests, so each test uses file
    // names of its own.
    QTemporaryDir m_folder;
    FilePromptProbe m_prompt;
};

void ServerWindowImportTest::initTestCase()
{
    QCOMPARE(store()->init(QString()), SettingsManager::Success);
    QVERIFY(m_folder.isValid());
}

void ServerWindowImportTest::init()
{
    // The store is a singleton, so servers left by the previous test would otherwise show up as
    // rows in the next window.
    store()->servers.clear();
    store()->stations.clear();
    // The result is ignored because the file is often not there.
    QFile::remove(defaultConfigPath());
    // Assigning into the member resets the counters and the answer while keeping the address that
    // the installed lambda points to.
    m_prompt = FilePromptProbe();
    m_prompt.install();
}

void ServerWindowImportTest::cleanup()
{
    // Qt Test also runs this after a failed test, so the lambda pointing at m_prompt is replaced
    // in that case too.
    ServerWindow::replaceFilePrompt(nullptr);
}

void ServerWindowImportTest::importFromDefaultLocation_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::newRow("empty list") << QStringList();
    QTest::newRow("after two servers") << QStringList{QStringLiteral("Zed"), QStringLiteral("B")};
}

void ServerWindowImportTest::importFromDefaultLocation()
{
    QFETCH(QStringList, before);
    for (const QString& name : before) {
        store()->servers.append(existing(name));
    }
    QVERIFY(writeFile(defaultConfigPath(), veskConfig()));
    Manager m;
    // The choice is expected to outlast answerer.clear(): the later clicks in this test name no
    // button again, yet they still import from the default file.
    m.answerer.clickButtonWithText(QLatin1String(kDefaultButton));
    // Created before the first click so that the check at the end covers the log output of all
    // three imports.
    RavixTest::LogCapture log;

    m.click(QStringLiteral("importVESKServersButton"));
    QCOMPARE(m.boxes(), QStringList{questionBox()});
    const auto question = m.answerer.dialogs().first();
    QCOMPARE(question.icon, QMessageBox::NoIcon);
    // Shown in the platform's order of the roles, not the order they were added.
    QStringList buttons = question.buttonTexts;
    buttons.sort();
    QCOMPARE(buttons,
             (QStringList{QStringLiteral("Cancel"), QLatin1String(kDefaultButton), QLatin1String(kChooseButton)}));
    // "B" is there already and stays where it is; names match exactly.
    QStringList expected = before;
    // New names go to the end in file order. An empty list becomes A, B, while Zed, B becomes Zed,
    // B, A.
    for (const QString& name : {QStringLiteral("A"), QStringLiteral("B")}) {
        if (!expected.contains(name)) {
            expected.append(name);
        }
    }
    QCOMPARE(m.rows(), expected);
    QCOMPARE(m.list()->currentRow(), 0);
    QCOMPARE(m.title(), expected.first());
    QVERIFY(!m.get(QStringLiteral("largeAddServerButton"))->isVisible());
    for (const char* name : {"serverTypeGroupBox", "serverTypeStackedWidget", "testConnectionButton",
                              "duplicateServerButton", "deleteServerButton"}) {
        QVERIFY2(m.get(QLatin1String(name))->isEnabled(), name);
    }
    // Only with an empty list is the selected first row an imported one. In the other case the
    // form shows the existing "Zed".
    if (before.isEmpty()) {
        QCOMPARE(m.field(QStringLiteral("icecastAddressLineEdit"))->text(), QStringLiteral("A.example"));
        QCOMPARE(m.field(QStringLiteral("icecastMountpointLineEdit"))->text(), QStringLiteral("/A"));
    }

    m.answerer.clear();
    m.click(QStringLiteral("importVESKServersButton"));
    QCOMPARE(m.boxes(), (QStringList{questionBox(), nothingNewBox()}));
    QCOMPARE(m.answerer.dialogs().last().icon, QMessageBox::Information);
    QCOMPARE(m.rows(), expected);

    // Another letter case is another name.
    QVERIFY(writeFile(defaultConfigPath(), veskConfig({QStringLiteral("a")})));
    m.answerer.clear();
    m.click(QStringLiteral("importVESKServersButton"));
    QCOMPARE(m.boxes(), QStringList{questionBox()});
    // The window was made before the file was rewritten, so this also shows that the content is
    // read at each import.
    QCOMPARE(m.rows(), expected + QStringList{QStringLiteral("a")});
    // Every password from veskConfig() starts with this text, so one search covers all imported
    // servers.
    QVERIFY(!log.anyContains(QStringLiteral("import-secret")));
}

void ServerWindowImportTest::chosenFile()
{
    QVERIFY(writeFile(defaultConfigPath(), veskConfig()));
    const QString notVesk = m_folder.filePath(QStringLiteral("notes.txt"));
    QVERIFY(writeFile(notVesk, "just some notes\n"));
    store()->servers = {existing(QStringLiteral("Main"))};
    Manager m;
    m.answerer.clickButtonWithText(QLatin1String(kChooseButton));

    // This file has neither a [main] section nor a server list, so the import must end in the
    // error box and leave the rows alone.
    m_prompt.answer = notVesk;
    m.click(QStringLiteral("importVESKServersButton"));
    QCOMPARE(m_prompt.callCount, 1);
    QCOMPARE(m_prompt.caption, QStringLiteral("Select VESK Configuration File"));
    QCOMPARE(m_prompt.startFolder, QDir::homePath());
    QCOMPARE(m_prompt.filter, QStringLiteral("All Files (*)"));
    QCOMPARE(m.boxes(), (QStringList{questionBox(), importErrorBox()}));
    QCOMPARE(m.answerer.dialogs().last().icon, QMessageBox::Warning);
    QCOMPARE(m.rows(), QStringList{QStringLiteral("Main")});

    // Stands for a cancelled prompt: the prompt is asked a second time, but no error box follows
    // and nothing is merged.
    m_prompt.answer.clear();
    m.answerer.clear();
    m.click(QStringLiteral("importVESKServersButton"));
    QCOMPARE(m_prompt.callCount, 2);
    QCOMPARE(m.boxes(), QStringList{questionBox()});
    QCOMPARE(m.rows(), QStringList{QStringLiteral("Main")});

    // The chosen file did not replace the default location.
    m.answerer.clickButtonWithText(QLatin1String(kDefaultButton));
    m.answerer.clear();
    m.click(QStringLiteral("importVESKServersButton"));
    // Still 2, because the default button reads the file without asking the prompt.
    QCOMPARE(m_prompt.callCount, 2);
    QCOMPARE(m.boxes(), QStringList{questionBox()});
    QCOMPARE(m.rows(), (QStringList{QStringLiteral("Main"), QStringLiteral("A"), QStringLiteral("B")}));
}

void ServerWindowImportTest::withoutDefaultFileThePromptOpensAtOnce()
{
    const QString chosen = m_folder.filePath(QStringLiteral("other.veskrc"));
    // A name that looks like markup must reach both the row and the group title unchanged, as
    // plain text.
    QVERIFY(writeFile(chosen, veskConfig({QStringLiteral("<b>Bold</b>")})));
    Manager m;
    // Written after the dialog was made: only the file there at that time is offered.
    QVERIFY(writeFile(defaultConfigPath(), veskConfig()));
    m_prompt.answer = chosen;
    m.click(QStringLiteral("importVESKServersButton"));
    QCOMPARE(m_prompt.callCount, 1);
    QCOMPARE(m_prompt.startFolder, QString());
    QVERIFY(m.boxes().isEmpty());
    QCOMPARE(m.rows(), QStringList{QStringLiteral("<b>Bold</b>")});
    QCOMPARE(m.title(), QStringLiteral("<b>Bold</b>"));
}

void ServerWindowImportTest::failedDefaultReadMergesNothing_data()
{
    QTest::addColumn<bool>("isRemoved");
    QTest::newRow("file removed after the dialog was made") << true;
    // 70000 is above 65535, the highest TCP port, so the file exists and can be opened but its
    // content must be refused.
    QTest::newRow("a port of 70000") << false;
}

// A failed read of the default file once merged the list an earlier read had left behind.
void ServerWindowImportTest::failedDefaultReadMergesNothing()
{
    // First a good import from a chosen file, then a failing one from the default location in the
    // same window, which is the sequence where a leftover list could be merged.
    QFETCH(bool, isRemoved);
    QVERIFY(writeFile(defaultConfigPath(), veskConfig()));
    const QString chosen = m_folder.filePath(QStringLiteral("earlier.veskrc"));
    QVERIFY(writeFile(chosen, veskConfig({QStringLiteral("Earlier")})));
    store()->servers = {existing(QStringLiteral("Main"))};
    Manager m;

    m.answerer.clickButtonWithText(QLatin1String(kChooseButton));
    m_prompt.answer = chosen;
    m.click(QStringLiteral("importVESKServersButton"));
    QCOMPARE(m.rows(), (QStringList{QStringLiteral("Main"), QStringLiteral("Earlier")}));
    m.list()->setCurrentRow(1);
    // Deleting "Earlier" makes its name new again. If it stayed in the list, a wrong merge of the
    // old result would be skipped as a duplicate and the test could not notice it.
    m.click(QStringLiteral("deleteServerButton"));
    QCOMPARE(m.rows(), QStringList{QStringLiteral("Main")});

    // In both cases the question still appears, since the default file was there when the window
    // was made. The failure shows only once the file is read.
    if (isRemoved) {
        QVERIFY(QFile::remove(defaultConfigPath()));
    } else {
        QVERIFY(writeFile(defaultConfigPath(), veskConfig({QStringLiteral("A")}, 70000)));
    }
    m.answerer.clickButtonWithText(QLatin1String(kDefaultButton));
    m.answerer.clear();
    m.click(QStringLiteral("importVESKServersButton"));
    QCOMPARE(m.boxes(), (QStringList{questionBox(), importErrorBox()}));
    QCOMPARE(m.rows(), QStringList{QStringLiteral("Main")});
}

void ServerWindowImportTest::cancelDropsAndSaveStores()
{
    QVERIFY(writeFile(defaultConfigPath(), veskConfig()));
    store()->servers = {existing(QStringLiteral("Main"))};
    Manager m;
    m.answerer.clickButtonWithText(QLatin1String(kDefaultButton));

    m.click(QStringLiteral("importVESKServersButton"));
    QCOMPARE(m.rows().size(), 3);
    // Imported servers exist only in the window until saving, so the store still holds just
    // "Main".
    QCOMPARE(store()->servers.size(), 1);
    m.click(QStringLiteral("cancelButton"));
    QCOMPARE(store()->servers.size(), 1);
    // Showing the same window again must rebuild the rows from the store, which drops the
    // cancelled import.
    m.window.show();
    QCOMPARE(m.rows(), QStringList{QStringLiteral("Main")});

    m.click(QStringLiteral("importVESKServersButton"));
    m.click(QStringLiteral("saveButton"));
    QVERIFY(!m.window.isVisible());
    QCOMPARE(store()->servers.size(), 3);
    // Index 2 because the order is Main, A, B. "B" is the one checked since its type=0 must become
    // serverType 2, and its port and password carry the offset of the second entry.
    const Server& b = store()->servers.at(2);
    QCOMPARE(b.name, QStringLiteral("B"));
    QCOMPARE(b.serverType, 2);
    QCOMPARE(b.address, QStringLiteral("B.example"));
    QCOMPARE(b.port, 8001u);
    QCOMPARE(b.password, QStringLiteral("import-secret-1"));
}

void ServerWindowImportTest::largeImportIsCappedWithABox()
{
    // Was: every name of a huge list was compared with the growing list (80,000 servers held
    // the manager for a quarter of a minute) and all of them were taken.
    QStringList names;
    // Gives S00000 to S10002, padded to five digits. One of them, S00001, is already stored, which
    // leaves 10002 new names, two more than one import takes.
    for (int number = 0; number < 10003; ++number) {
        names.append(QStringLiteral("S%1").arg(number, 5, 10, QLatin1Char('0')));
    }
    store()->servers = {existing(QStringLiteral("S00001"))};
    const QString chosen = m_folder.filePath(QStringLiteral("huge.veskrc"));
    // Ports count up from 8000 to 18002 here, so they all stay in the valid range and the cap
    // alone decides what is left out.
    QVERIFY(writeFile(chosen, veskConfig(names)));
    m_prompt.answer = chosen;
    Manager m;
    m.click(QStringLiteral("importVESKServersButton"));

    QCOMPARE(m.boxes(), QStringList{QStringLiteral("Import from VESK / The VESK configuration holds 10002 new "
                                                   "servers; one import takes at most 10000, so the last 2 were "
                                                   "left out.")});
    QCOMPARE(m.answerer.dialogs().first().icon, QMessageBox::Warning);
    const QStringList rows = m.rows();
    // One existing row plus 10000 imported ones. S00001 keeps row 0 and does not count towards the
    // cap, so the last name taken is S10000 and the two left out are S10001 and S10002.
    QCOMPARE(rows.size(), 10001);
    QCOMPARE(rows.first(), QStringLiteral("S00001"));
    QCOMPARE(rows.at(1), QStringLiteral("S00000"));
    QCOMPARE(rows.last(), QStringLiteral("S10000"));
    QCOMPARE(rows.count(QStringLiteral("S00001")), 1);

    // The next import takes the rest.
    m.answerer.clear();
    // The same file is read again. The 10001 names already listed are skipped and the remaining
    // two fit, so no box appears.
    m.click(QStringLiteral("importVESKServersButton"));
    QCOMPARE(m.boxes(), QStringList());
    QCOMPARE(m.rows().size(), 10003);
    QCOMPARE(m.rows().last(), QStringLiteral("S10002"));
}

void ServerWindowImportTest::namesWithoutASectionAreReported()
{
    // Was: a listed name without a section became an Icecast server with no address.
    QByteArray content = veskConfig({QStringLiteral("A"), QStringLiteral("B")});
    // Relies on the exact list text that veskConfig() writes for these two names. The added names
    // get no section, and they stand between and after the real ones to show that those are still
    // imported.
    content.replace("srv_ent=A;B;", "srv_ent=A;ghost;B;my.relay;");
    QStringList many;
    for (int number = 0; number < 25; ++number) {
        many.append(QStringLiteral("lost%1").arg(number));
    }
    const QString chosen = m_folder.filePath(QStringLiteral("ghosts.veskrc"));
    QVERIFY(writeFile(chosen, content));
    m_prompt.answer = chosen;
    Manager m;
    m.click(QStringLiteral("importVESKServersButton"));
    QCOMPARE(m.rows(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    const QString heading = QStringLiteral("Import from VESK / These server names of the VESK configuration have no "
                                           "section of their own and were not imported:\n\n");
    QCOMPARE(m.boxes(), QStringList{heading + QStringLiteral("ghost\nmy.relay")});
    QCOMPARE(m.answerer.dialogs().first().icon, QMessageBox::Warning);

    // Only sectionless names: no "nothing new" box, and a long list is cut.
    QVERIFY(writeFile(chosen, "[main]\nsrv_ent=" + many.join(QLatin1Char(';')).toUtf8() + "\n"));
    m.answerer.clear();
    m.click(QStringLiteral("importVESKServersButton"));
    QCOMPARE(m.rows(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    // Of the 25 names the first 20 are listed, one per line, and the other 5 are only counted.
    QCOMPARE(m.boxes(), QStringList{heading + QStringList(many.mid(0, 20)).join(QLatin1Char('\n'))
                                    + QStringLiteral("\n... and 5 more")});

    // Was: each name shown whole, so a file of long names made a box far taller than any
    // screen, its button out of reach, that took seconds to lay out on the GUI thread.
    const QString longName = QStringLiteral("x").repeated(100000);
    QVERIFY(writeFile(chosen, "[main]\nsrv_ent=" + longName.toUtf8() + ";short;\n"));
    m.answerer.clear();
    m.click(QStringLiteral("importVESKServersButton"));
    // A name is cut to its first 100 characters plus "...", and the short name after it still
    // appears whole.
    QCOMPARE(m.boxes(), QStringList{heading + longName.left(100) + QStringLiteral("...\nshort")});
}

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included here,
// after the definition.
RAVIX_TEST_MAIN(ServerWindowImportTest)
#include "ServerWindowImportTest.moc"
