#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// A round status lamp drawn with gradients: off (0), on (1) or blinking (2) in a chosen
// colour; other states are kept and change nothing else. It has no size hint of its own: the
// owner gives it a square or wider area. GUI thread; owned by its parent widget.
class LEDWidget : public QWidget
{
    Q_OBJECT

public:
    explicit LEDWidget(QWidget* parent = nullptr);

    void setColor(const QColor& color);
    QColor color() const;
    void setState(int state);
    int state() const;
    bool isLit() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color = Qt::green;
    int m_state = 0;
    bool m_isLit = false;
    QTimer m_blinkTimer;
};
