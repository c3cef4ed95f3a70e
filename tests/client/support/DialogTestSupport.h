// Helpers of the dialog tests: a root that reacts to closes as the main window does (recording the
// form's reply at that moment and hiding the sender), input injected as SDL events through a
// gui::GuiEvent, the reply bytes of a form, and the font files.
#pragma once

#include "client/dialogs/FormSurface.h"
#include "client/game/FormPlayerSelect.h"
#include "client/gui/Font.h"
#include "client/gui/GuiEvent.h"
#include "client/iotm/IOMessage.h"
#include "client/iotm/IOThread.h"

#include "tests/client/iotm/RingPeer.h"
#include "tests/client/support/GuiTestSupport.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace dialogtest {

// A connection that only frames what it is given.
class ReplyThread : public iotm::IOThread {
public:
    ReplyThread() : iotm::IOThread(false) {}
    iotm::IOMessage* GetClass(short) override { return nullptr; }
    const char* GetClassName() override { return "ReplyThread"; }
};

// The frame a form is sent back as, in hex ("02 32 75 ...").
inline std::string ReplyHex(iotm::IOMessage* form)
{
    ReplyThread thread;
    RingPeer peer(thread);
    std::fflush(stdout);
    thread.SendMessage(form);
    return Hex(peer.Drain());
}

// A player form as it arrives: PLAYERS filled in by the server (read from its frame).
inline std::unique_ptr<Form::PlayerSelect> ArrivedPlayerForm(const std::vector<std::string>& names)
{
    // OK false, a StringVector of the names, SELECTED empty.
    Bytes body = {0x00};
    body.push_back(static_cast<unsigned char>(names.size() & 0xFF));
    body.push_back(static_cast<unsigned char>(names.size() >> 8));
    for (const std::string& name : names) {
        body.push_back(static_cast<unsigned char>(name.size() & 0xFF));
        body.push_back(static_cast<unsigned char>(name.size() >> 8));
        body.insert(body.end(), name.begin(), name.end());
    }
    body.push_back(0x00);
    body.push_back(0x00);
    ReplyThread thread;
    RingPeer peer(thread);
    EXPECT_TRUE(peer.Feed(body));
    auto form = std::make_unique<Form::PlayerSelect>();
    form->ReadVars(&thread);
    EXPECT_EQ(form->GetPlayers(), names);
    return form;
}

// What the root saw when a dialog asked to be closed.
struct Close {
    gui::Surface* sender;
    int index;
    std::string reply; // the reply frame of the form the dialog held, empty without one
};

// Stands in for the main window: on NotifyClose it "sends" the sender's form (records its reply
// frame) and hides the sender; other notifications and right clicks are recorded only.
class Root : public gui::Surface {
public:
    explicit Root(gui::SDLControl* control) : gui::Surface(control, 0, 0, 640, 480) {}
    void Notify(Notification* n) override
    {
        notes.push_back(*n);
        if (n->type != NotifyClose || n->sender == nullptr) {
            return;
        }
        Close close{n->sender, n->index, ""};
        FormSurface* dialog = dynamic_cast<FormSurface*>(n->sender);
        if (dialog != nullptr && dialog->GetForm() != nullptr) {
            close.reply = ReplyHex(dialog->GetForm());
        }
        closes.push_back(close);
        n->sender->SetVisible(false);
        n->sender->InvalidateEv();
    }
    // Where a right click that reached the root was (the main window opens its context menu there).
    void OnRightClick(short x, short y) override { rightClicks.push_back({x, y}); }
    std::vector<Notification> notes;
    std::vector<Close> closes;
    std::vector<std::pair<short, short>> rightClicks;
};

// The SDL event builders of the toolkit tests.
using guitest::ButtonEvent;
using guitest::KeyEvent;
using guitest::MotionEvent;

// The centre of a surface on the screen.
inline int CentreX(gui::Surface* s)
{
    return s->GetScreenX() + s->GetWidth() / 2;
}
inline int CentreY(gui::Surface* s)
{
    return s->GetScreenY() + s->GetHeight() / 2;
}

// A screen and a dispatcher over a root surface, with input helpers. Every event a step posts is
// dispatched too and kept in m_posted. Subclasses make the root and call Attach with it.
class InputTest : public guitest::ScreenTest {
protected:
    void Attach(gui::Surface* top)
    {
        m_top = top;
        m_loop.SetRoot(top);
        m_loop.SetControl(m_control.get());
        m_loop.SetKeyTarget(top);
    }
    void Detach()
    {
        m_loop.SetRoot(nullptr);
        m_loop.SetKeyTarget(nullptr);
        m_top = nullptr;
        guitest::DrainEvents();
    }

