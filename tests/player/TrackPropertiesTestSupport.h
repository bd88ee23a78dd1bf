#pragma once

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include "player/TimeSpinBox.h"
#include "player/TrackPropertiesDialog.h"

// Drives the track properties dialog through its widgets, as the operator would.
namespace TrackPropertiesTest {

inline QListWidget* libraryTags(const TrackPropertiesDialog* dialog)
{
    return dialog->findChild<QListWidget*>(QStringLiteral("tagListWidget"));
}

inline QListWidget* trackTags(const TrackPropertiesDialog* dialog)
{
    return dialog->findChild<QListWidget*>(QStringLiteral("trackTagListWidget"));
}

inline QPushButton* button(const TrackPropertiesDialog* dialog, const char* objectName)
{
    return dialog->findChild<QPushButton*>(QLatin1String(objectName));
}

// The Playback tab's button, which the form does not name.
inline QPushButton* reanalyzeButton(const TrackPropertiesDialog* dialog)
{
    for (QPushButton* candidate : dialog->findChildren<QPushButton*>()) {
        if (candidate->text() == QStringLiteral("Re-analyze")) {
            return candidate;
        }
    }
    return nullptr;
}

// The "Audio starts at:" field (index 0) or the "Audio ends at:" field (index 1).
inline TimeSpinBox* timeField(const TrackPropertiesDialog* dialog, int index)
{
    return dialog->findChildren<TimeSpinBox*>().value(index);
}

inline QStringList texts(const QListWidget* list)
{
    QStringList names;
    for (int row = 0; row < list->count(); ++row) {
        names << list->item(row)->text();
    }
    return names;
}

// Selects exactly the items of the list with these texts.
inline void select(QListWidget* list, const QStringList& names)
{
    list->clearSelection();
    for (int row = 0; row < list->count(); ++row) {
        if (names.contains(list->item(row)->text())) {
            list->item(row)->setSelected(true);
        }
    }
}

// Leaves the track with exactly these tags, assigned one by one in this order, this comment
// and these marks.
inline void answer(TrackPropertiesDialog* dialog, const QStringList& tagNames, const QString& comment,
                   double audioStart, double audioEnd)
{
    QListWidget* track = trackTags(dialog);
    track->selectAll();
    button(dialog, "unassignTagButton")->click();
    for (const QString& name : tagNames) {
        select(libraryTags(dialog), {name});
        button(dialog, "assignTagButton")->click();
    }
    dialog->findChild<QPlainTextEdit*>(QStringLiteral("commentEdit"))->setPlainText(comment);
    timeField(dialog, 0)->setValue(audioStart);
    timeField(dialog, 1)->setValue(audioEnd);
}

} // namespace TrackPropertiesTest
