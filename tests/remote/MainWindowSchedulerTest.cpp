/*
 * Feeds the main window's scheduler with instants of the tests' own choosing and checks what
 * follows on the station panels, the recording status, the log and icecast2. One window is built
 * in initTestCase() and shared by the cases, its timer stopped so that real-clock ticks don't mix
 * with the chosen ones. A typical case hands its entries to setEntries(), brings Studio or the
 * recorder into the state it needs, calls runAt() and compares the log lines at once, then waits
 * for the slower station and recorder changes. cleanup() takes the window off air and ends the
 * recording, so that the next case starts from rest.
 */
#include <memory>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "LocalZone.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "RemoteTestTools.h"
#include "StationTestSupport.h"
#include "StreamService.h"
#include "TestFiles.h"
#include "audio/devices/Recorder.h"
#include "core/SettingsManager.h"
#include "remote/ui/SchedulerWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SchedulerRunner.h"
#include "ui/widgets/StreamerWidget.h"

using Entry = SettingsManager::SchedulerSettings;
using Entries = QList<SettingsManager::SchedulerSettings>;
// Makes the list usable as a QTest data column: marks_data() adds one and marks() fetches it back.
// The macro specialises a Qt template, so it has to stand at global scope, outside the anonymous
// namespace below.
Q_DECLARE_METATYPE(Entries)

namespace {

// Upper bound for the waits on the station, the icecast2 mount list and the recorder.
constexpr int kOnAirTimeoutMs = 20000;
// How long the test keeps the failed start's box open while ticks go on.
constexpr int kBoxOpenMs = 1500;
// Both the interval expected of the runner's timer and the step between ticks made by hand. From
// an instant at .100 one step leads to .600, which is still the same second.
constexpr int kTickMs = 500;
// runnerLines() picks messages by this text, so an empty result means that no action was logged,
// not that the log is silent.
const char kRunnerLine[] = "scheduled by scheduler";

// Builds an enabled entry whose day fields agree: 2025-01-06 is a Monday, and marks() expects day
// of week 0 to fall on it. A Once and a Weekly entry made here are therefore both due on the day
// that marks() uses.
Entry entry(int action, int interval, const QTime& time, const QStringList& stations = {QStringLiteral("Studio")})
{
    Entry record;
    record.name = QStringLiteral("Morning");
    record.schedulerAction = action;
    record.schedulerInterval = interval;
    record.time = time;
    record.date = QDate(2025, 1, 6);
    record.dayOfWeek = 0;
    record.dayOfMonth = 6;
    // An empty list stands for all stations here. A row that wants an empty list without that
    // meaning has to clear the flag afterwards.
    record.allStreamers = stations.isEmpty();
    record.streamerList = stations;
    record.isEnabled = true;
    record.withStreaming = false;
    return record;
}

// Due at 08:00:00, the second in which the instants of freshDueInstant() lie, so the entry is due
// on whichever day that gives.
Entry daily(int action, const QStringList& stations = {QStringLiteral("Studio")})
{
    return entry(action, SettingsManager::Daily, QTime(8, 0, 0), stations);
}

// Builds the expected tool tip from the system locale's short date format, so the comparison
// doesn't depend on the locale of the machine running the test.
QString scheduledFor(const QDateTime& start)
{
    const QLocale locale = QLocale::system();
    return QStringLiteral("Scheduled for: ") +
           locale.toString(start, locale.dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm:ss"));
}

// Relies on the object name of the panel's label, so renaming the label means changing it here
// too.
QString infoToolTip(StreamerWidget* panel)
{
    return panel->findChild<QLabel*>(QStringLiteral("infoLabel"))->toolTip();
}

// Keeps the order of logging, so one list comparison checks text, order and level together. A line
// logged at another level adds a second element: a single warning gives two elements and fails
// against a list of one line.
QStringList runnerLines(const RavixTest::LogCapture& log)
{
    QStringList lines;
    const QStringList messages = log.messages();
    const QList<QtMsgType> levels = log.levels();
    for (int index = 0; index < messages.size(); ++index) {
        if (messages.at(index).contains(QLatin1String(kRunnerLine))) {
            lines.append(messages.at(index));
            if (levels.at(index) != QtInfoMsg) {
                lines.append(QStringLiteral("(not at Info)"));
            }
        }
    }
    return lines;
}

} // namespace

// The scheduler runner of an in-process main window, its ticks given their instants: the marks
// on the station panels and the recording status, the timer, and the actions carried out on a
// real station (input 1 on the JACK duplex server, the shared icecast2) and a real recording.
class MainWindowSchedulerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void constructorAndManagerArmTheTimer();
    void timerTicksEveryHalfSecondWithOneConnection();
    // Qt Test calls the slot with the _data suffix first, then runs the slot of the plain name
    // once per row, with init() and cleanup() around each run.
    void marks_data();
    void marks();
    void lastEntryDisabledClearsTheMarks();
    void actionsAtTheDueSecond_data();
    void actionsAtTheDueSecond();
    void showWithStreamingStartsTheShowFirst();
    void entryFiresOncePerDueSecond();
    void startInTheSecondOfAStopRecordsTheNextFile_data();
    void startInTheSecondOfAStopRecordsTheNextFile();
    void stopAndStartStreamingInOneSecondReconnect();
    void caughtUpEntriesRunInTimeOrder_data();
    void caughtUpEntriesRunInTimeOrder();
    void secondRepeatedByClockGoingBackFiresOnce();
    void onceEntryTheClocksSkipRunsAfterTheGap();
    void entriesSharingNameAndActionEachFire();
    void skippedDueSecondIsCaughtUpOnce();
    void dueSecondMoreThanAMinuteBackIsNotCaughtUp();
    void failedStartShowsOneBoxWhileTicksGoOn();

private:
    void setEntries(const Entries& entries);
    // 08:00:00.100 on a day no earlier tick of this run used, so the memory of fired seconds
    // never hides an entry from the next case.
    QDateTime freshDueInstant();
    // Looked up by station name on each call, so the test keeps no panel pointer between calls.
    StreamerWidget* studio() const { return StationTest::panel(*m_window, QStringLiteral("Studio")); }
    QLabel* recordingLabel() const { return m_window->findChild<QLabel*>(QStringLiteral("recordingInfoLabel")); }
    bool connectStudio();
    bool startRecording();
    QStringList listedMounts() const;

