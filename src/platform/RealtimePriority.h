#pragma once

// Real-time scheduling for the audio processing thread. Qt's time-critical thread priority
// changes nothing under Linux's default scheduler, so the thread asks for a real-time policy
// itself after every start. The build picks the one implementation for the system.
class RealtimePriority
{
public:
    // Gives the calling thread real-time scheduling at the lowest real-time priority. When the
    // system refuses, one warning is logged and the thread runs on at its normal priority.
    static bool applyToCurrentThread();
    // Whether the calling thread runs under a real-time policy.
    static bool isCurrentThreadRealtime();
};
