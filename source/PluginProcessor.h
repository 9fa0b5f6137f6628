#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include <juce_audio_processors/juce_audio_processors.h>

#include "ChainEngine.h"
#include "Parameters.h"
#include "SlotStatus.h"

// The plug-in: declares the parameters, owns the chain engine and everything the window
// needs, turns host calls into engine operations, and runs a 100 ms message-thread timer
// that feeds parameter values into the engine and carries results back.
class VantoliProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    VantoliProcessor();
    ~VantoliProcessor() override;

    const juce::String getName() const override { return "Vantoli"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // For the window and the rest of the program.
    juce::String getChainJson() const;
    bool setChainJson (const juce::String& json);
    void reloadChain();
    void requestRemeasure (int slot);
    int getStatusVersion() const noexcept { return statusVersion.load(); }
    std::array<vantoli::SlotStatus, vantoli::numSlots> getSlotStatuses() const;
    juce::File getLibraryDirectory() const;

    // The 100 ms tick, public so that offline drivers without a message loop can run it.
    void timerCallback() override;

    vantoli::ChainEngine engine;

private:
    struct SlotParameters
    {
        std::atomic<float>* bypass = nullptr;
        std::atomic<float>* input = nullptr;
        std::atomic<float>* trim = nullptr;
        std::atomic<float>* quality = nullptr;
        std::atomic<float>* bands = nullptr;
        std::atomic<float>* lowHz = nullptr;
        std::atomic<float>* highHz = nullptr;
        std::atomic<float>* slope = nullptr;
        std::atomic<float>* autoGain = nullptr;
    };

    struct LoadJob;
    void startLoad (int slot, const juce::String& path, int gen);
    void keepInstalled (int slot, const juce::String& path);
    void loadSucceeded (int gen, int slot, std::unique_ptr<vantoli::SlotState> state, vantoli::SlotStatus status, double builtQuality);
    void loadFailed (int gen, int slot, const juce::String& path, const juce::String& error);
    void setSlotStatus (int slot, const vantoli::SlotStatus& status);
    void applyQuality (int slot, double quality);
    void copyParametersToEngine();
    void publishAutoLevels();
    void processInViews (juce::AudioBuffer<float>& buffer) noexcept;
    void applyOutputGain (juce::AudioBuffer<float>& buffer) noexcept;

    float outputGain = 1.0f;
    std::atomic<int> generation { 0 };

public:
    juce::AudioProcessorValueTreeState parameters;

private:
    mutable std::mutex chainLock;
    juce::String chainJson;
    // The file each slot last started loading, kept across audio setting changes so
    // that a reload for new settings keeps the slot's automatic level. Guarded by chainLock.
    std::array<juce::String, vantoli::numSlots> lastLoadedPaths;
    mutable std::mutex statusLock;
    std::array<vantoli::SlotStatus, vantoli::numSlots> slotStatus;
    std::array<vantoli::SlotStatus, vantoli::numSlots> installedStatus; // the ready status of what was last installed

    std::atomic<int> statusVersion { 0 };
    std::shared_ptr<int> aliveToken;

    std::atomic<float>* bypassParameter = nullptr;
    std::atomic<float>* outputParameter = nullptr;
    std::array<SlotParameters, vantoli::numSlots> slotParameters;

public:
    juce::ThreadPool workerPool { 3 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantoliProcessor)
};
