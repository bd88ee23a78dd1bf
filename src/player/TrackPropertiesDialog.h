#pragma once

#include <optional>

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "player/SilenceTimes.h"

class QListWidget;
class QPushButton;
class TimeSpinBox;
template <typename T>
class QFutureWatcher;

namespace Ui {
class TrackPropertiesDialog;
}

// What the player hands the properties dialog about one library track: the player's own
// record for the names, duration, path, comment, tags and silence marks, the library's row
// for the technical data.
struct TrackPropertiesInfo {
    int uid = 0;
    QString title;
    QString artist;
    QString album;
    double duration = 0.0; // seconds
    QString codec;
    int sampleRate = 0; // 0 or less: no value
    int channels = 0;
    int bitDepth = 0;
    qint64 fileSize = 0; // bytes
    QString dateAdded;
    QString filePath;
    QString comment;
    QStringList tags;
    double silenceStartEnd = 0.0; // seconds at which the audio starts
    double silenceEndStart = 0.0; // seconds at which the audio ends
};

// One library track's technical data (read-only), its tags and comment, and the marks where
// its audio starts and ends, with a re-analysis in the thread pool. The dialog writes
// nothing of the track: the player reads the values back after OK. Tags it creates or deletes
// change the library at once. GUI thread only.
class TrackPropertiesDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TrackPropertiesDialog(const TrackPropertiesInfo& info, QWidget* parent = nullptr);
    ~TrackPropertiesDialog() override;

    // The library ids and names of "This track's tags", in list order.
    QList<int> trackTagUids() const;
    QStringList trackTagNames() const;
    QString comment() const;
    double audioStart() const;
    double audioEnd() const;
    // The names of the tags this dialog deleted from the library, so the player can drop them
    // from its other tracks whether or not the dialog was accepted.
    QStringList deletedTagNames() const { return m_deletedTagNames; }

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void silenceAnalysisStarted(QString displayName);
    void silenceAnalysisFinished(QString displayName);

public slots:
    void onReanalyze();

private:
    void fillInfoTab(const TrackPropertiesInfo& info);
    void fillTagLists(const QStringList& trackTags);
    void buildPlaybackTab(const TrackPropertiesInfo& info);
    void updateTagButtons();
    void assignSelectedTags();
    void unassignSelectedTags();
    void createTag();
    void deleteSelectedTags();
    void onAnalysisFinished();
    void showWarning(const QString& text);

    Ui::TrackPropertiesDialog* m_ui = nullptr;
    int m_uid = 0;
    QString m_filePath;
    QString m_displayName;
    double m_duration = 0.0;
    TimeSpinBox* m_audioStartEdit = nullptr;
    TimeSpinBox* m_audioEndEdit = nullptr;
    QPushButton* m_reanalyzeButton = nullptr;
    // A child of the dialog: a result that arrives after the dialog is gone reaches nobody.
    QFutureWatcher<std::optional<SilenceTimes>>* m_analysisWatcher = nullptr;
    QStringList m_deletedTagNames;
};
