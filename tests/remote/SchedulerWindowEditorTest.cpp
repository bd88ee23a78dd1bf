/*
 * Drives the scheduler editor window the way an operator would, with clicks, key presses and field
 * changes, and checks what reaches the window's working copy, the settings store and the settings
 * file. The store is a shared singleton: before each test and each data row it is refilled with
 * the same stations and scheduler entries, and a test that needs other data changes it before
 * building its window. The probe reaches the working copy and the current row, while the dialog
 * answerer deals with message boxes and records them for later checks. Edits should appear in the
 * working copy at once and in the store only after saving.
 */
#include <functional>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>

#include "DialogAnswerer.h"
#include "LocalZone.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "SchedulerWindowProbe.h"
#include "TestFiles.h"
#include "core/ui/ShowFileDialog.h"
#include "remote/ui/SchedulerWindow.h"
#include "ui/dialogs/StreamerWindow.h"

using Entry = SettingsManager::SchedulerSettings;

namespace {

SettingsManager* store()
{
    return SettingsManager::instance();
}

// Ends the whole program through qFatal when the name is unknown, so callers use the result
// without a null check. The default type QWidget finds a child of whatever widget class, which
// suits checks that need only visibility or the enabled state.
template <typename T = QWidget>
T* child(SchedulerWindow& window, const char* name)
{
    T* object = window.findChild<T*>(QLatin1String(name));
    if (object == nullptr) {
        qFatal("no child %s", name);
    }
    return object;
}

QListWidget* stations(SchedulerWindow& window)
{
    return child<QListWidget>(window, "streamerListWidget");
}

// Exactly one item must carry the name: none or two both end the program. Tests that give stations
// new names must therefore keep them distinct if they look them up here.
QListWidgetItem* station(SchedulerWindow& window, const QString& name)
{
    const QList<QListWidgetItem*> found = stations(window)->findItems(name, Qt::MatchExactly);
    if (found.size() != 1) {
        qFatal("no single station item %s", qPrintable(name));
    }
    return found.first();
}

// The names come back in row order, which may differ from the order inside an entry's
// streamerList. A stored list of Web, Studio shows here as Studio, Web.
QStringList checkedStations(SchedulerWindow& window)
{
    QStringList result;
    for (int row = 0; row < stations(window)->count(); ++row) {
        if (stations(window)->item(row)->checkState() == Qt::Checked) {
            result.append(stations(window)->item(row)->text());
        }
    }
    return result;
}

QStringList stationTexts(SchedulerWindow& window)
{
    QStringList result;
    for (int row = 0; row < stations(window)->count(); ++row) {
        result.append(stations(window)->item(row)->text());
    }
    return result;
}

// A left click on the item's check box, where the view's delegate toggles it.
void clickStation(SchedulerWindow& window, const QString& name)
{
    QListWidget* view = stations(window);
    QListWidgetItem* item = station(window, name);
    // The option repeats what the view's delegate would be given, so that the style can work out
    // where it draws the indicator. Without HasCheckIndicator the style reserves no place for a
    // check box and the click would miss it.
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.rect = view->visualItemRect(item);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = item->text();
    option.checkState = item->checkState();
    const QRect box = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
    // visualItemRect works in viewport coordinates, so the click must go to the viewport and not
    // to the view, whose frame would shift the point.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
}

// A click on a check box's or radio button's indicator: the widget spans the row, but only its
// indicator and text take clicks.
void clickIndicator(QAbstractButton* button)
{
    // Half the indicator plus one pixel lands inside it: a width of 13 gives x = 13 / 2 + 1 = 7.
    // The middle of the whole widget could lie right of the text, where a click does nothing.
    const int indicatorWidth = button->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(indicatorWidth / 2 + 1, button->height() / 2));
}

// A click on the check box in the "Enable" group's title.
void clickEnable(SchedulerWindow& window)
{
    // The Space key toggles a checkable group box and emits clicked just as the mouse does, which
    // spares working out where the style puts the title's check box.
    QTest::keyClick(child<QGroupBox>(window, "schedulerGroupBox"), Qt::Key_Space);
}

// Builds an entry that gives no warning by itself: it has a station, and it plays the loaded show
// rather than a file. A test then changes just the field it is about, so a box that appears must
// come from that change.
Entry entry(const QString& name, int action)
{
    Entry e;
    e.name = name;
    e.schedulerAction = action;
    e.schedulerInterval = SettingsManager::Weekly;
    e.time = QTime(6, 30, 0);
    e.date = QDate(2031, 7, 9);
    e.dayOfWeek = 2;
    e.dayOfMonth = 17;
    e.allStreamers = false;
    e.isEnabled = true;
    e.withStreaming = true;
    e.useSpecificShowFile = false;
    e.streamerList = {QStringLiteral("Studio")};
    return e;
}

// Flattens an entry into one string, so that whole lists can be compared with QCOMPARE and a
// failure prints the differing fields. Each arg call fills the lowest marker still left, so the
// calls must stay in the order of the format. The entry "Morning" begins as
// Morning|0|1|06:30:00|2031-07-09|2|Studio|17|0|1|1|0. A field left out here would go unnoticed by
// every "nothing changed" check.
QString describe(const Entry& e)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|%10|%11|%12|%13")
        .arg(e.name)
        .arg(e.schedulerAction)
        .arg(e.schedulerInterval)
        .arg(e.time.toString(QStringLiteral("HH:mm:ss")))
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

QStringList describeAll(const QList<Entry>& list)
{
    QStringList result;
    for (const Entry& e : list) {
        result.append(describe(e));
    }
    return result;
}

// isHidden tells whether the widget itself was hidden, whatever its parents do. isVisible would
// also be false for a widget whose window or group is not on screen.
bool isShown(SchedulerWindow& window, const char* name)
{
    return !child(window, name)->isHidden();
}

// isEnabled also takes in the parents: a widget inside a disabled group counts as off even if
// nobody disabled it directly.
bool isOn(SchedulerWindow& window, const char* name)
{
    return child(window, name)->isEnabled();
}

// The saved "Scheduler" array's first entry, read back by Python's own INI parser.
QString storedFirstEntryInFile(const QString& key)
{
    // A second parser shows what is really in the file, not what QSettings makes of its own
    // output. Setting optionxform to str keeps the case of keys, which configparser would
    // otherwise lower, and turning interpolation off leaves percent signs alone. After both levels
    // of escaping the key reads 1\allStreamers, the form QSettings gives the first element of an
    // array.
    const QString script = QStringLiteral("import configparser, sys\n"
                                          "p = configparser.ConfigParser(interpolation=None)\n"
                                          "p.optionxform = str\n"
                                          "p.read(sys.argv[1], encoding='utf-8')\n"
                                          "print(p['Scheduler']['1\\\\' + sys.argv[2]])\n");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, store()->getPath(), key});
    // A timeout or a failing script is returned as text instead of ending the run. The caller's
    // comparison then fails and prints Python's own error.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        return QStringLiteral("python failed: ") + QString::fromUtf8(python.readAllStandardError());
    }
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

} // namespace

