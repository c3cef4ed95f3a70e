// Dialogs over a log window full of text stay readable: the contrast (WCAG's ratio of relative
// luminances) between a caption's ink and every pixel of the background around it, computed from
// the composited screen, is at least 4.5:1.
#include "client/dialogs/LoginDialog.h"
#include "client/dialogs/PlayerDialog.h"
#include "client/dialogs/TextDialog.h"
#include "client/game/FormLogin.h"
#include "client/game/FormPlayerSelect.h"
#include "client/gui/Button.h"

#include "tests/client/support/DialogTestSupport.h"
#include "tests/client/support/OutputCapture.h"
#include "tests/client/support/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// WCAG 2's relative luminance of an sRGB colour.
double Luminance(const guitest::Rgb& c)
{
    auto linear = [](Uint8 v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double Contrast(double a, double b)
{
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

using Picture = std::vector<double>;

class ContrastTest : public dialogtest::WindowTest {
protected:
    // The luminance of every pixel of a box of the composited screen.
    Picture Grab(const SDL_Rect& box)
    {
        m_window->UpdatePositions();
        m_window->Redraw();
        guitest::DrainEvents();
        m_loop.FullRepaint();
        Picture picture;
        for (int y = box.y; y < box.y + box.h; ++y) {
            for (int x = box.x; x < box.x + box.w; ++x) {
                picture.push_back(Luminance(guitest::PixelRgb(Screen(), x, y)));
            }
        }
        return picture;
    }
    void FillTheLog()
    {
        for (int i = 0; i < 40; ++i) {
            m_window->AppendLog("MWMWMWMWMWMWMWMWMWMWMWMWMWMWMWMWMWMWMWMWMWMWMWMWMWMWMWMWMWMW " +
                                std::to_string(i));
        }
    }
};

struct Case {
    const char* name;
    std::function<void(MainWindow&, Form::Form**)> open;
    // The caption's box on the screen: the control inside its border (and the focus ring).
    SDL_Rect box;
};

TEST_F(ContrastTest, CaptionsOverAFullLogKeepAContrastOfAtLeast4Point5)
{
    const std::vector<Case> rows = {
        {"a player's button",
         [](MainWindow& w, Form::Form** form) {
             *form = new Form::PlayerSelect();
             w.ShowPlayerDialog(*form, {"Aldo", "Berit", "Cecil", "Dora", "Egon"});
         },
         // The fourth player's button: at (5, 35 + 3 * 30) in the dialog at (220, 100).
         guitest::R(222 + 5 + 4, 102 + 125 + 4, 190 - 8, 25 - 8)},
        {"the login dialog's Password label",
         [](MainWindow& w, Form::Form** form) {
             *form = new Form::Login();
             w.ShowLoginDialog(*form);
         },
         guitest::R(222 + 5, 142 + 65, 150, 25)},
        {"the login dialog's OK button",
         [](MainWindow& w, Form::Form** form) {
             *form = new Form::Login();
             w.ShowLoginDialog(*form);
         },
         guitest::R(222 + 5 + 1, 142 + 125 + 1, 90 - 2, 25 - 2)},
    };
    for (const Case& row : rows) {
        OutputCapture quiet;
        m_window = std::make_unique<MainWindow>(m_control.get(), m_loop.GetInput());
        Attach(m_window.get());
        m_window->ShowTextDialog();
        Form::Form* form = nullptr;
        row.open(*m_window, &form);
        // The caption's ink: what is dark over the empty log (which lies behind the box).
        const Picture clean = Grab(row.box);
        FillTheLog();
        const Picture full = Grab(row.box);
        const SDL_Rect logArea = guitest::R(127, 197 + 60, 80, 30);
        const Picture logBehind = Grab(logArea);
        quiet.Stop();

        const double paper = *std::max_element(clean.begin(), clean.end());
        std::vector<bool> ink(clean.size(), false);
        double strongest = 1.0;
        for (std::size_t i = 0; i < clean.size(); ++i) {
            ink[i] = Contrast(clean[i], paper) > 1.5;
            strongest = std::max(strongest, Contrast(clean[i], paper));
        }
        // The background: every pixel at least two away from any ink (antialiased edges aside).
        const int w = row.box.w;
        const int h = row.box.h;
        double lightestInk = 0.0;
        double closestBackground = paper;
        int inkPixels = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::size_t i = static_cast<std::size_t>(y * w + x);
                bool nearInk = false;
                for (int dy = -2; dy <= 2 && !nearInk; ++dy) {
                    for (int dx = -2; dx <= 2 && !nearInk; ++dx) {
                        const int nx = x + dx;
                        const int ny = y + dy;
                        nearInk = nx >= 0 && ny >= 0 && nx < w && ny < h &&
                                  ink[static_cast<std::size_t>(ny * w + nx)];
                    }
                }
                // The ink's cores: the darkest part of the caption over the empty log.
                if (ink[i] && Contrast(clean[i], paper) >= 0.8 * strongest) {
                    lightestInk = std::max(lightestInk, full[i]);
                    ++inkPixels;
                }
                if (!nearInk) {
                    closestBackground = std::min(closestBackground, full[i]);
                }
            }
        }
        ASSERT_GT(inkPixels, 10) << row.name << ": the caption is there";
        EXPECT_LT(*std::min_element(logBehind.begin(), logBehind.end()), 0.1)
            << row.name << ": the log behind is full of dark text";
        const double ratio = Contrast(closestBackground, lightestInk);
        EXPECT_GE(ratio, 4.5) << row.name;
        std::printf("%s: contrast %.1f:1\n", row.name, ratio);
        Detach();
        m_window.reset();
    }
}

} // namespace
