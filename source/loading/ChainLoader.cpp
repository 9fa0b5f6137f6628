/*
 * Drives slot loading across three threads. reload, under lock, raises the generation, reads the
 * description and, for each slot, clears it, keeps what is installed, or queues a pool job. A job
 * builds the slot state and posts its result to the message thread through a weak pointer. There,
 * loadSucceeded or loadFailed drops any result whose generation is stale or that arrives after
 * invalidate. Status changes take statusLock (always after lock) and raise statusVersion so
 * pollers can notice them. loadsInFlight counts each job from queueing until its result is
 * handled.
 */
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

std::shared_ptr<ChainLoader> ChainLoader::create (ChainEngine& engine, juce::ThreadPool& pool)
{
    // Plain new is used because the constructor is private, which std::make_shared cannot reach.
    return std::shared_ptr<ChainLoader> (new ChainLoader (engine, pool));
}

ChainLoader::ChainLoader (ChainEngine& e, juce::ThreadPool& p) : pool (p), engine (&e) {}

ChainLoader::~ChainLoader() = default;

void ChainLoader::invalidate()
{
    const std::lock_guard<std::mutex> guard (lock);
    // Raising the generation makes every queued job and posted result stale.
    ++generation;
    engine = nullptr;
}

void ChainLoader::reload (const juce::String& chainJson)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (engine == nullptr)
        return;
    // Each job and callback carries this value and compares it with the current generation.
    const int gen = ++generation;
    const auto chain = readChainDescription (chainJson);
    const auto& paths = chain.paths;
    // This runs on every reload, so an empty error clears a previous one.
    setChainError (chain.error);

    for (int i = 0; i < numSlots; ++i)
    {
        const auto& path = paths[(size_t) i];
        const auto installed = engine->installedSlot (i);
        auto& pending = pendingLevels[(size_t) i];

        if (path.isEmpty())
        {
            // An empty module is installed only when something else is installed.
            if (installed.kind != ModuleKind::empty)
                engine->installModule (i, std::make_unique<LoadedModule>());
            engine->forgetLevel (i);
            lastLoadedPaths[(size_t) i].clear();
            pending.reset();
            setSlotStatus (i, {});
            continue;
        }

        if (installed.kind != ModuleKind::empty && installed.path == path)
        {
            // Back to the file that is still playing (say after a failed load of another):
            // it needs no load, but its status and level record must describe it again.
            pending.reset();
            keepInstalled (i, path);
            continue;
        }

        // A new file starts unmeasured; the same file loaded again for new audio settings
        // keeps the level it had settled on. Either way the capture still playing is left
        // alone until the new one replaces it.
        const bool sameFile = lastLoadedPaths[(size_t) i] == path;
        // This is recorded when the load starts, so a later reload of the same path counts as the
        // same file even if this load fails.
        lastLoadedPaths[(size_t) i] = path;
        const auto& record = engine->slot (i);
        if (! sameFile)
            pending.reset();
        else if (! pending.has_value() && record.publishedSettled.load())
            pending = record.publishedAutoGainDb.load();

        SlotStatus loading;
        loading.state = SlotStatus::loading;
        loading.name = juce::File::createFileWithoutCheckingPath (path).getFileNameWithoutExtension();
        setSlotStatus (i, loading);
        startLoad (i, path, gen);
    }
}

