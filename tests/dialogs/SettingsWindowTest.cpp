/*
 * Builds SettingsWindow against the shared SettingsManager store and checks what the form holds,
 * what its constructor shows from the stored record and what the Audio Player controls write back.
 * The store is bound to an ini file in a temporary folder, and its defaults are restored before
 * each test row. Tests that need other values put them into the store first and build the window
 * afterwards, because the constructor fills the controls. Each test makes its own window except
 * the control table, whose rows share one. Controls are looked up by object name, so renaming one
 * in the form breaks tests here.
 */
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include "DeclaredSignals.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "core/LibraryFiles.h"
#include "ui/dialogs/SettingsWindow.h"

namespace {

// Just the fixed start of Qt's warning, which goes on with the slot's name. It holds no regular
// expression metacharacters, so init can use it as a pattern without escaping, and an unanchored
// match covers whatever slot name follows.
const char kNoMatchingSignal[] = "QMetaObject::connectSlotsByName: No matching signal";

// Tests change the record through this pointer before they build a window. None of them cleans up
// afterwards, because init restores the defaults before the next row.
SettingsManager* store()
{
    return SettingsManager::instance();
}

// Finds a descendant by object name and type. qFatal ends the whole run instead of failing one
// test, so callers can use the result without a null check.
template <typename T = QWidget>
T* child(const SettingsWindow& window, const char* name)
{
    // The search is recursive, so controls nested deep inside the stacked pages are found too. A
    // base class matches as well: asking for QAbstractButton finds a radio button. Null means
    // either that the name does not exist or that the object has another type, which is why the
    // message below gives both.
    T* object = window.findChild<T*>(QLatin1String(name));
    if (object == nullptr) {
        qFatal("no child %s of type %s", name, T::staticMetaObject.className());
    }
    return object;
}

using DialogSignals = RavixTest::DeclaredSignals;

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, and init runs before each row of it. A helper has to stay
// out of the slots section, or it could be taken for a test.
class SettingsWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void formIsANonModalDialogOf700By750();
    void listsTheTwelvePagesInOrder();
    void everyNamedControlExistsWithItsType_data();
    void everyNamedControlExistsWithItsType();
    void spinBoxesCarryTheirRangeStepAndUnit_data();
    void spinBoxesCarryTheirRangeStepAndUnit();
    void constructorHidesAndLocksWhatThisPlatformDoesNotOffer();
    void developerShortcutShowsTheDeveloperGroupForGood();
    void constructorFillsAppListAndNumbersTheHttpMethods();
    void passwordFieldsHideTheirText();
    void libraryPathShowsStoredOrDefaultPath_data();
    void libraryPathShowsStoredOrDefaultPath();
    void handEditedValuesAreShownClampedAndNotWrittenBack_data();
    void handEditedValuesAreShownClampedAndNotWrittenBack();
    void audioPlayerBindingsWriteTheirFieldAndEmitOnlySettingsChanged_data();
    void audioPlayerBindingsWriteTheirFieldAndEmitOnlySettingsChanged();
    void constructorLogsNoSettingValues();

private:
    // Writes the Player group of a hand-edited settings file and loads it into the store.
    void loadPlayerGroup(const QString& lines);

    // Holds every ini file the tests write and deletes them with the folder when the test object
    // goes.
    QTemporaryDir m_folder;
    // The file the store was last initialised with. loadPlayerGroup moves it on to a new file.
    QString m_iniPath;
    // Counts up across all rows and is not reset by init, so no two rows share a file name. The
    // first file written is RAVIX-1.ini.
    int m_iniCount = 0;
    // Made by the first row of the control table and kept until the test object is destroyed. It
    // shows the store as it was at that first row, which does not matter for looking up names and
    // types.
    std::unique_ptr<SettingsWindow> m_tableWindow;
};

// Runs once before the tests. If a check fails here, Qt Test runs none of them, so a folder that
// could not be made does not show up as a series of unrelated failures.
void SettingsWindowTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // Nothing has been written to this path yet. The store is expected to accept a file that does
    // not exist.
    m_iniPath = m_folder.filePath(QStringLiteral("RAVIX.ini"));
    QCOMPARE(store()->init(m_iniPath), SettingsManager::Success);
}

// The warning pattern is set here and not once in initTestCase, because Qt Test drops such
// patterns when a test function ends.
void SettingsWindowTest::init()
{
    // A slot name that does not match its signal in Qt 6.4 would never run.
    QTest::failOnWarning(QRegularExpression(QLatin1String(kNoMatchingSignal)));
    // The store outlives each window, so without this a track path or threshold set by one row
    // would show up in the next row's form.
    store()->setDefaultSettings();
}

