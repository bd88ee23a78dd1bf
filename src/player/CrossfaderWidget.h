#pragma once

#include <QWidget>

class FloatSlider;

namespace Ui {
class CrossfaderWidget;
}

// The panel between the two decks: the crossfader slider under its title, deck A's label on
// the left and deck B's on the right. A view only: the player window reads the slider and
// decides what its position does to the decks' gains. GUI thread; owned by the player window.
class CrossfaderWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CrossfaderWidget(QWidget* parent = nullptr);
    ~CrossfaderWidget() override;

    // Positions 0 (deck A only) to 10000 (deck B only).
    FloatSlider* getCrossfaderSlider() const;

private:
    Ui::CrossfaderWidget* ui = nullptr;
};
