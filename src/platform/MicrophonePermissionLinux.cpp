/*
 * Answers for Linux with a fixed status, which request delivers through the event loop.
 */
#include "MicrophonePermissionLinux.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>

std::unique_ptr<MicrophonePermission> MicrophonePermission::createForSystem()
{
    return std::make_unique<MicrophonePermissionLinux>();
}

MicrophonePermissionStatus MicrophonePermissionLinux::status() const
{
    return MicrophonePermissionStatus::Granted;
}

// Needs the application object to exist, as the call is queued to it; the answer is taken now, not
// when the completion runs.
void MicrophonePermissionLinux::request(Completion completion)
{
    // Callers expect the answer from the event loop, as a real permission prompt gives it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [completion = std::move(completion), answer = status()]() {
            // Calling an empty std::function would throw, so a request without a completion is
            // simply dropped.
            if (completion) {
                completion(answer);
            }
        },
        Qt::QueuedConnection);
}

void MicrophonePermissionLinux::openPrivacySettings()
{
    qInfo() << "Microphone privacy settings are not available on this system";
}
