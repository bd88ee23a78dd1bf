#pragma once

#include <QList>
#include <QObject>

#include "core/LastError.h"

// The update check. So far it only keeps the checks it was asked for; looking up versions
// comes with the online services. Made once by the main window without parent and never
// deleted. GUI thread.
class UpdateManager : public QObject, public LastError
{
    Q_OBJECT

public:
    UpdateManager();
    ~UpdateManager() override;

    // manual: asked for from the menu rather than at start-up.
    void checkForUpdates(bool manual);

    // The manual flag of every check asked for, in order.
    const QList<bool>& requestedChecks() const { return m_requestedChecks; }

private:
    QList<bool> m_requestedChecks;
};