// QTest runs every private slot as a test, except the fixture slots and those ending in _data,
// which supply the rows for the test of the same name. Because Q_OBJECT stands in a .cpp file, the
// .moc include at the end is needed for it to link.
class SchedulerWindowEditorTest : public QObject
{
    Q_OBJECT

private slots:
    // initTestCase runs once, while init and cleanup enclose each test function and, for tests
    // with data, each row. State left in the store by one row therefore does not reach the next.
    void initTestCase();
    void init();
    void cleanup();

    void visibilityFollowsTheAction_data();
    void visibilityFollowsTheAction();
    void intervalEnablesItsDayField_data();
    void intervalEnablesItsDayField();
    void showFileFieldsOnlyForASpecificShowFile();
    void enableBoxDisablesEverythingAndWritesAtOnce();
    void disabledEntryForAllStationsKeepsItsListDisabled();
    void stationChoiceEnablesTheListAndKeepsTheMarks();
    void checkingADisabledStationIsRefusedWithABox();
    void checkingAndUncheckingEditTheEntry();
    void checkingAStationThatIsGoneIsRecorded();
    void selectAllStoresWhatItShows();
    void everySlotWritesTheWorkingCopyAtOnce();
    void browseChoosesAShowFile();
    void validateSettingsWarns_data();
    void validateSettingsWarns();
    void onceEntryTheClocksSkipWarns_data();
    void onceEntryTheClocksSkipWarns();
    void warningsDoNotHoldTheOperation_data();
    void warningsDoNotHoldTheOperation();
    void saveWithoutStationsWarnsThenSaves();
    void stationListRefreshFollowsTheStationManager();
    void refreshWithoutAStoredEntryLeavesEveryStationUnchecked();
    void rowThatIsNotValidChangesNothing();

private:
    // The window shown, left alone by the answerer, on the given working-copy row.
    void open(SchedulerWindow& window, int row = 0);

    // Created in init and deleted in cleanup, so the dialogs it lists belong to the running test
    // or row alone.
    RavixTest::DialogAnswerer* m_answerer = nullptr;
    // Whether each answered box showed its text as plain text.
    QList<Qt::TextFormat> m_boxFormats;
    // Lives as long as the test object, unlike the answerer, so files written by one test stay
    // until the end of the run. Tests must use different file names.
    QTemporaryDir m_files;
};

void SchedulerWindowEditorTest::initTestCase()
{
    QCOMPARE(store()->init(QString()), SettingsManager::Success);
    store()->setDefaultSettings();
    QVERIFY(m_files.isValid());
}

// A failOnWarning pattern holds only for the running test, so it has to be set again here each
// time and not once in initTestCase.
void SchedulerWindowEditorTest::init()
{
    // A slot name that does not match its signal in Qt 6.4 would never run.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QMetaObject::connectSlotsByName: No matching signal")));
    // The disabled station stands between two enabled ones, so code that skips it must still reach
    // the row behind it. List rows follow this order: Studio 0, Backup 1, Web 2.
    SettingsManager::StationSettings studio;
    studio.name = QStringLiteral("Studio");
    studio.isEnabled = true;
    SettingsManager::StationSettings backup;
    backup.name = QStringLiteral("Backup");
    backup.isEnabled = false;
    SettingsManager::StationSettings web;
    web.name = QStringLiteral("Web");
    web.isEnabled = true;
    store()->stations = {studio, backup, web};
    // Rows 0, 1 and 2. Tests rely on these positions: row 0 is the one a new window starts on, and
    // row 1 is the one whose action is Start show, needed for the show file fields.
    store()->schedulers = {entry(QStringLiteral("Morning"), SettingsManager::StartStreaming),
                           entry(QStringLiteral("Noon"), SettingsManager::StartShow),
                           entry(QStringLiteral("Evening"), SettingsManager::StopStreaming)};
    // Writing the file now makes it agree with the memory, so a test can compare the file's bytes
    // before and after a cancelled edit.
    QCOMPARE(store()->saveToFile(), SettingsManager::Success);
    m_answerer = new RavixTest::DialogAnswerer(this);
    m_boxFormats.clear();
    // The chooser just looks on: it notes the text format while the box still exists and returns
    // no button of its own.
    m_answerer->setChooser([this](QMessageBox* box) -> QAbstractButton* {
        m_boxFormats.append(box->textFormat());
        return nullptr;
    });
}

void SchedulerWindowEditorTest::cleanup()
{
    // The prompts set by tests capture local variables by reference. cleanup also runs when a
    // check has ended a test early, so the prompt is dropped here and cannot be called after those
    // variables are gone.
    ShowFileDialog::setOpenPrompt({});
    delete m_answerer;
    m_answerer = nullptr;
}

void SchedulerWindowEditorTest::open(SchedulerWindow& window, int row)
{
    // This has to come before show: the answerer deals with dialogs that appear, and the window
    // under test must not be taken for one of them.
    m_answerer->leaveAlone(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A new window already stands on row 0, so only other rows need choosing. Choosing one makes
    // the window leave row 0, which runs the same checks as an operator's row change.
    if (row != 0) {
        child<QListWidget>(window, "schedulerListWidget")->setCurrentRow(row);
    }
}

void SchedulerWindowEditorTest::visibilityFollowsTheAction_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("withStreaming");
    QTest::addColumn<bool>("stationsShown");
    QTest::addColumn<QString>("checkBoxText"); // empty: the check box is hidden
    QTest::addColumn<bool>("showGroupShown");
    QTest::newRow("Start streaming") << 0 << true << true << "" << false;
    QTest::newRow("Stop streaming") << 1 << true << true << "" << false;
    QTest::newRow("Start recording") << 2 << true << false << "" << false;
    QTest::newRow("Stop recording") << 3 << true << false << "" << false;
    QTest::newRow("Start show with streaming") << 4 << true << true << "Start streaming" << true;
    // For the two show actions the stations matter only while streaming is part of the action, so
    // withStreaming decides whether they are shown. The streaming actions ignore the flag, and the
    // recording actions never show stations.
    QTest::newRow("Start show without streaming") << 4 << false << false << "Start streaming" << true;
    QTest::newRow("Stop show with streaming") << 5 << true << true << "Stop streaming" << false;
    QTest::newRow("Stop show without streaming") << 5 << false << false << "Stop streaming" << false;
    // The combo box offers 0 to 5, so this value can only come from the stored settings. The
    // window must open with it and keep it unchanged.
    QTest::newRow("hand-edited action 9") << 9 << true << false << "" << false;
}

