/*
 * Drives the scheduler window through its real widgets and checks that the rows shown, the working
 * copy behind them, and the stored list or settings file agree. Before each test function and data
 * row, init() refills the shared settings object with three stations and three schedulers and
 * writes them to disk. A test that wants another list replaces it in the store before it builds
 * the window, since the window takes its copy from there. SchedulerWindowProbe gives the tests the
 * working copy and the current row, while the dialog answerer, renewed for each test, holds the
 * message boxes that came up. Tests that show the window hand it to leaveAlone() first, because it
 * is itself a modal dialog.
 */
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>

#include "DialogAnswerer.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "SchedulerWindowProbe.h"
#include "StartupChild.h"
#include "TestFiles.h"
#include "remote/ui/SchedulerWindow.h"

using Entry = SettingsManager::SchedulerSettings;
// Lets an Entry travel inside a QVariant, which addColumn<Entry>() and QFETCH(Entry, ...) in
// editorRoundTrip need.
Q_DECLARE_METATYPE(Entry)

namespace {

// Start of the warning Qt prints when a slot named on_object_signal finds no such signal. init()
// uses it as a pattern, so it has to match the wording of Qt itself.
const char kNoMatchingSignal[] = "QMetaObject::connectSlotsByName: No matching signal";

// One object for the whole process, so whatever a test changes here stays until something sets it
// again. init() does that for the stations and the schedulers.
SettingsManager* store()
{
    return SettingsManager::instance();
}

// Searches the whole tree below the window for an object that has both this name and this type. A
// miss ends the entire run through qFatal() instead of failing one test, so callers may use the
// result without a null check.
template <typename T = QWidget>
T* child(SchedulerWindow& window, const char* name)
{
    T* object = window.findChild<T*>(QLatin1String(name));
    if (object == nullptr) {
        qFatal("no child %s", name);
    }
    return object;
}

QListWidget* list(SchedulerWindow& window)
{
    return child<QListWidget>(window, "schedulerListWidget");
}

QPushButton* button(SchedulerWindow& window, const char* name)
{
    return child<QPushButton>(window, name);
}

// Apart from the action, the fields differ from what the Add button fills in: interval 2 against
// 1, day of week 4 against 0, day of month 17 against 1, and the four flags reversed. A field that
// gets lost on the way therefore shows up in a comparison. The path follows the name, so "Noon"
// gives "/shows/Noon.rvs" and two entries with different names differ in their paths as well.
Entry entry(const QString& name, int action = 0)
{
    Entry e;
    e.name = name;
    e.schedulerAction = action;
    e.schedulerInterval = 2;
    e.time = QTime(6, 30, 15);
    e.date = QDate(2031, 7, 9);
    e.dayOfWeek = 4;
    e.dayOfMonth = 17;
    e.allStreamers = false;
    e.isEnabled = true;
    e.withStreaming = false;
    e.useSpecificShowFile = true;
    e.showFilePath = QStringLiteral("/shows/") + name + QStringLiteral(".rvs");
    e.streamerList = {QStringLiteral("Alpha FM")};
    return e;
}

QList<Entry> entries(const QStringList& names)
{
    QList<Entry> result;
    for (const QString& name : names) {
        result.append(entry(name));
    }
    return result;
}

QStringList names(const QList<Entry>& list)
{
    QStringList result;
    for (const Entry& e : list) {
        result.append(e.name);
    }
    return result;
}

// Reads what the list widget shows, apart from the working copy. Tests compare both, because a
// list operation has to change the two in step.
QStringList rowTexts(SchedulerWindow& window)
{
    QStringList result;
    for (int row = 0; row < list(window)->count(); ++row) {
        result.append(list(window)->item(row)->text());
    }
    return result;
}

// Text for failure messages only; the comparisons themselves use the equality operator of Entry.
// entry("Noon") gives "Noon|0|2|06:30:15.000|2031-07-09|4|Alpha FM|17|0|1|0|1|/shows/Noon.rvs".
QString describe(const Entry& e)
{
    // Each arg() fills the lowest marker still left, so the calls must stay in the order of the
    // markers. Milliseconds are printed so that two times differing only there do not look alike.
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|%10|%11|%12|%13")
        .arg(e.name)
        .arg(e.schedulerAction)
        .arg(e.schedulerInterval)
        .arg(e.time.toString(QStringLiteral("HH:mm:ss.zzz")))
        .arg(e.date.toString(Qt::ISODate))
        .arg(e.dayOfWeek)
        .arg(e.streamerList.join(QLatin1Char(',')))
        .arg(e.dayOfMonth)
        .arg(e.allStreamers)
        .arg(e.isEnabled)
        .arg(e.withStreaming)
        .arg(e.useSpecificShowFile)
        .arg(e.showFilePath);
}

// The in-place editor of the list, opened on the row and holding the text, not yet confirmed.
QLineEdit* typeName(SchedulerWindow& window, int row, const QString& text)
{
    QListWidget* view = list(window);
    view->editItem(view->item(row));
    QLineEdit* editor = nullptr;
    // An editor that was closed can linger as a hidden child until Qt deletes it, so hidden ones
    // are passed over. isHidden() is asked instead of !isVisible(), because the latter also holds
    // for an open editor in a window that is not on screen.
    for (QLineEdit* candidate : view->viewport()->findChildren<QLineEdit*>()) {
        if (!candidate->isHidden()) {
            editor = candidate;
        }
    }
    if (editor == nullptr) {
        qFatal("no in-place editor");
    }
    // With the old name selected, the first key replaces it instead of adding to it.
    editor->selectAll();
    // Typing an empty string sends no key at all and would leave the old name in place, so the
    // selection is deleted instead.
    if (text.isEmpty()) {
        QTest::keyClick(editor, Qt::Key_Delete);
    } else {
        QTest::keyClicks(editor, text);
    }
    return editor;
}

void renameThroughEditor(SchedulerWindow& window, int row, const QString& text)
{
    // Qt's item delegate queues the commit after Return instead of doing it at once. Without the
    // event processing that follows, the caller would look at the list before the new name had
    // arrived.
    QTest::keyClick(typeName(window, row, text), Qt::Key_Return);
    QCoreApplication::processEvents();
}

// The INI file read back by Python's own parser: size and names of the "Scheduler" array.
QStringList storedNamesInFile()
{
    // Prints the size first and then one name per line, so two entries "a" and "b" give 2, a, b.
    // The four backslashes here become two in the Python source and one in the key, so the first
    // lookup is for 1\name. Interpolation is off because a percent sign in a value would otherwise
    // be taken as a reference. A missing section or key raises an exception, which ends in a
    // non-zero exit code.
    const QString script = QStringLiteral(
        "import configparser, sys\n"
        "p = configparser.ConfigParser(interpolation=None)\n"
        "p.read(sys.argv[1], encoding='utf-8')\n"
        "s = p['Scheduler']\n"
        "n = int(s['size'])\n"
        "print(n)\n"
        "for i in range(1, n + 1):\n"
        "    print(s['%d\\\\name' % i])\n");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, store()->getPath()});
    // The failure is returned as a one-item list, so the caller's comparison fails and prints what
    // Python complained about.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        return {QStringLiteral("python failed: ") + QString::fromUtf8(python.readAllStandardError())};
    }
    // Skipping empty parts drops the piece after the last newline. It would drop an empty name
    // too, so such a list would come back shorter than its printed size.
    return QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot of the same name. init() and cleanup() run around each of those
