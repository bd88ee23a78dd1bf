#pragma once

#include <QString>

// The start-up options, handed from the start-up code to the main window. It lives on the
// start-up function's stack for the whole run and is passed by const reference. The cleaned
// forms have invisible formatting characters removed; the raw forms are kept so the main
// window can log what was cleaned.
struct CommandLineArgs {
    QString configFilePath;
    QString rawConfigFilePath;
    // Absolute once the directory exists.
    QString instanceDirectory;
    QString rawInstanceDirectory;
    bool newConfig = false;
};
