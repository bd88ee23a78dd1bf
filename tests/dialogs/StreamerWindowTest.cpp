/*
 * Drives the station dialog as an operator would and compares its rows and combo boxes, the shared
 * store and the ini file. Before each row the store gets two servers, three encoders and one
 * station; a test replaces what it needs and then opens the dialog through Manager, which also
 * answers message boxes. Edits stay in the dialog's working copy until Save, so many tests end by
 * saving and reading the store. The executable has two more roles, chosen by environment variables
 * in main: writing a settings file, and running the real program while reporting which manager
 * window is shown.
 */
#include <QAbstractItemModel>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "ChildEvents.h"
#include "DialogAnswerer.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "StartupChild.h"
#include "TestFiles.h"
#include "core/EncoderCodec.h"
#include "core/SettingsManager.h"
#include "ui/dialogs/ServerWindow.h"
#include "remote/ui/SchedulerWindow.h"
#include "ui/dialogs/StreamerWindow.h"

using Station = SettingsManager::StationSettings;
using Dialog = RavixTest::DialogAnswerer::Dialog;

namespace {

// Used as an unanchored pattern, so it matches whatever slot name Qt puts after it.
const char kNoMatchingSignal[] = "QMetaObject::connectSlotsByName: No matching signal";

SettingsManager* store()
{
    return SettingsManager::instance();
}

// The defaults name a server and an encoder that init puts into the store, so such a station finds
// both. Tests pass a name like "Gone" to get one that does not. The remaining fields keep the
// defaults of the record.
Station station(const QString& name, const QString& serverName = QStringLiteral("Main"),
                const QString& encoderName = QStringLiteral("MP3"))
{
    Station record;
    record.name = name;
    record.serverName = serverName;
    record.encoderName = encoderName;
    return record;
}

// Keeps the order given, which is also the order of the rows in the dialog.
QList<Station> stations(const QStringList& names)
{
    QList<Station> list;
    for (const QString& name : names) {
        list.append(station(name));
    }
    return list;
}

// Reduces records to their names, so that order and count can be checked in one comparison that
// prints readable text when it fails.
QStringList names(const QList<Station>& list)
{
    QStringList result;
    for (const Station& record : list) {
        result.append(record.name);
    }
    return result;
}

// All servers share the same connection data, because a station refers to its server by name
// alone.
SettingsManager::ServerSettings server(const QString& name)
{
    SettingsManager::ServerSettings record;
    record.name = name;
    record.serverType = 1;
    record.address = QStringLiteral("127.0.0.1");
    record.port = 8000;
    record.mountpoint = QStringLiteral("/live");
    record.user = QStringLiteral("source");
    record.password = QStringLiteral("hackme");
    return record;
}

// The record keeps the codec as a plain int. It matters here because the codec decides whether the
// dialog offers the encoder to a station.
SettingsManager::EncoderSettings encoder(const QString& name, EncoderCodec codec)
{
    SettingsManager::EncoderSettings record;
    record.name = name;
    record.codec = static_cast<int>(codec);
    return record;
}

// The dialog as the operator has it: open, left alone by the answerer, which records its boxes.
struct Manager {
    // Declared before the window so that it is built first and destroyed last, and is in place for
    // the window's whole life.
    RavixTest::DialogAnswerer answerer;
    StreamerWindow window;
    // Has to come after window: members are initialised in the order they are declared, and the
    // spy connects to the window at once.
    QSignalSpy changes{&window, &StreamerWindow::streamerSettingsChangedSignal};

    Manager()
    {
        // Done before show(), so the answerer does not treat the dialog under test as one more box
        // to close.
        answerer.leaveAlone(&window);
        window.show();
    }

    // Ends the run when the name or type does not match, so the shortcuts below need no null
    // checks.
    template <typename T = QWidget>
    T* get(const char* name)
    {
        T* object = window.findChild<T*>(QLatin1String(name));
        if (object == nullptr) {
            qFatal("no child %s", name);
        }
        return object;
    }
    QListWidget* list() { return get<QListWidget>("streamerListWidget"); }
    QComboBox* servers() { return get<QComboBox>("serverComboBox"); }
    QComboBox* encoders() { return get<QComboBox>("encoderComboBox"); }
    // The group box title shows the name of the current station, so tests use it to see which
    // station the right-hand side belongs to.
    QString title() { return get<QGroupBox>("streamerSettingsGroupBox")->title(); }
    // click() does nothing on a disabled button, just like a mouse click. The test with Save
    // disabled depends on that.
    void click(const char* name) { get<QPushButton>(name)->click(); }
    // Reads the texts in the list widget, which can differ from the working copy if the two get
    // out of step. Tests compare this with saved() for that reason.
    QStringList rows()
    {
        QStringList texts;
        for (int row = 0; row < list()->count(); ++row) {
            texts.append(list()->item(row)->text());
        }
        return texts;
    }
    static QStringList items(QComboBox* comboBox)
    {
        QStringList texts;
        for (int index = 0; index < comboBox->count(); ++index) {
            texts.append(comboBox->itemText(index));
        }
        return texts;
    }
    // While a name is edited, the list's delegate places a line edit in the viewport. A closed
    // editor can stay there until the event loop deletes it, so visibility is what counts, not
    // mere existence.
    bool isEditorOpen()
    {
        for (const QLineEdit* editor : list()->viewport()->findChildren<QLineEdit*>()) {
            if (editor->isVisible()) {
                return true;
            }
        }
        return false;
    }
    // The working copy as Save hands it to the store.
    QList<Station> saved()
    {
        // A successful Save also closes the dialog and adds to changes. Tests therefore call this
        // as their last step or show the window again afterwards.
        click("saveButton");
        return store()->stations;
    }
};

// Expects exactly one box since the start or the last clear(), so an unexpected earlier box fails
// the check as well.
void verifyBox(const RavixTest::DialogAnswerer& answerer, QMessageBox::Icon icon, const QString& text)
{
    QCOMPARE(answerer.dialogs().size(), 1);
    const Dialog box = answerer.dialogs().first();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, icon);
}

// With allStations set, the entry stands for all stations and its list is secondary: the delete
// warning is expected to pass over it even if the list names the station.
SettingsManager::SchedulerSettings entry(const QString& name, const QStringList& stationNames,
                                         bool allStations = false)
{
    SettingsManager::SchedulerSettings record;
    record.name = name;
    record.streamerList = stationNames;
    record.allStreamers = allStations;
    return record;
}

// Gives one list of station names per entry, in the order of the entries, so a whole schedule can
// be compared at once.
QList<QStringList> scheduledNames(const QList<SettingsManager::SchedulerSettings>& entries)
{
    QList<QStringList> result;
    for (const SettingsManager::SchedulerSettings& record : entries) {
        result.append(record.streamerList);
    }
    return result;
}

