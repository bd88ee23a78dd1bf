/*
 * Drives the audio options of the settings dialog in a real main window and checks three results:
 * what lands in the shared settings store, which signal goes out, and how the widgets look
 * afterwards. Before each test, and each data row, init() writes settings, builds a window and
 * hooks a recorder to the dialog's rebuild request; cleanup() tears it down again. Tests change a
 * widget and read the store, or write the store and reload the widgets through
 * setSettingsWidgets(). The recorder's list tells settings that rebuild the audio chain from those
 * that must not.
 */
#include <functional>
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "core/AudioDebugWriter.h"
#include "core/SettingsManager.h"
#include "core/Util.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"

using AudioSettings = SettingsManager::AudioSettings;
// Whether the store holds what a row's change wrote.
using StoredCheck = std::function<bool(const AudioSettings&)>;
// QtTest carries data columns as QVariants, so the std::function needs a metatype before addColumn
// and QFETCH can use it. The macro has to stand at global scope.
Q_DECLARE_METATYPE(StoredCheck)

namespace {

// Takes the URLs the desktop services would hand to the file manager.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // Has to stay a slot: setUrlHandler is given its name as a string and Qt finds it through the
    // meta-object.
    void openUrl(const QUrl& url) { urls.append(url); }
};

// The sizes of the files in a folder, by name.
QMap<QString, qint64> fileSizes(const QString& folder)
{
    QMap<QString, qint64> sizes;
    // A folder that does not exist lists no entries and gives an empty map. Subfolders are left
    // out.
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files)) {
        sizes.insert(info.fileName(), info.size());
    }
    return sizes;
}

} // namespace

// The Audio page's lower half (ducking, meters, detection, dithering, debug dumps) on the real
// main window, whose graph runs on the JACK fixture's duplex server.
class SettingsWindowAudioOptionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void valuesConvertAndRoundTrip();
    void handEditedValuesStayStored();
    void plainSettersEmitTheirSignal_data();
    void plainSettersEmitTheirSignal();
    void destinationAndDitheringRebuildWithoutRollBack();
    void destinationFollowsTheSwitchAfterTheLock_data();
    void destinationFollowsTheSwitchAfterTheLock();
    // QtTest runs the slots in the order declared here. This one expects the debug folder to be
    // absent, so it must stay ahead of audioDebugDumpsWhileTheChainRuns(), which fills that
    // folder.
    void openDebugFilesLocationBeforeAnyDump();
    void audioDebugDumpsWhileTheChainRuns();

private:
    template<typename T>
    T* widget(const char* name) const
    {
        // Searches the whole child tree by object name and type, so a renamed or retyped widget
        // stops the test here in builds with assertions.
        T* found = m_dialog->findChild<T*>(QString::fromLatin1(name));
        Q_ASSERT(found);
        return found;
    }
    // A reference into the live singleton, not a copy: writing through it changes the store
    // without touching a widget or emitting a signal.
    AudioSettings& stored() const { return SettingsManager::instance()->audioSettings; }

    QString m_server;
    std::unique_ptr<RavixTest::LogCapture> m_log;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
    // Borrowed from m_window and valid only while that window lives.
    SettingsWindow* m_dialog = nullptr;
    // Whether each rebuild the dialog asked for carried a callback.
    QList<bool> m_rebuildCallbacks;
};

void SettingsWindowAudioOptionsTest::initTestCase()
{
    m_server = EngineTest::duplexServer();
    // A skip in initTestCase() skips every test function of the class, so none of them runs
    // without a server.
    if (m_server.isEmpty()) {
        QSKIP("No JACK servers: run through ctest, whose fixture starts them");
    }
    EngineTest::useServer(m_server);
}

