/*
 * Drives the device controls of the settings dialog and compares what the widgets show, what the
 * settings record stores and which rebuilds of the audio graph were asked for. openWindow builds a
 * main window from the written settings and records each rebuild signal. A signal with a callback
 * waits for an answer: yes keeps the change, no puts widget and record back and sends the old
 * settings again without a callback. Clicks run to their end before they return, so the tests read
 * m_rebuilds, stored() and the answered dialogs straight afterwards.
 */
#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "audio/devices/AudioDevice.h"
#include "audio/devices/PortAudioApi.h"
#include "audio/devices/PortAudioWrapper.h"
#include "core/SettingsManager.h"
#include "core/Util.h"
#include "engine/StationEngine.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/VUMeterWidget.h"

namespace {

using AudioSettings = SettingsManager::AudioSettings;

// The chooser of openWindow tells the new-device box from other boxes by this title.
const QString kNewDeviceTitle = QStringLiteral("New Audio Device Found");
// How long a search is made again while the shared JACK server answers too late for it.
constexpr int kServerAnswerTimeoutMs = 30000;

// Builds the name under which a JACK client is listed: the host API in brackets, then the client's
// name, as in "[JACK Audio Connection Kit] metro". It is compared whole with combo entries and
// stored names.
QString metroDeviceName(const QString& clientName = QStringLiteral("metro"))
{
    return QStringLiteral("[JACK Audio Connection Kit] ") + clientName;
}

// Keeps the order of the entries, so a comparison with the result checks their places too. An
// empty combo box gives an empty list.
QStringList itemTexts(const QComboBox* comboBox)
{
    QStringList texts;
    for (int i = 0; i < comboBox->count(); ++i) {
        texts.append(comboBox->itemText(i));
    }
    return texts;
}

// The index of the device the open hook refuses; paNoDevice refuses none.
PaDeviceIndex s_refusedDevice = paNoDevice;

// A vanished JACK client may still take a stream; its device is refused all the same, as a
// device unplugged between the scan and the choice would be.
PaError openStreamRefusingOne(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                              double rate, unsigned long frames, PaStreamFlags flags, PaStreamCallback* callback,
                              void* userData)
{
    // A stream in one direction has a null pointer for the other, so each is tested before it is
    // read. Device indices start at 0, so paNoDevice matches no real device.
    if ((input && input->device == s_refusedDevice) || (output && output->device == s_refusedDevice)) {
        return paDeviceUnavailable;
    }
    // Goes to the real function table. The current one holds this hook while it is installed, and
    // calling through it would never end.
    return PortAudioApi::real().openStream(stream, input, output, rate, frames, flags, callback, userData);
}

} // namespace

// The Audio page's device half on the real main window, whose graph runs on the JACK servers
// of the fixture; jack_metro clients come and go as devices.
class SettingsWindowAudioTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void formDefaultsAndLists();
    void fillWithoutDevicesStillMarksTheDefaultTaken();
    void firstFillTakesTheDefaultInput();
    void choosingADeviceRebuildsThenStores();
    void searchOffersANewDeviceOnce();
    void searchOffersOnlyTheFirstOfTwoNewDevices();
    void unpluggedInputKeepsItsNameUntilItIsBack();
    void shiftSearchIgnoresTheProbeCache();
    void newDeviceBoxShowsMarkupAsText();
    void deviceThatFailsToStartIsRolledBack();
    void refusedRebuildPutsTheWidgetBack_data();
    void refusedRebuildPutsTheWidgetBack();
    void unchangedChannelModeDoesNothing();
    void bufferWarningOnceAndDirectSoundLimit();
    void channelChangesAndNone();
    void staleEntryIsAnInvalidDevice();
    void searchesWhileAudioRuns();
    void asioSwitch();

private:
    // One emission of the rebuild signal. The settings are a copy, so what the dialog changes
    // afterwards does not alter the record.
    struct Rebuild {
        AudioSettings settings;
        // True if the sender waits for a yes or no. The emission that restores the old settings
        // after a refusal has none.
        bool hasCallback = false;
    };
    // A window on the settings of the last writeSettings, with its dialog's rebuilds recorded.
    void openWindow();
    // Replaces the main window's rebuild with one that answers false to every change that
    // asks for an answer, as a device refusing a setting would.
    void refuseRebuilds();
    // Searches m_dialog, so openWindow must have run before. Tests that build a dialog of their
    // own call findChild on it instead.
    template<typename T>
    T* widget(const char* name) const
    {
        T* found = m_dialog->findChild<T*>(QString::fromLatin1(name));
        Q_ASSERT(found);
        return found;
    }
    void clickSearch(Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    QStringList titles() const;
    // Hands out the live record, so tests can plant values in it as well as check it. A state to
    // compare with later has to be copied, as the tests do with before.
    AudioSettings& stored() const { return SettingsManager::instance()->audioSettings; }

    // Chosen once for the whole program; the metronome and tone clients join the same server as
    // the window.
    QString m_server;
    std::unique_ptr<RavixTest::LogCapture> m_log;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
    // Belongs to the main window and is valid only as long as that; cleanup clears it right after
    // the window.
    SettingsWindow* m_dialog = nullptr;
    // In the order the recorder received them. This is not the order of sending when a slot called
    // before the recorder emits the signal again.
    QList<Rebuild> m_rebuilds;
    // What the search button showed while the new-device box was up.
    QString m_buttonTextDuringBox;
    // Starts as true, so the check for a disabled button can pass only after a box was up.
    bool m_buttonEnabledDuringBox = true;
};

