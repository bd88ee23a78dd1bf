#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include "core/LastError.h"
#include "remote/MIDIBackend.h"

// The program's only access to MIDI input: lists the input devices, opens one by name and
// reads its events every 25 ms, handing each on decoded, without interpreting it. One per
// main window, made without parent and deleted when the window closes. GUI thread: the poll
// timer fires there.
class PortMIDIWrapper : public QObject, public LastError
{
    Q_OBJECT

public:
    enum ErrorCode : int {
        NoError = 0,
        NotInitialized = 1,
        NoDeviceInfo = 2,
        DeviceNotAvailable = 3,
        DeviceCountFailed = 4,
        OpenFailed = 5,
        NoDeviceOpen = 6,
        InitFailed = 7,
    };

    enum State : int {
        Uninitialized = 0,
        Initialized = 1,
        DeviceOpen = 2,
    };

    // One listed input device; owned by the wrapper until the next evaluation.
    struct MIDIDevice {
        QString name;
        QString interface;
        int deviceId = -1;
        MIDIBackend::Stream stream = nullptr;
    };

    using BackendFactory = std::function<std::unique_ptr<MIDIBackend>()>;

    static constexpr int kEventBufferSize = 100;
    static constexpr int kPollIntervalMs = 25;

    // The backend comes from the factory (PortMidi unless replaced); the library is not
    // touched before evalAvailableDevices.
    explicit PortMIDIWrapper(QObject* parent = nullptr);
    PortMIDIWrapper(std::unique_ptr<MIDIBackend> backend, QObject* parent = nullptr);
    ~PortMIDIWrapper() override;

    // Replaces the backend of wrappers made from now on; an empty factory restores PortMidi.
    static void setBackendFactory(BackendFactory factory);

    // (Re)starts the library and rebuilds the list; closes an open device first.
    ErrorCode evalAvailableDevices();
    // Opens the first listed device of that name and starts polling. Close the open
    // device before opening another.
    ErrorCode openDevice(const QString& deviceName);
    ErrorCode closeDevice(const QString& deviceName);
    // Closes the open device, whatever its name.
    ErrorCode close();

    // -1 when no listed device has that name (exact, case-sensitive).
    int getDeviceIdByName(const QString& name) const;
    int getDeviceIndexByName(const QString& name) const;
    // Three Info lines per device: name, id, interface.
    void printAvailableDevices() const;

    int state() const { return m_state; }
    const QTimer& pollTimer() const { return m_pollTimer; }

    // In device-id order; read by the settings dialog. No record outlives an evaluation.
    QList<MIDIDevice*> deviceList;

signals:
    void newMIDIMessageSignal(uint8_t channel, uint8_t messageType, uint8_t messageNumber, uint8_t value);

public slots:
    void pollTimerSlot();

private:
    void clearDeviceList();
    MIDIDevice* findDevice(const QString& name) const;

    std::unique_ptr<MIDIBackend> m_backend;
    int m_state = Uninitialized;
    MIDIDevice* m_openDevice = nullptr;
    QTimer m_pollTimer;
};