// Calls the slot by name with row numbers that a drag in the list could not produce. start is
// passed twice because a single row moves, and the invalid indexes stand for the top level. The
// result is false if no slot has this name and these argument types, which makes a changed
// signature visible.
bool invokeRowsMoved(StreamerWindow& window, int start, int row)
{
    return QMetaObject::invokeMethod(&window, "streamerListWidgetRowsMoved", Q_ARG(QModelIndex, QModelIndex()),
                                     Q_ARG(int, start), Q_ARG(int, start), Q_ARG(QModelIndex, QModelIndex()),
                                     Q_ARG(int, row));
}

} // namespace

// init replaces servers, encoders and stations but leaves the schedule alone. The two tests that
// need schedule entries set their own and stand last; a test added after them should do the same,
// since entries left over can bring up the delete warning.
class StreamerWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void formTexts_data();
    void formTexts();
    void constructionIsSilent();
    void addGivesNumberedNewStations();
    void duplicateCopiesUnderAFreeName_data();
    void duplicateCopiesUnderAFreeName();
    void rename_data();
    void rename();
    void lastStationIsNotDeleted();
    void deleteShowsTheNeighbour();
    void dragMoveKeepsTheStationShown();
    void moveBeyondTheListIsRecorded_data();
    void moveBeyondTheListIsRecorded();
    void sortKeepsTheShownStation();
    void wavEncodersAreNeverOffered();
    void managerButtonsNameTheStoreIndex();
    void missingNamesFallBackOnceShown();
    void serverListUpdateWritesTheShownStation_data();
    void serverListUpdateWritesTheShownStation();
    void saveReplacesTheStoredList();
    void showingTakesWhatChangedWhileHidden_data();
    void showingTakesWhatChangedWhileHidden();
    void editingWorksWithSaveDisabled();
    void closingDropsTheEdits_data();
    void closingDropsTheEdits();
    void emptyStoreOpensEmpty();
    void handEditedNamesShowAsTyped();
    void failedSaveKeepsTheEditsOpen();
    void renameCarriesIntoTheSchedule();
    void deletingAScheduledStationWarns();
};

// Tests that look into the settings file ask the store for its path through getPath().
void StreamerWindowTest::initTestCase()
{
    QCOMPARE(store()->init(QString()), SettingsManager::Success);
}

void StreamerWindowTest::init()
{
    // A slot name that does not match its signal in Qt 6.4 would never run.
    QTest::failOnWarning(QRegularExpression(QLatin1String(kNoMatchingSignal)));
    // Two servers, so that an index or name taken from the wrong one can be told apart.
    store()->servers = {server(QStringLiteral("Main")), server(QStringLiteral("Backup"))};
    // The WAV encoder comes first on purpose. The dialog does not offer it, so MP3 is entry 0 of
    // the combo box but index 1 in the store, and mixing up the two kinds of index makes a test
    // fail.
    store()->encoders = {encoder(QStringLiteral("Recorder"), EncoderCodec::WAV),
                         encoder(QStringLiteral("MP3"), EncoderCodec::MP3),
                         encoder(QStringLiteral("Opus"), EncoderCodec::Opus)};
    store()->stations = stations({QStringLiteral("Studio")});
}

// Reads each text through Qt's property system, so one table covers titles, tool tips, sizes and
// flags without a getter for each.
void StreamerWindowTest::formTexts_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");
    // Builds the tag from object and property, "saveButton text" for example, because many objects
    // appear in several rows.
    const auto row = [](const char* object, const char* property, const QVariant& expected) {
        QTest::addRow("%s %s", object, property) << QString::fromLatin1(object) << QString::fromLatin1(property)
                                                 << expected;
    };
    row("StreamerWindow", "windowTitle", QStringLiteral("RAVIX Station Manager"));
    row("StreamerWindow", "size", QSize(562, 513));
    row("StreamerWindow", "modal", true);
    row("StreamerWindow", "sizeGripEnabled", false);
    row("groupBox", "title", QStringLiteral("Station List"));
    row("sortAZButton", "toolTip", QStringLiteral("Sort by name (A-Z)"));
    row("sortAZButton", "accessibleName", QStringLiteral("Click to sort stations by name (A-Z)"));
    row("sortZAButton", "toolTip", QStringLiteral("Sort by name (Z-A)"));
    row("sortZAButton", "accessibleName", QStringLiteral("Click to sort stations by name (Z-A)"));
    row("streamerListWidget", "accessibleName", QStringLiteral("Streamerlist"));
    row("addStreamerButton", "text", QStringLiteral("+"));
    row("addStreamerButton", "toolTip", QStringLiteral("Add new Station"));
    row("addStreamerButton", "accessibleName", QStringLiteral("Add new Station"));
    row("duplicateStreamerButton", "toolTip", QStringLiteral("Duplicate Station"));
    row("duplicateStreamerButton", "accessibleName", QStringLiteral("Duplicate Station"));
    row("deleteStreamerButton", "text", QStringLiteral("-"));
    row("deleteStreamerButton", "toolTip", QStringLiteral("Delete selected Station"));
    row("deleteStreamerButton", "accessibleName", QStringLiteral("Delete selected Station"));
    // Stored as an int because the property itself comes back as an enum type; the test converts
    // that side before it compares.
    row("deleteStreamerButton", "focusPolicy", int(Qt::NoFocus));
    row("label", "text", QStringLiteral("Server"));
    row("serverComboBox", "toolTip", QStringLiteral("Select server"));
    row("serverComboBox", "accessibleName", QStringLiteral("Select server"));
    row("openServerManagerButton", "toolTip", QStringLiteral("Open Server Manager"));
    row("openServerManagerButton", "accessibleName", QStringLiteral("Click to open Server Manager"));
    row("label_2", "text", QStringLiteral("Encoder"));
    row("encoderComboBox", "toolTip", QStringLiteral("Select encoder"));
    row("encoderComboBox", "accessibleName", QStringLiteral("Select encoder"));
    row("openEncoderManagerButton", "toolTip", QStringLiteral("Open Encoder Manager"));
    row("openEncoderManagerButton", "accessibleName", QStringLiteral("Click to open Encoder Manager"));
    row("cancelButton", "text", QStringLiteral("Cancel"));
    row("cancelButton", "accessibleName", QStringLiteral("Close Station Manager without saving"));
    // The doubled ampersand is how a single one is written in a button text. One alone would turn
    // the next character into a shortcut.
    row("saveButton", "text", QStringLiteral("Save && Close"));
    row("saveButton", "accessibleName", QStringLiteral("Save and close Station Manager"));
}

void StreamerWindowTest::formTexts()
{
    QFETCH(QString, object);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);
    StreamerWindow window;
    // findChild looks at descendants only, so the dialog itself needs this special case.
    QObject* target = object == QLatin1String("StreamerWindow") ? &window : window.findChild<QObject*>(object);
    QVERIFY2(target, qPrintable(object));
    // An unknown property name gives an invalid variant, so a spelling mistake in the table fails
    // the comparison below.
    QVariant value = target->property(qPrintable(property));
    if (property == QLatin1String("focusPolicy")) {
        value = value.toInt();
    }
    QCOMPARE(value, expected);
}

