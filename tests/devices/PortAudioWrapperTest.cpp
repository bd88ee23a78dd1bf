/*
 * Tests how PortAudioWrapper finds devices, names them and keeps them up to date across a
 * re-initialisation. One group of tests runs PortAudio against the fixture's JACK servers, where
 * small JACK clients come and go as devices. The other puts fakes with fixed tables into
 * PortAudioApi::current(), for host APIs and mixes of devices a JACK server cannot show. That
 * table of functions and the fakes' globals are shared by the whole process, so cleanup() sets
 * back what a test changed. The cache file lies in a folder made anew for a test, so scans within
 * one test can share it.
 */
#include <algorithm>
#include <atomic>
#include <memory>

#include <QtTest>

#include <alsa/asoundlib.h>

#include "ConsoleCapture.h"
#include "DeviceTestSupport.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "RavixTest.h"
#include "audio/devices/AudioDevice.h"
#include "audio/devices/PortAudioApi.h"
#include "audio/devices/PortAudioWrapper.h"

namespace {

const QString kSystemDevice = QStringLiteral("[JACK Audio Connection Kit] system");
constexpr float kBlockDurationS = 0.05f;

// Host APIs and devices no JACK server can show, served through the PortAudio seam.
const PaHostApiInfo kFakeHostApis[] = {
    {1, paDirectSound, "Windows DirectSound", 1, -1, 0},
    {1, paWASAPI, "Windows WASAPI", 1, 1, -1},
    {1, paALSA, "ALSA", 5, -1, -1},
};

// rates holds what the device accepts when asked; a scan learns it through fakeIsFormatSupported()
// alone, as PaDeviceInfo has no such list.
struct FakeDevice
{
    PaDeviceInfo info;
    QList<int> rates;
};

// The position in this table is the device index the tests compare with: Speakers 0, Microphone 1,
// the twins 2 and 3, the pair 4 and 5, "odd rates" 6. The number after the name picks the row of
// kFakeHostApis, and the next two are input and output channels. A row put in before the end would
// shift those indexes.
const FakeDevice kFakeDevices[] = {
    {{2, "Speakers", 0, 0, 2, 0.01, 0.01, 0.1, 0.1, 48000.0}, {44100, 48000}},
    {{2, "Microphone", 1, 2, 0, 0.01, 0.01, 0.1, 0.1, 48000.0}, {48000}},
    // Two interfaces of one model with one configuration: one display name, equal channels.
    {{2, "twin", 2, 2, 2, 0.01, 0.01, 0.1, 0.1, 44100.0}, {44100}},
    {{2, "twin", 2, 2, 2, 0.01, 0.01, 0.1, 0.1, 44100.0}, {44100}},
    // One display name with other channel counts: the second is probed and replaces the entry.
    {{2, "pair", 2, 2, 0, 0.01, 0.01, 0.1, 0.1, 44100.0}, {44100}},
    {{2, "pair", 2, 0, 2, 0.01, 0.01, 0.1, 0.1, 44100.0}, {32000}},
    // Runs at none of the candidate rates.
    {{2, "odd rates", 2, 1, 1, 0.01, 0.01, 0.1, 0.1, 44056.0}, {}},
};
constexpr int kFakeDeviceCount = sizeof(kFakeDevices) / sizeof(kFakeDevices[0]);
// The first four devices give a scan that finds each one unchanged in its cache.
constexpr int kStableFakeDeviceCount = 4;

// -1 means that no callback has run yet, which a count of 0 could not tell. Atomic because the
// stream's thread writes them while the test reads them.
std::atomic<int> g_callbackInputChannels{-1};
std::atomic<int> g_callbackOutputChannels{-1};

// A consumer as the station engine's: it reads and writes as many channels as the device reports.
int channelReadingCallback(const void* input, void* output, unsigned long frameCount,
                           const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* userData)
{
    // userData has to be the AudioDevice itself. If its counts are stale, the loops below leave
    // the arrays: with maxInputChannels at 2 on a stream of one channel, channels[1] lies past the
    // last pointer.
    const AudioDevice* device = static_cast<AudioDevice*>(userData);
    if (input) {
        const float* const* channels = static_cast<const float* const*>(input);
        // volatile keeps the compiler from dropping the reads, whose sum nothing uses.
        volatile float sum = 0.0f;
        for (int c = 0; c < device->maxInputChannels; ++c) {
            sum = sum + channels[c][frameCount - 1];
        }
        g_callbackInputChannels = device->maxInputChannels;
    }
    if (output) {
        float* const* channels = static_cast<float* const*>(output);
        for (int c = 0; c < device->maxOutputChannels; ++c) {
            std::fill(channels[c], channels[c] + frameCount, 0.0f);
        }
        g_callbackOutputChannels = device->maxOutputChannels;
    }
    return paContinue;
}

int g_fakeDeviceCount = kFakeDeviceCount;
// Holds one entry for each query, so a device asked about several rates appears several times. The
// tests look at whether an index occurs, not how often.
QList<int> g_probedDevices;

PaError fakeNoError()
{
    return paNoError;
}

PaDeviceIndex fakeDeviceCount()
{
    return g_fakeDeviceCount;
}

PaDeviceIndex fakeDefaultInput()
{
    return 1;
}

PaDeviceIndex fakeDefaultOutput()
{
    return 0;
}

const PaDeviceInfo* fakeDeviceInfo(PaDeviceIndex device)
{
    // The limit is g_fakeDeviceCount and not the size of the table, so devices cut off by a lower
    // count are gone for lookups as well. Outside the range the answer is null, as from PortAudio.
    return device >= 0 && device < g_fakeDeviceCount ? &kFakeDevices[device].info : nullptr;
}

const PaHostApiInfo* fakeHostApiInfo(PaHostApiIndex hostApi)
{
    return hostApi >= 0 && hostApi < 3 ? &kFakeHostApis[hostApi] : nullptr;
}

PaError fakeIsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output, double rate)
{
    // One of the two has to be set. The device is noted before its channel count is looked at, so
    // a query that must fail counts as a probe too.
    const PaStreamParameters* parameters = input ? input : output;
    g_probedDevices.append(parameters->device);
    if (parameters->channelCount < 1) {
        return paInvalidChannelCount;
    }
    return kFakeDevices[parameters->device].rates.contains(static_cast<int>(rate)) ? paNoError
                                                                                   : paInvalidSampleRate;
}

