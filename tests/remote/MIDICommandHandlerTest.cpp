/*
 * Feeds MIDI messages into a MIDICommandHandler and checks what happens to real widgets, to the
 * stored commands, to the emitted signals and to the log. A command ties a message type, number
 * and channel to one widget; the tests register commands, call commandHandlerSlot() as a MIDI
 * input would, and read the widget's value or count its clicks. A fresh window, set of controls
 * and handler are made before each test and destroyed after it. The later tests cover learn mode,
 * in which an incoming message becomes the binding of a command instead of driving a control.
 */
#include <memory>

#include <QPushButton>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include "LogCapture.h"
#include "RavixTest.h"
#include "remote/MIDICommandHandler.h"
#include "ui/widgets/FloatSlider.h"
#include "ui/widgets/MIDIWidgetControls.h"
#include "ui/widgets/SliderSpinBoxWidget.h"

namespace {

using Command = MIDICommandHandler::MIDICommand;

// Message types are given without a channel, which commandHandlerSlot() takes as its own first
// argument, followed by type, number and value.
constexpr uint8_t kNoteOn = MIDICommandHandler::kNoteOn;
constexpr uint8_t kCC = MIDICommandHandler::kControlChange;

// Builds an enabled command; its mode and soft takeover keep their defaults unless the test
// changes them. Channel 0 matches messages from every channel, and a type and number of 0 mean
// that nothing is bound yet.
Command command(const QString& name, MIDICommandHandler::ControlType type, QWidget* widget, uint8_t messageType,
                uint8_t number, uint8_t channel = 0)
{
    Command result;
    result.commandName = name;
    result.displayName = name;
    result.controlType = type;
    result.widget = widget;
    result.isEnabled = true;
    // Note-on support goes to buttons alone; the tests for refused note-on messages on the gain
    // control rely on this.
    result.noteOnSupported = type == MIDICommandHandler::Button;
    result.messageType = messageType;
    result.messageNumber = number;
    result.channel = channel;
    return result;
}

} // namespace

// The MIDI command handler on real controls: a gain control with the mixer's range of -18 to
// +18 dB, a float slider with the mixer crossfader's -100 to 100 and plain push buttons.
class MIDICommandHandlerTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test function, and again for each row
    // of a data table, so no value or binding carries over.
    void init();
    void cleanup();

    void messagesItDoesNotActOnAreLogged();
    void absoluteModeSetsTheGain_data();
    void absoluteModeSetsTheGain();
    void relativeModesStepAndStopAtTheEnds_data();
    void relativeModesStepAndStopAtTheEnds();
    void invalidModeIsRecordedAndMovesNothing();
    void matchingTakesTheFirstCommand();
    void disabledControlsAreNotDrivenHiddenOnesAre();
    void buttonsClickOnEveryControlChange();
    void settersAndRegistrationRecordUnknownAndRepeatedNames();
    void learnModeBindsTheNextControlChange();
    void learnModeReportsUsedControlsOncePerSecond();
    void learnModeRefusesNoteOnForSliders();

private:
    // Owns the three controls below, which are its children; their plain pointers are valid until
    // cleanup() resets the window.
    std::unique_ptr<QWidget> m_window;
    SliderSpinBoxWidget* m_gain = nullptr;
    ::FloatSlider* m_crossfader = nullptr;
    QPushButton* m_button = nullptr;
    std::unique_ptr<MIDICommandHandler> m_handler;
};

void MIDICommandHandlerTest::init()
{
    m_window = std::make_unique<QWidget>();
    m_gain = new SliderSpinBoxWidget(m_window.get());
    // The range is 36 dB wide, a number that returns in the expected values of the absolute and
    // the relative modes.
    m_gain->setMinimum(-18.0);
    m_gain->setMaximum(18.0);
    m_gain->setValue(0.0);
    m_crossfader = new ::FloatSlider(m_window.get());
    m_crossfader->setFloatRange(-100.0F, 100.0F);
    m_crossfader->setFloatValue(0.0F);
    m_button = new QPushButton(m_window.get());
    // The window is not shown in any test, so the handler has to work on invisible widgets.
    m_handler = std::make_unique<MIDICommandHandler>(std::make_unique<MIDIWidgetControls>());
}

void MIDICommandHandlerTest::cleanup()
{
    // The handler goes first, because its commands hold plain pointers to the widgets that the
    // window deletes.
    m_handler.reset();
    m_window.reset();
}