void SettingsWindowAudioTest::initTestCase()
{
    m_server = EngineTest::duplexServer();
    // A skip in initTestCase skips all the tests, so without the fixture none of them runs against
    // a missing server.
    if (m_server.isEmpty()) {
        QSKIP("No JACK servers: run through ctest, whose fixture starts them");
    }
    // Done before a test builds its main window, whose streams are to run on this server.
    EngineTest::useServer(m_server);
}

void SettingsWindowAudioTest::init()
{
    // Log and answerer stand before the window is built, so they also catch what comes up during
    // its start.
    m_log = std::make_unique<RavixTest::LogCapture>(RavixTest::LogCapture::Echo::WarningsAndWorse);
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_rebuilds.clear();
    EngineTest::writeSettings([](SettingsManager& settings) {
        EngineTest::selectJackDevices(settings, true);
        // With this flag set, a fill does not take the default input on its own. The two tests
        // about that behaviour clear it again.
        settings.audioSettings.defaultInputDeviceInitialized = true;
    });
}

void SettingsWindowAudioTest::cleanup()
{
    // The real functions come back first, so the hook is out before the window with its engine is
    // torn down.
    PortAudioApi::reset();
    s_refusedDevice = paNoDevice;
    // The window goes before the answerer and the log, so that a box or message during its
    // teardown still finds them.
    m_window.reset();
    m_dialog = nullptr;
    m_answerer.reset();
    m_log.reset();
}

void SettingsWindowAudioTest::cleanupTestCase()
{
    PortAudioApi::reset();
}

void SettingsWindowAudioTest::openWindow()
{
    m_window = EngineTest::createMainWindow();
    m_dialog = m_window->settingsWindow();
    // Qt calls slots in the order they were connected. The main window's slot is already there, so
    // its rebuild, and whatever that emits again, is over before the recorder notes the change.
    connect(m_dialog, &SettingsWindow::audioDeviceSettingsChangedSignal, this,
            [this](const AudioSettings& settings, const std::function<void(bool)>& callback) {
                // Only the presence of the callback is kept. Calling it here would give a second
                // answer beside that of the rebuild.
                m_rebuilds.append({settings, bool(callback)});
            });
    // The new-device box is answered "Dismiss" unless a test chooses; the button's state is
    // read while the box is up, in the middle of the search.
    m_answerer->setChooser([this](QMessageBox* box) -> QAbstractButton* {
        // Other boxes get no choice from this chooser.
        if (box->windowTitle() != kNewDeviceTitle) {
            return nullptr;
        }
        auto* button = widget<QPushButton>("audioSearchDevicesButton");
        m_buttonTextDuringBox = button->text();
        m_buttonEnabledDuringBox = button->isEnabled();
        // Found by its text and not by its place, because the number of buttons depends on the
        // device: one without outputs gets no monitor choice.
        for (QAbstractButton* candidate : box->buttons()) {
            if (candidate->text() == QStringLiteral("Dismiss")) {
                return candidate;
            }
        }
        return nullptr;
    });
}

void SettingsWindowAudioTest::refuseRebuilds()
{
    // Without a slot given, this drops all connections of the signal to the main window. The
    // recorder stays, as its receiver is the test object.
    disconnect(m_dialog, &SettingsWindow::audioDeviceSettingsChangedSignal, m_window.get(), nullptr);
    // Connected after the recorder, so the recorder still sees each emission first.
    connect(m_dialog, &SettingsWindow::audioDeviceSettingsChangedSignal, this,
            [](const AudioSettings&, const std::function<void(bool)>& callback) {
                // The emission that restores the old settings carries no callback, and calling an
                // empty std::function throws.
                if (callback) {
                    callback(false);
                }
            });
}

void SettingsWindowAudioTest::clickSearch(Qt::KeyboardModifiers modifiers)
{
    // The click is delivered at once, so the search with its boxes and rebuilds is over when this
    // returns. Answers for a box must be set up before the call.
    QTest::mouseClick(widget<QPushButton>("audioSearchDevicesButton"), Qt::LeftButton, modifiers);
    if (modifiers != Qt::NoModifier) {
        // The application keeps the modifiers of the last input event; a plain one clears them.
        QTest::mouseClick(widget<QLabel>("sampleRateLabel"), Qt::LeftButton);
    }
}

// The titles stand in the order the boxes came up. Comparing the whole list also proves that no
// further box appeared.
QStringList SettingsWindowAudioTest::titles() const
{
    QStringList result;
    for (const RavixTest::DialogAnswerer::Dialog& dialog : m_answerer->dialogs()) {
        result.append(dialog.title);
    }
    return result;
}

