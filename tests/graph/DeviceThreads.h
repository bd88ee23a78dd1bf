#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "DeviceFeeder.h"
#include "ProcessingThread.h"
#include "audio/graph/APBufferSinkNode.h"
#include "platform/RealtimePriority.h"

namespace GraphTest {

// Stands in for an input device: writes a buffer of audio into its source at real pace on
// its own thread and hands the source to trigger after each write (by default the queued
// call the device callback posts), until destroyed.
class DeviceWriter
{
public:
    using Trigger = std::function<void(APBufferSourceNode*)>;
    // Buffers of 5 ms, much shorter than a block, as a sound card that ignores the asked-for
    // buffer size delivers them; the program asks for one block per buffer.
    static constexpr int kShortBuffersPerSecond = 200;

    DeviceWriter(APBufferSourceNode* source, int sampleRate, int channelCount, Trigger trigger = postTrigger,
                 DeviceFeeder::Sample sample = counterSample, int buffersPerSecond = kShortBuffersPerSecond)
        : feeder(channelCount, std::move(sample))
        , onWritten(std::move(trigger))
        , thread([this, source, sampleRate, buffersPerSecond] { run(source, sampleRate, buffersPerSecond); })
    {
    }

    ~DeviceWriter()
    {
        isStopping = true;
        thread.join();
    }

    DeviceWriter(const DeviceWriter&) = delete;
    DeviceWriter& operator=(const DeviceWriter&) = delete;

private:
    void run(APBufferSourceNode* source, int sampleRate, int buffersPerSecond)
    {
        // Device callbacks run at real-time priority where the system allows it.
        RealtimePriority::applyToCurrentThread();
        const auto period = std::chrono::microseconds(1000000 / buffersPerSecond);
        auto next = std::chrono::steady_clock::now();
        // 22050 Hz does not divide into 5 ms buffers: the frame counts alternate so the
        // device keeps its exact rate.
        for (qint64 buffer = 0; !isStopping; ++buffer) {
            const qint64 frames =
                (buffer + 1) * sampleRate / buffersPerSecond - buffer * sampleRate / buffersPerSecond;
            feeder.write(source, int(frames));
            onWritten(source);
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    DeviceFeeder feeder;
    Trigger onWritten;
    std::atomic<bool> isStopping{false};
    std::thread thread;
};

// Stands in for the monitor device's output callback: waits up to one block until the
// buffer sink holds a block, takes it with readAudioData and hands it to the check, if
// any, on its own thread; counts the waits that ran out.
class MonitorReader
{
public:
    using Check = std::function<void(const std::vector<std::vector<float>>& channels)>;

    MonitorReader(APBufferSinkNode* sink, int channelCount, Check blockCheck = nullptr)
        : node(sink)
        , frameCount(sink->getNodeParams().inputFrameCount)
        , timeoutUs(static_cast<unsigned int>(
              std::lround(1e6 * double(frameCount) / double(std::max(sink->getNodeParams().inputSampleRate, 1)))))
        , channels(static_cast<size_t>(channelCount), std::vector<float>(static_cast<size_t>(frameCount)))
        , check(std::move(blockCheck))
        , thread([this] { run(); })
    {
    }

    ~MonitorReader() { stop(); }

    MonitorReader(const MonitorReader&) = delete;
    MonitorReader& operator=(const MonitorReader&) = delete;

    void stop()
    {
        isStopping = true;
        if (thread.joinable()) {
            thread.join();
        }
    }

    std::atomic<int> blocksRead{0};
    std::atomic<int> timeouts{0};

private:
    void run()
    {
        RealtimePriority::applyToCurrentThread();
        std::vector<float*> pointers;
        for (std::vector<float>& channel : channels) {
            pointers.push_back(channel.data());
        }
        const int blockBytes = frameCount * int(sizeof(float));
        while (!isStopping) {
            if (rb_wait(&node->getRingBuffers()->front(), blockBytes, timeoutUs) != RB_OK
                || !node->readAudioData(pointers.data(), int(pointers.size()), frameCount)) {
                ++timeouts;
                continue;
            }
            if (check) {
                check(channels);
            }
            ++blocksRead;
        }
    }

    APBufferSinkNode* node;
    const int frameCount;
    const unsigned int timeoutUs;
    std::vector<std::vector<float>> channels;
    Check check;
    std::atomic<bool> isStopping{false};
    std::thread thread;
};

} // namespace GraphTest
