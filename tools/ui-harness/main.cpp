// vantoli-ui-harness: the real processor and one window session on the loopback page
// server, with no window unless asked. What the browser tests drive, and what a
// developer opens in any browser to work on the page.
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <thread>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "AppFolders.h"
#include "AuthWindow.h"
#include "command_line.h"
#include "FilePicker.h"
#include "HarnessOptions.h"
#include "HeadlessSignIn.h"
#include "PluginProcessor.h"
#include "TestSignal.h"
#include "VantoliEditor.h"
#include "WindowSession.h"

namespace
{
std::atomic<bool> quitRequested { false };

void requestQuit (int) { quitRequested = true; }

int fail (const std::string& message)
{
    std::cerr << "vantoli-ui-harness: " << message << std::endl;
    return 1;
}

// Feeds processBlock from its own thread at real-time pace, as a host's audio thread does.
class AudioFeeder
{
public:
    AudioFeeder (VantoliProcessor& p, double rate, int block) : processor (p), sampleRate (rate), blockSize (block) {}
    ~AudioFeeder() { stop(); }

    void start()
    {
        thread = std::thread ([this] { run(); });
    }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        vantoli::harness::PluckedNotes signal (sampleRate);
        const auto period = std::chrono::duration<double> (blockSize / sampleRate);
        auto next = std::chrono::steady_clock::now();
        while (running)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const float s = signal.next();
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }
            processor.processBlock (buffer, midi);
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    }

    VantoliProcessor& processor;
    double sampleRate;
    int blockSize;
    std::atomic<bool> running { true };
    std::thread thread;
};

class EditorWindow : public juce::DocumentWindow
{
public:
    explicit EditorWindow (juce::AudioProcessorEditor* editor)
        : juce::DocumentWindow ("Vantoli", juce::Colours::black, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (editor, true);
        setResizable (true, false);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    void closeButtonPressed() override { quitRequested = true; }
};

// Ends the message loop once a signal asked for it.
class QuitWatcher : private juce::Timer
{
public:
    QuitWatcher() { startTimer (50); }

private:
    void timerCallback() override
    {
        if (quitRequested)
            juce::MessageManager::getInstance()->stopDispatchLoop();
    }
};

// Writes each event the page posts to the standard error stream, then handles it.
void logPageEvents (vantoli::WindowSession& session, const char* prefix)
{
    auto& server = session.getServer();
    server.onPageEvent = [handle = std::move (server.onPageEvent), prefix] (const juce::String& name, const juce::var& payload) {
        std::cerr << prefix << name << std::endl;
        handle (name, payload);
    };
}

bool loadFileText (const std::string& path, juce::MemoryBlock& bytes)
{
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path)));
    return file.existsAsFile() && file.loadFileAsData (bytes);
}

// Tokens for another service never go into the player's token file: a test against a
// stand-in would otherwise send the player's tokens there, and delete them on its 4xx.
// One file per origin, so two stand-ins never see each other's tokens either.
juce::File harnessTokenFile (const juce::String& origin)
{
    const auto name = origin.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_:/")
                          .replaceCharacters (":/", "__");
    return vantoli::appDataFolder().getChildFile ("UiHarness").getChildFile (name + ".auth.dat");
}
} // namespace

#if JUCE_LINUX
// JUCE's Linux web view runs WebKitGTK in a child process that re-executes this program.
namespace juce
{
extern int juce_gtkWebkitMain (int argc, const char* argv[]);
}
#endif

int main (int argc, char* argv[])
{
#if JUCE_LINUX
    if (argc >= 2 && std::string (argv[1]) == "--juce-gtkwebkitfork-child")
        return juce::juce_gtkWebkitMain (argc, const_cast<const char**> (argv));
    // Marks this as an application of its own, so the web view's child process starts by
    // executing this program afresh instead of continuing a copy of it.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
#endif
    if (const auto ask = vantoli::cli::asked (argc, argv); ask != vantoli::cli::Ask::nothing)
        return vantoli::cli::answer (ask, "vantoli-ui-harness", vantoli::harness::help());
    std::vector<std::string> arguments (argv + 1, argv + argc);
    std::string error;
    const auto options = vantoli::harness::parseOptions (arguments, error);
    if (! options.has_value())
        return fail (error + "\n" + vantoli::harness::usage);

    std::signal (SIGINT, requestQuit);
    std::signal (SIGTERM, requestQuit);
    std::signal (SIGPIPE, SIG_IGN);

    // Another TONE3000 service, checked before anything is made: an address that could
    // carry the user's tokens in the clear is refused.
    std::optional<vantoli::ServiceConfig> tone3000;
    if (! options->t3kOrigin.empty() || ! options->t3kClientId.empty() || options->headlessSignIn)
    {
        vantoli::ServiceConfig config;
        if (! options->t3kOrigin.empty())
            config.origin = juce::String (options->t3kOrigin).trimCharactersAtEnd ("/");
        if (const auto checked = vantoli::ServiceConfig::checkOrigin (config.origin); checked.failed())
            return fail (checked.getErrorMessage().toStdString());
        config.clientId = options->t3kClientId.empty() ? vantoli::ServiceConfig::compiledInClientId()
                                                       : juce::String (options->t3kClientId);
        tone3000 = config;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    int result = 0;
    {
        auto processor = std::make_unique<VantoliProcessor>();
        if (tone3000.has_value())
        {
            std::unique_ptr<vantoli::SignInPresenter> presenter;
            if (options->headlessSignIn)
                presenter = std::make_unique<vantoli::HeadlessSignIn>();
            else
                presenter = std::make_unique<vantoli::AuthWindowPresenter>();
            processor->useTone3000 (*tone3000, std::move (presenter), harnessTokenFile (tone3000->origin));
        }
        if (! options->pickFile.empty())
            processor->useFilePicker (std::make_unique<vantoli::FixedFilePicker> (
                juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (options->pickFile))));
        processor->setPlayConfigDetails (2, 2, options->rate, options->block);
        processor->prepareToPlay (options->rate, options->block);

        if (! options->stateFile.empty())
        {
            juce::MemoryBlock state;
            if (! loadFileText (options->stateFile, state))
                return fail ("cannot read " + options->stateFile);
            processor->setStateInformation (state.getData(), (int) state.getSize());
        }
        if (! options->chainFile.empty())
        {
            juce::MemoryBlock chain;
            if (! loadFileText (options->chainFile, chain))
                return fail ("cannot read " + options->chainFile);
            if (processor->setChainJson (chain.toString()))
                processor->reloadChain();
        }

        vantoli::WindowSession session (*processor);
        logPageEvents (session, "page event: ");
        if (! session.start())
            return fail (session.lastError().toStdString());
        std::cout << "url: " << session.getPageUrl() << std::endl;

        AudioFeeder feeder (*processor, options->rate, options->block);
        if (options->audio)
            feeder.start();

        std::unique_ptr<EditorWindow> window;
        if (options->window)
        {
            if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
                result = fail ("--window needs a display");
            else
            {
                auto* editor = processor->createEditor();
                if (auto* vantoliEditor = dynamic_cast<vantoli::VantoliEditor*> (editor))
                    logPageEvents (vantoliEditor->getSession(), "window page event: ");
                window = std::make_unique<EditorWindow> (editor);
            }
        }

        if (result == 0)
        {
            QuitWatcher watcher;
            juce::MessageManager::getInstance()->runDispatchLoop();
        }

        window.reset();
        feeder.stop();
        processor->releaseResources();
    }
    return result;
}
