/*
 * Runs the audio device class against JACK servers that are already up, with PortAudio in between.
 * A test opens a server's "system" device, registers callbacks, starts a stream and waits until
 * counters raised on the audio thread reach a bound; the exact counts are compared after the
 * stream has stopped. The callbacks are plain functions without access to the test object, so they
 * share file-level state with the tests or find it through the device. Some tests replace single
 * library functions through PortAudioApi::current() or JackApi::current(), and cleanup() resets
 * both tables before the next test.
 */
#include <array>
#include <atomic>
#include <cstring>
#include <memory>

#include <QtTest>

#include "DeviceTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "audio/devices/AudioDevice.h"
#include "audio/devices/JackApi.h"
#include "audio/devices/JackClient.h"
#include "audio/devices/PortAudioApi.h"
#include "audio/devices/PortAudioWrapper.h"
#include "core/AudioDebugWriter.h"

namespace {

// The bracketed part is PortAudio's name for the JACK host API, the rest the device name. The same
// text is the lookup key and part of the expected log lines.
const QString kSystemDevice = QStringLiteral("[JACK Audio Connection Kit] system");
// At 48000 Hz this is 0.05 * 48000 = 2400 frames per buffer, the count that several tests expect.
constexpr float kBlockDurationS = 0.05f;
// Waits for callbacks and blocks, which a loaded machine delays; each ends as soon as they came.
constexpr int kWaitMs = 30000;
// Bounds the repeated scans in openSystemDevice. The limit is checked after a scan, so at least
// one scan is made.
constexpr int kScanTimeoutMs = 30000;
constexpr int kScanPauseMs = 200;

// What a registered consumer saw; written on PortAudio's thread, read by the test.
struct Consumer
{
    // Atomic, since the audio thread raises the counters while the test polls them.
    std::atomic<int> callCount{0};
    std::atomic<int> unexpectedFrameCounts{0};
    // Needs no atomic: a test sets it before starting the stream and nobody writes it afterwards.
    unsigned long expectedFrameCount = 0;
};

// The device every callback must receive as its user data.
std::atomic<AudioDevice*> g_expectedDevice{nullptr};
// The callbacks only count what is wrong, and the test compares the counter once the stream has
// stopped.
std::atomic<int> g_foreignUserData{0};

// A consumer as the station engine writes one: it finds its context by looking up its own
// function among the device's registered callbacks.
int consumerCallback(const void*, void*, unsigned long frameCount, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags, void* userData)
{
    // Compared before the cast, so that an unexpected pointer is never dereferenced. Such a call
    // does not raise callCount either, so a test waiting for calls runs into its timeout.
    if (userData != g_expectedDevice.load()) {
        ++g_foreignUserData;
        return paContinue;
    }
    const AudioDevice* device = static_cast<AudioDevice*>(userData);
    for (const AudioDevice::CallbackEntry& entry : std::as_const(device->inputCallbacks)) {
        if (entry.callback == &consumerCallback) {
            Consumer* consumer = static_cast<Consumer*>(entry.userData);
            ++consumer->callCount;
            if (frameCount != consumer->expectedFrameCount) {
                ++consumer->unexpectedFrameCounts;
            }
            // The first entry with this function ends the search. If the function is registered
            // twice, both of its calls in a buffer therefore count on the first entry's consumer.
            break;
        }
    }
    return paContinue;
}

// Returns the value with which a PortAudio stream callback asks for its stream to be aborted. It
// takes its consumer from entry 0, so it must be the first input callback registered.
int abortingCallback(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                     void* userData)
{
    const AudioDevice* device = static_cast<AudioDevice*>(userData);
    ++static_cast<Consumer*>(device->inputCallbacks.at(0).userData)->callCount;
    return paAbort;
}

// cleanup() leaves this counter alone, so a test that uses it sets it to zero before starting its
// stream.
std::atomic<int> g_blockCount{0};

// Ignores its user data and may be registered with nullptr. Registered once, it gives the number
// of buffers that other counts are measured against.
int blockCountingCallback(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                          void*)
{
    ++g_blockCount;
    return paContinue;
}

// The order in which the callbacks of a duplex stream ran, one letter per call.
std::array<char, 4096> g_callOrder;
// Goes on counting when the array is full, so it can be larger than the number of letters stored.
std::atomic<int> g_callOrderLength{0};

void noteCall(char letter)
{
    // fetch_add hands each call its own slot. Position 4095 is the last one stored; a call that
    // gets 4096 is counted but writes nothing.
    const int position = g_callOrderLength.fetch_add(1);
    if (position < static_cast<int>(g_callOrder.size())) {
        g_callOrder[position] = letter;
    }
}

int noteInputCallback(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                      void*)
{
    noteCall('I');
    return paContinue;
}

// Treats the output as one buffer per channel, not as interleaved samples, and fills each with
// silence: 2400 frames are 9600 bytes per channel. The channel count comes from the device record,
// so that record must match the stream that was opened.
int noteOutputCallback(const void*, void* output, unsigned long frameCount, const PaStreamCallbackTimeInfo*,
                       PaStreamCallbackFlags, void* userData)
{
    const AudioDevice* device = static_cast<AudioDevice*>(userData);
    float* const* channels = static_cast<float* const*>(output);
    for (int channel = 0; channel < device->maxOutputChannels; ++channel) {
        std::memset(channels[channel], 0, frameCount * sizeof(float));
    }
    noteCall('O');
    return paContinue;
}

// PortAudio calls counted through the seam.
int g_portAudioQueries = 0;

// Counts and then forwards to PortAudio, so the caller gets the real answer and only the number of
// queries is observed.
const PaDeviceInfo* countingGetDeviceInfo(PaDeviceIndex device)
{
    ++g_portAudioQueries;
    return Pa_GetDeviceInfo(device);
}

PaError countingIsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output, double rate)
{
    ++g_portAudioQueries;
    return Pa_IsFormatSupported(input, output, rate);
}