void ChainLoader::keepInstalled (int slot, const juce::String& path)
{
    lastLoadedPaths[(size_t) slot] = path;
    SlotStatus status;
    {
        const std::lock_guard<std::mutex> statusGuard (statusLock);
        // Nothing changes when the slot already shows ready or nothing ready was ever installed.
        // Otherwise the installed status returns, keeping the current auto-gain fields.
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
    // The spec and quality are read under the lock when the job is queued, and the job works on
    // copies.
    const ProcessSpec spec = engine->spec();
    const double quality = engine->quality (slot);

    // Counted until its result has been handled (or dropped) on the message thread.
    ++loadsInFlight;
    // Capturing the shared pointer keeps the loader alive for as long as the job runs.
    pool.addJob ([self = shared_from_this(), gen, slot, path, spec, quality] {
        // A superseded job skips the build. It decrements here because no callback will follow.
        if (self->generation.load() != gen)
        {
            --self->loadsInFlight;
            return;
        }

        if (self->beforeBuild)
            self->beforeBuild (slot);
        juce::String error;
        auto built = buildSlot (path, spec, quality, error);
        // The callbacks hold only a weak pointer, so a loader that is gone by then makes them do
        // nothing, and the module is freed with the holder.
        std::weak_ptr<ChainLoader> weak = self;
        if (built.module == nullptr)
        {
            juce::MessageManager::callAsync ([weak, gen, slot, path, error] {
                if (auto loader = weak.lock())
                {
                    --loader->loadsInFlight;
                    loader->loadFailed (gen, slot, path, error);
                }
            });
            return;
        }

        // Callbacks are copyable, so the module travels in a shared holder; if the
        // callback never runs the holder still destroys it.
        const auto status = built.status;
        auto holder = std::make_shared<std::unique_ptr<LoadedModule>> (std::move (built.module));
        juce::MessageManager::callAsync ([weak, gen, slot, holder, status, quality] {
            if (auto loader = weak.lock())
            {
                --loader->loadsInFlight;
                loader->loadSucceeded (gen, slot, std::move (*holder), status, quality);
            }
        });
    });
}

void ChainLoader::loadSucceeded (int gen, int slot, std::unique_ptr<LoadedModule> module, SlotStatus status, double builtQuality)
{
    const std::lock_guard<std::mutex> guard (lock);
    // A dropped result's module is destroyed when the parameter goes out of scope.
    if (engine == nullptr || generation.load() != gen)
        return;

    // A quality change while this module was loading has not reached it yet.
    const double quality = engine->quality (slot);
    // builtQuality is clamped before comparing. A build requested at 1.3 counts as 1.0 and is not
    // reapplied when the current quality is 1.0.
    if (! approximatelyEqual (quality, clampQuality (builtQuality)))
        if (const auto error = module->applyCaptureQuality (quality); error.isNotEmpty())
            status.message = qualityFailureText (error);

    if (beforeInstall)
        beforeInstall (slot);

    // A burst of loads must not wait for the processor's timer to make room for the
    // states it replaces.
    engine->destroyRetired();
    // When installModule returns false, the module is not installed and the slot is marked failed
    // instead.
    if (engine->installModule (slot, std::move (module)))
    {
        // The new state takes the slot's last command on its first block: its own level
        // when one goes with it, else a fresh measurement. The capture it replaces was
        // left alone while this one loaded.
        auto& pending = pendingLevels[(size_t) slot];
        if (pending.has_value())
            engine->postRestore (slot, *pending);
        else
            engine->postRemeasure (slot);
        // The pending level is cleared once posted, so a later install of another file starts
        // unmeasured.
        pending.reset();
        const std::lock_guard<std::mutex> statusGuard (statusLock);
        // Only successful installs are recorded here; keepInstalled restores from it.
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
    const std::lock_guard<std::mutex> guard (lock);
    if (engine == nullptr || generation.load() != gen)
        return;
    // A level restored for this file stays with the chain that names it.
    SlotStatus status;
    status.state = SlotStatus::failed;
    status.name = juce::File::createFileWithoutCheckingPath (path).getFileNameWithoutExtension();
    // A generic message stands in when the builder gave no error text.
    status.message = error.isNotEmpty() ? error : juce::String ("That capture could not be loaded.");
    setSlotStatus (slot, status);
}

void ChainLoader::restoreLevels (const std::array<std::optional<float>, numSlots>& levels)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (engine == nullptr)
        return;
    for (int i = 0; i < numSlots; ++i)
    {
        const auto& level = levels[(size_t) i];
        if (! level.has_value())
            continue;
        // A slot that is still loading stores the level, and loadSucceeded posts it to the new
        // state instead of the one being replaced.
        if (isLoading (i))
            pendingLevels[(size_t) i] = *level;
        else
            engine->postRestore (i, *level);
    }
}

std::array<ChainLoader::SavedLevel, numSlots> ChainLoader::levelsToSave() const
{
    std::array<SavedLevel, numSlots> levels {};
    const std::lock_guard<std::mutex> guard (lock);
    for (int i = 0; i < numSlots; ++i)
    {
        auto& level = levels[(size_t) i];
        // A pending level is saved as settled.
        if (const auto& pending = pendingLevels[(size_t) i]; pending.has_value())
            level = { true, *pending };
        else if (engine != nullptr && ! isLoading (i))
            level = { engine->slot (i).publishedSettled.load(), engine->slot (i).publishedAutoGainDb.load() };
    }
    return levels;
}

void ChainLoader::applyQuality (int slot, double quality)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (engine == nullptr)
        return;
    // The quality is stored first, so a load that finishes later picks it up in loadSucceeded.
    engine->setQuality (slot, quality);
    // States are destroyed only under this lock, so the installed one stays alive here.
    auto* state = engine->slot (slot).state.load();
    // Nothing is done when the slot has no state or its captures already have this quality.
    if (state == nullptr || state->hasCaptureQuality (quality))
        return;
    if (const auto error = state->applyCaptureQuality (quality); error.isNotEmpty())
        reportQualityFailure (slot, error);
}

