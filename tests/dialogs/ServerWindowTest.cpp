/*
 * Drives the Server Manager dialog the way an operator would and checks the list, the form, the
 * message boxes, the settings store and the settings file. A test fills the shared store first,
 * then opens a Manager from the probe header, which finds widgets by object name and gathers the
 * boxes that appear. Edits live in the dialog's own list until Save && Close passes its checks; a
 * refused or failed save leaves the store's list as it was. The store is one object for the whole
 * program, so it is initialised once and its servers and stations are emptied before each test
 * run. The program's main can also act as a child process for the start-up tests.
 */
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include "LogCapture.h"
#include "RavixTest.h"
#include "ServerWindowProbe.h"
#include "StartupChild.h"
#include "TestFiles.h"
#include "core/SettingsManager.h"
#include "ui/dialogs/ServerWindow.h"

using Server = SettingsManager::ServerSettings;
using Fields = QList<QPair<QString, QString>>;
// validateTabs hands its list of widget name and value pairs through a data column, which needs a
// metatype. The alias keeps the comma inside QPair<QString, QString> away from the macro, which
// would otherwise read it as two arguments.
Q_DECLARE_METATYPE(Fields)

namespace {

// The same single store that the dialog reads and writes, so a change made through it here is what
// the next opened dialog shows, and a save in the dialog is visible here at once.
SettingsManager* store()
{
    return SettingsManager::instance();
}

// A record that passes the save checks untouched for types 1 to 4, so a test spoils exactly the
// field it is about. Type 4 gets port 9000, the others 8000; user and mountpoint are filled for
// type 1 alone and the WHIP URL for type 3 alone. A type outside 1 to 4 is accepted too, which
// handEditedRecords uses.
Server server(const QString& name, int type = 1)
{
    Server record;
    record.name = name;
    record.serverType = type;
    record.address = QStringLiteral("127.0.0.1");
    record.port = type == 4 ? 9000 : 8000;
    record.password = QStringLiteral("hackme");
    record.user = type == 1 ? QStringLiteral("source") : QString();
    record.mountpoint = type == 1 ? QStringLiteral("/live") : QString();
    record.whip = type == 3 ? QStringLiteral("https://whip.example/live") : QString();
    return record;
}

// Type 1 records that differ in nothing but their name, in the order given. Repeated names are
// kept, as namesAreMadeUnique needs two servers called Main.
QList<Server> servers(const QStringList& names)
{
    QList<Server> list;
    for (const QString& name : names) {
        list.append(server(name));
    }
    return list;
}

// Reduces a server list to its names in order, so that one comparison covers the number of
// records, their identity and their order.
QStringList names(const QList<Server>& list)
{
    QStringList result;
    for (const Server& record : list) {
        result.append(record.name);
    }
    return result;
}

// A station refers to its server by name and not by index. That link is what makes the dialog
// refuse to rename or delete a server in use.
SettingsManager::StationSettings station(const QString& name, const QString& serverName)
{
    SettingsManager::StationSettings record;
    record.name = name;
    record.serverName = serverName;
    return record;
}

// The probe reports a box as its title, a slash and its text, so a refusal titled Error reads
// "Error / " followed by the message. Notes titled Information are spelt out where they are
// expected.
QString errorBox(const QString& text)
{
    return QStringLiteral("Error / ") + text;
}

} // namespace

// Holds no members of its own: what passes between steps lies in the store, the settings file and
// the local Manager. A slot ending in _data supplies the rows for the slot of the same name, and
// Qt Test pairs them by that name, so the two must be renamed together.
class ServerWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void emptyStoreOpensEmptyAndAddsANewServer();
    void formHidesWebRTCAndNumbersTheTypes();
    void formTexts_data();
    void formTexts();
    void namesAreMadeUnique_data();
    void namesAreMadeUnique();
    void renameInPlace_data();
    void renameInPlace();
    void serverInUseIsNeitherRenamedNorDeleted();
    void deleteSelectsTheNeighbour_data();
    void deleteSelectsTheNeighbour();
    void sortKeepsTheSelection_data();
    void sortKeepsTheSelection();
    void dragMovesTheRecordWithItsEdits();
    void refusedRowChangeReturnsToTheOldRow();
    void rowRestoreAfterTheDialogIsGone();
    void saveWritesTheListInOrder();
    void usualValuesAreOnlyHints();
    void emptyListIsSavedWithoutChecks();
    void everyOtherWayOutDropsTheEdits_data();
    void everyOtherWayOutDropsTheEdits();
    void selectServerSettingsOutsideTheList();
    void failedSaveKeepsTheDialogOpen();
    void validateTabs_data();
    void validateTabs();
    void addressLosesItsScheme();
    void passwordsAreKeptAsTyped();
    void formWritesOnlyTheCheckedTypesFields();
    void clearingEmptiesEveryPage();
    void passwordsAreShownOnRequestOnly();
    void icecastCheckBoxNotes();
    void handEditedRecords();
    void noPasswordReachesTheLog();
};

// Qt Test runs this once before the other tests. If the comparison fails here, the tests are not
// run at all, since they depend on an initialised store.
void ServerWindowTest::initTestCase()
{
    QCOMPARE(store()->init(QString()), SettingsManager::Success);
}

// Runs before each test and before each row of a data-driven one. Without it the servers of one
// row would open in the next row's dialog. It empties the lists in memory and leaves the settings
// file alone, so a test that reads the file must save first.
void ServerWindowTest::init()
{
    store()->servers.clear();
    store()->stations.clear();
}

// Compares the dialog before and after the first server is added. The same five controls are
// checked both times: disabled while there is no server to act on, enabled once there is one.
void ServerWindowTest::emptyStoreOpensEmptyAndAddsANewServer()
{
    Manager m;
    QCOMPARE(m.window.windowTitle(), QStringLiteral("RAVIX Server Manager"));
    QVERIFY(m.get(QStringLiteral("largeAddServerButton"))->isVisible());
    for (const char* name : {"serverTypeGroupBox", "serverTypeStackedWidget", "testConnectionButton",
                              "duplicateServerButton", "deleteServerButton"}) {
        QVERIFY2(!m.get(QLatin1String(name))->isEnabled(), name);
    }

    m.click(QStringLiteral("largeAddServerButton"));
    QCOMPARE(m.rows(), QStringList{QStringLiteral("New Server")});
    QCOMPARE(m.list()->currentRow(), 0);
    // Adding a server opens the inline name editor on the new row, so the name can be typed
    // straight away. Tests that send keys afterwards have to close this editor first.
    QVERIFY(m.nameEditor() != nullptr);
    // A new server starts as Icecast, which is type 1 and therefore page 0 of the stacked widget.
    QVERIFY(m.get<QRadioButton>(QStringLiteral("icecastRadioButton"))->isChecked());
    QCOMPARE(m.get<QStackedWidget>(QStringLiteral("serverTypeStackedWidget"))->currentIndex(), 0);
    QCOMPARE(m.title(), QStringLiteral("New Server"));
    QVERIFY(!m.get(QStringLiteral("largeAddServerButton"))->isVisible());
    for (const char* name : {"serverTypeGroupBox", "serverTypeStackedWidget", "testConnectionButton",
                              "duplicateServerButton", "deleteServerButton"}) {
        QVERIFY2(m.get(QLatin1String(name))->isEnabled(), name);
    }
    QVERIFY(m.boxes().isEmpty());
}

