/*
 * Turns a MIDI message into a click or a slider move. A message enters at commandHandlerSlot,
 * which drops unsupported types and low NOTE ON values and then either hands it to learn mode or
 * looks up the first matching command and acts on that command's widget. The commands live in
 * m_commands; lookups return pointers into that list and the learn target is such a pointer, so an
 * append has to set the target again. The setters and applyStoredBindings change entries in place,
 * which the next message sees at once.
 */
#include "remote/MIDICommandHandler.h"

#include <algorithm>
#include <cmath>

#include <QtDebug>

#include "core/MIDIControls.h"

namespace {

// The largest relative step: 63 moves across the whole range.
constexpr double kStepsPerRange = 63.0;
// Soft takeover ignores a controller further than this from the control's position.
constexpr long kTakeoverDistance = 5;

// Puts the name that methodName derives from the caller's __PRETTY_FUNCTION__ in front of the
// text, so a recorded error tells where it arose.
QString withHandlerMethod(const char* prettyFunction, const QString& text)
{
    return methodName(prettyFunction) + QStringLiteral(": ") + text;
}

// The step a relative mode reads from a control-change value; 0 for an unknown mode.
int relativeStep(MIDICommandTypes::CommandMode mode, uint8_t value)
{
    // The three encodings of one step up and one step down: two's complement sends 1 and 127,
    // binary offset 65 and 63, sign-magnitude 1 and 65 (bit 0x40 is the sign, the low six bits the
    // size).
    switch (mode) {
    case MIDICommandTypes::RelativeTwosComplement:
        return value < 64 ? value : value - 128;
    case MIDICommandTypes::RelativeBinaryOffset:
        return value - 64;
    case MIDICommandTypes::RelativeSignMagnitude:
        return (value & 0x40) ? -(value & 0x3F) : (value & 0x3F);
    default:
        return 0;
    }
}

} // namespace

MIDICommandHandler::MIDICommandHandler(std::unique_ptr<MIDIControls> controls) : m_controls(std::move(controls))
{
    // Each start keeps repeated reports quiet for one interval; the timeout then lets learn()
    // report again.
    m_alreadyUsedTimer.setSingleShot(true);
    m_alreadyUsedTimer.setTimerType(Qt::PreciseTimer);
    m_alreadyUsedTimer.setInterval(kAlreadyUsedReportIntervalMs);
    connect(&m_alreadyUsedTimer, &QTimer::timeout, this, [this] { m_alreadyUsedReported = false; });
}

MIDICommandHandler::~MIDICommandHandler() = default;

MIDICommandHandler::ErrorCode MIDICommandHandler::registerCommand(MIDICommand command)
{
    // Names must stay unique because the setters and the stored bindings find a command by its
    // name alone.
    if (findCommand(command.commandName)) {
        setLastError(withHandlerMethod(__PRETTY_FUNCTION__, QStringLiteral("Command %1 already registered").arg(command.commandName)),
                     CommandAlreadyRegistered, LogLevel::Critical);
        return CommandAlreadyRegistered;
    }
    // The learn target points into the list; appending may move it.
    const qsizetype learnIndex = m_learnTarget ? m_learnTarget - m_commands.data() : -1;
    m_commands.append(command);
    // A learn in progress carries on with the same command at its new address; -1 means there was
    // no target to move.
    if (learnIndex >= 0) {
        m_learnTarget = &m_commands[learnIndex];
    }
    qDebug().noquote() << "New command added:" << command.commandName;
    return NoError;
}

MIDICommandHandler::MIDICommand* MIDICommandHandler::findCommand(const QString& commandName)
{
    for (MIDICommand& command : m_commands) {
        if (command.commandName == commandName) {
            return &command;
        }
    }
    return nullptr;
}

MIDICommandHandler::MIDICommand* MIDICommandHandler::findCommandByMessage(uint8_t channel, uint8_t messageType,
                                                                          uint8_t messageNumber)
{
    for (MIDICommand& command : m_commands) {
        // List order decides when several commands share a message. isEnabled is not looked at
        // here, so a disabled command that matches first keeps the message from a later one.
        if ((command.channel == 0 || command.channel == channel) && command.messageNumber == messageNumber &&
            command.messageType == messageType) {
            return &command;
        }
    }
    return nullptr;
}