// rows, not just once per function.
class SchedulerWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formMatchesTheWidgetTable();
    void openingShowsTheFirstStoredEntry();
    void editorRoundTrip_data();
    void editorRoundTrip();
    void addMakesAFreeName_data();
    void addMakesAFreeName();
    void addedEntryHasTheDefaults();
    void duplicateCopiesEveryField();
    void deleteMakesTheNeighbourCurrent();
    void lastEntryCannotBeDeleted();
    void rename_data();
    void rename();
    void unconfirmedNameIsCommittedBeforeAdd();
    void sortKeepsTheCurrentEntry();
    void dragMovesTheWorkingCopy();
    void changingRowsKeepsEditsInTheWorkingCopy();
    void saveStoresWritesAndSignalsAfterClose();
    void everyWayOutWithoutSaveDiscards_data();
    void everyWayOutWithoutSaveDiscards();
    void closeAfterSaveDoesNotRevert();
    void failedWriteIsReportedAfterTheSave();
    void emptyStoredListRecordsTheMissingRow();
    void handEditedValuesOpenAndSaveWhatIsShown();
    void namesWithMarkupStayText();

private:
    // Lives from init() to cleanup(), so dialogs counted in one test or data row never include
    // those of an earlier one.
    RavixTest::DialogAnswerer* m_answerer = nullptr;
};

// When this function fails, Qt Test skips the test functions, so none of them runs on a store that
// did not start.
void SchedulerWindowTest::initTestCase()
{
    QCOMPARE(store()->init(QString()), SettingsManager::Success);
    store()->setDefaultSettings();
}

void SchedulerWindowTest::init()
{
    // A slot name that does not match its signal in Qt 6.4 would never run.
    QTest::failOnWarning(QRegularExpression(QLatin1String(kNoMatchingSignal)));
    SettingsManager::StationSettings alpha;
    alpha.name = QStringLiteral("Alpha FM");
    SettingsManager::StationSettings beta;
    beta.name = QStringLiteral("Beta FM");
    // A disabled station is still offered: addedEntryHasTheDefaults() expects all three in the
    // station list.
    beta.isEnabled = false;
    SettingsManager::StationSettings gamma;
    gamma.name = QStringLiteral("Gamma FM");
    store()->stations = {alpha, beta, gamma};
    store()->schedulers = entries({QStringLiteral("Morning"), QStringLiteral("Noon"), QStringLiteral("Evening")});
    // The file must match the store before the test begins. Tests of discarding and of failed
    // writing compare its bytes before and after.
    QCOMPARE(store()->saveToFile(), SettingsManager::Success);
    m_answerer = new RavixTest::DialogAnswerer(this);
}

// Qt Test calls this even after a failed check has left the test early. The answerer has this
// object as parent, but that lives until the end of main(), so without the delete one answerer per
// test would pile up. Deleting a child also takes it off its parent's list, so it is not freed
// twice.
void SchedulerWindowTest::cleanup()
{
    delete m_answerer;
    m_answerer = nullptr;
}

