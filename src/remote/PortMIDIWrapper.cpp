/*
 * Lists MIDI input devices and turns the packed events of the open one into signals, leaving the
 * device work to a backend. evalAvailableDevices has to run before openDevice, because it starts
 * the backend and fills the list in which names are looked up. Opening stores the stream in the
 * device's record and starts the timer, whose slot reads and emits until closing stops it. m_state
 * decides which calls are accepted, and m_openDevice points into deviceList while a device is
 * open.
 */
#include "remote/PortMIDIWrapper.h"

#include <array>

#include <QtDebug>

#include "remote/PortMidiBackend.h"

namespace {

PortMIDIWrapper::BackendFactory& backendFactory()
{
    // Built on the first call, so a factory can be set even during static initialisation.
    static PortMIDIWrapper::BackendFactory factory;
    return factory;
}

std::unique_ptr<MIDIBackend> makeBackend()
{
    // An empty std::function tests false here; calling it would throw std::bad_function_call.
    if (backendFactory()) {
        return backendFactory()();
    }
    return std::make_unique<PortMidiBackend>();
}

// Callers pass __PRETTY_FUNCTION__ themselves, since used in here it would name this helper.
QString withMethod(const char* prettyFunction, const QString& text)
{
    return methodName(prettyFunction) + QStringLiteral(": ") + text;
}

} // namespace

PortMIDIWrapper::PortMIDIWrapper(QObject* parent)
    : PortMIDIWrapper(makeBackend(), parent)
{
}