void SettingsWindowAudioTest::formDefaultsAndLists()
{
    // A dialog without a main window or device layer, which shows what the form holds by itself.
    SettingsWindow dialog;
    auto* rate = dialog.findChild<QComboBox*>(QStringLiteral("sampleRateComboBox"));
    auto* buffer = dialog.findChild<QComboBox*>(QStringLiteral("bufferSizeComboBox"));
    QCOMPARE(rate->currentText(), QStringLiteral("48000 Hz"));
    QCOMPARE(buffer->currentText(), QStringLiteral("25 ms"));
    QCOMPARE(dialog.findChild<QComboBox*>(QStringLiteral("streamChannelModeComboBox"))->currentText(),
             QStringLiteral("Stereo"));
    QCOMPARE(dialog.findChild<QComboBox*>(QStringLiteral("recordChannelModeComboBox"))->currentText(),
             QStringLiteral("Stereo"));
    QCOMPARE(itemTexts(rate), QStringList({"8000 Hz", "11025 Hz", "16000 Hz", "22050 Hz", "24000 Hz", "32000 Hz",
                                           "44100 Hz", "48000 Hz", "88200 Hz", "96000 Hz"}));
    QCOMPARE(itemTexts(buffer), QStringList({"10 ms", "15 ms", "20 ms", "25 ms", "30 ms", "50 ms"}));

    // Values the lists lack leave the combos without a current item, and nothing is written.
    stored().sampleRate = 12000;
    // 0.04 s is 40 ms, which the list of 10, 15, 20, 25, 30 and 50 ms does not have.
    stored().globalAudioBufferDuration = 0.04;
    stored().streamingChannelMode = 7;
    dialog.setSettingsWidgets();
    QCOMPARE(rate->currentIndex(), -1);
    QCOMPARE(buffer->currentIndex(), -1);
    QCOMPARE(dialog.findChild<QComboBox*>(QStringLiteral("streamChannelModeComboBox"))->currentIndex(), -1);
    // A handler that took the missing current item for a choice would have overwritten this value.
    QCOMPARE(stored().sampleRate, 12000);
    QCOMPARE(stored().streamingChannelMode, 7);
}

void SettingsWindowAudioTest::fillWithoutDevicesStillMarksTheDefaultTaken()
{
    stored().defaultInputDeviceInitialized = false;
    stored().input1.deviceName.clear();
    stored().monitor.deviceName.clear();
    // A layer of its own with no devices to offer, so the fill finds no default input. It is
    // declared before the dialog, which keeps a pointer to it, and so outlives it.
    PortAudioWrapper emptyLayer(nullptr, 0.05f);
    SettingsWindow dialog;
    dialog.setPortAudioWrapper(&emptyLayer);
    dialog.setSettingsWidgets();
    for (const char* name : {"input1ComboBox", "input2ComboBox", "monitorComboBox"}) {
        // "None" is there even without devices and stands first, so index 0 means no device in the
        // tests below.
        QCOMPARE(itemTexts(dialog.findChild<QComboBox*>(QString::fromLatin1(name))), QStringList{"None"});
    }
    for (const char* name : {"input1LeftChannelComboBox", "input1RightChannelComboBox", "input2LeftChannelComboBox",
                             "input2RightChannelComboBox", "monitorLeftChannelComboBox",
                             "monitorRightChannelComboBox"}) {
        QCOMPARE(dialog.findChild<QComboBox*>(QString::fromLatin1(name))->count(), 0);
    }
    // The flag is set although nothing could be taken, so a device that turns up later is not put
    // into input 1 by a fill.
    QVERIFY(stored().defaultInputDeviceInitialized);
    QVERIFY(stored().input1.deviceName.isEmpty());
}

void SettingsWindowAudioTest::firstFillTakesTheDefaultInput()
{
    openWindow();
    // The server of the fixture has to offer a default input, or the test has nothing to compare
    // with.
    AudioDevice* defaultInput = m_window->engine()->portAudioWrapper()->getDefaultInputDevice();
    QVERIFY(defaultInput);
    stored().defaultInputDeviceInitialized = false;
    stored().input1.deviceName.clear();
    stored().input2.deviceName.clear();
    // Leftovers of another device that the fill must replace: both the channel index 5 and the
    // mono sum have to go.
    stored().input1.rightChannelIndex = 5;
    stored().input1.sumLRToMono = true;
    m_dialog->setSettingsWidgets();
    QCOMPARE(stored().input1.deviceName, defaultInput->name);
    QCOMPARE(stored().input1.leftChannelIndex, 0);
    // A device with one channel uses channel 0 for both sides; with more, left is 0 and right is
    // 1.
    QCOMPARE(stored().input1.rightChannelIndex, defaultInput->maxInputChannels == 1 ? 0 : 1);
    QVERIFY(!stored().input1.sumLRToMono);
    QVERIFY(stored().defaultInputDeviceInitialized);
    // Taking the default only writes the record; it does not ask for a rebuild.
    QVERIFY(m_rebuilds.isEmpty());

    // Only once per settings file: an input emptied later stays empty.
    stored().input1.deviceName.clear();
    m_dialog->setSettingsWidgets();
    QVERIFY(stored().input1.deviceName.isEmpty());
}