// Replaces the functions a scan needs and leaves the stream functions alone, so the fake devices
// are for listing and not for opening. The probe list is emptied, so after a second call it tells
// of the second scan alone.
void installFakePortAudio()
{
    PortAudioApi& pa = PortAudioApi::current();
    pa.initialize = &fakeNoError;
    pa.terminate = &fakeNoError;
    pa.getDeviceCount = &fakeDeviceCount;
    pa.getDefaultInputDevice = &fakeDefaultInput;
    pa.getDefaultOutputDevice = &fakeDefaultOutput;
    pa.getDeviceInfo = &fakeDeviceInfo;
    pa.getHostApiInfo = &fakeHostApiInfo;
    pa.isFormatSupported = &fakeIsFormatSupported;
    g_probedDevices.clear();
}

PaError failingInitialize()
{
    return paInternalError;
}

} // namespace

class PortAudioWrapperTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void scansJackServer_data();
    void scansJackServer();
    void reinitFindsDevicesAgainByName();
    void reinitRefreshesADeviceWhoseChannelsChanged();
    void failedInitLeavesNoDevices();
    void alsaLinesGoToTheLogNotTheTerminal();

    void hostApiNamesLoseWindowsPrefix();
    void skipsDirectSoundWhileSwitchedOff();
    void devicesWithOneDisplayNameShareCacheEntry();
    void deviceWithoutCandidateRateGetsEmptyEntryOnly();

private:
    std::unique_ptr<PortAudioWrapper> openFakeWrapper(bool isDirectSoundEnabled);

    QString m_duplexServer;
    QString m_inputServer;
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_cachePath;
    // Made in initTestCase, after the test library has installed its own message handler;
    // echoes every line, so a failing run's output shows what the device layer said.
    std::unique_ptr<RavixTest::LogCapture> m_log;
};

void PortAudioWrapperTest::initTestCase()
{
    m_duplexServer = DeviceTest::serverName("RAVIX_JACK_DUPLEX_SERVER");
    m_inputServer = DeviceTest::serverName("RAVIX_JACK_INPUT_SERVER");
    // The tests on fakes need no server but are skipped with the rest, since Qt Test runs no test
    // function after a skip here.
    if (m_duplexServer.isEmpty() || m_inputServer.isEmpty()) {
        QSKIP("No JACK servers: run through ctest, whose fixture starts them");
    }
    DeviceTest::silenceAudioLibraries();
    m_log = std::make_unique<RavixTest::LogCapture>(RavixTest::LogCapture::Echo::All);
}

void PortAudioWrapperTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_cachePath = m_folder->filePath(QStringLiteral("audio_devices.cache"));
}

void PortAudioWrapperTest::cleanup()
{
    PortAudioApi::reset();
    // skipsDirectSoundWhileSwitchedOff() lowers the count. Set back here, it is right for the next
    // test even when that one ends early at a failed check.
    g_fakeDeviceCount = kFakeDeviceCount;
    m_log->clear();
    m_folder.reset();
}

// Two calls in one test act like two starts of the program: a new wrapper over the same cache
// file. Null means that init() or the scan failed.
std::unique_ptr<PortAudioWrapper> PortAudioWrapperTest::openFakeWrapper(bool isDirectSoundEnabled)
{
    installFakePortAudio();
    auto wrapper = std::make_unique<PortAudioWrapper>(nullptr, kBlockDurationS);
    wrapper->setDirectSoundEnabled(isDirectSoundEnabled);
    wrapper->setProbeCacheFilePath(m_cachePath);
    if (wrapper->init() != 0 || wrapper->evalAvailableDevices(false, false) != 0) {
        return nullptr;
    }
    return wrapper;
}

void PortAudioWrapperTest::scansJackServer_data()
{
    QTest::addColumn<bool>("isInputOnly");
    QTest::addColumn<int>("inputCount");
    QTest::addColumn<int>("outputCount");
    QTest::addColumn<QList<int>>("outputRates");
    QTest::newRow("duplex server") << false << 2 << 2 << QList<int>{48000};
    // Without output channels there is nothing to run at a rate, so the expected list is empty and
    // not 48000.
    QTest::newRow("input-only server") << true << 1 << 0 << QList<int>{};
}

void PortAudioWrapperTest::scansJackServer()
{
    QFETCH(bool, isInputOnly);
    QFETCH(int, inputCount);
    QFETCH(int, outputCount);
    QFETCH(QList<int>, outputRates);
    DeviceTest::selectServer(isInputOnly ? m_inputServer : m_duplexServer);
    PortAudioWrapper wrapper(nullptr, kBlockDurationS);
    QCOMPARE(wrapper.init(), 0);
    QCOMPARE(wrapper.evalAvailableDevices(false, false), 0);

    AudioDevice* device = wrapper.getDevice(kSystemDevice, 0);
    QVERIFY2(device, qPrintable(wrapper.getDeviceNames().join(QLatin1Char(','))));
    QCOMPARE(device->hostApiName, QStringLiteral("JACK Audio Connection Kit"));
    QCOMPARE(device->maxInputChannels, inputCount);
    QCOMPARE(device->maxOutputChannels, outputCount);
    // JACK runs at its own rate only.
    QCOMPARE(device->inputSampleRates, QList<int>{48000});
    QCOMPARE(device->outputSampleRates, outputRates);
    QCOMPARE(device->defaultSampleRate, 48000);
    // The second argument asks for a direction, 0 for input and 1 for output. The input-only
    // server has nothing to offer for 1, hence null and index -1; 2 is neither direction and finds
    // nothing.
    QCOMPARE(wrapper.getDevice(kSystemDevice, 1), isInputOnly ? nullptr : device);
    QCOMPARE(wrapper.getDeviceIndex(kSystemDevice, 1), isInputOnly ? -1 : device->index);
    QCOMPARE(wrapper.getDeviceIndex(kSystemDevice, 0), device->index);
    QCOMPARE(wrapper.getDevice(kSystemDevice, 2), nullptr);
    QCOMPARE(wrapper.getDevice(QStringLiteral("[JACK Audio Connection Kit] nothing"), 0), nullptr);
    QCOMPARE(wrapper.getDefaultInputDevice(), device);

    // A second scan without re-initialisation replaces the devices instead of adding to them.
    const QStringList names = wrapper.getDeviceNames();
    QCOMPARE(wrapper.evalAvailableDevices(false, false), 0);
    QCOMPARE(wrapper.getDeviceNames(), names);
}