// Pins down the fixed part of the form: texts, sizes, focus rules and edit triggers. The object
// names count as well, because child() finds the widgets by them, and a renamed widget ends the
// run in qFatal().
void SchedulerWindowTest::formMatchesTheWidgetTable()
{
    SchedulerWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("RAVIX Scheduler Manager"));
    QCOMPARE(window.size(), QSize(685, 816));
    QVERIFY(window.isModal());
    QVERIFY(!window.isSizeGripEnabled());
    QVERIFY(window.toolTip().isEmpty());
    auto* mainRow = window.findChild<QHBoxLayout*>(QStringLiteral("mainRowLayout"));
    QVERIFY(mainRow != nullptr);
    // Of 500 pixels to share out, the first column gets 100 and the second 400, as far as the
    // minimum sizes allow.
    QCOMPARE(mainRow->stretch(0), 1);
    QCOMPARE(mainRow->stretch(1), 4);
    QCOMPARE(child<QGroupBox>(window, "groupBox")->title(), QStringLiteral("Scheduler List"));

    // A null tool tip or icon means that it is not checked for that button, while an empty text is
    // checked and has to be empty.
    struct Button {
        const char* name;
        const char* text;
        const char* toolTip;
        const char* accessibleName;
        const char* icon;
    };
    // The doubled ampersand in "Save && Close" shows as a single one; alone it would mark the next
    // character as a shortcut key.
    const Button buttons[] = {
        {"sortAZButton", "", "Sort by name (A-Z)", "Click to sort schedulers by name (A-Z)", ":/images/images/sort-up.png"},
        {"sortZAButton", "", "Sort by name (Z-A)", "Click to sort schedulers by name (Z-A)",
         ":/images/images/sort-down.png"},
        {"addSchedulerButton", "+", "Add new Scheduler", "Add new Scheduler", nullptr},
        {"duplicateSchedulerButton", "", "Duplicate Scheduler", "Duplicate Scheduler", nullptr},
        {"deleteSchedulerButton", "-", "Delete selected Scheduler", "Delete selected Scheduler", nullptr},
        {"cancelButton", "Cancel", nullptr, "Close Scheduler Manager without saving", nullptr},
        {"saveButton", "Save && Close", nullptr, "Save and close Scheduler Manager", nullptr},
        {"browseShowFileButton", "Browse...", nullptr, "Browse for a show file", nullptr},
        {"selectAllStreamersButton", "Select all", nullptr, "Select all stations", nullptr},
        {"deselectAllStreamersButton", "Deselect all", nullptr, "Deselect all stations", nullptr},
    };
    for (const Button& expected : buttons) {
        QPushButton* b = button(window, expected.name);
        QCOMPARE(b->text(), QString::fromUtf8(expected.text));
        if (expected.toolTip != nullptr) {
            QCOMPARE(b->toolTip(), QString::fromUtf8(expected.toolTip));
        }
        QCOMPARE(b->accessibleName(), QString::fromUtf8(expected.accessibleName));
        if (expected.icon != nullptr) {
            QCOMPARE(b->icon().cacheKey() != 0, true);
            // Two icons loaded separately from one file have different cache keys, so the drawn
            // pixels are compared instead.
            QCOMPARE(b->icon().pixmap(16).toImage(),
                     QIcon(QString::fromLatin1(expected.icon)).pixmap(16).toImage());
        }
    }
    // Goes over all push buttons, also those not in the table. In a dialog a push button is
    // autoDefault unless told otherwise, and Return pressed in a field could then click it.
    for (QPushButton* b : window.findChildren<QPushButton*>()) {
        QVERIFY2(!b->autoDefault(), qPrintable(b->objectName()));
    }
    QVERIFY(!button(window, "duplicateSchedulerButton")->icon().isNull());
    QVERIFY(!button(window, "sortAZButton")->icon().isNull());
    for (const char* name : {"addSchedulerButton", "duplicateSchedulerButton", "deleteSchedulerButton"}) {
        // An equal minimum and maximum fixes the width at 45 pixels.
        QCOMPARE(button(window, name)->minimumWidth(), 45);
        QCOMPARE(button(window, name)->maximumWidth(), 45);
    }
    // A button with Qt::TabFocus is reached with the Tab key but does not take the focus when
    // clicked. A mouse click can thus arrive while a name is still being typed, the situation
    // unconfirmedNameIsCommittedBeforeAdd() covers.
    QCOMPARE(button(window, "addSchedulerButton")->focusPolicy(), Qt::TabFocus);
    QCOMPARE(button(window, "duplicateSchedulerButton")->focusPolicy(), Qt::TabFocus);
    QCOMPARE(button(window, "deleteSchedulerButton")->focusPolicy(), Qt::NoFocus);

    QListWidget* schedulers = list(window);
    QCOMPARE(schedulers->accessibleName(), QStringLiteral("Schedulerlist"));
    QCOMPARE(schedulers->dragDropMode(), QAbstractItemView::InternalMove);
    // Editing starts on a double click, on a click on the selected row, or with the platform's
    // edit key. Typing a letter is not among the triggers and opens no editor.
    QCOMPARE(schedulers->editTriggers(), QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                                             QAbstractItemView::EditKeyPressed);

    // The editor half.
    QCOMPARE(child<QGroupBox>(window, "schedulerGroupBox")->title(), QStringLiteral("Enable"));
    QVERIFY(child<QGroupBox>(window, "schedulerGroupBox")->isCheckable());
    QCOMPARE(child<QGroupBox>(window, "schedulerGroupBox")->accessibleName(),
             QStringLiteral("Enable/Disable the scheduler"));
    // Item order is compared as well as wording. editorRoundTrip_data() relies on the number of
    // items when it steps through actions 0 to 5 and intervals 0 to 3, and day 6 is the last of
    // the seven days.
    const QList<QPair<const char*, QStringList>> combos = {
        {"actionComboBox",
         {"Start streaming", "Stop streaming", "Start recording", "Stop recording", "Start show", "Stop show"}},
        {"intervalComboBox", {"Daily", "Weekly", "Monthly", "Once"}},
        {"dayOfWeekComboBox", {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"}},
    };
    for (const auto& [name, items] : combos) {
        auto* box = child<QComboBox>(window, name);
        QStringList texts;
        for (int index = 0; index < box->count(); ++index) {
            texts.append(box->itemText(index));
        }
        QCOMPARE(texts, items);
    }
    const QList<QPair<const char*, const char*>> labels = {{"label_3", "Action"},        {"label_4", "Interval"},
                                                           {"dayOfWeekLabel", "Day of Week"},
                                                           {"dayOfMonthLabel", "Day of Month"},
                                                           {"timeLabel", "Time"},        {"dateLabel", "Date"}};
    for (const auto& [name, text] : labels) {
        QCOMPARE(child<QLabel>(window, name)->text(), QString::fromUtf8(text));
    }
    QCOMPARE(child<QSpinBox>(window, "dayOfMonthSpinBox")->minimum(), 1);
    QCOMPARE(child<QSpinBox>(window, "dayOfMonthSpinBox")->maximum(), 31);
    QCOMPARE(child<QTimeEdit>(window, "timeEdit")->displayFormat(), QStringLiteral("HH:mm:ss"));
    // The date format follows the machine's locale, so the expected value is asked from the system
    // too and the test holds wherever it runs. The time format above is fixed.
    QCOMPARE(child<QDateEdit>(window, "dateEdit")->displayFormat(), QLocale::system().dateFormat(QLocale::ShortFormat));
    QCOMPARE(child<QTimeEdit>(window, "timeEdit")->accessibleName(), QStringLiteral("Set start time"));
    QCOMPARE(child<QDateEdit>(window, "dateEdit")->accessibleName(), QStringLiteral("Set start date"));
    QCOMPARE(child<QGroupBox>(window, "showSourceGroupBox")->title(), QStringLiteral("Show"));
    QCOMPARE(child<QRadioButton>(window, "useDefaultShowRadioButton")->text(),
             QStringLiteral("Play currently loaded show"));
    QCOMPARE(child<QRadioButton>(window, "useSpecificShowRadioButton")->text(), QStringLiteral("Play specific show file"));
    QVERIFY(child<QLineEdit>(window, "showFilePathLineEdit")->isReadOnly());
    QCOMPARE(child<QCheckBox>(window, "withStreamingCheckBox")->accessibleName(),
             QStringLiteral("Also start or stop streaming on the selected stations"));
    QCOMPARE(child<QRadioButton>(window, "allStreamersRadioButton")->accessibleName(),
             QStringLiteral("Activate scheduler for all stations"));
    QCOMPARE(child<QRadioButton>(window, "selectedStreamersRadioButton")->text(),
             QStringLiteral("Activate for selected stations"));
    auto* stations = child<QListWidget>(window, "streamerListWidget");
    // Stations are chosen by their check marks, so there is no selection to confuse with them.
    QCOMPARE(stations->selectionMode(), QAbstractItemView::NoSelection);
    QCOMPARE(stations->focusPolicy(), Qt::NoFocus);
    QCOMPARE(stations->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!stations->showDropIndicator());
    // Disabling the enable box disables what lies inside it.
    QVERIFY(child<QGroupBox>(window, "schedulerGroupBox")->isAncestorOf(stations));
}

void SchedulerWindowTest::openingShowsTheFirstStoredEntry()
{
    SchedulerWindow window;
    SchedulerWindowProbe probe(window);
    QCOMPARE(rowTexts(window), QStringList({"Morning", "Noon", "Evening"}));
    QCOMPARE(list(window)->currentRow(), 0);
    QCOMPARE(probe.currentRow(), 0);
    // Writes the widgets back into the working copy. Without this call the copy would equal the
    // store even if the editor had never shown the entry, and the comparison would say nothing
    // about the widgets.
    probe.readSchedulerWidgets();
    QVERIFY2(probe.workingCopy().at(0) == store()->schedulers.at(0), qPrintable(describe(probe.workingCopy().at(0))));
    QCOMPARE(child<QGroupBox>(window, "schedulerSettingsGroupBox")->title(), QStringLiteral("Morning"));
}

// The second column holds the station names expected back. They differ from those put in because
// the editor can return only what its station list offers: each station once, in list order.
void SchedulerWindowTest::editorRoundTrip_data()
{
    QTest::addColumn<Entry>("shown");
    QTest::addColumn<QStringList>("stationsBack");

    Entry full = entry(QStringLiteral("Full"), 4);
    full.streamerList = {QStringLiteral("Alpha FM"), QStringLiteral("Gamma FM")};
    QTest::newRow("every field set") << full << full.streamerList;
    // Time and date are set by hand because the edits can hold only valid values.
    Entry plain;
    plain.name = QStringLiteral("Plain");
    plain.time = QTime(23, 59, 59);
    plain.date = QDate(2000, 1, 1);
    QTest::newRow("defaults, all stations") << plain << QStringList();
    // Mixes the fields so that no two follow the same pattern throughout. Action 0 has interval 0,
    // day of week 6, day of month 31, is enabled and streams; action 5 has interval 1, day of week
    // 1, day of month 26, is disabled and does not stream. Actions 1, 3 and 5 apply to all
    // stations and use a specific show file.
    for (int action = 0; action < 6; ++action) {
        Entry e = entry(QStringLiteral("Action %1").arg(action), action);
        e.schedulerInterval = action % 4;
        e.dayOfWeek = 6 - action;
        e.dayOfMonth = 31 - action;
        e.isEnabled = action % 2 == 0;
        e.withStreaming = action % 3 == 0;
        e.allStreamers = action % 2 == 1;
        e.useSpecificShowFile = action % 2 == 1;
        // "Alpha FM" is expected back even where the entry applies to all stations, and the show
        // file path even where no specific file is used. The editor must keep a choice that is
        // currently switched off.
        QTest::newRow(qPrintable(e.name)) << e << e.streamerList;
    }
    Entry outOfOrder = entry(QStringLiteral("Out of order"));
    outOfOrder.streamerList = {QStringLiteral("Gamma FM"), QStringLiteral("Alpha FM")};
    QTest::newRow("names out of order") << outOfOrder << QStringList({"Alpha FM", "Gamma FM"});
    Entry twice = entry(QStringLiteral("Twice"));
    twice.streamerList = {QStringLiteral("Alpha FM"), QStringLiteral("Alpha FM")};
    QTest::newRow("a station named twice") << twice << QStringList({"Alpha FM"});
    Entry gone = entry(QStringLiteral("Gone"));
    // Only "Gamma FM" comes back. "Removed FM" is not in the station list, and "alpha fm" does not
    // match "Alpha FM" because case counts.
    gone.streamerList = {QStringLiteral("Removed FM"), QStringLiteral("Gamma FM"), QStringLiteral("alpha fm")};
    QTest::newRow("names no longer in the station list") << gone << QStringList({"Gamma FM"});
}

// Puts the entry in row 1, shows it, blanks the copy and reads the widgets back. Row 0 was on show
// before, so anything left over from it would appear as a difference.
void SchedulerWindowTest::editorRoundTrip()
{
    QFETCH(Entry, shown);
    QFETCH(QStringList, stationsBack);
    SchedulerWindow window;
    SchedulerWindowProbe probe(window);
    probe.workingCopy()[1] = shown;
    probe.setCurrentRow(1);
    probe.resetSchedulerWidgets();
    probe.setSchedulerWidgets();
    // With the copy blank, a field can return only by way of the widgets. The name is put back by
    // hand, as this test does not expect it from them.
    probe.workingCopy()[1] = Entry();
    probe.workingCopy()[1].name = shown.name;
    probe.readSchedulerWidgets();
    Entry expected = shown;
    expected.streamerList = stationsBack;
    QVERIFY2(probe.workingCopy().at(1) == expected,
             qPrintable(describe(probe.workingCopy().at(1)) + QStringLiteral(" != ") + describe(expected)));
    // Reading the widgets must write to the current row and leave its neighbour alone.
    QCOMPARE(probe.workingCopy().at(0).name, QStringLiteral("Morning"));
}

// The first number tried is 2, and counting goes on until a name is free: with "New Scheduler" and
// "New Scheduler 2" present the result is "New Scheduler 3". Names are compared with case, so "new
// scheduler" blocks nothing.
void SchedulerWindowTest::addMakesAFreeName_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("added");
    QTest::newRow("free") << QStringList({"Morning"}) << "New Scheduler";
    QTest::newRow("taken once") << QStringList({"New Scheduler"}) << "New Scheduler 2";
    QTest::newRow("taken twice") << QStringList({"New Scheduler", "New Scheduler 2"}) << "New Scheduler 3";
    QTest::newRow("other case is free") << QStringList({"new scheduler"}) << "New Scheduler";
}