// Building the dialog must neither log nor change the store, since it can exist long before the
// operator opens it.
void StreamerWindowTest::constructionIsSilent()
{
    const QList<Station> before = store()->stations;
    RavixTest::LogCapture log;
    StreamerWindow window;
    // The messages are joined into the failure text, so the unexpected line can be read straight
    // from the test output.
    QVERIFY2(log.messages().isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
    QCOMPARE(names(store()->stations), names(before));
    // Enter must never press a button the operator did not choose.
    for (const QPushButton* button : window.findChildren<QPushButton*>()) {
        // Inside a QDialog a push button is autoDefault unless this is switched off, so each
        // button, including one added later, has to turn it off itself.
        QVERIFY2(!button->autoDefault() && !button->isDefault(), qPrintable(button->objectName()));
    }
    // An icon whose file cannot be loaded is null and would leave the button blank.
    QVERIFY(!window.findChild<QPushButton*>(QStringLiteral("duplicateStreamerButton"))->icon().isNull());
}

// The stored station uses the second server and the second offered encoder. A new station must not
// copy these but take the first of each, Main and MP3.
void StreamerWindowTest::addGivesNumberedNewStations()
{
    store()->stations = {station(QStringLiteral("New Station"), QStringLiteral("Backup"), QStringLiteral("Opus"))};
    Manager m;
    // "New Station" itself is taken, so counting starts at 2 and goes up with each click.
    for (const QString& expected :
         {QStringLiteral("New Station 2"), QStringLiteral("New Station 3"), QStringLiteral("New Station 4")}) {
        m.click("addStreamerButton");
        QCOMPARE(m.rows().last(), expected);
        QVERIFY(m.isEditorOpen());
        QCOMPARE(m.list()->currentRow(), m.list()->count() - 1);
        QCOMPARE(m.title(), expected);
        QCOMPARE(m.servers()->currentText(), QStringLiteral("Main"));
        QCOMPARE(m.encoders()->currentText(), QStringLiteral("MP3"));
    }
    const QList<Station> saved = m.saved();
    QCOMPARE(names(saved), m.rows());
    // Adding changes the current row and refills the combo boxes. The station shown before must
    // not pick up Main or MP3 along the way.
    QCOMPARE(saved.first().serverName, QStringLiteral("Backup"));
    for (int index = 1; index < saved.size(); ++index) {
        QCOMPARE(saved.at(index).serverName, QStringLiteral("Main"));
        QCOMPARE(saved.at(index).encoderName, QStringLiteral("MP3"));
        QVERIFY(saved.at(index).isEnabled);
        QCOMPARE(saved.at(index).infoLabelType, 0);
    }
}

// A trailing number is dropped from the name, then the first free number from 2 upwards is added.
void StreamerWindowTest::duplicateCopiesUnderAFreeName_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("expected");
    // "Studio 7" is cut to "Studio". "Studio 2" is free, so the copy gets a lower number than its
    // source.
    QTest::newRow("number dropped, 2 free") << QStringList{QStringLiteral("Studio 7")} << QStringLiteral("Studio 2");
    QTest::newRow("no number") << QStringList{QStringLiteral("Studio")} << QStringLiteral("Studio 2");
    // 2 is already taken here, so the search goes on to 3.
    QTest::newRow("next free number")
        << QStringList{QStringLiteral("Studio 7"), QStringLiteral("Studio 2")} << QStringLiteral("Studio 3");
    // "studio 2" and "Studio 2" count as different names, so 2 is still free.
    QTest::newRow("case counts") << QStringList{QStringLiteral("Studio"), QStringLiteral("studio 2")}
                                 << QStringLiteral("Studio 2");
}

// Fills the first station, which is current when the dialog opens, with a second server and
// encoder, a false flag and a label type other than 0. A field lost in copying then shows up as a
// default.
void StreamerWindowTest::duplicateCopiesUnderAFreeName()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, expected);
    store()->stations = stations(stored);
    store()->stations[0].serverName = QStringLiteral("Backup");
    store()->stations[0].encoderName = QStringLiteral("Opus");
    store()->stations[0].isEnabled = false;
    store()->stations[0].infoLabelType = 2;
    Manager m;
    m.click("duplicateStreamerButton");
    QCOMPARE(m.rows().last(), expected);
    QVERIFY(m.isEditorOpen());
    // Rows count from 0, so the old number of stations is the index of the row just added.
    QCOMPARE(m.list()->currentRow(), stored.size());
    const Station copy = m.saved().last();
    QCOMPARE(copy.name, expected);
    QCOMPARE(copy.serverName, QStringLiteral("Backup"));
    QCOMPARE(copy.encoderName, QStringLiteral("Opus"));
    QCOMPARE(copy.isEnabled, false);
    QCOMPARE(copy.infoLabelType, 2);
}

// An empty message means that the new name is accepted. Otherwise the message is the text of the
// error box, and the rows have to stay as they were.
void StreamerWindowTest::rename_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("expected");
    const QStringList unchanged{QStringLiteral("Studio"), QStringLiteral("Other")};
    // A station must not clash with its own old name when just the case of a letter changes.
    QTest::newRow("letter case only") << 0 << QStringLiteral("studio") << QString()
                                      << QStringList{QStringLiteral("studio"), QStringLiteral("Other")};
    // Changes row 1, so the clash is with another station and not with the edited one.
    QTest::newRow("taken") << 1 << QStringLiteral("Studio") << QStringLiteral("Station name Studio already exists.")
                           << unchanged;
    QTest::newRow("empty") << 0 << QString() << QStringLiteral("Station name cannot be empty.") << unchanged;
    // Regression: the name went to the current row's station, not to the edited item's.
    QTest::newRow("item other than the current row")
        << 1 << QStringLiteral("Renamed") << QString() << QStringList{QStringLiteral("Studio"), QStringLiteral("Renamed")};
}

void StreamerWindowTest::rename()
{
    QFETCH(int, row);
    QFETCH(QString, newName);
    QFETCH(QString, message);
    QFETCH(QStringList, expected);
    store()->stations = stations({QStringLiteral("Studio"), QStringLiteral("Other")});
    Manager m;
    // Setting the text sends the same change notice as finishing the edit in the list, without
    // having to open an editor.
    m.list()->item(row)->setText(newName);
    if (message.isEmpty()) {
        QVERIFY(m.answerer.dialogs().isEmpty());
    } else {
        verifyBox(m.answerer, QMessageBox::Critical, message);
    }
    // After a refused name the list has to show the old one again, not what was typed.
    QCOMPARE(m.rows(), expected);
    // Row 0 is current throughout, also in the rows that change item 1, so a rename must neither
    // move the selection nor change the title to the edited station's name.
    QCOMPARE(m.list()->currentRow(), 0);
    QCOMPARE(m.title(), expected.first());
    QCOMPARE(names(m.saved()), expected);
}

