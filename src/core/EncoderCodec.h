#pragma once

// The codec numbers of the settings file's "codec" key. They live with the settings store,
// the lowest layer that names them; the encoders take them from here as Encoder::Codec.
enum class EncoderCodec : int {
    MP3 = 0,
    AAC = 1,
    Vorbis = 2,
    Opus = 3,
    FLAC = 4,
    WAV = 5,
};