// Pins the numbering that ties the form to stored records. Button id, stacked page and serverType
// must stay in step, because serverType is written to the settings and a shifted id would turn a
// stored server into another type.
void ServerWindowTest::formHidesWebRTCAndNumbersTheTypes()
{
    store()->servers = servers({QStringLiteral("Main")});
    Manager m;
    // isHidden asks for the widget's own state. A test for not being visible would also pass when
    // some parent is not shown.
    QVERIFY(m.get(QStringLiteral("webRTCRadioButton"))->isHidden());
    QVERIFY(m.get(QStringLiteral("icecastRevokeTrustButton"))->isHidden());
    auto* group = m.get<QButtonGroup>(QStringLiteral("serverRadioButtonGroup"));
    const char* const buttons[] = {"icecastRadioButton", "shoutcastRadioButton", "webRTCRadioButton",
                                   "ravixLinkRadioButton"};
    // The array's order is the expected id order, so the position in it is the id: Icecast 0,
    // Shoutcast 1, WebRTC 2 and RAVIX Link 3. WebRTC keeps its id although its button is hidden,
    // which holds Link at 3.
    for (int id = 0; id < 4; ++id) {
        QCOMPARE(group->id(m.get<QAbstractButton>(QLatin1String(buttons[id]))), id);
    }
    // serverType is the checked id plus one.
    m.pressType(QStringLiteral("ravixLinkRadioButton"));
    QCOMPARE(m.get<QStackedWidget>(QStringLiteral("serverTypeStackedWidget"))->currentIndex(), 3);
    // The Link page needs an address and a password or the save is refused and the store keeps
    // type 1. The port is not typed, because the page already holds a usable one. Id 3 is then
    // stored as type 4.
    m.field(QStringLiteral("ravixLinkAddressLineEdit"))->setText(QStringLiteral("10.0.0.2"));
    m.field(QStringLiteral("ravixLinkClientPasswordLineEdit"))->setText(QStringLiteral("s"));
    m.click(QStringLiteral("saveButton"));
    QCOMPARE(store()->servers.first().serverType, 4);
}

// One row for each text of the form: the object's name, the property read from it and the exact
// value expected. Blanks and line breaks count, as in the leading blank of " Test Connection".
void ServerWindowTest::formTexts_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("expected");
    // Builds the row's name from the object and the property, for example "sortAZButton toolTip",
    // so a failure names the widget and the property without a search through the table.
    const auto row = [](const char* object, const char* property, const QString& expected) {
        QTest::addRow("%s %s", object, property) << QString::fromLatin1(object) << QByteArray(property) << expected;
    };
    row("ServerWindow", "windowTitle", QStringLiteral("RAVIX Server Manager"));
    row("serverListGroupBox", "title", QStringLiteral("Server List"));
    row("importVESKServersButton", "text", QStringLiteral("Import from VESK"));
    row("importVESKServersButton", "toolTip", QStringLiteral("Click to import servers from VESK config"));
    row("importVESKServersButton", "accessibleName", QStringLiteral("Click to import servers from VESK config"));
    row("sortAZButton", "text", QString());
    row("sortAZButton", "toolTip", QStringLiteral("Sort by name (A-Z)"));
    row("sortAZButton", "accessibleName", QStringLiteral("Click to sort servers by name (A-Z)"));
    row("sortZAButton", "text", QString());
    row("sortZAButton", "toolTip", QStringLiteral("Sort by name (Z-A)"));
    row("sortZAButton", "accessibleName", QStringLiteral("Click to sort servers by name (Z-A)"));
    row("serverListWidget", "accessibleName", QStringLiteral("Serverlist"));
    row("addServerButton", "text", QStringLiteral("+"));
    row("addServerButton", "toolTip", QStringLiteral("Add new server"));
    row("duplicateServerButton", "text", QString());
    row("duplicateServerButton", "toolTip", QStringLiteral("Duplicate the selected server"));
    row("duplicateServerButton", "accessibleName", QStringLiteral("Click to duplicate the selected server"));
    row("deleteServerButton", "text", QStringLiteral("-"));
    row("deleteServerButton", "accessibleName", QStringLiteral("Delete selected server"));
    row("serverSettingsGroupBox", "title", QStringLiteral("Server Name"));
    row("serverTypeGroupBox", "title", QStringLiteral("Server Type"));
    row("icecastRadioButton", "text", QStringLiteral("Icecast"));
    row("shoutcastRadioButton", "text", QStringLiteral("Shoutcast"));
    row("webRTCRadioButton", "text", QStringLiteral("WebRTC"));
    row("ravixLinkRadioButton", "text", QStringLiteral("RAVIX Link"));
    row("largeAddServerButton", "text", QStringLiteral("Add New Server"));
    row("largeAddServerButton", "accessibleName", QStringLiteral("Add new server"));
    row("testConnectionButton", "text", QStringLiteral(" Test Connection"));
    row("testConnectionButton", "accessibleName", QStringLiteral("Click to test the server connection"));
    row("serverTypeStackedWidget", "accessibleName", QStringLiteral("Select server type"));
    row("icecastServerDataGroupBox", "title", QStringLiteral("Server Information"));
    row("label_2", "text", QStringLiteral("Address"));
    row("icecastAddressLineEdit", "accessibleName", QStringLiteral("Enter server address"));
    row("label_6", "text", QStringLiteral("Port"));
    row("icecastPortLineEdit", "accessibleName", QStringLiteral("Enter server port"));
    row("label_5", "text", QStringLiteral("Username"));
    row("label_4", "text", QStringLiteral("Mountpoint"));
    row("icecastMountpointLineEdit", "accessibleName", QStringLiteral("Enter mountpoint"));
    row("label_3", "text", QStringLiteral("Password"));
    row("icecastPasswordLineEdit", "accessibleName", QStringLiteral("Enter password"));
    row("label_15", "text", QStringLiteral("Custom Listeners URL (optional)"));
    row("label_27", "text", QStringLiteral("Custom Listeners Mountpoint (optional)"));
    row("icecastShowHidePasswordButton", "text", QStringLiteral("Show"));
    row("icecastShowHidePasswordButton", "toolTip", QStringLiteral("Show/Hide password"));
    row("icecastLegacyCheckBox", "text", QStringLiteral("Use legacy icecast protocol"));
    row("icecastLegacyCheckBox", "toolTip",
        QStringLiteral("Activate this if you want to user the older SOURCE protcol instead of the newer PUT "
                       "protocol"));
    row("icecastEncryptionCheckBox", "text", QStringLiteral("Enable encryption (SSL/TLS)"));
    row("icecastEncryptionCheckBox", "toolTip", QStringLiteral("This feature is not supported by every server"));
    row("icecastEncryptionCheckBox", "accessibleName", QStringLiteral("Enable encryption"));
    row("icecastRevokeTrustButton", "text", QStringLiteral("Revoke certificate trust"));
    row("icecastRevokeTrustButton", "accessibleName", QStringLiteral("Revoke permanent trust to this server"));
    row("icecastICYMetadataCheckBox", "text", QStringLiteral("Use inline ICY metadata"));
    row("icecastICYMetadataCheckBox", "toolTip",
        QStringLiteral("Send song updates as ICY inline metadata within the audio stream instead of using the HTTP "
                       "admin API"));
    row("icecastICYMetadataCheckBox", "accessibleName",
        QStringLiteral("Send song updates as ICY inline metadata instead of using the HTTP admin API"));
    row("icecastIcyDataGroupBox", "title", QStringLiteral("ICY Metadata (optional)"));
    row("label_16", "text", QStringLiteral("Station name"));
    row("label_17", "text", QStringLiteral("Description"));
    row("label_18", "text", QStringLiteral("URL"));
    row("icecastIcyURLLineEdit", "accessibleName", QStringLiteral("Enter station website URL"));
    row("label_19", "text", QStringLiteral("Genre"));
    row("icecastPublicCheckBox", "text", QStringLiteral("Make station public"));
    row("icecastPublicCheckBox", "accessibleName", QStringLiteral("Activate to make the station public"));
    row("shoutcastServerDataGroupBox", "title", QStringLiteral("Server Information"));
    row("label_8", "text", QStringLiteral("Address"));
    row("label_9", "text", QStringLiteral("Port"));
    row("label_7", "text", QStringLiteral("Password"));
    row("label_10", "text", QStringLiteral("DJ / User ID (optional)"));
    row("shoutcastUsernameLineEdit", "accessibleName", QStringLiteral("Enter user ID"));
    row("label_11", "text", QStringLiteral("Stream ID (optional)"));
    row("shoutcastStreamIDLineEdit", "accessibleName", QStringLiteral("Enter stream ID"));
    row("label_28", "text", QStringLiteral("Custom Listeners URL (optional)"));
    row("shoutcastShowHidePasswordButton", "text", QStringLiteral("Show"));
    row("shoutcastShowHidePasswordButton", "accessibleName", QStringLiteral("Show/Hide password"));
    row("shoutcastIcyDataGroupBox", "title", QStringLiteral("ICY Metadata (optional)"));
    row("label_22", "text", QStringLiteral("Station name"));
    row("label_23", "text", QStringLiteral("Description"));
    row("label_20", "text", QStringLiteral("URL"));
    row("label_21", "text", QStringLiteral("Genre"));
    row("label_24", "text", QStringLiteral("IRC"));
    row("label_25", "text", QStringLiteral("ICQ"));
    row("label_26", "text", QStringLiteral("AIM"));
    row("shoutcastIcyAIMLineEdit", "accessibleName", QString());
    row("shoutcastPublicCheckBox", "text", QStringLiteral("Make station public"));
    row("webRTCServerDataGroupBox", "title", QStringLiteral("Server"));
    row("label_13", "text", QStringLiteral("WebRTC (WHIP) URL"));
    row("webRTCWhipLineEdit", "accessibleName", QStringLiteral("Enter WHIP URL"));
    row("label_12", "text", QStringLiteral("ICE Server (optional)"));
    row("webRTCICEServerLineEdit", "accessibleName", QStringLiteral("Enter ICE server (optional)"));
    row("label_14", "text", QStringLiteral("Bearer token (optional)"));
    row("webRTCBearerLineEdit", "accessibleName", QStringLiteral("Enter bearer token (optional)"));
    row("ravixLinkAddressLabel", "text", QStringLiteral("Server address"));
    row("ravixLinkAddressLineEdit", "placeholderText", QString());
    // The usual values as hints in empty fields (placeholders never become values).
    for (const char* address : {"icecastAddressLineEdit", "shoutcastAddressLineEdit"}) {
        row(address, "placeholderText", QStringLiteral("e.g. 127.0.0.1 or stream.example.org"));
    }
    for (const char* port : {"icecastPortLineEdit", "shoutcastPortLineEdit"}) {
        row(port, "placeholderText", QStringLiteral("8000"));
    }
    row("icecastUsernameLineEdit", "placeholderText", QStringLiteral("source"));
    row("icecastMountpointLineEdit", "placeholderText", QStringLiteral("/stream"));
    row("ravixLinkPortLabel_2", "text", QStringLiteral("Port"));
    // This is the field's text and not a placeholder like the 8000 of the other pages. A Link
    // server saved without touching the port therefore gets 9000, while an untouched Icecast or
    // Shoutcast port is refused as empty.
    row("ravixLinkPortLineEdit", "text", QStringLiteral("9000"));
    row("ravixLinkClientPasswordLabel", "text", QStringLiteral("Password"));
    row("ravixLinkClientPasswordLineEdit", "placeholderText", QString());
    row("ravixLinkClientShowHidePasswordButton", "text", QStringLiteral("Show"));
    row("ravixLinkClientShowHidePasswordButton", "toolTip", QStringLiteral("Show/Hide password"));
    row("groupBox_2", "title", QString());
    row("cancelButton", "text", QStringLiteral("Cancel"));
    // Shown as "Save & Close": the doubled ampersand is no mnemonic.
    row("saveButton", "text", QStringLiteral("Save && Close"));
}

