#pragma once

// The events the operator can be told of by mail and HTTP; the numbers are those of the
// notification settings' order of events.
enum class NotificationType : int {
    StationConnected = 0,
    StationDisconnected = 1,
    RecordingStarted = 2,
    RecordingStopped = 3,
    RecordingFileSplit = 4,
    SilenceDetected = 5,
    SignalDetected = 6,
    SongUpdated = 7,
};
