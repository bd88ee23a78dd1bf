/*
 * Checks PortMIDIWrapper's return codes, states, log messages and decoded events. The
 * default-constructed wrapper uses the machine's MIDI library. The others get a
 * ScriptedMIDIBackend, whose Script the test holds too, so the test can change the devices, errors
 * and pending events between calls and read back what the wrapper asked for. A device can be
 * opened only after evalAvailableDevices() has succeeded, so the tests evaluate first, then open,
 * then poll. The program also serves as its own child process when main() finds a special
 * argument.
 */
#include <memory>

#include <QSignalSpy>
#include <QtTest>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "ScriptedMIDIBackend.h"
#include "TestEnvironment.h"
#include "remote/PortMIDIWrapper.h"

namespace {

// The parent test passes this argument and main() looks for it, so both must use the same
// constant.
constexpr char kEvaluateChildArgument[] = "--evaluate-midi-devices";

using Script = ScriptedMIDIBackend::Script;

// The wrapper takes ownership of the backend, so the shared script is the test's only handle on
// it. It also keeps the counters readable once the wrapper is gone.
std::unique_ptr<PortMIDIWrapper> scriptedWrapper(const std::shared_ptr<Script>& script)
{
    return std::make_unique<PortMIDIWrapper>(std::make_unique<ScriptedMIDIBackend>(script));
}

// The fields not set here keep their defaults, which the tests count on to describe a working
// input. A test that wants another kind of device changes the copy it gets.
ScriptedMIDIBackend::Device input(const char* name)
{
    ScriptedMIDIBackend::Device device;
    device.name = name;
    return device;
}

// Keeps the order of deviceList, so comparing the result checks the order as well as the names.
QStringList names(const PortMIDIWrapper& wrapper)
{
    QStringList result;
    for (const PortMIDIWrapper::MIDIDevice* device : wrapper.deviceList) {
        result.append(device->name);
    }
    return result;
}

// The evaluation a freshly started program runs, in a process of its own so that its
// standard error can be read.
int runEvaluateChild(int argc, char* argv[])
{
    // Declared before the wrapper and so destroyed after it, because the wrapper owns a poll timer
    // that belongs in a living application.
    QCoreApplication app(argc, argv);
    PortMIDIWrapper wrapper;
    // The wrapper's code becomes the exit code of the process. NoError is 0, which is what the
    // parent test expects.
    return wrapper.evalAvailableDevices();
}

} // namespace

// The devices column of the data table travels through QVariant, so Qt's meta-type system has to
// know this list type.
Q_DECLARE_METATYPE(QList<ScriptedMIDIBackend::Device>)

// The MIDI input device layer: real PortMidi on a machine without MIDI hardware or ALSA
// sequencer, and the wrapper's states, codes, decoding and polling over a scripted backend.
class PortMIDIWrapperTest : public QObject
{
    Q_OBJECT

private slots:
    void realPortMidiListsNothingAndRefusesOpens();
    void realEvaluationPrintsNoAlsaNoise();
    void evaluationListsInputsAndRecordsFailures_data();
    void evaluationListsInputsAndRecordsFailures();
    void devicesNamedAlikeResolveToTheLowerId();
    void openPollsTheStreamAndARefusedOpenKeepsTheState();
    void eventsAreDecodedWhateverTheirType_data();
    void eventsAreDecodedWhateverTheirType();
    void burstsSpreadOverPollsAndReadErrorsAreSilent();
    void reevaluatingClosesTheOpenDevice();
    void printsThreeLinesPerDevice();
    void deletingClosesTheStreamAndTerminates();
};

void PortMIDIWrapperTest::realPortMidiListsNothingAndRefusesOpens()
{
    RavixTest::LogCapture log;
    PortMIDIWrapper wrapper;
    // Without an evaluation the name isn't even looked up: the refusal is NotInitialized, not
    // DeviceNotAvailable.
    QCOMPARE(wrapper.openDevice(QStringLiteral("Test Controller")), PortMIDIWrapper::NotInitialized);
    QCOMPARE(wrapper.getLastErrorMessage(),
             QStringLiteral("PortMIDIWrapper::openDevice: PortMIDIWrapper not initialized"));

    // Finding no devices is a success with an empty list. The next open therefore fails for a
    // different reason than the first one did.
    QCOMPARE(wrapper.evalAvailableDevices(), PortMIDIWrapper::NoError);
    QVERIFY(wrapper.deviceList.isEmpty());
    QCOMPARE(wrapper.openDevice(QStringLiteral("Test Controller")), PortMIDIWrapper::DeviceNotAvailable);
    QVERIFY(log.hasMessage(QtCriticalMsg,
                           QStringLiteral("PortMIDIWrapper::openDevice: Device Test Controller not available")));

    // Drops the critical message of the refused open, which would otherwise fail the checks below
    // that closing logs nothing at critical or warning level.
    log.clear();
    QCOMPARE(wrapper.close(), PortMIDIWrapper::NoDeviceOpen);
    QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("PortMIDIWrapper::close: No MIDI device was opened")));
    QVERIFY(!log.contains(QtCriticalMsg, QStringLiteral("PortMIDIWrapper")));
    QVERIFY(!log.contains(QtWarningMsg, QStringLiteral("PortMIDIWrapper")));
}

