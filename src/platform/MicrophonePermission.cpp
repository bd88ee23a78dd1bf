/*
 * Keeps the process's one permission layer in a function-local static, filled on demand by
 * current.
 */
#include "MicrophonePermission.h"

namespace {

std::unique_ptr<MicrophonePermission>& currentLayer()
{
    static std::unique_ptr<MicrophonePermission> layer;
    return layer;
}

} // namespace

MicrophonePermission& MicrophonePermission::current()
{
    std::unique_ptr<MicrophonePermission>& layer = currentLayer();
    if (!layer) {
        layer = createForSystem();
    }
    return *layer;
}

void MicrophonePermission::replaceCurrent(std::unique_ptr<MicrophonePermission> layer)
{
    // Destroys the previous layer, so references taken from current before this call must no
    // longer be used.
    currentLayer() = std::move(layer);
}