void SchedulerWindowEditorTest::visibilityFollowsTheAction()
{
    QFETCH(int, action);
    QFETCH(bool, withStreaming);
    QFETCH(bool, stationsShown);
    QFETCH(QString, checkBoxText);
    QFETCH(bool, showGroupShown);
    Entry first = store()->schedulers.at(0);
    first.withStreaming = withStreaming;
    // A value the combo box does not have must be in the store before the window is built. The
    // others are chosen in the combo box below, so that its slot does the work; row 0 matches the
    // stored action already and checks the state right after opening.
    if (action > 5) {
        first.schedulerAction = action;
    }
    store()->schedulers[0] = first;
    SchedulerWindow window;
    open(window);
    SchedulerWindowProbe probe(window);
    if (action <= 5) {
        child<QComboBox>(window, "actionComboBox")->setCurrentIndex(action);
    }
    QCOMPARE(probe.workingCopy().at(0).schedulerAction, action);

    // The five station widgets have to appear and vanish together. The name is passed as the
    // message, so a failure says which one differed.
    const auto checkVisibility = [&](bool stationsExpected) {
        for (const char* name : {"allStreamersRadioButton", "selectedStreamersRadioButton", "streamerListWidget",
                                 "selectAllStreamersButton", "deselectAllStreamersButton"}) {
            QVERIFY2(isShown(window, name) == stationsExpected, name);
        }
    };
    checkVisibility(stationsShown);
    auto* withStreamingBox = child<QCheckBox>(window, "withStreamingCheckBox");
    QCOMPARE(!withStreamingBox->isHidden(), !checkBoxText.isEmpty());
    if (!checkBoxText.isEmpty()) {
        QCOMPARE(withStreamingBox->text(), checkBoxText);
    }
    QCOMPARE(isShown(window, "showSourceGroupBox"), showGroupShown);

    if (action == SettingsManager::StartShow || action == SettingsManager::StopShow) {
        // Regression: a slot named after checkStateChanged never ran in Qt 6.4.
        clickIndicator(withStreamingBox);
        // Two clicks flip the flag and restore it. In the row "Start show with streaming" the
        // stations go from shown to hidden and back to shown, which proves that the slot updates
        // the copy and the visibility together.
        QCOMPARE(probe.workingCopy().at(0).withStreaming, !withStreaming);
        checkVisibility(!stationsShown);
        clickIndicator(withStreamingBox);
        QCOMPARE(probe.workingCopy().at(0).withStreaming, withStreaming);
        checkVisibility(stationsShown);
    }
}

void SchedulerWindowEditorTest::intervalEnablesItsDayField_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("dayOfWeek");
    QTest::addColumn<bool>("dayOfMonth");
    QTest::addColumn<bool>("date");
    QTest::newRow("Daily") << 0 << false << false << false;
    QTest::newRow("Weekly") << 1 << true << false << false;
    QTest::newRow("Monthly") << 2 << false << true << false;
    QTest::newRow("Once") << 3 << false << false << true;
    // A value outside the list leaves the editors as a fresh editor has them.
    QTest::newRow("hand-edited interval 7") << 7 << true << false << true;
}

void SchedulerWindowEditorTest::intervalEnablesItsDayField()
{
    QFETCH(int, interval);
    QFETCH(bool, dayOfWeek);
    QFETCH(bool, dayOfMonth);
    QFETCH(bool, date);
    // Stored before the window is built, so an interval outside the list is met while loading, the
    // only way it can get there.
    store()->schedulers[0].schedulerInterval = interval;
    SchedulerWindow window;
    open(window);
    if (interval <= SettingsManager::Once) {
        // Through the operator's choice, from another interval.
        auto* intervals = child<QComboBox>(window, "intervalComboBox");
        // The combo box already shows the stored interval, and choosing the same index again emits
        // nothing. The detour forces a real change: Once goes 3, then (3 + 1) % 4 = 0, then 3
        // again.
        intervals->setCurrentIndex((interval + 1) % 4);
        intervals->setCurrentIndex(interval);
    }
    SchedulerWindowProbe probe(window);
    QCOMPARE(probe.workingCopy().at(0).schedulerInterval, interval);
    QCOMPARE(isOn(window, "dayOfWeekComboBox"), dayOfWeek);
    QCOMPARE(isOn(window, "dayOfMonthSpinBox"), dayOfMonth);
    QCOMPARE(isOn(window, "dateEdit"), date);
    // The time applies to every interval, so its editor stays on in each row of the data, the
    // value outside the list included.
    QVERIFY(isOn(window, "timeEdit"));
    const QList<QPair<const char*, const char*>> labels = {{"dayOfWeekLabel", "dayOfWeekComboBox"},
                                                           {"dayOfMonthLabel", "dayOfMonthSpinBox"},
                                                           {"dateLabel", "dateEdit"},
                                                           {"timeLabel", "timeEdit"}};
    // Each label must be greyed out together with its editor. The comparison is between the two,
    // so it holds for every row without more columns in the data.
    for (const auto& [label, editor] : labels) {
        QVERIFY2(isOn(window, label) == isOn(window, editor), label);
    }
}

void SchedulerWindowEditorTest::showFileFieldsOnlyForASpecificShowFile()
{
    SchedulerWindow window;
    open(window, 1); // "Noon", Start show with the loaded show
    SchedulerWindowProbe probe(window);
    QVERIFY(!isOn(window, "showFilePathLineEdit"));
    QVERIFY(!isOn(window, "browseShowFileButton"));
    clickIndicator(child<QRadioButton>(window, "useSpecificShowRadioButton"));
    QVERIFY(probe.workingCopy().at(1).useSpecificShowFile);
    QVERIFY(isOn(window, "showFilePathLineEdit"));
    QVERIFY(isOn(window, "browseShowFileButton"));

    // Every other action disables them, even with the specific file chosen.
    auto* actions = child<QComboBox>(window, "actionComboBox");
    // Going through all actions must not clear the choice of a specific file: when the loop
    // reaches Start show, the fields come on again without another click on the radio button.
    for (int action = 0; action < actions->count(); ++action) {
        actions->setCurrentIndex(action);
        const bool expected = action == SettingsManager::StartShow;
        QVERIFY2(isOn(window, "showFilePathLineEdit") == expected, qPrintable(actions->currentText()));
        QVERIFY2(isOn(window, "browseShowFileButton") == expected, qPrintable(actions->currentText()));
    }
    // The loop ends on the last action, for which the fields are off anyway. Back on Start show,
    // the checks below depend on the radio button alone.
    actions->setCurrentIndex(SettingsManager::StartShow);
    clickIndicator(child<QRadioButton>(window, "useDefaultShowRadioButton"));
    QVERIFY(!probe.workingCopy().at(1).useSpecificShowFile);
    QVERIFY(!isOn(window, "showFilePathLineEdit"));
    QVERIFY(!isOn(window, "browseShowFileButton"));
}

