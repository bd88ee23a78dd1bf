#include "remote/PortMIDIWrapper.h"

#include <QtDebug>

PortMIDIWrapper::PortMIDIWrapper(QObject* parent)
    : QObject(parent)
{
    qDebug() << "New PortMIDIWrapper";
}

PortMIDIWrapper::~PortMIDIWrapper() = default;

PortMIDIWrapper::ErrorCode PortMIDIWrapper::evalAvailableDevices()
{
    return NoError;
}

int PortMIDIWrapper::getDeviceIdByName(const QString& name) const
{
    Q_UNUSED(name)
    return -1;
}

PortMIDIWrapper::ErrorCode PortMIDIWrapper::openDevice(const QString& deviceName)
{
    setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ") +
                     QStringLiteral("MIDI device %1 not found").arg(deviceName),
                 DeviceNotFound, LogLevel::Warning);
    return DeviceNotFound;
}
