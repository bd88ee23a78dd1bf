#pragma once

#include "core/LibraryFiles.h"

// The music library. For now only the names the layers below it need, which the settings
// store defines (core/LibraryFiles.h) and the library carries as its own.
class LibraryManager : public LibraryFiles
{
};
