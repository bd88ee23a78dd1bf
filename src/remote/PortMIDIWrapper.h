#pragma once

#include <cstdint>

#include <QObject>
#include <QString>

#include "core/LastError.h"

// MIDI input. So far it lists no device: reading MIDI devices comes with the MIDI control, and
// this machine has no MIDI sequencer to read. Made by the main window without parent. GUI
// thread.
class PortMIDIWrapper : public QObject, public LastError
{
    Q_OBJECT

public:
    enum ErrorCode : int {
        NoError = 0,
        DeviceNotFound = 1,
    };

    explicit PortMIDIWrapper(QObject* parent = nullptr);
    ~PortMIDIWrapper() override;

    // Lists the MIDI input devices.
    ErrorCode evalAvailableDevices();
    // -1 when no listed input has that name.
    int getDeviceIdByName(const QString& name) const;
    ErrorCode openDevice(const QString& deviceName);

signals:
    void newMIDIMessageSignal(uint8_t channel, uint8_t messageType, uint8_t messageNumber, uint8_t value);
};