    // Cases check its dialogs() to prove that no box came up. It is null for part of
    // failedStartShowsOneBoxWhileTicksGoOn(), which answers the box itself.
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<RavixTest::LogCapture> m_log;
    // Null when initTestCase() ended early, which init() and cleanup() test for before they use
    // it.
    std::unique_ptr<MainWindow> m_window;
    RavixTest::StreamService m_icecast;
    QTemporaryDir m_folder;
    int m_icecastPort = 0;
    // Grows over the whole run and isn't reset between cases; freshDueInstant() depends on that
    // for its unused days.
    int m_usedDays = 0;
    bool m_timerWasArmedAtStart = false;
};

void MainWindowSchedulerTest::initTestCase()
{
    if (EngineTest::duplexServer().isEmpty()) {
        QSKIP("No JACK servers: run through ctest, whose fixtures start them and icecast2");
    }
    QVERIFY(m_folder.isValid());
    QVERIFY2(m_icecast.readShared(), qPrintable(m_icecast.errorText()));
    m_icecastPort = m_icecast.intValue(QStringLiteral("ICECAST_PORT"));
    EngineTest::useServer(EngineTest::duplexServer());
    const QString password = m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    // Written before the window is created, because the window has to find the scheduler entry in
    // the file for the check of the timer at start-up.
    EngineTest::writeSettings([&](SettingsManager& settings) {
        // Two mounts on the same icecast2. Studio and Night use /scheduled, and Night is disabled,
        // so /scheduled in the mount list tells whether Studio is on air, whatever Evening does on
        // /evening.
        settings.servers = {StationTest::icecastServer(QStringLiteral("Icecast"), m_icecastPort, password,
                                                       QStringLiteral("/scheduled")),
                            StationTest::icecastServer(QStringLiteral("Icecast B"), m_icecastPort, password,
                                                       QStringLiteral("/evening"))};
        settings.encoders = {StationTest::encoder(QStringLiteral("MP3 128"), EncoderCodec::MP3),
                             StationTest::encoder(QStringLiteral("WAV"), EncoderCodec::WAV)};
        settings.stations = {
            StationTest::station(QStringLiteral("Studio"), QStringLiteral("Icecast"), QStringLiteral("MP3 128")),
            StationTest::station(QStringLiteral("Night"), QStringLiteral("Icecast"), QStringLiteral("MP3 128"), false),
            StationTest::station(QStringLiteral("Evening"), QStringLiteral("Icecast B"), QStringLiteral("MP3 128"))};
        settings.recordSettings.folder = m_folder.filePath(QStringLiteral("rec"));
        // A WAV file, whose length soxi can read in the cases that check what was recorded.
        settings.recordSettings.encoderName = QStringLiteral("WAV");
        // The name carries the time down to the second, so recordings started in different seconds
        // get different names. The cases that compare file names build on this.
        settings.recordSettings.fileName = QStringLiteral("scheduled_%Y%m%d_%H%M%S.wav");
        // Far ahead: the window's own set-up must arm the timer for it.
        settings.schedulers = {entry(SettingsManager::StartStreaming, SettingsManager::Once, QTime(8, 0, 0))};
        // entry() sets a day in 2025, which a Once entry already has behind it, so the date is
        // moved to keep the entry ahead.
        settings.schedulers[0].date = QDate(2099, 1, 1);
        EngineTest::selectJackDevices(settings, false);
    });
    QVERIFY(QDir().mkpath(m_folder.filePath(QStringLiteral("rec"))));
    // Created before the window, so that it is in place for boxes raised while the window sets
    // itself up.
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_window = EngineTest::createMainWindow();
    m_window->cancelNoServersShot();
    // Has to be read before the stop in the next line, and kept, since the case that checks it
    // runs later, when the timer's first state is gone.
    m_timerWasArmedAtStart = m_window->schedulerRunner()->timer()->isActive();
    m_window->schedulerRunner()->timer()->stop();
    QVERIFY(m_window->engine()->findNode(QStringLiteral("input1 gain")));
    // The disabled Night counts too: it has a panel, on which marks() can check that no mark
    // appears.
    QCOMPARE(StationTest::panels(*m_window).size(), 3);
}

void MainWindowSchedulerTest::init()
{
    // Without a window the cases would run on a null pointer, so they are skipped instead.
    if (!m_window) {
        QSKIP("No window");
    }
    // Forgets the dialogs of earlier cases, so that a check for an empty list speaks of the
    // current one.
    m_answerer->clear();
    m_log = std::make_unique<RavixTest::LogCapture>(RavixTest::LogCapture::Echo::WarningsAndWorse);
}

// Brings the shared window back to rest. The entries go first, so that the runner has nothing left
// to mark or start while the station and the recording are being ended.
void MainWindowSchedulerTest::cleanup()
{
    if (!m_window) {
        return;
    }
    setEntries({});
    m_window->on_goOfflineButton_clicked();
    // 1 is a running recording; in these cases 2 stands for a scheduled one and 0 for neither. The
    // stop is just a request, so its end is waited for below.
    if (m_window->engine()->recordingStatus() == 1) {
        m_window->engine()->requestRecordingStop();
    }
    QVERIFY(EngineTest::waitFor(
        [&] { return m_window->engine()->recordingStatus() != 1 && !m_window->isLive() && studio()->isOffline(); },
        kOnAirTimeoutMs));
    // The server may list a mount for a moment after the station has left it. Without this wait
    // the next case could take the old mount for its own.
    QVERIFY(EngineTest::waitFor([&] { return !listedMounts().contains(QStringLiteral("/scheduled")); },
                                kOnAirTimeoutMs));
    m_log.reset();
}

void MainWindowSchedulerTest::cleanupTestCase()
{
    // Members are destroyed in reverse order of declaration, so without this the temporary folder
    // and the icecast2 data would go before the window that uses them.
    m_window.reset();
}

