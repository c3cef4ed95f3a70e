// Compositing the client's screen: the 640 x 480 tree with the chat line and three translucent
// dialogs laid out as the login, options and text dialogs are. A partial composite of one
// button's rectangle (the event loop's repaint of a damaged area) against a full composite (user
// event 1000), with and without the screen update, and a button press as the loop handles it.
// Everything runs under SDL's dummy video driver.
#include "bench/QuietDiagnostics.h"
#include "bench/RatioReporter.h"

#include "client/gui/Button.h"
#include "client/gui/Dialog.h"
#include "client/gui/Edit.h"
#include "client/gui/Font.h"
#include "client/gui/GuiEvent.h"
#include "client/gui/Output.h"
#include "client/gui/SDLControl.h"
#include "client/gui/Static.h"
#include "client/gui/Surface.h"

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* FontFile()
{
    const char* file = std::getenv("BENCH_FONT");
    return file != nullptr ? file : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

// The main window's plain background, painted as the client paints it.
class Background : public gui::Surface {
public:
    Background(gui::SDLControl* control, short w, short h) : gui::Surface(control, 0, 0, w, h) {}
    void Paint() override
    {
        FillRect(GetSDLSurface(), GetClientRect(), SDL_MapRGB(GetSDLSurface()->format, 224, 224, 192));
    }
};

// The client's screen with its three translucent dialogs open. The surfaces are destroyed in
// reverse order of creation, children before their parents.
class ClientScreen {
public:
    explicit ClientScreen(short bpp)
    {
        static char name[] = "bench_composite";
        static char* argv[] = {name, nullptr};
        m_control = std::make_unique<gui::SDLControl>(1, argv, 640, 480, bpp);
        if (m_control->GetScreen() == nullptr) {
            return;
        }
        m_font = std::make_unique<Font>(FontFile(), 15);
        m_root = new Background(m_control.get(), 640, 480);
        m_surfaces.emplace_back(m_root);
        m_root->SetBgColor(gui::Surface::WidgetRGB(0, 0, 0));
        m_root->SetFgColor(gui::Surface::WidgetRGB(255, 0, 0));
        m_root->SetFont(m_font.get());
        m_root->SetBorder(0);
        gui::Edit* input = Add<gui::Edit>(m_root, 0, 455, 640, 25);
        input->SetBorder(0);
        m_root->SetAlpha(255, true);

        // Stacked as they are when a login form arrives with the log and the options open.
        gui::Dialog* text = AddDialog(120, 190, 400, 100);
        gui::Output* output = Add<gui::Output>(text, 5, 5, 390, 90);
        output->SetBorder(0);
        for (int i = 0; i < 8; ++i) {
            output->AddLine("player" + std::to_string(i) + " says 'a chat line of ordinary length'.");
        }
        AddForm(AddDialog(200, 200, 200, 200), "Host", "Port");
        m_button = AddForm(AddDialog(220, 140, 200, 200), "Login", "Password");

        m_loop.SetRoot(m_root);
        m_loop.SetControl(m_control.get());
        m_root->Redraw();
        m_root->UpdatePositions();
        m_loop.FullRepaint();
        Drain();
    }

    ~ClientScreen()
    {
        Drain();
        while (!m_surfaces.empty()) {
            m_surfaces.pop_back();
        }
        m_font.reset();
        m_control.reset();
    }

    ClientScreen(const ClientScreen&) = delete;
    ClientScreen& operator=(const ClientScreen&) = delete;

    bool IsOk() const { return m_button != nullptr; }
    gui::GuiEvent& Loop() { return m_loop; }
    gui::Surface* Root() { return m_root; }
    gui::Button* TargetButton() { return m_button; }
    SDL_Rect TargetRect()
    {
        SDL_Rect rect;
        m_button->GetRect(&rect);
        return rect;
    }

    // Empties the SDL event queue without dispatching.
    static void Drain()
    {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
    }

private:
    template <typename T> T* Add(gui::Surface* parent, short x, short y, short w, short h)
    {
        T* surface = new T(parent, x, y, w, h);
        m_surfaces.emplace_back(surface);
        parent->AddChild(surface);
        return surface;
    }

    gui::Dialog* AddDialog(short x, short y, short w, short h)
    {
        gui::Dialog* dialog = new gui::Dialog(m_root, x, y, w, h);
        m_surfaces.emplace_back(dialog);
        dialog->EnableTranslucency();
        dialog->SetBgColor(gui::Surface::WidgetRGB(255, 255, 255));
        dialog->SetFgColor(gui::Surface::WidgetRGB(0, 0, 0));
        m_root->AddChild(dialog);
        return dialog;
    }

    // Two labelled fields and OK / Cancel, as the login and options dialogs have; returns OK.
    gui::Button* AddForm(gui::Dialog* dialog, const char* first, const char* second)
    {
        Add<gui::Static>(dialog, 5, 5, 150, 25)->SetText(first);
        Add<gui::Edit>(dialog, 5, 35, 150, 25)->SetEditText("some text");
        Add<gui::Static>(dialog, 5, 65, 150, 25)->SetText(second);
        Add<gui::Edit>(dialog, 5, 95, 150, 25)->SetEditText("more text");
        gui::Button* ok = Add<gui::Button>(dialog, 5, 125, 90, 25);
        ok->SetText("OK");
        Add<gui::Button>(dialog, 105, 125, 90, 25)->SetText("Cancel");
        return ok;
    }

    std::unique_ptr<gui::SDLControl> m_control;
    std::unique_ptr<Font> m_font;
    std::vector<std::unique_ptr<gui::Surface>> m_surfaces;
    gui::Surface* m_root = nullptr;
    gui::Button* m_button = nullptr;
    gui::GuiEvent m_loop;
};

short Bpp(const benchmark::State& state)
{
    return static_cast<short>(state.range(0));
}

// Full composite as user event 1000 does it: the whole tree onto the screen, then the whole
// screen updated.
void BM_FullRepaint(benchmark::State& state)
{
    ClientScreen screen(Bpp(state));
    if (!screen.IsOk()) {
        state.SkipWithError("no screen");
        return;
    }
    for (auto _ : state) {
        screen.Loop().FullRepaint();
    }
}

// One button's rectangle damaged (user event 1001 for the button) and one pass of the loop: the
// walk over the tree for dirty surfaces, the partial composite and the update of that rectangle.
void BM_ButtonRectRepaint(benchmark::State& state)
{
    ClientScreen screen(Bpp(state));
    if (!screen.IsOk()) {
        state.SkipWithError("no screen");
        return;
    }
    for (auto _ : state) {
        screen.TargetButton()->InvalidateEv();
        screen.Loop().PollOnce();
    }
}

// A press or a release of the button, alternately, as the loop handles it: the button inverted,
// its translucent dialog's cache rendered again, and the button's rectangle repainted.
void BM_ButtonPressRepaint(benchmark::State& state)
{
    ClientScreen screen(Bpp(state));
    if (!screen.IsOk()) {
        state.SkipWithError("no screen");
        return;
    }
    SDL_Rect rect = screen.TargetRect();
    Uint16 x = static_cast<Uint16>(rect.x + rect.w / 2);
    Uint16 y = static_cast<Uint16>(rect.y + rect.h / 2);
    SDL_Event motion;
    std::memset(&motion, 0, sizeof motion);
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = x;
    motion.motion.y = y;
    SDL_PushEvent(&motion);
    screen.Loop().PollOnce();
    bool down = true;
    for (auto _ : state) {
        SDL_Event press;
        std::memset(&press, 0, sizeof press);
        press.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        press.button.button = SDL_BUTTON_LEFT;
        press.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        press.button.x = x;
        press.button.y = y;
        SDL_PushEvent(&press);
        screen.Loop().PollOnce();
        down = !down;
    }
}

// The composites alone, without the screen update.
void BM_FullBlit(benchmark::State& state)
{
    ClientScreen screen(Bpp(state));
    if (!screen.IsOk()) {
        state.SkipWithError("no screen");
        return;
    }
    for (auto _ : state) {
        screen.Root()->BlitTo(0, 0);
    }
}

void BM_ButtonRectBlit(benchmark::State& state)
{
    ClientScreen screen(Bpp(state));
    if (!screen.IsOk()) {
        state.SkipWithError("no screen");
        return;
    }
    SDL_Rect rect = screen.TargetRect();
    for (auto _ : state) {
        screen.Root()->BlitRect(&rect);
    }
}

void Depths(benchmark::internal::Benchmark* b)
{
    b->ArgName("bpp")->Arg(16)->Arg(32);
    b->Setup(bench::QuietDiagnostics::Setup)->Teardown(bench::QuietDiagnostics::Teardown);
}

BENCHMARK(BM_FullRepaint)->Apply(Depths);
BENCHMARK(BM_ButtonRectRepaint)->Apply(Depths);
BENCHMARK(BM_ButtonPressRepaint)->Apply(Depths);
BENCHMARK(BM_FullBlit)->Apply(Depths);
BENCHMARK(BM_ButtonRectBlit)->Apply(Depths);

} // namespace

int main(int argc, char** argv)
{
    // The dummy driver is chosen before SDL starts (the video control starts it).
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    using bench::RatioReporter;
    RatioReporter reporter;
    for (const char* bpp : {"16", "32"}) {
        const std::string arg = std::string("/bpp:") + bpp;
        const std::string depth = std::string(bpp) + " bpp";
        reporter.AddRatio({depth + ": full repaint over one button's rectangle repaint, time",
                           "BM_FullRepaint" + arg, "BM_ButtonRectRepaint" + arg, RatioReporter::kTime, 20,
                           0});
        reporter.AddRatio({depth + ": full composite over one button's rectangle composite, time",
                           "BM_FullBlit" + arg, "BM_ButtonRectBlit" + arg, RatioReporter::kTime, 20, 0});
        reporter.AddRatio({depth + ": full repaint over a button press (with its dialog's cache), time",
                           "BM_FullRepaint" + arg, "BM_ButtonPressRepaint" + arg, RatioReporter::kTime, 0,
                           0});
    }
    return reporter.Main(argc, argv);
}