void SchedulerWindowTest::addMakesAFreeName()
{
    QFETCH(QStringList, present);
    QFETCH(QString, added);
    // Must come before the window is built, which takes its working copy from the store.
    store()->schedulers = entries(present);
    SchedulerWindow window;
    button(window, "addSchedulerButton")->click();
    QCOMPARE(rowTexts(window), present + QStringList({added}));
}

void SchedulerWindowTest::addedEntryHasTheDefaults()
{
    SchedulerWindow window;
    m_answerer->leaveAlone(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SchedulerWindowProbe probe(window);
    // An edit shown for the current entry that no slot wrote yet: add keeps it.
    child<QTimeEdit>(window, "timeEdit")->setTime(QTime(1, 2, 3));
    // The new entry takes the current time with the seconds set to zero. Reading the clock on both
    // sides of the click covers a minute that turns in between: with 10:59:59 before and 11:00:00
    // after, both 10:59:00 and 11:00:00 are accepted.
    const QTime before = QTime::currentTime();
    button(window, "addSchedulerButton")->click();
    const QTime after = QTime::currentTime();

    QCOMPARE(probe.workingCopy().at(0).time, QTime(1, 2, 3));
    QCOMPARE(probe.workingCopy().size(), 4);
    QCOMPARE(probe.currentRow(), 3);
    QCOMPARE(list(window)->currentRow(), 3);
    const Entry added = probe.workingCopy().at(3);
    QCOMPARE(added.name, QStringLiteral("New Scheduler"));
    QCOMPARE(added.schedulerAction, 0);
    QCOMPARE(added.schedulerInterval, 1);
    QCOMPARE(added.dayOfWeek, 0);
    QCOMPARE(added.dayOfMonth, 1);
    QVERIFY(!added.isEnabled);
    QVERIFY(added.allStreamers);
    QVERIFY(added.withStreaming);
    QVERIFY(!added.useSpecificShowFile);
    QVERIFY(added.showFilePath.isEmpty());
    QVERIFY(added.streamerList.isEmpty());
    QCOMPARE(added.time.second(), 0);
    QVERIFY(added.time == QTime(before.hour(), before.minute()) || added.time == QTime(after.hour(), after.minute()));
    QCOMPARE(added.date, QDate::currentDate());
    auto* stations = child<QListWidget>(window, "streamerListWidget");
    QCOMPARE(stations->count(), 3);
    for (int row = 0; row < stations->count(); ++row) {
        // No station is ticked although the entry applies to all of them, since that is a separate
        // choice.
        QCOMPARE(stations->item(row)->checkState(), Qt::Unchecked);
    }
    // Adding opens the new name for editing at once. An editor opened through editItem() does not
    // count as persistent, so the line edit inside the viewport is accepted as well.
    QVERIFY(list(window)->isPersistentEditorOpen(list(window)->item(3)) ||
            !list(window)->viewport()->findChildren<QLineEdit*>().isEmpty());
}

void SchedulerWindowTest::duplicateCopiesEveryField()
{
    // These names show how a copy is named. A number after a blank is dropped before counting
    // starts at 2, so "Morning 7" gives "Morning 2", although plain "Morning" is free. In
    // "Scheduler #1" the digit belongs to the word, so the whole name stays and becomes "Scheduler
    // #1 2".
    store()->schedulers = entries({QStringLiteral("Scheduler #1"), QStringLiteral("Morning 7")});
    SchedulerWindow window;
    m_answerer->leaveAlone(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SchedulerWindowProbe probe(window);
    button(window, "duplicateSchedulerButton")->click();
    QCOMPARE(rowTexts(window).last(), QStringLiteral("Scheduler #1 2"));
    // The name is the one field in which the copy may differ from its source.
    Entry expected = store()->schedulers.at(0);
    expected.name = QStringLiteral("Scheduler #1 2");
    QVERIFY2(probe.workingCopy().at(2) == expected, qPrintable(describe(probe.workingCopy().at(2))));
    QCOMPARE(probe.currentRow(), 2);
    QVERIFY(!list(window)->viewport()->findChildren<QLineEdit*>().isEmpty());

    list(window)->setCurrentRow(1);
    button(window, "duplicateSchedulerButton")->click();
    QCOMPARE(rowTexts(window).last(), QStringLiteral("Morning 2"));
    // The path is copied as it stands, "/shows/Morning 7.rvs", and does not follow the new name.
    QCOMPARE(probe.workingCopy().last().showFilePath, store()->schedulers.at(1).showFilePath);
    QCOMPARE(probe.currentRow(), 3);
}

void SchedulerWindowTest::deleteMakesTheNeighbourCurrent()
{
    store()->schedulers = entries({"a", "b", "c", "d", "e"});
    SchedulerWindow window;
    SchedulerWindowProbe probe(window);
    list(window)->setCurrentRow(2);
    button(window, "deleteSchedulerButton")->click();
    QCOMPARE(names(probe.workingCopy()), QStringList({"a", "b", "d", "e"}));
    QCOMPARE(rowTexts(window), QStringList({"a", "b", "d", "e"}));
    // After "c" in row 2 is gone, the row above it, "b", becomes current. Deleting row 0 further
    // down has no row above, so the next entry moves up and the current row stays 0.
    QCOMPARE(probe.currentRow(), 1);
    QCOMPARE(list(window)->currentRow(), 1);
    list(window)->setCurrentRow(0);
    button(window, "deleteSchedulerButton")->click();
    QCOMPARE(names(probe.workingCopy()), QStringList({"b", "d", "e"}));
    QCOMPARE(probe.currentRow(), 0);
    QCOMPARE(child<QGroupBox>(window, "schedulerSettingsGroupBox")->title(), QStringLiteral("b"));
    // Deleting asks no question, and the store keeps all five entries because nothing was saved.
    QVERIFY(m_answerer->dialogs().isEmpty());
    QCOMPARE(store()->schedulers.size(), 5);
}

void SchedulerWindowTest::lastEntryCannotBeDeleted()
{
    store()->schedulers = entries({"only"});
    SchedulerWindow window;
    SchedulerWindowProbe probe(window);
    // Created after the window, so the message looked for below comes from the click.
    RavixTest::LogCapture log;
    button(window, "deleteSchedulerButton")->click();
    QCOMPARE(names(probe.workingCopy()), QStringList({"only"}));
    QCOMPARE(rowTexts(window), QStringList({"only"}));
    const auto dialogs = m_answerer->dialogs();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().title, QStringLiteral("Error"));
    QCOMPARE(dialogs.first().text, QStringLiteral("At least one Scheduler is required."));
    QVERIFY(log.hasMessage(QtInfoMsg, QStringLiteral("User tried to delete last item.")));
}

// An empty third column means that no message box may appear. Only a truly empty name or an exact
// match is refused: three blanks are kept untrimmed, and "morning" may stand beside "Morning".
void SchedulerWindowTest::rename_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("box");
    QTest::newRow("exact duplicate") << "Morning" << "Noon" << "Scheduler name Morning already exists.";
    QTest::newRow("empty") << "" << "Noon" << "Scheduler name cannot be empty.";
    QTest::newRow("other case") << "morning" << "morning" << "";
    QTest::newRow("three blanks") << "   " << "   " << "";
    QTest::newRow("new name") << "Late Night" << "Late Night" << "";
}

