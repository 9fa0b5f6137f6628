#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include <juce_audio_processors/juce_audio_processors.h>

#include "ChainEngine.h"
#include "ChainLoader.h"
#include "EditorModel.h"
#include "Fade.h"
#include "FilePicker.h"
#include "Parameters.h"
#include "SlotStatus.h"
#include "Tone3000JobRunner.h"

// The plug-in: declares the parameters, owns the chain engine and everything the window
// needs, turns host calls into engine operations, and runs a 100 ms message-thread timer
// that feeds parameter values into the engine and carries results back.
class VantoliProcessor : public juce::AudioProcessor, public vantoli::EditorModel, private juce::Timer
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
    juce::AudioProcessorValueTreeState& parameterTree() override { return parameters; }
    juce::var parameterSnapshot() const override;
    juce::String getChainJson() const override;
    bool setChainJson (const juce::String& json) override;
    void reloadChain() override;
    void requestRemeasure (int slot) override;
    int getStatusVersion() const noexcept override { return loader->getStatusVersion(); }
    std::array<vantoli::SlotStatus, vantoli::numSlots> getSlotStatuses() const override;
    juce::String getChainError() const { return loader->getChainError(); }
    juce::File getLibraryDirectory() const override;
    bool isStandalone() const override { return wrapperType == wrapperType_Standalone; }
    vantoli::Tone3000Jobs& tone3000() override { return *tone3000Jobs; }
    // Talks to this service from now on, signing in through this presenter (the window
    // by default); history and artwork stay where they are, and so does the token file
    // unless `tokenFile` names another.
    void useTone3000 (vantoli::ServiceConfig config, std::unique_ptr<vantoli::SignInPresenter> presenter,
                      const juce::File& tokenFile = {});
    vantoli::FilePicker& filePicker() override { return *picker; }
    // Opens files with this picker from now on (the system's chooser by default).
    void useFilePicker (std::unique_ptr<vantoli::FilePicker> newPicker) { picker = std::move (newPicker); }
    bool isChainSettled() const { return loader->isChainSettled(); }
    vantoli::ChainLoader& getChainLoader() noexcept { return *loader; }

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

    void copyParametersToEngine();
    void applyQualities();
    void processInViews (juce::AudioBuffer<float>& buffer) noexcept;
    void applyOutputGain (juce::AudioBuffer<float>& buffer) noexcept;

    float outputGain = 1.0f;

    // The global bypass (1 plays the host's input), prepared in prepareToPlay: the first
    // block after it starts where the parameter is.
    vantoli::BypassFade bypassFade;

public:
    juce::AudioProcessorValueTreeState parameters;

private:
    mutable std::mutex chainLock;
    juce::String chainJson;

    std::atomic<float>* bypassParameter = nullptr;
    std::atomic<float>* outputParameter = nullptr;
    std::array<SlotParameters, vantoli::numSlots> slotParameters;

public:
    // Chain loads; the TONE3000 jobs have threads of their own. Let go of (not destroyed)
    // when a job is still running after the destructor's wait: its threads then finish on
    // their own, holding nothing of this processor, instead of being killed.
    std::unique_ptr<juce::ThreadPool> workerPool = std::make_unique<juce::ThreadPool> (3);

private:
    // The TONE3000 work the window starts.
    std::unique_ptr<vantoli::Tone3000JobRunner> tone3000Jobs;
    std::unique_ptr<vantoli::FilePicker> picker;

    std::shared_ptr<vantoli::ChainLoader> loader = vantoli::ChainLoader::create (engine, *workerPool);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantoliProcessor)
};
