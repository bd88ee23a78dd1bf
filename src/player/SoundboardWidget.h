#pragma once

#include <array>

#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

class APFileSourceNode;
class APGainNode;
class APSignalSinkNode;
class QGridLayout;
class SoundboardButton;
class VUMeterWidget;

namespace Ui {
class SoundboardWidget;
}

// The player's soundboard: four banks of sixteen pads, each holding one library track, played
// one at a time through the soundboard's file source node. A click plays a pad from its
// start, a second click stops it, a click on another pad cuts over at once; there is no
// overlap and no fade. The whole board has a fader on its gain node, a level meter, and LIVE
// and Cue buttons whose effect on the mix the player window decides. The nodes are borrowed
// from the processing graph and handed over again after every graph build. GUI thread.
class SoundboardWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBankCount = 4;
    static constexpr int kPadsPerBank = 16;

    explicit SoundboardWidget(QWidget* parent = nullptr);
    ~SoundboardWidget() override;

    void setSourceNode(APFileSourceNode* node);
    void setGainNode(APGainNode* node);
    void setSignalSinkNode(APSignalSinkNode* node);

    void stopPlayback();
    bool isCueActive() const;
    void setCueActive(bool active);
    void setCueAvailable(bool available);
    bool isOnAir() const;

    // Ignored for a bank or pad out of range; a playing pad stops first.
    void setPad(int bank, int pad, int uid, const QString& filePath, const QString& title, double durationSeconds);
    // Empties every pad of that track, in all banks.
    void clearPadsWithUid(int uid);
    void clearAllPads();
    void setShowCoverArt(bool show);
    // The 64 pad uids, bank 0 pads 0 to 15 first; 0 for an empty pad.
    QList<int> getPadUids() const;

signals:
    void onAirChanged(bool on);
    void cueChanged(bool on);
    // A single library track was dropped on a pad: its uid.
    void padLibraryRowDropped(int bank, int pad, int uid);
    // A clicked pad's file could not be opened; the pad stays as it was, unlit.
    void padFileOpenFailed(const QString& filePath);

private slots:
    void onPadClicked(int bank, int pad);
    void onPlaybackFinished();
    void updateProgress();
    void takePadData(int bank, int pad, int uid, QString filePath, QString title, double durationSeconds);
    void clearPad(int bank, int pad);
    void applyVolume();

private:
    void createBankPads(int bank, QWidget* tab);
    bool isPlayingPad(int bank, int pad) const { return bank == m_playingBank && pad == m_playingPad; }
    static bool isValidPad(int bank, int pad);

    Ui::SoundboardWidget* ui = nullptr;
    std::array<std::array<SoundboardButton*, kPadsPerBank>, kBankCount> m_pads{};
    std::array<QGridLayout*, kBankCount> m_bankGrids{};
    // Borrowed from the processing graph, which may delete them in a rebuild.
    QPointer<APFileSourceNode> m_sourceNode;
    QPointer<APGainNode> m_gainNode;
    QPointer<APSignalSinkNode> m_signalSinkNode;
    VUMeterWidget* m_vuMeter = nullptr;
    // The pad that plays, -1 and -1 for none; always set and reset together.
    int m_playingBank = -1;
    int m_playingPad = -1;
    QTimer m_progressTimer;
};
