#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class ShowListItemDelegate;

namespace Ui {
class ShowListWidget;
}

// The player window's show list: the table of the show's tracks and a bar with the show
// menu, Play/Stop Show, the playback order, the automatic crossfade, next track, pause after
// the current track, the statistics line and the remove button. A view only: the player
// window fills the table, acts on the buttons, moves and drops the rows, and tells the panel
// its show state, which the panel shows without keeping it. Delete and Backspace on the table
// click the remove button. GUI thread; owned by the player window.
class ShowListWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ShowListWidget(QWidget* parent = nullptr);
    ~ShowListWidget() override;

    QTableWidget* getShowTable() const;
    QPushButton* getMenuButton() const;
    QPushButton* getPlayStopButton() const;
    QPushButton* getNextButton() const;
    QPushButton* getCrossfadeButton() const;
    QPushButton* getRemoveSelectedButton() const;
    QPushButton* getPauseAfterTrackButton() const;
    QComboBox* getOrderComboBox() const;
    QLabel* getStatsLabel() const;
    ShowListItemDelegate* getItemDelegate() const;

    void setShowPlaying(bool playing);
    void setPlayButtonHighlighted(bool on);
    // pausedAfterTrack wins over pauseArmed.
    void setPauseAfterTrackState(bool pauseArmed, bool pausedAfterTrack);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Ui::ShowListWidget* ui = nullptr;
    ShowListItemDelegate* m_itemDelegate = nullptr;
};