void ServerWindowTest::formTexts()
{
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QString, expected);
    // An empty store: the form's own texts, before any server is shown.
    Manager m;
    // The window's own title is read from the window directly; the other names are looked up
    // through the probe.
    QObject* target = object == QLatin1String("ServerWindow") ? &m.window : m.get<QObject>(object);
    // QObject::property gives an invalid variant for a property that does not exist, and that
    // turns into an empty string. A row that expects an empty text therefore depends on its
    // property name being spelt correctly.
    QCOMPARE(target->property(property.constData()).toString(), expected);
}

// The rule for generated names: the wanted name gets the lowest free number, counted from 2. A
// value of -1 for the row stands for the Add button, which starts from the name New Server.
void ServerWindowTest::namesAreMadeUnique_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<int>("duplicateRow"); // -1: Add
    QTest::addColumn<QString>("expected");
    // New Server and New Server 2 are both taken, so the count goes on to 3.
    QTest::newRow("add after New Server 2") << QStringList{"New Server", "New Server 2"} << -1 << "New Server 3";
    QTest::newRow("add, name free") << QStringList{"Main"} << -1 << "New Server";
    QTest::newRow("duplicate Main") << QStringList{"Main"} << 0 << "Main 2";
    QTest::newRow("duplicate Main, Main 2 taken") << QStringList{"Main", "Main 2"} << 0 << "Main 3";
    // The number at the end of the copied name is dropped before counting. Icecast 7 gives the
    // base Icecast, and the first number tried, 2, is free, so the copy is not called Icecast 8 or
    // Icecast 7 2.
    QTest::newRow("duplicate Icecast 7") << QStringList{"Icecast 7"} << 0 << "Icecast 2";
    // Names are compared with regard to letter case: Main 2 does not occupy main 2, so the copy of
    // main gets the number 2.
    QTest::newRow("duplicate main beside Main") << QStringList{"Main", "Main 2", "main"} << 2 << "main 2";
    // Two stored servers may already share a name. Such a list opens and can be worked with, and
    // the copy still gets a name of its own.
    QTest::newRow("two of one name") << QStringList{"Main", "Main"} << 1 << "Main 2";
}

// Runs Add or Duplicate on an existing list and expects the new server at the end with the
// selection on it, wherever the copied row was.
void ServerWindowTest::namesAreMadeUnique()
{
    QFETCH(QStringList, existing);
    QFETCH(int, duplicateRow);
    QFETCH(QString, expected);
    store()->servers = servers(existing);
    Manager m;
    if (duplicateRow < 0) {
        m.click(QStringLiteral("addServerButton"));
    } else {
        m.list()->setCurrentRow(duplicateRow);
        m.click(QStringLiteral("duplicateServerButton"));
    }
    QCOMPARE(m.rows(), existing + QStringList{expected});
    // The old size is the index of the appended row. With Main and Main 2 present, copying row 0
    // must select row 2.
    QCOMPARE(m.list()->currentRow(), existing.size());
    QCOMPARE(m.title(), expected);
    QVERIFY(m.boxes().isEmpty());
}

// An empty box column means that the name is accepted as typed. A clash is an exact match only, so
// MAIN may stand beside Main, and a name of blanks passes while an empty one does not.
void ServerWindowTest::renameInPlace_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("box");
    QTest::newRow("another's exact name") << "Main" << errorBox("Server name Main already exists.");
    QTest::newRow("other letter case") << "MAIN" << QString();
    QTest::newRow("empty") << "" << errorBox("Server name cannot be empty.");
    QTest::newRow("blanks only") << "   " << QString();
    QTest::newRow("markup shown as text") << "<b>Night</b>" << QString();
}

// Renames the second server and follows the name through the list, the title above the form and
// the saved store. These three must agree after a refusal as well as after an accepted name.
void ServerWindowTest::renameInPlace()
{
    QFETCH(QString, typed);
    QFETCH(QString, box);
    store()->servers = servers({QStringLiteral("Main"), QStringLiteral("Backup")});
    Manager m;
    m.list()->setCurrentRow(1);
    // Changing the item's text directly triggers the same check of the changed item as an edit in
    // the list, without sending keys to an inline editor.
    m.list()->item(1)->setText(typed);
    // A refused name is put back. Typing Main over Backup gives one box, and both the row and the
    // saved record still read Backup.
    const QString expected = box.isEmpty() ? typed : QStringLiteral("Backup");
    QCOMPARE(m.boxes(), box.isEmpty() ? QStringList() : QStringList{box});
    QCOMPARE(m.rows(), (QStringList{QStringLiteral("Main"), expected}));
    QCOMPARE(m.title(), expected);
    m.click(QStringLiteral("saveButton"));
    QCOMPARE(names(store()->servers), (QStringList{QStringLiteral("Main"), expected}));
}

// Main is used by the station Morning, so both deleting and renaming it are refused with the same
// text. The station's name is part of the message, to tell the operator where the server is in
// use.
void ServerWindowTest::serverInUseIsNeitherRenamedNorDeleted()
{
    store()->servers = servers({QStringLiteral("Main"), QStringLiteral("Backup")});
    store()->stations = {station(QStringLiteral("Morning"), QStringLiteral("Main"))};
    const QString refusal =
        errorBox(QStringLiteral("Server cannot be renamed or deleted because it is used for Station Morning."));
    Manager m;
    // No row is chosen first, because the dialog opens with row 0 selected, and that is Main.
    m.click(QStringLiteral("deleteServerButton"));
    m.list()->item(0)->setText(QStringLiteral("Renamed"));
    // One box for the deletion and one for the rename. A single box here would mean that one of
    // the two got past the check.
    QCOMPARE(m.boxes(), (QStringList{refusal, refusal}));
    QCOMPARE(m.rows(), (QStringList{QStringLiteral("Main"), QStringLiteral("Backup")}));
    m.click(QStringLiteral("saveButton"));
    QCOMPARE(names(store()->servers), (QStringList{QStringLiteral("Main"), QStringLiteral("Backup")}));
}