// The JACK server refuses the second port of a stream once.
int g_registeredPorts = 0;

// Only the call that brings the counter to 2 is refused, without asking the server. Calls 1, 3 and
// later go through, so a second start succeeds while this function is still installed. The counter
// must be zero when the test begins.
jack_port_t* secondRegisterFails(jack_client_t* client, const char* name, const char* type, unsigned long flags,
                                 unsigned long bufferSize)
{
    if (++g_registeredPorts == 2) {
        return nullptr;
    }
    return jack_port_register(client, name, type, flags, bufferSize);
}

} // namespace

// Qt Test runs the private slots as tests, once per row where a slot with the suffix _data
// supplies rows, and calls cleanup() after each run.
class AudioDeviceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void inputStreamHandsBlocksToRegisteredCallbacks();
    void functionRegisteredTwiceRunsTwicePerBuffer();
    void framesPerBufferFollowBlockDuration_data();
    void framesPerBufferFollowBlockDuration();
    void duplexStreamRunsInputsBeforeOutputs();
    void abortingCallbackDoesNotEndStream();
    void refusesRateOutsideDeviceList_data();
    void refusesRateOutsideDeviceList();
    void refusesChannelCountTheCallbacksDoNotIndex_data();
    void refusesChannelCountTheCallbacksDoNotIndex();
    void failedStartClosesItsStream_data();
    void failedStartClosesItsStream();
    void monoDeviceFeedsFirstDebugTapOnly();
    void streamPortsCarryTheProgramName();

private:
    // Scans the named JACK server afresh and returns its "system" device (null on failure).
    AudioDevice* openSystemDevice(const QString& server);

    // Its system device must have two channels each way, since a test looks for in_1, in_2,
    // monitor_1 and monitor_2.
    QString m_duplexServer;
    // Its system device has one input channel, and a duplex start on it must be refused.
    QString m_inputServer;
    // Replaced by each scan and dropped in cleanup(), so a device pointer obtained from it is used
    // only within the test that opened it.
    std::unique_ptr<PortAudioWrapper> m_wrapper;
    // Made in initTestCase, after the test library has installed its own message handler;
    // echoes every line, so a failing run's output shows what the device layer said.
    std::unique_ptr<RavixTest::LogCapture> m_log;
};

void AudioDeviceTest::initTestCase()
{
    m_duplexServer = DeviceTest::serverName("RAVIX_JACK_DUPLEX_SERVER");
    m_inputServer = DeviceTest::serverName("RAVIX_JACK_INPUT_SERVER");
    // Both names are required, as the tests are split between the two servers. Skipping in
    // initTestCase skips the whole class.
    if (m_duplexServer.isEmpty() || m_inputServer.isEmpty()) {
        QSKIP("No JACK servers: run through ctest, whose fixture starts them");
    }
    DeviceTest::silenceAudioLibraries();
    m_log = std::make_unique<RavixTest::LogCapture>(RavixTest::LogCapture::Echo::All);
}