void SchedulerWindowTest::rename()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QFETCH(QString, box);
    SchedulerWindow window;
    m_answerer->leaveAlone(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SchedulerWindowProbe probe(window);
    list(window)->setCurrentRow(1);
    renameThroughEditor(window, 1, typed);
    // A refused name has to be taken back in both places, the row and the working copy, so both
    // read "Noon" again.
    QCOMPARE(list(window)->item(1)->text(), kept);
    QCOMPARE(probe.workingCopy().at(1).name, kept);
    const auto dialogs = m_answerer->dialogs();
    if (box.isEmpty()) {
        QVERIFY2(dialogs.isEmpty(), qPrintable(dialogs.value(0).text));
        QCOMPARE(child<QGroupBox>(window, "schedulerSettingsGroupBox")->title(), kept);
    } else {
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.first().title, QStringLiteral("Error"));
        QCOMPARE(dialogs.first().text, box);
        QCOMPARE(dialogs.first().icon, QMessageBox::Critical);
    }
    // Renaming touches only the working copy, whether the name was accepted or not.
    QCOMPARE(store()->schedulers.at(1).name, QStringLiteral("Noon"));
}

void SchedulerWindowTest::unconfirmedNameIsCommittedBeforeAdd()
{
    SchedulerWindow window;
    m_answerer->leaveAlone(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SchedulerWindowProbe probe(window);
    // Return is not pressed, and click() moves no focus, so nothing but the button's own handling
    // can commit the name.
    typeName(window, 0, QStringLiteral("Dawn"));
    button(window, "addSchedulerButton")->click();
    QCOMPARE(probe.workingCopy().at(0).name, QStringLiteral("Dawn"));
    QCOMPARE(list(window)->item(0)->text(), QStringLiteral("Dawn"));

    // Regression: an unconfirmed duplicate name slipped past the check into the list.
    typeName(window, 3, QStringLiteral("Noon"));
    button(window, "saveButton")->click();
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().text, QStringLiteral("Scheduler name Noon already exists."));
    // The refused name falls back to "New Scheduler", and Save still goes through after the
    // message. "Dawn", which was never confirmed with Return, is stored too.
    QCOMPARE(names(store()->schedulers), QStringList({"Dawn", "Noon", "Evening", "New Scheduler"}));
}