// After a deletion the server that moved up into the gap is shown, or the one before it when the
// last row went. Deleting B from A, B, C shows C; deleting C shows B. An empty name stands for the
// state without servers.
void ServerWindowTest::deleteSelectsTheNeighbour_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("shown");
    QTest::newRow("middle of three") << QStringList{"A", "B", "C"} << 1 << "C";
    QTest::newRow("last row") << QStringList{"A", "B", "C"} << 2 << "B";
    QTest::newRow("only server") << QStringList{"A"} << 0 << QString();
}

void ServerWindowTest::deleteSelectsTheNeighbour()
{
    QFETCH(QStringList, existing);
    QFETCH(int, row);
    QFETCH(QString, shown);
    store()->servers = servers(existing);
    Manager m;
    m.list()->setCurrentRow(row);
    m.click(QStringLiteral("deleteServerButton"));
    // Turns the fetched list into the expected one, so it must come after the dialog has been
    // filled from it.
    existing.removeAt(row);
    QCOMPARE(m.rows(), existing);
    if (shown.isEmpty()) {
        QVERIFY(m.get(QStringLiteral("largeAddServerButton"))->isVisible());
        QVERIFY(!m.get(QStringLiteral("deleteServerButton"))->isEnabled());
        // With no server left, the form must not go on showing the address and password of the one
        // just deleted.
        QVERIFY(m.field(QStringLiteral("icecastAddressLineEdit"))->text().isEmpty());
        QVERIFY(m.field(QStringLiteral("icecastPasswordLineEdit"))->text().isEmpty());
    } else {
        QCOMPARE(m.list()->currentItem()->text(), shown);
        QCOMPARE(m.title(), shown);
    }
}

// The server b starts in row 0 and lands in row 1 in both directions. The selection therefore has
// to follow the record; keeping the row number would select A or c.
void ServerWindowTest::sortKeepsTheSelection_data()
{
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("A-Z") << true << QStringList{"A", "b", "c"};
    QTest::newRow("Z-A") << false << QStringList{"c", "b", "A"};
}

// Sorting rebuilds the order under a form that may hold unsaved text. The test checks that neither
// the selection nor that text is lost on the way.
void ServerWindowTest::sortKeepsTheSelection()
{
    QFETCH(bool, ascending);
    QFETCH(QStringList, expected);
    {
        // The store is still empty here, and sorting nothing must do no more than log a debug
        // message. The block ends this dialog and its log capture before the store is filled for
        // the second one.
        Manager empty;
        RavixTest::LogCapture log;
        empty.click(QStringLiteral("sortAZButton"));
        QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("m_tempServerList is empty")));
        QVERIFY(empty.rows().isEmpty());
    }
    store()->servers = servers({QStringLiteral("b"), QStringLiteral("A"), QStringLiteral("c")});
    Manager m;
    m.list()->setCurrentRow(0);
    m.field(QStringLiteral("icecastMountpointLineEdit"))->setText(QStringLiteral("/edited"));
    m.click(ascending ? QStringLiteral("sortAZButton") : QStringLiteral("sortZAButton"));
    QCOMPARE(m.rows(), expected);
    QCOMPARE(m.list()->currentItem()->text(), QStringLiteral("b"));
    // Sorting stores the form unchecked; it shows again with the selected server.
    QCOMPARE(m.field(QStringLiteral("icecastMountpointLineEdit"))->text(), QStringLiteral("/edited"));
}

