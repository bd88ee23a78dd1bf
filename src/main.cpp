/*
 * Gives Startup::run a factory, so this MainWindow is built when that calls it.
 */
#include <memory>

#include "core/CommandLineArgs.h"
#include "core/ui/Startup.h"
#include "ui/main/MainWindow.h"

int main(int argc, char* argv[])
{
    return Startup::run(argc, argv, [](const CommandLineArgs& args) { return std::make_unique<MainWindow>(args); });
}
