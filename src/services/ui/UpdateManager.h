#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "core/LastError.h"

class WebManager;

// Looks up whether a newer release exists: fetches the version document from the update
// server address, and when it lists a newer version shows the update dialog with the change
// notes of every newer version. The main window and the settings dialog each own one, made
// without parent. GUI thread: the request is asynchronous and its answer comes back here.
class UpdateManager : public QObject, public LastError
{
    Q_OBJECT

public:
    // Codes recorded through setLastError.
    static constexpr int kInvalidJson = 1;
    static constexpr int kWrongShape = 2;
    static constexpr int kRequestFailed = 3;

    // One entry of the version document.
    struct VersionInfo {
        QString version; // as the document gives it, suffix included
        QStringList changes;
    };

    UpdateManager();
    ~UpdateManager() override;

    // manual: asked for by the operator, who then also hears that nothing newer exists.
    void checkForUpdates(bool manual);

    static bool isNewerVersion(const QString& current, const QString& candidate);
    // Shows the dialog modally; "Download" opens the download page of the update server.
    void showUpdateDialog(const QString& currentVersion, const QString& newVersion, const QStringList& changeLines);

    // The versions of a version document newer than ours, newest first, with their notes cut
    // to a length the dialog lays out at once (each note and all together). Returns 0, or the
    // error code with *errorMessage set when the document is refused. Pure, so the fuzz
    // target reads documents as the reply handler does.
    static int readVersionDocument(const QByteArray& data, QList<VersionInfo>* newerVersions, QString* errorMessage);
    // "[version]" headings, each followed by that version's notes.
    static QStringList changeLinesOf(const QList<VersionInfo>& versions);

    // The address the version document and the download page hang off: the setting, else
    // the build's; without a trailing "/".
    static QString updateServerAddress();

    // Replaces the check's transfer time-out of 15 s; tests shorten it.
    void setTransferTimeout(int timeoutMs);

signals:
    // What a check came to, in one line for the window that asked: the newer version found,
    // that there is none, or why the check failed. Sent before any box of the check opens.
    void checkAnswered(const QString& answer);

public slots:
    void onDataAvailable(QString URL, QByteArray data);
    void onErrorOccurred(QString errorMessage);

private:
    // The update server's download page; empty when its address is refused.
    static QString downloadPage();
    // Tells the operator who asked that nothing newer exists; waits for the answer.
    static void showNoUpdateBox();

    WebManager* m_webManager = nullptr;
    bool m_isManual = false;
};
