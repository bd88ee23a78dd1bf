#pragma once

#include "platform/StandardFolders.h"

// The XDG base directories of Linux desktops, read from the environment.
class StandardFoldersXdg : public StandardFolders
{
protected:
    QString userStateFolder() const override;
};
