#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QList>

#include "remote/MIDIBackend.h"

// A MIDI library without hardware for the wrapper's tests: it lists the devices a test names,
// refuses initialisation or opens on request, and hands queued events to the wrapper's reads.
// What it was asked is kept in a Script that the test holds, so it can be read after the
// wrapper (and the backend with it) is gone.
class ScriptedMIDIBackend : public MIDIBackend
{
public:
    struct Device {
        QByteArray name;
        QByteArray interfaceName = "ALSA";
        bool input = true;
        bool output = false;
        bool missingInfo = false;
    };

    struct Script {
        QList<Device> devices;
        std::optional<int> deviceCount; // replaces the number of devices when set
        QList<int> initializeResults; // taken one per call; 0 once empty
        bool refuseOpen = false;
        std::optional<int> readError; // returned by every read while set
        std::deque<int32_t> pending; // events not read yet, in arrival order

        int initializeCalls = 0;
        int terminateCalls = 0;
        int readCalls = 0;
        QList<int> openedIds;
        QList<int> openBufferSizes;
        int openStreams = 0;
        int closedStreams = 0;

        // A message in PortMidi's layout: status, data 1 and data 2 from the low byte up.
        static int32_t message(int status, int data1, int data2)
        {
            return static_cast<int32_t>((status & 0xFF) | ((data1 & 0xFF) << 8) | ((data2 & 0xFF) << 16));
        }
        void deliver(int status, int data1, int data2) { pending.push_back(message(status, data1, data2)); }
    };

    explicit ScriptedMIDIBackend(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {
    }

    int initialize() override
    {
        ++m_script->initializeCalls;
        if (m_script->initializeResults.isEmpty()) {
            return 0;
        }
        return m_script->initializeResults.takeFirst();
    }

    void terminate() override { ++m_script->terminateCalls; }

    int countDevices() override
    {
        return m_script->deviceCount.value_or(static_cast<int>(m_script->devices.size()));
    }

    std::optional<DeviceInfo> deviceInfo(int deviceId) override
    {
        if (deviceId < 0 || deviceId >= m_script->devices.size() || m_script->devices.at(deviceId).missingInfo) {
            return std::nullopt;
        }
        const Device& device = m_script->devices.at(deviceId);
        return DeviceInfo{device.name, device.interfaceName, device.input, device.output};
    }

    int openInput(int deviceId, int bufferSize, Stream* stream) override
    {
        m_script->openedIds.append(deviceId);
        m_script->openBufferSizes.append(bufferSize);
        if (m_script->refuseOpen) {
            return -10000;
        }
        ++m_script->openStreams;
        *stream = &m_stream;
        return 0;
    }

    int read(Stream stream, Event* events, int length) override
    {
        ++m_script->readCalls;
        if (stream != &m_stream) {
            return -9999;
        }
        if (m_script->readError) {
            return *m_script->readError;
        }
        int count = 0;
        while (count < length && !m_script->pending.empty()) {
            events[count].message = m_script->pending.front();
            m_script->pending.pop_front();
            ++count;
        }
        return count;
    }

    void close(Stream stream) override
    {
        if (stream == &m_stream) {
            ++m_script->closedStreams;
        }
    }

private:
    std::shared_ptr<Script> m_script;
    int m_stream = 0;
};
