#include <memory>

#include <QPointer>
#include <QTest>
#include <QThread>

#include "EngineTestSupport.h"
#include "EventLoopMarks.h"
#include "RavixTest.h"
#include "StationWireHarness.h"
#include "StreamService.h"
#include "streaming/Streamer.h"
#include "core/EncoderCodec.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/StreamerWidget.h"

using StationWire::Harness;

namespace {

constexpr int kOnlineTimeoutMs = 30000;
constexpr int kUpdateDelaySeconds = 2;

} // namespace

// The station list rebuilt while a station is live and a title waits for its delay: the
// station is stopped and released before its panel goes, and the title is dropped. Runs with
// its own icecast2 and the JACK tone, also in the AddressSanitizer build
// (scripts/asan-stress.sh), where a panel or streamer used after it went would be reported.
class StationRebuildTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void rebuildingTheListUnderALiveStationDropsThePendingTitle();
    void rebuildingTheListWhileAFailureBoxIsOpen();

private:
    std::unique_ptr<Harness> m_harness;
    RavixTest::StreamService m_icecast;
};

void StationRebuildTest::initTestCase()
{
    if (EngineTest::duplexServer().isEmpty() || qEnvironmentVariableIsEmpty("RAVIX_STREAM_SERVICES")) {
        QSKIP("No JACK server or stream services: run through ctest or scripts/asan-stress.sh");
    }
    QVERIFY2(m_icecast.startIcecast(), qPrintable(m_icecast.errorText()));
    m_harness = std::make_unique<Harness>();
    QVERIFY(m_harness->createWindowWithTone());
}

void StationRebuildTest::cleanupTestCase()
{
    m_harness.reset();
}

void StationRebuildTest::rebuildingTheListUnderALiveStationDropsThePendingTitle()
{
    Harness::resetRecords();
    SettingsManager* settings = SettingsManager::instance();
    settings->songUpdateSettings.updateDelay = kUpdateDelaySeconds;
    const int port = m_icecast.intValue(QStringLiteral("ICECAST_PORT"));
    settings->servers.append(Harness::icecastServer(QStringLiteral("Server"), port, QStringLiteral("/rebuild"),
                                                    m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"))));
    settings->encoders.append(Harness::encoder(QStringLiteral("MP3"), int(EncoderCodec::MP3)));
    Harness::addStation(QStringLiteral("Live"), QStringLiteral("Server"), QStringLiteral("MP3"));
    m_harness->rebuildStations();
    m_harness->goLive();
    QTRY_VERIFY2_WITH_TIMEOUT(m_harness->panel(0)->isConnected(),
                              m_icecast.isRunning() ? "not on air, though icecast2 runs" : "icecast2 has ended",
                              kOnlineTimeoutMs);
    QPointer<StreamerWidget> oldPanel(m_harness->panel(0));
    QPointer<QThread> encoderThread(m_harness->encoderThread(0));
    QPointer<Streamer> streamer(m_harness->streamer(0));
    QVERIFY(!encoderThread.isNull() && !streamer.isNull());

    m_harness->window()->updateSong(QStringLiteral("Artist - Title"));
    m_harness->rebuildStations();
    // Stopped and released before the panel went: its encoder thread and streamer are gone,
    // and the panel itself follows from the event loop.
    QVERIFY(encoderThread.isNull());
    QVERIFY(streamer.isNull());
    QTRY_VERIFY(oldPanel.isNull());
    // The delivery's time passes with nothing to reach: its timer has run once a later one has.
    QVERIFY(RavixTest::waitPastTimers((kUpdateDelaySeconds + 1) * 1000));
    QTRY_VERIFY_WITH_TIMEOUT(StationWire::icecastSource(port, QStringLiteral("/rebuild")).isEmpty(), 10000);
    QVERIFY(m_harness->boxes().isEmpty());
}

// The box's modal loop runs events; a rebuild there deletes the streamer that reported the
// failure. Shown while that streamer was still inside its report, this was a use after free.
void StationRebuildTest::rebuildingTheListWhileAFailureBoxIsOpen()
{
    Harness::resetRecords();
    m_harness->clearBoxes();
    SettingsManager* settings = SettingsManager::instance();
    settings->servers.append(Harness::icecastServer(QStringLiteral("Server"), m_icecast.intValue(QStringLiteral("ICECAST_PORT")),
                                                    QStringLiteral("/refused"), QStringLiteral("not the password")));
    settings->encoders.append(Harness::encoder(QStringLiteral("MP3"), int(EncoderCodec::MP3)));
    Harness::addStation(QStringLiteral("Refused"), QStringLiteral("Server"), QStringLiteral("MP3"));
    m_harness->rebuildStations();
    QPointer<StreamerWidget> oldPanel(m_harness->panel(0));
    m_harness->whileNextBoxIsOpen([this] { m_harness->rebuildStations(); });

    m_harness->connectStation(0);
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->boxes().size(), 1, kOnlineTimeoutMs);
    QTRY_VERIFY(oldPanel.isNull());
    // What the refused start still had queued or timed within a second has run by then.
    QVERIFY(RavixTest::waitPastTimers(1000));
    QCOMPARE(m_harness->boxes().size(), 1);
    QCOMPARE(m_harness->panel(0)->status(), StreamerWidget::Offline);
}

RAVIX_TEST_MAIN(StationRebuildTest)
#include "StationRebuildTest.moc"
