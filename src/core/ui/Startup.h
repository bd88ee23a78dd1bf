#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include "core/CommandLineArgs.h"

// The program's start: interface scale, application identity, fonts and look, command line,
// instance directory and single-instance lock, then the main window and the event loop. The
// main window is made by the caller's factory, so this layer does not depend on it. Runs on
// the main thread, before and around the application object it creates.
class Startup
{
public:
    using MainWindowFactory = std::function<std::unique_ptr<QWidget>(const CommandLineArgs&)>;

    // Returns the event loop's code after a normal run, 0 after the help or version text, 1
    // when that text could not be written or start-up is refused. The parser itself ends the
    // process for its errors.
    static int run(int argc, char** argv, const MainWindowFactory& createMainWindow);

    // PT Mono and PT Sans from the resources, and PT Sans at 13 pixels as the application
    // font. Needs the application object and the resources; tests that measure widgets with
    // the program's fonts call it too.
    static void loadFonts();

    // The lock file a running RAVIX holds in its instance folder.
    static constexpr char kInstanceLockFileName[] = "instance.lock";
};
