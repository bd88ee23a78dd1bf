/*
 * Supplies the show file filter and asks for a show file, through a replaceable prompt if one is
 * set and through QFileDialog otherwise.
 */
#include "core/ui/ShowFileDialog.h"

#include <utility>

#include <QCoreApplication>
#include <QFileDialog>

namespace {

ShowFileDialog::OpenPrompt& openPrompt()
{
    // One prompt for the whole process; it starts empty, so getOpenFileName uses QFileDialog until
    // setOpenPrompt is called.
    static ShowFileDialog::OpenPrompt prompt;
    return prompt;
}

} // namespace

namespace ShowFileDialog {

QString openFilter()
{
    return QCoreApplication::translate("ShowFileDialog", "RAVIX Show Files (*.rvs *.ravixshow)");
}

void setOpenPrompt(OpenPrompt prompt)
{
    openPrompt() = std::move(prompt);
}

QString getOpenFileName(QWidget* parent, const QString& title, const QString& startFolder, const QString& filter)
{
    if (openPrompt()) {
        return openPrompt()(parent, title, startFolder, filter);
    }
    return QFileDialog::getOpenFileName(parent, title, startFolder, filter);
}

} // namespace ShowFileDialog