void SettingsWindowAudioOptionsTest::init()
{
    m_log = std::make_unique<RavixTest::LogCapture>(RavixTest::LogCapture::Echo::WarningsAndWorse);
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    // The settings must be written before the window is created, because the window and its dialog
    // start from them.
    EngineTest::writeSettings([](SettingsManager& settings) {
        EngineTest::selectJackDevices(settings, true);
        settings.audioSettings.defaultInputDeviceInitialized = true;
    });
    m_window = EngineTest::createMainWindow();
    m_dialog = m_window->settingsWindow();
    // The same test object serves all tests, so entries from the previous one would otherwise
    // remain. The recorder is connected after the window is built and therefore sees only what the
    // test itself sets off.
    m_rebuildCallbacks.clear();
    connect(m_dialog, &SettingsWindow::audioDeviceSettingsChangedSignal, this,
            [this](const AudioSettings&, const std::function<void(bool)>& callback) {
                // An empty std::function converts to false, so false in the list means a rebuild
                // was requested with nobody waiting for its result.
                m_rebuildCallbacks.append(bool(callback));
            });
}

void SettingsWindowAudioOptionsTest::cleanup()
{
    // The window goes first, so the answerer and the log capture are still in place while it shuts
    // down.
    m_window.reset();
    m_dialog = nullptr;
    m_answerer.reset();
    m_log.reset();
}

void SettingsWindowAudioOptionsTest::valuesConvertAndRoundTrip()
{
    widget<QSpinBox>("duckingEnvelopeReleaseSpinBox")->setValue(4007);
    widget<QSpinBox>("duckingEnvelopeAttackSpinBox")->setValue(7);
    // A spin box emits nothing when given the value it already holds. Passing through 7 makes the
    // step to 5 a real change whatever the box showed at the start.
    widget<QSpinBox>("duckingEnvelopeAttackSpinBox")->setValue(5);
    QCOMPARE(stored().duckingEnvelopeRelease, 4.007);
    QCOMPARE(stored().duckingEnvelopeAttack, 0.005);
    // Puts a wrong value in the box without the store following, so the 4007 below can only come
    // from the reload: 4.007 s in the store becomes 4007 ms. Had the store followed, the reload
    // would show 1.
    Util::setValueQuietly(widget<QSpinBox>("duckingEnvelopeReleaseSpinBox"), 1);
    m_dialog->setSettingsWidgets();
    QCOMPARE(widget<QSpinBox>("duckingEnvelopeReleaseSpinBox")->value(), 4007);

    // The silence threshold reaches 0 dB, the signal threshold stops at -1 dB.
    widget<QSpinBox>("silenceThresholdSpinBox")->setValue(0);
    widget<QSpinBox>("signalThresholdSpinBox")->setValue(0);
    QCOMPARE(stored().silenceThreshold, 0);
    QCOMPARE(stored().signalThreshold, -1);

    for (const char* name : {"signalDetectionDurationSpinBox", "silenceDetectionDurationSpinBox"}) {
        auto* duration = widget<QDoubleSpinBox>(name);
        QCOMPARE(duration->minimum(), 0.1);
        QCOMPARE(duration->maximum(), 120.0);
        QCOMPARE(duration->singleStep(), 0.1);
        duration->setValue(0.1);
        duration->stepUp();
        QCOMPARE(duration->value(), 0.2);
    }
    QCOMPARE(stored().signalDuration, 0.2);
    QCOMPARE(stored().silenceDuration, 0.2);
}

void SettingsWindowAudioOptionsTest::handEditedValuesStayStored()
{
    stored().duckingDestination = 4;
    stored().silenceDuration = 500.0;
    stored().signalDuration = 0.01;
    m_dialog->setSettingsWidgets();
    QCOMPARE(widget<QComboBox>("duckingDestinationComboBox")->currentIndex(), -1);
    QCOMPARE(widget<QDoubleSpinBox>("silenceDetectionDurationSpinBox")->value(), 120.0);
    QCOMPARE(widget<QDoubleSpinBox>("signalDetectionDurationSpinBox")->value(), 0.1);
    QCOMPARE(stored().duckingDestination, 4);
    QCOMPARE(stored().silenceDuration, 500.0);
    QCOMPARE(stored().signalDuration, 0.01);
    QVERIFY(m_rebuildCallbacks.isEmpty());
}

