#include "ClickableLabel.h"

#include <QMouseEvent>

ClickableLabel::ClickableLabel(QWidget* parent)
    : QLabel(parent)
{
}

void ClickableLabel::mousePressEvent(QMouseEvent* event)
{
    // Taken here and not passed on: the label's own press handling would start a selection.
    event->accept();
    emit clicked();
}
