#include "services/ui/UpdateManager.h"

#include <algorithm>

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>
#include <QVersionNumber>

#include "core/SettingsManager.h"
#include "core/Util.h"
#include "core/Version.h"
#include "core/WebManager.h"

namespace {

// A hung update server would otherwise keep the request open as long as the program runs.
const int kTransferTimeoutMs = 15000;
// The transfer time-out only measures silence: a server that trickles its document would
// hold the check for as long as it goes on. The whole request, redirects included, ends here.
const int kRequestDeadlineMs = 15000;
// The document lists a few versions; anything near this size is not one, and over plain
// http anyone on the path could send it.
const qint64 kMaxDocumentBytes = 1024 * 1024;
const char kDocumentPath[] = "/currentVersion.json";
const char kDownloadPath[] = "/download/";
// Set by a packager at configure time (cmake -DRAVIX_UPDATE_URL=...); empty otherwise.
const char kBuildUpdateUrl[] = RAVIX_UPDATE_URL;
const char kNoVersionsArrayText[] = "JSON does not contain 'versions' array";
const char kNoAddressText[] = "No update server address is set";
// The dialog lays its texts out on the GUI thread, and a single line of a few hundred
// kilobytes takes seconds there. A version is a few numbers and a short suffix; a longer text
// is no version. Notes keep their start, enough to read, with an ellipsis for what was cut.
const qsizetype kMaxVersionChars = 64;
const qsizetype kMaxChangeChars = 1000;
const qsizetype kMaxChangesTotalChars = 50000;
const QChar kEllipsis(0x2026);

QString productName()
{
    return QString::fromLatin1(Ravix::kProductName);
}

QString ownVersion()
{
    return QString::fromLatin1(Ravix::kVersion);
}

// The first charCount characters and an ellipsis; a surrogate pair is kept whole or dropped.
QString cutWithEllipsis(const QString& text, qsizetype charCount)
{
    return Util::leftWholeCharacters(text, charCount) + kEllipsis;
}

// Once the notes of the newer versions, newest first, have used up the total, a version's
// next note is cut to what is left and the rest are dropped; a version keeps an ellipsis in
// place of its notes so it does not read as one without changes.
void limitChangesInTotal(QList<UpdateManager::VersionInfo>* versions)
{
    qsizetype remainingChars = kMaxChangesTotalChars;
    for (UpdateManager::VersionInfo& info : *versions) {
        for (qsizetype i = 0; i < info.changes.size(); ++i) {
            const QString change = info.changes.at(i);
            if (change.size() <= remainingChars) {
                remainingChars -= change.size();
                continue;
            }
            info.changes[i] = cutWithEllipsis(change, remainingChars);
            info.changes.erase(info.changes.begin() + i + 1, info.changes.end());
            remainingChars = 0;
            break;
        }
    }
}

// Why nothing may be requested from the address; empty when it is usable.
QString refusalOf(const QString& address)
{
    if (address.isEmpty()) {
        return QString::fromLatin1(kNoAddressText);
    }
    // Anything else (a file, an ftp server, a relative path) would make the check read
    // what it was never meant to.
    const QString scheme = QUrl(address).scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return QStringLiteral("The update server address is not an http or https address");
    }
    return QString();
}

} // namespace

