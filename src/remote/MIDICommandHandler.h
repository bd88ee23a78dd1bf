#pragma once

#include <cstdint>

#include <QList>
#include <QObject>

#include "core/LastError.h"
#include "core/MIDICommandTypes.h"

// The MIDI remote control: the table of commands the main window binds to its widgets. The
// types are the ones the settings store keeps (core/MIDICommandTypes.h), carried here as the
// handler's own. Acting on messages comes with the MIDI bindings; so far a message is only
// kept. Made once by the main window without parent and never deleted. GUI thread.
class MIDICommandHandler : public QObject, public LastError, public MIDICommandTypes
{
    Q_OBJECT

public:
    enum ErrorCode : int {
        NoError = 0,
        CommandAlreadyRegistered = 1,
    };

    // The four values of one MIDI message as they arrived.
    struct Message {
        uint8_t channel = 0;
        uint8_t messageType = 0;
        uint8_t messageNumber = 0;
        uint8_t value = 0;
    };

    MIDICommandHandler();
    ~MIDICommandHandler() override;

    // Appends a command whose name is new; a second command of the same name is refused.
    ErrorCode registerCommand(const MIDICommand& command);

    const QList<MIDICommand>& commands() const { return m_commands; }
    const QList<Message>& receivedMessages() const { return m_receivedMessages; }

public slots:
    void commandHandlerSlot(uint8_t channel, uint8_t messageType, uint8_t messageNumber, uint8_t value);

private:
    QList<MIDICommand> m_commands;
    QList<Message> m_receivedMessages;
};
