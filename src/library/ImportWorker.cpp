/*
 * Imports a list of audio files into the track library and its store, one after another. For each
 * path, process() has importFile() check the name, try a short decode, hash the content, look that
 * hash up in the database, copy the file into the store and insert its row, then reports the
 * result by signal. The database connection is opened and removed inside process(), so all SQL
 * must run on the thread that runs it. The two atomic flags are the state meant for other threads:
 * one asks the run to stop, the other tells that the database did not open.
 */
#include "library/ImportWorker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "audio/devices/FFmpegAudio.h"
#include "core/LibraryFiles.h"
#include "library/LibraryManager.h"

namespace {

// Qt finds connections by this name across the whole process, and adding a second one under it
// replaces the first, so two runs must not overlap.
const QString kConnectionName = QStringLiteral("ravix_import_worker");
constexpr int kProbeFrames = 3;
// Packets of other streams count towards this limit too, which bounds the reading in a file whose
// audio starts late or never.
constexpr int kProbePackets = 256;
constexpr int kMaxChannels = 64;

// Frees the probe's FFmpeg objects on every path.
struct ProbeState {
    // Every pointer starts null because the probe can return after any step, and the free
    // functions below accept a null object.
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVChannelLayout layout{};

    ~ProbeState()
    {
        av_channel_layout_uninit(&layout);
        av_packet_free(&packet);
        av_frame_free(&frame);
        swr_free(&resampler);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }
};

// An empty text means "no failure to report". Cancelled gives an empty text as well, so a caller
// has to test for it before taking empty as success.
QString storeOutcomeText(LibraryManager::StoreOutcome outcome)
{
    switch (outcome) {
    case LibraryManager::StoreOutcome::ReadFailed:
        return QStringLiteral("Read failed");
    case LibraryManager::StoreOutcome::Changed:
        return QStringLiteral("Source file changed");
    case LibraryManager::StoreOutcome::CannotCreateFolder:
        return QStringLiteral("Cannot create directory");
    case LibraryManager::StoreOutcome::CannotCreateFile:
        return QStringLiteral("Cannot create file");
    case LibraryManager::StoreOutcome::WriteFailed:
        return QStringLiteral("Write failed");
    case LibraryManager::StoreOutcome::CommitFailed:
        return QStringLiteral("Commit failed");
    case LibraryManager::StoreOutcome::Stored:
    case LibraryManager::StoreOutcome::AlreadyThere:
    case LibraryManager::StoreOutcome::Cancelled:
        break;
    }
    return QString();
}

// A file that vanished since it was probed is named as missing, not as unreadable.
QString openFailureText(const QString& path)
{
    return QFileInfo::exists(path) ? QStringLiteral("Cannot open file") : QStringLiteral("File does not exist");
}

} // namespace

ImportWorker::ImportWorker(const QString& dbFolder, const QString& trackStorePath, const QStringList& filePaths,
                           QObject* parent)
    : QObject(parent)
    , m_dbFolder(dbFolder)
    , m_trackStorePath(trackStorePath)
    , m_filePaths(filePaths)
{
    // Lets an entry travel in a queued signal, which Qt needs when the receiver lives on another
    // thread.
    qRegisterMetaType<ImportWorker::ImportedEntry>();
}

void ImportWorker::cancel()
{
    // Has to be called directly from the other thread: a queued call would wait until process()
    // had returned. process() does not clear the flag, so a worker cancelled beforehand ends
    // before its first file.
    m_cancel.store(true);
}

bool ImportWorker::hasOpenFailed() const
{
    // Tells a database that would not open from a run in which every file failed, as both end with
    // finished(0, 0, total).
    return m_hasOpenFailed.load();
}

// Files not reached after a cancel appear in no count. With ten files, two imported, one duplicate
// and a cancel while the fourth is hashed, the end is finished(2, 1, 0).
void ImportWorker::process()
{
    const int total = static_cast<int>(m_filePaths.size());
    int imported = 0;
    int duplicates = 0;
    int failed = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnectionName);
        db.setDatabaseName(QDir(m_dbFolder).filePath(QString::fromLatin1(LibraryFiles::kDatabaseFileName)));
        if (!db.open()) {
            // The handle is emptied first, since Qt warns about removing a connection that is
            // still referenced. In the normal path the inner block's end does the same.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(kConnectionName);
            // Set before the signal, so a slot of finished already reads the right value.
            m_hasOpenFailed.store(true);
            emit finished(0, 0, total);
            return;
        }
        // Another connection may hold the database lock; SQLite then retries for up to 5000 ms
        // before the statement fails as busy.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA busy_timeout=5000"));
        // No batch transaction: each insert commits on its own, so the GUI thread's
        // connection never waits for more than one insert.
        for (int i = 0; i < total; ++i) {
            if (m_cancel.load()) {
                break;
            }
            const QString& path = m_filePaths.at(i);
            emit progress(i + 1, total, QFileInfo(path).fileName());
            ImportedEntry entry;
            entry.sourcePath = path;
            // False means cancelled, not failed: the half-handled entry is dropped without a
            // fileImported signal.
            if (!importFile(kConnectionName, entry)) {
                break;
            }
            if (entry.imported) {
                ++imported;
            } else if (entry.duplicate) {
                ++duplicates;
            } else {
                ++failed;
            }
            emit fileImported(entry);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(kConnectionName);
    emit finished(imported, duplicates, failed);
}

