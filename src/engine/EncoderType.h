#pragma once

// What an encoder made by the station engine feeds: a station's stream, from the "streaming
// signal sink", or the recording, from the "recording signal sink".
enum class EncoderType : int {
    Streaming = 0,
    Recording = 1,
};
