/*
 * Styles the LIVE and Cue buttons, switches the Cue button with the presence of a monitor device
 * and moves a level meter from one sink to another. The functions keep no state themselves: the
 * Cue button's own tool tip lives in a dynamic property on that button, and the sink feeding a
 * meter in the caller's QPointer, which turns null when the sink is deleted.
 */
#include "player/PlayerControls.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QVariant>

#include "audio/graph/APSignalSinkNode.h"
#include "ui/widgets/MeterFeed.h"
#include "ui/widgets/VUMeterWidget.h"

namespace PlayerControls {

namespace {

// Keeps the tool tip of an available control while it shows the reason it is disabled.
constexpr char kOriginalToolTipProperty[] = "originalToolTip";

} // namespace

QString onAirButtonStyleSheet()
{
    return QStringLiteral("QPushButton { background-color: #2d2d2d; border: 1px solid #444444; border-radius: 4px; "
                          "color: #aaaaaa; padding: 2px 4px; }"
                          "QPushButton:checked { background-color: #cc2222; color: white; }"
                          "QPushButton:hover:!checked { background-color: #3d3d3d; }");
}

QString cueButtonStyleSheet()
{
    return QStringLiteral("QPushButton { background-color: transparent; border: 1px solid #444444; border-radius: 4px; "
                          "padding: 4px; image: url(:/images/images/headphone-white.png); }"
                          "QPushButton:checked { background-color: rgb(0, 180, 0); }"
                          "QPushButton:hover:!checked { background-color: #3d3d3d; }"
                          "QPushButton:disabled { background-color: transparent; "
                          "image: url(:/images/images/headphone-gray.png); }");
}

void setCueAvailable(QAbstractButton* cueButton, bool available)
{
    if (cueButton == nullptr) {
        return;
    }
    // A button that is already unchecked emits no toggle here.
    if (!available) {
        cueButton->setChecked(false);
    }
    cueButton->setEnabled(available);
    // Saved once, before the text is replaced below; saving on every call would, after one
    // unavailable call, store the reason as the original.
    if (!cueButton->property(kOriginalToolTipProperty).isValid()) {
        cueButton->setProperty(kOriginalToolTipProperty, cueButton->toolTip());
    }
    cueButton->setToolTip(available ? cueButton->property(kOriginalToolTipProperty).toString()
                                    : QCoreApplication::translate("PlayerControls", "No monitor device selected"));
}

void connectMeter(QPointer<APSignalSinkNode>& feedingSink, APSignalSinkNode* sink, VUMeterWidget* meter)
{
    // The old sink must be disconnected before feedingSink is overwritten, as no other reference
    // to it is held here.
    if (feedingSink != sink) {
        MeterFeed::disconnect(feedingSink, meter);
    }
    feedingSink = sink;
    if (sink == nullptr) {
        meter->startDecay();
        return;
    }
    MeterFeed::connect(sink, meter);
}

} // namespace PlayerControls