// Takes the setter's own __PRETTY_FUNCTION__, since expanding the macro in here would put this
// helper's name into the error.
MIDICommandHandler::MIDICommand* MIDICommandHandler::commandForSetter(const QString& commandName,
                                                                      const char* prettyFunction)
{
    MIDICommand* command = findCommand(commandName);
    if (!command) {
        setLastError(withHandlerMethod(prettyFunction, QStringLiteral("Command %1 not found").arg(commandName)), CommandNotFound,
                     LogLevel::Critical);
    }
    return command;
}

MIDICommandHandler::ErrorCode MIDICommandHandler::setEnableState(const QString& commandName, bool isEnabled)
{
    MIDICommand* command = commandForSetter(commandName, __PRETTY_FUNCTION__);
    if (!command) {
        return CommandNotFound;
    }
    command->isEnabled = isEnabled;
    return NoError;
}

// Types other than NOTE ON and control change are dropped before the lookup, so a command given
// another type no longer matches.
MIDICommandHandler::ErrorCode MIDICommandHandler::setMessageType(const QString& commandName, uint8_t messageType)
{
    MIDICommand* command = commandForSetter(commandName, __PRETTY_FUNCTION__);
    if (!command) {
        return CommandNotFound;
    }
    command->messageType = messageType;
    return NoError;
}

MIDICommandHandler::ErrorCode MIDICommandHandler::setMessageNumber(const QString& commandName, uint8_t messageNumber)
{
    MIDICommand* command = commandForSetter(commandName, __PRETTY_FUNCTION__);
    if (!command) {
        return CommandNotFound;
    }
    command->messageNumber = messageNumber;
    return NoError;
}

// Channel 0 makes the command match its message on whichever channel it arrives.
MIDICommandHandler::ErrorCode MIDICommandHandler::setChannel(const QString& commandName, uint8_t channel)
{
    MIDICommand* command = commandForSetter(commandName, __PRETTY_FUNCTION__);
    if (!command) {
        return CommandNotFound;
    }
    command->channel = channel;
    return NoError;
}

// The mode is checked when a message arrives, not here: commandHandlerSlot refuses to move a
// slider with a value outside Absolute to RelativeSignMagnitude.
MIDICommandHandler::ErrorCode MIDICommandHandler::setMode(const QString& commandName, CommandMode mode)
{
    MIDICommand* command = commandForSetter(commandName, __PRETTY_FUNCTION__);
    if (!command) {
        return CommandNotFound;
    }
    command->mode = mode;
    return NoError;
}

// Has an effect in Absolute mode alone; the relative modes start from the current level and cannot
// make it jump.
MIDICommandHandler::ErrorCode MIDICommandHandler::setSoftTakeover(const QString& commandName, bool softTakeover)
{
    MIDICommand* command = commandForSetter(commandName, __PRETTY_FUNCTION__);
    if (!command) {
        return CommandNotFound;
    }
    command->softTakeover = softTakeover;
    return NoError;
}

void MIDICommandHandler::applyStoredBindings(const QList<MIDICommand>& storedCommands)
{
    for (const MIDICommand& stored : storedCommands) {
        if (MIDICommand* command = findCommand(stored.commandName)) {
            // The assignment below replaces the whole entry, so the widget set at registration is
            // put aside first and restored afterwards.
            QWidget* widget = command->widget;
            *command = stored;
            command->widget = widget;
        }
    }
}

// learn() dereferences the target unchecked, so a null command must not be passed.
MIDICommandHandler::ErrorCode MIDICommandHandler::startLearning(MIDICommand* command)
{
    m_learning = true;
    m_learnTarget = command;
    return NoError;
}

MIDICommandHandler::ErrorCode MIDICommandHandler::stopLearning()
{
    m_learning = false;
    m_learnTarget = nullptr;
    return NoError;
}