// Takes one or more key=value lines separated by newlines, such as
// "silenceThresholdDb=-200\ncrossfadeDuration=0", and puts them under [Player]. Going through a
// real file, and not setting the fields directly, tests the values as the loader delivers them.
void SettingsWindowTest::loadPlayerGroup(const QString& lines)
{
    // A file of its own each time: the store reads the file it was given at init.
    m_iniPath = m_folder.filePath(QStringLiteral("RAVIX-%1.ini").arg(++m_iniCount));
    QFile file(m_iniPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[General]\nsettingsVersion=6\n\n[Player]\n%1\n").arg(lines).toUtf8());
    // Closing flushes the buffered text. The store opens the file by its path next and would
    // otherwise find it empty or cut short.
    file.close();
    QCOMPARE(store()->init(m_iniPath), SettingsManager::Success);
    QCOMPARE(store()->loadFromFile(), SettingsManager::Success);
}

// Size and modality are checked both before and after showing, because a layout's minimum size or
// the window system can still change a window's size when it is first shown.
void SettingsWindowTest::formIsANonModalDialogOf700By750()
{
    SettingsWindow window;
    QCOMPARE(window.objectName(), QStringLiteral("SettingsWindow"));
    QCOMPARE(window.windowTitle(), QStringLiteral("RAVIX Settings"));
    QVERIFY(!window.isModal());
    QCOMPARE(window.size(), QSize(700, 750));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(700, 750));
    QVERIFY(!window.isModal());
}

// The two lists run in parallel: entry n of the first is the text in the page list, entry n of the
// second is the object name of the page. At index 5, for example, "Audio Player" belongs to
// librarySettings. A page added or moved in the form has to be changed in both.
void SettingsWindowTest::listsTheTwelvePagesInOrder()
{
    SettingsWindow window;
    const QStringList rows = {"Audio",         "Stream",          "Record",       "Song update",
                              "Song protocol", "Audio Player",    "Network Control", "MIDI Control",
                              "RAVIX Link",    "Notifications",   "Security",     "Misc"};
    const QStringList pages = {"audioSettings",          "streamSettings",     "recordSettings",
                               "songUpdateSettings",     "songProtocolSettings", "librarySettings",
                               "networkControlSettings", "midiSettings",       "ravixLinkSettings",
                               "notificationSettings",   "securitySettings",   "miscSettings"};
    auto* list = child<QListWidget>(window, "settingsListWidget");
    auto* stack = child<QStackedWidget>(window, "settingsStackedWidget");
    // The texts are gathered first and compared as one list, so an extra row, a lost row and a
    // swapped pair all fail in the same comparison.
    QStringList listed;
    for (int row = 0; row < list->count(); ++row) {
        listed.append(list->item(row)->text());
    }
    QCOMPARE(listed, rows);
    QStringList stacked;
    for (int index = 0; index < stack->count(); ++index) {
        stacked.append(stack->widget(index)->objectName());
    }
    QCOMPARE(stacked, pages);
    // A new dialog has to open on the first page. Other tests rely on this when they expect Audio
    // page controls to be visible after show().
    QCOMPARE(stack->currentIndex(), 0);
}