PortMIDIWrapper::PortMIDIWrapper(std::unique_ptr<MIDIBackend> backend, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
{
    // Sets the interval without starting the timer; polling begins in openDevice.
    m_pollTimer.setInterval(kPollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &PortMIDIWrapper::pollTimerSlot);
}

PortMIDIWrapper::~PortMIDIWrapper()
{
    close();
    // The stream is closed first, while the library is still running. Terminate is skipped when no
    // initialize is in effect.
    if (m_state != Uninitialized) {
        m_backend->terminate();
    }
    clearDeviceList();
}

void PortMIDIWrapper::setBackendFactory(BackendFactory factory)
{
    backendFactory() = std::move(factory);
}

PortMIDIWrapper::ErrorCode PortMIDIWrapper::evalAvailableDevices()
{
    if (m_state == DeviceOpen) {
        close();
    }
    // PortMidi builds its device table while initialising, so a running library has to be shut
    // down and started again before newly connected devices appear.
    const bool restarting = m_state != Uninitialized;
    if (restarting) {
        m_backend->terminate();
    }
    const int result = m_backend->initialize();
    if (result != 0) {
        if (restarting) {
            // The library is down now: the old ids and state would point into nothing, and
            // an open would be refused for the wrong reason.
            m_state = Uninitialized;
            clearDeviceList();
        }
        setLastError(withMethod(__PRETTY_FUNCTION__, QStringLiteral("Init failed with error: %1").arg(result)),
                     InitFailed, LogLevel::Critical);
        return InitFailed;
    }
    m_state = Initialized;
    // Emptied before the count is requested, so a failed count leaves an empty list rather than
    // records from the previous run.
    clearDeviceList();

    const int count = m_backend->countDevices();
    if (count < 0) {
        setLastError(withMethod(__PRETTY_FUNCTION__, QStringLiteral("Could not get device count")), DeviceCountFailed,
                     LogLevel::Critical);
        return DeviceCountFailed;
    }
    for (int deviceId = 0; deviceId < count; ++deviceId) {
        const std::optional<MIDIBackend::DeviceInfo> info = m_backend->deviceInfo(deviceId);
        // An unreadable device is recorded as an error and skipped; the scan goes on and still
        // returns NoError.
        if (!info) {
            setLastError(withMethod(__PRETTY_FUNCTION__,
                                  QStringLiteral("Could not get device info for device with ID %1").arg(deviceId)),
                         NoDeviceInfo, LogLevel::Warning);
            continue;
        }
        if (!info->input) {
            continue;
        }
        auto* device = new MIDIDevice;
        device->name = QString::fromUtf8(info->name);
        device->interface = QString::fromUtf8(info->interfaceName);
        // The backend's own number, which can differ from the list position because outputs are
        // skipped: with an output at 0 and inputs at 1 and 2, index 0 holds id 1 and index 1 holds
        // id 2.
        device->deviceId = deviceId;
        deviceList.append(device);
    }
    return NoError;
}

PortMIDIWrapper::ErrorCode PortMIDIWrapper::openDevice(const QString& deviceName)
{
    if (m_state == Uninitialized) {
        setLastError(withMethod(__PRETTY_FUNCTION__, QStringLiteral("PortMIDIWrapper not initialized")), NotInitialized,
                     LogLevel::Critical);
        return NotInitialized;
    }
    MIDIDevice* device = findDevice(deviceName);
    if (!device) {
        setLastError(withMethod(__PRETTY_FUNCTION__, QStringLiteral("Device %1 not available").arg(deviceName)),
                     DeviceNotAvailable, LogLevel::Critical);
        return DeviceNotAvailable;
    }
    // Kept local until the open succeeds, so a failure leaves the record, the timer and the state
    // unchanged.
    MIDIBackend::Stream stream = nullptr;
    if (m_backend->openInput(device->deviceId, kEventBufferSize, &stream) != 0) {
        setLastError(withMethod(__PRETTY_FUNCTION__, QStringLiteral("Device %1 could not be opened").arg(deviceName)),
                     OpenFailed, LogLevel::Critical);
        return OpenFailed;
    }
    device->stream = stream;
    m_openDevice = device;
    m_pollTimer.start(kPollIntervalMs);
    m_state = DeviceOpen;
    qDebug().noquote() << QStringLiteral("MIDI device %1 opened").arg(deviceName);
    return NoError;
}

PortMIDIWrapper::ErrorCode PortMIDIWrapper::closeDevice(const QString& deviceName)
{
    if (m_state == Uninitialized) {
        setLastError(withMethod(__PRETTY_FUNCTION__, QStringLiteral("PortMIDIWrapper not initialized")), NotInitialized,
                     LogLevel::Critical);
        return NotInitialized;
    }
    if (m_state == Initialized) {
        setLastError(withMethod(__PRETTY_FUNCTION__, QStringLiteral("No MIDI device was opened")), NoDeviceOpen,
                     LogLevel::Debug);
        return NoDeviceOpen;
    }
    if (!findDevice(deviceName)) {
        setLastError(withMethod(__PRETTY_FUNCTION__, QStringLiteral("Device %1 not available").arg(deviceName)),
                     DeviceNotAvailable, LogLevel::Critical);
        return DeviceNotAvailable;
    }
    // Polling stops before the stream goes, and the stream is closed before m_openDevice is
    // cleared, since it is reached through that pointer. The record itself stays in the list, so
    // the device can be opened again without a new evaluation.
    m_pollTimer.stop();
    m_backend->close(m_openDevice->stream);
    m_openDevice->stream = nullptr;
    m_openDevice = nullptr;
    m_state = Initialized;
    qDebug().noquote() << QStringLiteral("MIDI device %1 closed").arg(deviceName);
    return NoError;
}

PortMIDIWrapper::ErrorCode PortMIDIWrapper::close()
{
    if (m_state == DeviceOpen) {
        // The name is passed by reference from the record; it stays valid for the closing log line
        // because closeDevice deletes no record.
        return closeDevice(m_openDevice->name);
    }
    // The same records as closeDevice, under this method's name.
    if (m_state == Uninitialized) {
        setLastError(withMethod(__PRETTY_FUNCTION__, QStringLiteral("PortMIDIWrapper not initialized")), NotInitialized,
                     LogLevel::Critical);
        return NotInitialized;
    }
    setLastError(withMethod(__PRETTY_FUNCTION__, QStringLiteral("No MIDI device was opened")), NoDeviceOpen,
                 LogLevel::Debug);
    return NoDeviceOpen;
}

int PortMIDIWrapper::getDeviceIdByName(const QString& name) const
{
    const MIDIDevice* device = findDevice(name);
    return device ? device->deviceId : -1;
}

int PortMIDIWrapper::getDeviceIndexByName(const QString& name) const
{
    // Takes the first match, as findDevice does, so for duplicate names the index and the id
    // describe the same device.
    for (qsizetype index = 0; index < deviceList.size(); ++index) {
        if (deviceList.at(index)->name == name) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

void PortMIDIWrapper::printAvailableDevices() const
{
    for (const MIDIDevice* device : deviceList) {
        qInfo().noquote() << QStringLiteral("[%1]").arg(device->name);
        qInfo().noquote() << QStringLiteral("Device ID: %1").arg(device->deviceId);
        qInfo().noquote() << QStringLiteral("Interface: %1").arg(device->interface);
    }
}

void PortMIDIWrapper::pollTimerSlot()
{
    // The slot is public and can be called with no device open, when m_openDevice is null.
    if (m_state != DeviceOpen) {
        return;
    }
    // Events are copied into a local buffer, so a receiver that closes the device during an emit
    // does not disturb the rest of the loop.
    std::array<MIDIBackend::Event, kEventBufferSize> events{};
    const int count = m_backend->read(m_openDevice->stream, events.data(), kEventBufferSize);
    // Nothing pending and a read error alike end the poll; the next one tries again.
    for (int i = 0; i < count && i < kEventBufferSize; ++i) {
        // The message packs status, data1 and data2 from the lowest byte up. For 0x00643C91 the
        // status is 0x91, giving type 0x90 and channel 1 + 1 = 2, with data1 0x3C = 60 and data2
        // 0x64 = 100. Channels are therefore emitted as 1 to 16.
        const auto message = static_cast<uint32_t>(events[static_cast<size_t>(i)].message);
        const auto status = static_cast<uint8_t>(message & 0xFFU);
        const auto data1 = static_cast<uint8_t>((message >> 8U) & 0xFFU);
        const auto data2 = static_cast<uint8_t>((message >> 16U) & 0xFFU);
        emit newMIDIMessageSignal(static_cast<uint8_t>((status & 0x0FU) + 1U), static_cast<uint8_t>(status & 0xF0U),
                                  data1, data2);
    }
}

void PortMIDIWrapper::clearDeviceList()
{
    // Points into the records deleted next, so it must not outlive them. No stream is closed here;
    // callers close the device beforehand.
    m_openDevice = nullptr;
    qDeleteAll(deviceList);
    deviceList.clear();
}

PortMIDIWrapper::MIDIDevice* PortMIDIWrapper::findDevice(const QString& name) const
{
    for (MIDIDevice* device : deviceList) {
        if (device->name == name) {
            return device;
        }
    }
    return nullptr;
}