void MIDICommandHandler::commandHandlerSlot(uint8_t channel, uint8_t messageType, uint8_t messageNumber, uint8_t value)
{
    if (messageType != kNoteOn && messageType != kControlChange) {
        qInfo().noquote() << QStringLiteral("Ignoring message type: 0x%1")
                                 .arg(QString::number(messageType, 16).toUpper());
        qInfo().noquote() << "Allowed message types are CC (0xB0) and NOTE ON (0x90)";
        return;
    }
    // Keyboards release a note with a NOTE ON of velocity 0.
    if (messageType == kNoteOn && value < 64) {
        qInfo().noquote() << "Ignoring NOTE ON message with value lower than 64";
        return;
    }
    // Learning comes before the lookup, so a message used for binding does not also trigger a
    // command.
    if (m_learning) {
        learn(channel, messageType, messageNumber);
        return;
    }
    MIDICommand* command = findCommandByMessage(channel, messageType, messageNumber);
    // The order matters: the command, its widget and m_controls must be there before the control
    // can be asked whether it is enabled. moveControl relies on these checks and does not repeat
    // them.
    if (!command || !command->isEnabled || !command->widget || !m_controls || !m_controls->isEnabled(command->widget)) {
        return;
    }
    if (messageType == kNoteOn && !command->noteOnSupported) {
        qInfo().noquote() << QStringLiteral("Command %1 does not support NOTE ON messages, please use CC messages instead")
                                 .arg(command->commandName);
        return;
    }
    switch (command->controlType) {
    case Button:
        m_controls->click(command->widget);
        break;
    case GainControl:
    case FloatSlider:
        if (command->mode < Absolute || command->mode > RelativeSignMagnitude) {
            // A hand-edited settings file can hold any number here.
            setLastError(withHandlerMethod(__PRETTY_FUNCTION__, QStringLiteral("Invalid CC mode selected")), InvalidMode,
                         LogLevel::Critical);
            return;
        }
        moveControl(*command, value);
        break;
    }
}

void MIDICommandHandler::learn(uint8_t channel, uint8_t messageType, uint8_t messageNumber)
{
    // The target's own present binding counts as used too. Both refusals, here and for NOTE ON
    // below, leave learn mode on, so the operator can try another control.
    if (MIDICommand* used = findCommandByMessage(channel, messageType, messageNumber)) {
        // A fader sends a stream of changes; one report a second is enough.
        if (m_alreadyUsedReported) {
            return;
        }
        m_alreadyUsedReported = true;
        m_alreadyUsedTimer.start();
        emit controlAlreadyUsedSignal(used);
        return;
    }
    if (messageType == kNoteOn && !m_learnTarget->noteOnSupported) {
        emit noteOnNotSupportedSignal(m_learnTarget);
        return;
    }
    m_learnTarget->channel = channel;
    m_learnTarget->messageType = messageType;
    m_learnTarget->messageNumber = messageNumber;
    // Learn mode ends before the signal goes out, so a directly connected slot can start the next
    // learn without having it switched off on return.
    MIDICommand* learned = m_learnTarget;
    m_learning = false;
    emit commandLearnedSignal(learned);
}

void MIDICommandHandler::moveControl(MIDICommand& command, uint8_t value)
{
    double minimum = 0.0;
    double maximum = 0.0;
    double current = 0.0;
    if (!m_controls->readLevel(command.widget, command.controlType, minimum, maximum, current)) {
        return;
    }
    // The control may report its minimum above its maximum; sorting the two gives a range that is
    // not negative and the ordered bounds std::clamp requires.
    const double lo = std::min(minimum, maximum);
    const double hi = std::max(minimum, maximum);
    const double range = hi - lo;

    double next = current;
    if (command.mode == Absolute) {
        if (command.softTakeover && range > 0.0) {
            // The current level is put on the controller's 0 to 127 scale. In the middle of a 0 to
            // 1 range it is 63.5, rounded to 64, so values 59 to 69 take hold and others are
            // ignored. An empty range skips this, as it would divide by zero.
            const long position = std::lround((current - lo) / range * 127.0);
            if (std::labs(static_cast<long>(value) - position) > kTakeoverDistance) {
                return;
            }
        }
        next = lo + range * value / 127.0;
    } else {
        // On a range of 126 one step moves the level by 2. The clamp stops at the ends and also
        // takes up the step of -64, which is larger than the full range.
        next = std::clamp(current + range * relativeStep(command.mode, value) / kStepsPerRange, lo, hi);
    }
    m_controls->setLevel(command.widget, command.controlType, next);
}