// The class is the only column, because the tag of each row is itself the object name to look up.
// A tag can therefore not be reworded for readability.
void SettingsWindowTest::everyNamedControlExistsWithItsType_data()
{
    QTest::addColumn<QString>("className");
    // Every control a page handler or the dialog's locks address by name; a misspelt name
    // would leave that handler without its widget.
    const char* const controls[][2] = {
        // Audio page
        {"groupBox_2", "QGroupBox"},
        {"channelModeGroupBox", "QGroupBox"},
        {"audioSearchDevicesButton", "QPushButton"},
        {"sampleRateComboBox", "QComboBox"},
        {"sampleRateLabel", "QLabel"},
        {"bufferSizeComboBox", "QComboBox"},
        {"bufferSizeLabel", "QLabel"},
        {"input1ComboBox", "QComboBox"},
        {"input1Label", "QLabel"},
        {"input2ComboBox", "QComboBox"},
        {"input2Label", "QLabel"},
        {"monitorComboBox", "QComboBox"},
        {"monitorLabel", "QLabel"},
        {"input1LeftChannelComboBox", "QComboBox"},
        {"input1RightChannelComboBox", "QComboBox"},
        {"input2LeftChannelComboBox", "QComboBox"},
        {"input2RightChannelComboBox", "QComboBox"},
        {"monitorLeftChannelComboBox", "QComboBox"},
        {"monitorRightChannelComboBox", "QComboBox"},
        {"input1SumToMonoCheckBox", "QCheckBox"},
        {"input2SumToMonoCheckBox", "QCheckBox"},
        {"streamChannelModeComboBox", "QComboBox"},
        {"streamChannelModeLabel", "QLabel"},
        {"recordChannelModeComboBox", "QComboBox"},
        {"recordChannelModeLabel", "QLabel"},
        {"enableASIOCheckBox", "QCheckBox"},
        {"duckingGroupBox", "QGroupBox"},
        {"duckingDestinationComboBox", "QComboBox"},
        {"duckingDestinationLabel", "QLabel"},
        {"duckingThresholdSpinBox", "QSpinBox"},
        {"duckingAmountSpinBox", "QSpinBox"},
        {"duckingEnvelopeAttackSpinBox", "QSpinBox"},
        {"duckingEnvelopeReleaseSpinBox", "QSpinBox"},
        {"vuMeterGroupBox", "QGroupBox"},
        {"showShortTermLUFSCheckBox", "QCheckBox"},
        {"groupBox_3", "QGroupBox"},
        {"signalThresholdSpinBox", "QSpinBox"},
        {"silenceThresholdSpinBox", "QSpinBox"},
        {"signalDetectionDurationSpinBox", "QDoubleSpinBox"},
        {"silenceDetectionDurationSpinBox", "QDoubleSpinBox"},
        {"portAudioGroupBox", "QGroupBox"},
        {"ditheringCheckBox", "QCheckBox"},
        {"developerSection", "QGroupBox"},
        {"enableAudioDebugCheckBox", "QCheckBox"},
        {"openDebugFilesLocationButton", "QPushButton"},
        // Stream page
        {"autoStartStreamCheckBox", "QCheckBox"},
        {"startStreamingOnSignalCheckBox", "QCheckBox"},
        {"stopStreamingOnSilenceCheckBox", "QCheckBox"},
        {"showListenerCountCheckBox", "QCheckBox"},
        {"listenerUpdateIntervalSpinBox", "QSpinBox"},
        {"reconnectDelaySpinBox", "QDoubleSpinBox"},
        {"reconnectModeComboBox", "QComboBox"},
        // Record page
        {"recordEncoderLabel", "QLabel"},
        {"recordEncoderComboBox", "QComboBox"},
        {"editEncoderButton", "QPushButton"},
        {"recordFolderLabel", "QLabel"},
        {"recordFolderLineEdit", "QLineEdit"},
        {"recordFolderButton", "QPushButton"},
        {"recordFileNameLabel", "QLabel"},
        {"recordFileNameLineEdit", "QLineEdit"},
        {"recordFilePreviewLabel", "QLabel"},
        {"recordFilePreviewTextLabel", "QLabel"},
        {"fileSplitIntervalCheckBox", "QCheckBox"},
        {"fileSplitIntervalSpinBox", "QSpinBox"},
        {"fileSplitNowButton", "QPushButton"},
        {"syncFileSplitCheckBox", "QCheckBox"},
        {"overwriteExistingFilesCheckBox", "QCheckBox"},
        {"startRecordingOnAppLaunchCheckBox", "QCheckBox"},
        {"startRecordingWhenConnectingCheckBox", "QCheckBox"},
        {"startRecordingWhenConnectedCheckBox", "QCheckBox"},
        {"stopRecordingWhenDisconnectedCheckBox", "QCheckBox"},
        {"startRecordingOnSignalCheckBox", "QCheckBox"},
        {"stopRecordingOnSilenceCheckBox", "QCheckBox"},
        {"deleteRecordingsOlderThanDaysCheckBox", "QCheckBox"},
        {"deleteRecordingsOlderThanDaysSpinBox", "QSpinBox"},
        {"runRecordingsCleanUpButton", "QPushButton"},
        // Song update page
        {"songFileGroupBox", "QGroupBox"},
        {"songFilePathLineEdit", "QLineEdit"},
        {"songFileButton", "QPushButton"},
        {"songFileReadModeComboBox", "QComboBox"},
        {"songFileOutputFormatGroup", "QFrame"},
        {"songFileOutputFormatLineEdit", "QLineEdit"},
        {"songWindowTitleGroupBox", "QGroupBox"},
        {"songWindowTitleComboBox", "QComboBox"},
        {"songWindowTitleSelectedAppLabel", "QLabel"},
        {"songUpdateWindowTitlesButton", "QPushButton"},
        {"songWindowTitleRemoveTextLineEdit", "QLineEdit"},
        {"songAppGroupBox", "QGroupBox"},
        {"songAppComboBox", "QComboBox"},
        {"songAppFormatLineEdit", "QLineEdit"},
        {"songRavixPlayerGroupBox", "QGroupBox"},
        {"songRavixPlayerFormatLineEdit", "QLineEdit"},
        {"songURLGroupBox", "QGroupBox"},
        {"songURLLineEdit", "QLineEdit"},
        {"songURLUpdateIntervalSpinBox", "QSpinBox"},
        {"songNetworkGroupBox", "QGroupBox"},
        {"songNetworkPortLineEdit", "QLineEdit"},
        {"songNetworkProtocolComboBox", "QComboBox"},
        {"songNetworkInputFormatLineEdit", "QLineEdit"},
        {"songNetworkOutputFormatLineEdit", "QLineEdit"},
        {"songPrefixLineEdit", "QLineEdit"},
        {"songSuffixLineEdit", "QLineEdit"},
        {"songUpdateDelaySpinBox", "QSpinBox"},
        {"songForceUTF8CheckBox", "QCheckBox"},
        // Song protocol page
        {"songProtocolOuterGroupBox", "QGroupBox"},
        {"songProtocolGroupBox", "QGroupBox"},
        {"songProtocolFolderLineEdit", "QLineEdit"},
        {"songProtocolFolderButton", "QPushButton"},
        {"songProtocolFileNameLineEdit", "QLineEdit"},
        {"songProtocolFilePreviewLabel", "QLabel"},
        {"songProtocolFormatLineEdit", "QLineEdit"},
        {"songProtocolDelimiterLineEdit", "QLineEdit"},
        // Audio Player page
        {"libraryPathLineEdit", "QLineEdit"},
        {"libraryChooseButton", "QPushButton"},
        {"libraryOpenFolderButton", "QPushButton"},
        {"libraryResetDefaultButton", "QPushButton"},
        {"libraryCleanUpButton", "QPushButton"},
        {"libraryStatsLabel", "QLabel"},
        {"silenceSkippingGroupBox", "QGroupBox"},
        {"skipLeadingSilenceCheckBox", "QCheckBox"},
        {"skipTrailingSilenceCheckBox", "QCheckBox"},
        {"silenceSkipThresholdSpinBox", "QSpinBox"},
        {"crossfadeDurationSpinBox", "QDoubleSpinBox"},
        // Network Control and RAVIX Link pages
        {"remoteAccessComboBox", "QComboBox"},
        {"remotePortLineEdit", "QLineEdit"},
        {"ravixLinkEnableCheckBox", "QCheckBox"},
        {"ravixLinkPortSpinBox", "QSpinBox"},
        {"ravixLinkPasswordLineEdit", "QLineEdit"},
        {"ravixLinkShowHidePasswordButton", "QPushButton"},
        // MIDI Control page
        {"midiDeviceComboBox", "QComboBox"},
        {"midiSearchDevicesButton", "QPushButton"},
        {"midiCommandComboBox", "QComboBox"},
        {"midiCommandGroupBox", "QGroupBox"},
        {"midiLearnButton", "QPushButton"},
        {"midiCommandChannelComboBox", "QComboBox"},
        {"midiCCModeComboBox", "QComboBox"},
        {"midiSoftTakeoverCheckBox", "QCheckBox"},
        {"midiCommandCCNumLineEdit", "QLineEdit"},
        {"midiResetSettingsButton", "QPushButton"},
        // Notifications page
        {"notificationsTabWidget", "QTabWidget"},
        {"eMailTab", "QWidget"},
        {"urlTab", "QWidget"},
        {"eMailTabScrollArea", "QScrollArea"},
        {"urlTabScrollArea", "QScrollArea"},
        {"smtpServerLineEdit", "QLineEdit"},
        {"smtpPortLineEdit", "QLineEdit"},
        {"smtpUseTLSCheckBox", "QCheckBox"},
        {"smtpUserLineEdit", "QLineEdit"},
        {"smtpPasswordLineEdit", "QLineEdit"},
        {"smtpSenderLineEdit", "QLineEdit"},
        {"smtpRecipientLineEdit", "QLineEdit"},
        {"sendTestMailButton", "QPushButton"},
        {"emailServerConnectedCheckBox", "QCheckBox"},
        {"emailServerDisconnectedCheckBox", "QCheckBox"},
        {"emailRecordingStartedCheckBox", "QCheckBox"},
        {"emailRecordingStoppedCheckBox", "QCheckBox"},
        {"emailRecordingFileSplitCheckBox", "QCheckBox"},
        {"emailSongUpdatedCheckBox", "QCheckBox"},
        {"emailSilenceDetectedCheckBox", "QCheckBox"},
        {"emailSignalDetectedCheckBox", "QCheckBox"},
        {"subjectLineEdit", "QLineEdit"},
        {"messagePlainTextEdit", "QPlainTextEdit"},
        {"httpMethodButtonGroup", "QButtonGroup"},
        {"urlGETRadioButton", "QRadioButton"},
        {"urlPOSTRadioButton", "QRadioButton"},
        {"urlPUTRadioButton", "QRadioButton"},
        {"urlPATCHRadioButton", "QRadioButton"},
        // Security page
        {"certificateFileLineEdit", "QLineEdit"},
        {"certificateFileButton", "QPushButton"},
        {"certificateFolderLineEdit", "QLineEdit"},
        {"certificateFolderButton", "QPushButton"},
        {"allowSelfSignedCertsCheckBox", "QCheckBox"},
        {"allowExpiredCertsCheckBox", "QCheckBox"},
        {"allowHostNameMismatchCheckBox", "QCheckBox"},
        {"ignoreAllSSLErrorsCheckBox", "QCheckBox"},
        {"passwordStatusLabel", "QLabel"},
        {"setPasswordButton", "QPushButton"},
        {"removePasswordButton", "QPushButton"},
        {"protectionScopeLabel", "QLabel"},
        {"protectSettingsCheckBox", "QCheckBox"},
        {"protectStationManagerCheckBox", "QCheckBox"},
        {"protectSchedulerCheckBox", "QCheckBox"},
        {"protectServerManagerCheckBox", "QCheckBox"},
        {"protectEffectsCheckBox", "QCheckBox"},
        {"protectEncoderManagerCheckBox", "QCheckBox"},
        {"protectMixerCheckBox", "QCheckBox"},
        // Misc page
        {"checkForUpdatesCheckBox", "QCheckBox"},
        {"checkForUpdatesNowButton", "QPushButton"},
        {"stayOnTopCheckBox", "QCheckBox"},
        {"minimizeToTrayCheckBox", "QCheckBox"},
        {"rememberWindowGeometryCheckBox", "QCheckBox"},
        {"confirmOnCloseCheckBox", "QCheckBox"},
        {"uiScaleLabel", "QLabel"},
        {"uiScaleSpinBox", "QSpinBox"},
        {"uiScaleRestartHintLabel", "QLabel"},
        {"customWindowTitleLineEdit", "QLineEdit"},
        {"logLevelComboBox", "QComboBox"},
    };
    for (const auto& control : controls) {
        QTest::newRow(control[0]) << QString::fromLatin1(control[1]);
    }
    // Eight events with three controls each give 24 more rows. "url", "SongUpdated" and
    // "TestButton" make urlSongUpdatedTestButton, for example, which has to be a QPushButton.
    for (const char* part : {"StationConnected", "StationDisconnected", "RecordingStarted", "RecordingStopped",
                             "RecordingFileSplit", "SongUpdated", "SilenceDetected", "SignalDetected"}) {
        for (const auto& [kind, className] : {std::pair{"GroupBox", "QGroupBox"}, std::pair{"LineEdit", "QLineEdit"},
                                              std::pair{"TestButton", "QPushButton"}}) {
            const QByteArray name = QByteArray("url") + part + kind;
            // newRow makes its own copy of the tag, so the byte array may go out of scope at the
            // end of the loop body.
            QTest::newRow(name.constData()) << QString::fromLatin1(className);
        }
    }
}

