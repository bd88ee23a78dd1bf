#pragma once

#include "platform/MicrophonePermission.h"

// Linux desktops have no per-application microphone permission: audio devices are open to
// every program of the user, so the answer is always Granted and there is no page to open.
class MicrophonePermissionLinux : public MicrophonePermission
{
public:
    MicrophonePermissionStatus status() const override;
    void request(Completion completion) override;
    void openPrivacySettings() override;
};
