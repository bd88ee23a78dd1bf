#pragma once

#include <QLabel>

// A text label that reports presses of any mouse button, so a view can be switched by a
// click on its value. GUI thread; owned by its parent widget.
class ClickableLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ClickableLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
