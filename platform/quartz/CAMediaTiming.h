#pragma once

namespace phone {

// Seconds of the platform's monotonic media clock (Clock::shared().mediaTime()).
double CACurrentMediaTime();

}  // namespace phone
