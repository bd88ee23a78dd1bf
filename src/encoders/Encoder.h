#pragma once

// The codec numbers of the encoder facade; the settings store keeps an encoder's codec as
// one of them.
class Encoder
{
public:
    enum class Codec : int {
        MP3 = 0,
        AAC = 1,
        Vorbis = 2,
        Opus = 3,
        FLAC = 4,
        WAV = 5,
    };
};