void SchedulerWindowEditorTest::enableBoxDisablesEverythingAndWritesAtOnce()
{
    // A fresh editor has the day of the week enabled, so Monthly makes a difference: switching the
    // entry on again must bring back the state that belongs to its interval and not the starting
    // state.
    store()->schedulers[0].schedulerInterval = SettingsManager::Monthly;
    SchedulerWindow window;
    open(window);
    SchedulerWindowProbe probe(window);
    auto* enable = child<QGroupBox>(window, "schedulerGroupBox");
    clickEnable(window);
    QVERIFY(!enable->isChecked());
    QVERIFY(!probe.workingCopy().at(0).isEnabled);
    const QList<QWidget*> inside = enable->findChildren<QWidget*>();
    // Guards the loop below, which would pass without checking a thing if the group had no
    // children. The search goes through all levels, so widgets in nested groups count too.
    QVERIFY(inside.size() > 20);
    for (QWidget* widget : inside) {
        QVERIFY2(!widget->isEnabled(), qPrintable(widget->objectName()));
    }

    clickEnable(window);
    QVERIFY(probe.workingCopy().at(0).isEnabled);
    // Switching the group on must not switch on every editor inside it. With Monthly, the day of
    // the month and the time are on, while the day of the week and the date stay off.
    QVERIFY(isOn(window, "dayOfMonthSpinBox"));
    QVERIFY(isOn(window, "dayOfMonthLabel"));
    QVERIFY(!isOn(window, "dayOfWeekComboBox"));
    QVERIFY(!isOn(window, "dateEdit"));
    QVERIFY(isOn(window, "timeEdit"));
    QVERIFY(isOn(window, "streamerListWidget"));
    QVERIFY(isOn(window, "selectAllStreamersButton"));
    QVERIFY(isOn(window, "actionComboBox"));
    QCOMPARE(store()->schedulers.at(0).isEnabled, true);
}

void SchedulerWindowEditorTest::disabledEntryForAllStationsKeepsItsListDisabled()
{
    // The entry is loaded while disabled, so the rule that all stations need no list has to be
    // applied when the group is switched on, not just when a radio button is clicked.
    store()->schedulers[0].isEnabled = false;
    store()->schedulers[0].allStreamers = true;
    SchedulerWindow window;
    open(window);
    QVERIFY(child<QRadioButton>(window, "allStreamersRadioButton")->isChecked());
    QVERIFY(!child<QRadioButton>(window, "selectedStreamersRadioButton")->isChecked());
    clickEnable(window);
    QVERIFY(isOn(window, "allStreamersRadioButton"));
    QVERIFY(!isOn(window, "streamerListWidget"));
    QVERIFY(!isOn(window, "selectAllStreamersButton"));
    QVERIFY(!isOn(window, "deselectAllStreamersButton"));
}

void SchedulerWindowEditorTest::stationChoiceEnablesTheListAndKeepsTheMarks()
{
    SchedulerWindow window;
    open(window);
    SchedulerWindowProbe probe(window);
    QVERIFY(isOn(window, "streamerListWidget"));
    clickIndicator(child<QRadioButton>(window, "allStreamersRadioButton"));
    QVERIFY(probe.workingCopy().at(0).allStreamers);
    for (const char* name : {"streamerListWidget", "selectAllStreamersButton", "deselectAllStreamersButton"}) {
        QVERIFY2(!isOn(window, name), name);
    }
    // Choosing all stations disables the list but clears no marks, so an operator who switches
    // back finds the earlier choice, both in the list and in the entry.
    QCOMPARE(checkedStations(window), QStringList({"Studio"}));
    clickIndicator(child<QRadioButton>(window, "selectedStreamersRadioButton"));
    QVERIFY(!probe.workingCopy().at(0).allStreamers);
    for (const char* name : {"streamerListWidget", "selectAllStreamersButton", "deselectAllStreamersButton"}) {
        QVERIFY2(isOn(window, name), name);
    }
    QCOMPARE(checkedStations(window), QStringList({"Studio"}));
    QCOMPARE(probe.workingCopy().at(0).streamerList, QStringList({"Studio"}));
}

void SchedulerWindowEditorTest::checkingADisabledStationIsRefusedWithABox()
{
    // The name with markup shows as its characters, in the list and in the box.
    store()->stations[1].name = QStringLiteral("<b>Backup</b>");
    SchedulerWindow window;
    open(window);
    SchedulerWindowProbe probe(window);
    QCOMPARE(stationTexts(window), QStringList({"Studio", "<b>Backup</b>", "Web"}));
    clickStation(window, QStringLiteral("<b>Backup</b>"));
    // A refusal takes the mark back and leaves the entry as it was.
    QCOMPARE(station(window, QStringLiteral("<b>Backup</b>"))->checkState(), Qt::Unchecked);
    QCOMPARE(probe.workingCopy().at(0).streamerList, QStringList({"Studio"}));
    const auto dialogs = m_answerer->dialogs();
    // Taking the mark back changes the item once more. If that change were treated as another
    // attempt, a second box would show up here.
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().title, QStringLiteral("Info"));
    QCOMPARE(dialogs.first().text,
             QStringLiteral("Station <b>Backup</b> is disabled. Therfore it cannot be added to the scheduler."));
    QCOMPARE(dialogs.first().icon, QMessageBox::Warning);
    QCOMPARE(dialogs.first().buttonTexts, QStringList({"OK"}));
    // With the automatic text format a message box would render the tags and show the name in
    // bold. Plain text shows the name as the station has it.
    QCOMPARE(m_boxFormats, QList<Qt::TextFormat>({Qt::PlainText}));
}