void PortMIDIWrapperTest::realEvaluationPrintsNoAlsaNoise()
{
    // ALSA's library writes its complaints straight to standard error, past Qt's message handler,
    // so LogCapture can't see them. The child's captured error stream can.
    RavixTest::ChildProcess child(QDir::currentPath(), {QString::fromLatin1(kEvaluateChildArgument)});
    QVERIFY(child.finish());
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(!child.standardError().contains(QLatin1String("ALSA lib")), qPrintable(child.standardError()));
}

// Each row scripts a backend, says how often to evaluate, and gives the code of the last
// evaluation, the listed names, the resulting state and one expected log message.
void PortMIDIWrapperTest::evaluationListsInputsAndRecordsFailures_data()
{
    QTest::addColumn<QList<ScriptedMIDIBackend::Device>>("devices");
    // The marker can't be -1, because the "negative count" row passes that value on as a real
    // backend answer.
    QTest::addColumn<int>("count"); // -2: the number of devices
    // One entry is used per evaluation, in order: {0, -9993} lets the first start succeed and the
    // second fail. Rows with an empty list expect each start to succeed.
    QTest::addColumn<QList<int>>("initializeResults");
    QTest::addColumn<int>("evaluations");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<int>("state");
    // An empty message skips the log check, and the level beside it is then unused. Such rows put
    // -1 there.
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("level");

    ScriptedMIDIBackend::Device outputOnly = input("Synth Out");
    outputOnly.input = false;
    outputOnly.output = true;
    ScriptedMIDIBackend::Device noInfo = input("Lost");
    noInfo.missingInfo = true;
    const QList<ScriptedMIDIBackend::Device> two = {input("Pads"), outputOnly, input("Faders")};

    // The output has ID 1, between the two inputs with IDs 0 and 2, so the list must close the gap
    // and show only Pads and Faders.
    QTest::newRow("inputs in id order, output-only left out")
        << two << -2 << QList<int>{} << 1 << 0 << QStringList{"Pads", "Faders"} << 1 << QString() << -1;
    // The device without information has ID 2, and Keys comes after it. Listing Keys proves that
    // the loop goes on after the warning, and the result is still 0.
    QTest::newRow("missing information is recorded and skipped")
        << QList<ScriptedMIDIBackend::Device>{input("Pads"), input("Faders"), noInfo, input("Keys")} << -2
        << QList<int>{} << 1 << 0 << QStringList{"Pads", "Faders", "Keys"} << 1
        << "PortMIDIWrapper::evalAvailableDevices: Could not get device info for device with ID 2"
        << int(QtWarningMsg);
    // The library did start, so the state is 1 (initialized) although the evaluation returns 4 and
    // lists nothing.
    QTest::newRow("negative count") << two << -1 << QList<int>{} << 1 << 4 << QStringList{} << 1
                                    << "PortMIDIWrapper::evalAvailableDevices: Could not get device count"
                                    << int(QtCriticalMsg);
    // The backend has two usable inputs here, but a failed start must leave the state at 0 and the
    // list empty.
    QTest::newRow("first initialisation fails")
        << two << -2 << QList<int>{-9993} << 1 << 7 << QStringList{} << 0
        << "PortMIDIWrapper::evalAvailableDevices: Init failed with error: -9993" << int(QtCriticalMsg);
    // The library was terminated before the failed start: nothing listed may be used.
    QTest::newRow("initialisation fails after a termination")
        << two << -2 << QList<int>{0, -9993} << 2 << 7 << QStringList{} << 0
        << "PortMIDIWrapper::evalAvailableDevices: Init failed with error: -9993" << int(QtCriticalMsg);
}