// Changes the settings in memory and has the window take them up, as at set-up. setupSchedulers()
// arms the timer for an enabled entry, so it is stopped again: otherwise a tick at the real time
// could run during one of the waits and change the marks under test.
void MainWindowSchedulerTest::setEntries(const Entries& entries)
{
    StationTest::settings()->schedulers = entries;
    m_window->setupSchedulers();
    m_window->schedulerRunner()->timer()->stop();
}

// The counter rises before use: the first call gives 2 February 2025, the second 3 February. The
// days stay clear of 2025-01-06, which the cases on marks use, and of the dates in 2026, which
// would take more than 400 calls to reach. At .100 there is room for a second tick at .600 in the
// same second.
QDateTime MainWindowSchedulerTest::freshDueInstant()
{
    return QDateTime(QDate(2025, 2, 1).addDays(++m_usedDays), QTime(8, 0, 0, 100));
}

// Goes through the panel's own signal, as a click on its button would, and returns once the
// station is connected or the time is up. The mount can show up in the server's list later than
// that, so callers that need it wait for it separately.
bool MainWindowSchedulerTest::connectStudio()
{
    emit studio()->connectClicked();
    return EngineTest::waitFor([&] { return studio()->status() == StreamerWidget::Connected; }, kOnAirTimeoutMs);
}

// No wait is needed: the status is expected to be 1 as soon as the click handler returns. A false
// result means that the recording did not start.
bool MainWindowSchedulerTest::startRecording()
{
    m_window->on_startRecordingButton_clicked();
    return m_window->engine()->recordingStatus() == 1;
}

QStringList MainWindowSchedulerTest::listedMounts() const
{
    return RemoteTest::listedMounts(m_icecastPort);
}

// Changes the settings in place and emits the manager's signal without calling setupSchedulers(),
// so the timer's state proves that the main window reacts to that signal. With its one entry
// enabled the timer runs; with the same entry disabled it stops.
void MainWindowSchedulerTest::constructorAndManagerArmTheTimer()
{
    QVERIFY2(m_timerWasArmedAtStart, "an enabled entry in the file leaves the timer stopped after start-up");
    StationTest::settings()->schedulers = {daily(SettingsManager::StartStreaming)};
    emit m_window->schedulerWindow()->schedulerSettingsChangedSignal();
    QVERIFY(m_window->schedulerRunner()->timer()->isActive());
    QCOMPARE(m_window->schedulerRunner()->timer()->interval(), kTickMs);
    StationTest::settings()->schedulers[0].isEnabled = false;
    emit m_window->schedulerWindow()->schedulerSettingsChangedSignal();
    QVERIFY(!m_window->schedulerRunner()->timer()->isActive());
}

void MainWindowSchedulerTest::timerTicksEveryHalfSecondWithOneConnection()
{
    // The timer runs on the real clock here. Should it pass 08:00 during the case, a stop entry
    // finds Studio offline and does nothing.
    StationTest::settings()->schedulers = {daily(SettingsManager::StopStreaming)};
    m_window->setupSchedulers();
    // The second call is the point of the case: a set-up that connected the timer anew each time
    // would now have two connections.
    m_window->setupSchedulers();
    const int ticksBefore = m_window->schedulerRunner()->tickCount();
    QCoreApplication::processEvents();
    // Arming the timer must not run a tick of its own, neither at once nor through a queued event.
    QCOMPARE(m_window->schedulerRunner()->tickCount(), ticksBefore);
    // Counted per timeout rather than per wall-clock span: a loaded machine delays or merges
    // timeouts, but two connections would still run two ticks for each.
    QSignalSpy timeouts(m_window->schedulerRunner()->timer(), &QTimer::timeout);
    // Four timeouts take about 2 seconds; the limit of 30 intervals, 15 seconds, leaves room for a
    // loaded machine.
    QVERIFY(EngineTest::waitFor([&] { return timeouts.count() >= 4; }, 30 * kTickMs));
    const int ticks = m_window->schedulerRunner()->tickCount() - ticksBefore;
    QCOMPARE(ticks, int(timeouts.count()));
    QCOMPARE(m_window->schedulerRunner()->timer()->interval(), kTickMs);
}

// Each row gives a list of entries and the start that should be announced for Studio, Evening and
// the recording. Night has no column, because marks() expects it to stay unmarked in every row.
void MainWindowSchedulerTest::marks_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QDateTime>("studioMark");
    QTest::addColumn<QDateTime>("eveningMark");
    QTest::addColumn<QDateTime>("recordingMark");

    const int startStreaming = SettingsManager::StartStreaming;
    // The instant of every row: Monday 2025-01-06, 07:00.
    const QDateTime todayAtEight(QDate(2025, 1, 6), QTime(8, 0, 0));
    // A default QDateTime is invalid, which marks() reads as no mark.
    const QDateTime none;

    // Weekly on day 0, the Monday of the rows. It stands between the 09:00 and 10:00 entries, so
    // neither the first nor the last in the list is the right answer: 08:30 has to be found by
    // comparing times.
    Entry second = entry(startStreaming, SettingsManager::Weekly, QTime(8, 30, 0));
    QTest::newRow("daily start streaming") << Entries{daily(startStreaming)} << todayAtEight << none << none;
    QTest::newRow("two starts, the earlier shown")
        << Entries{entry(startStreaming, SettingsManager::Daily, QTime(9, 0, 0)), second,
                   entry(startStreaming, SettingsManager::Daily, QTime(10, 0, 0))}
        << QDateTime(QDate(2025, 1, 6), QTime(8, 30, 0)) << none << none;
    QTest::newRow("every station, the disabled one left out")
        << Entries{daily(startStreaming, {})} << todayAtEight << todayAtEight << none;
    QTest::newRow("disabled station listed") << Entries{daily(startStreaming, {QStringLiteral("Night")})} << none
                                             << none << none;
    QTest::newRow("name in other case") << Entries{daily(startStreaming, {QStringLiteral("studio")})} << none << none
                                        << none;
    Entry emptyList = daily(startStreaming, {});
    // Undoes what entry() derived from the empty list. The entry now names no station at all and
    // must mark none.
    emptyList.allStreamers = false;
    QTest::newRow("not all stations, empty list") << Entries{emptyList} << none << none << none;
    // Marks announce starts, so stop entries leave none, even when they apply to all stations.
    QTest::newRow("stop entries") << Entries{daily(SettingsManager::StopStreaming, {}),
                                             daily(SettingsManager::StopRecording),
                                             daily(SettingsManager::StopShow, {})}
                                  << none << none << none;
    // The Once entries are dated on the day of the rows. 08:00 is an hour ahead of the tick at
    // 07:00 and is shown; 06:00 in the next row is an hour behind and has no later occurrence.
    QTest::newRow("once ahead") << Entries{entry(startStreaming, SettingsManager::Once, QTime(8, 0, 0))}
                                << todayAtEight << none << none;
    QTest::newRow("once behind") << Entries{entry(startStreaming, SettingsManager::Once, QTime(6, 0, 0))} << none
                                 << none << none;
    Entry showWithStreaming = daily(SettingsManager::StartShow);
    // The flag decides whether a show also marks its stations. The row after this one has the same
    // entry without it and expects no mark.
    showWithStreaming.withStreaming = true;
    QTest::newRow("show with streaming") << Entries{showWithStreaming} << todayAtEight << none << none;
    QTest::newRow("show without streaming") << Entries{daily(SettingsManager::StartShow)} << none << none << none;
    QTest::newRow("start recording") << Entries{daily(SettingsManager::StartRecording)} << none << none
                                     << todayAtEight;
    Entry disabled = daily(startStreaming);
    disabled.isEnabled = false;
    QTest::newRow("disabled entry") << Entries{disabled} << none << none << none;
    // Each of the three entries has one field out of range and is otherwise complete. The bad
    // interval sits in a recording entry, so a mark from it would show in a different column from
    // the two streaming ones.
    Entry badDay = entry(startStreaming, SettingsManager::Weekly, QTime(8, 0, 0));
    badDay.dayOfWeek = 9;
    Entry badAction = daily(startStreaming);
    badAction.schedulerAction = 9;
    Entry badInterval = daily(SettingsManager::StartRecording);
    badInterval.schedulerInterval = 7;
    QTest::newRow("fields outside their tables") << Entries{badDay, badAction, badInterval} << none << none << none;
}

