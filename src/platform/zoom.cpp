#include "platform/zoom.hpp"

#include <algorithm>
#include <cmath>

namespace platform::zoom {
namespace {

// Levels this close count as equal, so 0.67 read back from a file is still that step.
constexpr double kEpsilon = 0.001;

}  // namespace

double in(double current) {
    for (double step : kSteps)
        if (step > current + kEpsilon) return step;
    return kSteps.back();
}

double out(double current) {
    for (auto it = kSteps.rbegin(); it != kSteps.rend(); ++it)
        if (*it < current - kEpsilon) return *it;
    return kSteps.front();
}

double clamp(double level) {
    if (!std::isfinite(level)) return kDefault;
    return std::clamp(level, kSteps.front(), kSteps.back());
}

}  // namespace platform::zoom