void SettingsWindowAudioTest::choosingADeviceRebuildsThenStores()
{
    // Writes the settings of init once more, this time with input 1 empty, so that choosing the
    // device is a real change.
    EngineTest::writeSettings([](SettingsManager& settings) {
        EngineTest::selectJackDevices(settings, true);
        settings.audioSettings.input1.deviceName.clear();
        settings.audioSettings.defaultInputDeviceInitialized = true;
    });
    openWindow();
    auto* input1 = widget<QComboBox>("input1ComboBox");
    // Index 0 is "None" and index 1 the JACK device, which the choice by index further down relies
    // on.
    const QStringList expected{QStringLiteral("None"), EngineTest::jackDeviceName()};
    QCOMPARE(itemTexts(input1), expected);
    QCOMPARE(itemTexts(widget<QComboBox>("monitorComboBox")), expected);
    QVERIFY(!widget<QCheckBox>("input1SumToMonoCheckBox")->isEnabled());

    // The store changes only once the rebuild has said yes: the recorder sees the working
    // copy while the store still holds no input.
    bool wasStoredDuringRebuild = true;
    // The main window's slot is taken off and connected again behind the lambda. Otherwise the
    // rebuild would run first, and the lambda would see the store after the answer.
    disconnect(m_dialog, &SettingsWindow::audioDeviceSettingsChangedSignal, m_window.get(), nullptr);
    connect(m_dialog, &SettingsWindow::audioDeviceSettingsChangedSignal, this,
            [&] { wasStoredDuringRebuild = !stored().input1.deviceName.isEmpty(); });
    connect(m_dialog, &SettingsWindow::audioDeviceSettingsChangedSignal, m_window.get(),
            &MainWindow::setupAudioProcessingChainSlot);
    input1->setCurrentIndex(1);
    // A change that is accepted is sent once; only a refusal brings a second emission.
    QCOMPARE(m_rebuilds.size(), 1);
    QVERIFY(m_rebuilds.first().hasCallback);
    QCOMPARE(m_rebuilds.first().settings.input1.deviceName, EngineTest::jackDeviceName());
    QVERIFY(!wasStoredDuringRebuild);
    QVERIFY(m_answerer->dialogs().isEmpty());
    QCOMPARE(stored().input1.deviceName, EngineTest::jackDeviceName());
    QCOMPARE(stored().input1.leftChannelIndex, 0);
    QCOMPARE(stored().input1.rightChannelIndex, 1);
    QVERIFY(widget<QCheckBox>("input1SumToMonoCheckBox")->isEnabled());
    QCOMPARE(input1->toolTip(), EngineTest::jackDeviceName());
    QCOMPARE(itemTexts(widget<QComboBox>("input1LeftChannelComboBox")), QStringList({"1", "2"}));
    // The node shows that the graph was really rebuilt with the input, and not only the record
    // changed.
    QVERIFY(m_window->engine()->findNode(QStringLiteral("input1")));
}

void SettingsWindowAudioTest::searchOffersANewDeviceOnce()
{
    openWindow();
    // Starts after the window has made its first list of devices, so the search is what finds it.
    EngineTest::MetronomeClient metro(m_server, QStringLiteral("metro"));
    QVERIFY(metro.start());
    // Set before the click, as the box comes up and is answered inside clickSearch.
    m_answerer->clickButtonWithText(QStringLiteral("Use as input 1"));
    clickSearch();

    QCOMPARE(m_answerer->dialogs().size(), 1);
    const RavixTest::DialogAnswerer::Dialog box = m_answerer->dialogs().first();
    QCOMPARE(box.title, kNewDeviceTitle);
    QCOMPARE(box.text, QStringLiteral("A new audio device has been found?\n\n%1\n\n").arg(metroDeviceName()));
    // No monitor choice: metro has no outputs.
    QCOMPARE(box.buttonTexts, QStringList({"Use as input 1", "Use as input 2", "Dismiss"}));

    // The device change inside the box, then the search's own rebuild from the store.
    QCOMPARE(m_rebuilds.size(), 2);
    QCOMPARE(m_rebuilds.first().settings.input1.deviceName, metroDeviceName());
    QVERIFY(m_rebuilds.first().hasCallback);
    QCOMPARE(m_rebuilds.last().settings.input1.deviceName, metroDeviceName());
    auto* button = widget<QPushButton>("audioSearchDevicesButton");
    QCOMPARE(button->text(), QStringLiteral("Update device lists"));
    QVERIFY(button->isEnabled());

    QCOMPARE(stored().input1.deviceName, metroDeviceName());
    // metro has a single channel, so both sides offer only "1" and share index 0, and there is no
    // pair to sum to mono.
    QCOMPARE(itemTexts(widget<QComboBox>("input1LeftChannelComboBox")), QStringList{"1"});
    QCOMPARE(itemTexts(widget<QComboBox>("input1RightChannelComboBox")), QStringList{"1"});
    QCOMPARE(stored().input1.leftChannelIndex, 0);
    QCOMPARE(stored().input1.rightChannelIndex, 0);
    QVERIFY(!widget<QCheckBox>("input1SumToMonoCheckBox")->isEnabled());
    QCOMPARE(widget<QComboBox>("input1ComboBox")->toolTip(), metroDeviceName());

    // Nothing new the second time: no box, still one rebuild.
    m_answerer->clear();
    m_rebuilds.clear();
    clickSearch();
    QVERIFY(m_answerer->dialogs().isEmpty());
    QCOMPARE(m_rebuilds.size(), 1);
    QVERIFY(metro.stop());
}

void SettingsWindowAudioTest::searchOffersOnlyTheFirstOfTwoNewDevices()
{
    openWindow();
    EngineTest::MetronomeClient first(m_server, QStringLiteral("metroa"));
    EngineTest::MetronomeClient second(m_server, QStringLiteral("metrob"));
    QVERIFY(first.start());
    QVERIFY(second.start());
    // Which of the two counts as first is up to the layer's order. The test therefore takes the
    // difference of the two lists instead of expecting metroa before metrob.
    const QStringList before = m_window->engine()->portAudioWrapper()->getDeviceNames();
    clickSearch();
    QStringList added = m_window->engine()->portAudioWrapper()->getDeviceNames();
    for (const QString& name : before) {
        added.removeAll(name);
    }
    QCOMPARE(added.size(), 2);
    QCOMPARE(titles(), QStringList{kNewDeviceTitle});
    QVERIFY(m_answerer->dialogs().first().text.contains(added.first()));
    QVERIFY(!m_answerer->dialogs().first().text.contains(added.last()));
    // Noted by openWindow's chooser while the box was up. The button stays disabled for that time,
    // so a click on it cannot start a second search inside the first.
    QCOMPARE(m_buttonTextDuringBox, QStringLiteral("Searching..."));
    QVERIFY(!m_buttonEnabledDuringBox);
    QVERIFY(first.stop());
    QVERIFY(second.stop());
}

