#pragma once

#include "SlotDefaults.h"

namespace vantoli
{
// One block's worth of a slot's control values, as the audio thread reads them.
struct SlotControls
{
    int bandsMask = SlotDefaults::allBands;
    float lowHz = SlotDefaults::lowHz;
    float highHz = SlotDefaults::highHz;
    Slope slope = SlotDefaults::slope;
    bool autoLevel = false;
    float inputDb = 0.0f;
    float outputDb = 0.0f;
};
} // namespace vantoli
