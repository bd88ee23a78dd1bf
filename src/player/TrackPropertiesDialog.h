#pragma once

#include <optional>

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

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

// The track properties dialog as far as the player needs it: modal with OK and Cancel, the
// track's title, the two analysis signals and the five values the player reads back after
// acceptance. It has no editing fields yet; the values are the record's own unless answers
// were set (by a test answering the dialog), and it writes nothing itself.
class TrackPropertiesDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TrackPropertiesDialog(const TrackPropertiesInfo& info, QWidget* parent = nullptr);

    const TrackPropertiesInfo& info() const { return m_info; }

    // The library ids of the track's tags: the answered ones, else the record's tag names
    // looked up in the library (names that are no library tag are dropped).
    QList<int> trackTagUids() const;
    QStringList trackTagNames() const;
    QString comment() const;
    double audioStart() const;
    double audioEnd() const;

    // What the operator would have entered.
    void setAnswers(const QList<int>& tagUids, const QStringList& tagNames, const QString& comment, double audioStart,
                    double audioEnd);

signals:
    void silenceAnalysisStarted(QString displayName);
    void silenceAnalysisFinished(QString displayName);

private:
    struct Answers {
        QList<int> tagUids;
        QStringList tagNames;
        QString comment;
        double audioStart = 0.0;
        double audioEnd = 0.0;
    };

    TrackPropertiesInfo m_info;
    std::optional<Answers> m_answers;
};
