#include <atomic>
#include <memory>

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include "DeviceTestSupport.h"
#include "RavixTest.h"
#include "audio/devices/AudioDevice.h"
#include "audio/devices/JackApi.h"
#include "audio/devices/JackClient.h"
#include "audio/devices/PortAudioWrapper.h"

namespace {

const QString kSystemDevice = QStringLiteral("[JACK Audio Connection Kit] system");
constexpr float kBlockDurationS = 0.05f;
constexpr int kBlockFrames = 2400;
// Waits for blocks and for the server, which a loaded machine delays; each ends at its event.
constexpr int kWaitMs = 30000;

// Written on the thread that clocks the stream, read by the test.
std::atomic<int> g_blockCount{0};
std::atomic<int> g_otherSizeCount{0};

int countingCallback(const void*, void*, unsigned long frameCount, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags, void*)
{
    if (frameCount != kBlockFrames) {
        ++g_otherSizeCount;
    }
    ++g_blockCount;
    return paContinue;
}

// libjack's shutdown callback of the program's client, passed on and then recorded, so the
// test knows when the client learned that its server went away.
JackInfoShutdownCallback g_programShutdownCallback = nullptr;
std::atomic<bool> g_isShutdownSeen{false};

void recordingShutdownCallback(jack_status_t code, const char* reason, void* argument)
{
    g_programShutdownCallback(code, reason, argument);
    g_isShutdownSeen = true;
}

void watchingOnInfoShutdown(jack_client_t* client, JackInfoShutdownCallback callback, void* argument)
{
    g_programShutdownCallback = callback;
    jack_on_info_shutdown(client, &recordingShutdownCallback, argument);
}

// The server refuses RAVIX's input ports while set; the connections made are counted.
std::atomic<bool> g_isRefusingInputPorts{false};
std::atomic<int> g_connectCount{0};

jack_port_t* refusingInputPorts(jack_client_t* client, const char* name, const char* type, unsigned long flags,
                                unsigned long bufferSize)
{
    if (g_isRefusingInputPorts && QByteArray(name).startsWith("in_")) {
        return nullptr;
    }
    return jack_port_register(client, name, type, flags, bufferSize);
}

int countingConnect(jack_client_t* client, const char* source, const char* destination)
{
    ++g_connectCount;
    return jack_connect(client, source, destination);
}

} // namespace

// The program's JACK client on a server of the test's own: the server's period changed under a
// running stream, and the server killed while no stream runs on it.
class JackClientTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void periodChangeKeepsTheBlockSize();
    void streamStartedAfterTheServerDiedWaitsForIt();
    void streamTheReturningServerRefusedStaysLost();

private:
    AudioDevice* scanForSystemDevice();
    bool waitForBlocks(int count);

    std::unique_ptr<DeviceTest::OwnJackServer> m_server;
    std::unique_ptr<PortAudioWrapper> m_wrapper;
};

void JackClientTest::initTestCase()
{
    DeviceTest::silenceAudioLibraries();
    m_server =
        std::make_unique<DeviceTest::OwnJackServer>(QStringLiteral("rvx-c-%1").arg(QCoreApplication::applicationPid()));
    QVERIFY(m_server->start(48000));
    DeviceTest::selectServer(m_server->name());
}

void JackClientTest::init()
{
    g_blockCount = 0;
    g_otherSizeCount = 0;
    g_isShutdownSeen = false;
    g_isRefusingInputPorts = false;
    g_connectCount = 0;
}

void JackClientTest::cleanup()
{
    m_wrapper.reset();
    JackApi::reset();
}

AudioDevice* JackClientTest::scanForSystemDevice()
{
    m_wrapper = std::make_unique<PortAudioWrapper>(nullptr, kBlockDurationS);
    if (m_wrapper->init() != 0 || m_wrapper->evalAvailableDevices(false, false) != 0) {
        return nullptr;
    }
    AudioDevice* device = m_wrapper->getDevice(kSystemDevice, 0);
    if (device) {
        device->registerInputCallback(&countingCallback, nullptr);
    }
    return device;
}

bool JackClientTest::waitForBlocks(int count)
{
    const int target = g_blockCount + count;
    return QTest::qWaitFor([target] { return g_blockCount >= target; }, kWaitMs);
}

