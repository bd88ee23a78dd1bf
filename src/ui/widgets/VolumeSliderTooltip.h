#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

class QSlider;

// Shows a slider's value as a gain in dB beside its handle, and sets the slider to unity gain
// on a left double-click. Lives as the slider's child and event filter. GUI thread.
class VolumeSliderTooltip : public QObject
{
    Q_OBJECT

public:
    // unityValue: the slider value that means 0 dB.
    VolumeSliderTooltip(QSlider* slider, int unityValue);

    bool eventFilter(QObject* watched, QEvent* event) override;
    QString volumeText(int value) const;
    // Where the tooltip goes for the slider's current state, in global coordinates.
    QPoint tooltipPosition() const;

public slots:
    void showTooltip();

private:
    QPointer<QSlider> m_slider;
    int m_unityValue = 0;
};
