// One scheduler tick (SchedulerRunner::runAt) of a main window made in this process (no
// audio device, 20 station panels) with 50 enabled entries of mixed actions and intervals, at
// an instant when nothing is due, against the least Qt work the tick's result needs: the 50
// next starts computed with QDateTime and the 20 panels' tooltips formatted and set directly;
// both measured side by side in the same run. Also the paint events such ticks cause on
// panels whose marks do not change, beside those of a tick that does change them (which
// shows the count sees paints at all).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "../support/GuiBenchMain.h"
#include "../support/BenchSummary.h"
#include "EngineTestSupport.h"
#include "core/CommandLineArgs.h"
#include "core/FileLogger.h"
#include "core/SettingsManager.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SchedulerRunner.h"
#include "ui/widgets/StreamerWidget.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStationCount = 20;
constexpr int kEntryCount = 50;
constexpr int kBatches = 25;
constexpr int kTicksPerBatch = 40;
// Monday 07:00:00.250; every entry lies ahead of it.
const QDateTime kNow(QDate(2025, 1, 6), QTime(7, 0, 0, 250));

QString stationName(int index)
{
    return QStringLiteral("Station %1").arg(index + 1);
}

// Entries 10:00 onwards, one minute apart: the six actions and four intervals in turn, every
// third for all stations, the others for a few named ones.
QList<SettingsManager::SchedulerSettings> mixedEntries()
{
    QList<SettingsManager::SchedulerSettings> entries;
    for (int index = 0; index < kEntryCount; ++index) {
        SettingsManager::SchedulerSettings entry;
        entry.name = QStringLiteral("Entry %1").arg(index + 1);
        entry.schedulerAction = index % 6;
        entry.schedulerInterval = index % 4;
        entry.time = QTime(10, 0, 0).addSecs(60 * index);
        entry.date = kNow.date().addDays(1 + index % 9);
        entry.dayOfWeek = index % 7;
        entry.dayOfMonth = 1 + index % 31;
        entry.allStreamers = index % 3 == 0;
        entry.streamerList = {stationName(index % kStationCount), stationName((index + 7) % kStationCount)};
        entry.isEnabled = true;
        entry.withStreaming = true;
        entries.append(entry);
    }
    return entries;
}

// Counts the paint events of the panels and everything inside them.
class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }
    int count = 0;
};

// A main window from an instance folder of its own, with kStationCount stations.
class Rig
{
public:
    Rig()
    {
        EngineTest::writeSettings([&](SettingsManager& settings) {
            settings.miscSettings.checkForUpdates = false;
            SettingsManager::ServerSettings server;
            server.name = QStringLiteral("Local Icecast");
            server.serverType = 1;
            server.address = QStringLiteral("127.0.0.1");
            server.port = 8000;
            server.mountpoint = QStringLiteral("/stream");
            settings.servers = {server};
            SettingsManager::EncoderSettings encoder;
            encoder.name = QStringLiteral("MP3 128");
            settings.encoders = {encoder};
            for (int index = 0; index < kStationCount; ++index) {
                SettingsManager::StationSettings station;
                station.name = stationName(index);
                station.serverName = server.name;
                station.encoderName = encoder.name;
                settings.stations.append(station);
            }
        });
        const QString instanceFile = m_instance.filePath(QStringLiteral("RAVIX.ini"));
        QFile::remove(instanceFile);
        QFile::copy(SettingsManager::instance()->getPath(), instanceFile);
        m_args.instanceDirectory = m_instance.path();
        m_window = std::make_unique<MainWindow>(m_args);
        m_window->cancelNoServersShot();
        FileLogger::close();
        qInstallMessageHandler(BenchSummary::silentMessages);
        SettingsManager::instance()->schedulers = mixedEntries();
        m_window->setupSchedulers();
        m_window->schedulerRunner()->timer()->stop();
        for (StreamerWidget* panel : m_window->findChildren<StreamerWidget*>()) {
            if (panel->stationIndex() >= 0) {
                m_panels.append(panel);
            }
        }
    }