void SettingsWindowAudioTest::unpluggedInputKeepsItsNameUntilItIsBack()
{
    openWindow();
    // Held by pointer, because the client is later replaced by a new one of the same name.
    auto metro = std::make_unique<EngineTest::MetronomeClient>(m_server, QStringLiteral("metro"));
    QVERIFY(metro->start());
    m_answerer->clickButtonWithText(QStringLiteral("Use as input 1"));
    clickSearch();
    QCOMPARE(stored().input1.deviceName, metroDeviceName());

    QVERIFY(metro->stop());
    m_rebuilds.clear();
    clickSearch();
    auto* input1 = widget<QComboBox>("input1ComboBox");
    // The combo box falls back to "None" while the record keeps the name. The kept name is what
    // brings the device back when it is found again.
    QCOMPARE(input1->currentText(), QStringLiteral("None"));
    QCOMPARE(stored().input1.deviceName, metroDeviceName());
    QCOMPARE(m_rebuilds.size(), 1);

    m_answerer->clear();
    // Takes the place of the earlier "Use as input 1", so the returning device can come back into
    // the combo box only through its stored name.
    m_answerer->clickButtonWithText(QStringLiteral("Dismiss"));
    metro = std::make_unique<EngineTest::MetronomeClient>(m_server, QStringLiteral("metro"));
    QVERIFY(metro->start());
    clickSearch();
    QCOMPARE(titles(), QStringList{kNewDeviceTitle});
    QCOMPARE(input1->currentText(), metroDeviceName());
    QVERIFY(metro->stop());
}

void SettingsWindowAudioTest::shiftSearchIgnoresTheProbeCache()
{
    openWindow();
    PortAudioWrapper* layer = m_window->engine()->portAudioWrapper();
    // A cache entry with a rate no device has. A JACK device takes the server's rate at every
    // scan, so neither search lists the stale rate.
    const QString system = EngineTest::jackDeviceName();
    // A search keeps the last scan's devices when the shared server answers late (the whole
    // suite beside the sanitizer builds): it is made again until the server has answered one.
    QDeadlineTimer deadline(kServerAnswerTimeoutMs);
    do {
        clickSearch();
    } while (!layer->probeCache.contains(system) && !deadline.hasExpired());
    // The entry has to exist before it is changed below, since the operator[] of the cache would
    // otherwise add an empty one.
    QVERIFY(layer->probeCache.contains(system));
    layer->probeCache[system].inputSampleRates = {11025, 48000};
    layer->probeCache[system].outputSampleRates = {11025, 48000};
    clickSearch();
    QCOMPARE(layer->getDevice(system, 0)->inputSampleRates, QList<int>{48000});
    QVERIFY(!m_log->contains(QStringLiteral("Shift held")));

    // Emptied so that the message checked next can only come from the search with Shift. The rates
    // are the same after both searches, so the message is what tells them apart.
    m_log->clear();
    clickSearch(Qt::ShiftModifier);
    QVERIFY(m_log->hasMessage(QtInfoMsg, QStringLiteral("Shift held: forcing a full re-probe of all audio devices.")));
    QCOMPARE(layer->getDevice(system, 0)->inputSampleRates, QList<int>{48000});
}

void SettingsWindowAudioTest::newDeviceBoxShowsMarkupAsText()
{
    openWindow();
    QString shownFormat;
    // Takes the place of openWindow's chooser, because the text format can be read only from the
    // box itself while it is up.
    m_answerer->setChooser([&shownFormat](QMessageBox* box) -> QAbstractButton* {
        shownFormat = box->textFormat() == Qt::PlainText ? QStringLiteral("plain") : QStringLiteral("other");
        return box->buttons().last();
    });
    // A JACK client chooses its own name, so tags can reach the box as part of a device name.
    EngineTest::MetronomeClient markup(m_server, QStringLiteral("<b>metro</b>"));
    QVERIFY(markup.start());
    clickSearch();
    QCOMPARE(shownFormat, QStringLiteral("plain"));
    QVERIFY(m_answerer->dialogs().first().text.contains(QStringLiteral("<b>metro</b>")));
    QVERIFY(markup.stop());
}

void SettingsWindowAudioTest::deviceThatFailsToStartIsRolledBack()
{
    openWindow();
    auto metro = std::make_unique<EngineTest::MetronomeClient>(m_server, QStringLiteral("metro"));
    QVERIFY(metro->start());
    // The new device is dismissed by openWindow's chooser. It stands in the lists afterwards but
    // is used by no input.
    clickSearch();
    AudioDevice* vanished = m_window->engine()->portAudioWrapper()->getDevice(metroDeviceName(), 0);
    QVERIFY(vanished);
    // Noted while the client still runs. No search follows its stop, so the layer keeps the entry,
    // and choosing it later leads to this index.
    s_refusedDevice = vanished->index;
    QVERIFY(metro->stop());
    // Put in only now, so that the window and the search could open their streams.
    // PortAudioApi::reset in cleanup takes it out again.
    PortAudioApi::current().openStream = &openStreamRefusingOne;

    auto* input2 = widget<QComboBox>("input2ComboBox");
    const QString toolTipBefore = input2->toolTip();
    const AudioSettings before = stored();
    m_answerer->clear();
    m_rebuilds.clear();
    // The one call runs the whole path: the rebuild fails to open the device, the box is answered
    // and the old choice comes back.
    input2->setCurrentIndex(input2->findText(metroDeviceName()));

    QCOMPARE(titles(), QStringList{QStringLiteral("Failed to start audio device")});
    QCOMPARE(m_answerer->dialogs().first().text,
             QStringLiteral("The selected device could not be initialized.\nSwitching back to previous device."));
    // Input 2 had no device before, so going back means "None" at index 0, with an empty channel
    // list.
    QCOMPARE(input2->currentIndex(), 0);
    QCOMPARE(input2->toolTip(), toolTipBefore);
    QCOMPARE(widget<QComboBox>("input2LeftChannelComboBox")->count(), 0);
    QVERIFY(stored().input2.deviceName.isEmpty());
    QCOMPARE(stored().globalAudioBufferDuration, before.globalAudioBufferDuration);
    // The recorder comes after the main window, so it sees the nested re-emission first.
    QCOMPARE(m_rebuilds.size(), 2);
    // The first record is the nested emission with the old settings and no callback; the last is
    // the refused choice of metro that caused it.
    QVERIFY(!m_rebuilds.first().hasCallback);
    QVERIFY(m_rebuilds.first().settings.input2.deviceName.isEmpty());
    QCOMPARE(m_rebuilds.last().settings.input2.deviceName, metroDeviceName());
    // The stored devices run again.
    QVERIFY(m_window->engine()->findNode(QStringLiteral("input1")));
    QVERIFY(!StationEngine::shuttingDown);
}

