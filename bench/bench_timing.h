#pragma once

// What the benches that drive a running event loop share: waiting on the loop, and the median of
// a set of runs.
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace halvo::bench {

// Turns the event loop for `ms` milliseconds of real time.
inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The median of the runs (the mean of the middle two for an even count); 0 for none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace halvo::bench
