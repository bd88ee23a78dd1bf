// A file made of the bytes, opened by the file source (local files and formats only), its
// tags and cover read, and decoded to the graph's format; the decoding stops after a bound
// of output, so each input takes bounded time.

#include <vector>

#include "FuzzSupport.h"
#include "audio/devices/APFileSourceNode.h"

namespace {

constexpr int kSampleRate = 48000;
constexpr int kChannelCount = 2;
constexpr int kBlockFrames = 4096;
// Sixty seconds of output at most per input.
constexpr int kMaxBlocks = 60 * kSampleRate / kBlockFrames;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    static const QString path = FuzzSupport::scratchPath(QStringLiteral("input"));
    static APFileSourceNode* node = new APFileSourceNode(kSampleRate, kChannelCount, 0.02f);
    if (!FuzzSupport::writeFile(path, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)))) {
        return 0;
    }
    if (node->openFile(path, true) != APFileSourceNode::NoError) {
        return 0;
    }
    node->getMetadata();
    std::vector<float> left(kBlockFrames);
    std::vector<float> right(kBlockFrames);
    float* channels[kChannelCount] = {left.data(), right.data()};
    for (int block = 0; block < kMaxBlocks; ++block) {
        const int frameCount = node->readAudioData(channels, kBlockFrames);
        RAVIX_FUZZ_CHECK(frameCount >= 0 && frameCount <= kBlockFrames);
        if (frameCount == 0) {
            break;
        }
    }
    node->closeFile();
    return 0;
}
