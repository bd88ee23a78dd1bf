#pragma once

#include <algorithm>
#include <vector>

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

// What the benchmarks share in their summaries: the median of the repeated runs, and a message
// handler that keeps the log's lines out of the numbers they print.
namespace BenchSummary {

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// numerators[i] / denominators[i] for each pair (0 where the denominator is not positive).
inline std::vector<double> ratios(const std::vector<double>& numerators, const std::vector<double>& denominators)
{
    std::vector<double> result;
    for (size_t i = 0; i < numerators.size() && i < denominators.size(); ++i) {
        result.push_back(denominators[i] > 0.0 ? numerators[i] / denominators[i] : 0.0);
    }
    return result;
}

// The median of repeated runs with their spread, lowest to highest.
struct Spread {
    double median = 0.0;
    double low = 0.0;
    double high = 0.0;
};

inline Spread spread(const std::vector<double>& values)
{
    if (values.empty()) {
        return {};
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return {median(values), *low, *high};
}

inline void silentMessages(QtMsgType, const QMessageLogContext&, const QString&)
{
}

} // namespace BenchSummary
