#include "player/TimeSpinBox.h"

#include <algorithm>
#include <cmath>

#include <QRegularExpression>

namespace {

constexpr int kFieldSecondsPerHour = 3600;
constexpr int kFieldSecondsPerMinute = 60;
constexpr int kMaxMilliseconds = 999;
// Beyond this many digits the power of ten would overflow a double.
constexpr int kMaxFractionDigits = 300;
// Far beyond any track, yet well inside what the whole-second arithmetic below can hold.
constexpr double kLongestFieldSeconds = 1e12;

// A number group that does not fit an int counts 0, so an absurd hours group cannot wrap
// into a plausible time.
int timeGroupValue(const QString& digits)
{
    bool ok = false;
    const int value = digits.toInt(&ok);
    return ok ? value : 0;
}

} // namespace

TimeSpinBox::TimeSpinBox(QWidget* parent)
    : QDoubleSpinBox(parent)
{
}

QValidator::State TimeSpinBox::validate(QString& input, int& pos) const
{
    Q_UNUSED(pos)
    // Every group needs a digit: "1:2:" or "::" would otherwise be taken and read as 0.
    static const QRegularExpression acceptable(QStringLiteral("^\\d{1,2}:\\d{1,2}:\\d{1,2}(\\.\\d{0,3})?$"));
    static const QRegularExpression intermediate(QStringLiteral("^[\\d:.]*$"));
    const QString trimmed = input.trimmed();
    if (acceptable.match(trimmed).hasMatch()) {
        return QValidator::Acceptable;
    }
    if (intermediate.match(trimmed).hasMatch()) {
        return QValidator::Intermediate;
    }
    return QValidator::Invalid;
}

double TimeSpinBox::valueFromText(const QString& text) const
{
    static const QRegularExpression time(QStringLiteral("(\\d+):(\\d+):(\\d+)(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = time.match(text.trimmed());
    if (!match.hasMatch()) {
        return 0.0;
    }
    double seconds = double(timeGroupValue(match.captured(1))) * kFieldSecondsPerHour +
                     double(timeGroupValue(match.captured(2))) * kFieldSecondsPerMinute + timeGroupValue(match.captured(3));
    const QString fraction = match.captured(4);
    bool fractionOk = false;
    const double fractionValue = fraction.toDouble(&fractionOk);
    // A fraction too long for a double counts 0, like an absurd group.
    if (fractionOk && fraction.size() <= kMaxFractionDigits) {
        seconds += fractionValue / std::pow(10.0, fraction.size());
    }
    return seconds;
}

QString TimeSpinBox::textFromValue(double value) const
{
    // The range may be as wide as a stored duration, and a double beyond qint64 has no whole part
    // that can be computed with.
    value = std::isnan(value) ? 0.0 : std::clamp(value, -kLongestFieldSeconds, kLongestFieldSeconds);
    const qint64 whole = qint64(value);
    const qint64 hours = whole / kFieldSecondsPerHour;
    const qint64 minutes = (whole - hours * kFieldSecondsPerHour) / kFieldSecondsPerMinute;
    const qint64 seconds = whole % kFieldSecondsPerMinute;
    const int milliseconds = std::min(int((value - double(whole)) * 1000.0 + 0.5), kMaxMilliseconds);
    const QChar zero(QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3.%4")
        .arg(hours, 2, 10, zero)
        .arg(minutes, 2, 10, zero)
        .arg(seconds, 2, 10, zero)
        .arg(milliseconds, 3, 10, zero);
}