void PortMIDIWrapperTest::evaluationListsInputsAndRecordsFailures()
{
    QFETCH(QList<ScriptedMIDIBackend::Device>, devices);
    QFETCH(int, count);
    QFETCH(QList<int>, initializeResults);
    QFETCH(int, evaluations);
    QFETCH(int, result);
    QFETCH(QStringList, listed);
    QFETCH(int, state);
    QFETCH(QString, message);
    QFETCH(int, level);

    auto script = std::make_shared<Script>();
    script->devices = devices;
    // Left unset, the script reports as many devices as it holds. Setting it lets the count
    // disagree with the list.
    if (count != -2) {
        script->deviceCount = count;
    }
    script->initializeResults = initializeResults;
    auto wrapper = scriptedWrapper(script);
    RavixTest::LogCapture log;
    // No row expects -1, so a row that ran no evaluation would fail instead of passing by chance.
    int last = -1;
    for (int i = 0; i < evaluations; ++i) {
        last = wrapper->evalAvailableDevices();
    }
    QCOMPARE(last, result);
    QCOMPARE(names(*wrapper), listed);
    QCOMPARE(wrapper->state(), state);
    if (!message.isEmpty()) {
        QVERIFY2(log.hasMessage(QtMsgType(level), message), qPrintable(log.messages().join('\n')));
    }
    // Applies to the two rows whose start fails. Pads exists in their script, so an empty
    // openedIds shows that the wrapper refused by itself and didn't ask the backend.
    if (state == PortMIDIWrapper::Uninitialized) {
        QCOMPARE(wrapper->openDevice(QStringLiteral("Pads")), PortMIDIWrapper::NotInitialized);
        QCOMPARE(wrapper->getLastErrorMessage(),
                 QStringLiteral("PortMIDIWrapper::openDevice: PortMIDIWrapper not initialized"));
        QVERIFY(script->openedIds.isEmpty());
    }
}

// IDs count all backend devices, while indexes count only the listed inputs. Here the IDs are
// Synth Out 0, Twin 1, Other 2 and Twin 3, so the first Twin has ID 1 but index 0.
void PortMIDIWrapperTest::devicesNamedAlikeResolveToTheLowerId()
{
    auto script = std::make_shared<Script>();
    ScriptedMIDIBackend::Device outputOnly = input("Synth Out");
    outputOnly.input = false;
    script->devices = {outputOnly, input("Twin"), input("Other"), input("Twin")};
    auto wrapper = scriptedWrapper(script);
    QCOMPARE(wrapper->evalAvailableDevices(), PortMIDIWrapper::NoError);
    QCOMPARE(wrapper->getDeviceIdByName(QStringLiteral("Twin")), 1);
    QCOMPARE(wrapper->getDeviceIndexByName(QStringLiteral("Twin")), 0);
    QCOMPARE(wrapper->getDeviceIndexByName(QStringLiteral("Other")), 1);
    // Names are matched with regard to case, and an unknown name gives -1 for both the ID and the
    // index lookup.
    QCOMPARE(wrapper->getDeviceIdByName(QStringLiteral("twin")), -1);
    QCOMPARE(wrapper->getDeviceIndexByName(QStringLiteral("Synth Out")), -1);
    QCOMPARE(wrapper->openDevice(QStringLiteral("Twin")), PortMIDIWrapper::NoError);
    // Opening by name must hand the backend the ID. Passing the index 0 would open the output, and
    // passing 3 the second Twin.
    QCOMPARE(script->openedIds, QList<int>{1});
}

void PortMIDIWrapperTest::openPollsTheStreamAndARefusedOpenKeepsTheState()
{
    auto script = std::make_shared<Script>();
    script->devices = {input("Test Controller")};
    auto wrapper = scriptedWrapper(script);
    QCOMPARE(wrapper->evalAvailableDevices(), PortMIDIWrapper::NoError);

    RavixTest::LogCapture log;
    script->refuseOpen = true;
    QCOMPARE(wrapper->openDevice(QStringLiteral("Test Controller")), PortMIDIWrapper::OpenFailed);
    QVERIFY(log.hasMessage(QtCriticalMsg,
                           QStringLiteral("PortMIDIWrapper::openDevice: Device Test Controller could not be opened")));
    // The state stays Initialized, so the next open can succeed without a new evaluation, as it
    // does below.
    QCOMPARE(wrapper->state(), PortMIDIWrapper::Initialized);
    QVERIFY(!wrapper->pollTimer().isActive());

    script->refuseOpen = false;
    QCOMPARE(wrapper->openDevice(QStringLiteral("Test Controller")), PortMIDIWrapper::NoError);
    QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("MIDI device Test Controller opened")));
    // The refused attempt is recorded too, hence two entries. Both asked for a buffer of 100
    // events.
    QCOMPARE(script->openBufferSizes, (QList<int>{100, 100}));
    QCOMPARE(wrapper->state(), PortMIDIWrapper::DeviceOpen);
    QVERIFY(wrapper->pollTimer().isActive());
    QCOMPARE(wrapper->pollTimer().interval(), 25);

    // The timer's own poll hands the event on.
    QSignalSpy spy(wrapper.get(), &PortMIDIWrapper::newMIDIMessageSignal);
    // Nothing calls the poll slot here. QTRY_COMPARE runs the event loop while it waits, which
    // lets the 25 ms timer fire.
    script->deliver(0xB0, 7, 64);
    QTRY_COMPARE(spy.size(), 1);
}