void MIDICommandHandlerTest::messagesItDoesNotActOnAreLogged()
{
    m_handler->registerCommand(command("Button", MIDICommandHandler::Button, m_button, kNoteOn, 26));
    QSignalSpy clicks(m_button, &QPushButton::clicked);
    RavixTest::LogCapture log;
    // Number 26 is bound to the button, so it is the message type 0x80 alone that keeps this from
    // acting.
    m_handler->commandHandlerSlot(1, 0x80, 26, 100);
    QCOMPARE(log.messages(), (QStringList{"Ignoring message type: 0x80",
                                          "Allowed message types are CC (0xB0) and NOTE ON (0x90)"}));
    QCOMPARE(log.levels(), (QList<QtMsgType>{QtInfoMsg, QtInfoMsg}));
    // The two ends of the ignored range. Velocity 64, sent after the loop, is the lowest that
    // clicks.
    for (uint8_t velocity : {uint8_t(0), uint8_t(63)}) {
        log.clear();
        m_handler->commandHandlerSlot(1, kNoteOn, 26, velocity);
        QVERIFY(log.hasMessage(QtInfoMsg, QStringLiteral("Ignoring NOTE ON message with value lower than 64")));
    }
    QCOMPARE(clicks.size(), 0);
    m_handler->commandHandlerSlot(1, kNoteOn, 26, 64);
    QCOMPARE(clicks.size(), 1);

    // A gain control accepts control changes only.
    m_handler->registerCommand(command("Input 1 gain", MIDICommandHandler::GainControl, m_gain, kNoteOn, 7));
    log.clear();
    // Velocity 100 is above the threshold of 64, so what stops this message is the command's
    // missing note-on support.
    m_handler->commandHandlerSlot(1, kNoteOn, 7, 100);
    QVERIFY(log.hasMessage(QtInfoMsg, QStringLiteral("Command Input 1 gain does not support NOTE ON messages, "
                                                     "please use CC messages instead")));
    QCOMPARE(m_gain->value(), 0.0);
}

void MIDICommandHandlerTest::absoluteModeSetsTheGain_data()
{
    QTest::addColumn<bool>("softTakeover");
    QTest::addColumn<int>("value");
    QTest::addColumn<double>("expected");

    // The 128 values spread evenly over the range: gain = -18 + 36 x value / 127. No value hits 0
    // dB exactly, since 64 gives about 0.14.
    QTest::newRow("0 is the minimum") << false << 0 << -18.0;
    QTest::newRow("127 is the maximum") << false << 127 << 18.0;
    QTest::newRow("64 is just above the middle") << false << 64 << -18.0 + 36.0 * 64 / 127.0;
    // With soft takeover a message acts if it is close to where the control already stands, which
    // avoids jumps. The gain starts at 0 dB, which is 63.5 on the 0 to 127 scale and counts as 64,
    // so 69 is 5 away and acts, while 70 and 58 are 6 away and leave the gain at 0.
    QTest::newRow("takeover: at the position") << true << 64 << -18.0 + 36.0 * 64 / 127.0;
    QTest::newRow("takeover: 5 away still acts") << true << 69 << -18.0 + 36.0 * 69 / 127.0;
    QTest::newRow("takeover: 6 away is ignored") << true << 70 << 0.0;
    QTest::newRow("takeover: 6 below is ignored") << true << 58 << 0.0;
}

void MIDICommandHandlerTest::absoluteModeSetsTheGain()
{
    QFETCH(bool, softTakeover);
    QFETCH(int, value);
    QFETCH(double, expected);
    Command gain = command("Input 1 gain", MIDICommandHandler::GainControl, m_gain, kCC, 7);
    gain.softTakeover = softTakeover;
    m_handler->registerCommand(gain);
    RavixTest::LogCapture log;
    m_handler->commandHandlerSlot(1, kCC, 7, uint8_t(value));
    QCOMPARE(m_gain->value(), expected);
    // A message dropped by soft takeover must not be logged; a fader moving towards the control's
    // position would send many of them.
    QVERIFY(log.messages().isEmpty());
}

