// The microphone functions of Util, built with the platform's widget half because they ask its
// permission layer and answer a refusal with a box.
#include "core/Util.h"

#include <QMessageBox>
#include <QObject>

#include "platform/MicrophonePermission.h"

MicrophonePermissionStatus Util::checkMicrophonePermission()
{
    return MicrophonePermission::current().status();
}

QString Util::microphonePermissionStatusText()
{
    // There is no default branch, so a value outside the three listed leaves the switch and
    // reaches the "Unknown" return below.
    switch (checkMicrophonePermission()) {
    case MicrophonePermissionStatus::Undetermined:
        return QStringLiteral("Undetermined");
    case MicrophonePermissionStatus::Granted:
        return QStringLiteral("Granted");
    case MicrophonePermissionStatus::Denied:
        return QStringLiteral("Denied");
    }
    return QStringLiteral("Unknown");
}

void Util::requestMicrophonePermission()
{
    // The answer comes through the callback rather than as a return value. Only Denied leads to
    // the box; Granted and Undetermined end here without telling the user anything.
    MicrophonePermission::current().request([](MicrophonePermissionStatus status) {
        if (status != MicrophonePermissionStatus::Denied) {
            return;
        }
        QMessageBox::warning(nullptr, QObject::tr("Microphone Permission Required"),
                             QObject::tr("RAVIX needs microphone permission to use audio devices.\n\nPlease grant "
                                         "microphone permission in the system settings to use the application."),
                             QMessageBox::Ok);
        // The box is modal, so the settings open only after the user has closed it. Its return
        // value is ignored, so closing it in another way than with Ok opens them too.
        Util::openMicrophonePrivacySettings();
    });
}

void Util::openMicrophonePrivacySettings()
{
    MicrophonePermission::current().openPrivacySettings();
}
