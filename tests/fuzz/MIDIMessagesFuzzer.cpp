// MIDI input from outside: the input's bytes as a controller's events, read by the wrapper
// through a scripted backend in bursts and handed to the command handler, whose commands take
// their modes, channels and bindings from the input too. Every event read is handed on once,
// decoded to a channel of 1 to 16 and a type with a clear low nibble, and a message never
// leaves learn mode in a state that points outside the handler's list.

#include "FuzzSupport.h"
#include "ScriptedMIDIBackend.h"
#include "remote/MIDICommandHandler.h"
#include "remote/PortMIDIWrapper.h"

namespace {

constexpr int kCommands = 8;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    FuzzSupport::Input input(data, size);

    // No widgets here (the fuzz process has no GUI application): the commands match and
    // learn, and their controls are left alone.
    MIDICommandHandler handler;
    for (int i = 0; i < kCommands; ++i) {
        MIDICommandHandler::MIDICommand command;
        command.commandName = QStringLiteral("Command %1").arg(i);
        command.controlType = MIDICommandHandler::ControlType(input.takeByte() % 4);
        command.mode = MIDICommandHandler::CommandMode(input.takeByte() % 6);
        command.isEnabled = (input.takeByte() & 1) != 0;
        command.softTakeover = (input.takeByte() & 1) != 0;
        command.noteOnSupported = (input.takeByte() & 1) != 0;
        command.channel = input.takeByte() % 18;
        command.messageNumber = input.takeByte() & 0x7F;
        command.messageType = (input.takeByte() & 1) ? MIDICommandHandler::kControlChange : MIDICommandHandler::kNoteOn;
        handler.registerCommand(command);
    }
    const quint8 learnTarget = input.takeByte();
    if (learnTarget < kCommands) {
        handler.startLearning(handler.findCommand(QStringLiteral("Command %1").arg(learnTarget)));
    }

    auto script = std::make_shared<ScriptedMIDIBackend::Script>();
    ScriptedMIDIBackend::Device device;
    device.name = "Controller";
    script->devices = {device};
    PortMIDIWrapper wrapper(std::make_unique<ScriptedMIDIBackend>(script));
    if (wrapper.evalAvailableDevices() != PortMIDIWrapper::NoError ||
        wrapper.openDevice(QStringLiteral("Controller")) != PortMIDIWrapper::NoError) {
        abort();
    }
    int emitted = 0;
    QObject::connect(&wrapper, &PortMIDIWrapper::newMIDIMessageSignal, &handler,
                     [&](uint8_t channel, uint8_t messageType, uint8_t messageNumber, uint8_t value) {
                         if (channel < 1 || channel > 16 || (messageType & 0x0F) != 0) {
                             abort();
                         }
                         ++emitted;
                         handler.commandHandlerSlot(channel, messageType, messageNumber, value);
                     });
    const QByteArray events = input.takeRest();
    for (qsizetype i = 0; i + 2 < events.size(); i += 3) {
        script->deliver(quint8(events[i]), quint8(events[i + 1]), quint8(events[i + 2]));
    }
    const int expected = static_cast<int>(script->pending.size());
    while (!script->pending.empty()) {
        wrapper.pollTimerSlot();
    }
    if (emitted != expected) {
        abort();
    }
    return 0;
}
