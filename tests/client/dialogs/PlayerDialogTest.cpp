// PlayerDialog: one button per name in list order, emptied and refilled for the next form, the
// choice sent as SELECTED with OK, closes that change nothing, buttons below the lower edge, and
// a list longer than the coordinates allow.
#include "client/dialogs/PlayerDialog.h"

#include "client/game/ConnectThread.h"
#include "client/game/FormLogin.h"
#include "client/game/FormPlayerSelect.h"
#include "client/gui/Button.h"
#include "client/gui/Focus.h"

#include "tests/client/support/DialogTestSupport.h"
#include "tests/client/support/OutputCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

using dialogtest::ArrivedPlayerForm;
using dialogtest::DialogTest;
using dialogtest::OneDialogTest;
using guitest::PixelRgb;
using guitest::Rgb;

namespace {

using Names = std::vector<std::string>;

// The reply frame of a player form.
std::string PlayerReply(bool ok, const Names& players, const std::string& selected)
{
    // A separate form is built from the same names, so the expected bytes do not depend on
    // anything the dialog did to its own form.
    std::unique_ptr<Form::PlayerSelect> form = ArrivedPlayerForm(players);
    form->SetSelected(selected);
    if (ok) {
        form->Accept();
    }
    return dialogtest::ReplyHex(form.get());
}

// Fixture that plays the main window's part for the dialog. Open hands over a form and refills the
// buttons from its names, and ExpectButtons compares the result with a list. Tests ask Buttons()
// again after each Open, because refilling deletes the earlier buttons and leaves old pointers
// dangling.
class PlayerDialogTest : public OneDialogTest<PlayerDialog> {
protected:
    // What the main window does for each player form.
    void Open(Form::PlayerSelect* form)
    {
        // The dialog gets a plain pointer and the test keeps ownership, so the form has to stay
        // alive while the dialog can still answer it.
        m_dialog->SetForm(form);
        // Removes the buttons of the form before and sets the next y back to kFirstY. Without it
        // the new names would be added below the old ones.
        m_dialog->ClearPlayers();
        for (const std::string& name : form->GetPlayers()) {
            m_dialog->AddPlayer(name);
        }
        m_dialog->SetVisible(true);
        m_dialog->Raise();
        m_dialog->InvalidateEv();
        m_root->UpdatePositions();
        m_root->Redraw();
        guitest::DrainEvents();
    }
    std::vector<gui::Button*> Buttons()
    {
        std::vector<gui::Button*> out;
        // The title and the grip are children too, but they are no gui::Button, so the cast gives
        // null and they are skipped. The remaining order is the order in which the players were
        // added.
        for (gui::Surface* child : m_dialog->GetChildren()) {
            gui::Button* b = dynamic_cast<gui::Button*>(child);
            if (b != nullptr) {
                out.push_back(b);
            }
        }
        return out;
    }
    // Checks the buttons against the names: place, size, caption, colour, ownership.
    void ExpectButtons(const Names& names, const char* what)
    {
        std::vector<gui::Button*> buttons = Buttons();
        // Keeps the loop from indexing past the buttons. A failed ASSERT leaves just this helper,
        // and the calling test carries on after it.
        ASSERT_EQ(buttons.size(), names.size()) << what;
        for (size_t k = 0; k < names.size(); ++k) {
            gui::Button* b = buttons[k];
            EXPECT_STREQ(b->GetText(), names[k].c_str()) << what << " #" << k;
            EXPECT_EQ(b->GetX(), 5) << what << " #" << k;
            // The step of 30 is the height of 25 plus a gap of 5. With kFirstY at 35 the third
            // button, k = 2, stands at 35 + 60 = 95.
            EXPECT_EQ(b->GetY(), PlayerDialog::kFirstY + 30 * static_cast<int>(k)) << what << " #" << k;
            EXPECT_EQ(b->GetWidth(), 190) << what << " #" << k;
            EXPECT_EQ(b->GetHeight(), 25) << what << " #" << k;
            EXPECT_EQ(b->GetBgColor(), gui::Surface::WidgetRGB(160, 160, 160)) << what << " #" << k;
            EXPECT_EQ(b->GetFgColor(), gui::Surface::WidgetRGB(0, 0, 0)) << what << " #" << k;
            // The dialog's tree owns the buttons: they go when the list is cleared or the dialog
            // is destroyed, and no test deletes one itself.
            EXPECT_TRUE(b->IsAutoDelete()) << what << " #" << k;
            EXPECT_EQ(b->GetParent(), m_dialog.get()) << what << " #" << k;
        }
        // Adding a button must leave the grip as the last child, even though the dialog had its
        // grip before any player was added.
        EXPECT_EQ(m_dialog->GetChildren().back(), m_dialog->GetGrip()) << what << ": the grip stays on top";
        EXPECT_EQ(m_dialog->GetNextY(), PlayerDialog::kFirstY + 30 * static_cast<int>(names.size())) << what;
    }
};

TEST_F(PlayerDialogTest, TheEmptyDialog)
{
    EXPECT_EQ(m_dialog->GetX(), 220);
    EXPECT_EQ(m_dialog->GetY(), 100);
    EXPECT_EQ(m_dialog->GetWidth(), 200);
    // The sixth button covers y 185 to 210 and fits into 230. A seventh would start at 215 and end
    // at 240, across the lower edge.
    EXPECT_EQ(m_dialog->GetHeight(), 230) << "room for six buttons below the title";
    EXPECT_STREQ(m_dialog->GetName(), "PlayerDialog");
    EXPECT_FALSE(m_dialog->IsTranslucent()) << "opaque: readable over any background";
    EXPECT_TRUE(m_dialog->IsDraggable());
    EXPECT_EQ(m_dialog->GetBgColor(), gui::Surface::WidgetRGB(255, 255, 255));
    EXPECT_EQ(m_dialog->GetBorder(), 2);
    EXPECT_EQ(m_dialog->GetNextY(), 35);
    EXPECT_EQ(m_dialog->GetForm(), nullptr);
    ASSERT_EQ(m_dialog->GetChildren().size(), 2u) << "the title and the grip";
    EXPECT_STREQ(m_dialog->GetTitle()->GetText(), "Choose your player:");
    EXPECT_EQ(m_dialog->GetTitle()->GetY(), 5);
}

TEST_F(PlayerDialogTest, ThreeNamesThenTwoShowExactlyThoseButtons)
{
    std::unique_ptr<Form::PlayerSelect> first = ArrivedPlayerForm({"anna", "bob", "cecilia"});
    Open(first.get());
    ExpectButtons({"anna", "bob", "cecilia"}, "first form");
    std::vector<gui::Button*> old = Buttons();
    std::vector<int> oldIds;
    // The ids are read while the buttons still exist. The pointer alone would not do afterwards,
    // because a new button may be allocated at the address of a deleted one; the id tells the two
    // apart.
    for (gui::Button* b : old) {
        oldIds.push_back(b->GetId());
    }

    std::unique_ptr<Form::PlayerSelect> second = ArrivedPlayerForm({"dora", "erik"});
    Open(second.get());
    ExpectButtons({"dora", "erik"}, "second form");
    for (size_t k = 0; k < old.size(); ++k) {
        EXPECT_FALSE(gui::Surface::IsLive(old[k], oldIds[k])) << "old button #" << k << " was deleted";
    }

    // The buttons show their names on the grey background.
    m_root->Redraw();
    SDL_Surface* image = Buttons()[1]->GetSDLSurface();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(PixelRgb(image, 3, 3), (Rgb{160, 160, 160}));
    EXPECT_EQ(PixelRgb(image, 0, 0), (Rgb{0, 0, 0})) << "the button's border";
    // The searched area, 188 by 23 from 1, 1, leaves out the outermost pixels of the 190 by 25
    // button. Its black border differs from the grey and would otherwise count as ink.
    SDL_Rect ink = guitest::InkBox(image, guitest::RawPixel(image, 3, 3), guitest::R(1, 1, 188, 23));
    EXPECT_GT(ink.w, 0) << "\"erik\" is drawn";
}

// WCAG 2 relative luminance of an sRGB colour, and the contrast ratio of two colours.
double Luminance(Rgb c)
{
    // Scales 0 to 255 down to 0 to 1 and undoes the sRGB curve, which is a straight line near
    // black and a power above it. A channel of 160 gives about 0.35.
    auto channel = [](int v) {
        double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so black has luminance 0 and white 1.
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

double Contrast(Rgb a, Rgb b)
{
    double la = Luminance(a);
    double lb = Luminance(b);
    // The lighter colour is always on top, so the order of the arguments does not matter and equal
    // colours give 1. The 0.05 keeps black from dividing by zero: white on black is 1.05 / 0.05 =
    // 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of the text in an area: the background is the colour at (bx, by), the text the
// pixel of the area that differs most from it (the full colour of the glyphs).
double TextContrast(SDL_Surface* image, int bx, int by, SDL_Rect area)
{
    Rgb background = PixelRgb(image, bx, by);
    // 1.0 is the smallest ratio there is. An area without any text therefore returns 1.0 and fails
    // a check for 4.5 instead of passing unnoticed.
    double best = 1.0;
    for (int y = area.y; y < area.y + area.h; ++y) {
        for (int x = area.x; x < area.x + area.w; ++x) {
            best = std::max(best, Contrast(PixelRgb(image, x, y), background));
        }
    }
    return best;
}

// Read from the pictures: the captions of both looks of a button, and the title on the dialog.
TEST_F(PlayerDialogTest, TextsHaveAContrastOfAtLeastFourAndAHalfToOne)
{
    std::unique_ptr<Form::PlayerSelect> form = ArrivedPlayerForm({"anna", "Wolfgang"});
    Open(form.get());
    m_root->Redraw();
    for (gui::Button* b : Buttons()) {
        for (bool pressed : {false, true}) {
            // Inverting changes the picture, so the surface is fetched after this call, once for
            // each look. TextContrast samples the background anew as well, which lets one check
            // serve both looks.
            b->SetInverted(pressed);
            SDL_Surface* image = b->GetSDLSurface();
            ASSERT_NE(image, nullptr);
            // The area keeps two pixels away from each edge of the 190 by 25 button. The border is
            // black, and black on this grey reaches about 8 to 1, so including it would let an
            // unreadable caption pass.
            EXPECT_GE(TextContrast(image, 3, 3, guitest::R(2, 2, 186, 21)), 4.5)
                << b->GetText() << (pressed ? " pressed" : "");
        }
        b->SetInverted(false);
    }
    SDL_Surface* title = m_dialog->GetTitle()->GetSDLSurface();
    ASSERT_NE(title, nullptr);
    SDL_Rect ink = guitest::InkBox(title, guitest::RawPixel(title, 1, 1), guitest::Whole(title));
    // A title that was missing or cut to a few letters would not be this wide.
    EXPECT_GT(ink.w, 100) << "the title is drawn";
    EXPECT_GE(TextContrast(title, 1, 1, guitest::Whole(title)), 4.5);
    // The old light grey on grey would fail: the check can tell.
    EXPECT_LT(Contrast(Rgb{224, 224, 224}, Rgb{160, 160, 160}), 4.5);
}

TEST_F(PlayerDialogTest, ClickingAButtonSendsThatNameWithOkOne)
{
    const Names names = {"anna", "bob", "cecilia"};
    for (size_t pick = 0; pick < names.size(); ++pick) {
        // Each pick needs a new form, since the click leaves its choice and the OK mark in the one
        // it answered.
        std::unique_ptr<Form::PlayerSelect> form = ArrivedPlayerForm(names);
        Open(form.get());
        m_root->closes.clear();
        Click(Buttons()[pick]);
        ASSERT_EQ(m_root->closes.size(), 1u) << names[pick];
        EXPECT_EQ(m_root->closes[0].sender, m_dialog.get()) << names[pick];
        // The reply recorded at the close is compared with the frame of a form that was given the
        // same names and answer by hand. This shows that the choice was already in the form when
        // the dialog closed.
        EXPECT_EQ(m_root->closes[0].reply, PlayerReply(true, names, names[pick])) << names[pick];
        EXPECT_EQ(form->GetSelected(), names[pick]);
        EXPECT_TRUE(form->IsOk());
        // The click sets this mark, but nothing deletes the form here: the test still owns it and
        // reads it after the close.
        EXPECT_TRUE(form->IsDeleteAfterExecute());
        EXPECT_FALSE(m_dialog->IsVisible());
    }
    // The second button, byte for byte: OK 01, the list as it came, SELECTED "bob".
    EXPECT_EQ(PlayerReply(true, {"al", "bob"}, "bob"),
              "02 33 75 15 00 01 02 00 02 00 61 6c 03 00 62 6f 62 03 00 62 6f 62");
}

// A right click on the dialog or a player's button chooses nothing and closes nothing: it goes on
// to the window, and the dialog waits for a choice.
TEST_F(PlayerDialogTest, ARightClickNeitherClosesNorChooses)
{
    struct Row {
        const char* name;
        Names names;
    };
    // The empty list shows that the dialog's own area behaves the same with no button on it.
    const std::vector<Row> rows = {
        {"empty list", {}},
        {"two names", {"anna", "bob"}},
    };
    for (const Row& row : rows) {
        std::unique_ptr<Form::PlayerSelect> form = ArrivedPlayerForm(row.names);
        // Taken before the dialog sees the form. Comparing the whole frame at the end catches a
        // change in any field that the reply carries, beyond the two getters checked separately.
        const std::string unchanged = dialogtest::ReplyHex(form.get());
        Open(form.get());
        ExpectButtons(row.names, row.name);
        m_root->closes.clear();
        m_root->rightClicks.clear();
        // A right click on the dialog's own area (below the buttons), then on each button.
        RightClick(m_dialog->GetScreenX() + 100, m_dialog->GetScreenY() + 150);
        // The click before this loop was at y 150, clear of the second button, which ends at 65 +
        // 25 = 90.
        for (gui::Button* button : Buttons()) {
            RightClick(button);
        }
        EXPECT_TRUE(m_root->closes.empty()) << row.name;
        // One click on the dialog and one for each button: 1 for the empty list, 3 for two names.
        EXPECT_EQ(m_root->rightClicks.size(), 1 + row.names.size()) << row.name;
        EXPECT_TRUE(m_dialog->IsVisible()) << row.name;
        EXPECT_EQ(dialogtest::ReplyHex(form.get()), unchanged) << row.name;
        EXPECT_FALSE(form->IsOk()) << row.name;
        EXPECT_EQ(form->GetSelected(), "") << row.name;
    }
}

// Builds a key press for HandleKey. Scancode and unicode are 0, so the dialog has to decide by the
// key symbol and the modifiers alone. The struct does not initialise its fields itself, which is
// why each one is set.
SDL_keysym PlayerKey(int sym, int mod = KMOD_NONE)
{
    SDL_keysym k;
    k.scancode = 0;
    k.sym = static_cast<SDLKey>(sym);
    k.mod = static_cast<SDLMod>(mod);
    k.unicode = 0;
    return k;
}

// The keys move the focus among the players and choose one; "" as the choice: none was made, and
// focus says which button has the focus then.
TEST_F(PlayerDialogTest, KeysMoveTheFocusAmongThePlayersAndChoose)
{
    struct Row {
        const char* name;
        std::vector<SDL_keysym> keys;
        const char* chosen;
        int focus;
    };
    // The focus counts from 0 and the digits from 1: digit 2 chooses button 1, "bob", without
    // moving there first. Down twice goes 0, 1, 2, so Return then picks "cy". The arrows stop at
    // both ends, while three tabs go 1, 2 and back to 0, and shift+tab goes from 0 to 2. A focus
    // of -1 means that it is not checked, as after a choice.
    const std::vector<Row> rows = {
        {"the first player has the focus", {}, "", 0},
        {"return chooses it", {PlayerKey(SDLK_RETURN)}, "al", -1},
        {"down, down, return",
         {PlayerKey(SDLK_DOWN), PlayerKey(SDLK_DOWN), PlayerKey(SDLK_RETURN)},
         "cy",
         -1},
        {"down stops at the last", {PlayerKey(SDLK_DOWN), PlayerKey(SDLK_DOWN), PlayerKey(SDLK_DOWN)}, "", 2},
        {"up stops at the first", {PlayerKey(SDLK_UP)}, "", 0},
        {"down, up", {PlayerKey(SDLK_DOWN), PlayerKey(SDLK_UP)}, "", 0},
        {"tab goes round", {PlayerKey(SDLK_TAB), PlayerKey(SDLK_TAB), PlayerKey(SDLK_TAB)}, "", 0},
        {"shift+tab goes round backwards", {PlayerKey(SDLK_TAB, KMOD_LSHIFT)}, "", 2},
        {"keypad enter", {PlayerKey(SDLK_TAB), PlayerKey(SDLK_KP_ENTER)}, "bob", -1},
        {"digit 2", {PlayerKey(SDLK_2)}, "bob", -1},
        {"keypad 3", {PlayerKey(SDLK_KP3)}, "cy", -1},
        {"a digit beyond the list chooses nothing", {PlayerKey(SDLK_4), PlayerKey(SDLK_9)}, "", 0},
    };
    for (const Row& row : rows) {
        std::unique_ptr<Form::PlayerSelect> form = ArrivedPlayerForm({"al", "bob", "cy"});
        Open(form.get());
        // Open does not give any button the focus, and without it the dialog takes no keys.
        m_dialog->FocusFirstPlayer(m_loop.GetInput());
        m_root->closes.clear();
        for (const SDL_keysym& key : row.keys) {
            // The dialog takes each of these keys even when nothing comes of it, such as Up on the
            // first player or a 4 with three players.
            EXPECT_TRUE(m_dialog->HandleKey(key, m_loop.GetInput())) << row.name;
        }
        EXPECT_EQ(form->GetSelected(), row.chosen) << row.name;
        // Tests the first character of the expected name: an empty string stands for no choice,
        // and then neither the OK mark nor a close may appear.
        EXPECT_EQ(form->IsOk(), *row.chosen != 0) << row.name;
        EXPECT_EQ(m_root->closes.size(), *row.chosen != 0 ? 1u : 0u) << row.name;
        const std::vector<gui::Button*> buttons = Buttons();
        for (std::size_t k = 0; k < buttons.size(); ++k) {
            // Buttons() returns the base type; HasFocus is asked of PlayerButton, the kind of
            // button this dialog makes.
            const bool focused = static_cast<PlayerButton*>(buttons[k])->HasFocus();
            if (row.focus >= 0) {
                EXPECT_EQ(focused, row.focus == static_cast<int>(k)) << row.name << ": button " << k;
            }
        }
        // Takes the focus off these buttons before the next row's Open deletes them, so that the
        // input is not left with a focus on a deleted button.
        gui::MoveFocus(m_loop.GetInput(), nullptr);
    }
}

// Keys the dialog has no use for go on; without the focus it takes none.
TEST_F(PlayerDialogTest, OtherKeysAndKeysWithoutTheFocusAreNotTaken)
{
    std::unique_ptr<Form::PlayerSelect> form = ArrivedPlayerForm({"al", "bob"});
    Open(form.get());
    // Showing the dialog is not enough to get keys: the same Return that chooses a player in the
    // test above is refused until FocusFirstPlayer has run.
    EXPECT_FALSE(m_dialog->HasKeyFocus());
    EXPECT_FALSE(m_dialog->HandleKey(PlayerKey(SDLK_RETURN), m_loop.GetInput())) << "no focus yet";
    m_dialog->FocusFirstPlayer(m_loop.GetInput());
    EXPECT_TRUE(m_dialog->HasKeyFocus());
    // False tells the caller that the key is still free for others. Escape is among these, so the
    // dialog does not close on it by itself.
    EXPECT_FALSE(m_dialog->HandleKey(PlayerKey(SDLK_a), m_loop.GetInput()));
    EXPECT_FALSE(m_dialog->HandleKey(PlayerKey(SDLK_ESCAPE), m_loop.GetInput()));
    EXPECT_EQ(form->GetSelected(), "");
    // The focused button is drawn with its ring, the other without.
    m_root->Redraw();
    SDL_Surface* focused = Buttons()[0]->GetSDLSurface();
    SDL_Surface* other = Buttons()[1]->GetSDLSurface();
    // The point lies at the left side halfway down the 25 pixel height, where the ring runs. The
    // second button shows plain grey at the same place.
    EXPECT_EQ(PixelRgb(focused, 3, 12), (Rgb{0, 70, 200}));
    EXPECT_EQ(PixelRgb(other, 3, 12), (Rgb{160, 160, 160}));
    // HasKeyFocus follows the input's focus: moving that to nothing takes the keys away from the
    // dialog, though it is still shown.
    gui::MoveFocus(m_loop.GetInput(), nullptr);
    EXPECT_FALSE(m_dialog->HasKeyFocus());
}

TEST_F(PlayerDialogTest, AFormOfAnotherKindOrANotificationNotFromAButtonChangesNothing)
{
    // A login form can be set because SetForm is not limited to player forms. The dialog may then
    // write neither a name nor OK into it, and the reply must keep the bytes it had before.
    Form::Login login;
    login.SetLogin("kept");
    const std::string unchanged = dialogtest::ReplyHex(&login);
    // Open takes player forms alone, so its steps are done by hand here, with one made-up player
    // to click on.
    m_dialog->SetForm(&login);
    m_dialog->ClearPlayers();
    m_dialog->AddPlayer("anna");
    m_dialog->SetVisible(true);
    m_root->closes.clear();
    Click(Buttons()[0]);
    ASSERT_EQ(m_root->closes.size(), 1u) << "it closes anyway";
    EXPECT_EQ(m_root->closes[0].reply, unchanged);
    EXPECT_FALSE(login.IsOk());

    std::unique_ptr<Form::PlayerSelect> form = ArrivedPlayerForm({"anna"});
    Open(form.get());
    m_root->closes.clear();
    // The sender is the grip, a child of the dialog but no button, so there is no name to take.
    // The second notification has no sender at all and must be handled without touching it.
    Notification note{NotifyActivate, m_dialog->GetGrip()->GetId(), m_dialog->GetGrip()->GetIndex(),
                      m_dialog->GetGrip()};
    m_dialog->Notify(&note);
    Notification none{NotifyClose, 0, 0, nullptr};
    m_dialog->Notify(&none);
    // Both calls count, the second one even though the first had already closed the dialog.
    EXPECT_EQ(m_root->closes.size(), 2u) << "every notification ends it";
    EXPECT_FALSE(form->IsOk());
    EXPECT_EQ(form->GetSelected(), "");
}

TEST_F(PlayerDialogTest, EightNamesPutTheLastTwoBelowTheLowerEdge)
{
    Names names;
    for (int k = 1; k <= 8; ++k) {
        names.push_back("player " + std::to_string(k));
    }
    std::unique_ptr<Form::PlayerSelect> form = ArrivedPlayerForm(names);
    Open(form.get());
    ExpectButtons(names, "eight names");
    std::vector<gui::Button*> buttons = Buttons();
    // The seventh starts at 35 + 6 * 30 = 215, still above the lower edge at 230, but ends at 240.
    // The eighth starts at 245, wholly outside.
    EXPECT_EQ(buttons[6]->GetY(), 215);
    EXPECT_EQ(buttons[7]->GetY(), 245);
    // The eighth button lies outside the dialog: the pointer there finds the main window.
    int x = dialogtest::CentreX(buttons[7]);
    int y = dialogtest::CentreY(buttons[7]);
    // Confirms that the point really lies below the dialog; otherwise the hit test that follows
    // would prove nothing.
    ASSERT_GE(y, m_dialog->GetScreenY() + m_dialog->GetHeight());
    EXPECT_EQ(m_root->HitTest(static_cast<short>(x), static_cast<short>(y)), m_root.get());
    // The sixth button, from 185 to 210, is the last one entirely inside, and there the pointer
    // does find the button.
    EXPECT_EQ(m_root->HitTest(static_cast<short>(dialogtest::CentreX(buttons[5])),
                              static_cast<short>(dialogtest::CentreY(buttons[5]))),
              buttons[5]);
}

TEST_F(PlayerDialogTest, AListLongerThanTheCoordinatesAllowIsCutOnceReported)
{
    // The largest count a frame can carry is far beyond what fits in a 16-bit y.
    Names names;
    // More than can fit: the list is cut after 1091 buttons, as worked out below, so over a
    // hundred names are left over to show that the message does not repeat.
    for (int k = 0; k < 1200; ++k) {
        names.push_back(std::to_string(k));
    }
    std::unique_ptr<Form::PlayerSelect> form = ArrivedPlayerForm(names);
    OutputCapture capture;
    // The steps of Open without showing or drawing, with the output captured just while the
    // buttons are made.
    m_dialog->SetForm(form.get());
    m_dialog->ClearPlayers();
    for (const std::string& name : form->GetPlayers()) {
        m_dialog->AddPlayer(name);
    }
    capture.Stop();
    std::vector<gui::Button*> buttons = Buttons();
    // A button fits while its lower edge stays within a short: (32767 - 25 - 35) / 30 is 1090,
    // plus one for the button at the first place makes 1091. The last one is at 35 + 30 * 1090 =
    // 32735 and ends at 32760; the next would end at 32790.
    const size_t fit = static_cast<size_t>((SHRT_MAX - 25 - PlayerDialog::kFirstY) / 30 + 1);
    ASSERT_EQ(buttons.size(), fit);
    EXPECT_EQ(buttons.back()->GetY(), PlayerDialog::kFirstY + 30 * static_cast<int>(fit - 1));
    EXPECT_LE(buttons.back()->GetY() + 25, SHRT_MAX);
    // The names count from 0, so the last button shown reads "1090". The names left out are the
    // later ones and none is skipped in between.
    EXPECT_STREQ(buttons.back()->GetText(), std::to_string(fit - 1).c_str());
    // The message counts players from 1, so the first one without room is number 1092, the name
    // "1091".
    const std::string line =
        "PlayerDialog: no room for player " + std::to_string(fit + 1) + " and later ones\n";
    size_t at = capture.Out().find(line);
    EXPECT_NE(at, std::string::npos) << "reported";
    // Searching on from behind the first message finds any repeat, whichever player number it
    // carries.
    EXPECT_EQ(capture.Out().find("no room", at + line.size()), std::string::npos) << "once";

    m_dialog->ClearPlayers();
    EXPECT_TRUE(Buttons().empty());
    // Clearing also makes the room available again, so the next list starts at the top.
    EXPECT_EQ(m_dialog->GetNextY(), PlayerDialog::kFirstY);
}

TEST_F(PlayerDialogTest, DestroyingTheDialogDeletesItsButtons)
{
    std::unique_ptr<Form::PlayerSelect> form = ArrivedPlayerForm({"anna", "bob"});
    Open(form.get());
    std::vector<gui::Button*> buttons = Buttons();
    // Read before the reset, because the buttons may not be touched once the dialog is gone. The
    // pointers are then used just as values for IsLive.
    std::vector<int> ids = {buttons[0]->GetId(), buttons[1]->GetId()};
    m_dialog.reset();
    EXPECT_FALSE(gui::Surface::IsLive(buttons[0], ids[0]));
    EXPECT_FALSE(gui::Surface::IsLive(buttons[1], ids[1]));
    EXPECT_EQ(m_root->GetChildren().size(), 0u) << "the dialog left the tree";
}

} // namespace
