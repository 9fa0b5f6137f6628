#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <juce_core/juce_core.h>

#include "ChainEngine.h"
#include "SlotStatus.h"

namespace vantoli
{
// Turns a chain description into installed slot states. reload() compares each slot's
// path with what the engine has installed and queues one load job per changed slot on the
// worker pool; a job builds a complete slot state, and a message-thread callback hands it
// to the engine's install queue. Keeps the status the window shows for each slot.
//
// Jobs and callbacks hold the loader (a shared object), never its owner: a job that is
// still busy (say building a large capture) when the owner goes away finishes on its own
// later, and its result is dropped. One lock makes a reload, the check that a result is still
// wanted and its install a single step each, whichever threads they run on.
class ChainLoader : public std::enable_shared_from_this<ChainLoader>
{
public:
    static std::shared_ptr<ChainLoader> create (ChainEngine& engine, juce::ThreadPool& pool);
    ~ChainLoader();

    ChainLoader (const ChainLoader&) = delete;
    ChainLoader& operator= (const ChainLoader&) = delete;

    // Any thread but the audio thread.
    void reload (const juce::String& chainJson);

    // Restores saved automatic levels: a slot whose capture is still loading gets its
    // level when that capture is installed, never the capture it replaces.
    void restoreLevels (const std::array<std::optional<float>, numSlots>& levels);

    // Each slot's level as it should be saved: settled and its value, or not settled.
    struct SavedLevel
    {
        bool settled = false;
        float db = 0.0f;
    };
    std::array<SavedLevel, numSlots> levelsToSave() const;

    // Message thread: gives the installed captures of a slot the quality when theirs
    // differs; a capture that cannot take it keeps playing at its old size and the slot's
    // status says why.
    void applyQuality (int slot, double quality);

    // Message thread: copies the automatic levels the audio thread published into the
    // statuses, raising the status version when one changed.
    void publishAutoLevels();

    // Not during processing: prepares the engine for the settings later loads are built
    // for, which destroys every slot state it holds.
    void prepare (const ProcessSpec& spec);

    // Not during processing: destroys every slot state the engine holds.
    void releaseEngineResources();

    // Message thread: destroys the states the audio thread has retired.
    void destroyRetired();

    // Drops every result still on its way and lets go of the engine. Called before the
    // loader's owner goes away; later calls change nothing.
    void invalidate();

    std::array<SlotStatus, numSlots> getSlotStatuses() const;
    // Why the last chain description was not read (ChainDescription::error); empty when
    // it was. Raises the status version when it changes.
    juce::String getChainError() const;
    int getStatusVersion() const noexcept { return statusVersion.load(); }

    // True when no slot is loading and no load result is still on its way.
    bool isChainSettled() const;

    // For tests of thread interleavings: runs on the message thread after a load result
    // was found still wanted and before it is installed (with the lock held).
    std::function<void (int slot)> beforeInstall;
    // For tests of loads that take long: runs on the worker thread just before a load job
    // builds its slot state. Set it before the loads it is meant for are queued.
    std::function<void (int slot)> beforeBuild;

private:
    ChainLoader (ChainEngine& engine, juce::ThreadPool& pool);

    void startLoad (int slot, const juce::String& path, int gen);
    void keepInstalled (int slot, const juce::String& path);
    void loadSucceeded (int gen, int slot, std::unique_ptr<LoadedModule> module, SlotStatus status, double builtQuality);
    void loadFailed (int gen, int slot, const juce::String& path, const juce::String& error);
    void setSlotStatus (int slot, const SlotStatus& status);
    void setChainError (const juce::String& error);
    void reportQualityFailure (int slot, const juce::String& error);
    bool isLoading (int slot) const;

    juce::ThreadPool& pool;

    // Taken by reload, by a result's check and install, by quality changes and by
    // anything that destroys slot states; never on the audio thread. Taken before
    // statusLock and before the engine's own locks, never after them.
    mutable std::mutex lock;
    ChainEngine* engine; // null once invalidated
    std::atomic<int> generation { 0 };
    std::atomic<int> loadsInFlight { 0 };

    // The file each slot last started loading, kept across audio setting changes so that a
    // reload for new settings keeps the slot's automatic level.
    std::array<juce::String, numSlots> lastLoadedPaths;
    // A level that goes with the capture being loaded for a slot.
    std::array<std::optional<float>, numSlots> pendingLevels;

    mutable std::mutex statusLock;
    std::array<SlotStatus, numSlots> slotStatus;
    std::array<SlotStatus, numSlots> installedStatus; // the ready status of what was last installed
    juce::String chainError;
    std::atomic<int> statusVersion { 0 };
};
} // namespace vantoli
