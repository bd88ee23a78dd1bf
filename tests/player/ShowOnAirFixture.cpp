// Prepares an instance folder for the show-on-air program test, with the program's own writers:
// the settings file (one Icecast station "Studio" with an MP3 encoder, the player's title as
// the song, the command server on loopback, a scheduled show start and stop), the library with
// the given audio files stored under their titles, and a show file that lists them in order.
//
//   ShowOnAirFixture --instance DIR --icecast-port N --source-password PW --mount /M
//                    --command-port N --start HH:mm:ss --stop HH:mm:ss --show FILE
//                    --artist TEXT --duration SECONDS FILE=TITLE...
//
// Prints one line "stored TITLE<TAB>PATH" per track: the library's own copy of the file, which
// is the one the player opens. Exit code 0 on success, 1 with the reason on stderr.

#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTime>

#include "core/EncoderCodec.h"
#include "core/SettingsManager.h"
#include "library/LibraryLocation.h"
#include "library/LibraryManager.h"
#include "player/PlayerWindow.h"

namespace {

constexpr int kSampleRate = 48000;
constexpr int kChannelCount = 2;
constexpr int kBitDepth = 16;
constexpr int kMp3BitRate = 128; // kbit/s
constexpr double kCrossfadeSeconds = 2.0;
constexpr int kLogLevelDebug = 4;

int failWith(const QString& reason)
{
    std::fprintf(stderr, "ShowOnAirFixture: %s\n", qPrintable(reason));
    return 1;
}

SettingsManager::SchedulerSettings schedulerEntry(const QString& name, int action, const QTime& time,
                                                  const QString& showFile)
{
    SettingsManager::SchedulerSettings entry;
    entry.name = name;
    entry.schedulerAction = action;
    entry.schedulerInterval = SettingsManager::Daily;
    entry.time = time;
    entry.isEnabled = true;
    entry.allStreamers = true;
    entry.withStreaming = true;
    entry.useSpecificShowFile = !showFile.isEmpty();
    entry.showFilePath = showFile;
    return entry;
}

void writeSettings(SettingsManager& settings, const QCommandLineParser& options, const QString& trackStore)
{
    settings.setDefaultSettings();
    // The instance starts with the input device chosen here, not with the system's default.
    settings.audioSettings.defaultInputDeviceInitialized = true;
    settings.audioSettings.sampleRate = kSampleRate;
    settings.audioSettings.input1.deviceName = QStringLiteral("[JACK Audio Connection Kit] system");
    settings.audioSettings.monitor.deviceName.clear();
    settings.miscSettings.logLevel = kLogLevelDebug;
    settings.miscSettings.checkForUpdates = false;

    SettingsManager::ServerSettings server;
    server.name = QStringLiteral("Local Icecast");
    server.serverType = 1;
    server.address = QStringLiteral("127.0.0.1");
    server.port = options.value(QStringLiteral("icecast-port")).toUInt();
    server.mountpoint = options.value(QStringLiteral("mount"));
    server.user = QStringLiteral("source");
    server.password = options.value(QStringLiteral("source-password"));
    settings.servers = {server};

    SettingsManager::EncoderSettings encoder;
    encoder.name = QStringLiteral("MP3 128");
    encoder.codec = static_cast<int>(EncoderCodec::MP3);
    encoder.mp3.bitRate = kMp3BitRate;
    encoder.mp3.sampleRate = kSampleRate;
    settings.encoders = {encoder};
    settings.recordSettings.encoderName = encoder.name;

    SettingsManager::StationSettings station;
    station.name = QStringLiteral("Studio");
    station.serverName = server.name;
    station.encoderName = encoder.name;
    station.isEnabled = true;
    settings.stations = {station};

    settings.songUpdateSettings.updateFromRavixPlayer = true;
    settings.songUpdateSettings.ravixPlayerOutputFormat = QStringLiteral("%ARTIST% - %TITLE%");

    settings.playerSettings.trackStorePath = trackStore;
    settings.playerSettings.crossfadeEnabled = true;
    settings.playerSettings.crossfadeDuration = kCrossfadeSeconds;
    settings.playerSettings.playbackMode = 0;

    settings.networkControlSettings.allowFrom = QStringLiteral("Local only");
    settings.networkControlSettings.port = options.value(QStringLiteral("command-port")).toInt();

    const QString showFile = options.value(QStringLiteral("show"));
    settings.schedulers = {
        schedulerEntry(QStringLiteral("Evening"), SettingsManager::StartShow,
                       QTime::fromString(options.value(QStringLiteral("start")), QStringLiteral("HH:mm:ss")), showFile),
        schedulerEntry(QStringLiteral("Evening end"), SettingsManager::StopShow,
                       QTime::fromString(options.value(QStringLiteral("stop")), QStringLiteral("HH:mm:ss")), QString()),
    };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser options;
    for (const char* name : {"instance", "icecast-port", "source-password", "mount", "command-port", "start", "stop",
                             "show", "artist", "duration"}) {
        options.addOption(QCommandLineOption(QLatin1String(name), QString(), QStringLiteral("value")));
    }
    options.addPositionalArgument(QStringLiteral("tracks"), QStringLiteral("FILE=TITLE, in show order"));
    options.process(application);

    const QString instance = QFileInfo(options.value(QStringLiteral("instance"))).absoluteFilePath();
    const QString trackStore = instance + QStringLiteral("/tracks");
    if (!QDir().mkpath(trackStore)) {
        return failWith(QStringLiteral("cannot create %1").arg(trackStore));
    }
    for (const char* time : {"start", "stop"}) {
        if (!QTime::fromString(options.value(QLatin1String(time)), QStringLiteral("HH:mm:ss")).isValid()) {
            return failWith(QStringLiteral("--%1 is not HH:mm:ss").arg(QLatin1String(time)));
        }
    }

    SettingsManager* settings = SettingsManager::instance();
    settings->setInstanceDirectory(instance);
    if (settings->init(instance + QStringLiteral("/RAVIX.ini")) != SettingsManager::Success) {
        return failWith(QStringLiteral("cannot open the settings file in %1").arg(instance));
    }
    writeSettings(*settings, options, trackStore);
    if (settings->saveToFile() != SettingsManager::Success) {
        return failWith(QStringLiteral("cannot write the settings file"));
    }

    LibraryManager* library = LibraryManager::instance();
    LibraryLocation::apply(library, *settings, trackStore);
    if (!library->open()) {
        return failWith(QStringLiteral("cannot open the library in %1").arg(instance));
    }
    PlayerWindow::ShowDocument show;
    show.libraryId = library->getLibraryId();
    const QString artist = options.value(QStringLiteral("artist"));
    const double seconds = options.value(QStringLiteral("duration")).toDouble();
    for (const QString& argument : options.positionalArguments()) {
        const QString file = argument.section(QLatin1Char('='), 0, 0);
        const QString title = argument.section(QLatin1Char('='), 1);
        const LibraryManager::AddTrackResult added = library->addTrack(file);
        if (added.uid <= 0) {
            return failWith(QStringLiteral("%1 not stored: %2").arg(file, added.error));
        }
        // Title and duration as an import would set them, so the player's scan has nothing
        // left to read.
        library->updateTrackMetadata(added.uid, title, artist, QString(), seconds, kSampleRate, kChannelCount, kBitDepth,
                                     QStringLiteral("pcm_s16le"));
        const LibraryTrack track = library->getTrack(added.uid);
        show.entries.append({added.uid, track.sourceHash});
        std::printf("stored %s\t%s\n", qPrintable(title),
                    qPrintable(library->getTrackFilePath(track.fileHash, track.extension)));
    }
    library->close();

    QSaveFile showFile(options.value(QStringLiteral("show")));
    if (!showFile.open(QIODevice::WriteOnly) || showFile.write(PlayerWindow::writeShowDocument(show)) < 0 ||
        !showFile.commit()) {
        return failWith(QStringLiteral("cannot write the show file: %1").arg(showFile.errorString()));
    }
    return 0;
}
