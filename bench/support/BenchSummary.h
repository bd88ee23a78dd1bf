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

inline void silentMessages(QtMsgType, const QMessageLogContext&, const QString&)
{
}

} // namespace BenchSummary
