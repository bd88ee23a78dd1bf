// The quiet setter of Util for SliderSpinBoxWidget, built with the widgets library so the
// core library does not depend on it.
#include "core/Util.h"

#include "ui/widgets/SliderSpinBoxWidget.h"

void Util::setValueQuietly(SliderSpinBoxWidget* widget, double value)
{
    if (!widget) {
        return;
    }
    // The widget emits only from the slots that follow its inner controls, so blocking the
    // widget itself is enough.
    const bool wasBlocked = widget->blockSignals(true);
    widget->setValue(value);
    widget->blockSignals(wasBlocked);
}
