#pragma once

#include <cstdio>

#include <QApplication>
#include <benchmark/benchmark.h>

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

} // namespace GuiBenchMain
