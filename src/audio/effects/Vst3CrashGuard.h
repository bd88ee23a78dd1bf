#pragma once

#include <csignal>

#include <QString>

// While it lives, a crash (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL) inside the plug-in
// code it guards writes a report naming the guarded step to the log and to standard error,
// then takes the signal's earlier course, which normally ends the program. The report is
// written without locks or allocation, so a crash inside the allocator or while another
// thread logs still gives it. Process-wide: one guard at a time, on the GUI thread.
class Vst3CrashGuard
{
public:
    explicit Vst3CrashGuard(const QString& context);
    ~Vst3CrashGuard();

    Vst3CrashGuard(const Vst3CrashGuard&) = delete;
    Vst3CrashGuard& operator=(const Vst3CrashGuard&) = delete;

    // The context of the guard now installed; empty outside a guard.
    static QString currentContext();
};

// Installed with SA_SIGINFO for the five crash signals while a guard lives.
void vst3CrashSignalHandler(int signal, siginfo_t* info, void* context);