// Also runs after a failed check, which leaves the test function early, perhaps with a stream open
// or a library function replaced. The wrapper goes first, so its teardown still meets the function
// tables as the test left them.
void AudioDeviceTest::cleanup()
{
    m_wrapper.reset();
    PortAudioApi::reset();
    JackApi::reset();
    AudioDebugWriter::instance()->disable();
    m_log->clear();
    g_expectedDevice = nullptr;
    g_foreignUserData = 0;
}

// Gives a device on the named server, ready for callbacks to be registered, and makes it the one
// that consumerCallback expects. Callers check for null before using it.
AudioDevice* AudioDeviceTest::openSystemDevice(const QString& server)
{
    // Must come before init(): the JACK library takes the server name from the process environment
    // when a client is opened.
    DeviceTest::selectServer(server);
    // A JACK server still closing the previous test's client, or starved on a loaded
    // machine, has left a scan without its device (about one run in seven beside other
    // work): the scan is made again until the device is listed, within a bound.
    const QDeadlineTimer deadline(kScanTimeoutMs);
    do {
        // The old wrapper is destroyed before the next is made, so two never exist at once.
        m_wrapper.reset();
        PortAudioApi::reset();
        m_wrapper = std::make_unique<PortAudioWrapper>(nullptr, kBlockDurationS);
        // A failure in init, scan or lookup falls through to the pause and a new attempt with a
        // new wrapper. With 200 ms pauses in 30000 ms, about 150 attempts are the most that fit.
        if (m_wrapper->init() == 0 && m_wrapper->evalAvailableDevices(false, false) == 0) {
            if (AudioDevice* device = m_wrapper->getDevice(kSystemDevice, 0)) {
                // Set before the caller can start a stream, so the first callback already finds
                // the right value.
                g_expectedDevice = device;
                return device;
            }
        }
        QThread::msleep(kScanPauseMs);
    } while (!deadline.hasExpired());
    g_expectedDevice = nullptr;
    return nullptr;
}

void AudioDeviceTest::inputStreamHandsBlocksToRegisteredCallbacks()
{
    AudioDevice* device = openSystemDevice(m_duplexServer);
    QVERIFY(device);
    Consumer consumer;
    // 0.05 s at 48000 Hz: every buffer must have exactly this many frames.
    consumer.expectedFrameCount = 2400;
    device->registerInputCallback(&consumerCallback, &consumer);

    QCOMPARE(device->startInputStream(48000, false), 0);
    QCOMPARE(device->sampleRate, 48000);
    QVERIFY(m_log->hasMessage(QStringLiteral("Input stream for device %1 started.").arg(kSystemDevice)));
    QVERIFY(m_log->hasMessage(QStringLiteral("Input stream buffer duration: 50.0 ms")));
    // Ten buffers of 50 ms are half a second of audio; the long timeout matters only on a slow
    // machine.
    QTRY_VERIFY_WITH_TIMEOUT(consumer.callCount >= 10, kWaitMs);
    QVERIFY(device->isInputStreamActive());
    device->stopInputStream();

    QCOMPARE(consumer.unexpectedFrameCounts.load(), 0);
    QCOMPARE(g_foreignUserData.load(), 0);
    QVERIFY(m_log->hasMessage(QStringLiteral("Input stream for device %1 stopped.").arg(kSystemDevice)));
    // Stopping must also let go of the stream object, not merely pause it.
    QVERIFY(!device->jackInputStream);
}

// Registering the same function with the same data again must add a second entry, not be merged
// with the first: five buffers then mean ten calls.
void AudioDeviceTest::functionRegisteredTwiceRunsTwicePerBuffer()
{
    AudioDevice* device = openSystemDevice(m_duplexServer);
    QVERIFY(device);
    Consumer twice;
    twice.expectedFrameCount = 2400;
    device->registerInputCallback(&consumerCallback, &twice);
    device->registerInputCallback(&consumerCallback, &twice);
    g_blockCount = 0;
    // Counts buffers independently of the function under test. The two counters differ in the
    // middle of a buffer, which is why they are compared only after the stop.
    device->registerInputCallback(&blockCountingCallback, nullptr);

    QCOMPARE(device->startInputStream(48000, false), 0);
    QTRY_VERIFY_WITH_TIMEOUT(g_blockCount >= 5, kWaitMs);
    device->stopInputStream();
    // A closed stream has finished its last callback, so the counts are final.
    QCOMPARE(twice.callCount.load(), 2 * g_blockCount.load());
}