// Nothing may change when the delete is refused. The Save at the end shows that the station is
// still in the working copy and not merely in the list.
void StreamerWindowTest::lastStationIsNotDeleted()
{
    Manager m;
    RavixTest::LogCapture log;
    m.click("deleteStreamerButton");
    QVERIFY(log.hasMessage(QtInfoMsg, QStringLiteral("User tried to delete last item.")));
    verifyBox(m.answerer, QMessageBox::Information, QStringLiteral("At least one Station is required."));
    QCOMPARE(m.rows(), QStringList{QStringLiteral("Studio")});
    QCOMPARE(names(m.saved()), QStringList{QStringLiteral("Studio")});
}

// Deletes the middle one of three. C moves up into row 1 and becomes current.
void StreamerWindowTest::deleteShowsTheNeighbour()
{
    store()->stations = stations({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    store()->stations[2].serverName = QStringLiteral("Backup");
    Manager m;
    m.list()->setCurrentRow(1);
    m.click("deleteStreamerButton");
    QCOMPARE(m.rows(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    QCOMPARE(m.list()->currentRow(), 1);
    QCOMPARE(m.title(), QStringLiteral("C"));
    // C is the one station on Backup, so this shows that the combo boxes were filled again along
    // with the title.
    QCOMPARE(m.servers()->currentText(), QStringLiteral("Backup"));
    QVERIFY(m.answerer.dialogs().isEmpty());
}

void StreamerWindowTest::dragMoveKeepsTheStationShown()
{
    store()->stations =
        stations({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")});
    store()->stations[0].serverName = QStringLiteral("Backup");
    Manager m;
    // What an internal drop of the first row below the third does.
    QVERIFY(m.list()->model()->moveRow(QModelIndex(), 0, QModelIndex(), 3));
    // The target 3 is counted before the move and means "in front of D". Once A has left row 0 the
    // others move up, and A ends in row 2.
    const QStringList expected{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("D")};
    QCOMPARE(m.rows(), expected);
    QCOMPARE(m.list()->currentRow(), 2);
    QCOMPARE(m.title(), QStringLiteral("A"));
    QCOMPARE(m.servers()->currentText(), QStringLiteral("Backup"));
    // The list widget moves its own rows, so the working copy has to repeat the move. Backup at
    // index 2 shows that the whole record went along and not just the name.
    const QList<Station> saved = m.saved();
    QCOMPARE(names(saved), expected);
    QCOMPARE(saved.at(2).serverName, QStringLiteral("Backup"));
}

// With two stations the valid indexes are 0 and 1. One row breaks the start, the other the target.
void StreamerWindowTest::moveBeyondTheListIsRecorded_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("message");
    QTest::newRow("start") << 5 << 0 << QStringLiteral("oldIndex is larger than the Station list");
    QTest::newRow("target") << 0 << 7 << QStringLiteral("newIndex is larger than the Station list");
}

void StreamerWindowTest::moveBeyondTheListIsRecorded()
{
    QFETCH(int, start);
    QFETCH(int, row);
    QFETCH(QString, message);
    store()->stations = stations({QStringLiteral("A"), QStringLiteral("B")});
    // Opened without Manager because no box is expected: the outcome is a stored error and a log
    // entry.
    StreamerWindow window;
    RavixTest::LogCapture log;
    QVERIFY(invokeRowsMoved(window, start, row));
    QCOMPARE(window.getLastErrorMessage(), QStringLiteral("StreamerWindow::streamerListWidgetRowsMoved: ") + message);
    QCOMPARE(window.getLastErrorCode(), 1);
    // The stored error and the logged one have to be the same text.
    QVERIFY(log.hasMessage(QtCriticalMsg, window.getLastErrorMessage()));
    // The move is refused as a whole; no row may be lost halfway.
    QCOMPARE(window.findChild<QListWidget*>()->count(), 2);
}

// The selection belongs to the station, not to the row. "b" starts in row 0 and is in row 1 after
// sorting either way.
void StreamerWindowTest::sortKeepsTheShownStation()
{
    store()->stations = stations({QStringLiteral("b"), QStringLiteral("A"), QStringLiteral("c")});
    Manager m;
    m.click("sortAZButton");
    QCOMPARE(m.rows(), (QStringList{QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("c")}));
    QCOMPARE(m.list()->currentRow(), 1);
    QCOMPARE(m.title(), QStringLiteral("b"));
    m.click("sortZAButton");
    QCOMPARE(m.rows(), (QStringList{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("A")}));
    QCOMPARE(m.list()->currentRow(), 1);
    // Sorting has to reorder the working copy too, or Save would store the old order.
    QCOMPARE(names(m.saved()), m.rows());
}

// Puts a WAV encoder at each end of the store's list, so leaving out just the first entry would
// not be enough.
void StreamerWindowTest::wavEncodersAreNeverOffered()
{
    store()->encoders.append(encoder(QStringLiteral("Archive"), EncoderCodec::WAV));
    store()->stations = {station(QStringLiteral("Studio"), QStringLiteral("Main"), QStringLiteral("Recorder"))};
    Manager m;
    QCOMPARE(Manager::items(m.encoders()), (QStringList{QStringLiteral("MP3"), QStringLiteral("Opus")}));
    // A station naming a WAV encoder shows the first one offered and takes it when saved.
    QCOMPARE(m.encoders()->currentText(), QStringLiteral("MP3"));
    // A further one is added while the dialog is open, which tests the refill through the slot as
    // well as the first fill.
    store()->encoders.append(encoder(QStringLiteral("Late WAV"), EncoderCodec::WAV));
    m.window.updateEncoderListSlot();
    QCOMPARE(Manager::items(m.encoders()), (QStringList{QStringLiteral("MP3"), QStringLiteral("Opus")}));
    QCOMPARE(m.saved().first().encoderName, QStringLiteral("MP3"));
}

// The indexes sent have to fit the store's lists, since the receiver opens its own manager at that
// entry.
void StreamerWindowTest::managerButtonsNameTheStoreIndex()
{
    store()->stations = {station(QStringLiteral("Studio"), QStringLiteral("Backup"), QStringLiteral("MP3"))};
    Manager m;
    QSignalSpy serverClicks(&m.window, &StreamerWindow::openServerManagerButtonClicked);
    QSignalSpy encoderClicks(&m.window, &StreamerWindow::openEncoderManagerButtonClicked);
    m.click("openServerManagerButton");
    m.click("openEncoderManagerButton");
    // Entry 0 of the combo box is the store's second encoder: the WAV one comes first.
    QCOMPARE(m.encoders()->currentIndex(), 0);
    QCOMPARE(serverClicks.takeFirst().first().toInt(), 1);
    QCOMPARE(encoderClicks.takeFirst().first().toInt(), 1);

    // With no servers left there is no valid index. The signal then carries -1, and the station is
    // saved with an empty server name.
    store()->servers.clear();
    m.window.updateServerListSlot();
    QCOMPARE(m.servers()->count(), 0);
    m.click("openServerManagerButton");
    QCOMPARE(serverClicks.takeFirst().first().toInt(), -1);
    QCOMPARE(m.saved().first().serverName, QString());
    // One signal for the one Save: refilling the lists and opening the managers must not announce
    // a change.
    QCOMPARE(m.changes.size(), 1);
}

// The first station is shown on opening, the second by selecting it, the third not at all. The
// fallback to the first server is written when a station is shown, so the third keeps its unknown
// names through a Save.
void StreamerWindowTest::missingNamesFallBackOnceShown()
{
    store()->stations = {station(QStringLiteral("Left"), QStringLiteral("Gone")),
                         station(QStringLiteral("Shown"), QStringLiteral("Gone")),
                         station(QStringLiteral("Never shown"), QStringLiteral("Gone"), QStringLiteral("Gone too"))};
    Manager m;
    QCOMPARE(m.servers()->currentText(), QStringLiteral("Main"));
    m.list()->setCurrentRow(1);
    QCOMPARE(m.servers()->currentText(), QStringLiteral("Main"));
    const QList<Station> saved = m.saved();
    QCOMPARE(saved.at(0).serverName, QStringLiteral("Main"));
    QCOMPARE(saved.at(1).serverName, QStringLiteral("Main"));
    QCOMPARE(saved.at(2).serverName, QStringLiteral("Gone"));
    QCOMPARE(saved.at(2).encoderName, QStringLiteral("Gone too"));
}

void StreamerWindowTest::serverListUpdateWritesTheShownStation_data()
{
    QTest::addColumn<bool>("isSaved");
    QTest::newRow("then Save") << true;
    QTest::newRow("then Cancel") << false;
}

// Runs the real server dialog next to this one, joined by the same kind of signal and slot
// connection, and renames a server that an unsaved station uses.
void StreamerWindowTest::serverListUpdateWritesTheShownStation()
{
    QFETCH(bool, isSaved);
    store()->stations = {station(QStringLiteral("Studio"), QStringLiteral("Main"))};
    Manager m;
    ServerWindow serverManager;
    m.answerer.leaveAlone(&serverManager);
    connect(&serverManager, &ServerWindow::serverSettingsChangedSignal, &m.window,
            &StreamerWindow::updateServerListSlot);
    // Added and not saved, so the Server Manager lets its server be renamed.
    m.click("addStreamerButton");
    // Index 1 is Backup, the server renamed below.
    m.servers()->setCurrentIndex(1);
    QCOMPARE(m.servers()->currentText(), QStringLiteral("Backup"));

    serverManager.show();
    serverManager.findChild<QListWidget*>(QStringLiteral("serverListWidget"))->item(1)->setText(QStringLiteral("Relay"));
    serverManager.findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    QVERIFY(!serverManager.isVisible());
    QVERIFY(m.answerer.dialogs().isEmpty());

    QCOMPARE(Manager::items(m.servers()), (QStringList{QStringLiteral("Main"), QStringLiteral("Relay")}));
    // Backup no longer exists and the station does not follow the rename to Relay. It falls back
    // to the first server.
    QCOMPARE(m.servers()->currentText(), QStringLiteral("Main"));
    if (isSaved) {
        QCOMPARE(m.saved().last().serverName, QStringLiteral("Main"));
    } else {
        // After Cancel neither the added station nor its fallback may have reached the store, and
        // no change is announced.
        m.click("cancelButton");
        QCOMPARE(names(store()->stations), QStringList{QStringLiteral("Studio")});
        QCOMPARE(m.rows(), QStringList{QStringLiteral("Studio")});
        QCOMPARE(m.changes.size(), 0);
    }
}

// Makes one edit per station and checks the outcome three times: in the signal, in the store and
// in the file.
void StreamerWindowTest::saveReplacesTheStoredList()
{
    store()->stations = stations({QStringLiteral("Studio"), QStringLiteral("Night")});
    // These steps do not touch the label type, so it shows whether fields that are not edited come
    // through a Save.
    store()->stations[1].infoLabelType = 2;
    Manager m;
    m.list()->setCurrentRow(1);
    // Entry 1 of the combo box is Opus. It goes to Night, the station selected just before.
    m.encoders()->setCurrentIndex(1);
    m.click("addStreamerButton");
    m.servers()->setCurrentIndex(1);
    m.click("saveButton");

    QCOMPARE(m.changes.size(), 1);
    QVERIFY(!m.window.isVisible());
    QVERIFY(m.answerer.dialogs().isEmpty());
    QCOMPARE(names(store()->stations),
             (QStringList{QStringLiteral("Studio"), QStringLiteral("Night"), QStringLiteral("New Station")}));
    // After a Save the dialog shows the saved list where it was.
    QCOMPARE(m.list()->currentRow(), 2);

    // Opens the file separately, so the values come from what was written and not from the store's
    // record.
    QSettings file(store()->getPath(), QSettings::IniFormat);
    QCOMPARE(file.beginReadArray(QStringLiteral("StreamerWidget")), 3);
    // Night has the new encoder and the added station the new server; the other values are the
    // ones from the start or the defaults of a new station.
    const QStringList servers{QStringLiteral("Main"), QStringLiteral("Main"), QStringLiteral("Backup")};
    const QStringList encoders{QStringLiteral("MP3"), QStringLiteral("Opus"), QStringLiteral("MP3")};
    const QList<int> labels{0, 2, 0};
    for (int index = 0; index < 3; ++index) {
        file.setArrayIndex(index);
        QCOMPARE(file.value(QStringLiteral("name")).toString(), store()->stations.at(index).name);
        QCOMPARE(file.value(QStringLiteral("serverName")).toString(), servers.at(index));
        QCOMPARE(file.value(QStringLiteral("encoderName")).toString(), encoders.at(index));
        QCOMPARE(file.value(QStringLiteral("isEnabled")).toBool(), true);
        QCOMPARE(file.value(QStringLiteral("infoLabelType")).toInt(), labels.at(index));
    }
    file.endArray();
}

void StreamerWindowTest::showingTakesWhatChangedWhileHidden_data()
{
    QTest::addColumn<bool>("isSaved");
    QTest::newRow("closed by Save") << true;
    QTest::newRow("closed by Cancel") << false;
}

// The dialog object lives on while it is closed, so it has to take a new copy from the store each
// time it is shown.
void StreamerWindowTest::showingTakesWhatChangedWhileHidden()
{
    QFETCH(bool, isSaved);
    store()->stations = stations({QStringLiteral("Studio"), QStringLiteral("Night")});
    Manager m;
    m.list()->setCurrentRow(1);
    // Both ways of closing are tried, because each leaves the working copy in a different state.
    m.click(isSaved ? "saveButton" : "cancelButton");
    QVERIFY(!m.window.isVisible());

    // What the station panels write into the store while the dialog is closed.
    store()->stations[1].isEnabled = false;
    store()->stations[0].infoLabelType = 2;
    m.window.show();
    // Regression: Save wrote back the copy of an earlier showing and switched the station on again.
    QCOMPARE(m.list()->currentRow(), isSaved ? 1 : 0);
    // An edit after showing again goes to row 1 after a Save and to row 0 after a Cancel. The
    // expected station for Opus below follows from that.
    m.encoders()->setCurrentIndex(1);
    const QList<Station> saved = m.saved();
    QCOMPARE(names(saved), (QStringList{QStringLiteral("Studio"), QStringLiteral("Night")}));
    QCOMPARE(saved.at(0).infoLabelType, 2);
    QCOMPARE(saved.at(1).isEnabled, false);
    QCOMPARE(saved.at(isSaved ? 1 : 0).encoderName, QStringLiteral("Opus"));
    QSettings file(store()->getPath(), QSettings::IniFormat);
    QCOMPARE(file.beginReadArray(QStringLiteral("StreamerWidget")), 2);
    file.setArrayIndex(0);
    QCOMPARE(file.value(QStringLiteral("infoLabelType")).toInt(), 2);
    file.setArrayIndex(1);
    QCOMPARE(file.value(QStringLiteral("isEnabled")).toBool(), false);
    file.endArray();
}

// The caller may lock Save while editing goes on. Add and duplicate make three stations and the
// delete leaves two, none of which reaches the store.
void StreamerWindowTest::editingWorksWithSaveDisabled()
{
    Manager m;
    m.window.setSaveButtonEnabled(false);
    QVERIFY(!m.window.isSaveButtonEnabled());
    m.click("addStreamerButton");
    m.click("duplicateStreamerButton");
    m.click("sortZAButton");
    m.click("deleteStreamerButton");
    QCOMPARE(m.rows().size(), 2);
    // The button is disabled, so the click has no effect: the dialog stays open and nothing is
    // announced.
    m.click("saveButton");
    QVERIFY(m.window.isVisible());
    QCOMPARE(m.changes.size(), 0);
    QCOMPARE(names(store()->stations), QStringList{QStringLiteral("Studio")});
    m.click("cancelButton");
    QVERIFY(!m.window.isVisible());
    QCOMPARE(m.rows(), QStringList{QStringLiteral("Studio")});
    // The dialog never changes the button itself.
    QVERIFY(!m.window.isSaveButtonEnabled());
}

// Some platforms bind no key to closing a window. The last row is added where one exists, as the
// test takes the first binding.
void StreamerWindowTest::closingDropsTheEdits_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("close button") << QStringLiteral("close");
    QTest::newRow("Escape") << QStringLiteral("escape");
    QTest::newRow("Cancel") << QStringLiteral("cancel");
    if (!QKeySequence::keyBindings(QKeySequence::Close).isEmpty()) {
        QTest::newRow("Close key") << QStringLiteral("key");
    }
}

void StreamerWindowTest::closingDropsTheEdits()
{
    QFETCH(QString, way);
    store()->stations = stations({QStringLiteral("Studio"), QStringLiteral("Night")});
    Manager m;
    // The second round starts from a dialog that was closed with edits once already, so anything
    // left over from the first would show.
    for (int round = 0; round < 2; ++round) {
        // In the first round the window is open already and this changes nothing.
        m.window.show();
        // The key presses below need an active window.
        QVERIFY(QTest::qWaitForWindowActive(&m.window));
        m.list()->setCurrentRow(1);
        m.servers()->setCurrentIndex(1);
        // Renames row 0 while row 1 is current, so one round covers a rename, a changed server and
        // an added station.
        m.list()->item(0)->setText(QStringLiteral("Renamed"));
        m.click("addStreamerButton");
        if (way == QLatin1String("close")) {
            QVERIFY(m.window.close());
        } else if (way == QLatin1String("escape")) {
            // Adding a station has left the editor for its name open. The key goes to the dialog
            // itself, so it closes the dialog and not just the editor.
            QTest::keyClick(&m.window, Qt::Key_Escape);
        } else if (way == QLatin1String("cancel")) {
            m.click("cancelButton");
        } else {
            QTest::keySequence(&m.window, QKeySequence::keyBindings(QKeySequence::Close).first());
        }
        QVERIFY(!m.window.isVisible());
        // Regression: Escape kept the edits for the next showing and a later Save.
        QCOMPARE(m.rows(), (QStringList{QStringLiteral("Studio"), QStringLiteral("Night")}));
        QCOMPARE(m.list()->currentRow(), 0);
        QCOMPARE(m.title(), QStringLiteral("Studio"));
    }
    QCOMPARE(m.changes.size(), 0);
    // A Save after closing without saving must write the stations as they were, which is where
    // edits kept by mistake would do harm.
    m.window.show();
    const QList<Station> saved = m.saved();
    QCOMPARE(names(saved), (QStringList{QStringLiteral("Studio"), QStringLiteral("Night")}));
    QCOMPARE(saved.at(1).serverName, QStringLiteral("Main"));
}

// Goes through each button with no station at all, then adds the first one.
void StreamerWindowTest::emptyStoreOpensEmpty()
{
    store()->stations.clear();
    Manager m;
    QCOMPARE(m.list()->count(), 0);
    QCOMPARE(m.list()->currentRow(), -1);
    // The store does have servers and encoders. The boxes stay empty because there is no station
    // that a choice could belong to.
    QCOMPARE(m.servers()->count(), 0);
    QCOMPARE(m.encoders()->count(), 0);
    QCOMPARE(m.title(), QStringLiteral("Station Name"));

    m.click("duplicateStreamerButton");
    QCOMPARE(m.window.getLastErrorMessage(),
             QStringLiteral("StreamerWindow::on_duplicateStreamerButton_clicked: No Station to duplicate"));
    QCOMPARE(m.window.getLastErrorCode(), 1);
    m.click("sortAZButton");
    m.click("deleteStreamerButton");
    // The check for exactly one box also shows that duplicating and sorting an empty list brought
    // up none.
    verifyBox(m.answerer, QMessageBox::Information, QStringLiteral("At least one Station is required."));
    QCOMPARE(m.list()->count(), 0);

    m.click("addStreamerButton");
    QCOMPARE(m.rows(), QStringList{QStringLiteral("New Station")});
    QCOMPARE(m.list()->currentRow(), 0);
    // The first station has to fill both combo boxes, which were empty until now.
    QCOMPARE(m.servers()->currentText(), QStringLiteral("Main"));
    QCOMPARE(m.encoders()->currentText(), QStringLiteral("MP3"));
    m.encoders()->setCurrentIndex(1);
    const QList<Station> saved = m.saved();
    QCOMPARE(names(saved), QStringList{QStringLiteral("New Station")});
    QCOMPARE(saved.first().serverName, QStringLiteral("Main"));
    QCOMPARE(saved.first().encoderName, QStringLiteral("Opus"));
    QCOMPARE(m.changes.size(), 1);
}

// A settings file changed by hand can hold markup, an ampersand, an empty server name or the same
// station name twice. The dialog has to show all of it unchanged and not repair it.
void StreamerWindowTest::handEditedNamesShowAsTyped()
{
    store()->servers = {server(QStringLiteral("<b>Main</b>")), server(QString())};
    store()->stations = {station(QStringLiteral("R&B <i>night</i>"), QStringLiteral("<b>Main</b>")),
                         station(QStringLiteral("Twin")), station(QStringLiteral("Twin"))};
    Manager m;
    QCOMPARE(m.rows(), (QStringList{QStringLiteral("R&B <i>night</i>"), QStringLiteral("Twin"), QStringLiteral("Twin")}));
    // Doubled so the group box shows the ampersand instead of making a shortcut of it.
    QCOMPARE(m.title(), QStringLiteral("R&&B <i>night</i>"));
    QCOMPARE(Manager::items(m.servers()), (QStringList{QStringLiteral("<b>Main</b>"), QString()}));
    QCOMPARE(m.servers()->currentText(), QStringLiteral("<b>Main</b>"));
    // A name may come twice from the file, but typing one that exists is still refused.
    m.list()->item(1)->setText(QStringLiteral("R&B <i>night</i>"));
    verifyBox(m.answerer, QMessageBox::Critical, QStringLiteral("Station name R&B <i>night</i> already exists."));
    QCOMPARE(m.rows().at(1), QStringLiteral("Twin"));
}

void StreamerWindowTest::failedSaveKeepsTheEditsOpen()
{
    // Permission bits do not stop root, so the Save would succeed and there would be nothing to
    // test.
    if (RavixTest::isRoot()) {
        QSKIP("root writes any file; the run as an unprivileged user covers this");
    }
    const QString path = store()->getPath();
    // Makes sure that the file exists and is complete, so it can be compared byte by byte after
    // the failed Save.
    QCOMPARE(store()->saveToFile(), SettingsManager::Success);
    const QByteArray before = RavixTest::readFile(path);
    const QString folder = QFileInfo(path).absolutePath();
    const QFile::Permissions folderPermissions = QFile::permissions(folder);
    const QFile::Permissions filePermissions = QFile::permissions(path);
    // Both locks are needed. A read-only file stops writing in place, but a new file could still
    // be put in its place as long as the folder can be written to.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    // The execute bit stays, because without it the file in the folder could not be opened for
    // reading either.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));

    Manager m;
    m.click("addStreamerButton");
    m.click("saveButton");

    const QString sentence = QStringLiteral("The station list could not be saved.\n\n");
    QCOMPARE(m.answerer.dialogs().size(), 1);
    const Dialog box = m.answerer.dialogs().first();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    // The reason for the failure comes from the system and differs, so the test asks just that
    // some text follows the fixed sentence.
    QVERIFY2(box.text.startsWith(sentence) && box.text.size() > sentence.size(), qPrintable(box.text));
    QVERIFY(m.window.isVisible());
    QCOMPARE(m.changes.size(), 0);
    // The store must not keep the new list when writing fails, or the program would go on with
    // stations that the file does not have.
    QCOMPARE(names(store()->stations), QStringList{QStringLiteral("Studio")});
    QCOMPARE(m.rows(), (QStringList{QStringLiteral("Studio"), QStringLiteral("New Station")}));
    QCOMPARE(RavixTest::readFile(path), before);

    QVERIFY(QFile::setPermissions(folder, folderPermissions));
    QVERIFY(QFile::setPermissions(path, filePermissions));
    // Without this the box from the failed Save would still be counted.
    m.answerer.clear();
    // The same edits are saved without being typed again, which is the point of keeping the dialog
    // open.
    m.click("saveButton");
    QVERIFY(m.answerer.dialogs().isEmpty());
    QVERIFY(!m.window.isVisible());
    QCOMPARE(m.changes.size(), 1);
    QCOMPARE(names(store()->stations), (QStringList{QStringLiteral("Studio"), QStringLiteral("New Station")}));
}

namespace {

// The real program on the shared display: the settings file the child starts with.
constexpr char kSeedVariable[] = "RAVIX_TEST_SEED_STATIONS";
// Each time the Server or Encoder Manager shows, the child reports the entry it shows.
constexpr int kManagerPollMs = 10;

// Runs as a process of its own and reports through its exit code: 0 when the file was written, 1
// when a step failed. It needs no window, so QCoreApplication is enough.
int seedSettings(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString path = qEnvironmentVariable(kSeedVariable);
    // The instance directory is set before init, so that whatever init places there goes to the
    // folder of the seeded file.
    store()->setInstanceDirectory(QFileInfo(path).absolutePath());
    // The defaults are applied only if init succeeded, because of the short-circuiting ||.
    if (store()->init(path) != SettingsManager::Success || store()->setDefaultSettings() != SettingsManager::Success) {
        return 1;
    }
    // A WAV encoder first, so the encoder button's index differs from the combo box's.
    store()->encoders.move(store()->encoders.size() - 1, 0);
    // The station uses the second server, so the index sent by the server button is 1 and cannot
    // be mistaken for a default of 0.
    store()->servers = {server(QStringLiteral("Main")), server(QStringLiteral("Backup"))};
    store()->stations = {station(QStringLiteral("Studio"), QStringLiteral("Backup"),
                                 QStringLiteral("Opus Encoder (default)"))};
    return store()->saveToFile() == SettingsManager::Success ? 0 : 1;
}

// The child runs the unchanged program and hands out no pointers to its windows, so a timer looks
// for them by object name.
void reportShownManagers()
{
    auto* timer = new QTimer(QCoreApplication::instance());
    // On the heap because the timer's lambda uses it long after this function has returned. It is
    // deleted together with the timer, which belongs to the application object.
    auto* reported = new QSet<QString>;
    QObject::connect(timer, &QTimer::destroyed, timer, [reported]() { delete reported; });
    QObject::connect(timer, &QTimer::timeout, timer, [reported]() {
        const std::pair<const char*, const char*> managers[] = {{"ServerWindow", "serverListWidget"},
                                                                {"EncoderWindow", "encoderListWidget"}};
        for (const auto& [windowName, listName] : managers) {
            QWidget* window = nullptr;
            for (QWidget* candidate : QApplication::topLevelWidgets()) {
                if (candidate->objectName() == QLatin1String(windowName)) {
                    window = candidate;
                }
            }
            const QString name = QLatin1String(windowName);
            // A hidden window is forgotten, so the next time it is shown it is reported again.
            if (window == nullptr || !window->isVisible()) {
                reported->remove(name);
                continue;
            }
            const auto* list = window->findChild<QListWidget*>(QLatin1String(listName));
            // One report per showing; at 10 ms per tick the same window would otherwise be
            // reported a hundred times a second. If the list is not found, the window stays
            // unreported and is looked at again on the next tick.
            if (reported->contains(name) || list == nullptr) {
                continue;
            }
            reported->insert(name);
            // The text of the current row tells the parent process which entry the button opened.
            // It is empty when no row is current.
            RavixTest::printEvent(QStringLiteral("managerShown"),
                                  {{QStringLiteral("window"), name},
                                   {QStringLiteral("current"), list->currentItem() ? list->currentItem()->text()
                                                                                   : QString()}});
        }
    });
    timer->setInterval(kManagerPollMs);
    // Started from the event loop: this runs while the application object is being made.
    QMetaObject::invokeMethod(timer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

} // namespace

void StreamerWindowTest::renameCarriesIntoTheSchedule()
{
    // Was: the entries kept the old name without a word, and the scheduled start put nothing
    // on air; the Scheduler Manager's working copy would also have written it back.
    store()->stations = stations({QStringLiteral("Studio"), QStringLiteral("Other"), QStringLiteral("Night")});
    store()->schedulers = {entry(QStringLiteral("Morning"), {QStringLiteral("Studio"), QStringLiteral("Other")}),
                           entry(QStringLiteral("Evening"), {QStringLiteral("Other"), QStringLiteral("Night")}),
                           entry(QStringLiteral("Everyone"), {QStringLiteral("Studio")}, true)};
    // Created after the schedule is set and before the rename, so that it holds the old names.
    SchedulerWindow scheduler;
    scheduler.show();
    Manager m;
    // As the main window wires them.
    connect(&m.window, &StreamerWindow::stationsRenamedSignal, &scheduler, &SchedulerWindow::renameStationsSlot);
    connect(&m.window, &StreamerWindow::streamerSettingsChangedSignal, &scheduler,
            &SchedulerWindow::updateStreamerListSlot);
    QSignalSpy renamed(&m.window, &StreamerWindow::stationsRenamedSignal);

    // A rename, and two stations that swap their names through a third.
    m.list()->item(0)->setText(QStringLiteral("Breakfast"));
    // The net result is Other to Night and Night to Other, by way of Swap, since a name in use is
    // refused. Swap itself must not turn up in the schedule.
    m.list()->item(1)->setText(QStringLiteral("Swap"));
    m.list()->item(2)->setText(QStringLiteral("Other"));
    m.list()->item(1)->setText(QStringLiteral("Night"));
    m.click("saveButton");

    // All renames have to be applied at once. Going one by one, Other to Night and then Night to
    // Other, would give "Evening" the same station twice; it has to end as Night, Other.
    const QList<QStringList> expected{{QStringLiteral("Breakfast"), QStringLiteral("Night")},
                                      {QStringLiteral("Night"), QStringLiteral("Other")},
                                      {QStringLiteral("Breakfast")}};
    QCOMPARE(scheduledNames(store()->schedulers), expected);
    // All three renamed stations are announced by a single signal.
    QCOMPARE(renamed.size(), 1);
    QSettings file(store()->getPath(), QSettings::IniFormat);
    QCOMPARE(file.beginReadArray(QStringLiteral("Scheduler")), 3);
    file.setArrayIndex(1);
    QCOMPARE(file.value(QStringLiteral("streamerList")).toStringList(), expected.at(1));
    file.endArray();

    // The Scheduler Manager's working copy follows: its Save keeps the new names.
    store()->schedulers.clear();
    // The store's schedule is empty at this point, so the names found afterwards can come from the
    // scheduler window's own copy and nowhere else.
    scheduler.findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    QCOMPARE(scheduledNames(store()->schedulers), expected);

    // A save without a rename announces none.
    m.window.show();
    m.click("saveButton");
    QCOMPARE(renamed.size(), 1);
    QCOMPARE(scheduledNames(store()->schedulers), expected);
}

// Goes through three cases: the warning is declined, the warning is accepted, and no warning is
// needed.
void StreamerWindowTest::deletingAScheduledStationWarns()
{
    store()->stations = stations({QStringLiteral("Studio"), QStringLiteral("Other")});
    // "Everyone" names Studio too but covers all stations, so it does not appear in the warning
    // text below.
    store()->schedulers = {entry(QStringLiteral("Morning"), {QStringLiteral("Studio")}),
                           entry(QStringLiteral("Everyone"), {QStringLiteral("Studio")}, true),
                           entry(QStringLiteral("Late"), {QStringLiteral("Other"), QStringLiteral("Studio")})};
    Manager m;
    // Renamed, not saved: the entries still name it by its stored name.
    m.list()->item(0)->setText(QStringLiteral("Renamed"));
    // Declines the question, so the delete must change nothing.
    m.answerer.setChooser([](QMessageBox* box) { return box->button(QMessageBox::No); });
    m.click("deleteStreamerButton");
    QCOMPARE(m.answerer.dialogs().size(), 1);
    const Dialog box = m.answerer.dialogs().first();
    QCOMPARE(box.title, QStringLiteral("Delete Station"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.text, QStringLiteral("The station Studio is named by these scheduled entries:\n\nMorning\nLate\n\n"
                                      "They will no longer start or stop it. Delete the station anyway?"));
    // The station stays in the list under its new, unsaved name, although the warning used the
    // stored one.
    QCOMPARE(m.rows(), (QStringList{QStringLiteral("Renamed"), QStringLiteral("Other")}));

    m.answerer.clear();
    // An empty chooser goes back to the answerer's usual answer, which the checks below expect to
    // confirm the delete.
    m.answerer.setChooser({});
    m.click("deleteStreamerButton");
    QCOMPARE(m.answerer.dialogs().size(), 1);
    QCOMPARE(m.rows(), QStringList{QStringLiteral("Other")});

    // A station added since the last save is named by no entry.
    m.answerer.clear();
    m.click("addStreamerButton");
    // Row 1 is the station just added; it has no stored name that an entry could refer to.
    m.list()->setCurrentRow(1);
    m.click("deleteStreamerButton");
    QVERIFY(m.answerer.dialogs().isEmpty());
    QCOMPARE(m.rows(), QStringList{QStringLiteral("Other")});
}

// Also the start-up tests' child, for the run of the real program on the shared display.
int main(int argc, char* argv[])
{
    // Both child roles are decided before any application object exists, because each sets up its
    // own.
    if (qEnvironmentVariableIsSet(kSeedVariable)) {
        return seedSettings(argc, argv);
    }
    if (qEnvironmentVariableIsSet(StartupChild::kModeVariable)) {
        // Has to be registered before the application object is made, since Qt runs such routines
        // while constructing it.
        qAddPreRoutine(reportShownManagers);
        return StartupChild::run(argc, argv);
    }
    // Comes before QApplication, so it is already in place when Qt starts and is destroyed after
    // it.
    RavixTest::TestEnvironment environment;
    QApplication app(argc, argv);
    StreamerWindowTest testObject;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&testObject, argc, argv);
}

#include "StreamerWindowTest.moc"