void SchedulerWindowTest::sortKeepsTheCurrentEntry()
{
    store()->schedulers = entries({"beta", "Alpha", "gamma"});
    SchedulerWindow window;
    SchedulerWindowProbe probe(window);
    list(window)->setCurrentRow(0);
    button(window, "sortAZButton")->click();
    QCOMPARE(rowTexts(window), QStringList({"Alpha", "beta", "gamma"}));
    QCOMPARE(names(probe.workingCopy()), QStringList({"Alpha", "beta", "gamma"}));
    // The current row follows the entry, not the position: "beta" moves from row 0 to row 1. In
    // the reversed order it is in the middle again, so the row number stays 1, and the title shows
    // that the editor still has the same entry.
    QCOMPARE(probe.currentRow(), 1);
    QCOMPARE(list(window)->currentRow(), 1);
    button(window, "sortZAButton")->click();
    QCOMPARE(names(probe.workingCopy()), QStringList({"gamma", "beta", "Alpha"}));
    QCOMPARE(probe.currentRow(), 1);
    QCOMPARE(child<QGroupBox>(window, "schedulerSettingsGroupBox")->title(), QStringLiteral("beta"));
}

void SchedulerWindowTest::dragMovesTheWorkingCopy()
{
    store()->schedulers = entries({"a", "b", "c", "d"});
    SchedulerWindow window;
    SchedulerWindowProbe probe(window);
    list(window)->setCurrentRow(1);
    QAbstractItemModel* model = list(window)->model();
    // Moves the row through the model, without a mouse. The target is the position before which
    // the row goes, counted before it is taken out: 4 means behind the last of four rows, so "b"
    // ends up in row 3.
    QVERIFY(model->moveRow(QModelIndex(), 1, QModelIndex(), 4));
    QCOMPARE(rowTexts(window), QStringList({"a", "c", "d", "b"}));
    QCOMPARE(names(probe.workingCopy()), QStringList({"a", "c", "d", "b"}));
    QCOMPARE(probe.currentRow(), 3);
    QCOMPARE(list(window)->currentRow(), 3);
    QCOMPARE(child<QGroupBox>(window, "schedulerSettingsGroupBox")->title(), QStringLiteral("b"));

    // Onto its own place: nothing moves.
    QVERIFY(!model->moveRow(QModelIndex(), 3, QModelIndex(), 3) || names(probe.workingCopy()) == rowTexts(window));
    QCOMPARE(names(probe.workingCopy()), QStringList({"a", "c", "d", "b"}));
    QCOMPARE(probe.currentRow(), 3);
}