// A row that is moved must take its whole record along, including text that has been typed but not
// yet stored. If only the names moved, the form's values would end up on a different server.
void ServerWindowTest::dragMovesTheRecordWithItsEdits()
{
    store()->servers = servers({QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")});
    Manager m;
    m.field(QStringLiteral("icecastMountpointLineEdit"))->setText(QStringLiteral("/typed"));
    // In Qt's model a destination of 3 means in front of row 3, which is the end of a list of
    // three. The row taken from 0 therefore ends up as row 2, and the order becomes second, third,
    // first.
    QVERIFY(m.list()->model()->moveRow(QModelIndex(), 0, QModelIndex(), 3));
    const QStringList order{QStringLiteral("second"), QStringLiteral("third"), QStringLiteral("first")};
    QCOMPARE(m.rows(), order);
    QCOMPARE(m.list()->currentItem()->text(), QStringLiteral("first"));
    QCOMPARE(m.title(), QStringLiteral("first"));
    QCOMPARE(m.field(QStringLiteral("icecastMountpointLineEdit"))->text(), QStringLiteral("/typed"));
    // The move has stored the form in the dialog's list, but the program's store must still hold
    // the old order and the old mountpoint until the save.
    QCOMPARE(store()->servers.first().mountpoint, QStringLiteral("/live"));
    m.click(QStringLiteral("saveButton"));
    QCOMPARE(names(store()->servers), order);
    QCOMPARE(store()->servers.last().mountpoint, QStringLiteral("/typed"));
}

// Leaving a server checks its form first, and port 70000 is above 65535. The list must go back to
// the refused server with the wrong text still in the field, so that it can be corrected.
void ServerWindowTest::refusedRowChangeReturnsToTheOldRow()
{
    store()->servers = servers({QStringLiteral("Main"), QStringLiteral("Backup")});
    Manager m;
    m.field(QStringLiteral("icecastPortLineEdit"))->setText(QStringLiteral("70000"));
    m.list()->setCurrentRow(1);
    QCOMPARE(m.boxes(),
             QStringList{errorBox(QStringLiteral("The port of server Main must be in the range of 1 to 65535."))});
    // The row goes back only after the event loop has run, not inside the call that changed it,
    // hence the wait of up to a second. Comparing the row at once could still see row 1.
    QTRY_COMPARE_WITH_TIMEOUT(m.list()->currentRow(), 0, 1000);
    QCOMPARE(m.title(), QStringLiteral("Main"));
    QCOMPARE(m.field(QStringLiteral("icecastPortLineEdit"))->text(), QStringLiteral("70000"));
    // The refused value has not reached the store either; the port there is still the one the
    // record was made with.
    QCOMPARE(store()->servers.first().port, 8000u);
}

// Covers the gap between a refused row change and the delayed return to the old row, in which the
// dialog can be destroyed. The Manager is on the heap so that the test can choose that moment.
void ServerWindowTest::rowRestoreAfterTheDialogIsGone()
{
    store()->servers = servers({QStringLiteral("Main"), QStringLiteral("Backup")});
    auto* m = new Manager;
    m->field(QStringLiteral("icecastAddressLineEdit"))->clear();
    m->list()->setCurrentRow(1);
    // Proves that the emptied address was refused, so a return to row 0 is really pending. Without
    // this the rest of the test could pass with nothing to go wrong.
    QCOMPARE(m->answerer.dialogs().size(), 1);
    // No event loop may run between the refusal and this line, or the return to the old row would
    // happen while the dialog still exists.
    delete m;
    // A restore bound to nothing would run on freed memory here.
    QTest::qWait(50);
}

// Follows a save from the form into the file. The list is written in the order shown, so B stays
// ahead of A, and one save announces itself with exactly one signal.
void ServerWindowTest::saveWritesTheListInOrder()
{
    store()->servers = servers({QStringLiteral("B"), QStringLiteral("A")});
    Manager m;
    QSignalSpy saved(&m.window, &ServerWindow::serverSettingsChangedSignal);
    m.click(QStringLiteral("addServerButton"));
    // Add has selected the new row, so these values go into the new server. They cover the fields
    // the Icecast checks require, otherwise the save would be refused.
    m.field(QStringLiteral("icecastAddressLineEdit"))->setText(QStringLiteral("stream.example"));
    m.field(QStringLiteral("icecastPortLineEdit"))->setText(QStringLiteral("8010"));
    m.field(QStringLiteral("icecastUsernameLineEdit"))->setText(QStringLiteral("source"));
    m.field(QStringLiteral("icecastMountpointLineEdit"))->setText(QStringLiteral("/new"));
    m.field(QStringLiteral("icecastPasswordLineEdit"))->setText(QStringLiteral("pw"));
    m.click(QStringLiteral("saveButton"));
    QCOMPARE(saved.count(), 1);
    QVERIFY(!m.window.isVisible());

    // Reads the settings file through a QSettings of its own, so that the result is judged by what
    // was stored under the array and not by the lists in memory.
    QSettings file(store()->getPath(), QSettings::IniFormat);
    const int size = file.beginReadArray(QStringLiteral("StreamerServer"));
    QStringList stored;
    for (int index = 0; index < size; ++index) {
        file.setArrayIndex(index);
        stored.append(file.value(QStringLiteral("name")).toString());
    }
    // The new server is the third entry, behind B and A. Its port and address show that the values
    // were stored with the right record and not just its name.
    file.setArrayIndex(2);
    QCOMPARE(file.value(QStringLiteral("port")).toInt(), 8010);
    QCOMPARE(file.value(QStringLiteral("address")).toString(), QStringLiteral("stream.example"));
    file.endArray();
    QCOMPARE(stored, (QStringList{QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("New Server")}));

    // Reopened after a save: the list as saved.
    m.window.show();
    QCOMPARE(m.rows(), stored);
}

// A new server's empty fields show the usual values; what is saved is what was typed.
void ServerWindowTest::usualValuesAreOnlyHints()
{
    store()->servers.clear();
    Manager m;
    m.click(QStringLiteral("addServerButton"));
    for (const char* name : {"icecastPortLineEdit", "icecastUsernameLineEdit", "icecastMountpointLineEdit"}) {
        QLineEdit* field = m.field(QString::fromLatin1(name));
        // Both halves matter: the field has to be empty, and it has to carry a hint. A usual value
        // set as real text would look alike on screen but would be saved.
        QVERIFY2(field->text().isEmpty() && !field->placeholderText().isEmpty(), name);
    }
    m.field(QStringLiteral("icecastAddressLineEdit"))->setText(QStringLiteral("stream.example"));
    m.field(QStringLiteral("icecastPortLineEdit"))->setText(QStringLiteral("8010"));
    m.field(QStringLiteral("icecastPasswordLineEdit"))->setText(QStringLiteral("pw"));
    // The mount point's hint is no mount point.
    m.click(QStringLiteral("saveButton"));
    // The mountpoint and the user name are both empty, and one box appears, for the mountpoint.
    // The checks stop at the first fault, which is why the user name is reported on the next
    // attempt.
    QCOMPARE(m.answerer.dialogs().size(), 1);
    QCOMPARE(m.answerer.dialogs().at(0).text, QStringLiteral("No mountpoint specified for server New Server."));
    QCOMPARE(store()->servers.size(), 0);

    // Nor is the user name's.
    m.field(QStringLiteral("icecastMountpointLineEdit"))->setText(QStringLiteral("/live"));
    m.click(QStringLiteral("saveButton"));
    // The probe keeps the earlier box, so the second refusal is entry 1 of the list and the count
    // goes from 1 to 2.
    QCOMPARE(m.answerer.dialogs().size(), 2);
    QVERIFY(m.answerer.dialogs().at(1).text.startsWith(QStringLiteral("No username specified for server New Server.")));
    QCOMPARE(store()->servers.size(), 0);

    m.field(QStringLiteral("icecastUsernameLineEdit"))->setText(QStringLiteral("dj"));
    m.click(QStringLiteral("saveButton"));
    QCOMPARE(store()->servers.size(), 1);
    QCOMPARE(store()->servers.at(0).mountpoint, QStringLiteral("/live"));
    QCOMPARE(store()->servers.at(0).user, QStringLiteral("dj"));
}

// The one server has an empty address, which a save would refuse. Once it is deleted there is
// nothing to check, and the save goes through with no box and writes an empty array.
void ServerWindowTest::emptyListIsSavedWithoutChecks()
{
    store()->servers = servers({QStringLiteral("A")});
    Manager m;
    QSignalSpy saved(&m.window, &ServerWindow::serverSettingsChangedSignal);
    m.field(QStringLiteral("icecastAddressLineEdit"))->clear();
    // Deleting does not check the form first. If it did, the emptied address would raise a box and
    // a faulty server could not be removed.
    m.click(QStringLiteral("deleteServerButton"));
    m.click(QStringLiteral("saveButton"));
    QVERIFY(m.boxes().isEmpty());
    QCOMPARE(saved.count(), 1);
    QVERIFY(store()->servers.isEmpty());
    QSettings file(store()->getPath(), QSettings::IniFormat);
    QCOMPARE(file.beginReadArray(QStringLiteral("StreamerServer")), 0);
}

void ServerWindowTest::everyOtherWayOutDropsTheEdits_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("close button") << "close";
    QTest::newRow("Close shortcut") << "shortcut";
    // Escape reaches reject() without a close event: edits used to survive into the next save.
    QTest::newRow("Escape") << "escape";
}

// Leaves the dialog in one of four ways with unsaved work in it, then opens the same window again.
// The list must be the stored one and no change may have been announced.
void ServerWindowTest::everyOtherWayOutDropsTheEdits()
{
    QFETCH(QString, way);
    store()->servers = servers({QStringLiteral("Main"), QStringLiteral("Backup")});
    Manager m;
    QSignalSpy saved(&m.window, &ServerWindow::serverSettingsChangedSignal);
    // Three kinds of edit are made: a changed field, a copied server and an added one. Two stored
    // servers plus two new ones give the four rows, and each kind must be gone after reopening.
    m.list()->setCurrentRow(1);
    m.field(QStringLiteral("icecastMountpointLineEdit"))->setText(QStringLiteral("/unsaved"));
    m.click(QStringLiteral("duplicateServerButton"));
    m.click(QStringLiteral("addServerButton"));
    QCOMPARE(m.rows().size(), 4);

    if (way == QLatin1String("cancel")) {
        m.click(QStringLiteral("cancelButton"));
    } else if (way == QLatin1String("close")) {
        QVERIFY(m.window.close());
    } else {
        const QKeySequence keys = way == QLatin1String("escape") ? QKeySequence(Qt::Key_Escape)
                                                                 : QKeySequence(QKeySequence::Close);
        // Qt binds Close by platform, and some platforms bind no key to it. Escape is given
        // directly, so this skip concerns the shortcut row alone.
        if (keys.isEmpty()) {
            QSKIP("this platform binds no key to Close");
        }
        m.window.activateWindow();
        // Keys must go to an active window, or the shortcut would not be triggered.
        QVERIFY(QTest::qWaitForWindowActive(&m.window));
        // The inline editor of the new row would take the key first.
        if (QLineEdit* editor = m.nameEditor()) {
            QTest::keyClick(editor, Qt::Key_Escape);
        }
        // The editor may be destroyed or merely hidden once it has taken its own Escape, so both
        // count as closed. After that the focus goes back to the window, which then receives the
        // key under test.
        QTRY_VERIFY(m.nameEditor() == nullptr || !m.nameEditor()->isVisible());
        m.window.setFocus();
        QTest::keySequence(&m.window, keys);
    }
    QTRY_VERIFY(!m.window.isVisible());
    QCOMPARE(saved.count(), 0);
    m.window.show();
    QCOMPARE(m.rows(), (QStringList{QStringLiteral("Main"), QStringLiteral("Backup")}));
    QCOMPARE(m.list()->currentRow(), 0);
    QCOMPARE(m.title(), QStringLiteral("Main"));
    // The mountpoint typed for Backup was copied into the dialog's list when the server was
    // duplicated. Seeing /live again shows that the list was read anew and not merely shortened to
    // two rows.
    m.list()->setCurrentRow(1);
    QCOMPARE(m.field(QStringLiteral("icecastMountpointLineEdit"))->text(), QStringLiteral("/live"));
}

// With two servers the valid indexes are 0 and 1, and -1 and 2 lie directly outside. Both must
// leave a warning in the log and keep Backup selected, so a caller with a stale index does not
// disturb the form.
void ServerWindowTest::selectServerSettingsOutsideTheList()
{
    store()->servers = servers({QStringLiteral("Main"), QStringLiteral("Backup")});
    Manager m;
    m.window.selectServerSettings(1);
    QCOMPARE(m.title(), QStringLiteral("Backup"));
    for (int index : {-1, 2}) {
        // A new capture for each index, so that a warning logged for -1 is not still there when 2
        // is checked.
        RavixTest::LogCapture log;
        m.window.selectServerSettings(index);
        QVERIFY(log.hasMessage(QtWarningMsg, QStringLiteral("ServerWindow::selectServerSettings: Server index %1 does not exist")
                                                 .arg(index)));
        QCOMPARE(m.list()->currentRow(), 1);
        QCOMPARE(m.title(), QStringLiteral("Backup"));
    }
}

// Makes the settings file impossible to write, then allows it again and saves a second time from
// the same dialog. The edits must survive the failure, and the store must not claim a server that
// was not written.
void ServerWindowTest::failedSaveKeepsTheDialogOpen()
{
    // Permission bits do not hold root back, so the save would succeed and there would be no
    // failure to observe.
    if (RavixTest::isRoot()) {
        QSKIP("root writes any file; the run as an unprivileged user covers this");
    }
    store()->servers = servers({QStringLiteral("Main")});
    // Writes the file beforehand, so there are contents to compare with and permissions to take
    // away and give back.
    QCOMPARE(store()->saveToFile(), SettingsManager::Success);
    const QString path = store()->getPath();
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray before = RavixTest::readFile(path);
    const QFile::Permissions filePermissions = QFile::permissions(path);
    const QFile::Permissions folderPermissions = QFile::permissions(folder);
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    // The folder is closed as well, because a read-only file can still be replaced by a new one
    // under its name when the folder is writable. The execute bit stays so that the file can still
    // be reached.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));

    Manager m;
    QSignalSpy saved(&m.window, &ServerWindow::serverSettingsChangedSignal);
    m.click(QStringLiteral("duplicateServerButton"));
    m.click(QStringLiteral("saveButton"));
    const auto dialogs = m.answerer.dialogs();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().icon, QMessageBox::Critical);
    QCOMPARE(dialogs.first().title, QStringLiteral("Error"));
    QVERIFY2(dialogs.first().text.startsWith(QStringLiteral("The server list could not be saved.\n\n")),
             qPrintable(dialogs.first().text));
    QVERIFY(m.window.isVisible());
    // The dialog still lists the copy Main 2 while the store knows Main alone. This difference is
    // what makes the later retry possible without typing anything again.
    QCOMPARE(m.rows(), (QStringList{QStringLiteral("Main"), QStringLiteral("Main 2")}));
    QCOMPARE(names(store()->servers), QStringList{QStringLiteral("Main")});
    QCOMPARE(saved.count(), 0);
    QCOMPARE(RavixTest::readFile(path), before);

    QVERIFY(QFile::setPermissions(folder, folderPermissions));
    QVERIFY(QFile::setPermissions(path, filePermissions));
    // The retry works on the list the dialog has kept; nothing is entered again, and the file then
    // holds both servers.
    m.click(QStringLiteral("saveButton"));
    QCOMPARE(saved.count(), 1);
    QVERIFY(!m.window.isVisible());
    QSettings file(path, QSettings::IniFormat);
    QCOMPARE(file.beginReadArray(QStringLiteral("StreamerServer")), 2);
}

