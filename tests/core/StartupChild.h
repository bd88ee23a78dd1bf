#pragma once

// The program as the start-up tests run it: the real start-up code and main window, with a
// dialog answerer installed the moment the application object exists and event lines that
// report what the tests check. StartupTest re-runs its own executable in this mode (the
// environment variable below set), so the tests need no other binary and can be copied alone.
namespace StartupChild {

constexpr char kModeVariable[] = "RAVIX_STARTUP_CHILD";
// Quit once this file exists (the holder of a lock in the lock tests).
constexpr char kQuitFileVariable[] = "RAVIX_TEST_QUIT_FILE";
// Quit this many milliseconds after the window is exposed.
constexpr char kQuitAfterMsVariable[] = "RAVIX_TEST_QUIT_AFTER_MS";

// Click the button of this text in every box (the default choice otherwise); several texts
// are separated by "|".
constexpr char kClickVariable[] = "RAVIX_TEST_CLICK";
// Trigger the main window's action of this object name once the window is exposed, then
// report the modal window it opened: its object name and, for the comma-separated object
// names of kReportWidgetsVariable, each widget's centre in that window's coordinates.
constexpr char kTriggerActionVariable[] = "RAVIX_TEST_TRIGGER_ACTION";
constexpr char kReportWidgetsVariable[] = "RAVIX_TEST_REPORT_WIDGETS";
// Then click the button of this object name in that window, from the event loop.
constexpr char kClickWidgetVariable[] = "RAVIX_TEST_CLICK_WIDGET";

// Set the UI scale to this percentage once the window is exposed, as the settings dialog
// does, unless the program was relaunched (the relaunched child inherits the variable).
constexpr char kUiScaleVariable[] = "RAVIX_TEST_UI_SCALE";

int run(int argc, char** argv);

} // namespace StartupChild