void AudioDeviceTest::framesPerBufferFollowBlockDuration_data()
{
    QTest::addColumn<float>("blockDuration");
    QTest::addColumn<int>("frameCount");
    QTest::newRow("50 ms at 48000 Hz") << 0.05f << 2400;
    // 0.0107 * 48000 = 513.6, so the device has to round to the nearest frame; cutting off the
    // fraction would give 513 and fail.
    QTest::newRow("10.7 ms at 48000 Hz, 513.6 frames") << 0.0107f << 514;
}

void AudioDeviceTest::framesPerBufferFollowBlockDuration()
{
    QFETCH(float, blockDuration);
    QFETCH(int, frameCount);
    AudioDevice* device = openSystemDevice(m_duplexServer);
    QVERIFY(device);
    // Overrides the 0.05 s given to the wrapper. It is set before the start, so the stream is
    // opened with the new length.
    device->setBlockDuration(blockDuration);
    Consumer consumer;
    consumer.expectedFrameCount = static_cast<unsigned long>(frameCount);
    device->registerInputCallback(&consumerCallback, &consumer);

    QCOMPARE(device->startInputStream(48000, false), 0);
    QTRY_VERIFY_WITH_TIMEOUT(consumer.callCount >= 5, kWaitMs);
    device->stopInputStream();
    QCOMPARE(consumer.unexpectedFrameCounts.load(), 0);
}

// With two input callbacks and one output callback, each buffer must leave the letters IIO.
void AudioDeviceTest::duplexStreamRunsInputsBeforeOutputs()
{
    AudioDevice* device = openSystemDevice(m_duplexServer);
    QVERIFY(device);
    g_callOrderLength = 0;
    device->registerInputCallback(&noteInputCallback, nullptr);
    device->registerInputCallback(&noteInputCallback, nullptr);
    device->registerOutputCallback(&noteOutputCallback, nullptr);

    QCOMPARE(device->startDuplexStream(48000, true), 0);
    QVERIFY(m_log->hasMessage(QStringLiteral("Duplex stream for device %1 started.").arg(kSystemDevice)));
    QVERIFY(m_log->hasMessage(QStringLiteral("Duplex stream buffer duration: 50.0 ms")));
    QVERIFY(device->isDuplexStreamActive());
    // A running duplex stream counts as an active input stream too.
    QVERIFY(device->isInputStreamActive());
    // Thirty letters are ten buffers of three calls.
    QTRY_VERIFY_WITH_TIMEOUT(g_callOrderLength >= 30, kWaitMs);

    // Stopping the input ends the duplex stream; the second stop finds nothing to do.
    m_log->clear();
    device->stopInputStream();
    QVERIFY(!device->jackDuplexStream);
    // Compares the whole list, so an additional line about a separate input or output stream would
    // fail the test as well.
    QCOMPARE(m_log->messages(),
             QStringList{QStringLiteral("Duplex stream for device %1 stopped.").arg(kSystemDevice)});
    m_log->clear();
    device->stopInputStream();
    device->stopOutputStream();
    QCOMPARE(m_log->messages(), QStringList());

    const int length = g_callOrderLength;
    // A multiple of three shows that the stop did not cut a buffer short: 31 letters would mean an
    // input callback ran without the rest of its buffer.
    QCOMPARE(length % 3, 0);
    const QString order = QString::fromLatin1(g_callOrder.data(), qMin<int>(length, g_callOrder.size()));
    QCOMPARE(order, QStringLiteral("IIO").repeated(order.size() / 3));
}

// The callback asks for an abort every time. If the device passed that on to PortAudio, the stream
// would end after the first buffer and the count would never reach five.
void AudioDeviceTest::abortingCallbackDoesNotEndStream()
{
    AudioDevice* device = openSystemDevice(m_duplexServer);
    QVERIFY(device);
    Consumer consumer;
    device->registerInputCallback(&abortingCallback, &consumer);

    QCOMPARE(device->startInputStream(48000, false), 0);
    QTRY_VERIFY_WITH_TIMEOUT(consumer.callCount >= 5, kWaitMs);
    QVERIFY(device->isInputStreamActive());
    device->stopInputStream();
}