void SchedulerWindowTest::changingRowsKeepsEditsInTheWorkingCopy()
{
    SchedulerWindow window;
    SchedulerWindowProbe probe(window);
    // Nothing saves this edit explicitly. The row change that follows has to write it into row 0
    // of the copy before the widgets are filled from row 2, or it would be lost.
    child<QTimeEdit>(window, "timeEdit")->setTime(QTime(4, 5, 6));
    list(window)->setCurrentRow(2);
    QCOMPARE(child<QTimeEdit>(window, "timeEdit")->time(), QTime(6, 30, 15));
    list(window)->setCurrentRow(0);
    QCOMPARE(child<QTimeEdit>(window, "timeEdit")->time(), QTime(4, 5, 6));
    QCOMPARE(probe.workingCopy().at(0).time, QTime(4, 5, 6));
    QCOMPARE(store()->schedulers.at(0).time, QTime(6, 30, 15));
}

void SchedulerWindowTest::saveStoresWritesAndSignalsAfterClose()
{
    SchedulerWindow window;
    m_answerer->leaveAlone(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SchedulerWindowProbe probe(window);
    button(window, "addSchedulerButton")->click();
    list(window)->setCurrentRow(0);
    button(window, "sortAZButton")->click();
    // Starts as true, so the check below fails both when the signal comes while the window is
    // still open and when it never comes.
    bool visibleAtSignal = true;
    connect(&window, &SchedulerWindow::schedulerSettingsChangedSignal, this,
            [&] { visibleAtSignal = window.isVisible(); });
    QSignalSpy changed(&window, &SchedulerWindow::schedulerSettingsChangedSignal);
    button(window, "saveButton")->click();
    QCOMPARE(changed.count(), 1);
    QVERIFY(!visibleAtSignal);
    QVERIFY(!window.isVisible());
    // "New Scheduler" comes before "Noon" because e sorts before o.
    const QStringList expected({"Evening", "Morning", "New Scheduler", "Noon"});
    QCOMPARE(names(store()->schedulers), expected);
    // The leading "4" is the array size that storedNamesInFile() prints ahead of the names.
    QCOMPARE(storedNamesInFile(), QStringList({"4"}) + expected);
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void SchedulerWindowTest::everyWayOutWithoutSaveDiscards_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("close button") << "close";
    QTest::newRow("Ctrl+W") << "ctrl+w";
    QTest::newRow("Escape") << "escape";
}

void SchedulerWindowTest::everyWayOutWithoutSaveDiscards()
{
    QFETCH(QString, way);
    const QByteArray before = RavixTest::readFile(store()->getPath());
    SchedulerWindow window;
    m_answerer->leaveAlone(&window);
    window.show();
    // Waits for an active window and not just a visible one, because keyboard shortcuts react only
    // in the active window.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    SchedulerWindowProbe probe(window);
    // Makes three kinds of change so that each has to be undone: an added entry brings the count
    // to 4, the time of "Noon" in row 1 changes, and deleting "Evening" in row 2 brings the count
    // back to 3. The row change in between writes the edited time into the copy.
    button(window, "addSchedulerButton")->click();
    list(window)->setCurrentRow(1);
    child<QTimeEdit>(window, "timeEdit")->setTime(QTime(1, 1, 1));
    list(window)->setCurrentRow(2);
    button(window, "deleteSchedulerButton")->click();
    QVERIFY(probe.workingCopy().size() == 3);

    if (way == QLatin1String("cancel")) {
        button(window, "cancelButton")->click();
    } else if (way == QLatin1String("close")) {
        QVERIFY(window.close());
    } else if (way == QLatin1String("ctrl+w")) {
        QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    } else {
        // The list gets Escape first and may use it up, for example to end an open name editor.
        // The second key goes to the window only if that one did not close it.
        QTest::keyClick(list(window), Qt::Key_Escape);
        if (window.isVisible()) {
            QTest::keyClick(&window, Qt::Key_Escape);
        }
    }
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(RavixTest::readFile(store()->getPath()), before);
    QCOMPARE(names(store()->schedulers), QStringList({"Morning", "Noon", "Evening"}));

    // The same window object is shown again. It must come up with the stored list and row 0, with
    // nothing left of the discarded changes.
    m_answerer->leaveAlone(&window);
    window.show();
    QCOMPARE(rowTexts(window), QStringList({"Morning", "Noon", "Evening"}));
    QCOMPARE(probe.currentRow(), 0);
    QCOMPARE(list(window)->currentRow(), 0);
    QCOMPARE(probe.workingCopy().at(1).time, QTime(6, 30, 15));
    // What a later Save would store: the stored list, not the discarded edits.
    button(window, "saveButton")->click();
    QCOMPARE(names(store()->schedulers), QStringList({"Morning", "Noon", "Evening"}));
    QCOMPARE(store()->schedulers.at(1).time, QTime(6, 30, 15));
}

// Tells the two ways of closing apart by the current row. Save leaves it at 2, even when the
// window is shown again, whereas a plain close() discards and goes back to row 0. If Save ran
// through the discarding path as well, the row would already be 0 after the click.
void SchedulerWindowTest::closeAfterSaveDoesNotRevert()
{
    SchedulerWindow window;
    m_answerer->leaveAlone(&window);
    window.show();
    SchedulerWindowProbe probe(window);
    list(window)->setCurrentRow(2);
    button(window, "saveButton")->click();
    QCOMPARE(probe.currentRow(), 2);
    m_answerer->leaveAlone(&window);
    window.show();
    QCOMPARE(probe.currentRow(), 2);
    QVERIFY(window.close());
    QCOMPARE(probe.currentRow(), 0);
    QCOMPARE(names(store()->schedulers), QStringList({"Morning", "Noon", "Evening"}));
}

void SchedulerWindowTest::failedWriteIsReportedAfterTheSave()
{
    // File permissions do not stop root, so the write would succeed and there would be no failure
    // to report.
    if (RavixTest::isRoot()) {
        QSKIP("root writes any file; the run as an unprivileged user covers this");
    }
    const QString path = store()->getPath();
    const QByteArray before = RavixTest::readFile(path);
    const QFile::Permissions permissions = QFile::permissions(path);
    // The owner may still read the file, which the byte comparison at the end needs, but can no
    // longer write to it.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));

    QWidget mainWindow;
    // Belongs to mainWindow, which deletes it at the end of the test.
    auto* window = new SchedulerWindow(&mainWindow);
    m_answerer->leaveAlone(window);
    window->show();
    button(*window, "addSchedulerButton")->click();
    QSignalSpy changed(window, &SchedulerWindow::schedulerSettingsChangedSignal);
    // The start value -1 tells a signal that never came from one that came with no dialog yet,
    // which gives 0.
    int dialogsAtSignal = -1;
    connect(window, &SchedulerWindow::schedulerSettingsChangedSignal, this,
            [&] { dialogsAtSignal = int(m_answerer->dialogs().size()); });
    RavixTest::LogCapture log;
    button(*window, "saveButton")->click();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(dialogsAtSignal, 0);
    QVERIFY(!window->isVisible());
    // The new list takes effect in memory although the file could not be written.
    QCOMPARE(names(store()->schedulers), QStringList({"Morning", "Noon", "Evening", "New Scheduler"}));
    const auto dialogs = m_answerer->dialogs();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().title, QStringLiteral("Error"));
    const QString sentence = QStringLiteral("The scheduler list is in use, but it could not be written to the settings "
                                            "file, so it will be lost at the next start:\n\n");
    // Checked before the exact comparison so that a wrong opening prints the whole message.
    QVERIFY2(dialogs.first().text.startsWith(sentence), qPrintable(dialogs.first().text));
    const QString storeError = store()->getLastErrorMessage();
    QVERIFY(!storeError.isEmpty());
    QCOMPARE(dialogs.first().text, sentence + storeError);
    QVERIFY(log.contains(QtCriticalMsg, storeError) || log.anyContains(storeError));
    QCOMPARE(RavixTest::readFile(path), before);
    // The next init() saves to this same file and would fail if it were still read-only.
    QVERIFY(QFile::setPermissions(path, permissions));
}