void MainWindowSchedulerTest::marks()
{
    QFETCH(Entries, entries);
    QFETCH(QDateTime, studioMark);
    QFETCH(QDateTime, eveningMark);
    QFETCH(QDateTime, recordingMark);

    setEntries(entries);
    const QDateTime now(QDate(2025, 1, 6), QTime(7, 0, 0));
    // Twice: the second tick starts from the first one's marks.
    for (int tick = 0; tick < 2; ++tick) {
        m_window->schedulerRunner()->runAt(now.addSecs(tick));
        // Lists the panels by name, with an invalid date for Night, so that each tick also proves
        // that stations outside the entry stay Offline with an empty tool tip.
        const QList<QPair<QString, QDateTime>> expected = {{QStringLiteral("Studio"), studioMark},
                                                           {QStringLiteral("Night"), QDateTime()},
                                                           {QStringLiteral("Evening"), eveningMark}};
        for (const auto& [name, mark] : expected) {
            StreamerWidget* panel = StationTest::panel(*m_window, name);
            QCOMPARE(panel->status(), mark.isValid() ? StreamerWidget::Scheduled : StreamerWidget::Offline);
            QCOMPARE(infoToolTip(panel), mark.isValid() ? scheduledFor(mark) : QString());
        }
        QCOMPARE(m_window->engine()->recordingStatus(), recordingMark.isValid() ? 2 : 0);
        QCOMPARE(recordingLabel()->toolTip(), recordingMark.isValid() ? scheduledFor(recordingMark) : QString());
        if (recordingMark.isValid()) {
            QCOMPARE(recordingLabel()->text(), QStringLiteral("Scheduled"));
            QCOMPARE(recordingLabel()->styleSheet(), QStringLiteral("QLabel { color: rgb(0, 0, 255); }"));
        }
    }
    // No row has an entry due at 07:00:00 or 07:00:01, so the two ticks may set marks but must not
    // carry out an action.
    QVERIFY(runnerLines(*m_log).isEmpty());
}

void MainWindowSchedulerTest::lastEntryDisabledClearsTheMarks()
{
    setEntries({daily(SettingsManager::StartStreaming), daily(SettingsManager::StartRecording)});
    m_window->schedulerRunner()->runAt(QDateTime(QDate(2025, 1, 6), QTime(7, 0, 0)));
    QCOMPARE(studio()->status(), StreamerWidget::Scheduled);
    QCOMPARE(m_window->engine()->recordingStatus(), 2);

    StationTest::settings()->schedulers[0].isEnabled = false;
    m_window->setupSchedulers();
    // The recording entry is still enabled, so the timer has to go on after the first of the two
    // is disabled.
    QVERIFY(m_window->schedulerRunner()->timer()->isActive());
    m_window->schedulerRunner()->timer()->stop();
    StationTest::settings()->schedulers[1].isEnabled = false;
    // With no entry enabled the timer stays stopped and no further tick will come to remove the
    // marks. setupSchedulers() has to clear them itself, which is why no runAt() follows.
    m_window->setupSchedulers();
    QVERIFY(!m_window->schedulerRunner()->timer()->isActive());
    QCOMPARE(studio()->status(), StreamerWidget::Offline);
    QCOMPARE(studio()->statusText(), QStringLiteral("Offline"));
    QCOMPARE(infoToolTip(studio()), QString());
    QCOMPARE(m_window->engine()->recordingStatus(), 0);
    QCOMPARE(recordingLabel()->text(), QStringLiteral("Not recording"));
    QCOMPARE(recordingLabel()->toolTip(), QString());
}

