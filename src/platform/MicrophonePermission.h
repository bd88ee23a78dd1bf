#pragma once

#include <functional>
#include <memory>

// The answers the operating system can give about microphone access.
enum class MicrophonePermissionStatus : int {
    Undetermined = 0,
    Granted = 1,
    Denied = 2,
};

// The operating system's microphone permission and its privacy settings page. The process has
// one layer, made by the factory for the system the program was built for; tests put a layer of
// their own in its place to stand in for the user's answer. GUI thread only.
class MicrophonePermission
{
public:
    using Completion = std::function<void(MicrophonePermissionStatus)>;

    virtual ~MicrophonePermission() = default;

    // The process's layer, created on first use.
    static MicrophonePermission& current();
    // Replaces the process's layer; a null pointer goes back to the system's own.
    static void replaceCurrent(std::unique_ptr<MicrophonePermission> layer);

    virtual MicrophonePermissionStatus status() const = 0;
    // Asks the system; the completion runs later from the event loop, never inside this call.
    virtual void request(Completion completion) = 0;
    virtual void openPrivacySettings() = 0;

protected:
    MicrophonePermission() = default;

private:
    static std::unique_ptr<MicrophonePermission> createForSystem();
};
