/*
 * Drives the MIDI page of SettingsWindow with scripted devices and checks what reaches the
 * settings store, the MIDICommandHandler and the message boxes. Page wires the parts into a chain:
 * messages put into the shared Script are read by PortMIDIWrapper, passed by signal to the
 * handler, and end up in the dialog and the store. The store is a singleton, so init() points it
 * at a new file and resets it before each test function and data row. Store values that the first
 * fill should show must be set before Page is built, because its constructor registers the
 * commands and fills the widgets.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include "DialogAnswerer.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "ScriptedMIDIBackend.h"
#include "remote/MIDICommandHandler.h"
#include "remote/PortMIDIWrapper.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/widgets/MIDIWidgetControls.h"

namespace {

using Script = ScriptedMIDIBackend::Script;
using Command = MIDICommandTypes::MIDICommand;

constexpr int kMIDIPage = 7;
// Rows index both the stored command list and the command combo box, which keep the same order.
// Row 3 is the command named "Start recording".
constexpr int kStartRecordingRow = 3;
// Row 6 is "Input 1 gain", whose default number is 7. It refuses NOTE ON messages while learning,
// unlike the button commands at rows 3 and 4.
constexpr int kInput1GainRow = 6;
// A MIDI status byte holds the message kind in its high four bits and the channel, counted from 0,
// in the low four. Adding 2 gives 0xB2, a control change on channel 3 as the page shows it.
constexpr int kControlChangeChannel1 = 0xB0;
constexpr int kNoteOnChannel1 = 0x90;

SettingsManager* store()
{
    return SettingsManager::instance();
}

// Returns a reference into the live store, so a test that assigns through it changes what the
// dialog reads next, without any signal.
SettingsManager::MIDIControlSettings& midi()
{
    return store()->midiControlSettings;
}

// The row must exist in the list, as nothing checks it here. The reference points into the list
// itself and so also shows what the dialog writes later.
Command& storedCommand(int row)
{
    return midi().MIDICommands[row];
}

// Finds a widget by object name at any depth below the window. The default type serves callers
// that learn the real widget class only at run time, as editorsWriteStoreAndHandler() does.
template <typename T = QWidget>
T* child(const QObject& window, const char* name)
{
    T* object = window.findChild<T*>(QLatin1String(name));
    if (object == nullptr) {
        // Ends the whole test program, so callers use the result without a null check and a
        // renamed widget is reported by its name.
        qFatal("no child %s", name);
    }
    return object;
}

// Matches a part of a message, so prefixes such as a level or a time do not matter to the caller.
bool logged(const RavixTest::LogCapture& log, const QString& text)
{
    const QStringList messages = log.messages();
    for (const QString& message : messages) {
        if (message.contains(text)) {
            return true;
        }
    }
    return false;
}

// A disabled command's group box disables its Learn button, as for the operator.
void enableAllCommands()
{
    // The loop variable is a reference, so the stored commands themselves change. Tests call this
    // before building Page, so that both the registration and the first fill see the commands
    // enabled.
    for (Command& command : midi().MIDICommands) {
        command.isEnabled = true;
    }
}

// Sets the name and leaves the other fields at their defaults, since the name is what the page
// lists and stores.
ScriptedMIDIBackend::Device device(const char* name)
{
    ScriptedMIDIBackend::Device entry;
    entry.name = name;
    return entry;
}

// The dialog as the main window sets it up: a wrapper over the scripted devices, a handler with
// the store's commands registered, both handed over before the fill; shown on the MIDI page.
struct Page {
    // The order matters: the devices are evaluated before the fill lists them, and the handler has
    // its commands before the window can ask it for one. Tests that need a special store or device
    // list prepare it before this runs.
    explicit Page(const QList<ScriptedMIDIBackend::Device>& devices = {device("Pad A"), device("Pad B")})
        : script(std::make_shared<Script>())
    {
        script->devices = devices;
        wrapper = std::make_unique<PortMIDIWrapper>(std::make_unique<ScriptedMIDIBackend>(script));
        wrapper->evalAvailableDevices();
        // The const view keeps the loop from detaching the implicitly shared list while it is only
        // read.
        for (const Command& command : std::as_const(midi().MIDICommands)) {
            handler.registerCommand(command);
        }
        // The wrapper reports received messages by this signal. Without the connection a delivered
        // message would be read and then reach neither learning nor the command's widget.
        QObject::connect(wrapper.get(), &PortMIDIWrapper::newMIDIMessageSignal, &handler,
                         &MIDICommandHandler::commandHandlerSlot);
        window.setMIDICommandHandler(&handler);
        window.setPortMIDIWrapper(wrapper.get());
        window.setSettingsWidgets();
        window.showPage(kMIDIPage);
        window.show();
        // The settings window is a dialog too. The tests count the answered boxes from zero while
        // it is open, so it has to stay out of the answerer's reach.
        answerer.leaveAlone(&window);
    }

    // Opens the device as a choice on the page does.
    void choose(const QString& name)
    {
        // Looks the name up in the item data, where "None" is an entry like the devices. An
        // unknown name gives -1, which clears the selection, and choosing the row that is already
        // current sends no change signal.
        auto* combo = child<QComboBox>(window, "midiDeviceComboBox");
        combo->setCurrentIndex(combo->findData(name));
    }

    void selectCommand(int row) { child<QComboBox>(window, "midiCommandComboBox")->setCurrentIndex(row); }

    // click() does nothing on a disabled button. The selected command must therefore be enabled
    // before the page is filled, or learning would not start and the test would fail further on.
    void clickLearn() { child<QPushButton>(window, "midiLearnButton")->click(); }
    QString learnText() const { return child<QPushButton>(window, "midiLearnButton")->text(); }

    // A message from the open device, read by the wrapper's next poll.
    void send(int status, int number, int value)
    {
        // Queues the message for the scripted backend. Nothing reads it until the event loop runs
        // the wrapper's poll.
        script->deliver(status, number, value);
        // Taken after the delivery and before the event loop runs, so a higher count means a read
        // that could already see this message. The empty queue then shows that it was taken.
        const int before = script->readCalls;
        QTRY_VERIFY_WITH_TIMEOUT(script->readCalls > before && script->pending.empty(), 2000);
    }

    // Shared with the backend that the wrapper owns. This is how a test can still add devices,
    // refuse an open or read the counters after the backend was moved away.
    std::shared_ptr<Script> script;
    std::unique_ptr<PortMIDIWrapper> wrapper;
    MIDICommandHandler handler{std::make_unique<MIDIWidgetControls>()};
    RavixTest::DialogAnswerer answerer;
    // Declared last and so destroyed first. The window holds plain pointers to the wrapper and the
    // handler, which must outlive it.
    SettingsWindow window;
};

} // namespace

// Each slot builds its own Page on the store that init() has just reset, so the slots do not
// depend on their order. The _data slots supply rows to the slot of the same name, and init() runs
// again for each row.
class SettingsWindowMidiTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void deviceListShowsTheStoredDevice_data();
    void deviceListShowsTheStoredDevice();
    void deviceListWithoutAWrapperStaysAsItWas();
    void choosingADeviceOpensAndStoresIt();
    void deviceThatFailsToOpenBringsThePreviousBack();
    void searchListsANewDeviceWithoutOpeningIt();
    void commandListAndEditorsShowTheStore();
    void enablingNeedsADevice();
    void editorsWriteStoreAndHandler_data();
    void editorsWriteStoreAndHandler();
    void ccNumberIsChecked_data();
    void ccNumberIsChecked();
    void learnNeedsADeviceAndAKnownCommand();
    void learnStoresTheControlChange();
    void learnWarnsAndGoesOn();
    void fiveRefusedNoteOnsGiveOneBox();
    void abortAndHideEndLearning();
    void learnedBindingGoesToTheLearnedCommandOnly();
    void resetAsksAndReachesTheHandler();

private:
    // Removed with its contents when the test object is destroyed, so the stores leave nothing
    // behind.
    QTemporaryDir m_folder;
    // Numbers the store folders, so that no test opens an ini file written by an earlier one.
    int m_storeCount = 0;
};

void SettingsWindowMidiTest::initTestCase()
{
    // A failure here keeps Qt Test from running the test functions, which would otherwise write
    // their stores to an unusable path.
    QVERIFY(m_folder.isValid());
}

// Runs before each test function and each data row. The singleton outlives them, so the defaults
// are laid over whatever the previous one left in memory.
void SettingsWindowMidiTest::init()
{
    const QString folder = m_folder.filePath(QStringLiteral("store-%1").arg(++m_storeCount));
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(store()->init(folder + QStringLiteral("/RAVIX.ini")), SettingsManager::Success);
    store()->setDefaultSettings();
    store()->setDefaultMIDICommands();
    // "None" is the stored name for no device, so a test starts with nothing chosen and must call
    // choose() to open one.
    midi().deviceName = QStringLiteral("None");
}

// Row 0 of the combo box is "None", so device i stands at row i + 1. With Pad A, Pad B, Pad A the
// name Pad A stands at rows 1 and 3, and the last one wins. A name that matches no device exactly,
// letter case included, falls back to row 0.
void SettingsWindowMidiTest::deviceListShowsTheStoredDevice_data()
{
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("currentRow");

    QTest::newRow("none") << QStringList{"Pad A", "Pad B"} << "None" << 0;
    QTest::newRow("second") << QStringList{"Pad A", "Pad B"} << "Pad B" << 2;
    QTest::newRow("twice: the last") << QStringList{"Pad A", "Pad B", "Pad A"} << "Pad A" << 3;
    QTest::newRow("case differs") << QStringList{"Pad A"} << "pad a" << 0;
    QTest::newRow("not connected") << QStringList{"Pad A"} << "Pad C" << 0;
}

void SettingsWindowMidiTest::deviceListShowsTheStoredDevice()
{
    QFETCH(QStringList, devices);
    QFETCH(QString, stored);
    QFETCH(int, currentRow);
    midi().deviceName = stored;
    QList<ScriptedMIDIBackend::Device> scripted;
    for (const QString& name : devices) {
        scripted.append(device(name.toUtf8().constData()));
    }
    // Built after the stored name was set, because the fill inside the constructor picks the
    // current row from it.
    Page page(scripted);

    auto* combo = child<QComboBox>(page.window, "midiDeviceComboBox");
    QCOMPARE(combo->count(), devices.size() + 1);
    QCOMPARE(combo->itemText(0), QStringLiteral("None"));
    QCOMPARE(combo->itemData(0).toString(), QStringLiteral("None"));
    for (int row = 0; row < devices.size(); ++row) {
        QCOMPARE(combo->itemText(row + 1), devices.at(row));
        QCOMPARE(combo->itemData(row + 1).toString(), devices.at(row));
    }
    QCOMPARE(combo->currentIndex(), currentRow);
    // The fill neither opens a device nor rewrites a name it could not list.
    QCOMPARE(midi().deviceName, stored);
    QVERIFY(page.script->openedIds.isEmpty());
}

void SettingsWindowMidiTest::deviceListWithoutAWrapperStaysAsItWas()
{
    // Made without Page, which would hand over a wrapper before the fill.
    SettingsWindow window;
    // Starts before the fill, since the message looked for is logged during it.
    RavixTest::LogCapture log;
    window.setSettingsWidgets();
    QVERIFY(logged(log, QStringLiteral("PortMIDIWrapper is not initialized")));
    QCOMPARE(window.getLastErrorCode(), 1);
    auto* combo = child<QComboBox>(window, "midiDeviceComboBox");
    const int itemCount = combo->count();
    // A second fill without a wrapper must neither clear the list nor add entries to it.
    window.populateMIDIDeviceList();
    QCOMPARE(combo->count(), itemCount);
}

void SettingsWindowMidiTest::choosingADeviceOpensAndStoresIt()
{
    Page page;
    // Created after Page, so signals from the first fill are not counted.
    QSignalSpy changed(&page.window, &SettingsWindow::settingsChanged);

    page.choose(QStringLiteral("Pad A"));
    QCOMPARE(midi().deviceName, QStringLiteral("Pad A"));
    QCOMPARE(page.wrapper->state(), int(PortMIDIWrapper::DeviceOpen));
    // The id is the position in the scripted device list, not the combo row: Pad A is id 0 at row
    // 1.
    QCOMPARE(page.script->openedIds, QList<int>{0});
    QCOMPARE(changed.size(), 1);

    page.choose(QStringLiteral("None"));
    QCOMPARE(midi().deviceName, QStringLiteral("None"));
    // Choosing "None" closes the stream but leaves the wrapper initialized, so another device
    // could be opened afterwards.
    QCOMPARE(page.wrapper->state(), int(PortMIDIWrapper::Initialized));
    QCOMPARE(page.script->closedStreams, 1);
    QCOMPARE(changed.size(), 2);
    QVERIFY(page.answerer.dialogs().isEmpty());
}

void SettingsWindowMidiTest::deviceThatFailsToOpenBringsThePreviousBack()
{
    Page page;
    page.choose(QStringLiteral("Pad A"));
    // The spy starts after Pad A was opened, so its count covers the refused choice alone.
    QSignalSpy changed(&page.window, &SettingsWindow::settingsChanged);
    // Stays set for the rest of the test, so the attempt to go back to Pad A runs under it as well
    // and still must not add a second box.
    page.script->refuseOpen = true;

    page.choose(QStringLiteral("Pad B"));

    const QList<RavixTest::DialogAnswerer::Dialog> boxes = page.answerer.dialogs();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).title, QStringLiteral("Failed to open MIDI device"));
    QCOMPARE(boxes.at(0).text, QStringLiteral("The selected MIDI device could not be opened."));
    QCOMPARE(boxes.at(0).icon, QMessageBox::Warning);
    QCOMPARE(child<QComboBox>(page.window, "midiDeviceComboBox")->currentIndex(), 1);
    QCOMPARE(midi().deviceName, QStringLiteral("Pad A"));
    // Pad A, then the refused Pad B, then Pad A again.
    QCOMPARE(page.script->openedIds, (QList<int>{0, 1, 0}));
    // The stored name ends up as it was, so the page must not report a change.
    QCOMPARE(changed.size(), 0);

    // The previous device vanished meanwhile: no row is current and nothing is open.
    midi().deviceName = QStringLiteral("Gone");
    // With "Gone" stored there is no row to return to, so the index becomes -1. The count of
    // opened ids goes from 3 to 4: the try of Pad B, and no try of a previous device.
    page.choose(QStringLiteral("Pad B"));
    QCOMPARE(child<QComboBox>(page.window, "midiDeviceComboBox")->currentIndex(), -1);
    QCOMPARE(page.script->openedIds.size(), 4);
    QCOMPARE(midi().deviceName, QStringLiteral("Gone"));
}

void SettingsWindowMidiTest::searchListsANewDeviceWithoutOpeningIt()
{
    midi().deviceName = QStringLiteral("Pad B");
    // Pad B is stored but not connected yet, so the page starts at row 0.
    Page page({device("Pad A")});
    auto* button = child<QPushButton>(page.window, "midiSearchDevicesButton");
    auto* combo = child<QComboBox>(page.window, "midiDeviceComboBox");
    QCOMPARE(combo->currentIndex(), 0);
    page.script->devices.append(device("Pad B"));

    QElapsedTimer clock;
    clock.start();
    button->click();
    QCOMPARE(button->text(), QStringLiteral("Searching..."));
    QVERIFY(!button->isEnabled());
    // Checked right after the click without running the event loop: the list is refilled inside
    // the click, and the three rows are "None", Pad A and Pad B.
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->currentIndex(), 2);
    QVERIFY(page.script->openedIds.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 5000);
    // The button keeps its searching state for a while although the list is already new. The clock
    // was started before the click, so 900 ms is a lower bound with some room for timer
    // inaccuracy.
    QVERIFY(clock.elapsed() >= 900);
    QCOMPARE(button->text(), QStringLiteral("Update device list"));

    // Listed before the search: opened again by name after it.
    button->click();
    QCOMPARE(page.script->openedIds, QList<int>{1});
    QCOMPARE(page.wrapper->state(), int(PortMIDIWrapper::DeviceOpen));
}

void SettingsWindowMidiTest::commandListAndEditorsShowTheStore()
{
    // Row 24 gets values that differ from the defaults in the fields that the editors show, so an
    // editor that was not refilled on selection would be noticed.
    Command& command = storedCommand(24);
    command.isEnabled = true;
    command.channel = 16;
    command.mode = MIDICommandTypes::RelativeSignMagnitude;
    command.softTakeover = false;
    command.messageNumber = 99;
    Page page;

    auto* commands = child<QComboBox>(page.window, "midiCommandComboBox");
    QCOMPARE(commands->count(), 32);
    QCOMPARE(commands->currentIndex(), 0);
    for (int row = 0; row < 32; ++row) {
        QCOMPARE(commands->itemData(row).toString(), storedCommand(row).commandName);
    }
    // The shown text may differ from the command's name. Code that looks a command up must use the
    // item data, here "Crossfader", and not the text.
    QCOMPARE(commands->itemText(14), QStringLiteral("Mixer Crossfader"));
    QCOMPARE(commands->itemData(14).toString(), QStringLiteral("Crossfader"));
    QCOMPARE(child<QLineEdit>(page.window, "midiCommandCCNumLineEdit")->text(), QStringLiteral("1"));

    QSignalSpy changed(&page.window, &SettingsWindow::settingsChanged);
    page.selectCommand(24);
    QVERIFY(child<QGroupBox>(page.window, "midiCommandGroupBox")->isChecked());
    // The channel box has "Any" at index 0 for channel 0, and after it the number of a channel
    // equals its index.
    QCOMPARE(child<QComboBox>(page.window, "midiCommandChannelComboBox")->currentText(), QStringLiteral("16"));
    QCOMPARE(child<QComboBox>(page.window, "midiCCModeComboBox")->currentIndex(), 3);
    QVERIFY(!child<QCheckBox>(page.window, "midiSoftTakeoverCheckBox")->isChecked());
    QCOMPARE(child<QLineEdit>(page.window, "midiCommandCCNumLineEdit")->text(), QStringLiteral("99"));
    page.selectCommand(0);
    QCOMPARE(child<QComboBox>(page.window, "midiCommandChannelComboBox")->currentText(), QStringLiteral("Any"));
    // Showing a command writes nothing back.
    QCOMPARE(changed.size(), 0);
    QCOMPARE(storedCommand(24).channel, 16);
}

void SettingsWindowMidiTest::enablingNeedsADevice()
{
    Page page;
    auto* group = child<QGroupBox>(page.window, "midiCommandGroupBox");
    QSignalSpy changed(&page.window, &SettingsWindow::settingsChanged);

    // setChecked() does not send clicked(), so the signal is sent by hand to act as the user's
    // click on the group box.
    group->setChecked(true);
    emit group->clicked(true);
    QCOMPARE(page.answerer.dialogs().size(), 1);
    QCOMPARE(page.answerer.dialogs().at(0).title, QStringLiteral("MIDI Control"));
    QCOMPARE(page.answerer.dialogs().at(0).text, QStringLiteral("Please select a MIDI device before enabling commands."));
    QVERIFY(!group->isChecked());
    QVERIFY(!storedCommand(0).isEnabled);
    QCOMPARE(changed.size(), 0);

    page.choose(QStringLiteral("Pad A"));
    // Choosing the device has sent a change signal of its own, which must not count for the
    // enabling.
    changed.clear();
    group->setChecked(true);
    emit group->clicked(true);
    QVERIFY(storedCommand(0).isEnabled);
    // The handler is checked apart from the store because both have to be updated: the store is
    // what gets saved, the handler is what acts on messages.
    QVERIFY(page.handler.findCommand(QStringLiteral("Connect all Stations"))->isEnabled);
    QCOMPARE(changed.size(), 1);
    // Choosing "None" later leaves the command enabled.
    page.choose(QStringLiteral("None"));
    QVERIFY(storedCommand(0).isEnabled);
}

// The value is a combo box index or, for the check box, 0 for off. Each value differs from the
// state before it: the channel starts at 5, the mode at 0 and soft takeover switched on.
void SettingsWindowMidiTest::editorsWriteStoreAndHandler_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<int>("value");

    QTest::newRow("channel 9") << "midiCommandChannelComboBox" << 9;
    QTest::newRow("channel Any") << "midiCommandChannelComboBox" << 0;
    QTest::newRow("binary offset") << "midiCCModeComboBox" << 2;
    QTest::newRow("soft takeover off") << "midiSoftTakeoverCheckBox" << 0;
}

void SettingsWindowMidiTest::editorsWriteStoreAndHandler()
{
    QFETCH(QString, editor);
    QFETCH(int, value);
    // Without this the "channel Any" row would set the index that is already current, and no
    // signal would follow.
    storedCommand(kInput1GainRow).channel = 5;
    Page page;
    page.selectCommand(kInput1GainRow);
    QSignalSpy changed(&page.window, &SettingsWindow::settingsChanged);
    QWidget* widget = child(page.window, editor.toLatin1().constData());

    // Reads the field that belongs to the editor under test as an int, so that the same comparison
    // serves the store and the handler.
    auto read = [&](const Command& command) {
        if (editor == QLatin1String("midiCommandChannelComboBox")) {
            return int(command.channel);
        }
        if (editor == QLatin1String("midiCCModeComboBox")) {
            return int(command.mode);
        }
        return int(command.softTakeover);
    };
    // The cast yields null for the check box, which sends the test to the other branch.
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        combo->setCurrentIndex(value);
    } else {
        qobject_cast<QCheckBox*>(widget)->setChecked(value != 0);
    }

    QCOMPARE(read(storedCommand(kInput1GainRow)), value);
    QCOMPARE(read(*page.handler.findCommand(QStringLiteral("Input 1 gain"))), value);
    QCOMPARE(changed.size(), 1);
    // Only the selected command changed.
    QCOMPARE(storedCommand(kInput1GainRow + 1).channel, 0);
    // The next row still has its defaults, which shows that the edit went to the selected row and
    // not to its neighbour.
    QVERIFY(storedCommand(kInput1GainRow + 1).softTakeover);
}

// Row 6 starts at number 7, so the refused inputs expect 7 to remain. Text that is not a number
// converts to 0, which lies within 0 to 127 and is therefore stored.
void SettingsWindowMidiTest::ccNumberIsChecked_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("refused");

    QTest::newRow("12") << "12" << 12 << false;
    QTest::newRow("0") << "0" << 0 << false;
    QTest::newRow("127") << "127" << 127 << false;
    QTest::newRow("128") << "128" << 7 << true;
    QTest::newRow("-1") << "-1" << 7 << true;
    // Beyond int reads as 0, so it is taken as 0 rather than refused.
    QTest::newRow("beyond int") << "99999999999" << 0 << false;
    QTest::newRow("letters") << "abc" << 0 << false;
    QTest::newRow("empty") << "" << 0 << false;
}

void SettingsWindowMidiTest::ccNumberIsChecked()
{
    QFETCH(QString, typed);
    QFETCH(int, stored);
    QFETCH(bool, refused);
    // Set to a known kind so the test can show that editing the number leaves the message type
    // alone.
    storedCommand(kInput1GainRow).messageType = MIDICommandTypes::kControlChange;
    Page page;
    page.selectCommand(kInput1GainRow);
    QSignalSpy changed(&page.window, &SettingsWindow::settingsChanged);
    auto* edit = child<QLineEdit>(page.window, "midiCommandCCNumLineEdit");

    edit->setText(typed);
    // setText() does not finish the editing, and the check runs when the field is left, so the
    // signal is sent by hand.
    emit edit->editingFinished();

    QCOMPARE(int(storedCommand(kInput1GainRow).messageNumber), stored);
    QCOMPARE(int(page.handler.findCommand(QStringLiteral("Input 1 gain"))->messageNumber), stored);
    QCOMPARE(storedCommand(kInput1GainRow).messageType, MIDICommandTypes::kControlChange);
    if (refused) {
        QCOMPARE(page.answerer.dialogs().size(), 1);
        QCOMPARE(page.answerer.dialogs().at(0).title, QStringLiteral("Invalid CC/Note Number"));
        QCOMPARE(page.answerer.dialogs().at(0).text, QStringLiteral("CC/Note number must be between 0 and 127."));
        // A refused entry is replaced by the stored number, so the field and the store agree
        // again.
        QCOMPARE(edit->text(), QStringLiteral("7"));
        QCOMPARE(changed.size(), 0);
    } else {
        QVERIFY(page.answerer.dialogs().isEmpty());
        QCOMPARE(changed.size(), 1);
    }
}

void SettingsWindowMidiTest::learnNeedsADeviceAndAKnownCommand()
{
    enableAllCommands();
    Page page;
    page.clickLearn();
    QCOMPARE(page.answerer.dialogs().size(), 1);
    QCOMPARE(page.answerer.dialogs().at(0).title, QStringLiteral("MIDI Control"));
    QCOMPARE(page.answerer.dialogs().at(0).text, QStringLiteral("Please select a MIDI device before learning a command."));
    QCOMPARE(page.learnText(), QStringLiteral("Learn"));
    QVERIFY(!page.handler.isLearning());

    // A handler that lacks the command: recorded, nothing else changes.
    midi().deviceName = QStringLiteral("Pad A");
    // Has no commands registered. The stored device name set just before gets the click past the
    // device check, though no device is open, and so the lookup of the command is what fails.
    MIDICommandHandler empty;
    page.window.setMIDICommandHandler(&empty);
    RavixTest::LogCapture log;
    page.clickLearn();
    QVERIFY(logged(log, QStringLiteral("Command Connect all Stations not found")));
    QCOMPARE(page.learnText(), QStringLiteral("Learn"));
    QVERIFY(!page.window.isMIDILearning());
    // The empty handler is destroyed before the page, so the window has to be given the page's own
    // handler back while both exist.
    page.window.setMIDICommandHandler(&page.handler);
}

void SettingsWindowMidiTest::learnStoresTheControlChange()
{
    enableAllCommands();
    Page page;
    page.choose(QStringLiteral("Pad A"));
    page.selectCommand(kStartRecordingRow);
    QSignalSpy changed(&page.window, &SettingsWindow::settingsChanged);

    page.clickLearn();
    QCOMPARE(page.learnText(), QStringLiteral("Waiting for MIDI signal... (Abort)"));
    QVERIFY(page.handler.isLearning());
    // Starting to learn already sends one change signal, before any message has arrived.
    QCOMPARE(changed.size(), 1);

    // 0xB0 + 2 is 0xB2, so the page has to show channel 3, with controller number 20.
    page.send(kControlChangeChannel1 + 2, 20, 100);

    QCOMPARE(page.learnText(), QStringLiteral("Learn"));
    QVERIFY(!page.window.isMIDILearning());
    QCOMPARE(child<QComboBox>(page.window, "midiCommandChannelComboBox")->currentText(), QStringLiteral("3"));
    QCOMPARE(child<QLineEdit>(page.window, "midiCommandCCNumLineEdit")->text(), QStringLiteral("20"));
    // The same three fields are compared in the store's record and in the handler's, since
    // learning must bring both to the same binding.
    const QList<const Command*> learned{&storedCommand(kStartRecordingRow),
                                        page.handler.findCommand(QStringLiteral("Start recording"))};
    for (const Command* command : learned) {
        QCOMPARE(command->channel, 3);
        QCOMPARE(command->messageNumber, 20);
        QCOMPARE(command->messageType, MIDICommandTypes::kControlChange);
    }
    QVERIFY(page.answerer.dialogs().isEmpty());
}

void SettingsWindowMidiTest::learnWarnsAndGoesOn()
{
    enableAllCommands();
    // Gives the control with number 30 on channel 1 to "Start recording", so that learning it for
    // another command is a conflict.
    Command& bound = storedCommand(kStartRecordingRow);
    bound.channel = 1;
    bound.messageType = MIDICommandTypes::kControlChange;
    bound.messageNumber = 30;
    Page page;
    page.choose(QStringLiteral("Pad A"));
    page.selectCommand(kInput1GainRow);
    page.clickLearn();

    // A fader on the bound control keeps sending: one warning within the second.
    for (int value = 0; value < 4; ++value) {
        page.send(kControlChangeChannel1, 30, value);
    }
    // Waits for the count, since the box is opened and answered while the event loop runs. The
    // four messages together must give one box.
    QTRY_COMPARE(page.answerer.dialogs().size(), 1);
    QCOMPARE(page.answerer.dialogs().at(0).title, QStringLiteral("MIDI Control"));
    QCOMPARE(page.answerer.dialogs().at(0).text,
             QStringLiteral("The used input control is already assigned to command Start recording. "
                            "Please try another input control."));
    QCOMPARE(page.learnText(), QStringLiteral("Waiting for MIDI signal... (Abort)"));

    page.send(kNoteOnChannel1, 40, 127);
    QTRY_COMPARE(page.answerer.dialogs().size(), 2);
    QCOMPARE(page.answerer.dialogs().at(1).text,
             QStringLiteral("Command Input 1 gain does not support NOTE ON messages, please use CC messages instead"));
    // A refused message must not end learning; the free control 41 sent next is what completes it.
    QVERIFY(page.handler.isLearning());

    page.send(kControlChangeChannel1, 41, 64);
    QCOMPARE(page.learnText(), QStringLiteral("Learn"));
    QCOMPARE(storedCommand(kInput1GainRow).messageNumber, 41);

    // A button command takes a NOTE ON of velocity 64.
    page.selectCommand(kStartRecordingRow + 1);
    page.clickLearn();
    // 0x90 + 15 is 0x9F, a NOTE ON on channel 16. No third box may appear, because this command
    // accepts notes.
    page.send(kNoteOnChannel1 + 15, 60, 64);
    QCOMPARE(page.learnText(), QStringLiteral("Learn"));
    QCOMPARE(storedCommand(kStartRecordingRow + 1).messageType, MIDICommandTypes::kNoteOn);
    QCOMPARE(storedCommand(kStartRecordingRow + 1).channel, 16);
    QCOMPARE(page.answerer.dialogs().size(), 2);
}

// Held pads stacked one warning box per message, each opened after the last closed.
void SettingsWindowMidiTest::fiveRefusedNoteOnsGiveOneBox()
{
    enableAllCommands();
    Page page;
    page.choose(QStringLiteral("Pad A"));
    page.selectCommand(kInput1GainRow);
    page.clickLearn();
    // The box stays up long enough for the further pads to arrive while it is open; the
    // test's own code waits behind the box, so a timer sends them.
    page.answerer.setAnswerDelayMs(600);
    // Fires 200 ms after the start, well inside the 600 ms for which the box stays open. Giving
    // the window as context drops the timer if the window is destroyed first.
    QTimer::singleShot(200, &page.window, [&page] {
        for (int pad = 0; pad < 4; ++pad) {
            page.script->deliver(kNoteOnChannel1, 50 + pad, 100);
        }
    });
    // Delivered directly and not through send(), because the test now waits for the answered box.
    // This is pad 49; the timer adds pads 50 to 53, five in all.
    page.script->deliver(kNoteOnChannel1, 49, 100);
    QTRY_COMPARE_WITH_TIMEOUT(page.answerer.dialogs().size(), 1, 3000);
    // The four later pads were read as well, so the single box is not due to messages that were
    // still waiting.
    QVERIFY(page.script->pending.empty());
    // Leaves time for a late second box to show up before the count is checked again.
    QTest::qWait(200);
    QCOMPARE(page.answerer.dialogs().size(), 1);
    // A pad pressed after the box closed warns again.
    page.answerer.setAnswerDelayMs(0);
    page.send(kNoteOnChannel1, 54, 100);
    QTRY_COMPARE(page.answerer.dialogs().size(), 2);
    QVERIFY(page.handler.isLearning());
}

void SettingsWindowMidiTest::abortAndHideEndLearning()
{
    enableAllCommands();
    // Stands in for a control of the main window. It is declared before the page, so it still
    // exists while the handler points to it.
    QPushButton target;
    target.setObjectName(QStringLiteral("target"));
    QSignalSpy clicked(&target, &QPushButton::clicked);
    Command& bound = storedCommand(0);
    bound.isEnabled = true;
    bound.messageType = MIDICommandTypes::kControlChange;
    bound.messageNumber = 70;
    Page page;
    // The widget is set on the handler's record, because the handler is what turns a message into
    // a click.
    page.handler.findCommand(bound.commandName)->widget = &target;
    page.choose(QStringLiteral("Pad A"));
    page.selectCommand(kStartRecordingRow);

    // The first click starts learning and the second one aborts it.
    page.clickLearn();
    page.clickLearn();
    QCOMPARE(page.learnText(), QStringLiteral("Learn"));
    QVERIFY(!page.handler.isLearning());
    // Number 71 belongs to no command, so the message type staying 0 shows that nothing was
    // learned after the abort.
    page.send(kControlChangeChannel1, 71, 100);
    QCOMPARE(storedCommand(kStartRecordingRow).messageType, 0);

    // Another device and another command keep the page learning; hiding it does not.
    page.clickLearn();
    page.choose(QStringLiteral("Pad B"));
    page.selectCommand(kStartRecordingRow + 2);
    QVERIFY(page.handler.isLearning());
    QCOMPARE(page.learnText(), QStringLiteral("Waiting for MIDI signal... (Abort)"));
    // Escape rejects the dialog, which hides it without destroying it, so its learning state has
    // to be ended by the hiding.
    QTest::keyClick(&page.window, Qt::Key_Escape);
    QVERIFY(!page.window.isVisible());
    QVERIFY(!page.handler.isLearning());
    QCOMPARE(page.learnText(), QStringLiteral("Learn"));
    // The next message drives the show again instead of being learned.
    page.send(kControlChangeChannel1, 70, 127);
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(storedCommand(kStartRecordingRow).messageType, 0);
    QCOMPARE(storedCommand(kStartRecordingRow + 2).messageType, 0);
}

void SettingsWindowMidiTest::learnedBindingGoesToTheLearnedCommandOnly()
{
    enableAllCommands();
    Page page;
    page.choose(QStringLiteral("Pad A"));
    page.selectCommand(kStartRecordingRow);
    page.clickLearn();
    // Changes the shown command while row 3 is still being learned, so the learned row and the
    // shown row differ.
    page.selectCommand(kInput1GainRow);

    // 0xB0 + 4 is 0xB4, channel 5. The binding has to go to row 3, where learning began, and not
    // to row 6.
    page.send(kControlChangeChannel1 + 4, 33, 100);

    QCOMPARE(storedCommand(kStartRecordingRow).channel, 5);
    QCOMPARE(storedCommand(kStartRecordingRow).messageNumber, 33);
    // The command shown meanwhile keeps its binding, in the editors as in the store.
    QCOMPARE(storedCommand(kInput1GainRow).channel, 0);
    QCOMPARE(storedCommand(kInput1GainRow).messageNumber, 7);
    QCOMPARE(page.handler.findCommand(QStringLiteral("Input 1 gain"))->channel, 0);
    QCOMPARE(child<QComboBox>(page.window, "midiCommandChannelComboBox")->currentIndex(), 0);
    QCOMPARE(child<QLineEdit>(page.window, "midiCommandCCNumLineEdit")->text(), QStringLiteral("7"));
    // Selecting the learned row again refills the editors from the store, and index 5 of the
    // channel box is channel 5.
    page.selectCommand(kStartRecordingRow);
    QCOMPARE(child<QComboBox>(page.window, "midiCommandChannelComboBox")->currentIndex(), 5);
    QCOMPARE(child<QLineEdit>(page.window, "midiCommandCCNumLineEdit")->text(), QStringLiteral("33"));
}

void SettingsWindowMidiTest::resetAsksAndReachesTheHandler()
{
    QPushButton target;
    // The three rows get numbers 100, 108 and 114, far from their defaults of 1, 18 and 12, so a
    // row that was not reset stands out.
    for (int row : {0, 8, 14}) {
        Command& command = storedCommand(row);
        command.isEnabled = true;
        command.channel = 4;
        command.mode = MIDICommandTypes::RelativeBinaryOffset;
        command.messageType = MIDICommandTypes::kNoteOn;
        command.messageNumber = 100 + row;
    }
    midi().deviceName = QStringLiteral("Pad B");
    Page page;
    page.handler.findCommand(storedCommand(0).commandName)->widget = &target;
    // A copy by value, so it keeps the numbers from before the reset for comparison.
    const QList<Command> before = midi().MIDICommands;
    auto* reset = child<QPushButton>(page.window, "midiResetSettingsButton");

    // Answers No, which must leave both the store and the handler as they are.
    page.answerer.setChooser([](QMessageBox* box) { return box->button(QMessageBox::No); });
    reset->click();
    QCOMPARE(page.answerer.dialogs().size(), 1);
    QCOMPARE(page.answerer.dialogs().at(0).title, QStringLiteral("Warning"));
    QCOMPARE(page.answerer.dialogs().at(0).text, QStringLiteral("Are you sure you want to reset all MIDI settings?"));
    QCOMPARE(midi().MIDICommands.at(8).messageNumber, before.at(8).messageNumber);
    QCOMPARE(page.handler.findCommand(QStringLiteral("Audio Player gain"))->messageNumber, 108);

    // An empty chooser returns the answerer to its own choice, and the reset then goes through.
    page.answerer.setChooser({});
    reset->click();
    QCOMPARE(page.answerer.dialogs().size(), 2);
    // Default numbers by row. They do not simply count up: row 8 has 18 and row 9 has 19, and row
    // 10 goes on with 9.
    const QList<int> defaultNumbers{1,  2,  3,  4,  5,  6,  7,  8,  18, 19, 9,  10, 11, 12, 13, 14,
                                    15, 20, 21, 16, 17, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    for (int row = 0; row < 32; ++row) {
        const Command& stored = storedCommand(row);
        const MIDICommandHandler::MIDICommand* running = page.handler.findCommand(stored.commandName);
        // Checks the stored record and the handler's record of the same name in turn, so a reset
        // that reached one of them alone fails.
        for (const Command* command : QList<const Command*>{&stored, running}) {
            QVERIFY(!command->isEnabled);
            QCOMPARE(command->channel, 0);
            QCOMPARE(command->messageType, 0);
            QCOMPARE(command->mode, MIDICommandTypes::Absolute);
            QCOMPARE(int(command->messageNumber), defaultNumbers.at(row));
        }
    }
    // The reset must change the handler's binding without dropping the widget, or the command
    // would have nothing to act on afterwards.
    QCOMPARE(page.handler.findCommand(storedCommand(0).commandName)->widget, &target);
    QVERIFY(!child<QGroupBox>(page.window, "midiCommandGroupBox")->isChecked());
    QCOMPARE(child<QComboBox>(page.window, "midiCommandChannelComboBox")->currentIndex(), 0);
    QCOMPARE(child<QComboBox>(page.window, "midiCCModeComboBox")->currentIndex(), 0);
    QCOMPARE(child<QLineEdit>(page.window, "midiCommandCCNumLineEdit")->text(), QStringLiteral("1"));
    // Resetting the commands leaves the chosen device alone.
    QCOMPARE(midi().deviceName, QStringLiteral("Pad B"));
}

// The class with Q_OBJECT is declared in a .cpp, so its moc output is included below, after the
// class is known.
RAVIX_TEST_MAIN(SettingsWindowMidiTest)
#include "SettingsWindowMidiTest.moc"
