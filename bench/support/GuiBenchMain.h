#pragma once

#include <cstdio>
#include <functional>

#include <QApplication>
#include <benchmark/benchmark.h>

#include "BenchSummary.h"
#include "DialogAnswerer.h"
#include "TestEnvironment.h"

// The main of a benchmark that measures a real main window: the test environment, an
// application object and a dialog answerer, since a box the start-up queues would hold the
// GUI thread inside the measurement; any box answered is named after the run.
namespace GuiBenchMain {

inline int run(int argc, char* argv[])
{
    RavixTest::TestEnvironment environment;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RavixTest::DialogAnswerer answerer;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const RavixTest::DialogAnswerer::Dialog& dialog : answerer.dialogs()) {
        printf("A box was answered during the run: %s: %s\n", qPrintable(dialog.title), qPrintable(dialog.text));
    }
    return 0;
}

// The main of a benchmark whose runs share one rig built once the application exists: the
// runs reach it through rigPointer while they run, and report prints the figures after them.
// notReady is said when the rig could not be built.
template<typename Rig>
int runWithRig(int argc, char* argv[], Rig*& rigPointer, const char* notReady, const std::function<void()>& report)
{
    RavixTest::TestEnvironment environment;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Rig rig;
    qInstallMessageHandler(BenchSummary::silentMessages);
    if (!rig.isReady()) {
        fprintf(stderr, "%s\n", notReady);
        return 1;
    }
    rigPointer = &rig;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report();
    fflush(stdout);
    rigPointer = nullptr;
    return 0;
}

} // namespace GuiBenchMain