void PortAudioWrapperTest::reinitFindsDevicesAgainByName()
{
    DeviceTest::MetronomeClient m1(m_duplexServer, QStringLiteral("m1"));
    DeviceTest::MetronomeClient m2(m_duplexServer, QStringLiteral("m2"));
    // m2 starts once m1's port is listed, so m1 comes first in PortAudio's list.
    QVERIFY(m1.start());
    QVERIFY(m2.start());
    DeviceTest::selectServer(m_duplexServer);
    PortAudioWrapper wrapper(nullptr, kBlockDurationS);
    QCOMPARE(wrapper.init(), 0);
    QCOMPARE(wrapper.evalAvailableDevices(false, false), 0);
    AudioDevice* first = wrapper.getDevice(QStringLiteral("[JACK Audio Connection Kit] m1"), 0);
    AudioDevice* second = wrapper.getDevice(QStringLiteral("[JACK Audio Connection Kit] m2"), 0);
    QVERIFY(first && second);
    QCOMPARE(first->maxInputChannels, 1);
    QCOMPARE(first->maxOutputChannels, 0);
    // The test rests on this order: m2 can move down to m1's index only if it stood behind it.
    QVERIFY(first->index < second->index);

    QVERIFY(m1.stop());
    // The pointers taken before stay in use afterwards. With m1 at 1 and m2 at 2, say, m2 is at 1
    // now, and a start by the remembered index would record m2 under m1's name.
    QCOMPARE(wrapper.reinit(), 0);

    // m2 now sits at m1's old index; the stale device must not open it.
    QCOMPARE(first->startInputStream(48000, false), -1);
    QCOMPARE(first->getLastErrorMessage(), QStringLiteral("AudioDevice::startInputStream: Could not get device info"));
    QVERIFY(!first->inputStream);
    QCOMPARE(second->startInputStream(48000, false), 0);
    QVERIFY(second->isInputStreamActive());
    second->stopInputStream();
}

void PortAudioWrapperTest::reinitRefreshesADeviceWhoseChannelsChanged()
{
    const QString name = QStringLiteral("[JACK Audio Connection Kit] dev");
    auto twoPorts = std::make_unique<DeviceTest::PortClient>(m_duplexServer, QStringLiteral("dev"), 2);
    QVERIFY2(twoPorts->start(), "jack_port_client did not start");
    DeviceTest::selectServer(m_duplexServer);
    PortAudioWrapper wrapper(nullptr, kBlockDurationS);
    QCOMPARE(wrapper.init(), 0);
    QCOMPARE(wrapper.evalAvailableDevices(false, false), 0);
    AudioDevice* device = wrapper.getDevice(name, 0);
    QVERIFY(device);
    QCOMPARE(device->maxInputChannels, 2);
    QCOMPARE(device->maxOutputChannels, 2);

    // The interface is plugged in again with one channel less each way.
    QVERIFY(twoPorts->stop());
    // The name "dev" has to be free before the next client asks for it, as a JACK server keeps
    // client names unique.
    twoPorts.reset();
    DeviceTest::PortClient onePort(m_duplexServer, QStringLiteral("dev"), 1);
    QVERIFY2(onePort.start(), "jack_port_client did not start");
    QCOMPARE(wrapper.reinit(), 0);
    // It is the same object, changed in place, so a holder of the pointer sees the new counts
    // without another lookup.
    QCOMPARE(wrapper.getDevice(name, 0), device);
    QCOMPARE(device->maxInputChannels, 1);
    QCOMPARE(device->maxOutputChannels, 1);
    QCOMPARE(device->inputSampleRates, QList<int>{48000});

    // Pins a stream opened with the server's fresh count while the callbacks indexed the old one.
    device->registerInputCallback(&channelReadingCallback, nullptr);
    device->registerOutputCallback(&channelReadingCallback, nullptr);
    QCOMPARE(device->startInputStream(48000, false), 0);
    // The callback runs on its own thread, possibly some time after the start has returned, so the
    // test polls for up to five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(g_callbackInputChannels >= 0, 5000);
    QVERIFY(DeviceTest::isPortListed(m_duplexServer, QStringLiteral("RAVIX:in_1")));
    // The stream has one port for each channel, so a second port would mean that it was opened
    // with the old count of 2.
    QVERIFY(!DeviceTest::isPortListed(m_duplexServer, QStringLiteral("RAVIX:in_2")));
    device->stopInputStream();
    QCOMPARE(device->startOutputStream(48000), 0);
    QTRY_VERIFY_WITH_TIMEOUT(g_callbackOutputChannels >= 0, 5000);
    QVERIFY(DeviceTest::isPortListed(m_duplexServer, QStringLiteral("RAVIX:monitor_1")));
    QVERIFY(!DeviceTest::isPortListed(m_duplexServer, QStringLiteral("RAVIX:monitor_2")));
    device->stopOutputStream();
    device->clearInputCallbacks();
    device->clearOutputCallbacks();
    QCOMPARE(g_callbackInputChannels.load(), device->maxInputChannels);
    QCOMPARE(g_callbackOutputChannels.load(), device->maxOutputChannels);

    // Gone for good: the next start has no device to ask.
    QVERIFY(onePort.stop());
    QCOMPARE(wrapper.reinit(), 0);
    // This has to stand before the call that logs the message. Qt Test also fails the test if the
    // message does not come.
    QTest::ignoreMessage(QtCriticalMsg, "AudioDevice::startInputStream: Could not get device info");
    QCOMPARE(device->startInputStream(48000, false), -1);
}