void MIDICommandHandlerTest::relativeModesStepAndStopAtTheEnds_data()
{
    QTest::addColumn<bool>("onCrossfader");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("value");
    QTest::addColumn<double>("step"); // of the first message, from the middle
    QTest::addColumn<double>("limit"); // where repeated messages end

    // In the relative modes a message carries a number of steps, and one step is 1/63 of the
    // range: about 0.57 dB for the gain. In seven-bit two's complement 127 stands for -1.
    QTest::newRow("twos complement 127 is one step down")
        << false << 1 << 127 << -36.0 / 63 << -18.0;
    // -64 steps of 0.57 dB would be about -36.6 dB, so the first message already has to stop at
    // the minimum.
    QTest::newRow("twos complement 64 is 64 steps down, clamped") << false << 1 << 64 << -18.0 << -18.0;
    // Binary offset counts from 64, so 65 is one step up: 200 / 63, about 3.17 on the crossfader.
    QTest::newRow("binary offset 65 on the crossfader") << true << 2 << 65 << 200.0 / 63 << 100.0;
    // Bit 0x40 is the sign and the lower bits are the count: 0x45 is 5 steps down, while 0x05 in
    // the next row is 5 steps up.
    QTest::newRow("sign magnitude 0x45 is 5 steps down") << false << 3 << 0x45 << -5 * 36.0 / 63 << -18.0;
    QTest::newRow("sign magnitude 0x05 is 5 steps up") << false << 3 << 0x05 << 5 * 36.0 / 63 << 18.0;
}

void MIDICommandHandlerTest::relativeModesStepAndStopAtTheEnds()
{
    QFETCH(bool, onCrossfader);
    QFETCH(int, mode);
    QFETCH(int, value);
    QFETCH(double, step);
    QFETCH(double, limit);
    // Reads whichever of the two controls the row is about; both start in the middle at 0, so the
    // value after one message equals the step.
    const auto current = [&] { return onCrossfader ? double(m_crossfader->floatValue()) : m_gain->value(); };
    Command relative = onCrossfader ? command("Crossfader", MIDICommandHandler::FloatSlider, m_crossfader, kCC, 13)
                                    : command("Input 1 gain", MIDICommandHandler::GainControl, m_gain, kCC, 13);
    relative.mode = MIDICommandHandler::CommandMode(mode);
    // Values such as 127 or 5 lie far from the middle position of 64, so soft takeover would block
    // them if it were applied here.
    relative.softTakeover = true; // no effect in the relative modes
    m_handler->registerCommand(relative);
    m_handler->commandHandlerSlot(1, kCC, 13, uint8_t(value));
    // The crossfader keeps its value at one of 10000 positions.
    QVERIFY2(qAbs(current() - step) < 0.02, qPrintable(QString::number(current())));
    // From the middle to either end it is 31.5 steps. Even at one step a message the control gets
    // there well before the loop ends, and the remaining messages check that it stays at the
    // limit.
    for (int i = 0; i < 70; ++i) {
        m_handler->commandHandlerSlot(1, kCC, 13, uint8_t(value));
    }
    QCOMPARE(current(), limit);
}

void MIDICommandHandlerTest::invalidModeIsRecordedAndMovesNothing()
{
    Command gain = command("Input 1 gain", MIDICommandHandler::GainControl, m_gain, kCC, 7);
    gain.mode = MIDICommandHandler::CommandMode(7); // from a hand-edited settings file
    m_handler->registerCommand(gain);
    RavixTest::LogCapture log;
    // In absolute mode these two values would send the gain to its minimum and maximum, so an
    // unknown mode that fell back to absolute would be noticed.
    for (uint8_t value : {uint8_t(0), uint8_t(127)}) {
        m_handler->commandHandlerSlot(1, kCC, 7, value);
    }
    QCOMPARE(m_gain->value(), 0.0);
    QCOMPARE(m_handler->getLastErrorCode(), int(MIDICommandHandler::InvalidMode));
    const QString text = QStringLiteral("MIDICommandHandler::commandHandlerSlot: Invalid CC mode selected");
    // The error is logged for each message, without being held back after the first.
    QCOMPARE(log.messages(), (QStringList{text, text}));
    QCOMPARE(log.levels(), (QList<QtMsgType>{QtCriticalMsg, QtCriticalMsg}));
}