// Each row changes fields of a valid record and gives the box a save must raise. An empty text
// means that the save is accepted, and the port is then compared unless it is -1.
void ServerWindowTest::validateTabs_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QString>("text"); // empty: accepted
    QTest::addColumn<int>("port");     // stored port when accepted; -1: not checked

    const auto row = [](const char* name, int type, const Fields& fields, const QString& text, int port = -1) {
        QTest::newRow(name) << type << fields << text << port;
    };
    const QString portText = QStringLiteral("The port of server Main must be in the range of 1 to 65535.");
    row("Icecast valid", 1, {}, QString(), 8000);
    row("Icecast empty address", 1, {{"icecastAddressLineEdit", " "}},
        QStringLiteral("No server address for server Main specified."));
    row("Icecast empty user", 1, {{"icecastUsernameLineEdit", ""}},
        QStringLiteral("No username specified for server Main.\nTry user name \"source\" if you don't know what to "
                       "use."));
    row("Icecast empty mount", 1, {{"icecastMountpointLineEdit", " "}},
        QStringLiteral("No mountpoint specified for server Main."));
    // Blanks around a port are ignored and a leading zero does not matter: both " 8000 " and
    // "08000" are stored as 8000.
    row("port with blanks", 1, {{"icecastPortLineEdit", " 8000 "}}, QString(), 8000);
    row("port with leading zero", 1, {{"icecastPortLineEdit", "08000"}}, QString(), 8000);
    // 0 and 65536 are the nearest values outside the range of 1 to 65535. A fraction and an empty
    // field get the same message, as neither gives a whole number in that range.
    for (const char* port : {"0", "65536", "8000.5", ""}) {
        QTest::addRow("Icecast port \"%s\"", port) << 1 << Fields{{"icecastPortLineEdit", port}} << portText << -1;
    }
    // The custom listeners URL is optional, as the valid row leaves it empty. Once filled in, it
    // is checked for its scheme and also for its ending.
    row("Icecast listeners URL scheme", 1, {{"icecastCustomListenersURLLineEdit", "ftp://x/status-json.xsl"}},
        QStringLiteral("The custom listeners URL must start with http:// or https://."));
    row("Icecast listeners URL ending", 1, {{"icecastCustomListenersURLLineEdit", "http://x/status.xsl"}},
        QStringLiteral("The custom listeners URL must end with /status-json.xsl or\n /status2.xsl."));
    row("Icecast listeners URL status2", 1, {{"icecastCustomListenersURLLineEdit", "https://x/status2.xsl"}},
        QString());
    row("Shoutcast valid", 2, {}, QString(), 8000);
    // Shoutcast has its own rule: the URL ends with /7.html or has /stats?sid somewhere in it. The
    // second form may go on, as in /stats?sid=1.
    row("Shoutcast listeners URL", 2, {{"shoutcastCustomListenersURLLineEdit", "http://x/index.html"}},
        QStringLiteral("The custom listeners URL must end with /7.html (Shoutcast V1) or contain /stats?sid "
                       "(Shoutcast V2)."));
    row("Shoutcast listeners URL V2", 2, {{"shoutcastCustomListenersURLLineEdit", "http://x/stats?sid=1"}},
        QString());
    // An empty stream ID is allowed, and so is a number from 1 upwards. 0 and a text that is not a
    // number are refused with the same message.
    row("stream ID empty", 2, {{"shoutcastStreamIDLineEdit", ""}}, QString());
    row("stream ID 1", 2, {{"shoutcastStreamIDLineEdit", "1"}}, QString());
    const QString streamIDText =
        QStringLiteral("The stream ID of server Main must be either empty or a number higher than 0.");
    row("stream ID 0", 2, {{"shoutcastStreamIDLineEdit", "0"}}, streamIDText);
    row("stream ID x", 2, {{"shoutcastStreamIDLineEdit", "x"}}, streamIDText);
    row("WebRTC without WHIP", 3, {{"webRTCWhipLineEdit", ""}}, QStringLiteral("No WHIP URL for server Main specified."));
    row("WebRTC valid", 3, {}, QString());
    row("Link valid", 4, {}, QString(), 9000);
    // An empty Link port has a message of its own, unlike an empty Icecast port, which is reported
    // as out of range.
    row("Link empty port", 4, {{"ravixLinkPortLineEdit", " "}}, QStringLiteral("No port for server Main specified."));
    // A Link port used to pass as 0 ("abc") or wrap to 4464 ("70000").
    for (const char* port : {"abc", "0", "70000"}) {
        QTest::addRow("Link port \"%s\"", port) << 4 << Fields{{"ravixLinkPortLineEdit", port}} << portText << -1;
    }
    // A password of nothing but blanks counts as missing.
    row("Link empty password", 4, {{"ravixLinkClientPasswordLineEdit", "  "}},
        QStringLiteral("A password is required for server Main."));
    row("Link empty address", 4, {{"ravixLinkAddressLineEdit", ""}},
        QStringLiteral("No server address for server Main specified."));
}