void SchedulerWindowTest::emptyStoredListRecordsTheMissingRow()
{
    store()->schedulers.clear();
    SchedulerWindow window;
    SchedulerWindowProbe probe(window);
    QCOMPARE(list(window)->count(), 0);
    // A QListWidget without a current item reports row -1.
    QCOMPARE(list(window)->currentRow(), -1);
    RavixTest::LogCapture log;
    button(window, "addSchedulerButton")->click();
    QCOMPARE(list(window)->count(), 0);
    QVERIFY(probe.workingCopy().isEmpty());
    // The message names row 0 although the list widget reports -1: the window keeps its own row
    // number, and an empty list has no row 0. Even Add is refused in this state, so the list stays
    // empty.
    QCOMPARE(window.getLastErrorCode(), 1);
    QCOMPARE(window.getLastErrorMessage(),
             QStringLiteral("SchedulerWindow::validateSettings: Scheduler row 0 does not exist"));
    QVERIFY(log.hasMessage(QtCriticalMsg, window.getLastErrorMessage()));

    // Every operation on a row that is not valid records and leaves the copy alone.
    for (const char* name : {"duplicateSchedulerButton", "deleteSchedulerButton", "sortAZButton", "saveButton"}) {
        button(window, name)->click();
        QVERIFY(probe.workingCopy().isEmpty());
    }
    QVERIFY(store()->schedulers.isEmpty());
}

// Values that the editor cannot show are replaced by what it does show, and Save stores that.
void SchedulerWindowTest::handEditedValuesOpenAndSaveWhatIsShown()
{
    Entry odd = entry(QStringLiteral("Odd"));
    // Only actions 0 to 5 and days 0 to 6 have an item, so 9 and 12 leave the boxes without a
    // choice, index -1. The spin box limits 40 to its maximum of 31, and the invalid time turns
    // into a valid one with zero seconds.
    odd.schedulerAction = 9;
    odd.dayOfWeek = 12;
    odd.dayOfMonth = 40;
    odd.time = QTime();
    Entry empty = entry(QString());
    // A repeated name and an empty one are refused when typed, but a stored list that already has
    // them still opens and saves unchanged in this respect.
    store()->schedulers = {odd, entry(QStringLiteral("Odd")), empty};
    SchedulerWindow window;
    QCOMPARE(rowTexts(window), QStringList({"Odd", "Odd", ""}));
    QCOMPARE(child<QComboBox>(window, "actionComboBox")->currentIndex(), -1);
    QCOMPARE(child<QComboBox>(window, "dayOfWeekComboBox")->currentIndex(), -1);
    QCOMPARE(child<QSpinBox>(window, "dayOfMonthSpinBox")->value(), 31);
    QCOMPARE(child<QTimeEdit>(window, "timeEdit")->time().second(), 0);
    button(window, "saveButton")->click();
    QCOMPARE(store()->schedulers.at(0).schedulerAction, -1);
    QCOMPARE(store()->schedulers.at(0).dayOfWeek, -1);
    QCOMPARE(store()->schedulers.at(0).dayOfMonth, 31);
    QVERIFY(store()->schedulers.at(0).time.isValid());
    QCOMPARE(names(store()->schedulers), QStringList({"Odd", "Odd", ""}));
}

void SchedulerWindowTest::namesWithMarkupStayText()
{
    store()->schedulers = entries({QStringLiteral("<b>x</b>")});
    SchedulerWindow window;
    m_answerer->leaveAlone(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(list(window)->item(0)->text(), QStringLiteral("<b>x</b>"));
    button(window, "duplicateSchedulerButton")->click();
    // Giving the copy the name of the first entry forces the error box, whose text must then hold
    // the tags as plain characters.
    renameThroughEditor(window, 1, QStringLiteral("<b>x</b>"));
    const auto dialogs = m_answerer->dialogs();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().text, QStringLiteral("Scheduler name <b>x</b> already exists."));
}

int main(int argc, char* argv[])
{
    // The real main window for the check on the shared display (scheduler-window-xcb-test.sh).
    if (qEnvironmentVariableIsSet(StartupChild::kModeVariable)) {
        return StartupChild::run(argc, argv);
    }
    // Declared before the application, so it is in place when QApplication starts and is destroyed
    // only after it.
    RavixTest::TestEnvironment environment;
    QApplication app(argc, argv);
    SchedulerWindowTest testObject;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&testObject, argc, argv);
}
#include "SchedulerWindowTest.moc"
