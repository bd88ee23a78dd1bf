#pragma once

#include <functional>

#include <QString>

class QWidget;

// Prepares a folder from which a second, isolated RAVIX runs ("-d" on that folder): copies of
// the settings file and its side files, optionally of the music library and the player's
// automatic show, and the launcher that starts RAVIX there. GUI thread only; every dialog is
// modal with the given parent.
void createInstanceDirectory(QWidget* parent);

// True without any action when the source does not exist; otherwise replaces the destination
// with a copy of the source.
bool copyFileReplacing(const QString& source, const QString& destination);

// Copies a folder with everything below it. Symbolic links are copied as links with their
// text unchanged and never followed, so a loop or a link to "/" can neither stall the copy nor
// pull in files from elsewhere. A destination inside the source is refused. The first failing
// entry ends the walk with false; what was copied before it stays.
bool copyDirectoryRecursively(const QString& source, const QString& destination);

// Asks for the target folder; an empty answer cancels. The default shows QFileDialog;
// tests put a prompt of their own in its place (an empty function restores the default).
using InstanceFolderPrompt =
    std::function<QString(QWidget* parent, const QString& title, const QString& startFolder)>;
void setInstanceFolderPrompt(InstanceFolderPrompt prompt);