void AudioDeviceTest::refusesRateOutsideDeviceList_data()
{
    QTest::addColumn<bool>("isInputOnlyServer");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("message");
    QTest::newRow("input at 44100 Hz")
        << false << "input" << 44100
        << "AudioDevice::startInputStream: Audio device does not support requested sample rate (44100)";
    QTest::newRow("output at 44100 Hz")
        << false << "output" << 44100
        << "AudioDevice::startOutputStream: Audio device does not support requested sample rate (44100)";
    // Here 48000 Hz itself is not the obstacle, as the other tests run at that rate; the device
    // has no output side to pair with its input.
    QTest::newRow("duplex on an input-only device")
        << true << "duplex" << 48000
        << "AudioDevice::startDuplexStream: Audio device does not support requested sample rate (48000) "
           "for duplex operation";
}

void AudioDeviceTest::refusesRateOutsideDeviceList()
{
    QFETCH(bool, isInputOnlyServer);
    QFETCH(QString, kind);
    QFETCH(int, rate);
    QFETCH(QString, message);
    AudioDevice* device = openSystemDevice(isInputOnlyServer ? m_inputServer : m_duplexServer);
    QVERIFY(device);
    // No row asks for this rate, so finding it unchanged shows that a refused start does not
    // overwrite the stored rate.
    device->sampleRate = 12345;
    g_portAudioQueries = 0;
    // Installed after the scan, so that only queries made by the start itself are counted. Zero
    // queries mean the refusal came from what the device already knew.
    PortAudioApi::current().getDeviceInfo = &countingGetDeviceInfo;
    PortAudioApi::current().isFormatSupported = &countingIsFormatSupported;

    int result = 0;
    if (kind == QLatin1String("input")) {
        result = device->startInputStream(rate, false);
    } else if (kind == QLatin1String("output")) {
        result = device->startOutputStream(rate);
    } else {
        result = device->startDuplexStream(rate, false);
    }
    QCOMPARE(result, -1);
    QCOMPARE(device->getLastErrorMessage(), message);
    QCOMPARE(device->getLastErrorCode(), 1);
    QVERIFY(m_log->hasMessage(message));
    QCOMPARE(device->sampleRate, 12345);
    QCOMPARE(g_portAudioQueries, 0);
    QVERIFY(!device->jackInputStream && !device->jackOutputStream && !device->jackDuplexStream);
}

void AudioDeviceTest::refusesChannelCountTheCallbacksDoNotIndex_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("input") << "input" << "AudioDevice::startInputStream: Format not supported: Invalid number of channels";
    QTest::newRow("output") << "output"
                            << "AudioDevice::startOutputStream: Format not supported: Invalid number of channels";
    QTest::newRow("duplex") << "duplex"
                            << "AudioDevice::startDuplexStream: Duplex format not supported: Invalid number of channels";
}

// Every row asks for 48000 Hz, which other tests start successfully, so the refusal can only come
// from the channel count.
void AudioDeviceTest::refusesChannelCountTheCallbacksDoNotIndex()
{
    // Pins a stream opened with more channels than the callbacks were told of: the device
    // record says one more channel each way than the server now has.
    QFETCH(QString, kind);
    QFETCH(QString, message);
    AudioDevice* device = openSystemDevice(m_duplexServer);
    QVERIFY(device);
    // Both directions are raised, so one setup serves all three kinds. With two channels on the
    // server the record now says three.
    ++device->maxInputChannels;
    ++device->maxOutputChannels;

    int result = 0;
    if (kind == QLatin1String("input")) {
        result = device->startInputStream(48000, false);
    } else if (kind == QLatin1String("output")) {
        result = device->startOutputStream(48000);
    } else {
        result = device->startDuplexStream(48000, false);
    }
    QCOMPARE(result, -1);
    QCOMPARE(device->getLastErrorMessage(), message);
    QVERIFY(!device->jackInputStream && !device->jackOutputStream && !device->jackDuplexStream);
    // The server is asked directly, since a port could be left behind there even when the device
    // holds no stream.
    QVERIFY(!DeviceTest::isPortListed(m_duplexServer, QStringLiteral("RAVIX:")));
}

void AudioDeviceTest::failedStartClosesItsStream_data()
{
    QTest::addColumn<bool>("isOutput");
    QTest::newRow("input") << false;
    QTest::newRow("output") << true;
}

