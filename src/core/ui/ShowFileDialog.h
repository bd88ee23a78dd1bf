#pragma once

#include <functional>

#include <QString>

class QWidget;

// The file dialog that picks a show file to play, shared by everything that lets the operator
// choose one, so they all offer the same filter and tests can put their own prompt in its place.
// GUI thread only.
namespace ShowFileDialog {

// "RAVIX Show Files (*.rvs *.ravixshow)": the files a show can be loaded from.
QString openFilter();

// Asks for an existing file; an empty answer cancels. The default shows QFileDialog; tests put a
// prompt of their own in its place (an empty function restores the default).
using OpenPrompt =
    std::function<QString(QWidget* parent, const QString& title, const QString& startFolder, const QString& filter)>;
void setOpenPrompt(OpenPrompt prompt);
QString getOpenFileName(QWidget* parent, const QString& title, const QString& startFolder, const QString& filter);

} // namespace ShowFileDialog