void PortAudioWrapperTest::failedInitLeavesNoDevices()
{
    // Nothing but the initialisation is replaced. The device count is still asked of PortAudio
    // itself, which has not been initialised and answers with the error expected further down.
    PortAudioApi::current().initialize = &failingInitialize;
    PortAudioWrapper wrapper(nullptr, kBlockDurationS);
    QCOMPARE(wrapper.init(), -1);
    QCOMPARE(wrapper.getLastErrorMessage(),
             QStringLiteral("PortAudioWrapper::init: Init failed:\n%1\n")
                 .arg(QString::fromUtf8(Pa_GetErrorText(paInternalError))));
    // This is the wrapper's own code; PortAudio's paInternalError shows up in the message as text.
    QCOMPARE(wrapper.getLastErrorCode(), 1);

    QCOMPARE(wrapper.evalAvailableDevices(false, false), -1);
    QCOMPARE(wrapper.getLastErrorMessage(),
             QStringLiteral("PortAudioWrapper::evalAvailableDevices: Could not get device count:\n"
                            "PortAudio not initialized\n"));
    QVERIFY(wrapper.devices.isEmpty());
}

void PortAudioWrapperTest::alsaLinesGoToTheLogNotTheTerminal()
{
    // Before, ALSA printed a line to the terminal for every absent card it probed, some
    // sixty at each start of the program.
    const QString consoleFile = m_folder->filePath(QStringLiteral("console.txt"));
    {
        // The capture ends with this block, so the file is read after the terminal has its output
        // back.
        RavixTest::ConsoleCapture console(consoleFile);
        QVERIFY(console.isCapturing());
        PortAudioWrapper wrapper(nullptr, kBlockDurationS);
        QCOMPARE(wrapper.init(), 0);
        snd_pcm_t* pcm = nullptr;
        // A name that no ALSA configuration defines draws the message with or without a sound
        // card. The call goes to ALSA directly, while the wrapper is alive.
        QVERIFY(snd_pcm_open(&pcm, "ravix_absent_device", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0);
    }
    const QByteArray console = RavixTest::readFile(consoleFile);
    QVERIFY2(!console.contains("ALSA lib"), console.constData());
    QVERIFY2(m_log->contains(QtDebugMsg, QStringLiteral("ALSA: Unknown PCM ravix_absent_device")),
             qPrintable(m_log->messages().join(QLatin1Char('\n'))));
}

void PortAudioWrapperTest::hostApiNamesLoseWindowsPrefix()
{
    const auto wrapper = openFakeWrapper(true);
    QVERIFY(wrapper);
    // The fake calls its host API "Windows DirectSound". The display name, hostApiName and the key
    // in the cache go by the shortened form.
    const AudioDevice* speakers = wrapper->getDevice(QStringLiteral("[DirectSound] Speakers"), 1);
    QVERIFY(speakers);
    QCOMPARE(speakers->hostApiName, QStringLiteral("DirectSound"));
    QCOMPARE(speakers->outputSampleRates, (QList<int>{44100, 48000}));
    QVERIFY(speakers->isDefaultOutput);
    const AudioDevice* microphone = wrapper->getDevice(QStringLiteral("[WASAPI] Microphone"), 0);
    QVERIFY(microphone);
    QVERIFY(microphone->isDefaultInput);
    QCOMPARE(wrapper->getDefaultInputDevice(), microphone);
    QVERIFY(wrapper->probeCache.contains(QStringLiteral("[DirectSound] Speakers")));
}

void PortAudioWrapperTest::skipsDirectSoundWhileSwitchedOff()
{
    g_fakeDeviceCount = kStableFakeDeviceCount;
    // This scan leaves a file with three entries: Speakers, Microphone and one shared by the
    // twins. The next scan keeps two of them, so its log line has to say 2.
    QVERIFY(openFakeWrapper(true));
    m_log->clear();

    const auto wrapper = openFakeWrapper(false);
    QVERIFY(wrapper);
    QCOMPARE(wrapper->getDevice(QStringLiteral("[DirectSound] Speakers"), 1), nullptr);
    QVERIFY(!g_probedDevices.contains(0));
    QVERIFY(!wrapper->probeCache.contains(QStringLiteral("[DirectSound] Speakers")));
    // Nothing else changed, so the pruned entry alone made the scan rewrite the file.
    QVERIFY(g_probedDevices.isEmpty());
    QVERIFY(m_log->hasMessage(QStringLiteral("Wrote sample-rate cache for %1 device(s) to %2")
                                        .arg(wrapper->probeCache.size())
                                        .arg(m_cachePath)));
    // Reads the file back with a wrapper that has not scanned, so the check covers the disk and
    // not just the memory of the one that wrote it.
    PortAudioWrapper reader(nullptr, kBlockDurationS);
    reader.setProbeCacheFilePath(m_cachePath);
    reader.loadProbeCache();
    QCOMPARE(reader.probeCache.keys().size(), wrapper->probeCache.size());
    QVERIFY(!reader.probeCache.contains(QStringLiteral("[DirectSound] Speakers")));
}

void PortAudioWrapperTest::devicesWithOneDisplayNameShareCacheEntry()
{
    const auto wrapper = openFakeWrapper(false);
    QVERIFY(wrapper);
    // Equal channel counts: the second twin takes the rates the first one stored.
    QVERIFY(g_probedDevices.contains(2));
    QVERIFY(!g_probedDevices.contains(3));
    const QString twin = QStringLiteral("[ALSA] twin");
    // Both twins stay in the list, but the lookup by name gives the first of them for either
    // direction, so 3 is not what a caller gets.
    QCOMPARE(wrapper->getDeviceNames().count(twin), 2);
    QCOMPARE(wrapper->getDevice(twin, 0)->index, 2);
    QCOMPARE(wrapper->getDevice(twin, 1)->index, 2);

    // Other channel counts: the second is probed and its entry replaces the first one's.
    QVERIFY(g_probedDevices.contains(5));
    const QString pair = QStringLiteral("[ALSA] pair");
    // Device 4 has inputs alone and device 5 outputs alone, so the direction asked for tells them
    // apart.
    QCOMPARE(wrapper->getDevice(pair, 0)->index, 4);
    QCOMPARE(wrapper->getDevice(pair, 1)->index, 5);
    const PortAudioWrapper::ProbeCacheEntry entry = wrapper->probeCache.value(pair);
    // The entry describes device 5 and is no union of the two: no inputs, and 32000 without the
    // 44100 of device 4.
    QCOMPARE(entry.maxInputChannels, 0);
    QCOMPARE(entry.maxOutputChannels, 2);
    QCOMPARE(entry.outputSampleRates, QList<int>{32000});
}

void PortAudioWrapperTest::deviceWithoutCandidateRateGetsEmptyEntryOnly()
{
    const auto wrapper = openFakeWrapper(false);
    QVERIFY(wrapper);
    const QString name = QStringLiteral("[ALSA] odd rates");
    // The device is left out of the list, yet its probe result is kept, with both rate lists
    // empty. Its default rate of 44056 does not step in for a candidate.
    QVERIFY(!wrapper->getDeviceNames().contains(name));
    QVERIFY(wrapper->probeCache.contains(name));
    QVERIFY(wrapper->probeCache.value(name).inputSampleRates.isEmpty());
    QVERIFY(wrapper->probeCache.value(name).outputSampleRates.isEmpty());
}

RAVIX_TEST_GUILESS_MAIN(PortAudioWrapperTest)
#include "PortAudioWrapperTest.moc"