// Searches for plain QObjects, not widgets, so that httpMethodButtonGroup, which is no widget, can
// stand in the same table.
void SettingsWindowTest::everyNamedControlExistsWithItsType()
{
    QFETCH(QString, className);
    if (!m_tableWindow) {
        m_tableWindow = std::make_unique<SettingsWindow>(); // one form for the whole table
    }
    const SettingsWindow* window = m_tableWindow.get();
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    const QList<QObject*> found = window->findChildren<QObject*>(name);
    // Exactly one match is required. With none, a lookup by name returns null; with two, it would
    // return one of them and leave the other without its handler. The check also guarantees that
    // first() below has an element.
    QVERIFY2(found.size() == 1, qPrintable(QStringLiteral("%1 objects named %2").arg(found.size()).arg(name)));
    // inherits accepts subclasses, so a control may be replaced by a class derived from the one in
    // the table.
    QVERIFY2(found.first()->inherits(className.toLatin1().constData()),
             qPrintable(QStringLiteral("%1 is a %2").arg(name, found.first()->metaObject()->className())));
}

// Every number is a double so that one table serves both QSpinBox and QDoubleSpinBox; the whole
// numbers convert exactly. As in the control table, the tag is the object name.
void SettingsWindowTest::spinBoxesCarryTheirRangeStepAndUnit_data()
{
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("suffix");
    // The form's values; the Link port and the two Audio Player boxes are shown after the
    // constructor, from the default record.
    QTest::newRow("duckingThresholdSpinBox") << -90.0 << -1.0 << 1.0 << -24.0 << " dB";
    QTest::newRow("duckingAmountSpinBox") << 0.0 << 90.0 << 1.0 << 18.0 << " dB";
    QTest::newRow("duckingEnvelopeAttackSpinBox") << 1.0 << 1000.0 << 1.0 << 5.0 << " ms";
    QTest::newRow("duckingEnvelopeReleaseSpinBox") << 1.0 << 10000.0 << 1.0 << 100.0 << " ms";
    QTest::newRow("signalThresholdSpinBox") << -90.0 << -1.0 << 1.0 << -50.0 << " dB";
    QTest::newRow("silenceThresholdSpinBox") << -90.0 << 0.0 << 1.0 << -50.0 << " dB";
    QTest::newRow("signalDetectionDurationSpinBox") << 0.1 << 120.0 << 0.1 << 0.1 << " s";
    QTest::newRow("silenceDetectionDurationSpinBox") << 0.1 << 120.0 << 0.1 << 5.0 << " s";
    QTest::newRow("listenerUpdateIntervalSpinBox") << 1.0 << 300.0 << 1.0 << 10.0 << " s";
    // The step is larger than the minimum here: one step up from 0.1 gives 1.1, not 1.0.
    QTest::newRow("reconnectDelaySpinBox") << 0.1 << 100.0 << 1.0 << 1.0 << " s";
    QTest::newRow("fileSplitIntervalSpinBox") << 1.0 << 65535.0 << 1.0 << 60.0 << " min";
    QTest::newRow("deleteRecordingsOlderThanDaysSpinBox") << 1.0 << 999.0 << 1.0 << 30.0 << " days";
    QTest::newRow("songURLUpdateIntervalSpinBox") << 1.0 << 60.0 << 1.0 << 1.0 << " s";
    QTest::newRow("songUpdateDelaySpinBox") << 0.0 << 99.0 << 1.0 << 0.0 << " s";
    QTest::newRow("silenceSkipThresholdSpinBox") << -99.0 << -10.0 << 1.0 << -50.0 << " dB";
    QTest::newRow("crossfadeDurationSpinBox") << 1.0 << 30.0 << 0.5 << 10.0 << " s";
    // A port has no unit, so its suffix has to be empty.
    QTest::newRow("ravixLinkPortSpinBox") << 1.0 << 65535.0 << 1.0 << 9000.0 << "";
    QTest::newRow("uiScaleSpinBox") << 25.0 << 300.0 << 5.0 << 100.0 << " %";
}

