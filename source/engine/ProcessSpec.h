#pragma once

#include "SlotDefaults.h"

namespace vantoli
{
// The host settings the chain is prepared for, and every slot state built for it.
struct ProcessSpec
{
    double sampleRate = SlotDefaults::sampleRate;
    int maxBlockSize = SlotDefaults::maxBlockSize;
    int outputChannels = SlotDefaults::channels;
    // The channels the slots process: the host's inputs, at most its outputs.
    int processChannels = SlotDefaults::channels;
};
} // namespace vantoli
