// The update server's version document as the update check reads it. Whatever the bytes,
// the document is refused with one of the three known records or yields only versions newer
// than the program's own, newest first, each heading its notes in the change lines, and the
// change text holds one line per change line plus the blank lines between versions.

#include <QStringList>

#include "FuzzSupport.h"
#include "core/Version.h"
#include "services/ui/UpdateDialog.h"
#include "services/ui/UpdateManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<UpdateManager::VersionInfo> versions;
    QString errorMessage;
    const int code = UpdateManager::readVersionDocument(bytes, &versions, &errorMessage);

    switch (code) {
    case 0:
        RAVIX_FUZZ_CHECK(errorMessage.isEmpty());
        break;
    case UpdateManager::kInvalidJson:
        RAVIX_FUZZ_CHECK(errorMessage.startsWith(QLatin1String("Failed to parse JSON: ")));
        RAVIX_FUZZ_CHECK(versions.isEmpty());
        return 0;
    case UpdateManager::kWrongShape:
        RAVIX_FUZZ_CHECK(errorMessage == QLatin1String("JSON is not an object")
                         || errorMessage == QLatin1String("JSON does not contain 'versions' array"));
        RAVIX_FUZZ_CHECK(versions.isEmpty());
        return 0;
    default:
        RAVIX_FUZZ_CHECK(false);
    }

    const QString own = QString::fromLatin1(Ravix::kVersion);
    qsizetype changeCount = 0;
    for (qsizetype i = 0; i < versions.size(); ++i) {
        RAVIX_FUZZ_CHECK(UpdateManager::isNewerVersion(own, versions.at(i).version));
        if (i > 0) {
            RAVIX_FUZZ_CHECK(!UpdateManager::isNewerVersion(versions.at(i - 1).version, versions.at(i).version));
        }
        changeCount += versions.at(i).changes.size();
    }
    const QStringList lines = UpdateManager::changeLinesOf(versions);
    RAVIX_FUZZ_CHECK(lines.size() == versions.size() + changeCount);
    const QString text = UpdateDialog::changeText(lines);
    RAVIX_FUZZ_CHECK(text.isEmpty() == lines.isEmpty());
    RAVIX_FUZZ_CHECK(text.isEmpty() || text.endsWith(QLatin1Char('\n')));
    // A note may hold line breaks of its own, so this is a lower bound.
    RAVIX_FUZZ_CHECK(text.count(QLatin1Char('\n')) >= lines.size());
    return 0;
}
