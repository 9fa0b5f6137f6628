#include "ChainLoader.h"

#include <juce_events/juce_events.h>

#include "Approx.h"
#include "ChainDescription.h"
#include "SlotBuilder.h"

namespace vantoli
{
namespace
{
juce::String qualityFailureText (const juce::String& error) { return "The quality could not be changed: " + error; }
} // namespace

ChainLoader::ChainLoader (ChainEngine& e, juce::ThreadPool& p) : engine (e), pool (p), aliveToken (std::make_shared<int> (0)) {}

ChainLoader::~ChainLoader() { invalidate(); }

void ChainLoader::reload (const juce::String& chainJson)
{
    const int gen = ++generation;
    const auto paths = slotPaths (chainJson);

    for (int i = 0; i < numSlots; ++i)
    {
        const auto& path = paths[(size_t) i];
        const auto installed = engine.installedSlot (i);

        if (path.isEmpty())
        {
            if (generation.load() != gen)
                return;
            if (installed.kind != SlotState::emptyKind)
                engine.installSlot (i, std::make_unique<SlotState>());
            {
                const std::lock_guard<std::mutex> lock (pathsLock);
                lastLoadedPaths[(size_t) i].clear();
            }
            setSlotStatus (i, {});
            continue;
        }

        if (installed.kind != SlotState::emptyKind && installed.path == path)
        {
            // Back to the file that is still playing (say after a failed load of another):
            // it needs no load, but its status and level record must describe it again.
            keepInstalled (i, path);
            continue;
        }

        bool sameFile = false;
        {
            const std::lock_guard<std::mutex> lock (pathsLock);
            sameFile = lastLoadedPaths[(size_t) i] == path;
            lastLoadedPaths[(size_t) i] = path;
        }
        // A new file is measured afresh; the same file loaded again for new audio settings
        // keeps the level it had settled on (a pending restore already reports settled).
        auto& record = engine.slot (i);
        if (! sameFile)
            engine.postRemeasure (i);
        else if (record.publishedSettled.load())
            engine.postRestore (i, record.publishedAutoGainDb.load());

        SlotStatus loading;
        loading.state = SlotStatus::loading;
        loading.name = juce::File::createFileWithoutCheckingPath (path).getFileNameWithoutExtension();
        setSlotStatus (i, loading);
        startLoad (i, path, gen);
    }
}

void ChainLoader::keepInstalled (int slot, const juce::String& path)
{
    {
        const std::lock_guard<std::mutex> lock (pathsLock);
        lastLoadedPaths[(size_t) slot] = path;
    }
    SlotStatus status;
    {
        const std::lock_guard<std::mutex> lock (statusLock);
        if (slotStatus[(size_t) slot].state == SlotStatus::ready || installedStatus[(size_t) slot].state != SlotStatus::ready)
            return;
        status = installedStatus[(size_t) slot];
        status.autoGainDb = slotStatus[(size_t) slot].autoGainDb;
        status.autoGainSettled = slotStatus[(size_t) slot].autoGainSettled;
    }
    setSlotStatus (slot, status);
}

void ChainLoader::startLoad (int slot, const juce::String& path, int gen)
{
    LoadSettings settings;
    settings.sampleRate = engine.sampleRate;
    settings.maxBlockSize = engine.maxBlockSize;
    settings.outputChannels = engine.outputChannels;
    settings.processChannels = engine.processChannels;
    settings.quality = engine.quality[(size_t) slot];

    // Counted until its result has been handled (or dropped) on the message thread.
    ++loadsInFlight;
    std::weak_ptr<int> alive = aliveToken;
    pool.addJob ([this, alive, gen, slot, path, settings] {
        if (alive.expired() || generation.load() != gen)
        {
            if (! alive.expired())
                --loadsInFlight;
            return;
        }

        juce::String error;
        auto built = buildSlotState (path, settings, error);
        if (built == nullptr)
        {
            juce::MessageManager::callAsync ([this, alive, gen, slot, path, error] {
                if (alive.expired())
                    return;
                --loadsInFlight;
                loadFailed (gen, slot, path, error);
            });
            return;
        }

        // Callbacks are copyable, so the state travels in a shared holder; if the
        // callback never runs the holder still destroys it.
        const auto status = readyStatus (*built);
        auto holder = std::make_shared<std::unique_ptr<SlotState>> (std::move (built));
        juce::MessageManager::callAsync ([this, alive, gen, slot, holder, status, quality = settings.quality] {
            if (alive.expired())
                return;
            --loadsInFlight;
            loadSucceeded (gen, slot, std::move (*holder), status, quality);
        });
    });
}

void ChainLoader::loadSucceeded (int gen, int slot, std::unique_ptr<SlotState> state, SlotStatus status, double builtQuality)
{
    if (generation.load() != gen)
        return;

    // A quality change while this state was loading has not reached it yet.
    const double quality = engine.quality[(size_t) slot];
    if (! approximatelyEqual (quality, clampQuality (builtQuality)))
        if (const auto error = state->applyCaptureQuality (quality); error.isNotEmpty())
            status.message = qualityFailureText (error);

    if (engine.installSlot (slot, state))
    {
        const std::lock_guard<std::mutex> lock (statusLock);
        installedStatus[(size_t) slot] = status;
    }
    else
    {
        status.state = SlotStatus::failed;
        status.message = "The chain is not running. Start playback, then apply this capture again.";
    }
    setSlotStatus (slot, status);
}

void ChainLoader::loadFailed (int gen, int slot, const juce::String& path, const juce::String& error)
{
    if (generation.load() != gen)
        return;
    SlotStatus status;
    status.state = SlotStatus::failed;
    status.name = juce::File::createFileWithoutCheckingPath (path).getFileNameWithoutExtension();
    status.message = error.isNotEmpty() ? error : juce::String ("That capture could not be loaded.");
    setSlotStatus (slot, status);
}

void ChainLoader::applyQuality (int slot, double quality)
{
    // Only the message thread destroys retired states, so the installed state cannot go
    // away while it is being used here.
    if (auto* state = engine.slot (slot).state.load())
        if (const auto error = state->applyCaptureQuality (quality); error.isNotEmpty())
            reportQualityFailure (slot, error);
}

void ChainLoader::reportQualityFailure (int slot, const juce::String& error)
{
    {
        const std::lock_guard<std::mutex> lock (statusLock);
        slotStatus[(size_t) slot].message = qualityFailureText (error);
    }
    ++statusVersion;
}

void ChainLoader::publishAutoLevels()
{
    bool changed = false;
    {
        const std::lock_guard<std::mutex> lock (statusLock);
        for (int i = 0; i < numSlots; ++i)
        {
            const auto& s = engine.slot (i);
            const float db = s.publishedAutoGainDb.load();
            const bool settled = s.publishedSettled.load();
            auto& status = slotStatus[(size_t) i];
            if (! approximatelyEqual (status.autoGainDb, db) || status.autoGainSettled != settled)
            {
                status.autoGainDb = db;
                status.autoGainSettled = settled;
                changed = true;
            }
        }
    }
    if (changed)
        ++statusVersion;
}

void ChainLoader::setSlotStatus (int slot, const SlotStatus& status)
{
    {
        const std::lock_guard<std::mutex> lock (statusLock);
        slotStatus[(size_t) slot] = status;
    }
    ++statusVersion;
}

std::array<SlotStatus, numSlots> ChainLoader::getSlotStatuses() const
{
    const std::lock_guard<std::mutex> lock (statusLock);
    return slotStatus;
}

bool ChainLoader::isChainSettled() const
{
    if (loadsInFlight.load() != 0)
        return false;
    const std::lock_guard<std::mutex> lock (statusLock);
    for (const auto& status : slotStatus)
        if (status.state == SlotStatus::loading)
            return false;
    return true;
}
} // namespace vantoli
