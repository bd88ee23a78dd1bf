/*
 * Drives a real SettingsWindow through its child widgets, found by object name, and checks three
 * things against it: the shared settings store, the signals the window emits and the message boxes
 * it raises. Each test starts from a new settings path and reset records, changes the store if it
 * needs to, and only then fills the window, because the fill copies the store into the controls.
 * From there, edits go from a control into the store and out as a signal, and closing the window
 * checks the store and writes it to the ini file. The store is one object for the whole run, so a
 * test that skipped the reset would inherit the values of the one before it.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaMethod>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSslCertificate>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

#include "DeclaredSignals.h"
#include "DialogAnswerer.h"
#include "LogCapture.h"
#include "OneReplyHttpServer.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "core/Version.h"
#include "services/ui/UpdateManager.h"
#include "ui/dialogs/SettingsWindow.h"

using Dialog = RavixTest::DialogAnswerer::Dialog;

namespace {

// Start of the warning Qt logs when an on_object_signal slot finds no signal to connect to. It is
// used as a regular expression, and none of its characters has a special meaning there.
const char kNoMatchingSignal[] = "QMetaObject::connectSlotsByName: No matching signal";
// Debug line expected after a close that writes the settings, and expected to be absent after
// Escape.
const char kClosedLine[] = "Settings window closed()";
// Tail shared by the missing-URL messages. It begins with a blank because the feature name is put
// directly in front of it.
const char kMissingUrlEnd[] = " is enabled but no URL is set.\nPlease enter a valid URL or disable the feature.";
// Row in the page list, which is also the index in the page stack. The Misc page is 11 in the same
// numbering.
constexpr int kStreamPage = 1;

// The tests and the window work on this same instance, so a value set here is what the window
// fills from and checks on close.
SettingsManager* store()
{
    return SettingsManager::instance();
}

// Finds a control by object name and stops the whole run when there is none, so callers use the
// result without a null check. A control that exists under the name but has another type counts as
// missing too.
template <typename T = QWidget>
T* child(const SettingsWindow& window, const QString& name)
{
    T* object = window.findChild<T*>(name);
    if (object == nullptr) {
        qFatal("no child %s of type %s", qPrintable(name), T::staticMetaObject.className());
    }
    return object;
}

using DialogSignals = RavixTest::DeclaredSignals;

// The Stream and Misc fields a live edit writes, read back from the store by name.
QVariant storedField(const QString& field)
{
    // References to the live records: the getters below read the value at the moment of the call,
    // not a copy taken earlier.
    const SettingsManager::StreamSettings& stream = store()->streamSettings;
    const SettingsManager::MiscSettings& misc = store()->miscSettings;
    const QHash<QString, std::function<QVariant()>> fields = {
        {"startOnAppLaunch", [&] { return QVariant(stream.startOnAppLaunch); }},
        {"startStreamingOnSignalDetection", [&] { return QVariant(stream.startStreamingOnSignalDetection); }},
        {"stopStreamingOnSilenceDetection", [&] { return QVariant(stream.stopStreamingOnSilenceDetection); }},
        {"showListenerCount", [&] { return QVariant(stream.showListenerCount); }},
        {"updateListenerCountInterval", [&] { return QVariant(stream.updateListenerCountInterval); }},
        {"reconnectDelay", [&] { return QVariant(stream.reconnectDelay); }},
        {"reconnectMode", [&] { return QVariant(stream.reconnectMode); }},
        {"checkForUpdates", [&] { return QVariant(misc.checkForUpdates); }},
        {"stayOnTop", [&] { return QVariant(misc.stayOnTop); }},
        {"rememberWindowGeometry", [&] { return QVariant(misc.rememberWindowGeometry); }},
        {"minimizeToTray", [&] { return QVariant(misc.minimizeToTray); }},
        {"confirmOnClose", [&] { return QVariant(misc.confirmOnClose); }},
        {"customWindowTitle", [&] { return QVariant(misc.customWindowTitle); }},
        {"logLevel", [&] { return QVariant(misc.logLevel); }},
        {"uiScalePercent", [&] { return QVariant(misc.uiScalePercent); }},
    };
    // A name without an entry yields an empty std::function, and calling that throws
    // std::bad_function_call. A new row in the live-edit table therefore needs its field added
    // above.
    return fields.value(field)();
}

} // namespace

// Qt Test runs the private slots as tests in the order they are declared. A slot ending in _data
// supplies the rows for the slot of the same name, which then runs once for each row.
class SettingsWindowFrameTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs before each test and again before each row of a data-driven test, so rows do not see
    // one another's edits.
    void init();

    void listRowChoosesThePageAndNotTheOtherWayRound();
    void fillShowsEveryStreamAndMiscValueAndEmitsNothing();
    void handEditedValuesAreShownAsTheControlCanAndNotWrittenBack();
    void liveEditWritesItsFieldAndEmitsItsSignalOnce_data();
    void liveEditWritesItsFieldAndEmitsItsSignalOnce();
    void reconnectDelayAndUiScaleKeepTheirBounds();
    void checkNowAsksForOneManualCheck();
    void checkNowAnswersInTheWindow_data();
    void checkNowAnswersInTheWindow();
    void locksDisableTheirGroupsAndReleaseThem();
    void securitySettingsReachTheDialogsOwnClient();
    void validateUrl_data();
    void validateUrl();
    void closeRefusesAMissingValue_data();
    void closeRefusesAMissingValue();
    void closeReportsTheSongUrlBeforeTheConnectedUrl();
    void closeKeyAndEscape_data();
    void closeKeyAndEscape();
    void failedWriteIsReportedAndTheNextCloseWrites();

private:
    // A fresh settings file in the test's folder, the store at its defaults.
    void useFreshStore();
    // A window filled from the store, as the main window has it.
    std::unique_ptr<SettingsWindow> filledWindow();
    // Plain substring search in the file the store currently points at. It ignores the ini
    // section, so the searched text has to be unique in the file to prove anything.
    bool iniHolds(const QString& line) const { return RavixTest::readTextFile(store()->getPath()).contains(line); }

    // Removed with everything in it when the test object is destroyed, so it outlasts every store
    // folder made inside it.
    QTemporaryDir m_folder;
    // Numbers the store folders: the first init makes store-1, the next one store-2, and so on.
    int m_iniCount = 0;
};

void SettingsWindowFrameTest::initTestCase()
{
    // A failure here makes Qt Test skip all the tests, which could not make their settings folders
    // anyway.
    QVERIFY(m_folder.isValid());
}

// Patterns given to failOnWarning last for one test function only, which is why the call stands
// here and not in initTestCase.
void SettingsWindowFrameTest::init()
{
    // A slot whose name does not match a Qt 6.4 signal would never run.
    QTest::failOnWarning(QRegularExpression(QLatin1String(kNoMatchingSignal)));
    // A failed check inside the helper returns only from the helper, but the failure is recorded
    // during init, and Qt Test then does not run the test itself.
    useFreshStore();
}

void SettingsWindowFrameTest::useFreshStore()
{
    // A new folder each time means that no ini file exists at the path yet. The close tests depend
    // on that when they check that nothing has been written.
    const QString folder = m_folder.filePath(QStringLiteral("store-%1").arg(++m_iniCount));
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(store()->init(folder + QStringLiteral("/RAVIX.ini")), SettingsManager::Success);
    // The store outlives each test; the records a test touches start from their defaults.
    store()->streamSettings = {};
    store()->miscSettings = {};
    store()->recordSettings = {};
    store()->audioSettings = {};
    store()->songUpdateSettings = {};
    store()->notificationSettings = {};
    // Has to come after the records are emptied: in the other order the assignments above would
    // wipe out the defaults.
    store()->setDefaultSettings();
}

// The fill takes the values the store has at this moment, so a test that wants others in the
// controls sets them before it calls this.
std::unique_ptr<SettingsWindow> SettingsWindowFrameTest::filledWindow()
{
    auto window = std::make_unique<SettingsWindow>();
    window->setSettingsWidgets();
    return window;
}

void SettingsWindowFrameTest::listRowChoosesThePageAndNotTheOtherWayRound()
{
    SettingsWindow window;
    auto* list = child<QListWidget>(window, "settingsListWidget");
    auto* stack = child<QStackedWidget>(window, "settingsStackedWidget");
    QCOMPARE(list->currentRow(), 0);
    // Counts down because the list already stands on row 0. Setting row 0 first would change
    // nothing, while this way each step is a real change of row and the loop ends back on 0.
    for (int row = list->count() - 1; row >= 0; --row) {
        list->setCurrentRow(row);
        QCOMPARE(stack->currentIndex(), row);
    }

    // One call has to move the list and the stack together. The page's object name,
    // librarySettings, differs from its text in the list, so the two are checked separately.
    window.showPage(5);
    QCOMPARE(list->currentItem()->text(), QStringLiteral("Audio Player"));
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("librarySettings"));
    QCOMPARE(window.shownPage(), 5);

    // Moving the stack directly leaves the list on row 5: the connection runs from the list to the
    // stack only. Code that wants both to move has to go through the list or showPage().
    stack->setCurrentIndex(2);
    QCOMPARE(list->currentRow(), 5);
}

void SettingsWindowFrameTest::fillShowsEveryStreamAndMiscValueAndEmitsNothing()
{
    // Values such as startOnAppLaunch true and checkForUpdates false are the opposite of the
    // defaults that the live-edit rows start from, so a fill that showed defaults instead of the
    // records would fail.
    SettingsManager::StreamSettings& stream = store()->streamSettings;
    stream.startOnAppLaunch = true;
    stream.startStreamingOnSignalDetection = true;
    stream.stopStreamingOnSilenceDetection = true;
    stream.showListenerCount = false;
    stream.updateListenerCountInterval = 42;
    stream.reconnectDelay = 7.5;
    // Stored as the index of the combo box entry: 2 is read back below as "Always", just as
    // logLevel 1 is read back as "Critical".
    stream.reconnectMode = 2;
    SettingsManager::MiscSettings& misc = store()->miscSettings;
    misc.checkForUpdates = false;
    misc.stayOnTop = true;
    misc.rememberWindowGeometry = true;
    misc.minimizeToTray = true;
    misc.confirmOnClose = true;
    // Contains markup on purpose. The line edit has to show the tags as typed characters, neither
    // rendered nor stripped.
    misc.customWindowTitle = QStringLiteral("<b>Studio 2</b>");
    misc.logLevel = 1;
    misc.uiScalePercent = 150;

    SettingsWindow window;
    // Attached before the fill, otherwise whatever the fill emits would go unnoticed.
    DialogSignals spies(window);
    // The exact number guards the emission check below: if a signal dropped out of the spied set,
    // its absence from the list would prove nothing. Adding or removing a signal means changing
    // this number.
    QCOMPARE(spies.declaredCount(), 28);
    window.setSettingsWidgets();
    // The Record page's fill selects the stored encoder through its handler, which announces
    // the file name it keeps in step; the main window connects only after the fill.
    QCOMPARE(spies.emitted(), QStringList{QStringLiteral("settingsChanged x1")});

    // Object names with the state each box must show. The name is also the failure message, so a
    // failing loop tells which box was wrong.
    const struct {
        const char* name;
        bool checked;
    } boxes[] = {{"autoStartStreamCheckBox", true},        {"startStreamingOnSignalCheckBox", true},
                 {"stopStreamingOnSilenceCheckBox", true}, {"showListenerCountCheckBox", false},
                 {"checkForUpdatesCheckBox", false},       {"stayOnTopCheckBox", true},
                 {"rememberWindowGeometryCheckBox", true}, {"minimizeToTrayCheckBox", true},
                 {"confirmOnCloseCheckBox", true}};
    for (const auto& box : boxes) {
        QVERIFY2(child<QCheckBox>(window, box.name)->isChecked() == box.checked, box.name);
    }
    QCOMPARE(child<QSpinBox>(window, "listenerUpdateIntervalSpinBox")->value(), 42);
    // The interval keeps its 42 but cannot be edited, because showListenerCount is false in this
    // fill.
    QVERIFY(!child<QSpinBox>(window, "listenerUpdateIntervalSpinBox")->isEnabled());
    QCOMPARE(child<QDoubleSpinBox>(window, "reconnectDelaySpinBox")->value(), 7.5);
    QCOMPARE(child<QComboBox>(window, "reconnectModeComboBox")->currentText(), QStringLiteral("Always"));
    QCOMPARE(child<QComboBox>(window, "logLevelComboBox")->currentText(), QStringLiteral("Critical"));
    QCOMPARE(child<QLineEdit>(window, "customWindowTitleLineEdit")->text(), QStringLiteral("<b>Studio 2</b>"));
    QCOMPARE(child<QSpinBox>(window, "uiScaleSpinBox")->value(), 150);
}

void SettingsWindowFrameTest::handEditedValuesAreShownAsTheControlCanAndNotWrittenBack()
{
    // The store reads the file it was given at init, so the file comes first.
    const QString path = store()->getPath();
    QVERIFY(RavixTest::writeFile(path, "[General]\nsettingsVersion=6\n\n"
                                       "[StreamSettings]\nreconnectMode=7\nupdateListenerCountInterval=0\n\n"
                                       "[MiscSettings]\nuiScalePercent=1000\n"));
    QCOMPARE(store()->init(path), SettingsManager::Success);
    QCOMPARE(store()->loadFromFile(), SettingsManager::Success);
    // Loading does not correct the value: 7 arrives in the record although the combo box has no
    // such entry. Only the control limits what is shown.
    QCOMPARE(store()->streamSettings.reconnectMode, 7);

    SettingsWindow window;
    DialogSignals spies(window);
    window.setSettingsWidgets();

    // QComboBox answers an index past its last entry by selecting nothing, which it reports as -1.
    QCOMPARE(child<QComboBox>(window, "reconnectModeComboBox")->currentIndex(), -1);
    // The spin boxes pull a value to their nearest bound: 0 becomes 1 here, and 1000 becomes 300
    // for the scale below.
    QCOMPARE(child<QSpinBox>(window, "listenerUpdateIntervalSpinBox")->value(), 1);
    QCOMPARE(child<QSpinBox>(window, "uiScaleSpinBox")->value(), 300);
    QCOMPARE(spies.emitted(), QStringList());
    // The records still hold 7, 0 and 1000 although the controls show -1, 1 and 300. If the fill
    // ran the edit handlers, merely opening the window would overwrite what the user put in the
    // file.
    QCOMPARE(store()->streamSettings.reconnectMode, 7);
    QCOMPARE(store()->streamSettings.updateListenerCountInterval, 0);
    QCOMPARE(store()->miscSettings.uiScalePercent, 1000);
}

void SettingsWindowFrameTest::liveEditWritesItsFieldAndEmitsItsSignalOnce_data()
{
    // Each row names one control, what is done to it, and the field and signal that must follow.
    // The page is part of the row because the test brings the control's page to the front before
    // acting.
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("control");
    // "click", "value" (setValue), "index" (setCurrentIndex), "keys" (typed) or "arrow" (one step up).
    QTest::addColumn<QString>("action");
    // Left invalid for "click" and "arrow", which need no value.
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("stored");
    // "name xcount", or empty when nothing may be emitted.
    QTest::addColumn<QString>("emitted");

    const int stream = kStreamPage;
    const int misc = 11;
    const QString changed = QStringLiteral("settingsChanged x1");
    const QString detection = QStringLiteral("audioSignalDetectionSettingsChangedSignal x1");
    const QString listener = QStringLiteral("streamerWidgetRelatedSettingsChangedSignal x1");
    const QString logLevel = QStringLiteral("logLevelSettingsChangedSignal x1");
    QTest::newRow("start on launch") << stream << "autoStartStreamCheckBox" << "click" << QVariant() << "startOnAppLaunch"
                                     << QVariant(true) << changed;
    QTest::newRow("start on signal") << stream << "startStreamingOnSignalCheckBox" << "click" << QVariant()
                                     << "startStreamingOnSignalDetection" << QVariant(true) << detection;
    QTest::newRow("stop on silence") << stream << "stopStreamingOnSilenceCheckBox" << "click" << QVariant()
                                     << "stopStreamingOnSilenceDetection" << QVariant(true) << detection;
    // The box starts checked in a fresh store, so a single click turns the count off and the
    // expected value is false.
    QTest::newRow("listener stats off") << stream << "showListenerCountCheckBox" << "click" << QVariant()
                                        << "showListenerCount" << QVariant(false) << listener;
    QTest::newRow("listener interval 30") << stream << "listenerUpdateIntervalSpinBox" << "value" << QVariant(30)
                                          << "updateListenerCountInterval" << QVariant(30) << listener;
    QTest::newRow("reconnect delay 2.5") << stream << "reconnectDelaySpinBox" << "value" << QVariant(2.5)
                                         << "reconnectDelay" << QVariant(2.5) << changed;
    // Setting a combo box to the index it already has emits nothing. This row and the next
    // therefore count on the default mode being neither 2 nor 0.
    QTest::newRow("reconnect Always") << stream << "reconnectModeComboBox" << "index" << QVariant(2) << "reconnectMode"
                                      << QVariant(2) << changed;
    QTest::newRow("reconnect Never") << stream << "reconnectModeComboBox" << "index" << QVariant(0) << "reconnectMode"
                                     << QVariant(0) << changed;
    // As with the reconnect mode, levels 4 and 0 must both differ from the default level, or the
    // expected signal would not come.
    QTest::newRow("log Debug") << misc << "logLevelComboBox" << "index" << QVariant(4) << "logLevel" << QVariant(4)
                               << logLevel;
    QTest::newRow("log Fatal") << misc << "logLevelComboBox" << "index" << QVariant(0) << "logLevel" << QVariant(0)
                               << logLevel;
    // The field follows each keystroke and not only the finished text: "a" and then "ab" are two
    // changes, hence x2.
    QTest::newRow("custom title typed") << misc << "customWindowTitleLineEdit" << "keys" << QVariant("ab")
                                        << "customWindowTitle" << QVariant("ab")
                                        << "customWindowTitleSettingsChangedSignal x2";
    // The Up key adds one step of the spin box to the default scale and must land on 105. A change
    // to the default or to the step size changes this number.
    QTest::newRow("UI scale arrow") << misc << "uiScaleSpinBox" << "arrow" << QVariant() << "uiScalePercent"
                                    << QVariant(105) << "uiScaleSettingsChangedSignal x1";
    QTest::newRow("stay on top") << misc << "stayOnTopCheckBox" << "click" << QVariant() << "stayOnTop" << QVariant(true)
                                 << "stayOnTopSettingsChangedSignal x1";
    QTest::newRow("remember geometry") << misc << "rememberWindowGeometryCheckBox" << "click" << QVariant()
                                       << "rememberWindowGeometry" << QVariant(true) << changed;
    QTest::newRow("confirm on close") << misc << "confirmOnCloseCheckBox" << "click" << QVariant() << "confirmOnClose"
                                      << QVariant(true) << changed;
    QTest::newRow("automatic update check off") << misc << "checkForUpdatesCheckBox" << "click" << QVariant()
                                                << "checkForUpdates" << QVariant(false) << changed;
    // The empty last column means that the click must not emit any of the spied signals, and the
    // field must read false afterwards.
    QTest::newRow("hidden tray box") << misc << "minimizeToTrayCheckBox" << "click" << QVariant() << "minimizeToTray"
                                     << QVariant(false) << QString();
}

void SettingsWindowFrameTest::liveEditWritesItsFieldAndEmitsItsSignalOnce()
{
    QFETCH(int, page);
    QFETCH(QString, control);
    QFETCH(QString, action);
    QFETCH(QVariant, input);
    QFETCH(QString, field);
    QFETCH(QVariant, stored);
    QFETCH(QString, emitted);

    std::unique_ptr<SettingsWindow> window = filledWindow();
    // Shown and switched to the right page before the edit, so the control is used in the state a
    // user would find it in.
    window->show();
    window->showPage(page);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Created after the fill and the page change, so only the edit below is counted.
    DialogSignals spies(*window);

    // Fetched as a plain QWidget because its type differs from row to row. The action decides
    // which cast is used, so an action that does not suit the control ends in a null pointer.
    QWidget* widget = child(*window, control);
    if (action == QLatin1String("click")) {
        qobject_cast<QCheckBox*>(widget)->click();
    } else if (action == QLatin1String("value")) {
        // QDoubleSpinBox and QSpinBox are siblings, neither derived from the other, so the cast
        // tells them apart: 2.5 goes in as a double and 30 as an int.
        if (auto* doubleBox = qobject_cast<QDoubleSpinBox*>(widget)) {
            doubleBox->setValue(input.toDouble());
        } else {
            qobject_cast<QSpinBox*>(widget)->setValue(input.toInt());
        }
    } else if (action == QLatin1String("index")) {
        qobject_cast<QComboBox*>(widget)->setCurrentIndex(input.toInt());
    } else if (action == QLatin1String("keys")) {
        QTest::keyClicks(widget, input.toString());
    } else if (action == QLatin1String("arrow")) {
        QTest::keyClick(widget, Qt::Key_Up);
    }

    QCOMPARE(storedField(field), stored);
    // Compares the whole list, so a second signal emitted beside the expected one fails the row as
    // well.
    QCOMPARE(spies.emitted(), emitted.isEmpty() ? QStringList() : QStringList{emitted});
    // Extra steps for the listener row only: switching the count off locks the interval box, and a
    // second click releases it. They come after the signal check because that second click is a
    // further edit.
    if (control == QLatin1String("showListenerCountCheckBox")) {
        QVERIFY(!child(*window, "listenerUpdateIntervalSpinBox")->isEnabled());
        qobject_cast<QCheckBox*>(widget)->click();
        QVERIFY(child(*window, "listenerUpdateIntervalSpinBox")->isEnabled());
        QVERIFY(store()->streamSettings.showListenerCount);
    }
}

void SettingsWindowFrameTest::reconnectDelayAndUiScaleKeepTheirBounds()
{
    std::unique_ptr<SettingsWindow> window = filledWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    auto* delay = child<QDoubleSpinBox>(*window, "reconnectDelaySpinBox");
    // The box keeps one decimal and has a minimum of 0.1, so 0.04 is stored as 0.1 and not as 0.
    delay->setValue(0.04);
    QCOMPARE(store()->streamSettings.reconnectDelay, 0.1);
    // One step is a whole 1.0, counted from the present value: 0.1 becomes 1.1.
    QTest::keyClick(delay, Qt::Key_Up);
    QCOMPARE(store()->streamSettings.reconnectDelay, 1.1);
    // Rounded to one decimal before it is stored, so the record gets 2.5 and not 2.54. The 1000
    // after it is cut to the maximum of 100.
    delay->setValue(2.54);
    QCOMPARE(store()->streamSettings.reconnectDelay, 2.5);
    delay->setValue(1000.0);
    QCOMPARE(store()->streamSettings.reconnectDelay, 100.0);

    // Typed values outside 25 to 300 never reach the record.
    window->showPage(11);
    auto* scale = child<QSpinBox>(*window, "uiScaleSpinBox");
    // One number below the range and one above it. The test does not fix what the box settles on,
    // only that the result lies from 25 to 300, that the record agrees with the box, and that the
    // typed number was not taken.
    for (const char* typed : {"20", "305"}) {
        scale->setFocus();
        // Selects the old number so that the typed digits replace it instead of being added to it.
        scale->selectAll();
        QTest::keyClicks(scale, QLatin1String(typed));
        // Return makes the box commit its text. Until then an unfinished entry such as "2" may
        // stand in the editor without being the value.
        QTest::keyClick(scale, Qt::Key_Return);
        QVERIFY2(scale->value() >= 25 && scale->value() <= 300, typed);
        QCOMPARE(store()->miscSettings.uiScalePercent, scale->value());
        QVERIFY2(store()->miscSettings.uiScalePercent != QByteArray(typed).toInt(), typed);
    }
}

void SettingsWindowFrameTest::checkNowAsksForOneManualCheck()
{
    std::unique_ptr<SettingsWindow> window = filledWindow();
    QVERIFY(window->updateManager() != nullptr);
    // As the QObject parent, the window deletes the update manager together with itself.
    QCOMPARE(window->updateManager()->parent(), window.get());
    // Also with the automatic check switched off: the operator asked.
    child<QCheckBox>(*window, "checkForUpdatesCheckBox")->click();
    QVERIFY(!store()->miscSettings.checkForUpdates);
    // A version document naming only this version: the manual check says so in a box, which an
    // automatic check would not show.
    RavixTest::OneReplyHttpServer server(QByteArrayLiteral("{\"versions\": [{\"version\": \"") + Ravix::kVersion +
                                         "\"}]}");
    // Listening has to start before the address is handed to the store and the button is clicked,
    // or the request would find nobody there.
    QVERIFY(server.listen());
    const QString storedAddress = store()->miscSettings.updateServerUrl;
    store()->miscSettings.updateServerUrl = server.address();
    // Has to exist before the click, since it records the box that the check raises and answers
    // it.
    RavixTest::DialogAnswerer answerer;
    child<QPushButton>(*window, "checkForUpdatesNowButton")->click();
    // The reply arrives through the event loop, which this macro keeps running for up to 15
    // seconds while it waits for the box.
    QTRY_COMPARE_WITH_TIMEOUT(answerer.dialogs().size(), 1, 15000);
    // Put back before the comparisons below, because a failing comparison leaves the function at
    // once.
    store()->miscSettings.updateServerUrl = storedAddress;
    // The whole list is compared: one click makes exactly one request, and currentVersion.json is
    // appended to the configured address.
    QCOMPARE(server.requestLines(), QList<QByteArray>{"GET /currentVersion.json HTTP/1.1"});
    QCOMPARE(answerer.dialogs().first().title, QStringLiteral("No Update Available"));
}

void SettingsWindowFrameTest::checkNowAnswersInTheWindow_data()
{
    QTest::addColumn<QString>("server"); // "none", "closed" or the version the document names
    QTest::addColumn<QString>("answer"); // empty: any text the others do not give
    // Without an update server only the log said why nothing happened.
    QTest::newRow("no update server") << "none" << "No update server is set.";
    // Uses the version constant of the program under test, so the row stays true when the version
    // number is raised.
    QTest::newRow("up to date") << QString::fromLatin1(Ravix::kVersion) << "RAVIX is up to date.";
    QTest::newRow("newer version") << "99.0.1" << "RAVIX 99.0.1 is available.";
    // The text for a failed connection is left open here. The test only requires that it is none
    // of the other three answers.
    QTest::newRow("server not there") << "closed" << QString();
}

void SettingsWindowFrameTest::checkNowAnswersInTheWindow()
{
    QFETCH(QString, server);
    QFETCH(QString, answer);
    std::unique_ptr<SettingsWindow> window = filledWindow();
    // Built for every row, although its address is used only when the row gives a version. For
    // "none" and "closed" its content does not matter.
    RavixTest::OneReplyHttpServer document(QByteArrayLiteral("{\"versions\": [{\"version\": \"") + server.toLatin1() +
                                           "\"}]}");
    QVERIFY(document.listen());
    const QString storedAddress = store()->miscSettings.updateServerUrl;
    if (server == QLatin1String("none")) {
        store()->miscSettings.updateServerUrl.clear();
    } else if (server == QLatin1String("closed")) {
        // Listening without a port number makes the system pick a free one. The server is
        // destroyed at the end of this block, which leaves an address on this machine where
        // nothing listens any more.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        store()->miscSettings.updateServerUrl = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    } else {
        store()->miscSettings.updateServerUrl = document.address();
    }
    RavixTest::DialogAnswerer answerer;
    // The update dialog's "Download" would open a browser.
    answerer.setDialogHandler([](QDialog* dialog) { dialog->reject(); });
    auto* label = child<QLabel>(*window, "updateCheckAnswerLabel");
    // The answer can contain a version taken from the downloaded document. As plain text, any
    // markup in it is shown as characters and not interpreted.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    child<QPushButton>(*window, "checkForUpdatesNowButton")->click();
    // The label starts empty and has to be filled in every case, also when the connection fails,
    // so its first text ends the wait.
    QTRY_VERIFY_WITH_TIMEOUT(!label->text().isEmpty(), 15000);
    store()->miscSettings.updateServerUrl = storedAddress;
    // Both answers that name a version state contain "RAVIX", so that word and the no-server
    // sentence are all that need to be ruled out.
    if (answer.isEmpty()) {
        QVERIFY2(!label->text().contains(QLatin1String("RAVIX")) && label->text() != QLatin1String("No update server is set."),
                 qPrintable(label->text()));
    } else {
        QCOMPARE(label->text(), answer);
    }
}

void SettingsWindowFrameTest::locksDisableTheirGroupsAndReleaseThem()
{
    // The controls that the audio lock must cover, labels included. A control added to the locked
    // group has to be added here, and to the count below, to be tested.
    const QStringList audioWidgets = {
        "sampleRateComboBox",        "sampleRateLabel",           "bufferSizeComboBox",
        "bufferSizeLabel",           "input1ComboBox",            "input1Label",
        "input2ComboBox",            "input2Label",               "monitorComboBox",
        "monitorLabel",              "audioSearchDevicesButton",  "input1SumToMonoCheckBox",
        "input2SumToMonoCheckBox",   "streamChannelModeComboBox", "streamChannelModeLabel",
        "recordChannelModeComboBox", "recordChannelModeLabel",    "ditheringCheckBox",
        "enableASIOCheckBox",        "duckingDestinationComboBox", "duckingDestinationLabel"};
    // Channel selectors that the audio lock must leave usable, so they are expected to be enabled
    // while the controls above are locked.
    const QStringList channelWidgets = {"input1LeftChannelComboBox",  "input1RightChannelComboBox",
                                        "input2LeftChannelComboBox",  "input2RightChannelComboBox",
                                        "monitorLeftChannelComboBox", "monitorRightChannelComboBox"};
    const QStringList recordWidgets = {
        "recordEncoderLabel",     "recordEncoderComboBox",      "editEncoderButton",         "recordFolderLabel",
        "recordFolderLineEdit",   "recordFolderButton",         "recordFileNameLabel",       "recordFileNameLineEdit",
        "fileSplitIntervalCheckBox", "fileSplitIntervalSpinBox", "syncFileSplitCheckBox",    "recordFilePreviewLabel",
        "recordFilePreviewTextLabel"};
    // Guards the tables themselves: a name lost from a list would otherwise just be tested no
    // longer.
    QCOMPARE(audioWidgets.size(), 21);
    QCOMPARE(recordWidgets.size(), 13);
    // A device name the missing device layer cannot look up.
    store()->audioSettings.input1.deviceName = QStringLiteral("Stereo Line In");
    std::unique_ptr<SettingsWindow> window = filledWindow();
    // Asks about the state relative to the window. A disabled group box between the control and
    // the window counts, while the state of the window itself does not, so the page need not be
    // the one shown.
    auto enabled = [&window](const QString& name) { return child(*window, name)->isEnabledTo(window.get()); };

    window->disableAudioSettings();
    for (const QString& name : audioWidgets) {
        QVERIFY2(!enabled(name), qPrintable(name));
    }
    for (const QString& name : channelWidgets) {
        QVERIFY2(enabled(name), qPrintable(name));
    }
    QVERIFY(!window->isAudioSettingsEnabled());
    window->enableAudioSettings();
    for (const QString& name : audioWidgets) {
        // With this input device the release gives back 19 of the 21 controls. The two sum-to-mono
        // boxes stay disabled, so releasing the lock is not the same as enabling everything it
        // covers.
        const bool isSumToMono = name.contains(QLatin1String("SumToMono"));
        QVERIFY2(enabled(name) == !isSumToMono, qPrintable(name));
    }
    QVERIFY(window->isAudioSettingsEnabled());
    // Counts locking and releasing together: one call of each gives 2. The record counter below
    // works the same way.
    QCOMPARE(window->audioLockCallCount(), 2);

    window->disableRecordSettings();
    for (const QString& name : recordWidgets) {
        QVERIFY2(!enabled(name), qPrintable(name));
    }
    // Runs opposite to the rest of the page: usable while the record settings are locked and
    // disabled once they are released.
    QVERIFY(enabled(QStringLiteral("fileSplitNowButton")));
    QVERIFY(!window->isRecordSettingsEnabled());
    window->enableRecordSettings();
    for (const QString& name : recordWidgets) {
        QVERIFY2(enabled(name), qPrintable(name));
    }
    QVERIFY(!enabled(QStringLiteral("fileSplitNowButton")));
    QVERIFY(window->isRecordSettingsEnabled());
    QCOMPARE(window->recordLockCallCount(), 2);
}

void SettingsWindowFrameTest::securitySettingsReachTheDialogsOwnClient()
{
    const QString certificates = qEnvironmentVariable("RAVIX_TEST_CERTIFICATE_DIR");
    QVERIFY2(QFileInfo::exists(certificates + QStringLiteral("/ca.pem")), "needs the TestCertificates fixture");
    // fromPath returns a list. Exactly one certificate is required because the first is added to
    // the source and the whole list is then compared with both clients.
    const QList<QSslCertificate> trusted = QSslCertificate::fromPath(certificates + QStringLiteral("/selfsigned.pem"));
    QCOMPARE(trusted.size(), 1);
    const QList<QSslError::SslError> kinds = {QSslError::SslError(9), QSslError::SslError(6),
                                              QSslError::SslError(22)};

    // A CA folder without the certificate trusted on its own, which would otherwise count as
    // one of the folder's CAs.
    const QString caFolder = m_folder.filePath(QStringLiteral("ca-folder"));
    QVERIFY(QDir().mkpath(caFolder));
    QVERIFY(QFile::copy(certificates + QStringLiteral("/ca.pem"), caFolder + QStringLiteral("/ca.pem")));
    WebManager source;
    // The source gets a distinct value for each setting to be carried over, so a setting left out
    // of the copy shows up in its own check below.
    QVERIFY(source.setCaFileAndDirectory(certificates + QStringLiteral("/ca.pem"), caFolder));
    source.setIgnoreAllSSLErrors(true);
    source.setIgnoredSslErrors(kinds);
    source.setUserAgent(QStringLiteral("RAVIX test agent"));
    QVERIFY(source.addTrustedCertificate(trusted.first()));
    // Confirms the source first, so that a later mismatch points at the copying and not at the
    // preparation.
    QCOMPARE(source.getTrustedCertificates(), trusted);

    SettingsWindow window;
    // Carries the settings into the client that the window owns. The checks below read that
    // client, not the source.
    window.updateSecuritySettings(&source);
    const WebManager& client = window.webManager();
    QCOMPARE(client.getCaFile(), source.getCaFile());
    QCOMPARE(client.getCaDirectory(), source.getCaDirectory());
    QVERIFY(client.getIgnoreAllSSLErrors());
    // The client adds "untrusted" to any tolerated kinds, the source's list included.
    const QList<QSslError::SslError> copied = client.getIgnoredSslErrors();
    const QList<QSslError::SslError> original = source.getIgnoredSslErrors();
    // Compared as sets because order and repeated entries do not matter here. Two empty sets would
    // be equal as well, so the loop that follows makes sure the three given kinds really arrived.
    QCOMPARE(QSet<QSslError::SslError>(copied.begin(), copied.end()),
             QSet<QSslError::SslError>(original.begin(), original.end()));
    for (QSslError::SslError kind : kinds) {
        QVERIFY(copied.contains(kind));
    }
    QCOMPARE(client.getUserAgent(), QStringLiteral("RAVIX test agent"));
    QCOMPARE(client.getTrustedCertificates(), trusted);
    // The source was given no timeout in this test. This is the value that the window's own client
    // must have after the settings are taken over.
    QCOMPARE(client.getTransferTimeout(), 2000);
}

void SettingsWindowFrameTest::validateUrl_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("isValid");
    QTest::addColumn<QString>("result");
    QTest::newRow("no scheme") << "127.0.0.1:18080/now" << true << "https://127.0.0.1:18080/now";
    // The scheme is recognised in any letter case and the text is left as typed. A comparison with
    // lower-case http only would put a second scheme in front.
    QTest::newRow("upper-case http") << "HTTP://x.org" << true << "HTTP://x.org";
    // An empty URL is accepted without a box. Whether a URL is needed depends on the feature that
    // uses it, and that is checked when the window closes.
    QTest::newRow("empty") << "" << true << "";
    // Qt 6.4's tolerant parser refuses a host with a blank.
    QTest::newRow("blank in host") << "a b.com" << false << "";
}

void SettingsWindowFrameTest::validateUrl()
{
    QFETCH(QString, typed);
    QFETCH(bool, isValid);
    QFETCH(QString, result);

    RavixTest::DialogAnswerer answerer;
    SettingsWindow window;
    // validateURL changes its argument, so it works on a copy. The original is still needed for
    // the expected message, which quotes the text as typed.
    QString url = typed;
    QCOMPARE(window.validateURL(url), isValid);
    QCOMPARE(url, result);
    if (isValid) {
        QVERIFY(answerer.dialogs().isEmpty());
        return;
    }
    QCOMPARE(answerer.dialogs().size(), 1);
    const Dialog box = answerer.dialogs().first();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("Invalid URL"));
    QCOMPARE(box.text, typed + QStringLiteral(" is not a valid URL.\nPlease enter a valid URL."));
}

void SettingsWindowFrameTest::closeRefusesAMissingValue_data()
{
    // Selects the case in the test's switch that prepares the store for this row.
    QTest::addColumn<int>("check");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    const QString url = QStringLiteral("Missing URL");
    QTest::newRow("record folder") << 1 << "Missing Record Folder" << "No record folder is set.";
    QTest::newRow("record file name") << 2 << "Missing Record File Name" << "No record file name is set.";
    QTest::newRow("song text file") << 3 << "Missing Text File Path"
                                    << "Update song from text file is enabled but no text file path is set.\n"
                                       "Please select a valid text file or disable the feature.";
    const char* const features[] = {"Update song from URL",
                                    "Open URL when connected",
                                    "Open URL when disconnected",
                                    "Open URL when recording started",
                                    "Open URL when recording stopped",
                                    "Open URL when recording file split",
                                    "Open URL when song updated",
                                    "Open URL when silence detected",
                                    "Open URL when signal detected"};
    // The numbers continue after the three rows above and must stay in step with cases 4 to 12 of
    // the switch. For example, "Open URL when silence detected" is eighth in the list and gets 4 +
    // 7 = 11, so a feature inserted in the middle shifts all the cases after it.
    int check = 4;
    for (const char* feature : features) {
        QTest::addRow("%s", feature) << check++ << url << QLatin1String(feature) + QLatin1String(kMissingUrlEnd);
    }
}

void SettingsWindowFrameTest::closeRefusesAMissingValue()
{
    QFETCH(int, check);
    QFETCH(QString, title);
    QFETCH(QString, text);

    SettingsManager::NotificationSettings& notification = store()->notificationSettings;
    // Each case breaks a single requirement and leaves the others at their valid defaults, so
    // exactly one box can be expected. It runs before the window is filled.
    switch (check) {
    case 1: store()->recordSettings.folder.clear(); break;
    case 2: store()->recordSettings.fileName.clear(); break;
    case 3:
        // An empty path counts as missing only while the feature is switched on, so both have to
        // be set.
        store()->songUpdateSettings.updateFromTextFile = true;
        store()->songUpdateSettings.textFilePath.clear();
        break;
    case 4:
        store()->songUpdateSettings.updateFromURL = true;
        store()->songUpdateSettings.URL.clear();
        break;
    // From here on only the switch is set: the reset notification record has no URLs, so enabling
    // a feature is enough to make its URL missing.
    case 5: notification.openURLWhenConnected = true; break;
    case 6: notification.openURLWhenDisconnected = true; break;
    case 7: notification.openURLWhenRecordingStarted = true; break;
    case 8: notification.openURLWhenRecordingStopped = true; break;
    case 9: notification.openURLWhenRecordingFileSplit = true; break;
    case 10: notification.openURLWhenSongUpdated = true; break;
    case 11: notification.openURLWhenSilenceDetected = true; break;
    case 12: notification.openURLWhenSignalDetected = true; break;
    }
    // Establishes the starting point, so that the same check at the end proves that the refused
    // close wrote nothing.
    QVERIFY(!QFileInfo::exists(store()->getPath()));

    RavixTest::DialogAnswerer answerer;
    std::unique_ptr<SettingsWindow> window = filledWindow();
    // The settings window is a dialog too. Without this exception, given before the window is
    // shown, the answerer would treat it like one of the message boxes.
    answerer.leaveAlone(window.get());
    window->show();
    window->showPage(kStreamPage);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Makes a real edit, so the close has something it could have saved.
    child<QCheckBox>(*window, "autoStartStreamCheckBox")->click();
    // close() returns false when the window rejects the close event.
    QVERIFY(!window->close());

    QCOMPARE(answerer.dialogs().size(), 1);
    const Dialog box = answerer.dialogs().first();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
    QCOMPARE(box.buttonTexts.size(), 1);
    QVERIFY(window->isVisible());
    // The window stays on the page the user was on and does not jump to the one with the missing
    // value.
    QCOMPARE(window->shownPage(), kStreamPage);
    QVERIFY(!QFileInfo::exists(store()->getPath()));
}

void SettingsWindowFrameTest::closeReportsTheSongUrlBeforeTheConnectedUrl()
{
    // Two URLs are missing at once. Each close stops at the first one it finds, so the user sees
    // one box per attempt and not two in a row.
    store()->songUpdateSettings.updateFromURL = true;
    store()->notificationSettings.openURLWhenConnected = true;
    RavixTest::DialogAnswerer answerer;
    std::unique_ptr<SettingsWindow> window = filledWindow();
    answerer.leaveAlone(window.get());
    window->show();

    QVERIFY(!window->close());
    // Set in the store and not typed into the window. The next close accepts it, which shows that
    // the checks read the records and not the controls.
    store()->songUpdateSettings.URL = QStringLiteral("https://127.0.0.1:18080/now");
    QVERIFY(!window->close());
    store()->notificationSettings.connectedURL = QStringLiteral("https://127.0.0.1:18080/on-air");
    QVERIFY(window->close());

    const QList<Dialog> boxes = answerer.dialogs();
    // Three attempts to close but only two boxes: the last attempt finds both URLs set and writes
    // the file.
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[0].text, QStringLiteral("Update song from URL") + QLatin1String(kMissingUrlEnd));
    QCOMPARE(boxes[1].text, QStringLiteral("Open URL when connected") + QLatin1String(kMissingUrlEnd));
    QVERIFY(!window->isVisible());
    QVERIFY(iniHolds(QStringLiteral("connectedURL=https://127.0.0.1:18080/on-air")));
}

void SettingsWindowFrameTest::closeKeyAndEscape_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("writes");
    QTest::newRow("close()") << "close" << true;
    QTest::newRow("platform Close key") << "key" << true;
    // Escape rejects the dialog: no checks, nothing written, the edits stay in memory.
    QTest::newRow("Escape") << "escape" << false;
}

void SettingsWindowFrameTest::closeKeyAndEscape()
{
    QFETCH(QString, how);
    QFETCH(bool, writes);

    // A value that must not reach the log.
    store()->miscSettings.customWindowTitle = QStringLiteral("title-9f3a");
    // Started before the window is built, so that the fill, the edit and the close are all
    // searched for the title.
    RavixTest::LogCapture log;
    RavixTest::DialogAnswerer answerer;
    std::unique_ptr<SettingsWindow> window = filledWindow();
    answerer.leaveAlone(window.get());
    window->show();
    window->showPage(kStreamPage);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Key events that act as shortcuts are matched against the active window, so the window has to
    // be active before the Close key is sent.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    child<QCheckBox>(*window, "autoStartStreamCheckBox")->click();

    if (how == QLatin1String("close")) {
        QVERIFY(window->close());
    } else if (how == QLatin1String("key")) {
        // Takes the platform's first binding for Close instead of a fixed key. The list must not
        // be empty, since first() needs an element.
        const QKeySequence closeKey = QKeySequence::keyBindings(QKeySequence::Close).first();
        QTest::keySequence(window.get(), closeKey);
    } else {
        QTest::keyClick(window.get(), Qt::Key_Escape);
    }

    QVERIFY(!window->isVisible());
    QVERIFY(answerer.dialogs().isEmpty());
    // Holds for all three ways: a live edit is already in the store, and Escape does not take it
    // back.
    QVERIFY(store()->streamSettings.startOnAppLaunch);
    // The file must agree with the row in both directions: the edit is there after a proper close
    // and absent after Escape.
    QCOMPARE(iniHolds(QStringLiteral("startOnAppLaunch=true")), writes);
    QCOMPARE(log.hasMessage(QtDebugMsg, QLatin1String(kClosedLine)), writes);
    QVERIFY(!log.anyContains(QStringLiteral("title-9f3a")));
}

void SettingsWindowFrameTest::failedWriteIsReportedAndTheNextCloseWrites()
{
    if (RavixTest::isRoot()) {
        QSKIP("root writes any file; the run as an unprivileged user covers this");
    }
    const QString path = store()->getPath();
    // Saves once while writing is still allowed, so there is a file whose bytes can be compared
    // after the failed attempt.
    QCOMPARE(store()->saveToFile(), SettingsManager::Success);
    const QByteArray before = RavixTest::readFile(path);
    const QString folder = QFileInfo(path).absolutePath();
    const QFile::Permissions folderPermissions = QFile::permissions(folder);
    const QFile::Permissions filePermissions = QFile::permissions(path);
    // The file and its folder are both made read-only. A read-only file alone would not stop a
    // writer that creates a new file and renames it over the old one, since that needs write
    // permission on the folder only.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    // The execute permission stays, because without it the file inside could not even be opened
    // for reading.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));

    RavixTest::DialogAnswerer answerer;
    std::unique_ptr<SettingsWindow> window = filledWindow();
    answerer.leaveAlone(window.get());
    window->show();
    child<QCheckBox>(*window, "autoStartStreamCheckBox")->click();
    // A failed write used to pass for success and the changes were gone at the next start.
    QVERIFY(!window->close());

    QCOMPARE(answerer.dialogs().size(), 1);
    const Dialog box = answerer.dialogs().first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, QStringLiteral("Error"));
    QVERIFY2(box.text.startsWith(QStringLiteral("The settings could not be saved.\n\n")), qPrintable(box.text));
    QVERIFY(window->isVisible());
    QVERIFY(store()->streamSettings.startOnAppLaunch);
    // The old file is intact byte for byte: a failed write must not leave it truncated or half
    // written.
    QCOMPARE(RavixTest::readFile(path), before);

    // Restored for the second close, and also because the temporary folder cannot delete a file
    // from a directory it may not write to.
    QVERIFY(QFile::setPermissions(folder, folderPermissions));
    QVERIFY(QFile::setPermissions(path, filePermissions));
    // Forgets the error box, so the check below counts only boxes from the second close.
    answerer.clear();
    // No further edit is made before this close. That it still writes the file shows that the
    // failed attempt did not mark the changes as saved.
    QVERIFY(window->close());
    QVERIFY(answerer.dialogs().isEmpty());
    QVERIFY(!window->isVisible());
    QVERIFY(iniHolds(QStringLiteral("startOnAppLaunch=true")));
}

// The moc file included after this line is needed because a class with Q_OBJECT is defined in this
// source file and not in a header.
RAVIX_TEST_MAIN(SettingsWindowFrameTest)
#include "SettingsWindowFrameTest.moc"
