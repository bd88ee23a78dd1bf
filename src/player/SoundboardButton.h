#pragma once

#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

class QContextMenuEvent;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QMouseEvent;
class QPaintEvent;

// One soundboard pad: paints its track's title, length and cover, and while it plays the
// time left with a progress bar. A click is reported for a pad that holds a file; a drag
// hands its track to another pad, and the pad it came from is emptied once the move is
// done. It takes only tracks of this program's library: another pad's record (its file path
// looked up again by uid) or a single library track. GUI thread.
class SoundboardButton : public QWidget
{
    Q_OBJECT

public:
    explicit SoundboardButton(QWidget* parent = nullptr);

    void setTrack(int uid, const QString& filePath, const QString& title, double durationSeconds);
    void clear();
    int getUid() const { return m_uid; }
    QString getFilePath() const { return m_filePath; }
    QString getTitle() const { return m_title; }
    double getDuration() const { return m_duration; }
    bool isEmpty() const { return m_uid == 0; }
    void setPlaying(bool playing);
    bool isPlaying() const { return m_playing; }
    // Clamped to 0..1.
    void setProgress(double fraction);
    double getProgress() const { return m_progress; }
    // The length the pad shows: the time left while it plays ("-00:08"), else the whole
    // length, empty without one.
    QString durationText() const;

    // Whether pads paint their covers; one switch for every pad.
    static void setShowCoverArt(bool show);
    static bool showCoverArt();
    // mm:ss of whole seconds, rounded; minutes go past 59, a negative length reads 00:00.
    static QString formatDuration(double seconds);

    QSize sizeHint() const override;

signals:
    void clicked();
    // A single track of this program's library was dropped: its uid.
    void libraryRowDropped(int uid);
    // Never emitted: pads refuse files dropped from outside, which are not library tracks.
    void fileUrlDropped(QString filePath);
    void padDataDropped(int uid, QString filePath, QString title, double duration);
    // The track left this pad: moved to another pad, or "Clear Pad" was chosen.
    void draggedOut();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // What a drag over this pad carries, as far as the pad is concerned.
    enum class DropKind {
        Refused,       // not from this program, unreadable, this pad's own, or a stale track
        PadRecord,     // another pad's track the library still holds
        LibraryTrack,  // one track of this library
        SeveralTracks, // of this library, but a pad holds one
    };
    struct DropCheck {
        DropKind kind = DropKind::Refused;
        int uid = 0;
        QString filePath; // the library's stored file for a pad record
        QString title;
        double durationSeconds = 0.0;
    };

    bool holdsFile() const { return !m_filePath.isEmpty(); }
    void setDropHighlight(bool highlighted);
    void startDrag();
    DropCheck checkDrop(const QDropEvent* event) const;
    DropCheck checkPadRecord(const QDropEvent* event) const;

    int m_uid = 0; // 0: empty pad
    QString m_filePath;
    QString m_title;
    double m_duration = 0.0; // seconds
    QPixmap m_cover;
    bool m_playing = false;
    bool m_dropHighlight = false;
    double m_progress = 0.0; // 0..1
    QPoint m_dragStartPos;

    static bool s_showCoverArt;
};