// The type is the status byte with its low four bits cleared, and the channel is those four bits
// plus one. For example 0xB3 gives type 0xB0 and channel 4, and 0x8F gives 0x80 and channel 16.
void PortMIDIWrapperTest::eventsAreDecodedWhateverTheirType_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("data1");
    QTest::addColumn<int>("data2");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("type");

    QTest::newRow("NOTE ON") << 0x90 << 26 << 100 << 1 << 0x90;
    QTest::newRow("control change on channel 4") << 0xB3 << 7 << 64 << 4 << 0xB0;
    QTest::newRow("NOTE OFF on channel 16") << 0x8F << 60 << 0 << 16 << 0x80;
    QTest::newRow("pitch bend") << 0xE2 << 0x00 << 0x40 << 3 << 0xE0;
    // A clock message has no channel, but it is split like the rest: 0xF8 gives type 0xF0 and 8 +
    // 1 = 9. This fixes that such events are passed on and not filtered.
    QTest::newRow("clock") << 0xF8 << 0 << 0 << 9 << 0xF0;
}

void PortMIDIWrapperTest::eventsAreDecodedWhateverTheirType()
{
    QFETCH(int, status);
    QFETCH(int, data1);
    QFETCH(int, data2);
    QFETCH(int, channel);
    QFETCH(int, type);

    auto script = std::make_shared<Script>();
    script->devices = {input("Test Controller")};
    auto wrapper = scriptedWrapper(script);
    wrapper->evalAvailableDevices();
    QCOMPARE(wrapper->openDevice(QStringLiteral("Test Controller")), PortMIDIWrapper::NoError);
    QSignalSpy spy(wrapper.get(), &PortMIDIWrapper::newMIDIMessageSignal);
    script->deliver(status, data1, data2);
    // Polling by hand delivers the event within the call. The event loop doesn't run in this test,
    // so the timer can't add a poll of its own.
    wrapper->pollTimerSlot();
    QCOMPARE(spy.size(), 1);
    const QList<QVariant> arguments = spy.at(0);
    // The signal's arguments are channel, type, data1 and data2, in that order. The columns are
    // int, so they are cast to the signal's byte type for the comparison.
    QCOMPARE(arguments.at(0).value<uint8_t>(), uint8_t(channel));
    QCOMPARE(arguments.at(1).value<uint8_t>(), uint8_t(type));
    QCOMPARE(arguments.at(2).value<uint8_t>(), uint8_t(data1));
    QCOMPARE(arguments.at(3).value<uint8_t>(), uint8_t(data2));
}

void PortMIDIWrapperTest::burstsSpreadOverPollsAndReadErrorsAreSilent()
{
    auto script = std::make_shared<Script>();
    script->devices = {input("Test Controller")};
    auto wrapper = scriptedWrapper(script);
    wrapper->evalAvailableDevices();
    QCOMPARE(wrapper->openDevice(QStringLiteral("Test Controller")), PortMIDIWrapper::NoError);
    QSignalSpy spy(wrapper.get(), &PortMIDIWrapper::newMIDIMessageSignal);
    // Each event carries its own number, split because a MIDI data byte holds only 0 to 127. Event
    // 130 is sent as 1 and 2, and the check below rebuilds it as 1 * 128 + 2.
    for (int i = 0; i < 150; ++i) {
        script->deliver(0xB0, i / 128, i % 128);
    }
    wrapper->pollTimerSlot();
    // One poll hands on at most 100 events, and the remaining 50 must wait for the next poll
    // without being lost or reordered.
    QCOMPARE(spy.size(), 100);
    wrapper->pollTimerSlot();
    QCOMPARE(spy.size(), 150);
    for (int i = 0; i < 150; ++i) {
        QCOMPARE(spy.at(i).at(2).value<uint8_t>() * 128 + spy.at(i).at(3).value<uint8_t>(), i);
    }

    RavixTest::LogCapture log;
    // While reading fails, a poll emits nothing, logs nothing and leaves the timer running. The
    // event delivered meanwhile stays in the script and arrives once the error is lifted, as
    // number 151.
    script->readError = -9999;
    script->deliver(0xB0, 1, 1);
    wrapper->pollTimerSlot();
    QCOMPARE(spy.size(), 150);
    QVERIFY(log.messages().isEmpty());
    QVERIFY(wrapper->pollTimer().isActive());
    script->readError.reset();
    wrapper->pollTimerSlot();
    QCOMPARE(spy.size(), 151);
}

