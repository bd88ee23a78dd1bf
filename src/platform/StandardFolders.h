#pragma once

#include <QString>

#include "core/LastError.h"

// Folders of the user's session that Qt does not name in this version. The interface checks
// the answer; one implementation per system finds it. Used on the GUI thread.
class StandardFolders : public LastError
{
public:
    enum class ErrorCode : int {
        NoError = 0,
        NotAvailable = 1,
    };

    virtual ~StandardFolders() = default;

    // The layer for the system the program was built for.
    static StandardFolders& system();

    // The folder "RAVIX" for the program's log file inside the user's state folder; an empty
    // string, with the reason recorded, when the system gives no usable folder.
    QString logFolder();

protected:
    StandardFolders() = default;

    // The user's folder for state that outlives a run (logs, history); empty when unknown.
    virtual QString userStateFolder() const = 0;

private:
    static StandardFolders* createForSystem();
};
