#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include <juce_core/juce_core.h>

#include "ChainEngine.h"
#include "SlotStatus.h"

namespace vantoli
{
// Turns a chain description into installed slot states. reload() compares each slot's
// path with what the engine has installed and queues one load job per changed slot on the
// worker pool; a job builds a complete slot state, and a message-thread callback hands it
// to the engine's install queue. A generation counter and an alive token drop results that
// a newer reload, or the loader's end, has overtaken. Keeps the status the window shows
// for each slot.
class ChainLoader
{
public:
    ChainLoader (ChainEngine& engine, juce::ThreadPool& pool);
    ~ChainLoader();

    ChainLoader (const ChainLoader&) = delete;
    ChainLoader& operator= (const ChainLoader&) = delete;

    // Message thread.
    void reload (const juce::String& chainJson);

    // Message thread: gives a slot's captures a new quality; a capture that cannot take it
    // keeps playing at its old size and the slot's status says why.
    void applyQuality (int slot, double quality);

    // Message thread: copies the automatic levels the audio thread published into the
    // statuses, raising the status version when one changed.
    void publishAutoLevels();

    // Drops every result still on its way. Called before the loader's owners go away.
    void invalidate() noexcept { ++generation; }

    std::array<SlotStatus, numSlots> getSlotStatuses() const;
    int getStatusVersion() const noexcept { return statusVersion.load(); }

    // True when no slot is loading and no load result is still on its way.
    bool isChainSettled() const;

private:
    void startLoad (int slot, const juce::String& path, int gen);
    void keepInstalled (int slot, const juce::String& path);
    void loadSucceeded (int gen, int slot, std::unique_ptr<SlotState> state, SlotStatus status, double builtQuality);
    void loadFailed (int gen, int slot, const juce::String& path, const juce::String& error);
    void setSlotStatus (int slot, const SlotStatus& status);
    void reportQualityFailure (int slot, const juce::String& error);

    ChainEngine& engine;
    juce::ThreadPool& pool;

    std::atomic<int> generation { 0 };
    std::atomic<int> loadsInFlight { 0 };
    std::shared_ptr<int> aliveToken;

    // The file each slot last started loading, kept across audio setting changes so that a
    // reload for new settings keeps the slot's automatic level.
    std::mutex pathsLock;
    std::array<juce::String, numSlots> lastLoadedPaths;

    mutable std::mutex statusLock;
    std::array<SlotStatus, numSlots> slotStatus;
    std::array<SlotStatus, numSlots> installedStatus; // the ready status of what was last installed
    std::atomic<int> statusVersion { 0 };
};
} // namespace vantoli
