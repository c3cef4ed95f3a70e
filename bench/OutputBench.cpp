// gui::Output::AddLine under contention: several threads log at once into the text dialog's output
// (as the GUI, connection and event threads do through LogText) while a GUI thread takes the
// repaint requests off the SDL queue and repaints the output every 10 ms, as the event loop does.
// Under SDL's dummy video driver.
#include "bench/QuietDiagnostics.h"
#include "bench/RatioReporter.h"

#include "client/gui/Dialog.h"
#include "client/gui/Font.h"
#include "client/gui/Output.h"
#include "client/gui/SDLControl.h"
#include "client/gui/Surface.h"

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int kGuiPassMs = 10;

const char* FontFile()
{
    const char* file = std::getenv("BENCH_FONT");
    return file != nullptr ? file : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

// The text dialog's output on a screen, and the GUI thread that serves its repaint requests. Set
// up once per run by the Setup hook (before the benchmark's threads start) and torn down after.
class OutputScene {
public:
    OutputScene()
    {
        static char name[] = "bench_output";
        static char* argv[] = {name, nullptr};
        m_control = std::make_unique<gui::SDLControl>(1, argv, 640, 480, 16);
        if (m_control->GetScreen() == nullptr) {
            return;
        }
        m_font = std::make_unique<Font>(FontFile(), 15);
        m_root = std::make_unique<gui::Surface>(m_control.get(), 0, 0, 640, 480);
        m_root->SetFont(m_font.get());
        m_root->SetBgColor(gui::Surface::WidgetRGB(0, 0, 0));
        m_root->SetFgColor(gui::Surface::WidgetRGB(255, 0, 0));
        m_dialog = std::make_unique<gui::Dialog>(m_root.get(), 120, 190, 400, 100);
        m_dialog->EnableTranslucency();
        m_dialog->SetBgColor(gui::Surface::WidgetRGB(255, 255, 255));
        m_dialog->SetFgColor(gui::Surface::WidgetRGB(0, 0, 0));
        m_root->AddChild(m_dialog.get());
        m_output = std::make_unique<gui::Output>(m_dialog.get(), 5, 5, 390, 90);
        m_output->SetBorder(0);
        m_dialog->AddChild(m_output.get());
        m_root->Redraw();
        m_root->UpdatePositions();
        m_stop.store(false);
        m_gui = std::thread([this] { RunGuiThread(); });
    }

    ~OutputScene()
    {
        m_stop.store(true);
        if (m_gui.joinable()) {
            m_gui.join();
        }
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        m_output.reset();
        m_dialog.reset();
        m_root.reset();
        m_font.reset();
        m_control.reset();
    }

    OutputScene(const OutputScene&) = delete;
    OutputScene& operator=(const OutputScene&) = delete;

    gui::Output* GetOutput() { return m_output.get(); }

    // Repaints served by the GUI thread so far.
    long GetRepaints() const { return m_repaints.load(); }

private:
    // Every pass: take the queued requests, repaint the output if it is dirty (painting and its
    // dialog's cache under the output's lock, as Redraw does), composite, then sleep as the loop
    // does. The surfaces are used by this thread only; the loggers touch only the line list.
    void RunGuiThread()
    {
        while (!m_stop.load()) {
            SDL_Event events[64];
            while (SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_ALLEVENTS) > 0) {
            }
            if (m_output->IsDirty()) {
                m_root->Redraw();
                SDL_Rect rect;
                m_output->GetRect(&rect);
                m_root->BlitRect(&rect);
                m_repaints.fetch_add(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kGuiPassMs));
        }
    }

    std::unique_ptr<gui::SDLControl> m_control;
    std::unique_ptr<Font> m_font;
    std::unique_ptr<gui::Surface> m_root;
    std::unique_ptr<gui::Dialog> m_dialog;
    std::unique_ptr<gui::Output> m_output;
    std::thread m_gui;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_repaints{0};
};

OutputScene* g_scene = nullptr;

void SceneSetup(const benchmark::State& state)
{
    bench::QuietDiagnostics::Setup(state);
    g_scene = new OutputScene();
}

void SceneTeardown(const benchmark::State& state)
{
    delete g_scene;
    g_scene = nullptr;
    bench::QuietDiagnostics::Teardown(state);
}

// Each thread adds lines as fast as it can; items are lines, summed over the threads.
void BM_AddLine(benchmark::State& state)
{
    gui::Output* output = g_scene != nullptr ? g_scene->GetOutput() : nullptr;
    if (output == nullptr) {
        state.SkipWithError("no output");
        return;
    }
    const std::string line =
        "thread " + std::to_string(state.thread_index()) + " says 'a chat line of ordinary length'.";
    const long repaintsBefore = g_scene->GetRepaints();
    for (auto _ : state) {
        output->AddLine(line);
    }
    state.SetItemsProcessed(state.iterations());
    // Repaints the GUI thread served while this thread was adding: a sign that the loggers did not
    // starve it of the output's lock.
    if (state.thread_index() == 0) {
        state.counters["gui_repaints"] = static_cast<double>(g_scene->GetRepaints() - repaintsBefore);
    }
}

BENCHMARK(BM_AddLine)
    ->Setup(SceneSetup)
    ->Teardown(SceneTeardown)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8);

} // namespace

int main(int argc, char** argv)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    using bench::RatioReporter;
    RatioReporter reporter;
    for (const char* threads : {"2", "4", "8"}) {
        reporter.AddRatio({std::string("AddLine: lines/s with ") + threads + " threads over lines/s with 1",
                           std::string("BM_AddLine/real_time/threads:") + threads,
                           "BM_AddLine/real_time/threads:1", RatioReporter::kItemsRate, 0, 0});
    }
    return reporter.Main(argc, argv);
}