    // Dispatches one event, then what it posted, until nothing new was posted.
    void Send(const SDL_Event& e)
    {
        m_top->UpdatePositions();
        m_loop.DispatchEvent(&e);
        for (int round = 0; round < 10; ++round) {
            std::vector<SDL_Event> posted = guitest::DrainEvents();
            if (posted.empty()) {
                break;
            }
            for (const SDL_Event& p : posted) {
                m_posted.push_back(p);
                m_loop.DispatchEvent(&p);
            }
        }
    }
    void Click(int x, int y)
    {
        Send(MotionEvent(x, y));
        Send(ButtonEvent(true, SDL_BUTTON_LEFT, x, y));
        Send(ButtonEvent(false, SDL_BUTTON_LEFT, x, y));
    }
    // At the surface's centre, as the tree places it now.
    void Click(gui::Surface* s)
    {
        m_top->UpdatePositions();
        Click(CentreX(s), CentreY(s));
    }
    void RightClick(int x, int y)
    {
        Send(MotionEvent(x, y));
        Send(ButtonEvent(true, SDL_BUTTON_RIGHT, x, y));
        Send(ButtonEvent(false, SDL_BUTTON_RIGHT, x, y));
    }
    void RightClick(gui::Surface* s)
    {
        m_top->UpdatePositions();
        RightClick(CentreX(s), CentreY(s));
    }
    void Key(int sym)
    {
        Send(KeyEvent(true, sym));
        Send(KeyEvent(false, sym));
    }
    // A key pressed with modifiers held (Shift+Tab).
    void Key(int sym, int mod)
    {
        SDL_Event down = KeyEvent(true, sym);
        down.key.keysym.mod = static_cast<SDLMod>(mod);
        SDL_Event up = KeyEvent(false, sym);
        up.key.keysym.mod = static_cast<SDLMod>(mod);
        Send(down);
        Send(up);
    }
    // A key whose Unicode translation is the code point (a character beyond ASCII, as a layout or
    // a dead key gives it).
    void TypeCharacter(int codePoint)
    {
        Send(KeyEvent(true, SDLK_WORLD_0, codePoint));
        Send(KeyEvent(false, SDLK_WORLD_0, 0));
    }
    // Types ASCII text, each character the translation of its own key (mixed case and punctuation
    // as typed).
    void Type(const std::string& text)
    {
        for (char c : text) {
            Key(static_cast<unsigned char>(c));
        }
    }
    // The posted user events with this code since the last call (all of them are forgotten).
    std::vector<SDL_Event> TakePosted(int code)
    {
        std::vector<SDL_Event> out = guitest::UserEvents(m_posted, code);
        m_posted.clear();
        return out;
    }

    gui::Surface* m_top = nullptr;
    gui::GuiEvent m_loop;
    std::vector<SDL_Event> m_posted;
};

// Input over a recording root with a 15-point font (as the main window's).
class DialogTest : public InputTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        m_font = std::make_unique<Font>(guitest::kFontFile, 15);
        m_root = std::make_unique<Root>(m_control.get());
        m_root->SetFont(m_font.get());
        m_root->SetFgColor(gui::Surface::WidgetRGB(255, 0, 0));
        Attach(m_root.get());
    }
    void TearDown() override
    {
        Detach();
        m_root.reset();
        m_font.reset();
        ScreenTest::TearDown();
    }
    // Adds a dialog to the root as the main window does when it first shows one.
    void Show(gui::Surface* dialog)
    {
        m_root->AddChild(dialog);
        m_root->UpdatePositions();
        m_root->Redraw();
        guitest::DrainEvents();
    }

    // Drags the grip from a point inside it by (dx, dy) with the left button, as a user resizes.
    void DragGrip(gui::Surface* grip, int dx, int dy)
    {
        m_root->UpdatePositions();
        int gx = grip->GetScreenX() + 5;
        int gy = grip->GetScreenY() + 5;
        Send(MotionEvent(gx, gy));
        Send(ButtonEvent(true, SDL_BUTTON_LEFT, gx, gy));
        Send(MotionEvent(gx + dx, gy + dy, dx, dy));
        Send(ButtonEvent(false, SDL_BUTTON_LEFT, gx + dx, gy + dy));
    }

    std::unique_ptr<Font> m_font;
    std::unique_ptr<Root> m_root;
};

// A DialogTest with one dialog of type T on the root, shown; Make builds it (the root as its
// parent unless a test says otherwise).
template <typename T> class OneDialogTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        m_dialog = Make();
        Show(m_dialog.get());
    }
    void TearDown() override
    {
        m_dialog.reset();
        DialogTest::TearDown();
    }
    virtual std::unique_ptr<T> Make()
    {
        if constexpr (std::is_constructible_v<T, gui::Surface*>) {
            return std::make_unique<T>(m_root.get());
        } else {
            return nullptr; // a dialog that needs more than its parent: the test makes it
        }
    }

    std::unique_ptr<T> m_dialog;
};

} // namespace dialogtest