// Builds a new window for each row, after init has restored the defaults. The expected values of
// the boxes filled from the record depend on that.
void SettingsWindowTest::spinBoxesCarryTheirRangeStepAndUnit()
{
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, step);
    QFETCH(double, value);
    QFETCH(QString, suffix);
    SettingsWindow window;
    // Fetched as a plain QWidget because the table does not say which kind of box it is. QSpinBox
    // and QDoubleSpinBox share no common base that offers minimum() or value(), so each needs its
    // own branch.
    QWidget* box = child(window, QTest::currentDataTag());
    if (auto* spin = qobject_cast<QSpinBox*>(box)) {
        QCOMPARE(QList<double>({double(spin->minimum()), double(spin->maximum()), double(spin->singleStep()),
                                double(spin->value())}),
                 QList<double>({minimum, maximum, step, value}));
        QCOMPARE(spin->suffix(), suffix);
        QCOMPARE(spin->prefix(), QString());
    } else {
        auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(box);
        // A control that is neither kind of spin box fails here and not in a null access below.
        QVERIFY(doubleSpin != nullptr);
        // QDoubleSpinBox rounds its limits and its value to the decimals it shows. The table has
        // at most one decimal, so 0.1 or 5.0 comes back unchanged and the lists compare equal.
        QCOMPARE(QList<double>({doubleSpin->minimum(), doubleSpin->maximum(), doubleSpin->singleStep(),
                                doubleSpin->value()}),
                 QList<double>({minimum, maximum, step, value}));
        QCOMPARE(doubleSpin->suffix(), suffix);
        // With one decimal the steps of 0.1 and 0.5 can be shown and stored. With none, a step of
        // 0.5 would be rounded away.
        QCOMPARE(doubleSpin->decimals(), 1);
    }
}

