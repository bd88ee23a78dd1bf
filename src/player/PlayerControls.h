#pragma once

#include <QString>

class QAbstractButton;

// The look and the availability rule of the LIVE and Cue buttons, which the decks and the
// soundboard share so the player's buttons read the same everywhere. GUI thread.
namespace PlayerControls {

// Style sheets for a checkable LIVE button and a checkable Cue button, set on the button itself.
QString onAirButtonStyleSheet();
QString cueButtonStyleSheet();

// Without a monitor device the Cue button is switched off (emitting its toggle), disabled and
// tells why in its tool tip; with one, it gets back the tool tip it had on the first call.
void setCueAvailable(QAbstractButton* cueButton, bool available);

} // namespace PlayerControls
