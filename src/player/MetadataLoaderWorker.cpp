/*
 * Reads a list of audio files one after another and hands the results on in batches by signal.
 * setTracks stores the list and clears the cancel flag; process then walks the list on the thread
 * that calls it, with one local node reopened for each file, and joins the tags and figures from
 * the node with the marks from the silence detection. The static deal and idealThreadCount touch
 * no worker, so a caller can use them to size and split a scan beforehand.
 */
#include "player/MetadataLoaderWorker.h"

#include <QFileInfo>
#include <QThread>

#include "audio/devices/APFileSourceNode.h"
#include "player/WaveformAnalyzer.h"

namespace {

std::atomic_int idealThreadCountOverride{0};

// The node only opens and describes files: its rate, layout and block size never matter.
constexpr int kNodeSampleRate = 48000;
constexpr int kNodeChannels = 2;
constexpr float kNodeBlockDuration = 0.05f;

} // namespace

MetadataLoaderWorker::MetadataLoaderWorker(QObject* parent)
    : QObject(parent)
{
    // A local static is initialised once, however many workers are built, even from several
    // threads.
    static const bool registered = [] {
        qRegisterMetaType<MetadataResult>();
        qRegisterMetaType<QList<MetadataResult>>();
        return true;
    }();
    Q_UNUSED(registered);
}

void MetadataLoaderWorker::setTracks(const QList<MetadataRequest>& tracks, int batchSize)
{
    m_tracks = tracks;
    m_batchSize = qMax(1, batchSize);
    m_cancel = false;
}

int MetadataLoaderWorker::idealThreadCount()
{
    const int count = idealThreadCountOverride.load();
    return count > 0 ? count : QThread::idealThreadCount();
}

void MetadataLoaderWorker::setIdealThreadCountOverride(int count)
{
    idealThreadCountOverride = qMax(0, count);
}

QList<QList<MetadataRequest>> MetadataLoaderWorker::deal(const QList<MetadataRequest>& requests, int workerCount)
{
    QList<QList<MetadataRequest>> dealt(qMax(1, workerCount));
    for (qsizetype i = 0; i < requests.size(); ++i) {
        // Seven requests for three workers give the indices 0 3 6, 1 4 and 2 5; with fewer
        // requests than workers the last lists stay empty.
        dealt[i % dealt.size()].append(requests.at(i));
    }
    return dealt;
}

void MetadataLoaderWorker::process()
{
    APFileSourceNode node(kNodeSampleRate, kNodeChannels, kNodeBlockDuration);
    QList<MetadataResult> pending;
    for (const MetadataRequest& request : std::as_const(m_tracks)) {
        if (m_cancel) {
            break;
        }
        // The node records why a file failed; a track it cannot read is simply left out.
        if (node.openFile(request.filePath, true) == APFileSourceNode::NoError) {
            const APFileSourceNode::Metadata tags = node.getMetadata();
            MetadataResult result;
            result.uid = request.uid;
            result.title = tags.title;
            result.artist = tags.artist;
            result.album = tags.album;
            result.coverArt = tags.coverArt;
            result.duration = node.getDuration();
            result.sampleRate = node.getFileSampleRate();
            result.channels = node.getFileChannelCount();
            result.bitDepth = node.getBitsPerSample();
            result.codec = node.getCodecName();
            emit analyzingFile(result.title.isEmpty() ? QFileInfo(request.filePath).baseName() : result.title);
            // Without a detection result both marks keep their 0.0.
            if (const auto silence =
                    WaveformAnalyzer::detectSilence(request.filePath, result.duration, m_silenceThresholdDb)) {
                result.silenceStartEnd = silence->silenceStartEnd;
                result.silenceEndStart = silence->silenceEndStart;
            }
            node.closeFile();
            pending.append(result);
        }
        // Only readable files count: with a batch size of 5, twelve of them go out as 5, 5 and 2.
        if (pending.size() >= m_batchSize) {
            emit batchReady(pending);
            pending.clear();
        }
    }
    // A cancelled scan comes through here too, so results already gathered are still delivered
    // before finished.
    if (!pending.isEmpty()) {
        emit batchReady(pending);
    }
    emit finished();
}
