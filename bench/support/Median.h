#pragma once
// A benchmark's ratio compares two sides measured in alternating rounds, so
// that a burst of load on a shared machine hits both alike; each side is
// summed up by its median round.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// The middle value (the mean of the two middle ones of an even count); 0 for none.
inline double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

} // namespace bench
