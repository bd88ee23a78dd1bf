#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a logout, a service manager, a closing terminal, Ctrl+C)
// into a Qt signal on the main thread, so the program closes as it does when asked to, its
// recording finished and its settings saved. install() sets the handlers once per process;
// an object made afterwards on the main thread announces each request. A second signal
// while the close runs takes the system's default action, so a stuck close can still be ended.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    // Main thread, with standard input, output and error already open (the pipe must not
    // take their numbers). A signal the process inherited as ignored stays ignored: a
    // program started in the background keeps its immunity to the terminal's Ctrl+C.
    static void install();

    // Watches the requests when install() has run; does nothing otherwise (a window made by
    // a test without the program's start).
    explicit TerminationSignals(QObject* parent = nullptr);

signals:
    // Once per request; a request that came before this object existed is announced as soon
    // as the event loop runs.
    void terminationRequestedSignal();

private:
    void readRequests();

    QSocketNotifier* m_notifier = nullptr;
};