// Each row gives an action, the state before it, the log line and the state after it. An empty
// line means that the action finds its aim already met, such as a start on a connected station,
// and logs nothing. The two show rows have no streaming, so the station stays as it was.
void MainWindowSchedulerTest::actionsAtTheDueSecond_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("isStudioConnected");
    QTest::addColumn<bool>("isRecording");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("isStudioConnectedAfter");
    QTest::addColumn<int>("recordingStatusAfter");

    const QString startStreaming = QStringLiteral("Starting streaming scheduled by scheduler Morning");
    const QString stopStreaming = QStringLiteral("Stopping streaming scheduled by scheduler Morning");
    QTest::newRow("start streaming, offline") << int(SettingsManager::StartStreaming) << false << false
                                              << startStreaming << true << 0;
    QTest::newRow("start streaming, connected") << int(SettingsManager::StartStreaming) << true << false << QString()
                                                << true << 0;
    QTest::newRow("stop streaming, connected") << int(SettingsManager::StopStreaming) << true << false
                                               << stopStreaming << false << 0;
    QTest::newRow("stop streaming, offline") << int(SettingsManager::StopStreaming) << false << false << QString()
                                             << false << 0;
    QTest::newRow("start recording") << int(SettingsManager::StartRecording) << false << false
                                     << QStringLiteral("Starting recording scheduled by scheduler Morning") << false
                                     << 1;
    QTest::newRow("start recording, recording") << int(SettingsManager::StartRecording) << false << true << QString()
                                                << false << 1;
    QTest::newRow("stop recording") << int(SettingsManager::StopRecording) << false << true
                                    << QStringLiteral("Stopping recording scheduled by scheduler Morning") << false
                                    << 0;
    QTest::newRow("stop recording, not recording") << int(SettingsManager::StopRecording) << false << false
                                                   << QString() << false << 0;
    QTest::newRow("start show") << int(SettingsManager::StartShow) << false << false
                                << QStringLiteral("Starting show scheduled by scheduler Morning") << false << 0;
    QTest::newRow("stop show") << int(SettingsManager::StopShow) << true << false
                               << QStringLiteral("Stopping show scheduled by scheduler Morning") << true << 0;
}

