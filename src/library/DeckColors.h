#pragma once

#include <QColor>

// The player-wide colours of the two decks. The deck frames, the waveform views and the deck
// badges of the library and show list tables all take them from here, so a track's deck reads
// the same colour everywhere.
namespace DeckColors {
inline const QColor A{224, 112, 32}; // #e07020
inline const QColor B{32, 144, 192}; // #2090c0
} // namespace DeckColors