void AudioDeviceTest::failedStartClosesItsStream()
{
    QFETCH(bool, isOutput);
    AudioDevice* device = openSystemDevice(m_duplexServer);
    QVERIFY(device);
    // Zeroed before the function is installed: the first start then gets its first port and is
    // refused its second.
    g_registeredPorts = 0;
    JackApi::current().portRegister = &secondRegisterFails;

    const int result = isOutput ? device->startOutputStream(48000) : device->startInputStream(48000, false);
    QCOMPARE(result, -1);
    const QString method = isOutput ? QStringLiteral("startOutputStream") : QStringLiteral("startInputStream");
    const QString port = isOutput ? QStringLiteral("monitor_2") : QStringLiteral("in_2");
    QCOMPARE(device->getLastErrorMessage(),
             QStringLiteral("AudioDevice::%1: jack_port_register failed for %2").arg(method, port));
    // The first port, which the server took, is gone again.
    QVERIFY(!DeviceTest::isPortListed(m_duplexServer, QStringLiteral("RAVIX:")));
    QVERIFY(!(isOutput ? device->jackOutputStream : device->jackInputStream));

    // The replaced function is still in place, but its third and later calls reach the server. The
    // same device object must therefore recover from the failed start without a new scan.
    QCOMPARE(isOutput ? device->startOutputStream(48000) : device->startInputStream(48000, false), 0);
    QVERIFY(isOutput ? device->isOutputStreamActive() : device->isInputStreamActive());
    QVERIFY(DeviceTest::isPortListed(m_duplexServer, isOutput ? QStringLiteral("RAVIX:monitor_1")
                                                              : QStringLiteral("RAVIX:in_1")));
    isOutput ? device->stopOutputStream() : device->stopInputStream();
}

// Each buffer of the single input channel must reach the CH1 file exactly once, and nothing may be
// written for a second channel.
void AudioDeviceTest::monoDeviceFeedsFirstDebugTapOnly()
{
    AudioDevice* device = openSystemDevice(m_inputServer);
    QVERIFY(device);
    QCOMPARE(device->maxInputChannels, 1);
    AudioDebugWriter* writer = AudioDebugWriter::instance();
    writer->enable();
    QVERIFY(writer->isEnabled());
    const QDir folder(writer->getDebugFolderPath());
    g_blockCount = 0;
    device->registerInputCallback(&blockCountingCallback, nullptr);

    QCOMPARE(device->startInputStream(48000, false), 0);
    QTRY_VERIFY_WITH_TIMEOUT(g_blockCount >= 3, kWaitMs);
    // The stream stops before the writer is disabled, so every counted block finds the writer
    // enabled. The sizes are read after both.
    device->stopInputStream();
    writer->disable();

    // 2400 frames of 4 bytes are 9600 bytes, so three blocks make a file of 28800 bytes.
    const qint64 blockByteCount = 2400 * sizeof(float);
    QCOMPARE(QFileInfo(folder.filePath(QStringLiteral("PACallbackDebugFileCH1.rawAudio"))).size(),
             g_blockCount * blockByteCount);
    // QFileInfo reports size 0 for a missing file too, so the check holds whether or not the
    // second file is created.
    QCOMPARE(QFileInfo(folder.filePath(QStringLiteral("PACallbackDebugFileCH2.rawAudio"))).size(), 0);
}

void AudioDeviceTest::streamPortsCarryTheProgramName()
{
    // Before, JACK listed the ports under PortAudio's own client name, "PortAudio".
    AudioDevice* device = openSystemDevice(m_duplexServer);
    QVERIFY(device);
    // A duplex stream has input and output ports at the same time, so one start covers all four
    // names.
    QCOMPARE(device->startDuplexStream(48000, false), 0);
    // Another test's RAVIX on the same server holds the name "RAVIX"; JACK then gives this
    // client a variant of it ("RAVIX-01"), which must still carry the program's name.
    QVERIFY(m_wrapper->jackClient());
    const QString client = m_wrapper->jackClient()->clientName();
    QVERIFY2(client.startsWith(QStringLiteral("RAVIX")), qPrintable(client));
    for (const QString& port : {QStringLiteral("in_1"), QStringLiteral("in_2"), QStringLiteral("monitor_1"),
                                QStringLiteral("monitor_2")}) {
        const QString fullName = client + QLatin1Char(':') + port;
        QVERIFY2(DeviceTest::isPortListed(m_duplexServer, fullName), qPrintable(fullName));
    }
    QVERIFY(!DeviceTest::isPortListed(m_duplexServer, QStringLiteral("PortAudio:")));
    device->stopInputStream();
    // The prefix covers in_1 and in_2 together.
    QVERIFY(!DeviceTest::isPortListed(m_duplexServer, client + QStringLiteral(":in_")));
}

// The class with Q_OBJECT is defined in a source file, so its moc output has to be included below.
RAVIX_TEST_GUILESS_MAIN(AudioDeviceTest)
#include "AudioDeviceTest.moc"