// Returns true for every settled result, failures included, with the details in entry; false is
// kept for a cancel. The cheap checks come first, so an unsuitable file is turned away before its
// content is read in full.
bool ImportWorker::importFile(const QString& connectionName, ImportedEntry& entry)
{
    const QFileInfo info(entry.sourcePath);
    // Only regular files, links followed: opening a FIFO, or a link to one, blocks until a
    // writer comes, and the cancel flag is never looked at again; a device never ends.
    if (!info.isFile()) {
        entry.error = QStringLiteral("File does not exist");
        return true;
    }
    // The store's own rule, so it never holds a name its readers refuse.
    const QString extension = info.suffix().toLower();
    if (!LibraryManager::isWritableStoreExtension(extension)) {
        entry.error = QStringLiteral("Unsupported file name extension");
        return true;
    }
    const QString probeError = probeAudioFile(entry.sourcePath);
    if (!probeError.isEmpty()) {
        entry.error = probeError;
        return true;
    }
    // This one size governs both passes, the change check and the database row.
    const qint64 byteCount = info.size();
    QFile source(entry.sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        entry.error = openFailureText(entry.sourcePath);
        return true;
    }
    // Two passes, never the whole file in memory: the hash names the content and decides
    // whether it is new, then the copy is hashed again on its way into the store.
    const LibraryManager::SourceHash hashed = LibraryManager::hashSource(&source, byteCount, &m_cancel);
    source.close();
    if (hashed.outcome == LibraryManager::HashOutcome::Cancelled) {
        return false;
    }
    if (hashed.outcome != LibraryManager::HashOutcome::Hashed) {
        entry.error = QStringLiteral("Read failed");
        return true;
    }

    // Fetches the connection process() opened; false keeps Qt from opening it here.
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    QSqlQuery lookup(db);
    lookup.prepare(QStringLiteral("SELECT uid FROM tracks WHERE source_hash = ? LIMIT 1"));
    lookup.addBindValue(hashed.hash);
    // Content decides, not the name. Two identical files in one list are caught too: the first
    // one's row is already committed when the second is looked up.
    if (lookup.exec() && lookup.next()) {
        entry.duplicate = true;
        entry.duplicateUid = lookup.value(0).toInt();
        entry.error = QStringLiteral("Duplicate");
        return true;
    }
    // Ends the SELECT, so no read statement stays active on the connection during the copy.
    lookup.finish();

    if (!source.open(QIODevice::ReadOnly)) {
        entry.error = openFailureText(entry.sourcePath);
        return true;
    }
    const LibraryManager::StoreOutcome stored =
        LibraryManager::storeSource(&source, byteCount, m_trackStorePath, hashed.hash, extension, &m_cancel);
    source.close();
    // Tested before the text below, which is empty for a cancel and would let the insert go ahead.
    if (stored == LibraryManager::StoreOutcome::Cancelled) {
        return false;
    }
    // AlreadyThere passes as success, so a copy left in the store without a row can still get one.
    const QString storeError = storeOutcomeText(stored);
    if (!storeError.isEmpty()) {
        entry.error = storeError;
        return true;
    }
    // A file still being written (a download, a recording) passes both passes with the part
    // written when the import began, and would stand in the library for the whole track. The
    // copy stays in the store unnamed, as a removed track's file does.
    const QFileInfo afterCopy(entry.sourcePath);
    // A new QFileInfo is needed because info caches its values. The time is compared as well as
    // the size: a file rewritten in place can keep its length.
    if (afterCopy.size() != byteCount || afterCopy.lastModified() != info.lastModified()) {
        entry.error = storeOutcomeText(LibraryManager::StoreOutcome::Changed);
        return true;
    }

    QSqlQuery insert(db);
    // Values are bound by position, so the calls below must follow the column order; the hash is
    // bound twice, for source_hash and file_hash.
    insert.prepare(QStringLiteral("INSERT INTO tracks (file_name, source_path, extension, date_added, file_size, "
                                  "source_hash, file_hash) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    insert.addBindValue(info.fileName());
    insert.addBindValue(entry.sourcePath);
    insert.addBindValue(extension);
    insert.addBindValue(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    insert.addBindValue(byteCount);
    insert.addBindValue(hashed.hash);
    insert.addBindValue(hashed.hash);
    // Autocommit: a successful exec includes the commit.
    if (!insert.exec()) {
        entry.error = QStringLiteral("DB insert failed: ") + insert.lastError().text();
        return true;
    }
    entry.uid = insert.lastInsertId().toInt();
    entry.imported = true;
    return true;
}

// Returns an empty string when the file can be decoded, otherwise the reason. It runs real packets
// through decoder and resampler, because a readable header does not prove that the audio behind it
// decodes.
QString ImportWorker::probeAudioFile(const QString& path)
{
    ProbeState s;
    if (FFmpegAudio::openLocalInput(&s.format, path) < 0) {
        return QStringLiteral("Unrecognized or corrupt media file");
    }
    if (avformat_find_stream_info(s.format, nullptr) < 0) {
        return QStringLiteral("Could not read stream information");
    }
    const AVCodec* codec = nullptr;
    const int streamIndex = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (streamIndex < 0 || codec == nullptr) {
        return QStringLiteral("No decodable audio stream found");
    }
    s.decoder = avcodec_alloc_context3(codec);
    if (s.decoder == nullptr) {
        return QStringLiteral("Could not allocate decoder");
    }
    if (avcodec_parameters_to_context(s.decoder, s.format->streams[streamIndex]->codecpar) < 0) {
        return QStringLiteral("Could not initialize decoder parameters");
    }
    if (avcodec_open2(s.decoder, codec, nullptr) < 0) {
        return QStringLiteral("Could not open audio decoder");
    }
    // Checked after the open, since a decoder may set its rate, format and channels only then.
    if (s.decoder->sample_rate <= 0) {
        return QStringLiteral("Invalid sample rate (%1 Hz)").arg(s.decoder->sample_rate);
    }
    if (s.decoder->sample_fmt == AV_SAMPLE_FMT_NONE) {
        return QStringLiteral("Unknown sample format");
    }
    const int channels = s.decoder->ch_layout.nb_channels;
    if (channels < 1) {
        return QStringLiteral("Invalid channel count (%1)").arg(channels);
    }
    if (channels > kMaxChannels) {
        return QStringLiteral("Unsupported channel count (%1)").arg(channels);
    }
    // An unspecified layout carries just a channel count, so the default for that count stands in,
    // such as stereo for 2.
    if (s.decoder->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
        if (av_channel_layout_copy(&s.layout, &s.decoder->ch_layout) < 0) {
            return QStringLiteral("Could not read channel layout");
        }
    } else {
        av_channel_layout_default(&s.layout, channels);
    }
    if (FFmpegAudio::allocPlanarFloatResampler(&s.resampler, s.decoder->sample_rate, 2, &s.layout,
                                               s.decoder->sample_fmt, s.decoder->sample_rate)
        < 0) {
        return QStringLiteral("Channel layout / format not supported by resampler");
    }
    if (swr_init(s.resampler) < 0) {
        return QStringLiteral("Could not initialize audio resampler");
    }
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (s.packet == nullptr || s.frame == nullptr) {
        return QStringLiteral("Could not allocate decode buffers");
    }

    const QString undecodable = QStringLiteral("Audio stream could not be decoded");
    const bool planar = av_sample_fmt_is_planar(s.decoder->sample_fmt) != 0;
    int frames = 0;
    QByteArray left;
    QByteArray right;
    for (int packets = 0; frames < kProbeFrames && packets < kProbePackets; ++packets) {
        if (av_read_frame(s.format, s.packet) < 0) {
            // End of file and a read error both stop the loop; the frames decoded so far decide
            // the result.
            break;
        }
        if (s.packet->stream_index != streamIndex) {
            av_packet_unref(s.packet);
            continue;
        }
        const int sent = avcodec_send_packet(s.decoder, s.packet);
        av_packet_unref(s.packet);
        // A full decoder cannot be the cause here: the loop below drains it after each packet,
        // unless the frame limit ends both loops.
        if (sent < 0) {
            return undecodable;
        }
        while (frames < kProbeFrames) {
            const int received = avcodec_receive_frame(s.decoder, s.frame);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                break;
            }
            if (received < 0) {
                return undecodable;
            }
            // Planar audio has one plane per channel, interleaved audio a single one: six channels
            // mean six checks or one.
            const int planes = planar ? channels : 1;
            for (int plane = 0; plane < planes; ++plane) {
                if (s.frame->extended_data == nullptr || s.frame->extended_data[plane] == nullptr) {
                    av_frame_unref(s.frame);
                    return undecodable;
                }
            }
            // An upper bound for the output. For 1152 samples each buffer gets 1152 * 4 = 4608
            // bytes; the converted audio is thrown away, as only success matters.
            const int outputCount = swr_get_out_samples(s.resampler, s.frame->nb_samples);
            if (outputCount > 0) {
                left.resize(qsizetype(outputCount) * qsizetype(sizeof(float)));
                right.resize(left.size());
                uint8_t* outputs[2] = {reinterpret_cast<uint8_t*>(left.data()),
                                       reinterpret_cast<uint8_t*>(right.data())};
                const int converted = swr_convert(s.resampler, outputs, outputCount,
                                                  const_cast<const uint8_t**>(s.frame->extended_data),
                                                  s.frame->nb_samples);
                if (converted < 0) {
                    av_frame_unref(s.frame);
                    return undecodable;
                }
            }
            av_frame_unref(s.frame);
            ++frames;
        }
    }
    if (frames == 0) {
        return QStringLiteral("No audio could be decoded from file");
    }
    return QString();
}
