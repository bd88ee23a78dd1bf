#pragma once

#include <QMainWindow>
#include <QStringList>

#include "core/CommandLineArgs.h"
#include "core/LastError.h"

// The application window. For now it opens the log, reports what the command line cleaned
// and loads or creates the settings; the managers and windows it will own join it later. Made once by the start-up
// code while the single-instance lock is held, and destroyed before the lock is released.
// GUI thread.
class MainWindow : public QMainWindow, public LastError
{
    Q_OBJECT

public:
    explicit MainWindow(const CommandLineArgs& args, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Queues a warning box for when the event loop runs: problems found while the window is
    // being built never stop that with a modal box. Queued boxes come one after another, in
    // the order they were queued.
    void showWarningDeferred(const QString& text);

private:
    // Any failure is queued as a warning box; messages then keep going to standard error.
    void startLog();
    void logCleanedArguments() const;
    // Opens the settings file the command line chose, then creates or loads it and applies
    // the configured log level. Failures are recorded by the store; the window comes up.
    void initSettings();
    void showWarning(const QString& text);
    void showDeferredWarnings();

    const CommandLineArgs m_args;
    QStringList m_deferredWarnings;
};
