/*
 * Passes slot states from the calling thread to the audio thread and back, without freeing memory
 * on the audio thread. installSlot records the module's details and queues the state in
 * installFifo. takeInstalls, on the audio thread, swaps the state into the slot's atomic pointer
 * and queues the old one in retireFifo; destroyRetired drains that queue. processSlots runs each
 * occupied slot, unless wholly bypassed, in place on the shared buffer and publishes each slot's
 * gain and settled flag.
 */
#include "ChainEngine.h"

#include <cstdint>
#include <cstring>

namespace vantoli
{
SlotControls ChainEngine::EngineSlot::controls() const noexcept
{
    SlotControls c;
    c.bandsMask = bandsMask.load (std::memory_order_relaxed);
    c.lowHz = lowHz.load (std::memory_order_relaxed);
    c.highHz = highHz.load (std::memory_order_relaxed);
    c.slope = slopeFromIndex (slope.load (std::memory_order_relaxed));
    c.autoLevel = autoLevel.load (std::memory_order_relaxed);
    c.inputDb = inputDb.load (std::memory_order_relaxed);
    c.outputDb = outputDb.load (std::memory_order_relaxed);
    return c;
}

ChainEngine::ChainEngine() = default;

ChainEngine::~ChainEngine() { releaseResources(); }

bool ChainEngine::installSlot (int slotIndex, std::unique_ptr<SlotState>&& state)
{
    // On refusal the state is never released, so the caller's pointer still owns it.
    return installSlot (slotIndex, state);
}

bool ChainEngine::installSlot (int slotIndex, std::unique_ptr<SlotState>& state)
{
    jassert (juce::isPositiveAndBelow (slotIndex, numSlots) && state != nullptr);
    if (! juce::isPositiveAndBelow (slotIndex, numSlots) || state == nullptr)
        return false;

    const std::lock_guard<std::mutex> writer (installWriterLock);
    if (installFifo.getFreeSpace() < 1)
        return false;
    // Each queued state retires at most one old state; refusing here keeps the retire
    // queue from ever being full when the audio thread retires, so no state is abandoned.
    if (retireFifo.getFreeSpace() <= installFifo.getNumReady())
        return false;

    {
        const std::lock_guard<std::mutex> lock (installedLock);
        // The record is written before the state is queued, so installedSlot can report the new
        // module before the audio thread takes it.
        auto& record = installed[(size_t) slotIndex];
        record.kind = state->module().kind();
        record.path = state->module().path();
        record.latencySamples = state->module().latencySamples();
    }

    {
        const auto scope = installFifo.write (1);
        installQueue[(size_t) scope.startIndex1] = { slotIndex, state.release() };
    }

    // The sum is rebuilt from every record. latencyChanged is raised only when it differs; for
    // example, slots of 64 and 128 samples sum to 192.
    int sum = 0;
    {
        const std::lock_guard<std::mutex> lock (installedLock);
        for (const auto& record : installed)
            sum += record.latencySamples;
    }
    if (latencySum.exchange (sum) != sum)
        latencyChanged.store (true);
    return true;
}

bool ChainEngine::installModule (int slotIndex, std::unique_ptr<LoadedModule> module)
{
    if (module == nullptr)
        return false;
    // The new state is prepared with the spec last given to prepare, on the calling thread.
    auto state = std::make_unique<SlotState> (std::move (*module));
    state->prepare (prepared);
    return installSlot (slotIndex, state);
}

void ChainEngine::retire (SlotState* old) noexcept
{
    if (old == nullptr)
        return;
    if (retireFifo.getFreeSpace() < 1)
        return; // abandoned rather than destroyed on the audio thread
    const auto scope = retireFifo.write (1);
    retireQueue[(size_t) scope.startIndex1] = old;
}

void ChainEngine::takeInstalls() noexcept
{
    installFifo.read (installFifo.getNumReady()).forEach ([this] (int i) {
        auto& entry = installQueue[(size_t) i];
        auto& s = slots[(size_t) entry.slot];
        // With -1 here, any serial other than -1 counts as unapplied, so the new state receives
        // the slot's last auto-level command.
        s.commandDone = -1;
        retire (s.state.exchange (entry.state));
        entry.state = nullptr;
    });
}

namespace
{
// Replaces NaN and infinite samples by silence, so that one bad sample from the host
// cannot reach a slot's filters. Tests the exponent bits, which holds under any
// floating-point optimisation.
void silenceNonFinite (juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.hasBeenCleared())
        return;
    const int n = buffer.getNumSamples();
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* x = buffer.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, x + i, sizeof bits);
            // An all-ones exponent marks both infinities and NaNs; finite values, denormals
            // included, pass unchanged.
            x[i] = (bits & 0x7f800000u) == 0x7f800000u ? 0.0f : x[i];
        }
    }
}
} // namespace

