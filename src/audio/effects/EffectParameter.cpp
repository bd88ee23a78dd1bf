/*
 * Screens a number before an effect uses it: non-finite is refused, out of range is limited.
 */
#include "audio/effects/EffectParameter.h"

#include <algorithm>
#include <cmath>

#include <QDebug>

namespace EffectParameter {

std::optional<double> usable(const QString& where, double value, double lowest, double highest)
{
    // Must come before the clamp: NaN compares false with both limits, so std::clamp would hand it
    // back unchanged.
    if (!std::isfinite(value)) {
        qWarning().noquote() << QStringLiteral("%1: value %2 refused").arg(where).arg(value);
        return std::nullopt;
    }
    // Requires lowest <= highest.
    const double limited = std::clamp(value, lowest, highest);
    if (limited != value) {
        qWarning().noquote() << QStringLiteral("%1: value %2 out of range, %3 used")
                                    .arg(where)
                                    .arg(value, 0, 'g', 6)
                                    .arg(limited, 0, 'g', 6);
    }
    return limited;
}

} // namespace EffectParameter