void MIDICommandHandlerTest::matchingTakesTheFirstCommand()
{
    auto* second = new QPushButton(m_window.get());
    auto* third = new QPushButton(m_window.get());
    QSignalSpy firstClicks(m_button, &QPushButton::clicked);
    QSignalSpy secondClicks(second, &QPushButton::clicked);
    QSignalSpy thirdClicks(third, &QPushButton::clicked);
    Command disabledFirst = command("Disabled", MIDICommandHandler::Button, m_button, kCC, 20);
    // The first match in order of registration decides, even if it is disabled: the next command
    // has the same binding and must not get the message.
    disabledFirst.isEnabled = false;
    m_handler->registerCommand(disabledFirst);
    m_handler->registerCommand(command("Swallowed", MIDICommandHandler::Button, second, kCC, 20));
    // Bound to channel 0, it takes messages from all 16 channels, so the command for channel 5
    // registered after it is not reached.
    m_handler->registerCommand(command("Any channel", MIDICommandHandler::Button, third, kCC, 21));
    m_handler->registerCommand(command("Channel 5", MIDICommandHandler::Button, second, kCC, 21, 5));
    // An unbound command has number 0 as well, but a control change with number 0 must not trigger
    // it.
    m_handler->registerCommand(command("Unbound", MIDICommandHandler::Button, second, 0, 0));

    m_handler->commandHandlerSlot(1, kCC, 20, 127);
    for (uint8_t channel = 1; channel <= 16; ++channel) {
        m_handler->commandHandlerSlot(channel, kCC, 21, 127);
    }
    m_handler->commandHandlerSlot(1, kCC, 0, 127);
    QCOMPARE(firstClicks.size(), 0);
    // Three commands share this button: the swallowed one, the one for channel 5 and the unbound
    // one. A count of 0 shows that none of them ran.
    QCOMPARE(secondClicks.size(), 0);
    QCOMPARE(thirdClicks.size(), 16);

    // The lookup returns disabled commands too; it is the handling of a message that checks
    // whether the command is enabled.
    QCOMPARE(m_handler->findCommandByMessage(3, kCC, 20)->commandName, QStringLiteral("Disabled"));
    QCOMPARE(m_handler->findCommandByMessage(5, kCC, 21)->commandName, QStringLiteral("Any channel"));
    // The number alone is not enough: 21 is bound as a control change, so a note-on with that
    // number finds nothing.
    QCOMPARE(m_handler->findCommandByMessage(5, kNoteOn, 21), nullptr);
    QCOMPARE(m_handler->findCommandByMessage(1, kCC, 0), nullptr);
    QCOMPARE(m_handler->findCommand(QStringLiteral("Channel 5"))->channel, uint8_t(5));
    // Names are compared with case, and an unknown name gives a null pointer.
    QCOMPARE(m_handler->findCommand(QStringLiteral("channel 5")), nullptr);
}

void MIDICommandHandlerTest::disabledControlsAreNotDrivenHiddenOnesAre()
{
    auto* box = new QWidget(m_window.get());
    auto* inBox = new QPushButton(box);
    QSignalSpy ownClicks(m_button, &QPushButton::clicked);
    QSignalSpy boxClicks(inBox, &QPushButton::clicked);
    m_handler->registerCommand(command("Own", MIDICommandHandler::Button, m_button, kCC, 1));
    m_handler->registerCommand(command("In box", MIDICommandHandler::Button, inBox, kCC, 2));

    m_button->setEnabled(false);
    // Disabling a parent disables its children in Qt, so the second button is blocked without
    // being disabled itself.
    box->setEnabled(false);
    m_handler->commandHandlerSlot(1, kCC, 1, 127);
    m_handler->commandHandlerSlot(1, kCC, 2, 127);
    QCOMPARE(ownClicks.size() + boxClicks.size(), 0);

    // The window is never shown: a closed mixer window still obeys.
    m_button->setEnabled(true);
    box->setEnabled(true);
    QVERIFY(!m_button->isVisible());
    m_handler->commandHandlerSlot(1, kCC, 1, 127);
    m_handler->commandHandlerSlot(1, kCC, 2, 127);
    QCOMPARE(ownClicks.size(), 1);
    QCOMPARE(boxClicks.size(), 1);
}

