#pragma once

#include <QString>

class LibraryManager;
class SettingsManager;

// Where the music library lives: its database in the settings' library folder (the instance
// folder, or else the track store itself), its files in the track store. The main window
// applies this at start-up and the settings dialog whenever the operator moves the track
// store, so both always open the same library for the same settings.
namespace LibraryLocation {

// The settings' library folder with forward slashes and without the trailing "/".
QString databaseFolder(const SettingsManager& settings);

// Points the library at the database folder of the settings and at the track store. A new
// database folder closes the library that was open; nothing is opened here.
void apply(LibraryManager* library, const SettingsManager& settings, const QString& trackStorePath);

} // namespace LibraryLocation
