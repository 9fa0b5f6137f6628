#pragma once

namespace vantoli
{
// One block's worth of a slot's control values, as the audio thread reads them.
struct SlotControls
{
    int bandsMask = 7;
    float lowHz = 200.0f;
    float highHz = 2000.0f;
    int slope = 2;
    bool autoLevel = false;
    float inputDb = 0.0f;
    float outputDb = 0.0f;
};
} // namespace vantoli
