#pragma once

#include <optional>

#include <QString>

// The effect setters take values from the settings file as it was read, and a damaged or
// hand-edited file can hold NaN, Inf or numbers no control offers. Each setter passes its value
// through here before the value reaches a coefficient, so one bad entry cannot silence the
// station or make a node allocate without bound.
namespace EffectParameter {

// The value a setter may use: none for a value that is not finite (the setter keeps what it
// had), otherwise the value limited to lowest..highest. Both cases log a warning that names the
// setter (where) and the value; a value already in range passes quietly.
std::optional<double> usable(const QString& where, double value, double lowest, double highest);

} // namespace EffectParameter
