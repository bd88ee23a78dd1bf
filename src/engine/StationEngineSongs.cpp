// The song title on its way out: to one station's streamer (and, for the codecs that carry
// it, into its stream), to the Link server's contributor count, and into the protocol file.

#include "engine/StationEngine.h"

#include "core/SettingsManager.h"
#include "encoders/Encoder.h"
#include "engine/NotificationType.h"
#include "link/RavixSourceServer.h"
#include "link/RavixSrtStreamer.h"
#include "metadata/SongProtocolWriter.h"
#include "streaming/Streamer.h"

namespace {

// Hands a new song title to the places that show or store it, and sets up the writer of the
// protocol file. A title for a station goes to its streamer, and also to its encoder when the
// codec is Vorbis, Opus or FLAC. The protocol writer is made once and then takes its values from
// the settings at each update.
bool carriesSongInStream(EncoderCodec codec)
{
    return codec == EncoderCodec::Vorbis || codec == EncoderCodec::Opus || codec == EncoderCodec::FLAC;
}

} // namespace

// Has to run before updateSongProtocolSettings, which needs the writer; the engine is the writer's
// parent and deletes it.
void StationEngine::setupSongProtocol()
{
    m_songProtocolWriter = new SongProtocolWriter(this);
    updateSongProtocolSettings();
}

void StationEngine::updateSongProtocolSettings()
{
    // The assert stops a debug build; a release build just returns and leaves the settings
    // unapplied.
    if (m_songProtocolWriter == nullptr) {
        Q_ASSERT_X(false, "updateSongProtocolSettings", "setupSongProtocol makes the writer first");
        return;
    }
    const SettingsManager::SongProtocolSettings& protocol = SettingsManager::instance()->songProtocolSettings;
    m_songProtocolWriter->setEnabled(protocol.writeProtocolFile);
    m_songProtocolWriter->setFolder(protocol.folder);
    m_songProtocolWriter->setFileName(protocol.fileName);
    m_songProtocolWriter->setSongFormat(protocol.songFormat);
    m_songProtocolWriter->setDelimiter(protocol.delimiter);
}

void StationEngine::deliverSong(Streamer* streamer, Encoder* encoder, const QString& song)
{
    // A station released meanwhile (rebuilt list) has no streamer any more.
    if (streamer == nullptr) {
        return;
    }
    // A Link station gets the title as metadata and leaves here, so neither the encoder nor the
    // SongUpdated notification below is reached for it.
    if (streamer->getServerType() == RavixSrtStreamer::kServerType) {
        if (auto* linkStreamer = qobject_cast<RavixSrtStreamer*>(streamer)) {
            linkStreamer->sendMetadata(song);
        }
        return;
    }
    streamer->updateSong(song);
    // The encoder may be null; the streamer is still updated and the notification still sent.
    if (encoder != nullptr && carriesSongInStream(encoder->getCodec())) {
        encoder->setNewSong(song);
    }
    notifyEvent(NotificationType::SongUpdated);
}

void StationEngine::writeSongProtocol(const QString& song, int totalListenerCount)
{
    if (m_songProtocolWriter != nullptr && m_songProtocolWriter->isEnabled()) {
        m_songProtocolWriter->writeSong(song, totalListenerCount);
    }
}

// Without a source server or a connected client the count is dropped, not kept for later.
void StationEngine::forwardListenerCountToLink(int listenerCount)
{
    if (m_ravixSourceServer != nullptr && m_ravixSourceServer->isClientConnected()) {
        m_ravixSourceServer->sendListenerCount(listenerCount);
    }
}
