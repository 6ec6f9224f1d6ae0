#pragma once
// The zoom levels of console windows: browser-like steps from 50 % to 300 %.
#include <array>

namespace platform::zoom {

inline constexpr std::array<double, 13> kSteps = {0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                                  1.25, 1.5,  1.75, 2.0, 2.5, 3.0};
inline constexpr double kDefault = 1.0;

// The next step above or below `current`; a level between steps goes to the neighbouring step, and the ends
// stay where they are.
double in(double current);
double out(double current);
// Any stored level brought back into the range; what is not a number is the default.
double clamp(double level);

}  // namespace platform::zoom