// Opens one server of the given type, applies the row's changes and saves. An accepted form closes
// the dialog without a box; a refused one shows exactly one box and stays open.
void ServerWindowTest::validateTabs()
{
    QFETCH(int, type);
    QFETCH(Fields, fields);
    QFETCH(QString, text);
    QFETCH(int, port);
    store()->servers = {server(QStringLiteral("Main"), type)};
    Manager m;
    // The WebRTC button is hidden, yet a stored record of type 3 must still select it and show its
    // page, which is index 2.
    if (type == 3) {
        QVERIFY(m.get<QRadioButton>(QStringLiteral("webRTCRadioButton"))->isChecked());
        QCOMPARE(m.get<QStackedWidget>(QStringLiteral("serverTypeStackedWidget"))->currentIndex(), 2);
    }
    for (const auto& [name, value] : fields) {
        m.field(name)->setText(value);
    }
    m.click(QStringLiteral("saveButton"));
    if (text.isEmpty()) {
        QCOMPARE(m.boxes(), QStringList());
        QVERIFY(!m.window.isVisible());
        // Saving must not change the type of the record, not even for WebRTC, whose button cannot
        // be seen.
        QCOMPARE(store()->servers.first().serverType, type);
        if (port >= 0) {
            QCOMPARE(store()->servers.first().port, quint32(port));
        }
    } else {
        QCOMPARE(m.boxes(), QStringList{errorBox(text)});
        QVERIFY(m.window.isVisible());
    }
}

void ServerWindowTest::addressLosesItsScheme()
{
    store()->servers = servers({QStringLiteral("Main")});
    Manager m;
    auto* address = m.field(QStringLiteral("icecastAddressLineEdit"));
    address->setText(QStringLiteral("https://icecast.local"));
    // With the mountpoint empty the save stops at a box. The address has already lost its scheme
    // by then, so the clean-up does not depend on the rest of the form being valid.
    m.field(QStringLiteral("icecastMountpointLineEdit"))->clear();
    m.click(QStringLiteral("saveButton"));
    QCOMPARE(m.boxes().size(), 1);
    QCOMPARE(address->text(), QStringLiteral("icecast.local"));
    m.field(QStringLiteral("icecastMountpointLineEdit"))->setText(QStringLiteral("/live"));
    m.click(QStringLiteral("saveButton"));
    QCOMPARE(store()->servers.first().address, QStringLiteral("icecast.local"));

    m.window.show();
    m.pressType(QStringLiteral("shoutcastRadioButton"));
    m.field(QStringLiteral("shoutcastAddressLineEdit"))->setText(QStringLiteral("HTTPS://x"));
    m.field(QStringLiteral("shoutcastPortLineEdit"))->setText(QStringLiteral("8000"));
    m.field(QStringLiteral("shoutcastPasswordLineEdit"))->setText(QStringLiteral("pw"));
    m.click(QStringLiteral("saveButton"));
    QCOMPARE(store()->servers.first().address, QStringLiteral("HTTPS://x"));
}

// Blanks may be part of a password. They are left out of account when deciding whether a password
// was given, so three blanks are refused, but " pw " must be stored with both of its blanks.
void ServerWindowTest::passwordsAreKeptAsTyped()
{
    store()->servers = {server(QStringLiteral("Main"), 1)};
    {
        // The block closes the first dialog before a second one opens on the record it saved, and
        // the Shoutcast page is then checked in the same way.
        Manager m;
        m.field(QStringLiteral("icecastPasswordLineEdit"))->setText(QStringLiteral("   "));
        m.click(QStringLiteral("saveButton"));
        QCOMPARE(m.boxes(), QStringList{errorBox(QStringLiteral("No password for server Main specified."))});
        // A password with blanks at its ends used to lose them on the way into the record.
        m.field(QStringLiteral("icecastPasswordLineEdit"))->setText(QStringLiteral(" pw "));
        m.click(QStringLiteral("saveButton"));
        QCOMPARE(store()->servers.first().password, QStringLiteral(" pw "));
    }
    Manager m;
    m.pressType(QStringLiteral("shoutcastRadioButton"));
    m.field(QStringLiteral("shoutcastAddressLineEdit"))->setText(QStringLiteral("x"));
    m.field(QStringLiteral("shoutcastPortLineEdit"))->setText(QStringLiteral("8000"));
    m.field(QStringLiteral("shoutcastPasswordLineEdit"))->setText(QStringLiteral(" pw "));
    m.click(QStringLiteral("saveButton"));
    QCOMPARE(store()->servers.first().password, QStringLiteral(" pw "));
}

// Switches an Icecast server to Shoutcast and checks that the values of the other types stay in
// the record. An operator who tries another type and goes back must not have lost the earlier
// settings.
void ServerWindowTest::formWritesOnlyTheCheckedTypesFields()
{
    Server icecast = server(QStringLiteral("Main"), 1);
    // Values the Shoutcast page has no field for. They are set here so that an overwrite with a
    // default would show up at the end.
    icecast.useEncryption = true;
    icecast.useICYMetadata = true;
    icecast.customListenersMountpoint = QStringLiteral("/stats");
    icecast.whip = QStringLiteral("https://kept.example");
    Server other = server(QStringLiteral("Other"), 1);
    store()->servers = {icecast, other};
    Manager m;
    m.pressType(QStringLiteral("shoutcastRadioButton"));
    m.field(QStringLiteral("shoutcastAddressLineEdit"))->setText(QStringLiteral("sc.example"));
    m.field(QStringLiteral("shoutcastPortLineEdit"))->setText(QStringLiteral("8002"));
    m.field(QStringLiteral("shoutcastPasswordLineEdit"))->setText(QStringLiteral("scpw"));
    m.field(QStringLiteral("shoutcastStreamIDLineEdit"))->setText(QStringLiteral("2"));
    // Selecting the other row stores the form into the first record. The save that follows has
    // Other on the form, so it is this step that carries the Shoutcast values over.
    m.list()->setCurrentRow(1);
    m.click(QStringLiteral("saveButton"));
    const Server stored = store()->servers.first();
    QCOMPARE(stored.serverType, 2);
    QCOMPARE(stored.address, QStringLiteral("sc.example"));
    QCOMPARE(stored.port, 8002u);
    QCOMPARE(stored.streamID, QStringLiteral("2"));
    // From here on the values come from the original record: the Shoutcast page has left the
    // mountpoint, the Icecast switches and the WHIP URL alone.
    QCOMPARE(stored.mountpoint, QStringLiteral("/live"));
    QVERIFY(stored.useEncryption);
    QVERIFY(stored.useICYMetadata);
    QCOMPARE(stored.icecastProtocol, 0);
    QCOMPARE(stored.customListenersMountpoint, QStringLiteral("/stats"));
    QCOMPARE(stored.whip, QStringLiteral("https://kept.example"));
}

// Moves between Link servers and on to a new one, looking for values left behind by the record
// shown before. Such a remnant would be stored into the wrong server with the next save.
void ServerWindowTest::clearingEmptiesEveryPage()
{
    Server link = server(QStringLiteral("Link"), 4);
    link.address = QStringLiteral("10.0.0.9");
    link.password = QStringLiteral("linksecret");
    link.port = 9100;
    // Like the first record but for its name and port. A port of 0 stands for no port and must
    // show as an empty field, neither as 0 nor as the 9100 of the record before.
    Server zeroPort = link;
    zeroPort.name = QStringLiteral("Zero");
    zeroPort.port = 0;
    store()->servers = {link, zeroPort};
    Manager m;
    QCOMPARE(m.field(QStringLiteral("ravixLinkPortLineEdit"))->text(), QStringLiteral("9100"));
    // The previous record's port used to stay in the field and be stored into this one.
    m.window.selectServerSettings(1);
    QCOMPARE(m.field(QStringLiteral("ravixLinkPortLineEdit"))->text(), QString());
    m.window.selectServerSettings(0);

    // The Link password and address used to survive into a new server switched to Link.
    m.click(QStringLiteral("addServerButton"));
    m.pressType(QStringLiteral("ravixLinkRadioButton"));
    QCOMPARE(m.field(QStringLiteral("ravixLinkAddressLineEdit"))->text(), QString());
    QCOMPARE(m.field(QStringLiteral("ravixLinkClientPasswordLineEdit"))->text(), QString());
    QCOMPARE(m.field(QStringLiteral("ravixLinkPortLineEdit"))->text(), QStringLiteral("9000"));
}