void MainWindowSchedulerTest::actionsAtTheDueSecond()
{
    QFETCH(int, action);
    QFETCH(bool, isStudioConnected);
    QFETCH(bool, isRecording);
    QFETCH(QString, line);
    QFETCH(bool, isStudioConnectedAfter);
    QFETCH(int, recordingStatusAfter);

    setEntries({daily(action)});
    if (isStudioConnected) {
        QVERIFY(connectStudio());
        // The mount must be seen before the stop. Otherwise the later wait for its absence could
        // succeed before it had ever been listed.
        QVERIFY(EngineTest::waitFor([&] { return listedMounts().contains(QStringLiteral("/scheduled")); },
                                    kOnAirTimeoutMs));
    }
    if (isRecording) {
        QVERIFY(startRecording());
    }
    // Drops what bringing up the station and the recording logged, so that the lines compared
    // below come from the tick.
    m_log->clear();

    m_window->schedulerRunner()->runAt(freshDueInstant());

    // Compared straight after runAt(), since the lines are written during the tick. What the
    // actions cause on the server and in the recorder comes later and is waited for.
    QCOMPARE(runnerLines(*m_log), line.isEmpty() ? QStringList() : QStringList{line});
    if (isStudioConnectedAfter) {
        QVERIFY(EngineTest::waitFor([&] { return studio()->status() == StreamerWidget::Connected; },
                                    kOnAirTimeoutMs));
        QVERIFY(EngineTest::waitFor([&] { return listedMounts().contains(QStringLiteral("/scheduled")); },
                                    kOnAirTimeoutMs));
        // A Connected station carries no mark of the runner's.
        if (isStudioConnected) {
            QCOMPARE(infoToolTip(studio()), QString());
        }
    } else {
        // The panel goes offline within the tick and needs no wait, while the server drops the
        // mount in its own time.
        QVERIFY(studio()->isOffline());
        QVERIFY(EngineTest::waitFor([&] { return !listedMounts().contains(QStringLiteral("/scheduled")); },
                                    kOnAirTimeoutMs));
    }
    QVERIFY(EngineTest::waitFor([&] { return m_window->engine()->recordingStatus() == recordingStatusAfter; },
                                kOnAirTimeoutMs));
    if (recordingStatusAfter == 1) {
        // While recording nothing is marked.
        QVERIFY(recordingLabel()->styleSheet() != QStringLiteral("QLabel { color: rgb(0, 0, 255); }"));
        if (isRecording) {
            QCOMPARE(recordingLabel()->toolTip(), QString());
        }
    }
    if (action == SettingsManager::StopRecording && isRecording) {
        const QString file = m_window->engine()->recorder()->getFileName();
        const double seconds =
            RemoteTest::runTool(QStringLiteral("soxi"), {QStringLiteral("-D"), file}).trimmed().toDouble();
        QVERIFY2(seconds > 0.0, qPrintable(file));
    }
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void MainWindowSchedulerTest::showWithStreamingStartsTheShowFirst()
{
    // A show file that is not there: the player starts no show, the stations still start.
    Entry start = daily(SettingsManager::StartShow);
    start.withStreaming = true;
    start.useSpecificShowFile = true;
    start.showFilePath = m_folder.filePath(QStringLiteral("missing.rvs"));
    setEntries({start});
    m_window->schedulerRunner()->runAt(freshDueInstant());
    // The inner parentheses are needed: the preprocessor doesn't treat braces as grouping and
    // would split the macro's arguments at the comma between the two strings.
    QCOMPARE(runnerLines(*m_log), (QStringList{QStringLiteral("Starting show scheduled by scheduler Morning"),
                                                QStringLiteral("Starting streaming scheduled by scheduler Morning")}));
    QVERIFY(EngineTest::waitFor([&] { return studio()->status() == StreamerWidget::Connected; }, kOnAirTimeoutMs));
    QVERIFY(EngineTest::waitFor([&] { return listedMounts().contains(QStringLiteral("/scheduled")); },
                                kOnAirTimeoutMs));

    Entry stop = daily(SettingsManager::StopShow);
    stop.withStreaming = true;
    setEntries({stop});
    // Both halves of the case share one log, so the lines of the start are removed before those of
    // the stop are compared.
    m_log->clear();
    m_window->schedulerRunner()->runAt(freshDueInstant());
    QCOMPARE(runnerLines(*m_log), (QStringList{QStringLiteral("Stopping show scheduled by scheduler Morning"),
                                                QStringLiteral("Stopping streaming scheduled by scheduler Morning")}));
    QVERIFY(studio()->isOffline());
}

void MainWindowSchedulerTest::entryFiresOncePerDueSecond()
{
    // Without the memory a show restarted half a second after its start.
    setEntries({daily(SettingsManager::StartShow)});
    const QDateTime due = freshDueInstant();
    m_window->schedulerRunner()->runAt(due);
    // A Save in the Scheduler Manager between the two ticks of the second.
    emit m_window->schedulerWindow()->schedulerSettingsChangedSignal();
    // The signal armed the timer again, as setupSchedulers() does, so it has to be stopped before
    // the next tick by hand.
    m_window->schedulerRunner()->timer()->stop();
    // 08:00:00.600, the same second as the first tick. The memory of what has fired must survive
    // the entries being taken up again, or the show would start twice.
    m_window->schedulerRunner()->runAt(due.addMSecs(kTickMs));
    QCOMPARE(runnerLines(*m_log), QStringList{QStringLiteral("Starting show scheduled by scheduler Morning")});

    QVERIFY(startRecording());
    setEntries({daily(SettingsManager::StopRecording)});
    m_log->clear();
    const QDateTime stopDue = freshDueInstant();
    m_window->schedulerRunner()->runAt(stopDue);
    // The recording may still be ending at this point. The second tick must not log another stop
    // for it.
    m_window->schedulerRunner()->runAt(stopDue.addMSecs(kTickMs));
    QCOMPARE(runnerLines(*m_log), QStringList{QStringLiteral("Stopping recording scheduled by scheduler Morning")});
    QVERIFY(EngineTest::waitFor([&] { return m_window->engine()->recordingStatus() == 0; }, kOnAirTimeoutMs));
}

void MainWindowSchedulerTest::startInTheSecondOfAStopRecordsTheNextFile_data()
{
    QTest::addColumn<bool>("isStartListedFirst");
    QTest::newRow("stop listed first") << false;
    // Listed the other way round, the start found the recording running and did nothing, then
    // the stop ended it: nothing of the next show was recorded.
    QTest::newRow("start listed first") << true;
}

void MainWindowSchedulerTest::startInTheSecondOfAStopRecordsTheNextFile()
{
    // One show's recording ends as the next one's begins. The stop waits for the codec's last
    // block, so the recording still ran when the start came, and the start was dropped: nothing
    // recorded the next show.
    QFETCH(bool, isStartListedFirst);
    QVERIFY(startRecording());
    // Read before the tick, because the recorder will name the next file once the second recording
    // runs.
    const QString firstFile = m_window->engine()->recorder()->getFileName();
    const Entry stop = daily(SettingsManager::StopRecording);
    const Entry start = daily(SettingsManager::StartRecording);
    setEntries(isStartListedFirst ? Entries{start, stop} : Entries{stop, start});
    m_window->schedulerRunner()->runAt(freshDueInstant());
    // The stop has been requested but not completed within the tick, so the start can't run at
    // once and is put off until the first recording ends. Both row orders expect the same two
    // lines, stop first.
    QVERIFY(m_window->engine()->isRecordingStopRequested());
    QCOMPARE(runnerLines(*m_log),
             (QStringList{QStringLiteral("Stopping recording scheduled by scheduler Morning"),
                          QStringLiteral("Starting recording scheduled by scheduler Morning once the stopping one "
                                         "has ended")}));

    // Status 1 alone proves nothing, since the first recording has it too while it is ending. With
    // the stop request gone and another file name, it can only be the second one.
    QVERIFY(EngineTest::waitFor(
        [&] {
            return m_window->engine()->recordingStatus() == 1 && !m_window->engine()->isRecordingStopRequested()
                   && m_window->engine()->recorder()->getFileName() != firstFile;
        },
        kOnAirTimeoutMs));
    const double seconds =
        RemoteTest::runTool(QStringLiteral("soxi"), {QStringLiteral("-D"), firstFile}).trimmed().toDouble();
    QVERIFY2(seconds > 0.0, qPrintable(firstFile));
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void MainWindowSchedulerTest::stopAndStartStreamingInOneSecondReconnect()
{
    // Listed start first, the start found the station on air and the stop then took it off.
    QVERIFY(connectStudio());
    setEntries({daily(SettingsManager::StartStreaming), daily(SettingsManager::StopStreaming)});
    m_window->schedulerRunner()->runAt(freshDueInstant());
    // The stop comes first although the start is listed first: among entries due in the same
    // second, stops run before starts.
    QCOMPARE(runnerLines(*m_log), (QStringList{QStringLiteral("Stopping streaming scheduled by scheduler Morning"),
                                                QStringLiteral("Starting streaming scheduled by scheduler Morning")}));
    QVERIFY(EngineTest::waitFor([&] { return studio()->status() == StreamerWidget::Connected; }, kOnAirTimeoutMs));
    QVERIFY(EngineTest::waitFor([&] { return listedMounts().contains(QStringLiteral("/scheduled")); },
                                kOnAirTimeoutMs));
}

void MainWindowSchedulerTest::caughtUpEntriesRunInTimeOrder_data()
{
    QTest::addColumn<bool>("isRecordingBefore");
    QTest::addColumn<QTime>("startTime");
    QTest::addColumn<QTime>("stopTime");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("recordingStatusAfter");

    const QString starting = QStringLiteral("Starting recording scheduled by scheduler Morning");
    const QString stopping = QStringLiteral("Stopping recording scheduled by scheduler Morning");
    // Run in list order, the stop found nothing to stop and the start then recorded past the
    // stop's time.
    QTest::newRow("stop listed before an earlier start")
        << false << QTime(8, 0, 2) << QTime(8, 0, 5) << QStringList{starting, stopping} << 0;
    // The mirror case: the start found the recording running, the stop ended it, and nothing of
    // the next show was recorded.
    QTest::newRow("start listed before an earlier stop")
        << true << QTime(8, 0, 5) << QTime(8, 0, 2)
        << QStringList{stopping, starting + QStringLiteral(" once the stopping one has ended")} << 1;
}

// Checks that entries made up for in one tick run by their due times and not by their places in
// the list, which are the wrong way round here in both rows.
void MainWindowSchedulerTest::caughtUpEntriesRunInTimeOrder()
{
    QFETCH(bool, isRecordingBefore);
    QFETCH(QTime, startTime);
    QFETCH(QTime, stopTime);
    QFETCH(QStringList, lines);
    QFETCH(int, recordingStatusAfter);

    if (isRecordingBefore) {
        QVERIFY(startRecording());
    }
    // Kept to tell a new recording from the old one that simply went on.
    const QString fileBefore = m_window->engine()->recorder()->getFileName();
    Entry start = daily(SettingsManager::StartRecording);
    start.time = startTime;
    Entry stop = daily(SettingsManager::StopRecording);
    stop.time = stopTime;
    // The later entry is listed first.
    setEntries(startTime > stopTime ? Entries{start, stop} : Entries{stop, start});
    // A clock stepped over both due seconds.
    const QDate day = freshDueInstant().date();
    // The first tick gives the runner an instant to look back to. The second comes 6.6 seconds
    // later and finds 08:00:02 and 08:00:05 both passed without a tick.
    m_window->schedulerRunner()->runAt(QDateTime(day, QTime(7, 59, 59, 700)));
    m_window->schedulerRunner()->runAt(QDateTime(day, QTime(8, 0, 6, 300)));

    QCOMPARE(runnerLines(*m_log), lines);
    QVERIFY(EngineTest::waitFor(
        [&] {
            // The stop request has to be gone too, since a recording that is still ending keeps
            // status 1 for a while.
            return m_window->engine()->recordingStatus() == recordingStatusAfter &&
                   !m_window->engine()->isRecordingStopRequested();
        },
        kOnAirTimeoutMs));
    if (recordingStatusAfter == 1) {
        QVERIFY(m_window->engine()->recorder()->getFileName() != fileBefore);
    }
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void MainWindowSchedulerTest::secondRepeatedByClockGoingBackFiresOnce()
{
    // A start in the hour the autumn change repeats ran again an hour later, and a recording it
    // started was overwritten by the second run.
    const LocalZone berlin("Europe/Berlin");
    Entry dailyShow = entry(SettingsManager::StartShow, SettingsManager::Daily, QTime(2, 30, 0));
    Entry onceShow = dailyShow;
    onceShow.schedulerInterval = SettingsManager::Once;
    onceShow.date = QDate(2026, 10, 25);
    setEntries({dailyShow, onceShow});
    // On 25 October 2026 Berlin goes back from 03:00 summer time to 02:00: 02:30 comes twice.
    const QDateTime summer =
        QDateTime::fromString(QStringLiteral("2026-10-25T02:30:00.100+02:00"), Qt::ISODateWithMs).toLocalTime();
    const QDateTime winter = summer.addSecs(3600);
    QCOMPARE(summer.time(), QTime(2, 30, 0, 100));
    QCOMPARE(winter.time(), QTime(2, 30, 0, 100));
    // One line for the Daily and one for the Once entry, both due at 02:30 on that date. The count
    // has to stay at two through the second 02:30.
    const QStringList lines(2, QStringLiteral("Starting show scheduled by scheduler Morning"));

    m_window->schedulerRunner()->runAt(summer);
    m_window->schedulerRunner()->runAt(summer.addMSecs(kTickMs));
    QCOMPARE(runnerLines(*m_log), lines);
    m_window->schedulerRunner()->runAt(winter);
    m_window->schedulerRunner()->runAt(winter.addMSecs(kTickMs));
    QCOMPARE(runnerLines(*m_log), lines);
    // The next day is a day of its own.
    m_window->schedulerRunner()->runAt(winter.addDays(1));
    // Three and not four: the Daily entry is due again on 26 October, while the Once entry has had
    // its day.
    QCOMPARE(runnerLines(*m_log).size(), 3);
}

void MainWindowSchedulerTest::onceEntryTheClocksSkipRunsAfterTheGap()
{
    // A Once show at a time the spring change skips never started.
    const LocalZone berlin("Europe/Berlin");
    Entry onceShow = entry(SettingsManager::StartShow, SettingsManager::Once, QTime(2, 30, 0));
    onceShow.date = QDate(2026, 3, 29);
    setEntries({onceShow});
    const QDateTime beforeGap =
        QDateTime::fromString(QStringLiteral("2026-03-29T01:59:59.700+01:00"), Qt::ISODateWithMs).toLocalTime();
    m_window->schedulerRunner()->runAt(beforeGap);
    QVERIFY(runnerLines(*m_log).isEmpty());
    // 500 ms after 01:59:59.700 the local clock reads 03:00:00.200, so no tick can ever see 02:30.
    // The three ticks at 03:00:00.200, 03:00:00.700 and 03:00:01.200 must start the show once
    // between them.
    m_window->schedulerRunner()->runAt(beforeGap.addMSecs(kTickMs));
    m_window->schedulerRunner()->runAt(beforeGap.addMSecs(2 * kTickMs));
    m_window->schedulerRunner()->runAt(beforeGap.addMSecs(3 * kTickMs));
    QCOMPARE(runnerLines(*m_log), QStringList{QStringLiteral("Starting show scheduled by scheduler Morning")});
}

// The memory of fired seconds has to tell these entries apart. Kept by name and action it would
// let one of them run, and kept by the entry's full content it would let two run; three lines are
// expected.
void MainWindowSchedulerTest::entriesSharingNameAndActionEachFire()
{
    // Both named Morning and starting a show, with other show files and intervals; and a third
    // entry identical to the first.
    const QDateTime due = freshDueInstant();
    Entry dailyShow = daily(SettingsManager::StartShow);
    dailyShow.useSpecificShowFile = true;
    dailyShow.showFilePath = m_folder.filePath(QStringLiteral("a.rvs"));
    // A copy that keeps name, action and time and differs in interval, date and show file, so it
    // falls due in the same second as the Daily entry.
    Entry onceShow = dailyShow;
    onceShow.schedulerInterval = SettingsManager::Once;
    onceShow.date = due.date();
    onceShow.showFilePath = m_folder.filePath(QStringLiteral("b.rvs"));
    setEntries({dailyShow, onceShow, dailyShow});

    m_window->schedulerRunner()->runAt(due);
    // A Save that changes nothing, between the two ticks of the second.
    emit m_window->schedulerWindow()->schedulerSettingsChangedSignal();
    m_window->schedulerRunner()->timer()->stop();
    m_window->schedulerRunner()->runAt(due.addMSecs(kTickMs));
    QCOMPARE(runnerLines(*m_log), QStringList(3, QStringLiteral("Starting show scheduled by scheduler Morning")));
}

void MainWindowSchedulerTest::skippedDueSecondIsCaughtUpOnce()
{
    // A tick held up over the due second, or a clock stepped over it, never started the entry.
    setEntries({daily(SettingsManager::StartShow), daily(SettingsManager::StartRecording),
                daily(SettingsManager::StartStreaming)});
    const QDateTime day = freshDueInstant();
    m_window->schedulerRunner()->runAt(QDateTime(day.date(), QTime(7, 59, 59, 700)));
    // No tick fell into 08:00:00, so this one, 1.6 seconds after the last, has to make up for it.
    // The next, at 08:00:01.800, must not run the entries again.
    m_window->schedulerRunner()->runAt(QDateTime(day.date(), QTime(8, 0, 1, 300)));
    m_window->schedulerRunner()->runAt(QDateTime(day.date(), QTime(8, 0, 1, 800)));
    // The three share one due time and none is a stop, so they run in the order of the list.
    QCOMPARE(runnerLines(*m_log), (QStringList{QStringLiteral("Starting show scheduled by scheduler Morning"),
                                                QStringLiteral("Starting recording scheduled by scheduler Morning"),
                                                QStringLiteral("Starting streaming scheduled by scheduler Morning")}));
    QCOMPARE(m_window->engine()->recordingStatus(), 1);
    QVERIFY(EngineTest::waitFor([&] { return studio()->status() == StreamerWidget::Connected; }, kOnAirTimeoutMs));
}

void MainWindowSchedulerTest::dueSecondMoreThanAMinuteBackIsNotCaughtUp()
{
    setEntries({daily(SettingsManager::StartShow), daily(SettingsManager::StartRecording),
                daily(SettingsManager::StartStreaming)});
    const QDateTime day = freshDueInstant();
    m_window->schedulerRunner()->runAt(QDateTime(day.date(), QTime(7, 59, 59, 700)));
    // The due second now lies 61.3 seconds back, beyond the minute within which the runner still
    // makes up for it.
    m_window->schedulerRunner()->runAt(QDateTime(day.date(), QTime(8, 1, 1, 300)));
    QVERIFY(runnerLines(*m_log).isEmpty());
    // The entries are passed over, not lost: being Daily they have a next occurrence on the
    // following day, which the tick marks as scheduled.
    QCOMPARE(m_window->engine()->recordingStatus(), 2);
    QCOMPARE(studio()->status(), StreamerWidget::Scheduled);
}

void MainWindowSchedulerTest::failedStartShowsOneBoxWhileTicksGoOn()
{
    // A reference into the live settings: the folder set through it applies to the next recording,
    // and the saved value has to be put back for the cases that share the window.
    SettingsManager::RecordSettings& record = StationTest::settings()->recordSettings;
    const QString savedFolder = record.folder;
    const QString regularFile = m_folder.filePath(QStringLiteral("plain-file"));
    QVERIFY(RavixTest::writeFile(regularFile, QByteArray("not a folder")));
    // A path below a regular file can't be made into a folder, so starting the recording has to
    // fail.
    record.folder = regularFile + QStringLiteral("/below");

    setEntries({daily(SettingsManager::StartRecording)});
    const QDateTime due = freshDueInstant();
    // A tick at 07:59:59.600, before the entry is due, sets the Scheduled mark that the failed
    // start has to come back to.
    m_window->schedulerRunner()->runAt(due.addMSecs(-kTickMs));
    QCOMPARE(m_window->engine()->recordingStatus(), 2);

    // The test answers the box itself, after ticks of the same second ran while it was open.
    m_answerer.reset();
    // QPointer turns null when a box is destroyed, so a second box created at the same address
    // would still count as new.
    QList<QPointer<QMessageBox>> boxes;
    int ticksWhileOpen = 0;
    QElapsedTimer openFor;
    QTimer watcher;
    watcher.setInterval(kTickMs / 5);
    // Runs inside the box's own event loop, while the runAt(due) below is still waiting for the
    // box to close. It notes each new box and accepts it after it has been open for 1500 ms, which
    // leaves time for several ticks.
    connect(&watcher, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        if (!boxes.contains(box)) {
            boxes.append(box);
            openFor.start();
        }
        if (openFor.elapsed() >= kBoxOpenMs) {
            box->accept();
        }
    });
    QTimer ticker;
    ticker.setInterval(kTickMs);
    connect(&ticker, &QTimer::timeout, this, [&] {
        // Ticks count from the box's appearance on. They enter runAt() again, at 08:00:00.250
        // after the due time's .100, that is .350, while the first call has not returned; no
        // second box may open.
        if (!boxes.isEmpty()) {
            ++ticksWhileOpen;
            m_window->schedulerRunner()->runAt(due.addMSecs(kTickMs / 2));
        }
    });
    watcher.start();
    ticker.start();
    // Returns after the watcher has accepted the box, so the counts are complete when the timers
    // are stopped.
    m_window->schedulerRunner()->runAt(due);
    ticker.stop();
    watcher.stop();
    // Back in place before the next case, whose init() uses it without a check.
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    record.folder = savedFolder;

    QCOMPARE(boxes.size(), 1);
    // Proves that ticks really ran while the box was open; without them a single box would say
    // nothing about repeated starts.
    QVERIFY2(ticksWhileOpen >= 2, qPrintable(QString::number(ticksWhileOpen)));
    QCOMPARE(runnerLines(*m_log), QStringList{QStringLiteral("Starting recording scheduled by scheduler Morning")});
    // The failed start leaves no recording behind, and the mark returns because the Daily entry is
    // due again the next day.
    QCOMPARE(m_window->engine()->recordingStatus(), 2);
    QCOMPARE(recordingLabel()->text(), QStringLiteral("Scheduled"));
}

RAVIX_TEST_MAIN(MainWindowSchedulerTest)
#include "MainWindowSchedulerTest.moc"