void MIDICommandHandlerTest::buttonsClickOnEveryControlChange()
{
    m_button->setCheckable(true);
    QSignalSpy clicks(m_button, &QPushButton::clicked);
    m_handler->registerCommand(command("Mute", MIDICommandHandler::Button, m_button, kCC, 14));
    // Pressed, then released: two clicks, the mute on and off again.
    m_handler->commandHandlerSlot(1, kCC, 14, 127);
    // Control changes have no threshold, unlike note-on messages: the value 0 clicks just as 127
    // does.
    m_handler->commandHandlerSlot(1, kCC, 14, 0);
    QCOMPARE(clicks.size(), 2);
    QVERIFY(!m_button->isChecked());
}

void MIDICommandHandlerTest::settersAndRegistrationRecordUnknownAndRepeatedNames()
{
    RavixTest::LogCapture log;
    QCOMPARE(m_handler->registerCommand(command("Mute", MIDICommandHandler::Button, m_button, kCC, 14)),
             MIDICommandHandler::NoError);
    // The repeated name comes with another type, widget and number, so the check below can tell
    // that the first command was kept and not overwritten.
    QCOMPARE(m_handler->registerCommand(command("Mute", MIDICommandHandler::GainControl, m_gain, kCC, 15)),
             MIDICommandHandler::CommandAlreadyRegistered);
    QVERIFY(log.hasMessage(QtCriticalMsg,
                           QStringLiteral("MIDICommandHandler::registerCommand: Command Mute already registered")));
    QCOMPARE(m_handler->commands().size(), 1);
    QCOMPARE(m_handler->findCommand(QStringLiteral("Mute"))->widget, m_button);

    using Setter = std::function<MIDICommandHandler::ErrorCode(const QString&)>;
    // The text in each pair is the setter's own name, which has to appear in the log message
    // checked in the loop.
    const QList<std::pair<QString, Setter>> setters = {
        {"setEnableState", [this](const QString& n) { return m_handler->setEnableState(n, false); }},
        {"setMessageType", [this](const QString& n) { return m_handler->setMessageType(n, kNoteOn); }},
        {"setMessageNumber", [this](const QString& n) { return m_handler->setMessageNumber(n, 99); }},
        {"setChannel", [this](const QString& n) { return m_handler->setChannel(n, 12); }},
        {"setMode", [this](const QString& n) { return m_handler->setMode(n, MIDICommandHandler::RelativeBinaryOffset); }},
        {"setSoftTakeover", [this](const QString& n) { return m_handler->setSoftTakeover(n, true); }},
    };
    for (const auto& [name, setter] : setters) {
        // The log is emptied for each setter, so that an earlier message cannot satisfy the check
        // for this one.
        log.clear();
        QCOMPARE(setter(QStringLiteral("X")), MIDICommandHandler::CommandNotFound);
        QVERIFY2(log.hasMessage(QtCriticalMsg, QStringLiteral("MIDICommandHandler::%1: Command X not found").arg(name)),
                 qPrintable(log.messages().join('\n')));
        QCOMPARE(setter(QStringLiteral("Mute")), MIDICommandHandler::NoError);
    }
    // The setters were given values that differ from those at registration, such as number 99
    // instead of 14, so each comparison shows that its setter stored something.
    const Command* mute = m_handler->findCommand(QStringLiteral("Mute"));
    QCOMPARE(mute->isEnabled, false);
    QCOMPARE(mute->messageType, kNoteOn);
    QCOMPARE(mute->messageNumber, uint8_t(99));
    QCOMPARE(mute->channel, uint8_t(12));
    QCOMPARE(mute->mode, MIDICommandHandler::RelativeBinaryOffset);
    QCOMPARE(mute->softTakeover, true);
}

