#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include <juce_audio_basics/juce_audio_basics.h>

#include "ProcessSpec.h"
#include "SlotValues.h"
#include "SlotControls.h"
#include "SlotState.h"

namespace vantoli
{
// The audio-thread side of the chain: eight slots, each holding at most one prepared
// SlotState, and the lock-free hand-over of states between the threads that build
// them and the audio thread that runs them. New states arrive through the install
// queue; replaced states leave through the retire queue and are destroyed on the
// message thread.
class ChainEngine
{
public:
    static constexpr int queueSize = 64;

    // Per-slot control values (written by the processor's timer), the automatic level
    // mailbox and the published result. Each field is written whole.
    struct EngineSlot
    {
        std::atomic<SlotState*> state { nullptr };
        std::atomic<bool> bypass { false };
        std::atomic<float> inputDb { 0.0f };
        std::atomic<float> outputDb { 0.0f };
        std::atomic<int> bandsMask { SlotDefaults::allBands };
        std::atomic<float> lowHz { SlotDefaults::lowHz };
        std::atomic<float> highHz { SlotDefaults::highHz };
        std::atomic<int> slope { (int) SlotDefaults::slope }; // the slope control's index
        std::atomic<bool> autoLevel { false };
        std::atomic<float> publishedAutoGainDb { 0.0f };
        std::atomic<bool> publishedSettled { false };
        std::atomic<float> commandValueDb { 0.0f };
        std::atomic<bool> commandRestore { false };
        std::atomic<int> commandSerial { 0 };
        int commandDone = -1; // audio thread only

        SlotControls controls() const noexcept;
    };

    // What was last handed to the install queue for a slot.
    struct InstalledSlot
    {
        ModuleKind kind = ModuleKind::empty;
        juce::String path;
        int latencySamples = 0;
    };

    ChainEngine();
    ~ChainEngine();

    ChainEngine (const ChainEngine&) = delete;
    ChainEngine& operator= (const ChainEngine&) = delete;

    // Queues a state for the audio thread. On false (full queue, retired states waiting
    // for destroyRetired that leave no room for what this would retire, or a broken call:
    // a slot outside 0 to numSlots - 1 or no state) the state stays with the caller.
    bool installSlot (int slot, std::unique_ptr<SlotState>& state);
    bool installSlot (int slot, std::unique_ptr<SlotState>&& state);

    // Builds a slot state around a loaded module, prepares it for the prepared settings
    // and queues it as installSlot does. The module is used up either way.
    bool installModule (int slot, std::unique_ptr<LoadedModule> module);

    // Audio thread, start of a block: swaps queued states in, retiring the old ones.
    void takeInstalls() noexcept;

    // Audio thread: runs the slots in order, in place.
    void processSlots (juce::AudioBuffer<float>& buffer) noexcept;

    // Message thread: destroys every state the audio thread has retired.
    void destroyRetired();

    // Not during processSlots: destroys every state (installed, queued and retired),
    // clears the installed-slot records and reports a latency of 0.
    void releaseResources();

    // Not during processSlots: releases every state, then takes the host settings the
    // states installed from now on are built for.
    void prepare (const ProcessSpec& newSpec);
    const ProcessSpec& spec() const noexcept { return prepared; }

    // Automatic level commands for the state a slot plays. A re-measure also clears the
    // slot's published level at once, so nothing stale is saved or shown meanwhile.
    void postRemeasure (int slot) noexcept;
    void postRestore (int slot, float db) noexcept;

    // The slot has no level any more (it is emptied).
    void forgetLevel (int slot) noexcept;

    InstalledSlot installedSlot (int slot) const;
    int getLatencySum() const noexcept { return latencySum.load(); }
    bool takeLatencyChanged() noexcept { return latencyChanged.exchange (false); }

    // Slot indices are 0 to numSlots - 1 everywhere; callers check what comes from outside.
    EngineSlot& slot (int index) noexcept
    {
        jassert (juce::isPositiveAndBelow (index, numSlots));
        return slots[(size_t) index];
    }
    const EngineSlot& slot (int index) const noexcept
    {
        jassert (juce::isPositiveAndBelow (index, numSlots));
        return slots[(size_t) index];
    }

    // The quality (0 to 1) last given to a slot's captures, which the next capture loaded
    // into it is built for. Not for the audio thread.
    double quality (int index) const noexcept { return slotQuality[(size_t) checkedSlot (index)]; }
    void setQuality (int index, double value) noexcept { slotQuality[(size_t) checkedSlot (index)] = value; }

private:
    struct InstallEntry
    {
        int slot = 0;
        SlotState* state = nullptr;
    };

    void retire (SlotState* state) noexcept;

    static int checkedSlot (int index) noexcept
    {
        jassert (juce::isPositiveAndBelow (index, numSlots));
        return index;
    }

    ProcessSpec prepared;
    std::array<double, numSlots> slotQuality { 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0 };

    std::array<EngineSlot, numSlots> slots;

    std::mutex installWriterLock; // serialises installSlot callers; never taken by the audio thread
    juce::AbstractFifo installFifo { queueSize };
    std::array<InstallEntry, queueSize> installQueue {};

    juce::AbstractFifo retireFifo { queueSize };
    std::array<SlotState*, queueSize> retireQueue {};

    mutable std::mutex installedLock;
    std::array<InstalledSlot, numSlots> installed;

    std::atomic<int> latencySum { 0 };
    std::atomic<bool> latencyChanged { false };
};
} // namespace vantoli