// Uses isHidden before the window is shown, since isVisible is false for every child until then.
// isHidden tells whether the widget itself was hidden, whatever its parents do.
void SettingsWindowTest::constructorHidesAndLocksWhatThisPlatformDoesNotOffer()
{
    SettingsWindow window;
    for (const char* name : {"enableASIOCheckBox", "minimizeToTrayCheckBox", "portAudioGroupBox", "developerSection"}) {
        QVERIFY2(child(window, name)->isHidden(), name);
    }
    QVERIFY(!child(window, "fileSplitNowButton")->isEnabled());
    // The counterpart to the loop above: these two belong to the Audio Player page and have to
    // stay available.
    QVERIFY(!child(window, "silenceSkippingGroupBox")->isHidden());
    QVERIFY(!child(window, "silenceSkipThresholdSpinBox")->isHidden());
    // Nothing here may be held back by hidden parents either, once the dialog is up.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Both controls sit on the Audio page, which is the one on top, so nothing but their own
    // hidden state keeps them off the screen. minimizeToTrayCheckBox is left out because its page
    // is not the current one, which would make the check pass in any case.
    QVERIFY(!child(window, "enableASIOCheckBox")->isVisible());
    QVERIFY(!child(window, "portAudioGroupBox")->isVisible());
}

// Tries the wrong key first, then the right one twice. The second press shows that the shortcut
// reveals the group and does not toggle it.
void SettingsWindowTest::developerShortcutShowsTheDeveloperGroupForGood()
{
    SettingsWindow window;
    window.show();
    // Shortcuts are matched against the active window, so the key presses below would have no
    // effect until activation has arrived.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* developer = child<QGroupBox>(window, "developerSection");
    QVERIFY(developer->isHidden());
    QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier);
    QVERIFY2(developer->isHidden(), "Ctrl+D alone shows the developer group");
    QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    // isVisible can be used here because the group sits on the Audio page, which is on top when
    // the dialog opens.
    QVERIFY(developer->isVisible());
    QCOMPARE(developer->title(), QStringLiteral("Developer"));
    QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(developer->isVisible());
}

