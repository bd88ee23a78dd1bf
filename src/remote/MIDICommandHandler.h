#pragma once

#include <cstdint>
#include <memory>

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include "core/LastError.h"
#include "core/MIDIControls.h"
#include "core/MIDICommandTypes.h"

// Turns MIDI messages into operator actions: the first command a message matches clicks its
// button or moves its slider through the control's ordinary setter, which the controls given
// at construction reach (without them, messages match and learn but move nothing). Learn mode
// binds the next suitable message to a chosen command instead. Made once by the main window
// without parent; keeps raw pointers to controls that live as long as that window. GUI thread.
class MIDICommandHandler : public QObject, public LastError, public MIDICommandTypes
{
    Q_OBJECT

public:
    enum ErrorCode : int {
        NoError = 0,
        CommandNotFound = 1,
        CommandAlreadyRegistered = 2,
        InvalidMode = 3,
    };

    // Reports of an already-bound message in learn mode: at most one per this interval.
    static constexpr int kAlreadyUsedReportIntervalMs = 1000;

    explicit MIDICommandHandler(std::unique_ptr<MIDIControls> controls = nullptr);
    ~MIDICommandHandler() override;

    // Appends a command whose name is new, its widget set; a second one of that name is refused.
    ErrorCode registerCommand(MIDICommand command);

    // The first listed command of that name; null when none. Valid until the list changes.
    MIDICommand* findCommand(const QString& commandName);
    // The first command the message matches (channel 0 matches any channel); null when none.
    MIDICommand* findCommandByMessage(uint8_t channel, uint8_t messageType, uint8_t messageNumber);
    QList<MIDICommand>* getCommandList() { return &m_commands; }
    const QList<MIDICommand>& commands() const { return m_commands; }

    // Each sets one field of the named command, unchecked.
    ErrorCode setEnableState(const QString& commandName, bool isEnabled);
    ErrorCode setMessageType(const QString& commandName, uint8_t messageType);
    ErrorCode setMessageNumber(const QString& commandName, uint8_t messageNumber);
    ErrorCode setChannel(const QString& commandName, uint8_t channel);
    ErrorCode setMode(const QString& commandName, CommandMode mode);
    ErrorCode setSoftTakeover(const QString& commandName, bool softTakeover);

    // Gives each listed command of the same name the stored binding, keeping its widget;
    // names the handler does not list are skipped.
    void applyStoredBindings(const QList<MIDICommand>& storedCommands);

    // command is one of this handler's list, not null.
    ErrorCode startLearning(MIDICommand* command);
    ErrorCode stopLearning();
    bool isLearning() const { return m_learning; }

signals:
    void commandLearnedSignal(MIDICommandHandler::MIDICommand* command);
    void controlAlreadyUsedSignal(MIDICommandHandler::MIDICommand* command);
    void noteOnNotSupportedSignal(MIDICommandHandler::MIDICommand* command);

public slots:
    void commandHandlerSlot(uint8_t channel, uint8_t messageType, uint8_t messageNumber, uint8_t value);

private:
    void learn(uint8_t channel, uint8_t messageType, uint8_t messageNumber);
    void moveControl(MIDICommand& command, uint8_t value);
    // The named command, or null after recording "not found" under the caller's name.
    MIDICommand* commandForSetter(const QString& commandName, const char* prettyFunction);

    bool m_learning = false;
    bool m_alreadyUsedReported = false;
    MIDICommand* m_learnTarget = nullptr;
    QList<MIDICommand> m_commands;
    QTimer m_alreadyUsedTimer;
    std::unique_ptr<MIDIControls> m_controls;
};