// Each row gets a fresh window, so the expected numbers are one step above the starting value: the
// silence duration goes from 5.0 to 5.1 with its step of 0.1. Changing a starting value or a step
// means changing the row too.
void SettingsWindowAudioOptionsTest::plainSettersEmitTheirSignal_data()
{
    QTest::addColumn<QString>("widgetName");
    // 0 ducking, 1 meters, 2 detection.
    QTest::addColumn<int>("signal");
    QTest::addColumn<StoredCheck>("isStored");

    using Check = StoredCheck;
    // The lambda is wrapped in Check because a QtTest row only accepts a value whose type matches
    // the column's; a bare lambda has a type of its own.
    QTest::newRow("ducking switch") << "duckingGroupBox" << 0 << Check([](const AudioSettings& a) {
        return a.duckingIsEnabled;
    });
    QTest::newRow("ducking threshold") << "duckingThresholdSpinBox" << 0
                                       << Check([](const AudioSettings& a) { return a.duckingThreshold == -23; });
    QTest::newRow("ducking amount") << "duckingAmountSpinBox" << 0
                                    << Check([](const AudioSettings& a) { return a.duckingAmount == 19; });
    QTest::newRow("attack") << "duckingEnvelopeAttackSpinBox" << 0
                            << Check([](const AudioSettings& a) { return qFuzzyCompare(a.duckingEnvelopeAttack, 0.006); });
    QTest::newRow("release") << "duckingEnvelopeReleaseSpinBox" << 0
                             << Check([](const AudioSettings& a) { return qFuzzyCompare(a.duckingEnvelopeRelease, 0.101); });
    QTest::newRow("short-term LUFS") << "showShortTermLUFSCheckBox" << 1
                                     << Check([](const AudioSettings& a) { return a.showShortTermLUFS; });
    QTest::newRow("signal threshold") << "signalThresholdSpinBox" << 2
                                      << Check([](const AudioSettings& a) { return a.signalThreshold == -49; });
    QTest::newRow("silence threshold") << "silenceThresholdSpinBox" << 2
                                       << Check([](const AudioSettings& a) { return a.silenceThreshold == -49; });
    QTest::newRow("signal duration") << "signalDetectionDurationSpinBox" << 2
                                     << Check([](const AudioSettings& a) { return qFuzzyCompare(a.signalDuration, 0.2); });
    QTest::newRow("silence duration") << "silenceDetectionDurationSpinBox" << 2
                                      << Check([](const AudioSettings& a) { return qFuzzyCompare(a.silenceDuration, 5.1); });
}

void SettingsWindowAudioOptionsTest::plainSettersEmitTheirSignal()
{
    QFETCH(QString, widgetName);
    QFETCH(int, signal);
    QFETCH(StoredCheck, isStored);
    QSignalSpy ducking(m_dialog, &SettingsWindow::audioDuckingSettingsChangedSignal);
    QSignalSpy meters(m_dialog, &SettingsWindow::vuMeterSettingsChangedSignal);
    QSignalSpy detection(m_dialog, &SettingsWindow::audioSignalDetectionSettingsChangedSignal);

    QWidget* target = m_dialog->findChild<QWidget*>(widgetName);
    QVERIFY(target);
    if (auto* group = qobject_cast<QGroupBox*>(target)) {
        // The group's own check box, as the operator ticks it (Space on the group).
        QTest::keyClick(group, Qt::Key_Space);
    } else if (auto* checkBox = qobject_cast<QCheckBox*>(target)) {
        checkBox->setChecked(true);
    } else if (auto* spinBox = qobject_cast<QAbstractSpinBox*>(target)) {
        spinBox->stepUp();
    }
    QVERIFY(isStored(stored()));
    // Exactly one emission from the expected group and none from the other two. For signal 0 the
    // three counts are 1, 0, 0.
    QCOMPARE(ducking.size(), signal == 0 ? 1 : 0);
    QCOMPARE(meters.size(), signal == 1 ? 1 : 0);
    QCOMPARE(detection.size(), signal == 2 ? 1 : 0);
    QVERIFY(m_rebuildCallbacks.isEmpty());

    // The second key press switches ducking off again and must be announced as well, which brings
    // the count to two.
    if (auto* group = qobject_cast<QGroupBox*>(target)) {
        QTest::keyClick(group, Qt::Key_Space);
        QVERIFY(!stored().duckingIsEnabled);
        QCOMPARE(ducking.size(), 2);
    }
}