void SchedulerWindowEditorTest::checkingAndUncheckingEditTheEntry()
{
    SchedulerWindow window;
    open(window);
    SchedulerWindowProbe probe(window);
    clickStation(window, QStringLiteral("Web"));
    QCOMPARE(station(window, QStringLiteral("Web"))->checkState(), Qt::Checked);
    QCOMPARE(probe.workingCopy().at(0).streamerList, QStringList({"Studio", "Web"}));

    // Written straight into the copy, so the list still shows Web as checked. Unchecking must
    // remove every occurrence of the name: Web, Studio, Web becomes Studio, and no second Web may
    // remain.
    probe.workingCopy()[0].streamerList = {QStringLiteral("Web"), QStringLiteral("Studio"), QStringLiteral("Web")};
    clickStation(window, QStringLiteral("Web"));
    QCOMPARE(station(window, QStringLiteral("Web"))->checkState(), Qt::Unchecked);
    QCOMPARE(probe.workingCopy().at(0).streamerList, QStringList({"Studio"}));
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void SchedulerWindowEditorTest::checkingAStationThatIsGoneIsRecorded()
{
    SchedulerWindow window;
    open(window);
    SchedulerWindowProbe probe(window);
    // Only the store changes, so the list still has an item in row 2 with no station behind it.
    store()->stations.removeLast(); // "Web", removed behind the dialog's back
    // Has to exist before the click, since it must be there when the slot writes its message.
    RavixTest::LogCapture log;
    clickStation(window, QStringLiteral("Web"));
    QCOMPARE(station(window, QStringLiteral("Web"))->checkState(), Qt::Unchecked);
    QCOMPARE(probe.workingCopy().at(0).streamerList, QStringList({"Studio"}));
    QCOMPARE(window.getLastErrorCode(), 1);
    const QString message =
        QStringLiteral("SchedulerWindow::on_streamerListWidget_itemChanged: Streamer Web does not exist");
    QCOMPARE(window.getLastErrorMessage(), message);
    QVERIFY(log.hasMessage(QtCriticalMsg, message));
    // A missing station is an error for the log and the window's last error. Only a disabled
    // station is explained to the operator in a box.
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void SchedulerWindowEditorTest::selectAllStoresWhatItShows()
{
    // A disabled station named in the stored entry shows checked when the entry opens.
    store()->schedulers[0].streamerList = {QStringLiteral("Backup")};
    SchedulerWindow window;
    open(window);
    SchedulerWindowProbe probe(window);
    QCOMPARE(checkedStations(window), QStringList({"Backup"}));
    QTest::mouseClick(child<QPushButton>(window, "selectAllStreamersButton"), Qt::LeftButton);
    // Selecting all marks the enabled stations and also removes the mark from the disabled Backup,
    // so the list and the entry agree. Keeping that mark would let the two drift apart.
    QCOMPARE(checkedStations(window), QStringList({"Studio", "Web"}));
    QCOMPARE(probe.workingCopy().at(0).streamerList, QStringList({"Studio", "Web"}));

    // Regression: the disabled station stayed marked and the next row change stored it again.
    auto* schedulers = child<QListWidget>(window, "schedulerListWidget");
    // Leaving the row and coming back stores and reloads the entry, so a mark that differed from
    // the copy would show up now.
    schedulers->setCurrentRow(1);
    schedulers->setCurrentRow(0);
    QCOMPARE(probe.workingCopy().at(0).streamerList, QStringList({"Studio", "Web"}));
    QCOMPARE(checkedStations(window), QStringList({"Studio", "Web"}));

    QTest::mouseClick(child<QPushButton>(window, "deselectAllStreamersButton"), Qt::LeftButton);
    QVERIFY(checkedStations(window).isEmpty());
    QVERIFY(probe.workingCopy().at(0).streamerList.isEmpty());

    // A station list that shrank behind the dialog's back: the item without a station stays
    // unchecked.
    store()->stations.removeLast();
    // The list still has three items while the store has Studio and Backup. Studio is enabled and
    // gets its mark, Backup is disabled, and Web's row 2 has no station, which leaves Studio
    // alone.
    QTest::mouseClick(child<QPushButton>(window, "selectAllStreamersButton"), Qt::LeftButton);
    QCOMPARE(checkedStations(window), QStringList({"Studio"}));
    QCOMPARE(probe.workingCopy().at(0).streamerList, QStringList({"Studio"}));
}

void SchedulerWindowEditorTest::everySlotWritesTheWorkingCopyAtOnce()
{
    // Both snapshots are taken before the window exists, so changes made by merely opening it
    // would be noticed too.
    const QByteArray fileBefore = RavixTest::readFile(store()->getPath());
    const QStringList storedBefore = describeAll(store()->schedulers);
    SchedulerWindow window;
    open(window, 1); // "Noon", Start show
    SchedulerWindowProbe probe(window);
    // Looks the entry up anew on each call, so every check sees the present copy and not a value
    // read before the edit.
    const auto current = [&probe]() -> const Entry& { return probe.workingCopy().at(1); };

    // Every value set below differs from the one entry() gives, such as 17 to 31 for the day of
    // the month. An unchanged value would emit no signal and the slot would not run. Once disables
    // the two day editors, but setting them from code still works and must still be written.
    child<QComboBox>(window, "intervalComboBox")->setCurrentIndex(SettingsManager::Once);
    QCOMPARE(current().schedulerInterval, int(SettingsManager::Once));
    child<QComboBox>(window, "dayOfWeekComboBox")->setCurrentIndex(6);
    QCOMPARE(current().dayOfWeek, 6);
    child<QSpinBox>(window, "dayOfMonthSpinBox")->setValue(31);
    QCOMPARE(current().dayOfMonth, 31);
    child<QTimeEdit>(window, "timeEdit")->setTime(QTime(21, 5, 9));
    QCOMPARE(current().time, QTime(21, 5, 9));
    child<QDateEdit>(window, "dateEdit")->setDate(QDate(2030, 2, 28));
    QCOMPARE(current().date, QDate(2030, 2, 28));
    clickIndicator(child<QRadioButton>(window, "useSpecificShowRadioButton"));
    QVERIFY(current().useSpecificShowFile);
    // Clicked before the action changes, because Stop recording hides this check box. The order of
    // these steps matters.
    clickIndicator(child<QCheckBox>(window, "withStreamingCheckBox"));
    QVERIFY(!current().withStreaming);
    child<QComboBox>(window, "actionComboBox")->setCurrentIndex(SettingsManager::StopRecording);
    QCOMPARE(current().schedulerAction, int(SettingsManager::StopRecording));

    // Cancelling throws the working copy away: neither the store in memory nor the file may show
    // traces of the edits above.
    QTest::mouseClick(child<QPushButton>(window, "cancelButton"), Qt::LeftButton);
    QVERIFY(!window.isVisible());
    QCOMPARE(describeAll(store()->schedulers), storedBefore);
    QCOMPARE(RavixTest::readFile(store()->getPath()), fileBefore);
}

void SchedulerWindowEditorTest::browseChoosesAShowFile()
{
    struct Asked {
        QString title;
        QString folder;
        QString filter;
    };
    QList<Asked> asked;
    QString answer;
    // The lambda reads answer when it is called, so a test step sets the next reply simply by
    // assigning to it. Without a parent it returns a text that cannot match the expected path, and
    // the checks fail.
    ShowFileDialog::setOpenPrompt(
        [&](QWidget* parent, const QString& title, const QString& folder, const QString& filter) {
            if (parent == nullptr) {
                return QStringLiteral("no parent");
            }
            asked.append({title, folder, filter});
            return answer;
        });
    // The browse button is enabled only for a specific show file, and a click on a disabled button
    // does nothing, so this must be stored before the window opens.
    store()->schedulers[1].useSpecificShowFile = true;
    SchedulerWindow window;
    open(window, 1);
    SchedulerWindowProbe probe(window);
    auto* path = child<QLineEdit>(window, "showFilePathLineEdit");
    auto* browse = child<QPushButton>(window, "browseShowFileButton");

    // Not opened or checked: a file that is not there is taken as chosen.
    answer = m_files.filePath(QStringLiteral("shows/morning.rvs"));
    QTest::mouseClick(browse, Qt::LeftButton);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.at(0).title, QStringLiteral("Select Show File"));
    QCOMPARE(asked.at(0).filter, QStringLiteral("RAVIX Show Files (*.rvs *.ravixshow)"));
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QCOMPARE(asked.at(0).folder, dataFolder);
    // Makes sure that the folder belongs to the test's own environment. The message prints the
    // folder that was found instead.
    QVERIFY2(dataFolder.startsWith(qEnvironmentVariable("XDG_DATA_HOME") + QLatin1Char('/')), qPrintable(dataFolder));
    QCOMPARE(path->text(), answer);
    QCOMPARE(probe.workingCopy().at(1).showFilePath, answer);

    const QString chosen = answer;
    answer.clear(); // cancelled
    QTest::mouseClick(browse, Qt::LeftButton);
    QCOMPARE(asked.size(), 2);
    // The second prompt starts where the chosen file lies, although that folder does not exist:
    // shows/morning.rvs leads to shows.
    QCOMPARE(asked.at(1).folder, m_files.filePath(QStringLiteral("shows")));
    QCOMPARE(path->text(), chosen);
    QCOMPARE(probe.workingCopy().at(1).showFilePath, chosen);
    // A path cannot be typed, so the field and the entry change together through the browse
    // button.
    QVERIFY(path->isReadOnly());
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void SchedulerWindowEditorTest::validateSettingsWarns_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("allStreamers");
    QTest::addColumn<bool>("withStreaming");
    QTest::addColumn<QStringList>("streamerList");
    QTest::addColumn<bool>("useSpecificShowFile");
    QTest::addColumn<QString>("showFilePath"); // "existing" is a show file the test made
    QTest::addColumn<QString>("warning");      // empty: no box

    const QString noStations =
        QStringLiteral("No stations selected for scheduler Morning. The scheduler will not be executed.");
    const QString noShowFile = QStringLiteral(
        "No show file selected for scheduler Morning. The currently loaded show will be played instead.");
    const QStringList none;
    const QStringList studio({"Studio"});
    // Missing stations matter only when the action streams and not all stations are chosen. The
    // recording rows and the row without streaming therefore expect no box even with an empty
    // list.
    QTest::newRow("Start streaming, no station") << 0 << false << true << none << false << "" << noStations;
    QTest::newRow("Stop streaming, no station") << 1 << false << true << none << false << "" << noStations;
    QTest::newRow("Start streaming, all stations") << 0 << true << true << none << false << "" << "";
    QTest::newRow("Start recording, no station") << 2 << false << true << none << false << "" << "";
    QTest::newRow("Stop show with streaming, no station") << 5 << false << true << none << false << "" << noStations;
    // A specific show file without a path is no problem here, because the file is looked at only
    // for Start show.
    QTest::newRow("Stop show without streaming") << 5 << false << false << none << true << "" << "";
    QTest::newRow("Start show, no path") << 4 << false << true << studio << true << "" << noShowFile;
    QTest::newRow("Start show, missing path")
        << 4 << true << true << none << true << "/no/such/show.rvs"
        << "Show file for scheduler Morning does not exist:\n/no/such/show.rvs";
    QTest::newRow("Start show, existing file") << 4 << false << true << studio << true << "existing" << "";
    QTest::newRow("Start show, loaded show, no path") << 4 << false << true << studio << false << "" << "";
    // Both problems apply, yet only the station warning is expected: it is checked first, and one
    // call shows one box at most.
    QTest::newRow("Start show, no station and no path") << 4 << false << true << none << true << "" << noStations;
}

void SchedulerWindowEditorTest::validateSettingsWarns()
{
    QFETCH(int, action);
    QFETCH(bool, allStreamers);
    QFETCH(bool, withStreaming);
    QFETCH(QStringList, streamerList);
    QFETCH(bool, useSpecificShowFile);
    QFETCH(QString, showFilePath);
    QFETCH(QString, warning);
    // The data rows hold a word instead of a path, since the temporary folder's name is known only
    // at run time. The file is written here, so it exists when the settings are checked.
    if (showFilePath == QLatin1String("existing")) {
        showFilePath = m_files.filePath(QStringLiteral("evening.rvs"));
        QVERIFY(RavixTest::writeFile(showFilePath, QByteArrayLiteral("{\"tracks\": []}")));
    }
    SchedulerWindow window;
    SchedulerWindowProbe probe(window);
    // The fields are set directly in the working copy, without going through the widgets, and the
    // window is never shown. This tests the check alone.
    Entry& e = probe.workingCopy()[0];
    e.schedulerAction = action;
    e.allStreamers = allStreamers;
    e.withStreaming = withStreaming;
    e.streamerList = streamerList;
    e.useSpecificShowFile = useSpecificShowFile;
    e.showFilePath = showFilePath;
    // The result is true even when a warning appears: a warning informs the operator and does not
    // stop what follows.
    QVERIFY(probe.validateSettings());
    const auto dialogs = m_answerer->dialogs();
    if (warning.isEmpty()) {
        // value(0) gives a default entry when the list is empty, where first() would not be
        // allowed, so the message can be built either way.
        QVERIFY2(dialogs.isEmpty(), qPrintable(dialogs.value(0).text));
        return;
    }
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().title, QStringLiteral("Warning"));
    QCOMPARE(dialogs.first().text, warning);
    QCOMPARE(dialogs.first().buttonTexts, QStringList({"OK"}));
    QCOMPARE(dialogs.first().icon, QMessageBox::Warning);
    QCOMPARE(m_boxFormats, QList<Qt::TextFormat>({Qt::PlainText}));
}

