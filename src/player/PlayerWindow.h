#pragma once

#include <QString>

// The Audio Player's window. So far only where it keeps the automatic copy of the open show,
// which the instance creator copies from the same place. GUI thread.
class PlayerWindow
{
public:
    // "autosave.ravixshow" in the instance directory, else in the writable application data
    // folder; the folder is created when missing.
    static QString getAutosaveShowPath();
};