void SettingsWindowAudioTest::refusedRebuildPutsTheWidgetBack_data()
{
    QTest::addColumn<QString>("widgetName");
    // An index into the list for a combo box; for the check box, 1 stands for checked.
    QTest::addColumn<int>("newIndex");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    // Index 6 is 44100 Hz in the list that formDefaultsAndLists spells out.
    QTest::newRow("sample rate") << "sampleRateComboBox" << 6 << "Failed to start audio device"
                                 << "The selected sample rate could not be initialized.\nSwitching back to previous "
                                    "sample rate.";
    // Index 4 is 30 ms, which is under 50 ms and would bring up the short-buffer warning if its
    // flag were not set.
    QTest::newRow("buffer size") << "bufferSizeComboBox" << 4 << "Failed to apply buffer size"
                                 << "The selected buffer size could not be applied.\nSwitching back to previous "
                                    "buffer size.";
    QTest::newRow("input 1 sum to mono") << "input1SumToMonoCheckBox" << 1 << "Failed to update sum-to-mono"
                                         << "The sum-to-mono mode could not be initialized.\nSwitching back to "
                                            "previous setting.";
    QTest::newRow("streaming channel mode") << "streamChannelModeComboBox" << 0
                                            << "Failed to update streaming channel mode"
                                            << "The selected streaming channel mode could not be applied.\n"
                                               "Reverting to previous setting.";
    QTest::newRow("recording channel mode") << "recordChannelModeComboBox" << 0
                                            << "Failed to update recording channel mode"
                                            << "The selected recording channel mode could not be applied.\n"
                                               "Reverting to previous setting.";
}

// Each row changes one widget, has the rebuild refused and expects one warning, the old widget
// state, an unchanged record and a second emission with the old settings.
void SettingsWindowAudioTest::refusedRebuildPutsTheWidgetBack()
{
    QFETCH(QString, widgetName);
    QFETCH(int, newIndex);
    QFETCH(QString, title);
    QFETCH(QString, text);
    openWindow();
    // The warning of short buffers is not what this row is about.
    stored().bufferSizeWarningShown = true;
    const AudioSettings before = stored();
    // The channel modes are stored while their rebuild runs; the others are not.
    int modeDuringRebuild = -1;
    // Keeps the state of the first emission only, as the second one already carries the old
    // settings. Both modes go into one number: streaming 0 with recording 1 reads 10.
    connect(m_dialog, &SettingsWindow::audioDeviceSettingsChangedSignal, this, [&] {
        if (modeDuringRebuild < 0) {
            modeDuringRebuild = stored().streamingChannelMode + 10 * stored().recordingChannelMode;
        }
    });
    // Called after the lambda is connected, so the lambda reads the store before the refusal is
    // answered.
    refuseRebuilds();

    // One of the two lookups gives null, depending on the row, and the tests for comboBox below
    // pick the branch by that.
    auto* comboBox = m_dialog->findChild<QComboBox*>(widgetName);
    auto* checkBox = m_dialog->findChild<QCheckBox*>(widgetName);
    const int shownBefore = comboBox ? comboBox->currentIndex() : int(checkBox->isChecked());
    if (comboBox) {
        comboBox->setCurrentIndex(newIndex);
    } else {
        checkBox->setChecked(newIndex == 1);
    }

    QCOMPARE(titles(), QStringList{title});
    QCOMPARE(m_answerer->dialogs().first().text, text);
    QCOMPARE(m_answerer->dialogs().first().icon, QMessageBox::Warning);
    QCOMPARE(comboBox ? comboBox->currentIndex() : int(checkBox->isChecked()), shownBefore);
    QCOMPARE(stored().sampleRate, before.sampleRate);
    QCOMPARE(stored().globalAudioBufferDuration, before.globalAudioBufferDuration);
    QCOMPARE(stored().input1.sumLRToMono, before.input1.sumLRToMono);
    QCOMPARE(stored().streamingChannelMode, before.streamingChannelMode);
    QCOMPARE(stored().recordingChannelMode, before.recordingChannelMode);
    // Here the recorder runs before the refusing slot, so the order is that of sending: first the
    // change that waits for an answer, then the old settings without a callback.
    QCOMPARE(m_rebuilds.size(), 2);
    QVERIFY(m_rebuilds.first().hasCallback);
    QVERIFY(!m_rebuilds.last().hasCallback);
    QCOMPARE(m_rebuilds.last().settings.sampleRate, before.sampleRate);
    QCOMPARE(m_rebuilds.last().settings.globalAudioBufferDuration, before.globalAudioBufferDuration);
    QCOMPARE(m_rebuilds.last().settings.streamingChannelMode, before.streamingChannelMode);
    if (widgetName == QLatin1String("streamChannelModeComboBox")) {
        // The store held the new streaming mode 0 while the rebuild ran, with the recording mode
        // untouched. The old mode found afterwards was therefore written back.
        QCOMPARE(modeDuringRebuild, 10 * before.recordingChannelMode + 0);
    } else if (widgetName == QLatin1String("recordChannelModeComboBox")) {
        // With recording mode 0 the tens are zero, which leaves the streaming mode alone.
        QCOMPARE(modeDuringRebuild, before.streamingChannelMode);
    }
}

