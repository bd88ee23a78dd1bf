#include "core/SettingsManagerKeys.h"

#include <algorithm>

#include <QDebug>
#include <QStringList>

namespace SettingsKeys {

int beginBoundedReadArray(QSettings& file, const QString& name)
{
    // QSettings keeps entry i of an array under the group "i", counting from 1. Only names it
    // would itself look up count; "01" or "-3" are not entries.
    int highestEntry = 0;
    file.beginGroup(name);
    const QStringList entryGroups = file.childGroups();
    file.endGroup();
    for (const QString& group : entryGroups) {
        bool isNumber = false;
        const int entry = group.toInt(&isNumber);
        if (isNumber && entry > 0 && QString::number(entry) == group) {
            highestEntry = std::max(highestEntry, entry);
        }
    }

    const QString arrayPath = file.group().isEmpty() ? name : file.group() + QLatin1Char('/') + name;
    const int declaredCount = file.beginReadArray(name);
    if (declaredCount <= highestEntry) {
        // A size the file can hold is kept: entries missing in between read as defaults.
        return declaredCount;
    }
    qWarning().noquote() << QStringLiteral("Settings array %1 declares %2 entries but the file holds %3; reading %3")
                                .arg(arrayPath)
                                .arg(declaredCount)
                                .arg(highestEntry);
    return highestEntry;
}

} // namespace SettingsKeys
