#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

// The modal notice of a newer release: both versions, the change notes of every newer
// version, and "Download" (accepts) or "Close" (rejects). Every text from the update server
// is shown as plain text. Made by UpdateManager without parent; GUI thread.
class UpdateDialog : public QDialog
{
    Q_OBJECT

public:
    UpdateDialog(const QString& currentVersion, const QString& newVersion, const QStringList& changeLines,
                 QWidget* parent = nullptr);

    // "[x]" lines become "Version x:" headings with a blank line between versions, every
    // other line a bullet; each line of the result ends with a line break.
    static QString changeText(const QStringList& changeLines);
};
