#pragma once

// Sends ALSA's own error lines into the program's log at debug level instead of standard
// error. PortAudio's ALSA host probes every card ALSA's configuration names; on a machine
// without those cards each probe prints a line, some sixty at every start, that tell the
// operator nothing. The handler is global to the process; install it before PortAudio (or
// anything else that opens ALSA) initialises. Lines arrive from any thread.
class AlsaLog
{
public:
    AlsaLog() = delete;

    static void install();
};
