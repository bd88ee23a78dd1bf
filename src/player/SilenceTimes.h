#pragma once

// Where a track's audio starts and ends, in seconds from the start of its file.
struct SilenceTimes {
    double silenceStartEnd = 0.0; // the leading silence ends here: the audio starts
    double silenceEndStart = 0.0; // the trailing silence starts here: the audio ends
};