UpdateManager::UpdateManager()
    : m_webManager(new WebManager)
{
    connect(m_webManager, &WebManager::dataAvailable, this, &UpdateManager::onDataAvailable);
    connect(m_webManager, &WebManager::errorOccurred, this, &UpdateManager::onErrorOccurred);
    m_webManager->setUserAgent(QString::fromLatin1(Ravix::kUserAgent));
    m_webManager->setTransferTimeout(kTransferTimeoutMs);
    m_webManager->setRequestDeadline(kRequestDeadlineMs);
    m_webManager->setMaxBodySize(kMaxDocumentBytes);
    // The document is trusted for its server's sake: a redirect to another host, scheme or
    // port would have the check show someone else's versions and notes as ours.
    m_webManager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

UpdateManager::~UpdateManager()
{
    delete m_webManager;
}

void UpdateManager::checkForUpdates(bool manual)
{
    m_isManual = manual;
    qDebug() << "Checking for updates...";
    const QString address = updateServerAddress();
    const QString refusal = refusalOf(address);
    if (!refusal.isEmpty()) {
        if (manual) {
            onErrorOccurred(refusal);
        } else {
            qDebug().noquote() << "Update check skipped:" << refusal;
        }
        return;
    }
    m_webManager->get(address + QLatin1String(kDocumentPath));
}

bool UpdateManager::isNewerVersion(const QString& current, const QString& candidate)
{
    return QVersionNumber::compare(QVersionNumber::fromString(candidate), QVersionNumber::fromString(current)) > 0;
}

QString UpdateManager::downloadPage()
{
    // Always ours, never an address from the document.
    const QString address = updateServerAddress();
    return refusalOf(address).isEmpty() ? address + QLatin1String(kDownloadPath) : QString();
}

int UpdateManager::readVersionDocument(const QByteArray& data, QList<VersionInfo>* newerVersions,
                                       QString* errorMessage)
{
    newerVersions->clear();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *errorMessage = QStringLiteral("Failed to parse JSON: %1").arg(parseError.errorString());
        return kInvalidJson;
    }
    if (!document.isObject()) {
        *errorMessage = QStringLiteral("JSON is not an object");
        return kWrongShape;
    }
    const QJsonValue versions = document.object().value(QLatin1String("versions"));
    if (!versions.isArray()) {
        *errorMessage = QString::fromLatin1(kNoVersionsArrayText);
        return kWrongShape;
    }

    const QString current = ownVersion();
    const QJsonArray entries = versions.toArray();
    for (const QJsonValue& entry : entries) {
        if (!entry.isObject() || !entry.toObject().contains(QLatin1String("version"))) {
            continue;
        }
        const QJsonObject object = entry.toObject();
        // A number or anything else that is no text reads as "", which is never newer.
        // A text too long for a version is skipped like any other that is not one.
        const QString version = object.value(QLatin1String("version")).toString();
        if (version.size() > kMaxVersionChars || !isNewerVersion(current, version)) {
            continue;
        }
        VersionInfo info;
        info.version = version;
        const QJsonArray changes = object.value(QLatin1String("changes")).toArray();
        for (const QJsonValue& change : changes) {
            if (change.isString()) {
                const QString text = change.toString();
                info.changes.append(text.size() > kMaxChangeChars ? cutWithEllipsis(text, kMaxChangeChars) : text);
            }
        }
        newerVersions->append(info);
    }
    std::sort(newerVersions->begin(), newerVersions->end(), [](const VersionInfo& a, const VersionInfo& b) {
        return isNewerVersion(b.version, a.version);
    });
    limitChangesInTotal(newerVersions);
    return 0;
}

QStringList UpdateManager::changeLinesOf(const QList<VersionInfo>& versions)
{
    QStringList lines;
    for (const VersionInfo& info : versions) {
        lines.append(QStringLiteral("[%1]").arg(info.version));
        lines.append(info.changes);
    }
    return lines;
}

QString UpdateManager::updateServerAddress()
{
    QString address = SettingsManager::instance()->miscSettings.updateServerUrl.trimmed();
    if (address.isEmpty()) {
        address = QString::fromUtf8(kBuildUpdateUrl).trimmed();
    }
    while (address.endsWith(QLatin1Char('/'))) {
        address.chop(1);
    }
    return address;
}

void UpdateManager::setTransferTimeout(int timeoutMs)
{
    m_webManager->setTransferTimeout(timeoutMs);
}

void UpdateManager::onDataAvailable(QString URL, QByteArray data)
{
    // The address may carry a password or a query of the operator's; the log gets neither.
    qDebug().noquote() << QStringLiteral("Received data from %1").arg(Util::maskedUrl(QUrl(URL)));
    QList<VersionInfo> newerVersions;
    QString errorMessage;
    const int code = readVersionDocument(data, &newerVersions, &errorMessage);
    if (code != 0) {
        setLastError(errorMessage, code, LogLevel::Critical);
        emit checkAnswered(errorMessage);
        if (errorMessage == QLatin1String(kNoVersionsArrayText)) {
            qDebug() << "JSON missing 'versions' array";
        }
        return;
    }

    const QString current = ownVersion();
    const QString latest = newerVersions.isEmpty() ? QString() : newerVersions.first().version;
    qDebug().noquote() << QStringLiteral("Your version: %1").arg(current);
    qDebug().noquote() << QStringLiteral("Latest version: %1").arg(latest);
    if (!latest.isEmpty() && isNewerVersion(current, latest)) {
        qDebug() << "Update available!";
        emit checkAnswered(tr("%1 %2 is available.").arg(productName(), latest));
        showUpdateDialog(current, latest, changeLinesOf(newerVersions));
        return;
    }
    emit checkAnswered(tr("%1 is up to date.").arg(productName()));
    if (m_isManual) {
        showNoUpdateBox();
    } else {
        qDebug() << "No update available";
    }
}

void UpdateManager::onErrorOccurred(QString errorMessage)
{
    setLastError(QStringLiteral("Network error occurred while checking for updates\n") + errorMessage, kRequestFailed,
                 LogLevel::Critical);
    emit checkAnswered(errorMessage == QLatin1String(kNoAddressText) ? tr("No update server is set.") : errorMessage);
}