void ChainLoader::reportQualityFailure (int slot, const juce::String& error)
{
    {
        const std::lock_guard<std::mutex> statusGuard (statusLock);
        slotStatus[(size_t) slot].message = qualityFailureText (error);
    }
    // The version is raised after statusLock is released, as every status setter does.
    ++statusVersion;
}

void ChainLoader::prepare (const ProcessSpec& spec)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (engine != nullptr)
        engine->prepare (spec);
}

void ChainLoader::releaseEngineResources()
{
    const std::lock_guard<std::mutex> guard (lock);
    if (engine != nullptr)
        engine->releaseResources();
}

void ChainLoader::destroyRetired()
{
    const std::lock_guard<std::mutex> guard (lock);
    if (engine != nullptr)
        engine->destroyRetired();
}

void ChainLoader::publishAutoLevels()
{
    const std::lock_guard<std::mutex> guard (lock);
    if (engine == nullptr)
        return;
    bool changed = false;
    {
        const std::lock_guard<std::mutex> statusGuard (statusLock);
        for (int i = 0; i < numSlots; ++i)
        {
            const auto& s = engine->slot (i);
            const float db = s.publishedAutoGainDb.load();
            const bool settled = s.publishedSettled.load();
            auto& status = slotStatus[(size_t) i];
            // The version is raised only for a change beyond approximatelyEqual's tolerance or a
            // change in the settled flag.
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
        const std::lock_guard<std::mutex> statusGuard (statusLock);
        slotStatus[(size_t) slot] = status;
    }
    ++statusVersion;
}

bool ChainLoader::isLoading (int slot) const
{
    const std::lock_guard<std::mutex> statusGuard (statusLock);
    return slotStatus[(size_t) slot].state == SlotStatus::loading;
}

void ChainLoader::setChainError (const juce::String& error)
{
    {
        const std::lock_guard<std::mutex> statusGuard (statusLock);
        // An unchanged error leaves the version as it is.
        if (chainError == error)
            return;
        chainError = error;
    }
    ++statusVersion;
}

juce::String ChainLoader::getChainError() const
{
    const std::lock_guard<std::mutex> statusGuard (statusLock);
    return chainError;
}

std::array<SlotStatus, numSlots> ChainLoader::getSlotStatuses() const
{
    const std::lock_guard<std::mutex> statusGuard (statusLock);
    return slotStatus;
}

bool ChainLoader::isChainSettled() const
{
    // A result that was built but not yet handled on the message thread still counts as unsettled
    // here.
    if (loadsInFlight.load() != 0)
        return false;
    const std::lock_guard<std::mutex> statusGuard (statusLock);
    for (const auto& status : slotStatus)
        if (status.state == SlotStatus::loading)
            return false;
    return true;
}
} // namespace vantoli