void SettingsWindowTest::constructorFillsAppListAndNumbersTheHttpMethods()
{
    SettingsWindow window;
    auto* apps = child<QComboBox>(window, "songAppComboBox");
    QCOMPARE(apps->count(), 3);
    const QStringList names = {"Music/iTunes", "Spotify", "VOX"};
    for (int index = 0; index < apps->count(); ++index) {
        QCOMPARE(apps->itemText(index), names[index]);
        // The entries carry no user data, so the text and the position are all that identifies an
        // app.
        QVERIFY2(!apps->itemData(index).isValid(), qPrintable(names[index]));
    }
    // A QButtonGroup is no widget, so the helper's default type would not find it.
    auto* methods = window.findChild<QButtonGroup*>(QStringLiteral("httpMethodButtonGroup"));
    QVERIFY(methods != nullptr);
    QVERIFY(methods->exclusive());
    const char* const buttons[] = {"urlGETRadioButton", "urlPOSTRadioButton", "urlPUTRadioButton", "urlPATCHRadioButton"};
    // With four buttons in total and ids 0 to 3 each matched below, no button can be left with
    // another id.
    QCOMPARE(methods->buttons().size(), 4);
    for (int id = 0; id < 4; ++id) {
        // The ids have to be given explicitly. A button added without one gets a negative id,
        // starting at -2, and button(0) would return null. The order GET, POST, PUT, PATCH makes
        // up the ids 0 to 3.
        QCOMPARE(methods->button(id), child<QAbstractButton>(window, buttons[id]));
    }
    QCOMPARE(methods->checkedId(), 0);
}

void SettingsWindowTest::passwordFieldsHideTheirText()
{
    SettingsWindow window;
    for (const char* name : {"smtpPasswordLineEdit", "ravixLinkPasswordLineEdit"}) {
        QCOMPARE(child<QLineEdit>(window, name)->echoMode(), QLineEdit::Password);
    }
}

// The default path is asked for at run time and not written down, so the rows hold on any machine
// and for any user.
void SettingsWindowTest::libraryPathShowsStoredOrDefaultPath_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    const QString defaultPath = LibraryFiles::getDefaultTrackStorePath();
    QTest::newRow("empty: the default") << QString() << defaultPath;
    QTest::newRow("a folder") << QStringLiteral("/srv/tracks") << QStringLiteral("/srv/tracks");
    QTest::newRow("markup stays text") << QStringLiteral("<b>bold</b>") << QStringLiteral("<b>bold</b>");
}

// Sets the path before the window is built and then compares three things: the text shown, the
// placeholder and the record.
void SettingsWindowTest::libraryPathShowsStoredOrDefaultPath()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    store()->playerSettings.trackStorePath = stored;
    SettingsWindow window;
    auto* path = child<QLineEdit>(window, "libraryPathLineEdit");
    QCOMPARE(path->text(), shown);
    // The placeholder gives the default in every row, also when another folder is stored.
    QCOMPARE(path->placeholderText(), LibraryFiles::getDefaultTrackStorePath());
    QVERIFY(path->isReadOnly());
    // Showing the default must not store it. In the row with no stored path the record has to stay
    // empty, or merely opening the dialog would turn the default into a chosen folder.
    QCOMPARE(store()->playerSettings.trackStorePath, stored);
}

// Each row gives the lines for the file, the two values expected in the record and the two
// expected in the controls. The controls' ranges are -99 to -10 and 1.0 to 30.0.
void SettingsWindowTest::handEditedValuesAreShownClampedAndNotWrittenBack_data()
{
    QTest::addColumn<QString>("lines");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<double>("crossfade");
    QTest::addColumn<int>("shownThreshold");
    QTest::addColumn<double>("shownCrossfade");
    // The threshold box holds whole numbers: -50.7 becomes -50, where rounding would give -51. The
    // crossfade box has one decimal and shows 2.5 as it is.
    QTest::newRow("fraction cut toward zero") << "silenceThresholdDb=-50.7\ncrossfadeDuration=2.5" << -50.7 << 2.5 << -50
                                              << 2.5;
    // -200 is raised to -99 and 0 to 1.0.
    QTest::newRow("below the ranges") << "silenceThresholdDb=-200\ncrossfadeDuration=0" << -200.0 << 0.0 << -99 << 1.0;
    // 5 is lowered to -10 and 100 to 30.0.
    QTest::newRow("above the ranges") << "silenceThresholdDb=5\ncrossfadeDuration=100" << 5.0 << 100.0 << -10 << 30.0;
}

