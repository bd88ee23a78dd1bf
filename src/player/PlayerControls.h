#pragma once

#include <QPointer>
#include <QString>

class APSignalSinkNode;
class QAbstractButton;
class VUMeterWidget;

// The look and the availability rule of the LIVE and Cue buttons, and the feed of the level
// meter, which the decks and the soundboard share so the player's controls read and behave
// the same everywhere. GUI thread.
namespace PlayerControls {

// Style sheets for a checkable LIVE button and a checkable Cue button, set on the button itself.
QString onAirButtonStyleSheet();
QString cueButtonStyleSheet();

// Without a monitor device the Cue button is switched off (emitting its toggle), disabled and
// tells why in its tool tip; with one, it gets back the tool tip it had on the first call.
void setCueAvailable(QAbstractButton* cueButton, bool available);

// Feeds the meter from the sink's blocks instead of from feedingSink, the sink that fed it so
// far, which becomes the new one. Without a sink the meter falls to its floor.
void connectMeter(QPointer<APSignalSinkNode>& feedingSink, APSignalSinkNode* sink, VUMeterWidget* meter);

} // namespace PlayerControls
