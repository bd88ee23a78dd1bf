#include "remote/MIDICommandHandler.h"

#include <QtDebug>

MIDICommandHandler::MIDICommandHandler()
{
    qDebug() << "New MIDICommandHandler";
}

MIDICommandHandler::~MIDICommandHandler() = default;

MIDICommandHandler::ErrorCode MIDICommandHandler::registerCommand(const MIDICommand& command)
{
    for (const MIDICommand& registered : std::as_const(m_commands)) {
        if (registered.commandName == command.commandName) {
            setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ") +
                             QStringLiteral("Command %1 already registered").arg(command.commandName),
                         CommandAlreadyRegistered, LogLevel::Warning);
            return CommandAlreadyRegistered;
        }
    }
    m_commands.append(command);
    return NoError;
}

void MIDICommandHandler::commandHandlerSlot(uint8_t channel, uint8_t messageType, uint8_t messageNumber,
                                            uint8_t value)
{
    m_receivedMessages.append({channel, messageType, messageNumber, value});
}