void SettingsWindowAudioTest::unchangedChannelModeDoesNothing()
{
    openWindow();
    // Combo and store out of step: choosing what the store holds stores and emits nothing.
    stored().streamingChannelMode = 0;
    // A combo box signals only if its index changes, so it has to stand on another mode here for
    // the handler to run at all.
    widget<QComboBox>("streamChannelModeComboBox")->setCurrentIndex(0);
    QVERIFY(m_rebuilds.isEmpty());
    QCOMPARE(stored().streamingChannelMode, 0);
}

void SettingsWindowAudioTest::bufferWarningOnceAndDirectSoundLimit()
{
    openWindow();
    auto* buffer = widget<QComboBox>("bufferSizeComboBox");
    bool wasFlagStoredDuringRebuild = false;
    // Connected after the main window's slot and the recorder, this sees the flag during the
    // emission: the warning has to be noted before the rebuild, not after it.
    connect(m_dialog, &SettingsWindow::audioDeviceSettingsChangedSignal, this,
            [&] { wasFlagStoredDuringRebuild = stored().bufferSizeWarningShown; });
    buffer->setCurrentIndex(buffer->findText(QStringLiteral("20 ms")));
    QCOMPARE(titles(), QStringList{QStringLiteral("Buffer Size Warning")});
    QCOMPARE(m_answerer->dialogs().first().text,
             QStringLiteral("Using a buffer size of less than 50 ms may cause audio distortion on the monitor output."));
    QVERIFY(wasFlagStoredDuringRebuild);
    // The list counts in milliseconds and the record in seconds, so 20 ms is stored as 0.02.
    QCOMPARE(stored().globalAudioBufferDuration, 0.02);
    QCOMPARE(m_rebuilds.size(), 1);

    m_answerer->clear();
    buffer->setCurrentIndex(buffer->findText(QStringLiteral("10 ms")));
    // 10 ms is under the limit too, but the flag set by the first warning keeps the box away.
    QVERIFY(m_answerer->dialogs().isEmpty());
    QCOMPARE(stored().globalAudioBufferDuration, 0.01);

    // A DirectSound name in the record (the start-up check empties one from the file).
    stored().input1.deviceName = QStringLiteral("[DirectSound] Mic");
    buffer->setCurrentIndex(buffer->findText(QStringLiteral("20 ms")));
    QCOMPARE(titles(), QStringList{QStringLiteral("Buffer Size Restricted")});
    QCOMPARE(m_answerer->dialogs().first().text,
             QStringLiteral("A buffer size lower than 50 ms is not supported with DirectSound devices.\n"
                            "RAVIX has changed the buffer size to 50 ms."));
    // The choice of 20 ms is raised, not refused: the combo box moves on to 50 ms and 0.05 is
    // stored.
    QCOMPARE(buffer->currentText(), QStringLiteral("50 ms"));
    QCOMPARE(stored().globalAudioBufferDuration, 0.05);
}

void SettingsWindowAudioTest::channelChangesAndNone()
{
    openWindow();
    // A change of channel goes straight to the store and has a signal of its own; no rebuild is
    // asked for.
    QSignalSpy input1Channels(m_dialog, &SettingsWindow::audioInput1ChannelChangedSignal);
    widget<QComboBox>("input1RightChannelComboBox")->setCurrentIndex(0);
    QCOMPARE(stored().input1.rightChannelIndex, 0);
    QCOMPARE(input1Channels.size(), 1);
    QVERIFY(m_rebuilds.isEmpty());

    auto metro = std::make_unique<EngineTest::MetronomeClient>(m_server, QStringLiteral("metro"));
    QVERIFY(metro->start());
    m_answerer->clickButtonWithText(QStringLiteral("Use as input 2"));
    clickSearch();
    QCOMPARE(stored().input2.deviceName, metroDeviceName());
    // A one-channel device keeps the box off across the lock and its release.
    m_dialog->disableAudioSettings();
    // The release must give each control the state its device calls for, instead of enabling them
    // all.
    m_dialog->enableAudioSettings();
    QVERIFY(!widget<QCheckBox>("input2SumToMonoCheckBox")->isEnabled());

    // "None": the name goes, the indices stay, the box is cleared and off, the lists empty.
    stored().input2.leftChannelIndex = 3;
    stored().input2.sumLRToMono = true;
    // Record and box are set by hand, because the box is disabled for a device with one channel.
    // Choosing "None" then has something to clear in both.
    Util::setCheckStateQuietly(widget<QCheckBox>("input2SumToMonoCheckBox"), true);
    auto* input2 = widget<QComboBox>("input2ComboBox");
    input2->setCurrentIndex(0);
    QVERIFY(stored().input2.deviceName.isEmpty());
    QCOMPARE(stored().input2.leftChannelIndex, 3);
    QVERIFY(!stored().input2.sumLRToMono);
    QVERIFY(!widget<QCheckBox>("input2SumToMonoCheckBox")->isChecked());
    QVERIFY(!widget<QCheckBox>("input2SumToMonoCheckBox")->isEnabled());
    QCOMPARE(widget<QComboBox>("input2LeftChannelComboBox")->count(), 0);
    QCOMPARE(widget<QComboBox>("input2RightChannelComboBox")->count(), 0);
    QCOMPARE(input2->toolTip(), QStringLiteral("None"));
    QVERIFY(metro->stop());
}