void SchedulerWindowEditorTest::onceEntryTheClocksSkipWarns_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<bool>("warns");
    // Berlin skips 02:00 to 03:00 on 29 March 2026.
    QTest::newRow("once, in the gap") << int(SettingsManager::Once) << QTime(2, 30, 0) << true;
    // One second before the clocks change is still a real time: 01:59:59 is followed directly by
    // 03:00:00.
    QTest::newRow("once, before the gap") << int(SettingsManager::Once) << QTime(1, 59, 59) << false;
    // A daily entry runs on the days that have the time.
    QTest::newRow("daily, in the gap") << int(SettingsManager::Daily) << QTime(2, 30, 0) << false;
}

void SchedulerWindowEditorTest::onceEntryTheClocksSkipWarns()
{
    // A Once entry at a time the clocks skip was lost without a word.
    QFETCH(int, interval);
    QFETCH(QTime, time);
    QFETCH(bool, warns);
    // Kept for the whole test, because both the window's check and the expected text further down
    // depend on the local time zone.
    const LocalZone berlin("Europe/Berlin");
    SchedulerWindow window;
    SchedulerWindowProbe probe(window);
    Entry& e = probe.workingCopy()[0];
    // Recording needs neither stations nor a show file, so the skipped time is the only thing left
    // to warn about.
    e.schedulerAction = SettingsManager::StartRecording;
    e.schedulerInterval = interval;
    e.date = QDate(2026, 3, 29);
    e.time = time;
    QVERIFY(probe.validateSettings());
    const auto dialogs = m_answerer->dialogs();
    if (!warns) {
        QVERIFY2(dialogs.isEmpty(), qPrintable(dialogs.value(0).text));
        return;
    }
    const QLocale locale = QLocale::system();
    // The message names 03:00:00, the first second that exists again, and not 03:30, which would
    // be the entered 02:30 moved on by an hour. The date is written in the system's short format,
    // so the expected text is built with the same locale instead of being fixed.
    const QString after = locale.toString(QDateTime(QDate(2026, 3, 29), QTime(3, 0, 0)),
                                          locale.dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm:ss"));
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().title, QStringLiteral("Warning"));
    QCOMPARE(dialogs.first().text, QStringLiteral("The date and time of scheduler Morning do not exist in the local "
                                                  "time zone: the clocks skip them. The scheduler will run at %1, the "
                                                  "first second after the change.")
                                       .arg(after));
    QCOMPARE(dialogs.first().icon, QMessageBox::Warning);
}