void JackClientTest::periodChangeKeepsTheBlockSize()
{
    AudioDevice* device = scanForSystemDevice();
    QVERIFY(device);
    QCOMPARE(device->startDuplexStream(48000, false), 0);
    QVERIFY(waitForBlocks(5));
    // Periods shorter and longer than a block, one that divides none, and the shortest.
    for (const char* frames : {"256", "4096", "1000", "16"}) {
        QProcess bufsize;
        bufsize.start(QStringLiteral("jack_bufsize"), {QString::fromLatin1(frames)});
        QVERIFY(bufsize.waitForFinished(kWaitMs));
        QCOMPARE(bufsize.exitCode(), 0);
        QVERIFY2(waitForBlocks(10), frames);
    }
    QCOMPARE(g_otherSizeCount.load(), 0);
    QVERIFY(!m_wrapper->jackClient()->isInputLost());
    device->stopInputStream();
}

void JackClientTest::streamStartedAfterTheServerDiedWaitsForIt()
{
    // With no stream on it, no poll looks at the client: the next start is the first to meet
    // the dead server, and it failed on the port registration, failing the graph's build.
    JackApi::current().onInfoShutdown = &watchingOnInfoShutdown;
    AudioDevice* device = scanForSystemDevice();
    QVERIFY(device);
    QSignalSpy lost(m_wrapper->jackClient(), &JackClient::inputLostSignal);
    QSignalSpy restored(m_wrapper->jackClient(), &JackClient::inputRestoredSignal);
    QVERIFY(m_server->kill());
    QVERIFY(QTest::qWaitFor([] { return g_isShutdownSeen.load(); }, kWaitMs));

    QCOMPARE(device->startDuplexStream(48000, false), 0);
    QCOMPARE(lost.count(), 1);
    QVERIFY2(lost.at(0).at(0).toString().contains(m_server->name()), qPrintable(lost.at(0).at(0).toString()));
    // Silence at the pace of the blocks meanwhile.
    QVERIFY(waitForBlocks(5));

    QVERIFY(m_server->start(48000));
    QVERIFY(QTest::qWaitFor(
        [this] { return DeviceTest::isPortListed(m_server->name(), QStringLiteral("RAVIX:in_2")); }, kWaitMs));
    QVERIFY(QTest::qWaitFor([&restored] { return restored.count() == 1; }, kWaitMs));
    QVERIFY(waitForBlocks(5));
    QCOMPARE(g_otherSizeCount.load(), 0);
    device->stopInputStream();
    QVERIFY(!DeviceTest::isPortListed(m_server->name(), QStringLiteral("RAVIX:")));
}

void JackClientTest::streamTheReturningServerRefusedStaysLost()
{
    // Of two streams, the returning server takes the monitor's ports and refuses the input's:
    // the input stays on silence, and a later change of the server's ports, which makes RAVIX
    // join its ports again, said the input was back.
    JackApi::current().portRegister = &refusingInputPorts;
    JackApi::current().connect = &countingConnect;
    AudioDevice* device = scanForSystemDevice();
    QVERIFY(device);
    QCOMPARE(device->startInputStream(48000, false), 0);
    QCOMPARE(device->startOutputStream(48000), 0);
    QSignalSpy lost(m_wrapper->jackClient(), &JackClient::inputLostSignal);
    QSignalSpy restored(m_wrapper->jackClient(), &JackClient::inputRestoredSignal);
    QVERIFY(m_server->kill());
    QVERIFY(QTest::qWaitFor([&lost] { return lost.count() == 1; }, kWaitMs));

    g_isRefusingInputPorts = true;
    QVERIFY(m_server->start(48000));
    QVERIFY(QTest::qWaitFor(
        [this] { return DeviceTest::isPortListed(m_server->name(), QStringLiteral("RAVIX:monitor_2")); }, kWaitMs));
    QVERIFY(!DeviceTest::isPortListed(m_server->name(), QStringLiteral("RAVIX:in_")));
    const int connectionsBefore = g_connectCount;
    DeviceTest::PortClient patchbay(m_server->name(), QStringLiteral("patch"), 1);
    QVERIFY(patchbay.start());
    QVERIFY(QTest::qWaitFor([connectionsBefore] { return g_connectCount > connectionsBefore; }, kWaitMs));
    QCOMPARE(restored.count(), 0);
    QVERIFY(m_wrapper->jackClient()->isInputLost());
    QVERIFY(waitForBlocks(5));
    device->stopInputStream();
    device->stopOutputStream();
}

RAVIX_TEST_GUILESS_MAIN(JackClientTest)
#include "JackClientTest.moc"