void SettingsWindowAudioOptionsTest::destinationAndDitheringRebuildWithoutRollBack()
{
    widget<QComboBox>("duckingDestinationComboBox")->setCurrentIndex(1);
    QCOMPARE(stored().duckingDestination, 1);
    // Both settings do ask for a rebuild, but with an empty callback, so the dialog has no way to
    // hear of a failure and undo the choice.
    QCOMPARE(m_rebuildCallbacks, QList<bool>{false});
    widget<QCheckBox>("ditheringCheckBox")->setChecked(true);
    // The box works in the negative: ticking it stores disableDithering as true.
    QVERIFY(stored().disableDithering);
    QCOMPARE(m_rebuildCallbacks, QList<bool>({false, false}));
    QVERIFY(m_window->engine()->findNode(QStringLiteral("input1")));

    // A rebuild that fails leaves both stored: the main window reports it, the page does not.
    disconnect(m_dialog, &SettingsWindow::audioDeviceSettingsChangedSignal, m_window.get(), nullptr);
    // With the main window disconnected, these two requests reach only the recorder and no rebuild
    // happens. The store must take the values all the same, and no dialog may appear.
    widget<QComboBox>("duckingDestinationComboBox")->setCurrentIndex(0);
    widget<QCheckBox>("ditheringCheckBox")->setChecked(false);
    QCOMPARE(stored().duckingDestination, 0);
    QVERIFY(!stored().disableDithering);
    QVERIFY(m_answerer->dialogs().isEmpty());
    // Called directly because the signal no longer reaches the window; this brings the chain in
    // line with the values just stored.
    m_window->setupAudioProcessingChainSlot(stored(), {});
}

void SettingsWindowAudioOptionsTest::destinationFollowsTheSwitchAfterTheLock_data()
{
    QTest::addColumn<bool>("duckingOn");
    QTest::newRow("ducking off") << false;
    QTest::newRow("ducking on") << true;
}

// The destination is enabled only when the ducking switch is on and the page is not locked. The
// test takes the lock off and on around switch changes to show that neither condition overrides
// the other.
void SettingsWindowAudioOptionsTest::destinationFollowsTheSwitchAfterTheLock()
{
    // Was: after a station went offline the destination took choices with ducking off, and a
    // choice there rebuilt the chain and dropped connections made by hand.
    QFETCH(bool, duckingOn);
    stored().duckingIsEnabled = duckingOn;
    m_dialog->setSettingsWidgets();
    auto* group = widget<QGroupBox>("duckingGroupBox");
    auto* destination = widget<QComboBox>("duckingDestinationComboBox");
    auto* label = widget<QLabel>("duckingDestinationLabel");
    m_dialog->disableAudioSettings();
    QVERIFY(!destination->isEnabled());
    m_dialog->enableAudioSettings();
    QCOMPARE(destination->isEnabled(), duckingOn);
    QCOMPARE(label->isEnabled(), duckingOn);

    // The switch still governs it afterwards, both ways, and a lock still holds over it.
    group->setChecked(!duckingOn);
    QCOMPARE(destination->isEnabled(), !duckingOn);
    // Leaves the switch on for both rows before locking. Turning it off and on under the lock
    // would enable the destination if the switch handler ignored the lock.
    group->setChecked(true);
    m_dialog->disableAudioSettings();
    group->setChecked(false);
    group->setChecked(true);
    QVERIFY(!destination->isEnabled());
    m_dialog->enableAudioSettings();
    QVERIFY(destination->isEnabled());
    QVERIFY(m_rebuildCallbacks.isEmpty());
}