void SchedulerWindowEditorTest::warningsDoNotHoldTheOperation_data()
{
    // Holds either "row" or the object name of the button to click, which the test passes straight
    // to child().
    QTest::addColumn<QString>("operation");
    QTest::newRow("row change") << "row";
    QTest::newRow("add") << "addSchedulerButton";
    QTest::newRow("duplicate") << "duplicateSchedulerButton";
}

void SchedulerWindowEditorTest::warningsDoNotHoldTheOperation()
{
    QFETCH(QString, operation);
    // Emptied before the window is built, so the entry the operator leaves is the one that lacks
    // stations.
    store()->schedulers[0].streamerList.clear();
    SchedulerWindow window;
    open(window);
    SchedulerWindowProbe probe(window);
    if (operation == QLatin1String("row")) {
        child<QListWidget>(window, "schedulerListWidget")->setCurrentRow(2);
        QCOMPARE(probe.currentRow(), 2);
    } else {
        QTest::mouseClick(child<QPushButton>(window, qPrintable(operation)), Qt::LeftButton);
        // Three entries become four and the new one, in row 3, is selected, although leaving
        // "Morning" raised a warning.
        QCOMPARE(probe.workingCopy().size(), 4);
        QCOMPARE(probe.currentRow(), 3);
    }
    const auto dialogs = m_answerer->dialogs();
    // Exactly one box, for the entry being left. A check that ran again during the same operation
    // would give a second one.
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().text,
             QStringLiteral("No stations selected for scheduler Morning. The scheduler will not be executed."));
    QVERIFY(probe.workingCopy().at(0).streamerList.isEmpty());
}

void SchedulerWindowEditorTest::saveWithoutStationsWarnsThenSaves()
{
    SchedulerWindow window;
    open(window);
    // Set up before the save button is clicked; a spy counts only what is emitted after it was
    // created.
    QSignalSpy changed(&window, &SchedulerWindow::schedulerSettingsChangedSignal);
    QTest::mouseClick(child<QPushButton>(window, "deselectAllStreamersButton"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(window, "saveButton"), Qt::LeftButton);
    const auto dialogs = m_answerer->dialogs();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().title, QStringLiteral("Warning"));
    QCOMPARE(dialogs.first().text,
             QStringLiteral("No stations selected for scheduler Morning. The scheduler will not be executed."));
    // The save goes all the way through in spite of the warning: one signal, the window closed,
    // and the empty list in the store and in the file.
    QCOMPARE(changed.count(), 1);
    QVERIFY(!window.isVisible());
    QVERIFY(store()->schedulers.at(0).streamerList.isEmpty());
    QCOMPARE(storedFirstEntryInFile(QStringLiteral("allStreamers")), QStringLiteral("false"));
    // QSettings writes an empty list as "@Invalid()".
    const QString storedList = storedFirstEntryInFile(QStringLiteral("streamerList"));
    QVERIFY2(storedList.isEmpty() || storedList == QLatin1String("@Invalid()"), qPrintable(storedList));
}