void SettingsWindowAudioTest::staleEntryIsAnInvalidDevice()
{
    openWindow();
    EngineTest::MetronomeClient metro(m_server, QStringLiteral("metro"));
    QVERIFY(metro.start());
    clickSearch();
    QVERIFY(metro.stop());
    // The layer rescanned behind the page's back: its list still offers metro.
    m_window->engine()->portAudioWrapper()->evalAvailableDevices(true, false);
    m_rebuilds.clear();
    m_answerer->clear();
    auto* input1 = widget<QComboBox>("input1ComboBox");
    // The combo box still lists metro but does not stand on it, so this is the entry it has to
    // return to.
    const int before = input1->currentIndex();
    const AudioSettings storedBefore = stored();
    input1->setCurrentIndex(input1->findText(metroDeviceName()));
    QCOMPARE(titles(), QStringList{QStringLiteral("Invalid Device")});
    QCOMPARE(m_answerer->dialogs().first().text, QStringLiteral("The selected device could not be found."));
    // The missing device is noticed before a rebuild is asked for, so there is nothing to roll
    // back.
    QVERIFY(m_rebuilds.isEmpty());
    QCOMPARE(stored().input1.deviceName, storedBefore.input1.deviceName);
    // Regression: the combo stayed on the stale entry, which was neither stored nor running.
    QCOMPARE(input1->currentIndex(), before);
    // The graph went with the devices; the next rebuild brings it back.
    m_window->setupAudioProcessingChainSlot(stored(), {});
}

void SettingsWindowAudioTest::searchesWhileAudioRuns()
{
    openWindow();
    EngineTest::ToneClient tone(m_server);
    QVERIFY(tone.start());
    VUMeterWidget* meter = m_window->findChild<VUMeterWidget*>(QStringLiteral("mainVUMeter"));
    QVERIFY(meter);
    // Regression: the scan deleted the devices under their running streams' callbacks.
    for (int round = 0; round < 10; ++round) {
        // Each search opens a new stream that the tone does not feed yet, so the connection is
        // made again at the start of each round.
        QVERIFY(tone.connectToPortAudio());
        clickSearch();
        // The round number is the failure message, which shows how many searches went well before.
        QVERIFY2(!StationEngine::shuttingDown, qPrintable(QString::number(round)));
    }
    QVERIFY(m_window->engine()->findNode(QStringLiteral("input1")));
    // The last search's stream is not fed yet: the meter falls, then rises with the tone.
    QVERIFY(EngineTest::waitFor([&] { return meter->levelPeakLeft() < -60.0; }, 10000));
    // Connected only after the meter has fallen below -60. The rise above -30 then comes from the
    // tone in the new stream and not from a level left over.
    QVERIFY(tone.connectToPortAudio());
    QVERIFY(EngineTest::waitFor([&] { return meter->levelPeakLeft() > -30.0; }, 10000));
    QVERIFY(tone.stop());
}

void SettingsWindowAudioTest::asioSwitch()
{
    openWindow();
    auto* asio = widget<QCheckBox>("enableASIOCheckBox");
    PortAudioWrapper* layer = m_window->engine()->portAudioWrapper();

    // With "Cancel" the check mark goes away again without a second question, and neither the
    // layer nor the record nor the graph is touched.
    m_answerer->clickButtonWithText(QStringLiteral("Cancel"));
    asio->setChecked(true);
    QCOMPARE(titles(), QStringList{QStringLiteral("Enable ASIO support")});
    QCOMPARE(m_answerer->dialogs().first().buttonTexts, QStringList({"Enable ASIO", "Cancel"}));
    QVERIFY(!asio->isChecked());
    QVERIFY(!layer->asioEnabled);
    QVERIFY(!stored().enableASIO);
    QVERIFY(m_rebuilds.isEmpty());

    // Stored only after the search and its rebuild.
    m_answerer->clickButtonWithText(QStringLiteral("Enable ASIO"));
    // Starts as true, so the check below fails if no rebuild was sent at all.
    bool wasStoredDuringSearch = true;
    connect(m_dialog, &SettingsWindow::audioDeviceSettingsChangedSignal, this,
            [&] { wasStoredDuringSearch = stored().enableASIO; });
    // Confirms the box and runs the search inside this call. The layer is switched for the search,
    // while the record follows only when its rebuild is done.
    asio->setChecked(true);
    QVERIFY(asio->isChecked());
    QVERIFY(layer->asioEnabled);
    QCOMPARE(m_rebuilds.size(), 1);
    QVERIFY(!wasStoredDuringSearch);
    QVERIFY(stored().enableASIO);
    // The search was started by the check box and not by the button, and still has to leave the
    // button usable.
    QVERIFY(widget<QPushButton>("audioSearchDevicesButton")->isEnabled());
}

RAVIX_TEST_MAIN(SettingsWindowAudioTest)

#include "SettingsWindowAudioTest.moc"