void SettingsWindowAudioOptionsTest::openDebugFilesLocationBeforeAnyDump()
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "openUrl");
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::MusicLocation) + QStringLiteral("/RAVIX_audio_debug");
    QCOMPARE(AudioDebugWriter::instance()->getDebugFolderPath(), folder);
    QVERIFY(!QFileInfo::exists(folder));

    widget<QPushButton>("openDebugFilesLocationButton")->click();
    // Unregistered before the compares below, since a failing QCOMPARE returns at once and would
    // skip it while the catcher is only a local.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
    QVERIFY(catcher.urls.first().toString().startsWith(QStringLiteral("file://")));
    QVERIFY(m_log->hasMessage(QtDebugMsg, QStringLiteral("Opening debug files location: ") + folder));
}

void SettingsWindowAudioOptionsTest::audioDebugDumpsWhileTheChainRuns()
{
    auto* developer = widget<QWidget>("developerSection");
    // isHidden() reports the section's own hidden state. isVisible() would be false for any child
    // here, as the dialog has not been shown yet.
    QVERIFY(developer->isHidden());
    m_dialog->show();
    // Shortcuts only fire in the active window, so the key press has to wait for activation.
    QVERIFY(QTest::qWaitForWindowActive(m_dialog));
    QTest::keyClick(m_dialog, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!developer->isHidden());

    const QString folder = AudioDebugWriter::instance()->getDebugFolderPath();
    auto* debug = widget<QCheckBox>("enableAudioDebugCheckBox");
    debug->setChecked(true);
    QVERIFY(m_log->hasMessage(QtDebugMsg, QStringLiteral("Audio debug enabled")));
    QVERIFY(AudioDebugWriter::instance()->isEnabled());
    const QString firstTap = folder + QLatin1Char('/') + AudioDebugWriter::tapFileName(AudioDebugWriter::Tap::PACallbackCH1);
    // The lambda builds a new QFileInfo on every poll because an existing one caches the size it
    // read first.
    QVERIFY(EngineTest::waitFor([&] { return QFileInfo(firstTap).size() > 0; }));
    const qint64 sizeWhileOn = QFileInfo(firstTap).size();
    // A second growth shows that audio keeps being written; a non-empty file alone could be just a
    // header.
    QVERIFY(EngineTest::waitFor([&] { return QFileInfo(firstTap).size() > sizeWhileOn; }));

    debug->setChecked(false);
    QVERIFY(m_log->hasMessage(QtDebugMsg, QStringLiteral("Audio debug disabled")));
    QVERIFY(!AudioDebugWriter::instance()->isEnabled());
    // Taken straight after switching off, so any block written later would show up as a
    // difference.
    const QMap<QString, qint64> closedSizes = fileSizes(folder);
    QVERIFY(closedSizes.size() >= AudioDebugWriter::kTapCount);
    // A few blocks later nothing has grown.
    EngineTest::waitFor([] { return false; }, 300);
    // The predicate above is never true, so that wait always runs to its timeout. Comparing whole
    // maps also catches a file that appears or disappears in the meantime.
    QCOMPARE(fileSizes(folder), closedSizes);
    m_dialog->hide();
}

// The .moc include below has to come after both Q_OBJECT classes, because they are defined in this
// .cpp and not in a header.
RAVIX_TEST_MAIN(SettingsWindowAudioOptionsTest)

#include "SettingsWindowAudioOptionsTest.moc"