void SchedulerWindowEditorTest::stationListRefreshFollowsTheStationManager()
{
    // Night is not a station yet. It is in the stored entry so that the refresh can mark it as
    // soon as a station of that name appears.
    store()->schedulers[0].streamerList = {QStringLiteral("Web"), QStringLiteral("Night"), QStringLiteral("Studio")};
    SchedulerWindow window;
    StreamerWindow stationManager;
    connect(&stationManager, &StreamerWindow::streamerSettingsChangedSignal, &window,
            &SchedulerWindow::updateStreamerListSlot);
    SchedulerWindowProbe probe(window);
    // The working copy is not where the marks come from.
    probe.workingCopy()[0].streamerList = {QStringLiteral("Studio A")};

    // The rename leaves the stored name Studio without a station, while the working copy holds the
    // new name. If the marks came from the copy, Studio A would be checked.
    store()->stations[0].name = QStringLiteral("Studio A");
    SettingsManager::StationSettings night;
    night.name = QStringLiteral("Night");
    night.isEnabled = true;
    store()->stations.append(night);
    QSignalSpy refreshed(&window, &SchedulerWindow::streamerListUpdatedSignal);
    // The station manager is never shown; emitting its signal is enough to test the connection.
    // The slot runs before emit returns, so the result can be checked on the next line.
    emit stationManager.streamerSettingsChangedSignal();
    QCOMPARE(refreshed.count(), 1);
    QCOMPARE(stationTexts(window), QStringList({"Studio A", "Backup", "Web", "Night"}));
    // The stored Web and Night have matching stations and are checked in row order. Studio matches
    // no item any more and is passed over.
    QCOMPARE(checkedStations(window), QStringList({"Web", "Night"}));
    for (int row = 0; row < stations(window)->count(); ++row) {
        // The exact flags matter: items can be checked, but not selected, edited or dragged.
        QCOMPARE(stations(window)->item(row)->flags(), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    }
}

void SchedulerWindowEditorTest::refreshWithoutAStoredEntryLeavesEveryStationUnchecked()
{
    SchedulerWindow window;
    open(window);
    SchedulerWindowProbe probe(window);
    QTest::mouseClick(child<QPushButton>(window, "addSchedulerButton"), Qt::LeftButton);
    // The new entry is in row 3 of the working copy, while the store still ends at row 2.
    QCOMPARE(probe.currentRow(), 3);
    probe.workingCopy()[3].streamerList = {QStringLiteral("Studio")};
    window.updateStreamerListSlot();
    QCOMPARE(stationTexts(window), QStringList({"Studio", "Backup", "Web"}));
    QVERIFY(checkedStations(window).isEmpty());
    // An entry that has not been saved yet is a normal case and not an error. The list is filled
    // with all stations, none of them marked, even though the working copy names Studio.
    QCOMPARE(window.getLastErrorCode(), 0);
}

void SchedulerWindowEditorTest::rowThatIsNotValidChangesNothing()
{
    bool prompted = false;
    ShowFileDialog::setOpenPrompt([&](QWidget*, const QString&, const QString&, const QString&) {
        prompted = true;
        return QStringLiteral("/shows/x.rvs");
    });
    SchedulerWindow window;
    SchedulerWindowProbe probe(window);
    // Kept as a pointer across the calls below, which is possible because no handler may rebuild
    // the list while the row is not valid.
    QListWidgetItem* web = station(window, QStringLiteral("Web"));
    // Calls a slot by its name and runs it before returning. invokeMethod returns false for an
    // unknown name or wrong arguments, so a renamed slot fails the test instead of being skipped.
    const auto call = [&window](const char* slot, QGenericArgument argument = QGenericArgument()) {
        return QMetaObject::invokeMethod(&window, slot, Qt::DirectConnection, argument);
    };
    const QTime time(1, 2, 3);
    const QDate date(2029, 1, 1);
    // The name of each pair is also used in the expected error message, so it must be exactly the
    // name of the slot that the function runs.
    const QList<QPair<const char*, std::function<bool()>>> handlers = {
        {"on_schedulerGroupBox_clicked", [&] { return call("on_schedulerGroupBox_clicked", Q_ARG(bool, false)); }},
        {"on_actionComboBox_currentIndexChanged",
         [&] { return call("on_actionComboBox_currentIndexChanged", Q_ARG(int, 2)); }},
        {"on_intervalComboBox_currentIndexChanged",
         [&] { return call("on_intervalComboBox_currentIndexChanged", Q_ARG(int, 0)); }},
        {"on_dayOfWeekComboBox_currentIndexChanged",
         [&] { return call("on_dayOfWeekComboBox_currentIndexChanged", Q_ARG(int, 5)); }},
        {"on_dayOfMonthSpinBox_valueChanged", [&] { return call("on_dayOfMonthSpinBox_valueChanged", Q_ARG(int, 3)); }},
        {"on_timeEdit_timeChanged", [&] { return call("on_timeEdit_timeChanged", Q_ARG(QTime, time)); }},
        {"on_dateEdit_dateChanged", [&] { return call("on_dateEdit_dateChanged", Q_ARG(QDate, date)); }},
        {"on_withStreamingCheckBox_stateChanged",
         [&] { return call("on_withStreamingCheckBox_stateChanged", Q_ARG(int, Qt::Unchecked)); }},
        {"on_useDefaultShowRadioButton_clicked",
         [&] { return call("on_useDefaultShowRadioButton_clicked", Q_ARG(bool, true)); }},
        {"on_useSpecificShowRadioButton_clicked",
         [&] { return call("on_useSpecificShowRadioButton_clicked", Q_ARG(bool, true)); }},
        {"on_browseShowFileButton_clicked", [&] { return call("on_browseShowFileButton_clicked"); }},
        {"on_allStreamersRadioButton_clicked",
         [&] { return call("on_allStreamersRadioButton_clicked", Q_ARG(bool, true)); }},
        {"on_selectedStreamersRadioButton_clicked",
         [&] { return call("on_selectedStreamersRadioButton_clicked", Q_ARG(bool, true)); }},
        {"on_streamerListWidget_itemChanged",
         [&] {
             web->setData(Qt::CheckStateRole, Qt::Checked); // runs the slot through the list
             return true;
         }},
        {"on_selectAllStreamersButton_clicked", [&] { return call("on_selectAllStreamersButton_clicked"); }},
        {"on_deselectAllStreamersButton_clicked", [&] { return call("on_deselectAllStreamersButton_clicked"); }},
        {"updateStreamerListSlot", [&] { return call("updateStreamerListSlot"); }},
    };

    // Valid rows are 0 to 2. The row is set after the window has loaded, and the snapshots follow
    // it, so they hold the state the handlers must leave alone.
    probe.setCurrentRow(7);
    const QStringList copyBefore = describeAll(probe.workingCopy());
    const QStringList storedBefore = describeAll(store()->schedulers);
    const QStringList itemsBefore = stationTexts(window);
    const bool listEnabledBefore = isOn(window, "streamerListWidget");
    const bool pathEnabledBefore = isOn(window, "showFilePathLineEdit");
    for (const auto& [slot, run] : handlers) {
        RavixTest::LogCapture log;
        // Clears the last error before each handler. Otherwise the message or code of the previous
        // one could satisfy the checks below.
        window.setLastError(QString(), 0, static_cast<LogLevel>(-1)); // stored only
        QVERIFY2(run(), slot);
        const QString message =
            QStringLiteral("SchedulerWindow::%1: Scheduler row 7 does not exist").arg(QLatin1String(slot));
        QCOMPARE(window.getLastErrorMessage(), message);
        QCOMPARE(window.getLastErrorCode(), 1);
        QVERIFY2(log.hasMessage(QtCriticalMsg, message), slot);
        // Compared after each handler and not only at the end, so a failure points to the slot
        // that caused it.
        QCOMPARE(describeAll(probe.workingCopy()), copyBefore);
        QCOMPARE(isOn(window, "streamerListWidget"), listEnabledBefore);
        QCOMPARE(isOn(window, "showFilePathLineEdit"), pathEnabledBefore);
    }
    QCOMPARE(stationTexts(window), itemsBefore);
    QCOMPARE(describeAll(store()->schedulers), storedBefore);
    // The browse slot has to notice the bad row before it opens the prompt, not after the operator
    // has picked a file.
    QVERIFY(!prompted);
    QVERIFY(m_answerer->dialogs().isEmpty());
    // Without an entry to look at, the check returns false. Warnings about an existing entry still
    // return true.
    QVERIFY(!probe.validateSettings());
}

int main(int argc, char* argv[])
{
    // Created before QApplication, so it is in place while the application starts, and destroyed
    // after it.
    RavixTest::TestEnvironment environment;
    QApplication app(argc, argv);
    SchedulerWindowEditorTest testObject;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&testObject, argc, argv);
}
#include "SchedulerWindowEditorTest.moc"