void SettingsWindowTest::handEditedValuesAreShownClampedAndNotWrittenBack()
{
    QFETCH(QString, lines);
    QFETCH(double, threshold);
    QFETCH(double, crossfade);
    QFETCH(int, shownThreshold);
    QFETCH(double, shownCrossfade);
    loadPlayerGroup(lines);
    // Checked before a window exists, so that a difference further down can be put down to the
    // dialog and not to the loader.
    QCOMPARE(store()->playerSettings.silenceThresholdDb, threshold);
    QCOMPARE(store()->playerSettings.crossfadeDuration, crossfade);

    // Filling a spin box emits valueChanged like any other change. If the constructor let that
    // reach the bindings, the record would take the clamped number, -99 in place of -200 for
    // example, which the last two comparisons would catch.
    SettingsWindow window;
    QCOMPARE(child<QSpinBox>(window, "silenceSkipThresholdSpinBox")->value(), shownThreshold);
    QCOMPARE(child<QDoubleSpinBox>(window, "crossfadeDurationSpinBox")->value(), shownCrossfade);
    // The record keeps the file's values until the operator changes a control.
    QCOMPARE(store()->playerSettings.silenceThresholdDb, threshold);
    QCOMPARE(store()->playerSettings.crossfadeDuration, crossfade);
}

// Each value has to differ from the default, since a control set to what it already shows emits
// nothing: -42 against -50 and 7.5 against 10.0. The variants also fix the type to compare, bool,
// int or double.
void SettingsWindowTest::audioPlayerBindingsWriteTheirFieldAndEmitOnlySettingsChanged_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("skip leading silence") << "skipLeadingSilenceCheckBox" << QVariant(true);
    QTest::newRow("skip trailing silence") << "skipTrailingSilenceCheckBox" << QVariant(true);
    QTest::newRow("silence threshold") << "silenceSkipThresholdSpinBox" << QVariant(-42);
    QTest::newRow("crossfade duration") << "crossfadeDurationSpinBox" << QVariant(7.5);
}

void SettingsWindowTest::audioPlayerBindingsWriteTheirFieldAndEmitOnlySettingsChanged()
{
    QFETCH(QString, control);
    QFETCH(QVariant, value);
    // A reference into the live record, so the lambda below reads the current value each time it
    // is called.
    SettingsManager::PlayerSettings& player = store()->playerSettings;
    SettingsWindow window;
    // Created after the window, so signals sent during construction are not counted.
    DialogSignals emitted(window);
    // Makes sure the watcher covers the full set of signals. A signal added to or removed from the
    // dialog changes this number.
    QCOMPARE(emitted.declaredCount(), 28);

    QWidget* widget = child(window, control.toLatin1().constData());
    if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        box->setChecked(value.toBool());
    } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
        spin->setValue(value.toInt());
    } else {
        qobject_cast<QDoubleSpinBox*>(widget)->setValue(value.toDouble());
    }
    // The whole list is compared, so a second settingsChanged fails the test just as any other
    // signal would.
    QCOMPARE(emitted.emitted(), QStringList{QStringLiteral("settingsChanged x1")});

    // Maps the control's name to the field it is bound to. Whatever is not named here falls
    // through to the crossfade duration, so a new row in the table needs its own branch.
    const auto stored = [&player, &control] {
        if (control == QLatin1String("skipLeadingSilenceCheckBox")) {
            return QVariant(player.skipLeadingSilence);
        }
        if (control == QLatin1String("skipTrailingSilenceCheckBox")) {
            return QVariant(player.skipTrailingSilence);
        }
        if (control == QLatin1String("silenceSkipThresholdSpinBox")) {
            // The field is a double while the table holds an int. Variants of different types
            // would not match, hence the cast.
            return QVariant(int(player.silenceThresholdDb));
        }
        return QVariant(player.crossfadeDuration);
    };
    QCOMPARE(stored(), value);

    // Unticking stores false again: only the Checked state means on.
    if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        box->setChecked(false);
        QCOMPARE(stored(), QVariant(false));
    }
}

// Both values are unusual enough not to turn up in a log by chance.
void SettingsWindowTest::constructorLogsNoSettingValues()
{
    store()->playerSettings.trackStorePath = QStringLiteral("/srv/private-track-store");
    store()->playerSettings.silenceThresholdDb = -61.25;
    // Capturing starts after the store was changed and before the window is built, so what is
    // searched comes from the constructor.
    RavixTest::LogCapture log;
    SettingsWindow window;
    QVERIFY(!log.anyContains(QStringLiteral("private-track-store")));
    // Searching for the whole part alone catches the threshold both as stored, -61.25, and as cut
    // down for the spin box, -61.
    QVERIFY(!log.anyContains(QStringLiteral("-61")));
}

RAVIX_TEST_MAIN(SettingsWindowTest)
#include "SettingsWindowTest.moc"
