// The program as its start-up code runs it, with the operator's two presses made for it once
// the window is up: "go live" and the recording button. The window starts neither by itself
// at launch, and on the offscreen platform nobody can press them.

#include <memory>

#include <QTimer>

#include "core/CommandLineArgs.h"
#include "core/ui/Startup.h"
#include "ui/main/MainWindow.h"

namespace {

// Long enough for the constructor's deferred work and the first graph to settle.
constexpr int kPressDelayMs = 2000;

} // namespace

int main(int argc, char* argv[])
{
    return Startup::run(argc, argv, [](const CommandLineArgs& args) {
        auto window = std::make_unique<MainWindow>(args);
        MainWindow* operated = window.get();
        QTimer::singleShot(kPressDelayMs, operated, [operated]() {
            operated->on_goLiveButton_clicked();
            operated->on_startRecordingButton_clicked();
        });
        return window;
    });
}
