// A file dropped on the player or imported from a folder: the import worker probes, hashes,
// stores and records it, the silence detection scans it and the waveform analysis draws it.
// The whole input is the file (so the audio seeds serve as they are); its size picks the
// silence detection's duration. Every run
// ends with exactly one verdict, silence times within the duration, and peak lists of one
// length whose minima are never above 0 nor maxima below.

#include <cmath>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QEventLoop>
#include <QThreadPool>

#include "FuzzSupport.h"
#include "library/ImportWorker.h"
#include "library/LibraryManager.h"
#include "player/WaveformAnalyzer.h"

namespace {

const double kDurations[] = {0.0, 0.5, 3.0, 60.0, 1e300, std::nan("")};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    static const QString path = FuzzSupport::scratchPath(QStringLiteral("analysis/input.wav"));
    static const QString root = QFileInfo(path).path();
    const double duration = kDurations[size % std::size(kDurations)];
    RAVIX_FUZZ_CHECK(FuzzSupport::writeFile(path, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))));

    // A fresh library per input, so the store does not grow with the run: a copy of an empty
    // one made once, since making its tables took half of every input's time.
    LibraryManager* library = LibraryManager::instance();
    static const QString pristine = [library]() {
        const QString folder = root + QStringLiteral("/pristine");
        library->setDbFolder(folder);
        library->setTrackStorePath(folder + QStringLiteral("/store"));
        RAVIX_FUZZ_CHECK(library->open());
        library->close();
        return folder;
    }();
    const QString folder = root + QStringLiteral("/library");
    QDir(folder).removeRecursively();
    RAVIX_FUZZ_CHECK(QDir().mkpath(folder + QStringLiteral("/store")));
    for (const QString& name : QDir(pristine).entryList(QDir::Files | QDir::Hidden)) {
        RAVIX_FUZZ_CHECK(QFile::copy(pristine + QLatin1Char('/') + name, folder + QLatin1Char('/') + name));
    }
    library->setDbFolder(folder);
    library->setTrackStorePath(folder + QStringLiteral("/store"));
    ImportWorker worker(library->getDbFolder(), library->getTrackStorePath(), {path});
    int verdicts = 0;
    int total = -1;
    QObject::connect(&worker, &ImportWorker::fileImported, [&verdicts]() { ++verdicts; });
    QObject::connect(&worker, &ImportWorker::finished,
                     [&total](int imported, int duplicates, int failed) { total = imported + duplicates + failed; });
    worker.process();
    RAVIX_FUZZ_CHECK(verdicts == 1 && total == 1);

    const std::optional<SilenceTimes> times = WaveformAnalyzer::detectSilence(path, duration, -50.0);
    RAVIX_FUZZ_CHECK(!(times && std::isnan(duration)));
    if (times && duration > 0.0) {
        RAVIX_FUZZ_CHECK(times->silenceStartEnd >= 0.0 && times->silenceStartEnd <= duration);
        RAVIX_FUZZ_CHECK(times->silenceEndStart <= duration);
    }

    WaveformAnalyzer analyzer;
    int signalCount = 0;
    QObject::connect(&analyzer, &WaveformAnalyzer::analysisFailed, [&signalCount]() { ++signalCount; });
    QObject::connect(&analyzer, &WaveformAnalyzer::analysisComplete,
                     [&signalCount](const QList<float>& minPeaks, const QList<float>& maxPeaks, double) {
                         ++signalCount;
                         RAVIX_FUZZ_CHECK(minPeaks.size() == maxPeaks.size());
                         for (qsizetype i = 0; i < minPeaks.size(); ++i) {
                             RAVIX_FUZZ_CHECK(!(minPeaks.at(i) > 0.0f) && !(maxPeaks.at(i) < 0.0f));
                         }
                     });
    analyzer.analyze(path, 512);
    RAVIX_FUZZ_CHECK(QThreadPool::globalInstance()->waitForDone(60000));
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    RAVIX_FUZZ_CHECK(signalCount == 1);
    return 0;
}