void ChainEngine::processSlots (juce::AudioBuffer<float>& buffer) noexcept
{
    const int channels = buffer.getNumChannels();
    silenceNonFinite (buffer);

    for (auto& s : slots)
    {
        SlotState* state = s.state.load (std::memory_order_acquire);
        if (state == nullptr || state->module().kind() == ModuleKind::empty)
            continue;
        // A slot wholly bypassed neither runs, nor applies commands, nor publishes.
        if (! state->followBypass (s.bypass.load (std::memory_order_relaxed), channels))
            continue;

        // A serial that moved since commandDone means a remeasure or restore was posted. Only the
        // latest applies, since commandRestore and commandValueDb hold just the last one.
        const int serial = s.commandSerial.load (std::memory_order_acquire);
        if (serial != s.commandDone)
        {
            if (s.commandRestore.load (std::memory_order_relaxed))
                state->restoreAutoLevel (s.commandValueDb.load (std::memory_order_relaxed));
            else
                state->remeasureAutoLevel();
            s.commandDone = serial;
        }

        const SlotControls controls = s.controls();
        state->process ({ buffer, controls });

        // These are separate relaxed stores, so a reader may pair a gain and a settled flag from
        // different blocks.
        s.publishedAutoGainDb.store (state->autoGainDb(), std::memory_order_relaxed);
        s.publishedSettled.store (state->autoLevelSettled(), std::memory_order_relaxed);
    }
}

void ChainEngine::destroyRetired()
{
    retireFifo.read (retireFifo.getNumReady()).forEach ([this] (int i) {
        delete retireQueue[(size_t) i];
        retireQueue[(size_t) i] = nullptr;
    });
}

void ChainEngine::releaseResources()
{
    // Live states are deleted directly, so processSlots must not be running at the same time.
    for (auto& s : slots)
        delete s.state.exchange (nullptr);

    {
        const std::lock_guard<std::mutex> writer (installWriterLock);
        installFifo.read (installFifo.getNumReady()).forEach ([this] (int i) {
            delete installQueue[(size_t) i].state;
            installQueue[(size_t) i].state = nullptr;
        });
    }

    destroyRetired();

    {
        const std::lock_guard<std::mutex> lock (installedLock);
        for (auto& record : installed)
            record = InstalledSlot {};
    }
    if (latencySum.exchange (0) != 0)
        latencyChanged.store (true);
}

void ChainEngine::prepare (const ProcessSpec& newSpec)
{
    // Every slot is emptied when the spec changes; modules installed afterwards through
    // installModule are prepared with the new spec.
    releaseResources();
    prepared = newSpec;
}

void ChainEngine::postRemeasure (int slotIndex) noexcept
{
    auto& s = slot (slotIndex);
    // Storing the kind before the acq_rel increment lets the audio thread's acquire load of the
    // serial see it. forgetLevel then shows the level as unsettled at 0 dB at once.
    s.commandRestore.store (false);
    s.commandSerial.fetch_add (1, std::memory_order_acq_rel);
    forgetLevel (slotIndex);
}

void ChainEngine::forgetLevel (int slotIndex) noexcept
{
    auto& s = slot (slotIndex);
    s.publishedAutoGainDb.store (0.0f);
    s.publishedSettled.store (false);
}

void ChainEngine::postRestore (int slotIndex, float db) noexcept
{
    auto& s = slot (slotIndex);
    s.commandValueDb.store (db);
    s.commandRestore.store (true);
    s.commandSerial.fetch_add (1, std::memory_order_acq_rel);
    // Readers see the restored value at once; processSlots later overwrites it with the state's
    // own, which restore limits to +-24 dB.
    s.publishedAutoGainDb.store (db);
    s.publishedSettled.store (true);
}

ChainEngine::InstalledSlot ChainEngine::installedSlot (int slotIndex) const
{
    jassert (juce::isPositiveAndBelow (slotIndex, numSlots));
    // A copy taken under the lock is returned, so no reference into installed escapes.
    const std::lock_guard<std::mutex> lock (installedLock);
    return installed[(size_t) slotIndex];
}
} // namespace vantoli