    MainWindow* window() const { return m_window.get(); }
    const QList<StreamerWidget*>& panels() const { return m_panels; }

private:
    QTemporaryDir m_instance;
    CommandLineArgs m_args;
    std::unique_ptr<MainWindow> m_window;
    QList<StreamerWidget*> m_panels;
};

// What the tick's result needs at the least: each entry's next start from QDateTime (a day
// ahead when today's time has passed), and each panel's tooltip formatted and set.
void referenceWork(const QList<SettingsManager::SchedulerSettings>& entries, const QList<StreamerWidget*>& panels)
{
    QDateTime earliest;
    for (const SettingsManager::SchedulerSettings& entry : entries) {
        QDateTime start(kNow.date(), entry.time);
        if (start < kNow) {
            start = start.addDays(1);
        }
        if (!earliest.isValid() || start < earliest) {
            earliest = start;
        }
    }
    const QLocale locale = QLocale::system();
    const QString format = locale.dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm:ss");
    for (StreamerWidget* panel : panels) {
        panel->setInfoToolTip(QStringLiteral("Scheduled for: ") + locale.toString(earliest, format));
    }
}

template<typename Work>
std::vector<double> microsecondsPerCall(Work work)
{
    std::vector<double> batches;
    for (int batch = 0; batch < kBatches; ++batch) {
        const Clock::time_point start = Clock::now();
        for (int call = 0; call < kTicksPerBatch; ++call) {
            work();
        }
        batches.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kTicksPerBatch);
    }
    return batches;
}

double spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.back() - values.front();
}

void BM_SchedulerTick(benchmark::State& state)
{
    Rig rig;
    MainWindow* window = rig.window();
    const QList<SettingsManager::SchedulerSettings> entries = SettingsManager::instance()->schedulers;

    PaintCounter paints;
    for (StreamerWidget* panel : rig.panels()) {
        panel->installEventFilter(&paints);
        for (QWidget* child : panel->findChildren<QWidget*>()) {
            child->installEventFilter(&paints);
        }
    }
    QApplication::processEvents();
    paints.count = 0;
    // The first tick marks every panel: it must repaint them.
    window->schedulerRunner()->runAt(kNow);
    QApplication::processEvents();
    const int changingPaints = paints.count;
    paints.count = 0;
    for (int tick = 1; tick <= 10; ++tick) {
        window->schedulerRunner()->runAt(kNow.addMSecs(tick * 500));
        QApplication::processEvents();
    }
    const int steadyPaints = paints.count;

    std::vector<double> tick;
    std::vector<double> reference;
    for (auto _ : state) {
        tick = microsecondsPerCall([&] { window->schedulerRunner()->runAt(kNow); });
        reference = microsecondsPerCall([&] { referenceWork(entries, rig.panels()); });
    }
    const double tickMedian = BenchSummary::median(tick);
    const double referenceMedian = BenchSummary::median(reference);
    state.counters["tick_median_us"] = tickMedian;
    state.counters["reference_median_us"] = referenceMedian;
    state.counters["ratio"] = referenceMedian > 0 ? tickMedian / referenceMedian : 0.0;
    printf("\nScheduler tick, %d enabled entries (6 actions, 4 intervals) over %d station panels, nothing due,\n"
           "main window without audio device, %d batches of %d calls:\n"
           "  SchedulerRunner::runAt: median %.1f us, spread (max - min of the batches) %.1f us\n"
           "  least Qt work (%d next starts with QDateTime, %d tooltips formatted and set): median %.1f us, "
           "spread %.1f us\n"
           "  ratio of the medians %.2f (target at most 3)\n"
           "  paint events on the panels: %d in 10 ticks whose marks do not change (target 0), %d in the first tick "
           "that marks them\n",
           kEntryCount, kStationCount, kBatches, kTicksPerBatch, tickMedian, spread(tick), kEntryCount, kStationCount,
           referenceMedian, spread(reference), referenceMedian > 0 ? tickMedian / referenceMedian : 0.0, steadyPaints,
           changingPaints);
    fflush(stdout);
}

} // namespace

BENCHMARK(BM_SchedulerTick)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char* argv[])
{
    return GuiBenchMain::run(argc, argv);
}
