/*
 * Offers the current track of several music players as plain C strings. Each getter names an
 * application and a field, copyField asks the one system bridge, and copyUtf8String puts the
 * answer into a malloc block that the caller owns and releases with free. Null means no value or
 * no memory; a value that is present but empty comes back as an empty string.
 */
#include "MusicPlayerBridge.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <QByteArray>

namespace {

char* copyField(MusicPlayerBridge::Application application, MusicPlayerBridge::Field field)
{
    const std::optional<QString> value = MusicPlayerBridge::system().currentTrackField(application, field);
    return value ? copyUtf8String(*value) : nullptr;
}

} // namespace

MusicPlayerBridge& MusicPlayerBridge::system()
{
    // Created on the first call and kept until the process exits.
    static const std::unique_ptr<MusicPlayerBridge> bridge(createForSystem());
    return *bridge;
}

char* copyUtf8String(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // Sized in UTF-8 bytes, not characters: "é" takes two bytes plus the terminator, so three.
    auto* copy = static_cast<char*>(std::malloc(size_t(bytes.size()) + 1));
    if (!copy) {
        return nullptr;
    }
    // QByteArray keeps a zero after its data, so the extra byte copied is the terminator, even for
    // an empty text.
    std::memcpy(copy, bytes.constData(), size_t(bytes.size()) + 1);
    return copy;
}

char* getMusicArtist()
{
    return copyField(MusicPlayerBridge::Application::Music, MusicPlayerBridge::Field::Artist);
}

char* getMusicTitle()
{
    return copyField(MusicPlayerBridge::Application::Music, MusicPlayerBridge::Field::Title);
}

char* getSpotifyArtist()
{
    return copyField(MusicPlayerBridge::Application::Spotify, MusicPlayerBridge::Field::Artist);
}

char* getSpotifyTitle()
{
    return copyField(MusicPlayerBridge::Application::Spotify, MusicPlayerBridge::Field::Title);
}

char* getVoxArtist()
{
    return copyField(MusicPlayerBridge::Application::Vox, MusicPlayerBridge::Field::Artist);
}

char* getVoxTitle()
{
    return copyField(MusicPlayerBridge::Application::Vox, MusicPlayerBridge::Field::Title);
}