void MIDICommandHandlerTest::learnModeBindsTheNextControlChange()
{
    // Starts unbound, with an enabled state, mode and soft takeover that differ from what
    // command() gives. Learning must fill in channel, type and number and leave those three alone.
    Command target = command("Input 1 gain", MIDICommandHandler::GainControl, m_gain, 0, 0);
    target.isEnabled = false;
    target.mode = MIDICommandHandler::RelativeSignMagnitude;
    target.softTakeover = true;
    m_handler->registerCommand(target);
    m_handler->registerCommand(command("Crossfader", MIDICommandHandler::FloatSlider, m_crossfader, kCC, 13));
    QSignalSpy learned(m_handler.get(), &MIDICommandHandler::commandLearnedSignal);
    // The handler expects a pointer to the command it holds, which findCommand() returns; the
    // local variable is not that object.
    QCOMPARE(m_handler->startLearning(m_handler->findCommand(QStringLiteral("Input 1 gain"))),
             MIDICommandHandler::NoError);
    m_handler->commandHandlerSlot(11, kCC, 42, 5);
    QCOMPARE(learned.size(), 1);
    Command* bound = m_handler->findCommand(QStringLiteral("Input 1 gain"));
    QCOMPARE(learned.at(0).at(0).value<Command*>(), bound);
    QCOMPARE(bound->channel, uint8_t(11));
    QCOMPARE(bound->messageType, kCC);
    QCOMPARE(bound->messageNumber, uint8_t(42));
    QCOMPARE(bound->isEnabled, false);
    QCOMPARE(bound->mode, MIDICommandHandler::RelativeSignMagnitude);
    QCOMPARE(bound->softTakeover, true);
    // One accepted message ends learn mode without a call to stopLearning().
    QVERIFY(!m_handler->isLearning());
    QCOMPARE(m_gain->value(), 0.0);

    // While learning, nothing moves, not even a bound control.
    m_handler->startLearning(m_handler->findCommand(QStringLiteral("Input 1 gain")));
    // Number 13 belongs to the crossfader, and value 0 would send it to -100. The same message
    // does exactly that once learning is stopped.
    m_handler->commandHandlerSlot(1, kCC, 13, 0);
    QCOMPARE(m_crossfader->floatValue(), 0.0F);
    m_handler->stopLearning();
    m_handler->commandHandlerSlot(1, kCC, 13, 0);
    QCOMPARE(m_crossfader->floatValue(), -100.0F);
}

void MIDICommandHandlerTest::learnModeReportsUsedControlsOncePerSecond()
{
    m_handler->registerCommand(command("Crossfader", MIDICommandHandler::FloatSlider, m_crossfader, kCC, 13));
    m_handler->registerCommand(command("Input 1 gain", MIDICommandHandler::GainControl, m_gain, 0, 0));
    QSignalSpy used(m_handler.get(), &MIDICommandHandler::controlAlreadyUsedSignal);
    QSignalSpy learned(m_handler.get(), &MIDICommandHandler::commandLearnedSignal);
    m_handler->startLearning(m_handler->findCommand(QStringLiteral("Input 1 gain")));
    // A fader sending every 50 ms for 2.5 s.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2500) {
        // The number is already taken by the crossfader, so it cannot be learned. Outside learn
        // mode 64 would move the crossfader to about 0.8, which is why the check for 0 below means
        // something.
        m_handler->commandHandlerSlot(1, kCC, 13, 64);
        QTest::qWait(50);
    }
    // Reports are at least a second apart: the first comes at once, the others after about 1 s and
    // 2 s. The remaining messages of the roughly 50 sent stay silent.
    QCOMPARE(used.size(), 3);
    QCOMPARE(used.at(0).at(0).value<Command*>(), m_handler->findCommand(QStringLiteral("Crossfader")));
    QCOMPARE(learned.size(), 0);
    // A control that is already in use does not end learning; the user can go on and move another
    // one.
    QVERIFY(m_handler->isLearning());
    QCOMPARE(m_crossfader->floatValue(), 0.0F);
}

void MIDICommandHandlerTest::learnModeRefusesNoteOnForSliders()
{
    m_handler->registerCommand(command("Input 1 gain", MIDICommandHandler::GainControl, m_gain, 0, 0));
    QSignalSpy refused(m_handler.get(), &MIDICommandHandler::noteOnNotSupportedSignal);
    m_handler->startLearning(m_handler->findCommand(QStringLiteral("Input 1 gain")));
    for (int i = 0; i < 3; ++i) {
        m_handler->commandHandlerSlot(1, kNoteOn, 60, 100);
    }
    // Every refused message is signalled, without the limit of one a second that applies to
    // controls already in use.
    QCOMPARE(refused.size(), 3);
    QVERIFY(m_handler->isLearning());
    // The command is still unbound, so a refused message leaves no half-made binding behind.
    QCOMPARE(m_handler->findCommand(QStringLiteral("Input 1 gain"))->messageType, uint8_t(0));
}

// As the test class is declared in a .cpp file, the code generated by moc has to be included after
// it.
RAVIX_TEST_MAIN(MIDICommandHandlerTest)
#include "MIDICommandHandlerTest.moc"