void PortMIDIWrapperTest::reevaluatingClosesTheOpenDevice()
{
    auto script = std::make_shared<Script>();
    script->devices = {input("Test Controller")};
    auto wrapper = scriptedWrapper(script);
    wrapper->evalAvailableDevices();
    QCOMPARE(wrapper->openDevice(QStringLiteral("Test Controller")), PortMIDIWrapper::NoError);

    // Closing a name that isn't listed is refused and must not touch the stream that is open under
    // another name.
    QCOMPARE(wrapper->closeDevice(QStringLiteral("Unplugged")), PortMIDIWrapper::DeviceNotAvailable);
    QCOMPARE(wrapper->state(), PortMIDIWrapper::DeviceOpen);
    QCOMPARE(script->closedStreams, 0);

    RavixTest::LogCapture log;
    QCOMPARE(wrapper->evalAvailableDevices(), PortMIDIWrapper::NoError);
    QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("MIDI device Test Controller closed")));
    QCOMPARE(script->closedStreams, 1);
    // The first evaluation had nothing to terminate. The second closes the stream, terminates the
    // library and starts it again, so one call is expected.
    QCOMPARE(script->terminateCalls, 1);
    QCOMPARE(wrapper->state(), PortMIDIWrapper::Initialized);
    // The device is listed again but not reopened: polling stays off until the next openDevice().
    QVERIFY(!wrapper->pollTimer().isActive());
    QCOMPARE(names(*wrapper), QStringList{"Test Controller"});
}

void PortMIDIWrapperTest::printsThreeLinesPerDevice()
{
    auto script = std::make_shared<Script>();
    ScriptedMIDIBackend::Device usb = input("Test Controller");
    usb.interfaceName = "ALSA";
    script->devices = {input("Pads"), usb};
    auto wrapper = scriptedWrapper(script);
    wrapper->evalAvailableDevices();
    // Capturing starts after the evaluation, so the exact comparison below sees only the printed
    // lines.
    RavixTest::LogCapture log;
    wrapper->printAvailableDevices();
    QCOMPARE(log.messages(), (QStringList{"[Pads]", "Device ID: 0", "Interface: ALSA", "[Test Controller]",
                                          "Device ID: 1", "Interface: ALSA"}));
    // Two devices with three lines each make six messages, all at info level.
    QCOMPARE(log.levels(), QList<QtMsgType>(6, QtInfoMsg));
}

void PortMIDIWrapperTest::deletingClosesTheStreamAndTerminates()
{
    auto script = std::make_shared<Script>();
    script->devices = {input("Test Controller")};
    auto wrapper = scriptedWrapper(script);
    wrapper->evalAvailableDevices();
    wrapper->openDevice(QStringLiteral("Test Controller"));
    // Destroys the wrapper while its device is open. The counters can still be read because the
    // test holds its own share of the script.
    wrapper.reset();
    QCOMPARE(script->closedStreams, 1);
    QCOMPARE(script->terminateCalls, 1);
}

int main(int argc, char* argv[])
{
    RavixTest::TestEnvironment environment;
    // Has to be handled before qExec() sees the arguments, since Qt Test rejects options it
    // doesn't know. The child then runs one evaluation and no tests.
    if (argc == 2 && qstrcmp(argv[1], kEvaluateChildArgument) == 0) {
        return runEvaluateChild(argc, argv);
    }
    QCoreApplication app(argc, argv);
    PortMIDIWrapperTest testObject;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&testObject, argc, argv);
}

#include "PortMIDIWrapperTest.moc"