// The Show buttons apply until another server is shown or the dialog is opened again. After
// either, the passwords on all three pages must be masked and the buttons must offer Show.
void ServerWindowTest::passwordsAreShownOnRequestOnly()
{
    store()->servers = servers({QStringLiteral("Main"), QStringLiteral("Backup")});
    Manager m;
    const QStringList buttons{QStringLiteral("icecastShowHidePasswordButton"),
                              QStringLiteral("shoutcastShowHidePasswordButton"),
                              QStringLiteral("ravixLinkClientShowHidePasswordButton")};
    const QStringList fields{QStringLiteral("icecastPasswordLineEdit"), QStringLiteral("shoutcastPasswordLineEdit"),
                             QStringLiteral("ravixLinkClientPasswordLineEdit")};
    for (int index = 0; index < buttons.size(); ++index) {
        m.click(buttons[index]);
        QCOMPARE(m.field(fields[index])->echoMode(), QLineEdit::Normal);
        QCOMPARE(m.get<QPushButton>(buttons[index])->text(), QStringLiteral("Hide"));
    }
    // The first button is pressed twice more: once to see it mask the password again, and once so
    // that all three fields are in clear text before the row changes.
    m.click(buttons.first());
    QCOMPARE(m.field(fields.first())->echoMode(), QLineEdit::Password);
    QCOMPARE(m.get<QPushButton>(buttons.first())->text(), QStringLiteral("Show"));
    m.click(buttons.first());

    m.list()->setCurrentRow(1);
    // Field and button are checked together, since a masked field whose button still says Hide
    // would need two clicks to show the password. A failed comparison leaves the lambda alone, but
    // the test still counts as failed.
    const auto expectHidden = [&] {
        for (int index = 0; index < buttons.size(); ++index) {
            QCOMPARE(m.field(fields[index])->echoMode(), QLineEdit::Password);
            QCOMPARE(m.get<QPushButton>(buttons[index])->text(), QStringLiteral("Show"));
        }
    };
    expectHidden();

    // Was: a password shown before Save && Close was in clear when the manager opened again.
    for (const QString& button : buttons) {
        m.click(button);
    }
    m.click(QStringLiteral("saveButton"));
    QVERIFY(!m.window.isVisible());
    m.window.show();
    expectHidden();
}

// Turning encryption on brings a note and is allowed. ICY metadata and the legacy protocol exclude
// each other: whichever is switched on second is switched off again, with a box that names the one
// to disable.
void ServerWindowTest::icecastCheckBoxNotes()
{
    Server encrypted = server(QStringLiteral("Main"), 1);
    encrypted.useEncryption = true;
    store()->servers = {server(QStringLiteral("Plain"), 1), encrypted};
    Manager m;
    auto* encryption = m.get<QCheckBox>(QStringLiteral("icecastEncryptionCheckBox"));
    auto* legacy = m.get<QCheckBox>(QStringLiteral("icecastLegacyCheckBox"));
    auto* icy = m.get<QCheckBox>(QStringLiteral("icecastICYMetadataCheckBox"));

    encryption->setChecked(true);
    QCOMPARE(m.answerer.dialogs().size(), 1);
    QCOMPARE(m.answerer.dialogs().first().icon, QMessageBox::Information);
    QCOMPARE(m.answerer.dialogs().first().title, QStringLiteral("Information"));
    QVERIFY(m.answerer.dialogs().first().text.startsWith(
        QStringLiteral("Please note that encryption is not fully supported in Icecast 2.4.x.")));
    QVERIFY(encryption->isChecked());
    // Removes the encryption note, so that the list compared below holds the two refusals and
    // nothing else.
    m.answerer.clear();

    // ICY is on, so legacy jumps back to unchecked. Then ICY goes off and legacy on, and now ICY
    // jumps back. The two boxes are expected in this order.
    icy->setChecked(true);
    legacy->setChecked(true);
    QVERIFY(!legacy->isChecked());
    icy->setChecked(false);
    legacy->setChecked(true);
    icy->setChecked(true);
    QVERIFY(!icy->isChecked());
    QCOMPARE(m.boxes(),
             (QStringList{QStringLiteral("Information / The legacy icecast protocol cannot be used while ICY metadata "
                                         "for song updates is enabled.\n\nPlease disable ICY metadata to use the "
                                         "legacy protocol."),
                          QStringLiteral("Information / ICY metadata for song updates is not available when using "
                                         "the legacy icecast protocol.\n\nPlease disable the legacy protocol to use "
                                         "this feature.")}));
    m.answerer.clear();
    legacy->setChecked(false);
    m.field(QStringLiteral("icecastPasswordLineEdit"))->setText(QStringLiteral("pw"));

    // The second server is stored with encryption on. Showing it sets the check box from the
    // record, and the note must not appear, because the operator has not changed anything.
    m.list()->setCurrentRow(1);
    QVERIFY(encryption->isChecked());
    QVERIFY(m.boxes().isEmpty());
}

// Records the form itself would not produce: an unknown type, markup in a name and a port out of
// range. The dialog has to show them without keeping values of the server before, and still check
// them before going on.
void ServerWindowTest::handEditedRecords()
{
    Server badType = server(QStringLiteral("<i>Odd</i>"), 7);
    Server badPort = server(QStringLiteral("Port"), 1);
    badPort.port = 99999;
    // Main is a Shoutcast server so that the Shoutcast address is filled when the odd record is
    // selected. That field being empty afterwards shows that the form was cleared although type 7
    // has no page.
    store()->servers = {server(QStringLiteral("Main"), 2), badType, badPort};
    Manager m;
    RavixTest::LogCapture log;
    m.list()->setCurrentRow(1);
    QVERIFY(log.hasMessage(QtCriticalMsg, QStringLiteral("ServerWindow::setServerWidgets: Illegal server type")));
    QCOMPARE(m.title(), QStringLiteral("<i>Odd</i>"));
    QCOMPARE(m.list()->currentItem()->text(), QStringLiteral("<i>Odd</i>"));
    QCOMPARE(m.field(QStringLiteral("shoutcastAddressLineEdit"))->text(), QString());

    m.window.selectServerSettings(2);
    // 99999 is above 65535 and is shown as an empty field. Duplicate checks the form first, so it
    // is refused with the range message and makes no copy.
    QCOMPARE(m.field(QStringLiteral("icecastPortLineEdit"))->text(), QString());
    m.click(QStringLiteral("duplicateServerButton"));
    QCOMPARE(m.boxes(),
             QStringList{errorBox(QStringLiteral("The port of server Port must be in the range of 1 to 65535."))});
}

// Takes passwords through the steps that handle them: showing, typing, changing rows, saving,
// reopening and cancelling. None of the three passwords used may turn up in a logged message.
void ServerWindowTest::noPasswordReachesTheLog()
{
    const QString typed = QStringLiteral("typed-Secret-1");
    const QString stored = QStringLiteral("stored-Secret-2");
    Server main = server(QStringLiteral("Main"), 1);
    main.password = stored;
    store()->servers = {main, server(QStringLiteral("Link"), 4)};
    // Starts before the dialog is built and outlasts it, so messages from opening and closing the
    // dialog are searched too.
    RavixTest::LogCapture log(RavixTest::LogCapture::Echo::None);
    {
        Manager m;
        m.click(QStringLiteral("icecastShowHidePasswordButton"));
        m.field(QStringLiteral("icecastPasswordLineEdit"))->setText(typed);
        m.list()->setCurrentRow(1);
        m.list()->setCurrentRow(0);
        m.click(QStringLiteral("saveButton"));
        QVERIFY(!m.window.isVisible());
        m.window.show();
        m.field(QStringLiteral("icecastPasswordLineEdit"))->setText(stored);
        m.click(QStringLiteral("cancelButton"));
    }
    // Guards the checks below: a capture that received nothing would contain no password either
    // and would prove nothing.
    QVERIFY(!log.messages().isEmpty());
    QVERIFY(!log.anyContains(typed));
    QVERIFY(!log.anyContains(stored));
    // The password that server() gives to the Link record, which is loaded and shown here as well.
    QVERIFY(!log.anyContains(QStringLiteral("hackme")));
}

// Also the start-up tests' child, for the run of the real program on the shared display.
int main(int argc, char* argv[])
{
    // Decided before the test environment and the application object exist, because the child run
    // takes over the whole process and returns its own exit code.
    if (qEnvironmentVariableIsSet(StartupChild::kModeVariable)) {
        return StartupChild::run(argc, argv);
    }
    // Built ahead of the application, and as a local object destroyed after it, so the environment
    // is in place for the application's whole lifetime.
    RavixTest::TestEnvironment environment;
    QApplication app(argc, argv);
    ServerWindowTest testObject;
    // Qt Test's own main macros set this as well. With a main written by hand it must be given
    // here, so that test data can be found relative to this source.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&testObject, argc, argv);
}

#include "ServerWindowTest.moc"
